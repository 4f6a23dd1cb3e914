#pragma once
// Building blocks of the TIFF decoding and the BMP and SGI codecs: a bit
// reader over sample data, the sink that puts decoded pixels where the
// file's orientation and tile position say, a byte source over a C file or a
// block of memory, and small conveniences.
#include <cstdint>
#include <cstdio>

#include "kimage/imgbuffer.h"
#include "kplugin/pluginbase.h"
#include "kutils/errorcode.h"

namespace KImage {

// True on a host that stores the most significant byte first.
bool isBigEndianHost();

// Reads samples of any width. Widths that are not whole bytes come most
// significant bit first; 8, 16, 24 and 32 bits are whole bytes in the
// machine's order (as libtiff delivers multi-byte samples). It never moves
// past the last byte of its data: at the end it keeps reading that byte, and
// over no data it reads zeros.
class TIFFBitReader {
 public:
  TIFFBitReader() = default;
  TIFFBitReader(const unsigned char* data, int size) { set(data, size); }
  void set(const unsigned char* data, int size);
  std::uint32_t readBits(int n);
  // To the start of the next byte unless already at a byte boundary.
  void alignToByte();
  float readFloat();
  double readDouble();
  int getSize() const { return size; }
  // The next n whole bytes, when the reader stands at a byte boundary and
  // holds them all; the reader then stands where n readBits(8) would have
  // left it. Null otherwise, the reader unmoved.
  const unsigned char* takeBytes(std::int64_t n);

 private:
  void advance();

  const unsigned char* current = nullptr;
  const unsigned char* start = nullptr;
  std::uint32_t byteValue = 0;
  std::int32_t bitsLeft = 8;
  std::int32_t size = 0;
};

// Hands decoded pixels to an image buffer: in row mode pixel i goes to column
// i of the current row, in tile mode to the tile's origin plus (i mod tile
// width, i / tile width), pixels outside the image dropped; then the TIFF
// orientation mirrors the position (1, 5 as stored; 2, 6 the column; 3, 7
// both; 4, 8 the row). Any other orientation is taken as 1.
class OrientedPixelSink {
 public:
  OrientedPixelSink(ImgBuffer* destination, int width, int height, int orientation);
  void setTileSize(int tileWidth, int tileHeight);
  void setTileOrigin(int x, int y);
  void setRow(int y) { row = y; }
  void putPixel(int index, const float color[4]);
  bool isTiled() const { return tiled; }
  // Pixels one decode call hands over: a tile in tile mode, else a row.
  int pixelCount() const { return tiled ? tileWidth * tileHeight : width; }

 private:
  ImgBuffer* destination;
  int row = 0;
  int width, height;
  int orientation;
  bool tiled = false;
  int tileWidth = 0, tileHeight = 0;
  int tileX = 0, tileY = 0;
  int clippedWidth = 0, clippedHeight = 0;
};
using TIFFPixelSink = OrientedPixelSink;

// Bytes from a C file or from a memory block (at a position that moves on).
// A memory block has a size, and reads beyond it fail.
class ByteSource {
 public:
  explicit ByteSource(FILE* f) : file(f) {}
  ByteSource(const unsigned char* block, std::uint64_t size) : memory(block), memorySize(size) {}
  bool read(void* buffer, std::uint64_t length);
  bool seek(std::uint64_t offset);

 private:
  FILE* file = nullptr;
  const unsigned char* memory = nullptr;
  std::uint64_t memorySize = 0;
  std::uint64_t position = 0;
};
using BMPReader = ByteSource;

inline std::uint32_t byteSwap32(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Puts an entry with the code, no source and an empty message in front.
KUtils::ErrorCode& addImgError(KUtils::ErrorCode& chain, int code);
// Null for a null plug-in, else its interface of the id.
PluginInterface* queryInterface(PluginBase* plugin, InterfaceID id);

}  // namespace KImage
