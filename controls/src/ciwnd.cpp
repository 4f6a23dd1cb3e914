/*
 * Ties Win32 windows to CIWnd objects and turns their messages into calls of the objects' on...
 * handlers. At WM_NCCREATE windowProc() takes the object passed by the creator, or has the factory
 * registered for the window's class make one, and enters it in a list sorted by handle; later
 * messages find it there. WM_DESTROY takes it out again and deletes it, unless kSupplied marks it
 * as the creator's own. Dialogs use the same list through dialogProc(), which never deletes an
 * object. A modal text prompt, two hand cursors and rectangle helpers build on this or stand
 * beside it.
 */
#include "controls/ciwnd.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win32/menu.h"

namespace {
// Made with the first class and let go with the last: a module that
// registers its classes when it loads and unregisters them when it unloads
// leaves nothing behind.
iArray<CIWnd::ClsCouple>*& registrySlot() {
  static iArray<CIWnd::ClsCouple>* r = nullptr;
  return r;
}
iArray<CIWnd::ClsCouple>& registry() {
  iArray<CIWnd::ClsCouple>*& r = registrySlot();
  if (!r) r = new iArray<CIWnd::ClsCouple>(0, 4);
  return *r;
}
// Never freed, so a CIWnd that ends during static destruction can still look itself up.
CIWnd::WLIST& windows() {
  static auto* w = new CIWnd::WLIST();
  return *w;
}
HCURSOR cursors[4] = {nullptr, nullptr, nullptr, nullptr};

CIWnd* plainFactory() { return new CIWnd(); }

size_t wideLength(const WCHAR* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}
bool wideEqual(const WCHAR* a, const WCHAR* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return false;
    if (!*a) return true;
  }
}

// The hands: '#' black, 'o' white, anything else transparent; 32 x 32 with
// the hot spot at the centre.
const char* const kOpenHand[] = {
    "              ##              ", "         ##  #oo# ##          ", "        #oo# #oo##oo#         ",
    "        #oo# #oo##oo#         ", "         #oo##oo##oo# ##      ", "         #oo##oo##oo##oo#     ",
    "          #oo#oo#oo##oo#      ", "          #ooooooooo#oo#      ", "    ##    #oooooooooooo#      ",
    "   #oo#   #ooooooooooo#       ", "    #oo#  #ooooooooooo#       ", "     #oo##ooooooooooo#        ",
    "      #ooooooooooooooo#       ", "       #ooooooooooooo#        ", "        #oooooooooooo#        ",
    "         #ooooooooooo#        ", "          #ooooooooo#         ", "           #oooooooo#         ",
    "           #oooooooo#         ", "            ########          "};
const char* const kClosedHand[] = {
    "           ## ## ##           ", "          #oo#oo#oo##         ", "         #oo#oo#oo#oo#        ",
    "        ##oooooooooooo#       ", "       #oo#oooooooooo#        ", "       #ooooooooooooo#        ",
    "        #oooooooooooo#        ", "         #ooooooooooo#        ", "          #ooooooooo#         ",
    "          #ooooooooo#         ", "           #########          "};

// Builds the two one-bit planes of a cursor. A pixel with AND 1 and XOR 0 lets the screen through,
// which is the starting state; AND 0 makes it black, or white with XOR 1. Column 10 sits in byte 1
// of its row at bit 0x20. firstRow + count must not pass 32, the height of the planes.
HCURSOR makeHand(const char* const* rows, int count, int firstRow) {
  BYTE andPlane[128], xorPlane[128];
  std::memset(andPlane, 0xFF, sizeof andPlane);
  std::memset(xorPlane, 0, sizeof xorPlane);
  for (int r = 0; r < count; ++r) {
    const int y = firstRow + r;
    for (int x = 0; x < 32 && rows[r][x]; ++x) {
      const char c = rows[r][x];
      if (c != '#' && c != 'o') continue;
      const int byte = y * 4 + x / 8, bit = 0x80 >> (x % 8);
      andPlane[byte] = static_cast<BYTE>(andPlane[byte] & ~bit);
      if (c == 'o') xorPlane[byte] = static_cast<BYTE>(xorPlane[byte] | bit);
    }
  }
  return CreateCursor(nullptr, 16, 16, 32, 32, andPlane, xorPlane);
}

