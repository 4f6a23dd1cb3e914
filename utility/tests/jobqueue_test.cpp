// kalo-test: threads
// The job queue: counted start and stop, worker and slot counts, bounded
// slots, counters and shut-down.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kutils/debugoutput.h"
#include "kutils/events.h"
#include "kutils/jobqueue.h"
#include "kutils/threadmanager.h"
#include "threadtest_support.h"

using namespace KUtils;
using kalotest::countProcessThreads;

namespace {

class SumQueue : public JobQueue {
 public:
  void processJob(int worker, int slot, void* job) override {
    if (worker < 0 || slot < 0 || slot >= getSlotCount()) ++bad;
    if (hold) gate.wait(waitInfinite);
    sum += static_cast<int>(reinterpret_cast<std::intptr_t>(job));
    ++done;
  }
  ~SumQueue() override { stop(); }

  std::atomic<long> sum{0};
  std::atomic<int> done{0};
  std::atomic<int> bad{0};
  bool hold = false;
  Event gate{1};
};

class QueueTest : public kalotest::NoThreadLeftTest {};

}  // namespace

TEST_F(QueueTest, StartAndStopNestAndCountWorkers) {
  WinThreadManager manager;
  {
    SumQueue queue;
    EXPECT_FALSE(queue.stop()) << "never started";
    ASSERT_TRUE(queue.setThreadManager(&manager));
    EXPECT_FALSE(queue.ownsThreadManager());
    EXPECT_TRUE(queue.start(2, 0));
    EXPECT_EQ(queue.getWorkerCount(), 2);
    EXPECT_EQ(queue.getSlotCount(), 3);
    const int poolThreads = manager.getPoolThreadCount();
    EXPECT_FALSE(queue.start(5, 10)) << "already started";
    EXPECT_EQ(manager.getPoolThreadCount(), poolThreads) << "a second start starts no worker";
    EXPECT_EQ(queue.getWorkerCount(), 2);
    EXPECT_FALSE(queue.setThreadManager(nullptr)) << "not while started";
    EXPECT_EQ(queue.getThreadManager(), &manager);
    EXPECT_FALSE(queue.stop()) << "the first of two stops only counts";
    EXPECT_EQ(queue.getWorkerCount(), 2);
    EXPECT_TRUE(queue.stop());
    EXPECT_EQ(queue.getWorkerCount(), 0);
    EXPECT_FALSE(queue.stop());
    // Started again with the same slot count, the slots are all free.
    EXPECT_TRUE(queue.start(2, 3));
    for (int i = 0; i < 3; ++i) {
      const int slot = queue.acquireSlot();
      EXPECT_GE(slot, 0);
      queue.addJob(nullptr, slot, reinterpret_cast<void*>(std::intptr_t(1)));
    }
    queue.waitForJobs(nullptr);
    EXPECT_EQ(queue.sum.load(), 3);
    EXPECT_TRUE(queue.stop());
  }
}

TEST_F(QueueTest, StartWithoutAManagerReportsAnError) {
  SumQueue queue;
  std::string debug;
  {
    kalotest::DebugCapture capture;
    EXPECT_FALSE(queue.start(2, 4));
    debug = capture.text;
  }
  EXPECT_EQ(queue.getStartCount(), 0);
  EXPECT_EQ(queue.getWorkerCount(), 0);
  EXPECT_NE(debug.find("[JobQueue] start() without a thread manager"), std::string::npos);
  EXPECT_EQ(queue.acquireSlot(), -1);
}

TEST_F(QueueTest, OwnedManagerIsCreatedAndDeletedWithTheQueue) {
  WinThreadManager external;
  {
    SumQueue queue;
    ASSERT_TRUE(queue.setThreadManager(nullptr));
    EXPECT_TRUE(queue.ownsThreadManager());
    ThreadManager* owned = queue.getThreadManager();
    ASSERT_NE(owned, nullptr);
    ASSERT_TRUE(queue.setThreadManager(nullptr));
    EXPECT_EQ(queue.getThreadManager(), owned) << "it already owns one";
    ASSERT_TRUE(queue.start(3, 0));
    EXPECT_GT(countProcessThreads(), baseline);
    queue.stop();
    ASSERT_TRUE(queue.setThreadManager(&external));  // deletes the owned one
    EXPECT_FALSE(queue.ownsThreadManager());
    ASSERT_TRUE(queue.setThreadManager(nullptr));
    EXPECT_TRUE(queue.ownsThreadManager());
    ASSERT_TRUE(queue.start(2, 0));
  }  // stopped and its manager deleted here
}

