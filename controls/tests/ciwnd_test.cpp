// The window framework through the Windows stand-in: classes registered
// once, objects from factories or their creators, messages routed to the
// object's operations, destruction, painting through the back buffer, the
// focus frame, popups, notifications, cursors and the text prompt.
#include "controls/ciwnd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win32/dlgtemplate.h"
#include "win32/driver.h"
#include "win32/memory.h"
#include "win32/menu.h"

namespace {
// Log of what the Probe windows received, in order. It outlives a test, so SetUp clears it, and
// several tests clear it again after creating a window to drop the create and size entries.
std::vector<std::string> events;
// Probe constructions minus destructions. Tests compare it with a value taken beforehand, so a
// missing delete leaves it too high and a double delete too low.
int liveObjects = 0;

// Turns each operation the framework calls into a line of events, so one vector comparison checks
// which operations ran, with what arguments and in what order.
struct Probe : CIWnd {
  Probe() { ++liveObjects; }
  ~Probe() override { --liveObjects; }
  void onCreate(CREATESTRUCTW*) override { events.push_back("create"); }
  void onDestroy() override { events.push_back("destroy"); }
  // The fill marks a 2 by 2 square in the back buffer. Its colour has red in the low byte, so the
  // painting test reads it back from the window as RGB(255, 0, 0).
  void onPaint(PAINTSTRUCT*) override {
    events.push_back("paint");
    backBuffer.fillRect(0, 0, 2, 2, 0x000000FF);
  }
  void onLButtonDown(POINT p, WPARAM) override { events.push_back("ldown " + at(p)); }
  void onLButtonUp(POINT p, WPARAM) override { events.push_back("lup " + at(p)); }
  void onRButtonDown(POINT p, WPARAM) override { events.push_back("rdown " + at(p)); }
  void onMouseMove(POINT p, WPARAM) override { events.push_back("move " + at(p)); }
  void onMouseWheel(POINT p, int keys, int delta) override {
    events.push_back("wheel " + at(p) + " " + std::to_string(keys) + " " + std::to_string(delta));
  }
  void onSize(int w, int h, WPARAM) override {
    events.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
  }
  void onCommand(int id) override { events.push_back("command " + std::to_string(id)); }
  void onTimer(UINT_PTR id) override { events.push_back("timer " + std::to_string(id)); }
  void onKeyDown(std::uint32_t k, std::uint32_t) override { events.push_back("key " + std::to_string(k)); }
  // Runs ahead of the normal routing. A non-zero result ends the message there; 0 lets it go on
  // with whatever msg and w now hold, which is why they come by reference. WM_USER + 2 therefore
  // shows up in the log as "command 77".
  int preTranslate(UINT& msg, WPARAM& w, LPARAM&) override {
    if (msg == WM_USER + 1) return 1;                  // swallowed
    if (msg == WM_USER + 2) msg = WM_COMMAND, w = 77;  // rewritten
    return 0;
  }
  static std::string at(POINT p) { return std::to_string(p.x) + "," + std::to_string(p.y); }
};

// The object made here belongs to its window and is deleted when that window is destroyed, unlike
// a Probe a test declares itself.
CIWnd* probeFactory() { return new Probe(); }

// Win32 accepts a system colour index plus one in place of a class background brush. The added one
// keeps index 0 apart from a null brush, and no GDI object is made that would need deleting.
HBRUSH sysBrush(int index) { return reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(index + 1)); }

class Framework : public ::testing::Test {
 protected:
  void SetUp() override {
    events.clear();
    win32::ClearUserActions();
    // Runs before every test in the fixture; this is harmless because registering a known name
    // again changes nothing.
    CIWnd::registerClass(nullptr, u"KaloProbeControl", probeFactory, sysBrush(COLOR_WINDOW));
  }
  void TearDown() override {
    // Works off messages still queued, so that they do not reach the log of the next test.
    kaloPumpMessages();
    win32::ClearUserActions();
  }
};
}  // namespace

