// The volume grid as renderer geometry: a primitive with a static box that
// rays hit at the grid's first step with emission or opacity, a shadeable
// object that colours those hits, and the per-ray records that let the next
// intersection of the same ray (its continuation behind the hit) march on
// where the last one stopped. The bridge holds no host types; the host's
// shader derives from it, fills the grid and overrides the hooks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kalo/brdf.h"
#include "kalo/dynamicprimitive.h"
#include "kalo/objectspace.h"
#include "kalo/shade.h"
#include "kplugin/pluginbase.h"
#include "kutils/box.h"
#include "volumeshader/volumeshader.h"

namespace KUtils {
class KaloCore;
class KaloContext;
}  // namespace KUtils

class CKaloBridge;

// The constant-colour BRDF through which the renderer lights a point inside
// the grid: every direction on the viewer's side scatters the albedo.
class MyWhiteBRDF : public KUtils::BRDFSampler, public KUtils::BSDFSampler {
 public:
  KUtils::Color colour{1, 1, 1};
  KUtils::Color currentShadow{0, 0, 0};
  KUtils::Color totalShadow{0, 0, 0};
  KUtils::Vector* lightDirectionSum = nullptr;
  bool shadowTracking = false;
  float weight = 1.0f;

  KUtils::Color getDiffuseColor(KUtils::Color& light) override;
  KUtils::Color getLightMult(KUtils::Color& light) override;
  KUtils::Color eval(const KUtils::KaloContext& rc, const KUtils::Vector& direction, KUtils::Color& light,
                     KUtils::Color& unshadowed, float probability, int flags) override;
  void multiplyLight(float factor) override;
  void lightFinished(int) override;
  int getUseIrradianceMap() override { return 2; }
  void traceForward(KUtils::KaloContext&, int) override {}
  int getNumSamples(const KUtils::KaloContext&, int) override { return 0; }
  KUtils::Color getTransparency(const KUtils::KaloContext&) override { return KUtils::Color(0.5f, 0.5f, 0.5f); }
  KUtils::KaloContext* getNewContext(const KUtils::KaloContext& rc, int& samplerId, int mode) override;
  float setupContext(const KUtils::KaloContext& rc, KUtils::KaloContext& next, float u, int mode) override;
  KUtils::BRDFSampler* getBRDF(KUtils::BSDFSide) override { return this; }
  KUtils::Color getBSDFTransparency(const KUtils::KaloContext&) override { return KUtils::Color(0, 0, 0); }
};

// The white BRDF handed out for a grid hit, from the render thread's pool.
class MyWhiteBRDF2 : public MyWhiteBRDF {
 public:
  MyWhiteBRDF2* link = nullptr;
  void traceForward(KUtils::KaloContext& rc, int mode) override;
  // Half see-through where the hit's record says it scatters (the middle
  // value of its third colour above 0), fully see-through elsewhere.
  KUtils::Color getTransparency(const KUtils::KaloContext& rc) override;
  // Half the record's first colour, by that middle value.
  KUtils::Color getSelfIllumination(const KUtils::KaloContext& rc) override;
};

// One render thread's pool of handed-out BRDFs: a free list over blocks
// that live until the bridge goes.
struct BrdfPool {
  static constexpr int kBlock = 64;
  MyWhiteBRDF2* freeList = nullptr;
  int inUse = 0;
  int used = kBlock;  // of the newest block
  std::vector<std::unique_ptr<MyWhiteBRDF2[]>> blocks;
  MyWhiteBRDF2* take();
  void give(MyWhiteBRDF2* b);
};

// The per-ray context of the marching over a renderer context.
class IlluminatorKalo : public VolumeShader::Illuminator {
 public:
  IlluminatorKalo() = default;
  explicit IlluminatorKalo(KUtils::KaloContext* c) : context(c) {}

