// The on-demand ray server: a hierarchy of primitives per level, expanded
// lazily under a lock per primitive. Moving primitives have a hierarchy of
// their own in each level, bounded linearly in time: a ray meets a moving
// primitive's box where it stands at the ray's time, not its box over the
// whole shutter, so a ray expands only what it can reach at its instant.
#include "kalo/rayserver.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace KUtils {

namespace {

struct Level;

struct Entry {
  GenericPrimitive* prim = nullptr;
  GenericPrimitive* owner = nullptr;
  int id = -1;
  double lo[3], hi[3];
  bool expandable = false;
  std::atomic<Level*> kids{nullptr};
  std::mutex lock;
  // Rays inside its parts right now; an entry in use is never collapsed.
  std::atomic<int> users{0};
  // When a ray last went into its parts (the server's expansion clock).
  std::atomic<std::uint64_t> lastUse{0};
  // A top-level primitive (never deleted while rays are traced), and in
  // the server's list of expanded ones (under the list's lock).
  bool topLevel = false;
  bool listed = false;
  // A moving primitive: within [t0, t1] it stays inside the position box
  // (at motion time 0) plus the time times the velocity box; outside that
  // interval no ray meets it. Its key for the hierarchy is its centre at
  // the middle of the interval.
  bool moving = false;
  float t0 = 0.0f, t1 = 0.0f;
  double posLo[3], posHi[3], velLo[3], velHi[3];
  double key[3];
};

// Room left for the primitive's own single-precision evaluation of its
// position at a time (position plus time times velocity, rounded twice):
// a few units in the last place of the largest term.
constexpr double kFloatSlack = 4.0 * double(FLT_EPSILON);
// Room for the rounding of a box interpolated in double precision.
constexpr double kLerpSlack = 8.0 * DBL_EPSILON;

// A moving entry's box at motion time t, rounded outwards. Below time 0 the
// velocities' bounds swap, as for MovingBox::at. Each bound is concave (lo)
// or convex (hi) in t, so the chord between two times bounds it in
// between: what the moving hierarchy's nodes rely on.
void boxAt(const Entry& e, double t, double lo[3], double hi[3]) {
  for (int a = 0; a < 3; a++) {
    const double vl = t >= 0.0 ? e.velLo[a] : e.velHi[a];
    const double vh = t >= 0.0 ? e.velHi[a] : e.velLo[a];
    const double size = std::max(std::fabs(e.posLo[a]), std::fabs(e.posHi[a])) +
                        std::fabs(t) * std::max(std::fabs(e.velLo[a]), std::fabs(e.velHi[a]));
    const double room = kFloatSlack * size + DBL_MIN;
    lo[a] = e.posLo[a] + t * vl - room;
    hi[a] = e.posHi[a] + t * vh + room;
  }
}

// Whether `time` lies in [t0, t1]; a NaN time lies in no interval.
bool within(float time, float t0, float t1) { return time >= t0 && time <= t1; }

struct Node {
  double lo[3], hi[3];
  int first = 0, count = 0;  // leaf: entries [first, first + count)
  int left = -1, right = -1;
};

// A node over moving entries: the union of their intervals and the boxes
// at its two ends, each entry's box extrapolated along its own motion. A
// ray at time t inside the interval tests the box interpolated to t.
struct MovingNode {
  float t0 = 0.0f, t1 = 0.0f;
  double lo0[3], hi0[3], lo1[3], hi1[3];
  int first = 0, count = 0;
  int left = -1, right = -1;
  void boxAt(float time, double lo[3], double hi[3]) const {
    const double f = t1 > t0 ? (double(time) - double(t0)) / (double(t1) - double(t0)) : 0.0;
    for (int a = 0; a < 3; a++) {
      const double l = lo0[a] + f * (lo1[a] - lo0[a]), h = hi0[a] + f * (hi1[a] - hi0[a]);
      lo[a] = l - kLerpSlack * (std::fabs(lo0[a]) + std::fabs(lo1[a])) - DBL_MIN;
      hi[a] = h + kLerpSlack * (std::fabs(hi0[a]) + std::fabs(hi1[a])) + DBL_MIN;
    }
  }
};

// One level: its entries, static ones first, and a hierarchy over each
// kind.
struct Level {
  std::vector<Entry*> entries;
  std::vector<Node> nodes;
  std::vector<MovingNode> movingNodes;
  int staticCount = 0;
  ~Level() {
    for (Entry* e : entries) delete e;
  }
  void build() {
    nodes.clear();
    movingNodes.clear();
    const auto split = std::stable_partition(entries.begin(), entries.end(), [](const Entry* e) { return !e->moving; });
    staticCount = int(split - entries.begin());
    if (staticCount > 0) build(0, staticCount);
    if (int(entries.size()) > staticCount) buildMoving(staticCount, int(entries.size()) - staticCount);
  }
  int build(int first, int count) {
    Node n;
    for (int a = 0; a < 3; a++) {
      n.lo[a] = 1e300;
      n.hi[a] = -1e300;
    }
    for (int i = first; i < first + count; i++)
      for (int a = 0; a < 3; a++) {
        n.lo[a] = std::min(n.lo[a], entries[std::size_t(i)]->lo[a]);
        n.hi[a] = std::max(n.hi[a], entries[std::size_t(i)]->hi[a]);
      }
    return place(
        nodes, n, first, count, n.lo, n.hi, [](const Entry* e, int axis) { return e->lo[axis] + e->hi[axis]; },
        [this](int f, int c) { return build(f, c); });
  }
  int buildMoving(int first, int count) {
    MovingNode n;
    n.t0 = entries[std::size_t(first)]->t0;
    n.t1 = entries[std::size_t(first)]->t1;
    for (int i = first; i < first + count; i++) {
      n.t0 = std::min(n.t0, entries[std::size_t(i)]->t0);
      n.t1 = std::max(n.t1, entries[std::size_t(i)]->t1);
    }
    for (int a = 0; a < 3; a++) {
      n.lo0[a] = n.lo1[a] = 1e300;
      n.hi0[a] = n.hi1[a] = -1e300;
    }
    double kmin[3] = {1e300, 1e300, 1e300}, kmax[3] = {-1e300, -1e300, -1e300};
    for (int i = first; i < first + count; i++) {
      const Entry& e = *entries[std::size_t(i)];
      double lo0[3], hi0[3], lo1[3], hi1[3];
      boxAt(e, n.t0, lo0, hi0);
      boxAt(e, n.t1, lo1, hi1);
      for (int a = 0; a < 3; a++) {
        n.lo0[a] = std::min(n.lo0[a], lo0[a]);
        n.hi0[a] = std::max(n.hi0[a], hi0[a]);
        n.lo1[a] = std::min(n.lo1[a], lo1[a]);
        n.hi1[a] = std::max(n.hi1[a], hi1[a]);
        kmin[a] = std::min(kmin[a], e.key[a]);
        kmax[a] = std::max(kmax[a], e.key[a]);
      }
    }
    // Split where the entries lie apart at their own times.
    return place(
        movingNodes, n, first, count, kmin, kmax, [](const Entry* e, int axis) { return e->key[axis]; },
        [this](int f, int c) { return buildMoving(f, c); });
  }
  // Stores `n`, the node over entries [first, first + count): a leaf of up
  // to four, else the entries are split at their median `key` along the
  // widest axis of [lo, hi] and each half built by `below`.
  template <class N, class Key, class Below>
  int place(std::vector<N>& v, const N& n, int first, int count, const double lo[3], const double hi[3], Key key,
            Below below) {
    const int index = int(v.size());
    v.push_back(n);
    if (count <= 4) {
      v[std::size_t(index)].first = first;
      v[std::size_t(index)].count = count;
      return index;
    }
    int axis = 0;
    for (int a = 1; a < 3; a++)
      if (hi[a] - lo[a] > hi[axis] - lo[axis]) axis = a;
    auto begin = entries.begin() + first, mid = begin + count / 2, end = begin + count;
    std::nth_element(begin, mid, end,
                     [axis, &key](const Entry* x, const Entry* y) { return key(x, axis) < key(y, axis); });
    const int l = below(first, count / 2);
    const int r = below(first + count / 2, count - count / 2);
    v[std::size_t(index)].left = l;
    v[std::size_t(index)].right = r;
    return index;
  }
};

bool slab(const double lo[3], const double hi[3], const double org[3], const double inv[3], double tmin, double tmax) {
  double t0 = tmin, t1 = tmax;
  for (int a = 0; a < 3; a++) {
    double u = (lo[a] - org[a]) * inv[a], v = (hi[a] - org[a]) * inv[a];
    if (u > v) std::swap(u, v);
    if (std::isnan(u)) u = -1e300;
    if (std::isnan(v)) v = 1e300;
    t0 = std::max(t0, u);
    t1 = std::min(t1, v);
  }
  // Boxes are closed: a ray along a face still reaches what lies on it.
  return t0 <= t1 * (1.0 + 1e-9) + 1e-12;
}

// What a primitive registers while this thread expands it.
struct Collector {
  const KaloRayServer* server;
  std::vector<Entry*>* parts;
};
thread_local Collector* collecting = nullptr;

// A thread index per calling thread, for rays that come without one.
int callingThreadIndex() {
  static std::atomic<int> next{0};
  thread_local int index = next.fetch_add(1);
  return index;
}

}  // namespace

