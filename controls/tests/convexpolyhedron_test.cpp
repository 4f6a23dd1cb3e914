#include "controls/convexpolyhedron.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using KUtils::Box;
using KUtils::Vector;

namespace {

Plane planeAt(const Vector& n, const Vector& p) {
  Plane pl;
  pl.normal = n;
  pl.point = p;
  pl.offset = -KUtils::dot(n, p);
  return pl;
}

int nonEmpty(const ConvexPolyhedron& c) {
  int k = 0;
  for (int f = 0; f < c.faces.count; f++) k += c.faces[f].count > 0;
  return k;
}

TEST(ConvexPolyhedron, BoxClippedAtHalf) {
  ConvexPolyhedron c;
  c.fromBox(Box(Vector(0, 0, 0), Vector(1, 1, 1)));
  ASSERT_EQ(c.faces.count, 6);
  c.clip(planeAt(Vector(1, 0, 0), Vector(0.5f, 0, 0)));
  ASSERT_EQ(c.faces.count, 7);
  EXPECT_EQ(c.faces[2].count, 0);  // the face x = 0 is gone
  EXPECT_EQ(nonEmpty(c), 6);       // five faces and the cap
  const ConvexPolyhedron::PolyhedronFace& cap = c.faces[6];
  ASSERT_EQ(cap.count, 4);
  float area2 = 0;
  for (int i = 0; i < 4; i++) {
    EXPECT_FLOAT_EQ(cap[i].x, 0.5f);
    const Vector a = cap[i], b = cap[(i + 1) % 4];
    const Vector d = b - a;
    EXPECT_FLOAT_EQ(KUtils::dot(d, d), 1.0f);  // a unit square, walked round
    area2 += (a.y * b.z - b.y * a.z);
  }
  EXPECT_FLOAT_EQ(std::fabs(area2) / 2, 1.0f);
  for (int f = 0; f < 6; f++)
    for (int i = 0; i < c.faces[f].count; i++) EXPECT_GE(c.faces[f][i].x, 0.5f);
  const Box b = c.bounds();
  EXPECT_FLOAT_EQ(b.pmin.x, 0.5f);
  EXPECT_FLOAT_EQ(b.pmax.x, 1.0f);
  EXPECT_FLOAT_EQ(b.pmin.y, 0.0f);
}

TEST(ConvexPolyhedron, PlanesThatDoNotCut) {
  ConvexPolyhedron kept;
  kept.fromBox(Box(Vector(0, 0, 0), Vector(1, 1, 1)));
  kept.clip(planeAt(Vector(1, 0, 0), Vector(-1, 0, 0)));
  EXPECT_EQ(kept.faces.count, 6);
  EXPECT_EQ(nonEmpty(kept), 6);
  ConvexPolyhedron gone;
  gone.fromBox(Box(Vector(0, 0, 0), Vector(1, 1, 1)));
  gone.clip(planeAt(Vector(1, 0, 0), Vector(2, 0, 0)));
  EXPECT_EQ(gone.faces.count, 6);
  EXPECT_EQ(nonEmpty(gone), 0);
  const Box b = gone.bounds();
  EXPECT_EQ(b.pmin.x, 1e20f);
}

TEST(ConvexPolyhedron, CornerCutGivesATriangleCap) {
  ConvexPolyhedron c;
  c.fromBox(Box(Vector(0, 0, 0), Vector(1, 1, 1)));
  const float s = 1 / std::sqrt(3.0f);
  c.clip(planeAt(Vector(s, s, s), Vector(0.8f, 0.8f, 0.8f)));
  ASSERT_EQ(c.faces.count, 7);
  EXPECT_EQ(c.faces[6].count, 3);
  EXPECT_EQ(nonEmpty(c), 4);  // the three faces at corner 7, and the cap
}

// The cap joins the cut points of neighbouring faces when they lie closer
// than 1e-3 (a squared distance below 1e-6): a cube of edge 0.003 cut
// through its centre across the diagonal gives a regular hexagon whose
// sides (0.0021) are just longer, so every corner of it stays; the same
// cut of a cube of edge 3000, whose shared cut points differ by rounding,
// closes into the same hexagon.
TEST(ConvexPolyhedron, TheCapJoinsCutPointsCloserThanAThousandth) {
  for (float edge : {0.003f, 0.01f, 1.0f, 3000.0f}) {
    SCOPED_TRACE(edge);
    ConvexPolyhedron c;
    c.fromBox(Box(Vector(0, 0, 0), Vector(edge, edge, edge)));
    const float s = 1 / std::sqrt(3.0f);
    c.clip(planeAt(Vector(s, s, s), Vector(edge / 2, edge / 2, edge / 2)));
    ASSERT_EQ(c.faces.count, 7);
    const ConvexPolyhedron::PolyhedronFace& cap = c.faces[6];
    ASSERT_EQ(cap.count, 6);
    // Walked round: each side is a side of the hexagon, none a diagonal.
    const float side = edge * std::sqrt(2.0f) / 2;
    Vector area(0, 0, 0);
    for (int i = 0; i < 6; i++) {
      const Vector a = cap[i], b = cap[(i + 1) % 6];
      const Vector d = b - a;
      EXPECT_NEAR(std::sqrt(KUtils::dot(d, d)), side, side * 1e-4f) << i;
      area = area + KUtils::cross(a, b);
    }
    EXPECT_NEAR(std::sqrt(KUtils::dot(area, area)) / 2, 1.5f * std::sqrt(3.0f) * side * side, side * side * 1e-3f);
  }
}

// Far from the origin the two faces of an edge compute its cut point from
// its ends in opposite order, and the two results part by rounding: the cap
// still joins them, whatever the plane.
TEST(ConvexPolyhedron, CapsCloseFarFromTheOrigin) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1, 1);
  int parted = 0;
  for (int i = 0; i < 2000; i++) {
    const Vector lo(2000, 3000, 2500), hi(2003, 3002.5f, 2501.75f);
    ConvexPolyhedron c;
    c.fromBox(Box(lo, hi));
    Vector n(u(rng), u(rng), u(rng));
    const float len = std::sqrt(KUtils::dot(n, n));
    if (len < 0.1f) continue;
    n = n * (1 / len);
    const Vector at(2001.5f + u(rng), 3001.25f + u(rng), 2500.875f + 0.8f * u(rng));
    const Plane pl = planeAt(n, at);
    // Planes through a corner's neighbourhood put cut points of different
    // edges within the join distance: not this case.
    bool nearCorner = false;
    for (int k = 0; k < 8; k++) {
      const Vector corner(k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z);
      nearCorner = nearCorner || std::fabs(pl.distance(corner)) < 0.05f;
    }
    if (nearCorner) continue;
    // How far the shared cut points of each edge part.
    for (int f = 0; f < 6; f++) {
      const auto& face = c.faces[f];
      for (int k = 0; k < face.count; k++) {
        const Vector a = face[k], b = face[(k + 1) % face.count];
        if ((pl.distance(a) >= 0) == (pl.distance(b) >= 0)) continue;
        const Vector d = pl.intersectSegment(a, b) - pl.intersectSegment(b, a);
        if (KUtils::dot(d, d) > 1e-8f) parted++;
      }
    }
    int cutFaces = 0;
    for (int f = 0; f < 6; f++) {
      int sides = 0;
      const auto& face = c.faces[f];
      for (int k = 0; k < face.count; k++)
        sides += (pl.distance(face[k]) >= 0) != (pl.distance(face[(k + 1) % face.count]) >= 0);
      cutFaces += sides > 0;
    }
    c.clip(pl);
    if (cutFaces < 3) continue;
    ASSERT_EQ(c.faces.count, 7) << i;
    EXPECT_EQ(c.faces[6].count, cutFaces) << i;
  }
  EXPECT_GT(parted, 0) << "no edge whose cut points part: the case shows nothing";
}

