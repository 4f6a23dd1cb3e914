// The core's shading context: spawning and releasing, tracing, the shading
// of a hit (light loop, traceForward, self-illumination), shadows and the
// environment with its emitter weights.
#include "context/shading_context.h"

#include "kalo/atmosphere.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <new>
#include <typeinfo>

#include "kalo/atmosphere.h"
#include "kalo/brdf.h"
#include "kalo/core.h"
#include "kalo/flags.h"
#include "kalo/fragment.h"
#include "kalo/lightlist.h"
#include "kalo/lights.h"
#include "kalo/shade.h"
#include "kalo/shadedata.h"
#include "kalo/surfaceproperties.h"
#include "kalo/texture.h"
#include "kalo/units.h"
#include "kutils/exception.h"
#include "kutils/fragmentmanager.h"
#include "kutils/klregiondata.h"
#include "lights/dome_emitter.h"
#include "lights/light_shadows.h"
#include "render/frame_state.h"
#include "render/scene_impl.h"
#include "render/user_primitive.h"
#include "sampling/dmc.h"
#include "shading/lambert_probe.h"

namespace KUtils {

namespace {}  // namespace

// Field by field (see the tracer's setupRay): the ray's fields were mostly
// just written one at a time by whoever set the ray up.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-slp-vectorize", "no-store-merging")))
#endif
tracer::TraceRay
traceRayOf(const KaloContext& c) {
  tracer::TraceRay r;
  traceRayOf(static_cast<const ShadingContext&>(c), r);
  return r;
}

#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-slp-vectorize", "no-store-merging")))
#endif
void traceRayOfFields(const ShadingContext& c, tracer::TraceRay& r) {
  traceRayOf(c, r);
}

namespace {

// The core context's plain fields, rayOrigin to spawnCount: every byte of it
// past the table pointer (spawnInto's size check holds the size).
constexpr std::size_t kCoreBlockBytes = sizeof(KaloContext) - sizeof(void*);
// The block starts past the table pointer of a context aligned to its
// cache line: a head of this many bytes brings the moves after it to
// 32-byte boundaries, where none of them is split across two lines.
constexpr std::size_t kCoreBlockHead = 32 - sizeof(void*);
static_assert(kCoreBlockHead == 24 && (kCoreBlockBytes - kCoreBlockHead) % 32 == 8,
              "the wide copy's head, 32-byte moves and 8-byte tail cover the block");
static_assert(alignof(ShadingContext) % 32 == 0, "the wide copy's moves keep to the context's 32-byte boundaries");

// The block copied in 32-byte moves, all unrolled: the library's copy does
// the same moves behind a size dispatch and a loop about twice as long,
// once every camera sample.
[[gnu::target("avx")]] void copyCoreBlockWide(void* to, const void* from) {
  auto* d = static_cast<char*>(to);
  const auto* s = static_cast<const char*>(from);
  std::memcpy(d, s, 16);
  std::memcpy(d + 16, s + 16, 8);
  constexpr std::size_t kTail = kCoreBlockBytes - 8;
#pragma GCC unroll 32
  for (std::size_t i = kCoreBlockHead; i < kTail; i += 32)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)));
  std::memcpy(d + kTail, s + kTail, 8);
}
// Whether the processor has those moves.
const bool kWideCopy = (__builtin_cpu_init(), __builtin_cpu_supports("avx"));

inline Point3 toPoint3(const Vector& v) { return Point3(v.x, v.y, v.z); }
inline Vector toVector(const Point3& p) { return Vector(p.x, p.y, p.z); }

}  // namespace

// ---------------------------------------------------------------- stacks

CoreThreadData::CoreThreadData(int index) { threadIndex = index; }
CoreThreadData::~CoreThreadData() = default;

void CoreThreadData::grow() {
  if (int(all.size()) >= limit)
    throw ExceptionMsg("[KaloContext] Context stack of render thread %d exhausted (%d contexts in use)", threadIndex,
                       used);
  all.push_back(std::make_unique<ShadingContext>());
  freeList.push_back(all.back().get());
}

void CoreThreadData::reclaimAll() {
  freeList.clear();
  for (auto& c : all) {
    c->inUse = false;
    freeList.push_back(c.get());
  }
  used = 0;
}

// ---------------------------------------------------------------- lifecycle

[[gnu::init_priority(101)]] const ShadingContext ShadingContext::blankOnLoad;

void ShadingContext::init(KaloThreadData* td, KaloCore* c) {
  KaloContext::init(td, c);
  coreThread = static_cast<CoreThreadData*>(td);
}

ShadingContext* ShadingContext::newRoot(CoreThreadData& td, FrameState& frame) {
  ShadingContext* c = td.take();
  c->startRoot(td, frame);
  return c;
}

void ShadingContext::startRoot(CoreThreadData& td, FrameState& f) {
  resetToBlank();
  frame = &f;
  coreThread = &td;
  threadData = &td;
  core = f.core;
  atmospheres = f.atmospheres.data();
  numAtmospheres = int(f.atmospheres.size());
  settings = f.settings;
  lightManager = f.lightManager;
  sink.setFragment(nullptr);
  result.setOpaqueBlack();
  doMaps = f.settings->textureMapsOn;
}

void ShadingContext::resetToBlank() {
  // Everything of the previous use goes; the stack bookkeeping stays. The
  // core context's fields, rayOrigin to spawnCount, are plain data and go
  // in one block copy instead of field by field.
  const ShadingContext& blank = blankContext();
  // (The context test checks that spawnCount ends the core context.)
  // (The sampler's cache stays as it is: see DmcCache. 48 of the bytes
  // below are the padding before it, which starts a line.)
  static_assert(sizeof(ShadingContext) - sizeof(KaloContext) - sizeof(DmcCache) == 376,
                "a field was added to the host face or the core's context: reset it here");
  const char* from = reinterpret_cast<const char*>(&blank.rayOrigin);
  std::size_t bytes = std::size_t(reinterpret_cast<const char*>(&blank.spawnCount + 1) - from);
  if (bytes == kCoreBlockBytes && kWideCopy) [[likely]] {
    copyCoreBlockWide(&rayOrigin, from);
  } else {
    // The library's copy (wide vector moves where the processor has them)
    // instead of the compiler's inline sequence of 16-byte moves.
    asm("" : "+r"(bytes));
    std::memcpy(static_cast<void*>(&rayOrigin), from, bytes);
  }
  static_cast<ShadeContext&>(*this) = blank;
  takeLightFrom(blank);
  frame = nullptr;
  spawnNormal = blank.spawnNormal;
  shutterTime = 0.0f;
  resetTransforms();
  spawnPending = kSpawnDone;
  sink = blank.sink;
  dmcCache = blank.dmcCache;
}

void ShadingContext::startChild(ShadingContext& c) const {
  c.resetToBlank();
  c.frame = frame;
  c.atmospheres = atmospheres;
  c.numAtmospheres = numAtmospheres;
  c.coreThread = coreThread;
  c.threadData = threadData;
  c.core = core;
  c.settings = settings;
  c.lightManager = lightManager;
  c.parent = const_cast<ShadingContext*>(this);
  c.time = time;
  c.shutterTime = shutterTime;
  c.pixelX = pixelX;
  c.pixelY = pixelY;
  c.imageX = imageX;
  c.imageY = imageY;
  c.cameraSample = cameraSample;
  c.envOverride = envOverride;
  c.envPriority = envPriority;
  c.shadeFlags = shadeFlags;
  c.sink.setFragment(nullptr);
  c.channels = nullptr;
  c.doMaps = doMaps;
  c.globContext = globContext;
  c.volumes = volumes;
  c.pathSerial = pathSerial;
}

// The child's ray, from where this context's ray hit, and its result: what
// a light's sampler and loop write again before anything reads them.
[[gnu::always_inline]] inline void ShadingContext::spawnRay(ShadingContext& c, const Vector& normalOrDir) const {
  for (int i = 0; i < 3; i++) c.rayOrigin[i] = hitPoint[i];
  c.rayDir = normalOrDir;
  c.tmin = surfaceProperties ? surfaceProperties->rayOffset : 0.0;
  c.tmax = settings->distanceLimitOn ? settings->distanceLimit : 1e18;
  c.result = KaloShadeResult{};
  c.shadowTransmission = Color(1.0f);
}

