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
  JobCounter() : added(0), done(0) {}
  JobCounter(const JobCounter&) = delete;
  JobCounter& operator=(const JobCounter&) = delete;

  void increment();
  // Called by the worker after a job (or after that many jobs of this
  // counter); wakes the waiter at 0.
  void decrement(std::uint32_t jobs = 1);
  // Returns when the count is 0. Once it has returned, no worker touches the
  // counter any more, so it may be destroyed.
  void wait();
  int getCount();

 private:
  // The count is jobs added less jobs done, kept on two lines: a producer
  // counts on a line the workers never write, so queueing a job does not
  // fetch the line that every worker's decrement has just taken. The done
  // word holds the done jobs in its upper half (the futex) and, in its
  // lower half, the waiter's flag and the done count at which the count is
  // 0, so that the worker whose job gets there knows it from its own
  // increment and touches the counter no more afterwards.
  static constexpr std::uint64_t oneDone = std::uint64_t(1) << 32;
  static constexpr std::uint32_t waiterBit = 0x80000000u, targetMask = 0x7FFFFFFFu;
  alignas(64) std::uint32_t added;
  alignas(64) std::uint64_t done;
};

// A bounded ring of ints; push waits while it is full, pop while it is empty.
// Any number of threads may push and pop at once (up to 32767 of them
// waiting on either side at a time). Positions are claimed
// with one compare-exchange on the side's own counter and every place
// carries the position it was filled for; a pop only reads the place it
// takes, so a push and a pop meet only in the place they hand over and in
// the head a push looks at when the ring may be full. A thread that cannot
// go on watches the ring for a moment and then sleeps on its side's futex
// word; see the implementation for who wakes whom.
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
  struct Core;
  int capacity;
  Core* core;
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
  // Does the work of one job, on a worker or on a producer's thread that
  // would otherwise wait in acquireSlot or waitForJobs. The worker index
  // (0 to getWorkerCount() - 1) is never used by two jobs at once. A job
  // must not wait for another job: a worker takes a few short jobs at once
  // and runs them one after the other.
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

  // A free slot index; blocks while every slot is in use, running jobs that
  // wait for a worker meanwhile. -1 when the queue has no slots (never
  // started).
  int acquireSlot();
  // Queues a job in a slot from acquireSlot; null counter = the default one.
  // A slot not held (never acquired, or already given a job or back) is
  // refused with a message to the debug output: taking it twice would put
  // two jobs in one slot, or the slot twice among the free ones.
  void addJob(JobCounter* counter, int slot, void* job);
  // Gives back a slot that will not get a job; refused as addJob refuses.
  void releaseSlot(int slot);
  // Returns when every job counted on the counter (null = default) is done;
  // runs jobs that wait for a worker meanwhile.
  void waitForJobs(JobCounter* counter);

  int getStartCount() const { return startCount; }
  int getWorkerCount() const;
  int getSlotCount() const { return slotCount; }
  KUtils::ThreadManager* getThreadManager() const { return manager; }
  bool ownsThreadManager() const { return ownsManager != 0; }

 private:
  // The pending ring carries each job's slot, job pointer and counter in
  // the place it is handed over in, so a worker reads the whole job from
  // the one line the producer wrote.
  struct PendingJob;
  struct PendingRing;
  struct FreeRing;
  struct WorkerIndices;
  bool validSlot(int slot) const { return slot >= 0 && slot < slotCount; }
  // Takes a held slot out of the producer's hands (for a job or back to the
  // free ones); false, reported for `what`, when it is not held.
  bool letGoOf(int slot, const char* what);
  // processJob for each of n jobs (at most a worker's take) under a worker
  // index taken, then the index, slots and counts given back. Returns the
  // clock (in the queue's own ticks) when the jobs were done.
  std::int64_t runJobs(int worker, PendingJob* jobs, int n) noexcept;
  // A queue's only worker's take of up to `most` jobs, with index 0 held.
  int soleWorkerTake(PendingJob* jobs, int most, std::uint32_t& lendingsSeen);
  // Runs one job that waits for a worker on the calling thread, under a
  // worker index that no worker uses meanwhile; false when no job waits or
  // every index is in use.
  bool helpWithAJob();

  int startCount;
  int runningWorkers;
  Event doneEvent;
  KUtils::CriticalSection queueLock;
  JobCounter defaultCounter;
  int slotCount;
  FreeRing* freeRing;
  PendingRing* pendingRing;
  // 1 while a producer holds the slot (from acquireSlot to addJob or
  // releaseSlot); only the holder writes it.
  std::uint8_t* slotHeld;
  WorkerIndices* workerIndices;
  int ownsManager;
  KUtils::ThreadManager* manager;
};
