#include "kmetaball/container.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "kalo/core.h"
#include "kmetaball/fieldtexture.h"
#include "kutils/exception.h"
#include "kutils/progress.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace KMetaball {

using KUtils::Box;
using KUtils::Color;
using KUtils::Vector;

KUtils::Box NodeBox<1>::swept() const {
  Box b;
  for (int a = 0; a < 3; a++) {
    const float e0 = mn[a] + dmn[a], e1 = mx[a] + dmx[a];
    b.pmin[a] = mn[a] < e0 ? mn[a] : e0;
    b.pmax[a] = mx[a] > e1 ? mx[a] : e1;
  }
  return b;
}

namespace {

// A moving box at a time grown by millionths of its coordinates' and
// changes' sizes: enough to hold every child's box, which single-precision
// interpolation may push out of it by a rounding.
template <class BoxT>
inline void growByAMillionth(const BoxT& box, float lo[3], float hi[3]) {
  for (int a = 0; a < 3; a++) {
    const float grow =
        (std::fabs(box.mn[a]) + std::fabs(box.dmn[a]) + std::fabs(box.mx[a]) + std::fabs(box.dmx[a])) * 1e-6f;
    lo[a] -= grow;
    hi[a] += grow;
  }
}

inline bool contains(const float lo[3], const float hi[3], const Vector& p) {
  // Written so that a NaN coordinate fails the test.
  return p.x >= lo[0] && p.x <= hi[0] && p.y >= lo[1] && p.y <= hi[1] && p.z >= lo[2] && p.z <= hi[2];
}

// A ray made ready for the walks' box tests, once a walk: a walk tests a
// box at every node it reaches, and a moving box is interpolated first. With
// SSE2 a box's six values (at the time) are taken four at a time and its
// three axes' slab distances two at a time; each lane does the scalar
// test's operations (box.at, then slabTest) in their order, and the nearest
// and farthest are taken axis after axis as slabTest takes them, so the
// distances are the same bits, signed zeros and NaNs included.
struct SlabRay {
  const MetaballRay& ray;
#if defined(__SSE2__)
  __m128d oxy, oz, rxy, rz, tMin, tMax;
  // All ones on the axes whose near face is the box's upper one.
  __m128 flip;
  // The same in both lanes, for two boxes side by side (rayHitsPair).
  __m128d oz2, rz2, tMin2, tMax2;
#endif
  explicit SlabRay(const MetaballRay& r) : ray(r) {
#if defined(__SSE2__)
    oxy = _mm_set_pd(r.origin[1], r.origin[0]);
    oz = _mm_set_pd(0.0, r.origin[2]);
    rxy = _mm_set_pd(r.rcp[1], r.rcp[0]);
    rz = _mm_set_pd(0.0, r.rcp[2]);
    tMin = _mm_set_sd(r.tMin);
    tMax = _mm_set_sd(r.tMax);
    flip = _mm_castsi128_ps(_mm_set_epi32(0, r.sign[2] ? -1 : 0, r.sign[1] ? -1 : 0, r.sign[0] ? -1 : 0));
    oz2 = _mm_set1_pd(r.origin[2]);
    rz2 = _mm_set1_pd(static_cast<double>(r.rcp[2]));
    tMin2 = _mm_set1_pd(r.tMin);
    tMax2 = _mm_set1_pd(r.tMax);
#endif
  }
};

#if defined(__SSE2__)
// The box's lower corner in lanes 0-2 of lo and its upper one in lanes 0-2
// of hi, at the time as box.at gives them. The six values (and for a moving
// box their six changes) lie in a row, so two loads of four cover them.
template <int M>
inline void boxLanes(const NodeBox<M>& box, double time, __m128& lo, __m128& hi) {
  static_assert(sizeof(NodeBox<M>) == (M == 1 ? 12 : 6) * sizeof(float), "a box's values lie in a row");
  static_assert(offsetof(NodeBox<M>, mx) == 3 * sizeof(float), "the upper corner follows the lower one");
  const float* v = reinterpret_cast<const float*>(&box);
  lo = _mm_loadu_ps(v);      // mn0 mn1 mn2 mx0
  hi = _mm_loadu_ps(v + 2);  // mn2 mx0 mx1 mx2
  if constexpr (M == 1) {
    static_assert(offsetof(NodeBox<M>, dmn) == 6 * sizeof(float) && offsetof(NodeBox<M>, dmx) == 9 * sizeof(float),
                  "the changes follow in the same order");
    const __m128 t = _mm_set1_ps(static_cast<float>(time));
    lo = _mm_add_ps(lo, _mm_mul_ps(t, _mm_loadu_ps(v + 6)));
    hi = _mm_add_ps(hi, _mm_mul_ps(t, _mm_loadu_ps(v + 8)));
  } else {
    (void)time;
  }
  hi = _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(0, 3, 2, 1));  // mx0 mx1 mx2 mn2
}

// growByAMillionth on the lanes.
inline void growLanes(const NodeBox<1>& box, __m128& lo, __m128& hi) {
  const float* v = reinterpret_cast<const float*>(&box);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  auto axes = [](__m128 x) { return _mm_shuffle_ps(x, x, _MM_SHUFFLE(0, 3, 2, 1)); };
  const __m128 mn = _mm_loadu_ps(v), mx = axes(_mm_loadu_ps(v + 2)), dmn = _mm_loadu_ps(v + 6),
               dmx = axes(_mm_loadu_ps(v + 8));
  const __m128 grow = _mm_mul_ps(
      _mm_add_ps(
          _mm_add_ps(_mm_add_ps(_mm_and_ps(mn, magnitude), _mm_and_ps(dmn, magnitude)), _mm_and_ps(mx, magnitude)),
          _mm_and_ps(dmx, magnitude)),
      _mm_set1_ps(1e-6f));
  lo = _mm_sub_ps(lo, grow);
  hi = _mm_add_ps(hi, grow);
}

// slabTest on the lanes.
inline bool slabLanes(__m128 lo, __m128 hi, const SlabRay& s, double& tn, double& tf) {
  const __m128 swap = _mm_and_ps(_mm_xor_ps(lo, hi), s.flip);
  const __m128 nearF = _mm_xor_ps(lo, swap), farF = _mm_xor_ps(hi, swap);
  const __m128d nxy = _mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(nearF), s.oxy), s.rxy);
  const __m128d nz = _mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(nearF, nearF)), s.oz), s.rz);
  const __m128d fxy = _mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(farF), s.oxy), s.rxy);
  const __m128d fz = _mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(farF, farF)), s.oz), s.rz);
  // max_sd(a, b) is a > b ? a : b, slabTest's `if (n > tn) tn = n`; min_sd
  // likewise its `if (f < tf) tf = f`.
  __m128d n = _mm_max_sd(nxy, s.tMin);
  n = _mm_max_sd(_mm_unpackhi_pd(nxy, nxy), n);
  n = _mm_max_sd(nz, n);
  __m128d f = _mm_min_sd(fxy, s.tMax);
  f = _mm_min_sd(_mm_unpackhi_pd(fxy, fxy), f);
  f = _mm_min_sd(fz, f);
  tn = _mm_cvtsd_f64(n);
  tf = _mm_cvtsd_f64(f);
  return tn <= tf * slabTolerance;
}
#endif

