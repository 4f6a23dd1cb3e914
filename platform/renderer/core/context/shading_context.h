// The core's concrete shading context and the per-thread context stacks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "kalo/brdf.h"
#include "kalo/channelsink.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/scene.h"
#include "kutils/color.h"
#include "render/frame_state.h"
#include "sampling/dmc.h"
#include "tracer/tracer.h"

namespace KUtils {

struct FrameState;
class CoreThreadData;
struct SceneObject;
struct SurfacePoint;
struct ShadowWalk;

// (On lines of its own: the fields a spawn, a hit and the sampler touch
// together then share as few lines as their layout allows.)
class alignas(64) ShadingContext final : public KaloInterface {
 public:
  ShadingContext() = default;

  // ---- KaloContext
  void init(KaloThreadData* threadData, KaloCore* core) override;
  // (Inline: the core's own loops give their contexts back directly.)
  void releaseContext() override;
  KaloContext* newSameContext(int mode) override;
  KaloContext* newSpawnContext(int kind, const KUtils::Color& weight, std::uint32_t flags,
                               const Vector& normalOrDir) override;
  // A built-in light's shadow context for its own sample loop (light_loop.h):
  // newSpawnContext(raykind::kShadow, white, rayflags::kShadow, normal), of
  // which only what that loop and shadow rays past surfaces judged opaque
  // (traceShadow, traceShadows) read before its sampler sets the ray and
  // the loop the result is written now: the ray's skip, the sequence, the
  // links those read and the light. The ray, its range and the result are
  // the sampler's and the loop's to write; the rest waits in completeSpawn
  // for the walk to shade a surface the ray meets. Plug-ins never see the
  // context before then (a light whose samples hand the context to other
  // code spawns it in full).
  ShadingContext* newLightContext(const Vector& normal);
  // The shadow context of a delta light's one sample (light_loop.h's
  // newLightContext(getFacingNormal()) for a sampler that reads no sampler
  // value), counted among this context's children and in use on the stack
  // from reserveDeltaLightContext to releaseDeltaLightContext (a stack at
  // its limit throws at the reservation, as newLightContext's take would),
  // but taken off the free list only where the loop writes it
  // (takeDeltaLightContext, the one context the take would have given):
  // a shadow ray that ends at the first surface reads none of it. Once
  // taken, deltaLightShadow or the loop without shadows aims it
  // (aimDeltaLightContext); its normal, sequence and rest wait in
  // completeSpawn.
  void reserveDeltaLightContext();
  ShadingContext* takeDeltaLightContext();
  void releaseDeltaLightContext(ShadingContext* taken);
  // c aimed from this context's hit along dir up to dist, as the delta
  // light's loop leaves it before its shadow ray: its links, the sample
  // index, the ray and a full transmission. (Not its result: a surface the
  // shadow ray's walk shades is given an opaque black one first.)
  void aimDeltaLightContext(ShadingContext& c, const Vector& dir, double dist) const;
  // traceShadow's light for the reserved context aimed so (taken into
  // `taken` where the ray walks past a surface or is traced by
  // traceShadow): the general case of delta_sampler.h's deltaLightShadow,
  // and that one's walk from the surface its first query met
  // (firstSurfaceShadow's walk(answered)).
  KUtils::Color deltaLightShadow(const Vector& dir, double dist, ShadingContext*& taken);
  KUtils::Color walkDeltaLightShadow(const tracer::SurfaceId* answered, const Vector& dir, double dist,
                                     ShadingContext*& taken);
  // The shadow context of a light's one sample whose sampler draws the
  // first pair of values of the context (light_loop.h's newLightContext
  // and its loop's sample 0 of 1, with sampler id samplerId), taken from
  // the stack and counted among this context's children; of it only the
  // sequence is written now, the rest waits for sampledLightShadow. u1 and
  // u2 are the pair the sampler draws.
  ShadingContext* newSampledLightContext(int samplerId, float& u1, float& u2);
  // traceShadow's light for c of newSampledLightContext (samplerId) with
  // normal n, aimed from this context's hit along dir up to dist, where c
  // is written only where the ray walks past a surface (or no shadow ray
  // ends at the first surface): there as newLightContext(n) and the
  // light's loop leave it for traceShadow, the ray's differential its
  // direction and a full transmission (not its result, which a surface the
  // walk shades is given first).
  KUtils::Color sampledLightShadow(ShadingContext& c, int samplerId, const Vector& n, const Vector& dir, double dist);
  void completeSpawn() {
    if (spawnPending) [[unlikely]]
      finishSpawn();
  }
  // The GI loop's context (getIrradiance at a context of the core):
  // newSpawnContext(raykind::kSpawned, white, rayflags::kGI |
  // rayflags::kRefill, normal), of which only what the loop, the tracing of
  // its rays and a miss that meets a plain sky read is written now. The
  // rest waits for the first of its rays that hits something or meets an
  // environment that is asked (traceAndShadeAlong completes the context
  // then): most rays beyond the first bounce leave the scene, and no other
  // code sees the context before.
  ShadingContext* newGIContext(const Vector& normal);
  KUtils::Color evalLight(BRDFSampler& brdf) override;
  void evalBSDF(BSDFSampler* bsdf, int doDiffuse) override;

