#include "kalo/surfaceproperties.h"

#include "kalo/core.h"
#include "kalo/settings.h"

namespace KUtils {

void adjustDetailSurfaceProperties(KaloCore* core, KaloSurfaceProperties& properties) {
  if (!core) return;
  const double offset = core->getSettings().surfaceRayOffset;
  // A negative or unknown offset would start rays behind their hit.
  properties.rayOffset = offset > 0.0 && offset < 1e18 ? offset : 0.0;
}

}  // namespace KUtils
