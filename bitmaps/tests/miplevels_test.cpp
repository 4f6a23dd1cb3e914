// kalo-test: threads MipMapBuildThreads
// The mip chain: layout, on-demand building, the box filter of odd sizes.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "bitmaptest.h"
#include "kbitmaps/filtertables.h"

using namespace KUtils;
using namespace BitmapTest;

TEST(MipMapChain, LevelCountsAndSizes) {
  struct Row {
    int w, h, levels;
    std::vector<std::pair<int, int>> sizes;
  };
  const Row rows[] = {
      {1, 1, 2, {{1, 1}, {1, 1}}},
      {2, 2, 2, {{2, 2}, {1, 1}}},
      {3, 3, 3, {{3, 3}, {2, 2}, {1, 1}}},
      {5, 3, 4, {{5, 3}, {3, 2}, {2, 1}, {1, 1}}},
      {4, 1, 3, {{4, 1}, {2, 1}, {1, 1}}},
      {1024,
       512,
       11,
       {{1024, 512}, {512, 256}, {256, 128}, {128, 64}, {64, 32}, {32, 16}, {16, 8}, {8, 4}, {4, 2}, {2, 1}, {1, 1}}},
  };
  for (const Row& r : rows) {
    MipMapBmpBuf<MonoU8Bmp> b;
    b.setSize(r.w, r.h);
    EXPECT_EQ(b.getLevelCount(), 1);
    b.prepareMipMaps(1);
    ASSERT_EQ(b.getLevelCount(), r.levels) << r.w << "x" << r.h;
    for (int k = 0; k < r.levels; ++k) {
      EXPECT_EQ(b.getLevelWidths()[k], r.sizes[k].first) << k;
      EXPECT_EQ(b.getLevelHeights()[k], r.sizes[k].second) << k;
      EXPECT_EQ(b.getLevelPixelCounts()[k], r.sizes[k].first * r.sizes[k].second);
      EXPECT_EQ(b.isLevelBuilt(k), k == 0);
    }
    EXPECT_TRUE(b.areWeightsReady());
  }
}

TEST(MipMapChain, PrepareOnlyOnceAndOnlyWithPixels) {
  MipMapBmpBuf<RGB32Bmp> empty;
  empty.prepareMipMaps(1);
  EXPECT_EQ(empty.getLevelCount(), 0);

  auto b = constantImage<RGB32Bmp>(8, 8, grey(0.5f));
  b->prepareMipMaps(0);
  EXPECT_EQ(b->getLevelCount(), 1);
  b->prepareMipMaps(1);
  ASSERT_EQ(b->getLevelCount(), 4);
  b->buildLevel(3);
  b->prepareMipMaps(1);
  EXPECT_EQ(b->getLevelCount(), 4);
  EXPECT_TRUE(b->isLevelBuilt(3));
  // A new size returns to one level.
  b->setSize(4, 4);
  EXPECT_EQ(b->getLevelCount(), 1);
}

TEST(MipMapBuild, BuildsMissingLevelsInOrderOnce) {
  auto b = makeImage<RGB32Bmp>(64, 32, [](int x, int y) { return AColor(x / 63.0f, y / 31.0f, 0.25f, 1); });
  b->prepareMipMaps(1);
  b->buildLevel(0);
  EXPECT_EQ(b->getLevelsComputed(), 0);
  b->buildLevel(3);
  EXPECT_EQ(b->getLevelsComputed(), 3);
  for (int k = 0; k < b->getLevelCount(); ++k) EXPECT_EQ(b->isLevelBuilt(k), k <= 3) << k;
  b->buildLevel(3);
  b->buildLevel(2);
  EXPECT_EQ(b->getLevelsComputed(), 3);
  b->buildLevel(5);
  EXPECT_EQ(b->getLevelsComputed(), 5);
  EXPECT_GT(b->getMemUsage(), 64 * 32 * 4);
  EXPECT_NE(b->getThreadManager(), nullptr);
}

