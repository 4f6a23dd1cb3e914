#pragma once
// The twenty texel types of the bitmap buffers. Each is a small record that
// fixes a texel's bytes, how a colour is quantised into it (fromColor) and
// how it reads back (toColor); the buffers' templates take everything that
// differs between instances from these records:
//   kName                  display name inside "MipMapBmpBuf<%s>"
//   kStoredAlpha           the texel keeps an alpha of its own
//   kDefaultInterpolation  what setInterpolationType(3) stores
//   raw / kRawScale / kClamp
//                          the level lookup filters the raw channel values
//                          and scales afterwards; the integer types clamp
//                          bicubic and quadratic results to [0, 1].
// Colours are four floats, red, green, blue, alpha.
#include <Imath/half.h>

#include <cmath>
#include <cstdint>

#include "kimage/rgbe.h"
#include "kutils/color.h"

namespace KUtils {

namespace PixelConst {
// Single-precision factors; each place multiplies by exactly these floats.
constexpr float k255 = 0.003921569f;       // 1/255
constexpr float k127 = 0.007874016f;       // 1/127
constexpr float k32767 = 0.000030518509f;  // 1/32767
constexpr float k65535 = 1.5259022e-05f;   // 1/65535
constexpr float k3 = 0.33333334f;          // 1/3
}  // namespace PixelConst

namespace PixelCodec {

// floor(c * scale) held to [lo, hi]; a NaN stores lo.
inline float quantise(float c, float scale, float lo, float hi) {
  const float q = std::floor(c * scale);
  return q >= lo ? (q <= hi ? q : hi) : lo;
}
// The nearest whole step of 1/scale held to [lo, hi]; a NaN stores lo. The
// signed and 16-bit types decode by the reciprocal of their scale, so a
// decoded texel comes back to itself and a constant picture keeps its value
// through every mip level; flooring by 128, 32768 or 65536 moved negative
// values (and 16-bit values near the top) one step per level.
inline float nearest(float c, float scale, float lo, float hi) {
  const float q = std::round(c * scale);
  return q >= lo ? (q <= hi ? q : hi) : lo;
}
inline std::uint8_t toU8(float c) { return static_cast<std::uint8_t>(quantise(c, 256.0f, 0.0f, 255.0f)); }
inline std::int8_t toS8(float c) { return static_cast<std::int8_t>(nearest(c, 127.0f, -127.0f, 127.0f)); }
inline std::uint16_t toU16(float c) { return static_cast<std::uint16_t>(nearest(c, 65535.0f, 0.0f, 65535.0f)); }
inline std::int16_t toS16(float c) { return static_cast<std::int16_t>(nearest(c, 32767.0f, -32767.0f, 32767.0f)); }
inline float mean3(const AColor& c) { return (c.r + c.g + c.b) * PixelConst::k3; }

// Radiance's shared exponent with each mantissa rounded to the nearest step
// instead of truncated: a truncating encoder lost up to a step of every
// channel at each mip level. Negative channels store 0, values past the
// exponent's range the largest colour it holds.
inline void toRGBE(std::uint8_t o[4], float r, float g, float b) {
  const double top = 0x1p127 - 0x1p119;  // 255 steps of the largest exponent
  auto held = [&](float x) { return x > 0.0f ? (x < top ? static_cast<double>(x) : top) : 0.0; };
  const double c[3] = {held(r), held(g), held(b)};
  const double m = c[0] > c[1] ? std::fmax(c[0], c[2]) : std::fmax(c[1], c[2]);
  if (!(m >= 1e-32)) {
    o[0] = o[1] = o[2] = o[3] = 0;
    return;
  }
  int e = 0;
  std::frexp(m, &e);
  if (std::round(std::ldexp(m, 8 - e)) >= 256.0) ++e;
  if (e > 127) e = 127;
  for (int k = 0; k < 3; ++k) o[k] = static_cast<std::uint8_t>(std::fmin(std::round(std::ldexp(c[k], 8 - e)), 255.0));
  o[3] = static_cast<std::uint8_t>(e + 128);
}

}  // namespace PixelCodec

// Four bytes B, G, R, A: one word A·2^24 + R·2^16 + G·2^8 + B.
struct RGB32Bmp {
  std::uint8_t b, g, r, a;
  static constexpr const char* kName = "RBG32Bmp";
  static constexpr bool kStoredAlpha = true;
  static constexpr int kDefaultInterpolation = 1;
  static constexpr bool kClamp = true;
  static constexpr float kRawScale[4] = {PixelConst::k255, PixelConst::k255, PixelConst::k255, PixelConst::k255};
  static void fromColor(RGB32Bmp& t, const AColor& c) {
    t.r = PixelCodec::toU8(c.r), t.g = PixelCodec::toU8(c.g), t.b = PixelCodec::toU8(c.b), t.a = PixelCodec::toU8(c.a);
  }
  static AColor toColor(const RGB32Bmp& t) {
    using PixelConst::k255;
    return AColor(t.r * k255, t.g * k255, t.b * k255, t.a * k255);
  }
  static void raw(const RGB32Bmp& t, float o[4]) { o[0] = t.r, o[1] = t.g, o[2] = t.b, o[3] = t.a; }
};

struct RGB32BmpSigned {
  std::int8_t b, g, r, a;
  static constexpr const char* kName = "RBG32BmpSigned";
  static constexpr bool kStoredAlpha = true;
  static constexpr int kDefaultInterpolation = 1;
  static constexpr bool kClamp = true;
  static constexpr float kRawScale[4] = {PixelConst::k127, PixelConst::k127, PixelConst::k127, PixelConst::k127};
  static void fromColor(RGB32BmpSigned& t, const AColor& c) {
    t.r = PixelCodec::toS8(c.r), t.g = PixelCodec::toS8(c.g), t.b = PixelCodec::toS8(c.b), t.a = PixelCodec::toS8(c.a);
  }
  static AColor toColor(const RGB32BmpSigned& t) {
    using PixelConst::k127;
    return AColor(t.r * k127, t.g * k127, t.b * k127, t.a * k127);
  }
  static void raw(const RGB32BmpSigned& t, float o[4]) { o[0] = t.r, o[1] = t.g, o[2] = t.b, o[3] = t.a; }
};

struct AColorBmp {
  float r, g, b, a;
  static constexpr const char* kName = "AColorBmp";
  static constexpr bool kStoredAlpha = true;
  static constexpr int kDefaultInterpolation = 0;
  static constexpr bool kClamp = false;
  static constexpr float kRawScale[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  static void fromColor(AColorBmp& t, const AColor& c) { t.r = c.r, t.g = c.g, t.b = c.b, t.a = c.a; }
  static AColor toColor(const AColorBmp& t) { return AColor(t.r, t.g, t.b, t.a); }
  static void raw(const AColorBmp& t, float o[4]) { o[0] = t.r, o[1] = t.g, o[2] = t.b, o[3] = t.a; }
};

// Radiance's shared exponent: bytes R, G, B mantissas and E. MayaAlpha 1
// reports the mean of the colour as alpha, 0 reports 1.
template <int MayaAlpha>
struct RGBE32Bmp {
  std::uint8_t rgbe[4];
  static constexpr const char* kName = MayaAlpha ? "RGBE32BmpMaya" : "RGBE32Bmp";
  static constexpr bool kStoredAlpha = false;
  static constexpr int kDefaultInterpolation = 0;
  static constexpr bool kClamp = false;
  static constexpr float kRawScale[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  static void fromColor(RGBE32Bmp& t, const AColor& c) { PixelCodec::toRGBE(t.rgbe, c.r, c.g, c.b); }
  static AColor toColor(const RGBE32Bmp& t) {
    float o[4];
    raw(t, o);
    return AColor(o[0], o[1], o[2], o[3]);
  }
  static void raw(const RGBE32Bmp& t, float o[4]) {
    KImage::RGBEToFloat(t.rgbe, o, 0);
    if (MayaAlpha)
      o[3] = t.rgbe[3] == 0 ? 0.0f : (o[0] + o[1] + o[2]) * PixelConst::k3;
    else
      o[3] = 1.0f;
  }
};

// Four 16-bit words R, G, B, A.
struct RGB64Bmp {
  std::uint16_t r, g, b, a;
  static constexpr const char* kName = "RGB64Bmp";
  static constexpr bool kStoredAlpha = true;
  static constexpr int kDefaultInterpolation = 1;
  static constexpr bool kClamp = true;
  static constexpr float kRawScale[4] = {PixelConst::k65535, PixelConst::k65535, PixelConst::k65535,
                                         PixelConst::k65535};
  static void fromColor(RGB64Bmp& t, const AColor& c) {
    t.r = PixelCodec::toU16(c.r), t.g = PixelCodec::toU16(c.g), t.b = PixelCodec::toU16(c.b);
    t.a = PixelCodec::toU16(c.a);
  }
  static AColor toColor(const RGB64Bmp& t) {
    return AColor(t.r / 65535.0f, t.g / 65535.0f, t.b / 65535.0f, t.a / 65535.0f);
  }
  static void raw(const RGB64Bmp& t, float o[4]) { o[0] = t.r, o[1] = t.g, o[2] = t.b, o[3] = t.a; }
};

struct RGB64BmpSigned {
  std::int16_t r, g, b, a;
  static constexpr const char* kName = "RGB64BmpSigned";
  static constexpr bool kStoredAlpha = true;
  static constexpr int kDefaultInterpolation = 1;
  static constexpr bool kClamp = true;
  static constexpr float kRawScale[4] = {PixelConst::k32767, PixelConst::k32767, PixelConst::k32767,
                                         PixelConst::k32767};
  static void fromColor(RGB64BmpSigned& t, const AColor& c) {
    t.r = PixelCodec::toS16(c.r), t.g = PixelCodec::toS16(c.g), t.b = PixelCodec::toS16(c.b);
    t.a = PixelCodec::toS16(c.a);
  }
  static AColor toColor(const RGB64BmpSigned& t) {
    using PixelConst::k32767;
    return AColor(t.r * k32767, t.g * k32767, t.b * k32767, t.a * k32767);
  }
  static void raw(const RGB64BmpSigned& t, float o[4]) { o[0] = t.r, o[1] = t.g, o[2] = t.b, o[3] = t.a; }
};

// Three unsigned bytes B, G, R; the Maya twin reports the mean as alpha.
template <bool Maya>
struct RGB24BmpT {
  std::uint8_t b, g, r;
  static constexpr const char* kName = Maya ? "RGB24BmpMaya" : "RGB24Bmp";
  static constexpr bool kStoredAlpha = false;
  static constexpr int kDefaultInterpolation = 1;
  static constexpr bool kClamp = true;
  static constexpr float kRawScale[4] = {PixelConst::k255, PixelConst::k255, PixelConst::k255,
                                         Maya ? 0.0013071896f : PixelConst::k255};
  static void fromColor(RGB24BmpT& t, const AColor& c) {
    t.r = PixelCodec::toU8(c.r), t.g = PixelCodec::toU8(c.g), t.b = PixelCodec::toU8(c.b);
  }
  static AColor toColor(const RGB24BmpT& t) {
    if (Maya) {
      const AColor c(t.r / 255.0f, t.g / 255.0f, t.b / 255.0f, 0.0f);
      return AColor(c.r, c.g, c.b, PixelCodec::mean3(c));
    }
    using PixelConst::k255;
    return AColor(t.r * k255, t.g * k255, t.b * k255, 1.0f);
  }
  static void raw(const RGB24BmpT& t, float o[4]) {
    o[0] = t.r, o[1] = t.g, o[2] = t.b;
    o[3] = Maya ? static_cast<float>(t.b + t.g + t.r) : 255.0f;
  }
};
using RGB24Bmp = RGB24BmpT<false>;
using RGB24BmpMaya = RGB24BmpT<true>;

// Three signed bytes, red first (unlike the unsigned three-byte types).
template <bool Maya>
struct RGB24BmpSignedT {
  std::int8_t r, g, b;
  static constexpr const char* kName = Maya ? "RGB24BmpMayaSigned" : "RGB24BmpSigned";
  static constexpr bool kStoredAlpha = false;
  static constexpr int kDefaultInterpolation = 1;
  static constexpr bool kClamp = true;
  static constexpr float kRawScale[4] = {PixelConst::k127, PixelConst::k127, PixelConst::k127,
                                         Maya ? 0.0026246719f : PixelConst::k127};
  static void fromColor(RGB24BmpSignedT& t, const AColor& c) {
    t.r = PixelCodec::toS8(c.r), t.g = PixelCodec::toS8(c.g), t.b = PixelCodec::toS8(c.b);
  }
  static AColor toColor(const RGB24BmpSignedT& t) {
    using PixelConst::k127;
    const AColor c(t.r * k127, t.g * k127, t.b * k127, 1.0f);
    return Maya ? AColor(c.r, c.g, c.b, PixelCodec::mean3(c)) : c;
  }
  static void raw(const RGB24BmpSignedT& t, float o[4]) {
    o[0] = t.r, o[1] = t.g, o[2] = t.b;
    o[3] = Maya ? static_cast<float>(t.r + t.g + t.b) : 127.0f;
  }
};
using RGB24BmpSigned = RGB24BmpSignedT<false>;
using RGB24BmpMayaSigned = RGB24BmpSignedT<true>;

// Four OpenEXR half floats R, G, B, A.
struct HalfBmp {
  Imath::half r, g, b, a;
  static constexpr const char* kName = "HalfBmp";
  static constexpr bool kStoredAlpha = true;
  static constexpr int kDefaultInterpolation = 0;
  static constexpr bool kClamp = false;
  static constexpr float kRawScale[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  static void fromColor(HalfBmp& t, const AColor& c) { t.r = c.r, t.g = c.g, t.b = c.b, t.a = c.a; }
  static AColor toColor(const HalfBmp& t) { return AColor(t.r, t.g, t.b, t.a); }
  static void raw(const HalfBmp& t, float o[4]) { o[0] = t.r, o[1] = t.g, o[2] = t.b, o[3] = t.a; }
};

// One-channel types store the mean of the colour. The Maya twins report the
// value as alpha, the plain ones 1.
enum class MonoKind { Float, U8, S8, Half };

template <MonoKind Kind, bool Maya>
struct MonoBmp {
  using Value =
      std::conditional_t<Kind == MonoKind::Float, float,
                         std::conditional_t<Kind == MonoKind::U8, std::uint8_t,
                                            std::conditional_t<Kind == MonoKind::S8, std::int8_t, Imath::half>>>;
  Value v;

