/*
 * Does arithmetic on values that carry their partial derivatives in x and y, and builds, splits
 * and rebuilds 3x3 linear maps. The diff functions compute v by the plain formula and dx and dy by
 * the matching rule of calculus, so chained calls carry derivatives through a whole expression.
 * They build the result before assigning it, so out may be one of the inputs. In the matrix
 * functions f[0] to f[2] are columns, the images of the x, y and z axes, and composeMatrix
 * rebuilds what decomposeMatrix took apart.
 */
#include "kutils/geometry.h"

#include <cmath>

namespace KUtils {

DiffFloat& diffScale(DiffFloat& out, const DiffFloat& a, float f) {
  out = DiffFloat{a.v * f, a.dx * f, a.dy * f};
  return out;
}
DiffFloat& diffDivide(DiffFloat& out, const DiffFloat& a, float f) {
  out = DiffFloat{a.v / f, a.dx / f, a.dy / f};
  return out;
}
DiffFloat& diffAdd(DiffFloat& out, const DiffFloat& a, const DiffFloat& b) {
  out = DiffFloat{a.v + b.v, a.dx + b.dx, a.dy + b.dy};
  return out;
}
DiffFloat& diffSub(DiffFloat& out, const DiffFloat& a, const DiffFloat& b) {
  out = DiffFloat{a.v - b.v, a.dx - b.dx, a.dy - b.dy};
  return out;
}
DiffFloat& diffNegate(DiffFloat& out, const DiffFloat& a) {
  out = DiffFloat{-a.v, -a.dx, -a.dy};
  return out;
}
// Product rule: a = 3 with dx = 1 times b = 2 with dx = 4 gives 6 with dx = 1 * 2 + 3 * 4 = 14.
DiffFloat& diffMul(DiffFloat& out, const DiffFloat& a, const DiffFloat& b) {
  out = DiffFloat{a.v * b.v, a.dx * b.v + a.v * b.dx, a.dy * b.v + a.v * b.dy};
  return out;
}
// The derivative is s.dx / (2 * r): s.v = 4 with dx = 1 gives 2 with dx = 0.25. s.v must be above
// zero because r is a divisor.
DiffFloat& diffSqrt(DiffFloat& out, const DiffFloat& s) {
  float r = std::sqrt(s.v);
  out = DiffFloat{r, s.dx * 0.5f / r, s.dy * 0.5f / r};
  return out;
}
DiffFloat& diffDot(DiffFloat& out, const DiffVector& a, const DiffVector& b) {
  out = DiffFloat{float(dotd(a.v, b.v)), float(dotd(a.dx, b.v) + dotd(a.v, b.dx)),
                  float(dotd(a.dy, b.v) + dotd(a.v, b.dy))};
  return out;
}
DiffFloat& diffLength(DiffFloat& out, const DiffVector& v) {
  float len = float(std::sqrt(dotd(v.v, v.v)));
  out = DiffFloat{len, float(dotd(v.v, v.dx)) / len, float(dotd(v.v, v.dy)) / len};
  return out;
}

// w is constant, so it adds no derivative term. Operand order matters in both overloads: swapping
// the operands of a cross product flips its sign.
DiffVector& diffCross(DiffVector& out, const Vector& w, const DiffVector& v) {
  out = DiffVector{cross(w, v.v), cross(w, v.dx), cross(w, v.dy)};
  return out;
}
DiffVector& diffCross(DiffVector& out, const DiffVector& v, const Vector& w) {
  out = DiffVector{cross(v.v, w), cross(v.dx, w), cross(v.dy, w)};
  return out;
}
DiffVector& diffDivide(DiffVector& out, const DiffVector& v, const DiffFloat& s) {
  float s2 = s.v * s.v;
  out = DiffVector{v.v / s.v, (v.dx * s.v - v.v * s.dx) / s2, (v.dy * s.v - v.v * s.dy) / s2};
  return out;
}
DiffVector& diffMul(DiffVector& out, const DiffVector& v, const DiffFloat& s) {
  out = DiffVector{v.v * s.v, v.dx * s.v + v.v * s.dx, v.dy * s.v + v.v * s.dy};
  return out;
}
DiffVector& diffMul(DiffVector& out, const DiffFloat& s, const DiffVector& v) { return diffMul(out, v, s); }
DiffVector& diffMul(DiffVector& out, const DiffFloat& s, const Vector& w) {
  out = DiffVector{w * s.v, w * s.dx, w * s.dy};
  return out;
}
DiffVector& diffMul(DiffVector& out, float f, const DiffVector& v) {
  out = DiffVector{v.v * f, v.dx * f, v.dy * f};
  return out;
}
DiffVector& diffAdd(DiffVector& out, const DiffVector& a, const DiffVector& b) {
  out = DiffVector{a.v + b.v, a.dx + b.dx, a.dy + b.dy};
  return out;
}
DiffVector& diffSub(DiffVector& out, const DiffVector& a, const DiffVector& b) {
  out = DiffVector{a.v - b.v, a.dx - b.dx, a.dy - b.dy};
  return out;
}
// kx and ky are the derivatives of the length; subtracting their share leaves the change
// perpendicular to v. For v = (2,0,0) with dx = (1,1,0), len is 2, kx is 1 and the resulting dx is
// (0,0.5,0). v must not be zero.
DiffVector& diffNormalize(DiffVector& out, const DiffVector& v) {
  float t = v.v.lengthSqr();
  float len = std::sqrt(t);
  float kx = dot(v.v, v.dx) / len;
  float ky = dot(v.v, v.dy) / len;
  out = DiffVector{v.v / len, (v.dx * len - v.v * kx) / t, (v.dy * len - v.v * ky) / t};
  return out;
}

// Bends d at a surface with normal n and carries its two derivatives along, treating n as
// constant. d and n are expected to be unit vectors. When no refracted ray exists it returns the
// mirrored direction and sets tirFlag, which may be null.
Vector& refractDirWithDerivs(Vector& out, const Vector& d, const Vector& n, float eta0, unsigned char* tirFlag,
                             const Vector& dDx, const Vector& dDy, Vector& outDx, Vector& outDy) {
  float eta;
  Vector nn;
  if (dotd(d, n) < 0.0) {
    eta = 1.0f / eta0;  // entering
    nn = n;
  } else {
    eta = eta0;
    nn = -n;
  }
  float w = -dot(d, nn);
  // Squared cosine of the refracted angle. With eta = 1.5, w = 0.8 gives 0.19 and refracts, while
  // w = 0.6 gives -0.44 and reflects. The threshold also keeps the divisor s away from zero.
  float a = 1.0f - (1.0f - w * w) * eta * eta;
  if (a > 1e-6f) {
    if (tirFlag) *tirFlag = 0;
    float s = std::sqrt(a);
    const Vector* in[2] = {&dDx, &dDy};
    Vector res[2];
    for (int k = 0; k < 2; k++) {
      float b = -dot(*in[k], nn);
      // Derivative of eta * w - s, where b is the derivative of w.
      float bp = eta * b - eta * eta * w * b / s;
      res[k] = *in[k] * eta + nn * bp;
    }
    outDx = res[0];
    outDy = res[1];
    out = d * eta + nn * (eta * w - s);
    return out;
  }
  if (tirFlag) *tirFlag = 1;
  Vector r = d - nn * (2.0f * dot(d, nn));
  // m is the mirror axis, so the derivatives are reflected in the same plane as d.
  Vector m = safeNormalize(r - d);
  Vector rx = dDx - m * (2.0f * dot(dDx, m));
  Vector ry = dDy - m * (2.0f * dot(dDy, m));
  outDx = rx;
  outDy = ry;
  out = r;
  return out;
}

// Finds the coordinates for which a * coords[0] + b * coords[1] comes closest to v, by the normal
// equations. For a = (1,0,0), b = (1,1,0), v = (3,2,5) the result is 1 and 2, and the part of v
// off the plane is dropped. A returned det near zero means a and b span no plane and the
// coordinates were set to zero.
double solveTwoVectorCoords(const Vector& a, const Vector& b, const Vector& v, float coords[2]) {
  double aa = dotd(a, a), bb = dotd(b, b), ab = dotd(a, b);
  double det = aa * bb - ab * ab;
  if (std::fabs(det) < 1e-12) {
    coords[0] = 0.0f;
    coords[1] = 0.0f;
  } else {
    double av = dotd(a, v), bv = dotd(b, v);
    coords[0] = float((bb * av - ab * bv) / det);
    coords[1] = float((aa * bv - ab * av) / det);
  }
  return det;
}

namespace {

// The scaled normal of a pair; false when the pair spans no plane (parallel
// or zero vectors).
bool pairNormal(const Vector& a, const Vector& b, Vector& n) {
  double aa = dotd(a, a), bb = dotd(b, b), ab = dotd(a, b);
  double sum = aa + bb;
  if (sum == 0.0) {
    n.makeZero();
  } else {
    // Dividing by the root mean square length makes the normal scale like the pair: (2,0,0) and
    // (0,2,0) give (0,0,2), not (0,0,4).
    double k = 1.0 / std::sqrt(sum * 0.5);
    Vector c = crossd(a, b);
    n = Vector(float(c.x * k), float(c.y * k), float(c.z * k));
  }
  double dd = aa * bb;
  // With a zero vector both sides are 0, so the comparisons must be <= for the pair to be
  // rejected.
  return !(dotd(n, n) <= 1e-6 * dd && std::fabs(ab * ab - dd) <= 1e-6 * dd);
}

struct M3d {
  double e[3][3];  // [row][column]
};

M3d fromColumns(const Vector& c0, const Vector& c1, const Vector& c2) {
  M3d m;
  const Vector* c[3] = {&c0, &c1, &c2};
  for (int j = 0; j < 3; j++)
    for (int i = 0; i < 3; i++) m.e[i][j] = (*c[j])[i];
  return m;
}

}  // namespace

// Finds the map taking a to c, b to d and the first pair's normal to the second's, as t times the
// inverse of s. Returns 0 and leaves out untouched if a pair is degenerate.
int matrixFromVectorPairs(const Vector& a, const Vector& b, const Vector& c, const Vector& d, Matrix& out) {
  Vector n1, n2;
  if (!pairNormal(a, b, n1)) return 0;
  if (!pairNormal(c, d, n2)) return 0;
  M3d s = fromColumns(a, b, n1);
  M3d t = fromColumns(c, d, n2);
  // Inverse of s by cofactors over its determinant.
  M3d inv;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      // The cyclic indices produce the cofactor signs by themselves, and taking rows from j and
      // columns from i does the transpose.
      int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
      inv.e[i][j] = s.e[r0][c0] * s.e[r1][c1] - s.e[r0][c1] * s.e[r1][c0];
    }
  double det = s.e[0][0] * inv.e[0][0] + s.e[0][1] * inv.e[1][0] + s.e[0][2] * inv.e[2][0];
  if (det == 0.0) return 0;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) inv.e[i][j] /= det;
  for (int j = 0; j < 3; j++)
    for (int i = 0; i < 3; i++) {
      double v = 0.0;
      for (int k = 0; k < 3; k++) v += t.e[i][k] * inv.e[k][j];
      out.f[j][i] = float(v);
    }
  return 1;
}

