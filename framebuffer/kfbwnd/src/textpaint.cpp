/*
 * Draws text, lines, rectangles and images into an off-screen 32-bit bitmap that can be read back
 * as RGB bytes. GDI draws the text through a device context, while shapes and images write
 * straight into the same pixel memory through put(), which applies the clip rectangle. A surface
 * comes from create(), takes its font, colours and clip next, and is then drawn on. Colours are
 * 0xRRGGBB integers, and a negative pen, brush or text background means none. Text is the special
 * case for clipping: drawText() restores whatever GDI painted outside the permitted area.
 */
#include "kfbwnd/textpaint.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kutils/textencoding.h"
#include "win32/gdi.h"

namespace KFBText {

namespace {

// GDI keeps red in the lowest byte, the reverse of the colours used here: 0x112233 becomes the
// COLORREF 0x332211.
COLORREF colourRef(std::int32_t rgb) {
  return RGB(static_cast<BYTE>(rgb >> 16), static_cast<BYTE>(rgb >> 8), static_cast<BYTE>(rgb));
}

// Converts in two passes, the first only to measure. Null, empty or unconvertible text gives an
// empty string.
std::u16string wide(const char* text) {
  if (!text || !*text) return {};
  const int n = KUtils::utf8ToUtf16(text, nullptr, 0);
  if (n <= 0) return {};
  // One extra unit leaves room for a terminator during conversion; the resize below drops it so
  // that size() counts text only.
  std::u16string out(static_cast<size_t>(n) + 1, u'\0');
  KUtils::utf8ToUtf16(text, out.data(), n + 1);
  out.resize(static_cast<size_t>(n));
  return out;
}

// Points at 96 dots per inch; a negative size is already a pixel height.
int pixelHeightOf(int pointSize) {
  // Both branches cap the height at 1024, so -20 gives 20 and -5000 gives 1024.
  if (pointSize < 0) return std::min(-pointSize, 1024);
  if (pointSize == 0) return 12;
  // Adding half the divisor rounds to the nearest pixel: 11 points give (1056 + 36) / 72 = 15,
  // where plain division would give 14.
  return std::min((pointSize * 96 + 36) / 72, 1024);
}

}  // namespace

QX_GUI::FontDesc defaultTextFont() {
  QX_GUI::FontDesc f;
  f.pointSize = 9;
  f.family = 4;
  std::strcpy(f.faceName, "MS Shell Dlg");
  return f;
}

// One handler is shared by all callers and built on the first call; it is static, so callers must
// not delete it.
TextPaintHandler* textPaintHandler() {
  static TextPaintHandler handler;
  return &handler;
}

// Returns null for a bad size or a failed GDI call; otherwise the caller owns the result. The
// limit of 16384 per side bounds the pixels at 1 GiB.
GdiPaintStruct* GdiPaintStruct::create(int width, int height) {
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return nullptr;
  auto* p = new GdiPaintStruct();
  p->w = width;
  p->h = height;
  p->clipX1 = width;
  p->clipY1 = height;
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) {
    // A half-built object can be deleted because the destructor tests each handle before using it.
    delete p;
    return nullptr;
  }
  p->dc = dc;
  BITMAPINFO info{};
  info.bmiHeader.biWidth = width;
  // A negative height makes the bitmap top-down, so row y starts at y * w in memory. The direct
  // pixel access in put() and getPixel() depends on that.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bmp || !bits) {
    delete p;
    return nullptr;
  }
  p->bitmap = bmp;
  p->bits = static_cast<std::uint32_t*>(bits);
  std::memset(p->bits, 0, sizeof(std::uint32_t) * static_cast<size_t>(width) * static_cast<size_t>(height));
  // The bitmap that came with the context is kept, because it has to be selected back before ours
  // can be deleted.
  p->oldBitmap = SelectObject(dc, bmp);
  SetBkMode(dc, TRANSPARENT);
  p->setDefaultFont();
  return p;
}

