// The built-in screen font: the suite's bitmap glyphs at every face name and
// size, so that text measures and draws the same on every machine.
//
// Metrics at 96 dots per inch: the pixel height H is -lfHeight (a character
// height) or lfHeight (a cell height), 13 when 0. Glyph pixels are drawn as
// blocks of s = max(1, H / 8); the cell is max(H, 8s) rows high and the
// glyph's eight rows start (cell - 8s) / 2 rows down. A glyph advances by
// (ink width + 1) x s, plus 1 when bold (weight 600 or more, drawn twice one
// column apart); a blank advances 4s; a character without glyph draws a box
// outline 3s wide and 6s high and advances 5s.
#include <algorithm>
#include <string>

#include "canvas.h"
#include "kutils/bitmapfontglyphs.h"

namespace {
// The bold column is one pixel at any scale: an ink width of 5 at scale 2 advances (5 + 1) x 2 =
// 12, or 13 when bold. Measuring and drawing both rely on this, so they agree.
int advanceOf(const HFONT__& f, char16_t ch) {
  const int s = f.scale;
  if (ch == u' ') return 4 * s;
  // The range test comes before the narrowing to char; without it U+0141 would be cut to 0x41 and
  // pass for "A".
  const int g = ch < 128 ? KUtils::bitmapFontGlyphIndex(static_cast<char>(ch)) : -1;
  if (g < 0) return 5 * s;
  return (KUtils::bitmapFontInkWidth(g) + 1) * s + (f.bold ? 1 : 0);
}

int lineWidth(const HFONT__& f, std::u16string_view line) {
  // Summed in 64 bits and capped, so a very long line cannot overflow int.
  long long w = 0;
  for (char16_t ch : line) w += advanceOf(f, ch);
  return static_cast<int>(std::min<long long>(w, 0x3FFFFFFF));
}

// Draws one line with its cell's top-left at (x, y), inside `clip`.
void drawLine(win32::model::Canvas& canvas, const HDC__& dc, const HFONT__& f, long long x, long long y,
              std::u16string_view line, RECT clip) {
  // Narrows the local copy of clip to the canvas; nothing is drawn when they do not meet.
  if (!canvas.clip(clip)) return;
  // Tests in 64 bits before the casts, so far-off coordinates are dropped and cannot wrap back
  // into view.
  auto plot = [&](long long px, long long py, COLORREF c) {
    if (px >= clip.left && px < clip.right && py >= clip.top && py < clip.bottom)
      canvas.set(static_cast<int>(px), static_cast<int>(py), c);
  };
  const int s = f.scale;
  for (char16_t ch : line) {
    const int adv = advanceOf(f, ch);
    // x only grows, so nothing after this character can be visible. Characters left of the clip
    // are skipped below but still advance x.
    if (x >= clip.right) break;
    if (x + adv > clip.left) {
      // The background fills the full cell before the glyph goes on top. Its loops are cut to the
      // clip beforehand, so large cells cost only their visible part.
      if (dc.bkMode == OPAQUE)
        for (long long py = std::max<long long>(y, clip.top); py < std::min<long long>(y + f.cellHeight, clip.bottom);
             ++py)
          for (long long px = std::max<long long>(x, clip.left); px < std::min<long long>(x + adv, clip.right); ++px)
            plot(px, py, dc.background);
      const int g = ch < 128 ? KUtils::bitmapFontGlyphIndex(static_cast<char>(ch)) : -1;
      const long long top = y + f.top;
      if (g >= 0) {
        for (int r = 0; r < KUtils::bitmapFontRows; ++r)
          for (int c = 0; c < KUtils::bitmapFontColumns; ++c) {
            if (KUtils::bitmapFont[g][r][c] != '#') continue;
            // One glyph pixel becomes a block s high and s wide; bold adds a column, which gives
            // the same result as drawing twice one column apart.
            for (int dy = 0; dy < s; ++dy)
              for (int dx = 0; dx < s + (f.bold ? 1 : 0); ++dx)
                plot(x + static_cast<long long>(c) * s + dx, top + static_cast<long long>(r) * s + dy, dc.text);
          }
      } else if (ch != u' ') {
        for (int i = 0; i < 3 * s; ++i) {
          plot(x + i, top, dc.text);
          plot(x + i, top + 6 * s - 1, dc.text);
        }
        for (int j = 0; j < 6 * s; ++j) {
          plot(x, top + j, dc.text);
          plot(x + 3 * s - 1, top + j, dc.text);
        }
      }
    }
    x += adv;
  }
}

// Null only for a DC that is not live; a DC without a font falls back to the system font.
const HFONT__* fontOf(HDC dc) {
  if (!win32::model::ValidDC(dc)) return nullptr;
  if (dc->font) return dc->font;
  return static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
}

// A negative length means zero-terminated. Only DrawTextW lets one through; the other callers
// refuse it first.
std::u16string_view textOf(LPCWSTR text, int length) {
  if (!text) return {};
  if (length < 0) return std::u16string_view(text);
  return std::u16string_view(text, static_cast<size_t>(length));
}
}  // namespace

