// The quasi-random numbers: stratified and decorrelated. That they never
// depend on the thread is checked on live contexts (context_test).
#include <gtest/gtest.h>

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
