// The transport kernels of the self-illumination job, driven through a
// hand-built job: the shares of the pyramids, the falloff, the line cache
// and face arrays left clean, lines that start outside the box, and the
// kernel table's layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "prepassfixture.h"

namespace {

using PrepassTest::KernelRig;

constexpr float kTol = 1e-5f;

void expectColour(const KUtils::Color& got, const KUtils::Color& want, float tol, const std::string& where) {
  EXPECT_NEAR(got.r, want.r, tol) << where;
  EXPECT_NEAR(got.g, want.g, tol) << where;
  EXPECT_NEAR(got.b, want.b, tol) << where;
}

std::string cellName(int x, int y, int z) {
  return "(" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z) + ")";
}

// The +z pyramid alone: a cell inside it gets the whole light, one on a
// face half, one on an edge a third, in both modes.
TEST(TransportKernels, AFaceCellOfAPyramidGetsHalfAndAnEdgeCellAThird) {
  for (bool table : {false, true}) {
    KernelRig rig(9, 9, 9, table);
    ASSERT_TRUE(rig.ok);
    const KUtils::Color c(1.0f, 2.0f, 4.0f);
    rig.shine(4, 4, 4, c, 1u << 5);
    const struct {
      int dx, dy, dz;
      float share;
    } cases[] = {
        {0, 0, 1, 1.0f},    {0, 0, 3, 1.0f},     {1, 0, 2, 1.0f},     {1, -1, 3, 1.0f},     {2, 1, 4, 1.0f},  // inside
        {1, 0, 1, 0.5f},    {-3, 1, 3, 0.5f},    {2, -4, 4, 0.5f},    {0, 2, 2, 0.5f},                        // faces
        {1, 1, 1, 1 / 3.f}, {-2, 2, 2, 1 / 3.f}, {3, -3, 3, 1 / 3.f}, {-4, -4, 4, 1 / 3.f},                   // edges
        {0, 0, -1, 0.0f},   {3, 0, 2, 0.0f},     {0, 0, 0, 0.0f},                                             // outside
    };
    for (const auto& k : cases) {
      const KUtils::Color want(c.r * k.share, c.g * k.share, c.b * k.share);
      expectColour(rig.out[size_t(rig.at(4 + k.dx, 4 + k.dy, 4 + k.dz))], want, kTol,
                   std::string(table ? "table " : "transmittance ") + cellName(k.dx, k.dy, k.dz));
    }
    EXPECT_EQ(rig.dirt(), "");
  }
}

// Over the six pyramids the shares of every cell but the source add up to
// the source's colour: no cell is lit twice or left out.
TEST(TransportKernels, OneSourcesSharesOverTheSixPyramidsAddToItsColour) {
  const struct {
    int n[3];
    int p[3];
  } grids[] = {
      {{7, 7, 7}, {3, 3, 3}},  // centre
      {{6, 5, 8}, {0, 2, 7}},  // on a face and an edge of the grid
      {{5, 4, 3}, {4, 3, 0}},  // a corner
      {{9, 1, 6}, {2, 0, 3}},  // a grid one cell thick
  };
  for (bool table : {false, true})
    for (const auto& g : grids) {
      KernelRig rig(g.n[0], g.n[1], g.n[2], table);
      ASSERT_TRUE(rig.ok);
      const KUtils::Color c(0.25f, 1.0f, 3.0f);
      rig.shine(g.p[0], g.p[1], g.p[2], c);
      for (int z = 0; z < g.n[2]; z++)
        for (int y = 0; y < g.n[1]; y++)
          for (int x = 0; x < g.n[0]; x++) {
            const bool source = x == g.p[0] && y == g.p[1] && z == g.p[2];
            expectColour(rig.out[size_t(rig.at(x, y, z))], source ? KUtils::Color(0, 0, 0) : c, 1e-5f,
                         std::string(table ? "table " : "transmittance ") + cellName(x, y, z));
          }
      EXPECT_EQ(rig.dirt(), "");
    }
}

