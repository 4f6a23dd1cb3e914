// Every saver's file read back through the format's own library or codec.
#include "kimage/imagesavers.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <half.h>

#include "imagefile_support.h"
#include "kimage/imagesavesettings.h"
#include "kimage/piccodec.h"
#include "kimage/rgbe.h"
#include "kimage/sgicodec.h"
#include "pixelsource_support.h"
#include "pngread_support.h"

using imagetest::Bytes;
using imagetest::readFile;
using imagetest::TempFolder;
using imagetest::TestPixelSource;
using namespace KImage;

namespace {

// The width is odd on purpose of the padding checks: a 24-bit BMP row of 37 * 3 = 111 bytes needs
// one more byte to reach 112. The HDR test spells out 11 and 37 in its expected header, so new
// sizes have to be entered there too.
constexpr int W = 37, H = 11;

// Restores the module's settings a test changed.
struct SettingsGuard {
  // Reads the settings while the guard is being constructed, so a test has to declare it before
  // its first change; the values found at that moment are the ones that come back.
  SettingsGuard() : saved(snapshot()) {}
  // Runs on any exit from the test body, including the early return of a failed ASSERT, so a
  // failing test does not pass its settings on to the next one.
  ~SettingsGuard() {
    // The settings are one object shared by the whole program. The index of each value below is
    // its position in the list snapshot() returns, so a new setting goes into both at the same
    // place.
    ImageSaveSettings& s = imageSaveSettings();
    s.tiffBitsPerChannel = saved[0];
    s.tiffInterleaved = saved[1];
    s.pngBitsPerChannel = saved[2];
    s.sgiBitsPerChannel = saved[3];
    s.tgaImageType = saved[4];
    s.jpegQuality = saved[5];
    s.exrBitsPerChannel = saved[6];
    s.exrCompression = saved[7];
  }
  // Static because the constructor calls it to initialise saved, before the guard is complete. The
  // order of the list is what the destructor relies on.
  static std::vector<int> snapshot() {
    const ImageSaveSettings& s = imageSaveSettings();
    return {s.tiffBitsPerChannel, s.tiffInterleaved, s.pngBitsPerChannel, s.sgiBitsPerChannel,
            s.tgaImageType,       s.jpegQuality,     s.exrBitsPerChannel, s.exrCompression};
  }
  std::vector<int> saved;
};

// The shift binds tighter than the or, so the second byte is the high one: 0x25, 0x00 gives 37.
// There is no range check; callers assert the size of the file first.
std::uint16_t le16(const Bytes& b, std::size_t o) { return static_cast<std::uint16_t>(b[o] | b[o + 1] << 8); }
// The fourth byte is widened to unsigned before its shift, because a byte of 0x80 or more moved up
// by 24 would not fit a signed int. The bytes 46 00 00 00 give 70.
std::uint32_t le32(const Bytes& b, std::size_t o) {
  return static_cast<std::uint32_t>(b[o] | b[o + 1] << 8 | b[o + 2] << 16) | static_cast<std::uint32_t>(b[o + 3]) << 24;
}

// ------------------------------------------------------------------ TIFF

struct TIFFRead {
  // The zeros double as the failure result: a file libtiff cannot open leaves them in place, and
  // the callers' assertions on size or sample count then stop the test before it touches rows.
  int width = 0, height = 0, samples = 0, bits = 0, format = 0, planar = 0;
  std::vector<std::vector<unsigned char>> rows;  // per plane and row, or per row
};

// Decodes through libtiff's scanline interface, which hands back uncompressed rows, so the tests
// can compare samples without caring how the saver compressed or grouped them.
TIFFRead readTIFF(const std::string& path) {
  TIFFRead r;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return r;
  std::uint32_t w = 0, h = 0;
  // TIFFGetField leaves its variable alone when a tag is absent, so these starting values stand in
  // for missing tags; planar 1 means samples of a pixel are stored together.
  std::uint16_t spp = 0, bps = 0, fmt = 1, planar = 1;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  // The defaulted form fills in the TIFF standard's value, unsigned integer, for a file that
  // carries no sample format tag.
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &fmt);
  TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar);
  r.width = static_cast<int>(w);
  r.height = static_cast<int>(h);
  r.samples = spp;
  r.bits = bps;
  r.format = fmt;
  r.planar = planar;
  // With separate planes the file has a full set of rows for each sample; otherwise one pass over
  // the rows reads every sample at once.
  const int planes = planar == PLANARCONFIG_SEPARATE ? spp : 1;
  // Planes are the outer loop, which fixes the index the round-trip test uses: row y of plane s
  // lands at s * height + y.
  for (int s = 0; s < planes; s++)
    for (std::uint32_t y = 0; y < h; y++) {
      // The scanline size depends on the layout. At 16 bits a row of 37 pixels is 74 bytes in a
      // separate plane, but 296 bytes when four samples are stored together.
      std::vector<unsigned char> line(static_cast<std::size_t>(TIFFScanlineSize(tif)));
      TIFFReadScanline(tif, line.data(), y, static_cast<std::uint16_t>(s));
      r.rows.push_back(line);
    }
  TIFFClose(tif);
  return r;
}

// Both comparisons are false for a NaN, which therefore becomes 0 like any negative value.
float clamp01(float v) { return v > 1.0f ? 1.0f : (v > 0.0f ? v : 0.0f); }

