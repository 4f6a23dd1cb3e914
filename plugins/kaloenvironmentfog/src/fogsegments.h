// The stretches of a ray inside the fog's gizmos, in ray order and without
// overlaps: where gizmos overlap, the overlap is a stretch of its own that
// knows how many gizmos it lies in.
#pragma once

#include <vector>

namespace KaloFog {

struct FogCrossing {
  double t0 = 0, t1 = 0;  // distances from the segment's start
  int gizmo = -1;         // index in the fog's gizmo table
};

struct FogSegment {
  double t0 = 0, t1 = 0;
  int numGizmos = 0;        // gizmos the stretch lies in
  int firstGizmo = -1;      // the lowest table index among them
  std::vector<int> gizmos;  // their table indices, ascending
  double length() const { return t1 - t0; }
};

// The crossings cut at every entry and exit: [1, 5] and [3, 8] give
// [1, 3] (one gizmo), [3, 5] (two) and [5, 8] (one). Stretches inside no
// gizmo and empty ones are left out.
std::vector<FogSegment> splitCrossings(std::vector<FogCrossing> crossings);

}  // namespace KaloFog
