#include "kutils/bitmapfont.h"

#include <cstring>

namespace KUtils {

// Glyph 13 is never selected by any character.
// One glyph a block, as drawn.
// clang-format off
const char bitmapFont[bitmapFontGlyphs][bitmapFontRows][bitmapFontColumns + 1] = {
    {  // 0 0
     " ##    ",
     "#  #   ",
     "# ##   ",
     "# ##   ",
     "## #   ",
     " ##    ",
     "       ",
     "       "
    },
    {  // 1 1
     " #     ",
     "##     ",
     " #     ",
     " #     ",
     " #     ",
     "###    ",
     "       ",
     "       "
    },
    {  // 2 2
     " ##    ",
     "#  #   ",
     "   #   ",
     "  #    ",
     " #     ",
     "####   ",
     "       ",
     "       "
    },
    {  // 3 3
     "###    ",
     "   #   ",
     " ##    ",
     "   #   ",
     "   #   ",
     "###    ",
     "       ",
     "       "
    },
    {  // 4 4
     "#  #   ",
     "#  #   ",
     "####   ",
     "   #   ",
     "   #   ",
     "   #   ",
     "       ",
     "       "
    },
    {  // 5 5
     "####   ",
     "#      ",
     "###    ",
     "   #   ",
     "   #   ",
     "###    ",
     "       ",
     "       "
    },
    {  // 6 6
     " ##    ",
     "#      ",
     "###    ",
     "#  #   ",
     "#  #   ",
     " ##    ",
     "       ",
     "       "
    },
    {  // 7 7
     "####   ",
     "   #   ",
     "  #    ",
     " #     ",
     " #     ",
     " #     ",
     "       ",
     "       "
    },
    {  // 8 8
     " ##    ",
     "#  #   ",
     " ##    ",
     "#  #   ",
     "#  #   ",
     " ##    ",
     "       ",
     "       "
    },
    {  // 9 9
     " ##    ",
     "#  #   ",
     "#  #   ",
     " ###   ",
     "   #   ",
     " ##    ",
     "       ",
     "       "
    },
    {  // 10 +
     "       ",
     "  #    ",
     "  #    ",
     "#####  ",
     "  #    ",
     "  #    ",
     "       ",
     "       "
    },
    {  // 11 -
     "       ",
     "       ",
     "       ",
     "###    ",
     "       ",
     "       ",
     "       ",
     "       "
    },
    {  // 12 .
     "       ",
     "       ",
     "       ",
     "       ",
     "       ",
     " #     ",
     "       ",
     "       "
    },
    {  // 13 unused
     "####   ",
     "#      ",
     "###    ",
     "#      ",
     "#      ",
     "####   ",
     "       ",
     "       "
    },
    {  // 14 A
     " ##    ",
     "#  #   ",
     "#  #   ",
     "####   ",
     "#  #   ",
     "#  #   ",
     "       ",
     "       "
    },
    {  // 15 B
     "###    ",
     "#  #   ",
     "###    ",
     "#  #   ",
     "#  #   ",
     "###    ",
     "       ",
     "       "
    },
    {  // 16 C
     " ###   ",
     "#      ",
     "#      ",
     "#      ",
     "#      ",
     " ###   ",
     "       ",
     "       "
    },
    {  // 17 D
     "###    ",
     "#  #   ",
     "#  #   ",
     "#  #   ",
     "#  #   ",
     "###    ",
     "       ",
     "       "
    },
    {  // 18 E
     "####   ",
     "#      ",
     "###    ",
     "#      ",
     "#      ",
     "####   ",
     "       ",
     "       "
    },
    {  // 19 F
     "####   ",
     "#      ",
     "###    ",
     "#      ",
     "#      ",
     "#      ",
     "       ",
     "       "
    },
    {  // 20 G
     " ###   ",
     "#      ",
     "#      ",
     "# ##   ",
     "#  #   ",
     " ###   ",
     "       ",
     "       "
    },
    {  // 21 H
     "#  #   ",
     "#  #   ",
     "####   ",
     "#  #   ",
     "#  #   ",
     "#  #   ",
     "       ",
     "       "
    },
    {  // 22 I
     "#      ",
     "#      ",
     "#      ",
     "#      ",
     "#      ",
     "#      ",
     "       ",
     "       "
    },
    {  // 23 J
     "  #    ",
     "  #    ",
     "  #    ",
     "  #    ",
     "# #    ",
     " #     ",
     "       ",
     "       "
    },
    {  // 24 K
     "#  #   ",
     "# #    ",
     "##     ",
     "# #    ",
     "#  #   ",
     "#  #   ",
     "       ",
     "       "
    },
    {  // 25 L
     "#      ",
     "#      ",
     "#      ",
     "#      ",
     "#      ",
     "###    ",
     "       ",
     "       "
    },
    {  // 26 M
     "#   #  ",
     "## ##  ",
     "# # #  ",
     "#   #  ",
     "#   #  ",
     "#   #  ",
     "       ",
     "       "
    },
    {  // 27 N
     "#   #  ",
     "##  #  ",
     "# # #  ",
     "#  ##  ",
     "#   #  ",
     "#   #  ",
     "       ",
     "       "
    },
    {  // 28 O
     " ###   ",
     "#   #  ",
     "#   #  ",
     "#   #  ",
     "#   #  ",
     " ###   ",
     "       ",
     "       "
    },
    {  // 29 P
     "###    ",
     "#  #   ",
     "#  #   ",
     "###    ",
     "#      ",
     "#      ",
     "       ",
     "       "
    },
    {  // 30 Q
     " ###   ",
     "#   #  ",
     "#   #  ",
     "#   #  ",
     "# # #  ",
     " ###   ",
     "   ##  ",
     "       "
    },
    {  // 31 R
     "###    ",
     "#  #   ",
     "#  #   ",
     "###    ",
     "# #    ",
     "#  #   ",
     "       ",
     "       "
    },
    {  // 32 S
     " ###   ",
     "#      ",
     " ##    ",
     "   #   ",
     "   #   ",
     "###    ",
     "       ",
     "       "
    },
    {  // 33 T
     "#####  ",
     "  #    ",
     "  #    ",
     "  #    ",
     "  #    ",
     "  #    ",
     "       ",
     "       "
    },
    {  // 34 U
     "#  #   ",
     "#  #   ",
     "#  #   ",
     "#  #   ",
     "#  #   ",
     " ##    ",
     "       ",
     "       "
    },
    {  // 35 V
     "#   #  ",
     "#   #  ",
     "#   #  ",
     " # #   ",
     " # #   ",
     "  #    ",
     "       ",
     "       "
    },
    {  // 36 W
     "#     #",
     "#     #",
     "#  #  #",
     "#  #  #",
     " # # # ",
     "  # #  ",
     "       ",
     "       "
    },
    {  // 37 X
     "# #    ",
     "# #    ",
     " #     ",
     " #     ",
     "# #    ",
     "# #    ",
     "       ",
     "       "
    },
    {  // 38 Y
     "#  #   ",
     "#  #   ",
     " ##    ",
     "  #    ",
     "  #    ",
     "  #    ",
     "       ",
     "       "
    },
    {  // 39 Z
     "####   ",
     "   #   ",
     "  #    ",
     " #     ",
     "#      ",
     "####   ",
     "       ",
     "       "
    },
    {  // 40 a
     "       ",
     "       ",
     " ##    ",
     "# #    ",
     "# #    ",
     " ##    ",
     "       ",
     "       "
    },
    {  // 41 b
     "#      ",
     "#      ",
     "###    ",
     "#  #   ",
     "#  #   ",
     "###    ",
     "       ",
     "       "
    },
    {  // 42 c
     "       ",
     "       ",
     " ##    ",
     "#      ",
     "#      ",
     " ##    ",
     "       ",
     "       "
    },
    {  // 43 d
     "   #   ",
     "   #   ",
     " ###   ",
     "#  #   ",
     "#  #   ",
     " ###   ",
     "       ",
     "       "
    },
    {  // 44 e
     "       ",
     "       ",
     " ##    ",
     "####   ",
     "#      ",
     " ###   ",
     "       ",
     "       "
    },
    {  // 45 f
     "  ##   ",
     " #     ",
     "####   ",
     " #     ",
     " #     ",
     " #     ",
     "       ",
     "       "
    },
    {  // 46 g
     "       ",
     "       ",
     " ###   ",
     "#  #   ",
     "#  #   ",
     " ###   ",
     "   #   ",
     " ##    "
    },
    {  // 47 h
     "#      ",
     "#      ",
     "##     ",
     "# #    ",
     "# #    ",
     "# #    ",
     "       ",
     "       "
    },
    {  // 48 i
     "#      ",
     "       ",
     "#      ",
     "#      ",
     "#      ",
     "#      ",
     "       ",
     "       "
    },
    {  // 49 j
     " #     ",
     "       ",
     " #     ",
     " #     ",
     " #     ",
     " #     ",
     "#      ",
     "       "
    },
    {  // 50 k
     "#      ",
     "#      ",
     "# #    ",
     "##     ",
     "# #    ",
     "# #    ",
     "       ",
     "       "
    },
    {  // 51 l
     "#      ",
     "#      ",
     "#      ",
     "#      ",
     "#      ",
     " #     ",
     "       ",
     "       "
    },
    {  // 52 m
     "       ",
     "       ",
     "###### ",
     "#  #  #",
     "#  #  #",
     "#  #  #",
     "       ",
     "       "
    },
    {  // 53 n
     "       ",
     "       ",
     "###    ",
     "#  #   ",
     "#  #   ",
     "#  #   ",
     "       ",
     "       "
    },
    {  // 54 o
     "       ",
     "       ",
     " ##    ",
     "#  #   ",
     "#  #   ",
     " ##    ",
     "       ",
     "       "
    },
    {  // 55 p
     "       ",
     "       ",
     "###    ",
     "#  #   ",
     "#  #   ",
     "###    ",
     "#      ",
     "#      "
    },
    {  // 56 q
     "       ",
     "       ",
     " ###   ",
     "#  #   ",
     "#  #   ",
     " ###   ",
     "   #   ",
     "   #   "
    },
    {  // 57 r
     "       ",
     "       ",
     "# #    ",
     "##     ",
     "#      ",
     "#      ",
     "       ",
     "       "
    },
    {  // 58 s
     "       ",
     "       ",
     " ###   ",
     "##     ",
     "  ##   ",
     "###    ",
     "       ",
     "       "
    },
    {  // 59 t
     "#      ",
     "#      ",
     "##     ",
     "#      ",
     "#      ",
     " #     ",
     "       ",
     "       "
    },
    {  // 60 u
     "       ",
     "       ",
     "#  #   ",
     "#  #   ",
     "#  #   ",
     " ## #  ",
     "       ",
     "       "
    },
    {  // 61 v
     "       ",
     "       ",
     "# #    ",
     "# #    ",
     "# #    ",
     " #     ",
     "       ",
     "       "
    },
    {  // 62 w
     "       ",
     "       ",
     "#   #  ",
     "# # #  ",
     "# # #  ",
     " # #   ",
     "       ",
     "       "
    },
    {  // 63 x
     "       ",
     "       ",
     "# #    ",
     " #     ",
     " #     ",
     "# #    ",
     "       ",
     "       "
    },
    {  // 64 y
     "       ",
     "       ",
     "# #    ",
     "# #    ",
     "# #    ",
     " ##    ",
     "  #    ",
     "##     "
    },
    {  // 65 z
     "       ",
     "       ",
     "###    ",
     " #     ",
     "#      ",
     "###    ",
     "       ",
     "       "
    },
    {  // 66 `
     "#      ",
     " #     ",
     "       ",
     "       ",
     "       ",
     "       ",
     "       ",
     "       "
    },
    {  // 67 ~
     "       ",
     "       ",
     " ##   #",
     "#  ### ",
     "       ",
     "       ",
     "       ",
     "       "
    },
    {  // 68 !
     "#      ",
     "#      ",
     "#      ",
     "#      ",
     "       ",
     "#      ",
     "       ",
     "       "
    },
    {  // 69 @
     " ###   ",
     "#   #  ",
     "# ###  ",
     "# # #  ",
     "# ###  ",
     " ##    ",
     "       ",
     "       "
    },
    {  // 70 #
     "       ",
     "       ",
     " # #   ",
     "#####  ",
     " # #   ",
     "#####  ",
     " # #   ",
     "       "
    },
    {  // 71 $
     "  #    ",
     " ####  ",
     "# #    ",
     " ###   ",
     "  # #  ",
     "####   ",
     "  #    ",
     "       "
    },
    {  // 72 %
     " #    #",
     "# #  # ",
     " #  #  ",
     "   #   ",
     "  #  # ",
     " #  # #",
     "#    # ",
     "       "
    },
    {  // 73 ^
     " #     ",
     "# #    ",
     "       ",
     "       ",
     "       ",
     "       ",
     "       ",
     "       "
    },
    {  // 74 &
     " #     ",
     "# #    ",
     " #     ",
     "# #    ",
     "#  #   ",
     "# #    ",
     " # #   ",
     "       "
    },
    {  // 75 *
     "       ",
     "# # #  ",
     " ###   ",
     "#####  ",
     " ###   ",
     "# # #  ",
     "       ",
     "       "
    },
    {  // 76 (
     " #     ",
     "#      ",
     "#      ",
     "#      ",
     "#      ",
     " #     ",
     "       ",
     "       "
    },
    {  // 77 )
     "#      ",
     " #     ",
     " #     ",
     " #     ",
     " #     ",
     "#      ",
     "       ",
     "       "
    },
    {  // 78 _
     "       ",
     "       ",
     "       ",
     "       ",
     "       ",
     "####   ",
     "       ",
     "       "
    },
    {  // 79 =
     "       ",
     "       ",
     "###    ",
     "       ",
     "###    ",
     "       ",
     "       ",
     "       "
    },
    {  // 80 [
     "##     ",
     "#      ",
     "#      ",
     "#      ",
     "#      ",
     "##     ",
     "       ",
     "       "
    },
    {  // 81 {
     "  #    ",
     " #     ",
     " #     ",
     "#      ",
     " #     ",
     " #     ",
     "  #    ",
     "       "
    },
    {  // 82 ]
     "##     ",
     " #     ",
     " #     ",
     " #     ",
     " #     ",
     "##     ",
     "       ",
     "       "
    },
    {  // 83 }
     "#      ",
     " #     ",
     " #     ",
     "  #    ",
     " #     ",
     " #     ",
     "#      ",
     "       "
    },
    {  // 84 ;
     "       ",
     " #     ",
     "       ",
     "       ",
     " #     ",
     "#      ",
     "       ",
     "       "
    },
    {  // 85 :
     "       ",
     " #     ",
     "       ",
     "       ",
     "       ",
     " #     ",
     "       ",
     "       "
    },
    {  // 86 apostrophe
     "#      ",
     "#      ",
     "       ",
     "       ",
     "       ",
     "       ",
     "       ",
     "       "
    },
    {  // 87 double quote
     "# #    ",
     "# #    ",
     "       ",
     "       ",
     "       ",
     "       ",
     "       ",
     "       "
    },
    {  // 88 ,
     "       ",
     "       ",
     "       ",
     "       ",
     "       ",
     " #     ",
     "#      ",
     "       "
    },
    {  // 89 <
     "       ",
     "  #    ",
     " #     ",
     "#      ",
     " #     ",
     "  #    ",
     "       ",
     "       "
    },
    {  // 90 >
     "       ",
     "#      ",
     " #     ",
     "  #    ",
     " #     ",
     "#      ",
     "       ",
     "       "
    },
    {  // 91 /
     "    #  ",
     "   #   ",
     "  #    ",
     "  #    ",
     " #     ",
     "#      ",
     "       ",
     "       "
    },
    {  // 92 ?
     " ##    ",
     "#  #   ",
     "  #    ",
     " #     ",
     "       ",
     " #     ",
     "       ",
     "       "
    },
    {  // 93 backslash
     "#      ",
     " #     ",
     "  #    ",
     "  #    ",
     "   #   ",
     "    #  ",
     "       ",
     "       "
    },
    {  // 94 |
     "#      ",
     "#      ",
     "#      ",
     "#      ",
     "#      ",
     "#      ",
     "       ",
     "       "
    },
};
// clang-format on

namespace {

constexpr char punctuation[] = "`~!@#$%^&*()_=[{]};:'\",<>/?\\|";
static_assert(sizeof(punctuation) - 1 == 29);

constexpr int cellHeight = 8;
constexpr int lineAdvance = 10;
constexpr int missingGlyphAdvance = 5;
constexpr int minWidthLimit = 7;

int computeWidth(int glyph) {
  int width = 0;
  for (int r = 0; r < bitmapFontRows; r++)
    for (int c = 0; c < bitmapFontColumns; c++)
      if (bitmapFont[glyph][r][c] == '#' && c + 1 > width) width = c + 1;
  return width;
}

struct Widths {
  int w[bitmapFontGlyphs];
  Widths() {
    for (int i = 0; i < bitmapFontGlyphs; i++) w[i] = computeWidth(i);
  }
};

const Widths& widths() {
  static const Widths table;
  return table;
}

}  // namespace

int bitmapFontGlyphIndex(char ch) {
  const signed char c = static_cast<signed char>(ch);
  if (c >= '0' && c <= '9') return c - '0';
  if (c == '+') return 10;
  if (c == '-') return 11;
  if (c == '.') return 12;
  if (c >= 'A' && c <= 'Z') return 14 + (c - 'A');
  if (c >= 'a' && c <= 'z') return 40 + (c - 'a');
  if (c <= 0) return -1;
  const char* p = std::strchr(punctuation, c);
  return p ? 66 + static_cast<int>(p - punctuation) : -1;
}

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
    if (x > widthLimit) {
      h += lineAdvance;
      x = w;
    }
  }
  long long w = h > cellHeight ? widthLimit : x;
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
    if (gx + gw > widthLimit || (gw == 0 && gx > widthLimit)) {
      gx = 0;
      lineStart += lineAdvance;
    }
    for (int r = 0; r < bitmapFontRows; r++) {
      const long long row = lineStart + r;
      for (int c = 0; c < gw; c++) {
        if (bitmapFont[glyph][r][c] != '#') continue;
        const long long col = gx + c;
        if (row < h && col < w) mask[static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(col)] = 1;
      }
    }
    pen = gx + gw;
  }
  return mask;
}

}  // namespace KUtils
