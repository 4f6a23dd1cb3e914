// The bucket table in real windows: the repaint of a region (both halves'
// columns in a stereo mode), duplicates and missing buckets, labels cut to
// their size, frames and renders clearing the outlines, and render threads
// adding and removing buckets while the canvas paints them.
// kalo-test: threads BucketThreads
#include <mutex>
#include <thread>
#include <vector>

#include "kfbwidgets/toolbar.h"
#include "probefixture.h"

namespace {

::testing::Environment* const display = WxTest::registerDisplay();

using FBTest::CoreImage;
using FBTest::gui;
using FBTest::pump;
using FBTest::pumpUntil;

void grey(int, int, float* c) { c[0] = c[1] = c[2] = 0.5f; }

using Rect = std::vector<int>;

// The window, recording each canvas rectangle it repaints.
struct Recording : FBTest::KeptWindow {
  std::mutex lock;  // render threads repaint too
  std::vector<Rect> areas;
  // Notes the rectangle and then repaints as usual. The lock covers only the list and is released
  // before the base class is called, so no repaint runs while it is held.
  void invalidateImageArea(int x, int y, int w, int h) override {
    {
      std::lock_guard<std::mutex> hold(lock);
      areas.push_back({x, y, w, h});
    }
    KFBWnd::invalidateImageArea(x, y, w, h);
  }
};

class Buckets : public ::testing::Test {
 protected:
  // The outer window is made 40 pixels larger than asked for, and the view size is then fixed at w
  // x h, so that the coordinates in the tests do not depend on the frame's decorations.
  void open(KFBCore* core, int w, int h) {
    ASSERT_NE(gui(), nullptr);
    window = std::make_unique<Recording>();
    ASSERT_EQ(window->create(gui(), core, "Kalo frame buffer", 20, 20, w + 40, h + 40), 0);
    window->show(0);
    pump(20);
    ASSERT_NE(window->getChannelView(), nullptr);
    window->getChannelView()->setViewSizeOverride(w, h);
  }
  void TearDown() override {
    if (window) {
      window->attachMainToolbar(nullptr);
      window->setCore(nullptr);
      window->destroyNative();
      // The native window goes away while events are handled, so the loop runs until it is gone;
      // only then is the object freed.
      pumpUntil([this] { return !window->getNativeWindow(); });
    }
    window.reset();
  }
  std::unique_ptr<Recording> window;
};

TEST_F(Buckets, RepaintCoversBothStereoHalvesAndNothingForEmptyRectangles) {
  CoreImage img(1000, 100, grey);
  open(&img.core, 500, 100);
  struct Case {
    const char* name;
    int stereo, x0, y0, x1, y1;
    // Each expected rectangle is x, y, width, height, while the region above is given by its
    // corners.
    std::vector<Rect> areas;
  };
  // In stereo the 1000-wide image is two halves of 500 laid over each other. The region 450 to 560
  // is cut at 500: 50 columns stay at 450, and the other 60 move to 500 - 500 = 0. The region 600
  // to 700 lies wholly in the right half and is repainted at 100. An empty region succeeds but
  // repaints nothing.
  const Case cases[] = {
      {"mono", 0, 450, 10, 560, 40, {{450, 10, 110, 30}}},
      {"stereo across the middle", 2, 450, 10, 560, 40, {{450, 10, 50, 30}, {0, 10, 60, 30}}},
      {"stereo, right half only", 1, 600, 0, 700, 20, {{100, 0, 100, 20}}},
      {"stereo, left half only", 3, 0, 0, 100, 20, {{0, 0, 100, 20}}},
      {"empty across", 0, 50, 10, 50, 40, {}},
      {"empty down", 2, 450, 40, 560, 40, {}},
  };
  for (const Case& c : cases) {
    window->stereoMode = c.stereo;
    window->areas.clear();
    EXPECT_EQ(window->repaintRegion(c.x0, c.y0, c.x1, c.y1), 0) << c.name;
    EXPECT_EQ(window->areas, c.areas) << c.name;
  }
  window->stereoMode = 0;
}

TEST_F(Buckets, TableKnowsABucketByItsCornersAndCutsLabels) {
  CoreImage img(200, 100, grey);
  open(&img.core, 200, 100);
  EXPECT_EQ(window->addBucket(0, 0, 32, 32, 0, "node-1 with a name far longer than thirty-one"), 0);
  EXPECT_EQ(window->addBucket(0, 0, 32, 32, 0, "again"), 0);  // known: not added, still repainted
  EXPECT_EQ(window->addBucket(32, 0, 64, 32, 0, nullptr), 0);
  // Three calls but two entries: the four corners identify a bucket, and the second call repeated
  // the first one's under another label.
  ASSERT_EQ(window->bucketTable.size(), 2u);
  // The label is cut to 31 characters, and the missing one below becomes an empty text.
  EXPECT_EQ(window->bucketTable[0].name, std::string("node-1 with a name far longer than thirty-one").substr(0, 31));
  EXPECT_EQ(window->bucketTable[1].name, "");
  // One repaint for each call, including the one that added nothing.
  EXPECT_EQ(window->areas.size(), 3u);
  window->areas.clear();
  EXPECT_EQ(window->removeBucket(5, 5, 10, 10), 0);  // not there: unchanged, repainted
  EXPECT_EQ(window->bucketTable.size(), 2u);
  EXPECT_EQ(window->areas, (std::vector<Rect>{{5, 5, 5, 5}}));
  EXPECT_EQ(window->removeBucket(0, 0, 32, 32), 0);
  ASSERT_EQ(window->bucketTable.size(), 1u);
  EXPECT_EQ(window->bucketTable[0].x0, 32);
  // Without a canvas nothing is kept.
  KFBWnd bare;
  // This window was never created and so has no canvas; each call answers -1 instead of 0.
  EXPECT_EQ(bare.addBucket(0, 0, 1, 1, 0, "x"), -1);
  EXPECT_EQ(bare.removeBucket(0, 0, 1, 1), -1);
  EXPECT_EQ(bare.repaintRegion(0, 0, 1, 1), -1);
  EXPECT_TRUE(bare.bucketTable.empty());
}

TEST_F(Buckets, FramesAndRendersClearTheOutlinesAndTheClearButtonFollowsTheFrame) {
  CoreImage img(200, 100, grey);
  open(&img.core, 200, 100);
  ToolBar toolbar;
  std::vector<unsigned char> strip(9 * 4 * 4 * 4, 255);
  // Nine buttons, ended by the 0 and numbered from 200, so the last one is 208, the button the
  // cases look at.
  const char layout[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 0};
  toolbar.setButtons(nullptr, layout, 20, 200, strip.data(), 20, 4, nullptr, false);
  window->attachMainToolbar(&toolbar);
  struct Case {
    const char* name;
    void (KFBWnd::*op)();
    int clearButton;  // -1: not touched
  };
  const Case cases[] = {{"frame begins", &KFBWnd::beginFrame, 2},
                        {"frame ends", &KFBWnd::endFrame, 0},
                        {"render starts", &KFBWnd::renderStarted, -1},
                        {"render finishes", &KFBWnd::renderFinished, -1}};
  for (const Case& c : cases) {
    // State 1 is neither of the states the frame calls set (2 and 0), so a button that was not
    // touched can be told apart.
    toolbar.setButtonState(208, 1);
    window->addBucket(0, 0, 16, 16, 0, "a");
    window->addBucket(16, 0, 32, 16, 0, "b");
    (window.get()->*c.op)();
    EXPECT_TRUE(window->bucketTable.empty()) << c.name;
    EXPECT_EQ(toolbar.buttonState(208), c.clearButton < 0 ? 1 : c.clearButton) << c.name;
  }
}

class BucketThreads : public Buckets {};

TEST_F(BucketThreads, FifteenThreadsAddAndRemoveWhileTheCanvasPaints) {
  CoreImage img(480, 320, grey);
  open(&img.core, 480, 320);
  std::vector<std::thread> threads;
  for (int t = 0; t < 15; t++)
    threads.emplace_back([&, t] {
      // The threads stand on a grid of 5 by 3 places 96 pixels apart. A bucket is at most 32 + 15
      // = 47 wide, so no two threads share one and none can remove another's.
      const int x = (t % 5) * 96, y = (t / 5) * 96;
      for (int i = 0; i < 200; i++) {
        // The right corner changes with i, so the removal below must be given the same corners to
        // find the bucket again.
        window->addBucket(x, y, x + 32 + i % 16, y + 32, 0, "render thread");
        // The state runs through -1, 0 and 1, so the canvas meets buckets it has to skip as well
        // as ones it draws.
        window->setBucketState(t, i % 3 - 1);
        window->removeBucket(x, y, x + 32 + i % 16, y + 32);
      }
      window->addBucket(x, y, x + 32, y + 32, 0, "done");
    });
  ChanWnd* view = window->getChannelView();
  // The painting stays on this thread while the others change the table, so each frame may see it
  // at a different stage.
  for (int frame = 0; frame < 20; frame++) {
    QX_GUI::PaintStruct* ctx = gui()->beginOffscreenPaint(480, 320);
    ASSERT_NE(ctx, nullptr);
    view->paintRect(*ctx, QX_GUI::Rect{0, 0, 480, 320});
    gui()->endPaint(ctx);
    pump(1);
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(window->bucketTable.size(), 15u);  // each thread's last bucket stays
}

}  // namespace