// Working on edges cancels the triangles' positions, so out holds no translation.
int matrixFromTriangles(const Vector& p0, const Vector& p1, const Vector& p2, const Vector& q0, const Vector& q1,
                        const Vector& q2, Matrix& out) {
  return matrixFromVectorPairs(p1 - p0, p2 - p0, q1 - q0, q2 - q0, out);
}

// Removes from each column its part along the earlier axes (Gram-Schmidt), which must therefore
// run in the order x, y, z. Columns (2,0,0) and (3,2,0) give scales 2 and 2 and an xy shear of 3 /
// 2 = 1.5. The columns must be linearly independent, as the remaining lengths are divisors.
void decomposeMatrix(const Matrix& m, Vector& angles, Vector& scales, Vector& shears) {
  Vector c0 = m.f[0], c1 = m.f[1], c2 = m.f[2];
  float sx = c0.length();
  Vector e0 = c0 / sx;

  float hxy = dot(c1, e0);
  if (std::fabs(hxy) < 1e-6f) hxy = 0.0f;
  c1 -= e0 * hxy;
  float sy = c1.length();
  Vector e1 = c1 / sy;

  float hxz = dot(c2, e0);
  if (std::fabs(hxz) < 1e-6f) hxz = 0.0f;
  c2 -= e0 * hxz;
  float hyz = dot(c2, e1);
  if (std::fabs(hyz) < 1e-6f) hyz = 0.0f;
  c2 -= e1 * hyz;
  float sz = c2.length();
  Vector e2 = c2 / sz;

  shears = Vector(hxy / sy, hxz / sz, hyz / sz);
  scales = Vector(sx, sy, sz);

  // A mirroring matrix has no pure rotation. Negating axes and scales together keeps their
  // products and the shears valid, so a mirror shows up as three negative scales.
  if (dot(e0, cross(e1, e2)) < 0.0f) {
    scales = -scales;
    e0 = -e0;
    e1 = -e1;
    e2 = -e2;
  }

  // Rounding can push a unit component a little past 1; asin would then
  // give NaN for what is a plain 90 degree turn.
  float sinY = -e0.z;
  if (sinY > 1.0f) sinY = 1.0f;
  if (sinY < -1.0f) sinY = -1.0f;
  float ay = std::asin(sinY);
  float ax, az;
  // asin keeps ay within 90 degrees either way, so its cosine is positive here and cancels inside
  // both atan2 calls.
  if (std::fabs(std::cos(ay)) > 1e-6f) {
    ax = std::atan2(e1.z, e2.z);
    az = std::atan2(e0.y, e0.x);
  } else {
    // Gimbal lock: only the angle about x is kept. Rx's y column reaches
    // world x through Ry as sin(angle Y) * sin(angle X), so the sign of
    // sin(angle Y) must be folded in for the downward case.
    ax = std::atan2(sinY < 0.0f ? -e1.x : e1.x, e1.y);
    az = 0.0f;
  }
  angles = Vector(ax, ay, az);

  for (int k = 0; k < 3; k++) {
    if (std::fabs(angles[k]) < 1e-6f) angles[k] = 0.0f;
    if (std::fabs(scales[k] - 1.0f) < 1e-6f) scales[k] = 1.0f;
    if (std::fabs(scales[k] + 1.0f) < 1e-6f) scales[k] = -1.0f;
  }
}

