#pragma once
// The PSD reader's view of its file: big-endian values and blocks read at a
// position it keeps itself, every read and seek checked against the file's
// size. A read or seek beyond the file throws PSD_READ_ERROR.
#include <cstdint>
#include <cstdio>

#include "kimage/psdreader.h"

namespace KImage {

struct PSDFailure {
  int code;
};

class PSDInput {
 public:
  PSDInput(FILE* f, std::int64_t size) : file(f), fileSize(size), position(std::ftell(f)) {}

  std::int64_t tell() const { return position; }
  std::int64_t size() const { return fileSize; }
  // That the file holds everything up to end.
  void require(std::int64_t end) const {
    if (end < 0 || end > fileSize) throw PSDFailure{PSD_READ_ERROR};
  }
  void seek(std::int64_t to) {
    require(to);
    if (to != position && std::fseek(file, static_cast<long>(to), SEEK_SET) != 0) throw PSDFailure{PSD_READ_ERROR};
    position = to;
  }
  void skip(std::int64_t n) {
    if (n < 0) throw PSDFailure{PSD_READ_ERROR};
    seek(position + n);
  }
  void bytes(void* out, std::size_t n) {
    require(position + static_cast<std::int64_t>(n));
    if (n && std::fread(out, 1, n, file) != n) throw PSDFailure{PSD_READ_ERROR};
    position += static_cast<std::int64_t>(n);
  }
  std::uint8_t u8() {
    std::uint8_t b;
    bytes(&b, 1);
    return b;
  }
  std::uint16_t u16() {
    std::uint8_t b[2];
    bytes(b, 2);
    return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
  }
  std::uint32_t u32() {
    std::uint8_t b[4];
    bytes(b, 4);
    return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
           static_cast<std::uint32_t>(b[2]) << 8 | b[3];
  }

 private:
  FILE* file;
  std::int64_t fileSize;
  std::int64_t position;
};

}  // namespace KImage
