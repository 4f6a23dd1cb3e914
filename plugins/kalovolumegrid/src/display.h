// The grid's legacy viewport drawing: the drawing primitives the render
// component uses (the delegator over the host's graphics window), the
// display time's whole frame, and the container texts of the frame-
// information rollout.
#pragma once

#include <string>

#include "max/core/maths.h"
#include "max/core/maxtypes.h"
#include "volumegrid/framedata.h"
#include "win32/ui.h"

class GraphicsWindow;

namespace KaloVolumeGridPlugin {

class BaseObjMax;

// The whole frame a display time lies in (toward negative infinity).
TimeValue wholeFrameTime(TimeValue t, int ticksPerFrame);

// Controls of the frame-information rollout.
constexpr int kContainerLabelId = 1417, kContainerSizeId = 1416, kContainerContentsId = 1066;
extern const char* const kNoFrameLoaded;

class ViewportDrawDelegator {
 public:
  virtual ~ViewportDrawDelegator() = default;
  virtual void beginParticles(float particleSize, const float gridTransform[12]) = 0;
  virtual void drawParticles(const void* points, int count) = 0;
  virtual void drawVelocities(const void* records, int count) = 0;
  // A box in cells (minimum, maximum) through a 3 by 4 node-to-cell
  // transform: its 12 edges, and unless mode is 2 lines one cell apart on
  // the three faces through the minimum corner (one cell long in mode 0,
  // across the face in mode 1).
  virtual void drawBox(const float boxMin[3], const float boxMax[3], const float gridTransform[12],
                       const Point3& colour, int mode) = 0;
  virtual void endParticles() = 0;
};

class MaxViewportDrawDelegator : public ViewportDrawDelegator {
 public:
  MaxViewportDrawDelegator(GraphicsWindow* gw, const Matrix3& nodeTransform) : gw(gw), transform(nodeTransform) {}
  void beginParticles(float particleSize, const float gridTransform[12]) override;
  void drawParticles(const void* points, int count) override;
  void drawVelocities(const void* records, int count) override;
  void drawBox(const float boxMin[3], const float boxMax[3], const float gridTransform[12], const Point3& colour,
               int mode) override;
  void endParticles() override;

  GraphicsWindow* gw;
  Matrix3 transform;
  Point3 camera[4];  // inverse view transform: three axes, the position
  Point3 corners[3];
  float particleScale = 1;
  float meanCellSize = 1;
  bool probe = false;
};

// A 3 by 4 node-to-cell transform (rows: three axes, translation) carried
// back: cell coordinates to node space.
Point3 cellToNode(const float gridTransform[12], const Point3& cell);

// The texts of the frame-information rollout `rollout` for the grid: with
// no frame loaded "Container Dimensions:" and "[No Frame Loaded]".
void updateContainerInfo(BaseObjMax& grid, HWND rollout);

// A duration as the grid's progress and statistics texts show it: "%dd %dh"
// with days, else "%dh %dm" with hours, else "%dm %ds" with minutes, else
// "%.1fs" (the whole seconds counted for the larger units).
std::string formatDuration(double seconds);

// The frame-statistics controls of the frame-information rollout.
constexpr int kStatTotalTimeId = 1006, kStatFrameTimeId = 1007, kStatSpeedId = 1008, kStatEstimateId = 1009;
// The frame's total and own simulation times, its speed in millions of
// cells a second ("%.2fM C/s") and the time estimate (nothing when it is
// negative).
void showFrameStatistics(HWND rollout, const TorvinFrame::TorvinFrameData::Stats& stats, double estimateSeconds);

}  // namespace KaloVolumeGridPlugin