// Saves the same source under different global settings, reads the file back and recomputes each
// sample from the source's floats. The comparison is exact, so the saver's conversion must match
// the formula used here, including its truncation.
TEST(ImageSavers, TIFFPixelBufferRoundTripsAtEveryDepthAndLayout) {
  struct Case {
    // The requested and the stored depth are separate fields because a setting of 12 has to come
    // out as 8 bits. Format 1 is unsigned integer samples and format 3 floating point.
    int bits, interleaved, alpha, expectBits, expectFormat;
  } cases[] = {{8, 1, 1, 8, 1},   {8, 0, 1, 8, 1},   {16, 1, 0, 16, 1}, {16, 0, 1, 16, 1},
               {32, 1, 1, 32, 3}, {32, 0, 0, 32, 3}, {12, 1, 1, 8, 1}};
  TempFolder dir("tiffpb");
  SettingsGuard guard;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bits " << c.bits << " interleaved " << c.interleaved << " alpha " << c.alpha);
    TestPixelSource src(W, H);
    // The clamping of these two samples applies to the integer depths. In the 32-bit cases the
    // comparison below expects 1.7 and -0.2 back unchanged.
    src.pixel(0, 0)[0] = 1.7f;   // clamped to 1
    src.pixel(1, 0)[1] = -0.2f;  // clamped to 0
    imageSaveSettings().tiffBitsPerChannel = c.bits;
    imageSaveSettings().tiffInterleaved = c.interleaved;
    const std::string path = dir / "out.tif";
    // An alpha channel of -1 asks for a file without alpha, which then has three samples per
    // pixel.
    const int alpha = c.alpha ? TestPixelSource::kAlpha : -1;
    KUtils::ErrorCode e = SaveTIFFile_pb(path.c_str(), &src, TestPixelSource::kColor, alpha, 0);
    ASSERT_EQ(e.getCode(), 0) << e.getErrorString().ptr();
    // Byte order 0 asks the source for red first, the order in which the samples are compared
    // below.
    EXPECT_EQ(src.lastByteOrder, 0);
    const TIFFRead r = readTIFF(path);
    const int samples = c.alpha ? 4 : 3;
    // These have to be assertions rather than expectations: the loop below indexes r.rows with W
    // and H and would run past the end for a smaller file.
    ASSERT_EQ(r.width, W);
    ASSERT_EQ(r.height, H);
    EXPECT_EQ(r.samples, samples);
    EXPECT_EQ(r.bits, c.expectBits);
    EXPECT_EQ(r.format, c.expectFormat);
    EXPECT_EQ(r.planar, c.interleaved ? PLANARCONFIG_CONTIG : PLANARCONFIG_SEPARATE);
    int mismatches = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++)
        for (int k = 0; k < samples; k++) {
          const float v = k == 3 || c.alpha || true ? src.pixel(x, y)[k] : 1.0f;
          // In separate planes the row index counts through the planes in turn, 11 rows apiece:
          // row 2 of sample 2 is entry 2 * 11 + 2 = 24.
          const std::vector<unsigned char>& line =
              c.interleaved ? r.rows[static_cast<std::size_t>(y)] : r.rows[static_cast<std::size_t>(k) * H + y];
          // This counts samples, not bytes; the deeper branches multiply it by 2 or 4. Sample 1 of
          // pixel 5 is at 5 * 4 + 1 = 21 when four samples are stored together, and at 5 in a
          // plane of its own.
          const std::size_t i = c.interleaved ? static_cast<std::size_t>(x) * samples + k : static_cast<std::size_t>(x);
          bool same;
          if (c.expectBits == 8) {
            // The cast truncates, so 0.5 becomes 127 and not 128. A saver that rounded would fail
            // here.
            same = line[i] == static_cast<unsigned char>(clamp01(v) * 255.0f);
          } else if (c.expectBits == 16) {
            std::uint16_t s;
            // Copied out byte by byte since the line buffer promises no alignment for wider types.
            // libtiff has already put the samples into the machine's own byte order, so no swap is
            // needed.
            std::memcpy(&s, line.data() + 2 * i, 2);
            same = s == static_cast<std::uint16_t>(clamp01(v) * 65535.0f);
          } else {
            float f;
            std::memcpy(&f, line.data() + 4 * i, 4);
            // Floats are stored without conversion, so plain equality is the right test even for
            // the samples outside 0 to 1.
            same = f == v;
          }
          // Counting keeps a broken saver to one failure message per case instead of up to 37 * 11
          // * 4 = 1628.
          mismatches += same ? 0 : 1;
        }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST(ImageSavers, PackedTIFFStoresRedGreenBlueAlpha) {
  TempFolder dir("tiffpacked");
  // Packed pixels hold alpha in the top byte, then red, green and blue. 0x80112233 must therefore
  // be stored as 11 22 33 80.
  const std::uint32_t pixels[2] = {0x80112233u, 0xFF000000u};
  IMGINFO info;
  info.width = 2;
  info.height = 1;
  // The extension test ignores letter case.
  const std::string path = dir / "packed.TIFF";
  ASSERT_EQ(SavePackedImageFile(path.c_str(), info, pixels).getCode(), 0);
  const TIFFRead r = readTIFF(path);
  ASSERT_EQ(r.samples, 4);
  // The row must exist before the next line takes its first 8 bytes, which are two pixels of four
  // samples.
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(Bytes(r.rows[0].begin(), r.rows[0].begin() + 8), (Bytes{0x11, 0x22, 0x33, 0x80, 0, 0, 0, 0xFF}));
}

// ------------------------------------------------------------------- PIC

// Header, then per row the colour packet and the alpha packet.
std::vector<std::uint32_t> readPIC(const std::string& path, int& width, int& height) {
  // Returned empty when the file cannot be opened or ends within the header or the channel
  // packets. The callers compare against a non-empty image, so that shows up as a mismatch.
  std::vector<std::uint32_t> pixels;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return pixels;
  // The fixed header is 104 bytes long and must be consumed whole, because the channel packets are
  // read from where it ends. Width and height sit at 92 and 94, high byte first, so 00 28 is 40.
  unsigned char header[104];
  if (std::fread(header, 1, sizeof header, f) != sizeof header) return pixels;
  width = header[92] << 8 | header[93];
  height = header[94] << 8 | header[95];
  // Exactly two packets of four bytes are expected, colour then alpha, which is the layout both
  // PIC savers are tested for.
  unsigned char packets[8];
  if (std::fread(packets, 1, 8, f) != 8) return pixels;
  PICChannelPacket color{packets[0], packets[1], packets[2], packets[3]};
  PICChannelPacket alpha{packets[4], packets[5], packets[6], packets[7]};
  int cs[4], as[4];
  const int cn = picChannelShifts(color, cs), an = picChannelShifts(alpha, as);
  // The pixels start at zero because two separate packets contribute to the same pixel, colour
  // first and alpha after it.
  pixels.assign(static_cast<std::size_t>(width) * height, 0);
  // The file stores both packets of a row before the next row starts. Both calls therefore get the
  // same destination row, and swapping them would decode colour data as alpha.
  for (int y = 0; y < height; y++) {
    readPICPacketRow(color, pixels.data() + static_cast<std::size_t>(y) * width, width, f, cs, cn);
    readPICPacketRow(alpha, pixels.data() + static_cast<std::size_t>(y) * width, width, f, as, an);
  }
  std::fclose(f);
  return pixels;
}

