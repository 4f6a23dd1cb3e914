// The padding of a hair tree's boxes: a little on each side, so that the
// float slab test never cuts off a ribbon edge.
#pragma once

#include <algorithm>
#include <cmath>

namespace KUtils {

// Widens one axis of a box by its padding.
inline void padBoxAxis(float& lo, float& hi) {
  const float pad = 1e-5f * (std::max(std::fabs(lo), std::fabs(hi)) + 1.0f);
  lo -= pad;
  hi += pad;
}

// A moving tree's box at a ray's time, from its boxes at the interval's
// start and end (weights g and f), padded as a segment's box.
inline void boxAtTime(const float lo0[3], const float hi0[3], const float lo1[3], const float hi1[3], float g, float f,
                      float lo[3], float hi[3]) {
  for (int a = 0; a < 3; a++) {
    lo[a] = lo0[a] * g + lo1[a] * f;
    hi[a] = hi0[a] * g + hi1[a] * f;
    padBoxAxis(lo[a], hi[a]);
  }
}

}  // namespace KUtils
