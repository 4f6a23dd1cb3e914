#pragma once
// A tiled mip-mapped TIFF texture written for tests and benchmarks: 8-bit
// samples (grey, RGB or RGBA), one directory a level, each level half the
// one above (rounded up) down to 1 x 1, the texture-format tag on the
// first; sample c of texel (x, y) of a level from value(x, y, c, level).
#include <cstdint>
#include <string>

namespace kalotest {

using SampleValue = std::uint8_t (*)(int x, int y, int channel, int level);

void writeTiledMipmapTIFF(const std::string& path, int width, int height, int tile, int samples, SampleValue value);

}  // namespace kalotest
