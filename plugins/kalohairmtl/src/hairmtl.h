// The hair material: a diffuse lobe, a primary and a secondary highlight and
// a transmission lobe about the strand, each colour, amount and glossiness
// with a texture slot of its own, an overall colour, an opacity and the
// shadow and GI options. Shading hands every point to the closures' hair
// BSDF (glslclosures/hairbsdf.h).
#pragma once

#include "materialscaffold/mapslotdrop.h"
#include "max/ui/custcont.h"

#include <vector>

#include "glslclosures/hairbsdf.h"
#include "materialscaffold/bsdfpools.h"
#include "materialscaffold/classdesc.h"
#include "materialscaffold/dlgprocs.h"
#include "materialscaffold/skeletonmtl.h"

namespace KaloHair {

enum Param : ParamID {
  kPrimaryGlossiness = 0,
  kPrimarySpecular = 1,
  kDiffuse = 2,
  kOpacity = 3,
  kPrimaryAmount = 4,
  kSecondaryGlossiness = 5,
  kSecondarySpecular = 6,
  kSecondaryAmount = 7,
  kTransmission = 8,
  kTransmissionAmount = 9,
  kTransmissionLength = 10,
  kTransmissionWidth = 11,
  kDiffuseAmount = 12,
  kOverall = 52,
  kOpaqueForShadows = 56,
  kOpaqueForGI = 57,
  kSimplifyForGI = 58,
  kUseCachedGI = 59,
  kPreset = 60,
  kLockToTransmission = 61,
  kLightMultiplier = 62,
};

// The fourteen texture slots, in sub-texture order.
enum Slot {
  kSlotDiffuse = 0,
  kSlotDiffuseAmount,
  kSlotOpacity,
  kSlotPrimary,
  kSlotPrimaryAmount,
  kSlotPrimaryGlossiness,
  kSlotSecondary,
  kSlotSecondaryAmount,
  kSlotSecondaryGlossiness,
  kSlotTransmission,
  kSlotTransmissionAmount,
  kSlotTransmissionLength,
  kSlotTransmissionWidth,
  kSlotOverall,
  kSlotCount
};

struct HairMapSlot {
  const MCHAR* name;  // of the block's three parameters: texmap_<name>, _on, _multiplier
  ParamID map, on, multiplier;
  ParamID shortcut;    // the lobe rollout's button for the same map
  int shortcutButton;  // its control id
  const MCHAR* slotName;
};
extern const HairMapSlot hairMapSlots[kSlotCount];

// A preset's values in the order diffuse (3), diffuse amount, three unused
// numbers, primary (3), primary amount, primary glossiness, secondary (3),
// secondary amount, secondary glossiness, transmission (3), transmission
// amount, length, width.
struct HairPreset {
  float v[23];
};
extern const HairPreset hairPresets[10];

constexpr USHORT kVersionChunk = 0x4001;
constexpr int kCurrentVersion = 2;

// What Update keeps of one slot: the map only when it is on, its multiplier
// is not zero and it holds one.
struct CachedSlot {
  Texmap* map = nullptr;
  int on = 1;
  float mult = 1.0f;
};

class KaloHairMtl : public KaloMaterials::SkeletonMaterial,
                    public PostLoadCallback,
                    public KaloMaterials::MapSlotDropTarget {
 public:
  static constexpr const MCHAR* kClassName = u"KaloHairMtl";
  static constexpr Class_ID kClassID{0x16206d30, 0x031a30fb};
  using Pools = KaloMaterials::BSDFPools<KUtils::MaxHairBSDF>;

  KaloHairMtl();
  ~KaloHairMtl() override;

  ClassDesc2* classDesc() override;
  RefTargetHandle Clone(RemapDir& remap) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  void proc(ILoad* iload) override;
  ULONG LocalRequirements(int subMtlNum) override;
  ULONG Requirements(int subMtlNum) override;

  int NumSubs() override { return 1 + kSlotCount; }
  Animatable* SubAnim(int i) override;
  MSTR SubAnimName(int i) override;
  int NumSubMtls() override { return 0; }
  MSTR GetSubMtlSlotName(int) override { return MSTR(u""); }
  int NumSubTexmaps() override { return kSlotCount; }
  Texmap* GetSubTexmap(int i) override;
  void SetSubTexmap(int i, Texmap* m) override;
  int SubTexmapOn(int) override { return 1; }
  MSTR GetSubTexmapSlotName(int i) override;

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
  void addRenderChannel(int index) override;
  void renderEnd(KUtils::KaloCore* core) override;

  // The two records a shading point hands the BSDF (a shadow ray needs
  // only the first).
  void shadeInputs(KUtils::KaloContext& ctx, KUtils::GLSLHairColors& colors, KUtils::GLSLHairParams& params);
  // Whether the options make this ray see the hair as opaque.
  bool opaqueRay(const KUtils::KaloContext& ctx) const;

  // Writes preset `index` (1 to 10) at time t; others do nothing.
  void applyPreset(int index, TimeValue t);
  // The lobe rollout's secondary controls follow the lock.
  void applyLockRule();

  // Maps dropped on the lobe rollouts' shortcut buttons go to their slots.
  // The slot whose shortcut button is hwnd; -1 for none.
  int slotOfWindow(HWND hwnd) override;
  Texmap* slotMap(int slot) override;
  void dropIntoSlot(int slot, Texmap* map) override;
  const MCHAR* dropUndoName() override { return u"KaloHairMtl set texture"; }
  // A slot's shortcut button shows whether it has a map and uses it.
  void refreshShortcut(int slot);
  // The shortcut buttons of one open rollout: labelled, drop targets.
  void setupShortcuts(MapID map);

  int formatVersion() const { return version; }
  Pools& pools() { return bsdfs; }
  const CachedSlot& cachedSlot(int i) const { return slots[i]; }

 protected:
  void beginPools(int threads) override { bsdfs.init(threads); }
  void endPools() override { bsdfs.freeMem(); }
  void clearCaches() override;
  void onParamChanged(ParamID id) override;
  PostLoadCallback* postLoadPart() override { return static_cast<PostLoadCallback*>(this); }

 private:
  KUtils::Color colourWith(int slot, const Color& base, ShadeContext& sc) const;
  float valueWith(int slot, float base, ShadeContext& sc) const;

  int version = kCurrentVersion;
  CachedSlot slots[kSlotCount];
  Color overall{0.9f, 0.9f, 0.9f}, opacity{1.0f, 1.0f, 1.0f}, diffuse{0.0f, 0.0f, 0.0f};
  Color primary{0.048f, 0.048f, 0.048f}, secondary{0.0081f, 0.0025f, 0.0001f}, transmission{0.09f, 0.05f, 0.01f};
  float diffuseAmount = 1.0f, primaryAmount = 0.25f, primaryGloss = 0.9f, secondaryAmount = 1.0f, secondaryGloss = 0.8f,
        transmissionAmount = 1.0f, transmissionLength = 0.5f, transmissionWidth = 0.5f, lightMultiplier = 1.0f;
  int opaqueForShadows = 0, opaqueForGI = 0, simplifyForGI = 1, useCachedGI = 1, lockToTransmission = 1;
  std::vector<int> channels;  // the render channels the BSDF writes its total to
  Pools bsdfs;
};

class KaloHairMtlClassDesc : public KaloHostEntry::SkeletonClassDesc<KaloHairMtl> {};
class HairMtlDlgProc : public KaloMaterials::SkelMtlDlgProc {
 public:
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
};

KaloHairMtlClassDesc& hairClassDesc();
ParamBlockDesc2& hairParamBlockDesc();
HairMtlDlgProc& hairDlgProc();

}  // namespace KaloHair
