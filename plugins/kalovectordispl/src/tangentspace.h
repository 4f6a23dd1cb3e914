// The tangent-space convention of the normal maps: (x, y, z) means
// x U - y V + z W over a map channel's UVW basis (W the surface normal).
#pragma once

#include <cmath>

#include "max/core/maths.h"

namespace KaloVectorDispl {

// Unit length, except a vector whose largest component is at least 1e18
// times its length (a zero vector among them), which is left as it is.
inline Point3 normalizeOrKeep(const Point3& v) {
  const float l = v.Length();
  const float m = std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z)));
  if (m >= 1e18f * l) return v;
  return v / l;
}

// A normal-map colour read as a tangent-space normal: red and green
// remapped from [0, 1] to [-1, 1] and flipped as asked, then swapped; blue
// taken as stored. Not normalised.
inline Point3 tangentNormalFromColor(float r, float g, float b, bool flipRed, bool flipGreen, bool swap) {
  float x = 2.0f * r - 1.0f, y = 2.0f * g - 1.0f;
  if (flipRed) x = -x;
  if (flipGreen) y = -y;
  return swap ? Point3(y, x, b) : Point3(x, y, b);
}

// A bumped normal q kept off the plane perpendicular to the ray d (unit):
// d . q ends at +1e-6 or -1e-6 when it was smaller in size.
inline Point3 keepOffRayPlane(Point3 q, const Point3& d) {
  const float dq = DotProd(d, q);
  if (std::fabs(dq) < 1e-6f) q = q - d * (dq > 0.0f ? dq - 1e-6f : dq + 1e-6f);
  return q;
}

}  // namespace KaloVectorDispl
