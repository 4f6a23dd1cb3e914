#pragma once
// The off-screen image of a framework window (CIWnd::BackBuffer): a 32-bit
// DIB section in a memory device context, and the small software rasteriser
// the custom controls draw with. Every primitive is clipped to the buffer:
// nothing is written outside it whatever the coordinates.
//
// Pixels are 32-bit words, rows top-down without padding, byte 0 red, byte 1
// green, byte 2 blue, byte 3 not interpreted: a colour argument is a Windows
// COLORREF in that layout, whose top byte is an opacity only where kAlpha
// says so.
#include <cstdint>

#include "win32/gdi.h"
#include "win32/ui.h"

class CIWnd;

// A 32-bit top-down DIB section with red in the low byte; `bits` receives
// its pixel memory. Null when the size is not positive or too large.
HBITMAP createDIBSection32(int width, int height, void** bits);

class CIWndBackBuffer {
 public:
  struct Point {
    float x, y;
  };

  // Bits of `flags`.
  static constexpr std::uint8_t kDirty = 1;       // to be painted before the next copy
  static constexpr std::uint8_t kYUp = 2;         // drawing y is mirrored: row = height - 1 - y
  static constexpr std::uint8_t kNormalised = 4;  // anti-aliased x, y (and radii) are fractions of the size
  static constexpr std::uint8_t kAlpha = 8;       // the colour's top byte scales the anti-aliased primitives

  // lineTo's start; callers write both before drawing a polyline.
  float penX = 0, penY = 0;
  std::uint8_t flags = kDirty;
  std::int32_t width = -1, height = -1;
  std::uint32_t* pixels = nullptr;
  HDC memoryDC = nullptr;  // holds the bitmap; transparent background
  HBITMAP bitmap = nullptr;
  CIWnd* owner = nullptr;

  explicit CIWndBackBuffer(CIWnd* owner = nullptr) : owner(owner) {}
  ~CIWndBackBuffer() { release(); }
  CIWndBackBuffer(const CIWndBackBuffer&) = delete;
  CIWndBackBuffer& operator=(const CIWndBackBuffer&) = delete;

  // A new size (an empty one becomes 1 x 1); the same size keeps the pixels.
  // Makes the memory DC when there is none yet. False when no buffer could
  // be made (then `pixels` is null and nothing draws).
  bool resize(int width, int height);
  // Deletes the memory DC and the bitmap.
  void release();

  void addPixel(int x, int y, COLORREF colour);
  void blendPixel(int x, int y, COLORREF colour, float opacity);
  void fillRect(int x, int y, int w, int h, COLORREF colour);
  void fillRectangle(const RECT& r, COLORREF colour);
  void drawDottedRect(int x0, int y0, int x1, int y1);

  void plot(float x, float y, COLORREF colour);
  void lineTo(Point p, COLORREF colour);
  void drawLine(Point a, Point b, COLORREF colour);
  void drawEllipse(Point centre, Point radii, COLORREF colour, int filled);

  // Text through the memory DC in the font selected into it. The formats
  // are UTF-8 printf formats (formatted to their full length, then drawn as
  // UTF-16); y is flipped like a pixel row.
  void printText(int x, int y, COLORREF colour, const char* format, ...) __attribute__((format(printf, 5, 6)));
  void drawText(int x, int y, const WCHAR* text, COLORREF colour);
  void measureText(SIZE& size, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // Copies the buffer to the owner's window and clears kDirty.
  void present();
  // Places a copy on the clipboard as a bitmap; false when the clipboard
  // could not be had.
  bool copyToClipboard();

  // The number of points an outline with these radii (in pixels) takes:
  // Ramanujan's perimeter plus 16, 0 for radii that sum to almost nothing,
  // at most 2^22.
  static int ellipseOutlinePoints(float rx, float ry);

  // The pixel at (x, y) of memory (no flip), 0 outside.
  std::uint32_t at(int x, int y) const {
    return pixels && x >= 0 && y >= 0 && x < width && y < height
               ? pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)]
               : 0;
  }

 private:
  void blendAt(int x, int y, COLORREF colour, int k);
  void splat(float x, float y, COLORREF colour, bool truncate);
  void segment(float x0, float y0, float x1, float y1, COLORREF colour);
  void setAt(long long x, long long y, std::uint32_t value);
};
