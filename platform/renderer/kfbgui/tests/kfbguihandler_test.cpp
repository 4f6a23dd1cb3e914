// The frame buffer's GUI handler over the Windows stand-in: windows of the
// GUI layer painted into real surfaces, the user played through the
// stand-in's driver (clicks, mouse, keys, the clock, menus and message
// boxes from its queues), pixels read back from the windows.
#include "krender/kfbguihandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qxgui/genwnd.h"
#include "qxgui/paintstruct.h"
#include "qxgui/widgets.h"
#include "win32/driver.h"
#include "win32/menu.h"
#include "win32/ui.h"

namespace {

using QX_GUI::GenWnd;

// A window that paints a filled square and records what reaches it.
struct Probe : GenWnd {
  std::vector<std::string> events;
  int timerFired = 0;
  void onDetached() override {}
  int paint(QX_GUI::PaintStruct* ctx) override {
    GenWnd::paint(ctx);
    ctx->setBrush(0x00FF00);
    ctx->setPen(0x0000FF, 1);
    ctx->drawRect(10, 10, 20, 20);
    ctx->setPen(0xFF0000, 2);
    ctx->drawLine(0, 40, 50, 40);
    ctx->setTextColour(0xFFFFFF);
    ctx->setTextBackground(-1);
    ctx->drawText(60, 5, "Kalo", 0, nullptr);
    return 0;
  }
  int onLButtonDown(int x, int y, int ctrl, int shift) override {
    events.push_back("down " + std::to_string(x) + "," + std::to_string(y) + (ctrl ? " ctrl" : "") +
                     (shift ? " shift" : ""));
    return 0;
  }
  int onLButtonUp(int x, int y, int, int) override {
    events.push_back("up " + std::to_string(x) + "," + std::to_string(y));
    return 0;
  }
  int onMouseEnter(int, int, int, int) override {
    events.push_back("enter");
    return 0;
  }
  int onMouseLeave(int, int, int, int) override {
    events.push_back("leave");
    return 0;
  }
  int onKeyDown(int key) override {
    events.push_back("key " + std::to_string(key));
    return 0;
  }
  int onCommand(int code, int id) override {
    events.push_back("command " + std::to_string(code) + " " + std::to_string(id));
    return 0;
  }
  int onTimer(int id) override {
    timerFired++;
    events.push_back("timer " + std::to_string(id));
    return 0;
  }
  int onSize(int w, int h) override {
    events.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
    return -1;
  }
};

class FrameBufferGui : public ::testing::Test {
 protected:
  void SetUp() override {
    gui = KaloRenderer::createFrameBufferGuiHandler();
    ASSERT_EQ(frame.createNative(gui.get(), nullptr, "Frame", 0x1, 0, 0, 0, 0, 300, 200), 0);
    frame.setBackgroundColour(0x202020);
    ASSERT_EQ(probe.createNative(gui.get(), &frame, "", 24, 0, 0, 20, 20, 120, 80), 0);
    probe.setBackgroundColour(0x404040);
    probe.events.clear();
  }
  void TearDown() override {
    win32::ClearUserActions();
    win32::ClearMenuLog();
    win32::ClearMessageBoxLog();
    frame.destroyNative();
    EXPECT_EQ(frame.getNativeWindow(), nullptr);
    EXPECT_EQ(probe.getNativeWindow(), nullptr);
  }
  HWND hwnd(GenWnd& w) { return static_cast<HWND>(w.getNativeWindow()); }
  std::unique_ptr<GUIHandler> gui;
  Probe frame, probe;
};

TEST_F(FrameBufferGui, WindowsPaintIntoTheirSurfaces) {
  probe.redraw(nullptr);
  auto rgb = [](COLORREF c) { return int(GetRValue(c)) << 16 | int(GetGValue(c)) << 8 | int(GetBValue(c)); };
  EXPECT_EQ(rgb(win32::WindowPixel(hwnd(probe), 2, 2)), 0x404040);    // the background
  EXPECT_EQ(rgb(win32::WindowPixel(hwnd(probe), 20, 20)), 0x00FF00);  // the fill
  EXPECT_EQ(rgb(win32::WindowPixel(hwnd(probe), 10, 15)), 0x0000FF);  // the outline
  EXPECT_EQ(rgb(win32::WindowPixel(hwnd(probe), 25, 40)), 0xFF0000);  // a 2-pixel line
  EXPECT_EQ(rgb(win32::WindowPixel(hwnd(probe), 25, 41)), 0xFF0000);
  EXPECT_EQ(rgb(win32::WindowPixel(hwnd(probe), 25, 42)), 0x404040);
  int textPixels = 0;
  for (int y = 5; y < 13; y++)
    for (int x = 60; x < 90; x++) textPixels += rgb(win32::WindowPixel(hwnd(probe), x, y)) == 0xFFFFFF;
  EXPECT_GT(textPixels, 20);  // the bitmap font drew the text
  // Sizes and the layer's view of the window.
  int w = 0, h = 0;
  probe.getClientSize(&w, &h);
  EXPECT_EQ(w, 120);
  EXPECT_EQ(h, 80);
  probe.setRect(5, 6, 100, 50);
  QX_GUI::Rect r;
  probe.getRect(&r);
  EXPECT_EQ(r.x, 5);
  EXPECT_EQ(r.y, 6);
  EXPECT_EQ(r.width, 100);
  EXPECT_EQ(probe.events.back(), "size 100x50");
  // Off-screen contexts read back; a window's context does not.
  QX_GUI::PaintStruct* off = gui->beginOffscreenPaint(4, 4);
  ASSERT_NE(off, nullptr);
  off->setBrush(0x123456);
  off->setPen(-1, 1);
  off->drawRect(0, 0, 4, 4);
  unsigned char px[48] = {};
  EXPECT_EQ(off->readPixels(px, 4, 4), 1);
  EXPECT_EQ(px[0], 0x12);
  EXPECT_EQ(px[47], 0x56);
  gui->endPaint(off);
  EXPECT_EQ(gui->beginOffscreenPaint(0, 10), nullptr);
  EXPECT_EQ(gui->beginOffscreenPaint(1 << 20, 1 << 20), nullptr);
}

TEST_F(FrameBufferGui, TheDriversMouseKeysAndClockReachTheHooks) {
  win32::Mouse(hwnd(probe), WM_MOUSEMOVE, 5, 5);
  win32::Mouse(hwnd(probe), WM_LBUTTONDOWN, 7, 8, MK_CONTROL);
  win32::Mouse(hwnd(probe), WM_LBUTTONUP, 9, 10);
  win32::Mouse(hwnd(frame), WM_MOUSEMOVE, 290, 190);  // out of the probe: it hears a leave
  const std::vector<std::string> mouse = {"enter", "down 7,8 ctrl", "up 9,10", "leave"};
  EXPECT_EQ(probe.events, mouse);
  probe.events.clear();
  // Keys in the layer's codes; page keys of a child window as 0x1000016/17.
  const struct {
    int vk;
    int code;
  } keys[] = {{0x21, 0x1000016}, {0x22, 0x1000017}, {0x25, 316}, {VK_CONTROL, 308}, {VK_DELETE, 127}, {'Z', 90}};
  for (const auto& k : keys) {
    win32::PressKey(k.vk, hwnd(probe));
    kaloPumpMessages();
  }
  std::vector<std::string> expected;
  for (const auto& k : keys) expected.push_back("key " + std::to_string(k.code));
  EXPECT_EQ(probe.events, expected);
  EXPECT_EQ(KaloRenderer::layerKeyCode(0x21, false), 312);
  // Timers run on the driver's clock; a one-shot fires once.
  probe.events.clear();
  QX_GUI::Timer* once = probe.createTimer(7);
  QX_GUI::Timer* again = probe.createTimer(8);
  probe.startTimer(once, 500, 1);
  probe.startTimer(again, 200, 0);
  win32::AdvanceClock(499);
  kaloPumpMessages();
  EXPECT_EQ(probe.events, (std::vector<std::string>{"timer 8", "timer 8"}));
  win32::AdvanceClock(1);
  kaloPumpMessages();
  win32::AdvanceClock(1000);
  kaloPumpMessages();
  int sevens = 0;
  for (const std::string& e : probe.events) sevens += e == "timer 7";
  EXPECT_EQ(sevens, 1);
  probe.stopTimer(again);
  const int fired = probe.timerFired;
  win32::AdvanceClock(1000);
  kaloPumpMessages();
  EXPECT_EQ(probe.timerFired, fired);
  probe.destroyTimer(once);
  probe.destroyTimer(again);
  // Capture follows the layer's calls.
  probe.captureMouse();
  EXPECT_EQ(GetCapture(), hwnd(probe));
  probe.releaseMouse();
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(FrameBufferGui, ControlsMenusAndMessageBoxesAnswerFromTheDriversQueues) {
  // A check box of the layer: the driver's click toggles the native square
  // and the owner hears (1, id).
  struct Box : QX_GUI::CheckboxWnd {
    Box(GenWnd* o) : QX_GUI::CheckboxWnd(o, "Log", 1793) {}
    void onDetached() override {}
  } box(&probe);
  ASSERT_EQ(box.createNative(gui.get(), &probe, "", 0, 0, 0, 0, 50, 100, 20), 0);
  ASSERT_NE(box.square(), nullptr);
  win32::Click(static_cast<HWND>(box.square()->getNativeWindow()));
  EXPECT_EQ(box.getCheck(), 1);
  // A button's press reaches the window it sits in.
  auto* button = new GenWnd;
  button->setClassName("Button");
  ASSERT_EQ(button->createNative(gui.get(), &probe, "Load", 0, 0, 258, 0, 0, 40, 20), 0);
  probe.events.clear();
  win32::Click(static_cast<HWND>(button->getNativeWindow()));
  EXPECT_EQ(probe.events, std::vector<std::string>{"command 4 258"});
  // Text through UTF-16 and back.
  button->setText("Läd");
  char t[16] = {};
  button->getText(t, sizeof t);
  EXPECT_STREQ(t, "Läd");
  // A combo box's entries and their values.
  auto* combo = new GenWnd;
  combo->setClassName("ComboBox");
  ASSERT_EQ(combo->createNative(gui.get(), &probe, "", 0, 0, 3, 0, 25, 80, 20), 0);
  EXPECT_EQ(combo->controlCommand(2, reinterpret_cast<std::intptr_t>("sRGB"), 0), 0);
  EXPECT_EQ(combo->controlCommand(2, reinterpret_cast<std::intptr_t>("ACES"), 0), 1);
  combo->controlCommand(3, 1, 42);
  combo->controlCommand(4, 1, 0);
  EXPECT_EQ(combo->controlCommand(5, 0, 0), 1);
  EXPECT_EQ(combo->controlCommand(6, 1, 0), 42);
  EXPECT_EQ(combo->controlCommand(7, 0, 0), 2);
  probe.events.clear();
  win32::PickComboEntry(static_cast<HWND>(combo->getNativeWindow()), 0);
  EXPECT_EQ(probe.events, std::vector<std::string>{"command 2 3"});
  // A popup menu: the driver's queued command comes back as (id, -1).
  QX_GUI::Menu* menu = probe.createMenu();
  menu->appendItem(1110, "Reset", 0, 1);
  menu->appendSeparator();
  menu->appendItem(21111, "Save Preset", 1, 0);
  menu->checkItem(21111, 1);
  win32::QueueMenuCommand(1110);
  probe.events.clear();
  probe.popupMenu(menu, 10, 12);
  probe.destroyMenu(menu);
  EXPECT_EQ(probe.events, std::vector<std::string>{"command 1110 -1"});
  ASSERT_EQ(win32::MenuLog().size(), 1u);
  const win32::MenuRecord& shown = win32::MenuLog()[0];
  ASSERT_EQ(shown.items.size(), 3u);
  EXPECT_EQ(shown.items[0].text, u"Reset");
  EXPECT_NE(shown.items[2].flags & MF_GRAYED, 0u);
  EXPECT_NE(shown.items[2].flags & MF_CHECKED, 0u);
  // Message boxes: the queued answer; yes is 1.
  win32::QueueMessageBoxAnswer(IDNO);
  EXPECT_EQ(probe.messageBox("Replace?", "Question", 4), 0);
  win32::QueueMessageBoxAnswer(IDYES);
  EXPECT_EQ(probe.messageBox("Replace?", "Question", 4), 1);
  ASSERT_EQ(win32::MessageBoxLog().size(), 2u);
  EXPECT_EQ(win32::MessageBoxLog()[0].caption, u"Question");
  // File dialogs: the queued path, '\' read as '/'.
  win32::QueueFileAnswer(u"C:\\looks\\warm.cube");
  char path[64] = {};
  EXPECT_EQ(probe.openFileDialog(path, sizeof path, "Choose file to load", "Cube (*.cube)\0*.cube\0", 1, nullptr,
                                 nullptr, nullptr),
            1);
  EXPECT_STREQ(path, "C:/looks/warm.cube");
  win32::QueueFileCancel();
  EXPECT_EQ(probe.saveFileDialog(path, sizeof path, "Save", "A\0*.a\0", 1, nullptr, nullptr, nullptr), 0);
  // A name longer than the caller's buffer is refused, not cut to another file.
  const std::u16string longName = u"/looks/" + std::u16string(sizeof path - 12, u'w') + u".cube";
  for (const auto& c : {std::pair<std::u16string, int>{longName, 0}, {longName.substr(1), 1}}) {
    win32::QueueFileAnswer(c.first);
    std::fill(std::begin(path), std::end(path), 'x');
    EXPECT_EQ(probe.saveFileDialog(path, sizeof path, "Save", "A\0*.a\0", 1, nullptr, nullptr, nullptr), c.second);
    EXPECT_EQ(std::strlen(path), c.second ? c.first.size() : 0u);
  }
  box.destroyNative();
}

}  // namespace
