#include "microfacet.h"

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

void store(float out[3][4], int k, const Vector& m) {
  out[0][k] = m.x;
  out[1][k] = m.y;
  out[2][k] = m.z;
}

void beckmannSample4(float out[3][4], const float u0[4], const float u1[4], float a) {
  for (int k = 0; k < 4; k++) {
    const float lg = u0[k] <= 0.0f ? 0.0f : std::log(u0[k]);
    store(out, k, fromTangent(std::sqrt(-a * a * lg), u1[k]));
  }
}

void ggxSample4(float out[3][4], const float u0[4], const float u1[4], float a) {
  for (int k = 0; k < 4; k++) store(out, k, fromTangent(a * std::sqrt((1.0f - u0[k]) / u0[k]), u1[k]));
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
