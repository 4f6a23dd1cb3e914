#pragma once
// The sink through which the window loads an ordinary image (anything but
// a raw render image) into the frame buffer's region data: two channels,
// "RGB color" (126) and "Alpha" (125, its value in all three components),
// 8-bit colour decoded from sRGB, alpha linear.
#include "kimage/imgbuffer.h"

namespace KUtils {
class ChunkedBuffer;
class KLRegionData;
}  // namespace KUtils

class MyImgBuffer : public ImgBuffer {
 public:
  // The region data is not owned; it owns the pixel storage.
  explicit MyImgBuffer(KUtils::KLRegionData* region) : region(region) {}
  void setSize(int width, int height) override;
  int allocate() override;
  void freePixels() override {}
  void setPixel8(int x, int y, std::uint32_t argb) override;
  void setPixel(int x, int y, const float rgba[4]) override;

 private:
  KUtils::KLRegionData* region;
  KUtils::ChunkedBuffer* color = nullptr;
  KUtils::ChunkedBuffer* alpha = nullptr;
  int width = 0, height = 0;
};
