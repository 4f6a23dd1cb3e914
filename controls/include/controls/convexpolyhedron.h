#pragma once
// Geometry on planes: planes, the six-plane view frustum, a convex
// polyhedron kept as polygon faces (built from a box, clipped by planes) and
// the exact cut of the unit cube by a plane.
#include "controls/iarray.h"
#include "kutils/box.h"
#include "kutils/vector.h"

// A 3 x 3 matrix stored as three rows plus a translation row; points are
// row vectors: p' = p M + t.
struct PlaneTransform {
  KUtils::Vector row[3];
  KUtils::Vector translation;
};

struct Plane {
  KUtils::Vector normal{0, 0, 1};
  KUtils::Vector point{0, 0, 0};
  float offset = 0;

  // Signed distance: products summed in double, rounded, then the offset.
  float distance(const KUtils::Vector& x) const;
  void fromPoints(const KUtils::Vector& a, const KUtils::Vector& b, const KUtils::Vector& c);
  // False when the transformed normal is too small to normalise (it is then
  // kept unnormalised with the old offset).
  bool transform(const PlaneTransform& t);
  KUtils::Vector intersectSegment(const KUtils::Vector& a, const KUtils::Vector& b) const;
};

struct ViewFrustum {
  // 0 +r side, 1 -r side, 2 -u side, 3 +u side, 4 near, 5 far; normals
  // point inside.
  Plane planes[6];
  // Near (+r,-u), (+r,+u), (-r,-u), (-r,+u), then the far ones alike.
  KUtils::Vector corners[8];
  float fieldOfView = 0;

  void build(const KUtils::Vector& position, const KUtils::Vector& direction, const KUtils::Vector& u,
             const KUtils::Vector& r, float nearDistance, float farDistance, float ratio, float fov);
  bool containsPoint(const KUtils::Vector& x, float margin) const;
  bool touchesBox(const KUtils::Vector& minimum, const KUtils::Vector& maximum) const;
};

class ConvexPolyhedron {
 public:
  using PolyhedronFace = iArray<KUtils::Vector, int, 0>;

  ConvexPolyhedron() : faces(0, 4) {}
  void fromBox(const KUtils::Box& box);
  // Keeps the side where the plane's distance is 0 or more and closes the
  // cut with a cap face. Faces may become empty; they stay in the list.
  void clip(const Plane& plane);
  KUtils::Box bounds() const;
  bool addFace(const PolyhedronFace& polygon);

  iArray<PolyhedronFace, int, 0> faces;
};

ConvexPolyhedron::PolyhedronFace makeQuad(const KUtils::Vector& a, const KUtils::Vector& b, const KUtils::Vector& c,
                                          const KUtils::Vector& d);

// The volume of the unit cube's part where n . (x - p) > 0 (n of unit
// length). Optional outputs: the corner mask (bit k for corner k: bit 0 of
// k x = 1, bit 1 y = 1, bit 2 z = 1), seven values (covered area of the
// faces x = 0, y = 0, z = 0, x = 1, y = 1, z = 1, then the cut's area), and
// the cut polygon in order, ended by an entry with x = -1 (room for 8).
float unitCubeCut(const KUtils::Vector& p, const KUtils::Vector& n, int* cornerMask, float* coverage,
                  KUtils::Vector* polygon);
