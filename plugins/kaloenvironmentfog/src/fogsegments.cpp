#include "fogsegments.h"

#include <algorithm>

namespace KaloFog {

std::vector<FogSegment> splitCrossings(std::vector<FogCrossing> crossings) {
  std::vector<double> cuts;
  cuts.reserve(crossings.size() * 2);
  for (const FogCrossing& c : crossings)
    if (c.t1 > c.t0) {
      cuts.push_back(c.t0);
      cuts.push_back(c.t1);
    }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<FogSegment> out;
  for (size_t i = 0; i + 1 < cuts.size(); i++) {
    FogSegment s;
    s.t0 = cuts[i];
    s.t1 = cuts[i + 1];
    const double mid = 0.5 * (s.t0 + s.t1);
    for (const FogCrossing& c : crossings)
      if (c.t1 > c.t0 && c.t0 <= mid && mid < c.t1) {
        s.numGizmos++;
        if (s.firstGizmo < 0 || c.gizmo < s.firstGizmo) s.firstGizmo = c.gizmo;
        s.gizmos.push_back(c.gizmo);
      }
    std::sort(s.gizmos.begin(), s.gizmos.end());
    if (s.numGizmos > 0) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace KaloFog
