/*
 * Writes small TIFF files with libtiff, reads them back through the decoder and compares pixels,
 * header values and errors. A test fills a Layout, passes it with raw strips or tiles to
 * writeTIFF, and gives the resulting path to load, which decodes into a Loaded and deletes the
 * file; expectPixel then compares channels as floats. Some tests skip this path and call the
 * decoder's table, sample or decision functions directly. Others patch the bytes of a written file
 * before loading it, to get headers that libtiff would not write by itself.
 */
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "imagefile_support.h"
#include "kimage/tiffdecode.h"

using namespace KImage;
using imagetest::Bytes;
using imagetest::RecordingBuffer;

namespace {

// The defaults describe a 2x1 picture of one unsigned 8-bit grey sample, uncompressed, so a test
// sets just what differs. With them, two bytes such as {0, 255} are the whole strip.
struct Layout {
  std::uint32_t width = 2, height = 1;
  int bits = 8, samples = 1, photometric = PHOTOMETRIC_MINISBLACK;
  // An orientation of 0 is no TIFF value; it makes writeTIFF leave the tag out.
  int planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT, orientation = 0, compression = COMPRESSION_NONE;
  bool writeSamples = true;
  bool bigEndian = false;
  std::uint32_t rowsPerStrip = 0;  // 0: the whole image in one strip
  std::uint32_t tile = 0;          // square tiles of this size when set
  // Called on the open file after the basic tags and before the strip or tile tags, for tags that
  // have no field here.
  std::function<void(TIFF*)> extra;
};

// Writes a TIFF with libtiff: the strips (or tiles) given, plane by plane.
std::string writeTIFF(const std::string& name, const Layout& l, const std::vector<Bytes>& chunks) {
  const std::string path = imagetest::tempPath(name);
  // The mode letter after w fixes the file's byte order: b is big-endian, l little-endian. Chunks
  // are given in the machine's order in both cases, as libtiff swaps them where needed.
  TIFF* t = TIFFOpen(path.c_str(), l.bigEndian ? "wb" : "wl");
  EXPECT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, l.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, l.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bits);
  // Left out on request, so that a test can see how a file without the tag is read.
  if (l.writeSamples) TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.samples);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, l.planar);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, l.format);
  TIFFSetField(t, TIFFTAG_COMPRESSION, l.compression);
  if (l.orientation) TIFFSetField(t, TIFFTAG_ORIENTATION, l.orientation);
  // Must stay after the compression tag: libtiff knows a codec's own tags, such as
  // TIFFTAG_SGILOGDATAFMT, once that codec is chosen.
  if (l.extra) l.extra(t);
  if (l.tile) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, l.tile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, l.tile);
    // The position in the list is the tile number. EXPECT is used here since the ASSERT macros
    // need a function that returns void.
    for (std::size_t i = 0; i < chunks.size(); i++)
      EXPECT_GE(TIFFWriteEncodedTile(t, static_cast<std::uint32_t>(i), const_cast<unsigned char*>(chunks[i].data()),
                                     static_cast<tmsize_t>(chunks[i].size())),
                0);
  } else {
    // The tag must be set before the first strip is written, because libtiff derives the number of
    // strips from it. With 17 rows and 16 a strip there would be two.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip ? l.rowsPerStrip : l.height);
    for (std::size_t i = 0; i < chunks.size(); i++)
      EXPECT_GE(TIFFWriteEncodedStrip(t, static_cast<std::uint32_t>(i), const_cast<unsigned char*>(chunks[i].data()),
                                      static_cast<tmsize_t>(chunks[i].size())),
                0);
  }
  TIFFClose(t);
  return path;
}

// Puts the low byte first, so 0x8000 becomes 00 80. That is the native order libtiff expects on a
// little-endian machine.
Bytes le16(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(x & 255), b.push_back((x >> 8) & 255);
  return b;
}

// Copies the values' bytes as they lie in memory, thus in the machine's order; T has to be
// trivially copyable for the memcpy.
template <class T>
Bytes raw(std::initializer_list<T> v) {
  Bytes b(v.size() * sizeof(T));
  std::memcpy(b.data(), std::data(v), b.size());
  return b;
}

// What one load gives back. A test looks at the error first, as the pixels mean nothing after a
// failure.
struct Loaded {
  KUtils::ErrorCode error;
  RecordingBuffer image;
  IMGINFO info;
};

// The file is gone after this call, whether decoding worked or not, so a test that also needs to
// read it by other means must do so before.
void load(const std::string& path, Loaded& out) {
  out.error = LoadTIFFile(path.c_str(), out.image, &out.info);
  unlink(path.c_str());
}

