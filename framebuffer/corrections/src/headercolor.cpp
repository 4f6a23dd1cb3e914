/*
 * Derives a header colour from a packed 0xRRGGBB colour by way of HSV: hue and saturation stay,
 * while the value drops by a fifth when above 0.8 and rises by a fifth otherwise, so 0x808080
 * becomes 0x999999 and white becomes 0xCCCCCC.
 */
#include "kfbcorrections/headercolor.h"

#include <algorithm>
#include <cmath>

namespace KFBCorrections {

int rolloutHeaderColor(int parentColor) {
  const float r = float((parentColor >> 16) & 0xff) / 255.0f;
  const float g = float((parentColor >> 8) & 0xff) / 255.0f;
  const float b = float(parentColor & 0xff) / 255.0f;
  const float hi = std::max(r, std::max(g, b)), lo = std::min(r, std::min(g, b));
  const float d = hi - lo;
  float h = 0.0f, s = 0.0f;
  if (d > 0.0f) {
    s = d / hi;
    if (hi == r)
      h = (g - b) / d;
    else if (hi == g)
      h = (b - r) / d + 2.0f;
    else
      h = (r - g) / d + 4.0f;
    h *= 60.0f;
    if (h < 0.0f) h += 360.0f;
  }
  const float v = std::min(1.0f, hi * (hi > 0.8f ? 0.8f : 1.2f));
  float out[3] = {v, v, v};
  if (s > 0.0f) {
    const float sector = h / 60.0f;
    // A tiny negative hue plus 360 can round to exactly 360, which is sector 6; the modulo brings
    // it back to row 0.
    const int i = int(std::floor(sector)) % 6;
    const float f = sector - std::floor(sector);
    const float p = v * (1.0f - s), q = v * (1.0f - s * f), t = v * (1.0f - s * (1.0f - f));
    const float table[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
    for (int c = 0; c < 3; c++) out[c] = table[i][c];
  }
  int packed = 0;
  for (int c = 0; c < 3; c++) packed = packed << 8 | (int(out[c] * 255.0f) & 0xff);
  return packed;
}

}  // namespace KFBCorrections
