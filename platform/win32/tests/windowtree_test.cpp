// Ancestors, child enumeration and cursor confinement of the window model.
#include "win32/windowtree.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
// Builds small trees of windows and checks that ancestors and child enumeration follow the order
// of creation, then checks that a cursor clip can be set, read back and released. Windows get
// their ids through the menu argument, and the enumeration callback notes those ids in a shared
// list, which a test must clear before each walk.
LRESULT plain(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
HWND make(HWND parent, DWORD style, int id) {
  // Registers the class at the first window only, since a second registration of the name would
  // fail.
  static bool registered = false;
  if (!registered) {
    WNDCLASSW wc;
    wc.lpfnWndProc = plain;
    wc.lpszClassName = u"KaloTreeTest";
    registered = RegisterClassW(&wc) != 0;
  }
  return CreateWindowExW(0, u"KaloTreeTest", u"", style, 0, 0, 10, 10, parent,
                         reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)), nullptr, nullptr);
}
std::vector<int> seen;
// Notes the window first and then returns FALSE at the stop id, so that id is still listed.
BOOL collect(HWND h, LPARAM stopAt) {
  seen.push_back(GetDlgCtrlID(h));
  return GetDlgCtrlID(h) != static_cast<int>(stopAt);
}
}  // namespace

TEST(WindowTree, AncestorsAndChildrenInCreationOrderDepthFirst) {
  HWND top = make(nullptr, WS_OVERLAPPED, 0);
  HWND a = make(top, WS_CHILD, 1);
  HWND a1 = make(a, WS_CHILD, 11);
  HWND b = make(top, WS_CHILD, 2);
  EXPECT_EQ(GetAncestor(a1, GA_ROOT), top);
  EXPECT_EQ(GetAncestor(a1, GA_PARENT), a);
  EXPECT_EQ(GetAncestor(top, GA_ROOT), top);
  EXPECT_EQ(GetAncestor(top, GA_PARENT), nullptr);
  seen.clear();
  EXPECT_TRUE(EnumChildWindows(top, collect, 0));
  EXPECT_EQ(seen, (std::vector<int>{1, 11, 2}));
  seen.clear();
  EnumChildWindows(top, collect, 11);
  EXPECT_EQ(seen, (std::vector<int>{1, 11})) << "FALSE stops the walk";
  DestroyWindow(top);
  // The children went with top, so dead handles answer null and FALSE.
  EXPECT_EQ(GetAncestor(b, GA_ROOT), nullptr);
  EXPECT_FALSE(EnumChildWindows(top, collect, 0));
}

TEST(WindowTree, ClipCursorIsRecordedUntilReleased) {
  RECT r{1, 2, 30, 40}, got{};
  ASSERT_TRUE(ClipCursor(&r));
  ASSERT_TRUE(GetClipCursor(&got));
  EXPECT_EQ(got.left, 1);
  EXPECT_EQ(got.bottom, 40);
  // Null releases the clip, and the reported rectangle is the whole screen again.
  ClipCursor(nullptr);
  GetClipCursor(&got);
  EXPECT_EQ(got.left, 0);
  EXPECT_EQ(got.right, GetSystemMetrics(SM_CXSCREEN));
}
