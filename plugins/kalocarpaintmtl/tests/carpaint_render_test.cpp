// The render side of the car paint and the flakes material: the layers of a
// shading point, the coat's Fresnel weight, shadow points, bump failures,
// the flake map's frame reports, and renders through the renderer stand-in
// (a white furnace among them).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "carpaint.h"
#include "kalo/core.h"
#include "kalo/flags.h"
#include "krender/log.h"
#include "materials_testing.h"
#include "scene_builder.h"

namespace {

using namespace KaloCarPaint;
using KaloMaterialsTesting::TestContext;
using KaloMaterialsTesting::TestRender;
using KaloMaterialsTesting::TestTexmap;
using KUtils::Vector;
using KColor = KUtils::Color;

void update(Mtl* m) {
  Interval valid = FOREVER;
  m->Update(0, valid);
}

class CarPaintRender : public ::testing::Test {
 protected:
  void SetUp() override {
    paint = new SkeletonTexmap();
    flakes = new FlakesMtl();
    pb = paint->GetParamBlock(0);
    core.setNumThreads(1);
    core.setProgressCallback(&log);
    KUtils::setKaloProgressCallback(&log);
    log.setEchoLevel(-1);
    // A small map keeps the builds quick.
    pb->SetValue(kFlakeMapSize, 0, 128);
    flakes->GetParamBlock(0)->SetValue(kFlakeMapSize, 0, 128);
  }
  void TearDown() override {
    paint->renderEnd(&core);
    flakes->renderEnd(&core);
    KUtils::setKaloProgressCallback(nullptr);
    paint->DeleteMe();
    flakes->DeleteMe();
  }
  // Update, render and frame begin: what a render does before shading.
  void begin(PaintMaterial* m) {
    update(m);
    m->renderBegin(0, &core);
    m->frameBegin(0, &core);
  }
  CarPaintBSDF* bsdfAt(float angleDeg) {
    const float a = angleDeg * 3.14159265f / 180.0f;
    ctx.rayDir = Vector(std::sin(a), 0.0f, -std::cos(a));
    return static_cast<CarPaintBSDF*>(paint->getBSDF(ctx, 0));
  }
  SkeletonTexmap* paint = nullptr;
  FlakesMtl* flakes = nullptr;
  IParamBlock2* pb = nullptr;
  KUtils::KaloCore core;
  KUtils::KaloLog log;
  TestContext ctx;
};

TEST_F(CarPaintRender, CoatStrengthIsTheReflectanceAtNormalIncidence) {
  const float angles[] = {0.0f, 30.0f, 60.0f, 80.0f, 89.0f, 90.0f};
  pb->SetValue(kCoatStrength, 0, 1.0f);
  begin(paint);
  for (float a : angles) {
    CarPaintBSDF* b = bsdfAt(a);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->layerTransparency(0), KColor(0.0f)) << a;
    paint->releaseBSDF(ctx, b);
  }
  pb->SetValue(kCoatStrength, 0, 0.0f);
  update(paint);
  for (float a : angles) {
    CarPaintBSDF* b = bsdfAt(a);
    const float K = std::fmin(1.0f, std::fmax(0.0f, 1.0f - std::fabs(std::cos(a * 3.14159265f / 180.0f))));
    EXPECT_NEAR(b->layerTransparency(0).r, 1.0f - std::pow(K, 5.0f), 1e-5f) << a;
    paint->releaseBSDF(ctx, b);
  }
  // Grazing: everything meets the coat.
  CarPaintBSDF* b = bsdfAt(90.0f);
  EXPECT_NEAR(b->layerTransparency(0).r, 0.0f, 1e-6f);
  paint->releaseBSDF(ctx, b);
  EXPECT_EQ(paint->pools().totalInUse(), 0);
}

