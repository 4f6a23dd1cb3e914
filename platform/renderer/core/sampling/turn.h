// Sine and cosine of a fraction of a full turn, as the samplers draw
// directions: phi = 2 pi u for a quasi-random u in [0, 1). Reducing by
// quarter turns on u itself is exact, so what is left is a short polynomial
// on [-pi/4, pi/4], within a few float ulps of the library's sincosf at a
// fraction of its cost. sinCosOfTurnLanes gives the same bits in every lane
// of a vector: four at a time, or eight in code built for AVX2.
#pragma once

#include <emmintrin.h>

#include <cmath>

namespace KUtils {

// sinCosOfTurn's and nearestInteger's constants side by side in one line
// of memory. (Written in the code, each would be read from a vector
// constant of its own, the one the lanes' code has for it, and the one-lane
// form would bring some eight lines into the cache at every sample.)
struct alignas(64) TurnConstants {
  float two23, four, quarter, twoPi;
  float one, s3, s5, s7, s9;  // the sine's series
  float c2, c4, c6, c8, c10;  // the cosine's, but for its 1
};
inline constexpr TurnConstants kTurnConstants = {
    8388608.0f,   4.0f,           0.25f,           6.28318530717958647692f, 1.0f,
    -1.0f / 6.0f, 1.0f / 120.0f,  -1.0f / 5040.0f, 1.0f / 362880.0f,        -0.5f,
    1.0f / 24.0f, -1.0f / 720.0f, 1.0f / 40320.0f, -1.0f / 3628800.0f};
// The constants through a pointer the compiler does not follow, so that it
// reads them where they are instead of making its own.
[[gnu::always_inline]] inline const TurnConstants& turnConstants() {
  const TurnConstants* k = &kTurnConstants;
  asm("" : "+r"(k));
  return *k;
}

// std::nearbyint in the default rounding mode, inline: adding and taking
// away 2^23 leaves the nearest integer (ties to even) of a smaller value.
inline float nearestInteger(float x) {
  const float two23 = turnConstants().two23;
  const float a = std::fabs(x);
  if (!(a < two23)) return x;
  return std::copysign((a + two23) - two23, x);
}

inline void sinCosOfTurn(float u, float& s, float& c) {
  const TurnConstants& k = turnConstants();
  // u = q/4 + r with |r| <= 1/8: both parts exact in float.
  const float q = nearestInteger(u * k.four);
  const float r = u - q * k.quarter;
  const float a = r * k.twoPi;
  const float a2 = a * a;
  // Taylor series to a^9 and a^10: below float rounding on |a| <= pi/4.
  const float sa = a * (k.one + a2 * (k.s3 + a2 * (k.s5 + a2 * (k.s7 + a2 * k.s9))));
  const float ca = k.one + a2 * (k.c2 + a2 * (k.c4 + a2 * (k.c6 + a2 * (k.c8 + a2 * k.c10))));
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

// Lanes of floats as the compiler's vector types (__m128, or __m256 in code
// built for AVX2), with their integers beside. Lanes go by reference, so
// that a 256-bit vector crosses no call of code built without AVX.
namespace lanes {

template <class V>
struct IntsOf {
  typedef int type __attribute__((vector_size(sizeof(V))));
};
template <class V>
using Ints = typename IntsOf<V>::type;

// out = mask ? a : b, lane by lane.
template <class V>
[[gnu::always_inline]] inline void choose(V& out, const Ints<V>& mask, const V& a, const V& b) {
  out = (V)(((Ints<V>)a & mask) | ((Ints<V>)b & ~mask));
}

}  // namespace lanes

// sinCosOfTurn in every lane of V, the same operations in its order, so
// the same bits in each.
template <class V>
[[gnu::always_inline]] inline void sinCosOfTurnLanes(const V& u, V& s, V& c) {
  using I = lanes::Ints<V>;
  const I signBit = (I{} + 1) << 31;
  const V x = u * 4.0f;
  const V a = (V)((I)x & ~signBit);
  const V rounded = (V)((I)((a + 8388608.0f) - 8388608.0f) | ((I)x & signBit));
  V q;
  lanes::choose<V>(q, a < 8388608.0f, rounded, x);
  const V r = u - q * 0.25f;
  const V t = r * 6.28318530717958647692f;
  const V t2 = t * t;
  V sa = -1.0f / 5040.0f + t2 * (1.0f / 362880.0f);
  sa = 1.0f / 120.0f + t2 * sa;
  sa = -1.0f / 6.0f + t2 * sa;
  sa = 1.0f + t2 * sa;
  sa = t * sa;
  V ca = 1.0f / 40320.0f + t2 * (-1.0f / 3628800.0f);
  ca = -1.0f / 720.0f + t2 * ca;
  ca = 1.0f / 24.0f + t2 * ca;
  ca = -0.5f + t2 * ca;
  ca = 1.0f + t2 * ca;
  // Turned by q quarter turns: 1 and 3 swap the pair, 1 and 2 negate the
  // cosine, 2 and 3 the sine.
  const I k = __builtin_convertvector(q, I) & 3;
  const I odd = (k & 1) == 1, high = (k & 2) == 2;
  V s0, c0;
  lanes::choose<V>(s0, odd, ca, sa);
  lanes::choose<V>(c0, odd, sa, ca);
  s = (V)((I)s0 ^ (high & signBit));
  c = (V)((I)c0 ^ ((odd ^ high) & signBit));
}

// sinCosOfTurn in four lanes.
inline void sinCosOfTurn4(__m128 u, __m128& s, __m128& c) { sinCosOfTurnLanes(u, s, c); }

}  // namespace KUtils