HFONT CreateFontIndirectW(const LOGFONTW* lf) {
  if (!lf) return nullptr;
  auto* f = new HFONT__();
  f->lf = *lf;
  // Widened before the sign change, because the lowest LONG has no positive counterpart.
  long long h = lf->lfHeight < 0 ? -static_cast<long long>(lf->lfHeight) : lf->lfHeight;
  if (h == 0) h = 13;
  h = std::min<long long>(h, 1024);
  // Height -11 gives scale 1, cell 11 and top (11 - 8) / 2 = 1; -16 gives scale 2, cell 16 and top
  // 0. A height of 5 still gets a cell of 8, as the glyph rows need it.
  f->scale = std::max<int>(1, static_cast<int>(h / 8));
  f->cellHeight = std::max<int>(static_cast<int>(h), 8 * f->scale);
  f->top = (f->cellHeight - 8 * f->scale) / 2;
  f->bold = lf->lfWeight >= 600;
  // Without registration SelectObject and DeleteObject would refuse the font.
  win32::model::Track(f);
  return f;
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCWSTR face) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = static_cast<BYTE>(italic);
  lf.lfUnderline = static_cast<BYTE>(underline);
  lf.lfStrikeOut = static_cast<BYTE>(strikeOut);
  lf.lfCharSet = static_cast<BYTE>(charSet);
  lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
  lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
  lf.lfQuality = static_cast<BYTE>(quality);
  lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
  // At most 31 characters are copied, so the last element keeps the zero from the initialiser and
  // the name stays terminated.
  if (face)
    for (int i = 0; i < 31 && face[i]; ++i) lf.lfFaceName[i] = face[i];
  return CreateFontIndirectW(&lf);
}

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* tm) {
  const HFONT__* f = fontOf(dc);
  if (!f || !tm) return FALSE;
  *tm = TEXTMETRICW{};
  tm->tmHeight = f->cellHeight;
  // The baseline lies under the sixth glyph row: at height -16 the ascent is 12 and the descent 4.
  tm->tmAscent = f->top + 6 * f->scale;
  tm->tmDescent = tm->tmHeight - tm->tmAscent;
  tm->tmAveCharWidth = 5 * f->scale;
  tm->tmMaxCharWidth = 8 * f->scale + (f->bold ? 1 : 0);
  tm->tmWeight = f->bold ? FW_BOLD : FW_NORMAL;
  return TRUE;
}

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int length, SIZE* size) {
  const HFONT__* f = fontOf(dc);
  if (!f || !size || length < 0) return FALSE;
  size->cx = lineWidth(*f, textOf(text, length));
  // Empty text has width 0 but still the full cell height.
  size->cy = f->cellHeight;
  return TRUE;
}

BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int length) {
  const HFONT__* f = fontOf(dc);
  if (!f || length < 0) return FALSE;
  win32::model::Canvas canvas = win32::model::CanvasOf(dc);
  // (x, y) is the top-left of the cell, not the baseline, and only the target's edges clip.
  drawLine(canvas, *dc, *f, x, y, textOf(text, length), RECT{0, 0, canvas.width, canvas.height});
  return TRUE;
}

int DrawTextW(HDC dc, LPCWSTR text, int length, RECT* rect, UINT format) {
  const HFONT__* f = fontOf(dc);
  if (!f || !rect) return 0;
  const std::u16string_view all = textOf(text, length);
  std::vector<std::u16string_view> lines;
  // A single line is not split: line breaks stay in the text and are measured and drawn like other
  // characters.
  if (format & DT_SINGLELINE) {
    lines.push_back(all);
  } else {
    size_t start = 0;
    for (;;) {
      // "a\r\nb" gives "a" and "b". A trailing break adds an empty last line, so "a\n" is two
      // cells high, and empty text still counts as one line.
      const size_t nl = all.find(u'\n', start);
      std::u16string_view line =
          all.substr(start, nl == std::u16string_view::npos ? std::u16string_view::npos : nl - start);
      if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
      lines.push_back(line);
      if (nl == std::u16string_view::npos) break;
      start = nl + 1;
    }
  }
  int width = 0;
  for (auto l : lines) width = std::max(width, lineWidth(*f, l));
  const long long height = static_cast<long long>(lines.size()) * f->cellHeight;
  // Measures only: right and bottom are set from the widest line and the line count, left and top
  // stay, and nothing is drawn.
  if (format & DT_CALCRECT) {
    rect->right = static_cast<LONG>(std::min<long long>(static_cast<long long>(rect->left) + width, 0x7FFFFFFF));
    rect->bottom = static_cast<LONG>(std::min<long long>(rect->top + height, 0x7FFFFFFF));
    return static_cast<int>(std::min<long long>(height, 0x7FFFFFFF));
  }
  win32::model::Canvas canvas = win32::model::CanvasOf(dc);
  // DT_NOCLIP lifts the caller's rectangle but not the edges of the target.
  const RECT clip = (format & DT_NOCLIP) ? RECT{0, 0, canvas.width, canvas.height} : *rect;
  long long y = rect->top;
  if (format & DT_SINGLELINE) {
    // Vertical placement applies to single lines only. In a rectangle from 0 to 30 a cell of 16
    // starts at 7; text taller than the rectangle starts above its top.
    if (format & DT_VCENTER)
      y = rect->top + (static_cast<long long>(rect->bottom) - rect->top - f->cellHeight) / 2;
    else if (format & DT_BOTTOM)
      y = static_cast<long long>(rect->bottom) - f->cellHeight;
  }
  for (auto l : lines) {
    const int w = lineWidth(*f, l);
    long long x = rect->left;
    // Each line is aligned by its own width: 40 wide in a rectangle from 0 to 100 starts at 30
    // centred and at 60 to the right.
    if (format & DT_CENTER)
      x = rect->left + (static_cast<long long>(rect->right) - rect->left - w) / 2;
    else if (format & DT_RIGHT)
      x = static_cast<long long>(rect->right) - w;
    drawLine(canvas, *dc, *f, x, y, l, clip);
    y += f->cellHeight;
  }
  return static_cast<int>(std::min<long long>(height, 0x7FFFFFFF));
}
