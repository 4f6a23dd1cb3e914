// The filtered lookups: Gaussian table, elliptical weighted average,
// anisotropic probes, and the elliptical filter over the buffer interface.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "bitmaptest.h"
#include "kbitmaps/ellipticalfilter.h"
#include "kbitmaps/probefilter.h"

using namespace KUtils;
using namespace BitmapTest;

TEST(GaussianTable, WeightsAndRadius) {
  GaussianWeightTable t;
  buildGaussianTable(t, 2.0f);
  ASSERT_EQ(t.ewaWeights.count(), 3000);
  EXPECT_FLOAT_EQ(t.ewaRadius, std::sqrt(4.6051702f));
  EXPECT_EQ(t.ewaWeights[0], 1.0f);
  EXPECT_NEAR(t.ewaWeights[1500], 0.01f, 1e-6f);
  EXPECT_NEAR(t.ewaWeights[2999], 1.0031e-4f, 1e-7f);
  const float* storage = &t.ewaWeights[0];
  buildGaussianTable(t, 20.0f);
  EXPECT_EQ(&t.ewaWeights[0], storage);  // room enough: the storage stays
  EXPECT_EQ(t.ewaRadius, 1.0f);
  EXPECT_FLOAT_EQ(t.ewaWeights[300], std::exp(-20.0f * 300 / 3000));
}

namespace {

// Random uv and derivative pairs from nearly zero to the whole texture,
// nearly parallel pairs included.
struct Footprints {
  std::mt19937 rng{1234};
  std::uniform_real_distribution<float> unit{0.0f, 1.0f};
  void next(TexUV& uv, TexUV& d1, TexUV& d2) {
    uv = {unit(rng), unit(rng)};
    const float scale = std::pow(10.0f, -4.0f + 4.0f * unit(rng));
    const float a = 6.2831853f * unit(rng);
    const float ratio = std::pow(10.0f, 2.0f * unit(rng));
    d1 = {scale * std::cos(a), scale * std::sin(a)};
    const float b = a + 1.5707964f * (unit(rng) < 0.2f ? 0.001f : unit(rng));
    d2 = {scale / ratio * std::cos(b), scale / ratio * std::sin(b)};
  }
};

}  // namespace

// Any footprint over a constant texture gives the constant.
TEST(FilteredLookup, ConstantTexturesGiveTheConstant) {
  const AColor value(0.3f, 0.6f, 0.9f, 0.75f);
  auto f = constantImage<AColorBmp>(64, 32, value);
  auto q = constantImage<RGB32Bmp>(48, 40, value);
  f->prepareMipMaps(1);
  q->prepareMipMaps(1);
  const AColor qv = q->getPixel(0, 0);
  for (int filter : {1, 2}) {
    for (float blur : {1.0f, 2.5f}) {
      MipMapFilterParams p;
      p.blur = blur;
      p.maxAnisotropy = filter == 2 ? 8.0f : 16.0f;
      f->setFilterParams(p);
      q->setFilterParams(p);
      f->setFilterType(filter);
      q->setFilterType(filter);
      Footprints rnd;
      for (int i = 0; i < 400; ++i) {
        TexUV uv, d1, d2;
        rnd.next(uv, d1, d2);
        AColor a, b;
        f->getFilteredColor(a, uv, d1, d2, 1);
        q->getFilteredColor(b, uv, d1, d2, 1);
        ASSERT_NEAR(a.r, value.r, 2e-6f) << filter << " " << i;
        ASSERT_NEAR(a.b, value.b, 2e-6f) << filter << " " << i;
        ASSERT_NEAR(a.a, value.a, 2e-6f) << filter << " " << i;
        ASSERT_NEAR(b.g, qv.g, 2e-6f) << filter << " " << i;
        ASSERT_NEAR(b.a, qv.a, 2e-6f) << filter << " " << i;
        // The interface form of the elliptical filter, on the same buffer.
        AColor c;
        getEllipticalColor(c, f.get(), f->getWeightTable(), uv, d1, d2, p);
        ASSERT_NEAR(c.g, value.g, 2e-6f) << i;
      }
    }
  }
}

