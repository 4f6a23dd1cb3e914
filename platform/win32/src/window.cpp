// The headless window model: windows, classes, messages, dialogs, geometry.
#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "canvas.h"
#include "win32/dlgtemplate.h"
#include "win32/hooks.h"
#include "win32/module.h"

namespace {
constexpr UINT KALO_WM_CLICK = 0x8001;  // the driver's click, before notification
// High word of the DM_GETDEFID reply when an id is set. IsDialogMessageW checks it before it uses
// the low word.
constexpr WORD DC_HASDEFID = 0x534B;

// Handles made by newWindow and not yet deleted. Valid compares the pointer value here without
// dereferencing it, so it can be asked about a window that is already gone.
std::set<HWND>& live() {
  static auto* s = new std::set<HWND>();
  return *s;
}
// Counts windows in order of creation. live() is sorted by address, so code that has to choose by
// age compares serials.
std::uint64_t nextSerial = 1;

// Folds A to Z only; other letters stay as they are. Class names are compared and stored through
// this, so "Button" and "BUTTON" are one class.
std::u16string lower(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return s;
}

// The map key is the lowered name; name keeps the spelling given at registration, which
// GetClassInfoW hands back.
struct ClassRecord {
  WNDCLASSW wc;
  std::u16string name;
  ATOM atom;
  HICON smallIcon = nullptr;
};
std::map<std::u16string, ClassRecord>& classes() {
  static auto* c = new std::map<std::u16string, ClassRecord>();
  return *c;
}
ATOM nextAtom = 0xC000;

// The tables a window's destruction touches live as long as the process:
// windows owned by other static objects (the host's core interface) may be
// destroyed while the process exits.
std::deque<MSG>& queue() {
  static auto* q = new std::deque<MSG>();
  return *q;
}
// A flag instead of a queued message, so that PeekModel can hold WM_QUIT back until posted
// messages and paints are used up.
bool quitPosted = false;

std::vector<win32::MessageBoxRecord>& boxes() {
  static std::vector<win32::MessageBoxRecord> b;
  return b;
}
// Taken from the front by MessageBoxW, one for each box shown.
std::deque<int>& answers() {
  static std::deque<int> a;
  return a;
}
// Steps that stand in for the user. A message loop that finds nothing to do runs the front one and
// looks again.
std::deque<std::function<void()>>& userActions() {
  static std::deque<std::function<void()>> a;
  return a;
}
// Open modal dialogs, outermost first. ForgetWindow removes a dialog that is destroyed early, so
// the last entry stays usable for ModalDialog.
std::vector<HWND>& modalStack() {
  static auto* s = new std::vector<HWND>();
  return *s;
}
bool commonControls = false;

// Plain pointers that own nothing. ForgetWindow clears them when their window goes.
HWND focusWindow = nullptr, captureWindow = nullptr;
HCURSOR currentCursor = nullptr;
POINT cursorPos{0, 0};
// Bit 15 means the key is down, bit 0 is the toggle, both written by SetKeyDown. A key with no
// entry is up.
std::map<int, SHORT>& keys() {
  static std::map<int, SHORT> k;
  return k;
}

// Simulated milliseconds. Time stands still until FireNextTimer, AdvanceClock or SetClock moves
// it, so nothing here waits on the real clock.
DWORD clockMs = 1000000;
struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT interval;
  DWORD due;  // as an offset from the clock's start, so that it never wraps in a test
  TIMERPROC proc;
  // Breaks ties: of two timers due at the same moment the one created first fires first.
  std::uint64_t order;
};
std::vector<Timer>& timers() {
  static auto* t = new std::vector<Timer>();
  return *t;
}
std::uint64_t timerOrder = 0;

using win32::model::Valid;

// A drop-down list keeps its entries as a list box does.
UINT comboAsList(UINT msg) {
  switch (msg) {
    case CB_ADDSTRING: return LB_ADDSTRING;
    case CB_DELETESTRING: return LB_DELETESTRING;
    case CB_INSERTSTRING: return LB_INSERTSTRING;
    case CB_GETCOUNT: return LB_GETCOUNT;
    case CB_GETCURSEL: return LB_GETCURSEL;
    case CB_SETCURSEL: return LB_SETCURSEL;
    case CB_GETLBTEXT: return LB_GETTEXT;
    case CB_GETLBTEXTLEN: return LB_GETTEXTLEN;
    case CB_RESETCONTENT: return LB_RESETCONTENT;
    // Zero means there is no list box counterpart, and controlProc then passes the message on to
    // DefWindowProcW.
    default: return 0;
  }
}

// The standard controls keep their state in the window itself.
LRESULT controlProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  // The behaviour is picked by class name because CreateWindowExW gives this one procedure to
  // every class without a registered one. An unknown name gets the default handling.
  std::u16string c = lower(h->cls);
  // After the translation a combo box runs through the list box branch, with the same items and
  // selected vectors. Failures come back as LB_ERR, which has the same value as CB_ERR, -1.
  if (c == u"combobox" && comboAsList(msg)) {
    msg = comboAsList(msg);
    c = u"listbox";
  }
  if (c == u"button") {
    const DWORD type = h->style & BS_TYPEMASK;
    switch (msg) {
      case BM_GETCHECK: return static_cast<LRESULT>(h->check);
      case BM_SETCHECK: h->check = w; return 0;
      // Changes the state alone and notifies nobody. Click sends WM_COMMAND afterwards, so the
      // parent's handler already reads the new check state.
      case KALO_WM_CLICK:
        // Anything other than checked, the indeterminate state included, turns into checked.
        if (type == BS_AUTOCHECKBOX) h->check = h->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        if (type == BS_AUTORADIOBUTTON) {
          // The other automatic radio buttons of the parent let go.
          if (h->parent)
            for (HWND k : h->parent->children)
              if (k != h && lower(k->cls) == u"button" && (k->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
                k->check = BST_UNCHECKED;
          // Outside the loop, so that clicking a button that is already checked leaves it checked.
          h->check = BST_CHECKED;
        }
        return 0;
      default: break;
    }
  } else if (c == u"static") {
    if (msg == STM_SETICON) {
      // The previous icon goes back to the caller; the control does not destroy it.
      HICON old = h->icon;
      h->icon = reinterpret_cast<HICON>(w);
      return reinterpret_cast<LRESULT>(old);
    }
    if (msg == STM_GETICON) return reinterpret_cast<LRESULT>(h->icon);
  } else if (c == u"msctls_progress32") {
    switch (msg) {
      case PBM_SETRANGE: {
        // The old range is packed low bound in the low word: 0 to 100 gives 0x00640000.
        const LRESULT old = MAKELPARAM(static_cast<WORD>(h->rangeLow), static_cast<WORD>(h->rangeHigh));
        h->rangeLow = LOWORD(static_cast<std::uintptr_t>(l));
        h->rangeHigh = HIWORD(static_cast<std::uintptr_t>(l));
        return old;
      }
      case PBM_SETPOS: {
        const int old = h->position;
        // Kept within the range: with 0 to 100, a position of 150 is stored as 100. The reply is
        // the position before the change.
        h->position = std::clamp(static_cast<int>(w), h->rangeLow, h->rangeHigh);
        return old;
      }
      case PBM_GETPOS: return h->position;
      // A nonzero wParam asks for the low bound, zero for the high one.
      case PBM_GETRANGE: return w ? h->rangeLow : h->rangeHigh;
      default: break;
    }
  } else if (c == u"listbox") {
    // The count before the message acts. That makes it the index of a string just added, and count
    // - 1 what remains after a deletion. items and selected must grow and shrink together, since
    // both are read by the same index.
    const auto count = static_cast<LRESULT>(h->items.size());
    // The test is signed: a WPARAM holding -1 turns negative here and fails, instead of passing as
    // a huge index.
    auto inRange = [&](LPARAM i) { return i >= 0 && i < count; };
    switch (msg) {
      case LB_ADDSTRING:
        h->items.push_back(l ? reinterpret_cast<const WCHAR*>(l) : u"");
        h->selected.push_back(false);
        return count;
      case LB_INSERTSTRING: {
        // Index -1: at the end.
        if (static_cast<LPARAM>(w) != -1 && (static_cast<LPARAM>(w) < 0 || static_cast<LPARAM>(w) > count))
          return LB_ERR;
        // An index equal to the count passes the check above and appends, just as -1 does.
        const size_t at = static_cast<LPARAM>(w) == -1 ? h->items.size() : static_cast<size_t>(w);
        h->items.insert(h->items.begin() + static_cast<std::ptrdiff_t>(at),
                        l ? reinterpret_cast<const WCHAR*>(l) : u"");
        h->selected.insert(h->selected.begin() + static_cast<std::ptrdiff_t>(at), false);
        return static_cast<LRESULT>(at);
      }
      case LB_DELETESTRING:
        if (!inRange(static_cast<LPARAM>(w))) return LB_ERR;
        h->items.erase(h->items.begin() + static_cast<std::ptrdiff_t>(w));
        h->selected.erase(h->selected.begin() + static_cast<std::ptrdiff_t>(w));
        return count - 1;
      case LB_SETCURSEL:
        // A single-selection list: index -1, or one out of range, leaves none.
        h->selected.assign(h->items.size(), false);
        if (!inRange(static_cast<LPARAM>(w))) return static_cast<LPARAM>(w) == -1 ? 0 : LB_ERR;
        h->selected[w] = true;
        return static_cast<LRESULT>(w);
      case LB_GETCURSEL: {
        // The first selected index answers, also when LB_SETSEL has selected several.
        const auto it = std::find(h->selected.begin(), h->selected.end(), true);
        return it == h->selected.end() ? LB_ERR : static_cast<LRESULT>(it - h->selected.begin());
      }
      case LB_RESETCONTENT:
        h->items.clear();
        h->selected.clear();
        return 0;
      case LB_GETCOUNT: return count;
      case LB_SETSEL:
        // Index -1: every item.
        if (l == -1) {
          h->selected.assign(h->items.size(), w != 0);
          return 0;
        }
        if (!inRange(l)) return LB_ERR;
        h->selected[static_cast<size_t>(l)] = w != 0;
        return 0;
      case LB_GETSEL: return inRange(static_cast<LPARAM>(w)) ? (h->selected[w] ? 1 : 0) : LB_ERR;
      case LB_GETSELCOUNT: return static_cast<LRESULT>(std::count(h->selected.begin(), h->selected.end(), true));
      case LB_GETSELITEMS: {
        auto* out = reinterpret_cast<int*>(l);
        if (!out) return LB_ERR;
        LRESULT n = 0;
        // w is the capacity of the caller's array and stops the copy: with items 1, 3 and 4
        // selected and w = 2, it writes 1 and 3 and returns 2.
        for (size_t i = 0; i < h->selected.size() && n < static_cast<LRESULT>(w); ++i)
          if (h->selected[i]) out[n++] = static_cast<int>(i);
        return n;
      }
      case LB_GETTEXTLEN: return inRange(static_cast<LPARAM>(w)) ? static_cast<LRESULT>(h->items[w].size()) : LB_ERR;
      case LB_GETTEXT: {
        // As on Windows the buffer must hold the whole text (LB_GETTEXTLEN).
        if (!inRange(static_cast<LPARAM>(w)) || !l) return LB_ERR;
        const std::u16string& t = h->items[w];
        std::copy(t.begin(), t.end(), reinterpret_cast<WCHAR*>(l));
        // The terminator comes on top of the returned length, so the buffer needs one unit more
        // than LB_GETTEXTLEN reports.
        reinterpret_cast<WCHAR*>(l)[t.size()] = 0;
        return static_cast<LRESULT>(t.size());
      }
      case LB_SETHORIZONTALEXTENT: h->horizontalExtent = static_cast<int>(w); return 0;
      case LB_GETHORIZONTALEXTENT: return h->horizontalExtent;
      default: break;
    }
  } else if (c == u"edit" && msg == WM_CHAR) {
    // Typing into a read-only edit is swallowed, and the parent gets no EN_CHANGE.
    if (h->style & ES_READONLY) return 0;
    // 8 is the backspace character. There is no caret position, so both typing and erasing act at
    // the end of the text.
    if (w == 8) {
      if (!h->text.empty()) h->text.pop_back();
    } else if (w >= 32) {
      h->text.push_back(static_cast<char16_t>(w));
    } else {
      // Other control characters, such as Enter (13), change nothing and are not reported.
      return 0;
    }
    // The notification comes last and h is not touched after it, because the parent's handler may
    // destroy the edit.
    if (h->parent)
      SendMessageW(h->parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(h->id), static_cast<WORD>(EN_CHANGE)),
                   reinterpret_cast<LPARAM>(h));
    return 0;
  }
  return DefWindowProcW(h, msg, w, l);
}