TEST(TransportKernels, FalloffTwoDecreasesWithTheSquaredDistanceAndZeroNotAtAll) {
  for (bool table : {false, true})
    for (int falloff : {0, 1, 2}) {
      KernelRig rig(9, 8, 7, table);
      rig.job.falloff = falloff;
      const KUtils::Color c(1, 1, 1);
      const int P[3] = {4, 3, 2};
      rig.shine(P[0], P[1], P[2], c);
      for (int z = 0; z < 7; z++)
        for (int y = 0; y < 8; y++)
          for (int x = 0; x < 9; x++) {
            if (x == P[0] && y == P[1] && z == P[2]) continue;
            const float d2 = float((x - P[0]) * (x - P[0]) + (y - P[1]) * (y - P[1]) + (z - P[2]) * (z - P[2]));
            const float F = falloff == 0 ? 1.0f : falloff == 1 ? std::sqrt(d2) : d2;
            const float got = rig.out[size_t(rig.at(x, y, z))].g;
            ASSERT_NEAR(got * F, 1.0f, 1e-4f)
                << (table ? "table" : "transmittance") << " falloff " << falloff << " " << cellName(x, y, z);
          }
      EXPECT_EQ(rig.dirt(), "") << (table ? "table" : "transmittance") << " falloff " << falloff;
    }
}

// Transmittance through a uniform medium: the light of a cell on the axis
// is exp(g) per full cell, the source's own cell counting half.
TEST(TransportKernels, ExtinctionAlongTheAxisFollowsTheOpticalDepth) {
  KernelRig rig(1, 1, 12, false);
  const float g = -0.3f;
  for (auto& v : rig.logTransp) v = g;
  rig.shine(0, 0, 0, KUtils::Color(1, 1, 1), 1u << 5);
  for (int z = 1; z < 12; z++) EXPECT_NEAR(rig.out[size_t(z)].r, std::exp(g * (float(z) + 0.5f)), 1e-5f) << "z " << z;
  EXPECT_EQ(rig.dirt(), "");
}

// Random media, boxes smaller than the grid, empty runs with stop bits,
// thresholds that stop lines early, sources on and off the box: after
// every source the scratch is clean again.
TEST(TransportKernels, TheLineCacheAndFaceArraysAreCleanAfterEveryCall) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u01(0.0f, 1.0f);
  for (int trial = 0; trial < 24; trial++) {
    const bool table = trial % 2 == 1;
    const int n[3] = {3 + int(rng() % 8), 3 + int(rng() % 8), 3 + int(rng() % 8)};
    KernelRig rig(n[0], n[1], n[2], table);
    ASSERT_TRUE(rig.ok);
    rig.job.falloff = int(rng() % 3);
    rig.job.threshold = trial % 3 == 0 ? 0.0f : 0.02f * u01(rng);
    rig.job.tableScale = 0.5f + 4.0f * u01(rng);
    for (int a = 0; a < 3; a++) {
      rig.job.lower[a] = int(rng() % 2);
      rig.job.upper[a] = n[a] - 1 - int(rng() % 2);
    }
    // Optical values with holes, then the pass's own empty cells and runs.
    for (auto& v : rig.logTransp) v = u01(rng) < 0.5f ? 0.0f : -2.0f * u01(rng);
    iBitArray<0> empty;
    ASSERT_TRUE(empty.setBitCount(rig.job.cellCount));
    buildEmptyCells(rig.logTransp.data(), rig.job.size, rig.job.lower, rig.job.upper, empty);
    buildRuns(rig.job.size, rig.job.lower, rig.job.upper, empty, rig.runs);
    for (int s = 0; s < 12; s++) {
      const int x = int(rng() % unsigned(n[0])), y = int(rng() % unsigned(n[1])), z = int(rng() % unsigned(n[2]));
      rig.shine(x, y, z, KUtils::Color(0.1f + u01(rng), u01(rng), 2.0f * u01(rng)));
      ASSERT_EQ(rig.dirt(), "") << "trial " << trial << " source " << cellName(x, y, z);
    }
    for (const auto& c : rig.out) {
      ASSERT_TRUE(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b));
      ASSERT_GE(std::min({c.r, c.g, c.b}), 0.0f) << "no negative light";
    }
  }
}

