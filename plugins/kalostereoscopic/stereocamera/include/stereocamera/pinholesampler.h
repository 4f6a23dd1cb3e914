#pragma once
// The pinhole camera model with thin-lens depth of field, polygonal
// apertures, centre bias and anisotropy, and the camera sampler that hands
// its rays to the renderer: the stereo camera's fallback when the renderer
// makes no camera sampler of its own.
#include "kalo/camera.h"
#include "kutils/vector.h"

namespace KaloStereo {

class PinholeLens {
 public:
  // position; axes u (right), v (up), w (forward).
  void setAxes(const double position[3], const KUtils::Vector& w, const KUtils::Vector& v, const KUtils::Vector& u);
  // fov across the image width (radians); aspect = pixel aspect.
  void setImage(float fov, int width, int height, float horizontalScale = 1.0f, float pixelAspect = 1.0f);
  void setClipping(int on, float nearClip, float farClip);
  // The lens point (a, b) on the aperture for samples u1, u2 (before the
  // position and axes).
  void lensPoint(float u1, float u2, float& a, float& b) const;
  int getScreenRay(double x, double y, float u1, float u2, KUtils::KaloScreenRay& ray) const;
  double getViewDistance(const double p[3]) const;

  double position[3] = {0, 0, 0};
  KUtils::Vector u{1, 0, 0}, v{0, 0, 1}, w{0, 1, 0};
  int clipping = 0;
  float nearClip = 0.0f, farClip = 1e18f;
  float fov = 0.7853982f;
  float pixelWidth = 0.0f, pixelHeight = 0.0f;
  float imageWidth = 320.0f, imageHeight = 400.0f;
  float apertureRadius = 0.0f;
  float focus = 1.0f;
  float biasExponent = 1.0f;
  int blades = 0;
  int bladeCount = 0;
  float bladeRotation = 0.0f;
  float anisotropy = 0.0f;
};

// Rays of a PinholeLens with the clipping planes' near and far distances.
class PinholeCameraSampler : public KUtils::KaloCamera3 {
 public:
  // The lens of a frame: where the frame's camera-to-world transform puts
  // it (looking along its -z), the frame's image size, pixel aspect and
  // clipping, this camera's field of view (fov), and with the sequence's
  // depth of field the frame's aperture and focus distance.
  void frameSetup(KUtils::KaloRenderer* renderer, KUtils::KaloSequenceData& seq, KUtils::KaloFrameData& frame) override;
  int getScreenRay(double x, double y, double time, float u1, float u2, KUtils::KaloScreenRay& ray) override;
  int canDoDOF() override { return 3; }
  PinholeLens lens;
};

}  // namespace KaloStereo
