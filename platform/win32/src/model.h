#pragma once
// The stand-in's own records behind the handles, shared by its sources.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "win32/driver.h"
#include "win32/gdi.h"
#include "win32/resources.h"
#include "win32/ui.h"

// Every GDI handle points at one of these, so DeleteObject and SelectObject
// can tell what they were given.
struct GdiObject {
  enum Kind { Bitmap, Brush, Font } kind;
  bool stock = false;
  explicit GdiObject(Kind k) : kind(k) {}
  virtual ~GdiObject() = default;
};

// A bitmap with its own pixel memory: 32-bit words whose colour bytes sit at
// the shifts given (a DIB section's masks, or blue-green-red for the
// device-dependent form), rows top-down unless `bottomUp`.
struct HBITMAP__ : GdiObject {
  HBITMAP__() : GdiObject(Bitmap) {}
  int width = 0, height = 0;
  std::vector<std::uint32_t> store;
  int redShift = 16, greenShift = 8, blueShift = 0;
  bool bottomUp = false;
  HDC selectedIn = nullptr;
  // The RGB view handed out by win32::BitmapOf (refreshed on each call).
  win32::Bitmap bm;
  std::vector<std::uint8_t> rgb;

  std::uint32_t* row(int y) {
    return store.data() + static_cast<size_t>(bottomUp ? height - 1 - y : y) * static_cast<size_t>(width);
  }
  COLORREF get(int x, int y) {
    const std::uint32_t v = row(y)[x];
    return RGB(static_cast<BYTE>(v >> redShift), static_cast<BYTE>(v >> greenShift), static_cast<BYTE>(v >> blueShift));
  }
  void set(int x, int y, COLORREF c) {
    row(y)[x] = (static_cast<std::uint32_t>(GetRValue(c)) << redShift) |
                (static_cast<std::uint32_t>(GetGValue(c)) << greenShift) |
                (static_cast<std::uint32_t>(GetBValue(c)) << blueShift);
  }
};

struct HBRUSH__ : GdiObject {
  HBRUSH__() : GdiObject(Brush) {}
  COLORREF colour = 0;
  bool hollow = false;
};

// The built-in font at one size: the suite's bitmap glyphs, each set pixel
// drawn as a `scale` x `scale` block, in a cell `cellHeight` rows high whose
// glyph rows start `top` rows down.
struct HFONT__ : GdiObject {
  HFONT__() : GdiObject(Font) {}
  LOGFONTW lf{};
  int scale = 1, cellHeight = 13, top = 2;
  bool bold = false;
};

struct HDC__ {
  HWND window = nullptr;  // a window's DC draws into its surface
  bool memory = false;    // a memory DC draws into its bitmap
  HBITMAP bitmap = nullptr;
  HBRUSH brush = nullptr;
  HFONT font = nullptr;
  COLORREF text = 0, background = 0x00FFFFFF;
  int bkMode = OPAQUE;
};

struct HICON__ {
  win32::CursorInfo info;
};

struct HWND__ {
  std::uint64_t serial = 0;  // creation order
  std::u16string cls;
  std::u16string text;
  DWORD style = 0, exStyle = 0;
  int id = 0;
  HWND parent = nullptr;
  std::vector<HWND> children;
  WNDPROC proc = nullptr;
  DLGPROC dlgProc = nullptr;
  bool dialog = false;
  bool enabled = true;
  bool invalid = false;
  WPARAM check = BST_UNCHECKED;
  LONG_PTR userData = 0, dlgUser = 0, msgResult = 0;
  // The owner of a top-level window (GWLP_HWNDPARENT); it keeps no count.
  HWND owner = nullptr;
  HINSTANCE hinst = nullptr;
  // The window's rectangle: in the parent's client coordinates for a child,
  // on the screen otherwise.
  RECT rect{0, 0, 0, 0};
  std::map<std::u16string, HANDLE> props;
  HFONT font = nullptr;
  // Dialogs.
  int defId = 0;
  bool modal = false, ended = false;
  INT_PTR result = 0;
  // Standard controls.
  HICON icon = nullptr;
  int rangeLow = 0, rangeHigh = 100, position = 0;
  std::vector<std::u16string> items;  // list boxes
  std::vector<bool> selected;
  int horizontalExtent = 0;
  // The client area's pixels.
  std::vector<COLORREF> surface;
  int surfaceWidth = 0, surfaceHeight = 0;
};

namespace win32::model {
bool Valid(HWND h);
// Frame widths around the client area for a style (left, top, right, bottom).
RECT Frame(DWORD style, DWORD exStyle);
SIZE ClientSize(HWND h);
// The surface, sized to the client area (new pixels take the class
// background).
void SyncSurface(HWND h);
COLORREF ClassBackground(HWND h);
COLORREF BrushColour(HBRUSH brush, bool& hollow);
HWND Desktop();
// The earliest due timer up to `until` fires; false when none is due.
bool FireNextTimer(DWORD until);
// The driver's mouse is over hwnd at the client point (x, y): a tracked
// window it left is sent WM_MOUSELEAVE (trackmouse.cpp).
void MouseMovedTo(HWND hwnd, int x, int y);
void ForgetWindow(HWND h);  // timers, focus, capture, queue
bool RunUserAction();
// Registers a GDI object so that SelectObject and DeleteObject know it.
void Track(GdiObject* o);
// The calling thread's own queue (hooks.cpp): the first message posted to it
// that matches, removed with PM_REMOVE.
bool TakeThreadMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove);
// The calling thread's WH_GETMESSAGE hooks, last installed first.
void CallMessageHooks(MSG* msg, UINT remove);
// QS_* kinds of what the window model's queue holds (read on the thread that
// runs the model).
UINT ModelQueueStatus();
}  // namespace win32::model
