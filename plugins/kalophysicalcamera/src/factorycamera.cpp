/*
 * Builds a physical camera from a description's named numbers and gives the renderer a lens record
 * whenever one is asked for. The maker checks the numbers, sets the camera's frame and stores the
 * lens, keeping film width and focal length in millimetres. computeParams later copies that stored
 * lens and derives the values that depend on the scene unit and the focal length. A refused
 * description yields null and a message in the caller's string.
 */
#include "factorycamera.h"

#include <cmath>

#include "max/core/interface.h"

namespace KaloPhysicalCamera {

using KUtils::KaloParamList;
using KUtils::Vector;

namespace {

constexpr double kDegrees = 3.14159265358979323846 / 180.0;

// An absent name passes, since the caller then takes its own default. Both ends are allowed, and a
// NaN fails the comparisons and is refused.
bool inRange(const KaloParamList& p, const char* name, double lo, double hi, std::string& error) {
  if (!p.has(name)) return true;
  const double v = p.number(name, 0.0);
  if (v >= lo && v <= hi) return true;
  error = std::string("\"") + name + "\" must lie in [" + std::to_string(lo) + ", " + std::to_string(hi) + "]";
  return false;
}

}  // namespace

double FactoryCamera::timeUnitsPerFrame() { return double(GetTicksPerFrame()); }

// Time and renderer are ignored, so the lens does not change during a render. A non-zero focal
// override is in scene units and replaces the stored length. With metresPerUnit 0.01, 40 mm
// becomes 40 * 0.001 / 0.01 = 4 units, and at f/8 the opening is 0.5 units wide.
void FactoryCamera::computeParams(double, KUtils::PhysicalCameraParams& r, KUtils::KaloRenderer*, float focal) {
  r = lens;
  const double m = metresPerUnit;
  r.filmWidth = float(filmWidthMm * 0.001 / m);
  r.focalLength = focal != 0.0f ? focal : float(focalLengthMm * 0.001 / m);
  r.focalLengthMm = focal != 0.0f ? float(focal * m / 0.001) : focalLengthMm;
  r.apertureDiameter = r.focalLength / r.fNumber;
  // The thin-lens equation solved for the image side: focal length 4 focused at 100 gives 4 * 100
  // / 96, about 4.17. The maker's focus check keeps the divisor above zero for the stored focal
  // length.
  r.imageDistance = r.focalLength * r.focusDistance / (r.focusDistance - r.focalLength);
}

std::unique_ptr<KUtils::KaloCamera3> makePhysicalCamera(const KaloParamList& p, std::string& error) {
  struct Limit {
    const char* name;
    double lo, hi;
  } const limits[] = {{"filmWidth", 0.01, 1000.0},
                      {"focalLength", 0.1, 10000.0},
                      {"fNumber", 0.1, 1000.0},
                      {"focusDistance", 1e-6, 1e12},
                      {"zoom", 0.01, 100.0},
                      {"distortionType", -1.0, 1.0},
                      {"distortion", -10.0, 10.0},
                      {"blades", 0.0, 64.0},
                      {"bladeRotation", -3600.0, 3600.0},
                      {"centerBias", -100.0, 100.0},
                      {"anisotropy", -0.99, 0.99},
                      {"opticalVignetting", -10.0, 10.0},
                      {"vignetting", 0.0, 1.0},
                      {"tilt", -10.0, 10.0},
                      {"horizontalTilt", -10.0, 10.0},
                      {"shift", -10.0, 10.0},
                      {"horizontalShift", -10.0, 10.0},
                      {"fov", 0.01, 178.0},
                      {"shutterDuration", 0.0, 100.0},
                      {"shutterOffset", -100.0, 100.0},
                      {"shutterPlacement", 0.0, 2.0},
                      {"metresPerUnit", 1e-9, 1e9},
                      {"near", 0.0, 1e18},
                      {"far", 0.0, 1e18}};
  for (const Limit& l : limits)
    if (!inRange(p, l.name, l.lo, l.hi, error)) return nullptr;
  auto c = std::make_unique<FactoryCamera>();
  const Vector pos = p.vector("position", Vector(0, -10, 3)), target = p.vector("target", Vector(0, 0, 0));
  const float view = (target - pos).lengthSqr();
  // The squared distance is tested in negated form so that a NaN is refused along with zero;
  // setFrame below needs a real direction.
  if (!(view > 0.0f) || !std::isfinite(view)) {
    error = "the camera must look at a target apart from its position";
    return nullptr;
  }
  c->setFrame(pos, target - pos, p.vector("up", Vector(0, 0, 1)));
  c->metresPerUnit = p.number("metresPerUnit", 1.0);
  c->filmWidthMm = float(p.number("filmWidth", 36.0));
  c->focalLengthMm = float(p.number("focalLength", 40.0));
  KUtils::PhysicalCameraParams& l = c->lens;
  l.fNumber = float(p.number("fNumber", 8.0));
  l.focusDistance = float(p.number("focusDistance", std::sqrt(double(view))));
  // The same conversion as in computeParams, so both compare like units. By default 40 mm is 0.04
  // units, and the focus must lie beyond 0.040004.
  const double focal = c->focalLengthMm * 0.001 / c->metresPerUnit;
  if (!(l.focusDistance > focal * 1.0001)) {
    error = "\"focusDistance\" must lie beyond the focal length";
    return nullptr;
  }
  // The cast drops the fraction before the test, so 2.5 is refused as 2 while 3.7 gives three
  // blades.
  const int blades = int(p.number("blades", 0.0));
  if (blades == 1 || blades == 2) {
    error = "\"blades\" is 0 (a round opening) or 3 to 64";
    return nullptr;
  }
  l.zoomFactor = float(p.number("zoom", 1.0));
  l.distortionType = int(p.number("distortionType", -1.0));
  l.distortion = float(p.number("distortion", 0.0));
  l.bladeCount = blades;
  l.bladeRotation = float(p.number("bladeRotation", 0.0) * kDegrees);
  l.centerBias = float(p.number("centerBias", 0.0));
  l.anisotropy = float(p.number("anisotropy", 0.0));
  l.opticalVignetting = float(p.number("opticalVignetting", 0.0));
  l.vignetting = float(p.number("vignetting", 0.0));
  l.verticalTilt = float(p.number("tilt", 0.0));
  l.horizontalTilt = float(p.number("horizontalTilt", 0.0));
  l.verticalShift = float(p.number("shift", 0.0));
  l.horizontalShift = float(p.number("horizontalShift", 0.0));
  l.autoVerticalTilt = p.number("autoTilt", 0.0) != 0.0;
  l.specifyFov = p.has("fov");
  l.fov = float(p.number("fov", 90.0) * kDegrees);
  l.shutterDuration = float(p.number("shutterDuration", 0.5));
  // The default needs the duration read just above: 0.5 gives an offset of -0.25.
  l.shutterOffset = float(p.number("shutterOffset", -0.5 * l.shutterDuration));
  c->placement = int(p.number("shutterPlacement", 1.0));
  // Either distance alone turns clipping on; the one left out takes the widest value, 0 or 1e18.
  if (p.has("near") || p.has("far")) {
    c->clip = 1;
    c->clipNearD = float(p.number("near", 0.0));
    c->clipFarD = float(p.number("far", 1e18));
  }
  const Vector e = p.vector("exposure", Vector(1, 1, 1));
  l.exposure[0] = e.x;
  l.exposure[1] = e.y;
  l.exposure[2] = e.z;
  return c;
}

}  // namespace KaloPhysicalCamera
