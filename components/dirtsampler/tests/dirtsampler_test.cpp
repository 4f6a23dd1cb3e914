/*
 * Checks DirtSampler on small scenes of axis-aligned slabs whose hit distances and colours can be
 * worked out by hand. A test fills in the shading point, fixes the stored azimuth where rays are
 * traced, calls init with the settings under test, and then either asks for a direction or takes a
 * sample. The sample traces through a second context, which holds the slabs and records how it was
 * used, so the tests compare the occlusion and colour as well as the number of finds and the ray
 * limits. Init has to come before direction or sample, since those calls take no settings of their
 * own.
 */
#include "dirtsampler/dirtsampler.h"

#include <gtest/gtest.h>

#include <cmath>

#include "boxscene.h"
#include "kalo/flags.h"
#include "kalo/shade.h"

using KaloMaterialsTesting::BoxSceneContext;
using KaloMaterialsTesting::TestContext;
using KUtils::DirtIdList;
using KUtils::DirtSampler;
using KUtils::Vector;
using KColor = KUtils::Color;

namespace {

// A shading point at the origin of object 1 facing +z, with a slab of
// object `id` between heights z0 and z1 above it.
struct Point {
  TestContext rc;
  BoxSceneContext nrc;
  Point(double z0 = 1.0, double z1 = 2.0, int id = 2) {
    rc.normal = rc.gnormal = Vector(0, 0, 1);
    rc.rayDir = Vector(0, 0, -1);
    // Object 1 is the shaded one, so the default slab with id 2 counts as another object, and a
    // slab given id 1 as the object itself.
    rc.geomId = 1;
    rc.primId = 5;  // the slabs are primitive 0 of their objects
    // The slab reaches 100 units to each side, so a ray close to the normal can't slip past its
    // edge within the radii used here.
    nrc.boxes.push_back({{-100, -100, z0}, {100, 100, z1}, id});
  }
  // Fixes black as the occluded and white as the unoccluded colour, with occluder transparency and
  // environment off. A sample's colour is then one minus its occlusion. Tests that need other
  // values for these call s.init directly.
  void init(DirtSampler& s, float radius, float spread, float falloff, int onlySelf = 0, int ignoreSelf = 0,
            int passExcluded = 0, bool traceThrough = false, float side = 1.0f, int mode = 0,
            Vector normal = Vector(0, 0, 1)) {
    s.init(rc, normal, radius, spread, onlySelf, falloff, side, 0, Vector(0, 0, 0), KColor(0.0f), KColor(1.0f),
           traceThrough, ignoreSelf, mode, 0, passExcluded);
  }
};

}  // namespace

TEST(DirtSampler, ModeZeroDirectionsFollowThePowerLaw) {
  for (float spread : {0.0f, 1.0f, 4.0f, 30.0f, -1.0f, -3.0f}) {
    Point p;
    DirtSampler s(nullptr, nullptr, 0);
    // The tilted normal makes all three axes differ from the world axes, so a mix-up of frames
    // would show in the dot products below.
    p.init(s, 1.0f, spread, 0.0f, 0, 0, 0, false, 1.0f, 0, KUtils::normalize(Vector(0.3f, -0.4f, 1.0f)));
    EXPECT_NEAR(dot(s.axisU(), s.axisW()), 0.0f, 1e-6f);
    EXPECT_NEAR(dot(s.axisV(), s.axisW()), 0.0f, 1e-6f);
    EXPECT_NEAR(s.axisU().length(), 1.0f, 1e-6f);
    // The step is 1/16, which a float holds exactly, so u takes 16 exact values from 0 to 0.9375
    // and never reaches 1.
    for (float u = 0.0f; u < 1.0f; u += 0.0625f) {
      for (float a : {0.0f, 0.3f, 0.8f}) {
        const Vector d = s.direction(p.rc, u, a);
        // Expected cosine to the axis. With spread 1 and u 0.25 it is 0.25^(1/2) = 0.5. A negative
        // spread mirrors the law: with spread -1 and the same u it is 1 - 0.75^(1/2), about 0.134,
        // which lies closer to the horizon.
        const float c =
            spread >= 0.0f ? std::pow(u, 1.0f / (spread + 1.0f)) : 1.0f - std::pow(1.0f - u, 1.0f / (1.0f - spread));
        EXPECT_NEAR(d.length(), 1.0f, 1e-5f);
        EXPECT_NEAR(dot(d, s.axisW()), c, 2e-5f) << "spread " << spread << " u " << u;
        // Rounding may push c slightly above 1; the clamp keeps the square root from giving NaN.
        const float sinT = std::sqrt(std::max(0.0f, 1.0f - c * c));
        EXPECT_NEAR(dot(d, s.axisU()), sinT * std::cos(6.2831855f * a), 2e-5f);
        EXPECT_NEAR(dot(d, s.axisV()), sinT * std::sin(6.2831855f * a), 2e-5f);
      }
    }
  }
  Point p;
  DirtSampler s(nullptr, nullptr, 0);
  p.init(s, 1.0f, 0.0f, 0.0f);
  // The normal is +z here, so z is the cosine itself, and spread 0 makes the exponent 1: u comes
  // back unchanged.
  EXPECT_FLOAT_EQ(s.direction(p.rc, 0.25f, 0.0f).z, 0.25f) << "uniform in cos";
  p.init(s, 1.0f, -1.0f, 0.0f);
  EXPECT_FLOAT_EQ(s.direction(p.rc, 0.25f, 0.0f).z, 1.0f - std::sqrt(0.75f));
}

