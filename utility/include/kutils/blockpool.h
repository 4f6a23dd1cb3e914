#pragma once
// Pools on top of block sequences: a free list over a Sequence, so that
// dropped objects are reused instead of going back to the heap, and a table
// of such pools with one pool per render thread, so that every thread takes
// and gives back objects without any lock.
//
// Taking and giving back are a few pointer operations; the heap is touched
// once per block. A pooled object is constructed once, when its block is
// made, and only reinitialised by its owner on every take.
#include <cstdint>
#include <new>

#include "kutils/arrayalloc.h"
#include "kutils/locks.h"
#include "kutils/sequence.h"

namespace KUtils {

// Makes T poolable: the object is a T followed by the link of its pool's free
// list, null while the object is in use.
template <class T>
class PoolElement : public T {
 public:
  using T::T;
  PoolElement* nextFree = nullptr;
};

// Node pool of the hash map. Node must have a member nextFree that shares its
// storage with the node's first pointer field (the key while the node is in
// use), a next-in-bucket link `next`, and a static releaseKey(Node&) that
// frees a key copy.
template <class Node>
class NodePool {
 public:
  static constexpr int blockSize = 1000;

  NodePool() : allocatedCount(0), freeCount(0), sequence(blockSize), freeList(nullptr) {}
  ~NodePool() { freeAll(); }
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;

  // A node whose first pointer field is null: the most recently returned one,
  // else a fresh one from the sequence.
  Node* newNode() {
    Node* node;
    if (freeList) {
      node = freeList;
      freeList = node->nextFree;
      freeCount--;
    } else {
      node = sequence.newElement();
      allocatedCount++;
    }
    node->nextFree = nullptr;
    return node;
  }

  // Returns the chain that starts at node (linked through next) to the free
  // list, freeing key copies when ownsKeys is set. The given node ends up in
  // front of the list, followed by the rest of its chain in order.
  void freeChain(Node* node, bool ownsKeys) {
    if (!node) return;
    Node* head = node;
    while (node) {
      Node* following = node->next;
      if (ownsKeys) Node::releaseKey(*node);
      node->nextFree = following ? following : freeList;
      freeCount++;
      node = following;
    }
    freeList = head;
  }

  // Frees every block; the free list and both counts start again.
  void freeAll() {
    sequence.freeAll();
    freeList = nullptr;
    allocatedCount = 0;
    freeCount = 0;
  }

  int getAllocatedCount() const { return allocatedCount; }
  int getFreeCount() const { return freeCount; }
  Node* getFreeList() const { return freeList; }
  const Sequence<Node>& getSequence() const { return sequence; }

 private:
  std::int32_t allocatedCount;
  std::int32_t freeCount;
  Sequence<Node> sequence;
  Node* freeList;
  CriticalSection lock;
};

// A free list of PoolElement<T> over a sequence of them.
template <class T>
class LockedObjectPool {
 public:
  using Element = PoolElement<T>;

  explicit LockedObjectPool(int blockSize = Sequence<Element>::defaultBlockSize)
      : freeList(nullptr), inUse(0), sequence(blockSize) {}
  ~LockedObjectPool() { freeAll(); }
  LockedObjectPool(const LockedObjectPool&) = delete;
  LockedObjectPool& operator=(const LockedObjectPool&) = delete;

  // The most recently given back element, else a new one from the sequence
  // (which throws ExceptionMsg when its block cannot be allocated). The
  // caller initialises the object for its new use.
  Element* take() {
    Element* element;
    if (freeList) {
      element = freeList;
      freeList = element->nextFree;
    } else {
      element = sequence.newElement();
    }
    inUse++;
    element->nextFree = nullptr;
    return element;
  }

  // The object is not destroyed; it waits on the free list for its next take.
  void giveBack(Element* element) {
    inUse--;
    element->nextFree = freeList;
    freeList = element;
  }

  // Drops every object at once (a whole frame's worth); the blocks stay and
  // hand out the same addresses again.
  void reset() {
    sequence.reset();
    freeList = nullptr;
    inUse = 0;
  }

  // Frees every block.
  void freeAll() {
    sequence.freeAll();
    freeList = nullptr;
    inUse = 0;
  }

  int getInUse() const { return inUse; }
  const Sequence<Element>& getSequence() const { return sequence; }

 private:
  CriticalSection lock;
  Element* freeList;
  std::int32_t inUse;
  Sequence<Element> sequence;
};

// One LockedObjectPool per render thread, indexed by the thread index of the
// render context. init and freeMem run outside the parallel part of a render;
// during it two threads never touch the same pool. The pools live in one
// allocation aligned to 128 bytes whose first 8 bytes hold their number,
// the first right after it and each on cache lines of its own (every take
// and give-back writes its pool: pools sharing a line would make the
// threads take it from each other).
template <class T, int BlockSize = 10>
class PerThreadBlockPool {
 public:
  using Pool = LockedObjectPool<T>;
  using Element = typename Pool::Element;

  PerThreadBlockPool() : pools(nullptr), count(0) {}
  ~PerThreadBlockPool() { freeMem(); }
  PerThreadBlockPool(const PerThreadBlockPool&) = delete;
  PerThreadBlockPool& operator=(const PerThreadBlockPool&) = delete;

  // Frees any previous pools and makes threadCount empty ones (none for 0).
  // A table that cannot be allocated throws std::bad_alloc.
  void init(int threadCount) {
    freeMem();
    if (threadCount <= 0) return;
    void* block = alignedMallocN(headerBytes + stride * static_cast<std::size_t>(threadCount), 128);
    if (!block) throw std::bad_alloc();
    *static_cast<std::int64_t*>(block) = threadCount;
    pools = static_cast<char*>(block) + headerBytes;
    for (int i = 0; i < threadCount; i++) new (pools + stride * std::size_t(i)) Pool(BlockSize);
    count = threadCount;
  }

  void freeMem() {
    if (pools) {
      for (int i = 0; i < count; i++) getPool(i).freeAll();
      for (int i = 0; i < count; i++) getPool(i).~Pool();
      alignedFreeN(pools - headerBytes);
      pools = nullptr;
    }
    count = 0;
  }

  Element* take(int threadIndex) { return getPool(threadIndex).take(); }
  void giveBack(int threadIndex, Element* element) { getPool(threadIndex).giveBack(element); }

  Pool& getPool(int threadIndex) {
    return *std::launder(reinterpret_cast<Pool*>(pools + stride * std::size_t(threadIndex)));
  }
  int getCount() const { return count; }
  bool hasPools() const { return pools != nullptr; }

 private:
  static constexpr std::size_t headerBytes = 8;
  static_assert(alignof(LockedObjectPool<T>) <= headerBytes, "pools follow the 8-byte count");
  // From one pool to the next: whole 128-byte spans.
  static constexpr std::size_t stride = (sizeof(Pool) + 127) / 128 * 128;

  char* pools;
  std::int32_t count;
};

}  // namespace KUtils
