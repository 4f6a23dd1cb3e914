#include "fogshading.h"

#include <algorithm>
#include <cmath>

#include "fograywalker.h"
#include "fogsegments.h"
#include "max/shading/imtl.h"
#include "texturesampler.h"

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

bool needsMarching(const FogFrameSettings& s, const FogSegment& seg,
                   const std::vector<std::unique_ptr<KEFGizmoInfoBase>>& gizmos) {
  if (s.maps.any()) return true;
  for (int g : seg.gizmos)
    if (gizmos[size_t(g)]->falloffRadius >= 1e-6f) return true;
  return false;
}

// A map's colour over a base: base (1 - a amount) + rgb amount.
Color mixTexture(TextureSampler& ts, Texmap* map, const Color& base, float amount) {
  if (!map || std::fabs(amount) < 1e-6f) return base;
  const AColor m = map->EvalColor(ts);
  return base * (1.0f - m.a * amount) + Color(m.r, m.g, m.b) * amount;
}

// The fade applied to a density: mode 0 multiplies, mode 1 adds the fade
// less one (never below 0).
double applyFalloff(const FogFrameSettings& s, double w, float fade) {
  return (s.falloffMode == 1 ? std::max(0.0, w + double(fade) - 1.0) : w * double(fade)) * double(s.extinction);
}

WorldPoint lerp(const WorldPoint& a, const WorldPoint& b, double f) {
  return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f};
}

void placeSampler(TextureSampler& ts, const WorldPoint& p) { ts.point = Point3(float(p.x), float(p.y), float(p.z)); }

// The mean extinction of the density map over S..E (n points).
double averageTextureDensity(const FogFrameSettings& s, TextureSampler& ts, const WorldPoint& a, const WorldPoint& b,
                             int n, double jitter, float fade) {
  double sum = 0.0;
  for (int k = 0; k < n; k++) {
    placeSampler(ts, lerp(a, b, (jitter + k) / n));
    // (A map below 0 makes no negative extinction: the fog would add light.)
    const double w = (double(s.maps.density->EvalMono(ts)) - 1.0) * double(s.maps.densityAmount) + 1.0;
    sum += applyFalloff(s, std::max(0.0, w), fade);
  }
  return sum / n;
}

// The mean of a mixed map colour over S..E (n points).
Color averageTextureColor(TextureSampler& ts, Texmap* map, const WorldPoint& a, const WorldPoint& b, int n,
                          double jitter, const Color& base, float amount) {
  Color sum(0.0f, 0.0f, 0.0f);
  for (int k = 0; k < n; k++) {
    placeSampler(ts, lerp(a, b, (jitter + k) / n));
    sum += mixTexture(ts, map, base, amount);
  }
  return sum * (1.0f / float(n));
}

