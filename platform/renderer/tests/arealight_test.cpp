// Area lights over a diffuse plane: the irradiance below them against the
// analytic value with light sampling alone, with BSDF sampling alone (the
// light met by GI rays) and with both weighted (MIS); and the other light
// kinds of the factory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kalo/factory.h"
#include "kalo/lights.h"
#include "kalo/scene.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace KUtils {
using namespace testing;

namespace {
constexpr double kPi = 3.14159265358979;

struct Estimate {
  double mean = 0, se = 0;
  int n = 0;
};

// Irradiance at the origin of a white diffuse plane z = 0 lit by `light`,
// one estimate per pixel of a narrow camera looking at the origin (each
// pixel reflects E / pi).
Estimate irradianceBelow(KaloAreaLight& light, int mode) {
  RenderSetup f(2);
  TestLambertMtl white;
  white.color = Color(1.0f);
  f.addMesh(makeQuad(Vector(-5, -5, 0), Vector(10, 0, 0), Vector(0, 10, 0)), &white);
  light.sampled = mode != 1;  // 1: BSDF sampling alone
  f.scene.addLight(&light);
  light.addToScene(f.scene);
  KaloRenderSettings& s = f.core.getSettings();
  s.giOn = 1;
  s.giDepth = 1;
  s.giRays = 48;
  s.lightSubdivs = 6;
  s.giMIS = mode == 2 ? 1 : 0;
  const int W = 20;
  f.scene.camera.setup(Vector(0, -2, 0.9f), Vector(0, 2, -0.9f), Vector(0, 0, 1), 0.2f * float(kPi) / 180.0f, W, W);
  std::vector<float> img = f.render(W, W);
  Estimate e;
  double sum = 0, sq = 0;
  for (std::size_t i = 0; i + 3 < img.size(); i += 4) {
    const double v = kPi * (double(img[i]) + img[i + 1] + img[i + 2]) / 3.0;
    sum += v;
    sq += v * v;
    e.n++;
  }
  if (e.n) {
    e.mean = sum / e.n;
    e.se = std::sqrt(std::max(0.0, sq / e.n - e.mean * e.mean) / e.n);
  }
  return e;
}

// A uniform rectangle of radiance L, half sides a and b, at height h over
// the point below its centre: four corner rectangles.
double rectangleIrradiance(double L, double a, double b, double h) {
  const double X = a / h, Y = b / h;
  const double corner = 0.5 * L *
                        (X / std::sqrt(1 + X * X) * std::atan(Y / std::sqrt(1 + X * X)) +
                         Y / std::sqrt(1 + Y * Y) * std::atan(X / std::sqrt(1 + Y * Y)));
  return 4.0 * corner;
}
double discIrradiance(double L, double r, double h) { return kPi * L * r * r / (r * r + h * h); }
}  // namespace

TEST(AreaLights, IrradianceBelowMatchesTheAnalyticValueByEveryStrategy) {
  struct Row {
    const char* what;
    KaloAreaLight::Shape shape;
    float w, l, r, h, power;
  } rows[] = {
      {"rectangle 1 x 1 at 1", KaloAreaLight::kRectangle, 1.0f, 1.0f, 0, 1.0f, 10.0f},
      {"rectangle 2 x 0.5 at 0.7", KaloAreaLight::kRectangle, 2.0f, 0.5f, 0, 0.7f, 5.0f},
      {"disc r 0.6 at 1.2", KaloAreaLight::kDisc, 0, 0, 0.6f, 1.2f, 8.0f},
  };
  const char* modes[] = {"light sampling", "BSDF sampling", "MIS"};
  for (const Row& row : rows) {
    KaloAreaLight light;
    light.shape = row.shape;
    light.center = Vector(0, 0, row.h);
    light.normal = Vector(0, 0, -1);
    light.uHalf = Vector(0.5f * row.w, 0, 0);
    light.vHalf = Vector(0, 0.5f * row.l, 0);
    light.radius = row.r;
    // Known power: radiance power / (pi area).
    light.intensity = KaloAreaLight::radianceForPower(row.power, light.area());
    const double L = light.intensity;
    const double expected = row.shape == KaloAreaLight::kDisc ? discIrradiance(L, row.r, row.h)
                                                              : rectangleIrradiance(L, 0.5 * row.w, 0.5 * row.l, row.h);
    Estimate e[3];
    for (int m = 0; m < 3; m++) {
      e[m] = irradianceBelow(light, m);
      ASSERT_GT(e[m].n, 100);
      const double tol = 3.0 * e[m].se + 1e-4 * expected;
      EXPECT_NEAR(e[m].mean, expected, tol) << row.what << ", " << modes[m] << " se " << e[m].se;
      // Counted once: never above the analytic value.
      EXPECT_LE(e[m].mean, expected + tol) << row.what << ", " << modes[m];
      EXPECT_GT(e[m].se, 0.0) << row.what << ", " << modes[m];  // a real estimate
    }
    for (int a = 0; a < 3; a++)
      for (int b = a + 1; b < 3; b++)
        EXPECT_NEAR(e[a].mean, e[b].mean, 3.0 * std::sqrt(e[a].se * e[a].se + e[b].se * e[b].se) + 1e-4 * expected)
            << row.what << ": " << modes[a] << " against " << modes[b];
  }
}

