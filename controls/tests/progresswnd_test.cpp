// The progress window on the stand-in's clock: its texts, the refresh limit,
// the pump and Cancel.
#include "controls/progresswnd.h"

#include <gtest/gtest.h>

#include <string>

#include "win32/driver.h"

namespace {
// At most 255 units and the terminator fit, so a longer window text would come back cut and fail
// its comparison.
std::u16string textOf(HWND h) {
  WCHAR buf[256];
  GetWindowTextW(h, buf, 256);
  return buf;
}

struct ProgressHost : ::testing::Test {
  HWND main = nullptr;
  void SetUp() override {
    // The host's place and size feed the centring test: a window of 400 by 130 in the middle of
    // 800 by 600 starts at (200, 235). Changing them here means changing the numbers there.
    main = CreateWindowExW(0, u"Static", u"Host", WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
    win32::SetClock(50000);
  }
  void TearDown() override {
    DestroyWindow(main);
    kaloPumpMessages();
  }
};
}  // namespace

TEST(ProgressWnd, DurationsShowHoursMinutesAndTenthsOfSeconds) {
  const struct {
    std::uint32_t ms;
    // 3723400 ms is 3600000 + 120000 + 3000 + 400, so one hour, two minutes, 3.4 seconds.
    // 400000000 ms is 111 hours plus 400000 ms, which shows that the hours may take a third digit.
    const char* text;
  } cases[] = {{0, "00:00:00.0"}, {1500, "00:00:01.5"}, {3723400, "01:02:03.4"}, {400000000, "111:06:40.0"}};
  for (const auto& c : cases) {
    char buf[512];
    IUtilsProgressWnd::formatDuration(c.ms, buf, sizeof buf);
    EXPECT_STREQ(buf, c.text);
  }
  // Six bytes hold five characters and the terminator, so the text must end after "01:02".
  char small[6];
  IUtilsProgressWnd::formatDuration(3723400, small, sizeof small);
  EXPECT_STREQ(small, "01:02") << "cut to the buffer";
}

TEST_F(ProgressHost, TheWindowIsBuiltHiddenAndCentredOnItsParent) {
  IUtilsProgressWnd p(main);
  ASSERT_NE(p.hwnd, nullptr);
  EXPECT_FALSE(IsWindowVisible(p.hwnd));
  RECT r;
  GetWindowRect(p.hwnd, &r);
  EXPECT_EQ(r.left, 200);
  EXPECT_EQ(r.top, 235);
  EXPECT_EQ(r.right - r.left, 400);
  EXPECT_EQ(r.bottom - r.top, 130);
  EXPECT_EQ(textOf(p.hwnd), u"Kalo Operation");
  // With wParam 0 the message returns the upper limit of the range, so a full bar stands at 65535.
  EXPECT_EQ(SendMessageW(p.progressBar, PBM_GETRANGE, 0, 0), 0xFFFF);
  HWND cancel = GetDlgItem(p.hwnd, IDCANCEL);
  ASSERT_NE(cancel, nullptr);
  GetWindowRect(cancel, &r);
  // GetWindowRect gives screen coordinates; taking off the window's corner (200, 235) leaves the
  // button's place inside it.
  EXPECT_EQ(r.left - 200, 150);
  EXPECT_EQ(r.top - 235, 105);
  // The bytes E2 80 94 are the UTF-8 form of U+2014, so setText has to convert its argument and
  // not widen it byte by byte.
  p.setText("Caching frame 12 \xE2\x80\x94 voxels");
  EXPECT_EQ(textOf(p.textLabel), u"Caching frame 12 \u2014 voxels");
  p.setText(nullptr);
  EXPECT_EQ(textOf(p.textLabel), u"");
}

TEST_F(ProgressHost, TimesAndTheBarRefreshAtMostTenTimesASecond) {
  IUtilsProgressWnd p(main);
  p.setTotal(10);
  p.startProgress();
  EXPECT_TRUE(IsWindowVisible(p.hwnd));
  EXPECT_FALSE(IsWindowEnabled(main)) << "the host waits";
  EXPECT_EQ(textOf(p.timeLabel), u"[00:00:00.0] [00:00:00.0 est]");
  // Time passes but progress is still 0, so there is nothing to divide by and the estimate stays
  // at zero.
  win32::AdvanceClock(1500);
  p.update();
  EXPECT_EQ(textOf(p.timeLabel), u"[00:00:01.5] [00:00:00.0 est]");
  win32::AdvanceClock(2500);
  // Half the work took 4000 ms, so the whole is put at 4000 * 10 / 5 = 8000 ms. The bar gets 65535
  // * 5 / 10 = 32767.5, cut to 32767.
  p.setProgress(5);
  p.update();
  EXPECT_EQ(textOf(p.timeLabel), u"[00:00:04.0] [00:00:08.0 est]") << "the whole expected duration";
  EXPECT_EQ(SendMessageW(p.progressBar, PBM_GETPOS, 0, 0), 32767);
  // 50 ms later nothing changes; past 100 ms it does.
  win32::AdvanceClock(50);
  p.setProgress(8);
  p.update();
  EXPECT_EQ(textOf(p.timeLabel), u"[00:00:04.0] [00:00:08.0 est]");
  // This makes 101 ms since the last refresh. The elapsed time is 4101 ms and the estimate 4101 *
  // 10 / 8 = 5126 ms, shown as 5.1.
  win32::AdvanceClock(51);
  p.update();
  EXPECT_EQ(textOf(p.timeLabel), u"[00:00:04.1] [00:00:05.1 est]");
  p.setProgress(30);  // more than the total: the bar stays full
  win32::AdvanceClock(101);
  p.update();
  EXPECT_EQ(SendMessageW(p.progressBar, PBM_GETPOS, 0, 0), 65535);
  p.endProgress();
  EXPECT_TRUE(IsWindowEnabled(main));
  EXPECT_FALSE(IsWindowVisible(p.hwnd));
}

TEST_F(ProgressHost, ThePumpSwallowsCloseAndAltAndCancelReachesTheCaller) {
  IUtilsProgressWnd p(main);
  p.setTotal(0);  // no times, but the pump runs
  p.startProgress();
  PostMessageW(p.hwnd, WM_CLOSE, 0, 0);
  PostMessageW(main, WM_SYSKEYDOWN, VK_MENU, 0);
  PostMessageW(main, WM_USER + 3, 0, 0);
  p.update();
  MSG m;
  // PeekMessageW fills m when it finds something, and the && keeps m from being read otherwise.
  // WM_PAINT is let through because it is produced for as long as a window has an invalid region.
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE) && m.message != WM_PAINT) << "all taken";
  EXPECT_TRUE(IsWindow(p.hwnd)) << "the close request was dropped";
  EXPECT_EQ(textOf(p.timeLabel), u"");
  // Cancel clicked while the job runs: the next pump shows the host again.
  PostMessageW(p.hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  // A marker queued behind the Cancel command. It is still there at the end of the test, so the
  // pump has to stop at Cancel instead of emptying the queue.
  PostMessageW(main, WM_USER + 4, 0, 0);
  p.update();
  EXPECT_EQ(p.getAbort(), 1);
  EXPECT_TRUE(IsWindowEnabled(main));
  EXPECT_FALSE(IsWindowVisible(p.hwnd));
  // ... and after it update returns at once: the rest stays queued.
  p.update();
  ASSERT_TRUE(PeekMessageW(&m, main, WM_USER + 4, WM_USER + 4, PM_REMOVE));
  // The button itself.
  p.startProgress();
  EXPECT_EQ(p.getAbort(), 0) << "a new start clears it";
  // No update runs between the click and the query, so the click itself has to set the flag.
  win32::Click(GetDlgItem(p.hwnd, IDCANCEL));
  EXPECT_EQ(p.queryAbort(), 1);
  // Asks through the base class, as a job does that knows nothing but the callback.
  EXPECT_EQ(static_cast<KUtils::ProgressCallback&>(p).getAbort(), 1);
}
