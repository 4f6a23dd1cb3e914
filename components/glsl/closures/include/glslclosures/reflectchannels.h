// The render's reflection channels with no refraction set beside them:
// what closures answer that reflect only, since the core falls back to the
// refraction set when a BRDF names no reflection channel.
#pragma once

#include "kalo/brdf.h"

namespace KUtils {

// The calling thread's copy, refreshed on every call.
RenderChannelsInfo* reflectChannelsOnly();

}  // namespace KUtils
