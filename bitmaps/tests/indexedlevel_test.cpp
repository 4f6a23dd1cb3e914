// kalo-test: threads IndexedLevelThreads
// A level 0 held as a shared byte plane read through each buffer's table:
// every read of the buffer, at every level and through every filter, gives
// what the same texels held in full give, bit for bit.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "bitmaptest.h"
#include "kbitmaps/mipmapsetsummary.h"

using namespace KUtils;
using namespace BitmapTest;

namespace {

// A plane of w x h bytes: label 0xFF (nothing) with the chance `empty`,
// else one of `labels` labels.
std::shared_ptr<IndexedPlane> randomPlane(int w, int h, int labels, double empty, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto p = std::make_shared<IndexedPlane>();
  p->width = w;
  p->height = h;
  p->index.resize(std::size_t(w) * std::size_t(h));
  for (auto& b : p->index) b = unit(rng) < empty ? 0xFF : std::uint8_t(rng() % unsigned(labels));
  return p;
}

// Colours for the labels, zero for the other bytes; with `sparse` only
// every third label shows, as a mask of a few labels does.
std::vector<AColor> randomColours(int labels, bool sparse, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<AColor> c(256, AColor(0.0f, 0.0f, 0.0f, 0.0f));
  for (int i = 0; i < labels; ++i)
    if (!sparse || i % 3 == int(seed % 3)) c[i] = AColor(unit(rng), unit(rng), unit(rng), unit(rng));
  return c;
}

template <class T>
std::unique_ptr<MipMapBmpBuf<T>> indexedBuffer(const std::shared_ptr<IndexedPlane>& plane,
                                               const std::vector<AColor>& colours) {
  auto b = std::make_unique<MipMapBmpBuf<T>>();
  EXPECT_TRUE(b->setIndexedLevel0(plane, colours.data()));
  return b;
}

// The same texels written one by one.
template <class T>
std::unique_ptr<MipMapBmpBuf<T>> fullBuffer(const IndexedPlane& plane, const std::vector<AColor>& colours) {
  return makeImage<T>(plane.width, plane.height, [&](int x, int y) { return colours[plane.row(y)[x]]; });
}

struct Probe {
  TexUV uv, d1, d2;
};

// Points inside, on the edges and beyond the unit square; footprints zero,
// below a texel, between levels, anisotropic and past the chain.
std::vector<Probe> probes(int w, int h) {
  std::vector<Probe> all;
  const float tu = 1.0f / float(w), tv = 1.0f / float(h);
  const float at[] = {0.0f, 0.31f, 0.5f, 0.77f, 1.0f, -0.13f, 1.2f};
  std::vector<float> us(std::begin(at), std::end(at)), vs = us;
  for (float k : {0.5f, 1.5f, 2.5f}) {
    us.push_back(k * tu), us.push_back(1.0f - k * tu);
    vs.push_back(k * tv), vs.push_back(1.0f - k * tv);
  }
  const float scales[] = {0.0f, 0.3f, 1.7f, 4.0f, 40.0f, 1e4f};
  for (float u : us)
    for (float v : vs)
      for (float s : scales) all.push_back({{u, v}, {s * tu, 0.4f * s * tv}, {-0.3f * s * tu, s * tv}});
  return all;
}

template <class T>
class IndexedLevel : public ::testing::Test {};
// The flake masks' clamped 8-bit type, an unclamped float type and one that
// makes up its alpha.
using IndexedTypes = ::testing::Types<RGB32Bmp, AColorBmp, RGB24Bmp>;
TYPED_TEST_SUITE(IndexedLevel, IndexedTypes);

// Sizes with odd levels down the chain, a square one and a single texel;
// dense and sparse planes.
TYPED_TEST(IndexedLevel, EveryReadGivesTheTexelsHeldInFull) {
  using T = TypeParam;
  struct Case {
    int w, h;
    double empty;
  } cases[] = {{37, 21, 0.3}, {32, 32, 0.9}, {5, 3, 0.0}, {1, 1, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " empty " << c.empty);
    auto plane = randomPlane(c.w, c.h, 7, c.empty, unsigned(c.w * 31 + c.h));
    const std::vector<AColor> colours = randomColours(7, false, unsigned(c.w));
    auto a = indexedBuffer<T>(plane, colours);
    auto b = fullBuffer<T>(*plane, colours);
    EXPECT_EQ(a->getWidth(), c.w);
    EXPECT_EQ(a->getHeight(), c.h);
    AColor lo1, hi1, lo2, hi2;
    a->getColorRange(lo1, hi1);
    b->getColorRange(lo2, hi2);
    EXPECT_TRUE(sameBits(lo1, lo2) && sameBits(hi1, hi2));
    // Before the chain, the nearest texel and the single-level read.
    for (int wrap = 0; wrap < 4; ++wrap)
      for (const Probe& p : probes(c.w, c.h)) {
        AColor x, y;
        ASSERT_TRUE(sameBits(a->getNearestColor(x, p.uv, wrap), b->getNearestColor(y, p.uv, wrap)));
        ASSERT_TRUE(sameBits(a->getIsotropicColor(x, p.uv, p.d1, wrap), b->getIsotropicColor(y, p.uv, p.d1, wrap)));
      }
    a->prepareMipMaps(1);
    b->prepareMipMaps(1);
    ASSERT_EQ(a->getLevelCount(), b->getLevelCount());
    for (int y = -1; y <= c.h; ++y)
      for (int x = -1; x <= c.w; ++x) ASSERT_TRUE(sameBits(a->getPixel(x, y), b->getPixel(x, y))) << x << " " << y;
    // Every level, built from the plane.
    for (int L = 0; L < a->getLevelCount(); ++L)
      for (int y = 0; y < a->getLevelHeights()[L]; ++y)
        for (int x = 0; x < a->getLevelWidths()[L]; ++x)
          ASSERT_TRUE(sameBits(a->getLevelPixel(x, y, L), b->getLevelPixel(x, y, L))) << L;
    int bad = 0;
    for (int interpolation : {0, 1, 2}) {
      a->setInterpolationType(interpolation);
      b->setInterpolationType(interpolation);
      for (int filter : {0, 1, 2}) {
        a->setFilterType(filter);
        b->setFilterType(filter);
        for (int wrap = 0; wrap < 4; ++wrap)
          for (const Probe& p : probes(c.w, c.h)) {
            AColor x, y;
            if (!sameBits(a->getFilteredColor(x, p.uv, p.d1, p.d2, wrap),
                          b->getFilteredColor(y, p.uv, p.d1, p.d2, wrap)))
              ++bad;
            if (filter != 0) continue;
            if (!sameBits(a->getIsotropicColor(x, p.uv, p.d1, wrap), b->getIsotropicColor(y, p.uv, p.d1, wrap))) ++bad;
            if (!sameBits(a->getNearestColor(x, p.uv, wrap), b->getNearestColor(y, p.uv, wrap))) ++bad;
            for (int L = 0; L < a->getLevelCount(); ++L)
              if (!sameBits(a->getLevelColor(x, p.uv, L, wrap), b->getLevelColor(y, p.uv, L, wrap))) ++bad;
          }
      }
    }
    EXPECT_EQ(bad, 0);
  }
}

// Buffers sharing one plane, each showing a few of its labels, looked up as
// a set with and without its summary, against the same set held in full.
TYPED_TEST(IndexedLevel, TheSetLookupReadsEachBuffersOwnTable) {
  using T = TypeParam;
  for (const double empty : {0.2, 0.95}) {
    SCOPED_TRACE(empty);
    auto plane = randomPlane(45, 38, 12, empty, 5);
    std::vector<std::unique_ptr<MipMapBmpBuf<T>>> held, full;
    for (unsigned i = 0; i < 5; ++i) {
      const std::vector<AColor> colours = randomColours(12, true, 40 + i);
      held.push_back(indexedBuffer<T>(plane, colours));
      full.push_back(fullBuffer<T>(*plane, colours));
      held.back()->prepareMipMaps(1);
      full.back()->prepareMipMaps(1);
    }
    std::vector<MipMapBmpBuf<T>*> a = pointers(held), b = pointers(full);
    ASSERT_TRUE(MipMapBmpBuf<T>::sameLookupShapes(a.data(), int(a.size())));
    MipMapSetSummary summary;
    summary.reset(a[0]->getLevelCount());
    std::vector<AColor> got(a.size()), plain(a.size()), want(a.size());
    int bad = 0;
    for (int interpolation : {0, 1, 2}) {
      for (auto* x : a) x->setInterpolationType(interpolation);
      for (auto* x : b) x->setInterpolationType(interpolation);
      for (int wrap = 0; wrap < 4; ++wrap)
        for (const Probe& p : probes(45, 38)) {
          MipMapBmpBuf<T>::getIsotropicColorsOfOneShape(a.data(), int(a.size()), got.data(), p.uv, p.d1, wrap, summary);
          MipMapBmpBuf<T>::getIsotropicColorsOfOneShape(a.data(), int(a.size()), plain.data(), p.uv, p.d1, wrap);
          MipMapBmpBuf<T>::getIsotropicColorsOfOneShape(b.data(), int(b.size()), want.data(), p.uv, p.d1, wrap);
          for (std::size_t i = 0; i < a.size(); ++i)
            if (!sameBits(got[i], want[i]) || !sameBits(plain[i], want[i])) ++bad;
        }
    }
    EXPECT_EQ(bad, 0);
    // The summary of a type whose zero texels read as zero was made from the
    // plane, and tells the buffers apart.
    if (!std::is_same_v<T, RGB24Bmp>) {
      ASSERT_NE(summary.levelMasks(0), nullptr);
      MipMapSetSummary::Mask any = 0, every = 0x1F;
      const int blocks =
          summary.blocksAcross(0) * ((38 + MipMapSetSummary::kBlockSize - 1) >> MipMapSetSummary::kBlockShift);
      for (int k = 0; k < blocks; ++k) any |= summary.levelMasks(0)[k], every &= summary.levelMasks(0)[k];
      EXPECT_EQ(any, MipMapSetSummary::Mask(0x1F));
      // Where most texels are empty, blocks without one buffer or another
      // are skipped.
      if (empty > 0.5) {
        EXPECT_NE(every, MipMapSetSummary::Mask(0x1F));
      }
    }
  }
}

// A write makes level 0 the buffer's own texels: the written texel changes,
// the others and the other buffers of the plane stay as they were.
TEST(IndexedLevel, AWriteLeavesThePlaneAndItsOtherBuffersAlone) {
  auto plane = randomPlane(9, 7, 4, 0.2, 11);
  const std::vector<AColor> colours = randomColours(4, false, 3);
  auto a = indexedBuffer<RGB32Bmp>(plane, colours);
  auto other = indexedBuffer<RGB32Bmp>(plane, colours);
  auto twin = fullBuffer<RGB32Bmp>(*plane, colours);
  auto original = fullBuffer<RGB32Bmp>(*plane, colours);
  const std::vector<std::uint8_t> bytes = plane->index;
  const AColor red(1.0f, 0.0f, 0.0f, 1.0f);
  a->setPixel(4, 3, red);
  twin->setPixel(4, 3, red);
  EXPECT_FALSE(a->isLevel0Indexed());
  EXPECT_TRUE(other->isLevel0Indexed());
  EXPECT_EQ(plane->index, bytes);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) {
      EXPECT_TRUE(sameBits(a->getPixel(x, y), twin->getPixel(x, y))) << x << " " << y;
      EXPECT_TRUE(sameBits(other->getPixel(x, y), original->getPixel(x, y))) << x << " " << y;
    }
  AColor lo1, hi1, lo2, hi2;
  a->getColorRange(lo1, hi1);
  twin->getColorRange(lo2, hi2);
  EXPECT_TRUE(sameBits(lo1, lo2) && sameBits(hi1, hi2));
  // An image without transparency gets its alpha from its luminance, as the
  // same texels held in full do.
  std::vector<AColor> opaque = colours;
  for (auto& c : opaque) c.a = 1.0f;
  auto b = indexedBuffer<RGB32Bmp>(plane, opaque);
  auto bTwin = fullBuffer<RGB32Bmp>(*plane, opaque);
  b->checkTransparency();
  bTwin->checkTransparency();
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_TRUE(sameBits(b->getPixel(x, y), bTwin->getPixel(x, y))) << x << " " << y;
  EXPECT_FALSE(b->isLevel0Indexed());
  // A new image lets the plane go: only the other buffer and this test
  // hold it, and then this test alone.
  EXPECT_EQ(plane.use_count(), 2);
  other->setSize(3, 3);
  EXPECT_FALSE(other->isLevel0Indexed());
  EXPECT_TRUE(sameBits(other->getPixel(1, 1), AColor(0.0f, 0.0f, 0.0f, 0.0f)));
  EXPECT_EQ(plane.use_count(), 1);
}

