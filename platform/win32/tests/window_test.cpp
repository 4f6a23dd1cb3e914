// The window model: classes, creation messages, geometry, focus and capture,
// the message queue and modal loops, timers on the driver's clock, menus,
// the clipboard, the common dialogs and cursors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "win32/clipboard.h"
#include "win32/commdlg.h"
#include "win32/dlgtemplate.h"
#include "win32/driver.h"
#include "win32/memory.h"
#include "win32/menu.h"

namespace {
// Exercises the window model by making windows, acting as the user through the win32:: driver
// calls and checking the messages and state that result. Windows of the fixture's class share one
// procedure, which appends what it receives to a list; tests clear that list just before the step
// they check, because creation and focus changes add to it as well. User actions, menu commands
// and dialog answers are queued before the call that consumes them, since such a call returns only
// when it is over. Time passes only as a test moves the driver's clock. Controls that report to a
// parent get a parent class with a procedure that notes the command or scroll.
struct Seen {
  HWND hwnd;
  UINT msg;
  WPARAM w;
  LPARAM l;
};
// Holds messages in order of arrival, from all windows of the recording class together. A handle
// in it may belong to a window that is already destroyed, so it is good for comparing only.
std::vector<Seen> seen;
void* createParam = nullptr;
// Client size from the latest WM_SIZE of any recording window. It starts at -1 so that a WM_SIZE
// that never came is not taken for an empty window.
SIZE createdSize{-1, -1};

LRESULT recordingProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  // For these two messages lParam points to a CREATESTRUCTW that lives only as long as the
  // message, so the parameter is copied out here.
  if (msg == WM_NCCREATE || msg == WM_CREATE) createParam = reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams;
  if (msg == WM_SIZE)
    createdSize = SIZE{LOWORD(static_cast<std::uintptr_t>(l)), HIWORD(static_cast<std::uintptr_t>(l))};
  // The creation messages stay out of the list, but the WM_SIZE sent while a window is created
  // goes in.
  if (msg != WM_NCCREATE && msg != WM_CREATE) seen.push_back({h, msg, w, l});
  return DefWindowProcW(h, msg, w, l);
}

class WindowModel : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = recordingProc;
    wc.lpszClassName = u"KaloRecording";
    // A class background can be a system colour index plus one instead of a brush; the one added
    // keeps index 0 apart from "no background".
    wc.hbrBackground = reinterpret_cast<void*>(static_cast<std::uintptr_t>(COLOR_BTNFACE + 1));
    RegisterClassW(&wc);
    seen.clear();
    win32::ClearUserActions();
  }
  void TearDown() override {
    UnregisterClassW(u"KaloRecording", nullptr);
    // Delivers what is still posted, so that a message left by one test does not turn up in the
    // next.
    kaloPumpMessages();
    win32::ClearUserActions();
  }
  // The sizes are those of the whole window, frame included. With a parent the menu argument
  // carries the control id, here 7; without one it is 0, meaning no menu. The parent is a true
  // parent only when the style has WS_CHILD, otherwise an owner.
  HWND make(DWORD style, HWND parent = nullptr, int x = 0, int y = 0, int w = 100, int h = 50, DWORD ex = 0) {
    return CreateWindowExW(ex, u"KaloRecording", u"t", style, x, y, w, h, parent,
                           reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(parent ? 7 : 0)), nullptr, nullptr);
  }
  // Picks one window's messages out of the shared list and keeps their order, so a test can check
  // a window while others are receiving too.
  std::vector<UINT> messages(HWND h) {
    std::vector<UINT> m;
    for (const Seen& s : seen)
      if (s.hwnd == h) m.push_back(s.msg);
    return m;
  }
};

// Builds a captioned box with the given number of buttons. Ids count up from IDOK (1), so with two
// buttons the second has id 2, which is IDCANCEL, and matches its title.
std::vector<BYTE> dialogBytes(int buttons) {
  win32::DialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION | DS_SETFONT;
  t.cx = 100;
  t.cy = 40;
  t.title = u"Box";
  t.pointSize = 8;
  t.typeface = u"MS Shell Dlg";
  for (int i = 0; i < buttons; ++i) {
    win32::DialogItem it;
    it.style = WS_VISIBLE | WS_TABSTOP;
    it.id = static_cast<DWORD>(IDOK + i);
    it.className = u"Button";
    it.title = i ? u"Cancel" : u"OK";
    t.items.push_back(it);
  }
  return win32::BuildDialogTemplate(t);
}

// Ends the dialog with 100 plus the command id, so the result names the button: OK gives 101 and
// Cancel 102, both distinct from the -1 of a dialog that could not be made.
INT_PTR endOnCommand(HWND d, UINT msg, WPARAM w, LPARAM) {
  if (msg == WM_INITDIALOG) return TRUE;
  if (msg == WM_COMMAND) {
    EndDialog(d, 100 + LOWORD(w));
    return TRUE;
  }
  return FALSE;
}
}  // namespace

