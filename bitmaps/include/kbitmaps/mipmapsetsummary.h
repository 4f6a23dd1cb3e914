#pragma once
// Which buffers of a set of one lookup shape can answer anything but zero
// near each block of texels, level by level, so that a lookup of a sparse
// set reads only the buffers that hold something there (see
// MipMapBmpBuf<T>::getIsotropicColorsOfOneShape with a summary).
//
// Block (bx, by) of a level W x H has the bit of buffer i set when buffer i
// holds a texel that is not all zero bytes among the columns
// bx B .. bx B + B + 2 and the rows by B .. by B + B + 2, both taken modulo
// the level's size: every neighbourhood a point lookup reads (up to four
// texels from its first column and row, wrapped or clamped) whose first
// texel lies in the block is covered, whatever the interpolation.
//
// A level is summarised the first time a lookup reads it with every buffer
// of the set holding it, under the summary's lock; the lookups read
// published levels without a lock. The summary holds for the texels as they
// are then: a set whose texels change afterwards needs reset().
#include <cstdint>

#include "kutils/locks.h"

namespace KUtils {

class MipMapSetSummary {
 public:
  static constexpr int kBlockShift = 1;
  static constexpr int kBlockSize = 1 << kBlockShift;
  // Texels past a block's last row and column that its bits cover.
  static constexpr int kHalo = 3;
  // A set of more buffers is looked up without its summary.
  static constexpr int kMaxBuffers = 16;
  using Mask = std::uint16_t;

  MipMapSetSummary() = default;
  ~MipMapSetSummary() { reset(0); }
  MipMapSetSummary(const MipMapSetSummary&) = delete;
  MipMapSetSummary& operator=(const MipMapSetSummary&) = delete;

  // Forgets every level and makes room for a chain of levelCount levels
  // (0: none).
  void reset(int levelCount);
  // The masks of level L, blocksAcross(L) to a row; null while the level is
  // not summarised (or lies outside the chain).
  const Mask* levelMasks(int level) const {
    if (level < 0 || level >= levelCount) return nullptr;
    return __atomic_load_n(&levels[level].masks, __ATOMIC_ACQUIRE);
  }
  int blocksAcross(int level) const { return levels[level].across; }
  int getLevelCount() const { return levelCount; }
  // Bytes of the summarised levels' masks.
  std::int64_t memory() const;

  // Level L, `across` blocks to a row, whose masks a summarising lookup has
  // filled into masks (owned by the summary from here on) is published; a
  // level already published keeps its masks and these are deleted.
  void publish(int level, int across, Mask* masks, std::int64_t bytes);
  SimpleCriticalSection& buildLock() { return lock; }

 private:
  struct Level {
    Mask* masks = nullptr;
    int across = 0;
    std::int64_t bytes = 0;
  };
  Level* levels = nullptr;
  int levelCount = 0;
  SimpleCriticalSection lock;
};

}  // namespace KUtils
