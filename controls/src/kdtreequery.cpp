/*
 * Answers geometric queries on a kd-tree: nearest ray hit, inside test along +z, items in a
 * radius, k nearest items, items in a cone, and the leaf for a point. The ray and cone searches
 * share a mutable Ray whose tMax shrinks with accepted hits, so a later hit is a nearer one and
 * replaces the earlier answer. The two distance searches measure to item centres and compare
 * squared lengths. An optional TraverseControl can skip items and react to hits, but what a true
 * result from its onItem means depends on the search that calls it.
 */
#include <algorithm>
#include <cmath>

#include "controls/kdtree.h"

using KUtils::Box;
using KUtils::Vector;

namespace {

constexpr float kHuge = 1e18f;

// Keeps the reciprocal finite for a zero component. In the slab test an origin lying exactly on a
// box plane then gives 0 * 1e18 = 0, where an infinite reciprocal would give NaN and spoil the
// comparisons.
float clampedReciprocal(float d) {
  const float r = 1.0f / d;
  if (r > kHuge) return kHuge;
  if (r < -kHuge) return -kHuge;
  return r;
}

// The slab test without changing the ray: whether [tMin, tMax] meets the box.
bool slabs(const Box& box, const iKDTree::Ray& ray, double& nearT, double& farT) {
  // nearT and farT start as the ray's own range and are narrowed one axis at a time. They describe
  // the overlap only when the result is true, because a miss returns with them half narrowed.
  nearT = ray.tMin;
  farT = ray.tMax;
  for (int k = 0; k < 3; k++) {
    const double o = ray.origin[k];
    const double i = ray.invDir[k];
    double t0 = (box.pmin[k] - o) * i;
    double t1 = (box.pmax[k] - o) * i;
    // A negative direction reaches pmax before pmin, so the two parameters change places to keep
    // t0 as the entry.
    if (i < 0) std::swap(t0, t1);
    if (t0 > nearT) nearT = t0;
    if (t1 < farT) farT = t1;
    // Equal values pass, so a ray that only touches the box still counts as meeting it.
    if (nearT > farT) return false;
  }
  return true;
}

// Which side of a node a ray point at parameter t lies on.
int sideAt(const iKDTree::KDNode* node, const iKDTree::Ray& ray, double t) {
  if (node->axis < 3) {
    const double c = ray.origin[node->axis] + t * ray.dir[node->axis];
    // A point on the split plane goes to child 1 here, while findLeaf sends it to child 0. On an
    // oblique plane both send it to child 0.
    return c >= node->split ? 1 : 0;
  }
  const iKDTree::MBNode* mb = node->asMB();
  double s = 0;
  for (int k = 0; k < 3; k++) s += (ray.origin[k] + t * ray.dir[k] - mb->planePoint[k]) * mb->planeNormal[k];
  return s > 0 ? 1 : 0;
}

// Subtracts in double and narrows only the difference, which keeps more digits when both points
// are far from zero.
Vector sub(const Vector& a, const double o[3]) {
  return Vector(static_cast<float>(a.x - o[0]), static_cast<float>(a.y - o[1]), static_cast<float>(a.z - o[2]));
}

}  // namespace

// The direction need not have unit length: every t is in multiples of d. The radius at t is r +
// slope * t, which the cone queries use.
void iKDTree::Ray::init(const Vector& o, const Vector& d, float r, float slope, double t0, double t1) {
  origin[0] = o.x;
  origin[1] = o.y;
  origin[2] = o.z;
  for (int k = 0; k < 3; k++) {
    dir[k] = d[k];
    invDir[k] = clampedReciprocal(d[k]);
    negative[k] = invDir[k] < 0 ? 1 : 0;
  }
  tMin = t0;
  tMax = t1;
  radius = r;
  radiusSlope = slope;
  const float l2 = d.x * d.x + d.y * d.y + d.z * d.z;
  // A zero direction gets 0 instead of a division by zero, so projections onto the ray then give t
  // = 0.
  invLen2 = l2 > 0 ? 1.0f / l2 : 0.0f;
}

