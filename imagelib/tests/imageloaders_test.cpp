// The loaders of single formats and the loading entry points, on files the
// tests write through the formats' own libraries or byte by byte.
#include <ImfChannelList.h>
#include <ImfFloatAttribute.h>
#include <ImfOutputFile.h>
#include <ImfRgbaFile.h>
#include <ImfVecAttribute.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "imagefile_support.h"
#include "kimage/imageformats.h"
#include "kimage/imageload.h"
#include "kimage/imageloaders.h"
#include "kimage/rgbe.h"
#include "kimage/tileloaders.h"
#include "loader_fixtures.h"

using namespace KImage;
using imagetest::Bytes;
using imagetest::RecordingBuffer;
using loaderfixtures::sampleAt;

namespace {

// Owns a file on disk for the length of a scope. The destructor also runs when a failed ASSERT
// returns from the test early, so the path is unlinked on that way out too.
struct TempFile {
  explicit TempFile(const std::string& name, const Bytes& b = {}) : path(imagetest::tempPath(name)) {
    // With no bytes given, no file is created and only the path is held. The EXR and TIFF tests
    // rely on this and let the formats' own libraries write to that path.
    if (!b.empty()) imagetest::writeFile(path, b);
  }
  ~TempFile() { unlink(path.c_str()); }
  const char* c_str() const { return path.c_str(); }
  std::string path;
};

float byteValue(unsigned v) { return static_cast<float>(v) / 255.0f; }

// Checks the four floats of one pixel and prints its coordinates on failure. The default tolerance
// is far below one 8-bit step, about 0.0039, so a sample that is off by one fails. The lossy JPEG
// cases must pass a wider one.
void expectPixel(const RecordingBuffer& img, int x, int y, float r, float g, float b, float a, float tol = 1e-6f) {
  const float* p = img.at(x, y);
  EXPECT_NEAR(p[0], r, tol) << x << "," << y;
  EXPECT_NEAR(p[1], g, tol) << x << "," << y;
  EXPECT_NEAR(p[2], b, tol) << x << "," << y;
  EXPECT_NEAR(p[3], a, tol) << x << "," << y;
}

int codeOf(const KUtils::ErrorCode& e) { return e.getCode(); }

}  // namespace

// Runs each colour type and depth through the file loader, compares every pixel with the fixture's
// sample formula, then reads the same file through the header loader. Grey must be repeated into
// red, green and blue, and a missing alpha must become 1.
TEST(PNGLoader, EveryColourTypeAndDepth) {
  struct Case {
    int type, depth, channels;
  } cases[] = {{PNG_COLOR_TYPE_GRAY, 8, 1},  {PNG_COLOR_TYPE_GRAY, 4, 1}, {PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2},
               {PNG_COLOR_TYPE_RGB, 8, 3},   {PNG_COLOR_TYPE_RGBA, 8, 4}, {PNG_COLOR_TYPE_RGBA, 16, 4},
               {PNG_COLOR_TYPE_GRAY, 16, 1}, {PNG_COLOR_TYPE_RGB, 16, 3}};
  for (const Case& c : cases) {
    // An odd width makes the 4-bit rows end in the middle of a byte: 13 samples take 52 bits, or
    // 6.5 bytes.
    const int w = 13, h = 7;
    TempFile f("png.png", loaderfixtures::pngBytes(w, h, c.type, c.depth));
    RecordingBuffer img;
    IMGINFO info;
    ASSERT_EQ(codeOf(LoadPNGFile(f.c_str(), img, &info)), 0) << c.type << "/" << c.depth;
    // The file loader reports the depth after expansion, so 4-bit grey counts as 8 bits here. The
    // header check at the end of the loop expects the stored 4.
    const int depthOut = c.depth == 16 ? 16 : 8;
    EXPECT_EQ(info.width, w);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.bitsPerPixel, depthOut * c.channels);
    const unsigned max = (1u << c.depth) - 1;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        // Only the first c.channels entries are filled, and each case of the switch below reads no
        // more than that.
        float s[4];
        for (int k = 0; k < c.channels; k++) {
          // For depth 4, multiplying by 17 puts the same four bits in both halves of the byte: 10
          // becomes 170 (0xAA) and 15 becomes 255.
          const unsigned v = sampleAt(x, y, k, max);
          // Low depths are scaled up to 8 bits by replication of the bits.
          s[k] = c.depth == 16 ? v / 65535.0f : c.depth == 4 ? byteValue(v * 17) : byteValue(v);
        }
        const float tol = 1e-6f;
        switch (c.channels) {
          case 1: expectPixel(img, x, y, s[0], s[0], s[0], 1.0f, tol); break;
          case 2: expectPixel(img, x, y, s[0], s[0], s[0], s[1], tol); break;
          case 3: expectPixel(img, x, y, s[0], s[1], s[2], 1.0f, tol); break;
          default: expectPixel(img, x, y, s[0], s[1], s[2], s[3], tol); break;
        }
      }
    IMGINFO head;
    ASSERT_EQ(codeOf(LoadPNGHeader(f.c_str(), &head)), 0);
    EXPECT_EQ(head.bitsPerPixel, c.depth * c.channels);
  }
}

