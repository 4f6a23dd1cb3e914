/*
 * Finds the nearest hair ribbon a ray hits by walking a binary tree of boxes with an explicit
 * stack, one box and one segment at a time. Each treeIntersectRayPlain caps the search at the
 * closest hit already on the ray, calls its trace, and writes the ray only on a hit. Both walks
 * shrink their far bound with each hit, so later boxes and ribbons must be nearer. The moving walk
 * first blends boxes and segment ends to the ray's time.
 */
#include <algorithm>
#include <cmath>

#include "boxpad.h"
#include "hairtree/hairribbon.h"
#include "hairtree/hairtree.h"
#include "raysetup.h"

namespace KUtils {

namespace {

// An inner node pops one entry and pushes two, so the stack grows by at most one per level. Pushes
// are not checked: the tree's depth must stay below this.
constexpr int kStackSize = 128;

// The ribbon of one segment for a ray direction.
inline bool testSegment(const double o[3], const Vector& d, double lower, double upper, const Vector& p0,
                        const Vector& p1, const Vector& t0, const Vector& t1, HairTreeHit& out) {
  // A quarter of the squared length is the square of half the length: a tangent of length 0.2
  // gives 0.01, which is 0.1 squared.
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

}  // namespace

bool StaticHairTree::trace(const double o[3], const Vector& d, double lower, double upper, std::int64_t skip,
                           int baseId, HairTreeHit& hit) const {
  if (nodes.empty()) return false;
  const RaySetup rs(o, d);
  const float flo = boxLower(lower);
  int stack[kStackSize];
  int top = 0;
  stack[top++] = 0;
  bool found = false;
  double best = upper;
  while (top > 0) {
    const Node& n = nodes[stack[--top]];
    // Taken anew at each pop, so a node pushed before a hit is still culled by it.
    const float fup = boxUpper(best);
    if (!hitsBox(n.lo, n.hi, rs.o, rs.inv, flo, fup)) continue;
    if (n.count < 0) {
      // The nearer child first: the left one holds the lower centres.
      const int self = int(&n - nodes.data());
      // An inner node stores count as -1 - axis, so -3 gives axis 2 here.
      const bool leftFirst = d[-1 - n.count] >= 0.0f;
      // The farther child goes in first, so the nearer one is popped next.
      stack[top++] = leftFirst ? n.first : self + 1;
      stack[top++] = leftFirst ? self + 1 : n.first;
      continue;
    }
    for (int i = n.first; i < n.first + n.count; i++) {
      // Widened before the addition, so the sum cannot overflow an int.
      if (std::int64_t(baseId) + segmentStrand[i] == skip) continue;
      // Leaves are made left to right: by their first segment.
      const StaticLeaf& l =
          *(std::upper_bound(leaves.begin(), leaves.end(), i, [](int x, const StaticLeaf& y) { return x < y.first; }) -
            1);
      // With leaves starting at 0, 4 and 7, segment 5 finds the leaf at 4 and lane 1.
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

int StaticHairTree::treeIntersectRayPlain(RayRecord& ray, int baseId, GenericPrimitive* prim) const {
  HairTreeHit h;
  const double upper = std::min(ray.tmax, ray.hitDist);
  if (!trace(ray.origin, ray.dir, ray.tmin, upper, ray.skipId, baseId, h)) return 0;
  writeHit(ray, h, baseId, prim);
  return 1;
}

bool MovingHairTree::trace(const double o[3], const Vector& d, float time, double lower, double upper,
                           std::int64_t skip, int baseId, HairTreeHit& hit) const {
  if (nodes.empty()) return false;
  // The product is positive only outside the interval, whichever end is larger; the ends
  // themselves pass.
  if ((time - time0) * (time - time1) > 0.0f) return false;
  // An interval of no length takes the start pose instead of dividing by zero.
  const float f = time1 != time0 ? (time - time0) / (time1 - time0) : 0.0f;
  const float g = 1.0f - f;
  const RaySetup rs(o, d);
  const float flo = boxLower(lower);
  int stack[kStackSize];
  int top = 0;
  stack[top++] = 0;
  bool found = false;
  double best = upper;
  while (top > 0) {
    // The index is kept because both node arrays share one layout; links and counts are read from
    // the start nodes alone.
    const int ni = stack[--top];
    const Node& n = nodes[ni];
    const Node& m = endNodes[ni];
    float lo[3], hi[3];
    boxAtTime(n.lo, n.hi, m.lo, m.hi, g, f, lo, hi);
    const float fup = boxUpper(best);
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
      // Same weights as the boxes: a quarter of the way through, 0.75 of the start plus 0.25 of
      // the end.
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

int MovingHairTree::treeIntersectRayPlain(RayRecord& ray, int baseId, GenericPrimitive* prim) const {
  HairTreeHit h;
  const double upper = std::min(ray.tmax, ray.hitDist);
  if (!trace(ray.origin, ray.dir, ray.time, ray.tmin, upper, ray.skipId, baseId, h)) return 0;
  writeHit(ray, h, baseId, prim);
  return 1;
}

}  // namespace KUtils