TEST(AreaLights, TheSurfaceIsMetOnlyFromItsEmittingSideWithinItsShape) {
  KaloAreaLight rect;
  rect.center = Vector(0, 0, 2);
  rect.normal = Vector(0, 0, -1);
  rect.uHalf = Vector(1, 0, 0);
  rect.vHalf = Vector(0, 0.5f, 0);
  const double below[3] = {0, 0, 0}, above[3] = {0, 0, 4};
  EXPECT_NEAR(rect.intersect(below, Vector(0, 0, 1), 0, 1e18), 2.0, 1e-9);
  EXPECT_LT(rect.intersect(above, Vector(0, 0, -1), 0, 1e18), 0.0);  // its back
  EXPECT_LT(rect.intersect(below, Vector(0, 0, 1), 0, 1.5), 0.0);    // beyond tmax
  const Vector slanted = Vector(0.9f, 0.6f, 2.0f) / Vector(0.9f, 0.6f, 2.0f).length();
  EXPECT_LT(rect.intersect(below, slanted, 0, 1e18), 0.0);  // y = 0.6 > 0.5
  const Vector inside = Vector(0.9f, 0.4f, 2.0f) / Vector(0.9f, 0.4f, 2.0f).length();
  EXPECT_GT(rect.intersect(below, inside, 0, 1e18), 0.0);
  EXPECT_FLOAT_EQ(rect.area(), 2.0f);
  KaloAreaLight disc;
  disc.shape = KaloAreaLight::kDisc;
  disc.center = Vector(0, 0, 2);
  disc.radius = 1.0f;
  EXPECT_NEAR(disc.area(), float(kPi), 1e-5f);
  EXPECT_GT(disc.intersect(below, Vector(0.45f, 0, 1) / Vector(0.45f, 0, 1).length(), 0, 1e18), 0.0);
  EXPECT_LT(disc.intersect(below, Vector(0.55f, 0, 1) / Vector(0.55f, 0, 1).length(), 0, 1e18), 0.0);
  // Density of the light loop: d^2 / (A cos) per steradian, times 2 pi.
  EXPECT_NEAR(rect.densityFor(2.0, 1.0f), 2.0 * kPi * 4.0 / 2.0, 1e-4);
  EXPECT_EQ(rect.densityFor(2.0, 0.0f), 0.0f);
}

TEST(LightFactory, MakesEveryBuiltInKindByTypeAndRefusesBadParameters) {
  std::vector<std::string> types = KaloLightFactory::types();
  for (const char* t : {"point", "dome", "spot", "distant", "rectangle", "disc"})
    EXPECT_NE(std::find(types.begin(), types.end(), t), types.end()) << t;
  std::string error;
  KaloParamList p;
  p.set("position", Vector(0, 0, 3));
  p.set("width", 2.0);
  p.set("length", 1.0);
  p.set("power", 10.0);
  KaloMadeLight rect = KaloLightFactory::create("rectangle", p, error);
  ASSERT_TRUE(rect.owner) << error;
  ASSERT_NE(rect.surface, nullptr);
  EXPECT_NEAR(rect.surface->area(), 2.0f, 1e-5f);
  EXPECT_NEAR(rect.surface->intensity, 10.0f / (float(kPi) * 2.0f), 1e-5f);
  struct Bad {
    const char* type;
    const char* name;
    double value;
  } bad[] = {{"rectangle", "width", -1.0},
             {"disc", "radius", 0.0},
             {"spot", "falloff", 200.0},
             {"distant", "intensity", -2.0}};
  for (const Bad& b : bad) {
    KaloParamList q;
    q.set(b.name, b.value);
    error.clear();
    EXPECT_FALSE(KaloLightFactory::create(b.type, q, error).owner) << b.type << " " << b.name;
    EXPECT_NE(error.find(b.name), std::string::npos) << error;
  }
  KaloParamList zero;
  zero.set("direction", Vector(0, 0, 0));
  EXPECT_FALSE(KaloLightFactory::create("distant", zero, error).owner);
}