// Exact halving: the encoding of the mean of four decoded texels.
TEST(MipMapBuild, HalvingEncodesTheMean) {
  auto rgb = makeImage<RGB32Bmp>(2, 2, [](int x, int y) { return AColor(1, 0, (x + y == 2) ? 1.0f / 255 : 0, 1); });
  rgb->prepareMipMaps(1);
  const AColor c = rgb->getLevelPixel(0, 0, 1);
  EXPECT_EQ(c.r, 1.0f);  // four 255 give 255
  EXPECT_EQ(c.b, 0.0f);  // 0, 0, 0 and 1 give 0

  MipMapBmpBuf<RGB32BmpSigned> s;
  const RGB32BmpSigned t{-100, 100, -100, 100};
  const RGB32BmpSigned four[4] = {t, t, t, t};
  ASSERT_EQ(s.initFromPixels(four, 2, 2).getCode(), 0);
  s.prepareMipMaps(1);
  s.buildLevel(1);
  EXPECT_EQ(MipMapBmpBuf<RGB32BmpSigned>::Level::kChunkTarget, 262144u);
  const AColor sc = s.getLevelPixel(0, 0, 1);
  EXPECT_FLOAT_EQ(sc.b, -100 * PixelConst::k127);  // four -100 give -100
  EXPECT_FLOAT_EQ(sc.g, 100 * PixelConst::k127);

  MipMapBmpBuf<RGBE32Bmp<1>> e;
  const RGBE32Bmp<1> zero{{200, 100, 50, 0}};
  const RGBE32Bmp<1> zeros[4] = {zero, zero, zero, zero};
  ASSERT_EQ(e.initFromPixels(zeros, 2, 2).getCode(), 0);
  e.prepareMipMaps(1);
  const AColor ec = e.getLevelPixel(0, 0, 1);
  EXPECT_EQ(ec.r + ec.g + ec.b + ec.a, 0.0f);

  // Mono S8 halving: 10, 20, 30, 40 give 25.
  MipMapBmpBuf<MonoS8Bmp> m;
  const MonoS8Bmp ms[4] = {{10}, {20}, {30}, {40}};
  ASSERT_EQ(m.initFromPixels(ms, 2, 2).getCode(), 0);
  m.prepareMipMaps(1);
  EXPECT_FLOAT_EQ(m.getLevelPixel(0, 0, 1).r, 25 * PixelConst::k127);
}

TEST(BoxFootprint, SharesTable) {
  struct Row {
    double start, end, scale;
    int index[3];
    double share[3];
  };
  const Row rows[] = {
      {0.0, 1.5, 2.0 / 3, {0, 1, 1}, {2.0 / 3, 1.0 / 3, 0}},
      {1.5, 3.0, 2.0 / 3, {1, 2, 3}, {1.0 / 3, 2.0 / 3, 0}},
      {5.0 / 3, 10.0 / 3, 0.6, {1, 2, 3}, {0.2, 0.6, 0.2}},
      {0.0, 5.0 / 3, 0.6, {0, 1, 1}, {0.6, 0.4, 0}},
  };
  for (const Row& r : rows) {
    int index[3];
    double share[3];
    boxFootprint3(r.start, r.end, r.scale, index, share);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(index[i], r.index[i]) << r.start << " tap " << i;
      EXPECT_NEAR(share[i], r.share[i], 1e-12) << r.start << " tap " << i;
    }
  }
}

