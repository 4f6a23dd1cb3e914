// The fur's render instance: each frame it places the source mesh, builds
// the fur primitive over it and hands it to the scene, either through a
// ray server of its own (faces, strands and segment lines made as rays
// reach them) or as the core's hair tree over every strand at once. Hits
// are shaded with the node's material, marked as hair hits, with the strand
// hit data in the shade data (W along the strand on the W channel).
#pragma once

#include <memory>

#include "furprimitive.h"
#include "kalo/hairshadedata.h"
#include "kalo/objectspace.h"
#include "kalo/rayserver.h"
#include "kalo/shade.h"
#include "kalo/shadedata.h"
#include "krender/krenderobject.h"
#include "krender/staticmesh.h"
#include "movingfurprimitive.h"

namespace KaloFur {

class KaloFur;
class KaloFurInstance;

// Hair-hit bit of the context's hair flags.
constexpr std::uint32_t kHairHitFlag = 4;

// How the fur reaches the core.
enum class FurPath { HairTree, OnDemand };

// The shade data of fur hits: the source face's corner coordinates, W
// replaced along the strand on the fur's W channel; hits lie where their
// strand's root lies.
class FurShadeData;

// The common hair shade data of fur hits (no colours of their own).
class FurHairData final : public KUtils::KaloHairCommonShadeData {
 public:
  explicit FurHairData(FurShadeData* data) : data(data) {}
  PluginBase* getPlugin() override { return nullptr; }
  KUtils::Color getHairColor(const KUtils::KaloContext&) override { return KUtils::Color(0, 0, 0); }
  KUtils::Color getHairColor2(const KUtils::KaloContext&) override { return KUtils::Color(0, 0, 0); }
  KUtils::Color getHairTransparency(const KUtils::KaloContext&) override { return KUtils::Color(0, 0, 0); }
  void getHairShadingRecord(const KUtils::KaloContext& ctx, KUtils::HairShadingRecord& record) override;
  float getStrandCoordinate(const KUtils::KaloContext& ctx) override;
  float getStrandRandom(const KUtils::KaloContext& ctx, int seed) override;
  int getStrandIndex(const KUtils::KaloContext& ctx) override;
  int getSegmentIndex(const KUtils::KaloContext& ctx) override;
  void getGlobalKnotPosition(const KUtils::KaloContext&, int& knot, float& fraction) override {
    knot = 0;
    fraction = 0.0f;
  }
  FurShadeData* data;
};

class FurShadeData final : public KUtils::DefaultShadeData {
 public:
  explicit FurShadeData(KaloFurInstance* inst) : owner(inst) {}
  PluginInterface* getInterface(InterfaceID id) override;
  FurHairData hair{this};
  int getFaceTexCoords(Vector corners[3], int channel, const KUtils::KaloContext& ctx) const override;
  void hitBarycentrics(const KUtils::KaloContext& ctx, float out[3]) const override;
  int getMaterialId(const KUtils::KaloContext& ctx) const;
  // The instance identifier the renderer gave the fur's instance.
  int getInstanceId(const KUtils::KaloContext& ctx) const override;
  // Position of the hit along its strand: 0 at the root, 1 at the tip.
  float getStrandCoordinate(const KUtils::KaloContext& ctx) const;
  // A number in [0, 1) of the strand and the seed.
  static float strandRandom(int strand, int seed);
  KaloFurInstance* owner;
};

// The scene's face of the fur: intersections go to the tree or the ray
// server; the full hit of the last intersection is kept per thread so that
// normals and hit data need not trace again.
class FurScenePrimitive final : public KUtils::GenericPrimitive {
 public:
  FurScenePrimitive(KUtils::GenericPrimitive* inner, StaticFurPrimitive* fur) : inner(inner), fur(fur) {}
  int intersectRay(KUtils::RayRecord& ray) override;
  void getBounds(KUtils::KaloBBox& box) override { inner->getBounds(box); }
  KUtils::KaloSurfaceProperties* getSurfaceProperties() override { return fur ? fur->surface : nullptr; }
  Vector geometricNormal(const KUtils::RayRecord& hit) override;
  Vector shadingNormal(const KUtils::RayRecord& hit) override;
  // The full record of a hit the scene reports (origin, direction, distance
  // and time given); false when nothing of the fur is there.
  bool fullHit(const double origin[3], const Vector& dir, double dist, float time, KUtils::RayRecord& out);
  KUtils::GenericPrimitive* inner;
  StaticFurPrimitive* fur;