  KUtils::Color illuminate(const KUtils::Vector& position, const KUtils::Color& albedo,
                           KUtils::Vector* lightDirection) override;
  int rayDepth() override;
  float nextRandom() override;
  void setShader(VolumeShader* shader, int fireOpacityMode) override;
  // For a camera ray seen through atmospheres whose transmittance to the
  // reference distance the renderer applies to the whole hit: the
  // emission at the segment's distance scaled to what the atmospheres let
  // through there instead (a channel whose base is below 1e-17 takes 1e-18
  // and is worked out through the first atmosphere).
  void filterEmission(KUtils::Color& emission, const VolumeSegment& segment) override;
  // Perspective cameras only: at the context's hit point.
  void pixelFootprint(KUtils::Vector& x, KUtils::Vector& y, KUtils::Vector& dx, KUtils::Vector& dy) override;
  void cameraView(CameraView& view) override;
  // Ray flags and the exclusion mask from the context's ray.
  void setFlagsFromContext();
  // Whether the ray was spawned at a hit on the bridge that owns it.
  bool parentHitThisBridge() const;
  // The channel outputs cleared and the request bits set for the render
  // channels the context's channel writer has (shadow and GI ones only
  // when asked).
  void prepareChannels(bool withShadowAndGi);
  // The requested outputs written to the context's channels, for a ray at
  // trace level 0. With `behind` (the transmittance of what was marched,
  // for a segment in front of a hit that has shaded already) the lighting
  // channels keep the hit's values seen through it, and add these.
  void writeChannels(const KUtils::Color* behind = nullptr);
  // Renderer channel id of each request bit (0: none), bits 0 to 10.
  static const int kChannelIds[11];

  // The generator used without a context: the classic 32-bit LCG.
  std::uint32_t randomState = 7;
  KUtils::KaloContext* context = nullptr;
  // The ray's place in the motion-blur interval, 0..1.
  float rayTime = 0;
  // The bridge whose hooks prepare each lighting context.
  CKaloBridge* owner = nullptr;
  VolumeShader* shader = nullptr;
  // Channel-table indexes of the camera rays' normal, depth and third extra
  // channels (-1: none), which the host fills.
  int normalChannel = -1, depthChannel = -1, extraChannel = -1;
  // What the steps marched so far let through (green): the coverage the
  // depth channel's sum is averaged over.
  float depthThrough = 1.0f;
  // Request bits of the camera rays' own channels.
  static constexpr std::uint32_t kWantsNormal = 1u << 12, kWantsDepth = 1u << 13, kWantsExtra = 1u << 14;
};

// Everything the bridge learns about one ray between its calls.
struct RayData {
  VolumeSegment segment;
  int side = 0;
  KUtils::Vector normal{0, 0, 0};
  IlluminatorKalo illuminator;
  double exitDistance = 0;
  // A shadow ray's record: what the whole stretch of the grid it crosses
  // lets through, integrated in its one hit.
  bool shadowIntegrated = false;
  KUtils::Color shadowThrough{1, 1, 1};
  // The solid road: the grid-space ray (its start and end the searched
  // stretch, the end the hit), the isosurface step, whether the hit lies on
  // the clipping geometry, whether the side came from the ray's path, and
  // the ray's time.
  SlabRay ray;
  float isoStep = 0;
  int clipped = 0;
  bool sideKnown = false;
  float time = 0;
  // The world ray the record was made for: a continuation of the same ray
  // starts further along it (the renderer moves the origin to the hit).
  double worldOrigin[3] = {0, 0, 0};
  KUtils::Vector worldDirection{0, 0, 0};
};

// A stored record and the identifier of the ray that stored it.
struct RayItem {
  std::uint32_t id = 0;
  RayData data;
};

// One render thread's records of a lane, indexed by trace level.
struct RayTable {
  int count = 0, capacity = 0;
  RayItem* items = nullptr;
  ~RayTable() { delete[] items; }
  void grow(int n);
};

struct LaneEntry {
  RayTable** tables = nullptr;
  int count = 0;
};

