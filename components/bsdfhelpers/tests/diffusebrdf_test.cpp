// The diffuse lobe: its sampling against its density (chi-square), its
// energy in a white furnace, the lazy colour, the light-colour
// bookkeeping, the side rules and the acceptance of sampled directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "bsdfhelpers/diffusebrdf.h"
#include "kalo/flags.h"
#include "kalo/texture.h"
#include "kalotest/chisquare.h"
#include "materials_testing.h"

namespace {

using KaloMaterialsTesting::FixedIrradiance;
using KaloMaterialsTesting::RecordingFragment;
using KaloMaterialsTesting::TestContext;
using KUtils::Color;
using KUtils::MyDiffuseBRDF;
using KUtils::Vector;

constexpr float kPi = 3.14159265f;

MyDiffuseBRDF lobe(const Color& c, const Vector& n) {
  MyDiffuseBRDF b;
  b.diffuseColor = c;
  b.storedNormal = n;
  b.evalNormal = n;
  b.colorComplete = 0;
  return b;
}

// An orthonormal frame about n, for binning directions.
void frameOf(const Vector& n, Vector& u, Vector& v) {
  u = std::fabs(n.x) < 0.9f ? KUtils::normalize(KUtils::cross(n, Vector(1, 0, 0)))
                            : KUtils::normalize(KUtils::cross(n, Vector(0, 1, 0)));
  v = KUtils::cross(n, u);
}

TEST(DiffuseSampling, CosineDirectionsMatchTheirDensity) {
  const Vector n = KUtils::normalize(Vector(0.3f, -0.5f, 0.8f));
  TestContext rc, nc;
  rc.normal = n;
  rc.gnormal = n;
  rc.rayDir = -n;
  MyDiffuseBRDF b = lobe(Color(0.5f), n);
  Vector u, v;
  frameOf(n, u, v);
  constexpr int kCosBins = 10, kPhiBins = 8, kSamples = 40000;
  std::vector<double> counts(kCosBins * kPhiBins, 0.0);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  int accepted = 0;
  for (int i = 0; i < kSamples; i++) {
    nc.setSampleIndex(i, kSamples);
    if (b.setupContext(rc, nc, uni(rng), 1) != 1.0f) continue;
    accepted++;
    const Vector d = nc.rayDir;
    const float c = KUtils::dot(d, n);
    ASSERT_NEAR(nc.sampleWeight, 2.0f * c, 1e-4f);
    ASSERT_NEAR(d.length(), 1.0f, 1e-5f);
    float phi = std::atan2(KUtils::dot(d, v), KUtils::dot(d, u));
    if (phi < 0) phi += 2 * kPi;
    const int ci = std::min(kCosBins - 1, int(c * kCosBins));
    const int pi = std::min(kPhiBins - 1, int(phi / (2 * kPi) * kPhiBins));
    counts[ci * kPhiBins + pi]++;
  }
  ASSERT_EQ(accepted, kSamples);
  std::vector<double> expected;
  for (int ci = 0; ci < kCosBins; ci++) {
    // P(a < cos < b) = b^2 - a^2 for cosine-weighted directions.
    const double a = double(ci) / kCosBins, bb = double(ci + 1) / kCosBins;
    for (int p = 0; p < kPhiBins; p++) expected.push_back(kSamples * (bb * bb - a * a) / kPhiBins);
  }
  EXPECT_GT(kalotest::pooledChiSquare(counts, expected).pValue, 1e-3);
}

TEST(DiffuseSampling, TranslucentModeSamplesTheWholeSphere) {
  TestContext rc, nc;
  rc.normal = Vector(0, 0, 1);
  rc.gnormal = Vector(0, 0, 1);
  rc.setSamplingMode(KUtils::samplingmode::kTranslucent);
  MyDiffuseBRDF b = lobe(Color(0.5f), rc.normal);
  constexpr int kBins = 10, kSamples = 20000;
  std::vector<double> counts(kBins, 0.0);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  for (int i = 0; i < kSamples; i++) {
    nc.setSampleIndex(i, kSamples);
    ASSERT_EQ(b.setupContext(rc, nc, uni(rng), 1), 1.0f);
    EXPECT_EQ(nc.sampleWeight, 0.5f);
    counts[std::min(kBins - 1, int((nc.rayDir.z + 1.0f) * 0.5f * kBins))]++;
  }
  // Uniform over the sphere: z is uniform in [-1, 1].
  EXPECT_GT(kalotest::pooledChiSquare(counts, std::vector<double>(kBins, double(kSamples) / kBins)).pValue, 1e-3);
}

// Mean of eval over uniform sphere directions with light colour = radiance
// 1 times 2 / density (density 0.5): the albedo.
double furnace(MyDiffuseBRDF& b, const TestContext& rc, int n, double& stderrOut) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  double sum = 0.0, sum2 = 0.0;
  for (int i = 0; i < n; i++) {
    const float z = 2.0f * uni(rng) - 1.0f, phi = 2 * kPi * uni(rng), r = std::sqrt(1 - z * z);
    const Vector L(r * std::cos(phi), r * std::sin(phi), z);
    Color light(4.0f), second(4.0f);
    const double e = b.eval(rc, L, light, second, 0.5f, KUtils::kEvalDiffuse).r;
    sum += e;
    sum2 += e * e;
  }
  const double mean = sum / n;
  stderrOut = std::sqrt((sum2 / n - mean * mean) / n);
  return mean;
}