  // ---- KaloInterface
  int traceAndShade() override;
  KUtils::Color traceShadow() override;
  int findNearest(std::int64_t skip, KaloHitRecord* hit) override;
  KUtils::Color traceDir(const Vector& dir, const KUtils::Color& filter, std::uint32_t flags, int mode,
                         double maxDist) override;
  void evalEnvironment() override;
  float getDMCValue() override;

  // ---- host face
  TimeValue CurTime() override;
  INode* Node() override;
  int NodeID() override;
  int FaceNumber() override;
  Point3 BarycentricCoords() override;
  Point3 Normal() override;
  void SetNormal(Point3 n) override;
  Point3 OrigNormal() override;
  Point3 GNormal() override;
  Point3 V() override;
  void SetView(Point3 v) override;
  Point3 ReflectVector() override;
  Point3 CamPos() override;
  Point3 P() override;
  Point3 DP() override;
  void DP(Point3& dpdx, Point3& dpdy) override;
  Point3 UVW(int channel) override;
  Point3 DUVW(int channel) override;
  void DPdUVW(Point3 dP[3], int channel) override;
  void sphereUVWBasis(const SceneObject& obj, Point3 dP[3]);
  Point3 PointTo(const Point3& p, RefFrame ito) override;
  Point3 PointFrom(const Point3& p, RefFrame ifrom) override;
  Point3 VectorTo(const Point3& p, RefFrame ito) override;
  Point3 VectorFrom(const Point3& p, RefFrame ifrom) override;
  // Direct and indirect light a white Lambert surface receives here: what a
  // host material multiplies its diffuse colour by.
  ::Color DiffuseIllum() override;