// Compares as many channels as are listed, so {1.0f} checks red alone. A tolerance of exactly 0
// asks for the same float, not a near one.
void expectPixel(const RecordingBuffer& img, int x, int y, std::initializer_list<float> rgba, float tolerance = 0.0f) {
  const float* p = img.at(x, y);
  int k = 0;
  for (float v : rgba) {
    if (tolerance == 0.0f)
      EXPECT_EQ(p[k], v) << "pixel " << x << "," << y << " channel " << k;
    else
      EXPECT_NEAR(p[k], v, tolerance) << "pixel " << x << "," << y << " channel " << k;
    k++;
  }
}

}  // namespace

// One block for each kind of sample. Grey is expected in all three colour channels, with alpha 1.
TEST(TIFFDecoding, GreyImagesOfEveryKind) {
  {
    Layout l;
    l.photometric = PHOTOMETRIC_MINISWHITE;
    Loaded r;
    // With min-is-white the scale is turned round: 0 reads 1.0 and 255 reads 0.0.
    load(writeTIFF("white.tif", l, {{0, 255}}), r);
    ASSERT_EQ(r.error.getCode(), 0);
    expectPixel(r.image, 0, 0, {1.0f, 1.0f, 1.0f, 1.0f});
    expectPixel(r.image, 1, 0, {0.0f, 0.0f, 0.0f, 1.0f});
    EXPECT_EQ(r.info.bitsPerPixel, 8);
    EXPECT_EQ(r.info.channels, 1);
  }
  {
    Layout l;
    l.width = 4;
    l.bits = 16;
    l.format = SAMPLEFORMAT_INT;
    Loaded r;
    // 0x8001 is -32767 and reads exactly -1.0, so the divisor is 32767. 0x8000 is -32768, which
    // would give a little less than -1, and is expected to be held at -1.0.
    load(writeTIFF("signed.tif", l, {le16({0x8000, 0x7FFF, 0, 0x8001})}), r);
    ASSERT_EQ(r.error.getCode(), 0);
    expectPixel(r.image, 0, 0, {-1.0f, -1.0f, -1.0f, 1.0f});
    expectPixel(r.image, 1, 0, {1.0f});
    expectPixel(r.image, 2, 0, {0.0f});
    expectPixel(r.image, 3, 0, {-1.0f});
    EXPECT_EQ(r.info.signedSamples, 1);
  }
  {
    // Four bits, two rows of three pixels: each row starts on a byte.
    Layout l;
    l.width = 3;
    l.height = 2;
    l.bits = 4;
    Loaded r;
    // The first row is 0, F, 5 and an unused nibble, the second A, 3, 0 and another. A reader that
    // ran on without skipping the unused nibble would find 0 instead of A at (0, 1).
    load(writeTIFF("nibbles.tif", l, {{0x0F, 0x50, 0xA3, 0x00}}), r);
    ASSERT_EQ(r.error.getCode(), 0);
    expectPixel(r.image, 0, 0, {0.0f});
    expectPixel(r.image, 1, 0, {1.0f});
    expectPixel(r.image, 2, 0, {5.0f / 15.0f});
    expectPixel(r.image, 0, 1, {10.0f / 15.0f});
    expectPixel(r.image, 2, 1, {0.0f});
  }
  {
    Layout l;
    l.bits = 32;
    l.format = SAMPLEFORMAT_IEEEFP;
    Loaded r;
    // Float samples are taken as they are, neither scaled nor clamped: below 0 and above 1 both
    // survive.
    load(writeTIFF("float.tif", l, {raw<float>({-0.5f, 7.25f})}), r);
    ASSERT_EQ(r.error.getCode(), 0);
    expectPixel(r.image, 0, 0, {-0.5f, -0.5f, -0.5f, 1.0f});
    expectPixel(r.image, 1, 0, {7.25f});
  }
  {
    Layout l;
    l.bits = 64;
    l.format = SAMPLEFORMAT_IEEEFP;
    Loaded r;
    load(writeTIFF("double.tif", l, {raw<double>({0.125, 3.0})}), r);
    ASSERT_EQ(r.error.getCode(), 0);
    expectPixel(r.image, 1, 0, {3.0f});
  }
  // Half floats (what outside writers make of 16-bit float samples), in
  // either byte order, strips and tiles, grey and RGB.
  for (bool big : {false, true})
    for (std::uint32_t tile : {0u, 16u}) {
      // Two RGB pixels in one row. They cover a negative value, the largest finite half, the
      // smallest subnormal, and a fraction that a half holds only roughly: 0x3555 is
      // 0.333251953125.
      const std::initializer_list<std::uint16_t> halves = {0xB800 /* -0.5 */,  0x4740 /* 7.25 */, 0x7BFF /* 65504 */,
                                                           0x0001 /* 2^-24 */, 0x3C00 /* 1 */,    0x3555 /* 0.33325 */};
      Layout l;
      l.bits = 16;
      l.format = SAMPLEFORMAT_IEEEFP;
      l.samples = 3;
      l.photometric = PHOTOMETRIC_RGB;
      l.bigEndian = big;
      l.tile = tile;
      Bytes chunk = raw<std::uint16_t>(halves);
      // A tile is written whole even though the picture is 2x1: 16 * 16 * 3 * 2 = 1536 bytes, of
      // which the first 12 are the pixels and the rest zero padding.
      if (tile) chunk.resize(static_cast<std::size_t>(tile) * tile * 3 * 2, 0);
      Loaded r;
      load(writeTIFF("half.tif", l, {chunk}), r);
      ASSERT_EQ(r.error.getCode(), 0) << big << tile;
      expectPixel(r.image, 0, 0, {-0.5f, 7.25f, 65504.0f, 1.0f});
      expectPixel(r.image, 1, 0, {std::ldexp(1.0f, -24), 1.0f, 0.33325195f, 1.0f});
    }
  {
    // Without SamplesPerPixel a file has one sample per pixel.
    Layout l;
    l.writeSamples = false;
    l.width = 4;
    Loaded r;
    // 51 of 255 is 0.2. Four samples must come out as four grey pixels.
    load(writeTIFF("nospp.tif", l, {{0, 51, 102, 255}}), r);
    ASSERT_EQ(r.error.getCode(), 0);
    EXPECT_EQ(r.info.channels, 1);
    expectPixel(r.image, 1, 0, {0.2f, 0.2f, 0.2f, 1.0f});
    expectPixel(r.image, 3, 0, {1.0f});
  }
}