// A line whose first cell lies beyond the box along the march axis takes no
// step: fill 0, reach 0, nothing deposited, nothing cached.
TEST(TransportKernels, AFirstCellOutsideTheMarchAxisTakesNoStep) {
  for (bool table : {false, true}) {
    KernelRig rig(5, 5, 5, table);
    rig.job.upper[2] = 2;
    const int q[3] = {2, 2, 3}, o[3] = {0, 0, 1};
    int* reach = rig.scratch.reach[5].data;
    int* fill = rig.scratch.fill[5].data;
    const long long face = 5 * 2 + 2;
    fill[face] = 77;
    const int got = (rig.job.*selfIllumKernels[selfIllumLineEntry(5, table)])(KUtils::Color(1, 1, 1), 3.0f,
                                                                              rig.scratch.cache, reach, fill, q, o);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(fill[face], 0);
    fill[face] = 0;
    for (const auto& c : rig.out) ASSERT_EQ(c.r + c.g + c.b, 0.0f);
    EXPECT_EQ(rig.dirt(), "");
  }
}

// A run of empty cells deposits nothing, and a stop bit inside it ends only
// the lines of its own quadrant.
TEST(TransportKernels, AStopBitInARunEndsOnlyTheLinesOfItsQuadrant) {
  // The quadrant of a line's cross offsets and the bit it obeys.
  const struct {
    int du, dv;
    unsigned own;
  } lines[] = {{1, 1, 0x1000u}, {-1, 1, 0x2000u}, {1, -1, 0x4000u}, {-1, -1, 0x8000u}};
  for (bool table : {false, true})
    for (const auto& line : lines)
      for (unsigned bit : {0x1000u, 0x2000u, 0x4000u, 0x8000u, 0u}) {
        KernelRig rig(5, 5, 8, table);
        // The line from (2, 2, 1) of the +z pyramid of the source q - o.
        const int q[3] = {2, 2, 1}, o[3] = {line.du, line.dv, 1};
        const long long sourceLine = (5 * (2 - line.dv) + (2 - line.du)) * 8 + 0;
        rig.scratch.cache[sourceLine] = table ? 0.0f : 1.0f;
        for (int z = 1; z <= 3; z++) rig.runs[5][(unsigned long long)rig.at(2, 2, z)] = (unsigned short)(bit | 3u);
        int* reach = rig.scratch.reach[5].data;
        int* fill = rig.scratch.fill[5].data;
        const long long face = 5 * 2 + 2;
        const int r = (rig.job.*selfIllumKernels[selfIllumLineEntry(5, table)])(KUtils::Color(1, 1, 1), 3.0f,
                                                                                rig.scratch.cache, reach, fill, q, o);
        const int want = bit == line.own ? 1 : 7;
        const std::string what = std::string(table ? "table" : "transmittance") + " line " + std::to_string(line.du) +
                                 "," + std::to_string(line.dv) + " bit " + std::to_string(bit);
        EXPECT_EQ(fill[face], want) << what;
        EXPECT_EQ(r, want) << what << ": every step is significant at threshold 0";
        for (int z = 1; z <= 3; z++) EXPECT_EQ(rig.out[size_t(rig.at(2, 2, z))].r, 0.0f) << what << " run cell " << z;
        if (want == 7) {
          for (int z = 4; z <= 7; z++) EXPECT_GT(rig.out[size_t(rig.at(2, 2, z))].r, 0.0f) << what << " cell " << z;
        }
      }
}

