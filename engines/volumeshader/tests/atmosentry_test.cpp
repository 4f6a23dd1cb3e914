/*
 * Sends rays through a 16-cell cube of uniform smoke, with or without fire, and checks the return
 * value, colour and opacity of shadeAtmosphere against closed formulas or a segment list shaded by
 * hand. The ray tests build a Glow, pass its shader in a pointer list and black out the light
 * where only smoke or fire should count. Colour goes in as what lies behind the smoke and comes
 * out filtered, with the emitted light added; opacity is output only. The mixing arithmetic is
 * also tested alone, through combineAtmosphere, with no grid.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "shaderfixture.h"
#include "volumeshader/atmosentry.h"

using ShaderTest::Grid;
using ShaderTest::Illuminator;
using V = KUtils::Vector;

namespace {

// Smoke of extinction sigma per cell with fire whose colour is `fire`.
struct Glow {
  Grid g{16, 16, 16};
  VolumeShader s;
  std::vector<KUtils::Color> ramp;
  // All 8000 ramp entries hold the same colour, so the emitted colour does not depend on which
  // entry the shader looks up.
  Glow(float sigma, KUtils::Color fire, bool smoke = true) : ramp(8000, fire) {
    g.fill(2, 1.0f);
    g.fill(0, 0.5f);
    ShaderTest::smokeShader(s, sigma);
    s.setMode(0, 1, smoke);
    s.setMode(0, 0, true);
    // The shader is given the address of ramp's storage, so ramp must neither be resized nor go
    // away while s is in use.
    s.fireGradient = ramp.data();
    s.shadedRequestBits = 1;
    g.attach(s);
  }
};

}  // namespace

TEST(AtmosphereEntry, AMissReturnsZeroAndLeavesTheColour) {
  Glow m(-0.1f, KUtils::Color(1, 0, 0));
  VolumeShader* list[1] = {&m.s};
  Illuminator il;
  // Opacity starts at 9 so that the zeros checked below can only come from the call.
  KUtils::Color colour(0.25f, 0.5f, 0.75f), opacity(9, 9, 9);
  EXPECT_EQ(shadeAtmosphere(V(-5, -5, -5), V(-5, 30, -5), &colour, opacity, il, 0, list, 1, 0, 1.0f, 0), 0);
  EXPECT_EQ(colour.r, 0.25f);
  EXPECT_EQ(colour.b, 0.75f);
  EXPECT_EQ(opacity.r + opacity.g + opacity.b, 0.0f);
  // This ray would cross the grid from x = 0 to 16, but the shader count is 0, so it is a miss
  // too.
  EXPECT_EQ(shadeAtmosphere(V(-5, 8, 8), V(30, 8, 8), &colour, opacity, il, 0, list, 0, 0, 1.0f, 0), 0);
}

TEST(AtmosphereEntry, ConstantDensityAttenuatesByTheExponentialOfTheDepth) {
  for (float sigma : {-0.05f, -0.2f}) {
    Glow m(sigma, KUtils::Color(0, 0, 0));
    // With fire off and a black light nothing adds light, so the colour can only be what was
    // behind, dimmed.
    m.s.setMode(0, 0, false);
    VolumeShader* list[1] = {&m.s};
    Illuminator il;
    il.light = KUtils::Color(0, 0, 0);
    // The ray crosses all 16 cells at density 1: exp(-0.05 * 16) = 0.449 and exp(-0.2 * 16) =
    // 0.041.
    const double T = std::exp(double(sigma) * 16.0);
    // Transparency only: 1, and the opacity of the whole piece.
    KUtils::Color opacity;
    EXPECT_EQ(shadeAtmosphere(V(-5, 8.5f, 8.5f), V(30, 8.5f, 8.5f), nullptr, opacity, il, 0, list, 1, 0, 1.0f, 0), 1);
    EXPECT_NEAR(opacity.r, 1.0 - T, 1e-3);
    // With colour: the colour from behind comes out filtered by T.
    Illuminator il2;
    il2.light = KUtils::Color(0, 0, 0);
    KUtils::Color colour(1, 1, 1);
    EXPECT_GE(shadeAtmosphere(V(-5, 8.5f, 8.5f), V(30, 8.5f, 8.5f), &colour, opacity, il2, 0, list, 1, 0, 1.0f, 0), 1);
    EXPECT_NEAR(colour.g, T, 1e-3);
    EXPECT_NEAR(opacity.g, 1.0 - T, 1e-3);
  }
}

// The emitted light of the piece, L, is added as the integrator answers it
// with power 1; with another power its ratio to the opacity is raised to
// it, except in a channel of opacity 0, whose light stays as it is.
TEST(AtmosphereEntry, PowerRaisesTheColourToOpacityRatio) {
  Glow m(-0.1f, KUtils::Color(0.4f, 0.2f, 0.1f));
  VolumeShader* list[1] = {&m.s};
  // A fresh Illuminator per run keeps whatever state a shading leaves in it out of the next one.
  // Black behind makes the result the light of the piece alone.
  auto run = [&](float power, KUtils::Color& opacity) {
    Illuminator il;
    il.light = KUtils::Color(0, 0, 0);
    KUtils::Color colour(0, 0, 0);
    shadeAtmosphere(V(-5, 8.5f, 8.5f), V(30, 8.5f, 8.5f), &colour, opacity, il, 0, list, 1, 0, power, 0);
    return colour;
  };
  KUtils::Color o1, o2;
  const KUtils::Color plain = run(1.0f, o1);
  // The reference: the colour form alone.
  Illuminator il;
  il.light = KUtils::Color(0, 0, 0);
  SegmentList segs(&il, true, false);
  ASSERT_EQ(BuildSegments(segs, list, 1, V(-5, 8.5f, 8.5f), V(30, 8.5f, 8.5f), 0), 0);
  KUtils::Color L, o(0, 0, 0);
  segs.Shade(L, o, il, 0);
  EXPECT_EQ(plain.r, L.r);
  EXPECT_EQ(plain.b, L.b);
  ASSERT_GT(L.r, 0.0f);
  const KUtils::Color raised = run(0.5f, o2);
  // With L = 0.2 and o = 0.8, for example, power 0.5 gives sqrt(0.25) * 0.8 = 0.4.
  for (int c = 0; c < 3; c++) EXPECT_NEAR(raised[c], std::sqrt(L[c] / o[c]) * o[c], 1e-6f * (1 + raised[c])) << c;
}

TEST(AtmosphereEntry, CombineFiltersAndRaisesWithoutDividingByZero) {
  struct Case {
    const char* what;
    KUtils::Color behind, light, opacity;
    float power;
    KUtils::Color expected;
  } cases[] = {
      {"power 1 adds L", {1, 1, 1}, {0.2f, 0.3f, 0.4f}, {0.5f, 0.5f, 0.5f}, 1.0f, {0.7f, 0.8f, 0.9f}},
      {"power 2", {0, 0, 0}, {0.25f, 0.25f, 0.25f}, {0.5f, 0.5f, 0.5f}, 2.0f, {0.125f, 0.125f, 0.125f}},
      {"opacity sum below 1e-6", {1, 1, 1}, {0.3f, 0.3f, 0.3f}, {1e-7f, 1e-7f, 1e-7f}, 2.0f, {1.3f, 1.3f, 1.3f}},
      {"one channel of opacity 0", {0, 1, 0}, {0.25f, 0.3f, 0.25f}, {0.5f, 0.0f, 0.5f}, 2.0f, {0.125f, 1.3f, 0.125f}},
      {"opacity above 1 lets nothing through", {1, 1, 1}, {0, 0, 0}, {1.5f, 1.0f, 0.0f}, 1.0f, {0, 0, 1}},
  };
  // The result is behind * (1 - opacity), that factor held at 0 or above, plus the light. Power 2
  // on light 0.25 and opacity 0.5 gives (0.25 / 0.5)^2 * 0.5 = 0.125; where the opacities sum to
  // 3e-7 the light is added unraised, giving 1.3.
  for (const Case& c : cases) {
    KUtils::Color colour = c.behind;
    combineAtmosphere(colour, c.light, c.opacity, c.power);
    for (int k = 0; k < 3; k++) {
      EXPECT_TRUE(std::isfinite(colour[k])) << c.what;
      EXPECT_NEAR(colour[k], c.expected[k], 1e-6f) << c.what << " " << k;
    }
  }
}

TEST(AtmosphereEntry, SampledFormIsUsedOnlyWithColour) {
  Glow m(-0.05f, KUtils::Color(0, 0, 0));
  m.s.setMode(0, 0, false);
  VolumeShader* list[1] = {&m.s};
  // One stratum: all or nothing.
  int opaque = 0;
  // The exact opacity here is 1 - exp(-0.05 * 16) = 0.55, so 200 different seeds should show both
  // outcomes.
  for (int i = 0; i < 200; i++) {
    Illuminator il(std::uint64_t(i) + 3);
    il.light = KUtils::Color(0, 0, 0);
    KUtils::Color colour(1, 1, 1), opacity;
    shadeAtmosphere(V(-1, 8.5f, 8.5f), V(17, 8.5f, 8.5f), &colour, opacity, il, 0, list, 1, 0, 1.0f, 1);
    ASSERT_TRUE(opacity.r == 0.0f || opacity.r == 1.0f);
    opaque += opacity.r == 1.0f;
  }
  EXPECT_GT(opaque, 0);
  EXPECT_LT(opaque, 200);
  Illuminator il;
  KUtils::Color opacity;
  // Same last argument but no colour: the opacity stays a fraction instead of a draw of 0 or 1.
  shadeAtmosphere(V(-1, 8.5f, 8.5f), V(17, 8.5f, 8.5f), nullptr, opacity, il, 0, list, 1, 0, 1.0f, 1);
  EXPECT_GT(opacity.r, 0.0f);
  EXPECT_LT(opacity.r, 1.0f);
}
