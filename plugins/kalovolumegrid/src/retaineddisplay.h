// The grid in the host's retained-mode viewport: with "showmesh" the items
// of its generated mesh, otherwise the viewport GPU preview as a custom
// item in the views that show the preview; hidden particle-group nodes
// get nothing and are hidden again when a user shows one.
#pragma once

#include "max/graphics/objectdisplay.h"

namespace KaloVolumeGridPlugin {

class BaseObjMax;

// The message shown (with the node's name) when a particle-group node is
// found visible.
extern const char* const kParticleGroupVisibleMessage;

class GridObjectDisplay : public MaxSDK::Graphics::IObjectDisplay2 {
 public:
  explicit GridObjectDisplay(BaseObjMax& grid) : grid(grid) {}
  // The legacy display mode and per-view items.
  unsigned long GetObjectDisplayRequirement() const override;
  bool PrepareDisplay(const MaxSDK::Graphics::UpdateDisplayContext& ctx) override;
  bool UpdatePerNodeItems(const MaxSDK::Graphics::UpdateDisplayContext& ctx,
                          MaxSDK::Graphics::UpdateNodeContext& nodeCtx,
                          MaxSDK::Graphics::IRenderItemContainer& container) override;
  bool UpdatePerViewItems(const MaxSDK::Graphics::UpdateDisplayContext& ctx,
                          MaxSDK::Graphics::UpdateNodeContext& nodeCtx, MaxSDK::Graphics::UpdateViewContext& viewCtx,
                          MaxSDK::Graphics::IRenderItemContainer& container) override;

 private:
  BaseObjMax& grid;
};

}  // namespace KaloVolumeGridPlugin