// With the default window the interface form is the buffer's own lookup at
// (u, 1 - v) with the v derivatives negated: the same core, to the bit.
TEST(FilteredLookup, InterfaceFormMatchesTheBufferLookup) {
  auto b =
      makeImage<AColorBmp>(64, 32, [](int x, int y) { return AColor((x * 7 % 13) / 13.0f, (y % 5) / 5.0f, 0.5f, 1); });
  b->prepareMipMaps(1);
  b->setFilterType(1);
  Footprints rnd;
  for (int i = 0; i < 200; ++i) {
    TexUV uv, d1, d2;
    rnd.next(uv, d1, d2);
    uv = {std::floor(uv.u * 64) / 64, std::floor(uv.v * 32) / 32};
    AColor own, shared;
    b->getFilteredColor(own, uv, d1, d2, 1);
    getEllipticalColor(shared, b.get(), b->getWeightTable(), {uv.u, 1.0f - uv.v}, {d1.u, -d1.v}, {d2.u, -d2.v},
                       b->getFilterParams());
    ASSERT_EQ(own.r, shared.r) << i;
    ASSERT_EQ(own.g, shared.g) << i;
  }
}

TEST(FilteredLookup, EllipticalCases) {
  auto b = makeImage<AColorBmp>(32, 32, [](int x, int y) { return grey(((x + 2 * y) % 9) / 9.0f); });
  b->prepareMipMaps(1);
  b->setFilterType(1);
  const AColor mean = b->getLevelPixel(0, 0, b->getLevelCount() - 1);
  AColor out;
  // Derivatives beyond the coarsest level: its single texel, the mean.
  b->getFilteredColor(out, {0.4f, 0.4f}, {50, 0}, {0, 50}, 1);
  EXPECT_EQ(out.r, mean.r);
  b->getFilteredColor(out, {0.4f, 0.4f}, {std::nanf(""), 0}, {0, 0.1f}, 1);
  EXPECT_EQ(out.r, mean.r);
  // Zero derivatives: a circle of radius R texels on level 0.
  b->getFilteredColor(out, {0.5f, 0.5f}, {0, 0}, {0, 0}, 1);
  EXPECT_GT(out.r, 0.0f);
  EXPECT_LT(out.r, 1.0f);
  EXPECT_NE(out.r, mean.r);
  // Outside the window without wrapping; the edge itself is accepted.
  EXPECT_EQ(b->getFilteredColor(out, {1.01f, 0.5f}, {0.01f, 0}, {0, 0.01f}, 0).a, 0.0f);
  EXPECT_EQ(b->getFilteredColor(out, {1.0f, 0.0f}, {0.01f, 0}, {0, 0.01f}, 0).a, 1.0f);
  // An image two texels high: every level answers the coarsest texel.
  auto flat = makeImage<AColorBmp>(64, 2, [](int x, int) { return grey(x / 63.0f); });
  flat->prepareMipMaps(1);
  flat->setFilterType(1);
  const AColor flatMean = flat->getLevelPixel(0, 0, flat->getLevelCount() - 1);
  flat->getFilteredColor(out, {0.1f, 0.5f}, {0.001f, 0}, {0, 0.001f}, 1);
  EXPECT_EQ(out.r, flatMean.r);
  // Without a prepared chain the whole footprint comes from level 0.
  auto single = makeImage<AColorBmp>(16, 16, [](int x, int y) { return grey(((x + y) & 1) ? 1.0f : 0.0f); });
  single->setFilterType(1);
  single->getFilteredColor(out, {0.5f, 0.5f}, {0.5f, 0}, {0, 0.5f}, 1);
  EXPECT_NEAR(out.r, 0.5f, 0.01f);
  // A footprint far larger than the level cannot be walked in bounded time:
  // the coarsest texel answers, as for a footprint that is not finite.
  MipMapFilterParams wide;
  wide.blur = 1e20f;
  single->setFilterParams(wide);
  single->getFilteredColor(out, {0.5f, 0.5f}, {0.5f, 0}, {0, 0.5f}, 1);
  EXPECT_EQ(out.r, single->getPixel(0, 0).r);
  single->setFilterParams(MipMapFilterParams());
  single->getFilteredColor(out, {0.5f, 0.5f}, {1e30f, 0}, {0, 1e30f}, 1);
  EXPECT_EQ(out.r, single->getPixel(0, 0).r);
}

