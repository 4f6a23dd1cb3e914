// Internal: the small conversions every point-editing control does alike.
#pragma once

#include <algorithm>
#include <cstdint>

#include "win32/types.h"

namespace MultiPointHelpers {

// A point index as the 64-bit value of a notification (-1 stays all ones).
inline std::uint64_t indexValue(int i) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(i)); }

// A float that may be huge or not finite, as a pixel coordinate that the
// clipped drawing primitives can take.
inline int pixelOf(double v) {
  if (!(v == v)) return -1000000;
  return static_cast<int>(std::clamp(v, -1.0e6, 1.0e6));
}

// ASCII texts to and from the wide texts of the dialogs; out holds size
// units, terminator included, and a character beyond ASCII becomes '?'.
inline void toWide(const char* s, WCHAR* out, int size) {
  int i = 0;
  for (; s[i] && i < size - 1; ++i) out[i] = static_cast<WCHAR>(static_cast<unsigned char>(s[i]));
  out[i] = 0;
}
inline void toNarrow(const WCHAR* s, char* out, int size) {
  int i = 0;
  for (; s[i] && i < size - 1; ++i) out[i] = s[i] < 128 ? static_cast<char>(s[i]) : '?';
  out[i] = 0;
}

}  // namespace MultiPointHelpers
