// The bump material rendered through the renderer stand-in: no bump gives
// the base's image bit for bit, a bump visibly changes the shading.
#include <gtest/gtest.h>

#include <cmath>

#include "bumpmtl.h"
#include "kalo/channelsink.h"
#include "materials_testing.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace {

using namespace KaloBump;
using KaloMaterialsTesting::TestHostMtl;
using KaloMaterialsTesting::TestRender;
using KaloMaterialsTesting::TestTexmap;
using KUtils::Color;
using KUtils::Vector;

class BumpRender : public ::testing::Test {
 protected:
  void SetUp() override {
    basePart.color = Color(0.7f, 0.7f, 0.7f);
    base = new TestHostMtl();
    base->renderPart = &basePart;
    map = new TestTexmap();
    map->perturb = Point3(0.0f, 0.0f, 0.6f);
    bump = new KaloBumpMtl();
    bump->GetParamBlock(0)->SetValue(kBaseMtl, 0, static_cast<Mtl*>(base));
    bump->GetParamBlock(0)->SetValue(kBumpMap, 0, static_cast<Texmap*>(map));
  }
  void TearDown() override { bump->DeleteMe(); }
  std::vector<float> image(Mtl* m) {
    TestRender r;
    r.add(base);
    KUtils::KaloMeshDesc quad = KUtils::testing::makeQuad(Vector(-1, 0, -1), Vector(2, 0, 0), Vector(0, 0, 2));
    quad.shadeable = r.shadeable(m);
    EXPECT_GE(r.scene.addMesh(quad), 0);
    std::vector<float> img = r.render();
    EXPECT_FALSE(img.empty());
    mean = img.empty() ? Color(0.0f) : r.mean(img, 16, 16, 32, 32);
    return img;
  }
  KUtils::testing::TestLambertMtl basePart;
  TestHostMtl* base = nullptr;
  TestTexmap* map = nullptr;
  KaloBumpMtl* bump = nullptr;
  Color mean{0.0f};
};

TEST_F(BumpRender, NoBumpIsTheBaseBitForBitAndABumpChangesTheShading) {
  const std::vector<float> plain = image(base);
  const Color plainMean = mean;
  ASSERT_GT(plainMean.r, 0.05f);

  bump->GetParamBlock(0)->SetValue(kBumpAmount, 0, 0.0f);
  EXPECT_EQ(image(bump), plain);

  bump->GetParamBlock(0)->SetValue(kBumpAmount, 0, 100.0f);
  image(bump);
  const Color up = mean;
  bump->GetParamBlock(0)->SetValue(kBumpAmount, 0, -100.0f);
  image(bump);
  const Color down = mean;
  EXPECT_GT(std::fabs(up.r - plainMean.r), 0.1f * plainMean.r);
  EXPECT_GT(std::fabs(down.r - plainMean.r), 0.1f * plainMean.r);
  EXPECT_GT(std::fabs(up.r - down.r), 0.1f * plainMean.r);
  EXPECT_EQ(basePart.inUseAtFrameEnd, 0);
}

// The change of the normal reaches the pixel's bump channel: on the flat
// sheet facing the camera (normal -y) with the map's constant perturbation
// (0, 0, 0.6) it is the same at every covered pixel.
TEST_F(BumpRender, NormalChangeReachesTheBumpChannel) {
  bump->GetParamBlock(0)->SetValue(kBumpAmount, 0, 100.0f);
  TestRender r;
  r.addChannel(KUtils::channel::kBumpDelta);
  r.add(base);
  KUtils::KaloMeshDesc quad = KUtils::testing::makeQuad(Vector(-1, 0, -1), Vector(2, 0, 0), Vector(0, 0, 2));
  quad.shadeable = r.shadeable(bump);
  ASSERT_GE(r.scene.addMesh(quad), 0);
  const std::vector<float> img = r.render();
  ASSERT_FALSE(img.empty());
  const std::vector<float> delta = r.channel(KUtils::channel::kBumpDelta);
  ASSERT_EQ(delta.size(), img.size());
  const Vector n(0, -1, 0);
  const Vector expected = KUtils::normalize(n + Vector(0, 0, 0.6f)) - n;
  int covered = 0;
  for (std::size_t i = 0; i + 3 < img.size(); i += 4) {
    if (img[i + 3] < 0.999f) continue;
    covered++;
    EXPECT_NEAR(delta[i], expected.x, 1e-5f);
    EXPECT_NEAR(delta[i + 1], expected.y, 1e-5f);
    EXPECT_NEAR(delta[i + 2], expected.z, 1e-5f);
  }
  EXPECT_GT(covered, 100);
}

// A bump that tilts the normal away from the camera over much of a sphere,
// where the bumped normal faces away from the view: in a white furnace a
// white base still gathers exactly the white all round, at every pixel, as
// its light comes from the side of the surface the camera sees.
TEST_F(BumpRender, TiltedPastTheViewTheFaceStillGathersAllTheLight) {
  basePart.color = Color(1.0f);
  map->perturb = Point3(0.0f, 0.9f, 0.0f);
  bump->GetParamBlock(0)->SetValue(kBumpAmount, 0, 100.0f);
  TestRender r;
  r.light.intensity = 0.0f;
  r.core.getSettings().giOn = 1;
  r.core.getSettings().giDepth = 1;
  r.scene.setBackground(Color(1.0f));
  r.add(base);
  ASSERT_GE(r.addSphere(0, 0, 0, 1.5, KUtils::getKRenderMtl(bump), bump), 0);
  const std::vector<float> img = r.render();
  ASSERT_FALSE(img.empty());
  int covered = 0;
  float darkest = 1.0f;
  for (std::size_t i = 0; i + 3 < img.size(); i += 4) {
    if (img[i + 3] < 0.999f) continue;
    covered++;
    for (int k = 0; k < 3; k++) darkest = std::fmin(darkest, img[i + k]);
  }
  EXPECT_GT(covered, 400);
  EXPECT_NEAR(darkest, 1.0f, 1e-5f);
}

}  // namespace
