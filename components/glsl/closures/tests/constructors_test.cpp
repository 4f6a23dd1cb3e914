// The closure constructors: the values they give each BSDF (parameter
// mappings, clamps, defaults, the rules they share), the record they append
// and the list transparency, the context they leave as they found it,
// reused pool objects that answer like fresh ones, and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "closures_testing.h"
#include "glslclosures/bsdfpools.h"
#include "kalo/flags.h"
#include "kalo/ids.h"
#include "kalo/lights.h"
#include "kutils/exception.h"
#include "render_setup.h"

namespace {

using ClosuresTesting::SpawningContext;
using KUtils::ClosureArgs;
using KUtils::Color;
using KUtils::GLSLBSDFList;
using KUtils::GLSLBSDFPools;
using KUtils::Vector;
namespace rayflags = KUtils::rayflags;

// NaN compares false with each number, so a plain range check such as x < 0 lets it through. The
// tests pass it as roughness, glossiness, colour, normal and gamma to show that a constructor
// handles it on purpose.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Answers 1 for any context. With this manager on the context, makeDiffuse is expected to store
// multipleImportance 1, and with no manager at all 0.
class MISLights : public KUtils::KaloGlobalLightManager {
 public:
  int useMIS(const KUtils::KaloContext&) override { return 1; }
};

// Compares channel by channel within tol. EXPECT_NEAR fails when a difference is NaN, so these
// checks also catch a NaN that got through a clamp. Tests that expect bit-equal answers use
// EXPECT_EQ on the colours instead.
void expectColor(const Color& c, const Color& e, const char* what, float tol = 1e-6f) {
  EXPECT_NEAR(c.r, e.r, tol) << what;
  EXPECT_NEAR(c.g, e.g, tol) << what;
  EXPECT_NEAR(c.b, e.b, tol) << what;
}

void expectVector(const Vector& v, const Vector& e, const char* what, float tol = 1e-6f) {
  EXPECT_NEAR(v.x, e.x, tol) << what;
  EXPECT_NEAR(v.y, e.y, tol) << what;
  EXPECT_NEAR(v.z, e.z, tol) << what;
}

// A shading point on +z seen from 30 degrees, with pools for two threads.
class Constructors : public ::testing::Test {
 protected:
  // The context gets its normals and ray before the list is allocated for it. Tests then change rc
  // freely, since gtest builds a new fixture for each test and no setting carries over to the next
  // one.
  void SetUp() override {
    pools.init(2, -1);
    rc.normal = rc.gnormal = rc.origNormal = Vector(0, 0, 1);
    rc.rayDir = KUtils::normalize(Vector(0.5f, 0.0f, -0.866f));
    list = KUtils::allocGLSLBSDFList(pools, rc);
  }
  void TearDown() override {
    // The list goes back first, because it and the BSDFs in its records belong to the pools whose
    // memory the next call releases. rc is used here after the test body has ended, so a test that
    // points rc at one of its own locals must clear that pointer before it returns.
    pools.freeBSDFList(rc, list);
    pools.freeMem();
  }
  // Baseline arguments that tests alter one field at a time. The three colour channels differ, so
  // a swapped channel shows up. With transparency 0.25 the expected weighted colour is 0.75 * (1,
  // 0.5, 0.2) = (0.75, 0.375, 0.15), and 3 subdivisions give 3 * 3 = 9 samples.
  ClosureArgs args() {
    ClosureArgs a;
    a.context = &rc;
    a.list = list;
    a.color = Color(1.0f, 0.5f, 0.2f);
    a.transparency = Color(0.25f);
    a.normal = Vector(0, 0, 1);
    a.highlightGlossiness = a.reflectionGlossiness = 0.5f;
    a.subdivisions = 3;
    return a;
  }
  // The BSDF of the list's last record, as its class.
  template <class T>
  T* last() {
    // The cast is unchecked: T must be the class that the latest make call filled, and the list
    // must hold at least one record, or the index becomes -1. Call it right after the make call,
    // because the next one appends a newer record.
    return static_cast<T*>(list->record(list->getClosureCount() - 1).bsdf);
  }
  // Makes a closure of one of the four microfacet-family kinds.
  KUtils::GlossyBSDFBase* makeGlossy(int kind, const ClosureArgs& a) {
    // Each call appends a record to the fixture's list, so loops over the kinds make it grow. Any
    // kind not named here builds a GGX closure, so a new kind in kGlossyKinds needs its own case
    // or it would be tested as GGX.
    switch (kind) {
      case KUtils::closureBlinn: pools.makeBlinn(a); return last<KUtils::BlinnBSDF>();
      case KUtils::closureWard: pools.makeWard(a); return last<KUtils::WardBSDF>();
      case KUtils::closureCookTorrance: pools.makeCookTorrance(a); return last<KUtils::CookTorranceBSDF>();
      default: pools.makeGGX(a); return last<KUtils::GGXBSDF>();
    }
  }

