// kalo-test: threads MultiThreadedFor MultiThreadedForPath MultiThreadedForWithState
// Parallel loops over the pool: every index exactly once, abort, reuse.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kutils/atomics.h"
#include "kutils/multithreadedfor.h"
#include "kutils/numa.h"
#include "threadtest_support.h"

using namespace KUtils;
using kalotest::RecordingProgress;
using kalotest::waitUntil;

namespace {

// What the loop bodies of a run saw, whichever way the hand-out calls them.
struct VisitLog {
  explicit VisitLog(int n) : visits(new std::atomic<int>[static_cast<std::size_t>(n)]), size(n) {
    for (int i = 0; i < n; ++i) visits[static_cast<std::size_t>(i)] = 0;
  }
  void visit(int index, int* abortWord, int threadIndex, int threadCount) {
    if (index < 0 || index >= size || threadIndex < 0 || threadIndex >= threadCount ||
        (manager && (manager->getThreadIndex() != threadIndex || threadCount != shares))) {
      ++bad;
      return;
    }
    visits[static_cast<std::size_t>(index)]++;
    if (index == waitForProgressAt) {
      // Every index before this one is done and this one is not: progress
      // must say exactly that while the body is still in here.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      int seen = progressSeen->progress.load();
      while (seen != index && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        seen = progressSeen->progress.load();
      }
      progressWhileHeld = seen;
    }
    if (index >= blockFrom) {
      // Holds the loop open until the abort arrives.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!interlockedLoad32(abortWord) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      if (interlockedLoad32(abortWord)) ++sawAbort;
    }
  }

  int visitedOnce() const {
    int n = 0;
    for (int i = 0; i < size; ++i) n += visits[static_cast<std::size_t>(i)] == 1;
    return n;
  }
  int visitedMoreThanOnce() const {
    int n = 0;
    for (int i = 0; i < size; ++i) n += visits[static_cast<std::size_t>(i)] > 1;
    return n;
  }
  int visitedFrom(int first) const {
    int n = 0;
    for (int i = first; i < size; ++i) n += visits[static_cast<std::size_t>(i)] > 0;
    return n;
  }

  std::unique_ptr<std::atomic<int>[]> visits;
  int size;
  int blockFrom = 1 << 30;
  int waitForProgressAt = -1;
  RecordingProgress* progressSeen = nullptr;
  std::atomic<int> progressWhileHeld{-1};
  // When set: each call's thread index and count must be its share's.
  ThreadManager* manager = nullptr;
  int shares = 0;
  std::atomic<int> bad{0};
  std::atomic<int> sawAbort{0};
};

// The body behind the virtual call of a plain loop.
class VirtualVisit : public MultiThreadedFor {
 public:
  explicit VirtualVisit(VisitLog& l) : log(l) {}
  void process(int index, int* abortWord, int threadIndex, int threadCount) override {
    log.visit(index, abortWord, threadIndex, threadCount);
  }
  VisitLog& log;
};

// The same body called directly by the hand-out.
class DirectVisit final : public MultiThreadedForOf<DirectVisit> {
 public:
  explicit DirectVisit(VisitLog& l) : log(l) {}
  void process(int index, int* abortWord, int threadIndex, int threadCount) override {
    log.visit(index, abortWord, threadIndex, threadCount);
  }
  VisitLog& log;
};

enum class Path { virtualCall, directCall };

// A loop over n indices and its log, on the path of the test's parameter.
class Visit : public VisitLog {
 public:
  Visit(Path path, int n) : VisitLog(n) {
    if (path == Path::virtualCall)
      viaVirtual.reset(new VirtualVisit(*this));
    else
      viaDirect.reset(new DirectVisit(*this));
  }
  MultiThreadedFor* loop() {
    return viaVirtual ? static_cast<MultiThreadedFor*>(viaVirtual.get())
                      : static_cast<MultiThreadedFor*>(viaDirect.get());
  }

 private:
  std::unique_ptr<VirtualVisit> viaVirtual;
  std::unique_ptr<DirectVisit> viaDirect;
};

// Every rule of the loop holds the same on both paths.
class MultiThreadedForPath : public ::testing::TestWithParam<Path> {};

struct Pool {
  Pool() : manager(newThreadManager()) {}
  ~Pool() { deleteThreadManager(manager); }
  ThreadManager* manager;
};

}  // namespace

