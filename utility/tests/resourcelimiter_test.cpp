// kalo-test: threads
#include "kutils/resourcelimiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using KUtils::LimitedResource;
using KUtils::ResourceLimiter;

// Opens minus closes over all FakeFile objects, atomic because several threads change it. It runs
// on from test to test, so compare it with a value read earlier.
std::atomic<int> g_openNow{0};

// A resource that opens nothing real and only counts the calls the limiter makes, so tests can
// tell a fresh open from the reuse of one still open.
class FakeFile : public LimitedResource {
 public:
  explicit FakeFile(ResourceLimiter* l) : LimitedResource(l) {}
  // Closing has to happen in this destructor: once the base destructor runs, a virtual call no
  // longer reaches this class's close() and the counts would be off.
  ~FakeFile() override { closeResource(); }
  int open() override {
    // Zero reports failure, and the counters stay untouched so that opens minus closes remains the
    // number open.
    if (failOpen) return 0;
    opens++;
    g_openNow++;
    return 1;
  }
  void close() override {
    closes++;
    g_openNow--;
  }
  bool failOpen = false;
  // Atomic because an acquire on one thread can close an idle resource that another thread used.
  std::atomic<int> opens{0}, closes{0};
};

TEST(ResourceLimiter, LimitOfTwoOverThreeClosesTheLeastRecentlyReleased) {
  ResourceLimiter limiter(2);
  // Declared after the limiter, so destroyed before it; their destructors still find it alive.
  FakeFile a(&limiter), b(&limiter), c(&limiter);
  for (FakeFile* f : {&a, &b}) {
    ASSERT_EQ(ResourceLimiter::acquire(f), 1);
    ResourceLimiter::release(f);
  }
  EXPECT_TRUE(a.isIdle());
  EXPECT_TRUE(b.isIdle());
  // Both places are taken by idle resources, so one must be closed to make room for c.
  ASSERT_EQ(ResourceLimiter::acquire(&c), 1);
  EXPECT_FALSE(a.isOpen()) << "a was released first";
  EXPECT_EQ(a.closes, 1);
  EXPECT_TRUE(b.isOpen());
  EXPECT_TRUE(c.isOpen());
  ResourceLimiter::release(&c);
  EXPECT_EQ(limiter.getIdleCount(), 2);

  // Now b is the least recently released of the idle ones.
  ASSERT_EQ(ResourceLimiter::acquire(&a), 1);
  // The second open shows that a was really closed before, not just marked idle.
  EXPECT_EQ(a.opens, 2);
  EXPECT_FALSE(b.isOpen());
  EXPECT_TRUE(c.isIdle());
  EXPECT_EQ(limiter.getInUseCount(), 1);
  ResourceLimiter::release(&a);
}

TEST(ResourceLimiter, AcquiringAnIdleResourceReopensAndEvictsNothing) {
  ResourceLimiter limiter(2);
  FakeFile a(&limiter), b(&limiter);
  ResourceLimiter::acquire(&a);
  ResourceLimiter::release(&a);
  ResourceLimiter::acquire(&b);
  ResourceLimiter::release(&b);
  // a is still open from its first use, so acquire only moves it from idle to in use, and opens
  // stays at 1. Room is needed for nothing new, so b stays open even though the limit is reached.
  ASSERT_EQ(ResourceLimiter::acquire(&a), 1);
  EXPECT_EQ(a.opens, 1);
  EXPECT_TRUE(b.isOpen());
  EXPECT_EQ(a.closes + b.closes, 0);
  EXPECT_FALSE(a.isIdle());
  EXPECT_EQ(limiter.getInUseCount(), 1);
  EXPECT_EQ(limiter.getIdleCount(), 1);
  ResourceLimiter::release(&a);
}

TEST(ResourceLimiter, FailedOpenAndRepeatedReleaseChangeNothing) {
  ResourceLimiter limiter(1);
  FakeFile a(&limiter);
  a.failOpen = true;
  EXPECT_EQ(ResourceLimiter::acquire(&a), 0);
  // A failed open must leave no trace in the counts, or the limiter would hold a place for a
  // resource that is not open.
  EXPECT_EQ(limiter.getInUseCount(), 0);
  EXPECT_EQ(limiter.getIdleCount(), 0);
  EXPECT_FALSE(a.isOpen());
  ResourceLimiter::release(&a);  // closed: nothing happens
  EXPECT_EQ(limiter.getInUseCount(), 0);

  a.failOpen = false;
  ASSERT_EQ(ResourceLimiter::acquire(&a), 1);
  ResourceLimiter::release(&a);
  ResourceLimiter::release(&a);  // idle: nothing happens
  // A second release that counted again would take this to -1.
  EXPECT_EQ(limiter.getInUseCount(), 0);
  EXPECT_TRUE(a.isIdle());
  EXPECT_EQ(limiter.getIdleCount(), 1);
  EXPECT_EQ(a.closes, 0);
}

TEST(ResourceLimiter, ReleasePastTheLimitClosesAtOnce) {
  ResourceLimiter limiter(1);
  FakeFile a(&limiter), b(&limiter);
  ResourceLimiter::acquire(&a);
  ResourceLimiter::acquire(&b);  // resources in use are never closed for the limit
  // With b still in use, two are open against a limit of one, so a is closed on release instead of
  // being kept idle. When b is released it is the only one open and may stay.
  ResourceLimiter::release(&a);
  EXPECT_FALSE(a.isOpen());
  EXPECT_EQ(a.closes, 1);
  ResourceLimiter::release(&b);
  EXPECT_TRUE(b.isIdle());
}

