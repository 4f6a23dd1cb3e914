#include "sheetbsdf.h"

#include <cstring>

#include "kalo/context.h"
#include "kalo/scratchchannels.h"

namespace KaloTwoSided {

namespace {

// The sheet whose call is running on this thread, innermost first, and the
// waves handed out so far.
thread_local const MyLayeredBSDF* runningSheet = nullptr;
thread_local std::uint64_t wavesStarted = 0;

template <class T>
bool sameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

}  // namespace

// One call into a sheet: nested in its parent's wave when a sheet holding
// it as a face is the caller, else the start of a wave of its own (a call
// from the core, or from a leaf's shading of another point).
class SheetCall {
 public:
  explicit SheetCall(MyLayeredBSDF& s) : sheet(s), caller(runningSheet), savedWave(s.activeWave) {
    nested = caller && caller->holdsFace(&s);
    wave = nested ? caller->activeWave : ++wavesStarted;
    s.activeWave = wave;
    runningSheet = &s;
  }
  ~SheetCall() {
    runningSheet = caller;
    sheet.activeWave = savedWave;
  }
  SheetCall(const SheetCall&) = delete;
  SheetCall& operator=(const SheetCall&) = delete;

  // What this sheet kept in this wave under the same key.
  template <class K, class A>
  bool repeats(MyLayeredBSDF::Kept<K, A>& kept, const K& key) const {
    if (!nested || kept.wave != wave || !sameBits(kept.key, key)) return false;
    sheet.shared++;
    return true;
  }
  template <class K, class A>
  void keep(MyLayeredBSDF::Kept<K, A>& kept, const K& key, const A& answer) const {
    kept.wave = wave;
    kept.key = key;
    kept.answer = answer;
  }

