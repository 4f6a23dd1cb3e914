// Parallel loops over the pool: every index exactly once, abort, reuse.
#include <atomic>
#include <chrono>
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

namespace {

class Visit : public MultiThreadedFor {
 public:
  explicit Visit(int n) : visits(new std::atomic<int>[static_cast<std::size_t>(n)]), size(n) {
    for (int i = 0; i < n; ++i) visits[static_cast<std::size_t>(i)] = 0;
  }
  void process(int index, int* abortWord, int threadIndex, int threadCount) override {
    if (index < 0 || index >= size || threadIndex < 0 || threadIndex >= threadCount) {
      ++bad;
      return;
    }
    visits[static_cast<std::size_t>(index)]++;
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
  std::atomic<int> bad{0};
  std::atomic<int> sawAbort{0};
};

struct Pool {
  Pool() : manager(newThreadManager()) {}
  ~Pool() { deleteThreadManager(manager); }
  ThreadManager* manager;
};

}  // namespace

TEST(MultiThreadedFor, MillionIndicesEachVisitedExactlyOnce) {
  Pool pool;
  const int n = 1000000;
  Visit job(n);
  EXPECT_EQ(runMultiThreadedFor(&job, pool.manager, n, getNumProcessors(), nullptr, 1), 0);
  EXPECT_EQ(job.visitedOnce(), n);
  EXPECT_EQ(job.bad.load(), 0);
  // A finished loop can run again: its next index starts at 0.
  EXPECT_EQ(runMultiThreadedFor(&job, pool.manager, n, getNumProcessors(), nullptr, 1), 0);
  EXPECT_EQ(job.visitedMoreThanOnce(), n);
}

TEST(MultiThreadedFor, ProgressAbortStopsTheLoopAndComesBack) {
  Pool pool;
  const int n = 1000000, threads = 4;
  Visit job(n);
  job.blockFrom = 1000;
  RecordingProgress progress;
  progress.abortCode = 5;
  EXPECT_EQ(runMultiThreadedFor(&job, pool.manager, n, threads, &progress, 1), 5);
  EXPECT_EQ(job.visitedMoreThanOnce(), 0);
  EXPECT_EQ(job.visitedFrom(0) - job.visitedFrom(1000), 1000) << "the indices before the hold all ran";
  // Only the indices that threads held when the abort came ran past the hold.
  EXPECT_GE(job.visitedFrom(1000), 1);
  EXPECT_LE(job.visitedFrom(1000), threads);
  EXPECT_EQ(job.sawAbort.load(), job.visitedFrom(1000));
  EXPECT_GE(progress.progress.load(), 1000) << "progress counts indices done";
}

TEST(MultiThreadedFor, EmptyRangesAndSurplusThreads) {
  Pool pool;
  Visit none(1);
  EXPECT_EQ(runMultiThreadedFor(&none, pool.manager, 0, 8, nullptr, 0), 0);
  EXPECT_EQ(none.visitedFrom(0), 0);
  EXPECT_EQ(runMultiThreadedFor(&none, pool.manager, -5, 8, nullptr, 0), 0);
  EXPECT_EQ(none.visitedFrom(0), 0);
  Visit three(3);
  EXPECT_EQ(runMultiThreadedFor(&three, pool.manager, 3, 8, nullptr, 0), 0);
  EXPECT_EQ(three.visitedOnce(), 3);
}

TEST(MultiThreadedFor, WithoutAManagerRunsOnTheCallingThread) {
  Visit job(100);
  EXPECT_EQ(runMultiThreadedFor(&job, nullptr, 100, 4, nullptr, 0), 0);
  EXPECT_EQ(job.visitedOnce(), 100);
}

TEST(MultiThreadedFor, RunMultiThreadedLeavesTheLoopFieldsAlone) {
  Pool pool;
  Visit job(10);
  job.indexCount = 10;
  job.nextIndex = 7;  // only 7, 8 and 9 are left
  EXPECT_EQ(runMultiThreaded(&job, pool.manager, 2, nullptr, 0), 0);
  EXPECT_EQ(job.visitedFrom(0), 3);
  EXPECT_EQ(job.visitedFrom(7), 3);
}