// The server as one primitive of a scene.
class ServerPrimitive final : public GenericPrimitive {
 public:
  explicit ServerPrimitive(KaloRayServer& s) : server(s) {}
  int intersectRay(RayRecord& ray) override { return server.intersect(ray, callingThreadIndex()) ? 1 : 0; }
  void getBounds(KaloBBox& box) override;
  Vector geometricNormal(const RayRecord& hit) override {
    RayRecord r = hit;
    if (!r.hitPrim) r.hitPrim = part(hit.hitId);
    return r.hitPrim ? r.hitPrim->geometricNormal(r) : Vector(0, 0, 1);
  }
  GenericPrimitive* part(int id);
  KaloRayServer& server;
};

struct KaloRayServer::Impl {
  Level top;
  std::atomic<bool> topBuilt{false};
  std::mutex mapLock;
  std::unordered_map<GenericPrimitive*, Entry*> byPrim;
  std::unordered_map<int, GenericPrimitive*> byId;
  std::unique_ptr<ServerPrimitive> scenePrim;
  std::atomic<int> nextId{0};
  std::atomic<std::int64_t> bytes{0};
  std::atomic<std::int64_t> peak{0};
  std::atomic<std::int64_t> limit{0};
  std::atomic<std::uint64_t> clock{0};
  std::mutex expandedLock;
  std::vector<Entry*> expandedEntries;
  std::atomic<std::int64_t> registered{0};
  std::atomic<std::int64_t> expansions{0};

