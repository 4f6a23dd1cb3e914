// The simple primitives.
#include "displacement/primitives.h"

#include <cmath>

#include "displacement/raytests.h"
#include "displacement/triangleparts.h"

namespace KUtils {

namespace {

// Intersects rays with mesh triangles, spheres, discs, strips and a moving box, singly or in
// bunches, and gives their normals and bounding boxes. Single rays and bunch slots are mostly
// reduced to one common ray form so that both share a geometric test; a bunch goes through one
// loop that skips ids, runs the test and stores nearer hits. Moving shapes refuse times outside
// their interval, bring their geometry to the ray's time and then use the same test as the static
// ones. Their boxes consist of a shape extrapolated to time 0 and a range of velocities.
constexpr float kClamp = 1e20f;

// Keeps infinite or huge coordinates finite in the boxes. A NaN fails both comparisons and passes
// through unchanged.
float clampCoord(float x) { return x > kClamp ? kClamp : (x < -kClamp ? -kClamp : x); }
void addClamped(Box& b, const Vector& p) { b.addPoint(Vector(clampCoord(p.x), clampCoord(p.y), clampCoord(p.z))); }

Vector lerp(const Vector& a, const Vector& b, float s) { return a + (b - a) * s; }
float lerp(float a, float b, float s) { return a + (b - a) * s; }
// Maps time to 0..1 over the interval: t0 = 2, t1 = 4 and time 3.5 give 0.75. An empty interval
// gives 0, the first pose, instead of dividing by zero. Times outside are not clamped, which is
// why callers that intersect check outsideTimes first.
float motionParam(float t0, float t1, float time) { return t1 != t0 ? (time - t0) / (t1 - t0) : 0.0f; }
// A NaN time lies outside every interval.
bool outsideTimes(float t0, float t1, float time) { return !(time >= t0 && time <= t1); }

Vector vec(const float d[3]) { return Vector(d[0], d[1], d[2]); }

// Writes the hit of ray record r.
void recordHit(RayRecord& r, double t, GenericPrimitive* p, int id, const double w[3], float extra) {
  r.hitDist = t;
  r.hitPrim = p;
  r.hitId = id;
  setHitWeights(r, w[0], w[1], w[2]);
  r.extra = extra;
}
void recordHit(HitBunch& h, int slot, double t, GenericPrimitive* p, int id, const double w[3], float extra) {
  h.dist[slot] = t;
  h.prim[slot] = p;
  h.id[slot] = id;
  h.w[slot][0] = float(w[0]);
  h.w[slot][1] = float(w[1]);
  h.w[slot][2] = float(w[2]);
  h.extra[slot] = extra;
  h.hit[slot] = 1;
}

// One ray as the shared per-primitive tests take it.
struct OneRay {
  // lower and upper bound the permitted distances, while current is the nearest hit so far. They
  // are kept apart because the tests treat equality differently for each.
  double org[3];
  Vector dir;
  float time;
  double lower, upper, current;
};
OneRay fromRecord(const RayRecord& r) {
  return OneRay{{r.origin[0], r.origin[1], r.origin[2]}, r.dir, r.time, r.tmin, r.tmax, r.hitDist};
}
OneRay fromBunch(const RayBunch& b, const HitBunch& h, int slot, double lower, double upper) {
  return OneRay{{b.origin[slot][0], b.origin[slot][1], b.origin[slot][2]},
                vec(b.dir[slot]),
                b.time[slot],
                lower,
                upper,
                h.dist[slot]};
}

// Runs `test` (OneRay, double& t, double w[3], float& extra, bool packet)
// for every listed slot not skipping the primitive's id.
template <class F>
int runPacket(GenericPrimitive* self, int skipAs, const RayBunch& rays, HitBunch& hits, const double* lower,
              const double* upper, const int* list, int count, F&& test) {
  int any = 0;
  for (int i = 0; i < count; i++) {
    const int r = list[i];
    // skipAs serves both as the id a ray may ask to skip and as the id stored with a hit, so a ray
    // can leave out the primitive it starts on.
    if (rays.skipId[r] == skipAs) continue;
    OneRay ray = fromBunch(rays, hits, r, lower[r], upper[i]);
    double t = 0.0, w[3] = {0, 0, 0};
    float extra = 0.0f;
    // The shared tests may accept a distance equal to the current one, but here it must be
    // strictly nearer, so among equal hits in a bunch the first one stays.
    if (test(ray, t, w, extra) && t < hits.dist[r]) {
      recordHit(hits, r, t, self, skipAs, w, extra);
      any = 1;
    }
  }
  return any;
}

// Plane hit of a disc or strip: distance with its interval and current
// distance tests left to the caller.
bool planeHit(const Vector& n, double offset, const OneRay& r, double& t) {
  // Uses the plane as n . x + offset = 0. With n = (0,0,1), offset -5, origin z = 1 and direction
  // z = 2, t is 2. A ray parallel to the plane, or a zero normal, gives dn = 0 and no hit.
  const double dn = dotd(r.dir, n);
  if (dn == 0.0) return false;
  t = -(double(n.x) * r.org[0] + double(n.y) * r.org[1] + double(n.z) * r.org[2] + offset) / dn;
  return true;
}

// r2 is the squared radius, so the distance from the centre is compared without a square root.
bool discTest(const Vector& c, const Vector& n, double offset, float r2, const OneRay& r, double& t) {
  if (!planeHit(n, offset, r, t)) return false;
  const double q[3] = {r.org[0] + r.dir.x * t - c.x, r.org[1] + r.dir.y * t - c.y, r.org[2] + r.dir.z * t - c.z};
  if (q[0] * q[0] + q[1] * q[1] + q[2] * q[2] > double(r2)) return false;
  // Both ends of the interval are excluded, but a distance equal to the current hit is accepted.
  return t > r.lower && t < r.upper && t <= r.current;
}

// Measures the plane hit in the strip's own axes, from 0 to L along a and from -W to W along s.
// extra returns the fraction of the length, so a hit at u = 3 on a strip with L = 4 gives 0.75.
bool stripTest(const Vector& P, const Vector& a, const Vector& s, const Vector& n, double offset, float L, float W,
               const OneRay& r, double& t, float& extra) {
  if (!planeHit(n, offset, r, t)) return false;
  const double h[3] = {r.org[0] + r.dir.x * t - P.x, r.org[1] + r.dir.y * t - P.y, r.org[2] + r.dir.z * t - P.z};
  const double u = a.x * h[0] + a.y * h[1] + a.z * h[2];
  // Written as negated range checks so that a NaN is rejected too.
  if (!(u >= 0.0 && u <= L)) return false;
  const double w = s.x * h[0] + s.y * h[1] + s.z * h[2];
  if (!(w >= -double(W) && w <= double(W))) return false;
  if (!(t > r.lower && t < r.upper && t <= r.current)) return false;
  extra = float(u / L);
  return true;
}

// Sphere roots; `strictCurrent` rejects a near root equal to the current
// distance too.
bool sphereTest(const Vector& c, float radius, const OneRay& r, bool strictCurrent, double& t) {
  // Solves the quadratic for the distance, with the origin taken relative to the centre; the
  // direction need not have unit length. For radius 1, origin z = -3 and direction z = 1, A = 1, B
  // = -6 and C = 8, so the roots are 2 and 4.
  const double k[3] = {r.org[0] - c.x, r.org[1] - c.y, r.org[2] - c.z};
  const double d[3] = {r.dir.x, r.dir.y, r.dir.z};
  const double A = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  const double B = 2.0 * (d[0] * k[0] + d[1] * k[1] + d[2] * k[2]);
  const double C = k[0] * k[0] + k[1] * k[1] + k[2] * k[2] - double(radius) * double(radius);
  const double disc = B * B - 4.0 * A * C;
  // Written so that a NaN anywhere (a ray with a NaN direction or origin)
  // fails every test: such a ray meets nothing.
  if (!(disc >= 0.0) || !(A > 0.0)) return false;
  const double sq = std::sqrt(disc);
  const double ta = (-B - sq) / (2.0 * A), tb = (-B + sq) / (2.0 * A);
  const double nearT = ta < tb ? ta : tb, farT = ta < tb ? tb : ta;
  // Checked even when the near root lies behind the start: if it is already too far, the far root
  // is as well.
  if (!(nearT < r.upper) || !(nearT <= r.current) || (strictCurrent && !(nearT < r.current))) return false;
  double hitT = nearT;
  // A near root equal to lower still counts. From the centre of a unit sphere with lower = 0 the
  // roots are -1 and 1, so the hit is at 1.
  if (!(nearT >= r.lower)) {
    // Starting inside: the way out. It must lie inside the interval too.
    if (!(farT > r.lower && farT < r.upper && farT <= r.current)) return false;
    hitT = farT;
  }
  t = hitT;
  return true;
}

// Finds tight boxes for the two parts of a sphere cut by an axis plane. The part without the
// centre is a cap no wider than the cut circle of radius b; the other part needs the full radius.
// With r = 5 and the plane 3 to the right of the centre, b is 4, so the right box spans 3 to 5 on
// the axis and 4 each way across it.
void sphereBoxSplit(const Vector& c, float r, int axis, float pos, StaticBox& left, StaticBox& right) {
  const float d = pos - c[axis];
  const float q = r * r - d * d;
  const float b = q > 0.0f ? std::sqrt(q) : 0.0f;
  StaticBox full(c - Vector(r, r, r), c + Vector(r, r, r));
  StaticBox cap(c - Vector(b, b, b), c + Vector(b, b, b));
  if (d < 0.0f) {
    // The cap's box is copied first and then overwritten on the split axis, where b does not
    // describe its extent.
    left = cap;
    left.pmin[axis] = c[axis] - r;
    left.pmax[axis] = pos;
    right = full;
    right.pmin[axis] = pos;
  } else {
    right = cap;
    right.pmin[axis] = pos;
    right.pmax[axis] = c[axis] + r;
    left = full;
    left.pmax[axis] = pos;
  }
}

// A moving round shape's boxes: the shape extrapolated to time 0 and the
// box of the centre velocity widened by the radius velocity.
void roundMovingBox(float t0, float t1, const Vector& c0, const Vector& c1, float r0, float r1, MovingBox& out) {
  // With times 1 to 3, centre x from 2 to 6 and radius 1 to 2, the velocities are 2 and 0.5. At
  // time 0 the centre is 0 and the radius 0.5, so the position box is -0.5 to 0.5 and the motion
  // box 1.5 to 2.5. At time 3 these give 4 to 8, exactly the end sphere.
  const float span = t1 - t0;
  const Vector vc = span != 0.0f ? (c1 - c0) / span : Vector(0, 0, 0);
  const float vr = span != 0.0f ? (r1 - r0) / span : 0.0f;
  const Vector cz = c0 - vc * t0;
  // Extrapolating a growing radius back to time 0 can make it negative; its magnitude still gives
  // a valid extent.
  const float rz = std::fabs(r0 - vr * t0);
  const float avr = std::fabs(vr);
  out.init();
  out.t0 = t0;
  out.t1 = t1;
  addClamped(out.pos, cz - Vector(rz, rz, rz));
  addClamped(out.pos, cz + Vector(rz, rz, rz));
  addClamped(out.motion, vc - Vector(avr, avr, avr));
  addClamped(out.motion, vc + Vector(avr, avr, avr));
}

// The order of the corners matters to MovingStrip::getBox, which pairs corner k of one end with
// corner k of the other.
void stripCorners(const Vector& P, const Vector& a, const Vector& s, float L, float W, Vector c[4]) {
  c[0] = P + s * W;
  c[1] = P - s * W;
  c[2] = P + a * L + s * W;
  c[3] = P + a * L - s * W;
}

// Strip set-up of one end: false (normal zero) for a degenerate direction.
bool setupStrip(const Vector& P, const Vector& lengthDir, const Vector& up, Vector& side, Vector& along, Vector& normal,
                double& offset) {
  // A direction shorter than 1e-6 is refused. Only normal is written in that case; side, along and
  // offset keep what the caller had in them.
  if (lengthDir.lengthSqr() < 1e-12f) {
    normal = Vector(0, 0, 0);
    return false;
  }
  along = safeNormalize(lengthDir);
  const Vector u = safeNormalize(up);
  // up need not be perpendicular to the length, since the normal is rebuilt from side and along.
  // For a length along (1,0,0) and up (1,0,1), side is (0,-1,0) and normal (0,0,1).
  side = safeNormalize(cross(along, u));
  normal = safeNormalize(cross(side, along));
  offset = -dotd(P, normal);
  return true;
}

}  // namespace

// ---- static mesh triangle

void StaticMeshTriangle::setup(const TriangleMesh* m, int face) {
  // Only the mesh pointer and face number are kept. The corners are read anew for each query, so
  // the mesh must outlive the triangle.
  mesh = m;
  faceIndex = face;
}
void StaticMeshTriangle::corners(Vector& a, Vector& b, Vector& c) const {
  // The index is computed in 64 bits so that three times a large face number does not overflow
  // int.
  const int* f = mesh->faces + 3 * std::int64_t(faceIndex);
  a = mesh->vertices[f[0]];
  b = mesh->vertices[f[1]];
  c = mesh->vertices[f[2]];
}
int StaticMeshTriangle::intersectRay(RayRecord& ray) {
  if (ray.skipId == faceIndex) return 0;
  Vector a, b, c;
  corners(a, b, c);
  double t, w[3];
  // The two lowest ray flags together switch on an option of the triangle test; the bunch version
  // passes false for it.
  if (!rayTriangle(a, b, c, ray.origin, ray.dir, ray.tmin, ray.tmax, (ray.flags & 3) != 0, t, w)) return 0;
  recordHit(ray, t, this, faceIndex, w, 0.0f);
  return 1;
}
int StaticMeshTriangle::intersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper,
                                        const int* list, int count) {
  Vector a, b, c;
  corners(a, b, c);
  // The frame depends only on the triangle, so it is prepared once and reused for all rays in the
  // list.
  TriangleFrame f;
  f.set(a, b, c);
  return runPacket(this, faceIndex, rays, hits, lower, upper, list, count,
                   [&](const OneRay& r, double& t, double w[3], float&) {
                     const float d[3] = {r.dir.x, r.dir.y, r.dir.z};
                     return rayTriangle(f, r.org, d, r.lower, r.upper, false, t, w);
                   });
}
Vector StaticMeshTriangle::geometricNormal(const RayRecord&) {
  Vector a, b, c;
  corners(a, b, c);
  return triangleNormal(a, b, c);
}
Vector StaticMeshTriangle::geometricNormalBunch(const RayBunch&, const HitBunch&, int) {
  // The normal of a static triangle does not depend on the hit, so an empty record will do.
  return geometricNormal(RayRecord());
}
void StaticMeshTriangle::getBox(StaticBox& out) {
  Vector c[3];
  corners(c[0], c[1], c[2]);
  out.init();
  for (auto& p : c) out.addPoint(p);
}
void StaticMeshTriangle::splitBox(int axis, float pos, StaticBox& left, StaticBox& right) {
  Vector c[3];
  corners(c[0], c[1], c[2]);
  // Only the two low bits of axis select the axis; higher bits are dropped.
  splitTriangleBox(c, axis & 3, pos, left, right);
}

