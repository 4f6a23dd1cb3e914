// kalo-test: threads FlakeSearchThreads
// The flake field and its search: the count split, the quadtree's leaves,
// the footprint's cells and borders, determinism across threads, and the
// count of flakes found against the count the footprint should hold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "flakesearch.h"

namespace {

using namespace KaloFlakes;

struct Search {
  FlakeDistribution d;
  FlakeQuery<float> q;

  Search(int n, int seed, float alpha = 0.1f, int brdf = 0) {
    initFlakeDistribution(d, n, alpha, 3.1415927f * 3.0f / 180.0f, brdf, seed, 500.0f, 2000.0f, nullptr, false);
    q.distribution = &d;
    q.alpha = alpha;
    q.flakesOn = 1;
    q.wo = KUtils::normalize(Vector(0.2f, 0.1f, -1.0f));
  }
  bool gather(UV uv, UV a, UV b, float scale = 1.0f) {
    q.footprint = footprintFrom(uv, a, b, scale);
    findCells(q);
    return gatherFlakes(q);
  }
  // Every gathered flake value's lane, as bits, for exact comparisons.
  std::vector<std::uint32_t> bits() const {
    std::vector<std::uint32_t> out;
    for (const auto& b : q.batches)
      for (int k = 0; k < 4; k++)
        for (float f : {b.r[0][k], b.r[1][k], b.r[2][k], b.weights.w[k]}) {
          std::uint32_t u;
          std::memcpy(&u, &f, 4);
          out.push_back(u);
        }
    for (float c : q.cdf) {
      std::uint32_t u;
      std::memcpy(&u, &c, 4);
      out.push_back(u);
    }
    return out;
  }
};

// The seeds to the bit, as worked out apart from this code (64-bit
// xorshift steps and products by hand): every render and every build of
// the material finds the same flakes for a seed.
TEST(FlakeSeeds, ExactValues) {
  EXPECT_EQ(distributionSeed(0), 0xc6e1f10b9e739cefull);
  EXPECT_EQ(distributionSeed(-1), 0xa77b1bc99a930624ull) << "the parameter is sign-extended";
  EXPECT_EQ(distributionSeed(12345), 0x387e8e56df411306ull);
  FlakeDistribution d;
  initFlakeDistribution(d, 10, 0.1f, 0.05f, 0, 0, 0, 0, nullptr, false);
  EXPECT_EQ(cellSeed(d, 3, -2), 0xe442272f60b33e86ull);
  EXPECT_EQ(cellSeed(d, 0, 0), 0x63963b84bf0d7976ull);
  const std::uint64_t children[4] = {0x93ef8dc07e7abb95ull, 0xf797d9bc95a5851dull, 0x227e428bebba3901ull,
                                     0xff66dc0a0901a4cfull};
  for (int k = 0; k < 4; k++) EXPECT_EQ(childSeed(0xe442272f60b33e86ull, k), children[k]) << k;
  // 23-bit fractions of a value: its low bits, then the next 23.
  EXPECT_EQ(fraction23(0x7fffffull), 8388607.0f / 8388608.0f);
  EXPECT_EQ(secondFraction23(0x7fffffull << 23), 8388607.0f / 8388608.0f);
  EXPECT_EQ(fraction23(0x800000ull), 0.0f);
}

TEST(FlakeSplit, ConservesTheCountForAnyCount) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::int32_t> count(0, 46340 * 46340);
  for (int i = 0; i < 200000; i++) {
    // Small counts (where the normal draws reach past the node) as often as
    // large ones.
    const std::int32_t n = i % 2 ? count(rng) : std::int32_t(rng() % 64);
    FlakeNode node{};
    std::uint64_t state = rng();
    splitFlakeCount(n, node, state);
    std::int64_t sum = 0;
    for (int k = 0; k < 4; k++) {
      ASSERT_GE(node.counts[k], 0) << "n " << n;
      sum += node.counts[k];
    }
    ASSERT_EQ(sum, n);
  }
}

