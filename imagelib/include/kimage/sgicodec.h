#pragma once
// The SGI image file header and its scan-line readers.
#include <cstdint>
#include <cstdio>

namespace KImage {

// The 512-byte header, big-endian in the file, the fields in file order.
struct SGIHeader {
  std::uint16_t magic;   // 474
  std::uint8_t storage;  // 0 verbatim, 1 run-length encoded
  std::uint8_t bytesPerChannel;
  std::uint16_t dimension;
  std::uint16_t xSize, ySize, zSize;  // width, height, channel count
  std::uint32_t minimum, maximum, reserved;
  char name[80];
  std::uint32_t colorMap;
  unsigned char reserved2[404];
};

// Magic 474, verbatim, one byte per channel, dimension 3, the size, z size 4,
// range 0..255, the first 79 characters of the name, every other byte 0.
void initSGIHeader(SGIHeader& header, int width, int height, const char* name);
// 0 for a null file or one at its end; else reads (writes) the fields and
// answers 1. A header cut short by the end of the file answers 0.
int readSGIHeader(FILE* file, SGIHeader& header);
int writeSGIHeader(FILE* file, const SGIHeader& header);
// One row of x-size values 0..255 at the file offset (of two-byte values the
// high byte). Values beyond the end of the file read as 0. 0 when the seek
// fails, else 1.
int readSGIRowVerbatim(FILE* file, const SGIHeader& header, long offset, int* values);
// Decodes run-length data at the offset until x-size values are stored or a
// count of 0 ends the row; a run never passes the row's end. 0 when the data
// ends before the row does, else 1.
int readSGIRowRLE(FILE* file, const SGIHeader& header, long offset, int* values);

}  // namespace KImage
