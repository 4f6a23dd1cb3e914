/*
 * Connects one fur node to the renderer: places its source mesh, builds the strand geometry and
 * answers shading queries about hits. frameBegin settles the source, the shutter and one or two
 * placements; compileGeometry then builds either a hair tree or a ray server of on-demand faces
 * from them and registers it with the scene; renderEnd takes it out again. Rays enter through
 * FurScenePrimitive, which remembers each thread's last full hit record. Shading has only the
 * context's ray, so queries about a hit go through hitOf, which recovers that record or traces the
 * ray again.
 */
#include "furinstance.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>

#include "furobject.h"
#include "kalo/context.h"
#include "kalo/core.h"
#include "kalo/geometryserver.h"
#include "kalo/interface.h"
#include "kalo/regionchannelcallback.h"
#include "kalo/render.h"
#include "kalo/scene.h"
#include "khair/strandrandom.h"
#include "krender/velocitychannel.h"
#include "kutils/progress.h"
#include "kutils/textencoding.h"
#include "max/scene/inode.h"

namespace KaloFur {

using KUtils::RayRecord;

namespace {

// The full record of the last fur hit of each thread.
struct LastHit {
  std::uint64_t owner = 0;  // the serial of the primitive that made it
  RayRecord rec;
};
// One slot per thread, so render threads need no lock and can't overwrite each other's hit. A hit
// on another fur replaces the record, which fullHit notices by the serial.
thread_local LastHit lastHit;

// Origin, direction and distance must match exactly: a ray that differs at all only costs a new
// trace. Time has a tolerance because hitOf derives it again through shutterPlace, which may round
// differently.
bool sameRay(const RayRecord& r, const double origin[3], const Vector& dir, double dist, float time) {
  return r.origin[0] == origin[0] && r.origin[1] == origin[1] && r.origin[2] == origin[2] && r.dir.x == dir.x &&
         r.dir.y == dir.y && r.dir.z == dir.z && r.hitDist == dist && std::fabs(r.time - time) <= 1e-6f;
}

std::string nodeName(INode* node) {
  if (!node) return std::string();
  const MCHAR* name = node->GetName();
  const int n = KUtils::utf16ToUtf8(name, nullptr, 0);
  // The first call measures, and a count of zero or less gives an empty name. The string is made
  // one longer than n for the second call; the resize drops the spare character.
  if (n <= 0) return std::string();
  std::string s(std::size_t(n) + 1, '\0');
  KUtils::utf16ToUtf8(name, &s[0], n + 1);
  s.resize(std::size_t(n));
  return s;
}

}  // namespace

// ---- the scene's face ----

std::uint64_t FurScenePrimitive::nextSerial() {
  // Counts up from 1, so the 0 in a fresh LastHit matches no primitive. Unlike an address, a
  // serial isn't used again after its primitive is gone, so an old record can't pass for a new
  // primitive's hit.
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

int FurScenePrimitive::intersectRay(RayRecord& ray) {
  if (!inner->intersectRay(ray)) return 0;
  lastHit.owner = serial;
  lastHit.rec = ray;
  return 1;
}

bool FurScenePrimitive::fullHit(const double origin[3], const Vector& dir, double dist, float time, RayRecord& out) {
  if (lastHit.owner == serial && sameRay(lastHit.rec, origin, dir, dist, time)) {
    out = lastHit.rec;
    return true;
  }
  // Reached when another primitive or a different ray has taken the thread's slot. The inner
  // primitive is traced directly, so the remembered record stays as it is, and `out` is written
  // only on a hit.
  RayRecord r = KUtils::rayAround(origin, dir, dist, time);
  if (!inner->intersectRay(r)) return false;
  out = r;
  return true;
}

// A hit on a tree segment gets its normal from the segment's knots. Any other hit is passed to the
// primitive that was struck, except when that is `inner` itself, which gives the fixed (0, 0, 1),
// as does a hit that can't be recovered.
Vector FurScenePrimitive::geometricNormal(const RayRecord& hit) {
  RayRecord full;
  if (!fullHit(hit.origin, hit.dir, hit.hitDist, hit.time, full) || !full.hitPrim) return Vector(0, 0, 1);
  int s = 0, k = 0;
  KUtils::HairSegment knots{}, tangents{};
  if (fur && fur->treeSegment(full, s, k, knots, tangents)) return KUtils::segmentGeometricNormal(full.dir, knots);
  if (fur && full.hitPrim == inner) return Vector(0, 0, 1);
  return full.hitPrim->geometricNormal(full);
}

// Resolves the hit as geometricNormal does, but takes a segment's normal from its tangents and the
// flat-normals setting.
Vector FurScenePrimitive::shadingNormal(const RayRecord& hit) {
  RayRecord full;
  if (!fullHit(hit.origin, hit.dir, hit.hitDist, hit.time, full) || !full.hitPrim) return Vector(0, 0, 1);
  int s = 0, k = 0;
  KUtils::HairSegment knots{}, tangents{};
  if (fur && fur->treeSegment(full, s, k, knots, tangents))
    return KUtils::segmentShadingNormal(full, tangents, fur->settings.flatNormals != 0);
  if (fur && full.hitPrim == inner) return Vector(0, 0, 1);
  return full.hitPrim->shadingNormal(full);
}

// ---- shade data ----

float FurShadeData::getStrandCoordinate(const KUtils::KaloContext& ctx) const {
  const FurHit h = owner->hitOf(ctx);
  if (!h.valid || h.knots < 2) return 0.0f;
  // Runs from 0 at the first knot to 1 at the last. With 5 knots, segment 2 at t = 0.5 gives 2/4 *
  // 0.5 + 3/4 * 0.5 = 0.625.
  const float m = float(h.knots - 1);
  return float(h.segment) / m * (1.0f - h.t) + float(h.segment + 1) / m * h.t;
}

int FurShadeData::getFaceTexCoords(Vector corners[3], int channel, const KUtils::KaloContext& ctx) const {
  const FurHit h = owner->hitOf(ctx);
  const KUtils::StaticMeshInfo* info = owner->placed.info;
  int ok = h.valid && info ? info->getTexCoords(corners, channel, h.face, 0) : 0;
  // The three corners get the same w, so interpolating across the face returns the strand
  // coordinate unchanged. Where the mesh has no coordinates on this channel, u and v are zeroed
  // and the channel still counts as present.
  if (owner->generateW && channel == owner->wChannel) {
    if (!ok)
      for (int c = 0; c < 3; c++) corners[c] = Vector(0, 0, 0);
    const float w = getStrandCoordinate(ctx);
    for (int c = 0; c < 3; c++) corners[c].z = w;
    return 1;
  }
  return ok;
}

void FurShadeData::hitBarycentrics(const KUtils::KaloContext& ctx, float out[3]) const {
  const FurHit h = owner->hitOf(ctx);
  // These are the weights of the strand's root on its face, not of the point struck, so a map read
  // through them keeps one value along the strand.
  for (int i = 0; i < 3; i++) out[i] = h.root[i];
}

int FurShadeData::getMaterialId(const KUtils::KaloContext& ctx) const {
  // The override is already zero-based here; compileGeometry took the 1 off.
  if (owner->overrideMtl) return owner->overrideMtlId;
  const FurHit h = owner->hitOf(ctx);
  return h.valid && owner->placed.info ? owner->placed.info->faceMtlId(h.face) : 0;
}

int FurShadeData::getInstanceId(const KUtils::KaloContext&) const { return owner->getInstanceID(); }

PluginInterface* FurShadeData::getInterface(InterfaceID id) {
  if (id == KUtils::ids::kHairCommonShadeData) return &hair;
  return KUtils::DefaultShadeData::getInterface(id);
}

void FurHairData::getHairShadingRecord(const KUtils::KaloContext& ctx, KUtils::HairShadingRecord& record) {
  const FurHit h = data->owner->hitOf(ctx);
  if (h.valid) record.direction = h.tangent;
}
float FurHairData::getStrandCoordinate(const KUtils::KaloContext& ctx) { return data->getStrandCoordinate(ctx); }
float FurHairData::getStrandRandom(const KUtils::KaloContext& ctx, int seed) {
  return FurShadeData::strandRandom(data->owner->hitOf(ctx).strand, seed);
}
int FurHairData::getStrandIndex(const KUtils::KaloContext& ctx) { return data->owner->hitOf(ctx).strand; }
int FurHairData::getSegmentIndex(const KUtils::KaloContext& ctx) { return data->owner->hitOf(ctx).segment; }

float FurShadeData::strandRandom(int strand, int seed) {
  // Added in 64 bits, so a large strand index plus a seed can't overflow an int.
  return KUtils::strandRandom(std::int64_t(strand) + std::int64_t(seed));
}

// ---- shade instance ----

PluginInterface* FurShadeInstance::getInterface(InterfaceID id) {
  if (id == KUtils::ids::kObjectShadeInstance) return static_cast<KUtils::ObjectSpaceInterface*>(this);
  return PluginBase::getInterface(id);
}

KUtils::KaloTransform FurShadeInstance::toWorldAt(const KUtils::KaloContext& rc) const {
  if (!owner->moving) return owner->placed.toWorld;
  const float span = owner->time1 - owner->time0;
  float f = span != 0.0f ? (owner->shutterPlace(rc.time) - owner->time0) / span : 0.0f;
  f = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
  return KUtils::KaloTransform::lerp(owner->placed.toWorld, owner->placedEnd.toWorld, f);
}

Vector FurShadeInstance::pointToObject(const KUtils::KaloContext& rc, const Vector& p) {
  KUtils::KaloTransform inv;
  toWorldAt(rc).inverse(inv);
  return inv.pointTo(p);
}
Vector FurShadeInstance::vectorToObject(const KUtils::KaloContext& rc, const Vector& v) {
  KUtils::KaloTransform inv;
  toWorldAt(rc).inverse(inv);
  return inv.vectorTo(v);
}
Vector FurShadeInstance::vectorFromObject(const KUtils::KaloContext& rc, const Vector& v) {
  return toWorldAt(rc).vectorTo(v);
}
Vector FurShadeInstance::pointFromObject(const KUtils::KaloContext& rc, const Vector& p) {
  return toWorldAt(rc).pointTo(p);
}
Vector FurShadeInstance::normalToObject(const KUtils::KaloContext& rc, const Vector& n) {
  // The inverse transpose of object to world: the world axes dotted with n.
  const KUtils::KaloTransform tm = toWorldAt(rc);
  return Vector(dot(Vector(tm.m[0][0], tm.m[0][1], tm.m[0][2]), n), dot(Vector(tm.m[1][0], tm.m[1][1], tm.m[1][2]), n),
                dot(Vector(tm.m[2][0], tm.m[2][1], tm.m[2][2]), n));
}
Vector FurShadeInstance::velocity(const KUtils::KaloContext& rc) {
  const FurHit h = owner->hitOf(rc);
  if (!h.valid) return Vector(0, 0, 0);
  // The source's velocity at the root, so the whole strand moves as one. It follows from the
  // second transform given to placed.init in frameBegin.
  return owner->placed.getVelocity(h.face, h.root);
}

// ---- instance ----

KaloFurInstance::KaloFurInstance(KaloFur* f, INode* n, KUtils::KaloCore* core, int id) : fur(f) {
  init(f ? static_cast<KUtils::KRenderObject*>(f) : nullptr, n, core, id);
}

KaloFurInstance::~KaloFurInstance() { dropGeometry(placedIn); }

// Undoes compileGeometry from the outside in: the scene lets go first, then the primitive facing
// it, then the server, and the fur primitives last because the others refer to them. Calling it
// again does nothing more, since every member is then empty.
void KaloFurInstance::dropGeometry(KUtils::KaloScene* scene) {
  if (scene && sceneIndex >= 0) scene->removeObject(sceneIndex);
  sceneIndex = -1;
  placedIn = nullptr;
  scenePrimitive.reset();
  // The server's parts are collapsed while the primitive that made them
  // is still there.
  if (server) server->collapseAll(0);
  server.reset();
  movingFaces.reset();
  primitive.reset();
  endPrimitive.reset();
}

float KaloFurInstance::shutterPlace(float time) const {
  // With open = 100 and span = 200, a time of 150 gives 0.25. A frame without motion has a span of
  // 0 and puts every ray at 0.
  return shutterSpan > 0.0 ? float((double(time) - shutterOpen) / shutterSpan) : 0.0f;
}

void KaloFurInstance::frameBegin(TimeValue t, KUtils::KaloCore* core) {
  KUtils::KRenderInstance::frameBegin(t, core);
  KUtils::adjustDetailSurfaceProperties(core, surfaceProperties);
  shutterOpen = shutterSpan = 0.0;
  INode* source = fur ? fur->sourceNode(t) : nullptr;
  // compileGeometry builds nothing when this is false.
  hasSource = source != nullptr;
  if (!source) return;
  moving = false;
  const std::size_t n = fur->sampleMeshes.size();
  // Strands are keyed by face number, so both ends need the same number of faces. If they differ,
  // the code below uses the first sample as a still mesh.
  if (n >= 2 && fur->sampleTimes.front() < fur->sampleTimes.back() && fur->sampleMeshes.front()->numFaces() > 0 &&
      fur->sampleMeshes.back()->numFaces() == fur->sampleMeshes.front()->numFaces()) {
    // Motion blur: the source at the interval's two ends, each placement's
    // second transform the end's (velocities run over the interval).
    // Rays carry their time as the fraction of the shutter interval.
    double open = 0.0, close = 0.0;
    frameShutter(core, open, close);
    // A shutter with no length gives way to the samples' own interval, which keeps the divisions
    // by span valid and makes time0 = 0 and time1 = 1.
    if (!(close > open)) {
      open = double(fur->sampleTimes.front());
      close = double(fur->sampleTimes.back());
    }
    const double span = close - open;
    shutterOpen = open;
    shutterSpan = span;
    // Samples at 90 and 110 in a shutter from 80 to 120 give time0 = 0.25 and time1 = 0.75.
    time0 = float((double(fur->sampleTimes.front()) - open) / span);
    time1 = float((double(fur->sampleTimes.back()) - open) / span);
    const KUtils::KaloTransform tm0 = KUtils::toKaloTransform(source->GetObjectTM(fur->sampleTimes.front()));
    const KUtils::KaloTransform tm1 = KUtils::toKaloTransform(source->GetObjectTM(fur->sampleTimes.back()));
    placed.init(tm0, fur->sampleMeshes.front().get(), tm1, source->GetMtl(), KUtils::toKaloTransform(refTm), 0.0f);
    placedEnd.init(tm1, fur->sampleMeshes.back().get(), tm1, source->GetMtl(), KUtils::toKaloTransform(refTm), 1.0f);
    moving = true;
    return;
  }
  // Samples of a shutter that does not open stand for the frame's mesh.
  const bool sampled = n > 0 && fur->sampleMeshes.front()->numFaces() > 0;
  // The transform is read at the sample's own time so that it matches the mesh taken then.
  const TimeValue at = sampled ? fur->sampleTimes.front() : t;
  const KUtils::KaloTransform tm = KUtils::toKaloTransform(source->GetObjectTM(at));
  // Velocities are the motion over the next 8 ticks when the render has a
  // channel for them.
  const KUtils::KaloTransform second =
      KUtils::hasVelocityChannel(core) ? KUtils::toKaloTransform(source->GetObjectTM(at + 8)) : tm;
  placed.init(tm, sampled ? fur->sampleMeshes.front().get() : &fur->meshInfo, second, source->GetMtl(),
              KUtils::toKaloTransform(refTm), 0.0f);
}

void KaloFurInstance::compileGeometry(KUtils::KaloCore* core, KUtils::KaloScene& scene) {
  dropGeometry(&scene);
  if (!fur || !hasSource) return;
  IParamBlock2* pb = fur->blocks[kParamsBlock];
  if (!pb) return;
  generateW = pb->GetInt(kGenerateW, frameTime);
  wChannel = pb->GetInt(kWChannel, frameTime);
  overrideMtl = pb->GetInt(kOverrideMtlIdOn, frameTime);
  // Counted from 1 in the parameter and from 0 in the renderer: 1 is stored as 0.
  overrideMtlId = pb->GetInt(kOverrideMtlId, frameTime) - 1;

  primitive.reset(new StaticFurPrimitive);
  fur->readFurParams(primitive->settings, frameTime);
  KUtils::ProgressCallback* log = core ? core->getProgressCallback() : nullptr;
  primitive->cameraPosition = frameCameraPosition(core);
  primitive->surface = &surfaceProperties;
  primitive->setupStatic(&placed, log, nodeName(node), 1);

  int onDemand = 0;
  if (node) node->GetUserPropInt(u"Kalo_FurOnDemand", onDemand);
  path = onDemand ? FurPath::OnDemand : FurPath::HairTree;
  KUtils::GenericPrimitive* inner = nullptr;
  KUtils::GeometryServer& geometry = scene.geometryServer();
  // The hair-tree path joins the render's global hair tree when it is on.
  const bool global = path == FurPath::HairTree && geometry.getUseGlobalHairTree();
  int base = 0;
  if (path == FurPath::HairTree) {
    const int strands = primitive->strandTotal();
    // Takes a run of ids, one per strand and at least one. The last id must fit an int, hence the
    // 64-bit sum: base 2147483000 with 1000 strands would end at 2147483999 and is refused.
    base = geometry.newPrimitiveId(strands > 0 ? strands : 1);
    if (base < 0 || std::int64_t(base) + strands - 1 > INT_MAX) {
      if (log)
        log->message(0, KUtils::levelWarning, "[%s] Fur primitive ids exhausted: the fur is not rendered.",
                     nodeName(node).c_str());
      primitive.reset();
      return;
    }
    if (moving) {
      endPrimitive.reset(new StaticFurPrimitive);
      endPrimitive->setupFollowing(*primitive, &placedEnd);
      inner = primitive->movingTreePrimitive(geometry, base, *endPrimitive, time0, time1, global);
      if (!inner) {
        if (log)
          log->message(
              0, KUtils::levelWarning,
              "[%s] Fur strands differ between the motion interval's ends: the fur renders without motion blur.",
              nodeName(node).c_str());
        endPrimitive.reset();
      }
    }
    // Serves both a source at rest and a moving one whose ends could not be paired.
    if (!inner) inner = primitive->treePrimitive(geometry, base, global);
    if (!inner) {
      primitive.reset();
      endPrimitive.reset();
      return;
    }
  } else {
    // The on-demand path has its own ray server over the fur's faces. It is given plain pointers,
    // so this object must keep the primitives alive until dropGeometry has collapsed the server.
    server.reset(new KUtils::KaloRayServer);
    if (moving) {
      endPrimitive.reset(new StaticFurPrimitive);
      endPrimitive->setupFollowing(*primitive, &placedEnd);
      movingFaces.reset(new MovingFurPrimitive(*primitive, *endPrimitive, time0, time1));
      movingFaces->setupMoving();
      server->addPrimitive(0, movingFaces.get(), nullptr, 0);
    } else {
      server->addPrimitive(0, primitive.get(), nullptr, 0);
    }
    inner = server->scenePrimitive();
  }
  // The fur's own tree is kept apart from the primitive that receives hits, because the global
  // tree is given both.
  KUtils::GenericPrimitive* treePrim = inner;
  // In the global tree the hits are looked up there.
  scenePrimitive.reset(new FurScenePrimitive(global ? geometry.globalHairTree() : inner, primitive.get()));
  const KUtils::KaloObjectDesc desc = objectDesc(this, &shadeData, &shadeInstance);
  // Asks the primitive rather than `moving`, which stays true when the tree has fallen back to a
  // still one.
  const bool movingTree = path == FurPath::HairTree && primitive->isMoving();
  if (global) {
    sceneIndex = geometry.addHairTreeOwner(scenePrimitive.get(), treePrim, desc);
    if (sceneIndex >= 0) {
      if (movingTree)
        geometry.addMovingHairTree(treePrim, scenePrimitive.get(), base, &primitive->strandSample(),
                                   &primitive->strandEndSample(), 0);
      else
        geometry.addStaticHairTree(treePrim, scenePrimitive.get(), base, &primitive->strandSample());
    }
  } else if (movingTree || (path == FurPath::OnDemand && movingFaces)) {
    sceneIndex = geometry.addMovingPrimitive(scenePrimitive.get(), &desc, base);
  } else {
    sceneIndex = geometry.addStaticPrimitive(scenePrimitive.get(), &desc, base);
  }
  // Remembered so that renderEnd or the destructor can take the object out. The scene must outlive
  // this entry; once renderEnd has cleared it, the destructor no longer touches the scene.
  placedIn = &scene;
}

void KaloFurInstance::renderEnd(KUtils::KaloCore* core) {
  KUtils::KRenderInstance::renderEnd(core);
  dropGeometry(placedIn);
}

void KaloFurInstance::shade(KUtils::KaloInterface& ctx) {
  ctx.hairFlags |= kHairHitFlag;
  // The source face's material id (or the override), for the material and
  // for the maps that read it through the host face.
  ctx.mtlId = shadeData.getMaterialId(ctx);
  ctx.mtlNum = ctx.mtlId;
  // The material ids are set before this call because the material reads them from the context.
  if (shadeable) {
    shadeable->shade(ctx);
    return;
  }
  ctx.result.setOpaqueBlack();
}

// The common way from a shading context to strand data. Records hold time as a shutter fraction,
// so the context's time is converted before the comparison. Without geometry, or when the ray
// can't be matched or traced again, the result is a default FurHit, which callers test through
// `valid`. On-demand motion blur asks movingFaces, since that is the primitive its server holds.
FurHit KaloFurInstance::hitOf(const KUtils::KaloContext& ctx) const {
  RayRecord full;
  if (!scenePrimitive || !primitive ||
      !scenePrimitive->fullHit(ctx.rayOrigin, ctx.rayDir, ctx.hitDist, shutterPlace(ctx.time), full))
    return FurHit();
  if (movingFaces) return movingFaces->hitData(full);
  return primitive->hitData(full);
}

}  // namespace KaloFur
