// Image filters wider than a pixel for the sequence data's image-filter
// slot. Each is separable, zero at and beyond its half-width, and evaluated
// at an offset from the pixel's centre in pixels. The core normalises by the
// weights a pixel really gathers, so none needs to integrate to 1.
#pragma once

#include "kalo/api.h"
#include "kalo/render.h"

namespace KUtils {

// Tent of half-width w: (1 - |x|/w)(1 - |y|/w).
class KALO_API KaloTriangleFilter : public KaloImageFilter {
 public:
  explicit KaloTriangleFilter(float halfWidth = 1.0f) : w(halfWidth) {}
  float getSize() override { return w; }
  float eval(float x, float y) override;

 private:
  float w;
};

// Gaussian of standard deviation w/2, shifted down so that it reaches 0 at
// the half-width w.
class KALO_API KaloGaussianFilter : public KaloImageFilter {
 public:
  explicit KaloGaussianFilter(float halfWidth = 1.5f) : w(halfWidth) {}
  float getSize() override { return w; }
  float eval(float x, float y) override;

 private:
  float w;
};

// Mitchell-Netravali cubic (B, C) stretched over half-width w; the default
// B = C = 1/3 has small negative lobes.
class KALO_API KaloMitchellFilter : public KaloImageFilter {
 public:
  explicit KaloMitchellFilter(float halfWidth = 2.0f, float b = 1.0f / 3.0f, float c = 1.0f / 3.0f)
      : w(halfWidth), B(b), C(c) {}
  float getSize() override { return w; }
  float eval(float x, float y) override;

 private:
  float w, B, C;
};

}  // namespace KUtils
