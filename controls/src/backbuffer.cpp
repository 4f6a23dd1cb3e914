/*
 * Draws into a 32-bit bitmap in memory and copies the result to the owner's window or to the
 * clipboard. resize() makes the bitmap and selects it into memoryDC, so the methods that write
 * through `pixels` and the GDI text calls work on the same memory. Points and lines pass through
 * plot() and splat() down to blendAt(), which does the clipping and the mixing. `pixels` is null
 * until resize() succeeds, and the pixel methods then do nothing. Memory rows run from the top
 * down; where kYUp applies, y is flipped once, before the helpers that take memory rows.
 */
#include "controls/backbuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "controls/ciwnd.h"
#include "kutils/textencoding.h"
#include "win32/clipboard.h"

namespace {
constexpr float kPi = 3.14159265358979323846f;
// An outline never takes more points than this, however large its radii:
// past it the points are far closer than a pixel on any buffer.
constexpr int kMaxEllipsePoints = 1 << 22;

// Formats twice: first into nothing to learn the length, then into a string of that size. The
// first pass uses up `args`, hence the copy for the second. The UTF-8 result is converted in the
// same measure-then-fill way. A null format, a formatting error or an empty result gives an empty
// string.
std::u16string formatWide(const char* format, va_list args) {
  if (!format) return {};
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  std::string text;
  if (n > 0) {
    // One more than the text, as vsnprintf also writes a terminator; the second resize cuts it off
    // again.
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(n));
  }
  va_end(again);
  const int units = KUtils::utf8ToUtf16(text.c_str(), nullptr, 0);
  std::u16string wide(static_cast<size_t>(units) + 1, u'\0');
  KUtils::utf8ToUtf16(text.c_str(), wide.data(), units + 1);
  wide.resize(static_cast<size_t>(units));
  return wide;
}

// Float to int for a value already known to lie well inside the int range.
int floorInt(float v) { return static_cast<int>(std::floor(v)); }
}  // namespace

HBITMAP createDIBSection32(int width, int height, void** bits) {
  if (bits) *bits = nullptr;
  if (width <= 0 || height <= 0) return nullptr;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  // A negative height makes the rows run from the top down, so pixel (x, y) lies at y * width + x;
  // rows of 32-bit pixels need no padding.
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_BITFIELDS;
  // The masks put red in the low byte and blue in the third, as in a COLORREF, so a colour value
  // can be stored in a pixel unchanged.
  bi.bmiColors[0] = 0x000000FF;
  bi.bmiColors[1] = 0x0000FF00;
  bi.bmiColors[2] = 0x00FF0000;
  return CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, bits, nullptr, 0);
}

// An empty size, such as that of a minimised window, becomes 1 x 1, and an unchanged size keeps
// the bitmap and its contents. Any other size starts a new bitmap and sets kDirty, because nothing
// of the old picture is carried over.
bool CIWndBackBuffer::resize(int w, int h) {
  if (w <= 0 || h <= 0) w = h = 1;
  if (pixels && w == width && h == height) return true;
  if (!memoryDC) {
    memoryDC = CreateCompatibleDC(nullptr);
    SetBkMode(memoryDC, TRANSPARENT);
  }
  // Cleared before the attempt, so that after a failure every pixel method sees that there is
  // nothing to draw into.
  pixels = nullptr;
  void* bits = nullptr;
  HBITMAP next = createDIBSection32(w, h, &bits);
  if (!next) {
    // The old bitmap stays selected until release() or the next resize.
    width = height = -1;
    return false;
  }
  // The new bitmap has to be selected first: GDI does not delete a bitmap that is still selected
  // into a DC.
  SelectObject(memoryDC, next);
  if (bitmap) DeleteObject(bitmap);
  bitmap = next;
  width = w;
  height = h;
  pixels = static_cast<std::uint32_t*>(bits);
  flags |= kDirty;
  return true;
}

