#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <new>
#include <vector>

#include "kbitmaps/pixeltypes.h"
#include "kbitmaps/tiledarray2d.h"
#include "testresourcemanager.h"

using namespace KUtils;
using BitmapTest::TestResourceManager;

namespace {

// Level l's texel (x, y) reads x / 1000 + y / 100000 + l in red; the tiles
// listed in failTile fail to read (after writing garbage).
class PatternLoader final : public KImage::MipMapTileLoaderParams {
 public:
  PatternLoader(int w, int h, int tile) {
    tileWidth = tileHeight = tile;
    setLevelCount(2);
    getLevel(0)->width = w, getLevel(0)->height = h;
    getLevel(1)->width = (w + 1) / 2, getLevel(1)->height = (h + 1) / 2;
  }
  KUtils::ErrorCode loadTile(int tx, int ty, int level, ImgBuffer& target) override {
    ++reads;
    const KImage::MipMapLevel* l = getLevel(level);
    for (int y = ty * tileHeight; y < (ty + 1) * tileHeight && y < l->height; ++y)
      for (int x = tx * tileWidth; x < (tx + 1) * tileWidth && x < l->width; ++x) {
        const float c[4] = {x / 1000.0f + y / 100000.0f + level, 0.5f, 0.25f, 1.0f};
        target.setPixel(x, y, c);
      }
    if (tx == failX && ty == failY) return KUtils::ErrorCode("test", 2, "unreadable tile");
    return KUtils::ErrorCode();
  }
  void freeFileData() override {}
  int reads = 0;
  int failX = -1, failY = -1;
};

class Source final : public TiledLevelSource {
 public:
  explicit Source(PatternLoader& l) : loader(l) {}
  KImage::MipMapTileLoaderParams& getTileLoader() override { return loader; }
  void setLevelSize(int level, int w, int h) override { sizes[level] = {w, h}; }
  void reportTileError(int level, int tx, int ty, const ErrorCode& e) override {
    errors.push_back({level, tx, ty, e.getCode()});
  }
  PatternLoader& loader;
  std::pair<int, int> sizes[2] = {};
  std::vector<std::array<int, 4>> errors;
};

}  // namespace

TEST(TiledArray2D, TileGeometryOfALevel) {
  struct Row {
    int w, h, tile, across, down, count;
  } rows[] = {{1000, 600, 64, 16, 10, 160}, {10, 10, 64, 1, 1, 1}, {128, 64, 64, 2, 1, 2}};
  for (const Row& r : rows) {
    TiledArray2D<AColorBmp> a;
    a.setSize(r.w, r.h);
    a.setTileSize(r.tile, r.tile);
    a.createTiles(nullptr, 0, nullptr);
    EXPECT_EQ(a.getTilesX(), r.across) << r.w;
    EXPECT_EQ(a.getTilesY(), r.down) << r.w;
    EXPECT_EQ(a.getTileCount(), r.count) << r.w;
    EXPECT_EQ(a.tileBytes(), r.tile * r.tile * 16) << r.w;
  }
  // Pixel (999, 599) is in the last tile, 23 rows and 39 columns into it.
  TiledArray2D<MonoU8Bmp> a;
  a.setSize(1000, 600);
  a.setTileSize(64, 64);
  a.createTiles(nullptr, 0, nullptr);
  EXPECT_EQ(a.getTileIndex(999, 599), 159);
  int tx, ty;
  a.getTileCoords(159, tx, ty);
  EXPECT_EQ(tx, 15);
  EXPECT_EQ(ty, 9);
  MonoU8Bmp tile[64 * 64];
  a.getTile(159)->pixels = tile;
  EXPECT_EQ(a.texel(999, 599) - tile, 1511);
  a.getTile(159)->pixels = nullptr;
}

// A tile's neighbours, the tiles the cache may read ahead while a thread
// waits for it: the row first, then the rows beside, then the diagonals;
// none outside the level, none twice, never the tile itself.
TEST(TiledArray2D, NeighboursOfATileStayInTheLevel) {
  struct Row {
    int tile;
    std::vector<int> expected;
  } rows[] = {
      // A level of 4 x 3 tiles: 0 1 2 3 / 4 5 6 7 / 8 9 10 11.
      {5, {6, 4, 9, 1, 10, 8, 2, 0}}, {0, {1, 4, 5}},         {3, {2, 7, 6}}, {11, {10, 7, 6}}, {8, {9, 4, 5}},
      {1, {2, 0, 5, 6, 4}},           {7, {6, 11, 3, 10, 2}},
  };
  TiledArray2D<MonoU8Bmp> a;
  a.setSize(4 * 16, 3 * 16 - 5);
  a.setTileSize(16, 16);
  a.createTiles(nullptr, 0, nullptr);
  ASSERT_EQ(a.getTileCount(), 12);
  for (const Row& r : rows) {
    std::vector<int> got;
    Resource* tile = a.getTile(r.tile);
    for (int k = 0; k < 12; ++k) {
      Resource* n = tile->getNeighbour(k);
      if (!n) break;
      got.push_back(static_cast<CTextureTile<MonoU8Bmp>*>(n)->tileIndex);
    }
    EXPECT_EQ(got, r.expected) << "tile " << r.tile;
    EXPECT_EQ(tile->getNeighbour(static_cast<int>(r.expected.size())), nullptr) << "tile " << r.tile;
  }
  // A level of one tile has none; a row of tiles only its row.
  TiledArray2D<MonoU8Bmp> one;
  one.setSize(10, 10);
  one.setTileSize(16, 16);
  one.createTiles(nullptr, 0, nullptr);
  EXPECT_EQ(one.getTile(0)->getNeighbour(0), nullptr);
  TiledArray2D<MonoU8Bmp> strip;
  strip.setSize(48, 16);
  strip.setTileSize(16, 16);
  strip.createTiles(nullptr, 0, nullptr);
  EXPECT_EQ(strip.getTile(1)->getNeighbour(0), strip.getTile(2));
  EXPECT_EQ(strip.getTile(1)->getNeighbour(1), strip.getTile(0));
  EXPECT_EQ(strip.getTile(1)->getNeighbour(2), nullptr);
}

