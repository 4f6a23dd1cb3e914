/*
 * Packs one shaded fragment of the current ray into a record and hands it to the deep output
 * target kept in the frame's data; with no frame, data or target, the write does nothing.
 */
#include "kalo/deepoutput.h"

#include <cmath>

#include "context/shading_context.h"
#include "kalo/ids.h"
#include "kalo/interface.h"
#include "kalo/render.h"
#include "render/frame_state.h"

namespace KUtils {

KaloDeepOutput* getDeepOutput(const KaloContext& rc) {
  const auto& sc = static_cast<const ShadingContext&>(rc.getInterface());
  if (!sc.frame || !sc.frame->data) return nullptr;
  return static_cast<KaloDeepOutput*>(sc.frame->data->getItem(ids::kDeepOutputTarget));
}

void writeDeepFragment(const KaloContext& rc, const double p[3], const Color& c, const Color& t, const Vector& velocity,
                       const Vector& normal, const Color& before, int index) {
  KaloDeepOutput* out = getDeepOutput(rc);
  if (!out) return;
  KaloDeepFragment f;
  f.pixelX = rc.pixelX;
  f.pixelY = rc.pixelY;
  f.cameraSample = rc.cameraSample;
  double d = 0.0;
  for (int k = 0; k < 3; k++) {
    f.point[k] = p[k];
    const double e = p[k] - rc.rayOrigin[k];
    d += e * e;
  }
  // Straight-line distance from the ray's origin, not depth along a view axis: origin (0, 0, 0)
  // and point (3, 4, 0) give 5.
  f.depth = std::sqrt(d);
  f.color = c;
  f.transmittance = t;
  f.velocity = velocity;
  f.normal = normal;
  f.before = before;
  f.index = index;
  out->addFragment(f);
}

}  // namespace KUtils
