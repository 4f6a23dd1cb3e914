/*
 * Packs floats into halves in place, each result filling the first two bytes of its four-byte
 * slot.
 */
#include "kimage/exrhalf.h"

#include <half.h>

#include <cstdint>
#include <cstring>

namespace KImage {

void convertFloatsToHalf(void* slots, std::size_t count) {
  auto* p = static_cast<unsigned char*>(slots);
  for (std::size_t i = 0; i < count; i++, p += 4) {
    float f;
    std::memcpy(&f, p, 4);
    const std::uint16_t bits = half(f).bits();
    std::memcpy(p, &bits, 2);
  }
}

}  // namespace KImage
