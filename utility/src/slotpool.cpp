/*
 * Hands out elements of one size from malloced blocks of equal slots. One list links all blocks, a
 * second those with a free slot, from whose front allocate() serves. Each slot in use stores its
 * index just before the element, which lets free() find the block without a search. A block goes
 * back to the heap with its last element.
 */
#include "kutils/slotpool.h"

#include <cstdlib>

namespace KUtils {

struct SlotMemoryPool::Block {
  std::int32_t capacity;
  std::int32_t used;
  std::int32_t freeList;
  std::int32_t highWater;
  Block* prev;
  Block* next;
  Block* prevFree;
  Block* nextFree;
  SlotMemoryPool* owner;
};

namespace {
// What the budget counts for the block header, and where slots start.
constexpr int kHeaderBudget = 4 * 4 + 5 * static_cast<int>(sizeof(void*));
// Rounded up to a multiple of 16 and larger than Block: 96 bytes with 8-byte pointers.
constexpr int kSlotsOffset = (static_cast<int>(sizeof(SlotMemoryPool*)) * 9 + 16 + 15) / 16 * 16;
// The slot index sits in front of the element, which starts 8 bytes in.
constexpr int kSlotHead = 8;

// With locking off, the callers must keep threads apart themselves.
struct Locker {
  Locker(CriticalSection& l, int on) : lock(l), active(on) {
    if (active) lock.enter();
  }
  ~Locker() {
    if (active) lock.leave();
  }
  CriticalSection& lock;
  int active;
};
}  // namespace

// slotSize is what the budget counts, stride what a slot takes: 22 and 32 bytes for a 20-byte
// element. The upper clamp keeps each index within the 16 bits stored for it.
SlotMemoryPool::SlotMemoryPool(int elementSize, int locking_, int blockBytes_)
    : slotSize(elementSize + 2), stride(kSlotHead + (elementSize + 7) / 8 * 8), locking(locking_) {
  const long long slots = blockBytes_ / slotSize;
  if (slots < 16)
    blockBytes = 16 * slotSize;
  else if (slots > 65536)
    blockBytes = 65536 * slotSize;
  else
    blockBytes = blockBytes_;
}

SlotMemoryPool::~SlotMemoryPool() { freeAll(); }

int SlotMemoryPool::getSlotsPerBlock() const {
  const int s = slotSize > 4 ? slotSize : 4;
  return (blockBytes - kHeaderBudget) / s;
}

unsigned char* SlotMemoryPool::slotAt(Block* b, int index) const {
  return reinterpret_cast<unsigned char*>(b) + kSlotsOffset + static_cast<std::int64_t>(index) * stride;
}

SlotMemoryPool::Block* SlotMemoryPool::newBlock() {
  const int capacity = getSlotsPerBlock();
  void* mem = std::malloc(static_cast<std::size_t>(kSlotsOffset) + static_cast<std::size_t>(capacity) * stride);
  if (!mem) return nullptr;
  Block* b = static_cast<Block*>(mem);
  b->capacity = capacity;
  b->used = 0;
  b->freeList = -1;
  b->highWater = 0;
  b->owner = this;
  b->prev = nullptr;
  b->next = blocks;
  if (blocks) blocks->prev = b;
  blocks = b;
  b->prevFree = nullptr;
  b->nextFree = nullptr;
  // Replaces the whole list, which is right only while it is empty, as it is when allocate() calls
  // this.
  freeBlocks = b;
  ++blockCount;
  return b;
}

void SlotMemoryPool::unlinkFree(Block* b) {
  if (b->prevFree)
    b->prevFree->nextFree = b->nextFree;
  else if (freeBlocks == b)
    freeBlocks = b->nextFree;
  if (b->nextFree) b->nextFree->prevFree = b->prevFree;
  b->prevFree = b->nextFree = nullptr;
}

void* SlotMemoryPool::allocate() {
  Locker l(lock, locking);
  Block* b = freeBlocks ? freeBlocks : newBlock();
  if (!b) return nullptr;
  int index;
  // Freed slots go first, then untouched ones, so a new block needs no free list prepared.
  if (b->freeList >= 0) {
    index = b->freeList;
    // A free slot keeps the next free index in its first 4 bytes, in front of the element.
    b->freeList = *reinterpret_cast<std::int32_t*>(slotAt(b, index));
  } else {
    index = b->highWater++;
  }
  unsigned char* slot = slotAt(b, index);
  *reinterpret_cast<std::uint16_t*>(slot + kSlotHead - 2) = static_cast<std::uint16_t>(index);
  if (++b->used == b->capacity) unlinkFree(b);
  return slot + kSlotHead;
}

void SlotMemoryPool::free(void* element) {
  if (!element) return;
  Locker l(lock, locking);
  unsigned char* slot = static_cast<unsigned char*>(element) - kSlotHead;
  const int index = *reinterpret_cast<std::uint16_t*>(slot + kSlotHead - 2);
  // With stride 32 and offset 96, the element of slot 3 lies 200 bytes into the block: 200 - 8 -
  // 96 - 96 = 0.
  Block* b = reinterpret_cast<Block*>(slot - static_cast<std::int64_t>(index) * stride - kSlotsOffset);
  // A full block had left the free list; it must return before used drops.
  if (b->used == b->capacity) {
    b->prevFree = nullptr;
    b->nextFree = freeBlocks;
    if (freeBlocks) freeBlocks->prevFree = b;
    freeBlocks = b;
  }
  *reinterpret_cast<std::int32_t*>(slot) = b->freeList;
  b->freeList = index;
  if (--b->used == 0) {
    unlinkFree(b);
    if (b->prev)
      b->prev->next = b->next;
    else
      blocks = b->next;
    if (b->next) b->next->prev = b->prev;
    std::free(b);
    --blockCount;
  }
}

// Elements still handed out become invalid, and no destructors run for them. The pool can allocate
// again afterwards.
void SlotMemoryPool::freeAll() {
  Locker l(lock, locking);
  while (blocks) {
    Block* n = blocks->next;
    std::free(blocks);
    blocks = n;
  }
  freeBlocks = nullptr;
  blockCount = 0;
}

}  // namespace KUtils
