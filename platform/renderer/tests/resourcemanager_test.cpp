// kalo-test: threads ResourceManagerStress
#include "krenderres/resourcemanager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "kbitmaps/pixeltypes.h"
#include "kbitmaps/tiledarray2d.h"

using KRender::KaloResourceManager;
using namespace KUtils;

namespace {

// Every texel of tile i reads i + 1 in red.
class TileIndexLoader final : public KImage::MipMapTileLoaderParams {
 public:
  TileIndexLoader(int w, int h, int tile) {
    tileWidth = tileHeight = tile;
    setLevelCount(1);
    getLevel(0)->width = w, getLevel(0)->height = h;
  }
  ErrorCode loadTile(int tx, int ty, int level, ImgBuffer& target) override {
    reads.fetch_add(1);
    const int across = (getLevel(level)->width + tileWidth - 1) / tileWidth;
    const float c[4] = {static_cast<float>(ty * across + tx + 1), 0, 0, 1};
    for (int y = ty * tileHeight; y < (ty + 1) * tileHeight && y < getLevel(level)->height; ++y)
      for (int x = tx * tileWidth; x < (tx + 1) * tileWidth && x < getLevel(level)->width; ++x)
        target.setPixel(x, y, c);
    return ErrorCode();
  }
  void freeFileData() override {}
  std::atomic<int> reads{0};
};

class Source final : public TiledLevelSource {
 public:
  explicit Source(TileIndexLoader& l) : loader(l) {}
  KImage::MipMapTileLoaderParams& getTileLoader() override { return loader; }
  void setLevelSize(int, int, int) override {}
  TileIndexLoader& loader;
};

constexpr int kTileBytes = 16 * 16 * 16;

}  // namespace

TEST(ResourceManager, LoadsOnAcquireEvictsUnpinnedOverBudgetAndUnregistersTilesFirst) {
  TileIndexLoader loader(64, 64, 16);  // 16 tiles
  Source source(loader);
  DefaultTilePool pool;
  KaloResourceManager cache(4 * kTileBytes + 1024);
  MipMapTiledArray2D<AColorBmp> level(&pool, 0);
  cache.beginRegistration(0, 0, 0);
  cache.registerResource(0, &level, &source);
  cache.endRegistration(0);
  EXPECT_EQ(cache.openRegistrations(), 0);
  EXPECT_FALSE(cache.queryResident(&level));
  cache.acquire(0, &level);
  EXPECT_TRUE(cache.queryResident(&level));
  EXPECT_EQ(cache.getStats().registered, 17);
  EXPECT_EQ(loader.reads.load(), 0);
  // Pin six tiles: all stay, over the budget, while pinned.
  for (int i = 0; i < 6; ++i) cache.acquire(-1, level.getTile(i));
  EXPECT_EQ(loader.reads.load(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(level.texel(i * 16 % 64, i / 4 * 16)->r, i + 1.0f);
  // Released, the two least recently released go (no bracket is open).
  for (int i = 0; i < 6; ++i) cache.release(-1, level.getTile(i));
  EXPECT_FALSE(cache.queryResident(level.getTile(0)));
  EXPECT_FALSE(cache.queryResident(level.getTile(1)));
  EXPECT_TRUE(cache.queryResident(level.getTile(2)));
  EXPECT_EQ(level.getTile(0)->pixels, nullptr);
  EXPECT_LE(cache.getStats().residentBytes, 4 * kTileBytes + 2 * 1024 * 8);

  // An eviction while a bracket is open keeps the memory until it closes.
  cache.beginThread(3);
  EXPECT_TRUE(cache.isResident(level.getTile(2)));
  cache.acquire(-1, level.getTile(8));
  cache.release(-1, level.getTile(8));
  EXPECT_FALSE(cache.isResident(level.getTile(2)));
  ASSERT_NE(level.getTile(2)->pixels, nullptr);
  EXPECT_EQ(level.texel(32, 0)->r, 3.0f);
  cache.endThread(3);
  EXPECT_EQ(level.getTile(2)->pixels, nullptr);

  cache.unregisterResource(-1, &level);
  EXPECT_EQ(cache.getStats().registered, 0);
  EXPECT_EQ(cache.getStats().residentBytes, 0);
  EXPECT_TRUE(level.isEmpty());
}

// Eight threads read random texels under a budget of a quarter of the
// tiles: every read sees its own tile's pixels, pins balance unpins.
TEST(ResourceManagerStress, RandomPinnedAndResidentReadsFromEightThreads) {
  TileIndexLoader loader(256, 256, 16);  // 256 tiles
  Source source(loader);
  DefaultTilePool pool;
  KaloResourceManager cache(64 * kTileBytes);
  cache.touchOption = 1;
  MipMapTiledArray2D<AColorBmp> level(&pool, 0);
  cache.registerResource(0, &level, &source);
  cache.acquire(0, &level);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      for (int i = 0; i < 12500; ++i) {
        const int x = rng() % 256, y = rng() % 256;
        Resource* tile = level.getTile(level.getTileIndex(x, y));
        cache.beginThread(t);
        const bool pinned = !cache.isResident(tile);
        if (pinned) cache.acquire(t, tile);
        if (level.texel(x, y)->r != static_cast<float>(level.getTileIndex(x, y) + 1)) wrong.fetch_add(1);
        if (pinned) cache.release(t, tile);
        cache.endThread(t);
      }
    });
  for (auto& th : threads) th.join();
  const KaloResourceManager::Stats s = cache.getStats();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(s.acquires - 1, s.releases);  // the level stays pinned
  EXPECT_EQ(s.threadBegins, 100000);
  EXPECT_EQ(s.threadEnds, 100000);
  EXPECT_GT(s.unloads, 0);
  EXPECT_LE(s.residentBytes, 64 * kTileBytes + 256 * 64);
  cache.release(0, &level);
  cache.unregisterResource(-1, &level);
}