TEST_F(WindowModel, ClassesRegisterOnceAndCreationSendsItsMessagesInOrder) {
  WNDCLASSW again{};
  again.lpfnWndProc = recordingProc;
  // The fixture has already registered this name in mixed case, so the lower-case spelling counts
  // as a duplicate and gets 0.
  again.lpszClassName = u"kalorecording";
  EXPECT_EQ(RegisterClassW(&again), 0) << "class names ignore case";
  WNDCLASSW info{};
  ASSERT_TRUE(GetClassInfoW(nullptr, u"KALORECORDING", &info));
  EXPECT_EQ(info.lpfnWndProc, recordingProc);

  int marker = 0;
  HWND h = CreateWindowExW(0, u"KaloRecording", u"t", WS_VISIBLE, 0, 0, 80, 30, nullptr, nullptr, nullptr, &marker);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(createParam, &marker);
  // The window has no frame style, so its client area is the full 80 by 30 asked for.
  EXPECT_EQ(createdSize.cx, 80);
  EXPECT_EQ(createdSize.cy, 30);
  // The class keeps the value as registered, colour index plus one, and does not swap it for a
  // brush handle.
  EXPECT_EQ(GetClassLongPtrW(h, GCLP_HBRBACKGROUND), static_cast<ULONG_PTR>(COLOR_BTNFACE + 1));
  // The surface takes the class background.
  EXPECT_EQ(win32::WindowPixel(h, 5, 5), GetSysColor(COLOR_BTNFACE));
  DestroyWindow(h);
}

