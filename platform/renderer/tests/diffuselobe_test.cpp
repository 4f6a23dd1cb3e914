// The core's Lambert lobe: its sampling against its density over normals
// facing every way (chi-square, cosine and translucent), the frame, the
// weights and their exact arithmetic, the ray set-up and the rules that
// decide which side, which ray and which channels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "blank_context.h"
#include "kalo/diffuselobe.h"
#include "kalo/flags.h"
#include "kalo/settings.h"
#include "kalotest/chisquare.h"

namespace KUtils {
namespace {

using testing::BlankInterface;
namespace lobe = diffuselobe;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Normals over the sphere, the axes and directions just off them among
// them (the frame's two ways meet where two components are equal).
std::vector<Vector> normalsEveryWay() {
  std::vector<Vector> ns = {Vector(0, 0, 1),
                            Vector(0, 0, -1),
                            Vector(1, 0, 0),
                            Vector(-1, 0, 0),
                            Vector(0, 1, 0),
                            Vector(0, -1, 0),
                            normalize(Vector(1, 1, 1e-4f)),
                            normalize(Vector(1e-4f, 1, 1)),
                            normalize(Vector(1, 1e-6f, 1)),
                            normalize(Vector(0.3f, -0.5f, 0.8f))};
  std::mt19937 rng(5);
  std::normal_distribution<float> g;
  for (int i = 0; i < 40; i++) ns.push_back(normalize(Vector(g(rng), g(rng), g(rng))));
  return ns;
}

TEST(DiffuseLobe, FramesAreOrthonormalAndRightHandedForEveryNormal) {
  for (const Vector& n : normalsEveryWay()) {
    SCOPED_TRACE(::testing::Message() << n.x << " " << n.y << " " << n.z);
    lobe::Frame f;
    lobe::buildFrame(n, f);
    EXPECT_NEAR(f.u.length(), 1.0f, 1e-6f);
    EXPECT_NEAR(f.v.length(), 1.0f, 1e-6f);
    EXPECT_NEAR(dot(f.u, n), 0.0f, 1e-6f);
    EXPECT_NEAR(dot(f.v, n), 0.0f, 1e-6f);
    EXPECT_NEAR(dot(f.u, f.v), 0.0f, 1e-6f);
    EXPECT_NEAR(dot(cross(f.u, f.v), n), 1.0f, 1e-6f);
    EXPECT_EQ(f.n, n);
  }
}

// Cosine-weighted about normals facing every way, and uniform over the
// sphere in the translucent mode: the directions follow the density the
// lobe's value gives (2 max(0, cos) in the core's units, 1/2 over the
// sphere), each with the sample weight that goes with it.
TEST(DiffuseLobe, SampledDirectionsFollowTheLobesDensity) {
  struct Case {
    const char* name;
    bool translucent;
  } cases[] = {{"cosine", false}, {"translucent", true}};
  const std::vector<Vector> all = normalsEveryWay();
  const std::vector<Vector> normals(all.begin(), all.begin() + 14);
  for (const Case& c : cases)
    for (const Vector& n : normals) {
      SCOPED_TRACE(::testing::Message() << c.name << " normal " << n.x << " " << n.y << " " << n.z);
      lobe::Frame f;
      lobe::buildFrame(n, f);
      BlankInterface nc;
      kalotest::DirectionHistogram hist(12, 24);
      std::mt19937 rng(17);
      std::uniform_real_distribution<float> uni(0.0f, 1.0f);
      constexpr int kSamples = 60000;
      for (int i = 0; i < kSamples; i++) {
        const float uc = uni(rng), up = uni(rng);
        const Vector d = lobe::sampleDirection(f, uc, up, c.translucent, nc);
        ASSERT_NEAR(d.length(), 1.0f, 1e-5f);
        if (c.translucent) {
          ASSERT_EQ(nc.sampleWeight, 0.5f);
        } else {
          ASSERT_GE(dot(d, n), -1e-6f);
          ASSERT_NEAR(nc.sampleWeight, 2.0f * dot(d, n), 1e-5f);
        }
        hist.add(d);
      }
      const auto r = hist.test([&](const Vector& d) {
        return c.translucent ? 0.5 : 2.0 * std::max(0.0, double(d.x) * n.x + double(d.y) * n.y + double(d.z) * n.z);
      });
      EXPECT_GT(r.pValue, 1e-4) << r.detail;
      EXPECT_NEAR(r.expectedTotal, 1.0, 1e-3) << r.detail;
    }
}

// The clamped cosine and the cosine factor the lobe's evaluation uses: the
// same bits as the plain arithmetic (double dot product, clamps in that
// order), a NaN clamped to -1 (and a factor of 0), -0 to +0, products past
// 1 to 1, and half the lobe's value exactly.
TEST(DiffuseLobe, CosinesAreThePlainArithmeticToTheBit) {
  std::vector<std::pair<Vector, Vector>> pairs = {{Vector(0, 0, 1), Vector(0, 0, 1)},
                                                  {Vector(0, 0, -1), Vector(0, 0, 1)},
                                                  {Vector(-0.0f, 0, 0), Vector(1, 0, 0)},
                                                  {Vector(0, 0, 1.0000002f), Vector(0, 0, 1)},
                                                  {Vector(kNaN, 0, 0), Vector(1, 0, 0)},
                                                  {Vector(0, 0, 2), Vector(0, 0, 3)},
                                                  {Vector(0, 0, -2), Vector(0, 0, 3)},
                                                  {Vector(1e-30f, 0, 0), Vector(1e-30f, 0, 0)},
                                                  {Vector(0.6f, 0.8f, 0), Vector(0.8f, -0.6f, 1e-7f)}};
  std::mt19937 rng(9);
  std::normal_distribution<float> g;
  for (int i = 0; i < 2000; i++)
    pairs.push_back({normalize(Vector(g(rng), g(rng), g(rng))), normalize(Vector(g(rng), g(rng), g(rng)))});
  for (const auto& [d, n] : pairs) {
    SCOPED_TRACE(::testing::Message() << d.x << " " << d.y << " " << d.z << " / " << n.x << " " << n.y << " " << n.z);
    const double plain = std::min(1.0, std::max(-1.0, dotd(d, n)));
    const double c = lobe::clampedCosine(d, n);
    EXPECT_TRUE(sameBits(c, plain)) << c << " " << plain;
    const float t = lobe::valueOf(c);
    EXPECT_TRUE(sameBits(t, 2.0f * float(std::max(0.0, plain)))) << t;
    EXPECT_TRUE(sameBits(lobe::halfValueOf(d, n), t * 0.5f)) << lobe::halfValueOf(d, n) << " " << t;
  }
  // Read at run time: folded at compile time, a clamp of a NaN constant
  // is the compiler's to choose.
  volatile float nan = kNaN, minusZero = -0.0f, two = 2.0f;
  EXPECT_EQ(lobe::clampedCosine(Vector(nan, 0, 0), Vector(1, 0, 0)), -1.0);
  EXPECT_EQ(lobe::halfValueOf(Vector(nan, 0, 0), Vector(1, 0, 0)), 0.0f);
  EXPECT_TRUE(sameBits(lobe::halfValueOf(Vector(minusZero, 0, 0), Vector(1, 0, 0)), 0.0f));
  EXPECT_EQ(lobe::halfValueOf(Vector(0, 0, two), Vector(0, 0, 3)), 1.0f);
}

TEST(DiffuseLobe, LightWeightsShareTheLobeWithTheLightsDensity) {
  struct Case {
    float t, p;
    int mis;
    float expected;
  } cases[] = {
      {1.2f, 0.7f, 0, 0.6f},                                     // without weighting: half the value
      {0.0f, 0.7f, 0, 0.0f},                                     // no lobe
      {1.2f, 0.7f, 1, 1.2f * (0.49f / (1.44f + 0.49f)) * 0.5f},  // the light's share
      {1.2f, 0.0f, 1, 0.0f},                                     // a light the lobe's sampling covers alone
      {0.0f, 0.0f, 1, 0.0f},                                     // neither: no 0/0
      {2.0f, 1e15f, 1, 1.0f},                                    // a light far denser than the lobe
      {2.0f, 1e30f, 1, 1.0f},                                    // a density whose square passes the float range
      {2.0f, INFINITY, 1, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "t " << c.t << " p " << c.p << " mis " << c.mis);
    const float w = lobe::lightWeight(c.t, c.p, c.mis);
    EXPECT_FALSE(std::isnan(w));
    EXPECT_FLOAT_EQ(w, c.expected);
  }
  // The MIS weight never exceeds the unweighted one, over the whole range
  // of densities, and is never no number.
  for (float t = 0.0f; t <= 2.0f; t += 0.125f)
    for (float p = 1e-3f; p < 1e38f; p *= 3.0f) EXPECT_LE(lobe::lightWeight(t, p, 1), lobe::lightWeight(t, p, 0));
}

TEST(DiffuseLobe, LitTermsAndPassedLightAreChannelByChannel) {
  EXPECT_EQ(lobe::litTerm(Color(1, 2, 4), Color(0.5f, 0.25f, 0.125f), 0.5f), Color(0.25f, 0.25f, 0.25f));
  Color light(1, 2, 3), second(4, 5, 6);
  lobe::passLight(Color(0.5f, 0.0f, 1.0f), light, second);
  EXPECT_EQ(light, Color(0.5f, 0.0f, 3.0f));
  EXPECT_EQ(second, Color(2.0f, 0.0f, 6.0f));
}

TEST(DiffuseLobe, ALightMultiplierCarriesLightFromASumOfOneMillionth) {
  struct Case {
    Color c;
    bool carries;
  } cases[] = {
      {Color(1e-6f, 0, 0), true}, {Color(0, 0, 1e-6f), true},    {Color(0.3e-6f, 0.3e-6f, 0.3e-6f), false},
      {Color(0, 0, 0), false},    {Color(-1, 1.5f, 0.5f), true}, {Color(-1, 0, 0), false},
      {Color(kNaN, 1, 1), false}, {Color(1, 1, kNaN), false},    {Color(INFINITY, 0, 0), true},
  };
  for (const Case& c : cases) EXPECT_EQ(lobe::carriesLight(c.c), c.carries) << c.c.r << " " << c.c.g << " " << c.c.b;
}

// One-sided lobes answer for the front only; two-sided ones for the side
// the point was hit from, the normal turned towards it.
TEST(DiffuseLobe, TheSideRuleFollowsTheSideThePointWasHitFrom) {
  struct Case {
    int side, doubleSided, setupSide;
    bool answers;
    float normalSign;
  } cases[] = {
      {0, 0, 0, true, 1.0f}, {0, 0, 1, true, 1.0f},  {1, 0, 0, false, 0.0f}, {1, 0, 1, false, 0.0f},
      {0, 1, 0, true, 1.0f}, {0, 1, 1, false, 0.0f}, {1, 1, 0, false, 0.0f}, {1, 1, 1, true, -1.0f},
  };
  const Vector stored = normalize(Vector(0.2f, -0.3f, 0.9f));
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "side " << c.side << " two-sided " << c.doubleSided << " hit side "
                                      << c.setupSide);
    Vector eval(7, 7, 7);
    EXPECT_EQ(lobe::answersFor(c.side, c.doubleSided, c.setupSide, stored, eval), c.answers);
    EXPECT_EQ(eval, c.answers ? stored * c.normalSign : Vector(7, 7, 7));
  }
}

