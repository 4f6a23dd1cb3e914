#include "microfacet.h"

#include <emmintrin.h>

#include <cmath>

namespace KaloFlakes {

using KUtils::Vector;

namespace {

constexpr float kTwoPi = 6.2831855f;

// The normal at polar tangent t and turn u1; the polar angle's sine and
// cosine come from the tangent itself (an infinite one lies in the plane).
Vector fromTangent(float tanTheta, float u1) {
  const float phi = kTwoPi * u1;
  float c = 0.0f, s = 1.0f;
  if (tanTheta < 3.4e38f) {
    c = 1.0f / std::sqrt(1.0f + tanTheta * tanTheta);
    s = tanTheta * c;
  }
  return Vector(std::cos(phi) * s, std::sin(phi) * s, c);
}

float beckmannG(float cL, float cV, float a) { return beckmannG1Fit(cL, a) * beckmannG1Fit(cV, a); }
float ggxG(float cL, float cV, float a) { return ggxG1(cL, a) * ggxG1(cV, a); }

Vector beckmannSample(float u0, float u1, float a) { return fromTangent(std::sqrt(-a * a * std::log(1.0f - u0)), u1); }
Vector ggxSample(float u0, float u1, float a) { return fromTangent(a * std::sqrt(u0 / (1.0f - u0)), u1); }

// Four flake normals from their polar tangents t and turns u1, in SSE
// lanes. The azimuth's sine and cosine: the quadrant from 4u, then
// polynomials (Taylor to the 11th and 12th power, 1e-7 off on the quarter
// turn) of the angle within it. The polar angle's from the tangent itself
// (an infinite one lies in the plane).
void normalsFromTangents(float out[3][4], const float t[4], const float u1[4]) {
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 tv = _mm_loadu_ps(t);
  const __m128 finite = _mm_cmplt_ps(tv, _mm_set1_ps(3.4e38f));
  const __m128 c0 = _mm_div_ps(one, _mm_sqrt_ps(_mm_add_ps(one, _mm_mul_ps(tv, tv))));
  const __m128 c = _mm_and_ps(finite, c0);
  const __m128 s = _mm_or_ps(_mm_and_ps(finite, _mm_mul_ps(tv, c0)), _mm_andnot_ps(finite, one));

  const __m128 x = _mm_mul_ps(_mm_loadu_ps(u1), _mm_set1_ps(4.0f));
  const __m128i xi = _mm_cvttps_epi32(x);
  const __m128i q = _mm_and_si128(xi, _mm_set1_epi32(3));
  const __m128 a = _mm_mul_ps(_mm_sub_ps(x, _mm_cvtepi32_ps(xi)), _mm_set1_ps(1.5707964f));
  const __m128 a2 = _mm_mul_ps(a, a);
  auto step = [&](__m128 acc, float k) { return _mm_add_ps(_mm_set1_ps(k), _mm_mul_ps(a2, acc)); };
  __m128 ps = _mm_set1_ps(-2.5052108e-8f);
  ps = step(ps, 2.7557319e-6f);
  ps = step(ps, -1.9841270e-4f);
  ps = step(ps, 8.3333333e-3f);
  ps = step(ps, -1.6666667e-1f);
  ps = step(ps, 1.0f);
  const __m128 sa = _mm_mul_ps(a, ps);
  __m128 pc = _mm_set1_ps(2.0876757e-9f);
  pc = step(pc, -2.7557319e-7f);
  pc = step(pc, 2.4801587e-5f);
  pc = step(pc, -1.3888889e-3f);
  pc = step(pc, 4.1666667e-2f);
  pc = step(pc, -0.5f);
  const __m128 ca = step(pc, 1.0f);
  // Quadrants 1 and 3 swap sine and cosine; 2 and 3 negate the sine, 1
  // and 2 the cosine.
  const __m128 odd = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(q, _mm_set1_epi32(1)), _mm_set1_epi32(1)));
  const __m128 sinNeg = _mm_castsi128_ps(_mm_cmpgt_epi32(q, _mm_set1_epi32(1)));
  const __m128 cosNeg =
      _mm_castsi128_ps(_mm_or_si128(_mm_cmpeq_epi32(q, _mm_set1_epi32(1)), _mm_cmpeq_epi32(q, _mm_set1_epi32(2))));
  const __m128 sign = _mm_set1_ps(-0.0f);
  __m128 sp = _mm_or_ps(_mm_and_ps(odd, ca), _mm_andnot_ps(odd, sa));
  __m128 cp = _mm_or_ps(_mm_and_ps(odd, sa), _mm_andnot_ps(odd, ca));
  sp = _mm_xor_ps(sp, _mm_and_ps(sinNeg, sign));
  cp = _mm_xor_ps(cp, _mm_and_ps(cosNeg, sign));
  _mm_storeu_ps(out[0], _mm_mul_ps(cp, s));
  _mm_storeu_ps(out[1], _mm_mul_ps(sp, s));
  _mm_storeu_ps(out[2], c);
}

void beckmannSample4(float out[3][4], const float u0[4], const float u1[4], float a) {
  float t[4];
  for (int k = 0; k < 4; k++) {
    const float lg = u0[k] <= 0.0f ? 0.0f : std::log(u0[k]);
    t[k] = std::sqrt(-a * a * lg);
  }
  normalsFromTangents(out, t, u1);
}

void ggxSample4(float out[3][4], const float u0[4], const float u1[4], float a) {
  float t[4];
  for (int k = 0; k < 4; k++) t[k] = a * std::sqrt((1.0f - u0[k]) / u0[k]);
  normalsFromTangents(out, t, u1);
}

const MicrofacetFunctions theBeckmann{beckmannD, beckmannG, beckmannSample, beckmannSample4};
const MicrofacetFunctions theGGX{ggxD, ggxG, ggxSample, ggxSample4};

}  // namespace

float beckmannD(float c, float a) {
  if (c < 1e-6f) return 0.0f;
  const float a2 = a * a, c2 = c * c;
  return std::exp(-(1.0f / c2 - 1.0f) / a2) * 0.5f / (a2 * c2 * c2);
}

float beckmannG1Fit(float c, float a) {
  const float k = 1.0f / (a * std::sqrt(std::fmax(0.0f, 1.0f - c * c)) / c);
  if (!(k < 1.6f)) return 1.0f;
  return (3.535f * k + 2.181f * k * k) / (1.0f + 2.276f * k + 2.577f * k * k);
}

float ggxD(float c, float a) {
  if (c < 1e-6f) return 0.0f;
  const float a2 = a * a, c2 = c * c;
  const float s = 1.0f / c2 - 1.0f + a2;
  return a2 / (2.0f * c2 * c2 * s * s);
}

float ggxG1(float c, float a) { return 2.0f / (1.0f + std::sqrt((1.0f / (c * c) - 1.0f) * a * a + 1.0f)); }

const MicrofacetFunctions& beckmannFunctions() { return theBeckmann; }
const MicrofacetFunctions& ggxFunctions() { return theGGX; }

}  // namespace KaloFlakes
