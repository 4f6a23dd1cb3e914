#include <algorithm>
#include <cmath>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "hairtree/hairtree.h"
#include "leaflanes.h"
#include "raysetup.h"
#include "walkbuild.h"
#include "widewalk.h"

namespace KUtils {

namespace {

#if defined(__x86_64__) || defined(__i386__)

// hitsBox of one box for up to four rays in lanes (o, inv by axis, the
// bounds by ray), as bits by ray: the same operations lane by lane.
__attribute__((always_inline)) inline int hitsBoxRays(const float lo[3], const float hi[3], const __m128 o[3],
                                                      const __m128 inv[3], __m128 lower, __m128 upper) {
  __m128 t0 = lower, t1 = upper;
  for (int a = 0; a < 3; a++) {
    const __m128 n = _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(lo[a]), o[a]), inv[a]);
    const __m128 f = _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(hi[a]), o[a]), inv[a]);
    // The scalar test's choices as they stand: minps(a, b) is a < b ? a :
    // b, maxps(a, b) a > b ? a : b, NaNs and signed zeros alike.
    const __m128 near = _mm_min_ps(f, n), far = _mm_max_ps(n, f);
    t0 = _mm_max_ps(near, t0);
    t1 = _mm_min_ps(far, t1);
  }
  return ~_mm_movemask_ps(_mm_cmpgt_ps(t0, t1)) & 15;
}

// walkWide for up to four rays whose directions have the same signs, so
// that each visits the children in the same order: a slot goes on the stack
// when it passes for any ray, with the rays it passed for and the bound
// each passed against, so every ray tests the boxes and leaves its own walk
// would, in its order, against its own nearest hit. Boxes are tested for
// the rays in lanes; leaf(index, ray) tests a leaf for one ray. `best`
// holds four nearest hits, those past the last ray of any value.
template <class Wide, class Prefetch, class Leaf>
__attribute__((always_inline)) inline void walkWidePacket(const DefaultInitVector<Wide>& wide, std::int32_t root,
                                                          const float rootLo[3], const float rootHi[3], int rays,
                                                          const Vector& d, const RaySetup* rs, const float* flo,
                                                          const double* best, Prefetch&& prefetch, Leaf&& leaf) {
  struct Entry {
    std::int32_t ref;
    int mask;
    alignas(16) float fup[4];
    float lo[3], hi[3];
  };
  // The rays by lane; lanes past the last ray repeat the first.
  __m128 o[3], inv[3];
  for (int a = 0; a < 3; a++) {
    const auto at = [&](int r) { return r < rays ? r : 0; };
    o[a] = _mm_setr_ps(rs[0].o[a], rs[at(1)].o[a], rs[at(2)].o[a], rs[at(3)].o[a]);
    inv[a] = _mm_setr_ps(rs[0].inv[a], rs[at(1)].inv[a], rs[at(2)].inv[a], rs[at(3)].inv[a]);
  }
  const int octant = rayOctant(d);
  alignas(16) float floLanes[4];
  for (int r = 0; r < 4; r++) floLanes[r] = flo[r < rays ? r : 0];
  const __m128 lower = _mm_load_ps(floLanes);
  // boxUpper(best) for every ray at once (lanes past the
  // last ray are never in a mask).
  const auto bounds = [&]() __attribute__((always_inline)) {
    const D4 nearest{Double4{best[0], best[1], best[2], best[3]}};
    return _mm_add_ps(_mm_mul_ps(narrow(nearest).v, _mm_set1_ps(1.0001f)), _mm_set1_ps(1e-4f));
  };
  Entry stack[kWideStack];
  int top = 0;
  // The slot walked next and the rays its box passed for: the nearest slot
  // that passed for any ray goes on at once rather than through the stack
  // (no nearest hit can have moved between its test and its walk), the
  // others wait on the stack.
  std::int32_t ref = root;
  int mask = ((1 << rays) - 1) & hitsBoxRays(rootLo, rootHi, o, inv, lower, bounds());
  if (!mask) return;
  for (;;) {
    if (ref < 0) {
      for (int m = mask; m; m &= m - 1) leaf(-1 - ref, __builtin_ctz(unsigned(m)));
    } else {
      const __m128 upper = bounds();
      const Wide& w = wide[std::size_t(ref)];
      // By slot, the rays its box passed for.
      int rayBits[4] = {0, 0, 0, 0};
      int any = 0;
      for (int k = 0; k < w.slots; k++) {
        const float lo[3] = {w.lo[0][k], w.lo[1][k], w.lo[2][k]}, hi[3] = {w.hi[0][k], w.hi[1][k], w.hi[2][k]};
        rayBits[k] = mask & hitsBoxRays(lo, hi, o, inv, lower, upper);
        any |= (rayBits[k] != 0) << k;
      }
      if (any) {
        const int order = w.order[octant];
        int nearest = -1;
        for (int i = w.slots - 1; i >= 0; i--) {
          const int k = order >> 2 * i & 3;
          if (!(any >> k & 1)) continue;
          if (nearest >= 0) {
            Entry& x = stack[top++];
            x.ref = w.ref[nearest];
            prefetch(x.ref);
            x.mask = rayBits[nearest];
            _mm_store_ps(x.fup, upper);
            for (int a = 0; a < 3; a++) {
              x.lo[a] = w.lo[a][nearest];
              x.hi[a] = w.hi[a][nearest];
            }
          }
          nearest = k;
        }
        ref = w.ref[nearest];
        mask = rayBits[nearest];
        prefetch(ref);
        continue;
      }
    }
    // The next waiting slot whose box still passes for one of its rays.
    for (;;) {
      if (top == 0) return;
      const Entry& e = stack[--top];
      const __m128 upper = bounds();
      const int same = _mm_movemask_ps(_mm_cmpeq_ps(_mm_load_ps(e.fup), upper));
      mask = e.mask & same;
      if (e.mask & ~same) mask |= e.mask & ~same & hitsBoxRays(e.lo, e.hi, o, inv, lower, upper);
      if (mask) {
        ref = e.ref;
        break;
      }
    }
  }
}

