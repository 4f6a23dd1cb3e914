#pragma once
// Fixed-size records served from large blocks (tile pixels, tree nodes).
// A slot carries its index inside its block, so freeing finds the block in
// constant time, and a block goes back to the heap as soon as its last slot
// is freed. Blocks hold between 16 and 65536 slots' worth of budget: the
// 16-bit slot index stays valid and huge records still share blocks.
//
// The slot count of a block follows the budget of (element size + 2) bytes
// per slot; each element is nonetheless laid out on an 8-byte boundary, so
// that any record type can live in it.
#include <cstdint>

#include "kutils/locks.h"

namespace KUtils {

class SlotMemoryPool {
 public:
  // With locking set every operation takes the pool's own lock; without it
  // the caller serialises.
  SlotMemoryPool(int elementSize, int locking, int blockBytes);
  ~SlotMemoryPool();
  SlotMemoryPool(const SlotMemoryPool&) = delete;
  SlotMemoryPool& operator=(const SlotMemoryPool&) = delete;

  // Null when the heap has no block to give.
  void* allocate();
  void free(void* element);
  // Every element handed out becomes invalid.
  void freeAll();

  int getSlotSize() const { return slotSize; }
  int getBlockBytes() const { return blockBytes; }
  int getBlockCount() const { return blockCount; }
  // Slots of every block of this pool.
  int getSlotsPerBlock() const;

 private:
  struct Block;
  Block* newBlock();
  void unlinkFree(Block* b);
  unsigned char* slotAt(Block* b, int index) const;

  std::int32_t slotSize;
  std::int32_t stride;
  Block* blocks = nullptr;
  Block* freeBlocks = nullptr;
  std::int32_t locking;
  CriticalSection lock;
  std::int32_t blockCount = 0;
  std::int32_t blockBytes;
};

}  // namespace KUtils