TEST_F(CarPaintRender, FlakeLayerSettingDecidesTheLayers) {
  begin(paint);
  begin(flakes);
  CarPaintBSDF* b = bsdfAt(10.0f);
  EXPECT_EQ(b->getNumBSDFs(), 3);
  EXPECT_EQ(b->getBSDF(0), static_cast<KUtils::BSDFSampler*>(&b->coatBump));
  EXPECT_EQ(b->getBSDF(1), static_cast<KUtils::BSDFSampler*>(&b->flakes));
  EXPECT_EQ(b->getBSDF(2), static_cast<KUtils::BSDFSampler*>(&b->baseBump));
  EXPECT_EQ(b->coatBump.wrappedBSDF, &b->coat);
  EXPECT_EQ(b->baseBump.wrappedBSDF, &b->baseStack);
  paint->releaseBSDF(ctx, b);
  KUtils::BSDFSampler* f = flakes->getBSDF(ctx, 0);
  EXPECT_NE(f, nullptr);
  flakes->releaseBSDF(ctx, f);

  ctx.ownSettings.flakeLayer = 0;
  b = bsdfAt(10.0f);
  EXPECT_EQ(b->getNumBSDFs(), 2);
  EXPECT_EQ(b->getBSDF(1), static_cast<KUtils::BSDFSampler*>(&b->baseBump));
  paint->releaseBSDF(ctx, b);
  EXPECT_EQ(flakes->getBSDF(ctx, 0), nullptr);
  // Outside a render there is nothing to hand out.
  paint->renderEnd(&core);
  EXPECT_EQ(bsdfAt(10.0f), nullptr);
}

TEST_F(CarPaintRender, ShadowPointsEvaluateNoMapsAndHaveAnOpaqueFlakeLayer) {
  auto* map = new TestTexmap();
  map->color = AColor(1.0f, 0.0f, 0.0f, 1.0f);
  paint->SetSubTexmap(kSlotBaseColor, map);
  paint->SetSubTexmap(kSlotFlakeColor, map);
  pb->SetValue(kFlakeDensity, 0, 4.0f);
  pb->SetValue(kFlakeSize, 0, 2.0f);
  begin(paint);
  CarPaintBSDF* b = bsdfAt(0.0f);
  EXPECT_GT(map->evalCalls.load(), 0);
  EXPECT_GT(b->flakes.flakeCount, 0);
  EXPECT_EQ(b->baseDiffuse.diffuseColor, KColor(1.0f, 0.0f, 0.0f));
  paint->releaseBSDF(ctx, b);
  map->evalCalls = 0;
  ctx.rayFlags = KUtils::rayflags::kShadow;
  b = bsdfAt(0.0f);
  EXPECT_EQ(map->evalCalls.load(), 0);
  EXPECT_EQ(b->flakes.flakeCount, 0);
  EXPECT_EQ(b->flakes.transparency, KColor(0.0f));
  EXPECT_EQ(b->baseDiffuse.diffuseColor, KColor(0.0f));
  EXPECT_EQ(b->coatBump.mode, KUtils::BumpBRDFSampler::kKeepNormal);
  paint->releaseBSDF(ctx, b);
}