// The cursors end with the module that made them. A static object's end is
// tied to its module (it runs when the module is unloaded, or at program end),
// where a std::atexit hook can be kept by the runtime past the unloading
// (ThreadSanitizer's does) and then calls into code that is gone.
struct CursorsEnd {
  ~CursorsEnd() { destroyCursors(); }
};
}  // namespace

// The window list.

int CIWnd::WLIST::search(HWND h, bool& found) const {
  const auto key = reinterpret_cast<std::uintptr_t>(h);
  int lo = 0, hi = count;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    const auto v = reinterpret_cast<std::uintptr_t>(data[mid]->hwnd);
    if (v < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  found = lo < count && data[lo]->hwnd == h;
  return lo;
}

CIWnd* CIWnd::WLIST::find(HWND h) const {
  bool found = false;
  const int i = search(h, found);
  return found ? data[i] : nullptr;
}

// w->hwnd has to be set before the call, as it decides the place. A handle that is already listed
// is given the new object instead of a second entry.
bool CIWnd::WLIST::insert(CIWnd* w) {
  bool found = false;
  const int i = search(w->hwnd, found);
  if (found) {
    data[i] = w;
    return true;
  }
  if (!setCount(count + 1)) return false;
  // count already includes the new slot here: with three entries before and i = 1, count is 4 and
  // two entries move up.
  std::memmove(static_cast<void*>(data + i + 1), static_cast<const void*>(data + i),
               static_cast<size_t>(count - 1 - i) * sizeof(CIWnd*));
  data[i] = w;
  return true;
}

void CIWnd::WLIST::remove(HWND h) {
  bool found = false;
  const int i = search(h, found);
  if (found) removeAt(i, 1, true);
}

// Objects.

CIWnd::CIWnd() : backBuffer(this) {}

CIWnd::~CIWnd() {
  // hwnd can outlive its window, since WM_DESTROY only takes the object off the list, and Windows
  // may reuse the value. Only a list entry that names this very object proves that the window is
  // still its own.
  if (hwnd && windows().find(hwnd) == this) {
    // Being deleted already: the window's end must not delete it again.
    flags |= kSupplied;
    // WM_DESTROY arrives inside this call. The derived part of the object is gone by now, so
    // onDestroy() runs as CIWnd's own version.
    DestroyWindow(hwnd);
  }
  backBuffer.release();
}

// The class registry.

void CIWnd::registerClass(HINSTANCE hInst, const WCHAR* className, Factory factory, HBRUSH background) {
  // Constructed by the first call, which is what arranges for the cursors to be destroyed at the
  // end of the module.
  static CursorsEnd cursorsEnd;
  if (!className || findClass(className)) return;
  // The record holds 63 characters and the terminator: a longer name would
  // be kept cut and never found again.
  if (wideLength(className) >= 64) return;
  WNDCLASSW wc{};
  // CS_DBLCLKS is needed for the double-click messages to arrive at all; the redraw styles repaint
  // the whole window when its size changes.
  wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
  wc.hInstance = hInst;
  wc.lpfnWndProc = windowProc;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = background;
  wc.lpszClassName = className;
  if (!RegisterClassW(&wc)) return;
  ClsCouple c{};
  std::memcpy(c.className, className, (wideLength(className) + 1) * sizeof(WCHAR));
  c.factory = factory;
  // Windows must not know a class that the registry lacks: windowProc() would find no factory for
  // its windows.
  if (!registry().append(c)) UnregisterClassW(className, hInst);
}

void CIWnd::unregisterClass(HINSTANCE hInst, const WCHAR* className) {
  iArray<ClsCouple>*& r = registrySlot();
  if (!r || !className) return;
  for (int i = 0; i < r->count; ++i) {
    if (!wideEqual((*r)[i].className, className)) continue;
    // Closes the gap and keeps the order of the other records.
    for (int k = i + 1; k < r->count; ++k) (*r)[k - 1] = (*r)[k];
    r->setCount(r->count - 1);
    UnregisterClassW(className, hInst);
    break;
  }
  // Also reached when the name was not found. The next registerClass() starts a new registry.
  if (r->count == 0) {
    delete r;
    r = nullptr;
  }
}

CIWnd::Factory CIWnd::findClass(const WCHAR* className) {
  // Asks the slot first, so that a mere lookup does not create the registry.
  if (!className || !registrySlot()) return nullptr;
  iArray<ClsCouple>& r = registry();
  for (int i = 0; i < r.count; ++i)
    if (wideEqual(r[i].className, className)) return r[i].factory;
  return nullptr;
}

CIWnd* CIWnd::fromHandle(HWND h) { return h ? windows().find(h) : nullptr; }
int CIWnd::classCount() { return registrySlot() ? registrySlot()->count : 0; }
int CIWnd::windowCount() { return windows().count; }

// Brings a mouse position into the coordinates the handlers use. Wheel messages carry screen
// coordinates, the others client coordinates, signed because a captured mouse can be left of or
// above the window. With an upward axis and a buffer 100 high, client row 0 becomes 99.
POINT CIWnd::messagePoint(UINT msg, LPARAM l) {
  POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
  if (msg == WM_MOUSEWHEEL) ScreenToClient(hwnd, &p);
  if (backBuffer.pixels && (backBuffer.flags & BackBuffer::kYUp)) p.y = backBuffer.height - p.y - 1;
  return p;
}

// The window procedure.

LRESULT CIWnd::windowProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(l);
    CIWnd* obj = nullptr;
    if (cs && cs->lpCreateParams) {
      // A creation parameter is taken for a CIWnd without a check, so whoever creates a window of
      // these classes must pass a CIWnd pointer or null. A passed object stays the property of its
      // creator.
      obj = static_cast<CIWnd*>(cs->lpCreateParams);
      obj->flags |= kSupplied;
    } else {
      WCHAR name[64];
      if (GetClassNameW(h, name, 64) > 0)
        if (Factory f = findClass(name)) obj = f();
    }
    if (!obj) return DefWindowProcW(h, msg, w, l);
    // Set before the insertion, which sorts by it.
    obj->hwnd = h;
    if (!windows().insert(obj)) {
      // No room to know it: the window is refused rather than left without
      // its object.
      obj->hwnd = nullptr;
      if (!(obj->flags & kSupplied)) delete obj;
      // Refusing WM_NCCREATE makes the CreateWindowExW call return null.
      return FALSE;
    }
    obj->onNcCreate(cs);
    return DefWindowProcW(h, msg, w, l);
  }

  CIWnd* obj = windows().find(h);
  if (!obj) return DefWindowProcW(h, msg, w, l);
  // A handler that answers true here swallows the message. If it does so for WM_DESTROY, the
  // object is neither taken off the list nor deleted.
  if (obj->preTranslate(msg, w, l)) return 0;

  switch (msg) {
    case WM_MOUSEMOVE:
      // A button released outside the window sends no button-up message here, so its flag is
      // dropped on the next move that reports the button as up. Moves never set a flag.
      if (!(w & MK_LBUTTON)) obj->flags &= static_cast<std::uint8_t>(~kLeftDown);
      if (!(w & MK_MBUTTON)) obj->flags &= static_cast<std::uint8_t>(~kMiddleDown);
      if (!(w & MK_RBUTTON)) obj->flags &= static_cast<std::uint8_t>(~kRightDown);
      obj->onMouseMove(obj->messagePoint(msg, l), w);
      return 0;
    case WM_LBUTTONDOWN:
      // Brings the keyboard messages to this window. The focus messages are handled inside this
      // call, before the button handler runs.
      SetFocus(h);
      obj->flags |= kLeftDown;
      obj->onLButtonDown(obj->messagePoint(msg, l), w);
      return 0;
    case WM_MBUTTONDOWN:
      SetFocus(h);
      obj->flags |= kMiddleDown;
      obj->onMButtonDown(obj->messagePoint(msg, l), w);
      return 0;
    case WM_RBUTTONDOWN:
      SetFocus(h);
      obj->flags |= kRightDown;
      obj->onRButtonDown(obj->messagePoint(msg, l), w);
      return 0;
    case WM_LBUTTONUP:
      obj->flags &= static_cast<std::uint8_t>(~kLeftDown);
      obj->onLButtonUp(obj->messagePoint(msg, l), w);
      return 0;
    case WM_MBUTTONUP:
      obj->flags &= static_cast<std::uint8_t>(~kMiddleDown);
      obj->onMButtonUp(obj->messagePoint(msg, l), w);
      return 0;
    case WM_RBUTTONUP:
      obj->flags &= static_cast<std::uint8_t>(~kRightDown);
      obj->onRButtonUp(obj->messagePoint(msg, l), w);
      return 0;
    case WM_LBUTTONDBLCLK:
      // This message replaces the second button-down of a double click, and the button does not
      // count as held during it.
      obj->flags &= static_cast<std::uint8_t>(~kLeftDown);
      obj->onLButtonDblClk(obj->messagePoint(msg, l), w);
      return 0;
    case WM_MOUSEWHEEL:
      // The high word is a signed distance: 0xFF88 means -120, one notch towards the user.
      obj->onMouseWheel(obj->messagePoint(msg, l), LOWORD(w), static_cast<short>(HIWORD(w)));
      return 0;
    case WM_CREATE: {
      // The buffer is ready before onCreate(), so that handler can already draw. From here on a
      // memoryDC marks a window as buffered, which the WM_ERASEBKGND and WM_SIZE cases rely on.
      if (obj->usesBackBuffer()) {
        RECT r;
        GetClientRect(h, &r);
        if (!obj->backBuffer.memoryDC) {
          obj->backBuffer.memoryDC = CreateCompatibleDC(nullptr);
          SetBkMode(obj->backBuffer.memoryDC, TRANSPARENT);
        }
        obj->backBuffer.resize(r.right - r.left, r.bottom - r.top);
      }
      obj->onCreate(reinterpret_cast<CREATESTRUCTW*>(l));
      return DefWindowProcW(h, msg, w, l);
    }
    case WM_DESTROY: {
      // Off the list first, so fromHandle() no longer finds the object while onDestroy() runs.
      // After the delete only the message's own values may be used.
      windows().remove(h);
      obj->onDestroy();
      if (!(obj->flags & kSupplied)) delete obj;
      return DefWindowProcW(h, msg, w, l);
    }
    case WM_ERASEBKGND:
      // Reports the background as erased. present() covers the client area anyway, and erasing
      // first would flicker.
      if (obj->backBuffer.memoryDC) return 1;
      if (obj->onEraseBackground()) return 1;
      return DefWindowProcW(h, msg, w, l);
    case WM_NCPAINT: {
      HWND parent = GetParent(h);
      if (obj->drawsFocusFrame() && GetFocus() == h && parent) {
        // The ordinary frame is drawn first, 1 standing for all of it. DrawFocusRect() inverts
        // pixels, so drawing it twice over the same pixels would wipe it out again.
        DefWindowProcW(h, WM_NCPAINT, 1, 0);
        RECT r;
        // The dotted frame lies on the window's outer edge and is drawn through the parent's DC,
        // hence the parent's coordinates.
        obj->getRectInParent(r);
        HDC dc = GetDC(parent);
        DrawFocusRect(dc, &r);
        ReleaseDC(parent, dc);
        return 0;
      }
      return DefWindowProcW(h, msg, w, l);
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // Only asks for a repaint; the WM_NCPAINT case decides by GetFocus() whether the dotted
      // frame is shown.
      if (obj->drawsFocusFrame()) SendMessageW(h, WM_NCPAINT, 1, 0);
      return DefWindowProcW(h, msg, w, l);
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(h, &ps);
      if (obj->backBuffer.pixels) {
        // A window that is merely uncovered gets the finished picture copied again; onPaint() runs
        // only when the buffer is marked dirty. Without a buffer it has to draw every time.
        if (obj->backBuffer.flags & BackBuffer::kDirty) obj->onPaint(&ps);
        obj->backBuffer.present();
      } else {
        obj->onPaint(&ps);
      }
      // BeginPaint and EndPaint stay paired even when nothing new is drawn; an update region that
      // is never validated would keep WM_PAINT coming.
      EndPaint(h, &ps);
      return 0;
    }
    case WM_CTLCOLORSTATIC:
      // The brush returned by the handler paints the control's background; l is the control and w
      // its DC.
      return reinterpret_cast<LRESULT>(obj->onCtlColorStatic(reinterpret_cast<HWND>(l), reinterpret_cast<HDC>(w)));
    case WM_SIZE: {
      const int width = LOWORD(static_cast<std::uintptr_t>(l)), height = HIWORD(static_cast<std::uintptr_t>(l));
      // Tests the DC, not `pixels`, so a window whose last resize failed gets another try. The
      // buffer has its new size before onSize() runs.
      if (obj->backBuffer.memoryDC) obj->backBuffer.resize(width, height);
      obj->onSize(width, height, w);
      return DefWindowProcW(h, msg, w, l);
    }
    case WM_COMMAND: obj->onCommand(LOWORD(w)); return DefWindowProcW(h, msg, w, l);
    case WM_SETCURSOR:
      if (obj->onSetCursor(reinterpret_cast<HWND>(w), LOWORD(static_cast<std::uintptr_t>(l)),
                           HIWORD(static_cast<std::uintptr_t>(l))))
        return 1;
      return DefWindowProcW(h, msg, w, l);
    case WM_KEYDOWN:
      // The handler may destroy the window, as TextPromptWnd does on key 27, and a factory-made
      // object goes with it. Only the message's own values are used after the call.
      obj->onKeyDown(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(l));
      return DefWindowProcW(h, msg, w, l);
    case WM_KEYUP:
      obj->onKeyUp(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(l));
      return DefWindowProcW(h, msg, w, l);
    case WM_CHAR:
      obj->onChar(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(l));
      return DefWindowProcW(h, msg, w, l);
    case WM_TIMER: obj->onTimer(w); return DefWindowProcW(h, msg, w, l);
    default: return DefWindowProcW(h, msg, w, l);
  }
}

