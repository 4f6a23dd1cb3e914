// The kernels of the wide image filters, all separable.
#include <cmath>

#include "kalo/imagefilters.h"

namespace KUtils {

namespace {

// Whether the offset lies inside the filter's square [-w, w).
bool inside(float x, float y, float w) { return x >= -w && x < w && y >= -w && y < w; }

float tent(float t, float w) { return std::fmax(0.0f, 1.0f - std::fabs(t) / w); }

float gauss(float t, float w) {
  // sigma = w/2: exp(-t^2 / (2 sigma^2)) = exp(-2 t^2 / w^2).
  const float a = 2.0f / (w * w);
  return std::fmax(0.0f, std::exp(-a * t * t) - std::exp(-a * w * w));
}

// The cubic on [0, 2], for t already scaled to it.
float mitchell(float t, float B, float C) {
  t = std::fabs(t);
  if (t < 1.0f)
    return ((12.0f - 9.0f * B - 6.0f * C) * t * t * t + (-18.0f + 12.0f * B + 6.0f * C) * t * t + (6.0f - 2.0f * B)) /
           6.0f;
  if (t < 2.0f)
    return ((-B - 6.0f * C) * t * t * t + (6.0f * B + 30.0f * C) * t * t + (-12.0f * B - 48.0f * C) * t +
            (8.0f * B + 24.0f * C)) /
           6.0f;
  return 0.0f;
}

}  // namespace

float KaloTriangleFilter::eval(float x, float y) {
  if (!(w > 0.0f) || !inside(x, y, w)) return 0.0f;
  return tent(x, w) * tent(y, w);
}

float KaloGaussianFilter::eval(float x, float y) {
  if (!(w > 0.0f) || !inside(x, y, w)) return 0.0f;
  return gauss(x, w) * gauss(y, w);
}

float KaloMitchellFilter::eval(float x, float y) {
  if (!(w > 0.0f) || !inside(x, y, w)) return 0.0f;
  const float s = 2.0f / w;
  return mitchell(x * s, B, C) * mitchell(y * s, B, C);
}

}  // namespace KUtils
