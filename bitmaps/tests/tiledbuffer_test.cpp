// Tiled buffers on tiled, mip-mapped EXR files the tests write: opening
// reads the header only, tiles load when a lookup needs them, and the
// lookups equal those of the in-memory buffer holding the same texels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>

#include "bitmaptest.h"
#include "kbitmaps/mipmaptiledbuf.h"
#include "testlog.h"
#include "testresourcemanager.h"
#include "tiledexrfixture.h"

using namespace KUtils;
using BitmapTest::TestResourceManager;

namespace {

float texelValue(int x, int y, int c, int level) {
  return static_cast<float>((x * 7 + y * 13 + c * 5 + level * 3) % 64) / 32.0f;
}

struct TiledEXR {
  TiledEXR(int w, int h, int tile)
      : path(std::string(::testing::TempDir()) + "tiled_" + std::to_string(getpid()) + "_" + std::to_string(w) +
             ".exr") {
    kalotest::writeTiledMipmapEXR(path, w, h, tile, {"R", "G", "B", "A"}, false, texelValue);
  }
  ~TiledEXR() { unlink(path.c_str()); }
  std::string path;
};

template <class B>
int loadedTiles(B& buf, int level) {
  auto* l = buf.getLevelArray(level);
  int n = 0;
  for (int i = 0; i < l->getTileCount(); ++i) n += l->getTile(i)->pixels != nullptr;
  return n;
}

}  // namespace

TEST(MipMapTiledBuf, OpensWithTheHeaderAndLoadsOnlyTheTilesALookupNeeds) {
  TiledEXR file(100, 60, 16);
  TestResourceManager cache;
  DefaultTilePool pool;
  MipMapEXRBuf<HalfBmp> buf(&cache, nullptr, &pool);
  ASSERT_EQ(buf.load(file.path.c_str(), nullptr, nullptr, 0).getCode(), 0);
  EXPECT_EQ(buf.getWidth(), 100);
  EXPECT_EQ(buf.getLevelCount(), 1);
  EXPECT_EQ(buf.isOnDemand(), 1);
  buf.prepareMipMaps(1);
  EXPECT_EQ(buf.getLevelCount(), 7);  // 100x60 down to 1x1
  EXPECT_EQ(buf.getLevelWidths()[1], 50);
  // Levels registered, nothing read: no level holds tiles.
  EXPECT_EQ(cache.items.size(), 7u);
  EXPECT_EQ(cache.acquires, 0);
  for (int l = 0; l < 7; ++l) EXPECT_TRUE(buf.getLevelArray(l)->isEmpty());

  AColor c;
  buf.getNearestColor(c, TexUV{5.5f / 100, 1.0f - 3.5f / 60}, 0);
  EXPECT_EQ(c.r, texelValue(5, 3, 0, 0));
  EXPECT_EQ(c.a, texelValue(5, 3, 3, 0));
  EXPECT_EQ(loadedTiles(buf, 0), 1);
  EXPECT_TRUE(buf.getLevelArray(1)->isEmpty());
  EXPECT_EQ(cache.acquires, cache.releases);

  char name[64];
  EXPECT_STREQ(buf.getName(name, sizeof name), "MipMapEXRBuf<HalfBmp>");
  // Freeing unregisters every tile of a level, then the level.
  cache.unregisterLog.clear();
  const Resource* level0 = buf.getLevelArray(0);
  const int tiles0 = buf.getLevelArray(0)->getTileCount();
  buf.freeData();
  ASSERT_GE(cache.unregisterLog.size(), static_cast<std::size_t>(tiles0 + 1));
  EXPECT_EQ(cache.unregisterLog[tiles0], level0);
  EXPECT_TRUE(cache.items.empty());
}

