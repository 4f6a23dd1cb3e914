// The shading context's quasi-random values when its cache lacks them.
#include <algorithm>

#include "context/shading_context.h"

namespace KUtils {

float ShadingContext::dmcValueFilling(int dim) const {
  if (std::uint32_t(dim) >= std::uint32_t(DmcCache::kDims))
    return dmc::sample(sequence(), std::uint32_t(sampleIndex), dim);
  DmcCache& k = dmcCache;
  if (!k.haveSequence || k.key != dmcKey || k.samplerId != samplerId) [[likely]] {
    k.key = dmcKey;
    k.samplerId = samplerId;
    k.sequence = DmcCache::sequenceOf(dmcKey, samplerId);
    k.haveSequence = true;
    k.haveSeed = 0;
    std::fill(std::begin(k.count), std::end(k.count), 0u);
  }
  const int pair = dim >> 1;
  const std::uint32_t index = std::uint32_t(sampleIndex);
  auto shuffleSeed = [&] {
    const std::uint32_t bit = 1u << (DmcCache::kDims + pair);
    if (!(k.haveSeed & bit)) {
      k.shuffleSeed[pair] = dmc::shuffleSeedOf(k.sequence, pair);
      k.haveSeed |= bit;
    }
    return k.shuffleSeed[pair];
  };
  auto pointSeed = [&](int d) {
    if (!(k.haveSeed >> d & 1u)) {
      k.pointSeed[d] = dmc::pointSeedOf(k.sequence, d);
      k.haveSeed |= 1u << d;
    }
    return k.pointSeed[d];
  };
  // A loop of one sample (or an index outside the loop's count): this
  // value alone, the other dimension of the pair may not be asked for.
  const std::int64_t left = std::int64_t(sampleCount) - std::int64_t(sampleIndex);
  if (sampleIndex < 0 || left <= 1) {
    const std::uint32_t shuffled = dmc::shuffledIndex(shuffleSeed(), index);
    const float v = (dim & 1) ? dmc::secondUnit(pointSeed(dim), shuffled) : dmc::firstUnit(pointSeed(dim), shuffled);
    k.values[dim][0] = v;
    k.first[dim] = index;
    k.count[dim] = 1;
    return v;
  }
  // The rest of the loop from this index on, as far as it fits, for both
  // dimensions of the pair: a sample loop draws them together.
  const int d0 = 2 * pair, d1 = d0 + 1;
  const int n = int(std::min<std::int64_t>(DmcCache::kBatch, left));
  const dmc::PairSeeds seeds{shuffleSeed(), pointSeed(d0), pointSeed(d1)};
  dmc::pairUnits(seeds, index, n, k.values[d0], k.values[d1]);
  k.first[d0] = k.first[d1] = index;
  k.count[d0] = k.count[d1] = std::uint32_t(n);
  return k.values[dim][0];
}

}  // namespace KUtils
