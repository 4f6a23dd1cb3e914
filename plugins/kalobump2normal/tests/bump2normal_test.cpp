// The bump-to-normal texture: zero and signed perturbations in tangent
// space (green follows -V), the percentage multiplier, the other spaces,
// a degenerate frame, and the host side.
#include "bump2normal.h"

#include <gtest/gtest.h>

#include <cmath>

#include "materials_testing.h"
#include "max/shading/testshadecontext.h"

namespace {

using namespace KaloBump2Normal;
using KaloMaterialsTesting::TestTexmap;

Point3 P3(float x, float y, float z) { return Point3(x, y, z); }

// A shade context with a UVW basis and spaces told apart: object space
// swaps x and y, camera space negates z.
class FrameShadeContext : public TestShadeContext {
 public:
  Point3 du{2, 0, 0}, dv{0, 3, 0};
  void DPdUVW(Point3 dP[3], int) override {
    dP[0] = du;
    dP[1] = dv;
    dP[2] = normal;
  }
  Point3 VectorTo(const Point3& p, RefFrame f) override {
    if (f == REF_OBJECT) return P3(p.y, p.x, p.z);
    if (f == REF_CAMERA) return P3(p.x, p.y, -p.z);
    return p;
  }
};

class Bump2Normal : public ::testing::Test {
 protected:
  void SetUp() override {
    tex = new KaloBump2NormalMap();
    pb = tex->GetParamBlock(0);
    bump = new TestTexmap();
    pb->SetValue(kBumpMap, 0, static_cast<Texmap*>(bump));
  }
  void TearDown() override { tex->DeleteMe(); }
  AColor eval(Point3 perturb, float mult = 100.0f, int mode = kTangent) {
    bump->perturb = perturb;
    pb->SetValue(kBumpMapMult, 0, mult);
    pb->SetValue(kMode, 0, mode);
    Interval v = FOREVER;
    tex->Update(0, v);
    return tex->EvalColor(sc);
  }
  KaloBump2NormalMap* tex = nullptr;
  IParamBlock2* pb = nullptr;
  TestTexmap* bump = nullptr;
  FrameShadeContext sc;
};

void expectRGB(const AColor& c, float r, float g, float b, const char* what) {
  EXPECT_NEAR(c.r, r, 1e-5f) << what;
  EXPECT_NEAR(c.g, g, 1e-5f) << what;
  EXPECT_NEAR(c.b, b, 1e-5f) << what;
  EXPECT_EQ(c.a, 1.0f) << what;
}

TEST_F(Bump2Normal, TangentSpaceEncoding) {
  const float h = 0.5f / std::sqrt(2.0f);
  struct Case {
    const char* name;
    Point3 p;
    float mult;
    float r, g, b;
  };
  const Case cases[] = {
      {"zero", P3(0, 0, 0), 100.0f, 0.5f, 0.5f, 1.0f},
      {"+V lowers green", P3(0, 1, 0), 100.0f, 0.5f, 0.5f - h, 0.5f + h},
      {"-V raises green", P3(0, -1, 0), 100.0f, 0.5f, 0.5f + h, 0.5f + h},
      {"+U raises red", P3(1, 0, 0), 100.0f, 0.5f + h, 0.5f, 0.5f + h},
      {"multiplier 0", P3(1, 0, 0), 0.0f, 0.5f, 0.5f, 1.0f},
      // 50 percent of a perturbation of 2 is a perturbation of 1.
      {"percent", P3(2, 0, 0), 50.0f, 0.5f + h, 0.5f, 0.5f + h},
  };
  for (const Case& c : cases) expectRGB(eval(c.p, c.mult), c.r, c.g, c.b, c.name);
}

TEST_F(Bump2Normal, OtherSpacesAndDegenerateFrame) {
  sc.normal = P3(1, 0, 0);
  expectRGB(eval(P3(0, 0, 0), 100.0f, kWorld), 1.0f, 0.5f, 0.5f, "world");
  expectRGB(eval(P3(0, 0, 0), 100.0f, kLocal), 0.5f, 1.0f, 0.5f, "local");
  sc.normal = P3(0, 0, 1);
  expectRGB(eval(P3(0, 0, 0), 100.0f, kScreen), 0.5f, 0.5f, 0.0f, "screen");
  // Parallel U and V: no frame, a zero vector, the encoded zero.
  sc.dv = P3(4, 0, 0);
  expectRGB(eval(P3(0, 1, 0), 100.0f, kTangent), 0.5f, 0.5f, 0.5f, "degenerate");
}

TEST_F(Bump2Normal, NoBumpMapAndHostSide) {
  pb->SetValue(kBumpMap, 0, static_cast<Texmap*>(nullptr));
  Interval v = FOREVER;
  tex->Update(0, v);
  expectRGB(tex->EvalColor(sc), 0.5f, 0.5f, 1.0f, "no map");
  EXPECT_NEAR(tex->EvalMono(sc), 2.0f / 3.0f, 1e-6f);
  EXPECT_EQ(tex->EvalNormalPerturb(sc), P3(0, 0, 0));
  EXPECT_EQ(tex->ClassID(), Class_ID(0x78873c34, 0x2b021387));
  EXPECT_EQ(tex->GetSubTexmapSlotName(0), MSTR(u"Bump map"));
  EXPECT_EQ(tex->GetSubTexmapSlotName(1), MSTR(u""));
  EXPECT_EQ(pb->GetFloat(kBumpMapMult), 100.0f);
  EXPECT_EQ(pb->GetInt(kMapChannel), 1);
}

}  // namespace
