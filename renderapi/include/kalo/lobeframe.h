// The frame a diffuse lobe samples about: the core's choice of tangent for
// a unit normal, which every frame built the same way shares to the bit
// (kalo/diffuselobe.h, the core's GI and dome frames).
#pragma once

#include <cmath>

#include "kutils/vector.h"

namespace KUtils {
namespace diffuselobe {

// The sampling frame about a unit normal n: u = tangentOf(n), v = n x u.
struct Frame {
  Vector u{1, 0, 0}, v{0, 1, 0}, n{0, 0, 1};
};

// The frame's u for a unit normal n, at right angles to it: in the xz plane
// where |n.z| > |n.y|, else in the xy plane.
inline Vector tangentOf(const Vector& n) {
  if (n.z * n.z + n.x * n.x > n.x * n.x + n.y * n.y) {
    const float len = std::sqrt(n.x * n.x + n.z * n.z);
    return Vector(-n.z / len, 0.0f, n.x / len);
  }
  const float len = std::sqrt(n.x * n.x + n.y * n.y);
  return Vector(n.y / len, -n.x / len, 0.0f);
}

inline void buildFrame(const Vector& n, Frame& f) {
  f.u = tangentOf(n);
  f.v = cross(n, f.u);
  f.n = n;
}

}  // namespace diffuselobe
}  // namespace KUtils
