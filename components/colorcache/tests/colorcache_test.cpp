// The per-thread cache: tables per thread, growth that keeps entries, and
// many threads writing their own tables at once while the set-up is
// renewed between renders.
// kalo-test: threads
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "colorcache/perthreadcolorcache.h"

namespace {

// The key comes first and defaults to 0, which is how the entries a growth adds read as empty.
struct Entry {
  std::uint32_t key = 0;
  float value = 0.0f;
  float normal[3] = {0.0f, 0.0f, 0.0f};
};

using Cache = KUtils::PerThreadColorCache<Entry, 8>;

TEST(PerThreadColorCache, TablesPerThreadAndOutsideIndices) {
  Cache c;
  EXPECT_FALSE(c.exists());
  EXPECT_EQ(c.tableOf(0), nullptr);
  c.allocate(3);
  EXPECT_EQ(c.count(), 3);
  for (int i : {-1, 3, 1000}) EXPECT_EQ(c.tableOf(i), nullptr) << i;
  EXPECT_NE(c.tableOf(0), c.tableOf(2));
  // The table type is aligned to 128 bytes, and its heap allocation has to honour that for tables
  // to stay off each other's cache lines.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c.tableOf(1)) % 128, 0u);
  c.tableOf(1)->growTo(0);
  // A mark in the old table, so that the empty table after the next allocate shows it was replaced
  // and not reused.
  c.tableOf(1)->entries[0].key = 9;
  // A new set-up forgets every entry.
  c.allocate(2);
  EXPECT_EQ(c.count(), 2);
  EXPECT_TRUE(c.tableOf(1)->entries.empty());
  c.allocate(0);
  EXPECT_FALSE(c.exists());
}

TEST(PerThreadColorCache, GrowthKeepsEntriesAndClearsNewOnes) {
  Cache c;
  c.allocate(1);
  auto* t = c.tableOf(0);
  // Slot 2 needs three entries; the reserve rounds that up to (3 / 8 + 1) * 8 = 8.
  t->growTo(2);
  EXPECT_EQ(t->entries.size(), 3u);
  EXPECT_EQ(t->entries.capacity(), 8u);
  t->entries[2] = Entry{5, 0.5f, {1, 2, 3}};
  t->growTo(1);  // already there: nothing changes
  EXPECT_EQ(t->entries.size(), 3u);
  // 21 entries exceed the capacity of 8, so the storage moves and is reserved at (21 / 8 + 1) * 8
  // = 24. The table pointer t stays valid; a reference to an entry would not.
  t->growTo(20);
  EXPECT_EQ(t->entries.size(), 21u);
  EXPECT_EQ(t->entries.capacity(), 24u);
  EXPECT_EQ(t->entries[2].key, 5u);
  EXPECT_EQ(t->entries[2].normal[2], 3.0f);
  for (std::size_t i = 3; i < 21; i++) EXPECT_EQ(t->entries[i].key, 0u) << i;
}

TEST(PerThreadColorCache, SlotsOutsideTheBoundAreNeverCached) {
  Cache c;
  c.allocate(2);
  struct Case {
    int thread;
    long long slot;
    // The cases run in order and share the cache. The slot 1LL << 40 would become 0 if cut to 32
    // bits and be accepted, so the bound has to see the full value.
    bool grow, found;
  } const cases[] = {
      {0, -1, true, false},  {0, 1024, true, false}, {0, 1LL << 40, true, false},
      {0, 1023, true, true}, {0, 5, false, true},  // reached by the growth to 1023
      {1, 5, false, false},  {2, 0, true, false},    {-1, 0, true, false},
  };
  for (const Case& k : cases) {
    Entry* e = c.entry(k.thread, k.slot, k.grow);
    EXPECT_EQ(e != nullptr, k.found) << k.thread << " " << k.slot;
  }
  EXPECT_EQ(c.tableOf(0)->entries.size(), 1024u);
  EXPECT_FALSE(c.tableOf(1)->growTo(Cache::Table::kMaxSlots));
  EXPECT_TRUE(c.tableOf(1)->entries.empty()) << "a refused slot grows nothing";
}

TEST(PerThreadColorCache, ThreadsWriteTheirOwnTables) {
  Cache c;
  for (int round = 0; round < 3; round++) {
    // The tables are renewed only while no worker runs: the previous round's threads have been
    // joined.
    c.allocate(16);
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so the counters need no lock.
    std::vector<int> wrong(16, 0);
    for (int t = 0; t < 16; t++)
      threads.emplace_back([&, t] {
        auto* table = c.tableOf(t);
        for (int i = 0; i < 500; i++) {
          // 500 steps over 37 slots visit each slot at least 13 times, so later visits check the
          // keys of earlier ones.
          const std::size_t slot = std::size_t(i % 37);
          table->growTo(slot);
          // Taken after growTo, which may move the entries.
          Entry& e = table->entries[slot];
          if (e.key != 0 && e.key != std::uint32_t(t * 1000 + int(slot) + 1)) wrong[std::size_t(t)]++;
          // The + 1 keeps thread 0, slot 0 from writing key 0, which means empty. Thread 2, slot 4
          // writes 2005.
          e.key = std::uint32_t(t * 1000 + int(slot) + 1);
          e.value = float(t);
        }
      });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 16; t++) {
      EXPECT_EQ(wrong[std::size_t(t)], 0) << t;
      EXPECT_EQ(c.tableOf(t)->entries[5].value, float(t));
    }
  }
}

}  // namespace
