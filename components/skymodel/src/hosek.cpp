// The Hosek-Wilkie (2012) cooking: a dataset's rows blended over solar
// elevation by quintic Bernstein weights, then over turbidity and albedo.
#include <cmath>

#include "skymodel/sunskymodel.h"

namespace KaloSky {
namespace {

struct Blend {
  double bernstein[6];
  int row;        // the lower turbidity row
  double f;       // the weight of the row above it
  bool upperRow;  // false at turbidity 10: that row alone
};

// The cube root spends more of the curve on low suns: an elevation of 11.25 degrees, an eighth of
// the way up, already gives s = 0.5. The six weights sum to 1. The elevation must not be negative;
// set-up clamps it to 0.
Blend blendFor(double turbidity, double elevation) {
  Blend b;
  const double s = std::cbrt(elevation / (M_PI / 2.0));
  const double r = 1.0 - s;
  b.bernstein[0] = r * r * r * r * r;
  b.bernstein[1] = 5.0 * s * r * r * r * r;
  b.bernstein[2] = 10.0 * s * s * r * r * r;
  b.bernstein[3] = 10.0 * s * s * s * r * r;
  b.bernstein[4] = 5.0 * s * s * s * s * r;
  b.bernstein[5] = s * s * s * s * s;
  double t = turbidity;
  if (!(t >= 1.0)) t = 1.0;  // NaN too
  if (t > 10.0) t = 10.0;
  const int i = static_cast<int>(t);
  // Turbidity 3.4 gives row 2, weight 0.4 and an upper row 3. At 10 the row is 9, the last one,
  // and a row above it would lie outside this albedo's half.
  b.row = i - 1;
  b.f = t - i;
  b.upperRow = i < 10;
  return b;
}

}  // namespace

// The dataset holds two halves of 540 values, for albedo 0 and albedo 1. Each half has 10
// turbidity rows of 6 control points with 9 coefficients.
void cookHosekConfiguration(const double* dataset, double turbidity, double albedo, double elevation,
                            double config[9]) {
  const Blend b = blendFor(turbidity, elevation);
  const double* a0 = dataset;
  const double* a1 = dataset + 540;
  auto rowSum = [&](const double* half, int row, int k) {
    double sum = 0.0;
    for (int j = 0; j < 6; j++) sum += b.bernstein[j] * half[row * 54 + j * 9 + k];
    return sum;
  };
  for (int k = 0; k < 9; k++) {
    // The four products of albedo and turbidity weights sum to 1, so this is a bilinear blend of
    // up to four rows.
    double v = (1.0 - albedo) * (1.0 - b.f) * rowSum(a0, b.row, k) + albedo * (1.0 - b.f) * rowSum(a1, b.row, k);
    if (b.upperRow) v += (1.0 - albedo) * b.f * rowSum(a0, b.row + 1, k) + albedo * b.f * rowSum(a1, b.row + 1, k);
    config[k] = v;
  }
}

// Works like cookHosekConfiguration with one value per control point, hence halves of 60 and rows
// of 6.
double cookHosekRadiance(const double* dataset, double turbidity, double albedo, double elevation) {
  const Blend b = blendFor(turbidity, elevation);
  const double* a0 = dataset;
  const double* a1 = dataset + 60;
  auto rowSum = [&](const double* half, int row) {
    double sum = 0.0;
    for (int j = 0; j < 6; j++) sum += b.bernstein[j] * half[row * 6 + j];
    return sum;
  };
  double v = (1.0 - albedo) * (1.0 - b.f) * rowSum(a0, b.row) + albedo * (1.0 - b.f) * rowSum(a1, b.row);
  if (b.upperRow) v += (1.0 - albedo) * b.f * rowSum(a0, b.row + 1) + albedo * b.f * rowSum(a1, b.row + 1);
  return v;
}

}  // namespace KaloSky
