/*
 * Intersects rays, singly or in packets, with a sphere in closed form, and derives bounds and
 * split boxes from the same centre and radius. Both primitives settle on a centre and radius,
 * fixed or taken at the ray's time, and pass them to intersectSphere, which decides the hit from
 * the ray's limits and skip id. A hit is then written out with its distance, primitive, id and the
 * vector from the centre. The normal methods read that vector back, so they need a record that a
 * hit has filled; a miss leaves the record as it was.
 */
#include "sphereprim.h"

#include <cmath>
#include <initializer_list>

namespace KaloSpherePlugin {

using KUtils::Box;
using KUtils::Vector;

// Distances are in units of the direction's length, so the direction need not be normalised: with
// d = (0, 0, 4) and a centre 10 ahead, tca = 40 / 16 = 2.5, and a radius of 2 gives thc = 0.5,
// hence a near root of 2. t is written on a hit and left alone on a miss.
bool intersectSphere(const SphereRay& ray, const Vector& c, float R, int primitiveID, double& t) {
  const Vector o(float(ray.origin[0]), float(ray.origin[1]), float(ray.origin[2]));
  const Vector& d = ray.dir;
  const Vector L = c - o;
  const float b = KUtils::dot(d, L);
  // A primitive without an id yet is no ray's start (rays without one skip -1).
  const bool self = primitiveID >= 0 && ray.skipId == static_cast<long long>(primitiveID);
  if (self && b < 0.0f) return false;
  const float dd = KUtils::dot(d, d);
  if (!(dd > 0.0f)) return false;
  const float tca = b / dd;
  // q runs from the centre to the nearest point of the ray's line, so disc is its squared length
  // less R * R: above 0 the line misses, at exactly 0 it grazes and both roots equal tca.
  const Vector q = d * tca - L;
  const float disc = (q.x * q.x - R * R) + q.y * q.y + q.z * q.z;
  if (disc > 0.0f) return false;
  const float thc = std::sqrt(-disc / dd);
  const double tFar = double(tca + thc);
  if (self) {
    if (!(ray.tmin < tFar && tFar < ray.tmax)) return false;
    t = tFar;
    return true;
  }
  const double tNear = double(tca - thc);
  // The near root counts when it equals tmin but not when it equals tmax; the far root must lie
  // strictly between the limits. A near root at or past tmax ends the test, since the far root
  // cannot be smaller.
  if (tNear >= ray.tmax) return false;
  if (ray.tmin <= tNear) {
    t = tNear;
    return true;
  }
  if (!(ray.tmin < tFar && tFar < ray.tmax)) return false;
  t = tFar;
  return true;
}

SphericalHit sphericalCoordinates(const Vector& p) {
  constexpr float kTwoPi = 6.2831855f, kPi = 3.1415927f, kHalfPi = 1.5707964f;
  SphericalHit h;
  h.r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
  h.phi = std::atan2(p.y, p.x);
  // atan2 answers from -pi to pi; a turn added to the negatives brings u into 0 to 1. For p = (0,
  // -3, 0) the angle -pi/2 becomes 3 pi/2, so u = 0.75.
  if (h.phi < 0.0f) h.phi += kTwoPi;
  // At the centre itself r is 0 and the latitude is taken as 0, which gives v = 0.5 instead of a
  // division by zero. The clamp that follows keeps rounding from handing asin a value beyond 1,
  // which would answer NaN.
  float s = h.r > 0.0f ? p.z / h.r : 0.0f;
  s = s < -1.0f ? -1.0f : s > 1.0f ? 1.0f : s;
  h.theta = std::asin(s);
  h.uvw = Vector(h.phi / kTwoPi, (kHalfPi + h.theta) / kPi, 0.0f);
  return h;
}

namespace {

Box around(const Vector& c, float r) { return Box(c - Vector(r, r, r), c + Vector(r, r, r)); }

// The two boxes of a plane through a sphere: the side beyond the plane from
// the centre is cut to the circle of the cut.
void splitAbout(const Vector& c, float R, int a, float middle, Box& left, Box& right) {
  // With R = 5 about the origin and middle = 3, e is 3 and s is 4: the right box runs from 3 to 5
  // on the axis and -4 to 4 across it, while the left keeps -5 to 5 across.
  const float e = middle - c[a];
  const float s2 = R * R - e * e;
  const float s = s2 > 0.0f ? std::sqrt(s2) : 0.0f;
  if (e >= 0.0f) {
    right = around(c, s);
    right.pmin[a] = middle;
    right.pmax[a] = c[a] + R;
    left = around(c, R);
    left.pmax[a] = middle;
  } else {
    left = around(c, s);
    left.pmin[a] = c[a] - R;
    left.pmax[a] = middle;
    right = around(c, R);
    right.pmin[a] = middle;
  }
}

KUtils::KaloBBox toBBox(const Box& b) {
  KUtils::KaloBBox out;
  for (int a = 0; a < 3; a++) {
    out.lo[a] = b.pmin[a];
    out.hi[a] = b.pmax[a];
  }
  return out;
}

void record(KUtils::RayRecord& ray, double t, KUtils::GenericPrimitive* prim, int id, const Vector& c) {
  // Shortening tmax to the hit makes a later test on the same ray accept nothing but nearer hits.
  ray.tmax = t;
  ray.hitDist = t;
  ray.hitPrim = prim;
  ray.hitId = id;
  const float tf = float(t);
  ray.u = float(ray.origin[0]) + ray.dir.x * tf - c.x;
  ray.v = float(ray.origin[1]) + ray.dir.y * tf - c.y;
  ray.w = float(ray.origin[2]) + ray.dir.z * tf - c.z;
}

SphereRay fromRecord(const KUtils::RayRecord& r) {
  return SphereRay{{r.origin[0], r.origin[1], r.origin[2]}, r.dir, r.tmin, r.tmax, r.time, r.skipId};
}

SphereRay fromLane(const KUtils::RayBunch& rays, int lane, double lower, double upper) {
  return SphereRay{{rays.origin[lane][0], rays.origin[lane][1], rays.origin[lane][2]},
                   Vector(rays.dir[lane][0], rays.dir[lane][1], rays.dir[lane][2]),
                   lower,
                   upper,
                   rays.time[lane],
                   rays.skipId[lane]};
}

void recordLane(KUtils::HitBunch& hits, int lane, const SphereRay& ray, double t, KUtils::GenericPrimitive* prim,
                int id, const Vector& c) {
  hits.dist[lane] = t;
  hits.prim[lane] = prim;
  hits.id[lane] = id;
  const float tf = float(t);
  hits.w[lane][0] = float(ray.origin[0]) + ray.dir.x * tf - c.x;
  hits.w[lane][1] = float(ray.origin[1]) + ray.dir.y * tf - c.y;
  hits.w[lane][2] = float(ray.origin[2]) + ray.dir.z * tf - c.z;
  hits.hit[lane] = 1;
}

// The packet loop of both primitives: `sphereAt` gives the centre and
// radius for a lane's time, false when the lane's time is outside the
// primitive's.
template <class SphereAt>
int packetLoop(const KUtils::RayBunch& rays, KUtils::HitBunch& hits, const double* lower, const double* upper,
               const int* lanes, int count, KUtils::GenericPrimitive* prim, int id, SphereAt sphereAt) {
  if (!lanes || !lower || !upper) return 0;
  int any = 0;
  for (int i = 0; i < count && i < KUtils::RayBunch::kMax; i++) {
    const int lane = lanes[i];
    if (lane < 0 || lane >= KUtils::RayBunch::kMax) continue;
    // The near limit is looked up by lane, the far limit by position in the list; with either
    // index swapped a lane would be tested against another ray's range.
    const SphereRay ray = fromLane(rays, lane, lower[lane], upper[i]);
    Vector c;
    float R;
    if (!sphereAt(ray.time, c, R)) continue;
    double t;
    if (!intersectSphere(ray, c, R, id, t)) continue;
    recordLane(hits, lane, ray, t, prim, id, c);
    any = 1;
  }
  if (any) hits.noHitYet = 0;
  return any;
}

}  // namespace

Box StaticSphereShape::box() const { return around(centre, radius); }

void StaticSphereShape::split(int dim, float middle, Box& left, Box& right) const {
  splitAbout(centre, radius, dim, middle, left, right);
}

void MovingSphereShape::boxes(Box& start, Box& end) const {
  start = around(centre0, radius0);
  end = around(centre0 + centreDelta, radius0 + radiusDelta);
}

void MovingSphereShape::split(int dim, float middle, Box left[2], Box right[2]) const {
  // dim = 4, for example, means axis 0 with the plane in the end sample: k = 1 is the end that is
  // cut, j = 0 the one that follows it.
  const int a = dim & 3, k = (dim >> 2) & 1, j = 1 - k;
  const Vector ck = k ? centre0 + centreDelta : centre0, cj = j ? centre0 + centreDelta : centre0;
  const float Rk = k ? radius0 + radiusDelta : radius0, Rj = j ? radius0 + radiusDelta : radius0;
  splitAbout(ck, Rk, a, middle, left[k], right[k]);
  if (!(Rk > 0.0f)) {
    // No scale from a sphere of no size: the other end keeps all of itself.
    left[j] = right[j] = around(cj, Rj);
    return;
  }
  // The other end is cut at the same relative place: offsets from the centre grow with the radius,
  // so a plane 3 from a centre of radius 5 lands 6 from one of radius 10.
  const float scale = Rj / Rk;
  for (Box* b : {&left[j], &right[j]}) {
    const Box& from = b == &left[j] ? left[k] : right[k];
    for (int i = 0; i < 3; i++) {
      b->pmin[i] = cj[i] + (from.pmin[i] - ck[i]) * scale;
      b->pmax[i] = cj[i] + (from.pmax[i] - ck[i]) * scale;
    }
  }
}

int StaticSpherePrim::intersectRay(KUtils::RayRecord& ray) {
  double t;
  if (!intersectSphere(fromRecord(ray), shape.centre, shape.radius, primitiveID, t)) return 0;
  record(ray, t, this, primitiveID, shape.centre);
  return 1;
}

int StaticSpherePrim::intersectPacket(const KUtils::RayBunch& rays, KUtils::HitBunch& hits, const double* lower,
                                      const double* upper, const int* lanes, int count) {
  return packetLoop(rays, hits, lower, upper, lanes, count, this, primitiveID, [this](float, Vector& c, float& R) {
    c = shape.centre;
    R = shape.radius;
    return true;
  });
}

Vector StaticSpherePrim::geometricNormalBunch(const KUtils::HitBunch& hits, int lane) const {
  if (lane < 0 || lane >= KUtils::RayBunch::kMax) return Vector(0, 0, 0);
  const Vector n(hits.w[lane][0], hits.w[lane][1], hits.w[lane][2]);
  return flip ? -n : n;
}

void StaticSpherePrim::getBounds(KUtils::KaloBBox& box) { box = toBBox(shape.box()); }

int StaticSpherePrim::splitBounds(int axis, double pos, KUtils::KaloBBox& left, KUtils::KaloBBox& right) {
  Box l, r;
  shape.split(axis, float(pos), l, r);
  left = toBBox(l);
  right = toBBox(r);
  return 1;
}

Vector StaticSpherePrim::geometricNormal(const KUtils::RayRecord& hit) {
  const Vector n(hit.u, hit.v, hit.w);
  return flip ? -n : n;
}

int MovingSpherePrim::intersectRay(KUtils::RayRecord& ray) {
  const float s = ray.time;
  if (s < shape.timeStart || s > shape.timeEnd) return 0;
  const Vector c = shape.centreAt(s);
  double t;
  if (!intersectSphere(fromRecord(ray), c, shape.radiusAt(s), primitiveID, t)) return 0;
  record(ray, t, this, primitiveID, c);
  return 1;
}

int MovingSpherePrim::intersectPacket(const KUtils::RayBunch& rays, KUtils::HitBunch& hits, const double* lower,
                                      const double* upper, const int* lanes, int count) {
  return packetLoop(rays, hits, lower, upper, lanes, count, this, primitiveID, [this](float s, Vector& c, float& R) {
    if (s < shape.timeStart || s > shape.timeEnd) return false;
    c = shape.centreAt(s);
    R = shape.radiusAt(s);
    return true;
  });
}

Vector MovingSpherePrim::geometricNormalBunch(const KUtils::HitBunch& hits, int lane) const {
  if (lane < 0 || lane >= KUtils::RayBunch::kMax) return Vector(0, 0, 0);
  const Vector n(hits.w[lane][0], hits.w[lane][1], hits.w[lane][2]);
  return flip ? -n : n;
}

void MovingSpherePrim::getBounds(KUtils::KaloBBox& box) {
  Box a, b;
  shape.boxes(a, b);
  // Centre and radius are linear in time, so each face of the box is too, and the union of the
  // boxes at s = 0 and s = 1 covers the positions between.
  a += b;
  box = toBBox(a);
}

Vector MovingSpherePrim::geometricNormal(const KUtils::RayRecord& hit) {
  const Vector n(hit.u, hit.v, hit.w);
  return flip ? -n : n;
}

}  // namespace KaloSpherePlugin