TEST(DeltaLights, SpotConeAndDistantIrradianceLightADiffusePlane) {
  // Spot 4 above the plane: the centre gets I / (pi d^2) times albedo.
  RenderSetup f(1);
  TestLambertMtl white;
  white.color = Color(1.0f);
  f.addMesh(makeQuad(Vector(-50, -50, 0), Vector(100, 0, 0), Vector(0, 100, 0)), &white);
  KaloSpotLight spot;
  spot.position = Vector(0, 0, 4);
  spot.direction = Vector(0, 0, -1);
  spot.intensity = 16.0f;
  spot.hotAngle = 40.0f * float(kPi) / 180.0f;
  spot.fallAngle = 60.0f * float(kPi) / 180.0f;
  f.scene.addLight(&spot);
  f.core.getSettings().giOn = 0;
  const int W = 9;
  f.scene.camera.setup(Vector(0, -1, 1), Vector(0, 1, -1), Vector(0, 0, 1), 0.2f * float(kPi) / 180.0f, W, W);
  std::vector<float> img = f.render(W, W);
  ASSERT_FALSE(img.empty());
  Color c = pixelAt(img, W, W / 2, W / 2);
  EXPECT_NEAR(c.r, 16.0 / (kPi * 16.0), 2e-3);  // I cos / (pi d^2)
  // The cone: full inside half the hot angle, nothing past half the fall-off.
  const float t20 = std::tan(19.0f * float(kPi) / 180.0f), t31 = std::tan(31.0f * float(kPi) / 180.0f);
  EXPECT_FLOAT_EQ(spot.coneFactor(Vector(t20, 0, -1)), 1.0f);
  EXPECT_EQ(spot.coneFactor(Vector(t31, 0, -1)), 0.0f);
  const float mid = spot.coneFactor(Vector(std::tan(25.0f * float(kPi) / 180.0f), 0, -1));
  EXPECT_GT(mid, 0.0f);
  EXPECT_LT(mid, 1.0f);
  EXPECT_EQ(spot.coneFactor(Vector(0, 0, 1)), 0.0f);  // behind

  RenderSetup g(1);
  g.addMesh(makeQuad(Vector(-50, -50, 0), Vector(100, 0, 0), Vector(0, 100, 0)), &white);
  KaloDistantLight sun;
  sun.direction = Vector(0, 1, 1) / Vector(0, 1, 1).length();
  sun.intensity = 3.0f;
  g.scene.addLight(&sun);
  g.core.getSettings().giOn = 0;
  g.scene.camera.setup(Vector(0, -1, 1), Vector(0, 1, -1), Vector(0, 0, 1), 0.2f * float(kPi) / 180.0f, W, W);
  img = g.render(W, W);
  ASSERT_FALSE(img.empty());
  c = pixelAt(img, W, W / 2, W / 2);
  // Irradiance 3 on a surface facing it, cos 45 degrees here.
  EXPECT_NEAR(c.r, 3.0 * std::sqrt(0.5) / kPi, 2e-3);
}

}  // namespace KUtils

namespace KUtils {
TEST(AreaLights, CameraRaysSeeTheRadianceAndShadowRaysPassTheSurface) {
  testing::RenderSetup f(1);
  KaloAreaLight light;
  light.center = Vector(0, 0, 3);
  light.normal = Vector(0, 0, -1);
  light.uHalf = Vector(1, 0, 0);
  light.vHalf = Vector(0, 1, 0);
  light.intensity = 2.5f;
  f.scene.addLight(&light);
  ASSERT_GE(light.addToScene(f.scene), 0);
  const int W = 5;
  f.scene.camera.setup(Vector(0, 0, 0), Vector(0, 0, 1), Vector(0, 1, 0), 1.0f * 3.14159265f / 180.0f, W, W);
  std::vector<float> img = f.render(W, W);
  ASSERT_FALSE(img.empty());
  EXPECT_NEAR(testing::pixelAt(img, W, 2, 2).r, 2.5f, 1e-5f);
  // From above, the back sends nothing.
  f.scene.camera.setup(Vector(0, 0, 6), Vector(0, 0, -1), Vector(0, 1, 0), 1.0f * 3.14159265f / 180.0f, W, W);
  img = f.render(W, W);
  ASSERT_FALSE(img.empty());
  EXPECT_EQ(testing::pixelAt(img, W, 2, 2).r, 0.0f);
  // Turned over once in the scene, its front faces up: rays meet the light
  // as it stands now.
  light.normal = Vector(0, 0, 1);
  img = f.render(W, W);
  ASSERT_FALSE(img.empty());
  EXPECT_NEAR(testing::pixelAt(img, W, 2, 2).r, 2.5f, 1e-5f);
  f.scene.camera.setup(Vector(0, 0, 0), Vector(0, 0, 1), Vector(0, 1, 0), 1.0f * 3.14159265f / 180.0f, W, W);
  img = f.render(W, W);
  ASSERT_FALSE(img.empty());
  EXPECT_EQ(testing::pixelAt(img, W, 2, 2).r, 0.0f);
}
}  // namespace KUtils
