// Whether a render writes velocity: moving geometry only computes the motion
// it shades with when some channel will take it.
#pragma once

#include "krender/api.h"

namespace KUtils {

class KaloCore;

// Whether the render has a velocity channel (alias 113 or 9199): the core's
// channels and the registered render elements, each list from its end.
KRENDER_API bool hasVelocityChannel(KaloCore* core);
// The same as the host plug-in's older callers ask it: non-zero when so.
inline int hasVelocityRenderElement(KaloCore* core) { return hasVelocityChannel(core) ? 1 : 0; }

}  // namespace KUtils