// A top-level window given a window is owned by it, shows on its own, and
// with a sizing frame is never sized below what its procedure asks; a class
// registered with a small icon keeps it (the large one without one).
TEST_F(WindowModel, OwnedWindowsShowOnTheirOwnAndKeepTheirTrackingSize) {
  WNDCLASSEXW ex;
  ex.style = CS_DBLCLKS;
  ex.cbWndExtra = 8;
  // Only a lambda without captures converts to a plain window procedure. It answers
  // WM_GETMINMAXINFO with 120 by 90 and leaves the rest to the default.
  ex.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_GETMINMAXINFO) {
      reinterpret_cast<MINMAXINFO*>(l)->ptMinTrackSize = POINT{120, 90};
      return 0;
    }
    return DefWindowProcW(h, m, w, l);
  };
  // Only the large icon is set, so the query for the small one below has to come back with this
  // same 7.
  ex.hIcon = reinterpret_cast<HICON>(std::intptr_t(7));
  ex.lpszClassName = u"KaloOwnedSizing";
  WNDCLASSEXW wrongSize = ex;
  // cbSize is the one field in which the two structures differ, so the refusal here and the
  // success after it both turn on that field.
  wrongSize.cbSize = sizeof(WNDCLASSW);
  EXPECT_EQ(RegisterClassExW(&wrongSize), 0);
  ASSERT_NE(RegisterClassExW(&ex), 0);
  HWND owner =
      CreateWindowExW(0, u"KaloRecording", u"owner", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  HWND w = CreateWindowExW(0, u"KaloOwnedSizing", u"owned", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 20, 300, 200, owner,
                           nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(reinterpret_cast<HWND>(GetWindowLongPtrW(w, GWLP_HWNDPARENT)), owner);
  EXPECT_TRUE(IsWindowVisible(w)) << "its owner hidden";
  EXPECT_EQ(GetClassLongPtrW(w, GCLP_HICONSM), ULONG_PTR(7));
  EXPECT_EQ(GetClassLongPtrW(w, GCL_CBWNDEXTRA), 8u);
  EXPECT_EQ(GetClassLongPtrW(w, GCL_STYLE), ULONG_PTR(CS_DBLCLKS));
  // Each side is held to its minimum on its own: 119 by 500 becomes 120 by 500, while 400 by 90
  // stays, since 90 is exactly the least height.
  struct Case {
    int cx, cy, wantX, wantY;
  } cases[] = {{40, 40, 120, 90}, {119, 500, 120, 500}, {400, 90, 400, 90}};
  RECT r{};
  for (const Case& k : cases) {
    SetWindowPos(w, nullptr, 0, 0, k.cx, k.cy, SWP_NOMOVE | SWP_NOZORDER);
    GetWindowRect(w, &r);
    EXPECT_EQ(r.right - r.left, k.wantX) << k.cx;
    EXPECT_EQ(r.bottom - r.top, k.wantY) << k.cy;
  }
  // A child has no tracking size of its own and shows only with its parent.
  HWND child = CreateWindowExW(0, u"KaloOwnedSizing", u"", WS_CHILD | WS_VISIBLE | WS_THICKFRAME, 0, 0, 30, 30, owner,
                               nullptr, nullptr, nullptr);
  // The child has the sizing frame and the same procedure that asks for 120 by 90, yet it takes 20
  // by 20: the minimum is not applied to WS_CHILD windows.
  SetWindowPos(child, nullptr, 0, 0, 20, 20, SWP_NOMOVE | SWP_NOZORDER);
  GetWindowRect(child, &r);
  EXPECT_EQ(r.right - r.left, 20);
  EXPECT_FALSE(IsWindowVisible(child));
  DestroyWindow(owner);
  UnregisterClassW(u"KaloOwnedSizing", nullptr);
}

TEST_F(WindowModel, FramesFollowTheStyleAndChildrenMapToTheScreen) {
  // The frame field holds four thicknesses (left, top, right, bottom), not a rectangle on the
  // screen.
  struct Case {
    DWORD style, ex;
    RECT frame;
  } cases[] = {{0, 0, {0, 0, 0, 0}},
               {WS_CAPTION | WS_SYSMENU, 0, {3, 26, 3, 3}},
               {WS_CAPTION | WS_SYSMENU, WS_EX_TOOLWINDOW, {3, 23, 3, 3}},
               {WS_THICKFRAME, WS_EX_CLIENTEDGE, {10, 10, 10, 10}},
               {WS_BORDER, 0, {1, 1, 1, 1}}};
  for (const Case& c : cases) {
    // The wanted client area, 300 by 50 at 100,100, is grown to a window rectangle. With a caption
    // and system menu it becomes 97,74 to 403,153, which is 306 by 79. A window made with that
    // rectangle must give the same client area back, so the two calculations have to agree; the
    // client height also covers the bottom edge, which is not compared directly.
    RECT r{100, 100, 400, 150};
    AdjustWindowRectEx(&r, c.style, FALSE, c.ex);
    EXPECT_EQ(r.left, 100 - c.frame.left);
    EXPECT_EQ(r.top, 100 - c.frame.top);
    EXPECT_EQ(r.right, 400 + c.frame.right);
    HWND h = make(c.style, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, c.ex);
    RECT client;
    GetClientRect(h, &client);
    EXPECT_EQ(client.right, 300);
    EXPECT_EQ(client.bottom, 50);
    POINT p{0, 0};
    ClientToScreen(h, &p);
    EXPECT_EQ(p.x, 100);
    EXPECT_EQ(p.y, 100);
    DestroyWindow(h);
  }
  HWND top = make(WS_CAPTION, nullptr, 10, 20, 200, 200);
  HWND child = make(WS_CHILD | WS_VISIBLE, top, 5, 6, 30, 20);
  RECT wr;
  GetWindowRect(child, &wr);
  // Screen position is the parent's position, plus the parent's frame, plus the child's offset in
  // the client area: 18 across and 52 down.
  EXPECT_EQ(wr.left, 10 + 3 + 5);
  EXPECT_EQ(wr.top, 20 + 26 + 6);
  POINT pts[1] = {{1, 2}};
  // The child sits at 5,6 in its parent's client area, so its point 1,2 becomes 6,8 there.
  MapWindowPoints(child, top, pts, 1);
  EXPECT_EQ(pts[0].x, 6);
  EXPECT_EQ(pts[0].y, 8);
  seen.clear();
  // SWP_NOMOVE makes the 0,0 given here meaningless. The child must keep its place and hear of the
  // new size only, with no message about a move.
  SetWindowPos(child, nullptr, 0, 0, 40, 25, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(createdSize.cx, 40);
  EXPECT_EQ(createdSize.cy, 25);
  GetWindowRect(child, &wr);
  EXPECT_EQ(wr.left, 18) << "no move";
  EXPECT_EQ(messages(child), std::vector<UINT>{WM_SIZE});
  DestroyWindow(top);
}

TEST_F(WindowModel, DestructionReachesParentsFirstAndForgetsFocusCaptureAndTimers) {
  HWND top = make(0);
  HWND child = make(WS_CHILD, top);
  HWND grandchild = make(WS_CHILD, child);
  SetFocus(grandchild);
  SetCapture(child);
  SetTimer(top, 1, 10, nullptr);
  seen.clear();
  // Taken while all three windows exist, so that the count afterwards shows the descendants went
  // along with the top one.
  const int before = win32::LiveWindowCount();
  DestroyWindow(top);
  // Losing focus and capture may add messages of its own, so only the two kinds that show the
  // order are kept.
  std::vector<std::pair<HWND, UINT>> order;
  for (const Seen& s : seen)
    if (s.msg == WM_DESTROY || s.msg == WM_NCDESTROY) order.push_back({s.hwnd, s.msg});
  // WM_DESTROY goes down the tree while the children still exist; WM_NCDESTROY comes back up, so a
  // parent gets its last message after its children have had theirs.
  const std::vector<std::pair<HWND, UINT>> expected{{top, WM_DESTROY},        {child, WM_DESTROY},
                                                    {grandchild, WM_DESTROY}, {grandchild, WM_NCDESTROY},
                                                    {child, WM_NCDESTROY},    {top, WM_NCDESTROY}};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(win32::LiveWindowCount(), before - 3);
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_EQ(GetCapture(), nullptr);
  seen.clear();
  // The timer had a period of 10, so had it outlived its window, 100 would have been time enough
  // for it to fire repeatedly.
  win32::AdvanceClock(100);
  EXPECT_TRUE(seen.empty());
}

TEST_F(WindowModel, FocusAndCaptureTellBothWindows) {
  HWND a = make(0), b = make(0);
  SetFocus(a);
  seen.clear();
  // SetFocus returns the window that had the focus. The loser is told before the winner, so the
  // order of the two entries matters as well as their number.
  EXPECT_EQ(SetFocus(b), a);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].hwnd, a);
  EXPECT_EQ(seen[0].msg, WM_KILLFOCUS);
  EXPECT_EQ(seen[1].hwnd, b);
  EXPECT_EQ(seen[1].msg, WM_SETFOCUS);
  EXPECT_EQ(GetFocus(), b);
  SetCapture(a);
  seen.clear();
  EXPECT_EQ(SetCapture(b), a);
  EXPECT_EQ(messages(a), std::vector<UINT>{WM_CAPTURECHANGED});
  ReleaseCapture();
  EXPECT_EQ(GetCapture(), nullptr);
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST_F(WindowModel, TimersFireFromTheDriversClockInTimeOrder) {
  HWND h = make(0);
  // The clock is set before the timers are, because their due times count from the moment they are
  // set.
  win32::SetClock(5000);
  SetTimer(h, 1, 100, nullptr);
  SetTimer(h, 2, 250, nullptr);
  SetTimer(h, 3, 1, nullptr);  // raised to the shortest period
  // Killed before the clock moves, so id 3 must be missing from the fired list, and killing it a
  // second time must fail.
  KillTimer(h, 3);
  seen.clear();
  win32::AdvanceClock(99);
  EXPECT_TRUE(seen.empty());
  win32::AdvanceClock(401);
  std::vector<WPARAM> fired;
  for (const Seen& s : seen)
    if (s.msg == WM_TIMER) fired.push_back(s.w);
  // Starting from 5000, timer 1 is due at 5100, 5200, 5300, 5400 and 5500, and timer 2 at 5250 and
  // 5500. One large step of the clock must therefore still give each firing separately and in
  // order of time, with both due at 5500 at the end.
  EXPECT_EQ(fired, (std::vector<WPARAM>{1, 1, 2, 1, 1, 1, 2})) << "at a tie the older timer first";
  EXPECT_EQ(GetTickCount(), 5500u);
  EXPECT_FALSE(KillTimer(h, 3));
  DestroyWindow(h);
}

TEST_F(WindowModel, KeysReachTheFocusWindowThroughTheQueueAndEditsTakeCharacters) {
  HWND top = make(0);
  HWND edit = CreateWindowExW(0, u"Edit", u"ab", WS_CHILD, 0, 0, 50, 10, top,
                              reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(9)), nullptr, nullptr);
  // PressKey is given no window below, so the keys go wherever the focus is.
  SetFocus(edit);
  std::vector<UINT> got;
  auto pump = [&] {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      got.push_back(m.message);
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  };
  win32::SetKeyDown(VK_SHIFT, true);
  // The high bit of the state means "down", which makes the signed result negative.
  EXPECT_LT(GetKeyState(VK_SHIFT), 0);
  win32::PressKey('C');
  // The first key is pumped while Shift is still held and gives a capital C; the later keys are
  // pressed and pumped after its release.
  pump();
  win32::SetKeyDown(VK_SHIFT, false);
  win32::PressKey('D');
  win32::PressKey(VK_BACK);
  win32::PressKey('E');
  pump();
  // The queue holds key-down and key-up; translating puts each character
  // right after its key-down.
  EXPECT_EQ(got, (std::vector<UINT>{WM_KEYDOWN, WM_CHAR, WM_KEYUP, WM_KEYDOWN, WM_CHAR, WM_KEYUP, WM_KEYDOWN, WM_CHAR,
                                    WM_KEYUP, WM_KEYDOWN, WM_CHAR, WM_KEYUP}));
  WCHAR buf[16];
  GetWindowTextW(edit, buf, 16);
  // The text goes from ab to abC, then abCd, back to abC by the backspace, then abCe. Backspace
  // comes as a WM_CHAR too, so all four keys give three messages each.
  EXPECT_EQ(std::u16string(buf), u"abCe");
  EXPECT_GE(GetKeyState(VK_SHIFT), 0);
  DestroyWindow(top);
}

