// A mirror reflection limited to a maximum distance fades out over the last
// fraction of that distance into what lies beyond it (the environment along
// the reflected ray), so that the limit leaves no hard edge.
#pragma once

#include "kalo/context.h"

namespace KUtils {

// What a reflecting lobe's getColor returns for the colour traced along its
// spawned context (null: none). falloff is the fraction of maxDist over
// which the fade runs; filter (the reflection channel's filter slot, may be
// null) is scaled by the share of the traced colour that is kept.
Color fadeByDistance(KaloContext* spawned, float maxDist, float falloff, const Color& traced, Color* filter);

}  // namespace KUtils
