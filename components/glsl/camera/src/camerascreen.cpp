// Points back to the screen: through a lens point onto the plane in focus
// and from there through the lens's distortion to a pixel position.
#include <cmath>

#include "kalo/context.h"
#include "kalo/interface.h"
#include "physcamera/physicalcamera.h"

namespace KUtils {

// Takes a point in camera space, where the view runs along negative z, and gives its pixel
// position. C and D are both fractions of the film width until the shift and the pixel scaling at
// the end.
bool PhysicalCameraSampler::screenOf(double x, double y, double z, float screen[2]) const {
  // Written as a negated test so that a z that is not a number is refused along with points at or
  // behind the camera.
  if (!(z < 0.0)) {
    screen[0] = screen[1] = -1.0f;
    return false;
  }
  const PhysicalCameraParams P = paramsAtTime(0.0);
  // The tilt the rays were made with, the automatic one included, so that
  // a point maps to the pixel whose ray sees it.
  const double tV = verticalTiltOf(P, up, -forward), tH = P.horizontalTilt;
  // The tilts are slopes, not angles: they add to the depth in proportion to y and x. With no
  // tilt, an image distance of 0.05 and z = -10, s is 0.005.
  const double s = P.imageDistance / -(z + y * tV + x * tH);
  // Distances along a tilted film are longer than their x and y parts, hence the square roots.
  const double X = x * std::sqrt(tH * tH + 1.0) * s, Y = y * std::sqrt(tV * tV + 1.0) * s;
  double C = X * P.zoomFactor / P.filmWidth, D = Y * P.zoomFactor / P.filmWidth;
  const int W = int(imageWidth), H = int(imageHeight);
  if (P.distortionType == kDistortionQuadratic) {
    const double id = P.imageDistance;
    const double k = std::sqrt(1.0 / ((X * X + Y * Y) / (id * id) * P.distortion + 1.0));
    C *= k;
    D *= k;
  } else if (P.distortionType == kDistortionCubic) {
    // Doubling makes half the film width the unit radius: at C = 0.5, D = 0, E is 1, and a
    // distortion of 0.1 moves C to 0.45.
    const double E = (2.0 * C) * (2.0 * C) + (2.0 * D) * (2.0 * D);
    C -= C * E * P.distortion;
    D -= D * E * P.distortion;
  } else if (P.distortionType == kDistortionMap && P.distortionMapper) {
    double mc, md;
    // When the map has no answer, C and D stay undistorted.
    if (P.distortionMapper->unmap(C, D, W, H, mc, md)) {
      C = mc;
      D = md;
    }
  }
  double sx = (C + P.horizontalShift + 0.5) * imageWidth;
  // Pixel y runs downwards, and D is in film widths, so it is rescaled to the height. At 1920 by
  // 1080 with square pixels, D = 0.28125 lands on y = 0.
  double sy = (0.5 - (D + P.verticalShift) * (aspect * imageWidth / imageHeight)) * imageHeight;
  // The rays undistort a pixel through the lens file; the way back
  // distorts, so that a point maps to the pixel whose ray sees it.
  if (lensLoaded) distortion.distortPoint(sx, sy, sx, sy, P.distortionParams);
  screen[0] = float(sx);
  screen[1] = float(sy);
  return true;
}

bool PhysicalCameraSampler::projectThroughLens(const double p[3], double t, const float lens[2], double out[3]) const {
  const double d[3] = {p[0] - position.x, p[1] - position.y, p[2] - position.z};
  const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  const double along = d[0] * forward.x + d[1] * forward.y + d[2] * forward.z;
  // Refuses a point at the camera itself and one nearly side-on or behind, whose cosine to the
  // view direction is at most 0.001.
  if (!(len > 0.0) || !(along / len > 0.001)) return false;
  const PhysicalCameraParams P = paramsAtTime(t);
  float lx = 0.0f, ly = 0.0f;
  if (P.apertureSampler) {
    // Asked for the screen's centre; no vignetting, no weight.
    float intensity = 1.0f;
    Color colour(1.0f);
    P.apertureSampler->sample(0.0f, 0.0f, lens[0], lens[1], lx, ly, intensity, colour);
    const float a = P.anisotropy;
    // Stretches one axis and shrinks the other by the same factor, keeping the area: 0.5 doubles
    // lx and halves ly, -0.5 does the reverse.
    if (a > 0.0f) {
      lx *= 1.0f / (1.0f - a);
      ly *= 1.0f - a;
    } else {
      lx *= 1.0f + a;
      ly *= 1.0f / (1.0f + a);
    }
    lx *= P.apertureDiameter * 0.5f;
    ly *= P.apertureDiameter * 0.5f;
  } else {
    sampleAperture(P, 0.0, 0.0, lens[0], lens[1], false, nullptr, lx, ly);
  }
  double q[3];
  toCamera(p, q);
  // Follows the line from the lens point through q to depth f. A point already in focus has s = 1,
  // so the lens offset cancels and it stays sharp.
  const double f = P.focusDistance, s = f / -q[2];
  const Vector onPlane(float(lx + (q[0] - lx) * s), float(ly + (q[1] - ly) * s), float(-f));
  toWorld(onPlane, out);
  return true;
}

// On failure the screen holds 0, 0 if the lens step refused the point, but -1, -1 if screenOf did;
// go by the return value.
bool PhysicalCameraSampler::mapPointToScreen(const double p[3], float screen[2], double t, const float lens[2]) {
  screen[0] = screen[1] = 0.0f;
  double onPlane[3], q[3];
  if (!projectThroughLens(p, t, lens, onPlane)) return false;
  toCamera(onPlane, q);
  return screenOf(q[0], q[1], q[2], screen);
}

bool PhysicalCameraSampler::mapToScreen(const float p[3], float screen[2], double t, const float lens[2]) {
  const double d[3] = {p[0], p[1], p[2]};
  return mapPointToScreen(d, screen, t, lens);
}

// Skips the lens step, so depth of field plays no part; valid may be null.
void PhysicalCameraSampler::projectToScreen(float screen[2], const double p[3], bool* valid) const {
  double q[3];
  toCamera(p, q);
  const bool ok = screenOf(q[0], q[1], q[2], screen);
  if (valid) *valid = ok;
}

int PhysicalCameraSampler::mapToScreen(const KaloContext& ctx, float& x, float& y) {
  float lens[2] = {0.0f, 0.0f};
  // Two sample values are drawn only with depth of field on; otherwise the lens sample stays 0, 0.
  if (dof)
    if (auto* shading = dynamic_cast<const KaloInterface*>(&ctx)) {
      auto* s = const_cast<KaloInterface*>(shading);
      lens[0] = s->getDMCValue();
      lens[1] = s->getDMCValue();
    }
  const Vector h = ctx.getHitPoint();
  const float p[3] = {h.x, h.y, h.z};
  float screen[2];
  const bool ok = mapToScreen(p, screen, normalisedTime(ctx.time), lens);
  x = screen[0];
  y = screen[1];
  return ok ? 1 : 0;
}

int PhysicalCameraSampler::mapToScreen(const Vector& p, float& x, float& y) {
  const float q[3] = {p.x, p.y, p.z};
  const float lens[2] = {0.0f, 0.0f};
  float screen[2];
  const bool ok = mapToScreen(q, screen, 0.0, lens);
  x = screen[0];
  y = screen[1];
  return ok ? 1 : 0;
}

// The results pass through a float pair, so the doubles carry only float precision.
int PhysicalCameraSampler::mapPointToScreen(const Vector& p, double& x, double& y) {
  const double q[3] = {p.x, p.y, p.z};
  const float lens[2] = {0.0f, 0.0f};
  float screen[2];
  const bool ok = mapPointToScreen(q, screen, 0.0, lens);
  x = screen[0];
  y = screen[1];
  return ok ? 1 : 0;
}

}  // namespace KUtils