// Handles the dialogs made by createDialog(), which passes the object as the start value. Only
// onInitDialog(), onOK() and onCancel() are called from here; other commands are left unhandled
// and do not reach onCommand().
INT_PTR CIWnd::dialogProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_INITDIALOG: {
      auto* obj = reinterpret_cast<CIWnd*>(l);
      if (!obj) return 1;
      obj->hwnd = h;
      windows().insert(obj);
      obj->onInitDialog();
      return 1;
    }
    case WM_COMMAND: {
      CIWnd* obj = windows().find(h);
      const int id = LOWORD(w);
      if (!obj || (id != IDOK && id != IDCANCEL)) return 0;
      if (id == IDOK)
        obj->onOK();
      else
        obj->onCancel();
      // Both buttons end the dialog with 1, so the result does not tell them apart; only the
      // handler that ran knows which was chosen.
      EndDialog(h, 1);
      return 1;
    }
    case WM_DESTROY: windows().remove(h); return 1;
    default: return 0;
  }
}

// Windows of the object.

bool CIWnd::create(int width, int height, const WCHAR* title, HWND parent, DWORD style, DWORD exStyle,
                   HBRUSH background) {
  // Centres the window in the client area of its parent, or of the desktop: a width of 300 in 1000
  // starts at 500 - 150 = 350. createAt() takes screen coordinates, hence the conversion.
  RECT area;
  HWND on = parent ? parent : GetDesktopWindow();
  GetClientRect(on, &area);
  POINT p{area.right / 2 - width / 2, area.bottom / 2 - height / 2};
  ClientToScreen(on, &p);
  return createAt(p.x, p.y, width, height, title, parent, style, exStyle, background);
}

