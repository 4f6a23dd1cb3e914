// The core's concrete shading context and the per-thread context stacks.
#pragma once

#include <cstdint>
#include <memory>
#include <typeinfo>
#include <vector>

#include "kalo/brdf.h"
#include "kalo/channelsink.h"
#include "kalo/interface.h"
#include "kalo/scene.h"
#include "kutils/color.h"
#include "sampling/dmc.h"

namespace KUtils {

struct FrameState;
class CoreThreadData;
struct SceneObject;
struct ShadowWalk;

class ShadingContext final : public KaloInterface {
 public:
  ShadingContext() = default;

  // ---- KaloContext
  void init(KaloThreadData* threadData, KaloCore* core) override;
  void releaseContext() override;
  KaloContext* newSameContext(int mode) override;
  KaloContext* newSpawnContext(int kind, const KUtils::Color& weight, std::uint32_t flags,
                               const Vector& normalOrDir) override;
  KUtils::Color evalLight(BRDFSampler& brdf) override;
  void evalBSDF(BSDFSampler* bsdf, int doDiffuse) override;

  // ---- KaloInterface
  int traceAndShade() override;
  KUtils::Color traceShadow() override;
  int findNearest(std::int64_t skip, KaloHitRecord* hit) override;
  KUtils::Color traceDir(const Vector& dir, const KUtils::Color& filter, std::uint32_t flags, int mode,
                         double maxDist) override;
  void evalEnvironment() override;
  float getDMCValue() override;

  // ---- host face
  TimeValue CurTime() override;
  INode* Node() override;
  int NodeID() override;
  int FaceNumber() override;
  Point3 BarycentricCoords() override;
  Point3 Normal() override;
  void SetNormal(Point3 n) override;
  Point3 OrigNormal() override;
  Point3 GNormal() override;
  Point3 V() override;
  void SetView(Point3 v) override;
  Point3 ReflectVector() override;
  Point3 CamPos() override;
  Point3 P() override;
  Point3 DP() override;
  void DP(Point3& dpdx, Point3& dpdy) override;
  Point3 UVW(int channel) override;
  Point3 DUVW(int channel) override;
  void DPdUVW(Point3 dP[3], int channel) override;
  void sphereUVWBasis(const SceneObject& obj, Point3 dP[3]);
  Point3 PointTo(const Point3& p, RefFrame ito) override;
  Point3 PointFrom(const Point3& p, RefFrame ifrom) override;
  Point3 VectorTo(const Point3& p, RefFrame ito) override;
  Point3 VectorFrom(const Point3& p, RefFrame ifrom) override;
  // Direct and indirect light a white Lambert surface receives here: what a
  // host material multiplies its diffuse colour by.
  ::Color DiffuseIllum() override;

  // ---- the core's own
  // Takes a context from the thread's stack and starts it as a root context
  // (a camera ray) of this frame.
  static ShadingContext* newRoot(CoreThreadData& td, FrameState& frame);
  // Starts this context as a blank root context of the frame on td's
  // thread (newRoot's start, for contexts not from the stack).
  void startRoot(CoreThreadData& td, FrameState& frame);
  // A camera sample without a ray: nothing seen, an empty fragment.
  void noRay();
  FrameState* frame = nullptr;
  CoreThreadData* coreThread = nullptr;
  Vector spawnNormal{0, 0, 1};
  // The ray's time in the shutter interval (0 at its opening, 1 at its
  // close); `time` holds the same instant in host ticks.
  float shutterTime = 0.0f;
  // Object to world and back at the hit (identity for world-space objects).
  KaloTransform toWorld, toObject;
  bool inUse = false;
  // toWorld and toObject are not the identity (an instance's hit set them):
  // a reset or a world-space hit writes them only then.
  bool hasTransforms = false;
  // The sample's fragment this context fills, when it has a channel sink.
  RenderChannelSink sink;

  // The sampler's value of dimension dim at this context's sample index, in
  // its sequence (dmcKey and samplerId), in [0, 1): dmc::sample's. The seeds
  // of each pair of dimensions and its shuffled index are kept while the
  // sequence stays: the samples of a loop draw the same few dimensions at
  // each index in turn.
  float dmcValue(int dim) const {
    DmcCache& k = dmcCache;
    const int pair = dim >> 1;
    // The common case without a call, so that it saves no registers.
    if (std::uint32_t(dim) < std::uint32_t(DmcCache::kDims) && (k.havePair >> pair & 1u) && k.key == dmcKey &&
        k.samplerId == samplerId) [[likely]] {
      DmcCache::Pair& p = k.pairs[pair];
      const std::uint32_t index = std::uint32_t(sampleIndex);
      if (!(k.haveIndex >> pair & 1u) || p.index != index) [[unlikely]] {
        p.index = index;
        p.shuffled = dmc::shuffledIndex(p.shuffleSeed, index);
        k.haveIndex |= 1u << pair;
      }
      return (dim & 1) ? dmc::secondUnit(p.secondSeed, p.shuffled) : dmc::firstUnit(p.firstSeed, p.shuffled);
    }
    return dmcValueFilling(dim);
  }
  // The key the seeds come from: dmcKey mixed with samplerId.
  std::uint64_t sequence() const {
    if (dmcCache.havePair && dmcCache.key == dmcKey && dmcCache.samplerId == samplerId) return dmcCache.sequence;
    return DmcCache::sequenceOf(dmcKey, samplerId);
  }