void CIWndBackBuffer::release() {
  // The DC goes first, which frees the bitmap from its selection so that it can be deleted.
  if (memoryDC) DeleteDC(memoryDC);
  if (bitmap) DeleteObject(bitmap);
  memoryDC = nullptr;
  bitmap = nullptr;
  pixels = nullptr;
}

// Takes a memory row. The wide coordinates let callers pass a flipped row or an edge beyond the
// int range without overflow before the bounds test.
void CIWndBackBuffer::setAt(long long x, long long y, std::uint32_t value) {
  if (!pixels || x < 0 || y < 0 || x >= width || y >= height) return;
  pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = value;
}

// The blending rule: 11-bit integer weight k, each colour channel moves by
// floor(k (c - p) / 2048); byte 3 stays.
void CIWndBackBuffer::blendAt(int x, int y, COLORREF colour, int k) {
  if (!pixels || x < 0 || y < 0 || x >= width || y >= height) return;
  k = std::clamp(k, 0, 2048);
  std::uint32_t& p = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  std::uint32_t out = p & 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const int pc = static_cast<int>((p >> shift) & 0xFF), cc = static_cast<int>((colour >> shift) & 0xFF);
    // With k = 1024, a channel at 200 moves towards 100 by (1024 * -100) >> 11 = -50 and ends at
    // 150. With k = 2048 it lands exactly on the colour. Because of the floor, a weight of 1 can
    // lower a channel by one but never raise it.
    const int v = pc + ((k * (cc - pc)) >> 11);  // an arithmetic shift is the floor
    out |= static_cast<std::uint32_t>(v) << shift;
  }
  p = out;
}

// Adds the colour channel by channel and keeps byte 3. Each sum is cut to its own 8 bits, so
// nothing carries into the next channel and a sum past 255 wraps: 200 + 100 gives 44.
void CIWndBackBuffer::addPixel(int x, int y, COLORREF colour) {
  if (!pixels) return;
  long long row = y;
  if (flags & kYUp) row = static_cast<long long>(height) - 1 - row;
  if (x < 0 || row < 0 || x >= width || row >= height) return;
  y = static_cast<int>(row);
  std::uint32_t& p = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  std::uint32_t out = p & 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) out |= (((p >> shift) + (colour >> shift)) & 0xFF) << shift;
  p = out;
}

void CIWndBackBuffer::blendPixel(int x, int y, COLORREF colour, float opacity) {
  // True only for a NaN, which clamp would let through to the conversion to int.
  if (!(opacity == opacity)) return;
  blendAt(x, y, colour, floorInt(std::clamp(opacity, 0.0f, 1.0f) * 2048.0f + 0.5f));
}

// A negative extent runs back from the start pixel, which stays included: x = 10 with w = -3
// covers columns 8 to 10. Byte 3 of the colour is written as well, unlike in blendAt().
void CIWndBackBuffer::fillRect(int x, int y, int w, int h, COLORREF colour) {
  if (!pixels) return;
  long long X = x, Y = y, W = w, H = h;
  if (flags & kYUp) {
    // The flip turns the direction around too: with height 100, y = 0 and h = 10 become Y = 99 and
    // H = -10, which the step below turns into memory rows 90 to 99.
    Y = static_cast<long long>(height) - Y - 1;
    H = -H;
  }
  if (W < 0) {
    X = X + W + 1;
    W = -W;
  }
  if (H < 0) {
    Y = Y + H + 1;
    H = -H;
  }
  // What sticks out on the left is taken off the width before the right side is cut; a rectangle
  // wholly outside ends with an extent of zero or less.
  if (X < 0) {
    W += X;
    X = 0;
  }
  if (X + W > width) W = width - X;
  if (Y < 0) {
    H += Y;
    Y = 0;
  }
  if (Y + H > height) H = height - Y;
  if (W <= 0 || H <= 0) return;
  for (long long r = Y; r < Y + H; ++r)
    std::fill_n(pixels + static_cast<size_t>(r) * static_cast<size_t>(width) + static_cast<size_t>(X),
                static_cast<size_t>(W), static_cast<std::uint32_t>(colour));
}

