// The bitmap-buffer factory on generated files: the buffer class each file
// calls for, the creation line, and the path from file to lookup.
#include "kbitmaps/bitmapfactory.h"

#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kalotest/tempfolder.h"
#include "kbitmaps/mipmapbmpbuf.h"
#include "kbitmaps/tilepool.h"
#include "kimage/imagesavers.h"
#include "kutils/messagesink.h"
#include "testresourcemanager.h"

using namespace KUtils;

namespace {

struct TempDir : KaloTest::TempFolder {
  // The fixed folder name is passed on here so that a test can declare its folder without
  // arguments.
  TempDir() : TempFolder("kalo_bitmaps") {}
};

// A PNG of the given channels and depth, every pixel the same samples.
void writePNG(const std::string& name, int channels, int bits, const std::vector<int>& samples, int w = 8, int h = 4) {
  FILE* f = std::fopen(name.c_str(), "wb");
  // A fatal assertion returns from the enclosing function only, so this helper has to return void,
  // and a test that calls it carries on after a failure here.
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error callbacks given, libpng reports a failure by jumping back to this point, where
  // setjmp then yields non-zero. It has to be set before the write calls below.
  if (setjmp(png_jmpbuf(png))) FAIL() << "libpng";
  png_init_io(png, f);
  // A count other than 1 or 3 is taken as RGBA, so callers pass 1, 3 or 4 channels and at least
  // that many samples.
  const int type = channels == 1 ? PNG_COLOR_TYPE_GRAY : channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA;
  png_set_IHDR(png, info, w, h, bits, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // One row without padding: 8 pixels of three 16-bit channels take 8 * 3 * 2 = 48 bytes. The
  // division means bits must be 8 or 16.
  std::vector<unsigned char> row(static_cast<size_t>(w) * channels * (bits / 8));
  for (int x = 0; x < w; ++x)
    for (int c = 0; c < channels; ++c) {
      const int v = samples[c];
      if (bits == 16) {
        // PNG stores 16-bit samples high byte first, whatever the machine's own order: 32768 is
        // written as 0x80, 0x00.
        row[(x * channels + c) * 2] = static_cast<unsigned char>(v >> 8);
        row[(x * channels + c) * 2 + 1] = static_cast<unsigned char>(v & 0xFF);
      } else {
        row[x * channels + c] = static_cast<unsigned char>(v);
      }
    }
  // The same row is written h times, so a lookup inside the image gives the same colour wherever
  // it lands.
  for (int y = 0; y < h; ++y) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// A TIFF of w x h pixels; tiled writes a mip chain of directories in 16 x 16
// tiles with the texture-format tag that marks a texture file.
void writeTIFF(const std::string& name, int samples, int bits, bool isSigned, bool tiled, int w = 32, int h = 32) {
  TIFF* t = TIFFOpen(name.c_str(), "w");
  ASSERT_NE(t, nullptr);
  const int levels = tiled ? 3 : 1;
  // Sizes halve and round up, so the default 32 x 32 file holds levels of 32, 16 and 8 pixels. An
  // untiled file gets the first level alone.
  for (int level = 0; level < levels; ++level, w = (w + 1) / 2, h = (h + 1) / 2) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, isSigned ? SAMPLEFORMAT_INT : SAMPLEFORMAT_UINT);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The RGB photometric accounts for three samples, so the fourth has to be declared as an extra
    // one, here alpha already multiplied into the colour.
    if (samples == 4) {
      const uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
      TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    // The product is formed before the division: three 16-bit samples give 48 / 8 = 6 bytes.
    const size_t pixelBytes = static_cast<size_t>(samples) * bits / 8;
    if (tiled) {
      TIFFSetField(t, TIFFTAG_PIXAR_TEXTUREFORMAT, "Plain Texture");
      TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
      TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
      // Filling with one repeated byte makes the texels independent of byte order: a 16-bit sample
      // is 0x4040 either way. The untiled branch uses the same byte, so both kinds of file hold
      // equal texels.
      std::vector<unsigned char> tile(16 * 16 * pixelBytes, 0x40);
      // TIFF tiles have a fixed size, so a full 16 x 16 buffer is written even where the level is
      // smaller: 32 x 32 takes four tiles, and the 8 x 8 level still takes one.
      for (int ty = 0; ty < h; ty += 16)
        for (int tx = 0; tx < w; tx += 16) TIFFWriteTile(t, tile.data(), tx, ty, 0, 0);
    } else {
      // The whole image becomes a single strip.
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
      std::vector<unsigned char> row(w * pixelBytes, 0x40);
      for (int y = 0; y < h; ++y) TIFFWriteScanline(t, row.data(), y, 0);
    }
    // This closes the current directory and starts an empty one, which is why the tags are set
    // again for each level inside the loop.
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
}

// Collects the messages a factory call sends. The lock covers the appending only; the tests read
// lines directly, after the call has returned.
struct Log final : MessageSink {
  std::mutex m;
  std::vector<std::pair<int, std::string>> lines;
  void received(int level, const std::string& text) override {
    std::lock_guard<std::mutex> g(m);
    lines.emplace_back(level, text);
  }
};

// The name may lie in the local array, so it is returned as a std::string, which copies it before
// the array goes away. The pointer must not be null.
std::string nameOf(MipMapBmpFloatBuf* b) {
  char buf[64];
  return b->getName(buf, sizeof buf);
}

// Holds the 16-to-8-bit switch for one scope. A null value removes the variable, which is a
// different case from setting it to "0". The destructor removes it rather than restoring an
// earlier value, so later tests start with it unset.
struct EnvGuard {
  explicit EnvGuard(const char* value) {
    if (value)
      setenv("KALO_TEXTURES_LOAD_16BIT_AS_8BIT", value, 1);
    else
      unsetenv("KALO_TEXTURES_LOAD_16BIT_AS_8BIT");
  }
  ~EnvGuard() { unsetenv("KALO_TEXTURES_LOAD_16BIT_AS_8BIT"); }
};

}  // namespace

TEST(BitmapFactory, BufferClassPerFile) {
  TempDir dir;
  const std::string hdr = dir.file("sky.hdr"), png8 = dir.file("rgba8.png"), rgb8 = dir.file("rgb8.png"),
                    grey8 = dir.file("grey8.png"), png16 = dir.file("rgb16.png"), jpg = dir.file("photo.jpg");
  IMGINFO info;
  info.width = 8;
  info.height = 4;
  const std::vector<float> rgb(8 * 4 * 3, 0.5f);
  ASSERT_EQ(KImage::SaveHDRFile(hdr.c_str(), info, rgb.data()).getCode(), 0);
  const std::vector<std::uint32_t> packed(8 * 4, 0xFF804020u);
  ASSERT_EQ(KImage::SaveJPGFile(jpg.c_str(), info, packed.data()).getCode(), 0);
  const std::string tif = dir.file("rgba.tif"), exr = dir.file("half.exr"), sgi = dir.file("rgba.sgi");
  ASSERT_EQ(KImage::SaveTIFFile(tif.c_str(), info, packed.data()).getCode(), 0);
  ASSERT_EQ(KImage::SavePackedEXRFile(exr.c_str(), info, packed.data()).getCode(), 0);
  ASSERT_EQ(KImage::SaveSGIFile(sgi.c_str(), info, packed.data()).getCode(), 0);
  writePNG(png8, 4, 8, {255, 0, 0, 255});
  writePNG(rgb8, 3, 8, {10, 20, 30});
  writePNG(grey8, 1, 8, {77});
  writePNG(png16, 3, 16, {65535, 32768, 0});
  // One file under one setting: reduce16 goes to EnvGuard, alphaFromColor to the factory, code is
  // the expected detected format and buffer the expected class name.
  struct Row {
    std::string file;
    const char* reduce16;
    int alphaFromColor;
    int code;
    const char* buffer;
  };
  // The reduction turns the 16-bit PNG from code 3 into 4 and leaves 8-bit RGBA alone. In these
  // rows alphaFromColor selects a Maya class for codes 2, 4 and 7, while the code itself stays the
  // same. For files that do not exist the name decides: .exr and .tif fall back to code 1, .png
  // and a name without extension to code 0.
  const Row rows[] = {
      {hdr, nullptr, 0, 2, "MipMapBmpBuf<RGBE32Bmp>"},
      {hdr, nullptr, 1, 2, "MipMapBmpBuf<RGBE32BmpMaya>"},
      {png8, nullptr, 0, 0, "MipMapBmpBuf<RBG32Bmp>"},
      {png8, "1", 1, 0, "MipMapBmpBuf<RBG32Bmp>"},
      {rgb8, nullptr, 0, 4, "MipMapBmpBuf<RGB24Bmp>"},
      {rgb8, nullptr, 1, 4, "MipMapBmpBuf<RGB24BmpMaya>"},
      {grey8, nullptr, 0, 7, "MipMapBmpBuf<MonoU8Bmp>"},
      {grey8, nullptr, 1, 7, "MipMapBmpBuf<MonoU8BmpMaya>"},
      {png16, nullptr, 0, 3, "MipMapBmpBuf<RGB64Bmp>"},
      {png16, "0", 0, 3, "MipMapBmpBuf<RGB64Bmp>"},
      {png16, "1", 0, 4, "MipMapBmpBuf<RGB24Bmp>"},
      {png16, "1", 1, 4, "MipMapBmpBuf<RGB24BmpMaya>"},
      {jpg, nullptr, 0, 0, "MipMapBmpBuf<RBG32Bmp>"},
      {tif, nullptr, 0, 0, "MipMapBmpBuf<RBG32Bmp>"},
      {exr, nullptr, 0, 5, "MipMapBmpBuf<HalfBmp>"},
      {sgi, nullptr, 0, 0, "MipMapBmpBuf<RBG32Bmp>"},
      {dir.file("missing.png"), nullptr, 0, 0, "MipMapBmpBuf<RBG32Bmp>"},
      {dir.file("missing.exr"), nullptr, 0, 1, "MipMapBmpBuf<AColorBmp>"},
      {dir.file("missing.tif"), nullptr, 1, 1, "MipMapBmpBuf<AColorBmp>"},
      {dir.file("noextension"), nullptr, 0, 0, "MipMapBmpBuf<RBG32Bmp>"},
  };
  for (const Row& r : rows) {
    // The guard lives for the whole loop body, so detection and creation see the same setting. As
    // rows with and without it alternate, the variable has to be read again on each call.
    EnvGuard env(r.reduce16);
    // Starting from -1 shows that the function really stores 0 for an untiled file.
    int tiled = -1;
    EXPECT_EQ(detectTextureFormat(r.file.c_str(), &tiled), r.code) << r.file;
    EXPECT_EQ(tiled, 0);
    Log log;
    // The factory hands over a raw pointer that the caller owns.
    std::unique_ptr<MipMapBmpFloatBuf> b(
        createBitmapBuffer(nullptr, nullptr, r.file.c_str(), nullptr, nullptr, r.alphaFromColor, &log));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(nameOf(b.get()), r.buffer) << r.file << " alpha " << r.alphaFromColor;
    // Exactly one message per creation is expected. This check is fatal because the next lines
    // index the first entry.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].first, 39998);
    // For rgb8.png with alphaFromColor 1 the line names MipMapBmpBuf<RGB24BmpMaya> but ends in
    // pixelformat=RGB24, since the format text comes from the code and not from the class.
    EXPECT_EQ(log.lines[0].second, "Create bitmap buffer for " + r.file + ": " + r.buffer +
                                       " for mipmap=None pixelformat=" + texturePixelFormatName(r.code));
  }
}

// TIFF files by depth, sign, channels and the 8-bit reduction; a tiled mip
// chain is reported as such.
TEST(BitmapFactory, TIFFFormats) {
  TempDir dir;
  struct Row {
    int samples, bits;
    bool isSigned, tiled;
    const char* reduce16;
    int code;
  };
  // The reduction keeps the sign: unsigned 16-bit RGB goes from code 3 to 4, signed 16-bit single
  // channel from 12 to 9. Tiling leaves the pixel code alone, as the two 8-bit unsigned RGB rows
  // both give 4.
  const Row rows[] = {
      {3, 8, false, false, nullptr, 4},  {3, 8, true, false, nullptr, 10},  {1, 8, false, false, nullptr, 7},
      {1, 8, true, false, nullptr, 9},   {4, 8, false, false, nullptr, 0},  {4, 8, true, false, nullptr, 11},
      {3, 16, false, false, nullptr, 3}, {1, 16, true, false, nullptr, 12}, {3, 16, false, false, "1", 4},
      {1, 16, true, false, "1", 9},      {1, 32, false, false, nullptr, 6}, {3, 8, false, true, nullptr, 4},
  };
  int i = 0;
  for (const Row& r : rows) {
    // The counter gives each row a file name of its own.
    const std::string name = dir.file(("t" + std::to_string(i++) + ".tif").c_str());
    writeTIFF(name, r.samples, r.bits, r.isSigned, r.tiled);
    EnvGuard env(r.reduce16);
    int tiled = -1;
    EXPECT_EQ(detectTextureFormat(name.c_str(), &tiled), r.code)
        << r.samples << "x" << r.bits << " signed " << r.isSigned;
    // The value 2 is the tiling that textureTilingName spells "Tiff"; 0 means untiled.
    EXPECT_EQ(tiled, r.tiled ? 2 : 0) << name;
  }
  // The creation line names the tiling.
  const std::string t = dir.file("tiled.tif");
  writeTIFF(t, 3, 8, false, true);
  Log log;
  // No cache is passed here, and the message must still name the tiling found in the file.
  std::unique_ptr<MipMapBmpFloatBuf> b(createBitmapBuffer(nullptr, nullptr, t.c_str(), nullptr, nullptr, 1, &log));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].second.find("for mipmap=Tiff pixelformat=RGB24"), std::string::npos) << log.lines[0].second;
}

