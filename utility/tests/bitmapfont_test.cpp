/*
 * Checks a bitmap font table and the text rasterizer that draws from it. The first tests pin the
 * table itself: glyph widths, pixels and the map from characters to indexes. The later ones use
 * that table as their reference, comparing drawn rectangles with the rows of a glyph, or pixel
 * totals with the sum over the text. Each call goes through one wrapper that keeps the returned
 * bytes together with the sizes the call reported.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kutils/bitmapfont.h"

using namespace KUtils;

namespace {

// Owns the array the rasterizer returns: one byte per pixel, row after row without padding. The
// sizes start at -1, which no check below accepts, so a call that leaves them unset fails.
struct Mask {
  int width = -1, height = -1;
  std::unique_ptr<unsigned char[]> bytes;
  // No range check: x and y must lie inside the mask, as x == width would read the next row's
  // first pixel.
  int at(int x, int y) const { return bytes[static_cast<std::size_t>(y) * width + x]; }
  // Adds the byte values, so this equals the number of set pixels only while every byte is 0 or 1;
  // any other value shows up as a wrong total.
  int count() const {
    int n = 0;
    for (int i = 0; i < width * height; i++) n += bytes[i];
    return n;
  }
  // The rows of a rectangle as text, '#' for 1 and '.' for 0.
  std::vector<std::string> rows(int x0, int y0, int w, int h) const {
    std::vector<std::string> out;
    for (int y = y0; y < y0 + h; y++) {
      std::string row;
      for (int x = x0; x < x0 + w; x++) row += at(x, y) ? '#' : '.';
      out.push_back(row);
    }
    return out;
  }
};

Mask rasterize(const char* text, int limit) {
  Mask m;
  m.bytes.reset(rasterizeText(text, m.width, m.height, limit));
  return m;
}

// Indexes the table directly, so the -1 of a character without a glyph must be sorted out by the
// caller.
int glyphPixels(int glyph) {
  int n = 0;
  for (int r = 0; r < bitmapFontRows; r++)
    for (int c = 0; c < bitmapFontColumns; c++) n += bitmapFont[glyph][r][c] == '#';
  return n;
}

// The first w columns of a glyph, in the notation of Mask::rows: the table's ' ' becomes '.', so
// the two can be compared directly. c must have a glyph.
std::vector<std::string> glyphRows(char c, int w) {
  std::vector<std::string> out;
  const int g = bitmapFontGlyphIndex(c);
  for (int r = 0; r < bitmapFontRows; r++) {
    std::string row;
    for (int x = 0; x < w; x++) row += bitmapFont[g][r][x] == '#' ? '#' : '.';
    out.push_back(row);
  }
  return out;
}

}  // namespace

TEST(BitmapFont, GlyphWidthsOfTheFont) {
  const std::string chars =
      "0123456789+-.ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz`~!@#$%^&*()_=[{]};:'\",<>/?\\|";
  // In the order of chars. A width runs from column 0 to the last set column: '.' has its only
  // pixel in column 1 and is 2 wide.
  const int widths[] = {4, 3, 4, 4, 4, 4, 4, 4, 4, 4,                                                  // digits
                        5, 3, 2,                                                                       // + - .
                        4, 4, 4, 4, 4, 4, 4, 4, 1, 3, 4, 3, 5, 5, 5, 4, 5, 4, 4, 5, 4, 5, 7, 3, 4, 4,  // A-Z
                        3, 4, 3, 4, 4, 4, 4, 3, 1, 2, 3, 2, 7, 4, 4, 4, 4, 3, 4, 2, 5, 3, 5, 3, 3, 3,  // a-z
                        2, 7, 1, 5, 5, 5, 7, 3, 4, 5, 2, 2, 4, 3, 2, 3, 2, 3, 2, 2, 1, 3, 2, 3, 3, 5, 4, 5, 1};
  ASSERT_EQ(chars.size(), sizeof(widths) / sizeof(widths[0]));
  for (std::size_t i = 0; i < chars.size(); i++)
    EXPECT_EQ(bitmapFontGlyphWidth(bitmapFontGlyphIndex(chars[i])), widths[i]) << "'" << chars[i] << "'";
}

TEST(BitmapFont, ExampleGlyphsAndRowUse) {
  EXPECT_EQ(glyphRows('0', 7), (std::vector<std::string>{".##....", "#..#...", "#.##...", "#.##...", "##.#...",
                                                         ".##....", ".......", "......."}));
  EXPECT_EQ(glyphRows('A', 7), (std::vector<std::string>{".##....", "#..#...", "#..#...", "####...", "#..#...",
                                                         "#..#...", ".......", "......."}));
  EXPECT_EQ(glyphRows('.', 7), (std::vector<std::string>{".......", ".......", ".......", ".......", ".......",
                                                         ".#.....", ".......", "......."}));
  // The characters that may use rows 6 and 7. The check runs one way: a glyph found down there
  // must be listed, but a listed one need not reach that far.
  const std::string deep = "Qegjpqy#$%&{},";
  for (int g = 0; g < bitmapFontGlyphs; g++) {
    for (int r = 0; r < bitmapFontRows; r++) {
      // Each row carries a terminator after its last column.
      ASSERT_EQ(bitmapFont[g][r][bitmapFontColumns], '\0') << g;
      for (int c = 0; c < bitmapFontColumns; c++) ASSERT_TRUE(bitmapFont[g][r][c] == '#' || bitmapFont[g][r][c] == ' ');
    }
    bool below = false;
    for (int r = 6; r < 8; r++)
      for (int c = 0; c < bitmapFontColumns; c++) below = below || bitmapFont[g][r][c] == '#';
    if (below) {
      bool named = false;
      for (char ch : deep) named = named || bitmapFontGlyphIndex(ch) == g;
      EXPECT_TRUE(named) << "glyph " << g << " reaches below row 5";
    }
    // No byte maps to glyph 13, as the next test shows, so it alone may be without pixels.
    if (g != 13) {
      EXPECT_GT(glyphPixels(g), 0) << g;
    }
  }
}

TEST(BitmapFont, GlyphIndexOfEveryByte) {
  EXPECT_EQ(bitmapFontGlyphIndex('0'), 0);
  EXPECT_EQ(bitmapFontGlyphIndex('9'), 9);
  EXPECT_EQ(bitmapFontGlyphIndex('+'), 10);
  EXPECT_EQ(bitmapFontGlyphIndex('-'), 11);
  EXPECT_EQ(bitmapFontGlyphIndex('.'), 12);
  EXPECT_EQ(bitmapFontGlyphIndex('A'), 14);
  EXPECT_EQ(bitmapFontGlyphIndex('Z'), 39);
  EXPECT_EQ(bitmapFontGlyphIndex('a'), 40);
  EXPECT_EQ(bitmapFontGlyphIndex('z'), 65);
  EXPECT_EQ(bitmapFontGlyphIndex('`'), 66);
  EXPECT_EQ(bitmapFontGlyphIndex('|'), 94);
  // Counts the bytes that lead to each glyph: one each, except 13, so no two characters share a
  // glyph and none is out of reach.
  std::vector<int> seen(bitmapFontGlyphs, 0);
  for (int b = 0; b < 256; b++) {
    const int g = bitmapFontGlyphIndex(static_cast<char>(b));
    if (b < 33 || b > 126) {
      EXPECT_EQ(g, -1) << b;  // the blank, controls and bytes outside 7-bit ASCII
    } else if (g >= 0) {
      seen[g]++;
    }
  }
  for (int g = 0; g < bitmapFontGlyphs; g++) EXPECT_EQ(seen[g], g == 13 ? 0 : 1) << g;
}

TEST(RasterizeText, EmptyTextGivesOneBlankCell) {
  // Both a blank text and a null one give a real 1 by 8 mask, not an empty one.
  for (const char* text : {"", static_cast<const char*>(nullptr)}) {
    Mask m = rasterize(text, 100);
    EXPECT_EQ(m.width, 1);
    EXPECT_EQ(m.height, 8);
    EXPECT_EQ(m.count(), 0);
  }
}

TEST(RasterizeText, GlyphsOneBlankColumnApart) {
  Mask m = rasterize("A1", 100);
  ASSERT_EQ(m.width, 8);  // 4 + 1 + 3
  ASSERT_EQ(m.height, 8);
  EXPECT_EQ(m.rows(0, 0, 4, 8), glyphRows('A', 4));
  EXPECT_EQ(m.rows(4, 0, 1, 8), std::vector<std::string>(8, "."));
  EXPECT_EQ(m.rows(5, 0, 3, 8), glyphRows('1', 3));
}

TEST(RasterizeText, BlankAdvancesFiveColumnsAndDrawsNothing) {
  Mask m = rasterize("A A", 100);
  ASSERT_EQ(m.width, 4 + 1 + 5 + 1 + 4);
  // The separating column, the five of the blank and the next separator.
  EXPECT_EQ(m.rows(4, 0, 7, 8), std::vector<std::string>(8, "......."));
  // 4 + 1 + 5 + 1 puts the second A at column 11.
  EXPECT_EQ(m.rows(11, 0, 4, 8), glyphRows('A', 4));
}

TEST(RasterizeText, LinesBreakAtTheWidthLimit) {
  // W is 7 wide: 7, 15, then 23 passes 20 and starts a second line.
  Mask m = rasterize("WWWW", 20);
  // Once a line has broken, the width is the limit, not the 15 columns in use. Lines are 10 rows
  // apart: 10 + 8 = 18.
  EXPECT_EQ(m.width, 20);
  EXPECT_EQ(m.height, 18);
  EXPECT_EQ(m.rows(0, 0, 7, 8), glyphRows('W', 7));
  EXPECT_EQ(m.rows(8, 0, 7, 8), glyphRows('W', 7));
  EXPECT_EQ(m.rows(0, 10, 7, 8), glyphRows('W', 7));
  EXPECT_EQ(m.rows(8, 10, 7, 8), glyphRows('W', 7));
  EXPECT_EQ(m.count(), 4 * glyphPixels(bitmapFontGlyphIndex('W')));

  // The 26 glyphs take 91 columns even without separators, more than two lines of 30 can hold.
  Mask three = rasterize("abcdefghijklmnopqrstuvwxyz", 30);
  EXPECT_EQ(three.width, 30);
  EXPECT_EQ((three.height - 8) % 10, 0);
  EXPECT_GT(three.height, 18);
}

TEST(RasterizeText, SmallLimitsActAsSeven) {
  // 7 is the width of the widest glyph. The second W would end at column 15, so it moves to row
  // 10.
  for (int limit : {0, -5, 7}) {
    Mask m = rasterize("WW", limit);
    EXPECT_EQ(m.width, 7) << limit;
    EXPECT_EQ(m.height, 18) << limit;
    EXPECT_EQ(m.rows(0, 10, 7, 8), glyphRows('W', 7));
  }
}

TEST(RasterizeText, MeasuringMayBreakAtBlanksWhereDrawingDoesNot) {
  // Measured: A 4, A 9, blank 15 > 10 (break, 5), blank 11 > 10 (break, 5),
  // A 10: three lines. Drawn: the last A alone starts the second line.
  Mask m = rasterize("AA  A", 10);
  ASSERT_EQ(m.width, 10);
  ASSERT_EQ(m.height, 28);
  EXPECT_EQ(m.rows(0, 0, 4, 8), glyphRows('A', 4));
  EXPECT_EQ(m.rows(5, 0, 4, 8), glyphRows('A', 4));
  EXPECT_EQ(m.rows(0, 10, 4, 8), glyphRows('A', 4));
  // The height comes from the three measured lines, 8 + 2 * 10 = 28; the line nothing is drawn in
  // must still be zeroed.
  EXPECT_EQ(m.rows(0, 20, 10, 8), std::vector<std::string>(8, ".........."));
}

TEST(RasterizeText, EveryGlyphPixelLandsInsideTheMask) {
  // A fixed seed, so each run checks the same texts.
  std::mt19937 rng(99);
  for (int round = 0; round < 500; round++) {
    std::string text(rng() % 40, ' ');
    for (char& c : text) {
      const unsigned v = rng() % 100;
      // Out of 100, 10 are blanks, 3 are bytes from 0x80 up, which have no glyph, and 87 are
      // printable characters.
      c = v < 10 ? ' ' : v < 13 ? static_cast<char>(0x80 + rng() % 128) : static_cast<char>(33 + rng() % 94);
    }
    const int limit = static_cast<int>(rng() % 60);
    Mask m = rasterize(text.c_str(), limit);
    int expected = 0;
    for (char c : text) {
      const int g = bitmapFontGlyphIndex(c);
      if (g >= 0) expected += glyphPixels(g);
    }
    // Glyphs never overlap and none is cut, so every pixel of every glyph
    // shows up once.
    ASSERT_EQ(m.count(), expected) << text << " limit " << limit;
    ASSERT_EQ((m.height - 8) % 10, 0);
    // A single line may be narrower than the limit; from two lines on the width is exactly the
    // limit, or 7 for smaller ones.
    if (m.height > 8) {
      ASSERT_EQ(m.width, std::max(limit, 7));
    }
    ASSERT_LE(m.width, std::max(limit, 7));
  }
}