TEST_F(WindowModel, ModalDialogsRunTheUsersActionsAndCloseWhenNoneAreLeft) {
  const std::vector<BYTE> bytes = dialogBytes(2);
  // The template is put in a GlobalAlloc block of exactly its size; the shortened copy further
  // down depends on the block's size being the limit for reading.
  auto* block = static_cast<BYTE*>(GlobalAlloc(GPTR, bytes.size()));
  std::memcpy(block, bytes.data(), bytes.size());
  auto* tmpl = reinterpret_cast<const DLGTEMPLATE*>(block);
  HWND owner = make(WS_VISIBLE);

  HWND during = nullptr;
  bool ownerDisabled = false;
  // Queued before the dialog is opened, because the call that opens it does not return until the
  // dialog has ended. The action runs inside the modal loop and notes what holds only then: the
  // dialog's handle and the disabled owner.
  win32::QueueUserAction([&] {
    during = win32::ModalDialog();
    ownerDisabled = !IsWindowEnabled(owner);
    win32::Click(GetDlgItem(during, IDCANCEL));
  });
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, tmpl, owner, endOnCommand, 0), 100 + IDCANCEL);
  ASSERT_NE(during, nullptr);
  EXPECT_TRUE(ownerDisabled);
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_FALSE(IsWindow(during)) << "the dialog is gone when the call returns";

  // Enter presses the default button.
  win32::QueueUserAction([] {
    // The key is aimed at the OK button, yet the result is 102 and not 101, because this message
    // has made Cancel the default.
    SendMessageW(win32::ModalDialog(), DM_SETDEFID, IDCANCEL, 0);
    win32::PressKey(VK_RETURN, GetDlgItem(win32::ModalDialog(), IDOK));
  });
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, tmpl, owner, endOnCommand, 0), 100 + IDCANCEL);
  // Nobody answers: the close box is Cancel.
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, tmpl, owner, endOnCommand, 0), 100 + IDCANCEL);

  // A template cut short by its block is refused, not read past.
  auto* cut = static_cast<BYTE*>(GlobalAlloc(GPTR, bytes.size() - 6));
  std::memcpy(cut, bytes.data(), bytes.size() - 6);
  // The missing six bytes belong to the last item, so the template's head still reads well and the
  // fault shows only at its end.
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, reinterpret_cast<const DLGTEMPLATE*>(cut), owner, endOnCommand, 0), -1);
  GlobalFree(cut);
  GlobalFree(block);
  DestroyWindow(owner);
}

