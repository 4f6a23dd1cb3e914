// The primitive that stands for one of the core's hair trees in the scene:
// intersections and bounds go to the tree; the hit queries turn a tree hit
// into a strand index, a segment index, a parameter along the segment and a
// coordinate along the whole strand.
//
// A hit whose endHalfWidth x holds the bit pattern of the integer -1234
// carries a finished result: startHalfWidth the shading normal, endHalfWidth
// y the strand index (as an integer's bits), v the parameter.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "hairtree/hairtree.h"
#include "hairtree/strandsample.h"
#include "kalo/dynamicprimitive.h"

namespace KUtils {

constexpr std::int32_t kStoredNormalMarker = -1234;

template <class Base, class Tree, class BoxT>
class HairTreePrimitiveTemplate final : public Base {
 public:
  Tree* tree;
  int baseId;
  StrandSample* sample;
  StrandSample* secondSample;
  int enabled = 1;

  HairTreePrimitiveTemplate(int base, StrandSample* first, StrandSample* second, Tree* t)
      : tree(t), baseId(base), sample(first), secondSample(second) {}
  ~HairTreePrimitiveTemplate() override {
    delete tree;
    tree = nullptr;
  }
  HairTreePrimitiveTemplate(const HairTreePrimitiveTemplate&) = delete;
  HairTreePrimitiveTemplate& operator=(const HairTreePrimitiveTemplate&) = delete;

  int memoryUsage() override {
    if (!tree) return 0;
    const std::int64_t bytes = tree->memoryBytes();
    return bytes > INT_MAX ? INT_MAX : int(bytes);
  }
  int intersectRay(RayRecord& ray) override {
    if ((ray.flags & 4) || !tree) return 0;
    return tree->treeIntersectRay(ray, baseId, 0, this);
  }
  int primitiveTypeFlags() override { return std::is_same<BoxT, StaticBox>::value ? 4912 : 4913; }
  void getBox(BoxT& out) override {
    if (!tree)
      out.init();
    else if constexpr (std::is_same<BoxT, StaticBox>::value)
      tree->treeBounds(out);
    else
      tree->treeMovingBounds(out);
  }
  int canSplit() override { return 0; }
  int intersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper, const int* list,
                      int count) override {
    if (!enabled || !tree) return 0;
    return tree->treeIntersectPacket(rays, hits, lower, upper, list, count, baseId, this) ? 1 : 0;
  }
};

using StaticHairTreePrimitive = HairTreePrimitiveTemplate<BunchPrimitive<StaticBox>, StaticHairTree, StaticBox>;
using MovingHairTreePrimitive = HairTreePrimitiveTemplate<BunchPrimitive<MovingBox>, MovingHairTree, MovingBox>;

// The knots of a hit segment and the tangents stored for them.
struct HairSegment {
  Vector p0, p1;
};

// Facing normal of the segment for a direction: not normalised.
Vector segmentGeometricNormal(const Vector& dir, const HairSegment& seg);
// Tube shading normal of a hit from its u, v and half-width vectors.
Vector segmentShadingNormal(const Vector& dir, float u, float v, const float startHalfWidth[3],
                            const float endHalfWidth[3], const HairSegment& tangents, bool flat);
Vector segmentShadingNormal(const RayRecord& ray, const HairSegment& tangents, bool flat);
Vector segmentShadingNormalPacket(const RayBunch& rays, const HitBunch& hits, int ray, const HairSegment& tangents,
                                  bool flat);

bool hitHasStoredNormal(const float endHalfWidth[3]);
int hitStrandIndex(int baseId, const RayRecord& ray);
int hitStrandIndexPacket(int baseId, const HitBunch& hits, int ray);
int hitSegmentIndex(const RayRecord& ray);
int hitSegmentIndexPacket(const HitBunch& hits, int ray);
float hitSegmentParameter(const RayRecord& ray, const HairSegment& seg);
float hitSegmentParameterPacket(const RayBunch& rays, const HitBunch& hits, int ray, const HairSegment& seg);
// Coordinate along strand k of the sample's table at parameter x of its
// segment i; 0 for a strand the table does not hold or one of fewer than two
// knots.
float sampleStrandCoordinate(const StrandSample* sample, int k, int i, float x);

}  // namespace KUtils