TEST(MipMapTiledBuf, LookupsEqualTheInMemoryBufferOfTheSameTexels) {
  TiledEXR file(70, 45, 16);
  TestResourceManager cache;
  MipMapEXRBuf<HalfBmp> tiled(&cache, nullptr, nullptr);
  ASSERT_EQ(tiled.load(file.path.c_str(), nullptr, nullptr, 0).getCode(), 0);
  tiled.prepareMipMaps(1);
  auto memory = BitmapTest::makeImage<HalfBmp>(70, 45, [](int x, int y) {
    return AColor(texelValue(x, y, 0, 0), texelValue(x, y, 1, 0), texelValue(x, y, 2, 0), texelValue(x, y, 3, 0));
  });
  memory->prepareMipMaps(1);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-0.2f, 1.2f);
  for (int mode : {0, 1, 2}) {
    tiled.setInterpolationType(mode);
    memory->setInterpolationType(mode);
    // Wraps 2 and 3 clamp one axis by the tiled rule, which the in-memory
    // buffer does not follow (see TiledEdgeRule).
    for (int wrap : {0, 1})
      for (int i = 0; i < 400; ++i) {
        const TexUV uv{u(rng), u(rng)};
        AColor a, b;
        tiled.getLevelColor(a, uv, 0, wrap);
        memory->getLevelColor(b, uv, 0, wrap);
        ASSERT_EQ(a.r, b.r) << mode << " " << wrap << " " << uv.u << "," << uv.v;
        ASSERT_EQ(a.g, b.g);
        ASSERT_EQ(a.b, b.b);
        ASSERT_EQ(a.a, b.a);
        tiled.getNearestColor(a, uv, wrap);
        memory->getNearestColor(b, uv, wrap);
        ASSERT_EQ(a.r, b.r);
      }
  }
  EXPECT_EQ(cache.acquires, cache.releases);
  EXPECT_EQ(tiled.getTileErrorCount(), 0);
}

TEST(MipMapTiledBuf, DamagedOrUntiledFilesAreRefusedAndUnreadableTilesReadZero) {
  TestResourceManager cache;
  MipMapEXRBuf<HalfBmp> missing(&cache, nullptr, nullptr);
  EXPECT_NE(missing.load("/nonexistent/x.exr", nullptr, nullptr, 0).getCode(), 0);
  EXPECT_EQ(missing.getLevelCount(), 0);
  AColor c;
  // An empty tiled buffer answers nothing, alpha included.
  missing.getLevelColor(c, TexUV{0.5f, 0.5f}, 0, 0);
  EXPECT_EQ(c.a, 0.0f);
  missing.getIsotropicColor(c, TexUV{0.5f, 0.5f}, TexUV{0.1f, 0.1f}, 0);
  EXPECT_EQ(c.a, 0.0f);
  missing.getNearestColor(c, TexUV{0.5f, 0.5f}, 0);
  EXPECT_EQ(c.a, 0.0f);
  missing.getFilteredColor(c, TexUV{0.5f, 0.5f}, TexUV{0.1f, 0.0f}, TexUV{0.0f, 0.1f}, 0);
  EXPECT_EQ(c.a, 0.0f);
  MipMapTIFBuf<AColorBmp> notTiff(&cache, nullptr, nullptr);
  EXPECT_NE(notTiff.load("/dev/null", nullptr, nullptr, 0).getCode(), 0);

  // Cut the file inside level 0: its header opens, the lost tiles read 0.
  TiledEXR file(256, 256, 32);
  const off_t size = [&] {
    FILE* f = fopen(file.path.c_str(), "rb");
    fseek(f, 0, SEEK_END);
    const long n = ftell(f);
    fclose(f);
    return static_cast<off_t>(n);
  }();
  ASSERT_EQ(truncate(file.path.c_str(), size / 3), 0);
  MipMapEXRBuf<HalfBmp> cut(&cache, nullptr, nullptr);
  ASSERT_EQ(cut.load(file.path.c_str(), nullptr, nullptr, 0).getCode(), 0);
  cut.prepareMipMaps(1);
  cut.getNearestColor(c, TexUV{1.5f / 256, 1.0f - 1.5f / 256}, 0);  // first tile: kept
  EXPECT_EQ(c.r, texelValue(1, 1, 0, 0));
  cut.getNearestColor(c, TexUV{250.5f / 256, 1.0f - 250.5f / 256}, 0);  // last tile: lost
  EXPECT_EQ(c.r, 0.0f);
  EXPECT_EQ(c.a, 0.0f);
  EXPECT_GE(cut.getTileErrorCount(), 1);
}

namespace {

int openFiles() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n += e.is_symlink() ? 1 : 0;
  return n;
}

}  // namespace

