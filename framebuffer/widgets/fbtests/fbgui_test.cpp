// The frame buffer's widgets over the GUI handler the renderer's frame
// buffer gives them (the Windows stand-in, no display): the user played by
// the stand-in's driver, its clock and its queues; pixels read back from
// the windows' surfaces.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kfbcorrections/curvepanel.h"
#include "kfbcorrections/rollout.h"
#include "kfbwidgets/colorslider.h"
#include "kfbwidgets/toolbar.h"
#include "kfbwidgets/valuewidgets.h"
#include "krender/kfbguihandler.h"
#include "win32/driver.h"
#include "win32/ui.h"

namespace {

using QX_GUI::GenWnd;

// Counts the (-1, -1) command, the form in which a slider's report reaches its listener, and
// returns -1 for all commands. The empty onDetached does nothing at detach, since these objects
// are fixture members or locals that C++ destroys.
struct Kept : GenWnd {
  int reports = 0;
  void onDetached() override {}
  int onCommand(int code, int id) override {
    if (code == -1 && id == -1) reports++;
    return -1;
  }
};

struct Log : ToolBarNotify {
  struct Press {
    int id, state, option;
  };
  std::vector<Press> presses;
  void buttonPressed(ToolBar*, int id, int state, int option) override { presses.push_back({id, state, option}); }
};

// Turns each callback into a string holding its arguments, so one vector comparison checks which
// calls came, with what kind, and in what order.
struct Owner : RolloutNotify {
  std::vector<std::string> calls;
  void layoutChanged() override { calls.push_back("layout"); }
  void enableChanged(int kind, bool on) override {
    calls.push_back("enable " + std::to_string(kind) + (on ? " on" : " off"));
  }
  void reset(int kind) override { calls.push_back("reset " + std::to_string(kind)); }
  bool savePreset(int kind) override {
    calls.push_back("save " + std::to_string(kind));
    return true;
  }
  bool loadPreset(int kind) override {
    calls.push_back("load " + std::to_string(kind));
    return true;
  }
};

// The driver addresses windows by HWND, so the window must have been created before this is
// called.
HWND hwnd(GenWnd* w) { return static_cast<HWND>(w->getNativeWindow()); }

// Tests whose child windows are locals destroy the frame themselves before those locals go, so the
// destroyNative in TearDown is then a second call. The menu log and the user actions belong to the
// driver, not the fixture, and would carry over into the next test if they were not cleared.
class FrameBufferWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    gui = KaloRenderer::createFrameBufferGuiHandler();
    ASSERT_EQ(frame.createNative(gui.get(), nullptr, "Frame buffer", 0x1, 0, 0, 0, 0, 400, 300), 0);
  }
  void TearDown() override {
    frame.destroyNative();
    win32::ClearMenuLog();
    win32::ClearUserActions();
  }
  // Moving the clock delivers nothing by itself here; the pump after it lets the window code see
  // the timers that have come due.
  void tick(DWORD ms) {
    win32::AdvanceClock(ms);
    kaloPumpMessages();
  }
  std::unique_ptr<GUIHandler> gui;
  Kept frame;
};

