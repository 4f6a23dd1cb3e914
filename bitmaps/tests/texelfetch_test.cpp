// The tiled neighbourhood fetchers: the texels they give, which tiles they
// hold and let go (and in what order), and the residency rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kbitmaps/texelfetch.h"

using namespace KUtils;

namespace {

// Texel (x, y) of the level is (x, y, x + 100 y, 1), exact in float.
class GridLoader final : public KImage::MipMapTileLoaderParams {
 public:
  GridLoader(int w, int h, int tw, int th) {
    tileWidth = tw, tileHeight = th;
    setLevelCount(1);
    getLevel(0)->width = w, getLevel(0)->height = h;
  }
  KUtils::ErrorCode loadTile(int tx, int ty, int, ImgBuffer& target) override {
    const KImage::MipMapLevel* l = getLevel(0);
    for (int y = ty * tileHeight; y < (ty + 1) * tileHeight && y < l->height; ++y)
      for (int x = tx * tileWidth; x < (tx + 1) * tileWidth && x < l->width; ++x) {
        const float c[4] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + 100 * y), 1.0f};
        target.setPixel(x, y, c);
      }
    return {};
  }
  void freeFileData() override {}
};

class Source final : public TiledLevelSource {
 public:
  explicit Source(GridLoader& l) : loader(l) {}
  KImage::MipMapTileLoaderParams& getTileLoader() override { return loader; }
  void setLevelSize(int, int, int) override {}
  GridLoader& loader;
};

// Loads on acquire and logs every acquire ("+name") and release ("-name");
// what it loads it marks with a state below the residency threshold, so
// the fetchers acquire it unless a test marks it resident.
class LogCache final : public ResourceManager {
 public:
  ~LogCache() override {
    for (auto& kv : items) kv.first->cacheRecord = nullptr;
  }
  void beginRegistration(int, int, int) override {}
  void endRegistration(int) override {}
  void registerResource(int, Resource* r, void* context) override {
    Item& it = items[r];
    it.context = context;
    r->cacheRecord = &it.record;
  }
  void unregisterResource(int thread, Resource* r) override {
    auto i = items.find(r);
    if (i == items.end()) return;
    if (i->second.loaded) r->unload(this, thread, i->second.context);
    r->cacheRecord = nullptr;
    items.erase(i);
  }
  void acquire(int thread, Resource* r) override {
    Item& it = items.at(r);
    if (!it.loaded) {
      r->load(this, thread, it.context);
      it.loaded = true;
      if (it.record.state == 0) it.record.state = 100;
    }
    log.push_back("+" + name(r));
  }
  void release(int, Resource* r) override { log.push_back("-" + name(r)); }
  void beginThread(int) override { log.push_back("begin"); }
  void endThread(int) override { log.push_back("end"); }
  int queryResident(Resource* r) override { return items.at(r).loaded; }

  // The level is "L", tile i "t<i>".
  std::string name(Resource* r) const { return r->parent ? "t" + std::to_string(r->id) : "L"; }

  struct Item {
    ResourceCacheRecord record;
    void* context = nullptr;
    bool loaded = false;
  };
  std::map<Resource*, Item> items;
  std::vector<std::string> log;
};

// A 10 x 7 level (or any size) with every tile loaded and the log cleared.
struct LoadedLevel {
  LoadedLevel(int w, int h, int tw, int th) : loader(w, h, tw, th), source(loader), level(nullptr, 0) {
    cache.registerResource(0, &level, &source);
    cache.acquire(-1, &level);
    for (int i = 0; i < level.getTileCount(); ++i) cache.acquire(-1, level.getTile(i));
    cache.log.clear();
  }
  ~LoadedLevel() { cache.unregisterResource(-1, &level); }
  GridLoader loader;
  Source source;
  MipMapTiledArray2D<AColorBmp> level;
  LogCache cache;
};

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& e : v) s += (s.empty() ? "" : " ") + e;
  return s;
}