TEST_F(QueueTest, ProducersWithTheirOwnCountersGetEveryJobDone) {
  SumQueue queue;
  queue.setThreadManager(nullptr);
  ASSERT_TRUE(queue.start(4, 6));
  const int producers = 3, jobs = 300;
  std::vector<std::thread> threads;
  std::atomic<int> waitedEarly{0};
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&] {
      JobCounter counter;
      for (int k = 1; k <= jobs; ++k) {
        const int slot = queue.acquireSlot();
        if (k == jobs / 2) {
          queue.releaseSlot(slot);  // a slot that gets no job
          continue;
        }
        queue.addJob(&counter, slot, reinterpret_cast<void*>(std::intptr_t(k)));
      }
      queue.waitForJobs(&counter);
      if (counter.getCount() != 0) ++waitedEarly;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(waitedEarly.load(), 0);
  const long perProducer = long(jobs) * (jobs + 1) / 2 - jobs / 2;
  EXPECT_EQ(queue.sum.load(), producers * perProducer);
  EXPECT_EQ(queue.done.load(), producers * (jobs - 1));
  EXPECT_EQ(queue.bad.load(), 0);
  JobCounter idle;
  queue.waitForJobs(&idle);  // no jobs: returns at once
  EXPECT_TRUE(queue.stop());
}

TEST_F(QueueTest, AcquireSlotBlocksWhileEverySlotIsQueued) {
  SumQueue queue;
  queue.hold = true;
  queue.setThreadManager(nullptr);
  ASSERT_TRUE(queue.start(1, 2));
  for (int i = 0; i < 2; ++i) queue.addJob(nullptr, queue.acquireSlot(), reinterpret_cast<void*>(std::intptr_t(1)));
  std::atomic<int> third{-2};
  std::thread producer([&] { third = queue.acquireSlot(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(third.load(), -2) << "no slot is free until a job is done";
  queue.gate.set();
  producer.join();
  EXPECT_GE(third.load(), 0);
  queue.releaseSlot(third.load());
  queue.waitForJobs(nullptr);
  EXPECT_EQ(queue.sum.load(), 2);
  EXPECT_TRUE(queue.stop());
}

// A slot is the producer's from acquireSlot to its addJob or releaseSlot:
// a second of either, or one for a slot never acquired, is refused with a
// message and changes nothing, so no slot ends up twice among the free ones
// (the queue would hand it out twice, or its ring would overflow and hang).
TEST_F(QueueTest, ASlotGivenAJobOrBackTwiceIsRefused) {
  SumQueue queue;
  queue.setThreadManager(nullptr);
  ASSERT_TRUE(queue.start(2, 4));
  const struct { bool firstAdds, secondAdds; } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  int added = 0;
  for (const auto& c : cases) {
    const int slot = queue.acquireSlot();
    ASSERT_GE(slot, 0);
    auto letGo = [&](bool adds) {
      if (adds)
        queue.addJob(nullptr, slot, reinterpret_cast<void*>(std::intptr_t(1)));
      else
        queue.releaseSlot(slot);
    };
    letGo(c.firstAdds);
    added += c.firstAdds ? 1 : 0;
    std::string debug;
    {
      kalotest::DebugCapture capture;
      letGo(c.secondAdds);
      debug = capture.text;
    }
    const std::string want = std::string("[JobQueue] ") + (c.secondAdds ? "addJob" : "releaseSlot") + "() for slot " +
                             std::to_string(slot) + ", which is not held";
    EXPECT_NE(debug.find(want), std::string::npos) << debug;
    queue.waitForJobs(nullptr);
  }
  // Every slot is free again, and none was held: slot 0 never acquired now.
  {
    kalotest::DebugCapture capture;
    queue.addJob(nullptr, 0, reinterpret_cast<void*>(std::intptr_t(100)));
    queue.releaseSlot(0);
    EXPECT_NE(capture.text.find("[JobQueue] addJob() for slot 0, which is not held"), std::string::npos);
    EXPECT_NE(capture.text.find("[JobQueue] releaseSlot() for slot 0, which is not held"), std::string::npos);
  }
  queue.waitForJobs(nullptr);
  EXPECT_EQ(queue.sum.load(), added);
  // The queue still hands out each of its slots once, round after round.
  for (int round = 0; round < 3; ++round) {
    std::vector<int> held;
    for (int k = 0; k < queue.getSlotCount(); ++k) held.push_back(queue.acquireSlot());
    std::vector<int> sorted = held;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3})) << "round " << round;
    for (int slot : held) queue.releaseSlot(slot);
  }
  EXPECT_EQ(queue.bad.load(), 0);
  EXPECT_TRUE(queue.stop());
}

