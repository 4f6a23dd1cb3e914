// The preview tests' own reader of the PNGs the preview writes: the pixels
// as 8-bit RGBA rows, with the image's size and colour type.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace PreviewPngTest {

struct PngPixels {
  png_uint_32 width = 0, height = 0;
  int colorType = -1;
  std::vector<std::uint8_t> rgba;  // empty when the file did not read as 8-bit RGBA
};

// libpng reports a failure by a long jump back to the setjmp here, so this
// owns nothing but libpng's structures: the file is its caller's, closed
// once whichever way this returns.
inline bool readPngRows(FILE* f, PngPixels& px) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  if (!info) png_error(png, "no info structure");
  png_init_io(png, f);
  png_read_info(png, info);
  px.width = png_get_image_width(png, info);
  px.height = png_get_image_height(png, info);
  px.colorType = png_get_color_type(png, info);
  // Rows of any other width would run past (or fall short of) the buffer.
  if (png_get_rowbytes(png, info) != std::size_t(px.width) * 4) png_error(png, "not 8-bit RGBA");
  px.rgba.resize(std::size_t(px.width) * px.height * 4);
  for (png_uint_32 y = 0; y < px.height; y++)
    png_read_row(png, px.rgba.data() + std::size_t(y) * px.width * 4, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

inline PngPixels readPngPixels(const std::string& path) {
  PngPixels px;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return px;
  if (!readPngRows(f, px)) px.rgba.clear();
  std::fclose(f);
  return px;
}

}  // namespace PreviewPngTest