TEST(PNGLoader, PalettesExpandAndMemoryForms) {
  const Bytes b = loaderfixtures::pngBytes(9, 4, PNG_COLOR_TYPE_PALETTE, 8, true);
  RecordingBuffer img;
  IMGINFO info;
  ASSERT_EQ(codeOf(LoadPNGArray(b.data(), b.size(), img, &info)), 0);
  EXPECT_EQ(info.channels, 4);
  // The first channel's sample is the palette index. The expected entry i has red 255 - green,
  // blue i / 2 in whole numbers, and an alpha equal to its green, so mixed-up entries or a lost
  // transparency table show.
  const unsigned i = sampleAt(3, 2, 0, 255);
  expectPixel(img, 3, 2, byteValue(i), byteValue(255 - i), byteValue(i / 2), byteValue(255 - i));
  // The header loaders refuse what the file loader expands.
  IMGINFO head;
  EXPECT_EQ(codeOf(LoadPNGArrayHeader(b.data(), b.size(), &head)), 5);
  const KUtils::ErrorCode none = LoadPNGArray(nullptr, 0, img, &info);
  EXPECT_EQ(none.getCode(), 4);
  EXPECT_STREQ(none.getHead()->message, "Can't read NULL PNG data");
  // Seven bytes are one short of the PNG signature, which gives 3, a different code from the 4 for
  // absent data.
  EXPECT_EQ(codeOf(LoadPNGArray(b.data(), 7, img, &info)), 3);
  // Cut anywhere after the signature: an error, never a padded image.
  for (std::size_t n : {std::size_t{20}, b.size() / 2, b.size() - 13}) {
    RecordingBuffer cut;
    EXPECT_NE(codeOf(LoadPNGArray(b.data(), n, cut, &info)), 0) << n;
  }
}

TEST(JPEGLoader, GreyRGBAndCMYKBecomeRGB) {
  const int w = 16, h = 8;
  // Writes one pixel from a list of component values, stopping at n so that it can't run past the
  // pixel.
  const auto flat = [](unsigned char* p, int n, std::initializer_list<int> v) {
    int k = 0;
    for (int x : v)
      if (k < n) p[k++] = static_cast<unsigned char>(x);
  };
  // The arrays behind the stored lists live as long as cases only because Case is an aggregate
  // initialised with braces. If it gained a constructor taking the list, they would be gone after
  // the declaration and the loop would read dead memory.
  struct Case {
    const char* what;
    int components;
    bool adobe;
    std::initializer_list<int> stored;
    float r, g, b;
  } cases[] = {
      {"grey", 1, false, {100}, 100 / 255.f, 100 / 255.f, 100 / 255.f},
      {"rgb", 3, false, {200, 100, 50}, 200 / 255.f, 100 / 255.f, 50 / 255.f},
      // Ink amounts: 20% cyan, 0 magenta, 60% yellow, 50% black.
      {"cmyk", 4, false, {51, 0, 153, 128}, (204 * 127) / 65025.f, (255 * 127) / 65025.f, (102 * 127) / 65025.f},
      // The same ink stored inverted, as Adobe's writers do.
      {"adobe cmyk",
       4,
       true,
       {204, 255, 102, 127},
       (204 * 127) / 65025.f,
       (255 * 127) / 65025.f,
       (102 * 127) / 65025.f},
  };
  // For four components the expected colour is (255 - ink) * (255 - black) / 65025, where 65025 is
  // 255 squared. Cyan 51 with black 128 gives 204 * 127 / 65025, about 0.398. The Adobe case
  // already stores 204 and 127, so they are multiplied as they are, and both cases must end in the
  // same colour.
  for (const Case& c : cases) {
    const Bytes b = loaderfixtures::jpegBytes(w, h, c.components, c.adobe,
                                              [&](int, int, unsigned char* p) { flat(p, c.components, c.stored); });
    TempFile f("jpg.jpg", b);
    RecordingBuffer img;
    IMGINFO info;
    ASSERT_EQ(codeOf(LoadJPGFile(f.c_str(), img, &info)), 0) << c.what;
    // CMYK is reported as the three channels it is converted to, while grey still counts as one
    // although it fills red, green and blue.
    EXPECT_EQ(info.channels, c.components == 4 ? 3 : c.components) << c.what;
    // Quality 100 keeps flat colours to within a step or two.
    for (int y : {0, h - 1})
      for (int x : {0, w / 2, w - 1}) expectPixel(img, x, y, c.r, c.g, c.b, 1.0f, 2.5f / 255.0f);
    // The memory form must match the file form exactly. The tolerance above allows for loss in
    // encoding, not for a difference between the two ways of reading.
    RecordingBuffer mem;
    ASSERT_EQ(codeOf(LoadJPGArray(b.data(), b.size(), mem, nullptr)), 0);
    EXPECT_EQ(mem.pixels, img.pixels) << c.what;
  }
}