void CIWndBackBuffer::fillRectangle(const RECT& r, COLORREF colour) {
  const long long w = static_cast<long long>(r.right) - r.left, h = static_cast<long long>(r.bottom) - r.top;
  if (!(flags & kYUp)) {
    // Extents beyond the int range cover the whole buffer anyway.
    fillRect(r.left, r.top, static_cast<int>(std::clamp<long long>(w, INT32_MIN, INT32_MAX)),
             static_cast<int>(std::clamp<long long>(h, INT32_MIN, INT32_MAX)), colour);
    return;
  }
  // Rows top + 1 to bottom of the upward axis: memory rows height - bottom - 1
  // to height - top - 2. Written without the flip of fillRect.
  const std::uint8_t keep = flags;
  // fillRect() would flip again and take rows top to bottom - 1 of the upward axis instead. The
  // caller's flags come back right after the call.
  flags = static_cast<std::uint8_t>(flags & ~kYUp);
  const long long y = static_cast<long long>(height) - r.bottom - 1;
  fillRect(r.left, static_cast<int>(std::clamp<long long>(y, INT32_MIN, INT32_MAX)),
           static_cast<int>(std::clamp<long long>(w, INT32_MIN, INT32_MAX)),
           static_cast<int>(std::clamp<long long>(h, INT32_MIN, INT32_MAX)), colour);
  flags = keep;
}

// The sides run from the first corner up to but not including the second, in either direction, so
// the pixel (x1, y1) itself stays undrawn. The pattern is four black pixels, then four white,
// counted from coordinate 0 rather than from the corner.
void CIWndBackBuffer::drawDottedRect(int x0, int y0, int x1, int y1) {
  if (!pixels) return;
  auto dot = [&](long long x, long long y, long long v) {
    if (flags & kYUp) y = static_cast<long long>(height) - 1 - y;
    setAt(x, y, (v / 4) % 2 != 0 ? 0x00FFFFFFu : 0u);
  };
  // The colour depends on v alone, so walking only the part of a side that
  // can land in the buffer draws the same frame.
  auto run = [&](long long from, long long to, long long limit, auto&& draw) {
    const long long step = to >= from ? 1 : -1;
    long long a = from, b = to;  // b excluded
    if (step > 0) {
      a = std::max(a, -1LL);
      b = std::min(b, limit + 1);
      for (long long v = a; v < b; ++v) draw(v);
    } else {
      a = std::min(a, limit + 1);
      b = std::max(b, -2LL);
      for (long long v = a; v > b; --v) draw(v);
    }
  };
  run(x0, x1, width, [&](long long v) {
    dot(v, y0, v);
    dot(v, y1, v);
  });
  run(y0, y1, height, [&](long long v) {
    dot(x0, v, v);
    dot(x1, v, v);
  });
}

// Spreads one point over the 2 x 2 pixels around it by its fractional position: x = 10.25 on a
// whole row gives column 10 a weight of 1536 and column 11 a weight of 512, out of 2048. The two
// roundings differ only below zero: -0.5 falls between columns -1 and 0 with the floor, but is
// counted as column 0 with truncation, where blendAt() clamps the weights outside 0 to 1.
void CIWndBackBuffer::splat(float x, float y, COLORREF colour, bool truncate) {
  if (!pixels) return;
  // Far outside (or not a number): no pixel of the four can be in the
  // buffer, and the integer parts would not fit.
  if (!(x > -2.0f && y > -2.0f && x < static_cast<float>(width) + 1.0f && y < static_cast<float>(height) + 1.0f))
    return;
  const int ix = truncate ? static_cast<int>(x) : floorInt(x);
  const int iy = truncate ? static_cast<int>(y) : floorInt(y);
  const float fx = x - static_cast<float>(ix), fy = y - static_cast<float>(iy);
  const float a = (flags & kAlpha) ? static_cast<float>((colour >> 24) & 0xFF) / 255.0f : 1.0f;
  const float w[4] = {(1 - fx) * (1 - fy) * a, fx * (1 - fy) * a, (1 - fx) * fy * a, fx * fy * a};
  // Bit 0 of i picks the column and bit 1 the row, matching the order of w.
  for (int i = 0; i < 4; ++i) blendAt(ix + (i & 1), iy + (i >> 1), colour, floorInt(w[i] * 2048.0f + 0.5f));
}

