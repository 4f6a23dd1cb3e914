// The preview's chunk store: block allocation, recycling, snapshots, the
// out-of-memory paths, and many jobs publishing at once.
// kalo-test: threads PreviewBufferThreads
#include "volumegrid/previewbuffer.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace KaloVolumeGrid {
namespace {

// Chunks come from memory in blocks of sixteen. The first acquire brings in a whole block and
// hands out one chunk, so allocated() stays at 16 for sixteen calls and the seventeenth raises it
// to 32.
TEST(PreviewChunkPool, FirstAcquireAllocatesSixteenAndKeepsFifteen) {
  PreviewChunkPool<PointChunk> pool;
  std::set<PointChunk*> seen;
  for (int i = 0; i < 16; ++i) {
    PointChunk* c = pool.acquireChunk();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->count, 0);
    EXPECT_TRUE(seen.insert(c).second);
    EXPECT_EQ(pool.allocated(), 16) << i;
  }
  ASSERT_NE(pool.acquireChunk(), nullptr);
  EXPECT_EQ(pool.allocated(), 32);
  // No memory: no chunk, and the count stays.
  pool.gate.left = 0;
  // The seventeenth acquire left fifteen chunks of the second block free. They need no memory, so
  // they still come out with the gate at 0, and the next acquire is the first to need a new block.
  for (int i = 0; i < 15; ++i) ASSERT_NE(pool.acquireChunk(), nullptr);
  EXPECT_EQ(pool.acquireChunk(), nullptr);
  EXPECT_EQ(pool.allocated(), 32);
}

TEST(PreviewChunkPool, RecycledChunksStartEmptyAndCountersReset) {
  PreviewChunkPool<ArrowChunk> pool;
  ASSERT_TRUE(pool.ensureCounters(2));
  std::vector<ArrowChunk*> got;
  for (int i = 0; i < 16; ++i) {
    ArrowChunk* c = pool.acquireChunk();
    // The third argument picks the counter slot. Alternating between slots 0 and 1 puts 8 chunks
    // in each, and publishedChunks() has to add them up to 16.
    ASSERT_TRUE(pool.publish(c, 100 + i, i % 2));
    got.push_back(c);
  }
  EXPECT_EQ(pool.publishedChunks(), 16);
  pool.recycle();
  EXPECT_EQ(pool.publishedChunks(), 0);
  // The counts of 100 to 115 are already cleared by recycle() itself, before a chunk is acquired
  // again.
  for (ArrowChunk* c : got) EXPECT_EQ(c->count, 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(pool.acquireChunk()->count, 0);
  EXPECT_EQ(pool.allocated(), 16);  // all of them came back
}

TEST(PreviewChunkPool, SnapshotOrderCapacityAndFailure) {
  PreviewChunkPool<PointChunk> pool;
  ASSERT_TRUE(pool.ensureCounters(1));
  PointChunk* c[3];
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.publish(c[i] = pool.acquireChunk(), i + 1, 0));
  ASSERT_TRUE(pool.takeSnapshot());
  ASSERT_EQ(pool.drawableChunks(), 3);
  EXPECT_EQ(pool.snapshotChunks()[0], c[2]);  // last published first
  EXPECT_EQ(pool.snapshotChunks()[1], c[1]);
  EXPECT_EQ(pool.snapshotChunks()[2], c[0]);

  // Recycling also withdraws the snapshot at once, because its entries point at chunks that may
  // now be handed out and refilled.
  pool.recycle();
  EXPECT_EQ(pool.drawableChunks(), 0);
  ASSERT_TRUE(pool.publish(pool.acquireChunk(), 7, 0));
  ASSERT_TRUE(pool.takeSnapshot());
  EXPECT_EQ(pool.capacity(), 3);  // kept
  EXPECT_EQ(pool.drawableChunks(), 1);
  EXPECT_EQ(pool.snapshotChunks()[0]->count, 7);

  // A larger gathering whose array cannot be had leaves nothing to draw,
  // never the released array.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.publish(pool.acquireChunk(), 1, 0));
  // One chunk published earlier plus these four makes 5, more than the kept array of 3 can hold,
  // so the snapshot needs a new array and the gate refuses it.
  pool.gate.left = 0;
  EXPECT_FALSE(pool.takeSnapshot());
  EXPECT_EQ(pool.drawableChunks(), 0);
  EXPECT_EQ(pool.snapshotChunks(), nullptr);
  // A value of -1 lifts the limit. The failed snapshot left the chunks published, so a second try
  // finds all 5.
  pool.gate.left = -1;
  EXPECT_TRUE(pool.takeSnapshot());
  EXPECT_EQ(pool.drawableChunks(), 5);
}