namespace {

// A pool whose threads wake only when the test says so: the workers of a
// queue on it stand for workers that a busy machine has not given a
// processor yet. The n-th procedure handed over fails to start when asked.
class LateManager : public ThreadManager {
 public:
  ~LateManager() { wakeAll(); }
  void terminateThreads(int) override {}
  int setupThreads(int, MultiThreaded*, ProgressCallback*, int) override { return 0; }
  void setLowThreadPriority(int) override {}
  int runThread(ThreadProcedure* procedure, void* data) override {
    if (calls++ == failCall) return -1;
    pending.push_back({procedure, data});
    return 0;
  }
  void setThreadOption(int) override {}
  int getThreadIndex() override { return -1; }

  // Wakes the first workers not woken yet.
  void wake(int n) {
    for (; n > 0 && woken < pending.size(); --n, ++woken) {
      const Handed h = pending[woken];
      threads.emplace_back([h] { h.procedure->run(h.data); });
    }
  }
  void wakeAll() { wake(static_cast<int>(pending.size())); }
  void join() {
    for (auto& t : threads) t.join();
    threads.clear();
  }
  std::vector<int> indicesHanded() const {
    std::vector<int> v;
    for (const Handed& h : pending) v.push_back(static_cast<int>(reinterpret_cast<std::intptr_t>(h.data)));
    return v;
  }

  int failCall = -1;

 private:
  struct Handed {
    ThreadProcedure* procedure;
    void* data;
  };
  int calls = 0;
  std::vector<Handed> pending;
  std::size_t woken = 0;
  std::vector<std::thread> threads;
};

// Records who ran each job with which worker index, and every time two
// jobs ran with one index at once. Jobs with a value below 0 wait for the
// gate first.
class IndexQueue : public JobQueue {
 public:
  explicit IndexQueue(int jobs) : runs(static_cast<std::size_t>(jobs)) {}
  void processJob(int worker, int, void* job) override {
    const int id = static_cast<int>(reinterpret_cast<std::intptr_t>(job));
    if (worker < 0 || worker >= getWorkerCount() || worker >= 64) {
      ++bad;
      return;
    }
    if (inUse[worker].exchange(1)) ++clashes;
    if (id < 0) gate.wait(waitInfinite);
    Run& r = runs[static_cast<std::size_t>(id < 0 ? -id - 1 : id)];
    r.worker = worker;
    r.thread = std::this_thread::get_id();
    r.done = true;
    inUse[worker] = 0;
  }
  ~IndexQueue() override { stop(); }

  struct Run {
    int worker = -1;
    std::thread::id thread;
    std::atomic<bool> done{false};
  };
  std::vector<Run> runs;
  std::atomic<int> inUse[64] = {};
  std::atomic<int> clashes{0};
  std::atomic<int> bad{0};
  Event gate{1};
};

void* jobValue(int id) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(id)); }
// The job that waits for the gate, recorded as job id.
void* gatedJob(int id) { return jobValue(-id - 1); }

}  // namespace

TEST_F(QueueTest, JobsGetDoneWhileNoWorkerHasWoken) {
  LateManager manager;
  {
    IndexQueue queue(40);
    ASSERT_TRUE(queue.setThreadManager(&manager));
    ASSERT_TRUE(queue.start(2, 3));
    // Both waits would never return if they only waited for the workers.
    for (int j = 0; j < 40; ++j) queue.addJob(nullptr, queue.acquireSlot(), jobValue(j));
    queue.waitForJobs(nullptr);
    const std::thread::id self = std::this_thread::get_id();
    for (int j = 0; j < 40; ++j) {
      ASSERT_TRUE(queue.runs[j].done) << "job " << j;
      EXPECT_EQ(queue.runs[j].thread, self) << "job " << j;
    }
    EXPECT_EQ(queue.bad.load(), 0);
    manager.wakeAll();
    EXPECT_TRUE(queue.stop());
  }
  manager.join();
}

