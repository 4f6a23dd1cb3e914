// Reading regions through the pixel-buffer interface: every value kind in
// every pixel format, byte order, alpha, mappers and refused requests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "kalo/colormapper.h"
#include "kalo/pixelmapper.h"
#include "regiontest.h"

using namespace KUtils;
using namespace regiontest;

namespace {

// Writes known values straight into the channel buffers of small regions, reads them back through
// getPixels and getPixels2 in a chosen pixel format, and compares the raw bytes with expected
// ones. The value tables go through OnePixel, while requests, mappers and interface lookup use the
// 4 by 3 region of the PixelRead fixture. The free convert routines are held to the same
// conversion rules without a region. Destinations are mostly filled with a marker first, so that
// bytes left unwritten show up in the comparison.
std::vector<unsigned char> floats(std::initializer_list<float> v) {
  std::vector<unsigned char> out(v.size() * 4);
  std::memcpy(out.data(), std::data(v), out.size());
  return out;
}
// The numbers are stored in the machine's own byte order. A swapped 16-bit case therefore lists
// its colours in reverse, but does not reverse the two bytes of a value.
std::vector<unsigned char> shorts(std::initializer_list<std::uint16_t> v) {
  std::vector<unsigned char> out(v.size() * 2);
  std::memcpy(out.data(), std::data(v), out.size());
  return out;
}

// A one-pixel region: channel 0 holds the value, channel 1 (colour) an alpha.
struct OnePixel {
  RegionPtr r{new KLRegionData};
  // Channels and rectangle are set before allocateBuffers, and the values are copied last because
  // they go into the buffers that call provides.
  OnePixel(int type, const void* value, float alpha = -1.0f) {
    r->setChannelCount(2);
    r->setChannelInfo(0, type, 40, "Value");
    r->setChannelInfo(1, kChannelTypeColor, kAliasImageAlpha, "Alpha");
    RegionRect rect{0, 0, 1, 1, 0, 0};
    r->setRegion(&rect);
    r->allocateBuffers();
    // Copies as many bytes as the channel type holds, so value must point to at least that much:
    // one float for type 1, four for a colour with alpha.
    std::memcpy(r->getChannelBuffer(0)->element(0), value, static_cast<size_t>(channelTypeSize(type)));
    // The alpha channel is itself a colour, so the one alpha is stored three times and a read
    // takes the mean of the three.
    const float a[3] = {alpha, alpha, alpha};
    std::memcpy(r->getChannelBuffer(1)->element(0), a, 12);
  }
  std::vector<unsigned char> read(int format, int byteOrder, int mode, bool withAlpha) {
    // The vector is exactly one pixel long in the requested format, the smallest destination that
    // can be accepted.
    std::vector<unsigned char> out(static_cast<size_t>(pixelFormatSize(format)), 0xAB);
    RegionRect rect{0, 0, 1, 1, 0, 0};
    // An alpha index of -1 asks for a read without an alpha channel.
    const int ok = r->getPixels2(0, withAlpha ? 1 : -1, &rect, format, static_cast<int>(out.size()), out.data(),
                                 byteOrder, 0, nullptr, mode);
    // The call returns 1 even for a format it does not write, so only the 0xAB fill tells those
    // cases apart.
    EXPECT_EQ(ok, 1);
    return out;
  }
};

struct FormatCase {
  const char* what;
  int type;
  std::vector<float> value;  // the channel value (an integer is given as its float bits below)
  // Used in place of value when type is kChannelTypeInt; value is then left empty.
  std::int32_t integer;
  float alpha;  // < 0: no alpha channel
  // Byte order 1 reverses red, green and blue, while alpha stays last. Mode 2 leaves two-float and
  // vector channels unshifted, but only in the float formats.
  int format, byteOrder, mode;
  // One entry for each byte of the format, so its length must equal pixelFormatSize(format).
  std::vector<unsigned char> expected;
};

TEST(PixelFormats, ValuesInEveryFormat) {
  const unsigned char U = 0xAB;  // destination bytes a format does not write
  // The 8-bit formats multiply by 256, drop the fraction and clamp: 0.5 gives 128, 0.25 gives 64
  // and 1.0 is held at 255. The 16-bit ones do the same with 65536, so 0.25 gives 16384. Grey is
  // the mean of the three colours. Integer bits go in turn to red, green and blue, the lowest
  // weighing a half and the next round a quarter, so 1 gives red 128 and 8 gives red 64.
  const std::vector<FormatCase> cases = {
      {"colour 8-bit", 2, {1.0f, 0.5f, 0.0f}, 0, -1, 200, 0, 1, {255, 128, 0}},
      {"colour 8-bit swapped", 2, {1.0f, 0.5f, 0.0f}, 0, -1, 200, 1, 1, {0, 128, 255}},
      {"red swapped", 2, {1.0f, 0.0f, 0.0f}, 0, -1, 200, 1, 1, {0, 0, 255}},
      {"byte order 2 is not a swap", 2, {1.0f, 0.0f, 0.0f}, 0, -1, 200, 2, 1, {255, 0, 0}},
      {"quantisation", 2, {0.99999f, -3.0f, 7.0f}, 0, -1, 200, 0, 1, {255, 0, 255}},
      {"colour RGBA without alpha", 2, {1.0f, 0.5f, 0.0f}, 0, -1, 300, 0, 1, {255, 128, 0, 255}},
      {"colour RGBA with alpha", 2, {0.25f, 0.5f, 0.75f}, 0, 0.5f, 300, 1, 1, {192, 128, 64, 128}},
      {"colour 16-bit", 2, {0.5f, 1.0f, 0.0f}, 0, -1, 201, 0, 1, shorts({32768, 65535, 0})},
      {"colour 16-bit swapped", 2, {0.5f, 1.0f, 0.0f}, 0, -1, 201, 1, 1, shorts({0, 65535, 32768})},
      {"colour 16-bit RGBA", 2, {0.5f, 1.0f, 0.0f}, 0, 0.25f, 301, 0, 1, shorts({32768, 65535, 0, 16384})},
      {"colour float unclamped", 2, {1.0f, -2.0f, 3.5f}, 0, -1, 203, 0, 1, floats({1.0f, -2.0f, 3.5f})},
      {"float formats are never swapped", 2, {1.0f, 0.0f, 0.0f}, 0, -1, 203, 1, 1, floats({1, 0, 0})},
      {"colour RGBA float", 2, {1.0f, 0.0f, 0.0f}, 0, 0.5f, 303, 0, 1, floats({1, 0, 0, 0.5f})},
      {"colour as grey", 2, {1.0f, 0.5f, 0.0f}, 0, -1, 100, 0, 1, {128}},
      {"colour as grey float", 2, {0.3f, 0.3f, 0.3f}, 0, -1, 104, 0, 1, floats({(0.3f + 0.3f + 0.3f) * 0.33333334f})},
      {"half formats are not written", 2, {1.0f, 1.0f, 1.0f}, 0, -1, 202, 0, 1, {U, U, U, U, U, U}},
      {"integer grey only for integers", 2, {1.0f, 1.0f, 1.0f}, 0, -1, 102, 0, 1, {U, U, U, U}},
      {"float grey", 1, {0.5f}, 0, -1, 100, 0, 1, {128}},
      {"float 16-bit", 1, {0.5f}, 0, -1, 101, 0, 1, shorts({32768})},
      {"float RGBA with alpha", 1, {0.5f}, 0, 0.25f, 300, 0, 1, {128, 128, 128, 64}},
      {"float as float", 1, {-7.25f}, 0, -1, 104, 0, 1, floats({-7.25f})},
      {"integer 1 is red", 4, {}, 1, -1, 200, 0, 1, {128, 0, 0}},
      {"integer 2 is green", 4, {}, 2, -1, 200, 0, 1, {0, 128, 0}},
      {"integer 4 is blue", 4, {}, 4, -1, 200, 0, 1, {0, 0, 128}},
      {"integer 8 is the next red bit", 4, {}, 8, -1, 200, 0, 1, {64, 0, 0}},
      {"integer colour swapped", 4, {}, 1, -1, 200, 1, 1, {0, 0, 128}},
      {"integer colour float", 4, {}, 7, 0.5f, 303, 0, 1, floats({0.5f, 0.5f, 0.5f, 0.5f})},
      {"integer low byte", 4, {}, 0x12345, -1, 100, 0, 1, {0x45}},
      {"integer low 16 bits", 4, {}, 0x12345, -1, 101, 0, 1, shorts({0x2345})},
      {"integer as integer", 4, {}, -5, -1, 102, 0, 1, {0xFB, 0xFF, 0xFF, 0xFF}},
      {"integer as float", 4, {}, -5, -1, 104, 0, 1, floats({-5.0f})},
      {"two floats 8-bit", 3, {0.25f, -0.25f}, 0, -1, 200, 0, 1, {192, 64, 0}},
      {"two floats float unshifted", 3, {0.25f, -0.25f}, 0, -1, 203, 0, 2, floats({0.25f, -0.25f, 0.0f})},
      {"two floats float shifted", 3, {0.25f, -0.25f}, 0, -1, 203, 0, 1, floats({0.75f, 0.25f, 0.0f})},
      {"two floats 8-bit ignore the mode", 3, {0.25f, -0.25f}, 0, -1, 200, 0, 2, {192, 64, 0}},
      {"two floats grey", 3, {0.25f, 0.5f}, 0, -1, 100, 0, 1, {224}},
      {"two floats grey float", 3, {0.25f, 0.5f}, 0, -1, 104, 0, 1, floats({0.375f})},
      {"two floats grey float unshifted", 3, {0.25f, 0.5f}, 0, -1, 104, 0, 2, floats({0.75f})},
      {"vector shifted", 5, {0.0f, 0.0f, -1.0f}, 0, -1, 203, 0, 1, floats({0.5f, 0.5f, 0.0f})},
      {"vector unshifted", 5, {0.0f, 0.0f, -1.0f}, 0, -1, 203, 0, 2, floats({0.0f, 0.0f, -1.0f})},
      {"vector 8-bit", 5, {1.0f, -1.0f, 0.0f}, 0, -1, 200, 0, 1, {255, 0, 128}},
      {"colour with alpha", 6, {1.0f, 0.0f, 0.0f, 0.5f}, 0, 0.25f, 300, 0, 1, {255, 0, 0, 128}},
      {"colour with alpha float", 6, {0.5f, 0.25f, 0.0f, 0.75f}, 0, -1, 303, 0, 1, floats({0.5f, 0.25f, 0.0f, 0.75f})},
      {"colour with alpha as grey", 6, {0.5f, 0.25f, 0.75f, 1.0f}, 0, -1, 100, 0, 1, {128}},
  };
  // Shifted two-float channels add 0.5, so 0.25 and -0.25 become 0.75 and 0.25. Vectors are halved
  // first, so -1 becomes 0 and 0 becomes 0.5. For two-float grey, 0.25 and 0.5 give their sum 0.75
  // in mode 2, half of it in mode 1, and half plus 0.5 in 8 bits: 0.875 * 256 = 224.
  for (const FormatCase& c : cases) {
    const void* value = c.type == kChannelTypeInt ? static_cast<const void*>(&c.integer) : c.value.data();
    OnePixel p(c.type, value, c.alpha);
    // Zero counts as a given alpha; only a negative one leaves the channel out. A colour with
    // alpha keeps its own alpha even when the channel is passed, hence 128 and not 64 in that
    // case.
    EXPECT_EQ(p.read(c.format, c.byteOrder, c.mode, c.alpha >= 0.0f), c.expected) << c.what;
  }
}

TEST(PixelFormats, ColourWithAlphaGivesTheMeanOfItsAlphaInFloat) {
  // Alphas whose mean of three copies is not the alpha itself.
  int differing = 0;
  for (float a : {0.1f, 0.3f, 0.7f, 0.9f, 0.01f, 1.0f / 3.0f, 0.123f}) {
    // The comparison is exact to the bit, so the sum and the factor must be formed just as here. A
    // plain copy of the alpha can differ in the last bit.
    const float expectedAlpha = (a + a + a) * 0.33333334f;
    if (expectedAlpha != a) ++differing;
    const float value[4] = {0.5f, 0.25f, 2.0f, a};
    OnePixel p(kChannelTypeAColor, value);
    EXPECT_EQ(p.read(kPixelRGBAFloat, 0, 1, false), floats({0.5f, 0.25f, 2.0f, expectedAlpha})) << a;
  }
  EXPECT_GT(differing, 0) << "the alphas must tell the mean from the stored value";
}

// Colours read whole as RGBA floats, with every source of their alpha, from
// buffers whose chunks end inside rows (the colour's, the alpha's or both):
// every pixel of an inner rectangle is its own colour and the mean of
// three copies of its own alpha, chosen so that the mean is not the alpha.
TEST(PixelFormats, ColourRectanglesAsRGBAFloatAcrossChunks) {
  // One hundred pixels in rows of 20. A 64-byte chunk has room for five colours, four colours with
  // alpha or sixteen single floats, so it ends before a row does.
  constexpr int W = 20, H = 5;
  struct Case {
    const char* what;
    int type;        // the colour's
    int alphaType;   // -1: no alpha channel read
    int colorChunk;  // chunk limits in bytes (0: the region's own; 64: inside a row)
    int alphaChunk;
  };
  const Case cases[] = {
      {"colour, no alpha", kChannelTypeColor, -1, 0, 0},
      {"colour, no alpha, short chunks", kChannelTypeColor, -1, 64, 0},
      {"colour, one-float alpha", kChannelTypeColor, kChannelTypeFloat, 0, 0},
      {"colour, one-float alpha, short colour chunks", kChannelTypeColor, kChannelTypeFloat, 64, 0},
      {"colour, one-float alpha, short alpha chunks", kChannelTypeColor, kChannelTypeFloat, 0, 64},
      {"colour, colour alpha", kChannelTypeColor, kChannelTypeColor, 0, 0},
      {"colour, colour alpha, short alpha chunks", kChannelTypeColor, kChannelTypeColor, 1000, 64},
      {"colour, colour alpha, short colour chunks", kChannelTypeColor, kChannelTypeColor, 64, 1000},
      {"colour with alpha", kChannelTypeAColor, -1, 0, 0},
      {"colour with alpha, short chunks", kChannelTypeAColor, -1, 64, 0},
      {"colour with alpha ignores the alpha channel", kChannelTypeAColor, kChannelTypeFloat, 64, 64},
  };
  const float alphas[] = {0.1f, 0.3f, 0.7f, 0.9f, 0.01f, 1.0f / 3.0f, 0.123f};
  // Index k picks an independent alpha for the same pixel: 0 is the colour's own, 1 to 3 are those
  // of the alpha channel. The factor lifts some above 1, as for i = 1, k = 1: 0.7 * 2 = 1.4, so a
  // clamp would show.
  const auto alphaOf = [&](int i, int k) { return alphas[(i + k) % 7] * float(1 + i % 3); };
  for (const Case& c : cases) {
    RegionPtr r(new KLRegionData);
    r->setChannelCount(2);
    r->setChannelInfo(0, c.type, kAliasImageColor, "Colour");
    r->setChannelInfo(1, c.alphaType < 0 ? kChannelTypeFloat : c.alphaType, kAliasImageAlpha, "Alpha");
    const RegionRect all{0, 0, W, H, 0, 0};
    r->setRegion(&all);
    r->allocateBuffers();
    const int colorSize = channelTypeSize(c.type), alphaSize = channelTypeSize(r->getChannel(1)->type);
    if (c.colorChunk) {
      // Sets the buffer up again with the short chunk limit. This has to come before the values
      // are written below, since those go to the elements of the new layout.
      r->getChannelBuffer(0)->init(colorSize, c.colorChunk);
      r->getChannelBuffer(0)->reserve(W * H, colorSize, c.colorChunk, 1);
    }
    if (c.alphaChunk) {
      r->getChannelBuffer(1)->init(alphaSize, c.alphaChunk);
      r->getChannelBuffer(1)->reserve(W * H, alphaSize, c.alphaChunk, 1);
    }
    // If a chunk held a full row, the short-chunk cases would pass without ever crossing a chunk
    // end inside one.
    if (c.colorChunk == 64) {
      ASSERT_LT(r->getChannelBuffer(0)->getPerChunk(), W) << c.what;
    }
    if (c.alphaChunk == 64) {
      ASSERT_LT(r->getChannelBuffer(1)->getPerChunk(), W) << c.what;
    }
    for (int i = 0; i < W * H; i++) {
      // Negative and very large components show that the float format does not clamp. The fourth
      // value reaches the buffer only for a colour with alpha, because the copy stops at
      // colorSize.
      const float v[4] = {0.5f + float(i), -0.25f * float(i), float(i) * 1e30f, alphaOf(i, 0)};
      std::memcpy(r->getChannelBuffer(0)->element(i), v, static_cast<size_t>(colorSize));
      // A one-float alpha channel receives only the first of these, alphaOf(i, 1).
      const float a[3] = {alphaOf(i, 1), alphaOf(i, 2), alphaOf(i, 3)};
      std::memcpy(r->getChannelBuffer(1)->element(i), a, static_cast<size_t>(alphaSize));
    }
    // Leaves out the first row and the first and last columns: 18 by 4, or 72 pixels. Each row
    // thus starts and ends inside a stored row.
    const RegionRect inner{1, 1, W - 1, H, 0, 0};
    const int n = (W - 2) * (H - 1);
    // The extra float at the end is a guard that must still be -9 after the read.
    std::vector<float> out(n * 4 + 1, -9.0f);
    ASSERT_EQ(r->getPixels2(0, c.alphaType < 0 ? -1 : 1, &inner, kPixelRGBAFloat, n * 16, out.data(), 0, 0, nullptr, 0),
              1)
        << c.what;
    int differing = 0;
    for (int y = 1; y < H; y++)
      for (int x = 1; x < W - 1; x++) {
        // i counts in the region's rows of 20, while o counts in the packed output rows of 18.
        // Pixel (1, 2) is region element 41 and output pixel 18.
        const int i = x + y * W;
        const float* o = &out[std::size_t((x - 1) + (y - 1) * (W - 2)) * 4];
        // The alpha's three copies: the colour's own, none (opaque), one
        // float three times, or a colour's three.
        float t[3] = {1.0f, 1.0f, 1.0f};
        // The colour's own alpha is tested first because it wins over an alpha channel that is
        // also passed.
        for (int k = 0; k < 3; k++) {
          if (c.type == kChannelTypeAColor)
            t[k] = alphaOf(i, 0);
          else if (c.alphaType >= 0)
            t[k] = alphaOf(i, c.alphaType == kChannelTypeFloat ? 1 : 1 + k);
        }
        const float expected[4] = {0.5f + float(i), -0.25f * float(i), float(i) * 1e30f,
                                   (t[0] + t[1] + t[2]) * 0.33333334f};
        if (expected[3] != t[0]) ++differing;
        EXPECT_EQ(0, std::memcmp(o, expected, 16)) << c.what << " at (" << x << ", " << y << "): " << o[0] << " "
                                                   << o[1] << " " << o[2] << " " << o[3] << " against " << expected[3];
      }
    EXPECT_EQ(out[std::size_t(n) * 4], -9.0f) << c.what << ": written past the rectangle";
    // Without any alpha the mean is 3 * 0.33333334f, which rounds to exactly 1, so differing stays
    // 0 and the check would fail.
    if (c.alphaType >= 0 || c.type == kChannelTypeAColor) {
      EXPECT_GT(differing, 0) << c.what << ": the alphas must tell the mean from the stored value";
    }
  }
}

// The free routines write pixel i of a two-pixel destination in format f.
TEST(PixelFormats, FreeConversionRoutines) {
  const float colour[3] = {1.0f, 0.5f, 0.0f};
  const float acolour[4] = {0.25f, 0.5f, 0.75f, 0.5f};
  const float vec[3] = {0.0f, 1.0f, -1.0f};
  // These two sum to 0, so their float grey would be 0 in either mode. The pair in apart sums to
  // 0.75 and separates mode 1, 0.375, from mode 2, 0.75.
  const float two[2] = {0.25f, -0.25f};
  const float apart[2] = {0.25f, 0.5f};
  struct Case {
    const char* what;
    int format, byteOrder;
    std::function<void(void*, int, int)> write;  // (dst, format, byteOrder) into pixel 1
    std::vector<unsigned char> expected;
  };
  // Each lambda passes pixel index 1. In the swapped case 2 | 1 sets red and green to a half, so
  // the output reads {0, 128, 128}.
  const std::vector<Case> cases = {
      {"float as RGBA",
       300,
       0,
       [](void* d, int f, int o) { convertFloat(0.5f, 0.25f, d, f, 1, o); },
       {128, 128, 128, 64}},
      {"float as grey float", 104, 0, [](void* d, int f, int o) { convertFloat(-7.25f, 1.0f, d, f, 1, o); },
       floats({-7.25f})},
      {"colour with its alpha",
       300,
       0,
       [&](void* d, int f, int o) { convertColor(colour, 0.25f, d, f, 1, o); },
       {255, 128, 0, 64}},
      {"colour swapped", 200, 1, [&](void* d, int f, int o) { convertColor(colour, 1.0f, d, f, 1, o); }, {0, 128, 255}},
      {"colour as grey", 104, 0, [&](void* d, int f, int o) { convertColor(colour, 1.0f, d, f, 1, o); },
       floats({(1.0f + 0.5f + 0.0f) * 0.33333334f})},
      {"colour with alpha: the fourth component", 303, 0,
       [&](void* d, int f, int o) { convertAColor(acolour, d, f, 1, o); }, floats({0.25f, 0.5f, 0.75f, 0.5f})},
      {"colour with alpha 16-bit swapped", 301, 1, [&](void* d, int f, int o) { convertAColor(acolour, d, f, 1, o); },
       shorts({49152, 32768, 16384, 32768})},
      {"colour with alpha as grey", 100, 0, [&](void* d, int f, int o) { convertAColor(acolour, d, f, 1, o); }, {128}},
      {"vector shifted", 303, 0, [&](void* d, int f, int o) { convertVector(vec, 0.25f, d, f, 1, o, 1); },
       floats({0.5f, 1.0f, 0.0f, 0.25f})},
      {"vector unshifted", 203, 0, [&](void* d, int f, int o) { convertVector(vec, 1.0f, d, f, 1, o, 2); },
       floats({0.0f, 1.0f, -1.0f})},
      {"two floats 8-bit",
       300,
       0,
       [&](void* d, int f, int o) { convertFloat2(two, 0.5f, d, f, 1, o, 1); },
       {192, 64, 0, 128}},
      {"two floats float unshifted", 203, 0, [&](void* d, int f, int o) { convertFloat2(two, 1.0f, d, f, 1, o, 2); },
       floats({0.25f, -0.25f, 0.0f})},
      {"two floats grey float", 104, 0, [&](void* d, int f, int o) { convertFloat2(apart, 1.0f, d, f, 1, o, 1); },
       floats({0.375f})},
      {"two floats grey float unshifted", 104, 0,
       [&](void* d, int f, int o) { convertFloat2(apart, 1.0f, d, f, 1, o, 2); }, floats({0.75f})},
      {"two floats grey 8-bit", 100, 0, [&](void* d, int f, int o) { convertFloat2(two, 1.0f, d, f, 1, o, 1); }, {128}},
      {"integer colour", 300, 0, [](void* d, int f, int o) { convertInteger(1, 0.5f, d, f, 1, o); }, {128, 0, 0, 128}},
      {"integer colour swapped",
       200,
       1,
       [](void* d, int f, int o) { convertInteger(2 | 1, 1.0f, d, f, 1, o); },
       {0, 128, 128}},
      {"integer low 16 bits", 101, 0, [](void* d, int f, int o) { convertInteger(0x12345, 1.0f, d, f, 1, o); },
       shorts({0x2345})},
      {"integer as integer",
       102,
       0,
       [](void* d, int f, int o) { convertInteger(-5, 1.0f, d, f, 1, o); },
       {0xFB, 0xFF, 0xFF, 0xFF}},
      {"integer as float", 104, 0, [](void* d, int f, int o) { convertInteger(-5, 1.0f, d, f, 1, o); },
       floats({-5.0f})},
  };
  for (const Case& c : cases) {
    const size_t n = static_cast<size_t>(pixelFormatSize(c.format));
    std::vector<unsigned char> out(2 * n, 0xAB);
    c.write(out.data(), c.format, c.byteOrder);
    // A routine that ignored the index, or scaled it by a wrong pixel size, would spoil the fill
    // of pixel 0.
    EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + n), std::vector<unsigned char>(n, 0xAB))
        << c.what << ": pixel 0 untouched";
    EXPECT_EQ(std::vector<unsigned char>(out.begin() + n, out.end()), c.expected) << c.what;
  }
}

