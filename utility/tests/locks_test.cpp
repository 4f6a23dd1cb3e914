// kalo-test: threads CriticalSection LockStress RWSpinLock CountingRWSpinLock PerThreadRWLock
// kalo-test: threads Interlocked Event Semaphore TlsSlot
// Locks, events and interlocked operations: semantics of each lock and an
// 8-thread stress test that would show lost updates or deadlocks.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kutils/arrayalloc.h"
#include "kutils/atomics.h"
#include "kutils/events.h"
#include "kutils/locks.h"
#include "kutils/perfcounter.h"
#include "kutils/threadname.h"
#include "kutils/tls.h"
#include "threadtest_support.h"

using namespace KUtils;
using kalotest::waitUntil;

namespace {

// Runs body(t) on n threads and fails (instead of hanging) when they do not
// all finish within the limit: a deadlock shows as a failure.
void runThreads(int n, const std::function<void(int)>& body, std::chrono::seconds limit = std::chrono::seconds(60)) {
  std::vector<std::thread> threads;
  // The promise is fulfilled by whichever thread finishes last, so the main thread can wait with a
  // time limit, which join() does not offer. n must be at least 1: with no threads nothing would
  // fulfil it.
  std::promise<void> done;
  auto finished = done.get_future();
  std::atomic<int> left{n};
  for (int t = 0; t < n; ++t) {
    threads.emplace_back([&, t] {
      body(t);
      // The decrement returns the new value, so exactly one thread sees 0. A second set_value()
      // would throw.
      if (--left == 0) done.set_value();
    });
  }
  if (finished.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "threads did not finish: deadlock";
    // Returning is not possible here: the stuck threads cannot be joined, and they still hold
    // references to body and to the locals of this frame.
    std::abort();
  }
  // The last thread may still be inside set_value() when the wait ends, so done and left have to
  // outlive every join.
  for (auto& th : threads) th.join();
}

// Also the number of slots given to PerThreadRWLock in its stress test, where the thread index 0
// to 7 selects the slot.
constexpr int kThreads = 8;

}  // namespace

TEST(CriticalSection, OwnerReentersAndMustLeaveAsOftenAsEntered) {
  CriticalSection cs;
  cs.enter();
  cs.enter();
  // The third entry by the same thread, so three leaves are needed before another thread can get
  // in.
  EXPECT_TRUE(cs.tryEnter());
  // Tries from a different thread, since the owner would simply re-enter. std::launch::async
  // matters: a deferred task would run inside get() on the calling thread. A successful try is
  // undone at once, so the section is not left owned by a thread that has ended.
  auto otherTry = [&] {
    return std::async(std::launch::async,
                      [&] {
                        int got = cs.tryEnter();
                        if (got) cs.leave();
                        return got;
                      })
        .get();
  };
  // Two of the three entries are given back; the section must still be closed to others.
  cs.leave();
  cs.leave();
  EXPECT_EQ(otherTry(), 0) << "still owned once";
  cs.leave();
  EXPECT_NE(otherTry(), 0);
}

TEST(CriticalSection, ScopedLockEntersAndLeaves) {
  CriticalSection cs;
  {
    CriticalSectionLock lock(cs);
    // The expected result is 0, so this attempt owns nothing and has nothing to leave.
    EXPECT_EQ(std::async(std::launch::async, [&] { return cs.tryEnter(); }).get(), 0);
  }
  EXPECT_NE(cs.tryEnter(), 0);
  cs.leave();
}

TEST(LockStress, CriticalSectionRecursiveNoLostUpdate) {
  CriticalSection cs;
  SimpleCriticalSection simple;
  // Plain longs, not atomics: only the locks keep the increments apart, so two threads inside at
  // once could lose one and leave a total short.
  long counter = 0, simpleCounter = 0;
  const int iterations = 20000;
  runThreads(kThreads, [&](int) {
    for (int i = 0; i < iterations; ++i) {
      cs.enter();
      cs.enter();
      ++counter;
      cs.leave();
      // Runs after the inner leave, while the section is still owned once. A leave() that gave up
      // ownership too early would expose this increment to the other threads.
      ++counter;
      cs.leave();
      simple.enter();
      simple.enter();
      ++simpleCounter;
      simple.leave();
      simple.leave();
    }
  });
  // Two increments per round give 2 * 8 * 20000 = 320000; the simple section has one per round,
  // 160000.
  EXPECT_EQ(counter, 2L * kThreads * iterations);
  EXPECT_EQ(simpleCounter, 1L * kThreads * iterations);
}

