// The render side: the flake set-up of a render and the BSDF of every
// shading point.
#include <cmath>

#include "kalo/core.h"
#include "kalo/interface.h"
#include "stochasticflakesmtl.h"

namespace KaloStochasticFlakes {

namespace {

float clamp01(float v) { return std::fmin(1.0f, std::fmax(0.0f, v)); }
// Squares the complement of the glossiness and keeps it within 0.001 to 1: 0.9 gives 0.01, and a
// perfect 1.0 gives 0.001 rather than a zero that the distributions would divide by.
float roughnessOf(float g) { return std::fmin(1.0f, std::fmax(0.001f, (1.0f - g) * (1.0f - g))); }

}  // namespace

// Reads the distribution values at t through a local interval, which leaves the validity that
// Update tests unchanged. renderColoured is fixed here for the whole render: the pool functions,
// getBSDF and releaseBSDF choose by it, so it must be set before beginPools runs and must not
// follow later changes of the cache.
void StochasticFlakesMtl::renderBegin(TimeValue t, KUtils::KaloCore* core) {
  FlakeParams& c = cache;
  if (pblock) {
    Interval v = FOREVER;
    readDistributionParams(t, v);
  }
  renderColoured = c.coloredFlakes != 0 ? 1 : 0;
  KUtils::Color table[KaloFlakes::kColourTableSize];
  if (renderColoured) buildFlakeColorTable(c, t, table);
  KaloFlakes::initFlakeDistribution(flakeDistribution, c.numFlakes, roughnessOf(c.glossiness),
                                    3.1415927f * c.coneAngle / 180.0f, c.brdfType, c.seed, c.blendMin, c.blendMax,
                                    renderColoured ? table : nullptr, c.whiteAverage != 0);
  KaloMaterials::SkeletonMaterial::renderBegin(t, core);
}

void StochasticFlakesMtl::beginPools(int threads) {
  if (renderColoured)
    coloured.init(threads);
  else
    scalar.init(threads);
}

void StochasticFlakesMtl::endPools() {
  if (renderColoured)
    coloured.freeMem();
  else
    scalar.freeMem();
}

void StochasticFlakesMtl::renderEnd(KUtils::KaloCore* core) { KaloMaterials::SkeletonMaterial::renderEnd(core); }

void StochasticFlakesMtl::shadingColourAndAlpha(KUtils::KaloContext& ctx, KUtils::Color& colour, float& alpha) const {
  const FlakeParams& p = cache;
  colour = KUtils::Color(p.filter.r, p.filter.g, p.filter.b);
  ShadeContext& sc = ctx.getInterface();
  if (p.filterMapOn && p.filterMap && p.filterMapMult > 1e-6f) {
    const float m = p.filterMapMult;
    const AColor T = p.filterMap->EvalColor(sc);
    const float a = clamp01(T.a);
    // The map is laid over the filter with its colour taken as already multiplied by alpha: over
    // white at m = 1, red 0.25 with alpha 0.5 gives 1 x 0.5 + 0.25 = 0.75.
    const float keep = 1.0f - a * m;
    colour = KUtils::Color(colour.r * keep + std::fmax(T.r, 0.0f) * m, colour.g * keep + std::fmax(T.g, 0.0f) * m,
                           colour.b * keep + std::fmax(T.b, 0.0f) * m);
  }
  float g = p.glossiness;
  if (p.glossinessMapOn && p.glossinessMap && p.glossinessMapMult > 1e-6f) {
    const float m = p.glossinessMapMult;
    g = (1.0f - m) * g + clamp01(p.glossinessMap->EvalMono(sc)) * m;
  }
  alpha = roughnessOf(g);
}

template <class B>
KUtils::BSDFSampler* StochasticFlakesMtl::fill(B* b, KUtils::KaloContext& ctx, int flags) {
  if (!b) return nullptr;
  const FlakeParams& p = cache;
  int on = p.flakesOn;
  float expected = 0.0f;
  KaloFlakes::TextureFootprint footprint;
  if (on) {
    footprint = KaloFlakes::computeFootprint(ctx, p.mappingType, p.mapChannel, p.flakeScale);
    // The mean number of flakes in the footprint: at 3000 per side, an area of 0.0001 expects 900
    // and keeps the flakes under a blendMax of 2000, while 0.001 expects 9000 and turns them off.
    // Zero area, which means no usable derivatives, turns them off as well.
    expected = float(p.numFlakes * p.numFlakes) * footprint.area;
    if (footprint.area == 0.0f || expected > p.blendMax) on = 0;
  }
  KUtils::Color colour;
  float alpha;
  shadingColourAndAlpha(ctx, colour, alpha);
  b->initForShadingPoint(ctx, colour, p.subdivs, flags, &flakeDistribution, on, alpha, expected, footprint,
                         &renderChannels);
  return b;
}

KUtils::BSDFSampler* StochasticFlakesMtl::getBSDF(KUtils::KaloContext& ctx, int flags) {
  if (renderColoured) return fill(coloured.take(ctx), ctx, flags);
  return fill(scalar.take(ctx), ctx, flags);
}

void StochasticFlakesMtl::releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) {
  if (!bsdf) return;
  // The cast must name the element type of the pool that getBSDF took from, which holds as long as
  // renderColoured has not changed in between.
  if (renderColoured)
    coloured.giveBack(ctx, static_cast<KaloMaterials::BSDFPools<ColourBSDF>::Element*>(bsdf));
  else
    scalar.giveBack(ctx, static_cast<KaloMaterials::BSDFPools<ScalarBSDF>::Element*>(bsdf));
}

}  // namespace KaloStochasticFlakes
