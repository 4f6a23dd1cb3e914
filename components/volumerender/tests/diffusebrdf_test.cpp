// The plain Lambert BRDF: its light over the hemisphere (the white
// furnace), its weight against cosine-sampled directions, nothing from
// below or without the diffuse flag, and the indirect light through the
// light manager's irradiance.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "materials_testing.h"
#include "volumerender/diffusebrdf.h"

namespace {

using KaloMaterialsTesting::FixedIrradiance;
using KaloMaterialsTesting::TestContext;
using KUtils::Color;
using KUtils::Vector;

constexpr double kPi = 3.14159265358979;

Vector sphere(double u, double v) {
  // Uniform z in [-1, 1] with a uniform angle covers the sphere evenly, since equal slices in z
  // have equal area. The clamp keeps rounding from putting a negative number under the root.
  const double z = 2.0 * u - 1.0, r = std::sqrt(std::max(0.0, 1.0 - z * z)), phi = 2.0 * kPi * v;
  return Vector(float(r * std::cos(phi)), float(r * std::sin(phi)), float(z));
}

TEST(PlainLambert, WhiteFurnaceAndNothingFromBelow) {
  TestContext rc;
  // A tilted normal, so that a cosine taken against a fixed axis would fail.
  rc.normal = KUtils::normalize(Vector(0.2f, -0.5f, 0.8f));
  KUtils::DiffuseBRDF b;
  b.colour = Color(1.0f);
  // The fixed seed repeats the same directions on each run.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  // Uniform sphere directions (density 1 / (4 pi)): the integral of
  // eval / pi is the albedo.
  const int n = 400000;
  double sum = 0.0;
  for (int i = 0; i < n; i++) {
    const Vector L = sphere(uni(rng), uni(rng));
    // Made anew for each direction because eval sets both to black.
    Color light(1.0f), second(1.0f);
    const double e = b.eval(rc, L, light, second, 1.0f, KUtils::kEvalDiffuse).r;
    ASSERT_GE(e, 0.0);
    if (KUtils::dot(L, rc.normal) <= 0.0f) {
      ASSERT_EQ(e, 0.0);
    }
    EXPECT_EQ(light.r, 0.0f);
    EXPECT_EQ(second.b, 0.0f);
    // Dividing by the density multiplies by 4 pi, so each sample adds 4k. The clamped cosine
    // averages 1/4 over the sphere, which makes the mean 1.
    sum += e / kPi * 4.0 * kPi;
  }
  // One sample's deviation is about 1.29, so the mean's is about 0.002 and the tolerance is
  // roughly five times that.
  EXPECT_NEAR(sum / n, 1.0, 0.01);
}

TEST(PlainLambert, WeightAgainstCosineSamplesAndFlags) {
  TestContext rc;
  rc.normal = Vector(0, 0, 1);
  KUtils::DiffuseBRDF b;
  b.colour = Color(0.5f, 0.25f, 1.0f);
  const Vector L = KUtils::normalize(Vector(0.6f, 0.0f, 0.8f));
  const Vector up(0, 0, 1), half(0.6f, 0.0f, 0.8f);
  struct Row {
    Vector L;
    int mis;
    // At 0 the weight vanishes. 1e18 squared is 1e36, which still fits a float and swamps 4k * k,
    // so the weight becomes 1.
    float q;
    float expected;  // of the green channel, light 2
    // Set where each factor is a power of two and no rounding occurs: 2 * 0.25 * 0.5 = 0.25.
    bool exact;
  } rows[] = {{L, 0, 3.0f, 2.0f * 0.25f * 0.8f, false},
              {L, 1, 3.0f, 2.0f * 0.25f * 0.8f * 9.0f / (4.0f * 0.64f + 9.0f), false},
              {L, 1, 0.0f, 0.0f, false},
              {L, 1, 1e18f, 2.0f * 0.25f * 0.8f, false},
              // A light sampled at the cosine density itself (p = 2c)
              // takes half.
              {up, 1, 2.0f, 2.0f * 0.25f * 1.0f * 0.5f, true},
              {half, 1, 1.6f, 2.0f * 0.25f * 0.8f * 0.5f, false}};
  for (const Row& r : rows) {
    b.multipleImportance = r.mis;
    // Light must be set again for each row, as the previous eval left it black.
    Color light(2.0f), second(1.0f);
    const float g = b.eval(rc, r.L, light, second, r.q, KUtils::kEvalDiffuse).g;
    if (r.exact)
      EXPECT_EQ(g, r.expected) << r.mis << " " << r.q;
    else
      EXPECT_FLOAT_EQ(g, r.expected) << r.mis << " " << r.q;
  }
  Color light(2.0f), second(1.0f);
  EXPECT_EQ(b.eval(rc, L, light, second, 1.0f, KUtils::kEvalSpecular).r, 0.0f);
  EXPECT_EQ(light.r, 0.0f) << "the light is taken even when nothing is reflected";
  Color m(2.0f);
  const Color d = b.getLightMult(m);
  // Blue has colour 1, so the light of 2 comes back whole while the argument turns black.
  EXPECT_EQ(d.b, 2.0f);
  EXPECT_EQ(m.b, 0.0f);
  EXPECT_EQ(b.getTransparency(rc).r, 0.0f);
  EXPECT_EQ(b.getNumSamples(rc, 1), 0);
}

TEST(PlainLambert, IndirectLightIsTheIrradiance) {
  TestContext rc;
  FixedIrradiance gi(Color(0.5f, 1.0f, 2.0f));
  rc.lightManager = &gi;
  KUtils::DiffuseBRDF b;
  b.colour = Color(0.5f, 0.5f, 0.25f);
  // Starts from a transparent result, so the alpha check below passes only if traceForward writes
  // it.
  rc.result.setTransparentBlack();
  b.traceForward(rc, 1);
  EXPECT_EQ(rc.result.color.r, 0.25f);
  EXPECT_EQ(rc.result.color.b, 0.5f);
  EXPECT_EQ(rc.result.transparency.r, 0.0f);
  EXPECT_EQ(rc.result.alpha.g, 1.0f);
  EXPECT_EQ(rc.result.alphaTransparency.b, 0.0f);
  // The second call must overwrite the green of 0.5 left by the first, although the light manager
  // is still set.
  b.traceForward(rc, 0);
  EXPECT_EQ(rc.result.color.g, 0.0f);
}

}  // namespace