  // ---- the core's own
  // Takes a context from the thread's stack and starts it as a root context
  // (a camera ray) of this frame.
  static ShadingContext* newRoot(CoreThreadData& td, FrameState& frame);
  // Starts this context as a blank root context of the frame on td's
  // thread (newRoot's start, for contexts not from the stack).
  void startRoot(CoreThreadData& td, FrameState& frame);
  // A camera sample without a ray: nothing seen, an empty fragment.
  void noRay();
  // The frame's atmospheres over this ray's segment from its start to its
  // hit (isBG: to far out of the scene): result seen through them.
  void applyAtmospheres(int isBG);
  // What the frame's atmospheres let through along this shadow ray.
  KUtils::Color atmosphereShadow();
  // What a loop of rays from one context learns of the environment on its
  // first miss: whether every ray of that context that leaves the scene
  // meets the same colour (plainSky). Valid while nothing but the rays'
  // directions, indices and densities changes (a hit's shading may change
  // anything: known is then cleared).
  struct SkyAnswer {
    bool known = false;
    bool plain = false;
    KUtils::Color color{0.0f};
  };
  // What such a loop keeps from ray to ray, under the same rule: its sky,
  // and its tracer query, started on the loop's first ray (restart() when
  // the ray changes but for its direction, restartSky() after a hit that
  // left the rays' start as it was). A loop of one
  // ray goes to the tracer without a query, which would not pay for
  // itself.
  struct RayLoop {
    SkyAnswer sky;
    tracer::RayQuery query;
    tracer::TraceHit hit;
    bool oneRay = false;
    bool started = false;
    // The last ray met the plain sky, with no fragment to fill: nothing has
    // run since that could change the context, and a next ray that leaves
    // the scene as well (with a density) leaves the context as that one did
    // but for the ray's own index, direction and density, which nothing
    // reads before the ray after it writes its own (traceAfterSky).
    bool afterSky = false;
    void restart() {
      restartSky();
      started = false;
    }
    // restart() for rays that still start as the query's start did.
    void restartSky() {
      sky.known = false;
      afterSky = false;
    }
  };
  // traceAndShade along ray, which is traceRayOf(*this) (kept in place by a
  // caller that traces many rays from the context, with loop); a miss takes
  // the loop's sky colour where it is plain (and the ray has a density),
  // else evalEnvironment's.
  int traceAndShadeAlong(const tracer::TraceRay& ray, RayLoop* loop);
  // The next n rays of a loop after the plain sky (loop.afterSky), along
  // (x[i], y[i], z[i]), all with a density, before the loop writes their
  // fields: counted and traced as traceAndShadeAlong does, up to the first
  // that hits. Returns how many left the scene before it (n when all did):
  // each meets loop.sky.color, and the context needs nothing written. The
  // shading of the one that hit (shadeLoopHit) waits for the loop to write
  // its index, direction and density.
  int traceAfterSky(const float* x, const float* y, const float* z, int n, RayLoop& loop);
  // traceAndShadeAlong's return of the hit traceAfterSky found.
  int shadeLoopHit(RayLoop& loop);
  // traceAndShadeAlong(traceRayOf(*this), nullptr) of a ray its caller traced
  // already (the packets of a pixel's camera rays): `met` and `hit` are what the
  // tracer answered for it. (The tracer took the ray: it is traceable and
  // the context within the depth limit.)
  int shadeTraced(bool met, const tracer::TraceHit& hit);
  // evalEnvironment's colour for every direction, when it does not depend
  // on the direction: a GI ray (with a density) that meets no override or
  // background texture and only the core's own untextured domes, none of
  // them weighted by MIS. False otherwise.
  bool plainSky(KUtils::Color& color) const;
  FrameState* frame = nullptr;
  CoreThreadData* coreThread = nullptr;
  Vector spawnNormal{0, 0, 1};
  // The ray's time in the shutter interval (0 at its opening, 1 at its
  // close); `time` holds the same instant in host ticks.
  float shutterTime = 0.0f;
  // (The stack's mark and the flags every spawn and hit write sit in the
  // line of the links above, not behind the transforms.)
  bool inUse = false;
  // toWorld and toObject are not the identity (an instance's hit set them):
  // a reset or a world-space hit writes them only then.
  bool hasTransforms = false;
  // What newLightContext (rest), aimDeltaLightContext (sequence and rest)
  // or newGIContext (its rest) left of the spawn to completeSpawn.
  enum : std::uint8_t { kSpawnDone, kSpawnRestPending, kSpawnSequencePending, kSpawnGIRestPending };
  std::uint8_t spawnPending = kSpawnDone;
  // Object to world and back at the hit (identity for world-space objects).
  KaloTransform toWorld, toObject;
  // The sample's fragment this context fills, when it has a channel sink.
  RenderChannelSink sink;

