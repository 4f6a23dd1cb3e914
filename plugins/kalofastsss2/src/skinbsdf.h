// What the skin material hands the renderer at a shading point: a layered
// BSDF of the secondary reflection, the primary reflection, the diffuse
// layer and the three-layer subsurface part, inside a bump wrapper; or,
// for shadow rays, a diffuse BRDF that only lets light through. Each
// pooled object carries the tag of the pool it goes back to.
#pragma once

#include "bsdfhelpers/bumpbrdf.h"
#include "bsdfhelpers/diffusebrdf.h"
#include "glslclosures/phongbsdf.h"
#include "kalo/layered.h"
#include "subsurface/fastsss2bsdf.h"

namespace KaloFastSSS2 {

class KaloSkinMtl;

// Which of the material's pools an object handed out belongs to.
struct SkinPoolTag {
  enum Pool { kSkinPool = 0x534b494e, kDiffusePool = 0x44494646 };
  int pool = 0;
};

class SkinBSDF : public KUtils::LayeredBSDF, public SkinPoolTag {
 public:
  SkinBSDF() { pool = kSkinPool; }
  // The layered trace, then the subsurface layer's own direct light, which
  // the light loop already counted, out of the raw-light channel (107) and
  // into the subsurface channel.
  void traceForward(KUtils::KaloContext& rc, int doDiffuse) override;
  KUtils::BRDFSampler* getBRDF(KUtils::BSDFSide side) override {
    return side == 1 ? nullptr : KUtils::LayeredBSDF::getBRDF(side);
  }

  KUtils::BumpBRDFSampler bump;
  KUtils::MyDiffuseBRDF diffuse;
  KUtils::FastSSS2BSDF sss;
  KUtils::PhongBSDF primary;
  KUtils::PhongBSDF secondary;
};

class SkinDiffuseBRDF : public KUtils::MyDiffuseBRDF, public SkinPoolTag {
 public:
  SkinDiffuseBRDF() { pool = kDiffusePool; }
};

// The pool tag of what getBSDF handed out (the bump wrapper of a skin BSDF
// or a diffuse BRDF), or null for an object of neither kind.
SkinPoolTag* poolTagOf(KUtils::BSDFSampler* handedOut);

// The direction refracted through n by the index eta (leaving when
// d . n >= 0); `total` reports total internal reflection (the mirror
// direction is answered then).
KUtils::Vector refractDir(const KUtils::Vector& d, const KUtils::Vector& n, float eta, bool& total);
// A reflection layer's Fresnel factor for the view d about n: 1 with the
// option off or under total internal reflection, 0 for an index of 1, the
// dielectric reflectance otherwise.
float skinFresnel(const KUtils::Vector& d, const KUtils::Vector& n, float eta, int fresnelOn);

// The layer weights after the caps: reflections by the maximum reflection
// amount, scattering by the maximum scattering amount, and everything by
// the energy cap (0.95 for GI rays, else 1; reflections count when traced).
struct SkinWeights {
  float g1 = 0.0f, g2 = 0.0f;  // primary, secondary reflection
  float s[3] = {};             // shallow, medium, deep
  float diffuse = 0.0f;
  float total = 0.0f;  // of the scattering layers
};
SkinWeights skinWeights(float primary, float secondary, float fresnel1, float fresnel2, float maxReflection,
                        const float layers[3], float maxSSS, float diffuse, int traced, int giRay);

// Fills the skin BSDF for the context's point; answers the bump wrapper's
// BSDF part.
KUtils::BSDFSampler* buildSkinBSDF(KUtils::KaloContext& ctx, KaloSkinMtl& mtl, SkinBSDF& b);

}  // namespace KaloFastSSS2