// GDI objects must not be deleted while selected into a context. The old bitmap and a stock font
// therefore replace ours first, and the context itself goes last.
GdiPaintStruct::~GdiPaintStruct() {
  HDC d = static_cast<HDC>(dc);
  if (d) {
    if (oldBitmap) SelectObject(d, oldBitmap);
    SelectObject(d, GetStockObject(SYSTEM_FONT));
  }
  if (font) DeleteObject(font);
  if (bitmap) DeleteObject(bitmap);
  if (d) DeleteDC(d);
}

// The negated height asks GDI for a character height instead of a cell height. If no font can be
// made, the present one stays in use.
void GdiPaintStruct::selectFont(int pixelHeight, int weight, const char* face) {
  const std::u16string f = wide(face);
  HFONT made = CreateFontW(-pixelHeight, 0, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, FF_SWISS,
                           reinterpret_cast<LPCWSTR>(f.c_str()));
  if (!made) return;
  // The new font is selected before the old one is deleted, so the context never holds a deleted
  // font.
  SelectObject(static_cast<HDC>(dc), made);
  if (font) DeleteObject(font);
  font = made;
}

void GdiPaintStruct::setFont(const QX_GUI::FontDesc& f) {
  char face[100];
  // The name is copied as a fixed block and then terminated, so a face name filling its whole
  // field still ends.
  std::memcpy(face, f.faceName, sizeof(face));
  face[99] = 0;
  setFontParams(f.pointSize, f.family, f.style, f.weight, face);
}

// Family and style are ignored; a weight of 2 means bold and any other value normal.
void GdiPaintStruct::setFontParams(int pointSize, int, int, int weight, const char* faceName) {
  selectFont(pixelHeightOf(pointSize), weight == 2 ? FW_BOLD : FW_NORMAL, faceName);
}

void GdiPaintStruct::setDefaultFont() { setFont(defaultTextFont()); }

void GdiPaintStruct::setTextColour(std::int32_t colour) { SetTextColor(static_cast<HDC>(dc), colourRef(colour)); }

void GdiPaintStruct::setTextBackground(std::int32_t colour) {
  HDC d = static_cast<HDC>(dc);
  if (colour < 0) {
    SetBkMode(d, TRANSPARENT);
  } else {
    SetBkMode(d, OPAQUE);
    SetBkColor(d, colourRef(colour));
  }
}

// The clip test is also the bounds test, since setClipRect() keeps the clip inside the bitmap.
void GdiPaintStruct::put(int x, int y, std::uint32_t rgb) {
  if (x < clipX0 || y < clipY0 || x >= clipX1 || y >= clipY1) return;
  bits[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = rgb & 0xFFFFFF;
}

// The fill comes first so that the outline stays visible on top of it.
void GdiPaintStruct::drawRect(int x, int y, int width, int height) {
  if (width <= 0 || height <= 0) return;
  // The sums are done in 64 bits, so a large x plus width cannot overflow; cutting to the clip
  // also bounds the fill loop for huge rectangles.
  const long long x0 = std::max<long long>(x, clipX0), y0 = std::max<long long>(y, clipY0);
  const long long x1 = std::min<long long>(static_cast<long long>(x) + width, clipX1);
  const long long y1 = std::min<long long>(static_cast<long long>(y) + height, clipY1);
  if (brush >= 0)
    for (long long yy = y0; yy < y1; ++yy)
      for (long long xx = x0; xx < x1; ++xx) put(static_cast<int>(xx), static_cast<int>(yy), std::uint32_t(brush));
  if (pen >= 0) {
    // The outline lies inside the rectangle: x 10 with width 5 has its right edge at 14.
    const int right = static_cast<int>(std::min<long long>(static_cast<long long>(x) + width - 1, 0x7FFFFFFF));
    const int bottom = static_cast<int>(std::min<long long>(static_cast<long long>(y) + height - 1, 0x7FFFFFFF));
    drawLine(x, y, right, y);
    drawLine(right, y, right, bottom);
    drawLine(right, bottom, x, bottom);
    drawLine(x, bottom, x, y);
  }
}

// The larger coordinates are excluded: corners (2, 3) and (7, 9) cover x 2 to 6 and y 3 to 8.
void GdiPaintStruct::drawRectCorners(int x1, int y1, int x2, int y2) {
  drawRect(std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1), std::abs(y2 - y1));
}