TEST_F(WindowModel, GetMessageEndsWhenNothingIsLeftToHappen) {
  HWND h = make(WS_VISIBLE);
  MSG m;
  ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, WM_PAINT) << "an invalid window is painted once the queue is empty";
  // The default procedure validates the window on WM_PAINT. Were this left out, the window would
  // stay invalid and the next GetMessageW would give WM_PAINT again.
  DispatchMessageW(&m);
  int ran = 0;
  // The action runs only once GetMessageW finds nothing to deliver, and the message it posts is
  // then returned by that same call.
  win32::QueueUserAction([&] {
    ++ran;
    PostMessageW(h, WM_USER + 5, 1, 2);
  });
  ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, WM_USER + 5u);
  EXPECT_EQ(ran, 1);
  // With no message, paint or user action left, the call gives WM_QUIT and FALSE where it would
  // otherwise wait for ever.
  EXPECT_FALSE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, WM_QUIT);
  DestroyWindow(h);
}

TEST_F(WindowModel, PopupMenusAnswerTheQueuedCommandIfTheMenuOffersIt) {
  HWND h = make(0);
  HMENU sub = CreatePopupMenu();
  AppendMenuW(sub, MF_STRING, 11, u"Eleven");
  AppendMenuW(sub, MF_STRING | MF_GRAYED, 12, u"Twelve");
  HMENU bar = CreateMenu();
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), u"fd");
  win32::ClearMenuLog();

  // The choice is queued first, since TrackPopupMenu takes it while it runs.
  win32::QueueMenuCommand(11);
  EXPECT_TRUE(TrackPopupMenu(sub, 0, 30, 40, 0, h, nullptr));
  // Without TPM_RETURNCMD the choice is posted, not sent. Clearing after the call and before the
  // pump proves that, and also drops whatever was sent during tracking.
  seen.clear();
  kaloPumpMessages();
  ASSERT_EQ(messages(h), std::vector<UINT>{WM_COMMAND});
  EXPECT_EQ(LOWORD(seen[0].w), 11);

  win32::QueueMenuCommand(11);
  EXPECT_EQ(TrackPopupMenu(bar, TPM_RETURNCMD, 0, 0, 0, h, nullptr), 11) << "found in the submenu";
  win32::QueueMenuCommand(12);
  EXPECT_EQ(TrackPopupMenu(sub, TPM_RETURNCMD, 0, 0, 0, h, nullptr), 0) << "a greyed item cannot be picked";
  EXPECT_EQ(TrackPopupMenu(sub, TPM_RETURNCMD, 0, 0, 0, h, nullptr), 0) << "nothing queued: dismissed";

  const auto& log = win32::MenuLog();
  // All four calls are logged, those that picked nothing included.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].x, 30);
  EXPECT_EQ(log[0].y, 40);
  ASSERT_EQ(log[1].items.size(), 1u);
  EXPECT_EQ(log[1].items[0].text, u"fd");
  ASSERT_EQ(log[1].items[0].popup.size(), 2u);
  EXPECT_EQ(log[1].items[0].popup[1].text, u"Twelve");
  EXPECT_EQ(LoadMenuW(nullptr, MAKEINTRESOURCEW(5)), nullptr);
  EXPECT_TRUE(DestroyMenu(bar));
  // Destroying the bar destroyed the submenu attached to it, so that handle is already dead here.
  EXPECT_FALSE(DestroyMenu(sub)) << "the bar owned its submenu";
  DestroyWindow(h);
}

