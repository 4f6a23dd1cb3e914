// The dome's sampling mixture without a brightness map: cosine-weighted
// directions about the facing normal (3/4) and uniform ones (1/4). The
// one-sample form, and the same arithmetic four samples at a time in SSE
// lanes (each lane the one-sample form's operations in its order, so that
// every bit agrees) for the light loop's batches.
#pragma once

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

// mixtureSample and mixtureDensity of four samples: directions into
// x, y, z, densities into density.
inline void mixtureSample4(const Vector& n, const Vector& u, const Vector& v, const float* u1, const float* u2,
                           float* x, float* y, float* z, float* density) {
  using namespace lanes4;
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