TEST(DirtSampler, GlossyModesCentreOnTheMirrorDirection) {
  Point p;
  p.rc.rayDir = KUtils::normalize(Vector(1, 0, -1));
  // Reflecting (1, 0, -1) about +z flips only the z part, which gives (1, 0, 1).
  const Vector mirror = KUtils::normalize(Vector(1, 0, 1));
  for (int mode : {1, 2, 3}) {
    DirtSampler s(nullptr, nullptr, 0);
    p.init(s, 1.0f, 1e6f, 0.0f, 0, 0, 0, false, 1.0f, mode);
    const Vector d = s.direction(p.rc, 0.5f, 0.3f);
    // A dot product of 0.999 allows about 2.6 degrees off the mirror direction.
    EXPECT_GT(dot(d, mirror), 0.999f) << "mode " << mode << ": a very narrow lobe";
    // In modes 1 to 3 a negative spread gives the mirror direction itself, unlike mode 0, where it
    // pushes directions towards the horizon.
    p.init(s, 1.0f, -1.0f, 0.0f, 0, 0, 0, false, 1.0f, mode);
    const Vector m = s.direction(p.rc, 0.5f, 0.3f);
    EXPECT_NEAR(m.x, mirror.x, 1e-6f);
    EXPECT_NEAR(m.z, mirror.z, 1e-6f);
  }
  DirtSampler s(nullptr, nullptr, 0);
  // For a mode outside the known ones the direction is the zero vector.
  p.init(s, 1.0f, 1.0f, 0.0f, 0, 0, 0, false, 1.0f, 7);
  EXPECT_EQ(s.direction(p.rc, 0.5f, 0.3f), Vector(0, 0, 0));
}

TEST(DirtSampler, DirectionsBehindTheSurfaceAreRejectedBySide) {
  for (float side : {1.0f, -1.0f}) {
    Point p(-2.0, -1.0);  // the slab under the surface
    DirtSampler s(nullptr, nullptr, 0);
    s.storedAzimuth = 0.0f;
    // About -z: every direction is below the geometric normal.
    p.init(s, 3.0f, 0.0f, 0.0f, 0, 0, 0, false, side, 0, Vector(0, 0, -1));
    // Spread 0 makes the cosine to the axis 0.999, so the ray runs almost straight down and would
    // meet the slab at about 1.001, well inside the radius of 3.
    const KColor c = s.sample(p.rc, p.nrc, 0.999f);
    if (side > 0) {
      // With side 1 the direction is dropped before tracing: no find is made, nothing is added to
      // the occlusion, and the returned colour is black although nothing was hit. Callers tell
      // this case from real occlusion by the validity.
      EXPECT_EQ(s.lastValidity(), 0.0f);
      EXPECT_EQ(c, KColor(0.0f));
      EXPECT_EQ(p.nrc.finds, 0);
      EXPECT_EQ(s.getOcclusion(), 0.0f);
    } else {
      EXPECT_EQ(s.lastValidity(), 1.0f);
      EXPECT_EQ(p.nrc.finds, 1);
      EXPECT_EQ(s.getOcclusion(), 1.0f);
      EXPECT_EQ(c, KColor(0.0f)) << "fully occluded: the occluded colour";
    }
  }
}

