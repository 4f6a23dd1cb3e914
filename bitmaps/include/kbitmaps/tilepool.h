#pragma once
// Pixel memory of texture tiles. Tiles come in a few byte sizes and are
// taken and given back very often from many render threads, so the default
// pool serves each size from its own slot allocator under one lock.
#include <cstdint>
#include <unordered_map>

#include "kutils/locks.h"
#include "kutils/slotpool.h"

namespace KUtils {

class TextureTilePool {
 public:
  virtual ~TextureTilePool() = default;
  virtual void* allocTile(int bytes) = 0;
  // A null pointer or a size never allocated is ignored.
  virtual void freeTile(void* tile, int bytes) = 0;
};

class DefaultTilePool final : public TextureTilePool {
 public:
  static constexpr int kBlockBytes = 5242880;

  DefaultTilePool() = default;
  ~DefaultTilePool() override;
  DefaultTilePool(const DefaultTilePool&) = delete;
  DefaultTilePool& operator=(const DefaultTilePool&) = delete;

  void* allocTile(int bytes) override;
  void freeTile(void* tile, int bytes) override;
  // Blocks held for tiles of this size (0 for a size never asked for).
  int getBlockCount(int bytes);

 private:
  CriticalSection lock;
  std::unordered_map<int, SlotMemoryPool*> sizes;
};

}  // namespace KUtils