// Evicted bytes a bracket still holds back count against the budget: a load
// that needs them waits until the bracket closes instead of growing past
// the budget; a thread inside its own bracket never waits for itself but
// goes over by its one tile; the high-water mark shows both.
TEST(ResourceManagerStress, ALoadWaitsForTheBracketThatHoldsMemoryBack) {
  TileIndexLoader loader(64, 64, 16);  // 16 tiles
  Source source(loader);
  DefaultTilePool pool;
  MipMapTiledArray2D<AColorBmp> level(&pool, 0);
  // Room for the tile table and four tiles.
  KaloResourceManager cache(0);
  // However slow the machine, the waiting load must not give up first.
  cache.setBracketWait(std::chrono::seconds(60));
  cache.registerResource(0, &level, &source);
  cache.acquire(0, &level);
  const std::int64_t table = cache.getStats().residentBytes;
  const std::int64_t budget = table + 4 * kTileBytes;
  cache.setBudget(budget);
  for (int i = 0; i < 4; ++i) {
    cache.acquire(-1, level.getTile(i));
    cache.release(-1, level.getTile(i));
  }
  EXPECT_EQ(cache.getStats().residentBytes, budget);

  // Thread 3 reads tile 0 as resident inside its bracket; another thread
  // needs room for tile 4.
  cache.beginThread(3);
  ASSERT_TRUE(cache.isResident(level.getTile(0)));
  std::atomic<bool> loaded{false};
  std::thread other([&] {
    cache.acquire(5, level.getTile(4));
    loaded = true;
    cache.release(5, level.getTile(4));
  });
  // However busy the machine, the other thread gets to the wait before the
  // bracket closes.
  for (int i = 0; i < 20000 && cache.getStats().waits == 0; ++i)
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(loaded.load());
  EXPECT_EQ(level.texel(0, 0)->r, 1.0f);  // still whole for the bracket
  EXPECT_LE(cache.getStats().residentBytes, budget);
  cache.endThread(3);
  other.join();
  EXPECT_TRUE(loaded.load());
  KaloResourceManager::Stats s = cache.getStats();
  EXPECT_LE(s.peakBytes, budget);
  EXPECT_GE(s.waits, 1);
  EXPECT_EQ(s.overBudgetLoads, 0);
  EXPECT_EQ(level.texel(16 * 0, 16 * 1)->r, 5.0f);  // tile 4

  // Inside its own bracket a thread takes its tile over the budget.
  cache.beginThread(2);
  cache.acquire(2, level.getTile(9));
  EXPECT_EQ(level.texel(16, 32)->r, 10.0f);
  cache.release(2, level.getTile(9));
  cache.endThread(2);
  s = cache.getStats();
  EXPECT_EQ(s.overBudgetLoads, 1);
  EXPECT_GT(s.peakBytes, budget);
  EXPECT_LE(s.peakBytes, budget + kTileBytes);
  // Once the bracket closed the cache is back within its budget.
  EXPECT_LE(s.residentBytes, budget);
  EXPECT_EQ(s.pendingBytes, 0);
  cache.release(0, &level);
  cache.unregisterResource(-1, &level);
}

