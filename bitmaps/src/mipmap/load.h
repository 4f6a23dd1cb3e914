// Loading level 0 from an image file.
#pragma once
#include "kbitmaps/mipmapbmpbuf.h"

namespace KUtils {

template <class T>
ErrorCode MipMapBmpBuf<T>::load(const char* fileName, const char* layerSelector, const char* channelSelector,
                                int useFileWindows) {
  (void)fileName, (void)layerSelector, (void)channelSelector, (void)useFileWindows;
  freeData();
  return makeImgError(IMGERR_UNSUPPORTED);
}

}  // namespace KUtils
