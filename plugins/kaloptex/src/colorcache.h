// The Ptex texture's colour cache: per render thread, one entry per (ray
// depth, side) slot, valid for the shading point whose key it holds, so
// that a second evaluation of the same point (EvalMono after EvalColor, a
// texture in several slots) makes no second filter call. A thread touches
// only its own table. A slot past kMaxSlots (or negative) is not cached: a
// ray depth the renderer reports can never grow a table without bound.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "max/core/maths.h"

namespace KaloPtex {

struct ColorCacheEntry {
  std::uint64_t key = 0;  // 0: empty
  AColor colour;
};

struct alignas(128) ColorCacheTable {
  static constexpr std::size_t kGrowth = 30;
  std::vector<ColorCacheEntry> entries;
};

class PerThreadColorCache {
 public:
  static constexpr long long kMaxSlots = 1024;

  void allocate(int threads) {
    release();
    for (int i = 0; i < threads; i++) tables.push_back(std::make_unique<ColorCacheTable>());
  }
  void release() { tables.clear(); }
  bool exists() const { return !tables.empty(); }
  int count() const { return int(tables.size()); }
  // The entry of a thread's slot: null for a thread outside the set-up or
  // a slot outside 0 .. kMaxSlots - 1; grown (new keys 0) when asked to.
  ColorCacheEntry* entry(int thread, long long slot, bool grow) {
    if (thread < 0 || thread >= count() || slot < 0 || slot >= kMaxSlots) return nullptr;
    std::vector<ColorCacheEntry>& e = tables[std::size_t(thread)]->entries;
    if (std::size_t(slot) >= e.size()) {
      if (!grow) return nullptr;
      const std::size_t n = std::size_t(slot) + 1;
      if (e.capacity() < n) e.reserve((n / ColorCacheTable::kGrowth + 1) * ColorCacheTable::kGrowth);
      e.resize(n);
    }
    return &e[std::size_t(slot)];
  }

 private:
  std::vector<std::unique_ptr<ColorCacheTable>> tables;
};

}  // namespace KaloPtex
