// Units of sampling densities. Every density the core hands around (the
// sample weight a BRDF writes into a spawned context, the light probability
// given to BRDFSampler::eval, the densities a light reports) is 2*pi times the
// probability density per steradian. A cosine-weighted hemisphere sample at
// angle theta therefore has density 2*cos(theta), a uniform sphere sample 0.5,
// a uniform hemisphere sample 1. A density of kDeltaDensity (1e18) marks a
// delta distribution: a point light, a mirror reflection, a camera ray.
//
// This header is the only place that converts between these units and
// per-steradian densities.
#pragma once

namespace KUtils {

constexpr float kDeltaDensity = 1e18f;
constexpr float kTwoPi = 6.2831855f;

// Per-steradian probability density -> the core's density.
inline float densityFromSolidAnglePdf(float pdfPerSteradian) { return pdfPerSteradian * kTwoPi; }
// The core's density -> per-steradian probability density.
inline float solidAnglePdfFromDensity(float density) { return density / kTwoPi; }

inline bool isDeltaDensity(float density) { return !(density < kDeltaDensity); }

// Power-heuristic weight of a strategy whose density is `own` against one
// other strategy of density `other` (both in the core's units). A delta
// strategy always wins against a finite one; two zero densities give 0.
inline float powerHeuristic(float own, float other) {
  if (isDeltaDensity(own)) return isDeltaDensity(other) ? 0.5f : 1.0f;
  if (isDeltaDensity(other)) return 0.0f;
  float a = own * own, b = other * other;
  float s = a + b;
  return s > 0.0f ? a / s : 0.0f;
}

// The factor that turns an emitted radiance L seen along a direction sampled
// with `density` into the light colour a BRDF's eval expects. BRDFs return
// colour * light * cos(theta) for a Lambertian surface of colour `colour`, so
// a light colour is radiance / (pi * pdf per steradian) = radiance * 2 / density.
inline float lightColorScaleForDensity(float density) { return density > 0.0f ? 2.0f / density : 0.0f; }

// Point emitters: intensity I at distance d gives the light colour
// I / (pi * d^2), for the same reason.
constexpr float kInvPi = 0.31830987f;

}  // namespace KUtils