  // Shadow rays of a light loop's samples at once from this shadow context
  // (shadow_packets.cpp): ray i from the context's ray start (written into
  // fan.from) along the fan's direction i up to its far end i. Bit i of the
  // answer is set when ray i lets no light through; clear, it lets all
  // through, as traceShadow gives each one by one (counts included). A ray
  // that meets a surface to be shaded is left to traceShadow (bit i of
  // walkAlone, nothing counted). Only where shadowPacketsApply(): every shadow caster
  // of the frame is opaque for shadows and no medium dims the rays.
  bool shadowPacketsApply() const { return frame && frame->opaqueShadowCasters && !getShadowMedium(); }
  // Every surface but the one a shadow ray starts on casts its shadow and
  // was opaque for shadows when the frame began (lights' own surfaces
  // aside, see everyShadowCasterOpaque): the shadow queries stop
  // at the first surface they meet and judge only that one, after the
  // query, asking it whether it is opaque as the judged walk would.
  bool shadowsEndAtFirst() const {
    return frame->opaqueShadowCasters && frame->everyObjectCastsShadows && !hasShadowExclusion();
  }
  std::uint64_t traceShadows(tracer::RayFan& fan, int n, std::uint64_t& walkAlone);

  // The sampler's value of dimension dim at this context's sample index, in
  // its sequence (dmcKey and samplerId), in [0, 1): dmc::sample's. The first
  // value drawn of a pair of dimensions makes the pair's values for the rest
  // of the sample loop at once (up to kBatch indices from sampleIndex to
  // sampleCount), so that the loop's later values are a look-up.
  // dmcValue(dim) at sample index `index` of this context's loop, drawn
  // through its cache (the index left as it was): the camera samples of a
  // pixel set up side by side draw their values through the first one's
  // context, as one context used in turn would, and any context of that
  // sequence would draw them alike.
  float dmcValueAt(int dim, int index) {
    const int own = sampleIndex;
    sampleIndex = index;
    const float v = dmcValue(dim);
    sampleIndex = own;
    return v;
  }
  float dmcValue(int dim) const {
    const DmcCache& k = dmcCache;
    if (std::uint32_t(dim) < std::uint32_t(DmcCache::kDims) && k.key == dmcKey && k.samplerId == samplerId) [[likely]] {
      const DmcCache::Run run = k.runs[dim];
      const std::uint32_t at = std::uint32_t(sampleIndex) - run.first;
      if (at < run.count) [[likely]]
        return k.values[dim][at];
    }
    return dmcValueFilling(dim);
  }
  // dmcValue(dim) at sample indices first .. first + n - 1 of a loop of
  // count, in order, into out; what the cache holds after each value is
  // copied at once. Leaves sampleIndex at the last index.
  void dmcValues(int dim, int first, int n, int count, float* out) {
    sampleCount = count;
    const DmcCache& k = dmcCache;
    for (int j = 0; j < n;) {
      sampleIndex = first + j;
      out[j++] = dmcValue(dim);
      // (dmcValue leaves the cache holding this sequence.)
      if (std::uint32_t(dim) >= std::uint32_t(DmcCache::kDims)) continue;
      const DmcCache::Run run = k.runs[dim];
      const std::uint32_t at = std::uint32_t(sampleIndex) - run.first + 1;
      if (at < run.count) {
        const std::uint32_t m = std::min(std::uint32_t(n - j), run.count - at);
        DmcCache::copyValues(out + j, &k.values[dim][at], m);
        j += int(m);
      }
    }
    sampleIndex = first + n - 1;
  }
  // dmcValue(0) and dmcValue(1) at the sample index, made without the
  // cache: for a loop of one sample, which reads them once.
  // (Its contexts are fresh spawns, whose cache never holds their sequence:
  // the key is mixed without asking it.)
  void firstPairValues(float& first, float& second) const {
    dmc::PairSeeds seeds;
    dmc::pairUnitsAt(DmcCache::sequenceOf(dmcKey, samplerId), 0, std::uint32_t(sampleIndex), seeds, &first, &second);
  }
  // dmcValue of dimensions 2 pair and 2 pair + 1 at sample indices first ..
  // first + n - 1 (n <= 64), into a and b, which have room for n rounded up
  // to a multiple of 8. The values go to the caller only: the cache keeps
  // neither their seeds nor any index's values (a batch of a fresh context
  // is drawn once, so the cache would only be tagged and cleared for it).
  void dmcPairValues(int pair, int first, int n, float* a, float* b) const {
    dmc::pairUnits(dmc::pairSeedsOf(sequence(), pair), std::uint32_t(first), n, a, b);
  }
  // The key the seeds come from: dmcKey mixed with samplerId.
  std::uint64_t sequence() const {
    if (dmcCache.key == dmcKey && dmcCache.samplerId == samplerId) return dmcCache.sequence;
    return DmcCache::sequenceOf(dmcKey, samplerId);
  }

