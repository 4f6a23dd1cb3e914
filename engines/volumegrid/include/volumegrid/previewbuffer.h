// The GPU preview's stored voxel points: lock-guarded stacks that never
// allocate per push, chunks of 4096 records filled by the gathering jobs at
// once, per-job counters on their own cache lines, and the flat snapshot
// the drawing walks. Memory only grows while the buffer lives.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

#include "kutils/locks.h"
#include "volumegrid/previewvoxels.h"

namespace KaloVolumeGrid {

struct StackNode {
  StackNode* next;
  void* value;
};

class LockedStack {
 public:
  void push(StackNode* n);
  StackNode* pop();
  // Links first..last (already chained) on top in one locked step.
  void splice(StackNode* first, StackNode* last);
  // Calls f(value) from the head down until it answers false, under the lock.
  template <class F>
  void walk(F f) {
    KUtils::CriticalSectionLock hold(lock);
    for (StackNode* n = head; n; n = n->next)
      if (!f(n->value)) break;
  }
  bool empty() const { return head == nullptr; }

 private:
  StackNode* head = nullptr;
  KUtils::CriticalSection lock;
};

// Refuses allocations once `left` reaches 0 (negative: never), so that the
// out-of-memory paths can be walked.
struct AllocationGate {
  std::atomic<int> left{-1};
  bool allow() {
    int n = left.load();
    while (n >= 0) {
      if (n == 0) return false;
      if (left.compare_exchange_weak(n, n - 1)) return true;
    }
    return true;
  }
};

class PooledStack {
 public:
  explicit PooledStack(int nodesPerBlock = 2048, AllocationGate* gate = nullptr)
      : nodesPerBlock(nodesPerBlock), gate(gate) {}
  ~PooledStack();
  PooledStack(const PooledStack&) = delete;
  PooledStack& operator=(const PooledStack&) = delete;

  bool push(void* value);
  void* pop();
  template <class F>
  void walk(F f) {
    items.walk(f);
  }
  int blocksAllocated() const { return blocks.load(); }

 private:
  LockedStack items, freeNodes, blockList;
  int nodesPerBlock;
  AllocationGate* gate;
  std::atomic<int> blocks{0};
};

constexpr int kPreviewChunkRecords = 4096;
constexpr int kPreviewChunksPerBlock = 16;

struct PointChunk {
  std::int32_t count;
  PreviewPointRecord records[kPreviewChunkRecords];
};
struct ArrowChunk {
  std::int32_t count;
  PreviewArrowRecord records[kPreviewChunkRecords];
};

struct alignas(128) PreviewCounterSlot {
  std::atomic<int> chunks{0};
};
static_assert(sizeof(PreviewCounterSlot) == 128, "one slot a cache line pair");

template <class Chunk>
class PreviewChunkPool {
 public:
  PreviewChunkPool() : chunkBlocks(2048, &gate), filled(2048, &gate), freeChunks(2048, &gate) {}
  ~PreviewChunkPool() {
    while (void* b = chunkBlocks.pop()) delete[] static_cast<Chunk*>(b);
    delete[] counters;
    delete[] snapshot;
  }
  PreviewChunkPool(const PreviewChunkPool&) = delete;
  PreviewChunkPool& operator=(const PreviewChunkPool&) = delete;

