// One channel value into one destination pixel, per format.
#include <cmath>

#include "kalo/colormapper.h"
#include "kutils/pixelbuffer.h"
#include "pixelwriter.h"

namespace KUtils {

using pixelwriter::Layout;

// Bytes per pixel, or 0 for an unknown code. The half formats have a size here although Layout
// does not decode them, so the converters leave such pixels unwritten.
int pixelFormatSize(int format) {
  switch (format) {
    case kPixelGray8: return 1;
    case kPixelGray16: return 2;
    case kPixelGrayInt32: return 4;
    case kPixelGrayHalf: return 2;
    case kPixelGrayFloat: return 4;
    case kPixelRGB8: return 3;
    case kPixelRGB16: return 6;
    case kPixelRGBHalf: return 6;
    case kPixelRGBFloat: return 12;
    case kPixelRGBA8: return 4;
    case kPixelRGBA16: return 8;
    case kPixelRGBAHalf: return 8;
    case kPixelRGBAFloat: return 16;
    default: return 0;
  }
}

void convertFloat(float v, float a, void* dst, int f, std::int64_t i, int byteOrder) {
  pixelwriter::scalar(Layout(f, byteOrder), v, a, dst, i);
}

void convertColor(const float c[3], float a, void* dst, int f, std::int64_t i, int byteOrder) {
  pixelwriter::color(Layout(f, byteOrder), c, a, dst, i);
}

void convertAColor(const float c[4], void* dst, int f, std::int64_t i, int byteOrder) {
  pixelwriter::color(Layout(f, byteOrder), c, c[3], dst, i);
}

void convertVector(const float v[3], float a, void* dst, int f, std::int64_t i, int byteOrder, int mode) {
  pixelwriter::vector(Layout(f, byteOrder), v, a, dst, i, mode);
}

void convertFloat2(const float u[2], float a, void* dst, int f, std::int64_t i, int byteOrder, int mode) {
  pixelwriter::float2(Layout(f, byteOrder), f, u, a, dst, i, mode);
}

// Spreads the low 24 bits of n over three channels, bit 3 * j + k going to channel k. The bit
// order is reversed so that neighbouring ids get clearly different colours: 1 gives red 128 / 256
// = 0.5, 2 gives the same in green, 8 gives red 0.25. Ids that differ only in the top 8 bits share
// a colour.
void idColor(std::int32_t n, float out[3]) {
  const std::uint32_t u = static_cast<std::uint32_t>(n);
  for (int k = 0; k < 3; k++) {
    unsigned byte = 0;
    for (int j = 0; j < 8; j++) byte |= ((u >> (3 * j + k)) & 1u) << (7 - j);
    // Dividing by 256 matches the scale in quantise, so an 8-bit format gets exactly this byte
    // back.
    out[k] = static_cast<float>(byte) / 256.0f;
  }
}

void convertInteger(std::int32_t n, float a, void* dst, int f, std::int64_t i, int byteOrder) {
  pixelwriter::integer(Layout(f, byteOrder), f, n, a, dst, i);
}

void mapUnpremultiplied(float out[3], const float color[3], const float alpha[3], ColorMapper* mapper, double x,
                        void* context) {
  float c[3];
  // Divides by alpha before the mapping and multiplies afterwards, per channel. Where alpha is
  // nearly zero both steps are skipped, which avoids dividing by zero and keeps colour that has no
  // coverage.
  for (int k = 0; k < 3; k++) c[k] = std::fabs(alpha[k]) > 1e-6f ? color[k] / alpha[k] : color[k];
  mapper->map(out, c, x, context, 0);
  for (int k = 0; k < 3; k++)
    if (std::fabs(alpha[k]) > 1e-6f) out[k] *= alpha[k];
}

}  // namespace KUtils