TEST(DirtSampler, HitsWeighByDistanceWithinTheRadius) {
  struct Case {
    double z0;
    float radius, falloff, expected;
  };
  // The weight is (1 - distance / radius) ^ falloff. A slab at 1 with radius 2 and falloff 2 gives
  // 0.5^2 = 0.25; one at 0.5 with falloff 3 gives 0.75^3 = 0.421875. Falloff 0, or one as small as
  // 1e-7, gives full weight, and the slab at 3 lies beyond the radius and adds nothing.
  const Case cases[] = {
      {1.0, 2.0f, 2.0f, 0.25f}, {1.0, 2.0f, 1.0f, 0.5f}, {1.0, 2.0f, 0.0f, 1.0f},
      {1.0, 2.0f, 1e-7f, 1.0f}, {3.0, 2.0f, 0.0f, 0.0f}, {0.5, 2.0f, 3.0f, 0.421875f},
  };
  for (const Case& c : cases) {
    Point p(c.z0, c.z0 + 1.0);
    DirtSampler s(nullptr, nullptr, 0);
    s.storedAzimuth = 0.0f;
    p.init(s, c.radius, 0.0f, c.falloff);
    // 0.99999994 is the largest float below 1. With spread 0 it sends the ray practically along
    // the normal, so the hit distance equals z0 within the tolerance.
    const KColor col = s.sample(p.rc, p.nrc, 0.99999994f);
    EXPECT_NEAR(s.getOcclusion(), c.expected, 1e-5f) << "slab at " << c.z0 << " falloff " << c.falloff;
    EXPECT_NEAR(col.r, 1.0f - c.expected, 1e-5f) << "blend of the two colours";
    // The radius is also the ray's far limit, so the scene isn't searched beyond it.
    EXPECT_EQ(p.nrc.tmax, c.radius);
  }
  Point p;
  DirtSampler s(nullptr, nullptr, 0);
  s.storedAzimuth = 0.0f;
  p.init(s, 2.0f, 0.0f, 0.0f);
  s.sample(p.rc, p.nrc, 0.99999994f);
  s.sample(p.rc, p.nrc, 0.99999994f);
  // Two fully occluded samples, scaled by one over their count, have to read as full occlusion
  // again.
  s.multiplyLight(0.5f);
  EXPECT_FLOAT_EQ(s.getOcclusion(), 1.0f);
}

TEST(DirtSampler, ObjectListsAndSelfDecideWhatOccludes) {
  // The first member holds the ids in ascending order, the second inverts the list's meaning.
  DirtIdList occluders{{2, 5, 9}, 0};
  DirtIdList inverted{{2, 5, 9}, 1};
  // Holds id 1, the shaded object. The case using it expects no occlusion, so a listed receiver is
  // left out.
  DirtIdList receiversWithSelf{{0, 1}, 0};
  DirtIdList receiversOther{{3}, 0};
  DirtIdList empty;
  struct Case {
    const char* what;
    const DirtIdList* receivers;
    const DirtIdList* occluders;
    int listMode, onlySelf, ignoreSelf, hitId;
    float expected;
  };
  // List mode 0 means listed objects don't occlude, mode 1 that only they do. Inverting swaps
  // membership: id 4 isn't in {2, 5, 9}, so the inverted list counts it as listed and mode 1 lets
  // it occlude. An empty list under mode 1 would let nothing occlude, hence the fallback to mode
  // 0. A hit with id -1 doesn't occlude even without lists.
  const Case cases[] = {
      {"no lists", nullptr, nullptr, 0, 0, 0, 2, 1},
      {"empty occluder list forces mode 0", nullptr, &empty, 1, 0, 0, 2, 1},
      {"listed occluder, mode 0", nullptr, &occluders, 0, 0, 0, 2, 0},
      {"listed occluder, mode 1", nullptr, &occluders, 1, 0, 0, 5, 1},
      {"unlisted occluder, mode 1", nullptr, &occluders, 1, 0, 0, 4, 0},
      {"smaller than every id", nullptr, &occluders, 1, 0, 0, 1, 0},
      {"inverted list", nullptr, &inverted, 1, 0, 0, 4, 1},
      {"receiver listed", &receiversWithSelf, nullptr, 0, 0, 0, 2, 0},
      {"receiver not listed", &receiversOther, nullptr, 0, 0, 0, 2, 1},
      {"only self, other object", nullptr, nullptr, 0, 1, 0, 2, 0},
      {"only self, itself", nullptr, nullptr, 0, 1, 0, 1, 1},
      {"ignore self", nullptr, nullptr, 0, 0, 1, 1, 0},
      {"hit without id", nullptr, nullptr, 0, 0, 0, -1, 0},
  };
  for (const Case& c : cases) {
    Point p(1.0, 2.0, c.hitId);
    DirtSampler s(c.receivers, c.occluders, c.listMode);
    s.storedAzimuth = 0.0f;
    // Falloff 0 makes a hit count fully or not at all, which is why the results can be compared
    // exactly.
    p.init(s, 2.0f, 0.0f, 0.0f, c.onlySelf, c.ignoreSelf);
    s.sample(p.rc, p.nrc, 0.99999994f);
    EXPECT_EQ(s.getOcclusion(), c.expected) << c.what;
  }
}

