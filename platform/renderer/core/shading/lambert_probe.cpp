#include "shading/lambert_probe.h"

#include "kalo/units.h"

namespace KUtils {

Color LambertProbe::eval(const KaloContext&, const Vector& dir, Color& light, Color& second, float p, int flags) {
  Color r(0.0f);
  if (flags & kEvalDiffuse) {
    float c = dot(dir, n);
    if (c > 0.0f) {
      // The light sample's share against cosine sampling (density 2 cos).
      float w = mis ? c * powerHeuristic(p, 2.0f * c) : c;
      r = light * w;
    }
  }
  light.makeZero();
  second.makeZero();
  return r;
}

}  // namespace KUtils