 private:
  // Told apart from every other (a primitive made where an old one stood
  // must not take its threads' last hits).
  static std::uint64_t nextSerial();
  const std::uint64_t serial = nextSerial();
};

// The shade instance of fur hits: object space is the source mesh's (at the
// ray's time when the fur moves), and every point of a strand moves with
// its root.
class FurShadeInstance final : public PluginBase, public KUtils::ObjectSpaceInterface {
 public:
  explicit FurShadeInstance(KaloFurInstance* inst) : owner(inst) {}
  PluginInterface* getInterface(InterfaceID id) override;
  PluginBase* getPlugin() override { return this; }
  Vector pointToObject(const KUtils::KaloContext& rc, const Vector& p) override;
  Vector vectorToObject(const KUtils::KaloContext& rc, const Vector& v) override;
  Vector vectorFromObject(const KUtils::KaloContext& rc, const Vector& v) override;
  Vector normalToObject(const KUtils::KaloContext& rc, const Vector& n) override;
  Vector pointFromObject(const KUtils::KaloContext& rc, const Vector& p) override;
  Vector velocity(const KUtils::KaloContext& rc) override;
  KaloFurInstance* owner;

 private:
  KUtils::KaloTransform toWorldAt(const KUtils::KaloContext& rc) const;
};

class KaloFurInstance final : public KUtils::KRenderInstance, public KUtils::Shadeable {
 public:
  KaloFurInstance(KaloFur* fur, INode* node, KUtils::KaloCore* core, int renderId);
  ~KaloFurInstance() override;

  void frameBegin(TimeValue t, KUtils::KaloCore* core) override;
  void compileGeometry(KUtils::KaloCore* core, KUtils::KaloScene& scene) override;
  void renderEnd(KUtils::KaloCore* core) override;

  // Shadeable: a hair hit, shaded with the node's material.
  void shade(KUtils::KaloInterface& ctx) override;

  // The strand hit data of a context's hit on this fur.
  FurHit hitOf(const KUtils::KaloContext& ctx) const;

  KaloFur* fur;
  KUtils::StaticTransformedMesh placed;
  // With motion blur: `placed` is the source at the interval's start, this
  // at its end, and the fur moves between them over [time0, time1] (the
  // samples' places in the shutter interval, as rays' times are given).
  KUtils::StaticTransformedMesh placedEnd;
  bool moving = false;
  float time0 = 0.0f, time1 = 0.0f;
  // A shading context's time (in ticks) as its ray's place in the shutter.
  float shutterPlace(float time) const;
  int generateW = 1, wChannel = 1;
  int overrideMtl = 0, overrideMtlId = 0;
  FurPath path = FurPath::HairTree;
  std::unique_ptr<StaticFurPrimitive> primitive;
  std::unique_ptr<StaticFurPrimitive> endPrimitive;
  // The moving faces of the on-demand path under motion blur.
  std::unique_ptr<MovingFurPrimitive> movingFaces;
  std::unique_ptr<KUtils::KaloRayServer> server;
  std::unique_ptr<FurScenePrimitive> scenePrimitive;
  FurShadeData shadeData{this};
  FurShadeInstance shadeInstance{this};
  bool hasSource = false;

 private:
  void dropGeometry(KUtils::KaloScene* scene);
  KUtils::KaloScene* placedIn = nullptr;
  double shutterOpen = 0.0, shutterSpan = 0.0;
};

}  // namespace KaloFur
