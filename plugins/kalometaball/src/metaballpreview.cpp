#include "metaballpreview.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <new>

#include "kmetaball/kernels.h"
#include "kutils/multithreadedfor.h"
#include "kutils/numa.h"
#include "kutils/threadmanager.h"
#include "max/scene/mesh.h"
#include "particlereader.h"
#include "particlesources.h"

namespace KaloMetaballPlugin {

using KUtils::Vector;

namespace {

constexpr int kMaxResolution = 512;

// Corners: 0 (x, y, z), 1 (x, y, z+1), 2 (x, y+1, z+1), 3 (x, y+1, z), and
// 4 to 7 the same with x+1.
const int kCorner[8][3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}, {1, 0, 0}, {1, 0, 1}, {1, 1, 1}, {1, 1, 0}};
const int kEdge[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                          {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

int edgeOf(int a, int b) {
  for (int e = 0; e < 12; e++)
    if ((kEdge[e][0] == a && kEdge[e][1] == b) || (kEdge[e][0] == b && kEdge[e][1] == a)) return e;
  return -1;
}

// The 256 cases from the marching-cubes rule: on each face of the cube
// the cut edges are joined so that the corners below the iso level stay
// apart (which also settles the faces with four cut edges the same way for
// both cubes that share them), the joins are chained into loops around the
// cube and each loop is fanned into triangles, all wound one way.
struct CaseTable {
  CubeCase cases[256];
  CaseTable() {
    int faces[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 2, 6, 7}, {0, 3, 7, 4}, {1, 2, 6, 5}};
    for (auto& f : faces) {
      // Counter-clockwise seen from outside the cube.
      float p[4][3];
      for (int k = 0; k < 4; k++)
        for (int a = 0; a < 3; a++) p[k][a] = float(kCorner[f[k]][a]);
      const float u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
      const float v[3] = {p[2][0] - p[1][0], p[2][1] - p[1][1], p[2][2] - p[1][2]};
      const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
      float out = 0.0f;
      for (int a = 0; a < 3; a++) out += n[a] * ((p[0][a] + p[2][a]) * 0.5f - 0.5f);
      if (out < 0.0f) std::swap(f[1], f[3]);
    }
    for (int index = 0; index < 256; index++) {
      CubeCase& c = cases[index];
      auto below = [index](int corner) { return (index >> corner) & 1; };
      for (int e = 0; e < 12; e++)
        if (below(kEdge[e][0]) != below(kEdge[e][1])) c.edges |= 1 << e;
      int next[12];
      std::fill(next, next + 12, -1);
      for (const auto& f : faces)
        for (int k = 0; k < 4; k++) {
          const int a = f[k], b = f[(k + 1) & 3];
          if (below(a) || !below(b)) continue;  // not where a run of low corners begins
          // The run's end: the next cut edge counter-clockwise.
          for (int m = 1; m < 4; m++) {
            const int c0 = f[(k + m) & 3], c1 = f[(k + m + 1) & 3];
            if (below(c0) && !below(c1)) {
              next[edgeOf(c0, c1)] = edgeOf(a, b);
              break;
            }
          }
        }
      bool seen[12] = {};
      for (int e = 0; e < 12; e++) {
        if (!(c.edges >> e & 1) || seen[e]) continue;
        int loop[12], n = 0;
        for (int x = e; x >= 0 && !seen[x] && n < 12; x = next[x]) {
          seen[x] = true;
          loop[n++] = x;
        }
        for (int i = 1; i + 1 < n && c.count < 5; i++) {
          c.tri[c.count][0] = std::int8_t(loop[0]);
          c.tri[c.count][1] = std::int8_t(loop[i]);
          c.tri[c.count][2] = std::int8_t(loop[i + 1]);
          c.count++;
        }
      }
    }
    // One winding for all: the normal (p1 - p2) x (p0 - p1) of the lone
    // low corner 0 must point to it (away from the surface's inside).
    const CubeCase& one = cases[1];
    float q[3][3];
    for (int k = 0; k < 3; k++)
      for (int a = 0; a < 3; a++)
        q[k][a] = 0.5f * float(kCorner[kEdge[one.tri[0][k]][0]][a] + kCorner[kEdge[one.tri[0][k]][1]][a]);
    const float u[3] = {q[1][0] - q[2][0], q[1][1] - q[2][1], q[1][2] - q[2][2]};
    const float v[3] = {q[0][0] - q[1][0], q[0][1] - q[1][1], q[0][2] - q[1][2]};
    const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    if (n[0] + n[1] + n[2] > 0.0f)
      for (auto& c : cases)
        for (int t = 0; t < c.count; t++) std::swap(c.tri[t][1], c.tri[t][2]);
  }
};

const CaseTable& caseTable() {
  static const CaseTable table;
  return table;
}

std::mutex poolLock;
int live = 0;
KUtils::ThreadManager* pool = nullptr;

struct TaskOutput {
  std::vector<Vector> vertices, normals;
  std::vector<int> faces;
};

// The splat (phase 0) and the polygonisation (phase 1) over the pool.
class MetaballPreviewGenMT final : public KUtils::MultiThreadedFor {
 public:
  void process(int index, int* abortWord, int, int) override {
    if (phase == 0)
      splat(index);
    else
      polygonise(index, abortWord);
  }

  int phase = -1;
  int tasks = 1;
  int res = 0;
  float iso = 0.5f;
  int kernel = 0;
  int maxFaces = 0;
  const std::vector<Vector>* positions = nullptr;
  const std::vector<float>* radii = nullptr;
  float mn[3] = {0, 0, 0}, cell[3] = {1, 1, 1};
  float* grid = nullptr;
  std::vector<int> sliceOrder;
  std::vector<TaskOutput> out;
  std::mutex lock;
  // The faces reserved so far over all tasks: a cube reserves its own by
  // one compare-and-swap, the check against the cap and the reservation in
  // one step as under a lock, without the lock's contention.
  std::atomic<int> faceCount{0};
  std::int64_t cubes = 0;

 private:
  void splat(int a) {
    const std::int64_t slabs = std::int64_t(tasks) * tasks;
    const int z0 = int(std::int64_t(a) * res / slabs), z1 = int(std::int64_t(a + 1) * res / slabs);
    if (z0 >= z1) return;
    const float zlo = mn[2] + float(z0) * cell[2], zhi = mn[2] + float(z1) * cell[2];
    const std::size_t n = positions->size();
    for (std::size_t i = 0; i < n; i++) {
      const Vector& p = (*positions)[i];
      const float w = (*radii)[i], A = std::fabs(w);
      if (!(A > 0.0f) || !(p.z - A < zhi && p.z + A > zlo)) continue;
      int lo[3], hi[3];
      for (int k = 0; k < 3; k++) {
        const float l = (p[k] - A - mn[k]) / cell[k], h = (p[k] + A - mn[k]) / cell[k];
        lo[k] = std::max(0, int(std::trunc(std::max(l, -1.0f))));
        hi[k] = std::min(res, int(std::trunc(std::min(h, float(res)))));
      }
      lo[2] = std::max(lo[2], z0);
      hi[2] = std::min(hi[2], z1);
      const float w2 = w * w;
      for (int z = lo[2]; z < hi[2]; z++) {
        const float dz = mn[2] + float(z) * cell[2] - p.z;
        for (int y = lo[1]; y < hi[1]; y++) {
          const float dy = mn[1] + float(y) * cell[1] - p.y;
          float* row = grid + (std::size_t(z) * res + std::size_t(y)) * res;
          for (int x = lo[0]; x < hi[0]; x++) {
            const float dx = mn[0] + float(x) * cell[0] - p.x;
            const float d2 = dx * dx + dy * dy + dz * dz;
            if (!(d2 < w2)) continue;
            const float v = previewKernel(kernel, d2 / w2);
            row[x] += w > 0.0f ? v : -v;
          }
        }
      }
    }
  }

  void polygonise(int a, int* abortWord) {
    (void)abortWord;
    const int layers = res - 1;
    const int from = int(std::int64_t(a) * layers / tasks), to = int(std::int64_t(a + 1) * layers / tasks);
    TaskOutput& o = out[std::size_t(a)];
    const float level = std::max(iso, 0.0001f);
    const std::size_t r = std::size_t(res);
    std::int64_t visited = 0;
    for (int s = from; s < to; s++) {
      const int z = sliceOrder[std::size_t(s)];
      for (int y = 0; y < res - 1; y++)
        for (int x = 0; x < res - 1; x++) {
          visited++;
          float val[8];
          Vector pos[8];
          int index = 0;
          for (int c = 0; c < 8; c++) {
            const int cx = x + kCorner[c][0], cy = y + kCorner[c][1], cz = z + kCorner[c][2];
            val[c] = grid[(std::size_t(cz) * r + std::size_t(cy)) * r + std::size_t(cx)];
            pos[c] = Vector(mn[0] + float(cx) * cell[0], mn[1] + float(cy) * cell[1], mn[2] + float(cz) * cell[2]);
            if (val[c] < level) index |= 1 << c;
          }
          const CubeCase& cc = cubeCase(index);
          if (cc.count == 0) continue;
          for (int now = faceCount.load(std::memory_order_relaxed);;) {
            if (now + cc.count >= maxFaces) {
              std::lock_guard<std::mutex> g(lock);
              cubes += visited;
              return;
            }
            if (faceCount.compare_exchange_weak(now, now + cc.count, std::memory_order_relaxed)) break;
          }
          Vector ep[12];
          for (int e = 0; e < 12; e++) {
            if (!(cc.edges >> e & 1)) continue;
            const int ca = kEdge[e][0], cb = kEdge[e][1];
            const float f = (iso - val[ca]) / (val[cb] - val[ca]);
            ep[e] = pos[ca] + (pos[cb] - pos[ca]) * f;
          }
          for (int t = 0; t < cc.count; t++) {
            const Vector p0 = ep[cc.tri[t][0]], p1 = ep[cc.tri[t][1]], p2 = ep[cc.tri[t][2]];
            const int i = int(o.vertices.size());
            o.vertices.push_back(p0);
            o.vertices.push_back(p1);
            o.vertices.push_back(p2);
            const Vector n = cross(p1 - p2, p0 - p1);
            o.normals.push_back(n);
            o.normals.push_back(n);
            o.normals.push_back(n);
            o.faces.push_back(i);
            o.faces.push_back(i + 2);
            o.faces.push_back(i + 1);
          }
        }
    }
    std::lock_guard<std::mutex> g(lock);
    cubes += visited;
  }
};

// One range of the weld's order; an explicit stack keeps the depth of the
// splits off the call stack.
struct OrderRange {
  std::size_t lo, hi;
};

// The split of a range's box: its axis and middle; false when all its
// points lie on one spot.
bool splitPlane(const KUtils::Box& box, int& axis, float& mid) {
  axis = 0;
  float ext = box.pmax[0] - box.pmin[0];
  for (int k = 1; k < 3; k++)
    if (box.pmax[k] - box.pmin[k] > ext) {
      ext = box.pmax[k] - box.pmin[k];
      axis = k;
    }
  if (!(ext > 0.0f)) return false;
  mid = 0.5f * (box.pmin[axis] + box.pmax[axis]);
  return true;
}

// Splits one range; false when it is final (nothing to split).
bool splitRange(const std::vector<Vector>& v, std::vector<int>& order, const OrderRange& r, OrderRange& a,
                OrderRange& b) {
  if (r.hi - r.lo <= 2) return false;
  KUtils::Box box;
  box.init();
  for (std::size_t i = r.lo; i < r.hi; i++) box.addPoint(v[std::size_t(order[i])]);
  int axis;
  float mid;
  if (!splitPlane(box, axis, mid)) return false;
  auto it = std::stable_partition(order.begin() + std::ptrdiff_t(r.lo), order.begin() + std::ptrdiff_t(r.hi),
                                  [&](int i) { return v[std::size_t(i)][axis] < mid; });
  const std::size_t m = std::size_t(it - order.begin());
  if (m == r.lo || m == r.hi) return false;
  a = {r.lo, m};
  b = {m, r.hi};
  return true;
}

void orderRange(const std::vector<Vector>& v, std::vector<int>& order, const OrderRange& top) {
  std::vector<OrderRange> stack{top};
  while (!stack.empty()) {
    const OrderRange r = stack.back();
    stack.pop_back();
    OrderRange a, b;
    if (!splitRange(v, order, r, a, b)) continue;
    stack.push_back(b);
    stack.push_back(a);
  }
}

// The first splits of the whole order by all tasks at once, to the very
// ranges and order that splitting range by range gives: a stable partition
// keeps each side in the order it had, so after some levels of splits the
// order is that of the points sorted stably by the path of sides that took
// them to their range. Each level is one pass over the points in their
// first order, setting each one's path from its range's plane and
// summing the boxes and counts of the ranges it makes (a box of points is
// the same in any order); the order is then one stable scatter by path. A
// range that does not split (too few points, all on one spot, all on one
// side) keeps its points together and is split no further.
class TopSplitsMT final : public KUtils::MultiThreadedFor {
 public:
  TopSplitsMT(const std::vector<Vector>& vv, int n) : v(vv), pieces(n), path(vv.size(), 0) {}

  // Splits level by level while fewer than `want` ranges can still split;
  // fills the order and the ranges still to split, in their order.
  void run(KUtils::ThreadManager* manager, int tasks, std::size_t want, std::vector<int>& order,
           std::vector<OrderRange>& live) {
    ranges = 1;
    splits.assign(1, Plane{});
    splits[0].live = v.size() > 2;
    measure(manager, tasks);
    int liveCount = decide();
    // Ranges that split no further still count: a few levels at most.
    while (liveCount > 0 && std::size_t(liveCount) < want && std::size_t(ranges) < 8 * want) {
      phase = 1;
      KUtils::runMultiThreadedFor(this, manager, pieces, tasks, nullptr, 0);
      ranges *= 2;
      // Children of a range that did not split, and a side left empty,
      // split no further.
      std::vector<Plane> next(std::size_t(ranges), Plane{});
      for (int r = 0; r < ranges / 2; r++)
        if (splits[std::size_t(r)].split) next[std::size_t(2 * r)].live = next[std::size_t(2 * r + 1)].live = true;
      splits.swap(next);
      measure(manager, tasks);
      for (int r = 0; r < ranges / 2; r++) {
        Plane& a = splits[std::size_t(2 * r)];
        Plane& b = splits[std::size_t(2 * r + 1)];
        if (a.live && (a.count == 0 || b.count == 0)) a.live = b.live = false;
      }
      liveCount = decide();
    }
    // The stable scatter by path.
    phase = 2;
    offsets.assign(std::size_t(pieces) * std::size_t(ranges), 0);
    KUtils::runMultiThreadedFor(this, manager, pieces, tasks, nullptr, 0);
    std::size_t at = 0;
    for (int r = 0; r < ranges; r++) {
      const std::size_t first = at;
      for (int k = 0; k < pieces; k++) {
        std::size_t& o = offsets[std::size_t(k) * std::size_t(ranges) + std::size_t(r)];
        const std::size_t c = o;
        o = at;
        at += c;
      }
      if (splits[std::size_t(r)].split) live.push_back({first, at});
    }
    order.resize(v.size());
    out = &order;
    phase = 3;
    KUtils::runMultiThreadedFor(this, manager, pieces, tasks, nullptr, 0);
  }

  void process(int index, int*, int, int) override {
    const std::size_t lo = v.size() * std::size_t(index) / std::size_t(pieces);
    const std::size_t hi = v.size() * std::size_t(index + 1) / std::size_t(pieces);
    if (phase == 0) {
      // The boxes and counts of this piece's points' ranges.
      KUtils::Box* box = &boxes[std::size_t(index) * std::size_t(ranges)];
      std::size_t* count = &counts[std::size_t(index) * std::size_t(ranges)];
      for (std::size_t i = lo; i < hi; i++) {
        const int r = path[i];
        box[r].addPoint(v[i]);
        count[r]++;
      }
    } else if (phase == 1) {
      for (std::size_t i = lo; i < hi; i++) {
        const Plane& p = splits[std::size_t(path[i])];
        path[i] = 2 * path[i] + (p.split && !(v[i][p.axis] < p.mid) ? 1 : 0);
      }
    } else if (phase == 2) {
      std::size_t* count = &offsets[std::size_t(index) * std::size_t(ranges)];
      for (std::size_t i = lo; i < hi; i++) count[path[i]]++;
    } else {
      std::size_t* at = &offsets[std::size_t(index) * std::size_t(ranges)];
      std::vector<int>& o = *out;
      for (std::size_t i = lo; i < hi; i++) o[at[path[i]]++] = int(i);
    }
  }

 private:
  struct Plane {
    bool live = false;   // may split
    bool split = false;  // splits, at axis and mid
    int axis = 0;
    float mid = 0.0f;
    std::size_t count = 0;
    KUtils::Box box = KUtils::Box::empty();
  };

  void measure(KUtils::ThreadManager* manager, int tasks) {
    boxes.assign(std::size_t(pieces) * std::size_t(ranges), KUtils::Box::empty());
    counts.assign(std::size_t(pieces) * std::size_t(ranges), 0);
    phase = 0;
    KUtils::runMultiThreadedFor(this, manager, pieces, tasks, nullptr, 0);
    for (int r = 0; r < ranges; r++) {
      Plane& p = splits[std::size_t(r)];
      for (int k = 0; k < pieces; k++) {
        p.box += boxes[std::size_t(k) * std::size_t(ranges) + std::size_t(r)];
        p.count += counts[std::size_t(k) * std::size_t(ranges) + std::size_t(r)];
      }
    }
  }

  // Which live ranges split, as splitRange decides; their count.
  int decide() {
    int n = 0;
    for (Plane& p : splits) {
      p.split = p.live && p.count > 2 && splitPlane(p.box, p.axis, p.mid);
      n += p.split;
    }
    return n;
  }

  const std::vector<Vector>& v;
  const int pieces;
  std::vector<int> path;
  int ranges = 1;
  std::vector<Plane> splits;
  std::vector<KUtils::Box> boxes;
  std::vector<std::size_t> counts;
  std::vector<std::size_t> offsets;
  std::vector<int>* out = nullptr;
  int phase = 0;
};

// The ranges left after the first splits, ordered each on its own: they
// hold disjoint parts of the order, which no other range touches.
class SpatialOrderMT final : public KUtils::MultiThreadedFor {
 public:
  SpatialOrderMT(const std::vector<Vector>& vv, std::vector<int>& o, const std::vector<OrderRange>& r)
      : v(vv), order(o), ranges(r) {}
  void process(int index, int*, int, int) override {
    const OrderRange& r = ranges[std::size_t(index)];
    if (halves)
      split[std::size_t(index)] =
          splitRange(v, order, r, (*halves)[2 * std::size_t(index)], (*halves)[2 * std::size_t(index) + 1]);
    else
      orderRange(v, order, r);
  }

  // When set, one split of each range into these (two a range), whether
  // it split in `split`; else each range ordered to the end.
  std::vector<OrderRange>* halves = nullptr;
  std::vector<char> split;

 private:
  const std::vector<Vector>& v;
  std::vector<int>& order;
  const std::vector<OrderRange>& ranges;
};

// The weld along the order: a point within 0.001 on every axis of the last
// point that started a group joins that group, whose normal is the sum of its
// points' normals, normalised. The order is cut into pieces welded side by
// side, each as if its first point started a group; then, piece by piece,
// the points at a piece's start that join the group the pieces before it
// left open are given to it. Where the first point that does not join it
// started a group of the piece's own, from there on the piece's groups are
// the ones of welding all on one thread; where not, the rest of the piece
// is welded again from that point. The normals are normalised at the end.
class WeldMT final : public KUtils::MultiThreadedFor {
 public:
  WeldMT(const std::vector<Vector>& v, std::vector<Vector>& n, const std::vector<int>& o, std::vector<int>& m,
         std::vector<Vector>& s, int tasks)
      : vertices(v), normals(n), order(o), map(m), sum(s), threads(tasks), pieces(tasks > 1 ? 4 * tasks : 1),
        last(std::size_t(pieces), -1) {}

  void run(KUtils::ThreadManager* manager) {
    phase = 0;
    runAll(manager);
    int open = -1;
    for (int k = 0; k < pieces; k++) {
      const std::size_t lo = start(k), hi = start(k + 1);
      std::size_t i = lo;
      if (open >= 0) {
        for (; i < hi; i++) {
          const int v = order[i];
          if (!near(v, open)) break;
          sum[std::size_t(open)] = sum[std::size_t(open)] + normals[std::size_t(v)];
          map[std::size_t(v)] = open;
        }
      }
      if (i == hi) {
        // The whole piece joined the open group (or it is empty).
        if (open < 0) open = last[std::size_t(k)];
        continue;
      }
      if (i > lo && map[std::size_t(order[i])] != order[i]) chain(i, hi, k);
      open = last[std::size_t(k)];
    }
    phase = 1;
    runAll(manager);
  }

  void process(int index, int*, int, int) override {
    if (phase == 0) {
      chain(start(index), start(index + 1), index);
    } else {
      for (std::size_t i = start(index); i < start(index + 1); i++) {
        const int v = order[i];
        if (map[std::size_t(v)] != v) continue;
        const float len = std::sqrt(sum[std::size_t(v)].lengthSqr());
        normals[std::size_t(v)] = len > 0.0f ? sum[std::size_t(v)] * (1.0f / len) : Vector(0, 0, 1);
      }
    }
  }

 private:
  std::size_t start(int k) const { return order.size() * std::size_t(k) / std::size_t(pieces); }
  bool near(int v, int rep) const {
    const Vector d = vertices[std::size_t(v)] - vertices[std::size_t(rep)];
    return std::fabs(d.x) <= 0.001f && std::fabs(d.y) <= 0.001f && std::fabs(d.z) <= 0.001f;
  }
  // Welds order[lo, hi) with order[lo] starting a group; the last group
  // started is piece k's open one.
  void chain(std::size_t lo, std::size_t hi, int k) {
    int rep = -1;
    for (std::size_t i = lo; i < hi; i++) {
      const int v = order[i];
      if (rep >= 0 && near(v, rep)) {
        sum[std::size_t(rep)] = sum[std::size_t(rep)] + normals[std::size_t(v)];
        map[std::size_t(v)] = rep;
        continue;
      }
      rep = v;
      sum[std::size_t(v)] = normals[std::size_t(v)];
      map[std::size_t(v)] = v;
    }
    last[std::size_t(k)] = rep;
  }
  void runAll(KUtils::ThreadManager* manager) {
    if (manager && pieces > 1)
      KUtils::runMultiThreadedFor(this, manager, pieces, threads, nullptr, 0);
    else
      for (int k = 0; k < pieces; k++) process(k, nullptr, 0, 0);
  }

  const std::vector<Vector>& vertices;
  std::vector<Vector>& normals;
  const std::vector<int>& order;
  std::vector<int>& map;
  std::vector<Vector>& sum;
  const int threads;
  const int pieces;
  std::vector<int> last;
  int phase = 0;
};

// The faces' corners to the packed first points of their groups.
class RemapMT final : public KUtils::MultiThreadedFor {
 public:
  RemapMT(std::vector<int>& f, const std::vector<int>& p, const std::vector<int>& m, int n)
      : faces(f), packed(p), map(m), pieces(n) {}
  void process(int index, int*, int, int) override {
    const std::size_t lo = faces.size() * std::size_t(index) / std::size_t(pieces);
    const std::size_t hi = faces.size() * std::size_t(index + 1) / std::size_t(pieces);
    for (std::size_t i = lo; i < hi; i++) faces[i] = packed[std::size_t(map[std::size_t(faces[i])])];
  }

 private:
  std::vector<int>& faces;
  const std::vector<int>& packed;
  const std::vector<int>& map;
  const int pieces;
};

}  // namespace

void weldAlongOrder(const std::vector<Vector>& v, std::vector<Vector>& normals, const std::vector<int>& order,
                    std::vector<int>& map, KUtils::ThreadManager* manager, int tasks) {
  map.assign(v.size(), -1);
  std::vector<Vector> sum(v.size(), Vector(0, 0, 0));
  WeldMT weld(v, normals, order, map, sum, manager ? tasks : 1);
  weld.run(manager);
}

void spatialOrder(const std::vector<Vector>& v, std::vector<int>& order, KUtils::ThreadManager* manager, int tasks) {
  // Split breadth first until there are ranges for every task several
  // times over; every range is split the same whichever order the splits
  // come in, so the order is the one of splitting them all on one thread.
  // The first levels, with fewer ranges than tasks, are split by all of
  // them together.
  const bool pooled = tasks > 1 && manager;
  const std::size_t want = std::size_t(pooled ? 8 * tasks : 1);
  std::vector<OrderRange> ranges;
  if (pooled) {
    TopSplitsMT top(v, 4 * tasks);
    top.run(manager, tasks, std::size_t(tasks), order, ranges);
  } else {
    order.resize(v.size());
    for (std::size_t i = 0; i < v.size(); i++) order[i] = int(i);
    ranges.push_back({0, order.size()});
  }
  while (!ranges.empty() && ranges.size() < want) {
    // The ranges of one level split side by side.
    std::vector<OrderRange> halves(2 * ranges.size());
    SpatialOrderMT level(v, order, ranges);
    level.halves = &halves;
    level.split.assign(ranges.size(), 0);
    if (pooled && ranges.size() > 1)
      KUtils::runMultiThreadedFor(&level, manager, int(ranges.size()), tasks, nullptr, 0);
    else
      for (std::size_t i = 0; i < ranges.size(); i++) level.process(int(i), nullptr, 0, 0);
    std::vector<OrderRange> next;
    for (std::size_t i = 0; i < ranges.size(); i++)
      if (level.split[i]) {
        next.push_back(halves[2 * i]);
        next.push_back(halves[2 * i + 1]);
      }
    ranges.swap(next);
  }
  if (ranges.empty()) return;
  SpatialOrderMT job(v, order, ranges);
  if (pooled)
    KUtils::runMultiThreadedFor(&job, manager, int(ranges.size()), tasks, nullptr, 0);
  else
    for (std::size_t i = 0; i < ranges.size(); i++) orderRange(v, order, ranges[i]);
}

bool PreviewSettings::operator==(const PreviewSettings& o) const {
  return use == o.use && shaded == o.shaded && useParticleSize == o.useParticleSize &&
         particleRadius == o.particleRadius && threshold == o.threshold && maxParticles == o.maxParticles &&
         resolution == o.resolution && distanceFunction == o.distanceFunction && maxFaces == o.maxFaces &&
         smoothing == o.smoothing && smoothRadius == o.smoothRadius && smoothExpansion == o.smoothExpansion;
}

float previewKernel(int type, float E) {
  if (type >= 0 && type <= 7) return KMetaball::kernelValue(type, E);
  const float F = 1.0f - E;
  return F * F;
}

const CubeCase& cubeCase(int index) { return caseTable().cases[index & 255]; }

void gatherPreviewParticles(const std::vector<SelectedNode>& nodes, TimeValue t, const PreviewSettings& s,
                            std::vector<Vector>& positions, std::vector<float>& radii) {
  positions.clear();
  radii.clear();
  std::vector<int> counts;
  std::int64_t total = 0;
  for (const SelectedNode& n : nodes) {
    const int c = readParticleData(n.node, t, false, ParticleOutputs(), 0);
    counts.push_back(c > 0 ? c : 0);
    total += counts.back();
  }
  if (total <= 0 || s.maxParticles <= 0) return;
  const std::int64_t C = std::min<std::int64_t>(s.maxParticles, total);
  const std::int64_t stride = total / C, remainder = total % C;
  const float widen = s.smoothing ? 1.0f + s.smoothRadius : 1.0f;
  positions.reserve(std::size_t(C));
  radii.reserve(std::size_t(C));
  std::int64_t pos = 0, acc = 0;
  for (std::size_t k = 0; k < nodes.size() && std::int64_t(positions.size()) < C; k++) {
    const int count = counts[k];
    if (pos >= count) {
      pos -= count;
      continue;
    }
    std::vector<Point3> p(static_cast<std::size_t>(count));
    std::vector<float> sz(static_cast<std::size_t>(count));
    ParticleOutputs out;
    out.positions = p.data();
    if (s.useParticleSize) out.sizes = sz.data();
    const bool negative = !nodes[k].positive;
    const int got = std::max(0, readParticleData(nodes[k].node, t, negative, out, count));
    const float def = negative ? -s.particleRadius : s.particleRadius;
    while (pos < count && std::int64_t(positions.size()) < C) {
      if (pos < got) {
        const Point3& q = p[std::size_t(pos)];
        positions.push_back(Vector(q.x, q.y, q.z));
        radii.push_back((s.useParticleSize ? sz[std::size_t(pos)] : def) * widen);
      } else {
        // A node that gave fewer particles than it counted: its default
        // radius at its last particle's place is no particle at all.
        positions.push_back(Vector(0, 0, 0));
        radii.push_back(0.0f);
      }
      pos += stride;
      acc += remainder;
      if (acc >= C) {
        acc -= C;
        pos++;
      }
    }
    pos -= count;
  }
}

MetaballPreview::MetaballPreview() {
  gridBox.init();
  std::lock_guard<std::mutex> g(poolLock);
  if (live++ == 0 && !pool) pool = KUtils::newThreadManager();
}

MetaballPreview::~MetaballPreview() {
  std::lock_guard<std::mutex> g(poolLock);
  if (--live == 0) {
    KUtils::deleteThreadManager(pool);
    pool = nullptr;
  }
}

KUtils::ThreadManager* MetaballPreview::sharedPool() {
  std::lock_guard<std::mutex> g(poolLock);
  return pool;
}

int MetaballPreview::liveCount() {
  std::lock_guard<std::mutex> g(poolLock);
  return live;
}

void MetaballPreview::clear() {
  vertexCount = faceCount = 0;
  std::vector<Vector>().swap(vertices);
  std::vector<Vector>().swap(normals);
  std::vector<int>().swap(faces);
  std::vector<float>().swap(grid);
  hasPositive = false;
  gridBox.init();
  cubesVisited = 0;
}

void MetaballPreview::build(const std::vector<Vector>& positions, const std::vector<float>& radii,
                            const PreviewSettings& s, int tasks) {
  clear();
  const std::size_t n = std::min(positions.size(), radii.size());
  for (std::size_t i = 0; i < n; i++) {
    const float w = radii[i];
    if (!(w > 0.0f)) continue;
    gridBox.addPoint(positions[i] - Vector(w, w, w));
    gridBox.addPoint(positions[i] + Vector(w, w, w));
    hasPositive = true;
  }
  if (!hasPositive) return;
  resolution = std::max(2, std::min(kMaxResolution, s.resolution));
  const std::size_t r = std::size_t(resolution);
  for (int a = 0; a < 3; a++) {
    cell[a] = (gridBox.pmax[a] - gridBox.pmin[a]) / float(resolution - 1);
    if (!(cell[a] > 0.0f)) cell[a] = 1e-6f;
  }
  try {
    grid.assign(r * r * r, 0.0f);
  } catch (const std::bad_alloc&) {
    clear();
    return;
  }
  isoLevel = s.smoothing ? s.threshold / std::max(0.001f, s.smoothExpansion) : s.threshold;
  const int T = tasks > 0 ? tasks : std::max(1, KUtils::getNumProcessors());
  KUtils::ThreadManager* manager = sharedPool();

  MetaballPreviewGenMT job;
  job.tasks = T;
  job.res = resolution;
  job.iso = isoLevel;
  job.kernel = s.distanceFunction;
  job.maxFaces = s.maxFaces;
  job.positions = &positions;
  job.radii = &radii;
  for (int a = 0; a < 3; a++) {
    job.mn[a] = gridBox.pmin[a];
    job.cell[a] = cell[a];
  }
  job.grid = grid.data();
  job.phase = 0;
  KUtils::runMultiThreadedFor(&job, manager, T * T, T, nullptr, 0);

  // Layers by their remainder modulo T, ascending within one.
  for (int m = 0; m < T; m++)
    for (int z = m; z < resolution - 1; z += T) job.sliceOrder.push_back(z);
  job.out.resize(std::size_t(T));
  job.phase = 1;
  KUtils::runMultiThreadedFor(&job, manager, T, T, nullptr, 0);
  cubesVisited = job.cubes;

  // The tasks' output in task order, then the weld.
  std::size_t nv = 0;
  for (const TaskOutput& o : job.out) nv += o.vertices.size();
  vertices.reserve(nv);
  normals.reserve(nv);
  faces.reserve(nv);
  for (const TaskOutput& o : job.out) {
    const int base = int(vertices.size());
    vertices.insert(vertices.end(), o.vertices.begin(), o.vertices.end());
    normals.insert(normals.end(), o.normals.begin(), o.normals.end());
    for (int f : o.faces) faces.push_back(base + f);
  }
  job.out.clear();
  if (!keepGrid) std::vector<float>().swap(grid);

  std::vector<int> order;
  spatialOrder(vertices, order, manager, T);
  std::vector<int> map;
  weldAlongOrder(vertices, normals, order, map, manager, T);
  // Representatives packed to the front in their order.
  std::vector<int> packed(vertices.size(), -1);
  int kept = 0;
  for (std::size_t v = 0; v < vertices.size(); v++)
    if (map[v] == int(v)) {
      packed[v] = kept;
      vertices[std::size_t(kept)] = vertices[v];
      normals[std::size_t(kept)] = normals[v];
      kept++;
    }
  vertices.resize(std::size_t(kept));
  normals.resize(std::size_t(kept));
  RemapMT remap(faces, packed, map, T > 1 && manager ? 4 * T : 1);
  if (T > 1 && manager)
    KUtils::runMultiThreadedFor(&remap, manager, 4 * T, T, nullptr, 0);
  else
    remap.process(0, nullptr, 0, 0);
  vertexCount = kept;
  faceCount = int(faces.size() / 3);
}

void MetaballPreview::toMesh(Mesh& mesh) const {
  mesh.setNumVerts(vertexCount);
  mesh.setNumFaces(faceCount);
  for (int i = 0; i < vertexCount; i++) {
    const Vector& p = vertices[std::size_t(i)];
    mesh.setVert(i, Point3(p.x, p.y, p.z));
  }
  for (int f = 0; f < faceCount; f++) {
    mesh.faces[f].setVerts(DWORD(faces[std::size_t(3 * f)]), DWORD(faces[std::size_t(3 * f + 1)]),
                           DWORD(faces[std::size_t(3 * f + 2)]));
    mesh.faces[f].setSmGroup(1);
    mesh.faces[f].setEdgeVisFlags(1, 1, 1);
  }
}

}  // namespace KaloMetaballPlugin