TEST(JPEGLoader, ShortAndDamagedData) {
  // A gradient rather than a flat colour makes the blocks differ, so a cut loses real picture
  // data.
  const Bytes b = loaderfixtures::jpegBytes(32, 32, 3, false, [](int x, int y, unsigned char* p) {
    p[0] = static_cast<unsigned char>(x * 8), p[1] = static_cast<unsigned char>(y * 8), p[2] = 99;
  });
  RecordingBuffer img;
  for (std::size_t n : {std::size_t{300}, b.size() / 2, b.size() - 10}) {
    TempFile f("cut.jpg", Bytes(b.begin(), b.begin() + static_cast<long>(n)));
    const int file = codeOf(LoadJPGFile(f.c_str(), img, nullptr));
    // The memory form gets the whole buffer with a shorter length. The bytes after n are still
    // there, so it has to stop at the length it was given.
    const int memory = codeOf(LoadJPGArray(b.data(), n, img, nullptr));
    // Entropy data that simply stops is a short read; a cut that leaves a
    // broken code behind may read as damage first.
    EXPECT_TRUE(file == 2 || (file == 3 && n > b.size() / 2)) << n << ": " << file;
    EXPECT_TRUE(memory == 2 || (memory == 3 && n > b.size() / 2)) << n << ": " << memory;
  }
  const unsigned char junk[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(codeOf(LoadJPGArray(junk, sizeof junk, img, nullptr)), 3);
  // The pointer is valid here and only the length is 0, yet the result is the error for NULL data.
  const KUtils::ErrorCode none = LoadJPGArray(junk, 0, img, nullptr);
  EXPECT_EQ(none.getCode(), 4);
  EXPECT_STREQ(none.getHead()->message, "Can't read NULL JPEG data");
  IMGINFO head;
  ASSERT_EQ(codeOf(LoadJPGArrayHeader(b.data(), b.size(), &head)), 0);
  EXPECT_EQ(head.width, 32);
  // The header form reports 128 although the file stores three 8-bit components, so this value
  // must not be taken for the stored depth. The PNG header loader does report the stored one.
  EXPECT_EQ(head.bitsPerPixel, 128);
}

TEST(BMPLoader, DepthsRowOrderAndPalettes) {
  // 1 bit: 0x80 at the start of a row lights the leftmost pixel only.
  {
    const Bytes b =
        loaderfixtures::bmpBytes(33, 2, 1, {0x00000000, 0x00FFFFFF}, [](int x, int) { return x == 0 ? 1u : 0u; });
    RecordingBuffer img;
    IMGINFO info;
    ASSERT_EQ(codeOf(LoadBMPArray(b.data(), b.size(), img, &info)), 0);
    // 62 is the 14-byte file header, the 40-byte info header and two 4-byte palette entries. A row
    // of 33 bits needs 5 bytes and is padded to 8, the next multiple of 4, so a loader that skips
    // the padding wrongly misreads the second row.
    EXPECT_EQ(b.size(), 62u + 2 * 8);  // rows of 8 bytes
    expectPixel(img, 0, 0, 1, 1, 1, 1);
    for (int x = 1; x < 33; x++) expectPixel(img, x, 1, 0, 0, 0, 1);
  }
  // 24 bits, 3 wide (rows of 12 bytes), bottom-up and top-down alike.
  for (int height : {5, -5}) {
    // Packs red, green and blue from the high byte down, with y counted from the top. The largest
    // values are 80, 120 and 60, so no field spills into its neighbour.
    const auto px = [](int x, int y) { return static_cast<std::uint32_t>(x * 40 << 16 | y * 30 << 8 | (x + y) * 10); };
    const Bytes b = loaderfixtures::bmpBytes(3, height, 24, {}, px);
    EXPECT_EQ(b.size(), 54u + 5 * 12);
    TempFile f("img.bmp", b);
    RecordingBuffer img;
    IMGINFO info;
    ASSERT_EQ(codeOf(LoadBMPFile(f.c_str(), img, &info)), 0) << height;
    // A negative height marks a file stored from the top down. The sign must not reach the caller,
    // so both files report 5, here and from the header loader.
    EXPECT_EQ(info.height, 5);
    for (int y = 0; y < 5; y++)
      for (int x = 0; x < 3; x++) {
        const std::uint32_t v = px(x, y);
        expectPixel(img, x, y, byteValue(v >> 16 & 255), byteValue(v >> 8 & 255), byteValue(v & 255), 1);
      }
    IMGINFO head;
    ASSERT_EQ(codeOf(LoadBMPHeader(f.c_str(), &head)), 0);
    EXPECT_EQ(head.height, 5);
  }
  // 32 bits keep their fourth byte as alpha; the array form makes it opaque.
  {
    // The values read as alpha, red, green, blue from the high byte down. The first pixel has
    // alpha 0, which the float form must keep rather than take as missing.
    const Bytes b = loaderfixtures::bmpBytes(2, 1, 32, {}, [](int x, int) { return x ? 0x80102030u : 0x00405060u; });
    TempFile f("a.bmp", b);
    RecordingBuffer img;
    ASSERT_EQ(codeOf(LoadBMPFile(f.c_str(), img, nullptr)), 0);
    expectPixel(img, 0, 0, byteValue(0x40), byteValue(0x50), byteValue(0x60), 0);
    expectPixel(img, 1, 0, byteValue(0x10), byteValue(0x20), byteValue(0x30), byteValue(0x80));
    // The packed overload writes one 32-bit word per pixel into memory the caller provides, so the
    // array needs width * height elements, here 2. Alpha comes out as 0xFF whatever the file
    // holds.
    std::uint32_t packed[2];
    ASSERT_EQ(codeOf(LoadBMPFile(f.c_str(), packed, nullptr)), 0);
    EXPECT_EQ(packed[0], 0xFF405060u);
    EXPECT_EQ(packed[1], 0xFF102030u);
  }
  // Palettes with a reserved byte of 0 load opaque; the header loader
  // refuses them; indices beyond the palette give 0.
  {
    // The indices run 0, 1, 2, 0 against a palette of two entries, so the third pixel points past
    // its end.
    const Bytes b = loaderfixtures::bmpBytes(4, 1, 8, {0x00112233, 0x00445566},
                                             [](int x, int) { return static_cast<std::uint32_t>(x % 3); });
    TempFile f("p.bmp", b);
    RecordingBuffer img;
    ASSERT_EQ(codeOf(LoadBMPFile(f.c_str(), img, nullptr)), 0);
    expectPixel(img, 0, 0, byteValue(0x11), byteValue(0x22), byteValue(0x33), 1);
    expectPixel(img, 1, 0, byteValue(0x44), byteValue(0x55), byteValue(0x66), 1);
    // The alpha is 0 as well, which tells a bad index apart from an opaque black entry.
    expectPixel(img, 2, 0, 0, 0, 0, 0);
    IMGINFO head;
    EXPECT_EQ(codeOf(LoadBMPHeader(f.c_str(), &head)), 5);
    const KUtils::ErrorCode none = LoadBMPArray(nullptr, 0, img, nullptr);
    EXPECT_STREQ(none.getHead()->message, "Can't read NULL BMP data");
    // Four 8-bit indices fill the row without padding, so the byte removed is the last pixel's
    // index and its loss has to count as a short read.
    Bytes cut(b.begin(), b.end() - 1);
    EXPECT_EQ(codeOf(LoadBMPArray(cut.data(), cut.size(), img, nullptr)), 2);
  }
}

TEST(TGALoader, OrdersRunsMapsAndSixteenBits) {
  using loaderfixtures::tgaHeader;
  // 32 bits, descriptor 0x28: top row first, alpha from the fourth byte.
  {
    // The pixel bytes are stored as blue, green, red, alpha, so 1, 2, 3, 4 must load with red 3
    // and blue 1. In the descriptor, bit 0x20 puts the top row first, 0x10 runs rows right to
    // left, and the low four bits give the number of alpha bits.
    Bytes b = tgaHeader(2, 2, 2, 32, 0x28);
    b.insert(b.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    TempFile f("a.tga", b);
    RecordingBuffer img;
    ASSERT_EQ(codeOf(LoadTGAFile(f.c_str(), img, nullptr)), 0);
    expectPixel(img, 0, 0, byteValue(3), byteValue(2), byteValue(1), byteValue(4));
    expectPixel(img, 1, 1, byteValue(15), byteValue(14), byteValue(13), byteValue(16));
    // Descriptor 0x18: bottom row first, right to left.
    b[17] = 0x18;
    // Index 17 is the descriptor, the last byte of the 18-byte header. With both directions
    // reversed, the pixel stored first belongs at the bottom right, so the two expectations above
    // trade places.
    TempFile g("b.tga", b);
    ASSERT_EQ(codeOf(LoadTGAFile(g.c_str(), img, nullptr)), 0);
    expectPixel(img, 1, 1, byteValue(3), byteValue(2), byteValue(1), byteValue(4));
    expectPixel(img, 0, 0, byteValue(15), byteValue(14), byteValue(13), byteValue(16));
  }
  // Run-length: 0x83 repeats one pixel four times, 0x01 is two literals.
  {
    // The low seven bits of a packet byte hold the count less one, and the high bit marks a run.
    // The image is 3 pixels wide, so the run of four crosses into the second row and the loader
    // can't start afresh at each row.
    Bytes b = tgaHeader(10, 3, 2, 24, 0x20);
    b.insert(b.end(), {0x83, 10, 20, 30, 0x01, 40, 50, 60, 70, 80, 90});
    TempFile f("r.tga", b);
    RecordingBuffer img;
    ASSERT_EQ(codeOf(LoadTGAFile(f.c_str(), img, nullptr)), 0);
    // For i = 3 this gives x = 0, y = 1, the part of the run that lies in the second row.
    for (int i = 0; i < 4; i++) expectPixel(img, i % 3, i / 3, byteValue(30), byteValue(20), byteValue(10), 1);
    expectPixel(img, 1, 1, byteValue(60), byteValue(50), byteValue(40), 1);
    expectPixel(img, 2, 1, byteValue(90), byteValue(80), byteValue(70), 1);
    // Two bytes less leave the last literal pixel with one byte of its three.
    Bytes cut(b.begin(), b.end() - 2);
    TempFile c("c.tga", cut);
    EXPECT_EQ(codeOf(LoadTGAFile(c.c_str(), img, nullptr)), 2);
  }
  // 16 bits: five bits a colour and the attribute bit as alpha.
  {
    // Samples are little-endian words. 0xFC00 is the top bit, then five ones for red and zeros for
    // green and blue. 0x001F has only the five blue bits set. A full five bits, 31, must load as
    // exactly 1.
    Bytes b = tgaHeader(2, 2, 1, 16, 0x21);
    // red 31, green 0, blue 0, alpha set; then blue 31 with alpha clear.
    b.insert(b.end(), {0x00, 0xFC, 0x1F, 0x00});
    TempFile f("s.tga", b);
    RecordingBuffer img;
    IMGINFO info;
    ASSERT_EQ(codeOf(LoadTGAFile(f.c_str(), img, &info)), 0);
    expectPixel(img, 0, 0, 1, 0, 0, 1);
    expectPixel(img, 1, 0, 0, 0, 1, 0);
    // Without alpha bits in the descriptor the attribute bit is ignored.
    b[17] = 0x20;
    TempFile g("t.tga", b);
    ASSERT_EQ(codeOf(LoadTGAFile(g.c_str(), img, &info)), 0);
    // Only this pixel can show the difference, since its attribute bit is clear. The other one has
    // alpha 1 under either descriptor.
    expectPixel(img, 1, 0, 0, 0, 1, 1);
  }
  // Colour map of 24-bit entries, 8-bit indices; an index beyond it gives 0.
  {
    // Two map entries come first, each as blue, green, red, then the indices 1, 0 and 7. The
    // loader reports the 24 bits of an entry, not the 8 bits of an index.
    Bytes b = tgaHeader(1, 3, 1, 8, 0x20, 2, 24);
    b.insert(b.end(), {1, 2, 3, 4, 5, 6, 1, 0, 7});
    TempFile f("m.tga", b);
    RecordingBuffer img;
    IMGINFO info;
    ASSERT_EQ(codeOf(LoadTGAFile(f.c_str(), img, &info)), 0);
    EXPECT_EQ(info.bitsPerPixel, 24);
    expectPixel(img, 0, 0, byteValue(6), byteValue(5), byteValue(4), 1);
    expectPixel(img, 1, 0, byteValue(3), byteValue(2), byteValue(1), 1);
    expectPixel(img, 2, 0, 0, 0, 0, 0);
  }
}

TEST(SGILoader, ChannelCountsStorageAndDepth) {
  // A run-length packet counts at most 127 samples, so a row of 150 needs more than one packet per
  // channel.
  const int w = 150, h = 3;
  // Neighbouring channels differ by 60 modulo 256, so planes read in the wrong order give wrong
  // colours.
  const auto value = [](int x, int y, int c) { return static_cast<unsigned>((x * 7 + y * 31 + c * 60) % 256); };
  for (int channels : {1, 2, 3, 4})
    for (bool rle : {false, true})
      for (int bpc : {1, 2}) {
        TempFile f("img.sgi", loaderfixtures::sgiBytes(w, h, channels, bpc, rle, value));
        RecordingBuffer img;
        IMGINFO info;
        ASSERT_EQ(codeOf(LoadSGIFile(f.c_str(), img, &info)), 0) << channels << rle << bpc;
        EXPECT_EQ(info.bitsPerPixel, channels * bpc * 8);
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x += 7) {
            // The expected fraction is v / 255 for one and for two bytes a sample, so both depths
            // must load to the same floats. Values for channels the file lacks are computed too,
            // but the switch leaves them unused.
            const float v0 = byteValue(value(x, y, 0)), v1 = byteValue(value(x, y, 1)), v2 = byteValue(value(x, y, 2)),
                        v3 = byteValue(value(x, y, 3));
            switch (channels) {
              case 1: expectPixel(img, x, y, v0, v0, v0, 1); break;
              case 2: expectPixel(img, x, y, v0, v0, v0, v1); break;
              case 3: expectPixel(img, x, y, v0, v1, v2, 1); break;
              default: expectPixel(img, x, y, v0, v1, v2, v3); break;
            }
          }
      }
  const Bytes whole = loaderfixtures::sgiBytes(w, h, 3, 1, false, value);
  TempFile cut("cut.sgi", Bytes(whole.begin(), whole.end() - 1));
  RecordingBuffer img;
  EXPECT_EQ(codeOf(LoadSGIFile(cut.c_str(), img, nullptr)), 2);
  const Bytes packed = loaderfixtures::sgiBytes(w, h, 3, 1, true, value);
  TempFile cutRLE("cut.rgb", Bytes(packed.begin(), packed.end() - 5));
  EXPECT_EQ(codeOf(LoadSGIFile(cutRLE.c_str(), img, nullptr)), 2);
}

TEST(PICLoader, PacketsAlphaAndFailures) {
  // The largest value is 3 * 50 + 9 + 3 * 3 = 168, so each one fits in a byte without wrapping.
  const auto value = [](int x, int y, int c) { return static_cast<unsigned>(x * 50 + y * 9 + c * 3); };
  // Red, green and blue in one packet, no alpha: opaque.
  {
    TempFile f("rgb.pic", loaderfixtures::picBytes(4, 2, {{8, 0, 0xE0}}, value));
    RecordingBuffer img;
    IMGINFO info;
    ASSERT_EQ(codeOf(LoadPICFile(f.c_str(), img, &info)), 0);
    EXPECT_EQ(info.channels, 3);
    expectPixel(img, 3, 1, byteValue(value(3, 1, 0)), byteValue(value(3, 1, 1)), byteValue(value(3, 1, 2)), 1);
  }
  // Colour and alpha in two chained packets.
  {
    // Each packet is given as bits per sample, storage type and a channel mask: 0xE0 covers red,
    // green and blue, 0x10 alpha. Rows hold the data of both packets, and the header loader must
    // add up their channels to 4.
    TempFile f("rgba.pic", loaderfixtures::picBytes(4, 2, {{8, 0, 0xE0}, {8, 0, 0x10}}, value));
    RecordingBuffer img;
    ASSERT_EQ(codeOf(LoadPICFile(f.c_str(), img, nullptr)), 0);
    expectPixel(img, 2, 0, byteValue(value(2, 0, 0)), byteValue(value(2, 0, 1)), byteValue(value(2, 0, 2)),
                byteValue(value(2, 0, 3)));
    IMGINFO head;
    ASSERT_EQ(codeOf(LoadPICHeader(f.c_str(), &head)), 0);
    EXPECT_EQ(head.channels, 4);
    EXPECT_EQ(head.width, 4);
  }
  RecordingBuffer img;
  // This file is complete, so the 5 comes from the 16-bit samples and not from missing data.
  TempFile deep("deep.pic", loaderfixtures::picBytes(4, 2, {{16, 0, 0xF0}}, value));
  EXPECT_EQ(codeOf(LoadPICFile(deep.c_str(), img, nullptr)), 5);
  const Bytes whole = loaderfixtures::picBytes(4, 2, {{8, 0, 0xF0}}, value);
  TempFile cut("cut.pic", Bytes(whole.begin(), whole.end() - 1));
  EXPECT_EQ(codeOf(LoadPICFile(cut.c_str(), img, nullptr)), 2);
}

TEST(HDRLoader, RowsAsFloats) {
  const int w = 40, h = 3;
  std::vector<float> rgb(static_cast<std::size_t>(w) * h * 3);
  // The values run from 0 to 3 in steps of 0.5. RGBE keeps 8-bit mantissas under one shared
  // exponent, and with a largest value of 3 its step is 1/64, so each value survives exactly and
  // the tight default tolerance holds.
  for (std::size_t i = 0; i < rgb.size(); i++) rgb[i] = 0.5f * static_cast<float>(i % 7);
  const Bytes b = imagetest::written([&](FILE* f) {
    WriteRGBEHeader(f, w, h, nullptr);
    WriteRGBEPixelsRLE(f, rgb.data(), w, h);
  });
  TempFile f("img.hdr", b);
  RecordingBuffer img;
  IMGINFO info;
  ASSERT_EQ(codeOf(LoadHDRFile(f.c_str(), img, &info)), 0);
  // This counts the four floats of a loaded pixel, alpha included, not the four bytes of an RGBE
  // pixel.
  EXPECT_EQ(info.bytesPerPixel, 16);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const float* s = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      expectPixel(img, x, y, s[0], s[1], s[2], 1.0f);
    }
  TempFile cut("cut.hdr", Bytes(b.begin(), b.end() - 3));
  EXPECT_EQ(codeOf(LoadHDRFile(cut.c_str(), img, nullptr)), 2);
  TempFile bad("bad.hdr", Bytes{'#', '?', 'X', '\n'});
  EXPECT_EQ(codeOf(LoadHDRFile(bad.c_str(), img, nullptr)), 3);
  // The same bad file gives 3 from the file loader and 2 from the header loader, so the codes of
  // the two can't be compared.
  EXPECT_EQ(codeOf(LoadHDRHeader(bad.c_str(), &info)), 2);
}