 private:
  friend struct ShadowWalk;
  void resetToBlank();
  void startChild(ShadingContext& c) const;
  // Starts c as a child of this context's hit (newSpawnContext's work).
  void spawnInto(ShadingContext& c, int kind, const KUtils::Color& weight, std::uint32_t flags,
                 const Vector& normalOrDir) const;
  // spawnInto in parts: what newLightContext writes at once (the lead and
  // the sequence), what a light's sampler and loop write again (the ray),
  // and the rest.
  void spawnLead(ShadingContext& c, std::uint32_t childFlags, const Vector& normalOrDir) const;
  // The part of the lead that links the child to this context: its skip,
  // parent, settings, light, frame, thread and time.
  void spawnLinks(ShadingContext& c, std::uint32_t childFlags) const {
    c.skipTag = skipTagOf(geomId, primId);
    c.parent = const_cast<ShadingContext*>(this);
    c.settings = settings;
    if (childFlags & rayflags::kShadow)
      c.takeLightFrom(*this);
    else
      c.clearLight();
    c.frame = frame;
    c.atmospheres = atmospheres;
    c.numAtmospheres = numAtmospheres;
    c.atmosphereBase = Color(1.0f, 1.0f, 1.0f);
    c.atmosphereReference = 0.0;
    c.coreThread = coreThread;
    c.shutterTime = shutterTime;
  }
  // The skip tag of a ray that starts on primitive prim of geometry geom.
  static constexpr std::int64_t skipTagOf(int geom, int prim) {
    return geom < 0 ? -1 : (std::int64_t(geom) << 32) | std::int64_t(std::uint32_t(prim));
  }
  void spawnSequence(ShadingContext& c, int depth) const;
  void spawnRay(ShadingContext& c, const Vector& normalOrDir) const;
  std::uint64_t childKey(int spawn, int depth) const;
  void spawnRest(ShadingContext& c, int kind, const KUtils::Color& weight, std::uint32_t flags,
                 std::uint32_t childFlags, int depth) const;
  std::uint32_t childFlagsOf(std::uint32_t flags) const {
    return flags | (((flags & rayflags::kShadow) && (rayFlags & rayflags::kExclusive)) ? rayflags::kFromExclusive : 0u);
  }
  void finishSpawn();
  void finishGISpawn();
  // c of newSampledLightContext as newLightContext(n) (but for its
  // sequence, written already) and its light's loop leave it for
  // traceShadow, but for its result: a surface the walk shades is given an
  // opaque black one first.
  [[gnu::noinline]] void aimSampledLightContext(ShadingContext& c, int samplerId, const Vector& n, const Vector& dir,
                                                double dist) const;
  // The defaults every context starts from. (Built as the library loads,
  // before any other of its objects: a local static would test its guard
  // at every spawn, a line of its own to keep in the cache.)
  static const ShadingContext& blankContext() { return blankOnLoad; }
  static const ShadingContext blankOnLoad;
  void resetTransforms() {
    if (!hasTransforms) return;
    toWorld = KaloTransform();
    toObject = KaloTransform();
    hasTransforms = false;
  }
  void setHit(const SceneObject& obj, int geomId, int primId, float u, float v, double t);
  // setHit on an instance or a shape other than a mesh.
  [[gnu::noinline]] void setHitElsewhere(const SceneObject& obj, int geomId, int primId, float u, float v, double t);
  // The fields of a hit at distance t whose surface point is sp.
  void takeHit(const SceneObject& obj, int geomId, int primId, double t, const SurfacePoint& sp);
  void shadeHit();
  // The hit shaded through the frame's intersection shaders: pre-shades,
  // the slot's shader or shadeHit, after-shade callbacks.
  void shadeThroughShaders();
  // traceAndShadeAlong past a ray that hit (h).
  [[gnu::always_inline]] inline int shadeMet(const KaloScene::Impl& scene, const tracer::TraceHit& h);
  // The start of traceAndShadeAlong: false, with the result opaque black,
  // for a ray past the depth limit or one the tracer cannot take; else the
  // ray is counted.
  [[gnu::always_inline]] inline bool admitRay(const tracer::TraceRay& ray);
  // traceAndShadeAlong's end for a ray that met nothing: the loop's plain
  // sky where sky is given and usable, else the environment.
  [[gnu::always_inline]] inline int shadeMissed(SkyAnswer* sky, RayLoop* loop);
  // shadeMet past a hit transparent enough: the same ray goes on behind it
  // (out of line: few hits are, and shadeMet is inline at two places).
  [[gnu::noinline]] void traceBehind();
  // The medium the ray travels in acting on its result (out of line: most
  // rays travel in none).
  [[gnu::noinline]] void throughMedium();
  // evalLight's walk over the lights, and the shading of a hit with one
  // BRDF: inline where evalBSDF shades a hit's side (once per hit shaded),
  // so that the light walk and the shading take no call frames of their
  // own; the leaving refraction's second shading goes through shadeFront.
  [[gnu::always_inline]] inline KUtils::Color sumLights(BRDFSampler& brdf);
  [[gnu::always_inline]] inline void shadeWith(BRDFSampler& brdf, int doDiffuse);
  [[gnu::noinline]] void shadeFront(BSDFSampler& bsdf, int doDiffuse);
  void fillFragment();
  // (Inline in the hit's set-up, the host face's output cleared with it.)
  [[gnu::always_inline]] inline void syncHostFace();
  // dmcValue when something is to be filled in first: the common case, and
  // the rest.
  float dmcValueFilling(int dim) const;
  [[gnu::noinline]] float dmcValueFillingRest(int dim) const;
  // The seeds of a pair of dimensions in the cache, the cache first tagged
  // with this context's sequence.
  const dmc::PairSeeds& dmcPairSeeds(int pair) const;

