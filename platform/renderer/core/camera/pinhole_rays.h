// The rays of the core's pinhole for a frame: what every ray of
// KaloPinholeCamera::getScreenRay works out from the camera alone (the
// pixel's size and its steps on the image plane) is worked out once, and a
// ray's own part goes straight where its caller wants it.
#pragma once

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "kalo/camera.h"
#include "kutils/vector.h"

namespace KUtils {

struct PinholeRays {
  Vector position{0, 0, 0}, forward{0, 0, -1}, right{1, 0, 0}, up{0, 1, 0};
  // One pixel along right, and along -up.
  Vector ddx{0, 0, 0}, ddy{0, 0, 0};
  float pixel = 0.0f, halfWidth = 0.0f, halfHeight = 0.0f;
  double tmin = 0.0, tmax = 1e18;

  PinholeRays() = default;
  PinholeRays(const KaloPinholeCamera& c, float pixelSize)
      : position(c.position), forward(c.forward), right(c.right), up(c.up), ddx(c.right * pixelSize),
        ddy(c.up * (-pixelSize)), pixel(pixelSize), halfWidth(0.5f * float(c.width)),
        halfHeight(0.5f * float(c.height)), tmin(c.clipNear), tmax(c.clipFar) {}

  // The ray through image position (x, y) in pixels (from `position`, over
  // [tmin, tmax]): its unit direction and that direction's change per pixel
  // step in x and in y (the start does not change).
  void ray(float x, float y, Vector& dir, Vector& dDdx, Vector& dDdy) const {
    const float sx = (x - halfWidth) * pixel;
    const float sy = (halfHeight - y) * pixel;
    const Vector d = forward + right * sx + up * sy;
    const float len = d.length();
    dir = d / len;
    // d(d/|d|) = (dd - dn (dn . dd)) / |d|.
    dDdx = (ddx - dir * dot(dir, ddx)) / len;
    dDdy = (ddy - dir * dot(dir, ddy)) / len;
  }

  // ray() through four image positions at once, component by component
  // (dir[k][i] is component k of ray i's direction): each lane is ray()'s
  // to the bit, the same operations in the same order, each rounded alike.
  // A pixel's camera samples are made so: one square root and one chain of
  // divisions for four rays, which otherwise wait on each other's latency.
  void rays4(const float x[4], const float y[4], float dir[3][4], float dDdx[3][4], float dDdy[3][4]) const {
#if defined(__SSE2__)
    const __m128 sx = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(x), _mm_set1_ps(halfWidth)), _mm_set1_ps(pixel));
    const __m128 sy = _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(halfHeight), _mm_loadu_ps(y)), _mm_set1_ps(pixel));
    const float f[3] = {forward.x, forward.y, forward.z}, r[3] = {right.x, right.y, right.z}, u[3] = {up.x, up.y, up.z};
    const float ex[3] = {ddx.x, ddx.y, ddx.z}, ey[3] = {ddy.x, ddy.y, ddy.z};
    __m128 d[3];
    for (int k = 0; k < 3; k++)
      d[k] = _mm_add_ps(_mm_add_ps(_mm_set1_ps(f[k]), _mm_mul_ps(_mm_set1_ps(r[k]), sx)),
                        _mm_mul_ps(_mm_set1_ps(u[k]), sy));
    const __m128 len =
        _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(d[0], d[0]), _mm_mul_ps(d[1], d[1])), _mm_mul_ps(d[2], d[2])));
    __m128 n[3];
    for (int k = 0; k < 3; k++) n[k] = _mm_div_ps(d[k], len);
    const __m128 kx = _mm_add_ps(_mm_add_ps(_mm_mul_ps(n[0], _mm_set1_ps(ex[0])), _mm_mul_ps(n[1], _mm_set1_ps(ex[1]))),
                                 _mm_mul_ps(n[2], _mm_set1_ps(ex[2])));
    const __m128 ky = _mm_add_ps(_mm_add_ps(_mm_mul_ps(n[0], _mm_set1_ps(ey[0])), _mm_mul_ps(n[1], _mm_set1_ps(ey[1]))),
                                 _mm_mul_ps(n[2], _mm_set1_ps(ey[2])));
    for (int k = 0; k < 3; k++) {
      _mm_storeu_ps(dir[k], n[k]);
      _mm_storeu_ps(dDdx[k], _mm_div_ps(_mm_sub_ps(_mm_set1_ps(ex[k]), _mm_mul_ps(n[k], kx)), len));
      _mm_storeu_ps(dDdy[k], _mm_div_ps(_mm_sub_ps(_mm_set1_ps(ey[k]), _mm_mul_ps(n[k], ky)), len));
    }
#else
    for (int i = 0; i < 4; i++) {
      Vector d, dx, dy;
      ray(x[i], y[i], d, dx, dy);
      dir[0][i] = d.x, dir[1][i] = d.y, dir[2][i] = d.z;
      dDdx[0][i] = dx.x, dDdx[1][i] = dx.y, dDdx[2][i] = dx.z;
      dDdy[0][i] = dy.x, dDdy[1][i] = dy.y, dDdy[2][i] = dy.z;
    }
#endif
  }
};

}  // namespace KUtils
