// The canvas's input in real windows, driven through its handlers as the
// GUI layer calls them: the region drag, wheel zoom, middle-button pan, the
// A/B divider drag, the channel keys (both Page codes), the keys and events
// passed to the host, pixel inspection while the right button is held and
// the background menu.
#include <string>
#include <vector>

#include "kfbwidgets/toolbar.h"
#include "probefixture.h"

namespace {

::testing::Environment* const display = WxTest::registerDisplay();

using FBTest::CoreImage;
using FBTest::pump;

void grey(int, int, float* c) { c[0] = c[1] = c[2] = 0.5f; }

struct KeptChild : QX_GUI::GenWnd {
  void onDetached() override {}
};

class CanvasInput : public FBTest::WindowWithDialog {
 protected:
  // The toolbar is a member of the fixture and a channel list is a local of its test, so both are
  // detached before the base class tears the window down. The null check covers a test that ended
  // without a window.
  void TearDown() override {
    if (window) {
      window->attachMainToolbar(nullptr);
      window->attachChannelList(nullptr);
    }
    WindowWithDialog::TearDown();
  }
  ToolBar toolbar;
};

TEST_F(CanvasInput, RegionDragStoresTheFractionsAndTellsTheHostOnlyPastTheThreshold) {
  CoreImage img(200, 100, grey);
  open(&img.core, 200, 100);
  window->attachMainToolbar(&toolbar);
  window->displayFlags |= kfbRegionRender;
  struct Case {
    const char* name;
    int toX, toY;
    bool selects;
    // Start x, start y, width and height, as fractions of the 200 x 100 buffer. A drag from 10,10
    // to 20,20 gives 10/200, 10/100, 10/200 and 10/100. One that ends at x 260 is cut at 200, so
    // its width is 190/200 = 0.95.
    double region[4];
  };
  const Case cases[] = {
      {"10 x 3: below the threshold across", 20, 13, false, {}},
      {"3 x 10: below the threshold along", 13, 20, false, {}},
      {"10 x 10", 20, 20, true, {0.05, 0.1, 0.05, 0.1}},
      {"past the right edge ends at the buffer width", 260, 30, true, {0.05, 0.1, 0.95, 0.2}},
      {"up and left of the start: the smaller corner", 2, 2, true, {0.01, 0.02, 0.04, 0.08}},
  };
  for (const Case& c : cases) {
    events.log.clear();
    // No stored fraction can be negative, so a -1 that survives the drag proves that nothing was
    // written.
    for (double& v : window->renderRegion) v = -1;
    view->onLButtonDown(10, 10, 0, 0);
    view->onMouseMove(c.toX, c.toY, 0, 0);
    view->onLButtonUp(c.toX, c.toY, 0, 0);
    EXPECT_FALSE(view->regionDragging) << c.name;
    EXPECT_FALSE(view->mouseCaptured) << c.name;
    if (!c.selects) {
      EXPECT_EQ(events.count({2, 6, 0, 0}), 0) << c.name;
      EXPECT_EQ(window->renderRegion[0], -1) << c.name;
      continue;
    }
    // An assertion that stops the test, because the next lines index both entries.
    ASSERT_EQ(events.log.size(), 2u) << c.name;  // the drag's moves are not reported
    EXPECT_EQ(events.log[0], (std::vector<int>{2, 6, 0, 0})) << c.name;
    EXPECT_EQ(events.log[1], (std::vector<int>{2, 8, 0, 0})) << c.name;
    for (int i = 0; i < 4; i++) EXPECT_DOUBLE_EQ(window->renderRegion[i], c.region[i]) << c.name << " " << i;
  }
  // Without the region mode a drag is only mouse moves.
  window->displayFlags &= ~std::uint32_t(kfbRegionRender);
  events.log.clear();
  view->onLButtonDown(10, 10, 0, 0);
  view->onMouseMove(40, 40, 0, 0);
  view->onLButtonUp(40, 40, 0, 0);
  // The button press and release add nothing to the log; the single entry is the move with its
  // position.
  EXPECT_EQ(events.log, (std::vector<std::vector<int>>{{2, 1, 40, 40}}));
}

TEST_F(CanvasInput, WheelZoomsAboutTheMouseAndTheMiddleButtonPans) {
  CoreImage img(800, 400, grey);
  open(&img.core, 200, 100);
  struct Case {
    int rotation, x, y, zoom;
  };
  // The cases build on each other: the zoom starts at 1024, which is 100 %, and each notch doubles
  // or halves it, giving 2048, 4096 and 2048 again.
  const Case cases[] = {{120, 50, 20, 2048}, {120, 150, 70, 4096}, {-120, 30, 30, 2048}};
  for (const Case& c : cases) {
    int bx = c.x, by = c.y;
    // windowToImage overwrites its arguments, hence the copies. This has to run before the wheel
    // event, since afterwards the old zoom and pan are gone.
    view->windowToImage(bx, by, false);
    view->onMouseWheel(c.rotation, c.x, c.y);
    EXPECT_EQ(view->getZoom(), c.zoom) << c.rotation;
    int ax = c.x, ay = c.y;
    view->windowToImage(ax, ay, false);
    // Coordinates are whole pixels, so rounding may shift the result by one.
    EXPECT_NEAR(ax, bx, 1) << c.x;  // the pixel under the mouse stays
    EXPECT_NEAR(ay, by, 1) << c.y;
  }
  view->setZoom(1024, 0, 0);
  view->setPan(100, 50);
  view->onMButtonDown(100, 50, 0, 0);
  EXPECT_TRUE(view->mouseCaptured);
  // Dragging left raises the pan: from x 100 to 60 it goes from 100 to 140, and from y 50 to 45 it
  // goes from 50 to 55. Two moves are sent to show that the total follows the distance from the
  // press, with no step counted twice.
  view->onMouseMove(80, 40, 0, 0);
  view->onMouseMove(60, 45, 0, 0);
  view->onMButtonUp(60, 45, 0, 0);
  EXPECT_EQ(view->getPanX(), 140);
  EXPECT_EQ(view->getPanY(), 55);
  EXPECT_FALSE(view->mouseCaptured);
  view->onMouseMove(0, 0, 0, 0);  // released: no more panning
  EXPECT_EQ(view->getPanX(), 140);
}

TEST_F(CanvasInput, DividerDragMovesTheSplitOnlyFromNearTheLine) {
  CoreImage img(200, 100, grey);
  open(&img.core, 200, 100);
  window->compareEnabled = true;
  struct Case {
    bool vertical;
    int downX, downY, moveX, moveY;
    // The split as a fraction of the window along the axis being dragged: x 150 of 200 gives 0.75,
    // y 25 of 100 gives 0.25. The other coordinate has no effect.
    float divider;
  };
  const Case cases[] = {
      {false, 104, 50, 150, 10, 0.75f},  // 4 pixels off the line at x 100: grabbed
      {false, 105, 50, 150, 10, 0.5f},   // 5 off: not
      {true, 10, 47, 10, 25, 0.25f},     // horizontal line at y 50
      {true, 10, 40, 10, 25, 0.5f},
  };
  for (const Case& c : cases) {
    // An earlier case may have moved the line, and the grab distances in the table hold only for a
    // line in the middle.
    view->divider = 0.5f;
    window->compareVertical = c.vertical;
    view->onLButtonDown(c.downX, c.downY, 0, 0);
    view->onMouseMove(c.moveX, c.moveY, 0, 0);
    view->onLButtonUp(c.moveX, c.moveY, 0, 0);
    EXPECT_FLOAT_EQ(view->divider, c.divider) << c.downX << "," << c.downY;
    EXPECT_FALSE(view->draggingDivider);
    view->onMouseMove(c.moveX + 30, c.moveY + 30, 0, 0);  // after the release it stays
    EXPECT_FLOAT_EQ(view->divider, c.divider);
  }
  // The wheel keeps the divider in place: zoom about its position.
  window->compareVertical = false;
  view->divider = 0.25f;
  view->onMouseWheel(120, 170, 30);
  // Pan counts zoomed pixels. The divider is at 0.25 * 200 = 50; at double zoom image x 50 lies at
  // 100, so a pan of 50 keeps it at window x 50. Zooming about the mouse would give 340 - 170 =
  // 170.
  EXPECT_EQ(view->getPanX(), 50);  // about x 50, not 170
}

TEST_F(CanvasInput, PageKeysStepTheChannelListWrappingInChildAndTopLevelCodes) {
  CoreImage img(64, 32, grey);
  open(&img.core, 64, 32);
  KeptChild list;
  list.setClassName("ComboBox");
  ASSERT_EQ(list.createNative(FBTest::gui(), window.get(), "", 0, 0, 100, 0, 0, 120, 24), 0);
  const char* names[3] = {"RGB color", "Alpha", "Z"};
  for (int i = 0; i < 3; i++) {
    // Command 2 returns the position of the new entry, which command 3 needs to attach the channel
    // number to it.
    const auto pos = list.controlCommand(2, 0, reinterpret_cast<std::intptr_t>(names[i]));
    list.controlCommand(3, pos, i);
  }
  window->attachChannelList(&list);
  // List and view must start on the same channel, as the steps below are checked against both.
  list.controlCommand(4, 0, 0);
  view->setChannel(0);
  struct Case {
    int key, channel;
  };
  // Page Down from the last entry wraps to the first, Page Up from the first to the last.
  const Case cases[] = {{0x1000017, 1}, {313, 2}, {313, 0}, {0x1000016, 2}, {312, 1}};
  // Each key continues from the channel the previous one left: 0, 1, 2, wrap to 0, wrap to 2, 1.
  for (const Case& c : cases) {
    EXPECT_EQ(view->onKeyDown(c.key), 0);
    EXPECT_EQ(view->getChannel(), c.channel) << c.key;
    // Comparing the selected position with the channel works because entries were added in channel
    // order.
    EXPECT_EQ(list.controlCommand(5, 0, 0), c.channel) << c.key;
  }
  EXPECT_EQ(view->getPreviousChannel(), 2);
  // The window must let go of the list before its native control is destroyed and the local goes
  // out of scope.
  window->attachChannelList(nullptr);
  list.destroyNative();
}

TEST_F(CanvasInput, KeysAndEventsReportedToTheHost) {
  CoreImage img(800, 400, grey);
  open(&img.core, 200, 100);
  struct Case {
    const char* name;
    std::function<void()> act;
    std::vector<int> event;
  };
  const Case cases[] = {
      {"Esc", [&] { view->onKeyDown(27); }, {2, 2, 0, 0}},
      {"size", [&] { view->onSize(321, 123); }, {2, 13, 321, 123}},
      {"Ctrl+C", [&] { view->onChar(3); }, {1, 5, 0, 0}},
      {"move", [&] { view->onMouseMove(7, 9, 0, 0); }, {2, 1, 7, 9}},
      {"move with Shift", [&] { view->onMouseMove(7, 9, 0, 1); }, {2, 1, 7, 9}},
  };
  for (const Case& c : cases) {
    events.log.clear();
    c.act();
    ASSERT_EQ(events.log.size(), 1u) << c.name;
    EXPECT_EQ(events.log[0], c.event) << c.name;
  }
  events.log.clear();
  // Ctrl+C arrives as control character 3; a plain letter c must not trigger the copy event.
  view->onChar('c');
  EXPECT_TRUE(events.log.empty());
  // The arrows step 8 screen pixels per whole zoom factor: none at 50 %.
  const std::pair<int, int> steps[] = {{512, 20}, {1024, 12}, {2048, 4}, {4096, 0}};
  for (auto [zoom, pan] : steps) {
    view->setZoom(zoom, 0, 0);
    // Set after the zoom, which can itself change the pan. From 20, the key subtracts 8 at 1024
    // and 16 at 2048; at 4096 it would subtract 32, so the pan stops at 0.
    view->setPan(20, 0);
    EXPECT_EQ(view->onKeyDown(316), 0);
    EXPECT_EQ(view->getPanX(), pan) << zoom;
  }
}

// Stands in for a real menu and records the labels and checked ids, so the contents can be
// compared without showing a popup.
struct MenuLog : QX_GUI::Menu {
  std::vector<std::string> items;
  std::vector<int> checked;
  void appendItem(int, const char* text, int, int) override { items.push_back(text); }
  void appendSeparator() override {}
  void enableItem(int, int) override {}
  void checkItem(int id, int flag) override {
    // Calls that clear a check mark are left out, so the list holds only ids that were switched
    // on.
    if (flag) checked.push_back(id);
  }
};

TEST_F(CanvasInput, BackgroundMenuChecksTheChoiceAndItsCommandsSetTheColour) {
  CoreImage img(200, 100, grey);
  open(&img.core, 200, 100);
  const std::pair<int, std::uint32_t> cases[] = {
      {11111, 0x000000}, {11112, 0x404040}, {11113, 0x808080}, {11114, 0xC0C0C0}};
  for (auto [id, colour] : cases) {
    // A colour that none of the commands sets, so a command that did nothing would be noticed.
    view->setBackgroundColor(0x123456);
    view->onCommand(0, id);
    EXPECT_EQ(view->getBackgroundColor(), colour) << id;
    MenuLog menu;
    view->fillBackgroundMenu(&menu);
    EXPECT_EQ(menu.items,
              (std::vector<std::string>{"Default", "Black", "Dark Grey", "Medium Grey", "Light Grey", "Custom"}));
    // Comparing the whole list also proves that no second entry is checked.
    EXPECT_EQ(menu.checked, std::vector<int>{id});
  }
  view->onCommand(0, 11110);
  // The default comes from the system, so the expected value is queried instead of written as a
  // constant.
  EXPECT_EQ(view->getBackgroundColor(), view->getSystemColor(8));
}

TEST_F(CanvasInput, HoldingTheRightButtonOverTheImageShowsTheDialogUntilRelease) {
  CoreImage img(200, 100, grey);
  open(&img.core, 200, 100);
  ToolBar cc;
  window->attachCorrectionsToolbar(&cc);
  ASSERT_FALSE(dlg->isShown());
  view->onRButtonDown(30, 20, 0, 0);
  pump(5);
  EXPECT_TRUE(view->pixelInfoMode);
  EXPECT_TRUE(dlg->isShown());
  EXPECT_NE(window->displayFlags & kfbPixelInfo, 0u);
  // At 100 % zoom and without pan, window and image coordinates are equal.
  EXPECT_EQ(dlg->pixelX, 30);
  view->onMouseMove(40, 25, 0, 0);
  // No pump here: the move handler has to update the dialog before it returns.
  EXPECT_EQ(dlg->pixelX, 40);
  EXPECT_EQ(dlg->pixelY, 25);
  view->onRButtonUp(40, 25, 0, 0);
  pump(5);
  EXPECT_FALSE(view->pixelInfoMode);
  EXPECT_FALSE(view->mouseCaptured);
  EXPECT_FALSE(dlg->isShown());
  EXPECT_EQ(window->displayFlags & kfbPixelInfo, 0u);
  // Ctrl + right click only zooms out.
  view->onRButtonDown(30, 20, 1, 0);
  EXPECT_FALSE(view->pixelInfoMode);
  // The zoom halves from 1024, and inspection mode stays off.
  EXPECT_EQ(view->getZoom(), 512);
  // This toolbar is a local and TearDown does not detach it, so it must be done here.
  window->attachCorrectionsToolbar(nullptr);
}

}  // namespace
