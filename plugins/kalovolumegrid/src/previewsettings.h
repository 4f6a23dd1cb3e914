// The grid's viewport voxel preview seen from the render component: the
// settings read from the "prv_*" parameters, whether a viewport shows the
// preview, the values the preview chose itself written back, the adapter
// that draws the gathered voxels through the viewport's draw delegator, and
// the update the object's viewport display calls.
#pragma once

#include "display.h"
#include "max/core/maxtypes.h"
#include "volumegrid/previewgather.h"

class INode;
class ViewExp;
class GraphicsWindow;

namespace KaloVolumeGridPlugin {

class RendComponentMax;

// The record of the parameters at t: colours, thresholds and show flags at
// t; "prv_dwnsmp" at t clamped to 0..100; the section axis and level only
// with "prv_sect" on (else -1 and 0).
::KaloVolumeGrid::PreviewVoxelSettings readViewportPreviewSettings(RendComponentMax& c, TimeValue t);

// Hidden in every viewport but the active one with "prv_avonly", and while
// the node is not selected with "show_only_sel".
bool isVoxelPreviewVisible(RendComponentMax& c, ViewExp* view, INode* node);

// The thresholds of each shown channel whose chosen pair differs from the
// current one ("prv_plank_t" with the temperature's), then the reduction
// when it differs; equal values write nothing.
void storeAutoPreviewValues(RendComponentMax& c, TimeValue t, const ::KaloVolumeGrid::PreviewVoxelSettings& chosen,
                            const ::KaloVolumeGrid::PreviewVoxelSettings& current);

// The gathered voxels through the delegator: points as particles, arrows as
// velocities, the cell size from the grid's transform.
class DelegatorVoxelDrawer : public ::KaloVolumeGrid::PreviewVoxelDrawer {
 public:
  explicit DelegatorVoxelDrawer(ViewportDrawDelegator& d, float pointSize = 1.0f) : delegator(d), size(pointSize) {}
  void begin(const ::KaloVolumeGrid::PreviewVoxelSettings& settings, const float objectToGrid[12]) override;
  void drawPoints(const ::KaloVolumeGrid::PreviewPointRecord* records, int count) override;
  void drawArrows(const ::KaloVolumeGrid::PreviewArrowRecord* records, int count) override;
  void end() override;

  ViewportDrawDelegator& delegator;
  float size;
  bool open = false;
};

// Lets go of the voxel preview's gathered points.
void releaseVoxelPreview(RendComponentMax& c);

// Rebuilds and draws the voxel preview of t through `drawer`: a record that
// shows nothing releases the preview; without a frame nothing is drawn.
// The values auto range and coarsening chose go back to the parameters.
// Always 1.
int updateVoxelPreview(RendComponentMax& c, TimeValue t, ViewportDrawDelegator& drawer,
                       ::KaloVolumeGrid::MTGatherPreviewVoxels* gatherer = nullptr);

}  // namespace KaloVolumeGridPlugin