namespace {
// Two values that writers change together; a reader that sees them differ
// was let in during a write.
struct Pair {
  long a = 0, b = 0;
};

// Works with any lock that has lockRead, unlockRead, lockWrite and unlockWrite. The caller checks
// afterwards that the lock's own state has returned to zero.
template <class Lock>
void stressSpinLock(Lock& lock) {
  Pair p;
  std::atomic<long> torn{0};
  // Must be a multiple of 4 for the expected total to hold: each thread then writes in exactly a
  // quarter of its rounds, whatever its index.
  const int iterations = 4000;
  runThreads(kThreads, [&](int t) {
    for (int i = 0; i < iterations; ++i) {
      // Adding t staggers the writers: thread 0 writes at i = 0, 4, 8 and thread 1 at i = 3, 7,
      // 11, so reads and writes of different threads overlap.
      if ((i + t) % 4 == 0) {
        lock.lockWrite();
        ++p.a;
        ++p.b;
        lock.unlockWrite();
      } else {
        lock.lockRead();
        // Several readers may be inside together, which is why torn is atomic while the pair is
        // not.
        if (p.a != p.b) ++torn;
        lock.unlockRead();
      }
    }
  });
  EXPECT_EQ(torn.load(), 0);
  // 8 * 4000 / 4 = 8000 writes; a smaller value means two writers overlapped and one increment was
  // lost.
  EXPECT_EQ(p.a, long(kThreads) * iterations / 4);
  EXPECT_EQ(p.b, p.a);
}
}  // namespace

TEST(LockStress, RWSpinLockNoLostUpdate) {
  RWSpinLock lock;
  stressSpinLock(lock);
  EXPECT_EQ(lock.getWord(), 0u);
}

TEST(LockStress, CountingRWSpinLockNoLostUpdate) {
  CountingRWSpinLock lock;
  stressSpinLock(lock);
  EXPECT_EQ(lock.getCount(), 0);
}

TEST(LockStress, PerThreadRWLockReadsWritesUpgradesAndNestedWrites) {
  PerThreadRWLock lock;
  ASSERT_TRUE(lock.init(kThreads));
  Pair p;
  std::atomic<long> torn{0};
  std::atomic<long> writes{0};
  const int iterations = 1500;
  runThreads(kThreads, [&](int t) {
    for (int i = 0; i < iterations; ++i) {
      // Cases 0, 1 and 2 write once each, and 3 and 4 share the reading branch. Over 1500 rounds a
      // thread runs each case 300 times, which makes 900 writes per thread and 7200 in all.
      switch ((i + t) % 5) {
        case 0:  // plain write
          lock.writeLock(t);
          ++p.a;
          ++p.b;
          ++writes;
          lock.writeUnlock(t);
          break;
        case 1:  // a nested read upgraded to a write, then back to reading
          lock.readLock(t);
          lock.readLock(t);
          if (p.a != p.b) ++torn;
          // The thread still holds two reads of its own here. The lock must wait for the other
          // threads' reads but not for these, or the thread would block itself.
          lock.writeLock(t);
          ++p.a;
          ++p.b;
          ++writes;
          lock.writeUnlock(t);
          // Ending the write has to give back both reads held before it. A wrong count is added to
          // torn too, so the single check at the end catches it.
          if (lock.getReadCount(t) != 2) ++torn;
          if (p.a != p.b) ++torn;
          lock.readUnlock(t);
          lock.readUnlock(t);
          break;
        case 2:  // nested writes by the writing thread
          lock.writeLock(t);
          ++p.a;
          // Taken while a is already one ahead of b. If the nested call let any other thread in,
          // that thread would see the pair differ.
          lock.writeLock(t);
          ++p.b;
          ++writes;
          lock.writeUnlock(t);
          lock.writeUnlock(t);
          break;
        default:  // reads, nested once in a while
          lock.readLock(t);
          // i does not change within the round, so the same test before the unlock keeps the
          // nested read and its release balanced.
          if (i % 3 == 0) lock.readLock(t);
          if (p.a != p.b) ++torn;
          if (i % 3 == 0) lock.readUnlock(t);
          lock.readUnlock(t);
      }
    }
  });
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(p.a, writes.load());
  EXPECT_EQ(p.b, writes.load());
  // Every slot must be back at zero, upgraded reads included.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(lock.getReadCount(t), 0);
}