TEST(DiffuseEnergy, WhiteLambertReflectsEverythingAndTransparencyTakesItsShare) {
  TestContext rc;
  rc.rayDir = Vector(0, 0, -1);
  double se = 0.0;
  MyDiffuseBRDF white = lobe(Color(1.0f), Vector(0, 0, 1));
  const double albedo = furnace(white, rc, 200000, se);
  EXPECT_NEAR(albedo, 1.0, 4 * se);

  MyDiffuseBRDF half = lobe(Color(1.0f), Vector(0, 0, 1));
  half.transparency = Color(0.5f);
  EXPECT_NEAR(furnace(half, rc, 200000, se), 0.5, 4 * se);

  // Oren-Nayar (roughness 0.5) loses energy, never gains it.
  MyDiffuseBRDF rough = lobe(Color(1.0f), Vector(0, 0, 1));
  const float s2 = 0.25f;
  rough.roughnessOn = 1;
  rough.orenNayarA = 1.0f - 0.5f * s2 / (s2 + 0.33f);
  rough.orenNayarB = 0.45f * s2 / (s2 + 0.09f);
  rc.rayDir = KUtils::normalize(Vector(0.6f, 0.0f, -0.8f));
  const double on = furnace(rough, rc, 200000, se);
  EXPECT_LT(on, 1.0 + 4 * se);
  EXPECT_GT(on, 0.8);
}

// Light found by light sampling (eval, integrated over the hemisphere on a
// fine grid) and light found by a reflection ray (the sampled ray's weight,
// averaged over cosine-weighted samples) agree for the rough lobe at every
// roughness, for views from the normal to grazing: the sampled weight
// carries eval's roughness factor. Lambert's weight stays the colour itself.
TEST(DiffuseEnergy, SampledWeightsAgreeWithTheEvalIntegralAtEveryRoughness) {
  const Vector n(0, 0, 1);
  for (float sigma : {0.0f, 0.5f, 1.0f})
    for (float viewDeg : {0.0f, 30.0f, 60.0f, 80.0f, 89.0f}) {
      SCOPED_TRACE(testing::Message() << "roughness " << sigma << " view " << viewDeg);
      const float s2 = sigma * sigma;
      MyDiffuseBRDF b = lobe(Color(0.9f, 0.5f, 0.25f), n);
      b.roughnessOn = sigma > 0.0f ? 1 : 0;
      b.orenNayarA = 1.0f - 0.5f * s2 / (s2 + 0.33f);
      b.orenNayarB = 0.45f * s2 / (s2 + 0.09f);
      const float th = viewDeg * kPi / 180.0f;
      TestContext rc, nc;
      rc.normal = n;
      rc.gnormal = n;
      rc.rayDir = Vector(-std::sin(th), 0.0f, -std::cos(th));

      // The eval integral: (1/pi) the integral of cos x factor over the
      // hemisphere, eval's weight being cos x factor for light 1 (no MIS).
      constexpr int kCos = 400, kPhi = 400;
      double integral = 0.0;
      for (int i = 0; i < kCos; i++)
        for (int j = 0; j < kPhi; j++) {
          const double c = (i + 0.5) / kCos, sn = std::sqrt(1.0 - c * c), phi = 2.0 * kPi * (j + 0.5) / kPhi;
          const Vector L(float(sn * std::cos(phi)), float(sn * std::sin(phi)), float(c));
          Color light(1.0f), second(1.0f);
          const Color e = b.eval(rc, L, light, second, 0.5f, KUtils::kEvalDiffuse);
          // d omega = dc dphi; weight / pi.
          integral += double(e.r) / 0.9 * (1.0 / kCos) * (2.0 * kPi / kPhi) / kPi;
        }

      constexpr int kSamples = 100000;
      double sampled = 0.0;
      std::mt19937 rng(5);
      std::uniform_real_distribution<float> uni(0.0f, 1.0f);
      for (int i = 0; i < kSamples; i++) {
        nc.setSampleIndex(i, kSamples);
        ASSERT_EQ(b.setupContext(rc, nc, uni(rng), 1), 1.0f);
        // The colour's channels keep their ratios.
        ASSERT_NEAR(nc.rayWeight.g / nc.rayWeight.r, 0.5f / 0.9f, 1e-5f);
        ASSERT_GE(nc.rayWeight.r, 0.0f);
        sampled += nc.rayWeight.r / 0.9;
      }
      sampled /= kSamples;
      EXPECT_NEAR(sampled, integral, 0.01 * integral);
      if (sigma == 0.0f) {
        EXPECT_EQ(nc.rayWeight, b.diffuseColor);
        EXPECT_NEAR(integral, 1.0, 1e-3);
      } else {
        EXPECT_LT(integral, 0.99);
      }
    }
}