TEST(PixelFormats, MapUnpremultipliedDividesMapsAndMultipliesBack) {
  // The added 0.125 is what makes the order visible: with a pure doubling, dividing by alpha and
  // multiplying back would cancel out.
  struct Doubler : ColorMapper {
    void map(float out[3], const float in[3], double, void*, int) override {
      for (int k = 0; k < 3; k++) out[k] = in[k] * 2.0f + 0.125f;
    }
    int affectsBackground() const override { return 0; }
  } mapper;
  const float colour[3] = {0.25f, 0.5f, 0.75f};
  // Each component has its own alpha. For the first, 0.25 / 0.5 * 2 + 0.125 = 1.125, times 0.5
  // gives 0.5625; mapping without the division would give 0.625. A negative alpha still divides,
  // so only closeness to zero may switch it off.
  const float alpha[3] = {0.5f, 1e-7f, -0.25f};
  float out[3];
  mapUnpremultiplied(out, colour, alpha, &mapper, 0.0, nullptr);
  EXPECT_EQ(out[0], (0.25f / 0.5f * 2.0f + 0.125f) * 0.5f);
  EXPECT_EQ(out[1], 0.5f * 2.0f + 0.125f) << "a tiny alpha neither divides nor multiplies";
  EXPECT_EQ(out[2], (0.75f / -0.25f * 2.0f + 0.125f) * -0.25f);
}

