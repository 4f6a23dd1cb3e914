// The tweak parameter block of the shader plug-ins: every slot the same nine
// typed parameters (ids 500 + 10 slot + kind, controls 1000 + 50 slot +
// offset). The colour swatch with alpha is numbered by each host SDK, so the
// caller, compiled per host year, passes its control type.
#pragma once

#include "max/params/iparamb2.h"

namespace KaloTweaks {

// The id of parameter `kind` (0..8) of tweak slot `slot`.
constexpr ParamID tweakParamId(int slot, int kind) { return static_cast<ParamID>(500 + 10 * slot + kind); }

// Declares `slots` tweak slots in `d`; `frgbaSwatch` is the host year's
// control type of the colour swatch with alpha.
void declareTweakSlots(ParamBlockDesc2& d, int slots, int frgbaSwatch);

}  // namespace KaloTweaks