namespace {

// Sleeps before it writes the tile, so that a thread that took the tile
// before its read ended would see zeros.
class SlowLoader final : public KImage::MipMapTileLoaderParams {
 public:
  explicit SlowLoader(std::chrono::microseconds d) : delay(d) {
    tileWidth = tileHeight = 16;
    setLevelCount(1);
    getLevel(0)->width = getLevel(0)->height = 32;
  }
  ErrorCode loadTile(int tx, int ty, int, ImgBuffer& target) override {
    // Its neighbours are read ahead by the waiting threads.
    if (ty * 2 + tx == 3) reads.fetch_add(1);
    std::this_thread::sleep_for(delay);
    const float c[4] = {static_cast<float>(ty * 2 + tx + 1), 0, 0, 1};
    for (int y = ty * 16; y < ty * 16 + 16; ++y)
      for (int x = tx * 16; x < tx * 16 + 16; ++x) target.setPixel(x, y, c);
    return ErrorCode();
  }
  void freeFileData() override {}
  std::chrono::microseconds delay;
  std::atomic<int> reads{0};
};

class SlowSource final : public TiledLevelSource {
 public:
  explicit SlowSource(SlowLoader& l) : loader(l) {}
  KImage::MipMapTileLoaderParams& getTileLoader() override { return loader; }
  void setLevelSize(int, int, int) override {}
  SlowLoader& loader;
};

}  // namespace

// Eight threads ask for one tile at once while one of them reads it, for a
// read shorter than the waiters watch it and one far longer (they sleep
// then): the tile is read once, every thread gets it whole, and every pin
// is given back (the tile can be evicted afterwards).
TEST(ResourceManagerStress, ThreadsWaitingForATileBeingReadGetItWholeOnce) {
  for (const int micros : {0, 50, 30000}) {
    SCOPED_TRACE(micros);
    SlowLoader loader{std::chrono::microseconds(micros)};
    SlowSource source(loader);
    DefaultTilePool pool;
    MipMapTiledArray2D<AColorBmp> level(&pool, 0);
    KaloResourceManager cache(0);
    cache.registerResource(0, &level, &source);
    cache.acquire(-1, &level);
    const std::int64_t table = cache.getStats().residentBytes;
    for (int round = 0; round < 20; ++round) {
      std::atomic<int> ready{0}, whole{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
          ready.fetch_add(1);
          while (ready.load() < 8) std::this_thread::yield();
          CTextureTile<AColorBmp>* tile = level.getTile(3);
          cache.acquire(t, tile);
          if (level.texel(31, 31)->r == 4.0f && level.texel(16, 16)->r == 4.0f) whole.fetch_add(1);
          cache.release(t, tile);
        });
      for (std::thread& th : threads) th.join();
      EXPECT_EQ(whole.load(), 8) << "round " << round;
      EXPECT_EQ(loader.reads.load(), round + 1);
      // No pin left: the tile goes when the budget leaves no room for it.
      cache.setBudget(table);
      EXPECT_EQ(cache.getStats().residentBytes, table) << "round " << round;
      EXPECT_FALSE(cache.queryResident(level.getTile(3)));
      cache.setBudget(0);
      if (micros >= 30000 && round >= 2) break;
    }
    cache.release(-1, &level);
    cache.unregisterResource(-1, &level);
  }
}