TEST(PixelFormats, FormatSizes) {
  // The size is the number of components times the bytes of each: 203 has three of four bytes, 12
  // in all. Unknown codes such as 105 give 0. Format 202 has a size although reads do not write
  // it.
  const int sizes[][2] = {{100, 1},  {101, 2}, {102, 4}, {103, 2}, {104, 4},  {200, 3}, {201, 6}, {202, 6},
                          {203, 12}, {300, 4}, {301, 8}, {302, 8}, {303, 16}, {105, 0}, {0, 0}};
  for (const auto& s : sizes) EXPECT_EQ(pixelFormatSize(s[0]), s[1]) << s[0];
}

TEST(PixelFormats, NeighbouringIDsGetDistantColours) {
  float a[3], b[3];
  idColor(1000, a);
  idColor(1001, b);
  // Summed over the three components, so the difference may sit in just one of them.
  const float d = std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]);
  EXPECT_GE(d, 0.25f);
  idColor(-1, a);  // all 24 bits: 255/256 everywhere
  // Eight bits per component, weighing 1/2 down to 1/256, add up to 255/256, so a component stays
  // below 1.
  EXPECT_EQ(a[0], 255.0f / 256.0f);
  EXPECT_EQ(a[2], 255.0f / 256.0f);
}

class PixelRead : public ::testing::Test {
 protected:
  ColorChannelCallback rgb;
  AlphaChannelCallback alpha;
  RenderIDChannelCallback id;
  // The callbacks are declared above r because its initialiser takes their addresses; members are
  // built in that order and destroyed in reverse. The region spans 100 to 104 and 100 to 103, but
  // rectangles given to a read count from its corner.
  RegionPtr r = makeRegion({&rgb, &alpha, &id}, 100, 100, 104, 103);