// Odd sizes go through the box filter: 5 -> 3 and 3 -> 2 texels along a row,
// on a float image so that the shares show in the results.
TEST(BoxFootprint, OddSizesWeighTheirSourceCells) {
  const float src5[5] = {1, 10, 100, 1000, 10000};
  auto five = makeImage<MonoFPBmp>(5, 1, [&](int x, int) { return grey(src5[x]); });
  five->prepareMipMaps(1);
  ASSERT_EQ(five->getLevelWidths()[1], 3);
  const float want5[3] = {0.6f * 1 + 0.4f * 10, 0.2f * 10 + 0.6f * 100 + 0.2f * 1000, 0.4f * 1000 + 0.6f * 10000};
  for (int x = 0; x < 3; ++x) EXPECT_NEAR(five->getLevelPixel(x, 0, 1).r, want5[x], want5[x] * 2e-6f) << x;

  const float src3[3] = {3, 30, 300};
  auto three = makeImage<MonoFPBmp>(3, 3, [&](int x, int) { return grey(src3[x]); });
  three->prepareMipMaps(1);
  EXPECT_NEAR(three->getLevelPixel(0, 1, 1).r, 2.0f / 3 * 3 + 1.0f / 3 * 30, 2e-5f);
  EXPECT_NEAR(three->getLevelPixel(1, 1, 1).r, 1.0f / 3 * 30 + 2.0f / 3 * 300, 2e-4f);

  // 1 x 1: level 1 is the level-0 texel re-encoded (ratio 1).
  auto one = constantImage<MonoS8Bmp>(1, 1, grey(100 * PixelConst::k127));
  one->prepareMipMaps(1);
  EXPECT_FLOAT_EQ(one->getLevelPixel(0, 0, 1).r, 100 * PixelConst::k127);

  // 4 x 3: level 1 (2 x 2) by the box filter, level 2 (1 x 1) by halving;
  // every level of a constant image stays constant.
  auto odd = constantImage<AColorBmp>(4, 3, AColor(0.5f, 0.25f, 2, 1));
  odd->prepareMipMaps(1);
  for (int l = 1; l < 3; ++l) {
    const AColor c = odd->getLevelPixel(0, 0, l);
    EXPECT_FLOAT_EQ(c.r, 0.5f) << l;
    EXPECT_FLOAT_EQ(c.b, 2.0f) << l;
    EXPECT_FLOAT_EQ(c.a, 1.0f) << l;
  }
}

// Sixteen threads ask for level 3 at once: levels 1 to 3 are computed once,
// and equal those of a buffer built by one thread.
TEST(MipMapBuildThreads, SixteenThreadsBuildEachLevelOnce) {
  auto colour = [](int x, int y) { return AColor((x * 7 % 256) / 255.0f, (y * 3 % 256) / 255.0f, 0.5f, 1); };
  auto shared = makeImage<RGB32Bmp>(256, 128, colour);
  auto alone = makeImage<RGB32Bmp>(256, 128, colour);
  shared->prepareMipMaps(1);
  alone->prepareMipMaps(1);
  alone->buildLevel(3);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  std::vector<AColor> seen(16);
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < 16) {
      }
      if (i % 2)
        shared->buildLevel(3);
      else
        seen[i] = shared->getLevelPixel(5, 3, 3);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared->getLevelsComputed(), 3);
  EXPECT_FALSE(shared->isLevelBuilt(4));
  for (int l = 1; l <= 3; ++l)
    for (int y = 0; y < shared->getLevelHeights()[l]; ++y)
      for (int x = 0; x < shared->getLevelWidths()[l]; ++x) {
        const AColor a = shared->getLevelPixel(x, y, l), b = alone->getLevelPixel(x, y, l);
        ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a) << l << " " << x << " " << y;
      }
  const AColor want = alone->getLevelPixel(5, 3, 3);
  for (int i = 0; i < 16; i += 2) EXPECT_EQ(seen[i].r, want.r);
}