// Returns 0 for a miss, 1 when the ray enters from outside and 2 when its start is already inside.
// Unless testOnly is set, tMax moves to the entry or the exit. For a box spanning x 2 to 5 and a
// unit ray along +x with tMin 0, an origin at x = 0 gives 1 with tMax 2, and one at x = 3 gives 2
// with tMax 2.
int rayHitsBox(const Box& box, iKDTree::Ray& ray, bool testOnly) {
  double nearT, farT;
  if (!slabs(box, ray, nearT, farT)) return 0;
  if (testOnly) return 1;
  if (ray.tMin < nearT) {
    ray.tMax = nearT;
    return 1;
  }
  ray.tMax = farT;
  return 2;
}

// Each edge gets a signed volume against the ray's line, and the line passes through the triangle
// when the three signs agree. Bit k of edgeOrder computes edge k from its other end. If two
// triangles sharing an edge both start from the same end, their values are exact negatives, so
// rounding cannot make both miss along that edge.
int Triangle::intersectRay(iKDTree::Ray& ray, int edgeOrder) const {
  const Vector* v[3] = {&a, &b, &c};
  double e[3];
  const double d[3] = {ray.dir[0], ray.dir[1], ray.dir[2]};
  for (int k = 0; k < 3; k++) {
    const Vector& p = *v[k];
    const Vector& q = *v[(k + 1) % 3];
    // ((Q - P) x (P - origin)) . dir, or from the other end, negated.
    const Vector& from = (edgeOrder >> k & 1) ? q : p;
    const Vector& to = (edgeOrder >> k & 1) ? p : q;
    const double ex = to.x - from.x, ey = to.y - from.y, ez = to.z - from.z;
    const double wx = from.x - ray.origin[0], wy = from.y - ray.origin[1], wz = from.z - ray.origin[2];
    const double cx = ey * wz - ez * wy, cy = ez * wx - ex * wz, cz = ex * wy - ey * wx;
    const double term = cx * d[0] + cy * d[1] + cz * d[2];
    e[k] = (edgeOrder >> k & 1) ? -term : term;
  }
  // Products are compared with zero strictly, so a line through an edge or a corner, where a value
  // is 0, is still a hit.
  if (e[0] * e[1] < 0 || (e[0] + e[1]) * e[2] < 0) return 0;
  const double h = e[0] + e[1] + e[2];
  // The sum is zero when the line is parallel to the triangle's plane or the triangle has no area;
  // it is the divisor below.
  if (h == 0) return 0;
  double t = 0;
  const double len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  for (int k = 0; k < 3; k++) {
    // Each corner is weighted by the value of the opposite edge: e[1] belongs to b-c and so weighs
    // a. With a (0,0,0), b (1,0,0), c (0,1,0) and a ray from (0.25,0.25,1) along -z, the values
    // are 0.25, 0.5, 0.25 and the hit is (0.25,0.25,0).
    const double hit = (e[1] * a[k] + e[2] * b[k] + e[0] * c[k]) / h;
    t += (hit - ray.origin[k]) * d[k];
  }
  t /= len2;
  if (t < ray.tMin || t > ray.tMax) return 0;
  ray.tMax = t;
  // 1 means the ray runs against the normal (b - a) x (c - a), 2 means it runs along with it and
  // so leaves through the back.
  return h < 0 ? 2 : 1;
}

// Solves a*t*t + 2*e*t + (|w|^2 - radius2) = 0. The nearer root gives 1, an entry; if it is not
// past tMin, the farther root gives 2, an exit. With radius2 1, centre 0, origin (-3,0,0) and
// direction +x, e = -3 and disc = 1, so the roots are 2 and 4. Both range ends are excluded here,
// unlike in the triangle test.
int intersectSphere(const Vector& centre, float radius2, iKDTree::Ray& ray) {
  const double w[3] = {ray.origin[0] - centre.x, ray.origin[1] - centre.y, ray.origin[2] - centre.z};
  const double e = ray.dir[0] * w[0] + ray.dir[1] * w[1] + ray.dir[2] * w[2];
  const double a = static_cast<double>(ray.dir[0]) * ray.dir[0] + static_cast<double>(ray.dir[1]) * ray.dir[1] +
                   static_cast<double>(ray.dir[2]) * ray.dir[2];
  const double disc = e * e - (w[0] * w[0] + w[1] * w[1] + w[2] * w[2] - radius2) * a;
  if (disc < 0 || a == 0) return 0;
  const double root = std::sqrt(disc);
  const double t1 = -(e + root) / a;
  // The other root is never smaller, so nothing can lie in range once the nearer one is past tMax.
  if (t1 >= ray.tMax) return 0;
  if (t1 > ray.tMin) {
    ray.tMax = t1;
    return 1;
  }
  const double t2 = (root - e) / a;
  if (t2 <= ray.tMin || t2 >= ray.tMax) return 0;
  ray.tMax = t2;
  return 2;
}

