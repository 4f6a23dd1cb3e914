#include "OSL/oslnoise.h"

#include "latticenoise.h"

namespace OSL_Kalo::oslnoise {

// As the interpreter's noise op: the point in the first three coordinates,
// the result's component 0 as the seed.
float snoise(const Vec3& p) {
  const float q[4] = {p.x, p.y, p.z, 0.0f};
  return detail::perlinNoise(q, 0);
}

float noise(const Vec3& p) { return 0.5f * snoise(p) + 0.5f; }

}  // namespace OSL_Kalo::oslnoise
