// kalo-test: threads
// The tiled layout through the writer and the reader: round trips from
// several threads at both block forms, the writer's tile bookkeeping, and
// every record and block a reader must read or refuse.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "kalotest/heapbytes.h"
#include "kalotest/tempfolder.h"
#include "kutils/threadmanager.h"
#include "shmapbytes.h"

using namespace ShmapBytes;

namespace {

// Allocations of this many bytes or more fail while set (0: none fail), for
// the writer's path without memory to hold a block.
thread_local std::size_t failAllocationsFrom = 0;

}  // namespace

namespace {
// With the limit at 0 nothing is refused. At 1024 a request for 1023 bytes passes and one for 1024
// gets null. The limit is thread_local, so it affects only the thread that sets it. A zero-byte
// request becomes one byte, because malloc(0) may return null and would then look like a failure.
void* testAllocate(std::size_t size) noexcept {
  if (failAllocationsFrom && size >= failAllocationsFrom) return nullptr;
  return std::malloc(size ? size : 1);
}
}  // namespace

// Every form of new and delete but the aligned ones (left to the runtime,
// new and delete alike), so that whatever one form took the other frees.
void* operator new(std::size_t size) {
  // The throwing forms must not return null, so a refusal becomes bad_alloc here, while the
  // nothrow forms below pass the null on to their caller.
  if (void* p = testAllocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = testAllocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return testAllocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return testAllocate(size); }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Memory from the replaced forms comes from malloc, so these must use free. Replacing only some of
// the forms could hand one allocator's block to another.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// The error string's pointer can be null, and building a std::string from a null pointer is
// undefined, hence the fallback.
std::string messages(const KUtils::ErrorCode& e) {
  const KUtils::CharString s = e.getErrorString();
  return s.ptr() ? s.ptr() : "";
}
// Gives the message at the head of the error chain, where messages gives the whole text. A null
// head is how these tests recognise success, and it turns into an empty string here.
std::string newest(const KUtils::ErrorCode& e) { return e.getHead() ? e.getHead()->message : ""; }

// Owns a thread manager for the length of a test. Declare it before the readers that use it, so
// that they are destroyed first; a copy would delete the same manager twice.
struct Pool {
  KUtils::ThreadManager* manager = KUtils::newThreadManager();
  ~Pool() { KUtils::deleteThreadManager(manager); }
};

// Loads the whole file into the grid on slot 0.
KUtils::ErrorCode loadAll(ShmapReader& r) {
  // Slots and grid have to exist before loadTiles fills them. The rectangle is x, y, width and
  // height in tiles; the arguments after it are the grid tile to load into and the slot.
  r.setThreadSlots(1);
  r.allocateTileGrid(r.tilesAcross, r.tilesDown, false);
  const int rect[4] = {0, 0, r.tilesAcross, r.tilesDown};
  return r.loadTiles(rect, 0, 0, 0, true);
}

// A reproducible pattern of 0 to 4 fragments a pixel that writers and checks both compute. The
// block x < 32, y < 16 is empty so that tile 0 has no fragments; just right of it, (32, 0) gives
// 224 % 5 = 4.
int fragmentsAt(int x, int y) { return (x < 32 && y < 16) ? 0 : (x * 7 + y * 3) % 5; }

// Tile (tx, ty) of tw x th of the width x height map of fragmentsAt, begun
// and flushed by `slot`.
void writeTile(ShmapWriter& w, int slot, int tx, int ty, int tw, int th, int width, int height) {
  // tx and ty are the tile's first pixel, not tile numbers. The loops stop at the image edge, so
  // in a map 100 wide the tile that starts at 96 fills 4 of its 32 columns.
  w.beginTile(slot, tx, ty);
  for (int y = ty; y < std::min(ty + th, height); ++y)
    for (int x = tx; x < std::min(tx + tw, width); ++x) {
      const int n = fragmentsAt(x, y);
      unsigned char* f = w.allocFragments(slot, x, y, n);
      // A pixel with no fragments gets a null pointer from allocFragments and is passed over,
      // which leaves its count at zero.
      if (!f) continue;
      // 36 is the fragment size of the export channels, which the first test asserts. If the
      // channel set changes, this stride and the 36s in the comparisons must change with it.
      for (int k = 0; k < n; ++k) exportFragment(w, f + k * 36, x, y, k);
      w.setPixel(slot, x, y, n, f);
    }
  w.flushTile(slot);
}

TEST(ShmapRoundTrip, FourThreadsAtLevelsZeroAndThree) {
  KaloTest::TempFolder dir;
  Pool pool;
  for (int level : {0, 3}) {
    SCOPED_TRACE(level);
    const std::string path = dir.file("map" + std::to_string(level) + ".klsm");
    const int width = 100, height = 70, tw = 32, th = 16;
    ShmapWriter w;
    const int window[4] = {0, 0, width, height};
    ASSERT_EQ(w.open(path.c_str(), window, window, tw, th, 1.0f, kExportChannels, level, 4, false), 0);
    addExportChannels(w);
    ASSERT_EQ(w.fragmentSize, 36);
    std::vector<std::thread> threads;
    for (int slot = 0; slot < 4; ++slot)
      threads.emplace_back([&, slot] {
        // Each thread walks the same sequence of tiles and keeps those with its remainder. The
        // counter advances in the for header, so continue does not skip it. With 4 tiles across
        // and 4 slots, each slot gets one column.
        int tile = 0;
        for (int ty = 0; ty < height; ty += th)
          for (int tx = 0; tx < width; tx += tw, ++tile) {
            if (tile % 4 != slot) continue;
            writeTile(w, slot, tx, ty, tw, th, width, height);
          }
      });
    // The threads are joined before the meta text is added and the file closed, since close must
    // find every tile flushed.
    for (std::thread& t : threads) t.join();
    w.addMetaText("key", "value");
    ASSERT_EQ(w.close(), 0);

    const Bytes bytes = load(path);
    // HEADER's compression field: magic, version, tag, length, four ints.
    std::uint32_t compression;
    std::memcpy(&compression, bytes.data() + 4 + 4 + 4 + 8 + 16, 4);
    EXPECT_EQ(compression, level == 0 ? 0u : 1u);

    ShmapReader r;
    KUtils::ErrorCode e = r.open(path.c_str(), 0, pool.manager, 4);
    ASSERT_EQ(e.getHead(), nullptr) << messages(e);
    EXPECT_EQ(r.compression, level == 0 ? 0 : 1);
    EXPECT_EQ(r.tilesAcross, 4);
    EXPECT_EQ(r.tilesDown, 5);
    // The tile without fragments has no block.
    EXPECT_EQ(r.tileMap[0], 0u);
    for (int i = 1; i < r.tileCount; ++i) EXPECT_NE(r.tileMap[i], 0u) << i;
    e = loadAll(r);
    ASSERT_EQ(e.getHead(), nullptr) << messages(e);
    // An in-memory writer of one pixel, opened for its channel encoders alone: exportFragment
    // needs a writer with the channels added, and expected then holds the exact 36 bytes.
    ShmapWriter reference;  // the same fragments, to compare bytes with
    const int one[4] = {0, 0, 1, 1};
    ASSERT_EQ(reference.open(nullptr, one, one, 1, 1, 1.0f, kExportChannels, 0, 1, true), 0);
    addExportChannels(reference);
    std::vector<unsigned char> expected(36);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // The grid is a whole number of tiles wide, 4 * 32 = 128, not 100. Indexing with the image
        // width would read the wrong pixel from the second row on.
        const int i = x + y * r.gridWidth;
        const int n = fragmentsAt(x, y);
        ASSERT_EQ(r.countGrid[i], n) << x << "," << y;
        ASSERT_EQ(r.fragmentGrid[i] != nullptr, n > 0);
        for (int k = 0; k < n; ++k) {
          exportFragment(reference, expected.data(), x, y, k);
          ASSERT_EQ(std::memcmp(r.fragmentGrid[i] + k * 36, expected.data(), 36), 0) << x << "," << y << " " << k;
        }
      }
    // Pixels of edge tiles beyond the data window have none.
    EXPECT_EQ(r.countGrid[100 + 5 * r.gridWidth], 0);
    const ShmapMetaInfo* m = r.nextMetaInfo(nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->key, "key");
    // The value is compared through its length, so nothing here relies on a terminator after it.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m->value), m->length), "value");
  }
}