void destroyTree(HWND h) {
  // A copy, because the handlers run below may change h->children while the loop walks it. Valid
  // then skips children that are already gone.
  const std::vector<HWND> kids = h->children;
  // The parent hears WM_DESTROY while its children still exist, and WM_NCDESTROY once they are
  // gone.
  SendMessageW(h, WM_DESTROY, 0, 0);
  for (HWND k : kids)
    if (Valid(k)) destroyTree(k);
  // The children are gone: a procedure that looks for them while its window
  // goes (WM_NCDESTROY) finds none instead of freed ones.
  if (Valid(h)) {
    h->children.clear();
    SendMessageW(h, WM_NCDESTROY, 0, 0);
  }
  // The order matters: first the tables let go of the handle, then it leaves live() so that Valid
  // refuses it, and only then is the memory freed.
  win32::model::ForgetWindow(h);
  live().erase(h);
  delete h;
}

void sendSize(HWND h) {
  // ClientSize caps both sides at 0x7FFF, so each fits its word of the lParam.
  const SIZE s = win32::model::ClientSize(h);
  SendMessageW(h, WM_SIZE, 0, MAKELPARAM(static_cast<WORD>(s.cx), static_cast<WORD>(s.cy)));
}

// A window counts as its own descendant. The walk follows parent links, so it also reaches from an
// owned pop-up to its owner.
bool isDescendant(HWND h, HWND of) {
  for (HWND p = h; p; p = p->parent)
    if (p == of) return true;
  return false;
}

// A new window of the model, linked into its parent.
HWND newWindow(const std::u16string& cls, HWND parent) {
  auto* h = new HWND__();
  h->serial = nextSerial++;
  h->cls = cls;
  // An invalid parent or the desktop is stored as null. A walk up the parents therefore ends at a
  // top-level window, and the desktop collects no children.
  h->parent = Valid(parent) && parent != win32::model::Desktop() ? parent : nullptr;
  live().insert(h);
  // Owned pop-ups are listed here along with real children, so destroying the owner destroys them
  // too. The list keeps the order of creation, which GetDlgItem relies on for duplicate ids.
  if (h->parent) h->parent->children.push_back(h);
  return h;
}

HWND createDialog(HINSTANCE hInst, const DLGTEMPLATE* tmpl, HWND parent, DLGPROC proc, LPARAM init, bool modal) {
  win32::DialogTemplate t;
  std::string error;
  // A template arrives without its length, so it is measured here, and the parser gets the size
  // together with the bytes.
  const size_t size = win32::DialogTemplateSize(tmpl);
  if (!tmpl || !win32::ParseDialogTemplate(reinterpret_cast<const BYTE*>(tmpl), size, t, error)) {
    SetLastError(1813);  // resource type not found / damaged
    return nullptr;
  }
  // A modal dialog's parent is its owner's top-level window; it is not one
  // of the owner's children.
  HWND d = newWindow(u"#32770", modal ? nullptr : parent);
  d->text = t.title;
  d->style = t.style;
  d->exStyle = t.exStyle;
  d->dialog = true;
  d->modal = modal;
  d->dlgProc = proc;
  d->hinst = hInst;
  d->rect = RECT{t.x, t.y, t.x + t.cx, t.y + t.cy};
  // Child dialogs keep coordinates relative to the parent, and modal ones have no parent here, so
  // both keep the rectangle set above.
  if (!modal && !(t.style & WS_CHILD) && d->parent) {
    // Owned pop-ups are placed on the screen.
    POINT p{t.x, t.y};
    ClientToScreen(d->parent, &p);
    d->rect = RECT{p.x, p.y, p.x + t.cx, p.y + t.cy};
  }
  // Each control becomes a child whose id travels in the menu argument, as CreateWindowExW expects
  // for WS_CHILD.
  for (const win32::DialogItem& it : t.items) {
    CreateWindowExW(it.exStyle, it.className.c_str(), it.title.c_str(), it.style | WS_CHILD, it.x, it.y, it.cx, it.cy,
                    d, reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(it.id)), hInst, nullptr);
  }
  // Sent after the controls exist, so that the procedure can find and fill them with GetDlgItem.
  SendMessageW(d, WM_INITDIALOG, 0, init);
  // The procedure may have closed the dialog during WM_INITDIALOG: EndDialog destroys a modeless
  // one at once, and the caller then gets null.
  return Valid(d) ? d : nullptr;
}
}  // namespace

