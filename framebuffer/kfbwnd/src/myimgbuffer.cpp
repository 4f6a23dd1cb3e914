/*
 * Takes decoded pixels into a two-channel float image held by a region. setSize comes first and
 * drops the old data, then allocate makes the channels and keeps their buffers, then the pixel
 * calls write through those pointers. Until allocate succeeds both pointers are null and pixels
 * are dropped.
 */
#include "kfbwnd/myimgbuffer.h"

#include <cmath>
#include <cstring>

#include "kalo/regionchannelcallback.h"
#include "kutils/chunkedbuffer.h"
#include "kutils/klregiondata.h"

namespace {
// Undoes the sRGB curve: 255 gives 1.0, while 10 (0.0392) lies under the threshold and is divided
// to about 0.003.
float srgbToLinear(std::uint32_t c) {
  const float v = float(c) / 255.0f;
  return v < 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}
}  // namespace

void MyImgBuffer::setSize(int w, int h) {
  width = w > 0 ? w : 0;
  height = h > 0 ? h : 0;
  color = alpha = nullptr;
  if (!region) return;
  region->freeData();
  const KUtils::RegionRect whole{0, 0, width, height, width, height};
  region->setRegion(&whole);
}

int MyImgBuffer::allocate() {
  color = alpha = nullptr;
  if (!region || width <= 0 || height <= 0) return 0;
  region->setChannelCount(2);
  region->setChannelInfo(0, KUtils::kChannelTypeColor, KUtils::kAliasImageColor, "RGB color");
  region->setChannelInfo(1, KUtils::kChannelTypeColor, KUtils::kAliasImageAlpha, "Alpha");
  region->allocateChannelBuffer(0);
  region->allocateChannelBuffer(1);
  color = region->getChannelBuffer(0);
  alpha = region->getChannelBuffer(1);
  if (!color || !alpha || color->chunkCount() == 0 || alpha->chunkCount() == 0) {
    color = alpha = nullptr;
    return 0;
  }
  return 1;
}

// Colour bytes are linearised; alpha is only scaled to 0..1.
void MyImgBuffer::setPixel8(int x, int y, std::uint32_t argb) {
  const float rgba[4] = {srgbToLinear((argb >> 16) & 255), srgbToLinear((argb >> 8) & 255), srgbToLinear(argb & 255),
                         float(argb >> 24) / 255.0f};
  setPixel(x, y, rgba);
}

void MyImgBuffer::setPixel(int x, int y, const float rgba[4]) {
  // Loaders stay inside the size they set; a pixel outside it is dropped.
  if (!color || !alpha || x < 0 || y < 0 || x >= width || y >= height) return;
  const int i = x + y * width;
  std::memcpy(color->element(i), rgba, 3 * sizeof(float));
  // The alpha channel also has three floats per pixel, so the value is repeated.
  const float a[3] = {rgba[3], rgba[3], rgba[3]};
  std::memcpy(alpha->element(i), a, 3 * sizeof(float));
}
