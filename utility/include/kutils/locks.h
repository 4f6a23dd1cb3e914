#pragma once
// Mutual-exclusion and reader-writer locks. They are thin, allocation-free
// wrappers whose worth lies in their waiting strategies, which every caller
// inherits: short critical sections on many threads stay in user mode for a
// long while before anything sleeps in the kernel.
#include <pthread.h>

#include <cstdint>

#include "kutils/atomics.h"

namespace KUtils {

// Recursive lock: the owning thread may enter again and must leave as often
// as it entered. enter() tries 1500 times with a short, growing pause
// between tries, 1500 more times yielding after each failure, then blocks (after a further 2000 tries, the
// spin count the lock is created with). Every try first reads the lock word
// and counts as failed while it shows the lock held, so that spinning
// threads do not take the cache line from the owner. It holds nothing but
// its lock word, owner and depth, so it can be placed in arrays and inside
// other records; a sleeping enter waits on the word as a futex.
class CriticalSection {
 public:
  static constexpr int spinCount = 2000;

  CriticalSection() : word(0), depth(0), owner(0) {}
  ~CriticalSection() {}
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void enter() {
    const std::uintptr_t self = currentThread();
    if (__atomic_load_n(&owner, __ATOMIC_RELAXED) == self) {
      ++depth;
      return;
    }
    if (!tryTake()) enterContended();
    own(self);
  }
  // One non-blocking attempt; non-zero when the lock is now owned.
  int tryEnter() {
    const std::uintptr_t self = currentThread();
    if (__atomic_load_n(&owner, __ATOMIC_RELAXED) == self) {
      ++depth;
      return 1;
    }
    if (!tryTake()) return 0;
    own(self);
    return 1;
  }
  void leave() {
    if (--depth != 0) return;
    __atomic_store_n(&owner, std::uintptr_t(0), __ATOMIC_RELAXED);
    if (__atomic_exchange_n(&word, 0u, __ATOMIC_RELEASE) == sleepersMayWait) wakeOne();
  }

 private:
  // Word values: free, held, held while a thread may sleep on it.
  static constexpr std::uint32_t held = 1, sleepersMayWait = 2;

  static std::uintptr_t currentThread() { return static_cast<std::uintptr_t>(pthread_self()); }
  bool tryTake() {
    std::uint32_t expected = 0;
    return __atomic_load_n(&word, __ATOMIC_RELAXED) == 0 &&
           __atomic_compare_exchange_n(&word, &expected, held, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
  }
  void own(std::uintptr_t self) {
    __atomic_store_n(&owner, self, __ATOMIC_RELAXED);
    depth = 1;
  }
  void enterContended();
  void wakeOne();

  std::uint32_t word;
  std::uint32_t depth;
  std::uintptr_t owner;
};

// Recursive lock entered with a plain blocking wait, for threads that must
// not spin.
class SimpleCriticalSection {
 public:
  SimpleCriticalSection();
  ~SimpleCriticalSection();
  SimpleCriticalSection(const SimpleCriticalSection&) = delete;
  SimpleCriticalSection& operator=(const SimpleCriticalSection&) = delete;

  void enter() { pthread_mutex_lock(&cs); }
  void leave() { pthread_mutex_unlock(&cs); }

 private:
  pthread_mutex_t cs;
};

// Owns a CriticalSection for its lifetime.
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CriticalSection& lock) : cs(&lock) { cs->enter(); }
  explicit CriticalSectionLock(CriticalSection* lock) : cs(lock) { cs->enter(); }
  ~CriticalSectionLock() { cs->leave(); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CriticalSection* cs;
};

// Reader-writer spin lock in one 32-bit word: bit 31 a writer holds it, bit 30
// a writer waits, bits 0-29 the readers that hold it. Writers take precedence:
// once one has announced itself, new readers wait. Not re-entrant.
class RWSpinLock {
 public:
  static constexpr std::uint32_t writerBit = 0x80000000u;
  static constexpr std::uint32_t waitingBit = 0x40000000u;
  static constexpr std::uint32_t readerMask = 0x3FFFFFFFu;

  RWSpinLock() : word(0) {}
  RWSpinLock(const RWSpinLock&) = delete;
  RWSpinLock& operator=(const RWSpinLock&) = delete;

  void lockWrite();
  void unlockWrite();
  void lockRead();
  void unlockRead();

  std::uint32_t getWord() const { return interlockedLoadU32(&word); }
  // Lets go of everything (holders, waiting writer): for a lock nobody
  // uses at the moment, whatever state it was left in.
  void releaseAll() { interlockedExchangeU32(&word, 0u); }

 private:
  std::uint32_t word;
};

// Reader-writer spin lock over one signed counter: each reader adds 1, a
// writer subtracts 10000, so a negative value means a writer holds it or is
// trying to. At most 9999 readers at once. Not re-entrant.
class CountingRWSpinLock {
 public:
  static constexpr std::int32_t writerWeight = 10000;

  CountingRWSpinLock() : count(0) {}
  CountingRWSpinLock(const CountingRWSpinLock&) = delete;
  CountingRWSpinLock& operator=(const CountingRWSpinLock&) = delete;

  void lockWrite();
  void unlockWrite();
  // Returns the reader count after this reader's own increment.
  int lockRead();
  void unlockRead();

  std::int32_t getCount() const { return interlockedLoad32(&count); }

 private:
  std::int32_t count;
};

// Reader-writer lock with one 128-byte slot per thread, so that readers on
// different threads never write the same cache line. Threads are identified
// by the dense index the caller passes (render thread or worker index). A
// reading thread may upgrade to writing without waiting for itself, and the
// writing thread may nest writes.
class PerThreadRWLock {
 public:
  PerThreadRWLock();
  ~PerThreadRWLock();
  PerThreadRWLock(const PerThreadRWLock&) = delete;
  PerThreadRWLock& operator=(const PerThreadRWLock&) = delete;

  // (Re)creates the slots; only while no thread uses the lock. Returns false
  // (and leaves no slots) when the slot array cannot be allocated.
  bool init(int threadCount);

  void readLock(int i);
  // Same as readLock; returns the nesting count found before the increment.
  int readLockCount(int i);
  void readUnlock(int i);
  void writeLock(int i);
  void writeUnlock(int i);

  int getThreadCount() const { return threadCount; }
  int getReadCount(int i) const;

 private:
  struct Slot;
  void freeSlots();

  CriticalSection writerLock;
  int depth;
  int writerIndex;
  int threadCount;
  Slot* slots;
};

}  // namespace KUtils
