// Occlusion around a shading point within a radius, integrated by the
// core's adaptive sampling: ambient occlusion about a normal (mode 0), or
// occlusion of a glossy reflection lobe (modes 1 to 3). Built on the
// caller's stack for one point; the accumulated occlusion is read after
// the integration.
#pragma once

#include <cstdint>
#include <vector>

#include "kalo/sampling.h"
#include "kutils/color.h"
#include "kutils/vector.h"

namespace KUtils {

class KaloContext;

// Object ids, sorted ascending, and whether membership is inverted.
struct DirtIdList {
  std::vector<std::int32_t> ids;
  int inverted = 0;

  bool empty() const { return ids.empty(); }
  // Binary search; the inverted flag negates the answer.
  bool contains(std::int32_t id) const;
};

class DirtSampler : public AdaptiveColorSampler {
 public:
  // The list mode is forced to 0 when the occluder list is empty.
  DirtSampler(const DirtIdList* receivers, const DirtIdList* occluders, int listMode);

  void init(const KaloContext& rc, const Vector& normal, float radius, float spread, int onlySelf, float falloff,
            float side, int occluderTransparency, const Vector& position, const Color& occludedColor,
            const Color& unoccludedColor, bool traceThrough, int ignoreSelf, int mode, int environment,
            int passExcluded);

  Color sample(KaloContext& rc, KaloContext& nrc, float u) override;
  void multiplyLight(float factor) override { occlusion *= factor; }

  // The direction a sample value and azimuth value give (before the
  // rejection by side), for the point rc.
  Vector direction(const KaloContext& rc, float u, float azimuth) const;

  float getOcclusion() const { return occlusion; }
  const Vector& axisU() const { return U; }
  const Vector& axisV() const { return V; }
  const Vector& axisW() const { return W; }
  const Vector& getOrigin() const { return origin; }
  // Set by the last sample: 0 when its direction was rejected.
  float lastValidity() const { return validity; }
  // Each sample draws its own azimuth while this is negative.
  float storedAzimuth = -1.0f;
  // Whether the id lists hold the objects' render ids (the dirt map's node
  // lists) rather than their geometry ids.
  bool listsHoldRenderIds = false;
  // The renderer's transparency depth: how many segments a trace-through
  // ray follows.
  int transparencyDepth = 50;

 private:
  // The hit's weight as an occluder (0: it does not occlude).
  float occluderWeight(const KaloContext& rc, int hitObject, double dist) const;

  float radius = 0, spread = 0, falloff = 0;
  int onlySelf = 0, ignoreSelf = 0;
  float side = 1.0f;
  int occluderTransparency = 0;
  Vector origin{0, 0, 0};
  bool traceThrough = false;
  int mode = 0;
  int environment = 0, passExcluded = 0;
  float occlusion = 0.0f;
  float validity = 1.0f;
  Color occluded{0, 0, 0}, unoccluded{1, 1, 1};
  Vector U{1, 0, 0}, V{0, 1, 0}, W{0, 0, 1};
  const DirtIdList* receivers;
  const DirtIdList* occluders;
  int listMode;
};

// The core's adaptive integration of the sampler with `count` samples.
Color integrateAdaptive(DirtSampler& sampler, KaloContext& rc, KaloContext& nrc, int count, int seedId);

constexpr int kOcclusionSeedId = 16393302;

}  // namespace KUtils