namespace {

// Writes a scan-line EXR of 32-bit float channels whose data window starts at origin. The value
// function gets x and y counted from that corner and c as an index into the channels list, so
// callers must match their expectations to the order of that list.
void writeEXR(const std::string& path, int w, int h, const std::vector<std::string>& channels, Imath::V2i origin,
              const std::function<float(int, int, int)>& value, Imf::Header* extra = nullptr) {
  Imf::Header header(w, h);
  // Box corners are inclusive, hence w - 1 and h - 1: 9 by 5 at (10, 20) ends at (18, 24).
  header.dataWindow() = Imath::Box2i(origin, origin + Imath::V2i(w - 1, h - 1));
  header.displayWindow() = header.dataWindow();
  // A header always carries the standard attributes as well. Copying those from extra would
  // replace the windows set above with its own 1 by 1 ones, so they are skipped by name and only
  // the added attributes pass.
  if (extra)
    for (auto it = extra->begin(); it != extra->end(); ++it)
      if (std::strcmp(it.name(), "dataWindow") && std::strcmp(it.name(), "displayWindow") &&
          std::strcmp(it.name(), "channels") && std::strcmp(it.name(), "compression") &&
          std::strcmp(it.name(), "lineOrder") && std::strcmp(it.name(), "pixelAspectRatio") &&
          std::strcmp(it.name(), "screenWindowCenter") && std::strcmp(it.name(), "screenWindowWidth"))
        header.insert(it.name(), it.attribute());
  // The frame buffer stores bare pointers into these vectors, so they are sized once here and must
  // live until writePixels returns.
  std::vector<std::vector<float>> planes(channels.size(), std::vector<float>(static_cast<std::size_t>(w) * h));
  Imf::FrameBuffer fb;
  for (std::size_t c = 0; c < channels.size(); c++) {
    header.channels().insert(channels[c], Imf::Channel(Imf::FLOAT));
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) planes[c][static_cast<std::size_t>(y) * w + x] = value(x, y, static_cast<int>(c));
    // Slice::Make shifts the base pointer by the window's corner, so that the library's absolute
    // coordinates (10, 20) land on element 0 of the plane.
    fb.insert(channels[c], Imf::Slice::Make(Imf::FLOAT, planes[c].data(), header.dataWindow()));
  }
  // The destructor completes the file, so it is ready to read only once this function has
  // returned.
  Imf::OutputFile out(path.c_str(), header);
  out.setFrameBuffer(fb);
  out.writePixels(h);
}

}  // namespace

