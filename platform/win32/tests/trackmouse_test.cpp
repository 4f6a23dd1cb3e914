// TrackMouseEvent: one leave report when the driver's mouse leaves the
// tracked window, none after a cancel, and a new request ending the old.
#include <gtest/gtest.h>

#include <vector>

#include "win32/driver.h"
#include "win32/ui.h"

namespace {

// Moves a driven mouse over two windows, each 40 by 20, whose shared procedure appends the window
// to this list on WM_MOUSELEAVE, so the list tells who was told and in what order. The fixture
// empties the list before it creates the windows. A test then places a request with track and
// moves the mouse with win32::Mouse.
std::vector<HWND> leaves;

LRESULT leaveProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_MOUSELEAVE) leaves.push_back(h);
  return DefWindowProcW(h, msg, w, l);
}

class TrackMouse : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = leaveProc;
    wc.lpszClassName = u"KaloLeaves";
    RegisterClassW(&wc);
    leaves.clear();
    a = CreateWindowExW(0, u"KaloLeaves", u"a", WS_VISIBLE, 0, 0, 40, 20, nullptr, nullptr, nullptr, nullptr);
    b = CreateWindowExW(0, u"KaloLeaves", u"b", WS_VISIBLE, 60, 0, 40, 20, nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    DestroyWindow(a);
    DestroyWindow(b);
    UnregisterClassW(u"KaloLeaves", nullptr);
  }
  bool track(HWND h, DWORD flags) {
    TRACKMOUSEEVENT t{sizeof(TRACKMOUSEEVENT), flags, h, 0};
    return TrackMouseEvent(&t) != FALSE;
  }
  HWND a = nullptr, b = nullptr;
};

TEST_F(TrackMouse, LeavingReportsOnce) {
  ASSERT_TRUE(track(a, TME_LEAVE));
  win32::Mouse(a, WM_MOUSEMOVE, 5, 5);
  // The window is 40 by 20, so 39,19 is its last inside pixel and x = 40 is the first outside.
  win32::Mouse(a, WM_MOUSEMOVE, 39, 19);
  EXPECT_TRUE(leaves.empty());
  win32::Mouse(a, WM_MOUSEMOVE, 40, 5);  // past the right edge
  ASSERT_EQ(leaves, std::vector<HWND>{a});
  win32::Mouse(b, WM_MOUSEMOVE, 5, 5);
  EXPECT_EQ(leaves.size(), 1u) << "one report per request";
  ASSERT_TRUE(track(a, TME_LEAVE));
  win32::Mouse(b, WM_MOUSEMOVE, 6, 5);  // another window
  EXPECT_EQ(leaves, (std::vector<HWND>{a, a}));
}

TEST_F(TrackMouse, CancelAndSecondRequests) {
  ASSERT_TRUE(track(a, TME_LEAVE));
  ASSERT_TRUE(track(a, TME_LEAVE | TME_CANCEL));
  win32::Mouse(b, WM_MOUSEMOVE, 5, 5);
  EXPECT_TRUE(leaves.empty());
  ASSERT_TRUE(track(a, TME_LEAVE));
  ASSERT_TRUE(track(b, TME_LEAVE));  // a's request ends with its report
  EXPECT_EQ(leaves, std::vector<HWND>{a});
  // A cbSize of 3 does not match the structure, so the call must fail, as must a null pointer.
  // Neither may disturb b's pending request, which the next move still ends with a report.
  TRACKMOUSEEVENT wrong{3, TME_LEAVE, a, 0};
  EXPECT_FALSE(TrackMouseEvent(&wrong));
  EXPECT_FALSE(TrackMouseEvent(nullptr));
  win32::Mouse(a, WM_MOUSEMOVE, 5, 5);
  EXPECT_EQ(leaves, (std::vector<HWND>{a, b}));
  // A destroyed tracked window is told nothing.
  ASSERT_TRUE(track(b, TME_LEAVE));
  DestroyWindow(b);
  b = nullptr;
  win32::Mouse(a, WM_MOUSEMOVE, 6, 5);
  EXPECT_EQ(leaves.size(), 2u);
}

}  // namespace