// box.at and slabTest in one.
template <int M>
inline bool rayHits(const NodeBox<M>& box, const SlabRay& s, double time, double& tn, double& tf) {
#if defined(__SSE2__)
  __m128 lo, hi;
  boxLanes<M>(box, time, lo, hi);
  return slabLanes(lo, hi, s, tn, tf);
#else
  float lo[3], hi[3];
  box.at(time, lo, hi);
  return slabTest(s.ray, lo, hi, tn, tf);
#endif
}

template <int M>
inline bool rayHits(const NodeBox<M>& box, const MetaballRay& ray, double time, double& tn, double& tf) {
  return rayHits<M>(box, SlabRay(ray), time, tn, tf);
}

// rayHits of two boxes at once (a branch's children), to the same bits:
// each box's x and y distances, and both boxes' z ones, take a pair of
// lanes, and the nearest and farthest are taken axis after axis for both
// boxes in one go, in slabLanes' order. Bit 0 of the result is a's hit,
// bit 1 b's; a box's distances are set whether or not it is hit.
template <int M>
inline int rayHitsPair(const NodeBox<M>& a, const NodeBox<M>& b, const SlabRay& s, double time, double tn[2],
                       double tf[2]) {
#if defined(__SSE2__)
  __m128 loA, hiA, loB, hiB;
  boxLanes<M>(a, time, loA, hiA);
  boxLanes<M>(b, time, loB, hiB);
  const __m128 swapA = _mm_and_ps(_mm_xor_ps(loA, hiA), s.flip), swapB = _mm_and_ps(_mm_xor_ps(loB, hiB), s.flip);
  const __m128 nearA = _mm_xor_ps(loA, swapA), farA = _mm_xor_ps(hiA, swapA);
  const __m128 nearB = _mm_xor_ps(loB, swapB), farB = _mm_xor_ps(hiB, swapB);
  const __m128d nA = _mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(nearA), s.oxy), s.rxy);
  const __m128d nB = _mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(nearB), s.oxy), s.rxy);
  const __m128d nz = _mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(_mm_unpackhi_ps(nearA, nearB)), s.oz2), s.rz2);
  const __m128d fA = _mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(farA), s.oxy), s.rxy);
  const __m128d fB = _mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(farB), s.oxy), s.rxy);
  const __m128d fz = _mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(_mm_unpackhi_ps(farA, farB)), s.oz2), s.rz2);
  __m128d n = _mm_max_pd(_mm_unpacklo_pd(nA, nB), s.tMin2);
  n = _mm_max_pd(_mm_unpackhi_pd(nA, nB), n);
  n = _mm_max_pd(nz, n);
  __m128d f = _mm_min_pd(_mm_unpacklo_pd(fA, fB), s.tMax2);
  f = _mm_min_pd(_mm_unpackhi_pd(fA, fB), f);
  f = _mm_min_pd(fz, f);
  _mm_storeu_pd(tn, n);
  _mm_storeu_pd(tf, f);
  return _mm_movemask_pd(_mm_cmple_pd(n, _mm_mul_pd(f, _mm_set1_pd(slabTolerance))));
#else
  const bool ha = rayHits<M>(a, s, time, tn[0], tf[0]);
  const bool hb = rayHits<M>(b, s, time, tn[1], tf[1]);
  return (ha ? 1 : 0) | (hb ? 2 : 0);
#endif
}

// box.at and contains in one.
template <int M>
inline bool boxHolds(const NodeBox<M>& box, double time, const Vector& p) {
#if defined(__SSE2__)
  __m128 lo, hi;
  boxLanes<M>(box, time, lo, hi);
  const __m128 q = _mm_set_ps(p.z, p.z, p.y, p.x);
  // cmple is false for a NaN, as contains' comparisons are.
  return (_mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(lo, q), _mm_cmple_ps(q, hi))) & 7) == 7;
#else
  float lo[3], hi[3];
  box.at(time, lo, hi);
  return contains(lo, hi, p);
#endif
}

bool isEmptyBox(const float mn[3], const float mx[3]) { return mn[0] > mx[0] || mn[1] > mx[1] || mn[2] > mx[2]; }

// The arrays a tree build reads.
struct BuildInput {
  const Vector* pos;
  const Vector* dpos;
  const float* rad;
  const float* drad;
  int maxDepth;
  int leafSize;
  std::int64_t* bytes;
  // The tree's item array, of which every node's items are a slice.
  const int* items;
};

template <int M>
void computeBox(NodeBox<M>& box, const BuildInput& in, const int* items, int n) {
  float mn[3] = {1e20f, 1e20f, 1e20f}, mx[3] = {-1e20f, -1e20f, -1e20f};
  float emn[3] = {1e20f, 1e20f, 1e20f}, emx[3] = {-1e20f, -1e20f, -1e20f};
  for (int k = 0; k < n; k++) {
    const int i = items[k];
    const float r = std::fabs(in.rad[i]);
    for (int a = 0; a < 3; a++) {
      const float p = in.pos[i][a];
      if (p - r < mn[a]) mn[a] = p - r;
      if (p + r > mx[a]) mx[a] = p + r;
    }
    if constexpr (M == 1) {
      const float re = std::fabs(in.rad[i] + in.drad[i]);
      for (int a = 0; a < 3; a++) {
        const float p = in.pos[i][a] + in.dpos[i][a];
        if (p - re < emn[a]) emn[a] = p - re;
        if (p + re > emx[a]) emx[a] = p + re;
      }
    }
  }
  for (int a = 0; a < 3; a++) {
    box.mn[a] = mn[a];
    box.mx[a] = mx[a];
    if constexpr (M == 1) {
      // An empty node keeps an empty box at every time.
      box.dmn[a] = n > 0 ? emn[a] - mn[a] : 0.0f;
      box.dmx[a] = n > 0 ? emx[a] - mx[a] : 0.0f;
    }
  }
}