TEST(ShmapWriter, TileBookkeeping) {
  KaloTest::TempFolder dir;
  const std::string path = dir.file("tiles.klst");
  ShmapWriter w;
  // A window is x, y, width, height. Data begins at x = 100 and is 128 wide, so there are two
  // tiles of 64: the first starts at 100 and the second at 164.
  const int window[4] = {100, 0, 128, 64}, display[4] = {0, 0, 300, 64};
  ASSERT_EQ(w.open(path.c_str(), window, display, 64, 64, 1.0f, 1, 0, 1, false), 0);
  ShmapOutChannel* depth = w.addChannel("ZDepth", 5, 1, 4);
  ASSERT_NE(depth, nullptr);
  // The writer was opened for one channel, so a second one is refused with null.
  EXPECT_EQ(w.addChannel("more", 1, 1, 4), nullptr);
  // The data window's origin counts: x = 100 is tile 0.
  auto fill = [&](int x, float value) {
    // Each call puts one fragment on the tile's local pixel (1, 1). The requests after it cover
    // the two ways to get null: x + 64 is the first column past the tile, and a count of zero has
    // nothing to allocate.
    w.beginTile(0, x, 0);
    unsigned char* f = w.allocFragments(0, x + 1, 1, 1);
    ASSERT_NE(f, nullptr);
    depth->setFloat(f, value);
    w.setPixel(0, x + 1, 1, 1, f);
    EXPECT_EQ(w.allocFragments(0, x + 64, 0, 1), nullptr);  // outside the tile
    EXPECT_EQ(w.allocFragments(0, x, 0, 0), nullptr);
  };
  fill(100, 1.0f);
  ASSERT_EQ(w.flushTile(0), 0);
  fill(100, 2.0f);  // the same tile again: a second block
  ASSERT_EQ(w.flushTile(0), 0);
  // A tile of zero fragments writes nothing.
  w.beginTile(0, 164, 0);
  ASSERT_EQ(w.flushTile(0), 0);
  const unsigned char block[4] = {1, 2, 3, 4};
  // The results differ by cause: 1 says the tile already has a block and this one was not taken,
  // -1 says that tile 2 does not exist in a grid two across.
  EXPECT_EQ(w.writeTileBlock(0, 0, false, 4, block), 1);
  EXPECT_EQ(w.writeTileBlock(2, 0, false, 4, block), -1);
  ASSERT_EQ(w.close(), 0);
  // A second close has no open file left to finish and answers -1.
  EXPECT_EQ(w.close(), -1);

  ShmapReader r;
  ASSERT_EQ(r.open(path.c_str(), 0, nullptr, 1).getHead(), nullptr);
  EXPECT_EQ(r.dataWindow[0], 100);
  EXPECT_EQ(r.displayWindow[2], 300);
  EXPECT_EQ(r.tileMap[1], 0u);
  // The sum of everything in front of the first block, 110 bytes; the 6 is the length of "ZDepth".
  // The last 8 bytes are the TILE_DATA length, which is why it is read at first - 8 below.
  const std::uint64_t first = 8 + 4 + 8 + 48 + 4 + 4 + 16 + 6 + 4 + 8;
  // Flushing a tile twice leaves both blocks in the file, and the map entry points to the later
  // one, so the load yields 2.0 and not 1.0.
  EXPECT_GT(r.tileMap[0], first);  // the later of the two blocks
  ASSERT_EQ(loadAll(r).getHead(), nullptr);
  ASSERT_EQ(r.countGrid[1 + r.gridWidth], 1);
  float v;
  std::memcpy(&v, r.fragmentGrid[1 + r.gridWidth], 4);
  EXPECT_EQ(v, 2.0f);
  // The TILE_DATA length was patched to the two blocks.
  const Bytes bytes = load(path);
  std::uint64_t length;
  std::memcpy(&length, bytes.data() + first - 8, 8);
  // A block here is 64 * 64 counts of 4 bytes and one 4-byte fragment, 16388 bytes; the recorded
  // length covers both, 32776.
  EXPECT_EQ(length, 2u * (64 * 64 * 4 + 4));
}

// Writes the 100 x 70 map of fragmentsAt in tiles of 32 x 16 (4 x 5; tile 0
// has no fragments): orders[slot] lists the tiles slot finishes, in turn;
// every slot runs on a thread of its own, one after another when serial.
void writeTiles(ShmapWriter& w, const std::vector<std::vector<int>>& orders, bool serial) {
  // Tile numbers run row by row with 4 to a row: tile 6 is column 2 of row 1 and starts at pixel
  // (64, 16).
  auto run = [&](int slot) {
    for (int tile : orders[static_cast<std::size_t>(slot)]) {
      const int tx = (tile % 4) * 32, ty = (tile / 4) * 16;
      writeTile(w, slot, tx, ty, 32, 16, 100, 70);
    }
  };
  const int slots = static_cast<int>(orders.size());
  // Serial mode stays on the calling thread. A test that limits allocations depends on this,
  // because the limit is thread_local.
  if (serial) {
    for (int slot = 0; slot < slots; ++slot) run(slot);
    return;
  }
  std::vector<std::thread> threads;
  for (int slot = 0; slot < slots; ++slot) threads.emplace_back(run, slot);
  for (std::thread& t : threads) t.join();
}

// The records behind the tiles every map of these tests has.
int closeMap(ShmapWriter& w) {
  // Both records must be given before close, which completes the file. Their values are constant,
  // so two maps with the same tiles can be compared byte for byte.
  const double camera[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 4, 5, 6};
  w.setCameraTransform(camera);
  w.addMetaText("key", "value");
  return w.close();
}

Bytes writeInOrder(const std::string& path, int level, const std::vector<std::vector<int>>& orders, bool serial,
                   std::size_t budget = ShmapWriter::kDefaultReorderBudget) {
  // The writer gets as many slots as there are orders, one for each list. The checks are EXPECT
  // because the fatal ASSERT forms return without a value and cannot be used in a function that
  // returns one.
  ShmapWriter w;
  const int window[4] = {0, 0, 100, 70};
  EXPECT_EQ(w.open(path.c_str(), window, window, 32, 16, 1.0f, kExportChannels, level, static_cast<int>(orders.size()),
                   false),
            0);
  w.setReorderBudget(budget);
  addExportChannels(w);
  writeTiles(w, orders, serial);
  EXPECT_EQ(closeMap(w), 0);
  return load(path);
}

// Every pixel's count and fragments as the reader loads them.
Bytes fragmentsOf(const std::string& path) {
  ShmapReader r;
  Bytes out;
  KUtils::ErrorCode e = r.open(path.c_str(), 0, nullptr, 1);
  if (!e.getHead()) e = loadAll(r);
  EXPECT_EQ(e.getHead(), nullptr) << messages(e);
  if (e.getHead()) return out;
  // Puts down each pixel's count followed by its fragments, row by row. The result depends on
  // neither block order nor compression, so it can compare maps whose files differ.
  for (int y = 0; y < 70; ++y)
    for (int x = 0; x < 100; ++x) {
      const int i = x + y * r.gridWidth;
      out.put(r.countGrid[i]);
      if (r.countGrid[i] > 0) out.raw(r.fragmentGrid[i], static_cast<std::size_t>(r.countGrid[i]) * 36);
    }
  return out;
}

