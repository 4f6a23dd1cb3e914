// The pixel probe and the "Pixel information" dialog in real windows: the
// value of every channel type at a known pixel, the rows the dialog shows
// for it, the compare side, a pointer outside the image, the corrected
// colour through the chain, the dialog's check box, close and growth; and
// the window's one road to its listener.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kfbcorrections/exposure.h"
#include "kfbwidgets/toolbar.h"
#include "kfbwnd/infodlg.h"
#include "probefixture.h"
#include "qxgui/widgets.h"
#include "wxfixture.h"

namespace {

::testing::Environment* const display = WxTest::registerDisplay();

using FBTest::CoreImage;
using FBTest::Events;
using FBTest::KeptWindow;
using WxTest::gui;
using WxTest::pump;
using WxTest::pumpUntil;

// A 20 x 10 image with one channel of each data type 1-6 (and a second RGBA
// channel marked as the alpha channel); pixel (x, y) holds values made of x
// and y.
KUtils::KLRegionData* typedImage() {
  auto* r = new KUtils::KLRegionData();
  r->setChannelCount(8);
  const char* names[] = {"Float", "RGB", "UV", "ID", "Normal", "RGBA", "Alpha", "Data"};
  const int types[] = {1, 2, 3, 4, 5, 6, 6, 2};
  for (int i = 0; i < 8; i++) r->setChannelInfo(i, types[i], i == 6 ? 125 : 200 + i, names[i]);
  r->getChannel(7)->flags |= 0x10;
  const KUtils::RegionRect rect{0, 0, 20, 10, 20, 10};
  r->setRegion(&rect);
  r->allocateBuffers();
  for (int y = 0; y < 10; y++)
    for (int x = 0; x < 20; x++) {
      const int i = x + y * 20;
      const float v[4] = {x / 20.0f, y / 10.0f, 0.25f, 0.5f};
      for (int c : {0, 1, 4, 5, 6, 7}) {
        const std::size_t n = types[c] == 1 ? 1 : types[c] == 6 ? 4 : 3;
        std::memcpy(r->getChannelBuffer(c)->element(i), v, sizeof(float) * n);
      }
      std::memcpy(r->getChannelBuffer(2)->element(i), v, sizeof(float) * 2);
      const std::int32_t id = 1000 + i;
      std::memcpy(r->getChannelBuffer(3)->element(i), &id, sizeof(id));
    }
  return r;
}

class PixelInfo : public FBTest::WindowWithDialog {};

using Rows = std::vector<std::string>;

TEST_F(PixelInfo, EveryChannelTypeAtAKnownPixel) {
  CoreImage img(20, 10, [](int, int, float* c) { c[0] = c[1] = c[2] = 0; });
  open(&img.core, 200, 100);
  // The typed image on side A of a compare whose divider leaves no side B.
  window->setCompareImages(typedImage(), nullptr);
  window->compareIndexA = 0;
  window->compareEnabled = true;
  view->divider = 1.0f;
  struct Case {
    int channel, kind;
    Rows rows;
  };
  const Case cases[] = {
      {0, pixelFloat, {"Pixel X, Y: 5, 2", "Float: 0.250000"}},
      {1,
       pixelColorRGB,
       {"Pixel X, Y: 5, 2", "Color (float): 0.250, 0.200, 0.250", "Color (16-bit): 16384, 13107, 16384",
        "Color (8-bit): 64, 51, 64", "Color (Web): #403340"}},
      {2, pixelVector2, {"Pixel X, Y: 5, 2", "2d vector: 0.250, 0.200"}},
      {3, pixelInteger, {"Pixel X, Y: 5, 2", "Integer: 1045"}},
      {4, pixelVector3, {"Pixel X, Y: 5, 2", "3d vector: 0.250, 0.200, 0.250"}},
      {5,
       pixelColorRGBA,
       {"Pixel X, Y: 5, 2", "Color (float): 0.250, 0.200, 0.250, 0.500", "Color (16-bit): 16384, 13107, 16384, 32768",
        "Color (8-bit): 64, 51, 64, 128", "Color (Web): #403340"}},
  };
  for (const Case& c : cases) {
    view->setChannel(c.channel);
    view->showPixelInfo(5, 2);
    EXPECT_EQ(dlg->valueKind, c.kind) << c.channel;
    EXPECT_EQ(values(), c.rows) << c.channel;
  }
  // An RGB pixel has alpha 1 as stored and corrected.
  view->setChannel(1);
  view->showPixelInfo(5, 2);
  EXPECT_EQ(dlg->color[3], 1.0f);
  EXPECT_EQ(dlg->correctedColor[3], 1.0f);
  // Zoom 512: view x 100 is image x 200 (outside), view 8 is image 16.
  view->setZoom(512, 0, 0);
  view->setPan(0, 0);
  view->showPixelInfo(8, 2);
  EXPECT_EQ(dlg->pixelX, 16);
  EXPECT_EQ(dlg->pixelY, 4);
}

TEST_F(PixelInfo, LevelsOfOneZeroHalfNegativeAndTheWebColour) {
  CoreImage img(4, 4, [](int, int, float* c) { c[0] = c[1] = c[2] = 0; });
  open(&img.core, 40, 40);
  dlg->valueKind = pixelColorRGBA;
  dlg->pixelValid = 1;
  const float c[4] = {1.0f, 0.5f, -0.25f, 1.5f};
  std::copy(c, c + 4, dlg->color);
  EXPECT_EQ(values()[2], "Color (16-bit): 65535, 32768, 0, 65535");
  EXPECT_EQ(values()[3], "Color (8-bit): 255, 128, 0, 255");
  EXPECT_EQ(values()[4], "Color (Web): #FF8000");
  const float red[4] = {1, 0, 0, 1};
  std::copy(red, red + 4, dlg->color);
  dlg->valueKind = pixelColorRGB;
  EXPECT_EQ(values()[4], "Color (Web): #FF0000");
  EXPECT_EQ(values()[1], "Color (float): 1.000, 0.000, 0.000");
}

TEST_F(PixelInfo, CompareSidesLeftAndRightOfTheDivider) {
  // Live image: 200 x 100 of 0.75; A: the 20 x 10 typed image; B: no
  // history entry, so the live one.
  CoreImage img(200, 100, [](int, int, float* c) { c[0] = c[1] = c[2] = 0.75f; });
  open(&img.core, 200, 100);
  window->setCompareImages(typedImage(), nullptr);
  window->compareIndexA = 0;
  window->compareIndexB = -1;
  window->compareEnabled = true;
  view->divider = 0.5f;
  view->setChannel(0);
  struct Case {
    bool vertical;
    int x, y;
    std::string row;
  };
  const Case cases[] = {
      {false, 5, 2, "Float: 0.250000"},                       // left: A's float channel
      {false, 105, 2, "Color (float): 0.750, 0.750, 0.750"},  // right: the live colour
      {false, 100, 2, "Color (float): 0.750, 0.750, 0.750"},  // on the divider: B
      {false, 99, 2, ""},                                     // A, past its 20 pixels
      {true, 5, 2, "Float: 0.250000"},                        // above
      {true, 5, 52, "Color (float): 0.750, 0.750, 0.750"},    // below
      {true, 105, 2, ""},                                     // above, past A's width
  };
  for (const Case& c : cases) {
    window->compareVertical = c.vertical;
    view->showPixelInfo(c.x, c.y);
    const Rows rows = values();
    if (c.row.empty()) {
      EXPECT_EQ(rows, Rows{"Pixel X, Y: N/A"}) << c.x << "," << c.y;
      continue;
    }
    ASSERT_GE(rows.size(), 2u) << c.x << "," << c.y;
    EXPECT_EQ(rows[1], c.row) << c.x << "," << c.y << (c.vertical ? " vertical" : "");
  }
}

TEST_F(PixelInfo, OutsideTheImageOrAChannelOutOfRangeClearsTheRows) {
  CoreImage img(20, 10, [](int, int, float* c) { c[0] = c[1] = c[2] = 0.5f; });
  open(&img.core, 200, 100);
  const std::pair<int, int> outside[] = {{-1, 0}, {0, -1}, {20, 0}, {0, 10}};
  for (auto [x, y] : outside) {
    view->showPixelInfo(3, 3);
    ASSERT_EQ(dlg->pixelValid, 1);
    view->showPixelInfo(x, y);
    EXPECT_EQ(values(), Rows{"Pixel X, Y: N/A"}) << x << "," << y;
    EXPECT_EQ(dlg->valueKind, pixelNone);
  }
  // One view pixel left of the image at zoom 1024: px -1 (floor), cleared.
  view->setPan(1, 0);
  view->showPixelInfo(0, 0);
  EXPECT_EQ(dlg->pixelValid, 1);
  view->setPan(0, 0);
  for (int channel : {-1, 2, 99}) {
    view->showPixelInfo(3, 3);
    view->setChannel(channel);
    view->showPixelInfo(3, 3);
    EXPECT_EQ(values(), Rows{"Pixel X, Y: N/A"}) << channel;
    view->setChannel(0);
  }
  window->setCore(nullptr);
  view->showPixelInfo(3, 3);
  EXPECT_EQ(values(), Rows{"Pixel X, Y: N/A"});
}

TEST_F(PixelInfo, CorrectedColourThroughTheChainButNotForAlphaOrDataChannels) {
  CoreImage img(20, 10, [](int, int, float* c) { c[0] = c[1] = c[2] = 0; });
  open(&img.core, 200, 100);
  window->setCompareImages(typedImage(), nullptr);
  window->compareIndexA = 0;
  window->compareEnabled = true;
  view->divider = 1.0f;
  KFBCorrections::ExposureCorrection exposure;
  exposure.setExposure(1.0f);
  window->correctionChain.assign(kfbChainSteps, nullptr);
  window->correctionChain[kfbStepExposure] = &exposure;
  window->displayFlags = 1 | kfbExposure;  // sRGB off: the doubling alone
  struct Case {
    int channel;
    float r, a;
  };
  const Case cases[] = {{1, 0.5f, 1.0f}, {5, 0.5f, 0.5f}, {6, 0.25f, 0.5f}, {7, 0.25f, 1.0f}};
  for (const Case& c : cases) {
    view->setChannel(c.channel);
    view->showPixelInfo(5, 2);
    EXPECT_FLOAT_EQ(dlg->color[0], 0.25f) << c.channel;
    EXPECT_FLOAT_EQ(dlg->correctedColor[0], c.r) << c.channel;
    EXPECT_FLOAT_EQ(dlg->correctedColor[1], c.r * 0.8f) << c.channel;
    EXPECT_FLOAT_EQ(dlg->correctedColor[3], c.a) << c.channel;  // alpha never corrected
  }
  // The check box shows the corrected values, in red, after a re-probe at
  // the last position without a mouse move.
  view->setChannel(1);
  view->showPixelInfo(5, 2);
  dlg->valueKind = pixelNone;
  dlg->getCorrectedCheck()->setCheck(1);
  dlg->onCommand(1, InfoDlg::kCorrectedId);
  EXPECT_TRUE(dlg->showCorrected);
  const auto rows = dlg->rows();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[1].value, "0.500, 0.400, 0.500");
  EXPECT_TRUE(rows[1].red && rows[4].red);
  EXPECT_FALSE(rows[0].red);
  window->correctionChain.clear();
}

