// Tiled buffers on tiled, mip-mapped EXR files the tests write: opening
// reads the header only, tiles load when a lookup needs them, and the
// lookups equal those of the in-memory buffer holding the same texels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "bitmaptest.h"
#include "kbitmaps/mipmaptiledbuf.h"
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
