// Material previews as the renderer's material library hands them out:
// base64 text of a PNG file, its length counting a terminating zero. They
// are decoded into 32-bit device bitmaps for the browser's image list.
#pragma once

#include <cstdint>
#include <vector>

#include "kimage/imgbuffer.h"
#include "win32/types.h"

namespace KaloKLmat {

// Room for decoding `length` characters of base64.
inline int base64DecodedSize(int length) { return length / 4 * 3; }
// Decodes `length` characters into out (room for `capacity` bytes); the
// characters for 62 and 63 and the pad character are given. The number of
// bytes, or -1 for a null text, a length that is no multiple of 4 or too
// little room. A character outside the alphabet counts as 0.
int base64Decode(const char* text, int length, std::uint8_t* out, int capacity, char c62, char c63, char pad);

// What the PNG reader fills: packed pixels 0xAARRGGBB, rows from the top.
class PngBuffer : public ImgBuffer {
 public:
  PngBuffer() = default;
  ~PngBuffer() override { freePixels(); }
  PngBuffer(const PngBuffer&) = delete;
  PngBuffer& operator=(const PngBuffer&) = delete;

  void setSize(int w, int h) override;
  int allocate() override;
  void freePixels() override;
  void setPixel8(int x, int y, std::uint32_t packed) override;
  // 16-bit images: each channel as a byte by min(max(v * 256, 0), 255).
  void setPixel(int x, int y, const float color[4]) override;

  // A 32-bit device bitmap of the pixels; the caller owns it.
  HBITMAP createBitmap() const;

  int width = 0;
  int height = 0;
  std::uint32_t* pixels = nullptr;
  IMGINFO info;
};

// The byte a 16-bit channel value v / 65535 becomes.
std::uint8_t channelByte(float v);

// Decodes an encoded preview (length counts the terminating zero) into
// pixels; false when the text or the PNG inside it is damaged.
bool decodeThumbnail(const char* text, int length, PngBuffer& into);
// The same into a device bitmap (null on failure).
HBITMAP decodeThumbnailBitmap(const char* text, int length);

}  // namespace KaloKLmat