  // What the context made of its sequence. It holds values of the sequence
  // it names (key, samplerId) and nothing else, so it stays right whatever
  // the context is set to next: copying or resetting a context leaves it as
  // it is (a context taken again for the same sequence, as the camera's for
  // the samples of a pixel, draws on what it made before).
  struct DmcCache {
    static constexpr int kDims = 16, kPairs = kDims / 2;
    static constexpr int kBatch = 16;
    static_assert(kBatch % dmc::kUnitLanes == 0);
    // The sequence (key, samplerId) and its mixed key. A blank cache names
    // key 0 and sampler 0, with nothing drawn yet.
    // (The mixed key is not beside the key: stores of the two merged into
    // one would make the key's wait for the mixing.)
    std::uint64_t key = 0;
    int samplerId = 0;
    // Bit p: seeds[p] are the sequence's, and only pairs with their bit
    // may have runs.
    std::uint32_t havePair = 0;
    std::uint64_t sequence = sequenceOf(0, 0);
    // values[d][i] is dimension d at index runs[d].first + i, for i <
    // runs[d].count.
    struct Run {
      std::uint32_t first = 0, count = 0;
    };
    Run runs[kDims];
    dmc::PairSeeds seeds[kPairs];
    // (A dimension's values in one line.)
    alignas(64) float values[kDims][kBatch];

