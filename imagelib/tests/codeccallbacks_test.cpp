/*
 * Tests the callbacks that feed libjpeg and libpng from memory or from a stream, and the helpers
 * that describe and read EXR files. The JPEG and PNG parts encode a small image, decode it through
 * the callbacks, and then cut the data short to see the decoder stop. Both libraries report fatal
 * errors through a handler that must not return, so decodeJPEG and decodePNG set a jump point
 * first and release the decoder when control comes back there. The EXR part builds headers in
 * memory and writes a tiled file to read back.
 */
#include <gtest/gtest.h>

#include <ImfChannelList.h>
#include <ImfTiledRgbaFile.h>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "imagefile_support.h"
#include "kimage/codeccallbacks.h"
#include "loader_fixtures.h"

#include <jerror.h>
#include "kimage/exrhelpers.h"
#include "kutils/memorystream.h"

using namespace KImage;
using imagetest::Bytes;

namespace {

// mgr has to stay the first member: libjpeg keeps just a pointer to it, and jpegThrow casts that
// pointer back to the whole struct.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  int code = 0;
};

// libjpeg requires that error_exit does not return. The code is stored before the jump, because
// the place jumped to has just the struct to look at.
void jpegThrow(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  e->code = c->err->msg_code;
  std::longjmp(e->jump, 1);
}

// A plain RGB JPEG of one colour.
Bytes encodeJPEG(int w, int h) {
  return loaderfixtures::jpegBytes(w, h, 3, false, [](int, int, unsigned char* p) {
    p[0] = 200;
    p[1] = 100;
    p[2] = 50;
  });
}

// Decodes the first pixel; 0 or the libjpeg message code that stopped it.
int decodeJPEG(const Bytes& data, unsigned char first[3]) {
  jpeg_decompress_struct d;
  JpegError e;
  d.err = jpeg_std_error(&e.mgr);
  e.mgr.error_exit = jpegThrow;
  jpeg_create_decompress(&d);
  // Declared before the jump point: a jump back skips no destructor.
  std::vector<unsigned char> row;
  if (setjmp(e.jump)) {
    jpeg_destroy_decompress(&d);
    return e.code;
  }
  jpegMemSource(&d, data.data(), data.size());
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  // The output size is known once jpeg_start_decompress has run, so the row cannot be sized
  // earlier.
  row.resize(static_cast<std::size_t>(d.output_width) * d.output_components);
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&d, &r, 1);
  }
  // The loop reuses one row, so this is a pixel of the last scan line. In an image of one colour
  // that makes no difference.
  std::memcpy(first, row.data(), 3);
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return 0;
}

}  // namespace

TEST(JpegFromMemory, DecodesAndStopsAtTheEndOfTheData) {
  const Bytes jpeg = encodeJPEG(16, 8);
  unsigned char px[3] = {};
  ASSERT_EQ(decodeJPEG(jpeg, px), 0);
  // JPEG is lossy, so the colour comes back close to 200, 100, 50 and not exactly.
  EXPECT_NEAR(px[0], 200, 3);
  EXPECT_NEAR(px[1], 100, 3);
  EXPECT_NEAR(px[2], 50, 3);
  // Cut anywhere, the decoder is stopped by the end of the data (libjpeg
  // itself may first warn and pad: then the result is still a decode).
  EXPECT_EQ(decodeJPEG(Bytes(jpeg.begin(), jpeg.begin() + 20), px), JERR_INPUT_EMPTY);
  EXPECT_EQ(decodeJPEG(Bytes(), px), JERR_INPUT_EMPTY);

  jpeg_decompress_struct d;
  JpegError e;
  d.err = jpeg_std_error(&e.mgr);
  e.mgr.error_exit = jpegThrow;
  jpeg_create_decompress(&d);
  const unsigned char bytes[10] = {};
  jpegMemSource(&d, bytes, 10);
  // Skipping zero or a negative count must leave the source as it is. libjpeg passes the count as
  // a signed long.
  jpegMemSkipInputData(&d, 0);
  jpegMemSkipInputData(&d, -5);
  EXPECT_EQ(d.src->bytes_in_buffer, 10u);
  jpegMemSkipInputData(&d, 4);
  EXPECT_EQ(d.src->bytes_in_buffer, 6u);
  EXPECT_EQ(d.src->next_input_byte, bytes + 4);
  // A skip of 7 with 6 bytes left must end in the error handler, which jumps back here with a
  // nonzero value. The line after the skip is reached if no error was raised.
  if (setjmp(e.jump) == 0) {
    jpegMemSkipInputData(&d, 7);
    ADD_FAILURE() << "skipping past the end went on";
  }
  EXPECT_EQ(e.code, JERR_INPUT_EMPTY);
  // The refused skip has consumed nothing.
  EXPECT_EQ(d.src->bytes_in_buffer, 6u);
  jpeg_destroy_decompress(&d);
}

