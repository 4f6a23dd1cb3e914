// The pool a fur primitive's strands take their knot arrays from: one block
// of equal elements per strand, 1000 elements to a pool block, recycled
// through a free list, guarded by one lock because the faces of one
// primitive expand and collapse on several render threads at once. A block
// the heap cannot give (or one past the block limit) is reported by an
// ExceptionMsg, never handed out as a null element to be written through.
#pragma once

#include <cstdint>

#include <vector>

#include "kutils/locks.h"

namespace KUtils {

class KnotBlockPool {
 public:
  static constexpr int kElementsPerBlock = 1000;

  KnotBlockPool() = default;
  KnotBlockPool(const KnotBlockPool&) = delete;
  KnotBlockPool& operator=(const KnotBlockPool&) = delete;

  // The same layout again only rewinds the pool; another one frees every
  // block first.
  void init(int elementSize, int perBlock = kElementsPerBlock);
  // An element, null only for an element size of 0. Throws ExceptionMsg
  // when a new block cannot be made.
  void* allocate();
  void release(void* element);
  // Every block back to the heap.
  void freeAll();
  // At most this many blocks are ever made (0: no limit); a take that
  // needs another fails as an allocation failure does.
  void setBlockLimit(int blocks);

  ~KnotBlockPool();
  int elementSize() const { return size; }
  int blocksMade() const;

 private:
  std::vector<unsigned char*> blocks;
  std::size_t current = 0;  // index of the block elements are cut from
  int used = kNone;         // elements cut from it; kNone before the first
  void* freeList = nullptr;
  mutable CriticalSection lock;
  int size = 0, perBlock = kElementsPerBlock;
  int blockLimit = 0;
  static constexpr int kNone = 2147483647;
  void rewind();
};

}  // namespace KUtils