TEST(DirtSampler, TraceThroughPassesExcludedHitsAndNudgesOffTheStartSurface) {
  // An excluded slab in front of an occluder: passed only with
  // pass-excluded and trace-through.
  for (int pass : {0, 1}) {
    Point p(0.5, 0.6, 7);
    p.nrc.boxes.push_back({{-100, -100, 1.0}, {100, 100, 1.2}, 2});
    // List mode 0 with id 7 excludes the nearer slab at 0.5, while the one at 1.0 with id 2 may
    // still occlude.
    DirtIdList occluders{{7}, 0};
    DirtSampler s(nullptr, &occluders, 0);
    s.storedAzimuth = 0.0f;
    p.init(s, 2.0f, 0.0f, 0.0f, 0, 0, pass, true);
    s.sample(p.rc, p.nrc, 0.99999994f);
    // Without pass-excluded the ray ends at the excluded slab and gives 0; with it the search goes
    // on to the second slab and gives 1.
    EXPECT_EQ(s.getOcclusion(), pass ? 1.0f : 0.0f) << "pass-excluded " << pass;
  }

  // A surface the ray keeps finding where it starts.
  class Sticky : public BoxSceneContext {
   public:
    int findNearest(std::int64_t, KUtils::KaloHitRecord* hit) override {
      // Recording the near limit of each search lets the test see how far the sampler moved on
      // after each hit.
      mins.push_back(tmin);
      // The first three searches hit exactly at the near limit and the fourth misses, which ends
      // the loop.
      if (mins.size() > 3) return 0;
      hit->dist = tmin;
      hit->geomId = 2;
      return 1;
    }
    std::vector<double> mins;
  };
  Point p;
  Sticky sticky;
  DirtSampler s(nullptr, nullptr, 0);
  s.storedAzimuth = 0.0f;
  p.init(s, 2.0f, 0.0f, 0.0f, 0, 0, 0, true);
  s.sample(p.rc, sticky, 0.99999994f);
  ASSERT_EQ(sticky.mins.size(), 4u);
  EXPECT_NEAR(sticky.mins[1], 1e-6, 1e-12);
  // The nudge grows from one repeat to the next, by 1e-6, 3e-6 and 7e-6, so the near limits are
  // 1e-6, 4e-6 and 11e-6. The growth gets a ray off a stubborn surface in few searches.
  EXPECT_NEAR(sticky.mins[2], 1e-6 + 3e-6, 1e-12);
  EXPECT_NEAR(sticky.mins[3], 1e-6 + 3e-6 + 7e-6, 1e-12);
  // Hits at the start surface aren't counted as occluders, and the last search finds nothing.
  EXPECT_EQ(s.getOcclusion(), 0.0f);
}

namespace {
// A scene whose rays that leave it see a coloured sky.
class SkyScene : public BoxSceneContext {
 public:
  void evalEnvironment() override {
    evaluations++;
    result.color = KColor(0.5f, 0.25f, 1.0f);
  }
  int evaluations = 0;
};
}  // namespace

