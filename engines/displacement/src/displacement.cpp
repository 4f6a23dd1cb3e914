// Shared pieces of the displaced triangles.
#include "displacement/displacement.h"

#include <cmath>

#include "displacement/gridindex.h"

namespace KUtils {

// Blends displacement samples between grid resolutions and supplies small lookups for the
// triangles. blendedSample takes a local level from edgeLevelAt and reads sampleCoarse at the two
// powers of two around it. faceIdFor and solveFrame stand alone.
int faceIdFor(GenericPrimitive* owner, GenericPrimitive* prim) {
  if (!owner) return -1;
  RayRecord r;
  r.hitPrim = prim;
  return owner->childIndex(r);
}

// Weights each edge's level by the reciprocal of the opposite corner's weight, so on an edge that
// edge's level alone counts: b = 0 gives e01. The centre gives the mean of all three. The floor of
// 1 keeps the logarithm in blendedSample from going negative.
float edgeLevelAt(float a, float b, float e01, float e12, float e20) {
  const float ra = a > 0.0f ? 1.0f / a : 1e18f;
  const float rb = b > 0.0f ? 1.0f / b : 1e18f;
  const float c = 1.0f - a - b;
  const float r0 = c > 0.0f ? 1.0f / c : 1e18f;
  const float sum = ra + rb + r0;
  if (sum == 0.0f) return (e01 + e12 + e20) / 3.0f;
  const float k = (ra * e20 + rb * e01 + r0 * e12) / sum;
  return k > 1.0f ? k : 1.0f;
}

// Interpolates as if only every s-th row and column existed. With n 8 and c 2, s is 4, and (i 1, j
// 3) mixes 0.75 of the sample at (0, 4) with 0.25 of that at (4, 0).
Vector sampleCoarse(const Vector* samples, std::int64_t i, std::int64_t j, std::int64_t c, std::int64_t n) {
  auto at = [&](std::int64_t r, std::int64_t q) {
    if (r > n) r = n;
    if (q > n - r) q = n - r;
    return samples[gridVertexIndex(r, q, n)];
  };
  if (c == n) return at(i, j);
  std::int64_t I = i, J = j, m = n, s = 1;
  const std::int64_t target = c > 1 ? c : 1;
  while (m > target) {
    I /= 2;
    J /= 2;
    m /= 2;
    s *= 2;
  }
  const float fj = float(j - J * s) / float(s), fi = float(i - I * s) / float(s);
  if (fj + fi <= 1.0f)
    return at(I * s, J * s) * (1.0f - fj - fi) + at(I * s, (J + 1) * s) * fj + at((I + 1) * s, J * s) * fi;
  return at((I + 1) * s, (J + 1) * s) * (fj + fi - 1.0f) + at((I + 1) * s, J * s) * (1.0f - fj) +
         at(I * s, (J + 1) * s) * (1.0f - fi);
}

Vector blendedSample(const Vector* samples, std::int64_t i, std::int64_t j, std::int64_t n, float e01, float e12,
                     float e20) {
  const float K = edgeLevelAt(float(j) / float(n), float(i) / float(n), e01, e12, e20);
  // The fraction blends two resolutions so that detail changes without a jump: K = 6 gives lambda
  // 2.585, hence 41.5% of resolution 4 and 58.5% of 8.
  const float lambda = std::log(K) / 0.6931472f;
  const float m = std::floor(lambda);
  const float f = lambda - m;
  // At most the grid's own resolution: finer grids would read the same
  // samples.
  const std::int64_t N = m < 62.0f ? std::int64_t(1) << std::int64_t(m) : n;
  return sampleCoarse(samples, i, j, N, n) * (1.0f - f) + sampleCoarse(samples, i, j, 2 * N, n) * f;
}

// Solves r = x*a + y*b + z*n by Cramer's rule and drops z. For a (2,0,0), b (0,4,0), n (0,0,1) and
// r (1,1,5) the result is x 0.5, y 0.25.
bool solveFrame(const Vector& a, const Vector& b, const Vector& n, const Vector& r, double& x, double& y) {
  const double m[3][3] = {{a.x, b.x, n.x}, {a.y, b.y, n.y}, {a.z, b.z, n.z}};
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (det == 0.0) {
    x = y = 0.0;
    return false;
  }
  const double rr[3] = {r.x, r.y, r.z};
  const double dx = rr[0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (rr[1] * m[2][2] - m[1][2] * rr[2]) +
                    m[0][2] * (rr[1] * m[2][1] - m[1][1] * rr[2]);
  const double dy = m[0][0] * (rr[1] * m[2][2] - m[1][2] * rr[2]) - rr[0] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                    m[0][2] * (m[1][0] * rr[2] - rr[1] * m[2][0]);
  x = dx / det;
  y = dy / det;
  return true;
}

}  // namespace KUtils