TEST_F(Framework, AClassIsRegisteredOnceAndItsFactoryMakesTheObjectsOfItsWindows) {
  const int classes = CIWnd::classCount();
  // The different brush makes this more than an identical repeat: the name alone decides that the
  // class is already known.
  CIWnd::registerClass(nullptr, u"KaloProbeControl", probeFactory, sysBrush(COLOR_BTNFACE));
  EXPECT_EQ(CIWnd::classCount(), classes);
  EXPECT_EQ(CIWnd::findClass(u"KaloProbeControl"), probeFactory);
  EXPECT_EQ(CIWnd::findClass(u"kaloprobecontrol"), nullptr) << "the registry compares exactly";
  const std::u16string longName(64, u'x');
  CIWnd::registerClass(nullptr, longName.c_str(), probeFactory, nullptr);
  EXPECT_EQ(CIWnd::findClass(longName.c_str()), nullptr) << "a name the record cannot hold";
  EXPECT_EQ(CIWnd::classCount(), classes);

  // A dialog whose control is of the class: the factory's object lives and
  // dies with the window.
  win32::DialogTemplate t;
  t.cx = 100;
  t.cy = 60;
  win32::DialogItem item;
  item.className = u"KaloProbeControl";
  item.id = 5;
  item.style = WS_VISIBLE;
  item.cx = 40;
  item.cy = 30;
  t.items.push_back(item);
  const DLGTEMPLATE* tmpl = win32::NewDialogTemplate(win32::BuildDialogTemplate(t));
  // Baselines for the counts below, taken before the dialog creates its control.
  const int before = liveObjects, windows = CIWnd::windowCount();
  HWND dlg = CreateDialogIndirectParamW(nullptr, tmpl, nullptr, nullptr, 0);
  ASSERT_NE(dlg, nullptr);
  HWND control = GetDlgItem(dlg, 5);
  CIWnd* obj = CIWnd::fromHandle(control);
  ASSERT_NE(obj, nullptr);
  EXPECT_NE(dynamic_cast<Probe*>(obj), nullptr);
  EXPECT_EQ(obj->hwnd, control);
  EXPECT_EQ(obj->backBuffer.width, 40) << "sized at creation";
  EXPECT_EQ(liveObjects, before + 1);
  EXPECT_EQ(CIWnd::windowCount(), windows + 1);
  DestroyWindow(dlg);
  EXPECT_EQ(liveObjects, before) << "deleted at WM_DESTROY";
  EXPECT_EQ(CIWnd::windowCount(), windows);
  // The old handle must no longer lead to an object, since the Probe behind it has been deleted.
  EXPECT_EQ(CIWnd::fromHandle(control), nullptr);
  win32::ReleaseDialogTemplate(tmpl);
  // The size entry comes from creation itself and follows create; nothing here resizes the
  // control.
  EXPECT_EQ(events, (std::vector<std::string>{"create", "size 40x30", "destroy"}));
}

// A class taken back is gone; another taken back
// later changes nothing, and it can be registered again.
TEST_F(Framework, AClassTakenBackIsGoneAndCanComeBack) {
  const int classes = CIWnd::classCount();
  CIWnd::registerClass(nullptr, u"KaloProbeLoaned", probeFactory, sysBrush(COLOR_WINDOW));
  ASSERT_EQ(CIWnd::classCount(), classes + 1);
  ASSERT_NE(CIWnd::findClass(u"KaloProbeLoaned"), nullptr);
  CIWnd::unregisterClass(nullptr, u"KaloProbeLoaned");
  EXPECT_EQ(CIWnd::classCount(), classes);
  EXPECT_EQ(CIWnd::findClass(u"KaloProbeLoaned"), nullptr);
  // The name is already gone and the next call passes null; neither may lower the count or disturb
  // another class.
  CIWnd::unregisterClass(nullptr, u"KaloProbeLoaned");
  CIWnd::unregisterClass(nullptr, nullptr);
  EXPECT_EQ(CIWnd::classCount(), classes);
  CIWnd::registerClass(nullptr, u"KaloProbeLoaned", probeFactory, sysBrush(COLOR_WINDOW));
  EXPECT_NE(CIWnd::findClass(u"KaloProbeLoaned"), nullptr);
  EXPECT_NE(CIWnd::findClass(u"KaloProbeControl"), nullptr) << "the others stay";
  CIWnd::unregisterClass(nullptr, u"KaloProbeLoaned");
}