TEST(Clipboard, HoldsWhatIsPlacedWhileOpenAndOwnsIt) {
  HBITMAP a = CreateBitmap(2, 2, 1, 32, nullptr);
  // A refused bitmap still belongs to the caller, which is why the same handle can be offered
  // again below.
  EXPECT_EQ(SetClipboardData(CF_BITMAP, a), nullptr) << "not open";
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_FALSE(OpenClipboard(nullptr));
  EXPECT_TRUE(EmptyClipboard());
  // Success returns the handle and passes ownership to the clipboard, so the test must not free
  // the bitmap from here on.
  EXPECT_EQ(SetClipboardData(CF_BITMAP, a), a);
  EXPECT_TRUE(CloseClipboard());
  EXPECT_EQ(win32::ClipboardBitmap(), a);
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_BITMAP));
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  EXPECT_EQ(win32::ClipboardBitmap(), nullptr);
  EXPECT_FALSE(DeleteObject(a)) << "emptying the clipboard deleted it";
}

TEST(CommonDialogs, AnswersComeFromTheQueueAndShortBuffersAreReported) {
  win32::ClearCommonDialogLog();
  CHOOSECOLORW cc;
  cc.rgbResult = RGB(1, 2, 3);
  cc.Flags = CC_RGBINIT;
  win32::QueueColourAnswer(RGB(9, 8, 7));
  EXPECT_TRUE(ChooseColorW(&cc));
  EXPECT_EQ(cc.rgbResult, RGB(9, 8, 7));
  EXPECT_FALSE(ChooseColorW(&cc)) << "nothing queued: cancelled";
  ASSERT_EQ(win32::CommonDialogLog().size(), 2u);
  // The dialog overwrites rgbResult with its answer, so the log has to hold the colour as it was
  // on the way in.
  EXPECT_EQ(win32::CommonDialogLog()[0].initialColour, RGB(1, 2, 3));

  WCHAR file[12] = u"in.grd";
  OPENFILENAMEW ofn;
  ofn.lpstrFile = file;
  ofn.nMaxFile = 12;
  // The filter is pairs of name and pattern, each ended by a zero, and an empty string closes the
  // list: the written \0 ends the last pattern and the literal's own terminator closes it.
  ofn.lpstrFilter = u"Gradients\0*.grd\0All\0*.*\0";
  win32::QueueFileAnswer(u"/tmp/a.grd");
  ASSERT_TRUE(GetSaveFileNameW(&ofn));
  EXPECT_EQ(std::u16string(file), u"/tmp/a.grd");
  // In /tmp/a.grd the file name starts at index 5, after the last slash, and the extension at
  // index 7, after the dot.
  EXPECT_EQ(ofn.nFileOffset, 5);
  EXPECT_EQ(ofn.nFileExtension, 7);
  win32::QueueFileAnswer(u"/a/much/longer/path.grd");
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
  // The path has 23 characters, 24 with its terminator, and the buffer holds 12. The first element
  // then carries the size needed in place of a character.
  EXPECT_EQ(file[0], 24);
  win32::QueueFileCancel();
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  // A cancel returns FALSE just as a failure does; only the extended error tells them apart, so
  // the earlier buffer error must not linger.
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  const auto& log = win32::CommonDialogLog();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[2].kind, win32::CommonDialogRecord::Save);
  EXPECT_EQ(log[2].initialFile, u"in.grd");
  EXPECT_EQ(log[2].filter, u"Gradients|*.grd|All|*.*");
}