TEST_F(PixelInfo, DialogGrowsToItsLongestTextAndCloseOnlyHides) {
  CoreImage img(20, 10, [](int, int, float* c) { c[0] = c[1] = c[2] = 0; });
  open(&img.core, 200, 100);
  ToolBar cc;
  window->attachCorrectionsToolbar(&cc);
  dlg->setSize(60, 40);
  pump(10);
  dlg->valueKind = pixelColorRGBA;
  dlg->pixelValid = 1;
  const float big[4] = {123456.0f, 123456.0f, 123456.0f, 123456.0f};
  std::copy(big, big + 4, dlg->color);
  QX_GUI::PaintStruct* ctx = gui()->beginOffscreenPaint(300, 300);
  ASSERT_NE(ctx, nullptr);
  dlg->paint(ctx);
  const int right = dlg->extentRight;
  EXPECT_GT(right, 150);
  dlg->valueKind = pixelInteger;
  dlg->paint(ctx);
  gui()->endPaint(ctx);
  EXPECT_EQ(dlg->extentRight, right);  // never shrinks
  pump(10);
  int w = 0, h = 0;
  dlg->getSize(&w, &h);
  EXPECT_GE(w, right);
  // Closing hides, clears the option and tells the host once.
  window->displayFlags |= kfbPixelInfo;
  dlg->show(0);
  pump(5);
  events.log.clear();
  EXPECT_EQ(dlg->onClose(), 0);
  pump(5);
  EXPECT_FALSE(dlg->isShown());
  EXPECT_EQ(window->displayFlags & kfbPixelInfo, 0u);
  EXPECT_EQ(events.count({2, 8, 0, 0}), 1);
  window->attachCorrectionsToolbar(nullptr);
}

TEST(PixelInfoEvents, WithoutAListenerEveryEventIsGranted) {
  KFBWnd w;
  EXPECT_EQ(w.sendEvent(1, 208, 0, 0), 1);
  Events e;
  e.answer = 0;
  w.setEventListener(&e);
  EXPECT_EQ(w.sendEvent(1, 208, 0, 0), 0);
  EXPECT_EQ(e.log.front(), (std::vector<int>{1, 208, 0, 0}));
}

}  // namespace
