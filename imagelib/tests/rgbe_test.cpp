/*
 * Checks the RGBE code from single pixels up to whole files: conversion between floats and four
 * bytes, run-length packets of one byte plane, header text, and scanlines in encoded or flat form.
 * Writers run into a byte buffer, and readers run over a MemFile built from bytes, so damaged
 * input can be spelled out by hand. A reader must take the header first, since that leaves the
 * stream at the first pixel. Pixels are compared as raw 32-bit words where possible, because a
 * float comparison could hide a changed byte.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "imagefile_support.h"
#include "kimage/rgbe.h"

using namespace KImage;
using imagetest::Bytes;
using imagetest::MemFile;
using imagetest::written;

namespace {

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Packs the bytes with red lowest and the exponent highest, whatever the host's byte order, to
// match the words the reader returns.
std::uint32_t word(const unsigned char b[4]) {
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

}  // namespace

// The largest component sets the shared exponent, stored with 128 added. For 1.0 = 0.5 * 2^1 that
// gives 129 and a mantissa of 0.5 * 256 = 128; 0.5 and 0.25 scale by the same factor to 64 and 32.
// Mantissas are cut, not rounded: 0.999 * 256 = 255.7 gives 255. A pixel whose largest component
// is negative, tiny or NaN becomes four zero bytes.
TEST(RGBE, PixelConversion) {
  struct Case {
    float r, g, b;
    unsigned char bytes[4];
  } cases[] = {
      {1.0f, 0.5f, 0.25f, {128, 64, 32, 129}},
      {0.999f, 0, 0, {255, 0, 0, 128}},
      {0, 0, 0, {0, 0, 0, 0}},
      {-1, -2, -3, {0, 0, 0, 0}},
      {1e-33f, 0, 0, {0, 0, 0, 0}},
      {0, 3.0f, 0, {0, 192, 0, 130}},
      {-1.0f, 1.0f, 0, {0x80, 128, 0, 129}},
      {NAN, 0, 0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    unsigned char b[4];
    FloatToRGBE(b, c.r, c.g, c.b);
    EXPECT_EQ(Bytes(b, b + 4), Bytes(c.bytes, c.bytes + 4)) << c.r << " " << c.g << " " << c.b;
  }
  float out[4] = {9, 9, 9, 9};
  const unsigned char half[4] = {128, 64, 32, 129};
  // Decoding gives 128 * 2^(129 - 136) = 1.0. With the last argument at 0 the fourth float is not
  // written, so the 9 must survive.
  RGBEToFloat(half, out, 0);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 0.5f);
  EXPECT_EQ(out[2], 0.25f);
  EXPECT_EQ(out[3], 9.0f);
  // Exponent 0 means black, whatever the mantissas say.
  const unsigned char zeroExponent[4] = {200, 100, 50, 0};
  RGBEToFloat(zeroExponent, out, 1);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_EQ(out[3], 1.0f);
  // Huge and infinite components stay defined.
  unsigned char b[4];
  FloatToRGBE(b, INFINITY, 1.0f, -INFINITY);
  EXPECT_EQ(b[0], 255);
  EXPECT_EQ(b[2], 1);  // the low byte of -255, as for any negative component
  EXPECT_EQ(b[3], 255);
  // 3e38 lies above 2^127, so its exponent would be 128 + 128 = 256, which does not fit a byte and
  // is held at 255.
  FloatToRGBE(b, 3e38f, 0, 0);
  EXPECT_EQ(b[3], 255);
  RGBEToFloat(b, out, 0);
  EXPECT_GT(out[0], 1e38f);
}

TEST(RGBE, ScanlinesRoundTripBitIdenticalInRawWords) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.0f, 4.0f);
  // 8 and 32767 are the narrowest and widest lines that get encoded; 7 and 32768 lie just outside
  // and are written flat.
  for (int width : {7, 8, 32767, 32768}) {
    const int lines = 3;
    std::vector<float> rgb(static_cast<std::size_t>(width) * lines * 3);
    // Of every 97 pixels the first 40 are equal and the rest random, so encoded lines hold both
    // runs and literals. Pixel 0 is always 0.5, whose bytes are all 128, so a flat file cannot
    // look like the 2, 2 marker.
    for (std::size_t i = 0; i < rgb.size(); i++) rgb[i] = (i / 3) % 97 < 40 ? 0.5f : u(rng);
    const Bytes file = written([&](FILE* f) {
      ASSERT_EQ(WriteRGBEHeader(f, width, lines, nullptr), 0);
      ASSERT_EQ(WriteRGBEPixelsRLE(f, rgb.data(), width, lines), 0);
    });
    MemFile m(file);
    int w = 0, h = 0;
    ASSERT_EQ(ReadRGBEHeader(m.f, &w, &h, nullptr), 0);
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, lines);
    // The header's length varies with the digits of the width, so the start of the pixels is taken
    // from the stream.
    const long pixelsAt = std::ftell(m.f);
    const bool encoded = width >= 8 && width <= 32767;
    EXPECT_EQ(file[pixelsAt] == 2 && file[pixelsAt + 1] == 2, encoded) << width;
    if (!encoded) {
      EXPECT_EQ(file.size() - pixelsAt, static_cast<std::size_t>(width) * lines * 4) << width;
    }
    std::vector<std::uint32_t> words(static_cast<std::size_t>(width) * lines);
    ASSERT_EQ(ReadRGBEWordsRLE(m.f, words.data(), width, lines), 0) << width;
    for (std::size_t i = 0; i < words.size(); i++) {
      unsigned char b[4];
      FloatToRGBE(b, rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
      ASSERT_EQ(words[i], word(b)) << width << " pixel " << i;
    }
    // The float reader agrees with the word reader.
    MemFile again(file);
    ASSERT_EQ(ReadRGBEHeader(again.f, &w, &h, nullptr), 0);
    std::vector<float> back(static_cast<std::size_t>(width) * lines * 4);
    ASSERT_EQ(ReadRGBEPixelsRLE(again.f, back.data(), width, lines, 1), 0);
    unsigned char b[4];
    FloatToRGBE(b, rgb[3], rgb[4], rgb[5]);
    float expect[4];
    RGBEToFloat(b, expect, 1);
    // Compares pixel 1, at float 4 because the last argument of 1 asks for four floats per pixel.
    // The fourth float is compared too.
    EXPECT_EQ(std::memcmp(&back[4], expect, sizeof expect), 0);
  }
}

// A count above 128 is a run of count - 128 copies of the next byte; a count up to 128 announces
// that many literal bytes. Runs stop at 127, so 200 equal bytes become 127 + 73, written as 255
// and 201. Two or three equal bytes become a run only when nothing but a run or the end follows
// them from the packet's start; after a 5, the pair 6, 6 stays literal.
TEST(RGBE, PlaneEncoding) {
  struct Case {
    const char* what;
    Bytes plane;
    Bytes packets;
  } cases[] = {
      {"200 equal", Bytes(200, 9), {255, 9, 201, 9}},
      {"short run before a run", {1, 1, 2, 2, 2, 2}, {130, 1, 132, 2}},
      {"three before a run", {1, 1, 1, 2, 2, 2, 2, 2}, {131, 1, 133, 2}},
      {"literal before a run", {1, 2, 3, 3, 3, 3}, {2, 1, 2, 132, 3}},
      {"short run alone at the end", {5, 6, 6}, {3, 5, 6, 6}},
      {"two equal alone", {4, 4}, {130, 4}},
      {"one byte", {7}, {1, 7}},
  };
  for (const Case& c : cases) {
    // Room for the worst case, where each literal packet of up to 128 bytes adds one count byte.
    Bytes out(c.plane.size() + c.plane.size() / 128 + 2);
    const int n = encodeRGBEPlane(c.plane.data(), static_cast<int>(c.plane.size()), out.data());
    out.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(out, c.packets) << c.what;
  }
  Bytes ramp(300);
  for (int i = 0; i < 300; i++) ramp[i] = static_cast<unsigned char>(i);
  Bytes out(300 + 300 / 128 + 2);
  // No neighbours are equal, so 300 bytes split into literals of 128, 128 and 44. Three counts
  // make 303 bytes, with the counts at 0, 129 and 258.
  ASSERT_EQ(encodeRGBEPlane(ramp.data(), 300, out.data()), 303);
  EXPECT_EQ(out[0], 128);
  EXPECT_EQ(out[129], 128);
  EXPECT_EQ(out[258], 44);
}

TEST(RGBE, HeaderWritten) {
  RGBEHeaderInfo all;
  all.valid = 7;
  std::strcpy(all.programType, "RGBE");
  EXPECT_EQ(written([&](FILE* f) { WriteRGBEHeader(f, 640, 480, &all); }),
            text("#?RGBE\nGAMMA=1\nEXPOSURE=1\nFORMAT=32-bit_rle_rgbe\n\n-Y 480 +X 640\n"));
  RGBEHeaderInfo exposure;
  // Only the flagged fields are written, but the magic and FORMAT lines appear even without any
  // info.
  exposure.valid = RGBEHeaderInfo::HasExposure;
  exposure.exposure = 0.5f;
  EXPECT_EQ(written([&](FILE* f) { WriteRGBEHeader(f, 2, 3, &exposure); }),
            text("#?RGBE\nEXPOSURE=0.5\nFORMAT=32-bit_rle_rgbe\n\n-Y 3 +X 2\n"));
  EXPECT_EQ(written([&](FILE* f) { WriteRGBEHeader(f, 2, 3, nullptr); }),
            text("#?RGBE\nFORMAT=32-bit_rle_rgbe\n\n-Y 3 +X 2\n"));
  MemFile readOnly({0});
  EXPECT_EQ(WriteRGBEHeader(readOnly.f, 1, 1, nullptr), -1);
  // Zero pixels are no failure, even on a stream that refuses writes.
  EXPECT_EQ(WriteRGBEPixels(readOnly.f, all.programType[0] ? &all.gamma : nullptr, 0), 0);
}

TEST(RGBE, HeadersRead) {
  const std::string longLine(200, 'x');
  struct Case {
    const char* what;
    std::string header;
    // The first number of the size line is the height and the second the width, whichever axis
    // letters stand before them. So "+X 640 -Y 480" reads as 480 wide and 640 high.
    int result, width, height;
    // Bits of the fields found: 1 for the program, 2 for gamma, 4 for exposure. Fields that are
    // absent keep their defaults, an empty name and 1.
    std::uint32_t valid;
    const char* program;
    float gamma, exposure;
  } cases[] = {
      {"full", "#?RADIANCE\nGAMMA=2.2\nEXPOSURE=0.5\nFORMAT=32-bit_rle_rgbe\n\n-Y 480 +X 640\n", 0, 640, 480, 7,
       "RADIANCE", 2.2f, 0.5f},
      {"no magic", "FORMAT=32-bit_rle_rgbe\n\n-Y 4 +X 6\n", 0, 6, 4, 0, "", 1, 1},
      {"no format", "#?RGBE\n\n-Y 4 +X 6\n", 0, 6, 4, 1, "RGBE", 1, 1},
      {"other format", "#?RGBE\nFORMAT=32-bit_rle_xyze\n\n+Y 480 -X 640\n", 0, 640, 480, 1, "RGBE", 1, 1},
      {"axes swapped", "#?RGBE\n\n+X 640 -Y 480\n", 0, 480, 640, 1, "RGBE", 1, 1},
      {"later values win", "#?A\nGAMMA=1.5\nGAMMA=2\n\n-Y 1 +X 1\n", 0, 1, 1, 3, "A", 2, 1},
      {"long program", "#?ABCDEFGHIJKLMNOPQRST\n\n-Y 1 +X 1\n", 0, 1, 1, 1, "ABCDEFGHIJKLMNO", 1, 1},
      {"program and blank", "#?RGBE version 2\n\n-Y 1 +X 1\n", 0, 1, 1, 1, "RGBE", 1, 1},
      {"long line in pieces", "#?RGBE\n" + longLine + "\n\n-Y 2 +X 3\n", 0, 3, 2, 1, "RGBE", 1, 1},
      {"CR LF does not end it", "#?RGBE\r\n\r\n\n-Y 2 +X 3\n", 0, 3, 2, 1, "RGBE", 1, 1},
      {"ends inside the header", "#?RGBE\nFORMAT=32-bit_rle_rgbe\n", -1, 0, 0, 0, "", 0, 0},
      {"no size line", "#?RGBE\n\n", -1, 0, 0, 0, "", 0, 0},
      {"bad size line", "#?RGBE\n\nY 4 X 6\n", -1, 0, 0, 0, "", 0, 0},
      {"negative size", "#?RGBE\n\n-Y -4 +X 6\n", -1, 0, 0, 0, "", 0, 0},
      {"oversized", "#?RGBE\n\n-Y 4 +X 99999999\n", -1, 0, 0, 0, "", 0, 0},
      {"empty file", "", -1, 0, 0, 0, "", 0, 0},
      {"NUL line", std::string("#?RGBE\n\0abc\n\n-Y 1 +X 1\n", 20), -1, 0, 0, 0, "", 0, 0},
  };
  for (const Case& c : cases) {
    MemFile m(text(c.header));
    int w = -5, h = -5;
    RGBEHeaderInfo info;
    EXPECT_EQ(ReadRGBEHeader(m.f, &w, &h, &info), c.result) << c.what;
    // After a refused header the outputs are not checked.
    if (c.result != 0) continue;
    EXPECT_EQ(w, c.width) << c.what;
    EXPECT_EQ(h, c.height) << c.what;
    EXPECT_EQ(info.valid, c.valid) << c.what;
    EXPECT_STREQ(info.programType, c.program) << c.what;
    EXPECT_FLOAT_EQ(info.gamma, c.gamma) << c.what;
    EXPECT_FLOAT_EQ(info.exposure, c.exposure) << c.what;
    MemFile again(text(c.header));
    EXPECT_EQ(ReadRGBEHeader(again.f, &w, &h, nullptr), 0) << c.what;
  }
}

TEST(RGBE, DamagedScanlines) {
  const Bytes marker8 = {2, 2, 0, 8};
  auto plane = [](Bytes b, const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
    return b;
  };
  // One encoded line of 8 pixels: the marker with the width in its last two bytes, then four
  // planes, each a run of 136 - 128 = 8 equal bytes.
  const Bytes good = plane(plane(plane(plane(marker8, {136, 10}), {136, 20}), {136, 30}), {136, 129});
  struct Case {
    const char* what;
    Bytes data;
    int lines;
    int result;
    // An encoded line is stored only once all four planes decode, so a bad second line leaves 8
    // words. Flat data is kept by whole pixels: 31 bytes hold 7 of them, giving 8 + 7 = 15.
    int stored;  // words written before the end or the failure
  } cases[] = {
      {"two good lines", plane(good, good), 2, 0, 16},
      // A marker of another width before planes that would decode whole.
      {"wrong width", plane(good, plane({2, 2, 0, 9}, Bytes(good.begin() + 4, good.end()))), 2, -1, 8},
      {"wrong width's high byte", plane(good, plane({2, 2, 1, 8}, Bytes(good.begin() + 4, good.end()))), 2, -1, 8},
      {"narrower", plane(good, plane({2, 2, 0, 7}, Bytes(good.begin() + 4, good.end()))), 2, -1, 8},
      {"count zero", plane(good, plane(marker8, {0, 1})), 2, -1, 8},
      {"run too long", plane(good, plane(marker8, {137, 1})), 2, -1, 8},
      {"literal too long", plane(good, plane(marker8, {9, 1, 2, 3, 4, 5, 6, 7, 8, 9})), 2, -1, 8},
      {"cut inside a plane", plane(good, plane(marker8, {136, 10, 4, 1})), 2, -1, 8},
      {"cut in the marker", plane(good, {2, 2}), 2, -1, 8},
      // A line that is not encoded turns the rest over to flat pixels, its
      // own first four bytes included.
      {"flat from the second line", plane(good, Bytes(32, 0x81)), 2, 0, 16},
      {"flat from third byte 128", plane(good, plane({2, 2, 0x80, 8}, Bytes(28, 0x81))), 2, 0, 16},
      {"flat cut short", plane(good, Bytes(31, 0x81)), 2, -1, 15},
      {"flat first line", Bytes(32, 0x81), 1, 0, 8},
  };
  for (const Case& c : cases) {
    MemFile m(c.data);
    // The filler marks words never written; none of the test lines decodes to it.
    std::vector<std::uint32_t> words(8 * c.lines, 0xDEADBEEF);
    EXPECT_EQ(ReadRGBEWordsRLE(m.f, words.data(), 8, c.lines), c.result) << c.what;
    for (int i = 0; i < c.stored; i++) EXPECT_NE(words[i], 0xDEADBEEFu) << c.what << " " << i;
    for (int i = c.stored; i < 8 * c.lines; i++) EXPECT_EQ(words[i], 0xDEADBEEFu) << c.what << " " << i;
    if (c.stored > 0 && c.data[0] == 2) {
      // Bytes 10, 20, 30 and 129 are 0A, 14, 1E and 81 in hex, with red lowest.
      EXPECT_EQ(words[0], 0x811E140Au) << c.what;
    }
  }
  MemFile flat(Bytes(16, 0x81));
  std::vector<std::uint32_t> w(4);
  // Takes all 16 bytes, so the reads after it start at the end of the data. Asking for one more
  // pixel fails there, while asking for none succeeds.
  EXPECT_EQ(ReadRGBEWords(flat.f, w.data(), 4), 0);
  EXPECT_EQ(ReadRGBEWords(flat.f, w.data(), 1), -1);
  EXPECT_EQ(ReadRGBEWords(flat.f, w.data(), 0), 0);
  float f[3];
  EXPECT_EQ(ReadRGBEPixels(flat.f, f, 1, 0), -1);
}