TEST(Cursors, SystemCursorsAreSharedAndCreatedOnesKeepTheirPlanes) {
  EXPECT_EQ(LoadCursorW(nullptr, IDC_ARROW), LoadCursorW(nullptr, IDC_ARROW));
  EXPECT_NE(LoadCursorW(nullptr, IDC_ARROW), LoadCursorW(nullptr, IDC_HAND));
  // A plane of 32 by 32 pixels at one bit each takes 32 * 32 / 8 = 128 bytes.
  std::vector<BYTE> andPlane(128, 0xFF), xorPlane(128, 0);
  // One byte differs from the rest, so the comparison below would notice a plane that was merely
  // zeroed.
  xorPlane[5] = 0x3C;
  HCURSOR c = CreateCursor(nullptr, 16, 16, 32, 32, andPlane.data(), xorPlane.data());
  ASSERT_NE(c, nullptr);
  const win32::CursorInfo* info = win32::CursorOf(c);
  EXPECT_EQ(info->hotX, 16);
  EXPECT_EQ(info->xorPlane, xorPlane);
  EXPECT_FALSE(info->system);
  SetCursor(c);
  EXPECT_EQ(GetCursor(), c);
  EXPECT_TRUE(DestroyCursor(c));
  // Destroying the cursor in use also unsets it, so no dead handle is given out.
  EXPECT_EQ(GetCursor(), nullptr);
  // System cursors are shared, so destroying one is refused.
  EXPECT_FALSE(DestroyCursor(LoadCursorW(nullptr, IDC_ARROW)));
}

TEST(ListBox, ItemsAndSelectionsWithTheirBounds) {
  HWND parent = CreateWindowExW(0, u"Static", u"", 0, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  HWND list = CreateWindowExW(0, u"ListBox", u"", WS_CHILD, 0, 0, 50, 50, parent, nullptr, nullptr, nullptr);
  EXPECT_EQ(SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"a")), 0);
  EXPECT_EQ(SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"bc")), 1);
  EXPECT_EQ(SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"d")), 2);
  // The indices run from 0 to 2, so 3 is the first one out of range.
  EXPECT_EQ(SendMessageW(list, LB_SETSEL, TRUE, 3), LB_ERR);
  // Index -1 means all items; with item 1 deselected next, items 0 and 2 remain.
  EXPECT_EQ(SendMessageW(list, LB_SETSEL, TRUE, -1), 0);
  SendMessageW(list, LB_SETSEL, FALSE, 1);
  int picked[4] = {-1, -1, -1, -1};
  // wParam is the room in the array. Two items are selected but only one may be written, so the
  // second slot keeps its -1.
  EXPECT_EQ(SendMessageW(list, LB_GETSELITEMS, 1, reinterpret_cast<LPARAM>(picked)), 1) << "no more than asked";
  EXPECT_EQ(picked[1], -1);
  EXPECT_EQ(SendMessageW(list, LB_GETSELITEMS, 4, reinterpret_cast<LPARAM>(picked)), 2);
  EXPECT_EQ(picked[1], 2);
  EXPECT_EQ(SendMessageW(list, LB_GETSELCOUNT, 0, 0), 2);
  EXPECT_EQ(SendMessageW(list, LB_GETTEXTLEN, 1, 0), 2);
  EXPECT_EQ(SendMessageW(list, LB_GETTEXT, 5, 0), LB_ERR);
  // Automatic radio buttons of one parent: one checked at a time.
  HWND r1 =
      CreateWindowExW(0, u"Button", u"", WS_CHILD | BS_AUTORADIOBUTTON, 0, 0, 5, 5, parent, nullptr, nullptr, nullptr);
  HWND r2 =
      CreateWindowExW(0, u"Button", u"", WS_CHILD | BS_AUTORADIOBUTTON, 0, 0, 5, 5, parent, nullptr, nullptr, nullptr);
  win32::Click(r1);
  win32::Click(r2);
  EXPECT_EQ(SendMessageW(r1, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessageW(r2, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), 17);
  DestroyWindow(parent);
}

namespace {
// A plain window procedure has no place for state of its own, so it and the test share this list
// of WM_COMMAND parameters through a function.
std::vector<std::pair<WPARAM, LPARAM>>& comboCommands() {
  static std::vector<std::pair<WPARAM, LPARAM>> heard;
  return heard;
}
LRESULT comboParentProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_COMMAND) comboCommands().emplace_back(w, l);
  return DefWindowProcW(h, msg, w, l);
}
}  // namespace