    DmcCache() {}
    DmcCache(const DmcCache&) {}
    DmcCache& operator=(const DmcCache&) { return *this; }
    // The n (<= kBatch) values from `from` to `to`, in at most four moves
    // of the widest the build has (the halves overlap where n is not a
    // power of two).
    static void copyValues(float* to, const float* from, std::uint32_t n) {
      if (n >= 8) {
        std::memcpy(to, from, 8 * sizeof(float));
        std::memcpy(to + n - 8, from + n - 8, 8 * sizeof(float));
      } else if (n >= 4) {
        std::memcpy(to, from, 4 * sizeof(float));
        std::memcpy(to + n - 4, from + n - 4, 4 * sizeof(float));
      } else {
        for (std::uint32_t i = 0; i < n; i++) to[i] = from[i];
      }
    }
    static_assert(kBatch <= 16, "copyValues moves at most 16 values");
    static constexpr std::uint64_t sequenceOf(std::uint64_t dmcKey, int samplerId) {
      return dmc::mixKey(dmcKey, std::uint64_t(std::uint32_t(samplerId)));
    }
  };
  mutable DmcCache dmcCache;
};

// The tracer's ray of a context: its start, direction, range, time and the
// primitive it starts on.
tracer::TraceRay traceRayOf(const KaloContext& c);
// traceRayOf(c) written into r, every field, one at a time: for a caller
// that keeps its ray (a new one returned into it would go through a
// temporary, whose narrow stores the copy's wide loads wait for).
[[gnu::always_inline]] inline void traceRayOf(const ShadingContext& c, tracer::TraceRay& r) {
  for (int i = 0; i < 3; i++) r.org[i] = c.rayOrigin[i];
  r.dir[0] = c.rayDir.x;
  r.dir[1] = c.rayDir.y;
  r.dir[2] = c.rayDir.z;
  r.tmin = c.tmin;
  r.tmax = c.tmax;
  r.time = c.shutterTime;
  r.skipGeom = c.skipTag >= 0 ? std::int32_t(c.skipTag >> 32) : -1;
  r.skipPrim = c.skipTag >= 0 ? std::int32_t(c.skipTag & 0xffffffff) : -1;
}
// The same out of line, built to copy one field at a time: for a caller
// whose own build (vectorising, merging stores) would copy two fields in
// one wide load, which waits for the two narrow stores just made.
void traceRayOfFields(const ShadingContext& c, tracer::TraceRay& r);
// Whether every object of the scene that casts shadows is opaque for them
// (no shadow ray needs to shade an occluder), lights' own surfaces aside
// (LightSurfaceShadeable: a shadow ray that meets one is walked on).
bool everyShadowCasterOpaque(const KaloScene::Impl& scene);
// Whether every object of the scene casts shadows.
bool everyObjectCastsShadows(const KaloScene::Impl& scene);

// BRDFSampler::getDMCParam, inline for the core's own contexts (the
// exported function is called across the library's interface). Always
// inline: the sample loops it is written in then test and read in place.
[[gnu::always_inline]] inline float sampleValueOf(const KaloContext& nc, int dim) {
  if (typeid(nc) == typeid(ShadingContext)) return static_cast<const ShadingContext&>(nc).dmcValue(dim);
  return BRDFSampler::getDMCParam(nc, dim);
}

// Per-thread data of the core: the context stack and counters.
class alignas(64) CoreThreadData : public KaloThreadData {
 public:
  explicit CoreThreadData(int index);
  ~CoreThreadData();

  // Contexts of the stack; throws ExceptionMsg past the limit.
  [[gnu::always_inline]] ShadingContext* take() {
    if (freeList.empty()) [[unlikely]]
      grow();
    ShadingContext* c = freeList.back();
    freeList.pop_back();
    c->inUse = true;
    used++;
    return c;
  }
  [[gnu::always_inline]] void give(ShadingContext* c) {
    if (!c || !c->inUse) return;
    c->inUse = false;
    freeList.push_back(c);
    used--;
  }
  // take() and give() in two steps each, for a context that may never be
  // written: reserve() counts it in use (and throws where take() would),
  // takeReserved() hands out the context take() would have, and
  // giveReserved() gives it back, if taken, and ends the reservation.
  [[gnu::always_inline]] void reserve() {
    if (freeList.empty()) [[unlikely]]
      grow();
    used++;
  }
  [[gnu::always_inline]] ShadingContext* takeReserved() {
    ShadingContext* c = freeList.back();
    freeList.pop_back();
    c->inUse = true;
    return c;
  }
  [[gnu::always_inline]] void giveReserved(ShadingContext* c) {
    if (c) {
      c->inUse = false;
      freeList.push_back(c);
    }
    used--;
  }
  int inUse() const { return used; }
  void setLimit(int n) { limit = n; }
  // Gives every context back: after shading code threw out of a bucket,
  // the contexts it held are not coming back on their own.
  void reclaimAll();

