// The frame buffer's own window: made once over the frame buffer's GUI
// handler, handed what the frame buffer was told, its state kept between
// windows, the last image shown, and a render's frames and mouse questions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kalo/regionchannelcallback.h"
#include "kalotest/tempfolder.h"
#include "kfbcorrections/ccwnd.h"
#include "kfbcorrections/panels.h"
#include "kfbwidgets/toolbar.h"
#include "kfbwnd/kfbwnd.h"
#include "kfbwnd/stamp.h"
#include "kimage/imageload.h"
#include "kimage/kfbcore.h"
#include "kimage/savedispatch.h"
#include "krender/kalokfb.h"
#include "kutils/klregiondata.h"

namespace {

using KUtils::DefaultKaloKFB;

struct Listener : KFBUIEvNotify {
  std::vector<std::vector<int>> events;
  int notify(int kind, int code, int a, int b) override {
    events.push_back({kind, code, a, b});
    return 7;
  }
};

struct Variables : StampVariableList {
  int getCount() override { return 0; }
  int getInfo(int, char*) override { return 0; }
  void getValue(int, char*) override {}
};

// A 3 x 2 picture of values up to 2 loaded through the image library.
void loadPicture(DefaultKaloKFB& fb, const KaloTest::TempFolder& dir) {
  IMGINFO info;
  info.width = 3, info.height = 2;
  const std::vector<float> px = {0.0f, 0.1f,  0.2f, 1.0f, 0.5f, 0.25f, 0.125f, 1.0f, 1.0f,  0.0f, 0.5f, 0.5f,
                                 2.0f, 0.75f, 0.0f, 1.0f, 0.3f, 0.6f,  0.9f,   1.0f, 0.05f, 0.0f, 0.0f, 0.0f};
  const std::string path = dir.file("picture.exr");
  ASSERT_EQ(KImage::saveFloatImage(path.c_str(), info, px.data()).getHead(), nullptr);
  ASSERT_EQ(fb.loadImage(path.c_str()).getHead(), nullptr);
}

TEST(DefaultKaloKFBWindow, IsMadeOnceWithWhatTheFrameBufferWasTold) {
  DefaultKaloKFB fb;
  EXPECT_EQ(fb.getWindow(), nullptr);
  Listener listener;
  Variables variables;
  fb.setHostName("MODO");
  fb.setEventListener(&listener);
  fb.setStampVariables(&variables);
  fb.setOption(0);
  ASSERT_EQ(fb.createWindow(0), 1);
  KFBWnd* w = fb.getWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_NE(w->getNativeWindow(), nullptr);
  EXPECT_EQ(fb.createWindow(0), 1);
  EXPECT_EQ(fb.getWindow(), w);
  EXPECT_STREQ(w->getHostName(), "MODO");
  EXPECT_STREQ(w->getMainToolbar()->find(209)->toolTip(), "Duplicate to MODO frame buffer");
  EXPECT_EQ(w->stamp.getVariables(), &variables);
  const std::size_t before = listener.events.size();
  EXPECT_EQ(w->sendEvent(2, 8, 0, 0), 7);
  ASSERT_EQ(listener.events.size(), before + 1);
  EXPECT_EQ(listener.events.back(), (std::vector<int>{2, 8, 0, 0}));
  // Later calls reach the window that exists.
  Listener other;
  fb.setEventListener(&other);
  w->sendEvent(3, 0, 0, 0);
  ASSERT_EQ(other.events.size(), 1u);
  EXPECT_EQ(other.events.back(), (std::vector<int>{3, 0, 0, 0}));
  fb.setHostName("MAYA");
  EXPECT_STREQ(w->getHostName(), "MAYA");
  fb.show();
  EXPECT_NE(w->isShown(), 0);
  fb.hide();
  EXPECT_EQ(w->isShown(), 0);
  EXPECT_EQ(fb.isShown(), 0);
  fb.setHostName("MAX");
}

TEST(DefaultKaloKFBWindow, ItsOwnStampVariablesTellTheFrameAndTheImage) {
  KaloTest::TempFolder dir;
  DefaultKaloKFB fb;
  ASSERT_EQ(fb.createWindow(0), 1);
  StampVariableList* vars = fb.frameStampVariables();
  ASSERT_NE(vars, nullptr);
  EXPECT_EQ(fb.getWindow()->stamp.getVariables(), vars);
  loadPicture(fb, dir);
  fb.frameStarted();
  fb.frameStarted();
  struct Case {
    const char* name;
    const char* value;
  };
  const Case cases[] = {{"frame", "2"}, {"width", "3"}, {"height", "2"}, {"size", "3 x 2"}, {"renderer", "Kalo"}};
  ASSERT_EQ(vars->getCount(), 5);
  for (int i = 0; i < 5; ++i) {
    char record[160], value[128];
    ASSERT_NE(vars->getInfo(i, record), 0);
    EXPECT_STREQ(record, cases[i].name);
    EXPECT_GT(std::strlen(record + 32), 0u) << cases[i].name;
    vars->getValue(i, value);
    EXPECT_STREQ(value, cases[i].value) << cases[i].name;
  }
  char record[160];
  EXPECT_EQ(vars->getInfo(5, record), 0);
  EXPECT_EQ(vars->getInfo(-1, record), 0);
  // The expanded stamp reads them.
  KFBWnd* w = fb.getWindow();
  w->stamp.setText("f%frame %size");
  w->stamp.expand();
  EXPECT_STREQ(w->stamp.getExpandedText(), "f2 3 x 2");
}

TEST(DefaultKaloKFBWindow, ItsStateIsKeptForTheNextWindow) {
  DefaultKaloKFB fb;
  fb.saveWindowState();  // no window: nothing kept
  EXPECT_TRUE(fb.getWindowState().empty());
  ASSERT_EQ(fb.createWindow(0), 1);
  KFBWnd* w = fb.getWindow();
  w->setDisplayFlags(w->displayFlags | kfbExposure);
  w->getCorrectionsWindow()->exposurePanel()->setExposure(1.5f);
  w->stamp.setText("kept %frame");
  fb.destroyWindow();
  EXPECT_EQ(fb.getWindow(), nullptr);
  const std::vector<unsigned char> kept = fb.getWindowState();
  ASSERT_GT(kept.size(), 100u);
  EXPECT_EQ(kept[0], 14);
  ASSERT_EQ(fb.createWindow(0), 1);
  w = fb.getWindow();
  EXPECT_TRUE(w->displayFlags & kfbExposure);
  EXPECT_FLOAT_EQ(w->getCorrectionsWindow()->exposurePanel()->getExposure(), 1.5f);
  EXPECT_STREQ(w->stamp.getText(), "kept %frame");
  // A state the host brings along is the next window's.
  DefaultKaloKFB again;
  again.setWindowState(kept);
  ASSERT_EQ(again.createWindow(0), 1);
  EXPECT_TRUE(again.getWindow()->displayFlags & kfbExposure);
}

TEST(DefaultKaloKFBWindow, ShowsTheLastImageAndHearsTheFramesOfARender) {
  KaloTest::TempFolder dir;
  DefaultKaloKFB fb;
  int x = -1, y = -1;
  EXPECT_FALSE(fb.bucketsFollowMouse(x, y));
  ASSERT_EQ(fb.createWindow(0), 1);
  KFBWnd* w = fb.getWindow();
  loadPicture(fb, dir);
  ASSERT_NE(fb.getDisplayCore(), nullptr);
  EXPECT_EQ(w->getCore(), fb.getDisplayCore());
  EXPECT_EQ(fb.getDisplayCore()->getImageWidth(), 3);
  EXPECT_EQ(fb.getDisplayCore()->getImageHeight(), 2);
  KFBCorrections::LevelsWnd* levels = w->getCorrectionsWindow()->levelsPanel();
  levels->setRange(0.0f, 1.0f);
  fb.frameStarted();
  EXPECT_TRUE(levels->getHistogramView()->histogram().empty());
  fb.frameFinished();
  EXPECT_FALSE(levels->getHistogramView()->histogram().empty());
  float lo = 0, hi = 0;
  levels->getRange(lo, hi);
  EXPECT_NEAR(hi, 2.0f, 1e-3f);  // widened to the picture's largest value
  // Buckets follow the mouse while its option is on.
  EXPECT_FALSE(fb.bucketsFollowMouse(x, y));
  w->setDisplayFlags(w->displayFlags | kfbTrackMouse);
  w->mouseImageX = 2, w->mouseImageY = 1;
  EXPECT_TRUE(fb.bucketsFollowMouse(x, y));
  EXPECT_EQ(x, 2);
  EXPECT_EQ(y, 1);
}

// The colour the core shows at a pixel (0 0 0 without an image).
std::vector<float> shownColor(KFBCore* core, int x, int y) {
  std::vector<float> c(4, 0.0f);
  KUtils::KLRegionData* img = core ? core->acquireImage() : nullptr;
  if (img) {
    const KUtils::RegionRect r{x, y, x + 1, y + 1, 0, 0};
    img->getPixels2(img->findChannelByAlias(KUtils::kAliasImageColor), -1, &r, KUtils::kPixelRGBAFloat,
                    int(c.size() * sizeof(float)), c.data(), 0, 0, nullptr, 0);
  }
  if (core) core->releaseImage();
  c.resize(3);
  return c;
}

// Without a window nothing shows the image; a window made later, or a
// caller asking for the core, still sees the last picture handed over,
// and clearing the image without a window leaves the canvas's picture.
TEST(DefaultKaloKFBWindow, AWindowMadeAfterTheImageShowsIt) {
  KaloTest::TempFolder dir;
  // Pixel (1, 1) as the file holds it (half floats near 0.3 0.6 0.9).
  std::vector<float> shown;
  {
    DefaultKaloKFB fb;
    loadPicture(fb, dir);
    shown.assign(fb.imagePixels().begin() + 16, fb.imagePixels().begin() + 19);
    EXPECT_NEAR(shown[1], 0.6f, 1e-3f);
    ASSERT_EQ(fb.createWindow(0), 1);
    KFBCore* core = fb.getWindow()->getCore();
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core, fb.getDisplayCore());
    EXPECT_EQ(core->getImageWidth(), 3);
    EXPECT_EQ(shownColor(core, 1, 1), shown);
  }
  {
    DefaultKaloKFB fb;
    loadPicture(fb, dir);
    fb.clearImage();
    for (float v : fb.imagePixels()) EXPECT_EQ(v, 0.0f);
    ASSERT_EQ(fb.createWindow(0), 1);
    EXPECT_EQ(shownColor(fb.getWindow()->getCore(), 1, 1), shown);
  }
  {
    DefaultKaloKFB fb;
    loadPicture(fb, dir);
    EXPECT_EQ(shownColor(fb.getDisplayCore(), 1, 1), shown);
  }
}

}  // namespace