template <int N>
bool fetch(LoadedLevel& f, const int* xs, const int* ys, int thread, AColor* out) {
  if constexpr (N == 3)
    return fetchTexels3x3<AColorBmp>(xs, ys, f.loader.tileWidth, f.loader.tileHeight, f.level, &f.cache, thread, out);
  else
    return fetchTexels4x4<AColorBmp>(xs, ys, f.loader.tileWidth, f.loader.tileHeight, f.level, &f.cache, thread, out);
}

template <int N>
void expectBlock(const AColor* out, const int* xs, const int* ys, const char* what) {
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) {
      const AColor& o = out[r * N + c];
      EXPECT_EQ(o.r, xs[c]) << what << " entry " << r * N + c;
      EXPECT_EQ(o.g, ys[r]) << what << " entry " << r * N + c;
      EXPECT_EQ(o.b, xs[c] + 100 * ys[r]) << what;
      EXPECT_EQ(o.a, 1.0f) << what;
    }
}

}  // namespace

// Level 10 x 7 in 4 x 4 tiles: tile columns 0..2, rows 0..1 (tile index
// row * 3 + column). Each tile a block touches is held once, released in
// the order of the entries that first touched it, the level last.
TEST(TexelFetch, EachTileOfTheBlockIsHeldOnceAndLetGoInEntryOrder) {
  struct Case {
    const char* what;
    int n;
    int xs[4], ys[4];
    const char* log;
  } cases[] = {
      {"inside one tile", 3, {0, 1, 2}, {0, 1, 2}, "+L +t0 -t0 -L"},
      {"inside one tile at its far edge", 4, {4, 5, 6, 7}, {0, 1, 2, 3}, "+L +t1 -t1 -L"},
      {"across a tile corner", 4, {2, 3, 4, 5}, {2, 3, 4, 5}, "+L +t0 +t1 +t3 +t4 -t0 -t1 -t3 -t4 -L"},
      {"clamped right border", 3, {8, 9, 9}, {4, 5, 6}, "+L +t5 -t5 -L"},
      // Not consecutive: column 9 from the last tile column, 0 and 1 from the first.
      {"wrapped border", 3, {9, 0, 1}, {0, 1, 2}, "+L +t2 +t0 -t2 -t0 -L"},
      {"wrapped corner", 4, {9, 0, 1, 2}, {6, 0, 1, 2}, "+L +t5 +t3 +t2 +t0 -t5 -t3 -t2 -t0 -L"},
      {"clamped corner", 4, {0, 0, 1, 2}, {0, 0, 1, 2}, "+L +t0 -t0 -L"},
  };
  for (const Case& c : cases) {
    LoadedLevel f(10, 7, 4, 4);
    AColor out[16];
    ASSERT_TRUE(c.n == 3 ? fetch<3>(f, c.xs, c.ys, -1, out) : fetch<4>(f, c.xs, c.ys, -1, out)) << c.what;
    if (c.n == 3)
      expectBlock<3>(out, c.xs, c.ys, c.what);
    else
      expectBlock<4>(out, c.xs, c.ys, c.what);
    EXPECT_EQ(joined(f.cache.log), c.log) << c.what;
  }
}

// Tiles narrower than the block never read the block from one tile: 2 x 2
// tiles give a consecutive 3 x 3 block from four tiles.
TEST(TexelFetch, TilesSmallerThanTheBlockAreEachHeldOnce) {
  LoadedLevel f(6, 6, 2, 2);
  const int xs[3] = {0, 1, 2}, ys[3] = {0, 1, 2};
  AColor out[9];
  ASSERT_TRUE(fetch<3>(f, xs, ys, -1, out));
  expectBlock<3>(out, xs, ys, "2 x 2 tiles");
  EXPECT_EQ(joined(f.cache.log), "+L +t0 +t1 +t3 +t4 -t0 -t1 -t3 -t4 -L");
}

