// A dome whose radiance is a texture of the direction: its light on a
// diffuse plane through the light loop, through the GI rays alone and with
// MIS.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kalo/lights.h"
#include "kalo/texture.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace KUtils {
using namespace testing;

namespace {
// White towards +x, black towards -x.
struct HalfSky : PluginBase, TextureInterface {
  PluginBase* getPlugin() override { return this; }
  AColor evalColor(const KaloContext& rc) override {
    return rc.rayDir.x > 0.0f ? AColor(1.0f, 1.0f, 1.0f, 1.0f) : AColor(0.0f, 0.0f, 0.0f, 1.0f);
  }
};
}  // namespace

TEST(DomeLights, ATexturedDomeLightsAPlaneWithTheRadianceOfItsDirections) {
  const char* modes[] = {"light loop", "BSDF sampling", "MIS"};
  for (int mode = 0; mode < 3; mode++) {
    RenderSetup f(2);
    TestLambertMtl white;
    white.color = Color(1.0f);
    f.addMesh(makeQuad(Vector(-50, -50, 0), Vector(100, 0, 0), Vector(0, 100, 0)), &white);
    HalfSky sky;
    KaloDomeLight dome;
    dome.texture = &sky;
    dome.castShadows = 0;
    dome.sampled = mode != 1;
    f.scene.addLight(&dome, &dome);
    KaloRenderSettings& s = f.core.getSettings();
    s.giOn = 1;
    s.giDepth = 1;
    s.giRays = 32;
    s.lightSubdivs = 6;
    s.giMIS = mode == 2;
    const int W = 16;
    f.scene.camera.setup(Vector(0, -1, 1), Vector(0, 1, -1), Vector(0, 0, 1), 0.2f * 3.14159265f / 180.0f, W, W);
    std::vector<float> img = f.render(W, W);
    ASSERT_FALSE(img.empty());
    double sum = 0, sq = 0;
    int n = 0;
    for (std::size_t i = 0; i + 3 < img.size(); i += 4) {
      const double v = img[i];
      sum += v;
      sq += v * v;
      n++;
    }
    const double mean = sum / n, se = std::sqrt(std::max(0.0, sq / n - mean * mean) / n);
    // Half the sky of radiance 1: irradiance pi / 2, a white plane reflects 1/2.
    EXPECT_NEAR(mean, 0.5, 3.0 * se + 1e-4) << modes[mode] << " se " << se;
    // The GI rays' stratified directions split evenly between the halves.
    if (mode != 1) {
      EXPECT_GT(se, 0.0);
    }
  }
}

}  // namespace KUtils
