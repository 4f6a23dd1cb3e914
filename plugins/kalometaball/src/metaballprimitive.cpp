/*
 * Places metaballs in the ray server in two levels. A top primitive stands for one time sample, or
 * for the span between two neighbouring samples when moving, and bounds it from the particles
 * alone; expand() then builds a pooled sub-primitive holding the field, and collapse() takes it
 * out again. An accepted hit leaves its point and normal in a table indexed by thread and ray
 * depth, and getNormal() reads them back by matching a ray id, so shading finds them only on the
 * thread that traced the ray. Packets go lane by lane through the same scalar trace, and their
 * results are copied to a buffer by thread and lane.
 */
#include "metaballprimitive.h"

#include <climits>
#include <cmath>
#include <new>
#include <unordered_map>
#include <vector>

#include "kalo/context.h"
#include "kalo/core.h"
#include "kalo/ids.h"
#include "kalo/packetcontexts.h"
#include "kutils/slotpool.h"

namespace KaloMetaballPlugin {

using KMetaball::MetaballData;
using KMetaball::MetaballHitRecord;
using KMetaball::MetaballSystemParams;
using KUtils::MovingBox;
using KUtils::StaticBox;
using KUtils::Vector;

namespace {

constexpr int kAllArrays = 31;
// Bounds the records a thread can hold at 256; deeper rays share the last slot and are told apart
// by the ray id alone.
constexpr int kMaxHitSlot = 255;

// Memory sums are kept in 64 bits and clamped only here, so a huge system reports INT_MAX instead
// of a wrapped negative size.
int capped(std::int64_t bytes) { return bytes > INT_MAX ? INT_MAX : bytes < 0 ? 0 : static_cast<int>(bytes); }

// Walks the particles of a sample in order with their source's transform
// at the sample's time, as the container's build places them.
struct PlacedWalk {
  // Held by reference: the sample must outlive the walk.
  const MetaballData& data;
  int source = -1;
  int left = 0;
  KUtils::PreciseTransform xf = KUtils::PreciseTransform(1);
  explicit PlacedWalk(const MetaballData& d) : data(d) {}
  // Call exactly once per particle, in order. The reference points at the walk's own transform,
  // which the step to another source overwrites.
  const KUtils::PreciseTransform& next() {
    // A loop, not a test, so that sources with no particles are stepped over.
    while (left <= 0) {
      source++;
      if (source >= data.sourceCounts.count()) {
        // Particles beyond the counted ones keep the last source's transform, or identity if there
        // were no counts; the large count keeps the loop from being entered again for them.
        left = 1 << 30;
        break;
      }
      left = data.sourceCounts[source];
      xf = data.sources && source < data.sources->count() ? (*data.sources)[source].transformAt(data.time)
                                                          : KUtils::PreciseTransform(1);
    }
    left--;
    return xf;
  }
};

// Reach of a particle for bounding. The sign only tells which side the particle is on, so it is
// dropped. For example r = -10 with smoothing, smoothRadius 0.5 and stepLength 1 gives 10 * 1.5 +
// 1 = 16.
float boundRadius(float r, const MetaballSystemParams& p) {
  float b = std::fabs(r);
  if (p.smoothing) b *= 1.0f + p.smoothRadius;
  return b + p.stepLength;
}

// Source index of every particle, from the counts (particles past the
// counted ones stay with the last source).
void sourceIndices(const MetaballData& d, int* out, int n) {
  // Counts {2, 0, 3} with six particles give 0, 0, 2, 2, 2, 2: the empty source is skipped and the
  // sixth particle stays with the last. Without counts every particle gets source 0.
  int s = 0, left = d.sourceCounts.count() > 0 ? d.sourceCounts[0] : n;
  for (int j = 0; j < n; j++) {
    while (left <= 0 && s + 1 < d.sourceCounts.count()) left = d.sourceCounts[++s];
    out[j] = s;
    left--;
  }
}

// Source in the high half, id in the low half. The id goes through uint32_t so that a negative one
// cannot borrow from the source: (1, -1) becomes 0x1FFFFFFFF.
std::int64_t pairKey(int source, int id) { return (static_cast<std::int64_t>(source) << 32) + std::uint32_t(id); }

// The box the ray server places a moving primitive with: the segment's own
// box when the segment is the whole shutter interval, else the segment's
// sweep held over the segment's part of the shutter (the server reaches
// moving boxes at the ray's shutter time, not the segment's).
MovingBox serverBox(const MovingBox& m, double segStart, double segEnd) {
  // With three samples, the second segment covers 0.5 to 1 of the shutter: its box becomes the
  // whole sweep, standing still between those two times. Exact comparison works because a lone
  // segment is computed as 0/1 and 1/1.
  if (segStart == 0.0 && segEnd == 1.0) return m;
  MovingBox out;
  out.init();
  const KUtils::Box swept = m.overInterval();
  if (swept.isEmpty()) return out;
  out.t0 = static_cast<float>(segStart);
  out.t1 = static_cast<float>(segEnd);
  out.pos = swept;
  out.motion.pmin = Vector(0, 0, 0);
  out.motion.pmax = Vector(0, 0, 0);
  return out;
}

}  // namespace

// Identifies the ray a hit record belongs to. -1 means a ray without context and 0 is kept for an
// empty record, so neither may come out for a real context. Path serial 3 at transparency level 2
// gives 3 * 64 + 2 = 194.
std::int32_t contextRayId(const KUtils::KaloContext* ctx) {
  if (!ctx) return -1;
  // A new path serial for every camera and spawned ray; a continuation past
  // a see-through hit keeps its serial and counts its level.
  const std::uint64_t key = ctx->pathSerial * 64u + static_cast<std::uint64_t>(ctx->transparencyLevel & 63);
  // Masking to 31 bits keeps the id non-negative and so distinct from -1; a result of 0 is moved
  // to 1.
  std::int32_t id = static_cast<std::int32_t>(key & 0x7fffffffu);
  return id == 0 ? 1 : id;
}

// Slot by ray depth, so a spawned ray does not overwrite the record its parent still needs for
// shading. Rays without context use slot 0.
int contextHitSlot(const KUtils::KaloContext* ctx) {
  if (!ctx) return 0;
  const int d = ctx->rayDepth;
  return d < 0 ? 0 : d > kMaxHitSlot ? kMaxHitSlot : d;
}

// The pools lay their slots out on 8-byte boundaries.
static_assert(alignof(StaticMetaball) <= 8 && alignof(MovingMetaball) <= 8, "pooled parts fit the slots");

// Shared by all static parts of the process and constructed on first use. Memory taken here has to
// go back to this same pool, which is why expand() and freeSubs() choose the pool by the same
// kMoving test.
KUtils::SlotMemoryPool& staticMetaballPool() {
  static KUtils::SlotMemoryPool pool(static_cast<int>(sizeof(StaticMetaball)), 1, 0xA00000);
  return pool;
}

KUtils::SlotMemoryPool& movingMetaballPool() {
  static KUtils::SlotMemoryPool pool(static_cast<int>(sizeof(MovingMetaball)), 1, 0xA00000);
  return pool;
}

// ---- sub-primitive ----

template <class B, int M>
int MetaballSub<B, M>::intersectRay(KUtils::RayRecord& ray) {
  // Fraction of the segment at which the field is evaluated; it stays 0 for the static kind.
  double u = 0.0;
  if (M) {
    const double time = ray.time;
    // Written as a negated range so that a NaN time is rejected too. Both ends are inclusive,
    // which leaves no gap between neighbouring segments.
    if (!(time >= segStart && time <= segEnd)) return 0;
    // Shutter time to segment time: 0.75 in a segment from 0.5 to 1 gives 0.5. A segment of zero
    // length uses its start.
    u = segEnd > segStart ? static_cast<float>((time - segStart) / (segEnd - segStart)) : 0.0;
  }
  const float dir[3] = {ray.dir.x, ray.dir.y, ray.dir.z};
  KMetaball::SurfaceHit h;
  if (!traceRay(ray.ctx, ray.origin, dir, ray.tmin, ray.tmax, u, h)) return 0;
  // The ray and the record are touched only after this test, so a farther hit cannot replace the
  // data of a nearer one. An equal distance is accepted, and a NaN distance is not.
  if (!(h.t <= ray.hitDist)) return 0;
  ray.hitDist = h.t;
  ray.hitPrim = this;
  ray.hitId = this->id;
  const int thread = threadIndex();
  if (hits && thread >= 0 && thread < hits->count()) {
    auto& records = (*hits)[thread];
    const int slot = contextHitSlot(ray.ctx);
    // The table grows to the depth seen. Slots in between must be marked empty, since a ray can
    // arrive at depth 3 before any record exists for depths 1 and 2.
    if (records.count() <= slot) {
      const int old = records.count();
      records.setCount(slot + 1);
      for (int i = old; i <= slot; i++) records[i].rayId = 0;
    }
    MetaballHitRecord& r = records[slot];
    r.rayId = contextRayId(ray.ctx);
    r.point[0] = h.point.x;
    r.point[1] = h.point.y;
    r.point[2] = h.point.z;
    r.normal[0] = h.normal.x;
    r.normal[1] = h.normal.y;
    r.normal[2] = h.normal.z;
  }
  return 1;
}

// Looks only in the calling thread's table. The record is valid until the next accepted hit at the
// same depth, so read it straight away.
template <class B, int M>
const MetaballHitRecord* MetaballSub<B, M>::hitRecord(int slot) const {
  const int thread = threadIndex();
  if (!hits || thread < 0 || thread >= hits->count()) return nullptr;
  const auto& records = (*hits)[thread];
  if (slot < 0 || slot >= records.count()) return nullptr;
  return &records[slot];
}

template <class B, int M>
Vector MetaballSub<B, M>::getNormal(const KUtils::RayRecord& ray) {
  if (ray.ctx) {
    // The context's own thread and slot: the record must be this ray's.
    const int thread = ray.ctx->getThreadIndex();
    const int slot = contextHitSlot(ray.ctx);
    if (hits && thread >= 0 && thread < hits->count() && slot < (*hits)[thread].count()) {
      const MetaballHitRecord& r = (*hits)[thread][slot];
      // A different id means another ray has used this slot since. Its normal would belong to
      // another point, so the fixed direction below is returned instead.
      if (r.rayId != 0 && r.rayId == contextRayId(ray.ctx)) return Vector(r.normal[0], r.normal[1], r.normal[2]);
    }
    return Vector(0, 0, 1);
  }
  // A hit the core hands back without its context (origin, direction and
  // distance only): the thread's last record when it lies at that point,
  // else the field's own normal there.
  const Vector p(static_cast<float>(ray.origin[0] + double(ray.dir.x) * ray.hitDist),
                 static_cast<float>(ray.origin[1] + double(ray.dir.y) * ray.hitDist),
                 static_cast<float>(ray.origin[2] + double(ray.dir.z) * ray.hitDist));
  // Slot 0 and id -1 are what intersectRay() stores for a ray without context.
  if (const MetaballHitRecord* r = hitRecord(0)) {
    // Grows with the coordinates because float precision falls with them: at (100, 0, 0) the
    // tolerance is 1e-4 * 101 = 0.0101.
    const float tol = 1e-4f * (1.0f + std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z));
    if (r->rayId == -1 && std::fabs(r->point[0] - p.x) <= tol && std::fabs(r->point[1] - p.y) <= tol &&
        std::fabs(r->point[2] - p.z) <= tol)
      return Vector(r->normal[0], r->normal[1], r->normal[2]);
  }
  // The field takes time as a fraction of the segment, so this must stay the same mapping as in
  // intersectRay().
  double time = 0.0;
  if (M && segEnd > segStart) time = (double(ray.time) - segStart) / (segEnd - segStart);
  Vector n(0, 0, 1);
  if (params.useTexture ? texturedFieldNormal(nullptr, p, n, time) : fieldNormal(p, n, time)) return n;
  return Vector(0, 0, 1);
}

