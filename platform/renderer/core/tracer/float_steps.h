// The neighbouring floats of a float, as std::nextafter towards plus or
// minus infinity gives them, in a few inline integer steps: the tracer takes
// them for every ray's near end (twice for a ray that meets a sphere), where
// a call into the maths library costs more than the step itself.
#pragma once

#include <cstdint>
#include <cstring>

namespace KUtils {
namespace tracer {

// The least float above x: +inf stays, NaN stays NaN, either zero gives the
// least subnormal.
inline float floatAbove(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, 4);
  if ((b & 0x7fffffffu) > 0x7f800000u || b == 0x7f800000u) return x;
  if ((b & 0x7fffffffu) == 0)
    b = 1;
  else
    b += (b >> 31) ? 0xffffffffu : 1u;
  std::memcpy(&x, &b, 4);
  return x;
}

// The greatest float below x: -inf stays, NaN stays NaN, either zero gives
// the negative least subnormal.
inline float floatBelow(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, 4);
  if ((b & 0x7fffffffu) > 0x7f800000u || b == 0xff800000u) return x;
  if ((b & 0x7fffffffu) == 0)
    b = 0x80000001u;
  else
    b += (b >> 31) ? 1u : 0xffffffffu;
  std::memcpy(&x, &b, 4);
  return x;
}

}  // namespace tracer
}  // namespace KUtils
