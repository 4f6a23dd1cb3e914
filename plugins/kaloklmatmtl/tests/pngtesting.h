// PNG files written by libpng itself, into memory, for the preview tests.
#pragma once

#include <png.h>

#include <cstdint>
#include <vector>

namespace KLmatTesting {

// A w x h image of colour type `type` (PNG_COLOR_TYPE_*) and `bits` per
// channel; samples[y * w * channels + x * channels + c] (16-bit values are
// written big-endian as PNG stores them).
inline std::vector<std::uint8_t> writePng(int w, int h, int type, int bits, const std::vector<std::uint16_t>& samples) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), bits, type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const int channels = png_get_channels(png, info);
  const int bytes = bits / 8;
  std::vector<png_byte> row(static_cast<std::size_t>(w * channels * bytes));
  for (int y = 0; y < h; y++) {
    for (int i = 0; i < w * channels; i++) {
      const std::uint16_t s = samples[static_cast<std::size_t>(y * w * channels + i)];
      if (bytes == 2) {
        row[2 * i] = static_cast<png_byte>(s >> 8);
        row[2 * i + 1] = static_cast<png_byte>(s & 0xff);
      } else {
        row[i] = static_cast<png_byte>(s);
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace KLmatTesting
