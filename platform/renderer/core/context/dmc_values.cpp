// The shading context's quasi-random values when its cache lacks them.
#include <algorithm>

#include "context/shading_context.h"

namespace KUtils {

float ShadingContext::dmcValueFilling(int dim) const {
  if (std::uint32_t(dim) >= std::uint32_t(DmcCache::kDims))
    return dmc::sample(sequence(), std::uint32_t(sampleIndex), dim);
  DmcCache& k = dmcCache;
  const int pair = dim >> 1;
  const std::uint32_t bit = 1u << pair;
  // The pair's seeds stay in registers from here on: read back from the
  // cache (or a copy of it) just after being stored, they would wait on the
  // stores.
  std::uint32_t shuffleSeed, firstSeed, secondSeed;
  auto derive = [&](std::uint64_t sequence) {
    shuffleSeed = dmc::shuffleSeedOf(sequence, pair);
    firstSeed = dmc::pointSeedOf(sequence, 2 * pair);
    secondSeed = dmc::pointSeedOf(sequence, 2 * pair + 1);
    dmc::PairSeeds& kept = k.seeds[pair];
    kept.shuffleSeed = shuffleSeed;
    kept.firstSeed = firstSeed;
    kept.secondSeed = secondSeed;
  };
  if (k.key != dmcKey || k.samplerId != samplerId) [[likely]] {
    // Another sequence (mostly a fresh spawn's): its key and this pair's
    // seeds only. What was drawn of other pairs for the sequence before is
    // dropped (a loop mostly draws one pair, so mostly nothing is).
    const std::uint64_t sequence = DmcCache::sequenceOf(dmcKey, samplerId);
    for (std::uint32_t stale = k.havePair & ~bit; stale; stale &= stale - 1) {
      const int p = __builtin_ctz(stale);
      k.runs[2 * p].count = k.runs[2 * p + 1].count = 0;
    }
    k.key = dmcKey;
    k.samplerId = samplerId;
    k.sequence = sequence;
    k.havePair = bit;
    derive(sequence);
  } else if (k.havePair & bit) {
    const dmc::PairSeeds& kept = k.seeds[pair];
    shuffleSeed = kept.shuffleSeed;
    firstSeed = kept.firstSeed;
    secondSeed = kept.secondSeed;
  } else {
    k.havePair |= bit;
    derive(k.sequence);
  }
  const int d0 = 2 * pair, d1 = d0 + 1;
  const std::uint32_t index = std::uint32_t(sampleIndex);
  const std::int64_t left = std::int64_t(sampleCount) - std::int64_t(sampleIndex);
  if (sampleIndex < 0 || left <= 1) [[likely]] {
    // A loop of one sample (or an index outside the loop's count): both
    // dimensions in one pass of plain code.
    const dmc::UnitPair units = dmc::pairUnitsAt(shuffleSeed, firstSeed, secondSeed, index);
    k.values[d0][0] = units[0];
    k.values[d1][0] = units[1];
    // (Each field stored on its own: a run copied from the one just
    // stored would be a wide load of two narrow stores, which waits.)
    k.runs[d0].first = k.runs[d1].first = index;
    k.runs[d0].count = k.runs[d1].count = 1;
    return dim & 1 ? units[1] : units[0];
  }
  // The rest of the loop from this index on, as far as it fits.
  const std::uint32_t n = std::uint32_t(std::min<std::int64_t>(DmcCache::kBatch, left));
  dmc::pairUnits(k.seeds[pair], index, int(n), k.values[d0], k.values[d1]);
  k.runs[d0].first = k.runs[d1].first = index;
  k.runs[d0].count = k.runs[d1].count = n;
  return k.values[dim][0];
}

}  // namespace KUtils
