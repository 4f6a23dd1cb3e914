// kalo-test: threads
// The worker-thread pool: start-up, jobs on n threads, single procedures,
// progress and abort, thread reuse, and shut-down without leftover threads.
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kutils/atomics.h"
#include "kutils/debugoutput.h"
#include "kutils/events.h"
#include "kutils/threadmanager.h"
#include "threadtest_support.h"

using namespace KUtils;
using kalotest::countProcessThreads;
using kalotest::DebugCapture;
using kalotest::RecordingProgress;
using kalotest::waitUntil;

namespace {

// Counts each share and remembers which indices ran.
class CountShares : public MultiThreaded {
 public:
  explicit CountShares(int sleepMs = 0) : sleepMs(sleepMs) {}
  int run(int* abortWord, int* progressCounter, int threadIndex, int threadCount) override {
    {
      // Shares run at the same time and std::set takes no concurrent inserts. The lock is released
      // before the sleeping loop, so the shares still overlap.
      std::lock_guard<std::mutex> lock(m);
      indices.insert(threadIndex);
      counts.insert(threadCount);
    }
    // Counted apart from the sets because a set hides duplicates: eight shares all given index 3
    // would leave one entry in indices but 8 here.
    ++shares;
    // With sleepMs 0 the loop is skipped and the share returns at once. Otherwise the abort word
    // is read before each step, so an abort ends the share about a millisecond later, whatever is
    // left of sleepMs.
    for (int i = 0; i < sleepMs && !interlockedLoad32(abortWord); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      __atomic_store_n(progressCounter, __atomic_load_n(progressCounter, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
    }
    return 0;
  }
  const char* getName() override { return "MTJobWithoutOwner"; }

  std::mutex m;
  std::set<int> indices, counts;
  std::atomic<int> shares{0};
  int sleepMs;
};

// The base fixture takes the baseline before each test and afterwards waits for the count to
// return to it, so a manager must be gone, or its threads ended, by the time the test body
// returns.
class ManagerTest : public kalotest::NoThreadLeftTest {};

// Set when the thread that touched it ends (its thread-local storage goes).
struct EndMark {
  // Null until a procedure sets it, so a thread that sets no flag does nothing on exit. The flag
  // must outlive the thread, which writes to it as its last storage is torn down.
  std::atomic<bool>* ended = nullptr;
  ~EndMark() {
    if (ended) ended->store(true);
  }
};
// The destructor runs when the thread itself ends, not when a procedure returns. That tells an
// ended pool thread from one that is merely idle.
thread_local EndMark endMark;

}  // namespace

TEST_F(ManagerTest, LifecycleRunWaitAbortAndShutDownLeaveNoThread) {
  ThreadManager* manager = newThreadManager();
  ASSERT_NE(manager, nullptr);

  CountShares job;
  EXPECT_EQ(manager->setupThreads(8, &job, nullptr, 0), 0);
  EXPECT_EQ(job.shares.load(), 8);
  EXPECT_EQ(job.indices, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(job.counts, (std::set<int>{8}));
  // The job is done, yet its threads are still there: the pool keeps them for later work.
  EXPECT_GT(countProcessThreads(), baseline);

  // Wait with progress: the set-up and completion texts, the notifications,
  // and summed progress while the job runs.
  RecordingProgress progress;
  progress.wantUpdates = 1;
  // At least 450 ms per share, which leaves time for progress reports, updates and abort polls
  // while the job runs.
  CountShares slow(450);
  EXPECT_EQ(manager->setupThreads(4, &slow, &progress, 1), 0);
  const auto messages = progress.takeMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].level, 30000);
  EXPECT_EQ(messages[0].text, "Setting up 4 thread(s)\n");
  EXPECT_EQ(messages[1].level, 30000);
  EXPECT_EQ(messages[1].text, "Threads completed\n");
  EXPECT_EQ(progress.starting, 1);
  EXPECT_EQ(progress.finished, 1);
  EXPECT_GE(progress.progressReports.load(), 1);
  EXPECT_GT(progress.progress.load(), 0);
  // Each share adds at most 450 steps, so four of them can sum to 1800 at most.
  EXPECT_LE(progress.progress.load(), 4 * 450);
  EXPECT_GE(progress.updates.load(), 1);
  EXPECT_GE(progress.abortPolls.load(), 1);