TEST_F(FrameBufferWidgets, AHeldToolbarPressOpensTheFlyoutOnTheDriversClock) {
  struct Bar : ToolBar {
    void onDetached() override {}
  };
  // The strip is 40 by 8 pixels at 4 bytes each, five 8-pixel icons in a row. That matches the
  // five texts and the layout's 1 + 3 + 1 entries, whose middle button gets the flyout.
  std::vector<unsigned char> icons(40 * 8 * 4, 255);
  const char* texts[5] = {"Zero", "One", "Two", "Three", "Four"};
  const char layout[] = {1, 3, 1, 0};
  Log log;
  auto bar = std::make_unique<Bar>();
  bar->setButtons(&log, layout, 24, 300, icons.data(), 40, 8, texts, false);
  ASSERT_EQ(bar->createNative(gui.get(), &frame, "", 24, 0, 0, 0, 0, 72, 24), 0);
  ASSERT_EQ(bar->buttonCount(), 3);
  TBButtonInfo* fly = bar->button(1);
  TBFlyout* column = fly->getFlyout();
  ASSERT_NE(column, nullptr);
  // A quick click: the entry the button shows.
  win32::Mouse(hwnd(fly), WM_LBUTTONDOWN, 5, 5);
  // 100 ms is well short of the 500 ms hold, so the release counts as a click.
  tick(100);
  win32::Mouse(hwnd(fly), WM_LBUTTONUP, 5, 5);
  ASSERT_EQ(log.presses.size(), 1u);
  // Ids count up from the 300 given to setButtons, so the button at index 1 reports 301.
  EXPECT_EQ(log.presses[0].id, 301);
  EXPECT_EQ(log.presses[0].option, 0);
  // Held: nothing at 499 ms, the flyout at 500.
  win32::Mouse(hwnd(fly), WM_LBUTTONDOWN, 5, 5);
  tick(499);
  EXPECT_FALSE(column->isCaptured());
  tick(1);
  ASSERT_TRUE(column->isCaptured()) << "the 500 ms hold opened nothing";
  // Entries are 24 pixels high, so y = 2 * 24 + 5 = 53 falls in the third one, option 2. The
  // column has the capture and is called directly, in its own coordinates.
  column->onMouseMove(5, 2 * 24 + 5, 0, 0);
  column->onLButtonUp(5, 2 * 24 + 5, 0, 0);
  ASSERT_EQ(log.presses.size(), 2u);
  EXPECT_EQ(log.presses[1].option, 2);
  // The button now shows the chosen entry. The index counts within the button's own three entries;
  // across the whole icon strip it would be 3.
  EXPECT_EQ(bar->buttonIconIndex(301), 2);
  // The native windows go first, while the bar and its log still exist.
  frame.destroyNative();
  bar.reset();
}

TEST_F(FrameBufferWidgets, TheRolloutsBoxAndMenuReachTheOwnerThroughTheDriver) {
  struct Panel : KFBCorrections::RolloutWnd {
    void onDetached() override {}
  } panel;
  Owner owner;
  panel.setRolloutNotify(&owner);
  panel.setKind(6);
  panel.setContentHeight(60);
  ASSERT_EQ(panel.createNative(gui.get(), &frame, "", 24, 0, 0, 0, 0, 300, 80), 0);
  panel.setTitleHeight(20);
  panel.setExpanded(true);
  // Lays the panel out by hand at the height setExpanded gave it, so the check box has its place
  // before it is clicked.
  panel.onSize(300, panel.getHeight());
  ASSERT_NE(panel.getCheckBox(), nullptr);
  ASSERT_NE(panel.getCheckBox()->square(), nullptr);
  win32::Click(hwnd(panel.getCheckBox()->square()));
  win32::Click(hwnd(panel.getCheckBox()->square()));
  // The options menu: the driver picks "Save Preset".
  win32::QueueMenuCommand(21111);
  panel.buttonPressed(panel.getToolBar(), 901, 0, 0);
  ASSERT_EQ(win32::MenuLog().size(), 1u);
  ASSERT_EQ(win32::MenuLog()[0].items.size(), 3u);
  EXPECT_EQ(win32::MenuLog()[0].items[2].text, u"Load Preset");
  // The comparison is exact, so it also shows that expanding and sizing the panel sent no "layout"
  // call.
  const std::vector<std::string> expected = {"enable 6 on", "enable 6 off", "save 6"};
  EXPECT_EQ(owner.calls, expected);
  // The header is painted in the rollout's own colour into its surface.
  panel.redraw(nullptr);
  // Row 2 lies inside the 20-pixel header. A COLORREF keeps red in its low byte, so the channels
  // are repacked with red on top: RGB(1, 2, 3) becomes 0x010203 before the comparison.
  const COLORREF c = win32::WindowPixel(hwnd(&panel), 150, 2);
  const std::uint32_t painted = std::uint32_t(GetRValue(c)) << 16 | std::uint32_t(GetGValue(c)) << 8 | GetBValue(c);
  EXPECT_EQ(painted, panel.getBackgroundColor());
  frame.destroyNative();
}

