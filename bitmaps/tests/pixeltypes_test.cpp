// The twenty pixel types: storage size, quantisation and read-back.
#include "kbitmaps/pixeltypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace KUtils;

namespace {

// Checks how colours are packed into the pixel types and read back. expectCases stores a colour
// with fromColor, compares the raw bytes through bytesOf, and then compares the colour that
// toColor returns. Further tests walk over the stored values to show that decoding and storing
// again changes nothing, and feed in NaN, infinity and out-of-range channels. forEachPixelType
// runs the checks that apply to the whole set of types.
template <class T>
std::vector<std::uint8_t> bytesOf(const T& t) {
  std::vector<std::uint8_t> b(sizeof(T));
  std::memcpy(b.data(), &t, sizeof(T));
  return b;
}

// One conversion: the colour going in, the bytes it must occupy, and the colour read back, which
// differs from the input after clamping, rounding or loss of alpha.
struct Case {
  AColor in;
  std::vector<std::uint8_t> bytes;  // empty: not checked
  AColor back;
};

// Uses FLOAT_EQ for the colour, as decoding multiplies by a rounded reciprocal, but compares bytes
// exactly.
template <class T>
void expectCases(const std::vector<Case>& cases) {
  SCOPED_TRACE(T::kName);
  for (const Case& c : cases) {
    T t;
    // Fills the texel with a pattern first, so a byte that fromColor fails to write shows up in
    // the comparison.
    std::memset(&t, 0xAB, sizeof t);
    T::fromColor(t, c.in);
    if (!c.bytes.empty()) {
      EXPECT_EQ(bytesOf(t), c.bytes);
    }
    const AColor r = T::toColor(t);
    EXPECT_FLOAT_EQ(r.r, c.back.r);
    EXPECT_FLOAT_EQ(r.g, c.back.g);
    EXPECT_FLOAT_EQ(r.b, c.back.b);
    EXPECT_FLOAT_EQ(r.a, c.back.a);
  }
}

// Splits words into low byte and high byte, as a little-endian machine stores them. The masks also
// handle negatives: -32767 is 0x8001 and becomes 0x01, 0x80.
std::vector<std::uint8_t> le16(std::initializer_list<int> words) {
  std::vector<std::uint8_t> b;
  for (int w : words) {
    b.push_back(static_cast<std::uint8_t>(w & 0xFF));
    b.push_back(static_cast<std::uint8_t>((w >> 8) & 0xFF));
  }
  return b;
}

}  // namespace

TEST(PixelTypes, SizesNamesAndDefaults) {
  struct Row {
    const char* name;
    int bytes;
    bool alpha;
    int interpolation;
  };
  std::vector<Row> seen;
  // The types are visited in a fixed order and compared by index below, so a new type must be
  // inserted at the same place in the expected table.
  forEachPixelType([&]<class T>() {
    seen.push_back({T::kName, int(sizeof(T)), T::kStoredAlpha, T::kDefaultInterpolation});
  });
  const std::vector<Row> want = {{"RBG32Bmp", 4, true, 1},         {"RBG32BmpSigned", 4, true, 1},
                                 {"AColorBmp", 16, true, 0},       {"RGBE32BmpMaya", 4, false, 0},
                                 {"RGBE32Bmp", 4, false, 0},       {"RGB64Bmp", 8, true, 1},
                                 {"RGB64BmpSigned", 8, true, 1},   {"RGB24BmpMaya", 3, false, 1},
                                 {"RGB24Bmp", 3, false, 1},        {"RGB24BmpMayaSigned", 3, false, 1},
                                 {"RGB24BmpSigned", 3, false, 1},  {"HalfBmp", 8, true, 0},
                                 {"MonoFPBmpMaya", 4, false, 0},   {"MonoFPBmp", 4, false, 0},
                                 {"MonoU8BmpMaya", 1, false, 1},   {"MonoU8Bmp", 1, false, 1},
                                 {"MonoS8BmpMaya", 1, false, 1},   {"MonoS8Bmp", 1, false, 1},
                                 {"MonoHalfBmpMaya", 2, false, 0}, {"MonoHalfBmp", 2, false, 0}};
  // Must be an ASSERT: the loop indexes seen up to the size of want.
  ASSERT_EQ(seen.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(std::string(seen[i].name), want[i].name);
    EXPECT_EQ(seen[i].bytes, want[i].bytes) << want[i].name;
    EXPECT_EQ(seen[i].alpha, want[i].alpha) << want[i].name;
    EXPECT_EQ(seen[i].interpolation, want[i].interpolation) << want[i].name;
  }
}

