/*
 * Hands out fixed-size elements from malloc'd blocks that are chained through a pointer kept in
 * each block's first bytes. allocate() takes a released element first, then the next one of the
 * current block, then the next block in the chain, and calls malloc only at the chain's end.
 * reset() forgets the elements but keeps the blocks, while freeAll() returns them. setLayout()
 * must come before the first allocation.
 */
#include "kutils/memorypool.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace KUtils {

MemoryPool::MemoryPool()
    : firstBlock(nullptr), currentBlock(nullptr), cursor(kUsedUp), elementSize(0), perBlock(0), freeList(nullptr) {}

MemoryPool::~MemoryPool() { freeAll(); }

void MemoryPool::setLayout(int elementSize_, int perBlock_) {
  elementSize = elementSize_;
  perBlock = perBlock_ < 1 ? 1 : perBlock_;
}

unsigned char* MemoryPool::nextBlock(unsigned char* block) {
  unsigned char* next;
  std::memcpy(&next, block, sizeof(next));
  return next;
}

void* MemoryPool::allocate() {
  if (freeList) {
    void* element = freeList;
    std::memcpy(&freeList, element, sizeof(freeList));
    return element;
  }
  if (currentBlock && cursor < perBlock) return elementAt(currentBlock, cursor++);

  // After reset() there is no current block, so the walk restarts at firstBlock and refills old
  // blocks before making new ones.
  unsigned char* next = currentBlock ? nextBlock(currentBlock) : firstBlock;
  if (!next) {
    const std::int64_t bytes = kLinkBytes + static_cast<std::int64_t>(elementSize) * perBlock;
    next = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(bytes)));
    if (!next) throw std::bad_alloc();
    unsigned char* none = nullptr;
    std::memcpy(next, &none, sizeof(none));
    if (currentBlock)
      std::memcpy(currentBlock, &next, sizeof(next));
    else
      firstBlock = next;
  }
  currentBlock = next;
  cursor = 0;
  return elementAt(currentBlock, cursor++);
}

void MemoryPool::release(void* element) {
  // The free-list link is stored in the element itself, so one under 8 bytes is not listed and
  // stays unused until reset().
  if (!element || elementSize < 8) return;
  std::memcpy(element, &freeList, sizeof(freeList));
  freeList = element;
}

void MemoryPool::reset() {
  freeList = nullptr;
  // The next allocation starts at element 0 of the first block.
  currentBlock = nullptr;
  cursor = kUsedUp;
}

void MemoryPool::freeAll() {
  unsigned char* block = firstBlock;
  while (block) {
    unsigned char* next = nextBlock(block);
    std::free(block);
    block = next;
  }
  firstBlock = nullptr;
  currentBlock = nullptr;
  freeList = nullptr;
  cursor = kUsedUp;
}

}  // namespace KUtils
