// The two-sided material rendered through the renderer stand-in: a sheet
// seen from behind shows its back material, seen from the front its front.
#include <gtest/gtest.h>

#include <cmath>

#include "kalo/channelsink.h"
#include "kalo/texture.h"
#include "materials_testing.h"
#include "scene_builder.h"
#include "test_materials.h"
#include "twosidedmtl.h"

namespace {

using namespace KaloTwoSided;
using KaloMaterialsTesting::TestHostMtl;
using KaloMaterialsTesting::TestRender;
using KUtils::Color;
using KUtils::Vector;

class TwoSidedRender : public ::testing::Test {
 protected:
  void SetUp() override {
    frontPart.color = Color(0.8f, 0.1f, 0.1f);
    backPart.color = Color(0.1f, 0.8f, 0.1f);
    // Single-sided lobes: each side's BSDF is built facing its own side.
    frontPart.doubleSided = 0;
    backPart.doubleSided = 0;
    front = leaf(frontPart);
    back = leaf(backPart);
    sheet = new Kalo2SidedMtl();
    sheet->SetSubMtl(0, front);
    sheet->SetSubMtl(1, back);
    IParamBlock2* pb = sheet->GetParamBlock(0);
    pb->SetValue(kBackMtlOn, 0, TRUE);
    pb->SetValue(kTranslucency, 0, ::Color(0.0f, 0.0f, 0.0f));
  }
  void TearDown() override { sheet->DeleteMe(); }
  TestHostMtl* leaf(KUtils::testing::TestLambertMtl& part) {
    auto* m = new TestHostMtl();
    m->renderPart = &part;
    return m;
  }
  // A 2 x 2 quad at y = 0 facing the camera (towards -y) or away from it.
  Color image(Mtl* m, bool facingCamera) {
    TestRender r;
    r.add(front);
    r.add(back);
    KUtils::KaloMeshDesc quad = facingCamera
                                    ? KUtils::testing::makeQuad(Vector(-1, 0, -1), Vector(2, 0, 0), Vector(0, 0, 2))
                                    : KUtils::testing::makeQuad(Vector(1, 0, -1), Vector(-2, 0, 0), Vector(0, 0, 2));
    quad.shadeable = r.shadeable(m);
    EXPECT_GE(r.scene.addMesh(quad), 0);
    const std::vector<float> img = r.render();
    EXPECT_FALSE(img.empty());
    if (img.empty()) return Color(0.0f);
    // The middle of the picture lies on the sheet.
    return r.mean(img, 16, 16, 32, 32);
  }
  KUtils::testing::TestLambertMtl frontPart, backPart;
  TestHostMtl *front = nullptr, *back = nullptr;
  Kalo2SidedMtl* sheet = nullptr;
};

void expectNear(const Color& a, const Color& b, float tol) {
  EXPECT_NEAR(a.r, b.r, tol);
  EXPECT_NEAR(a.g, b.g, tol);
  EXPECT_NEAR(a.b, b.b, tol);
}

TEST_F(TwoSidedRender, BehindTheSheetItsBackColourShows) {
  const Color seenFromBehind = image(sheet, false);
  const Color backAlone = image(back, true);
  EXPECT_GT(seenFromBehind.g, 0.1f);
  EXPECT_GT(seenFromBehind.g, 4.0f * seenFromBehind.r);
  expectNear(seenFromBehind, backAlone, 0.01f);
  EXPECT_EQ(frontPart.inUseAtFrameEnd, 0);
  EXPECT_EQ(backPart.inUseAtFrameEnd, 0);
}

TEST_F(TwoSidedRender, InFrontOfTheSheetItsFrontColourShows) {
  const Color seenFromFront = image(sheet, true);
  const Color frontAlone = image(front, true);
  EXPECT_GT(seenFromFront.r, 4.0f * seenFromFront.g);
  expectNear(seenFromFront, frontAlone, 0.01f);
}

// Sub-materials that make double-sided lobes (force single-sided off) are
// each presented their own face as the front, so they shade as the
// single-sided ones do.
TEST_F(TwoSidedRender, DoubleSidedSubMaterialsShadeTheirOwnFace) {
  frontPart.doubleSided = 1;
  backPart.doubleSided = 1;
  sheet->GetParamBlock(0)->SetValue(kForceSingleSided, 0, FALSE);
  const Color seenFromBehind = image(sheet, false);
  const Color seenFromFront = image(sheet, true);
  EXPECT_GT(seenFromBehind.g, 0.1f);
  expectNear(seenFromBehind, image(back, true), 0.01f);
  expectNear(seenFromFront, image(front, true), 0.01f);
}

// Both faces write their channels; each reaches the pixel with its share of
// the light. White surroundings, GI and no light: the irradiance on either
// face is 1, so the picture, the GI and the diffuse filter are all the
// mean of the two colours at translucency 0.5.
TEST_F(TwoSidedRender, ChannelsOfBothFacesAddWithTheirShares) {
  namespace ch = KUtils::channel;
  sheet->GetParamBlock(0)->SetValue(kTranslucency, 0, ::Color(0.5f, 0.5f, 0.5f));
  TestRender r;
  r.light.intensity = 0.0f;
  r.core.getSettings().giOn = 1;
  r.scene.setBackground(Color(1.0f));
  r.addChannel(ch::kDiffuseFilter);
  r.addChannel(ch::kGI);
  r.addChannel(ch::kRawGI);
  r.add(front);
  r.add(back);
  KUtils::KaloMeshDesc quad = KUtils::testing::makeQuad(Vector(-1, 0, -1), Vector(2, 0, 0), Vector(0, 0, 2));
  quad.shadeable = r.shadeable(sheet);
  ASSERT_GE(r.scene.addMesh(quad), 0);
  const std::vector<float> img = r.render();
  ASSERT_FALSE(img.empty());
  const std::vector<float> filter = r.channel(ch::kDiffuseFilter), gi = r.channel(ch::kGI), raw = r.channel(ch::kRawGI);
  ASSERT_EQ(filter.size(), img.size());
  const Color mean = (frontPart.color + backPart.color) * 0.5f;
  int covered = 0;
  for (std::size_t i = 0; i + 3 < img.size(); i += 4) {
    if (img[i + 3] < 0.999f) continue;
    covered++;
    for (int k = 0; k < 3; k++) {
      EXPECT_NEAR(img[i + k], mean[k], 1e-5f);
      EXPECT_NEAR(filter[i + k], mean[k], 1e-5f);
      EXPECT_NEAR(gi[i + k], img[i + k], 1e-5f);
      EXPECT_NEAR(raw[i + k], 1.0f, 1e-5f);
    }
  }
  EXPECT_GT(covered, 100);
}

}  // namespace