// ---- moving mesh triangle

void MovingMeshTriangle::setup(float a, float b, const Vector* const p[3], const Vector* const q[3], int face) {
  // Stores pointers to the vertices at both times, not copies, so the vertex arrays must stay
  // alive and in place.
  t0 = a;
  t1 = b;
  for (int i = 0; i < 3; i++) {
    at0[i] = p[i];
    at1[i] = q[i];
  }
  faceIndex = face;
}
void MovingMeshTriangle::cornersAt(float time, Vector c[3]) const {
  const float s = motionParam(t0, t1, time);
  for (int i = 0; i < 3; i++) c[i] = lerp(*at0[i], *at1[i], s);
}
int MovingMeshTriangle::intersectRay(RayRecord& ray) {
  // The time must be checked before cornersAt, which would extrapolate the corners beyond the
  // interval.
  if (ray.skipId == faceIndex || outsideTimes(t0, t1, ray.time)) return 0;
  Vector c[3];
  cornersAt(ray.time, c);
  double t, w[3];
  if (!rayTriangle(c[0], c[1], c[2], ray.origin, ray.dir, ray.tmin, ray.tmax, (ray.flags & 3) != 0, t, w)) return 0;
  recordHit(ray, t, this, faceIndex, w, 0.0f);
  return 1;
}
int MovingMeshTriangle::intersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper,
                                        const int* list, int count) {
  return runPacket(this, faceIndex, rays, hits, lower, upper, list, count,
                   [&](const OneRay& r, double& t, double w[3], float&) {
                     if (outsideTimes(t0, t1, r.time)) return false;
                     Vector c[3];
                     cornersAt(r.time, c);
                     return rayTriangle(c[0], c[1], c[2], r.org, r.dir, r.lower, r.upper, false, t, w);
                   });
}
Vector MovingMeshTriangle::geometricNormal(const RayRecord& hit) {
  Vector c[3];
  cornersAt(hit.time, c);
  return triangleNormal(c[0], c[1], c[2]);
}
Vector MovingMeshTriangle::geometricNormalBunch(const RayBunch& rays, const HitBunch&, int i) {
  Vector c[3];
  cornersAt(rays.time[i], c);
  return triangleNormal(c[0], c[1], c[2]);
}
void MovingMeshTriangle::getBox(MovingBox& out) {
  Vector pos[3], vel[3];
  movingCorners(pos, vel);
  movingTriangleBox(t0, t1, pos, vel, out);
}
void MovingMeshTriangle::splitBox(int axisCode, float pos, MovingBox& left, MovingBox& right) {
  Vector p[3], v[3];
  movingCorners(p, v);
  splitMovingTriangleBox(t0, t1, p, v, axisCode, pos, left, right);
}
// Rewrites the two stored poses as a position at time 0 and a velocity, the form the moving box
// functions take. From 4 at time 1 to 8 at time 3 this gives velocity 2 and position 2. An empty
// interval has velocity 0 and keeps the first pose.
void MovingMeshTriangle::movingCorners(Vector pos[3], Vector vel[3]) const {
  const float span = t1 - t0;
  for (int i = 0; i < 3; i++) {
    vel[i] = span != 0.0f ? (*at1[i] - *at0[i]) / span : Vector(0, 0, 0);
    pos[i] = *at0[i] - vel[i] * t0;
  }
}

