// The metaball's render instances: each frame they sample the particles
// (once, or at every geometry sample of a motion-blurred render), fill the
// settings and particle records of every sample, register the isosurface
// primitives with a ray server of their own and hand that to the scene;
// hits are then shaded with the node's material, their map coordinates
// are spherical about the hit's object-space point and their velocity
// comes from the particles' own.
#pragma once

#include <memory>

#include "kalo/bsdfinterface.h"
#include "kalo/dynamicprimitive.h"
#include "kalo/objectspace.h"
#include "kalo/rayserver.h"
#include "kalo/shade.h"
#include "kalo/shadedata.h"
#include "kmetaball/records.h"
#include "krender/krenderobject.h"
#include "kutils/matrix.h"
#include "kutils/ptrarray.h"
#include "kutils/table.h"
#include "metaballprimitive.h"

namespace KaloMetaballPlugin {

class KaloMetaball;
class KaloMetaballInstanceBase;

// Map coordinates of a metaball hit from its object-space point p = (x, y,
// z): with rho = |(x, y)| and r = |p|, dP/du = 2 pi (-y, x, 0), dP/dv =
// pi (-x z / rho, -y z / rho, rho), dP/dw = p / r. At the poles (rho = 0)
// and at the centre (r = 0) the bases are taken as their limits along x,
// so that every answer is finite.
struct SphericalUVW {
  static void unnormalizedBases(const KUtils::Vector& p, KUtils::Vector out[3]);
  static void bases(const KUtils::Vector& p, KUtils::Vector out[3]);
  // The (du, dv, dw) of a screen-space derivative of the hit position; 0
  // when the bases are degenerate.
  static KUtils::Vector derivative(const KUtils::Vector& p, const KUtils::Vector& dP);
};

// The metaball's shade data: the map coordinates of its hits.
class MetaballShadeData final : public KUtils::ShadeData {
 public:
  explicit MetaballShadeData(KaloMetaballInstanceBase* inst) : owner(inst) {}
  int getShadeDataKind() const override { return kKind; }
  int getInstanceId(const KUtils::KaloContext& ctx) const override;
  PluginInterface* getInterface(InterfaceID id) override;

  // The coordinates (0, 0, 0) on the surface, as the core stores them.
  KUtils::Vector getUVWcoords(const KUtils::KaloContext& ctx) const;
  void getUVWderivs(const KUtils::KaloContext& ctx, KUtils::Vector out[2]) const;
  void getUVWbases(const KUtils::KaloContext& ctx, KUtils::Vector out[3]) const;
  KUtils::Vector getUVWnormal(const KUtils::KaloContext& ctx) const;
  void getUVWunnormalizedBases(const KUtils::KaloContext& ctx, KUtils::Vector out[3]) const;
  // The hit's object-space point.
  KUtils::Vector localPoint(const KUtils::KaloContext& ctx) const;

  static constexpr int kKind = 1920;
  KaloMetaballInstanceBase* owner;
};

// The object shade instance: object space is the reference node's (world
// space without one); the velocity of a hit comes from the particles.
class MetaballShadeInstance final : public PluginBase, public KUtils::ObjectSpaceInterface {
 public:
  explicit MetaballShadeInstance(KaloMetaballInstanceBase* inst) : owner(inst) {}
  PluginInterface* getInterface(InterfaceID id) override;
  PluginBase* getPlugin() override { return this; }
  KUtils::Vector pointToObject(const KUtils::KaloContext& rc, const KUtils::Vector& p) override;
  KUtils::Vector vectorToObject(const KUtils::KaloContext& rc, const KUtils::Vector& v) override;
  KUtils::Vector vectorFromObject(const KUtils::KaloContext& rc, const KUtils::Vector& v) override;
  KUtils::Vector normalToObject(const KUtils::KaloContext& rc, const KUtils::Vector& n) override;
  KUtils::Vector pointFromObject(const KUtils::KaloContext& rc, const KUtils::Vector& p) override;
  KUtils::Vector velocity(const KUtils::KaloContext& rc) override;
  KaloMetaballInstanceBase* owner;
};

// The BSDF part: the BSDF of the node's material's render side (none
// without one).
class MetaballBSDFPart final : public KUtils::BSDFInterface {
 public:
  explicit MetaballBSDFPart(KaloMetaballInstanceBase* inst) : owner(inst) {}
  PluginBase* getPlugin() override { return nullptr; }
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext& ctx, int flags) override;
  void releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) override;
  KaloMetaballInstanceBase* owner;
};

