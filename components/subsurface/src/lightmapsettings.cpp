/*
 * Fills an irradiance-map record slot by slot, with fixed values and the caller's settings.
 */
#include "subsurface/lightmapsettings.h"

namespace KUtils {

namespace {
// The integer fields both materials write alike.
constexpr struct {
  int index, value;
} kCommonInts[] = {{2, 0}, {4, 0}, {7, 1}, {8, 0}, {10, 0}, {11, 0}, {12, 1}, {16, 0}, {19, 0}, {20, 0}};
}  // namespace

void fillLightMapSettings(IrradianceMapSettings& record, const SSSLightMapSettings& settings) {
  // Must come first: slots 17 and 18 are not written below and keep what it leaves.
  record.setDefaults();
  IrradianceMapField* f = record.fields;
  // The member used, i or f, has to match the type its slot holds.
  for (const auto& c : kCommonInts) f[c.index].i = c.value;
  f[3].f = 0.8f;
  f[0].f = settings.field0;
  f[1].f = settings.field1;
  f[5].i = settings.interpolationSamples;
  f[6].i = settings.field6;
  f[9].i = settings.field9;
  f[13].i = settings.prepassRate;
  f[14].i = settings.prepassRate;
  f[15].i = settings.field15;
  f[21].i = settings.field21;
}

}  // namespace KUtils
