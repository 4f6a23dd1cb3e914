/*
 * Offers no glossy irradiance cache: the lookup returns null for every context.
 */
#include "kalo/glossycache.h"

namespace KUtils {

KaloGlossyIrradianceCache* getGlossyIrradianceCache(const KaloContext&, int) { return nullptr; }

}  // namespace KUtils