  static constexpr const char* kName = Kind == MonoKind::Float ? (Maya ? "MonoFPBmpMaya" : "MonoFPBmp")
                                       : Kind == MonoKind::U8  ? (Maya ? "MonoU8BmpMaya" : "MonoU8Bmp")
                                       : Kind == MonoKind::S8  ? (Maya ? "MonoS8BmpMaya" : "MonoS8Bmp")
                                                               : (Maya ? "MonoHalfBmpMaya" : "MonoHalfBmp");
  static constexpr bool kStoredAlpha = false;
  static constexpr bool kInteger = Kind == MonoKind::U8 || Kind == MonoKind::S8;
  static constexpr int kDefaultInterpolation = kInteger ? 1 : 0;
  static constexpr bool kClamp = kInteger;
  static constexpr float kScale = Kind == MonoKind::U8   ? PixelConst::k255
                                  : Kind == MonoKind::S8 ? PixelConst::k127
                                                         : 1.0f;
  // The constant alpha of the plain twins, in raw units.
  static constexpr float kRawOne = Kind == MonoKind::U8 ? 255.0f : Kind == MonoKind::S8 ? 127.0f : 1.0f;
  static constexpr float kRawScale[4] = {kScale, kScale, kScale, kScale};

  static float value(const MonoBmp& t) {
    if constexpr (Kind == MonoKind::U8)
      return t.v / 255.0f;
    else if constexpr (Kind == MonoKind::S8)
      return t.v * PixelConst::k127;
    else
      return static_cast<float>(t.v);
  }
  static void fromColor(MonoBmp& t, const AColor& c) {
    const float sum = c.r + c.g + c.b;
    if constexpr (Kind == MonoKind::U8)
      t.v = static_cast<std::uint8_t>(PixelCodec::quantise(sum, 85.333336f, 0.0f, 255.0f));
    else if constexpr (Kind == MonoKind::S8)
      t.v = static_cast<std::int8_t>(PixelCodec::nearest(sum, 42.333332f, -127.0f, 127.0f));
    else
      t.v = Value(sum * PixelConst::k3);
  }
  static AColor toColor(const MonoBmp& t) {
    const float x = value(t);
    return AColor(x, x, x, Maya ? x : 1.0f);
  }
  static void raw(const MonoBmp& t, float o[4]) {
    const float x = static_cast<float>(t.v);
    o[0] = o[1] = o[2] = x;
    o[3] = Maya ? x : kRawOne;
  }
};
using MonoFPBmp = MonoBmp<MonoKind::Float, false>;
using MonoFPBmpMaya = MonoBmp<MonoKind::Float, true>;
using MonoU8Bmp = MonoBmp<MonoKind::U8, false>;
using MonoU8BmpMaya = MonoBmp<MonoKind::U8, true>;
using MonoS8Bmp = MonoBmp<MonoKind::S8, false>;
using MonoS8BmpMaya = MonoBmp<MonoKind::S8, true>;
using MonoHalfBmp = MonoBmp<MonoKind::Half, false>;
using MonoHalfBmpMaya = MonoBmp<MonoKind::Half, true>;

static_assert(sizeof(RGB32Bmp) == 4 && sizeof(RGB32BmpSigned) == 4 && sizeof(AColorBmp) == 16);
static_assert(sizeof(RGBE32Bmp<0>) == 4 && sizeof(RGB64Bmp) == 8 && sizeof(RGB64BmpSigned) == 8);
static_assert(sizeof(RGB24Bmp) == 3 && sizeof(RGB24BmpSigned) == 3 && sizeof(HalfBmp) == 8);
static_assert(sizeof(MonoFPBmp) == 4 && sizeof(MonoU8Bmp) == 1 && sizeof(MonoS8Bmp) == 1 && sizeof(MonoHalfBmp) == 2);

// Calls f.template operator()<T>() once for every pixel type, in the order of
// the pixel-type table.
template <class F>
void forEachPixelType(F&& f) {
  f.template operator()<RGB32Bmp>();
  f.template operator()<RGB32BmpSigned>();
  f.template operator()<AColorBmp>();
  f.template operator()<RGBE32Bmp<1>>();
  f.template operator()<RGBE32Bmp<0>>();
  f.template operator()<RGB64Bmp>();
  f.template operator()<RGB64BmpSigned>();
  f.template operator()<RGB24BmpMaya>();
  f.template operator()<RGB24Bmp>();
  f.template operator()<RGB24BmpMayaSigned>();
  f.template operator()<RGB24BmpSigned>();
  f.template operator()<HalfBmp>();
  f.template operator()<MonoFPBmpMaya>();
  f.template operator()<MonoFPBmp>();
  f.template operator()<MonoU8BmpMaya>();
  f.template operator()<MonoU8Bmp>();
  f.template operator()<MonoS8BmpMaya>();
  f.template operator()<MonoS8Bmp>();
  f.template operator()<MonoHalfBmpMaya>();
  f.template operator()<MonoHalfBmp>();
}

}  // namespace KUtils
