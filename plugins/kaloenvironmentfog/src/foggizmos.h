// The shapes that bound the fog, and the stretches of a ray segment that lie
// inside them. Sphere, box and cylinder live in their gizmo's space (z up,
// box and cylinder from z = 0); the boundary box is axis aligned in world
// space and stands for the whole fog region when the fog has no gizmo.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "gizmohitpool.h"
#include "kgeom/sdtree.h"
#include "max/core/maths.h"

namespace KaloFog {

struct WorldPoint {
  double x = 0, y = 0, z = 0;
};

class KEFGizmoInfoBase {
 public:
  virtual ~KEFGizmoInfoBase() = default;
  // 2 when the segment start -> end passes through the shape: the entry and
  // exit distances from start (world units); 0 otherwise.
  virtual int clipSegment(const WorldPoint& start, const WorldPoint& end, double& entry, double& exit) const = 0;
  // 0 sphere, 1 box, 2 cylinder, 4 boundary box.
  virtual int getType() const = 0;
  // The point's depth below the surface when it lies inside less than r
  // deep; otherwise a value not positive or not below r.
  virtual float distanceToBoundary(const WorldPoint& p, float r) const = 0;

  // Every crossing of the segment: entry/exit distances from start in pairs,
  // in increasing order, at most `capacity` (even) of them. The convex
  // shapes give at most one pair.
  virtual int intersect(const WorldPoint& start, const WorldPoint& end, double* distances, int capacity) const;

  int nodeIndex = -1;
  Matrix3 worldToGizmo;
  // Set when the shape moves or changes size over the shutter: then it
  // stands at worldToGizmoEnd with its end sizes when the shutter closes.
  int moving = 0;
  Matrix3 worldToGizmoEnd;
  // world to gizmo at ray time t (0 at the shutter's opening, 1 at its
  // close): the node transforms blended entry by entry, inverted.
  Matrix3 worldToGizmoAt(double t) const;
  Box3 localBox;               // the shape's extent in its own space, for the maps
  float falloffRadius = 0.0f;  // the depth over which the fog fades in

 protected:
  // The segment's ends in gizmo space, in double precision.
  void toGizmo(const WorldPoint& p, double out[3]) const;
};

class KEFGizmoSphere final : public KEFGizmoInfoBase {
 public:
  int clipSegment(const WorldPoint& start, const WorldPoint& end, double& entry, double& exit) const override;
  float distanceToBoundary(const WorldPoint& p, float r) const override;
  int getType() const override { return 0; }
  float radius = 0.0f, radiusEnd = 0.0f;
};

class KEFGizmoBox final : public KEFGizmoInfoBase {
 public:
  int clipSegment(const WorldPoint& start, const WorldPoint& end, double& entry, double& exit) const override;
  float distanceToBoundary(const WorldPoint& p, float r) const override;
  int getType() const override { return 1; }
  float length = 0.0f, width = 0.0f, height = 0.0f;  // along y, x (centred) and z (from 0)
  float lengthEnd = 0.0f, widthEnd = 0.0f, heightEnd = 0.0f;
};

class KEFGizmoCylinder final : public KEFGizmoInfoBase {
 public:
  int clipSegment(const WorldPoint& start, const WorldPoint& end, double& entry, double& exit) const override;
  float distanceToBoundary(const WorldPoint& p, float r) const override;
  int getType() const override { return 2; }
  float radius = 0.0f, height = 0.0f;
  float radiusEnd = 0.0f, heightEnd = 0.0f;
};

class KEFGizmoBoundaryBox final : public KEFGizmoInfoBase {
 public:
  int clipSegment(const WorldPoint& start, const WorldPoint& end, double& entry, double& exit) const override;
  float distanceToBoundary(const WorldPoint& p, float r) const override;
  int getType() const override { return 4; }
  double boxMin[3] = {0, 0, 0}, boxMax[3] = {0, 0, 0};
};

// A face of a mesh gizmo in the mesh's own space; faceId is the face number
// plus one.
struct MeshGizmoTriangle {
  KUtils::Vector p0, e1, e2;
  int faceId = 0;
  KUtils::Vector firstVertex(void*) const { return p0; }
  KUtils::Vector edge1(void*) const { return e1; }
  KUtils::Vector edge2(void*) const { return e2; }
  void clipToPlane(void*, int axis, float pos, KUtils::Box& lo, KUtils::Box& hi) const {
    KUtils::clipTriangleToPlane(p0, e1, e2, axis, pos, lo, hi);
  }
};
using MeshGizmoTree = KUtils::SDTree<MeshGizmoTriangle, 32, 64>;

// Any closed triangle mesh: the fog lies between the crossings of its
// surface, found along the segment one face after another.
class KEFGizmoMesh final : public KEFGizmoInfoBase {
 public:
  KEFGizmoMesh();
  ~KEFGizmoMesh() override;
  int clipSegment(const WorldPoint&, const WorldPoint&, double&, double&) const override { return -1; }
  int intersect(const WorldPoint& start, const WorldPoint& end, double* distances, int capacity) const override;
  int getType() const override { return 3; }
  float distanceToBoundary(const WorldPoint& p, float r) const override;
  // Adds a face (corners in the mesh's space) before the tree is built.
  void addFace(const Point3& a, const Point3& b, const Point3& c, int faceNumber);
  // Builds the face tree unless it is built: once, on the first thread that
  // asks (the first ray that reaches the gizmo), while the others wait; a
  // frame whose rays never reach the mesh builds nothing.
  void build() const;
  bool built() const { return treeBuilt.load(std::memory_order_acquire); }

  std::unique_ptr<MeshGizmoTree> tree;

 private:
  mutable std::atomic<bool> treeBuilt{false};
  mutable std::mutex treeLock;
};

// The crossings of start -> end with shape g as it stands at ray time t
// (a moving sphere, box or cylinder blended between its two ends; any
// other shape as it is), as KEFGizmoInfoBase::intersect gives them.
int intersectAt(const KEFGizmoInfoBase& g, double t, const WorldPoint& start, const WorldPoint& end, double* distances,
                int capacity);
// The same, with the world point of the i-th crossing in points[i]: a record
// of `pool`, which the caller gives back.
int intersectAt(const KEFGizmoInfoBase& g, double t, const WorldPoint& start, const WorldPoint& end, double* distances,
                int capacity, GizmoHitPoint** points, GizmoHitPool& pool);

// One slab of the slab method: narrows [uIn, uOut] to where a0 + u (a1 - a0)
// lies in [lo, hi]; false when the segment misses the slab. A segment
// nearly parallel to the slab is only tested for overlap.
bool clipSlab(double a0, double a1, double lo, double hi, double& uIn, double& uOut);

}  // namespace KaloFog
