/*
 * Rasterises drawing calls into a vector of 0xRRGGBB pixels held row by row. The setters leave
 * brush, pen and text colours in the object and later drawing calls read them; a negative brush,
 * pen or text background turns that part off. Shapes, images, text and copies from another surface
 * reach the buffer through put, which applies the clip rectangle, while fill ignores the clip.
 * Reading back goes through getPixel, which checks against the buffer instead of the clip.
 */
#include "rasterpaint.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kutils/bitmapfontglyphs.h"

namespace KaloRenderer {

namespace {

// The width of a glyph: its rightmost set column plus one.
int glyphWidth(int g) {
  int wmax = 0;
  for (int r = 0; r < KUtils::bitmapFontRows; r++)
    for (int c = 0; c < KUtils::bitmapFontColumns; c++)
      if (KUtils::bitmapFont[g][r][c] == '#') wmax = std::max(wmax, c + 1);
  return wmax;
}

// Maps printable ASCII to a font index, or -1. '-' (45 - 32 = 13) counts as having no glyph, and
// so does each byte from 127 up, so a two-byte UTF-8 letter advances twice.
int glyphOf(unsigned char ch) { return ch >= 32 && ch < 127 && ch - 32 != 13 ? ch - 32 : -1; }

// One line of text: one blank column between glyphs, 5 for a character
// without glyph.
int textWidth(const char* t) {
  // Must advance exactly as drawText does, or alignment and background stop matching the glyphs.
  // The gap after the last character is taken off at the end: " -" gives 4 + 6 - 1 = 9.
  int x = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(t); *p; p++) {
    const int g = glyphOf(*p);
    const int gw = g < 0 ? 5 : (*p == ' ' ? 3 : glyphWidth(g));
    x += gw + 1;
  }
  return x > 0 ? x - 1 : 0;
}

}  // namespace

// px is sized from the clamped w and h, which works because the class declares them before px. A
// new surface is white.
RasterPaint::RasterPaint(int width, int height, bool off)
    : w(std::max(width, 0)), h(std::max(height, 0)), offscreen(off), px(size_t(w) * size_t(h), 0xFFFFFF) {
  clip[0] = 0, clip[1] = 0, clip[2] = w, clip[3] = h;
}

void RasterPaint::fill(std::uint32_t colour) { std::fill(px.begin(), px.end(), colour & 0xFFFFFF); }

// The clip always lies inside the buffer or is empty, so this one test also keeps the index in
// range. Code that narrows or sets the clip must preserve that.
void RasterPaint::put(int x, int y, std::uint32_t c) {
  if (x < clip[0] || y < clip[1] || x >= clip[2] || y >= clip[3]) return;
  px[size_t(y) * size_t(w) + size_t(x)] = c & 0xFFFFFF;
}

// The square pen leans right and down for even widths: width 2 at y = 40 covers rows 40 and 41,
// width 3 covers 39 to 41.
void RasterPaint::penDot(int x, int y) {
  const int o = (penWidth - 1) / 2;
  for (int dy = 0; dy < penWidth; dy++)
    for (int dx = 0; dx < penWidth; dx++) put(x - o + dx, y - o + dy, std::uint32_t(pen));
}

void RasterPaint::line(int x1, int y1, int x2, int y2) {
  if (pen < 0) return;
  // Bounded by the buffer: a line far outside is clipped to what can show.
  const long long steps = std::max(std::llabs((long long)x2 - x1), std::llabs((long long)y2 - y1));
  if (steps > 4LL * (w + h) + 16) {
    // Too long to walk: only its clipped part can be visible; walk that.
    const int cx1 = std::clamp(x1, -1, w), cy1 = std::clamp(y1, -1, h);
    const int cx2 = std::clamp(x2, -1, w), cy2 = std::clamp(y2, -1, h);
    // Clamped ends are at most max(w, h) + 1 steps apart, below the limit above, so this recurses
    // only once.
    line(cx1, cy1, cx2, cy2);
    return;
  }
  int dx = std::abs(x2 - x1), sx = x1 < x2 ? 1 : -1;
  int dy = -std::abs(y2 - y1), sy = y1 < y2 ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    penDot(x1, y1);
    if (x1 == x2 && y1 == y2) break;
    // Bresenham step with both ends drawn. e2 is taken before either update since both tests need
    // the old error: (0,0) to (3,1) visits (0,0), (1,0), (2,1), (3,1).
    const int e2 = 2 * err;
    if (e2 >= dy) err += dy, x1 += sx;
    if (e2 <= dx) err += dx, y1 += sy;
  }
}

