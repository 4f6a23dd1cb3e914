// A script's property assignment on an object's blocks: the parameter of
// that internal name in the first block that has it; read-only parameters
// refuse it.
#pragma once

#include "max/params/iparamb2.h"

namespace KaloVolumeGridPlugin {

// False when no block has the name, the parameter is read-only, or the
// value is refused.
bool assignByScript(ReferenceMaker* object, const MCHAR* name, int value);
bool assignByScript(ReferenceMaker* object, const MCHAR* name, float value);

}  // namespace KaloVolumeGridPlugin