bool CIWnd::createAt(int x, int y, int width, int height, const WCHAR* title, HWND parent, DWORD style, DWORD exStyle,
                     HBRUSH background) {
  // An object stands for one window at a time.
  if (hwnd) return false;
  // Registered once: the first call's background is the one the class keeps.
  registerClass(nullptr, u"CIWndInstantable", plainFactory, background);
  // The given size is that of the client area. The rectangle is widened around it by the borders
  // and caption that the style brings, so the client area itself lands at x, y.
  RECT r{x, y, x + width, y + height};
  if (style) AdjustWindowRectEx(&r, style, FALSE, exStyle);
  HWND h = CreateWindowExW(exStyle, u"CIWndInstantable", title, style, r.left, r.top, r.right - r.left,
                           r.bottom - r.top, parent, nullptr, nullptr, this);
  // hwnd needs no assignment: `this` travels as the creation parameter, and windowProc() sets hwnd
  // during the call.
  return h != nullptr;
}

// The modal form returns only when the dialog has ended, with the result of DialogBoxParamA; the
// modeless form returns at once with 1, or 0 on failure.
INT_PTR CIWnd::createDialog(HINSTANCE hInst, int templateId, HWND parent, int modal) {
  if (modal)
    return DialogBoxParamA(hInst, MAKEINTRESOURCEA(static_cast<std::uintptr_t>(templateId)), parent, dialogProc,
                           reinterpret_cast<LPARAM>(this));
  hwnd = CreateDialogParamA(hInst, MAKEINTRESOURCEA(static_cast<std::uintptr_t>(templateId)), parent, dialogProc,
                            reinterpret_cast<LPARAM>(this));
  return hwnd != nullptr;
}