// The object-space answers for hits on the grid: the node's placement at
// the ray's time, blended between the shutter's opening and its close.
class ShadeInst : public PluginBase, public KUtils::ObjectSpaceInterface {
 public:
  explicit ShadeInst(CKaloBridge* b) : bridge(b) {}
  // Object to world at the shutter's opening, and at its close when the
  // node moves (the opening's otherwise).
  void setTransform(const KUtils::Transform& start, const KUtils::Transform* end = nullptr);
  PluginInterface* getInterface(InterfaceID id) override;
  PluginBase* getPlugin() override { return this; }
  KUtils::Vector pointToObject(const KUtils::KaloContext& rc, const KUtils::Vector& p) override;
  KUtils::Vector vectorToObject(const KUtils::KaloContext& rc, const KUtils::Vector& v) override;
  KUtils::Vector vectorFromObject(const KUtils::KaloContext& rc, const KUtils::Vector& v) override;
  KUtils::Vector normalToObject(const KUtils::KaloContext& rc, const KUtils::Vector& n) override;
  KUtils::Vector pointFromObject(const KUtils::KaloContext& rc, const KUtils::Vector& p) override;
  // The grid's velocity at the hit, in world space.
  KUtils::Vector velocity(const KUtils::KaloContext& rc) override;
  // World to object at interval fraction t.
  KUtils::Transform worldToObjectAt(float t) const;
  KUtils::Transform objectToWorldAt(float t) const;
  static KUtils::Transform inverseOf(const KUtils::Transform& t);

  CKaloBridge* bridge;
  KUtils::Transform toWorld = KUtils::Transform::identity(), toObject = KUtils::Transform::identity();
  KUtils::Transform toWorldEnd = KUtils::Transform::identity(), toObjectEnd = KUtils::Transform::identity();

 private:
  float timeOf(const KUtils::KaloContext& rc) const;
};

// The bridge's geometry generator: the object its detail slots (8, 9 and
// 11 to 15) forward to, registered with the core at render event 4.
class KLGeomGenerator : public KUtils::DynamicPrimitive<KUtils::StaticBox> {
 public:
  explicit KLGeomGenerator(CKaloBridge* b) : bridge(b) {}
  // 8: the details of each ray of a packet (a KUtils::IntersectionData
  // per ray, its distance given): packets carry no contexts, so no record
  // tells a normal; each faces its ray.
  void hitDataPacket(const KUtils::RayPacket& p, void* data) override;
  // 9: the details of a hit (a KUtils::IntersectionData).
  void hitData(const KUtils::RayRecord& hit, void* data) override;
  KUtils::Shadeable* getShadeable(const KUtils::RayRecord&) override;                 // 11: the bridge's
  PluginBase* getShadeInstance(const KUtils::RayRecord&) override;                    // 12: the bridge's
  PluginBase* getShadeData(const KUtils::RayRecord&) override { return nullptr; }     // 13
  int query14() override { return 0; }                                                // 14
  KUtils::KaloSurfaceProperties* getSurfaceProperties() override { return surface; }  // 15: null
  int intersectRay(KUtils::RayRecord&) override { return 0; }
  void getBox(KUtils::StaticBox& out) override;
  void splitBox(int axis, float position, KUtils::StaticBox& lower, KUtils::StaticBox& upper) override;

  CKaloBridge* bridge;
  // Set when the bridge registers the generator.
  int tag = 0;
  KUtils::KaloSurfaceProperties* surface = nullptr;
};

class CKaloBridge : public KUtils::BunchPrimitive<KUtils::StaticBox>, public KUtils::Shadeable, public VolumeShader {
 public:
  static constexpr std::uint32_t kPrimitiveKind = 0x4F5A2931u;
  static constexpr int kLanes = 64;
  // Rays deeper than this keep no record (and are not hit): a table never
  // grows past it whatever depth a context reports.
  static constexpr int kMaxTraceLevel = 255;
  enum RenderEvent { kRenderBegin = 0, kRenderEnd = 1, kFrameBegin = 2, kFrameEnd = 3, kRegister = 4 };

  // The generator is the primitive's wrapped object from the start, so
  // that the detail slots answer before (and without) the registration.
  CKaloBridge() { owner = &geomGenerator; }
  ~CKaloBridge() override;
  CKaloBridge(const CKaloBridge&) = delete;
  CKaloBridge& operator=(const CKaloBridge&) = delete;

  // Hooks of the host shader.
  virtual void shadeSurface(KUtils::KaloContext& context) { (void)context; }
  virtual bool isShadeable(KUtils::KaloContext& context) {
    (void)context;
    return true;
  }
  virtual void prepareLighting(KUtils::KaloContext& context) { (void)context; }
  virtual bool ignoresShadowsFrom(CKaloBridge* other, KUtils::KaloContext& context) {
    (void)other;
    (void)context;
    return false;
  }
  // Called on the shading context before a hit is shaded: the host hands
  // the context the render instance the hit belongs to.
  virtual void handOverInstance(KUtils::KaloContext& context) { (void)context; }

