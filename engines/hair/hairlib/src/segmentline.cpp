#include "khair/segmentline.h"

#include <cmath>

#include "hairtree/hairribbon.h"
#include "khair/hairstrand.h"

namespace KUtils {

namespace {

struct SegmentHit {
  RibbonHit r;
  Vector e0, e1;
};

// The ribbon of a segment for one ray: the ignored strand passes, the
// half-widths come from the knots' cross-section axes.
bool ribbonRay(const double o[3], const Vector& d, double lower, double upper, std::int64_t skip, int strandIndex,
               const SegmentKnots& k, SegmentHit& out) {
  if (skip == strandIndex) return false;
  const float q0 = 0.5f * (lengthSqr(k.a0) + lengthSqr(k.b0));
  const float q1 = 0.5f * (lengthSqr(k.a1) + lengthSqr(k.b1));
  const Vector e0 = ribbonHalfWidth(cross(k.a0, k.b0), q0, d);
  const Vector e1 = ribbonHalfWidth(cross(k.a1, k.b1), q1, d);
  if (!ribbonIntersect(o, d, lower, upper, k.p0, k.p1, e0, e1, out.r)) return false;
  out.e0 = e0;
  out.e1 = q1 > 0.0f ? e1 : e0;
  return true;
}

void writeRay(RayRecord& ray, const SegmentHit& h, GenericPrimitive* prim, int id, int strandIndex) {
  ray.hitDist = h.r.t;
  ray.hitPrim = prim;
  ray.hitId = id;
  ray.u = h.r.u;
  ray.v = h.r.v;
  ray.w = 0.0f;
  ray.strand = strandIndex;
  for (int a = 0; a < 3; a++) {
    ray.startHalfWidth[a] = h.e0[a];
    ray.endHalfWidth[a] = h.e1[a];
  }
}

void writeBunch(HitBunch& hits, int r, const SegmentHit& h, GenericPrimitive* prim, int id, int strandIndex) {
  hits.dist[r] = h.r.t;
  hits.prim[r] = prim;
  hits.id[r] = id;
  hits.w[r][0] = h.r.u;
  hits.w[r][1] = h.r.v;
  hits.w[r][2] = 0.0f;
  hits.strand[r] = strandIndex;
  for (int a = 0; a < 3; a++) {
    hits.startHalfWidth[r][a] = h.e0[a];
    hits.endHalfWidth[r][a] = h.e1[a];
  }
  hits.hit[r] = 2;
}

Vector dirOf(const RayBunch& rays, int r) { return Vector(rays.dir[r][0], rays.dir[r][1], rays.dir[r][2]); }
Vector startOf(const HitBunch& h, int r) {
  return Vector(h.startHalfWidth[r][0], h.startHalfWidth[r][1], h.startHalfWidth[r][2]);
}
Vector endOf(const HitBunch& h, int r) {
  return Vector(h.endHalfWidth[r][0], h.endHalfWidth[r][1], h.endHalfWidth[r][2]);
}
Vector startOf(const RayRecord& r) { return Vector(r.startHalfWidth[0], r.startHalfWidth[1], r.startHalfWidth[2]); }
Vector endOf(const RayRecord& r) { return Vector(r.endHalfWidth[0], r.endHalfWidth[1], r.endHalfWidth[2]); }

void clipBox(Box& b, const Box& clip) {
  for (int a = 0; a < 3; a++) {
    if (b.pmin[a] < clip.pmin[a]) b.pmin[a] = clip.pmin[a];
    if (b.pmax[a] > clip.pmax[a]) b.pmax[a] = clip.pmax[a];
  }
}

float closest(const Vector& p0, const Vector& p1, const double origin[3], const Vector& d) {
  const Vector s = p1 - p0;
  const Vector w0 = Vector(float(origin[0]), float(origin[1]), float(origin[2])) - p0;
  if (length(cross(d, s)) < 0.001f) return 0.0f;
  const float a = dot(s, s), b = dot(s, d), c = dot(d, d), dd = dot(s, w0), e = dot(d, w0);
  const float den = a * c - b * b;
  if (std::fabs(den) < 1e-6f) return 0.0f;
  return (dd * c - e * b) / den;
}

float coordinate(int k, int n, float x) {
  const float m = float(n - 1);
  return (float(k) / m) * (1.0f - x) + (float(k + 1) / m) * x;
}

Vector facing(const Vector& t, const Vector& d) { return cross(t, cross(t, d)); }

}  // namespace

// ---- static -------------------------------------------------------------

StaticHairStrand& StaticHairSegmentLine::strand() const { return *static_cast<StaticHairStrand*>(owner); }

SegmentKnots StaticHairSegmentLine::knots() const {
  const StaticHairStrand& s = strand();
  const int k = id - s.firstSegmentId;
  return {s.knots[k], s.knots[k + 1], s.axisA[k], s.axisB[k], s.axisA[k + 1], s.axisB[k + 1]};
}

int StaticHairSegmentLine::intersectRay(RayRecord& ray) {
  StaticHairStrand& s = strand();
  if (s.visibility == 0 && (ray.flags & 8)) return 0;
  SegmentHit h;
  const double upper = ray.tmax < ray.hitDist ? ray.tmax : ray.hitDist;
  if (!ribbonRay(ray.origin, ray.dir, ray.tmin, upper, ray.skipId, s.id, knots(), h)) return 0;
  writeRay(ray, h, this, id, s.id);
  return 2;
}

int StaticHairSegmentLine::intersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower,
                                           const double* upper, const int* list, int count) {
  StaticHairStrand& s = strand();
  // Packets carry camera rays, which a hidden strand never shows.
  if (s.visibility == 0) return 0;
  const SegmentKnots k = knots();
  int any = 0;
  for (int i = 0; i < count; i++) {
    const int r = list[i];
    const double up = upper[i] < hits.dist[r] ? upper[i] : hits.dist[r];
    SegmentHit h;
    if (!ribbonRay(rays.origin[r], dirOf(rays, r), lower[r], up, rays.skipId[r], s.id, k, h)) continue;
    writeBunch(hits, r, h, this, id, s.id);
    any = 1;
  }
  if (any) hits.noHitYet = 0;
  return any;
}