TEST(BitmapFactory, ShortFormAndCreationByCode) {
  // The test writes no such file and leaves the remaining arguments to their defaults; the answer
  // is the same class as for a missing PNG.
  std::unique_ptr<MipMapBmpFloatBuf> flakes(createBitmapBuffer(nullptr, nullptr, "test.bmp"));
  EXPECT_EQ(nameOf(flakes.get()), "MipMapBmpBuf<RBG32Bmp>");
  // Valid codes run from 0 to 12, so 13 and -1 are the first values outside. A second argument of
  // 3 is refused as well, even with a valid code.
  EXPECT_EQ(createBitmapBufferForFormat(13, 0), nullptr);
  EXPECT_EQ(createBitmapBufferForFormat(-1, 0), nullptr);
  EXPECT_EQ(createBitmapBufferForFormat(0, 3), nullptr);
  std::unique_ptr<MipMapBmpFloatBuf> rgb24(createBitmapBufferForFormat(4, 2));
  EXPECT_EQ(nameOf(rgb24.get()), "MipMapBmpBuf<RGB24Bmp>");
  // The second argument 2 comes back as the input layout. The cast is unchecked and relies on the
  // class name compared just above.
  EXPECT_EQ(static_cast<MipMapBmpBuf<RGB24Bmp>*>(rgb24.get())->getInputLayout(), 2);
  EXPECT_EQ(static_cast<MipMapBmpBuf<RGB24Bmp>*>(rgb24.get())->getThreadManager(), nullptr);
  // The position in this array is the format code, so the loop pins the whole numbering, for
  // example 4 for RGB24Bmp.
  const char* plain[13] = {"RBG32Bmp",       "AColorBmp",      "RGBE32Bmp",     "RGB64Bmp",    "RGB24Bmp",
                           "HalfBmp",        "MonoFPBmp",      "MonoU8Bmp",     "MonoHalfBmp", "MonoS8Bmp",
                           "RGB24BmpSigned", "RBG32BmpSigned", "RGB64BmpSigned"};
  for (int code = 0; code < 13; ++code) {
    std::unique_ptr<MipMapBmpFloatBuf> b(createBitmapBufferForFormat(code, 0));
    EXPECT_EQ(nameOf(b.get()), std::string("MipMapBmpBuf<") + plain[code] + ">") << code;
  }
  // Kinds are a numbering of their own: 0 to 3 agree with the format codes, but kind 4 is
  // AColorBmp where code 4 is RGB24Bmp, so the two must not be interchanged.
  const char* kinds[5] = {"RBG32Bmp", "AColorBmp", "RGBE32Bmp", "RGB64Bmp", "AColorBmp"};
  for (int kind = 0; kind < 5; ++kind) {
    std::unique_ptr<MipMapBmpFloatBuf> b(createBitmapBufferOfKind(kind));
    EXPECT_EQ(nameOf(b.get()), std::string("MipMapBmpBuf<") + kinds[kind] + ">") << kind;
  }
  // The name functions accept numbers out of range and answer with a fixed text instead of null.
  EXPECT_STREQ(texturePixelFormatName(13), "Unknown");
  EXPECT_STREQ(texturePixelFormatName(8), "MonoHalf");
  EXPECT_STREQ(textureTilingName(1), "EXR");
  EXPECT_STREQ(textureTilingName(2), "Tiff");
  EXPECT_STREQ(textureTilingName(7), "None");
}