TEST(DiffuseLobe, DiffuseRaysSpawnOnTheFrontOrInTheTranslucentMode) {
  struct Case {
    int doDiffuse, backSide, mode;
    bool spawns;
  } cases[] = {
      {1, 0, samplingmode::kNormal, true},      {0, 0, samplingmode::kNormal, false},
      {1, 1, samplingmode::kNormal, false},     {1, 1, samplingmode::kTranslucent, true},
      {1, 0, samplingmode::kTranslucent, true}, {0, 1, samplingmode::kTranslucent, false},
  };
  for (const Case& c : cases) {
    BlankInterface rc;
    rc.backSide = c.backSide;
    rc.setSamplingMode(c.mode);
    EXPECT_EQ(lobe::spawnsRay(rc, c.doDiffuse), c.spawns) << c.doDiffuse << " " << c.backSide << " " << c.mode;
  }
}

// A sampled direction starts the new context's ray from its hit point, to
// the render's distance limit when that is on; one below the geometric
// surface (past a thousandth) starts none outside the translucent mode.
TEST(DiffuseLobe, RaysStartFromThePointAboveTheGeometricSurface) {
  struct Case {
    Vector dir;
    bool translucent;
    bool limitOn;
    bool starts;
  } cases[] = {
      {Vector(0, 0, 1), false, false, true},
      {normalize(Vector(1, 0, -0.0005f)), false, false, true},
      {normalize(Vector(1, 0, -0.01f)), false, false, false},
      {Vector(0, 0, -1), false, false, false},
      {Vector(0, 0, -1), true, false, true},
      {normalize(Vector(0.3f, 0.4f, 0.5f)), false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dir.z << " translucent " << c.translucent << " limit " << c.limitOn);
    KaloRenderSettings settings;
    settings.distanceLimitOn = c.limitOn;
    settings.distanceLimit = 42.0f;
    BlankInterface rc, nc;
    rc.settings = &settings;
    rc.gnormal = Vector(0, 0, 1);
    rc.rayDir = normalize(Vector(0.5f, 0, -1));
    rc.rayDiffs.dDdx = Vector(0.01f, 0, 0);
    rc.rayDiffs.dDdy = Vector(0, 0.01f, 0);
    nc.hitPoint[0] = 1.5;
    nc.hitPoint[1] = -2.0;
    nc.hitPoint[2] = 3.25;
    nc.rayDir = Vector(9, 9, 9);
    nc.tmin = 5.0;
    ASSERT_EQ(lobe::startRay(rc, nc, c.dir, c.translucent), c.starts);
    if (!c.starts) {
      EXPECT_EQ(nc.rayDir, Vector(9, 9, 9)) << "a refused ray leaves the context";
      EXPECT_EQ(nc.tmin, 5.0);
      continue;
    }
    EXPECT_EQ(nc.rayDir, c.dir);
    EXPECT_EQ(nc.rayDirDiff, c.dir);
    for (int i = 0; i < 3; i++) EXPECT_EQ(nc.rayOrigin[i], nc.hitPoint[i]);
    EXPECT_EQ(nc.tmin, 0.0);
    EXPECT_EQ(nc.tmax, c.limitOn ? 42.0 : 1e18);
    // Reflected about the half vector: lengths kept, and the difference
    // along the half vector turned over.
    const Vector h = safeNormalize(c.dir - rc.rayDir);
    EXPECT_NEAR(nc.rayDiffs.dDdx.length(), 0.01f, 1e-7f);
    EXPECT_NEAR(nc.rayDiffs.dDdy.length(), 0.01f, 1e-7f);
    EXPECT_NEAR(dot(nc.rayDiffs.dDdx, h), -dot(rc.rayDiffs.dDdx, h), 1e-8f);
  }
}

