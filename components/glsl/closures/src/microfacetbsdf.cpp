#include "glslclosures/microfacetbsdf.h"

#include <cmath>

#include "kalo/flags.h"
#include "kalo/units.h"
#include "kutils/microfacet.h"

namespace KUtils {

namespace {

Matrix frameOf(const GlossyBSDFBase& b) { return Matrix(b.frameU, b.frameV, b.frameN); }

Matrix inverseOf(const GlossyBSDFBase& b) {
  const auto& m = b.inverseFrame;
  return Matrix(Vector(m[0][0], m[1][0], m[2][0]), Vector(m[0][1], m[1][1], m[2][1]),
                Vector(m[0][2], m[1][2], m[2][2]));
}

Vector mirrorOf(const Vector& V, const Vector& N) { return V - N * (2.0f * dot(V, N)); }

float softened(float v, const Vector& L, const Vector& N, float s) {
  const float c = dot(L, N);
  return s > 0.0f && c < s ? v * std::fmax(0.0f, c) / s : v;
}

}  // namespace

// ---- Cook-Torrance

float CookTorranceBSDF::exponentOf(float g) const { return (1.0f - g) * (1.0f - g); }

Vector CookTorranceBSDF::sampleDirection(float uc, float uphi, const Vector& V, float& density) const {
  float weight = 1.0f;
  return sampleWeighted(uc, uphi, V, density, weight);
}

Vector CookTorranceBSDF::sampleWeighted(float uc, float uphi, const Vector& V, float& density, float& weight) const {
  if (reflectionExponent < 1e-6f) {
    // Too narrow to draw: the mirror direction, carried whole.
    density = kDeltaDensity;
    weight = 1.0f;
    return mirrorOf(V, normal);
  }
  const Matrix F = frameOf(*this), W = inverseOf(*this);
  Vector R;
  sampleBeckmannNormal(R, uc, uphi, reflectionExponent, V, F, &density);
  // The density of the float direction returned, as eval weighs a light
  // along it, not of the exact half vector drawn: a lobe a few float steps
  // wide at grazing tells the two apart.
  if (density > 0.0f) density = pdf(R, V);
  const float v = beckmannGlossyTerm(R, highlightExponent, normal, V, W, F);
  weight = density > 0.0f ? v / density : 0.0f;
  return R;
}

float CookTorranceBSDF::value(const Vector& L, const Vector& V, float& soft) const {
  soft = 0.0f;
  if (std::fabs(highlightExponent) < 1e-6f) return 0.0f;
  const float v = beckmannGlossyTerm(L, highlightExponent, normal, V, inverseOf(*this), frameOf(*this));
  soft = softened(v, L, normal, soften);
  return v;
}

// The density of the half-vector construction of sampleBeckmannNormal: a
// unit h drawn in the frame's space with exp(-tan^2 / a) / (pi a cos^3),
// carried to the world by the frame (|F h|^3 / |det F|) and to the reflected
// direction by 1 / (4 |L.H|); in the core's units. (The Beckmann lobe value
// of the utility library, 1 / (2 a max(cos)), is not what the sampler draws
// from and would bias the weighting of light samples against it.)
float CookTorranceBSDF::pdf(const Vector& L, const Vector& V) const {
  const float a = reflectionExponent;
  if (std::fabs(a) < 1e-6f) return kDeltaDensity;
  const Vector H = safeNormalize(L - V);
  const float lh = dot(L, H);
  if (!(lh > 0.0f)) return 0.0f;
  // In double from the local components: 1 / c^2 - 1 in float keeps
  // nothing of a lobe narrower than 1e-7.
  const Matrix W = inverseOf(*this);
  double h[3];
  for (int k = 0; k < 3; k++) h[k] = double(W.f[0][k]) * H.x + double(W.f[1][k]) * H.y + double(W.f[2][k]) * H.z;
  const double t2 = h[0] * h[0] + h[1] * h[1], hh = t2 + h[2] * h[2];
  const double hl = std::sqrt(hh);
  if (!(hl > 0.0)) return 0.0f;
  const double c = h[2] / hl;
  if (c < 1e-6) return 0.0f;
  const double tan2 = t2 / (h[2] * h[2]);
  const double Fl = 1.0 / hl;
  const double det = std::fabs(frameOf(*this).determinant());
  const double den = 2.0 * double(a) * c * c * c * double(lh) * det;
  if (!(den > 0.0)) return 0.0f;
  return float(std::exp(-tan2 / double(a)) * Fl * Fl * Fl / den);
}

float CookTorranceBSDF::sampledValue(const Vector& L, const Vector& V) const {
  return beckmannGlossyTerm(L, highlightExponent, normal, V, inverseOf(*this), frameOf(*this));
}

Color CookTorranceBSDF::eval(const KaloContext& rc, const Vector& L, Color& lightColor, Color& secondLightColor,
                             float p, int flags) {
  Color result(0.0f);
  if (dot(L, gnormal) > 0.0f && !reflectionDisabled && highlightExponent >= 0.0f && (flags & 2) &&
      !(rc.rayFlags & rayflags::kNoTraceReflect)) {
    float soft = 0.0f;
    const float v = value(L, rc.rayDir, soft);
    const float d = fixBelow ? samplingDensity(L, rc.rayDir) : pdf(L, rc.rayDir);
    result = reflectionColor * lightColor * (v * (p * p / (d * d + p * p)) * 0.5f);
  }
  if (samples > 0) {
    lightColor *= transparency;
    secondLightColor *= transparency;
  }
  return result;
}

// ---- GGX

int GGXBSDF::kindOfGamma(float g) {
  if (std::fabs(g - 1.0f) < 0.001f) return microfacetGTR1;
  if (std::fabs(g - 2.0f) < 0.001f) return microfacetGGX;
  if (g >= 0.001f && g <= 1000.0f) return microfacetGTR;
  return -1;
}

float GGXBSDF::exponentOf(float g) const {
  const float c = std::fmin(0.995f, std::fmax(0.0f, 1.0f - g));
  return c * c;
}

Vector GGXBSDF::sampleDirection(float uc, float uphi, const Vector& V, float& density) const {
  float weight = 1.0f;
  return sampleWeighted(uc, uphi, V, density, weight);
}

Vector GGXBSDF::sampleWeighted(float uc, float uphi, const Vector& V, float& density, float& weight) const {
  if (reflectionExponent < 1e-6f) {
    density = kDeltaDensity;
    weight = 1.0f;
    return mirrorOf(V, normal);
  }
  const Matrix F = frameOf(*this), W = inverseOf(*this);
  Vector R;
  sampleMicrofacetLobe(R, uc, uphi, reflectionExponent, kind, gamma, V, F, &density, &weight, 0, W);
  if (density < 1e-8f) {
    weight = 0.0f;
    return mirrorOf(V, normal);
  }
  return R;
}

float GGXBSDF::value(const Vector& L, const Vector& V, float& soft) const {
  if (std::fabs(highlightExponent) < 1e-6f) return 0.0f;
  float density = 0.0f;
  const float v =
      evalMicrofacetLobe(V, L, highlightExponent, kind, gamma, normal, frameOf(*this), inverseOf(*this), &density, 0);
  soft = softened(v, L, normal, soften);
  return density;
}

float GGXBSDF::pdf(const Vector& L, const Vector& V) const {
  if (reflectionExponent < 1e-6f) return kDeltaDensity;
  // The mixture density of evalMicrofacetLobe: unlike evalMicrofacetDistribution
  // it carries the stretch of an anisotropic frame, with which the sampler
  // draws.
  float density = 0.0f;
  evalMicrofacetLobe(V, L, reflectionExponent, kind, gamma, normal, frameOf(*this), inverseOf(*this), &density, 0);
  return density;
}

float GGXBSDF::sampledValue(const Vector& L, const Vector& V) const {
  if (reflectionExponent < 1e-6f) return 0.0f;
  float density = 0.0f;
  return evalMicrofacetLobe(V, L, reflectionExponent, kind, gamma, normal, frameOf(*this), inverseOf(*this), &density,
                            0);
}

}  // namespace KUtils
