// The triplanar texture: golden values of its generator, the axis weights
// over the normal, the planar coordinates the axis maps see (origin,
// scale, the negative side, random offsets and rotations), the blend of
// ties, and the gate on the shade context.
#include "triplanar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "materials_testing.h"
#include "max/shading/testshadecontext.h"
#include "tripmath.h"

namespace {

using namespace KaloTriplanar;
using KaloMaterialsTesting::TestContext;

Point3 P3(float x, float y, float z) { return Point3(x, y, z); }

// Answers the coordinates it is evaluated at; blue is 1 when it sees the
// renderer's context (it must not), and its bump is dP/du.
class UVWProbe : public KaloMaterialsTesting::TestTexmap {
 public:
  AColor EvalColor(ShadeContext& sc) override {
    const Point3 p = sc.UVW(1);
    return AColor(p.x, p.y, sc.ClassID() == KALO_SHADECONTEXT_CLASS_ID ? 1.0f : 0.0f, 1.0f);
  }
  Point3 EvalNormalPerturb(ShadeContext& sc) override {
    Point3 dP[3];
    sc.DPdUVW(dP, 1);
    return dP[0];
  }
};

TEST(TriplanarRandom, GoldenValues) {
  struct Case {
    std::int64_t seed;
    std::uint32_t low[3];
    float u0;
  };
  const Case cases[] = {
      {0, {561964441u, 2658376943u, 2268090767u}, 0.13084253668785095f},
      {1, {3402705754u, 3315461680u, 1282667346u}, 0.7922541499137878f},
      {7, {2752639169u, 345023556u, 774425780u}, 0.6408987641334534f},
      {-3, {4289990422u, 4184068230u, 587401447u}, 0.9988412261009216f},
      {12345, {2563198946u, 3745583878u, 1525456471u}, 0.5967912673950195f},
  };
  for (const Case& c : cases) {
    Random r(c.seed);
    for (int k = 0; k < 3; k++) EXPECT_EQ(std::uint32_t(r.raw()), c.low[k]) << c.seed << " " << k;
    Random u(c.seed);
    EXPECT_EQ(u.uniform(), c.u0) << c.seed;
  }
}

TEST(TriplanarWeight, OverTheNormal) {
  struct Case {
    Point3 n;
    float blend;
    float w[3];
  };
  const float h = std::sqrt(0.5f);
  const Case cases[] = {
      {P3(1, 0, 0), 0.1f, {1, 0, 0}},
      {P3(0, -1, 0), 0.5f, {0, 1, 0}},
      {P3(0, 0, 1), 0.0f, {0, 0, 1}},
      {P3(h, h, 0), 0.1f, {1, 1, 0}},  // a tie with blend: both full
      {P3(h, h, 0), 0.0f, {0, 0, 0}},  // a tie without: none
      {P3(1, 0.95f, 0), 0.1f, {1, 0.44875346f, 0}},
      {P3(1, 0.98f, 0), 0.1f, {1, 0.9167013f, 0}},
      {P3(0, 0, 0), 0.1f, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    const float n[3] = {c.n.x, c.n.y, c.n.z};
    for (int g = 0; g < 3; g++) EXPECT_NEAR(axisWeight(n, g, c.blend), c.w[g], 1e-5f) << c.n.x << c.n.y << g;
  }
}

class Triplanar : public ::testing::Test {
 protected:
  void SetUp() override {
    tex = new KaloTriplanarTex();
    pb = tex->GetParamBlock(0);
    probe = new UVWProbe();
    pb->SetValue(kTexture, 0, static_cast<Texmap*>(probe));
    pb->SetValue(kBlend, 0, 0.0f);
  }
  void TearDown() override { tex->DeleteMe(); }
  AColor at(Point3 p, Point3 n) {
    Interval v = FOREVER;
    tex->Update(0, v);
    rc.hitPoint[0] = p.x;
    rc.hitPoint[1] = p.y;
    rc.hitPoint[2] = p.z;
    rc.normal = KUtils::Vector(n.x, n.y, n.z);
    return tex->EvalColor(rc.getShadeContext());
  }
  KaloTriplanarTex* tex = nullptr;
  IParamBlock2* pb = nullptr;
  UVWProbe* probe = nullptr;
  TestContext rc;
};

void expectUV(const AColor& c, float u, float v, const char* what) {
  EXPECT_NEAR(c.r, u, 1e-5f) << what;
  EXPECT_NEAR(c.g, v, 1e-5f) << what;
  EXPECT_EQ(c.b, 0.0f) << what;  // the axis map saw a plain host context
}

TEST_F(Triplanar, PlanarCoordinatesByAxisAndSide) {
  struct Case {
    const char* name;
    Point3 p, n;
    float u, v;
  };
  const Case cases[] = {
      {"origin z", P3(0, 0, 0), P3(0, 0, 1), -0.5f, -0.5f},
      {"origin x", P3(0, 0, 0), P3(1, 0, 0), -0.5f, -0.5f},
      {"z", P3(100, 200, 0), P3(0, 0, 1), 0.5f, 1.5f},
      {"-z negates u", P3(100, 200, 0), P3(0, 0, -1), -1.5f, 1.5f},
      {"x", P3(0, 100, 300), P3(1, 0, 0), 0.5f, 2.5f},
      {"y", P3(100, 0, 300), P3(0, 1, 0), -1.5f, 2.5f},
      {"-y", P3(100, 0, 300), P3(0, -1, 0), 0.5f, 2.5f},
  };
  for (const Case& c : cases) expectUV(at(c.p, c.n), c.u, c.v, c.name);
  // The scale multiplies the planar coordinates; the offset moves them.
  pb->SetValue(kScale, 0, 0.02f);
  pb->SetValue(kFrameOffset, 0, P3(0, 0, 50));
  expectUV(at(P3(0, 0, 0), P3(1, 0, 0)), -0.5f, 0.5f, "scale and offset");
}

TEST_F(Triplanar, TieWithoutBlendIsBlackAndWithBlendTheAverage) {
  const float h = std::sqrt(0.5f);
  EXPECT_EQ(at(P3(100, 200, 300), P3(h, h, 0)), AColor(0.0f, 0.0f, 0.0f, 0.0f));
  pb->SetValue(kBlend, 0, 0.1f);
  // x axis: (y, z) = (2, 3); y axis: (-x, z) = (-1, 3); their mean.
  const AColor c = at(P3(100, 200, 300), P3(h, h, 0));
  EXPECT_NEAR(c.r, 0.5f * ((2.0f - 0.5f) + (-1.0f - 0.5f)), 1e-5f);
  EXPECT_NEAR(c.g, 2.5f, 1e-5f);
  EXPECT_NEAR(c.a, 1.0f, 1e-6f);
}

TEST_F(Triplanar, RandomOffsetsFollowTheSeed) {
  pb->SetValue(kRandomTextureOffset, 0, 1);
  pb->SetValue(kRandomMode, 0, 0);  // by face id
  rc.mtlNum = 1;                    // seed 1, offsets from seed 11
  // Draws 5 and 6 of seed 11 are the z axis's u and v offsets.
  expectUV(at(P3(0, 0, 0), P3(0, 0, 1)), -0.5f + 0.9462419366f, -0.5f + 0.1043714443f, "offset");
  const AColor again = at(P3(0, 0, 0), P3(0, 0, 1));
  expectUV(again, -0.5f + 0.9462419366f, -0.5f + 0.1043714443f, "same face, same offset");
  rc.mtlNum = 2;
  EXPECT_NE(at(P3(0, 0, 0), P3(0, 0, 1)).r, again.r);
}

TEST_F(Triplanar, RandomRotationIsAWholeMultipleOfTheConfiguredStep) {
  pb->SetValue(kRandomTextureRotation, 0, 1);
  pb->SetValue(kTextureRotation, 0, P3(0, 0, 90));
  Interval v = FOREVER;
  tex->Update(0, v);
  rc.normal = KUtils::Vector(0, 0, 1);
  std::set<int> orientations;
  for (int face = 0; face < 20; face++) {
    rc.mtlNum = face;
    pb->SetValue(kRandomMode, 0, 0);
    tex->Update(0, v);
    const Point3 du = tex->EvalNormalPerturb(rc.getShadeContext());
    // dP/du of the z projection rotated by k * 90 degrees: an axis.
    const float ax = std::fabs(du.x), ay = std::fabs(du.y);
    EXPECT_NEAR(std::fmax(ax, ay), 1.0f, 1e-4f) << face;
    EXPECT_NEAR(std::fmin(ax, ay), 0.0f, 1e-4f) << face;
    orientations.insert(int(std::lround(du.x)) * 3 + int(std::lround(du.y)));
  }
  EXPECT_GE(orientations.size(), 3u);  // the faces do turn
}

TEST_F(Triplanar, GateAndPerAxisTextures) {
  TestShadeContext host;
  host.normal = P3(0, 0, 1);
  EXPECT_EQ(tex->EvalColor(host), AColor(0.0f, 0.0f, 0.0f, 0.0f));
  EXPECT_EQ(tex->EvalMono(host), 0.0f);
  host.inMtlEditor = TRUE;  // the editor's sample sphere still sees colour
  Interval v = FOREVER;
  tex->Update(0, v);
  EXPECT_EQ(tex->EvalColor(host).a, 1.0f);
  EXPECT_EQ(tex->EvalMono(host), 0.0f);  // mono has no editor exception
  // Per-axis mode with an empty Y slot: the base map serves Y.
  pb->SetValue(kTextureMode, 0, 1);
  tex->Update(0, v);
  EXPECT_EQ(tex->axisMap[1], probe);
  EXPECT_EQ(tex->GetSubTexmapSlotName(2), MSTR(u"Texture Z"));
  EXPECT_EQ(tex->GetSubTexmapSlotName(3), MSTR(u""));
  EXPECT_EQ(pb->GetFloat(kScale), 0.01f);
}

}  // namespace
