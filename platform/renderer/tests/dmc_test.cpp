// The quasi-random numbers: stratified and decorrelated. That they never
// depend on the thread is checked on live contexts (context_test).
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <vector>

#include "sampling/dmc.h"

using namespace KUtils;

TEST(DMC, PrefixesOfPowersOfTwoAreStratifiedPerPair) {
  for (std::uint64_t key : {0ull, 1ull, 0x123456789abcdefull}) {
    for (int pair = 0; pair < 4; pair++) {
      for (int n : {4, 16, 64}) {
        int side = n == 4 ? 2 : (n == 16 ? 4 : 8);
        std::set<int> cells, rows, cols;
        for (int i = 0; i < n; i++) {
          float x = dmc::sample(key, std::uint32_t(i), 2 * pair);
          float y = dmc::sample(key, std::uint32_t(i), 2 * pair + 1);
          ASSERT_GE(x, 0.0f);
          ASSERT_LT(x, 1.0f);
          ASSERT_GE(y, 0.0f);
          ASSERT_LT(y, 1.0f);
          cells.insert(int(x * side) * side + int(y * side));
          rows.insert(int(x * n));
          cols.insert(int(y * n));
        }
        // One point in every square cell and in every 1/n strip of each axis.
        EXPECT_EQ(int(cells.size()), n) << key << " pair " << pair;
        EXPECT_EQ(int(rows.size()), n);
        EXPECT_EQ(int(cols.size()), n);
      }
    }
  }
}

TEST(DMC, KeysAndPairsAreDecorrelated) {
  // Dimension 0 of two keys, and dimensions 0 and 2 of one key, must not
  // repeat each other.
  int same = 0, sameDim = 0;
  for (int i = 0; i < 256; i++) {
    if (dmc::sampleBits(1, std::uint32_t(i), 0) == dmc::sampleBits(2, std::uint32_t(i), 0)) same++;
    if (dmc::sampleBits(1, std::uint32_t(i), 0) == dmc::sampleBits(1, std::uint32_t(i), 2)) sameDim++;
  }
  EXPECT_LT(same, 3);
  EXPECT_LT(sameDim, 3);
  // Mean of many values near 1/2, correlation of two pairs near 0.
  double sx = 0, sxy = 0;
  const int n = 4096;
  for (int i = 0; i < n; i++) {
    double x = dmc::sample(99, std::uint32_t(i), 0), y = dmc::sample(99, std::uint32_t(i), 2);
    sx += x;
    sxy += (x - 0.5) * (y - 0.5);
  }
  EXPECT_NEAR(sx / n, 0.5, 0.01);
  EXPECT_NEAR(sxy / n, 0.0, 0.01);
}

namespace {

// The sequence written the long way: Owen scrambles as reverse, hash,
// reverse, and the second Sobol dimension as a loop over the index bits.
std::uint32_t reverseSlow(std::uint32_t x) {
  std::uint32_t r = 0;
  for (int i = 0; i < 32; i++)
    if (x & (1u << i)) r |= 1u << (31 - i);
  return r;
}
std::uint32_t hashScramble(std::uint32_t x, std::uint32_t seed) {
  x ^= x * 0x3d20adeau;
  x += seed;
  x *= (seed >> 16) | 1u;
  x ^= x * 0x05526c56u;
  x ^= x * 0x53a22864u;
  return x;
}
std::uint32_t owen(std::uint32_t x, std::uint32_t seed) { return reverseSlow(hashScramble(reverseSlow(x), seed)); }
std::uint32_t sobolSecond(std::uint32_t i) {
  std::uint32_t v = 0x80000000u, r = 0;
  for (; i; i >>= 1, v ^= v >> 1)
    if (i & 1u) r ^= v;
  return r;
}
std::uint32_t referenceBits(std::uint64_t key, std::uint32_t index, int dim) {
  if (dim < 0) dim = 0;
  const std::uint32_t pair = std::uint32_t(dim) >> 1;
  const std::uint32_t shuffled = owen(index, std::uint32_t(dmc::mixKey(key, 0x10000u + pair) >> 32));
  const std::uint32_t raw = (dim & 1) ? sobolSecond(shuffled) : reverseSlow(shuffled);
  return owen(raw, std::uint32_t(dmc::mixKey(key, 0x20000u + std::uint32_t(dim)) >> 32));
}

}  // namespace

TEST(DMC, ValuesAreTheScrambledSobolPointsBitForBit) {
  // Fixed values first (the images of a given seed depend on them), then the
  // long-hand sequence over many keys, indices, dimensions and edge indices.
  EXPECT_EQ(dmc::mixKey(0, 0), 0xe220a8397b1dcdafull);
  std::uint64_t key = 0x123456789abcdefull;
  for (int k = 0; k < 40; k++, key = dmc::mixKey(key, std::uint64_t(k))) {
    for (std::uint32_t i : {0u, 1u, 2u, 3u, 255u, 256u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu})
      for (int dim = -1; dim < 10; dim++) ASSERT_EQ(dmc::sampleBits(key, i, dim), referenceBits(key, i, dim));
    for (std::uint32_t i = 0; i < 2000; i++) {
      const std::uint32_t index = i * 2654435761u;
      for (int dim = 0; dim < 6; dim++) ASSERT_EQ(dmc::sampleBits(key, index, dim), referenceBits(key, index, dim));
    }
  }
}

