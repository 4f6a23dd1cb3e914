// The orthonormal frame (u, v, n) the core samples directions about a normal
// in: the rule the diffuse lobes use, so that the GI rays and the dome's
// cosine part meet the same frame a lobe would build.
#pragma once

#include <cmath>

#include "kutils/vector.h"

namespace KUtils {

inline void frameAbout(const Vector& n, Vector& u, Vector& v) {
  if (n.z * n.z + n.x * n.x > n.x * n.x + n.y * n.y) {
    float l = std::sqrt(n.x * n.x + n.z * n.z);
    u = Vector(-n.z / l, 0.0f, n.x / l);
  } else {
    float l = std::sqrt(n.x * n.x + n.y * n.y);
    u = Vector(n.y / l, -n.x / l, 0.0f);
  }
  v = cross(n, u);
}

}  // namespace KUtils