TEST_P(MultiThreadedForPath, MillionIndicesEachVisitedExactlyOnce) {
  Pool pool;
  const int n = 1000000;
  Visit job(GetParam(), n);
  job.manager = pool.manager;
  job.shares = getNumProcessors();
  EXPECT_EQ(runMultiThreadedFor(job.loop(), pool.manager, n, getNumProcessors(), nullptr, 1), 0);
  EXPECT_EQ(job.visitedOnce(), n);
  EXPECT_EQ(job.bad.load(), 0);
  // A finished loop can run again: its next index starts at 0.
  EXPECT_EQ(runMultiThreadedFor(job.loop(), pool.manager, n, getNumProcessors(), nullptr, 1), 0);
  EXPECT_EQ(job.visitedMoreThanOnce(), n);
}

// The hold starts at an even and at an odd place of the first thread's run
// of indices, so that the abort word is seen to be read before each index.
TEST_P(MultiThreadedForPath, ProgressAbortStopsTheLoopAndComesBack) {
  for (const int hold : {1000, 1001}) {
    SCOPED_TRACE(hold);
    Pool pool;
    const int n = 1000000, threads = 4;
    Visit job(GetParam(), n);
    job.blockFrom = hold;
    RecordingProgress progress;
    progress.abortCode = 5;
    EXPECT_EQ(runMultiThreadedFor(job.loop(), pool.manager, n, threads, &progress, 1), 5);
    EXPECT_EQ(job.visitedMoreThanOnce(), 0);
    EXPECT_EQ(job.visitedFrom(0) - job.visitedFrom(hold), hold) << "the indices before the hold all ran";
    // Only the indices that threads held when the abort came ran past the hold.
    EXPECT_GE(job.visitedFrom(hold), 1);
    EXPECT_LE(job.visitedFrom(hold), threads);
    EXPECT_EQ(job.sawAbort.load(), job.visitedFrom(hold));
    EXPECT_GE(progress.progress.load(), hold) << "progress counts indices done";
  }
}

TEST_P(MultiThreadedForPath, EmptyRangesAndSurplusThreads) {
  Pool pool;
  Visit none(GetParam(), 1);
  EXPECT_EQ(runMultiThreadedFor(none.loop(), pool.manager, 0, 8, nullptr, 0), 0);
  EXPECT_EQ(none.visitedFrom(0), 0);
  EXPECT_EQ(runMultiThreadedFor(none.loop(), pool.manager, -5, 8, nullptr, 0), 0);
  EXPECT_EQ(none.visitedFrom(0), 0);
  Visit three(GetParam(), 3);
  EXPECT_EQ(runMultiThreadedFor(three.loop(), pool.manager, 3, 8, nullptr, 0), 0);
  EXPECT_EQ(three.visitedOnce(), 3);
}

TEST_P(MultiThreadedForPath, WithoutAManagerRunsOnTheCallingThread) {
  Visit job(GetParam(), 100);
  EXPECT_EQ(runMultiThreadedFor(job.loop(), nullptr, 100, 4, nullptr, 0), 0);
  EXPECT_EQ(job.visitedOnce(), 100);
}

TEST_P(MultiThreadedForPath, RunMultiThreadedLeavesTheLoopFieldsAlone) {
  Pool pool;
  Visit job(GetParam(), 10);
  job.loop()->indexCount = 10;
  job.loop()->nextIndex = 7;  // only 7, 8 and 9 are left
  EXPECT_EQ(runMultiThreaded(job.loop(), pool.manager, 2, nullptr, 0), 0);
  EXPECT_EQ(job.visitedFrom(0), 3);
  EXPECT_EQ(job.visitedFrom(7), 3);
}