// Runs a message loop until the window is finished. The result is 1 when a handler has set
// kModalDone, and the window then still exists, so the caller can read its controls. It is 0 when
// the window is gone, on Escape, or when GetMessageW reports the end of the program or an error.
int CIWnd::runModal() {
  if (!hwnd) return 0;
  ShowWindow(hwnd, SW_SHOW);
  // Cleared for each run, or a second one would end after its first message because of the earlier
  // result.
  flags &= static_cast<std::uint8_t>(~kModalDone);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    const bool taken = IsDialogMessageW(hwnd, &m);
    if (taken && m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) {
      DestroyWindow(hwnd);
      return 0;
    }
    if (!IsWindow(hwnd)) return 0;
    if (flags & kModalDone) return 1;
  }
  return 0;
}

int CIWnd::showPopupMenu(POINT clientPoint, HMENU popup, HWND owner) {
  POINT p = clientPoint;
  // The point comes in the coordinates of the mouse handlers; an upward y is turned back before
  // Windows sees it.
  if (backBuffer.pixels && (backBuffer.flags & BackBuffer::kYUp)) p.y = backBuffer.height - p.y - 1;
  ClientToScreen(hwnd, &p);
  // The result says whether the menu worked, not what was picked. The choice arrives as WM_COMMAND
  // at the owner, or at this window without one.
  const BOOL r =
      TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_LEFTBUTTON, p.x, p.y, 0, owner ? owner : hwnd, nullptr);
  return r;
}

