/*
 * Checks the still and moving primitives that wrap a strand tree, and the free functions that
 * decode a hit. A two-strand sample is built, a tree made from it is handed to a primitive, and
 * rays along +z leave their hits in a RayRecord or HitBunch. The query functions then read strand,
 * segment, parameter and normal back out of those records. The sample and the primitive refer to
 * each other's data by address, so each test keeps the strands alive longer than the primitive.
 */
#include "khair/hairtreeprimitive.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace KUtils;

namespace {

// Two strands along x at y = 0 and y = 1 (3 and 2 knots), width 0.2.
struct TwoStrands {
  HairStrandTable table;
  StrandSample sample;
  TwoStrands() {
    int* counts = table.knotCounts.create(2);
    counts[0] = 3;
    counts[1] = 2;
    float* w = table.widths.create(5);
    for (int i = 0; i < 5; i++) w[i] = 0.2f;
    // The counts 3 and 2 have to be in place first: strand 1's knots then start at index 3, where
    // its positions are written below.
    table.computeOffsets();
    Vector* p = sample.positions.create(5);
    p[0] = Vector(0, 0, 0);
    p[1] = Vector(1, 0, 0);
    p[2] = Vector(2, 0, 0);
    p[3] = Vector(0, 1, 0);
    p[4] = Vector(1, 1, 0);
    // The sample holds the address of the table beside it, so a copied TwoStrands would still
    // point at the table of the one it was copied from.
    sample.table = &table;
    sample.computeTangents();
  }
};

RayRecord down(float x, float y) {
  RayRecord r;
  r.origin[0] = x;
  r.origin[1] = y;
  r.origin[2] = -5;
  r.dir = Vector(0, 0, 1);
  return r;
}

// Copies the bit pattern instead of converting the value, as the float fields of a hit record can
// also carry integers.
float intBits(int i) {
  float f;
  std::memcpy(&f, &i, sizeof f);
  return f;
}

}  // namespace

TEST(HairTreePrimitive, ForwardsToTheTree) {
  TwoStrands h;
  // Hit ids count up from the base id 40, so a hit on strand 1 is expected as 41 below.
  StaticHairTreePrimitive prim(40, &h.sample, nullptr, new StaticHairTree(h.sample));
  EXPECT_EQ(prim.primitiveTypeFlags(), 4912);
  EXPECT_EQ(prim.canSplit(), 0);
  EXPECT_GT(prim.memoryUsage(), 0);
  // x = 1.5 is halfway along strand 0's second segment, from x = 1 to 2, which gives segment 1 and
  // parameter 0.5.
  RayRecord ray = down(1.5f, 0.02f);
  ASSERT_EQ(prim.intersectRay(ray), 1);
  EXPECT_EQ(ray.hitPrim, &prim);
  EXPECT_EQ(hitStrandIndex(prim.baseId, ray), 0);
  EXPECT_EQ(hitSegmentIndex(ray), 1);
  const HairSegment seg{h.sample.positions[1], h.sample.positions[2]};
  EXPECT_NEAR(hitSegmentParameter(ray, seg), 0.5f, 1e-6f);
  EXPECT_NEAR(ray.v, 0.5f, 1e-6f);
  // Segment 1 at 0.5 of a strand with two segments: (1 + 0.5) / 2 = 0.75.
  EXPECT_FLOAT_EQ(sampleStrandCoordinate(prim.sample, 0, 1, ray.v), 0.75f);
  ray = down(0.5f, 1.0f + 0.03f);
  ASSERT_EQ(prim.intersectRay(ray), 1);
  EXPECT_EQ(hitStrandIndex(prim.baseId, ray), 1);
  EXPECT_EQ(ray.hitId, 41);
  // The bit 4 keeps single rays away from tree primitives.
  ray = down(1.5f, 0.02f);
  ray.flags = 4;
  EXPECT_EQ(prim.intersectRay(ray), 0);
}

