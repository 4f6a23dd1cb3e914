// The pooled BSDF of the fast SSS material at one shading point. Towards
// the light loop it is the rough diffuse lobe of the layers' total colour
// (only where the point is shaded without light maps); its forward trace
// puts the scattered light into the result: interpolated from the light
// maps in the fast mode, integrated with scatter rays in the naive mode.
#pragma once

#include "kalo/brdf.h"
#include "kalo/context.h"
#include "max/shading/imtl.h"
#include "subsurface/roughdiffuse.h"

class ShadeContext;

namespace KaloFastSSS {

using KUtils::DiffuseBRDF_roughness;

class KaloFastSSSMtl;

// col * (1 - clamp01(alpha) * w) + max(tex, 0) * w per channel with the
// map's colour at the point; col without a map.
KUtils::Color blendLayer(const KUtils::Color& col, Texmap* map, float w, ShadeContext& sc);

class FastSSSBSDF : public KUtils::BRDFSampler, public KUtils::BSDFSampler {
 public:
  const KaloFastSSSMtl* mtl = nullptr;
  KUtils::Color shallow{0, 0, 0}, deep{0, 0, 0}, back{0, 0, 0};
  int naive = 0;
  KUtils::Color total{0, 0, 0};
  float roughness = 0.0f;
  int multipleImportance = 0;

  // Fills every field for the context's point.
  void init(const KaloFastSSSMtl& m, KUtils::KaloContext& ctx);

  KUtils::Color getDiffuseColor(KUtils::Color& lightMult) override;
  KUtils::Color getLightMult(KUtils::Color& lightMult) override;
  KUtils::Color eval(const KUtils::KaloContext& rc, const KUtils::Vector& direction, KUtils::Color& lightColor,
                     KUtils::Color& secondLightColor, float lightProbability, int flags) override;
  void traceForward(KUtils::KaloContext& rc, int doDiffuse) override;
  int getNumSamples(const KUtils::KaloContext&, int) override { return 0; }
  KUtils::Color getTransparency(const KUtils::KaloContext&) override { return KUtils::Color(0.0f); }
  KUtils::KaloContext* getNewContext(const KUtils::KaloContext&, int&, int) override { return nullptr; }
  float setupContext(const KUtils::KaloContext&, KUtils::KaloContext&, float, int) override { return 0.0f; }

  KUtils::BRDFSampler* getBRDF(KUtils::BSDFSide side) override {
    return side == 1 ? nullptr : static_cast<KUtils::BRDFSampler*>(this);
  }

  // The two ways of shading, answering the scattered colour.
  KUtils::Color fastShading(KUtils::KaloContext& rc, int doDiffuse);
  KUtils::Color naiveShading(KUtils::KaloContext& rc, int doDiffuse);

  // The decisions the shading takes from a context, in this core's terms.
  static bool shadedWithoutMaps(const KUtils::KaloContext& rc);
  // The shallow layer's light map holds light that entered through the
  // front: the back of a surface neither adds to it nor reads it.
  static bool takesShallowLight(const KUtils::KaloContext& rc);
  static bool estimatePoint(const KUtils::KaloContext& rc);
  static int naiveSampleCount(const KUtils::KaloContext& rc, int subdivs);

 private:
  KUtils::Color directBackScatter(KUtils::KaloContext& rc, int doDiffuse, KUtils::Color acc);
};

}  // namespace KaloFastSSS
