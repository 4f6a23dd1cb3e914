// Little-endian reading and writing of the message fields.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace bpt::wire {

// Moves each field byte by byte through shifts, so the layout doesn't depend on the host's byte
// order or on alignment: 0x01020304 is stored as 04 03 02 01. Sizes aren't checked; the caller
// provides the 4 or 8 bytes.
inline void putU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
inline std::uint32_t getU32(const std::uint8_t* p) {
  // Widened before shifting: a byte promoted to int could reach the sign bit at 24.
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline void putI32(std::uint8_t* p, std::int32_t v) { putU32(p, std::uint32_t(v)); }
inline std::int32_t getI32(const std::uint8_t* p) { return std::int32_t(getU32(p)); }
inline void putF32(std::uint8_t* p, float v) {
  std::uint32_t u;
  std::memcpy(&u, &v, 4);
  putU32(p, u);
}
inline float getF32(const std::uint8_t* p) {
  std::uint32_t u = getU32(p);
  float v;
  std::memcpy(&v, &u, 4);
  return v;
}
inline void putF64(std::uint8_t* p, double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, 8);
  // Low word first, so all eight bytes run little-endian.
  putU32(p, std::uint32_t(u));
  putU32(p + 4, std::uint32_t(u >> 32));
}
inline double getF64(const std::uint8_t* p) {
  std::uint64_t u = std::uint64_t(getU32(p)) | std::uint64_t(getU32(p + 4)) << 32;
  double v;
  std::memcpy(&v, &u, 8);
  return v;
}

}  // namespace bpt::wire