class TestTexture : public KUtils::TextureInterface {
 public:
  KUtils::AColor value{0.0f, 0.0f, 0.0f, 1.0f};
  KUtils::Color weightSeen{0.0f};
  int calls = 0;
  PluginBase* getPlugin() override { return nullptr; }
  KUtils::AColor evalColor(const KUtils::KaloContext& rc) override {
    calls++;
    weightSeen = rc.pathWeight;
    return value;
  }
};

TEST(DiffuseColour, CompletedOnceFromTextureExponentAndTransparency) {
  TestContext ctx;
  ctx.ownSettings.gammaOn = 1;
  ctx.ownSettings.gamma = 2.0f;
  TestTexture tex;
  tex.value = KUtils::AColor(0.8f, -1.0f, 0.4f, 0.5f);
  MyDiffuseBRDF b = lobe(Color(0.6f, 0.2f, 1.0f), Vector(0, 0, 1));
  b.colorTexture = &tex;
  b.textureAmount = 0.5f;
  b.context = &ctx;
  b.transparency = Color(0.5f, 0.0f, 0.0f);
  ctx.pathWeight = Color(1.0f, 0.5f, 0.25f);
  b.completeColor();
  b.completeColor();
  EXPECT_EQ(tex.calls, 1);
  EXPECT_EQ(tex.weightSeen, Color(0.5f, 0.25f, 0.125f));
  EXPECT_EQ(ctx.pathWeight, Color(1.0f, 0.5f, 0.25f));
  // colour * (1 - 0.5 * 0.5) + max(0, tex) * 0.5, squared, times 1 - T.
  const float r = 0.6f * 0.75f + 0.8f * 0.5f, g = 0.2f * 0.75f, bl = 1.0f * 0.75f + 0.4f * 0.5f;
  EXPECT_FLOAT_EQ(b.diffuseColor.r, r * r * 0.5f);
  EXPECT_FLOAT_EQ(b.diffuseColor.g, g * g);
  EXPECT_FLOAT_EQ(b.diffuseColor.b, bl * bl);

  // Shadow rays never evaluate the texture.
  TestContext shadow;
  shadow.rayFlags = KUtils::rayflags::kShadow;
  MyDiffuseBRDF s = lobe(Color(0.5f), Vector(0, 0, 1));
  s.colorTexture = &tex;
  s.textureAmount = 1.0f;
  s.context = &shadow;
  s.completeColor();
  EXPECT_EQ(tex.calls, 1);
  EXPECT_EQ(s.colorComplete, 1);
}