// The rest of the spawn, for a child whose lead is written.
[[gnu::always_inline]] inline void ShadingContext::spawnRest(ShadingContext& c, int kind, const KUtils::Color& weight,
                                                             std::uint32_t flags, std::uint32_t childFlags,
                                                             int depth) const {
  const ShadingContext& blank = blankContext();
  // ---- the core context, in declaration order
  c.pathSerial = threadData ? threadData->nextPathSerial() : 0;
  c.time = time;
  c.rayDiffs.dPdx = dPdx;
  c.rayDiffs.dPdy = dPdy;
  c.rayDiffs.dDdx = Vector(0, 0, 0);
  c.rayDiffs.dDdy = Vector(0, 0, 0);
  c.hasRayDiffs = hasDerivs;
  c.imageX = imageX;
  c.imageY = imageY;
  c.pixelX = pixelX;
  c.pixelY = pixelY;
  c.cameraSample = cameraSample;
  c.rayFlags = childFlags;
  c.shadeFlags = shadeFlags;
  c.hairFlags = 0;
  c.rayKind = kind;
  c.modeByte = 0;
  c.rayClass = 0;
  c.rayDepth = depth;
  c.diffuseDepth = diffuseDepth + ((flags & rayflags::kGI) ? 1 : 0);
  c.scatterDepth = scatterDepth;
  c.transparencyLevel = 0;
  c.pathWeight = pathWeight * weight;
  c.rayWeight = weight;
  c.weightRecord = 1.0f;
  c.hasWeightRecord = 0;
  c.sampleWeight = kDeltaDensity;
  c.hitState = 0;
  c.hitDist = 0.0;
  for (int i = 0; i < 3; i++) c.hitPoint[i] = hitPoint[i];
  // The parent's hit stays visible to the BSDF that sets the child up.
  c.dPdx = dPdx;
  c.dPdy = dPdy;
  c.hasDerivs = hasDerivs;
  c.normal = normal;
  c.gnormal = gnormal;
  c.origNormal = origNormal;
  c.backSide = backSide;
  c.normalFlipped = normalFlipped;
  c.geomId = -1;
  c.primId = -1;
  for (float& b : c.bary) b = 0.0f;
  c.shadeable = nullptr;
  c.shadeInstance = nullptr;
  c.shadeData = nullptr;
  c.instance = nullptr;
  c.surfaceFlags = 0;
  c.renderId = -1;
  c.gbufferId = 0;
  c.mtlId = 0;
  c.node = nullptr;
  c.surfaceProperties = nullptr;
  for (KUtils::Color& k : c.recordColors) k.makeZero();
  c.threadData = threadData;
  c.core = core;
  c.lightManager = lightManager;
  c.channels = nullptr;
  c.envOverride = envOverride;
  c.envPriority = envPriority;
  c.volumes = volumes;
  c.enteredVolume = KaloVolumeLink{};
  c.hitVolume = nullptr;
  c.materialDepth = 0;
  c.spawnCount = 0;

  // ---- the host face
  static_cast<ShadeContext&>(c) = blank;
  c.mode = (childFlags & rayflags::kShadow) ? SCMODE_SHADOW : SCMODE_NORMAL;
  c.shadow = (childFlags & rayflags::kShadow) ? TRUE : FALSE;
  c.rayLevel = depth;
  c.doMaps = doMaps;
  c.globContext = globContext;

  // ---- the core's own
  c.resetTransforms();
  c.sink = RenderChannelSink();

  // A refraction through a surface with a medium behind it enters the
  // medium, or leaves it when it is the one the ray is in.
  if ((flags & rayflags::kRefract) && hitVolume) {
    if (!rayLeavesSurface()) {
      c.enteredVolume.volume = hitVolume;
      c.enteredVolume.below = volumes;
      c.volumes = &c.enteredVolume;
    } else if (volumes && volumes->volume == hitVolume) {
      c.volumes = volumes->below;
    }
  }
}

KaloContext* ShadingContext::newSpawnContext(int kind, const KUtils::Color& weight, std::uint32_t flags,
                                             const Vector& normalOrDir) {
  ShadingContext* c = coreThread->take();
  spawnInto(*c, kind, weight, flags, normalOrDir);
  return c;
}

namespace {
constexpr std::uint32_t kGIFlags = rayflags::kGI | rayflags::kRefill;
}  // namespace

ShadingContext* ShadingContext::newGIContext(const Vector& normal) {
  ShadingContext* c = coreThread->take();
  const std::uint32_t childFlags = childFlagsOf(kGIFlags);
  const int depth = rayDepth + 1;
  spawnLead(*c, childFlags, normal);
  spawnSequence(*c, depth);
  spawnRay(*c, normal);
  // What a ray that misses reads besides (the rest writes the same again).
  c->rayFlags = childFlags;
  c->rayDepth = depth;
  c->channels = nullptr;
  c->envOverride = envOverride;
  c->lightManager = lightManager;
  c->spawnPending = kSpawnGIRestPending;
  return c;
}

void ShadingContext::finishGISpawn() {
  // The parent is as it was at the spawn: it waits in its GI loop, which
  // wrote only the rays' own fields of the child. Of those the rest writes
  // the ray and path weights as the loop did, and the density the loop's.
  const ShadingContext& from = static_cast<const ShadingContext&>(*parent);
  const float density = sampleWeight;
  from.spawnRest(*this, raykind::kSpawned, KUtils::Color(1.0f), kGIFlags, from.childFlagsOf(kGIFlags),
                 from.rayDepth + 1);
  sampleWeight = density;
  spawnPending = kSpawnDone;
}

void ShadingContext::finishSpawn() {
  // The parent is as it was at the spawn: until now only the light's own
  // sample code and the shadow ray's judging ran, which leave it alone
  // (its spawn count is the one the spawn left, past this child's).
  // (The GI loop's contexts first: a test and a jump.)
  if (spawnPending == kSpawnGIRestPending) [[likely]] {
    finishGISpawn();
    return;
  }
  const ShadingContext& from = static_cast<const ShadingContext&>(*parent);
  if (spawnPending == kSpawnSequencePending) {
    const Vector n = from.getFacingNormal();
    rayDirDiff = n;
    spawnNormal = n;
    dmcKey = from.childKey(from.spawnCount - 1, from.rayDepth + 1);
    samplerId = 0;
  }
  from.spawnRest(*this, raykind::kShadow, KUtils::Color(1.0f), rayflags::kShadow, from.childFlagsOf(rayflags::kShadow),
                 from.rayDepth + 1);
  spawnPending = kSpawnDone;
}

void ShadingContext::spawnInto(ShadingContext& c, int kind, const KUtils::Color& weight, std::uint32_t flags,
                               const Vector& normalOrDir) const {
  // resetToBlank, startChild and the spawn's own fields: every field of the
  // child is written once, with the blank's value where the spawn gives it
  // none (AReusedContextStartsBlank and the spawn tests hold it to
  // resetToBlank's result).
  static_assert(sizeof(KaloContext) == 712, "a field was added to the core context: give spawnInto its value");
  const std::uint32_t childFlags = childFlagsOf(flags);
  const int depth = rayDepth + 1;
  spawnLead(c, childFlags, normalOrDir);
  spawnSequence(c, depth);
  spawnRay(c, normalOrDir);
  spawnRest(c, kind, weight, flags, childFlags, depth);
  c.spawnPending = kSpawnDone;
}

