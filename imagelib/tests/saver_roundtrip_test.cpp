// Every saver's file read back through LoadImageFile: the loaded pixels are
// what the saver took from its source, to the precision of the format.
#include <gtest/gtest.h>
#include <half.h>

#include <cmath>
#include <cstring>
#include <functional>

// jpeglib.h wants the C stdio types declared first.
#include <cstdio>
#include <jpeglib.h>

#include "imagefile_support.h"
#include "kimage/imageload.h"
#include "kimage/imagesavers.h"
#include "kimage/imagesavesettings.h"
#include "kimage/rgbe.h"
#include "pixelsource_support.h"

using namespace KImage;
using imagetest::RecordingBuffer;
using imagetest::TempFolder;
using imagetest::TestPixelSource;

namespace {

// Awkward sizes on purpose for padded formats: a row of 29 three-byte pixels is 87 bytes, no
// multiple of 4, and neither side is a multiple of JPEG's 8-sample block.
constexpr int W = 29, H = 9;

// Restores the settings the cases change.
struct SettingsGuard {
  // The settings are shared by the whole process. The order of this list must match the indices in
  // the destructor, and a setting that a new case changes must be added to both, or it leaks into
  // later cases.
  SettingsGuard() {
    const ImageSaveSettings& s = imageSaveSettings();
    saved = {s.tiffBitsPerChannel, s.tiffInterleaved, s.pngBitsPerChannel, s.sgiBitsPerChannel,
             s.tgaImageType,       s.jpegQuality,     s.exrBitsPerChannel};
  }
  // Runs on an early return too, so a failed ASSERT in checkRoundTrip still puts the settings
  // back.
  ~SettingsGuard() {
    ImageSaveSettings& s = imageSaveSettings();
    s.tiffBitsPerChannel = saved[0], s.tiffInterleaved = saved[1], s.pngBitsPerChannel = saved[2];
    s.sgiBitsPerChannel = saved[3], s.tgaImageType = saved[4], s.jpegQuality = saved[5];
    s.exrBitsPerChannel = saved[6];
  }
  std::vector<int> saved;
};

// Trunc8 and Trunc16: the saver scales the floats itself and truncates.
enum class Precision { Bits8, Bits16, Trunc8, Trunc16, HighByte, Float, Half, RGBE, Lossy };

// The value the file must give back for sample k of pixel (x, y).
float expected(TestPixelSource& src, int x, int y, int k, bool alpha, Precision p) {
  const int alphaChannel = alpha ? TestPixelSource::kAlpha : -1;
  switch (p) {
    case Precision::Bits8:
    case Precision::HighByte:
    case Precision::Lossy: {
      // The source converts the row itself, so its own rounding is what the file is held to.
      // Samples are interleaved: without alpha, x = 2 and k = 1 is byte 2 * 3 + 1 = 7.
      const auto row = src.row(y, alpha ? KUtils::kPixelRGBA8 : KUtils::kPixelRGB8, alphaChannel, 0);
      return row[static_cast<std::size_t>(x) * (alpha ? 4 : 3) + k] / 255.0f;
    }
    case Precision::Bits16: {
      const auto row = src.row(y, alpha ? KUtils::kPixelRGBA16 : KUtils::kPixelRGB16, alphaChannel, 0);
      std::uint16_t s;
      // The row is a byte vector, so the 16-bit sample is copied out rather than read through a
      // cast pointer. With alpha, x = 2 and k = 1 starts at byte (2 * 4 + 1) * 2 = 18.
      std::memcpy(&s, &row[(static_cast<std::size_t>(x) * (alpha ? 4 : 3) + k) * 2], 2);
      return s / 65535.0f;
    }
    // Clamps first, then drops the fraction: 0.5 * 255 = 127.5 gives 127 / 255, where rounding
    // would give 128 / 255.
    case Precision::Trunc8: return std::floor(std::min(std::max(src.pixel(x, y)[k], 0.0f), 1.0f) * 255.0f) / 255.0f;
    case Precision::Trunc16:
      return std::floor(std::min(std::max(src.pixel(x, y)[k], 0.0f), 1.0f) * 65535.0f) / 65535.0f;
    case Precision::Float: return src.pixel(x, y)[k];
    case Precision::Half: return static_cast<float>(half(src.pixel(x, y)[k]));
    // The three colours share one exponent, so a channel's result depends on the other two and all
    // of them must be encoded together.
    case Precision::RGBE: {
      const float* p3 = src.pixel(x, y);
      unsigned char rgbe[4];
      FloatToRGBE(rgbe, p3[0], p3[1], p3[2]);
      float back[3];
      RGBEToFloat(rgbe, back, 0);
      return back[k];
    }
  }
  return 0.0f;
}

// One file to write and how to judge it. alpha says whether the saver is given the alpha channel,
// keepsAlpha whether the loader should return it; BMP is saved with alpha and still expected to
// load as opaque.
struct Case {
  const char* what;
  const char* file;
  std::function<void()> settings;
  std::function<KUtils::ErrorCode(const char*, TestPixelSource*, int alpha)> save;
  bool alpha;       // saved with the alpha channel
  bool keepsAlpha;  // the format holds it
  Precision precision;
};

// Saves the test pattern, loads it and compares each sample. A failed ASSERT leaves only this
// function, so the caller's remaining cases still run.
void checkRoundTrip(const Case& c, const TempFolder& dir) {
  SCOPED_TRACE(c.what);
  // Must come before c.settings(), or it would record the changed values as the ones to restore.
  SettingsGuard guard;
  c.settings();
  TestPixelSource src(W, H);
  // JPEG keeps smooth colour well, not the test pattern's noise.
  if (c.precision == Precision::Lossy)
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) src.pixel(x, y)[2] = 0.5f + 0.4f * std::sin(static_cast<float>(x + y) * 0.2f);
  const std::string path = dir / c.file;
  const KUtils::ErrorCode saved = c.save(path.c_str(), &src, c.alpha ? TestPixelSource::kAlpha : -1);
  ASSERT_EQ(saved.getCode(), 0) << saved.getErrorString().ptr();
  RecordingBuffer img;
  IMGINFO info;
  const KUtils::ErrorCode loaded = LoadImageFile(path.c_str(), img, &info);
  ASSERT_EQ(loaded.getCode(), 0) << loaded.getErrorString().ptr();
  ASSERT_EQ(img.width, W);
  ASSERT_EQ(img.height, H);
  double squared = 0.0;
  int mismatches = 0;
  const bool alphaKept = c.alpha && c.keepsAlpha;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      for (int k = 0; k < 4; k++) {
        const float got = img.at(x, y)[k];
        float want;
        if (k == 3 && !alphaKept) {
          want = 1.0f;
        } else {
          // The flag works out to c.alpha here, since k == 3 gets this far only when alpha is
          // kept. Colours of a file saved with alpha are thus taken from the source's four-sample
          // row even if the format drops the alpha.
          want = expected(src, x, y, k, alphaKept || (c.alpha && k < 3), c.precision);
          if (c.precision == Precision::HighByte) want = std::floor(want * 255.0f + 0.5f) / 255.0f;
        }
        if (c.precision == Precision::Lossy) {
          squared += (got - want) * (got - want);
          continue;
        }
        // Float formats must match exactly. The others get a quarter of a step, about 0.001 for 8
        // bits, so a sample that is one step off (0.0039) fails.
        const float tol =
            c.precision == Precision::Float || c.precision == Precision::Half || c.precision == Precision::RGBE
                ? 0.0f
                : 0.25f / (c.precision == Precision::Bits16 || c.precision == Precision::Trunc16 ? 65535.0f : 255.0f);
        // Written as a negated <= so that a NaN counts as a mismatch. Only the first three are
        // printed, but all are counted.
        if (!(std::fabs(got - want) <= tol) && mismatches++ < 3)
          ADD_FAILURE() << x << "," << y << " channel " << k << ": " << got << " for " << want;
      }
  if (c.precision == Precision::Lossy) {
    // The peak is 1.0, so 32 dB means a mean squared error of about 0.00063, or roughly 6.4 of 255
    // steps RMS. A perfect match divides by zero and gives infinity, which passes.
    const double psnr = 10.0 * std::log10(1.0 / (squared / (3.0 * W * H)));
    EXPECT_GT(psnr, 32.0);
    // And exactly what libjpeg itself decodes from the file.
    const imagetest::Bytes file = imagetest::readFile(path);
    jpeg_decompress_struct d;
    jpeg_error_mgr e;
    d.err = jpeg_std_error(&e);
    jpeg_create_decompress(&d);
    // libjpeg reads straight from this memory, so file must outlive the decompressor.
    jpeg_mem_src(&d, file.data(), file.size());
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    std::vector<unsigned char> row(static_cast<std::size_t>(d.output_width) * d.output_components);
    int differ = 0;
    while (d.output_scanline < d.output_height) {
      JSAMPROW r = row.data();
      jpeg_read_scanlines(&d, &r, 1);
      // The read has already advanced output_scanline, so the row just decoded is one less.
      const int y = static_cast<int>(d.output_scanline) - 1;
      for (int x = 0; x < W; x++)
        for (int k = 0; k < 3; k++) differ += std::lround(img.at(x, y)[k] * 255.0f) != row[3 * x + k] ? 1 : 0;
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    EXPECT_EQ(differ, 0);
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace

using PixelSaver = KUtils::ErrorCode (*)(const char*, KUtils::PixelBufferInterface*, int, int, int);

namespace {

// Adapts a saver to Case::save by fixing the colour channel and the last argument. The pointer is
// captured by value, so the result stays valid after this call returns.
std::function<KUtils::ErrorCode(const char*, TestPixelSource*, int)> pb(PixelSaver saver) {
  return [saver](const char* name, TestPixelSource* src, int alpha) {
    return saver(name, src, TestPixelSource::kColor, alpha, 0);
  };
}

// The EXR saver takes one more argument than PixelSaver allows, so it cannot go through pb().
KUtils::ErrorCode saveEXR(const char* name, TestPixelSource* src, int alpha) {
  return SaveEXRFile_pb(name, src, TestPixelSource::kColor, alpha, 0, 1.0f);
}

}  // namespace

TEST(SaverRoundTrips, PixelBufferSaversThroughLoadImageFile) {
  TempFolder dir("roundtrip");
  ImageSaveSettings& s = imageSaveSettings();
  // The lambdas only hold a reference to the settings; they run inside checkRoundTrip, after its
  // guard has saved the old values. Each case can therefore set just the fields it depends on.
  const Case cases[] = {
      {"tiff 8", "a.tif", [&] { s.tiffBitsPerChannel = 8; }, pb(SaveTIFFile_pb), true, true, Precision::Trunc8},
      {"tiff 8 planes", "b.tif", [&] { s.tiffBitsPerChannel = 8, s.tiffInterleaved = 0; }, pb(SaveTIFFile_pb), false,
       false, Precision::Trunc8},
      {"tiff 16", "c.tif", [&] { s.tiffBitsPerChannel = 16; }, pb(SaveTIFFile_pb), true, true, Precision::Trunc16},
      {"tiff 32", "d.tiff", [&] { s.tiffBitsPerChannel = 32; }, pb(SaveTIFFile_pb), true, true, Precision::Float},
      {"pic", "e.pic", [] {}, pb(SavePICFile_pb), true, true, Precision::Bits8},
      {"sgi 8", "f.sgi", [&] { s.sgiBitsPerChannel = 8; }, pb(SaveSGIFile_pb), true, true, Precision::Bits8},
      {"sgi 8 without alpha", "g.rgb", [&] { s.sgiBitsPerChannel = 8; }, pb(SaveSGIFile_pb), false, false,
       Precision::Bits8},
      {"sgi 16", "h.rgba", [&] { s.sgiBitsPerChannel = 16; }, pb(SaveSGIFile_pb), true, true, Precision::HighByte},
      {"hdr", "i.hdr", [] {}, pb(SaveHDRFile_pb), false, false, Precision::RGBE},
      {"tga", "j.tga", [&] { s.tgaImageType = 2; }, pb(SaveTGAFile_pb), true, true, Precision::Bits8},
      {"tga run-length", "k.tga", [&] { s.tgaImageType = 10; }, pb(SaveTGAFile_pb), true, true, Precision::Bits8},
      {"tga without alpha", "l.tga", [&] { s.tgaImageType = 10; }, pb(SaveTGAFile_pb), false, false, Precision::Bits8},
      {"bmp", "m.bmp", [] {}, pb(SaveBMPFile_pb), true, false, Precision::Bits8},
      {"png 8", "n.png", [&] { s.pngBitsPerChannel = 8; }, pb(SavePNGFile_pb), true, true, Precision::Bits8},
      {"png 8 without alpha", "o.png", [&] { s.pngBitsPerChannel = 8; }, pb(SavePNGFile_pb), false, false,
       Precision::Bits8},
      {"png 16", "p.png", [&] { s.pngBitsPerChannel = 16; }, pb(SavePNGFile_pb), true, true, Precision::Bits16},
      {"exr half", "q.exr", [&] { s.exrBitsPerChannel = 16; }, saveEXR, true, true, Precision::Half},
      {"exr float", "r.exr", [&] { s.exrBitsPerChannel = 32; }, saveEXR, true, true, Precision::Float},
      {"exr float without alpha", "s.exr", [&] { s.exrBitsPerChannel = 32; }, saveEXR, false, false, Precision::Float},
      {"jpeg", "t.jpg", [&] { s.jpegQuality = 95; }, pb(SaveJPGFile_pb), false, false, Precision::Lossy},
  };
  for (const Case& c : cases) checkRoundTrip(c, dir);
}

TEST(SaverRoundTrips, PackedSaversThroughLoadImageFile) {
  TempFolder dir("packedtrip");
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(W) * H);
  // Gives varied bits in all four bytes, with every third pixel forced opaque. Pixel 0 is
  // 0xFF000000 and pixel 1 is 0x9E3779B1 ^ 0x80 = 0x9E377931.
  for (std::size_t i = 0; i < pixels.size(); i++)
    pixels[i] = static_cast<std::uint32_t>((i * 2654435761u) ^ (i << 7)) | (i % 3 == 0 ? 0xFF000000u : 0u);
  IMGINFO info;
  info.width = W;
  info.height = H;
  // alpha is false where the loaded alpha must be 255 whatever the packed pixel held.
  struct Packed {
    const char* file;
    bool alpha;
  } cases[] = {{"a.png", true}, {"b.tif", true}, {"c.pic", true}, {"d.sgi", true}, {"e.bmp", false}, {"f.exr", true}};
  for (const Packed& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir / c.file;
    // Only the file name differs between cases, so its extension has to select the format. An
    // ASSERT here ends the whole test, not just this case.
    ASSERT_EQ(SavePackedImageFile(path.c_str(), info, pixels.data()).getCode(), 0);
    RecordingBuffer img;
    ASSERT_EQ(LoadImageFile(path.c_str(), img, nullptr).getCode(), 0);
    int mismatches = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        const std::uint32_t p = pixels[static_cast<std::size_t>(y) * W + x];
        // Packed pixels are 0xAARRGGBB, while the loaded order is red, green, blue, alpha:
        // 0x9E377931 gives 55, 121, 49 and 158.
        const int want[4] = {static_cast<int>(p >> 16 & 255), static_cast<int>(p >> 8 & 255), static_cast<int>(p & 255),
                             c.alpha ? static_cast<int>(p >> 24) : 255};
        // Rounding to 8-bit steps absorbs the small error of a value held as a float, but not a
        // difference of a whole step.
        for (int k = 0; k < 4; k++)
          if (std::lround(img.at(x, y)[k] * 255.0f) != want[k]) mismatches++;
      }
    EXPECT_EQ(mismatches, 0);
  }
}