// A repeated texel (a clamped border) is converted once and copied.
TEST(TexelFetch, RepeatedTexelsAreConvertedOnce) {
  LoadedLevel f(10, 7, 4, 4);
  const int xs[3] = {8, 9, 9}, ys[3] = {4, 5, 6};
  int decodes = 0;
  float out[9];
  ASSERT_TRUE(fetchTexelBlock<3>(xs, ys, 4, 4, f.level, &f.cache, -1, out, [&](const AColorBmp& t) {
    ++decodes;
    return t.b;
  }));
  EXPECT_EQ(decodes, 6);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(out[r * 3 + c], xs[c] + 100 * ys[r]);
}

// A pool thread reads what the cache reports resident (state above 500)
// without acquiring it inside its bracket, refreshing its stamp when the
// cache asks for stamps; what is not resident it acquires only after the
// bracket closed. A thread outside the pool has no bracket and acquires
// everything.
TEST(TexelFetch, ResidentResourcesAreReadWithoutHoldingOnPoolThreads) {
  struct Case {
    const char* what;
    int thread;
    std::uint16_t state;
    int touch;
    const char* log;
    std::uint32_t stamp;
  } cases[] = {
      {"resident, no stamps", 0, 501, 0, "begin end", 7},
      {"resident, stamps", 3, 501, 1, "begin end", 42},
      {"at the threshold", 0, 500, 1, "begin end +L +t0 -t0 -L", 7},
      {"resident, outside the pool", -1, 1000, 1, "+L +t0 -t0 -L", 7},
  };
  for (const Case& c : cases) {
    LoadedLevel f(10, 7, 4, 4);
    f.cache.touchOption = c.touch;
    f.cache.currentStamp = 42;
    for (Resource* r : {static_cast<Resource*>(&f.level), static_cast<Resource*>(f.level.getTile(0))}) {
      r->cacheRecord->state = c.state;
      r->cacheRecord->lastUse = 7;
    }
    const int xs[3] = {1, 2, 3}, ys[3] = {0, 1, 2};
    AColor out[9];
    ASSERT_TRUE(fetch<3>(f, xs, ys, c.thread, out)) << c.what;
    expectBlock<3>(out, xs, ys, c.what);
    EXPECT_EQ(joined(f.cache.log), c.log) << c.what;
    EXPECT_EQ(f.level.getTile(0)->cacheRecord->lastUse, c.stamp) << c.what;
    EXPECT_EQ(f.level.cacheRecord->lastUse, c.stamp) << c.what;
    EXPECT_EQ(f.level.getTile(0)->cacheRecord->state, c.state) << c.what;
  }
}

// A level whose size the file could not give has no tiles: nothing is read
// and the level is let go.
TEST(TexelFetch, ALevelWithoutTilesAnswersNothing) {
  GridLoader loader(10, 7, 4, 4);
  loader.setLevelCount(0);
  Source source(loader);
  LogCache cache;
  MipMapTiledArray2D<AColorBmp> level(nullptr, 0);
  cache.registerResource(0, &level, &source);
  const int xs[4] = {0, 1, 2, 3}, ys[4] = {0, 1, 2, 3};
  AColor out[16];
  out[0] = AColor(9.0f, 9.0f, 9.0f, 9.0f);
  EXPECT_FALSE(fetchTexels4x4<AColorBmp>(xs, ys, 4, 4, level, &cache, -1, out));
  EXPECT_EQ(out[0].r, 9.0f);
  EXPECT_EQ(joined(cache.log), "+L -L");
  cache.unregisterResource(-1, &level);
}