  Entry* makeEntry(GenericPrimitive* prim, GenericPrimitive* owner, int id) {
    Entry* e = new Entry;
    e->prim = prim;
    e->owner = owner;
    e->id = id;
    KaloBBox b;
    prim->getBounds(b);
    for (int a = 0; a < 3; a++) {
      e->lo[a] = b.lo[a];
      e->hi[a] = b.hi[a];
    }
    takeMotion(*e);
    e->expandable = prim->isExpandable() != 0;
    {
      std::lock_guard<std::mutex> g(mapLock);
      byPrim[prim] = e;
      // Hits name the part hit by its id; only parts that are hit need it.
      if (!e->expandable) byId[id] = prim;
    }
    registered++;
    return e;
  }

  // A primitive with a moving box is kept with its motion; one whose box is
  // empty or not finite stays with its box over the interval, as a static
  // one.
  static void takeMotion(Entry& e) {
    auto* typed = dynamic_cast<DynamicPrimitive<MovingBox>*>(e.prim);
    if (!typed) return;
    MovingBox m;
    typed->getBox(m);
    if (m.pos.isEmpty() || m.motion.isEmpty() || !(m.t0 <= m.t1)) return;
    for (int a = 0; a < 3; a++) {
      e.posLo[a] = m.pos.pmin[a];
      e.posHi[a] = m.pos.pmax[a];
      e.velLo[a] = m.motion.pmin[a];
      e.velHi[a] = m.motion.pmax[a];
    }
    e.t0 = m.t0;
    e.t1 = m.t1;
    double lo0[3], hi0[3], lo1[3], hi1[3];
    boxAt(e, m.t0, lo0, hi0);
    boxAt(e, m.t1, lo1, hi1);
    for (int a = 0; a < 3; a++) {
      if (!std::isfinite(lo0[a]) || !std::isfinite(hi0[a]) || !std::isfinite(lo1[a]) || !std::isfinite(hi1[a])) return;
      e.key[a] = 0.25 * (lo0[a] + hi0[a] + lo1[a] + hi1[a]);
    }
    e.moving = true;
  }

