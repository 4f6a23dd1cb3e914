// Loading level 0 from an image file.
#pragma once
#include "kbitmaps/mipmapbmpbuf.h"
#include "kimage/imageload.h"

namespace KUtils {

template <class T>
ErrorCode MipMapBmpBuf<T>::load(const char* fileName, const char* layerSelector, const char* channelSelector,
                                int useFileWindows) {
  IMGINFO info;
  ErrorCode result = KImage::LoadImageFile(fileName, layerSelector, channelSelector, baseLevel, &info);
  if (result.getCode() != 0) {
    freeData();
    return result;
  }
  // The size is the one the texels were stored with.
  width = baseLevel.getWidth();
  height = baseLevel.getHeight();
  if (baseLevel.isEmpty() || width != info.width || height != info.height) {
    freeData();
    return makeImgError(IMGERR_INTERNAL);
  }
  colorDivisor = 1.0f;
  placement = PlacementWindow{0, 0, width, height, 0, 0, width, height};
  const std::int32_t* data = info.dataWindow;
  const std::int32_t* display = info.displayWindow;
  if (useFileWindows && (data[2] != 0 || data[3] != 0) && data[2] > 0 && data[3] > 0 && display[2] > 0 &&
      display[3] > 0)
    placement = PlacementWindow{display[0], display[1], display[2], display[3], data[0], data[1], data[2], data[3]};
  resetLevels();
  return result;
}

}  // namespace KUtils