// The texture and the exponent each apply alone, and neither applies
// where it is off: a texture amount under 1e-12, no texture, the context's
// gamma off or 1; alike whether the colour is completed on its own or by
// the first light multiplier that needs it (which then gives the light
// times the completed colour), and never for a shadow ray.
TEST(DiffuseColour, TextureAndExponentEachApplyOnlyWhereOn) {
  const struct {
    const char* what;
    bool texture;
    float amount;
    int gammaOn;
    float gamma;
    float expected;  // of a colour 0.5 and a texture 0.9 of alpha 1
  } cases[] = {
      {"texture alone", true, 0.5f, 0, 2.0f, 0.5f * 0.5f + 0.9f * 0.5f},
      {"exponent alone", false, 0.5f, 1, 2.0f, 0.25f},
      {"texture amount too small", true, 1e-13f, 1, 1.0f, 0.5f},
      {"exponent of 1", false, 0.0f, 1, 1.0f, 0.5f},
      {"neither", false, 0.0f, 0, 2.0f, 0.5f},
  };
  for (const auto& c : cases)
    for (bool byLight : {false, true})
      for (bool shadowRay : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.what << (byLight ? ", by a light" : "") << (shadowRay ? ", shadow" : ""));
        TestContext ctx;
        ctx.ownSettings.gammaOn = c.gammaOn;
        ctx.ownSettings.gamma = c.gamma;
        if (shadowRay) ctx.rayFlags = KUtils::rayflags::kShadow;
        TestTexture tex;
        tex.value = KUtils::AColor(0.9f, 0.9f, 0.9f, 1.0f);
        MyDiffuseBRDF b = lobe(Color(0.5f), Vector(0, 0, 1));
        b.context = &ctx;
        b.colorTexture = c.texture ? &tex : nullptr;
        b.textureAmount = c.amount;
        b.transparency = Color(0.5f, 0.0f, 0.0f);
        const Color expected = shadowRay ? Color(0.5f) : Color(c.expected * 0.5f, c.expected, c.expected);
        if (byLight) {
          Color light(2.0f);
          EXPECT_EQ(b.getLightMult(light), expected * 2.0f);
          EXPECT_EQ(light, Color(1.0f, 0.0f, 0.0f));
        } else {
          b.completeColor();
        }
        EXPECT_EQ(b.colorComplete, 1);
        EXPECT_EQ(tex.calls, !shadowRay && c.texture && c.amount >= 1e-12f ? 1 : 0);
        EXPECT_EQ(b.diffuseColor, expected);
      }
}

// The completed colour is the colour on the opaque share (1 - T, never
// below 0) clamped to [0, 1] channel by channel, to the bit: -0 stays -0
// and a NaN colour stays NaN, as the scalar clamps leave them; a NaN
// transparency stops nothing.
TEST(DiffuseColour, CompletedColourIsClampedChannelByChannel) {
  const float nan = std::nanf("");
  const struct {
    Color colour, transparency, expected;
  } cases[] = {
      {Color(0.5f, 0.5f, 0.5f), Color(0.25f, 1.0f, 1.5f), Color(0.375f, 0.0f, 0.0f)},
      {Color(2.0f, 0.8f, -1.0f), Color(0.0f, -0.5f, 0.0f), Color(1.0f, 1.0f, 0.0f)},
      {Color(-0.0f, nan, 0.5f), Color(0.5f, 0.0f, nan), Color(-0.0f, nan, 0.0f)},
  };
  auto bitsOf = [](const Color& c) {
    std::uint32_t u[3];
    std::memcpy(u, &c, sizeof u);
    return std::vector<std::uint32_t>(u, u + 3);
  };
  for (const auto& c : cases) {
    MyDiffuseBRDF b = lobe(c.colour, Vector(0, 0, 1));
    b.transparency = c.transparency;
    b.completeColor();
    EXPECT_EQ(bitsOf(b.diffuseColor), bitsOf(c.expected))
        << b.diffuseColor.r << " " << b.diffuseColor.g << " " << b.diffuseColor.b;
  }
}

