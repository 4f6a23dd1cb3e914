// Filling a volume shader for one frame from the render parameter set: the
// settings through the parameter set's transfer, the mode bits of the
// arguments, the frame's channels behind them, the placement and the grid
// start-up.
#pragma once

#include "kutils/matrix.h"
#include "volumeshader/volumeshader.h"

namespace TorvinFrame {
class TorvinFrameData;
}
class TorvinParams;

// The channel request bits of shaded rays. Without a frame the shader's
// buffers are released and it renders nothing.
int configureShader(TorvinParams& params, VolumeShader& shader, TorvinFrame::TorvinFrameData* frame,
                    const KUtils::Transform& worldToGrid, double time, bool noDisplacement, bool nested);
