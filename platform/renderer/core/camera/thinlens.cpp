#include <cmath>

#include "kalo/camera.h"

namespace KUtils {

namespace {

// Square samples onto the unit disc, area-preserving (Shirley-Chiu).
void concentricDisc(float u1, float u2, float& x, float& y) {
  float a = 2.0f * u1 - 1.0f, b = 2.0f * u2 - 1.0f;
  if (a == 0.0f && b == 0.0f) {
    x = y = 0.0f;
    return;
  }
  const float quarterPi = 0.785398163f;
  float r, phi;
  if (std::fabs(a) > std::fabs(b)) {
    r = a;
    phi = quarterPi * (b / a);
  } else {
    r = b;
    phi = 2.0f * quarterPi - quarterPi * (a / b);
  }
  x = r * std::cos(phi);
  y = r * std::sin(phi);
}

}  // namespace

int KaloThinLensCamera::getScreenRay(double x, double y, double time, float u1, float u2, KaloScreenRay& ray) {
  KaloPinholeCamera::getScreenRay(x, y, time, u1, u2, ray);
  if (!(aperture > 0.0f) || !(focusDistance > 0.0f)) return 1;
  // The pinhole ray meets the focus plane at F; the lens point L sends its
  // ray through F, so the focus plane is sharp whatever the aperture.
  float along = dot(ray.dir, forward);
  if (!(along > 0.0f)) return 1;
  Vector f = ray.dir * (focusDistance / along);
  float lx, ly;
  concentricDisc(u1, u2, lx, ly);
  float r = 0.5f * aperture;
  Vector lens = right * (lx * r) + up * (ly * r);
  Vector d = f - lens;
  float len = d.length();
  ray.origin[0] = double(position.x) + lens.x;
  ray.origin[1] = double(position.y) + lens.y;
  ray.origin[2] = double(position.z) + lens.z;
  ray.dir = d / len;
  // Differentials: the pinhole's direction change scaled to the focus
  // plane, seen from the lens point.
  ray.dDdx = ray.dDdx * (focusDistance / along / len);
  ray.dDdy = ray.dDdy * (focusDistance / along / len);
  return 1;
}

int KaloThinLensCamera::canDoDOF() { return aperture > 0.0f ? 1 : 0; }

}  // namespace KUtils
