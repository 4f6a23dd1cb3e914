// The strands of one time sample: released whole, checked for agreeing
// sizes, and brought to the strands of the sample before them whatever the
// adapter delivered, never reading or writing past an array.
#include <gtest/gtest.h>

#include <vector>

#include "hairmod/stranddata.h"
#include "strandfill.h"

namespace {

using KUtils::HairModStrandData;
using KUtils::Vector;

// Strands of the given knot counts; knot k of strand s at (s, k, z).
void fill(HairModStrandData& d, const std::vector<int>& counts, float z = 0.0f) {
  HairModTesting::fillStrands(d, counts, z, [](int k) { return 0.1f * float(k + 1); });
}

TEST(StrandData, EdgeLengthClamped) {
  struct Row {
    float in, out;
  } rows[] = {{0.1f, 1.0f}, {-3.0f, 1.0f}, {4.0f, 4.0f}, {5000.0f, 1000.0f}, {1000.0f, 1000.0f}};
  for (const Row& r : rows) EXPECT_EQ(KUtils::tessellationEdge(r.in), r.out) << r.in;
}

TEST(StrandData, ReleaseEmptiesEverythingAndKeepsTheLink) {
  HairModStrandData d;
  fill(d, {3, 2});
  d.materialIds.create(2);
  d.uvwChannels.resize(2);
  d.computeTangents();
  ASSERT_EQ(d.strandSample.tangents.count(), 5);
  d.release();
  EXPECT_EQ(d.numStrands(), 0);
  EXPECT_FALSE(d.strandSample.positions.get());
  EXPECT_FALSE(d.strandSample.tangents.get());
  EXPECT_FALSE(d.sourceStrands.widths.get());
  EXPECT_FALSE(d.materialIds.get());
  EXPECT_TRUE(d.uvwChannels.empty());
  EXPECT_EQ(d.strandSample.table, &d.sourceStrands);
  EXPECT_TRUE(d.consistent()) << "nothing agrees with nothing";
}

TEST(StrandData, ConsistencyCatchesEveryMismatch) {
  HairModStrandData d;
  fill(d, {3, 2});
  EXPECT_TRUE(d.consistent());
  d.sourceStrands.knotCounts[1] = 3;  // one knot past the positions
  EXPECT_FALSE(d.consistent());
  fill(d, {3, 2});
  d.sourceStrands.firstKnots[1] = 4;
  EXPECT_FALSE(d.consistent());
  fill(d, {3, 2});
  d.sourceStrands.widths.create(4);
  EXPECT_FALSE(d.consistent());
  fill(d, {3, 2});
  d.sourceStrands.knotCounts[0] = -1;
  EXPECT_FALSE(d.consistent());
}

TEST(StrandData, AnotherStrandCountTakesThePreviousTable) {
  HairModStrandData prev, cur;
  fill(prev, {4, 3}, 0.0f);
  struct Row {
    const char* what;
    std::vector<int> cur;
    bool ownKnots;  // cur's knots fill prev's table exactly
  } rows[] = {{"same knots in other strands", {2, 2, 3}, true},
              {"fewer knots", {2, 2, 1, 1}, false},
              {"more knots", {5, 5, 5}, false}};
  for (const Row& r : rows) {
    fill(cur, r.cur, 1.0f);
    KUtils::matchTopology(prev, cur);
    EXPECT_EQ(cur.numStrands(), 2) << r.what;
    EXPECT_EQ(cur.sourceStrands.knotCounts.get(), prev.sourceStrands.knotCounts.get()) << "shared";
    EXPECT_EQ(cur.sourceStrands.widths.get(), prev.sourceStrands.widths.get()) << "shared";
    ASSERT_TRUE(cur.consistent()) << r.what;
    EXPECT_EQ(cur.strandSample.knotPositions()[6].z, r.ownKnots ? 1.0f : 0.0f) << r.what;
    cur.computeTangents();
    EXPECT_EQ(cur.strandSample.tangents.count(), 7);
  }
}

TEST(StrandData, OtherKnotCountsAreResampledToThePrevious) {
  HairModStrandData prev, cur;
  fill(prev, {5, 3, 2}, 0.0f);
  fill(cur, {3, 1, 4}, 2.0f);  // fewer, too few to stretch, more
  KUtils::matchTopology(prev, cur);
  ASSERT_TRUE(cur.consistent());
  EXPECT_EQ(cur.sourceStrands.knotCounts.get(), prev.sourceStrands.knotCounts.get());
  const auto& p = cur.strandSample.knotPositions();
  ASSERT_EQ(p.count(), 10);
  // Strand 0: three knots along y 0..2 stretched over five.
  for (int k = 0; k < 5; k++) {
    EXPECT_NEAR(p[k].y, 0.5f * float(k), 1e-5f) << k;
    EXPECT_EQ(p[k].z, 2.0f);
  }
  // Strand 1 had one knot: the previous sample's knots stand in.
  for (int k = 5; k < 8; k++) EXPECT_EQ(p[k].z, 0.0f) << k;
  // Strand 2: four knots squeezed into two, its ends kept.
  EXPECT_NEAR(p[8].y, 0.0f, 1e-5f);
  EXPECT_NEAR(p[9].y, 3.0f, 1e-5f);
  EXPECT_EQ(cur.sourceStrands.firstKnots[2], 8);
}

TEST(StrandData, AnInconsistentSampleNeverReadsPastItsKnots) {
  HairModStrandData prev, cur;
  fill(prev, {4, 4}, 0.0f);
  fill(cur, {3, 3}, 5.0f);
  cur.strandSample.positions.create(2);  // the adapter delivered fewer knots than it counted
  KUtils::matchTopology(prev, cur);
  ASSERT_TRUE(cur.consistent());
  EXPECT_EQ(cur.strandSample.knotPositions().count(), 8);
}

}  // namespace
