// The ten kaloKFB script functions: the render region of the frame-buffer
// window, the render channels of the frame buffer and the paths of the
// colour-correction files. They print nothing; what they cannot reach
// gives undefined (or the channel functions' defaults).
#pragma once

#include "max/script/values.h"

namespace KaloKFBScript {

Value* kaloKFBSetRegionEnabled(Value** args, int count);
Value* kaloKFBGetRegionEnabled(Value** args, int count);
Value* kaloKFBSetRegion(Value** args, int count);
Value* kaloKFBGetRegion(Value** args, int count);
Value* kaloKFBGetNumChannels(Value** args, int count);
Value* kaloKFBGetChannelName(Value** args, int count);
Value* kaloKFBGetChannelType(Value** args, int count);
Value* kaloKFBGetChannelAlias(Value** args, int count);
Value* kaloKFBGetChannelBitmap(Value** args, int count);
Value* kaloKFBCCFilesPath(Value** args, int count);

}  // namespace KaloKFBScript