// Returns the nearest accepted item or -1. outCode is written only on an accepted hit, so the
// caller sets its starting value. The ray is changed: after a hit, tMax stays at that hit.
int iKDTree::traverseRay(const KDNode* node, Ray& ray, TraverseControl* control, void* data, int* outCode) const {
  double nearT, farT;
  if (!slabs(node->box, ray, nearT, farT)) return -1;
  if (node->isLeaf()) {
    if (control) control->onLeaf(this, node);
    int answer = -1;
    for (int i = 0; i < node->count; i++) {
      const int item = node->items[i];
      if (control && control->skip(item)) continue;
      // An onItem result of true refuses the hit. The old tMax must then come back, or the refused
      // item would go on hiding those behind it.
      const double before = ray.tMax;
      const int code = intersectItem(item, ray, data);
      if (code == 0) continue;
      if (control && control->onItem(item, ray.tMax, code)) {
        ray.tMax = before;
        continue;
      }
      if (outCode) *outCode = code;
      answer = item;
    }
    return answer;
  }
  const int s0 = sideAt(node, ray, ray.tMin);
  const int s1 = sideAt(node, ray, ray.tMax);
  // A segment with both ends on one side of a plane never crosses it, so the other child cannot
  // matter.
  if (s0 == s1) return traverseRay(node->child(s0), ray, control, data, outCode);
  double tSplit;
  if (node->axis < 3) {
    tSplit = ray.invDir[node->axis] * (node->split - ray.origin[node->axis]);
  } else {
    const MBNode* mb = node->asMB();
    double num = 0, den = 0;
    for (int k = 0; k < 3; k++) {
      num += (ray.origin[k] - mb->planePoint[k]) * mb->planeNormal[k];
      den += static_cast<double>(ray.dir[k]) * mb->planeNormal[k];
    }
    // For a direction parallel to the plane there is no crossing parameter; tMin stands in, so the
    // second child is searched as long as tMax is still beyond it.
    tSplit = den != 0 ? -num / den : ray.tMin;
  }
  // The child holding the ray's start goes first, because a hit there can shorten tMax to before
  // the split and spare the second child. A hit beyond the split does not, since something in the
  // other child may be nearer.
  const int a = traverseRay(node->child(s0), ray, control, data, outCode);
  if (tSplit < ray.tMax) {
    const int b = traverseRay(node->child(1 - s0), ray, control, data, outCode);
    // Whatever the second child returns had to fit the tMax left by the first, so it takes
    // precedence over a.
    if (b != -1) return b;
  }
  return a;
}

// Tells whether the first thing met going up from p is left rather than entered: code 2 is what
// the triangle and sphere tests give for a back face or an exit. With a closed surface whose
// normals point outwards, that means p is inside it.
bool iKDTree::castRayZ(const Vector& p, void* data) const {
  Ray ray;
  ray.init(p, Vector(0, 0, 1), 0, 0, 0, kHuge);
  ray.invDir[0] = kHuge;
  ray.invDir[1] = kHuge;
  ray.invDir[2] = 1;
  ray.negative[0] = ray.negative[1] = ray.negative[2] = 0;
  int code = 0;
  int hit = -1;
  if (root.isLeaf()) {
    double nearT, farT;
    if (!slabs(root.box, ray, nearT, farT)) return false;
    for (int i = 0; i < root.count; i++) {
      const int c = intersectItem(root.items[i], ray, data);
      if (c) {
        code = c;
        hit = root.items[i];
      }
    }
  } else {
    hit = traverseRay(&root, ray, nullptr, data, &code);
  }
  return hit >= 0 && code == 2;
}

namespace {

// Keeps a reference to the caller's list. Its onItem answers false because true would end
// traverseInRadius at the first item.
class Collector final : public iKDTree::TraverseControl {
 public:
  explicit Collector(iArray<int, int, 0>& o) : out(o) {}
  bool onItem(int item, double, double) override {
    out.append(item);
    return false;
  }
  iArray<int, int, 0>& out;
};

}  // namespace

// Earlier contents of out are dropped. Items come in traversal order, not by distance, and a
// centre exactly at the radius is left out.
void iKDTree::collectInRadius(const Vector& p, float radius, iArray<int, int, 0>& out) const {
  out.setCount(0);
  Collector collector(out);
  bool stop = false;
  traverseInRadius(&root, p, radius, &collector, stop);
}

