// The glossy irradiance cache of the core: interpolated glossy reflections
// that lobes may ask for by a cache id. This core keeps none; every lobe
// traces its reflections itself.
#pragma once

#include "kalo/api.h"

namespace KUtils {

class KaloContext;
class KaloGlossyIrradianceCache;

// The cache registered under id for the context's render, or null (always,
// in this core).
KALO_API KaloGlossyIrradianceCache* getGlossyIrradianceCache(const KaloContext& ctx, int cacheId);

}  // namespace KUtils
