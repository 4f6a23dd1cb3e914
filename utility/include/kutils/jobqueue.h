#pragma once
// A job queue: a fixed number of workers on the pool, fed through a bounded
// set of job slots, so that a producer can overlap its own work with the
// workers' and is held back while every slot is busy.
//
// Producer: setThreadManager -> start -> for each piece of work acquireSlot,
// fill the slot's data, addJob (or releaseSlot) -> waitForJobs -> stop.
#include <cstdint>

#include "kutils/events.h"
#include "kutils/locks.h"
#include "kutils/threadmanager.h"

// Counts the queued or running jobs of one producer; at most one thread waits
// on a counter at a time.
class JobCounter {
 public:
  JobCounter() : count(0) {}
  JobCounter(const JobCounter&) = delete;
  JobCounter& operator=(const JobCounter&) = delete;

  void increment();
  // Called by the worker after a job; wakes the waiter at 0.
  void decrement();
  // Returns when the count is 0. Once it has returned, no worker touches the
  // counter any more, so it may be destroyed.
  void wait();
  int getCount();

 private:
  // The count in the low 31 bits; the top bit says that the waiter sleeps on
  // the word (a futex), so that the worker whose job brings the count to 0
  // knows from its own decrement whether to wake it.
  static constexpr std::uint32_t sleeperBit = 0x80000000u, countMask = 0x7FFFFFFFu;
  std::uint32_t count;
};

// A bounded ring of ints; push waits while it is full, pop while it is empty.
// Any number of threads may push and pop at once. Positions are claimed
// with one compare-exchange on the side's own counter and every place
// carries a sequence number that says whose turn it is, so a push and a pop
// meet only in the place they hand over. A thread that cannot go on watches
// the ring for a moment (at most two per side at a time) and then sleeps on
// its side's futex word, which a push or pop advances only when a sleeper
// is there and nobody watches.
class BlockingRing {
 public:
  explicit BlockingRing(int capacity);
  ~BlockingRing();
  BlockingRing(const BlockingRing&) = delete;
  BlockingRing& operator=(const BlockingRing&) = delete;

  void push(int value);
  int pop();
  int getCapacity() const { return capacity; }

 private:
  struct Place {
    std::uint64_t sequence;
    int value;
  };
  // The wake epoch (the futex, low half), sleepers (bits 32 to 47) and
  // spinners (bits 48 to 63) of the threads waiting on one side.
  struct alignas(64) Side {
    std::uint64_t word = 0;
  };
  bool tryPush(int value);
  bool tryPop(int* value);
  bool canPush() const;
  bool canPop() const;
  template <class Attempt>
  void waitUntil(Side& side, Attempt attempt, bool (BlockingRing::*ready)() const);
  void wakeOne(Side& side);

  alignas(64) std::uint64_t head;  // next position to pop
  alignas(64) std::uint64_t tail;  // next position to push
  Side items;
  Side spaces;
  int capacity;
  Place* places;
};

class JobQueue : public KUtils::ThreadProcedure {
 public:
  JobQueue();
  // The queue should be stopped first; one still started is stopped here,
  // which must not leave jobs for a subclass that is already destroyed.
  virtual ~JobQueue();
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  // The worker loop (one per worker, data = worker index).
  void run(void* data) override;
  // Does the work of one job on a worker.
  virtual void processJob(int worker, int slot, void* job) = 0;

  // Only while not started. A manager is used and not owned; null makes the
  // queue create one of its own (unless it already owns one).
  bool setThreadManager(KUtils::ThreadManager* manager);
  // True when this call started the workers (workerCount < 1: the default
  // thread count; at least workerCount + 1 slots); false when already
  // started, or when no thread manager was set (reported to the debug
  // output).
  bool start(int workerCount, int slotCount);
  // True when this call stopped the workers.
  bool stop();

  // A free slot index; blocks while every slot is in use. -1 when the queue
  // has no slots (never started).
  int acquireSlot();
  // Queues a job in a slot from acquireSlot; null counter = the default one.
  void addJob(JobCounter* counter, int slot, void* job);
  // Gives back a slot that will not get a job.
  void releaseSlot(int slot);
  // Returns when every job counted on the counter (null = default) is done.
  void waitForJobs(JobCounter* counter);

  int getStartCount() const { return startCount; }
  int getWorkerCount() const;
  int getSlotCount() const { return slotCount; }
  KUtils::ThreadManager* getThreadManager() const { return manager; }
  bool ownsThreadManager() const { return ownsManager != 0; }

 private:
  struct Slot {
    void* job;
    JobCounter* counter;
  };
  bool validSlot(int slot) const { return slot >= 0 && slot < slotCount; }

  int startCount;
  int runningWorkers;
  Event doneEvent;
  KUtils::CriticalSection queueLock;
  JobCounter defaultCounter;
  int slotCount;
  Slot* slots;
  BlockingRing* freeRing;
  BlockingRing* pendingRing;
  int ownsManager;
  KUtils::ThreadManager* manager;
};
