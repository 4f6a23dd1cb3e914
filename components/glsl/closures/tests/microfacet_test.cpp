// Sampling of the Cook-Torrance and GGX closures through the closure list,
// over roughness and incidence up to grazing: the sampled directions against
// the density each lobe reports (chi-square), the mean sample weight against
// the numerically integrated eval (the white furnace of the lobe alone), and
// an albedo that never exceeds 1.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "closures_testing.h"
#include "glslclosures/bsdflist.h"
#include "glslclosures/microfacetbsdf.h"
#include "kalotest/chisquare.h"

namespace {

using ClosuresTesting::Frame;
using KaloMaterialsTesting::TestContext;
using KUtils::Color;
using KUtils::Vector;

constexpr double kPi = 3.14159265358979;

// Bins over the whole sphere about an axis (the mirror direction): t =
// ((1 + c) / 2)^k in equal steps, so that a lobe of width ~sqrt(2 / k) about
// the axis spreads over them, and azimuth in equal steps. integrate() gives
// each bin's integral of f over solid angle, with sub-steps even in t.
struct SphereBins {
  static constexpr int kT = 14, kPhi = 12, kSubT = 128, kSubPhi = 48;
  Frame frame;
  double k;
  SphereBins(const Vector& axis, double power) : frame(axis), k(power) {}
  int index(const Vector& d) const {
    const double c = std::fmax(-1.0, std::fmin(1.0, double(KUtils::dot(d, frame.w))));
    double phi = std::atan2(KUtils::dot(d, frame.v), KUtils::dot(d, frame.u));
    if (phi < 0) phi += 2 * kPi;
    const int ti = std::min(kT - 1, int(std::pow(0.5 * (1.0 + c), k) * kT));
    const int pi = std::min(kPhi - 1, int(phi / (2 * kPi) * kPhi));
    return ti * kPhi + pi;
  }
  std::vector<double> integrate(const std::function<double(const Vector&)>& f) const {
    std::vector<double> out(kT * kPhi, 0.0);
    const double dphi = 2 * kPi / kPhi / kSubPhi;
    // Sub-steps even in the angle from the axis, so that the wide first bin
    // (the tails) is covered as finely as the narrow ones at the peak.
    auto angleOf = [&](double t) {
      return std::acos(std::fmax(-1.0, std::fmin(1.0, 2.0 * std::pow(t, 1.0 / k) - 1.0)));
    };
    for (int ti = 0; ti < kT; ti++) {
      const double th0 = angleOf(double(ti + 1) / kT), th1 = angleOf(double(ti) / kT);
      const double dth = (th1 - th0) / kSubT;
      for (int a = 0; a < kSubT; a++) {
        const double th = th0 + (a + 0.5) * dth;
        const double c = std::cos(th), dw = std::sin(th) * dth * dphi;
        for (int pi = 0; pi < kPhi; pi++)
          for (int b = 0; b < kSubPhi; b++) out[ti * kPhi + pi] += f(frame.at(c, (pi * kSubPhi + b + 0.5) * dphi)) * dw;
      }
    }
    return out;
  }
};

enum Lobe { cookTorrance, ggx };

struct Case {
  Lobe lobe;
  float glossiness;
  double incidenceDeg;
  float gamma = 2.0f;       // GGX only
  float anisotropy = 0.0f;  // stretches the lobe frame
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << (c.lobe == cookTorrance ? "cook-torrance" : "ggx") << " g=" << c.glossiness << " at " << c.incidenceDeg
      << " deg, gamma " << c.gamma << ", anisotropy " << c.anisotropy;
}

KUtils::GlossyFillParams whiteLobe(const Case& c) {
  KUtils::GlossyFillParams p;
  p.color = Color(1.0f);
  p.highlightGlossiness = p.reflectionGlossiness = c.glossiness;
  p.subdivs = 2;
  p.fixBelow = 0;
  p.anisotropy = c.anisotropy;
  p.anisotropyAxis = Vector(1, 0.3f, 0);
  return p;
}

class MicrofacetSampling : public ::testing::TestWithParam<Case> {};

TEST_P(MicrofacetSampling, DirectionsMatchTheDensityAndWeightsMatchEval) {
  const Case& tc = GetParam();
  TestContext rc, nc;
  rc.normal = rc.gnormal = KUtils::normalize(Vector(0.3f, -0.4f, 0.8f));
  Frame nf(rc.normal);
  const double th = tc.incidenceDeg * kPi / 180.0;
  rc.rayDir = -nf.at(std::cos(th), 0.7);  // toward the surface

  KUtils::CookTorranceBSDF ct;
  KUtils::GGXBSDF gg;
  KUtils::GlossyBSDFBase* b = &ct;
  int kind = KUtils::closureCookTorrance;
  if (tc.lobe == ggx) {
    gg.setGamma(tc.gamma);
    b = &gg;
    kind = KUtils::closureGGX;
  }
  b->fill(rc, whiteLobe(tc));
  ASSERT_EQ(b->reflectionDisabled, 0);
  const double rough = b->reflectionExponent;
  ASSERT_GT(rough, 1e-3);

  KUtils::GLSLBSDFList list;
  list.addClosure(kind, b, Color(1.0f), Color(0.0f), rc.normal);
  ASSERT_EQ(list.getBRDF(0), &list);

  auto density = [&](const Vector& l) {
    return KUtils::dot(l, rc.gnormal) > 0.0f ? double(b->pdf(l, rc.rayDir)) : 0.0;
  };
  const Vector mirror = rc.rayDir - rc.normal * (2.0f * KUtils::dot(rc.rayDir, rc.normal));
  // The reflected lobe is about twice as wide as the half-vector one.
  const double width = 2.0 * (tc.lobe == ggx ? rough : std::sqrt(rough));
  SphereBins bins(mirror, std::fmax(1.0, 2.0 / (width * width)));

  constexpr int kSamples = 200000;
  std::vector<double> counts(SphereBins::kT * SphereBins::kPhi, 0.0);
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  double sum = 0.0, sum2 = 0.0;
  nc.dmcKey = 0x5eed;
  for (int i = 0; i < kSamples; i++) {
    nc.setSampleIndex(i, kSamples);
    nc.rayWeight = Color(1.0f);  // the reflect colour the spawned ray starts with
    const float w = list.setupContext(rc, nc, uni(rng), 1);
    if (w == 0.0f) continue;
    const Vector d = nc.rayDir;
    ASSERT_NEAR(d.length(), 1.0f, 1e-4f);
    ASSERT_GT(KUtils::dot(d, rc.gnormal), 0.0f) << "a reflection leaves into the surface";
    ASSERT_NEAR(nc.sampleWeight, density(d), 2e-3 * density(d) + 1e-5) << "reported density";
    const double weight = nc.rayWeight.r * w;
    ASSERT_GE(weight, 0.0);
    sum += weight;
    sum2 += weight * weight;
    counts[bins.index(d)]++;
  }
  std::vector<double> expected = bins.integrate([&](const Vector& l) { return density(l) / (2 * kPi); });
  for (double& e : expected) e *= kSamples;
  EXPECT_GT(kalotest::pooledChiSquare(counts, expected).pValue, kalotest::kPValueBeyondThreeAndAHalfSigma);

  // Light of a uniform sky of radiance 1 as eval sees it: the light colour
  // for a sample of density p is 2/p (kalo/units.h), so the reflected light
  // is (1/pi) times the integral of eval with unit light colour.
  auto evalValue = [&](const Vector& l) {
    if (KUtils::dot(l, rc.normal) <= 0.0f) return 0.0;
    Color light(1.0f), second(1.0f);
    return double(list.eval(rc, l, light, second, 1e15f, 3).r);
  };
  double integrated = 0.0;
  for (double v : bins.integrate(evalValue)) integrated += v / kPi;
  EXPECT_GT(integrated, 0.05) << "the lobe reflects";
  ClosuresTesting::expectSampledAlbedo(sum, sum2, kSamples, integrated);
}

INSTANTIATE_TEST_SUITE_P(CookTorranceAndGGX, MicrofacetSampling,
                         ::testing::Values(Case{cookTorrance, 0.3f, 0}, Case{cookTorrance, 0.3f, 60},
                                           Case{cookTorrance, 0.3f, 89}, Case{cookTorrance, 0.6f, 30},
                                           Case{cookTorrance, 0.6f, 80}, Case{cookTorrance, 0.8f, 0},
                                           Case{cookTorrance, 0.8f, 85}, Case{cookTorrance, 0.0f, 45},
                                           Case{cookTorrance, 0.6f, 50, 2, 0.5f}, Case{ggx, 0.3f, 0},
                                           Case{ggx, 0.3f, 60}, Case{ggx, 0.3f, 89}, Case{ggx, 0.6f, 30},
                                           Case{ggx, 0.6f, 80}, Case{ggx, 0.8f, 0}, Case{ggx, 0.8f, 85},
                                           Case{ggx, 0.0f, 45}, Case{ggx, 0.5f, 60, 1.0f}, Case{ggx, 0.5f, 70, 3.0f},
                                           Case{ggx, 0.5f, 40, 2000.0f}, Case{ggx, 0.6f, 50, 2, 0.5f}));

}  // namespace