// ---- spheres

int StaticSphere::intersectRay(RayRecord& ray) {
  if (ray.skipId == id) return 0;
  double t;
  if (!sphereTest(center, radius, fromRecord(ray), false, t)) return 0;
  // A sphere has no barycentric weights, so zeros are stored.
  const double w[3] = {0, 0, 0};
  recordHit(ray, t, this, id, w, 0.0f);
  return 1;
}
int StaticSphere::intersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper,
                                  const int* list, int count) {
  return runPacket(this, id, rays, hits, lower, upper, list, count, [&](const OneRay& r, double& t, double*, float&) {
    return sphereTest(center, radius, r, false, t);
  });
}
Vector StaticSphere::geometricNormal(const RayRecord& hit) {
  // The vector runs from the centre to the hit point and is not normalised, so its length is about
  // the radius. It points outwards even when the ray hit from inside. hitDist must still hold this
  // sphere's hit.
  return Vector(float(hit.origin[0] + hit.dir.x * hit.hitDist - center.x),
                float(hit.origin[1] + hit.dir.y * hit.hitDist - center.y),
                float(hit.origin[2] + hit.dir.z * hit.hitDist - center.z));
}
Vector StaticSphere::geometricNormalBunch(const RayBunch& rays, const HitBunch& hits, int i) {
  return Vector(float(rays.origin[i][0] + rays.dir[i][0] * hits.dist[i] - center.x),
                float(rays.origin[i][1] + rays.dir[i][1] * hits.dist[i] - center.y),
                float(rays.origin[i][2] + rays.dir[i][2] * hits.dist[i] - center.z));
}
void StaticSphere::getBox(StaticBox& out) {
  out = StaticBox(center - Vector(radius, radius, radius), center + Vector(radius, radius, radius));
}
void StaticSphere::splitBox(int axis, float pos, StaticBox& left, StaticBox& right) {
  sphereBoxSplit(center, radius, axis & 3, pos, left, right);
}