template <class BoxT, int M>
BVHLeafM<BoxT, M>* makeLeaf(const BuildInput& in, int* items, int n) {
  auto* leaf = new BVHLeafM<BoxT, M>();
  computeBox<M>(leaf->box, in, items, n);
  leaf->items = items;
  leaf->count = n;
  leaf->order = items - in.items;
  *in.bytes += static_cast<std::int64_t>(sizeof(*leaf)) + 4 * static_cast<std::int64_t>(n);
  return leaf;
}

// Builds a branch over the slice. Depth is bounded by the maximum depth, so
// the recursion is too.
template <class BoxT, int M>
BVHBranchM<BoxT, M>* makeBranch(const BuildInput& in, int* items, int n, int depth) {
  auto* node = new BVHBranchM<BoxT, M>();
  computeBox<M>(node->box, in, items, n);
  Box split;
  if constexpr (M == 1)
    split = node->box.swept();
  else
    split = node->box.swept();
  int axis = 0;
  const Vector ext = split.pmax - split.pmin;
  if (ext.y > ext.x) axis = 1;
  if (ext.z > ext[axis]) axis = 2;
  int left = 0;
  if (!(n == 0 || isEmptyBox(node->box.mn, node->box.mx))) {
    const float mid = (split.pmin[axis] + split.pmax[axis]) * 0.5f;
    int end = n;
    while (left < end) {
      const int i = items[left];
      float c = in.pos[i][axis];
      if constexpr (M == 1) c = in.pos[i][axis] + 0.5f * in.dpos[i][axis];
      if (mid > c) {
        left++;
      } else {
        end--;
        const int tmp = items[left];
        items[left] = items[end];
        items[end] = tmp;
      }
    }
  }
  bool fallback = false;
  if (left == 0 || left == n) {
    left = n / 2;
    fallback = true;
  }
  const int right = n - left;
  auto child = [&](int* slice, int count) -> BVHNodeM<BoxT, M>* {
    if (depth >= in.maxDepth || count < in.leafSize || fallback) return makeLeaf<BoxT, M>(in, slice, count);
    BVHNodeM<BoxT, M>* b = makeBranch<BoxT, M>(in, slice, count, depth + 1);
    *in.bytes += static_cast<std::int64_t>(sizeof(BVHBranchM<BoxT, M>));
    return b;
  };
  node->left = child(items, left);
  node->right = child(items + left, right);
  return node;
}

template <class BoxT, int M>
void countShape(const BVHNodeM<BoxT, M>* node, int depth, TreeShape& s) {
  if (!node) return;
  if (depth > s.maxDepth) s.maxDepth = depth;
  if (auto* b = dynamic_cast<const BVHBranchM<BoxT, M>*>(node)) {
    s.branches++;
    countShape<BoxT, M>(b->left, depth + 1, s);
    countShape<BoxT, M>(b->right, depth + 1, s);
  } else if (auto* l = dynamic_cast<const BVHLeafM<BoxT, M>*>(node)) {
    s.leaves++;
    if (l->count == 0) s.emptyLeaves++;
    s.itemsInLeaves += l->count;
  }
}

template <class T>
T* allocArray(int n) {
  T* p = new (std::nothrow) T[n > 0 ? n : 1];
  if (!p) throw KUtils::ExceptionMsg("KaloMetaball: could not allocate %d particles", n);
  return p;
}

// Walks a sample's particles source by source, with each source's transform
// at the sample's time.
struct SourceWalk {
  const MetaballData& data;
  int source = -1;
  int left = 0;
  KUtils::PreciseTransform xf = KUtils::PreciseTransform(1);

  explicit SourceWalk(const MetaballData& d) : data(d) {}
  // Called for particles in increasing order.
  const KUtils::PreciseTransform& at(int) {
    while (left <= 0) {
      source++;
      const int nsrc = data.sourceCounts.count();
      if (source >= nsrc) {
        // Particles beyond the counted ones keep the last transform.
        left = 1 << 30;
        break;
      }
      left = data.sourceCounts[source];
      if (data.sources && source < data.sources->count())
        xf = (*data.sources)[source].transformAt(data.time);
      else
        xf = KUtils::PreciseTransform(1);
    }
    left--;
    return xf;
  }
  int sourceIndex() const { return source; }
};

void logBuildFailure(MetaballSystemParams* params) {
  if (!params) return;
  if (params->core) {
    if (KUtils::ProgressCallback* cb = params->core->getProgressCallback())
      cb->message(0, KUtils::levelError, "%s", "Internal error on building Metaball voxel tree");
  }
  params->useCache = 0;
}

}  // namespace

template <class BoxT, int M>
void BVHBranchM<BoxT, M>::evalField(FieldBase& visitor, double time) {
  if (!boxHolds<M>(this->box, time, visitor.point)) return;
  left->evalField(visitor, time);
  right->evalField(visitor, time);
}

template <class BoxT, int M>
int BVHBranchM<BoxT, M>::intersectsAny(const MetaballRay& ray, double time) {
  double tn, tf;
  if (!rayHits<M>(this->box, ray, time, tn, tf)) return 0;
  if (left->intersectsAny(ray, time)) return 1;
  return right->intersectsAny(ray, time);
}

template <class BoxT, int M>
void BVHBranchM<BoxT, M>::collectIntervals(const MetaballRay& ray, RayIntervalList& list, double time) {
  double tn, tf;
  if (!rayHits<M>(this->box, ray, time, tn, tf)) return;
  left->collectIntervals(ray, list, time);
  right->collectIntervals(ray, list, time);
}

// A still tree's boxes hold their children's to the bit, so a branch that
// the ray enters at or after the limit has no leaf that starts before it.
// A moving box is interpolated in single precision, where a child's box at
// a time may stick out of its parent's by a rounding: a moving branch is
// against the limit grown by far more than that (millionths of its
// coordinates' and changes' sizes), which holds every child's box at any
// time; it is passed as collectIntervals passes it, by its own box.
namespace {

// The box at the time grown as growByAMillionth grows it, against the ray.
inline bool grownHits(const NodeBox<1>& box, const SlabRay& s, double time, double& tn, double& tf) {
#if defined(__SSE2__)
  __m128 lo, hi;
  boxLanes<1>(box, time, lo, hi);
  growLanes(box, lo, hi);
  return slabLanes(lo, hi, s, tn, tf);
#else
  float lo[3], hi[3];
  box.at(time, lo, hi);
  growByAMillionth(box, lo, hi);
  return slabTest(s.ray, lo, hi, tn, tf);
#endif
}

template <int M>
inline bool mayHoldBefore(const NodeBox<M>& box, const SlabRay& s, double time, double limit) {
  double tn, tf;
  if (!rayHits<M>(box, s, time, tn, tf)) return false;
  if constexpr (M == 1)
    if (!grownHits(box, s, time, tn, tf)) return false;
  return tn < limit;
}

}  // namespace