TEST(TIFFDecoding, PaletteImages) {
  Layout l;
  l.width = 9;
  l.bits = 1;
  l.photometric = PHOTOMETRIC_PALETTE;
  // Static, so that the lambda can use them without a capture and still convert to a plain call on
  // the TIFF. A one-bit pixel has two indices, hence two entries per colour.
  static std::uint16_t red[2] = {65535, 0}, green[2] = {0, 32768}, blue[2] = {0, 65535};
  l.extra = [](TIFF* t) { TIFFSetField(t, TIFFTAG_COLORMAP, red, green, blue); };
  Loaded r;
  // The bits, from the top of each byte, are 0101 1111 and 1: pixels 0 and 2 take entry 0, pixel 1
  // entry 1. Pixel 8 is the first bit of the second byte, which checks the step from byte to byte.
  load(writeTIFF("palette.tif", l, {{0x5F, 0x80}}), r);
  ASSERT_EQ(r.error.getCode(), 0);
  expectPixel(r.image, 0, 0, {1.0f, 0.0f, 0.0f, 1.0f});
  expectPixel(r.image, 1, 0, {0.0f, 32768.0f / 65535.0f, 1.0f, 1.0f});
  expectPixel(r.image, 2, 0, {1.0f, 0.0f, 0.0f, 1.0f});
  expectPixel(r.image, 8, 0, {0.0f, 32768.0f / 65535.0f, 1.0f, 1.0f});

  // The colour tables the decoder builds.
  Layout g;
  // A plain grey file, which carries no colour map; the calls below pass the photometric and the
  // bits themselves instead of taking those of the file.
  const std::string path = writeTIFF("ramp.tif", g, {{0, 0}});
  TIFF* t = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(t, nullptr);
  TIFFColorTable table(100);
  // The result tells the outcomes apart: 1 for a table that was built, 0 for a palette image
  // without a map, 2 for a depth of 17 bits.
  EXPECT_EQ(buildTIFFPalette(t, PHOTOMETRIC_PALETTE, 4, 1, table), 0);  // no colour map
  EXPECT_EQ(buildTIFFPalette(t, PHOTOMETRIC_MINISBLACK, 17, 1, table), 2);
  // Two bits give four entries running down from white: 1, 2/3, 1/3, 0. The same table object is
  // refilled by the later calls.
  EXPECT_EQ(buildTIFFPalette(t, PHOTOMETRIC_MINISWHITE, 2, 1, table), 1);
  ASSERT_EQ(table.count(), 4);
  EXPECT_EQ(table[0].r, 1.0f);
  EXPECT_EQ(table[3].g, 0.0f);
  EXPECT_NEAR(table[1].b, 2.0f / 3.0f, 1e-6);
  EXPECT_EQ(buildTIFFPalette(t, PHOTOMETRIC_MINISBLACK, 1, 1, table), 1);
  EXPECT_EQ(table[0].r, 0.0f);
  EXPECT_EQ(table[1].r, 1.0f);
  EXPECT_EQ(buildTIFFPalette(t, PHOTOMETRIC_MINISWHITE, 1, 1, table), 1);
  EXPECT_EQ(table[0].r, 1.0f);
  // Eight bits give 2^8 = 256 entries, also when the picture has three samples.
  EXPECT_EQ(buildTIFFPalette(t, PHOTOMETRIC_RGB, 8, 3, table), 1);
  EXPECT_EQ(table.count(), 256);
  TIFFClose(t);
  unlink(path.c_str());

  // An index beyond a short table reads black, never past the table.
  TIFFColorTable two(100);
  two.setCount(2);
  two[0] = {0.5f, 0.5f, 0.5f};
  two[1] = {1.0f, 1.0f, 1.0f};
  RecordingBuffer img;
  img.setSize(2, 1);
  img.allocate();
  // The table ends at index 1, so the first pixel takes the last entry and the second one points
  // far beyond it.
  const unsigned char idx[2] = {1, 200};
  TIFFBitReader readers[4];
  // One interleaved sample needs one reader; the other three stay unset.
  readers[0].set(idx, 2);
  IMGINFO info;
  info.width = 2;
  info.height = 1;
  info.channels = 1;
  info.bitsPerPixel = 8;
  OrientedPixelSink sink(&img, 2, 1, 1);
  decodeTIFFSamples(readers, 1, 1, PHOTOMETRIC_PALETTE, two, info, sink);
  expectPixel(img, 0, 0, {1.0f, 1.0f, 1.0f, 1.0f});
  expectPixel(img, 1, 0, {0.0f, 0.0f, 0.0f, 1.0f});
}

