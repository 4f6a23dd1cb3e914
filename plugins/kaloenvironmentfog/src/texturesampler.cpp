/*
 * Sets up a shading context for one gizmo and converts its world-space point on each call, so the
 * point can move without another reset.
 */
#include "texturesampler.h"

namespace KaloFog {

TextureSampler::TextureSampler(const Matrix3* worldToGizmo, const Box3* localBox, TimeValue t) {
  reset(worldToGizmo, localBox, t);
}

void TextureSampler::reset(const Matrix3* w, const Box3* b, TimeValue t) {
  normal = Point3(0, 0, 1);
  view = Point3(0, 0, -1);
  uvw = Point3(0, 0, 0);
  // Matrix and box are kept by pointer and must outlive their use here.
  worldToGizmo = w;
  box = b;
  time = t;
  mode = SCMODE_NORMAL;
  doMaps = TRUE;
  filterMaps = TRUE;
  shadow = FALSE;
  backFace = FALSE;
  mtlNum = 0;
  nLights = 0;
  rayLevel = 0;
  globContext = nullptr;
  ResetOutput();
}

Point3 TextureSampler::PObj() { return worldToGizmo ? point * *worldToGizmo : point; }

Point3 TextureSampler::PObjRelBox() {
  if (!box) return PObj();
  const Point3 q = PObj();
  Point3 r;
  for (int k = 0; k < 3; k++) {
    // From lo 0 to hi 10, 7.5 gives 0.5; points outside the box pass -1 or 1.
    const float lo = box->pmin[k], hi = box->pmax[k];
    // (A flat box has no inside to place the point in: its middle.)
    r[k] = hi > lo ? 2.0f * (q[k] - lo) / (hi - lo) - 1.0f : 0.0f;
  }
  return r;
}

}  // namespace KaloFog
