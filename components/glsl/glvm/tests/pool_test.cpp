// The boundary-tag pool: block sizes, splitting, coalescing, the roving
// start of the search, growth, and a long random run against a model.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>

#include "glvm/machine.h"
#include "glvm/pool.h"

using namespace KUtils;

namespace {

// The header is the 4-byte word just in front of the payload, and memcpy reads it without
// alignment or aliasing assumptions. The tests also call this on freed blocks, whose chunk the
// pool holds until it is destroyed.
std::uint32_t headerOf(const void* p) {
  std::uint32_t h;
  std::memcpy(&h, static_cast<const std::uint8_t*>(p) - 4, 4);
  return h;
}
// Flag bits share the word with the size, so the mask has to drop them. The size counts the header
// itself: a 16-byte request reads back as 20.
std::uint32_t sizeOf(const void* p) { return headerOf(p) & kGlvmBlockSizeMask; }
// Yields the payload address of the following block, so a caller subtracts 4 to reach that block's
// header. For the last block of a chunk the result lies just past the end marker.
const std::uint8_t* after(const void* p) { return static_cast<const std::uint8_t*>(p) - 4 + sizeOf(p) + 4; }

// The chunk layout the pool keeps: 16-byte header, blocks, end marker.
struct ChunkView {
  // Bytes of the whole chunk, including the 16-byte header and the 4-byte end marker, so the
  // blocks share total - 20.
  std::uint32_t total;
  const std::uint8_t* first;
};
// Walks from pool->chunks along the link stored at byte 8 of a chunk header. Growth puts the new
// chunk at the head, so element 0 is the latest one and the last element is firstChunk, whose link
// is not followed.
std::vector<ChunkView> chunksOf(const GlvmPool* pool) {
  std::vector<ChunkView> out;
  const std::uint8_t* c = reinterpret_cast<const std::uint8_t*>(pool->chunks);
  while (c) {
    ChunkView v;
    std::memcpy(&v.total, c, 4);
    v.first = c + 16;
    out.push_back(v);
    if (c == reinterpret_cast<const std::uint8_t*>(pool->firstChunk)) break;
    std::memcpy(&c, c + 8, sizeof c);
  }
  return out;
}

// Counts the circular list from the rover, following the link kept in the first payload bytes of a
// free block. A null rover means an empty list. The cap ends the loop if a damaged list does not
// lead back to the rover.
std::size_t freeListLength(const GlvmPool* pool) {
  if (!pool->rover) return 0;
  std::size_t n = 0;
  const std::uint8_t* b = pool->rover;
  do {
    ++n;
    std::memcpy(&b, b + 4, sizeof b);
  } while (b != pool->rover && n < 1000000);
  return n;
}

struct PoolDeleter {
  void operator()(GlvmPool* p) const { glvmPoolDestroy(p); }
};
using PoolPtr = std::unique_ptr<GlvmPool, PoolDeleter>;

}  // namespace

TEST(GlvmPool, RequestSizesTakeBlocksOfAtLeastTwentyBytes) {
  const struct {
    // The block is the request plus 4 header bytes, rounded up to a multiple of 4 and raised to at
    // least 20. For example 17 + 4 = 21 becomes 24, while 1 + 4 = 5 ends up at 20.
    std::size_t request;
    std::uint32_t block;
  } cases[] = {{1, 20}, {2, 20}, {15, 20}, {16, 20}, {17, 24}, {20, 24}, {21, 28}, {100, 104}, {101, 108}};
  for (const auto& c : cases) {
    EXPECT_EQ(glvmPoolBlockSize(c.request), c.block) << c.request;
    PoolPtr pool(glvmPoolCreate(0, 4096));
    void* p = glvmPoolAllocBytes(pool.get(), c.request);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(sizeOf(p), c.block) << c.request;
    // The block is live and sits first in its chunk, so neither flag may be set.
    EXPECT_EQ(headerOf(p) & (kGlvmBlockFree | kGlvmBlockPrevFree), 0u);
  }
}

