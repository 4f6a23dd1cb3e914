// Loading an ordinary image into the frame buffer's region data.
#include "kfbwnd/myimgbuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kalo/regionchannelcallback.h"
#include "kalotest/tempfolder.h"
#include "kimage/imageload.h"
#include "kimage/savedispatch.h"
#include "kutils/klregiondata.h"
#include "kutils/pixelbuffer.h"

namespace {

// Feeds pixels into a region through MyImgBuffer, first one by one and then through the image
// library's loader, and reads the channels back as floats to compare them. readChannel returns
// four floats per pixel, so component k of pixel p lies at p * 4 + k. Colour is read from channel
// 0 and alpha from channel 1. The tests set a size before they call allocate, which returns 0 when
// the sink has no region or an empty size.
std::vector<float> readChannel(KUtils::KLRegionData& r, int channel, int w, int h) {
  std::vector<float> px(std::size_t(w) * std::size_t(h) * 4);
  const KUtils::RegionRect rect{0, 0, w, h, w, h};
  EXPECT_TRUE(r.getPixels2(channel, -1, &rect, KUtils::kPixelRGBAFloat, int(px.size() * sizeof(float)), px.data(), 0, 0,
                           nullptr, 0));
  return px;
}

TEST(MyImgBuffer, EightBitPixelsAreDecodedAndAlphaFillsItsChannel) {
  KUtils::KLRegionData region;
  MyImgBuffer sink(&region);
  sink.setSize(2, 1);
  ASSERT_EQ(sink.allocate(), 1);
  // Alpha sits in the top byte: 0x80FFFFFF is white with alpha 128 / 255, and channel 1 repeats
  // that alpha in its first three components.
  sink.setPixel8(0, 0, 0x80FFFFFFu);
  sink.setPixel8(1, 0, 0xFF808080u);
  sink.setPixel8(5, 5, 0xFFFFFFFFu);  // outside: dropped
  EXPECT_EQ(region.findChannelByAlias(KUtils::kAliasImageColor), 0);
  EXPECT_EQ(region.findChannelByAlias(KUtils::kAliasImageAlpha), 1);
  const std::vector<float> c = readChannel(region, 0, 2, 1), a = readChannel(region, 1, 2, 1);
  for (int k = 0; k < 3; k++) {
    EXPECT_FLOAT_EQ(c[std::size_t(k)], 1.0f);
    EXPECT_NEAR(a[std::size_t(k)], 128.0f / 255.0f, 1e-6f);
    // Colour bytes go through the sRGB decoding: 128 / 255 = 0.50196 gives ((0.50196 + 0.055) /
    // 1.055)^2.4 = 0.21586. Alpha is only divided by 255.
    EXPECT_NEAR(c[std::size_t(4 + k)], 0.2158605f, 1e-5f);
    EXPECT_FLOAT_EQ(a[std::size_t(4 + k)], 1.0f);
  }
}

TEST(MyImgBuffer, TheImageLibrarysLoaderFillsTheRegion) {
  KaloTest::TempFolder dir;
  IMGINFO info;
  info.width = 3, info.height = 2;
  const std::vector<float> px = {0.5f, 0.25f, 1.0f, 1.0f, 0, 0, 0, 0, 2, 1, 0, 1,
                                 0.1f, 0.2f,  0.3f, 0.4f, 1, 1, 1, 1, 0, 1, 0, 1};
  const std::string exr = dir.file("in.exr");
  ASSERT_EQ(KImage::saveFloatImage(exr.c_str(), info, px.data()).getHead(), nullptr);
  KUtils::KLRegionData region;
  MyImgBuffer sink(&region);
  ASSERT_EQ(KImage::LoadImageFile(exr.c_str(), sink, &info).getHead(), nullptr);
  const std::vector<float> c = readChannel(region, 0, 3, 2), a = readChannel(region, 1, 3, 2);
  for (std::size_t p = 0; p < 6; p++) {
    // Pixel 2 has a red of 2, so a clamp to 1 anywhere between saving and reading back would fail
    // here.
    for (std::size_t k = 0; k < 3; k++) EXPECT_NEAR(c[p * 4 + k], px[p * 4 + k], 1e-3f) << p;
    EXPECT_NEAR(a[p * 4], px[p * 4 + 3], 1e-3f) << p;
  }
}

TEST(MyImgBuffer, NoRegionOrNoSizeAllocatesNothing) {
  MyImgBuffer none(nullptr);
  none.setSize(4, 4);
  EXPECT_EQ(none.allocate(), 0);
  none.setPixel8(0, 0, 0xFFFFFFFFu);  // nowhere to go: nothing happens
  KUtils::KLRegionData region;
  MyImgBuffer empty(&region);
  empty.setSize(0, 3);
  EXPECT_EQ(empty.allocate(), 0);
}

}  // namespace