// Storage bytes (lowest address first) and read-back of every type.
TEST(PixelTypes, QuantiseAndReadBack) {
  const float k255 = PixelConst::k255, k127 = PixelConst::k127;
  // Exceeds the 0 to 1 range on both sides, so one colour tests both bounds of the clamp.
  const AColor over(2.0f, -1.0f, 2.0f, -1.0f);
  // Bytes run blue, green, red, alpha. 0.5 x 255 = 127.5 is stored as 128.
  expectCases<RGB32Bmp>({{AColor(1, 0.5f, 0, 1), {0, 128, 255, 255}, AColor(1, 128 * k255, 0, 1)},
                         {over, {255, 0, 255, 0}, AColor(1, 0, 1, 0)}});
  // The signed range is symmetric: -1 and below become 0x81, which is -127, and -128 is not
  // produced. 0.5 x 127 = 63.5 is stored as 64.
  expectCases<RGB32BmpSigned>({{AColor(1, -1, 0.5f, 1), {64, 0x81, 127, 127}, AColor(1, -1, 64 * k127, 1)},
                               {over, {127, 0x81, 127, 0x81}, AColor(1, -1, 1, -1)}});
  expectCases<AColorBmp>({{AColor(3.5f, -2, 0.25f, 7), {}, AColor(3.5f, -2, 0.25f, 7)}});
  // 1 is 128 steps of 1/128, written with exponent byte 129. The input alpha 0.3 is dropped. A
  // tiny colour becomes four zero bytes.
  expectCases<RGBE32Bmp<0>>({{AColor(1, 1, 1, 0.3f), {128, 128, 128, 129}, AColor(1, 1, 1, 1)},
                             {AColor(1e-33f, 0, 0, 1), {0, 0, 0, 0}, AColor(0, 0, 0, 1)}});
  // Same bytes as the variant above, but alpha follows the colour, so black reads back with alpha
  // 0 instead of 1.
  expectCases<RGBE32Bmp<1>>({{AColor(1, 1, 1, 0.3f), {128, 128, 128, 129}, AColor(1, 1, 1, 1)},
                             {AColor(1e-33f, 0, 0, 1), {0, 0, 0, 0}, AColor(0, 0, 0, 0)}});
  expectCases<RGB64Bmp>({{AColor(1, 0.5f, 0, 1), le16({65535, 32768, 0, 65535}), AColor(1, 32768 / 65535.0f, 0, 1)},
                         {over, le16({65535, 0, 65535, 0}), AColor(1, 0, 1, 0)}});
  expectCases<RGB64BmpSigned>({{over, le16({32767, -32767, 32767, -32767}),
                                AColor(32767 * PixelConst::k32767, -32767 * PixelConst::k32767,
                                       32767 * PixelConst::k32767, -32767 * PixelConst::k32767)}});
  // Same bytes, blue first; the Maya twin reports the mean as alpha.
  expectCases<RGB24Bmp>({{AColor(1, 0.5f, 0, 0.2f), {0, 128, 255}, AColor(1, 128 * k255, 0, 1)}});
  expectCases<RGB24BmpMaya>(
      {{AColor(1, 0.5f, 0, 0.2f), {0, 128, 255}, AColor(1, 128 / 255.0f, 0, (1 + 128 / 255.0f + 0) * PixelConst::k3)}});
  // The signed three-byte types keep red first.
  expectCases<RGB24BmpSigned>({{AColor(1, -1, 0, 0.2f), {127, 0x81, 0}, AColor(1, -1, 0, 1)}});
  expectCases<RGB24BmpMayaSigned>({{AColor(1, 1, 1, 0.2f), {127, 127, 127}, AColor(1, 1, 1, 1)}});
  // Half floats are stored red first and without a clamp to 1: 0x3C00 is 1, 0xC000 is -2, and
  // 0x7BFF is 65504, the largest finite half.
  expectCases<HalfBmp>(
      {{AColor(1, 0.5f, -2, 65504), {0x00, 0x3C, 0x00, 0x38, 0x00, 0xC0, 0xFF, 0x7B}, AColor(1, 0.5f, -2, 65504)}});
  // Mono types store floor(mean x scale).
  expectCases<MonoU8Bmp>({{AColor(0.3f, 0.6f, 0.9f, 0.1f), {153}, AColor(0.6f, 0.6f, 0.6f, 1)}});
  expectCases<MonoU8BmpMaya>({{AColor(0.3f, 0.6f, 0.9f, 0.1f), {153}, AColor(0.6f, 0.6f, 0.6f, 0.6f)}});
  // The out-of-range colour has the mean (2 - 1 + 2) / 3 = 1. Clamping each channel first would
  // give 2/3, so the mean is taken before the clamp.
  expectCases<MonoS8Bmp>({{AColor(2, 2, 2, 0), {127}, AColor(1, 1, 1, 1)}, {over, {}, AColor(1, 1, 1, 1)}});
  expectCases<MonoS8BmpMaya>({{AColor(-1, -1, -1, 0), {0x81}, AColor(-1, -1, -1, -1)}});
  expectCases<MonoFPBmp>({{AColor(0.3f, 0.6f, 0.9f, 0.1f),
                           {},
                           AColor(1.8f * PixelConst::k3, 1.8f * PixelConst::k3, 1.8f * PixelConst::k3, 1)}});
  // Float mono is not clamped: 3 comes back as 3, and here as alpha too.
  expectCases<MonoFPBmpMaya>({{AColor(3, 3, 3, 0), {}, AColor(3, 3, 3, 3)}});
  expectCases<MonoHalfBmp>({{AColor(0.5f, 0.5f, 0.5f, 0), {0x00, 0x38}, AColor(0.5f, 0.5f, 0.5f, 1)}});
  expectCases<MonoHalfBmpMaya>({{AColor(1, 1, 1, 0), {0x00, 0x3C}, AColor(1, 1, 1, 1)}});
}