template <class BoxT, int M>
void BVHBranchM<BoxT, M>::collectIntervalsBefore(const MetaballRay& ray, RayIntervalList& list, double time,
                                                 double limit) {
  if (!mayHoldBefore<M>(this->box, SlabRay(ray), time, limit)) return;
  left->collectIntervalsBefore(ray, list, time, limit);
  right->collectIntervalsBefore(ray, list, time, limit);
}

template <class BoxT, int M>
void BVHLeafM<BoxT, M>::collectIntervalsBefore(const MetaballRay& ray, RayIntervalList& list, double time,
                                               double limit) {
  double tn, tf;
  if (!rayHits<M>(this->box, ray, time, tn, tf) || !(tn < limit)) return;
  list.append(static_cast<float>(tn), static_cast<float>(tf), this, leafInterval);
}

// A branch is left when the ray enters it at or after the limit (as in
// collectIntervalsBefore), or leaves it so far before `from` that no leaf
// within it can start at `from` even rounded to single precision: a leaf's
// start is at most its end times the slab tolerance, and its end at most the
// branch's. A moving branch's box at a time may not hold its children's to
// the last rounding: it is left only when its box grown as in
// collectIntervalsBefore is left too. Going down a branch it could leave
// only costs time: whether a leaf is collected is its own test's.
namespace {

template <int M>
inline bool mayHoldBetween(const NodeBox<M>& box, const SlabRay& s, double time, float from, float limit) {
  double tn, tf;
  if (!rayHits<M>(box, s, time, tn, tf)) return false;
  auto outside = [&] { return !(tn < limit) || tf + std::fabs(tf) * 1e-5 < from; };
  if (outside()) {
    if constexpr (M == 0) {
      return false;
    } else {
      if (!grownHits(box, s, time, tn, tf) || outside()) return false;
    }
  }
  return true;
}

}  // namespace

template <class BoxT, int M>
void BVHBranchM<BoxT, M>::collectIntervalsBetween(const MetaballRay& ray, RayIntervalList& list, double time,
                                                  float from, float limit) {
  if (!mayHoldBetween<M>(this->box, SlabRay(ray), time, from, limit)) return;
  left->collectIntervalsBetween(ray, list, time, from, limit);
  right->collectIntervalsBetween(ray, list, time, from, limit);
}

namespace {

// A walk on a stack of its own rather than through a virtual call a node,
// in the nodes' own order (left before right, as their recursive queries
// go): `enter(branch)` tells whether to go down a branch, `leaf(leaf)` does
// a leaf's part. False, having done nothing, for a tree too deep for the
// stack (its nodes' own recursion serves it).
constexpr int walkStackSize = 64;

template <class BoxT, int M, class Enter, class Leaf>
inline bool walkTree(BVHNodeM<BoxT, M>* root, int depth, Enter enter, Leaf leaf) {
  // A node at depth d waits on the stack with at most one sibling of each
  // of its ancestors: d entries at most.
  if (depth > walkStackSize) return false;
  BVHNodeM<BoxT, M>* stack[walkStackSize];
  int n = 0;
  stack[n++] = root;
  while (n > 0) {
    BVHNodeM<BoxT, M>* node = stack[--n];
    if (node->leaf) {
      leaf(static_cast<BVHLeafM<BoxT, M>*>(node));
    } else if (enter(static_cast<BVHBranchM<BoxT, M>*>(node))) {
      auto* b = static_cast<BVHBranchM<BoxT, M>*>(node);
      stack[n++] = b->right;
      stack[n++] = b->left;
    }
  }
  return true;
}

// A leaf's collectIntervalsBetween.
template <class BoxT, int M>
inline void leafBetween(BVHLeafM<BoxT, M>* leaf, const SlabRay& s, RayIntervalList& list, double time, float from,
                        float limit) {
  double tn, tf;
  if (!rayHits<M>(leaf->box, s, time, tn, tf)) return;
  const float near = static_cast<float>(tn);
  if (!(near >= from && near < limit)) return;
  list.append(near, static_cast<float>(tf), leaf, leafInterval);
}

}  // namespace

template <class BoxT, int M>
int MTContainer<BoxT, M>::collectRayIntervalsBetween(const MetaballRay& ray, RayIntervalList& list, double time,
                                                     float from, float limit) {
  const int begin = list.count();
  const SlabRay s(ray);
  if (root && !walkTree<BoxT, M>(
                  root, depth, [&](BVHBranchM<BoxT, M>* b) { return mayHoldBetween<M>(b->box, s, time, from, limit); },
                  [&](BVHLeafM<BoxT, M>* l) { leafBetween<BoxT, M>(l, s, list, time, from, limit); }))
    root->collectIntervalsBetween(ray, list, time, from, limit);
  list.sortFrom(begin);
  list.linkFrom(begin);
  return list.failed() ? 0 : 1;
}