template <class B, int M>
void MetaballSub<B, M>::getBox(B& out) {
  if constexpr (M == 0)
    out = box;
  else
    out = serverBox(box, segStart, segEnd);
}

template <class B, int M>
int MetaballSub<B, M>::getMemUsage() const {
  return capped(getThreadStoreBytes() + container->getMemUsage() + static_cast<std::int64_t>(sizeof(*this)));
}

// Six floats a lane, point then normal, 64 lanes a thread: thread 2, lane 3 starts at float (2 *
// 64 + 3) * 6 = 786. Null when there is no buffer or an index is out of range.
template <class B, int M>
const float* MetaballSub<B, M>::packetResult(int thread, int lane) const {
  if (!packetResults || thread < 0 || thread >= threadBufferCount || lane < 0 || lane >= 64) return nullptr;
  return packetResults + (static_cast<std::size_t>(thread) * 64 + static_cast<std::size_t>(lane)) * 6;
}

// Returns 1 if at least one listed lane got a nearer hit. Without a core, a lane list or a full
// set of lane contexts it returns 0 and leaves the hits untouched.
template <class B, int M>
int MetaballSub<B, M>::intersectPacket(const KUtils::RayBunch& rays, KUtils::HitBunch& hits, const double* lower,
                                       const double* upper, const int* list, int count) {
  if (!params.core || !list) return 0;
  auto* provider =
      dynamic_cast<KUtils::KaloPacketContextProvider*>(params.core->getInterface(KUtils::ids::kPacketContextProvider));
  KUtils::KaloContext* contexts[KUtils::KaloPacketContextProvider::kLanes] = {};
  if (!provider || provider->getPacketContexts(rays.thread, contexts) != KUtils::KaloPacketContextProvider::kLanes)
    return 0;
  const int thread = threadIndex();
  int any = 0;
  for (int i = 0; i < count; i++) {
    const int lane = list[i];
    if (lane < 0 || lane >= KUtils::RayBunch::kMax) continue;
    const float* d = rays.dir[lane];
    // A lane with NaN as its x direction is skipped.
    if (std::isnan(d[0])) continue;
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // The largest component of a finite vector is at least len / 1.74, far above len * 1e-7, so in
    // effect only directions with every component below 1e-7 are dropped.
    const float tiny = std::fmax(len * 1e-7f, 1e-7f);
    if (std::fabs(d[0]) < tiny && std::fabs(d[1]) < tiny && std::fabs(d[2]) < tiny) continue;
    KUtils::RayRecord r;
    for (int c = 0; c < 3; c++) r.origin[c] = static_cast<double>(static_cast<float>(rays.origin[lane][c]));
    r.dir = Vector(d[0], d[1], d[2]);
    r.tmin = lower ? lower[lane] : 0.0;
    r.tmax = upper ? upper[i] : 1e18;
    r.time = rays.time[lane];
    // Starting from the lane's present distance makes intersectRay() accept only hits that are no
    // farther.
    r.hitDist = hits.dist[lane];
    r.ctx = contexts[lane];
    if (!intersectRay(r)) continue;
    // Copied at once, because the next lane at the same ray depth writes to the same record slot.
    if (float* out = const_cast<float*>(packetResult(thread, lane))) {
      if (const MetaballHitRecord* rec = hitRecord(contextHitSlot(r.ctx))) {
        for (int c = 0; c < 3; c++) {
          out[c] = rec->point[c];
          out[3 + c] = rec->normal[c];
        }
      }
    }
    hits.dist[lane] = r.hitDist;
    hits.prim[lane] = this;
    hits.id[lane] = this->id;
    hits.hit[lane] = 1;
    hits.noHitYet = 0;
    any = 1;
  }
  return any;
}

