#pragma once
// The hair tree tests' rays: a grid from z = -3 towards hair in the cube
// around the origin, a little tilted, some of them passing beside it.
#include <random>
#include <vector>

#include "kalo/geometry.h"

namespace KaloHairTreeTesting {

inline std::vector<KUtils::RayRecord> rayGrid(int side, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> tilt(-0.3f, 0.3f);
  std::vector<KUtils::RayRecord> rays;
  for (int y = 0; y < side; y++)
    for (int x = 0; x < side; x++) {
      KUtils::RayRecord r;
      r.origin[0] = -1.3 + 2.6 * (x + 0.5) / side;
      r.origin[1] = -1.3 + 2.6 * (y + 0.5) / side;
      r.origin[2] = -3.0;
      r.dir = KUtils::Vector(tilt(rng), tilt(rng), 1.0f + tilt(rng));
      rays.push_back(r);
    }
  return rays;
}

}  // namespace KaloHairTreeTesting
