// The sky texture: which sun it follows, its evaluation for the renderer's
// rays and for other renderers, the upgrade of old scenes and the viewport
// shader's parameters.
#include <gtest/gtest.h>

#include <cmath>

#include "kalo/flags.h"
#include "materials_testing.h"
#include "max/core/interface.h"
#include "max/shading/testshadecontext.h"
#include "skyplugin.h"

namespace KaloSkyPlugin {
namespace {

Matrix3 facing(const Point3& z) {
  const Point3 w = z / std::sqrt(z.x * z.x + z.y * z.y + z.z * z.z);
  Point3 u = std::fabs(w.z) < 0.9f ? CrossProd(Point3(0, 0, 1), w) : CrossProd(Point3(1, 0, 0), w);
  u = u / std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z);
  return Matrix3(u, CrossProd(w, u), w, Point3(0, 0, 0));
}

// A scene root for the texture to search, set as the host's while it lives.
struct HostRoot {
  INode root;
  HostRoot() {
    root.SetIsRootNode(TRUE);
    GetCOREInterface()->SetRootNode(&root);
  }
  ~HostRoot() { GetCOREInterface()->SetRootNode(nullptr); }
  INode* addSun(const Point3& dir, float intensity) {
    auto* n = new INode();
    auto* s = new KaloSun();
    s->pblock->SetValue(kSunIntensity, 0, intensity);
    n->SetObjectRef(s);
    root.AttachChild(n, FALSE);
    n->SetNodeTM(0, facing(dir));
    return n;
  }
};

}  // namespace

TEST(SkyTexture, FollowsTheScenesSunOrItsOwn) {
  HostRoot host;
  KaloSkyTex sky;
  Interval v = FOREVER;
  sky.Update(0, v);
  // No sun anywhere: the defaults.
  EXPECT_FLOAT_EQ(sky.params.sunDir.x, 0.57735026f);
  EXPECT_EQ(sky.params.turbidity, 3.0f);
  EXPECT_EQ(sky.params.skyModel, 3);
  EXPECT_FLOAT_EQ(sky.params.unitsMult, 0.0020943952f);
  // The validity is the update's instant alone.
  EXPECT_EQ(v.Start(), 0);
  EXPECT_EQ(v.End(), 0);
  EXPECT_EQ(sky.Validity(160).Start(), 160);
  // A sun in the scene.
  host.addSun(Point3(0, -1, 1), 0.25f);
  sky.Update(0, v);
  EXPECT_NEAR(sky.params.sunDir.y, -0.70710678f, 1e-6f);
  EXPECT_EQ(sky.params.sunIntensityMult, 0.25f);
  EXPECT_EQ(sky.params.turbidity, 2.5f);  // the sun's default
  // A sun of its own: without a node the sun stands at the zenith.
  sky.pblock->SetValue(kSkyManual, 0, TRUE);
  sky.pblock->SetValue(kSkyTurbidity, 0, 7.0f);
  sky.Update(0, v);
  EXPECT_EQ(sky.params.sunDir, KUtils::Vector(0, 0, 1));
  EXPECT_EQ(sky.params.turbidity, 7.0f);
  EXPECT_EQ(sky.params.sunIntensityMult, 1.0f);
}

TEST(SkyTexture, EvaluatesTheSkyWithTheRaysDensityAndFlags) {
  HostRoot host;
  const Point3 sd(0.3f, 0.4f, 0.8660254f);
  host.addSun(sd, 1.0f);
  KaloSkyTex sky;
  Interval v = FOREVER;
  sky.Update(0, v);
  const SunSkyModel& m = *sky.skyModelHolder;
  const KUtils::Vector d = m.getSunDirection();
  // The renderer's own context: its density and GI flag decide the disc.
  KaloMaterialsTesting::TestContext ctx;
  ctx.rayDir = d;
  ctx.sampleWeight = 1e18f;
  AColor c = sky.EvalColor(ctx);
  EXPECT_EQ(c.a, 1.0f);
  EXPECT_NEAR(c.g, m.evalSky(d, 1e18f, SunSkyModel::kGround).g, 1e-3f * c.g);
  EXPECT_GT(c.g, 10.0f * m.evalSky(d, 0.0f, SunSkyModel::kGround).g);
  ctx.rayFlags = KUtils::rayflags::kGI;
  EXPECT_EQ(sky.EvalColor(ctx).g, m.evalSky(d, 0.0f, SunSkyModel::kGround).g);
  // Another renderer's context: no density, no disc.
  TestShadeContext other;
  other.view = Point3(d.x, d.y, d.z);
  EXPECT_EQ(sky.EvalColor(other).g, m.evalSky(d, 0.0f, SunSkyModel::kGround).g);
  // Below the horizon: the ground.
  other.view = Point3(0.0f, 0.6f, -0.8f);
  EXPECT_EQ(sky.EvalColor(other).r, m.groundColor.r);
  EXPECT_NEAR(sky.EvalMono(other), (m.groundColor.r + m.groundColor.g + m.groundColor.b) / 3.0f, 1e-6f);
  // Maps off: black and transparent.
  other.doMaps = FALSE;
  c = sky.EvalColor(other);
  EXPECT_EQ(c.r, 0.0f);
  EXPECT_EQ(c.a, 0.0f);
}