// control must not be null here, unlike in the other searches. stop is shared by the whole
// recursion, so an onItem result of true ends every pending branch; the caller starts it as false.
void iKDTree::traverseInRadius(const KDNode* node, const Vector& p, float r, TraverseControl* control,
                               bool& stop) const {
  if (stop) return;
  for (int a = 0; a < 3; a++)
    if (node->box.pmin[a] > p[a] + r || node->box.pmax[a] < p[a] - r) return;
  if (node->isLeaf()) {
    control->onLeaf(this, node);
    const float r2 = r * r;
    for (int i = 0; i < node->count; i++) {
      const int item = node->items[i];
      if (control->skip(item)) continue;
      const Vector d = getItemCenter(item) - p;
      const float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
      if (r2 > d2 && control->onItem(item, d2, 0)) {
        stop = true;
        return;
      }
    }
    return;
  }
  // Oblique nodes do not occur in trees of boxes or points.
  if (node->axis > 2) return;
  const int first = p[node->axis] > node->split ? 1 : 0;
  traverseInRadius(node->child(first), p, r, control, stop);
  // The far child is visited only if the sphere reaches over the split. With split 10 and p at 12,
  // radius 3 reaches 9 and crosses, while radius 2 only touches 10 and does not.
  const bool crosses = first == 1 ? node->split > p[node->axis] - r : node->split <= p[node->axis] + r;
  if (crosses) traverseInRadius(node->child(1 - first), p, r, control, stop);
}

// Fills results with up to k items and returns how many, in no particular order. A centre exactly
// at maxDistance is accepted. control may skip items, but its onItem is not called.
int iKDTree::findNearest(const Vector& p, Neighbour* results, int k, float maxDistance,
                         TraverseControl* control) const {
  if (k <= 0 || !results) return 0;
  int held = 0, farthest = 0;
  float bound = maxDistance * maxDistance;
  nearestIn(&root, p, results, k, held, farthest, bound, control);
  return held;
}

// bound is the squared distance an item may not exceed. It stays at the caller's limit until k
// items are held, then follows the farthest of them, whose index is kept in farthest.
void iKDTree::nearestIn(const KDNode* node, const Vector& p, Neighbour* results, int k, int& held, int& farthest,
                        float& bound, TraverseControl* control) const {
  if (node->isLeaf()) {
    if (control) control->onLeaf(this, node);
    for (int i = 0; i < node->count; i++) {
      const int item = node->items[i];
      if (control && control->skip(item)) continue;
      const Vector d = getItemCenter(item) - p;
      const float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
      if (d2 > bound) continue;
      if (held < k) {
        results[held] = {item, d2};
        if (held == 0 || d2 > results[farthest].distance2) farthest = held;
        held++;
        if (held == k) bound = results[farthest].distance2;
        continue;
      }
      // The new item takes the farthest one's place, and a rescan finds the new farthest. With k =
      // 2 and squared distances 4 and 9 held, an item at 1 replaces the 9 and bound drops to 4.
      results[farthest] = {item, d2};
      farthest = 0;
      for (int j = 1; j < k; j++)
        if (results[j].distance2 > results[farthest].distance2) farthest = j;
      bound = results[farthest].distance2;
    }
    return;
  }
  const KDNode* c0 = node->child(0);
  const KDNode* c1 = node->child(1);
  const float d0 = c0->box.distance2(p), d1 = c1->box.distance2(p);
  if (d0 > bound && d1 > bound) return;
  // Searching the nearer box first tends to tighten bound early, and the other box is checked
  // against the tightened value below.
  const bool oneFirst = d1 < d0;
  nearestIn(oneFirst ? c1 : c0, p, results, k, held, farthest, bound, control);
  if (held == k) bound = results[farthest].distance2;
  const float other = oneFirst ? d0 : d1;
  if (other <= bound) nearestIn(oneFirst ? c0 : c1, p, results, k, held, farthest, bound, control);
}