TEST(RWSpinLock, UnlockReadWithoutReadersChangesNothing) {
  RWSpinLock lock;
  // A plain decrement of the word would make it wrap below 0 here, and would damage the writer bit
  // in the case below. Both calls must leave the word as it was.
  lock.unlockRead();
  EXPECT_EQ(lock.getWord(), 0u);
  lock.lockWrite();
  lock.unlockRead();
  EXPECT_EQ(lock.getWord(), RWSpinLock::writerBit);
  lock.unlockWrite();
  EXPECT_EQ(lock.getWord(), 0u);
}

TEST(RWSpinLock, AnnouncedWriterHoldsBackNewReaders) {
  RWSpinLock lock;
  lock.lockRead();
  ASSERT_EQ(lock.getWord(), 1u);
  std::atomic<bool> writerIn{false}, writerGo{false}, readerIn{false};
  std::thread writer([&] {
    lock.lockWrite();
    writerIn = true;
    while (!writerGo) std::this_thread::yield();
    lock.unlockWrite();
  });
  // The word holds the count of readers in its low part, here 1, plus the waiting bit. Seeing both
  // proves that the writer has announced itself before the reader thread starts, so their order
  // does not depend on timing.
  ASSERT_TRUE(waitUntil([&] { return lock.getWord() == (RWSpinLock::waitingBit | 1u); }));
  std::thread reader([&] {
    lock.lockRead();
    readerIn = true;
    lock.unlockRead();
  });
  // That something does not happen cannot be waited for, so the reader gets a fixed time in which
  // it could wrongly slip in.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(readerIn.load()) << "a new reader must wait behind an announced writer";
  EXPECT_FALSE(writerIn.load());
  lock.unlockRead();
  ASSERT_TRUE(waitUntil([&] { return writerIn.load(); }));
  // Exactly the writer bit: the waiting bit is gone, and the reader that is still held back has
  // left no trace in the word.
  EXPECT_EQ(lock.getWord(), RWSpinLock::writerBit);
  EXPECT_FALSE(readerIn.load());
  writerGo = true;
  writer.join();
  reader.join();
  EXPECT_TRUE(readerIn.load());
  EXPECT_EQ(lock.getWord(), 0u);
}