TEST(SkyTexture, OldScenesAreUpgraded) {
  struct Case {
    bool withVersion;
    int manualSaved, manualLoaded, legacyLoaded;
  } const cases[] = {{true, TRUE, TRUE, FALSE}, {false, TRUE, FALSE, TRUE}, {false, FALSE, TRUE, TRUE}};
  for (const Case& c : cases) {
    KaloSkyTex saved;
    MemorySave out;
    if (c.withVersion) {
      ASSERT_EQ(saved.Save(&out), IO_OK);
    } else {
      out.BeginChunk(0x4000);
      ASSERT_EQ(saved.MtlBase::Save(&out), IO_OK);
      out.EndChunk();
    }
    KaloSkyTex loaded;
    loaded.pblock->SetValue(kSkyManual, 0, c.manualSaved);
    MemoryLoad in(out.Bytes().data(), out.Bytes().size());
    ASSERT_EQ(loaded.Load(&in), IO_OK);
    in.RunPostLoadCallbacks();
    EXPECT_EQ(loaded.pblock->GetInt(kSkyManual, 0), c.manualLoaded) << c.withVersion << c.manualSaved;
    EXPECT_EQ(loaded.pblock->GetInt(kSkyLegacy8, 0), c.legacyLoaded);
    EXPECT_EQ(loaded.version, 2);
  }
}

TEST(SkyTexture, ViewportShaderParameters) {
  HostRoot host;
  KaloSkyTex sky;
  sky.pblock->SetValue(kSkyManual, 0, TRUE);
  sky.pblock->SetValue(kSkyTurbidity, 0, 4.0f);
  sky.pblock->SetValue(kSkyModel, 0, 2);
  float f = 0;
  int i = 0;
  float v3[3] = {0, 0, 0};
  EXPECT_TRUE(sky.GetParameterValue(0, "sun_turbidity", &f, 1));
  EXPECT_EQ(f, 4.0f);
  EXPECT_TRUE(sky.GetParameterValue(0, "sky_model", &i, 2));
  EXPECT_EQ(i, 2);
  EXPECT_FALSE(sky.GetParameterValue(0, "sky_model", &f, 1));
  EXPECT_TRUE(sky.GetParameterValue(0, "params_sunDir", v3, 6));
  EXPECT_EQ(v3[2], 1.0f);
  EXPECT_TRUE(sky.GetParameterValue(0, "params_upDir", v3, 6));
  EXPECT_TRUE(sky.GetParameterValue(0, "params_photometricScale", &f, 1));
  EXPECT_FLOAT_EQ(f, 0.0020943952f);
  EXPECT_TRUE(sky.GetParameterValue(0, "sunSky_CIEmul", &f, 1));
  EXPECT_EQ(f, sky.skyModelHolder->getCieZenithLuminance());
  EXPECT_GT(f, 0.0f);
  EXPECT_FALSE(sky.GetParameterValue(0, "sun_turbidity", v3, 6));
  EXPECT_FALSE(sky.GetParameterValue(0, "no_such", &f, 1));
}

}  // namespace KaloSkyPlugin

namespace KaloSkyPlugin {

TEST(SkyTexture, TheRefreshNotificationMakesItUpdateAgain) {
  HostRoot host;
  auto* sky = new KaloSkyTex();
  auto* sun = new KaloSun();
  Interval v = FOREVER;
  sky->Update(0, v);
  ASSERT_FALSE(sky->ivalid.Empty());
  BroadcastNotification(kSkyRefreshNotification);
  EXPECT_TRUE(sky->ivalid.Empty());
  EXPECT_EQ(sky->pblock->GetInt(kSkyModel, 0), 3);
  EXPECT_EQ(sun->pblock->GetInt(kSunSkyModel, 0), 3);
  // Gone objects are not called any more.
  sky->DeleteMe();
  sun->DeleteMe();
  BroadcastNotification(kSkyRefreshNotification);
}

}  // namespace KaloSkyPlugin
