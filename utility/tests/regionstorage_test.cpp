// Chunked channel storage and the fragment-data pool.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "kutils/chunkedbuffer.h"
#include "kutils/memorypool.h"

using namespace KUtils;

namespace {

TEST(ChunkedBuffer, InitKeepsWholeElementsInAChunk) {
  struct Case {
    int elementSize, limit, chunkBytes, perChunk;
  } cases[] = {
      {12, 33554432, 33554424, 2796202},
      {100, 64, 100, 1},  // an element larger than the limit gets a chunk of its own
      {4, 10, 64, 16},    // limits below 64 are raised to 64
      {1, 1000, 1000, 1000},
      {16, 33554432, 33554432, 2097152},
  };
  for (const Case& c : cases) {
    ChunkedBuffer b(c.elementSize, c.limit);
    EXPECT_EQ(b.getChunkBytes(), c.chunkBytes) << c.elementSize << " " << c.limit;
    EXPECT_EQ(b.getPerChunk(), c.perChunk) << c.elementSize << " " << c.limit;
    EXPECT_EQ(b.getCount(), 0);
    EXPECT_EQ(b.getCapacity(), 0);
  }
}

TEST(ChunkedBuffer, ReserveSmallImageInOneChunk) {
  ChunkedBuffer b(12, ChunkedBuffer::kRegionChunkLimit);
  b.reserve(640 * 480, 12, ChunkedBuffer::kRegionChunkLimit, 640);
  EXPECT_EQ(b.chunkCount(), 1);
  EXPECT_EQ(b.getChunkBytes(), 3686400);
  EXPECT_EQ(b.getPerChunk(), 307200);
  EXPECT_EQ(b.getCount(), 640 * 480);
}

TEST(ChunkedBuffer, ReserveLargeImageInWholeRows) {
  ChunkedBuffer b(12, ChunkedBuffer::kRegionChunkLimit);
  b.reserve(4096 * 4096, 12, ChunkedBuffer::kRegionChunkLimit, 4096);
  EXPECT_EQ(b.getChunkBytes(), 33521664);  // 682 rows
  EXPECT_EQ(b.getPerChunk(), 2793472);
  EXPECT_EQ(b.chunkCount(), 7);
  EXPECT_EQ(b.getCount(), 4096 * 4096);
  EXPECT_EQ(b.getCapacity(), 7 * 2793472);
  // Row starts never straddle a chunk: the last element of row 681 and the
  // first of row 682 are in different chunks, each at a chunk edge.
  EXPECT_EQ(b.element(682 * 4096), b.chunk(1));
  EXPECT_EQ(b.element(682 * 4096 - 1), b.chunk(0) + (2793472 - 1) * 12);
}

TEST(ChunkedBuffer, SmallerReserveKeepsChunksAndCount) {
  ChunkedBuffer b(4, 4096);
  b.reserve(3000, 4, 4096, 100);
  const int chunks = b.chunkCount();
  unsigned char* first = b.chunk(0);
  std::memset(first, 0x5A, 16);
  b.reserve(1000, 4, 4096, 100);
  EXPECT_EQ(b.chunkCount(), chunks);
  EXPECT_EQ(b.chunk(0), first);
  EXPECT_EQ(b.getCount(), 3000);
  EXPECT_EQ(first[15], 0x5A);
  // Growing with the same geometry appends chunks behind the kept ones.
  b.reserve(9000, 4, 4096, 100);
  EXPECT_EQ(b.chunk(0), first);
  EXPECT_EQ(b.getCount(), 9000);
  EXPECT_GE(b.getCapacity(), 9000);
  // A different element size starts over.
  b.reserve(10, 12, 4096, 100);
  EXPECT_EQ(b.getElementSize(), 12);
  EXPECT_EQ(b.getCount(), 10);
  EXPECT_EQ(b.chunkCount(), 1);
}

TEST(ChunkedBuffer, ChunksAreKeptWithinAFactorOfFourOfTheWantedSize) {
  // 4096-byte chunks first; then a reserve whose wanted chunk size (its
  // limit, as the request is larger) is within or just beyond four times
  // that, in either direction.
  struct Case {
    int limit;
    bool kept;
  } cases[] = {{16384, true}, {16388, false}, {1024, true}, {1020, false}, {4096, true}, {8192, true}, {2048, true}};
  for (const Case& c : cases) {
    ChunkedBuffer b(4, 4096);
    b.reserve(1024, 4, 4096, 1);
    ASSERT_EQ(b.getChunkBytes(), 4096);
    unsigned char* first = b.chunk(0);
    b.reserve(100000, 4, c.limit, 1);
    EXPECT_EQ(b.getChunkBytes(), c.kept ? 4096 : c.limit) << c.limit;
    if (c.kept) {
      EXPECT_EQ(b.chunk(0), first) << c.limit;
    }
    EXPECT_GE(b.getCapacity(), 100000);
  }
}

TEST(ChunkedBuffer, ElementsAreDistinctAndInsideTheirChunk) {
  ChunkedBuffer b(12, 100);  // 96-byte chunks of 8 elements
  b.reserve(50, 12, 100, 1);
  ASSERT_EQ(b.getPerChunk(), 8);
  std::set<unsigned char*> seen;
  for (int i = 0; i < 50; i++) {
    unsigned char* p = b.element(i);
    EXPECT_TRUE(seen.insert(p).second);
    unsigned char* c = b.chunk(i / 8);
    EXPECT_TRUE(p >= c && p + 12 <= c + b.getChunkBytes());
    EXPECT_EQ(b.runFrom(i), 8 - i % 8);
  }
  b.fill(0x11);
  EXPECT_EQ(b.element(49)[11], 0x11);
}

TEST(MemoryPool, FreeListFirstThenBlocksAndResetRewinds) {
  MemoryPool pool;
  pool.setLayout(16, 3);
  void* a = pool.allocate();
  void* b = pool.allocate();
  void* c = pool.allocate();
  void* d = pool.allocate();  // second block
  EXPECT_EQ(static_cast<char*>(b) - static_cast<char*>(a), 16);
  EXPECT_EQ(static_cast<char*>(c) - static_cast<char*>(b), 16);
  EXPECT_NE(static_cast<char*>(d) - static_cast<char*>(c), 16);
  pool.release(b);
  pool.release(a);
  EXPECT_EQ(pool.allocate(), a);  // last in, first out
  EXPECT_EQ(pool.allocate(), b);
  pool.reset();
  EXPECT_EQ(pool.allocate(), a);  // the first element of the first block
  pool.allocate();
  pool.allocate();
  EXPECT_EQ(pool.allocate(), d);  // the kept second block is reused
  pool.freeAll();
  EXPECT_EQ(pool.getElementSize(), 16);
  EXPECT_NE(pool.allocate(), nullptr);
}

TEST(MemoryPool, ElementsTooSmallForTheLinkAreNotRecycled) {
  MemoryPool pool;
  pool.setLayout(4, 10);
  void* a = pool.allocate();
  pool.release(a);
  EXPECT_NE(pool.allocate(), a);
}

}  // namespace
