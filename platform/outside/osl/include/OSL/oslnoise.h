// The shading language's noise functions for renderer code: what a
// shader's noise() and snoise() of a point give (their first component),
// so that C++ beside a shader computes the same pattern.
#pragma once

#include "OSL/oslconfig.h"

namespace OSL_Kalo::oslnoise {

// Gradient noise in [0, 1], 0.5 at every lattice point.
float noise(const Vec3& p);
// The same in [-1, 1], 0 at every lattice point.
float snoise(const Vec3& p);

}  // namespace OSL_Kalo::oslnoise
