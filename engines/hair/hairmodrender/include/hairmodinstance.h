// The hair modifiers' render instances: each frame they ask the adapter for
// the strands of the hair node (one sample, or several over the shutter with
// motion blur, brought to one topology), tessellate them for the camera when
// the modifier asks, and hand them to the scene as the core's hair tree
// (a moving tree per shutter interval). Hits are shaded with the node's
// material, marked as hair hits, carrying the strand's material id; the
// shade data answers the common hair shade data from the hit strand.
// Compiled into each hair-modifier deliverable (it needs the renderer's host
// plug-in of the deliverable's host version).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hairmod/hairmodaccess.h"
#include "hairmod/stranddata.h"
#include "kalo/camera.h"
#include "kalo/hairshadedata.h"
#include "kalo/objectspace.h"
#include "kalo/shade.h"
#include "kalo/shadedata.h"
#include "khair/hairtreeprimitive.h"
#include "khair/strandtessellation.h"
#include "krender/krenderobject.h"

namespace KUtils {

// Hair-hit bit of the context's hair flags.
constexpr std::uint32_t kHairModHitFlag = 4;

class KaloHairModInstanceBase;

// What a hit on modifier hair is: the sample whose strands it lies on
// (for moving hair, the interval's start sample), the strand, the segment
// and the parameter along it.
struct HairModHit {
  bool valid = false;
  const HairModStrandData* data = nullptr;
  int strand = -1, segment = 0;
  float t = 0.0f;
};

class HairModShadeData;

class HairModHairData final : public KaloHairCommonShadeData {
 public:
  explicit HairModHairData(HairModShadeData* d) : data(d) {}
  PluginBase* getPlugin() override { return nullptr; }
  Color getHairColor(const KaloContext&) override { return Color(0.5f, 0.5f, 0.5f); }
  Color getHairColor2(const KaloContext&) override { return Color(0, 0, 0); }
  Color getHairTransparency(const KaloContext&) override { return Color(0, 0, 0); }
  void getHairShadingRecord(const KaloContext& ctx, HairShadingRecord& record) override;
  float getStrandCoordinate(const KaloContext& ctx) override;
  float getStrandRandom(const KaloContext& ctx, int seed) override;
  int getStrandIndex(const KaloContext& ctx) override;
  int getSegmentIndex(const KaloContext& ctx) override;
  void getGlobalKnotPosition(const KaloContext& ctx, int& knot, float& fraction) override;
  HairModShadeData* data;
};

class HairModShadeData final : public DefaultShadeData {
 public:
  explicit HairModShadeData(KaloHairModInstanceBase* inst) : owner(inst) {}
  PluginInterface* getInterface(InterfaceID id) override;
  // Every corner the strand's mapping coordinate at the hit.
  int getFaceTexCoords(Vector corners[3], int channel, const KaloContext& ctx) const override;
  int getMaterialId(const KaloContext& ctx) const;
  // The identifier the render instance keeps.
  int getInstanceId(const KaloContext& ctx) const override;
  // 0 at the root, 1 at the tip; 0 without a hit strand.
  float getStrandCoordinate(const KaloContext& ctx) const;
  HairModHairData hair{this};
  KaloHairModInstanceBase* owner;
};

// The shade instance of modifier hair: strand knots are in world space, so
// object space is world space; static hair moves by its velocity sample.
class HairModShadeInstance final : public PluginBase, public ObjectSpaceInterface {
 public:
  explicit HairModShadeInstance(KaloHairModInstanceBase* inst) : owner(inst) {}
  PluginInterface* getInterface(InterfaceID id) override;
  PluginBase* getPlugin() override { return this; }
  Vector pointToObject(const KaloContext&, const Vector& p) override { return p; }
  Vector vectorToObject(const KaloContext&, const Vector& v) override { return v; }
  Vector vectorFromObject(const KaloContext&, const Vector& v) override { return v; }
  Vector normalToObject(const KaloContext&, const Vector& n) override { return n; }
  Vector pointFromObject(const KaloContext&, const Vector& p) override { return p; }
  // Static hair: the hit point's motion per frame, from the current sample
  // to the velocity sample 8 ticks on; zero without a velocity sample, for
  // a strand it lacks, and for moving hair (its primitives move).
  Vector velocity(const KaloContext& rc) override;
  KaloHairModInstanceBase* owner;
};

// The camera tessellation's level of detail: a knot's signed distance to
// the render camera's view frustum (negative inside), so spans inside keep
// their detail and spans well outside are cut into a quarter of the
// pieces; -1 (full detail) without a camera.
class CameraFrustrumCallbackImpl final : public StrandDetailCallback {
 public:
  explicit CameraFrustrumCallbackImpl(KaloCamera3* camera) : camera(camera) {}
  float detailFactor(const Vector& p) override { return camera ? float(camera->distToFrustrum(p)) : -1.0f; }
  KaloCamera3* camera;
};

// The scene's face of one hair tree: intersections go to the tree; the full
// hit of each thread's last intersection is kept so that the shading
// queries need not trace again.
class HairModScenePrimitive final : public GenericPrimitive {
 public:
  explicit HairModScenePrimitive(GenericPrimitive* tree, const HairModStrandData* start, const HairModStrandData* end,
                                 KaloSurfaceProperties* surface = nullptr, GenericPrimitive* through = nullptr)
      : tree(tree), start(start), end(end), surface(surface), through(through) {}
  // The render instance's, adjusted at each frame begin.
  KaloSurfaceProperties* getSurfaceProperties() override { return surface; }
  int intersectRay(RayRecord& ray) override;
  void getBounds(KaloBBox& box) override { tree->getBounds(box); }
  Vector geometricNormal(const RayRecord& hit) override;
  Vector shadingNormal(const RayRecord& hit) override;
  // The full record of a hit the scene reports; false when nothing of this
  // hair is there.
  bool fullHit(const double origin[3], const Vector& dir, double dist, float time, RayRecord& out);
  // The strand hit of a full record of this tree (slot 9 stays the base's).
  using GenericPrimitive::hitData;
  HairModHit hitData(const RayRecord& full) const;
  int baseId() const;
  GenericPrimitive* tree;
  const HairModStrandData* start;
  const HairModStrandData* end;  // none for static hair
  KaloSurfaceProperties* surface;
  // The global hair tree when the strands are in it (the tree primitive
  // then has no tree of its own): hits are looked up there.
  GenericPrimitive* through;

