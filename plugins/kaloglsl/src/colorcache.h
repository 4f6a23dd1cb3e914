// The texture's colour cache: per render thread, one entry per (ray depth,
// side) slot, validated by the shade key of the point it was made for.
#pragma once

#include <cstdint>

#include "colorcache/perthreadcolorcache.h"
#include "max/core/maths.h"

namespace KaloGLSL {

struct ColorCacheEntry {
  std::uint64_t key = 0;  // 0: empty
  AColor colour;
};

using PerThreadColorCache = KUtils::PerThreadColorCache<ColorCacheEntry, 30>;
using ColorCacheTable = PerThreadColorCache::Table;

}  // namespace KaloGLSL