  void SetUp() override {
    for (int py = 0; py < 3; py++)
      for (int px = 0; px < 4; px++) {
        // Red encodes the column and green the row, so a value read back tells which pixel it came
        // from.
        const float c[3] = {0.1f * px, 0.1f * py, 0.5f};
        std::memcpy(r->getChannelBuffer(0)->element(px + 4 * py), c, 12);
      }
  }
};

TEST_F(PixelRead, TooSmallDestinationIsRefusedAndLeftAlone) {
  std::vector<unsigned char> dst(16, 0xCD);
  RegionRect rect{0, 0, 2, 2, 0, 0};
  // Four pixels of four bytes need 16, so 15 is one byte short and nothing at all may be written,
  // not even the pixels that would fit.
  EXPECT_EQ(r->getPixels2(0, 1, &rect, 300, 15, dst.data(), 0, 0, nullptr, 1), 0);
  EXPECT_EQ(dst, std::vector<unsigned char>(16, 0xCD));
  EXPECT_EQ(r->getPixels2(0, 1, &rect, 300, 16, dst.data(), 0, 0, nullptr, 1), 1);
  EXPECT_NE(dst[15], 0xCD);
}

TEST_F(PixelRead, BadRequestsAreRefused) {
  std::vector<unsigned char> dst(1024, 0xCD);
  const int n = static_cast<int>(dst.size());
  const RegionRect inside{0, 0, 4, 3, 0, 0};
  // Each rectangle crosses just one edge of the 4 by 3 region: left, top, right, bottom. The
  // destination is large enough for all of them, so size cannot be the reason for the refusal.
  const RegionRect cases[] = {{-1, 0, 2, 2, 0, 0}, {0, -1, 2, 2, 0, 0}, {0, 0, 5, 2, 0, 0}, {0, 0, 2, 4, 0, 0}};
  for (const RegionRect& rect : cases) EXPECT_EQ(r->getPixels2(0, -1, &rect, 203, n, dst.data(), 0, 0, nullptr, 1), 0);
  // Channels run from 0 to 2. A value of -1 is valid only as the alpha index, where it means none.
  EXPECT_EQ(r->getPixels2(-1, -1, &inside, 203, n, dst.data(), 0, 0, nullptr, 1), 0);
  EXPECT_EQ(r->getPixels2(3, -1, &inside, 203, n, dst.data(), 0, 0, nullptr, 1), 0);
  EXPECT_EQ(dst, std::vector<unsigned char>(1024, 0xCD));
  // A rectangle grown without reallocation has no pixels behind it yet.
  RegionRect grown{100, 100, 110, 110, 0, 0};
  // setRegion alone changes the rectangle to 10 by 10, while the buffers were made for 12 pixels.
  // The read must be checked against what is stored, not only against the rectangle.
  r->setRegion(&grown);
  const RegionRect all{0, 0, 10, 10, 0, 0};
  EXPECT_EQ(r->getPixels2(0, -1, &all, 100, n, dst.data(), 0, 0, nullptr, 1), 0);
}

