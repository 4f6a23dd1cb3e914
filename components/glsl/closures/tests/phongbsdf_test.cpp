// The Phong closure's own rules: glossiness to exponent, the mirror case,
// when it spawns a reflection ray and with which flags, how eval weights a
// light, the light it lets through, sides, alpha and the exit colour.
#include <gtest/gtest.h>

#include <cmath>

#include "closures_testing.h"
#include "glslclosures/phongbsdf.h"
#include "kalo/channelsink.h"
#include "kalo/flags.h"
#include "kalo/units.h"

namespace {

using ClosuresTesting::SpawningContext;
using KaloMaterialsTesting::TestContext;
using KUtils::Color;
using KUtils::PhongBSDF;
using KUtils::Vector;
namespace rayflags = KUtils::rayflags;

// Builds a ready closure for the tests below. The context must be aimed with lookAt first, since
// the setup derives the mirror direction from it. Both exponents are derived from the one
// glossiness here; a test that later changes a glossiness field leaves the exponents as they were.
PhongBSDF phong(TestContext& rc, float glossiness, int samples = 4) {
  PhongBSDF p;
  p.reflectColor = Color(0.8f, 0.6f, 0.4f);
  p.transparency = Color(0.25f);
  p.highlightGlossiness = p.reflectionGlossiness = glossiness;
  p.highlightExponent = p.reflectionExponent = PhongBSDF::glossinessToExponent(glossiness);
  p.sampleCount = samples;
  p.setupFromContext(rc, -1);
  return p;
}

// Puts a flat surface facing +z under the ray. The direction is normalized here, so callers can
// give simple numbers: (1, 0, -1) arrives at 45 degrees and mirrors to (1, 0, 1) / sqrt(2).
void lookAt(TestContext& rc, const Vector& dir) {
  rc.normal = rc.gnormal = Vector(0, 0, 1);
  rc.rayDir = KUtils::normalize(dir);
}

// The values follow (1 - g)^-3.5 - 1: for 0.5 that is 2^3.5 - 1 = 10.3137, for 0.9 it is 10^3.5 -
// 1 = 3161.28. Close to 1 the result is -1 instead, which marks a perfect mirror. The tolerance is
// relative, so for glossiness 0 it is zero and the exponent must be exactly 0.
TEST(PhongClosure, GlossinessMapsToTheExponent) {
  struct {
    float g, exponent;
  } cases[] = {{0.0f, 0.0f},        {0.5f, 10.3137085f}, {0.9f, 3161.2776f},
               {0.99f, 9999999.0f}, {0.99991f, -1.0f},   {1.0f, -1.0f}};
  for (const auto& c : cases)
    EXPECT_NEAR(PhongBSDF::glossinessToExponent(c.g), c.exponent, 1e-4f * std::fabs(c.exponent)) << c.g;
}

TEST(PhongClosure, MirrorDirectionStaysAboveTheGeometricSurface) {
  struct {
    Vector dir, n, ng, expected;
  } cases[] = {
      {Vector(1, 0, -1), Vector(0, 0, 1), Vector(0, 0, 1), Vector(1, 0, 1)},
      // A bumped normal that would send the reflection under the face: the
      // geometric normal reflects instead.
      {Vector(1, 0, -0.2f), KUtils::normalize(Vector(0.8f, 0, 0.6f)), Vector(0, 0, 1), Vector(1, 0, 0.2f)},
  };
  // In the second case the bumped normal gives, before normalizing, a dot product of 0.8 - 0.12 =
  // 0.68 and a reflection of (-0.088, 0, -1.016), which points under the face. Reflecting about
  // the geometric normal gives (1, 0, 0.2).
  for (const auto& c : cases) {
    const Vector r = PhongBSDF::mirrorDirection(KUtils::normalize(c.dir), c.n, c.ng);
    const Vector e = KUtils::normalize(c.expected);
    EXPECT_NEAR(r.x, e.x, 1e-5f);
    EXPECT_NEAR(r.z, e.z, 1e-5f);
  }
}

// A mirror takes one sample although the helper asks for four. The weight of 7 put on the child
// beforehand must be replaced by the reflect colour, not multiplied by it. eval returns nothing
// even exactly along the mirror direction, because the traced ray alone carries the reflection.
TEST(PhongClosure, PerfectMirrorReflectsOneRayAndNoHighlight) {
  TestContext rc, nc;
  lookAt(rc, Vector(1, 0, -1));
  PhongBSDF p = phong(rc, 1.0f);
  EXPECT_EQ(p.getNumSamples(rc, 1), 1);
  nc.rayWeight = Color(7.0f);
  ASSERT_EQ(p.setupContext(rc, nc, 0.3f, 1), 1.0f);
  EXPECT_NEAR(nc.rayDir.x, std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(nc.rayDir.z, std::sqrt(0.5f), 1e-6f);
  EXPECT_EQ(nc.sampleWeight, KUtils::kDeltaDensity);
  EXPECT_FLOAT_EQ(nc.rayWeight.g, 0.6f);
  Color light(1.0f), second(1.0f);
  const Color v = p.eval(rc, nc.rayDir, light, second, 1.0f, 3);
  EXPECT_EQ(v.r + v.g + v.b, 0.0f);
}

// Each condition is tried alone, with the flags cleared in between, so that a zero can be put down
// to one cause. Estimate mode has an exception, tested further down: with an irradiance integrator
// set, the full sample count comes back.
TEST(PhongClosure, SamplingStopsWhereTheRayCannotGoOn) {
  TestContext plain;
  lookAt(plain, Vector(0, 0, -1));
  PhongBSDF p = phong(plain, 0.5f);
  EXPECT_EQ(p.getNumSamples(plain, 1), 4);
  plain.rayFlags = rayflags::kWeightRecord;
  EXPECT_EQ(p.getNumSamples(plain, 1), 0);
  plain.rayFlags = 0;
  plain.setSamplingMode(KUtils::samplingmode::kEstimate);
  EXPECT_EQ(p.getNumSamples(plain, 1), 0);
}

TEST(PhongClosure, SpawnsAReflectionOnlyWhenItCounts) {
  struct Case {
    const char* what;
    int traceMode, samples, mode, depth, diffuseDepth;
    float weight;
    bool spawns;
    std::uint32_t flags;
  } cases[] = {
      {"plain", 1, 4, 1, 0, 0, 1.0f, true, 0x9002},
      {"GI ray's child", 1, 4, 1, 0, 1, 1.0f, true, 0x9212},
      {"trace mode 0", 0, 4, 1, 0, 0, 1.0f, false, 0},
      {"trace mode 2", 2, 4, 1, 0, 0, 1.0f, false, 0},
      {"no samples", 1, 0, 1, 0, 0, 1.0f, false, 0},
      {"mode 2", 1, 4, 2, 0, 0, 1.0f, false, 0},
      {"at maximum depth", 1, 4, 1, 5, 0, 1.0f, false, 0},
      // Mean of reflect colour times path weight: 0.6 * 0.00166 = 0.000996.
      {"too dim", 1, 4, 1, 0, 0, 0.00166f, false, 0},
      {"just bright enough", 1, 4, 1, 0, 0, 0.0017f, true, 0x9002},
  };
  // Each row changes one thing from the plain one. The two brightness rows bracket the cut-off on
  // the mean weight: 0.6 * 0.00166 = 0.000996 is dropped and 0.6 * 0.0017 = 0.00102 is traced, so
  // it lies near 0.001. traceMode is set after the setup has run and still decides the spawn.
  for (const Case& c : cases) {
    SpawningContext rc;
    lookAt(rc, Vector(1, 0, -1));
    rc.rayDepth = c.depth;
    rc.diffuseDepth = c.diffuseDepth;
    rc.pathWeight = Color(c.weight);
    PhongBSDF p = phong(rc, 0.5f, c.samples);
    p.traceMode = c.traceMode;
    int id = -1;
    KUtils::KaloContext* nc = p.getNewContext(rc, id, c.mode);
    EXPECT_EQ(nc != nullptr, c.spawns) << c.what;
    // Rows that spawn nothing end here, as the checks below read the child.
    if (!nc) continue;
    EXPECT_EQ(nc, &rc.child);
    EXPECT_EQ(nc->rayFlags, c.flags) << c.what;
    EXPECT_EQ(id, 1);
    EXPECT_FLOAT_EQ(nc->rayWeight.r, 0.8f);
    // Once a ray is spawned the lobe frame must be usable: both side axes at right angles to the
    // main one, and frameV of unit length.
    EXPECT_NEAR(KUtils::dot(p.frameU, p.frameW), 0.0f, 1e-6f);
    EXPECT_NEAR(KUtils::dot(p.frameV, p.frameW), 0.0f, 1e-6f);
    EXPECT_NEAR(p.frameV.length(), 1.0f, 1e-6f);
  }
}

TEST(PhongClosure, ReflectionIsOffWhereTheSettingsOrTheSideSaySo) {
  struct Case {
    const char* what;
    int reflectionsOn, secondary, backSide, doubleSided, maxDepthArg, overrideDepth;
    std::uint32_t rayFlags;
    int depth;
    bool off;
  } cases[] = {
      {"plain", 1, 0, 0, 0, -1, 0, 0, 0, false},
      {"reflections off", 0, 0, 0, 0, -1, 0, 0, 0, true},
      {"GI ray without secondary reflections", 1, 0, 0, 0, -1, 0, rayflags::kGI, 0, true},
      {"GI ray with secondary reflections", 1, 1, 0, 0, -1, 0, rayflags::kGI, 0, false},
      {"back of a one-sided closure", 1, 0, 1, 0, -1, 0, 0, 0, true},
      {"back of a two-sided closure", 1, 0, 1, 1, -1, 0, 0, 0, false},
      {"own depth reached", 1, 0, 0, 0, 2, 0, 0, 2, true},
      {"own depth overridden by the settings", 1, 0, 0, 0, 2, 1, 0, 2, false},
  };
  // The settings, side, flags and depth all go in before setupFromContext, which works out
  // reflectionOff from them. A depth argument of 2 turns the reflection off at depth 2, unless
  // overrideDepth makes the settings' limit count instead. The GI rows differ only in
  // secondaryReflections.
  for (const Case& c : cases) {
    TestContext rc;
    lookAt(rc, Vector(1, 0, -1));
    rc.ownSettings.reflectionsOn = c.reflectionsOn;
    rc.ownSettings.secondaryReflections = c.secondary;
    rc.ownSettings.overrideDepth = c.overrideDepth;
    rc.backSide = c.backSide;
    rc.rayFlags = c.rayFlags;
    rc.rayDepth = c.depth;
    PhongBSDF p;
    p.reflectColor = Color(1.0f);
    p.doubleSided = c.doubleSided;
    p.setupFromContext(rc, c.maxDepthArg);
    EXPECT_EQ(p.reflectionOff != 0, c.off) << c.what;
    // Sides: a two-sided closure answers for the side it was hit on.
    EXPECT_EQ(p.getBRDF(0) != nullptr, !c.doubleSided || !c.backSide) << c.what;
    EXPECT_EQ(p.getBRDF(1) != nullptr, c.doubleSided && c.backSide) << c.what;
  }
}

// The lobe's value is (n + 1) cos^n about the mirror direction, and far from the horizon its
// sampling density is the same number. eval then scales it by reflect colour, light, a factor of
// 0.5, and a weight that shares the light between light sampling and reflection sampling.
TEST(PhongClosure, EvalWeightsTheLightAgainstTheReflectionDensity) {
  TestContext rc;
  lookAt(rc, Vector(1, 0, -1));
  PhongBSDF p = phong(rc, 0.5f);
  const Vector l = KUtils::normalize(Vector(1.0f, 0.1f, 1.1f));
  const float n = p.highlightExponent;
  const float value = (n + 1) * std::pow(KUtils::dot(l, p.mirrorDir), n);
  const float density = p.sampleDensity(l);
  ASSERT_FLOAT_EQ(density, value);  // the lobe is far from the horizon here
  struct {
    float probLight, weight;
  } cases[] = {{density, 0.5f}, {1e15f, 1.0f}, {0.0f, 0.0f}};
  // The weight is 1/2 when the light's probability equals the lobe's density, practically 1 when
  // it is enormous, and 0 when it is 0. The lights are made afresh for each case because eval
  // leaves the filtered light in them: 4 * 0.25 = 1 in blue.
  for (const auto& c : cases) {
    Color light(1.0f, 2.0f, 4.0f), second(1.0f);
    const Color v = p.eval(rc, l, light, second, c.probLight, KUtils::kEvalSpecular);
    EXPECT_NEAR(v.g, 0.6f * 2.0f * value * c.weight * 0.5f, 1e-4f * value);
    EXPECT_FLOAT_EQ(light.b, 1.0f);  // what passes: the transparency
    EXPECT_FLOAT_EQ(second.r, 0.25f);
  }
  // No glossy part without its flag, for a ray that traces no reflections,
  // or with reflections off.
  Color light(1.0f), second(1.0f);
  // Earlier calls only dim the light by the transparency and never bring it to 0, so the zeros
  // here come from the flags.
  EXPECT_EQ(p.eval(rc, l, light, second, 1.0f, KUtils::kEvalDiffuse).r, 0.0f);
  rc.rayFlags = rayflags::kNoTraceReflect;
  EXPECT_EQ(p.eval(rc, l, light, second, 1.0f, 3).r, 0.0f);
  // Without samples the light passes on whole.
  rc.rayFlags = 0;
  // With a sample count of 0 even the transparency is not applied to the light.
  PhongBSDF none = phong(rc, 0.5f, 0);
  light = Color(1.0f);
  none.eval(rc, l, light, second, 1.0f, 3);
  EXPECT_FLOAT_EQ(light.r, 1.0f);
}

TEST(PhongClosure, SoftTerminatorFadesGrazingLights) {
  TestContext rc;
  lookAt(rc, Vector(1, 0, -0.2f));  // mirror direction close to the horizon
  PhongBSDF p = phong(rc, 0.0f);    // exponent 0: value 1 everywhere
  p.softTerminator = 0.5f;
  struct {
    Vector l;
    float value;
  } cases[] = {{Vector(0, 0, 1), 1.0f}, {KUtils::normalize(Vector(1, 0, 0.25f)), 0.2425356f / 0.5f}};
  // Below a cosine of 0.5 the light is scaled by cosine / softTerminator. The second direction has
  // cosine 0.25 / sqrt(1.0625) = 0.2425, so it keeps 0.485 of its light; the first has cosine 1
  // and is untouched. The huge light probability holds the sampling weight at 1.
  for (const auto& c : cases) {
    Color light(1.0f), second(1.0f);
    const Color v = p.eval(rc, c.l, light, second, 1e15f, KUtils::kEvalSpecular);
    EXPECT_NEAR(v.r, 0.8f * c.value * 0.5f, 1e-5f);
  }
}

TEST(PhongClosure, DiffusePartForGIIsNeverNegative) {
  TestContext rc;
  lookAt(rc, Vector(1, 0, -1));
  PhongBSDF p = phong(rc, 0.5f);
  p.diffuseOn = 1;
  p.diffuseColor = Color(0.5f);
  struct {
    Vector l;
    float value;
  } cases[] = {{Vector(0, 0, 1), 0.5f}, {KUtils::normalize(Vector(0, 1, -1)), 0.0f}};
  // The second light lies below the surface with cosine -0.707; without a clamp it would give
  // about -0.35. diffuseOn must be set for this part to show: the eval test leaves it alone and
  // gets 0 for the same flag.
  for (const auto& c : cases) {
    Color light(1.0f), second(1.0f);
    const Color v = p.eval(rc, c.l, light, second, 1e15f, KUtils::kEvalDiffuse);
    EXPECT_NEAR(v.r, c.value, 1e-6f);
  }
}

TEST(PhongClosure, LightMultiplierCountsTheReflectionOnlyWhileItIsOn) {
  TestContext rc;
  lookAt(rc, Vector(1, 0, -1));
  PhongBSDF p = phong(rc, 0.5f);
  p.diffuseColor = Color(0.1f);
  Color light(2.0f);
  // With the reflection on, the light is multiplied by diffuse plus reflect colour, 2 * (0.1 +
  // 0.8) = 1.8; with it off only by the diffuse colour, 2 * 0.1 = 0.2. Each call also filters its
  // argument by the transparency, 2 * 0.25 = 0.5, which is why the light is reset between calls.
  EXPECT_FLOAT_EQ(p.getLightMult(light).r, 2.0f * 0.9f);
  EXPECT_FLOAT_EQ(light.r, 0.5f);
  p.reflectionOff = 1;
  light = Color(2.0f);
  EXPECT_FLOAT_EQ(p.getLightMult(light).r, 0.2f);
  light = Color(2.0f);
  EXPECT_FLOAT_EQ(p.getDiffuseColor(light).r, 0.2f);
}

TEST(PhongClosure, AlphaFollowsTheTransparencyUnlessAskedNotTo) {
  TestContext rc;
  lookAt(rc, Vector(1, 0, -1));
  PhongBSDF p = phong(rc, 0.5f);
  const Color incoming(0.1f);
  EXPECT_FLOAT_EQ(p.getAlpha(rc, incoming).r, 0.75f);
  // In this mode the incoming alpha is handed back unchanged, but only on a path with no GI: a
  // non-zero diffuse depth or the GI flag, each tried alone, brings back 1 - 0.25 = 0.75.
  p.alphaMode = 1;
  EXPECT_FLOAT_EQ(p.getAlpha(rc, incoming).r, 0.1f);
  rc.diffuseDepth = 1;
  EXPECT_FLOAT_EQ(p.getAlpha(rc, incoming).r, 0.75f);
  rc.diffuseDepth = 0;
  rc.rayFlags = rayflags::kGI;
  EXPECT_FLOAT_EQ(p.getAlpha(rc, incoming).r, 0.75f);
}

TEST(PhongClosure, ExitColourAtTheMaximumDepth) {
  TestContext rc;
  lookAt(rc, Vector(1, 0, -1));
  PhongBSDF p = phong(rc, 0.5f);
  p.exitColor = Color(0.5f, 1.0f, 0.0f);
  // The depth is read from the closure, where the setup has put the limit. The exit colour is
  // filtered by the reflect colour: 0.5 * 0.8 = 0.4, 1 * 0.6 = 0.6 and 0 * 0.4 = 0.
  rc.rayDepth = p.maxDepth;
  rc.result.setOpaqueBlack();
  p.traceForward(rc, 1);
  EXPECT_FLOAT_EQ(rc.result.color.r, 0.4f);
  EXPECT_FLOAT_EQ(rc.result.color.g, 0.6f);
  EXPECT_FLOAT_EQ(rc.result.color.b, 0.0f);
  EXPECT_FLOAT_EQ(rc.result.transparency.r, 0.25f);
  EXPECT_FLOAT_EQ(rc.result.alpha.r, 0.75f);
  EXPECT_FLOAT_EQ(rc.result.alphaTransparency.r, 0.25f);
}

}  // namespace

namespace {

// A traced reflection: the filter slot the spawn opens ends as the alpha
// times the reflect colour, and the glossiness channels are written.
TEST(PhongClosure, TracingWritesTheFilterAndGlossinessChannels) {
  using KaloMaterialsTesting::RecordingFragment;
  RecordingFragment frag({{KUtils::channel::kReflectFilterSlot, 3},
                          {KUtils::channel::kReflectGlossiness, 1},
                          {KUtils::channel::kHighlightGlossiness, 1}});
  KUtils::RenderChannelSink sink(&frag);
  SpawningContext rc;
  lookAt(rc, Vector(1, 0, -1));
  rc.channels = &sink;
  PhongBSDF p = phong(rc, 0.5f);
  // Changed after the setup so that the two glossiness channels hold different numbers and cannot
  // be mistaken for each other.
  p.highlightGlossiness = 0.25f;
  rc.result.setOpaqueBlack();
  p.traceForward(rc, 1);
  EXPECT_EQ(rc.spawns, 1);
  EXPECT_EQ(rc.child.rayFlags, 0x1002u);  // a filter slot: no refill
  // Alpha is 1 - 0.25 = 0.75, so the filter is 0.6 in red and 0.3 in blue. The pointer is checked
  // for null before it is indexed.
  const float* filter = frag.values(KUtils::channel::kReflectFilterSlot);
  ASSERT_NE(filter, nullptr);
  EXPECT_FLOAT_EQ(filter[0], 0.75f * 0.8f);
  EXPECT_FLOAT_EQ(filter[2], 0.75f * 0.4f);
  EXPECT_FLOAT_EQ(frag.values(KUtils::channel::kReflectGlossiness)[0], 0.5f);
  EXPECT_FLOAT_EQ(frag.values(KUtils::channel::kHighlightGlossiness)[0], 0.25f);
  EXPECT_FLOAT_EQ(rc.result.transparency.g, 0.25f);
}

}  // namespace

namespace {

// A point whose reflection rays see a colour that changes with their
// direction, at a distance, and a sky behind it.
class SceneChild : public TestContext {
 public:
  // The colour depends on rayDir, so two traces agree only if they average the same directions
  // with the same weights. The constant in red keeps it above zero, which a relative tolerance
  // needs.
  int traceAndShade() override {
    result.color = Color(0.2f + rayDir.x * rayDir.x, 0.5f, std::fabs(rayDir.z));
    hitDist = distance;
    return 1;
  }
  void evalEnvironment() override { result.color = sky; }
  double distance = 5.0;
  Color sky{0.1f, 0.2f, 0.9f};
};

class SceneContext : public TestContext {
 public:
  // Hands out its single child, owned by this context, so a new spawn overwrites the previous one
  // and its pointer must not be kept beyond that. The key is the same for each spawn, so that
  // repeated traces start from the same sampling key and can be compared closely.
  KUtils::KaloContext* newSpawnContext(int kind, const Color& weight, std::uint32_t flags, const Vector& dir) override {
    ClosuresTesting::startChild(child, *this, kind, weight, flags, dir);
    child.pathWeight = pathWeight * weight;
    child.dmcKey = 0x77;
    return &child;
  }
  SceneChild child;
};

// Stands in for an integrator in two ways: it returns a fixed answer, or, with fresh set, passes
// on what the closure's own sampler computes. It also records the exponent, the filter and the
// number of calls.
class FixedIntegrator : public KUtils::KaloIrradianceIntegrator {
 public:
  Color integrate(KUtils::KaloContext& rc, KUtils::IrradianceSampler& s, float e, const Color& f) override {
    exponent = e;
    filter = f;
    calls++;
    return fresh ? s.sampleIrradiance(rc) : answer;
  }
  bool fresh = false;
  Color answer{0.5f, 1.0f, 2.0f};
  float exponent = 0.0f;
  Color filter{0.0f};
  int calls = 0;
};

TEST(PhongClosure, AnIrradianceIntegratorStandsInForTheTrace) {
  SceneContext rc;
  lookAt(rc, Vector(1, 0, -1));
  PhongBSDF p = phong(rc, 0.5f, 16);
  FixedIntegrator fixed;
  p.irradianceIntegrator = &fixed;
  rc.result.setOpaqueBlack();
  p.traceForward(rc, 1);
  EXPECT_EQ(fixed.calls, 1);
  EXPECT_FLOAT_EQ(fixed.exponent, p.reflectionExponent);
  EXPECT_EQ(fixed.filter, p.reflectColor);
  // The closure multiplies the answer by the reflect colour itself, so an integrator must return
  // it unfiltered, even though it is given the filter: 0.5 * 0.8 = 0.4 in red.
  EXPECT_EQ(rc.result.color, fixed.answer * p.reflectColor);
  EXPECT_FLOAT_EQ(rc.result.transparency.r, 0.25f);
  EXPECT_FLOAT_EQ(rc.result.alpha.r, 0.75f);
  EXPECT_FLOAT_EQ(rc.result.alphaTransparency.r, 0.25f);
  // Estimate rays sample through the integrator only.
  rc.setSamplingMode(KUtils::samplingmode::kEstimate);
  EXPECT_EQ(p.getNumSamples(rc, 1), 16);
  p.irradianceIntegrator = nullptr;
  EXPECT_EQ(p.getNumSamples(rc, 1), 0);
  // The estimate mode has to be cleared here, or the closure without an integrator would take no
  // samples in the comparison below.
  rc.setSamplingMode(0);

  // A fresh estimate from the integrator's sampler is the traced one.
  for (float g : {0.0f, 0.5f, 0.9f, 1.0f}) {
    // Runs from the widest lobe to the perfect mirror. Both closures are built alike on the same
    // context and differ only in the integrator; the ASSERT on red rules out a match between two
    // black results.
    SCOPED_TRACE(g);
    PhongBSDF traced = phong(rc, g, 16), integrated = phong(rc, g, 16);
    FixedIntegrator pass;
    pass.fresh = true;
    integrated.irradianceIntegrator = &pass;
    rc.result.setOpaqueBlack();
    traced.traceForward(rc, 1);
    const Color t = rc.result.color;
    rc.result.setOpaqueBlack();
    integrated.traceForward(rc, 1);
    const Color i = rc.result.color;
    ASSERT_GT(t.r, 0.01f);
    EXPECT_NEAR(i.r, t.r, 1e-5f * t.r);
    EXPECT_NEAR(i.g, t.g, 1e-5f * t.g);
    EXPECT_NEAR(i.b, t.b, 1e-5f * t.b);
  }
}

TEST(PhongClosure, AMirrorFadesOverTheLastFractionOfItsDistance) {
  SceneContext rc;
  lookAt(rc, Vector(1, 0, -1));
  const Color traced(0.6f, 0.4f, 0.2f);
  // Full strength out to 8, none at 10.
  auto fading = [&rc](float glossiness) {
    PhongBSDF p = phong(rc, glossiness);
    p.maxDistOn = 1;
    p.maxDist = 10.0f;
    p.falloff = 0.2f;
    return p;
  };
  const struct {
    double hit;
    float k;  // the share of the traced colour kept
  } cases[] = {{5.0, 1.0f}, {8.0, 1.0f}, {9.0, 0.5f}, {9.9, 0.05f}};
  // The share kept is (maxDist - hit) / (maxDist * falloff), at most 1: a hit at 9 gives (10 - 9)
  // / 2 = 0.5. The rest is filled with the child's environment times its path weight, so red there
  // is 0.6 * 0.5 + 0.1 * 0.5 * 0.5 = 0.325.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hit);
    PhongBSDF p = fading(1.0f);
    int id = 0;
    KUtils::KaloContext* nc = p.getNewContext(rc, id, 1);
    ASSERT_EQ(nc, &rc.child);
    EXPECT_EQ(nc->tmax, 10.0);
    ASSERT_EQ(p.setupContext(rc, *nc, 0.5f, 1), 1.0f);
    EXPECT_EQ(nc->tmax, 10.0) << "the mirror's ray is not shortened";
    // The child is never traced here, so its mode, hit distance and path weight are set by hand.
    // This has to come after the spawn, which starts the child anew, and before getColor, which
    // uses them.
    rc.child.setSamplingMode(1);
    rc.child.hitDist = c.hit;
    rc.child.pathWeight = Color(0.5f);
    const Color got = p.getColor(rc, traced);
    const Color expected = traced * c.k + rc.child.sky * Color(0.5f) * (1.0f - c.k);
    EXPECT_NEAR(got.r, expected.r, 1e-5f);
    EXPECT_NEAR(got.g, expected.g, 1e-5f);
    EXPECT_NEAR(got.b, expected.b, 1e-5f);
  }
  // Glossy rays fade by their length instead, shortened at random over the
  // fall-off, and their colour passes unchanged.
  PhongBSDF p = fading(0.5f);
  int id = 0;
  KUtils::KaloContext* nc = p.getNewContext(rc, id, 1);
  ASSERT_NE(nc, nullptr);
  double shortest = 10.0;
  // The 64 evenly spread numbers cover the range of lengths, from 10 * (1 - 0.2) = 8 to 10.
  // Samples of weight 0 are skipped, as they give no ray to measure. The bound of 8.5 after the
  // loop shows that rays really are shortened.
  for (int i = 0; i < 64; i++) {
    nc->setSampleIndex(i, 64);
    if (p.setupContext(rc, *nc, (i + 0.5f) / 64.0f, 1) == 0.0f) continue;
    EXPECT_LE(nc->tmax, 10.0);
    EXPECT_GE(nc->tmax, 8.0 - 1e-6);
    shortest = std::min(shortest, nc->tmax);
  }
  EXPECT_LT(shortest, 8.5);
  rc.child.setSamplingMode(1);
  // A mirror hitting at 9.5 would keep only a quarter of its colour; the glossy lobe must return
  // it exactly, or the fade would be applied twice.
  rc.child.hitDist = 9.5;
  EXPECT_EQ(p.getColor(rc, traced), traced);
}

}  // namespace
