// What every walk of a hair tree does with a ray: its setup for the slab
// tests, their bounds, the test of one box, its octant, and the writing of
// a hit.
#pragma once

#include <algorithm>
#include <cmath>

#include "hairtree/hairtree.h"

namespace KUtils {

namespace {

// The ray against a box: whether its slab interval meets [lower, upper].
__attribute__((always_inline)) inline bool hitsBox(const float lo[3], const float hi[3], const float o[3],
                                                   const float inv[3], float lower, float upper) {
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

// The float slab tests' bounds for a search of (lower, best): a little wider,
// so that rounding never leaves out a box the double ribbon test finds a
// hit in.
inline float boxLower(double lower) { return float(lower) - 1e-4f * (std::fabs(float(lower)) + 1.0f); }
inline float boxUpper(double best) { return float(best) * 1.0001f + 1e-4f; }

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

// The octant of a direction as the wide nodes' order tables index it: bit a
// set when component a is not >= 0 (a NaN as a negative, as the walks'
// comparisons take it).
inline int rayOctant(const Vector& d) { return (d.x >= 0.0f ? 0 : 1) | (d.y >= 0.0f ? 0 : 2) | (d.z >= 0.0f ? 0 : 4); }

[[maybe_unused]] void writeHit(RayRecord& ray, const HairTreeHit& h, int baseId, GenericPrimitive* prim) {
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

[[maybe_unused]] void writeHit(HitBunch& hits, int r, const HairTreeHit& h, int baseId, GenericPrimitive* prim) {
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

}  // namespace

}  // namespace KUtils
