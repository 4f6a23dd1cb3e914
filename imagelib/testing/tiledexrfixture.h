#pragma once
// A tiled mip-mapped EXR written for tests and benchmarks: one half channel
// per name, every texel of every level from value(x, y, channel, level).
#include <string>
#include <vector>

namespace kalotest {

using TexelValue = float (*)(int x, int y, int channel, int level);

// roundUp picks OpenEXR's level rounding (down when false).
void writeTiledMipmapEXR(const std::string& path, int width, int height, int tile,
                         const std::vector<std::string>& channels, bool roundUp, TexelValue value);

}  // namespace kalotest
