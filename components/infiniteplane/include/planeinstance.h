// The infinite plane as the renderer sees it: the plane z = 0 of a node's
// object space, placed in the world by the node's object transform after
// space warps. The clipper renders it in plane mode (its hits are the caps
// of what the clipper cuts) and the infinite plane object renders it as a
// ground; the two differ only in the two settings the creator writes after
// construction. Shading is the node's own material.
//
// The one instance is at once the plane's surface shader, shade data,
// shade instance, geometry generator and BSDF provider: each role is one
// of its bases, so that whatever part of the renderer holds any of them
// reaches the same plane.
#pragma once

#include <cstdint>

#include "kalo/bsdfinterface.h"
#include "kalo/defaultshade.h"
#include "kalo/geometry.h"
#include "kalo/ids.h"
#include "kalo/objectspace.h"
#include "kalo/shade.h"
#include "kalo/shadedata.h"
#include "kalo/shadeinstance.h"
#include "kplugin/pluginbase.h"
#include "krender/krenderobject.h"
#include "max/core/maths.h"

namespace KaloClipperPlugin {

// Intersects rays with the plane through `origin` with the (not
// normalised) `normal`. Hits farther than 1e8 are dropped. Its detail
// queries (hit data, shading parts) are its generator's.
class PlanePrimitive final : public KUtils::GenericPrimitive {
 public:
  static constexpr int kPrimitiveType = 1808;
  static constexpr double kFarthestHit = 1e8;

  // The segment [t0, t1] of the ray from o along d; true with the hit
  // distance in `best` when the plane is crossed before `best`.
  bool intersect(const double o[3], const KUtils::Vector& d, double t0, double t1, std::int64_t skip,
                 double& best) const;
  // The hit's object x and y (its barycentric u and v), in single
  // precision as the renderer keeps them.
  void objectUV(const double o[3], const KUtils::Vector& d, double t, float& u, float& v) const;

  int intersectRay(KUtils::RayRecord& ray) override;
  int primitiveTypeFlags() override { return kPrimitiveType; }
  // An unbounded plane kept to a box that holds every hit it gives.
  void getBounds(KUtils::KaloBBox& box) override;
  int canSplit() override { return 0; }
  KUtils::Vector geometricNormal(const KUtils::RayRecord&) override { return normal; }
  KUtils::Vector shadingNormal(const KUtils::RayRecord&) override { return normal; }
  void hitDataPacket(const KUtils::RayPacket& p, void* data) override;
  void hitData(const KUtils::RayRecord& hit, void* data) override;
  KUtils::Shadeable* getShadeable(const KUtils::RayRecord& hit) override;
  PluginBase* getShadeInstance(const KUtils::RayRecord& hit) override;
  PluginBase* getShadeData(const KUtils::RayRecord& hit) override;
  KUtils::KaloSurfaceProperties* getSurfaceProperties() override;

  // The packet form: every lane of `lanes` (indices into the packet) is
  // tested over [tmin[lane], tmax[position]]; true when any lane was hit.
  bool intersectPacket(const KUtils::RayPacket& p, const int* lanes, int count, const double* segmentEnd,
                       KUtils::RayPacketHits& hits) const;

