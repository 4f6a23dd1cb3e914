// Sine and cosine of a fraction of a full turn, as the samplers draw
// directions: phi = 2 pi u for a quasi-random u in [0, 1). Reducing by
// quarter turns on u itself is exact, so what is left is a short polynomial
// on [-pi/4, pi/4], within a few float ulps of the library's sincosf at a
// fraction of its cost.
#pragma once

#include <cmath>

namespace KUtils {

// std::nearbyint in the default rounding mode, inline: adding and taking
// away 2^23 leaves the nearest integer (ties to even) of a smaller value.
inline float nearestInteger(float x) {
  constexpr float kTwo23 = 8388608.0f;
  const float a = std::fabs(x);
  if (!(a < kTwo23)) return x;
  return std::copysign((a + kTwo23) - kTwo23, x);
}

inline void sinCosOfTurn(float u, float& s, float& c) {
  // u = q/4 + r with |r| <= 1/8: both parts exact in float.
  const float q = nearestInteger(u * 4.0f);
  const float r = u - q * 0.25f;
  const float a = r * 6.28318530717958647692f;
  const float a2 = a * a;
  // Taylor series to a^9 and a^10: below float rounding on |a| <= pi/4.
  const float sa =
      a * (1.0f + a2 * (-1.0f / 6.0f + a2 * (1.0f / 120.0f + a2 * (-1.0f / 5040.0f + a2 * (1.0f / 362880.0f)))));
  const float ca =
      1.0f +
      a2 * (-0.5f + a2 * (1.0f / 24.0f + a2 * (-1.0f / 720.0f + a2 * (1.0f / 40320.0f + a2 * (-1.0f / 3628800.0f)))));
  // Turned by q quarter turns.
  switch (int(q) & 3) {
    case 0:
      s = sa;
      c = ca;
      break;
    case 1:
      s = ca;
      c = -sa;
      break;
    case 2:
      s = -sa;
      c = -ca;
      break;
    default:
      s = -ca;
      c = sa;
      break;
  }
}

}  // namespace KUtils
