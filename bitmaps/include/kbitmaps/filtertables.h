#pragma once
// Two small numeric routines both buffer families share: the Gaussian weight
// table of the elliptical lookup, and the share of each source cell that a
// destination texel covers when a mip level is not exactly half the level
// above it.
#include "kutils/table.h"

namespace KUtils {

// Weights exp(-sharpness q) for squared footprint distances q = i r^2 / 3000
// and the cut-off radius r that goes with them.
struct GaussianWeightTable {
  static constexpr int kSize = 3000;
  Table<float> ewaWeights{100};
  float ewaRadius = 1.0f;
};

// Grows the table to 3000 entries (storage only when its capacity is
// smaller), then rewrites every weight for the sharpness. Must not run while
// another thread reads the same table.
void buildGaussianTable(GaussianWeightTable& table, float sharpness);

// The three source cells along one axis under [start, end) (a length of 1
// to 2 cells) with their shares, each the covered length times scale. The
// caller replaces a third index past the source by the second.
void boxFootprint3(double start, double end, double scale, int index[3], double share[3]);

}  // namespace KUtils
