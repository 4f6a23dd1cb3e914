// The frame-buffer window and its image canvas in real windows: the view
// mapping, zoom, scroll bars and title, painting read back from off-screen
// pixels (no core, the image, the background, pixel aspect, buckets, the
// region rectangle, A/B compare, the stamp band and the overlay texts),
// the region queries and the window's events.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fbwindow.h"
#include "kfbwidgets/toolbar.h"
#include "kutils/colcor.h"
#include "wxfixture.h"

namespace {

::testing::Environment* const display = WxTest::registerDisplay();

using FBTest::CoreImage;
using FBTest::KeptWindow;
using WxTest::gui;
using WxTest::pump;
using WxTest::pumpUntil;

// Keeps each event in order and answers with a value the test chooses, so both what the window
// reports and how it uses the reply can be checked.
struct Events : KFBUIEvNotify {
  struct E {
    int kind, code, a, b;
  };
  std::vector<E> log;
  // Returned from every notify; onClose hands it back to its caller, where 0 and 1 are told apart.
  int answer = 1;
  int notify(int kind, int code, int a, int b) override {
    log.push_back({kind, code, a, b});
    return answer;
  }
  int count(int kind, int code) const {
    int n = 0;
    for (const E& e : log) n += e.kind == kind && e.code == code;
    return n;
  }
};

void solid(float r, float g, float b, float* c) { c[0] = r, c[1] = g, c[2] = b; }

// Off-screen pixels of one paint of the whole view.
struct Shot {
  int w = 0, h = 0;
  std::vector<unsigned char> px;
  // The pixel as 0xRRGGBB, from rows stored top first with three bytes a pixel. The point must lie
  // within w x h.
  std::uint32_t at(int x, int y) const {
    const unsigned char* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 3];
    return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
  }
};

Shot shoot(ChanWnd* view) {
  Shot s;
  view->getViewSize(s.w, s.h);
  QX_GUI::PaintStruct* ctx = gui()->beginOffscreenPaint(s.w, s.h);
  if (!ctx) return s;
  // The whole surface is filled with an odd colour first, so that a pixel the view fails to paint
  // reads as 0x123456 and not as some expected colour by chance.
  ctx->setBrush(0x123456);
  ctx->setPen(0x123456, 1);
  ctx->drawRect(0, 0, s.w, s.h);
  view->paintRect(*ctx, QX_GUI::Rect{0, 0, s.w, s.h});
  s.px.resize(size_t(s.w) * size_t(s.h) * 3);
  // The pixels are copied out before endPaint gives up the context.
  ctx->readPixels(s.px.data(), s.w, s.h);
  gui()->endPaint(ctx);
  return s;
}

class Canvas : public ::testing::Test {
 protected:
  // A window whose canvas is exactly w x h (the view size is fixed so that
  // the window manager's decorations do not matter).
  void open(KFBCore* core, int w, int h) {
    ASSERT_NE(gui(), nullptr);
    window = std::make_unique<KeptWindow>();
    // The listener is set before creation, so events from creating and showing the window are in
    // the log too; tests that count events clear it first.
    window->setEventListener(&events);
    // Forced clamping: the plain conversion keeps the low eight bits of
    // values of 1 and more.
    window->displayFlags = 1;
    ASSERT_EQ(window->create(gui(), core, "Kalo frame buffer", 20, 20, w + 40, h + 40), 0);
    window->show(0);
    pump(20);
    view = window->getChannelView();
    ASSERT_NE(view, nullptr);
    view->setViewSizeOverride(w, h);
    // The fixed view size came after creation, so the scroll range and the centring have to be
    // worked out again for it.
    view->updateScrollbars();
  }
  void TearDown() override {
    if (window) {
      // The tests' cores end with their bodies: no paint may reach them.
      window->setCore(nullptr);
      window->destroyNative();
      // The native window goes away while events are handled; the object is freed only once it is
      // gone.
      pumpUntil([this] { return !window->getNativeWindow(); });
    }
    window.reset();
  }
  std::unique_ptr<KeptWindow> window;
  ChanWnd* view = nullptr;
  Events events;
};

TEST_F(Canvas, MappingCases) {
  CoreImage img(640, 480, [](int, int, float* c) { solid(0.5f, 0.5f, 0.5f, c); });
  open(&img.core, 320, 240);
  struct Case {
    const char* name;
    int zoom, panX, panY;
    bool toWindow;
    int x, y, ex, ey;
  };
  // A view position is image * zoom / 1024 - pan, and 1024 is 100 %. At 2048: 10 * 2 - 100 = -80
  // and 10 * 2 - 50 = -30. Back at 512: (0 + 25) * 2 = 50 and (0 + 13) * 2 = 26. Fractions are
  // dropped when the last argument is false: 37 / 2 gives 18, and 100 / 3 gives 33.
  const Case cases[] = {
      {"zoom 2048 scrolled", 2048, 100, 50, true, 10, 10, -80, -30},
      {"zoom 512 scrolled, back", 512, 25, 13, false, 0, 0, 50, 26},
      {"zoom 1024 identity", 1024, 0, 0, true, 37, 11, 37, 11},
      {"zoom 512 halves", 512, 0, 0, true, 37, 11, 18, 5},
      {"zoom 3072 back", 3072, 0, 0, false, 100, 50, 33, 16},
  };
  for (const Case& c : cases) {
    view->setZoom(c.zoom, 0, 0);
    // Set after the zoom, because setZoom moves the pan itself to hold its anchor point in place.
    view->setPan(c.panX, c.panY);
    int x = c.x, y = c.y;
    if (c.toWindow)
      view->imageToWindow(x, y, false);
    else
      view->windowToImage(x, y, false);
    EXPECT_EQ(x, c.ex) << c.name;
    EXPECT_EQ(y, c.ey) << c.name;
  }
  // Rounding up and down at zoom 3072: image 1 is view 3; view 100 is image 33.33.
  view->setZoom(3072, 0, 0);
  view->setPan(0, 0);
  int x = 100, y = 100;
  // With true the result is rounded up, so 33.33 becomes 34 where the case above got 33.
  view->windowToImage(x, y, true);
  EXPECT_EQ(x, 34);
}