TEST(GlvmPool, SplitsOnlyWhenTheExcessIsMoreThanTwentyBytes) {
  // A fresh pool is one free block of the chunk size.
  PoolPtr whole(glvmPoolCreate(kGlvmPoolNoGrowth, 40));
  // The excess equals the limit, so the caller gets all 40 bytes. That empties the free list, and
  // with growth off even a 1-byte request then fails.
  void* a = glvmPoolAllocBytes(whole.get(), 16);  // block 20, excess 20
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(sizeOf(a), 40u);
  EXPECT_EQ(whole->rover, nullptr);
  EXPECT_EQ(glvmPoolAllocBytes(whole.get(), 1), nullptr);

  PoolPtr split(glvmPoolCreate(kGlvmPoolNoGrowth, 44));
  void* b = glvmPoolAllocBytes(split.get(), 16);  // excess 24
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(sizeOf(b), 20u);
  // The remainder begins 20 bytes after b's header, which itself lies 4 bytes before b.
  const std::uint8_t* rest = static_cast<std::uint8_t*>(b) - 4 + 20;
  std::uint32_t h;
  std::memcpy(&h, rest, 4);
  // Comparing the whole word also proves that the previous-free flag is clear, since b in front of
  // it is live.
  EXPECT_EQ(h, 24u | kGlvmBlockFree);
  EXPECT_EQ(split->rover, rest);
  // The remainder of 24 serves a block of 20 whole, because an excess of 4 is not split off.
  EXPECT_NE(glvmPoolAllocBytes(split.get(), 16), nullptr);
}

TEST(GlvmPool, FreeingBetweenTwoFreeBlocksCoalescesAllThree) {
  PoolPtr pool(glvmPoolCreate(0, 1000));
  void* a = glvmPoolAllocBytes(pool.get(), 40);
  void* b = glvmPoolAllocBytes(pool.get(), 60);
  void* c = glvmPoolAllocBytes(pool.get(), 80);
  void* d = glvmPoolAllocBytes(pool.get(), 16);
  // The blocks are 44, 64 and 84 bytes, 192 together. With d's 20 bytes they leave a tail of 788
  // in the chunk.
  const std::uint32_t total = sizeOf(a) + sizeOf(b) + sizeOf(c);
  glvmPoolFree(pool.get(), a);
  glvmPoolFree(pool.get(), c);
  std::uint32_t hd = headerOf(d);
  EXPECT_TRUE(hd & kGlvmBlockPrevFree);
  EXPECT_TRUE(headerOf(b) & kGlvmBlockPrevFree);
  // Three entries at this point: a, c and the tail. Freeing b turns a, b and c into one block,
  // which leaves two.
  const std::size_t listBefore = freeListLength(pool.get());
  glvmPoolFree(pool.get(), b);
  EXPECT_EQ(headerOf(a), total | kGlvmBlockFree);
  EXPECT_TRUE(headerOf(d) & kGlvmBlockPrevFree);
  EXPECT_EQ(freeListLength(pool.get()), listBefore - 1);
  // Freeing d now joins it with the merged block and the chunk's tail.
  glvmPoolFree(pool.get(), d);
  // 192 + 20 + 788 = 1000, so the chunk is one free block again, as it was when created.
  EXPECT_EQ(sizeOf(a), 1000u);
  EXPECT_EQ(freeListLength(pool.get()), 1u);
}

TEST(GlvmPool, DoubleFreeChangesNothing) {
  PoolPtr pool(glvmPoolCreate(0, 1000));
  void* a = glvmPoolAllocBytes(pool.get(), 40);
  void* b = glvmPoolAllocBytes(pool.get(), 40);
  glvmPoolFree(pool.get(), a);
  // Besides a's own header, b's is kept because its previous-free flag describes a. A second free
  // that relinked or merged a would show in a header, the rover or the list length.
  const std::uint32_t ha = headerOf(a), hb = headerOf(b);
  const std::uint8_t* rover = pool->rover;
  const std::size_t n = freeListLength(pool.get());
  glvmPoolFree(pool.get(), a);
  EXPECT_EQ(headerOf(a), ha);
  EXPECT_EQ(headerOf(b), hb);
  EXPECT_EQ(pool->rover, rover);
  EXPECT_EQ(freeListLength(pool.get()), n);
  glvmPoolFree(pool.get(), nullptr);
  glvmPoolFree(nullptr, b);
  EXPECT_EQ(headerOf(b), hb);
}