TEST(DiffuseLight, DarkLightGivesBlackButStillPassesThroughTransparency) {
  MyDiffuseBRDF b = lobe(Color(0.5f), Vector(0, 0, 1));
  b.transparency = Color(0.25f, 0.5f, 1.0f);
  Color dim(3e-7f, 3e-7f, 3e-7f);
  EXPECT_EQ(b.getLightMult(dim), Color(0.0f));
  EXPECT_EQ(dim, Color(3e-7f * 0.25f, 3e-7f * 0.5f, 3e-7f));
  // The first bright light completes the colour, the next finds it
  // complete: the same term, and the light passed on alike.
  for (int call = 0; call < 2; call++) {
    SCOPED_TRACE(call);
    Color bright(1.0f, 2.0f, 4.0f);
    EXPECT_EQ(call ? b.getLightMult(bright) : b.getDiffuseColor(bright), Color(0.375f, 0.5f, 0.0f));
    EXPECT_EQ(bright, Color(0.25f, 1.0f, 4.0f));
  }

  TestContext rc;
  Color light(1.0f), second(2.0f);
  EXPECT_EQ(b.eval(rc, Vector(0, 0, 1), light, second, 1.0f, KUtils::kEvalSpecular), Color(0.0f));
  EXPECT_EQ(light, Color(0.25f, 0.5f, 1.0f));
  EXPECT_EQ(second, Color(0.5f, 1.0f, 2.0f));
}

TEST(DiffuseSides, SingleAndDoubleSidedAnswerTheirSides) {
  MyDiffuseBRDF single = lobe(Color(0.5f), Vector(0, 0, 1));
  EXPECT_EQ(single.getBRDF(1), nullptr);
  EXPECT_EQ(single.getBRDF(0), &single);

  MyDiffuseBRDF twoFront = lobe(Color(0.5f), Vector(0, 0, 1));
  twoFront.doubleSided = 1;
  EXPECT_EQ(twoFront.getBRDF(1), nullptr);
  EXPECT_EQ(twoFront.getBRDF(0), &twoFront);
  EXPECT_EQ(twoFront.evalNormal, Vector(0, 0, 1));

  MyDiffuseBRDF twoBack = lobe(Color(0.5f), Vector(0, 0, 1));
  twoBack.doubleSided = 1;
  twoBack.setupSide = 1;
  EXPECT_EQ(twoBack.getBRDF(0), nullptr);
  EXPECT_EQ(twoBack.getBRDF(1), &twoBack);
  EXPECT_EQ(twoBack.evalNormal, Vector(0, 0, -1));
}