// The member templates are defined in this file, so any further box type or motion kind needs its
// own instantiation here.
template class MetaballSub<StaticBox, 0>;
template class MetaballSub<MovingBox, 1>;

// ---- top primitive ----

template <class Sub>
MetaballTopPrimitive<Sub>::MetaballTopPrimitive(KUtils::KaloCore* c, MetaballPrimitiveOwner* inst, KaloMetaball* obj,
                                                double s, double e, int index, int samples)
    : core(c), instance(inst), object(obj), start(s), end(e), sampleIndex(index), sampleCount(samples) {
  this->owner = nullptr;
  box.init();
}

// Destroys the parts without taking them out of the ray server; collapse() must come first while
// the server still holds them.
template <class Sub>
MetaballTopPrimitive<Sub>::~MetaballTopPrimitive() {
  freeSubs();
}

template <class Sub>
void MetaballTopPrimitive<Sub>::freeSubs() {
  KUtils::SlotMemoryPool& pool = kMoving ? movingMetaballPool() : staticMetaballPool();
  for (Sub* s = head; s;) {
    Sub* next = s->next;
    // The instance's velocities must not read a system that is gone.
    if (instance && instance->currentSystem == s->getContainer()) instance->currentSystem = nullptr;
    // The parts were built by placement new in pool memory, so the destructor is called by hand
    // before the slot is returned. The next pointer is read earlier because it lies inside the
    // part.
    s->~Sub();
    pool.free(s);
    s = next;
  }
  head = tail = nullptr;
  count = 0;
}