  Level* expanded(KaloRayServer* self, Entry* e, int thread) {
    // Sequentially consistent, after the caller counted itself in: see
    // reclaim.
    Level* k = e->kids.load();
    if (k) return k;
    std::lock_guard<std::mutex> g(e->lock);
    k = e->kids.load(std::memory_order_acquire);
    if (k) return k;
    auto* level = new Level;
    Collector c{self, &level->entries};
    Collector* outer = collecting;
    collecting = &c;
    int b = 0;
    try {
      b = e->prim->expandFor(self, thread, nullptr);
    } catch (...) {
      collecting = outer;
      delete level;
      throw;
    }
    collecting = outer;
    const std::int64_t now = bytes += b;
    for (std::int64_t p = peak.load(); now > p && !peak.compare_exchange_weak(p, now);) {
    }
    expansions++;
    level->build();
    e->kids.store(level, std::memory_order_release);
    // Only top-level primitives are collapsed to make room: a part's entry
    // goes with its level when its owner collapses.
    if (e->topLevel) {
      std::lock_guard<std::mutex> l(expandedLock);
      expandedEntries.push_back(e);
      e->listed = true;
    }
    clock++;
    const std::int64_t cap = limit.load();
    if (cap > 0 && now > cap) reclaim(self, e, thread, cap);
    return level;
  }

  void unlist(Entry* e) {
    std::lock_guard<std::mutex> l(expandedLock);
    if (!e->listed) return;
    e->listed = false;
    expandedEntries.erase(std::find(expandedEntries.begin(), expandedEntries.end(), e));
  }

  void collapse(KaloRayServer* self, Entry* e, int thread) {
    Level* k = e->kids.load(std::memory_order_acquire);
    if (!k) return;
    unlist(e);
    bytes -= e->prim->collapseFor(self, thread);
    e->kids.store(nullptr, std::memory_order_release);
    delete k;
  }

  // Over the limit: collapses the least recently used expanded entries that
  // no ray is inside, until the bytes held fit again or none is left to
  // take. Another thread's entry is only tried, never waited for. A ray that
  // reaches a collapsed entry expands it again.
  void reclaim(KaloRayServer* self, Entry* current, int thread, std::int64_t cap) {
    // Ordered by a snapshot of their last use: rays change it meanwhile.
    std::vector<std::pair<std::uint64_t, Entry*>> candidates;
    {
      std::lock_guard<std::mutex> l(expandedLock);
      for (Entry* e : expandedEntries) candidates.emplace_back(e->lastUse.load(), e);
    }
    std::sort(candidates.begin(), candidates.end());
    for (const auto& c : candidates) {
      Entry* e = c.second;
      if (bytes.load() <= cap) return;
      if (e == current || e->users.load() != 0) continue;
      std::unique_lock<std::mutex> g(e->lock, std::try_to_lock);
      if (!g.owns_lock()) continue;
      {
        // Still listed: it was not collapsed or removed meanwhile.
        std::lock_guard<std::mutex> l(expandedLock);
        if (!e->listed) continue;
      }
      // Taken away first, then the users checked: a ray that went in before
      // shows in the count, one that comes after finds nothing to enter.
      Level* k = e->kids.exchange(nullptr);
      if (!k) continue;
      if (e->users.load() != 0) {
        e->kids.store(k);
        continue;
      }
      unlist(e);
      bytes -= e->prim->collapseFor(self, thread);
      delete k;
    }
  }

