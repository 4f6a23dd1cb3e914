#include "kutils/box.h"

namespace KUtils {

// Each axis is classed as below the minimum (0), inside (1) or at/above the
// maximum (2). Only the axes outside contribute, each against the corner
// face it lies beyond; a point on the maximum face counts as outside with a
// zero difference. "Below" is tested first, so a box whose minimum exceeds
// its maximum (the empty box) measures against its minimum.
float Box::distance2(const Vector& p) const {
  float sum = 0.0f;
  for (int k = 0; k < 3; k++) {
    float v = p[k];
    if (v < pmin[k]) {
      float d = v - pmin[k];
      sum += d * d;
    } else if (!(v < pmax[k])) {
      float d = v - pmax[k];
      sum += d * d;
    }
  }
  return sum;
}

float Box::maxDistance2(const Vector& p) const {
  float sum = 0.0f;
  for (int k = 0; k < 3; k++) {
    float corner = p[k] < (pmin[k] + pmax[k]) * 0.5f ? pmax[k] : pmin[k];
    float d = p[k] - corner;
    sum += d * d;
  }
  return sum;
}

}  // namespace KUtils
