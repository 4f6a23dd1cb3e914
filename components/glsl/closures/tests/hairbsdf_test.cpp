// kalo-test: threads HairThreads
// The hair BSDF's set-up (widths, colours, energy cap, shadow and GI
// rays), what it lets through, its eval rules, the lighting channels it
// keeps over the light loop, and its tracing.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "closures_testing.h"
#include "glslclosures/bsdfpools.h"
#include "glslclosures/hairbsdf.h"
#include "kalo/channelsink.h"
#include "kalo/flags.h"
#include "kalo/settings.h"

namespace {

using ClosuresTesting::expectColor;
using ClosuresTesting::SpawningContext;
using KaloMaterialsTesting::TestContext;
using KUtils::Color;
using KUtils::GLSLHairColors;
using KUtils::GLSLHairParams;
using KUtils::MaxHairBSDF;
using KUtils::Vector;

// A strand along z seen from -y.
struct Hair {
  // Tests edit these inputs after construction and before setup, so a test spells out just what
  // differs from the defaults.
  GLSLHairColors colors;
  GLSLHairParams params;
  // The largest channels of the default colours add to 0.2 + 0.1 + 0.1 + 0.2 = 0.6. That is below
  // the energy cap, so tests that keep them can expect unscaled colours.
  Hair() {
    KUtils::buildHairSamplingTables();
    colors.diffuse = Color(0.2f, 0.1f, 0.05f);
    colors.tangent = Vector(0, 0, 1);
    params.primary = Color(0.1f);
    params.secondary = Color(0.1f, 0.05f, 0.0f);
    params.transmission = Color(0.2f, 0.1f, 0.0f);
    // Entries 0 to 2 set the lobes' lengthwise widths and entry 3 the transmission's width in
    // azimuth. At diffuse depth 0, 0.5 gives a width of 1 - 0.5 = 0.5.
    for (float& g : params.glossiness) g = 0.5f;
  }
  // The ray travels along +y, so the viewer lies toward -y and the normal faces it. Call this
  // before setup, which derives the strand's frame from the context.
  static void look(KUtils::KaloContext& rc) {
    rc.rayDir = Vector(0, 1, 0);
    rc.normal = rc.gnormal = Vector(0, -1, 0);
  }
};

// Glossiness is scaled down by 0.1 per diffuse bounce until the scale reaches 0.7, which depth 7
// still gets. For example, 0.9 at depth 2 gives a width of 1 - 0.9 * 0.8 = 0.28.
TEST(HairSetup, WidthsGrowOverDiffuseBounces) {
  const struct {
    int depth;
    float s;
  } cases[] = {{0, 1.0f}, {1, 0.9f}, {2, 0.8f}, {3, 0.7f}, {7, 0.7f}};
  for (const auto& c : cases) {
    TestContext rc;
    Hair::look(rc);
    rc.diffuseDepth = c.depth;
    Hair h;
    h.params.glossiness[0] = 0.9f;
    h.params.glossiness[1] = 0.5f;
    h.params.glossiness[2] = 0.2f;
    // At depth 0 this leaves a width of 0.001, so a lower bound on widths above that would fail
    // here.
    h.params.glossiness[3] = 0.999f;
    MaxHairBSDF b;
    b.setup(rc, h.colors, h.params);
    EXPECT_FLOAT_EQ(b.width[0], 1.0f - 0.9f * c.s) << c.depth;
    EXPECT_FLOAT_EQ(b.width[1], 1.0f - 0.5f * c.s) << c.depth;
    EXPECT_FLOAT_EQ(b.width[2], 1.0f - 0.2f * c.s) << c.depth;
    EXPECT_FLOAT_EQ(b.width[3], 1.0f - 0.999f * c.s) << c.depth;
  }
}

// A tangent that is no direction (infinite, NaN, or so long its length
// overflows) must not reach the cached normalisations' grid as a NaN view
// coordinate, which would index far outside it.
TEST(HairSetup, TangentThatIsNotADirection) {
  // An unusable tangent falls back to +z, even when it was infinite toward -z. The last tangent
  // has a length of 5e20, whose square overflows a float, yet its direction (0.6, 0, 0.8) must
  // survive.
  const float inf = INFINITY, nan = NAN;
  const struct {
    Vector tangent;
    Vector axis;  // the strand axis the set-up should settle on
  } cases[] = {{Vector(inf, 0, 0), Vector(0, 0, 1)},
               {Vector(nan, 1, 0), Vector(0, 0, 1)},
               {Vector(0, 0, -inf), Vector(0, 0, 1)},
               {Vector(0, 0, 1e30f), Vector(0, 0, 1)},
               {Vector(3e20f, 0, 4e20f), Vector(0.6f, 0, 0.8f)}};
  for (const auto& c : cases) {
    TestContext rc;
    Hair::look(rc);
    Hair h;
    h.colors.tangent = c.tangent;
    MaxHairBSDF b;
    b.setup(rc, h.colors, h.params);
    EXPECT_NEAR(b.axisT.x, c.axis.x, 1e-6f) << c.tangent.x << " " << c.tangent.y << " " << c.tangent.z;
    EXPECT_NEAR(b.axisT.z, c.axis.z, 1e-6f) << c.tangent.x << " " << c.tangent.y << " " << c.tangent.z;
    EXPECT_TRUE(std::isfinite(b.viewT));
    for (int k = 0; k < 4; k++) {
      // This light is 45 degrees from z, well clear of the strand axis in each case. Along the
      // axis the lobes are zero by rule, and a finite value there would prove nothing.
      const float v = b.lobeValue(k, KUtils::normalize(Vector(0, -1, 1)));
      EXPECT_TRUE(std::isfinite(v)) << k;
    }
  }
}

TEST(HairSetup, ColoursProbabilitiesAndFrame) {
  TestContext rc;
  Hair::look(rc);
  Hair h;
  h.colors.tangent = Vector(0, 0, 2);  // not unit
  // Blue is clamped to 1 before the opacity is taken, so the opacity there is 0 and not -0.5.
  h.colors.transparency = Color(0.5f, 0.5f, 1.5f);
  h.params.colorMult = Color(1.5f, 0.5f, -1.0f);  // clamped to [0, 1]
  MaxHairBSDF b;
  b.setup(rc, h.colors, h.params);
  // Opacity (0.5, 0.5, 0) times the clamped colour multiplier.
  expectColor(b.diffuseColor, 0.1f, 0.025f, 0.0f, "diffuse");
  expectColor(b.primaryColor, 0.05f, 0.025f, 0.0f, "primary");
  expectColor(b.transmissionColor, 0.1f, 0.025f, 0.0f, "transmission");
  // The total adds the four scaled components channel by channel. In green that is 0.025 + 0.025 +
  // 0.0125 + 0.025 = 0.0875, where 0.0125 is the secondary's 0.05 * 0.5 * 0.5.
  expectColor(b.totalColor, 0.3f, 0.0875f, 0.0f, "total");
  expectColor(b.transparency, 0.5f, 0.5f, 1.0f, "transparency clamped");
  // Largest channels 0.1, 0.05, 0.05, 0.1 of 0.3.
  EXPECT_FLOAT_EQ(b.probability[MaxHairBSDF::diffuseComponent], 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(b.probability[MaxHairBSDF::primaryComponent], 1.0f / 6.0f);
  EXPECT_FLOAT_EQ(b.probability[MaxHairBSDF::secondaryComponent], 1.0f / 6.0f);
  EXPECT_FLOAT_EQ(b.probability[MaxHairBSDF::transmissionComponent], 1.0f / 3.0f);
  // A1 toward the viewer, across the strand; T normalised.
  expectColor(Color(b.axisA1.x, b.axisA1.y, b.axisA1.z), 0, -1, 0, "A1");
  expectColor(Color(b.axisT.x, b.axisT.y, b.axisT.z), 0, 0, 1, "T");
  // The view coordinates belong to the ray direction, not to the direction toward the viewer: (0,
  // 1, 0) on A1 = (0, -1, 0) gives -1. Flipping that sign would mirror the lobes.
  EXPECT_FLOAT_EQ(b.viewA1, -1.0f);
  EXPECT_NEAR(b.viewT, 0.0f, 1e-7f);
  // An ordinary set-up remembers its context; a set-up for a shadow ray leaves null here.
  EXPECT_EQ(b.context, &rc);
}

TEST(HairSetup, SecondaryFromTransmissionAndEnergyCap) {
  const struct {
    std::uint32_t rayFlags;
    float limit;
  } cases[] = {{0, 1.0f}, {KUtils::rayflags::kGI, 0.9f}};
  for (const auto& c : cases) {
    TestContext rc;
    Hair::look(rc);
    rc.rayFlags = c.rayFlags;
    Hair h;
    h.colors.diffuse = Color(0.6f, 0.2f, 0.0f);
    h.params.primary = Color(0.5f, 0.0f, 0.0f);
    h.params.transmission = Color(0.5f, 0.2f, 0.0f);
    h.params.secondary = Color(0.9f);  // not used
    h.params.secondaryFromTransmission = 1;
    MaxHairBSDF b;
    b.setup(rc, h.colors, h.params);
    // Secondary 0.25; the largest channels add to 0.6 + 0.5 + 0.25 + 0.5.
    const float k = c.limit / 1.85f;
    expectColor(b.secondaryColor, 0.25f * k, 0.04f * k, 0.0f, "secondary");
    expectColor(b.diffuseColor, 0.6f * k, 0.2f * k, 0.0f, "diffuse");
  }
}

// On GI bounces with simplify on, the lobes become diffuse light.
TEST(HairSetup, SimplifyFoldsTheLobesIntoDiffuse) {
  for (int depth : {0, 1}) {
    TestContext rc;
    Hair::look(rc);
    rc.diffuseDepth = depth;
    Hair h;
    h.params.simplify = 1;
    MaxHairBSDF b;
    b.setup(rc, h.colors, h.params);
    if (depth == 0) {
      expectColor(b.diffuseColor, 0.2f, 0.1f, 0.05f, "depth 0 keeps the lobes");
      EXPECT_GT(b.probability[MaxHairBSDF::primaryComponent], 0.0f);
      continue;
    }
    // Widths 1 - 0.45 = 0.55, so k = 0.55^2.
    const float k = 0.55f * 0.55f * 0.5f;
    // Both highlights are added whole, the transmission only by k = 0.55 * 0.55 * 0.5 = 0.15125.
    // Red is thus 0.2 + 0.1 + 0.1 + 0.03025 = 0.43025.
    expectColor(b.diffuseColor, 0.2f + 0.1f + 0.1f + 0.2f * k, 0.1f + 0.1f + 0.05f + 0.1f * k, 0.05f + 0.1f, "folded");
    // The lobes must be emptied once folded, or their light would count twice. Diffuse is then the
    // one component left to sample.
    expectColor(b.primaryColor + b.secondaryColor + b.transmissionColor, 0, 0, 0, "lobes");
    EXPECT_FLOAT_EQ(b.probability[MaxHairBSDF::diffuseComponent], 1.0f);
  }
}

class HalfGrey : public KUtils::GreyHairTransparency {
 public:
  // The value lies above 1, so a replaced transparency reads as 1 only if it is clamped after
  // being fetched. The opacity is then 0, which blackens the colours.
  float transparencyFor(const KUtils::KaloContext&) const override { return 1.5f; }
};

// Grey hair on pass-through continuations and GI rays takes the renderer's
// transparency; coloured hair and camera rays keep their own.
TEST(HairSetup, GreyTransparencyOnPassRays) {
  HalfGrey grey;
  const struct {
    std::uint32_t rayFlags;
    int level;
    Color t;
    bool replaced;
  } cases[] = {{0, 0, Color(0.4f), false},
               {0, 2, Color(0.4f), true},
               {KUtils::rayflags::kReflect | 0x8000u, 2, Color(0.4f), true},
               {KUtils::rayflags::kGI, 0, Color(0.4f), true},
               {KUtils::rayflags::kWeightRecord, 0, Color(0.4f), true},
               {KUtils::rayflags::kGI, 0, Color(0.4f, 0.2f, 0.4f), false}};
  for (const auto& c : cases) {
    TestContext rc;
    Hair::look(rc);
    // Settings hold just a pointer, so the object is declared outside the loop and outlives each
    // set-up.
    rc.ownSettings.greyHairTransparency = &grey;
    rc.rayFlags = c.rayFlags;
    rc.transparencyLevel = c.level;
    Hair h;
    h.colors.transparency = c.t;
    MaxHairBSDF b;
    b.setup(rc, h.colors, h.params);
    if (c.replaced) {
      expectColor(b.transparency, 1, 1, 1, "replaced");
      expectColor(b.totalColor, 0, 0, 0, "nothing left to shade");
    } else {
      expectColor(b.transparency, c.t.r, c.t.g, c.t.b, "kept");
    }
  }
}

TEST(HairSetup, ShadowRaysKeepOnlyTheTransparency) {
  TestContext rc;
  Hair::look(rc);
  MaxHairBSDF b;
  Hair h;
  // This first set-up fills in colours and a context, so the second one has to clear them and
  // can't rely on a fresh object.
  b.setup(rc, h.colors, h.params);  // a used object from the pool
  rc.rayFlags = KUtils::rayflags::kShadow;
  h.colors.transparency = Color(0.25f);
  b.setup(rc, h.colors, h.params);
  EXPECT_EQ(b.context, nullptr);
  expectColor(b.getBSDFTransparency(rc), 0.25f, 0.25f, 0.25f, "transparency");
  expectColor(b.totalColor, 0, 0, 0, "colours");
  TestContext nc;
  // With no context and no colours there is nothing to sample, so the returned weight is 0.
  EXPECT_EQ(b.setupContext(rc, nc, 0.5f, 2), 0.0f);
}

// All colours black: no component is ever chosen.
TEST(HairSetup, BlackHairSamplesNothing) {
  for (bool multiplierBlack : {false, true}) {
    TestContext rc, nc;
    Hair::look(rc);
    Hair h;
    if (multiplierBlack) {
      h.params.colorMult = Color(0.0f);
    } else {
      h.colors.diffuse = h.params.primary = h.params.secondary = h.params.transmission = Color(0.0f);
    }
    MaxHairBSDF b;
    b.setup(rc, h.colors, h.params);
    // The probabilities are shares of a total that is 0 here. They must come out as exact zeros,
    // since a 0 / 0 would give NaN and fail the comparison.
    for (float p : b.probability) EXPECT_EQ(p, 0.0f);
    // Zero is the delicate number: a choice made by "u not above the running sum" would pick a
    // component of probability 0.
    for (float u : {0.0f, 0.3f, 0.999f, 1.5f}) EXPECT_EQ(b.setupContext(rc, nc, u, 2), 0.0f) << u;
  }
}

// One number picks the component, in the order diffuse, transmission,
// primary, secondary; numbers from 1 on count from 1.
TEST(HairSetup, ComponentChoiceOrder) {
  TestContext rc, nc;
  Hair::look(rc);
  // The transmission lobe points behind the normal, where light is ignored unless this flag is
  // set.
  rc.shadeFlags = KUtils::shadeflags::kIgnoreNormal;
  Hair h;
  h.colors.diffuse = Color(0.25f, 0, 0);
  h.params.transmission = Color(0, 0.25f, 0);
  h.params.primary = Color(0, 0, 0.25f);
  // Each component now has a largest channel of 0.25. The sum is exactly 1, so no cap applies and
  // each gets a quarter of the range: 0.35 falls in the second quarter, transmission, and 1.6
  // counts as 0.6, primary.
  h.params.secondary = Color(0.25f);
  MaxHairBSDF b;
  b.setup(rc, h.colors, h.params);
  const struct {
    float u;
    Color hue;
  } cases[] = {{0.1f, Color(1, 0, 0)},  {0.35f, Color(0, 1, 0)}, {0.6f, Color(0, 0, 1)},
               {0.85f, Color(1, 1, 1)}, {1.1f, Color(1, 0, 0)},  {1.6f, Color(0, 0, 1)}};
  for (const auto& c : cases) {
    nc.dmcKey = 3;
    ASSERT_EQ(b.setupContext(rc, nc, c.u, 2), 1.0f) << c.u;
    const Color w = nc.rayWeight;
    // Dividing by the largest channel removes the sample's brightness and leaves the hue, which
    // identifies the component. The check that it is positive has to come first.
    const float m = w.maxComponent();
    ASSERT_GT(m, 0.0f) << c.u;
    expectColor(w / m, c.hue.r, c.hue.g, c.hue.b, "the chosen component's colour");
  }
}

// Light passing the hair: halfway toward white from the front, toward black
// from the back, the transparency itself when the normal is ignored.
TEST(HairBSDF, LightPassBySide) {
  const struct {
    float t;
    int side;
    bool ignoreNormal;
    float pass;
  } cases[] = {{0.0f, 0, false, 0.5f},        {0.0f, 1, false, 0.0f}, {0.5f, 0, false, 0.75f},
               {0.5f, 1, false, 2.0f / 3.0f}, {0.5f, 1, true, 0.5f},  {1.0f, 1, false, 1.0f}};
  for (const auto& c : cases) {
    TestContext rc;
    Hair::look(rc);
    if (c.ignoreNormal) rc.shadeFlags = KUtils::shadeflags::kIgnoreNormal;
    Hair h;
    h.colors.transparency = Color(c.t);
    MaxHairBSDF b;
    b.setup(rc, h.colors, h.params);
    // The side is given here and nowhere else, so this call must come before those that depend on
    // it.
    EXPECT_EQ(b.getBRDF(c.side), &b);
    EXPECT_FLOAT_EQ(b.getTransparency(rc).g, c.pass) << c.t << " side " << c.side;
    Color light(2.0f);
    // This call has two results: it returns the light times the total colour, and it dims its
    // argument in place to what passes on. From the front with t = 0.5, light 2 becomes 1.5.
    const Color taken = b.getLightMult(light);
    EXPECT_FLOAT_EQ(taken.r, b.totalColor.r * 2.0f);
    EXPECT_FLOAT_EQ(light.b, 2.0f * c.pass);
  }
}

TEST(HairBSDF, LobesAlongTheStrandAreBlack) {
  TestContext rc;
  Hair::look(rc);
  Hair h;
  MaxHairBSDF b;
  b.setup(rc, h.colors, h.params);
  // A light off the axis gives a positive value first, so the zeros below can't come from a lobe
  // that is black everywhere.
  EXPECT_GT(b.lobeValue(MaxHairBSDF::primaryComponent, KUtils::normalize(Vector(0, -1, 1))), 0.0f);
  for (int c = 1; c < 4; c++) {
    EXPECT_EQ(b.lobeValue(c, Vector(0, 0, 1)), 0.0f) << c;
    // This light is slightly off the axis, but its sine along the strand differs from -1 by only
    // 5e-9, less than a float can resolve. It must be treated as lying along the strand.
    EXPECT_EQ(b.lobeValue(c, KUtils::normalize(Vector(0, -0.0001f, -1))), 0.0f) << c;
  }
  // Looking along the strand.
  rc.rayDir = Vector(0, 0, -1);
  // The changed ray direction takes effect only through a new set-up.
  b.setup(rc, h.colors, h.params);
  for (int c = 1; c < 4; c++) EXPECT_EQ(b.lobeValue(c, KUtils::normalize(Vector(0, -1, 1))), 0.0f) << c;
  // Seen end on, the view has no part across the strand to build A1 from. The frame must still get
  // a unit axis, not a normalised zero vector.
  EXPECT_NEAR(b.axisA1.length(), 1.0f, 1e-6f);
}

// The lobes against their formulas worked here in double precision: a
// normalised Gaussian in the half angle, times cos(theta_i) /
// cos^2(theta_d), times cos(phi / 2) for the highlights or a Gaussian about
// the forward direction for the transmission, over its integral across the
// sphere divided by 2 pi.
TEST(HairBSDF, LobesFollowTheirFormulas) {
  constexpr double kPi = 3.14159265358979;
  auto g = [](double x, double b) { return std::exp(-x * x / (2 * b * b)) / (b * std::sqrt(2 * kPi)); };
  const struct {
    int component;
    float glossiness;
    double viewDeg;
    Vector light;
  } cases[] = {{1, 0.7f, 30, Vector(0.2f, -1, -0.4f)},
               {1, 0.3f, 70, Vector(-0.5f, -0.2f, -0.9f)},
               {2, 0.9f, 10, Vector(0.1f, -1, -0.2f)},
               {3, 0.6f, 45, Vector(0.3f, 1, -0.8f)},
               {3, 0.2f, 80, Vector(-0.6f, 0.4f, -0.5f)}};
  for (const auto& c : cases) {
    TestContext rc;
    const double a = c.viewDeg * kPi / 180;
    rc.rayDir = KUtils::normalize(Vector(0, float(std::cos(a)), float(std::sin(a))));
    rc.normal = rc.gnormal = Vector(0, -1, 0);
    Hair h;
    for (float& x : h.params.glossiness) x = c.glossiness;
    // The loop above also overwrote entry 3. Restoring 0.5 fixes the azimuthal width that the
    // reference uses as bt.
    h.params.glossiness[3] = 0.5f;
    MaxHairBSDF b;
    b.setup(rc, h.colors, h.params);
    const double bl = 1.0 - c.glossiness, bt = 0.5;
    // The ray direction points away from the viewer, so its sine is negated to get the viewer's
    // angle along the strand.
    const double to = std::asin(-double(rc.rayDir.z));
    // The lobe at longitudinal angle ti and azimuth phi from the viewer's side.
    auto lobe = [&](double ti, double phi) {
      const double th = 0.5 * (ti + to), cd = std::cos(0.5 * (to - ti));
      const double lon = g(th, bl) * std::cos(ti) / (cd * cd);
      if (c.component == 3) {
        // The remainder folds phi into [-pi, pi], so p is the angle from the viewer's side and pi
        // - p the angle from straight forward. For phi = 1.5 pi both are 0.5 pi.
        const double p = std::fabs(std::remainder(phi, 2 * kPi));
        return lon * g(kPi - p, bt);
      }
      // Without the fold, phi = 1.5 pi would give cos(0.75 pi) = -0.71, not 0.71, and the integral
      // below would lose half the highlight.
      return lon * std::cos(0.5 * std::remainder(phi, 2 * kPi));
    };
    double integral = 0.0;
    const int nt = 2000, np = 360;
    for (int i = 0; i < nt; i++) {
      const double ti = -kPi / 2 + (i + 0.5) * kPi / nt;
      // This cosine belongs to the solid angle and comes on top of the cos(theta_i) inside the
      // lobe. Dropping either one changes the normalisation.
      for (int j = 0; j < np; j++) integral += lobe(ti, (j + 0.5) * 2 * kPi / np) * std::cos(ti);
    }
    integral *= (kPi / nt) * (2 * kPi / np);
    const Vector L = KUtils::normalize(c.light);
    const double ti = std::asin(double(L.z));
    // Azimuth of L about the strand, from the direction toward the viewer (-y).
    const double phi = std::atan2(double(L.x), double(-L.y));
    // Dividing by the integral over 2 pi makes the lobe integrate to 2 pi over the sphere, the
    // scale that lobeValue is expected to use.
    const double expected = lobe(ti, phi) / (integral / (2 * kPi));
    EXPECT_NEAR(b.lobeValue(c.component, L), expected, 4e-3 * expected) << c.component << " g " << c.glossiness;
  }
}

// Which parts a light reaches, by eval flags and ray kind, and what of the
// light passes on.
TEST(HairBSDF, EvalSelectsPartsByFlagsAndRay) {
  const Vector L = KUtils::normalize(Vector(0.3f, -1, 0.2f));
  // Runs one eval on a fresh object and returns its result with the diffuse and lobe parts
  // computed separately, so callers can tell which parts were included.
  auto evalWith = [&](std::uint32_t rayFlags, int mode, int flags, Color* passed = nullptr) {
    TestContext rc;
    Hair::look(rc);
    rc.rayFlags = rayFlags;
    rc.setSamplingMode(mode);
    Hair h;
    h.colors.transparency = Color(0.5f);
    // Half of this multiplier is 1, so the hand-computed parts need no further factor.
    h.params.lightMult = 2.0f;
    MaxHairBSDF b;
    b.setup(rc, h.colors, h.params);
    b.getBRDF(0);
    Color light(1.0f), second(1.0f);
    const Color r = b.eval(rc, L, light, second, 1e15f, flags);
    // The eval dims the light in place, so what is left afterwards is the light passed on.
    if (passed) *passed = light;
    // The parts by hand: colour times value times half the light multiplier.
    const float d = b.lobeValue(0, L), p1 = b.lobeValue(1, L), p2 = b.lobeValue(2, L), pt = b.lobeValue(3, L);
    return std::make_pair(r, std::array<Color, 2>{b.diffuseColor * d, b.primaryColor * p1 + b.secondaryColor * p2 +
                                                                          b.transmissionColor * pt});
  };
  Color passed;
  auto [both, parts] = evalWith(0, 0, 3, &passed);
  expectColor(both, parts[0].r + parts[1].r, parts[0].g + parts[1].g, parts[0].b + parts[1].b, "all");
  EXPECT_GT(parts[1].r, 0.0f);
  expectColor(passed, 0.75f, 0.75f, 0.75f, "the light-pass colour");
  auto diffuseOnly = evalWith(0, 0, 1).first;
  expectColor(diffuseOnly, parts[0].r, parts[0].g, parts[0].b, "bit 0 alone: diffuse");
  auto lobesOnly = evalWith(0, 0, 2).first;
  expectColor(lobesOnly, parts[1].r, parts[1].g, parts[1].b, "bit 1 alone: lobes");
  // GI and estimate rays take the lobes with the diffuse bit.
  for (auto [flags, mode] : {std::pair<std::uint32_t, int>{KUtils::rayflags::kGI, 0}, {0u, 3}}) {
    const Color a = evalWith(flags, mode, 1).first, b = evalWith(flags, mode, 2).first;
    // The margin of 0.1 percent shows that the lobes really add to the diffuse part and that
    // rounding alone isn't the difference.
    EXPECT_GT(a.r, parts[0].r * 1.001f);
    EXPECT_EQ(b.r, 0.0f);
  }
  const Color noReflect = evalWith(KUtils::rayflags::kNoTraceReflect, 0, 3).first;
  expectColor(noReflect, parts[0].r, parts[0].g, parts[0].b, "0x200: no lobes");
}

TEST(HairBSDF, LightsBehindTheNormalAreIgnoredUnlessTheNormalIs) {
  for (bool ignore : {false, true}) {
    TestContext rc;
    Hair::look(rc);
    if (ignore) rc.shadeFlags = KUtils::shadeflags::kIgnoreNormal;
    Hair h;
    h.colors.transparency = Color(0.25f);
    MaxHairBSDF b;
    b.setup(rc, h.colors, h.params);
    b.getBRDF(0);
    Color light(1.0f), second(1.0f);
    const Color r = b.eval(rc, Vector(0, 1, 0.1f), light, second, 1e15f, 3);
    if (ignore) {
      EXPECT_GT(r.r, 0.0f);
      EXPECT_FLOAT_EQ(light.r, 0.25f);  // the transparency itself
    } else {
      expectColor(r, 0, 0, 0, "behind");
      expectColor(light, 1, 1, 1, "light untouched");
    }
  }
}

class MISLights : public KUtils::KaloGlobalLightManager {
 public:
  // A nonzero answer makes the set-up turn on misOn, so the manager has to be in the context
  // before setup runs.
  int useMIS(const KUtils::KaloContext&) override { return 1; }
};

// With MIS, each part is weighed against the density with which sampling
// that part finds the light: at equal densities, half.
TEST(HairBSDF, MISWeighsEachPartAgainstItsSamplingDensity) {
  MISLights lights;
  for (int c = 0; c < 4; c++) {
    // The transmission lobe lies behind the strand.
    const Vector L = KUtils::normalize(Vector(0.3f, c == 3 ? 1.0f : -1.0f, 0.2f));
    TestContext rc;
    Hair::look(rc);
    rc.shadeFlags = KUtils::shadeflags::kIgnoreNormal;
    rc.lightManager = &lights;
    Hair h;
    // The array follows the component numbers: diffuse, primary, secondary, transmission. That
    // differs from the order in which a random number picks them.
    Color* colors[4] = {&h.colors.diffuse, &h.params.primary, &h.params.secondary, &h.params.transmission};
    // With a single coloured component its probability is 1, so its own density is also the
    // density of the whole mixture.
    for (int i = 0; i < 4; i++) *colors[i] = Color(i == c ? 0.5f : 0.0f);
    MaxHairBSDF b;
    b.setup(rc, h.colors, h.params);
    ASSERT_EQ(b.misOn, 1);
    b.getBRDF(0);
    const float p = b.componentDensity(c, L);
    ASSERT_GT(p, 0.0f) << c;
    // Each eval changes the light it is given, so the two calls need separate copies.
    Color l1(1.0f), s1(1.0f), l2(1.0f), s2(1.0f);
    const float alone = b.eval(rc, L, l1, s1, 1e18f, 3).r;
    // Passing p as the light's density makes the two strategies equal, and the weight is p / (p +
    // p) = 0.5. The earlier call's density of 1e18 dwarfs p, so its weight is practically 1.
    const float even = b.eval(rc, L, l2, s2, p, 3).r;
    EXPECT_GT(alone, 0.01f) << c;
    EXPECT_NEAR(even, 0.5f * alone, 1e-4f * alone) << c;
  }
}

// The per-light accumulators end in the totals once per light, and the
// channels get the totals over all lights.
TEST(HairBSDF, LightingChannelsOverTwoLights) {
  using KaloMaterialsTesting::RecordingFragment;
  namespace ch = KUtils::channel;
  RecordingFragment frag({{ch::kRawDirect, 3},
                          {ch::kRawShadow, 3},
                          {106, 3},
                          {ch::kRefraction, 3},
                          {ch::kDirect, 3},
                          {ch::kShadow, 3},
                          {ch::kShadowRatio, 3}});
  KUtils::RenderChannelSink sink(&frag);
  TestContext rc;
  Hair::look(rc);
  rc.channels = &sink;
  // The flag and the sink must both be in place before setup, which decides there whether channels
  // are kept.
  rc.shadeFlags = KUtils::shadeflags::kLightingChannels;
  Hair h;
  MaxHairBSDF b;
  b.setup(rc, h.colors, h.params);
  ASSERT_EQ(b.channelsOn, 1);
  b.getBRDF(0);
  const Vector L = KUtils::normalize(Vector(0.3f, -1, 0.2f));
  // The default light multiplier is 1, and half of it scales the lobe value.
  const float d = b.lobeValue(0, L) * 0.5f;
  // Light 1: unshadowed 1, two samples; light 2: half shadowed.
  for (int i = 0; i < 2; i++) {
    // The first colour is the light after shadowing, the second the same light without it. Both
    // are renewed per sample because eval changes them.
    Color l(1.0f), s(1.0f);
    b.eval(rc, L, l, s, 1e18f, 3);
  }
  // Averages the two samples of this light, 2d * 0.5 = d. It has to run before the light is
  // finished, while the sum still belongs to this light alone.
  b.multiplyLight(0.5f);
  // Moves the light's sums into the totals and clears them; otherwise light 1 would be counted
  // again when light 2 finishes.
  b.lightFinished(1);
  Color l(0.5f), s(1.0f);
  b.eval(rc, L, l, s, 1e18f, 3);
  b.lightFinished(1);
  const float* raw = frag.values(ch::kRawDirect);
  EXPECT_NEAR(raw[0], 1.5f * d, 1e-6f);
  // Raw shadow is the unshadowed light minus the shadowed: 0 for light 1 and (1 - 0.5) * d for
  // light 2.
  EXPECT_NEAR(frag.values(ch::kRawShadow)[1], 0.5f * d, 1e-6f);
  EXPECT_NEAR(frag.values(ch::kDirect)[0], 0.2f * 1.5f * d, 1e-6f);
  EXPECT_NEAR(frag.values(ch::kShadow)[0], 0.2f * 0.5f * d, 1e-6f);
  // The ratio is taken over both lights together: 0.5 lost out of 2 gives 0.25.
  EXPECT_NEAR(frag.values(ch::kShadowRatio)[2], 0.25f, 1e-5f);
  EXPECT_GT(frag.values(106)[0], 0.0f);
  EXPECT_GT(frag.values(ch::kRefraction)[0], 0.0f);
}

TEST(HairBSDF, TraceForwardLightsWithIrradiance) {
  using KaloMaterialsTesting::RecordingFragment;
  namespace ch = KUtils::channel;
  RecordingFragment frag({{ch::kRawGI, 3}, {ch::kGI, 3}, {ch::kDiffuseFilter, 3}, {ch::kReflectionFilter, 3}});
  KUtils::RenderChannelSink sink(&frag);
  KaloMaterialsTesting::FixedIrradiance lights(Color(2.0f, 1.0f, 0.5f));
  // Both passes write to the same fragment. The second expects a raw GI of 0, so channels must be
  // overwritten: a value added to the first pass's 2 would fail.
  for (int doDiffuse : {1, 0}) {
    TestContext rc;
    Hair::look(rc);
    rc.lightManager = &lights;
    rc.channels = &sink;
    rc.shadeFlags = KUtils::shadeflags::kLightingChannels;
    Hair h;
    h.colors.transparency = Color(0.5f);
    MaxHairBSDF b;
    b.setup(rc, h.colors, h.params);
    rc.result.setOpaqueBlack();
    b.traceForward(rc, doDiffuse);
    const Color e = doDiffuse ? Color(2.0f, 1.0f, 0.5f) : Color(0.0f);
    // The irradiance lights the total colour, not just the diffuse part. In red that is 0.6 * 0.5
    // opacity * 2 = 0.6.
    expectColor(rc.result.color, b.totalColor.r * e.r, b.totalColor.g * e.g, b.totalColor.b * e.b, "colour");
    expectColor(rc.result.transparency, 0.5f, 0.5f, 0.5f, "transparency");
    expectColor(rc.result.alpha, 0.5f, 0.5f, 0.5f, "alpha");
    EXPECT_FLOAT_EQ(frag.values(ch::kRawGI)[0], e.r);
    EXPECT_FLOAT_EQ(frag.values(ch::kGI)[1], b.diffuseColor.g * e.g);
    EXPECT_FLOAT_EQ(frag.values(ch::kDiffuseFilter)[0], b.diffuseColor.r);
    // Only the two highlights belong to this filter, 0.05 + 0.05 = 0.1; the transmission is left
    // out.
    EXPECT_FLOAT_EQ(frag.values(ch::kReflectionFilter)[0], b.primaryColor.r + b.secondaryColor.r);
  }
}

// The last argument selects the kind of sampling. Kind 1 gets neither a context nor samples, while
// kind 2 gets the child context, weighted with the total colour.
TEST(HairBSDF, SpawnsOnlyForGISampling) {
  SpawningContext rc;
  Hair::look(rc);
  Hair h;
  MaxHairBSDF b;
  b.setup(rc, h.colors, h.params);
  int id = 0;
  EXPECT_EQ(b.getNewContext(rc, id, 1), nullptr);
  EXPECT_EQ(b.getNumSamples(rc, 1), 0);
  KUtils::KaloContext* nc = b.getNewContext(rc, id, 2);
  ASSERT_EQ(nc, &rc.child);
  EXPECT_EQ(rc.child.rayKind, 2);
  EXPECT_EQ(rc.child.rayFlags, 0x8210u);
  expectColor(rc.child.rayWeight, b.totalColor.r, b.totalColor.g, b.totalColor.b, "weight");
}

// A sampled ray: unit direction, the settings' distance limit, and the
// direction differentials turned about the half vector.
TEST(HairBSDF, SampledRayDifferentialsAndLength) {
  for (int limitOn : {0, 1}) {
    TestContext rc, nc;
    Hair::look(rc);
    rc.ownSettings.distanceLimitOn = limitOn;
    rc.ownSettings.distanceLimit = 12.5;
    rc.hasRayDiffs = 1;
    rc.rayDiffs.dDdx = Vector(0.01f, 0, 0);
    rc.rayDiffs.dDdy = Vector(0, 0, 0.02f);
    Hair h;
    MaxHairBSDF b;
    b.setup(rc, h.colors, h.params);
    nc.dmcKey = 7;
    ASSERT_EQ(b.setupContext(rc, nc, 0.7f, 2), 1.0f);
    const Vector d = nc.rayDir;
    EXPECT_NEAR(d.length(), 1.0f, 1e-5f);
    EXPECT_EQ(nc.tmax, limitOn ? 12.5 : 1e18);
    // Minus the ray direction points at the viewer, so this is the half vector between viewer and
    // sampled direction.
    const Vector hv = KUtils::normalize(d - rc.rayDir);
    // Mirroring v as v - 2 (v . h) h is the same step that turns the incoming direction into d, so
    // neighbouring rays turn with it and keep their spread.
    const Vector m = rc.rayDiffs.dDdx - hv * (2.0f * KUtils::dot(rc.rayDiffs.dDdx, hv));
    EXPECT_NEAR(nc.rayDiffs.dDdx.x, m.x, 1e-6f);
    EXPECT_NEAR(nc.rayDiffs.dDdx.y, m.y, 1e-6f);
    EXPECT_NEAR(nc.rayDiffs.dDdx.z, m.z, 1e-6f);
  }
}

TEST(HairBSDF, PoolsHandOutAndTakeBackHair) {
  KUtils::GLSLBSDFPools pools;
  // Initialising the pools also has to build the sampling tables, since objects taken from them
  // look up their normalisations there.
  pools.init(2, -1);
  EXPECT_TRUE(KUtils::hairTableA.built());
  TestContext rc(1);
  Hair::look(rc);
  KUtils::GLSLBSDFList* list = KUtils::allocGLSLBSDFList(pools, rc);
  ASSERT_NE(list, nullptr);
  Hair h;
  MaxHairBSDF* a = pools.takeHair(rc);
  a->setup(rc, h.colors, h.params);
  // The list takes over the object here, which is why freeing the list below brings the count of
  // hair in use back to 0.
  list->addClosure(KUtils::closureHair, a, h.colors.diffuse, h.colors.transparency, rc.normal);
  EXPECT_EQ(pools.inUse(KUtils::closureHair, 1), 1);
  pools.freeBSDFList(rc, list);
  EXPECT_EQ(pools.inUse(KUtils::closureHair, 1), 0);
  EXPECT_EQ(pools.takeHair(rc), a);  // reused
  pools.freeMem();
}

// Render threads fill missing normalisations as they meet them, without
// locks: every thread sees the same lobe values as one alone.
TEST(HairThreads, NormalisationsFilledConcurrently) {
  KUtils::buildHairSamplingTables();
  const Vector L = KUtils::normalize(Vector(0.3f, -1, 0.2f));
  // Each call has its own context, inputs and BSDF, so the tables are all that the threads share.
  // It returns 12 values, three lobes for each of four glossinesses.
  auto values = [&] {
    TestContext rc;
    Hair::look(rc);
    Hair h;
    MaxHairBSDF b;
    std::vector<float> out;
    for (float g : {0.1f, 0.4f, 0.7f, 0.95f}) {
      for (float& x : h.params.glossiness) x = g;
      b.setup(rc, h.colors, h.params);
      for (int c = 1; c < 4; c++) out.push_back(b.lobeValue(c, L));
    }
    return out;
  };
  const std::vector<float> alone = values();
  // The run above has filled the entries it needs. Zero marks an entry as missing, so the reset
  // makes the threads compute them again and not just read them.
  for (int i = 0; i < 50 * 50; i++) KUtils::hairTableA.companion[i].store(0.0f);
  std::vector<std::vector<float>> seen(4);
  std::vector<std::thread> threads;
  // The vector already has its four elements, so each thread writes its own slot and nothing is
  // reallocated. The index is captured by value because the loop goes on changing it.
  for (int t = 0; t < 4; t++) threads.emplace_back([&, t] { seen[t] = values(); });
  for (std::thread& t : threads) t.join();
  // The comparison is exact: whichever thread fills an entry first, the others must get the same
  // bits.
  for (const std::vector<float>& s : seen) EXPECT_EQ(s, alone);
}

}  // namespace