// The fetched colours of the three-byte types keep their own arithmetic.
TEST(TexelFetch, ThreeByteTypesConvertAsTheFetchDefines) {
  for (int v = 0; v < 256; ++v) {
    const RGB24Bmp u{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(v)};
    const AColor c = fetchedColor(u);
    EXPECT_EQ(c.r, v / 255.0f);
    EXPECT_EQ(c.g, (255 - v) / 255.0f);
    EXPECT_EQ(c.b, v / 255.0f);
    EXPECT_EQ(c.a, 1.0f);
  }
  for (int v = -127; v <= 127; ++v) {
    const std::int8_t r = static_cast<std::int8_t>(v), g = static_cast<std::int8_t>(v / 2), b = 5;
    const AColor m = fetchedColor(RGB24BmpMayaSigned{r, g, b});
    EXPECT_EQ(m.r, v * 0.007874016f);
    EXPECT_EQ(m.a, static_cast<float>(v + v / 2 + 5) * 0.33333334f * 0.007874016f) << v;
    EXPECT_EQ(fetchedColor(RGB24BmpSigned{r, g, b}).a, 1.0f);
  }
  EXPECT_EQ(fetchedColor(RGB24BmpMayaSigned{-127, 0, 127}).a, 0.0f);
  // The other types read as their pixel type does.
  const RGB32Bmp p{10, 20, 30, 40};
  EXPECT_EQ(fetchedColor(p).r, RGB32Bmp::toColor(p).r);
  EXPECT_EQ(fetchedColor(p).a, 40 * 0.003921569f);
}

// The path a thread's fetches take in a level: once it has kSpan fetches
// behind it, the block ahead lies as far again as those fetches went, in
// whole or uneven steps; a jump further than kMaxStep (a new row, a wrap)
// is no path until kSpan fetches have followed it.
TEST(TexelFetchPath, TheBlockAheadLiesAsFarAgainAsTheLastFetchesWent) {
  using TexelFetchDetail::PathPredictor;
  constexpr int kSpan = PathPredictor::kSpan;
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> steps;  // from (500, 500), one a fetch
  } cases[] = {
      {"along a row", {{1, 0}}},
      {"a diagonal", {{2, 1}}},
      {"up and left", {{-1, -3}}},
      {"standing still", {{0, 0}}},
      {"uneven steps", {{1, 0}, {2, 1}, {1, 1}, {2, 0}, {1, 0}, {1, 1}}},
      {"the longest step", {{PathPredictor::kMaxStep / kSpan, -PathPredictor::kMaxStep / kSpan}}},
  };
  for (const Case& c : cases) {
    PathPredictor path;
    std::vector<std::pair<int, int>> at{{500, 500}};
    for (int i = 0; i < 3 * kSpan; ++i) {
      const auto& s = c.steps[i % c.steps.size()];
      at.emplace_back(at.back().first + s.first, at.back().second + s.second);
    }
    for (std::size_t i = 0; i < at.size(); ++i) {
      int ax = -1, ay = -1;
      const bool known = path.next(&path, at[i].first, at[i].second, ax, ay);
      ASSERT_EQ(known, i >= static_cast<std::size_t>(kSpan)) << c.what << " fetch " << i;
      if (!known) continue;
      EXPECT_EQ(ax, 2 * at[i].first - at[i - kSpan].first) << c.what << " fetch " << i;
      EXPECT_EQ(ay, 2 * at[i].second - at[i - kSpan].second) << c.what << " fetch " << i;
    }
  }

  // A jump, on either axis and either way, starts the path over.
  // The path goes on by one texel a fetch, so a jump by 2 kMaxStep takes it
  // past kMaxStep over any span.
  constexpr int kJump = 2 * PathPredictor::kMaxStep;
  for (const auto& jump : std::vector<std::pair<int, int>>{{kJump, 0}, {0, kJump}, {-kJump, 0}, {0, -kJump}}) {
    PathPredictor path;
    int x = 100, y = 100, ax, ay;
    for (int i = 0; i < kSpan; ++i) path.next(&path, x++, y, ax, ay);
    ASSERT_TRUE(path.next(&path, x, y, ax, ay));
    x += jump.first, y += jump.second;
    for (int i = 0; i < kSpan; ++i, ++x) EXPECT_FALSE(path.next(&path, x, y, ax, ay)) << "fetch " << i << " after";
    ASSERT_TRUE(path.next(&path, x, y, ax, ay));
    EXPECT_EQ(ax, x + kSpan);
    EXPECT_EQ(ay, y);
  }
}

