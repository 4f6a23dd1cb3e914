// The render side of the blend: one pooled layered BSDF per shading point,
// holding the top-most coat in slot 0 and the base in the last slot, each
// layer with the share of the layers below that it lets through.
#include <algorithm>

#include "blendmtl.h"

namespace KaloBlend {
namespace {

inline float clamp01(float x) { return std::min(std::max(x, 0.0f), 1.0f); }

}  // namespace

KUtils::Color KaloBlendMtl::coatWeight(int k, KUtils::KaloContext& ctx) const {
  const KUtils::Color& c = coatColor[k];
  if (!coatMap[k]) return KUtils::Color(clamp01(c.r), clamp01(c.g), clamp01(c.b));
  const AColor t = coatMap[k]->EvalColor(ctx.getInterface());
  const float m = coatMult[k];
  const float s = 1.0f - clamp01(t.a) * m;
  return KUtils::Color(clamp01(c.r * s + t.r * m), clamp01(c.g * s + t.g * m), clamp01(c.b * s + t.b * m));
}

KUtils::BSDFSampler* KaloBlendMtl::getBSDF(KUtils::KaloContext& ctx, int flags) {
  Pools::Element* layered = bsdfPools.take(ctx);
  if (!layered) return nullptr;
  const int n = numLayers;
  layered->setNumBSDFs(ctx, n, additiveMode);
  layered->setRenderChannels(&renderChannels);
  layered->setTransparency(KUtils::Color(0.0f));
  for (int i = n - 1; i >= 0; i--) {
    const KUtils::Color w = i == 0 ? KUtils::Color(1.0f) : coatWeight(i - 1, ctx);
    const KUtils::Color t(std::max(0.0f, 1.0f - w.r), std::max(0.0f, 1.0f - w.g), std::max(0.0f, 1.0f - w.b));
    KUtils::KRenderMtl* part = layerRenderPart(i);
    KUtils::BSDFSampler* bsdf = part ? part->getBSDF(ctx, flags) : nullptr;
    layered->setBSDF(n - 1 - i, bsdf, t, 0);
  }
  return static_cast<KUtils::BSDFSampler*>(layered);
}

void KaloBlendMtl::releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) {
  if (!bsdf) return;
  auto* layered = static_cast<Pools::Element*>(bsdf);
  for (int i = 0; i < numLayers; i++) {
    KUtils::KRenderMtl* part = layerRenderPart(i);
    if (!part) continue;
    if (KUtils::BSDFSampler* sub = layered->getBSDF(numLayers - 1 - i)) part->releaseBSDF(ctx, sub);
  }
  bsdfPools.giveBack(ctx, layered);
}

}  // namespace KaloBlend