TEST(ImageSavers, PICRoundTripsPackedAndPixelBuffer) {
  TempFolder dir("pic");
  // Runs and single pixels in one row.
  std::vector<std::uint32_t> packed(40 * 3);
  // Five equal pixels are followed by five differing ones, four times per row of 40, so the
  // encoder has to switch between both kinds of packet. Pixel 5, for example, is 0x05000000 + 5 *
  // 77 = 0x05000181.
  for (std::size_t i = 0; i < packed.size(); i++) packed[i] = i % 10 < 5 ? 0x80112233u : 0x01000000u * i + i * 77;
  IMGINFO info;
  info.width = 40;
  info.height = 3;
  const std::string a = dir / "packed.pic";
  ASSERT_EQ(SavePICFile(a.c_str(), info, packed.data()).getCode(), 0);
  int w = 0, h = 0;
  // A byte-exact comparison of all four channels; the reader also overwrites w and h with the size
  // found in the header.
  EXPECT_EQ(readPIC(a, w, h), packed);
  const Bytes bytes = readFile(a);
  // The comment text begins at byte 8. Building the string from a character pointer stops at the
  // first zero byte, so the field has to be terminated in the file.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 8)), "File written by rastra/Kalo 1.5");

  TestPixelSource src(W, H);
  const std::string b = dir / "pb.pic";
  ASSERT_EQ(SavePICFile_pb(b.c_str(), &src, TestPixelSource::kColor, TestPixelSource::kAlpha, 0).getCode(), 0);
  std::vector<std::uint32_t> expected;
  for (int y = 0; y < H; y++) {
    // The row arrives as bytes R, G, B, A and is packed the way readPIC delivers pixels: 11 22 33
    // 80 becomes 0x80112233.
    const Bytes row = src.row(y, KUtils::kPixelRGBA8, TestPixelSource::kAlpha, 0);
    // The source's own byte order: red first.
    for (int x = 0; x < W; x++)
      expected.push_back(static_cast<std::uint32_t>(row[4 * x + 3]) << 24 | row[4 * x] << 16 | row[4 * x + 1] << 8 |
                         row[4 * x + 2]);
  }
  EXPECT_EQ(readPIC(b, w, h), expected);
  EXPECT_EQ(w, W);
  EXPECT_EQ(h, H);
}

// ------------------------------------------------------------------- SGI

TEST(ImageSavers, SGIPlanesRoundTripAtEightAndSixteenBits) {
  TempFolder dir("sgi");
  SettingsGuard guard;
  for (int bits : {8, 16}) {
    for (int alpha : {int(TestPixelSource::kAlpha), -1}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, alpha " << alpha);
      imageSaveSettings().sgiBitsPerChannel = bits;
      TestPixelSource src(W, H);
      const std::string path = dir / "out.sgi";
      ASSERT_EQ(SaveSGIFile_pb(path.c_str(), &src, TestPixelSource::kColor, alpha, 0).getCode(), 0);
      // The source is asked for blue first here, although the file stores its planes red first;
      // the order table below undoes the difference.
      EXPECT_EQ(src.lastByteOrder, 1);
      const Bytes b = readFile(path);
      const int channels = alpha >= 0 ? 4 : 3, bytes = bits / 8;
      // The exact size shows that the planes are stored uncompressed after a 512-byte header: four
      // channels at 16 bits give 512 + 37 * 11 * 4 * 2 = 3768 bytes. It also keeps the indexing
      // below inside the file.
      ASSERT_EQ(b.size(), 512u + static_cast<std::size_t>(W) * H * channels * bytes);
      FILE* f = std::fopen(path.c_str(), "rb");
      SGIHeader header;
      ASSERT_EQ(readSGIHeader(f, header), 1);
      std::fclose(f);
      // 474 is the SGI image format's magic number.
      EXPECT_EQ(header.magic, 474);
      EXPECT_EQ(header.zSize, channels);
      EXPECT_EQ(header.bytesPerChannel, bytes);
      EXPECT_EQ(header.maximum, bits == 16 ? 65535u : 255u);
      // The source's format code is 300 for four and 200 for three 8-bit channels, and one higher
      // when the samples have 16 bits.
      const int format = bits == 16 ? (channels == 4 ? 301 : 201) : (channels == 4 ? 300 : 200);
      // Maps a file plane to the sample's place in a blue-first pixel: plane 0 is red, which the
      // source holds third.
      const int order[4] = {2, 1, 0, 3};
      int mismatches = 0;
      for (int plane = 0; plane < channels; plane++)
        for (int y = 0; y < H; y++) {
          // The planes follow one another and each runs from the bottom row up. At 8 bits, the top
          // row of plane 1 is the last of its 11 rows and starts at 512 + (11 + 10) * 37 = 1289.
          const Bytes row = src.row(y, format, alpha, 1);
          // Bottom row first in the file.
          const std::size_t at = 512 + (static_cast<std::size_t>(plane) * H + (H - 1 - y)) * W * bytes;
          for (int x = 0; x < W; x++) {
            // A sample index into the interleaved source row: pixel 2 of plane 0 with four
            // channels is 2 * 4 + 2 = 10.
            const std::size_t s = static_cast<std::size_t>(x) * channels + order[plane];
            // The file keeps the high byte of a 16-bit sample first.
            unsigned v = bits == 16 ? static_cast<unsigned>(b[at + 2 * x] << 8 | b[at + 2 * x + 1]) : b[at + x];
            // The source row has the low byte first, so both sides are assembled into a number
            // before they are compared.
            unsigned e = bits == 16 ? static_cast<unsigned>(row[2 * s] | row[2 * s + 1] << 8) : row[s];
            mismatches += v == e ? 0 : 1;
          }
        }
      EXPECT_EQ(mismatches, 0);
    }
  }
}