// The bitmap manager's road: create, load, transparency check, mip chain,
// lookups. An opaque red 8-bit image gets alpha 0.3 from its luminance.
TEST(BitmapFactory, LoadedOpaqueRedGetsLuminanceAlpha) {
  TempDir dir;
  const std::string red = dir.file("red.png");
  writePNG(red, 4, 8, {255, 0, 0, 255}, 16, 8);
  std::unique_ptr<MipMapBmpFloatBuf> b(createBitmapBuffer(nullptr, nullptr, red.c_str()));
  ASSERT_EQ(b->load(red.c_str(), nullptr, nullptr, 0).getCode(), 0);
  EXPECT_EQ(b->getWidth(), 16);
  EXPECT_EQ(b->getHeight(), 8);
  EXPECT_EQ(b->getLevelCount(), 1);
  // The check comes after the load, which supplies the pixels, and before the chain is prepared:
  // the filtered lookup below expects the replaced alpha too.
  b->checkTransparency();
  b->prepareMipMaps(1);
  AColor out;
  b->getNearestColor(out, {0.5f, 0.5f}, 0);
  EXPECT_EQ(out.r, 1.0f);
  EXPECT_EQ(out.g, 0.0f);
  // About 0.3 of 255 is kept as the whole number 76, so alpha is 76 / 255, near 0.298, and not
  // exactly 0.3.
  EXPECT_FLOAT_EQ(out.a, 76 * PixelConst::k255);
  b->setFilterType(1);
  b->getFilteredColor(out, {0.3f, 0.3f}, {0.2f, 0}, {0, 0.2f}, 1);
  // The image is constant, so the footprint's size does not matter; the small tolerance allows for
  // rounding in the weighted mean.
  EXPECT_NEAR(out.a, 76 * PixelConst::k255, 1e-6f);
  // A missing file empties the buffer and reports the loader's error.
  const ErrorCode e = b->load(dir.file("gone.png").c_str(), nullptr, nullptr, 0);
  // The buffer that held the red image is reused on purpose: a failed load must not leave the old
  // pixels behind.
  EXPECT_EQ(e.getCode(), IMGERR_OPEN);
  EXPECT_EQ(b->getWidth(), 0);
  EXPECT_EQ(b->getLevelCount(), 0);
  // A lookup in an emptied buffer is allowed and is marked by its alpha value.
  EXPECT_EQ(b->getNearestColor(out, {0.5f, 0.5f}, 0).a, kNoImageAlpha);
  // A damaged file likewise.
  const std::string bad = dir.file("bad.png");
  {
    FILE* f = std::fopen(bad.c_str(), "wb");
    // The PNG signature is intact and the error lies in what follows it. The text has no zero
    // byte, so fputs writes it whole.
    std::fputs("\x89PNG\r\n\x1a\n garbage", f);
    std::fclose(f);
  }
  EXPECT_NE(b->load(bad.c_str(), nullptr, nullptr, 0).getCode(), 0);
  EXPECT_EQ(b->getLevelCount(), 0);
}