namespace {

struct M3f {
  float e[3][3];  // [row][column]
};

M3f mul(const M3f& a, const M3f& b) {
  M3f r;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) r.e[i][j] = a.e[i][0] * b.e[0][j] + a.e[i][1] * b.e[1][j] + a.e[i][2] * b.e[2][j];
  return r;
}

}  // namespace

void composeMatrix(Matrix& m, const Vector& angles, const Vector& scales, const Vector& shears) {
  // Shears were divided by their column's scale, so they are multiplied by it again: 1.5 * 2
  // restores 3.
  M3f a = {{{scales.x, shears.x * scales.y, shears.y * scales.z},
            {0.0f, scales.y, shears.z * scales.z},
            {0.0f, 0.0f, scales.z}}};
  float cx = std::cos(angles.x), sx = std::sin(angles.x);
  float cy = std::cos(angles.y), sy = std::sin(angles.y);
  float cz = std::cos(angles.z), sz = std::sin(angles.z);
  M3f rx = {{{1.0f, 0.0f, 0.0f}, {0.0f, cx, -sx}, {0.0f, sx, cx}}};
  M3f ry = {{{cy, 0.0f, sy}, {0.0f, 1.0f, 0.0f}, {-sy, 0.0f, cy}}};
  M3f rz = {{{cz, -sz, 0.0f}, {sz, cz, 0.0f}, {0.0f, 0.0f, 1.0f}}};
  // Shear and scale act first, then the turns about x, y and z; the angle formulas in
  // decomposeMatrix rely on this order.
  a = mul(rz, mul(ry, mul(rx, a)));
  for (int j = 0; j < 3; j++) m.f[j] = Vector(a.e[0][j], a.e[1][j], a.e[2][j]);
}

}  // namespace KUtils
