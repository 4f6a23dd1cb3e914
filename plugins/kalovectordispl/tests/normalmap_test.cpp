// The normal-map texture: one table over the colour decoding (flips, swap,
// blue as stored) and the multiplier in a known UVW frame; the bump part
// and its guard against the ray's plane; the host side.
#include "normalmap.h"

#include <gtest/gtest.h>

#include "materials_testing.h"
#include "max/shading/testshadecontext.h"
#include "tangentspace.h"

namespace {

using namespace KaloVectorDispl;
using KaloMaterialsTesting::TestTexmap;

Point3 P3(float x, float y, float z) { return Point3(x, y, z); }

// A renderer context whose UVW basis of every channel is a rotated frame,
// so that U, V and W are told apart from the world axes.
class FrameContext : public KaloMaterialsTesting::TestContext {
 public:
  Point3 U{0, 1, 0}, V{-1, 0, 0}, W{0, 0, 1};
  int askedChannel = -1;
  void DPdUVW(Point3 dP[3], int channel) override {
    askedChannel = channel;
    dP[0] = U * 3.0f;  // lengths are normalised away
    dP[1] = V * 0.5f;
    dP[2] = W * 2.0f;
  }
};

class NormalMap : public ::testing::Test {
 protected:
  void SetUp() override {
    tex = new KaloNormalMap();
    pb = tex->GetParamBlock(0);
    normal = new TestTexmap();
    bump = new TestTexmap();
    holder = new KaloNormalMap();  // keeps both maps alive
    holder->SetSubTexmap(0, normal);
    holder->SetSubTexmap(1, bump);
    rc.normal = KUtils::Vector(0, 0, 1);
    rc.rayDir = KUtils::Vector(0, 0, -1);
  }
  void TearDown() override {
    tex->DeleteMe();
    holder->DeleteMe();
  }
  void update() {
    Interval v = FOREVER;
    tex->Update(0, v);
  }
  KaloNormalMap* tex = nullptr;
  KaloNormalMap* holder = nullptr;
  IParamBlock2* pb = nullptr;
  TestTexmap* normal = nullptr;
  TestTexmap* bump = nullptr;
  FrameContext rc;
};

void expectNear(const Point3& got, const Point3& want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-5f) << what;
  EXPECT_NEAR(got.y, want.y, 1e-5f) << what;
  EXPECT_NEAR(got.z, want.z, 1e-5f) << what;
}

TEST_F(NormalMap, ColourDecodingTable) {
  const float a = 1.0f / std::sqrt(1.25f), b = 0.5f / std::sqrt(1.25f);
  // In tangent space (x along U, y along -V, z along W); U = +y world,
  // V = -x world, W = +z world, so tangent (x, y, z) is world (y, x, z).
  struct Case {
    const char* name;
    AColor c;
    int flipR, flipG, swap;
    float mult;
    Point3 tangent;  // the expected normal before subtracting W
  };
  const Case cases[] = {
      {"flat", AColor(0.5f, 0.5f, 1.0f, 1.0f), 0, 0, 0, 1.0f, P3(0, 0, 1)},
      {"blue as stored", AColor(0.5f, 0.5f, 0.5f, 1.0f), 0, 0, 0, 1.0f, P3(0, 0, 1)},
      {"red", AColor(1.0f, 0.5f, 0.5f, 1.0f), 0, 0, 0, 1.0f, P3(a, 0, b)},
      {"flip red", AColor(1.0f, 0.5f, 0.5f, 1.0f), 1, 0, 0, 1.0f, P3(-a, 0, b)},
      {"green", AColor(0.5f, 1.0f, 0.5f, 1.0f), 0, 0, 0, 1.0f, P3(0, a, b)},
      {"flip green", AColor(0.5f, 1.0f, 0.5f, 1.0f), 0, 1, 0, 1.0f, P3(0, -a, b)},
      {"swap", AColor(1.0f, 0.5f, 0.5f, 1.0f), 0, 0, 1, 1.0f, P3(0, a, b)},
      // The flip acts on the red value, then the swap moves it.
      {"swap flip red", AColor(1.0f, 0.5f, 0.5f, 1.0f), 1, 0, 1, 1.0f, P3(0, -a, b)},
      {"multiplier", AColor(1.0f, 0.5f, 0.5f, 1.0f), 0, 0, 0, -2.0f, P3(a, 0, b)},
  };
  pb->SetValue(kNormalMap, 0, static_cast<Texmap*>(normal));
  pb->SetValue(kMapChannel, 0, 3);
  for (const Case& c : cases) {
    normal->color = c.c;
    pb->SetValue(kFlipRed, 0, c.flipR);
    pb->SetValue(kFlipGreen, 0, c.flipG);
    pb->SetValue(kSwapRedGreen, 0, c.swap);
    pb->SetValue(kNormalMapMultiplier, 0, c.mult);
    update();
    // World = x U - y V + z W - W.
    const Point3 t = c.tangent;
    const Point3 want = (P3(t.y, t.x, t.z) - P3(0, 0, 1)) * c.mult;
    expectNear(tex->EvalNormalPerturb(rc.getShadeContext()), want, c.name);
  }
  EXPECT_EQ(rc.askedChannel, 3);
}

