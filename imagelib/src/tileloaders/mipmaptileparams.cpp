#include "kimage/tileloaders.h"

namespace KImage {

MipMapTileLoaderParams::~MipMapTileLoaderParams() = default;

void MipMapTileLoaderParams::setLevelCount(int n) { levels.assign(n > 0 ? static_cast<std::size_t>(n) : 0, {}); }

MipMapLevel* MipMapTileLoaderParams::getLevel(int i) {
  return i >= 0 && i < getLevelCount() ? &levels[static_cast<std::size_t>(i)] : nullptr;
}

const MipMapLevel* MipMapTileLoaderParams::getLevel(int i) const {
  return i >= 0 && i < getLevelCount() ? &levels[static_cast<std::size_t>(i)] : nullptr;
}

}  // namespace KImage