namespace win32::model {
// The desktop is checked separately because it is not in live(), which also keeps it out of
// LiveWindowCount.
bool Valid(HWND h) { return h && (h == Desktop() || live().count(h)); }

HWND Desktop() {
  // Made on first use and kept for the life of the process. It bypasses newWindow, and
  // DestroyWindow refuses it.
  static HWND d = [] {
    auto* h = new HWND__();
    h->cls = u"#32769";
    h->rect = RECT{0, 0, 1920, 1080};
    h->style = WS_VISIBLE;
    return h;
  }();
  return d;
}

// The result is four thicknesses, not a rectangle. ClientSize, clientOrigin and AdjustWindowRectEx
// all take them from here, and must, or sizes and positions would disagree.
RECT Frame(DWORD style, DWORD exStyle) {
  int border = 0;
  if (style & WS_THICKFRAME)
    border = 8;
  else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
    border = 3;
  else if (style & WS_BORDER)
    border = 1;
  if (exStyle & WS_EX_CLIENTEDGE) border += 2;
  int caption = 0;
  // WS_CAPTION is two bits, and a window with just one of them has a border but no title bar,
  // hence the full comparison. WS_OVERLAPPEDWINDOW gives border 8 and caption 23, so the result is
  // {8, 31, 8, 8}.
  if ((style & WS_CAPTION) == WS_CAPTION) caption = (exStyle & WS_EX_TOOLWINDOW) ? 20 : 23;
  return RECT{border, border + caption, border, border};
}

SIZE ClientSize(HWND h) {
  const RECT f = Frame(h->style, h->exStyle);
  // Subtracted in 64 bits because the distance between two extreme LONG edges can overflow 32. A
  // window 10 wide with borders of 8 comes to -6, which the clamp makes 0.
  const long long w = static_cast<long long>(h->rect.right) - h->rect.left - f.left - f.right;
  const long long hh = static_cast<long long>(h->rect.bottom) - h->rect.top - f.top - f.bottom;
  return SIZE{static_cast<LONG>(std::clamp<long long>(w, 0, 0x7FFF)),
              static_cast<LONG>(std::clamp<long long>(hh, 0, 0x7FFF))};
}

COLORREF ClassBackground(HWND h) {
  auto it = classes().find(lower(h->cls));
  if (it != classes().end() && it->second.wc.hbrBackground) {
    bool hollow = false;
    const COLORREF c = BrushColour(static_cast<HBRUSH>(it->second.wc.hbrBackground), hollow);
    // A hollow brush has no colour to fill with, so it falls through to the system colour, as a
    // class without a brush does.
    if (!hollow) return c;
  }
  return GetSysColor(h->dialog ? COLOR_BTNFACE : COLOR_WINDOW);
}

void SyncSurface(HWND h) {
  const SIZE s = ClientSize(h);
  // The surface follows the window lazily: moving or sizing changes only the rectangle, and the
  // pixels are rebuilt here when someone next needs them.
  if (s.cx == h->surfaceWidth && s.cy == h->surfaceHeight) return;
  // The desktop is 1920 x 1080: only drawn into when someone asks for it.
  std::vector<COLORREF> next(static_cast<size_t>(s.cx) * static_cast<size_t>(s.cy), ClassBackground(h));
  // Keeps the part both sizes share, anchored at the top left, and leaves the class background
  // elsewhere. Going from 100 x 50 to 120 x 40 keeps 100 x 40 pixels. The row strides differ, so
  // the buffer cannot be copied as one block.
  for (int y = 0; y < std::min<int>(s.cy, h->surfaceHeight); ++y)
    for (int x = 0; x < std::min<int>(s.cx, h->surfaceWidth); ++x)
      next[static_cast<size_t>(y) * static_cast<size_t>(s.cx) + static_cast<size_t>(x)] =
          h->surface[static_cast<size_t>(y) * static_cast<size_t>(h->surfaceWidth) + static_cast<size_t>(x)];
  h->surface.swap(next);
  h->surfaceWidth = s.cx;
  h->surfaceHeight = s.cy;
}

// Runs just before the window is deleted. Any new table in this file that stores a window handle
// needs its entry dropped here too. No WM_KILLFOCUS or WM_CAPTURECHANGED is sent.
void ForgetWindow(HWND h) {
  if (focusWindow == h) focusWindow = nullptr;
  if (captureWindow == h) captureWindow = nullptr;
  auto& t = timers();
  t.erase(std::remove_if(t.begin(), t.end(), [h](const Timer& x) { return x.hwnd == h; }), t.end());
  auto& q = queue();
  q.erase(std::remove_if(q.begin(), q.end(), [h](const MSG& m) { return m.hwnd == h; }), q.end());
  auto& m = modalStack();
  m.erase(std::remove(m.begin(), m.end(), h), m.end());
}

bool RunUserAction() {
  if (userActions().empty()) return false;
  // Taken off the queue before it runs: the action may open a modal dialog whose loop calls this
  // function again, and would otherwise start the same action twice.
  std::function<void()> a = std::move(userActions().front());
  userActions().pop_front();
  // An empty function does nothing but still counts as a step, so the caller looks for messages
  // again.
  if (a) a();
  return true;
}

bool FireNextTimer(DWORD until) {
  auto& t = timers();
  auto next = t.end();
  // Finds the earliest timer due no later than until, by order when two are due together.
  for (auto it = t.begin(); it != t.end(); ++it)
    if (it->due <= until &&
        (next == t.end() || it->due < next->due || (it->due == next->due && it->order < next->order)))
      next = it;
  if (next == t.end()) return false;
  // A copy, because the callback may call SetTimer or KillTimer, which can move the vector's
  // elements and leave next dangling.
  const Timer fired = *next;
  // The clock stands at the moment the timer was due while its handler runs, not at the end of the
  // advance.
  clockMs = fired.due;
  // Rearmed from the due time, so that periods do not drift, and before the handler runs, so that
  // a KillTimer or SetTimer made inside it has the last word.
  next->due = fired.due + fired.interval;
  if (fired.proc)
    fired.proc(fired.hwnd, WM_TIMER, fired.id, clockMs);
  else
    SendMessageW(fired.hwnd, WM_TIMER, fired.id, 0);
  return true;
}
}  // namespace win32::model

ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (!wc || !wc->lpszClassName || !wc->lpszClassName[0]) return 0;
  const std::u16string name = lower(wc->lpszClassName);
  // A second registration under the same name, in any case of A to Z, fails and leaves the first
  // untouched.
  if (classes().count(name)) {
    SetLastError(1410);  // class already exists
    return 0;
  }
  ClassRecord r{*wc, wc->lpszClassName, nextAtom++};
  // The caller's string may be gone after this call. The record's own name replaces it when the
  // class is read back.
  r.wc.lpszClassName = nullptr;
  classes()[name] = r;
  return r.atom;
}

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXW)) {
    SetLastError(87);  // invalid parameter
    return 0;
  }
  // Copied field by field because the extended structure is laid out differently: it starts with
  // cbSize and ends with hIconSm.
  WNDCLASSW plain;
  plain.style = wc->style;
  plain.lpfnWndProc = wc->lpfnWndProc;
  plain.cbClsExtra = wc->cbClsExtra;
  plain.cbWndExtra = wc->cbWndExtra;
  plain.hInstance = wc->hInstance;
  plain.hIcon = wc->hIcon;
  plain.hCursor = wc->hCursor;
  plain.hbrBackground = wc->hbrBackground;
  plain.lpszMenuName = wc->lpszMenuName;
  plain.lpszClassName = wc->lpszClassName;
  const ATOM atom = RegisterClassW(&plain);
  // RegisterClassW knows no small icon, so it is added to the finished record. The large icon
  // stands in when none is given.
  if (atom) classes()[lower(wc->lpszClassName)].smallIcon = wc->hIconSm ? wc->hIconSm : wc->hIcon;
  return atom;
}

// Windows already made keep the procedure that was copied into them, but their later class
// lookups, such as the background brush, find nothing.
BOOL UnregisterClassW(LPCWSTR name, HINSTANCE) { return name && classes().erase(lower(name)) ? TRUE : FALSE; }

BOOL GetClassInfoW(HINSTANCE, LPCWSTR name, WNDCLASSW* out) {
  if (!name || !out) return FALSE;
  auto it = classes().find(lower(name));
  if (it == classes().end()) return FALSE;
  *out = it->second.wc;
  // Points into the class table, so it is good until the class is unregistered.
  out->lpszClassName = it->second.name.c_str();
  return TRUE;
}

