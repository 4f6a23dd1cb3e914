/*
 * Turns base64 text of a PNG into packed pixels and then into a device bitmap. decodeThumbnail
 * decodes the text into a byte table and passes it to the PNG loader together with a PngBuffer,
 * which receives the pixels through its overridden methods. The buffer owns its pixel array, and
 * setSize has to come before allocate, because allocate reads the stored width and height.
 * decodeThumbnailBitmap runs the whole path with a local buffer that is gone when it returns.
 */
#include "thumbnails.h"

#include <cmath>
#include <new>

#include "kimage/imageloaders.h"
#include "kutils/table.h"
#include "win32/gdi.h"

namespace KaloKLmat {

namespace {

// The letters and digits, built once; the characters for 62 and 63 are the
// call's own and never change the table (a call naming 'A' for 62 would
// otherwise decode 'A' as 62 in every later call, and threads decoding at
// once would race on it).
struct DecodeTable {
  std::uint8_t value[256] = {};
  DecodeTable() {
    for (int i = 0; i < 26; i++) {
      value['A' + i] = static_cast<std::uint8_t>(i);
      value['a' + i] = static_cast<std::uint8_t>(26 + i);
    }
    for (int i = 0; i < 10; i++) value['0' + i] = static_cast<std::uint8_t>(52 + i);
  }
};

}  // namespace

int base64Decode(const char* text, int length, std::uint8_t* out, int capacity, char c62, char c63, char pad) {
  if (!text) return -1;
  // A function-local static is built by the first call that gets here, and C++ makes other threads
  // wait until it is complete.
  static const DecodeTable table;
  if (length < 0 || length % 4 != 0) return -1;
  int n = length / 4 * 3;
  if (capacity < n || (n > 0 && !out)) return -1;
  const auto value = [&](int i) -> std::uint32_t {
    const char c = text[i];
    // The pad is tested first so that it adds zero bits whatever c62 and c63 are.
    if (c == pad) return 0;
    if (c == c62) return 62;
    if (c == c63) return 63;
    return table.value[static_cast<unsigned char>(c)];
  };
  for (int g = 0, o = 0; g < length; g += 4, o += 3) {
    // Four 6-bit values make three bytes. "TWFu" gives 19, 22, 5, 46: 76 | 1 = 77 'M', 353 & 0xff
    // = 97 'a', 366 & 0xff = 110 'n'.
    const std::uint32_t a = value(g), b = value(g + 1), c = value(g + 2), d = value(g + 3);
    out[o] = static_cast<std::uint8_t>((a << 2 | b >> 4) & 0xff);
    out[o + 1] = static_cast<std::uint8_t>((b << 4 | c >> 2) & 0xff);
    out[o + 2] = static_cast<std::uint8_t>((c << 6 | d) & 0xff);
  }
  // Each pad at the end takes one byte off: "TQ==" goes from 3 to 1. The n > 0 test stops the
  // count at zero for a text of pads alone.
  for (int i = length - 1; i >= 0 && text[i] == pad && n > 0; i--) n--;
  return n;
}

void PngBuffer::setSize(int w, int h) {
  width = w;
  height = h;
  info.width = w;
  info.height = h;
}

int PngBuffer::allocate() {
  freePixels();
  // Here 0 means failure and -1 success, so callers must not read the result as an error code.
  if (width <= 0 || height <= 0) return 0;
  // Both factors are widened before multiplying, so large dimensions don't overflow int.
  pixels = new (std::nothrow) std::uint32_t[static_cast<std::size_t>(width) * static_cast<std::size_t>(height)];
  return pixels ? -1 : 0;
}

void PngBuffer::freePixels() {
  delete[] pixels;
  pixels = nullptr;
}

void PngBuffer::setPixel8(int x, int y, std::uint32_t packed) {
  if (pixels && x >= 0 && y >= 0 && x < width && y < height) pixels[static_cast<std::size_t>(y) * width + x] = packed;
}

std::uint8_t channelByte(float v) {
  // 0.5 becomes 128; 1.0 would become 256 and is held at 255.
  const float scaled = std::fmin(std::fmax(v * 256.0f, 0.0f), 255.0f);
  return static_cast<std::uint8_t>(std::floor(scaled));
}

void PngBuffer::setPixel(int x, int y, const float c[4]) {
  const std::uint32_t packed = static_cast<std::uint32_t>(channelByte(c[3])) << 24 |
                               static_cast<std::uint32_t>(channelByte(c[0])) << 16 |
                               static_cast<std::uint32_t>(channelByte(c[1])) << 8 | channelByte(c[2]);
  setPixel8(x, y, packed);
}

HBITMAP PngBuffer::createBitmap() const {
  if (!pixels) return nullptr;
  // CreateBitmap copies the bits, so the bitmap outlives this buffer.
  return CreateBitmap(width, height, 1, 32, pixels);
}

bool decodeThumbnail(const char* text, int length, PngBuffer& into) {
  if (!text || length < 1) return false;
  // A length of 1 is an empty text: capacity is 0, and base64Decode accepts a null output for it.
  const int chars = length - 1;
  const int capacity = base64DecodedSize(chars);
  KUtils::Table<std::uint8_t> bytes(100);
  bytes.setCount(capacity, true);
  const int n = base64Decode(text, chars, capacity ? &bytes[0] : nullptr, capacity, '+', '/', '=');
  if (n < 0) return false;
  const KUtils::ErrorCode error =
      KImage::LoadPNGArray(n ? &bytes[0] : nullptr, static_cast<std::size_t>(n), into, &into.info);
  return error.getCode() == 0 && into.pixels;
}

HBITMAP decodeThumbnailBitmap(const char* text, int length) {
  PngBuffer buffer;
  if (!decodeThumbnail(text, length, buffer)) return nullptr;
  return buffer.createBitmap();
}

}  // namespace KaloKLmat
