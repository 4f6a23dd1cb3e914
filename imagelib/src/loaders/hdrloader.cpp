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

// The fewest bytes the scan lines can take: run-length lines (widths 8 to
// 32767) at best a line header and a two-byte run of up to 127 per plane
// and 127 pixels, any other line four bytes a pixel.
std::int64_t leastPixelBytes(std::int64_t width, std::int64_t height) {
  if (width < 8 || width > 0x7fff) return 4 * width * height;
  return height * (4 + 8 * ((width + 126) / 127));
}

KUtils::ErrorCode loadHDR(FILE* f, ImgBuffer& target, IMGINFO* out) {
  int width = 0, height = 0;
  RGBEHeaderInfo header;
  if (ReadRGBEHeader(f, &width, &height, &header) != 0) return err(KUtils::IMGERR_FORMAT);
  KUtils::ErrorCode e =
      checkImageSize("LoadHDRFile", width, height, bytesLeftInFile(f), leastPixelBytes(width, height));
  if (e.getHead()) return e;
  describe(width, height, out);
  e = allocateImage("LoadHDRFile", target, width, height);
  if (e.getHead()) return e;
  std::vector<float> row(static_cast<std::size_t>(width) * 3);
  for (int y = 0; y < height; y++) {
    if (ReadRGBEPixelsRLE(f, row.data(), width, 1, 0) != 0) return err(KUtils::IMGERR_READ);
    for (int x = 0; x < width; x++) {
      const float c[4] = {row[3 * x], row[3 * x + 1], row[3 * x + 2], 1.0f};
      target.setPixel(x, y, c);
    }
  }
  return {};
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
  KUtils::ErrorCode e = loadHDR(f, target, info);
  std::fclose(f);
  return e;
}

}  // namespace KImage