TEST(EXRLoader, ChannelKindsWindowsAndPackedPixels) {
  // Multiples of 0.125 are exact in a float. They go up to 5.125, so a loader that clamps to 1
  // would fail.
  const auto value = [](int x, int y, int c) { return 0.125f * static_cast<float>(x + 3 * y + 7 * c); };
  struct Case {
    const char* what;
    std::vector<std::string> channels;
    int kind;  // 0 colour with alpha, 1 colour without, 2 luminance with alpha, 3 single R
  } cases[] = {
      {"RGBA", {"A", "B", "G", "R"}, 0}, {"RGB", {"B", "G", "R"}, 1}, {"YA", {"A", "Y"}, 2}, {"R only", {"R"}, 3}};
  for (const Case& c : cases) {
    TempFile f("img.exr");
    writeEXR(f.path, 9, 5, c.channels, Imath::V2i(10, 20), value);
    RecordingBuffer img;
    IMGINFO info;
    ASSERT_EQ(codeOf(LoadEXRFile(f.c_str(), img, &info)), 0) << c.what;
    EXPECT_EQ(info.width, 9);
    // The buffer is indexed from 0 although the window starts at (10, 20). The offset is reported
    // only through dataWindow.
    EXPECT_EQ(info.dataWindow[0], 10);
    EXPECT_EQ(info.dataWindow[1], 20);
    for (int y = 0; y < 5; y++)
      for (int x = 0; x < 9; x++) {
        // Channels are stored sorted by name: A, B, G, R and A, Y.
        const int X = x, Y = y;
        switch (c.kind) {
          case 0: expectPixel(img, x, y, value(X, Y, 3), value(X, Y, 2), value(X, Y, 1), value(X, Y, 0)); break;
          case 1: expectPixel(img, x, y, value(X, Y, 2), value(X, Y, 1), value(X, Y, 0), 1.0f); break;
          case 2: expectPixel(img, x, y, value(X, Y, 1), value(X, Y, 1), value(X, Y, 1), value(X, Y, 0)); break;
          default: expectPixel(img, x, y, value(X, Y, 0), value(X, Y, 0), value(X, Y, 0), 1.0f); break;
        }
      }
    IMGINFO head;
    ASSERT_EQ(codeOf(LoadEXRHeader(f.c_str(), &head)), 0);
    EXPECT_EQ(head.channels, c.kind == 0 ? 4 : c.kind == 1 ? 3 : c.kind == 2 ? 2 : 1);
  }
  TempFile p("packed.exr");
  writeEXR(p.path, 2, 1, {"A", "B", "G", "R"}, Imath::V2i(0, 0), [](int x, int, int c) {
    const float px[2][4] = {{1.0f, 0.0f, 0.5f, 1.0f}, {0.25f, 2.0f, -1.0f, 0.0f}};  // A, B, G, R
    return px[x][c];
  });
  std::uint32_t packed[2];
  // Words are alpha, red, green, blue from the high byte down, and values are clamped first: blue
  // 2 becomes 0xFF and green -1 becomes 0. Green 0.5 gives 0x80 and alpha 0.25 gives 0x40.
  ASSERT_EQ(codeOf(LoadEXRPackedFile(p.c_str(), packed, nullptr)), 0);
  EXPECT_EQ(packed[0], 0xFFFF8000u);
  EXPECT_EQ(packed[1], 0x400000FFu);
  RecordingBuffer img;
  EXPECT_EQ(codeOf(LoadEXRFile(imagetest::tempPath("missing.exr").c_str(), img, nullptr)), 2);
  const Bytes whole = imagetest::readFile(p.path);
  TempFile cut("cut.exr", Bytes(whole.begin(), whole.end() - 4));
  EXPECT_EQ(codeOf(LoadEXRFile(cut.c_str(), img, nullptr)), 2);
}

