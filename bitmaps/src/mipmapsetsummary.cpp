/*
 * Keeps a table of per-level mask arrays: reset frees and resizes it, memory sums the bytes of the
 * levels filled, and publish takes ownership of an array, deleting it if the level is out of range
 * or already filled.
 */
#include "kbitmaps/mipmapsetsummary.h"

namespace KUtils {

void MipMapSetSummary::reset(int count) {
  lock.enter();
  if (levels)
    for (int i = 0; i < levelCount; ++i) delete[] levels[i].masks;
  delete[] levels;
  levels = nullptr;
  levelCount = 0;
  if (count > 0) {
    levels = new Level[count];
    levelCount = count;
  }
  lock.leave();
}

std::int64_t MipMapSetSummary::memory() const {
  std::int64_t bytes = 0;
  for (int i = 0; i < levelCount; ++i)
    if (levelMasks(i)) bytes += levels[i].bytes;
  return bytes;
}

void MipMapSetSummary::publish(int level, int across, Mask* masks, std::int64_t bytes) {
  if (level < 0 || level >= levelCount || levelMasks(level)) {
    delete[] masks;
    return;
  }
  levels[level].across = across;
  levels[level].bytes = bytes;
  // Stored last with release order, so a reader acquiring the pointer also sees across and bytes.
  __atomic_store_n(&levels[level].masks, masks, __ATOMIC_RELEASE);
}

}  // namespace KUtils
