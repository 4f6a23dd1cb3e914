// The aerial perspective effect: inactive without a sun, which rays it
// shades, shadow rays without in-scattered light, its multipliers and the
// scene's unit.
#include <gtest/gtest.h>

#include <cmath>

#include "kalo/flags.h"
#include "materials_testing.h"
#include "skyplugin.h"

namespace KaloSkyPlugin {
namespace {

struct WithSun {
  INode root;
  WithSun() {
    root.SetIsRootNode(TRUE);
    auto* n = new INode();
    n->SetObjectRef(new KaloSun());
    root.AttachChild(n, FALSE);
    n->SetNodeTM(
        0, Matrix3(Point3(1, 0, 0), Point3(0.0f, 0.8f, -0.6f), Point3(0.0f, 0.6f, 0.8f), Point3(0.0f, 0.0f, 0.0f)));
  }
};

struct Shaded {
  Color color, trans;
};

Shaded shade(KaloAerialPerspective& a, KaloMaterialsTesting::TestContext& ctx, const Point3& p0, const Point3& p1) {
  Shaded s{Color(0.25f, 0.5f, 0.75f), Color(0.5f, 0.5f, 0.5f)};
  a.Shade(ctx, p0, p1, s.color, s.trans, FALSE);
  return s;
}

bool untouched(const Shaded& s) { return s.color == Color(0.25f, 0.5f, 0.75f) && s.trans == Color(0.5f, 0.5f, 0.5f); }

}  // namespace

TEST(AerialEffect, WithoutASunNothingChanges) {
  INode root;
  root.SetIsRootNode(TRUE);
  KaloAerialPerspective a;
  Interval v = FOREVER;
  a.Update(0, v, &root);
  EXPECT_FALSE(a.active);
  KaloMaterialsTesting::TestContext ctx;
  ctx.hitState = 1;
  EXPECT_TRUE(untouched(shade(a, ctx, Point3(0, 0, 10), Point3(3000, 0, 10))));
}

TEST(AerialEffect, WhichRaysAreShaded) {
  WithSun s;
  KaloAerialPerspective a;
  a.pblock->SetValue(kAerialBackground, 0, FALSE);
  Interval v = FOREVER;
  a.Update(0, v, &s.root);
  ASSERT_TRUE(a.active);
  struct Case {
    int hitState, depth, envRays;
    bool shaded;
  } const cases[] = {
      {1, 0, 0, true},   // a hit is always shaded
      {2, 0, 1, false},  // a camera ray into the sky, background off
      {2, 1, 1, true},   // a reflected ray into the sky
      {2, 1, 0, false},  // environment rays off
      {0, 2, 0, false},
  };
  for (const Case& c : cases) {
    a.pblock->SetValue(kAerialEnvRays, 0, c.envRays);
    a.Update(0, v, &s.root);
    KaloMaterialsTesting::TestContext ctx;
    ctx.hitState = c.hitState;
    ctx.rayDepth = c.depth;
    const Shaded r = shade(a, ctx, Point3(0, 0, 10), Point3(3000, 0, 10));
    EXPECT_EQ(!untouched(r), c.shaded) << c.hitState << " " << c.depth << " " << c.envRays;
    if (c.shaded) {
      EXPECT_LT(r.trans.b, 1.0f);
      EXPECT_GT(r.color.b, 0.0f);
    }
  }
  // A segment of no length is left as it was.
  KaloMaterialsTesting::TestContext ctx;
  ctx.hitState = 1;
  EXPECT_TRUE(untouched(shade(a, ctx, Point3(1, 2, 3), Point3(1.0f, 2.0f, 3.0000001f))));
}

TEST(AerialEffect, ShadowRaysMultipliersAndUnits) {
  WithSun s;
  KaloAerialPerspective a;
  Interval v = FOREVER;
  a.Update(0, v, &s.root);
  KaloMaterialsTesting::TestContext ctx;
  ctx.hitState = 1;
  const Point3 p0(0, 0, 10), p1(2000, 500, 10);
  const Shaded base = shade(a, ctx, p0, p1);
  // A shadow ray: the transmittance and no in-scattered light.
  ctx.rayFlags = KUtils::rayflags::kShadow;
  const Shaded sh = shade(a, ctx, p0, p1);
  EXPECT_EQ(sh.trans, base.trans);
  EXPECT_EQ(sh.color, Color(0.0f, 0.0f, 0.0f));
  ctx.rayFlags = 0;
  // Filter and intensity scale the in-scattered light alone; "mode" does
  // nothing.
  a.pblock->SetValue(kAerialIntensity, 0, 0.0f);
  a.pblock->SetValue(kAerialMode, 0, 4);
  a.Update(0, v, &s.root);
  Shaded r = shade(a, ctx, p0, p1);
  EXPECT_EQ(r.color, Color(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(r.trans, base.trans);
  a.pblock->SetValue(kAerialIntensity, 0, 2.0f);
  a.pblock->SetValue(kAerialFilter, 0, Color(1.0f, 0.5f, 0.0f));
  a.Update(0, v, &s.root);
  r = shade(a, ctx, p0, p1);
  EXPECT_FLOAT_EQ(r.color.r, base.color.r * 2.0f);
  EXPECT_FLOAT_EQ(r.color.g, base.color.g);
  EXPECT_EQ(r.color.b, 0.0f);
  // A scene in centimetres: 6000 m of visibility is 600,000 units, and the
  // same segment along the ground in centimetres looks the same.
  KaloAerialPerspective m, cm;
  m.Update(0, v, &s.root, 1.0f);
  cm.Update(0, v, &s.root, 0.01f);
  EXPECT_FLOAT_EQ(cm.visibility, 600000.0f);
  EXPECT_FLOAT_EQ(cm.atmosphereHeight, 600000.0f);
  const Point3 g0(0.0f, 0.0f, 0.0f), g1(2000.0f, 500.0f, 0.0f);
  const Shaded rm = shade(m, ctx, g0, g1), rc = shade(cm, ctx, g0 * 100.0f, g1 * 100.0f);
  for (int k = 0; k < 3; k++) EXPECT_NEAR(rc.trans[k], rm.trans[k], 1e-5f);
}

}  // namespace KaloSkyPlugin

namespace KaloSkyPlugin {
namespace {

// A bright and a dark patch of ground seen through the effect from 10
// units up, under the scene's sun at a turbidity: their contrast.
double groundContrast(float turbidity, float distance) {
  WithSun s;
  auto* sun = static_cast<KaloSun*>(s.root.GetChildNode(0)->GetObjectRef());
  sun->GetParamBlock(0)->SetValue(kSunTurbidity, 0, turbidity);
  KaloAerialPerspective a;
  Interval v = FOREVER;
  a.Update(0, v, &s.root);
  KaloMaterialsTesting::TestContext ctx;
  ctx.hitState = 1;
  const Shaded r = shade(a, ctx, Point3(0, 0, 10), Point3(distance, 0.0f, 0.0f));
  const double t = (r.trans.r + r.trans.g + r.trans.b) / 3.0, veil = (r.color.r + r.color.g + r.color.b) / 3.0;
  // Lambertian ground under the sun: albedo 2 sin(elevation) times the
  // sun's light colour.
  const KUtils::Color light = a.skyModelHolder->sunLightColor;
  const double sunlit = 2.0 * a.skyModelHolder->params.sunDir.z * (light.r + light.g + light.b) / 3.0;
  const double bright = 0.6 * sunlit * t + veil, dark = 0.05 * sunlit * t + veil;
  return (bright - dark) / (bright + dark);
}

}  // namespace

// The haze of the scene's air grows with the sun's turbidity: distant
// ground loses its contrast the more, the hazier the air.
TEST(AerialEffect, HazeGrowsWithTheSunsTurbidity) {
  for (float distance : {1000.0f, 3000.0f, 6000.0f}) {
    const double clear = groundContrast(2.0f, distance), hazy = groundContrast(8.0f, distance);
    EXPECT_GT(hazy, 0.0) << distance;
    EXPECT_LT(hazy, 0.8 * clear) << distance << ": " << clear << " at turbidity 2, " << hazy << " at 8";
  }
}

}  // namespace KaloSkyPlugin