void StaticHairSegmentLine::getBox(StaticBox& out) {
  const SegmentKnots k = knots();
  out.init();
  for (int e = 0; e < 4; e++) {
    out.addPoint(crossSectionCorner(k.p0, k.a0, k.b0, e));
    out.addPoint(crossSectionCorner(k.p1, k.a1, k.b1, e));
  }
  clipBox(out, strand().bounds);
}

void StaticHairSegmentLine::splitBox(int axis, float x, StaticBox& left, StaticBox& right) {
  const SegmentKnots k = knots();
  left.init();
  right.init();
  for (int e = 0; e < 4; e++) {
    const Vector c0 = crossSectionCorner(k.p0, k.a0, k.b0, e), c1 = crossSectionCorner(k.p1, k.a1, k.b1, e);
    const float d0 = c0[axis] - x, d1 = c1[axis] - x;
    if (d0 <= 0.0f) left.addPoint(c0);
    if (d0 >= 0.0f) right.addPoint(c0);
    if (d1 <= 0.0f) left.addPoint(c1);
    if (d1 >= 0.0f) right.addPoint(c1);
    if (d0 * d1 < 0.0f) {
      const Vector c = c0 + (c1 - c0) * (-d0 / (d1 - d0));
      left.addPoint(c);
      right.addPoint(c);
    }
  }
  left.pmax[axis] = x;
  right.pmin[axis] = x;
}

Vector StaticHairSegmentLine::facingNormal(const Vector& dir) const {
  const SegmentKnots k = knots();
  return facing(ribbonNormalize(k.p1 - k.p0), dir);
}
Vector StaticHairSegmentLine::geometricNormal(const RayRecord& ray) { return facingNormal(ray.dir); }
Vector StaticHairSegmentLine::geometricNormalBunch(const RayBunch& rays, const HitBunch&, int i) {
  return facingNormal(dirOf(rays, i));
}

Vector StaticHairSegmentLine::shadingNormalAt(const Vector& dir, float u, float v, const Vector& e0,
                                              const Vector& e1) const {
  const SegmentKnots k = knots();
  const StaticHairStrand& s = strand();
  const bool flat = s.source && s.source->flatNormals() != 0;
  return ribbonShadingNormal(cross(k.a0, k.b0), cross(k.a1, k.b1), dir, u, v, e0, e1, flat);
}
Vector StaticHairSegmentLine::shadingNormal(const RayRecord& ray) {
  return shadingNormalAt(ray.dir, ray.u, ray.v, startOf(ray), endOf(ray));
}
Vector StaticHairSegmentLine::shadingNormalBunch(const RayBunch& rays, const HitBunch& hits, int i) {
  return shadingNormalAt(dirOf(rays, i), hits.w[i][0], hits.w[i][1], startOf(hits, i), endOf(hits, i));
}

