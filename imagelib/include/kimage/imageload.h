#pragma once
// How the rest of the system reads an image of any supported format: by the
// name's ending first, and by the file's content when the name fits no
// format or its loader fails (a PNG named .tif loads as PNG). The target is
// sized and filled anew by whichever loader succeeds.
#include "kimage/imgbuffer.h"
#include "kutils/errorcode.h"

namespace KImage {

// The layer and channel selections reach the PSD loader only; null for
// every other format. A given info is cleared first. A missing file is
// error 1 "Failed to open file: no such file".
KUtils::ErrorCode LoadImageFile(const char* name, const char* layer, const char* channel, ImgBuffer& target,
                                IMGINFO* info);
KUtils::ErrorCode LoadImageFile(const char* name, ImgBuffer& target, IMGINFO* info);
// The info is required; it is cleared first.
KUtils::ErrorCode LoadImageHeader(const char* name, IMGINFO* info);

}  // namespace KImage
