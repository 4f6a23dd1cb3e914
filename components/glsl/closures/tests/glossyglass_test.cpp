// The glass closure: sharp refraction by Snell's law with total internal
// reflection past the critical angle, the index made relative by the media
// on both sides, index 1 bending nothing, the depth limits, and the glossy
// lobe's samples against the density it reports over incidence angles up
// to grazing, on both sides of the surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "closures_testing.h"
#include "glslclosures/bsdflist.h"
#include "glslclosures/glossyglass.h"
#include "kalo/channelsink.h"
#include "kalo/flags.h"
#include "kalo/helpers.h"
#include "kalo/units.h"
#include "kalo/volume.h"
#include "kalotest/chisquare.h"
#include "kutils/geometry.h"

namespace {

using ClosuresTesting::Frame;
using ClosuresTesting::SpawningContext;
using KaloMaterialsTesting::TestContext;
using KUtils::Color;
using KUtils::GlossyGlassBRDF;
using KUtils::Vector;

constexpr double kPi = 3.14159265358979;

struct Medium : KUtils::KaloVolume {
  explicit Medium(float n) : ior(n) {}
  float getIOR() override { return ior; }
  float ior;
};

// A ray at the given incidence on a surface of normal n: toward the front
// (entering) or, from inside, toward the back of it (leaving; a back-side
// hit).
void aim(KUtils::KaloContext& rc, const Vector& n, double incidenceDeg, bool leaving) {
  rc.normal = rc.gnormal = KUtils::normalize(n);
  const Frame f(rc.normal);
  const double th = incidenceDeg * kPi / 180.0;
  const Vector towardFront = -f.at(std::cos(th), 0.7);
  rc.rayDir = leaving ? -f.at(-std::cos(th), 0.7 + kPi) : towardFront;
  rc.backSide = leaving ? 1 : 0;
}

void fill(GlossyGlassBRDF& g, KUtils::KaloContext& rc, float glossiness, float ior, int maxDepth = -1) {
  g.refractColor = Color(1.0f);
  g.transparency = Color(0.0f);
  g.glossiness = glossiness;
  g.ior = ior;
  g.sampleCount = 4;
  g.setupFromContext(rc, maxDepth);
}

// Snell's law by the textbook, or the mirror direction past the critical
// angle; n is the index behind the front over the one in front.
Vector snell(const Vector& d, const Vector& front, float n, bool* tir) {
  const bool entering = KUtils::dot(d, front) < 0.0f;
  const Vector N = entering ? front : -front;
  const float eta = entering ? 1.0f / n : n;
  const float ci = -KUtils::dot(d, N);
  const float k = 1.0f - eta * eta * (1.0f - ci * ci);
  *tir = k < 0.0f;
  if (*tir) return d + N * (2.0f * ci);
  return d * eta + N * (eta * ci - std::sqrt(k));
}

struct SharpCase {
  const char* name;
  float ior;
  bool leaving;
  double incidenceDeg;
  float glossiness;
  bool tir;
};

void PrintTo(const SharpCase& c, std::ostream* os) { *os << c.name; }

class GlassSharp : public ::testing::TestWithParam<SharpCase> {};

// One ray per trace, Snell's direction and a refraction ray, or the mirror
// direction and a reflection ray past the critical angle (glossy glass
// included: there is nothing to spread about).
TEST_P(GlassSharp, TracesSnellsRayOrTheTotalInternalReflection) {
  const SharpCase& tc = GetParam();
  SpawningContext rc;
  aim(rc, Vector(0.2f, -0.1f, 1.0f), tc.incidenceDeg, tc.leaving);
  rc.sampleWeight = 0.75f;
  rc.hitPoint[0] = 1.0;
  rc.hitPoint[1] = -2.0;
  rc.hitPoint[2] = 0.5;
  rc.rayDiffs.dDdx = Vector(0.01f, 0.0f, 0.002f);
  rc.rayDiffs.dDdy = Vector(0.0f, 0.01f, -0.001f);
  rc.dPdx = Vector(0.1f, 0, 0);
  rc.hasDerivs = 1;
  GlossyGlassBRDF g;
  fill(g, rc, tc.glossiness, tc.ior);
  EXPECT_EQ(g.tir, tc.tir ? 1 : 0);
  EXPECT_TRUE(g.isSharp());
  EXPECT_EQ(g.getNumSamples(rc, 1), 1);
  bool tir = false;
  const Vector expected = snell(rc.rayDir, rc.normal, tc.ior, &tir);
  ASSERT_EQ(tir, tc.tir) << "the case's own expectation";
  rc.result.setOpaqueBlack();
  g.traceForward(rc, 1);
  ASSERT_EQ(rc.spawns, 1);
  EXPECT_EQ(rc.child.rayFlags & 0xffffu, tc.tir ? 0x8002u : 0x8004u);
  EXPECT_NEAR(rc.child.rayDir.x, expected.x, 2e-5f);
  EXPECT_NEAR(rc.child.rayDir.y, expected.y, 2e-5f);
  EXPECT_NEAR(rc.child.rayDir.z, expected.z, 2e-5f);
  EXPECT_EQ(rc.child.sampleWeight, 0.75f) << "a refracted ray keeps the density of the ray it continues";
  EXPECT_EQ(rc.child.rayOrigin[1], -2.0);
  EXPECT_EQ(rc.child.tmin, 0.0);
  EXPECT_EQ(rc.child.tmax, 1e18);
  EXPECT_EQ(rc.child.rayDiffs.dPdx, rc.dPdx);
  EXPECT_EQ(rc.child.hasRayDiffs, 1);
  // The direction differentials are the refracted (or mirrored) ones.
  Vector dx, dy, o;
  unsigned char flag = 0;
  KUtils::refractDirWithDerivs(o, rc.rayDir, rc.normal, tc.ior, &flag, rc.rayDiffs.dDdx, rc.rayDiffs.dDdy, dx, dy);
  EXPECT_NEAR((rc.child.rayDiffs.dDdx - dx).length(), 0.0f, 1e-7f);
  EXPECT_NEAR((rc.child.rayDiffs.dDdy - dy).length(), 0.0f, 1e-7f);
  EXPECT_EQ(g.sampleDensity(rc.child.rayDir), KUtils::kDeltaDensity);
  EXPECT_EQ(g.sampleDensity(KUtils::normalize(rc.child.rayDir + Vector(0.01f, 0, 0))), 0.0f);
  if (tc.ior == 1.0f) {
    EXPECT_NEAR((rc.child.rayDir - rc.rayDir).length(), 0.0f, 1e-6f) << "index 1 bends nothing";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Directions, GlassSharp,
    ::testing::Values(SharpCase{"entering 1.5 at 0", 1.5f, false, 0, 1.0f, false},
                      SharpCase{"entering 1.5 at 60", 1.5f, false, 60, 1.0f, false},
                      SharpCase{"entering 1.5 at 89", 1.5f, false, 89, 1.0f, false},
                      SharpCase{"leaving 1.5 at 30", 1.5f, true, 30, 1.0f, false},
                      SharpCase{"leaving 1.5 just below the critical angle", 1.5f, true, 41.5, 1.0f, false},
                      SharpCase{"leaving 1.5 just past the critical angle", 1.5f, true, 42.2, 1.0f, true},
                      SharpCase{"leaving 1.5 at 89", 1.5f, true, 89, 1.0f, true},
                      SharpCase{"glossy leaving 1.5 at 60", 1.5f, true, 60, 0.5f, true},
                      SharpCase{"entering 1/1.5 at 45", 1.0f / 1.5f, false, 45, 1.0f, true},
                      SharpCase{"glossy entering 1/1.5 at 45", 1.0f / 1.5f, false, 45, 0.7f, true},
                      SharpCase{"entering 1 at 89", 1.0f, false, 89, 1.0f, false},
                      SharpCase{"leaving 1 at 70", 1.0f, true, 70, 1.0f, false}));

// An index that is not a finite positive number (set from outside, or a
// medium's) must not give the traced ray a NaN direction: a NaN index is
// caught only by a test written so that NaN fails it.
TEST(GlassClosure, AnIndexThatIsNoNumberLeavesTheRayUnbent) {
  const float indices[] = {NAN, INFINITY, -INFINITY, 0.0f, -1.5f, 1e38f};
  for (const float ior : indices) {
    for (const bool leaving : {false, true}) {
      for (const float glossiness : {1.0f, 0.6f}) {
        SCOPED_TRACE(testing::Message() << ior << (leaving ? " leaving" : " entering") << " g " << glossiness);
        SpawningContext rc;
        aim(rc, Vector(0.2f, -0.1f, 1.0f), 30, leaving);
        GlossyGlassBRDF g;
        fill(g, rc, glossiness, ior);
        EXPECT_TRUE(std::isfinite(g.refractDir.x) && std::isfinite(g.refractDir.y) && std::isfinite(g.refractDir.z));
        EXPECT_NEAR(g.refractDir.length(), 1.0f, 1e-5f);
        rc.result.setOpaqueBlack();
        g.traceForward(rc, 1);
        for (int i = 0; i < rc.spawns && i < 1; i++) {
          EXPECT_TRUE(std::isfinite(rc.child.rayDir.x) && std::isfinite(rc.child.rayDir.y) &&
                      std::isfinite(rc.child.rayDir.z));
          EXPECT_TRUE(std::isfinite(rc.child.rayWeight.r));
        }
        EXPECT_TRUE(std::isfinite(rc.result.color.r));
      }
    }
  }
}

// The index behind the surface over the one in front, from the medium
// behind the hit surface and the ray's volume stack.
TEST(GlassClosure, TheIndexIsRelativeToTheMediaOnBothSides) {
  Medium glass(1.5f), water(1.33f), other(2.0f);
  const KUtils::KaloVolumeLink inWater{&water, nullptr};
  const KUtils::KaloVolumeLink inGlass{&glass, nullptr};
  const KUtils::KaloVolumeLink glassInWater{&glass, &inWater};
  const KUtils::KaloVolumeLink otherInGlass{&other, &inGlass};
  struct Row {
    const char* name;
    KUtils::KaloVolume* surface;
    const KUtils::KaloVolumeLink* stack;
    bool leaving;
    bool flipped;
    float expected;
  } rows[] = {
      {"no medium: the closure's own index", nullptr, &inWater, false, false, 1.7f},
      {"entering from outside everything", &glass, nullptr, false, false, 1.5f},
      {"entering from water", &glass, &inWater, false, false, 1.5f / 1.33f},
      {"leaving into water", &glass, &glassInWater, true, false, 1.5f / 1.33f},
      {"leaving into nothing", &glass, &inGlass, true, false, 1.5f},
      {"leaving a medium the ray is not in", &glass, &otherInGlass, true, false, 1.0f},
      // The side is that of the unflipped normal.
      {"a flipped normal keeps a leaving ray leaving", &glass, &glassInWater, true, true, 1.5f / 1.33f},
      {"a flipped normal keeps an entering ray entering", &glass, &inWater, false, true, 1.5f / 1.33f},
  };
  for (const Row& r : rows) {
    SpawningContext rc;
    aim(rc, Vector(0, 0, 1), 35, r.leaving);
    rc.hitVolume = r.surface;
    rc.volumes = r.stack;
    if (r.flipped) rc.flipNormal();
    GlossyGlassBRDF g;
    fill(g, rc, 1.0f, 1.7f);
    EXPECT_NEAR(g.relativeIOR, r.expected, 1e-6f) << r.name;
    // The ray is bent by that index (and by nothing when it is 1).
    bool tir = false;
    const Vector front = r.flipped ? -rc.normal : rc.normal;
    const Vector expected = snell(rc.rayDir, front, r.expected, &tir);
    EXPECT_EQ(g.tir, tir ? 1 : 0) << r.name;
    EXPECT_NEAR((g.refractDir - expected).length(), 0.0f, 2e-5f) << r.name;
    EXPECT_EQ(g.backSide, (r.leaving != r.flipped) ? 1 : 0) << r.name;
  }
}

// At the glass's own maximum depth the ray goes on straight, still
// filtered; at the renderer's depth limit, or with too little colour left,
// nothing is traced and only the transparency remains.
TEST(GlassClosure, DepthLimitsAndTheCutoff) {
  struct Row {
    const char* name;
    int depth;
    float glossiness;
    Color colour;
    int spawns;
  } rows[] = {
      {"below the maximum depth", 2, 1.0f, Color(0.5f, 1.0f, 0.25f), 1},
      {"at the glass's maximum depth", 3, 1.0f, Color(0.5f, 1.0f, 0.25f), 1},
      {"glossy at the glass's maximum depth", 3, 0.5f, Color(0.5f, 1.0f, 0.25f), 1},
      {"at the renderer's depth limit", 5, 1.0f, Color(0.5f, 1.0f, 0.25f), 0},
      {"with no colour left", 1, 1.0f, Color(0.001f, 0.001f, 0.0009f), 0},
  };
  for (const Row& r : rows) {
    SpawningContext rc;
    rc.ownSettings.maxRayDepth = 5;
    aim(rc, Vector(0, 0, 1), 50, false);
    rc.rayDepth = r.depth;
    GlossyGlassBRDF g;
    g.refractColor = r.colour;
    g.transparency = Color(0.0f, 0.25f, 0.5f);
    g.glossiness = r.glossiness;
    g.ior = 1.5f;
    g.sampleCount = 4;
    g.setupFromContext(rc, 3);
    rc.result.setOpaqueBlack();
    g.traceForward(rc, 1);
    EXPECT_EQ(rc.spawns, r.spawns) << r.name;
    EXPECT_EQ(rc.result.transparency, Color(0.0f, 0.25f, 0.5f)) << r.name;
    EXPECT_FLOAT_EQ(rc.result.alpha.b, 0.5f) << r.name;
    if (!r.spawns) {
      EXPECT_EQ(rc.result.color, Color(0.0f)) << r.name;
      continue;
    }
    EXPECT_EQ(rc.child.rayWeight, r.colour) << r.name;
    if (r.depth >= 3) {
      EXPECT_EQ(rc.child.rayDir, rc.rayDir) << r.name << ": straight on";
      EXPECT_EQ(rc.child.rayDiffs.dDdx, rc.rayDiffs.dDdx) << r.name;
    } else {
      bool tir = false;
      EXPECT_NEAR((rc.child.rayDir - snell(rc.rayDir, rc.normal, 1.5f, &tir)).length(), 0.0f, 2e-5f) << r.name;
    }
  }
  // An index that is not positive lets the ray through unbent.
  for (float bad : {0.0f, -1.5f, std::nanf("")}) {
    SpawningContext rc;
    aim(rc, Vector(0, 0, 1), 50, false);
    GlossyGlassBRDF g;
    fill(g, rc, 1.0f, bad);
    EXPECT_EQ(g.refractDir, rc.rayDir) << bad;
    EXPECT_EQ(g.tir, 0) << bad;
    fill(g, rc, 0.5f, bad);
    EXPECT_TRUE(g.isSharp()) << bad;
  }
  // -1 and the settings' override take the settings' maximum depth.
  SpawningContext rc;
  rc.ownSettings.maxRayDepth = 4;
  GlossyGlassBRDF g;
  fill(g, rc, 1.0f, 1.5f, -1);
  EXPECT_EQ(g.maxDepth, 4);
  rc.ownSettings.overrideDepth = 1;
  fill(g, rc, 1.0f, 1.5f, 2);
  EXPECT_EQ(g.maxDepth, 4);
}

// Direct light only passes through, filtered by the transparency, or by the
// refract colour for shadow rays past the first hit; the refraction render
// channels and the glossiness channel; the toggles that stop the ray.
TEST(GlassClosure, LightPassesFilteredAndTheChannelsAreTheRefractionSet) {
  SpawningContext rc;
  aim(rc, Vector(0, 0, 1), 20, false);
  GlossyGlassBRDF g;
  g.refractColor = Color(0.5f, 0.25f, 1.0f);
  g.transparency = Color(0.2f, 0.4f, 0.6f);
  g.glossiness = 0.6f;
  g.ior = 1.5f;
  g.sampleCount = 2;
  g.setupFromContext(rc, -1);
  ClosuresTesting::expectOnlyPassesLight(g, rc, Color(0.2f, 0.4f, 0.6f));
  EXPECT_EQ(g.getTransparency(rc), Color(0.2f, 0.4f, 0.6f));
  EXPECT_EQ(g.getNumSamples(rc, 1), 2);
  g.sampleCount = 0;
  EXPECT_EQ(g.getNumSamples(rc, 1), 1) << "a glossy glass traces at least one ray";
  g.sampleCount = 2;
  EXPECT_EQ(g.getBRDF(0), &g);
  EXPECT_EQ(g.getBRDF(1), nullptr);
  EXPECT_EQ(g.getVolume(rc), nullptr);
  EXPECT_EQ(g.getSpawnKind(), 1);
  // Passes that take one sample of everything take one here too.
  rc.rayFlags = KUtils::rayflags::kWeightRecord;
  EXPECT_EQ(g.getNumSamples(rc, 1), 1);
  rc.rayFlags = 0;
  rc.setSamplingMode(KUtils::samplingmode::kEstimate);
  EXPECT_EQ(g.getNumSamples(rc, 1), 1);
  rc.setSamplingMode(0);

  // A shadow ray past the camera sees the refract colour.
  TestContext shadow;
  shadow.rayFlags = KUtils::rayflags::kShadow;
  shadow.rayDepth = 1;
  GlossyGlassBRDF s = g;
  s.setupFromContext(shadow, -1);
  Color l(1.0f);
  s.getLightMult(l);
  EXPECT_EQ(l, Color(0.5f, 0.25f, 1.0f));
  EXPECT_EQ(s.getTransparency(shadow), Color(0.5f, 0.25f, 1.0f));
  EXPECT_EQ(s.getAlpha(shadow, Color(1.0f)), Color(0.5f, 0.75f, 0.0f));
  shadow.rayDepth = 0;
  s.setupFromContext(shadow, -1);
  EXPECT_EQ(s.getTransparency(shadow), Color(0.2f, 0.4f, 0.6f));

  KUtils::RenderChannelsInfo* ids = KUtils::getReflectRefractChannels();
  const KUtils::RenderChannelsInfo saved = *ids;
  *ids = KUtils::RenderChannelsInfo{{102, 118, 119}, {103, 120, 121}};
  const KUtils::RenderChannelsInfo* mine = g.getRenderChannels();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->reflectChannels[0], -1);
  EXPECT_EQ(mine->refractChannels[1], 120);
  KaloMaterialsTesting::RecordingFragment frag({{KUtils::channel::kRefraction, 3},
                                                {KUtils::channel::kRefractionFilter, 3},
                                                {KUtils::channel::kReflection, 3},
                                                {KUtils::channel::kRefractGlossiness, 1}});
  KUtils::RenderChannelSink sink(&frag);
  rc.channels = &sink;
  rc.result.setOpaqueBlack();
  g.traceForward(rc, 1);
  EXPECT_TRUE(frag.written(KUtils::channel::kRefractionFilter));
  EXPECT_FLOAT_EQ(frag.values(KUtils::channel::kRefractionFilter)[1], 0.25f);
  EXPECT_FALSE(frag.written(KUtils::channel::kReflection));
  EXPECT_FLOAT_EQ(frag.values(KUtils::channel::kRefractGlossiness)[0], 0.6f);
  // A refraction ray's own glass writes no refraction channels.
  TestContext refracted;
  refracted.rayFlags = KUtils::rayflags::kRefract;
  g.setupFromContext(refracted, -1);
  EXPECT_EQ(g.getRenderChannels(), nullptr);
  *ids = saved;

  // Toggles of the renderer that stop refraction rays.
  struct Toggle {
    const char* name;
    std::uint32_t flags;
    int reflectionsOn, secondary;
    bool spawns;
  } toggles[] = {{"camera ray", 0, 1, 0, true},
                 {"reflections and refractions off", 0, 0, 0, false},
                 {"GI ray without secondary reflections", KUtils::rayflags::kGI, 1, 0, false},
                 {"GI ray with secondary reflections", KUtils::rayflags::kGI, 1, 1, true}};
  for (const Toggle& t : toggles) {
    SpawningContext c;
    aim(c, Vector(0, 0, 1), 20, false);
    c.rayFlags = t.flags;
    c.ownSettings.reflectionsOn = t.reflectionsOn;
    c.ownSettings.secondaryReflections = t.secondary;
    GlossyGlassBRDF h;
    fill(h, c, 1.0f, 1.5f);
    int id = 0;
    EXPECT_EQ(h.getNewContext(c, id, 1) != nullptr, t.spawns) << t.name;
    EXPECT_EQ(h.getNewContext(c, id, 2), nullptr) << t.name;
  }
}

// The closure list scales the ray weight of the closure it picks: every
// sample must start from the refract colour again.
TEST(GlassClosure, EverySampleStartsFromTheRefractColour) {
  TestContext rc, nc;
  aim(rc, Vector(0, 0, 1), 30, false);
  GlossyGlassBRDF g;
  g.refractColor = Color(0.5f, 0.5f, 0.5f);
  g.transparency = Color(0.5f);
  g.glossiness = 0.5f;
  g.ior = 1.5f;
  g.sampleCount = 4;
  g.setupFromContext(rc, -1);
  KUtils::GLSLBSDFList list;
  list.addClosure(KUtils::closureGlass, &g, Color(1.0f), Color(0.0f), rc.normal);
  ASSERT_EQ(list.getBRDF(0), &list);
  nc.rayWeight = Color(0.5f);
  int taken = 0;
  for (int i = 0; i < 64; i++) {
    nc.setSampleIndex(i, 64);
    if (list.setupContext(rc, nc, (i + 0.5f) / 128.0f, 1) == 0.0f) continue;
    taken++;
    EXPECT_FLOAT_EQ(nc.rayWeight.r, 1.0f) << "refract colour over the share the glass was picked with";
  }
  EXPECT_GT(taken, 50);
}

// A material that flipped the context's normal (to shade the face that
// was hit as a front) sees the same glass: same index, same samples.
TEST(GlassClosure, AFlippedNormalSamplesTheSameDirections) {
  for (bool leaving : {false, true}) {
    TestContext rc, flipped, nc;
    aim(rc, Vector(0.2f, 0.1f, 1.0f), 40, leaving);
    aim(flipped, Vector(0.2f, 0.1f, 1.0f), 40, leaving);
    flipped.flipNormal();
    GlossyGlassBRDF a, b;
    fill(a, rc, 0.4f, 1.5f);
    fill(b, flipped, 0.4f, 1.5f);
    ASSERT_EQ(a.lobe, GlossyGlassBRDF::lobeTilted);
    ASSERT_EQ(b.lobe, GlossyGlassBRDF::lobeTilted);
    int given = 0;
    for (int i = 0; i < 200; i++) {
      nc.setSampleIndex(i, 200);
      const float u = (i + 0.5f) / 200.0f;
      const float wa = a.setupContext(rc, nc, u, 1);
      const Vector da = nc.rayDir;
      const float wb = b.setupContext(flipped, nc, u, 1);
      ASSERT_EQ(wa, wb) << i;
      if (wa == 0.0f) continue;
      given++;
      EXPECT_NEAR((nc.rayDir - da).length(), 0.0f, 1e-6f) << i;
      EXPECT_NEAR(b.sampleDensity(da), a.sampleDensity(da), 1e-4f * a.sampleDensity(da)) << i;
    }
    EXPECT_GT(given, 50) << leaving;
  }
}

// ---- glossy sampling

// Bins over the sphere about an axis: rings of the angle to the axis with
// edges at the quantiles of a pilot run (so each holds a fair share of the
// samples), twelve sectors of azimuth each.
struct SphereBins {
  static constexpr int kRings = 12, kSectors = 12, kSubRing = 160, kSubSector = 24;
  Frame frame;
  std::vector<double> edges;  // kRings + 1 angles from 0 to pi
  SphereBins(const Vector& axis, std::vector<double> pilotAngles) : frame(axis) {
    std::sort(pilotAngles.begin(), pilotAngles.end());
    edges.push_back(0.0);
    for (int i = 1; i < kRings; i++) edges.push_back(pilotAngles[pilotAngles.size() * i / kRings]);
    edges.push_back(kPi);
  }
  double angle(const Vector& d) const { return std::acos(std::clamp(double(KUtils::dot(d, frame.w)), -1.0, 1.0)); }
  int index(const Vector& d) const {
    const double th = angle(d);
    const int ring =
        std::clamp(int(std::upper_bound(edges.begin(), edges.end(), th) - edges.begin()) - 1, 0, kRings - 1);
    double phi = std::atan2(KUtils::dot(d, frame.v), KUtils::dot(d, frame.u));
    if (phi < 0) phi += 2 * kPi;
    return ring * kSectors + std::min(kSectors - 1, int(phi / (2 * kPi) * kSectors));
  }
  // Each bin's integral of f over solid angle; the steps in angle are no
  // longer than a fortieth of the innermost ring, where a narrow lobe is.
  std::vector<double> integrate(const std::function<double(const Vector&)>& f) const {
    std::vector<double> out(kRings * kSectors, 0.0);
    const double dphi = 2 * kPi / kSectors / kSubSector;
    for (int r = 0; r < kRings; r++) {
      const double span = edges[r + 1] - edges[r];
      const int steps = std::clamp(int(span / (edges[1] / 40.0)), kSubRing, 6000);
      const double dth = span / steps;
      for (int a = 0; a < steps; a++) {
        const double th = edges[r] + (a + 0.5) * dth;
        for (int s = 0; s < kSectors; s++)
          for (int b = 0; b < kSubSector; b++)
            out[r * kSectors + s] +=
                f(frame.at(std::cos(th), (s * kSubSector + b + 0.5) * dphi)) * std::sin(th) * dth * dphi;
      }
    }
    return out;
  }
};

struct GlossyCase {
  const char* name;
  double incidenceDeg;
  float glossiness;
  float ior;
  bool leaving;
  bool lossless;  // every tilted normal refracts
  Vector normal;
};

void PrintTo(const GlossyCase& c, std::ostream* os) { *os << c.name << " at " << c.incidenceDeg << " deg"; }

class GlassGlossy : public ::testing::TestWithParam<GlossyCase> {};

// The sampled directions against the reported density (chi-square over the
// whole sphere), and the share of samples that give a ray against the
// integral of that density: the energy the glass passes on, which is at
// most 1 and exactly 1 where no tilted normal lies past its critical angle.
TEST_P(GlassGlossy, DirectionsMatchTheDensityAndNoEnergyIsMade) {
  const GlossyCase& tc = GetParam();
  TestContext rc, nc;
  aim(rc, tc.normal, tc.incidenceDeg, tc.leaving);
  GlossyGlassBRDF g;
  fill(g, rc, tc.glossiness, tc.ior);
  ASSERT_FALSE(g.isSharp());
  const bool aboutRay = std::fabs(tc.ior - 1.0f) <= 0.001f;
  EXPECT_EQ(g.lobe, aboutRay ? GlossyGlassBRDF::lobeAboutRay : GlossyGlassBRDF::lobeTilted);

  std::mt19937 rng(7);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  auto draw = [&](int i, Vector& d) {
    nc.setSampleIndex(i, 1 << 30);
    nc.rayFlags = 0;
    if (g.setupContext(rc, nc, uni(rng), 1) == 0.0f) return false;
    d = nc.rayDir;
    return true;
  };
  const Vector axis = aboutRay ? rc.rayDir : g.refractDir;
  std::vector<double> pilot;
  nc.dmcKey = 0x9170;
  for (int i = 0; i < 40000; i++) {
    Vector d;
    if (draw(i, d)) pilot.push_back(std::acos(std::clamp(double(KUtils::dot(d, axis)), -1.0, 1.0)));
  }
  ASSERT_GT(pilot.size(), 1000u);
  const SphereBins bins(axis, pilot);

  constexpr int kSamples = 200000;
  std::vector<double> counts(SphereBins::kRings * SphereBins::kSectors, 0.0);
  nc.dmcKey = 0x5eed;
  int accepted = 0;
  for (int i = 0; i < kSamples; i++) {
    Vector d;
    if (!draw(i, d)) continue;
    accepted++;
    ASSERT_NEAR(d.length(), 1.0f, 1e-4f);
    ASSERT_EQ(nc.rayFlags & KUtils::rayflags::kSampled, KUtils::rayflags::kSampled);
    ASSERT_EQ(nc.rayWeight, Color(1.0f));
    ASSERT_GT(g.sampleDensity(d), 0.0f) << "a drawn direction the density says is never drawn";
    counts[bins.index(d)]++;
  }
  std::vector<double> expected = bins.integrate([&](const Vector& l) { return g.sampleDensity(l) / (2 * kPi); });
  double mass = 0.0;
  for (double& e : expected) {
    mass += e;
    e *= kSamples;
  }
  EXPECT_GT(kalotest::pooledChiSquare(counts, expected).pValue, kalotest::kPValueBeyondThreeAndAHalfSigma);

  const double share = double(accepted) / kSamples;
  const double sigma = std::sqrt(std::max(share * (1 - share), 1e-12) / kSamples);
  EXPECT_NEAR(share, mass, 3.0 * sigma + 2e-3) << "samples given against the density's mass";
  EXPECT_LE(mass, 1.0 + 2e-3) << "energy";
  if (tc.lossless) {
    EXPECT_EQ(accepted, kSamples);
    EXPECT_NEAR(mass, 1.0, 3e-3);
  } else {
    EXPECT_LT(share, 1.0);
  }
}

const Vector kUp(0, 0, 1), kTilted(0.3f, -0.4f, 0.8f);

INSTANTIATE_TEST_SUITE_P(Lobes, GlassGlossy,
                         ::testing::Values(GlossyCase{"entering 1.5 g=0.5", 0, 0.5f, 1.5f, false, true, kUp},
                                           GlossyCase{"entering 1.5 g=0.5", 45, 0.5f, 1.5f, false, false, kUp},
                                           GlossyCase{"entering 1.5 g=0.5", 89, 0.5f, 1.5f, false, false, kTilted},
                                           GlossyCase{"entering 1.5 g=0.8", 60, 0.8f, 1.5f, false, true, kUp},
                                           GlossyCase{"entering 1.5 g=0", 30, 0.0f, 1.5f, false, false, kUp},
                                           GlossyCase{"entering 2.4 g=0.3", 75, 0.3f, 2.4f, false, false, kTilted},
                                           GlossyCase{"leaving 1.5 g=0.5", 0, 0.5f, 1.5f, true, false, kUp},
                                           GlossyCase{"leaving 1.5 g=0.5", 30, 0.5f, 1.5f, true, false, kTilted},
                                           GlossyCase{"leaving 1.5 g=0.8 near the critical angle", 40, 0.8f, 1.5f, true,
                                                      false, kUp},
                                           GlossyCase{"leaving 1.33 g=0.5", 45, 0.5f, 1.33f, true, false, kUp},
                                           GlossyCase{"entering 1/1.5 g=0.5", 20, 0.5f, 1.0f / 1.5f, false, false, kUp},
                                           GlossyCase{"index 1 g=0.5", 60, 0.5f, 1.0f, false, true, kUp},
                                           GlossyCase{"index 1 g=0.9", 89, 0.9f, 1.0f, true, true, kTilted},
                                           GlossyCase{"index 1.0005 g=0.2", 80, 0.2f, 1.0005f, false, true, kUp}));

}  // namespace
