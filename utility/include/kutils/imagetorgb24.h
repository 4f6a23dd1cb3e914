// Turns one render channel into an 8-bit RGB picture for display: a
// rectangle of the source is mapped onto the destination (zoom and pan, or
// shrinking for small copies), sampled nearest-neighbour with an optional box
// average, run through colour corrections and the frame buffer's display
// options (clamping, clamp view, channel mask, grey view, stereo views, false
// colours for identifiers, signed vectors shown as colours).
#pragma once

#include "kutils/chunkedbuffer.h"

class ColCor;

namespace KUtils {

// Display flag bits; (flags / 16) % 4 is the stereo view: 0 none, 1
// red-cyan anaglyph, 2 green-magenta anaglyph, 3 column interlace.
enum ImageToRGB24Flags {
  imageToRGB24Grey = 1,       // grey view of the selected channels (formats 2 and 6)
  imageToRGB24Clamp = 2,      // limit values to 0..1
  imageToRGB24ClampView = 4,  // black / grey / white by range (ignored with Clamp)
  imageToRGB24Box = 8,        // box average when shrinking
};

// regionMode 0: view mode, the source is fullWidth x fullHeight and the
// rectangle (x0, y0, width, height) of it fills the destination. Otherwise
// region mode: the source is the region (x0, y0, width, height) of a
// fullWidth x fullHeight image and is drawn where it falls in a destination
// showing the whole image.
// format: channel data type code (1 float, 2 colour, 4 identifier, 5
// vector, 6 colour with alpha; 3 and 7 or more fail, 0 or below draws
// nothing). channelAlias 2 and 125 (alpha channels) are shown clamped,
// without corrections or special views. out holds outWidth x outHeight
// pixels of 3 bytes; only the drawn rectangle is written. channelMask is the
// red, green and blue mask. corrections (may be null, null entries skipped)
// get passFlag in every call.
// Returns 0 when done (also when nothing was drawn), -1 for a null source,
// an unsupported format, a region mode without positive image size, a source
// whose elements are too small for its format, or scratch memory that could
// not be had.
int imageToRGB24(int regionMode, int format, int channelAlias, const ChunkedBuffer* source,
                 const ChunkedBuffer* alphaSource, int fullWidth, int fullHeight, int x0, int y0, int width, int height,
                 unsigned char* out, int outWidth, int outHeight, const unsigned char* channelMask, int flags,
                 ColCor* const* corrections, int correctionCount, int passFlag);

}  // namespace KUtils
