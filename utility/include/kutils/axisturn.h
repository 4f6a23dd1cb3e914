#pragma once
// A vector turned about an axis (Rodrigues' formula), for any vector type of
// three float members x, y, z built from three floats: the renderer's
// `Vector` and the path tracer's `Vec3` turn their lights by this one.
#include <cmath>

namespace KUtils {

// v turned by `angle` radians about the unit axis k, the right-handed way.
// Worked in double, so that a turn and its inverse meet again within float
// rounding however far the angle goes.
template <class V>
V turnedAbout(const V& v, const V& k, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  const double kx = k.x, ky = k.y, kz = k.z, vx = v.x, vy = v.y, vz = v.z;
  const double d = (kx * vx + ky * vy + kz * vz) * (1.0 - c);
  const double cx = ky * vz - kz * vy, cy = kz * vx - kx * vz, cz = kx * vy - ky * vx;
  return V(float(vx * c + cx * s + kx * d), float(vy * c + cy * s + ky * d), float(vz * c + cz * s + kz * d));
}

}  // namespace KUtils