TEST(EXRLoader, TileInfoOfScanLineFileAndValueAttributes) {
  Imf::Header extra(1, 1);
  extra.insert("minValue", Imf::FloatAttribute(0.25f));
  extra.insert("minValueVec", Imf::V3fAttribute(Imath::V3f(0.1f, 0.2f, 0.3f)));
  extra.insert("maxValue", Imf::FloatAttribute(4.0f));
  TempFile f("scan.exr");
  writeEXR(
      f.path, 4, 4, {"Y"}, Imath::V2i(0, 0), [](int, int, int) { return 1.0f; }, &extra);
  EXRTileLoaderParams params;
  // A file without tiles is not an error: the call succeeds and reports no mip maps and a level
  // count of 0.
  ASSERT_EQ(codeOf(readEXRTileInfo(f.c_str(), params)), 0);
  EXPECT_EQ(params.mipMapped, 0);
  EXPECT_EQ(params.getLevelCount(), 0);
  EXPECT_EQ(params.channels, 1);
  // With both minimum attributes present, the vector wins over the scalar 0.25, and the fourth
  // component repeats the vector's first. The maximum has only a scalar, which fills all four.
  const float minColor[4] = {0.1f, 0.2f, 0.3f, 0.1f};
  for (int i = 0; i < 4; i++) {
    EXPECT_FLOAT_EQ(params.minColor[i], minColor[i]);
    EXPECT_FLOAT_EQ(params.maxColor[i], 4.0f);
  }
  EXPECT_EQ(codeOf(readEXRTileInfo(imagetest::tempPath("none.exr").c_str(), params)), 2);
}