void MovingSphere::setup(float a, float b, const Vector& c0, const Vector& c1, float r0, float r1) {
  t0 = a;
  t1 = b;
  center0 = c0;
  center1 = c1;
  radius0 = r0;
  radius1 = r1;
}
int MovingSphere::intersectRay(RayRecord& ray) {
  if (ray.skipId == id || outsideTimes(t0, t1, ray.time)) return 0;
  const float s = motionParam(t0, t1, ray.time);
  double t;
  // The strict flag makes a single ray reject a near root equal to its current distance, unlike
  // StaticSphere. The bunch version can pass false because runPacket demands a nearer hit anyway.
  if (!sphereTest(lerp(center0, center1, s), lerp(radius0, radius1, s), fromRecord(ray), true, t)) return 0;
  const double w[3] = {0, 0, 0};
  recordHit(ray, t, this, id, w, 0.0f);
  return 1;
}
int MovingSphere::intersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper,
                                  const int* list, int count) {
  return runPacket(this, id, rays, hits, lower, upper, list, count, [&](const OneRay& r, double& t, double*, float&) {
    if (outsideTimes(t0, t1, r.time)) return false;
    const float s = motionParam(t0, t1, r.time);
    return sphereTest(lerp(center0, center1, s), lerp(radius0, radius1, s), r, false, t);
  });
}
Vector MovingSphere::geometricNormal(const RayRecord& hit) {
  // The centre has to be found at the hit's own time, or the normal would lean towards another
  // point of the motion.
  const Vector c = lerp(center0, center1, motionParam(t0, t1, hit.time));
  return Vector(float(hit.origin[0] + hit.dir.x * hit.hitDist - c.x),
                float(hit.origin[1] + hit.dir.y * hit.hitDist - c.y),
                float(hit.origin[2] + hit.dir.z * hit.hitDist - c.z));
}
Vector MovingSphere::geometricNormalBunch(const RayBunch& rays, const HitBunch& hits, int i) {
  const Vector c = lerp(center0, center1, motionParam(t0, t1, rays.time[i]));
  return Vector(float(rays.origin[i][0] + rays.dir[i][0] * hits.dist[i] - c.x),
                float(rays.origin[i][1] + rays.dir[i][1] * hits.dist[i] - c.y),
                float(rays.origin[i][2] + rays.dir[i][2] * hits.dist[i] - c.z));
}
void MovingSphere::getBox(MovingBox& out) { roundMovingBox(t0, t1, center0, center1, radius0, radius1, out); }

