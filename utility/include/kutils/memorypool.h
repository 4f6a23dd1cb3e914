#pragma once
// Pool of equal data blocks (the per-fragment channel data of a region).
// Elements come from malloc'ed blocks of perBlock elements behind a link to
// the next block; a freed element is pushed on a free list through its first
// 8 bytes. reset hands the blocks out again from the start without freeing
// them. No operation locks: the pool belongs to its region, whose users
// serialise access.
#include <cstdint>

#include "kutils/locks.h"

namespace KUtils {

class MemoryPool {
 public:
  MemoryPool();
  ~MemoryPool();
  MemoryPool(const MemoryPool&) = delete;
  MemoryPool& operator=(const MemoryPool&) = delete;

  // Element size and block length for blocks made from now on; the caller
  // frees the blocks (freeAll) before changing them.
  void setLayout(int elementSize, int perBlock);
  int getElementSize() const { return elementSize; }
  int getPerBlock() const { return perBlock; }

  // An element: the free list first, else the next one of the current block,
  // moving on to a kept block or a new one. A block that cannot be allocated
  // throws std::bad_alloc.
  void* allocate();
  // Puts the element on the free list (only elements of at least 8 bytes
  // can hold the link; smaller ones are dropped until the next reset).
  void release(void* element);
  // Free list emptied, allocation restarts at the first element of the first
  // block; the blocks stay.
  void reset();
  // Frees every block; element size and block length stay.
  void freeAll();

 private:
  static constexpr std::int32_t kUsedUp = 2147483647;
  static constexpr std::int64_t kLinkBytes = 8;

  unsigned char* elementAt(unsigned char* block, int index) const {
    return block + kLinkBytes + static_cast<std::int64_t>(index) * elementSize;
  }
  static unsigned char* nextBlock(unsigned char* block);

  unsigned char* firstBlock;
  unsigned char* currentBlock;
  std::int32_t cursor;
  std::int32_t elementSize;
  std::int32_t perBlock;
  void* freeList;
  CriticalSection lock;
};

}  // namespace KUtils