TEST(FlakeSplit, SplitsNearAQuarterEach) {
  // Each child expects n/4 with the variance of a multinomial share.
  const std::int32_t n = 1000000;
  double mean[4] = {}, var[4] = {};
  const int m = 4000;
  std::uint64_t state = 12345;
  for (int i = 0; i < m; i++) {
    FlakeNode node{};
    splitFlakeCount(n, node, state);
    for (int k = 0; k < 4; k++) {
      const double x = node.counts[k] - n / 4.0;
      mean[k] += x / m;
      var[k] += x * x / m;
    }
  }
  for (int k = 0; k < 4; k++) {
    EXPECT_NEAR(mean[k], 0.0, 5.0 * std::sqrt(n * 0.1875 / m)) << "child " << k;
    EXPECT_NEAR(var[k] / (n * 0.1875), 1.0, 0.15) << "child " << k;
  }
}

// The root of a cell splits its count; a child of 16 is a leaf whose flakes
// follow its own seed's chain, one of 17 is split again.
TEST(FlakeSearch, SeventeenSplitsSixteenEnumerates) {
  bool saw16 = false, saw17 = false;
  for (int seed = 0; seed < 400 && !(saw16 && saw17); seed++) {
    Search s(8, seed);  // 64 flakes a cell: children of about 16
    s.q.wo = Vector(0.0f, 0.0f, -1.0f);
    // Cell (0, 0) and more, with a corner at its origin: the cell is
    // searched and every child of its root lies inside.
    ASSERT_TRUE(s.gather({0.75f, 0.75f}, {1.5f, 0.0f}, {0.0f, 1.5f}));
    // Flake values are not stored; the gathered directions of a leaf's
    // chain are, as their normals' reflections.
    std::set<std::uint32_t> found;
    for (const auto& b : s.q.batches)
      for (int k = 0; k < 4; k++) {
        std::uint32_t u;
        std::memcpy(&u, &b.r[0][k], 4);
        found.insert(u);
      }
    FlakeNode root{};
    for (int c = 0; c < s.q.cellCount; c++) {
      if (s.q.cellSeeds[c] != cellSeed(s.d, 0, 0)) continue;
      std::uint64_t state = s.q.cellSeeds[c];
      splitFlakeCount(s.d.flakesPerCell, root, state);
      for (int k = 0; k < 4; k++) {
        const int count = root.counts[k];
        if (count != 16 && count != 17) continue;
        // The leaf chain of this child as a batch of its own.
        FlakeQuery<float> chain;
        chain.distribution = &s.d;
        chain.alpha = s.q.alpha;
        chain.wo = s.q.wo;
        chain.cdf.append(0.0f);
        std::uint64_t t = childSeed(root.seed = s.q.cellSeeds[c], k);
        int hits = 0;
        for (int f = 0; f < count; f++) {
          const std::uint64_t x1 = xorshiftStep(t);
          t = xorshiftStep(x1);
          const std::uint64_t v[4] = {kM0 * t, kM0 * t, kM0 * t, kM0 * t};
          storeFlakeBatch(chain, v);
          std::uint32_t u;
          std::memcpy(&u, &chain.batches[f].r[0][0], 4);
          hits += found.count(u) ? 1 : 0;
        }
        if (count == 16) {
          EXPECT_EQ(hits, 16) << "a node of 16 flakes is enumerated from its own seed";
          saw16 = true;
        } else {
          EXPECT_LT(hits, 4) << "a node of 17 flakes is split, not enumerated";
          saw17 = true;
        }
      }
    }
  }
  EXPECT_TRUE(saw16 && saw17);
}

TEST(FlakeSearch, FindsTheCountTheFootprintHolds) {
  // Footprints of every shape and place, near and across cell borders: the
  // flakes found average N^2 x area.
  Search s(40, 3);
  s.q.wo = Vector(0.0f, 0.0f, -1.0f);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> uni(-3.0f, 3.0f), len(0.02f, 0.4f), ang(0.0f, 6.2831853f);
  double found = 0.0, expected = 0.0;
  for (int i = 0; i < 3000; i++) {
    const float a0 = ang(rng), a1 = a0 + 0.3f + ang(rng) * 0.4f, l0 = len(rng), l1 = len(rng);
    const UV a{l0 * std::cos(a0), l0 * std::sin(a0)}, b{l1 * std::cos(a1), l1 * std::sin(a1)};
    s.gather({uni(rng), uni(rng)}, a, b);
    found += s.q.flakeCount;
    expected += 1600.0 * s.q.footprint.area;
  }
  EXPECT_NEAR(found / expected, 1.0, 0.01);
}