KaloContext* ShadingContext::newSameContext(int mode) {
  ShadingContext* c = coreThread->take();
  if (mode == 0) {
    // A scratch copy of everything but the stack bookkeeping.
    bool used = c->inUse;
    *c = *this;
    c->inUse = used;
    c->channels = channels ? &c->sink : nullptr;
    return c;
  }
  // The continuation of this ray past its hit.
  startChild(*c);
  c->parent = parent;
  c->rayKind = rayKind;
  c->rayWeight = rayWeight;
  c->pathWeight = pathWeight * result.transparency;
  c->rayFlags = rayFlags;
  c->rayDepth = rayDepth;
  c->diffuseDepth = diffuseDepth;
  c->scatterDepth = scatterDepth;
  c->modeByte = modeByte;
  c->rayClass = rayClass;
  c->transparencyLevel = transparencyLevel + 1;
  for (int i = 0; i < 3; i++) c->rayOrigin[i] = hitPoint[i];
  c->skipTag = skipTagOf(geomId, primId);
  c->rayDir = rayDir;
  c->rayDirDiff = rayDirDiff;
  c->spawnNormal = spawnNormal;
  c->tmin = 0.0;
  c->tmax = tmax - hitDist;
  // Through a see-through surface with a medium behind it the ray enters
  // the medium, or leaves the one it is in (nested media stay stacked).
  if (hitVolume) {
    if (!rayLeavesSurface()) {
      c->enteredVolume.volume = hitVolume;
      c->enteredVolume.below = volumes;
      c->volumes = &c->enteredVolume;
    } else if (volumes && volumes->volume == hitVolume) {
      c->volumes = volumes->below;
    }
  }
  c->rayDiffs = rayDiffs;
  c->hasRayDiffs = hasRayDiffs;
  c->sampleWeight = sampleWeight;
  c->hasWeightRecord = hasWeightRecord;
  c->weightRecord = weightRecord;
  c->dmcKey = dmc::mixKey(dmcKey, 0x7a3e0000ull + std::uint64_t(c->transparencyLevel));
  c->sampleIndex = sampleIndex;
  c->sampleCount = sampleCount;
  c->samplerId = samplerId;
  c->mode = mode == 1 ? this->mode : SCMODE_NORMAL;
  c->shadow = shadow;
  c->rayLevel = rayLevel;
  return c;
}

// ---------------------------------------------------------------- tracing

inline void ShadingContext::syncHostFace() {
  backFace = backSide;
  mtlNum = mtlId;
  mode = (rayFlags & rayflags::kShadow) ? SCMODE_SHADOW : SCMODE_NORMAL;
  shadow = (rayFlags & rayflags::kShadow) ? TRUE : FALSE;
  rayLevel = rayDepth;
  ResetOutput();
}

// Always inline: in setHit's mesh path the surface point then never goes
// through memory.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-slp-vectorize")))
#endif
[[gnu::always_inline]] inline void
ShadingContext::takeHit(const SceneObject& obj, int geom, int prim, double t, const SurfacePoint& sp) {
  hitState = 1;
  hitDist = t;
  for (int i = 0; i < 3; i++) hitPoint[i] = sp.point[i];
  geomId = geom;
  primId = prim;
  for (int i = 0; i < 3; i++) bary[i] = sp.bary[i];
  gnormal = sp.gnormal;
  normal = sp.normal;
  origNormal = sp.normal;
  backSide = dot(rayDir, sp.gnormal) > 0.0f ? 1 : 0;
  normalFlipped = 0;
  shadeable = obj.desc.shadeable;
  hitVolume = nullptr;
  shadeInstance = obj.desc.shadeInstance;
  shadeData = obj.desc.shadeData;
  instance = obj.desc.instance;
  renderId = obj.desc.renderId;
  gbufferId = obj.desc.gbufferId;
  node = obj.desc.node;
  surfaceProperties = obj.surface;
  surfaceFlags = obj.desc.receiveShadows ? 0 : surfaceflags::kNoReceiveShadows;
  mtlId = 0;
  // Position derivatives from the ray differentials, moved onto the
  // tangent plane of the hit (Igehy's transfer).
  if (hasRayDiffs) {
    const Vector g = sp.gnormal;
    float dn = dot(rayDir, g);
    Vector dx = rayDiffs.dPdx + rayDiffs.dDdx * float(t);
    Vector dy = rayDiffs.dPdy + rayDiffs.dDdy * float(t);
    if (std::fabs(dn) > 1e-12f) {
      dx -= rayDir * (dot(dx, g) / dn);
      dy -= rayDir * (dot(dy, g) / dn);
    }
    dPdx = dx;
    dPdy = dy;
    hasDerivs = 1;
  } else {
    dPdx = dPdy = Vector(0, 0, 0);
    hasDerivs = 0;
  }
  syncHostFace();
}

// Without SLP vectorising: it packs the triangle's scalar arithmetic into
// lanes at the price of more shuffles than it saves.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-slp-vectorize")))
#endif
void ShadingContext::setHit(const SceneObject& obj, int geom, int prim, float u, float v, double t) {
  // A world-space mesh, nearly every hit: its point stays in registers on
  // the way into the fields (through a common tail it would go to memory
  // and be read back in wider loads than it was written in, which stalls).
  if (obj.faces && !obj.instanced) [[likely]] {
    resetTransforms();
    SurfacePoint sp;
    meshPoint(obj, prim, u, v, nullptr, nullptr, sp);
    takeHit(obj, geom, prim, t, sp);
    return;
  }
  setHitElsewhere(obj, geom, prim, u, v, t);
}

#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-slp-vectorize")))
#endif
void ShadingContext::setHitElsewhere(const SceneObject& obj, int geom, int prim, float u, float v, double t) {
  const KaloTransform *w = nullptr, *o = nullptr;
  if (obj.instanced) {
    obj.transformsAt(shutterTime, toWorld, toObject);
    hasTransforms = true;
    w = &toWorld;
    o = &toObject;
  } else {
    resetTransforms();
  }
  SurfacePoint sp;
  if (obj.faces) {
    meshPoint(obj, prim, u, v, w, o, sp);
  } else {
    tracer::TraceHit h;
    h.t = t;
    h.geomId = geom;
    h.primId = prim;
    h.u = u;
    h.v = v;
    frame->scene->impl().surfacePoint(obj, h, rayOrigin, rayDir, shutterTime, w, o, sp);
  }
  takeHit(obj, geom, prim, t, sp);
}

void ShadingContext::shadeHit() {
  result.setOpaqueBlack();
  if (shadeable) shadeable->shade(*this);
}

void ShadingContext::shadeThroughShaders() {
  const FrameState& f = *frame;
  for (KaloIntersectionShader2* s : f.preShaders)
    if (!s->preShade(*this)) return;
  // The bump-normal channel holds the shading normal of a surface that no
  // bump changes (a bump's BSDF writes its own over it): what the
  // after-shade callbacks read of it.
  if (channels && channels->wants(channel::kBumpNormal)) {
    const float values[6] = {0.0f, 0.0f, 0.0f, normal.x, normal.y, normal.z};
    channels->writeFloats(channel::kBumpNormal, values, 6);
  }
  if (f.intersectionShader)
    f.intersectionShader->shade(*this);
  else
    shadeHit();
  for (KaloAfterShadeCallback* a : f.afterShade) a->afterShade(*this);
}

int ShadingContext::traceAndShade() { return traceAndShadeAlong(traceRayOf(*this), nullptr); }

bool ShadingContext::admitRay(const tracer::TraceRay& ray) {
  // (Past the depth limit the result is opaque black; a traced ray's is
  // written whole by its sky, its environment or its hit's shading.)
  if (rayDepth > frame->hardDepthLimit) [[unlikely]] {
    result.setOpaqueBlack();
    hitState = 2;
    return false;
  }
  // A ray the tracer cannot take ends here, black (a spawned ray from a
  // hit or a sample pushed to extremes).
  if (!tracer::traceable(ray)) [[unlikely]] {
    refuseRay(*frame, (rayFlags & rayflags::kCamera) ? "camera" : "secondary");
    result.setOpaqueBlack();
    hitState = 2;
    return false;
  }
  coreThread->rays++;
  if (rayFlags & rayflags::kGI) coreThread->giRays++;
  return true;
}

int ShadingContext::traceAndShadeAlong(const tracer::TraceRay& ray, RayLoop* loop) {
  if (!admitRay(ray)) [[unlikely]]
    return 0;
  const KaloScene::Impl& scene = frame->scene->impl();
  // (A loop's rays share its hit record, made once.)
  alignas(tracer::TraceHit) unsigned char own[sizeof(tracer::TraceHit)];
  tracer::TraceHit* hit;
  bool met;
  TracingScope tracing(this);
  SkyAnswer* sky = nullptr;
  if (loop) {
    hit = &loop->hit;
    loop->afterSky = false;
    if (loop->oneRay) {
      met = scene.tracer.intersect(ray, *hit);
    } else {
      if (!loop->started) [[unlikely]] {
        loop->query.start(scene.tracer, ray);
        loop->started = true;
      }
      met = loop->query.intersect(ray.dir, *hit);
    }
    sky = &loop->sky;
  } else {
    hit = new (own) tracer::TraceHit;
    met = scene.tracer.intersect(ray, *hit);
  }
  if (!met) return shadeMissed(sky, loop);
  return shadeMet(scene, *hit);
}