// Lists from up to but not including to; with a negative step it counts down, so (19, -1, -1)
// gives 19 to 0. The step must not be zero, or the loop may never end.
std::vector<int> tileRange(int from, int to, int step = 1) {
  std::vector<int> v;
  for (int t = from; step > 0 ? t < to : t > to; t += step) v.push_back(t);
  return v;
}

// The bytes of a map do not tell how many threads wrote it or in which
// order they finished its tiles: the blocks are in tile order.
TEST(ShmapWriter, BlocksLieInTileOrderWhateverOrderTheTilesFinish) {
  KaloTest::TempFolder dir;
  struct Case {
    const char* what;
    std::vector<std::vector<int>> orders;
    bool serial;
  };
  std::vector<int> shuffled = tileRange(0, 20);
  // Rotating by 7 puts tiles 7 to 19 first and 0 to 6 after them. The swap then exchanges tile 9
  // at index 2 with tile 2 at index 15, so the order has jumps in both directions.
  std::rotate(shuffled.begin(), shuffled.begin() + 7, shuffled.end());
  std::swap(shuffled[2], shuffled[15]);
  const Case cases[] = {
      {"one slot, last tile first", {tileRange(19, -1, -1)}, true},
      {"one slot, shuffled", {shuffled}, true},
      {"four slots one after another, each a column",
       {{0, 4, 8, 12, 16}, {1, 5, 9, 13, 17}, {2, 6, 10, 14, 18}, {3, 7, 11, 15, 19}},
       true},
      {"four threads, each a row and a half",
       {tileRange(0, 5), tileRange(5, 10), tileRange(10, 15), tileRange(15, 20)},
       false},
      {"three threads, one with the first tile last",
       {{1, 2, 3, 4, 5, 6, 0}, tileRange(7, 14), tileRange(14, 20)},
       false},
  };
  for (int level : {0, 3}) {
    SCOPED_TRACE(level);
    const std::string path = dir.file("ordered" + std::to_string(level) + ".klsm");
    // The reference comes from one slot finishing the tiles in ascending order. Each case must
    // give these same bytes, and the fragments are compared as well, so a failure shows whether
    // content or just placement changed.
    const Bytes ordered = writeInOrder(path, level, {tileRange(0, 20)}, true);
    const Bytes fragments = fragmentsOf(path);
    ASSERT_FALSE(fragments.empty());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const std::string other = dir.file("other.klsm");
      EXPECT_TRUE(writeInOrder(other, level, c.orders, c.serial) == ordered) << "the bytes differ";
      EXPECT_TRUE(fragmentsOf(other) == fragments);
    }
  }
}

// Tiles that never come (a render region, a stopped render) hold no later
// tile back for good: close writes the held ones, in tile order.
TEST(ShmapWriter, TilesThatNeverComeHoldNothingBackPastClose) {
  KaloTest::TempFolder dir;
  for (int level : {0, 3}) {
    SCOPED_TRACE(level);
    std::vector<int> without = tileRange(0, 20);
    // Tile 3 is left out of both runs. In the reversed run the tiles wait for it and for the tiles
    // in front of them, and those still held are written by close; the bytes must equal the
    // forward run's.
    without.erase(without.begin() + 3);
    std::vector<int> reversed(without.rbegin(), without.rend());
    const Bytes forward = writeInOrder(dir.file("forward.klsm"), level, {without}, true);
    EXPECT_TRUE(writeInOrder(dir.file("backward.klsm"), level, {reversed}, true) == forward);
    ShmapReader r;
    ASSERT_EQ(r.open(dir.file("backward.klsm").c_str(), 0, nullptr, 1).getHead(), nullptr);
    EXPECT_EQ(r.tileMap[3], 0u);
    // Of the tiles that were flushed only tile 0 has no entry in the map, because it has no
    // fragments.
    for (int t : without) EXPECT_EQ(r.tileMap[t] != 0, t != 0) << t;
    // The offsets increase with the tile: the blocks are in tile order.
    std::uint64_t last = 0;
    for (int t : without)
      if (r.tileMap[t]) {
        EXPECT_GT(r.tileMap[t], last) << t;
        last = r.tileMap[t];
      }
  }
}

// A block that finishes before the tiles in front of it waits in memory, no
// more than the budget; past it the lowest held tiles are written at once,
// and the file still holds every fragment.
TEST(ShmapWriter, HeldBlocksStayWithinTheReorderBudget) {
  KaloTest::TempFolder dir;
  const Bytes fragments = [&] {
    writeInOrder(dir.file("reference.klsm"), 0, {tileRange(0, 20)}, true);
    return fragmentsOf(dir.file("reference.klsm"));
  }();
  for (std::size_t budget : {std::size_t(0), std::size_t(20000), ShmapWriter::kDefaultReorderBudget}) {
    SCOPED_TRACE(budget);
    ShmapWriter w;
    const std::string path = dir.file("budget.klsm");
    const int window[4] = {0, 0, 100, 70};
    ASSERT_EQ(w.open(path.c_str(), window, window, 32, 16, 1.0f, kExportChannels, 0, 1, false), 0);
    w.setReorderBudget(budget);
    addExportChannels(w);
    std::size_t most = 0;
    // Going from the last tile down is the hardest case for the budget, since tile 0 is what the
    // others wait for and it comes last.
    for (int tile = 19; tile >= 0; --tile) {
      writeTiles(w, {{tile}}, true);
      const std::size_t heldNow = w.getHeldBytes();
      EXPECT_LE(heldNow, budget) << tile;
      most = std::max(most, heldNow);
    }
    // The first tile came last: nothing is held once it is in.
    EXPECT_EQ(w.getHeldBytes(), 0u);
    if (budget == ShmapWriter::kDefaultReorderBudget) {
      // Tiles 19 down to 1 are all waiting at the peak. Their counts alone take 19 * 2048 = 38912
      // bytes, and the fragments come on top, hence strictly more.
      EXPECT_GT(most, 19u * 32 * 16 * 4);
    } else if (budget == 20000) {
      // Tile 19 covers 4 by 6 pixels of the image, so it takes at most 2048 + 96 * 36 = 5504 bytes
      // and fits into 20000. A full tile such as 17 has more than 960 pixels' worth of fragments
      // only where rows are complete, so the test asks merely that something was held.
      EXPECT_GT(most, 0u);
    }
    ASSERT_EQ(w.close(), 0);
    EXPECT_TRUE(fragmentsOf(path) == fragments);
  }
}