template <class Sub>
const typename MetaballTopPrimitive<Sub>::BoxT& MetaballTopPrimitive<Sub>::bounds() {
  if (!computed) computeBounds();
  return box;
}

template <class Sub>
void MetaballTopPrimitive<Sub>::getBox(BoxT& out) {
  const BoxT& b = bounds();
  if constexpr (kMoving) {
    // Segment index to shutter times: with 5 samples, index 1 covers 1/4 to 2/4. The guard avoids
    // dividing by zero for a single sample.
    const double n1 = sampleCount > 1 ? double(sampleCount - 1) : 1.0;
    out = serverBox(b, sampleIndex / n1, (sampleIndex + 1) / n1);
  } else {
    out = b;
  }
}

template <class Sub>
void MetaballTopPrimitive<Sub>::splitBox(int axisCode, float pos, BoxT& left, BoxT& right) {
  getBox(left);
  getBox(right);
  KUtils::DynamicPrimitive<BoxT>::clampAt(axisCode, pos, left, right);
}

template <class Sub>
void MetaballTopPrimitive<Sub>::computeBounds() {
  box.init();
  // Set before the early returns: a sample that cannot be read leaves the box empty and is not
  // asked for again.
  computed = true;
  if (!instance) return;
  if constexpr (!kMoving) {
    MetaballData s;
    if (!instance->getSampleData(sampleIndex, s, kAllArrays) || !s.params) return;
    const int n = s.particleCount();
    if (s.radii.count() < n) return;
    PlacedWalk walk(s);
    for (int j = 0; j < n; j++) {
      const Vector p = walk.next().transformPoint(s.positions[j]);
      const float b = boundRadius(s.radii[j], *s.params);
      box.addPoint(p - Vector(b, b, b));
      box.addPoint(p + Vector(b, b, b));
    }
  } else {
    MetaballData s0, s1;
    if (!instance->getSampleData(sampleIndex, s0, kAllArrays) ||
        !instance->getSampleData(sampleIndex + 1, s1, kAllArrays) || !s0.params || !s1.params)
      return;
    const int n = s0.particleCount(), ne = s1.particleCount();
    if (s0.radii.count() < n || s1.radii.count() < ne) return;
    // Matching by id needs an id for every particle of both samples. Otherwise the start sample's
    // velocities serve, and with neither the box stays empty.
    const bool byIds = n > 0 && s0.ids.count() >= n && s1.ids.count() >= ne;
    const bool byVelocity = !byIds && s0.velocities.count() >= n;
    if (!byIds && !byVelocity) return;
    std::unordered_map<std::int64_t, int> endIndex;
    std::vector<int> srcStart;
    if (byIds) {
      std::vector<int> srcEnd(static_cast<std::size_t>(ne));
      srcStart.resize(static_cast<std::size_t>(n));
      sourceIndices(s0, srcStart.data(), n);
      sourceIndices(s1, srcEnd.data(), ne);
      endIndex.reserve(static_cast<std::size_t>(ne));
      // emplace keeps the first entry, so of several end particles with the same source and id the
      // lowest index is used.
      for (int e = 0; e < ne; e++) endIndex.emplace(pairKey(srcEnd[std::size_t(e)], s1.ids[e]), e);
    }
    // End positions by their own sources' transforms at the end's time.
    std::vector<Vector> endPlaced;
    if (byIds) {
      // Placed ahead of the main loop because PlacedWalk runs only in particle order, while the
      // matches come in any order.
      endPlaced.resize(static_cast<std::size_t>(ne));
      PlacedWalk walkEnd(s1);
      for (int e = 0; e < ne; e++) endPlaced[std::size_t(e)] = walkEnd.next().transformPoint(s1.positions[e]);
    }
    PlacedWalk walk(s0);
    for (int j = 0; j < n; j++) {
      const KUtils::PreciseTransform& xf = walk.next();
      const Vector p0 = xf.transformPoint(s0.positions[j]);
      const float b0 = boundRadius(s0.radii[j], *s0.params);
      Vector p1;
      float b1;
      if (byIds) {
        auto it = endIndex.find(pairKey(srcStart[std::size_t(j)], s0.ids[j]));
        // A start particle with no partner in the end sample adds nothing to the box.
        if (it == endIndex.end()) continue;
        p1 = endPlaced[std::size_t(it->second)];
        b1 = boundRadius(s1.radii[it->second], *s1.params);
      } else {
        // The velocity is added in the source's space, before the transform, and counts as the
        // displacement over the whole segment. The radius stays constant here.
        p1 = xf.transformPoint(s0.positions[j] + s0.velocities[j]);
        b1 = b0;
      }
      box.addTimes(0.0f, 1.0f);
      box.pos.addPoint(p0 - Vector(b0, b0, b0));
      box.pos.addPoint(p0 + Vector(b0, b0, b0));
      const Vector d = p1 - p0;
      // The low corner moves by d - db and the high one by d + db. On one axis, centre 0 to 10
      // with reach 2 to 3 gives d = 10, db = 1: the corners go from -2 to 7 and from 2 to 13. If
      // the reach shrinks, addPoint still orders the two values, which only widens the box.
      const float db = b1 - b0;
      box.motion.addPoint(d - Vector(db, db, db));
      box.motion.addPoint(d + Vector(db, db, db));
    }
  }
}