void CIWndBackBuffer::plot(float x, float y, COLORREF colour) {
  // Scaling comes before the flip, because the flip is counted in pixels.
  if (flags & kNormalised) {
    x *= static_cast<float>(width);
    y *= static_cast<float>(height);
  }
  if (flags & kYUp) y = static_cast<float>(height - 1) - y;
  splat(x, y, colour, false);
}

void CIWndBackBuffer::segment(float x0, float y0, float x1, float y1, COLORREF colour) {
  if (!pixels || !std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  const float W = static_cast<float>(width), H = static_cast<float>(height);
  const float ox0 = x0, oy0 = y0, ox1 = x1, oy1 = y1;
  // Clipped against [0, width] x [0, height] as plain numbers, x before y;
  // the other coordinate follows the unclipped segment.
  if ((x0 < 0 && x1 < 0) || (x0 > W && x1 > W)) return;
  // Both helpers divide by the length of the unclipped segment along one axis. They are called
  // only when the ends lie on different sides of a border, so that length is not zero.
  auto atX = [&](float x) { return oy0 + (x - ox0) / (ox1 - ox0) * (oy1 - oy0); };
  auto atY = [&](float y) { return ox0 + (y - oy0) / (oy1 - oy0) * (ox1 - ox0); };
  if (x0 < 0) y0 = atX(0), x0 = 0;
  if (x0 > W) y0 = atX(W), x0 = W;
  if (x1 < 0) y1 = atX(0), x1 = 0;
  if (x1 > W) y1 = atX(W), x1 = W;
  if ((y0 < 0 && y1 < 0) || (y0 > H && y1 > H)) return;
  if (y0 < 0) x0 = atY(0), y0 = 0;
  if (y0 > H) x0 = atY(H), y0 = H;
  if (y1 < 0) x1 = atY(0), y1 = 0;
  if (y1 > H) x1 = atY(H), y1 = H;
  // The difference of two huge but finite ends can overflow to infinity in the helpers, and the
  // step count below could not be converted.
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  const float dx = x1 - x0, dy = y1 - y0;
  const float s = (flags & kNormalised) ? W : 1.0f, t = (flags & kNormalised) ? H : 1.0f;
  // Two samples per pixel along the longer axis: dx = 10 and dy = 4 give 20 steps of 0.5 and 0.2.
  // The end point is left out, so the joint of two connected lines is not blended twice. A segment
  // shorter than half a pixel still plots its start.
  long long n = std::fabs(dx) > std::fabs(dy) ? 2 * static_cast<long long>(std::floor(std::fabs(dx * s) + 0.5f))
                                              : 2 * static_cast<long long>(std::floor(std::fabs(dy * t) + 0.5f));
  if (n == 0) n = 1;
  const float sx = dx / static_cast<float>(n), sy = dy / static_cast<float>(n);
  for (long long i = 0; i < n; ++i) plot(x0 + static_cast<float>(i) * sx, y0 + static_cast<float>(i) * sy, colour);
}

// The pen moves even when nothing is drawn. After a point that is not finite, the following line
// is therefore dropped too.
void CIWndBackBuffer::lineTo(Point p, COLORREF colour) {
  segment(penX, penY, p.x, p.y, colour);
  penX = p.x;
  penY = p.y;
}

void CIWndBackBuffer::drawLine(Point a, Point b, COLORREF colour) { segment(a.x, a.y, b.x, b.y, colour); }

// Ramanujan's approximation of the perimeter gives about one point per pixel of length, plus 16:
// radii of 10 and 10 give 62 + 16 = 78. The 16 also keeps the rotation step in drawEllipse() well
// below 1, where its square root is defined. Radii that sum to almost nothing, or to a NaN, give
// 0.
int CIWndBackBuffer::ellipseOutlinePoints(float rx, float ry) {
  if (!(rx + ry >= 1e-6f)) return 0;
  const float h = ((rx - ry) / (rx + ry)) * ((rx - ry) / (rx + ry));
  const float perimeter = kPi * (rx + ry) * (1.0f + 3.0f * h / (10.0f + std::sqrt(4.0f - 3.0f * h)));
  if (!(perimeter < static_cast<float>(kMaxEllipsePoints - 16))) return kMaxEllipsePoints;
  return static_cast<int>(perimeter) + 16;
}

void CIWndBackBuffer::drawEllipse(Point centre, Point radii, COLORREF colour, int filled) {
  if (!pixels) return;
  float cx = centre.x, cy = centre.y, rx = radii.x, ry = radii.y;
  if (flags & kNormalised) {
    cx *= static_cast<float>(width);
    cy *= static_cast<float>(height);
    rx *= static_cast<float>(width);
    ry *= static_cast<float>(height);
  }
  if (flags & kYUp) cy = static_cast<float>(height - 1) - cy;
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(rx) || !std::isfinite(ry)) return;
  // An ellipse whose box misses the buffer draws nothing either way.
  const float ax = std::fabs(rx), ay = std::fabs(ry);
  if (cx + ax < -2.0f || cy + ay < -2.0f || cx - ax > static_cast<float>(width) + 2.0f ||
      cy - ay > static_cast<float>(height) + 2.0f)
    return;

  if (!filled) {
    const int n = ellipseOutlinePoints(rx, ry);
    if (n == 0) return;
    // Each point is the previous one turned by a fixed rotation, without a sine or cosine per
    // point. As c * c + s * s = 1, the radius holds; the angle is slightly more than 2 pi / n, so
    // the outline closes with a small overlap.
    const float s = 2.0f * kPi / static_cast<float>(n), c = std::sqrt(1.0f - s * s);
    float cs = 1.0f, sn = 0.0f;
    for (int i = 0; i < n; ++i) {
      splat(cx + rx * cs, cy + ry * sn, colour, true);
      const float nc = c * cs - s * sn, ns = c * sn + s * cs;
      cs = nc;
      sn = ns;
    }
    return;
  }

  // Zero or negative radii have no inside, and the reciprocals below need both above zero.
  if (!(rx > 0.0f && ry > 0.0f)) return;
  // The box, clamped in floating point first so that the integer parts fit.
  const float lim = 1e9f;
  const int bx0 = std::clamp(static_cast<int>(std::clamp(cx - rx, -lim, lim)), 0, width - 1);
  const int bx1 = std::clamp(static_cast<int>(std::clamp(cx + rx + 1.0f, -lim, lim)), 0, width - 1);
  const int by0 = std::clamp(static_cast<int>(std::clamp(cy - ry, -lim, lim)), 0, height - 1);
  const int by1 = std::clamp(static_cast<int>(std::clamp(cy + ry + 1.0f, -lim, lim)), 0, height - 1);
  if (bx0 > bx1 || by0 > by1) return;
  const float irx2 = 1.0f / (rx * rx), iry2 = 1.0f / (ry * ry);
  for (int y = by0; y <= by1; ++y)
    for (int x = bx0; x <= bx1; ++x) {
      const float dx = static_cast<float>(x) - cx, dy = static_cast<float>(y) - cy;
      const float gx = dx * irx2, gy = dy * iry2;
      // f is 1 at the centre, 0 on the outline and negative outside. f divided by the length of
      // its gradient estimates the distance to the outline in pixels; d is the square of that with
      // its sign kept. The 1e-12 avoids a division by zero at the centre, where the gradient
      // vanishes.
      const float f = 1.0f - gx * dx - gy * dy;
      const float g2 = (2.0f * gx) * (2.0f * gx) + (2.0f * gy) * (2.0f * gy) + 1e-12f;
      const float t = f / g2;
      const float d = std::copysign(g2 * t * t, t);
      // Turns the distance into coverage: a pixel on the outline has d = 0 and is mixed at 1024 of
      // 2048, one about a pixel inside is full, and one about a pixel outside gets nothing. The
      // negated test drops a NaN too.
      const float e = (d + 1.0f) / 2.0f;
      if (!(e >= 0.0f)) continue;
      if (e >= 1.0f)
        pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = colour;
      else
        blendAt(x, y, colour, floorInt(e * 2048.0f + 0.5f));
    }
}