TEST_F(Framework, SuppliedObjectsOutliveTheirWindowsAndDeletingOneEndsItsWindow) {
  const int before = liveObjects;
  {
    // Lives on the stack, so the framework must never delete it. kSupplied, checked below, marks
    // such an object.
    Probe p;
    ASSERT_TRUE(p.createAt(10, 10, 60, 40, u"probe", nullptr, WS_CAPTION, 0, sysBrush(COLOR_WINDOW)));
    EXPECT_FALSE(p.createAt(10, 10, 60, 40, u"again", nullptr, 0, 0, nullptr)) << "one window per object";
    RECT r;
    GetClientRect(p.hwnd, &r);
    EXPECT_EQ(r.right, 60) << "with a style the size is the client's";
    EXPECT_TRUE(p.flags & CIWnd::kSupplied);
    HWND h = p.hwnd;
    DestroyWindow(h);
    EXPECT_EQ(liveObjects, before + 1) << "the creator's object is not deleted";
    EXPECT_EQ(CIWnd::fromHandle(h), nullptr);
  }
  // The reverse direction: here the object goes first, and its destructor has to destroy the
  // window that is still open.
  Probe* q = new Probe();
  ASSERT_TRUE(q->create(50, 30, u"q", nullptr, 0, 0, nullptr));
  HWND h = q->hwnd;
  RECT r;
  GetClientRect(h, &r);
  EXPECT_EQ(r.right, 50) << "style 0: the outer size";
  delete q;
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(liveObjects, before);
  // A factory's object deleted by hand takes its window along, once.
  HWND owned = CreateWindowExW(0, u"KaloProbeControl", u"", 0, 0, 0, 20, 20, nullptr, nullptr, nullptr, nullptr);
  // Deleting the object destroys the window, whose own destruction would normally delete a
  // factory's object. A second delete would bring liveObjects below the baseline.
  delete CIWnd::fromHandle(owned);
  EXPECT_FALSE(IsWindow(owned));
  EXPECT_EQ(liveObjects, before);
}