TEST(PreviewChunkPool, CountersKeptOrReplaced) {
  PreviewChunkPool<PointChunk> pool;
  EXPECT_FALSE(pool.ensureCounters(0));
  ASSERT_TRUE(pool.ensureCounters(3));
  ASSERT_TRUE(pool.publish(pool.acquireChunk(), 1, 2));
  EXPECT_TRUE(pool.ensureCounters(3));  // same number: kept
  EXPECT_EQ(pool.publishedChunks(), 1);
  pool.gate.left = 0;
  EXPECT_FALSE(pool.ensureCounters(5));
  EXPECT_EQ(pool.counterSlots(), 3);  // old ones stay
  pool.gate.left = -1;
  ASSERT_TRUE(pool.ensureCounters(5));
  // The published total lives in the counters, so replacing them with five new ones starts it
  // again from zero.
  EXPECT_EQ(pool.publishedChunks(), 0);
}

TEST(PooledStack, NodesComeInBlocksAndARefusedBlockFailsThePush) {
  AllocationGate gate;
  // With 4 nodes to a block, nine pushes need three blocks, which gives 12 nodes in all.
  PooledStack s(4, &gate);
  int values[9];
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(s.push(&values[i]));
  EXPECT_EQ(s.blocksAllocated(), 3);
  for (int i = 8; i >= 0; --i) EXPECT_EQ(s.pop(), &values[i]);
  EXPECT_EQ(s.pop(), nullptr);
  // Popped nodes are reused: no block for the next twelve pushes.
  gate.left = 0;
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(s.push(&values[i]));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.push(&values[i]));
  // The nine and three pushes above hold all 12 nodes, so this thirteenth needs a fourth block and
  // fails without changing the block count.
  EXPECT_FALSE(s.push(&values[0]));
  EXPECT_EQ(s.blocksAllocated(), 3);
}

TEST(PreviewVoxelBuffer, SettingsOutOnlyAfterAGathering) {
  PreviewBufferHolder holder;
  PreviewVoxelSettings out;
  EXPECT_FALSE(copySettingsOut(holder, out));
  holder.buffer = PreviewVoxelBuffer::create();
  ASSERT_TRUE(holder.buffer);
  // A buffer that exists but was not marked valid is refused just like an empty holder.
  EXPECT_FALSE(copySettingsOut(holder, out));
  holder.buffer->coarsen();
  holder.buffer->coarsen();
  holder.buffer->valid = 1;
  ASSERT_TRUE(copySettingsOut(holder, out));
  EXPECT_EQ(out.prv_dwnsmp, 2);
  EXPECT_EQ(holder.buffer->objectToGrid[0], 1);
  EXPECT_EQ(holder.buffer->objectToGrid[9], 0);
}

TEST(PreviewVoxelBuffer, AFailedHalfOfTheSnapshotDropsBoth) {
  auto b = PreviewVoxelBuffer::create();
  ASSERT_TRUE(b->points.ensureCounters(1) && b->arrows.ensureCounters(1));
  ASSERT_TRUE(b->points.publish(b->points.acquireChunk(), 5, 0));
  ASSERT_TRUE(b->arrows.publish(b->arrows.acquireChunk(), 5, 0));
  // Each pool has its own gate, so only the arrows' snapshot fails here. The points must be
  // dropped with it, or a preview with one half missing could be drawn.
  b->arrows.gate.left = 0;
  EXPECT_FALSE(b->takeSnapshot());
  EXPECT_EQ(b->points.drawableChunks(), 0);
  EXPECT_EQ(b->arrows.drawableChunks(), 0);
  EXPECT_EQ(b->points.publishedChunks(), 0);
}

TEST(PreviewBufferThreads, EightJobsPublishDistinctChunksAndCountThemAll) {
  // Each round starts from an empty pool, so the jobs compete for the very first block again.
  for (int round = 0; round < 3; ++round) {
    PreviewChunkPool<PointChunk> pool;
    constexpr int kJobs = 8, kEach = 40;
    ASSERT_TRUE(pool.ensureCounters(kJobs));
    std::vector<std::vector<PointChunk*>> mine(kJobs);
    std::vector<std::thread> threads;
    for (int j = 0; j < kJobs; ++j)
      threads.emplace_back([&, j] {
        for (int i = 0; i < kEach; ++i) {
          PointChunk* c = pool.acquireChunk();
          if (!c) return;
          // The colour j and the count 1 + j are written by the same job, so a chunk handed to two
          // jobs could show up as a mismatch in the check after the join.
          c->records[0].colour = std::uint32_t(j);
          if (pool.publish(c, 1 + j, j)) mine[std::size_t(j)].push_back(c);
        }
      });
    for (auto& t : threads) t.join();
    ASSERT_EQ(pool.publishedChunks(), kJobs * kEach);
    ASSERT_TRUE(pool.takeSnapshot());
    ASSERT_EQ(pool.drawableChunks(), kJobs * kEach);
    std::set<PointChunk*> all;
    for (int i = 0; i < pool.drawableChunks(); ++i) {
      PointChunk* c = pool.snapshotChunks()[i];
      EXPECT_TRUE(all.insert(c).second);
      EXPECT_EQ(c->count, int(c->records[0].colour) + 1);
    }
    // 320 chunks need at least 20 blocks. Jobs that run dry together may bring in more, so only
    // whole blocks and the minimum are checked.
    EXPECT_EQ(pool.allocated() % 16, 0);
    EXPECT_GE(pool.allocated(), kJobs * kEach);
  }
}

}  // namespace
}  // namespace KaloVolumeGrid
