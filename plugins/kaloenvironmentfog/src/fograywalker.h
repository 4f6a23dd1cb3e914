// The stretches of one ray segment inside the fog's gizmos, handed out one
// at a time in ray order. The walk goes front to back through the leaves of
// the gizmo box tree (or, without a tree, one leaf of every gizmo), asks
// each gizmo it meets for its crossings once, and hands a stretch out as
// soon as the leaves behind it can no longer cut it: a ray whose light is
// used up after its first stretches never meets the gizmos farther on.
// The stretches are those of splitCrossings over every crossing of the
// segment: the same cuts, the same gizmos, the same order.
#pragma once

#include <memory>
#include <vector>

#include "fogsegments.h"
#include "gizmoboxtree.h"

namespace KaloFog {

class FogRayWalker {
 public:
  // Crossings that can be active at once; more are left out.
  static constexpr int kActiveSlots = 256;

  // `pool` is the render thread's (its hit points, its visited marks);
  // `tree` may be null or empty: then every gizmo is met at once.
  FogRayWalker(FogSegmentPool& pool, const std::vector<std::unique_ptr<KEFGizmoInfoBase>>& gizmos,
               const GizmoBoxTree* tree, const WorldPoint& start, const WorldPoint& end, double rayTime);
  ~FogRayWalker();
  FogRayWalker(const FogRayWalker&) = delete;
  FogRayWalker& operator=(const FogRayWalker&) = delete;

  // The next stretch into `out` (its gizmo list's room reused); false when
  // there is none.
  bool nextSegment(FogSegment& out);

  // Gizmos asked for their crossings so far.
  int gizmosMet() const { return met; }

 private:
  struct Active {
    double t0, t1;
    int gizmo;
    WorldPoint entry, exit;
  };
  // Meets the next leaf; false when the walk is over.
  bool advance();
  void meet(int gizmo);
  // The point of a boundary at distance t (of a crossing that has it).
  WorldPoint pointAt(double t) const;

  FogSegmentPool& pool;
  const std::vector<std::unique_ptr<KEFGizmoInfoBase>>& gizmos;
  const GizmoBoxTree* tree;
  WorldPoint start, end;
  double rayTime;
  double length = 0;
  GizmoBoxTree::Walk walk;
  bool useTree = false, walked = false;
  // How far the leaves met reach, in world distance from start.
  double reached = 0;
  double pos = 0;  // the end of the last stretch handed out
  WorldPoint posPoint;
  bool started = false;
  Active active[kActiveSlots];
  int activeCount = 0;
  int met = 0;
};

}  // namespace KaloFog
