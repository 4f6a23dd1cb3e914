// The toolbar in real windows: the layout bytes, clicks, the held press
// that opens a flyout (the toolkit's own timer), the grey icons of disabled
// buttons and hidden buttons.
#include <memory>
#include <vector>

#include "kfbwidgets/toolbar.h"
#include "wxfixture.h"

namespace {

::testing::Environment* const display = WxTest::registerDisplay();

using WxTest::gui;
using WxTest::pump;
using WxTest::pumpUntil;

struct Log : ToolBarNotify {
  struct Press {
    int id, state, option;
  };
  std::vector<Press> presses;
  std::vector<int> contexts;
  void buttonPressed(ToolBar*, int id, int state, int option) override { presses.push_back({id, state, option}); }
  int buttonContextClicked(int id) override {
    contexts.push_back(id);
    return 0;
  }
};

struct Kept : QX_GUI::GenWnd {
  void onDetached() override {}
};
struct Bar : ToolBar {
  void onDetached() override {}
};

// Five 8 x 8 icons, icon k a solid colour of its own.
const std::uint32_t kColours[5] = {0xC80000, 0x00C800, 0x0000C8, 0xC8C800, 0x00C8C8};
std::vector<unsigned char> strip() {
  std::vector<unsigned char> s(40 * 8 * 4);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 40; x++) {
      unsigned char* p = &s[size_t(y * 40 + x) * 4];
      const std::uint32_t c = kColours[x / 8];
      p[0] = c >> 16, p[1] = (c >> 8) & 0xff, p[2] = c & 0xff, p[3] = 255;
    }
  return s;
}

class Toolbar : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(gui(), nullptr);
    ASSERT_EQ(frame.createNative(gui(), nullptr, "Toolbar", 0x1 | 0x200 | 0x4, 0, 0, 50, 50, 300, 100), 0);
    frame.show(0);
    const std::vector<unsigned char> icons = strip();
    const char* texts[5] = {"Zero", "One", "Two", "Three", "Four"};
    const char layout[] = {1, 3, 1, 0};
    bar = std::make_unique<Bar>();
    bar->setButtons(&log, layout, 24, 300, icons.data(), 40, 8, texts, false);
    ASSERT_EQ(bar->createNative(gui(), &frame, "", 24, 0, 0, 0, 0, 72, 24), 0);
    pump(20);
  }
  void TearDown() override {
    // The windows go first (the toolkit destroys the children with the
    // frame), then the objects.
    frame.destroyNative();
    pumpUntil([this] { return !frame.getNativeWindow(); });
    if (bar) {
      for (int i = 0; i < bar->buttonCount(); i++) EXPECT_EQ(bar->button(i)->getNativeWindow(), nullptr);
      EXPECT_EQ(bar->getNativeWindow(), nullptr);
    }
    bar.reset();
  }
  // The colour at the centre of a button as it paints itself.
  std::uint32_t centre(TBButtonInfo* b) {
    QX_GUI::PaintStruct* ctx = gui()->beginOffscreenPaint(24, 24);
    if (!ctx) return 0xFFFFFFFF;
    b->paint(ctx);
    unsigned char px[24 * 24 * 3];
    ctx->readPixels(px, 24, 24);
    gui()->endPaint(ctx);
    const unsigned char* p = &px[(12 * 24 + 12) * 3];
    return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
  }
  Kept frame;
  std::unique_ptr<Bar> bar;
  Log log;
};

// An opaque channel after the blend: c * 255 / 256.
std::uint32_t blended(std::uint32_t c) {
  auto ch = [](std::uint32_t v) { return v * 255 / 256; };
  return ch(c >> 16) << 16 | ch((c >> 8) & 0xff) << 8 | ch(c & 0xff);
}

TEST_F(Toolbar, LayoutBytesMakeButtonsAndFlyouts) {
  ASSERT_EQ(bar->buttonCount(), 3);
  EXPECT_EQ(bar->button(0)->entries(), 1);
  EXPECT_EQ(bar->button(1)->entries(), 3);
  EXPECT_EQ(bar->button(2)->entries(), 1);
  EXPECT_EQ(bar->button(0)->getFlyout(), nullptr);
  ASSERT_NE(bar->button(1)->getFlyout(), nullptr);
  EXPECT_EQ(bar->button(2)->commandId(), 302);
  EXPECT_STREQ(bar->button(1)->toolTip(), "One");
  EXPECT_STREQ(bar->button(2)->toolTip(), "Four");
  EXPECT_EQ(bar->totalWidth(), 72);
  // The middle button shows icon 1, the last icon 4.
  EXPECT_EQ(centre(bar->button(1)), blended(kColours[1]));
  EXPECT_EQ(centre(bar->button(2)), blended(kColours[4]));
  bar->setButtonIconIndex(301, 2);
  EXPECT_EQ(bar->buttonIconIndex(301), 2);
  EXPECT_STREQ(bar->button(1)->toolTip(), "Three");
  EXPECT_EQ(centre(bar->button(1)), blended(kColours[3]));
  bar->setButtonIconIndex(301, 3);  // outside: ignored
  bar->setButtonIconIndex(300, 0);  // no flyout: ignored
  EXPECT_EQ(bar->buttonIconIndex(301), 2);
  EXPECT_EQ(bar->buttonIconIndex(999), -1);
  EXPECT_TRUE(log.presses.empty());
}