int ShadingContext::shadeTraced(bool met, const tracer::TraceHit& hit) {
  coreThread->rays++;
  if (rayFlags & rayflags::kGI) coreThread->giRays++;
  // (Shading sees the context as the tracer's, as after its own trace.)
  TracingScope tracing(this);
  if (!met) return shadeMissed(nullptr, nullptr);
  return shadeMet(frame->scene->impl(), hit);
}

int ShadingContext::shadeMissed(SkyAnswer* sky, RayLoop* loop) {
  if (sky && !isDeltaDensity(sampleWeight)) {
    if (!sky->known) {
      sky->plain = plainSky(sky->color);
      sky->known = true;
    }
    if (!sky->plain) sky = nullptr;
  } else {
    sky = nullptr;
  }
  // (A plain sky reads nothing of the rest of a GI context's spawn, unless
  // the ray travels in a medium, which its spawn carries from its parent.)
  const bool inMedium = sky ? parent && parent->volumes : false;
  if (!sky || inMedium) completeSpawn();
  hitState = 2;
  hitDist = 1e18;
  if (sky) {
    result.setTransparentBlack();
    result.color = sky->color;
    loop->afterSky = !loop->oneRay && !channels;
  } else {
    evalEnvironment();
  }
  if ((sky ? inMedium : volumes != nullptr)) [[unlikely]]
    throughMedium();
  if (!frame->atmospheres.empty()) [[unlikely]]
    applyAtmospheres(1);
  if (channels) fillFragment();
  return 0;
}

int ShadingContext::shadeLoopHit(RayLoop& loop) {
  loop.afterSky = false;
  return shadeMet(frame->scene->impl(), loop.hit);
}

void ShadingContext::throughMedium() {
  KaloVolume* medium = currentVolume();
  // A ray that leaves a medium it never entered (it started inside, as a
  // camera inside a block does) travelled in it all the same.
  if (hitVolume && hitState == 1 && rayLeavesSurface()) {
    bool onStack = false;
    for (const KaloVolumeLink* l = volumes; l && !onStack; l = l->below) onStack = l->volume == hitVolume;
    if (!onStack) medium = hitVolume;
  }
  if (!medium) return;
  // The medium's segment, from the ray's origin to what it met, is laid in
  // front of that: its own light plus what it lets through of the rest.
  const KaloShadeResult behind = result;
  result.setTransparentBlack();
  medium->sample(*this);
  const KUtils::Color through = result.transparency, own = result.color;
  result = behind;
  result.color = own + through * behind.color;
  result.transparency = through * behind.transparency;
  result.followingTransparency = through * behind.followingTransparency;
}

int ShadingContext::shadeMet(const KaloScene::Impl& scene, const tracer::TraceHit& h) {
  completeSpawn();
  const SceneObject* obj = scene.objectOfGeom(h.geomId);
  if (!obj) [[unlikely]] {
    hitState = 2;
    evalEnvironment();
    if (channels) fillFragment();
    return 0;
  }
  setHit(*obj, h.geomId, h.primId, h.u, h.v, h.t);
  if (frame->shadesThroughShaders) [[unlikely]]
    shadeThroughShaders();
  else
    shadeHit();
  // The medium of the segment up to the hit dims the hit and, through its
  // transparency, whatever lies behind it (the continuation and the
  // fragments alike).
  if (volumes || hitVolume) [[unlikely]]
    throughMedium();
  if (!frame->atmospheres.empty()) [[unlikely]]
    applyAtmospheres(0);
  if (channels) fillFragment();
  float tmaxc = result.transparency.maxComponent();
  if (tmaxc > settings->transparencyCutoff && transparencyLevel < settings->maxTransparencyLevels) traceBehind();
  return 1;
}

void ShadingContext::traceBehind() {
  // Behind a transparent hit the same ray goes on; its result is laid
  // behind this one front to back.
  ShadingContext* behind = static_cast<ShadingContext*>(newSameContext(1));
  Fragment* behindFrag = nullptr;
  FragmentManager* manager = nullptr;
  if (channels && sink.fragment()) {
    manager = sink.manager();
    if (manager) {
      behindFrag = manager->newFragment();
      if (behindFrag) {
        behindFrag->clear(0);
        behind->sink.setFragment(behindFrag);
        behind->sink.setManager(manager);
        behind->channels = &behind->sink;
      }
    }
  }
  struct Release {
    ShadingContext* c;
    FragmentManager* m;
    Fragment* f;
    ~Release() {
      if (m && f) m->deleteFragment(f);
      c->releaseContext();
    }
  } release{behind, manager, behindFrag};
  behind->traceAndShade();
  KaloShadeResult &r = result, &b = behind->result;
  r.color += r.transparency * b.color;
  r.alpha += r.alphaTransparency * b.alpha;
  r.transparency *= b.transparency;
  r.alphaTransparency *= b.alphaTransparency;
  r.followingTransparency = r.transparency;
  if (behindFrag) {
    const float one[3] = {1.0f, 1.0f, 1.0f};
    sink.fragment()->accumulate(*behindFrag, one, 1);
  }
}

void ShadingContext::noRay() {
  hitState = 2;
  hitDist = 1e18;
  result.setTransparentBlack();
  if (channels) fillFragment();
}

namespace {

// Channel writes into a fragment of the regions' own type, called directly
// (it is the fragment every camera sample of the core's regions has), or
// through the fragment's table for any other. The region's channels are
// told of each value as setValue tells them, when it has any; where none
// listens to a built-in alias, the values are only stored.
struct RegionFragmentStores {
  KLFragment& f;
  void set(int alias, const void* value) const {
    f.storeBuiltin(alias, value);
    // The one value past the built-in ones that channels listen to: its
    // list is looked at only for it.
    if (alias == channel::kRealColor && f.tellsChannels()) f.tellChannelsOf(alias, value);
  }
};
struct RegionFragmentWrites {
  KLFragment& f;
  bool tells = f.tellsChannels();
  void set(int alias, const void* value) const {
    f.storeBuiltin(alias, value);
    if (tells) f.tellChannelsOf(alias, value);
  }
};
struct FragmentWrites {
  Fragment& f;
  void set(int alias, const void* value) const { f.setValue(alias, value); }
};

// The sample's values of the built-in channels.
template <class Writes>
void writeSample(const ShadingContext& c, const Writes& f) {
  if (c.hitState == 1) {
    f.set(channel::kColor, &c.result.color);
    f.set(channel::kAlpha, &c.result.alpha);
    f.set(channel::kTransparency, &c.result.transparency);
    f.set(channel::kAlphaTransparency, &c.result.alphaTransparency);
    KUtils::Color none(0.0f);
    f.set(channel::kBackground, &none);
    float depth = float(dot(c.getHitPoint() - c.frame->camera->position, c.frame->camera->forward));
    f.set(channel::kDepth, &depth);
    std::int32_t id = c.renderId;
    f.set(channel::kRenderId, &id);
    Vector n = c.getFacingNormal();
    f.set(channel::kNormal, &n);
  } else {
    // A miss: the environment goes to the background value, the fragment
    // is empty in front of it.
    KUtils::Color zero(0.0f), one(1.0f);
    f.set(channel::kColor, &zero);
    f.set(channel::kAlpha, &zero);
    f.set(channel::kTransparency, &one);
    f.set(channel::kAlphaTransparency, &one);
    f.set(channel::kBackground, &c.result.color);
    float depth = -1e18f;
    f.set(channel::kDepth, &depth);
    std::int32_t id = -1;
    f.set(channel::kRenderId, &id);
  }
  float w = 1.0f;
  f.set(channel::kWeight, &w);
  // The real colour: what the camera sees at the sample, the surface's
  // colour or the environment behind a miss, before any clamp or mapping
  // of the image (the lens effects' source, the stereo helper's "Real
  // color").
  f.set(channel::kRealColor, &c.result.color);
}

// fillFragment where channels are told of the values or the fragment is of
// another type: out of line, so that the common case's code stays short.
[[gnu::noinline]] void fillTellingFragment(const ShadingContext& c, Fragment& f) {
  if (typeid(f) == typeid(PooledFragment))
    writeSample(c, RegionFragmentWrites{static_cast<KLFragment&>(f)});
  else
    writeSample(c, FragmentWrites{f});
}

}  // namespace