TEST(Plane, FromPointsTransformAndSegments) {
  Plane p;
  p.fromPoints(Vector(0, 0, 2), Vector(1, 0, 2), Vector(0, 1, 2));
  EXPECT_FLOAT_EQ(p.normal.z, 1);
  EXPECT_FLOAT_EQ(p.offset, -2);
  EXPECT_FLOAT_EQ(p.distance(Vector(5, 5, 3)), 1);
  const Vector x = p.intersectSegment(Vector(0, 0, 0), Vector(0, 0, 4));
  EXPECT_FLOAT_EQ(x.z, 2);
  // Scale z by 3 and move up by 1 (row vectors).
  PlaneTransform t{{Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 3)}, Vector(0, 0, 1)};
  EXPECT_TRUE(p.transform(t));
  EXPECT_FLOAT_EQ(p.point.z, 7);
  EXPECT_FLOAT_EQ(p.normal.z, 1);
  EXPECT_FLOAT_EQ(p.offset, -7);
  PlaneTransform flat{{Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 0)}, Vector(0, 0, 0)};
  EXPECT_FALSE(p.transform(flat));
  EXPECT_FLOAT_EQ(p.offset, -7);  // kept
}

TEST(ViewFrustum, PointsAndBoxes) {
  ViewFrustum f;
  // r x u = direction: the frame whose side planes face inwards.
  f.build(Vector(0, 0, 0), Vector(0, 0, -1), Vector(0, 1, 0), Vector(-1, 0, 0), 1, 10, 0.5f,
          static_cast<float>(M_PI / 2));
  EXPECT_FLOAT_EQ(f.corners[0].x, -1);
  EXPECT_FLOAT_EQ(f.corners[0].y, -0.5f);
  EXPECT_FLOAT_EQ(f.corners[0].z, -1);
  EXPECT_FLOAT_EQ(f.corners[7].x, 10);
  EXPECT_FLOAT_EQ(f.corners[7].y, 5);
  struct Case {
    Vector p;
    bool inside;
  } cases[] = {{{0, 0, -5}, true},     {{0, 0, -0.5f}, false}, {{0, 0, -11}, false},   {{4.9f, 0, -5}, true},
               {{5.1f, 0, -5}, false}, {{0, 2.4f, -5}, true},  {{0, 2.6f, -5}, false}, {{0, 0, 5}, false}};
  for (const Case& c : cases) EXPECT_EQ(f.containsPoint(c.p, 0), c.inside) << c.p.x << " " << c.p.y << " " << c.p.z;
  EXPECT_TRUE(f.containsPoint(Vector(5.05f, 0, -5), 0.1f));
  for (const Plane& p : f.planes) EXPECT_GT(p.distance(Vector(0, 0, -5)), 0);
  EXPECT_TRUE(f.touchesBox(Vector(-1, -1, -6), Vector(1, 1, -4)));
  EXPECT_TRUE(f.touchesBox(Vector(4, -1, -6), Vector(20, 1, -4)));  // straddles a side
  EXPECT_FALSE(f.touchesBox(Vector(-1, -1, 1), Vector(1, 1, 2)));   // behind
  EXPECT_FALSE(f.touchesBox(Vector(6, -1, -5.5f), Vector(7, 1, -4)));
}

