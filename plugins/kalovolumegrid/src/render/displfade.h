// The displacement fade of a displaced grid surface: the factor (0 to 1)
// each displaced mesh vertex's displacement is multiplied by — dying out
// over a band above a level, where the liquid moves apart from the frame's
// overall motion, or near a fade object.
#pragma once

#include <memory>

#include "kutils/matrix.h"
#include "max/core/interval.h"
#include "max/core/maths.h"
#include "volumegrid/distancegrid.h"

class INode;
class Mesh;
namespace TorvinFrame {
class TorvinFrameData;
}

namespace KaloVolumeGridPlugin {

class RendComponentMax;

class DisplFade {
 public:
  // mode 0 none, 1 velocity, 2 level. Level and width are percentages of
  // the grid's extent along axis c in the level mode; the velocity mode
  // takes the width as given. A width of 0 is no band: a step at the level
  // (and no fade by velocity) rather than an infinite slope.
  void setup(TorvinFrame::TorvinFrameData* frame, float level, float widthIn, int mode, const Matrix3& nodeTM, int c);
  // The factor at a world point; safe from many threads at once.
  float factor(const Point3& p) const;

  int mode = 0;
  Point3 axis{0, 0, 1};
  float levelHeight = 0.0f;
  float width = 0.0f;
  float invWidth = 0.0f;
  Matrix3 worldToVoxel, voxelToWorld;
  TorvinFrame::TorvinFrameData* frame = nullptr;
  Matrix3 worldToFadeObject, fadeObjectToWorld;
  const DistanceGrid* fadeGrid = nullptr;
};

class DisplFadeMax : public DisplFade {
 public:
  // The fade object's mesh as the distance grid reads it.
  class FadeObject : public DistanceGrid {
   public:
    void getTriangle(int index, KUtils::Vector corners[3]) override;
    KUtils::Vector getVertex(int index) override;
    const Mesh* mesh = nullptr;
  };
  // Brought up to date for a mesh build at t from the component's
  // parameters and its current frame; the distance grid is built again
  // only for another fade node or outside the last build's validity.
  void update(RendComponentMax* c, TimeValue t);
  FadeObject fadeObject;
  INode* fadeNode = nullptr;
  Interval fadeValidity = NEVER;
  int distanceGridBuilds = 0;
};

}  // namespace KaloVolumeGridPlugin
