// kalo-test: threads CountedFixture PerThreadBlockPool
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "kutils/blockpool.h"
#include "kutils/sequence.h"

using namespace KUtils;

namespace {

struct Item {
  int a = 0;
  double b = 0;
};

// Counts constructions and destructions so that the tests can see when a
// pool builds and drops its objects.
struct Counted {
  // Plain ints without a lock: the tests that use Counted run on one thread.
  static int constructed;
  static int destroyed;
  Counted() { constructed++; }
  virtual ~Counted() { destroyed++; }
  int payload = 0;
};
int Counted::constructed = 0;
int Counted::destroyed = 0;

class CountedFixture : public ::testing::Test {
 protected:
  // The counters are static and outlive a test, so each test must start them at 0 for its exact
  // numbers to hold.
  void SetUp() override { Counted::constructed = Counted::destroyed = 0; }
};

// An element type whose storage can never be had: its array new reports
// failure the way the heap does when memory runs out.
struct Unallocatable {
  int x = 0;
  // Chosen by new (std::nothrow) T[n]. As it is noexcept, a null result makes the whole expression
  // null and no constructor runs.
  static void* operator new[](std::size_t, const std::nothrow_t&) noexcept { return nullptr; }
  static void operator delete[](void* p) noexcept { ::operator delete[](p); }
};

}  // namespace

TEST(Sequence, SecondBlockStartsAfterBlockSizeElements) {
  Sequence<Item> seq(4);
  EXPECT_EQ(seq.getAllocatedBytes(), 0);
  Item* first = seq.newElement();
  ASSERT_NE(seq.getFirstBlock(), nullptr);
  // A block is counted as its elements plus its header. The first four elements cost this once,
  // the fifth doubles it.
  const std::int64_t perBlock = 4 * static_cast<std::int64_t>(sizeof(Item)) + sizeof(_SequenceBlock<Item>);
  EXPECT_EQ(seq.getAllocatedBytes(), perBlock);
  EXPECT_EQ(seq.getFirstBlock()->capacity, 4);
  std::vector<Item*> got{first};
  for (int i = 0; i < 3; i++) got.push_back(seq.newElement());
  for (int i = 1; i < 4; i++) EXPECT_EQ(got[i], got[0] + i);  // one block, in order
  EXPECT_EQ(seq.getAllocatedBytes(), perBlock);
  Item* fifth = seq.newElement();
  EXPECT_EQ(seq.getAllocatedBytes(), 2 * perBlock);
  EXPECT_EQ(seq.getCount(), 5);
  _SequenceBlock<Item>* second = seq.getFirstBlock()->next;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->previous, seq.getFirstBlock());
  EXPECT_EQ(fifth, &second->elements[0]);
  EXPECT_EQ(second->used, 1);
}

TEST(Sequence, ResetHandsOutTheSameAddressesWithoutAllocating) {
  Sequence<Item> seq(3);
  std::vector<Item*> before;
  // The blocks stay in place over a reset and are filled again in the same order, so the ninth
  // element still needs no memory and the tenth does.
  for (int i = 0; i < 9; i++) before.push_back(seq.newElement());  // three full blocks
  const std::int64_t bytes = seq.getAllocatedBytes();
  seq.reset();
  EXPECT_EQ(seq.getCount(), 0);
  for (int i = 0; i < 9; i++) EXPECT_EQ(seq.newElement(), before[i]) << i;
  EXPECT_EQ(seq.getAllocatedBytes(), bytes);
  // Past the kept blocks a new one is made.
  seq.newElement();
  EXPECT_GT(seq.getAllocatedBytes(), bytes);
}

TEST(Sequence, IterationWalksWhatWasHandedOutSinceReset) {
  Sequence<Item> seq(2);
  for (int i = 0; i < 5; i++) seq.newElement()->a = i;
  seq.reset();
  // The five old elements are still in their blocks, but iteration goes by what is in use, not by
  // what is stored.
  EXPECT_EQ(seq.nextElement(), nullptr);  // nothing handed out since the reset

  seq.reset();
  std::vector<Item*> handed;
  for (int i = 0; i < 3; i++) handed.push_back(seq.newElement());  // crosses a block
  for (int i = 0; i < 3; i++) EXPECT_EQ(seq.nextElement(), handed[i]);
  EXPECT_EQ(seq.nextElement(), nullptr);
  // An element handed out after the end was reached is still found.
  Item* later = seq.newElement();
  EXPECT_EQ(seq.nextElement(), later);
  EXPECT_EQ(seq.nextElement(), nullptr);
}