namespace {

// Zero inside the box; outside, only the axes on which p lies beyond a face add to the length.
double boxDistance(const Box& box, const double p[3]) {
  double d2 = 0;
  for (int k = 0; k < 3; k++) {
    const double lo = box.pmin[k] - p[k], hi = p[k] - box.pmax[k];
    const double out = lo > 0 ? lo : (hi > 0 ? hi : 0);
    d2 += out * out;
  }
  return std::sqrt(d2);
}

// Whether the spheres around the ray's line (radius + slope t at t) meet
// the box for some t in range: they hold the whole cone, so this never
// misses where the cone meets the box without an edge, a corner or the
// line itself doing so (the cone dipping into a face). Distance minus
// radius is convex in t: a ternary search finds its least value.
bool sweptSpheresHitBox(const Box& box, const iKDTree::Ray& ray, double t0, double t1) {
  const auto gap = [&](double t) {
    const double p[3] = {ray.origin[0] + t * ray.dir[0], ray.origin[1] + t * ray.dir[1],
                         ray.origin[2] + t * ray.dir[2]};
    return boxDistance(box, p) - (ray.radiusSlope * t + ray.radius);
  };
  // Each round keeps two thirds of the interval, so 60 rounds reduce it to about 3e-11 of its
  // length; the tolerance usually ends the loop sooner.
  for (int i = 0; i < 60 && t1 - t0 > 1e-9 * (1 + std::fabs(t0)); i++) {
    const double a = t0 + (t1 - t0) / 3, b = t1 - (t1 - t0) / 3;
    if (gap(a) < gap(b))
      t1 = b;
    else
      t0 = a;
  }
  return gap(t0) <= 0 || gap(t1) <= 0;
}

}  // namespace

// Goes from cheap tests to dear ones: the axis through the box, a corner in the cone, an edge
// crossing its surface, then the swept spheres. The last step can accept a box the exact cone just
// misses, which costs findInCone an extra visit but no wrong item, as each centre is tested there.
bool coneHitsBox(const Box& box, const iKDTree::Ray& ray) {
  double nearT, farT;
  if (slabs(box, ray, nearT, farT)) return true;
  const double o[3] = {ray.origin[0], ray.origin[1], ray.origin[2]};
  const Vector d(ray.dir[0], ray.dir[1], ray.dir[2]);
  const double dl2 = KUtils::dotd(d, d);
  Vector corner[8];
  double t[8];
  int cls[8];
  // Bits 0, 1 and 2 of k choose pmax for x, y and z, so corner 5 is (pmax.x, pmin.y, pmax.z).
  for (int k = 0; k < 8; k++) {
    corner[k] =
        Vector(k & 1 ? box.pmax.x : box.pmin.x, k & 2 ? box.pmax.y : box.pmin.y, k & 4 ? box.pmax.z : box.pmin.z);
    const double w[3] = {corner[k].x - o[0], corner[k].y - o[1], corner[k].z - o[2]};
    t[k] = (w[0] * d.x + w[1] * d.y + w[2] * d.z) * ray.invLen2;
    cls[k] = t[k] <= ray.tMin ? 0 : (t[k] <= ray.tMax ? 1 : 2);
    if (cls[k] == 1) {
      // Squared distance from the axis by Pythagoras: the corner's squared distance from the
      // origin less that of its projection.
      const double q2 = w[0] * w[0] + w[1] * w[1] + w[2] * w[2] - t[k] * t[k] * dl2;
      const double rad = ray.radiusSlope * t[k] + ray.radius;
      if (rad * rad > q2) return true;
    }
  }
  // The two numbers of each pair differ in one bit, which makes them the ends of a box edge.
  static const int edges[12][2] = {{0, 2}, {4, 6}, {0, 4}, {1, 5}, {0, 1}, {2, 3},
                                   {1, 3}, {5, 7}, {2, 6}, {3, 7}, {4, 5}, {6, 7}};
  for (const auto& e : edges) {
    const int i = e[0], j = e[1];
    // The parameter changes linearly along an edge, so two ends both before or both beyond the
    // range leave nothing of the edge in it.
    if (cls[i] == cls[j] && cls[i] != 1) continue;
    // Edge point P(s) = A + s (B - A): the distance to the line equals the
    // cone radius at the point's parameter, a quadratic in s.
    const double wa[3] = {corner[i].x - o[0], corner[i].y - o[1], corner[i].z - o[2]};
    const double ev[3] = {static_cast<double>(corner[j].x) - corner[i].x,
                          static_cast<double>(corner[j].y) - corner[i].y,
                          static_cast<double>(corner[j].z) - corner[i].z};
    const double dt = t[j] - t[i];
    const double ee = ev[0] * ev[0] + ev[1] * ev[1] + ev[2] * ev[2];
    const double we = wa[0] * ev[0] + wa[1] * ev[1] + wa[2] * ev[2];
    const double ww = wa[0] * wa[0] + wa[1] * wa[1] + wa[2] * wa[2];
    const double k0 = ray.radiusSlope * t[i] + ray.radius;
    const double a = ee - dt * dt * dl2 - ray.radiusSlope * ray.radiusSlope * dt * dt;
    const double b = 2 * we - 2 * t[i] * dt * dl2 - 2 * ray.radiusSlope * dt * k0;
    const double c = ww - t[i] * t[i] * dl2 - k0 * k0;
    double roots[2];
    int nroots = 0;
    // With no usable square term the equation is solved as b*s + c = 0; if b vanishes too, the
    // edge gives no crossing.
    if (std::fabs(a) < 1e-6) {
      if (std::fabs(b) >= 1e-8) roots[nroots++] = -c / b;
    } else {
      const double disc = b * b - 4 * a * c;
      if (disc >= 0) {
        const double r = std::sqrt(disc);
        roots[nroots++] = (-b - r) / (2 * a);
        roots[nroots++] = (-b + r) / (2 * a);
      }
    }
    for (int n = 0; n < nroots; n++) {
      const double s = roots[n];
      // Written as a negation so that a NaN root is also passed over.
      if (!(s > 0 && s < 1)) continue;
      const double ts = t[i] + s * dt;
      if (ts >= ray.tMin && ts < ray.tMax) return true;
    }
  }
  // What the box holds lies between its corners' parameters.
  double lo = t[0], hi = t[0];
  for (int k = 1; k < 8; k++) {
    lo = std::min(lo, t[k]);
    hi = std::max(hi, t[k]);
  }
  lo = std::max(lo, ray.tMin);
  hi = std::min(hi, ray.tMax);
  return lo <= hi && sweptSpheresHitBox(box, ray, lo, hi);
}