TEST_F(NormalMap, ToggleOffOrNoMapGivesNoNormalPart) {
  normal->color = AColor(1.0f, 0.5f, 0.5f, 1.0f);
  pb->SetValue(kNormalMap, 0, static_cast<Texmap*>(normal));
  pb->SetValue(kNormalMapOn, 0, 0);
  update();
  expectNear(tex->EvalNormalPerturb(rc.getShadeContext()), P3(0, 0, 0), "off");
  // EvalColor is the map's whatever the toggle; without a map, flat.
  EXPECT_EQ(tex->EvalColor(rc.getShadeContext()), normal->color);
  pb->SetValue(kNormalMap, 0, static_cast<Texmap*>(nullptr));
  update();
  TestShadeContext sc;
  EXPECT_EQ(tex->EvalColor(sc), AColor(0.5f, 0.5f, 1.0f, 1.0f));
  EXPECT_NEAR(tex->EvalMono(sc), 2.0f / 3.0f, 1e-6f);
  // Another renderer's context gets no perturbation.
  pb->SetValue(kNormalMap, 0, static_cast<Texmap*>(normal));
  pb->SetValue(kNormalMapOn, 0, 1);
  update();
  EXPECT_EQ(tex->EvalNormalPerturb(sc), P3(0, 0, 0));
}

TEST_F(NormalMap, BumpPartIsTheBumpedNormalKeptOffTheRayPlane) {
  pb->SetValue(kBumpMap, 0, static_cast<Texmap*>(bump));
  pb->SetValue(kBumpMapMultiplier, 0, 2.0f);
  bump->perturb = P3(0.1f, 0.0f, 0.0f);
  update();
  expectNear(tex->EvalNormalPerturb(rc.getShadeContext()), P3(0.2f, 0.0f, 1.0f), "bump");
  // Back side: the bump is negated before the normal is added.
  rc.backSide = 1;
  expectNear(tex->EvalNormalPerturb(rc.getShadeContext()), P3(-0.2f, 0.0f, 1.0f), "back");
  rc.backSide = 0;
  struct Guard {
    Point3 q, d;
    float want;
  };
  const Guard guards[] = {
      {P3(0, 0, 1), P3(1, 0, 0), -1e-6f},
      {P3(5e-7f, 0, 1), P3(1, 0, 0), 1e-6f},
      {P3(-5e-7f, 0, 1), P3(1, 0, 0), -1e-6f},
      {P3(0.5f, 0, 1), P3(1, 0, 0), 0.5f},
  };
  for (const Guard& g : guards) EXPECT_NEAR(DotProd(keepOffRayPlane(g.q, g.d), g.d), g.want, 1e-12f);
}

TEST_F(NormalMap, NormalisationKeepsHugeOrZeroVectors) {
  EXPECT_EQ(normalizeOrKeep(P3(0, 0, 0)), P3(0, 0, 0));
  expectNear(normalizeOrKeep(P3(0, 3, 4)), P3(0, 0.6f, 0.8f), "unit");
}

TEST_F(NormalMap, HostSide) {
  EXPECT_EQ(tex->ClassID(), Class_ID(0x71fa6e51, 0x72057c2f));
  EXPECT_EQ(tex->NumSubTexmaps(), 2);
  EXPECT_EQ(tex->GetSubTexmapSlotName(1), MSTR(u"Bump map"));
  EXPECT_EQ(tex->SubAnimName(1), MSTR(u"Normal map"));
  EXPECT_EQ(pb->GetInt(kMapChannel), 1);
  EXPECT_EQ(pb->GetFloat(kNormalMapMultiplier), 1.0f);
  pb->SetValue(kMapChannel, 0, 200);
  EXPECT_EQ(pb->GetInt(kMapChannel), 99);  // the range clamps
  auto* c = static_cast<KaloNormalMap*>(CloneRefHierarchy(tex));
  EXPECT_EQ(c->GetParamBlock(0)->GetInt(kMapChannel), 99);
  c->DeleteMe();
}

}  // namespace
