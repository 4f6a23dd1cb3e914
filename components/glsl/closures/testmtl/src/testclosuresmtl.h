// A test-only material that builds its shading points the way a GLSL
// shader does, through the closure constructors, so that scenes and tests
// can render every closure kind before the GLSL material exists. One
// closure of the chosen kind, optionally over a diffuse base closure (a
// second call, layered under the first).
#pragma once

#include "glslclosures/bsdfpools.h"
#include "materialscaffold/skeletonmtl.h"

namespace KaloTestClosures {

enum : ParamID {
  kKind = 0,
  kColor,
  kTransparency,
  kHighlightGlossiness,
  kReflectionGlossiness,
  kRoughness,
  kSubdivs,
  kTraceMode,
  kAnisotropy,
  kRotation,
  kSoftTerminator,
  kGamma,
  kBaseColor,
  kDoubleSided,
  kIOR,
};

// What Update reads from the block for the render threads.
struct ClosureValues {
  int kind = 0;
  KUtils::Color color{0.8f, 0.8f, 0.8f};
  KUtils::Color transparency{0.0f, 0.0f, 0.0f};
  float highlightGlossiness = 0.7f, reflectionGlossiness = 0.7f;
  float roughness = 0.0f;
  int subdivs = 4;
  int traceMode = 1;
  float anisotropy = 0.0f, rotation = 0.0f;
  float softTerminator = 0.0f;
  float gamma = 2.0f;
  KUtils::Color baseColor{0.0f, 0.0f, 0.0f};
  int doubleSided = 1;
  float ior = 1.5f;
};

class KaloTestClosuresMtl : public KaloMaterials::SkeletonMaterial {
 public:
  static constexpr const MCHAR* kClassName = u"KaloTestClosuresMtl";
  static constexpr Class_ID kClassID{0x7e570030, 0x00000001};

  KaloTestClosuresMtl() { makeParamBlocks(); }
  ClassDesc2* classDesc() override;
  RefTargetHandle Clone(RemapDir& remap) override {
    auto* m = new KaloTestClosuresMtl();
    cloneBaseInto(*m, remap);
    return m;
  }
  ParamDlg* CreateParamDlg(HWND, IMtlParams*) override { return nullptr; }
  Color GetDiffuse(int = 0, BOOL = FALSE) override { return pblock ? pblock->GetColor(kColor, 0) : Color(); }
  void Update(TimeValue t, Interval& valid) override;
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext& ctx, int flags) override;
  void releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) override {
    if (bsdf) closures.freeBSDFList(ctx, static_cast<KUtils::GLSLBSDFList*>(bsdf));
  }
  KUtils::GLSLBSDFPools& pools() { return closures; }

 protected:
  void beginPools(int threads) override { closures.init(threads, -1); }
  void endPools() override { closures.freeMem(); }

 private:
  void makeHair(const KUtils::ClosureArgs& a);

  ClosureValues values;
  KUtils::GLSLBSDFPools closures;
};

}  // namespace KaloTestClosures