// Covers three ways of storing colour: wide interleaved samples, separate planes, and tiles.
TEST(TIFFDecoding, RGBLayouts) {
  {
    Layout l;
    l.bits = 24;
    l.samples = 3;
    l.photometric = PHOTOMETRIC_RGB;
    Loaded r;
    // Multi-byte samples in the machine's order, as libtiff hands them over.
    load(writeTIFF("rgb24.tif", l, {{0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 1, 0, 0, 2, 0, 0, 3, 0, 0}}),
         r);
    // Low byte first, 00 00 80 is 0x800000 = 8388608, and the divisor is 2^24 - 1 = 16777215. The
    // second pixel holds 1, 2 and 3, so a wrong byte order would give far larger values.
    ASSERT_EQ(r.error.getCode(), 0);
    expectPixel(r.image, 0, 0, {1.0f, 8388608.0f / 16777215.0f, 0.0f, 1.0f});
    expectPixel(r.image, 1, 0, {1.0f / 16777215.0f, 2.0f / 16777215.0f, 3.0f / 16777215.0f, 1.0f});
  }
  {
    Layout l;
    l.width = 3;
    l.height = 2;
    l.samples = 4;
    l.photometric = PHOTOMETRIC_RGB;
    l.planar = PLANARCONFIG_SEPARATE;
    l.rowsPerStrip = 1;
    // libtiff copies the array it is given, so a pointer to a local is enough.
    l.extra = [](TIFF* t) {
      const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    };
    // Two strips (one row each) per plane, plane after plane.
    Loaded r;
    load(writeTIFF(
             "planes.tif", l,
             {{255, 0, 0}, {1, 2, 3}, {0, 255, 0}, {4, 5, 6}, {0, 0, 255}, {7, 8, 9}, {255, 255, 0}, {51, 51, 51}}),
         r);
    ASSERT_EQ(r.error.getCode(), 0);
    expectPixel(r.image, 0, 0, {1.0f, 0.0f, 0.0f, 1.0f});
    expectPixel(r.image, 1, 0, {0.0f, 1.0f, 0.0f, 1.0f});
    // Blue stays 1.0 although alpha is 0: unassociated alpha is passed on beside the colour and
    // not multiplied into it.
    expectPixel(r.image, 2, 0, {0.0f, 0.0f, 1.0f, 0.0f});
    // Row 1 of plane p is chunk 2 * p + 1, so this pixel gathers the middle bytes 2, 5, 8 and 51
    // from four separate strips.
    expectPixel(r.image, 1, 1, {2.0f / 255, 5.0f / 255, 8.0f / 255, 0.2f});
  }
  {
    // Tiles over an image that is not a whole number of tiles, mirrored.
    Layout l;
    l.width = 20;
    l.height = 17;
    l.samples = 3;
    l.photometric = PHOTOMETRIC_RGB;
    l.tile = 16;
    l.orientation = ORIENTATION_TOPRIGHT;
    // 20x17 needs two tiles across and two down, with the right and lower ones partly outside the
    // picture.
    std::vector<Bytes> tiles(4, Bytes(16 * 16 * 3));
    for (int t = 0; t < 4; t++)
      for (int i = 0; i < 256; i++) {
        // Red names the tile, green the column and blue the row inside it, so a misplaced pixel
        // shows where it came from.
        tiles[t][3 * i] = static_cast<unsigned char>(t * 60);
        tiles[t][3 * i + 1] = static_cast<unsigned char>(i % 16);
        tiles[t][3 * i + 2] = static_cast<unsigned char>(i / 16);
      }
    Loaded r;
    load(writeTIFF("tiles.tif", l, tiles), r);
    ASSERT_EQ(r.error.getCode(), 0);
    // The tiles hold 4 * 256 = 1024 pixels, but the padding must not reach the image: 340 stores
    // are expected.
    EXPECT_EQ(r.image.stores, 20 * 17);
    // Stored (x, y) lands at (19 - x, y).
    expectPixel(r.image, 19, 0, {0.0f, 0.0f, 0.0f, 1.0f});
    // Stored (17, 16) is column 1, row 0 of tile 3, hence red 3 * 60 = 180, green 1 and blue 0.
    expectPixel(r.image, 19 - 17, 16, {180.0f / 255, 1.0f / 255, 0.0f, 1.0f});
    expectPixel(r.image, 19 - 5, 3, {0.0f, 5.0f / 255, 3.0f / 255, 1.0f});
  }
}