TEST_F(PixelRead, RowsComeFromTheirRegionPixels) {
  RegionRect rect{1, 1, 3, 3, 0, 0};
  // Output rows are packed with no gap: two pixels of three floats, so the second row starts at
  // float 6, and out[6 + 1] is the green of (1, 2).
  float out[2 * 2 * 3];
  ASSERT_EQ(r->getPixels(0, -1, &rect, 203, sizeof(out), out, 0, 0, nullptr), 1);
  EXPECT_FLOAT_EQ(out[0], 0.1f);  // (1, 1)
  EXPECT_FLOAT_EQ(out[1], 0.1f);
  EXPECT_FLOAT_EQ(out[3], 0.2f);      // (2, 1)
  EXPECT_FLOAT_EQ(out[6 + 1], 0.2f);  // (1, 2)
}

class Recorder : public PixelMapper {
 public:
  void mapPixel(float color[3], float alpha[3], int count, int x, int y, int flag) override {
    calls++;
    lastX = x;
    lastY = y;
    lastFlag = flag;
    lastCount = count;
    lastAlpha = alpha[0];
    // The changed red is what the reading test looks for in the output, which proves that the
    // mapper's result is used.
    color[0] = 1.0f;
  }
  // Adds up the counts passed in, so begins and ends equal the number of mapped reads only while
  // each read passes 1.
  void beginMapping(int count) override { begins += count; }
  void endMapping(int count) override { ends += count; }
  int calls = 0, begins = 0, ends = 0, lastX = -1, lastY = -1, lastFlag = -1, lastCount = -1;
  float lastAlpha = -1.0f;
};