  void collapseLevel(KaloRayServer* self, Level& level, int thread) {
    for (Entry* e : level.entries)
      if (e->expandable) collapse(self, e, thread);
  }

  void trace(KaloRayServer* self, Level& level, RayRecord& ray, const double inv[3], int thread, bool& hit) {
    traceStatic(self, level, ray, inv, thread, hit);
    traceMoving(self, level, ray, inv, thread, hit);
  }

  void traceStatic(KaloRayServer* self, Level& level, RayRecord& ray, const double inv[3], int thread, bool& hit) {
    if (level.nodes.empty()) return;
    int stack[128];
    int sp = 0;
    stack[sp++] = 0;
    while (sp > 0) {
      const Node& n = level.nodes[std::size_t(stack[--sp])];
      if (!slab(n.lo, n.hi, ray.origin, inv, ray.tmin, ray.tmax)) continue;
      if (n.left >= 0) {
        if (sp + 2 <= 128) {
          stack[sp++] = n.right;
          stack[sp++] = n.left;
        }
        continue;
      }
      for (int i = n.first; i < n.first + n.count; i++) {
        Entry* e = level.entries[std::size_t(i)];
        if (!slab(e->lo, e->hi, ray.origin, inv, ray.tmin, ray.tmax)) continue;
        enter(self, e, ray, inv, thread, hit);
      }
    }
  }

  // Moving entries as they stand at the ray's time.
  void traceMoving(KaloRayServer* self, Level& level, RayRecord& ray, const double inv[3], int thread, bool& hit) {
    if (level.movingNodes.empty()) return;
    const float time = ray.time;
    int stack[128];
    int sp = 0;
    stack[sp++] = 0;
    while (sp > 0) {
      const MovingNode& n = level.movingNodes[std::size_t(stack[--sp])];
      if (!within(time, n.t0, n.t1)) continue;
      double lo[3], hi[3];
      n.boxAt(time, lo, hi);
      if (!slab(lo, hi, ray.origin, inv, ray.tmin, ray.tmax)) continue;
      if (n.left >= 0) {
        if (sp + 2 <= 128) {
          stack[sp++] = n.right;
          stack[sp++] = n.left;
        }
        continue;
      }
      for (int i = n.first; i < n.first + n.count; i++) {
        Entry* e = level.entries[std::size_t(i)];
        if (!within(time, e->t0, e->t1)) continue;
        boxAt(*e, time, lo, hi);
        if (!slab(lo, hi, ray.origin, inv, ray.tmin, ray.tmax)) continue;
        enter(self, e, ray, inv, thread, hit);
      }
    }
  }

  // An entry the ray reaches: its parts searched (expanded first if need
  // be), or the primitive itself intersected.
  void enter(KaloRayServer* self, Entry* e, RayRecord& ray, const double inv[3], int thread, bool& hit) {
    if (e->expandable) {
      e->users++;
      struct Leave {
        Entry* e;
        ~Leave() { e->users--; }
      } leave{e};
      e->lastUse.store(clock.load(std::memory_order_relaxed), std::memory_order_relaxed);
      trace(self, *expanded(self, e, thread), ray, inv, thread, hit);
      return;
    }
    if (e->prim->intersectRay(ray) && ray.hitDist < ray.tmax) {
      ray.tmax = ray.hitDist;
      hit = true;
    }
  }
};

