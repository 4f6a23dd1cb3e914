#pragma once
// An edited diagram written back into the render parameters' lists: only
// the elements that differ are written, so that an undo step holds the
// change and nothing else. Kind and channel as TorvinParams names them
// (power curves 0 emission, 2 transparency; colour curves 0 emission,
// 1 smoke colour; channels 1, 2, 3, 10). False, writing nothing, when the
// lists cannot be read.
#include "volumegrid/curvedata.h"
#include "volumegrid/torvinparams.h"

bool writePowerCurve(TorvinParams& params, double time, int kind, int channel, const CurveData& edited);
bool writeColorCurve(TorvinParams& params, double time, int kind, int channel, const ColorCurveData& edited);
