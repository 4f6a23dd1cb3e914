// The particle's phase-function BSDF over its whole asymmetry range, -1 to
// 1: the white furnace through eval (the light it scatters over the sphere
// is what arrives), drawn both uniformly and by the phase function's own
// inverse, nothing negative or not a number even at g = +-1, reciprocity,
// forward scattering for g > 0, and the weight against sampled directions
// when the light manager asks for it.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "materials_testing.h"
#include "subsurface/pointparticlebsdf.h"

namespace {

using KaloMaterialsTesting::FixedIrradiance;
using KaloMaterialsTesting::TestContext;
using KUtils::Color;
using KUtils::Vector;

constexpr double kPi = 3.14159265358979;

class MISManager : public FixedIrradiance {
 public:
  MISManager() : FixedIrradiance(Color(0.0f)) {}
  int useMIS(const KUtils::KaloContext&) override { return answer; }
  int answer = 1;
};

// A direction at cosine c to the axis w.
Vector around(const Vector& w, double c, double phi) {
  const Vector u = std::fabs(w.x) < 0.9f ? KUtils::normalize(KUtils::cross(w, Vector(1, 0, 0)))
                                         : KUtils::normalize(KUtils::cross(w, Vector(0, 1, 0)));
  const Vector v = KUtils::cross(w, u);
  const double s = std::sqrt(std::max(0.0, 1.0 - c * c));
  return KUtils::normalize(u * float(s * std::cos(phi)) + v * float(s * std::sin(phi)) + w * float(c));
}

double evalAt(KUtils::PointParticleBSDF& b, TestContext& rc, const Vector& L, float q = 1e18f) {
  Color light(1.0f), second(1.0f);
  const double e = b.eval(rc, L, light, second, q, KUtils::kEvalDiffuse).r;
  EXPECT_EQ(light.r, 0.0f);
  EXPECT_EQ(second.r, 0.0f);
  return e;
}

TEST(ParticlePhase, WhiteFurnaceOverTheWholeAsymmetryRange) {
  TestContext rc;
  rc.rayDir = KUtils::normalize(Vector(0.3f, -0.2f, -0.9f));
  KUtils::PointParticleBSDF b;
  b.colour = Color(1.0f);
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  for (float g : {-0.99999f, -0.99f, -0.9f, -0.5f, 0.0f, 0.2f, 0.7f, 0.95f, 0.99f, 0.999f, 0.99999f}) {
    b.g = g;
    // Drawn by the phase function's inverse (in double, here), for the
    // narrow lobes; divided by its density.
    const int n = 200000;
    double sum = 0.0, sum2 = 0.0;
    for (int i = 0; i < n; i++) {
      const double gd = g, xi = uni(rng);
      double c;
      if (std::fabs(gd) < 1e-3)
        c = 1.0 - 2.0 * xi;
      else {
        const double s = (1.0 - gd * gd) / (1.0 - gd + 2.0 * gd * xi);
        c = (1.0 + gd * gd - s * s) / (2.0 * gd);
      }
      c = std::max(-1.0, std::min(1.0, c));
      const Vector L = around(rc.rayDir, c, 2.0 * kPi * uni(rng));
      const double cl = std::max(-1.0, std::min(1.0, double(KUtils::dot(L, rc.rayDir))));
      const double pdf = (1.0 - gd * gd) / (4.0 * kPi * std::pow(1.0 + gd * gd - 2.0 * gd * cl, 1.5));
      const double e = evalAt(b, rc, L);
      ASSERT_TRUE(std::isfinite(e));
      ASSERT_GE(e, 0.0);
      const double f = e / kPi / pdf;
      sum += f;
      sum2 += f * f;
    }
    const double mean = sum / n, sigma = std::sqrt(std::max(0.0, sum2 / n - mean * mean) / n);
    // Past |g| = 0.99 the lobe's peak, 1 + g^2 - 2 g cos down to (1 - |g|)^2,
    // falls below the float steps of that sum and under the phase
    // function's cut-off at 1e-6: light is lost there, never gained.
    EXPECT_LE(mean, 1.0 + 4.0 * sigma + 2e-3) << "g " << g;
    if (std::fabs(g) <= 0.99f) {
      EXPECT_NEAR(mean, 1.0, 4.0 * sigma + 2e-3) << "g " << g;
    }
    // Uniform directions where the lobe is wide enough for them.
    if (std::fabs(g) <= 0.7f) {
      double u = 0.0;
      for (int i = 0; i < n; i++) {
        const Vector L = around(Vector(0, 0, 1), 2.0 * uni(rng) - 1.0, 2.0 * kPi * uni(rng));
        u += evalAt(b, rc, L) / kPi * 4.0 * kPi;
      }
      EXPECT_NEAR(u / n, 1.0, 0.02) << "g " << g;
    }
  }
}

TEST(ParticlePhase, NoNegativeOrNotANumberToTheEnds) {
  TestContext rc;
  rc.rayDir = Vector(0, 0, -1);
  KUtils::PointParticleBSDF b;
  b.colour = Color(1.0f);
  for (float g : {-1.0f, -0.99999f, 0.0f, 0.99999f, 1.0f})
    for (double c : {-1.0, -0.999999, -0.5, 0.0, 0.5, 0.999999, 1.0}) {
      b.g = g;
      const double e = evalAt(b, rc, around(rc.rayDir, c, 0.3));
      EXPECT_TRUE(std::isfinite(e)) << g << " " << c;
      EXPECT_GE(e, 0.0) << g << " " << c;
    }
  // At |g| = 1 the phase function is a delta the light never meets.
  b.g = 1.0f;
  EXPECT_EQ(evalAt(b, rc, rc.rayDir), 0.0);
}

TEST(ParticlePhase, ReciprocalAndForward) {
  KUtils::PointParticleBSDF b;
  b.colour = Color(1.0f);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  for (float g : {-0.6f, 0.3f, 0.9f}) {
    b.g = g;
    for (int i = 0; i < 100; i++) {
      const Vector A = around(Vector(0, 0, 1), 2 * uni(rng) - 1, 2 * kPi * uni(rng));
      const Vector B = around(Vector(0, 0, 1), 2 * uni(rng) - 1, 2 * kPi * uni(rng));
      // Light from B seen along A, and light from -A seen along -B.
      TestContext ab, ba;
      ab.rayDir = A;
      ba.rayDir = -B;
      EXPECT_NEAR(evalAt(b, ab, B), evalAt(b, ba, -A), 1e-5 * std::max(1.0, evalAt(b, ab, B)));
    }
    // g > 0 sends light on: a light behind the particle (along the ray)
    // gives more than one in front of it.
    TestContext rc;
    rc.rayDir = Vector(0, 0, -1);
    const double behind = evalAt(b, rc, Vector(0, 0, -1)), front = evalAt(b, rc, Vector(0, 0, 1));
    if (g > 0)
      EXPECT_GT(behind, front);
    else
      EXPECT_LT(behind, front);
  }
}

TEST(ParticlePhase, WeightAgainstSampledDirectionsWhenAsked) {
  TestContext rc;
  rc.rayDir = Vector(0, 0, -1);
  MISManager lm;
  rc.lightManager = &lm;
  KUtils::PointParticleBSDF b;
  b.g = 0.4f;
  b.colour = Color(0.5f);
  const Vector L = KUtils::normalize(Vector(0.3f, 0.0f, -1.0f));
  const double p = KUtils::PointParticleBSDF::phase(0.4f, KUtils::dot(L, rc.rayDir));
  EXPECT_NEAR(evalAt(b, rc, L, 0.5f), 0.5 * p * 0.25 * 0.25 / (0.25 + 0.25), 1e-6);
  lm.answer = 0;
  EXPECT_NEAR(evalAt(b, rc, L, 0.5f), 0.5 * p * 0.25, 1e-6);
  Color light(1.0f), second(1.0f);
  EXPECT_EQ(b.eval(rc, L, light, second, 1.0f, KUtils::kEvalSpecular).r, 0.0f) << "only diffuse light scatters";
  EXPECT_EQ(light.g, 0.0f);
  b.transparency = Color(0.25f);
  EXPECT_EQ(b.getTransparency(rc).r, 0.25f);
  EXPECT_EQ(b.getUseIrradianceMap(), 11);
}

}  // namespace