TEST(CountingRWSpinLock, WriterOnlyOnZeroAndReadersRetry) {
  CountingRWSpinLock lock;
  // lockRead() returns the number of readers including the caller, so the first gets 1 and the
  // second 2.
  EXPECT_EQ(lock.lockRead(), 1);
  EXPECT_EQ(lock.lockRead(), 2);
  std::atomic<bool> writerIn{false};
  // This thread ends while holding the write lock, and the main thread releases it further down:
  // the lock belongs to no particular thread.
  std::thread writer([&] {
    lock.lockWrite();
    writerIn = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(writerIn.load()) << "readers hold it";
  lock.unlockRead();
  lock.unlockRead();
  writer.join();
  EXPECT_EQ(lock.getCount(), -CountingRWSpinLock::writerWeight);
  std::atomic<int> readerSaw{0};
  std::thread reader([&] {
    // A successful lockRead() returns at least 1, so 0 in readerSaw means that the reader has not
    // got in yet.
    readerSaw = lock.lockRead();
    lock.unlockRead();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(readerSaw.load(), 0) << "a reader waits while the writer holds";
  lock.unlockWrite();
  reader.join();
  EXPECT_EQ(readerSaw.load(), 1);
  EXPECT_EQ(lock.getCount(), 0);
}

TEST(PerThreadRWLock, ReaderUpgradesWithoutWaitingForItself) {
  PerThreadRWLock lock;
  ASSERT_TRUE(lock.init(4));
  lock.readLock(1);
  // This call takes a read as well: it returns 1, the count held before it, and the slot then
  // holds two reads, matched by the two readUnlock() calls at the end.
  EXPECT_EQ(lock.readLockCount(1), 1);
  lock.writeLock(1);  // would deadlock if it waited for its own reads
  // While the thread writes, its reads are set aside and its slot shows 0.
  EXPECT_EQ(lock.getReadCount(1), 0);
  lock.writeLock(1);  // nested: only the depth grows
  lock.writeUnlock(1);
  // The inner unlock only reduces the depth. The reads come back with the outermost unlock, which
  // restores the count of 2.
  EXPECT_EQ(lock.getReadCount(1), 0);
  lock.writeUnlock(1);
  EXPECT_EQ(lock.getReadCount(1), 2);
  lock.readUnlock(1);
  lock.readUnlock(1);
  EXPECT_EQ(lock.getReadCount(1), 0);
}

TEST(PerThreadRWLock, WriterBlocksFreshReadersAndWaitsForActiveOnes) {
  PerThreadRWLock lock;
  ASSERT_TRUE(lock.init(2));
  // The index names a slot, not a system thread: the main thread uses slot 1 now, and the reader
  // thread below uses it once it is free again.
  lock.readLock(1);  // thread 1 is reading when the writer comes
  std::atomic<bool> writerIn{false}, release{false};
  std::thread writer([&] {
    lock.writeLock(0);
    writerIn = true;
    while (!release) std::this_thread::yield();
    lock.writeUnlock(0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(writerIn.load()) << "the writer waits for the active reader";
  lock.readUnlock(1);
  ASSERT_TRUE(waitUntil([&] { return writerIn.load(); }));
  std::atomic<bool> readerIn{false};
  std::thread reader([&] {
    lock.readLock(1);
    readerIn = true;
    lock.readUnlock(1);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(readerIn.load()) << "a fresh reader waits for the writer";
  release = true;
  writer.join();
  reader.join();
  EXPECT_TRUE(readerIn.load());
}

TEST(PerThreadRWLock, SlotsAreCacheLineApartAndReinitialisable) {
  PerThreadRWLock lock;
  EXPECT_EQ(lock.getThreadCount(), 0);
  ASSERT_TRUE(lock.init(3));
  // A second init() replaces the first: the count becomes 5, not 8, and slots 3 and 4 must work
  // like the others.
  ASSERT_TRUE(lock.init(5));
  EXPECT_EQ(lock.getThreadCount(), 5);
  for (int i = 0; i < 5; ++i) {
    lock.readLock(i);
    EXPECT_EQ(lock.getReadCount(i), 1);
    lock.readUnlock(i);
  }
}

TEST(AlignedMallocN, AlignsAndKeepsTheRawPointerBeforeTheBlock) {
  for (std::size_t alignment : {1u, 8u, 64u, 128u, 4096u}) {
    char* p = static_cast<char*>(alignedMallocN(1000, alignment));
    ASSERT_NE(p, nullptr);
    // Alignments below 8 are raised to 8, so a request for 1 still yields an address divisible by
    // 8.
    const std::size_t used = alignment < 8 ? 8 : alignment;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % used, 0u);
    char* raw;
    // The 8 bytes before the block hold the address that the underlying allocation returned.
    std::memcpy(&raw, p - 8, sizeof(raw));
    EXPECT_GE(p - raw, 8);
    // The stored pointer takes 8 bytes and rounding up adds at most used - 1, so for 128 the gap
    // lies between 8 and 135.
    EXPECT_LT(p - raw, static_cast<std::ptrdiff_t>(8 + used));
    std::memset(p, 0xAB, 1000);
    alignedFreeN(p);
  }
  // Room for alignment must not wrap the size: SIZE_MAX - 10 + 128 would come out as 117, a small
  // request that would succeed.
  EXPECT_EQ(alignedMallocN(SIZE_MAX - 10, 128), nullptr);
}

TEST(TryNewArray, ImpossibleSizeFailsWithoutThrowing) {
  // Starts as a non-null value, so finding nullptr afterwards proves that the failed call set it.
  std::int32_t* p = reinterpret_cast<std::int32_t*>(1);
  EXPECT_FALSE(tryNewArray(p, SIZE_MAX));
  EXPECT_EQ(p, nullptr);
  // SIZE_MAX / 4 elements of 4 bytes do not overflow the byte count, but no allocation of that
  // size can succeed. This is a different way to fail from the call above.
  EXPECT_FALSE(tryNewArray(p, SIZE_MAX / 4));
  EXPECT_EQ(p, nullptr);
  ASSERT_TRUE(tryNewArray(p, 16));
  ASSERT_NE(p, nullptr);
  p[15] = 7;
  delete[] p;
}

TEST(Interlocked, OperationsReturnTheDocumentedValues) {
  std::int32_t w = 5;
  EXPECT_EQ(interlockedExchange32(&w, 9), 5);
  EXPECT_EQ(interlockedReset(&w), 9);
  EXPECT_EQ(w, 0);
  // Increment returns the new value, while exchange, reset and exchange-add return the old one.
  EXPECT_EQ(interlockedIncrement32(&w), 1);
  EXPECT_EQ(interlockedExchangeAdd32(&w, 10), 1);
  // The arguments are the new value, then the expected one. 11 matches, so 3 is stored; the next
  // call expects 99, finds 3 and changes nothing. Either way the previous value is returned.
  EXPECT_EQ(interlockedCompareExchange32(&w, 3, 11), 11);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(interlockedCompareExchange32(&w, 4, 99), 3);
  EXPECT_EQ(w, 3);
  SpinWord::reset(&w);
  EXPECT_EQ(w, 0);
  InterlockedCounter c;
  EXPECT_EQ(c.get(), 0);
  runThreads(kThreads, [&](int) {
    // Each round adds 1 + 2 - 3 + 1 = 1, so the total is 8 * 10000.
    for (int i = 0; i < 10000; ++i) {
      c.increment();
      c.add(2);
      c.subtract(3);
      c.increment();
    }
  });
  EXPECT_EQ(c.get(), kThreads * 10000);
}

TEST(Event, AutoResetLetsOneWaiterThroughManualStaysSignalled) {
  // The constructor argument selects the kind: 0 resets when a waiter is released, 1 stays
  // signalled until reset().
  Event autoEv(0), manual(1);
  EXPECT_FALSE(autoEv.wait(10));
  autoEv.set();
  EXPECT_TRUE(autoEv.wait(0));
  EXPECT_FALSE(autoEv.wait(0)) << "an auto-reset event resets on release";
  manual.set();
  EXPECT_TRUE(manual.wait(0));
  EXPECT_TRUE(manual.wait(0));
  manual.reset();
  EXPECT_FALSE(manual.wait(5));
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    autoEv.set();
  });
  // Either order works: if set() comes first, the event stays signalled until this wait takes it.
  EXPECT_TRUE(autoEv.wait(waitInfinite));
  t.join();
}

TEST(Event, CloseReturnsResultAndLeavesHolderNull) {
  Event ev(1);
  EXPECT_TRUE(ev.isOpen());
  // Non-zero for closing an open event, 0 when there is nothing left to close.
  EXPECT_NE(ev.close(), 0);
  EXPECT_FALSE(ev.isOpen());
  EXPECT_EQ(ev.close(), 0);
  ev.set();  // harmless on a closed holder
  EXPECT_FALSE(ev.wait(0));
}

TEST(Semaphore, CountsUnitsUpToTheMaximumAndTimesOut) {
  // Starts with 2 units and may hold at most 3.
  Semaphore s(2, 3);
  EXPECT_TRUE(s.wait(0));
  EXPECT_TRUE(s.wait(0));
  EXPECT_FALSE(s.wait(10));
  EXPECT_TRUE(s.release(3));
  EXPECT_FALSE(s.release(1)) << "past the maximum";
  // Empties the semaphore again, so the untimed wait below can only end with the unit released by
  // the thread.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(s.wait(0));
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    s.release();
  });
  EXPECT_TRUE(s.wait());
  t.join();
}

TEST(CriticalSection, WaiterThatWentToSleepIsWokenByTheLastLeave) {
  // Held long past the tries and yields, so the waiter sleeps in the kernel.
  CriticalSection cs;
  std::atomic<int> stage{0};
  cs.enter();
  cs.enter();
  std::thread waiter([&] {
    // Set just before enter(), so stage 1 means "about to enter" and not yet "blocked"; the sleep
    // in the main thread covers the gap.
    stage = 1;
    cs.enter();
    stage = 2;
    cs.leave();
  });
  while (stage.load() == 0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(stage.load(), 1) << "entered while owned";
  cs.leave();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(stage.load(), 1) << "entered while still owned once";
  cs.leave();
  waiter.join();
  EXPECT_EQ(stage.load(), 2);
}

TEST(Semaphore, ManyWaitersAndReleasersLoseAndInventNoUnit) {
  // Waiters spin, sleep and time out while units come one and several at a
  // time; every unit released is taken exactly once.
  Semaphore s(0, 0x7FFFFFFF);
  const int releasers = 3, waiters = 6, perReleaser = 6000;
  std::atomic<int> taken{0}, timeouts{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < waiters; ++w)
    threads.emplace_back([&, w] {
      while (!stop.load()) {
        // Odd waiters give up after 1 ms and try again, even ones wait without limit, so units
        // arrive while some waiters are timing out.
        if (s.wait(w % 2 ? 1 : waitInfinite))
          ++taken;
        else
          ++timeouts;
      }
    });
  std::vector<std::thread> senders;
  for (int r = 0; r < releasers; ++r)
    senders.emplace_back([&, r] {
      for (int i = 0; i < perReleaser;) {
        // Releaser 0 sends three units whenever i is a multiple of 7. It reaches 5999 = 7 * 857
        // and adds 3 there, ending at 6002 rather than 6000.
        const int n = (r == 0 && i % 7 == 0) ? 3 : 1;
        EXPECT_TRUE(s.release(n));
        i += n;
        if (i % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  for (auto& t : senders) t.join();
  // Repeats the releasers' steps to get the true total, 6002 + 6000 + 6000 = 18002, because the
  // last triple overshoots perReleaser.
  const int released = [&] {
    int n = 0;
    for (int r = 0; r < releasers; ++r)
      for (int i = 0; i < perReleaser;) {
        const int k = (r == 0 && i % 7 == 0) ? 3 : 1;
        n += k;
        i += k;
      }
    return n;
  }();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (taken.load() < released && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(taken.load(), released) << "a unit was left behind with waiters asleep";
  // Must come before the release: a waiter woken while stop is still false would go back to
  // waiting, perhaps for ever.
  stop = true;
  s.release(waiters);
  for (auto& t : threads) t.join();
  // One extra unit was released per waiter. A waiter that saw stop first took none, so the units
  // still left are drained and subtracted.
  EXPECT_EQ(
      taken.load(), released + waiters - [&] {
        int left = 0;
        while (s.wait(0)) ++left;
        return left;
      }());
}

TEST(Semaphore, WaiterMayDestroyItAsSoonAsItHasTheUnit) {
  for (int i = 0; i < 300; ++i) {
    auto* s = new Semaphore(0, 1);
    // release() may still be running when the waiter deletes the semaphore, so it must not touch
    // the object once the unit can be taken. The delete comes before the join to allow exactly
    // that overlap, and 300 rounds give it many chances.
    std::thread t([s] { s->release(); });
    s->wait();
    delete s;
    t.join();
  }
}

TEST(TlsSlot, EachThreadSeesItsOwnValue) {
  TlsSlot slot;
  ASSERT_TRUE(slot.isValid());
  int mine = 1, theirs = 2;
  EXPECT_EQ(slot.getValue(), nullptr);
  ASSERT_TRUE(slot.setValue(&mine));
  std::thread([&] {
    // The value set by the main thread must not show here, and the one set here must not replace
    // it.
    EXPECT_EQ(slot.getValue(), nullptr);
    slot.setValue(&theirs);
    EXPECT_EQ(slot.getValue(), &theirs);
  }).join();
  EXPECT_EQ(slot.getValue(), &mine);
}

TEST(PerfCounter, IsMonotonicNanoseconds) {
  std::int64_t f = 0;
  ASSERT_TRUE(queryPerformanceFrequency(&f));
  // At 10^9 ticks per second a difference of counter values is in nanoseconds, so a sleep of 2 ms
  // gives at least 2000000.
  EXPECT_EQ(f, 1000000000);
  PerfCounter a;
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  PerfCounter b;
  EXPECT_GE(b.value - a.value, 2000000);
}

TEST(SetThreadName, NamesTheCallingThreadAndCutsLongNames) {
  // Runs in a thread of its own, so the thread running the tests keeps its name.
  std::thread([] {
    setThreadName("KaloGUIThread");
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    EXPECT_STREQ(name, "KaloGUIThread");
    setThreadName("iKDTree::MTDivide-long-name");
    pthread_getname_np(pthread_self(), name, sizeof(name));
    // Linux allows 16 bytes for a thread name including the terminator, so 15 characters remain.
    EXPECT_STREQ(name, "iKDTree::MTDivi");
    // A null name must be accepted without a crash; nothing else is checked.
    setThreadName(nullptr);
  }).join();
}
