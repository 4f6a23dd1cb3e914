#include "kutils/jobqueue.h"

#include <cstdint>
#include <new>

#include "kutils/atomics.h"
#include "kutils/debugoutput.h"
#include "kutils/numa.h"
#include "futex.h"

using namespace KUtils;

void JobCounter::increment() { __atomic_fetch_add(&count, 1u, __ATOMIC_RELAXED); }

void JobCounter::decrement() {
  // After the decrement this thread touches the counter no more (a wake on
  // a freed word is harmless): the waiter may destroy it once it saw 0.
  const std::uint32_t before = __atomic_fetch_sub(&count, 1u, __ATOMIC_ACQ_REL);
  if ((before & countMask) == 1 && (before & sleeperBit)) futex::wake(&count, 1);
}

void JobCounter::wait() {
  // Jobs in flight usually end within microseconds: watch the word a while
  // before sleeping on it.
  for (int i = 0; i < 2000; ++i) {
    if ((__atomic_load_n(&count, __ATOMIC_ACQUIRE) & countMask) == 0) break;
    futex::cpuPause();
  }
  std::uint32_t w = __atomic_load_n(&count, __ATOMIC_ACQUIRE);
  for (;;) {
    if ((w & countMask) == 0) {
      if (w & sleeperBit) __atomic_fetch_and(&count, countMask, __ATOMIC_ACQ_REL);
      return;
    }
    if (!(w & sleeperBit)) {
      if (!__atomic_compare_exchange_n(&count, &w, w | sleeperBit, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        continue;
      w |= sleeperBit;
    }
    futex::wait(&count, w);
    w = __atomic_load_n(&count, __ATOMIC_ACQUIRE);
  }
}

int JobCounter::getCount() { return static_cast<int>(__atomic_load_n(&count, __ATOMIC_ACQUIRE) & countMask); }

// ---------------------------------------------------------------------------

BlockingRing::BlockingRing(int n) : capacity(n < 1 ? 1 : n), first(0), count(0), items(new int[capacity]) {}

BlockingRing::~BlockingRing() { delete[] items; }

namespace {
constexpr int ringSpinners = 2;
constexpr int ringSpinRounds = 2000;
}  // namespace

void BlockingRing::enterWhenReady(bool forItem) {
  Waiters& side = forItem ? itemWaiters : spaceWaiters;
  // Watch the count a moment before taking the lock, when fewer than two
  // threads do so already; a counted spinner always takes the lock and looks
  // again, so a change it was counted for cannot be missed.
  bool spinner = false;
  int seen = __atomic_load_n(&side.spinners, __ATOMIC_RELAXED);
  while (!ready(forItem) && seen < ringSpinners) {
    if (__atomic_compare_exchange_n(&side.spinners, &seen, seen + 1, true, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
      spinner = true;
      for (int i = 0; i < ringSpinRounds && !ready(forItem); ++i) futex::cpuPause();
      break;
    }
  }
  lock.enter();
  if (spinner) __atomic_fetch_sub(&side.spinners, 1, __ATOMIC_SEQ_CST);
  while (!ready(forItem)) {
    ++side.sleepers;
    const std::uint32_t sequence = __atomic_load_n(&side.sequence, __ATOMIC_RELAXED);
    lock.leave();
    futex::wait(&side.sequence, sequence);
    lock.enter();
    --side.sleepers;
  }
}

void BlockingRing::leaveAndWake() {
  bool wakeItem = false, wakeSpace = false;
  if (count > 0 && itemWaiters.sleepers > 0 && __atomic_load_n(&itemWaiters.spinners, __ATOMIC_SEQ_CST) == 0) {
    __atomic_fetch_add(&itemWaiters.sequence, 1u, __ATOMIC_RELAXED);
    wakeItem = true;
  }
  if (count < capacity && spaceWaiters.sleepers > 0 && __atomic_load_n(&spaceWaiters.spinners, __ATOMIC_SEQ_CST) == 0) {
    __atomic_fetch_add(&spaceWaiters.sequence, 1u, __ATOMIC_RELAXED);
    wakeSpace = true;
  }
  lock.leave();
  // The ring outlives every push and pop (the queue destroys it only after
  // its workers ended), so waking after leaving the lock is safe.
  if (wakeItem) futex::wake(&itemWaiters.sequence, 1);
  if (wakeSpace) futex::wake(&spaceWaiters.sequence, 1);
}

void BlockingRing::push(int value) {
  enterWhenReady(false);
  int at = first + count;
  if (at >= capacity) at -= capacity;
  items[at] = value;
  __atomic_store_n(&count, count + 1, __ATOMIC_RELAXED);
  leaveAndWake();
}

int BlockingRing::pop() {
  enterWhenReady(true);
  const int value = items[first];
  if (++first == capacity) first = 0;
  __atomic_store_n(&count, count - 1, __ATOMIC_RELAXED);
  leaveAndWake();
  return value;
}

// ---------------------------------------------------------------------------

JobQueue::JobQueue()
    : startCount(0), runningWorkers(0), doneEvent(0), slotCount(0), slots(nullptr), freeRing(nullptr),
      pendingRing(nullptr), ownsManager(0), manager(nullptr) {}

JobQueue::~JobQueue() {
  if (startCount > 0) {
    startCount = 1;
    stop();
  }
  delete[] slots;
  delete freeRing;
  delete pendingRing;
  if (ownsManager) deleteThreadManager(manager);
}

bool JobQueue::setThreadManager(ThreadManager* m) {
  CriticalSectionLock lock(queueLock);
  if (startCount > 0) return false;
  if (m) {
    if (m != manager) {
      if (ownsManager) deleteThreadManager(manager);
      manager = m;
      ownsManager = 0;
    }
  } else if (!ownsManager) {
    manager = newThreadManager();
    ownsManager = manager != nullptr;
  }
  return true;
}

int JobQueue::getWorkerCount() const { return interlockedLoad32(&runningWorkers); }

bool JobQueue::start(int workerCount, int newSlotCount) {
  if (workerCount < 1) workerCount = getNumProcessors();
  if (newSlotCount < workerCount + 1) newSlotCount = workerCount + 1;
  CriticalSectionLock lock(queueLock);
  if (!manager) {
    debugPrintf("[JobQueue] start() without a thread manager: call setThreadManager first\n");
    return false;
  }
  const bool first = startCount == 0;
  ++startCount;
  if (!first) return false;
  if (newSlotCount != slotCount) {
    Slot* table = new (std::nothrow) Slot[newSlotCount];
    BlockingRing* freeSlots = new (std::nothrow) BlockingRing(newSlotCount);
    BlockingRing* pending = new (std::nothrow) BlockingRing(newSlotCount);
    if (!table || !freeSlots || !pending) {
      delete[] table;
      delete freeSlots;
      delete pending;
      startCount = 0;
      debugPrintf("[JobQueue] start() could not allocate %i job slots\n", newSlotCount);
      return false;
    }
    delete[] slots;
    delete freeRing;
    delete pendingRing;
    slots = table;
    freeRing = freeSlots;
    pendingRing = pending;
    slotCount = newSlotCount;
    for (int i = 0; i < slotCount; ++i) freeRing->push(i);
  }
  int started = 0;
  for (int w = 0; w < workerCount; ++w)
    if (manager->runThread(this, reinterpret_cast<void*>(static_cast<std::intptr_t>(w))) == 0) ++started;
  interlockedStore32(&runningWorkers, started);
  return true;
}

bool JobQueue::stop() {
  CriticalSectionLock lock(queueLock);
  if (startCount == 1) {
    startCount = 0;
    // One quit marker at a time: the next goes in only after a worker ended.
    while (interlockedLoad32(&runningWorkers) != 0) {
      pendingRing->push(-1);
      doneEvent.wait(waitInfinite);
    }
    return true;
  }
  if (startCount > 1) {
    --startCount;
    return false;
  }
  return false;
}

void JobQueue::run(void* data) {
  const int worker = static_cast<int>(reinterpret_cast<std::intptr_t>(data));
  for (;;) {
    const int slot = pendingRing->pop();
    if (slot < 0) break;
    Slot& s = slots[slot];
    processJob(worker, slot, s.job);
    JobCounter* counter = s.counter;
    freeRing->push(slot);
    counter->decrement();
  }
  interlockedDecrement32(&runningWorkers);
  doneEvent.set();
}

int JobQueue::acquireSlot() { return freeRing ? freeRing->pop() : -1; }

void JobQueue::addJob(JobCounter* counter, int slot, void* job) {
  if (!validSlot(slot) || !pendingRing) {
    debugPrintf("[JobQueue] addJob() with invalid slot %i\n", slot);
    return;
  }
  if (!counter) counter = &defaultCounter;
  counter->increment();
  slots[slot].job = job;
  slots[slot].counter = counter;
  pendingRing->push(slot);
}

void JobQueue::releaseSlot(int slot) {
  if (!validSlot(slot) || !freeRing) return;
  freeRing->push(slot);
}

void JobQueue::waitForJobs(JobCounter* counter) { (counter ? counter : &defaultCounter)->wait(); }
