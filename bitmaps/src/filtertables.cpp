/*
 * Fills a table of Gaussian filter weights and splits a one-dimensional box footprint into
 * weighted cells.
 */
#include "kbitmaps/filtertables.h"

#include <cmath>

namespace KUtils {

void buildGaussianTable(GaussianWeightTable& table, float sharpness) {
  table.ewaWeights.setCount(GaussianWeightTable::kSize);
  // ln 10000: the Gaussian has fallen to 1/10000 at the radius.
  const float r = std::fmax(1.0f, std::sqrt(9.2103405f / sharpness));
  table.ewaRadius = r;
  // Up to a sharpness of about 9.21, r * r * sharpness stays 9.21 and the table is the same;
  // beyond that the radius stays 1 and the weights fall faster.
  const float k = r * r * 0.00033333333f * sharpness;
  float* w = &table.ewaWeights[0];
  for (int i = 0; i < GaussianWeightTable::kSize; ++i) w[i] = std::exp(-k * static_cast<float>(i));
}

// The end must lie one or two cells after the start's: 1.25 to 3.5 gives cells 1, 2, 3 with shares
// 0.75, 1, 0.5 times scale.
void boxFootprint3(double start, double end, double scale, int index[3], double share[3]) {
  const int i0 = static_cast<int>(start);
  const int i2 = static_cast<int>(end);
  index[0] = i0;
  share[0] = (i0 + 1 - start) * scale;
  // With two cells the third repeats the second at share 0, so callers can read three entries.
  if (i2 == i0 + 1) {
    index[1] = i2;
    share[1] = (end - i2) * scale;
    index[2] = i2;
    share[2] = 0.0;
  } else {
    index[1] = i2 - 1;
    share[1] = scale;
    index[2] = i2;
    share[2] = (end - i2) * scale;
  }
}

}  // namespace KUtils
