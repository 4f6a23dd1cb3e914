// Hair segment lines: the piece of a strand between two neighbouring knots,
// traced as a flat ribbon that faces the ray (kalo/hairribbon.h). A segment
// holds no geometry of its own: it reads its strand's knot arrays, knot k
// being its id minus the strand's first segment id. Pooled (hairpools.h).
#pragma once

#include "kalo/dynamicprimitive.h"
#include "kutils/vector.h"

namespace KUtils {

class StaticHairStrand;
class MovingHairStrand;

// Knots and cross-section axes of one segment at one time.
struct SegmentKnots {
  Vector p0, p1, a0, b0, a1, b1;
};

class StaticHairSegmentLine final : public BunchPrimitive<StaticBox> {
 public:
  StaticHairSegmentLine* next = nullptr;

  StaticHairStrand& strand() const;
  SegmentKnots knots() const;

  Vector geometricNormal(const RayRecord& ray) override;
  Vector shadingNormal(const RayRecord& ray) override;
  int intersectRay(RayRecord& ray) override;
  int primitiveTypeFlags() override { return 0x920; }
  void getBox(StaticBox& out) override;
  void splitBox(int axis, float pos, StaticBox& left, StaticBox& right) override;
  int intersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper, const int* list,
                      int count) override;
  Vector geometricNormalBunch(const RayBunch& rays, const HitBunch& hits, int i) override;
  // The tube shading normal of packet ray i's hit.
  Vector shadingNormalBunch(const RayBunch& rays, const HitBunch& hits, int i);

  // Parameter of the point of the axis nearest to the ray's line; 0 when
  // they are parallel. Not clamped.
  float closestParameter(const double origin[3], const Vector& dir) const;
  Vector pointAt(float x) const;
  float strandCoordinate(float x) const;
  Vector tangentAt(float x) const;
  Vector shadingNormalAt(const Vector& dir, float u, float v, const Vector& e0, const Vector& e1) const;
  Vector facingNormal(const Vector& dir) const;
};

class MovingHairSegmentLine final : public BunchPrimitive<MovingBox> {
 public:
  MovingHairSegmentLine* next = nullptr;

  MovingHairStrand& strand() const;
  SegmentKnots knotsAt(float time) const;

  Vector geometricNormal(const RayRecord& ray) override;
  Vector shadingNormal(const RayRecord& ray) override;
  int intersectRay(RayRecord& ray) override;
  int primitiveTypeFlags() override { return 0x1020; }
  void getBox(MovingBox& out) override;
  void splitBox(int axisCode, float pos, MovingBox& left, MovingBox& right) override;
  int intersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper, const int* list,
                      int count) override;
  Vector geometricNormalBunch(const RayBunch& rays, const HitBunch& hits, int i) override;
  Vector shadingNormalBunch(const RayBunch& rays, const HitBunch& hits, int i);

  float closestParameter(const double origin[3], const Vector& dir, float time) const;
  Vector pointAt(float x, float time) const;
  float strandCoordinate(float x) const;
  Vector tangentAt(float x, float time) const;
  Vector shadingNormalAt(const Vector& dir, float u, float v, const Vector& e0, const Vector& e1, float time) const;
  Vector facingNormal(const Vector& dir, float time) const;
};

static_assert(sizeof(StaticHairSegmentLine) <= 40, "a segment line fits its pool element");
static_assert(sizeof(MovingHairSegmentLine) <= 40, "a segment line fits its pool element");

}  // namespace KUtils
