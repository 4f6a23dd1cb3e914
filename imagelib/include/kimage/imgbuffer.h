#pragma once
// What every image loader fills: the image description IMGINFO and the pixel
// target ImgBuffer. Row 0 is the top row. Loaders apply no gamma of their
// own: packed 8-bit colours go to setPixel8, whose implementation decides how
// to store them, floats go to setPixel as they are.
#include <cstddef>
#include <cstdint>

// Every field is a signed 32-bit integer; a new record is all zeros. Loaders
// fill what their format knows and leave the rest zero.
struct IMGINFO {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bitsPerPixel = 0;
  std::int32_t channels = 0;
  // Bits per pixel / 8 where the loader sets it (the DDS reader stores the
  // bits per channel here, as its callers expect).
  std::int32_t bytesPerPixel = 0;
  std::int32_t dataWindow[4] = {0, 0, 0, 0};     // x, y, width, height
  std::int32_t displayWindow[4] = {0, 0, 0, 0};  // x, y, width, height
  std::int32_t signedSamples = 0;
};

class ImgBuffer {
 public:
  virtual ~ImgBuffer() = default;
  virtual void setSize(int width, int height) = 0;
  // Non-zero on success.
  virtual int allocate() = 0;
  virtual void freePixels() = 0;
  // Packed colour 0xAARRGGBB.
  virtual void setPixel8(int x, int y, std::uint32_t packed) = 0;
  // Red, green, blue, alpha.
  virtual void setPixel(int x, int y, const float color[4]) = 0;
  // Where a loader of half-float RGBA data may write the w x h texels at
  // (x, y) straight, as four halves (r, g, b, a) a texel, rows rowBytes
  // apart, instead of one setPixel a texel; null for a target that takes
  // colours only. A loader writes there only values setPixel would have
  // stored to the bit.
  virtual void* halfRGBARect(int x, int y, int w, int h, std::size_t& rowBytes) {
    (void)x, (void)y, (void)w, (void)h, (void)rowBytes;
    return nullptr;
  }
};