float StaticHairSegmentLine::closestParameter(const double origin[3], const Vector& dir) const {
  const SegmentKnots k = knots();
  return closest(k.p0, k.p1, origin, dir);
}
Vector StaticHairSegmentLine::pointAt(float x) const {
  const SegmentKnots k = knots();
  return k.p0 * (1.0f - x) + k.p1 * x;
}
float StaticHairSegmentLine::strandCoordinate(float x) const {
  return coordinate(id - strand().firstSegmentId, strand().knotCount(), x);
}
Vector StaticHairSegmentLine::tangentAt(float x) const {
  const StaticHairStrand& s = strand();
  const int k = id - s.firstSegmentId, n = s.knotCount();
  const Vector* p = s.knots;
  const Vector ta = k == 0 ? p[k + 1] - p[k] : p[k + 1] - p[k - 1];
  const Vector tb = k + 2 >= n ? p[k + 1] - p[k] : p[k + 2] - p[k];
  return ribbonNormalize(ta) * (1.0f - x) + ribbonNormalize(tb) * x;
}

// ---- moving -------------------------------------------------------------

MovingHairStrand& MovingHairSegmentLine::strand() const { return *static_cast<MovingHairStrand*>(owner); }

SegmentKnots MovingHairSegmentLine::knotsAt(float t) const {
  const MovingHairStrand& s = strand();
  const int k = id - s.firstSegmentId;
  auto at = [t](const Vector* base, const Vector* vel, int i) { return base[i] + vel[i] * t; };
  return {at(s.knots, s.knotVelocity, k),  at(s.knots, s.knotVelocity, k + 1),  at(s.axisA, s.axisAVelocity, k),
          at(s.axisB, s.axisBVelocity, k), at(s.axisA, s.axisAVelocity, k + 1), at(s.axisB, s.axisBVelocity, k + 1)};
}

int MovingHairSegmentLine::intersectRay(RayRecord& ray) {
  MovingHairStrand& s = strand();
  if (ray.skipId == s.id) return 0;
  if (s.visibility == 0 && (ray.flags & 8)) return 0;
  if ((ray.time - s.t0) * (ray.time - s.t1) > 0.0f) return 0;
  SegmentHit h;
  const double upper = ray.tmax < ray.hitDist ? ray.tmax : ray.hitDist;
  if (!ribbonRay(ray.origin, ray.dir, ray.tmin, upper, ray.skipId, s.id, knotsAt(ray.time), h)) return 0;
  writeRay(ray, h, this, id, s.id);
  return 2;
}

int MovingHairSegmentLine::intersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower,
                                           const double* upper, const int* list, int count) {
  MovingHairStrand& s = strand();
  if (s.visibility == 0) return 0;
  int any = 0;
  for (int i = 0; i < count; i++) {
    const int r = list[i];
    if (rays.skipId[r] == s.id) continue;
    const float t = rays.time[r];
    if ((t - s.t0) * (t - s.t1) > 0.0f) continue;
    const double up = upper[i] < hits.dist[r] ? upper[i] : hits.dist[r];
    SegmentHit h;
    if (!ribbonRay(rays.origin[r], dirOf(rays, r), lower[r], up, rays.skipId[r], s.id, knotsAt(t), h)) continue;
    writeBunch(hits, r, h, this, id, s.id);
    any = 1;
  }
  if (any) hits.noHitYet = 0;
  return any;
}

void MovingHairSegmentLine::getBox(MovingBox& out) {
  const MovingHairStrand& s = strand();
  const int k = id - s.firstSegmentId;
  out.init();
  out.t0 = s.t0;
  out.t1 = s.t1;
  for (int e = 0; e < 4; e++)
    for (int j = 0; j < 2; j++) {
      out.pos.addPoint(crossSectionCorner(s.knots[k + j], s.axisA[k + j], s.axisB[k + j], e));
      out.motion.addPoint(crossSectionCorner(s.knotVelocity[k + j], s.axisAVelocity[k + j], s.axisBVelocity[k + j], e));
    }
  const MovingBox& c = s.bounds;
  if (out.t0 < c.t0) out.t0 = c.t0;
  if (out.t1 > c.t1) out.t1 = c.t1;
  clipBox(out.pos, c.pos);
  clipBox(out.motion, c.motion);
}