// Returns the item whose centre lies in the cone with the smallest t along the axis, or -1, and
// leaves tMax at that t.
int iKDTree::KDNode::findInCone(const iKDTree* tree, Ray& ray, TraverseControl* control) const {
  if (!coneHitsBox(box, ray)) return -1;
  if (isLeaf()) {
    if (control) control->onLeaf(tree, this);
    int answer = -1;
    for (int i = 0; i < count; i++) {
      const int item = items[i];
      if (control && control->skip(item)) continue;
      const Vector c = sub(tree->getItemCenter(item), ray.origin);
      const double t = (static_cast<double>(c.x) * ray.dir[0] + static_cast<double>(c.y) * ray.dir[1] +
                        static_cast<double>(c.z) * ray.dir[2]) *
                       ray.invLen2;
      const double q[3] = {c.x - ray.dir[0] * t, c.y - ray.dir[1] * t, c.z - ray.dir[2] * t};
      const double q2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2];
      const double rad = ray.radiusSlope * t + ray.radius;
      if (q2 > rad * rad) continue;
      // onItem sees items before their range is checked, so t may lie outside tMin to tMax. A
      // result of true keeps the item from becoming the answer and leaves tMax alone; a control
      // that wants all items in the cone must return true, or the shrinking range cuts off later
      // boxes.
      if (control && control->onItem(item, t, q2)) continue;
      if (ray.tMin < t && t <= ray.tMax) {
        ray.tMax = t;
        answer = item;
      }
    }
    return answer;
  }
  int first = 0;
  if (axis < 3) first = split < ray.origin[axis] ? 1 : 0;
  const int a = child(first)->findInCone(tree, ray, control);
  const int b = child(1 - first)->findInCone(tree, ray, control);
  // The second child was searched with the tMax left by the first, so its answer is at least as
  // near.
  return b != -1 ? b : a;
}

// Descends by the split planes alone, without looking at boxes, so a point outside the tree's box
// still ends in a leaf.
const iKDTree::KDNode* iKDTree::findLeaf(const Vector& p) const {
  const KDNode* node = &root;
  while (!node->isLeaf()) {
    int side;
    if (node->axis == 3) {
      const MBNode* mb = node->asMB();
      side = KUtils::dot(p - mb->planePoint, mb->planeNormal) > 0 ? 1 : 0;
    } else {
      side = node->split < p[node->axis] ? 1 : 0;
    }
    node = node->child(side);
  }
  return node;
}
