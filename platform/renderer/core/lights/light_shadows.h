// Whether a built-in light's samples at a shading point trace shadow rays.
#pragma once

#include "kalo/context.h"
#include "kalo/flags.h"
#include "kalo/settings.h"

namespace KUtils {

// The light's own switch, the render's, and the point's shading flags.
inline bool lightShadowsOn(const KaloContext& rc, int castShadows) {
  return castShadows && rc.getSettings().globalShadows && !(rc.shadeFlags & shadeflags::kNoShadows);
}

}  // namespace KUtils
