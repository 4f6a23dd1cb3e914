// A hair segment as a flat ribbon that faces the ray: its axis runs from P0
// to P1, its half-width vectors E0 and E1 lie across the ray at the two
// knots. The segment lines of the strand library and the core's hair tree
// test rays with this one routine, so that both find the same hits.
#pragma once

#include <cmath>

#include "kutils/vector.h"

namespace KUtils {

// The half-width vector at a knot whose strand runs along t: t x d scaled to
// sqrt(q), or left as it is when q is not positive.
inline Vector ribbonHalfWidth(const Vector& t, float q, const Vector& d) {
  Vector e = cross(t, d);
  if (q > 0.0f) {
    const float l2 = lengthSqr(e);
    if (l2 > 0.0f) e *= std::sqrt(q / l2);
  }
  return e;
}

// Divides by the length when the vector has a direction to keep.
inline Vector ribbonNormalize(const Vector& v) {
  const float len = v.length();
  const float big = maxOf3(std::fabs(v.x), std::fabs(v.y), std::fabs(v.z));
  return 1e18f * len > big ? v / len : v;
}

// Whether a hit point H lies within the box of the two knots grown by the
// lengths of their half-width vectors, give or take a rounding margin. The
// distance comes from the plane through the axis that faces the ray, while
// bent tangents lean the corners out of that plane: a ray running close
// along the axis meets the plane about width / angle away from the corners,
// without bound. Such a crossing is no point of the strand, and no box a
// tree holds around the knots can take it in; the test refuses it, so that
// every hit lies in its segment's box and a tree finds what the test finds.
inline bool ribbonHitWithin(const double h[3], const Vector& p0, const Vector& p1, const Vector& e0, const Vector& e1) {
  const float r0 = e0.length(), r1 = e1.length();
  for (int a = 0; a < 3; a++) {
    const float lo = std::fmin(p0[a] - r0, p1[a] - r1), hi = std::fmax(p0[a] + r0, p1[a] + r1);
    // A quarter of the margin the trees pad their boxes by: the points of a
    // straight ribbon, off their plane by rounding only, are never refused.
    const double margin = 2.5e-6 * (double(std::fmax(std::fabs(lo), std::fabs(hi))) + 1.0);
    if (!(h[a] >= double(lo) - margin && h[a] <= double(hi) + margin)) return false;
  }
  return true;
}

struct RibbonHit {
  double t;
  float u, v;
};

// Whether the ray O + D t meets the ribbon at a distance strictly inside
// (lower, upper); u runs from -1 at the P0-E0 / P1-E1 edge to +1 at the
// P0+E0 / P1+E1 edge, v from 0 at P0 to 1 at P1. A point on the diagonal
// between the ribbon's two triangles belongs to neither; one outside the
// knots' box (ribbonHitWithin) is refused.
inline bool ribbonIntersect(const double o[3], const Vector& d, double lower, double upper, const Vector& p0,
                            const Vector& p1, const Vector& e0, const Vector& e1, RibbonHit& hit) {
  const Vector s = p1 - p0;
  const Vector w = cross(d, s);
  const Vector n = cross(s, w);
  const float den = dot(d, n);
  if (den == 0.0f) return false;
  const double rx = o[0] - double(p0.x), ry = o[1] - double(p0.y), rz = o[2] - double(p0.z);
  const double num = -(rx * double(n.x) + ry * double(n.y) + rz * double(n.z));
  if ((num - lower * double(den)) * (num - upper * double(den)) >= 0.0) return false;
  const double t = num / double(den);
  const double h[3] = {o[0] + double(d.x) * t, o[1] + double(d.y) * t, o[2] + double(d.z) * t};
  auto rel = [&](const Vector& p) {
    return Vector(float(double(p.x) - h[0]), float(double(p.y) - h[1]), float(double(p.z) - h[2]));
  };
  const Vector a = rel(p0 + e0), b = rel(p1 + e1), c = rel(p1 - e1), dd = rel(p0 - e0);
  const float sab = dot(cross(a, b), d);
  const float sbc = dot(cross(b, c), d);
  const float sca = dot(cross(c, a), d);
  const float scd = dot(cross(c, dd), d);
  const float sda = dot(cross(dd, a), d);
  const bool first = sab * sbc > 0.0f && sbc * sca > 0.0f;
  const bool second = -sca * scd > 0.0f && scd * sda > 0.0f;
  if (first == second) return false;
  if (!ribbonHitWithin(h, p0, p1, e0, e1)) return false;
  const float sp = sab * scd < 0.0f ? -scd : scd;
  const float rp = sbc * sda < 0.0f ? -sda : sda;
  hit.t = t;
  hit.u = (sp / (sab + sp) - 0.5f) * 2.0f;
  hit.v = rp / (sbc + rp);
  return true;
}

// The tube shading normal of a ribbon hit: the facing normals of the two
// knots' directions t0, t1 blended along v, bent across the width by u
// unless the strand keeps flat normals.
inline Vector ribbonShadingNormal(const Vector& t0, const Vector& t1, const Vector& d, float u, float v,
                                  const Vector& e0, const Vector& e1, bool flat) {
  Vector n0 = cross(t0, cross(t0, d));
  Vector n1 = lengthSqr(t1) > 1e-12f ? cross(t1, cross(t1, d)) : n0;
  n0 = ribbonNormalize(n0);
  n1 = ribbonNormalize(n1);
  Vector n = n0 * (1.0f - v) + n1 * v;
  if (flat) return n;
  const Vector y = ribbonNormalize(e0 * (1.0f - v) + e1 * v);
  n = ribbonNormalize(n);
  const float c = 1.0f - u * u;
  return n * std::sqrt(c > 0.0f ? c : 0.0f) + y * u;
}

}  // namespace KUtils
