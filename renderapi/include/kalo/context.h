// The shading context of the renderer core. One context describes one ray
// being shaded: the ray, how it was spawned (flags, depths, weights), what it
// hit, and the result the shading leaves. Contexts come from per-thread
// stacks of the core: newSpawnContext and newSameContext take one and
// releaseContext gives it back; nothing is allocated per ray.
//
// Every context the core hands out is a KaloInterface: the core context and,
// in the same object, a host shade context (see kalo/interface.h).
//
// The virtual operations are in their binary slot order (noted at each);
// fields are public members and are read and written by name.
#pragma once

#include <cstdint>

#include "kalo/api.h"
#include "kalo/volume.h"
#include "kutils/color.h"
#include "kutils/vector.h"

class PluginBase;

namespace KUtils {

struct KaloSurfaceProperties;

class BRDFSampler;
class BSDFSampler;
class Fragment;
class KaloAtmosphere;
class KaloCore;
class KaloInterface;
class KaloVolume;
class KaloGlobalLightManager;
class RenderChannelSink;
class Shadeable;
class TextureInterface;
struct KaloRenderSettings;

// Ray differentials: how the origin and the direction change per pixel step
// in x and in y.
struct KaloRayDiffs {
  Vector dPdx, dPdy;  // origin
  Vector dDdx, dDdy;  // direction
};

// The result a shading leaves in its context. Before a BRDF traces forward
// the core sets it to opaque black (colour 0, transparency 0, alpha 1, alpha
// transparency 0).
struct KaloShadeResult {
  Color color;
  Color transparency;
  Color alpha;
  Color alphaTransparency;      // the raw transparency
  Color followingTransparency;  // the transparency the next layer sees
  int matte;                    // flag 8: matte surface

  void setOpaqueBlack() {
    color.makeZero();
    transparency.makeZero();
    alpha = Color(1.0f);
    alphaTransparency.makeZero();
    followingTransparency.makeZero();
    matte = 0;
  }
  void setTransparentBlack() {
    color.makeZero();
    transparency = Color(1.0f);
    alpha.makeZero();
    alphaTransparency = Color(1.0f);
    followingTransparency = Color(1.0f);
    matte = 0;
  }
};

// A hit record placed into a context with setRayResult (no tracing).
struct KaloHitRecord {
  double dist;
  double point[3];
  Vector normal;   // shading normal
  Vector gnormal;  // geometric normal
  int backSide;
  int geomId, primId;
  float bary[3];
  Shadeable* shadeable;
  int renderId = -1;     // of the object hit (findNearest fills it)
  int surfaceFlags = 0;  // the object's surfaceflags (findNearest fills them)
};

// Per-render-thread data. The thread index (0 .. thread count - 1) selects
// every per-thread resource, the materials' BSDF pools among them.
class KALO_API KaloThreadData {
 public:
  int getThreadIndex() const { return threadIndex; }

  // A small per-thread record a volume shader can store and fetch between
  // calls: a size word and up to 64 bytes of payload. store() refuses larger
  // payloads (returns 0).
  int storeVolumeData(const void* data, int size);
  int fetchVolumeData(void* data, int capacity) const;

  // Per-thread serial counter for paths.
  std::uint64_t nextPathSerial() { return ++pathSerial; }

  int threadIndex = 0;

 protected:
  KaloThreadData() = default;
  ~KaloThreadData() = default;

  int volumeDataSize = 0;
  unsigned char volumeData[64] = {};
  std::uint64_t pathSerial = 0;
};

class KALO_API KaloContext {
 public:
  // ---- operations, in slot order ----
  virtual void init(KaloThreadData* threadData, KaloCore* core);             // slot 0
  virtual void setRayResult(int kind, const KaloHitRecord* hit, int layer);  // slot 1
  virtual void releaseContext() = 0;                                         // slot 2
  virtual void clear(int a, int b, int c, int d, int e);                     // slot 3
  virtual void setRay(int kind, const Color& weight, const double origin[3], const Vector& dir, float time, double tmin,
                      double tmax, const KaloRayDiffs* diffs, const Color& color);  // slot 4
  // mode 0: a scratch copy of this context; 1: the continuation of this ray
  // past its hit.
  virtual KaloContext* newSameContext(int mode) = 0;  // slot 5
  // A child ray from this context's hit: kind (0 environment, 1 shadow,
  // 2 spawned, 3 transmit), ray weight, ray-type flags and the normal (or
  // direction) the child is spawned about. The direction is set later by
  // the BRDF's setupContext. Raises the diffuse depth when flags has 0x10.
  virtual KaloContext* newSpawnContext(int kind, const Color& weight, std::uint32_t flags,
                                       const Vector& normalOrDir) = 0;  // slot 6
  // Direct light at this context's hit through brdf: the light loop.
  virtual Color evalLight(BRDFSampler& brdf) = 0;  // slot 7
  virtual Fragment* getGBufferFragment();          // slot 8
  virtual KaloVolume* openVolume();                // slot 9
  // The medium the ray travels in: the top of its volume stack, or null.
  virtual KaloVolume* currentVolume();  // slot 10
  virtual float getRelativeIOR();       // slot 11
  virtual int isFilteringRequired();    // slot 12
  // Negates the shading and geometric normals and toggles normalFlipped.
  virtual void flipNormal();        // slot 13
  virtual void initSpawnContext();  // slot 14
  // Rays spawned from this context see tex as the environment when priority
  // is at least the current one.
  virtual void setEnvironmentOverride(TextureInterface* tex, int priority, int arg);  // slot 15
  // Shades this context's hit with bsdf: light loop, traceForward, then
  // self-illumination. Null gives an opaque black result.
  virtual void evalBSDF(BSDFSampler* bsdf, int doDiffuse) = 0;  // slot 16

