// The subsurface record's derived values: the boundary term, the
// single-scatter coefficient, the albedo inversion table and the bounded
// automatic sample density; and the coefficients a shading point derives.
#include <gtest/gtest.h>

#include <cmath>

#include "subsurface/fastsss2params.h"
#include "subsurface/scattercoefficients.h"

namespace {

using KUtils::FastSSS2Params;

// Written apart from the library, in double precision: what the table
// inverts, and its root by a bisection run to convergence.
double reflectanceRef(double alpha, double A, double mfp, double g, double ssc, bool single) {
  const double sigma = std::sqrt(3.0 * (1.0 - alpha));
  double r = 0.5 * (1.0 + std::exp(-4.0 / 3.0 * A * sigma)) * std::exp(-sigma) * alpha;
  if (single) {
    if (g < 0.999999) {
      const double t = mfp / sigma * alpha;
      const double d = (1.0 - alpha) / alpha * t + t / (1.0 - g);
      if (d > 0.0 && std::isfinite(d)) r += t / (1.0 - g) / d * ssc;
    } else {
      r += ssc;
    }
  }
  return r;
}

double rootRef(double target, double A, double mfp, double g, double ssc, bool single) {
  double lo = 0.0, hi = 1.0;
  for (int i = 0; i < 80; i++) {
    const double mid = 0.5 * (lo + hi);
    (reflectanceRef(mid, A, mfp, g, ssc, single) < target ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

TEST(FastSSS2Params, BoundaryTermAndSingleScatterCoefficient) {
  // IOR 1 takes the constant s; no Fresnel loss beyond the fit's own.
  EXPECT_FLOAT_EQ(KUtils::singleScatterCoefficient(1.0f, 0.0f), static_cast<float>(2 * 0.07385602593421936));
  EXPECT_FLOAT_EQ(KUtils::singleScatterCoefficient(1.0f, 0.5f), static_cast<float>(0.07385602593421936));
  const struct {
    float eta;
    double fdr;
  } cases[] = {
      {1.5f, -1.4399 / 2.25 + 0.6681 + 0.7099 / 1.5 + 0.0636 * 1.5},
      {1.3f, -1.4399 / 1.69 + 0.6681 + 0.7099 / 1.3 + 0.0636 * 1.3},
      {0.8f, 0.7099 / 0.8 - 0.4399 - 0.3319 / 0.64 + 0.0636 / 0.512},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(KUtils::diffuseFresnel(c.eta), c.fdr, 1e-6) << c.eta;
    EXPECT_NEAR(KUtils::boundaryTerm(c.eta), (1 + c.fdr) / (1 - c.fdr), 1e-5) << c.eta;
  }
  // Above IOR 1 the closed form in double precision.
  const double e = 1.5, m = std::sqrt(e * e - 1);
  const double s = (2 * e * m - 1.7725887222397811 + 2.1588830833596724 * e * e +
                    std::log((1 + e) / (e - 1)) * ((e - m) * e * e + m) + std::log(1 + (m - e) * e) * (6 * e * e - 4)) /
                   24.0;
  EXPECT_NEAR(KUtils::singleScatterCoefficient(1.5f, 0.25f), 2 * s * 0.75, 1e-6);
}

TEST(FastSSS2Params, AlbedoTableMatchesAnIndependentInversion) {
  const struct {
    float ior, g;
    int singleMode;
    KUtils::Color mfp;
  } cases[] = {
      {1.3f, 0.0f, 0, {1.0f, 1.0f, 1.0f}},      {1.3f, 0.8f, 1, {0.5f, 2.0f, 10.0f}},
      {1.5f, -0.25f, 2, {1.0f, 0.01f, 100.0f}}, {1.0f, 0.9999999f, 1, {1.0f, 1.0f, 1.0f}},
      {1.33f, 0.95f, 1, {300.0f, 3.0f, 1e-4f}},
  };
  for (const auto& c : cases) {
    FastSSS2Params p;
    p.ior = c.ior;
    p.phaseG = c.g;
    p.singleScatterMode = c.singleMode;
    p.meanFreePath = c.mfp;
    KUtils::refreshDerived(p);
    ASSERT_EQ(p.tableValid, 1);
    const double A = KUtils::boundaryTerm(c.ior);
    const double ssc = KUtils::singleScatterCoefficient(c.ior, c.g);
    const float mfps[3] = {c.mfp.r, c.mfp.g, c.mfp.b};
    for (int ch = 0; ch < 3; ch++) {
      for (int i = 0; i < FastSSS2Params::kTableSize; i++) {
        SCOPED_TRACE(testing::Message() << "ior " << c.ior << " g " << c.g << " ch " << ch << " entry " << i);
        const double target = i / 128.0;
        const double a = p.albedoTable[i][ch];
        // Reachable reflectances: the stored albedo gives the target
        // within the stopping tolerance, or is the exact root within the
        // resolution of 21 halvings.
        const double exact = rootRef(target, A, mfps[ch], c.g, ssc, c.singleMode != 0);
        const double got = reflectanceRef(a, A, mfps[ch], c.g, ssc, c.singleMode != 0);
        if (std::fabs(got - target) > 2e-5) {
          EXPECT_NEAR(a, exact, 1e-5);
        }
        EXPECT_GE(a, 0.0);
        EXPECT_LE(a, 1.0);
        if (i > 0) {
          EXPECT_GE(a, p.albedoTable[i - 1][ch] - 1e-5) << "monotone in the reflectance";
        }
      }
    }
  }
}

TEST(FastSSS2Params, BlackColourSelectsTheFirstEntry) {
  FastSSS2Params p;
  p.singleScatterMode = 0;
  KUtils::refreshDerived(p);
  EXPECT_EQ(KUtils::albedoForColor(p, 0.0f, 0, 1.0f), p.albedoTable[0][0]);
  EXPECT_LT(p.albedoTable[0][0], 1e-4f);
  EXPECT_EQ(KUtils::albedoForColor(p, 1.0f, 2, 1.0f), p.albedoTable[128][2]);
  // Between entries: linear.
  const float c = 40.25f / 128.0f;
  EXPECT_NEAR(KUtils::albedoForColor(p, c, 1, 1.0f), 0.75f * p.albedoTable[40][1] + 0.25f * p.albedoTable[41][1],
              1e-6f);
  // Without the table: the bisection itself.
  FastSSS2Params raw = p;
  raw.tableValid = 0;
  EXPECT_NEAR(KUtils::albedoForColor(raw, 0.5f, 0, 1.0f), p.albedoTable[64][0], 1e-6f);
}

TEST(FastSSS2Params, AutoDensityIsBounded) {
  bool capped = true;
  EXPECT_FLOAT_EQ(KUtils::autoSampleDensity(0.5f, &capped), 2.0f / (1.7320508f * 0.25f));
  EXPECT_FALSE(capped);
  for (float u : {0.0f, 1e-9f, -1.0f, std::nanf("")}) {
    EXPECT_EQ(KUtils::autoSampleDensity(u, &capped), KUtils::kMaxSamplesPerUnitArea) << u;
    EXPECT_TRUE(capped) << u;
  }
}

// Mode 0: the profile's albedo reproduces the colour through the dipole
// (single scattering off), and the depths follow from the mean free path.
TEST(FastSSS2Params, CoefficientsOfTheColourAndRadiusMode) {
  FastSSS2Params p;
  p.ior = 1.3f;
  p.singleScatterMode = 0;
  KUtils::refreshDerived(p);
  KUtils::FastSSS2Coeffs k;
  const KUtils::Color colour(0.8f, 0.5f, 0.1f), scatter(2.0f, 1.0f, 0.5f);
  const KUtils::Color b = KUtils::computeScatterCoefficients(p, colour, scatter, 1.0f, 0.0f, 0, k);
  EXPECT_EQ(b.r, 1.0f);
  const float cs[3] = {colour.r, colour.g, colour.b}, ls[3] = {2.0f, 1.0f, 0.5f};
  const float Rd[3] = {k.Rd.r, k.Rd.g, k.Rd.b};
  for (int c = 0; c < 3; c++) {
    EXPECT_NEAR(Rd[c], cs[c], 2e-3f) << c;
    EXPECT_FLOAT_EQ(k.sigmaTr[c], 1.0f / ls[c]);
    EXPECT_NEAR(std::sqrt(3.0f * k.sigmaA[c] * k.sigmaTPrime[c]), k.sigmaTr[c], 1e-4f * k.sigmaTr[c]);
    EXPECT_NEAR(k.zr[c], 1.0f / k.sigmaTPrime[c], 1e-5f);
    EXPECT_NEAR(k.zv[c], k.zr[c] * (1.0f + 4.0f / 3.0f * p.boundaryA), 1e-5f);
  }
  // A blur larger than the shortest path stretches all paths by it.
  const KUtils::Color blurred = KUtils::computeScatterCoefficients(p, colour, scatter, 1.0f, 2.0f, 0, k);
  EXPECT_FLOAT_EQ(blurred.g, 0.25f);
  EXPECT_FLOAT_EQ(k.sigmaTr[2], 0.5f) << "the path 0.5 stretched to 2";
  // Albedo 1 stays finite.
  KUtils::computeScatterCoefficients(p, KUtils::Color(1.0f), scatter, 1.0f, 0.0f, 0, k);
  for (int c = 0; c < 3; c++) EXPECT_FALSE(std::isnan(k.sigmaA[c]));
}

}  // namespace

namespace {

// The derivation over its modes and ends, one row per case.
TEST(FastSSS2Coefficients, TableOfModesAndEnds) {
  FastSSS2Params p;
  p.ior = 1.3f;
  p.singleScatterMode = 0;
  KUtils::refreshDerived(p);
  KUtils::FastSSS2Coeffs k;
  // Mode 0 with radius 0: nothing scatters, no depth, no diffusion.
  KUtils::computeScatterCoefficients(p, KUtils::Color(0.5f), KUtils::Color(0.0f), 1.0f, 0.0f, 0, k);
  for (int c = 0; c < 3; c++) {
    EXPECT_EQ(k.sigmaTr[c], 0.0f);
    EXPECT_EQ(k.sigmaTPrime[c], 0.0f);
    EXPECT_EQ(k.D[c], 0.0f);
  }
  // Mode 1 with g = 0: the extinction is the unit factor over the scatter
  // coefficient, the albedo the colour; reduced and full coefficients agree.
  const float fog[3] = {0.2f, 0.6f, 0.95f}, coef[3] = {0.5f, 1.0f, 4.0f};
  KUtils::computeScatterCoefficients(p, KUtils::Color(fog[0], fog[1], fog[2]), KUtils::Color(coef[0], coef[1], coef[2]),
                                     2.0f, 0.0f, 1, k);
  for (int c = 0; c < 3; c++) {
    EXPECT_FLOAT_EQ(k.sigmaT[c], 2.0f / coef[c]) << c;
    EXPECT_FLOAT_EQ(k.sigmaTPrime[c], k.sigmaT[c]) << c;
    EXPECT_FLOAT_EQ(k.albedo[c], fog[c]) << c;
    EXPECT_NEAR(k.singleAlbedo[c], fog[c], 1e-6f) << c;
    EXPECT_NEAR(k.sigmaA[c], k.sigmaT[c] * (1.0f - fog[c]), 1e-5f) << c;
  }
  // A spacing larger than the smallest path scales it below 1.
  const KUtils::Color b =
      KUtils::computeScatterCoefficients(p, KUtils::Color(0.5f), KUtils::Color(0.5f, 1.0f, 2.0f), 1.0f, 1.0f, 0, k);
  EXPECT_FLOAT_EQ(b.r, 0.5f);
  EXPECT_LT(b.r, 1.0f);
  const KUtils::Color none =
      KUtils::computeScatterCoefficients(p, KUtils::Color(0.5f), KUtils::Color(0.5f, 1.0f, 2.0f), 1.0f, 0.25f, 0, k);
  EXPECT_EQ(none.r, 1.0f);
  // Scattering all forward (g >= 0.999999): the extinction follows the
  // medium, not a unit left from before.
  p.phaseG = 0.9999995f;
  KUtils::computeScatterCoefficients(p, KUtils::Color(fog[0], fog[1], fog[2]), KUtils::Color(coef[0], coef[1], coef[2]),
                                     2.0f, 0.0f, 1, k);
  for (int c = 0; c < 3; c++) EXPECT_FLOAT_EQ(k.sigmaT[c], 2.0f / coef[c]) << c;
  KUtils::computeScatterCoefficients(p, KUtils::Color(0.5f), KUtils::Color(0.5f, 1.0f, 2.0f), 1.0f, 0.0f, 0, k);
  for (int c = 0; c < 3; c++) {
    EXPECT_NEAR(k.sigmaT[c], k.sigmaTPrime[c], 1e-5f * k.sigmaTPrime[c]) << c;
    EXPECT_GT(k.sigmaT[c], 0.0f);
  }
}

// Mode 1's reflectance is the dipole's for the given albedo, alpha'/2 (1 +
// exp(-4/3 A t)) exp(-t) with t = sqrt(3 (1 - alpha')), and it becomes the
// diffuse colour; albedos from black to white, with the IOR's boundary term.
TEST(FastSSS2Coefficients, ReflectanceOfTheCoefficientMode) {
  for (float ior : {1.0f, 1.3f, 2.0f}) {
    FastSSS2Params p;
    p.ior = ior;
    p.singleScatterMode = 0;
    KUtils::refreshDerived(p);
    const float fog[3] = {0.0f, 0.37f, 1.0f};
    KUtils::FastSSS2Coeffs k;
    KUtils::computeScatterCoefficients(p, KUtils::Color(fog[0], fog[1], fog[2]), KUtils::Color(0.5f, 1.0f, 2.0f), 1.0f,
                                       0.0f, 1, k);
    const float Rd[3] = {k.Rd.r, k.Rd.g, k.Rd.b};
    const float simple[3] = {k.simpleColor.r, k.simpleColor.g, k.simpleColor.b};
    for (int c = 0; c < 3; c++) {
      SCOPED_TRACE(testing::Message() << "ior " << ior << " albedo " << fog[c]);
      const double a = fog[c], t = std::sqrt(3.0 * (1.0 - a));
      const double expected = a / 2.0 * (1.0 + std::exp(-4.0 / 3.0 * double(p.boundaryA) * t)) * std::exp(-t);
      EXPECT_NEAR(Rd[c], expected, 1e-6 * expected + 1e-9);
      EXPECT_EQ(simple[c], Rd[c]);
    }
    // White gives the whole boundary term: (1 + 1) / 2.
    EXPECT_FLOAT_EQ(k.Rd.b, 1.0f);
  }
}

TEST(FastSSS2Coefficients, AlbedoTableEndsAndItsBisection) {
  FastSSS2Params p;
  p.ior = 1.0f;
  p.singleScatterMode = 0;
  KUtils::refreshDerived(p);
  for (int c = 0; c < 3; c++) {
    // Entry 0 is 0 within the tolerance on the reflectance.
    EXPECT_LE(KUtils::dipoleRd(p.albedoTable[0][c], p.boundaryA), 1e-5f);
    EXPECT_LT(p.albedoTable[0][c], 1e-4f);
    // Reflectance 1 is out of reach below albedo 1: every one of the 21
    // midpoints moves up, the last is 1 - 2^-21.
    EXPECT_NEAR(p.albedoTable[128][c], 1.0, std::ldexp(1.0, -21));
    EXPECT_EQ(p.albedoTable[128][c], float(1.0 - std::ldexp(1.0, -21)));
  }
  // Every entry is the albedo whose reflectance is i / 128, as far as 21
  // halvings of [0, 1] reach.
  for (int i = 1; i < 128; i++) {
    const double a = p.albedoTable[i][1], step = std::ldexp(1.0, -21), t = i / 128.0;
    const float r = KUtils::dipoleRd(float(a), p.boundaryA);
    if (std::fabs(r - t) <= 1e-5) continue;
    // Not within the tolerance: then the root lies within the last step.
    EXPECT_LE(KUtils::dipoleRd(float(a - step), p.boundaryA), t + 1e-5) << i;
    EXPECT_GE(KUtils::dipoleRd(float(std::min(1.0, a + step)), p.boundaryA), t - 1e-5) << i;
  }
  // A midpoint that meets the tolerance ends the search early: the entry of
  // reflectance 1/2 is not a 21st midpoint.
  const float half = p.albedoTable[64][0];
  EXPECT_NE(std::fmod(double(half) * std::ldexp(1.0, 21), 2.0), 1.0);
}

}  // namespace