// The signed and 16-bit types round to the nearest step of their decoding,
// so every texel read back and stored again keeps its value; RGBE rounds its
// mantissas the same way.
TEST(PixelTypes, DecodedTexelsStoreBackToThemselves) {
  // Starts at -127 because -128 decodes below -1 and would be stored again as -127. Opposite signs
  // in other channels catch swapped channels.
  for (int v = -127; v <= 127; ++v) {
    RGB32BmpSigned t{static_cast<std::int8_t>(v), static_cast<std::int8_t>(-v), 0, static_cast<std::int8_t>(v)}, u;
    RGB32BmpSigned::fromColor(u, RGB32BmpSigned::toColor(t));
    ASSERT_EQ(bytesOf(u), bytesOf(t)) << v;
    RGB24BmpSigned s{static_cast<std::int8_t>(v), 0, static_cast<std::int8_t>(-v)}, s2;
    RGB24BmpSigned::fromColor(s2, RGB24BmpSigned::toColor(s));
    ASSERT_EQ(bytesOf(s2), bytesOf(s)) << v;
    MonoS8Bmp m{static_cast<std::int8_t>(v)}, m2;
    MonoS8Bmp::fromColor(m2, MonoS8Bmp::toColor(m));
    ASSERT_EQ(m2.v, m.v) << v;
  }
  for (int v = 0; v <= 65535; ++v) {
    const std::uint16_t w = static_cast<std::uint16_t>(v);
    // The second channel runs downwards, so a mix-up between channels cannot go unnoticed.
    RGB64Bmp t{w, static_cast<std::uint16_t>(65535 - v), w, w}, u;
    RGB64Bmp::fromColor(u, RGB64Bmp::toColor(t));
    ASSERT_EQ(bytesOf(u), bytesOf(t)) << v;
  }
  for (int v = -32767; v <= 32767; ++v) {
    const std::int16_t w = static_cast<std::int16_t>(v);
    RGB64BmpSigned s{w, static_cast<std::int16_t>(-v), 0, w}, s2;
    RGB64BmpSigned::fromColor(s2, RGB64BmpSigned::toColor(s));
    ASSERT_EQ(bytesOf(s2), bytesOf(s)) << v;
  }
  // The largest mantissa stays in 128 to 255, the normalised range. A smaller one would be stored
  // again with a lower exponent and other bytes.
  for (int e = 1; e < 256; e += 7)
    for (int m = 128; m < 256; ++m) {
      RGBE32Bmp<0> t{{static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(m / 3), 1, static_cast<std::uint8_t>(e)}},
          u;
      // With steps of 7 the first exponent tested is 36.
      if (e < 30) continue;  // below 1e-32 the colour is black
      RGBE32Bmp<0>::fromColor(u, RGBE32Bmp<0>::toColor(t));
      ASSERT_EQ(bytesOf(u), bytesOf(t)) << m << " " << e;
    }
}

