/*
 * Derives an eye's transform by shifting the camera along its X axis, by minus the offset for the
 * left eye and plus for the right. Except in eyeModeNone, the axes are then rebuilt with Z
 * pointing away from the focus point.
 */
#include "kutils/cameraframe.h"

#include <cmath>

namespace KUtils {

namespace {

void eyeTransform(const Transform& camera, float offset, int mode, float focusDistance, Transform& out) {
  const Vector& X = camera.m.f[0];
  const Vector& Y = camera.m.f[1];
  const Vector& Z = camera.m.f[2];
  const Vector& P = camera.offs;
  Vector eye = P + X * offset;
  if (mode == eyeModeNone) {
    out = Transform(camera.m, eye);
    return;
  }
  // Both eyes turn toward the focus point in front of the original camera.
  Vector focus = P - Z * focusDistance;
  Vector toFocus = focus - eye;
  Vector newZ = -(toFocus / toFocus.length());
  // Cosine of the turn: offset 3 and distance 4 give 4 / 5 = 0.8.
  float k = focusDistance / std::sqrt(offset * offset + focusDistance * focusDistance);
  Vector newY = Y * k;
  // Rotation mode makes X perpendicular to the turned Z; otherwise X keeps its direction, scaled
  // by k.
  Vector newX = mode == eyeModeRotation ? crossd(newY, newZ) : X * k;
  out = Transform(Matrix(newX, newY, newZ), eye);
}

}  // namespace

void leftEyeTransform(const Transform& camera, float eyeOffset, int mode, float focusDistance, Transform& out) {
  eyeTransform(camera, -eyeOffset, mode, focusDistance, out);
}

void rightEyeTransform(const Transform& camera, float eyeOffset, int mode, float focusDistance, Transform& out) {
  eyeTransform(camera, eyeOffset, mode, focusDistance, out);
}

}  // namespace KUtils