KaloRayServer::KaloRayServer() : d(new Impl) {}
KaloRayServer::~KaloRayServer() { collapseAll(0); }

void KaloRayServer::addPrimitive(int, GenericPrimitive* prim, GenericPrimitive* owner, int id) {
  if (!prim) return;
  if (collecting && collecting->server == this) {
    collecting->parts->push_back(d->makeEntry(prim, owner, id));
    return;
  }
  d->top.entries.push_back(d->makeEntry(prim, owner, id));
  d->top.entries.back()->topLevel = true;
  d->topBuilt = false;
}

void KaloRayServer::removePrimitive(int thread, GenericPrimitive* prim) {
  Entry* e = nullptr;
  {
    std::lock_guard<std::mutex> g(d->mapLock);
    auto it = d->byPrim.find(prim);
    if (it == d->byPrim.end()) return;
    e = it->second;
    d->byPrim.erase(it);
    auto byId = d->byId.find(e->id);
    if (byId != d->byId.end() && byId->second == prim) d->byId.erase(byId);
  }
  d->registered--;
  // Its parts go before it does; a part's entry goes with its level.
  d->collapse(this, e, thread);
  auto& top = d->top.entries;
  auto it = std::find(top.begin(), top.end(), e);
  if (it != top.end()) {
    top.erase(it);
    delete e;
    d->topBuilt = false;
  }
}

void KaloRayServer::collapsing(int, GenericPrimitive*) {}

int KaloRayServer::reserveIds(int count, int, void*) { return d->nextId.fetch_add(count < 0 ? 0 : count); }

bool KaloRayServer::intersect(RayRecord& ray, int thread) {
  if (!d->topBuilt) {
    std::lock_guard<std::mutex> g(d->mapLock);
    if (!d->topBuilt) {
      d->top.build();
      d->topBuilt = true;
    }
  }
  double inv[3];
  for (int a = 0; a < 3; a++) {
    const double r = 1.0 / double(ray.dir[a]);
    inv[a] = std::isinf(r) ? std::copysign(1e300, r) : r;
  }
  bool hit = false;
  ray.hitDist = ray.tmax;
  d->trace(this, d->top, ray, inv, thread, hit);
  return hit;
}

void KaloRayServer::collapseAll(int thread) { d->collapseLevel(this, d->top, thread); }

GenericPrimitive* KaloRayServer::scenePrimitive() {
  if (!d->scenePrim) d->scenePrim.reset(new ServerPrimitive(*this));
  return d->scenePrim.get();
}

void ServerPrimitive::getBounds(KaloBBox& box) {
  KaloRayServer::Impl& d = server.impl();
  for (int a = 0; a < 3; a++) {
    box.lo[a] = 1e30;
    box.hi[a] = -1e30;
  }
  for (const Entry* e : d.top.entries)
    for (int a = 0; a < 3; a++) {
      box.lo[a] = std::min(box.lo[a], e->lo[a]);
      box.hi[a] = std::max(box.hi[a], e->hi[a]);
    }
}

GenericPrimitive* ServerPrimitive::part(int id) {
  KaloRayServer::Impl& d = server.impl();
  std::lock_guard<std::mutex> g(d.mapLock);
  auto it = d.byId.find(id);
  return it == d.byId.end() ? nullptr : it->second;
}

std::int64_t KaloRayServer::bytesHeld() const { return d->bytes.load(); }
std::int64_t KaloRayServer::peakBytes() const { return d->peak.load(); }
void KaloRayServer::setMemoryLimit(std::int64_t bytes) { d->limit = bytes < 0 ? 0 : bytes; }
std::int64_t KaloRayServer::numPrimitives() const { return d->registered.load(); }
std::int64_t KaloRayServer::numExpansions() const { return d->expansions.load(); }

}  // namespace KUtils