ULONG_PTR GetClassLongPtrW(HWND h, int index) {
  if (!Valid(h)) return 0;
  auto it = classes().find(lower(h->cls));
  // The standard controls have no record unless a program registered one under their name, so they
  // report 0.
  if (it == classes().end()) return 0;
  switch (index) {
    case GCLP_HBRBACKGROUND: return reinterpret_cast<ULONG_PTR>(it->second.wc.hbrBackground);
    case GCLP_HCURSOR: return reinterpret_cast<ULONG_PTR>(it->second.wc.hCursor);
    case GCLP_HICON: return reinterpret_cast<ULONG_PTR>(it->second.wc.hIcon);
    case GCLP_HICONSM: return reinterpret_cast<ULONG_PTR>(it->second.smallIcon);
    case GCL_STYLE: return it->second.wc.style;
    case GCL_CBWNDEXTRA: return static_cast<ULONG_PTR>(it->second.wc.cbWndExtra);
    default: return 0;
  }
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menuOrId, HINSTANCE hInst, void* param) {
  if (!className) return nullptr;
  // Checked before anything is allocated, so a refused child leaves no trace.
  if ((style & WS_CHILD) && !Valid(parent)) {
    SetLastError(1406);  // cannot create a top-level child window
    return nullptr;
  }
  // x alone decides: with CW_USEDEFAULT there, y is ignored and both become 0. The width does the
  // same for the height below.
  if (x == CW_USEDEFAULT) x = y = 0;
  if (width == CW_USEDEFAULT) {
    width = 300;
    height = 200;
  }
  HWND h = newWindow(className, parent);
  h->text = windowName ? windowName : u"";
  h->style = style;
  h->exStyle = exStyle;
  h->enabled = !(style & WS_DISABLED);
  // The menu argument is the control id for a child. For other windows it is not an id, and 0 is
  // stored.
  h->id = (style & WS_CHILD) ? static_cast<int>(reinterpret_cast<std::uintptr_t>(menuOrId)) : 0;
  h->hinst = hInst;
  // A window that is no child is owned by the window it was given.
  if (!(style & WS_CHILD)) h->owner = h->parent;
  // The edges are added in 64 bits, so a large position plus a large size does not overflow in
  // signed arithmetic.
  h->rect = RECT{x, y, static_cast<LONG>(static_cast<long long>(x) + width),
                 static_cast<LONG>(static_cast<long long>(y) + height)};
  auto it = classes().find(lower(h->cls));
  // A class registered under a standard control's name replaces the built-in behaviour. The
  // procedure is copied now and later changes only through GWLP_WNDPROC.
  h->proc = it != classes().end() && it->second.wc.lpfnWndProc ? it->second.wc.lpfnWndProc : controlProc;
  // CREATESTRUCTW lists height before width and y before x, the reverse of this function's
  // parameters.
  CREATESTRUCTW cs{param,      hInst,     menuOrId, h->parent, height, width, y, x, static_cast<LONG>(style),
                   windowName, className, exStyle};
  // A zero from WM_NCCREATE or -1 from WM_CREATE refuses the window. The procedure may also
  // destroy it in between; DestroyWindow then finds the handle invalid and does nothing.
  if (!SendMessageW(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
      (Valid(h) && SendMessageW(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1)) {
    DestroyWindow(h);
    return nullptr;
  }
  if (!Valid(h)) return nullptr;
  sendSize(h);
  // WM_SIZE runs program code as well, so the handle is tested again before it is used or
  // returned.
  if (Valid(h) && (style & WS_VISIBLE)) h->invalid = true;
  return Valid(h) ? h : nullptr;
}

BOOL DestroyWindow(HWND h) {
  if (!Valid(h) || h == win32::model::Desktop()) return FALSE;
  if (h->parent && Valid(h->parent)) {
    // Only the top of the tree needs unlinking, since destroyTree clears the lists below it.
    // Without this the parent would keep a pointer to freed memory.
    auto& k = h->parent->children;
    k.erase(std::remove(k.begin(), k.end(), h), k.end());
  }
  destroyTree(h);
  return TRUE;
}

BOOL IsWindow(HWND h) { return Valid(h); }

LRESULT DefWindowProcW(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (!Valid(h)) return 0;
  switch (msg) {
    // Zero here would make CreateWindowExW refuse every window whose procedure leaves this message
    // to the default.
    case WM_NCCREATE: return TRUE;
    case WM_SETTEXT: h->text = l ? reinterpret_cast<const WCHAR*>(l) : u""; return TRUE;
    case WM_GETTEXT: {
      auto* buf = reinterpret_cast<WCHAR*>(l);
      if (!buf || w == 0) return 0;
      // w counts the terminator: "hello" with w = 4 copies "hel" and returns 3.
      const size_t n = std::min<size_t>(h->text.size(), static_cast<size_t>(w) - 1);
      std::copy(h->text.begin(), h->text.begin() + static_cast<long>(n), buf);
      buf[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(h->text.size());
    case WM_SETFONT: h->font = reinterpret_cast<HFONT>(w); return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(h->font);
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(h, &r);
      auto it = classes().find(lower(h->cls));
      void* brush = it != classes().end() ? it->second.wc.hbrBackground : nullptr;
      // Without a class brush nothing is filled, and 0 reports the background as not erased.
      if (!brush) return 0;
      FillRect(reinterpret_cast<HDC>(w), &r, static_cast<HBRUSH>(brush));
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(h, &ps);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_CLOSE: DestroyWindow(h); return 0;
    default: return 0;
  }
}

LRESULT DefDlgProcW(HWND d, UINT msg, WPARAM w, LPARAM l) {
  if (!Valid(d)) return 0;
  switch (msg) {
    // An id of 5 is returned as 0x534B0005. With none set the reply is 0, and IsDialogMessageW
    // falls back to IDOK.
    case DM_GETDEFID: return d->defId ? MAKELPARAM(static_cast<WORD>(d->defId), DC_HASDEFID) : 0;
    case DM_SETDEFID: d->defId = static_cast<int>(w); return TRUE;
    case WM_CLOSE:
      // The close box is Cancel.
      SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), reinterpret_cast<LPARAM>(GetDlgItem(d, IDCANCEL)));
      // The dialog is still open at this point. Closing it is up to its procedure, when it handles
      // IDCANCEL.
      return 0;
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(d, &r);
      FillRect(reinterpret_cast<HDC>(w), &r, GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    default: return DefWindowProcW(d, msg, w, l);
  }
}

// A null procedure gets the default handling, so a subclass can pass on whatever SetWindowLongPtrW
// returned to it.
LRESULT CallWindowProcW(WNDPROC proc, HWND h, UINT msg, WPARAM w, LPARAM l) {
  return proc ? proc(h, msg, w, l) : DefWindowProcW(h, msg, w, l);
}

LRESULT SendMessageW(HWND h, UINT msg, WPARAM w, LPARAM l) {
  // Covers null and destroyed handles alike, which is why callers may send to the result of
  // GetDlgItem without testing it.
  if (!Valid(h)) return 0;
  if (h->dialog) {
    if (h->dlgProc) {
      // Cleared so that a DWLP_MSGRESULT left from an earlier message is not taken for the answer
      // to this one.
      h->msgResult = 0;
      const INT_PTR r = h->dlgProc(h, msg, w, l);
      // The procedure may have destroyed the dialog, and msgResult must not be read from freed
      // memory.
      if (!Valid(h)) return r;
      // Nonzero means handled. A procedure that stores 7 in DWLP_MSGRESULT and returns TRUE makes
      // the sender see 7; with nothing stored the sender sees the TRUE. WM_INITDIALOG hands back
      // the return value itself.
      if (r) return msg == WM_INITDIALOG ? r : (h->msgResult ? h->msgResult : r);
    }
    return DefDlgProcW(h, msg, w, l);
  }
  return h->proc ? h->proc(h, msg, w, l) : DefWindowProcW(h, msg, w, l);
}

BOOL PostMessageW(HWND h, UINT msg, WPARAM w, LPARAM l) {
  // A null handle is accepted and the message is queued without a window; only a stale handle
  // fails.
  if (h && !Valid(h)) return FALSE;
  // Time and cursor position are those of the posting, not of the later retrieval.
  queue().push_back(MSG{h, msg, w, l, clockMs, cursorPos});
  return TRUE;
}

// The exit code is not kept: the WM_QUIT messages built here carry 0.
void PostQuitMessage(int) { quitPosted = true; }

int kaloPumpMessages() {
  int n = 0;
  MSG m;
  // Empties the posted messages alone, with no paints, user actions or hooks. Messages posted by
  // handlers along the way, and characters made by TranslateMessage, are handled and counted too.
  while (!queue().empty()) {
    m = queue().front();
    // Removed before dispatch, because the handler may add to or purge the queue.
    queue().pop_front();
    TranslateMessage(&m);
    DispatchMessageW(&m);
    ++n;
  }
  return n;
}

namespace {
BOOL PeekModel(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove) {
  auto matches = [&](const MSG& m) {
    // A window filter also admits messages for its descendants, but not those posted without a
    // window.
    if (hwnd && !(m.hwnd && isDescendant(m.hwnd, hwnd))) return false;
    return (first == 0 && last == 0) || (m.message >= first && m.message <= last);
  };
  auto& q = queue();
  for (auto it = q.begin(); it != q.end(); ++it)
    if (matches(*it)) {
      *msg = *it;
      // Erasing invalidates the iterator, which is harmless only because the function returns
      // right after.
      if (remove & PM_REMOVE) q.erase(it);
      return TRUE;
    }
  // Windows that need painting, once the queue is empty.
  if ((first == 0 && last == 0) || (WM_PAINT >= first && WM_PAINT <= last)) {
    HWND paint = nullptr;
    // Picks the oldest window that waits for paint. Going by the set's address order would make
    // the paint order vary from run to run.
    for (HWND w : live())
      if (w->invalid && (w->style & WS_VISIBLE) && (!hwnd || isDescendant(w, hwnd)) &&
          (!paint || w->serial < paint->serial))
        paint = w;
    if (paint) {
      *msg = MSG{paint, WM_PAINT, 0, 0, clockMs, cursorPos};
      // A window procedure that never validates is painted once per look.
      if (remove & PM_REMOVE) paint->invalid = false;
      return TRUE;
    }
  }
  // Last of all, and only for callers that do not filter by window. The message range does not
  // hold it back.
  if (quitPosted && !hwnd) {
    *msg = MSG{nullptr, WM_QUIT, 0, 0, clockMs, cursorPos};
    if (remove & PM_REMOVE) quitPosted = false;
    return TRUE;
  }
  return FALSE;
}

}  // namespace

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove) {
  if (!msg) return FALSE;
  // The thread's own messages are asked for first; the model's queue is consulted only when there
  // are none.
  if (!win32::model::TakeThreadMessage(msg, hwnd, first, last, remove) && !PeekModel(msg, hwnd, first, last, remove))
    return FALSE;
  win32::model::CallMessageHooks(msg, remove);
  return TRUE;
}

UINT win32::model::ModelQueueStatus() {
  // Looks over what PeekModel draws from, removing nothing. Timers fired by FireNextTimer go
  // straight to their handler, so QS_TIMER stands only for a WM_TIMER that was posted.
  UINT r = 0;
  for (const MSG& m : queue()) {
    if (m.message >= WM_KEYDOWN && m.message <= WM_SYSKEYUP)
      r |= QS_KEY;
    else if (m.message == WM_MOUSEMOVE)
      r |= QS_MOUSEMOVE;
    else if (m.message >= WM_LBUTTONDOWN && m.message <= WM_MOUSEWHEEL)
      r |= QS_MOUSEBUTTON;
    else if (m.message == WM_TIMER)
      r |= QS_TIMER;
    else
      r |= QS_POSTMESSAGE;
  }
  for (HWND w : live())
    if (w->invalid && (w->style & WS_VISIBLE)) r |= QS_PAINT;
  if (quitPosted) r |= QS_POSTMESSAGE;
  return r;
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT first, UINT last) {
  if (!msg) return -1;
  for (;;) {
    // WM_QUIT returns FALSE, which ends the usual message loop.
    if (PeekMessageW(msg, hwnd, first, last, PM_REMOVE)) return msg->message == WM_QUIT ? FALSE : TRUE;
    // Windows would block here. Instead the next user action runs and the queue is looked at
    // again; with no action left a WM_QUIT is made up, so that the loop ends instead of hanging.
    if (!win32::model::RunUserAction()) {
      *msg = MSG{nullptr, WM_QUIT, 0, 0, clockMs, cursorPos};
      return FALSE;
    }
  }
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg || msg->message != WM_KEYDOWN) return FALSE;
  const int vk = static_cast<int>(msg->wParam);
  // Bit 15 is the sign bit of a SHORT, so a negative state means the key is down.
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  WPARAM ch = 0;
  // Letter key codes equal the upper-case characters: 'A' is 65, and 65 + 32 gives 'a'. Digits
  // come out the same with or without Shift.
  if (vk >= 'A' && vk <= 'Z')
    ch = shift ? static_cast<WPARAM>(vk) : static_cast<WPARAM>(vk + 32);
  else if ((vk >= '0' && vk <= '9') || vk == ' ')
    ch = static_cast<WPARAM>(vk);
  else if (vk == VK_RETURN || vk == VK_ESCAPE || vk == VK_BACK || vk == VK_TAB)
    ch = static_cast<WPARAM>(vk);
  if (!ch) return FALSE;
  // Goes to the front, so the character follows its own key press and does not land behind keys
  // already waiting.
  queue().push_front(MSG{msg->hwnd, WM_CHAR, ch, msg->lParam, clockMs, cursorPos});
  return TRUE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  // A WM_TIMER that carries a callback in lParam goes to that callback and bypasses the window
  // procedure.
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, clockMs);
    return 0;
  }
  return SendMessageW(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL IsDialogMessageW(HWND dlg, MSG* msg) {
  if (!Valid(dlg) || !msg || !msg->hwnd || !isDescendant(msg->hwnd, dlg)) return FALSE;
  // Enter and Escape become a command for the dialog, and the control that had the key press never
  // sees it.
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
    int id = IDCANCEL;
    if (msg->wParam == VK_RETURN) {
      const LRESULT def = SendMessageW(dlg, DM_GETDEFID, 0, 0);
      // With a default id of 5, Enter sends WM_COMMAND for 5. Without the marker in the high word
      // it sends IDOK.
      id = HIWORD(static_cast<std::uintptr_t>(def)) == DC_HASDEFID ? LOWORD(static_cast<std::uintptr_t>(def)) : IDOK;
    }
    SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), static_cast<WORD>(BN_CLICKED)),
                 reinterpret_cast<LPARAM>(GetDlgItem(dlg, id)));
    return TRUE;
  }
  // The dialog manager turns key presses into characters itself.
  TranslateMessage(msg);
  DispatchMessageW(msg);
  // TRUE means the message has been dispatched, so the caller's loop must not dispatch it a second
  // time.
  return TRUE;
}