void ShadingContext::fillFragment() {
  Fragment* f = sink.fragment();
  if (!f) return;
  // A camera whose ray carries a weight (its vignetting, an aperture's
  // tint, a lens point it could not place) gives the sample that share of
  // the light it sees; the built-in cameras' weight is 1.
  if ((rayFlags & rayflags::kCamera) && !(rayWeight.r == 1.0f && rayWeight.g == 1.0f && rayWeight.b == 1.0f))
      [[unlikely]]
    result.color = result.color * rayWeight;
  // The frame camera's exposure multiplies what its rays see (the built-in
  // cameras' is white: off).
  if ((rayFlags & rayflags::kCamera) && settings && settings->cameraExposureOn) [[unlikely]]
    result.color =
        result.color * Color(settings->cameraExposure[0], settings->cameraExposure[1], settings->cameraExposure[2]);
  // (Storing a built-in value changes nothing any channel's test reads.)
  if (typeid(*f) == typeid(PooledFragment) && !static_cast<KLFragment&>(*f).tellsBuiltins()) [[likely]]
    writeSample(*this, RegionFragmentStores{static_cast<KLFragment&>(*f)});
  else
    fillTellingFragment(*this, *f);
}

// The light a shadow ray lets through, gathered inside one occlusion query:
// each surface it meets is set up and asked for its transparency, and the
// query goes on past it unless the light is used up.
struct ShadowWalk {
  ShadingContext* ray;
  const KaloScene::Impl* scene;
  KUtils::Color through{1.0f, 1.0f, 1.0f};
  int levels = 0;
  int maxLevels = 0;
  // The surface a first query stopped at, which said it is not opaque for
  // shadows: the walk's first judgement of it takes that answer instead of
  // asking again.
  tracer::SurfaceId answered{-1, -1};

  static bool stops(void* user, const tracer::TraceHit& h) {
    ShadowWalk& w = *static_cast<ShadowWalk*>(user);
    const SceneObject* obj = w.scene->objectOfGeom(h.geomId);
    if (!obj) return false;
    ShadingContext& c = *w.ray;
    // A node that casts no shadows, or that the light's exclusion list
    // keeps from casting them.
    if (!obj->desc.castShadows || !c.castsShadow(obj->desc.node)) return false;
    // A pre-shade that judges shadow rays may take the surface over (a cut
    // lets the light through), before its own opacity is asked.
    const std::vector<KaloIntersectionShader2*>& judges = c.frame->shadowPreShaders;
    bool judged = false;
    if (!judges.empty()) [[unlikely]] {
      c.completeSpawn();
      c.setHit(*obj, h.geomId, h.primId, h.u, h.v, h.t);
      for (KaloIntersectionShader2* s : judges)
        if (!s->preShade(c)) {
          judged = true;
          break;
        }
    }
    // Its shading would leave no light through: the walk ends here (the
    // light left is zero whatever was met before).
    Shadeable* s = obj->desc.shadeable;
    const bool answered = h.geomId == w.answered.geomId && h.primId == w.answered.primId;
    w.answered.geomId = -1;
    if (!judged && !answered && s && s->isOpaqueForShadows()) {
      w.through.makeZero();
      return true;
    }
    if (!judged) {
      if (judges.empty()) [[likely]] {
        c.completeSpawn();
        c.setHit(*obj, h.geomId, h.primId, h.u, h.v, h.t);
      }
      c.shadeHit();
    }
    w.through *= c.result.transparency;
    if (w.through.maxComponent() < 1e-6f || ++w.levels > w.maxLevels) {
      w.through.makeZero();
      return true;
    }
    // The light goes on past this surface: one more ray segment.
    c.coreThread->rays++;
    return false;
  }
};

namespace {

// The light shadow ray r of c lets through by the judged walk, which takes
// `answered`'s answer (where given) for that surface's first judgement.
[[gnu::noinline]] KUtils::Color walkShadow(ShadingContext& c, const KaloScene::Impl& scene, const tracer::TraceRay& r,
                                           const tracer::SurfaceId* answered) {
  ShadowWalk walk{&c, &scene};
  walk.maxLevels = c.settings->maxTransparencyLevels;
  if (answered) walk.answered = *answered;
  // The walk's user primitives see the shadow ray's context (its kind,
  // depth and thread, so finished first), as a new ray: a context reused
  // for another sample must not find the records the last one left.
  c.completeSpawn();
  if (c.threadData) c.pathSerial = c.threadData->nextPathSerial();
  TracingScope tracing(&c);
  scene.tracer.occluded(r, &ShadowWalk::stops, &walk);
  return walk.through;
}

}  // namespace

namespace {

// The light the first-surface query of a shadow ray (shadowsEndAtFirst)
// leaves: all where it meets nothing, else firstSurfaceLight's.
template <class Walk>
KUtils::Color firstSurfaceShadow(const KaloScene::Impl& scene, const double org[3], const Vector& dir, double tmin,
                                 double tmax, float time, std::int64_t skipTag, const Walk& walk) {
  tracer::SurfaceId first;
  // Shadow queries reach user primitives without a context of their own.
  TracingScope untraced(nullptr);
  const std::int32_t skipGeom = skipTag >= 0 ? std::int32_t(skipTag >> 32) : -1;
  const std::int32_t skipPrim = skipTag >= 0 ? std::int32_t(skipTag & 0xffffffff) : -1;
  if (!scene.tracer.occludedFirst(org, dir.x, dir.y, dir.z, tmin, tmax, time, skipGeom, skipPrim, first))
    return KUtils::Color(1.0f);
  return firstSurfaceLight(scene, first, walk);
}

// traceShadow of the light context that aim() aims from rc's hit (whose
// ray skip is skipTag) along dir up to dist, aim() being called only where
// the context is read: shadows that do not end at the first surface, or a
// ray that walks past one.
template <class Aim>
KUtils::Color aimedLightShadow(ShadingContext& rc, const Vector& dir, double dist, std::int64_t skipTag,
                               const Aim& aim) {
  if (!rc.shadowsEndAtFirst()) [[unlikely]]
    return aim().traceShadow();
  // A light's ray the tracer cannot take lets no light through.
  if (!tracer::traceable(rc.hitPoint, &dir.x) || !(dist == dist)) [[unlikely]] {
    refuseRay(*rc.frame, "light");
    return KUtils::Color(0.0f);
  }
  KUtils::Color through(1.0f);
  if (!(rc.surfaceFlags & surfaceflags::kNoReceiveShadows)) [[likely]] {
    rc.coreThread->shadowRays++;
    rc.coreThread->rays++;
    const KaloScene::Impl& scene = rc.frame->scene->impl();
    through = firstSurfaceShadow(scene, rc.hitPoint, dir, 0.0, dist, rc.shutterTime, skipTag,
                                 [&](const tracer::SurfaceId* answered) {
                                   ShadingContext& c = aim();
                                   return walkShadow(c, scene, traceRayOf(c), answered);
                                 });
  }
  if (MediumTransmittance* m = rc.getShadowMedium(); m && through.maxComponent() > 0.0f) [[unlikely]]
    through *= m->transmittance(rc.hitPoint, dir, dist);
  return through;
}

}  // namespace

Color ShadingContext::traceShadow() {
  // A light's ray the tracer cannot take lets no light through (a light
  // placed or aimed at extremes).
  if (!tracer::traceable(rayOrigin, &rayDir.x) || !tracer::traceableRange(tmin, tmax)) [[unlikely]] {
    refuseRay(*frame, "light");
    shadowTransmission = Color(0.0f);
    return shadowTransmission;
  }
  KUtils::Color through(1.0f);
  // A point on an object that receives no shadows sees every light
  // unblocked (a medium still dims it).
  if (!(parent && (parent->surfaceFlags & surfaceflags::kNoReceiveShadows))) {
    coreThread->shadowRays++;
    coreThread->rays++;
    const KaloScene::Impl& scene = frame->scene->impl();
    // Each surface is set up against the ray's start and asked for its
    // transparency inside the query; the ray's own start, direction and
    // skip stay as they are for the next sample that reuses this context.
    const auto walk = [&](const tracer::SurfaceId* answered) {
      return walkShadow(*this, scene, traceRayOf(*this), answered);
    };
    through = shadowsEndAtFirst() ? firstSurfaceShadow(scene, rayOrigin, rayDir, tmin, tmax, shutterTime, skipTag, walk)
                                  : walk(nullptr);
  }
  if (MediumTransmittance* m = getShadowMedium(); m && through.maxComponent() > 0.0f)
    through *= m->transmittance(rayOrigin, rayDir, tmax);
  if (!frame->atmospheres.empty() && !(rayFlags & rayflags::kShadowAtmosByCaller) && through.maxComponent() > 0.0f)
      [[unlikely]]
    through *= atmosphereShadow();
  shadowTransmission = through;
  return through;
}

