// What the closures' set-ups share.
#pragma once

#include "kalo/context.h"
#include "kalo/settings.h"
#include "kutils/vector.h"

namespace KUtils {
namespace closuresetup {

// The context's render settings, or the defaults for a context that has none.
inline const KaloRenderSettings& settingsOf(const KaloContext& rc) {
  static const KaloRenderSettings defaults;
  return rc.settings ? *rc.settings : defaults;
}

// An orthonormal frame (u, v, w) about the unit vector w, u taken in the
// plane of w's two largest components.
inline void frameAbout(const Vector& w, Vector& u, Vector& v, Vector& wOut) {
  if (w.z * w.z + w.x * w.x > w.x * w.x + w.y * w.y)
    u = normalize(Vector(-w.z, 0.0f, w.x));
  else
    u = normalize(Vector(w.y, -w.x, 0.0f));
  wOut = w;
  v = cross(w, u);
}

}  // namespace closuresetup
}  // namespace KUtils