TEST(UnitCubeCut, HalfAndOutsideCases) {
  float cov[7] = {-9, -9, -9, -9, -9, -9, -9};
  Vector poly[8];
  int mask = 0;
  EXPECT_FLOAT_EQ(unitCubeCut(Vector(0.5f, 0.5f, 0.5f), Vector(1, 0, 0), &mask, cov, poly), 0.5f);
  EXPECT_EQ(mask, 0xAA);
  EXPECT_EQ(cov[0], -9);  // the face x = 0 is not written
  EXPECT_FLOAT_EQ(cov[3], 1);
  for (int f : {1, 2, 4, 5}) EXPECT_FLOAT_EQ(cov[f], 0.5f) << f;
  EXPECT_FLOAT_EQ(cov[6], 1);
  int corners = 0;
  while (poly[corners].x != -1) {
    EXPECT_FLOAT_EQ(poly[corners].x, 0.5f);
    corners++;
  }
  EXPECT_EQ(corners, 4);
  float untouched[7] = {3, 3, 3, 3, 3, 3, 3};
  EXPECT_FLOAT_EQ(unitCubeCut(Vector(-1, 0, 0), Vector(1, 0, 0), &mask, untouched, poly), 1.0f);
  EXPECT_EQ(mask, 255);
  for (float v : untouched) EXPECT_EQ(v, 3);
  EXPECT_EQ(poly[0].x, -1);
  EXPECT_FLOAT_EQ(unitCubeCut(Vector(2, 0, 0), Vector(1, 0, 0), &mask, nullptr, nullptr), 0.0f);
  EXPECT_EQ(mask, 0);
}

