/*
 * Shows a copy of a curve control in its own top-level window inside 3ds Max. open creates that
 * window, attaches a drawing surface to it, and builds the real copy control in a second frame
 * placed far off the screen; the surface paints the copy and forwards mouse and key input to it.
 * windowProc finds the object through the window's user data, which is set after creation and
 * zeroed before teardown, so messages outside that span get default handling. Destroying the
 * window ends the copy, which hands its state to the source, which releases the object.
 */
#include "gridcurves/curveexpand3dsmax.h"

#include <algorithm>

#include "gridcurves/diagramsurface.h"
#include "max/core/interface.h"

namespace QX_GUI {

// The layer window tied to the floating window: shows the copy.
class ExpandedDiagramSurface : public TorvinDiagramSurface {
 public:
  explicit ExpandedDiagramSurface(TorvinCurveControlExpand3dsMax* e) : TorvinDiagramSurface(0x444444), expand(e) {}
  // The surface deletes itself here, so the expand object does not delete it. expand is null when
  // that object has let go first, and then there is no pointer to clear.
  void onDetached() override {
    if (expand) expand->surface = nullptr;
    delete this;
  }
  TorvinCurveControlExpand3dsMax* expand;

 protected:
  TorvinCurveControl* shownControl() const override { return expand ? expand->floating : nullptr; }
};

namespace {
// The copy's home: a plain layer frame.
struct FloatingHome : GenWnd {};

void registerClass(HINSTANCE module) {
  WNDCLASSEXW wc;
  wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = &TorvinCurveControlExpand3dsMax::windowProc;
  wc.cbWndExtra = 8;
  wc.hInstance = module;
  wc.hIcon = LoadIconW(module, MAKEINTRESOURCEW(140));
  wc.hIconSm = wc.hIcon;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = TorvinCurveControlExpand3dsMax::className;
  RegisterClassExW(&wc);  // a repeated registration fails, and the class is there
}

TorvinCurveControlExpand3dsMax* objectOf(HWND hwnd) {
  return reinterpret_cast<TorvinCurveControlExpand3dsMax*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}
}  // namespace

TorvinCurveControlExpand3dsMax::~TorvinCurveControlExpand3dsMax() {
  if (surface) {
    // The back pointer goes first, so onDetached does not write into an object that is being
    // destroyed.
    surface->expand = nullptr;
    surface->destroyNative();
  }
  if (IsWindow(hwnd)) {
    // Released with its window still up: the window no longer reaches it.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    if (Interface* ip = GetCOREInterface()) ip->UnRegisterDlgWnd(hwnd);
    DestroyWindow(hwnd);
  }
  if (home) home->destroyNative();
}

bool TorvinCurveControlExpand3dsMax::open(GUIHandler* handler, const char* caption, int x, int y, int width, int height,
                                          int hasCurve, int hasGradient, TorvinCurveControl* source) {
  if (hwnd || !handler) return false;
  registerClass(module);
  Interface* ip = GetCOREInterface();
  const MSTR title = MSTR::FromUTF8(caption ? caption : "");
  hwnd = CreateWindowExW(0, className, title.data(), WS_OVERLAPPEDWINDOW, x, y, std::max(width, minimumSize),
                         std::max(height, minimumSize), ip ? ip->GetMAXHWnd() : nullptr, nullptr, module, nullptr);
  if (!hwnd) return false;
  if (ip) ip->RegisterDlgWnd(hwnd);
  // Set only now, so the messages sent during creation took the default path; keepRect therefore
  // reads the first rectangle itself.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  keepRect();
  surface = new ExpandedDiagramSurface(this);
  surface->attachNative(handler, hwnd, 0);
  RECT client{};
  GetClientRect(hwnd, &client);
  const int cw = client.right - client.left, ch = client.bottom - client.top;
  if (surface->getNativeWindow()) {
    home = new FloatingHome();
    // Shown (the editors capture the mouse while they drag, which a hidden
    // window cannot), but far off the screen.
    if (home->createNative(handler, nullptr, caption ? caption : "", 0x1, 0, 0, -20000, -20000, cw, ch) != 0) {
      // createNative failed, so there is no native window to destroy and the frame is deleted
      // directly; once it exists, destroyNative ends it.
      delete home;
      home = nullptr;
    } else {
      home->show(0);
      floating = new TorvinCurveControl();
      if (floating->create(handler, caption, home, 0, 0, cw, ch, hasCurve, hasGradient, nullptr, source) != 0) {
        delete floating;
        floating = nullptr;
      }
    }
  }
  if (!floating) {
    // Nothing half made stays: the source control stays the active one.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    if (surface) {
      surface->expand = nullptr;
      surface->destroyNative();
      surface = nullptr;
    }
    if (ip) ip->UnRegisterDlgWnd(hwnd);
    DestroyWindow(hwnd);
    hwnd = nullptr;
    if (home) home->destroyNative();
    home = nullptr;
    return false;
  }
  ShowWindow(hwnd, SW_SHOWNORMAL);
  return true;
}