// A mip-mapped lookup alternates two levels: each keeps its own path. A
// third level takes the place of the one fetched from longest ago.
TEST(TexelFetchPath, TwoLevelsKeepTheirPathsAndAThirdReplacesTheOlder) {
  using TexelFetchDetail::PathPredictor;
  constexpr int kSpan = PathPredictor::kSpan;
  PathPredictor path;
  const int levelA = 0, levelB = 0, levelC = 0;
  int ax, ay;
  for (int i = 0; i < kSpan; ++i) {
    EXPECT_FALSE(path.next(&levelA, 10 + i, 20, ax, ay));
    EXPECT_FALSE(path.next(&levelB, 300, 400 + 2 * i, ax, ay));
  }
  ASSERT_TRUE(path.next(&levelA, 10 + kSpan, 20, ax, ay));
  EXPECT_EQ(ax, 10 + 2 * kSpan);
  EXPECT_EQ(ay, 20);
  ASSERT_TRUE(path.next(&levelB, 300, 400 + 2 * kSpan, ax, ay));
  EXPECT_EQ(ax, 300);
  EXPECT_EQ(ay, 400 + 4 * kSpan);
  // B was fetched last: C replaces A, whose path starts over.
  EXPECT_FALSE(path.next(&levelC, 0, 0, ax, ay));
  ASSERT_TRUE(path.next(&levelB, 300, 402 + 2 * kSpan, ax, ay));
  EXPECT_EQ(ay, 402 + 4 * kSpan);
  EXPECT_FALSE(path.next(&levelA, 11 + kSpan, 20, ax, ay));
}

// The block ahead is only asked for inside the current tile: a predicted
// block that crosses any of its sides, even by one texel, gives nothing.
TEST(TexelFetchPath, TheBlockAheadStaysInTheCurrentTile) {
  using TexelFetchDetail::PathPredictor;
  constexpr int kSpan = PathPredictor::kSpan;
  constexpr int kTile = 16, kN = 4;
  std::vector<AColorBmp> pixels(kTile * kTile);
  struct Case {
    const char* what;
    int col, row;            // the current block's corner in the tile
    int dx, dy;              // a step of the path
    int aheadCol, aheadRow;  // -1: nothing
  } cases[] = {
      {"inside", 2, 3, 1, 1, 2 + kSpan, 3 + kSpan},         {"to the last column", 8, 0, 1, 0, kTile - kN, 0},
      {"one past the last column", 9, 0, 1, 0, -1, -1},     {"to the last row", 0, 8, 0, 1, 0, kTile - kN},
      {"one past the last row", 0, 9, 0, 1, -1, -1},        {"to the first column", 4, 5, -1, 0, 0, 5},
      {"one before the first column", 3, 5, -1, 0, -1, -1}, {"one above the first row", 5, 3, 0, -1, -1, -1},
  };
  for (const Case& c : cases) {
    PathPredictor path;
    // The level corner of the tile is (64, 32); the path ends at the block.
    const int x0 = 64, y0 = 32;
    const AColorBmp* ahead = nullptr;
    for (int i = kSpan; i >= 0; --i) {
      const int col = c.col - i * c.dx, row = c.row - i * c.dy;
      ahead =
          TexelFetchDetail::blockAhead<kN>(path, &pixels, pixels.data(), kTile, kTile, x0 + col, y0 + row, col, row);
    }
    if (c.aheadCol < 0)
      EXPECT_EQ(ahead, nullptr) << c.what;
    else
      EXPECT_EQ(ahead, pixels.data() + c.aheadRow * kTile + c.aheadCol) << c.what;
  }
}
