#include "kutils/jobqueue.h"

#include <cstdint>
#include <new>

#include "kutils/atomics.h"
#include "kutils/debugoutput.h"
#include "kutils/numa.h"

using namespace KUtils;

void JobCounter::increment() {
  std::lock_guard<std::mutex> lock(m);
  ++count;
}

void JobCounter::decrement() {
  // The waiter is woken under the lock, so that once it has seen 0 this
  // thread no longer touches the counter.
  std::lock_guard<std::mutex> lock(m);
  if (--count == 0) zero.notify_one();
}

void JobCounter::wait() {
  std::unique_lock<std::mutex> lock(m);
  zero.wait(lock, [this] { return count == 0; });
}

int JobCounter::getCount() {
  std::lock_guard<std::mutex> lock(m);
  return count;
}

// ---------------------------------------------------------------------------

BlockingRing::BlockingRing(int n)
    : capacity(n < 1 ? 1 : n), first(0), count(0), items(new int[capacity]), itemsReady(0, 0x7FFFFFFF),
      spaces(capacity, 0x7FFFFFFF) {}

BlockingRing::~BlockingRing() { delete[] items; }

void BlockingRing::push(int value) {
  spaces.wait(waitInfinite);
  lock.enter();
  int at = first + count;
  if (at >= capacity) at -= capacity;
  items[at] = value;
  ++count;
  lock.leave();
  itemsReady.release(1);
}

int BlockingRing::pop() {
  itemsReady.wait(waitInfinite);
  lock.enter();
  const int value = items[first];
  if (++first == capacity) first = 0;
  --count;
  lock.leave();
  spaces.release(1);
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
