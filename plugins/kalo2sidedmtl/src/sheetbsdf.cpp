#include "sheetbsdf.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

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

// The factor s with now = s * kept for both lights of one channel, where
// there is one. Both lights reach a face through the same shares, so they
// keep their proportion but for rounding. The larger light is scaled by;
// one that has underflowed to a denormal keeps too few bits for that, and
// a channel whose light is normal now is then computed afresh.
bool channelScale(float kept, float keptSecond, float now, float nowSecond, float& s) {
  constexpr float kSlack = 16.0f * FLT_MIN;
  const auto tiny = [](float x) { return std::fabs(x) < FLT_MIN; };
  const auto close = [&](float a, float b) {
    return std::fabs(a - b) <= 1e-4f * std::fmax(std::fabs(a), std::fabs(b)) + kSlack;
  };
  const bool byFirst = std::fabs(kept) >= std::fabs(keptSecond);
  const float base = byFirst ? kept : keptSecond, to = byFirst ? now : nowSecond;
  if (tiny(now) && tiny(nowSecond)) {
    // Light that has underflowed makes less than any sum it joins can
    // hold: scaled where the kept light allows, else nothing.
    s = std::isnormal(base) ? to / base : (kept == now && keptSecond == nowSecond ? 1.0f : 0.0f);
    return std::isfinite(s);
  }
  if (!std::isnormal(base)) return false;
  s = to / base;
  const float otherKept = byFirst ? keptSecond : kept, otherNow = byFirst ? nowSecond : now;
  return std::isfinite(s) && close(otherNow, s * otherKept);
}

// x * 2^e, rounded once as ldexp rounds it (to a denormal or past the
// largest float alike): the product is exact in double, |e| being at most
// the float's exponent range. A multiply, where ldexp is a call into the
// library for every channel of every answer.
inline float timesPowerOfTwo(float x, int e) {
  if (e == 0) return x;
  const std::uint64_t bits = std::uint64_t(1023 + e) << 52;
  double p;
  std::memcpy(&p, &bits, sizeof p);
  return float(double(x) * p);
}