  GLSLBSDFPools pools;
  SpawningContext rc;
  GLSLBSDFList* list = nullptr;
};

constexpr int kGlossyKinds[] = {KUtils::closureBlinn, KUtils::closureWard, KUtils::closureCookTorrance,
                                KUtils::closureGGX};

// A roughness above 0 turns Oren-Nayar on, 0 leaves plain Lambert (A = 1, B = 0), and one below
// -1e-6 makes the stored normal face the viewer. The small tolerance keeps a rounding error such
// as -1e-7 from switching the mode, and NaN acts like 0.
TEST_F(Constructors, DiffuseRoughnessGivesOrenNayarOrAViewerFacingNormal) {
  // With s = roughness squared, A = 1 - 0.5 s / (s + 0.33) and B = 0.45 s / (s + 0.09). For
  // roughness 0.5, s = 0.25, so A = 1 - 0.125 / 0.58 = 0.784483 and B = 0.1125 / 0.34 = 0.330882.
  // As s grows the two tend to 0.5 and 0.45, which the last two rows expect.
  const struct {
    float roughness;
    float a, b;
    int on;
    bool facesViewer;
  } cases[] = {
      {0.5f, 0.78448276f, 0.33088235f, 1, false},  // s = 0.25
      {1.0f, 0.62406015f, 0.41284404f, 1, false},
      {0.0f, 1.0f, 0.0f, 0, false},
      {-1e-7f, 1.0f, 0.0f, 0, false},  // not below -1e-6
      {-1.0f, 1.0f, 0.0f, 0, true},
      {kNaN, 1.0f, 0.0f, 0, false},
      // Roughnesses whose square overflows take the limit, not inf / inf.
      {1e20f, 0.5f, 0.45f, 1, false},
      {INFINITY, 0.5f, 0.45f, 1, false},
  };
  // Tilted away from both the context's +z normal and the direction to the viewer, so the check on
  // the stored normal can tell the three apart.
  const Vector n = KUtils::normalize(Vector(0.2f, 0.0f, 1.0f));
  for (const auto& c : cases) {
    ClosureArgs a = args();
    a.normal = n;
    pools.makeDiffuse(a, c.roughness);
    auto* b = last<KUtils::MyDiffuseBRDF>();
    SCOPED_TRACE(c.roughness);
    EXPECT_NEAR(b->orenNayarA, c.a, 1e-6f);
    EXPECT_NEAR(b->orenNayarB, c.b, 1e-6f);
    EXPECT_EQ(b->roughnessOn, c.on);
    const Vector expected = c.facesViewer ? -rc.rayDir : n;
    expectVector(b->storedNormal, expected, "stored normal");
    // Diffuse rays leave about the same normal that eval uses.
    EXPECT_EQ(b->frameBuilt, 1);
    expectVector(b->frame.n, expected, "sampling frame");
    EXPECT_NEAR(KUtils::dot(b->frame.u, expected), 0.0f, 1e-6f);
    // The frame has to be right-handed: v must equal n x u, not its negative. A dot product of 1
    // with that cross product tests the direction and the length at once.
    EXPECT_NEAR(KUtils::dot(b->frame.v, KUtils::cross(expected, b->frame.u)), 1.0f, 1e-5f);
  }
}

TEST_F(Constructors, DiffuseColourIsWeightedClampedAndFinal) {
  // A local that rc points to from the next line on. The pointer is set back to null further down,
  // which both tests the case without a manager and keeps TearDown from seeing a dead object.
  MISLights lights;
  rc.lightManager = &lights;
  ClosureArgs a = args();
  a.color = Color(0.8f, 0.6f, 2.0f);
  a.transparency = Color(0.25f, -1.0f, 0.5f);
  pools.makeDiffuse(a, 0.0f);
  auto* b = last<KUtils::MyDiffuseBRDF>();
  expectColor(b->transparency, Color(0.25f, 0.0f, 0.5f), "clamped transparency");
  // Transparency is clamped before it weights the colour. Per channel: 0.75 * 0.8 = 0.6, then (1 -
  // 0) * 0.6 = 0.6 since -1 became 0, then 0.5 * 2.0 = 1.0. With the raw -1 the middle channel
  // would have come out as 2 * 0.6 = 1.2.
  expectColor(b->diffuseColor, Color(0.6f, 0.6f, 1.0f), "(1 - T) colour, clamped");
  EXPECT_EQ(b->colorComplete, 1);
  EXPECT_EQ(b->colorTexture, nullptr);
  EXPECT_EQ(b->multipleImportance, 1);
  EXPECT_EQ(b->useIrradianceMap, 1);
  EXPECT_EQ(b->doubleSided, 1);
  // The record keeps the closure's own colour.
  const KUtils::GLSLClosureRecord& r = list->record(0);
  EXPECT_EQ(r.kind, KUtils::closureDiffuse);
  // The record holds the colour before weighting and clamping, here with 2.0 still in blue, while
  // its transparency is the clamped one. Code that reads records must not take the colour as
  // already scaled by 1 - T.
  expectColor(r.color, a.color, "record colour");
  expectColor(r.transparency, Color(0.25f, 0.0f, 0.5f), "record transparency");

  // The colour exponent of the settings, except on shadow rays.
  rc.ownSettings.gammaOn = 1;
  rc.ownSettings.gamma = 2.0f;
  rc.lightManager = nullptr;
  a.color = Color(0.5f);
  a.transparency = Color(0.0f);
  pools.makeDiffuse(a, 0.0f);
  // The exponent is applied to the colour: 0.5 to the power 2 is 0.25. Transparency is 0 here, so
  // the weighting by 1 - T does not hide the effect.
  expectColor(last<KUtils::MyDiffuseBRDF>()->diffuseColor, Color(0.25f), "colour^2");
  EXPECT_EQ(last<KUtils::MyDiffuseBRDF>()->multipleImportance, 0);
  rc.rayFlags = rayflags::kShadow;
  pools.makeDiffuse(a, 0.0f);
  expectColor(last<KUtils::MyDiffuseBRDF>()->diffuseColor, Color(0.5f), "shadow ray");

  // Flipped normals: the stored normal is the unflipped one.
  rc.rayFlags = 0;
  rc.normalFlipped = 1;
  pools.makeDiffuse(a, 0.0f);
  expectVector(last<KUtils::MyDiffuseBRDF>()->storedNormal, Vector(0, 0, -1), "flipped");
}

// Checks how traceMode changes the transparency, and that Phong and the four glossy kinds follow
// the same rule. Modes 0 and 2 make the transparency white, while mode 1 keeps the closure's own
// 0.25.
TEST_F(Constructors, PhongTraceModesSamplesExponentsAndDefaults) {
  const struct {
    int traceMode;
    float transparency;
  } modes[] = {{0, 1.0f}, {1, 0.25f}, {2, 1.0f}};
  for (const auto& m : modes) {
    ClosureArgs a = args();
    a.traceMode = m.traceMode;
    a.softTerminator = 0.3f;
    pools.makePhong(a);
    auto* b = last<KUtils::PhongBSDF>();
    SCOPED_TRACE(m.traceMode);
    // The reflect colour is scaled by 1 - T before the trace mode makes the
    // transparency white.
    expectColor(b->reflectColor, Color(0.75f, 0.375f, 0.15f), "reflect colour");
    expectColor(b->transparency, Color(m.transparency), "transparency");
    EXPECT_EQ(b->traceMode, m.traceMode);
    EXPECT_EQ(b->sampleCount, 9);
    // The exponent is 1 / (1 - g)^3.5 - 1. For g = 0.5 that is 2^3.5 - 1 = 11.3137 - 1 = 10.3137.
    // Highlight and reflection get the same value because args() sets both glossinesses to 0.5.
    EXPECT_NEAR(b->highlightExponent, 10.3137085f, 1e-4f);
    EXPECT_NEAR(b->reflectionExponent, 10.3137085f, 1e-4f);
    EXPECT_EQ(b->spawnKind, 1);
    EXPECT_EQ(b->giMode, 1);
    EXPECT_FLOAT_EQ(b->cutoff, 0.001f);
    EXPECT_EQ(b->alphaMode, 0);
    EXPECT_FLOAT_EQ(b->softTerminator, 0.3f);
    EXPECT_EQ(b->maxDistOn, 0);
    EXPECT_EQ(b->spawned, nullptr);
    EXPECT_EQ(b->channelFilter, nullptr);
    expectColor(b->exitColor, Color(0.0f), "exit colour");
    // Mirroring about +z only changes the sign of z, so the expected direction can be written down
    // without the general formula.
    expectVector(b->mirrorDir, Vector(rc.rayDir.x, 0.0f, -rc.rayDir.z), "mirror direction");
    for (int kind : kGlossyKinds) {
      KUtils::GlossyBSDFBase* g = makeGlossy(kind, a);
      EXPECT_EQ(g->tracingMode, m.traceMode) << kind;
      expectColor(g->reflectionColor, Color(0.75f, 0.375f, 0.15f), "glossy reflect colour");
      expectColor(g->transparency, Color(m.transparency), "glossy transparency");
      EXPECT_FLOAT_EQ(g->soften, 0.3f) << kind;
      EXPECT_EQ(g->alphaMode, 0) << kind;
      EXPECT_EQ(g->dimOn, 0) << kind;
      expectColor(g->exitColor, Color(0.0f), "glossy exit colour");
    }
  }
  ClosureArgs a = args();
  a.highlightGlossiness = 0.0f;
  a.reflectionGlossiness = 1.0f;
  pools.makePhong(a);
  // The two ends of the mapping: g = 0 gives 1 / 1 - 1 = 0, the widest lobe, and g = 1 would
  // divide by zero, so -1 stands for a perfect mirror. Both are compared exactly, since -1 is a
  // marker and not a computed result.
  EXPECT_EQ(last<KUtils::PhongBSDF>()->highlightExponent, 0.0f);
  EXPECT_EQ(last<KUtils::PhongBSDF>()->reflectionExponent, -1.0f);
}

// The maximum depth and reflection-off rules, as every reflecting closure
// applies them.
TEST_F(Constructors, MaximumDepthAndReflectionOffFollowTheRules) {
  // The pool's depth limit applies unless it is -1 or the settings override it; then the settings'
  // limit counts. Reflection goes off once the ray's depth reaches the limit: with pool limit 3
  // and settings limit 5, depth 3 is off, but with the override the limit is 5 and depth 3 is
  // still on. Rows give the fields in declaration order, inputs first and the two expected values
  // last.
  const struct {
    const char* name;
    int poolDepth, settingsDepth, override_, depth;
    int reflectionsOn = 1, backSide = 0, doubleSided = 1;
    std::uint32_t flags = 0;
    int secondary = 0;
    int maxDepth, off;
  } cases[] = {
      {"settings depth", -1, 5, 0, 4, 1, 0, 1, 0, 0, 5, 0},
      {"at the settings depth", -1, 5, 0, 5, 1, 0, 1, 0, 0, 5, 1},
      {"own depth", 3, 5, 0, 3, 1, 0, 1, 0, 0, 3, 1},
      {"below own depth", 3, 5, 0, 2, 1, 0, 1, 0, 0, 3, 0},
      {"override", 3, 5, 1, 3, 1, 0, 1, 0, 0, 5, 0},
      {"reflections off", -1, 5, 0, 0, 0, 0, 1, 0, 0, 5, 1},
      {"back of a one-sided closure", -1, 5, 0, 0, 1, 1, 0, 0, 0, 5, 1},
      {"back of a two-sided closure", -1, 5, 0, 0, 1, 1, 1, 0, 0, 5, 0},
      {"GI ray", -1, 5, 0, 0, 1, 0, 1, rayflags::kGI, 0, 5, 1},
      {"GI ray with secondary reflections", -1, 5, 0, 0, 1, 0, 1, rayflags::kGI, 1, 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each field that a row controls is written again for each row, because the pools and rc are
    // shared by the whole loop. A new column needs its assignment here, or the value of the row
    // before would stay in force.
    pools.maxTraceDepth = c.poolDepth;
    rc.ownSettings.maxRayDepth = c.settingsDepth;
    rc.ownSettings.overrideDepth = c.override_;
    rc.ownSettings.reflectionsOn = c.reflectionsOn;
    rc.ownSettings.secondaryReflections = c.secondary;
    rc.rayDepth = c.depth;
    rc.backSide = c.backSide;
    rc.rayFlags = c.flags;
    ClosureArgs a = args();
    a.doubleSided = c.doubleSided;
    pools.makePhong(a);
    // maxDepth is the limit chosen, whereas reflectionOff is the decision made from it and from
    // the other switches. A row such as "reflections off" therefore still expects the limit 5
    // beside an off value of 1.
    EXPECT_EQ(last<KUtils::PhongBSDF>()->maxDepth, c.maxDepth);
    EXPECT_EQ(last<KUtils::PhongBSDF>()->reflectionOff, c.off) << "phong";
    EXPECT_EQ(last<KUtils::PhongBSDF>()->doubleSided, c.doubleSided);
    EXPECT_EQ(last<KUtils::PhongBSDF>()->backSide, c.backSide);
    for (int kind : kGlossyKinds) {
      KUtils::GlossyBSDFBase* g = makeGlossy(kind, a);
      EXPECT_EQ(g->maxDepth, c.maxDepth) << kind;
      EXPECT_EQ(g->reflectionDisabled, c.off) << kind;
      EXPECT_EQ(g->doubleSided, c.doubleSided) << kind;
      EXPECT_EQ(g->setupSide, c.backSide) << kind;
    }
    pools.makeMirror(a);
    EXPECT_EQ(last<KUtils::MirrorBRDF>()->maxDepth, c.maxDepth);
    EXPECT_EQ(last<KUtils::MirrorBRDF>()->reflectionOff, c.off) << "mirror";
    EXPECT_EQ(last<KUtils::MirrorBRDF>()->doubleSided, c.doubleSided);
    pools.makeDiffuse(a, 0.0f);
    // The diffuse closure traces no reflection, so just its two side fields are checked here.
    EXPECT_EQ(last<KUtils::MyDiffuseBRDF>()->doubleSided, c.doubleSided);
    EXPECT_EQ(last<KUtils::MyDiffuseBRDF>()->setupSide, c.backSide);
  }
}

TEST_F(Constructors, GI_EngineRaysCarryTheColourMultiplier) {
  // The multiplier counts only when the ray carries kWeightRecord and hasWeightRecord is set. With
  // the flag alone the factor must be 1, even though weightRecord already holds 0.5. Transparency
  // is 0, so the expected colour is simply the closure's colour times k.
  for (int has : {0, 1}) {
    rc.rayFlags = rayflags::kWeightRecord;
    rc.hasWeightRecord = has;
    rc.weightRecord = 0.5f;
    const float k = has ? 0.5f : 1.0f;
    ClosureArgs a = args();
    a.transparency = Color(0.0f);
    pools.makePhong(a);
    expectColor(last<KUtils::PhongBSDF>()->reflectColor, a.color * k, "phong");
    for (int kind : kGlossyKinds) expectColor(makeGlossy(kind, a)->reflectionColor, a.color * k, "glossy");
    pools.makeMirror(a);
    expectColor(last<KUtils::MirrorBRDF>()->reflectColor, a.color * k, "mirror");
    // Not the diffuse closure's colour.
    pools.makeDiffuse(a, 0.0f);
    expectColor(last<KUtils::MyDiffuseBRDF>()->diffuseColor, a.color, "diffuse");
  }
}

TEST_F(Constructors, MicrofacetFamilyMapsGlossinessByItsOwnRule) {
  // Blinn uses the same exponent as Phong: 1 / 0.6^3.5 - 1, about 4.977 for g = 0.4. The other
  // three kinds take a squared roughness instead, (1 - 0.4)^2 = 0.36. For GGX the roughness stops
  // at 0.995, so g = 0 gives 0.995^2 = 0.990025 where Cook-Torrance gives 1.
  const float blinn04 = 1.0f / std::pow(0.6f, 3.5f) - 1.0f;
  const struct {
    int kind;
    float g;
    float parameter;
  } cases[] = {
      {KUtils::closureBlinn, 0.4f, blinn04},     {KUtils::closureBlinn, 1.0f, -1.0f},
      {KUtils::closureWard, 0.4f, 0.36f},        {KUtils::closureCookTorrance, 0.4f, 0.36f},
      {KUtils::closureCookTorrance, 0.0f, 1.0f}, {KUtils::closureGGX, 0.4f, 0.36f},
      {KUtils::closureGGX, 0.0f, 0.990025f},  // 1 - g clamped to 0.995
  };
  for (const auto& c : cases) {
    ClosureArgs a = args();
    a.highlightGlossiness = a.reflectionGlossiness = c.g;
    KUtils::GlossyBSDFBase* b = makeGlossy(c.kind, a);
    SCOPED_TRACE(c.kind);
    // The tolerance scales with the expected value, since float error in the power grows with the
    // exponent. It would be zero for an expected parameter of 0, so a row like that would demand
    // an exact match.
    EXPECT_NEAR(b->highlightExponent, c.parameter, 1e-5f * std::fabs(c.parameter));
    EXPECT_NEAR(b->reflectionExponent, c.parameter, 1e-5f * std::fabs(c.parameter));
    EXPECT_EQ(list->record(list->getClosureCount() - 1).kind, c.kind);
    // Sampled directions keep their density: none is mirrored onto another.
    EXPECT_EQ(b->fixBelow, 0);
    EXPECT_EQ(b->samples, 9);
    EXPECT_EQ(b->samplerId, 1);
    EXPECT_EQ(b->rayFlagMode, 1);
    EXPECT_FLOAT_EQ(b->cutoff, 0.001f);
    expectColor(b->reflectionColor, Color(0.75f, 0.375f, 0.15f), "reflect colour");
  }
  // Each object came from the pool of its kind.
  for (int kind : kGlossyKinds) {
    // The loop above made one object per row and freed none, so the pool of a kind must have as
    // many in use as the table has rows of that kind: two for Blinn, Cook-Torrance and GGX, one
    // for Ward.
    int made = 0;
    for (const auto& c : cases) made += c.kind == kind;
    EXPECT_EQ(pools.inUse(kind, 0), made) << kind;
  }
}

// Anisotropy stretches the tangent frame that the lobe is measured in. With N = +z and the axis
// +x, A = N x axis = +y and B = A x N = +x. For 0.5, A is scaled by 1 / (1 - 0.5) = 2 and B by
// 0.5; for -0.5 the two factors change places. A rotation of 45 degrees turns both about N before
// the scaling.
TEST_F(Constructors, MicrofacetFamilyFrames) {
  const Vector n(0, 0, 1);
  const float s = std::sqrt(0.5f);
  const struct {
    const char* name;
    float anisotropy, rotation;
    Vector axis;
    Vector u, v;
  } cases[] = {
      {"isotropic", 0.0f, 0.0f, Vector(1, 0, 0), Vector(-1, 0, 0), Vector(0, -1, 0)},
      // A = N x axis, B = A x N, stretched by the anisotropy.
      {"stretched", 0.5f, 0.0f, Vector(1, 0, 0), Vector(0, 2, 0), Vector(0.5f, 0, 0)},
      {"squeezed", -0.5f, 0.0f, Vector(1, 0, 0), Vector(0, 0.5f, 0), Vector(2, 0, 0)},
      {"rotated", 0.5f, 3.14159265f / 4.0f, Vector(1, 0, 0), Vector(-s * 2, s * 2, 0), Vector(s * 0.5f, s * 0.5f, 0)},
      // An axis along the normal gives no direction: the isotropic tangent.
      {"axis along the normal", 0.5f, 0.0f, Vector(0, 0, 1), Vector(-2, 0, 0), Vector(0, -0.5f, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClosureArgs a = args();
    a.anisotropy = c.anisotropy;
    a.anisotropyRotation = c.rotation;
    a.anisotropyAxis = c.axis;
    for (int kind : kGlossyKinds) {
      KUtils::GlossyBSDFBase* b = makeGlossy(kind, a);
      expectVector(b->frameU, c.u, "U", 1e-5f);
      expectVector(b->frameV, c.v, "V", 1e-5f);
      expectVector(b->frameN, n, "W");
      // The stored inverse takes the frame's columns back to the axes.
      const Vector m[3] = {b->frameU, b->frameV, b->frameN};
      for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
          // Row i of the inverse times column j of the frame has to give the identity matrix. A
          // transpose would not do as the inverse once the frame is stretched: a U of length 2
          // gives 4 with itself, not 1.
          const float x =
              b->inverseFrame[i][0] * m[j].x + b->inverseFrame[i][1] * m[j].y + b->inverseFrame[i][2] * m[j].z;
          EXPECT_NEAR(x, i == j ? 1.0f : 0.0f, 1e-5f);
        }
    }
  }
  // Full anisotropy: a mirror, isotropic.
  ClosureArgs a = args();
  // By the scaling above, an anisotropy of 1 would need the factor 1 / (1 - 1). The constructors
  // are expected to store the mirror marker -1 for both exponents and to reset the anisotropy to
  // 0, so that no infinite frame is built.
  a.anisotropy = 1.0f;
  a.anisotropyAxis = Vector(1, 0, 0);
  for (int kind : kGlossyKinds) {
    KUtils::GlossyBSDFBase* b = makeGlossy(kind, a);
    EXPECT_EQ(b->highlightExponent, -1.0f) << kind;
    EXPECT_EQ(b->reflectionExponent, -1.0f) << kind;
    EXPECT_EQ(b->anisotropy, 0.0f) << kind;
  }
}

TEST_F(Constructors, GGXGammaPicksTheDistribution) {
  // Gamma selects one of three distributions, numbered 0 to 2. A value far outside the range and
  // NaN both give -1 and are not moved to the nearest kind.
  const struct {
    float gamma;
    int kind;
  } cases[] = {{2.0f, 1}, {1.0f, 0}, {3.0f, 2}, {5000.0f, -1}, {kNaN, -1}};
  for (const auto& c : cases) {
    ClosureArgs a = args();
    a.gamma = c.gamma;
    pools.makeGGX(a);
    EXPECT_EQ(last<KUtils::GGXBSDF>()->kind, c.kind) << c.gamma;
  }
  // What every native passes.
  pools.makeGGX(ClosureArgs{&rc, list});
  EXPECT_EQ(last<KUtils::GGXBSDF>()->kind, 1);
}

// Tests when a mirror is dropped. The mean of the weighted colour decides: 0.75 * 0.002 / 3 =
// 0.0005 is below 0.001 and turns it off, while 0.75 * 0.006 / 3 = 0.0015 keeps it. On the back of
// a one-sided closure it is off too, and the transparency becomes white so that light passes
// straight through.
TEST_F(Constructors, MirrorOffWhenItCarriesNothingAndClearOnTheBackOfOneSide) {
  const struct {
    const char* name;
    Color color;
    int backSide, doubleSided;
    int off;
    float transparency;
  } cases[] = {
      {"front", Color(1.0f), 0, 1, 0, 0.25f},
      {"mean weight below 0.001", Color(0.002f, 0.0f, 0.0f), 0, 1, 1, 0.25f},  // 0.75 * 0.002 / 3
      {"mean weight above 0.001", Color(0.006f, 0.0f, 0.0f), 0, 1, 0, 0.25f},
      {"back of one side", Color(1.0f), 1, 0, 1, 1.0f},
      {"back of two sides", Color(1.0f), 1, 1, 0, 0.25f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rc.backSide = c.backSide;
    ClosureArgs a = args();
    a.color = c.color;
    a.doubleSided = c.doubleSided;
    pools.makeMirror(a);
    auto* b = last<KUtils::MirrorBRDF>();
    EXPECT_EQ(b->reflectionOff, c.off);
    expectColor(b->transparency, Color(c.transparency), "transparency");
    // reflectionOn stays 1 even in the rows that expect reflectionOff to be 1. The two fields are
    // separate, and only reflectionOff holds the outcome of the rules.
    EXPECT_EQ(b->reflectionOn, 1);
    EXPECT_EQ(b->alphaMode, 0);
    expectColor(b->exitColor, Color(0.0f), "exit colour");
  }
}

// The closure's normal holds while the BSDF is filled and in what it keeps;
// the context has its own normal back afterwards.
TEST_F(Constructors, TheClosureNormalIsSwappedInAndOut) {
  const Vector own = KUtils::normalize(Vector(0.3f, 0.0f, 1.0f));
  ClosureArgs a = args();
  a.normal = own;
  // The mirror formula d - 2 (d . n) n, worked out with the closure's normal. It gives about
  // (0.894, 0, 0.448), whereas the context's own +z normal would give (0.5, 0, 0.866), so a BSDF
  // that used the wrong normal fails clearly.
  const Vector expectedMirror = rc.rayDir - own * (2.0f * KUtils::dot(rc.rayDir, own));
  pools.makeDiffuse(a, 0.0f);
  pools.makePhong(a);
  expectVector(last<KUtils::PhongBSDF>()->normal, own, "phong");
  expectVector(last<KUtils::PhongBSDF>()->mirrorDir, expectedMirror, "phong mirror", 1e-5f);
  for (int kind : kGlossyKinds) expectVector(makeGlossy(kind, a)->normal, own, "glossy");
  pools.makeMirror(a);
  expectVector(rc.normal, Vector(0, 0, 1), "context normal restored");
  for (int i = 0; i < list->getClosureCount(); i++) expectVector(list->record(i).normal, own, "record normal");

  // Traced after the shader ran: still about the closure's normal.
  auto* m = last<KUtils::MirrorBRDF>();
  int id = 0;
  // By now rc.normal is +z again, so the mirror ray can only come out right if the BSDF kept the
  // closure's normal or the direction derived from it. Reading the normal from the context at this
  // point would break it.
  KUtils::KaloContext* nc = m->getNewContext(rc, id, 1);
  ASSERT_NE(nc, nullptr);
  ASSERT_EQ(m->setupContext(rc, *nc, 0.5f, 1), 1.0f);
  expectVector(nc->rayDir, expectedMirror, "mirror ray", 1e-5f);

  // Glossiness 1 makes Phong a perfect mirror, so setupContext must return the exact mirror
  // direction with weight 1, whatever the random number 0.5 is.
  a.reflectionGlossiness = 1.0f;
  pools.makePhong(a);
  auto* p = last<KUtils::PhongBSDF>();
  ASSERT_EQ(p->setupContext(rc, rc.child, 0.5f, 1), 1.0f);
  expectVector(rc.child.rayDir, expectedMirror, "phong mirror ray", 1e-5f);

  // A normal that is no direction leaves the point's own; a long one is
  // made unit.
  a.normal = Vector(0, 0, 0);
  pools.makePhong(a);
  expectVector(last<KUtils::PhongBSDF>()->normal, Vector(0, 0, 1), "zero normal");
  a.normal = Vector(kNaN, 0, 1);
  pools.makeMirror(a);
  expectVector(list->record(list->getClosureCount() - 1).normal, Vector(0, 0, 1), "NaN normal");
  a.normal = Vector(0, 3, 4);
  // The vector (0, 3, 4) has length 5, so the stored normal must be (0, 0.6, 0.8). Without that
  // step the dot products taken with it would be five times too large.
  pools.makePhong(a);
  expectVector(last<KUtils::PhongBSDF>()->normal, Vector(0, 0.6f, 0.8f), "unit normal");
}

TEST_F(Constructors, HairRecordsWhatItIsHandedAndSanitisesItsParameters) {
  ClosureArgs a = args();
  a.normal = KUtils::normalize(Vector(0.0f, -1.0f, 1.0f));
  KUtils::GLSLHairColors colors;
  colors.diffuse = Color(1.5f, 0.2f, 0.1f);
  colors.transparency = Color(0.25f, 1.5f, 0.0f);
  colors.tangent = Vector(1, 0, 0);
  KUtils::GLSLHairParams params;
  params.primary = Color(0.3f);
  params.transmission = Color(0.4f);
  // One bad value per lobe. NaN and -1 count as 0 and give width 1, 2.0 is capped at 0.999 and
  // gives 0.001, and 0.5 passes unchanged. The cap keeps the width above zero.
  params.glossiness[0] = kNaN;
  params.glossiness[1] = 2.0f;
  params.glossiness[2] = -1.0f;
  params.glossiness[3] = 0.5f;
  params.lightMult = kNaN;
  pools.makeHair(a, colors, params);
  auto* b = last<KUtils::MaxHairBSDF>();
  const KUtils::GLSLClosureRecord& r = list->record(0);
  EXPECT_EQ(r.kind, KUtils::closureHair);
  // The colour 1.5 is recorded without a clamp. The transparency comes from the hair colours and
  // not from the general closure arguments, whose grey 0.25 would give a different record.
  expectColor(r.color, colors.diffuse, "record colour as handed over");
  expectColor(r.transparency, Color(0.25f, 1.0f, 0.0f), "record transparency");
  expectVector(r.normal, a.normal, "record normal");
  expectVector(rc.normal, Vector(0, 0, 1), "context normal restored");
  EXPECT_EQ(pools.inUse(KUtils::closureHair, 0), 1);
  // Widths 1 - g s at diffuse depth 0 (s = 1), g in [0, 0.999].
  EXPECT_FLOAT_EQ(b->width[0], 1.0f);
  EXPECT_NEAR(b->width[1], 0.001f, 1e-6f);
  EXPECT_FLOAT_EQ(b->width[2], 1.0f);
  EXPECT_FLOAT_EQ(b->width[3], 0.5f);
  expectVector(b->axisT, Vector(1, 0, 0), "strand");
  EXPECT_EQ(b->lightMult, 1.0f);

  // All black: no component to sample; a strand that is no direction.
  colors.diffuse = Color(0.0f);
  colors.tangent = Vector(kNaN, 0, 0);
  params.primary = params.transmission = Color(0.0f);
  pools.makeHair(a, colors, params);
  b = last<KUtils::MaxHairBSDF>();
  // With no component carrying any colour, the probabilities cannot be normalised by their sum,
  // which is zero. They must stay 0, and setupContext must then refuse each sample by returning 0.
  for (float p : b->probability) EXPECT_EQ(p, 0.0f);
  // A NaN or an infinity in any term makes the whole sum non-finite, so one check covers all the
  // components added here.
  EXPECT_TRUE(std::isfinite(b->axisT.x + b->axisT.y + b->axisT.z + b->axisA1.x + b->axisA2.y));
  for (float u : {0.0f, 0.5f, 0.99f}) EXPECT_EQ(b->setupContext(rc, rc.child, u, 2), 0.0f) << "samples nothing";
}

// Past the settings' number of transparent surfaces a transparency counts
// as opaque (all but glass and light, whose transparency is their own).
TEST_F(Constructors, TransparencyPassesTheRenderersCutOff) {
  rc.ownSettings.maxTransparencyLevels = 2;
  for (int level : {1, 2}) {
    SCOPED_TRACE(level);
    rc.transparencyLevel = level;
    // The cut-off starts when the level equals the maximum, not one past it. At level 1 the
    // transparency stays 0.25 and the diffuse colour is 0.8 * 0.75 = 0.6; at level 2 it is 0 and
    // the colour is the full 0.8. The cut comes before the weighting, so the surface gains what it
    // no longer lets through.
    const float t = level >= 2 ? 0.0f : 0.25f;
    ClosureArgs a = args();
    a.color = Color(0.8f);
    pools.makeDiffuse(a, 0.0f);
    expectColor(last<KUtils::MyDiffuseBRDF>()->transparency, Color(t), "diffuse");
    expectColor(last<KUtils::MyDiffuseBRDF>()->diffuseColor, Color(0.8f * (1.0f - t)), "diffuse colour");
    pools.makePhong(a);
    expectColor(last<KUtils::PhongBSDF>()->transparency, Color(t), "phong");
    expectColor(last<KUtils::PhongBSDF>()->reflectColor, Color(0.8f * (1.0f - t)), "phong colour");
    for (int kind : kGlossyKinds) expectColor(makeGlossy(kind, a)->transparency, Color(t), "glossy");
    pools.makeMirror(a);
    expectColor(last<KUtils::MirrorBRDF>()->transparency, Color(t), "mirror");
    // The record keeps the closure's own.
    expectColor(list->record(list->getClosureCount() - 1).transparency, Color(0.25f), "record");
  }
}

TEST_F(Constructors, GlassTakesItsOwnTransparencyIndexAndSamples) {
  rc.ownSettings.maxTransparencyLevels = 1;
  rc.transparencyLevel = 1;  // the renderer would cut a closure's transparency here
  ClosureArgs a = args();
  a.color = Color(1.0f, 0.8f, 2.0f);
  a.transparency = Color(0.25f, 1.5f, -1.0f);
  pools.makeGlass(a, 0.5f, 1.33f, 3);
  auto* g = last<KUtils::GlossyGlassBRDF>();
  expectColor(g->transparency, Color(0.25f, 1.0f, 0.0f), "clamped, not cut");
  // Each channel uses its own clamped transparency: 0.75 * 1 = 0.75, then (1 - 1) * 0.8 = 0, then
  // 1 * 2 clamped to 1.
  expectColor(g->refractColor, Color(0.75f, 0.0f, 1.0f), "(1 - t) colour, clamped");
  EXPECT_FLOAT_EQ(g->ior, 1.33f);
  EXPECT_EQ(g->sampleCount, 9);
  EXPECT_FLOAT_EQ(g->glossiness, 0.5f);
  EXPECT_NEAR(g->exponent, 10.3137085f, 1e-4f);
  EXPECT_FLOAT_EQ(g->cutoff, 0.001f);
  EXPECT_EQ(list->getHasGlass(), 1);
  EXPECT_EQ(list->record(0).kind, KUtils::closureGlass);
  EXPECT_EQ(pools.inUse(KUtils::closureGlass, 0), 1);
  // Refracted about the closure's normal, which the context shows meanwhile.
  a.normal = KUtils::normalize(Vector(0.3f, 0.0f, 1.0f));
  pools.makeGlass(a, 1.0f, 1.5f, 1);
  g = last<KUtils::GlossyGlassBRDF>();
  const float eta = 1.0f / 1.5f, c = -KUtils::dot(rc.rayDir, a.normal);
  // Snell's law in vector form for a ray entering a medium of index 1.5, where c is the cosine of
  // the angle of incidence about the closure's normal. The root is of about 0.765 here, so there
  // is no total reflection and the expected direction is real.
  const Vector expected = rc.rayDir * eta + a.normal * (eta * c - std::sqrt(1.0f - eta * eta * (1.0f - c * c)));
  expectVector(g->refractDir, expected, "refraction", 1e-5f);
  expectVector(rc.normal, Vector(0, 0, 1), "context normal restored");
  // GI-engine rays: the colour multiplier.
  rc.rayFlags = KUtils::rayflags::kWeightRecord;
  rc.hasWeightRecord = 1;
  rc.weightRecord = 0.5f;
  a.transparency = Color(0.0f);
  a.color = Color(1.0f);
  pools.makeGlass(a, 1.0f, 1.5f, 1);
  expectColor(last<KUtils::GlossyGlassBRDF>()->refractColor, Color(0.5f), "multiplier");
}

TEST_F(Constructors, LightEmitsItsColourUnlessTheRenderAsksForBlack) {
  ClosureArgs a = args();
  a.color = Color(2.0f, 1.0f, 0.5f);
  a.transparency = Color(0.5f, 3.0f, -1.0f);
  a.doubleSided = 0;
  const Vector n = rc.normal;
  pools.makeLight(a, 1);
  auto* l = last<KUtils::LightBSDF>();
  // Emission is not clamped, unlike the reflecting colours: 2.0 stays 2.0, since a light may be
  // brighter than 1.
  expectColor(l->emission, a.color, "emission");
  // Above 1 the closure would pass on more light than reaches it.
  expectColor(l->transparency, Color(0.5f, 1.0f, 0.0f), "transparency");
  EXPECT_EQ(l->doubleSided, 0);
  EXPECT_EQ(l->backEmission, 1);
  EXPECT_EQ(l->backSide, 0);
  EXPECT_EQ(list->record(0).kind, KUtils::closureLight);
  expectVector(list->record(0).normal, n, "record normal");
  rc.backSide = 1;
  pools.makeLight(a, 0);
  EXPECT_EQ(last<KUtils::LightBSDF>()->backSide, 1);
  EXPECT_EQ(last<KUtils::LightBSDF>()->backEmission, 0);

  // The render's flag that light closures emit nothing.
  KUtils::testing::RenderSetup render;
  int flag = 1;
  // The frame data is given the address of flag. Further down flag is set to 0 without another
  // setItem, so the test relies on the constructor reading the present value through that address
  // at each call.
  render.core.getFrameData()->setItem(KUtils::ids::kLightBSDFsBlackFlag, &flag);
  rc.core = &render.core;
  pools.makeLight(a, 0);
  expectColor(last<KUtils::LightBSDF>()->emission, Color(0.0f), "black");
  flag = 0;
  pools.makeLight(a, 0);
  expectColor(last<KUtils::LightBSDF>()->emission, a.color, "flag clear");
  // render is a local and ends with this test body, while TearDown still hands rc to the pools.
  // Clearing the pointer keeps it from dangling there.
  rc.core = nullptr;
}

TEST_F(Constructors, ListTransparencyMultipliesTheClampedTransparencies) {
  ClosureArgs a = args();
  a.transparency = Color(0.5f);
  pools.makeDiffuse(a, 0.0f);
  pools.makePhong(a);
  expectColor(list->getListTransparency(), Color(0.25f), "0.5 x 0.5");
  // Above 1 the list would pass on more than arrives; NaN would spread.
  a.transparency = Color(2.0f, kNaN, -1.0f);
  pools.makeMirror(a);
  // The product so far is 0.25 per channel and the clamped factors are (1, 0, 0). If a raw NaN
  // entered the product, no later closure could remove it, because NaN times anything is NaN.
  expectColor(list->getListTransparency(), Color(0.25f, 0.0f, 0.0f), "clamped");
  expectColor(list->record(2).transparency, Color(1.0f, 0.0f, 0.0f), "record");
  EXPECT_EQ(list->getClosureCount(), 3);
  EXPECT_EQ(list->getHasGlass(), 0);
}

TEST_F(Constructors, BadArgumentsAreTakenAtTheNearestSoundValue) {
  ClosureArgs a = args();
  // A glossiness below 0 is not a mirror; NaN is 0.
  a.highlightGlossiness = -1.0f;
  a.reflectionGlossiness = kNaN;
  a.color = Color(kNaN, 2.0f, -1.0f);
  a.transparency = Color(0.0f);
  a.subdivisions = -3;
  a.softTerminator = kNaN;
  pools.makePhong(a);
  auto* p = last<KUtils::PhongBSDF>();
  EXPECT_EQ(p->highlightExponent, 0.0f);
  EXPECT_EQ(p->reflectionExponent, 0.0f);
  EXPECT_EQ(p->highlightGlossiness, 0.0f);
  expectColor(p->reflectColor, Color(0.0f, 1.0f, 0.0f), "colour");
  // The sign of the subdivisions is ignored: -3 counts as 3 and gives 9 samples.
  EXPECT_EQ(p->sampleCount, 9);
  EXPECT_EQ(p->softTerminator, 0.0f);

  // The square would be 2^60, far outside an int. The size is therefore capped at 1000 before
  // squaring, which gives the 1000 * 1000 samples expected below.
  a.subdivisions = 1 << 30;  // squared, it would overflow
  a.anisotropy = kNaN;
  a.anisotropyRotation = kNaN;
  a.anisotropyAxis = Vector(kNaN, 0, 0);
  for (int kind : kGlossyKinds) {
    KUtils::GlossyBSDFBase* b = makeGlossy(kind, a);
    EXPECT_EQ(b->samples, 1000 * 1000) << kind;
    EXPECT_TRUE(std::isfinite(b->frameU.x + b->frameU.y + b->frameU.z + b->frameV.x + b->frameV.y + b->frameV.z))
        << kind;
    Color light(1.0f), second(1.0f);
    const Color r = b->eval(rc, KUtils::normalize(Vector(-0.5f, 0.0f, 0.866f)), light, second, 1.0f, 3);
    EXPECT_TRUE(std::isfinite(r.r + r.g + r.b)) << kind;
  }
  // Negative subdivisions count by their size, capped alike (INT_MIN has
  // no positive of its own).
  for (int sd : {-(1 << 30), std::numeric_limits<int>::min()}) {
    a.subdivisions = sd;
    pools.makePhong(a);
    EXPECT_EQ(last<KUtils::PhongBSDF>()->sampleCount, 1000 * 1000) << sd;
    EXPECT_EQ(makeGlossy(KUtils::closureBlinn, a)->samples, 1000 * 1000) << sd;
  }
}

// Each constructor must check its arguments before it takes an object from a pool or appends a
// record. If it threw after that, the object would stay in use with no list to return it, and the
// counts at the end would not be 0.
TEST_F(Constructors, ACallWithoutAContextOrAListThrowsAndTakesNothing) {
  ClosureArgs noContext = args();
  noContext.context = nullptr;
  ClosureArgs noList = args();
  noList.list = nullptr;
  for (const ClosureArgs& a : {noContext, noList}) {
    EXPECT_THROW(pools.makeDiffuse(a, 0.0f), KUtils::ExceptionMsg);
    EXPECT_THROW(pools.makePhong(a), KUtils::ExceptionMsg);
    EXPECT_THROW(pools.makeBlinn(a), KUtils::ExceptionMsg);
    EXPECT_THROW(pools.makeWard(a), KUtils::ExceptionMsg);
    EXPECT_THROW(pools.makeCookTorrance(a), KUtils::ExceptionMsg);
    EXPECT_THROW(pools.makeGGX(a), KUtils::ExceptionMsg);
    EXPECT_THROW(pools.makeMirror(a), KUtils::ExceptionMsg);
    EXPECT_THROW(pools.makeGlass(a, 1.0f, 1.5f, 1), KUtils::ExceptionMsg);
    EXPECT_THROW(pools.makeLight(a, 0), KUtils::ExceptionMsg);
    EXPECT_THROW(pools.makeHair(a, KUtils::GLSLHairColors(), KUtils::GLSLHairParams()), KUtils::ExceptionMsg);
  }
  // A render thread the pools were not made for.
  SpawningContext stranger(5);
  ClosureArgs a = args();
  a.context = &stranger;
  EXPECT_THROW(pools.makePhong(a), KUtils::ExceptionMsg);
  EXPECT_EQ(stranger.normal.z, 1.0f);
  for (int kind = 0; kind < KUtils::closureKindCount; kind++)
    for (int t = 0; t < 2; t++) EXPECT_EQ(pools.inUse(kind, t), 0) << kind;
  EXPECT_EQ(list->getClosureCount(), 0);
}

// Objects come back from the pools with the values of their last use: a
// reused one must answer exactly as a fresh one filled the same way.
// Reflection rays that see a colour of their direction.
class LitChild : public KaloMaterialsTesting::TestContext {
 public:
  // The colour depends on the ray's direction, so two reflections sent different ways return
  // different colours and the comparison of traced results can see it. The hit distance 0.4 lies
  // within the maxDist of 0.5 that the first use leaves on a Phong object.
  int traceAndShade() override {
    result.color = Color(0.2f + rayDir.x * rayDir.x, 0.5f, std::fabs(rayDir.z));
    hitDist = 0.4;
    return 1;
  }
};

class LitContext : public KaloMaterialsTesting::TestContext {
 public:
  // Hands out the address of its one child, so each spawn overwrites the one before and the
  // context keeps ownership. A caller must be done with one child before it asks for the next.
  KUtils::KaloContext* newSpawnContext(int kind, const Color& weight, std::uint32_t flags, const Vector& dir) override {
    ClosuresTesting::startChild(child, *this, kind, weight, flags, dir);
    child.modeByte = 1;
    return &child;
  }
  LitChild child;
};

// Gives black for any input. Left on a reused Phong object, it would make that object's answers
// differ from the fresh one's.
class BlackIntegrator : public KUtils::KaloIrradianceIntegrator {
 public:
  Color integrate(KUtils::KaloContext&, KUtils::IrradianceSampler&, float, const Color&) override {
    return Color(0.0f);
  }
};

// For each closure kind, one object is filled with the stale values, freed, and filled again with
// the fresh ones. A second pool that was never used gets the fresh values only. Both objects then
// answer the same calls, and any difference comes from a field the constructor failed to reset.
TEST(ConstructorReuse, AReusedObjectAnswersAsAFreshOne) {
  // Declared before the pools in the loop below, so it outlives the objects that are given its
  // address.
  BlackIntegrator staleIntegrator;
  LitContext rc;
  rc.normal = rc.gnormal = Vector(0, 0, 1);
  rc.rayDir = KUtils::normalize(Vector(0.5f, 0.0f, -0.866f));
  // Values chosen to differ from the fresh set, including the mirror glossiness, a one-sided
  // surface and a strong anisotropy, so that a leftover field has a visible effect. traceMode 0
  // also serves as a switch in the makers below, for parameters that ClosureArgs does not carry.
  ClosureArgs stale;
  stale.color = Color(0.3f, 0.9f, 0.1f);
  stale.transparency = Color(0.6f);
  stale.normal = KUtils::normalize(Vector(0.4f, 0.1f, 1.0f));
  stale.doubleSided = 0;
  stale.highlightGlossiness = 0.95f;
  stale.reflectionGlossiness = 1.0f;
  stale.anisotropy = 0.7f;
  stale.anisotropyRotation = 0.5f;
  stale.anisotropyAxis = Vector(0, 1, 0);
  stale.softTerminator = 0.4f;
  stale.subdivisions = 1;
  stale.traceMode = 0;
  stale.gamma = 1.0f;
  ClosureArgs fresh;
  fresh.color = Color(0.8f);
  fresh.transparency = Color(0.1f);
  fresh.highlightGlossiness = fresh.reflectionGlossiness = 0.6f;
  fresh.subdivisions = 2;

  using Maker = void (*)(GLSLBSDFPools&, const ClosureArgs&);
  const struct {
    const char* name;
    Maker make;
  } kinds[] = {
      {"diffuse", [](GLSLBSDFPools& p, const ClosureArgs& a) { p.makeDiffuse(a, a.traceMode == 0 ? -1.0f : 0.0f); }},
      {"phong", [](GLSLBSDFPools& p, const ClosureArgs& a) { p.makePhong(a); }},
      {"blinn", [](GLSLBSDFPools& p, const ClosureArgs& a) { p.makeBlinn(a); }},
      {"ward", [](GLSLBSDFPools& p, const ClosureArgs& a) { p.makeWard(a); }},
      {"cook-torrance", [](GLSLBSDFPools& p, const ClosureArgs& a) { p.makeCookTorrance(a); }},
      {"ggx", [](GLSLBSDFPools& p, const ClosureArgs& a) { p.makeGGX(a); }},
      {"mirror", [](GLSLBSDFPools& p, const ClosureArgs& a) { p.makeMirror(a); }},
      {"glass",
       [](GLSLBSDFPools& p, const ClosureArgs& a) {
         p.makeGlass(a, a.reflectionGlossiness, a.traceMode == 0 ? 1.0f : 1.5f, a.subdivisions);
       }},
      {"light", [](GLSLBSDFPools& p, const ClosureArgs& a) { p.makeLight(a, a.doubleSided); }},
      {"hair",
       [](GLSLBSDFPools& p, const ClosureArgs& a) {
         KUtils::GLSLHairColors c;
         c.diffuse = a.color * 0.5f;
         c.transparency = a.transparency;
         // A strand direction perpendicular to the normal. It needs a normal that is not along y,
         // because the cross product would then be zero.
         c.tangent = KUtils::normalize(KUtils::cross(a.normal, Vector(0, 1, 0)));
         KUtils::GLSLHairParams h;
         h.primary = a.color * 0.3f;
         h.transmission = a.color * 0.2f;
         h.simplify = a.traceMode == 0;
         for (float& g : h.glossiness) g = a.highlightGlossiness;
         p.makeHair(a, c, h);
       }},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    GLSLBSDFPools used, unused;
    used.init(1, -1);
    unused.init(1, -1);
    // First use on the back side, then freed.
    rc.backSide = 1;
    GLSLBSDFList* l = KUtils::allocGLSLBSDFList(used, rc);
    stale.context = &rc;
    stale.list = l;
    k.make(used, stale);
    // Remembered only as an address to compare with after the free. It shows below whether the
    // pool handed out the same object again.
    KUtils::BSDFSampler* first = l->record(0).bsdf;
    // What the subsurface and skin materials set on their Phong layers, which
    // no closure argument touches.
    if (l->record(0).kind == KUtils::closurePhong) {
      auto* p = static_cast<KUtils::PhongBSDF*>(first);
      p->irradianceIntegrator = &staleIntegrator;
      p->maxDistOn = 1;
      p->maxDist = 0.5f;
      p->falloff = 0.5f;
      p->exitColor = Color(3.0f);
    }
    used.freeBSDFList(rc, l);
    // Back to the front side before the second fill, so that the two new objects are made under
    // the same conditions and only the first one has a past.
    rc.backSide = 0;

    GLSLBSDFList* lists[2] = {KUtils::allocGLSLBSDFList(used, rc), KUtils::allocGLSLBSDFList(unused, rc)};
    for (int i = 0; i < 2; i++) {
      ClosureArgs a = fresh;
      a.context = &rc;
      a.list = lists[i];
      k.make(i == 0 ? used : unused, a);
    }
    // Without this the test could pass for nothing: if the pool gave out another object, two fresh
    // ones would be compared. The assert ends the test in that case.
    ASSERT_EQ(lists[0]->record(0).bsdf, first) << "the pool reuses its last object";
    KUtils::BRDFSampler* b[2] = {lists[0]->getBRDF(0), lists[1]->getBRDF(0)};
    const Vector dirs[] = {KUtils::normalize(Vector(-0.5f, 0.0f, 0.866f)), KUtils::normalize(Vector(0.2f, 0.5f, 0.8f)),
                           KUtils::normalize(Vector(-0.9f, 0.1f, 0.1f))};
    for (const Vector& d : dirs) {
      // eval scales the light colours it is given in place, so each object needs its own copies,
      // set back to white for each direction. The results are compared exactly, since the same
      // code on the same values must give the same bits.
      Color l0(1.0f), s0(1.0f), l1(1.0f), s1(1.0f);
      const Color e0 = b[0]->eval(rc, d, l0, s0, 0.7f, 3), e1 = b[1]->eval(rc, d, l1, s1, 0.7f, 3);
      EXPECT_EQ(e0, e1);
      EXPECT_EQ(l0, l1);
    }
    Color m0(1.0f), m1(1.0f);
    EXPECT_EQ(b[0]->getLightMult(m0), b[1]->getLightMult(m1));
    EXPECT_EQ(m0, m1);
    EXPECT_EQ(b[0]->getTransparency(rc), b[1]->getTransparency(rc));
    EXPECT_EQ(b[0]->getNumSamples(rc, 1), b[1]->getNumSamples(rc, 1));
    KUtils::Color traced[2];
    for (int i = 0; i < 2; i++) {
      // Both objects write into the one shared rc.result, so it is cleared before each trace and
      // the colour is copied out after it. Otherwise the second object could appear to agree just
      // by leaving the first one's colour in place.
      rc.result.setOpaqueBlack();
      b[i]->traceForward(rc, 1);
      traced[i] = rc.result.color;
    }
    EXPECT_EQ(traced[0], traced[1]);
    // Out of depth: the exit colour.
    rc.rayDepth = 10;
    for (int i = 0; i < 2; i++) {
      rc.result.setOpaqueBlack();
      b[i]->traceForward(rc, 1);
      traced[i] = rc.result.color;
    }
    // Restored before the sampling below, and for the next closure kind, which uses the same rc.
    rc.rayDepth = 0;
    EXPECT_EQ(traced[0], traced[1]) << "out of depth";
    // The same sample from both.
    for (float u : {0.1f, 0.5f, 0.9f}) {
      KaloMaterialsTesting::TestContext nc[2];
      float w[2];
      for (int i = 0; i < 2; i++) {
        // Both contexts get the same sample index and starting weight. Together with the same u
        // this gives the two objects identical input, so a different direction, weight or tmax
        // must come from the object itself.
        nc[i].setSampleIndex(3, 8);
        nc[i].rayWeight = Color(1.0f);
        w[i] = b[i]->setupContext(rc, nc[i], u, 1);
      }
      EXPECT_EQ(w[0], w[1]);
      EXPECT_EQ(nc[0].rayDir, nc[1].rayDir);
      EXPECT_EQ(nc[0].sampleWeight, nc[1].sampleWeight);
      EXPECT_EQ(nc[0].rayWeight, nc[1].rayWeight);
      EXPECT_EQ(nc[0].tmax, nc[1].tmax);
    }
    // Each list returns to the pools it was allocated from, and before those pools go out of scope
    // at the end of this round.
    used.freeBSDFList(rc, lists[0]);
    unused.freeBSDFList(rc, lists[1]);
  }
}

}  // namespace