TEST(DirtSampler, EnvironmentTintsTheUnoccludedPartOnlyWhenAsked) {
  for (int environment : {0, 1}) {
    for (bool covered : {false, true}) {
      TestContext rc;
      rc.normal = rc.gnormal = Vector(0, 0, 1);
      rc.rayDir = Vector(0, 0, -1);
      rc.geomId = 1;
      SkyScene nrc;
      if (covered) nrc.boxes.push_back({{-100, -100, 0.5}, {100, 100, 1.0}, 2});
      DirtSampler s(nullptr, nullptr, 0);
      s.storedAzimuth = 0.0f;
      // The unoccluded colour is 0.8 rather than white, so the test can tell a sky that multiplies
      // it from one that replaces it.
      s.init(rc, Vector(0, 0, 1), 10.0f, 0.0f, 0, 0.0f, 1.0f, 0, Vector(0, 0, 0), KColor(0.0f), KColor(0.8f), true, 0,
             0, environment, 0);
      const KColor c = s.sample(rc, nrc, 0.9f);
      if (covered) {
        EXPECT_EQ(c, KColor(0.0f)) << environment;
        EXPECT_EQ(nrc.evaluations, 0) << "a fully occluded sample asks no sky";
      } else if (environment) {
        EXPECT_EQ(nrc.evaluations, 1);
        // Sky times unoccluded colour: 0.5 * 0.8 = 0.4, 0.25 * 0.8 = 0.2 and 1 * 0.8 = 0.8.
        EXPECT_NEAR(c.r, 0.4f, 1e-6f);
        EXPECT_NEAR(c.g, 0.2f, 1e-6f);
        EXPECT_NEAR(c.b, 0.8f, 1e-6f);
      } else {
        EXPECT_EQ(nrc.evaluations, 0);
        EXPECT_NEAR(c.r, 0.8f, 1e-6f);
      }
    }
  }
}

namespace {
// A surface that lets through the given transparency.
class SeeThrough : public KUtils::Shadeable {
 public:
  explicit SeeThrough(KColor t) : transparency(t) {}
  void shade(KUtils::KaloInterface& ctx) override {
    shaded++;
    EXPECT_EQ(ctx.result.transparency, KColor(1.0f)) << "the result is reset before shading";
    ctx.result.transparency = transparency;
  }
  KColor transparency;
  int shaded = 0;
};
}  // namespace

TEST(DirtSampler, OccludersTransparencyAndSurfacesThatOccludeNothing) {
  struct Case {
    const char* what;
    int occluderTransparency;
    bool traceThrough, secondSlab;
    int surfaceFlags;
    float expected;
    int shades;
  };
  // The glass averages 0.5 transparency, so it occludes 0.5 and lets half through. An opaque slab
  // behind it takes that rest: 0.5 + 0.5 * 1 = 1. A no-occlusion surface adds nothing itself, yet
  // when transparency is asked it still dims what lies behind, so the opaque slab counts only 0.5
  // * 1 = 0.5.
  const Case cases[] = {
      {"transparency not asked", 0, false, false, 0, 1.0f, 0},
      {"half transparent", 1, false, false, 0, 0.5f, 1},
      {"half, then opaque without a shader", 1, true, true, 0, 1.0f, 1},
      {"a surface that occludes nothing", 0, false, false, KUtils::surfaceflags::kNoOcclusion, 0.0f, 0},
      {"seen through when its transparency is asked", 1, true, true, KUtils::surfaceflags::kNoOcclusion, 0.5f, 1},
  };
  for (const Case& c : cases) {
    // A new surface for each case starts the shade count at zero.
    SeeThrough glass(KColor(0.25f, 0.5f, 0.75f));
    Point p(1.0, 1.2, 2);
    p.nrc.boxes[0].shadeable = &glass;
    p.nrc.boxes[0].surfaceFlags = c.surfaceFlags;
    // The second slab has no shadeable, so it counts as opaque and leaves the shade count alone.
    if (c.secondSlab) p.nrc.boxes.push_back({{-100, -100, 1.5}, {100, 100, 1.6}, 3});
    DirtSampler s(nullptr, nullptr, 0);
    s.storedAzimuth = 0.0f;
    s.init(p.rc, Vector(0, 0, 1), 2.0f, 0.0f, 0, 0.0f, 1.0f, c.occluderTransparency, Vector(0, 0, 0), KColor(0.0f),
           KColor(1.0f), c.traceThrough, 0, 0, 0, 0);
    s.sample(p.rc, p.nrc, 0.99999994f);
    EXPECT_NEAR(s.getOcclusion(), c.expected, 1e-6f) << c.what;
    EXPECT_EQ(glass.shaded, c.shades) << c.what;
  }
}
