// A layer window tied to a window of the Windows stand-in's model (a host
// dialog): its paint reaches the model window's pixels, the driver's mouse
// and keys reach its hooks, and either side may go first.
#include "qxgui/guithread.h"
#include "win32/driver.h"
#include "wxfixture.h"

namespace {

::testing::Environment* const display = WxTest::registerDisplay();

using QX_GUI::GenWnd;
using WxTest::gui;

struct Tied : GenWnd {
  std::vector<std::pair<int, int>> downs;
  std::vector<int> keys;
  int detached = 0;
  void onDetached() override { ++detached; }
  int wantsPaint(QX_GUI::PaintStruct*) override { return 1; }
  int onLButtonDown(int x, int y, int, int) override {
    downs.emplace_back(x, y);
    return -1;
  }
  int onKeyDown(int key) override {
    keys.push_back(key);
    return -1;
  }
};

HWND hostWindow() {
  static bool registered = false;
  if (!registered) {
    WNDCLASSW wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"KaloGuiHostPanel";
    RegisterClassW(&wc);
    registered = true;
  }
  return CreateWindowExW(0, u"KaloGuiHostPanel", u"host", WS_VISIBLE | WS_POPUP, 0, 0, 80, 40, nullptr, nullptr,
                         nullptr, nullptr);
}

TEST(ModelWindows, TiedWindowPaintsIntoTheModelAndGetsItsInput) {
  ASSERT_NE(gui(), nullptr);
  HWND hwnd = hostWindow();
  ASSERT_TRUE(IsWindow(hwnd));
  Tied t;
  t.attachNative(gui(), hwnd, 0);
  ASSERT_EQ(t.getKind(), QX_GUI::kindWrapped);
  EXPECT_EQ(t.getNativeHandle(), hwnd);
  int w = 0, h = 0;
  t.getClientSize(&w, &h);
  EXPECT_EQ(w, 80);
  EXPECT_EQ(h, 40);
  t.setBackgroundColour(0x00FF00);
  t.invalidate(nullptr, 1);
  UpdateWindow(hwnd);
  EXPECT_EQ(win32::WindowPixel(hwnd, 10, 10), RGB(0, 255, 0));
  EXPECT_EQ(win32::WindowPixel(hwnd, 79, 39), RGB(0, 255, 0));
  win32::Mouse(hwnd, WM_LBUTTONDOWN, 5, 6);
  ASSERT_EQ(t.downs.size(), 1u);
  EXPECT_EQ(t.downs[0], std::make_pair(5, 6));
  win32::PressKey('A', hwnd);
  QX_GUI::runHostMessageLoop(20);
  EXPECT_EQ(t.keys, std::vector<int>{'A'});
  // The tie goes; the model window stays and no longer reaches the window.
  EXPECT_EQ(t.destroyNative(), -1);
  EXPECT_EQ(t.detached, 1);
  EXPECT_EQ(t.getNativeWindow(), nullptr);
  EXPECT_TRUE(IsWindow(hwnd));
  win32::Mouse(hwnd, WM_LBUTTONDOWN, 7, 7);
  EXPECT_EQ(t.downs.size(), 1u);
  // A model window can be tied again, and only once at a time.
  Tied again, twice;
  again.attachNative(gui(), hwnd, 0);
  twice.attachNative(gui(), hwnd, 0);
  EXPECT_NE(again.getNativeWindow(), nullptr);
  EXPECT_EQ(twice.getNativeWindow(), nullptr);
  // The model window goes first: the layer window loses its tie.
  DestroyWindow(hwnd);
  EXPECT_EQ(again.getNativeWindow(), nullptr);
  EXPECT_EQ(again.detached, 1);
  EXPECT_EQ(again.getHandler(), nullptr);
}

TEST(ModelWindows, NoModelWindowNoTie) {
  ASSERT_NE(gui(), nullptr);
  Tied t;
  t.attachNative(gui(), reinterpret_cast<void*>(0x1234), 0);
  EXPECT_EQ(t.getNativeWindow(), nullptr);
  EXPECT_NE(t.getKind(), QX_GUI::kindWrapped);
}

}  // namespace