// One marched stretch: colour and transmittance of [t0, t1] of the ray.
// With a free-flight value u in [0, 1) (and not for shadows) the stretch
// takes one sample instead: it scatters where its transmittance falls to u,
// sending that point's light with nothing let through, or lets everything
// through with no light of its own; on average the march's result.
void marchSegment(const FogFrameSettings& s, const std::vector<std::unique_ptr<KEFGizmoInfoBase>>& gizmos,
                  const FogSegment& seg, const WorldPoint& start, const double dir[3], bool shadow,
                  const PointLightFn& pointLight, Color& color, float& through, const DeepFn& deep, int& fragments,
                  float freeFlight, const StepValueFn& stepValue) {
  const bool single = !shadow && freeFlight >= 0.0f;
  double stretchT = 1.0;  // the stretch's transmittance so far, for the free flight
  const double h0 = s.stepSize;
  const auto at = [&](double t) {
    return WorldPoint{start.x + dir[0] * t, start.y + dir[1] * t, start.z + dir[2] * t};
  };
  const FogMaps& maps = s.maps;
  const bool densityTex = maps.hasDensity();
  const bool colorTex = !shadow && maps.hasColor(), emissionTex = !shadow && maps.hasEmission();
  const int n = std::max(1, maps.textureSamples);
  TextureSampler ts(nullptr, nullptr, maps.time);
  double tPrev = seg.t0;
  double tNext = std::ceil(seg.t0 / h0) * h0;
  if (tNext < seg.t0 + 1e-6) tNext = seg.t0 + h0;
  tNext = std::min(tNext, seg.t1);
  // The steps a stretch of this length has on the grid, for the step
  // values' sequence.
  const int steps = std::max(1, int(std::ceil(seg.length() / h0)));
  for (int step = 0; step < s.maxSteps; step++) {
    const double u = stepValue ? std::clamp(double(stepValue(step, steps)), 0.0, 1.0) : 0.5;
    const double tS = (1.0 - u) * tPrev + u * tNext, h = tNext - tPrev;
    // (The fade is taken at the step's middle, the light at its point.)
    const WorldPoint mid = at(0.5 * (tPrev + tNext)), p = at(tS), a = at(tPrev), b = at(tNext);
    double density = 0.0, weights = 0.0;
    Color emission(0.0f, 0.0f, 0.0f), albedo(0.0f, 0.0f, 0.0f);
    for (int g : seg.gizmos) {
      const KEFGizmoInfoBase& gz = *gizmos[size_t(g)];
      const float fade = gizmoFade(gz, mid);
      if (densityTex || colorTex || emissionTex) {
        // (Each gizmo's maps are read in that gizmo's own space.)
        ts.reset(&gz.worldToGizmo, &gz.localBox, maps.time);
        ts.SetView(Point3(float(dir[0]), float(dir[1]), float(dir[2])));
        ts.SetNormal(Point3(float(-dir[0]), float(-dir[1]), float(-dir[2])));
      }
      const double d = densityTex ? averageTextureDensity(s, ts, a, b, n, u, fade) : applyFalloff(s, 1.0, fade);
      Color e = s.emissionColor, c = s.fogColor;
      if (emissionTex) e = averageTextureColor(ts, maps.emission, a, b, n, u, s.emissionColor, maps.emissionAmount);
      if (colorTex) c = averageTextureColor(ts, maps.color, a, b, n, u, s.fogColor, maps.colorAmount);
      if (s.mergeMode == kBlend) {
        density = std::max(density, d);
        emission += e * float(d);
      } else {
        density += d;
        emission += e;
      }
      albedo += c * float(d);
      weights += d;
    }
    if (weights > 0.0) {
      albedo = albedo * float(1.0 / weights);
      if (s.mergeMode != kBlend) emission = emission * float(1.0 / weights);
    }
    const float tau = float(std::exp(-density * h));
    if (single) {
      const double after = stretchT * double(tau);
      if (double(freeFlight) >= after && double(freeFlight) < stretchT) {
        // Scattered in this step, where the transmittance reaches u.
        const double v = (double(freeFlight) - stretchT) / (after - stretchT);
        const WorldPoint q = at(tPrev + v * h);
        Color light = emission;
        if (pointLight) light += pointLight(q, albedo, density, 1.0);
        color += light * through;
        through = 0.0f;
        return;
      }
      stretchT = after;
      if (tNext >= seg.t1 - 1e-6) break;
      tPrev = tNext;
      tNext = std::min(seg.t1, tNext + h0);
      continue;
    }
    if (!shadow) {
      Color light = emission;
      if (pointLight && tau < 0.999999f)
        light += pointLight(p, albedo, density, std::exp(-weights * (tS - tPrev)) * seg.length() * weights);
      if (deep && !(tau > 0.999999f)) deep(p, light, tau, through, ++fragments);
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
                       const PointLightFn& pointLight, const GizmoBoxTree* tree, const DeepFn& deep,
                       const FreeFlightFn& freeFlight, double rayTime, const StepValueFn& stepValue,
                       FogSegmentPool* pool) {
  // The render thread's pool, or one of this call's own.
  std::unique_ptr<FogSegmentPool> own;
  if (!pool) own = std::make_unique<FogSegmentPool>();
  FogSegmentPool& p = pool ? *pool : *own;
  // The stretches front to back, each as soon as nothing farther on can
  // cut it: a ray whose light is used up stops walking.
  FogRayWalker walk(p, gizmos, tree, start, end, rayTime);
  FogResult total;
  float through = 1.0f;
  int fragments = 0;
  const double dir[3] = {end.x - start.x, end.y - start.y, end.z - start.z};
  const double length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
  FogSegment& seg = p.current;
  while (walk.nextSegment(seg)) {
    if (!(seg.length() > 1e-6)) continue;
    if ((deep && !shadow) || needsMarching(s, seg, gizmos)) {
      const double unit[3] = {length > 0 ? dir[0] / length : 0, length > 0 ? dir[1] / length : 0,
                              length > 0 ? dir[2] / length : 0};
      marchSegment(s, gizmos, seg, start, unit, shadow, pointLight, total.color, through, deep, fragments,
                   freeFlight && !deep ? freeFlight() : -1.0f, stepValue);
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