TEST(TiledArray2D, LevelLoadsEmptyTilesAndTilesLoadOnAcquire) {
  PatternLoader loader(300, 200, 64);
  Source source(loader);
  TestResourceManager cache;
  DefaultTilePool pool;
  MipMapTiledArray2D<AColorBmp> level(&pool, 1);
  cache.registerResource(0, &level, &source);
  EXPECT_TRUE(level.isEmpty());
  cache.acquire(0, &level);
  // Level 1 of 300 x 200: 150 x 100, 3 x 2 tiles, none read yet.
  EXPECT_EQ(level.getTileCount(), 6);
  EXPECT_EQ(source.sizes[1], std::make_pair(150, 100));
  EXPECT_EQ(loader.reads, 0);
  EXPECT_EQ(cache.items.size(), 7u);

  CTextureTile<AColorBmp>* t = level.getTile(4);  // columns 64.., rows 64..
  EXPECT_EQ(t->load(&cache, 0, &source), 64 * 64 * 16);
  EXPECT_EQ(t->load(&cache, 0, &source), 0);  // already there: no second read
  EXPECT_EQ(loader.reads, 1);
  EXPECT_FLOAT_EQ(level.texel(100, 70)->r, 0.1f + 0.0007f + 1.0f);
  // The part of the edge tile outside the level holds zeros.
  EXPECT_EQ(level.texel(127, 127)->r, 0.0f);
  EXPECT_EQ(pool.getBlockCount(64 * 64 * 16), 1);
  EXPECT_EQ(t->unload(&cache, 0, &source), 64 * 64 * 16);
  EXPECT_EQ(t->pixels, nullptr);
  EXPECT_EQ(pool.getBlockCount(64 * 64 * 16), 0);
  // Unloading a tile without pixels gives its size and touches no pool.
  EXPECT_EQ(t->unload(&cache, 0, &source), 64 * 64 * 16);

  // A failed read leaves zeros and is reported.
  loader.failX = 1, loader.failY = 0;
  cache.acquire(0, level.getTile(1));
  EXPECT_EQ(level.texel(70, 10)->r, 0.0f);
  EXPECT_EQ(level.texel(70, 10)->a, 0.0f);
  ASSERT_EQ(source.errors.size(), 1u);
  EXPECT_EQ(source.errors[0], (std::array<int, 4>{1, 1, 0, 2}));

  // Unloading the level unregisters every tile, then the level itself.
  std::vector<Resource*> tiles;
  for (int i = 0; i < 6; ++i) tiles.push_back(level.getTile(i));
  cache.unregisterResource(-1, &level);
  ASSERT_EQ(cache.unregisterLog.size(), 7u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(cache.unregisterLog[i], tiles[i]);
  EXPECT_EQ(cache.unregisterLog[6], &level);
  EXPECT_TRUE(level.isEmpty());
  EXPECT_TRUE(cache.items.empty());
}

TEST(TiledArray2D, ResidencyTestReadsStateAndTouchesOnlyResidentRecords) {
  TestResourceManager cache;
  TiledArray2D<MonoU8Bmp> a;
  ResourceCacheRecord rec;
  a.cacheRecord = &rec;
  cache.currentStamp = 77;
  cache.touchOption = 1;
  rec.state = 500;
  rec.lastUse = 5;
  EXPECT_EQ(cache.isResident(&a), 0);
  EXPECT_EQ(rec.lastUse, 5u);
  rec.state = 501;
  EXPECT_EQ(cache.isResident(&a), 1);
  EXPECT_EQ(rec.lastUse, 77u);
  cache.touchOption = 0;
  cache.currentStamp = 99;
  EXPECT_EQ(cache.isResident(&a), 1);
  EXPECT_EQ(rec.lastUse, 77u);
  // A record that has the stamp already is not written (each lookup would
  // take the record's line from the other processors): on a read-only page
  // a store would fault.
  cache.touchOption = 1;
  cache.currentStamp = 77;
  const long page = sysconf(_SC_PAGESIZE);
  void* mem = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  auto* stamped = new (mem) ResourceCacheRecord;
  stamped->state = 501;
  stamped->lastUse = 77;
  ASSERT_EQ(mprotect(mem, page, PROT_READ), 0);
  TiledArray2D<MonoU8Bmp> b;
  b.cacheRecord = stamped;
  EXPECT_EQ(cache.isResident(&b), 1);
  b.cacheRecord = nullptr;
  munmap(mem, page);
  a.cacheRecord = nullptr;
}
