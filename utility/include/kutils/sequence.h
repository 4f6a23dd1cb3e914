#pragma once
// Block sequences: elements handed out in order from large blocks, so that
// render-time code never goes to the heap for one small object. Memory is
// given back only block by block (freeAll); reset keeps the blocks and hands
// out the same addresses again. An element stays at its address until the
// blocks are freed.
//
// The plain operations take no lock: a sequence belongs to one thread or to
// an owner that serialises its use. The *Locked forms hold the sequence's own
// lock around the same steps, for owners that share one sequence.
#include <cstdint>
#include <new>

#include "kutils/exception.h"
#include "kutils/locks.h"

namespace KUtils {

// One block of a sequence. For element types with a constructor every element
// is constructed when the block is made; elements are never destroyed one by
// one, only with the whole block.
template <class T>
class _SequenceBlock {
 public:
  explicit _SequenceBlock(int n) : next(nullptr), previous(nullptr), used(0), capacity(n), elements(nullptr) {
    if (n > 0) elements = new (std::nothrow) T[n];
    if (!elements) throw ExceptionMsg("[_SequenceBlock] Could not allocate memory");
  }
  ~_SequenceBlock() { delete[] elements; }
  _SequenceBlock(const _SequenceBlock&) = delete;
  _SequenceBlock& operator=(const _SequenceBlock&) = delete;

  _SequenceBlock* next;
  _SequenceBlock* previous;
  std::int32_t used;
  std::int32_t capacity;
  T* elements;
};

template <class T>
class Sequence {
 public:
  using Block = _SequenceBlock<T>;
  static constexpr int defaultBlockSize = 1000;

  explicit Sequence(int blockSize = defaultBlockSize) { initBlocks(blockSize); }
  ~Sequence() { freeAll(); }
  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;

  // Forgets every block (without freeing it) and sets the block size; only
  // for a sequence that has no blocks or whose blocks were freed elsewhere.
  void initBlocks(int n) {
    first = nullptr;
    current = nullptr;
    iterationBlock = nullptr;
    iterationIndex = 0;
    count = 0;
    blockSize = n > 0 ? n : 1;
    allocatedBytes = 0;
  }

  // The next element not yet handed out. Throws ExceptionMsg when a new block
  // cannot be allocated; the sequence is then unchanged.
  T* newElement() {
    Block* last = nullptr;
    while (current) {
      if (current->used < current->capacity) {
        count++;
        return &current->elements[current->used++];
      }
      last = current;
      current = current->next;
    }
    Block* block = new (std::nothrow) Block(blockSize);
    if (!block) throw ExceptionMsg("[_SequenceBlock] Could not allocate memory");
    block->previous = last;
    if (last)
      last->next = block;
    else
      first = block;
    // A fresh sequence iterates from its first block, as a reset one does.
    if (!iterationBlock && first == block) {
      iterationBlock = block;
      iterationIndex = 0;
    }
    current = block;
    block->used = 1;
    count++;
    allocatedBytes += static_cast<std::int64_t>(block->capacity) * static_cast<std::int64_t>(sizeof(T)) +
                      static_cast<std::int64_t>(sizeof(Block));
    return &block->elements[0];
  }

  // Hands every element out again from the first block on; the blocks stay.
  void reset() {
    for (Block* b = first; b; b = b->next) b->used = 0;
    current = first;
    iterationBlock = first;
    count = 0;
    iterationIndex = 0;
  }

  // The next element handed out since the last reset, in order; null at the
  // end. Elements handed out later are still found by a later call.
  T* nextElement() {
    while (iterationBlock) {
      if (iterationIndex < iterationBlock->used) return &iterationBlock->elements[iterationIndex++];
      // Blocks fill in order: nothing lies beyond a block that is not full.
      if (iterationBlock->used < iterationBlock->capacity || !iterationBlock->next) return nullptr;
      iterationBlock = iterationBlock->next;
      iterationIndex = 0;
    }
    return nullptr;
  }

  // Frees every block; the block size stays.
  void freeAll() {
    Block* b = first;
    while (b) {
      Block* next = b->next;
      delete b;
      b = next;
    }
    first = nullptr;
    current = nullptr;
    iterationBlock = nullptr;
    iterationIndex = 0;
    count = 0;
    allocatedBytes = 0;
  }

  T* newElementLocked() {
    CriticalSectionLock hold(lock);
    return newElement();
  }
  void freeAllLocked() {
    CriticalSectionLock hold(lock);
    freeAll();
  }
  int getCountLocked() {
    CriticalSectionLock hold(lock);
    return count;
  }

  int getCount() const { return count; }
  int getBlockSize() const { return blockSize; }
  std::int64_t getAllocatedBytes() const { return allocatedBytes; }
  Block* getFirstBlock() const { return first; }

 private:
  Block* first;
  Block* current;
  Block* iterationBlock;
  std::int32_t iterationIndex;
  std::int32_t count;
  std::int32_t blockSize;
  std::int64_t allocatedBytes;
  CriticalSection lock;
};

}  // namespace KUtils