class KaloMetaballInstanceBase : public KUtils::KRenderInstance,
                                 public KUtils::Shadeable,
                                 public MetaballPrimitiveOwner {
 public:
  KaloMetaballInstanceBase(KaloMetaball* object, INode* node, INode* refNode, KUtils::KaloCore* core, int renderId,
                           int moving);
  ~KaloMetaballInstanceBase() override;

  // Sample provider.
  int getSampleCount() const override { return data.count(); }
  int getSampleData(int index, KMetaball::MetaballData& out, int flags) override;

  // Shading parts.
  KUtils::Shadeable* shadeablePart() override { return this; }
  PluginBase* shadeInstancePart() override { return &shadeInstance; }
  PluginBase* shadeDataPart() override { return &shadeData; }
  void* baseRecord() override { return &surfaceProperties; }
  PluginInterface* getInterface(InterfaceID id) override;
  void shade(KUtils::KaloInterface& ctx) override;

  void frameBegin(TimeValue t, KUtils::KaloCore* core) override;
  // Builds the primitives and hands them to the scene.
  void compileGeometry(KUtils::KaloCore* core, KUtils::KaloScene& scene) override;
  void renderEnd(KUtils::KaloCore* core) override;

  // Samples the particles n times over the frame's interval.
  void prepareSamples(KUtils::KaloCore* core, int n);
  // The primitives of the frame; answers how many were registered.
  virtual int buildGeometry(KUtils::KaloCore* core) = 0;
  // The top primitives of the frame, for the scene and the texture.
  virtual int primitiveCount() const = 0;
  virtual KUtils::GenericPrimitive* primitive(int i) const = 0;
  // Where a context's time (host ticks) lies in the frame's motion-blur
  // interval, 0 at its start and 1 at its end (0 without an interval).
  double shutterFraction(const KUtils::KaloContext& ctx) const;
  // The sub-primitive of the top primitives with this id, null for none.
  KUtils::GenericPrimitive* subPrimitive(int id) const;
  // The particle colour at the context's hit (alpha 1); false when the hit
  // is on no metaball of this instance.
  bool colorAtHit(const KUtils::KaloContext& ctx, KUtils::Color& out);

  KUtils::PtrArray<KMetaball::MetaballSystemParams> params;
  KUtils::PtrArray<KMetaball::MetaballData> data;
  INode* refNode;
  KaloMetaball* object;
  int distanceFunction = 0;
  int movingInstance;
  // The frame's motion-blur interval (host ticks).
  double intervalStart = 0.0, intervalEnd = 0.0;
  // World to the reference node's object space, and back.
  KUtils::KaloTransform toObject, toWorld;
  // The object-to-world of the reference node 8 ticks on, when the render
  // keeps a velocity channel.
  Matrix3 objToWorldAhead;
  MetaballShadeData shadeData{this};
  MetaballShadeInstance shadeInstance{this};
  MetaballBSDFPart bsdfPart{this};

 protected:
  void dropGeometry();
  std::unique_ptr<KUtils::KaloRayServer> server;
  KUtils::KaloScene* placedIn = nullptr;
  int placedIndex = -1;
};

class KaloMetaballInstanceStatic final : public KaloMetaballInstanceBase {
 public:
  KaloMetaballInstanceStatic(KaloMetaball* object, INode* node, INode* refNode, KUtils::KaloCore* core, int renderId)
      : KaloMetaballInstanceBase(object, node, refNode, core, renderId, 0) {}
  ~KaloMetaballInstanceStatic() override;
  int buildGeometry(KUtils::KaloCore* core) override;
  int primitiveCount() const override { return top ? 1 : 0; }
  KUtils::GenericPrimitive* primitive(int) const override { return top.get(); }
  std::unique_ptr<StaticMetaballTop> top;
};

class KaloMetaballInstanceMoving final : public KaloMetaballInstanceBase {
 public:
  KaloMetaballInstanceMoving(KaloMetaball* object, INode* node, INode* refNode, KUtils::KaloCore* core, int renderId)
      : KaloMetaballInstanceBase(object, node, refNode, core, renderId, 1) {}
  ~KaloMetaballInstanceMoving() override;
  int buildGeometry(KUtils::KaloCore* core) override;
  int primitiveCount() const override { return tops.count(); }
  KUtils::GenericPrimitive* primitive(int i) const override { return tops[i]; }
  KUtils::Table<MovingMetaballTop*> tops{100};

 private:
  void freeTops();
};

// The render's motion-blur state: on, and the shutter interval in ticks
// (both ends the frame's time when off).
bool renderMotionBlur(KUtils::KaloCore* core, TimeValue t, double& start, double& end);
// Geometry samples of a motion-blurred render (at least 2).
int renderGeometrySamples(KUtils::KaloCore* core);

}  // namespace KaloMetaballPlugin
