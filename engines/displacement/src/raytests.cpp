// The shared triangle ray tests.
#include "displacement/raytests.h"

#include <cmath>

namespace KUtils {

// Intersects rays with triangles, working in double precision. A frame stores one corner, the two
// edges leaving it and their cross product, and the ray test reads only that, so one frame can
// serve many rays. The overload taking three corners builds a temporary frame on each call.
void TriangleFrame::set(const Vector& a, const Vector& b, const Vector& c) {
  for (int i = 0; i < 3; i++) {
    p0[i] = a[i];
    e1[i] = double(b[i]) - double(a[i]);
    e2[i] = double(c[i]) - double(a[i]);
  }
  n[0] = e1[1] * e2[2] - e1[2] * e2[1];
  n[1] = e1[2] * e2[0] - e1[0] * e2[2];
  n[2] = e1[0] * e2[1] - e1[1] * e2[0];
}

bool rayTriangle(const TriangleFrame& f, const double org[3], const float dir[3], double lower, double upper, bool cull,
                 double& t, double w[3]) {
  const double d[3] = {dir[0], dir[1], dir[2]};
  const double F = f.n[0] * d[0] + f.n[1] * d[1] + f.n[2] * d[2];
  if (F == 0.0 || (cull && F > 0.0)) return false;
  const double D[3] = {f.p0[0] - org[0], f.p0[1] - org[1], f.p0[2] - org[2]};
  const double s = f.n[0] * D[0] + f.n[1] * D[1] + f.n[2] * D[2];
  // Scaling the range by F rejects a plane out of range before any division; a negative F swaps
  // the ends. With lower 0, upper 10 and F -2 the range is -20 to 0, and s = -6 gives t = 3.
  const double a = lower * F, b = upper * F;
  const double lo = a < b ? a : b, hi = a < b ? b : a;
  if (!(lo < s && s < hi)) return false;
  const double Q[3] = {D[1] * d[2] - D[2] * d[1], D[2] * d[0] - D[0] * d[2], D[0] * d[1] - D[1] * d[0]};
  const double u = (f.e2[0] * Q[0] + f.e2[1] * Q[1] + f.e2[2] * Q[2]) / F;
  if (u < u * u) return false;
  const double v = -(f.e1[0] * Q[0] + f.e1[1] * Q[1] + f.e1[2] * Q[2]) / F;
  // Here u is within 0 to 1, so the product is positive when v is below 0 or above 1 - u.
  if ((v - 1.0 + u) * v > 0.0) return false;
  t = s / F;
  w[0] = 1.0 - u - v;
  w[1] = u;
  w[2] = v;
  return true;
}

bool rayTriangle(const Vector& p0, const Vector& p1, const Vector& p2, const double org[3], const Vector& dir,
                 double lower, double upper, bool cull, double& t, double w[3]) {
  TriangleFrame f;
  f.set(p0, p1, p2);
  const float d[3] = {dir.x, dir.y, dir.z};
  return rayTriangle(f, org, d, lower, upper, cull, t, w);
}

// Not normalised: the length is twice the triangle's area.
Vector triangleNormal(const Vector& p0, const Vector& p1, const Vector& p2) {
  TriangleFrame f;
  f.set(p0, p1, p2);
  return Vector(float(f.n[0]), float(f.n[1]), float(f.n[2]));
}

}  // namespace KUtils