// A line takes at least its minimum reach of steps, and beyond it stops at
// the first step whose light is not significant; only significant steps
// deposit.
TEST(TransportKernels, ALineGoesOnToItsMinimumReachThenStopsAtTheFirstDimStep) {
  const struct {
    int minimum, fill;
    bool run;  // z = 3 .. 6 an empty run
  } cases[] = {{0, 3, false}, {2, 3, false}, {3, 4, false}, {5, 6, false}, {20, 11, false},
               {0, 3, true},  {4, 5, true},  {7, 8, true},  {20, 11, true}};
  for (const auto& k : cases) {
    KernelRig rig(1, 1, 12, false);
    if (k.run)
      for (int z = 3; z <= 6; z++) rig.runs[5][(unsigned long long)z] = (unsigned short)(7 - z);
    rig.job.falloff = 2;
    rig.job.threshold = 0.6f;  // significant while 1 / l^2 > 0.2: l <= 2
    rig.scratch.cache[0] = 1.0f;
    int* reach = rig.scratch.reach[5].data;
    int* fill = rig.scratch.fill[5].data;
    reach[0] = k.minimum;
    const int q[3] = {0, 0, 1}, o[3] = {0, 0, 1};
    const int r = (rig.job.*selfIllumKernels[selfIllumLineEntry(5, false)])(KUtils::Color(1, 1, 1), 3.0f,
                                                                            rig.scratch.cache, reach, fill, q, o);
    EXPECT_EQ(r, 2) << k.minimum;
    EXPECT_EQ(fill[0], k.fill) << k.minimum;
    EXPECT_GT(rig.out[1].r, 0.0f);
    EXPECT_GT(rig.out[2].r, 0.0f);
    for (int z = 3; z < 12; z++) EXPECT_EQ(rig.out[size_t(z)].r, 0.0f) << k.minimum << " z " << z;
  }
}

// A quadrant march goes on along its diagonal when a reach waits beside it
// along either side, even with none along the other.
TEST(TransportKernels, AQuadrantGoesOnAlongItsDiagonalForAReachOnEitherSide) {
  for (int side = 0; side < 2; side++) {
    KernelRig rig(6, 6, 6, false);
    rig.scratch.cache[(6 * 1 + 1) * 6 + 0] = 1.0f;  // the source (1, 1, 0)
    int* reach = rig.scratch.reach[5].data;
    int* fill = rig.scratch.fill[5].data;
    // A reach waiting at (2, 3) (along v) or (3, 2) (along u).
    reach[side == 0 ? 6 * 3 + 2 : 6 * 2 + 3] = 1;
    const int q[3] = {2, 2, 1}, o[3] = {1, 1, 1};
    (rig.job.*selfIllumKernels[selfIllumQuadrantEntry(5, 0, false)])(KUtils::Color(1, 1, 1), 3.0f, rig.scratch.cache,
                                                                     reach, fill, q, o);
    EXPECT_GT(rig.out[size_t(rig.at(3, 3, 2))].r, 0.0f) << "the next diagonal line, side " << side;
  }
}

// A table-mode line none of whose sources holds a value has nothing to
// interpolate: it takes no step and writes nothing.
TEST(TransportKernels, ATableLineWithoutAWrittenSourceTakesNoStep) {
  KernelRig rig(3, 3, 6, true);
  const int q[3] = {1, 1, 1}, o[3] = {0, 0, 1};
  int* reach = rig.scratch.reach[5].data;
  int* fill = rig.scratch.fill[5].data;
  const int r = (rig.job.*selfIllumKernels[selfIllumLineEntry(5, true)])(KUtils::Color(1, 1, 1), 3.0f,
                                                                         rig.scratch.cache, reach, fill, q, o);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(fill[4], 0);
  EXPECT_EQ(rig.dirt(), "");
}

