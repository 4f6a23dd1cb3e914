// The frame buffer's script-side interface once its window exists: every
// option, value, file and reset goes to the window, and the window's own
// state answers.
#include <gtest/gtest.h>

#include "kalotest/tempfolder.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/kfbwnd.h"
#include "kimage/kfbcore.h"
#include "kimage/savedispatch.h"
#include "krender/kalokfb.h"
#include "kutils/klregiondata.h"

namespace {

using KUtils::DefaultKaloKFB;

// Drives a frame buffer through its KFBInfoInterface and checks each change twice over where it
// can: by asking the interface again and by reading the KFBWnd directly. A setter that kept its
// value anywhere but in the window would therefore fail. The fixture makes a frame buffer and its
// window anew for each test, so the tests can run in any order.
class InfoWindow : public ::testing::Test {
 protected:
  // A fatal assertion here makes gtest skip the test body, so the tests use w and info without
  // null checks.
  void SetUp() override {
    ASSERT_EQ(fb.createWindow(0), 1);
    w = fb.getWindow();
    ASSERT_NE(w, nullptr);
    info = static_cast<KUtils::KFBInfoInterface*>(&fb);
  }
  DefaultKaloKFB fb;
  KFBWnd* w = nullptr;
  KUtils::KFBInfoInterface* info = nullptr;
};

TEST_F(InfoWindow, ValuesAreTheWindowsOwn) {
  const struct {
    int index;
    float value;
    // A pointer to member lets one loop pair each interface index with the window getter that must
    // agree with it.
    float (KFBWnd::*get)();
  } cases[] = {{0, 2.0f, &KFBWnd::getExposure},
               {1, 0.5f, &KFBWnd::getContrast},
               {2, 0.125f, &KFBWnd::getLevelsBlack},
               {3, 0.75f, &KFBWnd::getLevelsWhite},
               {4, 5200.0f, &KFBWnd::getWhiteBalanceTemperature}};
  for (const auto& c : cases) {
    info->setCCValue(c.index, c.value, 1);
    // Exact comparison works because every value in the table is representable in a float without
    // rounding.
    EXPECT_EQ(info->getCCValue(c.index), c.value) << c.index;
    EXPECT_EQ((w->*c.get)(), c.value) << c.index;
  }
  const float hsl[3] = {20.0f, 0.5f, 0.25f};
  info->setCCColor(1, hsl, 0);
  float back[3] = {};
  w->getHSL(back[0], back[1], back[2]);
  EXPECT_EQ(back[0], 20.0f);
  EXPECT_EQ(back[2], 0.25f);
  // A reset of the exposure kind reaches the exposure rollout only.
  info->resetCC(0);
  // The loop left exposure at 2 and the temperature at 5200, so 0 here proves the reset ran and
  // 5200 below that it went no further.
  EXPECT_EQ(w->getExposure(), 0.0f);
  EXPECT_EQ(w->getWhiteBalanceTemperature(), 5200.0f);
}

TEST_F(InfoWindow, TogglesSetTheWindowsWordAndChain) {
  const struct {
    int index;
    std::uint32_t bit;
    int step;
  } cases[] = {{3, kfbLevels, kfbStepLevels},
               {4, kfbCurves, kfbStepCurve},
               {5, kfbExposure, kfbStepExposure},
               {7, kfbBackground, kfbStepBackground},
               {16, kfbWhiteBalance, kfbStepWhiteBalance},
               {17, kfbHueSat, kfbStepHueSat},
               {18, kfbColorBalance, kfbStepColorBalance}};
  for (const auto& c : cases) {
    info->setViewOption(c.index, 1, 1);
    EXPECT_TRUE(w->displayFlags & c.bit) << c.index;
    EXPECT_EQ(info->getViewOption(c.index), 1) << c.index;
    // The chain slot for a step holds that step's stage while the option is on and null while it
    // is off.
    EXPECT_EQ(w->correctionChain[std::size_t(c.step)], w->getCorrectionStage(c.step)) << c.index;
    info->setViewOption(c.index, 0, 1);
    EXPECT_EQ(info->getViewOption(c.index), 0) << c.index;
    EXPECT_EQ(w->correctionChain[std::size_t(c.step)], nullptr) << c.index;
  }
  // The sRGB and ICC pair: one turns the other off.
  info->setViewOption(15, 1, 1);
  EXPECT_EQ(info->getViewOption(15), 1);
  EXPECT_EQ(info->getViewOption(6), 0);
  info->setViewOption(6, 1, 1);
  EXPECT_EQ(info->getViewOption(6), 1);
  EXPECT_EQ(info->getViewOption(15), 0);
  EXPECT_EQ(info->getViewOption(10), -1);  // no such toggle
}

TEST_F(InfoWindow, StereoStampAndClearReachTheWindow) {
  info->setStereo(1, 1);
  // On and mode share one number in the window: on with mode 1 is stored as 2 and read back as 1
  // and 1, while off is stored as 0 even though mode 1 is passed again.
  EXPECT_EQ(w->stereoMode, 2);
  int on = -1, mode = -1;
  info->getStereo(&on, &mode);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(mode, 1);
  info->setStereo(0, 1);
  EXPECT_EQ(w->stereoMode, 0);
  EXPECT_TRUE(w->displayFlags & kfbStereoOff);
  info->setStampText("frame %frame");
  EXPECT_STREQ(w->stamp.getText(), "frame %frame");
  char text[64] = {};
  info->getStampText(text, sizeof text);
  EXPECT_STREQ(text, "frame %frame");
  // A picture shown, then cleared through the interface.
  KaloTest::TempFolder dir;
  IMGINFO pic;
  pic.width = 2, pic.height = 1;
  const std::vector<float> px = {1.0f, 0.5f, 0.25f, 1.0f, 2.0f, 1.0f, 0.5f, 1.0f};
  ASSERT_EQ(KImage::saveFloatImage(dir.file("p.exr").c_str(), pic, px.data()).getHead(), nullptr);
  ASSERT_EQ(fb.loadImage(dir.file("p.exr").c_str()).getHead(), nullptr);
  ASSERT_NE(w->getCore(), nullptr);
  OverlayGroup g;
  // Marked valid before the clear, so that the 0 read afterwards must come from clearImage.
  g.index = 1;
  g.valid = 1;
  w->overlayTexts.setGroup(g);
  info->clearImage();
  EXPECT_EQ(w->overlayTexts.getGroup(1).valid, 0);
  KUtils::KLRegionData* im = w->getCore()->acquireImage();
  ASSERT_NE(im, nullptr);
  // Element 1 is the second pixel, loaded with 2.0 as its first component, so a picture left
  // uncleared would show here.
  EXPECT_EQ(reinterpret_cast<float*>(im->getChannelBuffer(0)->element(1))[0], 0.0f);
  w->getCore()->releaseImage();
}

}  // namespace