// A window's walk that goes on where the last one stopped. Each node is
// taken as collectRayIntervalsBetween's walk takes it; one it leaves is
// kept for the next window when it was left only for starting at or past
// the limit (a branch the ray enters there, a leaf that starts there). A
// node left for missing the ray, or for ending before `from`, holds nothing
// for any later window, whose `from` is no smaller. So the next window's
// walk, begun at the kept nodes in their order, reaches the leaves of that
// window that the walk from the root reaches, in the same order: the
// branches above a kept node hold it, and a leaf's own test decides.
template <class BoxT, int M>
int MTContainer<BoxT, M>::collectRayIntervalsInWindow(const MetaballRay& ray, RayIntervalList& list, double time,
                                                      float from, float limit, TreeWindowWalk& walk) {
  if (!root || depth > walkStackSize || (walk.begun && !walk.held)) {
    walk.begun = true;
    walk.held = false;
    return collectRayIntervalsBetween(ray, list, time, from, limit);
  }
  const int begin = list.count();
  const SlabRay s(ray);
  FieldInterface* starts[TreeWindowWalk::capacity];
  int n = 0;
  if (!walk.begun)
    starts[n++] = root;
  else
    for (int i = 0; i < walk.count; i++) starts[n++] = walk.pending[i];
  walk.begun = true;
  walk.count = 0;
  auto keep = [&](BVHNodeM<BoxT, M>* node) {
    if (walk.count < walk.room && walk.count < TreeWindowWalk::capacity)
      walk.pending[walk.count++] = node;
    else
      walk.held = false;
  };
  // The limits as a branch's double distances are compared with them.
  const double fromWide = from, limitWide = limit;
  // The nodes the ray meets, with its distances to their boxes: a branch's
  // children are tested side by side before they are pushed (the test is
  // pure), so the nodes taken and their order are those of a walk that
  // tests each node as it pops it.
  BVHNodeM<BoxT, M>* stack[walkStackSize];
  double stackNear[walkStackSize], stackFar[walkStackSize];
  for (int i = 0; i < n; i++) {
    int top = 0;
    stack[0] = static_cast<BVHNodeM<BoxT, M>*>(starts[i]);
    if (!rayHits<M>(stack[0]->box, s, time, stackNear[0], stackFar[0])) continue;
    top = 1;
    while (top > 0) {
      --top;
      BVHNodeM<BoxT, M>* node = stack[top];
      double tn = stackNear[top], tf = stackFar[top];
      if (node->leaf) {
        const float near = static_cast<float>(tn);
        if (!(near < limit)) {
          if (near >= from) keep(node);
        } else if (near >= from) {
          list.append(near, static_cast<float>(tf), node, leafInterval);
        }
        continue;
      }
      // mayHoldBetween's tests, telling apart why a branch is left.
      bool beyond = !(tn < limitWide), before = tf + std::fabs(tf) * 1e-5 < fromWide;
      if constexpr (M == 1) {
        if ((beyond || before) && !grownHits(node->box, s, time, tn, tf)) continue;
        beyond = !(tn < limitWide);
        before = tf + std::fabs(tf) * 1e-5 < fromWide;
      }
      if (before) continue;
      if (beyond) {
        keep(node);
        continue;
      }
      auto* b = static_cast<BVHBranchM<BoxT, M>*>(node);
      double cn[2], cf[2];
      const int hit = rayHitsPair<M>(b->left->box, b->right->box, s, time, cn, cf);
      if (hit & 2) {
        stack[top] = b->right;
        stackNear[top] = cn[1];
        stackFar[top] = cf[1];
        top++;
      }
      if (hit & 1) {
        stack[top] = b->left;
        stackNear[top] = cn[0];
        stackFar[top] = cf[0];
        top++;
      }
    }
  }
  list.sortFrom(begin);
  list.linkFrom(begin);
  return list.failed() ? 0 : 1;
}

template <class BoxT, int M>
void MTContainer<BoxT, M>::collectAll(const MetaballRay& ray, RayIntervalList& list, double time) {
  const SlabRay s(ray);
  if (root && !walkTree<BoxT, M>(
                  root, depth,
                  [&](BVHBranchM<BoxT, M>* b) {
                    double tn, tf;
                    return rayHits<M>(b->box, s, time, tn, tf);
                  },
                  [&](BVHLeafM<BoxT, M>* l) { l->collectIntervals(ray, list, time); }))
    root->collectIntervals(ray, list, time);
}

template <class BoxT, int M>
void MTContainer<BoxT, M>::collectBefore(const MetaballRay& ray, RayIntervalList& list, double time, double limit) {
  const SlabRay s(ray);
  if (root && !walkTree<BoxT, M>(
                  root, depth, [&](BVHBranchM<BoxT, M>* b) { return mayHoldBefore<M>(b->box, s, time, limit); },
                  [&](BVHLeafM<BoxT, M>* l) { l->collectIntervalsBefore(ray, list, time, limit); }))
    root->collectIntervalsBefore(ray, list, time, limit);
}

// The nodes' own evalField, walked on a stack that holds only nodes whose
// box holds the point: a child is tested before it is pushed (the test is
// the same for a branch and a leaf, and pure), so the leaves summed and
// their order are those of the recursion, without the push and pop of
// each child that the point lies outside.
template <class BoxT, int M>
void MTContainer<BoxT, M>::evalField(FieldBase& visitor, double time) {
  if (!root) return;
  if (depth > walkStackSize) {
    root->evalField(visitor, time);
    return;
  }
  const Vector p = visitor.point;
  if (!boxHolds<M>(root->box, time, p)) return;
  BVHNodeM<BoxT, M>* stack[walkStackSize];
  int n = 0;
  stack[n++] = root;
  while (n > 0) {
    BVHNodeM<BoxT, M>* node = stack[--n];
    if (node->leaf) {
      auto* l = static_cast<BVHLeafM<BoxT, M>*>(node);
      visitor.accumulateLeaf(l->items, l->rows, l->count, time);
      continue;
    }
    auto* b = static_cast<BVHBranchM<BoxT, M>*>(node);
    BVHNodeM<BoxT, M>* left = b->left;
    BVHNodeM<BoxT, M>* right = b->right;
    const bool inLeft = boxHolds<M>(left->box, time, p);
    if (boxHolds<M>(right->box, time, p)) stack[n++] = right;
    if (inLeft) stack[n++] = left;
  }
}

template <class BoxT, int M>
bool MTContainer<BoxT, M>::evalFieldOnRay(FieldBase& visitor, double time, const RayInterval* head, double to,
                                          float limit) {
  if (!(to < static_cast<double>(limit))) return false;
  const Vector p = visitor.point;
  constexpr int kMost = 64;
  const BVHLeafM<BoxT, M>* held[kMost];
  int n = 0;
  for (const RayInterval* e = head; e && e->tNear <= to; e = e->next) {
    // A ray's entries are this tree's leaves (its empty leaf for the
    // cache's runs); the boxes decide, as they do for evalField.
    const auto* leaf = static_cast<const BVHLeafM<BoxT, M>*>(e->leaf);
    if (leaf->count == 0 || !boxHolds<M>(leaf->box, time, p)) continue;
    // In the tree's order (a walk's order of leaves); a ray's list holds
    // each leaf once.
    if (n == kMost) return false;
    int k = n;
    while (k > 0 && held[k - 1]->order > leaf->order) k--;
    for (int j = n; j > k; j--) held[j] = held[j - 1];
    held[k] = leaf;
    n++;
  }
  for (int k = 0; k < n; k++) visitor.accumulateLeaf(held[k]->items, held[k]->rows, held[k]->count, time);
  return true;
}

template <class BoxT, int M>
void BVHLeafM<BoxT, M>::collectIntervalsBetween(const MetaballRay& ray, RayIntervalList& list, double time, float from,
                                                float limit) {
  leafBetween<BoxT, M>(this, SlabRay(ray), list, time, from, limit);
}

void FieldInterface::collectIntervalsBetween(const MetaballRay& ray, RayIntervalList& list, double time, float from,
                                             float limit) {
  const int begin = list.count();
  collectIntervals(ray, list, time);
  int kept = begin;
  for (int i = begin; i < list.count(); i++)
    if (list[i].tNear >= from && list[i].tNear < limit) list[kept++] = list[i];
  list.truncate(kept);
}

