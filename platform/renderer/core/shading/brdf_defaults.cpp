// The core's defaults of the BRDF and BSDF slots, among them the sampling
// loop of traceForward.
#include <cmath>
#include <typeinfo>

#include "context/shading_context.h"
#include "kalo/brdf.h"
#include "kalo/channelsink.h"
#include "kalo/interface.h"
#include "kalo/units.h"
#include "sampling/dmc.h"
#include "sampling/positive.h"

namespace KUtils {

Vector BRDFSampler::getDiffuseNormal(const KaloContext& rc) { return rc.normal; }
int BRDFSampler::getUseIrradianceMap() { return 0; }
Color BRDFSampler::getColor(const KaloContext&, const Color& traced) { return traced; }
Color BRDFSampler::getAlpha(const KaloContext&, const Color& alpha) { return alpha; }
RenderChannelsInfo* BRDFSampler::getRenderChannels() { return nullptr; }
int BRDFSampler::getNumSubBRDFs() { return 0; }
BRDFSampler* BRDFSampler::getSubBRDF(int, Color&) { return nullptr; }

void BRDFSampler::evalPdfs(const Vector&, float& forward, float& reverse, int) {
  // Not samplable by direction.
  forward = 0.0f;
  reverse = 0.0f;
}

BRDFSampler* BRDFSampler::chooseRandomSubBRDF(float& u, float& pdf, Color& weight, int) {
  int n = getNumSubBRDFs();
  if (n <= 0) {
    pdf = 1.0f;
    weight = Color(1.0f);
    return this;
  }
  // Pick a sub-BRDF in proportion to the largest component of its weight,
  // then stretch u back over [0, 1) for the chosen one.
  float total = 0.0f;
  for (int i = 0; i < n; i++) {
    Color w;
    if (getSubBRDF(i, w)) total += std::fmax(0.0f, w.maxComponent());
  }
  if (!(total > 0.0f)) {
    pdf = 1.0f;
    weight = Color(1.0f);
    return this;
  }
  float acc = 0.0f;
  BRDFSampler* last = nullptr;
  float lastP = 0.0f;
  Color lastW(0.0f);
  for (int i = 0; i < n; i++) {
    Color w;
    BRDFSampler* b = getSubBRDF(i, w);
    if (!b) continue;
    float p = std::fmax(0.0f, w.maxComponent()) / total;
    if (p <= 0.0f) continue;
    last = b;
    lastP = p;
    lastW = w;
    if (u < acc + p) {
      u = std::fmin((u - acc) / p, 0.99999994f);
      pdf = p;
      weight = w;
      return b;
    }
    acc += p;
  }
  // u at the very end of the range: the last candidate.
  u = 0.99999994f;
  pdf = lastP;
  weight = lastW;
  return last ? last : this;
}

void BRDFSampler::traceForward(KaloContext& rc, int doDiffuse) {
  Color T = getTransparency(rc);
  Color C(0.0f), raw(0.0f), filt(0.0f);
  int n = getNumSamples(rc, doDiffuse);
  // A BRDF that answers no samples has no lobe to estimate; the one sharp
  // ray it gives, if any, is still traced (a ray it samples is not).
  const bool sharpOnly = n <= 0;
  if (sharpOnly) n = 1;
  {
    int id = 0;
    KaloContext* nc = getNewContext(rc, id, doDiffuse);
    if (nc) {
      KaloInterface& ni = nc->getInterface();
      for (int i = 0; i < n; i++) {
        nc->setSampleIndex(i, n);
        nc->samplerId = id;
        float u = sampleValueOf(*nc, 0);
        float w = setupContext(rc, *nc, u, doDiffuse);
        if (sharpOnly && (nc->rayFlags & rayflags::kSampled)) w = 0.0f;
        if (w > 0.0f) {
          nc->pathWeight = rc.pathWeight * nc->rayWeight;
          ni.traceAndShade();
          Color c = getColor(rc, nc->result.color);
          C += nc->rayWeight * c * w;
          raw += c;
          filt += nc->rayWeight;
        }
        nc->result.setOpaqueBlack();
      }
      float inv = 1.0f / float(n);
      C *= inv;
      raw *= inv;
      filt *= inv;
      nc->releaseContext();
    }
  }
  rc.result.color += C;
  rc.result.transparency = T;
  Color opacity(positivePart(1.0f - T.r), positivePart(1.0f - T.g), positivePart(1.0f - T.b));
  rc.result.alpha = getAlpha(rc, opacity);
  rc.result.alphaTransparency = T;
  rc.result.followingTransparency = T;
  RenderChannelsInfo* ch = getRenderChannels();
  if (ch && rc.channels) {
    // The set the BRDF names: its reflection channels, or its refraction
    // channels when it names no reflection channel.
    const int* ids = ch->reflectChannels[0] >= 0 || ch->reflectChannels[1] >= 0 || ch->reflectChannels[2] >= 0
                         ? ch->reflectChannels
                         : ch->refractChannels;
    if (ids[0] >= 0) rc.channels->write(ids[0], C);
    if (ids[1] >= 0) rc.channels->write(ids[1], filt);
    if (ids[2] >= 0) rc.channels->write(ids[2], raw);
  }
}

float BRDFSampler::getDMCParam(const KaloContext& nc, int dim) {
  // The core's own contexts keep what they drew of their sequence; others
  // (a plug-in's test context) derive every value afresh, with the same
  // result.
  if (typeid(nc) == typeid(ShadingContext)) return static_cast<const ShadingContext&>(nc).dmcValue(dim);
  const std::uint64_t key = dmc::mixKey(nc.dmcKey, std::uint64_t(std::uint32_t(nc.samplerId)));
  return dmc::sample(key, std::uint32_t(nc.sampleIndex), dim);
}

void BSDFSampler::traceBSDFForward(KaloContext& rc, int doDiffuse) {
  BRDFSampler* brdf = getBRDF(rc.backSide);
  if (!brdf) {
    rc.result.setTransparentBlack();
    return;
  }
  brdf->traceForward(rc, doDiffuse);
}

Color BSDFSampler::getBSDFTransparency(const KaloContext& rc) {
  BRDFSampler* brdf = getBRDF(rc.backSide);
  return brdf ? brdf->getTransparency(rc) : Color(1.0f);
}

KaloVolume* BSDFSampler::getVolume(const KaloContext&) { return nullptr; }

}  // namespace KUtils