namespace {

TEST(MicrofacetLobes, GlossinessRoughnessAndGammaKinds) {
  KUtils::CookTorranceBSDF ct;
  KUtils::GGXBSDF gg;
  EXPECT_EQ(ct.exponentOf(1.0f), 0.0f);
  EXPECT_FLOAT_EQ(ct.exponentOf(0.4f), 0.36f);
  EXPECT_FLOAT_EQ(gg.exponentOf(0.0f), 0.990025f);  // clamped at 0.995 before squaring
  EXPECT_FLOAT_EQ(gg.exponentOf(0.4f), 0.36f);
  EXPECT_EQ(gg.exponentOf(1.2f), 0.0f);
  const struct {
    float gamma;
    int kind;
  } kinds[] = {{1.0f, 0},   {1.0009f, 0}, {2.0f, 1},     {1.9995f, 1}, {1.5f, 2},
               {0.001f, 2}, {1000.0f, 2}, {0.0005f, -1}, {2000.0f, -1}};
  for (const auto& k : kinds) EXPECT_EQ(KUtils::GGXBSDF::kindOfGamma(k.gamma), k.kind) << k.gamma;
}

// A fixture lobe over +z lit from 30 degrees.
template <class B>
void fillLobe(B& b, TestContext& rc, float glossiness, float soften) {
  rc.normal = rc.gnormal = Vector(0, 0, 1);
  rc.rayDir = KUtils::normalize(Vector(0.5f, 0.0f, -0.866f));
  KUtils::GlossyFillParams p;
  p.color = Color(1.0f);
  p.highlightGlossiness = p.reflectionGlossiness = glossiness;
  p.subdivs = 2;
  p.fixBelow = 0;
  p.soften = soften;
  b.fill(rc, p);
}

TEST(MicrofacetLobes, MirrorGlossinessReflectsAndLightsAddNothing) {
  TestContext rc;
  KUtils::CookTorranceBSDF ct;
  fillLobe(ct, rc, 1.0f, 0.0f);
  const Vector mirror = rc.rayDir - rc.normal * (2.0f * KUtils::dot(rc.rayDir, rc.normal));
  float density = -1.0f, weight = 1.0f;
  const Vector d = ct.sampleWeighted(0.3f, 0.6f, rc.rayDir, density, weight);
  EXPECT_NEAR(KUtils::dot(d, mirror), 1.0f, 1e-6f);
  Color light(1.0f), second(1.0f);
  EXPECT_EQ(ct.eval(rc, mirror, light, second, 1.0f, 3).r, 0.0f);
}

// A soft terminator fades GGX's light near the horizon; Cook-Torrance's own
// eval has no fade.
TEST(MicrofacetLobes, SoftTerminatorFadesGGXLightsOnly) {
  TestContext rc;
  KUtils::CookTorranceBSDF ct, ctHard;
  KUtils::GGXBSDF gg, ggHard;
  fillLobe(ct, rc, 0.3f, 0.5f);
  fillLobe(ctHard, rc, 0.3f, 0.0f);
  fillLobe(gg, rc, 0.3f, 0.5f);
  fillLobe(ggHard, rc, 0.3f, 0.0f);
  const Vector grazing = KUtils::normalize(Vector(0.95f, 0.0f, 0.1f));  // cosine 0.1 < 0.5
  auto lit = [&](KUtils::BRDFSampler& b) {
    Color light(1.0f), second(1.0f);
    return b.eval(rc, grazing, light, second, 1.0f, 3).r;
  };
  ASSERT_GT(lit(ctHard), 0.0f);
  ASSERT_GT(lit(ggHard), 0.0f);
  EXPECT_FLOAT_EQ(lit(ct), lit(ctHard));
  EXPECT_NEAR(lit(gg), lit(ggHard) * grazing.z / 0.5f, 1e-4f * lit(ggHard));
}

}  // namespace