int CIWnd::showMenuResource(POINT clientPoint, int menuId, HWND owner) {
  HMENU loaded = LoadMenuW(nullptr, MAKEINTRESOURCEW(static_cast<std::uintptr_t>(menuId)));
  if (!loaded) return 0;
  // A menu resource is a bar whose first entry holds the popup; a menu without a submenu is shown
  // as it is. Tracking ends before the call returns, so the menu can be destroyed afterwards,
  // submenus included.
  showPopupMenu(clientPoint, GetSubMenu(loaded, 0) ? GetSubMenu(loaded, 0) : loaded, owner);
  DestroyMenu(loaded);
  return 1;
}

// Sends WM_NOTIFY with a value behind the usual header. The call waits for the parent, so the
// record can live on the stack, and the parent can answer by changing the value; otherwise it
// comes back as given.
std::uint64_t CIWnd::notifyParent(UINT code, std::uint64_t value) {
  struct {
    NMHDR hdr;
    std::uint64_t value;
  } record{{hwnd, static_cast<UINT_PTR>(GetDlgCtrlID(hwnd)), code}, value};
  SendMessageW(GetParent(hwnd), WM_NOTIFY, static_cast<WPARAM>(record.hdr.idFrom), reinterpret_cast<LPARAM>(&record));
  return record.value;
}

