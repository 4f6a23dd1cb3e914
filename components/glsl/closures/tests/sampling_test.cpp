// Sampling of the diffuse and Phong closures through the closure list, over
// incidence angles up to grazing: the sampled directions against the density
// each closure reports (chi-square), and the mean sample weight against the
// light the closure's eval gives for a uniformly lit sky (the white furnace
// of the lobe alone), which must not exceed what comes in.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "bsdfhelpers/diffusebrdf.h"
#include "closures_testing.h"
#include "glslclosures/bsdflist.h"
#include "glslclosures/phongbsdf.h"
#include "kalotest/chisquare.h"

namespace {

using ClosuresTesting::Frame;
using KaloMaterialsTesting::TestContext;
using KUtils::Color;
using KUtils::Vector;

constexpr double kPi = 3.14159265358979;

// Bins over the hemisphere about an axis: t = c^k in equal steps (near equal
// probability for a lobe like c^(k-1)), azimuth in equal steps. integrate()
// gives each bin's integral of f over solid angle.
struct Bins {
  static constexpr int kT = 12, kPhi = 12, kSubC = 64, kSubPhi = 64;
  Frame frame;
  double k;
  Bins(const Vector& axis, double power) : frame(axis), k(power) {}
  int index(const Vector& d) const {
    const double c = KUtils::dot(d, frame.w);
    if (c <= 0.0) return -1;
    double phi = std::atan2(KUtils::dot(d, frame.v), KUtils::dot(d, frame.u));
    if (phi < 0) phi += 2 * kPi;
    const int ti = std::min(kT - 1, int(std::pow(c, k) * kT));
    const int pi = std::min(kPhi - 1, int(phi / (2 * kPi) * kPhi));
    return ti * kPhi + pi;
  }
  // Sub-steps are even in t, where a lobe like c^(k-1) is flat.
  std::vector<double> integrate(const std::function<double(const Vector&)>& f) const {
    std::vector<double> out(kT * kPhi, 0.0);
    const double dt = 1.0 / kT / kSubC, dphi = 2 * kPi / kPhi / kSubPhi;
    for (int ti = 0; ti < kT; ti++)
      for (int a = 0; a < kSubC; a++) {
        const double t = (ti * kSubC + a + 0.5) * dt;
        const double c = std::pow(t, 1.0 / k);
        const double dc = c / (k * t) * dt;  // dc/dt = t^(1/k - 1) / k
        for (int pi = 0; pi < kPhi; pi++)
          for (int b = 0; b < kSubPhi; b++)
            out[ti * kPhi + pi] += f(frame.at(c, (pi * kSubPhi + b + 0.5) * dphi)) * dc * dphi;
      }
    return out;
  }
};

struct Closure {
  KUtils::MyDiffuseBRDF diffuse;
  KUtils::PhongBSDF phong;
  KUtils::BSDFSampler* bsdf = nullptr;
  KUtils::BRDFSampler* brdf = nullptr;
  std::function<double(const Vector&)> density;  // what the closure reports
  Vector axis;
  double power = 1.0;
};

void makeDiffuse(Closure& c, TestContext& rc) {
  KUtils::MyDiffuseBRDF& d = c.diffuse;
  d.diffuseColor = Color(1.0f);
  d.transparency = Color(0.0f);
  d.colorComplete = 1;
  d.storedNormal = d.evalNormal = rc.normal;
  c.bsdf = &d;
  c.brdf = &d;
  const Vector n = rc.normal;
  c.density = [n](const Vector& l) { return std::max(0.0, 2.0 * KUtils::dot(l, n)); };
  c.axis = n;
  c.power = 2.0;
}

void makePhong(Closure& c, TestContext& rc, float glossiness) {
  KUtils::PhongBSDF& p = c.phong;
  p.reflectColor = Color(1.0f);
  p.transparency = Color(0.0f);
  p.highlightGlossiness = p.reflectionGlossiness = glossiness;
  p.highlightExponent = p.reflectionExponent = KUtils::PhongBSDF::glossinessToExponent(glossiness);
  p.sampleCount = 4;
  p.setupFromContext(rc, -1);
  c.bsdf = &p;
  c.brdf = &p;
  c.density = [&p](const Vector& l) { return double(p.sampleDensity(l)); };
  c.axis = p.frameW;
  c.power = p.reflectionExponent + 1.0;
}

struct Case {
  const char* name;
  double incidenceDeg;
  float glossiness;  // < 0: diffuse
  Vector normal;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name << " at " << c.incidenceDeg << " deg"; }

class ClosureSampling : public ::testing::TestWithParam<Case> {};

TEST_P(ClosureSampling, DirectionsMatchTheDensityAndWeightsMatchEval) {
  const Case& tc = GetParam();
  TestContext rc, nc;
  rc.normal = rc.gnormal = KUtils::normalize(tc.normal);
  Frame nf(rc.normal);
  const double th = tc.incidenceDeg * kPi / 180.0;
  rc.rayDir = -nf.at(std::cos(th), 0.7);  // toward the surface
  Closure c;
  if (tc.glossiness < 0)
    makeDiffuse(c, rc);
  else
    makePhong(c, rc, tc.glossiness);

  KUtils::GLSLBSDFList list;
  list.addClosure(tc.glossiness < 0 ? KUtils::closureDiffuse : KUtils::closurePhong, c.bsdf, Color(1.0f), Color(0.0f),
                  rc.normal);
  ASSERT_EQ(list.getBRDF(0), &list);

  constexpr int kSamples = 200000;
  Bins bins(c.axis, c.power);
  std::vector<double> counts(Bins::kT * Bins::kPhi, 0.0);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  double sum = 0.0, sum2 = 0.0;
  int outside = 0;
  nc.dmcKey = 0x5eed;
  for (int i = 0; i < kSamples; i++) {
    nc.setSampleIndex(i, kSamples);
    const float w = list.setupContext(rc, nc, uni(rng), 1);
    if (w == 0.0f) continue;
    const Vector d = nc.rayDir;
    ASSERT_NEAR(d.length(), 1.0f, 1e-4f);
    ASSERT_GT(KUtils::dot(d, rc.gnormal), 0.0f) << "a reflection leaves into the surface";
    ASSERT_NEAR(nc.sampleWeight, c.density(d), 1e-3 * c.density(d)) << "reported density";
    const double weight = nc.rayWeight.r * w;
    sum += weight;
    sum2 += weight * weight;
    const int b = bins.index(d);
    if (b < 0)
      outside++;
    else
      counts[b]++;
  }
  EXPECT_EQ(outside, 0);
  std::vector<double> expected = bins.integrate([&](const Vector& l) { return c.density(l) / (2 * kPi); });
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
  Bins whole(c.axis, c.power);
  double integrated = 0.0;
  for (double v : whole.integrate(evalValue)) integrated += v / kPi;
  ClosuresTesting::expectSampledAlbedo(sum, sum2, kSamples, integrated);
}

INSTANTIATE_TEST_SUITE_P(
    DiffuseAndPhong, ClosureSampling,
    ::testing::Values(Case{"diffuse", 0, -1, Vector(0, 0, 1)}, Case{"diffuse", 60, -1, Vector(0.3f, -0.4f, 0.8f)},
                      Case{"diffuse", 89, -1, Vector(0, 0, 1)}, Case{"phong g=0.5", 0, 0.5f, Vector(0, 0, 1)},
                      Case{"phong g=0.5", 30, 0.5f, Vector(0.3f, -0.4f, 0.8f)},
                      Case{"phong g=0.5", 60, 0.5f, Vector(0, 0, 1)}, Case{"phong g=0.5", 80, 0.5f, Vector(0, 0, 1)},
                      Case{"phong g=0.5", 89, 0.5f, Vector(0, 0, 1)}, Case{"phong g=0", 45, 0.0f, Vector(0, 0, 1)},
                      Case{"phong g=0.9", 85, 0.9f, Vector(0, 1, 0)}));

}  // namespace
