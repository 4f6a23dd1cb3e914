// The frame's lights for shader built-ins (count, light i, its light on a
// Lambert probe) and the medium-light service (the light loop with the
// medium's transmittance on every shadow ray).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/lightlist.h"
#include "kalo/lights.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace KUtils {
using namespace testing;

namespace {
constexpr double kPi = 3.14159265358979;

// Runs f on the camera hit of the middle pixel of a plane z = 0.
void onPlaneHit(RenderSetup& f, TestLambertMtl& plane, const std::function<void(KaloContext&)>& fn) {
  f.core.getSettings().giOn = 0;
  f.scene.camera.setup(Vector(0, -4, 1), Vector(0, 4, -1), Vector(0, 0, 1), 2.0f * float(kPi) / 180.0f, 3, 3);
  EXPECT_TRUE(f.renderAtCameraHit(plane, 1, 1, 3, 3, fn));
}

// Scattering with no cosine: the light colour as it arrives.
struct FlatPhase final : BRDFSampler {
  Color getDiffuseColor(Color& m) override { return m; }
  Color getLightMult(Color& m) override { return m; }
  Color eval(const KaloContext&, const Vector&, Color& light, Color&, float, int) override { return light; }
  int getNumSamples(const KaloContext&, int) override { return 0; }
  Color getTransparency(const KaloContext&) override { return Color(0.0f); }
  KaloContext* getNewContext(const KaloContext&, int&, int) override { return nullptr; }
  float setupContext(const KaloContext&, KaloContext&, float, int) override { return 0.0f; }
};

// A homogeneous medium of extinction sigma.
struct Fog : MediumTransmittance {
  float sigma = 0.5f;
  int asked = 0;
  Color transmittance(const double*, const Vector&, double dist) override {
    asked++;
    return Color(std::exp(-sigma * float(dist)));
  }
};
}  // namespace

TEST(LightList, ShaderBuiltInsCountTheFramesLightsAndLightWithOne) {
  RenderSetup f(1);
  TestLambertMtl plane;
  f.addMesh(makeQuad(Vector(-20, -20, 0), Vector(40, 0, 0), Vector(0, 40, 0)), &plane);
  KaloPointLight a, b;
  a.position = Vector(0, 0, 2);
  a.intensity = 4.0f;
  b.position = Vector(3, 0, 4);
  b.intensity = 25.0f;
  b.castShadows = 0;
  f.scene.addLight(&a);
  f.scene.addLight(&b);
  onPlaneHit(f, plane, [&](KaloContext& ctx) {
    ASSERT_EQ(kl_NumLights(ctx), 2);
    EXPECT_EQ(kl_getLight(ctx, 0), &a);
    EXPECT_EQ(kl_getLight(ctx, 1), &b);
    EXPECT_EQ(kl_getLight(ctx, 2), nullptr);
    EXPECT_EQ(kl_getLight(ctx, -1), nullptr);
    const Vector P = ctx.getHitPoint();
    for (KaloPointLight* l : {&a, &b}) {
      const Vector L = l->position - P;
      const double expected = l->intensity / (kPi * L.lengthSqr()) * (L.z / L.length());
      const int i = l == &a ? 0 : 1;
      EXPECT_NEAR(kl_evalLight(ctx, i, Vector(0, 0, 1)).r, expected, 1e-5 * expected) << i;
      // Facing away, the probe gets nothing.
      EXPECT_EQ(kl_evalLight(ctx, i, Vector(0, 0, -1)).r, 0.0f) << i;
    }
    EXPECT_EQ(kl_evalLight(ctx, 5, Vector(0, 0, 1)).r, 0.0f);
  });
}

TEST(LightList, MediumLightIsTheLightLoopWithTheMediumsTransmittance) {
  for (int shadows = 0; shadows < 2; shadows++) {
    RenderSetup f(1);
    TestLambertMtl plane;
    f.addMesh(makeQuad(Vector(-20, -20, 0), Vector(40, 0, 0), Vector(0, 40, 0)), &plane);
    KaloPointLight light;
    light.position = Vector(0, 0, 3);
    light.intensity = 9.0f;
    light.castShadows = shadows;
    f.scene.addLight(&light);
    onPlaneHit(f, plane, [&](KaloContext& ctx) {
      const double d = (light.position - ctx.getHitPoint()).length();
      const double clear = 9.0 / (kPi * d * d);  // no cosine through the phase
      FlatPhase phase;
      Fog fog;
      struct Row {
        float sigma;
        bool medium;
      } rows[] = {{0.0f, true}, {0.5f, true}, {2.0f, true}, {0.5f, false}};
      for (const Row& r : rows) {
        fog.sigma = r.sigma;
        fog.asked = 0;
        const Color c = evalMediumLight(ctx, phase, r.medium ? &fog : nullptr);
        const double expected = r.medium ? clear * std::exp(-r.sigma * d) : clear;
        EXPECT_NEAR(c.r, expected, 1e-5 * clear) << "sigma " << r.sigma << " shadows " << shadows;
        EXPECT_EQ(fog.asked, r.medium ? 1 : 0);
      }
      // The medium stays with the call: the plain light loop after it is clear.
      fog.asked = 0;
      EXPECT_NEAR(ctx.evalLight(phase).r, clear, 1e-5 * clear);
      EXPECT_EQ(fog.asked, 0);
      EXPECT_EQ(ctx.getInterface().getShadowMedium(), nullptr);
    });
  }
}

}  // namespace KUtils
