/*
 * Strings go into a stream as a four-byte length, lowest byte first, followed by the bytes without
 * a terminator. The reader takes what fits into the caller's buffer, terminates it and drops the
 * surplus, so the stream stands at the next item whatever the capacity. The filter table for image
 * files is independent of both.
 */
#include "kfbwidgets/presetstrings.h"

#include <cstring>

#include "kimage/pstream.h"

namespace KFBWidgets {

const char* const* imageFileFilter() {
  // Entries alternate between a label and its patterns. A new format needs a pair of its own and a
  // place in both strings of the first pair.
  static const char* const kFilter[] = {
      "All supported formats (*.klimg *.png *.bmp *.tga *.hdr *.sgi *.rgb *.rgba *.jpg *.jpeg *.jpe *.exr *.pic *.tif "
      "*.tiff *.psd)",
      "*.klimg;*.png;*.bmp;*.tga;*.hdr;*.sgi;*.rgb;*.rgba;*.jpg;*.jpeg;*.jpe;*.exr;*.pic;*.tif;*.tiff;*.psd",
      "Kalo image file (*.klimg)",
      "*.klimg",
      "Portable Network Graphics (*.png)",
      "*.png",
      "Windows bitmap (*.bmp)",
      "*.bmp",
      "Targa image file (*.tga)",
      "*.tga",
      "Radiance HDR image (*.hdr)",
      "*.hdr",
      "Silicon Graphics (*.sgi *.rgb *.rgba)",
      "*.sgi;*.rgb;*.rgba",
      "JPEG image file (*.jpg *.jpeg *.jpe)",
      "*.jpg;*.jpeg;*.jpe",
      "OpenEXR image file (*.exr)",
      "*.exr",
      "Softimage PICT file (*.pic)",
      "*.pic",
      "Tagged image file format (*.tif *.tiff)",
      "*.tif;*.tiff",
      "Photoshop (*.psd)",
      "*.psd",
      "",
  };
  return kFilter;
}

void writePresetString(PStream& s, const char* text) {
  // Null is stored like an empty string, as a zero length with no bytes after it.
  const std::size_t len = text ? std::strlen(text) : 0;
  const std::int32_t n = len > 0x7fffffff ? 0x7fffffff : static_cast<std::int32_t>(len);
  const unsigned char b[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                              static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
  int written = 0;
  s.write(b, 4, written);
  if (n > 0) s.write(text, n, written);
}

bool readPresetString(PStream& s, int capacity, char* buffer) {
  unsigned char b[4];
  int got = 0;
  if (s.read(b, 4, got) != 0 || got != 4) return false;
  std::int32_t n = static_cast<std::int32_t>(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 |
                                             std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24);
  if (n < 0) return true;
  if (buffer && capacity > 0) {
    // One byte stays free for the terminator: with capacity 8 and a stored length of 12, k is 7,
    // buffer[7] ends the text and 5 bytes are left to drop.
    const std::int32_t k = n < capacity - 1 ? n : capacity - 1;
    if (k > 0 && (s.read(buffer, k, got) != 0 || got != k)) {
      buffer[got > 0 && got < capacity ? got : 0] = 0;
      return false;
    }
    buffer[k] = 0;
    n -= k;
  }
  // The rest is dropped in pieces; a stream that ends early ends the loop.
  char drop[256];
  while (n > 0) {
    const int piece = n < 256 ? n : 256;
    if (s.read(drop, piece, got) != 0 || got != piece) return false;
    n -= piece;
  }
  return true;
}

}  // namespace KFBWidgets