HWND GetDlgItem(HWND dlg, int id) {
  if (!Valid(dlg)) return nullptr;
  // Searches direct children only; of two with the same id the one created first wins.
  for (HWND k : dlg->children)
    if (k->id == id) return k;
  return nullptr;
}

LRESULT SendDlgItemMessageW(HWND dlg, int id, UINT msg, WPARAM w, LPARAM l) {
  return SendMessageW(GetDlgItem(dlg, id), msg, w, l);
}

int GetDlgCtrlID(HWND h) { return Valid(h) ? h->id : 0; }
HWND GetParent(HWND h) { return Valid(h) ? h->parent : nullptr; }

BOOL EnableWindow(HWND h, BOOL enable) {
  if (!Valid(h)) return FALSE;
  // The reply tells whether the window was disabled before. It is held in a local, so it stands
  // even if the WM_ENABLE handler destroys the window.
  const bool wasDisabled = !h->enabled;
  h->enabled = enable != 0;
  // The enabled flag and WS_DISABLED say the same thing and have to change together.
  if (h->enabled)
    h->style &= ~WS_DISABLED;
  else
    h->style |= WS_DISABLED;
  SendMessageW(h, WM_ENABLE, enable ? 1 : 0, 0);
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND h) { return Valid(h) && h->enabled; }

BOOL ShowWindow(HWND h, int cmd) {
  if (!Valid(h)) return FALSE;
  const bool was = h->style & WS_VISIBLE;
  if (cmd != SW_HIDE) {
    h->style |= WS_VISIBLE;
    // Only the step from hidden to visible asks for a paint; showing a visible window again does
    // not.
    if (!was) h->invalid = true;
  } else {
    h->style &= ~WS_VISIBLE;
  }
  // Sent on a real change alone, and after the style is set, so the handler sees the new state.
  if (was != (cmd != SW_HIDE)) SendMessageW(h, WM_SHOWWINDOW, cmd != SW_HIDE, 0);
  return was;
}

BOOL IsWindowVisible(HWND h) {
  if (!Valid(h)) return FALSE;
  // An owned window is shown on its own; a child only with its parents.
  for (HWND p = h; p; p = (p->style & WS_CHILD) ? p->parent : nullptr)
    if (!(p->style & WS_VISIBLE)) return FALSE;
  return TRUE;
}

BOOL SetWindowTextW(HWND h, LPCWSTR text) {
  // Goes through WM_SETTEXT instead of writing the field, so a subclass procedure can see or
  // change it.
  return Valid(h) ? static_cast<BOOL>(SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text))) : FALSE;
}

int GetWindowTextW(HWND h, LPWSTR buf, int max) {
  if (!Valid(h) || !buf || max <= 0) return 0;
  return static_cast<int>(SendMessageW(h, WM_GETTEXT, static_cast<WPARAM>(max), reinterpret_cast<LPARAM>(buf)));
}

int GetWindowTextLengthW(HWND h) { return Valid(h) ? static_cast<int>(SendMessageW(h, WM_GETTEXTLENGTH, 0, 0)) : 0; }
BOOL SetDlgItemTextW(HWND dlg, int id, LPCWSTR text) { return SetWindowTextW(GetDlgItem(dlg, id), text); }
UINT GetDlgItemTextW(HWND dlg, int id, LPWSTR buf, int max) {
  return static_cast<UINT>(GetWindowTextW(GetDlgItem(dlg, id), buf, max));
}

BOOL CheckDlgButton(HWND dlg, int id, UINT check) {
  HWND b = GetDlgItem(dlg, id);
  if (!b) return FALSE;
  SendMessageW(b, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dlg, int id) {
  HWND b = GetDlgItem(dlg, id);
  return b ? static_cast<UINT>(SendMessageW(b, BM_GETCHECK, 0, 0)) : 0;
}

LONG_PTR SetWindowLongPtrW(HWND h, int index, LONG_PTR value) {
  if (!Valid(h)) return 0;
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_USERDATA:
      old = h->userData;
      h->userData = value;
      break;
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(h->proc);
      h->proc = reinterpret_cast<WNDPROC>(value);
      break;
    case GWLP_ID:
      old = h->id;
      h->id = static_cast<int>(value);
      break;
    case GWLP_HWNDPARENT:
      // Changes the owner alone; the parent link and the children lists stay as they were.
      old = reinterpret_cast<LONG_PTR>(h->owner);
      h->owner = reinterpret_cast<HWND>(value);
      break;
    case GWL_STYLE:
      old = h->style;
      h->style = static_cast<DWORD>(value);
      // EnableWindow's flag is refreshed from the new style, or IsWindowEnabled would contradict
      // it. No WM_ENABLE is sent.
      h->enabled = !(h->style & WS_DISABLED);
      break;
    case GWL_EXSTYLE:
      old = h->exStyle;
      h->exStyle = static_cast<DWORD>(value);
      break;
    case DWLP_USER:
      old = h->dialog ? h->dlgUser : 0;
      if (h->dialog) h->dlgUser = value;
      break;
    case DWLP_MSGRESULT:
      old = h->msgResult;
      h->msgResult = value;
      break;
    default: break;
  }
  return old;
}