// What a held tile is: a tile flushed without fragments is in (it lets the
// tiles behind it go), a held tile flushed again keeps one block, and a
// block from elsewhere for a held tile is refused as for a written one.
TEST(ShmapWriter, HeldTilesAndTilesWithoutFragments) {
  KaloTest::TempFolder dir;
  ShmapWriter w;
  const std::string path = dir.file("held.klsm");
  const int window[4] = {0, 0, 100, 70};
  ASSERT_EQ(w.open(path.c_str(), window, window, 32, 16, 1.0f, kExportChannels, 0, 1, false), 0);
  addExportChannels(w);
  writeTiles(w, {{3}}, true);
  const std::size_t one = w.getHeldBytes();
  EXPECT_EQ(
      one, 32u * 16 * 4 + 36u * [] {
        int n = 0;
        for (int y = 0; y < 16; ++y)
          for (int x = 96; x < 100; ++x) n += fragmentsAt(x, y);
        return n;
      }());
  writeTiles(w, {{3}}, true);
  EXPECT_EQ(w.getHeldBytes(), one) << "the tile again replaces its held block";
  const unsigned char block[4] = {1, 2, 3, 4};
  // The tile is still in memory and not in the file, yet the foreign block gets the same answer of
  // 1 as for a tile already written, so the held one is kept.
  EXPECT_EQ(w.writeTileBlock(3, 0, false, 4, block), 1);
  // Flushing an empty tile records that it has come, although it stores nothing. Without that,
  // tile 3 would go on waiting after tiles 0 and 1 are in.
  w.beginTile(0, 64, 0);  // tile 2, no fragments
  EXPECT_EQ(w.flushTile(0), 0);
  writeTiles(w, {{1}}, true);
  EXPECT_GT(w.getHeldBytes(), one);
  // Tile 0 has no fragments either, but its arrival closes the gap at the front, and the held
  // blocks of tiles 1 and 3 go out in order.
  writeTiles(w, {{0}}, true);
  EXPECT_EQ(w.getHeldBytes(), 0u) << "tiles 1 to 3 are in once tile 0 is";
  writeTiles(w, {tileRange(4, 20)}, true);
  ASSERT_EQ(closeMap(w), 0);
  // The same tiles in order.
  ShmapWriter ordered;
  const std::string reference = dir.file("ordered.klsm");
  ASSERT_EQ(ordered.open(reference.c_str(), window, window, 32, 16, 1.0f, kExportChannels, 0, 1, false), 0);
  addExportChannels(ordered);
  writeTiles(ordered, {{0, 1}}, true);
  ordered.beginTile(0, 64, 0);
  writeTiles(ordered, {tileRange(3, 20)}, true);
  ASSERT_EQ(closeMap(ordered), 0);
  EXPECT_TRUE(load(path) == load(reference));
}

// Without memory to hold a block that finished early, the writer writes it
// at once, out of tile order, and the file still holds every fragment.
TEST(ShmapWriter, ABlockWithoutMemoryToWaitIsWrittenAtOnce) {
  KaloTest::TempFolder dir;
  writeInOrder(dir.file("reference.klsm"), 0, {tileRange(0, 20)}, true);
  ShmapWriter w;
  const std::string path = dir.file("nomemory.klsm");
  const int window[4] = {0, 0, 100, 70};
  ASSERT_EQ(w.open(path.c_str(), window, window, 32, 16, 1.0f, kExportChannels, 0, 1, false), 0);
  addExportChannels(w);
  writeTiles(w, {{5}}, true);
  EXPECT_GT(w.getHeldBytes(), 0u);
  // Tile 7's block needs at least its 2048 bytes of counts, so the copy that would let it wait
  // cannot be allocated. The serial flag matters, because the limit acts on this thread only.
  failAllocationsFrom = 1024;
  writeTiles(w, {{7}}, true);
  // The limit is lifted straight after the flush, before the test allocates for its own vectors
  // and messages.
  failAllocationsFrom = 0;
  const std::size_t held = w.getHeldBytes();
  // The remaining tiles, without 5, which is held, and 7, which is already in the file. Once 0 to
  // 4 have come, tile 5 can leave memory.
  std::vector<int> rest = {0, 1, 2, 3, 4, 6};
  for (int t : tileRange(8, 20)) rest.push_back(t);
  writeTiles(w, {rest}, true);
  ASSERT_EQ(closeMap(w), 0);
  EXPECT_EQ(
      held, 32u * 16 * 4 + 36u *
                               [] {
                                 int n = 0;
                                 for (int y = 16; y < 32; ++y)
                                   for (int x = 32; x < 64; ++x) n += fragmentsAt(x, y);
                                 return n;
                               }())
      << "tile 5 alone is held";
  EXPECT_TRUE(fragmentsOf(path) == fragmentsOf(dir.file("reference.klsm")));
  ShmapReader r;
  ASSERT_EQ(r.open(path.c_str(), 0, nullptr, 1).getHead(), nullptr);
  // Offsets show the order of writing: tile 7 was written while tile 1 had yet to come, so it lies
  // in front of it.
  EXPECT_LT(r.tileMap[7], r.tileMap[1]) << "tile 7 went first";
}

TEST(ShmapWriter, InMemoryBlocksAreAppendedUnchanged) {
  KaloTest::TempFolder dir;
  for (int level : {0, 6}) {
    SCOPED_TRACE(level);
    ShmapWriter node;
    const int window[4] = {0, 0, 40, 20};
    ASSERT_EQ(node.open(nullptr, window, window, 16, 16, 1.0f, kExportChannels, level, 1, true), 0);
    addExportChannels(node);
    node.beginTile(0, 16, 0);
    unsigned char* f = node.allocFragments(0, 20, 3, 2);
    exportFragment(node, f, 20, 3, 0);
    exportFragment(node, f + 36, 20, 3, 1);
    node.setPixel(0, 20, 3, 2, f);
    // Flushing without a file fails but does not spoil the writer: the tile is only ended, and
    // after it is built again getTileBlock works.
    EXPECT_EQ(node.flushTile(0), -1);  // no file to flush to
    // flushTile made the builder inactive: fill it again.
    node.beginTile(0, 16, 0);
    f = node.allocFragments(0, 20, 3, 2);
    exportFragment(node, f, 20, 3, 0);
    exportFragment(node, f + 36, 20, 3, 1);
    node.setPixel(0, 20, 3, 2, f);
    // A null buffer asks for the size and leaves the tile in place, so the copy can follow.
    const int size = node.getTileBlock(0, nullptr, 0);
    ASSERT_GT(size, 8);
    std::vector<unsigned char> wrong(size + 1, 0xEE);
    // A size that does not match copies nothing and still returns 0, the same as a successful
    // copy. The caller cannot tell from the result, so it must pass exactly the size it was given.
    EXPECT_EQ(node.getTileBlock(0, wrong.data(), size + 1), 0);
    EXPECT_TRUE(std::all_of(wrong.begin(), wrong.end(), [](unsigned char b) { return b == 0xEE; }));
    // The wrong size ended the tile: build it once more for the real copy.
    node.beginTile(0, 16, 0);
    f = node.allocFragments(0, 20, 3, 2);
    exportFragment(node, f, 20, 3, 0);
    exportFragment(node, f + 36, 20, 3, 1);
    node.setPixel(0, 20, 3, 2, f);
    // The block fills the buffer its size asks for: an uncompressed block is
    // the counts and fragments alone, no byte of the buffer left as it was.
    const int blockBytes = node.getTileBlock(0, nullptr, 0);
    if (level == 0) {
      // 256 counts of 4 bytes and two fragments of 36: 1024 + 72 = 1096 bytes.
      EXPECT_EQ(blockBytes, 16 * 16 * 4 + 2 * 36);
    }
    std::vector<unsigned char> block(static_cast<std::size_t>(blockBytes), 0xEE);
    ASSERT_EQ(node.getTileBlock(0, block.data(), static_cast<int>(block.size())), 0);
    if (level == 0) {
      std::int32_t count;
      // Pixel (20, 3) is local (4, 3) in the tile that starts at x = 16, so its count is entry 4 +
      // 3 * 16 = 52, at byte 208.
      std::memcpy(&count, block.data() + (4 + 3 * 16) * 4, 4);
      EXPECT_EQ(count, 2);
      EXPECT_EQ(std::memcmp(block.data() + block.size() - 36, f + 36, 36), 0) << "the last fragment ends the block";
    }
    EXPECT_EQ(node.close(), 0);

    const std::string path = dir.file("merged" + std::to_string(level) + ".klsm");
    ShmapWriter client;
    ASSERT_EQ(client.open(path.c_str(), window, window, 16, 16, 1.0f, kExportChannels, level, 1, false), 0);
    addExportChannels(client);
    // With true the position is in pixels, and (20, 3) falls into tile (1, 0). The next call names
    // the same tile by its number with false and is told 1, already there.
    EXPECT_EQ(client.writeTileBlock(20, 3, true, static_cast<int>(block.size()), block.data()), 0);
    EXPECT_EQ(client.writeTileBlock(1, 0, false, static_cast<int>(block.size()), block.data()), 1);
    ASSERT_EQ(client.close(), 0);
    ShmapReader r;
    ASSERT_EQ(r.open(path.c_str(), 0, nullptr, 1).getHead(), nullptr);
    ASSERT_EQ(loadAll(r).getHead(), nullptr);
    const int i = 20 + 3 * r.gridWidth;
    ASSERT_EQ(r.countGrid[i], 2);
    std::vector<unsigned char> expected(36);
    exportFragment(client, expected.data(), 20, 3, 1);
    EXPECT_EQ(std::memcmp(r.fragmentGrid[i] + 36, expected.data(), 36), 0);
  }
}

