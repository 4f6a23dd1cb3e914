// The colour-to-bump texture: the slope of a ramp, a constant map, the
// height, the footprint scale, the hit record restored after sampling, and
// the colour output.
#include "color2bump.h"

#include <gtest/gtest.h>

#include "kalo/flags.h"
#include "materials_testing.h"
#include "max/shading/testshadecontext.h"

namespace {

using namespace KaloColor2Bump;
using KUtils::Vector;

Point3 P3(float x, float y, float z) { return Point3(x, y, z); }

// Intensity k * x of the hit point; records the flags it was sampled with.
class Ramp : public KaloMaterialsTesting::TestTexmap {
 public:
  // The slope of the ramp along x, which tests change to set how steep the bump is.
  float k = 1.0f;
  std::uint32_t seenFlags = 0;
  int calls = 0;
  AColor EvalColor(ShadeContext& sc) override {
    calls++;
    KUtils::KaloInterface* rc = KUtils::KaloInterface::fromShadeContext(&sc);
    if (!rc) return AColor(0.0f, 0.0f, 0.0f, 1.0f);
    seenFlags = rc->rayFlags;
    const float v = k * float(rc->hitPoint[0]);
    // Alpha differs from the colour channels so that a test can see whether it is scaled as well.
    return AColor(v, v, v, 0.5f);
  }
};

class Color2Bump : public ::testing::Test {
 protected:
  void SetUp() override {
    tex = new KaloColor2BumpMap();
    pb = tex->pblock;
    ramp = new Ramp();
    pb->SetValue(kMap, 0, static_cast<Texmap*>(ramp));
    // A surface facing +z with a footprint of 0.1 along x and y. The hit sits at x = 2, so the
    // ramp reads 2 there.
    rc.normal = Vector(0, 0, 1);
    rc.dPdx = Vector(0.1f, 0, 0);
    rc.dPdy = Vector(0, -0.1f, 0);
    rc.hitPoint[0] = 2.0;
    rc.bary[0] = 0.2f;
    rc.bary[1] = 0.3f;
    rc.bary[2] = 0.5f;
    // A non-zero value, so that flags cleared after sampling, and not restored, would be noticed.
    rc.rayFlags = 0x10;
  }
  void TearDown() override { tex->DeleteMe(); }
  // The new values reach the evaluation through Update, so it runs between setting them and asking
  // for the perturbation.
  Point3 perturb(float height, float scale = 1.0f) {
    pb->SetValue(kHeight, 0, height);
    pb->SetValue(kDeltaScale, 0, scale);
    Interval v = FOREVER;
    tex->Update(0, v);
    return tex->EvalNormalPerturb(rc.getShadeContext());
  }
  KaloColor2BumpMap* tex = nullptr;
  IParamBlock2* pb = nullptr;
  Ramp* ramp = nullptr;
  KaloMaterialsTesting::TestContext rc;
};

TEST_F(Color2Bump, RampTiltsAgainstItsSlope) {
  struct Case {
    float k, height, scale;
    Point3 want;
  };
  // The tilt is -k * height along x. A scale of 4 changes nothing, because rise and step both grow
  // fourfold. A scale of 0 leaves no step at all, and the zero-length normal gives a zero
  // perturbation.
  const Case cases[] = {
      {1.0f, 1.0f, 1.0f, P3(-1, 0, 0)}, {1.0f, 0.5f, 1.0f, P3(-0.5f, 0, 0)}, {1.0f, -1.0f, 1.0f, P3(1, 0, 0)},
      {1.0f, 1.0f, 4.0f, P3(-1, 0, 0)}, {0.0f, 1.0f, 1.0f, P3(0, 0, 0)},     {1.0f, 0.0f, 1.0f, P3(0, 0, 0)},
      {1.0f, 1.0f, 0.0f, P3(0, 0, 0)},
  };
  for (const Case& c : cases) {
    ramp->k = c.k;
    const Point3 p = perturb(c.height, c.scale);
    EXPECT_NEAR(p.x, c.want.x, 1e-4f) << c.k << " " << c.height << " " << c.scale;
    EXPECT_NEAR(p.y, c.want.y, 1e-4f);
    EXPECT_NEAR(p.z, c.want.z, 1e-4f);
  }
}

TEST_F(Color2Bump, HitRecordRestoredAndSamplesMarked) {
  perturb(1.0f);
  // Two samples along each of the two footprint axes.
  EXPECT_EQ(ramp->calls, 4);
  EXPECT_TRUE(ramp->seenFlags & KUtils::rayflags::kTextureLookupCopy);
  EXPECT_EQ(rc.rayFlags, 0x10u);
  EXPECT_EQ(rc.hitPoint[0], 2.0);
  EXPECT_EQ(rc.bary[1], 0.3f);
  EXPECT_EQ(rc.bary[2], 0.5f);
  // A tilt past the horizon gives nothing.
  ramp->k = 1e9f;
  // With a slope of 1e9 the cosine between the normals is about 1e-9, below the 1e-6 limit.
  EXPECT_EQ(perturb(1.0f), P3(0, 0, 0));
}

TEST_F(Color2Bump, ColourOutputAndForeignContext) {
  Interval v = FOREVER;
  pb->SetValue(kHeight, 0, 2.0f);
  tex->Update(0, v);
  const AColor c = tex->EvalColor(rc.getShadeContext());
  // The ramp reads 2 at the hit and the height doubles it; alpha goes from 0.5 to 1 in the same
  // way.
  EXPECT_FLOAT_EQ(c.r, 4.0f);
  EXPECT_FLOAT_EQ(c.a, 1.0f);  // alpha too is scaled
  TestShadeContext host;
  // The map is still set here, so the zero comes from the context, which has no renderer record to
  // move.
  EXPECT_EQ(tex->EvalNormalPerturb(host), P3(0, 0, 0));
  pb->SetValue(kMap, 0, static_cast<Texmap*>(nullptr));
  tex->Update(0, v);
  EXPECT_EQ(tex->EvalColor(host), AColor(0.5f, 0.5f, 1.0f, 1.0f));
  // The mean of the no-map colour: (0.5 + 0.5 + 1) / 3.
  EXPECT_NEAR(tex->EvalMono(host), 2.0f / 3.0f, 1e-6f);
}

}  // namespace