 private:
  // The knots of strand s, segment k at the hit's time.
  bool segmentAt(const RayRecord& full, int s, int k, HairSegment& knots, HairSegment& tangents) const;
  static std::uint64_t nextSerial();
  const std::uint64_t serial = nextSerial();
};

class KaloHairModInstanceBase : public KRenderInstance, public Shadeable {
 public:
  KaloHairModInstanceBase(KRenderObject* obj, INode* node, KaloCore* core, int renderId, HairModAccess* access,
                          int useGlobalHairTree);
  ~KaloHairModInstanceBase() override;
  void frameEnd(KaloCore* core) override;
  void renderEnd(KaloCore* core) override;
  // A hair hit, with the strand's material id, shaded with the node's
  // material.
  void shade(KaloInterface& ctx) override;
  HairModHit hitOf(const KaloContext& ctx) const;

  HairModAccess* access;
  int useGlobalHairTree;
  // The samples of this frame (one for static hair).
  std::vector<std::unique_ptr<HairModStrandData>> samples;
  HairModShadeData shadeData{this};
  HairModShadeInstance shadeInstance{this};
  std::vector<std::unique_ptr<HairModScenePrimitive>> scenePrimitives;
  // Static hair with a velocity channel: the strands 8 ticks after the
  // frame, and the node's transform then.
  std::unique_ptr<HairModStrandData> velocitySample;
  Matrix3 velocityTm;
  // The frame's shutter (host ticks): a shading context's time is in
  // ticks, the primitives' in the place 0..1 across the shutter.
  double shutterOpen = 0.0, shutterSpan = 0.0;
  float shutterPlace(float time) const;

 protected:
  // Fills `data` with the node's strands at t (the node evaluated then),
  // their tangents; false for no node or no object.
  bool collect(KaloCore* core, INode* hairNode, TimeValue t, HairModStrandData& data);
  // The camera tessellation of the samples, cut at the same knots.
  void tessellate(KaloCore* core, const std::vector<HairModStrandData*>& data);
  // Whether the strands go into the scene's global hair tree: the render's
  // setting and this instance's hair-tree flag both on.
  bool useGlobalTree(KaloScene& scene) const;
  // Adds a tree primitive over the samples to the scene through its
  // geometry server: as a box of its own, or into the global hair tree
  // (`sample`, moving: to `endSample`, its strands there).
  void place(KaloScene& scene, std::unique_ptr<GenericPrimitive> tree, const HairModStrandData* start,
             const HairModStrandData* end, bool global, int id, const StrandSample* sample,
             const StrandSample* endSample);
  void dropGeometry();
  std::vector<std::unique_ptr<GenericPrimitive>> trees;
  // Moving hair: the copies of each interval's two samples, the end
  // directly after the start, as the core's moving tree is built from.
  std::vector<std::unique_ptr<StrandSample[]>> samplePairs;
  std::vector<int> sceneIndices;
  KaloScene* placedIn = nullptr;
};

class KaloHairModInstanceStatic : public KaloHairModInstanceBase {
 public:
  using KaloHairModInstanceBase::KaloHairModInstanceBase;
  void frameBegin(TimeValue t, KaloCore* core) override;
  void compileGeometry(KaloCore* core, KaloScene& scene) override;
};

class KaloHairModInstanceMoving : public KaloHairModInstanceBase {
 public:
  using KaloHairModInstanceBase::KaloHairModInstanceBase;
  void frameBegin(TimeValue t, KaloCore* core) override;
  void compileGeometry(KaloCore* core, KaloScene& scene) override;
};

// The instance a hair-modifier geometry object makes: moving when the
// render sequence has motion blur on.
KRenderInstance* newHairModInstance(KRenderObject* obj, INode* node, KaloCore* core, int renderId,
                                    HairModAccess* access, int useGlobalHairTree);

}  // namespace KUtils
