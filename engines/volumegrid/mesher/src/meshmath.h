// Vector helpers the mesher's passes share (private to the module).
#pragma once

#include <chrono>
#include <cmath>

#include "kutils/vector.h"

namespace MesherMath {

using KUtils::Vector;

inline Vector vcross(const Vector& a, const Vector& b) {
  return Vector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
inline float vdot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Reciprocal square root with one Newton step; v unchanged when it has no
// length.
inline Vector normaliseNewton(const Vector& v) {
  const float l2 = vdot(v, v);
  if (!(l2 > 0.0f) || !std::isfinite(l2)) return v;
  float r = 1.0f / std::sqrt(l2);
  r = r * (1.5f - 0.5f * l2 * r * r);
  return Vector(v.x * r, v.y * r, v.z * r);
}

// Divides by the length when that is meaningful against the largest
// component; false (v unchanged) otherwise.
inline bool normaliseChecked(Vector& v) {
  const double l = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
  const double big = std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z)));
  if (!(1e18 * l > big) || !std::isfinite(l)) return false;
  v = Vector(float(v.x / l), float(v.y / l), float(v.z / l));
  return true;
}

// Seconds since the stored lap start, which becomes now.
inline double lap(std::chrono::steady_clock::time_point& t) {
  const auto now = std::chrono::steady_clock::now();
  const double s = std::chrono::duration<double>(now - t).count();
  t = now;
  return s;
}

}  // namespace MesherMath