TEST(CanvasExtent, StereoHalvesAndPixelAspectSqueezes) {
  struct Case {
    int w, h;
    float aspect;
    int stereo;
    bool useAspect;
    int dw, dh;
  };
  // A stereo mode halves the width. A pixel aspect above 1 shrinks the height (480 / 2 = 240), one
  // below 1 the width (640 * 0.5 = 320), so the image is never enlarged. With the option off the
  // aspect is ignored; in the last case both apply: 2000 / 2 and 100 / 2.
  const Case cases[] = {
      {2000, 100, 1.0f, 1, false, 1000, 100}, {640, 480, 2.0f, 0, true, 640, 240},  {640, 480, 0.5f, 0, true, 320, 480},
      {640, 480, 2.0f, 0, false, 640, 480},   {2000, 100, 2.0f, 3, true, 1000, 50},
  };
  for (const Case& c : cases) {
    CoreImage img(
        c.w, c.h, [](int, int, float* p) { solid(0, 0, 0, p); }, c.aspect);
    // Neither the window nor the view is created natively; the extents need only the owner's
    // settings and the core.
    KFBWnd owner;
    owner.stereoMode = c.stereo;
    owner.usePixelAspect = c.useAspect;
    ChanWnd view;
    view.setOwner(&owner);
    view.setCore(&img.core);
    EXPECT_EQ(view.getDisplayWidth(), c.dw) << c.w << " " << c.aspect;
    EXPECT_EQ(view.getDisplayHeight(), c.dh) << c.w << " " << c.aspect;
    // A view pixel and its image pixel agree at the frame's far corner.
    int x = c.w / (c.stereo ? 2 : 1), y = c.h;
    view.imageToWindow(x, y, false);
    EXPECT_EQ(x, c.dw);
    EXPECT_EQ(y, c.dh);
  }
}

TEST_F(Canvas, NoCoreShowsSystemColourEightWithARedCross) {
  open(nullptr, 120, 80);
  // Asked from the view rather than written as a number, since it depends on the system's colours.
  const std::uint32_t sys = view->getSystemColor(8);
  const Shot s = shoot(view);
  ASSERT_EQ(s.w, 120);
  EXPECT_EQ(s.at(60, 40), 0xFF0000u);
  // The view is 120 x 80, so the falling diagonal has y = x * 2 / 3: x = 30 gives 20. The rising
  // one has y = 80 - 20 = 60 there.
  EXPECT_EQ(s.at(30, 20), 0xFF0000u);  // on the diagonal from the top-left
  EXPECT_EQ(s.at(30, 60), 0xFF0000u);  // on the other one
  EXPECT_EQ(s.at(31, 20), 0xFF0000u);  // 3 pixels wide
  EXPECT_EQ(s.at(60, 10), sys);
  EXPECT_EQ(s.at(5, 70), sys);
  // If the system colour were pure red, the checks above could not tell the cross from its ground.
  EXPECT_NE(sys, 0xFF0000u);
}

TEST_F(Canvas, TheImageIsCentredOnTheBackgroundAndSplitByItsHalves) {
  CoreImage img(200, 100, [](int x, int, float* c) { x < 100 ? solid(1, 0, 0, c) : solid(0, 0, 1, c); });
  open(&img.core, 300, 160);
  view->setBackgroundColor(0x00FF00);
  view->updateScrollbars();
  // A negative pan centres an image smaller than the view: (200 - 300) / 2 = -50 and (100 - 160) /
  // 2 = -30. The image then covers columns 50 to 249 and rows 30 to 129, and its halves meet at
  // column 150.
  EXPECT_EQ(view->getPanX(), -50);
  EXPECT_EQ(view->getPanY(), -30);
  const Shot s = shoot(view);
  EXPECT_EQ(s.at(10, 10), 0x00FF00u);
  EXPECT_EQ(s.at(290, 150), 0x00FF00u);
  EXPECT_EQ(s.at(49, 80), 0x00FF00u);
  // Only the channel in question is compared, so the checks do not depend on how the others are
  // converted.
  EXPECT_EQ(s.at(50, 30) >> 16, 255u);  // the red half from its first pixel
  EXPECT_EQ(s.at(149, 129) >> 16, 255u);
  EXPECT_EQ(s.at(150, 30) & 0xFF, 255u);  // the blue half
  EXPECT_EQ(s.at(249, 129) & 0xFF, 255u);
  EXPECT_EQ(s.at(250, 30), 0x00FF00u);
  EXPECT_EQ(s.at(150, 130), 0x00FF00u);
  // Pixel aspect 2: the shown image is half as tall.
  window->usePixelAspect = true;
  CoreImage tall(
      200, 100, [](int, int, float* c) { solid(1, 1, 1, c); }, 2.0f);
  // The view and the window each hold a core, so both are switched to the new image.
  view->setCore(&tall.core);
  window->setCore(&tall.core);
  view->updateScrollbars();
  // The shown height is 100 / 2 = 50, so the pan is (50 - 160) / 2 = -55 and the image covers rows
  // 55 to 104.
  EXPECT_EQ(view->getPanY(), -55);
  const Shot t = shoot(view);
  EXPECT_EQ(t.at(100, 54), 0x00FF00u);
  EXPECT_EQ(t.at(100, 55), 0xFFFFFFu);
  EXPECT_EQ(t.at(100, 104), 0xFFFFFFu);
  EXPECT_EQ(t.at(100, 105), 0x00FF00u);
}

