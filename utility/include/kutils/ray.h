// Ray set-up: origin, direction and the reciprocal direction that slab tests
// multiply by. Reciprocals are clamped to +-kMaxReciprocal so that an axis
// parallel direction (a zero component) yields a huge finite factor instead
// of an infinity that would turn 0 * inf into NaN in the slab test.
#pragma once

#include "kutils/vector.h"

namespace KUtils {

constexpr float kMaxReciprocal = 1e18f;

inline float clampedReciprocal(float d) {
  float r = 1.0f / d;
  if (r > kMaxReciprocal) return kMaxReciprocal;
  if (r < -kMaxReciprocal) return -kMaxReciprocal;
  return r;
}

inline Vector reciprocalDirection(const Vector& dir) {
  return Vector(clampedReciprocal(dir.x), clampedReciprocal(dir.y), clampedReciprocal(dir.z));
}

struct Ray {
  Vector p;       // origin
  Vector dir;     // direction
  Vector invDir;  // clamped reciprocal of dir
  float tMin, tMax;

  Ray() = default;
  Ray(const Vector& origin, const Vector& direction, float tmin = 0.0f, float tmax = kMaxReciprocal) {
    set(origin, direction, tmin, tmax);
  }
  void set(const Vector& origin, const Vector& direction, float tmin = 0.0f, float tmax = kMaxReciprocal) {
    p = origin;
    dir = direction;
    invDir = reciprocalDirection(direction);
    tMin = tmin;
    tMax = tmax;
  }
  Vector pointAt(float t) const { return p + dir * t; }
};

}  // namespace KUtils
