// The filtered lookups where their arithmetic runs out: footprints that are
// lines, ellipses too large to walk, level indices past the chain and
// anisotropy limits below 1 all give the filtered value, and the probe
// filter's Gaussian weights.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bitmaptest.h"
#include "kbitmaps/ellipticalfilter.h"
#include "kbitmaps/probefilter.h"

using namespace KUtils;
using namespace BitmapTest;

namespace {

// Red grows along u, green along v, blue is a slow wave: the local value
// differs from the image mean almost everywhere.
AColor ramp(int x, int y) { return AColor(x / 63.0f, y / 63.0f, 0.5f + 0.4f * std::sin(x * 0.1f + y * 0.05f), 1.0f); }

float distance(const AColor& a, const AColor& b) {
  return std::fmax(std::fmax(std::fabs(a.r - b.r), std::fabs(a.g - b.g)),
                   std::fmax(std::fabs(a.b - b.b), std::fabs(a.a - b.a)));
}

}  // namespace

// Two footprint vectors a few 1e-5 radians apart are a line: the lookup
// filters along it, as it does for vectors a thousandth of a radian apart,
// instead of answering the image mean.
TEST(FilterFallbacks, NearlyParallelVectorsFilterAlongTheLine) {
  auto b = makeImage<AColorBmp>(64, 64, ramp);
  b->prepareMipMaps(1);
  b->setFilterType(1);
  const AColor mean = b->getLevelPixel(0, 0, b->getLevelCount() - 1);
  const TexUV uv{0.3f, 0.6f};
  int separated = 0;
  for (int i = 0; i < 96; ++i) {
    const float a = 6.2831853f * i / 96;
    const float len = 10.0f / 64;
    const TexUV d1{len * std::cos(a), len * std::sin(a)};
    for (float apart : {1.7e-5f, 3e-6f, 0.0f}) {
      const TexUV d2{len * std::cos(a + apart), len * std::sin(a + apart)};
      const TexUV wide{len * std::cos(a + 1e-3f), len * std::sin(a + 1e-3f)};
      AColor line, reference;
      b->getFilteredColor(line, uv, d1, d2, 1);
      b->getFilteredColor(reference, uv, d1, wide, 1);
      ASSERT_LT(distance(line, reference), 2e-3f) << "angle " << a << " apart " << apart;
      if (distance(reference, mean) > 0.05f) ++separated;
    }
  }
  EXPECT_GT(separated, 200);  // the mean would have been told apart
}

// An ellipse wider than its level can be walked is shrunk, not dropped: on
// a checkerboard it still averages to one half (the chain unprepared, so
// the old answer was texel (0, 0)), and a huge blur on a prepared chain
// averages the footprint too.
TEST(FilterFallbacks, AnEllipseTooLargeToWalkStillAveragesItsFootprint) {
  auto checker = [](int x, int y) { return grey(((x + y) & 1) ? 1.0f : 0.0f); };
  struct Case {
    const char* what;
    bool prepared;
    float blur;
    TexUV d1, d2;
  };
  const Case cases[] = {
      {"unprepared, 2.4 across", false, 1.0f, {2.4f, 0}, {0, 2.4f}},
      {"unprepared, skewed", false, 1.0f, {2.4f, 1.1f}, {-0.3f, 3.0f}},
      {"unprepared, long and thin", false, 1.0f, {40.0f, 0}, {0, 0.01f}},
      {"prepared, blur 500", true, 500.0f, {4.0f / 64, 0}, {0, 4.0f / 64}},
  };
  for (const Case& c : cases) {
    auto b = makeImage<AColorBmp>(64, 64, checker);
    if (c.prepared) b->prepareMipMaps(1);
    b->setFilterType(1);
    MipMapFilterParams p;
    p.blur = c.blur;
    b->setFilterParams(p);
    AColor out;
    b->getFilteredColor(out, {0.3f, 0.6f}, c.d1, c.d2, 1);
    EXPECT_NEAR(out.r, 0.5f, 0.01f) << c.what;
    EXPECT_NEAR(out.a, 1.0f, 1e-5f) << c.what;
  }
  // The ellipse itself: bounded, and still centred where it was.
  EwaLevelSetup s;
  ASSERT_TRUE(setUpEwaLevel(10.25f, 20.5f, 1e5f, 0, 0, 3e4f, 2.0f, 64, 64, s));
  EXPECT_LE(s.x1 - s.x0, 2 * (4 * 64 + 64));
  EXPECT_LE(s.y1 - s.y0, 2 * (4 * 64 + 64));
  EXPECT_EQ(s.cu, 10.25f);
  EXPECT_EQ(s.cv, 20.5f);
  EXPECT_GT(s.x1 - s.x0, 4 * 64);  // wide enough to cover the level often
  EXPECT_FALSE(setUpEwaLevel(0, 0, INFINITY, 0, 0, 1, 2.0f, 64, 64, s));
  EXPECT_FALSE(setUpEwaLevel(0, 0, std::nanf(""), 0, 0, 1, 2.0f, 64, 64, s));
}