template <class BoxT, int M>
void BVHLeafM<BoxT, M>::evalField(FieldBase& visitor, double time) {
  if (!boxHolds<M>(this->box, time, visitor.point)) return;
  visitor.accumulateLeaf(items, rows, count, time);
}

template <class BoxT, int M>
void BVHLeafM<BoxT, M>::collectIntervals(const MetaballRay& ray, RayIntervalList& list, double time) {
  double tn, tf;
  if (!rayHits<M>(this->box, ray, time, tn, tf)) return;
  list.append(static_cast<float>(tn), static_cast<float>(tf), this, leafInterval);
}

template <class BoxT, int M>
void MTContainer<BoxT, M>::clear() {
  delete root;
  root = nullptr;
  voxelCache.teardown();
  delete[] positions;
  delete[] positionChanges;
  delete[] velocities;
  delete[] velocityChanges;
  delete[] radii;
  delete[] radiusChanges;
  delete[] colors;
  delete[] colorChanges;
  delete[] items;
  delete[] rows;
  rows = nullptr;
  rowBytes = 0;
  positions = positionChanges = velocities = velocityChanges = nullptr;
  radii = radiusChanges = nullptr;
  colors = colorChanges = nullptr;
  items = nullptr;
  count = 0;
  voxelCacheBytes = treeBytes = arrayBytes = 0;
  depth = 0;
  emptyLeaf.items = nullptr;
  emptyLeaf.count = 0;
  for (int a = 0; a < 3; a++) {
    emptyLeaf.box.mn[a] = 1e20f;
    emptyLeaf.box.mx[a] = -1e20f;
  }
  motionExtent = Vector(0, 0, 0);
}

template <class BoxT, int M>
KUtils::Box MTContainer<BoxT, M>::getBounds() const {
  if (!root) return Box::empty();
  return root->box.swept();
}

template <class BoxT, int M>
float MTContainer<BoxT, M>::fieldAt(const Vector& point, double time, KUtils::KaloContext* sc) {
  float v;
  if constexpr (M == 1) {
    FieldValueMoving f(positions, positionChanges, radii, radiusChanges, point, params->distanceFunction);
    evalField(f, time);
    v = f.value;
  } else {
    FieldValue f(positions, radii, point, params->distanceFunction);
    evalField(f, time);
    v = f.value;
  }
  if (params->useTexture) v = applyFieldTexture(sc, *params, point, v);
  return v;
}

template <class BoxT, int M>
void MTContainer<BoxT, M>::makeRows() {
  constexpr int per = M == 1 ? 2 : 1;
  rows = new (std::nothrow) NearParticle[static_cast<std::size_t>(count > 0 ? count : 1) * per];
  // Without them the leaves' particles are read through the arrays.
  if (!rows) return;
  rowBytes = static_cast<std::int64_t>(count) * per * static_cast<std::int64_t>(sizeof(NearParticle));
  for (int k = 0; k < count; k++) {
    const int i = items[k];
    rows[per * k] = NearParticle{positions[i].x, positions[i].y, positions[i].z, radii[i]};
    if constexpr (M == 1)
      rows[per * k + 1] =
          NearParticle{positionChanges[i].x, positionChanges[i].y, positionChanges[i].z, radiusChanges[i]};
  }
  // The tree is at most some thirty levels deep.
  std::vector<BVHNodeM<BoxT, M>*> stack{root};
  while (!stack.empty()) {
    BVHNodeM<BoxT, M>* node = stack.back();
    stack.pop_back();
    if (auto* b = dynamic_cast<BVHBranchM<BoxT, M>*>(node)) {
      stack.push_back(b->right);
      stack.push_back(b->left);
    } else if (auto* l = dynamic_cast<BVHLeafM<BoxT, M>*>(node)) {
      l->rows = l->count > 0 ? rows + per * (l->items - items) : nullptr;
    }
  }
}

template <class BoxT, int M>
void MTContainer<BoxT, M>::finishBuild(int maxDepth, int leafSize) {
  for (int i = 0; i < count; i++) items[i] = i;
  if (params && params->smoothing) {
    const float expansion = params->smoothExpansion < 0.001f ? 0.001f : params->smoothExpansion;
    params->thresholdOverExpansion = params->threshold / expansion;
    const float grow = 1.0f + params->smoothRadius;
    for (int i = 0; i < count; i++) radii[i] *= grow;
    if (radiusChanges)
      for (int i = 0; i < count; i++) radiusChanges[i] *= grow;
  }
  if constexpr (M == 1) {
    if (params && params->useCache) {
      Vector ext(0, 0, 0);
      for (int i = 0; i < count; i++) {
        // A sphere's faces move by its centre's change plus its radius's.
        const float dr = std::fabs(radiusChanges[i]);
        for (int a = 0; a < 3; a++) {
          const float e = std::fabs(positionChanges[i][a]) + dr;
          if (e > ext[a]) ext[a] = e;
        }
      }
      motionExtent = ext;
    }
  }
  BuildInput in{positions, positionChanges, radii, radiusChanges, maxDepth, leafSize, &treeBytes, items};
  root = makeBranch<BoxT, M>(in, items, count, 1);
  depth = shape().maxDepth;
  makeRows();
  if (params && params->useCache) {
    try {
      voxelCache.setup(this, params);
      voxelCache.build();
    } catch (...) {
      voxelCache.teardown();
      logBuildFailure(params);
    }
  }
  voxelCacheBytes = voxelCache.getMemUsage();
  int vec3 = 0, flt = 0;
  for (const void* p : {static_cast<const void*>(positions), static_cast<const void*>(positionChanges),
                        static_cast<const void*>(velocities), static_cast<const void*>(velocityChanges),
                        static_cast<const void*>(colors), static_cast<const void*>(colorChanges)})
    if (p) vec3++;
  for (const void* p : {static_cast<const void*>(radii), static_cast<const void*>(radiusChanges)})
    if (p) flt++;
  arrayBytes = static_cast<std::int64_t>(count) * (12 * vec3 + 4 * flt);
}