// ---- discs

void StaticDisc::setup(const Vector& c, const Vector& n, float r) {
  center = c;
  normal = safeNormalize(n);
  // Completes the plane equation that planeHit expects, so offset must be computed from the
  // normalised normal.
  offset = -dotd(center, normal);
  radius2 = r * r;
}
int StaticDisc::intersectRay(RayRecord& ray) {
  if (ray.skipId == id) return 0;
  double t;
  if (!discTest(center, normal, offset, radius2, fromRecord(ray), t)) return 0;
  const double w[3] = {0, 0, 0};
  recordHit(ray, t, this, id, w, 0.0f);
  return 1;
}
int StaticDisc::intersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper,
                                const int* list, int count) {
  return runPacket(this, id, rays, hits, lower, upper, list, count, [&](const OneRay& r, double& t, double*, float&) {
    return discTest(center, normal, offset, radius2, r, t);
  });
}
void StaticDisc::getBox(StaticBox& out) {
  // Only the squared radius is stored, so the root is taken here. The box is that of a sphere
  // around the disc, which contains the disc whatever its tilt.
  const float r = std::sqrt(radius2);
  out = StaticBox(center - Vector(r, r, r), center + Vector(r, r, r));
}

void MovingDisc::setup(float a, float b, const Vector& c0, const Vector& c1, const Vector& n0, const Vector& n1,
                       float r0, float r1) {
  t0 = a;
  t1 = b;
  center0 = c0;
  center1 = c1;
  normal0 = safeNormalize(n0);
  normal1 = safeNormalize(n1);
  radius0 = r0;
  radius1 = r1;
}
Vector MovingDisc::normalAt(float time) const {
  // Blending two unit normals shortens them, so the result is normalised again before it is used
  // in the plane equation.
  return safeNormalize(lerp(normal0, normal1, motionParam(t0, t1, time)));
}
int MovingDisc::intersectRay(RayRecord& ray) {
  if (ray.skipId == id || outsideTimes(t0, t1, ray.time)) return 0;
  const float s = motionParam(t0, t1, ray.time);
  const Vector c = lerp(center0, center1, s), n = normalAt(ray.time);
  const float r = lerp(radius0, radius1, s);
  double t;
  // Centre and normal both change with time, so the plane offset cannot be stored and is worked
  // out for each ray.
  if (!discTest(c, n, -dotd(c, n), r * r, fromRecord(ray), t)) return 0;
  const double w[3] = {0, 0, 0};
  recordHit(ray, t, this, id, w, 0.0f);
  return 1;
}
int MovingDisc::intersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper,
                                const int* list, int count) {
  return runPacket(this, id, rays, hits, lower, upper, list, count, [&](const OneRay& ray, double& t, double*, float&) {
    if (outsideTimes(t0, t1, ray.time)) return false;
    const float s = motionParam(t0, t1, ray.time);
    const Vector c = lerp(center0, center1, s), n = normalAt(ray.time);
    const float r = lerp(radius0, radius1, s);
    return discTest(c, n, -dotd(c, n), r * r, ray, t);
  });
}
Vector MovingDisc::geometricNormal(const RayRecord& hit) { return normalAt(hit.time); }
Vector MovingDisc::geometricNormalBunch(const RayBunch& rays, const HitBunch&, int i) { return normalAt(rays.time[i]); }
// Treats the disc as a sphere of the same radius, which also covers the turning of its normal.
void MovingDisc::getBox(MovingBox& out) { roundMovingBox(t0, t1, center0, center1, radius0, radius1, out); }

