// The layered BSDF of the core; the combination rule is in kalo/layered.h.
#include <cmath>
#include <optional>
#include <typeinfo>

#include "kalo/channelsink.h"
#include "kalo/fragment.h"
#include "kalo/interface.h"
#include "kalo/layered.h"
#include "kutils/klfragment.h"
#include "kutils/klregiondata.h"
#include "shading/scratch_channels.h"

namespace KUtils {

namespace {

inline Color oneMinus(const Color& c) { return Color(1.0f - c.r, 1.0f - c.g, 1.0f - c.b); }
inline bool isBlack(const Color& c) { return c.r == 0.0f && c.g == 0.0f && c.b == 0.0f; }
inline Color clampedOneMinus(const Color& c) {
  return Color(std::fmax(0.0f, 1.0f - c.r), std::fmax(0.0f, 1.0f - c.g), std::fmax(0.0f, 1.0f - c.b));
}

// Writes colour and alpha into the channel at this index of the region's
// table (the materials' channel lists hold indices).
void writeChannelIndex(RenderChannelSink& sink, int index, const Color& c, float alpha) {
  Fragment* f = sink.fragment();
  if (!f) return;
  float v[4] = {c.r, c.g, c.b, alpha};
  f->setValueByIndex(index, v);
}

// The sample's fragment where the render's channels keep no data in
// fragments (the image colour and alpha of a render without render
// elements): what a layer writes into a scratch fragment of its region then
// goes nowhere but the scratch's own built-in fields, and adding it in only
// marks the sample's fragment accumulated. Null anywhere else.
KLFragment* channelFreeFragment(const RenderChannelSink* sink) {
  if (!sink || !sink->manager()) return nullptr;
  Fragment* f = sink->fragment();
  if (!f || (typeid(*f) != typeid(PooledFragment) && typeid(*f) != typeid(KLFragment))) return nullptr;
  auto* k = static_cast<KLFragment*>(f);
  const KLRegionData* region = k->region;
  // (No channel with bytes in the fragments: one without is on no alias
  // list, and no write reaches it.)
  if (!region || region->getFragmentDataTotal() != 0 || k->tellsBuiltins()) return nullptr;
  return k;
}

// Calls into a layer built facing the other side run with the context's
// normal flipped; two negations give the normals back bit for bit.
class Facing {
 public:
  Facing(const KaloContext& c, int flipped) : rc(flipped ? const_cast<KaloContext*>(&c) : nullptr) {
    if (rc) rc->flipNormal();
  }
  ~Facing() {
    if (rc) rc->flipNormal();
  }
  Facing(const Facing&) = delete;
  Facing& operator=(const Facing&) = delete;

