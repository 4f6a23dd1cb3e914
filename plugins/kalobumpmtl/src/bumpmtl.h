// The bump material: wraps a base material and bends its shading normal
// with a bump map, through a pooled bump sampler around the base's BSDF, or
// through the host's shading with a bumped normal when the base has no
// render part.
#pragma once

#include "bsdfhelpers/bumpbrdf.h"
#include "materialscaffold/classdesc.h"
#include "materialscaffold/pooledmtl.h"
#include "materialscaffold/wrappermtl.h"

namespace KaloBump {

enum BumpParam : ParamID { kBaseMtl = 0, kBumpMap = 1, kBumpAmount = 2 };

// The first control identifier of the generated rollout (the material
// button; the map button, edit and spinner follow).
int firstControlId();

class KaloBumpMtl : public KaloMaterials::PooledMaterial<KUtils::BumpBRDFSampler, KaloMaterials::WrapperMaterial> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloBumpMtl";
  static constexpr Class_ID kClassID{0x430f52fa, 0x10763f37};

  KaloBumpMtl();
  ~KaloBumpMtl() override;

  ClassDesc2* classDesc() override;
  RefTargetHandle Clone(RemapDir& remap) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID, RefMessage message,
                             BOOL propagate) override;

  int NumSubs() override { return 3; }
  Animatable* SubAnim(int i) override;
  MSTR SubAnimName(int i) override;
  int NumSubMtls() override { return 1; }
  Mtl* GetSubMtl(int i) override;
  void SetSubMtl(int i, Mtl* m) override;
  MSTR GetSubMtlSlotName(int) override { return MSTR(u"Base mtl"); }
  int NumSubTexmaps() override { return 1; }
  Texmap* GetSubTexmap(int i) override;
  void SetSubTexmap(int i, Texmap* m) override;
  int SubTexmapOn(int) override { return 1; }
  MSTR GetSubTexmapSlotName(int) override { return MSTR(u"Bump map"); }

  void Update(TimeValue t, Interval& valid) override;
  void Shade(ShadeContext& sc) override;
  // Grey without a base, unlike the other queries.
  Color GetDiffuse(int mtlNum = 0, BOOL backFace = FALSE) override;
  void SetAmbient(Color c, TimeValue t) override;
  void SetDiffuse(Color c, TimeValue t) override;
  void SetSpecular(Color c, TimeValue t) override;
  void SetShininess(float v, TimeValue t) override;

  // Render part.
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext& ctx, int flags) override;
  void releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) override;
  KUtils::KaloVolume* getVolume(KUtils::KaloContext& ctx) override;
  void shade(KUtils::KaloInterface& ctx, int gbufferId) override;

  // The world-space perturbation added to the normal at the context.
  KUtils::Vector perturbation(KUtils::KaloContext& ctx) const;
  // The host shading of the base material with the bumped normal.
  void bumpedHostShade(ShadeContext& sc);

  float amount() const { return bumpAmount; }
  KUtils::KRenderMtl* baseRenderPart() const { return baseRender; }

 protected:
  // The block's base material: the cache may be behind it until the next
  // Update, and the material it held may be gone.
  Mtl* queryMaterial() override { return pblock ? pblock->GetMtl(kBaseMtl, 0) : nullptr; }
  bool marksForeignTargets() override { return false; }
  // The block's reset takes the base material and the map away.
  void clearCaches() override;

 private:
  Mtl* baseMtl = nullptr;
  Texmap* bumpMap = nullptr;
  float bumpAmount = 0.3f;
  KUtils::KRenderMtl* baseRender = nullptr;
  bool baseTransparent = false;
};

class KaloBumpMtlClassDesc : public KaloHostEntry::SkeletonClassDesc<KaloBumpMtl> {};

KaloBumpMtlClassDesc& bumpClassDesc();
ParamBlockDesc2& bumpParamBlockDesc();

}  // namespace KaloBump
