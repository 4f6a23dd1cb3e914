#include <cmath>
#include <cstring>

#include "hairtree/hairribbon.h"
#include "khair/hairtreeprimitive.h"

namespace KUtils {

namespace {

bool isZero(const Vector& v) {
  const float big = maxOf3(std::fabs(v.x), std::fabs(v.y), std::fabs(v.z));
  return !(1e18f * v.length() > big);
}

std::int32_t bitsOf(float f) {
  std::int32_t i;
  std::memcpy(&i, &f, sizeof i);
  return i;
}

float parameter(const double origin[3], const Vector& d, float v, const float endHalfWidth[3], const HairSegment& seg) {
  if (hitHasStoredNormal(endHalfWidth)) return v;
  const Vector s = seg.p1 - seg.p0;
  if (isZero(cross(d, s))) return 0.0f;
  const float a = dot(d, d), b = dot(d, s);
  const float den = dot(s, s) * a - b * b;
  if (std::fabs(den) < 1e-6f) return 0.0f;
  const Vector w0 = Vector(float(origin[0]), float(origin[1]), float(origin[2])) - seg.p0;
  return (dot(s, w0) * a - dot(d, w0) * b) / den;
}

}  // namespace

bool hitHasStoredNormal(const float endHalfWidth[3]) { return bitsOf(endHalfWidth[0]) == kStoredNormalMarker; }

Vector segmentGeometricNormal(const Vector& dir, const HairSegment& seg) {
  const Vector s = ribbonNormalize(seg.p1 - seg.p0);
  return cross(s, cross(s, dir));
}

Vector segmentShadingNormal(const Vector& dir, float u, float v, const float sw[3], const float ew[3],
                            const HairSegment& tangents, bool flat) {
  const Vector e0(sw[0], sw[1], sw[2]), e1(ew[0], ew[1], ew[2]);
  if (hitHasStoredNormal(ew)) return ribbonNormalize(e0);
  return ribbonShadingNormal(tangents.p0, tangents.p1, dir, u, v, e0, e1, flat);
}

Vector segmentShadingNormal(const RayRecord& ray, const HairSegment& tangents, bool flat) {
  return segmentShadingNormal(ray.dir, ray.u, ray.v, ray.startHalfWidth, ray.endHalfWidth, tangents, flat);
}

Vector segmentShadingNormalPacket(const RayBunch& rays, const HitBunch& hits, int r, const HairSegment& tangents,
                                  bool flat) {
  const Vector d(rays.dir[r][0], rays.dir[r][1], rays.dir[r][2]);
  return segmentShadingNormal(d, hits.w[r][0], hits.w[r][1], hits.startHalfWidth[r], hits.endHalfWidth[r], tangents,
                              flat);
}

int hitStrandIndex(int baseId, const RayRecord& ray) {
  if (hitHasStoredNormal(ray.endHalfWidth)) return bitsOf(ray.endHalfWidth[1]);
  return ray.hitId - baseId;
}
int hitStrandIndexPacket(int baseId, const HitBunch& hits, int r) {
  if (hitHasStoredNormal(hits.endHalfWidth[r])) return bitsOf(hits.endHalfWidth[r][1]);
  return hits.id[r] - baseId;
}
int hitSegmentIndex(const RayRecord& ray) { return int(ray.w); }
int hitSegmentIndexPacket(const HitBunch& hits, int r) { return int(hits.w[r][2]); }

float hitSegmentParameter(const RayRecord& ray, const HairSegment& seg) {
  return parameter(ray.origin, ray.dir, ray.v, ray.endHalfWidth, seg);
}
float hitSegmentParameterPacket(const RayBunch& rays, const HitBunch& hits, int r, const HairSegment& seg) {
  const Vector d(rays.dir[r][0], rays.dir[r][1], rays.dir[r][2]);
  return parameter(rays.origin[r], d, hits.w[r][1], hits.endHalfWidth[r], seg);
}

float sampleStrandCoordinate(const StrandSample* sample, int k, int i, float x) {
  if (!sample || !sample->table || k < 0 || k >= sample->table->knotCounts.count()) return 0.0f;
  const int n = sample->table->knotCounts[k];
  if (n < 2) return 0.0f;
  const float m = float(n - 1);
  return (float(i) / m) * (1.0f - x) + (float(i + 1) / m) * x;
}

}  // namespace KUtils
