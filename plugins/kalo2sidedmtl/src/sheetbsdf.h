// The pooled BSDF of the two-sided material, and how sheets nested in
// sheets share their answers within one call.
//
// A sheet inside a sheet is one object per face (the material shares
// repeated requests at one shading point), but both faces of its parent
// call it, so every call into the top sheet still reached the faces below
// twice per level: exponential work in the depth. Within one call from
// outside (a "wave"), a sheet asked the same thing again by another of its
// parents, with the same arguments bit for bit and the context as it was,
// answers what it answered the first time: what the repeated call would
// have computed, now without computing it. A call from anywhere but a
// parent sheet starts a new wave, so nothing kept outlives the call it
// was computed in.
#pragma once

#include <cstdint>

#include "kalo/context.h"
#include "kalo/layered.h"

namespace KUtils {
class Fragment;
class FragmentManager;
}  // namespace KUtils

namespace KaloTwoSided {

class MyLayeredBSDF : public KUtils::TwoSidedBSDF {
 public:
  MyLayeredBSDF() = default;
  ~MyLayeredBSDF() { dropKept(); }
  MyLayeredBSDF(const MyLayeredBSDF&) = delete;
  MyLayeredBSDF& operator=(const MyLayeredBSDF&) = delete;

  // Which side of the surface was hit when it was filled (1 = back).
  int backHit = 0;
  // Holders of this sheet: a request repeated at the same shading point
  // (nested sheets ask their sub-sheets for both faces from both faces)
  // shares the sheet built for the first one.
  int shares = 0;

  // After init: nothing kept from the sheet's previous use.
  void forgetAnswers();
  // Before the sheet goes back to its pool: the kept channels are freed.
  void dropKept();

  KUtils::BRDFSampler* getBRDF(KUtils::BSDFSide side) override;
  KUtils::Color getDiffuseColor(KUtils::Color& lightMult) override;
  KUtils::Color getLightMult(KUtils::Color& lightMult) override;
  KUtils::Vector getDiffuseNormal(const KUtils::KaloContext& rc) override;
  KUtils::Color eval(const KUtils::KaloContext& rc, const KUtils::Vector& direction, KUtils::Color& lightColor,
                     KUtils::Color& secondLightColor, float lightProbability, int flags) override;
  void multiplyLight(float factor) override;
  void lightFinished(int flag) override;
  int getUseIrradianceMap() override;
  void traceForward(KUtils::KaloContext& rc, int doDiffuse) override;
  KUtils::Color getSelfIllumination(const KUtils::KaloContext& rc) override;
  KUtils::Color getUntracedSelfIllumination(const KUtils::KaloContext& rc) override;

  // Calls answered from what was kept (for tests of the sharing).
  std::int64_t sharedAnswers() const { return shared; }

 private:
  friend class SheetCall;
  // True when `sub` is one of this sheet's two faces.
  bool holdsFace(const MyLayeredBSDF* sub) const;

  template <class Key, class Answer>
  struct Kept {
    std::uint64_t wave = 0;  // 0: nothing kept
    Key key{};
    Answer answer{};
  };
  struct ColorIn {
    KUtils::Color in;
  };
  struct ColorOut {
    KUtils::Color result, out;
  };
  struct EvalKey {
    KUtils::Vector direction, normal;
    KUtils::Color light, secondLight;
    float probability;
    int flags;
  };
  struct EvalAnswer {
    KUtils::Color result, light, secondLight;
  };
  struct TraceKey {
    KUtils::Color pathWeight;
    KUtils::Vector normal;
    int doDiffuse;
  };
  struct NormalKey {
    KUtils::Vector normal;
  };
  struct FloatKey {
    float value;
  };
  struct IntKey {
    int value;
  };
  struct Nothing {};

  // The wave of the call running on this sheet (0 when none is).
  std::uint64_t activeWave = 0;
  Kept<ColorIn, ColorOut> diffuseColor, lightMultiplier;
  Kept<NormalKey, KUtils::Vector> diffuseNormal;
  Kept<EvalKey, EvalAnswer> evaluated;
  Kept<FloatKey, Nothing> multiplied;
  Kept<IntKey, Nothing> finished;
  Kept<NormalKey, KUtils::Color> selfIllum, untracedSelfIllum;
  Kept<TraceKey, KUtils::KaloShadeResult> traced;
  // The render channels the kept trace wrote (null when it had none).
  KUtils::Fragment* tracedChannels = nullptr;
  KUtils::FragmentManager* channelManager = nullptr;
  // The sides' BRDFs depend on nothing but the sheet as filled.
  bool brdfKnown = false;
  KUtils::BSDFSide brdfSide{};
  KUtils::BRDFSampler* brdf = nullptr;
  int irradianceMap = -1;  // -1 until asked
  std::int64_t shared = 0;
};

}  // namespace KaloTwoSided
