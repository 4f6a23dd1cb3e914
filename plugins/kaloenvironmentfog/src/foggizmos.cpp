/*
 * Finds where a world segment enters and leaves a fog gizmo, and how far a point lies from a
 * gizmo's surface. Sphere, box, cylinder and mesh take points into their own space through
 * worldToGizmo, while the boundary box stays in world space; crossings always come back as world
 * distances from the segment's start. The primitives clip the segment to one pair, whereas the
 * mesh gathers its faces first, builds a search tree on the first query and can give several
 * pairs. For a moving sphere, box or cylinder, intersectAt asks a copy placed at the wanted time.
 */
#include "foggizmos.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "kutils/debugoutput.h"

namespace KaloFog {
namespace {

double distance(const WorldPoint& a, const WorldPoint& b) {
  const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The crossing [uIn, uOut] of the segment's parameter as world distances.
int crossing(const WorldPoint& start, const WorldPoint& end, double uIn, double uOut, double& entry, double& exit) {
  // An affine transform keeps fractions along a segment, so those found in gizmo space hold in the
  // world even for a scaled gizmo. On a segment 10 long, 0.25 and 0.75 become 2.5 and 7.5.
  const double w = distance(start, end);
  entry = uIn * w;
  exit = uOut * w;
  return 2;
}

}  // namespace

void KEFGizmoInfoBase::toGizmo(const WorldPoint& p, double out[3]) const {
  // Row vector times matrix, in double precision.
  for (int c = 0; c < 3; c++) {
    out[c] = p.x * double(worldToGizmo.GetRow(0)[c]) + p.y * double(worldToGizmo.GetRow(1)[c]) +
             p.z * double(worldToGizmo.GetRow(2)[c]) + double(worldToGizmo.GetRow(3)[c]);
  }
}

int KEFGizmoInfoBase::intersect(const WorldPoint& start, const WorldPoint& end, double* distances, int capacity) const {
  // The result is a pair or nothing, so a buffer too small for both gets neither.
  if (capacity < 2) return 0;
  double a = 0, b = 0;
  if (clipSegment(start, end, a, b) != 2) return 0;
  distances[0] = a;
  distances[1] = b;
  return 2;
}

// Blends the gizmo-to-world matrices and inverts the result, because the gizmo's own placement is
// what moves evenly. Growing from scale 1 to 3, it has scale 2 halfway; blending the inverses 1
// and 1/3 would give 2/3, a scale of 1.5.
Matrix3 KEFGizmoInfoBase::worldToGizmoAt(double t) const {
  if (!moving) return worldToGizmo;
  const Matrix3 a = worldToGizmo.Inverse(), b = worldToGizmoEnd.Inverse();
  Matrix3 m;
  const float w = float(t);
  for (int r = 0; r < 4; r++) m.SetRow(r, a.GetRow(r) * (1.0f - w) + b.GetRow(r) * w);
  return m.Inverse();
}

int intersectAt(const KEFGizmoInfoBase& g, double t, const WorldPoint& start, const WorldPoint& end, double* distances,
                int capacity) {
  if (!g.moving) return g.intersect(start, end, distances, capacity);
  const float w = float(std::clamp(t, 0.0, 1.0));
  const auto mix = [w](float a, float b) { return a * (1.0f - w) + b * w; };
  // The copies are made with their concrete type, so they keep their own sizes and clipSegment,
  // and `g` itself stays untouched. The matrix is asked of `g`, which still counts as moving.
  const auto place = [&](KEFGizmoInfoBase& at) {
    at.worldToGizmo = g.worldToGizmoAt(w);
    at.moving = 0;
    return at.intersect(start, end, distances, capacity);
  };
  switch (g.getType()) {
    case 0: {
      KEFGizmoSphere at = static_cast<const KEFGizmoSphere&>(g);
      // A radius going from 10 to 20 is 12.5 at t = 0.25.
      at.radius = mix(at.radius, at.radiusEnd);
      return place(at);
    }
    case 1: {
      KEFGizmoBox at = static_cast<const KEFGizmoBox&>(g);
      at.length = mix(at.length, at.lengthEnd);
      at.width = mix(at.width, at.widthEnd);
      at.height = mix(at.height, at.heightEnd);
      return place(at);
    }
    case 2: {
      KEFGizmoCylinder at = static_cast<const KEFGizmoCylinder&>(g);
      at.radius = mix(at.radius, at.radiusEnd);
      at.height = mix(at.height, at.heightEnd);
      return place(at);
    }
    // Other types ignore `t` and are met where worldToGizmo puts them.
    default: return g.intersect(start, end, distances, capacity);
  }
}

int intersectAt(const KEFGizmoInfoBase& g, double t, const WorldPoint& start, const WorldPoint& end, double* distances,
                int capacity, GizmoHitPoint** points, GizmoHitPool& pool) {
  const int n = intersectAt(g, t, start, end, distances, capacity);
  const double dir[3] = {end.x - start.x, end.y - start.y, end.z - start.z};
  const double length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
  // A segment without length gets weight 0, which puts its points at the start instead of dividing
  // by zero.
  const double w = length > 0.0 ? 1.0 / length : 0.0;
  for (int i = 0; i < n; i++) {
    GizmoHitPoint* p = pool.take();
    p->x = float(start.x + dir[0] * distances[i] * w);
    p->y = float(start.y + dir[1] * distances[i] * w);
    p->z = float(start.z + dir[2] * distances[i] * w);
    points[i] = p;
  }
  return n;
}

KEFGizmoMesh::KEFGizmoMesh() : tree(std::make_unique<MeshGizmoTree>()) {}
KEFGizmoMesh::~KEFGizmoMesh() = default;

// Faces have to be added before the first query, since the tree is built only once. The corner
// order matters: the cross product of the two edges is the normal that intersect uses to tell
// entering from leaving. Face numbers are stored one higher, so face 0 gets id 1.
void KEFGizmoMesh::addFace(const Point3& a, const Point3& b, const Point3& c, int faceNumber) {
  MeshGizmoTriangle* f = tree->newFace();
  f->p0 = KUtils::Vector(a.x, a.y, a.z);
  f->e1 = KUtils::Vector(b.x - a.x, b.y - a.y, b.z - a.z);
  f->e2 = KUtils::Vector(c.x - a.x, c.y - a.y, c.z - a.z);
  f->faceId = faceNumber + 1;
  localBox += a;
  localBox += b;
  localBox += c;
}

void KEFGizmoMesh::build() const {
  if (built()) return;
  std::lock_guard<std::mutex> g(treeLock);
  // Asked again under the lock, as another thread may have built the tree while this one waited.
  // The flag is raised last, with release order, so the finished tree is published along with it.
  if (treeBuilt.load(std::memory_order_relaxed)) return;
  KUtils::debugPrintf("Building mesh gizmo SD tree\n");
  tree->threadedBuild = 0;
  tree->memoryLine = 1;
  tree->build(nullptr, nullptr, 0, 1);
  treeBuilt.store(true, std::memory_order_release);
}

int KEFGizmoMesh::intersect(const WorldPoint& start, const WorldPoint& end, double* distances, int capacity) const {
  build();
  if (capacity <= 0 || !distances || tree->numFaces() == 0) return 0;
  double p0[3], p1[3];
  toGizmo(start, p0);
  toGizmo(end, p1);
  const double d[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (!(len > 0.0)) return 0;
  // Turns gizmo distances into world ones. If 10 world units are 5 in the gizmo, k is 2 and a hit
  // at 1.5 is reported as 3.
  const double k = distance(start, end) / len;
  const KUtils::Vector n(float(d[0] / len), float(d[1] / len), float(d[2] / len));
  // N . d of the face hit: the sign tells entering (< 0) from leaving.
  const auto facing = [&](const MeshGizmoTriangle* f, const KUtils::Vector& along) {
    return double(dot(cross(f->e1, f->e2), along));
  };
  // Inside when the nearest surface either way faces away from the start.
  double t = 0;
  float w[3];
  bool inside = false;
  // The search runs far past the segment's end, since the face that shows the start to be inside
  // may lie beyond it. Only if this finds no face being left is the opposite direction tried.
  if (const MeshGizmoTriangle* f = tree->intersect(p0, n, 0.0, 1e18, t, w)) inside = facing(f, n) > 1e-10;
  if (!inside)
    if (const MeshGizmoTriangle* f = tree->intersect(p0, -n, 0.0, 1e18, t, w)) inside = facing(f, -n) > 1e-10;
  int count = 0;
  // Entries and exits must alternate. A start inside counts as an entry at 0, so an exit is wanted
  // next, and a face of the wrong kind is skipped without being recorded.
  bool wantExit = inside;
  if (inside) distances[count++] = 0.0;
  double s = 0.0;
  while (count < capacity) {
    double th = 0;
    const MeshGizmoTriangle* f = tree->intersect(p0, n, s, len, th, w);
    if (!f) break;
    // (Faces met again at the same distance are stepped over.)
    s = std::max(th, s) + 1e-6 * std::max(1.0, th);
    const bool exit = facing(f, n) >= 0.0;
    if (exit == wantExit) {
      distances[count++] = th * k;
      wantExit = !wantExit;
    }
  }
  if (count % 2 == 1 && count < capacity + 1) distances[count++] = len * k;
  return count;
}

float KEFGizmoMesh::distanceToBoundary(const WorldPoint& p, float r) const {
  build();
  // Without faces the answer is 2r, beyond the range asked for; with no face within r it is r
  // itself. Otherwise it is the distance to the nearest face in gizmo units, the same on either
  // side of the surface.
  if (!tree->root || tree->numFaces() == 0) return 2.0f * r;
  double q[3];
  toGizmo(p, q);
  float d2 = 0, w[3];
  if (!tree->findNearest(KUtils::Vector(float(q[0]), float(q[1]), float(q[2])), r, d2, w)) return r;
  return std::sqrt(d2);
}

// Narrows [uIn, uOut] to the part of the segment between lo and hi on one axis; false means that
// it misses the slab. Going from -5 to 15 through 0..10 gives 0.25 and 0.75. Callers start with 0
// and 1 and must compare the two at the end, as each slab may be crossed at a different time.
bool clipSlab(double a0, double a1, double lo, double hi, double& uIn, double& uOut) {
  const double delta = a1 - a0;
  if (delta > 0.0) {
    const double s = std::max(lo, a0), e = std::min(hi, a1);
    if (s > e) return false;
    // A segment almost parallel to the slab leaves the range as it is: it already overlaps the
    // slab, and dividing by so small a delta would give wild fractions.
    if (!(delta < 1e-6)) {
      uIn = std::max(uIn, (s - a0) / delta);
      uOut = std::min(uOut, (e - a0) / delta);
    }
  } else {
    // Moving downwards the segment meets hi first, so the upper end gives the entry. A delta of
    // zero also comes here and is only tested for lying within the slab.
    const double s = std::max(lo, a1), e = std::min(hi, a0);
    if (s > e) return false;
    if (!(delta > -1e-6)) {
      uIn = std::max(uIn, (e - a0) / delta);
      uOut = std::min(uOut, (s - a0) / delta);
    }
  }
  return true;
}

int KEFGizmoSphere::clipSegment(const WorldPoint& start, const WorldPoint& end, double& entry, double& exit) const {
  double p0[3], p1[3];
  toGizmo(start, p0);
  toGizmo(end, p1);
  const double d[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const double r = radius;
  // Solves a·u² + 2b·u + c = 0 for the fraction u. Radius 5 and a segment from x = -10 to 10
  // through the centre give a = 400, b = -200, c = 75 and a root of 100, so u is 0.25 and 0.75 and
  // the distances are 5 and 15.
  const double b = p0[0] * d[0] + p0[1] * d[1] + p0[2] * d[2];
  const double a = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  const double c = p0[0] * p0[0] + p0[1] * p0[1] + p0[2] * p0[2] - r * r;
  const double disc = b * b - a * c;
  if (disc < -1e-10 || a <= 0.0) return 0;
  const double root = std::sqrt(std::max(disc, 0.0));
  if (!(disc > 0.0)) return 0;
  const double u1 = (root - b) / a, u2 = -(b + root) / a;
  const double uOut = std::min(std::max(u1, u2), 1.0), uIn = std::max(std::min(u1, u2), 0.0);
  // Both ends were clamped to the segment, so a sphere wholly before or behind it leaves an empty
  // range. A mere touch counts as a miss too.
  if (!(uOut > uIn)) return 0;
  return crossing(start, end, uIn, uOut, entry, exit);
}

int KEFGizmoBox::clipSegment(const WorldPoint& start, const WorldPoint& end, double& entry, double& exit) const {
  double p0[3], p1[3];
  toGizmo(start, p0);
  toGizmo(end, p1);
  // The box is centred in x (width) and y (length) but stands on z = 0 and rises to its height.
  const double lo[3] = {-0.5 * width, -0.5 * length, 0.0}, hi[3] = {0.5 * width, 0.5 * length, double(height)};
  double uIn = 0.0, uOut = 1.0;
  for (int k = 0; k < 3; k++)
    if (!clipSlab(p0[k], p1[k], lo[k], hi[k], uIn, uOut)) return 0;
  if (!(uIn < uOut)) return 0;
  return crossing(start, end, uIn, uOut, entry, exit);
}

int KEFGizmoBoundaryBox::clipSegment(const WorldPoint& start, const WorldPoint& end, double& entry,
                                     double& exit) const {
  // The box limits are compared with world coordinates directly, so no transform is applied.
  const double p0[3] = {start.x, start.y, start.z}, p1[3] = {end.x, end.y, end.z};
  double uIn = 0.0, uOut = 1.0;
  for (int k = 0; k < 3; k++)
    if (!clipSlab(p0[k], p1[k], boxMin[k], boxMax[k], uIn, uOut)) return 0;
  if (!(uOut > uIn)) return 0;
  return crossing(start, end, uIn, uOut, entry, exit);
}

int KEFGizmoCylinder::clipSegment(const WorldPoint& start, const WorldPoint& end, double& entry, double& exit) const {
  double p0[3], p1[3];
  toGizmo(start, p0);
  toGizmo(end, p1);
  const double d[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const double w = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  const double worldLen = distance(start, end);
  if (!(w > 0.0)) return 0;
  const double k = worldLen / w;
  double eIn = 0.0, eOut = 1.0;
  if (!clipSlab(p0[2], p1[2], 0.0, height, eIn, eOut)) return 0;
  const double n[2] = {d[0] / w, d[1] / w};
  const double r = radius;
  const double f = p0[0] * n[0] + p0[1] * n[1];
  const double g = n[0] * n[0] + n[1] * n[1];
  const double h = f * f - (p0[0] * p0[0] + p0[1] * p0[1] - r * r) * g;
  if (h < 1e-10) return 0;
  const double root = std::sqrt(h);
  // The caps' fractions are multiplied by w to match the side's gizmo distances before the
  // tightest limits are taken, and k then makes them world distances. For radius 5, height 10 and
  // a segment from (-10, 0, 5) to (10, 0, 5), the side gives 5 and 15 and the caps do not narrow
  // it.
  const double out = std::min(std::min((root - f) / g, eOut * w), w) * k;
  const double in = std::max(std::max(-(f + root) / g, eIn * w), 0.0) * k;
  if (!(out - in > 1e-10)) return 0;
  entry = in;
  exit = out;
  return 2;
}

// Depth below the surface in gizmo units, or -1 when it is r or more. With radius 10 and r = 5, a
// point 7 from the centre gives 3 and one 2 from the centre gives -1. A point outside gives its
// negative distance, so a negative result does not tell outside from deep inside.
float KEFGizmoSphere::distanceToBoundary(const WorldPoint& p, float r) const {
  double q[3];
  toGizmo(p, q);
  const float depth = radius - float(std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]));
  return depth >= r ? -1.0f : depth;
}

namespace {

// The smallest of the axis depths when all are positive and below r; -1
// otherwise.
float smallestDepth(std::initializer_list<float> depths, float r) {
  float m = 1e30f;
  for (float d : depths) {
    // Written as a negation so that a NaN depth is refused as well.
    if (!(d > 0.0f)) return -1.0f;
    m = std::min(m, d);
  }
  return m < r ? m : -1.0f;
}

}  // namespace

float KEFGizmoBox::distanceToBoundary(const WorldPoint& p, float r) const {
  double q[3];
  toGizmo(p, q);
  // The z depth is taken from mid-height because the box stands on its base: with height 10, a
  // point at z = 2 has 5 - 3 = 2.
  return smallestDepth({0.5f * width - float(std::fabs(q[0])), 0.5f * length - float(std::fabs(q[1])),
                        0.5f * height - float(std::fabs(q[2] - 0.5 * height))},
                       r);
}

float KEFGizmoCylinder::distanceToBoundary(const WorldPoint& p, float r) const {
  double q[3];
  toGizmo(p, q);
  // The nearer of caps and side decides; the side's depth is the radius less the distance from the
  // z axis.
  return smallestDepth(
      {0.5f * height - float(std::fabs(q[2] - 0.5 * height)), radius - float(std::sqrt(q[0] * q[0] + q[1] * q[1]))}, r);
}

float KEFGizmoBoundaryBox::distanceToBoundary(const WorldPoint& p, float r) const {
  const double v[3] = {p.x, p.y, p.z};
  float d[3];
  // On each axis the nearer of the two faces counts, and a point outside gets a negative value
  // there, which makes the result -1.
  for (int k = 0; k < 3; k++) d[k] = float(std::min(v[k] - boxMin[k], boxMax[k] - v[k]));
  return smallestDepth({d[0], d[1], d[2]}, r);
}

}  // namespace KaloFog