TEST(ComboBox, EntriesAndTheUsersPickReachTheParent) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = comboParentProc;
  wc.lpszClassName = u"KaloComboParent";
  RegisterClassW(&wc);
  HWND parent = CreateWindowExW(0, u"KaloComboParent", u"", 0, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  HWND combo = CreateWindowExW(0, u"ComboBox", u"", WS_CHILD, 0, 0, 50, 50, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(61009)), nullptr, nullptr);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"low")), 0);
  EXPECT_EQ(SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"high")), 1);
  EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 2);
  EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 1, 0), 1);
  // An index out of range fails and also clears the selection: entry 1 was selected, and the next
  // query finds none.
  EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 5, 0), CB_ERR);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  WCHAR text[8] = {};
  // The result is the length without the terminator.
  EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(text)), 4);
  EXPECT_EQ(std::u16string(text), u"high");
  comboCommands().clear();
  // Acts as the user, which is what notifies the parent: the low word carries the control id, the
  // high word the notification, and lParam the combo box.
  win32::PickComboEntry(combo, 0);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
  ASSERT_EQ(comboCommands().size(), 1u);
  EXPECT_EQ(comboCommands()[0].first, MAKEWPARAM(61009, CBN_SELCHANGE));
  EXPECT_EQ(comboCommands()[0].second, reinterpret_cast<LPARAM>(combo));
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 0);
  DestroyWindow(parent);
}

// A scroll-bar control keeps its thumb inside its range; a user's scroll
// tells the parent the code, the thumb position and the control.
TEST_F(WindowModel, ScrollBarsKeepTheirThumbInRangeAndTellTheirParent) {
  // Static because the window procedure below is a lambda without captures and could not reach a
  // local; cleared for the same reason, as it outlives the test.
  static std::vector<std::pair<WPARAM, LPARAM>> told;
  told.clear();
  WNDCLASSW wc{};
  wc.lpszClassName = u"ScrollParent";
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_VSCROLL) told.push_back({w, l});
    return DefWindowProcW(h, m, w, l);
  };
  RegisterClassW(&wc);
  HWND parent = CreateWindowExW(0, u"ScrollParent", u"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  HWND bar =
      CreateWindowExW(0, u"ScrollBar", u"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 90, parent, nullptr, nullptr, nullptr);
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(SetScrollRange(bar, SB_CTL, 0, 10, TRUE));
  // SetScrollPos returns the previous position, 0, while the 14 asked for is held to the range's
  // upper end, 10.
  EXPECT_EQ(SetScrollPos(bar, SB_CTL, 14, TRUE), 0);
  EXPECT_EQ(GetScrollPos(bar, SB_CTL), 10);
  SetScrollRange(bar, SB_CTL, 0, 4, TRUE);
  EXPECT_EQ(GetScrollPos(bar, SB_CTL), 4) << "a narrower range takes the thumb with it";
  int lo = -1, hi = -1;
  EXPECT_TRUE(GetScrollRange(bar, SB_CTL, &lo, &hi));
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 4);
  EXPECT_FALSE(SetScrollRange(bar, 0, 0, 4, TRUE)) << "only the control's own bar";
  win32::Scroll(bar, SB_THUMBTRACK, 3);
  win32::Scroll(bar, SB_LINEDOWN);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(LOWORD(told[0].first), SB_THUMBTRACK);
  EXPECT_EQ(HIWORD(told[0].first), 3);
  EXPECT_EQ(told[0].second, reinterpret_cast<LPARAM>(bar));
  EXPECT_EQ(LOWORD(told[1].first), SB_LINEDOWN);
  // The thumb stood at 4 before the two scrolls. Tracking put it at 3, and the line-down was
  // reported without moving it, so stepping is left to the parent.
  EXPECT_EQ(GetScrollPos(bar, SB_CTL), 3);
  EnableWindow(bar, FALSE);
  win32::Scroll(bar, SB_LINEDOWN);
  EXPECT_EQ(told.size(), 2u) << "a disabled bar does not scroll";
  DestroyWindow(parent);
  UnregisterClassW(u"ScrollParent", nullptr);
}

TEST(WindowOwner, ATopLevelWindowsOwnerIsSetAndForgottenWithIt) {
  HWND owner = CreateWindowExW(0, u"Edit", u"owner", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HWND owned = CreateWindowExW(0, u"Edit", u"owned", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(GetWindowLongPtrW(owned, GWLP_HWNDPARENT), 0);
  // The call returns the value it replaces, and there was no owner before.
  EXPECT_EQ(SetWindowLongPtrW(owned, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner)), 0);
  EXPECT_EQ(GetWindowLongPtrW(owned, GWLP_HWNDPARENT), reinterpret_cast<LONG_PTR>(owner));
  // An owner that is gone is no owner.
  DestroyWindow(owner);
  EXPECT_EQ(GetWindowLongPtrW(owned, GWLP_HWNDPARENT), 0);
  DestroyWindow(owned);
}
