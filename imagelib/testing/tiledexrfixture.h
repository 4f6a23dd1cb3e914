#pragma once
// EXR files written for tests and benchmarks: one half channel per name,
// every texel of every level from value(x, y, channel, level), x and y
// counted from the data window's corner.
#include <string>
#include <vector>

namespace kalotest {

using TexelValue = float (*)(int x, int y, int channel, int level);

// How the file stores its texels and where they sit.
struct EXRLayout {
  int tile = 0;          // tile side; 0 writes scan lines
  bool mipmap = true;    // tiled: mip levels, else one level
  bool roundUp = false;  // OpenEXR's level rounding (down when false)
  int dataX = 0, dataY = 0;
  // The display window starts at (0, 0); 0 makes it the data window.
  int displayWidth = 0, displayHeight = 0;
};

void writeEXR(const std::string& path, int width, int height, const std::vector<std::string>& channels,
              const EXRLayout& layout, TexelValue value);

inline void writeTiledMipmapEXR(const std::string& path, int width, int height, int tile,
                                const std::vector<std::string>& channels, bool roundUp, TexelValue value) {
  EXRLayout layout;
  layout.tile = tile;
  layout.roundUp = roundUp;
  writeEXR(path, width, height, channels, layout, value);
}

}  // namespace kalotest
