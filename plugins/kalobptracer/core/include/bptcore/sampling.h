// Direction sampling shared by the lights and the diffuse lobe.
#pragma once

#include <algorithm>
#include <cmath>

#include "bptcore/vec3.h"

namespace bpt {

// Cosine-weighted about the unit normal n (density cos/pi per steradian):
// cos theta = sqrt(u1), phi = 2 pi u2, in the frame built from n's largest
// pair of components.
inline Vec3 cosineAbout(Vec3 n, float u1, float u2) {
  Vec3 t;
  if (n.z * n.z + n.x * n.x > n.x * n.x + n.y * n.y)
    t = Vec3(-n.z, 0, n.x) / std::sqrt(n.z * n.z + n.x * n.x);
  else
    t = Vec3(n.y, -n.x, 0) / std::sqrt(n.x * n.x + n.y * n.y);
  Vec3 b = cross(n, t);
  float s = std::sqrt(std::max(0.0f, 1.0f - u1)), phi = 2.0f * 3.1415927f * u2;
  return normalize(t * (std::cos(phi) * s) + b * (std::sin(phi) * s) + n * std::sqrt(u1));
}

// Uniform over the sphere (density 1/(4 pi)).
inline Vec3 uniformSphere(float u1, float u2) {
  float z = 1.0f - 2.0f * u1;
  float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
  float phi = 2.0f * 3.1415927f * u2;
  return {r * std::cos(phi), r * std::sin(phi), z};
}

}  // namespace bpt
