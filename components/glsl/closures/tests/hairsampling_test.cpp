// Sampling of the hair BSDF over every lobe, the range of widths and view
// directions up to looking along the strand: the sampled directions against
// the density the BSDF reports (chi-square), the mean sample weight against
// the numerically integrated eval, and the white furnace (albedo <= 1).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "closures_testing.h"
#include "glslclosures/hairbsdf.h"
#include "glslclosures/hairsamplingtables.h"
#include "kalo/flags.h"
#include "kalotest/chisquare.h"

namespace {

using KaloMaterialsTesting::TestContext;
using KUtils::Color;
using KUtils::MaxHairBSDF;
using KUtils::Vector;

constexpr double kPi = 3.14159265358979;

// Which components are white; the others black.
enum Lobes { diffuse = 1, primary = 2, secondary = 4, transmission = 8, all = 15 };

struct Case {
  int lobes;
  float glossiness;  // every lobe's, the azimuthal width's too unless given
  double viewDeg;    // the view's angle to the plane across the strand
  int diffuseDepth = 0;
  float azimuthGlossiness = -1.0f;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << "lobes " << c.lobes << " g=" << c.glossiness << " view " << c.viewDeg << " deg, depth " << c.diffuseDepth
      << ", azimuth g " << c.azimuthGlossiness;
}

struct HairFixture {
  TestContext rc, nc;
  MaxHairBSDF hair;
  explicit HairFixture(const Case& tc) {
    KUtils::buildHairSamplingTables();
    const Vector t = KUtils::normalize(Vector(0.2f, 0.9f, -0.3f));
    ClosuresTesting::Frame f(t);
    // The view at viewDeg from the plane across the strand.
    const double a = tc.viewDeg * kPi / 180.0;
    rc.rayDir = KUtils::normalize(-(f.u * float(std::cos(a)) + t * float(std::sin(a))));
    rc.normal = rc.gnormal = f.u;
    rc.shadeFlags = KUtils::shadeflags::kIgnoreNormal;  // light from the whole sphere
    rc.diffuseDepth = tc.diffuseDepth;
    KUtils::GLSLHairColors colors;
    colors.diffuse = Color(tc.lobes & diffuse ? 1.0f : 0.0f);
    colors.tangent = t;
    KUtils::GLSLHairParams params;
    params.primary = Color(tc.lobes & primary ? 1.0f : 0.0f);
    params.secondary = Color(tc.lobes & secondary ? 1.0f : 0.0f);
    params.transmission = Color(tc.lobes & transmission ? 1.0f : 0.0f);
    for (float& g : params.glossiness) g = tc.glossiness;
    if (tc.azimuthGlossiness >= 0.0f) params.glossiness[3] = tc.azimuthGlossiness;
    hair.setup(rc, colors, params);
  }
  // The density of the mixture the BSDF samples.
  double density(const Vector& l) const {
    double p = 0.0;
    for (int c = 0; c < 4; c++)
      if (hair.probability[c] > 0.0f) p += hair.probability[c] * hair.componentDensity(c, l);
    return p;
  }
  Vector at(double s, double phi) const {
    const double c = std::sqrt(std::max(0.0, 1.0 - s * s));
    return KUtils::normalize(hair.axisA1 * float(c * std::cos(phi)) + hair.axisA2 * float(c * std::sin(phi)) +
                             hair.axisT * float(s));
  }
};

// Bins even in the sine along the strand (two per table step, where the
// tabulated density is flat) and in azimuth about A1.
struct StrandBins {
  static constexpr int kS = 98, kPhi = 16, kSubPhi = 16;
  int index(const MaxHairBSDF& h, const Vector& d) const {
    const double s = KUtils::dot(d, h.axisT);
    double phi = std::atan2(KUtils::dot(d, h.axisA2), KUtils::dot(d, h.axisA1));
    if (phi < 0) phi += 2 * kPi;
    const int si = std::min(kS - 1, std::max(0, int((s + 1.0) * 0.5 * kS)));
    const int pi = std::min(kPhi - 1, int(phi / (2 * kPi) * kPhi));
    return si * kPhi + pi;
  }
};

// The integral of f over the sphere in the strand's frame, fine enough in
// the longitudinal angle for the narrowest lobes.
double integrateSphere(const HairFixture& fx, int nTheta, int nPhi, const std::function<double(const Vector&)>& f) {
  double sum = 0.0;
  const double dth = kPi / nTheta, dphi = 2 * kPi / nPhi;
  for (int i = 0; i < nTheta; i++) {
    const double th = -kPi / 2 + (i + 0.5) * dth;
    const double s = std::sin(th), w = std::cos(th) * dth * dphi;
    for (int j = 0; j < nPhi; j++) sum += f(fx.at(s, (j + 0.5) * dphi)) * w;
  }
  return sum;
}

class HairSampling : public ::testing::TestWithParam<Case> {};

TEST_P(HairSampling, DirectionsMatchTheDensityAndWeightsMatchEval) {
  const Case& tc = GetParam();
  HairFixture fx(tc);
  MaxHairBSDF& hair = fx.hair;
  for (int c = 0; c < 4; c++) ASSERT_EQ(hair.probability[c] > 0.0f, (tc.lobes >> c & 1) != 0) << c;

  constexpr int kSamples = 200000;
  StrandBins bins;
  std::vector<double> counts(StrandBins::kS * StrandBins::kPhi, 0.0);
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  double sum = 0.0, sum2 = 0.0;
  fx.nc.dmcKey = 0x4a17;
  const bool single = tc.lobes == diffuse || tc.lobes == primary || tc.lobes == secondary || tc.lobes == transmission;
  const int only = tc.lobes == diffuse ? 0 : tc.lobes == primary ? 1 : tc.lobes == secondary ? 2 : 3;
  for (int i = 0; i < kSamples; i++) {
    fx.nc.setSampleIndex(i, kSamples);
    const float w = hair.setupContext(fx.rc, fx.nc, uni(rng), 2);
    if (w == 0.0f) continue;
    const Vector d = fx.nc.rayDir;
    ASSERT_NEAR(d.length(), 1.0f, 1e-4f);
    if (single) {
      // A direction on the border of two table steps may round into
      // either.
      const double s = KUtils::dot(d, hair.axisT);
      const double phi = std::atan2(KUtils::dot(d, hair.axisA2), KUtils::dot(d, hair.axisA1));
      double best = 1e30, p = 0.0;
      for (double ds : {0.0, -2e-5, 2e-5}) {
        const double q = hair.componentDensity(only, ds == 0.0 ? d : fx.at(s + ds, phi));
        if (std::fabs(q - fx.nc.sampleWeight) < best) best = std::fabs(q - fx.nc.sampleWeight), p = q;
      }
      ASSERT_NEAR(fx.nc.sampleWeight, p, 2e-3 * p + 1e-6) << "reported density";
    }
    const double weight = fx.nc.rayWeight.r * w;
    ASSERT_GE(weight, 0.0);
    sum += weight;
    sum2 += weight * weight;
    counts[bins.index(hair, d)]++;
  }
  // Expected counts: the density is flat in s inside each bin.
  std::vector<double> expected(counts.size(), 0.0);
  for (int si = 0; si < StrandBins::kS; si++) {
    const double s0 = -1.0 + 2.0 * si / StrandBins::kS, s1 = -1.0 + 2.0 * (si + 1) / StrandBins::kS;
    for (int pi = 0; pi < StrandBins::kPhi; pi++)
      for (int b = 0; b < StrandBins::kSubPhi; b++) {
        const double dphi = 2 * kPi / StrandBins::kPhi / StrandBins::kSubPhi;
        const double phi = (pi * StrandBins::kSubPhi + b + 0.5) * dphi;
        expected[si * StrandBins::kPhi + pi] += fx.density(fx.at(0.5 * (s0 + s1), phi)) / (2 * kPi) * (s1 - s0) * dphi;
      }
  }
  for (double& e : expected) e *= kSamples;
  EXPECT_GT(kalotest::pooledChiSquare(counts, expected).pValue, kalotest::kPValueBeyondThreeAndAHalfSigma);

  // A uniform sky of radiance 1: the light colour of a sample of density p
  // is 2/p (kalo/units.h), so the reflected light is 1/pi times the integral
  // of eval with unit light colour.
  auto evalValue = [&](const Vector& l) {
    Color light(1.0f), second(1.0f);
    return double(hair.eval(fx.rc, l, light, second, 1e15f, 3).r);
  };
  const double integrated = integrateSphere(fx, 4000, 256, evalValue) / kPi;
  EXPECT_GT(integrated, 0.05) << "the lobes reflect";
  ClosuresTesting::expectSampledAlbedo(sum, sum2, kSamples, integrated);
}

INSTANTIATE_TEST_SUITE_P(EveryLobe, HairSampling,
                         ::testing::Values(Case{diffuse, 0.5f, 0}, Case{diffuse, 0.5f, 89}, Case{primary, 0.0f, 0},
                                           Case{primary, 0.3f, 30}, Case{primary, 0.6f, 60}, Case{primary, 0.9f, 85},
                                           Case{primary, 0.99f, 45}, Case{primary, 0.999f, 20},
                                           Case{primary, 0.6f, 89.5}, Case{secondary, 0.5f, 70},
                                           Case{secondary, 0.9f, 10, 3}, Case{transmission, 0.0f, 0},
                                           Case{transmission, 0.3f, 40}, Case{transmission, 0.6f, 75, 0, 0.2f},
                                           Case{transmission, 0.9f, 20, 0, 0.9f}, Case{transmission, 0.8f, 88, 0, 0.5f},
                                           Case{transmission, 0.95f, 50, 1, 0.0f}, Case{all, 0.5f, 30},
                                           Case{all, 0.9f, 80}, Case{all, 0.2f, 89, 2}));

}  // namespace