 private:
  KaloContext* rc;
};

}  // namespace

LayeredBSDF::LayeredBSDF()
    : numLayers(0), additive(0), stackTransparency(0.0f), channelList(nullptr), chosenLayer(-1), chosenProb(0.0f),
      chosenWeight(0.0f) {}

void LayeredBSDF::setNumBSDFs(KaloContext&, int n, int add) {
  if (n < 0) n = 0;
  if (n > kMaxLayers) n = kMaxLayers;
  numLayers = n;
  additive = add ? 1 : 0;
  // Layers past n are never read: a later use of more layers sets them.
  for (int i = 0; i < n; i++) {
    layers[i].bsdf = nullptr;
    layers[i].brdf = nullptr;
    layers[i].transparency = Color(1.0f);
    layers[i].opacity = Color(0.0f);
    layers[i].flipped = 0;
  }
  stackTransparency = Color(0.0f);
  channelList = nullptr;
  chosenLayer = -1;
  chosenProb = 0.0f;
  chosenWeight = Color(0.0f);
}

void LayeredBSDF::setRenderChannels(Table<int>* channels) { channelList = channels; }
void LayeredBSDF::setTransparency(const Color& t) { stackTransparency = t; }

void LayeredBSDF::setBSDF(int index, BSDFSampler* bsdf, const Color& transparency, int) {
  if (index < 0 || index >= numLayers) return;
  layers[index].bsdf = bsdf;
  layers[index].brdf = nullptr;
  layers[index].transparency = transparency;
  layers[index].opacity = oneMinus(transparency);
  layers[index].flipped = 0;
}

BSDFSampler* LayeredBSDF::getBSDF(int index) const {
  if (index < 0 || index >= numLayers) return nullptr;
  return layers[index].bsdf;
}

BRDFSampler* LayeredBSDF::getBRDF(BSDFSide side) {
  bool any = false;
  for (int i = 0; i < numLayers; i++) {
    layers[i].brdf = layers[i].bsdf ? layers[i].bsdf->getBRDF(side) : nullptr;
    any = any || layers[i].brdf;
  }
  return any ? static_cast<BRDFSampler*>(this) : nullptr;
}

KaloVolume* LayeredBSDF::getVolume(const KaloContext& rc) {
  for (int i = numLayers - 1; i >= 0; i--)
    if (layers[i].bsdf) return layers[i].bsdf->getVolume(rc);
  return nullptr;
}

// ---- light-carrying operations

Color LayeredBSDF::getDiffuseColor(Color& lightMult) {
  Color r(0.0f), L = lightMult;
  for (int i = 0; i < numLayers; i++) {
    const Layer& l = layers[i];
    // A null layer lets everything through untouched.
    if (!l.brdf) continue;
    Color P = (additive ? lightMult : L) * l.opacity;
    r += l.brdf->getDiffuseColor(P);
    if (!additive) L = L * l.transparency + P;
  }
  lightMult = (additive ? lightMult : L) * stackTransparency;
  return r;
}

Color LayeredBSDF::getLightMult(Color& lightMult) {
  Color r(0.0f), L = lightMult;
  for (int i = 0; i < numLayers; i++) {
    const Layer& l = layers[i];
    if (!l.brdf) continue;
    Color P = (additive ? lightMult : L) * l.opacity;
    r += l.brdf->getLightMult(P);
    if (!additive) L = L * l.transparency + P;
  }
  lightMult = (additive ? lightMult : L) * stackTransparency;
  return r;
}

Color LayeredBSDF::eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& secondLightColor,
                        float lightProbability, int flags) {
  Color r(0.0f), L1 = lightColor, L2 = secondLightColor;
  for (int i = 0; i < numLayers; i++) {
    const Layer& l = layers[i];
    if (!l.brdf) continue;
    // A layer no light meets passes it on untouched and adds nothing.
    if (isBlack(l.opacity)) {
      if (!additive) {
        L1 = L1 * l.transparency;
        L2 = L2 * l.transparency;
      }
      continue;
    }
    Color P1 = (additive ? lightColor : L1) * l.opacity;
    Color P2 = (additive ? secondLightColor : L2) * l.opacity;
    {
      Facing f(rc, l.flipped);
      r += l.brdf->eval(rc, direction, P1, P2, lightProbability, flags);
    }
    if (!additive) {
      L1 = L1 * l.transparency + P1;
      L2 = L2 * l.transparency + P2;
    }
  }
  lightColor = (additive ? lightColor : L1) * stackTransparency;
  secondLightColor = (additive ? secondLightColor : L2) * stackTransparency;
  return r;
}

void LayeredBSDF::multiplyLight(float factor) {
  for (int i = 0; i < numLayers; i++)
    if (layers[i].brdf) layers[i].brdf->multiplyLight(factor);
}

void LayeredBSDF::lightFinished(int flag) {
  for (int i = 0; i < numLayers; i++)
    if (layers[i].brdf) layers[i].brdf->lightFinished(flag);
}

int LayeredBSDF::getUseIrradianceMap() {
  for (int i = 0; i < numLayers; i++)
    if (layers[i].brdf && layers[i].brdf->getUseIrradianceMap()) return 1;
  return 0;
}

// ---- weights

Color LayeredBSDF::layerWeights(const KaloContext& rc, Color* weights) {
  Color W(1.0f);
  for (int i = 0; i < numLayers; i++) {
    const Layer& l = layers[i];
    if (!l.brdf) {
      if (weights) weights[i] = Color(0.0f);
      continue;
    }
    Color A = l.opacity * W;
    if (weights) weights[i] = A;
    if (!additive) {
      Facing f(rc, l.flipped);
      Color tau = l.brdf->getTransparency(rc);
      W = W * (l.transparency + l.opacity * tau);
    }
  }
  return W;
}

Color LayeredBSDF::getTransparency(const KaloContext& rc) { return stackTransparency * layerWeights(rc, nullptr); }

Color LayeredBSDF::getSelfIllumination(const KaloContext& rc) { return weightedSelfIllumination(rc, false); }
Color LayeredBSDF::getUntracedSelfIllumination(const KaloContext& rc) { return weightedSelfIllumination(rc, true); }

Color LayeredBSDF::weightedSelfIllumination(const KaloContext& rc, bool untracedOnly) {
  Color A[kMaxLayers];
  layerWeights(rc, A);
  Color r(0.0f);
  for (int i = 0; i < numLayers; i++)
    if (layers[i].brdf) {
      Facing f(rc, layers[i].flipped);
      BRDFSampler* b = layers[i].brdf;
      r += A[i] * (untracedOnly ? b->getUntracedSelfIllumination(rc) : b->getSelfIllumination(rc));
    }
  return r;
}

