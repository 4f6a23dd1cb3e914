/*
 * Maps between pixels and world space for a camera whose rays all run along forward. A single
 * pixel size, fieldWidth over width, serves both axes: getScreenRay multiplies by it to shift the
 * ray's origin, and mapPointToScreen divides by it to get back. Depth plays no part in the image
 * position.
 */
#include <algorithm>
#include <cmath>

#include "kalo/camera.h"

namespace KUtils {

int KaloOrthoCamera::getScreenRay(double x, double y, double, float, float, KaloScreenRay& ray) {
  double pixel = double(fieldWidth) / double(width);
  double sx = (x - 0.5 * double(width)) * pixel, sy = (0.5 * double(height) - y) * pixel;
  for (int i = 0; i < 3; i++) ray.origin[i] = double(position[i]) + double(right[i]) * sx + double(up[i]) * sy;
  ray.dir = forward;
  ray.tmin = clipNear;
  ray.tmax = clipFar;
  ray.dPdx = right * float(pixel);
  ray.dPdy = up * float(-pixel);
  // Neighbouring rays differ in origin alone.
  ray.dDdx = ray.dDdy = Vector(0, 0, 0);
  return 1;
}

int KaloOrthoCamera::mapPointToScreen(const Vector& p, double& x, double& y) {
  Vector d = p - position;
  double pixel = double(fieldWidth) / double(width);
  x = double(dot(d, right)) / pixel + 0.5 * double(width);
  y = 0.5 * double(height) - double(dot(d, up)) / pixel;
  return 1;
}

int KaloOrthoCamera::mapToScreen(const Vector& p, float& x, float& y) {
  double dx, dy;
  mapPointToScreen(p, dx, dy);
  x = float(dx);
  y = float(dy);
  // A point behind the camera still gets its x and y; just the return value tells.
  return dot(p - position, forward) >= 0.0f ? 1 : 0;
}

double KaloOrthoCamera::distToFrustrum(const Vector& p) {
  Vector d = p - position;
  double hw = 0.5 * double(fieldWidth), hh = hw * double(height) / double(width);
  double z = dot(d, forward), x = dot(d, right), y = dot(d, up);
  // Negative inside the box; outside, the largest excess over a single plane, not the distance to
  // a corner.
  return std::max({clipNear - z, z - std::min(clipFar, 1e30), std::fabs(x) - hw, std::fabs(y) - hh});
}

}  // namespace KUtils
