// The infinite plane as the renderer sees it: the plane z = 0 of a node's
// object space, placed in the world by the node's object transform after
// space warps. The clipper renders it in plane mode (its hits are the caps
// of what the clipper cuts) and the infinite plane object renders it as a
// ground; the two differ only in the two settings the creator writes after
// construction. Shading is the node's own material.
#pragma once

#include <cstdint>

#include "kalo/geometry.h"
#include "kalo/ids.h"
#include "kalo/shade.h"
#include "kplugin/pluginbase.h"
#include "krender/krenderobject.h"
#include "max/core/maths.h"

namespace KaloClipperPlugin {

// Intersects rays with the plane through `origin` with the (not
// normalised) `normal`. Hits farther than 1e8 are dropped.
class PlanePrimitive final : public KUtils::GenericPrimitive {
 public:
  static constexpr int kPrimitiveType = 1808;
  static constexpr double kFarthestHit = 1e8;

  // The segment [t0, t1] of the ray from o along d; true with the hit
  // distance in `best` when the plane is crossed before `best`.
  bool intersect(const double o[3], const KUtils::Vector& d, double t0, double t1, std::int64_t skip,
                 double& best) const;

  int intersectRay(KUtils::RayRecord& ray) override;
  int primitiveTypeFlags() override { return kPrimitiveType; }
  // An unbounded plane kept to a box that holds every hit it gives.
  void getBounds(KUtils::KaloBBox& box) override;
  int canSplit() override { return 0; }
  KUtils::Vector geometricNormal(const KUtils::RayRecord&) override { return normal; }
  KUtils::Vector shadingNormal(const KUtils::RayRecord&) override { return normal; }

  // The packet form: every lane of `lanes` (indices into the packet) is
  // tested over [tmin[lane], tmax[position]]; true when any lane was hit.
  bool intersectPacket(const KUtils::RayPacket& p, const int* lanes, int count, const double* segmentEnd,
                       KUtils::RayPacketHits& hits) const;

  KUtils::Vector origin{0, 0, 0};
  KUtils::Vector normal{0, 0, 1};
  // The primitive tag rays leaving the plane carry; -1 until known.
  std::int64_t tag = -1;
};

// The clipper-shadable part: present on the clipper's plane only, so that
// the clipper's probes pass through its own geometry.
class ClipperShadablePart final : public PluginInterface {
 public:
  InterfaceID getInterfaceID() override { return InterfaceID(KUtils::ids::kClipperShadable); }
  PluginBase* getPlugin() override { return nullptr; }
};

class InfinitePlaneInstance final : public KUtils::KRenderInstance, public KUtils::Shadeable {
 public:
  InfinitePlaneInstance(KUtils::KRenderObject* obj, INode* node, KUtils::KaloCore* core, int renderId);

  void frameBegin(TimeValue t, KUtils::KaloCore* core) override;
  void compileGeometry(KUtils::KaloCore* core, KUtils::KaloScene& scene) override;

  // The surface shader: the node's material (the driver's shading of this
  // instance); the clipper-shadable part when this is clipper geometry.
  PluginInterface* getInterface(InterfaceID id) override;
  void shade(KUtils::KaloInterface& ctx) override;
  const char* getName() override { return "InfinitePlane"; }

  // Places the plane (rows: X, Y, Z = the normal, translation) and its
  // inverse, computed from the cofactors in double precision.
  void setPlaneTransform(const Matrix3& tm);
  const Matrix3& planeTransform() const { return plane; }
  const Matrix3& inverseTransform() const { return inverse; }

  // Shade data of a hit on the plane, in every map channel alike.
  Point3 uvw(const Point3& worldPoint) const;
  Point3 uvwDerivative(const Point3& worldDelta) const;
  Point3 uvwBasis(int axis) const;
  Point3 uvwNormal() const { return uvwBasis(2); }
  // Object-space services of the hit.
  Point3 worldToObjectPoint(const Point3& p) const { return p * inverse; }
  Point3 worldToObjectVector(const Point3& v) const { return VectorTransform(inverse, v); }
  Point3 objectToWorldPoint(const Point3& p) const { return p * plane; }
  Point3 objectToWorldVector(const Point3& v) const { return VectorTransform(plane, v); }
  // Barycentric triple of a hit: (1 - u - v, u, v), u and v the object
  // x and y of the hit point.
  void barycentric(const Point3& worldPoint, float out[3]) const;

  PlanePrimitive primitive;
  // OR-ed into the render flags at every frame begin.
  std::uint32_t extraRenderFlags = 0;
  // Non-zero: the instance answers the clipper-shadable interface.
  int clipperGeometry = 0;

 private:
  Matrix3 plane;
  Matrix3 inverse;
  ClipperShadablePart shadablePart;
};

}  // namespace KaloClipperPlugin