// One thread with a progress callback (its share stays on the pool thread):
// a body that waits at an index sees the progress reach exactly that index,
// at an even and an odd place of the thread's run of indices and where the
// runs shrink to single indices at the end.
TEST_P(MultiThreadedForPath, ProgressCountsEveryIndexWhileABodyBlocks) {
  for (const int at : {0, 1, 2000, 2001, 9999}) {
    SCOPED_TRACE(at);
    Pool pool;
    const int n = 10000;
    Visit job(GetParam(), n);
    RecordingProgress progress;
    job.waitForProgressAt = at;
    job.progressSeen = &progress;
    EXPECT_EQ(runMultiThreadedFor(job.loop(), pool.manager, n, 1, &progress, 1), 0);
    EXPECT_EQ(job.visitedOnce(), n);
    EXPECT_EQ(job.progressWhileHeld.load(), at);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, MultiThreadedForPath, ::testing::Values(Path::virtualCall, Path::directCall),
                         [](const ::testing::TestParamInfo<Path>& info) {
                           return info.param == Path::virtualCall ? "Virtual" : "Direct";
                         });

namespace {

// Where the shares of a job ran: on the calling thread or on pool threads,
// with the index getThreadIndex answers there, and whether two threads ever
// ran the same share at once.
struct ShareWatch {
  explicit ShareWatch(ThreadManager* m) : manager(m), caller(pthread_self()) {}
  void enter(int threadIndex) {
    if (manager->getThreadIndex() != threadIndex) ++wrongIndex;
    if (pthread_equal(pthread_self(), caller)) ++onCaller;
    if (busy[threadIndex & 63].exchange(1)) ++overlap;
  }
  void leave(int threadIndex) { busy[threadIndex & 63].store(0); }

  ThreadManager* manager;
  pthread_t caller;
  std::atomic<int> busy[64] = {};
  std::atomic<int> wrongIndex{0}, onCaller{0}, overlap{0};
};

class WatchedLoop : public MultiThreadedFor {
 public:
  explicit WatchedLoop(ShareWatch& w) : watch(w) {}
  int run(int* abortWord, int* progressCounter, int threadIndex, int threadCount) override {
    if (pthread_equal(pthread_self(), watch.caller)) sharesOnCaller |= 1u << (threadIndex & 31);
    return MultiThreadedFor::run(abortWord, progressCounter, threadIndex, threadCount);
  }
  void process(int, int*, int threadIndex, int) override {
    watch.enter(threadIndex);
    for (int i = 0; i < 200; ++i) __atomic_fetch_add(&spun, 1, __ATOMIC_RELAXED);
    watch.leave(threadIndex);
    ++visits;
  }
  ShareWatch& watch;
  int spun = 0;
  std::atomic<int> visits{0};
  // Bit j: share j ran on the calling thread.
  std::atomic<unsigned> sharesOnCaller{0};
};

class WatchedJob : public MultiThreaded {
 public:
  explicit WatchedJob(ShareWatch& w) : watch(w) {}
  int run(int*, int*, int threadIndex, int) override {
    watch.enter(threadIndex);
    watch.leave(threadIndex);
    return 0;
  }
  ShareWatch& watch;
};

}  // namespace

// The calling thread runs the last share of a loop itself, without a pool
// thread, and afterwards the shares whose threads have not woken yet (fresh
// threads usually start later than the caller gets there). Each share keeps
// its index on whichever thread it runs, never runs twice at once, and the
// threads it was taken from are idle again at once, so the pool does not
// grow.
TEST(MultiThreadedFor, TheCallerTakesOverSharesWithTheirIndex) {
  const int threads = 4, rounds = 10, count = 20000;
  int onCaller = 0;
  for (int r = 0; r < rounds; ++r) {
    WinThreadManager manager;
    ShareWatch watch(&manager);
    WatchedLoop loop(watch);
    EXPECT_EQ(runMultiThreadedFor(&loop, &manager, count, threads, nullptr, 0), 0);
    EXPECT_EQ(loop.visits.load(), count);
    EXPECT_EQ(watch.wrongIndex.load(), 0);
    EXPECT_EQ(watch.overlap.load(), 0);
    EXPECT_TRUE(loop.sharesOnCaller.load() & (1u << (threads - 1))) << "the last share is the caller's";
    EXPECT_EQ(manager.getThreadIndex(), -1) << "the caller is no pool thread once its shares are done";
    onCaller += __builtin_popcount(loop.sharesOnCaller.load());
    // No thread stays reserved for a share it never ran.
    EXPECT_TRUE(waitUntil([&] { return manager.getIdleThreadCount() == manager.getPoolThreadCount(); }));
    EXPECT_LE(manager.getPoolThreadCount(), threads - 1);
    WatchedLoop again(watch);
    EXPECT_EQ(runMultiThreadedFor(&again, &manager, count, threads, nullptr, 0), 0);
    EXPECT_EQ(again.visits.load(), count);
    EXPECT_TRUE(waitUntil([&] { return manager.getIdleThreadCount() == manager.getPoolThreadCount(); }));
    EXPECT_LE(manager.getPoolThreadCount(), threads - 1) << "a warm pool gets no new thread";
  }
  // Who wins the race for the other shares depends on the scheduler, so
  // their count is only reported.
  RecordProperty("sharesOnTheCaller", onCaller);
}

// A loop of one share runs on the calling thread alone: no pool thread is
// made for it, and getThreadIndex answers 0 there while it runs.
TEST(MultiThreadedFor, AOneShareLoopMakesNoPoolThread) {
  WinThreadManager manager;
  ShareWatch watch(&manager);
  WatchedLoop loop(watch);
  EXPECT_EQ(runMultiThreadedFor(&loop, &manager, 1000, 1, nullptr, 0), 0);
  EXPECT_EQ(loop.visits.load(), 1000);
  EXPECT_EQ(watch.onCaller.load(), 1000);
  EXPECT_EQ(watch.wrongIndex.load(), 0);
  EXPECT_EQ(manager.getPoolThreadCount(), 0);
  EXPECT_EQ(manager.getThreadIndex(), -1);
}

// Shares stay on pool threads where a job does not allow moving them, where
// a progress callback waits for updates, where the threads run at low
// priority, and where the caller is itself a pool thread of the manager.
TEST(MultiThreadedFor, SharesStayOnPoolThreadsWhereTheyMust) {
  enum Why { notMovable, progressWanted, lowPriority };
  for (const Why why : {notMovable, progressWanted, lowPriority}) {
    SCOPED_TRACE(why);
    for (int r = 0; r < 10; ++r) {
      WinThreadManager manager;
      ShareWatch watch(&manager);
      RecordingProgress progress;
      if (why == lowPriority) manager.setLowThreadPriority(1);
      if (why == notMovable) {
        WatchedJob job(watch);
        EXPECT_EQ(manager.setupThreads(4, &job, nullptr, 0), 0);
      } else {
        WatchedLoop loop(watch);
        EXPECT_EQ(runMultiThreadedFor(&loop, &manager, 2000, 4, why == progressWanted ? &progress : nullptr, 1), 0);
        EXPECT_EQ(loop.visits.load(), 2000);
        EXPECT_EQ(loop.sharesOnCaller.load(), 0u);
      }
      EXPECT_EQ(watch.onCaller.load(), 0);
      EXPECT_EQ(watch.wrongIndex.load(), 0);
    }
  }
  WinThreadManager manager;
  struct Outer : MultiThreadedFor {
    explicit Outer(ThreadManager* m) : manager(m) {}
    void process(int, int*, int threadIndex, int) override {
      ShareWatch watch(manager);
      WatchedLoop inner(watch);
      runMultiThreadedFor(&inner, manager, 500, 3, nullptr, 0);
      if (watch.onCaller.load() != 0 || inner.visits.load() != 500) ++bad;
      if (manager->getThreadIndex() != threadIndex) ++bad;
    }
    ThreadManager* manager;
    std::atomic<int> bad{0};
  } outer(&manager);
  // Run the outer loop from a pool thread, so that every inner caller is one.
  struct Start : MultiThreaded {
    Start(ThreadManager* m, Outer* o) : manager(m), outer(o) {}
    int run(int*, int*, int, int) override { return runMultiThreadedFor(outer, manager, 6, 2, nullptr, 0); }
    ThreadManager* manager;
    Outer* outer;
  } start(&manager, &outer);
  EXPECT_EQ(manager.setupThreads(1, &start, nullptr, 0), 0);
  EXPECT_EQ(outer.bad.load(), 0);
}

// An exception out of a share the caller took over ends the process, as it
// does on a pool thread: it must not leave the call while other shares run.
// (When the pool threads happen to win every share nothing is thrown and the
// child ends itself, so only an exception that leaves the call passes.)
TEST(MultiThreadedForDeathTest, AnExceptionInATakenOverShareEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Throwing : MultiThreadedFor {
    void process(int, int*, int, int) override {
      if (pthread_equal(pthread_self(), caller)) throw 1;
    }
    pthread_t caller = pthread_self();
  };
  EXPECT_DEATH(
      {
        try {
          for (int r = 0; r < 10; ++r) {
            WinThreadManager manager;
            Throwing loop;
            runMultiThreadedFor(&loop, &manager, 20000, 4, nullptr, 0);
          }
        } catch (...) {
          std::fprintf(stderr, "the exception left the call\n");
          std::exit(0);
        }
        // The caller took no share at all: nothing was thrown.
        std::abort();
      },
      "");
}

namespace {

// A loop whose shares each count their own indices and check that no other
// share runs in their state at the same time.
struct ShareCount {
  int threadIndex = -1;
  long long indices = 0;
  std::unique_ptr<std::atomic<bool>> busy;
};

class CountingShares final : public MultiThreadedForWithState<CountingShares, ShareCount> {
 public:
  CountingShares(int n, ThreadManager* manager) : visits(static_cast<std::size_t>(n)), manager(manager) {}

  ShareCount startShare(int threadIndex) {
    started++;
    if (manager && manager->getThreadIndex() != threadIndex) wrongIndex++;
    ShareCount s;
    s.threadIndex = threadIndex;
    s.busy = std::make_unique<std::atomic<bool>>(false);
    return s;
  }
  void processIndex(int index, ShareCount& s) {
    if (s.busy->exchange(true)) shared++;
    if (manager && manager->getThreadIndex() != s.threadIndex) wrongIndex++;
    visits[static_cast<std::size_t>(index)]++;
    s.indices++;
    if (index == abortAt) interlockedStore32(&resultCode, 9);
    s.busy->store(false);
  }
  void endShare(ShareCount& s) {
    ended++;
    total += s.indices;
  }

  std::vector<std::atomic<int>> visits;
  ThreadManager* manager;
  int abortAt = -1;
  std::atomic<int> started{0}, ended{0}, wrongIndex{0}, shared{0};
  std::atomic<long long> total{0};
};

}  // namespace

// Each share makes its state once, runs every index it takes in it alone and
// ends it once, also when the loop is aborted; with and without a pool, and
// with more shares than indices.
TEST(MultiThreadedForWithState, EachShareKeepsOneStateOfItsOwnFromStartToEnd) {
  Pool pool;
  struct Case {
    const char* name;
    bool withPool;
    int n, threads, abortAt;
  };
  const Case cases[] = {
      {"eight shares over many indices", true, 200000, 8, -1},
      {"more shares than indices", true, 3, 8, -1},
      {"on the calling thread", false, 1000, 4, -1},
      {"aborted", true, 200000, 8, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingShares loop(c.n, c.withPool ? pool.manager : nullptr);
    loop.abortAt = c.abortAt;
    const int code = runMultiThreadedFor(&loop, c.withPool ? pool.manager : nullptr, c.n, c.threads, nullptr, 0);
    // (After an abort the pool starts no share that has not started yet.)
    const int shares = c.withPool ? c.threads : 1;
    if (c.abortAt < 0)
      EXPECT_EQ(loop.started.load(), shares);
    else
      EXPECT_LE(loop.started.load(), shares);
    EXPECT_EQ(loop.ended.load(), loop.started.load());
    EXPECT_EQ(loop.shared.load(), 0);
    EXPECT_EQ(loop.wrongIndex.load(), 0);
    long long visited = 0;
    int twice = 0;
    for (const std::atomic<int>& v : loop.visits) visited += v.load(), twice += v.load() > 1;
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(loop.total.load(), visited) << "every index counted in the state of the share that ran it";
    if (c.abortAt < 0) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(visited, c.n);
    } else {
      EXPECT_EQ(code, 9);
      EXPECT_LT(visited, c.n);
    }
  }
}
