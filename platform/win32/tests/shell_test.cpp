// Shell launches are recorded; only web addresses are opened as URLs.
#include <gtest/gtest.h>

#include "win32/driver.h"
#include "win32/shell.h"
#include "win32/ui.h"

// Checks which targets ShellExecuteA refuses and that refused launches are logged too, then drops
// files on a window and reads them back in its window procedure. Both tests clear their record
// first, so that repeated runs start empty.
TEST(Shell, OnlyHttpAndHttpsUrlsAreOpenedAndEveryLaunchIsRecorded) {
  win32::ClearShellLog();
  // The scheme is matched without regard to case, and the colon of a drive letter must not be
  // taken for a scheme.
  const struct {
    const char* file;
    bool refused;
  } cases[] = {{"http://kalo.example/help", false}, {"HTTPS://kalo.example/help?x=1", false},
               {"file:///etc/passwd", true},        {"javascript:alert(1)", true},
               {"ms-settings:privacy", true},       {"\\\\server\\share\\tool.exe", false},
               {"C:\\docs\\readme.txt", false},     {"notes.txt", false}};
  for (const auto& c : cases) {
    // The returned handle is really a number: above 32 means success.
    const auto r = reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", c.file, "-x", nullptr, SW_SHOWDEFAULT));
    if (c.refused)
      EXPECT_EQ(r, SE_ERR_ACCESSDENIED) << c.file;
    else
      EXPECT_GT(r, 32) << c.file;
  }
  const auto& log = win32::ShellLog();
  // Has to stop here on a mismatch, since the loop uses one index for both lists.
  ASSERT_EQ(log.size(), std::size(cases));
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].refused, cases[i].refused) << cases[i].file;
    EXPECT_EQ(log[i].verb, u"open");
    EXPECT_EQ(log[i].parameters, u"-x");
  }
  EXPECT_EQ(log[0].file, u"http://kalo.example/help");
  EXPECT_LE(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, u"open", nullptr, nullptr, nullptr, 0)), 32);
}

TEST(FileDrops, OnlyAWindowThatAcceptsFilesGetsThemAndReadsThemBack) {
  // Static because a lambda used as a window procedure cannot capture locals.
  static std::vector<std::u16string> heard;
  heard.clear();
  WNDCLASSW wc{};
  wc.lpfnWndProc = [](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg != WM_DROPFILES) return DefWindowProcW(h, msg, w, l);
    auto drop = reinterpret_cast<HDROP>(w);
    // The index 0xFFFFFFFF asks for the number of files.
    const UINT n = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0);
    for (UINT i = 0; i < n; i++) {
      WCHAR buf[4] = {};
      const UINT len = DragQueryFileW(drop, i, nullptr, 0);
      const UINT copied = DragQueryFileW(drop, i, buf, 4);  // at most three characters
      // "/a.osl" has 6 characters, of which 3 fit beside the terminator, giving "/a.:63".
      heard.push_back(std::u16string(buf) + u":" + static_cast<char16_t>(u'0' + len) +
                      static_cast<char16_t>(u'0' + copied));
    }
    EXPECT_EQ(DragQueryFileW(drop, n, nullptr, 0), 0u);
    // Releases the drop, so no query may follow.
    DragFinish(drop);
    return 0;
  };
  wc.lpszClassName = u"KaloDropTarget";
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(0, u"KaloDropTarget", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(win32::DropFiles(w, {u"/a.osl"}));
  DragAcceptFiles(w, TRUE);
  EXPECT_TRUE(win32::DropFiles(w, {u"/a.osl", u"/b"}));
  // Also shows that the refused first drop never reached the window.
  EXPECT_EQ(heard, (std::vector<std::u16string>{u"/a.:63", u"/b:22"}));
  DragAcceptFiles(w, FALSE);
  EXPECT_FALSE(win32::DropFiles(w, {u"/a.osl"}));
  DestroyWindow(w);
}