// An edge march passes reaches on as maxima: a larger reach already at a
// face cell stays.
TEST(TransportKernels, AnEdgeMarchRaisesFaceReachesAndNeverLowersThem) {
  KernelRig rig(5, 5, 8, false);
  rig.job.upper[2] = 3;                           // the first line ends after three steps: reach 3
  rig.scratch.cache[(5 * 2 + 2) * 8 + 0] = 1.0f;  // the source (2, 2, 0)
  int* reach = rig.scratch.reach[5].data;
  int* fill = rig.scratch.fill[5].data;
  auto face = [](int u, int v) { return 5 * v + u; };
  reach[face(4, 2)] = 5;
  reach[face(4, 1)] = 9;
  const int q[3] = {3, 2, 1}, o[3] = {1, 0, 1};
  const int lines = (rig.job.*selfIllumKernels[selfIllumEdgeEntry(5, 0)])(KUtils::Color(1, 1, 1), 3.0f,
                                                                          rig.scratch.cache, reach, fill, q, o);
  EXPECT_EQ(lines, 2);
  EXPECT_EQ(reach[face(4, 2)], 5) << "the larger reach stays";
  EXPECT_EQ(reach[face(4, 1)], 9);
  EXPECT_EQ(reach[face(4, 3)], 3) << "raised to the first line's reach";
  EXPECT_EQ(fill[face(3, 2)], 3);
}

// In table mode a line ends at the step whose accumulated opacity reaches
// the end of the step table; that step's entry is written and counted.
TEST(TransportKernels, ATableLineEndsAtTheEndOfTheStepTable) {
  KernelRig rig(1, 1, 10, true);
  rig.job.tableScale = 60.0f;  // K = 60 * B
  for (auto& v : rig.logTransp) v = -0.5f;
  const int q[3] = {0, 0, 1}, o[3] = {0, 0, 1};
  int* reach = rig.scratch.reach[5].data;
  int* fill = rig.scratch.fill[5].data;
  rig.scratch.cache[0] = 1.0f - std::exp(-0.25f);
  (rig.job.*selfIllumKernels[selfIllumLineEntry(5, true)])(KUtils::Color(1, 1, 1), 3.0f, rig.scratch.cache, reach, fill,
                                                           q, o);
  // B after step i: (1 - e^-0.25) + i (1 - e^-0.5); K >= 100 from i = 4.
  EXPECT_EQ(fill[0], 4);
  EXPECT_GT(rig.scratch.cache[4], 0.0f);
  EXPECT_EQ(rig.scratch.cache[5], -1.0f);
  EXPECT_EQ(rig.out[4].r, 0.0f) << "the step at the table's end deposits nothing";
  EXPECT_GT(rig.out[3].b, 0.0f);
}

// The step table of the scattering modes, and its differences with entry
// 99 set so that a lookup between 99 and 100 reads no unset value.
TEST(TransportKernels, TheStepTableEndsInAZeroDifference) {
  KUtils::Color table[100], diff[100];
  for (int i = 0; i < 100; i++) diff[i] = KUtils::Color(NAN, NAN, NAN);
  fillStepTable(KUtils::Color(0.995f, 0.5f, 0.0f), table, diff);
  expectColour(table[0], KUtils::Color(1, 1, 1), 0.0f, "entry 0");
  EXPECT_FLOAT_EQ(table[9].r, 0.1f) << "a > 0.99: 1 / (t + 1)";
  EXPECT_EQ(table[30].b, 0.0f) << "x >= 12 gives 0";
  for (int t = 0; t < 99; t++) expectColour(diff[t], table[t + 1] - table[t], 0.0f, "difference " + std::to_string(t));
  expectColour(diff[99], KUtils::Color(0, 0, 0), 0.0f, "difference 99");
}