// ---- strips

void StaticStrip::setup(const Vector& P, const Vector& lengthDir, float L, const Vector& up, float W) {
  // A degenerate direction leaves a zero normal, for which planeHit reports no hit; origin, length
  // and width are then not set.
  if (!setupStrip(P, lengthDir, up, side, along, normal, offset)) return;
  origin = P;
  length = L;
  halfWidth = W;
}
int StaticStrip::intersectRay(RayRecord& ray) {
  if (ray.skipId == id) return 0;
  double t;
  float extra = 0.0f;
  if (!stripTest(origin, along, side, normal, offset, length, halfWidth, fromRecord(ray), t, extra)) return 0;
  const double w[3] = {0, 0, 0};
  recordHit(ray, t, this, id, w, extra);
  return 1;
}
int StaticStrip::intersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper,
                                 const int* list, int count) {
  return runPacket(this, id, rays, hits, lower, upper, list, count,
                   [&](const OneRay& r, double& t, double*, float& extra) {
                     return stripTest(origin, along, side, normal, offset, length, halfWidth, r, t, extra);
                   });
}
void StaticStrip::getBox(StaticBox& out) {
  Vector c[4];
  stripCorners(origin, along, side, length, halfWidth, c);
  out.init();
  for (auto& p : c) addClamped(out, p);
}