void CIWndBackBuffer::printText(int x, int y, COLORREF colour, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::u16string text = formatWide(format, args);
  va_end(args);
  drawText(x, y, text.c_str(), colour);
}

// Needs only the DC, whose selected bitmap receives the text. With kYUp the given row is flipped,
// but the letters still hang down from it.
void CIWndBackBuffer::drawText(int x, int y, const WCHAR* text, COLORREF colour) {
  if (!memoryDC || !text) return;
  int n = 0;
  while (text[n] && n < 0x7FFFFFFF) ++n;
  SetTextColor(memoryDC, colour);
  long long row = y;
  if (flags & kYUp) row = static_cast<long long>(height) - 1 - row;
  // A row beyond the int range is off the buffer anyway.
  TextOutW(memoryDC, x, static_cast<int>(std::clamp<long long>(row, INT32_MIN, INT32_MAX)), text, n);
}

void CIWndBackBuffer::measureText(SIZE& size, const char* format, ...) {
  size = SIZE{0, 0};
  va_list args;
  va_start(args, format);
  const std::u16string text = formatWide(format, args);
  va_end(args);
  if (!memoryDC) return;
  RECT r{0, 0, 0, 0};
  // DT_CALCRECT only fills in the rectangle and draws nothing. The DC is the one drawText() uses,
  // so the size matches the font selected there.
  DrawTextW(memoryDC, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_NOCLIP | DT_SINGLELINE);
  size = SIZE{r.right - r.left, r.bottom - r.top};
}