TEST(ShmapWriter, FailuresAreStickyAndCloseSaysSo) {
  KaloTest::TempFolder dir;
  const int window[4] = {0, 0, 8, 8};
  ShmapWriter w;
  // Three ways for open itself to fail: a folder that does not exist, a compression level of 10
  // where zlib ends at 9, and a tile width of zero.
  EXPECT_EQ(w.open(dir.file("no/such/folder/x.klsm").c_str(), window, window, 8, 8, 1.0f, 1, 0, 1, false), -1);
  EXPECT_EQ(w.open(dir.file("x.klsm").c_str(), window, window, 8, 8, 1.0f, 1, 10, 1, false), -1);
  EXPECT_EQ(w.open(dir.file("x.klsm").c_str(), window, window, 0, 8, 1.0f, 1, 0, 1, false), -1);
  // An in-memory writer asked to append a block has failed for good.
  ASSERT_EQ(w.open(nullptr, window, window, 8, 8, 1.0f, 1, 0, 1, true), 0);
  w.addChannel("Z", 5, 1, 4);
  const unsigned char b[4] = {};
  // Appending needs a file, and unlike a failed flush this error stays: the tile begun afterwards
  // yields no block and close reports -1, until the next open resets the writer.
  EXPECT_EQ(w.writeTileBlock(0, 0, false, 4, b), -1);
  EXPECT_TRUE(w.hasFailed());
  w.beginTile(0, 0, 0);
  EXPECT_EQ(w.getTileBlock(0, nullptr, 0), -1);
  EXPECT_EQ(w.close(), -1);
  // The next open starts clean.
  ASSERT_EQ(w.open(dir.file("y.klsm").c_str(), window, window, 8, 8, 1.0f, 1, 0, 1, false), 0);
  w.addChannel("Z", 5, 1, 4);
  EXPECT_EQ(w.close(), 0);
}

// A file that cannot grow past 64 KiB: the block that would pass it fails
// to write, later tiles are skipped and close says so.
TEST(ShmapWriter, CloseAfterAFailedFileWrite) {
  KaloTest::TempFolder dir;
  const std::string path = dir.file("full.klsm");
  rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  // By default SIGXFSZ ends the process when a write passes the size limit. Ignored, it lets the
  // write fail with an error the writer can see.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  // Only the soft limit is lowered. An unprivileged process cannot raise a lowered hard limit
  // again, and the limit has to be restored below.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int window[4] = {0, 0, 256, 256};
  ShmapWriter w;
  // The result is kept and not asserted at once: a fatal assertion here would leave the test with
  // the small limit and the ignored signal still in force for the tests after it.
  const int opened = w.open(path.c_str(), window, window, 64, 64, 1.0f, kExportChannels, 0, 1, false);
  int flushes = 0, failures = 0;
  if (opened == 0) {
    addExportChannels(w);
    for (int ty = 0; ty < 256; ty += 64)
      for (int tx = 0; tx < 256; tx += 64) {
        w.beginTile(0, tx, ty);
        for (int y = ty; y < ty + 64; ++y)
          for (int x = tx; x < tx + 64; ++x) {
            unsigned char* f = w.allocFragments(0, x, y, 1);
            exportFragment(w, f, x, y, 0);
            w.setPixel(0, x, y, 1, f);
          }
        ++flushes;
        // One fragment on each pixel makes a block of 16384 + 4096 * 36 = 163840 bytes, so a
        // single tile is already past 65536. The loop goes on to show that later flushes return
        // after the failure.
        failures += w.flushTile(0) != 0;
      }
  }
  // The writer is closed while the limit still applies, so its result reflects the full file; only
  // then are limit and signal handler put back.
  const int closed = opened == 0 ? w.close() : 0;
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous);
  ASSERT_EQ(opened, 0);
  EXPECT_GT(failures, 0);
  EXPECT_EQ(flushes, 16);
  EXPECT_TRUE(w.hasFailed());
  EXPECT_EQ(closed, -1);
}

// ---------------------------------------------------------------------------
// The reader over hand-made files: one float channel, 4 x 4 tiles.

Bytes depthTile(int tw, int th, const std::vector<std::uint32_t>& counts) {
  // Depths are numbered 1, 2, 3 and so on through the whole tile in pixel order, so a value tells
  // where it came from. Counts {2, 0, 1} give pixel 0 the depths 1 and 2, and pixel 2 the depth 3.
  Bytes data;
  float v = 1.0f;
  std::uint32_t total = 0;
  for (std::uint32_t c : counts) total += c;
  for (std::uint32_t i = 0; i < total; ++i) data.put(v++);
  return tileContent(tw, th, counts, data);
}

// Saves the bytes and opens them, keeping the error unchecked so that refused files can use it.
// Tiles are not loaded here; a test does that itself. As the folder is the first member, it is
// removed after the reader is gone.
struct Opened {
  KaloTest::TempFolder dir;
  ShmapReader reader;
  KUtils::ErrorCode error;
  Opened(const Bytes& bytes, int sortFlags = 0) {
    const std::string path = dir.file("t.klst");
    save(path, bytes);
    error = reader.open(path.c_str(), sortFlags, nullptr, 2);
  }
};

TEST(ShmapReader, HeaderLengths) {
  struct Case {
    std::uint64_t length;
    int displayWidth;
  };
  // 20 bytes is the short header of four ints and the compression, 48 the full one, and 100 a
  // header with more than the reader knows. Fields that are absent fall back to the data size for
  // the display window and to an aspect of 1.
  for (const Case& c : {Case{20, 4}, Case{48, 4}, Case{100, 4}}) {
    Tiled t;
    t.headerLength = c.length;
    t.blocks = {depthTile(4, 4, {1, 0, 2})};
    // The 17 bytes are key length 4, key 1, type 4, value length 4 and value 4. This entry lies
    // behind the tiles, so finding it shows that the reader stepped over the header by its
    // recorded length.
    t.beforeEnd = Bytes().put(Shmap::kTagMetaInfo).put(std::uint64_t(17)).put(1u).text("k").put(1u).put(4u).put(7);
    Opened o(build(t));
    ASSERT_EQ(o.error.getHead(), nullptr) << c.length << messages(o.error);
    EXPECT_EQ(o.reader.dataWindow[2], 4);
    EXPECT_EQ(o.reader.displayWindow[0], 0);
    EXPECT_EQ(o.reader.displayWindow[2], c.displayWidth);
    EXPECT_EQ(o.reader.pixelAspect, 1.0f);
    // What follows the header was found: the meta entry and the tile.
    ASSERT_NE(o.reader.metaInfo, nullptr);
    EXPECT_EQ(o.reader.metaInfo->type, 1u);
    ASSERT_EQ(loadAll(o.reader).getHead(), nullptr);
    EXPECT_EQ(o.reader.countGrid[2], 2);
  }
  Tiled t;
  // 16 bytes hold the four sizes but end before the compression field, so the header is refused.
  t.headerLength = 16;
  Opened o(build(t));
  EXPECT_EQ(newest(o.error), "Error reading file header");
}

