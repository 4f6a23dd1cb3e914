// The share of light a layer of transparency t stops, per channel, never
// below 0 (a transparency above 1 stops nothing).
#pragma once

#include <algorithm>

#include "kutils/color.h"

namespace KUtils {

inline Color opacityOf(const Color& t) {
  return Color(std::max(0.0f, 1.0f - t.r), std::max(0.0f, 1.0f - t.g), std::max(0.0f, 1.0f - t.b));
}

}  // namespace KUtils
