// The rays of the core's pinhole for a frame: what every ray of
// KaloPinholeCamera::getScreenRay works out from the camera alone (the
// pixel's size and its steps on the image plane) is worked out once, and a
// ray's own part goes straight where its caller wants it.
#pragma once

#include "kalo/camera.h"
#include "kutils/vector.h"

namespace KUtils {

struct PinholeRays {
  Vector position{0, 0, 0}, forward{0, 0, -1}, right{1, 0, 0}, up{0, 1, 0};
  // One pixel along right, and along -up.
  Vector ddx{0, 0, 0}, ddy{0, 0, 0};
  float pixel = 0.0f, halfWidth = 0.0f, halfHeight = 0.0f;
  double tmin = 0.0, tmax = 1e18;

  PinholeRays() = default;
  PinholeRays(const KaloPinholeCamera& c, float pixelSize)
      : position(c.position), forward(c.forward), right(c.right), up(c.up), ddx(c.right * pixelSize),
        ddy(c.up * (-pixelSize)), pixel(pixelSize), halfWidth(0.5f * float(c.width)),
        halfHeight(0.5f * float(c.height)), tmin(c.clipNear), tmax(c.clipFar) {}

  // The ray through image position (x, y) in pixels (from `position`, over
  // [tmin, tmax]): its unit direction and that direction's change per pixel
  // step in x and in y (the start does not change).
  void ray(float x, float y, Vector& dir, Vector& dDdx, Vector& dDdy) const {
    const float sx = (x - halfWidth) * pixel;
    const float sy = (halfHeight - y) * pixel;
    const Vector d = forward + right * sx + up * sy;
    const float len = d.length();
    dir = d / len;
    // d(d/|d|) = (dd - dn (dn . dd)) / |d|.
    dDdx = (ddx - dir * dot(dir, ddx)) / len;
    dDdy = (ddy - dir * dot(dir, ddy)) / len;
  }
};

}  // namespace KUtils
