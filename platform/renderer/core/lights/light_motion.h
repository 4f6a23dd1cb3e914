// The light factory's motion parameters, read alike by every kind that
// moves.
#pragma once

#include <string>

#include "kalo/factory.h"
#include "kalo/lights.h"

namespace KUtils {

// "travel" (the way the light goes from the shutter's opening to its
// close), "turn_axis" (a direction) and "turn_angle" (degrees, about that
// axis over the shutter, right-handed, within a full turn either way): a
// still light without them. False with `error` set for an axis of no
// length or a value that is not finite.
bool readLightMotion(const KaloParamList& p, LightMotion& m, std::string& error);

}  // namespace KUtils