 private:
  friend struct ShadowWalk;
  void resetToBlank();
  void startChild(ShadingContext& c) const;
  // Starts c as a child of this context's hit (newSpawnContext's work).
  void spawnInto(ShadingContext& c, int kind, const KUtils::Color& weight, std::uint32_t flags,
                 const Vector& normalOrDir) const;
  // The defaults every context starts from.
  static const ShadingContext& blankContext() {
    static const ShadingContext blank;
    return blank;
  }
  void resetTransforms() {
    if (!hasTransforms) return;
    toWorld = KaloTransform();
    toObject = KaloTransform();
    hasTransforms = false;
  }
  void setHit(const SceneObject& obj, int geomId, int primId, float u, float v, double t);
  void shadeHit();
  void shadeWith(BRDFSampler& brdf, int doDiffuse);
  void fillFragment();
  void syncHostFace();
  // dmcValue when something is to be filled in first.
  float dmcValueFilling(int dim) const;

  // Copies of a context start with an empty cache (copying it would cost
  // more than filling it again).
  struct DmcCache {
    static constexpr int kDims = 16;
    struct Pair {
      std::uint32_t shuffleSeed, firstSeed, secondSeed;
      std::uint32_t index, shuffled;
    };
    std::uint64_t key = 0;
    int samplerId = 0;
    // Bit p: pairs[p]'s seeds are filled (0: the sequence is not either);
    // bit p of haveIndex: its shuffled index is that of pairs[p].index.
    std::uint32_t havePair = 0;
    std::uint32_t haveIndex = 0;
    std::uint64_t sequence = 0;
    Pair pairs[kDims / 2] = {};

    DmcCache() = default;
    DmcCache(const DmcCache&) {}
    DmcCache& operator=(const DmcCache&) {
      havePair = 0;
      return *this;
    }
    static std::uint64_t sequenceOf(std::uint64_t dmcKey, int samplerId) {
      return dmc::mixKey(dmcKey, std::uint64_t(std::uint32_t(samplerId)));
    }
    void fill(int pair) {
      if (!havePair) {
        sequence = sequenceOf(key, samplerId);
        haveIndex = 0;
      }
      Pair& p = pairs[pair];
      p.shuffleSeed = dmc::shuffleSeedOf(sequence, pair);
      p.firstSeed = dmc::pointSeedOf(sequence, 2 * pair);
      p.secondSeed = dmc::pointSeedOf(sequence, 2 * pair + 1);
      havePair |= 1u << pair;
      haveIndex &= ~(1u << pair);
    }
  };
  mutable DmcCache dmcCache;
};

// BRDFSampler::getDMCParam, inline for the core's own contexts (the
// exported function is called across the library's interface).
inline float sampleValueOf(const KaloContext& nc, int dim) {
  if (typeid(nc) == typeid(ShadingContext)) return static_cast<const ShadingContext&>(nc).dmcValue(dim);
  return BRDFSampler::getDMCParam(nc, dim);
}

// Per-thread data of the core: the context stack and counters.
class alignas(64) CoreThreadData : public KaloThreadData {
 public:
  explicit CoreThreadData(int index);
  ~CoreThreadData();

  // Contexts of the stack; throws ExceptionMsg past the limit.
  ShadingContext* take() {
    if (freeList.empty()) [[unlikely]]
      grow();
    ShadingContext* c = freeList.back();
    freeList.pop_back();
    c->inUse = true;
    used++;
    return c;
  }
  void give(ShadingContext* c) {
    if (!c || !c->inUse) return;
    c->inUse = false;
    freeList.push_back(c);
    used--;
  }
  int inUse() const { return used; }
  void setLimit(int n) { limit = n; }
  // Gives every context back: after shading code threw out of a bucket,
  // the contexts it held are not coming back on their own.
  void reclaimAll();

  std::uint64_t rays = 0, shadowRays = 0, giRays = 0, cameraSamples = 0;

 private:
  // One more context on the free list.
  void grow();
  std::vector<std::unique_ptr<ShadingContext>> all;
  std::vector<ShadingContext*> freeList;
  int used = 0;
  int limit = 512;
};

}  // namespace KUtils
