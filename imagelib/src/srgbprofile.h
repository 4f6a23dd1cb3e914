// Internal: the ICC profile the savers embed so that a file says what its
// samples are.
#pragma once

#include <vector>

namespace KImage {

// What a file's samples hold.
enum class SampleEncoding {
  sRGB,        // display values: sRGB primaries, white D65, the sRGB curve
  linearSRGB,  // scene values: the same primaries and white, no curve
};

// A version 2 RGB display profile of the encoding (an ICC profile any
// colour-managed reader takes; the TRC of sRGB as a 1024-entry curve, the
// colorants adapted to the D50 connection space). The same bytes at every
// call.
const std::vector<unsigned char>& iccProfile(SampleEncoding encoding);

}  // namespace KImage
