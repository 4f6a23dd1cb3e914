/*
 * Fills a table, once at load, with the XYZ and RGB colour of a black body for each whole
 * temperature from kFirst up to kSize - 1.
 */
#include "controls/blackbody.h"

#include "kutils/spectrum.h"

namespace {

// Static storage: zero at load, then filled before first use.
BlackBodyTable table;

struct Filler {
  Filler() { table.fill(); }
} filler;

}  // namespace

void BlackBodyTable::xyzToRgb(float c[3], bool normalise) {
  const float X = c[0], Y = c[1], Z = c[2];
  float r = 2.370672f * X - 0.900039f * Y - 0.470634f * Z;
  float g = -0.513883f * X + 1.425302f * Y + 0.088581f * Z;
  float b = 0.005298f * X - 0.014695f * Y + 1.009397f * Z;
  if (r < 0) r = 0;
  if (g < 0) g = 0;
  if (b < 0) b = 0;
  if (normalise) {
    // Scales the colour so that the mean of its channels is 683 Y; black stays black, as its mean
    // cannot be divided by.
    const float mean = (r + g + b) * 0.33333334f;
    if (mean != 0) {
      const float k = 683.0f * Y / mean;
      r *= k;
      g *= k;
      b *= k;
    }
  }
  c[0] = r;
  c[1] = g;
  c[2] = b;
}

void BlackBodyTable::fill() {
  for (int t = kFirst; t < kSize; t++) {
    const KUtils::Color c = KUtils::blackbodyToXYZ(static_cast<float>(t));
    float v[3] = {c.r * 3.1471528e-10f, c.g * 3.1471528e-10f, c.b * 3.1471528e-10f};
    // Stored before the conversion, which overwrites v in place.
    xyz[t][0] = v[0];
    xyz[t][1] = v[1];
    xyz[t][2] = v[2];
    xyzToRgb(v, true);
    for (int k = 0; k < 3; k++) rgb[t][k] = v[k] * 0.00016666666f;
  }
}

const BlackBodyTable* getBlackBodyTable() { return &table; }
