// Every saver's file read back through the library's own loaders.
#include <gtest/gtest.h>
#include <half.h>

#include <cmath>
#include <string>

#include "imagefile_support.h"
#include "kimage/imageload.h"
#include "kimage/imagesavers.h"
#include "kimage/imagesavesettings.h"
#include "kimage/rgbe.h"
#include "pixelsource_support.h"

using imagetest::RecordingBuffer;
using imagetest::TempFolder;
using imagetest::TestPixelSource;
using namespace KImage;

namespace {

using Saver = KUtils::ErrorCode (*)(const char*, KUtils::PixelBufferInterface*, int, int, int);

// Gives the EXR saver the signature of the other savers by fixing its extra argument, so that the
// table can hold plain function pointers.
KUtils::ErrorCode saveEXR(const char* name, KUtils::PixelBufferInterface* s, int c, int a, int f) {
  return SaveEXRFile_pb(name, s, c, a, f, 1.0f);
}

// Selects how the loaded samples are judged, not just how they are stored: the 8-bit and 16-bit
// kinds share one tolerance, and the half and RGBE kinds are compared with a converted source
// value.
enum Kind { kEightBit, kSixteenBit, kHalf, kFloat, kRGBE, kLossy };

TEST(SaverLoaderRoundTrip, EveryFormatLoadsBackWhatWasSaved) {
  struct Case {
    const char* file;
    Saver save;
    Kind kind;
    bool alpha;
    // Null means the default settings. The lambdas below capture nothing, which is what lets them
    // convert to this pointer type.
    void (*setup)(ImageSaveSettings&);
  } cases[] = {
      {"a.tif", SaveTIFFile_pb, kEightBit, true, [](ImageSaveSettings& s) { s.tiffBitsPerChannel = 8; }},
      {"b.tif", SaveTIFFile_pb, kSixteenBit, true, [](ImageSaveSettings& s) { s.tiffBitsPerChannel = 16; }},
      {"c.tif", SaveTIFFile_pb, kFloat, false, [](ImageSaveSettings& s) { s.tiffBitsPerChannel = 32; }},
      {"d.tif", SaveTIFFile_pb, kEightBit, true, [](ImageSaveSettings& s) { s.tiffInterleaved = 1; }},
      {"e.pic", SavePICFile_pb, kEightBit, true, nullptr},
      {"f.sgi", SaveSGIFile_pb, kEightBit, true, nullptr},
      {"g.sgi", SaveSGIFile_pb, kSixteenBit, false, [](ImageSaveSettings& s) { s.sgiBitsPerChannel = 16; }},
      {"h.hdr", SaveHDRFile_pb, kRGBE, false, nullptr},
      {"i.tga", SaveTGAFile_pb, kEightBit, true, nullptr},
      {"j.tga", SaveTGAFile_pb, kEightBit, false, [](ImageSaveSettings& s) { s.tgaImageType = 10; }},
      {"k.bmp", SaveBMPFile_pb, kEightBit, false, nullptr},
      {"l.png", SavePNGFile_pb, kEightBit, true, nullptr},
      {"m.png", SavePNGFile_pb, kSixteenBit, true, [](ImageSaveSettings& s) { s.pngBitsPerChannel = 16; }},
      {"n.exr", saveEXR, kHalf, true, [](ImageSaveSettings& s) { s.exrBitsPerChannel = 16; }},
      {"o.exr", saveEXR, kFloat, true, nullptr},
      {"p.jpg", SaveJPGFile_pb, kLossy, false, nullptr},
  };
  TempFolder dir("saverloader");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ImageSaveSettings& s = imageSaveSettings();
    // A freshly constructed object supplies the default values. Resetting before each case keeps
    // them independent: d.tif sets only the interleaving and would otherwise inherit the 32 bits
    // of c.tif. A setup that changes another field needs that field added here and after the loop.
    const ImageSaveSettings defaults;
    s.tiffBitsPerChannel = defaults.tiffBitsPerChannel;
    s.tiffInterleaved = defaults.tiffInterleaved;
    s.sgiBitsPerChannel = defaults.sgiBitsPerChannel;
    s.tgaImageType = defaults.tgaImageType;
    s.pngBitsPerChannel = defaults.pngBitsPerChannel;
    s.exrBitsPerChannel = defaults.exrBitsPerChannel;
    if (c.setup) c.setup(s);
    TestPixelSource src(29, 13);
    // A lossy coder is judged on smooth colours, as a render gives it.
    if (c.kind == kLossy)
      for (int y = 0; y < 13; y++)
        for (int x = 0; x < 29; x++) src.pixel(x, y)[2] = 0.5f + 0.3f * std::sin(static_cast<float>(x + y) * 0.2f);
    const std::string path = dir / c.file;
    // -1 asks the saver for no alpha channel.
    const int alpha = c.alpha ? TestPixelSource::kAlpha : -1;
    ASSERT_EQ(c.save(path.c_str(), &src, 0, alpha, 0).getCode(), 0);
    RecordingBuffer img;
    IMGINFO info;
    KUtils::ErrorCode e = LoadImageFile(path.c_str(), img, &info);
    ASSERT_EQ(e.getCode(), 0) << e.getErrorString().ptr();
    ASSERT_EQ(img.width, 29);
    ASSERT_EQ(img.height, 13);
    double worst = 0, sum = 0;
    for (int y = 0; y < 13; y++)
      for (int x = 0; x < 29; x++)
        for (int k = 0; k < 4; k++) {
          // Without a saved alpha the loader must fill in 1.0.
          const float v = k == 3 && !c.alpha ? 1.0f : src.pixel(x, y)[k];
          float expect = v;
          if (c.kind == kHalf) expect = static_cast<float>(half(v));
          // RGBE has no alpha, so k == 3 keeps the 1.0 set above. The colours are encoded together
          // because they share an exponent.
          if (c.kind == kRGBE && k < 3) {
            unsigned char rgbe[4];
            const float* p = src.pixel(x, y);
            FloatToRGBE(rgbe, p[0], p[1], p[2]);
            float back[3];
            RGBEToFloat(rgbe, back, 0);
            expect = back[k];
          }
          // For the integer formats the comparison is with the source's unquantised float, so the
          // error includes what the saver's conversion lost.
          const double d = std::fabs(static_cast<double>(img.at(x, y)[k]) - expect);
          worst = std::max(worst, d);
          sum += d;
        }
    switch (c.kind) {
      case kHalf:
      case kFloat:
      // The expected value has already been through the format's own precision, so no error at all
      // is allowed.
      case kRGBE: EXPECT_EQ(worst, 0.0); break;
      case kEightBit:
      // One 8-bit step covers truncation as well as rounding: 0.5 stored as 127 / 255 is off by
      // 0.00196, within the limit of about 0.00392. The small extra term allows for float error at
      // the limit.
      case kSixteenBit: EXPECT_LE(worst, 1.0 / 255 + 1e-6); break;
      // A lossy file is judged by its mean error over all 29 * 13 * 4 = 1508 samples, alpha
      // included; 0.01 is about 2.5 steps of 255.
      case kLossy: EXPECT_LT(sum / (29 * 13 * 4), 0.01); break;
    }
  }
  // The last setup would otherwise stay in force for later tests in this process. The fields go
  // back to the defaults, not to the values they had before the test.
  ImageSaveSettings& s = imageSaveSettings();
  const ImageSaveSettings defaults;
  s.tiffBitsPerChannel = defaults.tiffBitsPerChannel;
  s.tiffInterleaved = defaults.tiffInterleaved;
  s.sgiBitsPerChannel = defaults.sgiBitsPerChannel;
  s.tgaImageType = defaults.tgaImageType;
  s.pngBitsPerChannel = defaults.pngBitsPerChannel;
  s.exrBitsPerChannel = defaults.exrBitsPerChannel;
}

}  // namespace
