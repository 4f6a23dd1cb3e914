/*
 * Turns a text into a newly allocated mask of one byte per pixel, 1 for ink and 0 elsewhere, which
 * the caller must release with delete[]. A first pass finds where lines wrap and fixes the mask's
 * size; a second walks the same characters and sets the ink. Both take glyph widths from one
 * table, filled on first use.
 */
#include "kutils/bitmapfont.h"

#include <cstring>

namespace KUtils {

namespace {

constexpr int cellHeight = 8;
constexpr int lineAdvance = 10;
constexpr int missingGlyphAdvance = 5;
constexpr int minWidthLimit = 7;

struct Widths {
  int w[bitmapFontGlyphs];
  Widths() {
    for (int i = 0; i < bitmapFontGlyphs; i++) w[i] = bitmapFontInkWidth(i);
  }
};

const Widths& widths() {
  static const Widths table;
  return table;
}

}  // namespace

int bitmapFontGlyphWidth(int glyph) {
  if (glyph < 0 || glyph >= bitmapFontGlyphs) return 0;
  return widths().w[glyph];
}

unsigned char* rasterizeText(const char* text, int& width, int& height, int widthLimit) {
  if (!text) text = "";
  if (widthLimit <= minWidthLimit) widthLimit = minWidthLimit;
  const std::size_t length = std::strlen(text);

  // Measuring. Positions are kept in 64 bits: a long text on one line must
  // not wrap the column count.
  long long x = 0, h = cellHeight;
  for (std::size_t i = 0; i < length; i++) {
    if (i > 0) x += 1;
    const int glyph = bitmapFontGlyphIndex(text[i]);
    const int w = glyph < 0 ? missingGlyphAdvance : bitmapFontGlyphWidth(glyph);
    x += w;
    // The character that overflows starts the next line without a gap. With limit 7, two missing
    // glyphs reach 5, then 5 + 1 + 5 = 11, so h becomes 18 and x 5.
    if (x > widthLimit) {
      h += lineAdvance;
      x = w;
    }
  }
  long long w = h > cellHeight ? widthLimit : x;
  // An empty text still yields a mask, 1 wide and 8 high.
  if (w < 1) w = 1;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  const std::size_t stride = static_cast<std::size_t>(w);
  unsigned char* mask = new unsigned char[stride * static_cast<std::size_t>(h)];
  std::memset(mask, 0, stride * static_cast<std::size_t>(h));

  // Drawing breaks lines only at glyphs, so it never needs more lines than
  // measuring counted.
  long long pen = 0, lineStart = 0;
  for (std::size_t i = 0; i < length; i++) {
    long long gx = i > 0 ? pen + 1 : pen;
    const int glyph = bitmapFontGlyphIndex(text[i]);
    if (glyph < 0) {
      pen = gx + missingGlyphAdvance;
      continue;
    }
    const int gw = bitmapFontGlyphWidth(glyph);
    // A missing glyph only moves the pen, even past the limit; the line then breaks here, at the
    // next glyph.
    if (gx + gw > widthLimit || (gw == 0 && gx > widthLimit)) {
      gx = 0;
      lineStart += lineAdvance;
    }
    for (int r = 0; r < bitmapFontRows; r++) {
      const long long row = lineStart + r;
      for (int c = 0; c < gw; c++) {
        if (bitmapFont[glyph][r][c] != '#') continue;
        const long long col = gx + c;
        // Clips a glyph that is wider than the limit.
        if (row < h && col < w) mask[static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(col)] = 1;
      }
    }
    pen = gx + gw;
  }
  return mask;
}

}  // namespace KUtils