// x2 and y2 are exclusive. Corners 10 and 30 cover 10 to 29, with the outline on 10 and 29 drawn
// over the fill. The outline uses put rather than penDot, so it is one pixel wide for any pen.
void RasterPaint::drawRectCorners(int x1, int y1, int x2, int y2) {
  if (x2 < x1 || y2 < y1) return;
  const int ax = std::max(x1, clip[0]), ay = std::max(y1, clip[1]);
  const int bx = std::min(x2, clip[2]), by = std::min(y2, clip[3]);
  if (brush >= 0)
    for (int y = ay; y < by; y++)
      for (int x = ax; x < bx; x++) put(x, y, std::uint32_t(brush));
  if (pen >= 0 && x2 > x1 && y2 > y1) {
    const int saved = penWidth;
    penWidth = 1;
    for (int x = std::max(x1, clip[0] - 1); x < std::min(x2, clip[2] + 1); x++) put(x, y1, pen), put(x, y2 - 1, pen);
    for (int y = std::max(y1, clip[1] - 1); y < std::min(y2, clip[3] + 1); y++) put(x1, y, pen), put(x2 - 1, y, pen);
    penWidth = saved;
  }
}

void RasterPaint::drawRect(int x, int y, int width, int height) {
  if (width < 0 || height < 0) return;
  drawRectCorners(x, y, x + width, y + height);
}

// The radius is ignored; corners come out square.
void RasterPaint::drawRoundRect(int x, int y, int width, int height, int) { drawRect(x, y, width, height); }
void RasterPaint::drawRoundRect2(int x, int y, int width, int height, int r) { drawRoundRect(x, y, width, height, r); }

void RasterPaint::drawImageRGB(int x, int y, int width, int height, const unsigned char* p) {
  if (!p || width <= 0 || height <= 0) return;
  for (int r = 0; r < height; r++)
    for (int c = 0; c < width; c++) {
      const unsigned char* q = p + (size_t(r) * size_t(width) + size_t(c)) * 3;
      put(x + c, y + r, std::uint32_t(q[0]) << 16 | std::uint32_t(q[1]) << 8 | q[2]);
    }
}

void RasterPaint::drawImageRGBA(int x, int y, int width, int height, const unsigned char* p) {
  if (!p || width <= 0 || height <= 0) return;
  for (int r = 0; r < height; r++)
    for (int c = 0; c < width; c++) {
      const unsigned char* q = p + (size_t(r) * size_t(width) + size_t(c)) * 4;
      const int X = x + c, Y = y + r;
      // The pixel underneath is read directly, so the clip test has to come before that read and
      // cannot be left to put.
      if (X < clip[0] || Y < clip[1] || X >= clip[2] || Y >= clip[3]) continue;
      const std::uint32_t under = px[size_t(Y) * size_t(w) + size_t(X)];
      const int a = q[3];
      // Rounded blend: alpha 0 keeps the old value, 255 gives the new one, and 200 over 100 at
      // alpha 128 gives 38427 / 255 = 150.
      auto mix = [a](int s, int d) { return (s * a + d * (255 - a) + 127) / 255; };
      put(X, Y,
          std::uint32_t(mix(q[0], int(under >> 16 & 255))) << 16 |
              std::uint32_t(mix(q[1], int(under >> 8 & 255))) << 8 | std::uint32_t(mix(q[2], int(under & 255))));
    }
}

void RasterPaint::drawPolygon(const int* pts, int count) {
  if (!pts || count < 2) return;
  if (brush >= 0 && count >= 3) {
    int lo = pts[1], hi = pts[1];
    for (int i = 0; i < count; i++) lo = std::min(lo, pts[2 * i + 1]), hi = std::max(hi, pts[2 * i + 1]);
    lo = std::max(lo, clip[1]), hi = std::min(hi, clip[3] - 1);
    std::vector<int> xs;
    for (int y = lo; y <= hi; y++) {
      xs.clear();
      // Sampling at the row's middle never hits an integer vertex, so crossings come in pairs and
      // horizontal edges drop out before the division. A square from 0 to 4 fills rows and columns
      // 0 to 3.
      const float fy = float(y) + 0.5f;
      for (int i = 0; i < count; i++) {
        const int j = (i + 1) % count;
        const float ay = float(pts[2 * i + 1]), by = float(pts[2 * j + 1]);
        if ((ay <= fy) == (by <= fy)) continue;
        const float ax = float(pts[2 * i]), bx = float(pts[2 * j]);
        xs.push_back(int(ax + (fy - ay) / (by - ay) * (bx - ax) + 0.5f));
      }
      std::sort(xs.begin(), xs.end());
      for (size_t k = 0; k + 1 < xs.size(); k += 2)
        for (int x = std::max(xs[k], clip[0]); x < std::min(xs[k + 1], clip[2]); x++) put(x, y, std::uint32_t(brush));
    }
  }
  for (int i = 0; i < count; i++) {
    const int j = (i + 1) % count;
    // Two points form a single segment; closing it would draw it again backwards.
    if (j == 0 && count == 2) break;
    line(pts[2 * i], pts[2 * i + 1], pts[2 * j], pts[2 * j + 1]);
  }
}

