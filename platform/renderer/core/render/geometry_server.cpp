/*
 * Gathers the strands of many hair owners into one tree and shows that tree to the tracer as a
 * single scene object. Owners register first, then add strands; prepareFrame() rebuilds the tree
 * and its object when the strands have changed. During tracing, the bridge turns a hit on the tree
 * into a hit on the owner's object. The full record of that hit is kept per thread, so a following
 * query for the same ray can be answered without walking the tree again.
 */
#include "render/geometry_server.h"

#include <algorithm>
#include <atomic>

#include "hairtree/hairtree.h"
#include "hairtree/strandsample.h"
#include "render/scene_impl.h"
#include "render/user_primitive.h"

namespace KUtils {

namespace {

// The last tree hit of this thread, with the number of the build it came from. Build 0 means
// nothing is kept.
struct KeptHit {
  std::uint64_t build = 0;
  RayRecord rec;
};
thread_local KeptHit keptHit;

// One counter serves all primitives and starts at 1, so a number is never shared by two trees or
// mistaken for the empty mark.
std::uint64_t nextBuild() {
  static std::atomic<std::uint64_t> n{1};
  return n.fetch_add(1);
}

}  // namespace

// A fresh number makes the hits kept by all threads stale at once, without having to reach into
// their storage.
void GlobalHairPrimitive::rebuilt() { build = nextBuild(); }

int GlobalHairPrimitive::traceForScene(RayRecord& ray) {
  if (!tree.intersect(ray)) return 0;
  keptHit.build = build;
  keptHit.rec = ray;
  return 1;
}

// Reuses the kept hit only for exactly the same ray on the same build, and only if its distance
// lies within the present limits. A hit kept at 5 serves a ray with tmin 0 and tmax 10, but with
// tmin 5 the tree is walked again, as the lower end is exclusive.
int GlobalHairPrimitive::intersectRay(RayRecord& ray) {
  const RayRecord& k = keptHit.rec;
  if (keptHit.build == build && build != 0 && k.origin[0] == ray.origin[0] && k.origin[1] == ray.origin[1] &&
      k.origin[2] == ray.origin[2] && k.dir.x == ray.dir.x && k.dir.y == ray.dir.y && k.dir.z == ray.dir.z &&
      k.time == ray.time && k.skipId == ray.skipId && k.hitDist > ray.tmin &&
      k.hitDist <= std::min(ray.tmax, ray.hitDist)) {
    ray.hitDist = k.hitDist;
    ray.hitPrim = k.hitPrim;
    ray.hitId = k.hitId;
    ray.u = k.u;
    ray.v = k.v;
    ray.w = k.w;
    ray.strand = k.strand;
    for (int a = 0; a < 3; a++) {
      ray.startHalfWidth[a] = k.startHalfWidth[a];
      ray.endHalfWidth[a] = k.endHalfWidth[a];
    }
    return 1;
  }
  return tree.intersect(ray);
}

namespace {

// The tracer's face of the global hair tree: a hit is reported as a hit on
// the object of the owner whose strand it is, with that owner's normals.
struct GlobalHairBridge final : tracer::UserPrimitive {
  GlobalHairBridge(SceneGeometryServer& s, GlobalHairPrimitive& p) : server(s), prim(p) {}
  void bounds(double lo[3], double hi[3]) const override {
    KaloBBox b;
    server.tree().bounds(b);
    toTracerBounds(b, lo, hi);
  }
  bool intersect(const tracer::TraceRay& r, tracer::TraceHit& h) const override {
    RayRecord rr = rayRecordOf(r);
    // Goes through traceForScene() so the hit is kept for a later intersectRay(); TraceHit takes
    // only part of the record.
    if (!prim.traceForScene(rr) || !(rr.hitDist > r.tmin) || !(rr.hitDist <= r.tmax)) return false;
    const int index = server.ownerObject(rr.hitPrim);
    const KaloScene::Impl& s = server.scene.impl();
    // A hit whose owner has no live object counts as a miss.
    if (index < 0 || index >= int(s.objects.size()) || s.objects[std::size_t(index)].removed) return false;
    const SceneObject& owner = s.objects[std::size_t(index)];
    h.t = rr.hitDist;
    h.u = rr.u;
    h.v = rr.v;
    h.primId = rr.hitId;
    h.geomId = owner.geomId;
    const Vector n = owner.shape->prim->geometricNormal(rr);
    h.ng[0] = n.x;
    h.ng[1] = n.y;
    h.ng[2] = n.z;
    return true;
  }
  SceneGeometryServer& server;
  GlobalHairPrimitive& prim;
};

}  // namespace

SceneGeometryServer::SceneGeometryServer(KaloScene& s) : scene(s) {}
SceneGeometryServer::~SceneGeometryServer() = default;

int SceneGeometryServer::addStaticPrimitive(GenericPrimitive* prim, const KaloObjectDesc* desc, int) {
  return prim ? scene.addPrimitive(prim, desc ? *desc : KaloObjectDesc()) : -1;
}

int SceneGeometryServer::addMovingPrimitive(GenericPrimitive* prim, const KaloObjectDesc* desc, int) {
  // The scene's primitives answer their box over the whole shutter.
  return prim ? scene.addPrimitive(prim, desc ? *desc : KaloObjectDesc()) : -1;
}

int SceneGeometryServer::newPrimitiveId(int count) { return count > 0 ? scene.reserveIds(count) : -1; }

// Returns 1 when the strands were taken and 0 otherwise; treePrim must have been registered with
// addHairTreeOwner() beforehand.
int SceneGeometryServer::addStaticHairTree(GenericPrimitive* treePrim, GenericPrimitive* owner, int id,
                                           const StrandSample* sample) {
  // Only an owner's strands: its object's removal takes them out again.
  return owners.count(treePrim) && hair.addStatic(treePrim, owner, id, sample) ? 1 : 0;
}

int SceneGeometryServer::addMovingHairTree(GenericPrimitive* treePrim, GenericPrimitive* owner, int id,
                                           const StrandSample* start, const StrandSample* end, int) {
  return owners.count(treePrim) && hair.addMoving(treePrim, owner, id, start, end) ? 1 : 0;
}

// The caller owns the returned tree. A missing sample or table gives null.
StaticHairTree* SceneGeometryServer::buildStaticHairTree(const StrandSample* sample, int, GenericPrimitive*) {
  if (!sample || !sample->table) return nullptr;
  return new StaticHairTree(*sample);
}

// Reads two samples, the start and the end of the motion, so the array must hold both. Only the
// first needs a table, because the end is made to share it.
MovingHairTree* SceneGeometryServer::buildMovingHairTree(const StrandSample* samples, float t0, float t1, int) {
  if (!samples || !samples[0].table) return nullptr;
  // The interval is the one given, whatever times the samples carry.
  StrandSample start = samples[0], end = samples[1];
  start.time = t0;
  end.time = t1;
  end.table = start.table;
  return new MovingHairTree(start, end);
}

// The object is made from face, but the strands are keyed by treePrim. A treePrim that is already
// registered is refused with -1, so each has one object.
int SceneGeometryServer::addHairTreeOwner(GenericPrimitive* face, GenericPrimitive* treePrim,
                                          const KaloObjectDesc& desc) {
  if (!face || !treePrim || owners.count(treePrim)) return -1;
  const int index = scene.impl().addPartObject(face, desc);
  if (index >= 0) owners[treePrim] = index;
  return index;
}

void SceneGeometryServer::objectRemoved(int index) {
  if (index == globalObject) {
    globalObject = -1;
    return;
  }
  // Each owner object has one entry, so the search stops at the first match; returning at once
  // also avoids stepping an iterator that erase has invalidated.
  for (auto it = owners.begin(); it != owners.end(); ++it) {
    if (it->second != index) continue;
    hair.remove(it->first);
    owners.erase(it);
    return;
  }
}

// The old object leaves the scene before the tree behind it is rebuilt, and the new build number
// follows the rebuild so that earlier kept hits no longer match. With no strands left, no object
// is added and globalObject stays -1.
void SceneGeometryServer::prepareFrame() {
  if (!hair.changed()) return;
  if (globalObject >= 0) scene.removeObject(globalObject);
  globalObject = -1;
  hair.build();
  global.rebuilt();
  if (hair.numTrees() == 0) return;
  globalObject = scene.impl().addBridgedPrimitive(
      &global, std::unique_ptr<tracer::UserPrimitive>(new GlobalHairBridge(*this, global)), KaloObjectDesc());
}

}  // namespace KUtils
