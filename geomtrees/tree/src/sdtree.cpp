// The non-template parts of the triangle tree: clipping, the face test and
// the bound enlargement.
#include "kgeom/sdtree.h"

#include <cmath>

namespace KUtils {

void clipTriangleToPlane(const Vector& v0, const Vector& e1, const Vector& e2, int axis, float pos, Box& low,
                         Box& high) {
  low.init();
  high.init();
  const Vector v[3] = {v0, v0 + e1, v0 + e2};
  float d[3];
  for (int i = 0; i < 3; i++) {
    d[i] = v[i][axis] - pos;
    if (d[i] <= 0.0f) low.addPoint(v[i]);
    if (d[i] >= 0.0f) high.addPoint(v[i]);
  }
  for (int i = 0; i < 3; i++) {
    const int j = (i + 1) % 3;
    if (d[i] * d[j] < 0.0f) {
      const Vector e = v[j] - v[i];
      Vector q = v[i] + e * (-d[i] / e[axis]);
      q[axis] = pos;
      low.addPoint(q);
      high.addPoint(q);
    }
  }
}

bool intersectTreeFace(const Vector& p0, const Vector& e1, const Vector& e2, const double org[3], const Vector& dir,
                       double lo, double hi, double& t, float w[3]) {
  const double n[3] = {double(e1.y) * e2.z - double(e1.z) * e2.y, double(e1.z) * e2.x - double(e1.x) * e2.z,
                       double(e1.x) * e2.y - double(e1.y) * e2.x};
  const double d[3] = {dir.x, dir.y, dir.z};
  const double dn = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
  const double q[3] = {p0.x - org[0], p0.y - org[1], p0.z - org[2]};
  const double dist = n[0] * q[0] + n[1] * q[1] + n[2] * q[2];
  // The crossing lies inside (lo, hi) when the two ends are on opposite
  // sides of the plane. Their signs are compared, not their product: for
  // small faces the product (or each end rounded to float) underflows to 0
  // and the face could never be met.
  const double below = dist - lo * dn, above = dist - hi * dn;
  if (!((below < 0.0 && above > 0.0) || (below > 0.0 && above < 0.0))) return false;
  const double th = dist / dn;
  const double r[3] = {q[0] - d[0] * th, q[1] - d[1] * th, q[2] - d[2] * th};
  const double c[3] = {r[1] * d[2] - r[2] * d[1], r[2] * d[0] - r[0] * d[2], r[0] * d[1] - r[1] * d[0]};
  const double beta = (double(e2.x) * c[0] + double(e2.y) * c[1] + double(e2.z) * c[2]) / dn;
  if (!(beta * beta <= beta)) return false;
  const double gamma = -(double(e1.x) * c[0] + double(e1.y) * c[1] + double(e1.z) * c[2]) / dn;
  if (!((gamma - 1.0 + beta) * gamma <= 0.0)) return false;
  t = th;
  w[0] = float(1.0 - beta - gamma);
  w[1] = float(beta);
  w[2] = float(gamma);
  return true;
}

float growTreeBound(float x, float sign) {
  int e = 0;
  std::frexp(x, &e);
  return x + sign * std::ldexp(1.0f, e - 13);
}

bool finiteCorners(const Vector& v0, const Vector& v1, const Vector& v2) {
  for (int a = 0; a < 3; a++)
    if (!std::isfinite(v0[a]) || !std::isfinite(v1[a]) || !std::isfinite(v2[a])) return false;
  return true;
}

}  // namespace KUtils