TEST(HairTreePrimitive, DisabledHidesFromPacketsOnly) {
  TwoStrands h;
  StaticHairTreePrimitive prim(0, &h.sample, nullptr, new StaticHairTree(h.sample));
  RayBunch rays;
  HitBunch hits;
  double lower[1] = {0}, upper[1] = {1e18};
  int list[1] = {0};
  const RayRecord r = down(0.5f, 0.03f);
  for (int a = 0; a < 3; a++) {
    rays.origin[0][a] = r.origin[a];
    rays.dir[0][a] = r.dir[a];
  }
  rays.time[0] = 0;
  rays.skipId[0] = -1;
  for (int enabled : {1, 0}) {
    SCOPED_TRACE(enabled);
    prim.enabled = enabled;
    // Without a reset, the hit of the enabled pass would still be there when the disabled pass
    // expects none.
    hits.reset();
    EXPECT_EQ(prim.intersectPacket(rays, hits, lower, upper, list, 1), enabled);
    EXPECT_EQ(hits.prim[0], enabled ? &prim : nullptr);
    // A fresh copy for each pass, because intersectRay writes its hit into the record it is given.
    RayRecord single = r;
    EXPECT_EQ(prim.intersectRay(single), 1);
  }
}

TEST(HairTreePrimitive, HitQueries) {
  RayRecord ray = down(0, 0);
  // The whole part of w is the segment index: 2.75 gives 2. In a packet the same value sits in the
  // third slot of the ray's w.
  ray.w = 2.75f;
  EXPECT_EQ(hitSegmentIndex(ray), 2);
  HitBunch hits;
  hits.reset();
  hits.w[5][2] = 3.5f;
  EXPECT_EQ(hitSegmentIndexPacket(hits, 5), 3);
  const HairSegment seg{Vector(0, 0, 0), Vector(1, 0, 0)};
  // Parallel to the segment: 0; crossing its line at P1: 1; beyond: unclamped.
  RayRecord along;
  along.origin[0] = -3;
  along.dir = Vector(1, 0, 0);
  EXPECT_EQ(hitSegmentParameter(along, seg), 0.0f);
  EXPECT_NEAR(hitSegmentParameter(down(1, 0.5f), seg), 1.0f, 1e-6f);
  EXPECT_NEAR(hitSegmentParameter(down(3, 0.5f), seg), 3.0f, 1e-6f);
  // A stored result answers without the segment.
  RayRecord stored = down(1, 0.5f);
  // The marker says that the record already holds its answers: strand index bits in
  // endHalfWidth[1], the normal in startHalfWidth and the parameter in v. The strand query
  // therefore gives 12 and disregards hitId 999.
  stored.endHalfWidth[0] = intBits(kStoredNormalMarker);
  stored.endHalfWidth[1] = intBits(12);
  stored.startHalfWidth[0] = 0;
  stored.startHalfWidth[1] = 3;
  stored.startHalfWidth[2] = 4;
  stored.v = 0.3f;
  stored.hitId = 999;
  EXPECT_EQ(hitStrandIndex(0, stored), 12);
  EXPECT_EQ(hitSegmentParameter(stored, seg), 0.3f);
  // The stored (0, 3, 4) has length 5 and comes back normalised as (0, 0.6, 0.8).
  const Vector n = segmentShadingNormal(stored, seg, false);
  EXPECT_NEAR(n.y, 0.6f, 1e-6f);
  EXPECT_NEAR(n.z, 0.8f, 1e-6f);
  // Coordinates along a 5-knot strand run from 0 to 1.
  HairStrandTable table;
  int* counts = table.knotCounts.create(2);
  counts[0] = 2;
  counts[1] = 5;
  StrandSample sample;
  sample.table = &table;
  EXPECT_EQ(sampleStrandCoordinate(&sample, 1, 3, 1.0f), 1.0f);
  EXPECT_EQ(sampleStrandCoordinate(&sample, 1, 0, 0.0f), 0.0f);
  // Five knots make four segments: (2 + 0.5) / 4 = 0.625. The next call asks for strand 7 of a
  // table of two and gets 0.
  EXPECT_EQ(sampleStrandCoordinate(&sample, 1, 2, 0.5f), 0.625f);
  EXPECT_EQ(sampleStrandCoordinate(&sample, 7, 0, 0.5f), 0.0f);
}