TEST(BitmapFactory, RadianceAndSixteenBitFilesLoadIntoTheirTypes) {
  TempDir dir;
  const std::string hdr = dir.file("sky.hdr"), png16 = dir.file("rgb16.png");
  IMGINFO info;
  info.width = 4;
  info.height = 4;
  std::vector<float> rgb(4 * 4 * 3);
  // These values survive the shared exponent of the Radiance format exactly: in units of 1/16 they
  // are 128, 32 and 8. The 8.0 also shows that values above 1 are not clamped.
  for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 8.0f, rgb[i + 1] = 2.0f, rgb[i + 2] = 0.5f;
  ASSERT_EQ(KImage::SaveHDRFile(hdr.c_str(), info, rgb.data()).getCode(), 0);
  writePNG(png16, 3, 16, {65535, 32768, 0}, 4, 4);
  std::unique_ptr<MipMapBmpFloatBuf> h(createBitmapBuffer(nullptr, nullptr, hdr.c_str()));
  ASSERT_EQ(h->load(hdr.c_str(), nullptr, nullptr, 0).getCode(), 0);
  AColor out;
  h->getLevelColor(out, {0.5f, 0.5f}, 0, 1);
  EXPECT_FLOAT_EQ(out.r, 8.0f);
  EXPECT_FLOAT_EQ(out.b, 0.5f);
  EXPECT_EQ(out.a, 1.0f);
  std::unique_ptr<MipMapBmpFloatBuf> p(createBitmapBuffer(nullptr, nullptr, png16.c_str()));
  ASSERT_EQ(p->load(png16.c_str(), nullptr, nullptr, 0).getCode(), 0);
  p->getNearestColor(out, {0.5f, 0.5f}, 0);
  EXPECT_EQ(out.r, 1.0f);
  // The tolerance tells 16 bits from 8: 32768 / 65535 is about 0.50001, while a reduced sample of
  // 128 / 255 would give about 0.50196.
  EXPECT_NEAR(out.g, 32768 / 65535.0f, 1e-6f);
  EXPECT_EQ(out.a, 1.0f);
}