namespace {

// How far a ray that leaves the scene is taken through an atmosphere.
constexpr double kAtmosphereReach = 1e6;

}  // namespace

void ShadingContext::applyAtmospheres(int isBG) {
  const double reach = isBG ? std::min(tmax, kAtmosphereReach) : hitDist;
  double from[3], to[3];
  for (int k = 0; k < 3; k++) {
    from[k] = rayOrigin[k] + double((&rayDir.x)[k]) * tmin;
    to[k] = rayOrigin[k] + double((&rayDir.x)[k]) * reach;
  }
  for (KaloAtmosphere* a : frame->atmospheres) {
    KUtils::Color added(0.0f), through(1.0f);
    a->shadeSegment(*this, from, to, added, through, isBG);
    // (What lies behind the segment, this hit and anything seen through
    // it, is seen through the medium.)
    result.color = result.color * through + added;
    result.transparency *= through;
    result.followingTransparency *= through;
  }
}

KUtils::Color ShadingContext::atmosphereShadow() {
  // (An atmosphere reads the shadow ray's own sample sequence, as any
  // shader does: the context is finished before it is handed over.)
  completeSpawn();
  double from[3], to[3];
  const double reach = std::min(tmax, kAtmosphereReach);
  for (int k = 0; k < 3; k++) {
    from[k] = rayOrigin[k] + double((&rayDir.x)[k]) * tmin;
    to[k] = rayOrigin[k] + double((&rayDir.x)[k]) * reach;
  }
  KUtils::Color total(1.0f);
  // (The host's atmospherics tell a shadow ray by the shade context's mode.)
  const ULONG before = mode;
  mode = SCMODE_SHADOW;
  struct Restore {
    ULONG& mode;
    ULONG before;
    ~Restore() { mode = before; }
  } restore{mode, before};
  for (KaloAtmosphere* a : frame->atmospheres) {
    KUtils::Color added(0.0f), through(1.0f);
    a->shadeSegment(*this, from, to, added, through, 0);
    total *= through;
  }
  return total;
}

void ShadingContext::aimDeltaLightContext(ShadingContext& c, const Vector& dir, double dist) const {
  spawnLinks(c, childFlagsOf(rayflags::kShadow));
  c.spawnPending = kSpawnSequencePending;
  c.setSampleIndex(0, 1);
  for (int k = 0; k < 3; k++) c.rayOrigin[k] = hitPoint[k];
  c.rayDir = dir;
  c.tmin = 0.0;
  c.tmax = dist;
  c.shadowTransmission = KUtils::Color(1.0f);
}

Color ShadingContext::walkDeltaLightShadow(const tracer::SurfaceId* answered, const Vector& dir, double dist,
                                           ShadingContext*& taken) {
  // The context is aimed only where a surface is walked past.
  taken = takeDeltaLightContext();
  aimDeltaLightContext(*taken, dir, dist);
  return walkShadow(*taken, frame->scene->impl(), traceRayOf(*taken), answered);
}

Color ShadingContext::deltaLightShadow(const Vector& dir, double dist, ShadingContext*& taken) {
  // traceShadow of the context aimed by aimDeltaLightContext, its links
  // being this context's (its parent, frame, settings, light, start and
  // time).
  return aimedLightShadow(*this, dir, dist, skipTagOf(geomId, primId), [&]() -> ShadingContext& {
    taken = takeDeltaLightContext();
    aimDeltaLightContext(*taken, dir, dist);
    return *taken;
  });
}

void ShadingContext::aimSampledLightContext(ShadingContext& c, int samplerId, const Vector& n, const Vector& dir,
                                            double dist) const {
  spawnLead(c, childFlagsOf(rayflags::kShadow), n);
  c.setSampleIndex(0, 1);
  c.samplerId = samplerId;
  c.spawnPending = kSpawnRestPending;
  for (int k = 0; k < 3; k++) c.rayOrigin[k] = hitPoint[k];
  c.rayDir = dir;
  c.rayDirDiff = dir;
  c.tmin = 0.0;
  c.tmax = dist;
  c.shadowTransmission = KUtils::Color(1.0f);
}

Color ShadingContext::sampledLightShadow(ShadingContext& c, int samplerId, const Vector& n, const Vector& dir,
                                         double dist) {
  return aimedLightShadow(*this, dir, dist, skipTagOf(geomId, primId), [&]() -> ShadingContext& {
    aimSampledLightContext(c, samplerId, n, dir, dist);
    return c;
  });
}

int ShadingContext::findNearest(std::int64_t skip, KaloHitRecord* hit) {
  const KaloScene::Impl& scene = frame->scene->impl();
  tracer::TraceRay r = traceRayOf(*this);
  if (skip >= 0) {
    r.skipGeom = std::int32_t(skip >> 32);
    r.skipPrim = std::int32_t(skip & 0xffffffff);
  } else {
    r.skipGeom = r.skipPrim = -1;
  }
  coreThread->rays++;
  tracer::TraceHit h;
  TracingScope tracing(this);
  if (!scene.tracer.intersect(r, h)) return 0;
  const SceneObject* obj = scene.objectOfGeom(h.geomId);
  if (!obj) return 0;
  if (hit) {
    KaloTransform w, o;
    if (obj->instanced) obj->transformsAt(shutterTime, w, o);
    SurfacePoint sp;
    scene.surfacePoint(*obj, h, rayOrigin, rayDir, shutterTime, obj->instanced ? &w : nullptr,
                       obj->instanced ? &o : nullptr, sp);
    hit->dist = h.t;
    std::memcpy(hit->point, sp.point, sizeof(hit->point));
    hit->normal = sp.normal;
    hit->gnormal = sp.gnormal;
    hit->backSide = dot(rayDir, sp.gnormal) > 0.0f;
    hit->geomId = h.geomId;
    hit->primId = h.primId;
    std::memcpy(hit->bary, sp.bary, sizeof(hit->bary));
    hit->shadeable = obj->desc.shadeable;
    hit->renderId = obj->desc.renderId;
    hit->surfaceFlags = (obj->desc.receiveShadows ? 0 : surfaceflags::kNoReceiveShadows) | obj->desc.surfaceFlags;
  }
  return 1;
}

Color ShadingContext::traceDir(const Vector& dir, const KUtils::Color& filter, std::uint32_t flags, int,
                               double maxDist) {
  ShadingContext* c = static_cast<ShadingContext*>(newSpawnContext(raykind::kSpawned, filter, flags, dir));
  struct Release {
    ShadingContext* c;
    ~Release() { c->releaseContext(); }
  } release{c};
  c->rayDir = dir;
  c->rayDirDiff = dir;
  c->tmax = maxDist;
  c->traceAndShade();
  return c->result.color * filter;
}

void ShadingContext::evalEnvironment() {
  result.setTransparentBlack();
  if (rayFlags & rayflags::kShadow) return;
  const KaloScene::Impl& scene = frame->scene->impl();
  Vector dir = safeNormalize(rayDir);
  // The environment override of the spawning context, else the scene's
  // background: seen by every ray with weight 1.
  if (envOverride) {
    AColor c = envOverride->evalColor(*this);
    result.color = KUtils::Color(c.r, c.g, c.b);
  } else if (scene.backgroundTexture) {
    AColor c = scene.backgroundTexture->evalColor(*this);
    result.color = KUtils::Color(c.r, c.g, c.b);
  } else {
    result.color = scene.background;
  }
  // Lights surrounding the scene, weighted against their own light loop
  // (the core's own dome read in place: most rays that miss meet it alone).
  const std::size_t emitters = frame->environment.size();
  for (std::size_t i = 0; i < emitters; i++) {
    KUtils::Color le;
    float p;
    if (KaloDomeLight* dome = frame->environmentDomes[i]) [[likely]] {
      le = domeRadianceOf(*dome, *this);
      if (le.maxComponent() <= 0.0f) continue;
      p = parent ? domeDensityOf(*dome, *parent, dir) : kDeltaDensity;
    } else {
      EnvironmentEmitter* e = frame->environment[i];
      le = e->emittedRadiance(*this, dir);
      if (le.maxComponent() <= 0.0f) continue;
      p = parent ? e->sampleDensity(*parent, dir) : kDeltaDensity;
    }
    result.color += le * emitterWeightOf(*this, p);
  }
}