TEST_F(Toolbar, ClicksReportTheStateAndTheCurrentEntry) {
  bar->setButtonKind(300, 1);
  TBButtonInfo* toggle = bar->button(0);
  for (int expected : {1, 0}) {
    toggle->onLButtonDown(5, 5, 0, 0);
    toggle->onLButtonUp(5, 5, 0, 0);
    ASSERT_FALSE(log.presses.empty());
    EXPECT_EQ(log.presses.back().id, 300);
    EXPECT_EQ(log.presses.back().state, expected);
  }
  // A quick click on the flyout button: the entry it shows, no flyout.
  bar->setButtonIconIndex(301, 1);
  TBButtonInfo* fly = bar->button(1);
  fly->onLButtonDown(5, 5, 0, 0);
  fly->onLButtonUp(5, 5, 0, 0);
  ASSERT_EQ(log.presses.size(), 3u);
  EXPECT_EQ(log.presses.back().id, 301);
  EXPECT_EQ(log.presses.back().option, 1);
  EXPECT_FALSE(fly->getFlyout()->isCaptured());
  // A release outside reports nothing and keeps the pressed look.
  bar->button(2)->onLButtonDown(5, 5, 0, 0);
  bar->button(2)->onLButtonUp(40, 5, 0, 0);
  EXPECT_EQ(log.presses.size(), 3u);
  EXPECT_EQ(bar->button(2)->getHover(), 2);
  // Disabled: presses are ignored, right presses still reported.
  bar->setButtonState(302, 2);
  bar->button(2)->onLButtonDown(5, 5, 0, 0);
  bar->button(2)->onLButtonUp(5, 5, 0, 0);
  EXPECT_EQ(log.presses.size(), 3u);
  bar->button(2)->onRButtonDown(5, 5, 0, 0);
  EXPECT_EQ(log.contexts, std::vector<int>{302});
}

TEST_F(Toolbar, AHeldPressOpensTheFlyoutAndOnlyAChangedChoiceReports) {
  TBButtonInfo* fly = bar->button(1);
  TBFlyout* column = fly->getFlyout();
  for (int pick : {0, 2}) {
    SCOPED_TRACE(pick);
    fly->onLButtonDown(5, 5, 0, 0);
    pump(100);
    EXPECT_TRUE(fly->isCaptured()) << "not yet";
    ASSERT_TRUE(pumpUntil([&] { return column->isCaptured(); }, 3000)) << "the 500 ms hold opened nothing";
    EXPECT_FALSE(fly->isCaptured());
    // Releasing the button now does nothing; the flyout takes the release.
    EXPECT_EQ(fly->onLButtonUp(5, 5, 0, 0), -1);
    column->onMouseMove(5, pick * 24 + 5, 0, 0);
    EXPECT_EQ(column->hoveredEntry(), pick);
    column->onLButtonUp(5, pick * 24 + 5, 0, 0);
    EXPECT_FALSE(column->isCaptured());
  }
  // Entry 0 was the button's own: only the choice of 2 reported.
  ASSERT_EQ(log.presses.size(), 1u);
  EXPECT_EQ(log.presses[0].id, 301);
  EXPECT_EQ(log.presses[0].option, 2);
  EXPECT_EQ(bar->buttonIconIndex(301), 2);
  EXPECT_STREQ(fly->toolTip(), "Three");
}

TEST_F(Toolbar, DisabledButtonsShowGreyIconsAndHiddenOnesTakeNoPlace) {
  EXPECT_EQ(centre(bar->button(0)), blended(kColours[0]));
  bar->setButtonState(300, 2);
  const std::uint32_t g = 0xC8 * 3 / 4;  // 0.75 of the largest channel
  EXPECT_EQ(centre(bar->button(0)), blended(g << 16 | g << 8 | g));
  bar->setButtonState(300, 0);
  EXPECT_EQ(centre(bar->button(0)), blended(kColours[0]));

  EXPECT_EQ(bar->setButtonVisible(301, false), 0);
  EXPECT_EQ(bar->setButtonVisible(301, false), -1);
  EXPECT_EQ(bar->totalWidth(), 48);
  pump(10);
  QX_GUI::Rect r;
  bar->button(2)->getRect(&r);
  EXPECT_EQ(r.x, 24);
  bar->setButtonVisible(301, true);
  bar->button(2)->getRect(&r);
  EXPECT_EQ(r.x, 48);
}

TEST_F(Toolbar, DestroyedWithItsNativeWindows) {
  // Owned buttons, flyouts and icon copies go with the toolbar; the leak
  // checker of the sanitizer build watches this test.
  bar->destroyNative();
  pumpUntil([this] { return !bar->getNativeWindow(); });
  bar.reset();
  const std::vector<unsigned char> icons = strip();
  const char layout[] = {2, 3, 0};
  auto again = std::make_unique<Bar>();
  again->setButtons(&log, layout, 24, 10, icons.data(), 40, 8, nullptr, true);
  again->setButtons(&log, layout, 24, 10, icons.data(), 40, 8, nullptr, true);  // replaces, frees the first set
  EXPECT_EQ(again->buttonCount(), 2);
  EXPECT_STREQ(again->button(0)->toolTip(), "");
}

}  // namespace