LONG_PTR GetWindowLongPtrW(HWND h, int index) {
  if (!Valid(h)) return 0;
  switch (index) {
    case GWLP_USERDATA: return h->userData;
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(h->proc);
    case GWLP_ID: return h->id;
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(h->hinst);
    // Destroying an owner does not clear this pointer in other windows, so it is tested before it
    // is handed out.
    case GWLP_HWNDPARENT: return Valid(h->owner) ? reinterpret_cast<LONG_PTR>(h->owner) : 0;
    case GWL_STYLE: return static_cast<LONG_PTR>(h->style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(h->exStyle);
    case DWLP_USER: return h->dialog ? h->dlgUser : 0;
    case DWLP_MSGRESULT: return h->msgResult;
    default: return 0;
  }
}

LONG GetWindowLongW(HWND h, int index) { return static_cast<LONG>(GetWindowLongPtrW(h, index)); }
LONG SetWindowLongW(HWND h, int index, LONG value) {
  // Styles are 32-bit words: a style read through a LONG keeps its top bit.
  const LONG_PTR v = (index == GWL_STYLE || index == GWL_EXSTYLE) ? static_cast<LONG_PTR>(static_cast<DWORD>(value))
                                                                  : static_cast<LONG_PTR>(value);
  // WS_POPUP, 0x80000000, is negative as a LONG. Going through DWORD keeps it 0x80000000 in a
  // 64-bit LONG_PTR instead of extending the sign.
  return static_cast<LONG>(SetWindowLongPtrW(h, index, v));
}

int GetClassNameW(HWND h, LPWSTR buf, int max) {
  if (!Valid(h) || !buf || max <= 0) return 0;
  // max includes the terminator, so at most max - 1 characters are copied and the result is always
  // terminated.
  const size_t n = std::min<size_t>(h->cls.size(), static_cast<size_t>(max) - 1);
  std::copy(h->cls.begin(), h->cls.begin() + static_cast<long>(n), buf);
  buf[n] = 0;
  return static_cast<int>(n);
}

BOOL SetPropW(HWND h, LPCWSTR name, HANDLE data) {
  if (!Valid(h) || !name) return FALSE;
  h->props[name] = data;
  return TRUE;
}

HANDLE GetPropW(HWND h, LPCWSTR name) {
  if (!Valid(h) || !name) return nullptr;
  auto it = h->props.find(name);
  return it == h->props.end() ? nullptr : it->second;
}

HANDLE RemovePropW(HWND h, LPCWSTR name) {
  if (!Valid(h) || !name) return nullptr;
  auto it = h->props.find(name);
  if (it == h->props.end()) return nullptr;
  HANDLE d = it->second;
  h->props.erase(it);
  return d;
}

// Geometry.

BOOL AdjustWindowRectEx(RECT* r, DWORD style, BOOL, DWORD exStyle) {
  if (!r) return FALSE;
  // The inverse of ClientSize: a client area of {0, 0, 300, 200} with WS_OVERLAPPEDWINDOW becomes
  // {-8, -31, 308, 208}.
  const RECT f = win32::model::Frame(style, exStyle);
  r->left -= f.left;
  r->top -= f.top;
  r->right += f.right;
  r->bottom += f.bottom;
  return TRUE;
}

BOOL GetClientRect(HWND h, RECT* r) {
  if (!Valid(h) || !r) return FALSE;
  const SIZE s = win32::model::ClientSize(h);
  *r = RECT{0, 0, s.cx, s.cy};
  return TRUE;
}

namespace {
// Where the client area's origin lies on the screen.
POINT clientOrigin(HWND h) {
  const RECT f = win32::model::Frame(h->style, h->exStyle);
  POINT p{h->rect.left + f.left, h->rect.top + f.top};
  // A window that is not a child is placed on the screen; its parent only
  // owns it.
  if (h->parent && (h->style & WS_CHILD)) {
    // Recurses while the window is a child. A frameless child at (10, 20) in a WS_OVERLAPPEDWINDOW
    // window at (100, 100) starts at (118, 151): the parent's client origin (108, 131) plus its
    // own offset.
    const POINT o = clientOrigin(h->parent);
    p.x += o.x;
    p.y += o.y;
  }
  return p;
}
}  // namespace

BOOL GetWindowRect(HWND h, RECT* r) {
  if (!Valid(h) || !r) return FALSE;
  POINT o{0, 0};
  // Only the parent's client origin is added: the window's own frame is part of its rectangle.
  if (h->parent && (h->style & WS_CHILD)) o = clientOrigin(h->parent);
  *r = RECT{h->rect.left + o.x, h->rect.top + o.y, h->rect.right + o.x, h->rect.bottom + o.y};
  return TRUE;
}

BOOL ClientToScreen(HWND h, POINT* p) {
  if (!Valid(h) || !p) return FALSE;
  const POINT o = clientOrigin(h);
  p->x += o.x;
  p->y += o.y;
  return TRUE;
}

BOOL ScreenToClient(HWND h, POINT* p) {
  if (!Valid(h) || !p) return FALSE;
  const POINT o = clientOrigin(h);
  p->x -= o.x;
  p->y -= o.y;
  return TRUE;
}

int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
  if ((from && !Valid(from)) || (to && !Valid(to)) || (!points && count)) return 0;
  // A null handle stands for the screen, whose origin is (0, 0).
  const POINT a = from ? clientOrigin(from) : POINT{0, 0};
  const POINT b = to ? clientOrigin(to) : POINT{0, 0};
  for (UINT i = 0; i < count; ++i) {
    points[i].x += a.x - b.x;
    points[i].y += a.y - b.y;
  }
  // The shift is returned as two words, x in the low one: a shift of (-8, 31) gives 0x001FFFF8.
  return static_cast<int>(static_cast<WORD>(a.x - b.x)) | (static_cast<int>(static_cast<WORD>(a.y - b.y)) << 16);
}