TEST(GlvmPool, SearchStartsAtTheRover) {
  PoolPtr pool(glvmPoolCreate(0, 1000));
  void* a = glvmPoolAllocBytes(pool.get(), 100);
  glvmPoolAllocBytes(pool.get(), 16);
  glvmPoolFree(pool.get(), a);  // a fits, but lies before the rover
  // The free blocks are a, with 104 bytes, and the tail after the 20-byte block, with 876. A
  // search from the lowest address would return a, so c lying above a shows that the rover's block
  // was tried first.
  void* c = glvmPoolAllocBytes(pool.get(), 16);
  EXPECT_GT(c, a);
  // The rover moved to what is left of the block it split.
  EXPECT_EQ(pool->rover, static_cast<std::uint8_t*>(c) - 4 + 20);
  // Once the rover's block is too small, the search wraps around to a.
  void* big = glvmPoolAllocBytes(pool.get(), 1000 - 104 - 20 - 20 - 8);
  ASSERT_NE(big, nullptr);
  void* wrap = glvmPoolAllocBytes(pool.get(), 90);
  EXPECT_EQ(wrap, a);
}

TEST(GlvmPool, LargeRequestAddsAChunkFiveTimesItsBlock) {
  PoolPtr pool(glvmPoolCreate(0, 1024));
  void* p = glvmPoolAllocBytes(pool.get(), 2000);  // block 2004
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(sizeOf(p), 2004u);
  const auto chunks = chunksOf(pool.get());
  ASSERT_EQ(chunks.size(), 2u);
  // The newest chunk comes first: 5 * 2004 = 10020 bytes for blocks, plus 20 of overhead.
  EXPECT_EQ(chunks[0].total, 5u * 2004 + 20);
  std::uint32_t rest;
  std::memcpy(&rest, after(p) - 4, 4);
  EXPECT_EQ(rest, (4u * 2004) | kGlvmBlockFree);
  // A small request that does not fit the pool's chunk size grows by it.
  PoolPtr small(glvmPoolCreate(0, 512));
  // A block of 504 leaves an excess of 8 in the 512-byte chunk, so it takes everything and the
  // next request has to grow the pool.
  glvmPoolAllocBytes(small.get(), 500);
  glvmPoolAllocBytes(small.get(), 40);
  EXPECT_EQ(chunksOf(small.get())[0].total, 512u + 20);
}

TEST(GlvmPool, NoGrowthCallocResetAndBadArguments) {
  PoolPtr pool(glvmPoolCreate(kGlvmPoolNoGrowth, 256));
  EXPECT_EQ(glvmPoolAllocBytes(pool.get(), 0), nullptr);
  EXPECT_EQ(glvmPoolCalloc(pool.get(), 0, 4), nullptr);
  EXPECT_EQ(glvmPoolCalloc(pool.get(), 4, 0), nullptr);
  EXPECT_EQ(glvmPoolAllocBytes(nullptr, 4), nullptr);
  EXPECT_EQ(glvmPoolCreate(0, 0), nullptr);
  auto* a = static_cast<std::uint8_t*>(glvmPoolAllocBytes(pool.get(), 100));
  // Leaves nonzero bytes behind, so that the zeros read from the calloc result must have been
  // written by it.
  std::memset(a, 0xab, 100);
  glvmPoolFree(pool.get(), a);
  auto* z = static_cast<std::uint8_t*>(glvmPoolCalloc(pool.get(), 25, 4));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(z[i], 0) << i;
  // The header makes this a block of 260, more than the chunk can hold even when empty.
  EXPECT_EQ(glvmPoolAllocBytes(pool.get(), 256), nullptr);
  glvmPoolAllocBytes(pool.get(), 100);
  glvmPoolReset(pool.get());
  // 252 + 4 is exactly the chunk size, so this succeeds only if the reset gave back both live
  // blocks and joined the space.
  EXPECT_NE(glvmPoolAllocBytes(pool.get(), 252), nullptr);
}

