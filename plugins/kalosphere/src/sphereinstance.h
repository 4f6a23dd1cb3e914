// The sphere's render instances: per frame the node's transform and the
// radius at one time (static) or at the shutter's two ends (moving), and one
// analytic sphere in the scene, centred on the node's position with the
// radius in world units.
#pragma once

#include <memory>
#include <vector>

#include "kalo/scene.h"
#include "kalo/shadedata.h"
#include "krender/krenderobject.h"
#include "sphereprim.h"

namespace KaloSpherePlugin {

class KaloSphere;
class KaloSphereInstanceBase;

// The map coordinates of a hit, spherical about the instance's local frame:
// given to the core as the corners (1, 0, 0), (0, 1, 0), (0, 0, 0) weighted
// by (u, v, 1 - u - v).
class SphereShadeData final : public KUtils::DefaultShadeData {
 public:
  explicit SphereShadeData(KaloSphereInstanceBase* owner) : owner(owner) {}
  int getFaceTexCoords(KUtils::Vector corners[3], int channel, const KUtils::KaloContext& ctx) const override;
  void hitBarycentrics(const KUtils::KaloContext& ctx, float out[3]) const override;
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