  // ---- helpers ----
  KaloThreadData* getThreadData() const { return threadData; }
  int getThreadIndex() const { return threadData ? threadData->threadIndex : 0; }
  KaloCore* getCore() const { return core; }
  const KaloRenderSettings& getSettings() const { return *settings; }
  KaloGlobalLightManager* getLightManager() const { return lightManager; }
  // Every context of the core is a KaloInterface.
  KaloInterface& getInterface();
  const KaloInterface& getInterface() const;
  int getSamplingMode() const { return modeByte & 3; }
  void setSamplingMode(int m) { modeByte = (modeByte & ~3) | (m & 3); }
  // Sample index (i of n) and sampler id: what getDMCParam is keyed by.
  void setSampleIndex(int index, int count) {
    sampleIndex = index;
    sampleCount = count;
  }
  // The ray's start point as a vector (the origin is kept in doubles).
  Vector getRayOrigin() const { return Vector(float(rayOrigin[0]), float(rayOrigin[1]), float(rayOrigin[2])); }
  Vector getHitPoint() const { return Vector(float(hitPoint[0]), float(hitPoint[1]), float(hitPoint[2])); }
  // The shading normal turned to face the incoming ray.
  Vector getFacingNormal() const { return dot(normal, rayDir) > 0.0f ? -normal : normal; }
  // The geometric normal of the face being shaded: the face that was hit,
  // or the other one while the normals are flipped (a layer built facing
  // the other side, as the far face of a two-sided sheet). Light that face
  // receives comes from the side this normal points to.
  Vector getShadedFaceGNormal() const { return backSide ? -gnormal : gnormal; }
  // The shading normal on the side of that face. A bumped normal tilted
  // under the face is mirrored back above it, so that the hemisphere about
  // it is never mostly inside the surface.
  Vector getShadedFaceNormal() const {
    const Vector g = getShadedFaceGNormal();
    const Vector n = backSide ? -normal : normal;
    const float d = dot(n, g);
    return d < 0.0f ? n - g * (2.0f * d) : n;
  }

  // ---- ray ----
  double rayOrigin[3] = {0.0, 0.0, 0.0};
  Vector rayDir{0.0f, 0.0f, 1.0f};
  Vector rayDirDiff{0.0f, 0.0f, 1.0f};  // direction copy the differentials are taken about
  double tmin = 0.0, tmax = 1e18;
  float time = 0.0f;
  KaloRayDiffs rayDiffs{};
  int hasRayDiffs = 0;
  float imageX = 0.0f, imageY = 0.0f;  // image-plane position of the camera sample
  int pixelX = 0, pixelY = 0;
  int cameraSample = 0;
  // Primitive the ray starts on (skipped by the trace): geometry id << 32 | primitive id, -1 for none.
  std::int64_t skipTag = -1;

  // ---- classification ----
  std::uint32_t rayFlags = 0;    // ray-type flags, kalo/flags.h rayflags
  std::uint32_t shadeFlags = 0;  // shading flags, kalo/flags.h shadeflags
  std::uint32_t hairFlags = 0;
  int rayKind = 0;
  int modeByte = 0;      // low two bits: sampling mode
  int rayClass = 0;      // 3 = estimate ray (no or one light sample)
  int rayDepth = 0;      // total depth
  int diffuseDepth = 0;  // diffuse bounces so far (raised by every 0x10 spawn)
  int scatterDepth = 0;
  int transparencyLevel = 0;  // pass-through continuations of this ray

  // ---- weights ----
  Color pathWeight{1.0f, 1.0f, 1.0f};  // product of the ray weights from the camera
  Color rayWeight{1.0f, 1.0f, 1.0f};   // colour multiplier of this ray
  float weightRecord = 1.0f;           // the weight record of 0x20 rays
  int hasWeightRecord = 0;
  // Density of the sampled direction (kalo/units.h units; 1e18 = delta):
  // written by the spawning BRDF's setupContext, read by emitters for MIS.
  float sampleWeight = 1e18f;