// Replaces earlier parts with a fresh one and returns its memory in bytes, capped to int. If the
// samples cannot be read or the pool gives no memory, there are no parts and the result is 0.
template <class Sub>
int MetaballTopPrimitive<Sub>::expand(void* raycaster, int thread) {
  auto* server = static_cast<KUtils::RayServer*>(raycaster);
  const bool first = firstId == -1;
  // Ids are settled on the first expansion only: the base is fetched with a count of zero here,
  // and the real count is reserved at the end once known. Later expansions reuse the base, so a
  // part gets the same id again.
  if (first) firstId = server ? server->reserveIds(0, thread, nullptr) : 0;
  // The parts of an earlier expansion leave the server before they go.
  if (server)
    for (Sub* s = head; s; s = s->next) server->removePrimitive(thread, s);
  freeSubs();
  if (!computed) computeBounds();

  KUtils::SlotMemoryPool& pool = kMoving ? movingMetaballPool() : staticMetaballPool();
  MetaballData s0, s1;
  const bool haveSamples = instance && instance->getSampleData(sampleIndex, s0, kAllArrays) &&
                           (!kMoving || instance->getSampleData(sampleIndex + 1, s1, kAllArrays));
  if (haveSamples) {
    void* mem = pool.allocate();
    if (mem) {
      Sub* sub = new (mem) Sub;
      sub->top = this;
      sub->owner = this;
      sub->id = firstId + count;
      count++;
      sub->next = head;
      head = sub;
      if (!tail) tail = sub;
      sub->init(&s0, kMoving ? &s1 : nullptr);
      // Kept in the segment's own time from 0 to 1; the part's getBox() converts it to shutter
      // time with the segment bounds set below.
      sub->box = box;
      int threads = core ? core->getNumThreads() : 1;
      // Sized for the larger of the two thread counts, since intersectRay() stores no record for a
      // thread index beyond the table.
      if (s0.params && s0.params->numThreads > threads) threads = s0.params->numThreads;
      if (threads < 1) threads = 1;
      // Records of this sub-primitive alone, made empty: no record from
      // before counts for it.
      sub->hitTables.setCount(threads, true);
      for (int i = 0; i < threads; i++) sub->hitTables[i].setCount(0);
      sub->hits = &sub->hitTables;
      if constexpr (kMoving) {
        const double n1 = sampleCount > 1 ? double(sampleCount - 1) : 1.0;
        sub->segStart = sampleIndex / n1;
        sub->segEnd = (sampleIndex + 1) / n1;
      }
      // The instance holds a single system, so with several segments it refers to the one expanded
      // last.
      instance->currentSystem = sub->getContainer();
      instance->currentSegStart = sub->segStart;
      instance->currentSegEnd = sub->segEnd;
    }
  }
  std::int64_t bytes = 0;
  for (Sub* s = head; s; s = s->next) {
    if (server) server->addPrimitive(thread, s, this, s->id);
    bytes += s->getMemUsage();
  }
  if (first && server) server->reserveIds(count, thread, nullptr);
  return capped(bytes);
}