TEST_F(Framework, MessagesReachTheObjectsOperationsWithFlippedPoints) {
  Probe p;
  ASSERT_TRUE(p.createAt(100, 200, 40, 30, u"p", nullptr, 0, 0, nullptr));
  events.clear();
  win32::Mouse(p.hwnd, WM_LBUTTONDOWN, 3, 4, MK_LBUTTON);
  EXPECT_TRUE(p.flags & CIWnd::kLeftDown);
  EXPECT_EQ(GetFocus(), p.hwnd) << "a click takes the focus";
  // The last argument holds the button state and lacks MK_LBUTTON, so the framework drops
  // kLeftDown even though no button-up message came.
  win32::Mouse(p.hwnd, WM_MOUSEMOVE, 5, 6, 0);
  EXPECT_FALSE(p.flags & CIWnd::kLeftDown) << "the move says the button is up";
  // From here on y counts from the bottom row: the client area is 30 high, so y becomes 29 - y.
  // The release at 0 is logged as 29, and the press at 29 as 0.
  p.backBuffer.flags |= CIWnd::BackBuffer::kYUp;
  win32::Mouse(p.hwnd, WM_LBUTTONUP, 3, 0, 0);
  win32::Mouse(p.hwnd, WM_RBUTTONDOWN, 0, 29, MK_RBUTTON);
  // The high word of wParam is the signed wheel step, so -120 must survive the trip through an
  // unsigned WORD. The low word arrives as the keys, and MK_SHIFT is 4.
  win32::Mouse(p.hwnd, WM_MOUSEWHEEL, 7, 29, MAKEWPARAM(MK_SHIFT, static_cast<WORD>(-120)));
  SendMessageW(p.hwnd, WM_COMMAND, MAKEWPARAM(12, BN_CLICKED), 0);
  // Swallowed by preTranslate, so it leaves no entry in the expected log.
  SendMessageW(p.hwnd, WM_USER + 1, 0, 0);
  SendMessageW(p.hwnd, WM_USER + 2, 0, 0);
  SetTimer(p.hwnd, 9, 50, nullptr);
  win32::AdvanceClock(50);
  KillTimer(p.hwnd, 9);
  SendMessageW(p.hwnd, WM_KEYDOWN, 'A', 0);
  SetWindowPos(p.hwnd, nullptr, 0, 0, 20, 10, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(p.backBuffer.width, 20);
  EXPECT_EQ(events, (std::vector<std::string>{"ldown 3,4", "move 5,6", "lup 3,29", "rdown 0,0", "wheel 7,0 4 -120",
                                              "command 12", "command 77", "timer 9", "key 65", "size 20x10"}));
  DestroyWindow(p.hwnd);
}

TEST_F(Framework, PaintingDrawsIntoTheBackBufferWhenDirtyAndCopiesItToTheWindow) {
  Probe p;
  ASSERT_TRUE(p.createAt(0, 0, 8, 6, u"p", nullptr, WS_VISIBLE, 0, nullptr));
  events.clear();
  UpdateWindow(p.hwnd);
  // Nobody marked the buffer dirty by hand: a new back buffer starts out dirty, so the first
  // update calls onPaint, and the flag is cleared afterwards.
  EXPECT_EQ(events, std::vector<std::string>{"paint"});
  EXPECT_EQ(win32::WindowPixel(p.hwnd, 1, 1), RGB(255, 0, 0));
  EXPECT_FALSE(p.backBuffer.flags & CIWnd::BackBuffer::kDirty);
  // Clean: the copy alone.
  p.backBuffer.fillRect(4, 4, 1, 1, 0x0000FF00);
  InvalidateRect(p.hwnd, nullptr, FALSE);
  UpdateWindow(p.hwnd);
  // Still the one entry from before: drawing into the buffer did not mark it dirty, so the update
  // skipped onPaint and only copied the pixels.
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(win32::WindowPixel(p.hwnd, 4, 4), RGB(0, 255, 0));
  std::string error;
  EXPECT_TRUE(win32::WriteWindowPng(p.hwnd, std::string(::testing::TempDir()) + "/ciwnd_paint.png", error)) << error;
  DestroyWindow(p.hwnd);
}

TEST_F(Framework, TheClassKeepsTheBackgroundOfTheFirstCreate) {
  CIWnd a, b;
  // Both windows share one window class, which an earlier test may already have created with
  // another brush. The check below therefore compares b with a and not with COLOR_BTNSHADOW.
  ASSERT_TRUE(a.createAt(0, 0, 4, 4, u"a", nullptr, 0, 0, sysBrush(COLOR_BTNSHADOW)));
  ASSERT_TRUE(b.createAt(0, 0, 4, 4, u"b", nullptr, 0, 0, sysBrush(COLOR_HIGHLIGHT)));
  // The back buffer keeps the window from erasing: ask the class itself.
  EXPECT_EQ(GetClassLongPtrW(b.hwnd, GCLP_HBRBACKGROUND), GetClassLongPtrW(a.hwnd, GCLP_HBRBACKGROUND));
  EXPECT_EQ(SendMessageW(b.hwnd, WM_ERASEBKGND, 0, 0), 1) << "with a back buffer nothing is erased";
  DestroyWindow(a.hwnd);
  DestroyWindow(b.hwnd);
}

TEST_F(Framework, FocusFramesAreDrawnOnTheParentAndTakenAwayAgain) {
  CIWnd parent, child;
  ASSERT_TRUE(parent.createAt(0, 0, 30, 20, u"parent", nullptr, 0, 0, nullptr));
  child.createAt(4, 4, 10, 8, u"child", parent.hwnd, WS_CHILD | WS_VISIBLE, 0, nullptr);
  ASSERT_NE(child.hwnd, nullptr);
  const COLORREF before = win32::WindowPixel(parent.hwnd, 4, 4);
  SetFocus(child.hwnd);
  // The child's top left corner is at 4, 4 in the parent. The frame inverts the pixels there, so
  // drawing it a second time when the focus leaves restores them.
  EXPECT_EQ(win32::WindowPixel(parent.hwnd, 4, 4), before ^ 0x00FFFFFF) << "the frame's corner";
  EXPECT_EQ(win32::WindowPixel(parent.hwnd, 6, 6), before) << "inside";
  SetFocus(nullptr);
  EXPECT_EQ(win32::WindowPixel(parent.hwnd, 4, 4), before);
  DestroyWindow(parent.hwnd);
}

TEST_F(Framework, NotificationsCarryTheRecordAndAnswerWhatTheParentLeft) {
  struct Parent : CIWnd {
    UINT code = 0;
    UINT_PTR id = 0;
    HWND from = nullptr;
    int preTranslate(UINT& msg, WPARAM&, LPARAM& l) override {
      if (msg != WM_NOTIFY) return 0;
      auto* rec = reinterpret_cast<NMHDR*>(l);
      code = rec->code;
      id = rec->idFrom;
      from = rec->hwndFrom;
      // The 64-bit value sits directly behind the NMHDR in the same record. The parent overwrites
      // it in place, and notifyParent returns what it finds there afterwards.
      auto* value = reinterpret_cast<std::uint64_t*>(rec + 1);
      *value = *value * 2 + 1;
      return 1;
    }
  } parent;
  ASSERT_TRUE(parent.createAt(0, 0, 30, 20, u"parent", nullptr, 0, 0, nullptr));
  CIWnd child;
  child.createAt(0, 0, 5, 5, u"child", parent.hwnd, WS_CHILD, 0, nullptr);
  SetWindowLongPtrW(child.hwnd, GWLP_ID, 4321);
  // The value needs more than 32 bits, so a cut on the way in or out would show: 0x100000000
  // doubled plus one is 0x200000001.
  EXPECT_EQ(child.notifyParent(0xFFFFFF00u, 0x100000000ull), 0x200000001ull);
  EXPECT_EQ(parent.code, 0xFFFFFF00u);
  EXPECT_EQ(parent.id, 4321u);
  EXPECT_EQ(parent.from, child.hwnd);
  DestroyWindow(parent.hwnd);
}

TEST_F(Framework, PopupMenusShowAtTheFlippedScreenPointAndCommandTheOwner) {
  Probe p;
  ASSERT_TRUE(p.createAt(100, 50, 40, 30, u"p", nullptr, 0, 0, nullptr));
  HMENU popup = CreatePopupMenu();
  AppendMenuW(popup, MF_STRING, 31, u"Delete point");
  win32::ClearMenuLog();
  // Chosen in advance, because no user is there to pick an item while the menu is up.
  win32::QueueMenuCommand(31);
  p.backBuffer.flags |= CIWnd::BackBuffer::kYUp;
  events.clear();
  EXPECT_TRUE(p.showPopupMenu(POINT{5, 0}, popup, nullptr));
  // The chosen command arrives as a queued message, so events stays empty until the queue is
  // pumped.
  kaloPumpMessages();
  ASSERT_EQ(win32::MenuLog().size(), 1u);
  EXPECT_EQ(win32::MenuLog()[0].x, 105);
  // With kYUp, client y 0 is row 29 of 30; the window's top at 50 brings it to 79 on the screen.
  EXPECT_EQ(win32::MenuLog()[0].y, 50 + 29);
  EXPECT_EQ(events, std::vector<std::string>{"command 31"});
  EXPECT_EQ(p.showMenuResource(POINT{0, 0}, 7, nullptr), 0) << "no such menu";
  DestroyMenu(popup);
  DestroyWindow(p.hwnd);
}

TEST_F(Framework, HandCursorsAreMadeOnceAndOtherIndexesHaveNone) {
  for (int i : {2, 3, 7, -1}) EXPECT_EQ(getCursor(i), nullptr) << i;
  HCURSOR open = getCursor(0), closed = getCursor(1);
  ASSERT_NE(open, nullptr);
  ASSERT_NE(closed, nullptr);
  // The same handle comes back on each call, so callers share the cursor and must not destroy it.
  EXPECT_EQ(getCursor(0), open);
  EXPECT_EQ(getCursor(1), closed);
  const win32::CursorInfo* a = win32::CursorOf(open);
  const win32::CursorInfo* b = win32::CursorOf(closed);
  EXPECT_EQ(a->hotX, 16);
  EXPECT_EQ(a->hotY, 16);
  EXPECT_EQ(a->andPlane.size(), 128u);
  EXPECT_NE(a->andPlane, b->andPlane) << "an open hand and a fist";
}

TEST_F(Framework, ThePromptCopiesTheTextOnEnterAndLeavesItOnEscape) {
  WCHAR text[8] = u"old";
  // Looks the edit control up at each use, because the prompt window exists only while promptText
  // is running.
  auto edit = [] { return GetDlgItem(FindWindowW(u"CIWndInstantable", u"Name"), 254); };
  // Queued beforehand, since promptText does not return until its own message loop ends; the
  // typing happens inside that loop.
  win32::QueueUserAction([&] {
    win32::TypeText(edit(), u"a longer name");
    win32::PressKey(VK_RETURN, edit());
  });
  // The result is 1 for Enter, for Escape and for no answer alike, so only the buffer tells
  // whether the text was taken.
  EXPECT_EQ(promptText(u"Name", text, 8, nullptr), 1);
  // Eight units hold seven characters and the terminator. The typed text also replaced "old"
  // instead of being added to it.
  EXPECT_EQ(std::u16string(text), u"a longe") << "cut to the buffer";
  win32::QueueUserAction([&] {
    win32::TypeText(edit(), u"other");
    win32::PressKey(VK_ESCAPE, edit());
  });
  EXPECT_EQ(promptText(u"Name", text, 8, nullptr), 1);
  EXPECT_EQ(std::u16string(text), u"a longe");
  EXPECT_EQ(FindWindowW(u"CIWndInstantable", u"Name"), nullptr) << "the prompt is gone";
  // Nobody answers: the loop ends, the buffer stays.
  EXPECT_EQ(promptText(u"Name", text, 8, nullptr), 1);
  EXPECT_EQ(std::u16string(text), u"a longe");
}

TEST(RectHelpers, ContainScaleAroundAndIntersect) {
  // Left and top edges are inside, right and bottom ones outside. Reversed edges are put in order
  // first, so 10, 10, 0, 0 covers 0 to 9, and a rectangle of zero width contains no point.
  const struct {
    RECT r;
    POINT p;
    bool in;
  } contains[] = {{{0, 0, 10, 10}, {0, 0}, true},   {{0, 0, 10, 10}, {10, 5}, false}, {{10, 10, 0, 0}, {3, 9}, true},
                  {{10, 10, 0, 0}, {3, 10}, false}, {{0, 0, 10, 10}, {-1, 5}, false}, {{5, 5, 5, 9}, {5, 6}, false}};
  for (const auto& c : contains) EXPECT_EQ(rectContains(c.r, c.p), c.in) << c.p.x << "," << c.p.y;
  RECT r{10, 20, 30, 60};
  // The fixed point comes first, then the new width and height. The left edge lies 10 from the
  // centre at width 20, so at width 40 it lies 20 away, at 0.
  rectScaleAround(r, 20, 40, 40, 80);  // doubled about its centre
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 40);
  EXPECT_EQ(r.bottom, 80);
  RECT a{0, 0, 10, 10};
  // Changes its first argument, keeping the larger left and top and the smaller right and bottom.
  rectIntersect(a, RECT{5, -5, 20, 8});
  EXPECT_EQ(a.left, 5);
  EXPECT_EQ(a.top, 0);
  EXPECT_EQ(a.right, 10);
  EXPECT_EQ(a.bottom, 8);
}

