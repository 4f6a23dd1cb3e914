// One channel value into one destination pixel, per format.
#include <cmath>
#include <cstring>

#include "kutils/pixelbuffer.h"

namespace KUtils {

namespace {

constexpr float kThird = 0.33333334f;

enum Kind { kNone, kByte, kShort, kFloat, kInt };

struct Layout {
  int components;  // 1, 3 or 4
  Kind kind;
};

Layout layoutOf(int f) {
  switch (f) {
    case kPixelGray8: return {1, kByte};
    case kPixelGray16: return {1, kShort};
    case kPixelGrayInt32: return {1, kInt};
    case kPixelGrayFloat: return {1, kFloat};
    case kPixelRGB8: return {3, kByte};
    case kPixelRGB16: return {3, kShort};
    case kPixelRGBFloat: return {3, kFloat};
    case kPixelRGBA8: return {4, kByte};
    case kPixelRGBA16: return {4, kShort};
    case kPixelRGBAFloat: return {4, kFloat};
    default: return {0, kNone};  // half formats and unknown codes
  }
}

// Clamp to [0, 1], scale, round down, cap. NaN counts as 0.
inline unsigned quantise(float v, float scale, unsigned cap) {
  if (!(v > 0.0f)) return 0;
  if (v > 1.0f) v = 1.0f;
  const unsigned q = static_cast<unsigned>(std::floor(v * scale));
  return q > cap ? cap : q;
}

// Writes components c[0..n) of pixel i; for colour formats c holds R, G, B
// and, for 4 components, A.
void writePixel(const float *c, void *dst, int f, std::int64_t i, int byteOrder) {
  const Layout l = layoutOf(f);
  if (l.kind == kNone || l.kind == kInt) return;
  const int n = l.components;
  float v[4] = {c[0], n > 1 ? c[1] : 0.0f, n > 1 ? c[2] : 0.0f, n > 3 ? c[3] : 0.0f};
  if (byteOrder && n > 1 && l.kind != kFloat) std::swap(v[0], v[2]);
  switch (l.kind) {
    case kByte: {
      unsigned char *p = static_cast<unsigned char *>(dst) + i * n;
      for (int k = 0; k < n; k++) p[k] = static_cast<unsigned char>(quantise(v[k], 256.0f, 255));
      break;
    }
    case kShort: {
      unsigned char *p = static_cast<unsigned char *>(dst) + i * n * 2;
      for (int k = 0; k < n; k++) {
        const std::uint16_t q = static_cast<std::uint16_t>(quantise(v[k], 65536.0f, 65535));
        std::memcpy(p + 2 * k, &q, 2);
      }
      break;
    }
    case kFloat:
      std::memcpy(static_cast<unsigned char *>(dst) + i * n * 4, v, static_cast<size_t>(n) * 4);
      break;
    default:
      break;
  }
}

bool singleComponent(int f) { return layoutOf(f).components == 1; }
bool floatFormat(int f) { return layoutOf(f).kind == kFloat; }

}  // namespace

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

void convertFloat(float v, float a, void *dst, int f, std::int64_t i, int byteOrder) {
  const float c[4] = {v, v, v, a};
  writePixel(c, dst, f, i, byteOrder);
}

void convertColor(const float c[3], float a, void *dst, int f, std::int64_t i, int byteOrder) {
  if (singleComponent(f)) {
    const float g = (c[0] + c[1] + c[2]) * kThird;
    writePixel(&g, dst, f, i, byteOrder);
    return;
  }
  const float v[4] = {c[0], c[1], c[2], a};
  writePixel(v, dst, f, i, byteOrder);
}

void convertAColor(const float c[4], void *dst, int f, std::int64_t i, int byteOrder) {
  convertColor(c, c[3], dst, f, i, byteOrder);
}

void convertVector(const float v[3], float a, void *dst, int f, std::int64_t i, int byteOrder,
                   int mode) {
  float w[3];
  for (int k = 0; k < 3; k++) w[k] = mode == 2 ? v[k] : v[k] * 0.5f + 0.5f;
  convertColor(w, a, dst, f, i, byteOrder);
}

void convertFloat2(const float u[2], float a, void *dst, int f, std::int64_t i, int byteOrder,
                   int mode) {
  if (singleComponent(f)) {
    float g;
    if (f == kPixelGrayFloat)
      g = mode == 2 ? u[0] + u[1] : (u[0] + u[1]) * 0.5f;
    else
      g = (u[0] + u[1]) * 0.5f + 0.5f;
    writePixel(&g, dst, f, i, byteOrder);
    return;
  }
  const bool shifted = !(floatFormat(f) && mode == 2);
  const float v[4] = {shifted ? u[0] + 0.5f : u[0], shifted ? u[1] + 0.5f : u[1], 0.0f, a};
  writePixel(v, dst, f, i, byteOrder);
}

void idColor(std::int32_t n, float out[3]) {
  const std::uint32_t u = static_cast<std::uint32_t>(n);
  for (int k = 0; k < 3; k++) {
    unsigned byte = 0;
    for (int j = 0; j < 8; j++) byte |= ((u >> (3 * j + k)) & 1u) << (7 - j);
    out[k] = static_cast<float>(byte) / 256.0f;
  }
}

void convertInteger(std::int32_t n, float a, void *dst, int f, std::int64_t i, int byteOrder) {
  unsigned char *p = static_cast<unsigned char *>(dst);
  switch (f) {
    case kPixelGray8:
      p[i] = static_cast<unsigned char>(n & 0xFF);
      return;
    case kPixelGray16: {
      const std::uint16_t v = static_cast<std::uint16_t>(n & 0xFFFF);
      std::memcpy(p + i * 2, &v, 2);
      return;
    }
    case kPixelGrayInt32:
      std::memcpy(p + i * 4, &n, 4);
      return;
    case kPixelGrayFloat: {
      const float v = static_cast<float>(n);
      std::memcpy(p + i * 4, &v, 4);
      return;
    }
    default: {
      float c[3];
      idColor(n, c);
      convertColor(c, a, dst, f, i, byteOrder);
    }
  }
}

}  // namespace KUtils