TEST(FlakeSearch, BordersAreOutside) {
  TextureFootprint fp = footprintFrom({0.5f, 0.5f}, {0.5f, 0.0f}, {0.0f, 0.5f}, 1.0f);
  // Corners and edge points of the parallelogram [0.25, 0.75]^2.
  for (UV p : {UV{0.25f, 0.5f}, UV{0.75f, 0.5f}, UV{0.5f, 0.25f}, UV{0.5f, 0.75f}, UV{0.25f, 0.25f}})
    EXPECT_FALSE(pointInside(fp, p.u, p.v)) << p.u << " " << p.v;
  EXPECT_TRUE(pointInside(fp, 0.5f, 0.5f));
  EXPECT_TRUE(pointInside(fp, 0.2501f, 0.7499f));
  // A square that only touches the bounding box is outside; one inside is
  // inside; one across an edge overlaps.
  EXPECT_EQ(squareTest(fp, 0.75f, 0.5f, 0.125f), 0);
  EXPECT_EQ(squareTest(fp, 0.125f, 0.5f, 0.125f), 0);
  EXPECT_EQ(squareTest(fp, 0.375f, 0.375f, 0.125f), 2);
  EXPECT_EQ(squareTest(fp, 0.5f, 0.5f, 0.5f), 1);
  // A rotated footprint: a square in its bounding box but beyond a slab.
  TextureFootprint diamond = footprintFrom({0.5f, 0.5f}, {0.25f, 0.25f}, {-0.25f, 0.25f}, 1.0f);
  EXPECT_EQ(squareTest(diamond, 0.25f, 0.25f, 0.0625f), 0);
  EXPECT_EQ(squareTest(diamond, 0.46875f, 0.46875f, 0.0625f), 2);
}

TEST(FlakeSearch, OnlyCellsHoldingACornerAreSearched) {
  Search s(10, 1);
  // From u = 0.2 to 2.8 across three cells; the middle one holds no corner.
  s.gather({1.5f, 0.5f}, {2.6f, 0.0f}, {0.0f, 0.2f});
  ASSERT_EQ(s.q.cellCount, 2);
  EXPECT_EQ(s.q.cellI[0], 0);
  EXPECT_EQ(s.q.cellI[1], 2);
  EXPECT_EQ(s.q.cellJ[1], 0);
  // Two cells' share of 100 flakes a cell: 2 x 0.8 x 0.2 x 100.
  EXPECT_LT(s.q.flakeCount, 60);
  EXPECT_GT(s.q.flakeCount, 10);
}

TEST(FlakeSearch, OneFlakeACell) {
  Search s(1, 5);
  s.q.wo = Vector(0.0f, 0.0f, -1.0f);
  s.gather({0.5f, 0.5f}, {1.2f, 0.0f}, {0.0f, 1.2f});
  EXPECT_EQ(s.d.flakesPerCell, 1);
  // A footprint over the whole cell finds its one flake (corners in four
  // cells: four flakes at most, one from each cell it covers in full).
  int total = 0;
  for (int i = 0; i < 40; i++) {
    s.gather({float(i) + 0.5f, 0.5f}, {0.99f, 0.0f}, {0.0f, 0.99f});
    total += s.q.flakeCount;
  }
  EXPECT_GT(total, 30);
  EXPECT_LE(total, 40);
}

TEST(FlakeSearch, SeedChangesThePattern) {
  Search a(30, 0), b(30, 0), c(30, 1);
  a.gather({0.3f, 0.7f}, {0.2f, 0.05f}, {0.03f, 0.2f});
  b.gather({0.3f, 0.7f}, {0.2f, 0.05f}, {0.03f, 0.2f});
  c.gather({0.3f, 0.7f}, {0.2f, 0.05f}, {0.03f, 0.2f});
  EXPECT_EQ(a.bits(), b.bits());
  EXPECT_NE(a.bits(), c.bits());
}

