// The point lights a glowing grid emits, as one light of the renderer:
// their selection table, the packs that cull whole groups of them at a
// shading point, the direct light they deliver (summed exactly or
// estimated adaptively), the photons they emit and the samplers they hand
// the renderer's light-sampling framework.
//
// Everything is filled between frames (lights, packs, probabilities,
// settings) and only read while rendering; the per-thread samplers and
// pools are indexed by the context's thread index and touched without
// locks.
#pragma once

#include <cstdint>
#include <memory>

#include "controls/iarray.h"
#include "kalo/lights.h"
#include "kalo/lightsampler.h"
#include "kalo/sampling.h"
#include "kutils/blockpool.h"
#include "kutils/color.h"
#include "kutils/locks.h"
#include "kutils/table.h"
#include "volumeshader/alight.h"
#include "volumeshader/sortrange.h"

class LightDesc;
class VolumeShader;

// One group of neighbouring emitted lights.
struct ALightPack {
  float maxIntensity = 0;  // largest mean colour of its lights
  // Corner k takes the maximum x when k >= 4, the maximum y when k % 4 is
  // 2 or 3, the maximum z when k is odd.
  float corners[8][3] = {};
  float maxRadius = 0;
  int first = 0, last = -1;  // inclusive range in the light list
};

// Groups lights into packs of at most 101 (leaves of 50-light halves),
// splitting on x, y, z by turns; the half with the larger coordinates
// first. Reorders the lights.
class BuildLightPacks {
 public:
  BuildLightPacks(ALight* lights, int count, iArray<ALightPack, int, 0>& packs)
      : lights(lights), count(count), packs(packs) {}
  void build(int index, int n, int depth);
  bool goesAfter(const ALight& a, const ALight& b) const { return a.position[axis] < b.position[axis]; }

  ALight* lights;
  int count;
  int axis = 0;
  int leafLimit = 50;
  iArray<ALightPack, int, 0>& packs;

 private:
  void emit(int index, int n);
};

class TorvinEmLights : public KUtils::LightInterface {
 public:
  struct LightProb {
    float cdf = 0;
    float prob = 0;
  };

  // What both point samplers share: the falloff, the candidates of one
  // shading point and the choice among them.
  class PointSampler {
   public:
    struct Candidate {
      const ALight* light = nullptr;
      float dir[3] = {0, 0, 0};
      float dist = 0;
      float scale = 0;
      float cdf = 0;
      float weight = 0;
    };
    float falloff(float distance) const;
    // Refills the candidates for `position` (throws KUtils::ExceptionMsg
    // when the table cannot be had).
    void gather(const KUtils::KaloContext& rc);
    // The candidate for a uniform u (chance weight / total), or null.
    const Candidate* pickCandidate(float u) const;

    int falloffMode = 2;
    float radius = 0;
    double position[3] = {0, 0, 0};
    TorvinEmLights* owner = nullptr;
    KUtils::Table<Candidate, 100> candidates{100};
    double total = 0;
  };

  // The sampler the renderer's light-sampling framework drives; one per
  // shading point, from the calling thread's pool.
  class PointLightSampler : public KUtils::LightSampler, public PointSampler {
   public:
    KUtils::KaloContext* initPoint(KUtils::KaloContext& rc, KUtils::BRDFSampler& brdf, float& samplerValue,
                                   int& lightFlags) override;
    int generateSample(KUtils::KaloContext& rc, KUtils::KaloContext& shadowCtx, float u) override;
    void getSampleLight(KUtils::KaloContext& shadowCtx, KUtils::LightSample& sample) override;
    float getLightContribution(KUtils::KaloContext&) override { return 1e18f; }

    int samplingParam = -1;
    const Candidate* selected = nullptr;
    bool traceShadows = false;
  };
  using SamplerPool = KUtils::LockedObjectPool<PointLightSampler>;