TEST(HairTreePrimitive, SegmentNormals) {
  const HairSegment seg{Vector(0, 0, 0), Vector(2, 0, 0)};
  // The part of the direction along the segment is removed and the rest negated, without
  // normalising: (0, 0.5, 1) becomes (0, -0.5, -1).
  const Vector g = segmentGeometricNormal(Vector(0, 0.5f, 1), seg);
  EXPECT_NEAR(g.x, 0.0f, 1e-6f);
  EXPECT_NEAR(g.y, -0.5f, 1e-6f);
  EXPECT_NEAR(g.z, -1.0f, 1e-6f);
  const HairSegment tangents{Vector(0.1f, 0, 0), Vector(0, 0, 0)};
  const float e[3] = {0, 0.1f, 0};
  for (float u : {-1.0f, 0.0f, 0.6f}) {
    const Vector flat = segmentShadingNormal(Vector(0, 0, 1), u, 0.5f, e, e, tangents, true);
    EXPECT_NEAR(flat.z, -1.0f, 1e-6f);
    const Vector tube = segmentShadingNormal(Vector(0, 0, 1), u, 0.5f, e, e, tangents, false);
    EXPECT_NEAR(tube.y, u, 1e-6f);
  }
}

TEST(HairTreePrimitive, StaticSplitMovesOnlyThePlane) {
  TwoStrands h;
  StaticHairTreePrimitive prim(0, &h.sample, nullptr, new StaticHairTree(h.sample));
  StaticBox box, lo, hi;
  prim.getBox(box);
  // The plane y = 3 lies beyond both strands, yet it is taken as given and not clamped to the box.
  prim.splitBox(1, 3.0f, lo, hi);
  EXPECT_EQ(lo.pmax.y, 3.0f);
  EXPECT_EQ(hi.pmin.y, 3.0f);
  EXPECT_EQ(lo.pmin, box.pmin);
  EXPECT_EQ(hi.pmax, box.pmax);
  EXPECT_EQ(lo.pmax.x, box.pmax.x);
}

TEST(HairTreePrimitive, MovingVariant) {
  TwoStrands h;
  // The copy shares h's table, so both samples have the same knot counts. Only positions and
  // tangents are replaced.
  StrandSample end = h.sample;
  end.time = 1.0f;
  PtrArray<Vector> moved;
  Vector* p = moved.create(5);
  for (int i = 0; i < 5; i++) p[i] = h.sample.positions[i] + Vector(0, 2, 0);
  end.positions = moved;
  end.computeTangents();
  MovingHairTreePrimitive prim(0, &h.sample, &end, new MovingHairTree(h.sample, end));
  EXPECT_EQ(prim.primitiveTypeFlags(), 4913);
  // At time 0.5 both strands have moved up by 1, so strand 0 is at y = 1, where strand 1 was at
  // time 0. A hit on strand 0 shows that the motion was applied.
  RayRecord ray = down(0.5f, 1.03f);
  ray.time = 0.5f;
  ASSERT_EQ(prim.intersectRay(ray), 1);
  EXPECT_EQ(hitStrandIndex(0, ray), 0);
  MovingBox box, lo, hi;
  prim.getBox(box);
  // Axis 5 selects y of the motion box, so the position box keeps its bounds.
  prim.splitBox(5, 1.0f, lo, hi);
  EXPECT_EQ(lo.motion.pmax.y, 1.0f);
  EXPECT_EQ(hi.motion.pmin.y, 1.0f);
  EXPECT_EQ(lo.pos.pmax.y, box.pos.pmax.y);
}