// A shadow ray meets an opaque car paint on the side it faces and passes
// its back, whatever the paint's own double-sidedness and the flake-layer
// setting (shadow points are one-sided); the BSDF answers so for either
// side it is asked about.
TEST_F(CarPaintRender, ShadowRaysStopOnTheFrontAndPassTheBack) {
  struct Row {
    int doubleSided, flakeLayer, backSide;
  };
  const Row rows[] = {{1, 1, 0}, {1, 1, 1}, {0, 1, 0}, {0, 1, 1}, {1, 0, 0}, {1, 0, 1}, {0, 0, 0}, {0, 0, 1}};
  pb->SetValue(kFlakeDensity, 0, 4.0f);
  begin(paint);
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "double-sided " << r.doubleSided << ", flake layer " << r.flakeLayer
                                      << ", back side " << r.backSide);
    pb->SetValue(kDoubleSided, 0, r.doubleSided);
    update(paint);
    ctx.ownSettings.flakeLayer = r.flakeLayer;
    // A camera point first, so that the pooled BSDF holds a full stack.
    ctx.rayFlags = 0;
    ctx.backSide = r.backSide;
    paint->releaseBSDF(ctx, bsdfAt(20.0f));
    ctx.rayFlags = KUtils::rayflags::kShadow;
    CarPaintBSDF* b = bsdfAt(20.0f);
    ASSERT_NE(b, nullptr);
    const KColor t = b->getBSDFTransparency(ctx);
    EXPECT_EQ(t, KColor(r.backSide ? 1.0f : 0.0f));
    // One-sided: only the front has a lobe, and it lets nothing through.
    KUtils::BRDFSampler* front = b->getBRDF(0);
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(front->getTransparency(ctx), KColor(0.0f));
    EXPECT_EQ(b->getBRDF(1), nullptr);
    EXPECT_EQ(b->flakes.flakeCount, 0);
    paint->releaseBSDF(ctx, b);
  }
  EXPECT_EQ(paint->pools().totalInUse(), 0);
}

TEST_F(CarPaintRender, FlakesFollowTheMapAndItsCoverage) {
  // Huge dense flakes: most points lie inside one.
  pb->SetValue(kFlakeDensity, 0, 4.0f);
  pb->SetValue(kFlakeSize, 0, 3.0f);
  pb->SetValue(kFlakeOrientation, 0, 1.0f);
  begin(paint);
  ctx.hitPoint[0] = 0.3;
  int inside = 0;
  for (int i = 0; i < 40; i++) {
    // Explicit UVW channel: the test context's UVW is (0, 0) with a zero
    // frame; triplanar gives each point its own cell.
    pb->SetValue(kFlakeMappingType, 0, 1);
    update(paint);
    ctx.hitPoint[0] = 0.01 * i;
    ctx.hitPoint[1] = 0.013 * i;
    CarPaintBSDF* b = bsdfAt(0.0f);
    const KUtils::FlakesBSDF& f = b->flakes;
    if (f.flakeCount > 0) {
      inside++;
      // Coverage-normalised: the flake colours add up to the flake colour.
      KColor sum(0.0f);
      for (int k = 0; k < f.flakeCount; k++) sum += f.color[k];
      EXPECT_NEAR(sum.b, 0.8f, 1e-5f);
      for (int k = 0; k < f.flakeCount; k++) EXPECT_NEAR(f.normal[k].length(), 1.0f, 1e-5f);
    }
    paint->releaseBSDF(ctx, b);
  }
  EXPECT_GT(inside, 10);
}

TEST_F(CarPaintRender, TheShadingNormalIsTheSameAfterABSDFRequest) {
  auto* bump = new TestTexmap();
  bump->perturb = Point3(0.3f, -0.2f, 0.1f);
  paint->SetSubTexmap(kSlotCoatBump, bump);
  paint->SetSubTexmap(kSlotBaseBump, bump);
  begin(paint);
  ctx.normal = KUtils::normalize(Vector(0.1f, 0.2f, 1.0f));
  const Vector before = ctx.normal;
  CarPaintBSDF* b = bsdfAt(20.0f);
  EXPECT_EQ(ctx.normal, before);
  // The coat's bump replaces the normal while the coat traces.
  EXPECT_EQ(b->coatBump.mode, KUtils::BumpBRDFSampler::kReplaceNormal);
  EXPECT_GT((b->coatBump.bumpVector - before).length(), 0.05f);
  EXPECT_NEAR(b->coatBump.bumpVector.length(), 1.0f, 1e-5f);
  paint->releaseBSDF(ctx, b);
}

