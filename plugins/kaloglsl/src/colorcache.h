// The texture's colour cache: per render thread, one entry per (ray depth,
// side) slot, validated by the shade key of the point it was made for. A
// thread touches only its own table, so no lock is taken.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "max/core/maths.h"

namespace KaloGLSL {

struct ColorCacheEntry {
  std::uint64_t key = 0;  // 0: empty
  AColor colour;
};

// Each table alone on its cache lines: the threads never share one.
struct alignas(128) ColorCacheTable {
  static constexpr std::size_t kGrowth = 30;
  std::vector<ColorCacheEntry> entries;
  // Room for slot, new entries empty; capacity in steps of 30.
  void growTo(std::size_t slot);
};

class PerThreadColorCache {
 public:
  // One empty table per render thread (what there was goes first).
  void allocate(int threads);
  void release();
  int count() const { return static_cast<int>(tables.size()); }
  bool exists() const { return !tables.empty(); }
  // The table of a thread; null for an index outside the threads of the
  // set-up (a thread the core did not report is not cached).
  ColorCacheTable* tableOf(int thread) {
    return thread >= 0 && thread < count() ? tables[static_cast<std::size_t>(thread)].get() : nullptr;
  }

 private:
  std::vector<std::unique_ptr<ColorCacheTable>> tables;
};

}  // namespace KaloGLSL
