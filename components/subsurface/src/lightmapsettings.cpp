#include "subsurface/lightmapsettings.h"

namespace KUtils {

void fillLightMapSettings(IrradianceMapSettings& record, const SSSLightMapSettings& settings) {
  record.setDefaults();
  IrradianceMapField* f = record.fields;
  f[0].f = settings.field0;
  f[1].f = settings.field1;
  f[2].i = 0;
  f[3].f = 0.8f;
  f[4].i = 0;
  f[5].i = settings.interpolationSamples;
  f[6].i = settings.field6;
  f[7].i = 1;
  f[8].i = 0;
  f[9].i = settings.field9;
  f[10].i = 0;
  f[11].i = 0;
  f[12].i = 1;
  f[13].i = settings.prepassRate;
  f[14].i = settings.prepassRate;
  f[15].i = settings.field15;
  f[16].i = 0;
  f[19].i = 0;
  f[20].i = 0;
  f[21].i = settings.field21;
}

}  // namespace KUtils