TEST(ResourceLimiter, CloseNowAndResourcesWithoutLimiter) {
  ResourceLimiter limiter(3);
  FakeFile idle(&limiter), used(&limiter);
  ResourceLimiter::acquire(&idle);
  ResourceLimiter::release(&idle);
  ResourceLimiter::acquire(&used);
  ResourceLimiter::closeNow(&idle);
  // closeNow also closes a resource in use and takes it out of the in-use count; no release
  // follows.
  ResourceLimiter::closeNow(&used);
  EXPECT_FALSE(idle.isOpen());
  EXPECT_FALSE(used.isOpen());
  EXPECT_EQ(idle.closes + used.closes, 2);
  EXPECT_EQ(limiter.getInUseCount(), 0);
  EXPECT_EQ(limiter.getIdleCount(), 0);
  // Closing what is already closed does not call close() again.
  ResourceLimiter::closeNow(&used);
  EXPECT_EQ(used.closes, 1);

  FakeFile free(nullptr);
  EXPECT_EQ(ResourceLimiter::acquire(&free), 0);  // nothing is opened without a limiter
  EXPECT_EQ(free.opens, 0);
}

TEST(ResourceLimiter, DestructionClosesIdleResourcesAndDeletesNone) {
  // Created outside the inner block so that both outlive the limiter.
  auto a = std::make_unique<FakeFile>(nullptr);
  auto b = std::make_unique<FakeFile>(nullptr);
  {
    ResourceLimiter limiter(4);
    a->setLimiter(&limiter);
    b->setLimiter(&limiter);
    ResourceLimiter::acquire(a.get());
    ResourceLimiter::acquire(b.get());
    ResourceLimiter::release(a.get());
    ResourceLimiter::release(b.get());
  }
  // Still ours, closed and detached from the dead limiter.
  EXPECT_FALSE(a->isOpen());
  EXPECT_FALSE(b->isOpen());
  // The resource must drop its pointer to the limiter, because its own destructor runs later and
  // would otherwise reach a destroyed object.
  EXPECT_EQ(a->getLimiter(), nullptr);
  EXPECT_EQ(b->getLimiter(), nullptr);
  EXPECT_EQ(a->closes, 1);
  a.reset();
  b.reset();
}

TEST(ResourceLimiter, ADestroyedIdleResourceLeavesTheIdleList) {
  ResourceLimiter limiter(1);
  auto gone = std::make_unique<FakeFile>(&limiter);
  FakeFile other(&limiter);
  ResourceLimiter::acquire(gone.get());
  ResourceLimiter::release(gone.get());
  EXPECT_EQ(limiter.getIdleCount(), 1);
  // The destructor closes the resource, which also takes it off the idle list.
  gone.reset();
  EXPECT_EQ(limiter.getIdleCount(), 0);
  // Opening another must not reach for the dead one as a victim.
  ASSERT_EQ(ResourceLimiter::acquire(&other), 1);
  ResourceLimiter::release(&other);
}

TEST(ResourceLimiter, ManyThreadsKeepTheCountsConsistent) {
  constexpr int kResources = 16, kThreads = 8, kRounds = 3000, kLimit = 4;
  ResourceLimiter limiter(kLimit);
  std::vector<std::unique_ptr<FakeFile>> files;
  for (int i = 0; i < kResources; i++) files.push_back(std::make_unique<FakeFile>(&limiter));
  // Taken before the threads start, so the final check counts only this test's opens.
  const int openBefore = g_openNow;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      // A fixed seed per thread makes each thread's choices repeatable; how the threads interleave
      // still varies.
      std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1u);
      // Each thread owns two resources at a time and never shares them, as
      // the texture buffers pair their calls.
      for (int r = 0; r < kRounds; r++) {
        // Thread t uses only files 2t and 2t + 1: thread 3 picks 6 or 7, thread 7 picks 14 or 15.
        // This needs kResources to be at least twice kThreads, otherwise the remainder wraps and
        // threads share files.
        FakeFile* f = files[(t * 2 + rng() % 2) % kResources].get();
        if (ResourceLimiter::acquire(f)) ResourceLimiter::release(f);
        FakeFile* g = files[(t * 2 + 1) % kResources].get();
        // About one round in four closes the thread's odd-numbered file, which may be idle or
        // already closed, so explicit closes run against closes made for the limit.
        if (rng() % 4 == 0) ResourceLimiter::closeNow(g);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(limiter.getInUseCount(), 0);
  EXPECT_LE(limiter.getIdleCount(), kLimit);
  int open = 0;
  for (auto& f : files) {
    if (f->isOpen()) {
      open++;
      // All threads have paired their calls by now, so a file still open can only be idle.
      EXPECT_TRUE(f->isIdle());
    }
    // Each open is matched by one close, except the last one of a file still open.
    EXPECT_EQ(f->opens - f->closes, f->isOpen() ? 1 : 0);
  }
  // The limiter's idle count, the files' own state and the global counter must agree; a lost
  // update in any of them shows here.
  EXPECT_EQ(open, limiter.getIdleCount());
  EXPECT_EQ(g_openNow - openBefore, open);
}

}  // namespace
