#include <algorithm>
#include <cmath>

#include "camera/pinhole_rays.h"
#include "kalo/camera.h"

namespace KUtils {

void KaloPinholeCamera::setup(const Vector& pos, const Vector& lookDir, const Vector& upDir, float fovRadians, int w,
                              int h) {
  setFrame(pos, lookDir, upDir);
  fov = fovRadians;
  width = w > 0 ? w : 1;
  height = h > 0 ? h : 1;
}

float KaloPinholeCamera::pixelSize() const {
  // Image plane at distance 1 whose width spans the field of view.
  float halfW = std::tan(fov * 0.5f);
  return 2.0f * halfW / float(width);
}

int KaloPinholeCamera::getScreenRay(float x, float y, KaloScreenRay& ray) const {
  return getScreenRay(x, y, pixelSize(), ray);
}

int KaloPinholeCamera::getScreenRay(float x, float y, float pixel, KaloScreenRay& ray) const {
  const PinholeRays rays(*this, pixel);
  rays.ray(x, y, ray.dir, ray.dDdx, ray.dDdy);
  ray.origin[0] = position.x;
  ray.origin[1] = position.y;
  ray.origin[2] = position.z;
  ray.tmin = rays.tmin;
  ray.tmax = rays.tmax;
  ray.dPdx = Vector(0, 0, 0);
  ray.dPdy = Vector(0, 0, 0);
  return 1;
}

int KaloPinholeCamera::getScreenRay(double x, double y, double, float, float, KaloScreenRay& ray) {
  // Image positions are floats on this camera's path, as they always were.
  return static_cast<const KaloPinholeCamera*>(this)->getScreenRay(float(x), float(y), ray);
}

int KaloPinholeCamera::mapToScreen(const Vector& p, float& x, float& y) const {
  return const_cast<KaloPinholeCamera*>(this)->KaloCamera::mapToScreen(p, x, y);
}

int KaloPinholeCamera::mapToScreen(const Vector& p, float& x, float& y) { return KaloCamera::mapToScreen(p, x, y); }

int KaloPinholeCamera::mapPointToScreen(const Vector& p, double& x, double& y) {
  Vector d = p - position;
  double z = dot(d, forward);
  if (!(z > 0.0)) return 0;
  double pixel = 2.0 * std::tan(double(fov) * 0.5) / double(width);
  x = double(dot(d, right)) / z / pixel + 0.5 * double(width);
  y = 0.5 * double(height) - double(dot(d, up)) / z / pixel;
  return 1;
}

double KaloPinholeCamera::distToFrustrum(const Vector& p) {
  // The largest signed distance to the four side planes and the near and
  // far planes (each normal pointing out of the frustum).
  Vector d = p - position;
  double halfW = std::tan(double(fov) * 0.5), halfH = halfW * double(height) / double(width);
  double z = dot(d, forward), x = dot(d, right), y = dot(d, up);
  double best = std::max(clipNear - z, z - std::min(clipFar, 1e30));
  // Side plane x = halfW z has outward normal (1, 0, -halfW) / norm.
  best = std::max(best, (x - halfW * z) / std::sqrt(1.0 + halfW * halfW));
  best = std::max(best, (-x - halfW * z) / std::sqrt(1.0 + halfW * halfW));
  best = std::max(best, (y - halfH * z) / std::sqrt(1.0 + halfH * halfH));
  best = std::max(best, (-y - halfH * z) / std::sqrt(1.0 + halfH * halfH));
  return best;
}

}  // namespace KUtils
