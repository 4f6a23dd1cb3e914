// Image filters wider than a pixel for the sequence data's image-filter
// slot. Each is separable, zero at and beyond its half-width, and evaluated
// at an offset from the pixel's centre in pixels. The core normalises by the
// weights a pixel really gathers, so none needs to integrate to 1.
#pragma once

#include "kalo/api.h"
#include "kalo/render.h"

namespace KUtils {

// What every filter here shares: its half-width w, which is also the size
// it reports. Each kernel keeps its own eval, called per sample.
class KALO_API KaloWideFilter : public KaloImageFilter {
 public:
  float getSize() override { return w; }

 protected:
  explicit KaloWideFilter(float halfWidth) : w(halfWidth) {}
  float w;
};

// Tent of half-width w: (1 - |x|/w)(1 - |y|/w).
class KALO_API KaloTriangleFilter : public KaloWideFilter {
 public:
  explicit KaloTriangleFilter(float halfWidth = 1.0f) : KaloWideFilter(halfWidth) {}
  float eval(float x, float y) override;
};

// Gaussian of standard deviation w/2, shifted down so that it reaches 0 at
// the half-width w.
class KALO_API KaloGaussianFilter : public KaloWideFilter {
 public:
  explicit KaloGaussianFilter(float halfWidth = 1.5f) : KaloWideFilter(halfWidth) {}
  float eval(float x, float y) override;
};

// Mitchell-Netravali cubic (B, C) stretched over half-width w; the default
// B = C = 1/3 has small negative lobes.
class KALO_API KaloMitchellFilter : public KaloWideFilter {
 public:
  explicit KaloMitchellFilter(float halfWidth = 2.0f, float b = 1.0f / 3.0f, float c = 1.0f / 3.0f)
      : KaloWideFilter(halfWidth), B(b), C(c) {}
  float eval(float x, float y) override;

 private:
  float B, C;
};

}  // namespace KUtils