TEST_F(CarPaintRender, AnInvalidBumpIsLoggedAndTheNormalKept) {
  auto* bump = new TestTexmap();
  bump->SetName(u"Broken bump");
  bump->perturb = Point3(std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f);
  paint->SetSubTexmap(kSlotCoatBump, bump);
  begin(paint);
  CarPaintBSDF* b = bsdfAt(0.0f);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(log.contains("Texture \"Broken bump\" returned an invalid bump normal (XYZ nan, 0, 0).\n"));
  EXPECT_EQ(b->coatBump.bumpVector, ctx.normal);
  paint->releaseBSDF(ctx, b);
}

TEST_F(CarPaintRender, FrameEndReportsTheFlakeMapMemory) {
  paint->SetName(u"Red paint");
  update(paint);
  paint->frameEnd(&core);
  ASSERT_FALSE(log.messages().empty());
  EXPECT_EQ(log.messages().back().text,
            "Flake maps for material \"Red paint\" take 0 MB, memory used for building the maps is 0 MB");
  pb->SetValue(kFlakeMapSize, 0, 1024);
  pb->SetValue(kFlakeDensity, 0, 2.0f);
  begin(paint);
  paint->frameEnd(&core);
  const KUtils::FlakesMap& m = paint->flakeMap();
  ASSERT_GT(m.mapsMemory() >> 20, 0);
  ASSERT_GT(m.buildMemory() >> 20, 0);
  char expected[200];
  std::snprintf(expected, sizeof expected,
                "Flake maps for material \"Red paint\" take %u MB, memory used for building the maps is %u MB",
                unsigned(m.mapsMemory() >> 20), unsigned(m.buildMemory() >> 20));
  EXPECT_EQ(log.messages().back().text, expected);
  // An unchanged map is not built again at the next frame.
  const KUtils::MipMapBmpFloatBuf* first = m.map(0);
  paint->frameBegin(0, &core);
  EXPECT_EQ(paint->flakeMap().map(0), first);
  // A render without a log hears nothing.
  core.setProgressCallback(nullptr);
  const std::size_t n = log.messages().size();
  paint->frameEnd(&core);
  EXPECT_EQ(log.messages().size(), n);
}

TEST_F(CarPaintRender, AFlakeMapOverTheBudgetIsReportedAndLeftOut) {
  pb->SetValue(kFlakeMapSize, 0, 8192);
  pb->SetValue(kFlakeDensity, 0, 4.0f);
  paint->SetName(u"Huge");
  begin(paint);
  EXPECT_TRUE(log.contains("Flake map for material \"Huge\" is not built: a flake map of size 8192 needs about"));
  EXPECT_FALSE(paint->flakeMap().hasMaps());
  CarPaintBSDF* b = bsdfAt(0.0f);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->flakes.flakeCount, 0);
  EXPECT_EQ(b->flakes.transparency, KColor(1.0f));
  paint->releaseBSDF(ctx, b);
}

