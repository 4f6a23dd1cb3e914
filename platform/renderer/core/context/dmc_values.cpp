// The shading context's quasi-random values when its cache lacks them.
#include <algorithm>

#include "context/shading_context.h"

namespace KUtils {

const dmc::PairSeeds& ShadingContext::dmcPairSeeds(int pair) const {
  DmcCache& k = dmcCache;
  if (!k.haveSequence || k.key != dmcKey || k.samplerId != samplerId) [[likely]] {
    k.key = dmcKey;
    k.samplerId = samplerId;
    k.sequence = DmcCache::sequenceOf(dmcKey, samplerId);
    k.haveSequence = true;
    k.havePair = 0;
    std::fill(std::begin(k.count), std::end(k.count), 0u);
  }
  if (!(k.havePair >> pair & 1u)) {
    k.seeds[pair] = dmc::pairSeedsOf(k.sequence, pair);
    k.havePair |= 1u << pair;
  }
  return k.seeds[pair];
}

float ShadingContext::dmcValueFilling(int dim) const {
  if (std::uint32_t(dim) >= std::uint32_t(DmcCache::kDims))
    return dmc::sample(sequence(), std::uint32_t(sampleIndex), dim);
  DmcCache& k = dmcCache;
  const int pair = dim >> 1;
  const std::uint32_t index = std::uint32_t(sampleIndex);
  const dmc::PairSeeds seeds = dmcPairSeeds(pair);
  const int d0 = 2 * pair, d1 = d0 + 1;
  const std::int64_t left = std::int64_t(sampleCount) - std::int64_t(sampleIndex);
  std::uint32_t n = 1;
  if (sampleIndex < 0 || left <= 1) {
    // A loop of one sample (or an index outside the loop's count): plain
    // code.
    dmc::pairUnitsAt(seeds, index, k.values[d0][0], k.values[d1][0]);
  } else {
    // The rest of the loop from this index on, as far as it fits.
    n = std::uint32_t(std::min<std::int64_t>(DmcCache::kBatch, left));
    dmc::pairUnits(seeds, index, int(n), k.values[d0], k.values[d1]);
  }
  k.first[d0] = k.first[d1] = index;
  k.count[d0] = k.count[d1] = n;
  return k.values[dim][0];
}

}  // namespace KUtils