bool ShadingContext::plainSky(KUtils::Color& color) const {
  if (!(rayFlags & rayflags::kGI) || (rayFlags & rayflags::kShadow) || envOverride || !parent) return false;
  const KaloScene::Impl& scene = frame->scene->impl();
  if (scene.backgroundTexture) return false;
  color = scene.background;
  const std::size_t emitters = frame->environment.size();
  for (std::size_t i = 0; i < emitters; i++) {
    KaloDomeLight* dome = frame->environmentDomes[i];
    if (!dome || dome->texture) return false;
    const KUtils::Color le = domeRadianceOf(*dome, *this);
    if (le.maxComponent() <= 0.0f) continue;
    // emitterWeightOf for a GI ray with a density: a dome its loop does not
    // sample has a density of 0 (weight 1); a sampled one, through its
    // mixture, one above 0 in every direction, and weight 0 while the light
    // manager asks for no MIS (the core's answers from the settings alone,
    // so asking it once is asking it for every ray; its answer is read in
    // place).
    float weight = 1.0f;
    if (dome->sampled) {
      // (The core's manager is known by its own type record: a manager of
      // the same type under another record only goes the general way.)
      if (lightManager && (&typeid(*lightManager) != &typeid(KaloGlobalLightManager) || coreManagerUsesMIS(*this)))
        return false;
      weight = 0.0f;
    }
    color += le * weight;
  }
  return true;
}

float ShadingContext::getDMCValue() { return settings ? settings->adaptiveThreshold : 0.0f; }

// ---------------------------------------------------------------- shading

Color ShadingContext::sumLights(BRDFSampler& brdf) {
  KUtils::Color sum(0.0f);
  if (!frame) return sum;
  for (LightInterface* l : frame->lights) {
    KUtils::Color c = l->illuminate(*this, brdf, nullptr, 0);
    brdf.lightFinished(1);
    sum += c;
  }
  return sum * settings->lightScale;
}

Color ShadingContext::evalLight(BRDFSampler& brdf) { return sumLights(brdf); }

namespace {

// What a side without a lobe gives: nothing of its own, and the ray goes on
// through. (A list of closures answers every side, but lets the ray pass
// on a side none of its closures has.)
bool passesUntouched(const KaloShadeResult& r) {
  const KUtils::Color& c = r.color;
  const KUtils::Color& t = r.transparency;
  return c.r == 0.0f && c.g == 0.0f && c.b == 0.0f && t.r == 1.0f && t.g == 1.0f && t.b == 1.0f;
}

}  // namespace

void ShadingContext::shadeWith(BRDFSampler& brdf, int doDiffuse) {
  KUtils::Color direct = sumLights(brdf);
  result.setOpaqueBlack();
  brdf.traceForward(*this, doDiffuse);
  const KUtils::Color self = brdf.getUntracedSelfIllumination(*this);
  result.color += direct + self;
  if (channels) {
    channels->add(channel::kDirect, direct);
    channels->add(channel::kSelfIllum, self);
  }
}

void ShadingContext::shadeFront(BSDFSampler& bsdf, int doDiffuse) {
  flipNormal();
  if (BRDFSampler* front = bsdf.getBRDF(0)) shadeWith(*front, doDiffuse);
  flipNormal();
}

void ShadingContext::evalBSDF(BSDFSampler* bsdf, int doDiffuse) {
  result.setOpaqueBlack();
  if (!bsdf) [[unlikely]]
    return;
  if (rayFlags & rayflags::kShadow) [[unlikely]] {
    // Shadow rays only ask how much light the surface lets through.
    KUtils::Color t = bsdf->getBSDFTransparency(*this);
    result.color.makeZero();
    result.transparency = t;
    result.alphaTransparency = t;
    result.followingTransparency = t;
    result.alpha = KUtils::Color(std::fmax(0.0f, 1.0f - t.r), std::fmax(0.0f, 1.0f - t.g), std::fmax(0.0f, 1.0f - t.b));
    return;
  }
  // A refraction ray that reaches the back of a surface is on its way out
  // of what the surface encloses (a glass leaving into the air). A surface
  // with nothing on its back would let it pass unbent, refracting on entry
  // only; it is shaded as its front instead, with the normal turned to the
  // ray, so that the surface sees the ray leave and bends it out. Camera,
  // reflection and every other ray still pass a surface's empty back.
  const bool leaving = backSide && !normalFlipped && (rayFlags & rayflags::kRefract);
  if (BRDFSampler* brdf = bsdf->getBRDF(backSide)) [[likely]] {
    shadeWith(*brdf, doDiffuse);
    if (!leaving || !passesUntouched(result)) [[likely]]
      return;
  }
  result.setTransparentBlack();
  if (leaving) shadeFront(*bsdf, doDiffuse);
}

// ---------------------------------------------------------------- host face

// The ray's instant in host ticks, to the nearest tick.
TimeValue ShadingContext::CurTime() { return TimeValue(std::floor(double(time) + 0.5)); }
INode* ShadingContext::Node() { return static_cast<INode*>(node); }
int ShadingContext::NodeID() { return renderId; }
int ShadingContext::FaceNumber() { return primId; }
Point3 ShadingContext::BarycentricCoords() { return Point3(bary[0], bary[1], bary[2]); }
Point3 ShadingContext::Normal() { return toPoint3(normal); }
void ShadingContext::SetNormal(Point3 n) { normal = toVector(n); }
Point3 ShadingContext::OrigNormal() { return toPoint3(origNormal); }
Point3 ShadingContext::GNormal() { return toPoint3(gnormal); }
Point3 ShadingContext::V() { return toPoint3(rayDir); }
void ShadingContext::SetView(Point3 v) { rayDir = toVector(v); }
Point3 ShadingContext::ReflectVector() {
  Vector n = getFacingNormal();
  return toPoint3(rayDir - n * (2.0f * dot(rayDir, n)));
}
Point3 ShadingContext::CamPos() { return frame ? toPoint3(frame->camera->position) : Point3(0.0f, 0.0f, 0.0f); }
Point3 ShadingContext::P() { return toPoint3(getHitPoint()); }
Point3 ShadingContext::DP() {
  return Point3(std::fabs(dPdx.x) + std::fabs(dPdy.x), std::fabs(dPdx.y) + std::fabs(dPdy.y),
                std::fabs(dPdx.z) + std::fabs(dPdy.z));
}
void ShadingContext::DP(Point3& dpdx, Point3& dpdy) {
  dpdx = toPoint3(dPdx);
  dpdy = toPoint3(dPdy);
}

Point3 ShadingContext::UVW(int ch) {
  if (!frame || hitState != 1) return Point3(0.0f, 0.0f, 0.0f);
  if (shadeData) {
    const auto* corners = dynamic_cast<const DefaultShadeData*>(shadeData);
    if (corners) return toPoint3(corners->getUVWcoords(*this, ch));
  }
  const KaloScene::Impl& scene = frame->scene->impl();
  const SceneObject* obj = scene.objectOfGeom(geomId);
  if (!obj) return Point3(0.0f, 0.0f, 0.0f);
  double q[3] = {hitPoint[0], hitPoint[1], hitPoint[2]};
  if (obj->instanced) {
    Vector o = toObject.pointTo(getHitPoint());
    q[0] = o.x;
    q[1] = o.y;
    q[2] = o.z;
  }
  return toPoint3(scene.uvwAt(*obj, primId, bary, q, ch));
}