namespace {

// "Multiply by front diffuse": the far face's share of the light, the
// translucency, is filtered by the front face's diffuse colour. In a white
// furnace both faces gather 1, so the picture is (1 - t) front + t back,
// with the option t front back.
TEST_F(TwoSidedRender, MultiplyByFrontDiffuseFiltersTheFarFace) {
  for (int mult : {0, 1}) {
    SCOPED_TRACE(mult);
    sheet->GetParamBlock(0)->SetValue(kTranslucency, 0, ::Color(0.5f, 0.5f, 0.5f));
    sheet->GetParamBlock(0)->SetValue(kMultByFrontDiffuse, 0, mult);
    TestRender r;
    r.light.intensity = 0.0f;
    r.core.getSettings().giOn = 1;
    r.core.getSettings().giDepth = 1;
    r.scene.setBackground(Color(1.0f));
    r.add(front);
    r.add(back);
    KUtils::KaloMeshDesc quad = KUtils::testing::makeQuad(Vector(-1, 0, -1), Vector(2, 0, 0), Vector(0, 0, 2));
    quad.shadeable = r.shadeable(sheet);
    ASSERT_GE(r.scene.addMesh(quad), 0);
    const std::vector<float> img = r.render();
    ASSERT_FALSE(img.empty());
    const Color f = frontPart.color, b = backPart.color;
    const Color farShare = mult ? f * 0.5f : Color(0.5f);
    expectNear(r.mean(img, 16, 16, 32, 32), f * 0.5f + farShare * b, 1e-5f);
  }
}

// A sky white on one side of the plane y = 0 and black on the other.
class HalfSky : public KUtils::TextureInterface {
 public:
  explicit HalfSky(float whiteTowardsY) : side(whiteTowardsY) {}
  PluginBase* getPlugin() override { return nullptr; }
  KUtils::AColor evalColor(const KUtils::KaloContext& rc) override {
    const float v = rc.rayDir.y * side > 0.0f ? 1.0f : 0.0f;
    return KUtils::AColor(v, v, v, 1.0f);
  }
  float side;
};

// Each face gathers its indirect light on its own side of the sheet. With
// everything let through to the far face (translucency 1) and white faces,
// a sheet under a sky lit only on the camera's side shows black, and under a
// sky lit only behind it all of that light.
TEST_F(TwoSidedRender, EachFaceGathersLightOnItsOwnSide) {
  frontPart.color = Color(1.0f);
  backPart.color = Color(1.0f);
  sheet->GetParamBlock(0)->SetValue(kTranslucency, 0, ::Color(1.0f, 1.0f, 1.0f));
  const struct {
    float skySide;  // the camera looks along +y from y = -6
    float expected;
  } cases[] = {{-1.0f, 0.0f}, {1.0f, 1.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.skySide);
    HalfSky sky(c.skySide);
    TestRender r;
    r.light.intensity = 0.0f;
    r.core.getSettings().giOn = 1;
    r.core.getSettings().giDepth = 1;
    r.scene.setBackgroundTexture(&sky);
    r.add(front);
    r.add(back);
    KUtils::KaloMeshDesc quad = KUtils::testing::makeQuad(Vector(-1, 0, -1), Vector(2, 0, 0), Vector(0, 0, 2));
    quad.shadeable = r.shadeable(sheet);
    ASSERT_GE(r.scene.addMesh(quad), 0);
    const std::vector<float> img = r.render();
    ASSERT_FALSE(img.empty());
    expectNear(r.mean(img, 16, 16, 32, 32), Color(c.expected), 1e-5f);
  }
}

// A closed translucent sphere of white faces in a white furnace, no lights.
// Each face lets half through: a hit gathers 1/2 on its own side and 1/2 on
// the other. Seen from outside, the outer half is the furnace's 1, the inner
// half what the inside shows: with one bounce nothing (so 1/2), with two the
// inner hits' own outer half, 1/2 (so 1/2 + 1/4). Seen from inside, the same
// with the sides exchanged.
TEST_F(TwoSidedRender, ClosedTranslucentSphereInAWhiteFurnace) {
  frontPart.color = Color(1.0f);
  backPart.color = Color(1.0f);
  sheet->GetParamBlock(0)->SetValue(kTranslucency, 0, ::Color(0.5f, 0.5f, 0.5f));
  const struct {
    bool inside;
    int giDepth;
    float expected;
  } cases[] = {{false, 1, 0.5f}, {false, 2, 0.75f}, {true, 1, 0.5f}, {true, 2, 0.75f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.inside ? "inside" : "outside") << " depth " << c.giDepth);
    TestRender r;
    r.light.intensity = 0.0f;
    KUtils::KaloRenderSettings& s = r.core.getSettings();
    s.giOn = 1;
    s.giDepth = c.giDepth;
    s.giRays = 8;
    r.scene.setBackground(Color(1.0f));
    if (c.inside) r.camera(Vector(0, 0, 0), Vector(0, 1, 0), 30.0f);
    r.add(front);
    r.add(back);
    ASSERT_GE(r.addSphere(0, 0, 0, 1.0, KUtils::getKRenderMtl(sheet), sheet), 0);
    const std::vector<float> img = r.render();
    ASSERT_FALSE(img.empty());
    expectNear(r.mean(img, 20, 20, 28, 28), Color(c.expected), 1e-5f);
  }
}

}  // namespace