// The bytes are summed and the parts removed from the server before they are freed, as both steps
// read them. The box and the first id are kept for the next expansion.
template <class Sub>
int MetaballTopPrimitive<Sub>::collapse(void* raycaster, int thread) {
  auto* server = static_cast<KUtils::RayServer*>(raycaster);
  std::int64_t bytes = 0;
  for (Sub* s = head; s; s = s->next) bytes += s->getMemUsage();
  if (server)
    for (Sub* s = head; s; s = s->next) server->removePrimitive(thread, s);
  freeSubs();
  return capped(bytes);
}

template <class Sub>
KUtils::Shadeable* MetaballTopPrimitive<Sub>::getShadeable(const KUtils::RayRecord&) {
  return instance ? instance->shadeablePart() : nullptr;
}

template <class Sub>
PluginBase* MetaballTopPrimitive<Sub>::getShadeInstance(const KUtils::RayRecord&) {
  return instance ? instance->shadeInstancePart() : nullptr;
}

template <class Sub>
PluginBase* MetaballTopPrimitive<Sub>::getShadeData(const KUtils::RayRecord&) {
  return instance ? instance->shadeDataPart() : nullptr;
}

// The untyped pointer must refer to a MetaballIntersectionData; null is ignored.
template <class Sub>
void MetaballTopPrimitive<Sub>::hitData(const KUtils::RayRecord& ray, void* data) {
  if (data) setIntersectionData(ray, *static_cast<MetaballIntersectionData*>(data));
}

