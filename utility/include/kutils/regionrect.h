#pragma once
// Rectangle of image pixels exchanged with output regions and pixel-buffer
// readers. x1 and y1 are exclusive; width and height are filled on output
// only.
#include <cstdint>

namespace KUtils {

struct RegionRect {
  std::int32_t x0, y0, x1, y1;
  std::int32_t width, height;
};

}  // namespace KUtils