// LogLuv files hold colours as CIE XYZ in a lossy form. The checks go from loose ones against the
// values written to tight ones against what libtiff decodes.
TEST(TIFFDecoding, LogLuvGivesLinearRGB) {
  Layout l;
  l.width = 2;
  l.samples = 3;
  l.bits = 16;
  l.photometric = PHOTOMETRIC_LOGLUV;
  l.compression = COMPRESSION_SGILOG;
  // This is a setting of libtiff's codec and is not stored in the file. It makes the codec take
  // and give floats, three for a pixel, so the strip is 24 bytes for two pixels.
  l.extra = [](TIFF* t) { TIFFSetField(t, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT); };
  // The equal-energy white and a colour whose RGB the matrix gives.
  const float xyz[6] = {1.0f, 1.0f, 1.0f, 0.4124f, 0.212644f, 0.019331f};
  Bytes strip(sizeof xyz);
  std::memcpy(strip.data(), xyz, sizeof xyz);
  Loaded r;
  load(writeTIFF("logluv.tif", l, {strip}), r);
  ASSERT_EQ(r.error.getCode(), 0);
  // The loose tolerance allows for the rounding of the logarithmic encoding.
  expectPixel(r.image, 0, 0, {1.0f, 1.0f, 1.0f, 1.0f}, 0.02f);
  const float x = 0.4124f, y0 = 0.212644f, z = 0.019331f;
  // Worked out, the second colour is close to pure red: about 0.802, 0 and 0.
  expectPixel(r.image, 1, 0,
              {2.5656195f * x - 1.1669891f * y0 - 0.39851087f * z, -1.0220947f * x + 1.9782606f * y0 + 0.04382098f * z,
               0.07469799f * x - 0.2518506f * y0 + 1.1767995f * z, 1.0f},
              0.01f);

  // To the last bits: the XYZ libtiff decodes from the file, through the
  // matrix, for colours across the gamut.
  const float colours[12] = {0.4124f, 0.212644f, 0.019331f, 0.3576f, 0.7152f, 0.1192f,
                             0.1805f, 0.0722f,   0.9505f,   0.3f,    0.6f,    0.9f};
  Layout wide = l;
  wide.width = 4;
  Bytes four(sizeof colours);
  std::memcpy(four.data(), colours, sizeof colours);
  const std::string path = writeTIFF("logluv4.tif", wide, {four});
  float decoded[12] = {};
  {
    // Read before load, which deletes the file. The values found here already contain the loss of
    // the encoding, so what remains to be compared is the matrix alone.
    TIFF* t = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(t, nullptr);
    // Has to be set again on the reopened file, as it was not saved in it.
    TIFFSetField(t, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
    ASSERT_EQ(TIFFReadEncodedStrip(t, 0, decoded, sizeof decoded), static_cast<tmsize_t>(sizeof decoded));
    TIFFClose(t);
  }
  Loaded exact;
  load(path, exact);
  ASSERT_EQ(exact.error.getCode(), 0);
  for (int i = 0; i < 4; i++) {
    const float X = decoded[3 * i], Y = decoded[3 * i + 1], Z = decoded[3 * i + 2];
    const float* p = exact.image.at(i, 0);
    const float want[3] = {2.5656195f * X + -1.1669891f * Y + -0.39851087f * Z,
                           -1.0220947f * X + 1.9782606f * Y + 0.04382098f * Z,
                           0.07469799f * X + -0.2518506f * Y + 1.1767995f * Z};
    // The limit grows with the value: 2e-6 near 0, 4e-6 at 1. That leaves room for float rounding
    // but not for a coefficient that differs in its fifth digit.
    for (int k = 0; k < 3; k++) EXPECT_NEAR(p[k], want[k], 2e-6f * (1.0f + std::fabs(want[k]))) << i << " " << k;
  }

  // The same layout with one luminance sample; its extra call still asks for floats.
  l.photometric = PHOTOMETRIC_LOGL;
  l.samples = 1;
  const float y[2] = {0.5f, 2.0f};
  Bytes ys(sizeof y);
  std::memcpy(ys.data(), y, sizeof y);
  Loaded g;
  load(writeTIFF("logl.tif", l, {ys}), g);
  ASSERT_EQ(g.error.getCode(), 0);
  // The expected red is that of X = Y = Z, so it is the luminance times the sum of the matrix's
  // first row, about 1.00012.
  const float sum = 2.5656195f - 1.1669891f - 0.39851087f;
  expectPixel(g.image, 0, 0, {0.5f * sum}, 0.01f);
  expectPixel(g.image, 1, 0, {2.0f * sum}, 0.04f);
}

// Checks the choice between the decoder's own paths and libtiff's RGBA interface, first from
// header values without a file, then with one real picture that takes the second route.
TEST(TIFFDecoding, WhatTheOwnDecodingLeavesToTheRGBAInterface) {
  // The numbers are TIFF tag values: planar 1 is interleaved and 2 separate, format 1 is unsigned,
  // 2 signed and 3 floating point. A photometric of -1 marks a file without that tag.
  struct Case {
    const char* what;
    int samples, photometric, planar, format, bits, compression;
    bool own;
  } cases[] = {
      {"grey", 1, 1, 1, 1, 8, 1, true},
      {"grey and alpha", 2, 1, 1, 1, 8, 1, false},
      {"ycbcr", 3, 6, 1, 1, 8, 1, false},
      {"half floats", 3, 2, 1, 3, 16, 1, true},
      {"24-bit floats", 3, 2, 1, 3, 24, 1, false},
      {"doubles", 3, 2, 1, 3, 64, 1, true},
      {"signed 12 bits", 1, 1, 1, 2, 12, 1, true},
      {"logluv uncompressed", 3, 32845, 1, 1, 16, 1, false},
      {"logluv sgilog24", 3, 32845, 1, 1, 16, 34677, true},
      {"rgb one sample", 1, 2, 1, 1, 8, 1, false},
      {"grey planes of four", 4, 1, 2, 1, 8, 1, false},
      {"rgb planes", 4, 2, 2, 1, 8, 1, true},
      {"no photometric", 1, -1, 1, 1, 8, 1, false},
  };
  for (const Case& c : cases) {
    IMGINFO info;
    info.channels = c.samples;
    // The depth is handed over per pixel, not per sample: three half floats make 48.
    info.bitsPerPixel = c.bits * c.samples;
    TIFFLayout layout;
    layout.photometric = c.photometric;
    layout.planar = c.planar;
    layout.sampleFormat = c.format;
    layout.compression = c.compression;
    EXPECT_EQ(useOwnTIFFDecoding(info, layout), c.own) << c.what;
  }
  // Grey with alpha through the RGBA interface: full white reads 1.0.
  Layout l;
  l.samples = 2;
  l.extra = [](TIFF* t) {
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  };
  Loaded r;
  load(writeTIFF("greyalpha.tif", l, {{255, 255, 0, 128}}), r);
  ASSERT_EQ(r.error.getCode(), 0);
  expectPixel(r.image, 0, 0, {1.0f, 1.0f, 1.0f, 1.0f});
  // The stored alpha is 128, yet 1.0 is expected: on this route the grey arrives without its
  // alpha, while the header still reports two channels.
  expectPixel(r.image, 1, 0, {0.0f, 0.0f, 0.0f, 1.0f});
  EXPECT_EQ(r.info.channels, 2);
}

TEST(TIFFDecoding, HeaderAndFailures) {
  Layout l;
  l.width = 5;
  l.height = 3;
  l.bits = 16;
  l.samples = 3;
  l.photometric = PHOTOMETRIC_RGB;
  // Three samples of 16 bits are 6 bytes a pixel, 90 for the 15 pixels.
  const std::string path = writeTIFF("header.tif", l, {Bytes(5 * 3 * 6, 0)});
  IMGINFO info;
  ASSERT_EQ(LoadTIFHeader(path.c_str(), &info).getCode(), 0);
  EXPECT_EQ(info.width, 5);
  EXPECT_EQ(info.height, 3);
  EXPECT_EQ(info.bitsPerPixel, 48);
  EXPECT_EQ(info.bytesPerPixel, 6);
  EXPECT_EQ(info.channels, 3);
  unlink(path.c_str());
  KUtils::ErrorCode e = LoadTIFHeader("/nonexistent/a.tif", &info);
  EXPECT_EQ(e.getCode(), 1);
  // The error's source is the public function that was called, so the two loaders can be told
  // apart.
  EXPECT_STREQ(e.getHead()->source, "LoadTIFHeader");
  RecordingBuffer img;
  // A device exists and can be opened, but is refused with the same code as a missing file. The
  // info pointer may be null.
  e = LoadTIFFile("/dev/zero", img, nullptr);
  EXPECT_EQ(e.getCode(), 1);
  EXPECT_STREQ(e.getHead()->source, "LoadTIFFile");
}

TEST(TIFFDecoding, AStripDeclaredHugeIsRefusedBeforeItIsMade) {
  // Thousands of samples a pixel on a wide image under a codec whose
  // output is not bounded by the file's size: one strip or tile is
  // gigabytes while the file holds a few bytes (the RGBA interface would
  // make its buffer first).
  struct Case {
    // The single strip or tile would take 51476 * 4 * 38913, about 8.0 GB, then 3.6 GB for the
    // second case and 4096 * 4096 * 1000, about 16.8 GB, for the tile.
    std::uint32_t width, height, rowsPerStrip, tile;
    int samples;
  } cases[] = {
      {51476, 265, 4, 0, 38913},
      {60000, 3, 0, 0, 20000},
      {64, 64, 0, 4096, 1000},
  };
  for (const Case& c : cases) {
    Layout l;
    l.width = c.width;
    l.height = c.height;
    l.samples = c.samples;
    l.rowsPerStrip = c.rowsPerStrip;
    l.tile = c.tile;
    const std::string written = writeTIFF("hugestrip.tif", l, {Bytes(16, 1)});
    // The compression entry (tag 259, one short: none) made a codec of no
    // known bound.
    Bytes b = imagetest::readFile(written);
    // This pattern matches little-endian files, which writeTIFF makes by default: tag, type 3
    // (short), count 1, value 1, low bytes first.
    const unsigned char none[] = {0x03, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00};
    auto at = std::search(b.begin(), b.end(), std::begin(none), std::end(none));
    ASSERT_NE(at, b.end());
    // Bytes 8 and 9 of the entry are its value; 1664 becomes 80 06. Patching the file avoids the
    // need for an encoder for that codec.
    at[8] = 1664 & 255;
    at[9] = 1664 >> 8;
    imagetest::writeFile(written, b);
    Loaded r;
    load(written, r);
    // A null head means that no error was reported. This has to be an ASSERT, because the lines
    // below read through the pointer.
    ASSERT_NE(r.error.getHead(), nullptr) << c.width << "x" << c.height;
    EXPECT_EQ(r.error.getCode(), KUtils::IMGERR_READ);
    // The text is checked as well, since a failure later in reading could carry the same code.
    EXPECT_NE(std::string(r.error.getHead()->message).find("larger than the reader takes"), std::string::npos)
        << r.error.getHead()->message;
  }
}

TEST(TIFFDecoding, ADamagedFileSaysWhatIsWrong) {
  // libtiff's own reason reaches the error, with the file's name; never
  // the open failure of errno 0 that a file which did open would give.
  Layout l;
  l.width = 4;
  l.height = 2;
  // The sound file is kept in memory, and every case damages its own copy.
  const std::string good = writeTIFF("damaged.tif", l, {Bytes(8, 9)});
  Bytes bytes = imagetest::readFile(good);
  unlink(good.c_str());
  // Bytes 0 and 1 are the byte-order mark; bytes 4 to 7 are the offset of the first directory,
  // here set to 0x0FFFFFF0. The header is 8 bytes long, so 5 cut it within that offset.
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    int code;
  } cases[] = {
      {"not a TIFF header", [](Bytes& b) { b[0] = 'X', b[1] = 'Y'; }, 3},
      {"a directory past the end", [](Bytes& b) { b[4] = 0xF0, b[5] = 0xFF, b[6] = 0xFF, b[7] = 0x0F; }, 3},
      {"cut in the header", [](Bytes& b) { b.resize(5); }, 3},
  };
  for (const Case& c : cases) {
    Bytes b = bytes;
    c.damage(b);
    const std::string path = imagetest::tempPath("damaged.tif");
    imagetest::writeFile(path, b);
    // Both entry points must report the same code: pass 0 loads the picture, pass 1 only its
    // header.
    for (int header = 0; header < 2; header++) {
      IMGINFO info;
      RecordingBuffer img;
      const KUtils::ErrorCode e = header ? LoadTIFHeader(path.c_str(), &info) : LoadTIFFile(path.c_str(), img, &info);
      ASSERT_NE(e.getHead(), nullptr) << c.what;
      const std::string message = e.getHead()->message;
      EXPECT_EQ(e.getCode(), c.code) << c.what << ": " << message;
      EXPECT_NE(message.find(path), std::string::npos) << c.what << ": " << message;
      EXPECT_EQ(message.find("Failed to open file: 0"), std::string::npos) << c.what << ": " << message;
      // A message that is little more than the path would give no reason, so it must be clearly
      // longer.
      EXPECT_GT(message.size(), path.size() + 8) << c.what << ": " << message;
    }
    unlink(path.c_str());
  }
  // A file that cannot be opened keeps its system reason, by name.
  RecordingBuffer img;
  const KUtils::ErrorCode missing = LoadTIFFile("/nonexistent/a.tif", img, nullptr);
  EXPECT_EQ(missing.getCode(), 1);
  EXPECT_NE(std::string(missing.getHead()->message).find("No such file or directory"), std::string::npos);
}

