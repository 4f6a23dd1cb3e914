#include "kutils/locks.h"

#include <sched.h>

#include <new>

#include "futex.h"
#include "kutils/arrayalloc.h"

namespace KUtils {

namespace {

void initRecursive(pthread_mutex_t* m) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
}

// Back-off of the reader-writer spin locks: two pauses per failed round, and
// every 20000th failed round gives up the time slice instead of the second.
class BackOff {
 public:
  void operator()() {
    cpuPause();
    if (++rounds < 20000) {
      cpuPause();
    } else {
      sched_yield();
      rounds = 0;
    }
  }

 private:
  int rounds = 0;
};

}  // namespace

// ---------------------------------------------------------------------------

void CriticalSection::enterContended() {
  // The inline fast path made the first of the 1500 back-to-back attempts.
  // Pauses between them keep the spinners from pulling the line away from
  // the owner, who needs it to leave; their number doubles with each failed
  // attempt up to 64 (about 2 us), so that under contention a leaving owner
  // mostly finds its line still at hand when it enters again, instead of
  // handing it to another core on every pass.
  constexpr int maxBackOff = 64;
  int backOff = 1;
  for (int i = 1; i < 1500; ++i) {
    if (tryTake()) return;
    for (int k = 0; k < backOff; ++k) cpuPause();
    if (backOff < maxBackOff) backOff <<= 1;
  }
  for (int i = 0; i < 1500; ++i) {
    if (tryTake()) return;
    sched_yield();
  }
  // The blocking enter spins for the creation spin count before it sleeps.
  for (int i = 0; i < spinCount; ++i) {
    if (tryTake()) return;
    cpuPause();
  }
  // From here the word says that a thread may sleep, so that the leave that
  // frees it wakes one.
  while (__atomic_exchange_n(&word, sleepersMayWait, __ATOMIC_ACQUIRE) != 0) futex::wait(&word, sleepersMayWait);
}

void CriticalSection::wakeOne() { futex::wake(&word, 1); }

SimpleCriticalSection::SimpleCriticalSection() { initRecursive(&cs); }
SimpleCriticalSection::~SimpleCriticalSection() { pthread_mutex_destroy(&cs); }

// ---------------------------------------------------------------------------

void RWSpinLock::lockWrite() {
  BackOff backOff;
  for (;;) {
    const std::uint32_t w = interlockedLoadU32(&word);
    if ((w & (writerBit | readerMask)) == 0) {
      // Taking it clears a waiting bit, ours or another writer's.
      if (interlockedCompareExchangeU32(&word, writerBit, w) == w) return;
    } else if ((w & waitingBit) == 0) {
      interlockedCompareExchangeU32(&word, w | waitingBit, w);
    }
    backOff();
  }
}

void RWSpinLock::unlockWrite() {
  // Keep an announcement that another writer made while we held the lock.
  for (;;) {
    const std::uint32_t w = interlockedLoadU32(&word);
    if (interlockedCompareExchangeU32(&word, w & waitingBit, w) == w) return;
  }
}

void RWSpinLock::lockRead() {
  BackOff backOff;
  for (;;) {
    const std::uint32_t w = interlockedLoadU32(&word);
    if (w < waitingBit && interlockedCompareExchangeU32(&word, w + 1, w) == w) return;
    backOff();
  }
}

void RWSpinLock::unlockRead() {
  BackOff backOff;
  for (;;) {
    const std::uint32_t w = interlockedLoadU32(&word);
    if ((w & readerMask) == 0) return;
    const std::uint32_t next = ((w & readerMask) - 1) | (w & waitingBit);
    if (interlockedCompareExchangeU32(&word, next, w) == w) return;
    backOff();
  }
}

// ---------------------------------------------------------------------------

void CountingRWSpinLock::lockWrite() {
  BackOff backOff;
  while (interlockedExchangeAdd32(&count, -writerWeight) != 0) {
    interlockedExchangeAdd32(&count, writerWeight);
    backOff();
  }
}

void CountingRWSpinLock::unlockWrite() { interlockedExchangeAdd32(&count, writerWeight); }

int CountingRWSpinLock::lockRead() {
  BackOff backOff;
  std::int32_t v = interlockedIncrement32(&count);
  while (v < 0) {
    interlockedDecrement32(&count);
    backOff();
    v = interlockedIncrement32(&count);
  }
  return v;
}

void CountingRWSpinLock::unlockRead() { interlockedDecrement32(&count); }

// ---------------------------------------------------------------------------

struct alignas(128) PerThreadRWLock::Slot {
  CriticalSection lock;
  // Written only by the slot's own thread; a writer reads it under the slot
  // lock while the owner may still count nested reads without it.
  int readCount = 0;
  int savedCount = 0;

  int load() const { return __atomic_load_n(&readCount, __ATOMIC_RELAXED); }
  void store(int v) { __atomic_store_n(&readCount, v, __ATOMIC_RELAXED); }
};

static_assert(sizeof(CriticalSection) + 2 * sizeof(int) <= 128, "a slot fits one 128-byte line pair");

PerThreadRWLock::PerThreadRWLock() : depth(0), writerIndex(-1), threadCount(0), slots(nullptr) {}

PerThreadRWLock::~PerThreadRWLock() { freeSlots(); }

void PerThreadRWLock::freeSlots() {
  if (!slots) return;
  for (int j = 0; j < threadCount; ++j) slots[j].~Slot();
  alignedFreeN(slots);
  slots = nullptr;
}

bool PerThreadRWLock::init(int n) {
  freeSlots();
  threadCount = 0;
  if (n <= 0) return true;
  void* block = alignedMallocN(sizeof(Slot) * static_cast<std::size_t>(n), 128);
  if (!block) return false;
  slots = static_cast<Slot*>(block);
  for (int j = 0; j < n; ++j) new (&slots[j]) Slot();
  threadCount = n;
  return true;
}

int PerThreadRWLock::getReadCount(int i) const { return slots[i].load(); }

void PerThreadRWLock::readLock(int i) { readLockCount(i); }

int PerThreadRWLock::readLockCount(int i) {
  Slot& s = slots[i];
  const int found = s.load();
  if (found <= 0) {
    // A writer owns every other slot's lock; a fresh reader waits here.
    s.lock.enter();
    s.store(s.load() + 1);
    s.lock.leave();
  } else {
    s.store(found + 1);
  }
  return found;
}

void PerThreadRWLock::readUnlock(int i) {
  Slot& s = slots[i];
  if (s.load() < 2) {
    s.lock.enter();
    s.store(s.load() - 1);
    s.lock.leave();
  } else {
    s.store(s.load() - 1);
  }
}

void PerThreadRWLock::writeLock(int i) {
  Slot& own = slots[i];
  // Drop our own reads first, so that a reader upgrading to a writer does not
  // wait for itself.
  const int remembered = own.load();
  own.lock.enter();
  own.store(0);
  own.lock.leave();

  writerLock.enter();
  if (writerIndex == i) {
    ++depth;
    return;
  }
  own.savedCount = remembered;
  for (int j = 0; j < threadCount; ++j) {
    if (j == i) continue;
    for (;;) {
      slots[j].lock.enter();
      if (slots[j].load() == 0) break;
      slots[j].lock.leave();
      sched_yield();
    }
  }
  ++depth;
  writerIndex = i;
}

void PerThreadRWLock::writeUnlock(int i) {
  if (depth-- == 1) {
    writerIndex = -1;
    slots[i].store(slots[i].savedCount);
    for (int j = 0; j < threadCount; ++j) {
      if (j != i) slots[j].lock.leave();
    }
  }
  writerLock.leave();
}

}  // namespace KUtils
