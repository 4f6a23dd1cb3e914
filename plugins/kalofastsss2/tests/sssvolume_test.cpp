// The per-frame prepass file names, and the medium inside the subsurface
// material against the closed-form transmittance of its coefficients.
#include <gtest/gtest.h>

#include <cmath>

#include "kalo/flags.h"
#include "materials_testing.h"
#include "max/core/interface.h"
#include "max/params/iparamm2.h"
#include "prepasspath.h"
#include "sssmtl.h"

namespace {

using namespace KaloFastSSS2;
using KaloMaterialsTesting::TestContext;
using KaloMaterialsTesting::TestTexmap;

TEST(PrepassPath, TheFrameGoesBeforeTheExtension) {
  const struct {
    const char* name;
    int frame;
    const char* want;
  } cases[] = {
      {"a.klsssmap", 12, "a0012.klsssmap"},
      {"a", 12, "a0012"},
      {"maps/scene.v2/a.klsssmap", 3, "maps/scene.v2/a0003.klsssmap"},
      {"maps/scene.v2/a", 3, "maps/scene.v2/a0003"},
      {"maps\\sub\\b.klsssmap", 123456, "maps/sub/b123456.klsssmap"},
      {"/tmp/.hidden", 7, "/tmp/.hidden0007"},
      {"x.y.klsssmap", -2, "x.y-002.klsssmap"},
      {"", 1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(framePrepassPath(c.name, c.frame), c.want) << c.name;
  // At the bound and past it: a cut name would be another file.
  const std::string fits(kMaxPrepassPath - 4, 'n');
  EXPECT_EQ(framePrepassPath(fits, 1).size(), kMaxPrepassPath);
  EXPECT_EQ(framePrepassPath(fits + "n", 1), "");
}

class SSS2Volume : public ::testing::Test {
 protected:
  void SetUp() override {
    GetCOREInterface()->SetMasterScaleMetres(0.01f);  // centimetres: unit scale 1
    mtl = static_cast<SkeletonTexmap*>(static_cast<Mtl*>(sssClassDesc().Create(FALSE)));
    pb = mtl->GetParamBlock(0);
  }
  void TearDown() override {
    GetCOREInterface()->SetMasterScaleMetres(0.0254f);
    mtl->DeleteMe();
  }
  void update() {
    Interval v = FOREVER;
    mtl->Update(0, v);
  }
  // A segment of length w from the origin along d, the normal up.
  void segment(double w, const KUtils::Vector& d, std::uint32_t flags) {
    ctx.rayFlags = flags;
    ctx.rayDir = d;
    for (int i = 0; i < 3; i++) {
      ctx.rayOrigin[i] = 0.0;
      ctx.hitPoint[i] = w * d[i];
    }
    ctx.hitDist = w;
    ctx.hitState = 1;
    ctx.normal = KUtils::Vector(0.0f, 0.0f, 1.0f);
  }
  SkeletonTexmap* mtl = nullptr;
  IParamBlock2* pb = nullptr;
  TestContext ctx;
};

// Written apart from the library: the extinction of the fog-colour mode.
double extinctionRef(double scatter, double fog, double g) {
  const double sigmaT = scatter < 1e-6 ? 1e18 : 1.0 / scatter;
  const double stp = sigmaT / (fog / (1.0 - g) + 1.0 - fog);
  const double sigmaSp = stp * fog, sigmaA = std::fmax(0.0, stp - sigmaSp);
  return sigmaA + sigmaSp / (1.0 - g);
}

TEST_F(SSS2Volume, TransmittanceIsTheClosedFormOfTheExtinction) {
  const struct {
    float fog[3], scatter[3], g, w;
  } cases[] = {
      {{0.8f, 0.5f, 0.1f}, {1.0f, 2.0f, 0.5f}, 0.0f, 1.0f},
      {{0.99f, 0.0f, 1.0f}, {0.1f, 10.0f, 3.0f}, 0.8f, 0.25f},
      {{0.5f, 0.5f, 0.5f}, {1.0f, 1.0f, 1.0f}, -0.7f, 4.0f},
  };
  for (const auto& c : cases) {
    pb->SetValue(kColorMode, 0, 1);
    pb->SetValue(kSubSurfaceColor, 0, ::Color(c.fog[0], c.fog[1], c.fog[2]));
    pb->SetValue(kScatterColor, 0, ::Color(c.scatter[0], c.scatter[1], c.scatter[2]));
    pb->SetValue(kScatterRadius, 0, 1.0f);
    pb->SetValue(kPhaseFunction, 0, c.g);
    update();
    ASSERT_FLOAT_EQ(mtl->unitScale(), 1.0f);
    segment(c.w, KUtils::Vector(0.0f, 0.0f, -1.0f), 0);
    mtl->volume().sample(ctx);
    const float got[3] = {ctx.result.transparency.r, ctx.result.transparency.g, ctx.result.transparency.b};
    for (int ch = 0; ch < 3; ch++) {
      const double want = std::exp(-extinctionRef(c.scatter[ch], c.fog[ch], c.g) * c.w);
      EXPECT_NEAR(got[ch], want, 1e-5 + 1e-4 * want) << ch << " g " << c.g;
      EXPECT_GE(ctx.result.alpha[ch], 0.0f);
    }
    EXPECT_EQ(ctx.result.color.maxComponent(), 0.0f);
    // Thicker lets less through.
    const float thin = ctx.result.transparency.r;
    segment(2.0 * c.w, KUtils::Vector(0.0f, 0.0f, -1.0f), 0);
    mtl->volume().sample(ctx);
    EXPECT_LT(ctx.result.transparency.r, thin);
  }
}

// A shadow ray at an angle travels the refracted path, weighted by its
// cosine; at normal incidence that is the straight path.
TEST_F(SSS2Volume, ShadowRaysTakeTheRefractedPath) {
  pb->SetValue(kColorMode, 0, 1);
  pb->SetValue(kSubSurfaceColor, 0, ::Color(0.5f, 0.5f, 0.5f));
  pb->SetValue(kScatterColor, 0, ::Color(1.0f, 1.0f, 1.0f));
  pb->SetValue(kIOR, 0, 1.5f);
  update();
  const double sigma = extinctionRef(1.0, 0.5, 0.0);
  segment(1.0, KUtils::Vector(0.0f, 0.0f, -1.0f), KUtils::rayflags::kShadow);
  mtl->volume().sample(ctx);
  EXPECT_NEAR(ctx.result.transparency.g, std::exp(-sigma), 1e-5);
  const float a = 0.5f;
  segment(1.0, KUtils::Vector(std::sqrt(1.0f - a * a), 0.0f, -a), KUtils::rayflags::kShadow);
  mtl->volume().sample(ctx);
  const double w = a / std::sqrt(1.0 - (1.0 - a * a) / 2.25);
  EXPECT_NEAR(ctx.result.transparency.g, std::exp(-sigma * w) * a, 1e-5);
  EXPECT_FLOAT_EQ(mtl->volume().getIOR(), 1.5f);
  EXPECT_NEAR(mtl->volume().getMinTransmittance(ctx), std::exp(-sigma), 1e-5);
}

// The inputs blend the slot maps: a white map at 50 % over a black colour
// gives half, a factor map scales the radius.
TEST_F(SSS2Volume, InputsBlendTheSlotMaps) {
  pb->SetValue(kSubSurfaceColor, 0, ::Color(0.0f, 0.0f, 0.0f));
  pb->SetValue(kScatterRadius, 0, 2.0f);
  pb->SetValue(kScatterColor, 0, ::Color(1.0f, 0.5f, 0.25f));
  auto* white = new TestTexmap();
  white->color = AColor(1.0f, 1.0f, 1.0f, 0.0f);
  auto* half = new TestTexmap();
  half->color = AColor(0.5f, 0.5f, 0.5f, 1.0f);
  mtl->SetSubTexmap(kSlotSSSColor, white);
  mtl->SetSubTexmap(kSlotScatterRadius, half);
  pb->SetValue(kTexSSSColorMult, 0, 50.0f);
  update();
  const KUtils::Color s = mtl->subsurfaceColorAt(ctx);
  EXPECT_FLOAT_EQ(s.r, 0.5f);
  const KUtils::Color p = mtl->scatterVectorAt(ctx);
  EXPECT_FLOAT_EQ(p.r, 1.0f);
  EXPECT_FLOAT_EQ(p.b, 0.25f);
  pb->SetValue(kTexScatterRadiusOn, 0, 0);
  update();
  EXPECT_FLOAT_EQ(mtl->scatterVectorAt(ctx).r, 2.0f);
}

}  // namespace