TEST(ImageLoading, NameFirstThenContent) {
  const Bytes png = loaderfixtures::pngBytes(5, 3, PNG_COLOR_TYPE_RGB, 8);
  const Bytes jpg =
      loaderfixtures::jpegBytes(8, 8, 3, false, [](int, int, unsigned char* p) { p[0] = p[1] = p[2] = 7; });
  // One file has the name of another format, one an extension that names none, one content that
  // matches nothing, and one the right name as the reference.
  TempFile pngAsTif("image.tif", png), jpgAsXyz("picture.xyz", jpg), junk("junk.dat", Bytes(64, 0x11)),
      pngAsPng("image.png", png);
  RecordingBuffer direct, viaTif, viaXyz;
  IMGINFO a, b, c;
  ASSERT_EQ(codeOf(LoadImageFile(pngAsPng.c_str(), direct, &a)), 0);
  ASSERT_EQ(codeOf(LoadImageFile(pngAsTif.c_str(), viaTif, &b)), 0);
  EXPECT_EQ(viaTif.pixels, direct.pixels);
  EXPECT_EQ(b.channels, 3);
  ASSERT_EQ(codeOf(LoadImageFile(jpgAsXyz.c_str(), viaXyz, &c)), 0);
  EXPECT_EQ(c.width, 8);
  expectPixel(viaXyz, 4, 4, byteValue(7), byteValue(7), byteValue(7), 1, 2 / 255.0f);
  RecordingBuffer none;
  EXPECT_EQ(codeOf(LoadImageFile(junk.c_str(), none, nullptr)), 3);
  // The missing file has a known extension, yet the error is the entry point's own 1 with its name
  // as source, not the loader's code. The header entry point must likewise give its own name.
  const KUtils::ErrorCode missing = LoadImageFile(imagetest::tempPath("nothing.png").c_str(), none, nullptr);
  EXPECT_EQ(missing.getCode(), 1);
  EXPECT_STREQ(missing.getHead()->message, "Failed to open file: no such file");
  EXPECT_STREQ(missing.getHead()->source, "LoadImageFile");
  IMGINFO head;
  ASSERT_EQ(codeOf(LoadImageHeader(pngAsTif.c_str(), &head)), 0);
  EXPECT_EQ(head.width, 5);
  EXPECT_STREQ(LoadImageHeader(imagetest::tempPath("nothing.png").c_str(), &head).getHead()->source, "LoadImageHeader");
  // A TIFF named .jpg: the JPEG loader fails, the content says TIFF.
  TempFile tifAsJpg("photo.jpg");
  {
    TIFF* t = TIFFOpen(tifAsJpg.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 2);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    // With this photometric setting 0 is black, so the second sample, 255, must load as white.
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    unsigned char row[2] = {0, 255};
    TIFFWriteScanline(t, row, 0, 0);
    // Closing writes the TIFF directory, so the load below must come after it.
    TIFFClose(t);
  }
  RecordingBuffer tif;
  ASSERT_EQ(codeOf(LoadImageFile(tifAsJpg.c_str(), tif, nullptr)), 0);
  expectPixel(tif, 1, 0, 1, 1, 1, 1);
}
