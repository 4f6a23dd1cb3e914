// Camera frames of the two stereo eyes. A camera transform's matrix columns
// are its axes X (right), Y (up) and Z (the camera looks along -Z); its
// offset is the position.
#pragma once

#include "kutils/matrix.h"

namespace KUtils {

// Eye modes: no toe-in, toe-in by rotation, toe-in by shear.
enum EyeMode { eyeModeNone = 0, eyeModeRotation = 1, eyeModeShear = 2 };

// Moves the camera by eyeOffset along -X (left) or +X (right). Unless the
// mode is 0, the eye is turned to look at the point focusDistance in front
// of the original camera; mode 1 rotates the frame, any other mode shears it.
void leftEyeTransform(const Transform& camera, float eyeOffset, int mode, float focusDistance, Transform& out);
void rightEyeTransform(const Transform& camera, float eyeOffset, int mode, float focusDistance, Transform& out);

}  // namespace KUtils