  // An empty chunk, or null when none can be had.
  Chunk* acquireChunk() {
    if (void* c = freeChunks.pop()) return static_cast<Chunk*>(c);
    KUtils::CriticalSectionLock hold(allocLock);
    if (void* c = freeChunks.pop()) return static_cast<Chunk*>(c);
    Chunk* block = gate.allow() ? new (std::nothrow) Chunk[kPreviewChunksPerBlock] : nullptr;
    if (!block) return nullptr;
    if (!chunkBlocks.push(block)) {
      delete[] block;
      return nullptr;
    }
    chunksAllocated += kPreviewChunksPerBlock;
    for (int i = 0; i < kPreviewChunksPerBlock; ++i) block[i].count = 0;
    for (int i = 1; i < kPreviewChunksPerBlock; ++i) freeChunks.push(&block[i]);
    return &block[0];
  }
  // False when the chunk could not be listed: it is then neither counted
  // nor drawn.
  bool publish(Chunk* c, int count, int job) {
    c->count = count;
    if (!filled.push(c)) return false;
    counters[job].chunks.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  bool ensureCounters(int n) {
    if (n == counterCount && counters) return true;
    if (n <= 0 || !gate.allow()) return false;
    PreviewCounterSlot* c = new (std::nothrow) PreviewCounterSlot[std::size_t(n)];
    if (!c) return false;
    delete[] counters;
    counters = c;
    counterCount = n;
    return true;
  }
  int publishedChunks() const {
    int total = 0;
    for (int i = 0; i < counterCount; ++i) total += counters[i].chunks.load(std::memory_order_relaxed);
    return total;
  }
  void recycle() {
    while (void* v = filled.pop()) {
      Chunk* c = static_cast<Chunk*>(v);
      c->count = 0;
      freeChunks.push(c);  // a failed push leaves the chunk with its block
    }
    for (int i = 0; i < counterCount; ++i) counters[i].chunks.store(0);
    drawable = 0;
  }
  // The flat list of the published chunks, last published first. False,
  // with nothing left to draw, when its array cannot be had.
  bool takeSnapshot() {
    drawable = 0;
    const int total = publishedChunks();
    if (total > snapshotCapacity) {
      delete[] snapshot;
      snapshot = nullptr;
      snapshotCapacity = 0;
      Chunk** a = gate.allow() ? new (std::nothrow) Chunk*[std::size_t(total)] : nullptr;
      if (!a) return false;
      for (int i = 0; i < total; ++i) a[i] = nullptr;
      snapshot = a;
      snapshotCapacity = total;
    }
    int i = 0;
    filled.walk([&](void* v) {
      if (i >= snapshotCapacity) return false;
      snapshot[i++] = static_cast<Chunk*>(v);
      return true;
    });
    drawable = i < total ? i : total;
    return true;
  }
  // The chunks the drawing may read: the snapshot's valid entries.
  int drawableChunks() const { return drawable; }
  Chunk* const* snapshotChunks() const { return snapshot; }
  int capacity() const { return snapshotCapacity; }
  int allocated() const { return chunksAllocated; }
  int counterSlots() const { return counterCount; }

  AllocationGate gate;

 private:
  KUtils::CriticalSection allocLock;
  PooledStack chunkBlocks, filled, freeChunks;
  int chunksAllocated = 0;
  PreviewCounterSlot* counters = nullptr;
  int counterCount = 0;
  Chunk** snapshot = nullptr;
  int snapshotCapacity = 0;
  int drawable = 0;
};

class PreviewVoxelBuffer {
 public:
  // Null when there is no memory for it.
  static std::unique_ptr<PreviewVoxelBuffer> create();

  void recycleChunks() {
    points.recycle();
    arrows.recycle();
  }
  // Both pools; false when either failed (nothing is then drawable).
  bool takeSnapshot();
  void coarsen() { ++settings.prv_dwnsmp; }
  void setSettings(const PreviewVoxelSettings& s) { settings = s; }
  void setTransform(const float objectToGrid[12]);

  PreviewVoxelSettings settings;
  PreviewChunkPool<PointChunk> points;
  PreviewChunkPool<ArrowChunk> arrows;
  std::uint64_t signature = 0;
  unsigned char valid = 0;
  float objectToGrid[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
};

// What the host keeps per grid.
struct PreviewBufferHolder {
  std::unique_ptr<PreviewVoxelBuffer> buffer;
};

// The settings as auto range and coarsening left them, once a gathering
// has succeeded; false before.
bool copySettingsOut(const PreviewBufferHolder& holder, PreviewVoxelSettings& out);

}  // namespace KaloVolumeGrid
