#pragma once
// A small TIFF image (20 x 9) of a given layout as libtiff writes it, for
// the readers' tests and the fuzzers' seeds: strips of 4 rows, or 16 x 16
// tiles; every strip or tile the same bytes.
#include <cstddef>
#include <string>

namespace kalotest {

struct SmallTIFF {
  int photometric = 2;  // PHOTOMETRIC_RGB
  int samples = 3;
  int bits = 8;
  bool tiled = false;
  int compression = 5;   // COMPRESSION_LZW
  int sampleFormat = 0;  // 0: the tag left out (unsigned integers)
  // Byte i of each strip or tile; null for 0x5A throughout.
  unsigned char (*fill)(std::size_t i) = nullptr;
};

// False when libtiff cannot write the file.
bool writeSmallTIFF(const std::string& path, const SmallTIFF& layout);

}  // namespace kalotest
