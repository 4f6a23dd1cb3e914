#pragma once
// What a device context draws into: a window's surface or a bitmap. Every
// write goes through `set`, which drops pixels outside the target.
#include "model.h"

namespace win32::model {

struct Canvas {
  HWND window = nullptr;
  HBITMAP bitmap = nullptr;
  int width = 0, height = 0;

  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  COLORREF get(int x, int y) const {
    if (!inside(x, y)) return CLR_INVALID;
    if (bitmap) return bitmap->get(x, y);
    return window->surface[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
  void set(int x, int y, COLORREF c) {
    if (!inside(x, y)) return;
    if (bitmap)
      bitmap->set(x, y, c);
    else
      window->surface[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = c & 0x00FFFFFF;
  }
  // The rectangle clipped to the target; false when nothing is left.
  bool clip(RECT& r) const {
    r.left = r.left < 0 ? 0 : r.left;
    r.top = r.top < 0 ? 0 : r.top;
    r.right = r.right > width ? width : r.right;
    r.bottom = r.bottom > height ? height : r.bottom;
    return r.left < r.right && r.top < r.bottom;
  }
};

// The target of a DC; an empty canvas for a DC without one.
Canvas CanvasOf(HDC dc);
bool ValidDC(HDC dc);

}  // namespace win32::model
