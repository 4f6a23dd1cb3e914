// Radiance pictures, row by row through the RGBE codec, as float colours
// with alpha 1.
#include <cstdio>
#include <vector>

#include "kimage/codechelpers.h"
#include "kimage/imageloaders.h"
#include "kimage/rgbe.h"

namespace KImage {

namespace {

KUtils::ErrorCode err(int code) { return KUtils::makeImgError(code); }

void describe(int width, int height, IMGINFO* out) {
  if (!out) return;
  out->width = width;
  out->height = height;
  out->bitsPerPixel = 32;
  out->channels = 4;
  out->bytesPerPixel = 16;
}

int loadHDR(FILE* f, ImgBuffer& target, IMGINFO* out) {
  int width = 0, height = 0;
  RGBEHeaderInfo header;
  if (ReadRGBEHeader(f, &width, &height, &header) != 0) return KUtils::IMGERR_FORMAT;
  if (!isLoadableImageSize(width, height)) return KUtils::IMGERR_FORMAT;
  describe(width, height, out);
  target.setSize(width, height);
  if (!target.allocate()) return KUtils::IMGERR_MEMORY;
  std::vector<float> row(static_cast<std::size_t>(width) * 3);
  for (int y = 0; y < height; y++) {
    if (ReadRGBEPixelsRLE(f, row.data(), width, 1, 0) != 0) return KUtils::IMGERR_READ;
    for (int x = 0; x < width; x++) {
      const float c[4] = {row[3 * x], row[3 * x + 1], row[3 * x + 2], 1.0f};
      target.setPixel(x, y, c);
    }
  }
  return 0;
}

}  // namespace

KUtils::ErrorCode LoadHDRHeader(const char* name, IMGINFO* info) {
  FILE* f = openFileWithRetry(name, "rb");
  if (!f) return reportOpenFailure("LoadHDRHeader");
  int width = 0, height = 0;
  RGBEHeaderInfo header;
  const int r = ReadRGBEHeader(f, &width, &height, &header);
  std::fclose(f);
  if (r != 0 || width <= 0 || height <= 0) return err(KUtils::IMGERR_READ);
  describe(width, height, info);
  return {};
}

KUtils::ErrorCode LoadHDRFile(const char* name, ImgBuffer& target, IMGINFO* info) {
  FILE* f = openFileWithRetry(name, "rb");
  if (!f) return reportOpenFailure("LoadHDRFile");
  const int code = loadHDR(f, target, info);
  std::fclose(f);
  return err(code);
}

}  // namespace KImage
