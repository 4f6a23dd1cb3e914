// A GUI-layer window tied to a window of the Windows stand-in's model (a
// host dialog, a rollout): the layer window gets no toolkit window; the
// model window's procedure is subclassed so that its paints draw the layer
// window (through an off-screen context, into the model window's surface)
// and its mouse, key and size messages reach the layer window's hooks.
#include "modelwindow.h"

#include <vector>

#include "qxgui/paintstruct_wx.h"
#include "win32/gdi.h"

namespace QX_GUI {

namespace {
const WCHAR* const linkProperty = u"KaloGuiLayerWindow";

void paintInto(ModelLink* link) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(link->hwnd, &ps);
  RECT r{};
  GetClientRect(link->hwnd, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  GUIHandler* handler = link->owner ? link->owner->getHandler() : nullptr;
  if (dc && handler && w > 0 && h > 0) {
    PaintStruct* ctx = handler->beginOffscreenPaint(w, h);
    if (ctx) {
      if (link->owner->wantsPaint(ctx)) link->owner->paint(ctx);
      std::vector<unsigned char> rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
      if (ctx->readPixels(rgb.data(), w, h))
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const unsigned char* p =
                &rgb[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3];
            SetPixel(dc, x, y, RGB(p[0], p[1], p[2]));
          }
      handler->endPaint(ctx);
    }
  }
  EndPaint(link->hwnd, &ps);
}

int ctrl(WPARAM w) { return (w & MK_CONTROL) ? 1 : 0; }
int shift(WPARAM w) { return (w & MK_SHIFT) ? 1 : 0; }
}  // namespace

LRESULT modelWindowProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  auto* link = static_cast<ModelLink*>(GetPropW(hwnd, linkProperty));
  if (!link) return DefWindowProcW(hwnd, msg, w, l);
  GenWnd* o = link->owner;
  const WNDPROC previous = link->previous;
  const int x = GET_X_LPARAM(l), y = GET_Y_LPARAM(l);
  switch (msg) {
    case WM_PAINT: paintInto(link); return 0;
    case WM_SIZE:
      if (o) o->onSize(LOWORD(static_cast<std::uintptr_t>(l)), HIWORD(static_cast<std::uintptr_t>(l)));
      break;
    case WM_MOUSEMOVE:
      if (o) o->onMouseMove(x, y, ctrl(w), shift(w));
      return 0;
    case WM_LBUTTONDOWN:
      if (o) o->onLButtonDown(x, y, ctrl(w), shift(w));
      return 0;
    case WM_LBUTTONUP:
      if (o) o->onLButtonUp(x, y, ctrl(w), shift(w));
      return 0;
    case WM_RBUTTONDOWN:
      if (o) o->onRButtonDown(x, y, ctrl(w), shift(w));
      return 0;
    case WM_RBUTTONUP:
      if (o) o->onRButtonUp(x, y, ctrl(w), shift(w));
      return 0;
    case WM_LBUTTONDBLCLK:
      if (o) o->onLButtonDblClk(x, y, ctrl(w), shift(w));
      return 0;
    case WM_MOUSEWHEEL:
      if (o) o->onMouseWheel(static_cast<short>(HIWORD(w)), x, y);
      return 0;
    case WM_KEYDOWN:
      if (o) o->onKeyDown(static_cast<int>(w));
      return 0;
    case WM_KEYUP:
      if (o) o->onKeyUp(static_cast<int>(w));
      return 0;
    case WM_CHAR:
      if (o) o->onChar(static_cast<int>(w));
      return 0;
    case WM_NCDESTROY:
    case WM_DESTROY: {
      // The model window goes first: the layer window loses its tie.
      link->owner = nullptr;
      if (o) o->nativeDestroyed();
      delete link;  // restores the procedure
      return previous ? CallWindowProcW(previous, hwnd, msg, w, l) : DefWindowProcW(hwnd, msg, w, l);
    }
    default: break;
  }
  return previous ? CallWindowProcW(previous, hwnd, msg, w, l) : DefWindowProcW(hwnd, msg, w, l);
}

ModelLink* ModelLink::attach(GenWnd* owner, HWND hwnd) {
  if (!owner || !IsWindow(hwnd) || GetPropW(hwnd, linkProperty)) return nullptr;
  auto* link = new ModelLink();
  link->owner = owner;
  link->hwnd = hwnd;
  SetPropW(hwnd, linkProperty, link);
  link->previous =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&modelWindowProc)));
  return link;
}

ModelLink::~ModelLink() {
  if (IsWindow(hwnd) && GetPropW(hwnd, linkProperty) == this) {
    RemovePropW(hwnd, linkProperty);
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
  }
}

}  // namespace QX_GUI