TEST_F(QueueTest, WorkerWhoseIndexIsLentTakesAFreeOneOrWaits) {
  LateManager manager;
  {
    IndexQueue queue(4);
    ASSERT_TRUE(queue.setThreadManager(&manager));
    ASSERT_TRUE(queue.start(2, 3));
    // Every slot in use: the producer thread runs job 0 with index 0 and
    // waits in it for the gate.
    queue.addJob(nullptr, queue.acquireSlot(), gatedJob(0));
    queue.addJob(nullptr, queue.acquireSlot(), jobValue(1));
    queue.addJob(nullptr, queue.acquireSlot(), jobValue(2));
    std::atomic<int> fourth{-2};
    std::thread producer([&] { fourth = queue.acquireSlot(); });
    kalotest::waitUntil([&] { return queue.inUse[0].load() != 0; }, 5000);
    ASSERT_EQ(queue.inUse[0].load(), 1) << "the waiting producer did not take job 0";
    // Worker 0 wakes: its own index is lent out, so it runs the others with 1.
    manager.wake(1);
    kalotest::waitUntil([&] { return queue.runs[1].done && queue.runs[2].done; }, 5000);
    ASSERT_TRUE(queue.runs[1].done && queue.runs[2].done);
    EXPECT_EQ(queue.runs[1].worker, 1);
    EXPECT_EQ(queue.runs[2].worker, 1);
    EXPECT_FALSE(queue.runs[0].done);
    // The producer goes on once the job it runs is done.
    queue.gate.set();
    producer.join();
    EXPECT_GE(fourth.load(), 0);
    queue.releaseSlot(fourth.load());
    queue.waitForJobs(nullptr);
    EXPECT_EQ(queue.runs[0].worker, 0);
    EXPECT_EQ(queue.clashes.load(), 0);
    EXPECT_EQ(queue.bad.load(), 0);
    manager.wakeAll();
    EXPECT_TRUE(queue.stop());
  }
  manager.join();
}

// A worker whose own index is free runs its jobs with that index, and
// holds no other while it does.
TEST_F(QueueTest, AWorkerRunsWithItsOwnIndexWhenItIsFree) {
  LateManager manager;
  {
    IndexQueue queue(2);
    ASSERT_TRUE(queue.setThreadManager(&manager));
    ASSERT_TRUE(queue.start(2, 3));
    queue.addJob(nullptr, queue.acquireSlot(), jobValue(0));
    queue.addJob(nullptr, queue.acquireSlot(), jobValue(1));
    manager.wake(1);
    kalotest::waitUntil([&] { return queue.runs[0].done && queue.runs[1].done; }, 5000);
    ASSERT_TRUE(queue.runs[0].done && queue.runs[1].done);
    EXPECT_EQ(queue.runs[0].worker, 0);
    EXPECT_EQ(queue.runs[1].worker, 0);
    queue.waitForJobs(nullptr);
    EXPECT_EQ(queue.clashes.load(), 0);
    manager.wakeAll();
    EXPECT_TRUE(queue.stop());
  }
  manager.join();
}