TEST(Sequence, FreshSequenceIteratesFromItsFirstBlock) {
  // No reset comes before the first nextElement here: iteration must find the first block by
  // itself, although none existed when the sequence was made.
  Sequence<Item> seq(2);
  Item* a = seq.newElement();
  Item* b = seq.newElement();
  Item* c = seq.newElement();
  EXPECT_EQ(seq.nextElement(), a);
  EXPECT_EQ(seq.nextElement(), b);
  EXPECT_EQ(seq.nextElement(), c);
  EXPECT_EQ(seq.nextElement(), nullptr);
}

TEST(Sequence, FreeAllKeepsTheBlockSize) {
  Sequence<Item> seq(7);
  // 20 elements at 7 to a block make three blocks, so freeAll has a chain to release.
  for (int i = 0; i < 20; i++) seq.newElement();
  seq.freeAll();
  EXPECT_EQ(seq.getFirstBlock(), nullptr);
  EXPECT_EQ(seq.getCount(), 0);
  EXPECT_EQ(seq.getAllocatedBytes(), 0);
  EXPECT_EQ(seq.nextElement(), nullptr);
  seq.newElement();
  EXPECT_EQ(seq.getFirstBlock()->capacity, 7);
  EXPECT_EQ(seq.getCount(), 1);
}

TEST(Sequence, BlockThatCannotBeAllocatedThrowsAndLeavesTheSequenceUnchanged) {
  Sequence<Unallocatable> seq(16);
  // The second round shows that a failed attempt leaves nothing behind that would change the next
  // one.
  for (int attempt = 0; attempt < 2; attempt++) {
    try {
      seq.newElement();
      // FAIL returns from the test, so the checks after the catch run only when the exception
      // came.
      FAIL() << "no exception";
    } catch (const ExceptionMsg& e) {
      EXPECT_STREQ(e.getMessage(), "[_SequenceBlock] Could not allocate memory");
    }
    EXPECT_EQ(seq.getFirstBlock(), nullptr);
    EXPECT_EQ(seq.getCount(), 0);
    EXPECT_EQ(seq.getAllocatedBytes(), 0);
  }
}

TEST(Sequence, LockedFormsShareOneSequenceBetweenThreads) {
  Sequence<Item> seq(50);
  constexpr int threads = 8, perThread = 2000;
  // Sized before the threads start: each thread appends to its own inner vector, and the outer one
  // never moves. It is read only after the joins.
  std::vector<std::vector<Item*>> got(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; t++)
    pool.emplace_back([&, t] {
      for (int i = 0; i < perThread; i++) got[t].push_back(seq.newElementLocked());
    });
  for (auto& th : pool) th.join();
  EXPECT_EQ(seq.getCountLocked(), threads * perThread);
  std::set<Item*> distinct;
  for (auto& v : got) distinct.insert(v.begin(), v.end());
  // An element handed to two threads would appear once in the set and leave it below 8 * 2000 =
  // 16000.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(threads * perThread));
  seq.freeAllLocked();
  EXPECT_EQ(seq.getCount(), 0);
}

TEST_F(CountedFixture, PoolReusesLastGivenBackAndConstructsOncePerBlock) {
  {
    LockedObjectPool<Counted> pool(10);
    PoolElement<Counted>* a = pool.take();
    EXPECT_EQ(Counted::constructed, 10);  // the whole block at once
    PoolElement<Counted>* b = pool.take();
    EXPECT_EQ(pool.getInUse(), 2);
    // An element in use is linked to nothing; the link serves only while it waits in the free
    // list.
    EXPECT_EQ(a->nextFree, nullptr);
    pool.giveBack(a);
    pool.giveBack(b);
    EXPECT_EQ(pool.getInUse(), 0);
    EXPECT_EQ(pool.take(), b);  // last in, first out
    EXPECT_EQ(pool.take(), a);
    EXPECT_EQ(Counted::constructed, 10);
    EXPECT_EQ(Counted::destroyed, 0);  // giving back destroys nothing

    // Eleven objects need a second block.
    for (int i = 0; i < 9; i++) pool.take();
    EXPECT_EQ(Counted::constructed, 20);
  }
  // The end of the pool destroys the objects of both blocks, including the eleven never given
  // back.
  EXPECT_EQ(Counted::destroyed, 20);
}

