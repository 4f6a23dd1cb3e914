// The blend material: up to nine coat materials over a base material, each
// coat blended over what lies below it by a colour and an optional map
// scaled by a percentage, or added to it in additive mode.
#pragma once

#include "kalo/layered.h"
#include "materialscaffold/classdesc.h"
#include "materialscaffold/dlgprocs.h"
#include "materialscaffold/pooledmtl.h"
#include "materialscaffold/viewportshading.h"
#include "materialscaffold/wrappermtl.h"

namespace KaloBlend {

constexpr int kNumCoats = 9;

// Parameter ids of block 0.
enum BlendParam : ParamID {
  kBaseMtl = 0,
  kCoatMtl = 1,
  kBlendColor = 2,
  kBlendMap = 3,
  kBlendMultiplier = 4,
  kAdditiveMode = 5,
  kCoatEnable = 6,
  // One alias per coat for each of these four tabs (not saved).
  kCoatMtlAlias = 1000,
  kBlendColorAlias = 1009,
  kBlendMapAlias = 1018,
  kBlendMultiplierAlias = 1027,
};

// Rollout controls (dialog resource 1080), row k = coat k + 1.
enum BlendControl : int {
  kDialogId = 1080,
  kBaseButton = 1078,
  kAdditiveCheck = 1010,
  kFirstEnableCheck = 1081,
  kFirstCoatButton = 1033,
  kFirstColorSwatch = 1042,
  kFirstMapButton = 1051,
  kFirstMultiplierEdit = 1060,
  kFirstMultiplierSpinner = 1069,
};

// What the alias parameter `id` (1000-1035) reads of the block: the coat's
// material only while the coat is enabled, else the tab element as it is.
// False for an id that is no alias.
bool readAlias(IParamBlock2& pb, ParamID id, TimeValue t, PB2Value& value);

// Enables or disables the five controls of every coat row by the coat's
// enable flag at the host's current time.
void updateCoatRows(HWND rollout, IParamBlock2& pb);

class KaloBlendMtl : public KaloMaterials::PooledMaterial<KUtils::LayeredBSDF, KaloMaterials::WrapperMaterial>,
                     public KaloMaterials::SkeletonViewportShading {
 public:
  static constexpr const MCHAR* kClassName = u"KaloBlendMtl";
  static constexpr Class_ID kClassID{0x3da0041b, 0x0f436e31};

  KaloBlendMtl();
  ~KaloBlendMtl() override;

  ClassDesc2* classDesc() override;
  BaseInterface* GetInterface(Interface_ID id) override;
  void* GetInterface(ULONG id) override { return KaloMaterials::SkeletonMaterial::GetInterface(id); }
  RefTargetHandle Clone(RemapDir& remap) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;

  // Sub-materials, sub-maps, animatable tree.
  int NumSubMtls() override { return 2 * kNumCoats + 1; }
  Mtl* GetSubMtl(int i) override;
  void SetSubMtl(int i, Mtl* m) override;
  MSTR GetSubMtlSlotName(int i) override;
  int NumSubTexmaps() override { return 2 * kNumCoats; }
  Texmap* GetSubTexmap(int i) override;
  void SetSubTexmap(int i, Texmap* m) override;
  int SubTexmapOn(int) override { return 1; }
  MSTR GetSubTexmapSlotName(int i) override;
  int NumSubs() override { return 2 + 2 * kNumCoats; }
  Animatable* SubAnim(int i) override;
  MSTR SubAnimName(int i) override;

  void Update(TimeValue t, Interval& valid) override;
  ULONG Requirements(int subMtlNum) override;
  BOOL GetTransparencyHint(TimeValue t, Interval& valid) override;

  // Render part.
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext& ctx, int flags) override;
  void releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) override;
  KUtils::KaloVolume* getVolume(KUtils::KaloContext& ctx) override;

  // What Update cached, for the render side (and for tests).
  int layerCount() const { return numLayers; }
  int additive() const { return additiveMode; }
  Mtl* coatMaterial(int k) const { return coatMtl[k]; }
  Texmap* blendMap(int k) const { return coatMap[k]; }
  const KUtils::Color& blendColor(int k) const { return coatColor[k]; }
  float multiplier(int k) const { return coatMult[k]; }
  KUtils::KRenderMtl* layerRenderPart(int layer) const { return layer == 0 ? baseRender : coatRender[layer - 1]; }
  // The blend weight of coat k at the context (its layer's transparency is
  // max(0, 1 - weight)).
  KUtils::Color coatWeight(int k, KUtils::KaloContext& ctx) const;

 protected:
  // The block's base material: the cache may be behind it until the next
  // Update, and the material it held may be gone.
  Mtl* queryMaterial() override { return pblock ? pblock->GetMtl(kBaseMtl, 0) : nullptr; }
  void clearCaches() override;
  void onParamChanged(ParamID id) override;
  PostLoadCallback* postLoadPart() override { return static_cast<PostLoadCallback*>(this); }

 private:
  int additiveMode = 0;
  Mtl* baseMtl = nullptr;
  Mtl* coatMtl[kNumCoats] = {};
  Texmap* coatMap[kNumCoats] = {};
  KUtils::Color coatColor[kNumCoats] = {};
  float coatMult[kNumCoats] = {};
  KUtils::KRenderMtl* baseRender = nullptr;
  KUtils::KRenderMtl* coatRender[kNumCoats] = {};
  int numLayers = 0;
};

class KaloBlendMtlClassDesc : public KaloHostEntry::SkeletonClassDesc<KaloBlendMtl> {};

// The rollout's procedure: keeps the coat rows' controls in step with the
// enable flags of the block its map shows, and warns when additive mode is
// turned on.
class KaloBlendMtlDlgProc : public KaloMaterials::SkelMtlDlgProc {
 public:
  using SkelMtlDlgProc::SkelMtlDlgProc;
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
};

// Only Get does something: the alias parameters read their coat's values.
class ArrayDupAccessor : public PBAccessor {
 public:
  void Get(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t, Interval& valid) override;
};

KaloBlendMtlClassDesc& blendClassDesc();
ParamBlockDesc2& blendParamBlockDesc();

}  // namespace KaloBlend
