/*
 * Hands out tiles from one slot pool per byte size, made at the first request for that size and
 * deleted with the object. One lock covers allocating, freeing and counting.
 */
#include "kbitmaps/tilepool.h"

namespace KUtils {

DefaultTilePool::~DefaultTilePool() {
  for (auto& s : sizes) delete s.second;
}

void* DefaultTilePool::allocTile(int bytes) {
  CriticalSectionLock l(lock);
  SlotMemoryPool*& p = sizes[bytes];
  // The pool's own lock covers the allocators.
  if (!p) p = new SlotMemoryPool(bytes, 0, kBlockBytes);
  return p->allocate();
}

// The size selects the pool, so it must equal the one given to allocTile.
void DefaultTilePool::freeTile(void* tile, int bytes) {
  if (!tile) return;
  CriticalSectionLock l(lock);
  auto it = sizes.find(bytes);
  if (it != sizes.end()) it->second->free(tile);
}

int DefaultTilePool::getBlockCount(int bytes) {
  CriticalSectionLock l(lock);
  auto it = sizes.find(bytes);
  return it == sizes.end() ? 0 : it->second->getBlockCount();
}

}  // namespace KUtils