TEST_F(PixelRead, MappersSeeColourChannelsOnly) {
  Recorder m;
  // The null entry comes first, so a read has to skip it and still reach the mapper behind it.
  PixelMapper* mappers[2] = {nullptr, &m};
  const float a[3] = {0.5f, 0.5f, 0.5f};
  // Element 2 + 4 * 2 = 10 is pixel (2, 2), the only one the rectangle covers.
  std::memcpy(r->getChannelBuffer(1)->element(2 + 4 * 2), a, 12);
  RegionRect rect{2, 2, 3, 3, 0, 0};
  float out[3];
  // The mode 0 given here arrives at the mapper as its flag. The coordinates it sees count from
  // the region's corner, 2 and not 102.
  ASSERT_EQ(r->getPixels2(0, 1, &rect, 203, sizeof(out), out, 0, 2, mappers, 0), 1);
  EXPECT_EQ(m.calls, 1);
  EXPECT_EQ(m.begins, 1);
  EXPECT_EQ(m.ends, 1);
  EXPECT_EQ(m.lastX, 2);
  EXPECT_EQ(m.lastY, 2);
  EXPECT_EQ(m.lastFlag, 0);
  EXPECT_EQ(m.lastCount, 1);
  EXPECT_EQ(m.lastAlpha, 0.5f);
  EXPECT_EQ(out[0], 1.0f);
  // getPixels takes no mode, and the mapper then gets flag 1.
  ASSERT_EQ(r->getPixels(0, 1, &rect, 203, sizeof(out), out, 0, 2, mappers), 1);
  EXPECT_EQ(m.lastFlag, 1);
  // The alpha channel (alias 125, and flagged so) and an integer channel are
  // read unmapped.
  const int before = m.calls;
  r->getPixels2(1, -1, &rect, 203, sizeof(out), out, 0, 2, mappers, 1);
  r->getPixels2(2, -1, &rect, 203, sizeof(out), out, 0, 2, mappers, 1);
  EXPECT_EQ(m.calls, before);
  // The two colour reads account for both, so the unmapped reads did not even begin a mapping.
  EXPECT_EQ(m.begins, 2);
}