BOOL SetWindowPos(HWND h, HWND, int x, int y, int cx, int cy, UINT flags) {
  if (!Valid(h) || h == win32::model::Desktop()) return FALSE;
  // Compared with the size afterwards to decide whether WM_SIZE is due. A pure move sends only
  // WM_MOVE.
  const SIZE before = win32::model::ClientSize(h);
  RECT r = h->rect;
  if (!(flags & SWP_NOMOVE)) {
    // Moving keeps the outer size, whatever cx and cy hold.
    const LONG w = r.right - r.left, hh = r.bottom - r.top;
    r = RECT{x, y, x + w, y + hh};
  }
  if (!(flags & SWP_NOSIZE)) {
    // A top-level window with a sizing frame keeps the tracking size its
    // procedure asks for.
    if (!(h->style & WS_CHILD) && (h->style & WS_THICKFRAME)) {
      MINMAXINFO mm{};
      // The procedure finds default limits of 1932 x 1092 and may change them. The minimum starts
      // at 0.
      mm.ptMaxTrackSize = POINT{GetSystemMetrics(SM_CXSCREEN) + 12, GetSystemMetrics(SM_CYSCREEN) + 12};
      SendMessageW(h, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
      if (!Valid(h)) return FALSE;
      // The maximum is applied last and wins if the two conflict. A minimum of 400 turns a
      // requested width of 250 into 400.
      cx = std::min(std::max(cx, static_cast<int>(mm.ptMinTrackSize.x)), static_cast<int>(mm.ptMaxTrackSize.x));
      cy = std::min(std::max(cy, static_cast<int>(mm.ptMinTrackSize.y)), static_cast<int>(mm.ptMaxTrackSize.y));
    }
    // Negative sizes become 0, and the sum is formed in 64 bits so that it cannot overflow.
    r.right = static_cast<LONG>(static_cast<long long>(r.left) + std::max(cx, 0));
    r.bottom = static_cast<LONG>(static_cast<long long>(r.top) + std::max(cy, 0));
  }
  const bool moved = r.left != h->rect.left || r.top != h->rect.top;
  // Stored before any message goes out, so the WM_MOVE and WM_SIZE handlers read the new geometry.
  h->rect = r;
  const SIZE after = win32::model::ClientSize(h);
  if (moved) SendMessageW(h, WM_MOVE, 0, 0);
  // SWP_FRAMECHANGED forces WM_SIZE even at the same size.
  if (Valid(h) && (after.cx != before.cx || after.cy != before.cy || (flags & SWP_FRAMECHANGED))) {
    sendSize(h);
    if (Valid(h)) h->invalid = true;
  }
  return TRUE;
}

BOOL MoveWindow(HWND h, int x, int y, int width, int height, BOOL) {
  return SetWindowPos(h, nullptr, x, y, width, height, SWP_NOZORDER);
}

HWND GetDesktopWindow() { return win32::model::Desktop(); }

int GetSystemMetrics(int index) {
  switch (index) {
    // Has to match the rectangle of Desktop().
    case SM_CXSCREEN: return 1920;
    case SM_CYSCREEN: return 1080;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return 17;
    default: return 0;
  }
}

HWND FindWindowW(LPCWSTR className, LPCWSTR title) {
  HWND found = nullptr;
  for (HWND w : live()) {
    // Children and owned windows have a parent link and are passed over.
    if (w->parent) continue;
    if (className && lower(w->cls) != lower(className)) continue;
    if (title && w->text != title) continue;
    // The newest match wins. Titles must match exactly, class names regardless of case.
    if (!found || w->serial > found->serial) found = w;
  }
  return found;
}

BOOL InvalidateRect(HWND h, const RECT*, BOOL) {
  if (!Valid(h)) return FALSE;
  // There is one flag for the whole window: the rectangle is ignored, and several calls before a
  // paint lead to one paint.
  h->invalid = true;
  return TRUE;
}

BOOL UpdateWindow(HWND h) {
  if (!Valid(h)) return FALSE;
  // Paints at once, ahead of anything in the queue. A hidden window gets no message.
  if (h->invalid && (h->style & WS_VISIBLE)) SendMessageW(h, WM_PAINT, 0, 0);
  // Cleared even if the procedure did not validate, so PeekModel does not paint it again. A hidden
  // window loses the flag as well, and ShowWindow sets it when the window appears.
  if (Valid(h)) h->invalid = false;
  return TRUE;
}

// Focus and capture.

HWND SetFocus(HWND h) {
  if (h && !Valid(h)) return nullptr;
  HWND old = focusWindow;
  if (old == h) return old;
  // Sent while focusWindow still names the old window. WM_SETFOCUS below comes after the switch,
  // so GetFocus then returns the new one.
  if (old) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(h), 0);
  focusWindow = h;
  if (h) SendMessageW(h, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetFocus() { return focusWindow; }

HWND SetCapture(HWND h) {
  HWND old = captureWindow;
  // Changed before the old holder is told, so GetCapture in its handler returns the new one. An
  // invalid handle simply ends the capture.
  captureWindow = Valid(h) ? h : nullptr;
  if (old && old != captureWindow) SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(captureWindow));
  return old;
}

BOOL ReleaseCapture() {
  HWND old = captureWindow;
  captureWindow = nullptr;
  if (old) SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() { return captureWindow; }
BOOL ShowCaret(HWND h) { return Valid(h); }

// Timers and the clock.

UINT_PTR SetTimer(HWND h, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  if (h && !Valid(h)) return 0;
  elapse = std::max<UINT>(elapse, 10);  // the system's shortest period
  auto& t = timers();
  // Setting the same window and id again restarts that timer from now, with the new period and
  // callback, and adds no second one.
  for (Timer& x : t)
    if (x.hwnd == h && x.id == id) {
      x.interval = elapse;
      x.due = clockMs + elapse;
      x.proc = proc;
      return id ? id : 1;
    }
  t.push_back(Timer{h, id, elapse, clockMs + elapse, proc, timerOrder++});
  return id ? id : 1;
}

BOOL KillTimer(HWND h, UINT_PTR id) {
  auto& t = timers();
  const size_t before = t.size();
  t.erase(std::remove_if(t.begin(), t.end(), [&](const Timer& x) { return x.hwnd == h && x.id == id; }), t.end());
  return t.size() != before;
}

DWORD GetTickCount() { return clockMs; }

// Keys.

SHORT GetKeyState(int key) {
  auto it = keys().find(key);
  return it == keys().end() ? 0 : it->second;
}
SHORT GetAsyncKeyState(int key) { return GetKeyState(key); }

// Cursors.

namespace {
HCURSOR systemCursor(std::uintptr_t id) {
  static auto* shared = new std::map<std::uintptr_t, HICON__*>();  // lives as long as the process
  // One shared object per id, made on first use, so that repeated loads return the same handle and
  // can be compared.
  HICON__*& c = (*shared)[id];
  if (!c) {
    c = new HICON__();
    // The final true marks it as a system cursor, which DestroyCursor refuses to delete.
    c->info = win32::CursorInfo{0, 0, 32, 32, {}, {}, true};
  }
  return c;
}
}  // namespace

HCURSOR LoadCursorW(HINSTANCE hInst, LPCWSTR name) {
  if (hInst || !IS_INTRESOURCE(name)) return nullptr;  // cursor resources are not modelled
  return systemCursor(reinterpret_cast<std::uintptr_t>(name));
}

HICON LoadIconW(HINSTANCE hInst, LPCWSTR name) {
  if (hInst || !IS_INTRESOURCE(name)) return nullptr;
  // Icon and cursor ids overlap: IDC_ARROW and IDI_APPLICATION are both 32512. Resource ids stay
  // below 0x10000, so the offset keeps the two apart in the shared map.
  return systemCursor(0x10000 + reinterpret_cast<std::uintptr_t>(name));
}

HCURSOR CreateCursor(HINSTANCE, int hotX, int hotY, int width, int height, const void* andPlane, const void* xorPlane) {
  if (width <= 0 || height <= 0 || width > 256 || height > 256 || !andPlane || !xorPlane) return nullptr;
  // Monochrome planes: rows padded to 16 bits.
  const size_t bytes = static_cast<size_t>((width + 15) / 16 * 2) * static_cast<size_t>(height);
  auto* c = new HICON__();
  c->info.hotX = hotX;
  c->info.hotY = hotY;
  c->info.width = width;
  c->info.height = height;
  c->info.andPlane.assign(static_cast<const BYTE*>(andPlane), static_cast<const BYTE*>(andPlane) + bytes);
  c->info.xorPlane.assign(static_cast<const BYTE*>(xorPlane), static_cast<const BYTE*>(xorPlane) + bytes);
  c->info.system = false;
  return c;
}

BOOL DestroyCursor(HCURSOR c) {
  if (!c || c->info.system) return FALSE;
  // Otherwise GetCursor would return a deleted object.
  if (currentCursor == c) currentCursor = nullptr;
  delete c;
  return TRUE;
}

HCURSOR SetCursor(HCURSOR c) {
  HCURSOR old = currentCursor;
  currentCursor = c;
  return old;
}
HCURSOR GetCursor() { return currentCursor; }

BOOL GetCursorPos(POINT* p) {
  if (!p) return FALSE;
  *p = cursorPos;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  // Moves the position only. No mouse message is sent, unlike with Mouse.
  cursorPos = POINT{x, y};
  return TRUE;
}

// Dialogs.

HWND CreateDialogIndirectParamW(HINSTANCE hInst, const DLGTEMPLATE* tmpl, HWND parent, DLGPROC proc, LPARAM init) {
  return createDialog(hInst, tmpl, parent, proc, init, false);
}

HWND CreateDialogParamW(HINSTANCE hInst, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM init) {
  if (!IS_INTRESOURCE(name)) return nullptr;
  const win32::DialogResource* r =
      win32::FindDialogResource(hInst, static_cast<UINT>(reinterpret_cast<std::uintptr_t>(name)));
  if (!r) {
    SetLastError(1814);  // resource name not found
    return nullptr;
  }
  return CreateDialogIndirectParamW(hInst, reinterpret_cast<const DLGTEMPLATE*>(r->bytes), parent, proc, init);
}

HWND CreateDialogParamA(HINSTANCE hInst, LPCSTR name, HWND parent, DLGPROC proc, LPARAM init) {
  if (!IS_INTRESOURCE(name)) return nullptr;
  // The cast is sound because the pointer carries a number and not text, so narrow and wide names
  // look the same here.
  return CreateDialogParamW(hInst, reinterpret_cast<LPCWSTR>(name), parent, proc, init);
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE hInst, const DLGTEMPLATE* tmpl, HWND parent, DLGPROC proc, LPARAM init) {
  // Follow the parent links to the topmost window, since a control may be passed as parent and the
  // whole window above it has to be disabled.
  HWND owner = Valid(parent) ? parent : nullptr;
  while (owner && owner->parent) owner = owner->parent;
  HWND d = createDialog(hInst, tmpl, owner, proc, init, true);
  if (!d) return -1;
  modalStack().push_back(d);
  // Remembered so that a nested dialog does not enable an owner that was already disabled when it
  // opened.
  const bool ownerWasEnabled = owner && owner->enabled;
  if (owner) EnableWindow(owner, FALSE);
  // A procedure may call EndDialog during WM_INITDIALOG; the dialog is then never shown and the
  // loop below does not run.
  if (Valid(d) && !d->ended) ShowWindow(d, SW_SHOW);
  MSG m;
  while (Valid(d) && !d->ended) {
    if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        // PM_REMOVE consumed the flag, so it has to be set again.
        quitPosted = true;  // handed on to the loop outside
        break;
      }
      if (!IsDialogMessageW(d, &m)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
      continue;
    }
    // With no message waiting, the next scripted step gets its turn, and may be what closes this
    // dialog.
    if (win32::model::RunUserAction()) continue;
    // Nobody is left to answer: the user closes the box.
    SendMessageW(d, WM_CLOSE, 0, 0);
    // A procedure that ignores Cancel would keep the loop going for ever, so the dialog is ended
    // here with result 0.
    if (Valid(d) && !d->ended) {
      d->ended = true;
      d->result = 0;
    }
  }
  // Read before the dialog is destroyed. A procedure that destroyed it itself, without EndDialog,
  // yields 0.
  const INT_PTR result = Valid(d) ? d->result : 0;
  if (owner && ownerWasEnabled && Valid(owner)) EnableWindow(owner, TRUE);
  if (Valid(d)) DestroyWindow(d);
  auto& s = modalStack();
  s.erase(std::remove(s.begin(), s.end(), d), s.end());
  return result;
}

INT_PTR DialogBoxParamW(HINSTANCE hInst, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM init) {
  if (!IS_INTRESOURCE(name)) return -1;
  const win32::DialogResource* r =
      win32::FindDialogResource(hInst, static_cast<UINT>(reinterpret_cast<std::uintptr_t>(name)));
  if (!r) {
    SetLastError(1814);
    return -1;
  }
  return DialogBoxIndirectParamW(hInst, reinterpret_cast<const DLGTEMPLATE*>(r->bytes), parent, proc, init);
}

INT_PTR DialogBoxParamA(HINSTANCE hInst, LPCSTR name, HWND parent, DLGPROC proc, LPARAM init) {
  if (!IS_INTRESOURCE(name)) return -1;
  return DialogBoxParamW(hInst, reinterpret_cast<LPCWSTR>(name), parent, proc, init);
}

BOOL EndDialog(HWND dlg, INT_PTR result) {
  if (!Valid(dlg) || !dlg->dialog) return FALSE;
  if (dlg->modal) {
    // The modal loop destroys the dialog once the procedure has returned.
    dlg->ended = true;
    dlg->result = result;
    return TRUE;
  }
  // A modeless dialog has no loop that waits for it: it goes at once and the result is dropped.
  return DestroyWindow(dlg);
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  // No window opens and nothing blocks. The box is logged, and the answer comes from the queue or
  // from the default below.
  boxes().push_back({owner, caption ? caption : u"", text ? text : u"", type});
  if (!answers().empty()) {
    const int a = answers().front();
    answers().pop_front();
    return a;
  }
  // The low four bits of the type select the buttons; icon flags lie above them. MB_YESNO |
  // MB_ICONQUESTION is 0x24, which leaves 4, MB_YESNO.
  return (type & 0xF) == MB_YESNO ? IDYES : IDOK;
}

BOOL SetScrollRange(HWND h, int bar, int low, int high, BOOL) {
  if (!Valid(h) || bar != SB_CTL) return FALSE;
  // Reversed bounds are swapped, because std::clamp needs the lower one first.
  h->rangeLow = std::min(low, high);
  h->rangeHigh = std::max(low, high);
  // A position of 80 becomes 50 when the range shrinks to 0 to 50.
  h->position = std::clamp(h->position, h->rangeLow, h->rangeHigh);
  return TRUE;
}

BOOL GetScrollRange(HWND h, int bar, int* low, int* high) {
  if (!Valid(h) || bar != SB_CTL) return FALSE;
  if (low) *low = h->rangeLow;
  if (high) *high = h->rangeHigh;
  return TRUE;
}

int SetScrollPos(HWND h, int bar, int pos, BOOL) {
  if (!Valid(h) || bar != SB_CTL) return 0;
  const int old = h->position;
  h->position = std::clamp(pos, h->rangeLow, h->rangeHigh);
  return old;
}

int GetScrollPos(HWND h, int bar) { return Valid(h) && bar == SB_CTL ? h->position : 0; }

void InitCommonControls() { commonControls = true; }

namespace win32 {
const std::vector<MessageBoxRecord>& MessageBoxLog() { return boxes(); }
void ClearMessageBoxLog() { boxes().clear(); }
void QueueMessageBoxAnswer(int answer) { answers().push_back(answer); }

void Scroll(HWND bar, int code, int position) {
  if (!Valid(bar) || !bar->enabled || !bar->parent) return;
  // Only the thumb codes carry a position. For line and page codes the parent decides where the
  // bar goes.
  if (code == SB_THUMBPOSITION || code == SB_THUMBTRACK) SetScrollPos(bar, SB_CTL, position, TRUE);
  SendMessageW(bar->parent, WM_VSCROLL, MAKEWPARAM(static_cast<WORD>(code), static_cast<WORD>(position)),
               reinterpret_cast<LPARAM>(bar));
}

void Click(HWND button) {
  if (!Valid(button) || !button->enabled) return;
  // The check state changes first and the parent is told second, as its handler expects. The
  // button is tested in between because a subclass procedure may destroy it.
  SendMessageW(button, KALO_WM_CLICK, 0, 0);
  if (Valid(button) && button->parent)
    SendMessageW(button->parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(button->id), static_cast<WORD>(BN_CLICKED)),
                 reinterpret_cast<LPARAM>(button));
}

void PickComboEntry(HWND combo, int entry) {
  if (!Valid(combo) || !combo->enabled) return;
  // CB_SETCURSEL notifies nobody, so CBN_SELCHANGE has to be sent separately to act as a user's
  // choice.
  SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(entry), 0);
  if (combo->parent)
    SendMessageW(combo->parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(combo->id), static_cast<WORD>(CBN_SELCHANGE)),
                 reinterpret_cast<LPARAM>(combo));
}