TEST(MipMapBuildThreads, SharedPoolFollowsTheLastBufferOfItsType) {
  ASSERT_EQ(MipMapBmpBuf<HalfBmp>::getLiveCount(), 0);
  {
    auto a = constantImage<HalfBmp>(16, 16, grey(0.5f));
    auto b = constantImage<HalfBmp>(16, 16, grey(0.5f));
    auto other = constantImage<MonoHalfBmp>(16, 16, grey(0.5f));
    a->prepareMipMaps(1);
    b->prepareMipMaps(1);
    other->prepareMipMaps(1);
    a->buildLevel(2);
    b->buildLevel(2);
    other->buildLevel(1);
    EXPECT_EQ(MipMapBmpBuf<HalfBmp>::getLiveCount(), 2);
    ASSERT_NE(MipMapBmpBuf<HalfBmp>::peekSharedThreadManager(), nullptr);
    EXPECT_EQ(a->getThreadManager(), b->getThreadManager());
    EXPECT_NE(a->getThreadManager(), other->getThreadManager());
    a.reset();
    EXPECT_NE(MipMapBmpBuf<HalfBmp>::peekSharedThreadManager(), nullptr);
    b.reset();
    EXPECT_EQ(MipMapBmpBuf<HalfBmp>::peekSharedThreadManager(), nullptr);
    // The other type keeps its pool while its buffer lives.
    EXPECT_NE(MipMapBmpBuf<MonoHalfBmp>::peekSharedThreadManager(), nullptr);
  }
  EXPECT_EQ(MipMapBmpBuf<MonoHalfBmp>::peekSharedThreadManager(), nullptr);
  // A buffer made afterwards gets a new pool.
  auto again = constantImage<HalfBmp>(4, 4, grey(1));
  again->prepareMipMaps(1);
  again->buildLevel(1);
  EXPECT_NE(again->getThreadManager(), nullptr);
}

// Render threads on a fresh chain: every filter builds the levels it needs
// and the weight table on the way, each once, while the others read.
TEST(MipMapBuildThreads, ConcurrentLookupsBuildLevelsAndWeightsOnce) {
  auto b = makeImage<RGB32Bmp>(128, 96, [](int x, int y) { return AColor((x % 17) / 16.0f, (y % 9) / 8.0f, 0.5f, 1); });
  b->prepareMipMaps(1);
  MipMapFilterParams p;
  p.sharpness = 3.0f;  // the table must be rebuilt by the first elliptical lookup
  b->setFilterParams(p);
  ASSERT_FALSE(b->areWeightsReady());
  b->setFilterType(1);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  std::vector<float> sums(8, 0.0f);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < 8) {
      }
      for (int k = 0; k < 200; ++k) {
        AColor out;
        const TexUV uv{(k % 23) / 23.0f, (k % 19) / 19.0f};
        const float d = 0.002f * (1 + k % 40);
        if (i % 3 == 0) {
          b->getFilteredColor(out, uv, {d, 0}, {0, d * 0.5f}, 1);  // elliptical through the callback
        } else if (i % 3 == 1) {
          b->getIsotropicColor(out, uv, {d, d}, 1);
        } else {
          b->getLevelColor(out, uv, k % b->getLevelCount(), 1);
        }
        sums[i] += out.r;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(b->areWeightsReady());
  EXPECT_FLOAT_EQ(b->getWeightTable().ewaRadius, std::sqrt(9.2103405f / 3.0f));
  EXPECT_LE(b->getLevelsComputed(), b->getLevelCount() - 1);
  EXPECT_TRUE(b->isLevelBuilt(b->getLevelCount() - 1));
}

