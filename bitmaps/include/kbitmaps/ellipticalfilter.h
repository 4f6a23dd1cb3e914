#pragma once
// The elliptical weighted-average filter (EWA), one core for every buffer
// kind: the choice of the mip level from the footprint's minor axis, the
// set-up of one level's ellipse, and the Gaussian-weighted sum over the
// texels inside it. The buffers supply the texels (whole rows of a level
// array, tiles, or single texels through the buffer interface); everything
// else, and the order of every operation, lives here once.
//
// The footprint is given by two vectors (ux, vx) and (uy, vy) in texels. The
// quadratic A du^2 + B du dv + C dv^2 is 0 at the centre and reaches the
// threshold T on the cut-off ellipse; weights come from the 3000-entry
// table indexed by the integer part of the quadratic.
#include <cmath>

#include "kbitmaps/array2d.h"
#include "kbitmaps/bmpfloatbuf.h"
#include "kbitmaps/filtertables.h"

namespace KUtils {

// How the elliptical filter reaches a level's texel array: the level,
// built first when it is not yet built, or null when it cannot be had.
template <class T>
class EllipticalFilterCallback {
 public:
  virtual ImgBufferEx<T>* getLevel(int index) = 0;

 protected:
  ~EllipticalFilterCallback() = default;
};

// The fractional level for a footprint given in level-0 texels; false when
// the footprint or its axes are not finite (the caller then answers the
// coarsest level's texel).
inline bool chooseEwaLevel(float ux, float vx, float uy, float vy, float maxAnisotropy, int levelCount, float& level) {
  const float A = vx * vx + vy * vy;
  const float B = -2.0f * (vx * ux + vy * uy);
  const float C = ux * ux + uy * uy;
  const float F = A * C - 0.25f * B * B;
  if (!std::isfinite(F)) return false;
  const float root = std::sqrt(B * B + (A - C) * (A - C));
  const float major = static_cast<float>(std::sqrt(0.5 * static_cast<double>((A + C) + root)));
  // Nearly parallel vectors leave (A + C) - root a rounding error from 0,
  // often below it: such a footprint is a line, its minor axis 0.
  const float minor = static_cast<float>(std::sqrt(0.5 * std::fmax(0.0, static_cast<double>((A + C) - root))));
  if (!std::isfinite(major) || !std::isfinite(minor)) return false;
  float m = minor > 0.01f ? minor : 0.01f;
  if (major / m > maxAnisotropy) m = major / maxAnisotropy;
  const float L = std::log(m) / 0.6931472f;
  const float last = static_cast<float>(levelCount - 1);
  level = L > last ? last : (L > 0.0f ? L : 0.0f);
  return true;
}

// One level's ellipse: scaled coefficients, threshold, centre and bounds.
struct EwaLevelSetup {
  float A, B, C, F, T;  // F: the scaled F, so that T = F R R
  float cu, cv;
  int x0, x1, y0, y1;
};

// cu, cv: the centre in level texels (texel centres at whole numbers);
// the footprint vectors in level texels, already scaled by blur; R the
// table's radius. A unit term keeps the ellipse at least one texel across.
// An ellipse whose half extent passes four times the level's larger side
// (plus 64 texels) is walked in bounded time: its vectors shrink, keeping
// their shape, until it spans that much; it still covers the wrapped level
// several times over, so its mean stays the mean of the footprint (only a
// huge blur or an unprepared chain gets there). False for a footprint or a
// centre that is not a finite number.
inline bool setUpEwaLevel(float cu, float cv, float ux, float vx, float uy, float vy, float R, int width, int height,
                          EwaLevelSetup& s) {
  float A = vx * vx + 1.0f + vy * vy;
  float B = -2.0f * (vx * ux + vy * uy);
  float C = ux * ux + 1.0f + uy * uy;
  float eu = std::sqrt(C) * R;
  float ev = std::sqrt(A) * R;
  const float limit = 4.0f * static_cast<float>(width > height ? width : height) + 64.0f;
  if (!(std::fabs(cu) < 16777216.0f && std::fabs(cv) < 16777216.0f)) return false;
  if (!(eu < limit && ev < limit)) {
    if (!(std::isfinite(eu) && std::isfinite(ev))) return false;
    const float k = 0.5f * limit / (eu > ev ? eu : ev);
    ux *= k, vx *= k, uy *= k, vy *= k;
    A = vx * vx + 1.0f + vy * vy;
    B = -2.0f * (vx * ux + vy * uy);
    C = ux * ux + 1.0f + uy * uy;
    eu = std::sqrt(C) * R;
    ev = std::sqrt(A) * R;
    if (!(eu < limit && ev < limit)) return false;
  }
  const float F = A * C - 0.25f * B * B;
  const float N = 3000.0f / ((R * R) * F);
  s.A = A * N;
  s.B = B * N;
  s.C = C * N;
  s.F = N * F;
  s.T = (s.F * R) * R;
  s.cu = cu;
  s.cv = cv;
  s.x0 = static_cast<int>(std::floor(cu - eu));
  s.x1 = static_cast<int>(std::ceil(cu + eu));
  s.y0 = static_cast<int>(std::floor(cv - ev));
  s.y1 = static_cast<int>(std::ceil(cv + ev));
  return true;
}

inline int wrapIndex(int i, int n) {
  const int r = i % n;
  return r < 0 ? r + n : r;
}

namespace EwaDetail {

// Running sums of one scan, in scan order.
struct EwaSums {
  float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float wsum = 0.0f;
  template <class Row>
  void take(Row& row, float q, int wx, const float* weights) {
    const float f = std::floor(q);
    const int index = f >= 2999.0f ? 2999 : (f > 0.0f ? static_cast<int>(f) : 0);
    const float w = weights[index];
    const AColor c = row.at(wx);
    acc[0] += c.r * w;
    acc[1] += c.g * w;
    acc[2] += c.b * w;
    acc[3] += c.a * w;
    wsum += w;
  }
  AColor mean() const {
    // Every ellipse holds at least its centre texel's neighbourhood, whose
    // weights are near 1; a zero sum would only follow from a broken table.
    if (!(wsum > 0.0f)) return AColor(0.0f, 0.0f, 0.0f, 0.0f);
    const float inv = 1.0f / wsum;
    return AColor(acc[0] * inv, acc[1] * inv, acc[2] * inv, acc[3] * inv);
  }
};

// The quadratic at the first column of a row and its first difference.
struct EwaRowStart {
  float bdu0, adu0sq, d0, dd;
  explicit EwaRowStart(const EwaLevelSetup& s) {
    const float du0 = static_cast<float>(s.x0) - s.cu;
    bdu0 = s.B * du0;
    adu0sq = s.A * du0 * du0;
    d0 = ((du0 + du0) + 1.0f) * s.A;
    dd = s.A + s.A;
  }
  void at(const EwaLevelSetup& s, int y, float& q, float& d) const {
    const float dv = static_cast<float>(y) - s.cv;
    q = (s.C * dv + bdu0) * dv + adu0sq;
    d = s.B * dv + d0;
  }
};

}  // namespace EwaDetail

// The weighted mean over the texels inside the ellipse of a level of
// width x height texels, one row after the other: the quadratic walks each
// row by forward differences (two additions per texel), texels inside the
// cut-off take the table's weight. Rows and columns wrap around the level's
// edges. rowAt(y) answers an object whose at(x) is the decoded texel (x, y);
// at is called in column order within a row.
template <class RowAt>
AColor ewaAccumulate(const EwaLevelSetup& s, const float* weights, int width, int height, RowAt&& rowAt) {
  EwaDetail::EwaSums sums;
  const EwaDetail::EwaRowStart start(s);
  const int wx0 = s.x1 >= s.x0 ? wrapIndex(s.x0, width) : 0;
  for (int y = s.y0; y <= s.y1; ++y) {
    // A fresh row reader per row: a reader may carry state along its row.
    auto row = rowAt(wrapIndex(y, height));
    float q, d;
    start.at(s, y, q, d);
    int wx = wx0;
    for (int x = s.x0; x <= s.x1; ++x) {
      if (q < s.T) sums.take(row, q, wx, weights);
      if (++wx == width) wx = 0;
      q += d;
      d += start.dd;
    }
  }
  return sums.mean();
}

inline AColor blendColors(const AColor& c0, const AColor& c1, float f) {
  return AColor(c0.r + (c1.r - c0.r) * f, c0.g + (c1.g - c0.g) * f, c0.b + (c1.b - c0.b) * f, c0.a + (c1.a - c0.a) * f);
}

// The elliptical filter over any buffer, reading it only through its
// interface. Coordinates are used as they stand (no window, no flip of v),
// the caller supplies the weight table, and texels come through
// getLevelPixel.
struct EllipticalFilterState {
  MipMapFilterParams params;
  MipMapBmpFloatBuf* buffer = nullptr;
  float A = 0.0f, B = 0.0f, C = 0.0f, F = 0.0f;  // F times R^2 is the threshold
  float level = 0.0f;
  float radius = 0.0f;
  int levelIndex = 0;
  int levelWidth = 0, levelHeight = 0;
  float cu = 0.0f, cv = 0.0f;
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  const GaussianWeightTable* weights = nullptr;
};

// Stores the fractional level for the footprint; 0 (and nothing stored)
// when it is not finite. uv is not read.
int chooseEllipticalLevel(const TexUV& uv, const TexUV& duv1, const TexUV& duv2, EllipticalFilterState& state);
// Sets up the ellipse of state.levelIndex; 0 when the index is not a level
// of the buffer's chain or the level's smaller side is 2 or less.
int setUpEllipticalLevel(const TexUV& uv, const TexUV& duv1, const TexUV& duv2, EllipticalFilterState& state);
AColor& getEllipticalColor(AColor& result, MipMapBmpFloatBuf* buffer, const GaussianWeightTable& weights,
                           const TexUV& uv, const TexUV& duv1, const TexUV& duv2, const MipMapFilterParams& params);

}  // namespace KUtils