// Values of a pair made many indices at a time, and both values at one
// index, by each way the processor offers (plain code, AVX2, AVX2 with
// GFNI), are the long-hand sequence's: indices below and past 256 (where the
// plain code's index reversal changes method), runs that cross 256 and wrap
// past 2^32, partial groups of lanes (a last group of one to four indices,
// which the vector kernels make in a half-width pass, and of five to
// seven), both dimensions of every pair. Nothing is written past the
// rounded-up run.
TEST(DMC, PairValuesInBatchesAreTheSequenceBitForBit) {
  using dmc::detail::UnitKernel;
  const std::uint32_t firsts[] = {0u,   1u,    5u,     200u,        250u,        255u,       256u,
                                  257u, 1000u, 65535u, 0x7FFFFFF0u, 0xFFFFFFF8u, 0xFFFFFFFCu};
  const int counts[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 16, 20, 25, 33};
  int kernelsRun = 0;
  for (UnitKernel kind : {UnitKernel::kPlain, UnitKernel::kAvx2, UnitKernel::kAvx2Gfni, UnitKernel::kAvx512Gfni}) {
    const dmc::detail::PairUnitsFn fn = dmc::detail::pairUnitsKernel(kind);
    const dmc::detail::PairUnitsAtFn at = dmc::detail::pairUnitsAtKernel(kind);
    ASSERT_EQ(!fn, !at) << int(kind);
    if (!fn) {
      std::printf("kernel %d: not on this processor\n", int(kind));
      continue;
    }
    kernelsRun++;
    std::uint64_t key = 0xfeedfacecafebeefull;
    for (int k = 0; k < 12; k++, key = dmc::mixKey(key, std::uint64_t(k))) {
      for (int pair = 0; pair < 8; pair++) {
        const dmc::PairSeeds seeds = dmc::pairSeedsOf(key, pair);
        for (std::uint32_t first : firsts) {
          for (int n : counts) {
            const int room = (n + dmc::kUnitLanes - 1) / dmc::kUnitLanes * dmc::kUnitLanes;
            std::vector<float> a(std::size_t(room) + 4, -1.0f), b(std::size_t(room) + 4, -1.0f);
            fn(seeds, first, n, a.data(), b.data());
            for (int i = 0; i < n; i++) {
              const std::uint32_t index = first + std::uint32_t(i);
              ASSERT_EQ(a[std::size_t(i)], dmc::toUnit(referenceBits(key, index, 2 * pair)))
                  << int(kind) << " pair " << pair << " index " << index;
              ASSERT_EQ(b[std::size_t(i)], dmc::toUnit(referenceBits(key, index, 2 * pair + 1)))
                  << int(kind) << " pair " << pair << " index " << index;
            }
            for (std::size_t i = std::size_t(room); i < a.size(); i++) ASSERT_TRUE(a[i] == -1.0f && b[i] == -1.0f);
          }
          for (std::uint32_t index : {first, first * 2654435761u, ~first}) {
            const float want[2] = {dmc::toUnit(referenceBits(key, index, 2 * pair)),
                                   dmc::toUnit(referenceBits(key, index, 2 * pair + 1))};
            for (int which : {0, 1}) {
              dmc::PairSeeds made;
              float units[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
              const float got = at(key, 2 * pair + which, index, made, &units[0], &units[2]);
              ASSERT_TRUE(made.shuffleSeed == seeds.shuffleSeed && made.firstSeed == seeds.firstSeed &&
                          made.secondSeed == seeds.secondSeed)
                  << int(kind) << " pair " << pair;
              ASSERT_TRUE(units[0] == want[0] && units[2] == want[1] && units[1] == -1.0f && units[3] == -1.0f)
                  << int(kind) << " pair " << pair << " index " << index;
              ASSERT_EQ(got, want[which]) << int(kind) << " pair " << pair << " index " << index;
            }
          }
        }
      }
    }
  }
  EXPECT_GE(kernelsRun, 1);
  // The entry point uses the widest way there is.
  const UnitKernel widest = dmc::detail::pairUnitsKernel(UnitKernel::kAvx512Gfni) ? UnitKernel::kAvx512Gfni
                            : dmc::detail::pairUnitsKernel(UnitKernel::kAvx2Gfni) ? UnitKernel::kAvx2Gfni
                            : dmc::detail::pairUnitsKernel(UnitKernel::kAvx2)     ? UnitKernel::kAvx2
                                                                                  : UnitKernel::kPlain;
  EXPECT_EQ(int(dmc::detail::chosenUnitKernel()), int(widest));
  dmc::PairSeeds made;
  float first = -1.0f, second = -1.0f;
  EXPECT_EQ(dmc::pairUnitsAt(7, 5, 300u, made, &first, &second), dmc::sample(7, 300u, 5));
  EXPECT_EQ(first, dmc::sample(7, 300u, 4));
  EXPECT_EQ(second, dmc::sample(7, 300u, 5));
  float a[dmc::kUnitLanes], b[dmc::kUnitLanes];
  dmc::pairUnits(dmc::pairSeedsOf(7, 3), 300u, 3, a, b);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(a[i], dmc::sample(7, 300u + std::uint32_t(i), 6));
    EXPECT_EQ(b[i], dmc::sample(7, 300u + std::uint32_t(i), 7));
  }
}
