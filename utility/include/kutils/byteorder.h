#pragma once
// Little-endian integers in byte buffers: the order of the records this
// library writes and of the words its hash reads, whatever the machine.
#include <cstdint>

namespace KUtils {

inline std::uint32_t loadLE32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void storeLE32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

inline std::uint64_t loadLE64(const unsigned char* p) {
  return static_cast<std::uint64_t>(loadLE32(p)) | static_cast<std::uint64_t>(loadLE32(p + 4)) << 32;
}

inline void storeLE64(unsigned char* p, std::uint64_t v) {
  storeLE32(p, static_cast<std::uint32_t>(v));
  storeLE32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace KUtils
