// The four-wide walk of one ray over a tree's wide nodes, shared by the
// static tree and the moving one.
#pragma once

#include <cstdint>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "hairtree/hairtree.h"
#include "raysetup.h"

namespace KUtils {

namespace {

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

// A ray's origin and reciprocal direction in every lane, made once a walk
// for the box tests of every node.
struct BoxLanes {
  __m128 o[3], inv[3];
  explicit BoxLanes(const RaySetup& rs) {
    for (int a = 0; a < 3; a++) {
      o[a] = _mm_set1_ps(rs.o[a]);
      inv[a] = _mm_set1_ps(rs.inv[a]);
    }
  }
};

// hitsBox for the up to four slots of a wide node, as bits.
__attribute__((always_inline)) inline int hitsBoxes(const float (*lo)[4], const float (*hi)[4], const BoxLanes& ray,
                                                    float lower, float upper) {
  __m128 t0 = _mm_set1_ps(lower), t1 = _mm_set1_ps(upper);
#pragma GCC unroll 3
  for (int a = 0; a < 3; a++) {
    const __m128 n = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(lo[a]), ray.o[a]), ray.inv[a]);
    const __m128 f = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(hi[a]), ray.o[a]), ray.inv[a]);
    // The scalar test's choices as they stand: minps(a, b) is a < b ? a :
    // b, maxps(a, b) a > b ? a : b, NaNs and signed zeros alike.
    const __m128 near = _mm_min_ps(f, n), far = _mm_max_ps(n, f);
    t0 = _mm_max_ps(near, t0);
    t1 = _mm_min_ps(far, t1);
  }
  // Once t0 passes t1 on one axis it stays past: testing at the end is the
  // scalar early exit.
  return ~_mm_movemask_ps(_mm_cmpgt_ps(t0, t1)) & 15;
}

// Asks for the lines of a slot's wide node or leaf of a static tree, each
// line by itself: no loop to count for what a push does.
template <class Wide, class Leaf>
__attribute__((always_inline)) inline void prefetchSlot(const Wide* wide, const Leaf* leaves, std::int32_t ref) {
  static_assert(sizeof(Wide) == 128 && sizeof(Leaf) == 256, "two lines a node, four a leaf");
  if (ref >= 0) {
    const char* line = reinterpret_cast<const char*>(wide + ref);
    __builtin_prefetch(line);
    __builtin_prefetch(line + 64);
    return;
  }
  const char* line = reinterpret_cast<const char*>(leaves + (-1 - ref));
  __builtin_prefetch(line);
  __builtin_prefetch(line + 64);
  __builtin_prefetch(line + 128);
  __builtin_prefetch(line + 192);
}

// By a wide node's visiting order (its order byte for the ray's octant)
// and the slots whose boxes passed, those slots in visiting order: bit i
// for the i-th nearest. Positions past a node's slots name slot 0 in the
// order byte and are masked off by the walk.
struct VisitTable {
  std::uint8_t visit[256][16];
  constexpr VisitTable() : visit{} {
    for (int order = 0; order < 256; order++)
      for (int bits = 0; bits < 16; bits++) {
        int v = 0;
        for (int i = 0; i < 4; i++) v |= (bits >> (order >> 2 * i & 3) & 1) << i;
        visit[order][bits] = std::uint8_t(v);
      }
  }
};
constexpr VisitTable kVisit;

// The four-wide walk from `root` (its box rootLo, rootHi yet to be tested):
// boxes(ref, node, lo, hi) points lo and hi at a wide node's slot boxes for
// the ray, prefetch(ref) asks for a slot's lines, leaf(index) tests a leaf
// against `best` and lowers it on a hit. With `boxesStay` the boxes are the
// node's own (lo and hi) and a waiting slot keeps where its box is;
// otherwise boxes made for the ray are copied.
template <bool boxesStay, class Wide, class Boxes, class Prefetch, class Leaf>
__attribute__((always_inline)) inline void walkWide(const DefaultInitVector<Wide>& wide, std::int32_t root,
                                                    const float rootLo[3], const float rootHi[3], const Vector& d,
                                                    const RaySetup& rs, float flo, double& best, Boxes&& boxes,
                                                    Prefetch&& prefetch, Leaf&& leaf) {
  // A slot with the bound its box passed against when pushed; with
  // `boxesStay` its node and place there, else a copy of its box.
  struct Entry {
    std::int32_t ref;
    float fup;
    const Wide* node;
    int slot;
    float lo[3], hi[3];
  };
  const int octant = rayOctant(d);
  const BoxLanes lanes(rs);
  // At most four entries a wide level (two binary ones) of a tree at most
  // kSahDepth + 31 deep.
  Entry stack[kWideStack];
  int top = 0;
  if (!hitsBox(rootLo, rootHi, rs.o, rs.inv, flo, boxUpper(best))) return;
  // The slot walked next, its box passed: the nearest slot that passed goes
  // on at once rather than through the stack (the nearest hit cannot have
  // moved between its test and its walk), the others wait on the stack.
  std::int32_t ref = root;
  for (;;) {
    if (ref < 0) {
      leaf(-1 - ref);
    } else {
      const float fup = boxUpper(best);
      const Wide& w = wide[std::size_t(ref)];
      const float(*lo)[4] = nullptr;
      const float(*hi)[4] = nullptr;
      boxes(ref, w, lo, hi);
      const int slots = (1 << w.slots) - 1;
      const int bits = hitsBoxes(lo, hi, lanes, flo, fup) & slots;
      if (bits) {
        const int order = w.order[octant];
        const int visit = kVisit.visit[order][bits] & slots;
        // The farther ones wait, the farthest deepest.
        for (int m = visit & (visit - 1); m;) {
          const int i = 31 - __builtin_clz(unsigned(m));
          m &= ~(1 << i);
          const int k = order >> 2 * i & 3;
          Entry& x = stack[top++];
          x.ref = w.ref[k];
          // Asked for now, there while the nearer slots are walked.
          prefetch(x.ref);
          x.fup = fup;
          if constexpr (boxesStay) {
            x.node = &w;
            x.slot = k;
          } else {
            for (int a = 0; a < 3; a++) {
              x.lo[a] = lo[a][k];
              x.hi[a] = hi[a][k];
            }
          }
        }
        ref = w.ref[order >> 2 * __builtin_ctz(unsigned(visit)) & 3];
        prefetch(ref);
        continue;
      }
    }
    // The next waiting slot whose box still passes.
    for (;;) {
      if (top == 0) return;
      const Entry& e = stack[--top];
      const float fup = boxUpper(best);
      bool passes = e.fup == fup;
      if (!passes) {
        // The node's boxes in lanes decide each slot as hitsBox does.
        if constexpr (boxesStay)
          passes = hitsBoxes(e.node->lo, e.node->hi, lanes, flo, fup) >> e.slot & 1;
        else
          passes = hitsBox(e.lo, e.hi, rs.o, rs.inv, flo, fup);
      }
      if (passes) {
        ref = e.ref;
        break;
      }
    }
  }
}

#endif

}  // namespace

}  // namespace KUtils