TEST(TIFFDecoding, TheRGBAInterfaceReadsTallPicturesInBandsInOrder) {
  // Grey and alpha go through libtiff's RGBA interface, which is read in
  // bands of rows: every row lands where it belongs for pictures of many
  // bands, stored top down or bottom up.
  const int w = 4096, h = 600;
  // The two orientations store the rows in opposite order but must show the same picture rule
  // after decoding.
  for (int orientation : {ORIENTATION_TOPLEFT, ORIENTATION_BOTLEFT}) {
    Layout l;
    l.width = w;
    l.height = h;
    l.samples = 2;
    l.orientation = orientation;
    l.rowsPerStrip = 64;
    l.extra = [](TIFF* t) {
      const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    };
    // Stored row r holds grey r mod 251 (one more in odd columns), opaque.
    std::vector<Bytes> strips;
    for (int r0 = 0; r0 < h; r0 += 64) {
      Bytes s;
      for (int r = r0; r < std::min(h, r0 + 64); r++)
        for (int x = 0; x < w; x++) {
          // The largest value is 250 + 1, so it fits a byte. Rows with the same grey lie 251
          // apart, so a shift by 256 rows shows: row 256 holds 5 where row 0 holds 0.
          s.push_back(static_cast<unsigned char>(r % 251 + x % 2));
          s.push_back(255);
        }
      strips.push_back(s);
    }
    Loaded got;
    load(writeTIFF("tall.tif", l, strips), got);
    ASSERT_EQ(got.error.getCode(), 0) << orientation;
    // The first and last rows, and rows on both sides of 256 and 512.
    for (int y : {0, 1, 255, 256, 257, 511, 512, 599}) {
      // For a bottom-up file, row 0 of the image is stored row 599, whose grey is 599 mod 251 =
      // 97.
      const int stored = orientation == ORIENTATION_TOPLEFT ? y : h - 1 - y;
      const float even = (stored % 251) / 255.0f, odd = (stored % 251 + 1) / 255.0f;
      expectPixel(got.image, 8, y, {even, even, even, 1.0f});
      expectPixel(got.image, 4095, y, {odd, odd, odd, 1.0f});
    }
  }
}

