// The settings record a subsurface material's prepass illumination map is
// made with. The core's record has 44 fields known mostly by position; the
// two subsurface materials write fields 0 to 21 over the core's defaults
// and leave the rest (17, 18 and 35 unwritten, 22 to 43 the defaults).
// What differs between them is given here by name; every other field they
// write alike.
#pragma once

#include "kalo/irradiancemap.h"

namespace KUtils {

struct SSSLightMapSettings {
  float field0 = 1.0f;
  float field1 = 1.0f;
  int interpolationSamples = 20;  // field 5
  int field6 = 1;
  int field9 = 4;
  int prepassRate = -3;  // fields 13 and 14: one fixed rate
  int field15 = 0;
  int field21 = 1;
};

// The core's defaults, then the material's fields 0 to 16, 19 to 21.
void fillLightMapSettings(IrradianceMapSettings& record, const SSSLightMapSettings& settings);

}  // namespace KUtils
