// The field texture through a map of the headless host: the test
// deliverable's texture evaluated by the metaball's shade context, the
// clamp and the two operations, a missing map, and a textured surface found
// where the modulated field crosses the threshold.
#include <gtest/gtest.h>

#include "host_test_support.h"
#include "kmetaball/fieldtexture.h"
#include "kmetaball/metaballbase.h"
#include "kmetaball/texturesampler.h"
#include "max/shading/imtl.h"

namespace {

using KUtils::Vector;

class MetaballFieldTexture : public hosttest::HostFixture {
 protected:
  // The test deliverable's texture with a grey of `grey`: its mono value.
  Texmap* greyMap(float grey) {
    ReferenceTarget* t = create("KaloTestTex", "grey");
    EXPECT_NE(t, nullptr);
    if (!t) return nullptr;
    block(t)->SetValue(idOf(t, "color"), 0, AColor(grey, grey, grey, 1.0f));
    return static_cast<Texmap*>(static_cast<MtlBase*>(t));
  }
};

struct OpCase {
  int operation;
  int clamp;
  float clampLevel;
  float value;
  float multiplier;
  float expected;
};

TEST_F(MetaballFieldTexture, ClampAndOperationsApplyTheHostMapsValue) {
  Texmap* map = greyMap(0.5f);
  ASSERT_NE(map, nullptr);
  KMetaball::MetaballTextureRef ref;
  ref.map = map;
  const OpCase cases[] = {
      {1, 1, 1.0f, 3.0f, 2.0f, 2.0f},    // clamped to 1, plus 0.5 x 2
      {0, 1, 1.0f, 3.0f, 2.0f, 1.0f},    // 1 x 0.5 x 2
      {0, 0, 1.0f, 3.0f, 2.0f, 3.0f},    // no clamp: 3 x 0.5 x 2
      {1, 0, 1.0f, 0.25f, 1.0f, 0.75f},  //
      {2, 1, 1.0f, 3.0f, 2.0f, 3.0f},    // another operation: the value as it was
      {0, 1, 5.0f, 3.0f, 1.0f, 1.5f},    // a level above the value changes nothing
  };
  for (const OpCase& c : cases) {
    KMetaball::MetaballSystemParams p;
    p.useTexture = 1;
    p.textureData = &ref;
    p.operation = c.operation;
    p.clampField = c.clamp;
    p.clampLevel = c.clampLevel;
    p.textureMultiplier = c.multiplier;
    EXPECT_FLOAT_EQ(KMetaball::applyFieldTexture(nullptr, p, Vector(1, 2, 3), c.value), c.expected)
        << c.operation << " " << c.clamp << " " << c.value;
  }
  EXPECT_FLOAT_EQ(KMetaball::evalFieldTexture(&ref, nullptr, Vector(0, 0, 0), 0.0), 0.5f);
}

TEST_F(MetaballFieldTexture, WithoutAMapTheTextureIsZero) {
  KMetaball::MetaballTextureRef empty;
  KMetaball::MetaballSystemParams p;
  p.useTexture = 1;
  p.textureData = &empty;
  p.clampField = 1;
  p.clampLevel = 1.0f;
  p.textureMultiplier = 2.0f;
  p.operation = 0;
  EXPECT_EQ(KMetaball::applyFieldTexture(nullptr, p, Vector(0, 0, 0), 3.0f), 0.0f);
  p.operation = 1;
  EXPECT_EQ(KMetaball::applyFieldTexture(nullptr, p, Vector(0, 0, 0), 3.0f), 1.0f);
  EXPECT_EQ(KMetaball::evalFieldTexture(nullptr, nullptr, Vector(0, 0, 0), 0.0), 0.0f);
}

TEST_F(MetaballFieldTexture, TheSamplerShowsTheMapThePointInEachSpace) {
  KMetaball::MetaballTextureRef ref;
  ref.hasNode = 1;
  ref.inverse = KUtils::Transform(KUtils::Matrix::identity(), Vector(-10, 0, 0));
  ref.objectBox = KUtils::Box(Vector(-2, -2, -2), Vector(2, 2, 2));
  KMetaball::TextureSampler s(ref, nullptr, Point3(11, 1, -1), 160);
  EXPECT_EQ(s.P(), Point3(11, 1, -1));
  EXPECT_EQ(s.PObj(), Point3(1, 1, -1));
  EXPECT_EQ(s.PObjRelBox(), Point3(0.5f, 0.5f, -0.5f));
  EXPECT_EQ(s.UVW(3), Point3(11, 1, -1));
  EXPECT_EQ(s.CurTime(), 160);
  EXPECT_EQ(s.NodeID(), -1);
  EXPECT_EQ(s.Node(), nullptr);
  EXPECT_EQ(s.GetIOR(), 1.0f);
  EXPECT_EQ(s.PointTo(Point3(4, 5, 6), REF_WORLD), Point3(4, 5, 6));
  Point2 uv(7, 7), duv(7, 7);
  s.ScreenUV(uv, duv);
  EXPECT_EQ(uv, Point2(0, 0));
  EXPECT_EQ(duv, Point2(0, 0));
  // A normal the map sets replaces both normals.
  s.SetNormal(Point3(0, 1, 0));
  EXPECT_EQ(s.GNormal(), Point3(0, 1, 0));
  // Without an object node the object point is the world point.
  KMetaball::MetaballTextureRef plain;
  KMetaball::TextureSampler w(plain, nullptr, Point3(0.5f, 0.25f, 1.0f), 0);
  EXPECT_EQ(w.PObj(), Point3(0.5f, 0.25f, 1.0f));
  EXPECT_EQ(w.PObjRelBox(), Point3(0.0f, -0.5f, 1.0f));
}

TEST_F(MetaballFieldTexture, ATexturedFieldIsSearchedAtItsModulatedCrossing) {
  Texmap* map = greyMap(0.5f);
  ASSERT_NE(map, nullptr);
  KMetaball::MetaballTextureRef ref;
  ref.map = map;
  for (int textured : {0, 1}) {
    KMetaball::MetaballSystemParams p;
    p.distanceFunction = 0;
    // Half the field against half the threshold: the same surface.
    p.threshold = p.thresholdOverExpansion = textured ? 0.25f : 0.5f;
    p.stepLength = 0.05f;
    p.useTexture = textured;
    p.textureData = &ref;
    p.operation = 0;
    p.textureMultiplier = 1.0f;
    p.fastBuild = 1;
    KMetaball::MetaballSourceList sources(100);
    KMetaball::MetaballSource& src = sources.newElement();
    src.positive = 1;
    src.transforms.append(KUtils::PreciseTransform(1));
    src.times.append(0.0);
    KMetaball::MetaballData d;
    d.positions.create(1)[0] = Vector(0, 0, 0);
    d.radii.create(1)[0] = 1.0f;
    d.colors.create(1)[0] = KUtils::Color(1, 1, 1);
    d.sourceCounts.append(1);
    d.sources = &sources;
    d.params = &p;
    KMetaball::MetaballBase base(false);
    ASSERT_EQ(base.init(&d, nullptr), 1);
    // The texture turns fast build off.
    EXPECT_EQ(base.getParams().fastBuild, textured ? 0 : 1);
    const double o[3] = {-5, 0, 0};
    const float dir[3] = {1, 0, 0};
    KMetaball::SurfaceHit hit;
    ASSERT_EQ(base.traceRay(nullptr, o, dir, 0, 1e18, 0, hit), 1);
    EXPECT_NEAR(hit.t, 5.0 - std::sqrt(1.0 - std::sqrt(0.5)), 2e-6) << textured;
    EXPECT_LT(hit.normal.x, 0.0f);
    if (textured) {
      // The textured normal is a unit vector.
      EXPECT_NEAR(hit.normal.length(), 1.0f, 1e-6f);
      Vector n;
      EXPECT_EQ(base.texturedFieldNormal(nullptr, Vector(5, 5, 5), n, 0.0), 0);  // flat: refused
    }
  }
}

}  // namespace