TEST_F(PixelRead, PluginLookupAndChannelInfo) {
  PluginInterface* v1 = r->getInterface(PixelBufferInterface::kInterfaceID);
  PluginInterface* v2 = r->getInterface(PixelBufferInterface2::kInterfaceID);
  ASSERT_NE(v2, nullptr);
  // One object answers to both interface IDs, so code that asks for the older one reaches the same
  // region.
  EXPECT_EQ(v1, v2);
  EXPECT_EQ(r->getInterface(12345), nullptr);
  auto* pb = static_cast<PixelBufferInterface2*>(v2);
  // The region is its own plugin. The cast to PluginBase makes both sides the same pointer type
  // before they are compared.
  EXPECT_EQ(pb->getPlugin(), static_cast<PluginBase*>(r.get()));
  EXPECT_EQ(pb->getInterfaceID(), PixelBufferInterface2::kInterfaceID);
  EXPECT_STREQ(pb->getInterfaceName(), "EXT_PIXEL_BUFFER_INTERFACE2");
  EXPECT_EQ(pb->getWidth(), 4);
  EXPECT_EQ(pb->getHeight(), 3);
  EXPECT_EQ(pb->getChannelCount(), 3);
  PixelChannelInfo info{};
  // Channels keep the order in which the fixture listed its callbacks, so index 2 is the render ID
  // and 3 is past the end.
  EXPECT_EQ(pb->getChannelInfo(2, &info), 1);
  EXPECT_EQ(info.type, kChannelTypeInt);
  EXPECT_EQ(info.alias, kAliasRenderID);
  EXPECT_STREQ(info.name, "Render ID");
  EXPECT_EQ(pb->getChannelInfo(3, &info), 0);
  EXPECT_EQ(pb->findChannelByAlias(kAliasImageAlpha), 1);
  // An alias that no channel carries gives -1, the same value a read takes as no alpha.
  EXPECT_EQ(pb->findChannelByAlias(77), -1);
}

}  // namespace