// Bresenham's method, with both end points drawn. From (0, 0) to (3, 1) the error starts at 3 - 1
// = 2 and the pixels are (0, 0), (1, 0), (2, 1) and (3, 1).
void GdiPaintStruct::drawLine(int x1, int y1, int x2, int y2) {
  if (pen < 0) return;
  // Clipped to the bitmap first so that far-away ends cost nothing.
  long long dx = std::llabs(static_cast<long long>(x2) - x1), dy = -std::llabs(static_cast<long long>(y2) - y1);
  const int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
  long long err = dx + dy, x = x1, y = y1;
  // Gives the walk time to reach the bitmap before the early exit applies; for 100 by 50 pixels it
  // is 608 steps.
  const long long limit = 4LL * (w + h) + 8;
  for (long long steps = 0;; ++steps) {
    if (x >= -penWidth && y >= -penWidth && x < w + penWidth && y < h + penWidth) {
      for (int oy = 0; oy < penWidth; ++oy)
        for (int ox = 0; ox < penWidth; ++ox) {
          // Centres the square pen on the point: width 3 covers x - 1 to x + 1, width 2 covers x -
          // 1 and x.
          const long long px = x + ox - penWidth / 2, py = y + oy - penWidth / 2;
          if (px >= 0 && py >= 0 && px < w && py < h)
            put(static_cast<int>(px), static_cast<int>(py), std::uint32_t(pen));
        }
    } else if (steps > limit) {
      // The rest of the line lies outside the bitmap.
      const bool leaving = (x < 0 && sx < 0) || (x >= w && sx > 0) || (y < 0 && sy < 0) || (y >= h && sy > 0);
      if (leaving) break;
    }
    if (x == x2 && y == y2) break;
    const long long e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

// Expects three bytes per pixel in the order red, green, blue, with no padding between rows.
void GdiPaintStruct::drawImageRGB(int x, int y, int width, int height, const unsigned char* pixels) {
  if (!pixels || width <= 0 || height <= 0) return;
  for (int yy = 0; yy < height; ++yy)
    for (int xx = 0; xx < width; ++xx) {
      const unsigned char* p = pixels + (static_cast<size_t>(yy) * static_cast<size_t>(width) + xx) * 3;
      const long long px = static_cast<long long>(x) + xx, py = static_cast<long long>(y) + yy;
      if (px < 0 || py < 0 || px >= w || py >= h) continue;
      put(static_cast<int>(px), static_cast<int>(py), std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
    }
}

// Blends straight alpha over what is already there, so the order of drawing matters.
void GdiPaintStruct::drawImageRGBA(int x, int y, int width, int height, const unsigned char* pixels) {
  if (!pixels || width <= 0 || height <= 0) return;
  for (int yy = 0; yy < height; ++yy)
    for (int xx = 0; xx < width; ++xx) {
      const unsigned char* p = pixels + (static_cast<size_t>(yy) * static_cast<size_t>(width) + xx) * 4;
      const long long px = static_cast<long long>(x) + xx, py = static_cast<long long>(y) + yy;
      // The bounds test must come before the old pixel is read below; fully transparent pixels
      // need no work.
      if (px < 0 || py < 0 || px >= w || py >= h || p[3] == 0) continue;
      const std::uint32_t old = bits[static_cast<size_t>(py) * static_cast<size_t>(w) + static_cast<size_t>(px)];
      auto mix = [&](int shift, unsigned char c) {
        const unsigned o = (old >> shift) & 0xFF;
        // With 200 over 100 at alpha 128 this gives (25600 + 12700) / 255 = 150; alpha 255 gives
        // the new value exactly.
        return std::uint32_t((c * p[3] + o * (255 - p[3])) / 255) << shift;
      };
      put(static_cast<int>(px), static_cast<int>(py), mix(16, p[0]) | mix(8, p[1]) | mix(0, p[2]));
    }
}

// Takes the corners in either order. In a bitmap 100 wide, x values of 120 and -5 become the range
// 0 to 100, with the upper end excluded.
void GdiPaintStruct::setClipRect(int x1, int y1, int x2, int y2) {
  clipX0 = std::clamp(std::min(x1, x2), 0, w);
  clipY0 = std::clamp(std::min(y1, y2), 0, h);
  clipX1 = std::clamp(std::max(x1, x2), 0, w);
  clipY1 = std::clamp(std::max(y1, y2), 0, h);
}

void GdiPaintStruct::getTextExtent(const char* text, int* width, int* height) {
  const std::u16string t = wide(text);
  SIZE s{0, 0};
  GetTextExtentPoint32W(static_cast<HDC>(dc), reinterpret_cast<LPCWSTR>(t.c_str()), static_cast<int>(t.size()), &s);
  if (width) *width = s.cx;
  if (height) *height = s.cy;
}

void GdiPaintStruct::drawText(int x, int y, const char* text, int alignment, const QX_GUI::Rect* clip) {
  const std::u16string t = wide(text);
  if (t.empty()) return;
  HDC d = static_cast<HDC>(dc);
  SIZE s{0, 0};
  GetTextExtentPoint32W(d, reinterpret_cast<LPCWSTR>(t.c_str()), static_cast<int>(t.size()), &s);
  // x names the right end for alignment 2 and the middle for 3: text 50 wide at x 200 starts at
  // 150 or 175.
  if (alignment == 2) x -= s.cx;
  if (alignment == 3) x -= s.cx / 2;
  // The stand-in clips text to the bitmap only: the pixels outside the
  // context's and the caller's clip rectangles are put back afterwards.
  int cx0 = clipX0, cy0 = clipY0, cx1 = clipX1, cy1 = clipY1;
  if (clip) {
    cx0 = std::max(cx0, clip->x);
    cy0 = std::max(cy0, clip->y);
    cx1 = static_cast<int>(std::min<long long>(cx1, static_cast<long long>(clip->x) + clip->width));
    cy1 = static_cast<int>(std::min<long long>(cy1, static_cast<long long>(clip->y) + clip->height));
  }
  if (cx0 >= cx1 || cy0 >= cy1) return;
  // The costly copy of the whole bitmap is made only when the clip is smaller than the bitmap.
  const bool whole = cx0 == 0 && cy0 == 0 && cx1 == w && cy1 == h;
  std::vector<std::uint32_t> keep;
  if (!whole) keep.assign(bits, bits + static_cast<size_t>(w) * static_cast<size_t>(h));
  TextOutW(d, x, y, reinterpret_cast<LPCWSTR>(t.c_str()), static_cast<int>(t.size()));
  if (!whole)
    for (int yy = 0; yy < h; ++yy)
      for (int xx = 0; xx < w; ++xx)
        if (xx < cx0 || xx >= cx1 || yy < cy0 || yy >= cy1) {
          const size_t i = static_cast<size_t>(yy) * static_cast<size_t>(w) + static_cast<size_t>(xx);
          bits[i] = keep[i];
        }
}

// Ignores the clip. The value for outside cannot be mistaken for a colour, since real pixels are
// masked to 24 bits.
std::uint32_t GdiPaintStruct::getPixel(int x, int y) {
  if (x < 0 || y < 0 || x >= w || y >= h) return 0xFFFFFFFFu;
  return bits[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] & 0xFFFFFF;
}

// The buffer needs width * height * 3 bytes. The area may exceed the bitmap, and the excess reads
// as black.
int GdiPaintStruct::readPixels(unsigned char* buffer, int width, int height) {
  if (!buffer || width <= 0 || height <= 0) return 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint32_t v = getPixel(x, y) == 0xFFFFFFFFu ? 0 : getPixel(x, y);
      unsigned char* p = buffer + (static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 3;
      p[0] = static_cast<unsigned char>(v >> 16);
      p[1] = static_cast<unsigned char>(v >> 8);
      p[2] = static_cast<unsigned char>(v);
    }
  return 1;
}

}  // namespace KFBText
