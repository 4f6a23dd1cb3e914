// A per-render-thread cache of small shading results: one table per render
// thread, each a row of entries indexed by a slot the caller chooses (a ray
// depth, a depth and side) and validated by a key the entry carries (key 0:
// empty). A thread touches only its own table, so no lock is taken; the
// tables are made and freed outside the parallel part of a render.
//
// Entry is the caller's record; its first member is its key, and a
// value-initialised Entry is empty.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace KUtils {

// Each table alone on its cache lines: the threads never share one.
template <class Entry, std::size_t Growth>
struct alignas(128) ColorCacheTable {
  static constexpr std::size_t kGrowth = Growth;
  std::vector<Entry> entries;
  // A slot at or past this is never cached: a ray depth the renderer
  // reports must not grow a table without bound.
  static constexpr std::size_t kMaxSlots = 1024;
  // Room for `slot`, the entries there kept and the new ones empty; the
  // capacity grows in whole steps of Growth. False (nothing grown) for a
  // slot of kMaxSlots or more.
  bool growTo(std::size_t slot) {
    if (slot >= kMaxSlots) return false;
    if (slot < entries.size()) return true;
    const std::size_t count = slot + 1;
    if (entries.capacity() < count) entries.reserve((count / kGrowth + 1) * kGrowth);
    entries.resize(count);
    return true;
  }
};

template <class Entry, std::size_t Growth = 30>
class PerThreadColorCache {
 public:
  using Table = ColorCacheTable<Entry, Growth>;

  // One empty table per render thread (what there was goes first); none
  // for a count below 1.
  void allocate(int threads) {
    release();
    for (int i = 0; i < threads; i++) tables.push_back(std::make_unique<Table>());
  }
  void release() { tables.clear(); }
  int count() const { return static_cast<int>(tables.size()); }
  bool exists() const { return !tables.empty(); }
  // The table of a thread; null for an index outside the threads of the
  // set-up (a thread the core did not report is not cached).
  Table* tableOf(int thread) {
    return thread >= 0 && thread < count() ? tables[static_cast<std::size_t>(thread)].get() : nullptr;
  }
  // The entry of a thread's slot: null for a thread outside the set-up, a
  // negative slot or one of Table::kMaxSlots or more, and (unless `grow`)
  // a slot the table has not reached.
  Entry* entry(int thread, long long slot, bool grow) {
    Table* t = tableOf(thread);
    if (!t || slot < 0) return nullptr;
    const auto s = static_cast<std::size_t>(slot);
    if (s >= t->entries.size() && (!grow || !t->growTo(s))) return nullptr;
    return &t->entries[s];
  }

 private:
  std::vector<std::unique_ptr<Table>> tables;
};

}  // namespace KUtils
