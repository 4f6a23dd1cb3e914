#pragma once
// The small proportional bitmap font in which render regions carry their
// label (the name of the render host that computed them), and the rasteriser
// that lays a text out in it. Nothing here knows about colours or regions:
// the result is a byte mask that the caller colours and places.

namespace KUtils {

// 95 glyphs of 8 rows (row 0 at the top) and 7 columns: '#' for a set pixel,
// a blank for a clear one; each row is stored as its 7 columns and a zero.
inline constexpr int bitmapFontGlyphs = 95;
inline constexpr int bitmapFontRows = 8;
inline constexpr int bitmapFontColumns = 7;
extern const char bitmapFont[bitmapFontGlyphs][bitmapFontRows][bitmapFontColumns + 1];

// The glyph of a character: digits 0-9, '+' 10, '-' 11, '.' 12, capitals
// 14-39, small letters 40-65, then the punctuation ` ~ ! @ # $ % ^ & * ( ) _
// = [ { ] } ; : ' " , < > / ? \ | as 66-94. -1 for every other character
// (the blank, controls and everything outside 7-bit ASCII).
int bitmapFontGlyphIndex(char c);

// Index of the rightmost column with a set pixel, plus 1; 0 for an empty
// glyph.
int bitmapFontGlyphWidth(int glyph);

// Lays text out with one blank column between glyphs, lines 10 rows apart
// and a break before a glyph that would pass widthLimit (raised to 7 when it
// is smaller); a character without glyph advances by 5 columns. Returns a new
// array of width x height bytes (top row first), 1 on text pixels and 0
// elsewhere; free it with delete[].
unsigned char* rasterizeText(const char* text, int& width, int& height, int widthLimit);

}  // namespace KUtils
