// The override material: a base material for camera rays and four optional
// materials used instead of it for GI, reflection, refraction and shadow
// rays. Every shading request goes to exactly one of the five; the override
// itself shades nothing.
#pragma once

#include "materialscaffold/classdesc.h"
#include "materialscaffold/dlgprocs.h"
#include "materialscaffold/viewportshading.h"
#include "materialscaffold/wrappermtl.h"

namespace KaloOverride {

constexpr int kNumSlots = 5;
enum Slot : int { kBaseSlot = 0, kGISlot = 1, kReflectSlot = 2, kRefractSlot = 3, kShadowSlot = 4 };

// Parameter ids: slot s has its material at 2s and its on flag at 2s + 1.
constexpr ParamID mtlParam(int slot) { return ParamID(2 * slot); }
constexpr ParamID onParam(int slot) { return ParamID(2 * slot + 1); }

// The slot a request goes to, from the ray-type flags, the diffuse depth and
// the host shading mode, given which slots are on and hold a material.
struct RouteInput {
  std::uint32_t rayFlags;
  int diffuseDepth;
  ULONG shadeMode;
};
int routeSlot(const RouteInput& in, const bool usable[kNumSlots]);

class KaloOverrideMtl : public KaloMaterials::WrapperMaterial, public KaloMaterials::SkeletonViewportShading {
 public:
  static constexpr const MCHAR* kClassName = u"KaloOverrideMtl";
  static constexpr Class_ID kClassID{0x15d20e6b, 0x54e217eb};

  KaloOverrideMtl();
  ~KaloOverrideMtl() override;

  ClassDesc2* classDesc() override;
  BaseInterface* GetInterface(Interface_ID id) override;
  void* GetInterface(ULONG id) override { return KaloMaterials::SkeletonMaterial::GetInterface(id); }
  RefTargetHandle Clone(RemapDir& remap) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;

  int NumRefs() override { return 1 + kNumSlots; }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle target) override;
  int NumSubs() override { return 1 + kNumSlots; }
  Animatable* SubAnim(int i) override { return GetReference(i); }
  MSTR SubAnimName(int i) override;
  int NumSubMtls() override { return kNumSlots; }
  Mtl* GetSubMtl(int s) override { return s >= 0 && s < kNumSlots ? slotMtl[s] : nullptr; }
  void SetSubMtl(int s, Mtl* m) override;
  MSTR GetSubMtlSlotName(int s) override;
  int NumSubTexmaps() override { return 0; }

  void Update(TimeValue t, Interval& valid) override;
  void Reset() override;
  ULONG Requirements(int subMtlNum) override;
  BOOL GetTransparencyHint(TimeValue t, Interval& valid) override;
  // Displacement only while the base is on.
  float EvalDisplacement(ShadeContext& sc) override;
  Interval DisplacementValidity(TimeValue t) override;
  void Shade(ShadeContext& sc) override;

  // Render part.
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext& ctx, int flags) override;
  void releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) override;
  KUtils::KaloVolume* getVolume(KUtils::KaloContext& ctx) override;
  void shade(KUtils::KaloInterface& ctx, int gbufferId) override;

  // The slot a request at ctx goes to.
  int route(const KUtils::KaloContext& ctx) const;
  bool slotOn(int s) const { return onFlag[s]; }

 protected:
  // The base answers the colour queries, whatever its on flag.
  Mtl* queryMaterial() override { return slotMtl[kBaseSlot]; }
  PostLoadCallback* postLoadPart() override { return static_cast<PostLoadCallback*>(this); }

 private:
  Mtl* slotMtl[kNumSlots] = {};
  bool onFlag[kNumSlots] = {true, true, true, true, true};
  KUtils::KRenderMtl* renderPart[kNumSlots] = {};
};

using SkeletonMaterialClassDesc = KaloHostEntry::SkeletonClassDesc<KaloOverrideMtl>;
using SkelMtlDlgProc = KaloMaterials::SkelMtlDlgProc;

SkeletonMaterialClassDesc& overrideClassDesc();
ParamBlockDesc2& overrideParamBlockDesc();

}  // namespace KaloOverride