void MovingStrip::setup(float a, float b, const Vector P[2], const Vector lengthDir[2], const float L[2],
                        const Vector up[2], const float W[2]) {
  t0 = a;
  t1 = b;
  for (int e = 0; e < 2; e++) {
    // The offset of one end is of no use, since the plane moves between the ends and each query
    // computes its own.
    double unusedOffset = 0.0;
    // Cleared first because setupStrip does not write them for a degenerate end, and stripAt
    // blends both ends regardless.
    side[e] = along[e] = Vector(0, 0, 0);
    if (!setupStrip(P[e], lengthDir[e], up[e], side[e], along[e], normal[e], unusedOffset)) continue;
    origin[e] = P[e];
    length[e] = L[e];
    halfWidth[e] = W[e];
  }
}
namespace {
// The strip as it stands at one moment, with the members in the form stripTest takes.
struct StripAt {
  Vector P, a, s, n;
  float L, W;
};
StripAt stripAt(const MovingStrip& m, float time) {
  const float s = motionParam(m.t0, m.t1, time);
  StripAt r;
  r.P = lerp(m.origin[0], m.origin[1], s);
  r.L = lerp(m.length[0], m.length[1], s);
  r.W = lerp(m.halfWidth[0], m.halfWidth[1], s);
  // The three directions are blended and normalised one by one, since a blend of unit vectors is
  // shorter than 1. They are not made perpendicular to each other again.
  r.n = safeNormalize(lerp(m.normal[0], m.normal[1], s));
  r.a = safeNormalize(lerp(m.along[0], m.along[1], s));
  r.s = safeNormalize(lerp(m.side[0], m.side[1], s));
  return r;
}
}  // namespace
int MovingStrip::intersectRay(RayRecord& ray) {
  if (ray.skipId == id || outsideTimes(t0, t1, ray.time)) return 0;
  const StripAt g = stripAt(*this, ray.time);
  double t;
  float extra = 0.0f;
  if (!stripTest(g.P, g.a, g.s, g.n, -dotd(g.P, g.n), g.L, g.W, fromRecord(ray), t, extra)) return 0;
  const double w[3] = {0, 0, 0};
  recordHit(ray, t, this, id, w, extra);
  return 1;
}
int MovingStrip::intersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper,
                                 const int* list, int count) {
  return runPacket(this, id, rays, hits, lower, upper, list, count,
                   [&](const OneRay& r, double& t, double*, float& extra) {
                     if (outsideTimes(t0, t1, r.time)) return false;
                     const StripAt g = stripAt(*this, r.time);
                     return stripTest(g.P, g.a, g.s, g.n, -dotd(g.P, g.n), g.L, g.W, r, t, extra);
                   });
}
Vector MovingStrip::geometricNormal(const RayRecord& hit) { return stripAt(*this, hit.time).n; }
Vector MovingStrip::geometricNormalBunch(const RayBunch& rays, const HitBunch&, int i) {
  return stripAt(*this, rays.time[i]).n;
}
void MovingStrip::getBox(MovingBox& out) {
  Vector c0[4], c1[4];
  stripCorners(origin[0], along[0], side[0], length[0], halfWidth[0], c0);
  stripCorners(origin[1], along[1], side[1], length[1], halfWidth[1], c1);
  const float span = t1 - t0;
  out.init();
  out.t0 = t0;
  out.t1 = t1;
  for (int k = 0; k < 4; k++) {
    // Each corner gets its own velocity between its two end positions and is carried back to time
    // 0. The motion box gathers all four, so a strip that turns or widens has a range of
    // velocities and not just one.
    const Vector v = span != 0.0f ? (c1[k] - c0[k]) / span : Vector(0, 0, 0);
    addClamped(out.pos, c0[k] - v * t0);
    addClamped(out.motion, v);
  }
}

