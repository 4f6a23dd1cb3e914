#include "fogshading.h"

#include <cmath>

#include "fogsegments.h"

namespace KaloFog {

bool isRayAffected(const FogFrameSettings& s, const FogRay& ray) {
  if ((ray.flags & 0x1) && ray.depth == 0 && !s.affectBackground && ray.isBG) return false;
  if ((ray.flags & 0x2) && !s.affectReflections) return false;
  if ((ray.flags & 0x4) && !s.affectRefractions) return false;
  if ((ray.flags & 0x8) && !s.affectShadows) return false;
  if ((ray.flags & 0x10) && !s.affectGI) return false;
  // (Shadow rays from the camera's hits are no camera rays, whatever depth
  // the renderer gives them.)
  if (ray.depth == 0 && !(ray.flags & 0x8) && !s.affectCamera) return false;
  return true;
}

FogResult shadeSegment(const FogFrameSettings& s, const std::vector<std::unique_ptr<KEFGizmoInfoBase>>& gizmos,
                       const WorldPoint& start, const WorldPoint& end, bool shadow, const ScatterFn& scatter) {
  std::vector<FogCrossing> crossings;
  for (size_t i = 0; i < gizmos.size(); i++) {
    FogCrossing c;
    c.gizmo = int(i);
    if (gizmos[i]->clipSegment(start, end, c.t0, c.t1) == 2) crossings.push_back(c);
  }
  FogResult total;
  float through = 1.0f;
  const double dir[3] = {end.x - start.x, end.y - start.y, end.z - start.z};
  const double length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
  for (const FogSegment& seg : splitCrossings(std::move(crossings))) {
    if (!(seg.length() > 1e-6)) continue;
    double sigma = s.extinction;
    if (s.mergeMode != kBlend) sigma *= seg.numGizmos;
    const float t = float(std::exp(-sigma * seg.length()));
    if (!shadow) {
      Color c = s.emissionColor * (1.0f - t);
      if (scatter) {
        const double w = length > 0.0 ? 1.0 / length : 0.0;
        const auto at = [&](double d) {
          return WorldPoint{start.x + dir[0] * d * w, start.y + dir[1] * d * w, start.z + dir[2] * d * w};
        };
        c += scatter(at(seg.t0), at(seg.t1), sigma);
      }
      total.color += c * through;
    }
    through *= t;
    if (through < s.cutoffThreshold) {
      through = 0.0f;
      break;
    }
  }
  total.transmittance = Color(through, through, through);
  return total;
}

}  // namespace KaloFog
