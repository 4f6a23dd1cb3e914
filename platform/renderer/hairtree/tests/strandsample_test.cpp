/*
 * Checks the hair strand records against small hand-worked tables: blank defaults, knot offsets,
 * array sharing on copy, and tangents. The table holds a knot count per strand and a width per
 * knot; a sample points at its table and may bring its own positions. A tangent test with a table
 * therefore sets the counts, widths, positions and table pointer before it calls computeTangents.
 */
#include "hairtree/strandsample.h"

#include <gtest/gtest.h>

#include <vector>

using namespace KUtils;

namespace {

// T is deduced from the array alone, because a braced list takes no part in deduction; that lets
// callers pass plain lists.
template <class T>
void fill(PtrArray<T>& a, const std::vector<T>& v) {
  T* p = a.create(int(v.size()));
  for (size_t i = 0; i < v.size(); i++) p[i] = v[i];
}

}  // namespace

TEST(StrandRecords, NewRecordsAreBlank) {
  HairStrandTable table;
  EXPECT_EQ(table.time, 0.0);
  EXPECT_EQ(table.numStrands(), 0);
  EXPECT_EQ(table.extraChannels.count(), 0);
  // A grown record is blank.
  table.extraChannels.setCount(3, false);
  EXPECT_EQ(table.extraChannels[2].id, -1);
  EXPECT_EQ(table.extraChannels[2].value, 0);
  EXPECT_EQ(table.extraChannels[2].arrays[1].count(), 0);

  StrandSample sample;
  EXPECT_EQ(sample.table, nullptr);
  EXPECT_EQ(sample.positions.count(), 0);
  EXPECT_EQ(sample.tangents.count(), 0);
  EXPECT_EQ(sample.time, 0.0f);
  EXPECT_EQ(sample.reserved0, 0);
  EXPECT_EQ(sample.reserved1, -1);
}

TEST(StrandRecords, OffsetsSumTheKnotCountsBefore) {
  HairStrandTable table;
  fill(table.knotCounts, {3, 0, 2});
  table.computeOffsets();
  ASSERT_EQ(table.firstKnots.count(), 3);
  EXPECT_EQ(table.firstKnots[0], 0);
  // The empty strand starts at 3 and adds nothing, so the strand after it starts at 3 too.
  EXPECT_EQ(table.firstKnots[1], 3);
  EXPECT_EQ(table.firstKnots[2], 3);
}

TEST(StrandRecords, TableCopiesShareTheArrays) {
  HairStrandTable table;
  fill(table.widths, {1.0f, 2.0f});
  HairStrandTable copy = table;
  EXPECT_EQ(copy.widths.get(), table.widths.get());
  // One reference for the table and one for its copy.
  EXPECT_EQ(table.widths.getOwner()->refCount, 2);
}

TEST(StrandRecords, TangentsCarryDirectionAndWidth) {
  struct Case {
    const char* name;
    std::vector<int> counts;
    std::vector<Vector> knots;
    std::vector<float> widths;
    std::vector<Vector> expected;
  };
  // A tangent is the unit direction scaled by the knot's width: in the first case the last segment
  // is 2 long, yet a width of 0 gives 1e-6, which keeps the direction. Coincident knots and a lone
  // knot give zero. In the last case the second strand claims 4 knots but one is left, so it
  // counts as lone.
  const Case cases[] = {
      {"three knots on x",
       {3},
       {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}},
       {0.5f, 0.5f, 0.0f},
       {{0.5f, 0, 0}, {0.5f, 0, 0}, {1e-6f, 0, 0}}},
      {"two knots", {2}, {{0, 0, 0}, {0, 2, 0}}, {0.25f, 1.0f}, {{0, 0.25f, 0}, {0, 1.0f, 0}}},
      {"two knots at one place", {2}, {{1, 1, 1}, {1, 1, 1}}, {0.5f, 0.5f}, {{0, 0, 0}, {0, 0, 0}}},
      {"empty strand skipped", {0, 2}, {{0, 0, 0}, {0, 0, -1}}, {1.0f, 1.0f}, {{0, 0, -1}, {0, 0, -1}}},
      {"one-knot strand",
       {1, 2},
       {{5, 5, 5}, {0, 0, 0}, {1, 0, 0}},
       {1.0f, 1.0f, 1.0f},
       {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}},
      {"counts past the knots",
       {2, 4},
       {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}},
       {1.0f, 1.0f, 1.0f},
       {{1, 0, 0}, {1, 0, 0}, {0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HairStrandTable table;
    fill(table.knotCounts, c.counts);
    fill(table.widths, c.widths);
    StrandSample sample;
    sample.table = &table;
    fill(sample.positions, c.knots);
    sample.computeTangents();
    // Stops here on a wrong count, before the loop indexes past the end.
    ASSERT_EQ(sample.tangents.count(), int(c.expected.size()));
    for (size_t k = 0; k < c.expected.size(); k++) {
      EXPECT_FLOAT_EQ(sample.tangents[int(k)].x, c.expected[k].x) << k;
      EXPECT_FLOAT_EQ(sample.tangents[int(k)].y, c.expected[k].y) << k;
      EXPECT_FLOAT_EQ(sample.tangents[int(k)].z, c.expected[k].z) << k;
    }
  }
}

TEST(StrandRecords, TangentsUseTheTablePositionsWhenTheSampleHasNone) {
  HairStrandTable table;
  fill(table.knotCounts, {2});
  fill(table.widths, {2.0f, 2.0f});
  fill(table.positions, {Vector(0, 0, 0), Vector(0, 0, 3)});
  StrandSample sample;
  sample.table = &table;
  sample.computeTangents();
  ASSERT_EQ(sample.tangents.count(), 2);
  // The knots are 3 apart, but the length is the width, 2.
  EXPECT_FLOAT_EQ(sample.tangents[1].z, 2.0f);
}

TEST(StrandRecords, TangentsNeedATable) {
  StrandSample sample;
  fill(sample.positions, {Vector(0, 0, 0), Vector(1, 0, 0)});
  sample.computeTangents();
  EXPECT_EQ(sample.tangents.count(), 0);
}
