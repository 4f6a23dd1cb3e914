#include <cmath>

#include "kalo/camera.h"

namespace KUtils {

void KaloPinholeCamera::setup(const Vector& pos, const Vector& lookDir, const Vector& upDir, float fovRadians, int w,
                              int h) {
  position = pos;
  forward = safeNormalize(lookDir);
  Vector r = cross(forward, upDir);
  if (r.lengthSqr() < 1e-20f) {
    // Up along the view: any perpendicular will do.
    r = cross(forward, std::fabs(forward.z) < 0.9f ? Vector(0, 0, 1) : Vector(1, 0, 0));
  }
  right = safeNormalize(r);
  up = cross(right, forward);
  fov = fovRadians;
  width = w > 0 ? w : 1;
  height = h > 0 ? h : 1;
}

int KaloPinholeCamera::getScreenRay(float x, float y, KaloScreenRay& ray) const {
  // Image plane at distance 1 whose width spans the field of view.
  float halfW = std::tan(fov * 0.5f);
  float pixel = 2.0f * halfW / float(width);
  float sx = (x - 0.5f * float(width)) * pixel;
  float sy = (0.5f * float(height) - y) * pixel;
  Vector d = forward + right * sx + up * sy;
  float len = d.length();
  Vector dn = d / len;
  ray.origin[0] = position.x;
  ray.origin[1] = position.y;
  ray.origin[2] = position.z;
  ray.dir = dn;
  ray.tmin = clipNear;
  ray.tmax = clipFar;
  ray.dPdx = Vector(0, 0, 0);
  ray.dPdy = Vector(0, 0, 0);
  // d(d/|d|) = (dd - dn (dn . dd)) / |d|, with dd one pixel along right or -up.
  Vector ddx = right * pixel, ddy = up * (-pixel);
  ray.dDdx = (ddx - dn * dot(dn, ddx)) / len;
  ray.dDdy = (ddy - dn * dot(dn, ddy)) / len;
  return 1;
}

int KaloPinholeCamera::mapToScreen(const Vector& p, float& x, float& y) const {
  Vector d = p - position;
  float z = dot(d, forward);
  if (!(z > 0.0f)) return 0;
  float halfW = std::tan(fov * 0.5f);
  float pixel = 2.0f * halfW / float(width);
  x = dot(d, right) / z / pixel + 0.5f * float(width);
  y = 0.5f * float(height) - dot(d, up) / z / pixel;
  return 1;
}

}  // namespace KUtils
