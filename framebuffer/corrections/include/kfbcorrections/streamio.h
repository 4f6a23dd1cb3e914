/*
 * Builds each field on one 32-bit word: a float travels as its bit pattern through the word
 * functions, and the readers tell their caller of a failed or short read.
 */
#pragma once
// Little-endian 4-byte fields of the panels' preset streams.
#include <cstdint>
#include <cstring>

#include "kimage/pstream.h"

namespace KFBCorrections {

inline void writeWord(PStream* s, std::uint32_t v) {
  // Shifts fix the byte order whatever the host's: 0x01020304 goes out as 04 03 02 01.
  const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  int n = 0;
  s->write(b, 4, n);
}

inline void writeFloat(PStream* s, float f) {
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  writeWord(s, v);
}

// False unless all four bytes arrived.
inline bool readWord(PStream* s, std::uint32_t& v) {
  unsigned char b[4] = {};
  int n = 0;
  if (s->read(b, 4, n) != 0 || n != 4) return false;
  v = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
  return true;
}

// On failure f keeps its earlier value.
inline bool readFloat(PStream* s, float& f) {
  std::uint32_t v = 0;
  if (!readWord(s, v)) return false;
  std::memcpy(&f, &v, 4);
  return true;
}

}  // namespace KFBCorrections
