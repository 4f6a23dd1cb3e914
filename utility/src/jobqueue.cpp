#include "kutils/jobqueue.h"

#include <cstdint>
#include <new>

#include "futex.h"
#include "kutils/atomics.h"
#include "kutils/debugoutput.h"
#include "kutils/numa.h"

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
      if (!__atomic_compare_exchange_n(&count, &w, w | sleeperBit, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) continue;
      w |= sleeperBit;
    }
    futex::wait(&count, w);
    w = __atomic_load_n(&count, __ATOMIC_ACQUIRE);
  }
}

int JobCounter::getCount() { return static_cast<int>(__atomic_load_n(&count, __ATOMIC_ACQUIRE) & countMask); }

// ---------------------------------------------------------------------------

BlockingRing::BlockingRing(int n) : head(0), tail(0), capacity(n < 1 ? 1 : n), places(new Place[capacity]) {
  for (int i = 0; i < capacity; ++i) places[i] = Place{static_cast<std::uint64_t>(i), 0};
}

BlockingRing::~BlockingRing() { delete[] places; }

namespace {

constexpr std::uint64_t oneSleeper = std::uint64_t(1) << 32;
constexpr std::uint64_t oneSpinner = std::uint64_t(1) << 48;
constexpr std::uint32_t maxSpinners = 2;
constexpr int spinRounds = 2000;

inline std::uint32_t sleepersOf(std::uint64_t w) { return static_cast<std::uint32_t>(w >> 32) & 0xFFFFu; }
inline std::uint32_t spinnersOf(std::uint64_t w) { return static_cast<std::uint32_t>(w >> 48); }
inline std::uint32_t* epochOf(std::uint64_t* word) { return reinterpret_cast<std::uint32_t*>(word); }
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the epoch is the low half of the side word");

inline bool exchangeWord(std::uint64_t* word, std::uint64_t& expected, std::uint64_t desired) {
  return __atomic_compare_exchange_n(word, &expected, desired, true, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
}

// Moves this thread between the groups of a side word (from or to 0 = none).
inline std::uint64_t moveGroup(std::uint64_t* word, std::uint64_t from, std::uint64_t to) {
  std::uint64_t w = __atomic_load_n(word, __ATOMIC_RELAXED);
  while (!exchangeWord(word, w, w - from + to)) {
  }
  return w - from + to;
}

}  // namespace

bool BlockingRing::tryPush(int value) {
  std::uint64_t pos = __atomic_load_n(&tail, __ATOMIC_RELAXED);
  for (;;) {
    Place& p = places[pos % static_cast<std::uint64_t>(capacity)];
    const std::uint64_t sequence = __atomic_load_n(&p.sequence, __ATOMIC_ACQUIRE);
    const std::int64_t turn = static_cast<std::int64_t>(sequence - pos);
    if (turn == 0) {
      if (__atomic_compare_exchange_n(&tail, &pos, pos + 1, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
        p.value = value;
        __atomic_store_n(&p.sequence, pos + 1, __ATOMIC_RELEASE);
        return true;
      }
    } else if (turn < 0) {
      return false;  // full: the place still holds an item a pop has not taken
    } else {
      pos = __atomic_load_n(&tail, __ATOMIC_RELAXED);
    }
  }
}

bool BlockingRing::tryPop(int* value) {
  std::uint64_t pos = __atomic_load_n(&head, __ATOMIC_RELAXED);
  for (;;) {
    Place& p = places[pos % static_cast<std::uint64_t>(capacity)];
    const std::uint64_t sequence = __atomic_load_n(&p.sequence, __ATOMIC_ACQUIRE);
    const std::int64_t turn = static_cast<std::int64_t>(sequence - (pos + 1));
    if (turn == 0) {
      if (__atomic_compare_exchange_n(&head, &pos, pos + 1, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
        *value = p.value;
        __atomic_store_n(&p.sequence, pos + static_cast<std::uint64_t>(capacity), __ATOMIC_RELEASE);
        return true;
      }
    } else if (turn < 0) {
      return false;  // empty, or the push of this place has not finished
    } else {
      pos = __atomic_load_n(&head, __ATOMIC_RELAXED);
    }
  }
}

bool BlockingRing::canPush() const {
  const std::uint64_t pos = __atomic_load_n(&tail, __ATOMIC_RELAXED);
  return __atomic_load_n(&places[pos % static_cast<std::uint64_t>(capacity)].sequence, __ATOMIC_ACQUIRE) == pos;
}

bool BlockingRing::canPop() const {
  const std::uint64_t pos = __atomic_load_n(&head, __ATOMIC_RELAXED);
  return __atomic_load_n(&places[pos % static_cast<std::uint64_t>(capacity)].sequence, __ATOMIC_ACQUIRE) == pos + 1;
}

// After a change that may let the side's waiters go on. Sleepers are woken
// only when nobody spins: a spinner looks at the ring again before it
// sleeps, and passes the wake on if it takes the change and more is there.
void BlockingRing::wakeOne(Side& side) {
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  std::uint64_t w = __atomic_load_n(&side.word, __ATOMIC_RELAXED);
  for (;;) {
    if (sleepersOf(w) == 0 || spinnersOf(w) != 0) return;
    const std::uint64_t advanced = (w & ~std::uint64_t(0xFFFFFFFFu)) | static_cast<std::uint32_t>(w + 1);
    if (exchangeWord(&side.word, w, advanced)) break;
  }
  futex::wake(epochOf(&side.word), 1);
}

template <class Attempt>
void BlockingRing::waitUntil(Side& side, Attempt attempt, bool (BlockingRing::*ready)() const) {
  if (attempt()) return;
  // While nobody sleeps on the side there is no wake to spare, and the
  // spinner stays out of the word, so that the thread which makes the
  // change does not have to fetch a line that each wait has written. When
  // sleepers are there, at most two spinners count themselves in it.
  std::uint64_t group = 0;
  std::uint64_t w = __atomic_load_n(&side.word, __ATOMIC_RELAXED);
  bool spin = sleepersOf(w) == 0;
  while (!spin && spinnersOf(w) < maxSpinners) {
    if (exchangeWord(&side.word, w, w + oneSpinner)) {
      group = oneSpinner;
      spin = true;
      break;
    }
  }
  if (spin) {
    // Pauses only: on a loaded machine a yield can cost a whole time slice,
    // far more than sleeping and being woken.
    for (int i = 0; i < spinRounds; ++i) {
      if ((this->*ready)() && attempt()) {
        if (group) {
          moveGroup(&side.word, group, 0);
          if ((this->*ready)()) wakeOne(side);
        }
        return;
      }
      futex::cpuPause();
    }
  }
  w = moveGroup(&side.word, group, oneSleeper);
  for (;;) {
    // The epoch is read before looking at the ring: a change after the look
    // advances it, and the futex wait then returns at once.
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    if (attempt()) {
      const std::uint64_t after = moveGroup(&side.word, oneSleeper, 0);
      if (sleepersOf(after) > 0 && (this->*ready)()) wakeOne(side);
      return;
    }
    futex::wait(epochOf(&side.word), static_cast<std::uint32_t>(w));
    w = __atomic_load_n(&side.word, __ATOMIC_ACQUIRE);
  }
}

void BlockingRing::push(int value) {
  waitUntil(
      spaces, [&] { return tryPush(value); }, &BlockingRing::canPush);
  wakeOne(items);
}

int BlockingRing::pop() {
  int value = 0;
  waitUntil(
      items, [&] { return tryPop(&value); }, &BlockingRing::canPop);
  wakeOne(spaces);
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