TEST(ImageSavers, PackedSGIWritesRedGreenBlueAlphaPlanes) {
  TempFolder dir("sgipacked");
  // Every plane holds the bottom row before the top one, so the red plane is 55 11, green 66 22,
  // blue 77 33 and alpha 44 80. Eight bytes after the 512-byte header make 520.
  const std::uint32_t pixels[2] = {0x80112233u, 0x44556677u};  // top row, bottom row
  IMGINFO info;
  info.width = 1;
  info.height = 2;
  const std::string path = dir / "p.sgi";
  ASSERT_EQ(SaveSGIFile(path.c_str(), info, pixels).getCode(), 0);
  const Bytes b = readFile(path);
  ASSERT_EQ(b.size(), 520u);
  EXPECT_EQ(Bytes(b.begin() + 512, b.end()), (Bytes{0x55, 0x11, 0x66, 0x22, 0x77, 0x33, 0x44, 0x80}));
}

// ------------------------------------------------------------- Radiance

TEST(ImageSavers, HDRRoundTripsThroughTheRGBECodec) {
  TempFolder dir("hdr");
  TestPixelSource src(W, H);
  // A value far above 1 shows that the saver does not clamp to the displayable range.
  src.pixel(3, 2)[0] = 1234.5f;
  const std::string path = dir / "out.hdr";
  ASSERT_EQ(SaveHDRFile_pb(path.c_str(), &src, TestPixelSource::kColor, TestPixelSource::kAlpha, 0).getCode(), 0);
  // Always slot 7, no alpha.
  EXPECT_EQ(src.secondCalls, 0);
  EXPECT_EQ(src.lastAlpha, -1);
  FILE* f = std::fopen(path.c_str(), "rb");
  int w = 0, h = 0;
  RGBEHeaderInfo info;
  ASSERT_EQ(ReadRGBEHeader(f, &w, &h, &info), 0);
  EXPECT_EQ(w, W);
  EXPECT_EQ(h, H);
  EXPECT_EQ(info.valid & 7u, 7u);
  std::vector<float> back(static_cast<std::size_t>(W) * H * 3);
  // Reads on from where ReadRGBEHeader left the stream, so the header has to be read first and
  // nothing may move the file position in between.
  ASSERT_EQ(ReadRGBEPixelsRLE(f, back.data(), W, H, 0), 0);
  std::fclose(f);
  int mismatches = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      const float* p = src.pixel(x, y);
      // RGBE shares one exponent between three 8-bit mantissas and so loses precision. The
      // expected value takes the same trip through the codec, which allows an exact comparison
      // with what the file gave back.
      unsigned char rgbe[4];
      FloatToRGBE(rgbe, p[0], p[1], p[2]);
      float e[3];
      RGBEToFloat(rgbe, e, 0);
      for (int k = 0; k < 3; k++) mismatches += back[(static_cast<std::size_t>(y) * W + x) * 3 + k] == e[k] ? 0 : 1;
    }
  EXPECT_EQ(mismatches, 0);
  const Bytes b = readFile(path);
  // 62 bytes cover the header lines, the empty line that ends them and the 12-byte resolution
  // line. The resolution is given as rows, then columns.
  EXPECT_EQ(std::string(b.begin(), b.begin() + 62),
            "#?RGBE\nGAMMA=1\nEXPOSURE=1\nFORMAT=32-bit_rle_rgbe\n\n-Y 11 +X 37\n");
}

// ------------------------------------------------------------------- TGA

Bytes decodeTGARLE(const Bytes& in, std::size_t at, int bpp, int pixels) {
  // Decoding ends once the wanted number of pixels is reached or the input runs out. Input that
  // ends early at a packet boundary yields a shorter result, which the callers' comparisons
  // reject.
  Bytes out;
  while (static_cast<int>(out.size()) < pixels * bpp && at < in.size()) {
    const int packet = in[at++];
    // The low seven bits hold the count less one, so a packet covers 1 to 128 pixels: 0x83 is a
    // run of 4, 0x01 is 2 raw pixels.
    const int n = (packet & 0x7F) + 1;
    if (packet & 0x80) {
      // The same bpp bytes are appended n times. The read position moves past that one pixel after
      // the loop, not within it.
      for (int i = 0; i < n; i++) out.insert(out.end(), in.begin() + at, in.begin() + at + bpp);
      at += bpp;
    } else {
      out.insert(out.end(), in.begin() + at, in.begin() + at + n * bpp);
      at += static_cast<std::size_t>(n) * bpp;
    }
  }
  return out;
}

TEST(ImageSavers, TGARunLengthPackets) {
  const Bytes row = {1, 1, 1, 1, 2, 3};
  // Four equal pixels become the run 0x83 with one value; the remaining two differ and share the
  // raw packet 0x01.
  EXPECT_EQ(imagetest::written([&](FILE* f) { EXPECT_EQ(writeTGARLERow(f, row.data(), 1, 6), 0); }),
            (Bytes{0x83, 1, 0x01, 2, 3}));
  const Bytes same(200 * 3, 9);
  const Bytes runs = imagetest::written([&](FILE* f) { writeTGARLERow(f, same.data(), 3, 200); });
  // A run longer than 128 pixels is split: 0xFF covers 128 and 0xC7 covers 0x47 + 1 = 72, together
  // 200.
  EXPECT_EQ(runs, (Bytes{0xFF, 9, 9, 9, 0xC7, 9, 9, 9}));
  // A raw stretch ends where a run of three begins; a pair stays raw.
  const Bytes mixed = {5, 5, 6, 7, 7, 7, 8, 8};
  // The expected packets are 0x02 for the three raw pixels 5 5 6, 0x82 for the run of three sevens
  // and 0x01 for the raw pair 8 8.
  EXPECT_EQ(imagetest::written([&](FILE* f) { writeTGARLERow(f, mixed.data(), 1, 8); }),
            (Bytes{0x02, 5, 5, 6, 0x82, 7, 0x01, 8, 8}));
  Bytes noisy(300);
  // Neighbours differ by 37 modulo 251, so no two adjacent pixels are equal and the encoder finds
  // no run. All 300 pixels have to go into raw packets, which forces a split.
  for (std::size_t i = 0; i < noisy.size(); i++) noisy[i] = static_cast<unsigned char>(i * 37 % 251);
  const Bytes packets = imagetest::written([&](FILE* f) { writeTGARLERow(f, noisy.data(), 1, 300); });
  EXPECT_EQ(decodeTGARLE(packets, 0, 1, 300), noisy);
  EXPECT_EQ(packets[0], 0x7F);  // raw packets hold at most 128 pixels
}

