// Hair strands: one hair as an expandable primitive, a polyline of knots
// with two cross-section axes per knot (their lengths the half-widths). The
// core sees a strand as one box; expanding it makes one pooled segment line
// per pair of neighbouring knots and registers them with the ray server,
// collapsing unregisters and frees them. Segment ids are reserved on the
// first expansion and kept. The knot arrays belong to the strand's owner.
#pragma once

#include "kalo/dynamicprimitive.h"
#include "khair/hairgenerator.h"
#include "khair/segmentline.h"

namespace KUtils {

// Corner e of the cross-section (a, b) about p, the four long edges of a
// strand in the order (+,+), (-,-), (+,-), (-,+): a strand's ribbons lie
// within them, so boxes are made of them.
inline Vector crossSectionCorner(const Vector& p, const Vector& a, const Vector& b, int e) {
  constexpr float kSigns[4][2] = {{1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
  return p + a * kSigns[e][0] + b * kSigns[e][1];
}

template <class S>
struct SegmentLineList {
  S* head = nullptr;
  S* tail = nullptr;
  // A segment from its pool at the head; owner and id set. Throws
  // ExceptionMsg when the pool has no memory.
  S* pushFront(GenericPrimitive* owner, int id);
  // Every segment back to its pool; how many there were.
  int freeAll();
};

class StaticHairStrand final : public DynamicPrimitive<StaticBox> {
 public:
  // `id` (the base's index) is the strand index.
  SegmentLineList<StaticHairSegmentLine> segments;
  HairGeneratorBase* source = nullptr;
  const Vector* knots = nullptr;
  const Vector* axisA = nullptr;
  const Vector* axisB = nullptr;
  int firstSegmentId = -1;
  StaticBox bounds;
  int visibility = 1;
  StaticHairStrand* next = nullptr;

  // After the owner has set owner and id.
  void init(HairGeneratorBase* src, const Vector* knotArray, const Vector* axisAArray, const Vector* axisBArray,
            int visible, const StaticBox* clip);
  int knotCount() const { return source ? source->knotCount(id) : 0; }

  int isExpandable() override { return 1; }
  Vector geometricNormal(const RayRecord& ray) override;
  Vector shadingNormal(const RayRecord& ray) override;
  int intersectRay(RayRecord&) override { return 0; }
  int primitiveTypeFlags() override { return 0x921; }
  void getBox(StaticBox& out) override { out = bounds; }
  int expand(void* server, int thread) override;
  int collapse(void* server, int thread) override;
};

class MovingHairStrand final : public DynamicPrimitive<MovingBox> {
 public:
  SegmentLineList<MovingHairSegmentLine> segments;
  HairGeneratorBase* source = nullptr;
  float t0 = 0.0f;
  const Vector* knots = nullptr;
  const Vector* axisA = nullptr;
  const Vector* axisB = nullptr;
  float t1 = 1.0f;
  const Vector* knotVelocity = nullptr;
  const Vector* axisAVelocity = nullptr;
  const Vector* axisBVelocity = nullptr;
  int firstSegmentId = -1;
  MovingBox bounds;
  int visibility = 1;
  MovingHairStrand* next = nullptr;

  void init(HairGeneratorBase* src, float start, const Vector* knotArray, const Vector* axisAArray,
            const Vector* axisBArray, float end, const Vector* knotVel, const Vector* axisAVel, const Vector* axisBVel,
            int visible, const MovingBox* clip);
  int knotCount() const { return source ? source->knotCount(id) : 0; }

  int isExpandable() override { return 1; }
  int intersectRay(RayRecord&) override { return 0; }
  int primitiveTypeFlags() override { return 0x1021; }
  void getBox(MovingBox& out) override { out = bounds; }
  int expand(void* server, int thread) override;
  int collapse(void* server, int thread) override;
};

static_assert(sizeof(StaticHairStrand) <= 120, "a strand fits its pool element");
static_assert(sizeof(MovingHairStrand) <= 192, "a strand fits its pool element");

}  // namespace KUtils