TEST_F(QueueTest, WorkerWaitsWhileEveryIndexIsInUse) {
  LateManager manager;
  {
    IndexQueue queue(3);
    ASSERT_TRUE(queue.setThreadManager(&manager));
    ASSERT_TRUE(queue.start(1, 2));
    queue.addJob(nullptr, queue.acquireSlot(), gatedJob(0));
    queue.addJob(nullptr, queue.acquireSlot(), jobValue(1));
    std::thread producer([&] { queue.addJob(nullptr, queue.acquireSlot(), jobValue(2)); });
    kalotest::waitUntil([&] { return queue.inUse[0].load() != 0; }, 5000);
    ASSERT_EQ(queue.inUse[0].load(), 1);
    manager.wake(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_FALSE(queue.runs[1].done) << "the worker ran a job with the index the producer holds";
    queue.gate.set();
    producer.join();
    queue.waitForJobs(nullptr);
    for (int j = 0; j < 3; ++j) {
      EXPECT_TRUE(queue.runs[j].done) << "job " << j;
      EXPECT_EQ(queue.runs[j].worker, 0) << "job " << j;
    }
    EXPECT_EQ(queue.clashes.load(), 0);
    EXPECT_TRUE(queue.stop());
  }
  manager.join();
}

TEST_F(QueueTest, WorkerIndicesStayDenseWhenAThreadCannotBeHad) {
  LateManager manager;
  manager.failCall = 1;
  {
    IndexQueue queue(200);
    ASSERT_TRUE(queue.setThreadManager(&manager));
    ASSERT_TRUE(queue.start(3, 4));
    EXPECT_EQ(queue.getWorkerCount(), 2);
    EXPECT_EQ(manager.indicesHanded(), (std::vector<int>{0, 1}));
    manager.wakeAll();
    for (int j = 0; j < 200; ++j) queue.addJob(nullptr, queue.acquireSlot(), jobValue(j));
    queue.waitForJobs(nullptr);
    for (int j = 0; j < 200; ++j) EXPECT_TRUE(queue.runs[j].done) << "job " << j;
    EXPECT_EQ(queue.bad.load(), 0) << "a job ran with an index beyond the worker count";
    EXPECT_TRUE(queue.stop());
  }
  manager.join();
}

TEST_F(QueueTest, NoTwoJobsRunWithOneWorkerIndexAtOnce) {
  // Producers that run jobs while they wait and workers that find their
  // index lent out, all at once; a queue's only worker takes its jobs
  // another way than workers that share the indices.
  for (const int workers : {1, 3}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    const int producers = 3, perProducer = 4000;
    IndexQueue queue(producers * perProducer);
    queue.setThreadManager(nullptr);
    ASSERT_TRUE(queue.start(workers, workers + 2));
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
      threads.emplace_back([&, p] {
        JobCounter counter;
        for (int k = 0; k < perProducer; ++k)
          queue.addJob(&counter, queue.acquireSlot(), jobValue(p * perProducer + k));
        queue.waitForJobs(&counter);
      });
    for (auto& t : threads) t.join();
    int done = 0;
    for (auto& r : queue.runs) done += r.done ? 1 : 0;
    EXPECT_EQ(done, producers * perProducer);
    EXPECT_EQ(queue.clashes.load(), 0);
    EXPECT_EQ(queue.bad.load(), 0);
    EXPECT_TRUE(queue.stop());
  }
}

// A queue's only worker leaves jobs to a producer that has been running
// them, but not for good: the jobs a producer leaves when it goes back to
// its own work are the worker's.
TEST_F(QueueTest, TheOnlyWorkerRunsTheJobsAProducerLeavesAfterRunningSome) {
  LateManager manager;
  {
    IndexQueue queue(6);
    ASSERT_TRUE(queue.setThreadManager(&manager));
    ASSERT_TRUE(queue.start(1, 3));
    // Jobs 0 to 2 fill the slots; waiting for a slot, this thread runs them
    // as it adds jobs 3 to 5, and then neither waits nor adds any more.
    for (int j = 0; j < 6; ++j) queue.addJob(nullptr, queue.acquireSlot(), jobValue(j));
    const std::thread::id self = std::this_thread::get_id();
    for (int j = 0; j < 3; ++j) {
      ASSERT_TRUE(queue.runs[j].done) << "job " << j;
      EXPECT_EQ(queue.runs[j].thread, self) << "job " << j;
    }
    manager.wake(1);
    const auto allDone = [&] { return queue.runs[3].done && queue.runs[4].done && queue.runs[5].done; };
    kalotest::waitUntil(allDone, 10000);
    ASSERT_TRUE(allDone()) << "the worker left the jobs to a producer that had gone";
    for (int j = 3; j < 6; ++j) {
      EXPECT_NE(queue.runs[j].thread, self) << "job " << j;
      EXPECT_EQ(queue.runs[j].worker, 0) << "job " << j;
    }
    EXPECT_EQ(queue.clashes.load(), 0);
    EXPECT_EQ(queue.bad.load(), 0);
    queue.waitForJobs(nullptr);
    EXPECT_TRUE(queue.stop());
  }
  manager.join();
}

// Workers that have seen only short jobs leave them to a producer that has
// been running them, and take them again once it has gone.
namespace {

// Jobs far shorter than a hand-over between processors: the early ones only
// count the producer's, the late ones note which thread ran them.
class ShortQueue : public JobQueue {
 public:
  ShortQueue(int early, int late) : early(early), runs(static_cast<std::size_t>(late)) {}
  void processJob(int, int, void* job) override {
    const int id = static_cast<int>(reinterpret_cast<std::intptr_t>(job));
    if (id < early) {
      if (std::this_thread::get_id() == producer) ranHere.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    Run& r = runs[static_cast<std::size_t>(id - early)];
    r.thread = std::this_thread::get_id();
    r.done.store(true, std::memory_order_release);
  }
  ~ShortQueue() override { stop(); }

  struct Run {
    std::thread::id thread;
    std::atomic<bool> done{false};
  };
  const int early;
  const std::thread::id producer = std::this_thread::get_id();
  alignas(64) std::atomic<int> ranHere{0};  // written by the producer only
  std::vector<Run> runs;
};

}  // namespace

TEST_F(QueueTest, WorkersTakeTheShortJobsAProducerLeavesAfterRunningSome) {
  const int early = 20000, late = 3;
  ShortQueue queue(early, late);
  queue.setThreadManager(nullptr);
  ASSERT_TRUE(queue.start(3, 4));
  // Short jobs through few slots: the workers learn that they are short,
  // and this thread runs some while it waits for slots.
  for (int j = 0; j < early; ++j) queue.addJob(nullptr, queue.acquireSlot(), jobValue(j));
  queue.waitForJobs(nullptr);
  EXPECT_GT(queue.ranHere.load(), 0) << "the producer never ran a job while it waited for slots";
  // Then it adds a few and goes about its own work, neither waiting nor
  // adding more: the workers run them.
  for (int j = early; j < early + late; ++j) queue.addJob(nullptr, queue.acquireSlot(), jobValue(j));
  const auto lateDone = [&] {
    for (const auto& r : queue.runs)
      if (!r.done.load(std::memory_order_acquire)) return false;
    return true;
  };
  kalotest::waitUntil(lateDone, 10000);
  ASSERT_TRUE(lateDone()) << "the workers left the jobs to a producer that had gone";
  for (const auto& r : queue.runs) EXPECT_NE(r.thread, queue.producer);
  queue.waitForJobs(nullptr);
  EXPECT_TRUE(queue.stop());
}

TEST_F(QueueTest, StopRunsEveryJobQueuedBeforeIt) {
  // Short jobs go to the workers several at a time, the quit markers behind
  // them too: a worker that takes a marker with jobs runs the jobs first.
  // A queue's only worker takes them another way.
  for (const int workers : {1, 3}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    SumQueue queue;
    queue.setThreadManager(nullptr);
    for (int round = 0; round < 40; ++round) {
      ASSERT_TRUE(queue.start(workers, 64));
      for (int k = 0; k < 60; ++k)
        queue.addJob(nullptr, queue.acquireSlot(), reinterpret_cast<void*>(std::intptr_t(1)));
      ASSERT_TRUE(queue.stop());
      ASSERT_EQ(queue.done.load(), 60 * (round + 1)) << "round " << round;
    }
    EXPECT_EQ(queue.bad.load(), 0);
  }
}

TEST_F(QueueTest, JobsOfSeveralCountersInOneTakeAreCountedOnTheirOwn) {
  // Two producers add short jobs in turns on one thread's slots, so takes
  // mix their counters; each wait returns only once its own jobs are done.
  SumQueue queue;
  queue.setThreadManager(nullptr);
  ASSERT_TRUE(queue.start(2, 32));
  JobCounter first, second;
  for (int k = 0; k < 3000; ++k) {
    queue.addJob(&first, queue.acquireSlot(), reinterpret_cast<void*>(std::intptr_t(1)));
    queue.addJob(k % 3 ? &second : &first, queue.acquireSlot(), reinterpret_cast<void*>(std::intptr_t(1000)));
  }
  // Watched rather than waited for: a count that went wrong would never
  // let a wait return.
  kalotest::waitUntil([&] { return queue.done.load() >= 6000; }, 10000);
  ASSERT_EQ(queue.done.load(), 6000);
  kalotest::waitUntil([&] { return first.getCount() == 0 && second.getCount() == 0; }, 10000);
  ASSERT_EQ(first.getCount(), 0);
  ASSERT_EQ(second.getCount(), 0);
  queue.waitForJobs(&first);
  queue.waitForJobs(&second);
  EXPECT_EQ(queue.sum.load(), 3000L + 3000L * 1000);
  EXPECT_TRUE(queue.stop());
}

namespace {

// Records, for each thread that runs jobs, the job ids in the order it ran
// them, and how often each job ran.
class OrderQueue : public JobQueue {
 public:
  explicit OrderQueue(int jobs) : runs(static_cast<std::size_t>(jobs)) {}
  void processJob(int, int, void* job) override {
    const int id = static_cast<int>(reinterpret_cast<std::intptr_t>(job));
    // Per queue, not per address: a later queue may live where this one did.
    thread_local int seenBy = -1;
    thread_local int last = -1;
    if (seenBy != serial) {
      seenBy = serial;
      last = -1;
    }
    if (id <= last) ++outOfOrder;
    last = id;
    runs[static_cast<std::size_t>(id)]++;
  }
  ~OrderQueue() override { stop(); }

  std::vector<std::atomic<int>> runs;
  std::atomic<int> outOfOrder{0};

 private:
  static inline std::atomic<int> made{0};
  const int serial = made++;
};

}  // namespace

TEST_F(QueueTest, EveryThreadRunsItsJobsInTheOrderTheyWereAdded) {
  // Jobs leave the queue in the order they came: whichever thread takes a
  // run of them, and however many, each thread meets them in that order.
  // A producer that runs jobs while it waits for a slot takes part too.
  for (const int workers : {1, 4}) {
    for (const int slots : {workers + 1, 64}) {
      SCOPED_TRACE("workers " + std::to_string(workers) + ", slots " + std::to_string(slots));
      const int jobs = 30000;
      OrderQueue queue(jobs);
      queue.setThreadManager(nullptr);
      ASSERT_TRUE(queue.start(workers, slots));
      for (int j = 0; j < jobs; ++j) queue.addJob(nullptr, queue.acquireSlot(), jobValue(j));
      queue.waitForJobs(nullptr);
      EXPECT_EQ(queue.outOfOrder.load(), 0);
      int once = 0;
      for (auto& n : queue.runs) once += n.load() == 1;
      EXPECT_EQ(once, jobs) << "a job ran twice or never";
      EXPECT_TRUE(queue.stop());
    }
  }
}

TEST_F(QueueTest, JobsAddedWhileTheWorkersFallAsleepAreTaken) {
  // Jobs come one or a few at a time, after pauses of up to a few hundred
  // microseconds that catch the workers watching, on their way to sleep and
  // asleep. The producer never waits (there are slots to spare), so only a
  // worker runs them: a wake that went missing leaves a job queued with
  // every worker asleep, and the watch below runs out.
  for (const int workers : {1, 3}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    SumQueue queue;
    queue.setThreadManager(nullptr);
    ASSERT_TRUE(queue.start(workers, 64));
    std::uint32_t random = 12345;
    int added = 0;
    for (int round = 0; round < 3000; ++round) {
      random = random * 1664525u + 1013904223u;
      const auto pause = std::chrono::microseconds((random >> 8) % (round % 10 == 0 ? 2000 : 200));
      const auto until = std::chrono::steady_clock::now() + pause;
      while (std::chrono::steady_clock::now() < until) {
      }
      const int burst = 1 + static_cast<int>((random >> 24) % 3);
      for (int k = 0; k < burst; ++k) queue.addJob(nullptr, queue.acquireSlot(), jobValue(1));
      added += burst;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (queue.done.load() < added && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      ASSERT_EQ(queue.done.load(), added) << "round " << round << ": a job stayed queued with the workers asleep";
    }
    queue.waitForJobs(nullptr);
    EXPECT_EQ(queue.sum.load(), added);
    EXPECT_TRUE(queue.stop());
  }
}

TEST(BlockingRing, ProducersAndConsumersPassEveryValueOnce) {
  BlockingRing ring(5);
  const int producers = 3, consumers = 4, perProducer = 20000;
  std::vector<std::atomic<int>> seen(producers * perProducer);
  std::vector<std::thread> threads;
  for (int c = 0; c < consumers; ++c)
    threads.emplace_back([&] {
      for (;;) {
        const int v = ring.pop();
        if (v < 0) return;
        seen[static_cast<std::size_t>(v)]++;
      }
    });
  std::vector<std::thread> pushers;
  for (int p = 0; p < producers; ++p)
    pushers.emplace_back([&, p] {
      for (int i = 0; i < perProducer; ++i) {
        ring.push(p * perProducer + i);
        if (i % 4000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  for (auto& t : pushers) t.join();
  for (int c = 0; c < consumers; ++c) ring.push(-1);
  for (auto& t : threads) t.join();
  int once = 0;
  for (auto& n : seen) once += n.load() == 1;
  EXPECT_EQ(once, producers * perProducer);
}

TEST(BlockingRing, SleepingConsumersEachGetAnItemOfABurst) {
  // Every consumer is asleep when the burst comes and none comes back for
  // more, so the items after the first reach the others only through the
  // wakes passed on by the ones that took an item before them.
  const int consumers = 3;
  auto* ring = new BlockingRing(8);
  std::atomic<int> got{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < consumers; ++c)
    threads.emplace_back([ring, &got] {
      if (ring->pop() > 0) ++got;
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int i = 1; i <= consumers; ++i) ring->push(i);
  kalotest::waitUntil([&] { return got.load() >= consumers; }, 5000);
  if (got.load() < consumers) {
    for (auto& t : threads) t.detach();  // stuck in pop: the ring stays for them
    FAIL() << got.load() << " of " << consumers << " sleeping consumers got an item";
  }
  for (auto& t : threads) t.join();
  delete ring;
}

TEST(BlockingRing, PushWaitsWhileFullAndPopWhileEmptyInOrder) {
  BlockingRing ring(2);
  ring.push(1);
  ring.push(2);
  std::atomic<bool> pushed{false};
  std::thread pusher([&] {
    ring.push(3);
    pushed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(pushed.load()) << "a push went into a full ring";
  EXPECT_EQ(ring.pop(), 1);
  pusher.join();
  EXPECT_EQ(ring.pop(), 2);
  EXPECT_EQ(ring.pop(), 3);
  std::atomic<int> got{0};
  std::thread popper([&] { got = ring.pop(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(got.load(), 0) << "a pop returned from an empty ring";
  ring.push(7);
  popper.join();
  EXPECT_EQ(got.load(), 7);
}

TEST(JobCounter, WaiterAsleepIsWokenByTheLastDecrementOnly) {
  JobCounter counter;
  counter.increment();
  counter.increment();
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    counter.wait();
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  counter.decrement();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load()) << "woke with a job still counted";
  EXPECT_EQ(counter.getCount(), 1);
  counter.decrement();
  waiter.join();
  EXPECT_EQ(counter.getCount(), 0);
  counter.wait();  // at 0: returns at once
}

TEST(JobCounter, JobsAddedWhileTheWaiterSleepsAreWaitedForToo) {
  // Two producers on one counter: the second adds a job after the waiter
  // has gone to sleep on the count it saw.
  JobCounter counter;
  counter.increment();
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    counter.wait();
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  counter.increment();
  counter.decrement();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load()) << "returned with the later job still counted";
  EXPECT_EQ(counter.getCount(), 1);
  counter.decrement();
  waiter.join();
  EXPECT_EQ(counter.getCount(), 0);
}

TEST(JobCounter, ACountDownOfSeveralJobsPastTheTargetWakesTheWaiter) {
  // A worker counts down the jobs of one counter it ran together: the done
  // count jumps over the count the waiter went to sleep on.
  auto* counter = new JobCounter;
  for (int i = 0; i < 3; ++i) counter->increment();
  std::atomic<bool> returned{false};
  std::thread waiter([counter, &returned] {
    counter->wait();
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  counter->decrement(1);
  counter->increment();   // another producer's job, added after the sleep
  counter->decrement(3);  // done 1 -> 4, past the 3 slept on
  kalotest::waitUntil([&] { return returned.load(); }, 5000);
  if (!returned.load()) {
    waiter.detach();  // asleep on the counter: it stays for the waiter
    FAIL() << "the waiter slept on with the count at " << counter->getCount();
  }
  waiter.join();
  EXPECT_EQ(counter->getCount(), 0);
  delete counter;
}
