// What the subsurface material hands the renderer at a shading point: a
// layered BSDF of a specular layer over a diffuse layer over the
// subsurface layer, inside a bump wrapper, pooled per render thread.
#pragma once

#include "bsdfhelpers/bumpbrdf.h"
#include "bsdfhelpers/diffusebrdf.h"
#include "glslclosures/phongbsdf.h"
#include "kalo/layered.h"
#include "max/shading/shadecontext.h"
#include "subsurface/fastsss2bsdf.h"

namespace KaloFastSSS2 {

class SkeletonTexmap;

class FastSSS2ComplexBSDF : public KUtils::LayeredBSDF {
 public:
  // The layered trace, then the subsurface layer's direct light moved from
  // the raw-light channel to the element's (as the light loop left it: the
  // share that reached the layer).
  void traceForward(KUtils::KaloContext& rc, int doDiffuse) override;
  KUtils::BRDFSampler* getBRDF(KUtils::BSDFSide side) override {
    return side == 1 ? nullptr : KUtils::LayeredBSDF::getBRDF(side);
  }

  KUtils::MyDiffuseBRDF diffuse;
  KUtils::PhongBSDF specular;
  KUtils::BumpBRDFSampler bump;
  KUtils::FastSSS2BSDF sss;
};

// The Fresnel reflectance of a boundary of index eta for the ray direction
// v about the normal n (both as the context has them).
float fresnelReflectance(const KUtils::Vector& v, const KUtils::Vector& n, float eta);

// The diffuse layer's set-up (no texture, no roughness): the colour's
// opaque share, the context's normal, single- or double-sided.
void setupDiffuse(KUtils::MyDiffuseBRDF& d, KUtils::KaloContext& ctx, const KUtils::Color& colour,
                  const KUtils::Color& transparency, int doubleSided);

// The normal N bent by a bump map's perturbation (in world space) times its
// multiplier; N itself when the map is missing, off or at a zero multiplier.
KUtils::Vector bumpedNormal(ShadeContext& sc, const KUtils::Vector& N, Texmap* map, int on, float mult);

// A reflection layer over the rest of the stack: `reflectColor` is what the
// layer reflects, `transparency` what it lets through (both as the context
// adjusted them); traced unless `trace` is 0, when it only gives highlights.
void setupReflectionLayer(KUtils::PhongBSDF& s, KUtils::KaloContext& ctx, const KUtils::Color& reflectColor,
                          const KUtils::Color& transparency, float glossiness, int trace, float cutoff, int subdivs,
                          int maxDepth);

// Puts the context's normal back to `savedNormal` (and its flip, when the
// build flipped it) and closes the bump wrapper around `layers`; answers the
// wrapper's BSDF part.
KUtils::BSDFSampler* finishBump(KUtils::KaloContext& ctx, KUtils::BumpBRDFSampler& bump, KUtils::BSDFSampler& layers,
                                const KUtils::Vector& savedNormal, bool flipped);

// Fills the composite for the context's point from the material's cache;
// answers the bump wrapper's BSDF part.
KUtils::BSDFSampler* buildComplexBSDF(KUtils::KaloContext& ctx, SkeletonTexmap& mtl, FastSSS2ComplexBSDF& b);

}  // namespace KaloFastSSS2
