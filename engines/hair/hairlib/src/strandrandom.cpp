#include "khair/strandrandom.h"

#include <cmath>
#include <cstring>

namespace KUtils {

float strandRandom(std::int64_t i) {
  std::uint64_t x = std::uint64_t(i) * 0x5DEECE66Dull;
  for (int pass = 0; pass < 2; pass++) {
    const std::int64_t r = std::int64_t(x + 11) >> 16;
    const double s = std::sin(double(r));
    std::uint64_t bits;
    std::memcpy(&bits, &s, sizeof(bits));
    const std::uint64_t h = bits >> 32;
    x = (h + x + 11) & 0xFFFFFFFFFFFFull;
    if (pass == 0) x *= 0x5DEECE66Dull;
  }
  return float(double(x >> 18) * 0x1p-30);
}

}  // namespace KUtils