// White furnace: a white car paint in a uniform white surrounding reflects
// at most all of it, at every angle the sphere shows, with every layer on.
TEST(CarPaintFurnace, AWhitePaintReflectsAtMostTheWhiteAround) {
  SkeletonTexmap* paint = new SkeletonTexmap();
  IParamBlock2* pb = paint->GetParamBlock(0);
  pb->SetValue(kBaseColor, 0, Color(1.0f, 1.0f, 1.0f));
  pb->SetValue(kFlakeColor, 0, Color(1.0f, 1.0f, 1.0f));
  pb->SetValue(kCoatColor, 0, Color(1.0f, 1.0f, 1.0f));
  pb->SetValue(kCoatStrength, 0, 0.3f);
  pb->SetValue(kCoatGlossiness, 0, 0.9f);
  pb->SetValue(kFlakeDensity, 0, 3.0f);
  pb->SetValue(kFlakeMapSize, 0, 256);
  pb->SetValue(kFlakeMappingType, 0, 1);
  pb->SetValue(kFlakeScale, 0, 0.02f);
  pb->SetValue(kSubdivs, 0, 3);
  {
    TestRender r;
    r.light.intensity = 0.0f;
    r.core.getSettings().giOn = 1;
    r.core.getSettings().giDepth = 1;
    r.core.getSettings().giRays = 8;
    r.scene.setBackground(KColor(1.0f));
    ASSERT_GE(r.addSphere(0, 0, 0, 1.5, KUtils::getKRenderMtl(paint), paint), 0);
    const std::vector<float> img = r.render();
    ASSERT_FALSE(img.empty());
    double sum = 0.0;
    int covered = 0;
    for (std::size_t i = 0; i + 3 < img.size(); i += 4) {
      for (int k = 0; k < 3; k++) ASSERT_TRUE(std::isfinite(img[i + k]) && img[i + k] >= 0.0f) << i;
      if (img[i + 3] < 0.999f) continue;
      covered++;
      sum += (img[i] + img[i + 1] + img[i + 2]) / 3.0;
    }
    ASSERT_GT(covered, 400);
    const double mean = sum / covered;
    EXPECT_LE(mean, 1.0 + 0.01);
    EXPECT_GT(mean, 0.85);
    EXPECT_EQ(paint->pools().totalInUse(), 0);
  }
  paint->DeleteMe();
}

// The stack traces its layers without render channels where the render has
// none to fill: the image, its counts and the channels of a render that has
// some are those of the stack's own way of tracing, bit for bit.
TEST(CarPaintScene, LayersTracedWithoutChannelsGiveTheSameImage) {
  // Bit for bit (== would take -0 for +0 and fail NaNs); empty when both are.
  auto sameBits = [](const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
  };
  struct Result {
    std::vector<float> img, reflection, gi;
    std::int64_t rays = 0, shadowRays = 0;
  };
  auto renderWith = [](bool channelFree, bool withChannels, bool coatTraced) {
    CarPaintBSDF::channelFreeTracing = channelFree;
    SkeletonTexmap* paint = new SkeletonTexmap();
    IParamBlock2* pb = paint->GetParamBlock(0);
    pb->SetValue(kFlakeDensity, 0, 3.0f);
    pb->SetValue(kFlakeMapSize, 0, 128);
    pb->SetValue(kFlakeMappingType, 0, 1);
    pb->SetValue(kCoatGlossiness, 0, 0.8f);
    pb->SetValue(kBaseTraceReflections, 0, 1);
    // An untraced coat lets the layers below it see all the light.
    pb->SetValue(kCoatTraceReflections, 0, coatTraced ? 1 : 0);
    pb->SetValue(kSubdivs, 0, 2);
    Result res;
    {
      TestRender r(2);
      r.width = r.height = 24;
      r.camera(Vector(0.0f, -6.0f, 1.0f), Vector(0.0f, 0.0f, 0.0f), 30.0f);
      r.core.getSettings().giOn = 1;
      r.core.getSettings().giDepth = 1;
      r.core.getSettings().giRays = 4;
      r.core.getSettings().maxRayDepth = 2;
      r.scene.addLight(&r.dome);
      if (withChannels) {
        r.addChannel(KUtils::channel::kReflection);
        r.addChannel(KUtils::channel::kGI);
      }
      EXPECT_GE(r.addSphere(0, 0, 0, 1.2, KUtils::getKRenderMtl(paint), paint), 0);
      KUtils::KaloMeshDesc floor =
          KUtils::testing::makeQuad(Vector(-10, -10, -1.2f), Vector(20, 0, 0), Vector(0, 20, 0));
      EXPECT_GE(r.addMesh(floor, KUtils::getKRenderMtl(paint), paint), 0);
      res.img = r.render();
      res.reflection = r.channel(KUtils::channel::kReflection);
      res.gi = r.channel(KUtils::channel::kGI);
      res.rays = std::int64_t(r.core.getStats().rays);
      res.shadowRays = std::int64_t(r.core.getStats().shadowRays);
      EXPECT_EQ(paint->pools().totalInUse(), 0);
    }
    paint->DeleteMe();
    CarPaintBSDF::channelFreeTracing = true;
    return res;
  };
  struct Row {
    bool withChannels, coatTraced;
  };
  for (const Row row : {Row{false, true}, Row{false, false}, Row{true, true}}) {
    const bool withChannels = row.withChannels;
    SCOPED_TRACE(::testing::Message() << (withChannels ? "with" : "without") << " render channels, coat "
                                      << (row.coatTraced ? "traced" : "not traced"));
    const Result free = renderWith(true, withChannels, row.coatTraced),
                 stack = renderWith(false, withChannels, row.coatTraced);
    ASSERT_FALSE(free.img.empty());
    ASSERT_EQ(free.img.size(), stack.img.size());
    EXPECT_TRUE(sameBits(free.img, stack.img));
    ASSERT_EQ(free.reflection.size(), stack.reflection.size());
    ASSERT_EQ(free.gi.size(), stack.gi.size());
    EXPECT_EQ(free.reflection.empty(), !withChannels);
    EXPECT_TRUE(sameBits(free.reflection, stack.reflection));
    EXPECT_TRUE(sameBits(free.gi, stack.gi));
    EXPECT_EQ(free.rays, stack.rays);
    EXPECT_EQ(free.shadowRays, stack.shadowRays);
    EXPECT_GT(free.rays, free.shadowRays);
  }
}