TEST(ImageSavers, TGAPixelBufferRoundTripsPlainAndRunLength) {
  TempFolder dir("tga");
  SettingsGuard guard;
  // Type 2 is the format's uncompressed true-colour image and type 10 its run-length coded form;
  // both must hold the same pixels.
  for (int type : {2, 10})
    for (int alpha : {int(TestPixelSource::kAlpha), -1}) {
      SCOPED_TRACE(testing::Message() << "type " << type << " alpha " << alpha);
      imageSaveSettings().tgaImageType = type;
      TestPixelSource src(W, H);
      const std::string path = dir / "out.tga";
      ASSERT_EQ(SaveTGAFile_pb(path.c_str(), &src, TestPixelSource::kColor, alpha, 0).getCode(), 0);
      const Bytes b = readFile(path);
      const int bpp = alpha >= 0 ? 4 : 3;
      ASSERT_GE(b.size(), 18u);
      EXPECT_EQ(b[2], type);
      EXPECT_EQ(le16(b, 12), W);
      EXPECT_EQ(le16(b, 14), H);
      EXPECT_EQ(b[16], bpp * 8);
      // Bit 0x20 of the descriptor marks the top row as first, which is why the expected rows are
      // collected from y = 0 downwards. The low four bits give the depth of the alpha channel, 8
      // when there is one.
      EXPECT_EQ(b[17], bpp == 4 ? 0x28 : 0x20);
      Bytes expected;
      for (int y = 0; y < H; y++) {
        const Bytes row = src.row(y, bpp == 4 ? 300 : 200, alpha, 1);
        expected.insert(expected.end(), row.begin(), row.end());
      }
      // The uncompressed image is taken from the end of the 18-byte header to the end of the file,
      // so any trailing bytes would count as a difference. The run-length decoder stops after W *
      // H pixels instead.
      const Bytes pixels = type == 2 ? Bytes(b.begin() + 18, b.end()) : decodeTGARLE(b, 18, bpp, W * H);
      EXPECT_EQ(pixels, expected);
    }
  // A type other than the two colour ones is refused with an error instead of falling back to a
  // colour file.
  imageSaveSettings().tgaImageType = 3;
  TestPixelSource src(W, H);
  EXPECT_EQ(SaveTGAFile_pb((dir / "grey.tga").c_str(), &src, 0, -1, 0).getCode(), KUtils::IMGERR_UNSUPPORTED);
  // The passes above all wrote to one name, so a single entry also shows that the refused save
  // left neither its target nor a temporary behind.
  EXPECT_EQ(dir.list(), std::vector<std::string>{"out.tga"});
}

// ------------------------------------------------------------------- BMP

TEST(ImageSavers, BMPRowsArePaddedAndStoredBottomUp) {
  TempFolder dir("bmp");
  // Five pixels take 15 bytes, one short of a multiple of four, so the row is stored in 16 and the
  // file has 54 + 16 = 70.
  const std::uint32_t pixels[5] = {0x00010203u, 0x00040506u, 0x00070809u, 0x000A0B0Cu, 0x000D0E0Fu};
  IMGINFO info;
  info.width = 5;
  info.height = 1;
  const std::string path = dir / "five.bmp";
  ASSERT_EQ(SaveBMPFile(path.c_str(), info, pixels).getCode(), 0);
  const Bytes b = readFile(path);
  ASSERT_EQ(b.size(), 70u);
  // The header fields checked are the file size at 2, the offset of the pixel data at 10 and the
  // bits per pixel at 28, all low byte first.
  EXPECT_EQ(le32(b, 2), 70u);
  EXPECT_EQ(le32(b, 10), 54u);
  EXPECT_EQ(le16(b, 28), 24);
  // Each pixel is stored blue, green, red without its top byte, and the last zero is the padding.
  EXPECT_EQ(Bytes(b.begin() + 54, b.end()), (Bytes{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13, 0}));

  TestPixelSource src(W, H);
  const std::string pb = dir / "pb.bmp";
  ASSERT_EQ(SaveBMPFile_pb(pb.c_str(), &src, TestPixelSource::kColor, TestPixelSource::kAlpha, 0).getCode(), 0);
  const Bytes c = readFile(pb);
  // Integer division rounds up to a multiple of four: (111 + 3) / 4 is 28, times 4 is 112.
  const std::size_t rowBytes = (W * 3 + 3) / 4 * 4;
  ASSERT_EQ(c.size(), 54 + rowBytes * H);
  EXPECT_EQ(static_cast<int>(le32(c, 18)), W);
  // A positive height is what declares the rows as stored from the bottom up; a top-down BMP has a
  // negative one.
  EXPECT_EQ(static_cast<int>(le32(c, 22)), H);
  int mismatches = 0;
  for (int y = 0; y < H; y++) {
    const Bytes row = src.row(y, 200, -1, 1);
    // Source row 0 is compared at the end of the file, at 54 + 10 * 112 = 1174. The length comes
    // from the source row, so the padding byte is left out.
    mismatches += std::equal(row.begin(), row.end(), c.begin() + 54 + (H - 1 - y) * rowBytes) ? 0 : 1;
  }
  EXPECT_EQ(mismatches, 0);
}

// ------------------------------------------------------------------- PNG

using imagetest::PNGRead;
using imagetest::readPNG;