template <class BoxT, int M>
void MTContainer<BoxT, M>::build(const MetaballData* start, const MetaballData* end, int maxDepth, int leafSize) {
  clear();
  if (!start) return;
  params = start->params;
  const int n = start->particleCount();
  if (n <= 0 || start->radii.count() < n) return;
  if constexpr (M == 0) {
    (void)end;
    count = n;
    items = allocArray<int>(n);
    positions = allocArray<Vector>(n);
    radii = allocArray<float>(n);
    colors = allocArray<Color>(n);
    const bool withVel = start->velocities.count() >= n;
    if (withVel) velocities = allocArray<Vector>(n);
    const bool withCol = start->colors.count() >= n;
    SourceWalk walk(*start);
    for (int j = 0; j < n; j++) {
      const KUtils::PreciseTransform& xf = walk.at(j);
      positions[j] = xf.transformPoint(start->positions[j]);
      if (withVel) velocities[j] = xf.transformVector(start->velocities[j]);
      radii[j] = start->radii[j];
      colors[j] = withCol ? start->colors[j] : Color(1.0f, 1.0f, 1.0f);
    }
    finishBuild(maxDepth, leafSize);
  } else {
    if (!end) return;
    const int ne = end->particleCount();
    const bool matching = start->ids.count() >= n && end->ids.count() >= ne;
    if (matching && ne <= 0) return;
    if (matching && end->radii.count() < ne) return;
    auto keyOf = [](int source, int id) -> std::int64_t {
      return (static_cast<std::int64_t>(source) << 32) + static_cast<std::int64_t>(id);
    };
    // Source index of every particle, from the counts.
    auto sourceOf = [](const MetaballData& d, int* out, int np) {
      int s = 0, left = d.sourceCounts.count() > 0 ? d.sourceCounts[0] : np;
      for (int j = 0; j < np; j++) {
        while (left <= 0 && s + 1 < d.sourceCounts.count()) left = d.sourceCounts[++s];
        out[j] = s;
        left--;
      }
    };
    int* partner = nullptr;
    int matched = 0;
    if (matching) {
      int* srcS = allocArray<int>(n);
      int* srcE = allocArray<int>(ne);
      partner = allocArray<int>(n);
      sourceOf(*start, srcS, n);
      sourceOf(*end, srcE, ne);
      int e = 0;
      int j = 0;
      for (; j < n; j++) {
        const std::int64_t ks = keyOf(srcS[j], start->ids[j]);
        while (e < ne && keyOf(srcE[e], end->ids[e]) < ks) e++;
        if (e >= ne) break;
        if (keyOf(srcE[e], end->ids[e]) == ks) {
          partner[j] = e;
          matched++;
        } else {
          partner[j] = -1;
          start->ids[j] = -1;
        }
      }
      // The start particles left when the end walk ran out are dropped.
      for (; j < n; j++) partner[j] = -1;
      delete[] srcS;
      delete[] srcE;
      if (matched == 0) {
        delete[] partner;
        return;
      }
    } else {
      if (start->velocities.count() < n) return;
      matched = n;
    }
    count = matched;
    items = allocArray<int>(count);
    positions = allocArray<Vector>(count);
    positionChanges = allocArray<Vector>(count);
    radii = allocArray<float>(count);
    radiusChanges = allocArray<float>(count);
    colors = allocArray<Color>(count);
    colorChanges = allocArray<Color>(count);
    const bool withVel = start->velocities.count() >= n;
    // The end velocities are read only where the end sample has one for the
    // partner; elsewhere the velocity keeps its start value.
    if (withVel) {
      velocities = allocArray<Vector>(count);
      velocityChanges = allocArray<Vector>(count);
    }
    const bool withCol = start->colors.count() >= n;
    const bool endCol = end->colors.count() >= ne;
    SourceWalk sw(*start);
    SourceWalk ew(*end);
    int ewNext = 0;
    KUtils::PreciseTransform exf(1);
    int i = 0;
    for (int j = 0; j < n && i < count; j++) {
      const KUtils::PreciseTransform& sxf = sw.at(j);
      if (matching && partner[j] < 0) continue;
      const Vector p0 = sxf.transformPoint(start->positions[j]);
      positions[i] = p0;
      const Vector v0 = withVel ? sxf.transformVector(start->velocities[j]) : Vector(0, 0, 0);
      if (withVel) velocities[i] = v0;
      radii[i] = start->radii[j];
      colors[i] = withCol ? start->colors[j] : Color(1.0f, 1.0f, 1.0f);
      if (matching) {
        const int e = partner[j];
        while (ewNext <= e) exf = ew.at(ewNext++);
        positionChanges[i] = exf.transformPoint(end->positions[e]) - p0;
        if (withVel)
          velocityChanges[i] =
              end->velocities.count() > e ? exf.transformVector(end->velocities[e]) - v0 : Vector(0, 0, 0);
        radiusChanges[i] = end->radii[e] - radii[i];
        const Color c1 = endCol ? end->colors[e] : colors[i];
        colorChanges[i] = Color(c1.r - colors[i].r, c1.g - colors[i].g, c1.b - colors[i].b);
      } else {
        positionChanges[i] = v0;
        if (withVel) velocityChanges[i] = Vector(0, 0, 0);
        radiusChanges[i] = 0.0f;
        colorChanges[i] = Color(0.0f, 0.0f, 0.0f);
      }
      i++;
    }
    delete[] partner;
    finishBuild(maxDepth, leafSize);
  }
}

namespace {

// The buffers of the voxel searches under way on a thread, one set a
// search (a field texture may start a search within one), kept for the
// thread's later rays.
struct CursorBuffers {
  RayIntervalSlot slot;
  RayIntervalList entries{&slot};
  std::vector<VoxelSpan> spans;
  ~CursorBuffers() { delete[] slot.entries; }
};

struct CursorStack {
  std::vector<std::unique_ptr<CursorBuffers>> sets;
  int depth = 0;
};

thread_local CursorStack cursorStack;

}  // namespace

VoxelCursor::VoxelCursor() : depth(cursorStack.depth++) {
  if (static_cast<std::size_t>(depth) >= cursorStack.sets.size())
    cursorStack.sets.push_back(std::make_unique<CursorBuffers>());
  CursorBuffers& b = *cursorStack.sets[static_cast<std::size_t>(depth)];
  b.entries.clear();
  b.spans.clear();
  entries = &b.entries;
  spans = &b.spans;
}

VoxelCursor::~VoxelCursor() { cursorStack.depth--; }

template <class BoxT, int M>
void MTContainer<BoxT, M>::startVoxelSearch(VoxelCursor& c, const MetaballRay& ray, double time, double from,
                                            KUtils::KaloContext* sc, int startInside) {
  c.ray = ray;
  c.time = time;
  c.sc = sc;
  c.entries->clear();
  c.spans->clear();
  c.haveNext = false;
  c.walkDone = false;
  c.fellBack = false;
  c.prevEndInside = false;
  c.prevEnd = 0.0f;
  c.limit = -std::numeric_limits<float>::infinity();
  c.firstOnly = from >= 0.0;
  c.from = from;
  if (!root || !params) {
    c.walkDone = true;
    return;
  }
  // A search from a distance on starts there: what lies behind it is not
  // looked at, and its start stands for the ray's origin, so that no run
  // behind the start sends the march back, and a start inside the surface
  // (whatever the origin is) skips to the first span.
  if (startInside >= 0) {
    c.originInside = startInside != 0;
  } else {
    const double t = c.firstOnly ? from : 0.0;
    const Vector p(static_cast<float>(ray.origin[0] + ray.dir[0] * t),
                   static_cast<float>(ray.origin[1] + ray.dir[1] * t),
                   static_cast<float>(ray.origin[2] + ray.dir[2] * t));
    c.originInside = params->effectiveThreshold() < fieldAt(p, time, sc);
  }
  MetaballRay part = ray;
  if (c.firstOnly && from > part.tMin) part.tMin = from;
  c.walk.start(voxelCache, part, M, time);
}