namespace {

// One quantisation step of each channel of a texel type around the value v
// (for RGBE the step of the shared exponent of the whole colour).
template <class T>
float stepOf(float v, const AColor& whole) {
  const float s = T::kRawScale[0];
  if constexpr (requires { T::kInteger; }) {
    if (T::kInteger) return s;
  }
  if (std::string(T::kName).rfind("RGBE", 0) == 0) {
    const float m = std::fmax(whole.r, std::fmax(whole.g, whole.b));
    int e = 0;
    std::frexp(m, &e);
    return std::ldexp(1.0f, e - 8);
  }
  if (s != 1.0f) return s;
  if (sizeof(T) == 8 || sizeof(T) == 2) return std::fmax(std::fabs(v), 6.1e-5f) * 0x1p-10f;  // half floats
  // Float texels round only the filter's sums: a few units in the last place.
  return std::fmax(std::fabs(v), 1e-30f) * 0x1p-20f;
}

template <class T>
std::vector<AColor> constantsFor() {
  const std::string name = T::kName;
  if (name.find("Signed") != std::string::npos || name.rfind("MonoS8", 0) == 0)
    return {AColor(-0.5039f, 0.25f, -1.0f, 0.7f), AColor(-0.0079f, -0.9922f, 0.4961f, -0.3f),
            AColor(0.9f, -0.2f, 0.013f, 1.0f)};
  if (name.rfind("RGBE", 0) == 0) return {AColor(100, 3, 1, 1), AColor(0.7f, 1e-3f, 0.2f, 1), AColor(1, 1, 1, 1)};
  return {AColor(0.2f, 0.5f, 0.8f, 0.6f), AColor(0.999f, 0.9987f, 0.0001f, 1.0f), AColor(1.0f, 0.0f, 0.5f, 0.0f)};
}

}  // namespace

// A constant picture stays that constant at every level, whatever the size
// (halvings and odd sizes alike) and the texel type.
TEST(MipMapBuild, EveryLevelOfAConstantImageKeepsTheConstant) {
  forEachPixelType([]<class T>() {
    const std::vector<AColor> constants = constantsFor<T>();
    {
      for (int n = 1; n <= 257; ++n) {
        const AColor& given = constants[n % constants.size()];
        const int w = n, h = (n * 37) % 61 + 1;
        auto b = constantImage<T>(w, h, given);
        const AColor c = b->getLevelPixel(0, 0, 0);
        b->prepareMipMaps(1);
        const int levels = b->getLevelCount();
        b->buildLevel(levels - 1);
        for (int L = 1; L < levels; ++L) {
          const int lw = b->getLevelWidths()[L], lh = b->getLevelHeights()[L];
          double sum[4] = {0, 0, 0, 0};
          for (int y = 0; y < lh; ++y)
            for (int x = 0; x < lw; ++x) {
              const AColor p = b->getLevelPixel(x, y, L);
              sum[0] += p.r, sum[1] += p.g, sum[2] += p.b, sum[3] += p.a;
            }
          const float want[4] = {c.r, c.g, c.b, c.a};
          for (int k = 0; k < 4; ++k) {
            const double mean = sum[k] / (static_cast<double>(lw) * lh);
            const double step = stepOf<T>(want[k], c);
            ASSERT_LE(std::fabs(mean - want[k]), step)
                << T::kName << " " << w << "x" << h << " level " << L << " channel " << k << " constant " << want[k];
          }
        }
      }
    }
  });
}

// The shares of an odd-sized level weigh their cells to exactly 1: a float
// picture of powers of two keeps every texel to the bit.
TEST(MipMapBuild, OddSizedLevelsWeighTheirCellsToOne) {
  const AColor c(0.25f, 1.0f, 4.0f, 0.5f);
  for (int n = 1; n <= 257; ++n) {
    const int w = n, h = (n * 53) % 67 + 1;
    auto b = constantImage<AColorBmp>(w, h, c);
    b->prepareMipMaps(1);
    const int levels = b->getLevelCount();
    b->buildLevel(levels - 1);
    for (int L = 1; L < levels; ++L)
      for (int y = 0; y < b->getLevelHeights()[L]; ++y)
        for (int x = 0; x < b->getLevelWidths()[L]; ++x) {
          const AColor p = b->getLevelPixel(x, y, L);
          ASSERT_TRUE(p.r == c.r && p.g == c.g && p.b == c.b && p.a == c.a)
              << w << "x" << h << " level " << L << " at " << x << "," << y << ": " << p.r << " " << p.g << " " << p.b
              << " " << p.a;
        }
  }
}