// Release takes every tile out of the cache before its level, even from a
// cache that no longer counts the level resident (and so would not unload
// it), closes the file and forgets its name; a second release only repeats
// the cheap part.
TEST(MipMapTiledBuf, ReleaseGivesBackTilesLevelsAndTheFile) {
  TiledEXR file(64, 64, 16);
  TestResourceManager cache;
  const int before = openFiles();
  MipMapEXRBuf<HalfBmp> buf(&cache, nullptr, nullptr);
  ASSERT_EQ(buf.load(file.path.c_str(), nullptr, nullptr, 0).getCode(), 0);
  buf.prepareMipMaps(1);
  AColor c;
  buf.getLevelColor(c, TexUV{0.5f, 0.5f}, 0, 0);  // four tiles of level 0
  buf.getLevelColor(c, TexUV{0.5f, 0.5f}, 1, 0);
  EXPECT_GT(openFiles(), before);
  const std::size_t registered = cache.items.size();
  EXPECT_GT(registered, 7u + 4u);
  buf.getLevelArray(0)->cacheRecord->state = 0;
  buf.freeData();
  EXPECT_TRUE(cache.items.empty());
  EXPECT_EQ(cache.unregisterLog.size(), registered);
  EXPECT_EQ(openFiles(), before);
  EXPECT_EQ(buf.getTileLoader().fileName, nullptr);
  EXPECT_EQ(buf.getLevelCount(), 0);
  EXPECT_EQ(buf.getWidth(), 0);
  buf.freeData();
  EXPECT_EQ(cache.unregisterLog.size(), registered);
  buf.getLevelColor(c, TexUV{0.5f, 0.5f}, 0, 0);
  EXPECT_EQ(c.a, 0.0f);
  // Loaded again, the buffer reads the file afresh.
  ASSERT_EQ(buf.load(file.path.c_str(), nullptr, nullptr, 0).getCode(), 0);
  buf.prepareMipMaps(1);
  buf.getNearestColor(c, TexUV{5.5f / 64, 1.0f - 3.5f / 64}, 0);
  EXPECT_EQ(c.r, texelValue(5, 3, 0, 0));
}

namespace {

// The tiled rule, written out apart from the buffer: with a wrapping mode
// (1 to 4) no border pull-in; a wrapping axis wraps each kernel index, a
// clamping one clamps each on its own.
float keysWeight(float d) {
  d = std::fabs(d);
  if (d < 1.0f) return (1.5f * d - 2.5f) * d * d + 1.0f;
  if (d < 2.0f) return ((-0.5f * d + 2.5f) * d - 4.0f) * d + 2.0f;
  return 0.0f;
}

int kernelIndex(int k, int n, bool wrap) {
  if (wrap) return ((k % n) + n) % n;
  return k < 0 ? 0 : (k > n - 1 ? n - 1 : k);
}

template <class Texel>
double tiledRule(int mode, int wrap, double u, double v, int W, int H, Texel texel) {
  double x = std::fmod(W * u, W), y = std::fmod((1.0 - v) * H, H);
  if (x < 0) x += W;
  if (y < 0) y += H;
  const double X = x - 0.5, Y = y - 0.5;
  const int ix = static_cast<int>(std::floor(X)), iy = static_cast<int>(std::floor(Y));
  const double fx = X - ix, fy = Y - iy;
  const bool wu = wrap == 1 || wrap == 2, wv = wrap == 1 || wrap == 3;
  const auto at = [&](int c, int r) { return texel(kernelIndex(c, W, wu), kernelIndex(r, H, wv)); };
  if (mode == 1) {
    double sum = 0, wsx = 0, wsy = 0;
    for (int j = 0; j < 4; ++j) wsy += keysWeight(static_cast<float>(j - 1 - fy));
    for (int i = 0; i < 4; ++i) wsx += keysWeight(static_cast<float>(i - 1 - fx));
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i)
        sum += keysWeight(static_cast<float>(i - 1 - fx)) * keysWeight(static_cast<float>(j - 1 - fy)) *
               at(ix - 1 + i, iy - 1 + j);
    return sum / (wsx * wsy);
  }
  if (mode == 2) {
    const double sx = fx + 0.5 - std::floor(fx + 0.5), sy = fy + 0.5 - std::floor(fy + 0.5);
    const int cx = ix + static_cast<int>(std::floor(fx + 0.5)) - 1,
              cy = iy + static_cast<int>(std::floor(fy + 0.5)) - 1;
    const auto q = [](double a, double b, double c, double s) {
      return 0.5 * (a + b) + (0.5 * (a + c) - b) * s * s + (b - a) * s;
    };
    double rows[3];
    for (int j = 0; j < 3; ++j) rows[j] = q(at(cx, cy + j), at(cx + 1, cy + j), at(cx + 2, cy + j), sx);
    return q(rows[0], rows[1], rows[2], sy);
  }
  return (1 - fx) * (1 - fy) * at(ix, iy) + fx * (1 - fy) * at(ix + 1, iy) + (1 - fx) * fy * at(ix, iy + 1) +
         fx * fy * at(ix + 1, iy + 1);
}

