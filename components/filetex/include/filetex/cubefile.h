// The LUT texture's lookup through a .cube table (read by KUtils::readCube,
// kutils/cubetable.h, the one reader of the format).
#pragma once

#include "kutils/cubetable.h"

namespace KaloFileTex {

// The log shaping applied before the lookup when the map asks for it:
// log10(c * 189.94096 + 2.0733216) / 3.41 in single precision. An argument
// that is not positive gives -infinity, which the lookup takes as the
// domain's minimum.
float cubeLogShape(float c);

// rgb through the table (non-empty): each channel clamped to the domain
// (a value that is not a number counts as the minimum), then linear (1-D,
// each channel in its own column) or trilinear (3-D) interpolation.
void cubeLookup(const KUtils::CubeTable& t, float rgb[3]);

}  // namespace KaloFileTex
