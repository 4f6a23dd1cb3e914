#include "kalo/hairtree.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "kalo/hairribbon.h"
#include "kutils/numa.h"

namespace KUtils {

namespace {

constexpr int kLeafSize = 4;
constexpr int kStackSize = 128;
// Surface-area splits down to this depth, medians below it: with at most
// 2^31 segments the tree is then at most kSahDepth + 31 deep, and the
// traversal holds at most one entry per level and one more.
constexpr int kSahDepth = 64;

struct Item {
  float lo[2][3], hi[2][3];
  float c[3];
  std::int32_t seg;
};

// Grows a box by a segment's two knots with their half-widths; the box is
// padded a little so that the float slab test never cuts off a ribbon edge.
void segmentBox(const Vector& p0, const Vector& p1, const Vector& t0, const Vector& t1, float lo[3], float hi[3]) {
  const float h0 = 0.5f * t0.length(), h1 = 0.5f * t1.length();
  for (int a = 0; a < 3; a++) {
    lo[a] = std::min(p0[a] - h0, p1[a] - h1);
    hi[a] = std::max(p0[a] + h0, p1[a] + h1);
    const float pad = 1e-5f * (std::max(std::fabs(lo[a]), std::fabs(hi[a])) + 1.0f);
    lo[a] -= pad;
    hi[a] += pad;
  }
}

template <class NodeT>
void setBox(NodeT& n, const Item* items, int count, int which) {
  for (int a = 0; a < 3; a++) {
    n.lo[a] = 1e20f;
    n.hi[a] = -1e20f;
  }
  for (int i = 0; i < count; i++)
    for (int a = 0; a < 3; a++) {
      n.lo[a] = std::min(n.lo[a], items[i].lo[which][a]);
      n.hi[a] = std::max(n.hi[a], items[i].hi[which][a]);
    }
}

// Below this many segments a subtree is built on the thread that reached it.
constexpr int kParallelSegments = 1 << 15;

template <class NodeT>
void build(std::vector<NodeT>& nodes, std::vector<NodeT>* endNodes, Item* items, int begin, int end, int depth,
           int spawn);

// The right subtree on a thread of its own into node arrays of its own while
// this thread builds the left one, then appended: the arrays come out as the
// one thread's would (inner nodes name their right child by index, shifted
// by where the subtree lands; leaves name segments, which do not move).
template <class NodeT>
int buildPair(std::vector<NodeT>& nodes, std::vector<NodeT>* endNodes, Item* items, int begin, int mid, int end,
              int depth, int spawn) {
  if (spawn > 0 && end - begin >= kParallelSegments) {
    std::vector<NodeT> rightNodes, rightEnd;
    std::exception_ptr failed;
    const int rightSpawn = (spawn - 1) / 2;
    std::thread worker;
    try {
      worker = std::thread([&] {
        try {
          build(rightNodes, endNodes ? &rightEnd : nullptr, items, mid, end, depth + 1, rightSpawn);
        } catch (...) {
          failed = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: both halves here.
    }
    if (worker.joinable()) {
      try {
        build(nodes, endNodes, items, begin, mid, depth + 1, spawn - 1 - rightSpawn);
      } catch (...) {
        worker.join();
        throw;
      }
      worker.join();
      if (failed) std::rethrow_exception(failed);
      const int right = int(nodes.size());
      const auto append = [right](std::vector<NodeT>& to, std::vector<NodeT>& from) {
        for (NodeT& n : from)
          if (n.count < 0) n.first += right;
        to.insert(to.end(), from.begin(), from.end());
      };
      append(nodes, rightNodes);
      if (endNodes) append(*endNodes, rightEnd);
      return right;
    }
  }
  build(nodes, endNodes, items, begin, mid, depth + 1, 0);
  const int right = int(nodes.size());
  build(nodes, endNodes, items, mid, end, depth + 1, 0);
  return right;
}

// Median split on the widest axis of the centres; leaves of up to four.
template <class NodeT>
void build(std::vector<NodeT>& nodes, std::vector<NodeT>* endNodes, Item* items, int begin, int end, int depth,
           int spawn) {
  const int index = int(nodes.size());
  nodes.emplace_back();
  if (endNodes) endNodes->emplace_back();
  setBox(nodes[index], items + begin, end - begin, 0);
  if (endNodes) setBox((*endNodes)[index], items + begin, end - begin, 1);
  if (end - begin <= kLeafSize) {
    nodes[index].first = begin;
    nodes[index].count = end - begin;
    if (endNodes) (*endNodes)[index] = nodes[index], setBox((*endNodes)[index], items + begin, end - begin, 1);
    return;
  }
  float clo[3] = {1e20f, 1e20f, 1e20f}, chi[3] = {-1e20f, -1e20f, -1e20f};
  for (int i = begin; i < end; i++)
    for (int a = 0; a < 3; a++) {
      clo[a] = std::min(clo[a], items[i].c[a]);
      chi[a] = std::max(chi[a], items[i].c[a]);
    }
  int axis = 0;
  for (int a = 1; a < 3; a++)
    if (chi[a] - clo[a] > chi[axis] - clo[axis]) axis = a;
  // Binned surface-area split on the widest axis of the centres; the
  // median when the centres coincide or no bin boundary separates them.
  int mid = begin + (end - begin) / 2;
  const float extent = chi[axis] - clo[axis];
  // Deep down only medians, so that the traversal stack always suffices.
  if (extent > 0.0f && depth < kSahDepth) {
    constexpr int kBins = 16;
    float blo[kBins][3], bhi[kBins][3];
    int cnt[kBins] = {};
    for (int b = 0; b < kBins; b++)
      for (int a = 0; a < 3; a++) {
        blo[b][a] = 1e20f;
        bhi[b][a] = -1e20f;
      }
    auto binOf = [&](const Item& it) {
      const int b = int(float(kBins) * (it.c[axis] - clo[axis]) / extent);
      return b < 0 ? 0 : (b >= kBins ? kBins - 1 : b);
    };
    for (int i = begin; i < end; i++) {
      const int b = binOf(items[i]);
      cnt[b]++;
      for (int a = 0; a < 3; a++) {
        blo[b][a] = std::min(blo[b][a], std::min(items[i].lo[0][a], items[i].lo[1][a]));
        bhi[b][a] = std::max(bhi[b][a], std::max(items[i].hi[0][a], items[i].hi[1][a]));
      }
    }
    auto area = [](const float lo[3], const float hi[3]) {
      const float dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
      return dx < 0.0f ? 0.0f : dx * dy + dy * dz + dz * dx;
    };
    float rightCost[kBins];
    float lo[3] = {1e20f, 1e20f, 1e20f}, hi[3] = {-1e20f, -1e20f, -1e20f};
    int n = 0;
    for (int b = kBins - 1; b > 0; b--) {
      n += cnt[b];
      for (int a = 0; a < 3; a++) {
        lo[a] = std::min(lo[a], blo[b][a]);
        hi[a] = std::max(hi[a], bhi[b][a]);
      }
      rightCost[b] = area(lo, hi) * float(n);
    }
    for (int a = 0; a < 3; a++) {
      lo[a] = 1e20f;
      hi[a] = -1e20f;
    }
    n = 0;
    float best = 1e30f;
    int split = -1;
    for (int b = 0; b + 1 < kBins; b++) {
      n += cnt[b];
      for (int a = 0; a < 3; a++) {
        lo[a] = std::min(lo[a], blo[b][a]);
        hi[a] = std::max(hi[a], bhi[b][a]);
      }
      if (n == 0 || n == end - begin) continue;
      const float cost = area(lo, hi) * float(n) + rightCost[b + 1];
      if (cost < best) {
        best = cost;
        split = b;
      }
    }
    if (split >= 0) {
      Item* m = std::partition(items + begin, items + end, [&](const Item& it) { return binOf(it) <= split; });
      mid = int(m - items);
    }
  }
  if (mid == begin + (end - begin) / 2 || mid <= begin || mid >= end) {
    mid = begin + (end - begin) / 2;
    std::nth_element(items + begin, items + mid, items + end,
                     [axis](const Item& x, const Item& y) { return x.c[axis] < y.c[axis]; });
  }
  const int right = buildPair(nodes, endNodes, items, begin, mid, end, depth, spawn);
  nodes[index].first = right;
  nodes[index].count = -1 - axis;
  if (endNodes) {
    (*endNodes)[index].first = right;
    (*endNodes)[index].count = -1 - axis;
  }
}

// Threads a build of at most `threads` (0: one a processor) may start
// beside its own.
int buildThreads(int threads) {
  const int n = threads > 0 ? threads : getNumProcessors();
  return n > 16 ? 15 : (n > 1 ? n - 1 : 0);
}

// The ray against a box: whether its slab interval meets [lower, upper].
inline bool hitsBox(const float lo[3], const float hi[3], const float o[3], const float inv[3], float lower,
                    float upper) {
  float t0 = lower, t1 = upper;
  for (int a = 0; a < 3; a++) {
    float n = (lo[a] - o[a]) * inv[a], f = (hi[a] - o[a]) * inv[a];
    if (n > f) std::swap(n, f);
    t0 = n > t0 ? n : t0;
    t1 = f < t1 ? f : t1;
    if (t0 > t1) return false;
  }
  return true;
}

struct RaySetup {
  float o[3], inv[3];
  RaySetup(const double org[3], const Vector& d) {
    for (int a = 0; a < 3; a++) {
      o[a] = float(org[a]);
      float r = d[a] != 0.0f ? 1.0f / d[a] : 1e18f;
      inv[a] = r > 1e18f ? 1e18f : (r < -1e18f ? -1e18f : r);
    }
  }
};

// Leaves name segments by position: puts the segment records in the order
// the build left the items in.
template <class Seg>
void inLeafOrder(const std::vector<Item>& items, std::vector<Seg>& segs, std::vector<std::int32_t>& segmentStrand,
                 std::vector<std::int32_t>& segmentIndex) {
  std::vector<Seg> ordered(segs.size());
  std::vector<std::int32_t> strandOrdered(segs.size()), indexOrdered(segs.size());
  for (size_t i = 0; i < items.size(); i++) {
    ordered[i] = segs[items[i].seg];
    strandOrdered[i] = segmentStrand[items[i].seg];
    indexOrdered[i] = segmentIndex[items[i].seg];
  }
  segs.swap(ordered);
  segmentStrand.swap(strandOrdered);
  segmentIndex.swap(indexOrdered);
}

// A leaf of segments first to first + count - 1 in lanes (empty ones zeros),
// put(leaf, lane, segment) filling a lane; the leaf's index.
template <class Leaf, class Seg, class Put>
std::int32_t addLeaf(std::vector<Leaf>& leaves, const std::vector<Seg>& segs, const std::vector<std::int32_t>& strands,
                     int first, int count, Put&& put) {
  const std::int32_t at = std::int32_t(leaves.size());
  Leaf& l = leaves.emplace_back();
  std::memset(static_cast<void*>(&l), 0, sizeof l);
  l.first = first;
  l.count = count;
  for (int i = 0; i < count; i++) {
    put(l, i, segs[std::size_t(first + i)]);
    l.strand[i] = strands[std::size_t(first + i)];
  }
  return at;
}

// Whether the strand's knots (first to first + n - 1) lie inside arrays of
// `count` entries.
bool strandFits(int first, int n, int count) { return first >= 0 && n <= count - first; }

// The sample's tangents, or ones computed for it when it has none.
PtrArray<Vector> tangentsOf(const StrandSample& sample) {
  if (sample.tangents.count() == sample.knotPositions().count()) return sample.tangents;
  StrandSample copy;
  copy.table = sample.table;
  copy.positions = sample.positions;
  copy.computeTangents();
  return copy.tangents;
}

void writeHit(RayRecord& ray, const HairTreeHit& h, int baseId, GenericPrimitive* prim) {
  ray.hitDist = h.t;
  ray.hitPrim = prim;
  ray.hitId = baseId + h.strand;
  ray.u = h.u;
  ray.v = h.v;
  ray.w = float(h.segment);
  ray.strand = h.strand;
  for (int a = 0; a < 3; a++) {
    ray.startHalfWidth[a] = h.e0[a];
    ray.endHalfWidth[a] = h.e1[a];
  }
}

void writeHit(HitBunch& hits, int r, const HairTreeHit& h, int baseId, GenericPrimitive* prim) {
  hits.dist[r] = h.t;
  hits.prim[r] = prim;
  hits.id[r] = baseId + h.strand;
  hits.w[r][0] = h.u;
  hits.w[r][1] = h.v;
  hits.w[r][2] = float(h.segment);
  hits.strand[r] = h.strand;
  for (int a = 0; a < 3; a++) {
    hits.startHalfWidth[r][a] = h.e0[a];
    hits.endHalfWidth[r][a] = h.e1[a];
  }
  hits.hit[r] = 2;
}

// The ribbon of one segment for a ray direction.
inline bool testSegment(const double o[3], const Vector& d, double lower, double upper, const Vector& p0,
                        const Vector& p1, const Vector& t0, const Vector& t1, HairTreeHit& out) {
  const Vector e0 = ribbonHalfWidth(t0, 0.25f * lengthSqr(t0), d);
  const Vector e1 = ribbonHalfWidth(t1, 0.25f * lengthSqr(t1), d);
  RibbonHit rh;
  if (!ribbonIntersect(o, d, lower, upper, p0, p1, e0, e1, rh)) return false;
  out.t = rh.t;
  out.u = rh.u;
  out.v = rh.v;
  out.e0 = e0;
  out.e1 = e1;
  return true;
}

// The four-wide walk decides every box and every segment as the plain one
// does, bit for bit: a child's box lies inside its parent's, so its float
// slab interval lies inside the parent's and the parent's test can be left
// out; a box that fails against the current nearest hit fails against every
// nearer one, so the children are tested when their node is reached and
// again when popped only if the nearest hit moved meanwhile; children are
// visited in the plain walk's order (nearer child by the ray's sign on the
// split axis, two levels at once); a leaf's segments are tested in lanes
// with the scalar operations of ribbonIntersect and ribbonHalfWidth, and
// those that pass are taken in the leaf's order against the nearest hit as
// it stands, as one segment after another would be.
constexpr int kWideStack = 256;

#if defined(__x86_64__) || defined(__i386__)

struct F4 {
  __m128 v;
};
inline F4 operator+(F4 a, F4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline F4 operator-(F4 a, F4 b) { return {_mm_sub_ps(a.v, b.v)}; }
inline F4 operator*(F4 a, F4 b) { return {_mm_mul_ps(a.v, b.v)}; }
inline F4 operator/(F4 a, F4 b) { return {_mm_div_ps(a.v, b.v)}; }
inline F4 load4(const float* p) { return {_mm_load_ps(p)}; }
inline F4 splat4(float x) { return {_mm_set1_ps(x)}; }
// Flips the sign as a scalar minus does, zeros included.
inline F4 neg4(F4 a) { return {_mm_xor_ps(a.v, _mm_set1_ps(-0.0f))}; }
inline F4 select4(__m128 m, F4 yes, F4 no) { return {_mm_or_ps(_mm_and_ps(m, yes.v), _mm_andnot_ps(m, no.v))}; }

// Four doubles as two pairs.
struct D4 {
  __m128d a, b;
};
inline D4 operator+(D4 x, D4 y) { return {_mm_add_pd(x.a, y.a), _mm_add_pd(x.b, y.b)}; }
inline D4 operator-(D4 x, D4 y) { return {_mm_sub_pd(x.a, y.a), _mm_sub_pd(x.b, y.b)}; }
inline D4 operator*(D4 x, D4 y) { return {_mm_mul_pd(x.a, y.a), _mm_mul_pd(x.b, y.b)}; }
inline D4 operator/(D4 x, D4 y) { return {_mm_div_pd(x.a, y.a), _mm_div_pd(x.b, y.b)}; }
inline D4 splatd(double x) { return {_mm_set1_pd(x), _mm_set1_pd(x)}; }
inline D4 widen(F4 f) { return {_mm_cvtps_pd(f.v), _mm_cvtps_pd(_mm_movehl_ps(f.v, f.v))}; }
inline F4 narrow(D4 x) { return {_mm_movelh_ps(_mm_cvtpd_ps(x.a), _mm_cvtpd_ps(x.b))}; }
inline D4 negd(D4 x) {
  const __m128d s = _mm_set1_pd(-0.0);
  return {_mm_xor_pd(x.a, s), _mm_xor_pd(x.b, s)};
}
inline void stored(double* out, D4 x) {
  _mm_storeu_pd(out, x.a);
  _mm_storeu_pd(out + 2, x.b);
}
// Lanes where x >= y (false for NaN), as four bits.
inline int geBits(D4 x, D4 y) {
  return _mm_movemask_pd(_mm_cmpge_pd(x.a, y.a)) | _mm_movemask_pd(_mm_cmpge_pd(x.b, y.b)) << 2;
}

struct V4 {
  F4 x, y, z;
};
inline V4 loadV(const float (*p)[4]) { return {load4(p[0]), load4(p[1]), load4(p[2])}; }
inline V4 operator+(const V4& a, const V4& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V4 operator-(const V4& a, const V4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V4 cross4(const V4& a, const V4& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline F4 dot4(const V4& a, const V4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// ribbonHalfWidth(t, q, d) in lanes.
inline V4 halfWidth4(const V4& t, F4 q, const V4& d) {
  const V4 e = cross4(t, d);
  const F4 l2 = e.x * e.x + e.y * e.y + e.z * e.z;
  const __m128 scaled = _mm_and_ps(_mm_cmpgt_ps(q.v, _mm_setzero_ps()), _mm_cmpgt_ps(l2.v, _mm_setzero_ps()));
  const F4 k{_mm_sqrt_ps((q / l2).v)};
  return {select4(scaled, e.x * k, e.x), select4(scaled, e.y * k, e.y), select4(scaled, e.z * k, e.z)};
}

// What the ribbon test of four segments found, lane by lane; `pass` has a
// bit for each lane that meets its ribbon with the distance inside
// (lower, upper).
struct LaneHits {
  alignas(16) double num[4], den[4], t[4];
  alignas(16) float u[4], v[4], e0[3][4], e1[3][4];
  int pass;
};

// ribbonIntersect of testSegment for four segments.
inline void ribbonLanes(const double o[3], const Vector& dir, double lower, double upper, const V4& p0, const V4& p1,
                        const V4& s, const V4& t0, const V4& t1, F4 q0, F4 q1, int live, LaneHits& out) {
  const V4 d{splat4(dir.x), splat4(dir.y), splat4(dir.z)};
  const V4 e0 = halfWidth4(t0, q0, d), e1 = halfWidth4(t1, q1, d);
  const V4 w = cross4(d, s);
  const V4 n = cross4(s, w);
  const F4 den = dot4(d, n);
  const int flat = _mm_movemask_ps(_mm_cmpeq_ps(den.v, _mm_setzero_ps()));
  const D4 nx = widen(n.x), ny = widen(n.y), nz = widen(n.z), dd = widen(den);
  const D4 rx = splatd(o[0]) - widen(p0.x), ry = splatd(o[1]) - widen(p0.y), rz = splatd(o[2]) - widen(p0.z);
  const D4 num = negd(rx * nx + ry * ny + rz * nz);
  const D4 range = (num - splatd(lower) * dd) * (num - splatd(upper) * dd);
  const int beyond = geBits(range, splatd(0.0));
  int pass = live & ~flat & ~beyond;
  if (!pass) {
    out.pass = 0;
    return;
  }
  const D4 t = num / dd;
  const D4 hx = splatd(o[0]) + splatd(double(dir.x)) * t;
  const D4 hy = splatd(o[1]) + splatd(double(dir.y)) * t;
  const D4 hz = splatd(o[2]) + splatd(double(dir.z)) * t;
  const auto rel = [&](const V4& p) {
    return V4{narrow(widen(p.x) - hx), narrow(widen(p.y) - hy), narrow(widen(p.z) - hz)};
  };
  const V4 a = rel(p0 + e0), b = rel(p1 + e1), c = rel(p1 - e1), dq = rel(p0 - e0);
  const F4 sab = dot4(cross4(a, b), d);
  const F4 sbc = dot4(cross4(b, c), d);
  const F4 sca = dot4(cross4(c, a), d);
  const F4 scd = dot4(cross4(c, dq), d);
  const F4 sda = dot4(cross4(dq, a), d);
  const __m128 zero = _mm_setzero_ps();
  const __m128 first = _mm_and_ps(_mm_cmpgt_ps((sab * sbc).v, zero), _mm_cmpgt_ps((sbc * sca).v, zero));
  const __m128 second = _mm_and_ps(_mm_cmpgt_ps((neg4(sca) * scd).v, zero), _mm_cmpgt_ps((scd * sda).v, zero));
  pass &= _mm_movemask_ps(_mm_xor_ps(first, second));
  out.pass = pass;
  if (!pass) return;
  const F4 sp = select4(_mm_cmplt_ps((sab * scd).v, zero), neg4(scd), scd);
  const F4 rp = select4(_mm_cmplt_ps((sbc * sda).v, zero), neg4(sda), sda);
  _mm_store_ps(out.u, ((sp / (sab + sp) - splat4(0.5f)) * splat4(2.0f)).v);
  _mm_store_ps(out.v, (rp / (sbc + rp)).v);
  stored(out.num, num);
  stored(out.den, dd);
  stored(out.t, t);
  _mm_store_ps(out.e0[0], e0.x.v);
  _mm_store_ps(out.e0[1], e0.y.v);
  _mm_store_ps(out.e0[2], e0.z.v);
  _mm_store_ps(out.e1[0], e1.x.v);
  _mm_store_ps(out.e1[1], e1.y.v);
  _mm_store_ps(out.e1[2], e1.z.v);
}

// hitsBox for the up to four slots of a wide node, as bits.
inline int hitsBoxes(const float (*lo)[4], const float (*hi)[4], const float o[3], const float inv[3], float lower,
                     float upper) {
  __m128 t0 = _mm_set1_ps(lower), t1 = _mm_set1_ps(upper);
  for (int a = 0; a < 3; a++) {
    const __m128 oa = _mm_set1_ps(o[a]), ia = _mm_set1_ps(inv[a]);
    const __m128 n = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(lo[a]), oa), ia);
    const __m128 f = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(hi[a]), oa), ia);
    const __m128 swap = _mm_cmpgt_ps(n, f);
    const __m128 near = _mm_or_ps(_mm_and_ps(swap, f), _mm_andnot_ps(swap, n));
    const __m128 far = _mm_or_ps(_mm_and_ps(swap, n), _mm_andnot_ps(swap, f));
    const __m128 later = _mm_cmpgt_ps(near, t0), sooner = _mm_cmplt_ps(far, t1);
    t0 = _mm_or_ps(_mm_and_ps(later, near), _mm_andnot_ps(later, t0));
    t1 = _mm_or_ps(_mm_and_ps(sooner, far), _mm_andnot_ps(sooner, t1));
  }
  // Once t0 passes t1 on one axis it stays past: testing at the end is the
  // scalar early exit.
  return ~_mm_movemask_ps(_mm_cmpgt_ps(t0, t1)) & 15;
}

// The lanes of a leaf that are not the ray's ignored strand.
inline int liveLanes(const std::int32_t strand[4], int count, int baseId, std::int64_t skip) {
  int live = (1 << count) - 1;
  for (int i = 0; i < count; i++)
    if (std::int64_t(baseId) + strand[i] == skip) live &= ~(1 << i);
  return live;
}

inline F4 quarterLength(const V4& t) { return splat4(0.25f) * dot4(t, t); }

// The lanes that met their ribbons, in the leaf's order, each against the
// nearest hit as it stands (as one segment after another is tested).
inline bool takeLaneHits(const LaneHits& h, double lower, double& best, const std::int32_t strand[4],
                         const std::int32_t* segment, HairTreeHit& hit) {
  bool found = false;
  for (int i = 0; h.pass >> i; i++) {
    if (!(h.pass >> i & 1)) continue;
    if ((h.num[i] - lower * h.den[i]) * (h.num[i] - best * h.den[i]) >= 0.0) continue;
    hit.t = h.t[i];
    hit.u = h.u[i];
    hit.v = h.v[i];
    hit.e0 = Vector(h.e0[0][i], h.e0[1][i], h.e0[2][i]);
    hit.e1 = Vector(h.e1[0][i], h.e1[1][i], h.e1[2][i]);
    hit.strand = strand[i];
    hit.segment = segment[i];
    best = h.t[i];
    found = true;
  }
  return found;
}

// The four-wide walk from `root` (its box rootLo, rootHi yet to be tested):
// boxes(ref, node, lo, hi) points lo and hi at a wide node's slot boxes for
// the ray, prefetch(ref) asks for a slot's lines, leaf(index) tests a leaf
// against `best` and lowers it on a hit.
template <class Wide, class Boxes, class Prefetch, class Leaf>
void walkWide(const std::vector<Wide>& wide, std::int32_t root, const float rootLo[3], const float rootHi[3],
              const Vector& d, const RaySetup& rs, float flo, double& best, Boxes&& boxes, Prefetch&& prefetch,
              Leaf&& leaf) {
  // A slot with the bound its box passed against when pushed.
  struct Entry {
    std::int32_t ref;
    float fup;
    float lo[3], hi[3];
  };
  // At most four entries a wide level (two binary ones) of a tree at most
  // kSahDepth + 31 deep.
  Entry stack[kWideStack];
  int top = 0;
  {
    Entry& e = stack[top++];
    e.ref = root;
    e.fup = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(e.lo, rootLo, sizeof e.lo);
    std::memcpy(e.hi, rootHi, sizeof e.hi);
  }
  while (top > 0) {
    const Entry& e = stack[--top];
    const float fup = float(best) * 1.0001f + 1e-4f;
    if (!(e.fup == fup) && !hitsBox(e.lo, e.hi, rs.o, rs.inv, flo, fup)) continue;
    const std::int32_t ref = e.ref;
    if (ref < 0) {
      leaf(-1 - ref);
      continue;
    }
    const Wide& w = wide[std::size_t(ref)];
    const float(*lo)[4] = nullptr;
    const float(*hi)[4] = nullptr;
    boxes(ref, w, lo, hi);
    const int bits = hitsBoxes(lo, hi, rs.o, rs.inv, flo, fup) & ((1 << w.slots) - 1);
    if (!bits) continue;
    int order[4], m = 0;
    const auto group = [&](int begin, int count, int axis) {
      if (count == 1) {
        order[m++] = begin;
        return;
      }
      const bool leftFirst = d[axis] >= 0.0f;
      order[m++] = leftFirst ? begin : begin + 1;
      order[m++] = leftFirst ? begin + 1 : begin;
    };
    if (d[w.axis] >= 0.0f) {
      group(0, w.lowSlots, w.lowAxis);
      group(w.lowSlots, w.slots - w.lowSlots, w.highAxis);
    } else {
      group(w.lowSlots, w.slots - w.lowSlots, w.highAxis);
      group(0, w.lowSlots, w.lowAxis);
    }
    for (int i = m - 1; i >= 0; i--) {
      const int k = order[i];
      if (!(bits >> k & 1)) continue;
      Entry& x = stack[top++];
      x.ref = w.ref[k];
      // Asked for now, there while the nearer slots are walked.
      prefetch(x.ref);
      x.fup = fup;
      for (int a = 0; a < 3; a++) {
        x.lo[a] = lo[a][k];
        x.hi[a] = hi[a][k];
      }
    }
  }
}

#endif

}  // namespace

StaticHairTree::StaticHairTree(const StrandSample& sample, int threads) {
  std::vector<Seg> segs;
  const HairStrandTable* table = sample.table;
  if (!table) return;
  const PtrArray<Vector>& pos = sample.knotPositions();
  const PtrArray<Vector> tan = tangentsOf(sample);
  const int strands = table->knotCounts.count();
  const bool haveFirst = table->firstKnots.count() == strands;
  std::vector<Item> items;
  int k0 = 0;
  for (int s = 0; s < strands; s++) {
    const int n = table->knotCounts[s];
    const int first = haveFirst ? table->firstKnots[s] : k0;
    k0 += n > 0 ? n : 0;
    if (n < 2 || !strandFits(first, n, pos.count()) || !strandFits(first, n, tan.count())) continue;
    for (int i = 0; i + 1 < n; i++) {
      Seg sg{pos[first + i], pos[first + i + 1], tan[first + i], tan[first + i + 1]};
      Item it;
      segmentBox(sg.p0, sg.p1, sg.t0, sg.t1, it.lo[0], it.hi[0]);
      for (int a = 0; a < 3; a++) {
        it.lo[1][a] = it.lo[0][a];
        it.hi[1][a] = it.hi[0][a];
        it.c[a] = 0.5f * (it.lo[0][a] + it.hi[0][a]);
      }
      it.seg = int(segs.size());
      segs.push_back(sg);
      segmentStrand.push_back(s);
      segmentIndex.push_back(i);
      items.push_back(it);
    }
  }
  if (items.empty()) return;
  build<Node>(nodes, nullptr, items.data(), 0, int(items.size()), 0, buildThreads(threads));
  inLeafOrder(items, segs, segmentStrand, segmentIndex);
  wideRoot = collapse(0, [&](int first, int count) {
    return addLeaf(leaves, segs, segmentStrand, first, count, [](StaticLeaf& l, int i, const Seg& sg) {
      for (int a = 0; a < 3; a++) {
        l.p0[a][i] = sg.p0[a];
        l.p1[a][i] = sg.p1[a];
        l.t0[a][i] = sg.t0[a];
        l.t1[a][i] = sg.t1[a];
      }
    });
  });
  // Held for the render: no room past what the tree has.
  nodes.shrink_to_fit();
  wide.shrink_to_fit();
  leaves.shrink_to_fit();
}

template <class MakeLeaf>
std::int32_t HairTreeBase::collapse(int node, MakeLeaf&& makeLeaf, const std::vector<Node>* ends,
                                    std::vector<WideNode>* endWide) {
  const Node n = nodes[std::size_t(node)];
  if (n.count >= 0) return -1 - makeLeaf(n.first, n.count);
  const std::int32_t at = std::int32_t(wide.size());
  wide.emplace_back();
  if (endWide) endWide->emplace_back();
  WideNode w;
  std::memset(static_cast<void*>(&w), 0, sizeof w);
  w.axis = std::int8_t(-1 - n.count);
  const int children[2] = {node + 1, n.first};
  int binary[4] = {0, 0, 0, 0};
  int k = 0;
  for (int c = 0; c < 2; c++) {
    const Node& cn = nodes[std::size_t(children[c])];
    std::int8_t axis = -1;
    if (cn.count >= 0) {
      binary[k++] = children[c];
    } else {
      axis = std::int8_t(-1 - cn.count);
      binary[k++] = children[c] + 1;
      binary[k++] = cn.first;
    }
    if (c == 0) {
      w.lowSlots = std::int8_t(k);
      w.lowAxis = axis;
    } else {
      w.highAxis = axis;
    }
  }
  w.slots = std::int8_t(k);
  for (int i = 0; i < k; i++) {
    const Node& sn = nodes[std::size_t(binary[i])];
    for (int a = 0; a < 3; a++) {
      w.lo[a][i] = sn.lo[a];
      w.hi[a][i] = sn.hi[a];
    }
  }
  for (int i = 0; i < k; i++) w.ref[i] = collapse(binary[i], makeLeaf, ends, endWide);
  wide[std::size_t(at)] = w;
  if (endWide) {
    WideNode& e = (*endWide)[std::size_t(at)];
    e = w;
    for (int i = 0; i < k; i++) {
      const Node& sn = (*ends)[std::size_t(binary[i])];
      for (int a = 0; a < 3; a++) {
        e.lo[a][i] = sn.lo[a];
        e.hi[a][i] = sn.hi[a];
      }
    }
  }
  return at;
}

std::int64_t StaticHairTree::memoryBytes() const {
  return std::int64_t(sizeof(*this)) + std::int64_t(nodes.capacity() * sizeof(Node)) +
         std::int64_t(wide.capacity() * sizeof(WideNode)) + std::int64_t(leaves.capacity() * sizeof(StaticLeaf)) +
         std::int64_t((segmentStrand.capacity() + segmentIndex.capacity()) * sizeof(std::int32_t));
}

bool StaticHairTree::trace(const double o[3], const Vector& d, double lower, double upper, std::int64_t skip,
                           int baseId, HairTreeHit& hit) const {
  if (nodes.empty()) return false;
  const RaySetup rs(o, d);
  const float flo = float(lower) - 1e-4f * (std::fabs(float(lower)) + 1.0f);
  int stack[kStackSize];
  int top = 0;
  stack[top++] = 0;
  bool found = false;
  double best = upper;
  while (top > 0) {
    const Node& n = nodes[stack[--top]];
    const float fup = float(best) * 1.0001f + 1e-4f;
    if (!hitsBox(n.lo, n.hi, rs.o, rs.inv, flo, fup)) continue;
    if (n.count < 0) {
      // The nearer child first: the left one holds the lower centres.
      const int self = int(&n - nodes.data());
      const bool leftFirst = d[-1 - n.count] >= 0.0f;
      stack[top++] = leftFirst ? n.first : self + 1;
      stack[top++] = leftFirst ? self + 1 : n.first;
      continue;
    }
    for (int i = n.first; i < n.first + n.count; i++) {
      if (std::int64_t(baseId) + segmentStrand[i] == skip) continue;
      // Leaves are made left to right: by their first segment.
      const StaticLeaf& l =
          *(std::upper_bound(leaves.begin(), leaves.end(), i, [](int x, const StaticLeaf& y) { return x < y.first; }) -
            1);
      const int k = i - l.first;
      HairTreeHit h;
      if (testSegment(o, d, lower, best, lane(l.p0, k), lane(l.p1, k), lane(l.t0, k), lane(l.t1, k), h)) {
        h.strand = segmentStrand[i];
        h.segment = segmentIndex[i];
        hit = h;
        best = h.t;
        found = true;
      }
    }
  }
  return found;
}

bool StaticHairTree::traceWide(const double o[3], const Vector& d, double lower, double upper, std::int64_t skip,
                               int baseId, HairTreeHit& hit) const {
#if defined(__x86_64__) || defined(__i386__)
  if (nodes.empty()) return false;
  const RaySetup rs(o, d);
  const float flo = float(lower) - 1e-4f * (std::fabs(float(lower)) + 1.0f);
  double best = upper;
  bool found = false;
  walkWide(
      wide, wideRoot, nodes[0].lo, nodes[0].hi, d, rs, flo, best,
      [&](std::int32_t, const WideNode& w, const float(*&lo)[4], const float(*&hi)[4]) {
        lo = w.lo;
        hi = w.hi;
      },
      [&](std::int32_t ref) {
        const char* line = ref >= 0 ? reinterpret_cast<const char*>(&wide[std::size_t(ref)])
                                    : reinterpret_cast<const char*>(&leaves[std::size_t(-1 - ref)]);
        for (int c = 0; c < (ref >= 0 ? 2 : 4); c++) __builtin_prefetch(line + 64 * c);
      },
      [&](std::int32_t index) {
        const StaticLeaf& l = leaves[std::size_t(index)];
        const int live = liveLanes(l.strand, l.count, baseId, skip);
        if (!live) return;
        const V4 p0 = loadV(l.p0), p1 = loadV(l.p1), t0 = loadV(l.t0), t1 = loadV(l.t1);
        LaneHits h;
        ribbonLanes(o, d, lower, best, p0, p1, p1 - p0, t0, t1, quarterLength(t0), quarterLength(t1), live, h);
        found |= takeLaneHits(h, lower, best, l.strand, segmentIndex.data() + l.first, hit);
      });
  return found;
#else
  return trace(o, d, lower, upper, skip, baseId, hit);
#endif
}

int StaticHairTree::treeIntersectRay(RayRecord& ray, int baseId, int, GenericPrimitive* prim) const {
  HairTreeHit h;
  const double upper = std::min(ray.tmax, ray.hitDist);
  if (!traceWide(ray.origin, ray.dir, ray.tmin, upper, ray.skipId, baseId, h)) return 0;
  writeHit(ray, h, baseId, prim);
  return 1;
}

int StaticHairTree::treeIntersectRayPlain(RayRecord& ray, int baseId, GenericPrimitive* prim) const {
  HairTreeHit h;
  const double upper = std::min(ray.tmax, ray.hitDist);
  if (!trace(ray.origin, ray.dir, ray.tmin, upper, ray.skipId, baseId, h)) return 0;
  writeHit(ray, h, baseId, prim);
  return 1;
}

int StaticHairTree::treeIntersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper,
                                        const int* list, int count, int baseId, GenericPrimitive* prim) const {
  int any = 0;
  for (int i = 0; i < count; i++) {
    const int r = list[i];
    const Vector d(rays.dir[r][0], rays.dir[r][1], rays.dir[r][2]);
    HairTreeHit h;
    if (traceWide(rays.origin[r], d, lower[r], std::min(upper[i], hits.dist[r]), rays.skipId[r], baseId, h)) {
      writeHit(hits, r, h, baseId, prim);
      any = 1;
    }
  }
  if (any) hits.noHitYet = 0;
  return any;
}

void StaticHairTree::treeBounds(StaticBox& box) const {
  box.init();
  if (nodes.empty()) return;
  box.pmin = Vector(nodes[0].lo[0], nodes[0].lo[1], nodes[0].lo[2]);
  box.pmax = Vector(nodes[0].hi[0], nodes[0].hi[1], nodes[0].hi[2]);
}

MovingHairTree::MovingHairTree(const StrandSample& start, const StrandSample& end, int threads) {
  std::vector<Seg> segs;
  const HairStrandTable* table = start.table;
  if (!table) return;
  time0 = start.time;
  time1 = end.time;
  const PtrArray<Vector>& pos0 = start.knotPositions();
  const PtrArray<Vector>& pos1 = end.knotPositions();
  const PtrArray<Vector> tan0 = tangentsOf(start);
  const PtrArray<Vector> tan1 = tangentsOf(end);
  const int strands = table->knotCounts.count();
  const bool haveFirst = table->firstKnots.count() == strands;
  std::vector<Item> items;
  int k0 = 0;
  for (int s = 0; s < strands; s++) {
    const int n = table->knotCounts[s];
    const int first = haveFirst ? table->firstKnots[s] : k0;
    k0 += n > 0 ? n : 0;
    if (n < 2) continue;
    if (!strandFits(first, n, pos0.count()) || !strandFits(first, n, pos1.count()) ||
        !strandFits(first, n, tan0.count()) || !strandFits(first, n, tan1.count()))
      continue;
    for (int i = 0; i + 1 < n; i++) {
      const int k = first + i;
      Seg sg{{pos0[k], pos1[k]}, {pos0[k + 1], pos1[k + 1]}, {tan0[k], tan1[k]}, {tan0[k + 1], tan1[k + 1]}};
      Item it;
      for (int e = 0; e < 2; e++) segmentBox(sg.p0[e], sg.p1[e], sg.t0[e], sg.t1[e], it.lo[e], it.hi[e]);
      for (int a = 0; a < 3; a++) it.c[a] = 0.25f * (it.lo[0][a] + it.hi[0][a] + it.lo[1][a] + it.hi[1][a]);
      it.seg = int(segs.size());
      segs.push_back(sg);
      segmentStrand.push_back(s);
      segmentIndex.push_back(i);
      items.push_back(it);
    }
  }
  if (items.empty()) return;
  build<Node>(nodes, &endNodes, items.data(), 0, int(items.size()), 0, buildThreads(threads));
  inLeafOrder(items, segs, segmentStrand, segmentIndex);
  wideRoot = collapse(
      0,
      [&](int first, int count) {
        return addLeaf(leaves, segs, segmentStrand, first, count, [](MovingLeaf& l, int i, const Seg& sg) {
          for (int e = 0; e < 2; e++)
            for (int a = 0; a < 3; a++) {
              l.p0[e][a][i] = sg.p0[e][a];
              l.p1[e][a][i] = sg.p1[e][a];
              l.t0[e][a][i] = sg.t0[e][a];
              l.t1[e][a][i] = sg.t1[e][a];
            }
        });
      },
      &endNodes, &endWide);
  // Held for the render: no room past what the tree has.
  nodes.shrink_to_fit();
  endNodes.shrink_to_fit();
  wide.shrink_to_fit();
  endWide.shrink_to_fit();
  leaves.shrink_to_fit();
}

std::int64_t MovingHairTree::memoryBytes() const {
  return std::int64_t(sizeof(*this)) + std::int64_t((nodes.capacity() + endNodes.capacity()) * sizeof(Node)) +
         std::int64_t((wide.capacity() + endWide.capacity()) * sizeof(WideNode)) +
         std::int64_t(leaves.capacity() * sizeof(MovingLeaf)) +
         std::int64_t((segmentStrand.capacity() + segmentIndex.capacity()) * sizeof(std::int32_t));
}

bool MovingHairTree::trace(const double o[3], const Vector& d, float time, double lower, double upper,
                           std::int64_t skip, int baseId, HairTreeHit& hit) const {
  if (nodes.empty()) return false;
  if ((time - time0) * (time - time1) > 0.0f) return false;
  const float f = time1 != time0 ? (time - time0) / (time1 - time0) : 0.0f;
  const float g = 1.0f - f;
  const RaySetup rs(o, d);
  const float flo = float(lower) - 1e-4f * (std::fabs(float(lower)) + 1.0f);
  int stack[kStackSize];
  int top = 0;
  stack[top++] = 0;
  bool found = false;
  double best = upper;
  while (top > 0) {
    const int ni = stack[--top];
    const Node& n = nodes[ni];
    const Node& m = endNodes[ni];
    float lo[3], hi[3];
    for (int a = 0; a < 3; a++) {
      lo[a] = n.lo[a] * g + m.lo[a] * f;
      hi[a] = n.hi[a] * g + m.hi[a] * f;
      const float pad = 1e-5f * (std::max(std::fabs(lo[a]), std::fabs(hi[a])) + 1.0f);
      lo[a] -= pad;
      hi[a] += pad;
    }
    const float fup = float(best) * 1.0001f + 1e-4f;
    if (!hitsBox(lo, hi, rs.o, rs.inv, flo, fup)) continue;
    if (n.count < 0) {
      const bool leftFirst = d[-1 - n.count] >= 0.0f;
      stack[top++] = leftFirst ? n.first : ni + 1;
      stack[top++] = leftFirst ? ni + 1 : n.first;
      continue;
    }
    for (int i = n.first; i < n.first + n.count; i++) {
      if (std::int64_t(baseId) + segmentStrand[i] == skip) continue;
      // Leaves are made left to right: by their first segment.
      const MovingLeaf& l =
          *(std::upper_bound(leaves.begin(), leaves.end(), i, [](int x, const MovingLeaf& y) { return x < y.first; }) -
            1);
      const int k = i - l.first;
      const auto at = [&](const float(*v)[3][4]) { return lane(v[0], k) * g + lane(v[1], k) * f; };
      HairTreeHit h;
      if (testSegment(o, d, lower, best, at(l.p0), at(l.p1), at(l.t0), at(l.t1), h)) {
        h.strand = segmentStrand[i];
        h.segment = segmentIndex[i];
        hit = h;
        best = h.t;
        found = true;
      }
    }
  }
  return found;
}

bool MovingHairTree::traceWide(const double o[3], const Vector& d, float time, double lower, double upper,
                               std::int64_t skip, int baseId, HairTreeHit& hit) const {
#if defined(__x86_64__) || defined(__i386__)
  if (nodes.empty()) return false;
  if ((time - time0) * (time - time1) > 0.0f) return false;
  const float f = time1 != time0 ? (time - time0) / (time1 - time0) : 0.0f;
  const float g = 1.0f - f;
  const RaySetup rs(o, d);
  const float flo = float(lower) - 1e-4f * (std::fabs(float(lower)) + 1.0f);
  const F4 fs = splat4(f), gs = splat4(g);
  // The boxes at the ray's time, padded as the plain walk pads them.
  const auto blend = [&](const float* a, const float* b) { return load4(a) * gs + load4(b) * fs; };
  float rootLo[3], rootHi[3];
  for (int a = 0; a < 3; a++) {
    rootLo[a] = nodes[0].lo[a] * g + endNodes[0].lo[a] * f;
    rootHi[a] = nodes[0].hi[a] * g + endNodes[0].hi[a] * f;
    const float pad = 1e-5f * (std::max(std::fabs(rootLo[a]), std::fabs(rootHi[a])) + 1.0f);
    rootLo[a] -= pad;
    rootHi[a] += pad;
  }
  alignas(16) float lanesLo[3][4], lanesHi[3][4];
  double best = upper;
  bool found = false;
  walkWide(
      wide, wideRoot, rootLo, rootHi, d, rs, flo, best,
      [&](std::int32_t ref, const WideNode& w, const float(*&lo)[4], const float(*&hi)[4]) {
        const WideNode& e = endWide[std::size_t(ref)];
        const __m128 sign = _mm_set1_ps(-0.0f);
        for (int a = 0; a < 3; a++) {
          const F4 l = blend(w.lo[a], e.lo[a]), h = blend(w.hi[a], e.hi[a]);
          // std::max(|l|, |h|): the first unless the second is larger.
          const __m128 big = _mm_max_ps(_mm_andnot_ps(sign, h.v), _mm_andnot_ps(sign, l.v));
          const F4 pad = splat4(1e-5f) * (F4{big} + splat4(1.0f));
          _mm_store_ps(lanesLo[a], (l - pad).v);
          _mm_store_ps(lanesHi[a], (h + pad).v);
        }
        lo = lanesLo;
        hi = lanesHi;
      },
      [&](std::int32_t ref) {
        const char* line = ref >= 0 ? reinterpret_cast<const char*>(&wide[std::size_t(ref)])
                                    : reinterpret_cast<const char*>(&leaves[std::size_t(-1 - ref)]);
        const char* other = ref >= 0 ? reinterpret_cast<const char*>(&endWide[std::size_t(ref)]) : line + 256;
        for (int c = 0; c < 2; c++) {
          __builtin_prefetch(line + 64 * c);
          __builtin_prefetch(other + 64 * c);
        }
        if (ref < 0)
          for (int c = 2; c < 4; c++) {
            __builtin_prefetch(line + 64 * c);
            __builtin_prefetch(other + 64 * c);
          }
      },
      [&](std::int32_t index) {
        const MovingLeaf& l = leaves[std::size_t(index)];
        const int live = liveLanes(l.strand, l.count, baseId, skip);
        if (!live) return;
        const auto at = [&](const float(*v)[3][4]) {
          return V4{load4(v[0][0]) * gs + load4(v[1][0]) * fs, load4(v[0][1]) * gs + load4(v[1][1]) * fs,
                    load4(v[0][2]) * gs + load4(v[1][2]) * fs};
        };
        const V4 p0 = at(l.p0), p1 = at(l.p1), t0 = at(l.t0), t1 = at(l.t1);
        LaneHits h;
        ribbonLanes(o, d, lower, best, p0, p1, p1 - p0, t0, t1, quarterLength(t0), quarterLength(t1), live, h);
        found |= takeLaneHits(h, lower, best, l.strand, segmentIndex.data() + l.first, hit);
      });
  return found;
#else
  return trace(o, d, time, lower, upper, skip, baseId, hit);
#endif
}

int MovingHairTree::treeIntersectRay(RayRecord& ray, int baseId, int, GenericPrimitive* prim) const {
  HairTreeHit h;
  const double upper = std::min(ray.tmax, ray.hitDist);
  if (!traceWide(ray.origin, ray.dir, ray.time, ray.tmin, upper, ray.skipId, baseId, h)) return 0;
  writeHit(ray, h, baseId, prim);
  return 1;
}

int MovingHairTree::treeIntersectRayPlain(RayRecord& ray, int baseId, GenericPrimitive* prim) const {
  HairTreeHit h;
  const double upper = std::min(ray.tmax, ray.hitDist);
  if (!trace(ray.origin, ray.dir, ray.time, ray.tmin, upper, ray.skipId, baseId, h)) return 0;
  writeHit(ray, h, baseId, prim);
  return 1;
}

int MovingHairTree::treeIntersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper,
                                        const int* list, int count, int baseId, GenericPrimitive* prim) const {
  int any = 0;
  for (int i = 0; i < count; i++) {
    const int r = list[i];
    const Vector d(rays.dir[r][0], rays.dir[r][1], rays.dir[r][2]);
    HairTreeHit h;
    if (traceWide(rays.origin[r], d, rays.time[r], lower[r], std::min(upper[i], hits.dist[r]), rays.skipId[r], baseId,
                  h)) {
      writeHit(hits, r, h, baseId, prim);
      any = 1;
    }
  }
  if (any) hits.noHitYet = 0;
  return any;
}

void MovingHairTree::treeMovingBounds(MovingBox& box) const {
  box.init();
  if (nodes.empty()) return;
  // Motion time runs over the samples' interval: the box at time0 is the
  // start box, the velocity box carries it to the end box at time1.
  const float span = time1 != time0 ? time1 - time0 : 1.0f;
  box.t0 = time0;
  box.t1 = time1;
  for (int a = 0; a < 3; a++) {
    const float v0 = (endNodes[0].lo[a] - nodes[0].lo[a]) / span;
    const float v1 = (endNodes[0].hi[a] - nodes[0].hi[a]) / span;
    box.pos.pmin[a] = nodes[0].lo[a] - time0 * v0;
    box.pos.pmax[a] = nodes[0].hi[a] - time0 * v1;
    box.motion.pmin[a] = std::min(v0, v1);
    box.motion.pmax[a] = std::max(v0, v1);
  }
}

}  // namespace KUtils