TEST(FlakeSearch, BeckmannFlakeOfZeroFractionIsTheMacroNormal) {
  float u0[4] = {0.0f, 0.0f, 0.0f, 0.0f}, u1[4] = {0.0f, 0.25f, 0.5f, 0.75f}, m[3][4];
  beckmannFunctions().sampleNormal4(m, u0, u1, 0.3f);
  for (int k = 0; k < 4; k++) {
    EXPECT_EQ(m[2][k], 1.0f);
    EXPECT_EQ(m[0][k], 0.0f);
  }
}

TEST(FlakeSearch, PickingFollowsTheWeights) {
  Search s(20, 9);
  s.gather({0.4f, 0.6f}, {0.3f, 0.0f}, {0.0f, 0.3f});
  ASSERT_GT(s.q.flakeCount, 10);
  const int F = s.q.flakeCount;
  std::vector<int> picks(std::size_t(F), 0);
  const int m = 200000;
  for (int i = 0; i < m; i++) {
    const int f = pickFlake(s.q, (float(i) + 0.5f) / float(m));
    ASSERT_GE(f, 0);
    ASSERT_LT(f, F);
    picks[std::size_t(f)]++;
  }
  EXPECT_LT(pickFlake(s.q, 1.0f), F);
  const float W = s.q.totalWeight();
  for (int f = 0; f < F; f++) {
    const float w = s.q.cdf[f + 1] - s.q.cdf[f];
    EXPECT_NEAR(picks[std::size_t(f)] / double(m), w / W, 1e-4) << "flake " << f;
  }
}

TEST(FlakeDistributionSetUp, AverageColourAndWhiteAverage) {
  Color table[kColourTableSize];
  for (int k = 0; k < kColourTableSize; k++) table[k] = Color(k < 32 ? 1.5f : 0.5f, 0.25f, 0.0f);
  FlakeDistribution d;
  initFlakeDistribution(d, 100, 0.1f, 0.05f, 1, 0, 0, 0, table, false);
  // Clamped to [0, 1] before averaging.
  EXPECT_FLOAT_EQ(d.averageColour.r, 0.75f);
  EXPECT_FLOAT_EQ(d.averageColour.g, 0.25f);
  EXPECT_EQ(d.averageColour.b, 0.0f);
  EXPECT_EQ(d.functions, &ggxFunctions());
  EXPECT_EQ(d.flakesPerCell, 10000);
  initFlakeDistribution(d, 100, 0.1f, 0.05f, 0, 0, 0, 0, table, true);
  EXPECT_EQ(d.averageColour.r, 1.0f);
  EXPECT_EQ(d.averageColour.b, 1.0f);
  EXPECT_FLOAT_EQ(d.colours[0].r, 1.0f / 0.75f);
  EXPECT_FLOAT_EQ(d.colours[40].g, 1.0f);
  EXPECT_EQ(d.colours[40].b, 0.0f) << "a channel whose average is 0 is divided by 1";
  initFlakeDistribution(d, 100, 0.1f, 0.05f, 0, 0, 0, 0, nullptr, false);
  EXPECT_EQ(d.averageColour.r, 1.0f);
  EXPECT_EQ(d.averageColour.g, 1.0f);
  EXPECT_EQ(d.functions, &beckmannFunctions());
}

TEST(FlakeSearchThreads, SameFlakesOnOneAndSixteenThreads) {
  // Footprints at scattered texture points; each thread searches all of
  // them with its own query, in its own order.
  std::vector<std::array<float, 6>> footprints;
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> pos(-50.0f, 50.0f), d(-0.2f, 0.2f);
  for (int i = 0; i < 200; i++) footprints.push_back({pos(rng), pos(rng), d(rng), d(rng), d(rng), d(rng)});
  auto run = [&](int first, int step, std::vector<std::vector<std::uint32_t>>& out) {
    Search s(60, 42);
    for (std::size_t i = std::size_t(first); i < footprints.size(); i += std::size_t(step)) {
      const auto& f = footprints[i];
      s.gather({f[0], f[1]}, {f[2], f[3]}, {f[4], f[5]}, 1.3f);
      out[i] = s.bits();
    }
  };
  std::vector<std::vector<std::uint32_t>> one(footprints.size()), many(footprints.size());
  run(0, 1, one);
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; t++) threads.emplace_back([&, t] { run(t, 16, many); });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < footprints.size(); i++) EXPECT_EQ(one[i], many[i]) << "footprint " << i;
}

}  // namespace
