// Powers of a cosine for the glossy lobes, whose exponents reach 1e14 near
// glossiness 1: in float the cosine of an angle below 3e-4 rounds to 1 or to
// the next float down, and its power is then 1 or nothing. The angle is
// kept as its squared sine (exact to the last bits however small, taken
// from components or a cross product in double) and the power applied in
// log space.
#pragma once

#include "kutils/smallangles.h"
#include "kutils/vector.h"

namespace KUtils {

// (1 - s2)^(n / 2): cos^n of an angle whose squared sine is s2.
double cosinePower(double s2, double n);

// cos^n of the angle between h and the local +z axis; 0 from z = 0 down.
double cosinePowerToAxis(const Vector& h, double n);

// cos^n of the angle between a and b; 0 when they are 90 degrees apart or
// more.
double cosinePowerBetween(const Vector& a, const Vector& b, double n);

// An angle about an axis drawn with cos = u^(1 / (n + 1)), the density
// (n + 1) cos^n in the core's units, with the drawn angle's cos^n.
struct CosinePowerSample {
  float cosT = 1.0f, sinT = 0.0f;
  double power = 1.0;
};
CosinePowerSample sampleCosinePower(float u, double n);

}  // namespace KUtils