namespace {

// Tile `gated` reads only once the test opens the gate; every read is
// counted per tile.
class GateLoader final : public KImage::MipMapTileLoaderParams {
 public:
  GateLoader() {
    tileWidth = tileHeight = 16;
    setLevelCount(1);
    getLevel(0)->width = getLevel(0)->height = 128;  // 8 x 8 tiles
  }
  ErrorCode loadTile(int tx, int ty, int, ImgBuffer& target) override {
    const int index = ty * 8 + tx;
    reads[index].fetch_add(1);
    if (index == gated) {
      std::unique_lock<std::mutex> l(lock);
      opened.wait(l, [this] { return open; });
    }
    const float c[4] = {static_cast<float>(index + 1), 0, 0, 1};
    for (int y = ty * 16; y < ty * 16 + 16; ++y)
      for (int x = tx * 16; x < tx * 16 + 16; ++x) target.setPixel(x, y, c);
    return ErrorCode();
  }
  void freeFileData() override {}
  void openGate() {
    std::lock_guard<std::mutex> l(lock);
    open = true;
    opened.notify_all();
  }
  static constexpr int gated = 9;  // tile (1, 1)
  static constexpr int neighbours[8] = {10, 8, 17, 1, 18, 16, 2, 0};
  int neighbourReads() const {
    int n = 0;
    for (int i : neighbours) n += reads[i].load();
    return n;
  }
  std::atomic<int> reads[64] = {};
  std::mutex lock;
  std::condition_variable opened;
  bool open = false;
};

class GateSource final : public TiledLevelSource {
 public:
  explicit GateSource(GateLoader& l) : loader(l) {}
  KImage::MipMapTileLoaderParams& getTileLoader() override { return loader; }
  void setLevelSize(int, int, int) override {}
  GateLoader& loader;
};

bool eventually(const std::function<bool()>& f) {
  for (int i = 0; i < 20000 && !f(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(500));
  return f();
}

}  // namespace

// Thread 1 reads tile 9 (its read held at a gate); thread 2 wants tile 9
// too and, rather than wait, reads tile 9's neighbours (10 8 17 1 18 16 2
// 0) as long as there is room for them without waiting: never past the
// budget, never evicting a pinned tile or a tile read ahead and not used
// yet, and no more than a quarter of the budget in tiles read ahead and
// not used; the tiles read ahead are held unpinned. Tile 9 is read once.
TEST(ResourceManagerStress, AThreadThatWouldWaitReadsNeighboursAheadWithinTheBudget) {
  struct Case {
    const char* what;
    bool readAhead;
    int budgetTiles;  // beyond the tile table; 0: no budget
    int pinned;       // far tiles pinned (from 63 down)
    bool coldTile;    // tile 40 read and let go before
    int readAheadTiles;
  } cases[] = {
      {"no budget", true, 0, 0, false, 8},
      {"read-ahead off", false, 0, 0, false, 0},
      {"full: pinned tiles and tile 9 being read", true, 40, 39, false, 0},
      {"room for three", true, 40, 36, false, 3},
      {"room for two, a cold tile to evict", true, 40, 36, true, 3},
      {"a quarter of the budget", true, 16, 0, false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GateLoader loader;
    GateSource source(loader);
    DefaultTilePool pool;
    MipMapTiledArray2D<AColorBmp> level(&pool, 0);
    KaloResourceManager cache(0);
    cache.setReadAhead(c.readAhead);
    cache.registerResource(0, &level, &source);
    cache.acquire(-1, &level);
    const std::int64_t table = cache.getStats().residentBytes;
    const std::int64_t budget = c.budgetTiles ? table + c.budgetTiles * kTileBytes : 0;
    cache.setBudget(budget);
    for (int i = 0; i < c.pinned; ++i) cache.acquire(-1, level.getTile(63 - i));
    // A tile used once and let go: the clock may evict it.
    if (c.coldTile) {
      cache.acquire(-1, level.getTile(40));
      cache.release(-1, level.getTile(40));
    }
    std::thread first([&] {
      cache.acquire(1, level.getTile(9));
      cache.release(1, level.getTile(9));
    });
    ASSERT_TRUE(eventually([&] { return loader.reads[9].load() == 1; }));
    std::atomic<bool> secondDone{false};
    std::thread second([&] {
      cache.acquire(2, level.getTile(9));
      if (level.texel(20, 20)->r != 10.0f) ADD_FAILURE() << "tile 9 not whole";
      cache.release(2, level.getTile(9));
      secondDone = true;
    });
    EXPECT_TRUE(eventually([&] { return loader.neighbourReads() >= c.readAheadTiles; }));
    // Nothing more comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(loader.neighbourReads(), c.readAheadTiles);
    EXPECT_FALSE(secondDone.load());
    loader.openGate();
    first.join();
    second.join();
    EXPECT_EQ(loader.reads[9].load(), 1);
    const KaloResourceManager::Stats s = cache.getStats();
    EXPECT_EQ(s.readAheads, c.readAheadTiles);
    if (budget) {
      EXPECT_LE(s.peakBytes, budget);
    }
    for (int i = 0; i < c.pinned; ++i) EXPECT_TRUE(cache.queryResident(level.getTile(63 - i))) << 63 - i;
    if (c.pinned) {
      EXPECT_EQ(level.texel(127, 127)->r, 64.0f);
    }
    for (int n : GateLoader::neighbours)
      if (loader.reads[n].load()) {
        EXPECT_EQ(level.texel(n % 8 * 16, n / 8 * 16)->r, n + 1.0f) << "tile " << n;
      }
    // Everything read ahead is unpinned: only the pinned tiles stay.
    cache.setBudget(table + c.pinned * kTileBytes);
    EXPECT_EQ(cache.getStats().residentBytes, table + c.pinned * kTileBytes);
    for (int i = 0; i < c.pinned; ++i) cache.release(-1, level.getTile(63 - i));
    EXPECT_EQ(cache.getStats().acquires, cache.getStats().releases + 1);
    cache.release(-1, &level);
    cache.unregisterResource(-1, &level);
  }
}

// The clock sweep spares a tile that lookups read inside their brackets
// without pinning it, as it spares a pinned one: the tile let go and not
// read since is the one evicted.
TEST(ResourceManager, TilesReadInsideBracketsAreNotEvictedFirst) {
  TileIndexLoader loader(64, 64, 16);  // 16 tiles
  Source source(loader);
  DefaultTilePool pool;
  MipMapTiledArray2D<AColorBmp> level(&pool, 0);
  KaloResourceManager cache(0);
  cache.registerResource(0, &level, &source);
  cache.acquire(-1, &level);
  cache.setBudget(cache.getStats().residentBytes + 3 * kTileBytes);
  for (int i = 0; i < 3; ++i) {
    cache.acquire(-1, level.getTile(i));
    cache.release(-1, level.getTile(i));
  }
  // One sweep: every tile loses its mark, one goes.
  cache.acquire(-1, level.getTile(3));
  cache.release(-1, level.getTile(3));
  std::vector<int> resident;
  for (int i = 0; i < 4; ++i)
    if (cache.queryResident(level.getTile(i))) resident.push_back(i);
  ASSERT_EQ(resident.size(), 3u);
  // Lookups read the oldest resident tile without a pin; the next load
  // evicts another.
  Resource* read = level.getTile(resident[0]);
  for (int i = 0; i < 3; ++i) {
    cache.beginThread(0);
    ASSERT_TRUE(cache.isResident(read));
    cache.endThread(0);
  }
  cache.acquire(-1, level.getTile(4));
  cache.release(-1, level.getTile(4));
  EXPECT_TRUE(cache.queryResident(read));
  EXPECT_EQ(loader.reads.load(), 5);
  cache.release(-1, &level);
  cache.unregisterResource(-1, &level);
}

namespace {

// Tile reads that fail while `failing` holds an error code: the file would
// not open (IMGERR_OPEN) or opened and was bad (IMGERR_READ).
class FailingLoader final : public KImage::MipMapTileLoaderParams {
 public:
  FailingLoader() : inner(32, 32, 16) {
    tileWidth = tileHeight = 16;
    setLevelCount(1);
    getLevel(0)->width = getLevel(0)->height = 32;
  }
  ErrorCode loadTile(int tx, int ty, int level, ImgBuffer& target) override {
    reads.fetch_add(1);
    if (failing) return makeImgError(failing);
    return inner.loadTile(tx, ty, level, target);
  }
  void freeFileData() override {}
  TileIndexLoader inner;
  std::atomic<int> reads{0};
  int failing = 0;
};

class FailingSource final : public TiledLevelSource {
 public:
  explicit FailingSource(FailingLoader& l) : loader(l) {}
  KImage::MipMapTileLoaderParams& getTileLoader() override { return loader; }
  void setLevelSize(int, int, int) override {}
  FailingLoader& loader;
};

}  // namespace

// A tile whose file would not open holds zeros only while it is pinned:
// the last release lets it go (its memory once no bracket can read it) and
// the next acquire reads it again. A tile whose file opened and was bad
// keeps its zeros, as before: reading it again would fail the same way.
TEST(ResourceManager, ATileThatCouldNotOpenItsFileIsReadAgainAfterItsLastRelease) {
  FailingLoader loader;
  FailingSource source(loader);
  KaloResourceManager cache;  // no budget: nothing else would evict it
  MipMapTiledArray2D<AColorBmp> level(nullptr, 0);
  cache.registerResource(0, &level, &source);
  cache.acquire(-1, &level);
  CTextureTile<AColorBmp>* tile = level.getTile(3);

  loader.failing = IMGERR_OPEN;
  cache.acquire(-1, tile);
  cache.acquire(-1, tile);
  EXPECT_EQ(level.texel(16, 16)->r, 0.0f);
  loader.failing = 0;
  cache.release(-1, tile);
  EXPECT_TRUE(cache.queryResident(tile)) << "let go while still pinned";
  cache.release(-1, tile);
  EXPECT_FALSE(cache.queryResident(tile));
  EXPECT_EQ(tile->pixels, nullptr) << "no bracket was open: its memory is given back";
  cache.acquire(-1, tile);
  EXPECT_EQ(loader.reads.load(), 2);
  EXPECT_EQ(level.texel(16, 16)->r, 4.0f);
  cache.release(-1, tile);
  EXPECT_TRUE(cache.queryResident(tile)) << "a tile read whole is kept";

  // A bracket open at the eviction may still read the zeros: they stay
  // until it closes, and an acquire meanwhile holds them once more.
  CTextureTile<AColorBmp>* other = level.getTile(0);
  loader.failing = IMGERR_OPEN;
  cache.beginThread(0);
  cache.acquire(0, other);
  loader.failing = 0;
  cache.release(0, other);
  EXPECT_FALSE(cache.queryResident(other));
  EXPECT_NE(other->pixels, nullptr);
  cache.acquire(0, other);
  EXPECT_EQ(level.texel(0, 0)->r, 0.0f);
  cache.release(0, other);
  cache.endThread(0);
  const int before = loader.reads.load();
  cache.acquire(-1, other);
  EXPECT_EQ(loader.reads.load(), before + 1);
  EXPECT_EQ(level.texel(0, 0)->r, 1.0f);
  cache.release(-1, other);

  CTextureTile<AColorBmp>* bad = level.getTile(1);
  loader.failing = IMGERR_READ;
  cache.acquire(-1, bad);
  loader.failing = 0;
  cache.release(-1, bad);
  EXPECT_TRUE(cache.queryResident(bad));
  cache.acquire(-1, bad);
  EXPECT_EQ(level.texel(16, 0)->r, 0.0f);
  cache.release(-1, bad);
  const KaloResourceManager::Stats s = cache.getStats();
  EXPECT_EQ(s.readsForNow, 2);
  EXPECT_EQ(s.acquires, s.releases + 1);
  cache.release(-1, &level);
  cache.unregisterResource(0, &level);
}