void MovingHairSegmentLine::splitBox(int axisCode, float x, MovingBox& left, MovingBox& right) {
  const MovingHairStrand& s = strand();
  const int k = id - s.firstSegmentId;
  const int space = axisCode >> 2, axis = axisCode & 3;
  left.init();
  right.init();
  auto join = [&s](MovingBox& side, const Vector& base, const Vector& vel) {
    side.pos.addPoint(base);
    side.motion.addPoint(vel);
    side.addTimes(s.t0, s.t1);
  };
  for (int e = 0; e < 4; e++) {
    const Vector b0 = crossSectionCorner(s.knots[k], s.axisA[k], s.axisB[k], e);
    const Vector b1 = crossSectionCorner(s.knots[k + 1], s.axisA[k + 1], s.axisB[k + 1], e);
    const Vector v0 = crossSectionCorner(s.knotVelocity[k], s.axisAVelocity[k], s.axisBVelocity[k], e);
    const Vector v1 = crossSectionCorner(s.knotVelocity[k + 1], s.axisAVelocity[k + 1], s.axisBVelocity[k + 1], e);
    const float d0 = (space ? v0 : b0)[axis] - x, d1 = (space ? v1 : b1)[axis] - x;
    if (d0 <= 0.0f) join(left, b0, v0);
    if (d0 >= 0.0f) join(right, b0, v0);
    if (d1 <= 0.0f) join(left, b1, v1);
    if (d1 >= 0.0f) join(right, b1, v1);
    if (d0 * d1 < 0.0f) {
      const float f = -d0 / (d1 - d0);
      const Vector b = b0 + (b1 - b0) * f, v = v0 + (v1 - v0) * f;
      join(left, b, v);
      join(right, b, v);
    }
  }
  clampAt(axisCode, x, left, right);
}

Vector MovingHairSegmentLine::facingNormal(const Vector& dir, float t) const {
  const SegmentKnots k = knotsAt(t);
  return facing(ribbonNormalize(k.p1 - k.p0), dir);
}
Vector MovingHairSegmentLine::geometricNormal(const RayRecord& ray) {
  // The axis at the ray's time, not normalised.
  const SegmentKnots k = knotsAt(ray.time);
  return facing(k.p1 - k.p0, ray.dir);
}
Vector MovingHairSegmentLine::geometricNormalBunch(const RayBunch& rays, const HitBunch&, int i) {
  return facingNormal(dirOf(rays, i), rays.time[i]);
}

Vector MovingHairSegmentLine::shadingNormalAt(const Vector& dir, float u, float v, const Vector& e0, const Vector& e1,
                                              float t) const {
  const SegmentKnots k = knotsAt(t);
  const MovingHairStrand& s = strand();
  const bool flat = s.source && s.source->flatNormals() != 0;
  return ribbonShadingNormal(cross(k.a0, k.b0), cross(k.a1, k.b1), dir, u, v, e0, e1, flat);
}
Vector MovingHairSegmentLine::shadingNormal(const RayRecord& ray) {
  return shadingNormalAt(ray.dir, ray.u, ray.v, startOf(ray), endOf(ray), ray.time);
}
Vector MovingHairSegmentLine::shadingNormalBunch(const RayBunch& rays, const HitBunch& hits, int i) {
  return shadingNormalAt(dirOf(rays, i), hits.w[i][0], hits.w[i][1], startOf(hits, i), endOf(hits, i), rays.time[i]);
}

float MovingHairSegmentLine::closestParameter(const double origin[3], const Vector& dir, float t) const {
  const SegmentKnots k = knotsAt(t);
  return closest(k.p0, k.p1, origin, dir);
}
Vector MovingHairSegmentLine::pointAt(float x, float t) const {
  const SegmentKnots k = knotsAt(t);
  return k.p0 * (1.0f - x) + k.p1 * x;
}
float MovingHairSegmentLine::strandCoordinate(float x) const {
  return coordinate(id - strand().firstSegmentId, strand().knotCount(), x);
}
Vector MovingHairSegmentLine::tangentAt(float x, float t) const {
  const MovingHairStrand& s = strand();
  const int k = id - s.firstSegmentId, n = s.knotCount();
  auto p = [&s, t](int i) { return s.knots[i] + s.knotVelocity[i] * t; };
  const Vector ta = k == 0 ? p(k + 1) - p(k) : p(k + 1) - p(k - 1);
  const Vector tb = k + 2 >= n ? p(k + 1) - p(k) : p(k + 2) - p(k);
  return ribbonNormalize(ta) * (1.0f - x) + ribbonNormalize(tb) * x;
}

}  // namespace KUtils