Vector LayeredBSDF::getDiffuseNormal(const KaloContext& rc) {
  Color A[kMaxLayers];
  layerWeights(rc, A);
  Vector n(0, 0, 0);
  for (int i = 0; i < numLayers; i++)
    if (layers[i].brdf) {
      Facing f(rc, layers[i].flipped);
      n += layers[i].brdf->getDiffuseNormal(rc) * std::fmax(0.0f, A[i].maxComponent());
    }
  float len = n.length();
  return len > 1e-12f ? n / len : rc.normal;
}

int LayeredBSDF::getNumSubBRDFs() { return numLayers; }

BRDFSampler* LayeredBSDF::getSubBRDF(int index, Color& weight) {
  if (index < 0 || index >= numLayers || !layers[index].brdf) {
    weight = Color(0.0f);
    return nullptr;
  }
  // Weights need the layers' transparencies at a context; without one the
  // transparency arguments alone are used.
  Color W(1.0f);
  for (int i = 0; i < index; i++)
    if (!additive && layers[i].brdf) W = W * layers[i].transparency;
  weight = layers[index].opacity * W;
  return layers[index].brdf;
}

// ---- tracing

void LayeredBSDF::traceForward(KaloContext& rc, int doDiffuse) {
  Color W(1.0f), C(0.0f);
  Color savedPath = rc.pathWeight;
  RenderChannelSink* outer = rc.channels;
  KLFragment* bare = !additive && layersOnlyWriteChannels() ? channelFreeFragment(outer) : nullptr;
  bool traced = false;
  for (int i = 0; i < numLayers; i++) {
    const Layer& l = layers[i];
    if (!l.brdf) continue;
    Color A = l.opacity * W;
    Color tau(1.0f);
    Facing f(rc, l.flipped);
    if (A.maxComponent() > 0.0f) {
      std::optional<ScratchChannels> scratch;
      if (!bare) scratch.emplace(outer);
      rc.channels = outer && scratch ? scratch->get() : nullptr;
      rc.pathWeight = savedPath * A;
      rc.result.setOpaqueBlack();
      l.brdf->traceForward(rc, doDiffuse);
      rc.channels = outer;
      C += A * rc.result.color;
      tau = rc.result.transparency;
      if (scratch) scratch->addInto(A);
      traced = true;
    } else if (!additive) {
      tau = l.brdf->getTransparency(rc);
    }
    if (!additive) W = W * (l.transparency + l.opacity * tau);
  }
  // What adding the layers' empty scratch fragments in leaves.
  const float one[3] = {1.0f, 1.0f, 1.0f};
  if (bare && traced) bare->accumulateChannels(*bare, one);
  rc.pathWeight = savedPath;
  Color T = stackTransparency * W;
  rc.result.color = C;
  rc.result.transparency = T;
  rc.result.alpha = clampedOneMinus(T);
  rc.result.alphaTransparency = T;
  rc.result.followingTransparency = T;
  if (channelList && rc.channels) {
    float alpha = 1.0f - T.intensity();
    for (int k = 0; k < channelList->count(); k++) writeChannelIndex(*rc.channels, (*channelList)[k], C, alpha);
  }
}

int LayeredBSDF::getNumSamples(const KaloContext&, int) { return 0; }

KaloContext* LayeredBSDF::getNewContext(const KaloContext& rc, int& samplerId, int doDiffuse) {
  // Engines that continue a single path: one layer, chosen in proportion
  // to the largest component of its weight.
  Color A[kMaxLayers];
  layerWeights(rc, A);
  float total = 0.0f;
  for (int i = 0; i < numLayers; i++) total += std::fmax(0.0f, A[i].maxComponent());
  chosenLayer = -1;
  if (!(total > 0.0f)) return nullptr;
  float u = getDMCParam(rc, 15);
  float acc = 0.0f;
  for (int i = 0; i < numLayers; i++) {
    float p = std::fmax(0.0f, A[i].maxComponent()) / total;
    if (p <= 0.0f) continue;
    acc += p;
    // The shares may sum to a little less than 1: a u past the sum goes
    // to the last layer with weight.
    chosenLayer = i;
    chosenProb = p;
    chosenWeight = A[i];
    if (u < acc) break;
  }
  if (chosenLayer < 0 || !layers[chosenLayer].brdf) return nullptr;
  Facing f(rc, layers[chosenLayer].flipped);
  return layers[chosenLayer].brdf->getNewContext(rc, samplerId, doDiffuse);
}

float LayeredBSDF::setupContext(const KaloContext& rc, KaloContext& newContext, float uc, int doDiffuse) {
  if (chosenLayer < 0 || !layers[chosenLayer].brdf || !(chosenProb > 0.0f)) return 0.0f;
  Facing f(rc, layers[chosenLayer].flipped);
  float w = layers[chosenLayer].brdf->setupContext(rc, newContext, uc, doDiffuse);
  if (w > 0.0f) newContext.rayWeight = newContext.rayWeight * chosenWeight * (1.0f / chosenProb);
  return w;
}

}  // namespace KUtils