TEST(PixelTypes, RGBERoundsEachMantissaToTheNearestStep) {
  // In the 255.9 case the step is 1 and red rounds to 256, which does not fit a byte. Exponent 137
  // doubles the step to 2: red becomes 128, and green 1 is half a step, rounds up to 1 and reads
  // back as 2.
  expectCases<RGBE32Bmp<0>>({
      // 100 = 200 steps of 0.5; just below still stores 200, not 199.
      {AColor(100, 3, 1, 1), {200, 6, 2, 135}, AColor(100, 3, 1, 1)},
      {AColor(99.9999f, 2.9999f, 0.9999f, 1), {200, 6, 2, 135}, AColor(100, 3, 1, 1)},
      // 2.3 is 4.6 steps of 0.5 and 0.2 is 0.4 of one: 5 and 0.
      {AColor(100, 2.3f, 0.2f, 1), {200, 5, 0, 135}, AColor(100, 2.5f, 0, 1)},
      // A largest channel that rounds up to 256 steps moves to the next exponent.
      {AColor(255.9f, 1, 0, 1), {128, 1, 0, 137}, AColor(256, 2, 0, 1)},
      // Negative channels store 0; infinity the largest colour held.
      {AColor(1, -1, -0.5f, 1), {128, 0, 0, 129}, AColor(1, 0, 0, 1)},
      {AColor(INFINITY, 0, 0, 1), {255, 0, 0, 255}, AColor(static_cast<float>(0x1p127 - 0x1p119), 0, 0, 1)},
  });
}

TEST(PixelTypes, NaNStoresTheLowBound) {
  RGB32Bmp t;
  // NaN fails ordered comparisons, and converting it to an integer is undefined in C++, so the
  // clamp must replace it with a bound before the conversion.
  const float nan = std::nanf("");
  RGB32Bmp::fromColor(t, AColor(nan, nan, nan, nan));
  EXPECT_EQ(bytesOf(t), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  RGB64BmpSigned s;
  RGB64BmpSigned::fromColor(s, AColor(nan, 0, 0, 0));
  // For signed types the low bound is -32767, not 0.
  EXPECT_EQ(s.r, -32767);
}

// Lookups filter raw values and scale afterwards: raw times scale must give
// the read-back colour for every type (to the last bit or two).
TEST(PixelTypes, RawTimesScaleIsTheColour) {
  forEachPixelType([]<class T>() {
    SCOPED_TRACE(T::kName);
    T t;
    // The channels lie inside the 0 to 1 range and differ from one another, so neither a clamp nor
    // a swapped channel can hide.
    T::fromColor(t, AColor(0.8f, 0.35f, 0.1f, 0.6f));
    float raw[4];
    T::raw(t, raw);
    const AColor c = T::toColor(t);
    // Treats the colour as four consecutive floats starting at r, so AColor must keep the order r,
    // g, b, a.
    const float* want = &c.r;
    // raw also delivers red first, whatever the storage order. The fourth value must match as well
    // for types that make up their alpha.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(raw[i] * T::kRawScale[i], want[i], 2e-7f) << i;
  });
}