TEST(ShmapReader, EdgeTilesHoldFullTileCounts) {
  Tiled t;
  t.width = t.height = 100;
  t.tileWidth = t.tileHeight = 64;
  std::vector<std::uint32_t> counts(64 * 64, 0);
  // Tile (1, 1) starts at (64, 64), so (99, 99) is local (35, 35). The row step is 64, although
  // just 36 columns of this tile lie inside the image: edge tiles store counts for their full
  // size.
  counts[35 + 35 * 64] = 1;  // pixel (99, 99) of the last tile
  // An empty entry stands for a tile without a block, so three of the four tiles are absent and
  // their pixels keep null pointers.
  t.blocks = {Bytes(), Bytes(), Bytes(), depthTile(64, 64, counts)};
  Opened o(build(t));
  ASSERT_EQ(o.error.getHead(), nullptr) << messages(o.error);
  EXPECT_EQ(o.reader.tilesAcross, 2);
  EXPECT_EQ(o.reader.tilesDown, 2);
  ASSERT_EQ(loadAll(o.reader).getHead(), nullptr);
  EXPECT_EQ(o.reader.gridWidth, 128);
  EXPECT_EQ(o.reader.countGrid[99 + 99 * 128], 1);
  EXPECT_EQ(o.reader.fragmentGrid[0], nullptr);
  EXPECT_EQ(o.reader.countGrid[100 + 99 * 128], 0);
}