Point3 ShadingContext::DUVW(int ch) {
  // Change of the coordinates over the pixel footprint, from the
  // triangle's texture-space derivatives.
  if (!frame || hitState != 1 || !hasDerivs) return Point3(0.0f, 0.0f, 0.0f);
  if (const ShadeData* d = shadeDataOf(*this)) {
    Vector dd[2];
    if (d->answerUVWderivs(*this, ch, dd))
      return Point3(std::fabs(dd[0].x) + std::fabs(dd[1].x), std::fabs(dd[0].y) + std::fabs(dd[1].y),
                    std::fabs(dd[0].z) + std::fabs(dd[1].z));
  }
  Point3 dp[3];
  DPdUVW(dp, ch);
  Point3 out(0.0f, 0.0f, 0.0f);
  for (int k = 0; k < 2; k++) {
    float l2 = dp[k].LengthSquared();
    if (l2 <= 0.0f) continue;
    float ax = std::fabs(DotProd(toPoint3(dPdx), dp[k])) / l2;
    float ay = std::fabs(DotProd(toPoint3(dPdy), dp[k])) / l2;
    out[k] = ax + ay;
  }
  return out;
}

// The spherical coordinates' derivatives (u around z, v from the south
// pole, as the sphere's UVW): dP/du = 2 pi (-y, x, 0) about the centre,
// dP/dv = -pi r (cos t cos p, cos t sin p, -sin t).
void ShadingContext::sphereUVWBasis(const SceneObject& obj, Point3 dP[3]) {
  const SceneShape& shape = *obj.shape;
  Vector q = getHitPoint();
  if (obj.instanced) q = toObject.pointTo(q);
  const double x = q.x - shape.center[0], y = q.y - shape.center[1], z = q.z - shape.center[2];
  const double r = shape.radius;
  const double pi = 3.14159265358979;
  const double ct = std::fmax(-1.0, std::fmin(1.0, z / r)), st = std::sqrt(std::fmax(0.0, 1.0 - ct * ct));
  const double phi = std::atan2(y, x);
  Vector du(float(-2.0 * pi * y), float(2.0 * pi * x), 0.0f);
  Vector dv(float(-pi * r * ct * std::cos(phi)), float(-pi * r * ct * std::sin(phi)), float(pi * r * st));
  if (obj.instanced) {
    du = toWorld.vectorTo(du);
    dv = toWorld.vectorTo(dv);
  }
  dP[0] = toPoint3(du);
  dP[1] = toPoint3(dv);
  dP[2] = toPoint3(gnormal);
}

void ShadingContext::DPdUVW(Point3 dP[3], int ch) {
  dP[0] = dP[1] = dP[2] = Point3(0.0f, 0.0f, 0.0f);
  if (!frame || hitState != 1) return;
  if (const ShadeData* d = shadeDataOf(*this)) {
    Vector b[3];
    if (d->answerUVWbases(*this, ch, b)) {
      for (int k = 0; k < 3; k++) dP[k] = toPoint3(b[k]);
      return;
    }
  }
  const KaloScene::Impl& scene = frame->scene->impl();
  const SceneObject* obj = scene.objectOfGeom(geomId);
  if (!obj) return;
  const SceneShape& shape = *obj->shape;
  if (shape.kind == SceneShape::Sphere) {
    sphereUVWBasis(*obj, dP);
    return;
  }
  if (shape.kind != SceneShape::Mesh || ch < 0 || ch >= int(shape.uvw.size()) || shape.uvw[std::size_t(ch)].empty())
    return;
  const std::uint32_t* f = &shape.faces[std::size_t(primId) * 3];
  const std::vector<float>& t = shape.uvw[std::size_t(ch)];
  Vector p[3], uv[3];
  for (int k = 0; k < 3; k++) {
    p[k] = Vector(shape.positions[f[k] * 3], shape.positions[f[k] * 3 + 1], shape.positions[f[k] * 3 + 2]);
    if (obj->instanced) p[k] = toWorld.pointTo(p[k]);
    uv[k] = Vector(t[f[k] * 3], t[f[k] * 3 + 1], t[f[k] * 3 + 2]);
  }
  Vector e1 = p[1] - p[0], e2 = p[2] - p[0];
  float du1 = uv[1].x - uv[0].x, dv1 = uv[1].y - uv[0].y;
  float du2 = uv[2].x - uv[0].x, dv2 = uv[2].y - uv[0].y;
  float det = du1 * dv2 - du2 * dv1;
  if (std::fabs(det) < 1e-20f) return;
  float inv = 1.0f / det;
  dP[0] = toPoint3((e1 * dv2 - e2 * dv1) * inv);
  dP[1] = toPoint3((e2 * du1 - e1 * du2) * inv);
  dP[2] = toPoint3(gnormal);
}

// World is the renderer's space; object space is the hit instance's at the
// ray's time; camera space looks down -z with y up.
Point3 ShadingContext::PointTo(const Point3& p, RefFrame ito) {
  if (ito == REF_CAMERA && frame) {
    const KaloCamera& c = *frame->camera;
    Vector d = toVector(p) - c.position;
    return Point3(dot(d, c.right), dot(d, c.up), -dot(d, c.forward));
  }
  if (ito == REF_OBJECT) return toPoint3(toObject.pointTo(toVector(p)));
  return p;
}
Point3 ShadingContext::PointFrom(const Point3& p, RefFrame ifrom) {
  if (ifrom == REF_CAMERA && frame) {
    const KaloCamera& c = *frame->camera;
    return toPoint3(c.position + c.right * p.x + c.up * p.y - c.forward * p.z);
  }
  if (ifrom == REF_OBJECT) return toPoint3(toWorld.pointTo(toVector(p)));
  return p;
}
Point3 ShadingContext::VectorTo(const Point3& p, RefFrame ito) {
  if (ito == REF_CAMERA && frame) {
    const KaloCamera& c = *frame->camera;
    Vector d = toVector(p);
    return Point3(dot(d, c.right), dot(d, c.up), -dot(d, c.forward));
  }
  if (ito == REF_OBJECT) return toPoint3(toObject.vectorTo(toVector(p)));
  return p;
}
Point3 ShadingContext::VectorFrom(const Point3& p, RefFrame ifrom) {
  if (ifrom == REF_CAMERA && frame) {
    const KaloCamera& c = *frame->camera;
    return toPoint3(c.right * p.x + c.up * p.y - c.forward * p.z);
  }
  if (ifrom == REF_OBJECT) return toPoint3(toWorld.vectorTo(toVector(p)));
  return p;
}

::Color ShadingContext::DiffuseIllum() {
  if (!frame || hitState != 1 || (rayFlags & rayflags::kShadow)) return ::Color(0.0f, 0.0f, 0.0f);
  LambertProbe probe;
  probe.n = getShadedFaceNormal();
  probe.mis = lightManager ? lightManager->useMIS(*this) : 0;
  // (The light loop inline: once a shading point of every host material.)
  KUtils::Color e = sumLights(probe);
  if (lightManager && settings->giOn && diffuseDepth < settings->giDepth) e += lightManager->getIrradiance(*this, 1);
  return ::Color(e.r, e.g, e.b);
}

int renderIdOfGeom(const KaloContext& ctx, int geomId) {
  const auto* sc = dynamic_cast<const ShadingContext*>(&ctx.getInterface());
  if (!sc) return geomId;
  return sc->frame && sc->frame->scene ? sc->frame->scene->renderIdOfGeom(geomId) : -1;
}

bool hitTriangleEdges(const KaloContext& ctx, Vector& e1, Vector& e2) {
  e1 = e2 = Vector(0.0f, 0.0f, 0.0f);
  const auto* sc = dynamic_cast<const ShadingContext*>(&ctx.getInterface());
  if (!sc || !sc->frame || !sc->frame->scene || sc->hitState != 1) return false;
  const KaloScene::Impl& scene = sc->frame->scene->impl();
  const SceneObject* obj = scene.objectOfGeom(sc->geomId);
  if (!obj || obj->shape->kind != SceneShape::Mesh || sc->primId < 0) return false;
  const SceneShape& shape = *obj->shape;
  if (std::size_t(sc->primId) * 3 + 2 >= shape.faces.size()) return false;
  const std::uint32_t* f = &shape.faces[std::size_t(sc->primId) * 3];
  Vector p[3];
  for (int k = 0; k < 3; k++) {
    p[k] = Vector(shape.positions[f[k] * 3], shape.positions[f[k] * 3 + 1], shape.positions[f[k] * 3 + 2]);
    if (obj->instanced) p[k] = sc->toWorld.pointTo(p[k]);
  }
  e1 = p[1] - p[0];
  e2 = p[2] - p[0];
  return true;
}

void KaloIntersectionShader::shade(KaloContext& rc) {
  rc.result.setOpaqueBlack();
  if (rc.shadeable) rc.shadeable->shade(rc.getInterface());
}

}  // namespace KUtils