  // ---- hit ----
  int hitState = 0;  // 0 no hit yet, 1 hit, 2 missed
  double hitDist = 0.0;
  double hitPoint[3] = {0.0, 0.0, 0.0};
  Vector dPdx{0, 0, 0}, dPdy{0, 0, 0};
  int hasDerivs = 0;
  Vector normal{0, 0, 1};      // shading normal (writable)
  Vector gnormal{0, 0, 1};     // geometric normal
  Vector origNormal{0, 0, 1};  // shading normal before any bump
  int backSide = 0;            // the ray hit the back of the surface
  int normalFlipped = 0;       // the normals have been flipped (flipNormal)
  int geomId = -1, primId = -1;
  float bary[3] = {0, 0, 0};
  Shadeable* shadeable = nullptr;
  PluginBase* shadeInstance = nullptr;
  PluginBase* shadeData = nullptr;
  // The hit object's render instance (KaloObjectDesc::instance: a
  // KRenderInstance of the host plug-in), when it has one.
  void* instance = nullptr;
  int surfaceFlags = 0;  // kalo/flags.h surfaceflags of the hit object
  int renderId = -1;
  int gbufferId = 0;
  int mtlId = 0;
  void* node = nullptr;  // host node of the hit object, when it has one
  // The hit object's surface properties (kalo/surfaceproperties.h), null
  // when it keeps none.
  const KaloSurfaceProperties* surfaceProperties = nullptr;
  // Three colours the context's copy of the intersection record carries
  // for the primitive that was hit: the second is the hit's diffuse
  // colour; the first and third are the primitive's own (a volume's
  // emission and its coverage, whose middle value tells whether the hit
  // scatters).
  Color recordColors[3] = {Color(0.0f), Color(0.0f), Color(0.0f)};

  // ---- result ----
  KaloShadeResult result{};
  Color shadowTransmission{1.0f, 1.0f, 1.0f};  // shadow contexts: light left after occluders

  // ---- links ----
  KaloContext* parent = nullptr;
  KaloThreadData* threadData = nullptr;
  KaloCore* core = nullptr;
  const KaloRenderSettings* settings = nullptr;
  KaloGlobalLightManager* lightManager = nullptr;
  RenderChannelSink* channels = nullptr;  // the sample's channel sink, or null
  TextureInterface* envOverride = nullptr;
  int envPriority = -1;

  // ---- volumes ----
  // The media the ray is inside, innermost first (null: none). The core
  // passes the stack on to every child; a refraction that crosses a surface
  // whose material has a volume (hitVolume) enters it or, leaving the
  // volume on top, drops it.
  const KaloVolumeLink* volumes = nullptr;
  KaloVolumeLink enteredVolume{};  // the entry this context pushed, if any
  // The volume behind the surface that was hit (its material's inside), or
  // null; set when the hit is shaded.
  KaloVolume* hitVolume = nullptr;
  // The medium on the far side of the current one, or null.
  KaloVolume* volumeBehindCurrent() const { return volumes && volumes->below ? volumes->below->volume : nullptr; }
  // True when the ray direction leaves the hit surface through its front
  // (the side the unflipped geometric normal points to).
  bool rayLeavesSurface() const { return (dot(rayDir, gnormal) >= 0.0f) != (normalFlipped != 0); }

  // ---- atmospheres ----
  // The frame's atmospheres (KaloFrameData::atmospheres) the ray is seen
  // through, in order, and their count.
  KaloAtmosphere* const* atmospheres = nullptr;
  int numAtmospheres = 0;
  // What the atmospheres let through from the ray's start to the reference
  // distance along it, per channel, where the core has worked it out for
  // the whole hit (white: nothing; the core applies it to the hit's result
  // after shading), and that distance.
  Color atmosphereBase{1.0f, 1.0f, 1.0f};
  double atmosphereReference = 0.0;

  // ---- material graph ----
  // How many sub-material BSDF requests are open around the one being made
  // now at this context: materials that build their sub-materials' BSDFs
  // count themselves in it, so that a graph too deep (or with a cycle) is
  // stopped and reported instead of exhausting the stack.
  int materialDepth = 0;

  // ---- sampler state ----
  std::uint64_t dmcKey = 0;
  // The path this ray belongs to: a new serial of the thread for every
  // camera ray and every spawned ray; the continuation of a ray past a
  // see-through hit keeps its serial (volumes tell a segment they have seen
  // by it and the ray depth).
  std::uint64_t pathSerial = 0;
  int sampleIndex = 0, sampleCount = 1;
  int samplerId = 0;
  int spawnCount = 0;  // children spawned so far; decorrelates their sequences

 protected:
  KaloContext() = default;
  KaloContext(const KaloContext&) = default;
  KaloContext& operator=(const KaloContext&) = default;
  ~KaloContext() = default;
};

namespace ctxslot {
enum {
  init,
  setRayResult,
  releaseContext,
  clear,
  setRay,
  newSameContext,
  newSpawnContext,
  evalLight,
  getGBufferFragment,
  openVolume,
  currentVolume,
  getRelativeIOR,
  isFilteringRequired,
  flipNormal,
  initSpawnContext,
  setEnvironmentOverride,
  evalBSDF,
  traceAndShade,
  traceShadow,
  findNearest,
  traceDir,
  evalEnvironment,
  getDMCValue,
  count
};
}

}  // namespace KUtils