  // The world box over the grid's corners at both ends of the interval
  // when it moves, at its start otherwise.
  void computeBBox();
  // Render begin, render end, frame begin, frame end (the ray tables);
  // registration (event 4): two new tags from the core's registration
  // object, the second the generator's, then the generator registered with
  // itself as the wrapped object under the first.
  void onRenderEvent(int event, KUtils::KaloCore* core);
  // The same with the render thread count given (what the core reports).
  void onRenderEvent(int event, int threadCount);

  // 0 no hit, 2 a volume hit; the ray is shortened to the hit. A ray
  // without context is not hit.
  int intersectRay(KUtils::RayRecord& ray, LaneEntry& lane);

  // The primitive.
  int intersectRay(KUtils::RayRecord& ray) override;
  int primitiveTypeFlags() override { return 0; }
  std::uint32_t primitiveKind() const { return kPrimitiveKind; }
  void getBox(KUtils::StaticBox& out) override { out = bbox; }
  void splitBox(int axis, float position, KUtils::StaticBox& lower, KUtils::StaticBox& upper) override;
  KUtils::Vector geometricNormal(const KUtils::RayRecord& hit) override;
  int intersectPacket(const KUtils::RayBunch& rays, KUtils::HitBunch& hits, const double* lower, const double* upper,
                      const int* list, int count) override;

  // A BSDF for a hit (null before render begin), given back by deleteBSDF
  // on the same thread.
  KUtils::BSDFSampler* newBSDF(KUtils::KaloContext& context);
  void deleteBSDF(KUtils::KaloContext& context, KUtils::BSDFSampler* bsdf);

  // The shadeable part.
  void shade(KUtils::KaloInterface& context) override;
  const char* getName() override { return "TorvinFDGeom"; }

  // The clipping geometry's part of a solid hit: 1 when the record holds
  // an accepted hit (on the surface inside the geometry, or on the
  // geometry's face where it cuts the liquid), 0 when the ray misses.
  int ProcessGizmo(RayData& record, KUtils::RayRecord& ray, bool found, bool startsInside);
  // Whether a world point lies inside the clipping geometry (inverted with
  // mode bit 2.3).
  bool insideGizmo(const double world[3]);

  // Records (the tables of one lane).
  // The stored record of a context's ray, or null.
  static RayData* findRayData(const LaneEntry& lane, const KUtils::KaloContext& context);
  static bool loadRayData(const LaneEntry& lane, const KUtils::KaloContext& context, RayData& out);
  static void storeRayData(LaneEntry& lane, const KUtils::KaloContext& context, const RayData& record);
  static void allocLane(LaneEntry& lane, int threadCount);
  static void freeLane(LaneEntry& lane);
  static void clearLane(LaneEntry& lane, int threadCount);
  // The identifier of a context's ray: 0 for none.
  static std::uint32_t rayIdOf(const KUtils::KaloContext& context);
  // The trace level, thread and lane of a context's ray.
  static int traceLevelOf(const KUtils::KaloContext& context);

  KLGeomGenerator geomGenerator{this};
  LaneEntry rayTables[kLanes];
  KUtils::Box bbox = KUtils::Box::empty();
  KUtils::KaloCore* core = nullptr;
  ShadeInst shadeInst{this};
  // One pool per render thread, made at render begin.
  std::vector<BrdfPool> brdfPools;
  // The channel-table indexes of the normal, depth and third extra channels
  // of camera rays (-1: none), set by the host before the render; every
  // ray's illuminator takes them.
  int channelIndexes[3] = {-1, -1, -1};

 private:
  // The intersection itself; a lane of a packet has no context and keeps
  // no record.
  int intersectLane(KUtils::RayRecord& ray, LaneEntry& lane);
  int intersectSolid(KUtils::RayRecord& ray, LaneEntry& lane, double D);
  // A shadow ray's record marched on from its first step to the end of its
  // stretch, what it lets through kept in the record.
  void integrateShadow(RayData& record, float time);
  // A camera ray's new step into its depth channel's sum: its depth along
  // the view (the frame camera's, else along the ray) weighted by what the
  // steps in front let through of its opacity.
  static void addStepDepth(RayData& record);
};

// Result of a shading call that shows nothing.
void writeEmptyResult(KUtils::KaloContext& context);