  MyLayeredBSDF& sheet;
  const MyLayeredBSDF* caller;
  std::uint64_t savedWave;
  std::uint64_t wave = 0;
  bool nested = false;
};

bool MyLayeredBSDF::holdsFace(const MyLayeredBSDF* sub) const {
  const KUtils::BSDFSampler* asBSDF = sub;
  const KUtils::BRDFSampler* asBRDF = sub;
  for (int i = 0; i < numLayers; i++)
    if (layers[i].bsdf == asBSDF || layers[i].brdf == asBRDF) return true;
  return false;
}

void MyLayeredBSDF::forgetAnswers() {
  diffuseColor.wave = lightMultiplier.wave = diffuseNormal.wave = evaluated.wave = 0;
  multiplied.wave = finished.wave = selfIllum.wave = untracedSelfIllum.wave = traced.wave = 0;
  brdfKnown = false;
  brdf = nullptr;
  irradianceMap = -1;
  activeWave = 0;
}

void MyLayeredBSDF::dropKept() {
  if (tracedChannels && channelManager) channelManager->deleteFragment(tracedChannels);
  tracedChannels = nullptr;
  channelManager = nullptr;
  traced.wave = 0;
}

KUtils::BRDFSampler* MyLayeredBSDF::getBRDF(KUtils::BSDFSide side) {
  if (brdfKnown && brdfSide == side) return brdf;
  SheetCall call(*this);
  brdf = TwoSidedBSDF::getBRDF(side);
  brdfSide = side;
  brdfKnown = true;
  irradianceMap = -1;
  return brdf;
}

int MyLayeredBSDF::getUseIrradianceMap() {
  if (irradianceMap < 0) {
    SheetCall call(*this);
    irradianceMap = TwoSidedBSDF::getUseIrradianceMap();
  }
  return irradianceMap;
}

KUtils::Color MyLayeredBSDF::getDiffuseColor(KUtils::Color& lightMult) {
  SheetCall call(*this);
  const ColorIn key{lightMult};
  if (call.repeats(diffuseColor, key)) {
    lightMult = diffuseColor.answer.out;
    return diffuseColor.answer.result;
  }
  const KUtils::Color r = TwoSidedBSDF::getDiffuseColor(lightMult);
  call.keep(diffuseColor, key, ColorOut{r, lightMult});
  return r;
}

KUtils::Color MyLayeredBSDF::getLightMult(KUtils::Color& lightMult) {
  SheetCall call(*this);
  const ColorIn key{lightMult};
  if (call.repeats(lightMultiplier, key)) {
    lightMult = lightMultiplier.answer.out;
    return lightMultiplier.answer.result;
  }
  const KUtils::Color r = TwoSidedBSDF::getLightMult(lightMult);
  call.keep(lightMultiplier, key, ColorOut{r, lightMult});
  return r;
}

KUtils::Vector MyLayeredBSDF::getDiffuseNormal(const KUtils::KaloContext& rc) {
  SheetCall call(*this);
  const NormalKey key{rc.normal};
  if (call.repeats(diffuseNormal, key)) return diffuseNormal.answer;
  const KUtils::Vector n = TwoSidedBSDF::getDiffuseNormal(rc);
  call.keep(diffuseNormal, key, n);
  return n;
}

KUtils::Color MyLayeredBSDF::eval(const KUtils::KaloContext& rc, const KUtils::Vector& direction,
                                  KUtils::Color& lightColor, KUtils::Color& secondLightColor, float lightProbability,
                                  int flags) {
  SheetCall call(*this);
  const EvalKey key{direction, rc.normal, lightColor, secondLightColor, lightProbability, flags};
  if (call.repeats(evaluated, key)) {
    lightColor = evaluated.answer.light;
    secondLightColor = evaluated.answer.secondLight;
    return evaluated.answer.result;
  }
  const KUtils::Color r = TwoSidedBSDF::eval(rc, direction, lightColor, secondLightColor, lightProbability, flags);
  call.keep(evaluated, key, EvalAnswer{r, lightColor, secondLightColor});
  return r;
}

// The two calls below change the faces' state: a face reached twice in one
// wave takes them once, as it would if it were not shared.
void MyLayeredBSDF::multiplyLight(float factor) {
  SheetCall call(*this);
  const FloatKey key{factor};
  if (call.repeats(multiplied, key)) return;
  TwoSidedBSDF::multiplyLight(factor);
  call.keep(multiplied, key, Nothing{});
}

void MyLayeredBSDF::lightFinished(int flag) {
  SheetCall call(*this);
  const IntKey key{flag};
  if (call.repeats(finished, key)) return;
  TwoSidedBSDF::lightFinished(flag);
  call.keep(finished, key, Nothing{});
}

KUtils::Color MyLayeredBSDF::getSelfIllumination(const KUtils::KaloContext& rc) {
  SheetCall call(*this);
  const NormalKey key{rc.normal};
  if (call.repeats(selfIllum, key)) return selfIllum.answer;
  const KUtils::Color c = TwoSidedBSDF::getSelfIllumination(rc);
  call.keep(selfIllum, key, c);
  return c;
}

KUtils::Color MyLayeredBSDF::getUntracedSelfIllumination(const KUtils::KaloContext& rc) {
  SheetCall call(*this);
  const NormalKey key{rc.normal};
  if (call.repeats(untracedSelfIllum, key)) return untracedSelfIllum.answer;
  const KUtils::Color c = TwoSidedBSDF::getUntracedSelfIllumination(rc);
  call.keep(untracedSelfIllum, key, c);
  return c;
}

namespace {
const float kOne[3] = {1.0f, 1.0f, 1.0f};
}  // namespace

void MyLayeredBSDF::traceForward(KUtils::KaloContext& rc, int doDiffuse) {
  SheetCall call(*this);
  // Called by the core: straight through, nothing to share with.
  if (!call.nested) {
    TwoSidedBSDF::traceForward(rc, doDiffuse);
    return;
  }
  const TraceKey key{rc.pathWeight, rc.normal, doDiffuse};
  KUtils::RenderChannelSink* outer = rc.channels;
  const bool withChannels = outer && outer->manager() && outer->fragment();
  if (withChannels == (tracedChannels != nullptr) && call.repeats(traced, key)) {
    rc.result = traced.answer;
    if (withChannels) {
      // The channels the first trace wrote go where this one's would:
      // into the parent's scratch, as the trace itself adds them.
      KUtils::ScratchChannels again(outer);
      if (KUtils::RenderChannelSink* s = again.get()) s->fragment()->accumulate(*tracedChannels, kOne, 0);
      again.addInto(KUtils::Color(1.0f));
    }
    return;
  }
  if (!withChannels) {
    if (tracedChannels) dropKept();
    TwoSidedBSDF::traceForward(rc, doDiffuse);
    call.keep(traced, key, rc.result);
    return;
  }
  // Traced into a scratch of its own, copied aside before it is added to
  // the parent's, so that a repeat can add the same.
  KUtils::ScratchChannels first(outer);
  KUtils::RenderChannelSink* s = first.get();
  rc.channels = s ? s : outer;
  TwoSidedBSDF::traceForward(rc, doDiffuse);
  rc.channels = outer;
  if (tracedChannels && channelManager != outer->manager()) dropKept();
  if (!tracedChannels && s) {
    channelManager = outer->manager();
    tracedChannels = channelManager->newFragment();
  }
  if (s && tracedChannels) {
    tracedChannels->clear(0);
    tracedChannels->accumulate(*s->fragment(), kOne, 0);
    call.keep(traced, key, rc.result);
  } else {
    traced.wave = 0;
  }
  first.addInto(KUtils::Color(1.0f));
}

}  // namespace KaloTwoSided