float ruleTexel(int x, int y, int, int) { return static_cast<float>((5 * x + 3 * y) % 8) / 8.0f; }

}  // namespace

// Wraps 2 to 4 clamp their clamping axes by the tiled rule: no pull-in at
// the border, each kernel index clamped on its own (rows -2, -1, 0, 1 read
// 0, 0, 0, 1). Mode 0 keeps its pull-in (see the corner cases of the half
// buffers).
TEST(MipMapTiledBuf, TiledEdgeRuleForEveryWrapMode) {
  const std::string path = std::string(::testing::TempDir()) + "edgerule_" + std::to_string(getpid()) + ".exr";
  kalotest::writeTiledMipmapEXR(path, 8, 8, 4, {"R", "G", "B", "A"}, false, ruleTexel);
  TestResourceManager cache;
  MipMapEXRBuf<HalfBmp> b(&cache, nullptr, nullptr);
  ASSERT_EQ(b.load(path.c_str(), nullptr, nullptr, 0).getCode(), 0);
  b.prepareMipMaps(1);
  AColor c;
  // Bicubic, wrap 2, half a texel row below the top edge: the clamped rows
  // weigh texel row 1 negatively (the pull-in would answer texel (3, 0),
  // 0.875).
  b.setInterpolationType(1);
  EXPECT_NEAR(b.getLevelColor(c, TexUV{0.4375f, 0.975f}, 0, 2).r, 0.9209f, 1e-4f);
  const auto texel = [](int x, int y) { return static_cast<double>(ruleTexel(x, y, 0, 0)); };
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> edge(-0.04f, 0.04f), any(0.0f, 1.0f);
  for (int mode : {0, 1, 2})
    for (int wrap : {1, 2, 3, 4}) {
      b.setInterpolationType(mode);
      for (int i = 0; i < 300; ++i) {
        // Near a border on both axes half the time.
        TexUV uv{any(rng), any(rng)};
        if (i % 2) uv = TexUV{i % 4 == 1 ? edge(rng) + 1.0f : edge(rng), i % 8 < 4 ? edge(rng) + 1.0f : edge(rng)};
        const double expected = tiledRule(mode, wrap, uv.u, uv.v, 8, 8, texel);
        EXPECT_NEAR(b.getLevelColor(c, uv, 0, wrap).r, expected, 2e-5)
            << mode << " " << wrap << " " << uv.u << "," << uv.v;
      }
    }
  unlink(path.c_str());
}