namespace {

Bytes encodePNG(int w, int h) { return loaderfixtures::pngBytes(w, h, PNG_COLOR_TYPE_RGB, 8); }

// 0 with the last row's first pixel, or -1 when libpng stopped.
int decodePNG(const Bytes& data, unsigned char last[3]) {
  PBufStream stream;
  // The stream reads from this copy, so it has to live until libpng is done.
  Bytes copy = data;
  stream.setBuffer(copy.data(), static_cast<int>(copy.size()));
  // The error handler jumps instead of returning, as libpng requires. The warning handler does
  // nothing, which keeps damaged input from filling the test output.
  png_structp png = png_create_read_struct(
      PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
      [](png_structp, png_const_charp) {});
  png_infop info = png_create_info_struct(png);
  std::vector<unsigned char> row;
  // The row vector is declared above this point, so a jump back does not pass over its
  // construction and it is still destroyed on return.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return -1;
  }
  png_set_read_fn(png, &stream, pngReadFromStream);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  // Three bytes a pixel, which fits the 8-bit RGB that encodePNG asks for.
  row.resize(w * 3);
  for (png_uint_32 y = 0; y < h; y++) png_read_row(png, row.data(), nullptr);
  // The row now holds the last scan line, and 3 * (w - 1) is where its last pixel starts: byte 24
  // for a width of 9, which is the pixel (8, 4) the test asks for.
  std::memcpy(last, row.data() + 3 * (w - 1), 3);
  png_destroy_read_struct(&png, &info, nullptr);
  return 0;
}

}  // namespace

TEST(PngFromStream, ReadsAndRefusesAStreamCutShort) {
  const Bytes png = encodePNG(9, 5);
  unsigned char px[3] = {};
  ASSERT_EQ(decodePNG(png, px), 0);
  for (int k = 0; k < 3; k++) EXPECT_EQ(px[k], loaderfixtures::sampleAt(8, 4, k, 255)) << k;
  // The cuts leave nothing, part of the 8-byte signature, part of the header chunk, and a file
  // without its last 20 bytes. The closing IEND chunk takes 12 of those. decodePNG stops after the
  // rows and does not read IEND, so the cut has to reach into the chunk before it.
  for (std::size_t n : {std::size_t{0}, std::size_t{7}, std::size_t{30}, png.size() - 20})
    EXPECT_EQ(decodePNG(Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(n)), px), -1) << n;
}

