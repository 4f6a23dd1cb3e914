// Internal: a pixel format decoded once, and the per-pixel writes of the
// conversion routines, inlined into the loops that read whole rectangles.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "kutils/pixelbuffer.h"

namespace KUtils {
namespace pixelwriter {

constexpr float kThird = 0.33333334f;

enum Kind { kNone, kByte, kShort, kFloat, kInt };

// Decodes a format code once, so that pixel loops need not repeat the switch. A code that is not
// handled keeps kNone and zero components, and write4 then writes nothing.
struct Layout {
  int components = 0;  // 1, 3 or 4
  Kind kind = kNone;
  bool swap = false;  // R and B exchanged (8- and 16-bit colour formats)

  Layout(int f, int byteOrder) {
    switch (f) {
      case kPixelGray8:
        components = 1;
        kind = kByte;
        break;
      case kPixelGray16:
        components = 1;
        kind = kShort;
        break;
      case kPixelGrayInt32:
        components = 1;
        kind = kInt;
        break;
      case kPixelGrayFloat:
        components = 1;
        kind = kFloat;
        break;
      case kPixelRGB8:
        components = 3;
        kind = kByte;
        break;
      case kPixelRGB16:
        components = 3;
        kind = kShort;
        break;
      case kPixelRGBFloat:
        components = 3;
        kind = kFloat;
        break;
      case kPixelRGBA8:
        components = 4;
        kind = kByte;
        break;
      case kPixelRGBA16:
        components = 4;
        kind = kShort;
        break;
      case kPixelRGBAFloat:
        components = 4;
        kind = kFloat;
        break;
      default: break;  // half formats and unknown codes are not written
    }
    // Single-component formats never swap, so write4 can rely on r holding the grey value. Float
    // colour ignores byteOrder.
    swap = byteOrder != 0 && components > 1 && (kind == kByte || kind == kShort);
  }
  bool single() const { return components == 1; }
};

// Clamp to [0, 1], scale, round down, cap. NaN counts as 0.
[[gnu::always_inline]] inline unsigned quantise(float v, float scale, unsigned cap) {
  // Written as a negated comparison because NaN fails every comparison and so ends here too.
  if (!(v > 0.0f)) return 0;
  if (v > 1.0f) v = 1.0f;
  // v * scale is not negative here, so truncation rounds down.
  const unsigned q = static_cast<unsigned>(v * scale);
  // Scaling by 256 instead of 255 gives all 256 steps equal width: 0.5 becomes 128. Only 1.0
  // reaches 256, which the cap brings back to 255.
  return q > cap ? cap : q;
}

// Copying bytes lets the destination have any alignment.
inline void store4(unsigned char* p, float v) { std::memcpy(p, &v, 4); }
inline void store2(unsigned char* p, std::uint16_t v) { std::memcpy(p, &v, 2); }

// Writes pixel i: the grey value g for single-component formats, else R, G,
// B and alpha.
[[gnu::always_inline]] inline void write4(const Layout& l, float r, float g, float b, float a, void* dst,
                                          std::int64_t i) {
  const int n = l.components;
  unsigned char* base = static_cast<unsigned char*>(dst);
  if (l.swap) std::swap(r, b);
  switch (l.kind) {
    case kByte: {
      // i is 64-bit, so the offset is computed in 64 bits and large images do not overflow an int.
      unsigned char* p = base + i * n;
      p[0] = static_cast<unsigned char>(quantise(r, 256.0f, 255));
      if (n == 1) break;
      p[1] = static_cast<unsigned char>(quantise(g, 256.0f, 255));
      p[2] = static_cast<unsigned char>(quantise(b, 256.0f, 255));
      if (n == 4) p[3] = static_cast<unsigned char>(quantise(a, 256.0f, 255));
      break;
    }
    case kShort: {
      unsigned char* p = base + i * n * 2;
      store2(p, static_cast<std::uint16_t>(quantise(r, 65536.0f, 65535)));
      if (n == 1) break;
      store2(p + 2, static_cast<std::uint16_t>(quantise(g, 65536.0f, 65535)));
      store2(p + 4, static_cast<std::uint16_t>(quantise(b, 65536.0f, 65535)));
      if (n == 4) store2(p + 6, static_cast<std::uint16_t>(quantise(a, 65536.0f, 65535)));
      break;
    }
    case kFloat: {
      unsigned char* p = base + i * n * 4;
      // Float formats take the values as they are, without clamping, so values outside [0, 1] and
      // NaN are kept.
      store4(p, r);
      if (n == 1) break;
      store4(p + 4, g);
      store4(p + 8, b);
      if (n == 4) store4(p + 12, a);
      break;
    }
    // kInt also ends here, so colours, scalars and vectors leave a kPixelGrayInt32 pixel
    // unchanged; only integer() writes that format.
    default: break;
  }
}

// Single-component formats get the plain mean of the three channels, and alpha is dropped.
[[gnu::always_inline]] inline void color(const Layout& l, const float c[3], float a, void* dst, std::int64_t i) {
  if (l.single())
    write4(l, (c[0] + c[1] + c[2]) * kThird, 0.0f, 0.0f, 0.0f, dst, i);
  else
    write4(l, c[0], c[1], c[2], a, dst, i);
}

inline void scalar(const Layout& l, float v, float a, void* dst, std::int64_t i) { write4(l, v, v, v, a, dst, i); }

inline void vector(const Layout& l, const float v[3], float a, void* dst, std::int64_t i, int mode) {
  float w[3];
  // Mode 2 keeps the components as they are. Other modes map [-1, 1] to [0, 1], so -1 becomes 0, 0
  // becomes 0.5 and 1 stays 1. The 8- and 16-bit formats clamp negative components to 0 in mode 2.
  for (int k = 0; k < 3; k++) w[k] = mode == 2 ? v[k] : v[k] * 0.5f + 0.5f;
  color(l, w, a, dst, i);
}

// Two components go to red and green with blue at 0, or are merged into one grey value. For float
// grey, mode 2 stores the sum and other modes the mean: 0.2 and 0.4 give 0.6 or 0.3. Other grey
// formats store the mean plus 0.5, whatever the mode.
inline void float2(const Layout& l, int f, const float u[2], float a, void* dst, std::int64_t i, int mode) {
  if (l.single()) {
    float g;
    if (f == kPixelGrayFloat)
      g = mode == 2 ? u[0] + u[1] : (u[0] + u[1]) * 0.5f;
    else
      g = (u[0] + u[1]) * 0.5f + 0.5f;
    write4(l, g, 0.0f, 0.0f, 0.0f, dst, i);
    return;
  }
  // Only float colour in mode 2 keeps the raw values. Elsewhere 0.5 is added, so -0.5 lands on 0
  // and 0.5 on 1, the range that integer formats can hold.
  const bool shifted = !(l.kind == kFloat && mode == 2);
  write4(l, shifted ? u[0] + 0.5f : u[0], shifted ? u[1] + 0.5f : u[1], 0.0f, a, dst, i);
}

// Grey formats store the number itself, and the 8- and 16-bit ones keep only its low bits: 300 in
// kPixelGray8 becomes 300 - 256 = 44, and -1 becomes 255. Colour formats store the colour from
// idColor instead.
inline void integer(const Layout& l, int f, std::int32_t n, float a, void* dst, std::int64_t i) {
  unsigned char* p = static_cast<unsigned char*>(dst);
  switch (f) {
    case kPixelGray8: p[i] = static_cast<unsigned char>(n & 0xFF); return;
    case kPixelGray16: {
      const std::uint16_t v = static_cast<std::uint16_t>(n & 0xFFFF);
      std::memcpy(p + i * 2, &v, 2);
      return;
    }
    case kPixelGrayInt32: std::memcpy(p + i * 4, &n, 4); return;
    case kPixelGrayFloat: {
      // A float holds integers exactly only up to 2^24 in magnitude; larger ids may be rounded and
      // then coincide.
      const float v = static_cast<float>(n);
      std::memcpy(p + i * 4, &v, 4);
      return;
    }
    default: {
      float c[3];
      idColor(n, c);
      color(l, c, a, dst, i);
    }
  }
}

}  // namespace pixelwriter
}  // namespace KUtils
