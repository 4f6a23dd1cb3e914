// The Ptex texture's colour cache: per render thread, one entry per (ray
// depth, side) slot, valid for the shading point whose key it holds, so
// that a second evaluation of the same point (EvalMono after EvalColor, a
// texture in several slots) makes no second filter call.
#pragma once

#include <cstdint>

#include "colorcache/perthreadcolorcache.h"
#include "max/core/maths.h"

namespace KaloPtex {

struct ColorCacheEntry {
  std::uint64_t key = 0;  // 0: empty
  AColor colour;
};

using PerThreadColorCache = KUtils::PerThreadColorCache<ColorCacheEntry, 30>;

}  // namespace KaloPtex