TEST_F(FrameBufferWidgets, ASliderDraggedByTheDriverClampsAndReportsOnceAtRelease) {
  struct Bar : KFBWidgets::Slider {
    void onDetached() override {}
  } slider;
  Kept listener;
  ASSERT_EQ(listener.createNative(gui.get(), &frame, "", 24, 0, 0, 0, 0, 200, 40), 0);
  slider.setRange(-5.0f, 5.0f, 0.0f);
  ASSERT_EQ(slider.createNative(gui.get(), &listener, "", 24, 0, 0, 0, 0, 110, 24), 0);
  slider.setListener(&listener);
  // Track x 5 .. 105 over -5 .. 5.
  win32::Mouse(hwnd(&slider), WM_LBUTTONDOWN, 55, 10);
  EXPECT_TRUE(slider.isDragging());
  // The 100-pixel track spans 10 units, so a pixel is worth 0.1: x = 80 gives -5 + 75 * 0.1 = 2.5.
  // At x = 300 the pointer is far past the track and the value stops at 5.
  win32::Mouse(hwnd(&slider), WM_MOUSEMOVE, 80, 10);
  EXPECT_FLOAT_EQ(slider.getValue(), 2.5f);
  win32::Mouse(hwnd(&slider), WM_MOUSEMOVE, 300, 10);
  EXPECT_FLOAT_EQ(slider.getValue(), 5.0f);
  EXPECT_EQ(listener.reports, 0);
  win32::Mouse(hwnd(&slider), WM_LBUTTONUP, 300, 10);
  EXPECT_EQ(listener.reports, 1);
  EXPECT_FALSE(slider.isDragging());
  // The release must also give back the mouse capture, or later input would keep going to the
  // slider.
  EXPECT_EQ(GetCapture(), nullptr);
  // The thumb is painted at the track's end.
  slider.redraw(nullptr);
  EXPECT_EQ(slider.thumbColumn(), 105);
  frame.destroyNative();
}

