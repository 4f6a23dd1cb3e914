// The shading context's quasi-random values when its cache lacks them.
#include <algorithm>

#include "context/shading_context.h"

namespace KUtils {

const dmc::PairSeeds& ShadingContext::dmcPairSeeds(int pair) const {
  DmcCache& k = dmcCache;
  const std::uint32_t bit = 1u << pair;
  if (k.key != dmcKey || k.samplerId != samplerId) [[likely]] {
    // Another sequence: nothing drawn for the one before stays (no run is
    // made here).
    for (std::uint32_t stale = k.havePair; stale; stale &= stale - 1) {
      const int p = __builtin_ctz(stale);
      k.runs[2 * p].count = k.runs[2 * p + 1].count = 0;
    }
    k.key = dmcKey;
    k.samplerId = samplerId;
    k.sequence = DmcCache::sequenceOf(dmcKey, samplerId);
    k.havePair = 0;
  }
  if (!(k.havePair & bit)) {
    k.seeds[pair] = dmc::pairSeedsOf(k.sequence, pair);
    k.havePair |= bit;
  }
  return k.seeds[pair];
}

float ShadingContext::dmcValueFilling(int dim) const {
  DmcCache& k = dmcCache;
  const int pair = dim >> 1;
  const std::uint32_t index = std::uint32_t(sampleIndex);
  if (std::uint32_t(dim) < std::uint32_t(DmcCache::kDims) &&
      (sampleIndex < 0 || std::int64_t(sampleCount) - std::int64_t(sampleIndex) <= 1) &&
      (k.key != dmcKey || k.samplerId != samplerId) && !(k.havePair & ~(1u << pair))) [[likely]] {
    // What most fills are: a loop of one sample (or an index outside the
    // loop's count) in a fresh spawn's sequence, with nothing in the cache
    // but the same pair of another sequence. The pair's seeds and both its
    // values in one pass, the mixed key kept in a register (read back from
    // the cache just after being stored, it would wait on the store).
    const std::uint64_t sequence = DmcCache::sequenceOf(dmcKey, samplerId);
    k.key = dmcKey;
    k.samplerId = samplerId;
    k.sequence = sequence;
    k.havePair = 1u << pair;
    const int d0 = 2 * pair, d1 = d0 + 1;
    // (Each field stored on its own: a run copied from the one just stored
    // would be a wide load of two narrow stores, which waits.)
    k.runs[d0].first = k.runs[d1].first = index;
    k.runs[d0].count = k.runs[d1].count = 1;
    return dmc::pairUnitsAt(sequence, dim, index, k.seeds[pair], k.values[d0], k.values[d1]);
  }
  return dmcValueFillingRest(dim);
}

float ShadingContext::dmcValueFillingRest(int dim) const {
  if (std::uint32_t(dim) >= std::uint32_t(DmcCache::kDims))
    return dmc::sample(sequence(), std::uint32_t(sampleIndex), dim);
  DmcCache& k = dmcCache;
  const int pair = dim >> 1;
  const std::uint32_t bit = 1u << pair;
  std::uint64_t sequence;
  bool haveSeeds;
  if (k.key != dmcKey || k.samplerId != samplerId) {
    // Another sequence: what was drawn of other pairs for the one before is
    // dropped.
    sequence = DmcCache::sequenceOf(dmcKey, samplerId);
    for (std::uint32_t stale = k.havePair & ~bit; stale; stale &= stale - 1) {
      const int p = __builtin_ctz(stale);
      k.runs[2 * p].count = k.runs[2 * p + 1].count = 0;
    }
    k.key = dmcKey;
    k.samplerId = samplerId;
    k.sequence = sequence;
    k.havePair = bit;
    haveSeeds = false;
  } else {
    sequence = k.sequence;
    haveSeeds = k.havePair & bit;
    k.havePair |= bit;
  }
  const int d0 = 2 * pair, d1 = d0 + 1;
  const std::uint32_t index = std::uint32_t(sampleIndex);
  const std::int64_t left = std::int64_t(sampleCount) - std::int64_t(sampleIndex);
  if (sampleIndex < 0 || left <= 1) {
    // One sample: as above (seeds the cache had already are made again
    // alike).
    k.runs[d0].first = k.runs[d1].first = index;
    k.runs[d0].count = k.runs[d1].count = 1;
    return dmc::pairUnitsAt(sequence, dim, index, k.seeds[pair], k.values[d0], k.values[d1]);
  }
  // The rest of the loop from this index on, as far as it fits.
  if (!haveSeeds) k.seeds[pair] = dmc::pairSeedsOf(sequence, pair);
  const std::uint32_t n = std::uint32_t(std::min<std::int64_t>(DmcCache::kBatch, left));
  dmc::pairUnits(k.seeds[pair], index, int(n), k.values[d0], k.values[d1]);
  k.runs[d0].first = k.runs[d1].first = index;
  k.runs[d0].count = k.runs[d1].count = n;
  return k.values[dim][0];
}

}  // namespace KUtils