  KUtils::Vector origin{0, 0, 0};
  KUtils::Vector normal{0, 0, 1};
  // World to the plane's object space (rows as the host keeps them).
  Matrix3 toObject;
  // The primitive tag the core's geometry store gave it; rays leaving the
  // plane carry it. -1 until known.
  std::int64_t tag = -1;
  // The generator its detail queries go to (the owning instance).
  KUtils::GenericPrimitive* generator = nullptr;
};

// The clipper-shadable part: present on the clipper's plane only, so that
// the clipper's probes pass through its own geometry.
class ClipperShadablePart final : public PluginInterface {
 public:
  InterfaceID getInterfaceID() override { return InterfaceID(KUtils::ids::kClipperShadable); }
  PluginBase* getPlugin() override { return nullptr; }
};

class InfinitePlaneInstance final : public KUtils::KRenderInstance,
                                    public KUtils::Shadeable,
                                    public KUtils::DefaultShadeData,
                                    public KUtils::DefaultKaloShadeData,
                                    public KUtils::DefaultKaloShadeInstance,
                                    public KUtils::ObjectSpaceInterface,
                                    public KUtils::GenericPrimitive,
                                    public KUtils::BSDFInterface {
 public:
  InfinitePlaneInstance(KUtils::KRenderObject* obj, INode* node, KUtils::KaloCore* core, int renderId);

  void frameBegin(TimeValue t, KUtils::KaloCore* core) override;
  // Moves the primitive onto the plane; the first time also adds it to the
  // scene with this instance's shading parts and registers this instance
  // as its generator under a tag of the core's.
  void compileGeometry(KUtils::KaloCore* core, KUtils::KaloScene& scene) override;

  // The surface shader and shade instance's parts: the BSDF provider, the
  // clipper-shadable part when this is clipper geometry, what the node's
  // shading answers, then the default shade data, the default shade
  // instance and the object space.
  PluginInterface* getInterface(InterfaceID id) override;
  PluginBase* getPlugin() override { return static_cast<KUtils::DefaultShadeData*>(this); }
  void shade(KUtils::KaloInterface& ctx) override;
  const char* getName() override { return "InfinitePlane"; }

  // BSDF provider: the node material's render part, asked with the low bit
  // of the request's flags.
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext& ctx, int flags) override;
  void releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) override;

  // Shade data: every map channel alike. The corners (0, 0, 0), (0.01, 0,
  // 0), (0, 0.01, 0) weighted by the hit's barycentric triple (1 - u - v,
  // u, v), u and v its object x and y, give the object position times 0.01.
  int getFaceTexCoords(KUtils::Vector corners[3], int channel, const KUtils::KaloContext& ctx) const override;
  bool answerUVWbases(const KUtils::KaloContext& ctx, int channel, KUtils::Vector out[3]) const override;
  bool answerUVWderivs(const KUtils::KaloContext& ctx, int channel, KUtils::Vector out[2]) const override;
  int getInstanceId(const KUtils::KaloContext&) const override { return instanceId; }
  // The default shade data part.
  int getRenderID(const KUtils::KaloContext&) override { return renderId; }
  int getOtherID(const KUtils::KaloContext&) override { return instanceId; }
  // The default shade instance part: the hit point at any time of the
  // shutter (the plane never moves within a frame).
  KUtils::Vector getWorldPoint(const KUtils::KaloContext& ctx, int when) override;
  // The object space part (the plane's transform; the plane never moves
  // within a frame).
  KUtils::Vector pointToObject(const KUtils::KaloContext& rc, const KUtils::Vector& p) override;
  KUtils::Vector vectorToObject(const KUtils::KaloContext& rc, const KUtils::Vector& v) override;
  KUtils::Vector vectorFromObject(const KUtils::KaloContext& rc, const KUtils::Vector& v) override;
  KUtils::Vector normalToObject(const KUtils::KaloContext& rc, const KUtils::Vector& n) override;
  KUtils::Vector pointFromObject(const KUtils::KaloContext& rc, const KUtils::Vector& p) override;
  KUtils::Vector velocity(const KUtils::KaloContext&) override { return KUtils::Vector(0, 0, 0); }

  // Geometry generator: the details of a hit (a KUtils::IntersectionData)
  // and of the lanes of a packet (one per lane, its distance given).
  void hitData(const KUtils::RayRecord& hit, void* data) override;
  void hitDataPacket(const KUtils::RayPacket& p, void* data) override;
  KUtils::Shadeable* getShadeable(const KUtils::RayRecord&) override { return this; }
  PluginBase* getShadeInstance(const KUtils::RayRecord&) override { return getPlugin(); }
  PluginBase* getShadeData(const KUtils::RayRecord&) override { return getPlugin(); }
  KUtils::KaloSurfaceProperties* getSurfaceProperties() override { return &surfaceProperties; }
  // The generator itself is hit through its primitive only.
  int intersectRay(KUtils::RayRecord&) override { return 0; }
  void getBounds(KUtils::KaloBBox& box) override { primitive.getBounds(box); }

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