TEST_F(CountedFixture, PoolResetHandsOutTheSameObjectsAgain) {
  LockedObjectPool<Counted> pool(4);
  std::vector<PoolElement<Counted>*> frame;
  for (int i = 0; i < 6; i++) frame.push_back(pool.take());
  // Puts one element on the free list before the reset. If the list survived, the first take below
  // would answer frame[2] instead of frame[0].
  pool.giveBack(frame[2]);
  pool.reset();
  EXPECT_EQ(pool.getInUse(), 0);
  for (int i = 0; i < 6; i++) EXPECT_EQ(pool.take(), frame[i]) << i;  // free list was dropped too
  // Six elements at 4 to a block need two blocks. The count covers both rounds, so the reset
  // constructs nothing anew.
  EXPECT_EQ(Counted::constructed, 8);
}

TEST_F(CountedFixture, PerThreadTableLayoutAndLifecycle) {
  PerThreadBlockPool<Counted> table;
  table.freeMem();  // no pools: only the count is reset
  EXPECT_EQ(table.getCount(), 0);
  EXPECT_FALSE(table.hasPools());

  table.init(5);
  ASSERT_EQ(table.getCount(), 5);
  // The number of pools is stored in the 8 bytes before the first pool, and it is this start, not
  // the pool, that lies on a 128-byte boundary.
  const char* start = reinterpret_cast<const char*>(&table.getPool(0)) - 8;
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(start) % 128, 0u);
  std::int64_t stored;
  std::memcpy(&stored, start, sizeof(stored));
  EXPECT_EQ(stored, 5);
  // No two threads' pools on one cache line.
  using Pool = PerThreadBlockPool<Counted>::Pool;
  for (int i = 0; i + 1 < 5; i++) {
    const auto line = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p) / 64; };
    // The last byte of one pool must lie on an earlier 64-byte line than the first byte of the
    // next; comparing the two starts would miss a pool that runs over into its neighbour's line.
    const char* last = reinterpret_cast<const char*>(&table.getPool(i)) + sizeof(Pool) - 1;
    EXPECT_LT(line(last), line(&table.getPool(i + 1))) << i;
  }

  PoolElement<Counted>* e = table.take(3);
  // One block for five pools: init constructs no elements, and a pool gets its first block when
  // something is taken from it.
  EXPECT_EQ(Counted::constructed, 10);  // the per-thread pools use blocks of 10
  EXPECT_EQ(table.getPool(3).getInUse(), 1);
  EXPECT_EQ(table.getPool(2).getInUse(), 0);
  table.giveBack(3, e);
  EXPECT_EQ(table.take(3), e);

  table.init(2);  // the previous pools and their objects go first
  // The element still taken from pool 3 is destroyed with the rest, so e must not be used from
  // here on.
  EXPECT_EQ(Counted::destroyed, 10);
  EXPECT_EQ(table.getCount(), 2);
  table.init(0);
  EXPECT_EQ(table.getCount(), 0);
  EXPECT_FALSE(table.hasPools());
}

TEST(PerThreadBlockPool, ThreadsUseTheirOwnPoolsWithoutLocks) {
  constexpr int threads = 8, rounds = 3000;
  PerThreadBlockPool<Item> table;
  table.init(threads);
  std::vector<std::thread> workers;
  // int rather than bool: the threads write their entries at the same time, and std::vector<bool>
  // packs entries into shared bytes, which would be a data race.
  std::vector<int> ok(threads, 0);
  for (int t = 0; t < threads; t++)
    workers.emplace_back([&, t] {
      std::vector<PoolElement<Item>*> live;
      bool good = true;
      for (int r = 0; r < rounds; r++) {
        PoolElement<Item>* e = table.take(t);
        // Marks the element with its thread. If another thread were handed the same one, its mark
        // would replace this one and the check before giving back would see it.
        e->a = t;
        live.push_back(e);
        // Up to three elements are held at once, then all go back. The last round, 2999, is such a
        // round, so live ends empty and the pool must report 0 in use.
        if (r % 3 == 2) {
          for (auto* x : live) {
            good = good && x->a == t;
            table.giveBack(t, x);
          }
          live.clear();
        }
      }
      ok[t] = good && table.getPool(t).getInUse() == static_cast<int>(live.size());
    });
  for (auto& w : workers) w.join();
  for (int t = 0; t < threads; t++) EXPECT_TRUE(ok[t]) << t;
}
