// The share of light a layer of transparency t stops, per channel, never
// below 0 (a transparency above 1 stops nothing).
#pragma once

#include <algorithm>

#include "kalo/colorlanes.h"
#include "kutils/color.h"

namespace KUtils {

#if defined(__SSE2__)
// opacityOf in lanes. maxps(x, 0) is std::max(0.0f, x): 0 for a NaN, +0
// for -0.
inline __m128 opacityLanes(const Color& t) {
  return _mm_max_ps(_mm_sub_ps(_mm_set1_ps(1.0f), colorLanes(t)), _mm_setzero_ps());
}
#endif

inline Color opacityOf(const Color& t) {
#if defined(__SSE2__)
  return colorOfLanes(opacityLanes(t));
#else
  return Color(std::max(0.0f, 1.0f - t.r), std::max(0.0f, 1.0f - t.g), std::max(0.0f, 1.0f - t.b));
#endif
}

}  // namespace KUtils