TEST(EXRHelpers, ChannelKinds) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, Imf::PixelType>> channels;
    bool luminance, alpha, half;
    int count;
    const char* name;
  } cases[] = {
      {"rgba half", {{"R", Imf::HALF}, {"G", Imf::HALF}, {"B", Imf::HALF}, {"A", Imf::HALF}}, false, true, true, 4, ""},
      {"rgb float", {{"R", Imf::FLOAT}, {"G", Imf::FLOAT}, {"B", Imf::FLOAT}}, false, false, false, 3, ""},
      {"y", {{"Y", Imf::FLOAT}}, true, false, false, 1, "Y"},
      {"ya", {{"Y", Imf::HALF}, {"A", Imf::HALF}}, true, true, true, 2, "Y"},
      {"one colour", {{"G", Imf::FLOAT}, {"Z", Imf::HALF}}, true, false, false, 1, "G"},
      {"colour beats y", {{"B", Imf::HALF}, {"G", Imf::HALF}, {"Y", Imf::FLOAT}}, false, false, true, 3, ""},
  };
  // A single colour channel counts as luminance and its name is reported. Two colours already
  // count as three channels, so B and G give 3. Channels that are not used do not affect the half
  // flag: the float Y beside B and G leaves it true.
  for (const Case& c : cases) {
    // The first box is the display window and the second the data window. Both include their
    // corners, so 2 to 20 is 19 wide and 3 to 10 is 8 high, and the display end 63 is reported as
    // 64.
    Imf::Header h(Imath::Box2i({0, 0}, {63, 31}), Imath::Box2i({2, 3}, {20, 10}));
    for (const auto& ch : c.channels) h.channels().insert(ch.first, Imf::Channel(ch.second));
    IMGINFO info;
    KUtils::CharString name;
    const EXRChannelKinds k = describeEXRHeader(h, &info, &name);
    EXPECT_EQ(k.luminance, c.luminance) << c.what;
    EXPECT_EQ(k.alpha, c.alpha) << c.what;
    EXPECT_EQ(k.half, c.half) << c.what;
    EXPECT_EQ(info.channels, c.count) << c.what;
    EXPECT_EQ(info.bitsPerPixel, (c.half ? 16 : 32) * c.count) << c.what;
    EXPECT_EQ(info.width, 19) << c.what;
    EXPECT_EQ(info.height, 8) << c.what;
    EXPECT_EQ(info.dataWindow[0], 2) << c.what;
    EXPECT_EQ(info.displayWindow[0], 0) << c.what;
    EXPECT_EQ(info.displayWindow[2], 64) << c.what;
    EXPECT_EQ(info.displayWindow[3], 32) << c.what;
    EXPECT_STREQ(name.ptr() ? name.ptr() : "", c.name) << c.what;
  }
}

TEST(EXRHelpers, TiledLevelsRead) {
  const std::string path = imagetest::tempPath("levels.exr");
  {
    // The inner block destroys the output file at its end, which finishes the file before it is
    // read below.
    Imf::TiledRgbaOutputFile out(path.c_str(), 256, 128, 32, 32, Imf::MIPMAP_LEVELS, Imf::ROUND_DOWN);
    for (int level = 0; level < 2; level++) {
      const int w = out.levelWidth(level), h = out.levelHeight(level);
      std::vector<Imf::Rgba> px(static_cast<std::size_t>(w) * h);
      // Red, green and blue carry x, y and the level, so a texel tells where it came from. A half
      // holds whole numbers up to 2048 exactly, so the checks can compare for equality.
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) px[static_cast<std::size_t>(y) * w + x] = Imf::Rgba(x, y, level, 1);
      out.setFrameBuffer(px.data(), 1, static_cast<std::size_t>(w));
      out.writeTiles(0, out.numXTiles(level) - 1, 0, out.numYTiles(level) - 1, level);
    }
    // The remaining levels are written to complete the file. Their contents are not checked.
    for (int level = 2; level < out.numLevels(); level++) {
      const int w = out.levelWidth(level), h = out.levelHeight(level);
      std::vector<Imf::Rgba> px(static_cast<std::size_t>(w) * h);
      out.setFrameBuffer(px.data(), 1, static_cast<std::size_t>(w));
      out.writeTiles(0, out.numXTiles(level) - 1, 0, out.numYTiles(level) - 1, level);
    }
  }
  RgbaArray pixels;
  int w = 0, h = 0;
  readEXRTiledLevel(path.c_str(), 0, pixels, w, h);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 128);
  EXPECT_EQ(static_cast<float>(pixels.row(100, w)[200].r), 200.0f);
  EXPECT_EQ(static_cast<float>(pixels.row(100, w)[200].g), 100.0f);
  readEXRTiledLevel(path.c_str(), 1, pixels, w, h);
  EXPECT_EQ(w, 128);
  EXPECT_EQ(h, 64);
  // The last texel of the 128 x 64 level, in row 63 and column 127.
  EXPECT_EQ(static_cast<float>(pixels[63 * 128 + 127].r), 127.0f);
  EXPECT_EQ(static_cast<float>(pixels[0].b), 1.0f);
  EXPECT_ANY_THROW(readEXRTiledLevel("/nonexistent.exr", 0, pixels, w, h));
  unlink(path.c_str());
  RgbaArray a;
  EXPECT_TRUE(a.resize(4));
  EXPECT_EQ(a.count(), 4);
  // A refused size also drops the 4 elements held before, so the old pointer must not be used
  // after it.
  EXPECT_FALSE(a.resize(-1));
  EXPECT_EQ(a.get(), nullptr);
}
