// The dome's sampling mixture without a brightness map: cosine-weighted
// directions about the facing normal (3/4) and uniform ones (1/4). The
// one-sample form, and the same arithmetic four samples at a time in SSE
// lanes (each lane the one-sample form's operations in its order, so that
// every bit agrees) for the light loop's batches.
#pragma once

#include <emmintrin.h>

#include <cmath>

#include "kutils/vector.h"
#include "sampling/positive.h"
#include "sampling/turn.h"

namespace KUtils {

// Share of the cosine-weighted part of the dome's sampling mixture.
constexpr float kCosineShare = 0.75f;

// Density (core units) of the mixture for direction dir about normal n.
inline float mixtureDensity(const Vector& n, const Vector& dir) {
  float c = dot(n, dir);
  return kCosineShare * 2.0f * (c > 0.0f ? c : 0.0f) + (1.0f - kCosineShare) * 0.5f;
}

// The mixture's direction for (u1, u2) in the frame (u, v, n).
inline Vector mixtureSample(const Vector& n, const Vector& u, const Vector& v, float u1, float u2) {
  float sinP, cosP;
  sinCosOfTurn(u2, sinP, cosP);
  if (u1 < kCosineShare) {
    const float uc = u1 / kCosineShare;
    const float cosT = std::sqrt(uc), sinT = std::sqrt(1.0f - uc);
    return u * (sinT * cosP) + v * (sinT * sinP) + n * cosT;
  }
  const float z = ((u1 - kCosineShare) / (1.0f - kCosineShare)) * 2.0f - 1.0f;
  const float r = std::sqrt(positivePart(1.0f - z * z));
  return Vector(r * cosP, r * sinP, z);
}

namespace mixture4 {

inline __m128 set(float x) { return _mm_set1_ps(x); }
inline __m128 select(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

// sinCosOfTurn in four lanes.
inline void sinCosOfTurn4(__m128 u, __m128& s, __m128& c) {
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

}  // namespace mixture4

// mixtureSample and mixtureDensity of four samples: directions into
// x, y, z, densities into density.
inline void mixtureSample4(const Vector& n, const Vector& u, const Vector& v, const float* u1, const float* u2,
                           float* x, float* y, float* z, float* density) {
  using namespace mixture4;
  const __m128 a1 = _mm_loadu_ps(u1);
  __m128 sinP, cosP;
  sinCosOfTurn4(_mm_loadu_ps(u2), sinP, cosP);
  // Cosine-weighted lanes.
  const __m128 uc = _mm_div_ps(a1, set(kCosineShare));
  const __m128 cosT = _mm_sqrt_ps(uc), sinT = _mm_sqrt_ps(_mm_sub_ps(set(1.0f), uc));
  const __m128 ka = _mm_mul_ps(sinT, cosP), kb = _mm_mul_ps(sinT, sinP);
  const __m128 cx =
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(set(u.x), ka), _mm_mul_ps(set(v.x), kb)), _mm_mul_ps(set(n.x), cosT));
  const __m128 cy =
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(set(u.y), ka), _mm_mul_ps(set(v.y), kb)), _mm_mul_ps(set(n.y), cosT));
  const __m128 cz =
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(set(u.z), ka), _mm_mul_ps(set(v.z), kb)), _mm_mul_ps(set(n.z), cosT));
  // Uniform lanes.
  const __m128 uz = _mm_sub_ps(
      _mm_mul_ps(_mm_div_ps(_mm_sub_ps(a1, set(kCosineShare)), set(1.0f - kCosineShare)), set(2.0f)), set(1.0f));
  const __m128 left = _mm_sub_ps(set(1.0f), _mm_mul_ps(uz, uz));
  const __m128 ur = _mm_sqrt_ps(_mm_and_ps(_mm_cmpgt_ps(left, _mm_setzero_ps()), left));
  const __m128 cosine = _mm_cmplt_ps(a1, set(kCosineShare));
  const __m128 dx = select(cosine, cx, _mm_mul_ps(ur, cosP));
  const __m128 dy = select(cosine, cy, _mm_mul_ps(ur, sinP));
  const __m128 dz = select(cosine, cz, uz);
  _mm_storeu_ps(x, dx);
  _mm_storeu_ps(y, dy);
  _mm_storeu_ps(z, dz);
  const __m128 c = _mm_add_ps(_mm_add_ps(_mm_mul_ps(set(n.x), dx), _mm_mul_ps(set(n.y), dy)), _mm_mul_ps(set(n.z), dz));
  const __m128 cpos = _mm_and_ps(_mm_cmpgt_ps(c, _mm_setzero_ps()), c);
  _mm_storeu_ps(density, _mm_add_ps(_mm_mul_ps(set(kCosineShare * 2.0f), cpos), set((1.0f - kCosineShare) * 0.5f)));
}

}  // namespace KUtils
