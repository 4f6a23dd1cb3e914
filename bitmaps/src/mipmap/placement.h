// Where a loaded file's texels sit in texture space.
#pragma once
#include "kbitmaps/mipmapbmpbuf.h"
#include "kimage/imgbuffer.h"

namespace KUtils {

// The whole width x height image, unless the file's windows are asked for
// and the file gives a data window and a display window of some size.
inline PlacementWindow filePlacement(const IMGINFO& info, int width, int height, int useFileWindows) {
  const std::int32_t* data = info.dataWindow;
  const std::int32_t* display = info.displayWindow;
  if (useFileWindows && data[2] > 0 && data[3] > 0 && display[2] > 0 && display[3] > 0)
    return PlacementWindow{display[0], display[1], display[2], display[3], data[0], data[1], data[2], data[3]};
  return PlacementWindow{0, 0, width, height, 0, 0, width, height};
}

}  // namespace KUtils
