// The sphere's render instances: per frame the node's transform and the
// radius at one time (static) or at the shutter's two ends (moving), and one
// analytic sphere in the scene, centred on the node's position with the
// radius in world units.
#pragma once

#include <memory>
#include <vector>

#include "kalo/objectspace.h"
#include "kalo/scene.h"
#include "kalo/shadedata.h"
#include "krender/krenderobject.h"
#include "sphereprim.h"

namespace KaloSpherePlugin {

class KaloSphere;
class KaloSphereInstanceBase;

// The map coordinates of a hit, spherical about the instance's local frame:
// given to the core as the corners (1, 0, 0), (0, 1, 0), (0, 0, 0) weighted
// by (u, v, 1 - u - v). With p the hit's local point, rho = |(x, y)| and
// r = |p|, the local derivatives of the hit position are dP/du = 2 pi (-y,
// x, 0), dP/dv = pi (-x z / rho, -y z / rho, rho) and dP/dw = p / r.
class SphereShadeData final : public KUtils::DefaultShadeData {
 public:
  explicit SphereShadeData(KaloSphereInstanceBase* owner) : owner(owner) {}
  int getFaceTexCoords(KUtils::Vector corners[3], int channel, const KUtils::KaloContext& ctx) const override;
  void hitBarycentrics(const KUtils::KaloContext& ctx, float out[3]) const override;
  // The hit's point in the local frame, at the context's time.
  KUtils::Vector localPoint(const KUtils::KaloContext& ctx) const;
  // (du, dv, dw) of the context's screen steps dP/dx and dP/dy: each step
  // taken into the local frame and written in the basis of the three
  // derivatives (inverted in double precision); zero where that basis is
  // degenerate (the poles, the centre).
  void getUVWderivs(const KUtils::KaloContext& ctx, KUtils::Vector out[2]) const;
  // The three derivatives in the local frame, as they are or of unit
  // length (a derivative of no length stays zero).
  void getUVWunnormalizedBases(const KUtils::KaloContext& ctx, KUtils::Vector out[3]) const;
  void getUVWbases(const KUtils::KaloContext& ctx, KUtils::Vector out[3]) const;
  // The node's local Z axis in the world, of unit length.
  KUtils::Vector getUVWnormal(const KUtils::KaloContext& ctx) const;
  KaloSphereInstanceBase* owner;
};

// The object space of a hit: the node's at the frame's first sample, for
// the moving instance too; a hit's velocity is zero.
class SphereShadeInstance final : public PluginBase, public KUtils::ObjectSpaceInterface {
 public:
  explicit SphereShadeInstance(KaloSphereInstanceBase* owner) : owner(owner) {}
  PluginInterface* getInterface(InterfaceID id) override;
  PluginBase* getPlugin() override { return nullptr; }
  KUtils::Vector pointToObject(const KUtils::KaloContext& rc, const KUtils::Vector& p) override;
  KUtils::Vector vectorToObject(const KUtils::KaloContext& rc, const KUtils::Vector& v) override;
  KUtils::Vector vectorFromObject(const KUtils::KaloContext& rc, const KUtils::Vector& v) override;
  KUtils::Vector normalToObject(const KUtils::KaloContext& rc, const KUtils::Vector& n) override;
  KUtils::Vector pointFromObject(const KUtils::KaloContext& rc, const KUtils::Vector& p) override;
  KaloSphereInstanceBase* owner;
};

class KaloSphereInstanceBase : public KUtils::KRenderInstance {
 public:
  KaloSphereInstanceBase(KaloSphere* object, INode* node, KUtils::KaloCore* core, int renderId, int moving);
  ~KaloSphereInstanceBase() override;
  void frameBegin(TimeValue t, KUtils::KaloCore* core) override;
  void compileGeometry(KUtils::KaloCore* core, KUtils::KaloScene& scene) override;
  void renderEnd(KUtils::KaloCore* core) override;
  // Fills the primitive from the frame's samples; false when the frame has
  // nothing to render.
  virtual bool buildGeometry(int primitiveID) = 0;
  virtual KUtils::GenericPrimitive* primitive() = 0;

  // The hit's point in the instance's local frame: the node's object space
  // (static), or about the moving centre (moving).
  KUtils::Vector localPoint(const KUtils::Vector& world, float time) const;
  // A world vector in the local frame: the node's object orientation
  // (static), unturned about the moving centre (moving).
  KUtils::Vector localVector(const KUtils::Vector& world) const;
  // Where a context's time lies in the frame's shutter, 0 to 1.
  float shutterFraction(const KUtils::KaloContext& ctx) const;

  KaloSphere* object;
  int movingInstance;
  int sampleCount = 0;
  std::vector<KUtils::KaloTransform> objToWorldSamples, worldToObjSamples;
  std::vector<float> radiusSamples;
  int flipNormals = 0;
  // A sample whose transform has no inverse: the frame renders nothing.
  bool singular = false;
  // The frame's shutter in host ticks (both the frame's time without one).
  double intervalStart = 0.0, intervalEnd = 0.0;
  SphereShadeData shadeData{this};
  SphereShadeInstance shadeInstance{this};

 protected:
  void drop();
  KUtils::KaloScene* placedIn = nullptr;
  int placedIndex = -1;
};

class KaloSphereInstanceStatic final : public KaloSphereInstanceBase {
 public:
  KaloSphereInstanceStatic(KaloSphere* o, INode* n, KUtils::KaloCore* c, int id)
      : KaloSphereInstanceBase(o, n, c, id, 0) {}
  bool buildGeometry(int primitiveID) override;
  KUtils::GenericPrimitive* primitive() override { return &prim; }
  StaticSpherePrim prim;
};

class KaloSphereInstanceMoving final : public KaloSphereInstanceBase {
 public:
  KaloSphereInstanceMoving(KaloSphere* o, INode* n, KUtils::KaloCore* c, int id)
      : KaloSphereInstanceBase(o, n, c, id, 1) {}
  bool buildGeometry(int primitiveID) override;
  KUtils::GenericPrimitive* primitive() override { return &prim; }
  MovingSpherePrim prim;
};

// The inverse of a transform by cofactors in double precision; false when
// its determinant is zero or not finite.
bool invertTransform(const KUtils::KaloTransform& m, KUtils::KaloTransform& out);

}  // namespace KaloSpherePlugin
