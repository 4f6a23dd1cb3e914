#pragma once
// Per-pixel fragment runs handed out from blocks of about 2 MiB, so that a
// region costs a few large allocations; a reset drops a region at once and
// keeps the large blocks for the next. Runs far larger than usual get a
// block of their own that the next reset frees.
#include <cstddef>
#include <vector>

#include "kutils/locks.h"

class FragmentArena {
 public:
  // locked: every operation takes the arena's lock (the reader's arenas,
  // which job-queue workers share with the caller).
  explicit FragmentArena(bool locked = false) : locked(locked) {}
  ~FragmentArena() { freeBlocks(); }
  FragmentArena(const FragmentArena&) = delete;
  FragmentArena& operator=(const FragmentArena&) = delete;

  // Frees every block; capacity = min(maximum, limit).
  void setup(int elementSize, int limit);
  // n consecutive elements, or null (n < 1, no memory, no set-up).
  void* allocate(int n);
  void reset();
  void freeAll();

  int getElementSize() const { return elementSize; }
  int getCapacity() const { return capacity; }
  int getMaximum() const { return maximum; }
  // Own capacities of the blocks in list order, and which of them are
  // dedicated to one request (for tests).
  std::vector<int> blockCapacities() const;
  std::vector<bool> dedicatedBlocks() const;

 private:
  struct Block {
    Block* next;
    int capacity;
    bool dedicated;
    unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
  };
  Block* newBlock(int elements, bool dedicated);
  void* allocateUnlocked(int n);
  void freeBlocks();

  bool locked;
  int elementSize = 0;
  int capacity = 0;
  int maximum = 0;
  Block* head = nullptr;
  Block* current = nullptr;
  int used = 0;
  mutable KUtils::CriticalSection lock;
};