TEST(GlvmPool, RandomRunNeverOverlapsAndReturnsEveryByte) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    PoolPtr pool(glvmPoolCreate(0, 4096));
    std::mt19937 rng(seed);
    std::map<std::uint8_t*, std::pair<std::size_t, std::uint8_t>> live;  // start -> (bytes, fill)
    for (int step = 0; step < 20000; ++step) {
      const bool alloc = live.empty() || rng() % 100 < 55;
      if (alloc) {
        // About one request in eight may reach 9000 bytes, beyond the 4096-byte chunk, so growth
        // is mixed in with splitting and merging.
        const std::size_t n = rng() % 8 == 0 ? 1 + rng() % 9000 : 1 + rng() % 200;
        auto* p = static_cast<std::uint8_t*>(glvmPoolAllocBytes(pool.get(), n));
        ASSERT_NE(p, nullptr);
        ASSERT_GE(sizeOf(p), glvmPoolBlockSize(n));
        // No live block overlaps the new one (block header included).
        auto next = live.lower_bound(p);
        // The map is ordered by address, so checking the nearest neighbour on either side is
        // enough. If the pool returned an address that is still live, lower_bound would find that
        // entry and this check would fail.
        if (next != live.end()) {
          ASSERT_GE(next->first - 4, p + sizeOf(p) - 4);
        }
        if (next != live.begin()) {
          auto prev = std::prev(next);
          ASSERT_LE(prev->first + prev->second.first, p - 4);
        }
        const std::uint8_t fill = std::uint8_t(rng());
        std::memset(p, fill, n);
        live[p] = {n, fill};
      } else {
        auto it = live.begin();
        std::advance(it, rng() % live.size());
        // Any other block, header or free-list link written over this payload would have changed
        // its fill byte.
        for (std::size_t i = 0; i < it->second.first; ++i) ASSERT_EQ(it->first[i], it->second.second);
        glvmPoolFree(pool.get(), it->first);
        live.erase(it);
      }
    }
    for (auto& [p, v] : live) {
      for (std::size_t i = 0; i < v.first; ++i) ASSERT_EQ(p[i], v.second);
      glvmPoolFree(pool.get(), p);
    }
    // Every chunk is one free block again, and every one is on the list.
    const auto chunks = chunksOf(pool.get());
    for (const ChunkView& c : chunks) {
      std::uint32_t h;
      std::memcpy(&h, c.first, 4);
      EXPECT_EQ(h, (c.total - 20) | kGlvmBlockFree);
    }
    // Merging stays within a chunk, so a fully freed pool has one list entry per chunk.
    EXPECT_EQ(freeListLength(pool.get()), chunks.size());
  }
}

// A pool with a growth bound refuses what would take it past the bound, as
// when memory runs out, and serves requests again from what is freed.
TEST(GlvmPool, GrowthStopsAtItsBound) {
  GlvmPool* pool = glvmPoolCreate(0, 4096);
  ASSERT_NE(pool, nullptr);
  // 1048576 bytes leave room for two grown chunks of 5 * 100004 + 20 = 500040 bytes, but not for a
  // third.
  pool->growthLimit = 1 << 20;
  std::vector<void*> taken;
  for (int i = 0; i < 1000; ++i) {
    void* p = glvmPoolAllocBytes(pool, 100000);
    if (!p) break;
    taken.push_back(p);
  }
  EXPECT_GE(taken.size(), 5u);
  // Two chunks of five blocks give at most 10, and what remains under the bound is too small for
  // another block of 100004.
  EXPECT_LT(taken.size(), 11u);
  EXPECT_LE(pool->grownBytes, pool->growthLimit);
  EXPECT_EQ(glvmPoolAllocBytes(pool, 100000), nullptr);
  glvmPoolFree(pool, taken.back());
  taken.pop_back();
  // Served from the block just freed, so no growth is needed although the bound has been reached.
  void* again = glvmPoolAllocBytes(pool, 100000);
  EXPECT_NE(again, nullptr);
  EXPECT_LE(pool->grownBytes, pool->growthLimit);
  glvmPoolDestroy(pool);
  // A machine's pool is bounded from its creation.
  const GlvmCallbacks* none = nullptr;
  GlvmMachine* m = glvmNewMachine(&none);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->pool->growthLimit, kGlvmMaxPoolBytes);
  glvmFreeMachine(m);
}
