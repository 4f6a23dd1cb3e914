// The core's default camera: a pinhole with ray differentials.
#pragma once

#include "kalo/api.h"
#include "kutils/vector.h"

namespace KUtils {

struct KaloScreenRay {
  double origin[3];
  Vector dir;  // normalised
  double tmin, tmax;
  Vector dPdx, dPdy, dDdx, dDdy;  // differentials per pixel step
};

class KALO_API KaloPinholeCamera {
 public:
  // Camera frame: position, the viewing direction and the up vector (made
  // orthogonal to the direction). fov is the horizontal field of view in
  // radians across the image width.
  void setup(const Vector& position, const Vector& lookDir, const Vector& up, float fov, int width, int height);
  // Ray through image position (x, y) in pixels (0,0 the top-left corner of
  // the image, y down). Returns 1.
  int getScreenRay(float x, float y, KaloScreenRay& ray) const;
  // Image position of a world point; 0 when it is behind the camera.
  int mapToScreen(const Vector& p, float& x, float& y) const;

  Vector position{0, 0, 0};
  Vector forward{0, 0, -1}, right{1, 0, 0}, up{0, 1, 0};
  float fov = 0.785398f;
  int width = 1, height = 1;
  double clipNear = 0.0, clipFar = 1e18;
};

}  // namespace KUtils