TEST(FilteredLookup, EllipticalLevelStateFunctions) {
  auto b = constantImage<AColorBmp>(64, 64, grey(1));
  b->prepareMipMaps(1);
  EllipticalFilterState s;
  s.buffer = b.get();
  s.weights = &b->getWeightTable();
  s.level = 7;
  EXPECT_EQ(chooseEllipticalLevel({0, 0}, {0, 0}, {0, 0}, s), 1);
  EXPECT_EQ(s.level, 0.0f);
  s.level = 7;
  EXPECT_EQ(chooseEllipticalLevel({0, 0}, {INFINITY, 0}, {0, 0.1f}, s), 0);
  EXPECT_EQ(s.level, 7.0f);
  EXPECT_EQ(chooseEllipticalLevel({0, 0}, {4.0f / 64, 0}, {0, 4.0f / 64}, s), 1);
  EXPECT_FLOAT_EQ(s.level, 2.0f);
  s.levelIndex = 1;
  ASSERT_EQ(setUpEllipticalLevel({0, 0}, {0, 0}, {0, 0}, s), 1);
  // uv (0, 0) centres the ellipse on texel (-0.5, -0.5): the far edges
  // contribute through the wrap.
  EXPECT_EQ(s.cu, -0.5f);
  EXPECT_LT(s.x0, 0);
  EXPECT_NEAR(s.F * s.radius * s.radius, 3000.0f, 0.01f);
  auto thin = constantImage<AColorBmp>(2, 64, grey(1));
  thin->prepareMipMaps(1);
  s.buffer = thin.get();
  s.levelIndex = 0;
  EXPECT_EQ(setUpEllipticalLevel({0, 0}, {0, 0}, {0, 0}, s), 0);
}

TEST(ProbeFilter, ZeroDerivativesGiveTheMeanTexel) {
  auto b = makeImage<AColorBmp>(16, 16, [](int x, int y) { return AColor(x / 16.0f, y / 16.0f, (x * y) / 256.0f, 1); });
  b->prepareMipMaps(1);
  b->setFilterType(2);
  AColor out;
  b->getFilteredColor(out, {0.3f, 0.8f}, {0, 0}, {0, 0}, 1);
  EXPECT_NEAR(out.r, 7.5f / 16, 1e-6f);
  EXPECT_NEAR(out.g, 7.5f / 16, 1e-6f);
  EXPECT_NEAR(out.b, 7.5f * 7.5f / 256, 1e-6f);
  EXPECT_EQ(anisotropicProbeLookup(out, nullptr, {0, 0}, {0, 0}, {0, 0}, MipMapFilterParams(), 0).a, 0.0f);
}