void RasterPaint::drawText(int x, int y, const char* text, int alignment, const QX_GUI::Rect* clipRect) {
  if (!text) return;
  const int tw = textWidth(text);
  // 2 puts the text's right end at x, 3 centres it on x, and other values start it there.
  if (alignment == 2) x -= tw;
  if (alignment == 3) x -= tw / 2;
  const int saved[4] = {clip[0], clip[1], clip[2], clip[3]};
  // The caller's rectangle can only narrow the current clip, which is restored at the end; a
  // return in between would leave it narrowed.
  if (clipRect) {
    clip[0] = std::max(clip[0], clipRect->x), clip[1] = std::max(clip[1], clipRect->y);
    clip[2] = std::min(clip[2], clipRect->x + clipRect->width),
    clip[3] = std::min(clip[3], clipRect->y + clipRect->height);
  }
  if (textBackground >= 0)
    for (int r = 0; r < KUtils::bitmapFontRows; r++)
      for (int c = 0; c < tw; c++) put(x + c, y + r, std::uint32_t(textBackground));
  int at = x;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
    const int g = glyphOf(*p);
    if (g < 0) {
      at += 6;
      continue;
    }
    for (int r = 0; r < KUtils::bitmapFontRows; r++)
      for (int c = 0; c < KUtils::bitmapFontColumns; c++)
        if (KUtils::bitmapFont[g][r][c] == '#') put(at + c, y + r, std::uint32_t(textColour));
    at += (*p == ' ' ? 3 : glyphWidth(g)) + 1;
  }
  std::memcpy(clip, saved, sizeof clip);
}

void RasterPaint::drawLine(int x1, int y1, int x2, int y2) { line(x1, y1, x2, y2); }

void RasterPaint::drawCircle(int cx, int cy, int r) {
  if (r < 0) return;
  const long long rr = (long long)r * r;
  const int r0 = std::max(cy - r, clip[1]), r1 = std::min(cy + r, clip[3] - 1);
  for (int y = r0; y <= r1; y++)
    for (int x = std::max(cx - r, clip[0]); x <= std::min(cx + r, clip[2] - 1); x++) {
      const long long d = (long long)(x - cx) * (x - cx) + (long long)(y - cy) * (y - cy);
      if (d > rr) continue;
      // With r = 3, squared distances 5 to 9 form the rim and 0 to 4 the inside. Without a pen the
      // rim takes the brush, so the disc keeps its full size.
      const bool edge = d > (long long)(r - 1) * (r - 1);
      if (edge && pen >= 0)
        put(x, y, std::uint32_t(pen));
      else if (brush >= 0)
        put(x, y, std::uint32_t(brush));
    }
}

// Replaces the previous clip rather than intersecting with it. Reversed corners leave an empty
// clip, and nothing is drawn.
void RasterPaint::setClipRect(int x1, int y1, int x2, int y2) {
  clip[0] = std::clamp(x1, 0, w), clip[1] = std::clamp(y1, 0, h);
  clip[2] = std::clamp(x2, 0, w), clip[3] = std::clamp(y2, 0, h);
}

// Copies the overlap of both surfaces from their top left corners, within this one's clip. A null
// or a different kind of context is ignored.
void RasterPaint::blitFrom(QX_GUI::PaintStruct* other) {
  auto* o = dynamic_cast<RasterPaint*>(other);
  if (!o || o == this) return;
  for (int y = 0; y < std::min(h, o->h); y++)
    for (int x = 0; x < std::min(w, o->w); x++) put(x, y, o->px[size_t(y) * size_t(o->w) + size_t(x)]);
}

void RasterPaint::getTextExtent(const char* text, int* width, int* height) {
  if (width) *width = text ? textWidth(text) : 0;
  if (height) *height = KUtils::bitmapFontRows;
}

std::uint32_t RasterPaint::getPixel(int x, int y) {
  if (x < 0 || y < 0 || x >= w || y >= h) return 0;
  return px[size_t(y) * size_t(w) + size_t(x)];
}

// Works for off-screen surfaces only; otherwise returns 0 and leaves the buffer alone. The caller
// provides width * height * 3 bytes, filled as R, G, B without row padding, and positions beyond
// the surface become black.
int RasterPaint::readPixels(unsigned char* buffer, int width, int height) {
  if (!offscreen || !buffer) return 0;
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      const std::uint32_t c = getPixel(x, y);
      unsigned char* q = buffer + (size_t(y) * size_t(width) + size_t(x)) * 3;
      q[0] = static_cast<unsigned char>(c >> 16), q[1] = static_cast<unsigned char>(c >> 8);
      q[2] = static_cast<unsigned char>(c);
    }
  return 1;
}

}  // namespace KaloRenderer
