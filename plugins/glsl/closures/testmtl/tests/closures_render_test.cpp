// Closure lists rendered through the renderer stand-in: a white furnace of
// every closure kind (a sphere of albedo 1 in a white surrounding reflects
// at most the white around it, and a diffuse one all of it), and every
// object of a render given back to the pools.
#include <gtest/gtest.h>

#include <cmath>

#include "materials_testing.h"
#include "testclosuresmtl.h"

namespace {

using KaloMaterialsTesting::TestRender;
using KaloTestClosures::KaloTestClosuresMtl;

struct FurnaceCase {
  const char* name;
  int kind;
  float glossiness;
  float anisotropy;
  float low, high;  // where the mean over the sphere must lie
};

void PrintTo(const FurnaceCase& c, std::ostream* os) { *os << c.name; }

struct Furnace {
  double mean = 0.0;     // over every pixel the sphere covers
  double rimMean = 0.0;  // over its outer quarter in radius: the grazing views
};

Furnace renderFurnace(const FurnaceCase& c) {
  auto* m = new KaloTestClosuresMtl();
  IParamBlock2* pb = m->GetParamBlock(0);
  pb->SetValue(KaloTestClosures::kKind, 0, c.kind);
  pb->SetValue(KaloTestClosures::kColor, 0, Color(1.0f, 1.0f, 1.0f));
  pb->SetValue(KaloTestClosures::kHighlightGlossiness, 0, c.glossiness);
  pb->SetValue(KaloTestClosures::kReflectionGlossiness, 0, c.glossiness);
  pb->SetValue(KaloTestClosures::kAnisotropy, 0, c.anisotropy);
  pb->SetValue(KaloTestClosures::kSubdivs, 0, 4);
  Furnace f;
  {
    TestRender r;
    r.width = r.height = 40;
    r.camera(KUtils::Vector(0.0f, -6.0f, 0.0f), KUtils::Vector(0.0f, 0.0f, 0.0f), 30.0f);
    r.light.intensity = 0.0f;
    KUtils::KaloRenderSettings& s = r.core.getSettings();
    s.giOn = 1;
    s.giDepth = 1;
    s.giRays = 16;
    s.maxRayDepth = 3;
    r.scene.setBackground(KUtils::Color(1.0f));
    EXPECT_GE(r.addSphere(0, 0, 0, 1.4, KUtils::getKRenderMtl(m), m), 0);
    const std::vector<float> img = r.render();
    EXPECT_FALSE(img.empty());
    double sum = 0.0, rim = 0.0;
    int covered = 0, rimCount = 0;
    // The sphere's outline on the image: radius from the pixels it covers.
    for (int y = 0; y < r.height; y++)
      for (int x = 0; x < r.width; x++) {
        const float* p = &img[(std::size_t(y) * r.width + x) * 4];
        for (int k = 0; k < 3; k++) EXPECT_TRUE(std::isfinite(p[k]) && p[k] >= 0.0f) << x << "," << y;
        if (p[3] < 0.999f) continue;
        covered++;
        const double v = (p[0] + p[1] + p[2]) / 3.0;
        sum += v;
      }
    const double radius = std::sqrt(covered / 3.14159265);
    for (int y = 0; y < r.height; y++)
      for (int x = 0; x < r.width; x++) {
        const float* p = &img[(std::size_t(y) * r.width + x) * 4];
        if (p[3] < 0.999f) continue;
        const double d = std::hypot(x + 0.5 - r.width / 2.0, y + 0.5 - r.height / 2.0);
        if (d < 0.75 * radius) continue;
        rimCount++;
        rim += (p[0] + p[1] + p[2]) / 3.0;
      }
    EXPECT_GT(covered, 600);
    EXPECT_GT(rimCount, 100);
    f.mean = covered ? sum / covered : 0.0;
    f.rimMean = rimCount ? rim / rimCount : 0.0;
    EXPECT_EQ(m->pools().inUse(-1, 0), 0);
    for (int kind = 0; kind < KUtils::closureKindCount; kind++)
      for (int t = 0; t < m->pools().threadCount(); t++) EXPECT_EQ(m->pools().inUse(kind, t), 0) << kind;
  }
  m->DeleteMe();
  return f;
}

class ClosureFurnace : public ::testing::TestWithParam<FurnaceCase> {};

TEST_P(ClosureFurnace, AWhiteClosureReflectsAtMostTheWhiteAround) {
  const FurnaceCase& c = GetParam();
  const Furnace f = renderFurnace(c);
  EXPECT_LE(f.mean, c.high);
  EXPECT_GE(f.mean, c.low);
  // Energy gain shows first where the view grazes the surface.
  EXPECT_LE(f.rimMean, c.high + 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, ClosureFurnace,
    ::testing::Values(FurnaceCase{"diffuse", KUtils::closureDiffuse, 0.0f, 0.0f, 0.99, 1.01},
                      FurnaceCase{"phong_rough", KUtils::closurePhong, 0.3f, 0.0f, 0.8, 1.01},
                      FurnaceCase{"phong_glossy", KUtils::closurePhong, 0.8f, 0.0f, 0.95, 1.01},
                      FurnaceCase{"blinn_rough", KUtils::closureBlinn, 0.3f, 0.0f, 0.55, 1.01},
                      FurnaceCase{"blinn_glossy", KUtils::closureBlinn, 0.8f, 0.0f, 0.95, 1.01},
                      FurnaceCase{"ward_rough", KUtils::closureWard, 0.3f, 0.0f, 0.62, 1.01},
                      FurnaceCase{"ward_anisotropic", KUtils::closureWard, 0.7f, 0.6f, 0.7, 1.01},
                      FurnaceCase{"mirror", KUtils::closureMirror, 1.0f, 0.0f, 0.97, 1.01},
                      FurnaceCase{"cooktorrance_rough", KUtils::closureCookTorrance, 0.3f, 0.0f, 0.36, 1.01},
                      FurnaceCase{"cooktorrance_glossy", KUtils::closureCookTorrance, 0.8f, 0.0f, 0.75, 1.01},
                      FurnaceCase{"ggx_rough", KUtils::closureGGX, 0.3f, 0.0f, 0.6, 1.01},
                      FurnaceCase{"ggx_glossy", KUtils::closureGGX, 0.8f, 0.0f, 0.95, 1.01},
                      FurnaceCase{"ggx_anisotropic", KUtils::closureGGX, 0.7f, 0.6f, 0.8, 1.01},
                      FurnaceCase{"hair", KUtils::closureHair, 0.6f, 0.0f, 0.97, 1.01},
                      FurnaceCase{"glass_sharp", KUtils::closureGlass, 1.0f, 0.0f, 0.97, 1.01},
                      FurnaceCase{"glass_glossy", KUtils::closureGlass, 0.7f, 0.0f, 0.95, 1.01}),
    [](const ::testing::TestParamInfo<FurnaceCase>& i) { return std::string(i.param.name); });

// The light closure's emission is its trace's result colour: the core must
// not add its self-illumination again (the sphere would glow twice as
// bright as its colour).
TEST(ClosureRender, ALightClosureGlowsAtItsOwnColour) {
  auto* m = new KaloTestClosuresMtl();
  IParamBlock2* pb = m->GetParamBlock(0);
  pb->SetValue(KaloTestClosures::kKind, 0, KUtils::closureLight);
  pb->SetValue(KaloTestClosures::kColor, 0, Color(0.3f, 0.2f, 0.1f));
  {
    TestRender r;
    r.width = r.height = 24;
    r.camera(KUtils::Vector(0.0f, -6.0f, 0.0f), KUtils::Vector(0.0f, 0.0f, 0.0f), 30.0f);
    r.light.intensity = 0.0f;
    r.scene.setBackground(KUtils::Color(0.0f));
    EXPECT_GE(r.addSphere(0, 0, 0, 1.4, KUtils::getKRenderMtl(m), m), 0);
    const std::vector<float> img = r.render();
    ASSERT_FALSE(img.empty());
    int covered = 0;
    for (std::size_t i = 0; i + 3 < img.size(); i += 4) {
      if (img[i + 3] < 0.999f) continue;
      covered++;
      EXPECT_NEAR(img[i + 0], 0.3f, 1e-5f);
      EXPECT_NEAR(img[i + 1], 0.2f, 1e-5f);
      EXPECT_NEAR(img[i + 2], 0.1f, 1e-5f);
    }
    EXPECT_GT(covered, 100);
  }
  m->DeleteMe();
}

}  // namespace