// With the renderer's cache, tiled files get the on-demand buffers, in the
// texel type each tiled format is read in; a tiled TIFF reads the texels
// the same file saved untiled gives.
TEST(BitmapFactory, TiledFilesGetOnDemandBuffersWithACache) {
  TempDir dir;
  // Cache and pool are declared ahead of the buffers that receive them, so they are destroyed
  // after those buffers.
  BitmapTest::TestResourceManager cache;
  DefaultTilePool pool;
  struct Row {
    int samples, bits;
    int alphaFromColor;
    const char* name;
  } rows[] = {
      {3, 8, 1, "MipMapTIFBuf<RGB24BmpMaya>"}, {3, 8, 0, "MipMapTIFBuf<RGB24Bmp>"},
      {4, 8, 0, "MipMapTIFBuf<RBG32Bmp>"},     {4, 16, 0, "MipMapTIFBuf<RGB64Bmp>"},
      {1, 8, 0, "MipMapTIFBuf<MonoU8Bmp>"},
  };
  for (const Row& r : rows) {
    // Both 8-bit RGB rows write t38.tif; the first row's buffer is gone by then, because it lives
    // for one pass of the loop. The file is used again below.
    const std::string t = dir.file(("t" + std::to_string(r.samples) + std::to_string(r.bits) + ".tif").c_str());
    writeTIFF(t, r.samples, r.bits, false, true);
    std::unique_ptr<MipMapBmpFloatBuf> b(
        createBitmapBuffer(&cache, nullptr, t.c_str(), &pool, nullptr, r.alphaFromColor, nullptr));
    EXPECT_EQ(nameOf(b.get()), r.name);
    EXPECT_EQ(b->isOnDemand(), 1) << r.name;
  }
  // Without a cache a tiled file is read whole.
  const std::string t = dir.file("t38.tif");
  std::unique_ptr<MipMapBmpFloatBuf> whole(createBitmapBuffer(nullptr, nullptr, t.c_str()));
  // The same file as in the first two rows, so the missing cache alone makes the difference.
  EXPECT_EQ(whole->isOnDemand(), 0);

  const std::string flat = dir.file("flat.tif");
  writeTIFF(flat, 3, 8, false, false);
  std::unique_ptr<MipMapBmpFloatBuf> tiled(createBitmapBuffer(&cache, nullptr, t.c_str(), &pool, nullptr, 0, nullptr));
  std::unique_ptr<MipMapBmpFloatBuf> memory(createBitmapBuffer(&cache, nullptr, flat.c_str()));
  ASSERT_EQ(tiled->load(t.c_str(), nullptr, nullptr, 0).getCode(), 0);
  ASSERT_EQ(memory->load(flat.c_str(), nullptr, nullptr, 0).getCode(), 0);
  tiled->prepareMipMaps(1);
  memory->prepareMipMaps(1);
  // The chain comes from the file's three directories. Halving 32 down to a single texel would
  // have given six levels.
  EXPECT_EQ(tiled->getLevelCount(), 3);
  for (int mode : {0, 1, 2}) {
    tiled->setInterpolationType(mode);
    memory->setInterpolationType(mode);
    // The walk starts below 0 and ends above 1, so positions beyond the image edges are compared
    // as well.
    for (float u = -0.1f; u < 1.1f; u += 0.037f) {
      AColor a, m;
      tiled->getLevelColor(a, {u, 1.0f - u * 0.7f}, 0, 0);
      memory->getLevelColor(m, {u, 1.0f - u * 0.7f}, 0, 0);
      // Equality is exact. With constant texels, a difference could come only from texel
      // conversion, interpolation or the handling of edges.
      EXPECT_EQ(a.r, m.r) << mode << " " << u;
      EXPECT_EQ(a.g, m.g);
      EXPECT_EQ(a.a, m.a);
    }
  }
  // The buffers still exist here, so what they acquired must have been released by the calls
  // themselves and not by their destructors.
  EXPECT_EQ(cache.acquires, cache.releases);
}
