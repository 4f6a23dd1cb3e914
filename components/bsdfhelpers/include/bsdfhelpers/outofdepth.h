// What a reflecting lobe answers when its rays have run out of depth: the
// exit colour filtered by the reflection colour, with the lobe's own
// transparency and alpha, written to the reflection channels too.
#pragma once

#include "kalo/brdf.h"
#include "kalo/context.h"

namespace KUtils {

void finishOutOfDepth(KaloContext& rc, BRDFSampler& lobe, const Color& reflectColor, const Color& exitColor,
                      const Color& transparency);

}  // namespace KUtils
