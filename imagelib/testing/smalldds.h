#pragma once
// The 128-byte header of an 8 x 8 DDS surface in one of the pixel formats the
// reader knows (DXT fourCCs, or RGB masks of `bits` bits), and `payload`
// bytes behind it: byte i of the file from fill(i), 0x33 throughout without
// one.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kutils/byteorder.h"

namespace kalotest {

inline std::vector<unsigned char> smallDDS(std::uint32_t fourCC, std::uint32_t flags, std::uint32_t bits, int payload,
                                           unsigned char (*fill)(std::size_t i) = nullptr) {
  std::vector<unsigned char> b(128 + static_cast<std::size_t>(payload), 0x33);
  std::memset(b.data(), 0, 128);
  if (fill)
    for (std::size_t i = 128; i < b.size(); i++) b[i] = fill(i);
  std::memcpy(b.data(), "DDS ", 4);
  KUtils::storeLE32(&b[4], 124);
  KUtils::storeLE32(&b[12], 8);
  KUtils::storeLE32(&b[16], 8);
  KUtils::storeLE32(&b[76], 32);
  KUtils::storeLE32(&b[80], flags);
  KUtils::storeLE32(&b[84], fourCC);
  KUtils::storeLE32(&b[88], bits);
  KUtils::storeLE32(&b[92], 0xFF0000);
  KUtils::storeLE32(&b[96], 0xFF00);
  KUtils::storeLE32(&b[100], 0xFF);
  KUtils::storeLE32(&b[104], 0xFF000000);
  return b;
}

}  // namespace kalotest