// A plane through the middles of the three edges at corner 0: a small
// tetrahedron cut off, on one side or the other.
TEST(UnitCubeCut, CornerCuts) {
  const float s = 1 / std::sqrt(3.0f);
  float cov[7] = {-1, -1, -1, -1, -1, -1, -1};
  Vector poly[8];
  int mask = 0;
  const float small = 0.5f * 0.5f * 0.5f / 6;
  EXPECT_NEAR(unitCubeCut(Vector(0.5f, 0, 0), Vector(s, s, s), &mask, cov, poly), 1 - small, 1e-6f);
  EXPECT_EQ(mask, 0xFE);
  for (int f = 0; f < 3; f++) EXPECT_NEAR(cov[f], 0.875f, 1e-6f) << f;  // three corners in
  for (int f = 3; f < 6; f++) EXPECT_FLOAT_EQ(cov[f], 1) << f;
  EXPECT_NEAR(cov[6], std::sqrt(3.0f) / 8, 1e-6f);
  EXPECT_EQ(poly[3].x, -1);  // a triangle
  float other[7] = {-1, -1, -1, -1, -1, -1, -1};
  EXPECT_NEAR(unitCubeCut(Vector(0.5f, 0, 0), Vector(-s, -s, -s), &mask, other, poly), small, 1e-6f);
  EXPECT_EQ(mask, 0x01);
  for (int f = 0; f < 3; f++) EXPECT_NEAR(other[f], 0.125f, 1e-6f) << f;  // one corner in
  for (int f = 3; f < 6; f++) EXPECT_EQ(other[f], -1) << f;
  EXPECT_NEAR(other[6], std::sqrt(3.0f) / 8, 1e-6f);
}

// The volume against a sampled estimate, over random planes.
TEST(UnitCubeCut, VolumeMatchesSampling) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> u(0, 1);
  std::normal_distribution<float> g;
  for (int round = 0; round < 40; round++) {
    Vector n(g(rng), g(rng), g(rng));
    n = n * (1 / std::sqrt(KUtils::dot(n, n)));
    const Vector p(u(rng), u(rng), u(rng));
    float cov[7];
    Vector poly[8];
    const float v = unitCubeCut(p, n, nullptr, cov, poly);
    int inside = 0;
    const int samples = 40000;
    for (int s = 0; s < samples; s++) inside += KUtils::dot(n, Vector(u(rng), u(rng), u(rng)) - p) > 0;
    EXPECT_NEAR(v, static_cast<float>(inside) / samples, 0.01f) << round;
    int k = 0;
    while (poly[k].x != -1) {
      EXPECT_NEAR(KUtils::dot(n, poly[k] - p), 0, 1e-5f);
      k++;
    }
    EXPECT_GE(k, 3);
    EXPECT_LE(k, 6);
  }
}

}  // namespace
