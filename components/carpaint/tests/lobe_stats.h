// Statistical checks of a sampled lobe: a chi-square test of drawn
// directions against the lobe's reported density, binned on cones about the
// lobe's centre so that narrow and wide lobes get the same resolution.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "carpaint/glossybsdf.h"
#include "kutils/vector.h"

namespace CarPaintTesting {

using KUtils::Vector;

// Draws a direction for two uniform numbers with its density (<= 0: no
// direction).
using Sampler = std::function<Vector(float u1, float u2, float& density)>;
// The density of a direction, in the core's units (2 pi x per steradian).
using Density = std::function<float(const Vector& L)>;

struct ChiSquareResult {
  double chi2 = 0.0;
  int dof = 0;
  double pValue = 1.0;
  double densityMismatch = 0.0;  // largest relative gap between a draw's density and Density at it
};

inline double chiSquarePValue(double chi2, int dof) {
  // Wilson and Hilferty's cube-root approximation of the upper tail.
  const double k = dof;
  const double z = (std::cbrt(chi2 / k) - (1.0 - 2.0 / (9.0 * k))) / std::sqrt(2.0 / (9.0 * k));
  return 0.5 * std::erfc(z / std::sqrt(2.0));
}

// 1 - cos of the angle between unit vectors a and b, as half their squared
// chord in double: a float dot product keeps nothing of angles below 3e-4
// radians, where the narrowest lobes live.
inline double oneMinusCos(const Vector& a, const Vector& b) {
  const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
  return 0.5 * (dx * dx + dy * dy + dz * dz);
}

// `avoid`: a direction about which the density may be singular (a
// microfacet lobe's density grows without bound as the reflected direction
// nears the incoming one); bins within 10 degrees of it join the rest, whose
// expectation is what the other bins leave of n, so no integration crosses
// the singularity.
inline ChiSquareResult chiSquare(const Sampler& sample, const Density& density, const Vector& centre, int n,
                                 unsigned seed, const Vector* avoid = nullptr) {
  const float avoidCos = 0.985f;
  auto nearAvoid = [&](const Vector& L) { return avoid && KUtils::dot(L, *avoid) > avoidCos; };
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  std::vector<Vector> drawn;
  drawn.reserve(std::size_t(n));
  ChiSquareResult out;
  for (int i = 0; i < n; i++) {
    float d = 0.0f;
    const float u1 = uni(rng), u2 = uni(rng);
    const Vector L = sample(u1, u2, d);
    if (!(d > 0.0f)) continue;
    drawn.push_back(L);
    if (i % 64 == 0 && d < 1e17f && !nearAvoid(L)) {
      const float ref = density(L);
      out.densityMismatch = std::fmax(out.densityMismatch, std::fabs(ref - d) / std::fmax(ref, 1e-20f));
    }
  }
  // The cones sit about the mean of the draws near the given centre (the
  // peak of an oblique lobe lies off the mirror direction).
  // Summed in double: a float sum of 12000 unit vectors rounds by 1e-3 a
  // step, and its direction strays 6e-5 radians, far past a lobe of 1e-6.
  double mean[3] = {0.0, 0.0, 0.0};
  for (const Vector& L : drawn)
    if (KUtils::dot(L, KUtils::safeNormalize(centre)) > 0.0f) {
      mean[0] += L.x;
      mean[1] += L.y;
      mean[2] += L.z;
    }
  const double meanLength = std::sqrt(mean[0] * mean[0] + mean[1] * mean[1] + mean[2] * mean[2]);
  const Vector c = meanLength > 0.0 ? KUtils::normalize(Vector(float(mean[0] / meanLength), float(mean[1] / meanLength),
                                                               float(mean[2] / meanLength)))
                                    : KUtils::safeNormalize(centre);
  const Vector t1 = KUtils::isotropicTangent(c);
  const Vector t2 = KUtils::cross(c, t1);
  // The cone that holds nearly every draw, a little wider.
  std::vector<float> angles;
  for (const Vector& L : drawn)
    angles.push_back(float(2.0 * std::asin(std::fmin(1.0, std::sqrt(0.5 * oneMinusCos(L, c))))));
  std::sort(angles.begin(), angles.end());
  double maxAngle = angles.empty() ? 3.14159 : angles[std::size_t(double(angles.size() - 1) * 0.995)] * 1.3 + 1e-4;
  if (maxAngle > 3.14159265) maxAngle = 3.14159265;
  const double span = 1.0 - std::cos(maxAngle);
  constexpr int kRings = 10, kSectors = 16, kSub = 16, kSubX = 48;
  std::vector<double> observed(kRings * kSectors, 0.0), expected(kRings * kSectors, 0.0);
  std::vector<char> pooled(kRings * kSectors, 0);
  // Ring edges at quantiles of the draws, so that rings are thin where the
  // density is high.
  std::vector<double> xs;
  for (const Vector& L : drawn) {
    const double x = oneMinusCos(L, c) / span;
    if (x < 1.0) xs.push_back(std::max(0.0, x));
  }
  std::sort(xs.begin(), xs.end());
  double edge[kRings + 1];
  edge[0] = 0.0;
  edge[kRings] = 1.0;
  for (int r = 1; r < kRings; r++) edge[r] = xs.empty() ? double(r) / kRings : xs[xs.size() * std::size_t(r) / kRings];
  for (const Vector& L : drawn) {
    const double x = oneMinusCos(L, c) / span;
    if (x >= 1.0) continue;
    double phi = std::atan2(double(KUtils::dot(L, t2)), double(KUtils::dot(L, t1)));
    if (phi < 0.0) phi += 2.0 * 3.14159265358979;
    int r = int(std::upper_bound(edge + 1, edge + kRings, std::max(0.0, x)) - (edge + 1));
    r = std::min(kRings - 1, r);
    const int s = std::min(kSectors - 1, int(phi / (2.0 * 3.14159265358979) * kSectors));
    observed[std::size_t(r * kSectors + s)] += 1.0;
  }
  // Each ring's expectation by the midpoint rule in double: linear steps in
  // x in the innermost ring, geometric ones outside it. The outermost ring
  // reaches from the lobe's shoulder to the cone's edge, a span over which
  // a long-tailed density (GGX's) falls by orders of magnitude; linear steps
  // there put their first midpoint past nearly all of it.
  constexpr double kTwoPi = 2.0 * 3.14159265358979;
  for (int r = 0; r < kRings; r++) {
    const bool geometric = r > 0 && edge[r] > 0.0;
    const double lo = geometric ? std::log(edge[r]) : edge[r];
    const double hi = geometric ? std::log(edge[r + 1]) : edge[r + 1];
    for (int a = 0; a < kSubX; a++) {
      const double y = lo + (hi - lo) * (a + 0.5) / kSubX;
      const double x = geometric ? std::exp(y) : y;
      // The ring's share of the cone, dx over this step.
      const double dx = (hi - lo) / kSubX * (geometric ? x : 1.0);
      const double oneMinusCosA = x * span;
      const double cosA = 1.0 - oneMinusCosA, sinA = std::sqrt(std::fmax(0.0, oneMinusCosA * (2.0 - oneMinusCosA)));
      const double cellArea = span * dx * kTwoPi / double(kSectors * kSub);
      for (int s = 0; s < kSectors; s++)
        for (int b = 0; b < kSub; b++) {
          const double phi = (s + (b + 0.5) / kSub) / kSectors * kTwoPi;
          const double ca = sinA * std::cos(phi), sb = sinA * std::sin(phi);
          const Vector L = KUtils::safeNormalize(Vector(float(t1.x * ca + t2.x * sb + c.x * cosA),
                                                        float(t1.y * ca + t2.y * sb + c.y * cosA),
                                                        float(t1.z * ca + t2.z * sb + c.z * cosA)));
          if (nearAvoid(L)) pooled[std::size_t(r * kSectors + s)] = 1;
          const float p = density(L);
          if (p < 1e17f) expected[std::size_t(r * kSectors + s)] += double(p) / kTwoPi * cellArea * n;
        }
    }
  }
  // Bins expecting fewer than 5 draws join the rest (outside the cone and
  // draws that gave no direction).
  double restO = double(n), restE = double(n);
  int bins = 0;
  for (std::size_t i = 0; i < observed.size(); i++) {
    restO -= observed[i];
    restE -= expected[i];
    if (expected[i] < 5.0 || pooled[i]) continue;
    out.chi2 += (observed[i] - expected[i]) * (observed[i] - expected[i]) / expected[i];

    bins++;
  }
  // The pooled bin: the small bins' draws and expectations go with the rest.
  double smallO = 0.0, smallE = 0.0;
  for (std::size_t i = 0; i < observed.size(); i++)
    if (expected[i] < 5.0 || pooled[i]) {
      smallO += observed[i];
      smallE += expected[i];
    }
  restO += smallO;
  restE += smallE;

  if (restE >= 5.0) {
    out.chi2 += (restO - restE) * (restO - restE) / restE;
    bins++;
  } else {
    // Next to nothing is expected there: it must hold next to nothing. The
    // bins' sums come from a midpoint rule, which a density that drops to 0
    // at the horizon inside a bin can take a few draws past n: the rest then
    // expects nothing, not less than nothing.
    const double expectedRest = std::fmax(restE, 0.0);
    out.chi2 += restO > expectedRest + 10.0 + 3.0 * std::sqrt(std::fmax(expectedRest, 1.0)) ? 1e9 : 0.0;
  }
  out.dof = std::max(1, bins - 1);
  out.pValue = chiSquarePValue(out.chi2, out.dof);
  return out;
}

}  // namespace CarPaintTesting