// A level index outside the chain is refused before any table is read.
TEST(FilterFallbacks, LevelIndicesOutsideTheChainAreRefused) {
  auto b = makeImage<AColorBmp>(64, 32, ramp);
  b->prepareMipMaps(1);
  EllipticalFilterState s;
  s.buffer = b.get();
  s.weights = &b->getWeightTable();
  const TexUV uv{0.5f, 0.5f}, d{1.0f / 64, 0}, e{0, 1.0f / 32};
  for (int index : {b->getLevelCount(), b->getLevelCount() + 1, 1000, -1, -1000}) {
    s.levelIndex = index;
    s.levelWidth = 77;
    EXPECT_EQ(setUpEllipticalLevel(uv, d, e, s), 0) << index;
    EXPECT_EQ(s.levelWidth, 77) << index;
  }
  s.levelIndex = 1;
  ASSERT_EQ(setUpEllipticalLevel(uv, d, e, s), 1);
  EXPECT_EQ(s.levelWidth, 32);
  EXPECT_EQ(s.levelHeight, 16);
  MipMapBmpBuf<AColorBmp> empty;
  s.buffer = &empty;
  s.levelIndex = 0;
  EXPECT_EQ(setUpEllipticalLevel(uv, d, e, s), 0);
}

// An anisotropy limit below 1, or none at all, is the limit 1: one probe,
// the isotropic lookup, never a NaN.
TEST(FilterFallbacks, ProbeAnisotropyBelowOneIsOne) {
  auto b = makeImage<AColorBmp>(64, 64, ramp);
  b->prepareMipMaps(1);
  const TexUV uv{0.3f, 0.6f}, d1{12.0f / 64, 3.0f / 64}, d2{-1.0f / 64, 2.0f / 64};
  MipMapFilterParams one;
  one.maxAnisotropy = 1.0f;
  AColor reference;
  anisotropicProbeLookup(reference, b.get(), uv, d1, d2, one, 1);
  ASSERT_TRUE(std::isfinite(reference.r));
  ASSERT_EQ(anisotropicProbeCount(64, 64, d1, d2, one), 1);
  for (float limit : {0.999f, 0.5f, 0.0f, -3.0f, -INFINITY, std::nanf("")}) {
    MipMapFilterParams p;
    p.maxAnisotropy = limit;
    EXPECT_EQ(anisotropicProbeCount(64, 64, d1, d2, p), 1) << limit;
    AColor out;
    anisotropicProbeLookup(out, b.get(), uv, d1, d2, p, 1);
    EXPECT_EQ(out.r, reference.r) << limit;
    EXPECT_EQ(out.g, reference.g) << limit;
    EXPECT_EQ(out.b, reference.b) << limit;
  }
}

// The probes of a footprint 32 by 4 texels lie one level-2 texel apart on
// level 2 (lod exactly 2), each weighted exp(-sharpness (k |s| / major)^2):
// on 4 x 4 blocks of distinct values the result is that weighted mean.
TEST(FilterFallbacks, ProbeWeightsAreTheGaussianOfTheDistance) {
  auto value = [](int j) { return static_cast<float>((j * 7) % 13) / 13.0f; };
  auto b = makeImage<AColorBmp>(256, 64, [&](int x, int) { return grey(value(x / 4)); });
  b->prepareMipMaps(1);
  const int j0 = 30;  // the level-2 column of the centre
  const TexUV uv{(4.0f * j0 + 2.0f) / 256, 0.5f + 2.0f / 64};
  const TexUV d1{32.0f / 256, 0}, d2{0, 4.0f / 64};
  for (float sharpness : {2.0f, 0.5f, 8.0f}) {
    MipMapFilterParams p;
    p.sharpness = sharpness;
    ASSERT_EQ(anisotropicProbeCount(256, 64, d1, d2, p), 15);
    // 15 probes: k = 0..7 steps of len / 14 = 4 texels; major 32.
    double sum = 0, wsum = 0;
    for (int k = 0; k <= 7; ++k) {
      const double w = std::exp(-sharpness * std::pow(k * 4.0 / 32.0, 2));
      sum += w * value(j0 + k);
      wsum += w;
      if (k > 0) {
        sum += w * value(j0 - k);
        wsum += w;
      }
    }
    AColor out;
    anisotropicProbeLookup(out, b.get(), uv, d1, d2, p, 1);
    EXPECT_NEAR(out.r, sum / wsum, 2e-5) << "sharpness " << sharpness;
  }
}
