// Writing the core's image to files until the suite's own image savers
// exist: float RGBA OpenEXR, or 8-bit RGBA PNG, chosen by the extension.
#pragma once

#include <string>

#include "krender/api.h"

namespace KUtils {

class KLRegionData;

// Writes the colour (alias 126) and alpha (125) channels of region to path
// (".exr" or ".png"). Returns 1 on success; on failure 0 and the reason in
// error.
KRENDER_API int saveRegionImage(KLRegionData& region, const char* path, std::string* error = nullptr);

}  // namespace KUtils
