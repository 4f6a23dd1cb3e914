/*
 * Reads a node's strands at frame begin, places them in the scene as traceable trees, and answers
 * shading queries by finding the hit strand again. frameBegin fills the samples and
 * compileGeometry then builds trees that point into them, so geometry is dropped before samples
 * are. During shading the context's ray leads through hitOf, fullHit and hitData to a strand,
 * segment and parameter, from which coordinates, tangents, material ids and velocity are read. A
 * per-thread record of the last intersection can spare these queries a second trace.
 */
#include "hairmodinstance.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "hairmod/strandqueries.h"
#include "kalo/camera.h"
#include "kalo/context.h"
#include "kalo/core.h"
#include "kalo/geometryserver.h"
#include "kalo/interface.h"
#include "kalo/regionchannelcallback.h"
#include "kalo/render.h"
#include "kalo/scene.h"
#include "kalo/surfaceproperties.h"
#include "khair/strandrandom.h"
#include "khair/strandtessellation.h"
#include "krender/velocitychannel.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"

namespace KUtils {

namespace {

// One record serves all scene primitives of a thread, so the owner says whose hit it is. Zero
// matches none of them, as serials start at 1.
struct LastHit {
  std::uint64_t owner = 0;  // the serial of the scene primitive that made it
  RayRecord rec;
};
thread_local LastHit lastHit;

bool sameRay(const RayRecord& r, const double origin[3], const Vector& dir, double dist, float time) {
  return r.origin[0] == origin[0] && r.origin[1] == origin[1] && r.origin[2] == origin[2] && r.dir.x == dir.x &&
         r.dir.y == dir.y && r.dir.z == dir.z && r.hitDist == dist && r.time == time;
}

float clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

// The strand's span in the table the hit queries read, or false.
bool span(const HairModStrandData& d, int s, int& first, int& n) {
  const HairStrandTable& t = queryTable(d);
  if (s < 0 || s >= t.numStrands() || t.firstKnots.count() != t.numStrands()) return false;
  first = t.firstKnots[s];
  n = t.knotCounts[s];
  // A segment needs two knots, and both arrays must reach the strand's end: first 3 and n 2 need 5
  // positions and 5 tangents. The sum is taken in 64 bits because it could overflow an int.
  const PtrArray<Vector>& p = d.strandSample.knotPositions();
  return n >= 2 && first >= 0 && std::int64_t(first) + n <= p.count() &&
         std::int64_t(first) + n <= d.strandSample.tangents.count();
}

}  // namespace

// ---- the scene's face ----

std::uint64_t HairModScenePrimitive::nextSerial() {
  // Unlike an address, a serial is not reused: a primitive allocated where a deleted one stood
  // cannot claim the hit left in lastHit.
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

int HairModScenePrimitive::intersectRay(RayRecord& ray) {
  if (through) {
    // Traced as part of the global tree, never alone.
    return 0;
  }
  if (!tree->intersectRay(ray)) return 0;
  lastHit.owner = serial;
  lastHit.rec = ray;
  return 1;
}

// Takes the thread's stored hit if this primitive made it for exactly the same ray; otherwise
// traces again around the reported distance. out is written only on success.
bool HairModScenePrimitive::fullHit(const double origin[3], const Vector& dir, double dist, float time,
                                    RayRecord& out) {
  if (lastHit.owner == serial && sameRay(lastHit.rec, origin, dir, dist, time)) {
    out = lastHit.rec;
    return true;
  }
  RayRecord r = rayAround(origin, dir, dist, time);
  // The global tree can hold other nodes' strands too, so a hit there counts only when it names
  // this primitive's own tree.
  if (!(through ? through : tree)->intersectRay(r) || r.hitPrim != tree) return false;
  out = r;
  return true;
}

// The first of the ids reserved in compileGeometry, which hitData needs to turn a hit into a
// strand index; 0 for a tree of neither kind.
int HairModScenePrimitive::baseId() const {
  if (auto* s = dynamic_cast<StaticHairTreePrimitive*>(tree)) return s->baseId;
  if (auto* m = dynamic_cast<MovingHairTreePrimitive*>(tree)) return m->baseId;
  return 0;
}

bool HairModScenePrimitive::segmentAt(const RayRecord& full, int s, int k, HairSegment& knots,
                                      HairSegment& tangents) const {
  int f = 0, n = 0;
  if (!start || !span(*start, s, f, n) || k < 0 || k > n - 2) return false;
  const PtrArray<Vector>& p = start->strandSample.knotPositions();
  const PtrArray<Vector>& tg = start->strandSample.tangents;
  knots = HairSegment{p[f + k], p[f + k + 1]};
  tangents = HairSegment{tg[f + k], tg[f + k + 1]};
  if (!end) return true;
  // Knots move linearly over the interval: the segment where the ray met it.
  const PtrArray<Vector>& pe = end->strandSample.knotPositions();
  const PtrArray<Vector>& te = end->strandSample.tangents;
  // An end sample too short for this strand leaves the start knots unmoved, and the segment still
  // counts as found.
  if (std::int64_t(f) + n > pe.count() || std::int64_t(f) + n > te.count()) return true;
  const float t0 = float(start->time), t1 = float(end->time);
  // The share of the interval gone by: from 0.25 to 0.75, a hit at 0.4 gives 0.3, so a knot is 70%
  // start and 30% end. An interval of no length uses the start.
  const float a = t1 > t0 ? clamp01((full.time - t0) / (t1 - t0)) : 0.0f;
  knots.p0 = knots.p0 * (1.0f - a) + pe[f + k] * a;
  knots.p1 = knots.p1 * (1.0f - a) + pe[f + k + 1] * a;
  tangents.p0 = tangents.p0 * (1.0f - a) + te[f + k] * a;
  tangents.p1 = tangents.p1 * (1.0f - a) + te[f + k + 1] * a;
  return true;
}

HairModHit HairModScenePrimitive::hitData(const RayRecord& full) const {
  HairModHit h;
  if (full.hitPrim != tree || !start) return h;
  const int s = hitStrandIndex(baseId(), full);
  int f = 0, n = 0;
  if (!span(*start, s, f, n)) return h;
  // Kept within the strand's segments: for 4 knots an index of -1 becomes 0 and 5 becomes 2.
  int k = std::min(std::max(hitSegmentIndex(full), 0), n - 2);
  HairSegment knots, tangents;
  if (!segmentAt(full, s, k, knots, tangents)) return h;
  // The parameter is measured against the knots at the hit's time, so segmentAt has to come first.
  h.t = clamp01(hitSegmentParameter(full, knots));
  h.strand = s;
  h.segment = k;
  h.data = start;
  h.valid = true;
  return h;
}

// Uses only the ray, distance and time of the given hit and looks up the full record itself. When
// no strand is found the normal is +z, not zero.
Vector HairModScenePrimitive::geometricNormal(const RayRecord& hit) {
  RayRecord full;
  if (!fullHit(hit.origin, hit.dir, hit.hitDist, hit.time, full)) return Vector(0, 0, 1);
  const HairModHit h = hitData(full);
  HairSegment knots, tangents;
  if (!h.valid || !segmentAt(full, h.strand, h.segment, knots, tangents)) return Vector(0, 0, 1);
  return segmentGeometricNormal(full.dir, knots);
}

Vector HairModScenePrimitive::shadingNormal(const RayRecord& hit) {
  RayRecord full;
  if (!fullHit(hit.origin, hit.dir, hit.hitDist, hit.time, full)) return Vector(0, 0, 1);
  const HairModHit h = hitData(full);
  HairSegment knots, tangents;
  if (!h.valid || !segmentAt(full, h.strand, h.segment, knots, tangents)) return Vector(0, 0, 1);
  return segmentShadingNormal(full, tangents, false);
}

// ---- shade data ----

PluginInterface* HairModShadeData::getInterface(InterfaceID id) {
  if (id == ids::kHairCommonShadeData) return &hair;
  return DefaultShadeData::getInterface(id);
}

// With the same value at all three corners, interpolating across the face gives that value at any
// point. The result is 1 only for a hit strand and an existing channel, but the corners are
// written either way.
int HairModShadeData::getFaceTexCoords(Vector corners[3], int channel, const KaloContext& ctx) const {
  const HairModHit h = owner->hitOf(ctx);
  const Vector uvw = h.valid ? strandUVW(*h.data, channel, h.strand, h.segment, h.t) : Vector(0, 0, 0);
  for (int c = 0; c < 3; c++) corners[c] = uvw;
  return h.valid && channel >= 0 && channel < int(h.data->uvwChannels.size()) ? 1 : 0;
}

int HairModShadeData::getInstanceId(const KaloContext&) const { return owner->getInstanceID(); }

int HairModShadeData::getMaterialId(const KaloContext& ctx) const {
  const HairModHit h = owner->hitOf(ctx);
  return h.valid ? materialIdOf(*h.data, h.strand) : 0;
}

float HairModShadeData::getStrandCoordinate(const KaloContext& ctx) const {
  const HairModHit h = owner->hitOf(ctx);
  if (!h.valid) return 0.0f;
  return sampleStrandCoordinate(&h.data->strandSample, h.strand, h.segment, h.t);
}

void HairModHairData::getHairShadingRecord(const KaloContext& ctx, HairShadingRecord& record) {
  record.color = Vector(0.5f, 0.5f, 0.5f);
  record.transparency = Vector(0, 0, 0);
  const HairModHit h = data->owner->hitOf(ctx);
  Vector t;
  // Without a hit strand or a tangent the direction keeps what the caller put there.
  if (h.valid && tangentOnStrand(*h.data, h.strand, h.segment, h.t, t)) record.direction = t;
}
float HairModHairData::getStrandCoordinate(const KaloContext& ctx) { return data->getStrandCoordinate(ctx); }
// Strand and seed are added, in 64 bits to avoid overflow: strand 3 with seed 4 and strand 5 with
// seed 2 both ask for number 7.
float HairModHairData::getStrandRandom(const KaloContext& ctx, int seed) {
  return strandRandom(std::int64_t(data->owner->hitOf(ctx).strand) + std::int64_t(seed));
}
int HairModHairData::getStrandIndex(const KaloContext& ctx) { return data->owner->hitOf(ctx).strand; }
int HairModHairData::getSegmentIndex(const KaloContext& ctx) { return data->owner->hitOf(ctx).segment; }
void HairModHairData::getGlobalKnotPosition(const KaloContext& ctx, int& knot, float& fraction) {
  const HairModHit h = data->owner->hitOf(ctx);
  knot = 0;
  fraction = 0.0f;
  if (!h.valid) return;
  // Counts knots across strands: after a strand of 3 knots, segment 0 of strand 1 starts at knot
  // 3. hitData has already checked the strand against this table.
  knot = queryTable(*h.data).firstKnots[h.strand] + h.segment;
  fraction = h.t;
}

// ---- shade instance ----

PluginInterface* HairModShadeInstance::getInterface(InterfaceID id) {
  if (id == ids::kObjectShadeInstance) return static_cast<ObjectSpaceInterface*>(this);
  return PluginBase::getInterface(id);
}

// Looks up the same strand, segment and parameter in both samples, so it relies on the strands
// keeping their order. p - q points backwards and the negative factor turns it round: at 160 ticks
// per frame the factor is -20, so a point 0.5 further on after 8 ticks moves 10 per frame.
Vector HairModShadeInstance::velocity(const KaloContext& rc) {
  const Vector none(0.0f, 0.0f, 0.0f);
  const HairModStrandData* later = owner->velocitySample.get();
  if (!later) return none;
  const HairModHit h = owner->hitOf(rc);
  Vector p = none, q;
  if (h.valid && !pointOnStrand(*h.data, h.strand, h.segment, h.t, p)) p = none;
  // A strand the later sample lacks does not move.
  if (!h.valid || !pointOnStrand(*later, h.strand, h.segment, h.t, q)) q = p;
  // The motion over the 8 ticks between the samples, per frame.
  return (p - q) * (float(GetTicksPerFrame()) * -0.125f);
}

// ---- instances ----

KaloHairModInstanceBase::KaloHairModInstanceBase(KRenderObject* obj, INode* n, KaloCore* core, int id, HairModAccess* a,
                                                 int useTree)
    : access(a), useGlobalHairTree(useTree) {
  init(obj, n, core, id);
}

// Runs before the members are destroyed, so the scene lets go of the primitives while the strands
// they point to still exist.
KaloHairModInstanceBase::~KaloHairModInstanceBase() { dropGeometry(); }

void KaloHairModInstanceBase::dropGeometry() {
  // Out of the scene (and of its global hair tree) before anything they
  // read goes.
  if (placedIn)
    for (int i : sceneIndices) placedIn->removeObject(i);
  sceneIndices.clear();
  placedIn = nullptr;
  // Scene primitives point to the trees, and moving trees are built from the sample pairs, so
  // users go before what they use.
  scenePrimitives.clear();
  trees.clear();
  samplePairs.clear();
}

bool KaloHairModInstanceBase::useGlobalTree(KaloScene& scene) const {
  return scene.geometryServer().getUseGlobalHairTree() && useGlobalHairTree;
}

// A failure leaves data empty, not half filled; the moving instance ignores the result and relies
// on that.
bool KaloHairModInstanceBase::collect(KaloCore* core, INode* hairNode, TimeValue t, HairModStrandData& data) {
  data.release();
  if (!access || !hairNode) return false;
  const ObjectState os = hairNode->EvalWorldState(t, TRUE);
  if (!os.obj) return false;
  access->getHair(core, hairNode, os.obj, data, t, hairNode->GetObjectTM(t));
  // What no primitive can read safely is not rendered.
  if (!data.consistent()) {
    data.release();
    return false;
  }
  data.computeTangents();
  return true;
}

void KaloHairModInstanceBase::tessellate(KaloCore* core, const std::vector<HairModStrandData*>& data) {
  // The first sample's flag and edge length decide for all of them.
  if (data.empty() || !data[0]->dynamicTesselation) return;
  KaloSequenceData* seq = core ? core->getSequenceData() : nullptr;
  KaloFrameData* frame = core ? core->getFrameData() : nullptr;
  TessellationSettings s;
  float fov = 0.785398f;
  int width = frame && frame->width > 0 ? frame->width : 640;
  if (seq && seq->camera) fov = seq->camera->fov;
  CameraFrustrumCallbackImpl frustum(seq ? seq->camera : nullptr);
  s.detail = &frustum;
  if (frame) {
    const double* o = frame->camToWorld.offs;
    s.camera = Vector(float(o[0]), float(o[1]), float(o[2]));
  }
  // The edge length is clamped to 1..1000, so 1 / e below cannot divide by zero: 0.1 becomes 1,
  // and 4 gives a scale2 of 0.25.
  const float e = tessellationEdge(data[0]->edgeLength);
  s.fov = fov;
  s.imageWidth = width;
  s.uniformPieces = e;
  s.scale1 = fov > 0.0f ? float(width) / fov : 1.0f;
  s.scale2 = 1.0f / e;
  std::vector<StrandSample*> ss;
  std::vector<HairStrandTable*> outs;
  for (HairModStrandData* d : data) {
    // One inconsistent sample stops the cutting of all, since cutting only some would leave them
    // with different knots.
    if (!d->consistent()) return;
    ss.push_back(&d->strandSample);
    outs.push_back(&d->tessellatedStrands);
  }
  tessellateManySamples(ss.data(), outs.data(), int(ss.size()), s);
  for (HairModStrandData* d : data) d->dynamicTesselation = 1;
}

// Takes ownership of the tree. The server gets raw pointers to it and its scene primitive; moving
// the unique_ptrs into the vectors changes the owner, not the address, so the pointers hold until
// dropGeometry.
void KaloHairModInstanceBase::place(KaloScene& scene, std::unique_ptr<GenericPrimitive> tree,
                                    const HairModStrandData* start, const HairModStrandData* end, bool global, int id,
                                    const StrandSample* sample, const StrandSample* endSample) {
  GeometryServer& server = scene.geometryServer();
  std::unique_ptr<HairModScenePrimitive> face(new HairModScenePrimitive(tree.get(), start, end, &surfaceProperties,
                                                                        global ? server.globalHairTree() : nullptr));
  const KaloObjectDesc desc = objectDesc(this, &shadeData, &shadeInstance);
  int index;
  if (global) {
    // The owner is registered first, and its strands follow only if that gave an index.
    index = server.addHairTreeOwner(face.get(), tree.get(), desc);
    if (index >= 0) {
      if (endSample)
        server.addMovingHairTree(tree.get(), face.get(), id, sample, endSample, 0);
      else
        server.addStaticHairTree(tree.get(), face.get(), id, sample);
    }
  } else {
    index = end ? server.addMovingPrimitive(face.get(), &desc, id) : server.addStaticPrimitive(face.get(), &desc, id);
  }
  sceneIndices.push_back(index);
  placedIn = &scene;
  trees.push_back(std::move(tree));
  scenePrimitives.push_back(std::move(face));
}

void KaloHairModInstanceBase::frameEnd(KaloCore* core) { KRenderInstance::frameEnd(core); }

void KaloHairModInstanceBase::renderEnd(KaloCore* core) {
  KRenderInstance::renderEnd(core);
  // The trees point into the samples, so the geometry goes first.
  dropGeometry();
  samples.clear();
  velocitySample.reset();
}

// Sets the hair flag and material id before the material runs, so that it can read them from the
// context. Without a material the result is opaque black.
void KaloHairModInstanceBase::shade(KaloInterface& ctx) {
  ctx.hairFlags |= kHairModHitFlag;
  ctx.mtlId = shadeData.getMaterialId(ctx);
  if (shadeable) {
    shadeable->shade(ctx);
    return;
  }
  ctx.result.setOpaqueBlack();
}

// With the shutter open at tick 100 for 80 ticks, tick 140 gives 0.5. Static hair leaves the span
// at 0 and so gets 0.
float KaloHairModInstanceBase::shutterPlace(float time) const {
  return shutterSpan > 0.0 ? float((double(time) - shutterOpen) / shutterSpan) : 0.0f;
}

// Moving hair has a primitive for each placed interval, and the first with a valid hit answers.
// When none has one, the result carries strand -1.
HairModHit KaloHairModInstanceBase::hitOf(const KaloContext& ctx) const {
  for (const auto& p : scenePrimitives) {
    RayRecord full;
    if (!p->fullHit(ctx.rayOrigin, ctx.rayDir, ctx.hitDist, shutterPlace(ctx.time), full)) continue;
    const HairModHit h = p->hitData(full);
    if (h.valid) return h;
  }
  return HairModHit();
}

// An early return leaves samples empty, and compileGeometry then places nothing.
void KaloHairModInstanceStatic::frameBegin(TimeValue t, KaloCore* core) {
  KRenderInstance::frameBegin(t, core);
  adjustDetailSurfaceProperties(core, surfaceProperties);
  dropGeometry();
  samples.clear();
  velocitySample.reset();
  INode* hairNode = access ? access->getHairNode(core, this) : nullptr;
  if (!hairNode) return;
  // The velocity sample first, 8 ticks on: its strands are the current
  // ones moved, read before the current sample as the adapters expect.
  if (hasVelocityChannel(core)) {
    // The factor of 0.125 in velocity stands for these 8 ticks, so the two must change together.
    const TimeValue later = t + 8;
    velocityTm = hairNode->GetObjectTM(later);
    std::unique_ptr<HairModStrandData> v(new HairModStrandData);
    // A failed later read leaves velocitySample null: the hair can still render, with zero
    // velocity.
    if (collect(core, hairNode, later, *v)) {
      tessellate(core, {v.get()});
      velocitySample = std::move(v);
    }
  }
  std::unique_ptr<HairModStrandData> d(new HairModStrandData);
  if (!collect(core, hairNode, t, *d)) return;
  samples.push_back(std::move(d));
  tessellate(core, {samples[0].get()});
}

void KaloHairModInstanceStatic::compileGeometry(KaloCore*, KaloScene& scene) {
  dropGeometry();
  if (samples.empty() || samples[0]->numStrands() == 0) return;
  HairModStrandData& d = *samples[0];
  const int n = d.numStrands();
  GeometryServer& server = scene.geometryServer();
  const int base = server.newPrimitiveId(n);
  if (base < 0) return;
  const bool global = useGlobalTree(scene);
  // In the global tree the strands are traced there; otherwise the core
  // builds this primitive's own tree.
  StaticHairTree* built = global ? nullptr : server.buildStaticHairTree(&d.strandSample, 2, nullptr);
  // A null tree is expected in the global case; otherwise there is nothing to trace.
  if (!global && !built) return;
  std::unique_ptr<StaticHairTreePrimitive> tree(new StaticHairTreePrimitive(base, &d.strandSample, nullptr, built));
  tree->enabled = useGlobalHairTree;
  place(scene, std::move(tree), &d, nullptr, global, base, &d.strandSample, nullptr);
}

void KaloHairModInstanceMoving::frameBegin(TimeValue t, KaloCore* core) {
  KRenderInstance::frameBegin(t, core);
  adjustDetailSurfaceProperties(core, surfaceProperties);
  dropGeometry();
  samples.clear();
  INode* hairNode = access ? access->getHairNode(core, this) : nullptr;
  if (!hairNode) return;
  KaloSequenceData* seq = core ? core->getSequenceData() : nullptr;
  KaloFrameData* frame = core ? core->getFrameData() : nullptr;
  // At least two samples, so that there is an interval to move over and count - 1 is not zero.
  const int count = std::max(2, seq ? seq->moblur.geometrySamples : 2);
  const double open = frame ? frame->shutterOpen : double(t), close = frame ? frame->shutterClose : double(t);
  shutterOpen = open;
  shutterSpan = close - open;
  // A shutter from tick 0 to 160 with 3 samples gives a step of 80: reads at ticks 0, 80 and 160,
  // at places 0, 0.5 and 1.
  const double step = (close - open) / double(count - 1);
  for (int i = 0; i < count; i++) {
    const TimeValue ti = TimeValue(open + double(i) * step);
    std::unique_ptr<HairModStrandData> d(new HairModStrandData);
    // The result is not needed: a failed read leaves an empty sample, which matchTopology below
    // brings to the strands before it.
    collect(core, hairNode, ti, *d);
    d->time = double(i) / double(count - 1);
    // Both times must agree: segmentAt reads the one in the data, while the core's moving tree is
    // built with the one in the sample.
    d->strandSample.time = float(d->time);
    samples.push_back(std::move(d));
  }
  // Knot k of one sample is knot k of the next.
  for (int i = 1; i < count; i++) {
    // Each sample is matched to one already matched, so the first sample's topology reaches the
    // last. Matching can replace knots, hence the new tangents.
    matchTopology(*samples[std::size_t(i) - 1], *samples[std::size_t(i)]);
    samples[std::size_t(i)]->computeTangents();
  }
  if (!samples[0]->consistent() || samples[0]->numStrands() == 0) {
    samples.clear();
    return;
  }
  std::vector<HairModStrandData*> all;
  for (auto& d : samples) all.push_back(d.get());
  tessellate(core, all);
}

// Builds one primitive per pair of neighbouring samples, so 3 samples give 2 intervals, each with
// its own ids. If a tree cannot be built the work ends, and intervals already placed stay.
void KaloHairModInstanceMoving::compileGeometry(KaloCore*, KaloScene& scene) {
  dropGeometry();
  if (samples.size() < 2) return;
  const int n = samples[0]->numStrands();
  for (std::size_t i = 0; i + 1 < samples.size(); i++) {
    HairModStrandData& a = *samples[i];
    HairModStrandData& b = *samples[i + 1];
    if (b.numStrands() != n) continue;
    GeometryServer& server = scene.geometryServer();
    const int base = server.newPrimitiveId(n);
    if (base < 0) return;
    const bool global = useGlobalTree(scene);
    std::unique_ptr<StrandSample[]> pair(new StrandSample[2]);
    pair[0] = a.strandSample;
    pair[1] = b.strandSample;
    MovingHairTree* built = global ? nullptr : server.buildMovingHairTree(pair.get(), pair[0].time, pair[1].time, 2);
    if (!global && !built) return;
    std::unique_ptr<MovingHairTreePrimitive> tree(
        new MovingHairTreePrimitive(base, &a.strandSample, &b.strandSample, built));
    tree->enabled = useGlobalHairTree;
    // Taken before the move, after which pair is null; the array itself stays where it is, so
    // start and start + 1 remain valid.
    StrandSample* start = &pair[0];
    samplePairs.push_back(std::move(pair));
    place(scene, std::move(tree), &a, &b, global, base, start, start + 1);
  }
}

// Decided once, when the instance is made; without a core or sequence data the hair is static.
KRenderInstance* newHairModInstance(KRenderObject* obj, INode* node, KaloCore* core, int renderId,
                                    HairModAccess* access, int useGlobalHairTree) {
  KaloSequenceData* seq = core ? core->getSequenceData() : nullptr;
  if (seq && seq->moblur.on) return new KaloHairModInstanceMoving(obj, node, core, renderId, access, useGlobalHairTree);
  return new KaloHairModInstanceStatic(obj, node, core, renderId, access, useGlobalHairTree);
}

}  // namespace KUtils