#endif

}  // namespace

using hairwalk::walkAvx2;

inline void StaticHairTree::tracePacketCode(int rays, const double* const* o, const Vector* d, const double* lower,
                                            const double* upper, const std::int64_t* skip, int baseId, HairTreeHit* hit,
                                            bool* found) const {
#if defined(__x86_64__) || defined(__i386__)
  for (int r = 0; r < rays; r++) found[r] = false;
  if (nodes.empty()) return;
  RaySetup rs[4] = {RaySetup(o[0], d[0]), RaySetup(o[rays > 1 ? 1 : 0], d[rays > 1 ? 1 : 0]),
                    RaySetup(o[rays > 2 ? 2 : 0], d[rays > 2 ? 2 : 0]),
                    RaySetup(o[rays > 3 ? 3 : 0], d[rays > 3 ? 3 : 0])};
  const auto laneRay = [&](int r) __attribute__((always_inline)) {
    const int k = rays > r ? r : 0;
    return LaneRay(o[k], d[k], lower[k]);
  };
  const LaneRay lanes[4] = {laneRay(0), laneRay(1), laneRay(2), laneRay(3)};
  float flo[4];
  double best[4];
  for (int r = 0; r < rays; r++) {
    flo[r] = boxLower(lower[r]);
    best[r] = upper[r];
  }
  // The walk reads four lanes of bounds whatever the number of rays.
  for (int r = rays; r < 4; r++) best[r] = upper[0];
  const auto prefetch = [&](std::int32_t ref) __attribute__((always_inline)) {
    prefetchSlot(wide.data(), leaves.data(), ref);
  };
  walkWidePacket(
      wide, wideRoot, nodes[0].lo, nodes[0].hi, rays, d[0], rs, flo, best,
      prefetch, [&](std::int32_t index, int r) __attribute__((always_inline)) {
        found[r] |=
            staticLeafHits(leaves[std::size_t(index)], segmentIndex.data(), lanes[r], skip[r], baseId, best[r], hit[r]);
      });
#else
  for (int r = 0; r < rays; r++) found[r] = trace(o[r], d[r], lower[r], upper[r], skip[r], baseId, hit[r]);
#endif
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

// The listed rays in packets of up to four whose directions have the same
// signs, each packet in the order its rays are listed; a ray listed twice
// starts a new packet, so that it is traced from the hit it already has.
int StaticHairTree::treeIntersectCoherent(const RayBunch& rays, HitBunch& hits, const double* lower,
                                          const double* upper, const int* list, int count, int baseId,
                                          GenericPrimitive* prim) const {
  struct Packet {
    int n = 0;
    int ray[4];
    const double* o[4];
    Vector d[4];
    double lower[4], upper[4];
    std::int64_t skip[4];
  };
  Packet packets[8];
  int any = 0;
  const auto trace = [&](Packet& p) {
    HairTreeHit h[4];
    bool found[4];
    if (p.n == 1)
      found[0] = traceWide(p.o[0], p.d[0], p.lower[0], p.upper[0], p.skip[0], baseId, h[0]);
    else
      tracePacket(p.n, p.o, p.d, p.lower, p.upper, p.skip, baseId, h, found);
    for (int k = 0; k < p.n; k++)
      if (found[k]) {
        writeHit(hits, p.ray[k], h[k], baseId, prim);
        any = 1;
      }
    p.n = 0;
  };
  for (int i = 0; i < count; i++) {
    const int r = list[i];
    const Vector d(rays.dir[r][0], rays.dir[r][1], rays.dir[r][2]);
    Packet& p = packets[(d.x >= 0.0f ? 1 : 0) | (d.y >= 0.0f ? 2 : 0) | (d.z >= 0.0f ? 4 : 0)];
    for (int k = 0; k < p.n; k++)
      if (p.ray[k] == r) {
        trace(p);
        break;
      }
    const int k = p.n++;
    p.ray[k] = r;
    p.o[k] = rays.origin[r];
    p.d[k] = d;
    p.lower[k] = lower[r];
    p.upper[k] = std::min(upper[i], hits.dist[r]);
    p.skip[k] = rays.skipId[r];
    if (p.n == 4) trace(p);
  }
  for (Packet& p : packets)
    if (p.n) trace(p);
  if (any) hits.noHitYet = 0;
  return any;
}

void StaticHairTree::tracePacket(int rays, const double* const* o, const Vector* d, const double* lower,
                                 const double* upper, const std::int64_t* skip, int baseId, HairTreeHit* hit,
                                 bool* found) const {
  if (walkAvx2()) return tracePacketAvx2(rays, o, d, lower, upper, skip, baseId, hit, found);
  tracePacketCode(rays, o, d, lower, upper, skip, baseId, hit, found);
}

KALO_AVX2 void StaticHairTree::tracePacketAvx2(int rays, const double* const* o, const Vector* d, const double* lower,
                                               const double* upper, const std::int64_t* skip, int baseId,
                                               HairTreeHit* hit, bool* found) const {
  tracePacketCode(rays, o, d, lower, upper, skip, baseId, hit, found);
}

}  // namespace KUtils