void TorvinCurveControlExpand3dsMax::close() {
  // DestroyWindow runs WM_DESTROY before it returns, and that can release this object: callers
  // must not use it afterwards.
  if (IsWindow(hwnd)) DestroyWindow(hwnd);
}

void TorvinCurveControlExpand3dsMax::keepRect() {
  RECT r{};
  if (!IsWindow(hwnd) || !GetWindowRect(hwnd, &r)) return;
  last[0] = r.left;
  last[1] = r.top;
  last[2] = r.right - r.left;
  last[3] = r.bottom - r.top;
}

void TorvinCurveControlExpand3dsMax::getRect(int* x, int* y, int* width, int* height) {
  // Once the window is gone keepRect changes nothing, so the last known rectangle is returned.
  keepRect();
  if (x) *x = last[0];
  if (y) *y = last[1];
  if (width) *width = last[2];
  if (height) *height = last[3];
}

GenWnd* TorvinCurveControlExpand3dsMax::hostWindow() const { return surface; }

LRESULT TorvinCurveControlExpand3dsMax::windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  TorvinCurveControlExpand3dsMax* e = objectOf(hwnd);
  if (!e) return DefWindowProcW(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_DESTROY: {
      // Read while the window still has a rectangle; clearing hwnd next turns later keepRect and
      // close calls into no-ops.
      e->keepRect();
      // Going already: nothing destroys it again.
      e->hwnd = nullptr;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      if (Interface* ip = GetCOREInterface()) ip->UnRegisterDlgWnd(hwnd);
      if (e->surface) e->surface->destroyNative();
      // The copy's end writes its curve, gradient and rectangle back to the
      // source, which then releases this object: nothing of it is touched
      // after.
      if (TorvinCurveControl* copy = e->floating) copy->destroyNative();
      return 0;
    }
    case WM_MOVE:
      e->keepRect();
      if (e->floating) e->floating->storeFloatingRect();
      return 0;
    case WM_SIZE: {
      e->keepRect();
      // lParam packs the client width in the low word and the height in the high word: 0x012C0190
      // is 400 by 300. Minimizing sends 0 by 0, and the copy then keeps its size.
      const int w = LOWORD(static_cast<std::uintptr_t>(lParam)), h = HIWORD(static_cast<std::uintptr_t>(lParam));
      if (e->floating && w > 0 && h > 0) {
        if (e->home) e->home->setClientSize(w, h);
        e->floating->setRect(0, 0, w, h);
      }
      if (e->surface) e->surface->repaint();
      return 0;
    }
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_GETMINMAXINFO: {
      auto* mm = reinterpret_cast<MINMAXINFO*>(lParam);
      if (mm) mm->ptMinTrackSize = POINT{minimumSize, minimumSize};
      return 0;
    }
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

}  // namespace QX_GUI
