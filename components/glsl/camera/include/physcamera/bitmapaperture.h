// The bitmap aperture: lens points drawn from an image through the bitmap
// library, bright parts open and dark parts closed, the image's colour
// tinting the light that passes. Built once per frame from the image
// sampled on a square grid into a two-level cumulative table; sampled from
// every render thread without locks.
#pragma once

#include "kbitmaps/bmpfloatbuf.h"
#include "kutils/errorcode.h"
#include "physcamera/bmptree.h"
#include "physcamera/physicalcamera.h"

namespace KUtils {

class BitmapAperture : public ApertureSampler {
 public:
  static constexpr int kMaxResolution = 4096;

  // Samples the image at the centres of a resolution x resolution grid (1
  // to kMaxResolution); returns the average luminance. Negative channels
  // count as 0; pixels whose luminance is no finite number are left out.
  float build(BmpFloatBuf& image, int resolution, ThreadManager* threads = nullptr, int threadCount = 0);
  // The image file through the bitmap library; the error of its loader, or
  // of a resolution out of range.
  ErrorCode load(const char* path, int resolution);

  // With it, a sample's intensity is its density's reciprocal times 4/pi
  // (the image changes the exposure, a white square letting in more than
  // the disc it replaces); without it, divided by the average (the image
  // shapes the bokeh only).
  bool affectsExposure = false;

  // False when the image held no light: lens points are then the centre.
  bool usable() const { return average >= 1e-6f; }
  float averageLuminance() const { return average; }
  int resolution() const { return n; }
  const BmpTree& table() const { return tree; }

  void sample(float x, float y, float u, float v, float& lensX, float& lensY, float& intensity, Color& colour) override;
  // The point in [0, 1]² for two randoms, with the reciprocal of its
  // density over the square (0 for a cell without light) and its colour.
  void sampleSquare(float a, float b, float& x, float& y, float& reciprocalDensity, Color& colour) const;

 private:
  int n = 0;
  float average = 0.0f;
  BmpTree tree;
};

}  // namespace KUtils
