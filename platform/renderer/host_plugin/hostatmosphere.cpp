/*
 * Runs one host atmospheric effect over a ray segment: the ends are narrowed to float points, the
 * effect works on host colours that start as black and fully transparent, and its results are
 * copied out.
 */
#include "krender/hostatmosphere.h"

#include "kalo/interface.h"
#include "max/render/atmospheric.h"

namespace KUtils {

void KaloHostAtmosphere::shadeSegment(KaloInterface& rc, const double from[3], const double to[3], Color& color,
                                      Color& trans, int isBG) {
  ::Color c(0.0f, 0.0f, 0.0f), t(1.0f, 1.0f, 1.0f);
  const Point3 p0{float(from[0]), float(from[1]), float(from[2])};
  const Point3 p1{float(to[0]), float(to[1]), float(to[2])};
  effect->Shade(rc, p0, p1, c, t, isBG ? TRUE : FALSE);
  color = Color(c.r, c.g, c.b);
  trans = Color(t.r, t.g, t.b);
}

}  // namespace KUtils