void CIWndBackBuffer::present() {
  if (!pixels || !owner || !owner->hwnd) return;
  HDC dc = GetDC(owner->hwnd);
  BitBlt(dc, 0, 0, width, height, memoryDC, 0, 0, SRCCOPY);
  ReleaseDC(owner->hwnd, dc);
  // With the flag down, the next WM_PAINT copies the picture again without calling onPaint();
  // resize() raises it again. An early return above leaves it as it was.
  flags = static_cast<std::uint8_t>(flags & ~kDirty);
}

bool CIWndBackBuffer::copyToClipboard() {
  if (!pixels) return false;
  // A device-dependent bitmap holds blue in its low byte: the channels are
  // swapped on the way, or the clipboard would show red as blue.
  std::vector<std::uint32_t> bgr(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (size_t i = 0; i < bgr.size(); ++i) {
    const std::uint32_t p = pixels[i];
    // Red, 0x000000FF in the buffer, becomes 0x00FF0000; byte 3 is dropped.
    bgr[i] = ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
  }
  HBITMAP copy = CreateBitmap(width, height, 1, 32, bgr.data());
  if (!copy) return false;
  if (!OpenClipboard(owner ? owner->hwnd : nullptr)) {
    DeleteObject(copy);
    return false;
  }
  EmptyClipboard();
  const bool placed = SetClipboardData(CF_BITMAP, copy) != nullptr;
  CloseClipboard();
  // Once SetClipboardData succeeds the system owns the bitmap, so it is deleted here only on
  // failure.
  if (!placed) DeleteObject(copy);
  return placed;
}
