// kalo-test: threads
// What a saved PNG says its samples are: display values in sRGB, told by
// its gAMA, sRGB and cHRM chunks, as libpng reads them, whichever way the
// file was written (libpng's one stream for a small image, the band
// encoder for a large one; packed pixels or a pixel buffer; 8 or 16 bits)
// and with the chunks where libpng puts them.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imagefile_support.h"
#include "kimage/imagesavers.h"
#include "kimage/imagesavesettings.h"
#include "kimage/savethreads.h"
#include "pixelsource_support.h"
#include "pngread_support.h"

using namespace KImage;
using imagetest::TempFolder;
using imagetest::TestPixelSource;

namespace {

// The chunk types of a PNG file in order.
std::vector<std::string> chunks(const std::string& path) {
  const imagetest::Bytes b = imagetest::readFile(path);
  std::vector<std::string> out;
  for (std::size_t at = 8; at + 12 <= b.size();) {
    const std::size_t n =
        std::size_t(b[at]) << 24 | std::size_t(b[at + 1]) << 16 | std::size_t(b[at + 2]) << 8 | b[at + 3];
    out.emplace_back(reinterpret_cast<const char*>(&b[at + 4]), 4);
    at += 12 + n;
  }
  return out;
}

// The chunks up to the first image data, and whether there is one.
std::vector<std::string> headChunks(const std::string& path) {
  std::vector<std::string> all = chunks(path), head;
  for (const std::string& c : all) {
    head.push_back(c);
    if (c == "IDAT") break;
  }
  return head;
}

struct Case {
  const char* name;
  int width, height, bits;
  bool packed, alpha;
};

TEST(PNGColorSpace, EverySavedFileSaysItHoldsSRGB) {
  TempFolder dir("pngcolorspace");
  ImageSaveSettings& s = imageSaveSettings();
  const int keepBits = s.pngBitsPerChannel;
  const Case cases[] = {
      {"small, pixel buffer, 8 bits", 40, 30, 8, false, false},
      {"small, pixel buffer, 16 bits, alpha", 40, 30, 16, false, true},
      {"large (bands), pixel buffer, 8 bits, alpha", 600, 700, 8, false, true},
      {"large (bands), pixel buffer, 16 bits", 400, 500, 16, false, false},
      {"small, packed pixels", 40, 30, 8, true, true},
      {"large (bands), packed pixels", 512, 600, 8, true, true},
  };
  std::vector<std::string> libpngHead;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / (std::string(c.packed ? "packed" : "pb") + std::to_string(c.width) + "_" +
                                    std::to_string(c.bits) + ".png");
    SaveThreadsScope scope(nullptr, 3);
    if (c.packed) {
      std::vector<std::uint32_t> pixels(std::size_t(c.width) * c.height, 0xFF336699u);
      IMGINFO info;
      info.width = c.width;
      info.height = c.height;
      ASSERT_EQ(SavePNGFile(path.c_str(), info, pixels.data()).getCode(), 0);
    } else {
      s.pngBitsPerChannel = c.bits;
      TestPixelSource src(c.width, c.height);
      ASSERT_EQ(SavePNGFile_pb(path.c_str(), &src, TestPixelSource::kColor, c.alpha ? TestPixelSource::kAlpha : -1, 0)
                    .getCode(),
                0);
    }
    const imagetest::PNGRead d = imagetest::readPNG(path);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.bits, c.bits);
    EXPECT_EQ(d.srgbIntent, PNG_sRGB_INTENT_PERCEPTUAL);
    EXPECT_EQ(d.gamma, 45455);
    EXPECT_TRUE(d.chromaticities);
    // The band encoder puts the chunks where libpng does.
    if (libpngHead.empty()) libpngHead = headChunks(path);
    EXPECT_EQ(headChunks(path), libpngHead);
  }
  EXPECT_EQ(libpngHead, (std::vector<std::string>{"IHDR", "gAMA", "sRGB", "cHRM", "IDAT"}));
  s.pngBitsPerChannel = keepBits;
}

}  // namespace
