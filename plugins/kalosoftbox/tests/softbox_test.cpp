// The softbox texture: a new texture's values and gradient keys, every step
// of the evaluation at the points the edge cases name (spot weights,
// tiling, dark-spot clamp, vignettes, multiplier and gamma), the frame
// noise's phase blend and levels, and the host side (updates, reset,
// sub-maps).
#include "softbox.h"

#include <gtest/gtest.h>

#include <cmath>

#include "materials_testing.h"
#include "max/params/iparamb2.h"
#include "max/shading/testshadecontext.h"

namespace {

using KaloMaterialsTesting::TestTexmap;
using namespace KaloSoftbox;

struct SoftboxTest : ::testing::Test {
  void SetUp() override {
    tex = static_cast<Softbox*>(static_cast<Texmap*>(softboxClassDesc()->Create(FALSE)));
    ASSERT_NE(tex, nullptr);
    pb = tex->GetParamBlock(0);
    ASSERT_NE(pb, nullptr);
  }
  void TearDown() override { tex->DeleteMe(); }
  AColor at(float u, float v, float w = 0.0f) {
    Interval valid = FOREVER;
    tex->Update(0, valid);
    sc.uvw = Point3(u, v, w);
    return tex->EvalColor(sc);
  }
  Softbox* tex = nullptr;
  IParamBlock2* pb = nullptr;
  TestShadeContext sc;
};

void expectGrey(const AColor& c, float v, const char* what) {
  EXPECT_FLOAT_EQ(c.r, v) << what;
  EXPECT_FLOAT_EQ(c.g, v) << what;
  EXPECT_FLOAT_EQ(c.b, v) << what;
  EXPECT_EQ(c.a, 1.0f) << what;
}

TEST_F(SoftboxTest, ANewTextureIsWhiteWithTheDefaultGradientKeys) {
  for (float u : {0.0f, 0.3f, 0.99f}) expectGrey(at(u, 1.0f - u), 1.0f, "default");
  sc.doMaps = FALSE;
  const AColor off = at(0.5f, 0.5f);
  EXPECT_EQ(off.r, 0.0f);
  EXPECT_EQ(off.a, 0.0f) << "maps off: (0, 0, 0, 0)";
  struct Table {
    ParamID pos, col;
    std::vector<float> keys;
    std::vector<float> greys;
  } const tables[] = {{kVertGradPos, kVertGradCol, {0.0f, 1.0f}, {0.0f, 1.0f}},
                      {kHorizGradPos, kHorizGradCol, {0.0f, 1.0f}, {0.0f, 1.0f}},
                      {kRadGradPos, kRadGradCol, {0.0f, 1.0f}, {0.0f, 1.0f}},
                      {kFrameGradPos, kFrameGradCol, {0.0f, 0.85f, 1.0f}, {1.0f, 1.0f, 0.0f}}};
  for (const Table& t : tables) {
    ASSERT_EQ(pb->Count(t.pos), int(t.keys.size()));
    ASSERT_EQ(pb->Count(t.col), int(t.keys.size()));
    for (std::size_t i = 0; i < t.keys.size(); ++i) {
      EXPECT_EQ(pb->GetFloat(t.pos, 0, int(i)), t.keys[i]);
      EXPECT_EQ(pb->GetPoint3(t.col, 0, int(i)).y, t.greys[i]);
    }
  }
  // Reset leaves the block's own defaults: the keys are not written again.
  tex->Reset();
  EXPECT_EQ(pb->GetFloat(kFrameGradPos, 0, 1), 0.0f);
  EXPECT_EQ(tex->SubAnimName(2), MSTR(u"???"));
  EXPECT_EQ(tex->GetParamBlockByID(1), nullptr);
  EXPECT_EQ(tex->EvalNormalPerturb(sc).x, 0.0f);
  EXPECT_EQ(tex->GetTextureTiling(), 3);
}

TEST_F(SoftboxTest, SpotsWeighBySquaredDistanceWrapWhenTiledAndClampWhenDark) {
  pb->SetValue(kSpotsOn, 0, TRUE);
  struct Case {
    const char* what;
    float u, v;
    float expected;
  } const hot[] = {{"centre: inside the inner radius", 0.5f, 0.5f, 2.0f},
                   {"(0.95, 0.5): (0.25 - 0.2025) / (0.25 - 0.16)", 0.95f, 0.5f, 1.0f + (0.25f - 0.2025f) / 0.09f},
                   {"corner: outside", 0.0f, 0.0f, 1.0f}};
  for (const Case& c : hot) {
    const AColor got = at(c.u, c.v);
    EXPECT_NEAR(got.r, c.expected, 2e-6f) << c.what;
  }
  // Softness bends the fade: the weight raised to the exponent.
  pb->SetValue(kSpotsExponents, 0, 2.0f);
  EXPECT_NEAR(at(0.95f, 0.5f).r, 1.0f + std::pow((0.25f - 0.2025f) / 0.09f, 2.0f), 2e-6f);
  pb->SetValue(kSpotsExponents, 0, 1.0f);
  // Tiling 2: u = 0.9 gives a = 0.8, wrapped to -0.2 (inside); u = 0.1
  // gives -0.8, wrapped by truncation toward zero to 0.2.
  pb->SetValue(kSpotsUTiling, 0, 2.0f);
  EXPECT_FLOAT_EQ(at(0.9f, 0.5f).r, 1.0f) << "not wrapped: outside";
  pb->SetValue(kSpotsUTilingOn, 0, TRUE);
  EXPECT_FLOAT_EQ(at(0.9f, 0.5f).r, 2.0f);
  EXPECT_FLOAT_EQ(at(0.1f, 0.5f).r, 2.0f);
  // u = 0.75: a = 0.5 wraps to -0.5, on the outer radius: nothing.
  EXPECT_FLOAT_EQ(at(0.75f, 0.5f).r, 1.0f);
  pb->SetValue(kSpotsUTilingOn, 0, FALSE);
  pb->SetValue(kSpotsUTiling, 0, 1.0f);
  // A tinted spot: s x (t s + 1 - s) per channel.
  pb->SetValue(kSpotsTintOn, 0, TRUE);
  pb->SetValue(kSpotsTint, 0, Color(1.0f, 0.0f, 0.5f));
  const AColor tinted = at(0.5f, 0.5f);
  EXPECT_FLOAT_EQ(tinted.r, 2.0f);
  EXPECT_FLOAT_EQ(tinted.g, 1.5f);
  EXPECT_FLOAT_EQ(tinted.b, 1.75f);
  pb->SetValue(kSpotsTintOn, 0, FALSE);
  // Dark spot of 2: 1 - 2 clamped to 0 before the vignettes.
  pb->SetValue(kSpotsMode, 0, 1);
  pb->SetValue(kSpotsMultiplier, 0, 2.0f);
  expectGrey(at(0.5f, 0.5f), 0.0f, "dark spot");
  pb->SetValue(kBaseMultiplier, 0, -1.0f);
  expectGrey(at(0.0f, 0.0f), -1.0f, "a negative multiplier passes without a gamma step");
  // An inner radius at the outer one divides by nothing.
  pb->SetValue(kSpotsMode, 0, 0);
  pb->SetValue(kBaseMultiplier, 0, 1.0f);
  pb->SetValue(kSpotsInnerRadius, 0, 0.5f);
  for (float u : {0.5f, 0.74f, 0.76f, 1.0f}) EXPECT_TRUE(std::isfinite(at(u, 0.5f).r)) << u;
}

TEST_F(SoftboxTest, VignettesLookTheirGradientsUpWhereTheirAxesSay) {
  const auto gradient = [&](const Vignette& v, float x) {
    float c[3];
    v.gradient.colorAt(x, c);
    return c[0];
  };
  pb->SetValue(kFrameGradOn, 0, TRUE);
  // The frame at (0.9, 0.2): ax 0.8, ay 0.6, so 0.8; 0.2 flipped; 0 at the
  // centre.
  pb->SetCount(kFrameGradPos, 2);
  pb->SetCount(kFrameGradCol, 2);
  pb->SetValue(kFrameGradPos, 0, 0.0f, 0);
  pb->SetValue(kFrameGradPos, 0, 1.0f, 1);
  pb->SetValue(kFrameGradCol, 0, Point3(0.1f, 0.1f, 0.1f), 0);
  pb->SetValue(kFrameGradCol, 0, Point3(0.9f, 0.9f, 0.9f), 1);
  // (ax, ay) as the texture forms them in single precision: about 0.8, 0.6.
  const float ax = std::fabs(2.0f * (0.9f - 0.5f)), ay = std::fabs(2.0f * (0.2f - 0.5f));
  ASSERT_NEAR(ax, 0.8f, 1e-6f);
  ASSERT_NEAR(ay, 0.6f, 1e-6f);
  const float at08 = at(0.9f, 0.2f).r;
  EXPECT_EQ(at08, gradient(tex->frame, ax));
  EXPECT_NE(at08, gradient(tex->frame, ay));
  EXPECT_EQ(at(0.5f, 0.5f).r, gradient(tex->frame, 0.0f));
  pb->SetValue(kFrameGradFlip, 0, TRUE);
  EXPECT_EQ(at(0.9f, 0.2f).r, gradient(tex->frame, 1.0f - ax));
  pb->SetValue(kFrameGradOn, 0, FALSE);
  // V, U and radial: along v, along u, 2 x the distance from the centre.
  pb->SetValue(kVertGradOn, 0, TRUE);
  EXPECT_EQ(at(0.1f, 0.3f).r, gradient(tex->vertical, 0.3f));
  pb->SetValue(kVertGradFlip, 0, TRUE);
  EXPECT_EQ(at(0.1f, 0.3f).r, gradient(tex->vertical, 0.7f));
  pb->SetValue(kVertGradOn, 0, FALSE);
  pb->SetValue(kHorizGradOn, 0, TRUE);
  EXPECT_EQ(at(0.1f, 0.3f).r, gradient(tex->horizontal, 0.1f));
  pb->SetValue(kHorizGradOn, 0, FALSE);
  pb->SetValue(kRadGradOn, 0, TRUE);
  EXPECT_EQ(at(0.8f, 0.9f).r, gradient(tex->radial, 2.0f * std::sqrt(0.3f * 0.3f + 0.4f * 0.4f)));
  EXPECT_EQ(at(0.0f, 0.0f).r, 1.0f) << "beyond the last key: its colour";
}

TEST_F(SoftboxTest, BaseTintMultiplierAndGammaComeInTheirOrder) {
  pb->SetValue(kBaseColor, 0, Color(0.25f, 0.25f, 0.25f));
  pb->SetValue(kBaseGamma, 0, 1.0000005f);
  expectGrey(at(0.3f, 0.3f), 0.25f, "a gamma within 1e-6 of 1: no step");
  pb->SetValue(kBaseGamma, 0, 2.0f);
  expectGrey(at(0.3f, 0.3f), 0.5f, "gamma 2: square roots");
  pb->SetValue(kBaseGamma, 0, 0.0f);
  expectGrey(at(0.3f, 0.3f), 0.25f, "gamma 0: no 1/0, the colour as it is");
  pb->SetValue(kBaseGamma, 0, 1.0f);
  pb->SetValue(kBaseTintOn, 0, TRUE);
  pb->SetValue(kBaseTint, 0, Color(0.0f, 1.0f, 1.0f));
  pb->SetValue(kBaseTintStrength, 0, 0.5f);
  EXPECT_FLOAT_EQ(at(0.3f, 0.3f).r, 0.125f);
  EXPECT_FLOAT_EQ(at(0.3f, 0.3f).g, 0.25f);
  pb->SetValue(kBaseMultiplier, 0, 4.0f);
  EXPECT_FLOAT_EQ(at(0.3f, 0.3f).r, 0.5f);
  // A base map replaces the colour (its alpha dropped); on without a map:
  // black.
  auto* map = new TestTexmap();
  map->color = AColor(0.5f, 0.25f, 1.0f, 0.0f);
  pb->SetValue(kBaseTintOn, 0, FALSE);
  pb->SetValue(kBaseMultiplier, 0, 1.0f);
  pb->SetValue(kBaseTexOn, 0, TRUE);
  expectGrey(at(0.3f, 0.3f), 0.0f, "on without a map");
  tex->SetSubTexmap(0, map);
  const AColor mapped = at(0.3f, 0.3f);
  EXPECT_EQ(mapped.g, 0.25f);
  EXPECT_EQ(mapped.a, 1.0f);
}

TEST_F(SoftboxTest, AnUpdateBringsTheCachedBaseMapUpToDateButNeverOneReplacedSince) {
  auto* first = new TestTexmap();
  auto* second = new TestTexmap();
  // A second softbox keeps both maps alive whatever the tested one holds.
  auto* holder = static_cast<Softbox*>(static_cast<Texmap*>(softboxClassDesc()->Create(FALSE)));
  holder->SetSubTexmap(0, first);
  tex->SetSubTexmap(0, first);
  Interval v = FOREVER;
  tex->Update(0, v);
  EXPECT_EQ(first->updates, 0) << "nothing was cached before";
  EXPECT_EQ(tex->baseTex, first);
  // A later time than the interval's end: the cached map first.
  v = FOREVER;
  tex->Update(10, v);
  EXPECT_EQ(first->updates, 1);
  // The map replaced: the one named before may be deleted with its last
  // reference, so the update does not call it, and caches the next.
  tex->SetSubTexmap(0, second);
  v = FOREVER;
  tex->Update(10, v);
  EXPECT_EQ(first->updates, 1);
  EXPECT_EQ(second->updates, 0);
  EXPECT_EQ(tex->baseTex, second);
  // Replaced by a map nobody else holds, then again: no call reaches the
  // deleted one (AddressSanitizer would see it).
  tex->SetSubTexmap(0, new TestTexmap());
  v = FOREVER;
  tex->Update(20, v);
  tex->SetSubTexmap(0, nullptr);
  v = FOREVER;
  tex->Update(30, v);
  EXPECT_EQ(tex->baseTex, nullptr);
  holder->DeleteMe();
}

TEST_F(SoftboxTest, FrameNoiseBlendsWholePhasesAndStaysOffAtTheThreshold) {
  pb->SetValue(kFrameGradOn, 0, TRUE);
  const float plain = at(0.93f, 0.41f, 0.2f).r;
  pb->SetValue(kFrameNoiseAmount, 0, 0.001f);
  EXPECT_EQ(at(0.93f, 0.41f, 0.2f).r, plain) << "0.001 computes no noise";
  // Above it the noise shifts the lookup: the edge moves from point to
  // point, the same point answering the same.
  pb->SetValue(kFrameNoiseAmount, 0, 0.3f);
  // (Size 1 puts points of whole thousandths on lattice points, where the
  // noise is 0.)
  pb->SetValue(kFrameNoiseSize, 0, 7.3f);
  int differing = 0;
  for (int i = 0; i < 40; ++i) {
    const float u = 0.86f + 0.003f * float(i);
    const float noisy = at(u, 0.43f, 0.2f).r;
    EXPECT_EQ(noisy, at(u, 0.43f, 0.2f).r);
    pb->SetValue(kFrameNoiseAmount, 0, 0.0f);
    differing += at(u, 0.43f, 0.2f).r != noisy ? 1 : 0;
    pb->SetValue(kFrameNoiseAmount, 0, 0.3f);
  }
  EXPECT_GT(differing, 20);

  FrameNoise& n = tex->noise;
  n.configure(1.0f, 3, 0);
  EXPECT_EQ(n.settings().latticeFrequency, 1000.0f);
  const float u = 0.3137f, v = 0.2718f, w = 0.5f;
  const float n2 = float(n.level(18.0f + u, 34.0f + v, 102.0f + w));
  const float n3 = float(n.level(27.0f + u, 51.0f + v, 153.0f + w));
  EXPECT_EQ(n.value(u, v, w, 2.0f, 0.5f), n2 * 0.5f);
  EXPECT_EQ(n.value(u, v, w, 2.5f, 0.5f), (0.5f * n2 + 0.5f * n3) * 0.5f);
  EXPECT_NE(n2, n3);
  // One fractal level is one evaluation; three are the mean of octaves at
  // frequencies 1, 2 and 4.
  n.configure(1.0f, 1, 1);
  constexpr KUtils::NoisePrecision kWide = KUtils::NoisePrecision::kDouble;
  EXPECT_EQ(n.level(u, v, w), KUtils::gradientNoise3(n.tables(), n.settings(), u, v, w, kWide));
  n.configure(1.0f, 3, 1);
  const double mean =
      (KUtils::gradientNoise3(n.tables(), n.settings(), u, v, w, kWide) +
       KUtils::gradientNoise3(n.tables(), n.settings(), double(u) * 2, double(v) * 2, double(w) * 2, kWide) +
       KUtils::gradientNoise3(n.tables(), n.settings(), double(u) * 4, double(v) * 4, double(w) * 4, kWide)) /
      3.0;
  EXPECT_NEAR(n.level(u, v, w), mean, 1e-15);
  // Lattice points give 0 in every level.
  EXPECT_EQ(n.level(0.0f, 0.0f, 0.0f), 0.0);
}

// The frame noise at points off the lattice, against values worked out
// apart from this code (by the arithmetic the noise is defined by: cells,
// fractions and the quintic fade in double precision, the corner's gradient
// index I + P[(J + P[K]) mod 256], its dot product with the offset from the
// corner in double precision): a swapped hash order, a corner offset of
// the wrong sign, another fade curve or a product in single precision
// fails here.
TEST(SoftboxFrameNoise, ValuesOffTheLattice) {
  FrameNoise n;
  struct Point {
    double x, y, z;
    float size;  // frequency 1000 / size
    double value;
  } const points[] = {
      {0.3, 0.7, 0.2, 1000.0f, 0.037049392907249942},       {-0.5, 2.25, 7.125, 1000.0f, 0.34563644240305691},
      {255.5, -3.75, 0.0625, 1000.0f, 0.32402738792689623}, {0.0123, 0.0456, 0.0789, 1.0f, 0.28091848158036992},
      {-1.6, -0.1, 4.9, 1000.0f, -0.0030510977454658583},
  };
  for (const Point& p : points) {
    SCOPED_TRACE(testing::Message() << p.x << ", " << p.y << ", " << p.z);
    n.configure(p.size, 3, 0);
    EXPECT_NEAR(n.level(float(p.x), float(p.y), float(p.z)), p.value, 1e-15);
  }
  // Through the phase blend and the fractal sum, in single precision.
  struct Value {
    float u, v, phase, amount, size;
    int levels, fractal;
    float value;
  } const values[] = {
      {0.31f, 0.62f, 2.5f, 0.3f, 1000.0f, 3, 1, 0.0114852386f},
      {0.31f, 0.62f, 2.0f, 0.3f, 1000.0f, 3, 0, 0.0830459595f},
      {0.0137f, 0.2f, 0.25f, 1.0f, 1.0f, 1, 1, -0.0543709733f},
  };
  for (const Value& c : values) {
    SCOPED_TRACE(testing::Message() << "phase " << c.phase << " fractal " << c.fractal);
    n.configure(c.size, c.levels, c.fractal);
    EXPECT_NEAR(n.value(c.u, c.v, 0.0f, c.phase, c.amount), c.value, 2e-9f);
  }
}

}  // namespace
