/*
 * Turns screen positions into the rays of a perspective camera with an optional round or polygonal
 * lens opening. frameSetup copies the frame's transform, aperture, focus and clip distances into
 * the lens, and getScreenRay only reads that state, so it needs frameSetup first. The lens
 * computes origin, direction and per-pixel change; the sampler then cuts the ray's range to the
 * clip planes.
 */
#include "stereocamera/pinholesampler.h"

#include <cmath>

#include "kalo/render.h"

namespace KaloStereo {

using KUtils::Vector;

void PinholeLens::setAxes(const double p[3], const Vector& newW, const Vector& newV, const Vector& newU) {
  for (int i = 0; i < 3; ++i) position[i] = p[i];
  w = newW;
  v = newV;
  u = newU;
}

void PinholeLens::setImage(float newFov, int width, int height, float horizontalScale, float pixelAspect) {
  fov = newFov;
  imageWidth = static_cast<float>(width);
  imageHeight = static_cast<float>(height);
  // Pixel sizes are measured on a plane one unit in front of the camera: a 90 degree fov over 640
  // pixels gives 2 * 1 / 640 = 0.003125. The height is negative because y grows down the image
  // while v points up. Width and aspect must not be zero.
  pixelWidth = 2.0f * std::tan(0.5f * fov) * horizontalScale / imageWidth;
  pixelHeight = -pixelWidth / pixelAspect;
}

void PinholeLens::setClipping(int on, float n, float f) {
  clipping = on;
  nearClip = n;
  farClip = f;
}

void PinholeLens::lensPoint(float u1, float u2, float& a, float& b) const {
  const float r = std::sqrt(std::pow(u1, biasExponent));
  if (!blades || bladeCount < 3) {
    const float angle = 6.2831855f * u2;
    a = std::cos(angle) * r;
    b = std::sin(angle) * r;
  } else {
    const float n = static_cast<float>(bladeCount);
    // The whole part of t picks a blade and the fraction slides along its straight edge: with 6
    // blades and u2 = 0.25, t is 1.5, halfway between the corners at 60 and 120 degrees before
    // rotation.
    const float t = u2 * n;
    const float k = std::floor(t), f = t - k;
    const float c0 = 3.1415927f * k * 2.0f / n + bladeRotation;
    const float c1 = 3.1415927f * (k + 1.0f) * 2.0f / n + bladeRotation;
    a = (std::cos(c0) * (1.0f - f) + std::cos(c1) * f) * r;
    b = (std::sin(c0) * (1.0f - f) + std::sin(c1) * f) * r;
  }
  a *= apertureRadius;
  b *= apertureRadius;
  // One axis grows by the factor the other shrinks by, which keeps the opening's area: 0.5 doubles
  // a and halves b, -0.5 does the reverse. The value must stay strictly between -1 and 1.
  if (anisotropy > 0.0f) {
    a *= 1.0f / (1.0f - anisotropy);
    b /= 1.0f / (1.0f - anisotropy);
  } else {
    a /= 1.0f / (1.0f + anisotropy);
    b *= 1.0f / (1.0f + anisotropy);
  }
}

int PinholeLens::getScreenRay(double x, double y, float u1, float u2, KUtils::KaloScreenRay& ray) const {
  float a = 0.0f, b = 0.0f;
  if (apertureRadius != 0.0f) lensPoint(u1, u2, a, b);
  for (int i = 0; i < 3; ++i)
    ray.origin[i] = position[i] + static_cast<double>(a) * u[i] + static_cast<double>(b) * v[i];
  const double sx = (x - imageWidth * 0.5) * pixelWidth, sy = (y - imageHeight * 0.5) * pixelHeight;
  // Aims from the lens point at the pixel's point on the focus plane, so that all lens samples of
  // a pixel meet there: sx = 0.1, focus 200 and a = 1 give 20 - 1 = 19 along u.
  double d[3];
  for (int i = 0; i < 3; ++i)
    d[i] = (sx * focus - a) * u[i] + (sy * focus - b) * v[i] + static_cast<double>(focus) * w[i];
  const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  ray.dir = Vector(static_cast<float>(d[0] / len), static_cast<float>(d[1] / len), static_cast<float>(d[2] / len));
  // Derivatives of the normalised direction per pixel.
  const Vector dn = ray.dir;
  // Quotient rule for d / len: the part of the step along the ray is taken out, as it changes the
  // length and not the direction.
  auto change = [&](const Vector& step) {
    const double along = dn.x * step.x + dn.y * step.y + dn.z * step.z;
    return Vector(static_cast<float>((step.x * len - d[0] * along) / (len * len)),
                  static_cast<float>((step.y * len - d[1] * along) / (len * len)),
                  static_cast<float>((step.z * len - d[2] * along) / (len * len)));
  };
  ray.dPdx = ray.dPdy = Vector(0, 0, 0);
  ray.dDdx = change(u * (focus * pixelWidth));
  ray.dDdy = change(v * (focus * pixelHeight));
  return 1;
}

double PinholeLens::getViewDistance(const double p[3]) const {
  return (p[0] - position[0]) * w.x + (p[1] - position[1]) * w.y + (p[2] - position[2]) * w.z;
}

void PinholeCameraSampler::frameSetup(KUtils::KaloRenderer*, KUtils::KaloSequenceData& seq,
                                      KUtils::KaloFrameData& frame) {
  const KUtils::KaloFrameTransform& t = frame.camToWorld;
  lens.setAxes(t.offs, -t.m.f[2], t.m.f[1], t.m.f[0]);
  if (seq.dofOn) {
    lens.apertureRadius = 0.5f * frame.apertureDiameter;
    lens.focus = frame.focusDistance > 0.0f ? frame.focusDistance : 1.0f;
  } else {
    lens.apertureRadius = 0.0f;
    lens.focus = 1.0f;
  }
  lens.biasExponent = 1.0f;
  lens.blades = 0;
  // An empty frame size becomes 1, since setImage divides by the width.
  const int w = frame.width > 0 ? frame.width : 1, h = frame.height > 0 ? frame.height : 1;
  lens.setImage(fov, w, h, 1.0f, frame.pixelAspect > 0.0f ? frame.pixelAspect : 1.0f);
  if (frame.nearClip > 0.0f || frame.farClip < 1.0e18f)
    lens.setClipping(1, frame.nearClip, frame.farClip);
  else
    lens.setClipping(0, 0.0f, 1.0e18f);
  // What the core and the stereo camera read of the camera that makes the
  // rays.
  position = Vector(float(t.offs[0]), float(t.offs[1]), float(t.offs[2]));
  forward = -t.m.f[2];
  up = t.m.f[1];
  right = t.m.f[0];
  width = w;
  height = h;
  clipNear = lens.clipping ? lens.nearClip : 0.0;
  clipFar = lens.clipping ? lens.farClip : 1.0e18;
}

int PinholeCameraSampler::getScreenRay(double x, double y, double, float u1, float u2, KUtils::KaloScreenRay& ray) {
  ray.tmin = 0.0;
  ray.tmax = 1.0e18;
  if (!lens.getScreenRay(x, y, u1, u2, ray)) return 0;
  if (lens.clipping) {
    // Plane distances divided by this cosine become distances along the ray: a near plane at 10
    // with c = 0.5 starts the ray at 20. A ray parallel to the planes keeps the full range.
    const double c = static_cast<double>(ray.dir.x) * lens.w.x + static_cast<double>(ray.dir.y) * lens.w.y +
                     static_cast<double>(ray.dir.z) * lens.w.z;
    if (std::fabs(c) >= 1e-12) {
      const double e = lens.getViewDistance(ray.origin);
      const double n = (lens.nearClip - e) / c;
      ray.tmin = n > 0.0 ? n : 0.0;
      ray.tmax = (lens.farClip - e) / c;
    }
  }
  return 1;
}

}  // namespace KaloStereo
