/*
 * Checks the window objects against RecordingHandler, a backend that logs the calls it gets and
 * keeps the rectangles, colours and scroll bars it is given. A typical test creates a native
 * window on it, clears the log so that creation does not count, performs an operation and compares
 * both the return value and what was recorded. The first test does the reverse and proves that
 * without a native window the backend is not reached. Later ones cover dialogs, combo entries,
 * creation colours, docking and scrolling.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "qxgui/genwnd.h"
#include "qxgui/guimetrics.h"
#include "qxgui/layout.h"
#include "recordinghandler.h"

using GuiTest::RecordingHandler;
using QX_GUI::GenWnd;

namespace {

// One table row: the operation's name for failure messages, the call itself and the value it must
// return without a native window.
struct Op {
  const char* name;
  std::function<int(GenWnd&)> call;
  int expected;
};

// Every front-end operation of a window whose native window does not exist:
// 0 (getId -1), outputs untouched, nothing asked of the backend. `w` has a
// handler (attachNative sets it first) so that a skipped check would reach
// the backend.
TEST(WindowObjects, WithoutNativeWindowNothingIsAsked) {
  RecordingHandler h;
  GenWnd w;
  w.attachNative(&h, reinterpret_cast<void*>(0x1234), 0);
  ASSERT_EQ(w.getHandler(), &h);
  ASSERT_EQ(w.getNativeWindow(), nullptr);
  h.log.clear();
  // Marker values: the getters below receive these by reference, and the checks after the loop
  // show that none of them wrote anything.
  int a = 17, b = 19;
  char buf[8] = "keep";
  QX_GUI::Rect r{1, 2, 3, 4};
  const Op ops[] = {
      {"show", [](GenWnd& x) { return x.show(0); }, 0},
      {"hide", [](GenWnd& x) { return x.hide(); }, 0},
      {"enable", [](GenWnd& x) { return x.enable(1); }, 0},
      {"isEnabled", [](GenWnd& x) { return x.isEnabled(); }, 0},
      {"isShown", [](GenWnd& x) { return x.isShown(); }, 0},
      {"getCheck", [](GenWnd& x) { return x.getCheck(); }, 0},
      {"setCheck", [](GenWnd& x) { return x.setCheck(1); }, 0},
      {"setParent", [](GenWnd& x) { return x.setParent(&x); }, 0},
      {"destroyNative", [](GenWnd& x) { return x.destroyNative(); }, 0},
      {"requestClose", [](GenWnd& x) { return x.requestClose(); }, 0},
      {"scrollBy", [](GenWnd& x) { return x.scrollBy(1, 1); }, 0},
      {"getId", [](GenWnd& x) { return x.getId(); }, -1},
      {"getNativeHandle", [](GenWnd& x) { return x.getNativeHandle() ? 1 : 0; }, 0},
      {"captureMouse", [](GenWnd& x) { return x.captureMouse(); }, 0},
      {"releaseMouse", [](GenWnd& x) { return x.releaseMouse(); }, 0},
      {"showAndFocus", [](GenWnd& x) { return x.showAndFocus(); }, 0},
      {"setCursor", [](GenWnd& x) { return x.setCursor(2); }, 0},
      {"setToolTip", [](GenWnd& x) { return x.setToolTip("t"); }, 0},
      {"clientToScreen", [&](GenWnd& x) { return x.clientToScreen(&a, &b); }, 0},
      {"screenToClient", [&](GenWnd& x) { return x.screenToClient(&a, &b); }, 0},
      {"warpPointer", [](GenWnd& x) { return x.warpPointer(1, 1); }, 0},
      {"getMousePosition", [&](GenWnd& x) { return x.getMousePosition(&a, &b); }, 0},
      {"setText", [](GenWnd& x) { return x.setText("x"); }, 0},
      {"getText", [&](GenWnd& x) { return x.getText(buf, sizeof buf); }, 0},
      {"getTextCount", [](GenWnd& x) { return x.getText(nullptr, 0); }, 0},
      {"setSize", [](GenWnd& x) { return x.setSize(5, 5); }, 0},
      {"setClientSize", [](GenWnd& x) { return x.setClientSize(5, 5); }, 0},
      {"setMinSize", [](GenWnd& x) { return x.setMinSize(5, 5); }, 0},
      {"setMaxSize", [](GenWnd& x) { return x.setMaxSize(5, 5); }, 0},
      {"move", [](GenWnd& x) { return x.move(5, 5); }, 0},
      {"setRect", [](GenWnd& x) { return x.setRect(-1, -1, 5, 5); }, 0},
      {"getClientSize", [&](GenWnd& x) { return x.getClientSize(&a, &b); }, 0},
      {"getClientArea", [&](GenWnd& x) { return x.getClientArea(&a, &b); }, 0},
      {"getSize", [&](GenWnd& x) { return x.getSize(&a, &b); }, 0},
      {"getRect", [&](GenWnd& x) { return x.getRect(&r); }, 0},
      {"chooseColor", [](GenWnd& x) { return x.chooseColor(0x123) == 0x123 ? 0 : 1; }, 0},
      {"setBackgroundColour", [](GenWnd& x) { return x.setBackgroundColour(-1); }, 0},
      {"setTextColour", [](GenWnd& x) { return x.setTextColour(5); }, 0},
      {"messageBox", [](GenWnd& x) { return x.messageBox("a", "b", 0); }, 0},
      {"invalidate", [&](GenWnd& x) { return x.invalidate(&r, 1); }, 0},
      {"redraw", [&](GenWnd& x) { return x.redraw(&r); }, 0},
      {"setStyleBit", [](GenWnd& x) { return x.setStyleBit(1); }, 0},
      {"getUpdateRect", [&](GenWnd& x) { return x.getUpdateRect(&r); }, 0},
      {"forEachUpdateRect", [](GenWnd& x) { return x.forEachUpdateRect(nullptr); }, 0},
      {"setScrollbar", [](GenWnd& x) { return x.setScrollbar(0, 1, 1, 1, 0); }, 0},
      {"getScrollInfo", [&](GenWnd& x) { return x.getScrollInfo(0, &a, &b, &a); }, 0},
      {"showModal", [](GenWnd& x) { return x.showModal(); }, 0},
      {"endModal", [](GenWnd& x) { return x.endModal(1); }, 0},
      {"createTimer", [](GenWnd& x) { return x.createTimer(1) ? 1 : 0; }, 0},
      {"startTimer", [](GenWnd& x) { return x.startTimer(nullptr, 5, 0); }, 0},
      {"setIconResource", [](GenWnd& x) { return x.setIconResource(nullptr); }, 0},
      {"controlCommand", [](GenWnd& x) { return static_cast<int>(x.controlCommand(1, 2, 3)); }, 0},
  };
  for (const Op& op : ops) {
    EXPECT_EQ(op.call(w), op.expected) << op.name;
    EXPECT_TRUE(h.log.empty()) << op.name << " asked the backend " << (h.log.empty() ? "" : h.log[0]);
    // Cleared after each operation, so that one which does reach the backend is reported once and
    // not again under the names that follow.
    h.log.clear();
  }
  EXPECT_EQ(a, 17);
  EXPECT_EQ(b, 19);
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(r.x, 1);
  EXPECT_EQ(r.width, 3);
  EXPECT_EQ(w.getBackgroundColor(), GenWnd::defaultBackground);  // -1 never stored
}

TEST(WindowObjects, ConstructionDefaults) {
  GenWnd w;
  EXPECT_EQ(w.getKind(), 10);
  EXPECT_EQ(w.getBackgroundColor(), 0x404040u);
  EXPECT_EQ(w.getTextColor(), 0xB8B8B8u);
  EXPECT_STREQ(w.getClassName(), "");
  // A name longer than 49 characters is cut to 49 rather than refused.
  w.setClassName("0123456789012345678901234567890123456789012345678901234");
  EXPECT_EQ(std::string(w.getClassName()).size(), 49u);
  EXPECT_EQ(w.getStyleMode(), 1);  // no backend
}

// Both windows are created with the same arguments and differ only in class name, so the name
// alone decides. The panel's call must return 0 without reaching the backend; the dialog's must
// reach it exactly once.
TEST(WindowObjects, ShowModalOnlyForDialogs) {
  RecordingHandler h;
  GenWnd panel, dialog;
  dialog.setClassName("Dialog");
  ASSERT_EQ(panel.createNative(&h, nullptr, "", 0, 0, 1, 0, 0, 5, 5), 0);
  ASSERT_EQ(dialog.createNative(&h, nullptr, "", 0, 0, 1, 0, 0, 5, 5), 0);
  h.log.clear();
  EXPECT_EQ(panel.showModal(), 0);
  EXPECT_EQ(h.count("showModal"), 0);
  EXPECT_EQ(dialog.showModal(), -1);
  EXPECT_EQ(h.count("showModal"), 1);
  panel.destroyNative();
  dialog.destroyNative();
}

TEST(WindowObjects, OperationsPassOnWithNativeWindow) {
  RecordingHandler h;
  GenWnd w;
  ASSERT_EQ(w.createNative(&h, nullptr, "", 0, 0, 1, 0, 0, 5, 5), 0);
  h.log.clear();
  // Creation passed the id 1, so 77 can only be the backend's answer and not a remembered
  // argument.
  EXPECT_EQ(w.getId(), 77);
  EXPECT_EQ(w.setRect(-1, -1, -1, -1), -1);
  EXPECT_EQ(h.rects[&w].x, -1);  // -1 passes through as a coordinate
  EXPECT_EQ(h.rects[&w].height, -1);
  EXPECT_EQ(w.setBackgroundColour(0x102030), -1);
  EXPECT_EQ(w.getBackgroundColor(), 0x102030u);
  // As a background, -1 is passed to the backend but not stored: getBackgroundColor still gives
  // the last real colour, 0x102030, while the backend has recorded -1.
  EXPECT_EQ(w.setBackgroundColour(-1), -1);
  EXPECT_EQ(w.getBackgroundColor(), 0x102030u);
  EXPECT_EQ(h.backgrounds[&w], -1);
  w.destroyNative();
}

// The backends read a combo entry's text from different values of the
// command (the frame buffer's handler the first, the toolkit the second).
TEST(WindowObjects, ComboEntriesCarryTheirTextInBothValues) {
  // Records the type and both values of each control command. Its answer 4 differs from the 0
  // expected without a native window, so the test can tell that the backend's result is handed
  // back.
  struct Commands : RecordingHandler {
    std::vector<std::array<std::intptr_t, 3>> sent;
    std::intptr_t controlCommand(GenWnd*, int type, std::intptr_t a, std::intptr_t b) override {
      sent.push_back({type, a, b});
      return 4;
    }
  } h;
  GenWnd w;
  const char* text = "Z depth";
  EXPECT_EQ(w.addComboEntry(text), 0) << "no native window: nothing asked";
  EXPECT_TRUE(h.sent.empty());
  ASSERT_EQ(w.createNative(&h, nullptr, "", 0, 0, 1, 0, 0, 5, 5), 0);
  EXPECT_EQ(w.addComboEntry(text), 4);
  const auto t = reinterpret_cast<std::intptr_t>(text);
  ASSERT_EQ(h.sent.size(), 1u);
  // Compares addresses, not characters: both values must be the caller's own pointer, so the text
  // has to stay valid while the command is handled.
  EXPECT_EQ(h.sent[0], (std::array<std::intptr_t, 3>{2, t, t}));
  w.destroyNative();
}

// Creation colours by kind and style mode: kinds other than edit and check
// box lose the native erase first; mode 0 colours every kind but buttons
// and combo boxes.
TEST(WindowObjects, CreationColours) {
  // Each row gives class name, style mode and style, then the background and text colour expected
  // last at the backend. The marker for "never set" is -2 because -1 is a value that really is
  // sent.
  struct Case {
    const char* cls;
    int mode;
    std::uint32_t style;
    std::int32_t bg;  // -2: never set
    std::int32_t fg;
  } cases[] = {
      {"", 0, 0, 0x404040, 0xB8B8B8},     {"Button", 0, 0, -1, -2},
      {"ComboBox", 0, 0, -1, -2},         {"EditBox", 0, 0, 0x404040, 0xB8B8B8},
      {"EditBox", 1, 0, -2, -2},          {"", 1, 0x40000000u, 0x404040, -2},
      {"", 1, 0x80000000u, -1, 0xB8B8B8}, {"Static", 1, 0, 0x404040, 0xB8B8B8},
      {"Static", 2, 0, -1, -2},           {"CheckBox", 3, 0, 0x404040, 0xB8B8B8},
      {"CheckBox", 1, 0, -2, -2},
  };
  for (const Case& c : cases) {
    // The setting is global and is read during creation, so it has to be in place before
    // createNative.
    QX_GUI::setStyleModeSetting(c.mode);
    RecordingHandler h;
    GenWnd w;
    w.setClassName(c.cls);
    ASSERT_EQ(w.createNative(&h, nullptr, "", c.style, 0, 1, 0, 0, 5, 5), 0);
    SCOPED_TRACE(std::string(c.cls) + " mode " + std::to_string(c.mode));
    // Only the last colour per window is visible here. A plain window in mode 0 first gets -1 and
    // then 0x404040, so 0x404040 is expected. The count is asked first because operator[] would
    // insert a 0 for a window that was never coloured.
    EXPECT_EQ(h.backgrounds.count(&w) ? h.backgrounds[&w] : -2, c.bg);
    EXPECT_EQ(h.texts.count(&w) ? h.texts[&w] : -2, c.fg);
    w.destroyNative();
  }
  // Puts the global mode back to 0, so that tests running later do not inherit the last row's
  // mode.
  QX_GUI::setStyleModeSetting(0);
}

// Closing a dockable window must keep its native window, so that it can be shown again with its
// content. The test then compares onSize in the floating and the docked state.
TEST(WindowObjects, DockableCloseOnlyHides) {
  RecordingHandler h;
  GenWnd target, content;
  ASSERT_EQ(target.createNative(&h, nullptr, "", 0, 0, 1, 0, 0, 50, 50), 0);
  ASSERT_EQ(content.createNative(&h, &target, "", 0, 0, 2, 0, 0, 50, 50), 0);
  h.log.clear();
  QX_GUI::Dockable d(&h, &content, &target, "Dock", 100, 80);
  EXPECT_EQ(h.count("reparent"), 1);  // the content moves into the floating window
  h.log.clear();
  // The request is answered with a single hide; the log shows no destroyNative, and the native
  // window is still there afterwards.
  EXPECT_EQ(d.requestClose(), -1);
  EXPECT_EQ(h.count("hide"), 1);
  EXPECT_EQ(h.count("destroyNative"), 0);
  EXPECT_NE(d.getNativeWindow(), nullptr);
  EXPECT_EQ(d.onClose(), 0);
  // Floating: the content fills the client area inside the dock margin.
  h.clientSizes[&d] = {100, 80};
  d.onSize(100, 80);
  // The margin is 5 on every side: 100 - 2 * 5 = 90 wide and 80 - 2 * 5 = 70 high.
  EXPECT_EQ(h.rects[&content].x, 5);
  EXPECT_EQ(h.rects[&content].y, 5);
  EXPECT_EQ(h.rects[&content].width, 90);
  EXPECT_EQ(h.rects[&content].height, 70);
  d.setDocked(1);
  // Emptied so that the floating layout's rectangle cannot be mistaken for one set while docked.
  h.rects.clear();
  d.onSize(100, 80);
  EXPECT_TRUE(h.rects.empty());  // docked: laid out by its target
  d.destroyNative();
  content.destroyNative();
  target.destroyNative();
}

// An asynchronous call may run after the caller's rectangle is gone, which is why the call needs
// its own copy. The test checks the route: one executeAsync, no blocking execute, and one
// invalidate arriving at the backend.
TEST(WindowObjects, InvalidateIsAsynchronousAndOwnsItsRectangle) {
  RecordingHandler h;
  GenWnd w;
  ASSERT_EQ(w.createNative(&h, nullptr, "", 0, 0, 1, 0, 0, 5, 5), 0);
  h.log.clear();
  QX_GUI::Rect r{1, 2, 3, 4};
  EXPECT_EQ(w.invalidate(&r, 1), 0);
  EXPECT_EQ(h.count("executeAsync"), 1);
  EXPECT_EQ(h.count("execute"), 0);
  EXPECT_EQ(h.count("invalidate"), 1);
  w.destroyNative();
}

// A scrolling panel over the recording backend: the bar follows the
// content height against the client height, and the contents move by the
// position.
TEST(WindowObjects, ScrollableSetsItsBarFromTheContentHeight) {
  // A panel whose content height is chosen by the test and which notes the widths it was asked
  // for. setPosition writes the position directly, so a case can start out of range without any
  // scrolling being recorded.
  struct Content : QX_GUI::Scrollable {
    int height = 0;
    std::vector<int> askedWidths;
    void onDetached() override {}
    int getContentHeight(int width) override {
      askedWidths.push_back(width);
      return height;
    }
    void setPosition(int p) { scrollPosition = p; }
  };
  // Client size, content height and starting position, followed by the expected bar and return
  // value. In the second row the client shows 50 of 200, so position 180 is brought back to 200 -
  // 50 = 150. In the third, content 40 fits into 50: the position returns to 0, and thumb and
  // range become 1.
  struct Case {
    int clientW, clientH, content, position;
    int wantPos, wantThumb, wantRange, result;
  } cases[] = {
      {100, 50, 200, 0, 0, 50, 200, 200},                                    // the bar appears
      {100, 50, 200, 180, 150, 50, 200, 200},                                // the position stops at H - h
      {100, 50, 40, 30, 0, 1, 1, 40},                                        // fits: no bar
      {100, 50, 50, 10, 0, 1, 1, 50},         {10, 50, 200, 0, 0, 0, 0, 0},  // width 10 - 2 * 5 = 0: nothing done
      {100, 0, 200, 0, 0, 0, 0, 0},                                          // no height: nothing done
  };
  for (const Case& c : cases) {
    RecordingHandler h;
    Content s;
    ASSERT_EQ(s.createNative(&h, nullptr, "", 0, 0, 1, 0, 0, 5, 5), 0);
    h.clientSizes[&s] = {c.clientW, c.clientH};
    s.height = c.content;
    s.setPosition(c.position);
    // Scrolling recorded before this point is dropped, so only moves made by updateScrollbars are
    // judged.
    h.scrolled.clear();
    const int r = s.updateScrollbars();
    SCOPED_TRACE(std::to_string(c.clientW) + "x" + std::to_string(c.clientH) + " content " + std::to_string(c.content));
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(h.bars[0].position, c.wantPos);
    EXPECT_EQ(h.bars[0].thumb, c.wantThumb);
    EXPECT_EQ(h.bars[0].range, c.wantRange);
    // With result 0 the update stopped before asking for a height, so askedWidths is empty and
    // front() must not be called.
    if (c.result) {
      // The content is measured at the width inside both margins: 100 - 2 * 5 = 90.
      EXPECT_EQ(s.askedWidths.front(), c.clientW - 10);
      ASSERT_FALSE(h.scrolled.empty());
      // Contents move against the position: at position 150 the last recorded offset is -150.
      EXPECT_EQ(h.scrolled.back(), -c.wantPos);
    }
    s.destroyNative();
  }
}

TEST(WindowObjects, ScrollingAndScrollInfoOrder) {
  RecordingHandler h;
  struct Content : QX_GUI::Scrollable {
    void onDetached() override {}
    int getContentHeight(int) override { return 0; }
  } s;
  ASSERT_EQ(s.createNative(&h, nullptr, "", 0, 0, 1, 0, 0, 5, 5), 0);
  // The recorded bar holds position, thumb, range and refresh in that order, whereas getScrollInfo
  // hands out range before thumb. Three different numbers make a swap show up.
  h.bars[0] = {7, 3, 90, 0};
  int pos = 0, range = 0, thumb = 0;
  s.getScrollInfo(0, &pos, &range, &thumb);  // position, range, thumb: not the backend's order
  EXPECT_EQ(pos, 7);
  EXPECT_EQ(range, 90);
  EXPECT_EQ(thumb, 3);
  EXPECT_TRUE(s.hasScrollbar(0));
  // A range of 90 alone does not count as a bar when the thumb is 0.
  h.bars[0] = {0, 0, 90, 0};
  EXPECT_FALSE(s.hasScrollbar(0));
  h.scrolled.clear();
  s.onScroll(0, 40);
  s.onScroll(1, 99);  // horizontal: not handled
  s.onScroll(0, 10);
  // Each entry is the old position minus the new one: 0 to 40 gives -40, and 40 back to 10 gives
  // 30. The horizontal call in between leaves no entry and does not change the position.
  EXPECT_EQ(h.scrolled, (std::vector<int>{-40, 30}));
  EXPECT_EQ(s.getScrollPosition(), 10);
  EXPECT_EQ(s.getScrollLine(0), 25);
  s.resetScrollbars();
  EXPECT_EQ(h.bars[1].thumb, 1);
  EXPECT_EQ(h.bars[0].range, 1);
  EXPECT_EQ(h.bars[0].refresh, 0);
  s.destroyNative();
}

}  // namespace