  // Abort: the callback's code reaches the running shares and comes back.
  RecordingProgress aborting;
  aborting.abortCode = 77;
  // Left alone, each share would sleep for at least 100 seconds. Coming back within 20 therefore
  // shows that the abort reached them.
  CountShares endless(100000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(manager->setupThreads(4, &endless, &aborting, 0), 77);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  manager->terminateThreads(0);
  // Polled rather than compared once, because an ended thread can stay listed for a moment.
  EXPECT_EQ(kalotest::waitForThreadCount(baseline), baseline);
  // Still usable afterwards: new threads are made.
  CountShares again;
  EXPECT_EQ(manager->setupThreads(3, &again, nullptr, 0), 0);
  EXPECT_EQ(again.shares.load(), 3);
  deleteThreadManager(manager);
  deleteThreadManager(nullptr);
}

// Ending the pool tells every thread before it waits for any: a thread
// whose procedure returns only once another pool thread has ended ends
// too, well within the time the pool gives each thread to end.
TEST_F(ManagerTest, EndingThePoolTellsEveryThreadBeforeWaitingForAny) {
  // Declared before the manager, as are both procedures, so they are destroyed after it and pool
  // threads can still use them while the manager shuts down.
  std::atomic<bool> secondEnded{false};
  struct First : ThreadProcedure {
    void run(void* data) override {
      auto* ended = static_cast<std::atomic<bool>*>(data);
      started.set();
      // Less than the two seconds the pool waits for a thread.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
      while (!ended->load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Read again after the loop, which ends either way: true means the other thread ended, false
      // that the 1500 ms ran out first.
      sawTheOtherEnd = ended->load();
    }
    Event started{1};
    std::atomic<bool> sawTheOtherEnd{false};
  } first;
  struct Second : ThreadProcedure {
    void run(void* data) override {
      // Only stores the pointer. The flag turns true when this pool thread ends, which takes more
      // than the return of this procedure.
      endMark.ended = static_cast<std::atomic<bool>*>(data);
      ran.set();
    }
    Event ran{1};
  } second;
  WinThreadManager manager;
  ASSERT_EQ(manager.runThread(&first, &secondEnded), 0);
  ASSERT_TRUE(first.started.wait(5000));
  // The first thread is busy: the second procedure gets a thread of its own.
  ASSERT_EQ(manager.runThread(&second, &secondEnded), 0);
  ASSERT_TRUE(second.ran.wait(5000));
  ASSERT_EQ(manager.getPoolThreadCount(), 2);
  // One idle thread out of two means that the second procedure has returned while the first still
  // runs, so only the pool's order to end can now set secondEnded.
  ASSERT_TRUE(waitUntil([&] { return manager.getIdleThreadCount() == 1; }));
  DebugCapture capture;
  manager.terminateThreads(0);
  EXPECT_TRUE(secondEnded.load());
  EXPECT_TRUE(first.sawTheOtherEnd.load()) << "the second thread was told to end only after the first had ended";
  EXPECT_EQ(capture.text.find("did not terminate"), std::string::npos) << capture.text;
}

// A thread still busy when the pool's time for it runs out is left to end
// by itself, and the pool ends the others all the same.
TEST_F(ManagerTest, AThreadBusyPastTheTimeToEndIsLeftToEndByItself) {
  // Lives outside the manager's block because its thread goes on using these events after the
  // manager has been destroyed.
  struct Busy : ThreadProcedure {
    void run(void*) override {
      started.set();
      go.wait(20000);
      finished.set();
    }
    Event started{1}, go{1}, finished{1};
  } busy;
  {
    WinThreadManager manager;
    CountShares job;
    // Gives the pool other threads to end besides the busy one.
    ASSERT_EQ(manager.setupThreads(3, &job, nullptr, 0), 0);
    ASSERT_EQ(manager.runThread(&busy, nullptr), 0);
    ASSERT_TRUE(busy.started.wait(5000));
    DebugCapture capture;
    const auto start = std::chrono::steady_clock::now();
    manager.terminateThreads(0);
    const auto took = std::chrono::steady_clock::now() - start;
    // Slightly under the two seconds the pool waits for a thread, to allow for timer differences.
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    // Well below the 20 seconds for which Busy can block, so passing shows that the pool gave up
    // on the thread and did not sit out its wait.
    EXPECT_LT(took, std::chrono::seconds(15));
    EXPECT_NE(capture.text.find("[WinThreadManager] Thread did not terminate for the timeout interval\n"),
              std::string::npos);
    // The pool no longer counts the busy thread, although it is still running.
    EXPECT_EQ(manager.getPoolThreadCount(), 0);
  }
  // Set only after the manager's destructor has run, so the thread has to finish its procedure and
  // exit without a manager.
  busy.go.set();
  EXPECT_TRUE(busy.finished.wait(5000));
  EXPECT_EQ(kalotest::waitForThreadCount(baseline), baseline);
}

TEST_F(ManagerTest, IdleThreadsAreReusedByTheNextJob) {
  WinThreadManager manager;
  CountShares first;
  manager.setupThreads(4, &first, nullptr, 0);
  const int pool = manager.getPoolThreadCount();
  // The shares return at once, so four separate threads are not demanded. The second job is sized
  // by the number found here.
  EXPECT_GE(pool, 1);
  EXPECT_LE(pool, 4);
  // The job's return does not prove that its threads are already counted as idle. Without this
  // wait the second job could meet a busy thread and need a new one.
  ASSERT_TRUE(waitUntil([&] { return manager.getIdleThreadCount() == pool; }));
  CountShares second;
  manager.setupThreads(pool, &second, nullptr, 0);
  EXPECT_EQ(second.shares.load(), pool);
  EXPECT_EQ(manager.getPoolThreadCount(), pool) << "no new thread for a warm pool";
}

TEST_F(ManagerTest, NegativeCountStartsNothing) {
  WinThreadManager manager;
  RecordingProgress progress;
  CountShares job;
  // The result is 0, as for a completed job, so the checks below are what show that no share ran,
  // no thread was made and no message was sent, even with a progress object given.
  EXPECT_EQ(manager.setupThreads(-3, &job, &progress, 1), 0);
  EXPECT_EQ(job.shares.load(), 0);
  EXPECT_EQ(manager.getPoolThreadCount(), 0);
  EXPECT_TRUE(progress.takeMessages().empty());
}

TEST_F(ManagerTest, ThreadIndexIdentifiesPoolThreadsOfThisManagerOnly) {
  WinThreadManager manager, other;
  // The test's own thread belongs to no pool, and -1 stands for that.
  EXPECT_EQ(manager.getThreadIndex(), -1);

  struct Indices : MultiThreaded {
    explicit Indices(ThreadManager* m, ThreadManager* o) : mine(m), theirs(o) {}
    int run(int*, int*, int threadIndex, int) override {
      // Each of the six shares must see its own index, 0 to 5, from its manager and -1 from the
      // other one, which shows that the lookup is kept per manager.
      if (mine->getThreadIndex() != threadIndex) ++wrong;
      if (theirs->getThreadIndex() != -1) ++wrong;
      return 0;
    }
    ThreadManager* mine;
    ThreadManager* theirs;
    std::atomic<int> wrong{0};
  } job(&manager, &other);
  manager.setupThreads(6, &job, nullptr, 0);
  EXPECT_EQ(job.wrong.load(), 0);

  struct Procedure : ThreadProcedure {
    void run(void* data) override {
      index = static_cast<ThreadManager*>(data)->getThreadIndex();
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof(name));
      threadName = name;
      // Set last, because threadName is a plain string that the test reads as soon as the wait
      // succeeds.
      done.set();
    }
    const char* getName() override { return "KaloGUIThread"; }
    // Starts at -2, which is neither a pool index nor the -1 for foreign threads, so a value that
    // was never written stands out.
    std::atomic<int> index{-2};
    std::string threadName;
    Event done{1};
  } procedure;
  EXPECT_EQ(manager.runThread(&procedure, &manager), 0);
  ASSERT_TRUE(procedure.done.wait(5000));
  EXPECT_EQ(procedure.index.load(), 0);
  EXPECT_EQ(procedure.threadName, "KaloGUIThread");
}

TEST_F(ManagerTest, RunThreadReturnsAtOnceAndTheProcedureRunsWithItsData) {
  WinThreadManager manager;
  struct Blocking : ThreadProcedure {
    void run(void* data) override {
      // The procedure cannot finish until the test sets go, so the 20 ms wait below has to time
      // out if runThread returned without waiting.
      go.wait(waitInfinite);
      *static_cast<int*>(data) = 42;
      done.set();
    }
    Event go{1}, done{1};
  } procedure;
  int value = 0;
  EXPECT_EQ(manager.runThread(&procedure, &value), 0);
  EXPECT_FALSE(procedure.done.wait(20)) << "runThread must not wait for the procedure";
  procedure.go.set();
  ASSERT_TRUE(procedure.done.wait(5000));
  EXPECT_EQ(value, 42);
}

TEST_F(ManagerTest, StackSizeAndLowPriorityApplyToLaterThreads) {
  WinThreadManager manager;
  // 1 << 20 is 1048576 bytes. Both options are set before the first runThread, as they apply to
  // threads made later.
  manager.setThreadOption(1 << 20);
  manager.setLowThreadPriority(1);
  struct Inspect : ThreadProcedure {
    void run(void*) override {
      pthread_attr_t attr;
      pthread_getattr_np(pthread_self(), &attr);
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
      errno = 0;
      // Linux keeps the nice value per thread, so the thread's own id is passed to read this
      // thread's value.
      nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
      done.set();
    }
    std::size_t stack = 0;
    int nice = 0;
    Event done{1};
  } inspect;
  errno = 0;
  const int base = getpriority(PRIO_PROCESS, 0);
  // Nice values end at 19, so from there base + 1 could not be observed. From 18 the test still
  // works and expects 19.
  if (base >= 19) GTEST_SKIP() << "already at the lowest priority";
  manager.runThread(&inspect, nullptr);
  ASSERT_TRUE(inspect.done.wait(5000));
  EXPECT_EQ(inspect.stack, std::size_t(1) << 20);
  EXPECT_EQ(inspect.nice, base + 1) << "below-normal priority";
}

TEST_F(ManagerTest, ConcurrentAndNestedJobsAllComplete) {
  WinThreadManager manager;
  // Each share holds a pool thread while it waits for two more shares from the same manager. A
  // pool that could not grow beyond its busy threads would hang here.
  struct Nested : MultiThreaded {
    explicit Nested(ThreadManager* m) : manager(m) {}
    int run(int*, int*, int, int) override {
      // A local job is enough because setupThreads returns only once its shares have finished.
      CountShares inner;
      manager->setupThreads(2, &inner, nullptr, 0);
      innerShares += inner.shares.load();
      return 0;
    }
    ThreadManager* manager;
    std::atomic<int> innerShares{0};
  };
  std::atomic<int> total{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < 4; ++c) {
    callers.emplace_back([&] {
      for (int k = 0; k < 10; ++k) {
        CountShares job;
        manager.setupThreads(3, &job, nullptr, 0);
        total += job.shares.load();
      }
    });
  }
  Nested nested(&manager);
  manager.setupThreads(3, &nested, nullptr, 0);
  // Joined before total is read and before the manager goes out of scope, since the callers use
  // both.
  for (auto& t : callers) t.join();
  EXPECT_EQ(total.load(), 4 * 10 * 3);
  EXPECT_EQ(nested.innerShares.load(), 3 * 2);
}

TEST_F(ManagerTest, DiagnosticsGoToTheDebuggerOutput) {
  // Opened before the manager and closed after it, so the constructor's and destructor's lines are
  // both collected.
  DebugCapture capture;
  {
    WinThreadManager manager;
    // Has to come before the job: the pool is still empty, which gives the "0 threads" text
    // expected below.
    manager.terminateThreads(0);
    CountShares job;
    manager.setupThreads(2, &job, nullptr, 0);
  }
  const std::string& t = capture.text;
  EXPECT_NE(t.find("[WinThreadManager] Constructor.\n"), std::string::npos);
  // Searched as one string, so the two lines must follow each other directly.
  EXPECT_NE(t.find("[WinThreadManager] Terminating 0 threads\n[WinThreadManager] All threads terminated\n"),
            std::string::npos);
  EXPECT_NE(t.find("[WinThreadManager] Destructor.\n"), std::string::npos);
  EXPECT_NE(t.find("[WinThreadManager] Thread is terminating\n"), std::string::npos);
  EXPECT_NE(t.find("[WinThreadManager] Waiting for KGL thread to finish...\n"), std::string::npos);
}