  std::uint64_t rays = 0, shadowRays = 0, giRays = 0, cameraSamples = 0;

 private:
  // One more context on the free list.
  void grow();
  std::vector<std::unique_ptr<ShadingContext>> all;
  std::vector<ShadingContext*> freeList;
  int used = 0;
  int limit = 512;
};

inline int ShadingContext::traceAfterSky(const float* x, const float* y, const float* z, int n, RayLoop& loop) {
  // (The depth limit passed the last ray, and nothing it reads has changed;
  // no code that could read the counts runs before the run ends.)
  const int misses = loop.query.firstHit(x, y, z, n, loop.hit);
  const int traced = misses < n ? misses + 1 : n;
  coreThread->rays += std::uint64_t(traced);
  if (rayFlags & rayflags::kGI) coreThread->giRays += std::uint64_t(traced);
  return misses;
}

// What a light's sample loop and a shadow ray judged by the tracer's filter
// alone read of the child before the loop's sampler sets the ray up (see
// newLightContext): the links (spawnLinks) and the normal.
inline void ShadingContext::spawnLead(ShadingContext& c, std::uint32_t childFlags, const Vector& normalOrDir) const {
  spawnLinks(c, childFlags);
  c.rayDirDiff = normalOrDir;
  c.spawnNormal = normalOrDir;
}

// The key of the sequence of this context's child number `spawn` at `depth`:
// this context's sequence and current sample, and the child's number.
inline std::uint64_t ShadingContext::childKey(int spawn, int depth) const {
  const std::uint64_t key = dmc::mixKey(sequence(), std::uint64_t(std::uint32_t(sampleIndex)));
  return dmc::mixKey(key, std::uint64_t(std::uint32_t(spawn)) | (std::uint64_t(std::uint32_t(depth)) << 32));
}

// The child's sequence, which counts it among this context's children.
// (The defaults a spawn gives are written as constants, here and in the
// rest of the spawn: read from the blank context they would bring a dozen
// of its lines into the cache at every spawn.)
inline void ShadingContext::spawnSequence(ShadingContext& c, int depth) const {
  c.dmcKey = childKey(spawnCount, depth);
  const_cast<ShadingContext*>(this)->spawnCount++;
  c.sampleIndex = 0;
  c.sampleCount = 1;
  c.samplerId = 0;
}

[[gnu::always_inline]] inline ShadingContext* ShadingContext::newLightContext(const Vector& normal) {
  ShadingContext* c = coreThread->take();
  spawnLead(*c, childFlagsOf(rayflags::kShadow), normal);
  spawnSequence(*c, rayDepth + 1);
  c->spawnPending = kSpawnRestPending;
  return c;
}

[[gnu::always_inline]] inline ShadingContext* ShadingContext::newSampledLightContext(int samplerId, float& u1,
                                                                                     float& u2) {
  ShadingContext* c = coreThread->take();
  c->coreThread = coreThread;
  c->dmcKey = childKey(spawnCount, rayDepth + 1);
  spawnCount++;
  dmc::PairSeeds seeds;
  dmc::pairUnitsAt(DmcCache::sequenceOf(c->dmcKey, samplerId), 0, 0, seeds, &u1, &u2);
  return c;
}

[[gnu::always_inline]] inline void ShadingContext::reserveDeltaLightContext() {
  coreThread->reserve();
  spawnCount++;
}

[[gnu::always_inline]] inline ShadingContext* ShadingContext::takeDeltaLightContext() {
  ShadingContext* c = coreThread->takeReserved();
  // (Its thread, for it to be given back.)
  c->coreThread = coreThread;
  return c;
}

[[gnu::always_inline]] inline void ShadingContext::releaseDeltaLightContext(ShadingContext* taken) {
  coreThread->giveReserved(taken);
}

[[gnu::always_inline]] inline void ShadingContext::releaseContext() {
  if (coreThread) coreThread->give(this);
}

}  // namespace KUtils
