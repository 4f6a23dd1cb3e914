// The image library's loaders of PSD files, over the PSD reader.
#include <cstdio>

#include "kimage/codechelpers.h"
#include "kimage/imageloaders.h"
#include "kimage/psdreader.h"

namespace KImage {

namespace {

// Turns a nonzero reader status into the image library's error code. The default gives
// IMGERR_NONE, so a status added to the reader needs its own case here to reach the caller as an
// error.
int mapPSDStatus(int status) {
  switch (status) {
    case PSD_CANNOT_OPEN: return KUtils::IMGERR_OPEN;
    case PSD_READ_ERROR: return KUtils::IMGERR_READ;
    case PSD_WRITE_ERROR: return KUtils::IMGERR_WRITE;
    case PSD_BAD_FORMAT: return KUtils::IMGERR_FORMAT;
    case PSD_UNSUPPORTED: return KUtils::IMGERR_UNSUPPORTED;
    case PSD_INTERNAL: return KUtils::IMGERR_INTERNAL;
    default: return KUtils::IMGERR_NONE;
  }
}

// The description is fixed at four channels and 32 bits whatever the file's own depth; a null info
// is simply left out.
void describe(int width, int height, IMGINFO* info) {
  if (!info) return;
  info->width = width;
  info->height = height;
  info->bitsPerPixel = 32;
  info->channels = 4;
  info->bytesPerPixel = 4;
}

}  // namespace

KUtils::ErrorCode LoadPSDFile(const char* name, const char* layer, const char* channel, ImgBuffer& target,
                              IMGINFO* info) {
  PSDDocument document;
  const int status = readPSDFile(name, PSDString::fromUTF8(layer), PSDString::fromUTF8(channel), document);
  if (status) {
    if (status == PSD_CANNOT_OPEN) return reportOpenFailure("LoadPSDFile");
    return KUtils::makeImgError(mapPSDStatus(status));
  }
  const int w = document.width(), h = document.height();
  // The size is checked before target is allocated, so a rejected size returns with target
  // untouched.
  KUtils::ErrorCode e = checkImageSize("LoadPSDFile", w, h);
  if (e.getHead()) return e;
  e = allocateImage("LoadPSDFile", target, w, h);
  if (e.getHead()) return e;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      float c[4];
      // The document takes the row first, the target the column first; swapping either pair would
      // transpose the picture.
      document.pixelRGBA(y, x, c);
      target.setPixel(x, y, c);
    }
  describe(w, h, info);
  return {};
}

KUtils::ErrorCode LoadPSDHeader(const char* name, IMGINFO* info) {
  FILE* f = openFileWithRetry(name, "rb");
  if (!f) return KUtils::makeImgError(KUtils::IMGERR_OPEN);
  int w = 0, h = 0;
  const int status = probePSDHeader(f, w, h);
  // Closing comes before the status test so that the failure return does not leak the file.
  std::fclose(f);
  if (status) return KUtils::makeImgError(mapPSDStatus(status));
  describe(w, h, info);
  return {};
}

}  // namespace KImage
