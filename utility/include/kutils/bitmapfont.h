#pragma once
// The small proportional bitmap font in which render regions carry their
// label (the name of the render host that computed them), and the rasteriser
// that lays a text out in it. Nothing here knows about colours or regions:
// the result is a byte mask that the caller colours and places.
#include "kutils/bitmapfontglyphs.h"

namespace KUtils {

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