// ---- moving box

void MovingAxisBox::setup(float a, float b, const Vector& l, const Vector& h, const Vector& lv, const Vector& hv) {
  t0 = a;
  t1 = b;
  // lo and hi are the corners at time 0, and the velocities are per unit of time. The other moving
  // shapes here store both end poses instead.
  lo = l;
  hi = h;
  loVelocity = lv;
  hiVelocity = hv;
}
namespace {
// Clips the ray's interval against the three pairs of planes in turn; what remains runs from entry
// to exit. face records which plane last moved the entry.
bool boxTest(const MovingAxisBox& b, const OneRay& r, double& t, int& face) {
  if (outsideTimes(b.t0, b.t1, r.time)) return false;
  // A NaN slab distance fails both of its comparisons and would leave the
  // entry at the interval's start: a hit at tmin for a ray that has none.
  for (int a = 0; a < 3; a++)
    if (std::isnan(r.dir[a]) || std::isnan(r.org[a])) return false;
  // Multiplies by the absolute time, not by a fraction of the interval, which is why lo and hi
  // must refer to time 0.
  const Vector lo = b.lo + b.loVelocity * r.time, hi = b.hi + b.hiVelocity * r.time;
  double entry = r.lower, exit = r.upper;
  // Stays -1 when no plane moves the entry, as for a ray that starts inside the box. The hit is
  // then at lower, and boxFaceNormal returns the zero vector.
  face = -1;
  for (int a = 0; a < 3; a++) {
    double rd = 1.0 / double(r.dir[a]);
    // A zero direction component makes the reciprocal infinite. Limiting it keeps a zero distance
    // times the reciprocal at 0, where infinity would give NaN.
    if (rd > 1e18) rd = 1e18;
    if (rd < -1e18) rd = -1e18;
    const int sign = rd < 0.0 ? 1 : 0;
    const double nearP = sign ? hi[a] : lo[a], farP = sign ? lo[a] : hi[a];
    const double tn = (nearP - r.org[a]) * rd, tf = (farP - r.org[a]) * rd;
    if (tn > entry) {
      entry = tn;
      // Two faces per axis, the low one first. A ray travelling towards negative y enters through
      // the high y plane, giving 2 * 1 + 1 = 3, whose normal is (0, 1, 0).
      face = 2 * a + (sign ? 1 : 0);
    }
    if (tf < exit) exit = tf;
    // Entry may exceed exit by about one part in a million, so rounding does not lose rays that
    // graze an edge.
    if (entry > exit * 1.0000009536743164) return false;
  }
  if (!(entry < r.current)) return false;
  t = entry;
  return true;
}
}  // namespace
int MovingAxisBox::intersectRay(RayRecord& ray) {
  double t;
  int face;
  if (!boxTest(*this, fromRecord(ray), t, face)) return 0;
  const double w[3] = {0, 0, 0};
  // The face number travels in the extra field as a float, and both normal methods read it back
  // from there.
  recordHit(ray, t, this, id, w, float(face));
  return 1;
}
int MovingAxisBox::intersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper,
                                   const int* list, int count) {
  return runPacket(this, id, rays, hits, lower, upper, list, count,
                   [&](const OneRay& r, double& t, double*, float& extra) {
                     int face;
                     if (!boxTest(*this, r, t, face)) return false;
                     extra = float(face);
                     return true;
                   });
}
Vector boxFaceNormal(int face) {
  // The order must match the face numbers from boxTest: axis by axis, low side before high side.
  static const Vector n[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  return face >= 0 && face < 6 ? n[face] : Vector(0, 0, 0);
}
Vector MovingAxisBox::geometricNormal(const RayRecord& hit) { return boxFaceNormal(int(hit.extra)); }
Vector MovingAxisBox::geometricNormalBunch(const RayBunch&, const HitBunch& hits, int i) {
  return boxFaceNormal(int(hits.extra[i]));
}
void MovingAxisBox::getBox(MovingBox& out) {
  out.init();
  out.t0 = t0;
  out.t1 = t1;
  // No extrapolation is needed, because the stored corners already refer to time 0. The motion box
  // spans both corner velocities, so it also covers a box that grows or shrinks.
  out.pos.addPoint(lo);
  out.pos.addPoint(hi);
  out.motion.addPoint(loVelocity);
  out.motion.addPoint(hiVelocity);
}

}  // namespace KUtils