void CIWnd::addStyle(int extended, DWORD bits) {
  const int index = extended ? GWL_EXSTYLE : GWL_STYLE;
  SetWindowLongW(hwnd, index, static_cast<LONG>(static_cast<DWORD>(GetWindowLongW(hwnd, index)) | bits));
}

void CIWnd::removeStyle(int extended, DWORD bits) {
  const int index = extended ? GWL_EXSTYLE : GWL_STYLE;
  SetWindowLongW(hwnd, index, static_cast<LONG>(static_cast<DWORD>(GetWindowLongW(hwnd, index)) & ~bits));
}

// Gives the position in the same coordinates as the mouse handlers, upward axis included.
void CIWnd::getCursorPos(POINT& p) {
  GetCursorPos(&p);
  ScreenToClient(hwnd, &p);
  if (backBuffer.pixels && (backBuffer.flags & BackBuffer::kYUp)) p.y = backBuffer.height - p.y - 1;
}

// Moves the corner so that client point (x, y) keeps its relative place in the window while
// staying put on the parent. Growing from 100 to 200 around x = 50 moves the left side by 200 /
// 100 * 50 - 50 = 50 to the left. An empty client area is refused, as it would be divided by.
void CIWnd::resizeAround(int x, int y, int newWidth, int newHeight) {
  RECT client, r;
  GetClientRect(hwnd, &client);
  getRectInParent(r);
  const float cw = static_cast<float>(client.right - client.left), ch = static_cast<float>(client.bottom - client.top);
  if (cw <= 0 || ch <= 0) return;
  const int left =
      r.left - static_cast<int>(static_cast<float>(newWidth) / cw * static_cast<float>(x) - static_cast<float>(x));
  const int top =
      r.top - static_cast<int>(static_cast<float>(newHeight) / ch * static_cast<float>(y) - static_cast<float>(y));
  SetWindowPos(hwnd, nullptr, left, top, newWidth, newHeight, SWP_NOZORDER);
}

void CIWnd::getRectInParent(RECT& r) {
  GetWindowRect(hwnd, &r);
  // The rectangle is converted as its two corner points. Without a parent it stays in screen
  // coordinates.
  if (HWND parent = GetParent(hwnd)) MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
}

void CIWnd::setRectInParent(const RECT& r) {
  SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER);
}

// The text prompt.

void TextPromptWnd::onCommand(int id) {
  // 1 is the id of the OK button made in promptText(), and also IDOK, which the dialog handling in
  // runModal() sends for Enter.
  if (id == 1) flags |= kModalDone;
}