TEST_F(Canvas, ZoomStaysInItsRangeAndKeepsThePointUnderTheMouse) {
  CoreImage img(640, 480, [](int x, int y, float* c) { solid(x / 640.0f, y / 480.0f, 0, c); });
  open(&img.core, 320, 240);
  // Notes which image pixel lies under view point 100, 80; the same point is the anchor of each
  // later zoom.
  view->setZoom(2048, 100, 80);
  int x = 100, y = 80;
  view->windowToImage(x, y, false);
  for (int z : {4096, 8192, 16384}) {
    view->setZoom(z, 100, 80);
    int nx = 100, ny = 80;
    view->windowToImage(nx, ny, false);
    // One pixel of play is allowed, since both the pan and the mapping work in whole pixels.
    EXPECT_NEAR(nx, x, 1) << z;
    EXPECT_NEAR(ny, y, 1) << z;
  }
  // 1 << 20 is far above the range and ends at 16384, which is 1600 %; a negative zoom ends at 1,
  // so no mapping divides by zero.
  view->setZoom(1 << 20, 100, 80);
  EXPECT_EQ(view->getZoom(), 16384);
  view->setZoom(-5, 0, 0);
  EXPECT_EQ(view->getZoom(), 1);
  view->setZoom(1024, 0, 0);
  char title[256] = {};
  window->getText(title, sizeof(title));
  EXPECT_STREQ(title, "Kalo frame buffer - [100% of 640 x 480]");
  // The prefix goes in front of the title, with no separator of its own: the space is part of the
  // text given here.
  window->setTitlePrefix("Cam 1 ");
  view->setZoom(2048, 0, 0);
  window->getText(title, sizeof(title));
  EXPECT_STREQ(title, "Cam 1 Kalo frame buffer - [200% of 640 x 480]");
  // Both scroll bars over a 640 x 480 image in a 320 x 240 view.
  view->setZoom(1024, 0, 0);
  int pos = -1, range = -1, thumb = -1;
  // The first argument picks the bar: 1 has the image's width as its range, 0 its height.
  view->getScrollInfo(1, &pos, &range, &thumb);
  EXPECT_EQ(range, 640);
  view->getScrollInfo(0, &pos, &range, &thumb);
  EXPECT_EQ(range, 480);
  // Only a preview: any zoom is 100 %.
  CoreImage preview(
      640, 480, [](int, int, float*) {}, 1.0f, true);
  // The preview core has no float image, only the ready display copy, and that is what makes the
  // view hold the zoom at 1024.
  ASSERT_FALSE(preview.core.hasImage());
  ASSERT_NE(preview.core.getDisplayCopy(), nullptr);
  view->setCore(&preview.core);
  window->setCore(&preview.core);
  view->setZoom(4096, 10, 10);
  EXPECT_EQ(view->getZoom(), 1024);
  window->getText(title, sizeof(title));
  EXPECT_STREQ(title, "Cam 1 Kalo frame buffer - [preview of 640 x 480]");
}

TEST_F(Canvas, RegionRectanglesAreOrderedClampedAndMapped) {
  CoreImage img(640, 480, [](int, int, float* c) { solid(0, 0, 0, c); });
  open(&img.core, 640, 480);
  // The corners may come in any order; they are stored with the smaller one first, on each axis
  // separately.
  view->setRegion(300, 200, 100, 50);
  EXPECT_EQ(view->regionX0, 100);
  EXPECT_EQ(view->regionY0, 50);
  EXPECT_EQ(view->regionX1, 300);
  EXPECT_EQ(view->regionY1, 200);
  EXPECT_TRUE(view->regionShown);
  view->setZoom(2048, 0, 0);
  view->setPan(0, 0);
  view->setRegion(20, 30, 10, 10);
  QX_GUI::Rect r;
  // With true the rectangle is in view pixels: at zoom 2048 the region 10 to 20 by 10 to 30 starts
  // at 20, 20 and is 20 x 40. With false it is in image pixels: 10, 10 and 10 x 20.
  ASSERT_TRUE(view->getRegionRect(r, true));
  EXPECT_EQ(r.x, 20);
  EXPECT_EQ(r.y, 20);
  EXPECT_EQ(r.width, 20);
  EXPECT_EQ(r.height, 40);
  ASSERT_TRUE(view->getRegionRect(r, false));
  EXPECT_EQ(r.x, 10);
  EXPECT_EQ(r.y, 10);
  EXPECT_EQ(r.width, 10);
  EXPECT_EQ(r.height, 20);
  view->setZoom(1024, 0, 0);
  view->setPan(0, 0);
  // The corners are stored as given, even outside the image. Only getRegionRect cuts them to the
  // image, so regionX1 still reads 700 below.
  view->setRegion(-10, -10, 700, 500);
  ASSERT_TRUE(view->getRegionRect(r, true));
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, 0);
  EXPECT_EQ(r.width, 640);
  EXPECT_EQ(r.height, 480);
  view->invalidateRegion(true);
  EXPECT_FALSE(view->regionShown);
  EXPECT_EQ(view->regionX1, 700);  // the corners stay
}