// A buffer of one level (mip maps not asked for, or a file of one level)
// answers isotropic, box, probe and elliptical lookups from that level.
TEST(MipMapTiledBuf, ASingleLevelAnswersEveryLookupKind) {
  TiledEXR file(32, 32, 8);
  const std::string one = std::string(::testing::TempDir()) + "onelevel_" + std::to_string(getpid()) + ".exr";
  kalotest::writeTiledMipmapEXR(one, 1, 1, 8, {"R", "G", "B", "A"}, false, texelValue);
  struct Case {
    const char* what;
    const std::string& path;
    int mipMaps;
  } cases[] = {{"mip maps off", file.path, 0}, {"a file of one level", one, 1}};
  for (const Case& k : cases) {
    TestResourceManager cache;
    MipMapEXRBuf<HalfBmp> b(&cache, nullptr, nullptr);
    ASSERT_EQ(b.load(k.path.c_str(), nullptr, nullptr, 0).getCode(), 0) << k.what;
    b.prepareMipMaps(k.mipMaps);
    ASSERT_EQ(b.getLevelCount(), 1) << k.what;
    for (const TexUV uv : {TexUV{0.3f, 0.6f}, TexUV{0.8f, 0.1f}}) {
      AColor ref, c;
      b.getLevelColor(ref, uv, 0, 1);
      EXPECT_GT(ref.a, 0.0f) << k.what;
      for (const TexUV duv : {TexUV{0.0f, 0.0f}, TexUV{0.1f, 0.1f}, TexUV{2.0f, 2.0f}}) {
        b.getIsotropicColor(c, uv, duv, 1);
        EXPECT_EQ(c.r, ref.r) << k.what;
        EXPECT_EQ(c.a, ref.a) << k.what;
      }
      for (int filter : {0, 1, 2}) {
        b.setFilterType(filter);
        b.getFilteredColor(c, uv, TexUV{0.05f, 0.0f}, TexUV{0.0f, 0.02f}, 1);
        EXPECT_GT(c.a, 0.0f) << k.what << " filter " << filter;
        EXPECT_GE(c.r, 0.0f) << k.what << " filter " << filter;
        EXPECT_LE(c.r, 2.0f) << k.what << " filter " << filter;
      }
      b.setFilterType(0);
    }
  }
  // An image held whole without mip maps answers isotropic lookups from its
  // one level too.
  const std::string scan = std::string(::testing::TempDir()) + "onescan_" + std::to_string(getpid()) + ".exr";
  kalotest::writeEXR(scan, 16, 16, {"R", "G", "B", "A"}, kalotest::EXRLayout{}, texelValue);
  TestResourceManager cache;
  MipMapEXRBuf<HalfBmp> whole(&cache, nullptr, nullptr);
  ASSERT_EQ(whole.load(scan.c_str(), nullptr, nullptr, 0).getCode(), 0);
  ASSERT_NE(whole.getWholeImage(), nullptr);
  whole.prepareMipMaps(0);
  AColor ref, c;
  whole.getLevelColor(ref, TexUV{0.3f, 0.6f}, 0, 1);
  whole.getIsotropicColor(c, TexUV{0.3f, 0.6f}, TexUV{0.2f, 0.2f}, 1);
  EXPECT_EQ(c.r, ref.r);
  EXPECT_EQ(c.a, ref.a);
  unlink(scan.c_str());
  unlink(one.c_str());
}

// The tiles lost to a cut file are counted each and reported once, as a
// warning naming the file, through the buffer's log; nothing reaches stderr.
TEST(MipMapTiledBuf, FailedTilesAreCountedAndReportedOnce) {
  TiledEXR file(256, 256, 32);
  const std::uintmax_t size = std::filesystem::file_size(file.path);
  ASSERT_EQ(truncate(file.path.c_str(), static_cast<off_t>(size / 3)), 0);
  TestResourceManager cache;
  BitmapTest::TestLog log;
  MipMapEXRBuf<HalfBmp> cut(&cache, nullptr, nullptr);
  cut.setLog(&log);
  ASSERT_EQ(cut.load(file.path.c_str(), nullptr, nullptr, 0).getCode(), 0);
  cut.prepareMipMaps(1);
  ::testing::internal::CaptureStderr();
  AColor c;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) cut.getNearestColor(c, TexUV{(i + 0.5f) / 8, (j + 0.5f) / 8}, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_GE(cut.getTileErrorCount(), 10);
  const auto messages = log.all();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].first, levelWarning);
  EXPECT_NE(messages[0].second.find(file.path), std::string::npos) << messages[0].second;
  // Loaded again, the file's first failure is reported again.
  ASSERT_EQ(cut.load(file.path.c_str(), nullptr, nullptr, 0).getCode(), 0);
  cut.prepareMipMaps(1);
  cut.getNearestColor(c, TexUV{0.95f, 0.05f}, 0);
  EXPECT_EQ(log.all().size(), 2u);
}
