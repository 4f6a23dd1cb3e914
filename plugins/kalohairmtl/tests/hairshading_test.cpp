// kalo-test: threads HairPools
// The hair material at a shading point: what the options, maps and lock
// hand the hair BSDF, the strand direction with and without hair data, the
// sampling tables it builds, sampling against the reported density and the
// white furnace over the material's whole range, and the per-thread pools.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "glslclosures/hairsamplingtables.h"
#include "hairmtl.h"
#include "hairtesting.h"
#include "kalo/flags.h"
#include "kalotest/chisquare.h"
#include "materialframe.h"
#include "materials_testing.h"

namespace {

using namespace KaloHair;
using KaloMaterialsTesting::TestContext;
using KaloMaterialsTesting::TestTexmap;
using KUtils::MaxHairBSDF;
using KUtils::Vector;
using KColor = KUtils::Color;

// The shading tests set parameters and a context, fetch a BSDF with take() and compare its members
// with values worked out by hand, then hand it back with give(). take() begins a render and give()
// ends it, so the two must be paired, and each pair sees the parameters as they stand at that
// moment. HairRange instead draws many samples from one BSDF and compares them with its own
// density and with the energy limit. The last test runs several threads against the pools and then
// reads the pools' counters.
KaloHairMtl* makeHair() { return static_cast<KaloHairMtl*>(hairClassDesc().Create(FALSE)); }

// The default tolerance suits values that pass through a few float operations; callers widen it
// where lobes are rescaled.
void expectColour(const KColor& c, float r, float g, float b, const char* what, float tol = 1e-6f) {
  EXPECT_NEAR(c.r, r, tol) << what;
  EXPECT_NEAR(c.g, g, tol) << what;
  EXPECT_NEAR(c.b, b, tol) << what;
}

struct HairShade : KaloMaterialsTesting::MaterialFrame<KaloHairMtl> {
  HairShade() : MaterialFrame(makeHair, 2) {}
  void SetUp() override {
    MaterialFrame::SetUp();
    // The ray meets a strand along Z from the side and slightly downwards, with the normal on the
    // ray's side of it.
    ctx.rayDir = KUtils::normalize(Vector(0.0f, 1.0f, -0.2f));
    ctx.normal = Vector(0.0f, -1.0f, 0.0f);
    ctx.shadeData = &hairData;
    hairData.hair.direction = Vector(0.0f, 0.0f, 1.0f);
  }
  MaxHairBSDF* take() {
    // Without this there would be no pools and getBSDF would return null. It also makes the latest
    // parameter edits count.
    begin();
    auto* b = static_cast<MaxHairBSDF*>(m->getBSDF(ctx, 0));
    EXPECT_NE(b, nullptr);
    return b;
  }
  void give(MaxHairBSDF* b) {
    m->releaseBSDF(ctx, b);
    // Ending the render also clears the channel list, which OptionsReachTheBSDF relies on.
    m->renderEnd(&core);
  }
  // Only the diffuse lobe, white, the others black.
  void onlyDiffuse(float amount = 1.0f) {
    // With the other lobes black, the sum stays below the limit of 1 for diffuse colours up to
    // white, so the diffuse colour arrives unscaled.
    pb->SetValue(kDiffuse, 0, Color(1.0f, 1.0f, 1.0f));
    pb->SetValue(kDiffuseAmount, 0, amount);
    pb->SetValue(kPrimaryAmount, 0, 0.0f);
    pb->SetValue(kTransmissionAmount, 0, 0.0f);
    pb->SetValue(kLockToTransmission, 0, FALSE);
    pb->SetValue(kSecondaryAmount, 0, 0.0f);
    pb->SetValue(kOverall, 0, Color(1.0f, 1.0f, 1.0f));
  }
  TestContext ctx;
  HairTesting::StubHairShadeData hairData;
};

// Update alone creates no pools. Releasing the null that getBSDF returned has to be harmless, so
// callers need no check of their own.
TEST_F(HairShade, NoPoolsNoBSDF) {
  Interval v = FOREVER;
  m->Update(0, v);
  EXPECT_EQ(m->getBSDF(ctx, 0), nullptr);
  m->releaseBSDF(ctx, nullptr);  // ignored
}

// Opacity 0.25 leaves a transparency of 0.75, and a ray treated as opaque gets 0. The override row
// has the shadow bit and the option on, and still ends at 0.75.
TEST_F(HairShade, OpacityByRayAndOptions) {
  struct Row {
    const char* what;
    int opaqueForShadows, opaqueForGI;
    std::uint32_t rayFlags;
    int rayKind;
    float transparency;  // every channel, opacity 0.25
  } rows[] = {
      {"camera ray", TRUE, TRUE, 0, 0, 0.75f},
      {"shadow ray, option off", FALSE, FALSE, KUtils::rayflags::kShadow, 1, 0.75f},
      {"shadow ray, option on", TRUE, FALSE, KUtils::rayflags::kShadow, 1, 0.0f},
      {"shadow kind without the bit", TRUE, FALSE, 0, KUtils::raykind::kShadow, 0.0f},
      {"shadow ray with opacity override", TRUE, FALSE,
       KUtils::rayflags::kShadow | KUtils::rayflags::kShadowOpacityOverride, 1, 0.75f},
      {"GI ray, option on", FALSE, TRUE, KUtils::rayflags::kGI, 2, 0.0f},
      {"GI ray, option off", FALSE, FALSE, KUtils::rayflags::kGI, 2, 0.75f},
  };
  for (const Row& r : rows) {
    pb->SetValue(kOpacity, 0, Color(0.25f, 0.25f, 0.25f));
    pb->SetValue(kOpaqueForShadows, 0, r.opaqueForShadows);
    pb->SetValue(kOpaqueForGI, 0, r.opaqueForGI);
    ctx.rayFlags = r.rayFlags;
    ctx.rayKind = r.rayKind;
    MaxHairBSDF* b = take();
    expectColour(b->transparency, r.transparency, r.transparency, r.transparency, r.what);
    // Only rows with the shadow bit are checked for this; the row that has just the ray kind is
    // not.
    if (r.rayFlags & KUtils::rayflags::kShadow) {
      EXPECT_EQ(b->context, nullptr) << r.what;
    }
    give(b);
  }
}

// Transmission 0.3 squared is 0.09, halved by the overall red of 0.5 to 0.045; green 0.2 and blue
// 0.1 give 0.04 and 0.01. The stored secondary of 0.9 must not show up anywhere.
TEST_F(HairShade, LockedSecondaryIsTheSquaredTransmission) {
  pb->SetValue(kLockToTransmission, 0, TRUE);
  pb->SetValue(kSecondarySpecular, 0, Color(0.9f, 0.9f, 0.9f));
  pb->SetValue(kTransmission, 0, Color(0.3f, 0.2f, 0.1f));
  pb->SetValue(kTransmissionAmount, 0, 1.0f);
  pb->SetValue(kOverall, 0, Color(0.5f, 1.0f, 1.0f));
  pb->SetValue(kOpacity, 0, Color(1.0f, 1.0f, 1.0f));
  // A map in a secondary slot is not looked at while locked.
  auto* map = new TestTexmap();
  m->SetSubTexmap(kSlotSecondary, map);
  MaxHairBSDF* b = take();
  expectColour(b->secondaryColor, 0.09f * 0.5f, 0.04f, 0.01f, "secondary");
  // The call count proves that the slot was skipped, which the colour alone could not, since the
  // lock would hide the map's result.
  EXPECT_EQ(map->evalCalls.load(), 0);
  give(b);
  pb->SetValue(kLockToTransmission, 0, FALSE);
  // (The locked edit of the transmission wrote its square here.)
  pb->SetValue(kSecondarySpecular, 0, Color(0.9f, 0.9f, 0.9f));
  // The map stays in its slot, so this also covers a map that is present but has no weight.
  pb->SetValue(hairMapSlots[kSlotSecondary].multiplier, 0, 0.0f);
  b = take();
  // Free, it is the secondary colour; the lobes (0.012 + 0.9 + 0.3) are
  // brought back to 1 before the overall colour weighs them.
  const float k = 1.0f / (0.012f + 0.9f + 0.3f);
  // Red has the largest sum, 1.212, so k is about 0.825 and applies to green and blue as well,
  // although their own sums are only 1.112 and 1.012. Red ends near 0.371 and the other two near
  // 0.743.
  expectColour(b->secondaryColor, 0.9f * k * 0.5f, 0.9f * k, 0.9f * k, "free", 1e-5f);
  EXPECT_EQ(map->evalCalls.load(), 0) << "a slot at 0 % is never evaluated";
  give(b);
}

TEST_F(HairShade, GlossinessClampAndDepth) {
  struct Row {
    float gloss;
    int depth;
    float width;
  } rows[] = {{1.0f, 0, 1.0f - 0.99f},       {0.9f, 0, 1.0f - 0.9f},  {0.9f, 1, 1.0f - 0.9f * 0.9f},
              {0.9f, 2, 1.0f - 0.9f * 0.8f}, {0.9f, 3, 1.0f - 0.63f}, {0.9f, 7, 1.0f - 0.63f}};
  for (const Row& r : rows) {
    for (ParamID id : {kPrimaryGlossiness, kSecondaryGlossiness, kTransmissionLength, kTransmissionWidth})
      pb->SetValue(id, 0, r.gloss);
    // With the option on, a hit at depth 1 folds the primary lobe away, so it is kept off while
    // the lobes are compared.
    pb->SetValue(kSimplifyForGI, 0, FALSE);
    ctx.diffuseDepth = r.depth;
    MaxHairBSDF* b = take();
    for (int i = 0; i < 4; i++) EXPECT_NEAR(b->width[i], r.width, 1e-6f) << r.gloss << " depth " << r.depth;
    give(b);
  }
}

// The lobes together may reflect at most 1, or 0.9 on GI rays, and anything above that is scaled
// down by one common factor.
TEST_F(HairShade, LobesAboveTheLimitAreScaledTogether) {
  pb->SetValue(kLockToTransmission, 0, FALSE);
  pb->SetValue(kDiffuse, 0, Color(0.5f, 0.5f, 0.5f));
  pb->SetValue(kPrimarySpecular, 0, Color(0.5f, 0.5f, 0.5f));
  pb->SetValue(kPrimaryAmount, 0, 1.0f);
  pb->SetValue(kSecondarySpecular, 0, Color(0.5f, 0.5f, 0.5f));
  pb->SetValue(kTransmission, 0, Color(0.5f, 0.5f, 0.5f));
  pb->SetValue(kOverall, 0, Color(1.0f, 1.0f, 1.0f));
  pb->SetValue(kSimplifyForGI, 0, FALSE);
  for (std::uint32_t flags : {0u, KUtils::rayflags::kGI}) {
    ctx.rayFlags = flags;
    MaxHairBSDF* b = take();
    const float limit = flags ? 0.9f : 1.0f;
    const float sum = b->diffuseColor.r + b->primaryColor.r + b->secondaryColor.r + b->transmissionColor.r;
    EXPECT_NEAR(sum, limit, 1e-5f) << flags;
    // Both went in as 0.5, so they must still be equal; cutting down a single lobe would break
    // this while the sum could still be right.
    EXPECT_NEAR(b->diffuseColor.r, b->primaryColor.r, 1e-6f);
    give(b);
  }
}

TEST_F(HairShade, BlackOverallBlackensEveryLobeNotTheTransparency) {
  pb->SetValue(kOverall, 0, Color(0.0f, 0.0f, 0.0f));
  pb->SetValue(kOpacity, 0, Color(0.6f, 0.6f, 0.6f));
  pb->SetValue(kDiffuse, 0, Color(0.5f, 0.5f, 0.5f));
  MaxHairBSDF* b = take();
  for (const KColor* c : {&b->diffuseColor, &b->primaryColor, &b->secondaryColor, &b->transmissionColor})
    expectColour(*c, 0.0f, 0.0f, 0.0f, "lobe");
  expectColour(b->transparency, 0.4f, 0.4f, 0.4f, "transparency");
  for (float p : b->probability) EXPECT_EQ(p, 0.0f);
  give(b);
}

// In the first row the normal would lead to plain Z without hair data, so the slanted direction
// can only come from the hair record. In the last row the normal is parallel to Z and the
// direction falls back to Z itself.
TEST_F(HairShade, StrandDirectionFromHairDataOrWorldZ) {
  struct Row {
    const char* what;
    bool hairData;
    Vector normal, expected;
  } rows[] = {
      {"hair data", true, Vector(0.0f, -1.0f, 0.0f), KUtils::normalize(Vector(0.3f, 0.1f, 0.9f))},
      {"no hair data", false, KUtils::normalize(Vector(0.6f, 0.0f, 0.8f)), Vector(-0.8f, 0.0f, 0.6f)},
      {"normal along z", false, Vector(0.0f, 0.0f, 1.0f), Vector(0.0f, 0.0f, 1.0f)},
  };
  for (const Row& r : rows) {
    hairData.hair.direction = KUtils::normalize(Vector(0.3f, 0.1f, 0.9f));
    // Null shade data stands for an object that is not hair.
    ctx.shadeData = r.hairData ? &hairData : nullptr;
    ctx.normal = r.normal;
    ctx.rayDir = KUtils::normalize(Vector(0.1f, 1.0f, -0.3f));
    MaxHairBSDF* b = take();
    EXPECT_NEAR(b->tangent.x, r.expected.x, 1e-5f) << r.what;
    EXPECT_NEAR(b->tangent.y, r.expected.y, 1e-5f) << r.what;
    EXPECT_NEAR(b->tangent.z, r.expected.z, 1e-5f) << r.what;
    give(b);
  }
}

// In the negative row the opaque map removes the base and its own light is clamped, so the result
// is 0 and not -0.5. The largest result, 0.8, stays below the lobe limit, so no scaling blurs the
// comparison.
TEST_F(HairShade, MapsMixByTheirMultiplier) {
  onlyDiffuse();
  pb->SetValue(kDiffuse, 0, Color(0.2f, 0.2f, 0.2f));
  auto* map = new TestTexmap();
  m->SetSubTexmap(kSlotDiffuse, map);
  struct Row {
    float percent, alpha, mapColour, expected;
  } rows[] = {{100.0f, 1.0f, 0.6f, 0.6f},   // an opaque map replaces
              {50.0f, 1.0f, 0.6f, 0.4f},    // halfway
              {100.0f, 0.0f, 0.6f, 0.8f},   // alpha 0 adds
              {100.0f, 1.0f, -0.5f, 0.0f},  // negative map light is dropped
              {0.0f, 1.0f, 0.6f, 0.2f}};    // off
  for (const Row& r : rows) {
    map->color = AColor(r.mapColour, r.mapColour, r.mapColour, r.alpha);
    pb->SetValue(hairMapSlots[kSlotDiffuse].multiplier, 0, r.percent);
    MaxHairBSDF* b = take();
    EXPECT_NEAR(b->diffuseColor.r, r.expected, 1e-6f) << r.percent << " " << r.alpha << " " << r.mapColour;
    give(b);
  }
}

// The primary lobe goes black only when the option is on and the hit is at least one diffuse
// bounce deep; the second row lacks the bounce and the third the option.
TEST_F(HairShade, OptionsReachTheBSDF) {
  pb->SetValue(kLockToTransmission, 0, FALSE);
  pb->SetValue(kPrimaryAmount, 0, 1.0f);
  pb->SetValue(kPrimarySpecular, 0, Color(0.2f, 0.2f, 0.2f));
  pb->SetValue(kLightMultiplier, 0, 2.5f);
  struct Row {
    int simplify, cachedGI, depth;
    bool folded;
  } rows[] = {{TRUE, TRUE, 1, true}, {TRUE, FALSE, 0, false}, {FALSE, TRUE, 1, false}};
  for (const Row& r : rows) {
    pb->SetValue(kSimplifyForGI, 0, r.simplify);
    pb->SetValue(kUseCachedGI, 0, r.cachedGI);
    ctx.diffuseDepth = r.depth;
    MaxHairBSDF* b = take();
    EXPECT_EQ(b->primaryColor.r == 0.0f, r.folded) << r.simplify << " " << r.depth;
    EXPECT_EQ(b->getUseIrradianceMap(), r.cachedGI ? 11 : 10);
    EXPECT_EQ(b->lightMult, 2.5f);
    EXPECT_EQ(b->extraChannels, nullptr) << "no channel asked for";
    give(b);
  }
  // The channels are registered before take() begins the render, and they have to outlast that
  // beginning in the order they were added.
  m->addRenderChannel(3);
  m->addRenderChannel(8);
  MaxHairBSDF* b = take();
  ASSERT_NE(b->extraChannels, nullptr);
  EXPECT_EQ(*b->extraChannels, (std::vector<int>{3, 8}));
  give(b);
  // The release just above ended the render, so this second one starts with an empty list and the
  // BSDF gets null instead of a pointer to it.
  b = take();
  EXPECT_EQ(b->extraChannels, nullptr) << "the render's end forgets them";
  give(b);
}

// At 25 % the glossiness is 0.8 x 0.75 + 0.2 x 0.25 = 0.65, which shows as a width of 0.35. At 0 %
// the base 0.8 remains, and at 100 % only the map's 0.2.
TEST_F(HairShade, MonoMapsMixByTheirMultiplier) {
  auto* map = new TestTexmap();
  map->color = AColor(0.2f, 0.2f, 0.2f, 1.0f);  // mono 0.2
  m->SetSubTexmap(kSlotPrimaryGlossiness, map);
  pb->SetValue(kPrimaryGlossiness, 0, 0.8f);
  pb->SetValue(kSimplifyForGI, 0, FALSE);
  for (float percent : {0.0f, 25.0f, 100.0f}) {
    pb->SetValue(hairMapSlots[kSlotPrimaryGlossiness].multiplier, 0, percent);
    MaxHairBSDF* b = take();
    const float m01 = percent / 100.0f;
    EXPECT_NEAR(b->width[0], 1.0f - (0.8f * (1.0f - m01) + 0.2f * m01), 1e-6f) << percent;
    give(b);
  }
}

TEST(HairTables, EveryRowIsACumulativeDistribution) {
  KaloHairMtl* m = makeHair();
  Interval v = FOREVER;
  // Update is the only call made before the tables are examined, so it has to be the one that
  // builds them.
  m->Update(0, v);
  for (KUtils::HairSamplingTable* t : {&KUtils::hairTableA, &KUtils::hairTableB, &KUtils::hairTableC}) {
    ASSERT_TRUE(t->built());
    ASSERT_EQ(t->outgoingSteps, 50);
    for (int i = 0; i < t->roughnessSteps; i++)
      for (int j = 0; j < t->incomingSteps; j++) {
        const float* row = t->row(i, j);
        EXPECT_EQ(row[0], 0.0f);
        // A row may be zero throughout, when its lobe has nothing to sample. Any other row has to
        // end at exactly 1, or a random number near 1 would find no entry.
        bool zero = true;
        for (int k = 1; k < 50; k++) {
          ASSERT_GE(row[k], row[k - 1]) << i << " " << j << " " << k;
          zero = zero && row[k] == 0.0f;
        }
        if (!zero) {
          EXPECT_FLOAT_EQ(row[49], 1.0f) << i << " " << j;
        }
      }
  }
  // The diffuse half circle, by its own formula: sqrt(1 - u^2) 2/pi summed
  // by trapezoids.
  double sum = 0.0, previous = 0.0;
  // Fifty entries span 49 equal steps, with u running from -1 to 1. Dividing by the final sum
  // cancels the constant 2/pi and the step size, so only the shape of the half circle is compared.
  std::vector<double> cdf(50, 0.0);
  for (int k = 1; k < 50; k++) {
    const double u = 2.0 * k / 49.0 - 1.0;
    const double g = std::sqrt(std::max(0.0, 1.0 - u * u)) * 2.0 / 3.14159265;
    sum += (previous + g) * 0.5 / 49.0;
    cdf[k] = sum;
    previous = g;
  }
  for (int k = 0; k < 50; k++) EXPECT_NEAR(KUtils::hairTableC.row(0, 0)[k], cdf[k] / sum, 2e-6) << k;
  m->DeleteMe();
}

// ---- sampling and energy over the material's range ----

struct RangeCase {
  const char* what;
  float diffuse, primary, secondary, transmission;  // colours (grey), before the material's scaling
  float gloss;                                      // every glossiness parameter
  float viewDeg;                                    // to the plane across the strand
  int depth;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RangeCase. It puts the case's name in failure messages instead of raw bytes.
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.what; }

class HairRange : public ::testing::TestWithParam<RangeCase> {};

// Two properties are checked on the same samples: their directions are spread as the BSDF's own
// density says, and the light returned from a uniform white sky does not exceed what came in, for
// each colour channel separately.
TEST_P(HairRange, SamplesFollowTheDensityAndNoChannelGainsEnergy) {
  const RangeCase& tc = GetParam();
  KaloHairMtl* m = makeHair();
  IParamBlock2* pb = m->GetParamBlock(0);
  pb->SetValue(kLockToTransmission, 0, FALSE);
  // Green or blue is lowered in some lobes so that the channels differ and a mistake in one of
  // them cannot hide behind a grey average.
  pb->SetValue(kDiffuse, 0, Color(tc.diffuse, tc.diffuse * 0.5f, tc.diffuse));
  pb->SetValue(kPrimarySpecular, 0, Color(tc.primary, tc.primary, tc.primary * 0.3f));
  pb->SetValue(kPrimaryAmount, 0, 1.0f);
  pb->SetValue(kSecondarySpecular, 0, Color(tc.secondary, tc.secondary, tc.secondary));
  pb->SetValue(kTransmission, 0, Color(tc.transmission, tc.transmission * 0.7f, tc.transmission));
  pb->SetValue(kOverall, 0, Color(1.0f, 1.0f, 1.0f));
  pb->SetValue(kSimplifyForGI, 0, FALSE);
  for (ParamID id : {kPrimaryGlossiness, kSecondaryGlossiness, kTransmissionLength, kTransmissionWidth})
    pb->SetValue(id, 0, tc.gloss);
  KUtils::KaloCore core;
  core.setNumThreads(1);
  Interval v = FOREVER;
  m->Update(0, v);
  m->renderBegin(0, &core);

  TestContext rc, nc;
  HairTesting::StubHairShadeData hair;
  // A slanted strand keeps the BSDF's frame off the world axes, so a mix-up of axes would show.
  const Vector t = KUtils::normalize(Vector(0.2f, 0.9f, -0.3f));
  hair.hair.direction = t;
  // The cross product is perpendicular to the strand, which makes it usable as the normal and as
  // the view direction at 0 degrees.
  const Vector u = KUtils::normalize(KUtils::cross(t, Vector(0.0f, 0.0f, 1.0f)));
  const double a = tc.viewDeg * 3.14159265358979 / 180.0;
  // The ray travels towards the hit, hence the minus. At 0 degrees it arrives straight across the
  // strand, and close to 90 it runs almost along it.
  rc.rayDir = KUtils::normalize(-(u * float(std::cos(a)) + t * float(std::sin(a))));
  rc.normal = rc.gnormal = u;
  rc.shadeFlags = KUtils::shadeflags::kIgnoreNormal;
  rc.diffuseDepth = tc.depth;
  rc.shadeData = &hair;
  auto* b = static_cast<MaxHairBSDF*>(m->getBSDF(rc, 0));
  ASSERT_NE(b, nullptr);
  double psum = 0.0;
  for (float p : b->probability) {
    ASSERT_GE(p, 0.0f);
    psum += p;
  }
  // The density below weighs each lobe with these numbers, so it is a proper mixture only if they
  // add up to 1.
  ASSERT_NEAR(psum, 1.0, 1e-5);

  // Bins even in the sine along the strand and in azimuth.
  constexpr int kS = 98, kPhi = 16, kSamples = 150000;
  // Builds a unit direction in the BSDF's own frame from the sine along the strand and the azimuth
  // around it. The max keeps rounding from putting a negative number under the root.
  auto at = [&](double s, double phi) {
    const double c = std::sqrt(std::max(0.0, 1.0 - s * s));
    return KUtils::normalize(b->axisA1 * float(c * std::cos(phi)) + b->axisA2 * float(c * std::sin(phi)) +
                             b->axisT * float(s));
  };
  // The density of a direction is the sum over the lobes, each weighted by its chance of being
  // picked. Lobes that are never picked are not asked for theirs.
  auto density = [&](const Vector& l) {
    double p = 0.0;
    for (int c = 0; c < 4; c++)
      if (b->probability[c] > 0.0f) p += b->probability[c] * b->componentDensity(c, l);
    return p;
  };
  std::vector<double> counts(kS * kPhi, 0.0), expected(kS * kPhi, 0.0);
  // The fixed seed keeps the random lobe choice the same from run to run.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  double sum[3] = {0.0, 0.0, 0.0};
  nc.dmcKey = 0x51;
  for (int i = 0; i < kSamples; i++) {
    nc.setSampleIndex(i, kSamples);
    const float w = b->setupContext(rc, nc, uni(rng), 2);
    // A rejected sample is left out of the histogram but still counts in kSamples. Rejections
    // therefore lower the counts against the expectation and add no energy.
    if (w == 0.0f) continue;
    const Vector d = nc.rayDir;
    // The ray weight times the returned factor is what this direction would bring back from a sky
    // of brightness 1.
    const float channel[3] = {nc.rayWeight.r * w, nc.rayWeight.g * w, nc.rayWeight.b * w};
    for (int c = 0; c < 3; c++) {
      ASSERT_GE(channel[c], 0.0f) << "negative light";
      sum[c] += channel[c];
    }
    const double s = KUtils::dot(d, b->axisT);
    double phi = std::atan2(KUtils::dot(d, b->axisA2), KUtils::dot(d, b->axisA1));
    // atan2 returns values from -pi to pi; shifting the negative half gives the 0 to 2 pi range
    // that the bins use.
    if (phi < 0) phi += 2 * 3.14159265358979;
    // A sine of exactly 1 would land in bin 98, one past the end, and rounding can push it
    // slightly beyond either limit.
    const int si = std::min(kS - 1, std::max(0, int((s + 1.0) * 0.5 * kS)));
    const int pi = std::min(kPhi - 1, int(phi / (2 * 3.14159265358979) * kPhi));
    counts[si * kPhi + pi]++;
  }
  for (int si = 0; si < kS; si++) {
    const double s0 = -1.0 + 2.0 * si / kS, s1 = -1.0 + 2.0 * (si + 1) / kS;
    for (int pi = 0; pi < kPhi; pi++)
      // Fine enough in azimuth for the narrowest transmission (width 0.01).
      for (int k = 0; k < 512; k++) {
        // One step is 2 pi / 8192, about 0.00077 radians, so a feature 0.01 wide is still covered
        // by some 13 steps.
        const double dphi = 2 * 3.14159265358979 / kPhi / 512;
        const double phi = (pi * 512 + k + 0.5) * dphi;
        // Midpoint rule over the bin, with a single row of points in the sine and 512 in azimuth.
        // Dividing by 2 pi turns the component densities into density per solid angle.
        expected[si * kPhi + pi] += density(at(0.5 * (s0 + s1), phi)) / (2 * 3.14159265358979) * (s1 - s0) * dphi;
      }
  }
  // Probabilities become expected numbers of samples, the unit in which the histogram counts.
  for (double& e : expected) e *= kSamples;
  EXPECT_GT(kalotest::pooledChiSquare(counts, expected).pValue, kalotest::kPValueBeyondThreeAndAHalfSigma);
  // White furnace: what comes back of a uniform white sky, per channel.
  for (int c = 0; c < 3; c++) EXPECT_LE(sum[c] / kSamples, 1.0 + 0.01) << "channel " << c;
  m->releaseBSDF(rc, b);
  m->renderEnd(&core);
  m->DeleteMe();
}

// Glossiness 1 and 0.9999 both meet the cap of 0.99, giving the narrowest lobe at 45 and at 88
// degrees. The deep secondary case is widened by its depth: 0.8 x 0.7 = 0.56, a width of 0.44.
// With every lobe bright the sum passes the limit, so sampling is also checked after the lobes
// have been scaled down.
INSTANTIATE_TEST_SUITE_P(WholeRange, HairRange,
                         ::testing::Values(RangeCase{"diffuse only", 1.0f, 0.0f, 0.0f, 0.0f, 0.5f, 30.0f, 0},
                                           RangeCase{"primary at glossiness 1", 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 45.0f, 0},
                                           RangeCase{"primary at 0.9999 grazing", 0.0f, 1.0f, 0.0f, 0.0f, 0.9999f,
                                                     88.0f, 0},
                                           RangeCase{"primary rough", 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 10.0f, 0},
                                           RangeCase{"secondary deep", 0.0f, 0.0f, 1.0f, 0.0f, 0.8f, 60.0f, 3},
                                           RangeCase{"transmission sharp", 0.0f, 0.0f, 0.0f, 1.0f, 0.99f, 20.0f, 0},
                                           RangeCase{"transmission rough", 0.0f, 0.0f, 0.0f, 1.0f, 0.1f, 75.0f, 1},
                                           RangeCase{"every lobe bright", 1.0f, 1.0f, 1.0f, 1.0f, 0.7f, 40.0f, 0},
                                           RangeCase{"every lobe grazing", 0.6f, 0.9f, 0.4f, 0.8f, 0.95f, 89.0f, 2}));

// ---- pools ----

TEST(HairPools, EveryThreadUsesItsOwnPool) {
  // With 25 objects held at a time, 2000 rounds make 80 full batches per thread.
  constexpr int kThreads = 8, kRounds = 2000;
  KaloHairMtl* m = makeHair();
  KUtils::KaloCore core;
  core.setNumThreads(kThreads);
  Interval v = FOREVER;
  m->Update(0, v);
  m->renderBegin(0, &core);
  std::vector<std::thread> workers;
  std::atomic<int> nulls{0};
  for (int t = 0; t < kThreads; t++)
    workers.emplace_back([&, t] {
      // The context carries the thread's index, by which the material finds the pool to use.
      TestContext ctx(t);
      ctx.rayDir = Vector(0.0f, 1.0f, 0.0f);
      std::vector<KUtils::BSDFSampler*> held;
      for (int r = 0; r < kRounds; r++) {
        KUtils::BSDFSampler* b = m->getBSDF(ctx, 0);
        // Nulls are counted in an atomic and judged after the join, so the workers make no
        // assertions themselves.
        if (!b) nulls++;
        held.push_back(b);
        // Holding 25 objects makes the pool grow past one block, and releasing them all lets the
        // next batch reuse the same blocks.
        if (held.size() == 25) {
          for (auto* h : held) m->releaseBSDF(ctx, h);
          held.clear();
        }
      }
      // Returns a partial batch. With the present numbers nothing is left over, but the check for
      // 0 in use depends on this if they change.
      for (auto* h : held) m->releaseBSDF(ctx, h);
    });
  // The counters below are read from the main thread, so the workers must have finished first.
  for (auto& w : workers) w.join();
  EXPECT_EQ(nulls.load(), 0);
  for (int t = 0; t < kThreads; t++) {
    EXPECT_EQ(m->pools().inUse(t), 0) << t;
    // 25 held at most: three blocks of ten, never more.
    EXPECT_LE(m->pools().blockCount(t), 3) << t;
  }
  // The pools were set up for indices 0 to 7, so 8 is the first without one. It has to throw
  // instead of using another thread's pool.
  TestContext stranger(kThreads);
  EXPECT_THROW(m->getBSDF(stranger, 0), KUtils::ExceptionMsg);
  m->renderEnd(&core);
  m->DeleteMe();
}

}  // namespace