TEST_F(FrameBufferWidgets, TheCurveEditorEditsUnderTheDriversMouse) {
  struct Panel : KFBCorrections::CurveWnd {
    void onDetached() override {}
  } panel;
  panel.setKind(5);
  panel.setContentHeight(320);
  ASSERT_EQ(panel.createNative(gui.get(), &frame, "", 24, 0, 0, 0, 0, 380, 340), 0);
  panel.setTitleHeight(20);
  panel.setExpanded(true);
  panel.onSize(380, panel.getHeight());
  BezierControl* ed = panel.getBezierControl();
  ASSERT_NE(ed, nullptr);
  ASSERT_NE(ed->getNativeWindow(), nullptr);
  struct Codes : BezierControlCB {
    std::vector<int> codes;
    void curvesChanged(std::int32_t c, std::int32_t, std::int32_t, std::int32_t) override { codes.push_back(c); }
  } cb;
  ed->setCallback(&cb);
  ed->snapToGrid = 1;
  HWND h = hwnd(ed);
  // Both helpers read the editor's current view at each call and round to the nearest pixel.
  auto px = [&](float x) { return int(ed->toPixelX(x) + 0.5f); };
  auto py = [&](float y) { return int(ed->toPixelY(y) + 0.5f); };
  // Ctrl and a click on the curve: a key there.
  win32::Mouse(h, WM_LBUTTONDOWN, px(0.5f), py(0.5f), MK_CONTROL);
  win32::Mouse(h, WM_LBUTTONUP, px(0.5f), py(0.5f), MK_CONTROL);
  ASSERT_EQ(ed->curve(0)->count(), 3);
  // The click is rounded to a pixel, so x is near 0.5 but not exactly it. The value is kept
  // because the undo below must restore this same number.
  const float inserted = ed->curve(0)->point(1).x;  // the nearest point of the curve
  EXPECT_NEAR(inserted, 0.5f, 0.01f);
  // Dragged to 4 pixels past the grid line x 0.6 (a step of 0.1 here): on it.
  win32::Mouse(h, WM_LBUTTONDOWN, px(0.5f), py(0.5f));
  win32::Mouse(h, WM_MOUSEMOVE, px(0.6f) + 4, py(0.7f) - 3);
  win32::Mouse(h, WM_LBUTTONUP, px(0.6f) + 4, py(0.7f) - 3);
  EXPECT_FLOAT_EQ(ed->curve(0)->point(1).x, 0.6f);
  EXPECT_FLOAT_EQ(ed->curve(0)->point(1).y, 0.7f);
  EXPECT_STREQ(ed->undoLabel(), "Move selected points");
  // The background menu's undo item, picked by the driver.
  win32::QueueMenuCommand(BezierControl::cmdUndo);
  // The curve passes far below (0.2, 0.9), so the click hits no key and opens the background menu.
  // The undo command is already queued when it does.
  win32::Mouse(h, WM_RBUTTONDOWN, px(0.2f), py(0.9f));
  ASSERT_FALSE(win32::MenuLog().empty());
  EXPECT_EQ(win32::MenuLog().back().items[4].text, u"Undo Move selected points");
  EXPECT_FLOAT_EQ(ed->curve(0)->point(1).x, inserted);
  // Shift and a click on the key: the selected keys go.
  win32::Mouse(h, WM_LBUTTONDOWN, px(0.5f), py(0.5f), MK_SHIFT);
  win32::Mouse(h, WM_LBUTTONUP, px(0.5f), py(0.5f), MK_SHIFT);
  EXPECT_EQ(ed->curve(0)->count(), 2);
  EXPECT_EQ(cb.codes.front(), 1001);
  EXPECT_EQ(cb.codes.back(), 1002);
  // The curve is painted in system colour 7, 2 pixels wide, across the plot.
  ed->redraw(nullptr);
  int line = 0;
  const COLORREF want = RGB(0, 0, 0);
  // With the key gone the curve is the diagonal again and passes through (0.45, 0.45). Seven rows
  // around that point are searched, so rounding may shift the line a little without failing the
  // check.
  for (int dy = -3; dy <= 3; dy++) line += win32::WindowPixel(h, px(0.45f), py(0.45f) + dy) == want;
  EXPECT_GE(line, 2);
  // cb is declared after panel and so is destroyed before it; the editor must let go of the
  // pointer first.
  ed->setCallback(nullptr);
  frame.destroyNative();
}

}  // namespace

namespace {

TEST_F(FrameBufferWidgets, AGradientStripShowsANaNRangeAsBlack) {
  auto* strip = new KFBWidgets::GradientWnd;
  ASSERT_EQ(strip->createNative(gui.get(), &frame, "", 24, 0, 0, 0, 0, 64, 4), 0);
  const float nan = __builtin_nanf(""), inf = __builtin_inff();
  struct Case {
    float lo, hi;
    unsigned char first, last;
  };
  // Column 63 of the plain ramp is 252, that is 63 * 4, so full white is not reached inside the
  // strip. A range wholly above 1 clamps to white at both ends, while a NaN or infinite bound
  // turns the whole strip black, its first column included.
  const Case cases[] = {
      {0.0f, 1.0f, 0, 252}, {nan, nan, 0, 0}, {-inf, inf, 0, 0}, {0.0f, nan, 0, 0}, {2.0f, 3.0f, 255, 255}};
  for (const Case& c : cases) {
    strip->setRange(c.lo, c.hi, nullptr);
    const std::vector<unsigned char>& p = strip->pixels();
    ASSERT_EQ(p.size(), 64u * 4u * 3u) << c.lo << " " << c.hi;
    EXPECT_EQ(p[0], c.first) << c.lo << " " << c.hi;
    // Pixels are three bytes each, so this is the first channel of the last pixel in the top row.
    EXPECT_EQ(p[63 * 3], c.last) << c.lo << " " << c.hi;
  }
}

}  // namespace
