#pragma once
// Float pixels turned into OpenEXR half floats in place: each float's half
// goes into the lower-addressed two bytes of its own four-byte slot, where
// a HALF slice with the float's strides reads it. Rounded to the nearest
// half, ties to even; beyond the half range infinity; NaN stays NaN.
#include <cstddef>

namespace KImage {

void convertFloatsToHalf(void* slots, std::size_t count);

}  // namespace KImage