TEST(TransportKernels, TheTableHoldsEveryMemberInItsPlace) {
  EXPECT_EQ(selfIllumLineEntry(5, true), 0);
  EXPECT_EQ(selfIllumLineEntry(5, false), 1);
  EXPECT_EQ(selfIllumLineEntry(0, false), 11);
  EXPECT_EQ(selfIllumEdgeEntry(5, 1), 13);
  EXPECT_EQ(selfIllumEdgeEntry(0, 3), 35);
  EXPECT_EQ(selfIllumQuadrantEntry(5, 3, true), 39);
  EXPECT_EQ(selfIllumQuadrantEntry(5, 0, false), 60);
  EXPECT_EQ(selfIllumQuadrantEntry(0, 3, false), 83);
  using M = MTCalcSelfIllumMap;
  EXPECT_TRUE(selfIllumKernels[0] == static_cast<SelfIllumKernel>(&M::walkLine<5, true>));
  EXPECT_TRUE(selfIllumKernels[11] == static_cast<SelfIllumKernel>(&M::walkLine<0, false>));
  EXPECT_TRUE(selfIllumKernels[17] == static_cast<SelfIllumKernel>(&M::walkEdgeRow<4, 1>));
  EXPECT_TRUE(selfIllumKernels[39] == static_cast<SelfIllumKernel>(&M::walkQuadrant<5, 3, true>));
  EXPECT_TRUE(selfIllumKernels[66] == static_cast<SelfIllumKernel>(&M::walkQuadrant<4, 2, false>));
  for (const auto k : selfIllumKernels) EXPECT_TRUE(k != nullptr);
}

// The whole layout: lines 0-11, rows 12-35, scattering quadrants 36-59,
// plain quadrants 60-83, sweep 5 first in every block.
template <int K>
void expectSweep() {
  using M = MTCalcSelfIllumMap;
  const int b = 5 - K;
  EXPECT_TRUE(selfIllumKernels[2 * b] == static_cast<SelfIllumKernel>(&M::walkLine<K, true>)) << K;
  EXPECT_TRUE(selfIllumKernels[2 * b + 1] == static_cast<SelfIllumKernel>(&M::walkLine<K, false>)) << K;
  const SelfIllumKernel rows[4] = {&M::walkEdgeRow<K, 0>, &M::walkEdgeRow<K, 1>, &M::walkEdgeRow<K, 2>,
                                   &M::walkEdgeRow<K, 3>};
  const SelfIllumKernel scattering[4] = {&M::walkQuadrant<K, 0, true>, &M::walkQuadrant<K, 1, true>,
                                         &M::walkQuadrant<K, 2, true>, &M::walkQuadrant<K, 3, true>};
  const SelfIllumKernel plain[4] = {&M::walkQuadrant<K, 0, false>, &M::walkQuadrant<K, 1, false>,
                                    &M::walkQuadrant<K, 2, false>, &M::walkQuadrant<K, 3, false>};
  for (int i = 0; i < 4; i++) {
    EXPECT_TRUE(selfIllumKernels[12 + 4 * b + i] == rows[i]) << "sweep " << K << " row " << i;
    EXPECT_TRUE(selfIllumKernels[36 + 4 * b + i] == scattering[i]) << "sweep " << K << " quadrant " << i;
    EXPECT_TRUE(selfIllumKernels[60 + 4 * b + i] == plain[i]) << "sweep " << K << " quadrant " << i;
    EXPECT_EQ(selfIllumEdgeEntry(K, i), 12 + 4 * b + i);
    EXPECT_EQ(selfIllumQuadrantEntry(K, i, true), 36 + 4 * b + i);
    EXPECT_EQ(selfIllumQuadrantEntry(K, i, false), 60 + 4 * b + i);
  }
  EXPECT_EQ(selfIllumLineEntry(K, true), 2 * b);
  EXPECT_EQ(selfIllumLineEntry(K, false), 2 * b + 1);
}

TEST(TransportKernels, TheTablesLayoutOverEverySweepModeAndQuadrant) {
  expectSweep<0>();
  expectSweep<1>();
  expectSweep<2>();
  expectSweep<3>();
  expectSweep<4>();
  expectSweep<5>();
}

}  // namespace