// traceForward's start: the result's transparency and alphas are always
// set; nothing more is done without diffuse or without path weight.
TEST(DiffuseLobe, TracingStartsOnlyWithDiffuseAndPathWeight) {
  struct Case {
    int doDiffuse;
    Color pathWeight;
    bool traces;
  } cases[] = {
      {1, Color(1.0f), true},
      {0, Color(1.0f), false},
      {1, Color(0.3e-6f), false},
      {1, Color(1e-6f, 0, 0), true},
  };
  const Color t(0.25f, 0.5f, 1.5f);
  for (const Case& c : cases) {
    BlankInterface rc;
    rc.pathWeight = c.pathWeight;
    rc.result.color = Color(3.0f);
    EXPECT_EQ(lobe::startTrace(rc, t, c.doDiffuse), c.traces);
    EXPECT_EQ(rc.result.transparency, t);
    EXPECT_EQ(rc.result.alphaTransparency, t);
    EXPECT_EQ(rc.result.alpha, Color(0.75f, 0.5f, 0.0f));
    EXPECT_EQ(rc.result.color, c.traces ? Color(3.0f) : Color(0.0f));
  }
  BlankInterface rc;
  EXPECT_EQ(lobe::irradianceAt(rc, 1), Color(0.0f)) << "no light manager: no light";
}

}  // namespace
}  // namespace KUtils