void TextPromptWnd::onKeyDown(std::uint32_t key, std::uint32_t) {
  if (key == 27) DestroyWindow(hwnd);
}

// Shows `text` in an edit field and waits for the user. Only OK writes the field back, cut to
// `size` characters including the terminator; after Escape or closing, `text` is unchanged. The
// result is 1 in all these cases, so it does not tell whether the user confirmed.
int promptText(const WCHAR* title, WCHAR* text, int size, HWND parent) {
  auto* prompt = new TextPromptWnd();
  if (prompt->create(300, 50, title, parent, WS_CAPTION | WS_SYSMENU, WS_EX_TOOLWINDOW,
                     reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1)))) {
    RECT r;
    GetClientRect(prompt->hwnd, &r);
    const int W = r.right, H = r.bottom;
    HWND ok = CreateWindowExW(0, u"BUTTON", u"OK", WS_CHILD, W / 2 - 50, H - 25, 100, 20, prompt->hwnd,
                              reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(1)), nullptr, nullptr);
    ShowWindow(ok, SW_SHOW);
    HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, u"EDIT", text && size > 0 ? text : u"",
                                WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 2, 2, W - 4, 20, prompt->hwnd,
                                reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(254)), nullptr, nullptr);
    SetFocus(edit);
    ShowCaret(edit);
    // The edit field still exists only when runModal() gave 1, so that test has to come first.
    if (prompt->runModal() == 1 && text && size > 0) GetWindowTextW(edit, text, size);
  }
  // The prompt was passed to the window as a supplied object, so it outlives a window the user
  // closed, and deleting it here destroys one that is still open.
  delete prompt;
  return 1;
}

// Cursors.

HCURSOR getCursor(int index) {
  if (index == 0 && !cursors[0]) cursors[0] = makeHand(kOpenHand, 20, 6);
  if (index == 1 && !cursors[1]) cursors[1] = makeHand(kClosedHand, 11, 11);
  return index == 0 || index == 1 ? cursors[index] : nullptr;
}

void destroyCursors() {
  for (HCURSOR& c : cursors) {
    if (c) DestroyCursor(c);
    // Lets getCursor() make the cursor anew and a second call pass over it.
    c = nullptr;
  }
}

// Rectangles.

bool rectContains(const RECT& r, POINT p) {
  const LONG x0 = std::min(r.left, r.right), x1 = std::max(r.left, r.right);
  const LONG y0 = std::min(r.top, r.bottom), y1 = std::max(r.top, r.bottom);
  return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1;
}

// Resizes the rectangle so that (x, y) keeps its relative place: 0 to 100 scaled to 200 around x =
// 25 becomes -25 to 175, with the point still a quarter of the way in. A side of zero length is
// not scaled from but simply extended from its old start.
void rectScaleAround(RECT& r, int x, int y, int newWidth, int newHeight) {
  const float w = static_cast<float>(r.right - r.left), h = static_cast<float>(r.bottom - r.top);
  if (w != 0)
    r.left -= static_cast<int>(static_cast<float>(newWidth) / w * static_cast<float>(x - r.left) -
                               static_cast<float>(x - r.left));
  if (h != 0)
    r.top -= static_cast<int>(static_cast<float>(newHeight) / h * static_cast<float>(y - r.top) -
                              static_cast<float>(y - r.top));
  // Derived from the rounded corner, so the new size is exact.
  r.right = r.left + newWidth;
  r.bottom = r.top + newHeight;
}

// Rectangles that do not meet leave the sides crossed: 0 to 10 with 20 to 30 gives left 20 and
// right 10. rectContains() would read that as 10 to 20, so callers should first test that right is
// greater than left and bottom greater than top.
void rectIntersect(RECT& r, const RECT& o) {
  r.left = std::max(r.left, o.left);
  r.top = std::max(r.top, o.top);
  r.right = std::min(r.right, o.right);
  r.bottom = std::min(r.bottom, o.bottom);
}