  // The sampler of illuminate's adaptive estimate (and the running sum of
  // its exact one); one per render thread.
  class PointShadowSampler : public KUtils::AdaptiveColorSampler, public PointSampler {
   public:
    KUtils::Color sample(KUtils::KaloContext& ctx, KUtils::KaloContext& shadowCtx, float u) override;
    void multiplyLight(float factor) override;

    KUtils::BRDFSampler* brdf = nullptr;
    KUtils::Color sum{0, 0, 0};
  };

  TorvinEmLights();
  ~TorvinEmLights() override;
  TorvinEmLights(const TorvinEmLights&) = delete;
  TorvinEmLights& operator=(const TorvinEmLights&) = delete;

  InterfaceID getInterfaceID() override { return kInterfaceId; }
  const char* getInterfaceName() override { return "EXT_LIGHT"; }
  PluginBase* getPlugin() override { return nullptr; }
  KUtils::Color illuminate(KUtils::KaloContext& rc, KUtils::BRDFSampler& brdf, KUtils::IrradSample* sample,
                           int flags) override;
  int getNumPhotons() override { return photonSubdivs * photonSubdivs; }
  void emitPhoton(KUtils::KaloContext& rc, float scale) override;
  void queryRange(float& lo, float& hi) override { lo = hi = 1e18f; }
  float queryFloat(int) override { return 0.5f; }
  KUtils::LightSampler* newLightSampler(KUtils::KaloContext& rc) override;
  void releaseLightSampler(KUtils::KaloContext& rc, KUtils::LightSampler* s) override;
  int queryFlag(int) override { return 1; }
  // Registration takes the lock: channels may be registered while other
  // threads shade.
  void addRenderChannel(int id) override;
  int getRenderChannelsCount() override;
  int getRenderChannel(int i) override;
  // Whether the lights light this context at all (the host light answers).
  virtual bool appliesAt(const KUtils::KaloContext& rc);
  // The grid that emits the lights, none by default.
  virtual VolumeShader* getEmittingShader() { return nullptr; }
  // The host light the shadow rays and photons are marked with (the
  // atmospheric tells by it which lights traced a ray); none by default.
  virtual LightDesc* hostLight() { return nullptr; }

  // Whether the context shades the emitting grid itself.
  bool shadesEmitter(const KUtils::KaloContext& rc);

  void buildLightPacks();
  void buildLightProbs();
  // The first light whose cdf is at least u, with its probability; null
  // without lights.
  const ALight* chooseLight(float u, float& prob) const;

  // Per-thread state for `threads` render threads: shadow samplers and
  // sampler pools. Grows (never shrinks) when a later frame reports more
  // threads; call outside the parallel part.
  void prepareThreads(int threads);
  int threadCount() const { return threadSlots; }
  PointShadowSampler* shadowSampler(int thread);
  SamplerPool* samplerPool(int thread);

  static constexpr InterfaceID kInterfaceId = 0x77780005;
  // Pooled samplers are made this many at a time.
  static constexpr int kSamplersPerBlock = 32;

  iArray<ALight, int, 0> lights{0, 4};
  iArray<ALightPack, int, 0> packs{0, 4};
  iArray<LightProb, int, 0> probs{0, 4};
  int samplingParam = -1;
  int samplingMode = 1;
  float cutoff = 0.01f;
  int subdivs = 16;
  int photonSubdivs = 1500;
  int selfShadow = 0;
  int falloff = 2;
  float photonMult = 1;
  float selfMult = 1;
  float mult = 1;
  // Photons start at times over the motion-blur interval when set, with
  // ramps of width 1 - shutterEfficiency.
  int photonTimeSampling = 0;
  double shutterEfficiency = 1.0;

 private:
  KUtils::Table<int, 100> channels{100};
  KUtils::CriticalSection channelLock;
  std::unique_ptr<PointShadowSampler[]> shadowSamplers;
  std::unique_ptr<std::unique_ptr<SamplerPool>[]> samplerPools;
  int threadSlots = 0;
};

// The start time of a photon over the motion-blur interval for a uniform
// u: a trapezoid with ramps of width 1 - e (e the shutter efficiency), u
// itself for e >= 0.999999.
double photonTime(double e, double u);