TEST(ImageSavers, PNGRoundTripsAtEightAndSixteenBits) {
  TempFolder dir("png");
  SettingsGuard guard;
  for (int bits : {8, 16})
    for (int alpha : {int(TestPixelSource::kAlpha), -1}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, alpha " << alpha);
      imageSaveSettings().pngBitsPerChannel = bits;
      TestPixelSource src(W, H);
      const std::string path = dir / "out.png";
      ASSERT_EQ(SavePNGFile_pb(path.c_str(), &src, TestPixelSource::kColor, alpha, 0).getCode(), 0);
      const PNGRead r = readPNG(path);
      const int channels = alpha >= 0 ? 4 : 3;
      ASSERT_EQ(r.width, W);
      ASSERT_EQ(r.height, H);
      EXPECT_EQ(r.bits, bits);
      EXPECT_EQ(r.colorType, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB);
      // The file holds red first, big-endian samples; the source gave red
      // first too when asked without its byte-order flag.
      const int format = bits == 16 ? (channels == 4 ? 301 : 201) : (channels == 4 ? 300 : 200);
      int mismatches = 0;
      for (int y = 0; y < H; y++) {
        Bytes e = src.row(y, format, alpha, 0);
        // The source's 16-bit samples have the low byte first and PNG stores the high byte first,
        // so the expected bytes are swapped in pairs: 34 12 becomes 12 34.
        if (bits == 16)
          for (std::size_t i = 0; i + 1 < e.size(); i += 2) std::swap(e[i], e[i + 1]);
        // Compares whole vectors, so a row of the wrong length counts as a mismatch too.
        mismatches += r.rows[static_cast<std::size_t>(y)] == e ? 0 : 1;
      }
      EXPECT_EQ(mismatches, 0);
    }
  // Unlike the TIFF saver, which falls back to 8 bits for a depth of 12, this one has to report an
  // error.
  imageSaveSettings().pngBitsPerChannel = 12;
  TestPixelSource src(W, H);
  EXPECT_EQ(SavePNGFile_pb((dir / "bad.png").c_str(), &src, 0, -1, 0).getCode(), KUtils::IMGERR_INTERNAL);
}

TEST(ImageSavers, PackedPNGKeepsEveryChannel) {
  TempFolder dir("pngpacked");
  // The second pixel is white with zero alpha. Its colour must survive, so the saver may not
  // multiply colour by alpha or drop the colour of transparent pixels.
  const std::uint32_t pixels[3] = {0x80112233u, 0x00FFFFFFu, 0xFF000000u};
  IMGINFO info;
  info.width = 3;
  info.height = 1;
  info.bitsPerPixel = 32;
  info.channels = 4;
  const std::string path = dir / "p.png";
  ASSERT_EQ(SavePNGFile(path.c_str(), info, pixels).getCode(), 0);
  const PNGRead r = readPNG(path);
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0], (Bytes{0x11, 0x22, 0x33, 0x80, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF}));
}

// ------------------------------------------------------------------ JPEG

