// Sine and cosine of a fraction of a full turn, as the samplers draw
// directions: phi = 2 pi u for a quasi-random u in [0, 1). Reducing by
// quarter turns on u itself is exact, so what is left is a short polynomial
// on [-pi/4, pi/4], within a few float ulps of the library's sincosf at a
// fraction of its cost. sinCosOfTurn4 gives the same bits four at a time.
#pragma once

#include <emmintrin.h>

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

namespace lanes4 {

inline __m128 set(float x) { return _mm_set1_ps(x); }
inline __m128 select(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

}  // namespace lanes4

// sinCosOfTurn in four lanes, the same bits in each.
inline void sinCosOfTurn4(__m128 u, __m128& s, __m128& c) {
  using namespace lanes4;
  const __m128 two23 = set(8388608.0f), signBit = set(-0.0f);
  const __m128 x = _mm_mul_ps(u, set(4.0f));
  const __m128 a = _mm_andnot_ps(signBit, x);
  const __m128 rounded = _mm_or_ps(_mm_sub_ps(_mm_add_ps(a, two23), two23), _mm_and_ps(signBit, x));
  const __m128 q = select(_mm_cmplt_ps(a, two23), rounded, x);
  const __m128 r = _mm_sub_ps(u, _mm_mul_ps(q, set(0.25f)));
  const __m128 t = _mm_mul_ps(r, set(6.28318530717958647692f));
  const __m128 t2 = _mm_mul_ps(t, t);
  __m128 sa = _mm_add_ps(set(-1.0f / 5040.0f), _mm_mul_ps(t2, set(1.0f / 362880.0f)));
  sa = _mm_add_ps(set(1.0f / 120.0f), _mm_mul_ps(t2, sa));
  sa = _mm_add_ps(set(-1.0f / 6.0f), _mm_mul_ps(t2, sa));
  sa = _mm_add_ps(set(1.0f), _mm_mul_ps(t2, sa));
  sa = _mm_mul_ps(t, sa);
  __m128 ca = _mm_add_ps(set(1.0f / 40320.0f), _mm_mul_ps(t2, set(-1.0f / 3628800.0f)));
  ca = _mm_add_ps(set(-1.0f / 720.0f), _mm_mul_ps(t2, ca));
  ca = _mm_add_ps(set(1.0f / 24.0f), _mm_mul_ps(t2, ca));
  ca = _mm_add_ps(set(-0.5f), _mm_mul_ps(t2, ca));
  ca = _mm_add_ps(set(1.0f), _mm_mul_ps(t2, ca));
  // Turned by q quarter turns: 1 and 3 swap the pair, 1 and 2 negate the
  // cosine, 2 and 3 the sine.
  const __m128i k = _mm_and_si128(_mm_cvttps_epi32(q), _mm_set1_epi32(3));
  const __m128 odd = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(k, _mm_set1_epi32(1)), _mm_set1_epi32(1)));
  const __m128 high = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(k, _mm_set1_epi32(2)), _mm_set1_epi32(2)));
  const __m128 s0 = select(odd, ca, sa), c0 = select(odd, sa, ca);
  s = _mm_xor_ps(s0, _mm_and_ps(high, signBit));
  // Cosine negated for k = 1 and 2: odd xor high.
  c = _mm_xor_ps(c0, _mm_and_ps(_mm_xor_ps(odd, high), signBit));
}

}  // namespace KUtils
