// Loading level 0 from an image file.
#pragma once
#include "kbitmaps/mipmapbmpbuf.h"
#include "kimage/imageload.h"
#include "placement.h"

namespace KUtils {

template <class T>
ErrorCode MipMapBmpBuf<T>::load(const char* fileName, const char* layerSelector, const char* channelSelector,
                                int useFileWindows) {
  IMGINFO info;
  dropIndexedLevel0();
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
  placement = filePlacement(info, width, height, useFileWindows);
  resetLevels();
  return result;
}

}  // namespace KUtils