template <class BoxT, int M>
bool MTContainer<BoxT, M>::advanceVoxel(VoxelCursor& c, double reach) {
  const MetaballRay& ray = c.ray;
  const float thr = params->effectiveThreshold();
  auto insideAt = [&](double t) {
    const Vector p(static_cast<float>(ray.origin[0] + ray.dir[0] * t),
                   static_cast<float>(ray.origin[1] + ray.dir[1] * t),
                   static_cast<float>(ray.origin[2] + ray.dir[2] * t));
    return thr < fieldAt(p, c.time, c.sc);
  };
  auto peek = [&]() {
    if (!c.haveNext && !c.walkDone) {
      c.haveNext = c.walk.next(c.nextNear, c.nextFar);
      if (!c.haveNext) c.walkDone = true;
    }
    return c.haveNext;
  };
  // The stretch grows by `reach` past the last one, the first from the
  // first span's start.
  double to = c.limit;
  if (to == -std::numeric_limits<float>::infinity()) {
    if (!peek()) return true;
    to = c.nextNear;
  }
  c.limit = static_cast<float>(to + reach);
  std::vector<VoxelSpan>& spans = *c.spans;
  RayIntervalList& list = *c.entries;
  while (peek()) {
    const float t0 = c.nextNear, t1 = c.nextFar;
    if (!(t0 < c.limit)) break;
    c.haveNext = false;
    // The field at the ends from the whole tree's point query: the leaves
    // that hold the point, in the tree's order, as the span's own leaves
    // would give it. The start is looked at only where a run depends on
    // it: after an end inside, before an end inside, or at the first span
    // of a ray that starts inside.
    const bool firstSpan = spans.empty();
    const bool in1 = insideAt(t1);
    const bool in0 = (c.prevEndInside || in1 || (firstSpan && c.originInside)) && insideAt(t0);
    const float tStep = std::fabs(t0) < 1e-5f ? 1e-5f : t0 + std::fabs(t0) * 1e-5f;
    VoxelSpan span{t0, t1, 0.0f, 0.0f, leafInterval, false};
    if (c.prevEndInside && in0) {
      span.runKind = insideRun;
      span.runNear = c.prevEnd;
      span.runFar = tStep;
    } else if (!in0 && in1) {
      span.runKind = enteringRun;
      span.runNear = t0;
      span.runFar = t1;
    } else if (firstSpan && in0 && c.originInside) {
      span.runKind = insideRun;
      span.runNear = -1e-5f;
      span.runFar = tStep;
    }
    if (span.runKind != leafInterval) list.append(span.runNear, span.runFar, &emptyLeaf, span.runKind);
    spans.push_back(span);
    if (in1) {
      c.prevEndInside = true;
      c.prevEnd = t1 - 1e-6f;
    }
    // The field changes side between `from` and this span's end: the
    // first hit lies before it, and the list may end with this span.
    if (c.firstOnly && t1 > c.from && in1 != c.originInside) {
      c.haveNext = false;
      c.walkDone = true;
      break;
    }
  }
  // The leaves of a span that ends within the stretch are all taken once,
  // as a copy of the ray over the span alone gets them from the tree.
  for (VoxelSpan& span : spans) {
    if (span.whole || !(span.t1 < c.limit)) continue;
    MetaballRay sub = ray;
    sub.tMin = span.t0;
    sub.tMax = span.t1;
    collectAll(sub, list, c.time);
    span.whole = true;
  }
  return !list.failed();
}

template <class BoxT, int M>
int MTContainer<BoxT, M>::continueVoxelSearch(VoxelCursor& c, RayIntervalList& list, double reach, double& valid) {
  list.clear();
  valid = std::numeric_limits<double>::infinity();
  if (!root) {
    list.link();
    return 1;
  }
  if (!c.fellBack && !advanceVoxel(c, reach)) c.fellBack = true;
  if (c.fellBack) {
    // Leaves that could not all be held: the whole tree instead.
    collectAll(c.ray, list, c.time);
  } else {
    RayIntervalList& got = *c.entries;
    for (int i = 0; i < got.count(); i++) {
      const RayInterval& e = got[i];
      if (!list.append(e.tNear, e.tFar, e.leaf, e.kind)) break;
    }
    // Of a span that reaches past the stretch, the leaves that start
    // within it: the march samples no further.
    bool partial = false;
    for (const VoxelSpan& span : *c.spans) {
      if (span.whole) continue;
      MetaballRay sub = c.ray;
      sub.tMin = span.t0;
      sub.tMax = span.t1;
      collectBefore(sub, list, c.time, static_cast<double>(c.limit));
      partial = true;
    }
    if (partial || !c.walkDone) {
      // Entries still to come start at the stretch's end or later, and the
      // next span's inside run at the last end inside.
      valid = c.limit;
      if (!c.walkDone && c.prevEndInside && c.prevEnd < valid) valid = c.prevEnd;
    }
  }
  list.sort();
  list.link();
  return list.failed() ? 0 : 1;
}

template <class BoxT, int M>
int MTContainer<BoxT, M>::collect(const MetaballRay& ray, RayIntervalList& list, double time, int voxelFlag,
                                  double from, KUtils::KaloContext* sc) {
  if (!root) {
    list.link();
    return 1;
  }
  const bool voxel = voxelFlag && params && params->useCache && voxelCache.isBuilt();
  if (voxel) {
    VoxelCursor cursor;
    startVoxelSearch(cursor, ray, time, from, sc, -1);
    double valid;
    return continueVoxelSearch(cursor, list, std::numeric_limits<double>::infinity(), valid);
  }
  collectAll(ray, list, time);
  list.sort();
  list.link();
  return list.failed() ? 0 : 1;
}

template <class BoxT, int M>
TreeShape MTContainer<BoxT, M>::shape() const {
  TreeShape s;
  countShape<BoxT, M>(root, 1, s);
  return s;
}

template class MTContainer<KUtils::StaticBox, 0>;
template class MTContainer<KUtils::MovingBox, 1>;

}  // namespace KMetaball
