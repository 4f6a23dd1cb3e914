// kalo-test: threads
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "kutils/sampletables.h"

using namespace KUtils;

namespace {

template <class Entry>
bool isPermutation(const Entry* e, uint32_t n) {
  std::vector<bool> seen(n, false);
  for (uint32_t i = 0; i < n; i++) {
    if (e[i] >= n || seen[e[i]]) return false;
    seen[e[i]] = true;
  }
  return true;
}

template <class Entry>
uint64_t fnv1a(const Entry* e, uint32_t n) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t i = 0; i < n; i++) {
    h ^= uint64_t(e[i]);
    h *= 1099511628211ull;
  }
  return h;
}

TEST(SampleTables, TablesArePermutationsOfTheirRanges) {
  initSampleTables();
  const SampleTables& t = getSampleTables();
  ASSERT_EQ(t.base2.N, 65536u);
  ASSERT_EQ(t.base3.N, 59049u);
  ASSERT_EQ(t.base2Small.N, 256u);
  ASSERT_EQ(t.base3Small.N, 243u);
  EXPECT_TRUE(isPermutation(t.base2.entries, t.base2.N));
  EXPECT_TRUE(isPermutation(t.base3.entries, t.base3.N));
  EXPECT_TRUE(isPermutation(t.base2Small.entries, t.base2Small.N));
  EXPECT_TRUE(isPermutation(t.base3Small.entries, t.base3Small.N));
  EXPECT_EQ(t.base3.invN2, 2.8679719907924413e-10);
  EXPECT_EQ(t.base3.N2, 3486784401.0);
  EXPECT_EQ(t.base2.invN2, std::ldexp(1.0, -32));
  EXPECT_EQ(t.base2Small.invN2a, std::ldexp(1.0f, -16));
  EXPECT_EQ(t.base3Small.N2, 59049.0f);
  // The digit tree's last level: the b entries j, j + N/b, j + 2N/b share
  // everything but their last digit, which runs over all b digits.
  const uint32_t third = 19683;
  for (uint32_t j = 0; j < third; j += 101) {
    const uint16_t* e = t.base3.entries;
    EXPECT_EQ(e[j] / 3, e[j + third] / 3);
    EXPECT_EQ(e[j] / 3, e[j + 2 * third] / 3);
    EXPECT_EQ((e[j] % 3) + (e[j + third] % 3) + (e[j + 2 * third] % 3), 3u);
    EXPECT_NE(e[j] % 3, e[j + third] % 3);
  }
}

TEST(SampleTables, BuiltOnceFromManyThreads) {
  std::vector<std::thread> threads;
  for (int k = 0; k < 8; k++) threads.emplace_back([] { initSampleTables(); });
  for (auto& th : threads) th.join();
  const SampleTables& t = getSampleTables();
  const uint16_t* before = t.base2.entries;
  uint64_t sum = fnv1a(t.base2.entries, t.base2.N);
  initSampleTables();
  EXPECT_EQ(t.base2.entries, before);
  EXPECT_EQ(fnv1a(t.base2.entries, t.base2.N), sum);
}

// The tables are fixed by their seeds: every deliverable, every run, the same.
// The expected values come from a separate model of the construction.
TEST(SampleTables, LookupsAreFixedBySeeds) {
  initSampleTables();
  const SampleTables& t = getSampleTables();
  EXPECT_EQ(fnv1a(t.base2.entries, t.base2.N), 0xc4a895466b52eb83ull);
  EXPECT_EQ(fnv1a(t.base3.entries, t.base3.N), 0xb010c9efab62effbull);
  EXPECT_EQ(fnv1a(t.base2Small.entries, t.base2Small.N), 0x193cbe86da8284e3ull);
  EXPECT_EQ(fnv1a(t.base3Small.entries, t.base3Small.N), 0x037314cc188f4e6cull);
  struct Case {
    int a;
    uint32_t s, i, d;
    double value;
  } cases[] = {
      {0, 0, 0, 0, 0.1276569771580398},
      {0, 0, 0, 1, 0.9321854827237998},
      {3, 12345, 7, 4, 0.4825458931736648},
      {3, 12345, 7, 5, 0.02452680956570564},
      {1, 0xdeadbeef, 1000, 10, 0.17293838365003467},
  };
  for (const Case& c : cases) {
    double v = scrambledSampleValue(c.a, c.s, c.i, c.d);
    EXPECT_EQ(v, c.value) << c.a << " " << c.s << " " << c.i << " " << c.d;
  }
}

TEST(SampleTables, PairMatchesTheTwoDimensions) {
  for (uint32_t s : {0u, 77u, 0x12345678u})
    for (uint32_t i = 0; i < 200; i += 7)
      for (uint32_t k : {0u, 1u, 5u}) {
        float b2, b3, c2, c3;
        uint32_t q = scrambledSamplePair(2, s, i, 2 * k, &b2, &b3);
        uint32_t q2 = scrambledSamplePair(2, s, i, 2 * k + 1, &c2, &c3);
        EXPECT_EQ(b2, c2);
        EXPECT_EQ(b3, c3);
        EXPECT_EQ(q, q2);
        EXPECT_LT(q, 2u);  // 2^32 / 3^20 leaves a quotient of 0 or 1
        double v2 = scrambledSampleValue(2, s, i, 2 * k), v3 = scrambledSampleValue(2, s, i, 2 * k + 1);
        EXPECT_NEAR(b2, v2, 1e-7);
        EXPECT_NEAR(b3, v3, 1e-7);
        EXPECT_GE(v2, 0.0);
        EXPECT_LT(v2, 1.0);
        EXPECT_GE(v3, 0.0);
        EXPECT_LT(v3, 1.0);
      }
}

TEST(SampleTables, AllOnesWordIsOneInFloat) {
  initSampleTables();
  const SampleTables& t = getSampleTables();
  uint32_t j = 0;
  while (t.base2.entries[j] != 0xFFFF) j++;
  // With a = 0, i = 0 and d = 0 the table index is the seed itself.
  uint32_t s = (j << 16) | j;
  float b2, b3;
  scrambledSamplePair(0, s, 0, 0, &b2, &b3);
  EXPECT_EQ(b2, 1.0f);
  EXPECT_NEAR(scrambledSampleValue(0, s, 0, 0), 0.99999999977, 1e-11);
  EXPECT_LT(scrambledSampleValue(0, s, 0, 0), 1.0);
}

TEST(SampleTables, ValuesAreUniform) {
  // Chi-square of 64 equal bins over 64000 consecutive samples of one
  // dimension, base 2 and base 3, for seeds as the samplers draw them
  // (full 32-bit hashes: the seed's high half sets the index stride).
  const int bins = 64, n = 64000;
  for (uint32_t seed : {0x9e3779b9u, 0x7f4a7c15u, 0xc2b2ae35u})
    for (uint32_t d : {0u, 1u, 6u, 7u}) {
      std::vector<int> count(bins, 0);
      for (int i = 0; i < n; i++) count[int(scrambledSampleValue(0, seed, uint32_t(i), d) * bins)]++;
      double chi2 = 0, e = double(n) / bins;
      for (int c : count) chi2 += (c - e) * (c - e) / e;
      EXPECT_LT(chi2, 120.0) << seed << " " << d;  // p about 3e-5 at 63 degrees of freedom
    }
}

}  // namespace
