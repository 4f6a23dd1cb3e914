/*
 * Turns the GUI layer's calls into window calls and the resulting messages back into GenWnd hooks.
 * createNative ties both sides together: the native window carries its GenWnd and its Handler as
 * properties, and the GenWnd keeps the window handle. procedure looks both up and passes the
 * message to dispatch, while native controls go through controlProcedure. Hover state, cursors and
 * combo-box values are kept per window and dropped when it is destroyed; timer records last until
 * destroyTimer or the end of the handler.
 */
#include "krender/kfbguihandler.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qxgui/genwnd.h"
#include "qxgui/paintstruct.h"
#include "rasterpaint.h"
#include "win32/commdlg.h"
#include "win32/gdi.h"
#include "win32/menu.h"
#include "win32/ui.h"

namespace KaloRenderer {

using QX_GUI::GenWnd;

namespace {

const WCHAR* const kWindowClass = u"KaloFrameBufferWindow";
// createNative sets these properties, and the two window procedures read them and remove them when
// the window goes.
const WCHAR* const kOwnerProperty = u"KaloFrameBufferOwner";
const WCHAR* const kHandlerProperty = u"KaloFrameBufferHandler";
const WCHAR* const kControlProcProperty = u"KaloFrameBufferControlProc";

std::u16string wide(const char* s) {
  std::u16string out;
  if (!s) return out;
  // UTF-8 to UTF-16 (code points above the basic plane as pairs).
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    unsigned c = *p++;
    // The lead byte tells how many bytes follow. For 0xC3 0xA9 one follows: the mask 0x1F leaves
    // 3, and 3 << 6 | 0x29 gives 0xE9.
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (more) c &= (0x3F >> more);
    // Stops at the first byte that is no continuation, the terminating zero included, so a
    // sequence cut short does not read past the string.
    for (; more > 0 && (*p & 0xC0) == 0x80; more--) c = (c << 6) | (*p++ & 0x3F);
    if (c >= 0x10000) {
      // 0x1F600 leaves 0xF600 here, which splits into 0xD83D and 0xDE00.
      c -= 0x10000;
      out.push_back(char16_t(0xD800 + (c >> 10)));
      out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(char16_t(c));
    }
  }
  return out;
}

std::string narrow(const char16_t* s) {
  std::string out;
  for (; s && *s; s++) {
    unsigned c = *s;
    // Reading s[1] stays inside the string because s[0] is not the terminator. The increment in
    // the next line skips the second half of the pair; a half without its partner is encoded as an
    // ordinary three-byte value.
    if (c >= 0xD800 && c < 0xDC00 && s[1] >= 0xDC00 && s[1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (*++s - 0xDC00);
    if (c < 0x80) {
      out.push_back(char(c));
    } else if (c < 0x800) {
      // The shift binds tighter than the OR: 0xE9 gives 0xC3, then 0xA9.
      out.push_back(char(0xC0 | c >> 6)), out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(char(0xE0 | c >> 12)), out.push_back(char(0x80 | (c >> 6 & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else {
      out.push_back(char(0xF0 | c >> 18)), out.push_back(char(0x80 | (c >> 12 & 0x3F)));
      out.push_back(char(0x80 | (c >> 6 & 0x3F))), out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Cuts to length - 1 bytes and always terminates what it writes: "abcdef" into a buffer of 4
// leaves "abc". A null buffer or a length below 1 is left alone.
void copyOut(const std::string& s, char* buffer, int length) {
  if (!buffer || length <= 0) return;
  const std::size_t n = std::min<std::size_t>(s.size(), std::size_t(length - 1));
  std::memcpy(buffer, s.data(), n);
  buffer[n] = 0;
}

HWND hwndOf(GenWnd* w) { return w ? static_cast<HWND>(w->getNativeWindow()) : nullptr; }

// Null for a window that createNative has not tied to a GenWnd, which the callers take as "not
// ours".
GenWnd* ownerOf(HWND h) { return h ? static_cast<GenWnd*>(GetPropW(h, kOwnerProperty)) : nullptr; }

// The layer's menu: items kept until it is shown, then made a menu of the
// stand-in's.
class Menu : public QX_GUI::Menu {
 public:
  struct Item {
    int id;
    std::u16string text;
    bool separator, enabled, checked;
  };
  void appendItem(int id, const char* text, int, int enabled) override {
    items.push_back({id, wide(text), false, enabled != 0, false});
  }
  void appendSeparator() override { items.push_back({0, u"", true, true, false}); }
  // Changes every item with this id. The effect shows at the next popupMenu, which builds the
  // native menu afresh from the items.
  void enableItem(int id, int flag) override {
    for (Item& i : items)
      if (i.id == id) i.enabled = flag != 0;
  }
  void checkItem(int id, int flag) override {
    for (Item& i : items)
      if (i.id == id) i.checked = flag != 0;
  }
  std::vector<Item> items;
};

// The record's address serves as the layer's timer handle and as the native timer id, so it must
// not move or be freed while either is in use. running tells whether a native timer is set for it.
struct TimerRecord {
  GenWnd* window;
  int timerId;
  bool oneShot = false;
  bool running = false;
};

// Windows' system colours in the layer's 0xRRGGBB.
const std::uint32_t kSystemColours[] = {0xF0F0F0, 0x000000, 0xFFFFFF, 0x000000, 0xF0F0F0, 0xFFFFFF, 0x646464,
                                        0x000000, 0x000000, 0x0078D7, 0xFFFFFF, 0xA0A0A0, 0x6D6D6D};

}  // namespace

// Keys without an entry pass through unchanged, so the letter A stays 0x41. The child flag matters
// only for the two page keys.
int layerKeyCode(int vk, bool child) {
  switch (vk) {
    case 0x21: return child ? 0x1000016 : 312;  // page up
    case 0x22: return child ? 0x1000017 : 313;  // page down
    case 0x23: return 314;                      // end
    case 0x24: return 315;                      // home
    case 0x25: return 316;
    case 0x26: return 317;
    case 0x27: return 318;
    case 0x28: return 319;
    case 0x2D: return 322;  // insert
    case VK_DELETE: return 127;
    case VK_SHIFT: return 306;
    case VK_MENU: return 307;
    case VK_CONTROL: return 308;
    case 0x6A: return 336;  // keypad *
    case 0x6B: return 337;  // keypad +
    case 0x6D: return 339;  // keypad -
    case 0xBB: return 61;   // = and +
    case 0xBD: return 45;   // - and _
    default: break;
  }
  // F5 is 0x74 and becomes 344; keypad 3 below is 0x63 and becomes 327.
  if (vk >= 0x70 && vk <= 0x7B) return 340 + (vk - 0x70);  // F1 ..
  if (vk >= 0x60 && vk <= 0x69) return 324 + (vk - 0x60);  // keypad digits
  return vk;
}

namespace {

class Handler final : public GUIHandler {
 public:
  // All handlers share one window class and one static procedure; the handler a message belongs to
  // comes from the window's property, not from the class.
  Handler() {
    WNDCLASSW wc;
    wc.lpfnWndProc = &Handler::procedure;
    wc.lpszClassName = kWindowClass;
    RegisterClassW(&wc);
  }
  ~Handler() override {
    for (TimerRecord* t : timers) delete t;
  }

  // Runs the call at once on the caller's thread. While closing it answers 1 and the call is not
  // run.
  int execute(ExecuteCallback* call, int) override {
    if (closing) return 1;
    if (call) call->run(this);
    return 0;
  }
  // Takes ownership of the call: it also runs at once, and is deleted even when closing kept it
  // from running.
  void executeAsync(ExecuteCallback* call) override {
    if (!call) return;
    if (!closing) call->run(this);
    delete call;
  }
  void addWaitHook(QX_GUI::WaitHook*) override {}
  void removeWaitHook(QX_GUI::WaitHook*) override {}

  int createNative(GenWnd* w, GenWnd* parent, const char* text, std::uint32_t style, std::uint32_t, int id, int x,
                   int y, int width, int height, int, int) override {
    if (!w) return -1;
    const std::string cls = w->getClassName();
    HWND p = hwndOf(parent);
    // The layer's class name picks the native class. Button and CheckBox share one and differ in
    // the style and kind set below; any other name gets the handler's own class.
    const LPCWSTR wclass = cls == "EditBox"    ? u"EDIT"
                           : cls == "Button"   ? u"BUTTON"
                           : cls == "CheckBox" ? u"BUTTON"
                           : cls == "ComboBox" ? u"COMBOBOX"
                                               : kWindowClass;
    int kind = QX_GUI::kindChild;
    // A window without a parent starts hidden and waits for show; a child is visible from the
    // start.
    DWORD ws = p ? WS_CHILD | WS_VISIBLE : WS_POPUP;
    if (cls == "EditBox") kind = QX_GUI::kindEditBox, ws |= ES_AUTOHSCROLL;
    if (cls == "Button") kind = QX_GUI::kindButton, ws |= BS_PUSHBUTTON;
    if (cls == "CheckBox") kind = QX_GUI::kindCheckBox, ws |= BS_AUTOCHECKBOX;
    if (cls == "ComboBox") kind = QX_GUI::kindComboBox;
    // Only the two style bits are looked at: a parentless window with style 0x1 becomes a frame,
    // one with 0x9 keeps the kind chosen above.
    if (!p && (style & 0x1) && !(style & 0x8)) kind = QX_GUI::kindFrame;
    const std::u16string t = wide(text);
    w->setHandler(this);
    // A negative position becomes 0 and a negative size 20.
    HWND h = CreateWindowExW(0, wclass, t.c_str(), ws, x < 0 ? 0 : x, y < 0 ? 0 : y, width < 0 ? 20 : width,
                             height < 0 ? 20 : height, p, reinterpret_cast<HMENU>(std::intptr_t(id)), nullptr, w);
    if (!h) {
      // Undoes the handler set before creation, so a failed window object is not left tied to this
      // handler.
      w->setHandler(nullptr);
      return -1;
    }
    // Until both properties are set, procedure finds no owner and gives messages the default
    // treatment. From here on they reach the hooks.
    SetPropW(h, kOwnerProperty, w);
    SetPropW(h, kHandlerProperty, this);
    // A native control keeps its own procedure; ours sees it go, so that
    // its layer window is released as every other.
    if (wclass != kWindowClass) {
      const LONG_PTR own = SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Handler::controlProcedure));
      // The control's former procedure has to be kept, since controlProcedure forwards every
      // message to it.
      SetPropW(h, kControlProcProperty, reinterpret_cast<HANDLE>(own));
    }
    // The handle is stored before the creation hooks run, so handler calls made from them already
    // find the window through hwndOf.
    w->setNativeWindow(h);
    w->setKind(kind);
    w->setListener(parent);
    w->setHandler(this);
    w->onCreate();
    w->afterNativeCreated();
    // The size the window was made with, as every later change, reaches
    // its hook (the stand-in sent it before the window had its owner).
    if (wclass == kWindowClass && IsWindow(h)) {
      RECT r{};
      GetClientRect(h, &r);
      w->onSize(r.right - r.left, r.bottom - r.top);
    }
    return 0;
  }

  // Without a native window there is nothing to do. DestroyWindow leads to WM_NCDESTROY, and the
  // clean-up and the nativeDestroyed call happen there.
  int destroyNative(GenWnd* w) override {
    HWND h = hwndOf(w);
    if (!h) return 0;
    // The timers are killed while the window handle is still valid.
    for (TimerRecord* t : timers)
      if (t->window == w && t->running) KillTimer(h, reinterpret_cast<UINT_PTR>(t)), t->running = false;
    DestroyWindow(h);
    return 0;
  }

  static LRESULT procedure(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = static_cast<Handler*>(GetPropW(h, kHandlerProperty));
    GenWnd* w = ownerOf(h);
    if (!self || !w) return DefWindowProcW(h, msg, wp, lp);
    return self->dispatch(w, h, msg, wp, lp);
  }

  static LRESULT controlProcedure(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto own = reinterpret_cast<WNDPROC>(GetPropW(h, kControlProcProperty));
    // The control's own procedure goes first, for WM_NCDESTROY as well, so it can finish before
    // the properties are removed.
    const LRESULT r = own ? CallWindowProcW(own, h, msg, wp, lp) : DefWindowProcW(h, msg, wp, lp);
    if (msg == WM_NCDESTROY) {
      // The owner is read before its property is removed, and told last, when nothing here needs
      // the window's records any more.
      GenWnd* w = ownerOf(h);
      if (auto* self = static_cast<Handler*>(GetPropW(h, kHandlerProperty))) self->forget(h);
      RemovePropW(h, kOwnerProperty);
      RemovePropW(h, kHandlerProperty);
      RemovePropW(h, kControlProcProperty);
      if (w) w->nativeDestroyed();
    }
    return r;
  }

  LRESULT dispatch(GenWnd* w, HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    const int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
    // These bits and the coordinates above are worked out for every message but mean something
    // only for those that carry them.
    const int ctrl = (wp & MK_CONTROL) ? 1 : 0, shift = (wp & MK_SHIFT) ? 1 : 0;
    switch (msg) {
      case WM_SIZE: w->onSize(LOWORD(lp), HIWORD(lp)); return 0;
      case WM_MOVE: w->onMove(x, y); return 0;
      // Reports the background as done, since paintWindow fills the whole client area itself.
      case WM_ERASEBKGND: return 1;
      case WM_PAINT: paintWindow(w, h); return 0;
      case WM_MOUSEMOVE:
        // Windows sends one leave message per request, so the request is made on the first move
        // after entering. The window stays in tracked until WM_MOUSELEAVE, which makes the next
        // move count as entering again.
        if (!tracked.count(h)) {
          TRACKMOUSEEVENT tme{sizeof(TRACKMOUSEEVENT), 0x2, h, 0};
          TrackMouseEvent(&tme);
          tracked.insert(h);
          w->onMouseEnter(x, y, ctrl, shift);
        }
        w->onMouseMove(x, y, ctrl, shift);
        return 0;
      case WM_MOUSELEAVE:
        tracked.erase(h);
        w->onMouseLeave(x, y, 0, 0);
        return 0;
      case WM_LBUTTONDOWN: w->onLButtonDown(x, y, ctrl, shift); return 0;
      case WM_LBUTTONUP: w->onLButtonUp(x, y, ctrl, shift); return 0;
      case WM_LBUTTONDBLCLK: w->onLButtonDblClk(x, y, ctrl, shift); return 0;
      case WM_MBUTTONDOWN: w->onMButtonDown(x, y, ctrl, shift); return 0;
      case WM_MBUTTONUP: w->onMButtonUp(x, y, ctrl, shift); return 0;
      case WM_RBUTTONDOWN: w->onRButtonDown(x, y, ctrl, shift); return 0;
      case WM_RBUTTONUP: w->onRButtonUp(x, y, ctrl, shift); return 0;
      // The cast keeps the sign: -240 gives -2 steps. A turn smaller than 120 gives 0.
      case WM_MOUSEWHEEL: w->onMouseWheel(static_cast<short>(HIWORD(wp)) / 120, x, y); return 0;
      case WM_KEYDOWN: w->onKeyDown(layerKeyCode(int(wp), GetParent(h) != nullptr)); return 0;
      case WM_KEYUP: w->onKeyUp(layerKeyCode(int(wp), false)); return 0;
      case WM_CHAR: w->onChar(int(wp)); return 0;
      case WM_CAPTURECHANGED: w->onCaptureLost(); return 0;
      case WM_KILLFOCUS: w->onKillFocus(); return 0;
      case WM_TIMER: {
        auto* t = reinterpret_cast<TimerRecord*>(wp);
        // The address is looked up before it is followed, because a tick may still arrive after
        // its record was deleted.
        if (!timers.count(t) || t->window != w) return 0;
        // A one-shot timer is stopped before the hook runs, so the hook may start it again. The
        // record is not touched after the hook, which may also destroy it.
        if (t->oneShot) KillTimer(h, wp), t->running = false;
        w->onTimer(t->timerId);
        return 0;
      }
      case WM_COMMAND: {
        HWND from = reinterpret_cast<HWND>(lp);
        GenWnd* control = ownerOf(from);
        const int id = LOWORD(wp), note = HIWORD(wp);
        // Stays -1 for notifications the layer has no code for, and for senders that are not its
        // windows.
        int code = -1;
        if (control) {
          const int k = control->getKind();
          if (k == QX_GUI::kindButton && note == int(BN_CLICKED)) code = 4;
          if (k == QX_GUI::kindCheckBox && note == int(BN_CLICKED)) code = 1;
          if (k == QX_GUI::kindEditBox && note == int(EN_CHANGE)) code = 3;
          if (k == QX_GUI::kindComboBox && note == int(CBN_SELCHANGE)) code = 2;
        }
        // Past this test control cannot be null, since a code is set only for a known control.
        if (code < 0) return 0;
        // The control's own object first, then the window it sits in.
        if (control->onCommand(code, id) == -1) w->onCommand(code, id);
        return 0;
      }
      case WM_CLOSE:
        // A hook that answers 0 keeps the window open.
        if (w->onClose() == 0) return 0;
        DestroyWindow(h);
        return 0;
      case WM_NCDESTROY:
        forget(h);
        RemovePropW(h, kOwnerProperty);
        RemovePropW(h, kHandlerProperty);
        // The records stay in the set although the window is gone, so the layer can still pass
        // them to destroyTimer.
        for (TimerRecord* t : timers)
          if (t->window == w) t->running = false;
        w->nativeDestroyed();
        return 0;
      default: return DefWindowProcW(h, msg, wp, lp);
    }
  }

  void paintWindow(GenWnd* w, HWND h) {
    PAINTSTRUCT ps;
    // BeginPaint and EndPaint run even for an empty client area, because they mark the window as
    // painted; without them Windows would keep sending WM_PAINT.
    HDC dc = BeginPaint(h, &ps);
    RECT r{};
    GetClientRect(h, &r);
    const int cw = r.right - r.left, ch = r.bottom - r.top;
    if (dc && cw > 0 && ch > 0) {
      RasterPaint ctx(cw, ch, false);
      ctx.fill(w->getBackgroundColor());
      // A window that declines to paint still shows its background colour.
      if (w->wantsPaint(&ctx)) w->paint(&ctx);
      const std::vector<std::uint32_t>& px = ctx.pixels();
      for (int yy = 0; yy < ch; yy++)
        for (int xx = 0; xx < cw; xx++) {
          // Pixels are stored row by row as 0xRRGGBB, while RGB puts red in the lowest byte:
          // 0x0078D7 becomes 0xD77800.
          const std::uint32_t c = px[size_t(yy) * size_t(cw) + size_t(xx)];
          SetPixel(dc, xx, yy, RGB(BYTE(c >> 16), BYTE(c >> 8), BYTE(c)));
        }
    }
    EndPaint(h, &ps);
  }

  // ShowWindow reports whether the window was visible before, not success, so both outcomes answer
  // 0.
  int show(GenWnd* w) override { return ShowWindow(hwndOf(w), SW_SHOW) ? 0 : 0; }
  int hide(GenWnd* w) override { return ShowWindow(hwndOf(w), SW_HIDE) ? 0 : 0; }
  int enable(GenWnd* w, int flag) override {
    EnableWindow(hwndOf(w), flag ? TRUE : FALSE);
    return 0;
  }
  // Goes through WM_CLOSE, so onClose can still refuse.
  int requestClose(GenWnd* w, int) override {
    SendMessageW(hwndOf(w), WM_CLOSE, 0, 0);
    return 0;
  }
  int scrollBy(GenWnd*, int, int) override { return 0; }
  int isEnabled(GenWnd* w) override { return IsWindowEnabled(hwndOf(w)) ? 1 : 0; }
  int isShown(GenWnd* w) override { return IsWindowVisible(hwndOf(w)) ? 1 : 0; }
  int getCheck(GenWnd* w) override { return SendMessageW(hwndOf(w), BM_GETCHECK, 0, 0) == LRESULT(BST_CHECKED); }
  int setCheck(GenWnd* w, int flag) override {
    SendMessageW(hwndOf(w), BM_SETCHECK, flag ? BST_CHECKED : 0, 0);
    return 0;
  }
  int setIconResource(GenWnd*, const char* const*, int* result) override {
    if (result) *result = 0;
    return 0;
  }
  int deleteObject(void*) override { return 0; }
  void* getNativeHandle(GenWnd* w) override { return hwndOf(w); }
  void* wrapNativeHandle(void* foreign) override { return foreign; }
  int reparent(GenWnd*, GenWnd*) override { return 0; }
  // Answers -1, the same value createNative gives for failure.
  int attachNative(GenWnd*, void*) override { return -1; }
  int getId(GenWnd* w) override { return GetDlgCtrlID(hwndOf(w)); }
  int captureMouse(GenWnd* w) override {
    SetCapture(hwndOf(w));
    return 0;
  }
  int releaseMouse(GenWnd* w) override {
    // Leaves the capture alone when another window holds it.
    if (GetCapture() == hwndOf(w)) ReleaseCapture();
    return 0;
  }
  int showAndFocus(GenWnd* w) override {
    SetFocus(hwndOf(w));
    return 0;
  }
  int setCursor(GenWnd* w, int kind) override {
    // The kind is only recorded; forget drops it with the window.
    cursors[hwndOf(w)] = kind;
    return 0;
  }
  int setToolTip(GenWnd*, const char*) override { return 0; }
  // A null coordinate counts as 0 and is not written back.
  int clientToScreen(GenWnd* w, int* x, int* y) override {
    POINT p{x ? *x : 0, y ? *y : 0};
    ClientToScreen(hwndOf(w), &p);
    if (x) *x = p.x;
    if (y) *y = p.y;
    return 0;
  }
  int screenToClient(GenWnd* w, int* x, int* y) override {
    POINT p{x ? *x : 0, y ? *y : 0};
    ScreenToClient(hwndOf(w), &p);
    if (x) *x = p.x;
    if (y) *y = p.y;
    return 0;
  }
  int warpPointer(GenWnd* w, int x, int y) override {
    // The position comes in client coordinates, but SetCursorPos expects screen ones.
    clientToScreen(w, &x, &y);
    SetCursorPos(x, y);
    return 0;
  }
  int getMousePosition(GenWnd* w, int* x, int* y) override {
    POINT p{};
    GetCursorPos(&p);
    ScreenToClient(hwndOf(w), &p);
    if (x) *x = p.x;
    if (y) *y = p.y;
    return 0;
  }
  int setText(GenWnd* w, const char* text) override {
    SetWindowTextW(hwndOf(w), wide(text).c_str());
    return 0;
  }
  int getText(GenWnd* w, char* buffer, int length) override {
    HWND h = hwndOf(w);
    const int n = GetWindowTextLengthW(h);
    // One unit more than the text length, for the terminator GetWindowTextW writes.
    std::u16string t(size_t(std::max(n, 0)) + 1, u'\0');
    GetWindowTextW(h, t.data(), int(t.size()));
    copyOut(narrow(t.c_str()), buffer, length);
    return 0;
  }
  int setSize(GenWnd* w, int width, int height) override {
    // SWP_NOMOVE makes the zero position irrelevant. Negative sizes become 0.
    SetWindowPos(hwndOf(w), nullptr, 0, 0, std::max(width, 0), std::max(height, 0), SWP_NOMOVE | SWP_NOZORDER);
    return 0;
  }
  int setClientSize(GenWnd* w, int width, int height) override { return setSize(w, width, height); }
  int setMinSize(GenWnd*, int, int) override { return 0; }
  int setMaxSize(GenWnd*, int, int) override { return 0; }
  int move(GenWnd* w, int x, int y) override {
    SetWindowPos(hwndOf(w), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    return 0;
  }
  int setRect(GenWnd* w, int x, int y, int width, int height) override {
    MoveWindow(hwndOf(w), x, y, std::max(width, 0), std::max(height, 0), TRUE);
    return 0;
  }
  int getClientSize(GenWnd* w, int* width, int* height) override {
    RECT r{};
    GetClientRect(hwndOf(w), &r);
    if (width) *width = r.right - r.left;
    if (height) *height = r.bottom - r.top;
    return 0;
  }
  int getSize(GenWnd* w, int* width, int* height) override {
    RECT r{};
    GetWindowRect(hwndOf(w), &r);
    if (width) *width = r.right - r.left;
    if (height) *height = r.bottom - r.top;
    return 0;
  }
  int getRect(GenWnd* w, int* x, int* y, int* width, int* height) override {
    HWND h = hwndOf(w);
    RECT r{};
    GetWindowRect(h, &r);
    POINT p{r.left, r.top};
    // A child's position is given relative to its parent's client area, a top-level window's in
    // screen coordinates.
    if (HWND parent = GetParent(h)) ScreenToClient(parent, &p);
    if (x) *x = p.x;
    if (y) *y = p.y;
    if (width) *width = r.right - r.left;
    if (height) *height = r.bottom - r.top;
    return 0;
  }
  int chooseColor(GenWnd*, std::uint32_t*) override { return 0; }
  // The colour argument is not needed: the repaint asks the window for it through
  // getBackgroundColor.
  int setBackgroundColour(GenWnd* w, std::int32_t) override {
    InvalidateRect(hwndOf(w), nullptr, TRUE);
    return 0;
  }
  int setTextColour(GenWnd* w, std::int32_t) override {
    InvalidateRect(hwndOf(w), nullptr, TRUE);
    return 0;
  }
  int messageBox(GenWnd* w, const char* text, const char* caption, int flags) override {
    const int answer = MessageBoxW(hwndOf(w), wide(text).c_str(), wide(caption).c_str(), UINT(flags));
    // 1 stands for OK or Yes; every other answer gives 0.
    return answer == IDOK || answer == IDYES ? 1 : 0;
  }
  int invalidate(GenWnd* w, Rect* rect, int erase) override {
    HWND h = hwndOf(w);
    if (!h) return 0;
    if (rect) {
      // From position and size to edges: x 10 with width 5 gives a right edge of 15.
      RECT r{rect->x, rect->y, rect->x + rect->width, rect->y + rect->height};
      InvalidateRect(h, &r, erase ? TRUE : FALSE);
    } else {
      InvalidateRect(h, nullptr, erase ? TRUE : FALSE);
    }
    return 0;
  }
  int redraw(GenWnd* w, Rect* rect) override {
    invalidate(w, rect, 0);
    // Paints the invalidated area now instead of waiting for the next WM_PAINT.
    UpdateWindow(hwndOf(w));
    return 0;
  }
  int getSystemColor(int index, std::uint32_t* colour) override {
    if (!colour) return 0;
    const int n = int(sizeof kSystemColours / sizeof kSystemColours[0]);
    *colour = index >= 0 && index < n ? kSystemColours[index] : 0;
    return 0;
  }
  // The screen of the stand-in model; the other metrics are none here.
  int getSystemMetric(GenWnd*, int index) override { return index == 0 || index == 1 ? GetSystemMetrics(index) : 0; }
  int getDefaultFont(int, FontDesc* font) override {
    if (!font) return 0;
    *font = FontDesc();
    font->pointSize = 9;
    std::strncpy(font->faceName, "Kalo bitmap", sizeof font->faceName - 1);
    return 0;
  }
  int chooseFont(GenWnd*, FontDesc*, int) override { return 0; }
  int getClientArea(GenWnd* w, int* width, int* height) override { return getClientSize(w, width, height); }

  // Shared by the open and save dialogs. Answers 1 with the path in buffer, or 0 when cancelled or
  // when the path does not fit.
  int fileDialog(bool save, GenWnd* w, char* buffer, int length, const char* caption, const char* filters,
                 const char* ext, const char* folder, const char* file) {
    if (!buffer || length <= 0) return 0;
    // The layer's filter list is double-zero terminated pairs.
    std::u16string filter;
    // An empty string ends the list. Each entry is converted on its own because wide stops at the
    // first zero, and its terminator is then put back.
    if (filters)
      for (const char* p = filters; *p; p += std::strlen(p) + 1) {
        filter += wide(p);
        filter.push_back(u'\0');
      }
    filter.push_back(u'\0');
    // Serves as input and output: it starts with the suggested name, cut to 1023 units so that a
    // terminator remains, and receives the chosen path.
    std::u16string name(1024, u'\0');
    const std::u16string initial = wide(file);
    std::copy(initial.begin(), initial.begin() + long(std::min<size_t>(initial.size(), 1023)), name.begin());
    // Named strings, because ofn holds bare pointers that must stay valid until the dialog
    // returns.
    const std::u16string title = wide(caption), dir = wide(folder), def = wide(ext);
    OPENFILENAMEW ofn;
    ofn.hwndOwner = hwndOf(w);
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = name.data();
    ofn.nMaxFile = DWORD(name.size());
    ofn.lpstrTitle = caption ? title.c_str() : nullptr;
    ofn.lpstrInitialDir = folder ? dir.c_str() : nullptr;
    ofn.lpstrDefExt = ext ? def.c_str() : nullptr;
    const BOOL ok = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
    if (!ok) return 0;
    std::string chosen = narrow(name.c_str());
    for (char& c : chosen)
      if (c == '\\') c = '/';
    // A name cut to the caller's buffer would name another file.
    if (chosen.size() >= std::size_t(length)) {
      // The terminator needs a byte too, so a path of 10 bytes already fails with a length of 10.
      buffer[0] = 0;
      return 0;
    }
    copyOut(chosen, buffer, length);
    return 1;
  }
  int openFileDialog(GenWnd* w, char* b, int n, const char* c, const char* f, int, const char* e, const char* d,
                     const char* file) override {
    return fileDialog(false, w, b, n, c, f, e, d, file);
  }
  int saveFileDialog(GenWnd* w, char* b, int n, const char* c, const char* f, int, const char* e, const char* d,
                     const char* file) override {
    return fileDialog(true, w, b, n, c, f, e, d, file);
  }
  int chooseFolder(GenWnd*, char*, int, const char*, int, const char*) override { return 0; }
  unsigned char* loadImage(const char*, int*, int*) override { return nullptr; }
  QX_GUI::PaintStruct* beginOffscreenPaint(int width, int height) override {
    // Sizes below 1 or above 16384 on either side give null. A context that is returned goes back
    // through endPaint.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return nullptr;
    return new RasterPaint(width, height, true);
  }
  void endPaint(QX_GUI::PaintStruct* context) override { delete context; }
  int getUpdateRect(GenWnd*, Rect* rect) override {
    if (rect) *rect = Rect();
    return 0;
  }
  int forEachUpdateRect(GenWnd*, QX_GUI::RectVisitor*) override { return 0; }
  QX_GUI::Menu* createMenu() override { return new Menu; }
  void destroyMenu(QX_GUI::Menu* menu) override { delete menu; }
  int popupMenu(GenWnd* w, QX_GUI::Menu* m, int x, int y) override {
    // Only menus made by createMenu have the item list read here.
    auto* menu = dynamic_cast<Menu*>(m);
    HWND h = hwndOf(w);
    if (!menu || !h) return 0;
    HMENU native = CreatePopupMenu();
    for (const Menu::Item& i : menu->items) {
      if (i.separator) {
        AppendMenuW(native, MF_SEPARATOR, 0, nullptr);
        continue;
      }
      AppendMenuW(native, MF_STRING | (i.enabled ? 0 : MF_GRAYED) | (i.checked ? MF_CHECKED : 0), UINT_PTR(i.id),
                  i.text.c_str());
    }
    clientToScreen(w, &x, &y);
    // TPM_RETURNCMD makes the call return the chosen id instead of posting a command, so it is
    // passed on below. 0 means nothing was chosen.
    const int chosen = TrackPopupMenu(native, TPM_RETURNCMD, x, y, 0, h, nullptr);
    DestroyMenu(native);
    if (chosen) w->onCommand(chosen, -1);
    return chosen;
  }
  int setScrollbar(GenWnd*, int, int, int, int, int) override { return 0; }
  int getScrollInfo(GenWnd*, int, int* position, int* thumb, int* range) override {
    if (position) *position = 0;
    if (thumb) *thumb = 1;
    if (range) *range = 1;
    return 0;
  }
  int showModal(GenWnd*) override { return 0; }
  int endModal(GenWnd*, int) override { return 0; }
  QX_GUI::Timer* createTimer(GenWnd* w, int timerId) override {
    auto* t = new TimerRecord{w, timerId};
    timers.insert(t);
    return reinterpret_cast<QX_GUI::Timer*>(t);
  }
  void destroyTimer(QX_GUI::Timer* timer) override {
    auto* t = reinterpret_cast<TimerRecord*>(timer);
    // Only the address is compared, so destroying the same timer twice does nothing the second
    // time.
    if (!timers.count(t)) return;
    // Has to come before the erase, since stopTimer ignores records that are not in the set.
    stopTimer(timer);
    timers.erase(t);
    delete t;
  }
  int startTimer(QX_GUI::Timer* timer, int ms, int oneShot) override {
    auto* t = reinterpret_cast<TimerRecord*>(timer);
    if (!timers.count(t)) return 0;
    HWND h = hwndOf(t->window);
    if (!h) return 0;
    t->oneShot = oneShot != 0;
    // Setting a timer that already runs replaces it with the new interval. An interval below 1
    // becomes 1.
    t->running = SetTimer(h, reinterpret_cast<UINT_PTR>(t), UINT(std::max(ms, 1)), nullptr) != 0;
    return t->running ? 1 : 0;
  }
  void stopTimer(QX_GUI::Timer* timer) override {
    auto* t = reinterpret_cast<TimerRecord*>(timer);
    if (!timers.count(t) || !t->running) return;
    if (HWND h = hwndOf(t->window)) KillTimer(h, reinterpret_cast<UINT_PTR>(t));
    t->running = false;
  }
  // Handles numbered commands for combo boxes; any other kind of window answers 0. The box holds
  // the texts, itemValues one number per item at the same index.
  std::intptr_t controlCommand(GenWnd* w, int command, std::intptr_t a, std::intptr_t b) override {
    HWND h = hwndOf(w);
    if (!h || w->getKind() != QX_GUI::kindComboBox) return 0;
    std::vector<std::intptr_t>& values = itemValues[h];
    switch (command) {
      case 1:
        SendMessageW(h, CB_RESETCONTENT, 0, 0);
        values.clear();
        return 0;
      case 2: {
        const std::u16string t = wide(reinterpret_cast<const char*>(a));
        const LRESULT at = SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t.c_str()));
        // CB_ADDSTRING answers where the text landed, which need not be the end in a sorted box.
        // Inserting a 0 at that place keeps later values beside their texts; a negative answer is
        // an error and adds nothing.
        if (at >= 0) values.insert(values.begin() + std::min<long>(long(at), long(values.size())), 0);
        return at;
      }
      case 3:
        // An index outside the list is ignored here and reads as 0 in command 6.
        if (a >= 0 && a < std::intptr_t(values.size())) values[size_t(a)] = b;
        return 0;
      case 4: SendMessageW(h, CB_SETCURSEL, WPARAM(a), 0); return 0;
      case 5: return SendMessageW(h, CB_GETCURSEL, 0, 0);
      case 6: return a >= 0 && a < std::intptr_t(values.size()) ? values[size_t(a)] : 0;
      case 7: return SendMessageW(h, CB_GETCOUNT, 0, 0);
      // An a of 100 gives 40; 20 or less gives 0.
      case 8: return a > 20 ? (a - 20) / 2 : 0;
      default: return 0;
    }
  }
  // From now on execute and executeAsync run nothing, until setClosing(0) lifts it.
  void stop() override { closing = 1; }
  int start(HINSTANCE) override { return 0; }
  int setClosing(int flag) override {
    closing = flag;
    return 0;
  }
  int isClosing() override { return closing; }
  int isGuiThread() override { return 1; }

  // The cursor kind last set on a window (tests read it).
  std::map<HWND, int> cursors;

  // Both destruction paths call this, so a later window that gets the same handle value does not
  // inherit old state.
  void forget(HWND h) {
    tracked.erase(h);
    cursors.erase(h);
    itemValues.erase(h);
  }

 private:
  int closing = 0;
  // Owns the records. Being in the set is what marks a timer handle as live.
  std::set<TimerRecord*> timers;
  std::set<HWND> tracked;
  std::map<HWND, std::vector<std::intptr_t>> itemValues;
};

}  // namespace

std::unique_ptr<GUIHandler> createFrameBufferGuiHandler() { return std::make_unique<Handler>(); }

}  // namespace KaloRenderer