void TypeText(HWND edit, const std::u16string& text) {
  if (!Valid(edit) || !edit->enabled) return;
  // Replaces the whole text and leads to a single EN_CHANGE, whereas WM_CHAR adds one character at
  // a time.
  SetWindowTextW(edit, text.c_str());
  if (edit->parent)
    SendMessageW(edit->parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(edit->id), static_cast<WORD>(EN_CHANGE)),
                 reinterpret_cast<LPARAM>(edit));
}

// A copy, so the caller may destroy windows while walking it.
std::vector<HWND> Children(HWND parent) { return Valid(parent) ? parent->children : std::vector<HWND>(); }
int LiveWindowCount() { return static_cast<int>(live().size()); }
bool CommonControlsInitialised() { return commonControls; }

void QueueUserAction(std::function<void()> action) { userActions().push_back(std::move(action)); }
size_t PendingUserActions() { return userActions().size(); }
void ClearUserActions() { userActions().clear(); }
HWND ModalDialog() { return modalStack().empty() ? nullptr : modalStack().back(); }

void SetKeyDown(int key, bool down) {
  SHORT& s = keys()[key];
  if (down) {
    // Only a change from up to down flips the toggle bit. Starting at 0, press, release, press,
    // release gives 0x8001, 0x0001, 0x8000, 0.
    if (!(s & static_cast<SHORT>(0x8000))) s = static_cast<SHORT>(s ^ 1);  // each press toggles
    s = static_cast<SHORT>(s | static_cast<SHORT>(0x8000));
  } else {
    s = static_cast<SHORT>(s & 1);
  }
}

void PressKey(int key, HWND hwnd) {
  HWND target = hwnd ? hwnd : focusWindow;
  if (!Valid(target)) return;
  // Posted, so nothing happens until a loop runs. The state that GetKeyState reads is untouched;
  // SetKeyDown sets that.
  PostMessageW(target, WM_KEYDOWN, static_cast<WPARAM>(key), 1);
  // Bits 30 and 31 say that the key was down and is now being released; the low word is a repeat
  // count of 1.
  PostMessageW(target, WM_KEYUP, static_cast<WPARAM>(key), static_cast<LPARAM>(0xC0000001u));
}

LRESULT Mouse(HWND hwnd, UINT msg, int x, int y, WPARAM keyBits) {
  if (!Valid(hwnd)) return 0;
  POINT p{x, y};
  ClientToScreen(hwnd, &p);
  // Set first, so that GetCursorPos is right in the handlers called below.
  cursorPos = p;
  // The window the mouse has left hears WM_MOUSELEAVE before this window gets its message.
  model::MouseMovedTo(hwnd, x, y);
  // The wheel reports the point on the screen, the others in the client area.
  const LPARAM l = msg == WM_MOUSEWHEEL ? MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y))
                                        : MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y));
  // Goes to the window named by the caller, whoever holds the capture.
  return SendMessageW(hwnd, msg, keyBits, l);
}

void AdvanceClock(DWORD ms) {
  const DWORD until = clockMs + ms;
  // Fires timers in time order up to and including until: a period of 10 and an advance of 35 fire
  // three times, at 10, 20 and 30. SetTimer's minimum period keeps each round moving forward.
  while (model::FireNextTimer(until)) {
  }
  // The last timer leaves the clock at its own due time, so the rest of the span is added here.
  clockMs = until;
}

void SetClock(DWORD ms) {
  // Timers move along with the clock, so none fires and the time left stays the same: with the
  // clock at 1000 and a timer due at 1010, setting 5000 makes it due at 5010.
  const long long shift = static_cast<long long>(ms) - clockMs;
  clockMs = ms;
  for (Timer& t : timers()) t.due = static_cast<DWORD>(t.due + shift);
}

COLORREF WindowPixel(HWND hwnd, int x, int y) {
  if (!Valid(hwnd)) return CLR_INVALID;
  // The window may have been resized since it was last drawn, so the surface is brought to the
  // current client size before the bounds are tested.
  model::SyncSurface(hwnd);
  if (x < 0 || y < 0 || x >= hwnd->surfaceWidth || y >= hwnd->surfaceHeight) return CLR_INVALID;
  return hwnd->surface[static_cast<size_t>(y) * static_cast<size_t>(hwnd->surfaceWidth) + static_cast<size_t>(x)];
}

std::vector<COLORREF> WindowPixels(HWND hwnd, int& width, int& height) {
  // An invalid window leaves both at 0, matching the empty result.
  width = height = 0;
  if (!Valid(hwnd)) return {};
  model::SyncSurface(hwnd);
  width = hwnd->surfaceWidth;
  height = hwnd->surfaceHeight;
  return hwnd->surface;
}

// Points into the cursor object, so it is good only until DestroyCursor deletes it.
const CursorInfo* CursorOf(HCURSOR cursor) { return cursor ? &cursor->info : nullptr; }
}  // namespace win32