template <class Sub>
void MetaballTopPrimitive<Sub>::setIntersectionData(const KUtils::RayRecord& ray, MetaballIntersectionData& out) {
  // Reset first, so the normals keep their default values when the ray has no hit primitive.
  out = MetaballIntersectionData();
  out.primitive = ray.hitPrim;
  out.shadeable = instance ? instance->shadeablePart() : nullptr;
  out.shadeInstance = instance ? instance->shadeInstancePart() : nullptr;
  out.shadeData = instance ? instance->shadeDataPart() : nullptr;
  out.instanceRecord = instance ? instance->baseRecord() : nullptr;
  out.hitObject = ray.hitId;
  out.t = ray.hitDist;
  out.point[0] = ray.origin[0] + double(ray.dir.x) * ray.hitDist;
  out.point[1] = ray.origin[1] + double(ray.dir.y) * ray.hitDist;
  out.point[2] = ray.origin[2] + double(ray.dir.z) * ray.hitDist;
  if (ray.hitPrim) {
    out.gnormal = ray.hitPrim->geometricNormal(ray);
    out.normal = ray.hitPrim->shadingNormal(ray);
  }
}

template <class Sub>
void MetaballTopPrimitive<Sub>::setIntersectionDataPacket(const KUtils::RayBunch& rays, const KUtils::HitBunch& hits,
                                                          const int* lanes, int n,
                                                          MetaballIntersectionDataPacket& out) {
  for (int i = 0; i < n; i++) {
    const int lane = lanes[i];
    if (lane < 0 || lane >= 64) continue;
    // Gives null for an empty lane and for one hit by another kind of primitive; such lanes are
    // filled with zeros. Lanes not in the list are left as they were.
    Sub* s = dynamic_cast<Sub*>(hits.prim[lane]);
    const float* r = s ? s->packetResult(rays.thread, lane) : nullptr;
    for (int c = 0; c < 3; c++) {
      out.point[c][lane] = r ? r[c] : 0.0f;
      out.gnormal[c][lane] = r ? r[3 + c] : 0.0f;
      // Both normals come from the one stored field normal.
      out.normal[c][lane] = r ? r[3 + c] : 0.0f;
    }
    for (int k = 0; k < 9; k++) out.rest[k][lane] = 0.0f;
  }
}

template class MetaballTopPrimitive<StaticMetaball>;
template class MetaballTopPrimitive<MovingMetaball>;

}  // namespace KaloMetaballPlugin
