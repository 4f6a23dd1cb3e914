// The pooled BSDF of the two-sided material, and how sheets nested in
// sheets share their answers within one call.
//
// A sheet inside a sheet is one object per face (the material shares
// repeated requests at one shading point), but both faces of its parent
// call it, so every call into the top sheet still reached the faces below
// twice per level: exponential work in the depth. Within one call from
// outside (a "wave"), a sheet asked again by another of its parents answers
// from what it answered the first time, without calling its faces again:
// - with the same arguments bit for bit, what it answered;
// - with the light scaled (the parents give a face other shares of it),
//   the answer scaled alike, channel by channel: every face's answer is a
//   product of the light it is given, and both lights of an evaluation
//   reach a face through the same shares;
// - a trace is made once, with the path weight of all its parents
//   together (a face's traced colour does not scale with its share; the
//   weight decides only what is worth tracing further), and its answer
//   and render channels given to each.
// A call from anywhere but a parent sheet starts a new wave, so nothing
// kept outlives the call it was computed in.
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
  // After init: the faces' BSDFs that are sheets (null for the others).
  void setSubSheets(MyLayeredBSDF* first, MyLayeredBSDF* second);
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
  // Answers to calls whose result is the light they are given times what
  // the faces make of it: the last few of one wave, for lights in other
  // proportions (a colour share that is 0 in one channel, say).
  template <class Key>
  struct Scalable {
    static constexpr int kSlots = 3;
    struct Slot {
      std::uint64_t wave = 0;  // 0: nothing kept
      Key key{};
      // As asked and answered, and as the faces were given them.
      KUtils::Color in, secondIn, result;
      KUtils::Color givenIn, givenSecond, givenResult;
    } slots[kSlots];
  };
  struct EvalKey {
    KUtils::Vector direction, normal;
    float probability;
    int flags;
  };
  struct TraceKey {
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
  struct Nothing {
    int none = 0;
  };

  // The wave of the call running on this sheet (0 when none is).
  std::uint64_t activeWave = 0;
  Scalable<Nothing> diffuseColor, lightMultiplier;
  Kept<NormalKey, KUtils::Vector> diffuseNormal;
  Scalable<EvalKey> evaluated;
  Kept<FloatKey, Nothing> multiplied;
  Kept<IntKey, Nothing> finished;
  Kept<NormalKey, KUtils::Color> selfIllum, untracedSelfIllum;
  Kept<TraceKey, KUtils::KaloShadeResult> traced;
  // The path weight of every parent's share of this sheet together, for
  // the trace of the wave `weighedWave` (set by the sheet that starts it).
  std::uint64_t weighedWave = 0;
  KUtils::Color pathWeightOfAll{0.0f, 0.0f, 0.0f};
  // The sheet of face i (null for a face of another kind).
  MyLayeredBSDF* sheetFace(int i) const;
  // The faces' BSDFs that are sheets, and their BRDFs as getBRDF found
  // them (known from the materials, where a cast would compare type names
  // for every face of every sheet).
  MyLayeredBSDF* subSheets[2] = {nullptr, nullptr};
  MyLayeredBSDF* faceSheets[2] = {nullptr, nullptr};
  // Sums the path weights of the sheets below this one for `wave`.
  void weighFaces(std::uint64_t wave, const KUtils::Color& pathWeight);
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
