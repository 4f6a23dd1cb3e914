// Angles too small for float cosines: the glossy lobes' exponents reach 1e14
// near glossiness 1, where 1 - cos^2 in float keeps nothing below 1e-7.
#pragma once

#include "kutils/vector.h"

namespace KUtils {

// sin^2 of the angle between a and b (any lengths; 1 when either is zero),
// from their cross product in double: products of floats are exact in
// double, so it holds the angle however small it is.
double sinSquaredBetween(const Vector& a, const Vector& b);

}  // namespace KUtils
