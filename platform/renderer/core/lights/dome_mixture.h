// The dome's sampling mixture without a brightness map: cosine-weighted
// directions about the facing normal (3/4) and uniform ones (1/4). The
// one-sample form, and the same arithmetic in vector lanes, four or eight
// samples at a time (each lane the one-sample form's operations in its
// order, so that every bit agrees) for the light loop's batches.
#pragma once

#include <immintrin.h>

#include <cmath>

#include "kutils/vector.h"
#include "sampling/frame.h"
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

// The mixture's direction for u1 and the sine and cosine of u2's turn in
// the frame (u, v, n).
[[gnu::always_inline]] inline Vector mixtureSampleTurned(const Vector& n, const Vector& u, const Vector& v, float u1,
                                                         float sinP, float cosP) {
  if (u1 < kCosineShare) {
    const float uc = u1 / kCosineShare;
    const float cosT = std::sqrt(uc), sinT = std::sqrt(1.0f - uc);
    return u * (sinT * cosP) + v * (sinT * sinP) + n * cosT;
  }
  const float z = ((u1 - kCosineShare) / (1.0f - kCosineShare)) * 2.0f - 1.0f;
  const float r = std::sqrt(positivePart(1.0f - z * z));
  return Vector(r * cosP, r * sinP, z);
}

// The mixture's direction for (u1, u2) in the frame (u, v, n).
[[gnu::always_inline]] inline Vector mixtureSample(const Vector& n, const Vector& u, const Vector& v, float u1,
                                                   float u2) {
  float sinP, cosP;
  sinCosOfTurn(u2, sinP, cosP);
  return mixtureSampleTurned(n, u, v, u1, sinP, cosP);
}

// mixtureSample about the facing normal n alone: the frame about it is
// built only for the cosine-weighted part, the uniform part reading none.
// (The turn first, so that both parts share one copy of its code.)
[[gnu::always_inline]] inline Vector mixtureSampleAbout(const Vector& n, float u1, float u2) {
  float sinP, cosP;
  sinCosOfTurn(u2, sinP, cosP);
  if (u1 < kCosineShare) [[likely]] {
    Vector u, v;
    frameAbout(n, u, v);
    return mixtureSampleTurned(n, u, v, u1, sinP, cosP);
  }
  return mixtureSampleTurned(n, n, n, u1, sinP, cosP);
}

namespace lanes {

[[gnu::always_inline]] inline void sqrtOf(const __m128& a, __m128& out) { out = _mm_sqrt_ps(a); }
// Written out: the lanes' code is built for no processor in particular, and
// is only ever inlined into code built for AVX2.
#if defined(__clang__)
// clang checks the operand against the translation unit's own target, which
// has no 256-bit registers: lane by lane there (the same correctly rounded
// roots).
[[gnu::always_inline]] inline void sqrtOf(const __m256& a, __m256& out) {
  for (int i = 0; i < 8; i++) out[i] = __builtin_sqrtf(a[i]);
}
#else
[[gnu::always_inline]] inline void sqrtOf(const __m256& a, __m256& out) { asm("vsqrtps %1, %0" : "=x"(out) : "x"(a)); }
#endif

}  // namespace lanes

// mixtureSample and mixtureDensity in every lane of V: directions into x,
// y, z, densities into density.
template <class V>
[[gnu::always_inline]] inline void mixtureSampleLanes(const Vector& n, const Vector& u, const Vector& v, const V& u1,
                                                      const V& u2, V& x, V& y, V& z, V& density) {
  V sinP, cosP;
  sinCosOfTurnLanes(u2, sinP, cosP);
  // Cosine-weighted lanes.
  const V uc = u1 / kCosineShare;
  V cosT, sinT;
  lanes::sqrtOf(uc, cosT);
  lanes::sqrtOf(1.0f - uc, sinT);
  const V ka = sinT * cosP, kb = sinT * sinP;
  const V cx = (u.x * ka + v.x * kb) + n.x * cosT;
  const V cy = (u.y * ka + v.y * kb) + n.y * cosT;
  const V cz = (u.z * ka + v.z * kb) + n.z * cosT;
  // Uniform lanes.
  const V uz = ((u1 - kCosineShare) / (1.0f - kCosineShare)) * 2.0f - 1.0f;
  const V left = 1.0f - uz * uz;
  V ur;
  lanes::sqrtOf((V)((lanes::Ints<V>)left & (left > 0.0f)), ur);
  const lanes::Ints<V> cosine = u1 < kCosineShare;
  lanes::choose<V>(x, cosine, cx, ur * cosP);
  lanes::choose<V>(y, cosine, cy, ur * sinP);
  lanes::choose<V>(z, cosine, cz, uz);
  const V c = (n.x * x + n.y * y) + n.z * z;
  const V cpos = (V)((lanes::Ints<V>)c & (c > 0.0f));
  density = (kCosineShare * 2.0f) * cpos + (1.0f - kCosineShare) * 0.5f;
}

// Four samples at a time.
inline void mixtureSample4(const Vector& n, const Vector& u, const Vector& v, const float* u1, const float* u2,
                           float* x, float* y, float* z, float* density) {
  __m128 dx, dy, dz, d;
  mixtureSampleLanes(n, u, v, _mm_loadu_ps(u1), _mm_loadu_ps(u2), dx, dy, dz, d);
  _mm_storeu_ps(x, dx);
  _mm_storeu_ps(y, dy);
  _mm_storeu_ps(z, dz);
  _mm_storeu_ps(density, d);
}

// Eight samples at a time, where the processor has AVX2 (the caller asks).
[[gnu::target("avx2")]] inline void mixtureSample8(const Vector& n, const Vector& u, const Vector& v, const float* u1,
                                                   const float* u2, float* x, float* y, float* z, float* density) {
  __m256 dx, dy, dz, d;
  mixtureSampleLanes(n, u, v, _mm256_loadu_ps(u1), _mm256_loadu_ps(u2), dx, dy, dz, d);
  _mm256_storeu_ps(x, dx);
  _mm256_storeu_ps(y, dy);
  _mm256_storeu_ps(z, dz);
  _mm256_storeu_ps(density, d);
}

}  // namespace KUtils
