#pragma once
// Elements handed out in runs from large blocks: a run never spans two
// blocks, so child pairs and leaf arrays stay consecutive in memory. Blocks
// are only freed all at once. Every operation that changes the store takes
// its own lock, so build threads share one store.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "kutils/exception.h"
#include "kutils/locks.h"

namespace KUtils {

template <class T>
class BlockStore {
 public:
  // Bytes counted per block beside its elements.
  static constexpr std::int64_t kBlockHeaderBytes = 32;

  explicit BlockStore(int blockSize) : perBlock(blockSize > 0 ? blockSize : 1) {}
  ~BlockStore() { freeAll(); }
  BlockStore(const BlockStore&) = delete;
  BlockStore& operator=(const BlockStore&) = delete;

  // `n` consecutive elements (n >= 1). A run that does not fit the current
  // block starts a new block of max(block size, n) elements; the rest of the
  // old block stays unused. Throws ExceptionMsg when no block can be had.
  T* take(std::int64_t n) {
    CriticalSectionLock hold(lock);
    return takeUnlocked(n);
  }
  T* takeUnlocked(std::int64_t n) {
    if (n < 1) n = 1;
    if (!last || last->used + n > last->capacity) {
      std::int64_t cap = n > perBlock ? n : perBlock;
      Block* b = new (std::nothrow) Block;
      T* elems = b ? new (std::nothrow) T[std::size_t(cap)] : nullptr;
      if (!elems) {
        delete b;
        throw ExceptionMsg("[_SequenceBlock] Could not allocate memory");
      }
      b->elements = elems;
      b->capacity = cap;
      if (last)
        last->next = b;
      else
        first = b;
      last = b;
      bytes += cap * std::int64_t(sizeof(T)) + kBlockHeaderBytes;
    }
    T* r = last->elements + last->used;
    last->used += n;
    count.fetch_add(n, std::memory_order_relaxed);
    return r;
  }

  void freeAll() {
    CriticalSectionLock hold(lock);
    for (Block* b = first; b;) {
      Block* n = b->next;
      delete[] b->elements;
      delete b;
      b = n;
    }
    first = last = nullptr;
    count = 0;
    bytes = 0;
  }

  // Takes over every block of `other`, which is left empty, after its own:
  // a store that one thread filled without a lock, joined to this one once.
  void adopt(BlockStore& other) {
    if (&other == this) return;
    CriticalSectionLock hold(lock);
    CriticalSectionLock holdOther(other.lock);
    if (!other.first) return;
    if (last)
      last->next = other.first;
    else
      first = other.first;
    last = other.last;
    count.fetch_add(other.count.load(std::memory_order_relaxed), std::memory_order_relaxed);
    bytes += other.bytes;
    other.first = other.last = nullptr;
    other.count = 0;
    other.bytes = 0;
  }

  // Read while builders take elements (progress), so it is atomic.
  std::int64_t getCount() const { return count.load(std::memory_order_relaxed); }
  std::int64_t getBytes() {
    CriticalSectionLock hold(lock);
    return bytes;
  }

  // Visits every element handed out, in the order they were handed out.
  template <class F>
  void forEach(F&& f) {
    for (Block* b = first; b; b = b->next)
      for (std::int64_t i = 0; i < b->used; i++) f(b->elements[i]);
  }
  // Visits the elements handed out block by block, in that order, as
  // f(first element, count).
  template <class F>
  void forEachRun(F&& f) {
    for (Block* b = first; b; b = b->next)
      if (b->used > 0) f(static_cast<const T*>(b->elements), b->used);
  }

 private:
  struct Block {
    Block* next = nullptr;
    T* elements = nullptr;
    std::int64_t used = 0;
    std::int64_t capacity = 0;
  };
  Block* first = nullptr;
  Block* last = nullptr;
  std::int64_t perBlock;
  std::atomic<std::int64_t> count{0};
  std::int64_t bytes = 0;
  CriticalSection lock;
};

}  // namespace KUtils