TEST(WindowRegion, TheQueryFallsBackToTheSavedRecordWithoutAView) {
  struct Case {
    const char* name;
    KFBStateRecord record;
    int x0, y0, x1, y1;
    bool set;
  };
  // Width and height are stored, not the far corner, so the query must answer 5 + 10 = 15 and 6 +
  // 20 = 26.
  auto record = [](int version, std::uint32_t flags, int on) {
    KFBStateRecord r;
    r.version = version;
    r.savedFlags = flags;
    r.regionOn = on;
    r.regionX = 5, r.regionY = 6, r.regionWidth = 10, r.regionHeight = 20;
    return r;
  };
  // The region counts as set only with a record present (version not 0), region render in its
  // flags and regionOn. Without a record even the corners are 0; in the other cases they are
  // reported although the region is not set.
  const Case cases[] = {
      {"a record with region render", record(1, 0x10000, 1), 5, 6, 15, 26, true},
      {"region render off", record(1, 0x100, 1), 5, 6, 15, 26, false},
      {"no region set", record(1, 0x10000, 0), 5, 6, 15, 26, false},
      {"no record", record(0, 0x10000, 1), 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    KFBWnd w;
    w.stateRecord = c.record;
    // The outputs start at values no case expects, and set at the opposite of its answer, so a
    // query that leaves one untouched fails.
    int x0 = -1, y0 = -1, x1 = -1, y1 = -1;
    bool set = !c.set;
    w.getRegion(x0, y0, x1, y1, set);
    EXPECT_EQ(x0, c.x0) << c.name;
    EXPECT_EQ(y0, c.y0) << c.name;
    EXPECT_EQ(x1, c.x1) << c.name;
    EXPECT_EQ(y1, c.y1) << c.name;
    EXPECT_EQ(set, c.set) << c.name;
    // The saved record alone does not switch region render on, even where its flags hold it.
    EXPECT_FALSE(w.isRegionRenderOn()) << c.name;
  }
}

TEST_F(Canvas, TheRegionIsReportedAndDrawnOnlyWithRegionRenderOn) {
  CoreImage img(200, 100, [](int, int, float* c) { solid(0, 0, 0, c); });
  open(&img.core, 200, 100);
  // Sorted, this is 20 to 150 across and 10 to 80 down; the edges looked for below are at those
  // positions.
  view->setRegion(150, 80, 20, 10);
  int x0, y0, x1, y1;
  bool set = false;
  // No toolbar: the view's region.
  window->getRegion(x0, y0, x1, y1, set);
  EXPECT_TRUE(set);
  EXPECT_EQ(x0, 20);
  EXPECT_EQ(y1, 80);
  ToolBar toolbar;
  window->attachMainToolbar(&toolbar);
  // With a toolbar attached the answer depends on the region render flag: while it is off, the
  // region reads as not set with zero corners, though the view still has it.
  window->getRegion(x0, y0, x1, y1, set);
  EXPECT_FALSE(set);
  EXPECT_EQ(x0, 0);
  EXPECT_EQ(x1, 0);
  EXPECT_NE(shoot(view).at(20, 10), 0xFF0000u);
  window->displayFlags |= kfbRegionRender;
  EXPECT_TRUE(window->isRegionRenderOn());
  window->getRegion(x0, y0, x1, y1, set);
  EXPECT_TRUE(set);
  EXPECT_EQ(x0, 20);
  EXPECT_EQ(y0, 10);
  EXPECT_EQ(x1, 150);
  EXPECT_EQ(y1, 80);
  const Shot s = shoot(view);
  // The top-left corner and then one point on the top, right and bottom edges; the middle is
  // checked to be unfilled.
  EXPECT_EQ(s.at(20, 10), 0xFF0000u);
  EXPECT_EQ(s.at(85, 10), 0xFF0000u);
  EXPECT_EQ(s.at(150, 45), 0xFF0000u);
  EXPECT_EQ(s.at(85, 80), 0xFF0000u);
  EXPECT_NE(s.at(85, 45), 0xFF0000u);
  // While dragging, the corner label "20:10" sits inside on black.
  view->regionDragging = true;
  const Shot d = shoot(view);
  int red = 0;
  // The area starts one pixel inside the rectangle's edges at 20 and 10, so only the label's own
  // pixels are counted. Their exact number depends on the font, hence the loose limit.
  for (int y = 11; y < 25; y++)
    for (int x = 21; x < 60; x++) red += d.at(x, y) == 0xFF0000u;
  EXPECT_GT(red, 5);
  window->attachMainToolbar(nullptr);
}

TEST_F(Canvas, BucketMarkersSkipNegativeStatesAndTakeStereoColours) {
  CoreImage img(200, 100, [](int, int, float* c) { solid(0, 0, 0, c); });
  open(&img.core, 200, 100);
  // The right and bottom corners are exclusive: this bucket's last column is 49 and its last row
  // 59.
  window->addBucket(10, 10, 50, 60, 0, "");
  window->addBucket(60, 10, 90, 60, -1, "");
  Shot s = shoot(view);
  // Ticks of 5 below the top corners and above the bottom ones.
  EXPECT_EQ(s.at(10, 10), 0xFFFFFFu);
  EXPECT_EQ(s.at(30, 10), 0xFFFFFFu);
  EXPECT_EQ(s.at(10, 15), 0xFFFFFFu);
  EXPECT_EQ(s.at(10, 16), 0u);
  EXPECT_EQ(s.at(49, 15), 0xFFFFFFu);
  EXPECT_EQ(s.at(49, 16), 0u);
  EXPECT_EQ(s.at(10, 54), 0xFFFFFFu);
  EXPECT_EQ(s.at(10, 53), 0u);
  EXPECT_EQ(s.at(30, 59), 0xFFFFFFu);
  EXPECT_EQ(s.at(30, 35), 0u);
  // A negative state keeps the bucket in the table but leaves it undrawn, even on its top edge.
  EXPECT_EQ(s.at(75, 10), 0u);  // state -1
  // A 6-pixel bucket: ticks of 2 (its sides drawn whole).
  window->clearBuckets();
  window->addBucket(100, 20, 130, 26, 0, "");
  s = shoot(view);
  // The ticks run from row 20 to 22 and from row 25 up to 23, so they meet and leave no gap in the
  // side.
  EXPECT_EQ(s.at(100, 22), 0xFFFFFFu);
  EXPECT_EQ(s.at(100, 23), 0xFFFFFFu);
  EXPECT_EQ(s.at(115, 20), 0xFFFFFFu);
  EXPECT_EQ(s.at(115, 25), 0xFFFFFFu);
  EXPECT_EQ(s.at(115, 23), 0u);
  // Red/cyan stereo: a bucket across the middle is split, its right part
  // shifted onto the half-width picture in cyan.
  window->clearBuckets();
  window->stereoMode = 1;
  // Half the image is 100 wide. The part from 80 to 100 stays in place in red; the part from 100
  // to 140 moves to 0 to 40 in cyan. Its last column is therefore 39, with a tick at the top and
  // nothing halfway down.
  window->addBucket(80, 20, 140, 60, 0, "");
  // With no pan, view pixels equal the pixels of the half-width picture.
  view->setPan(0, 0);
  s = shoot(view);
  EXPECT_EQ(s.at(80, 20), 0xFF0000u);
  EXPECT_EQ(s.at(95, 20), 0xFF0000u);
  EXPECT_EQ(s.at(20, 20), 0x00FFFFu);
  EXPECT_EQ(s.at(39, 40), 0u);
  EXPECT_EQ(s.at(39, 20), 0x00FFFFu);
}

TEST_F(Canvas, CompareSplitsTheViewAtTheDivider) {
  CoreImage img(200, 100, [](int, int, float* c) { solid(1, 0, 0, c); });
  open(&img.core, 200, 100);
  // Only side A gets a stored image. Side B has none and its index is -1, so the live red image
  // appears there.
  window->setCompareImages(img.region(200, 100, [](int, int, float* c) { solid(0, 1, 0, c); }), nullptr);
  window->compareIndexA = 3;
  window->compareIndexB = -1;
  window->compareEnabled = true;
  // The divider lies in the middle of the view: row 50 of 100 here, column 100 of 200 once
  // compareVertical is off.
  window->compareVertical = true;  // A above B
  Shot s = shoot(view);
  EXPECT_EQ(s.at(100, 20) >> 8 & 0xFF, 255u);  // A on top: green
  EXPECT_EQ(s.at(100, 80) >> 16, 255u);        // the live image below: red
  EXPECT_EQ(s.at(100, 50), 0xFFFFFFu);         // the divider
  EXPECT_EQ(s.at(3, 48), 0xFFFFFFu);           // its handle
  // Swapping exchanges the two pictures and leaves the divider where it is.
  window->compareSwapped = true;
  s = shoot(view);
  EXPECT_EQ(s.at(100, 20) >> 16, 255u);
  EXPECT_EQ(s.at(100, 80) >> 8 & 0xFF, 255u);
  window->compareSwapped = false;
  window->compareVertical = false;  // A left of B
  s = shoot(view);
  EXPECT_EQ(s.at(20, 70) >> 8 & 0xFF, 255u);
  EXPECT_EQ(s.at(180, 70) >> 16, 255u);
  EXPECT_EQ(s.at(100, 70), 0xFFFFFFu);
  EXPECT_EQ(s.at(98, 3), 0xFFFFFFu);
  window->compareEnabled = false;
}

TEST_F(Canvas, TheStampBandAndTheOverlayTextsAreDrawnIntoTheImage) {
  CoreImage img(200, 100, [](int, int, float* c) { solid(1, 1, 1, c); });
  open(&img.core, 200, 100);
  window->stamp.setText("Stamped");
  window->displayFlags |= kfbStampApplied;
  Shot s = shoot(view);
  const int bh = window->stamp.getBitmapHeight();
  ASSERT_GT(bh, 0);
  EXPECT_EQ(s.at(199, 99), 0x4C4C4Cu);  // white at 30 %: 255 * 30 / 100 = 76
  // The band fills the bottom bh rows, from 100 - bh to 99; the row just above it must still be
  // plain white.
  EXPECT_EQ(s.at(199, 100 - bh), 0x4C4C4Cu);
  EXPECT_EQ(s.at(199, 99 - bh), 0xFFFFFFu);
  window->displayFlags &= ~kfbStampApplied;
  EXPECT_EQ(shoot(view).at(199, 99), 0xFFFFFFu);
  // A centred block inside the region 100..300 of a 400-wide image.
  CoreImage wide(400, 100, [](int, int, float* c) { solid(0, 0, 0, c); });
  view->setCore(&wide.core);
  window->setCore(&wide.core);
  view->setViewSizeOverride(400, 100);
  view->updateScrollbars();
  OverlayGroup g;
  g.index = 1;
  g.value = 100;
  OverlayTextItem item;
  item.text = KUtils::CharString("Centre");
  item.first = 0xFFFF00;
  g.items.push_back(item);
  window->overlayTexts.setGroup(g);
  ToolBar toolbar;
  window->attachMainToolbar(&toolbar);
  window->displayFlags |= kfbRegionRender;
  view->setRegion(100, 10, 300, 90);
  TextRect r;
  int bw = 0, bhh = 0;
  ASSERT_TRUE(window->overlayTexts.layout(1, r, bw, bhh, 400, 100));
  // The region is 200 wide and starts at 100, so half of the room the block leaves free goes on
  // its left. Its top is the region's top.
  EXPECT_EQ(r.left, 100 + (200 - bw) / 2);
  EXPECT_EQ(r.right, r.left + bw);
  EXPECT_EQ(r.top, 10);
  s = shoot(view);
  int yellow = 0, outside = 0;
  // Any yellow pixel outside the block's rectangle would mean that drawing and layout disagree.
  for (int y = 0; y < 100; y++)
    for (int x = 0; x < 400; x++)
      if (s.at(x, y) == 0xFFFF00u) (x >= r.left && x < r.right && y >= r.top && y < r.top + bhh ? yellow : outside)++;
  EXPECT_GT(yellow, 0);
  EXPECT_EQ(outside, 0);
  // A region lower than the block: not drawn.
  view->setRegion(100, 10, 300, 10 + bhh - 1);
  EXPECT_FALSE(window->overlayTexts.layout(1, r, bw, bhh, 400, 100));
  window->attachMainToolbar(nullptr);
}

TEST_F(Canvas, TheWindowsEventsReachItsListener) {
  CoreImage img(200, 100, [](int, int, float* c) { solid(0, 0, 0, c); });
  open(&img.core, 200, 100);
  // Creating and showing the window may have sent events already; the counts below start from
  // nothing.
  events.log.clear();
  // 27 is the Escape key. It is reported as event 2, 2 and answered with 0 for handled; other keys
  // give -1 and report nothing.
  EXPECT_EQ(window->onKeyDown(27), 0);
  EXPECT_EQ(events.count(2, 2), 1);
  EXPECT_EQ(events.log.size(), 1u);
  EXPECT_EQ(window->onKeyDown('A'), -1);
  EXPECT_EQ(events.log.size(), 1u);
  EXPECT_EQ(window->onKeyUp(27), -1);
  events.answer = 0;
  // The listener's answer decides the result: 0 here, and 1 at the end of the test, when no
  // listener is left to ask.
  EXPECT_EQ(window->onClose(), 0);
  EXPECT_EQ(events.count(3, 0), 1);
  events.answer = 1;
  EXPECT_EQ(window->onMove(3, 4), 0);
  EXPECT_EQ(window->onSize(240, 140), 0);
  // The move and the resize above report the same event, so one of each gives two.
  EXPECT_EQ(events.count(2, 8), 2);
  window->onCommand(6, 0);
  // Command 6 sends the same event as Escape did, which brings its count to two.
  EXPECT_EQ(events.count(2, 2), 2);
  window->onActivate(0);
  EXPECT_EQ(events.count(2, 3), 1);
  // The mouse position reaches the window as image pixels.
  view->setViewSizeOverride(200, 100);
  view->setZoom(2048, 0, 0);
  view->setPan(10, 20);
  // At zoom 2048 with pan 10, 20 the view point 30, 40 is image pixel (30 + 10) / 2 = 20 and (40 +
  // 20) / 2 = 30.
  window->sendEvent(2, 1, 30, 40);
  EXPECT_EQ(window->mouseImageX, 20);
  EXPECT_EQ(window->mouseImageY, 30);
  int mx = 0, my = 0;
  window->getMousePixel(mx, my);
  EXPECT_EQ(mx, 20);
  window->setEventListener(nullptr);
  EXPECT_EQ(window->onClose(), 1);
}

// The tests hold this child as a local object, so its lifetime is the scope's and onDetached has
// nothing to do.
struct KeptChild : QX_GUI::GenWnd {
  void onDetached() override {}
};

TEST_F(Canvas, SelectingAChannelSetsTheAlphaButtonsAndTheNameOnShow) {
  CoreImage img(64, 32, [](int, int, float* c) { solid(0.5f, 0.5f, 0.5f, c); });
  open(&img.core, 64, 32);
  KeptChild list;
  list.setClassName("ComboBox");
  ASSERT_EQ(list.createNative(gui(), window.get(), "", 0, 0, 100, 0, 0, 120, 24), 0);
  const char* names[2] = {"RGB color", "Alpha"};
  for (int i = 0; i < 2; i++) {
    const auto pos = list.controlCommand(2, 0, reinterpret_cast<std::intptr_t>(names[i]));
    // The channel number is stored with the entry at the place the list gave it; the selection is
    // later turned back into a channel through it.
    list.controlCommand(3, pos, i);
  }
  window->attachChannelList(&list);
  // Buttons 200 to 204 of the main toolbar.
  ToolBar toolbar;
  std::vector<unsigned char> strip(5 * 4 * 4 * 4, 255);
  const char layout[] = {1, 1, 1, 1, 1, 0};
  toolbar.setButtons(nullptr, layout, 20, 200, strip.data(), 20, 4, nullptr, false);
  window->attachMainToolbar(&toolbar);
  // One colour is switched off first, so that returning from alpha must restore button 202 to 0
  // and not simply turn all three on.
  view->showGreen = false;
  view->setChannel(0);
  list.controlCommand(4, 1, 0);
  // 100 is the list's control id. Codes 2 and 3 both make the window read the list's selection;
  // the test uses one for each change.
  window->onCommand(2, 100);
  EXPECT_EQ(view->getChannel(), 1);
  EXPECT_EQ(view->getPreviousChannel(), 0);
  EXPECT_TRUE(view->alphaChannelShown);
  EXPECT_EQ(toolbar.buttonState(204), 1);
  // While alpha is shown, the three colour buttons are in state 2, whatever the view's own colour
  // switches are.
  for (int id : {201, 202, 203}) EXPECT_EQ(toolbar.buttonState(id), 2) << id;
  EXPECT_STREQ(window->currentChannelName, "Alpha");
  list.controlCommand(4, 0, 0);
  window->onCommand(3, 100);
  EXPECT_FALSE(view->alphaChannelShown);
  EXPECT_EQ(toolbar.buttonState(204), 0);
  EXPECT_EQ(toolbar.buttonState(201), 1);
  EXPECT_EQ(toolbar.buttonState(202), 0);
  EXPECT_EQ(toolbar.buttonState(203), 1);
  EXPECT_STREQ(window->currentChannelName, "RGB color");
  EXPECT_EQ(window->channelNameOrdinal, 0);
  // With B swapped in, the name and its ordinal come from image B through the pair map.
  KUtils::ColorChannelCallback c1("Z depth", 10), c2("RGB color", 126), c3("Other", 11), c4("RGB color", 126);
  KUtils::Table<KUtils::RegionChannelCallback*> bl;
  bl.append(&c1);
  bl.append(&c2);
  bl.append(&c3);
  bl.append(&c4);
  auto* b = new KUtils::KLRegionData();
  b->setChannels(bl);
  window->setCompareImages(nullptr, b);
  window->compareIndexB = 2;
  window->compareEnabled = true;
  window->compareSwapped = true;
  // Channel 0 is paired with channel 3 of image B. That one is the second there called "RGB
  // color", after channel 1, so the ordinal expected below is 1 and not 0.
  window->compareChannelMap = {{0, 3}, {1, 0}};
  // The view is moved to channel 1 so that picking channel 0 counts as a change.
  view->setChannel(1);
  list.controlCommand(4, 0, 0);
  window->onCommand(2, 100);
  EXPECT_STREQ(window->currentChannelName, "RGB color");
  EXPECT_EQ(window->channelNameOrdinal, 1);
  // Selecting the channel on show changes nothing.
  window->currentChannelName[0] = 0;
  window->onCommand(2, 100);
  EXPECT_STREQ(window->currentChannelName, "");
  window->compareEnabled = false;
  window->attachChannelList(nullptr);
  window->attachMainToolbar(nullptr);
  list.destroyNative();
  pumpUntil([&] { return !list.getNativeWindow(); });
}

TEST_F(Canvas, TheStampBoxsTextBecomesTheTemplate) {
  CoreImage img(64, 32, [](int, int, float* c) { solid(0, 0, 0, c); });
  open(&img.core, 64, 32);
  KeptChild edit;
  edit.setClassName("EditBox");
  ASSERT_EQ(edit.createNative(gui(), window.get(), "", 0, 0, 104, 0, 0, 120, 24), 0);
  edit.setText("Frame %frame");
  // The control id alone is not enough: until the edit box is attached, its command leaves the
  // template empty.
  window->onCommand(3, 104);  // not attached: nothing
  EXPECT_STREQ(window->stamp.getText(), "");
  window->attachStampEdit(&edit);
  events.log.clear();
  window->onCommand(3, 104);
  EXPECT_STREQ(window->stamp.getText(), "Frame %frame");
  // The new text is reported once, as event 2, 8 with 1 as its first value.
  ASSERT_EQ(events.log.size(), 1u);
  EXPECT_EQ(events.log[0].kind, 2);
  EXPECT_EQ(events.log[0].code, 8);
  EXPECT_EQ(events.log[0].a, 1);
  window->attachStampEdit(nullptr);
  edit.destroyNative();
  pumpUntil([&] { return !edit.getNativeWindow(); });
}

// Doubles every colour it is given.
struct Doubler : ColCor {
  int sizes = 0, w = 0, h = 0;
  // Works in place on count pixels of three floats each. Nothing is clamped, so the tests keep
  // their colours at or below half.
  int apply(float* rgb, const float*, int count, int, int, int) override {
    for (int i = 0; i < count * 3; i++) rgb[i] *= 2.0f;
    return 0;
  }
  // Counts its calls as well as keeping the size, so a test can see whether the chain was prepared
  // at all.
  int setImageSize(int width, int height) override {
    ++sizes;
    w = width, h = height;
    return 0;
  }
};

TEST_F(Canvas, CorrectionsApplyToColourButNotToDataChannelsOrWhenAllAreOff) {
  CoreImage img(100, 50, [](int, int, float* c) { solid(0.25f, 0.125f, 0.0625f, c); });
  open(&img.core, 100, 50);
  Doubler twice;
  // The empty first entry must be passed over without ending the chain.
  window->correctionChain = {nullptr, &twice};
  // The values are powers of two, so the bytes are exact: 0.25 * 256 = 0x40, 0.125 * 256 = 0x20
  // and 0.0625 * 256 = 0x10. Doubled, they give 0x804020.
  EXPECT_EQ(shoot(view).at(10, 10), 0x402010u);  // no correction on: the chain is not run
  EXPECT_EQ(twice.sizes, 0);
  window->displayFlags |= 0x8;
  ASSERT_TRUE(window->anyCorrectionOn());
  EXPECT_EQ(shoot(view).at(10, 10), 0x804020u);
  EXPECT_EQ(twice.w, 100);
  EXPECT_EQ(twice.h, 50);
  // Each acquireImage is paired with a releaseImage, and the release comes before the next paint.
  KUtils::KLRegionData* live = img.core.acquireImage();
  live->getChannel(0)->flags |= 0x10;  // a data channel
  img.core.releaseImage();
  EXPECT_EQ(shoot(view).at(10, 10), 0x402010u);
  // The chain holds plain pointers and the corrector is local to this body, so it is emptied
  // before that ends.
  window->correctionChain.clear();
}

TEST(CorrectionFlags, WhichViewOptionsCountAsACorrection) {
  struct Case {
    std::uint32_t flags;
    bool on;
  };
  // Two pairs cancel each other: 0x100000 and 0x2000000 each count alone, but 0x2100000 does not,
  // and the same goes for 0x40 and 0x200000 against 0x200040. The last row combines flags that do
  // not touch the colours.
  const Case cases[] = {{0, false},
                        {0x8, true},
                        {0x4000000, true},
                        {0x100000, true},
                        {0x2000000, true},
                        {0x2100000, false},
                        {0x40, true},
                        {0x200000, true},
                        {0x200040, false},
                        {0x20000000, true},
                        {0x10000 | 0x100 | 3, false}};
  for (const Case& c : cases) {
    KFBWnd w;
    w.displayFlags = c.flags;
    EXPECT_EQ(w.anyCorrectionOn(), c.on) << std::hex << c.flags;
  }
}

TEST_F(Canvas, ThePreviewIsDrawnUnscaledThroughTheStagesOneByOne) {
  CoreImage img(
      40, 20, [](int, int, float*) {}, 1.0f, true);
  unsigned char* copy = const_cast<unsigned char*>(img.core.getDisplayCopy());
  ASSERT_NE(copy, nullptr);
  // The display copy is packed with three bytes a pixel, and the bytes are shown as they stand
  // while no correction is on.
  for (int i = 0; i < 40 * 20; i++) copy[i * 3] = 0x30, copy[i * 3 + 1] = 0x20, copy[i * 3 + 2] = 0x10;
  open(&img.core, 40, 20);
  view->setPan(0, 0);
  EXPECT_EQ(shoot(view).at(5, 5), 0x302010u);
  Doubler twice;
  window->correctionChain = {&twice};
  window->displayFlags |= 0x8;
  // byte / 255, doubled, * 256: 0x30 -> 96.38 -> 96.
  const Shot s = shoot(view);
  EXPECT_EQ(s.at(5, 5) >> 16, std::uint32_t(0x30 / 255.0f * 2.0f * 256.0f));
  // The corrector is told the size of the preview, although the core has no float image.
  EXPECT_EQ(twice.w, 40);
  window->correctionChain.clear();
}

TEST_F(Canvas, CompareButtonsFollowTheCompareState) {
  CoreImage img(40, 20, [](int, int, float* c) { solid(0, 0, 0, c); });
  open(&img.core, 40, 20);
  ToolBar toolbar;
  std::vector<unsigned char> strip(16 * 4 * 4 * 4, 255);
  // Two buttons, numbered from 213: 213 and 214.
  const char layout[] = {1, 2, 0};
  toolbar.setButtons(nullptr, layout, 20, 213, strip.data(), 12, 4, nullptr, false);
  window->attachMainToolbar(&toolbar);
  window->enableCompareButtons(false);
  EXPECT_FALSE(window->compareEnabled);
  EXPECT_EQ(toolbar.buttonState(213), 2);
  EXPECT_EQ(toolbar.buttonState(214), 2);
  // Both are set while comparing is off, so the buttons can get their states only from the
  // enabling call itself.
  window->compareSwapped = true;
  window->compareVertical = true;
  window->enableCompareButtons(true);
  EXPECT_TRUE(window->compareEnabled);
  EXPECT_EQ(toolbar.buttonState(213), 1);
  EXPECT_EQ(toolbar.buttonState(214), 1);
  // Besides its state, button 214 changes its picture with compareVertical.
  EXPECT_EQ(toolbar.buttonIconIndex(214), 1);
  window->compareEnabled = false;
  window->attachMainToolbar(nullptr);
}

TEST(CanvasHooks, RemovingAnUnknownHookChangesNothing) {
  ChanWnd view;
  ChanWndHook a, b;
  view.addHook(&a);
  // Hooks are told apart by their address; removing one that was never added must not take out
  // another in its place.
  view.removeHook(&b);
  EXPECT_EQ(view.hookCount(), 1);
  view.removeHook(&a);
  EXPECT_EQ(view.hookCount(), 0);
}

}  // namespace