TEST(ShmapReader, RecordsRefusedAndSkipped) {
  struct Case {
    const char* name;
    std::function<void(Tiled&)> change;
    const char* message;  // null: opens
  };
  // Each row alters one thing in a valid file of one 4 x 4 tile. Tag 0x80000009 comes with a
  // length and can be stepped over, while tag 9 has none, so the reader cannot find the next
  // record and must stop.
  const Case cases[] = {
      {"unknown with length",
       [](Tiled& t) { t.afterHeader.put(0x80000009u).put(std::uint64_t(12)).put(1).put(2).put(3); }, nullptr},
      {"unknown without length", [](Tiled& t) { t.afterHeader.put(9u); }, "Unknown tag (9) - cease further parsing\n"},
      {"no tile map", [](Tiled& t) { t.tileMap = false; },
       "Missing tags: header found (1), channel info (1), tile data (1), tile map (0)"},
      {"version", [](Tiled& t) { t.version = 0x300; }, "Unsupported version (768)\n"},
      {"compression 2", [](Tiled& t) { t.compression = 2; },
       "Error reading file header (data w=4, data h=4, tile w=4, tile h=4, compression=2)"},
      {"zero tile width", [](Tiled& t) { t.tileWidth = 0; },
       "Error reading file header (data w=4, data h=4, tile w=0, tile h=4, compression=0)"},
      {"too many tiles",
       [](Tiled& t) {
         // 2000000000 squared is 4 * 10^18 tiles, far past what 32 bits can count, so the size has
         // to be refused before a tile map is allocated for it.
         t.width = t.height = 2000000000;
         t.tileWidth = t.tileHeight = 1;
         t.blocks.clear();
         t.tileMap = false;
       },
       "Image too large (data w=2000000000, data h=2000000000, tile w=1, tile h=1)"},
      {"duplicate header",
       [](Tiled& t) {
         t.afterHeader.put(Shmap::kTagHeader).put(std::uint64_t(20)).put(4).put(4).put(4).put(4).put(0u);
       },
       "Duplicate HEADER tag"},
      {"channel size", [](Tiled& t) { t.channels[0].size = 17; }, "Incorrect channel size (17)\n"},
      {"window past the integer range", [](Tiled& t) { t.xMin = 0x7FFFFFFF - 2; },
       "Error reading file header (windows beyond the integer range)"},
      {"any channel type", [](Tiled& t) { t.channels[0].type = 0x7FFFFFFF; }, nullptr},
      {"negative channel size", [](Tiled& t) { t.channels[0].size = -4; }, "Incorrect channel size (-4)\n"},
      {"channel name", [](Tiled& t) { t.channels[0].name.assign(257, 'n'); }, "Channel length too large (257)\n"},
      {"short camera", [](Tiled& t) { t.afterHeader.put(Shmap::kTagCameraTM).put(std::uint64_t(8)).put(0.0); },
       "Error reading camera transform (0)"},
      {"record past the end", [](Tiled& t) { t.beforeEnd.put(0x80000009u).put(std::uint64_t(1) << 62); },
       "Tag length beyond the end of the file (tag=0x80000009)\n"},
      {"meta past the end",
       [](Tiled& t) {
         // The record's own 13 bytes are consistent (4 + 1 + 4 + 4), but the value length inside
         // claims a million bytes that the file does not have.
         t.beforeEnd.put(Shmap::kTagMetaInfo).put(std::uint64_t(13)).put(1u).text("k").put(0u).put(1000000u);
       },
       "Meta data length beyond the end of the file (1000000)"},
      {"meta key", [](Tiled& t) { t.beforeEnd.put(Shmap::kTagMetaInfo).put(std::uint64_t(4)).put(2000u); },
       "Meta info key size too long (2000)"},
      {"short tile map",
       [](Tiled& t) {
         t.width = 8;
         t.blocks = {Bytes(), Bytes()};
         t.beforeEnd.clear();
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tiled t;
    t.blocks = {depthTile(4, 4, {1})};
    // The change is applied after the default block is set, so a row can also replace or clear the
    // blocks.
    c.change(t);
    Opened o(build(t));
    if (!c.message) {
      EXPECT_EQ(o.error.getHead(), nullptr) << messages(o.error);
      EXPECT_EQ(o.reader.state, 1);
      continue;
    }
    EXPECT_EQ(newest(o.error), c.message) << messages(o.error);
    if (std::strncmp(c.message, "Missing", 7) == 0) {
      EXPECT_EQ(o.reader.state, 0);
    }
  }
  // A tile map shorter than the tiles.
  Tiled t;
  t.width = 8;
  t.blocks = {depthTile(4, 4, {1})};
  Bytes b = build(t);
  Bytes cut;
  // Rebuild with a one-tile map for two tiles.
  t.tileMap = false;
  // The builder's own map is switched off and this one put in its place: 8 bytes, a single 64-bit
  // entry, for an image of two tiles.
  t.beforeEnd.put(Shmap::kTagTileMap).put(std::uint64_t(8)).put(std::uint64_t(0));
  Opened o(build(t));
  EXPECT_EQ(newest(o.error), "Error reading tile map (1)");
}

TEST(ShmapReader, NotAShadeMap) {
  KaloTest::TempFolder dir;
  ShmapReader r;
  EXPECT_EQ(newest(r.open(dir.file("missing.klst").c_str(), 0, nullptr, 1)),
            "Could not open (" + dir.file("missing.klst") + ")");
  const std::string other = dir.write("other.klst", "KLSX0000");
  EXPECT_EQ(newest(r.open(other.c_str(), 0, nullptr, 1)), "File open failed: format not recognized");
  const std::string empty = dir.write("empty.klst", "");
  EXPECT_EQ(newest(r.open(empty.c_str(), 0, nullptr, 1)), "Failed reading KLST header (-1)\n");
  const std::string fifo = dir.file("fifo.klst");
  // Opening a pipe for reading normally waits until a writer appears, so this also shows that the
  // reader turns the pipe away and does not hang. The directory below gets the same message.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(newest(r.open(fifo.c_str(), 0, nullptr, 1)), "Could not open (" + fifo + ")");
  EXPECT_EQ(newest(r.open(dir.path.c_str(), 0, nullptr, 1)), "Could not open (" + dir.path + ")");
  const int rect[4] = {0, 0, 1, 1};
  EXPECT_EQ(newest(r.loadTiles(rect, 0, 0, 0, true)), "Shademap not opened");
}

TEST(ShmapReader, LoadRequestsOutsideTheGrid) {
  Tiled t;
  t.width = 8;
  t.blocks = {depthTile(4, 4, {1}), depthTile(4, 4, {0, 2})};
  Opened o(build(t));
  ASSERT_EQ(o.error.getHead(), nullptr);
  o.reader.setThreadSlots(1);
  // The grid has room for one tile while the file has two, so the two-tile request is too large
  // for the grid even though it is valid for the file.
  o.reader.allocateTileGrid(1, 1, false);
  const int both[4] = {0, 0, 2, 1};
  EXPECT_EQ(newest(o.reader.loadTiles(both, 0, 0, 0, true)),
            "Attempt to load tile region outside the allocated frame buffer");
  const int bad[4] = {0, -1, 1, 1};
  EXPECT_EQ(newest(o.reader.loadTiles(bad, 0, 0, 0, true)), "Invalid tile coordinates");
  // The second tile into grid tile 0; then tiles beyond the file's grid
  // count as absent and clear their area.
  const int second[4] = {1, 0, 1, 1};
  ASSERT_EQ(o.reader.loadTiles(second, 0, 0, 0, true).getHead(), nullptr);
  EXPECT_EQ(o.reader.countGrid[1], 2);
  // Column 5 does not exist in a file two tiles across. The request succeeds and empties the grid
  // tile, so fragments of the earlier load do not remain.
  const int beyond[4] = {5, 0, 1, 1};
  ASSERT_EQ(o.reader.loadTiles(beyond, 0, 0, 0, true).getHead(), nullptr);
  EXPECT_EQ(o.reader.countGrid[1], 0);
  EXPECT_EQ(o.reader.fragmentGrid[1], nullptr);
}

TEST(ShmapReader, CompressedBlocks) {
  const Bytes content = depthTile(4, 4, {2, 0, 1});
  struct Case {
    const char* name;
    Bytes block;
    bool longHeaders;
    const char* message;
  };
  Bytes early = compressedBlock(content);
  {
    // 12 bytes more recorded than the zlib stream holds.
    std::uint32_t c;
    std::memcpy(&c, early.data(), 4);
    // The first four bytes are the compressed size. It is raised by 12 and the block padded by as
    // much, so the block itself is complete and only the zlib stream inside ends too soon.
    c += 12;
    std::memcpy(early.data(), &c, 4);
    early.resize(early.size() + 12, 0);
  }
  Bytes oversized = compressedBlock(content);
  {
    const std::uint32_t u = 2000000001u;
    // Bytes 4 to 7 are the size after inflating. The claim of 2000000001 must be refused from the
    // header, before a buffer of that size is asked for.
    std::memcpy(oversized.data() + 4, &u, 4);
  }
  Bytes garbage = compressedBlock(content);
  // The short header is 8 bytes, so these are the third and fourth bytes of the zlib stream, just
  // behind its own two-byte header.
  garbage[10] ^= 0xFF;
  garbage[11] ^= 0xFF;
  const Case cases[] = {
      {"short header", compressedBlock(content), false, nullptr},
      {"long header", compressedBlock(content, true), true, nullptr},
      {"ends early", early, false, "Inflate error: 12 bytes after Z_STREAM_END"},
      {"too large", oversized, false, "error reading compressed header"},
      {"damaged", garbage, false, nullptr},
  };
  Pool pool;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tiled t;
    t.compression = 1;
    t.longHeaders = c.longHeaders;
    t.blocks = {c.block};
    KaloTest::TempFolder dir;
    save(dir.file("z.klst"), build(t));
    ShmapReader r;
    KUtils::ErrorCode e = r.open(dir.file("z.klst").c_str(), 0, pool.manager, 2);
    // Damaged blocks do not keep the file from opening, as blocks are read when tiles are loaded.
    // The failure then comes from loadAll and closes the reader.
    ASSERT_EQ(e.getHead(), nullptr) << messages(e);
    EXPECT_EQ(r.longBlockHeaders, c.longHeaders);
    e = loadAll(r);
    if (std::strcmp(c.name, "damaged") == 0) {
      ASSERT_NE(e.getHead(), nullptr);
      // Only the start of the message is compared, because the rest depends on what zlib reports
      // for the damaged data.
      EXPECT_EQ(std::string(newest(e)).rfind("Inflate error (", 0), 0u) << messages(e);
      EXPECT_EQ(r.state, 0);  // an error closes the reader
      continue;
    }
    if (c.message) {
      EXPECT_EQ(newest(e), c.message) << messages(e);
      EXPECT_EQ(r.state, 0);
      continue;
    }
    ASSERT_EQ(e.getHead(), nullptr) << messages(e);
    EXPECT_EQ(r.countGrid[0], 2);
    EXPECT_EQ(r.countGrid[2], 1);
    float v;
    std::memcpy(&v, r.fragmentGrid[2], 4);
    EXPECT_EQ(v, 3.0f);
  }
}

TEST(ShmapReader, ClaimedFragmentCountsAreCheckedBeforeAllocating) {
  Pool pool;
  for (std::uint32_t compression : {0u, 1u}) {
    // The claims sit around the sign bit. With the second pixel's count of 1 added, 0xFFFFFFFF
    // wraps to 0 in 32 bits, and read as signed it is -1, so a careless total would look harmless.
    for (std::uint32_t claim : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(testing::Message() << compression << " " << claim);
      const Bytes content = tileContent(4, 4, {claim, 1}, Bytes().put(1.0f).put(2.0f));
      Tiled t;
      t.compression = compression;
      t.blocks = {compression ? compressedBlock(content) : content};
      KaloTest::TempFolder dir;
      save(dir.file("big.klst"), build(t));
      ShmapReader r;
      ASSERT_EQ(r.open(dir.file("big.klst").c_str(), 0, pool.manager, 2).getHead(), nullptr);
      r.setThreadSlots(1);
      r.allocateTileGrid(1, 1, false);
      const std::size_t before = KaloTest::heapBytes();
      const int rect[4] = {0, 0, 1, 1};
      KUtils::ErrorCode e = r.loadTiles(rect, 0, 0, 0, true);
      // At 4 bytes a fragment the smallest claim would need about 8 GiB, so a bound of 64 MiB
      // separates a checked count from a believed one while leaving room for ordinary buffers.
      EXPECT_LT(KaloTest::heapBytes(), before + (std::size_t(64) << 20));
      EXPECT_EQ(std::string(newest(e)).rfind("Fragment counts exceed the tile block", 0), 0u) << messages(e);
    }
  }
}

// Two threads loading different regions into one grid at once give the grid
// that loading them one after the other gives.
TEST(ShmapReader, TwoSlotsLoadingAtOnceMatchSerial) {
  KaloTest::TempFolder dir;
  Pool pool;
  for (int level : {0, 1}) {
    SCOPED_TRACE(level);
    const std::string path = dir.file("mt" + std::to_string(level) + ".klsm");
    ASSERT_EQ(writeMap(path, 96, 64, 16, 16, level, [](int x, int y) { return (x + 2 * y) % 4; }), 0);
    // Copies counts and fragment bytes, never the pointers, since two readers hold equal fragments
    // at different addresses.
    auto snapshot = [](const ShmapReader& r) {
      std::vector<unsigned char> out;
      for (std::size_t i = 0; i < r.countGrid.size(); ++i) {
        const std::int32_t n = r.countGrid[i];
        out.insert(out.end(), reinterpret_cast<const unsigned char*>(&n),
                   reinterpret_cast<const unsigned char*>(&n) + 4);
        if (n > 0) out.insert(out.end(), r.fragmentGrid[i], r.fragmentGrid[i] + n * r.fragmentSize);
      }
      return out;
    };
    ShmapReader serial;
    ASSERT_EQ(serial.open(path.c_str(), 0, pool.manager, 4).getHead(), nullptr);
    serial.setThreadSlots(2);
    serial.allocateTileGrid(6, 4, false);
    // The grid is 6 x 4 tiles and each region covers two full rows, so the areas do not overlap.
    // The bottom one is loaded at grid row 2 through slot 1, giving each thread a slot of its own.
    const int top[4] = {0, 0, 6, 2}, bottom[4] = {0, 2, 6, 2};
    ASSERT_EQ(serial.loadTiles(top, 0, 0, 0, true).getHead(), nullptr);
    ASSERT_EQ(serial.loadTiles(bottom, 0, 2, 1, true).getHead(), nullptr);
    const std::vector<unsigned char> expected = snapshot(serial);
    // A clash between the two loads depends on timing, so it is tried 20 times, each with a fresh
    // reader.
    for (int round = 0; round < 20; ++round) {
      ShmapReader r;
      ASSERT_EQ(r.open(path.c_str(), 0, pool.manager, 4).getHead(), nullptr);
      r.setThreadSlots(2);
      r.allocateTileGrid(6, 4, false);
      // The threads only store their errors; they are examined after both joins, when no load is
      // running any more.
      KUtils::ErrorCode a, b;
      std::thread one([&] { a = r.loadTiles(top, 0, 0, 0, true); });
      std::thread two([&] { b = r.loadTiles(bottom, 0, 2, 1, true); });
      one.join();
      two.join();
      ASSERT_EQ(a.getHead(), nullptr) << messages(a);
      ASSERT_EQ(b.getHead(), nullptr) << messages(b);
      ASSERT_EQ(snapshot(r), expected);
    }
  }
}

// Records the grid index reported for each loaded tile. Loading threads may report at the same
// time, so the counter is atomic and the vector is guarded by the mutex. The test reads seen
// without the lock, after loadAll has returned.
struct CountingCallback : ShmapTileCallback {
  std::atomic<int> calls{0};
  std::vector<int> seen;
  std::mutex lock;
  void tileLoaded(int gridIndex) override {
    ++calls;
    std::lock_guard<std::mutex> g(lock);
    seen.push_back(gridIndex);
  }
};

TEST(ShmapReader, TileCallbackOncePerTile) {
  KaloTest::TempFolder dir;
  Pool pool;
  for (int level : {0, 2}) {
    const std::string path = dir.file("cb" + std::to_string(level) + ".klsm");
    ASSERT_EQ(writeMap(path, 40, 20, 16, 16, level, [](int x, int) { return x < 16 ? 0 : 1; }), 0);
    ShmapReader r;
    CountingCallback cb;
    r.setTileCallback(&cb);
    ASSERT_EQ(r.open(path.c_str(), 0, pool.manager, 3).getHead(), nullptr);
    ASSERT_EQ(loadAll(r).getHead(), nullptr);
    EXPECT_EQ(cb.calls.load(), 6);
    std::sort(cb.seen.begin(), cb.seen.end());
    // The index is that of the tile's first pixel. 40 x 20 pixels make 3 x 2 tiles and a grid 48
    // wide, so the second row starts at 16 * 48 = 768. Tiles 0 and 768 have no fragments and are
    // reported as well; the sort removes the dependence on finishing order.
    EXPECT_EQ(cb.seen, (std::vector<int>{0, 16, 32, 48 * 16, 48 * 16 + 16, 48 * 16 + 32}));
  }
}

TEST(ShmapReader, SortingOnLoad) {
  KaloTest::TempFolder dir;
  const std::string path = dir.file("sorted.klsm");
  ASSERT_EQ(writeMap(path, 8, 8, 8, 8, 1, [](int, int) { return 3; }), 0);
  ShmapReader r;
  KUtils::ErrorCode e = r.open(path.c_str(), 3, nullptr, 2);
  ASSERT_EQ(e.getHead(), nullptr) << messages(e);
  // Flags 3 add four channels, from "A" to "BA", behind the stored ones. At two bytes each they
  // take 8, and the fragment grows from 36 to 44, so the stride below must come from the reader.
  EXPECT_EQ(r.channelCount, kExportChannels + 4);
  EXPECT_EQ(r.channels[kExportChannels].name, "A");
  EXPECT_EQ(r.channels[kExportChannels + 3].name, "BA");
  EXPECT_EQ(r.sortBytes, 8);  // half alpha: four half opacities
  EXPECT_EQ(r.fragmentSize, 44);
  ASSERT_EQ(loadAll(r).getHead(), nullptr);
  const ShmapChannelInfo& a = r.channels[kExportChannels];
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(r.countGrid[i], 3);
    float last = -1.0f;
    for (int k = 0; k < 3; ++k) {
      const unsigned char* f = r.fragmentGrid[i] + k * r.fragmentSize;
      const float depth = r.channels[0].getScalar(f + r.channels[0].offset);
      // Strictly greater, not just in order: no two fragments of a pixel may share a depth after
      // sorting.
      EXPECT_GT(depth, last);
      last = depth;
      EXPECT_GT(a.getScalar(f + a.offset), 0.0f);
    }
  }
  // Sorting needs the filter channel.
  const std::string plain = dir.file("plain.klsm");
  {
    ShmapWriter w;
    const int window[4] = {0, 0, 4, 4};
    // The file has depth and alpha but no filter channel, and is otherwise valid, so it is the
    // sort request that makes open fail.
    ASSERT_EQ(w.open(plain.c_str(), window, window, 4, 4, 1.0f, 2, 0, 1, false), 0);
    w.addChannel("DEEP_MIN", 138, 1, 4);
    w.addChannel("ALPHA", 2, 2, 12);
    ASSERT_EQ(w.close(), 0);
  }
  ShmapReader s;
  EXPECT_EQ(newest(s.open(plain.c_str(), 1, nullptr, 1)), "Sort requested but there is not usable zdepth channel");
}

// Several readers of one file at once, each on its own threads, share the
// process-wide queue.
TEST(ShmapReader, ManyReadersShareTheQueue) {
  KaloTest::TempFolder dir;
  const std::string path = dir.file("shared.klsm");
  ASSERT_EQ(writeMap(path, 64, 64, 16, 16, 4, [](int x, int y) { return (x ^ y) % 3; }), 0);
  Pool pool;
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int round = 0; round < 5; ++round) {
        ShmapReader r;
        // Each thread has its own readers, but all of them use one thread manager. Failures are
        // counted in an atomic and judged once after the joins, which gives one result for the 30
        // rounds.
        if (r.open(path.c_str(), 0, pool.manager, 3).getHead() || loadAll(r).getHead()) ++bad;
        for (int y = 0; y < 64; ++y)
          for (int x = 0; x < 64; ++x)
            if (r.countGrid[x + y * r.gridWidth] != (x ^ y) % 3) ++bad;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