// With multiple importance the lobe weighs a light sample of density p by
// the power heuristic against its own density t = 2 cos: t p^2 / (t^2 + p^2)
// of the light (halved, the units' 2), all of it for a delta light, none for
// a light sample the light itself gives no density; without it, all.
TEST(DiffuseLight, MultipleImportanceWeighsLightSamplesByThePowerHeuristic) {
  const Vector dir = KUtils::normalize(Vector(0.8f, 0.0f, 0.6f));  // cos 0.6: t = 1.2
  const struct {
    int mis;
    float p;
    float weight;
  } cases[] = {{1, 0.8f, 1.2f * 0.64f / (1.44f + 0.64f) * 0.5f}, {1, 1e18f, 0.6f}, {1, 0.0f, 0.0f}, {0, 0.8f, 0.6f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mis " << c.mis << " p " << c.p);
    MyDiffuseBRDF b = lobe(Color(0.5f, 0.25f, 1.0f), Vector(0, 0, 1));
    b.multipleImportance = c.mis;
    TestContext rc;
    Color light(2.0f), second(1.0f);
    const Color r = b.eval(rc, dir, light, second, c.p, KUtils::kEvalDiffuse);
    EXPECT_NEAR(r.r, 2.0f * 0.5f * c.weight, 1e-5f);
    EXPECT_NEAR(r.g, 2.0f * 0.25f * c.weight, 1e-5f);
    EXPECT_NEAR(r.b, 2.0f * 1.0f * c.weight, 1e-5f);
  }
}

// The term of a light sample to the last bit: the cosine in double
// precision (a float dot product rounds the first case differently),
// clamped to [-1, 1] and then to 0 from below; and the same bits whether
// the lobe completes its colour in that call (the way that may call out)
// or had it complete (the Lambert way without a frame), with and without
// MIS, for directions grazing, under the surface, at -0, beyond unit length
// and not a number.
TEST(DiffuseLight, TheLightTermIsExactWhetherTheColourWasCompleteOrNot) {
  const float nan = std::nanf("");
  const Vector n(0.48f, 0.6f, 0.64f);
  const struct {
    const char* what;
    Vector n, d;
  } cases[] = {{"double cosine", n, Vector(0.0137f, 0.0284f, 0.5f)},
               {"grazing", Vector(0, 0, 1), Vector(1.0f, 0.0f, 1e-30f)},
               {"under the surface", n, Vector(-0.48f, -0.6f, -0.64f)},
               {"cosine -0", Vector(0, 0, 1), Vector(-0.6f, -0.8f, -0.0f)},
               {"beyond unit length", n, n * 3.0f},
               {"not a number", n, Vector(nan, 0.0f, 0.0f)}};
  const Color colour(0.8f, 0.4f, 0.3f), tr(0.25f, 0.0f, 1.5f);
  auto bitsOf = [](const Color& c) {
    std::uint32_t u[3];
    std::memcpy(u, &c, sizeof u);
    return std::vector<std::uint32_t>(u, u + 3);
  };
  for (const auto& c : cases)
    for (int mis : {0, 1})
      for (float p : {0.8f, 0.0f}) {
        SCOPED_TRACE(testing::Message() << c.what << " mis " << mis << " p " << p);
        MyDiffuseBRDF fresh = lobe(colour, c.n);
        fresh.transparency = tr;
        fresh.multipleImportance = mis;
        MyDiffuseBRDF done = fresh;
        done.completeColor();
        TestContext rc;
        Color light1(2.0f, 0.5f, 1.0f), second1(1.0f, 3.0f, 0.5f), light2 = light1, second2 = second1;
        const Color a = fresh.eval(rc, c.d, light1, second1, p, KUtils::kEvalDiffuse);
        const Color b = done.eval(rc, c.d, light2, second2, p, KUtils::kEvalDiffuse);
        EXPECT_EQ(fresh.diffuseColor, done.diffuseColor);
        EXPECT_EQ(bitsOf(a), bitsOf(b));
        EXPECT_EQ(bitsOf(light1), bitsOf(light2));
        EXPECT_EQ(bitsOf(second1), bitsOf(second2));
        EXPECT_EQ(light2, Color(2.0f * 0.25f, 0.0f, 1.0f * 1.5f));
        EXPECT_EQ(second2, Color(1.0f * 0.25f, 0.0f, 0.5f * 1.5f));

        double cosine = double(c.d.x) * c.n.x + double(c.d.y) * c.n.y + double(c.d.z) * c.n.z;
        cosine = std::isnan(cosine) ? -1.0 : std::min(1.0, std::max(-1.0, cosine));
        const float t = 2.0f * float(std::max(0.0, cosine));
        const float p2 = p * p;
        const float w = !mis ? t * 0.5f : t * t + p2 > 0.0f ? t * (p2 / (t * t + p2)) * 0.5f : 0.0f;
        EXPECT_EQ(bitsOf(b), bitsOf(Color(2.0f, 0.5f, 1.0f) * done.diffuseColor * w));
      }
  // Oren-Nayar takes the angle of the clamped cosine: a direction under
  // the surface or not a number gives exactly no light, not a NaN.
  for (const Vector& d : {Vector(-0.48f, -0.6f, -0.64f), Vector(nan, 0.0f, 0.0f)}) {
    MyDiffuseBRDF rough = lobe(colour, n);
    rough.roughnessOn = 1;
    rough.orenNayarA = 0.8f;
    rough.orenNayarB = 0.3f;
    TestContext rc;
    rc.rayDir = Vector(0.0f, 0.0f, -1.0f);
    Color light(1.0f), second(1.0f);
    EXPECT_EQ(bitsOf(rough.eval(rc, d, light, second, 0.8f, KUtils::kEvalDiffuse)), bitsOf(Color(0.0f)));
  }
}

TEST(DiffuseSampling, DirectionsJustBelowTheGeometricPlaneAreKept) {
  TestContext rc, nc;
  rc.normal = Vector(0, 0, 1);
  rc.gnormal = rc.normal;
  MyDiffuseBRDF b = lobe(Color(0.5f), rc.normal);
  nc.setSampleIndex(3, 16);
  ASSERT_EQ(b.setupContext(rc, nc, 0.01f, 1), 1.0f);
  const Vector d = nc.rayDir;
  // A geometric normal at which that direction lies `below` under the plane.
  Vector f = KUtils::normalize(rc.normal - d * KUtils::dot(rc.normal, d));
  // Up to 0.001 under the plane they are kept: either side of that bound.
  for (float below : {-0.0005f, -0.0009f, -0.0011f, -0.002f}) {
    rc.gnormal = d * below + f * std::sqrt(1.0f - below * below);
    MyDiffuseBRDF again = lobe(Color(0.5f), rc.normal);
    const float w = again.setupContext(rc, nc, 0.01f, 1);
    ASSERT_NEAR(KUtils::dot(nc.rayDir, rc.gnormal), below, 2e-5f);
    EXPECT_EQ(w, below > -0.001f ? 1.0f : 0.0f) << below;
  }
  EXPECT_EQ(b.setupContext(rc, nc, 0.5f, 0), 0.0f);
  int samplerId = 0;
  EXPECT_EQ(b.getNewContext(rc, samplerId, 0), nullptr);
}

// What traceForward writes into the sample's channels: raw GI and raw
// total lighting the irradiance on the opaque share, GI and total lighting
// the result colour, the diffuse filter the completed colour; nothing on
// the back of a translucent context, nothing without a diffuse request.
struct ChannelCase {
  const char* name;
  float transparency;
  int samplingMode;
  int backSide;
  int doDiffuse;
  bool writes;
};
void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.name; }