double jpegPSNR(const std::string& path, TestPixelSource& src) {
  // Decodes the file with libjpeg and returns the peak signal-to-noise ratio against the source in
  // decibels, higher being closer. Failures return 0, which lies below the threshold the caller
  // asks for.
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  // The error manager must be installed before jpeg_create_decompress, which may already report
  // through it. The standard one ends the process on a fatal error, so a corrupt file stops the
  // test program rather than returning here.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  double sum = 0;
  const int w = static_cast<int>(cinfo.output_width), h = static_cast<int>(cinfo.output_height);
  Bytes line(static_cast<std::size_t>(w) * 3);
  for (int y = 0; y < h; y++) {
    JSAMPROW row = line.data();
    jpeg_read_scanlines(&cinfo, &row, 1);
    // The source row is blue first while libjpeg delivers red first, hence the mirrored index 2 -
    // k in the difference.
    const Bytes bgr = src.row(y, 200, -1, 1);
    for (int x = 0; x < w; x++)
      for (int k = 0; k < 3; k++) {
        const double d = static_cast<double>(line[3 * x + k]) - bgr[3 * x + 2 - k];
        sum += d * d;
      }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(f);
  if (w != src.w || h != src.h) return 0;
  const double mse = sum / (static_cast<double>(w) * h * 3);
  // Identical images have no error to divide by and are given 99. Otherwise an average squared
  // error of 1 gives 10 * log10(65025), about 48 dB.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(ImageSavers, JPEGKeepsTheImageAboveAPSNRThreshold) {
  TempFolder dir("jpg");
  SettingsGuard guard;
  TestPixelSource src(64, 48);
  for (int y = 0; y < 48; y++)
    for (int x = 0; x < 64; x++) {
      float* p = src.pixel(x, y);
      // A smooth wave between 0.1 and 0.9 in the third component gives the image content that JPEG
      // can keep well at high quality and visibly loses at low quality.
      p[2] = 0.5f + 0.4f * std::sin(static_cast<float>(x + y) * 0.2f);
    }
  imageSaveSettings().jpegQuality = 95;
  const std::string high = dir / "high.jpg";
  ASSERT_EQ(SaveJPGFile_pb(high.c_str(), &src, 0, -1, 0).getCode(), 0);
  const double good = jpegPSNR(high, src);
  // 38 dB corresponds to an average squared error of about 10, or roughly three levels out of 255.
  EXPECT_GT(good, 38.0);
  imageSaveSettings().jpegQuality = 10;
  const std::string low = dir / "low.jpg";
  ASSERT_EQ(SaveJPGFile_pb(low.c_str(), &src, 0, -1, 0).getCode(), 0);
  // The quality setting is what the file was written with.
  EXPECT_LT(jpegPSNR(low, src), good - 5.0);
  // Both files hold the same image, so the size can only differ through the quality setting.
  EXPECT_LT(readFile(low).size(), readFile(high).size());
}

// ------------------------------------------------------------------- EXR

TEST(ImageSavers, EXRPixelBufferKeepsFloatAndHalfExactly) {
  TempFolder dir("exr");
  SettingsGuard guard;
  struct Case {
    // Includes settings without an exact counterpart: a depth of 24 has to give half floats, and
    // compression 11 has to give ZIP, as 0 does.
    int bits, compression, alpha;
    Imf::PixelType type;
    Imf::Compression expect;
  } cases[] = {{32, 0, 1, Imf::FLOAT, Imf::ZIP_COMPRESSION},
               {16, 5, 1, Imf::HALF, Imf::PIZ_COMPRESSION},
               {24, 11, 0, Imf::HALF, Imf::ZIP_COMPRESSION},
               {32, 1, 0, Imf::FLOAT, Imf::NO_COMPRESSION}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bits " << c.bits << " compression " << c.compression);
    imageSaveSettings().exrBitsPerChannel = c.bits;
    imageSaveSettings().exrCompression = c.compression;
    TestPixelSource src(W, H);
    src.pixel(2, 2)[0] = 1.0f;
    // This value has no exact half. The nearest is 3.140625, so the 16-bit case really exercises
    // the rounding.
    src.pixel(4, 1)[1] = 3.14159f;
    const std::string path = dir / "out.exr";
    const int alpha = c.alpha ? TestPixelSource::kAlpha : -1;
    ASSERT_EQ(SaveEXRFile_pb(path.c_str(), &src, 0, alpha, 0x200, 1.5f).getCode(), 0);
    // The read mode is 3 whatever the flags.
    EXPECT_EQ(src.lastMode, 3);
    Imf::InputFile file(path.c_str());
    const Imf::Header& h = file.header();
    EXPECT_EQ(h.compression(), c.expect);
    EXPECT_FLOAT_EQ(h.pixelAspectRatio(), 1.5f);
    // The data window's maximum is the last pixel itself, not one past it.
    EXPECT_EQ(h.dataWindow().max.x, W - 1);
    EXPECT_EQ(h.dataWindow().max.y, H - 1);
    const char* names[4] = {"R", "G", "B", "A"};
    const int n = c.alpha ? 4 : 3;
    int count = 0;
    for (auto it = h.channels().begin(); it != h.channels().end(); ++it) count++;
    EXPECT_EQ(count, n);
    // Starts at -1 so that a sample the library does not fill in is unlikely to pass for image
    // data.
    std::vector<float> back(static_cast<std::size_t>(W) * H * 4, -1.0f);
    Imf::FrameBuffer fb;
    for (int k = 0; k < n; k++) {
      ASSERT_NE(h.channels().findChannel(names[k]), nullptr);
      EXPECT_EQ(h.channels().findChannel(names[k])->type, c.type);
      // The strides are in bytes: 16 from pixel to pixel, four floats, and 37 * 16 = 592 from row
      // to row. Channel 1 of pixel (2, 1) lands at 592 + 32 + 4 = 628, float 157. Asking for FLOAT
      // makes the library widen half channels while reading.
      fb.insert(names[k], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(back.data() + k), 16, W * 16));
    }
    file.setFrameBuffer(fb);
    file.readPixels(0, H - 1);
    int mismatches = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++)
        for (int k = 0; k < n; k++) {
          const float v = src.pixel(x, y)[k];
          // The expected value is narrowed to half and widened again, as the file's sample was, so
          // equality can be exact.
          const float e = c.type == Imf::HALF ? static_cast<float>(half(v)) : v;
          mismatches += back[(static_cast<std::size_t>(y) * W + x) * 4 + k] == e ? 0 : 1;
        }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST(ImageSavers, EXRIntegerChannelUnderFlag0x40) {
  TempFolder dir("exrint");
  TestPixelSource src(W, H);
  const std::string path = dir / "id.exr";
  // Flag 0x40 turns the save into a single unsigned integer channel. The values must not pass
  // through float, which cannot hold every 32-bit number.
  ASSERT_EQ(SaveEXRFile_pb(path.c_str(), &src, TestPixelSource::kInteger, -1, 0x40, 1.0f).getCode(), 0);
  Imf::InputFile file(path.c_str());
  const Imf::Channel* ch = file.header().channels().findChannel("Render ID");
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(ch->type, Imf::UINT);
  std::vector<std::uint32_t> back(static_cast<std::size_t>(W) * H);
  Imf::FrameBuffer fb;
  fb.insert("Render ID", Imf::Slice(Imf::UINT, reinterpret_cast<char*>(back.data()), 4, W * 4));
  file.setFrameBuffer(fb);
  file.readPixels(0, H - 1);
  // Compared as whole 32-bit integers, so a single altered low bit fails the test.
  EXPECT_EQ(back, src.ids);
}

TEST(ImageSavers, PackedEXRStoresBytesOver255) {
  TempFolder dir("exrpacked");
  // 0xFF0000FF is opaque blue and 0x80402010 has red 0x40 and alpha 0x80. These should come back
  // as 64 / 255 and 128 / 255, each rounded to the nearest half.
  const std::uint32_t pixels[2] = {0xFF0000FFu, 0x80402010u};
  IMGINFO info;
  info.width = 2;
  info.height = 1;
  const std::string path = dir / "p.exr";
  ASSERT_EQ(SavePackedImageFile(path.c_str(), info, pixels).getCode(), 0);
  Imf::InputFile file(path.c_str());
  EXPECT_EQ(file.header().compression(), Imf::PIZ_COMPRESSION);
  float back[8];
  Imf::FrameBuffer fb;
  const char* names[4] = {"R", "G", "B", "A"};
  // Pixels are 16 bytes apart and the only row is 32 bytes long, so back[0] to back[3] hold the
  // first pixel and back[4] to back[7] the second.
  for (int k = 0; k < 4; k++) fb.insert(names[k], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(back + k), 16, 32));
  file.setFrameBuffer(fb);
  file.readPixels(0, 0);
  EXPECT_EQ(back[0], 0.0f);
  EXPECT_EQ(back[1], 0.0f);
  EXPECT_EQ(back[2], 1.0f);
  EXPECT_EQ(back[3], 1.0f);
  EXPECT_EQ(back[4], static_cast<float>(half(64.0f / 255.0f)));
  EXPECT_EQ(back[7], static_cast<float>(half(128.0f / 255.0f)));
}

