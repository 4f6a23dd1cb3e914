/*
 * Derives the constants a dipole subsurface layer needs from its refractive index, phase and mean
 * free paths. refreshDerived drives it: the boundary term and single-scatter coefficient come
 * first, because tableReflectance reads both while invertReflectance searches for each table
 * entry. The table then maps a wanted reflectance back to the albedo that produces it.
 */
#include "subsurface/fastsss2params.h"

#include <algorithm>
#include <cmath>

#include "subsurface/fastsss2bsdf.h"

namespace KUtils {

float diffuseFresnel(float eta) {
  if (eta < 1.0f) return 0.7099f / eta - 0.4399f - 0.3319f / (eta * eta) + 0.0636f / (eta * eta * eta);
  return -1.4399f / (eta * eta) + 0.6681f + 0.7099f / eta + 0.0636f * eta;
}

// For eta 1.3 the fit gives about 0.445, so the result is 1.445 / 0.555, or 2.60.
float boundaryTerm(float eta) {
  const float fdr = diffuseFresnel(eta);
  return (1.0f + fdr) / (1.0f - fdr);
}

float singleScatterCoefficient(float eta, float g) {
  double s = 0.07385602593421936;
  // At eta 1 both logarithms diverge, but together they leave ln 4: (-1.7726 + 2.1589 + 1.3863) /
  // 24 is the constant above. Below 1 the square root and the logarithm have no real value.
  if (!(eta < 1.000001f)) {
    const double e = eta;
    const double m = std::sqrt(e * e - 1.0);
    const double l1 = std::log((1.0 + e) / (e - 1.0));
    const double l2 = std::log(1.0 + (m - e) * e);
    s = (2.0 * e * m - 1.7725887222397811 + 2.1588830833596724 * e * e + l1 * ((e - m) * e * e + m) +
         l2 * (6.0 * e * e - 4.0)) *
        0.041666666666666664;
  }
  return static_cast<float>(2.0 * s * (1.0 - g));
}

float dipoleRd(float alpha, float A) {
  const float sigma = std::sqrt(3.0f * (1.0f - alpha));
  return (1.0f + std::exp(-4.0f / 3.0f * A * sigma)) / 2.0f * std::exp(-sigma) * alpha;
}

float tableReflectance(const FastSSS2Params& p, float alpha, float meanFreePath) {
  float r = dipoleRd(alpha, p.boundaryA);
  if (p.singleScatterMode != 0) {
    const float g = p.phaseG;
    if (g < 0.999999f) {
      const float sigma = std::sqrt(3.0f * (1.0f - alpha));
      // The path length cancels in the ratio below: with g 0 and alpha 0.8 it is t / (0.25 t + t)
      // = 0.8.
      const float t = (meanFreePath / sigma) * alpha;
      const float scattered = t / (1.0f - g);
      const float denom = ((1.0f - alpha) / alpha) * t + scattered;
      // alpha 0 or a zero path leave nothing to scatter once.
      if (denom > 0.0f && std::isfinite(denom)) r += scattered / denom * p.singleScatterCoefficient;
    } else {
      r += p.singleScatterCoefficient;
    }
  }
  return r;
}

// Bisection, which relies on reflectance rising with albedo. After 21 halvings the interval is
// under 5e-7 wide, and a target out of reach ends near 0 or 1.
float invertReflectance(const FastSSS2Params& p, float target, float meanFreePath) {
  float lo = 0.0f, hi = 1.0f, mid = 0.5f;
  for (int step = 0; step < 21; step++) {
    mid = 0.5f * (lo + hi);
    const float r = tableReflectance(p, mid, meanFreePath);
    if (std::fabs(r - target) <= 1e-5f) break;
    if (r < target)
      lo = mid;
    else
      hi = mid;
  }
  return mid;
}

void refreshDerived(FastSSS2Params& p) {
  p.boundaryA = boundaryTerm(p.ior);
  p.singleScatterCoefficient = singleScatterCoefficient(p.ior, p.phaseG);
  const float paths[3] = {p.meanFreePath.r, p.meanFreePath.g, p.meanFreePath.b};
  for (int i = 0; i < FastSSS2Params::kTableSize; i++)
    for (int c = 0; c < 3; c++) p.albedoTable[i][c] = invertReflectance(p, static_cast<float>(i) / 128.0f, paths[c]);
  p.tableValid = 1;
  p.singleScatterLobeScale = 1.0f;
  if (p.singleScatterMode == 1) {
    float most = 0.0f;
    for (float cosO : {1.0f, 0.7f, 0.4f, 0.2f, 0.1f, 0.03f, 0.01f, 0.001f})
      most = std::max(most, FastSSS2BSDF::lobeAlbedo(p.ior, p.phaseG, cosO));
    // Only ever shrinks the lobe: a coefficient of 0.06 against a peak of 0.08 gives 0.75.
    if (most > p.singleScatterCoefficient) p.singleScatterLobeScale = p.singleScatterCoefficient / most;
  }
}

float autoSampleDensity(float u, bool* capped) {
  const float density = u > 0.0f ? 2.0f / (1.7320508f * u * u) : kMaxSamplesPerUnitArea;
  // The negated comparisons also send a NaN spacing to the cap.
  const bool over = !(u > 0.0f) || !(density <= kMaxSamplesPerUnitArea);
  if (capped) *capped = over;
  return over ? kMaxSamplesPerUnitArea : density;
}

}  // namespace KUtils
