// What a render component keeps for its viewport previews.
#pragma once

#include <memory>

#include "component.h"
#include "volumegrid/previewbuffer.h"
#include "volumegrid/previewdevice.h"
#include "volumegrid/viewportrenderer.h"

namespace KaloVolumeGridPlugin {

struct RendComponentMax::PreviewState {
  // The voxel preview's gathered points (made on its first update).
  ::KaloVolumeGrid::PreviewBufferHolder voxels;
  // The viewport GPU preview: its drawing device and renderer, made on the
  // first update with the viewport preview on.
  std::unique_ptr<TorvinPreview::PreviewDevice> device;
  std::unique_ptr<TorvinPreview::TorvinViewportRenderer> renderer;
  // The frame stamp the renderer holds the data of (0: none).
  std::int64_t uploadedStamp = 0;
};

// The component's state, made when `create` is set and none is there.
RendComponentMax::PreviewState* previewStateOf(RendComponentMax& c, bool create);

}  // namespace KaloVolumeGridPlugin
