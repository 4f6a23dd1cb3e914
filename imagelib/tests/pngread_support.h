// A PNG as libpng reads it, with no transformation (its CRCs and the
// stream's checksum checked on the way): the tests' own reader of what the
// savers wrote.
#pragma once
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "imagefile_support.h"

namespace imagetest {

struct PNGRead {
  int width = 0, height = 0, bits = 0, colorType = -1;
  // What the file says its samples are: the sRGB chunk's intent (-1:
  // none), the gAMA chunk's value times 100000 (0: none), whether it has
  // a cHRM chunk.
  int srgbIntent = -1;
  long gamma = 0;
  bool chromaticities = false;
  std::vector<Bytes> rows;
  bool ok = false;  // false (and nothing else set) when the file did not read
};

inline void pngReadFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

inline PNGRead readPNG(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return PNGRead();
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngReadFail, nullptr);
  png_infop info = png_create_info_struct(png);
  PNGRead r;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return PNGRead();
  }
  png_init_io(png, f);
  png_read_info(png, info);
  r.width = int(png_get_image_width(png, info));
  r.height = int(png_get_image_height(png, info));
  r.bits = png_get_bit_depth(png, info);
  r.colorType = png_get_color_type(png, info);
  int intent = 0;
  if (png_get_sRGB(png, info, &intent)) r.srgbIntent = intent;
  png_fixed_point g = 0;
  if (png_get_gAMA_fixed(png, info, &g)) r.gamma = long(g);
  r.chromaticities = png_get_valid(png, info, PNG_INFO_cHRM) != 0;
  r.rows.assign(std::size_t(r.height), Bytes(png_get_rowbytes(png, info)));
  for (Bytes& row : r.rows) png_read_row(png, row.data(), nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  r.ok = true;
  return r;
}

}  // namespace imagetest
