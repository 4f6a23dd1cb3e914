/*
 * Hands out runs of contiguous fixed-size elements from a linked list of malloc'd blocks, so that
 * many small requests cost few allocations. setup fixes the element size and empties the list;
 * allocate then cuts from the current block, moves on to a later one or adds a new one, and reset
 * makes the kept blocks reusable at once. Runs are not freed one by one: a reset, setup or freeAll
 * ends the life of them all.
 */
#include "shademap/fragmentarena.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {
class MaybeLock {
 public:
  MaybeLock(KUtils::CriticalSection& cs, bool on) : cs(on ? &cs : nullptr) {
    if (this->cs) this->cs->enter();
  }
  ~MaybeLock() {
    if (cs) cs->leave();
  }
  MaybeLock(const MaybeLock&) = delete;
  MaybeLock& operator=(const MaybeLock&) = delete;

 private:
  KUtils::CriticalSection* cs;
};
}  // namespace

void FragmentArena::freeBlocks() {
  for (Block* b = head; b;) {
    Block* next = b->next;
    std::free(b);
    b = next;
  }
  head = current = nullptr;
  used = 0;
}

void FragmentArena::setup(int newElementSize, int limit) {
  MaybeLock guard(lock, locked);
  freeBlocks();
  elementSize = newElementSize > 0 ? newElementSize : 0;
  // Elements in 2 MiB, rounded up: 131072 for 16-byte elements, and 1 for an element larger than
  // that.
  maximum = elementSize > 0 ? (elementSize + 2097151) / elementSize : 0;
  capacity = limit < maximum ? limit : maximum;
  if (capacity < 0) capacity = 0;
}

FragmentArena::Block* FragmentArena::newBlock(int elements, bool dedicated) {
  const std::uint64_t bytes = sizeof(Block) + static_cast<std::uint64_t>(elements) * elementSize;
  if (bytes > SIZE_MAX) return nullptr;
  void* memory = std::malloc(static_cast<std::size_t>(bytes));
  if (!memory) return nullptr;
  Block* b = new (memory) Block{nullptr, elements, dedicated};
  return b;
}

void* FragmentArena::allocate(int n) {
  MaybeLock guard(lock, locked);
  return allocateUnlocked(n);
}

void* FragmentArena::allocateUnlocked(int n) {
  if (n < 1 || elementSize < 1) return nullptr;
  const std::int64_t wanted = n;
  // A new regular block holds at least 8 runs of the size asked for. With capacity 1000 and
  // maximum 131072, n = 100 raises capacity to 1600; n = 20000 finds the maximum below 8 * n, so
  // the run gets a block of its own and current stays as it is.
  if (capacity < 12 * wanted) {
    if (maximum < 16 * wanted) {
      capacity = maximum;
      if (maximum < 8 * wanted) {
        Block* b = newBlock(n, true);
        if (!b) return nullptr;
        b->next = head;
        head = b;
        return b->data();
      }
    } else {
      capacity = static_cast<int>(16 * wanted);
    }
  }
  if (current && current->capacity - used >= n) {
    unsigned char* p = current->data() + static_cast<std::size_t>(used) * elementSize;
    used += n;
    return p;
  }
  // Blocks a reset kept, after the current one (regular blocks only; the
  // dedicated ones at the front belong to their own requests).
  Block* before = current;
  if (!before) {
    before = nullptr;
    for (Block* b = head; b && b->dedicated; b = b->next) before = b;
  }
  Block* b = before ? before->next : head;
  while (b) {
    if (b->capacity >= n) {
      current = b;
      used = n;
      return b->data();
    }
    // Blocks after the current one hold no live run, so one that is too small can be freed here.
    Block* next = b->next;
    if (before)
      before->next = next;
    else
      head = next;
    std::free(b);
    b = next;
  }
  Block* fresh = newBlock(capacity, false);
  if (!fresh) return nullptr;
  if (before)
    before->next = fresh;
  else
    head = fresh;
  current = fresh;
  used = n;
  return fresh->data();
}

void FragmentArena::reset() {
  MaybeLock guard(lock, locked);
  Block** link = &head;
  while (*link) {
    Block* b = *link;
    // Blocks under half the present capacity go too: at 1600, one of 799 is freed and one of 800
    // kept.
    if (b->dedicated || static_cast<std::int64_t>(b->capacity) * 2 < capacity) {
      *link = b->next;
      std::free(b);
    } else {
      link = &b->next;
    }
  }
  current = head;
  used = 0;
}

void FragmentArena::freeAll() {
  MaybeLock guard(lock, locked);
  freeBlocks();
}

std::vector<int> FragmentArena::blockCapacities() const {
  MaybeLock guard(lock, locked);
  std::vector<int> out;
  for (Block* b = head; b; b = b->next) out.push_back(b->capacity);
  return out;
}

std::vector<bool> FragmentArena::dedicatedBlocks() const {
  MaybeLock guard(lock, locked);
  std::vector<bool> out;
  for (Block* b = head; b; b = b->next) out.push_back(b->dedicated);
  return out;
}
