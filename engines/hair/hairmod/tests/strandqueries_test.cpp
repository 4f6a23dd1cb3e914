// Boxes, points, tangents, mapping coordinates and material ids of a
// sample's strands, with every index outside the arrays answered safely.
#include <gtest/gtest.h>

#include <vector>

#include "hairmod/strandqueries.h"
#include "strandfill.h"

namespace {

using KUtils::HairModStrandData;
using KUtils::Vector;

// Strands of the given knot counts along y, knot k of strand s at
// (s, k, z), width w; one mapping channel holding (s, k, 7).
void fill(HairModStrandData& d, const std::vector<int>& counts, float z = 0.0f, float w = 0.25f) {
  const int total = HairModTesting::fillStrands(d, counts, z, [w](int) { return w; });
  d.uvwChannels.resize(1);
  Vector* c = d.uvwChannels[0].create(total);
  int at = 0;
  for (std::size_t s = 0; s < counts.size(); s++)
    for (int k = 0; k < counts[s]; k++, at++) c[at] = Vector(float(s), float(k), 7.0f);
}

TEST(StrandQueries, StaticBoxHoldsEveryCrossSection) {
  HairModStrandData d;
  EXPECT_TRUE(KUtils::staticBoundsOf(d).isEmpty()) << "no knots";
  fill(d, {3, 2}, 0.0f, 2.5f);  // widths far above the 1.0 a fixed pad would give
  const KUtils::StaticBox b = KUtils::staticBoundsOf(d);
  EXPECT_FLOAT_EQ(b.pmin.x, -2.5f);
  EXPECT_FLOAT_EQ(b.pmax.x, 3.5f);
  EXPECT_FLOAT_EQ(b.pmax.y, 4.5f);
  EXPECT_FLOAT_EQ(b.pmin.z, -2.5f);
}

TEST(StrandQueries, MovingBoxFollowsEveryKnotAndNeverReadsPastTheEnd) {
  HairModStrandData a, b;
  fill(a, {3, 2}, 0.0f, 0.5f);
  fill(b, {3, 2}, 4.0f, 1.5f);
  a.time = 0.25;
  b.time = 0.75;
  const KUtils::MovingBox m = KUtils::movingBoundsOf(a, b);
  EXPECT_FLOAT_EQ(m.t0, 0.25f);
  EXPECT_FLOAT_EQ(m.t1, 0.75f);
  // At every time of the interval each knot's cross-section lies inside.
  for (float t : {0.25f, 0.4f, 0.5f, 0.75f}) {
    const KUtils::Box at = m.at(t);
    const float f = (t - 0.25f) / 0.5f;
    const float z = 4.0f * f, w = 0.5f + 1.0f * f;
    for (const Vector& p : {Vector(0, 0, z), Vector(1, 1, z), Vector(0, 2, z)}) {
      EXPECT_LE(at.pmin.z, p.z - w + 1e-4f) << t;
      EXPECT_GE(at.pmax.z, p.z + w - 1e-4f) << t;
      EXPECT_LE(at.pmin.y, p.y - w + 1e-4f) << t;
    }
  }
  // An end sample with fewer knots: the knots it lacks stay still.
  fill(b, {1}, 4.0f, 0.5f);
  const KUtils::MovingBox m2 = KUtils::movingBoundsOf(a, b);
  EXPECT_FALSE(m2.pos.isEmpty());
  EXPECT_GE(m2.at(0.75f).pmax.y, 2.5f - 1e-4f) << "the last knot of a still inside";
}

TEST(StrandQueries, PointsAndTangentsAlongAStrand) {
  HairModStrandData d;
  fill(d, {4, 1, 3});
  d.computeTangents();
  struct Row {
    int s, k;
    float t;
    bool valid;
    float y;
  } rows[] = {{0, 1, 0.5f, true, 1.5f},  {0, -2, 0.7f, true, 0.0f}, {0, 3, 0.2f, true, 3.0f},
              {0, 9, 0.0f, true, 3.0f},  {1, 0, 0.5f, true, 0.0f},  {2, 1, 1.0f, true, 2.0f},
              {3, 0, 0.0f, false, 0.0f}, {-1, 0, 0.0f, false, 0.0f}};
  for (const Row& r : rows) {
    Vector p(9, 9, 9), t(9, 9, 9);
    EXPECT_EQ(KUtils::pointOnStrand(d, r.s, r.k, r.t, p), r.valid) << r.s << " " << r.k;
    EXPECT_EQ(KUtils::tangentOnStrand(d, r.s, r.k, r.t, t), r.valid) << r.s << " " << r.k;
    if (r.valid) {
      EXPECT_FLOAT_EQ(p.y, r.y) << r.s << " " << r.k;
      EXPECT_FLOAT_EQ(p.x, float(r.s));
    }
  }
  // A table that claims more knots than the positions hold is not read.
  d.sourceStrands.knotCounts[2] = 30;
  Vector p;
  EXPECT_FALSE(KUtils::pointOnStrand(d, 2, 10, 0.5f, p));
}

TEST(StrandQueries, MappingCoordinatesAndW) {
  HairModStrandData d;
  fill(d, {5, 3});
  Vector uvw = KUtils::strandUVW(d, 0, 1, 1, 0.5f);
  EXPECT_FLOAT_EQ(uvw.x, 1.0f);
  EXPECT_FLOAT_EQ(uvw.y, 1.5f);
  EXPECT_FLOAT_EQ(uvw.z, 7.0f);
  for (int channel : {1, -1}) {
    uvw = KUtils::strandUVW(d, channel, 0, 0, 0.0f);
    EXPECT_EQ(uvw.x + uvw.y + uvw.z, 0.0f) << "channel " << channel;
  }
  EXPECT_EQ(KUtils::strandUVW(d, 0, 2, 0, 0.0f).z, 0.0f) << "no such strand";
  d.generateWCoord = 1;
  EXPECT_FLOAT_EQ(KUtils::strandUVW(d, 0, 0, 0, 0.0f).z, 0.0f) << "root";
  EXPECT_FLOAT_EQ(KUtils::strandUVW(d, 0, 0, 3, 1.0f).z, 1.0f) << "tip";
  EXPECT_FLOAT_EQ(KUtils::strandUVW(d, 0, 0, 1, 0.5f).z, 0.375f);
}

TEST(StrandQueries, MaterialIds) {
  HairModStrandData d;
  fill(d, {2, 2, 2});
  EXPECT_EQ(KUtils::materialIdOf(d, 1), 0) << "no ids";
  int* ids = d.materialIds.create(2);
  ids[0] = 4;
  ids[1] = 9;
  EXPECT_EQ(KUtils::materialIdOf(d, 1), 9);
  EXPECT_EQ(KUtils::materialIdOf(d, 2), 0) << "past the ids";
  EXPECT_EQ(KUtils::materialIdOf(d, -1), 0);
}

}  // namespace