// A plane that holds no texels or fewer bytes than its size is refused and
// the buffer keeps what it held.
TEST(IndexedLevel, APlaneThatDoesNotCoverItsSizeIsRefused) {
  auto good = randomPlane(4, 4, 3, 0.0, 1);
  const std::vector<AColor> colours = randomColours(3, false, 2);
  struct Case {
    const char* name;
    int w, h;
    std::size_t bytes;
    bool nullPlane, nullColours;
  } cases[] = {{"no plane", 4, 4, 16, true, false}, {"no colours", 4, 4, 16, false, true},
               {"no width", 0, 4, 0, false, false}, {"negative height", 4, -2, 16, false, false},
               {"short", 4, 4, 15, false, false},   {"huge", 1 << 16, 1 << 16, 16, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = makeImage<RGB32Bmp>(2, 2, [](int x, int y) { return AColor(0.25f * x, 0.5f * y, 1.0f, 1.0f); });
    const AColor held = b->getPixel(1, 1);
    std::shared_ptr<IndexedPlane> p;
    if (!c.nullPlane) {
      p = std::make_shared<IndexedPlane>();
      p->width = c.w;
      p->height = c.h;
      p->index.assign(c.bytes, 1);
    }
    EXPECT_FALSE(b->setIndexedLevel0(p, c.nullColours ? nullptr : colours.data()));
    EXPECT_FALSE(b->isLevel0Indexed());
    EXPECT_EQ(b->getWidth(), 2);
    EXPECT_TRUE(sameBits(b->getPixel(1, 1), held));
  }
  auto b = std::make_unique<MipMapBmpBuf<RGB32Bmp>>();
  EXPECT_TRUE(b->setIndexedLevel0(good, colours.data()));
}

// The buffer counts its table and the levels it builds, not the plane it
// shares; the elliptical filter's copy of level 0 counts once made.
TEST(IndexedLevel, TheBufferCountsItsTableAndNotThePlane) {
  auto plane = randomPlane(64, 64, 5, 0.5, 9);
  auto b = indexedBuffer<RGB32Bmp>(plane, randomColours(5, false, 4));
  const std::int64_t table = 256 * 4;
  EXPECT_EQ(b->getMemUsage(), table);
  b->prepareMipMaps(1);
  b->getLevelPixel(0, 0, 1);
  EXPECT_EQ(b->getMemUsage(), table + 32 * 32 * 4);
  b->setFilterType(1);
  AColor c;
  b->getFilteredColor(c, TexUV{0.4f, 0.6f}, TexUV{0.01f, 0.0f}, TexUV{0.0f, 0.002f}, 1);
  EXPECT_EQ(b->getMemUsage(), table + 32 * 32 * 4 + 64 * 64 * 4);
}

// Render threads read a fresh set at once: the coarser levels, the summary
// and the elliptical filter's copy of level 0 are made while others read,
// and every thread gets what the same texels held in full give.
TEST(IndexedLevelThreads, ConcurrentFirstLookupsAgree) {
  auto plane = randomPlane(200, 160, 36, 0.6, 21);
  std::vector<std::unique_ptr<MipMapBmpBuf<RGB32Bmp>>> held, full;
  for (unsigned i = 0; i < 10; ++i) {
    const std::vector<AColor> colours = randomColours(36, true, 60 + i);
    held.push_back(indexedBuffer<RGB32Bmp>(plane, colours));
    full.push_back(fullBuffer<RGB32Bmp>(*plane, colours));
    for (auto* b : {held.back().get(), full.back().get()}) {
      b->prepareMipMaps(1);
      b->setFilterType(1);
    }
  }
  std::vector<MipMapBmpBuf<RGB32Bmp>*> a = pointers(held), b = pointers(full);
  const std::vector<Probe> all = probes(200, 160);
  const std::size_t n = a.size();
  std::vector<AColor> want(all.size() * n), wantEwa(all.size() * n);
  for (std::size_t k = 0; k < all.size(); ++k) {
    MipMapBmpBuf<RGB32Bmp>::getIsotropicColorsOfOneShape(b.data(), int(n), &want[k * n], all[k].uv, all[k].d1, 1);
    for (std::size_t i = 0; i < n; ++i) b[i]->getFilteredColor(wantEwa[k * n + i], all[k].uv, all[k].d1, all[k].d2, 1);
  }
  MipMapSetSummary summary;
  summary.reset(a[0]->getLevelCount());
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      std::vector<AColor> got(n);
      for (std::size_t m = 0; m < all.size(); ++m) {
        const std::size_t k = (m + std::size_t(t) * 97) % all.size();
        MipMapBmpBuf<RGB32Bmp>::getIsotropicColorsOfOneShape(a.data(), int(n), got.data(), all[k].uv, all[k].d1, 1,
                                                             summary);
        for (std::size_t i = 0; i < n; ++i) {
          if (!sameBits(got[i], want[k * n + i])) ++bad;
          AColor e;
          if (!sameBits(a[i]->getFilteredColor(e, all[k].uv, all[k].d1, all[k].d2, 1), wantEwa[k * n + i])) ++bad;
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