// Interleaved unsigned RGB and RGBA in whole bytes, in strips of one row,
// of two rows (the last strip short) and of the whole picture, from both
// byte orders: every sample is its value over 2^bits - 1, alpha 1 without
// a fourth sample, every pixel where it belongs.
TEST(TIFFDecoding, InterleavedRGBSamplesInWholeBytes) {
  const int width = 5, height = 3;
  for (const int bits : {8, 16})
    for (const int samples : {3, 4})
      for (const std::uint32_t rowsPerStrip : {1u, 2u, 0u})
        for (const bool bigEndian : {false, true}) {
          SCOPED_TRACE(::testing::Message() << bits << " bits, " << samples << " samples, strips of " << rowsPerStrip
                                            << (bigEndian ? ", big-endian" : ""));
          Layout l;
          l.width = width, l.height = height;
          l.bits = bits, l.samples = samples;
          l.photometric = PHOTOMETRIC_RGB;
          l.rowsPerStrip = rowsPerStrip;
          l.bigEndian = bigEndian;
          if (samples == 4)
            l.extra = [](TIFF* t) {
              const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
              TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
            };
          const int top = (1 << bits) - 1;
          // Spreads the values so that swapped channels, pixels or rows differ. For x = 1, y = 0,
          // k = 0 it gives 7922, which is 242 in 8 bits. The largest sum is about 4.1 million,
          // well within an int.
          const auto value = [&](int x, int y, int k) { return (x * 7919 + y * 104729 + k * 1299709 + 3) % (top + 1); };
          const int rows = rowsPerStrip ? static_cast<int>(rowsPerStrip) : height;
          std::vector<Bytes> strips;
          // With two rows a strip, the first holds rows 0 and 1 and the last just row 2; it is
          // written at its real length, without padding.
          for (int y0 = 0; y0 < height; y0 += rows) {
            Bytes b;
            for (int y = y0; y < height && y < y0 + rows; y++)
              for (int x = 0; x < width; x++)
                for (int k = 0; k < samples; k++) {
                  const int v = value(x, y, k);
                  // Strips are written in the machine's order; libtiff
                  // swaps them for a big-endian file and back on reading.
                  if (bits == 8) {
                    b.push_back(static_cast<unsigned char>(v));
                  } else {
                    const std::uint16_t s = static_cast<std::uint16_t>(v);
                    unsigned char two[2];
                    std::memcpy(two, &s, 2);
                    b.push_back(two[0]), b.push_back(two[1]);
                  }
                }
            strips.push_back(b);
          }
          Loaded r;
          load(writeTIFF("interleaved.tif", l, strips), r);
          ASSERT_EQ(r.error.getCode(), 0);
          EXPECT_EQ(r.image.stores, width * height);
          for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
              float want[4] = {0, 0, 0, 1.0f};
              // Divided in double and rounded once to float. The comparison has no tolerance, so
              // the decoder must arrive at that very float.
              for (int k = 0; k < samples; k++) want[k] = static_cast<float>(value(x, y, k) / double(top));
              expectPixel(r.image, x, y, {want[0], want[1], want[2], want[3]});
            }
        }
}
