// The camera interface's defaults and the film-transform hook's bunch form.
#include "kalo/camera.h"

#include <cmath>

#include "kalo/context.h"

namespace KUtils {

// Falls back to one getScreenRay call per ray, with the count clamped to 0..kMax. The status is
// the number of rays made, not a flag: if the second of three fails, ok holds 1, 0, 1 and status
// is 2. The weight is set before the call, so a camera may replace it.
int KaloCamera::getScreenRayBunch(KaloRayBunch& bunch) {
  int n = bunch.count < 0 ? 0 : (bunch.count > KaloRayBunch::kMax ? KaloRayBunch::kMax : bunch.count);
  bunch.status = 0;
  for (int i = 0; i < n; i++) {
    bunch.rays[i].weight = Color(1.0f);
    bunch.ok[i] = (unsigned char)(getScreenRay(bunch.x[i], bunch.y[i], bunch.time[i], bunch.lensU[i], bunch.lensV[i],
                                               bunch.rays[i]) != 0);
    bunch.status += bunch.ok[i];
  }
  return bunch.status;
}

int KaloCamera::canDoDOF() { return 0; }

int KaloCamera::mapToScreen(const KaloContext& ctx, float& x, float& y) { return mapToScreen(ctx.getHitPoint(), x, y); }

int KaloCamera::mapToScreen(const Vector& p, float& x, float& y) {
  // Perspective through the camera's frame and field of view.
  Vector d = p - position;
  float z = dot(d, forward);
  // Written as a negation so that a NaN depth is turned away too; x and y then stay untouched.
  if (!(z > 0.0f)) return 0;
  // A pixel's size on the plane at distance 1. With width 100 and a half-angle tangent of 1 it is
  // 0.02, so a point 0.5 to the right per unit of depth lands at x = 25 + 50 = 75.
  float pixel = 2.0f * std::tan(fov * 0.5f) / float(width);
  x = dot(d, right) / z / pixel + 0.5f * float(width);
  y = 0.5f * float(height) - dot(d, up) / z / pixel;
  return 1;
}

void KaloCamera::renderBegin(KaloRenderer*) {}
void KaloCamera::renderEnd(KaloRenderer*) {}
void KaloCamera::frameBegin(KaloRenderer*) {}
void KaloCamera::frameEnd(KaloRenderer*) {}
Color KaloCamera::getExposure() { return Color(1.0f); }

// upDir need not be perpendicular to lookDir: it only fixes the roll, and up is rebuilt from right
// and forward.
void KaloCamera::setFrame(const Vector& pos, const Vector& lookDir, const Vector& upDir) {
  position = pos;
  forward = safeNormalize(lookDir);
  Vector r = cross(forward, upDir);
  if (r.lengthSqr() < 1e-20f) {
    // Up along the view: any perpendicular will do.
    r = cross(forward, std::fabs(forward.z) < 0.9f ? Vector(0, 0, 1) : Vector(1, 0, 0));
  }
  right = safeNormalize(r);
  up = cross(right, forward);
}

void KaloCamera2::frameSetup(KaloRenderer*, KaloSequenceData&, KaloFrameData&) {}

// The cameras that override this return negative distances inside the frustum, so the default
// counts every point as inside.
double KaloCamera3::distToFrustrum(const Vector&) { return -1.0; }
int KaloCamera3::mapPointToScreen(const Vector&, double&, double&) { return 0; }
KaloCamera3::~KaloCamera3() = default;

void KaloFrameDataCameraFilmTrans::transformScreenRayBunch(KaloRayBunch& bunch, int width, int height) {
  for (int i = 0; i < bunch.count && i < KaloRayBunch::kMax; i++) {
    double x = bunch.x[i], y = bunch.y[i];
    transformScreenRay(x, y, width, height);
    bunch.x[i] = float(x);
    bunch.y[i] = float(y);
  }
}

}  // namespace KUtils
