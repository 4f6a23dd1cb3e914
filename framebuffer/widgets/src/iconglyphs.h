#pragma once
// The glyphs the built-in toolbar strips draw, one for each icon cell of a
// strip in the strip's order (the buttons' order, a button with several
// choices a cell each): 7 x 7 masks of our own drawing, '#' the glyph.
namespace KFBIcons {

struct Glyph {
  const char* rows[7];
};

struct StripGlyphs {
  const char* strip;
  const Glyph* glyphs;
  int count;
};

// The strips with glyphs of their own (others draw a plain tile); null for
// any other name.
const StripGlyphs* glyphsOf(const char* strip);

}  // namespace KFBIcons