// A car-paint sphere on a floor under a dome: every pixel finite and not
// negative, and the flakes sparkle: neighbouring pixels differ more on the
// paint with flakes than without.
TEST(CarPaintScene, ASphereOnAFloorRendersFiniteAndTheFlakesShow) {
  auto renderWith = [](float density, std::vector<float>& img, TestRender& r, SkeletonTexmap* paint) {
    IParamBlock2* pb = paint->GetParamBlock(0);
    pb->SetValue(kFlakeDensity, 0, density);
    pb->SetValue(kFlakeMapSize, 0, 256);
    pb->SetValue(kFlakeMappingType, 0, 1);
    pb->SetValue(kFlakeScale, 0, 0.01f);
    pb->SetValue(kFlakeColor, 0, Color(1.0f, 0.9f, 0.6f));
    pb->SetValue(kSubdivs, 0, 1);
    img = r.render();
  };
  double contrast[2] = {0.0, 0.0};
  for (int k = 0; k < 2; k++) {
    SkeletonTexmap* paint = new SkeletonTexmap();
    TestRender r;
    r.width = r.height = 40;
    r.camera(Vector(0.0f, -6.0f, 0.0f), Vector(0.0f, 0.0f, 0.0f), 30.0f);
    r.dome.color = KColor(0.8f, 0.9f, 1.0f);
    // Reflections of reflections: two levels are enough here.
    r.core.getSettings().maxRayDepth = 2;
    r.scene.addLight(&r.dome);
    ASSERT_GE(r.addSphere(0, 0, 0, 1.2, KUtils::getKRenderMtl(paint), paint), 0);
    KUtils::KaloMeshDesc floor = KUtils::testing::makeQuad(Vector(-10, -10, -1.2f), Vector(20, 0, 0), Vector(0, 20, 0));
    ASSERT_GE(r.addMesh(floor, KUtils::getKRenderMtl(paint), paint), 0);
    std::vector<float> img;
    renderWith(k == 0 ? 0.0f : 3.0f, img, r, paint);
    ASSERT_FALSE(img.empty());
    for (float v : img) ASSERT_TRUE(std::isfinite(v) && v >= 0.0f);
    for (int y = 14; y < 26; y++)
      for (int x = 14; x < 26; x++) contrast[k] += std::fabs(r.pixel(img, x + 1, y).g - r.pixel(img, x, y).g);
    paint->DeleteMe();
  }
  EXPECT_GT(contrast[1], 2.0 * contrast[0]);
}

}  // namespace
