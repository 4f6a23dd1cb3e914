// The point-particle material: a plain colour (constant, from a map, or the
// particles' own) and the asymmetry of the phase function by which the
// particles scatter light when the renderer shades them as translucent;
// otherwise they are Lambertian.
#pragma once

#include "materialscaffold/bsdfpools.h"
#include "materialscaffold/classdesc.h"
#include "materialscaffold/dlgprocs.h"
#include "materialscaffold/skeletonmtl.h"
#include "subsurface/pointparticlebsdf.h"
#include "volumerender/diffusebrdf.h"

namespace KaloPointParticle {

enum Param : ParamID { kDiffuseColor = 0, kDiffuseMap = 1, kUseParticleColor = 2, kPhaseFunction = 3 };

// The fixed dialog identifiers of the rollout's controls.
constexpr int kColorSwatchId = 1012, kMapButtonId = 1013, kParticleColorCheckId = 1011, kPhaseEditId = 1061,
              kPhaseSpinnerId = 1014;

class PointParticleMtl : public KaloMaterials::SkeletonMaterial {
 public:
  static constexpr const MCHAR* kClassName = u"KaloPointParticleMtl";
  static constexpr Class_ID kClassID{0x6a87165b, 0x752a300f};
  using PointPools = KaloMaterials::BSDFPools<KUtils::PointParticleBSDF>;
  using SurfacePools = KaloMaterials::BSDFPools<KUtils::DiffuseBRDF>;

  PointParticleMtl();
  ~PointParticleMtl() override;

  ClassDesc2* classDesc() override;
  RefTargetHandle Clone(RemapDir& remap) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID, RefMessage message,
                             BOOL propagate) override;

  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override { return i == 0 ? pblock : nullptr; }
  MSTR SubAnimName(int i) override { return MSTR(i == 0 ? u"Parameters" : u""); }
  int NumSubMtls() override { return 0; }
  MSTR GetSubMtlSlotName(int) override { return MSTR(u""); }
  int NumSubTexmaps() override { return 1; }
  Texmap* GetSubTexmap(int i) override;
  void SetSubTexmap(int i, Texmap* m) override;
  int SubTexmapOn(int) override { return 1; }
  MSTR GetSubTexmapSlotName(int) override { return MSTR(u"Diffuse map"); }

  Color GetAmbient(int = 0, BOOL = FALSE) override { return Color(0.0f, 0.0f, 0.0f); }
  Color GetDiffuse(int = 0, BOOL = FALSE) override { return Color(0.5f, 0.5f, 0.5f); }
  Color GetSpecular(int = 0, BOOL = FALSE) override { return Color(0.0f, 0.0f, 0.0f); }
  float GetShininess(int = 0, BOOL = FALSE) override { return 0.0f; }
  float GetShinStr(int = 0, BOOL = FALSE) override { return 0.0f; }
  float GetXParency(int = 0, BOOL = FALSE) override { return 0.0f; }
  void SetAmbient(Color, TimeValue) override {}
  void SetDiffuse(Color, TimeValue) override {}
  void SetSpecular(Color, TimeValue) override {}
  void SetShininess(float, TimeValue) override {}

  void Update(TimeValue t, Interval& valid) override;

  // Render part.
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext& ctx, int flags) override;
  void releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) override;
  KUtils::KaloVolume* getVolume(KUtils::KaloContext&) override { return nullptr; }

  // The colour of the shading point: the particle's, the map's or the
  // parameter's.
  KUtils::Color pointColour(KUtils::KaloContext& ctx) const;
  // The rollout's colour controls follow use_particle_color.
  void applyParticleColourRule();

  PointPools& pointPools() { return point; }
  SurfacePools& surfacePools() { return surface; }
  float phase() const { return phaseFunction; }

 protected:
  void beginPools(int threads) override;
  void endPools() override;
  bool marksForeignTargets() override { return false; }
  void clearCaches() override;

 private:
  Color diffuseColor{0.5f, 0.5f, 0.5f};
  Texmap* diffuseMap = nullptr;
  int useParticleColor = 0;
  float phaseFunction = 0.0f;
  PointPools point;
  SurfacePools surface;
};

class PointParticleMtlClassDesc : public KaloHostEntry::SkeletonClassDesc<PointParticleMtl> {};

// The one procedure of every open rollout: it remembers the material last
// given to it and handles no message.
class PartPointMtlDlgProc : public KaloMaterials::SkelMtlDlgProc {};

PointParticleMtlClassDesc& particleClassDesc();
ParamBlockDesc2& particleParamBlockDesc();
PartPointMtlDlgProc& particleDlgProc();

}  // namespace KaloPointParticle