// Sheets in the order their path weights are summed (each before the faces
// it holds), reused from trace to trace.
thread_local std::vector<MyLayeredBSDF*> weighOrder;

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

  // The answer to lights (in, secondIn) from what this sheet kept in this
  // wave under the same key: a kept answer to these very lights, or, channel
  // by channel, one to lights in the same proportion, scaled.
  template <class K>
  bool answers(MyLayeredBSDF::Scalable<K>& kept, const K& key, const KUtils::Color& in, const KUtils::Color& secondIn,
               KUtils::Color& result) const {
    if (!nested || !sheet.additive) return false;
    using Slot = typename MyLayeredBSDF::Scalable<K>::Slot;
    const auto usable = [&](const Slot& k) { return k.wave == wave && sameBits(k.key, key); };
    for (const Slot& k : kept.slots)
      if (usable(k) && sameBits(k.in, in) && sameBits(k.secondIn, secondIn)) {
        result = k.result;
        sheet.shared++;
        return true;
      }
    // Each channel from the kept answer to the most light in it (of the
    // lights as the faces were given them): the scale least rounded.
    for (int c = 0; c < 3; c++) {
      const Slot* best = nullptr;
      float bestScale = 1.0f, most = -1.0f;
      for (const Slot& k : kept.slots) {
        float s = 1.0f;
        const float light = std::fabs(k.givenIn[c]) + std::fabs(k.givenSecond[c]);
        if (light <= most || !usable(k) || !channelScale(k.givenIn[c], k.givenSecond[c], in[c], secondIn[c], s))
          continue;
        best = &k;
        bestScale = s;
        most = light;
      }
      if (!best) return false;
      result[c] = best->givenResult[c] * bestScale;
    }
    sheet.shared++;
    return true;
  }

  // Calls the faces through `faces(in, secondIn)` and keeps the answer.
  // Below the top the faces are given each channel of the lights scaled by
  // a power of two that brings its larger light to [0.5, 1), and the answer
  // is scaled back: the same bits where nothing underflows (a face's answer
  // in a channel is a product of the lights in it), and where the shares
  // below would make a light denormal, an answer precise enough to scale
  // for another parent.
  template <class K, class Faces>
  KUtils::Color computes(MyLayeredBSDF::Scalable<K>& kept, const K& key, const KUtils::Color& in,
                         const KUtils::Color& secondIn, Faces faces) const {
    int e[3] = {0, 0, 0};
    for (int c = 0; c < 3; c++) {
      const float most = std::fmax(std::fabs(in[c]), std::fabs(secondIn[c]));
      if (nested && std::isnormal(most) && most < FLT_MAX) std::frexp(most, &e[c]);
    }
    const auto scaled = [&](const KUtils::Color& x, int sign) {
      return KUtils::Color(timesPowerOfTwo(x.r, sign * e[0]), timesPowerOfTwo(x.g, sign * e[1]),
                           timesPowerOfTwo(x.b, sign * e[2]));
    };
    const KUtils::Color givenIn = scaled(in, -1), givenSecond = scaled(secondIn, -1);
    const KUtils::Color given = faces(givenIn, givenSecond);
    const KUtils::Color result = scaled(given, 1);
    if (!nested) return result;
    // Into a slot of an earlier wave, else over the answer to the least
    // light.
    using Slot = typename MyLayeredBSDF::Scalable<K>::Slot;
    const auto light = [](const Slot& k) {
      float sum = 0.0f;
      for (int c = 0; c < 3; c++) sum += std::fabs(k.in[c]) + std::fabs(k.secondIn[c]);
      return sum;
    };
    Slot* into = nullptr;
    for (Slot& k : kept.slots)
      if (k.wave != wave) {
        into = &k;
        break;
      }
    if (!into) {
      into = &kept.slots[0];
      for (Slot& k : kept.slots)
        if (!(light(k) >= light(*into))) into = &k;
    }
    // Field by field: a whole slot built aside and copied in is read back
    // in wider pieces than it was written, a stall at every answer.
    into->wave = wave;
    into->key = key;
    into->in = in;
    into->secondIn = secondIn;
    into->result = result;
    into->givenIn = givenIn;
    into->givenSecond = givenSecond;
    into->givenResult = given;
    return result;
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

MyLayeredBSDF* MyLayeredBSDF::sheetFace(int i) const { return i >= 0 && i < 2 ? faceSheets[i] : nullptr; }

void MyLayeredBSDF::forgetAnswers() {
  for (Scalable<Nothing>* kept : {&diffuseColor, &lightMultiplier})
    for (auto& k : kept->slots) k.wave = 0;
  for (auto& k : evaluated.slots) k.wave = 0;
  diffuseNormal.wave = multiplied.wave = finished.wave = selfIllum.wave = untracedSelfIllum.wave = traced.wave = 0;
  weighedWave = 0;
  brdfKnown = false;
  brdf = nullptr;
  faceSheets[0] = faceSheets[1] = nullptr;
  irradianceMap = -1;
  activeWave = 0;
}

void MyLayeredBSDF::setSubSheets(MyLayeredBSDF* first, MyLayeredBSDF* second) {
  subSheets[0] = first;
  subSheets[1] = second;
  faceSheets[0] = faceSheets[1] = nullptr;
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
  // The faces that are sheets, as BRDFs: a sheet answers for every side
  // with itself or with nothing.
  for (int i = 0; i < 2; i++) {
    const KUtils::BRDFSampler* asBRDF = subSheets[i];
    faceSheets[i] = i < numLayers && subSheets[i] && layers[i].brdf == asBRDF ? subSheets[i] : nullptr;
  }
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

// The light that passes an additive stack is the light times its
// transparency, whatever the faces answered: set so for every answer.
KUtils::Color MyLayeredBSDF::getDiffuseColor(KUtils::Color& lightMult) {
  SheetCall call(*this);
  const KUtils::Color in = lightMult, none(0.0f);
  if (!additive) return TwoSidedBSDF::getDiffuseColor(lightMult);
  KUtils::Color r;
  if (!call.answers(diffuseColor, Nothing{}, in, none, r))
    r = call.computes(diffuseColor, Nothing{}, in, none,
                      [&](KUtils::Color l, const KUtils::Color&) { return TwoSidedBSDF::getDiffuseColor(l); });
  lightMult = in * stackTransparency;
  return r;
}

KUtils::Color MyLayeredBSDF::getLightMult(KUtils::Color& lightMult) {
  SheetCall call(*this);
  const KUtils::Color in = lightMult, none(0.0f);
  if (!additive) return TwoSidedBSDF::getLightMult(lightMult);
  KUtils::Color r;
  if (!call.answers(lightMultiplier, Nothing{}, in, none, r))
    r = call.computes(lightMultiplier, Nothing{}, in, none,
                      [&](KUtils::Color l, const KUtils::Color&) { return TwoSidedBSDF::getLightMult(l); });
  lightMult = in * stackTransparency;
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
  if (!additive) return TwoSidedBSDF::eval(rc, direction, lightColor, secondLightColor, lightProbability, flags);
  const EvalKey key{direction, rc.normal, lightProbability, flags};
  const KUtils::Color in = lightColor, secondIn = secondLightColor;
  KUtils::Color r;
  if (!call.answers(evaluated, key, in, secondIn, r))
    r = call.computes(evaluated, key, in, secondIn, [&](KUtils::Color l, KUtils::Color l2) {
      return TwoSidedBSDF::eval(rc, direction, l, l2, lightProbability, flags);
    });
  lightColor = in * stackTransparency;
  secondLightColor = secondIn * stackTransparency;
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

void MyLayeredBSDF::weighFaces(std::uint64_t wave, const KUtils::Color& pathWeight) {
  // Depth first, each sheet after the sheets it holds: backwards, every
  // sheet comes before its faces, its weight complete when it is handed on.
  weighOrder.clear();
  const auto visit = [&](auto& self, MyLayeredBSDF* s) -> void {
    if (s->weighedWave == wave) return;
    s->weighedWave = wave;
    s->pathWeightOfAll = KUtils::Color(0.0f);
    for (int i = 0; i < s->numLayers; i++)
      if (MyLayeredBSDF* face = s->sheetFace(i)) self(self, face);
    weighOrder.push_back(s);
  };
  visit(visit, this);
  pathWeightOfAll = pathWeight;
  for (auto it = weighOrder.rbegin(); it != weighOrder.rend(); ++it) {
    MyLayeredBSDF* s = *it;
    for (int i = 0; i < s->numLayers; i++) {
      MyLayeredBSDF* face = s->sheetFace(i);
      // The share the stack traces the face with (its layers all see the
      // light whole).
      const KUtils::Color share = s->layers[i].opacity;
      if (face && s->additive && share.maxComponent() > 0.0f) face->pathWeightOfAll += s->pathWeightOfAll * share;
    }
  }
}

void MyLayeredBSDF::traceForward(KUtils::KaloContext& rc, int doDiffuse) {
  SheetCall call(*this);
  // Called by the core: straight through, the sheets below weighed first.
  if (!call.nested) {
    weighFaces(call.wave, rc.pathWeight);
    TwoSidedBSDF::traceForward(rc, doDiffuse);
    return;
  }
  const TraceKey key{rc.normal, doDiffuse};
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
  // Traced once for every parent: with the weight of them all.
  const KUtils::Color given = rc.pathWeight;
  if (weighedWave == call.wave) rc.pathWeight = pathWeightOfAll;
  if (!withChannels) {
    if (tracedChannels) dropKept();
    TwoSidedBSDF::traceForward(rc, doDiffuse);
    rc.pathWeight = given;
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
  rc.pathWeight = given;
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