TEST(ProbeFilter, ProbeCountAndIsotropicShortcut) {
  MipMapFilterParams p;
  // Ten times longer than wide, anisotropy cut to 4: seven probes.
  p.maxAnisotropy = 4;
  EXPECT_EQ(anisotropicProbeCount(256, 256, {40.0f / 256, 0}, {0, 4.0f / 256}, p), 7);
  p.maxAnisotropy = 16;
  EXPECT_EQ(anisotropicProbeCount(256, 256, {4.0f / 256, 0}, {0, 4.0f / 256}, p), 1);
  EXPECT_EQ(anisotropicProbeCount(256, 256, {10.0f / 256, 0}, {0, 4.0f / 256}, p), 4);
  EXPECT_EQ(anisotropicProbeCount(256, 256, {1000.0f / 256, 0}, {0, 1.0f / 256}, p), 31);
  EXPECT_EQ(anisotropicProbeCount(256, 256, {0, 0}, {0, 0}, p), 0);
  // A limit beyond 512 probes no further: at most 1023 probes.
  p.maxAnisotropy = 1e9f;
  EXPECT_EQ(anisotropicProbeCount(256, 256, {2000.0f / 256, 0}, {0, 1.0f / 256}, p), 1023);
  p.maxAnisotropy = 16;
  // A nearly round footprint is the isotropic lookup, without blur.
  auto b = makeImage<AColorBmp>(32, 32, [](int x, int y) { return grey(((x * 3 + y) % 11) / 11.0f); });
  b->prepareMipMaps(1);
  b->setFilterType(2);
  p.blur = 1.1f;
  b->setFilterParams(p);
  AColor probe, iso;
  b->getFilteredColor(probe, {0.4f, 0.3f}, {3.0f / 32, 0}, {0, 2.6f / 32}, 1);
  b->getIsotropicColor(iso, {0.4f, 0.3f}, {3.0f / 32, 2.6f / 32}, 1);
  EXPECT_EQ(probe.r, iso.r);
  // Filter type 0 hands the box of the two vectors to the isotropic lookup.
  b->setFilterType(0);
  AColor box;
  b->getFilteredColor(box, {0.4f, 0.3f}, {1.0f / 32, -2.0f / 32}, {-1.0f / 32, 0.5f / 32}, 1);
  b->getIsotropicColor(iso, {0.4f, 0.3f}, {2.0f / 32, 2.5f / 32}, 1);
  EXPECT_EQ(box.r, iso.r);
}

// An anisotropic footprint along u over stripes that vary along u averages
// them; across v it stays sharp.
TEST(ProbeFilter, ProbesFollowTheMajorAxis) {
  auto stripes = makeImage<AColorBmp>(64, 64, [](int x, int) { return grey((x & 1) ? 1.0f : 0.0f); });
  stripes->prepareMipMaps(1);
  stripes->setFilterType(2);
  AColor along;
  stripes->getFilteredColor(along, {0.5f, 0.5f}, {16.0f / 64, 0}, {0, 1.0f / 64}, 1);
  EXPECT_NEAR(along.r, 0.5f, 0.05f);
  auto bands = makeImage<AColorBmp>(64, 64, [](int, int y) { return grey(y < 32 ? 1.0f : 0.0f); });
  bands->prepareMipMaps(1);
  bands->setFilterType(2);
  AColor across;
  bands->getFilteredColor(across, {0.5f, 0.75f}, {16.0f / 64, 0}, {0, 1.0f / 64}, 1);
  EXPECT_GT(across.r, 0.95f);
}

// Zero derivatives: a circle of radius R level-0 texels around the texel
// centre, weighted exp(-sharpness r^2). On x + 100 y the symmetric weights
// give the centre texel's value (which shows the centre and the flip of v);
// on x^2 they add the weighted mean of dx^2.
TEST(FilteredLookup, EllipticalWeightsAroundTheCentre) {
  auto linear = makeImage<AColorBmp>(16, 16, [](int x, int y) { return AColor(float(x + 100 * y), 0, 0, 1); });
  auto square = makeImage<AColorBmp>(16, 16, [](int x, int) { return AColor(float(x * x), 0, 0, 1); });
  for (auto* b : {linear.get(), square.get()}) {
    b->prepareMipMaps(1);
    b->setFilterType(1);
  }
  const TexUV centre{5.5f / 16, 1.0f - 7.5f / 16};  // texel (5, 7)
  AColor out;
  linear->getFilteredColor(out, centre, {0, 0}, {0, 0}, 0);
  EXPECT_NEAR(out.r, 705.0f, 1e-3f);
  EXPECT_NEAR(out.a, 1.0f, 1e-6f);
  const float R = square->getWeightTable().ewaRadius;
  double sum = 0, wsum = 0;
  for (int dy = -3; dy <= 3; ++dy)
    for (int dx = -3; dx <= 3; ++dx) {
      const double r2 = dx * dx + dy * dy;
      if (r2 >= R * R) continue;
      const double w = std::exp(-2.0 * r2);
      sum += w * (5 + dx) * (5 + dx);
      wsum += w;
    }
  square->getFilteredColor(out, centre, {0, 0}, {0, 0}, 0);
  EXPECT_NEAR(out.r, sum / wsum, 0.01);
  EXPECT_GT(out.r, 25.1f);
}