// -------------------------------------------------------------- failures

using PixelBufferSaver = KUtils::ErrorCode (*)(const char*, KUtils::PixelBufferInterface*, int, int, int);

// One row per saver that shares the common signature. The EXR saver takes an additional aspect
// ratio, so the tests that need it call it directly.
struct NamedSaver {
  // Also the source an open failure has to carry in its error, so it must match the function's
  // name exactly.
  const char* name;
  const char* extension;
  PixelBufferSaver save;
  // False for the Radiance saver, which reads through the first interface even when the source
  // offers the second.
  bool secondInterface;
};

const NamedSaver kPixelBufferSavers[] = {
    {"SaveTIFFile_pb", "tif", SaveTIFFile_pb, true}, {"SavePICFile_pb", "pic", SavePICFile_pb, true},
    {"SaveSGIFile_pb", "sgi", SaveSGIFile_pb, true}, {"SaveHDRFile_pb", "hdr", SaveHDRFile_pb, false},
    {"SaveJPGFile_pb", "jpg", SaveJPGFile_pb, true}, {"SaveTGAFile_pb", "tga", SaveTGAFile_pb, true},
    {"SaveBMPFile_pb", "bmp", SaveBMPFile_pb, true}, {"SavePNGFile_pb", "png", SavePNGFile_pb, true},
};

TEST(ImageSavers, AFailedRowLeavesTheOldFileAndNoPartialOne) {
  TempFolder dir("failedrow");
  for (const NamedSaver& s : kPixelBufferSavers) {
    SCOPED_TRACE(s.name);
    const std::string path = dir / (std::string("old.") + s.extension);
    // An existing file under the target name shows whether the saver touches it before the new
    // image is complete.
    imagetest::writeFile(path, Bytes{'o', 'l', 'd'});
    TestPixelSource src(W, H);
    // The source refuses a row in the middle of the image, after the saver has had the chance to
    // write part of the file.
    src.failRow = 5;
    KUtils::ErrorCode e = s.save(path.c_str(), &src, 0, 1, 0);
    EXPECT_EQ(e.getCode(), KUtils::IMGERR_WRITE);
    EXPECT_EQ(readFile(path), (Bytes{'o', 'l', 'd'}));
    // The listing must show the old file alone, so a temporary left after the failure would be
    // caught as well.
    EXPECT_EQ(dir.list(), std::vector<std::string>{std::string("old.") + s.extension});
    // The next saver uses another extension in the same folder, and its listing is expected to
    // hold one name.
    unlink(path.c_str());
  }
  TestPixelSource src(W, H);
  src.failRow = 0;
  EXPECT_EQ(SaveEXRFile_pb((dir / "x.exr").c_str(), &src, 0, 1, 0, 1.0f).getCode(), KUtils::IMGERR_WRITE);
  EXPECT_TRUE(dir.list().empty());
}

TEST(ImageSavers, EverySaverReadsThroughTheSecondInterfaceWhenOffered) {
  TempFolder dir("second");
  for (const NamedSaver& s : kPixelBufferSavers)
    for (bool offered : {true, false}) {
      SCOPED_TRACE(testing::Message() << s.name << (offered ? " with" : " without") << " the second interface");
      TestPixelSource src(W, H);
      src.offerSecond = offered;
      const std::string path = dir / (std::string("out.") + s.extension);
      ASSERT_EQ(s.save(path.c_str(), &src, 0, 1, 0x200).getCode(), 0);
      // The second interface is used when the source has it and the saver supports it. The two
      // expectations below then demand that rows came through exactly one of the interfaces.
      const bool second = offered && s.secondInterface;
      EXPECT_EQ(src.secondCalls > 0, second);
      EXPECT_EQ(src.firstCalls > 0, !second);
      // 0x200 reads with the colour corrections (mode 0), else mode 3.
      if (second) {
        EXPECT_EQ(src.lastMode, 0);
      }
      src.secondCalls = 0;
      // Saves again from the same source with the flag cleared, so a change of read mode can come
      // from nothing but the flags.
      ASSERT_EQ(s.save(path.c_str(), &src, 0, 1, 0).getCode(), 0);
      if (second) {
        EXPECT_EQ(src.lastMode, 3);
      }
    }
}

TEST(ImageSavers, OpenFailuresNameTheSaver) {
  TempFolder dir("openfail");
  TestPixelSource src(W, H);
  for (const NamedSaver& s : kPixelBufferSavers) {
    SCOPED_TRACE(s.name);
    // A folder that does not exist, and a folder where the file should be.
    for (const std::string& path : {dir / "missing/x.img", dir.path}) {
      KUtils::ErrorCode e = s.save(path.c_str(), &src, 0, 1, 0);
      EXPECT_EQ(e.getCode(), KUtils::IMGERR_OPEN);
      // The source of the error is read through this pointer on the next line, so the test has to
      // stop here if there is none.
      ASSERT_NE(e.getHead(), nullptr);
      EXPECT_STREQ(e.getHead()->source, s.name);
    }
  }
  // Neither kind of failure may create the missing folder or leave a temporary file.
  EXPECT_TRUE(dir.list().empty());
}

TEST(ImageSavers, PackedDispatchRefusesFormatsWithoutAPackedSaver) {
  TempFolder dir("dispatch");
  const std::uint32_t pixel = 0xFF808080u;
  IMGINFO info;
  info.width = 1;
  info.height = 1;
  for (const char* name : {"a.hdr", "a.psd", "a.klimg", "a.xyz"})
    EXPECT_EQ(SavePackedImageFile((dir / name).c_str(), info, &pixel).getCode(), KUtils::IMGERR_UNSUPPORTED) << name;
  for (const char* name : {"a.png", "a.tga", "a.jpg", "a.bmp", "a.exr", "a.rgb", "a.pic", "a.tif"})
    EXPECT_EQ(SavePackedImageFile((dir / name).c_str(), info, &pixel).getCode(), 0) << name;
  // Eight names were accepted above, so the count also shows that the four refused ones produced
  // no file.
  EXPECT_EQ(dir.list().size(), 8u);
}

}  // namespace
