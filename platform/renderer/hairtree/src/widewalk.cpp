/*
 * Traces one ray through a static tree, testing four child boxes at once on x86. treeIntersectRay
 * sets the interval, traceWide picks the build, and traceWideCode gives walkWide callbacks sharing
 * `best`, so a hit in one leaf narrows the tests that follow.
 */
#include "widewalk.h"

#include <algorithm>
#include <cmath>

#include "hairtree/hairtree.h"
#include "leaflanes.h"
#include "raysetup.h"
#include "walkbuild.h"

namespace KUtils {

using hairwalk::walkAvx2;

inline bool StaticHairTree::traceWideCode(const double o[3], const Vector& d, double lower, double upper,
                                          std::int64_t skip, int baseId, HairTreeHit& hit) const {
#if defined(__x86_64__) || defined(__i386__)
  // An empty tree has no nodes[0] whose box could start the walk.
  if (nodes.empty()) return false;
  const RaySetup rs(o, d);
  const float flo = boxLower(lower);
  double best = upper;
  bool found = false;
  const LaneRay ray(o, d, lower);
  walkWide<true>(
      wide, wideRoot, nodes[0].lo, nodes[0].hi, d, rs, flo, best,
      [&](std::int32_t, const WideNode& w, const float(*&lo)[4], const float(*&hi)[4]) __attribute__((always_inline)) {
        lo = w.lo;
        hi = w.hi;
      },
      [&](std::int32_t ref) __attribute__((always_inline)) { prefetchSlot(wide.data(), leaves.data(), ref); },
      [&](std::int32_t index) __attribute__((always_inline)) {
        // No short circuit here: leaves after the first hit must still be tested, as they may hold
        // a nearer one.
        found |= staticLeafHits(leaves[std::size_t(index)], segmentIndex.data(), ray, skip, baseId, best, hit);
      });
  return found;
#else
  return trace(o, d, lower, upper, skip, baseId, hit);
#endif
}

int StaticHairTree::treeIntersectRay(RayRecord& ray, int baseId, int, GenericPrimitive* prim) const {
  HairTreeHit h;
  // With tmax 10 and an earlier hit at 5 the search ends at 5; a miss leaves the record untouched.
  const double upper = std::min(ray.tmax, ray.hitDist);
  if (!traceWide(ray.origin, ray.dir, ray.tmin, upper, ray.skipId, baseId, h)) return 0;
  writeHit(ray, h, baseId, prim);
  return 1;
}

bool StaticHairTree::traceWide(const double o[3], const Vector& d, double lower, double upper, std::int64_t skip,
                               int baseId, HairTreeHit& hit) const {
  if (walkAvx2()) return traceOctAvx2(o, d, lower, upper, skip, baseId, hit);
  return traceWideCode(o, d, lower, upper, skip, baseId, hit);
}

}  // namespace KUtils
