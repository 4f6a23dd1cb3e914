// The hair-information texture: the blend along strands and by strand,
// the bias curve, its sub-textures, the strand's own colours and what an
// ordinary object or another renderer gets.
#include <gtest/gtest.h>

#include <cmath>

#include "hairinfotex.h"
#include "hairtesting.h"
#include "khair/strandrandom.h"
#include "materials_testing.h"
#include "max/shading/testshadecontext.h"

namespace {

using namespace KaloHair;
using KaloMaterialsTesting::TestContext;
using KaloMaterialsTesting::TestTexmap;
using KColor = KUtils::Color;

// A renderer context on an ordinary object: its object-space point and the
// point relative to the object's box are settable.
class ObjectContext : public TestContext {
 public:
  Point3 PObj() override { return pointObj; }
  Point3 PObjRelBox() override { return relBox; }
  Point3 pointObj{0.0f, 0.0f, 0.0f}, relBox{0.0f, 0.0f, 0.0f};
};

struct InfoTex : ::testing::Test {
  void SetUp() override {
    tex = static_cast<KaloHairInfoTex*>(hairInfoTexClassDesc()->Create(FALSE));
    pb = tex->GetParamBlock(0);
    ctx.hitState = 1;
    ctx.shadeData = &hair;
  }
  void TearDown() override { tex->DeleteMe(); }
  AColor eval() {
    Interval v = FOREVER;
    tex->Update(0, v);
    return tex->EvalColor(ctx);
  }
  KaloHairInfoTex* tex = nullptr;
  IParamBlock2* pb = nullptr;
  ObjectContext ctx;
  HairTesting::StubHairShadeData hair;
};

TEST_F(InfoTex, DefaultsShadeRootBlackTipWhiteLinearly) {
  for (float s : {0.0f, 0.25f, 0.5f, 0.9f, 1.0f}) {
    hair.hair.coordinate = s;
    const AColor c = eval();
    EXPECT_FLOAT_EQ(c.r, s);
    EXPECT_FLOAT_EQ(c.g, s);
    EXPECT_FLOAT_EQ(c.b, s);
    EXPECT_FLOAT_EQ(c.a, 1.0f);
  }
}

TEST_F(InfoTex, BiasCurve) {
  struct Row {
    float x, b, expected;
  } rows[] = {{0.3f, 0.0f, 0.0f},
              {0.3f, 1.0f, 1.0f},
              {0.3f, 0.5f, 0.3f},
              {0.0f, 0.2f, 0.0f},
              {1.0f, 0.2f, 1.0f},
              {0.5f, 0.25f, 0.25f},
              {0.5f, 0.75f, 0.75f},
              {0.3f, 0.1f, std::pow(0.3f, 5.0f)},
              {0.3f, 0.9f, 1.0f - std::pow(0.7f, 5.0f)}};
  for (const Row& r : rows) EXPECT_FLOAT_EQ(biasCurve(r.x, r.b), r.expected) << r.x << " " << r.b;
  // Below 0.5 the blend leans towards A, above towards B.
  for (float x = 0.05f; x < 1.0f; x += 0.1f) {
    EXPECT_LT(biasCurve(x, 0.3f), x);
    EXPECT_GT(biasCurve(x, 0.7f), x);
  }
  // Bias at its ends: one colour everywhere.
  pb->SetValue(kColorA, 0, Color(0.2f, 0.4f, 0.6f));
  for (float bias : {0.0f, 1.0f}) {
    pb->SetValue(kBias, 0, bias);
    for (float s : {0.1f, 0.6f}) {
      hair.hair.coordinate = s;
      EXPECT_FLOAT_EQ(eval().g, bias == 0.0f ? 0.4f : 1.0f) << bias << " " << s;
    }
  }
}

TEST_F(InfoTex, RandomByStrandDependsOnStrandPlusSeed) {
  pb->SetValue(kOutput, 0, 1);
  struct Row {
    int strand, seed;
  } rows[] = {{7, 1}, {8, 0}, {0, 8}, {-2, 10}};
  float first = -1.0f;
  for (const Row& r : rows) {
    hair.hair.strand = r.strand;
    pb->SetValue(kSeedOffset, 0, r.seed);
    // seed_offset starts at 1; 0 is clamped by the block, so read it back.
    const int seed = pb->GetInt(kSeedOffset);
    const float v = eval().r;
    EXPECT_FLOAT_EQ(v, KUtils::strandRandom(std::int64_t(r.strand) + seed));
    if (seed == r.seed) {
      if (first < 0.0f) first = v;
      EXPECT_FLOAT_EQ(v, first) << r.strand << "+" << r.seed;
    }
    EXPECT_GE(v, 0.0f);
    EXPECT_LT(v, 1.0f);
  }
}

TEST_F(InfoTex, SubTexturesByTheirMultiplier) {
  auto* a = new TestTexmap();
  tex->SetSubTexmap(0, a);
  pb->SetValue(kColorA, 0, Color(0.2f, 0.2f, 0.2f));
  hair.hair.coordinate = 0.0f;  // colour A only
  struct Row {
    float percent, alpha, mapColour, expected;
    int on;
  } rows[] = {{100.0f, 1.0f, 0.7f, 0.7f, TRUE},   // replaces
              {100.0f, 0.0f, 0.7f, 0.9f, TRUE},   // adds
              {0.0f, 1.0f, 0.7f, 0.2f, TRUE},     // off at 0 %
              {100.0f, 1.0f, 0.7f, 0.2f, FALSE},  // off
              {50.0f, 1.0f, -1.0f, 0.1f, TRUE}};  // no negative light
  for (const Row& r : rows) {
    a->color = AColor(r.mapColour, r.mapColour, r.mapColour, r.alpha);
    pb->SetValue(kTexColorAMult, 0, r.percent);
    pb->SetValue(kTexColorAOn, 0, r.on);
    const int before = a->evalCalls.load();
    EXPECT_FLOAT_EQ(eval().r, r.expected) << r.percent << " " << r.alpha << " " << r.on;
    if (r.percent == 0.0f || !r.on) {
      EXPECT_EQ(a->evalCalls.load(), before) << "not evaluated";
    }
  }
  EXPECT_EQ(tex->GetSubTexmap(3), nullptr);
  EXPECT_EQ(tex->GetSubTexmapSlotName(3), MSTR(u"???"));
  EXPECT_EQ(tex->GetSubTexmapSlotName(2), MSTR(u"bias_texture"));
  tex->SetSubTexmap(3, a);
  EXPECT_EQ(tex->GetSubTexmap(2), nullptr);
}

TEST_F(InfoTex, StrandColoursByOutput) {
  hair.hair.color = KColor(0.1f, 0.2f, 0.3f);
  hair.hair.color2 = KColor(0.7f, 0.8f, 0.9f);
  hair.hair.transparency = KColor(0.25f, 1.5f, 0.0f);
  struct Row {
    int output;
    float r, g, b;
  } rows[] = {{2, 0.1f, 0.2f, 0.3f}, {3, 0.75f, 0.0f, 1.0f}, {4, 0.25f, 1.5f, 0.0f}, {5, 0.7f, 0.8f, 0.9f}};
  for (const Row& r : rows) {
    // Outputs 4 and 5 lie past the block's range: set them in the cache.
    pb->SetValue(kOutput, 0, std::min(r.output, 3));
    Interval v = FOREVER;
    tex->Update(0, v);
    tex->output = r.output;
    const AColor c = tex->EvalColor(ctx);
    EXPECT_FLOAT_EQ(c.r, r.r) << r.output;
    EXPECT_FLOAT_EQ(c.g, r.g) << r.output;
    EXPECT_FLOAT_EQ(c.b, r.b) << r.output;
    EXPECT_FLOAT_EQ(c.a, 1.0f) << r.output;
  }
}

TEST_F(InfoTex, OrdinaryObjects) {
  ctx.shadeData = nullptr;
  for (int output = 2; output <= 3; output++) {
    pb->SetValue(kOutput, 0, output);
    const AColor c = eval();
    EXPECT_EQ(c.r + c.g + c.b + c.a, 0.0f) << output;
  }
  // Along the strand: the height in the object's box.
  pb->SetValue(kOutput, 0, 0);
  ctx.relBox = Point3(0.0f, 0.0f, -0.6f);
  EXPECT_FLOAT_EQ(eval().r, 0.8f);
  // By strand: one value per 2-degree sector about the object's z axis.
  pb->SetValue(kOutput, 0, 1);
  auto at = [&](float deg) {
    const float a = deg * 3.14159265f / 180.0f;
    ctx.pointObj = Point3(std::sin(a), std::cos(a), 0.3f);  // atan2(x, y) = a
    return eval().r;
  };
  EXPECT_FLOAT_EQ(at(10.2f), at(11.8f));
  EXPECT_NE(at(10.2f), at(12.3f));
  EXPECT_FLOAT_EQ(at(0.5f), KUtils::strandRandom(90 + 1));
}

TEST_F(InfoTex, TransparentBlackOutsideTheRenderer) {
  hair.hair.coordinate = 1.0f;
  Interval v = FOREVER;
  tex->Update(0, v);
  TestShadeContext other;
  for (int output = 0; output <= 3; output++) {
    tex->output = output;
    const AColor c = tex->EvalColor(other);
    EXPECT_EQ(c.r + c.g + c.b + c.a, 0.0f) << output;
    EXPECT_EQ(tex->EvalMono(other), 0.0f) << output;
  }
  // The renderer's context before anything was hit.
  ctx.hitState = 0;
  EXPECT_EQ(tex->EvalColor(ctx).a, 0.0f);
}

}  // namespace