TEST_F(Framework, ResizingAroundAPointKeepsItInPlace) {
  CIWnd parent, child;
  ASSERT_TRUE(parent.createAt(0, 0, 200, 200, u"parent", nullptr, 0, 0, nullptr));
  child.createAt(20, 30, 40, 20, u"child", parent.hwnd, WS_CHILD, 0, nullptr);
  // The point 10, 10 of the child lies at 30, 40 in the parent. Doubling the size moves it to 20,
  // 20 within the child, so the corner must go to 10, 20 for the point to stay put.
  child.resizeAround(10, 10, 80, 40);
  RECT r;
  child.getRectInParent(r);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right - r.left, 80);
  // Takes edges, not a size: the child becomes 10 wide and 20 high.
  child.setRectInParent(RECT{1, 2, 11, 22});
  child.getRectInParent(r);
  EXPECT_EQ(r.left, 1);
  EXPECT_EQ(r.bottom, 22);
  child.addStyle(0, WS_BORDER);
  EXPECT_TRUE(GetWindowLongW(child.hwnd, GWL_STYLE) & WS_BORDER);
  child.removeStyle(0, WS_BORDER);
  EXPECT_FALSE(GetWindowLongW(child.hwnd, GWL_STYLE) & WS_BORDER);
  // Destroys the child window too; both objects are on the stack and outlive their windows.
  DestroyWindow(parent.hwnd);
}
