/*
 * Builds small DDS files in memory, decodes them with readDDS and compares the pixels, result
 * codes and image description with values worked out by hand. A Header is filled in by a helper or
 * by the test, dds() lays it out as bytes with the pixel data behind it, and decode() passes those
 * bytes through a MemFile into a RecordingBuffer that the checks read. The last test also writes
 * real files, because LoadDDSFile and LoadDDSHeader take a path and use result codes of their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "imagefile_support.h"
#include "kimage/ddsreader.h"
#include "kutils/byteorder.h"

using namespace KImage;
using imagetest::Bytes;
using imagetest::MemFile;
using imagetest::RecordingBuffer;

namespace {

// Reads the first four characters as a little-endian number, so storing it again with storeLE32
// puts the letters in the file in their written order. The string must hold at least four bytes.
std::uint32_t cc(const char* c) { return KUtils::loadLE32(reinterpret_cast<const unsigned char*>(c)); }

// The defaults describe a valid 4 x 4 header that still lacks a fourCC. Tests change a single
// field to get a header that is wrong in just that respect.
struct Header {
  std::uint32_t width = 4, height = 4, pfFlags = 0x4, fourCC = 0, bits = 0;
  std::uint32_t masks[4] = {0, 0, 0, 0};
  std::uint32_t size = 124, pfSize = 32, flags = 0x1007;
};

// Offsets count from the start of the file, so the 4-byte magic and the 124-byte description end
// at 128, where the data begins. Header fields that are not stored here stay zero.
Bytes dds(const Header& h, const Bytes& data = {}) {
  Bytes b(128, 0);
  std::memcpy(b.data(), "DDS ", 4);
  KUtils::storeLE32(&b[4], h.size);
  KUtils::storeLE32(&b[8], h.flags);
  KUtils::storeLE32(&b[12], h.height);
  KUtils::storeLE32(&b[16], h.width);
  KUtils::storeLE32(&b[76], h.pfSize);
  KUtils::storeLE32(&b[80], h.pfFlags);
  KUtils::storeLE32(&b[84], h.fourCC);
  KUtils::storeLE32(&b[88], h.bits);
  for (int k = 0; k < 4; k++) KUtils::storeLE32(&b[92 + 4 * k], h.masks[k]);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Header compressed(const char* code, std::uint32_t w = 4, std::uint32_t h = 4) {
  Header x;
  x.fourCC = cc(code);
  x.width = w;
  x.height = h;
  return x;
}

// Leaves fourCC at zero and makes the image 2 x 1, so the data needs bits / 4 bytes: 4 bytes at 16
// bits, 8 at 32.
Header masked(std::uint32_t flags, std::uint32_t bits, std::uint32_t r, std::uint32_t g, std::uint32_t b,
              std::uint32_t a) {
  Header x;
  x.width = 2;
  x.height = 1;
  x.pfFlags = flags;
  x.bits = bits;
  x.masks[0] = r, x.masks[1] = g, x.masks[2] = b, x.masks[3] = a;
  return x;
}

Bytes cut(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

// The MemFile has to outlive the read, so it is a local here. The return value is readDDS's own
// code, with 0 for success.
int decode(const Bytes& file, RecordingBuffer& img, IMGINFO* info = nullptr) {
  MemFile m(file);
  return readDDS(m.f, &img, info);
}

void expectPixel(const RecordingBuffer& img, int x, int y, std::initializer_list<float> rgba) {
  const float* p = img.at(x, y);
  int k = 0;
  for (float v : rgba) {
    EXPECT_FLOAT_EQ(p[k], v) << "pixel " << x << "," << y << " channel " << k;
    k++;
  }
}

// A colour block: two 5:6:5 colours and 2-bit indices, pixel 0 lowest.
Bytes colorBlock(std::uint16_t c0, std::uint16_t c1, std::uint32_t indices) {
  Bytes b = {static_cast<unsigned char>(c0),
             static_cast<unsigned char>(c0 >> 8),
             static_cast<unsigned char>(c1),
             static_cast<unsigned char>(c1 >> 8),
             0,
             0,
             0,
             0};
  // Each pixel takes two bits from the low end up: 0xE4 is 11 10 01 00 in binary, which gives
  // pixels 0 to 3 the indices 0, 1, 2, 3 and leaves the other twelve at 0.
  KUtils::storeLE32(&b[4], indices);
  return b;
}

}  // namespace

TEST(DDSReader, DXT1Palettes) {
  RecordingBuffer img;
  // Indices 0 1 2 3 in the first row.
  ASSERT_EQ(decode(dds(compressed("DXT1"), colorBlock(0xF800, 0x001F, 0xE4)), img), 0);
  expectPixel(img, 0, 0, {1, 0, 0, 1});
  expectPixel(img, 1, 0, {0, 0, 1, 1});
  // With the first endpoint numerically larger, the palette has four colours and index 2 is (2 *
  // c0 + c1) / 3, here two thirds red and one third blue.
  expectPixel(img, 2, 0, {2.0f / 3, 0, 1.0f / 3, 1});
  expectPixel(img, 3, 0, {1.0f / 3, 0, 2.0f / 3, 1});
  expectPixel(img, 0, 3, {1, 0, 0, 1});
  // The same two colours in the other order: 0x001F is below 0xF800, which selects the
  // three-colour palette, so index 2 becomes the mean and index 3 transparent black.
  RecordingBuffer swapped;
  ASSERT_EQ(decode(dds(compressed("DXT1"), colorBlock(0x001F, 0xF800, 0xE4)), swapped), 0);
  expectPixel(swapped, 2, 0, {0.5f, 0, 0.5f, 1});
  expectPixel(swapped, 3, 0, {0, 0, 0, 0});
  // Equal endpoints are the three-colour palette: index 3 is transparent
  // black, index 2 the endpoints' mean.
  RecordingBuffer equal;
  ASSERT_EQ(decode(dds(compressed("DXT1"), colorBlock(0x07E0, 0x07E0, 0xE4)), equal), 0);
  expectPixel(equal, 0, 0, {0, 1, 0, 1});
  expectPixel(equal, 2, 0, {0, 1, 0, 1});
  expectPixel(equal, 3, 0, {0, 0, 0, 0});
  // A 5 x 3 image reads two whole blocks and sets only its 15 pixels.
  RecordingBuffer small;
  Bytes two = colorBlock(0x07E0, 0x07E0, 0);
  const Bytes second = colorBlock(0x001F, 0x001F, 0);
  two.insert(two.end(), second.begin(), second.end());
  ASSERT_EQ(decode(dds(compressed("DXT1", 5, 3), two), small), 0);
  EXPECT_EQ(small.stores, 15);
  expectPixel(small, 3, 2, {0, 1, 0, 1});
  // Column 4 is the first column of the second block, so blue here shows that the reader moved on
  // by eight bytes.
  expectPixel(small, 4, 2, {0, 0, 1, 1});
}

TEST(DDSReader, DXTAlphaVariants) {
  auto alphaBlock = [](unsigned char a0, unsigned char a1, std::uint64_t indices) {
    Bytes b = {a0, a1, 0, 0, 0, 0, 0, 0};
    // The sixteen 3-bit indices fill 48 bits, stored low byte first after the two endpoint alphas.
    for (int k = 0; k < 6; k++) b[2 + k] = static_cast<unsigned char>(indices >> (8 * k));
    return b;
  };
  auto withColor = [](Bytes alpha, const Bytes& color) {
    alpha.insert(alpha.end(), color.begin(), color.end());
    return alpha;
  };
  const Bytes red = colorBlock(0xF800, 0xF800, 0);
  {
    RecordingBuffer img;  // indices 0..7 over the first eight pixels
    std::uint64_t idx = 0;
    // Pixel p gets index p. Pixels 4 to 7 lie in the second row, so index 7 is checked at (3, 1).
    for (int p = 0; p < 8; p++) idx |= static_cast<std::uint64_t>(p) << (3 * p);
    ASSERT_EQ(decode(dds(compressed("DXT5"), withColor(alphaBlock(255, 0, idx), red)), img), 0);
    expectPixel(img, 0, 0, {1, 0, 0, 1});
    expectPixel(img, 1, 0, {1, 0, 0, 0});
    // With a0 above a1 there are six steps between the endpoints: index 2 is (6 * 255 + 0) / 7, or
    // 6/7 after scaling, and index 7 is 1/7.
    expectPixel(img, 2, 0, {1, 0, 0, 6.0f / 7});
    expectPixel(img, 3, 1, {1, 0, 0, 1.0f / 7});
    RecordingBuffer five;
    // With a0 not above a1 only four steps lie between them, so index 2 is 1/5 and index 5 is 4/5,
    // while 6 and 7 are fixed at 0 and 1.
    ASSERT_EQ(decode(dds(compressed("DXT5"), withColor(alphaBlock(0, 255, idx), red)), five), 0);
    expectPixel(five, 2, 0, {1, 0, 0, 0.2f});
    expectPixel(five, 1, 1, {1, 0, 0, 0.8f});
    expectPixel(five, 2, 1, {1, 0, 0, 0});
    expectPixel(five, 3, 1, {1, 0, 0, 1});
  }
  {
    // Explicit alpha, premultiplied (DXT2): the colour is divided back.
    Bytes alpha = {0x05, 0x0F, 0, 0, 0, 0, 0, 0};  // pixels 0..3: 5, 0, 15, 0
    RecordingBuffer img;
    ASSERT_EQ(decode(dds(compressed("DXT2"), withColor(alpha, colorBlock(0x7800, 0x7800, 0))), img), 0);
    // 63488 is 0xF800, the full red field, so r is 15/31, about 0.484.
    const float r = 0x7800 / 63488.0f;
    // Dividing by an alpha of 1/3 gives about 1.45, so this also fixes that the result is not
    // clamped to 1.
    expectPixel(img, 0, 0, {r * 3.0f, 0, 0, 1.0f / 3});
    // Zero alpha cannot be divided by, and the stored colour is expected unchanged.
    expectPixel(img, 1, 0, {r, 0, 0, 0});
    expectPixel(img, 2, 0, {r, 0, 0, 1});
    RecordingBuffer straight;  // DXT3 keeps the colour
    ASSERT_EQ(decode(dds(compressed("DXT3"), withColor(alpha, colorBlock(0x7800, 0x7800, 0))), straight), 0);
    expectPixel(straight, 0, 0, {r, 0, 0, 1.0f / 3});
    // DXT4: interpolated and premultiplied.
    RecordingBuffer four;
    ASSERT_EQ(decode(dds(compressed("DXT4"), withColor(alphaBlock(51, 0, 0), colorBlock(0x7800, 0x7800, 0))), four), 0);
    expectPixel(four, 0, 0, {r * 5.0f, 0, 0, 0.2f});
  }
}

TEST(DDSReader, MaskedAndWidePixels) {
  // Each channel is its masked bits divided by the mask's maximum. Without an alpha mask alpha is
  // 1, and a zero colour mask reads as 0. In the A2B10G10R10 case the low ten bits must arrive in
  // red although the header lists them under the blue mask.
  struct Case {
    const char* what;
    Header header;
    Bytes data;
    float first[4], second[4];
  } cases[] = {
      {"R5G6B5", masked(0x40, 16, 0xF800, 0x07E0, 0x001F, 0), {0xFF, 0xFF, 0x00, 0xF8}, {1, 1, 1, 1}, {1, 0, 0, 1}},
      {"A8", masked(0x2, 8, 0, 0, 0, 0xFF), {255, 51}, {0, 0, 0, 1}, {0, 0, 0, 0.2f}},
      {"L8", masked(0x20000, 8, 0xFF, 0, 0, 0), {255, 102}, {1, 1, 1, 1}, {0.4f, 0.4f, 0.4f, 1}},
      {"A8L8", masked(0x20001, 16, 0xFF, 0, 0, 0xFF00), {0, 255, 255, 0}, {0, 0, 0, 1}, {1, 1, 1, 0}},
      {"R8G8B8", masked(0x40, 24, 0xFF0000, 0xFF00, 0xFF, 0), {0, 0, 255, 255, 0, 0}, {1, 0, 0, 1}, {0, 0, 1, 1}},
      {"A8R8G8B8",
       masked(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000),
       {0, 255, 0, 0, 0, 0, 0, 255},
       {0, 1, 0, 0},
       {0, 0, 0, 1}},
      {"A2B10G10R10",
       masked(0x41, 32, 0x3FF00000, 0x000FFC00, 0x3FF, 0xC0000000),
       {0xFF, 0x03, 0, 0xC0, 0, 0, 0xF0, 0x3F},
       {1, 0, 0, 1},
       {0, 0, 1, 0}},
      {"zero green mask", masked(0x40, 16, 0xF800, 0, 0x001F, 0), {0xFF, 0xFF, 0, 0}, {1, 0, 1, 1}, {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    RecordingBuffer img;
    ASSERT_EQ(decode(dds(c.header, c.data), img), 0) << c.what;
    for (int k = 0; k < 4; k++) {
      EXPECT_FLOAT_EQ(img.at(0, 0)[k], c.first[k]) << c.what << " " << k;
      EXPECT_FLOAT_EQ(img.at(1, 0)[k], c.second[k]) << c.what << " " << k;
    }
  }
  Header unorm;
  unorm.width = 1;
  unorm.height = 1;
  // Here the fourCC field holds a plain number instead of letters. The data for 36 is four
  // little-endian 16-bit values, each divided by 65535.
  unorm.fourCC = 36;
  RecordingBuffer u;
  ASSERT_EQ(decode(dds(unorm, {0xFF, 0xFF, 0, 0, 0, 0x80, 0xFF, 0xFF}), u), 0);
  expectPixel(u, 0, 0, {1, 0, 32768.0f / 65535, 1});
  unorm.fourCC = 113;
  RecordingBuffer half;
  // The halves are 0x3C00 = 1, 0xC000 = -2, 0x8001 and 0x7C00 = infinity. 0x8001 is a tiny
  // negative subnormal that must become negative zero; since -0 equals 0, only the signbit check
  // below can tell the sign.
  ASSERT_EQ(decode(dds(unorm, {0x00, 0x3C, 0x00, 0xC0, 0x01, 0x80, 0x00, 0x7C}), half), 0);
  expectPixel(half, 0, 0, {1, -2, -0.0f, INFINITY});
  EXPECT_TRUE(std::signbit(half.at(0, 0)[2]));
  unorm.fourCC = 116;
  Bytes floats(16);
  const float fv[4] = {0.5f, -3.0f, 1e10f, 0.25f};
  std::memcpy(floats.data(), fv, 16);
  RecordingBuffer f;
  ASSERT_EQ(decode(dds(unorm, floats), f), 0);
  expectPixel(f, 0, 0, {0.5f, -3.0f, 1e10f, 0.25f});
}

TEST(DDSReader, HeadersRefusedAndUnsupported) {
  Header dx10 = compressed("DX10");
  Bytes withExtension = dds(dx10, Bytes(20 + 64, 0));
  Header wrongSize;
  wrongSize.size = 125;
  Header pfSize;
  pfSize.pfSize = 31;
  Header magicSize = compressed("DXT1");
  magicSize.size = cc("DDS ");
  // 1 << 20 and 0x80000000 must be refused from the header with 2, whereas 65536 x 65536 further
  // down gets as far as the buffer and gives 4.
  Header wide = compressed("DXT1", 1u << 20, 4);
  Header tall = compressed("DXT1", 4, 0x80000000u);
  Header oddBits = masked(0x40, 12, 0xF00, 0xF0, 0xF, 0);
  Header unknown = compressed("ABCD");
  Header noFlags = masked(0, 32, 0, 0, 0, 0);
  Bytes badMagic = dds(compressed("DXT1"), Bytes(8, 0));
  badMagic[3] = 'X';
  // Code 2 stands for a malformed or truncated file, 3 for a readable header with a format that is
  // not decoded. The cut cases miss narrowly: 8 x 8 DXT1 needs four blocks, 32 bytes, and gets 30.
  struct Case {
    const char* what;
    Bytes file;
    int result;
  } cases[] = {
      {"bad magic", badMagic, 2},
      {"100 bytes", Bytes(100, 0x44), 2},
      {"header cut at 100", cut(dds(compressed("DXT1")), 100), 2},
      {"empty", {}, 2},
      {"description size", dds(wrongSize, Bytes(8, 0)), 2},
      {"pixel format size", dds(pfSize, Bytes(8, 0)), 2},
      {"size holds the magic", dds(magicSize, Bytes(8, 0)), 0},
      {"dx10", withExtension, 3},
      {"dx10 cut in its extension", dds(dx10, Bytes(10, 0)), 2},
      {"unknown fourcc", dds(unknown, Bytes(64, 0)), 3},
      {"twelve bits", dds(oddBits, Bytes(64, 0)), 3},
      {"no format flags", dds(noFlags, Bytes(64, 0)), 3},
      {"too wide", dds(wide, Bytes(8, 0)), 2},
      {"too tall", dds(tall, Bytes(8, 0)), 2},
      {"pixels cut short", dds(compressed("DXT1", 8, 8), Bytes(30, 0)), 2},
      {"masked pixels cut short", dds(masked(0x40, 16, 0xF800, 0x07E0, 0x1F, 0), {1, 2, 3}), 2},
  };
  for (const Case& c : cases) {
    RecordingBuffer img;
    EXPECT_EQ(decode(c.file, img), c.result) << c.what;
  }
  // Too large for the buffer: 4, the buffer could not be allocated.
  RecordingBuffer img;
  EXPECT_EQ(decode(dds(compressed("DXT1", 65536, 65536)), img), 4);
  EXPECT_EQ(readDDS(nullptr, &img, nullptr), 4);
  // A header-only call fills the description and reads no pixels.
  IMGINFO info;
  // No pixel data follows this header, so a result of 0 shows that none was asked for.
  MemFile m(dds(masked(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000)));
  EXPECT_EQ(readDDS(m.f, nullptr, &info), 0);
  EXPECT_EQ(info.width, 2);
  EXPECT_EQ(info.bitsPerPixel, 32);
  EXPECT_EQ(info.channels, 4);
  EXPECT_EQ(info.bytesPerPixel, 8);
  // The loaders turn the codes into image errors.
  const std::string path = imagetest::tempPath("t.dds");
  imagetest::writeFile(path, dds(unknown, Bytes(64, 0)));
  RecordingBuffer target;
  EXPECT_EQ(LoadDDSFile(path.c_str(), target, nullptr).getCode(), 5);
  // The file just refused with 5 for its format passes here, because the header call does not
  // judge whether the pixels can be decoded.
  EXPECT_EQ(LoadDDSHeader(path.c_str(), &info).getCode(), 0);
  imagetest::writeFile(path, Bytes(50, 'x'));
  EXPECT_EQ(LoadDDSHeader(path.c_str(), &info).getCode(), 3);
  // Removing the file makes the next load fail at opening, which has its own code, 1.
  unlink(path.c_str());
  KUtils::ErrorCode e = LoadDDSFile(path.c_str(), target, nullptr);
  EXPECT_EQ(e.getCode(), 1);
  EXPECT_STREQ(e.getHead()->source, "LoadDDSFile");
}
