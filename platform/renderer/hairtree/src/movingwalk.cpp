/*
 * Traces rays against hair that moves between two stored poses, blending boxes and strand segments
 * to the ray's time as the walk reaches them. Both intersect methods clip the ray's range to its
 * nearest known hit and call traceWide, which picks the AVX2 or the plain build of one shared
 * body, traceWideCode. That body hands walkWide three callbacks, for a node's boxes, for
 * prefetching and for leaves, tied together by `best`, the nearest hit so far. A hit record is
 * written back only when the trace reports a hit.
 */
#include <algorithm>
#include <cmath>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "boxpad.h"
#include "hairtree/hairtree.h"
#include "leaflanes.h"
#include "raysetup.h"
#include "walkbuild.h"
#include "widewalk.h"

namespace KUtils {

using hairwalk::walkAvx2;

inline bool MovingHairTree::traceWideCode(const double o[3], const Vector& d, float time, double lower, double upper,
                                          std::int64_t skip, int baseId, HairTreeHit& hit) const {
#if defined(__x86_64__) || defined(__i386__)
  if (nodes.empty()) return false;
  // Positive only when time lies beyond both ends, whichever end is larger; a time equal to an end
  // gives 0 and is kept. With time0 = 0 and time1 = 2, time 3 gives 3 and misses, while 0.5 gives
  // -0.75 and goes on with f = 0.25, g = 0.75.
  if ((time - time0) * (time - time1) > 0.0f) return false;
  const float f = time1 != time0 ? (time - time0) / (time1 - time0) : 0.0f;
  const float g = 1.0f - f;
  const RaySetup rs(o, d);
  const float flo = boxLower(lower);
  const LaneRay ray(o, d, lower);
  const F4 fs = splat4(f), gs = splat4(g);
  // The boxes at the ray's time, padded as the plain walk pads them.
  const auto blend = [&](const float* a, const float* b) __attribute__((always_inline)) {
    return load4(a) * gs + load4(b) * fs;
  };
  float rootLo[3], rootHi[3];
  boxAtTime(nodes[0].lo, nodes[0].hi, endNodes[0].lo, endNodes[0].hi, g, f, rootLo, rootHi);
  // One pair of arrays serves every node, so the pointers handed to the walk hold good only until
  // the next node's boxes are made.
  alignas(16) float lanesLo[3][4], lanesHi[3][4];
  double best = upper;
  bool found = false;
  walkWide<false>(
      wide, wideRoot, rootLo, rootHi, d, rs, flo, best,
      [&](std::int32_t ref, const WideNode& w, const float(*&lo)[4], const float(*&hi)[4])
          __attribute__((always_inline)) {
            // endWide runs parallel to wide: the same index must name the same node in both.
            const WideNode& e = endWide[std::size_t(ref)];
            const __m128 sign = _mm_set1_ps(-0.0f);
            for (int a = 0; a < 3; a++) {
              const F4 l = blend(w.lo[a], e.lo[a]), h = blend(w.hi[a], e.hi[a]);
              // std::max(|l|, |h|): the first unless the second is larger.
              const __m128 big = _mm_max_ps(_mm_andnot_ps(sign, h.v), _mm_andnot_ps(sign, l.v));
              // The pad grows with the larger coordinate: a slot from -3 to 2 gets 1e-5 * (3 + 1)
              // = 4e-5 on each side.
              const F4 pad = splat4(1e-5f) * (F4{big} + splat4(1.0f));
              _mm_store_ps(lanesLo[a], (l - pad).v);
              _mm_store_ps(lanesHi[a], (h + pad).v);
            }
            lo = lanesLo;
            hi = lanesHi;
          },
      [&](std::int32_t ref) __attribute__((always_inline)) {
        // A negative ref names leaf -1 - ref, so -1 is leaf 0 and -4 is leaf 3. A node takes two
        // lines from each pose's array, a leaf eight consecutive lines, 512 bytes from its start.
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
      [&](std::int32_t index) __attribute__((always_inline)) {
        const MovingLeaf& l = leaves[std::size_t(index)];
        const int live = liveLanes(l.strand, l.count, baseId, skip);
        if (!live) return;
        const auto at = [&](const float(*v)[3][4]) {
          return V4{load4(v[0][0]) * gs + load4(v[1][0]) * fs, load4(v[0][1]) * gs + load4(v[1][1]) * fs,
                    load4(v[0][2]) * gs + load4(v[1][2]) * fs};
        };
        const V4 p0 = at(l.p0), p1 = at(l.p1), t0 = at(l.t0), t1 = at(l.t1);
        LaneHits h;
        ribbonLanes(ray, best, p0, p1, p1 - p0, t0, t1, quarterLength(t0), quarterLength(t1), live, h);
        // Accumulated with |=, so a later leaf without a hit can't undo an earlier one.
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

int MovingHairTree::treeIntersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper,
                                        const int* list, int count, int baseId, GenericPrimitive* prim) const {
  int any = 0;
  for (int i = 0; i < count; i++) {
    const int r = list[i];
    const Vector d(rays.dir[r][0], rays.dir[r][1], rays.dir[r][2]);
    HairTreeHit h;
    // lower is indexed by ray number but upper by position in the list: with list {5, 2}, i = 1
    // reads lower[2], upper[1] and hits.dist[2].
    if (traceWide(rays.origin[r], d, rays.time[r], lower[r], std::min(upper[i], hits.dist[r]), rays.skipId[r], baseId,
                  h)) {
      writeHit(hits, r, h, baseId, prim);
      any = 1;
    }
  }
  if (any) hits.noHitYet = 0;
  return any;
}

bool MovingHairTree::traceWide(const double o[3], const Vector& d, float time, double lower, double upper,
                               std::int64_t skip, int baseId, HairTreeHit& hit) const {
  if (walkAvx2()) return traceWideAvx2(o, d, time, lower, upper, skip, baseId, hit);
  return traceWideCode(o, d, time, lower, upper, skip, baseId, hit);
}

// Reached only after walkAvx2() has said yes; a direct call would skip that test.
KALO_AVX2 bool MovingHairTree::traceWideAvx2(const double o[3], const Vector& d, float time, double lower, double upper,
                                             std::int64_t skip, int baseId, HairTreeHit& hit) const {
  return traceWideCode(o, d, time, lower, upper, skip, baseId, hit);
}

}  // namespace KUtils
