/*
 * Computes the squared sine of the angle between two vectors as |a x b|^2 / (|a|^2 |b|^2), which
 * needs neither a square root nor trigonometry.
 */
#include "kutils/smallangles.h"

namespace KUtils {

double sinSquaredBetween(const Vector& a, const Vector& b) {
  const double ax = a.x, ay = a.y, az = a.z, bx = b.x, by = b.y, bz = b.z;
  const double cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
  const double aa = ax * ax + ay * ay + az * az, bb = bx * bx + by * by + bz * bz;
  // The negated test also catches NaN lengths; a zero vector has no direction and counts as
  // perpendicular.
  if (!(aa > 0.0 && bb > 0.0)) return 1.0;
  const double s2 = (cx * cx + cy * cy + cz * cz) / (aa * bb);
  return s2 < 1.0 ? s2 : 1.0;
}

}  // namespace KUtils