class DiffuseChannels : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(DiffuseChannels, WritesTheDiffuseChannels) {
  namespace ch = KUtils::channel;
  const ChannelCase& c = GetParam();
  RecordingFragment frag({{ch::kDiffuseFilter, 3},
                          {ch::kGI, 3},
                          {ch::kRawGI, 3},
                          {ch::kTotalLighting, 3},
                          {ch::kRawTotalLighting, 3},
                          {ch::kReflection, 3}});
  KUtils::RenderChannelSink sink(&frag);
  FixedIrradiance lights(Color(0.5f, 1.0f, 2.0f));
  TestContext rc;
  rc.channels = &sink;
  rc.lightManager = &lights;
  rc.backSide = c.backSide;
  rc.setSamplingMode(c.samplingMode);
  MyDiffuseBRDF b = lobe(Color(0.8f, 0.4f, 0.2f), Vector(0, 0, 1));
  b.transparency = Color(c.transparency);
  b.context = &rc;
  b.traceForward(rc, c.doDiffuse);
  if (!c.writes) {
    EXPECT_EQ(frag.writtenCount(), 0);
    return;
  }
  EXPECT_EQ(frag.writtenCount(), 5);
  EXPECT_FALSE(frag.written(ch::kReflection));
  const float keep = 1.0f - c.transparency;
  const Color colour = Color(0.8f, 0.4f, 0.2f) * keep;
  const Color raw = Color(0.5f, 1.0f, 2.0f) * keep;
  const Color result = colour * Color(0.5f, 1.0f, 2.0f);
  EXPECT_EQ(rc.result.color, result);
  auto expectChannel = [&](int alias, const Color& v) {
    const float* p = frag.values(alias);
    EXPECT_FLOAT_EQ(p[0], v.r) << alias;
    EXPECT_FLOAT_EQ(p[1], v.g) << alias;
    EXPECT_FLOAT_EQ(p[2], v.b) << alias;
  };
  expectChannel(ch::kDiffuseFilter, colour);
  expectChannel(ch::kRawGI, raw);
  expectChannel(ch::kRawTotalLighting, raw);
  expectChannel(ch::kGI, result);
  expectChannel(ch::kTotalLighting, result);
}

INSTANTIATE_TEST_SUITE_P(Table, DiffuseChannels,
                         ::testing::Values(ChannelCase{"opaque", 0.0f, 0, 0, 1, true},
                                           ChannelCase{"quarterTransparent", 0.25f, 0, 0, 1, true},
                                           ChannelCase{"backSide", 0.0f, 0, 1, 1, true},
                                           ChannelCase{"translucentFront", 0.0f, 2, 0, 1, true},
                                           ChannelCase{"translucentBack", 0.0f, 2, 1, 1, false},
                                           ChannelCase{"noDiffuseRequest", 0.0f, 0, 0, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
