#include "fogshading.h"

#include <algorithm>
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

float gizmoFade(const KEFGizmoInfoBase& g, const WorldPoint& p) {
  const float r = g.falloffRadius;
  if (r < 1e-6f) return 1.0f;
  const float d = g.distanceToBoundary(p, r);
  const float x = d > 0.0f ? std::min(d, r) : r;
  return x < r ? x / r : 1.0f;
}

namespace {

bool needsMarching(const FogSegment& seg, const std::vector<std::unique_ptr<KEFGizmoInfoBase>>& gizmos) {
  for (int g : seg.gizmos)
    if (gizmos[size_t(g)]->falloffRadius >= 1e-6f) return true;
  return false;
}

// One marched stretch: colour and transmittance of [t0, t1] of the ray.
void marchSegment(const FogFrameSettings& s, const std::vector<std::unique_ptr<KEFGizmoInfoBase>>& gizmos,
                  const FogSegment& seg, const WorldPoint& start, const double dir[3], bool shadow,
                  const PointLightFn& pointLight, Color& color, float& through) {
  const double h0 = s.stepSize;
  const auto at = [&](double t) {
    return WorldPoint{start.x + dir[0] * t, start.y + dir[1] * t, start.z + dir[2] * t};
  };
  double tPrev = seg.t0;
  double tNext = std::ceil(seg.t0 / h0) * h0;
  if (tNext < seg.t0 + 1e-6) tNext = seg.t0 + h0;
  tNext = std::min(tNext, seg.t1);
  for (int step = 0; step < s.maxSteps; step++) {
    const double ts = 0.5 * (tPrev + tNext), h = tNext - tPrev;
    const WorldPoint p = at(ts);
    double density = 0.0, weights = 0.0;
    Color emission(0.0f, 0.0f, 0.0f), albedo(0.0f, 0.0f, 0.0f);
    for (int g : seg.gizmos) {
      const float fade = gizmoFade(*gizmos[size_t(g)], p);
      const double d = (s.falloffMode == 1 ? std::max(0.0f, fade) : fade) * double(s.extinction);
      if (s.mergeMode == kBlend) {
        density = std::max(density, d);
        emission += s.emissionColor * float(d);
      } else {
        density += d;
        emission += s.emissionColor;
      }
      albedo += s.fogColor * float(d);
      weights += d;
    }
    if (weights > 0.0) {
      albedo = albedo * float(1.0 / weights);
      if (s.mergeMode != kBlend) emission = emission * float(1.0 / weights);
    }
    const float tau = float(std::exp(-density * h));
    if (!shadow) {
      Color light = emission;
      if (pointLight && tau < 0.999999f) light += pointLight(p, albedo);
      color += light * ((1.0f - tau) * through);
    }
    through *= tau;
    if (tNext >= seg.t1 - 1e-6) break;
    if (through < s.cutoffThreshold) {
      through = 0.0f;
      break;
    }
    tPrev = tNext;
    tNext = std::min(seg.t1, tNext + h0);
  }
}

}  // namespace

FogResult shadeSegment(const FogFrameSettings& s, const std::vector<std::unique_ptr<KEFGizmoInfoBase>>& gizmos,
                       const WorldPoint& start, const WorldPoint& end, bool shadow, const ScatterFn& scatter,
                       const PointLightFn& pointLight, const GizmoBoxTree* tree) {
  std::vector<FogCrossing> crossings;
  double hits[128];
  const auto clip = [&](size_t i) {
    const int n = gizmos[i]->intersect(start, end, hits, 128);
    for (int k = 0; k + 1 < n; k += 2) crossings.push_back({hits[k], hits[k + 1], int(i)});
  };
  if (tree && !tree->empty()) {
    std::vector<int> candidates;
    tree->query(start, end, candidates);
    for (int i : candidates) clip(size_t(i));
  } else {
    for (size_t i = 0; i < gizmos.size(); i++) clip(i);
  }
  FogResult total;
  float through = 1.0f;
  const double dir[3] = {end.x - start.x, end.y - start.y, end.z - start.z};
  const double length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
  for (const FogSegment& seg : splitCrossings(std::move(crossings))) {
    if (!(seg.length() > 1e-6)) continue;
    if (needsMarching(seg, gizmos)) {
      const double unit[3] = {length > 0 ? dir[0] / length : 0, length > 0 ? dir[1] / length : 0,
                              length > 0 ? dir[2] / length : 0};
      marchSegment(s, gizmos, seg, start, unit, shadow, pointLight, total.color, through);
      if (through < s.cutoffThreshold) {
        through = 0.0f;
        break;
      }
      continue;
    }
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
