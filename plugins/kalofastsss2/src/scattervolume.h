// The scatter-volume material: a see-through surface over a homogeneous
// scattering medium inside the object. The surface lets every ray through
// unchanged; the renderer gets the medium from the material and asks it to
// absorb and scatter along each segment a ray travels inside (the render
// side, scattervolumerender.h). The medium is described with subsurface
// colours (a sub-surface colour and a scatter colour, or a scatter
// coefficient and a fog colour), a scatter radius in centimetres, a phase
// anisotropy, a bounce limit and a subdivision count.
#pragma once

#include "materialscaffold/bsdfpools.h"
#include "materialscaffold/classdesc.h"
#include "materialscaffold/mapslotdrop.h"
#include "materialscaffold/skeletonmtl.h"
#include "scattervolumerender.h"
#include "subsurface/fastsss2params.h"

namespace KaloFastSSS2 {

enum ScatterVolumeParam : ParamID {
  kSVSSSColor = 0,
  kSVScatterColor = 1,
  kSVPhaseFunction = 2,
  kSVScatterRadius = 3,
  kSVBounces = 4,
  kSVSubdivs = 5,
  kSVOverallColor = 6,
  kSVColorMode = 7,
  kSVTexSSSColor = 8,
  kSVTexSSSColorOn = 9,
  kSVTexSSSColorMult = 10,
  kSVTexScatterColor = 11,
  kSVTexScatterColorOn = 12,
  kSVTexScatterColorMult = 13,
  kSVTexRadius = 14,
  kSVTexRadiusOn = 15,
  kSVTexRadiusMult = 16,
  kSVTexOverallColor = 17,
  kSVTexOverallColorOn = 18,
  kSVTexOverallColorMult = 19,
  kSVSSSColorShortmap = 20,
  kSVScatterColorShortmap = 21,
  kSVScatterRadiusShortmap = 22,
  kSVOverallColorShortmap = 23,
};

// The four texture slots (the index is the host's sub-texture index).
enum ScatterVolumeSlot { kSVSlotSSSColor, kSVSlotScatterColor, kSVSlotRadius, kSVSlotOverallColor, kSVSlotCount };
struct ScatterVolumeSlotDef {
  ParamID texture, on, multiplier, shortmap;
  const MCHAR* name;
};
extern const ScatterVolumeSlotDef kScatterVolumeSlots[kSVSlotCount];

// The values Update reads from the block.
struct ScatterVolumeCache {
  KUtils::Color sssColor{0.5f, 0.5f, 0.5f};
  KUtils::Color scatterColor{0.5f, 0.5f, 0.5f};  // clamped to [1e-5, 0.99999]
  KUtils::Color overallColor{1.0f, 1.0f, 1.0f};
  Texmap* slotMap[kSVSlotCount] = {};
  float slotAmount[kSVSlotCount] = {};
  int slotOn[kSVSlotCount] = {};
};

class KaloScatterVolume : public KaloMaterials::SkeletonMaterial, public KaloMaterials::MapSlotDropTarget {
 public:
  static constexpr const MCHAR* kClassName = u"KaloScatterVolume";
  static constexpr Class_ID kClassID{0x453e7f82, 0x0aed43b8};
  using Pools = KaloMaterials::BSDFPools<TranspBSDF>;

  KaloScatterVolume();
  ClassDesc2* classDesc() override;
  RefTargetHandle Clone(RemapDir& remap) override;

  void Update(TimeValue t, Interval& valid) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;
  Color GetAmbient(int = 0, BOOL = FALSE) override { return Color(0.0f, 0.0f, 0.0f); }
  Color GetDiffuse(int = 0, BOOL = FALSE) override { return Color(1.0f, 0.5f, 0.25f); }
  Color GetSpecular(int = 0, BOOL = FALSE) override { return Color(0.0f, 0.0f, 0.0f); }
  float GetShininess(int = 0, BOOL = FALSE) override { return 0.0f; }
  float GetShinStr(int = 0, BOOL = FALSE) override { return 0.0f; }
  float GetXParency(int = 0, BOOL = FALSE) override { return 0.0f; }
  void SetAmbient(Color, TimeValue) override {}
  void SetDiffuse(Color, TimeValue) override {}
  void SetSpecular(Color, TimeValue) override {}
  void SetShininess(float, TimeValue) override {}
  int NumSubTexmaps() override { return kSVSlotCount; }
  Texmap* GetSubTexmap(int i) override;
  void SetSubTexmap(int i, Texmap* m) override;
  MSTR GetSubTexmapSlotName(int i) override;

  void renderBegin(TimeValue t, KUtils::KaloCore* core) override;
  void renderEnd(KUtils::KaloCore* core) override;
  void frameBegin(TimeValue t, KUtils::KaloCore* core) override;
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext& ctx, int flags) override;
  void releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) override;
  KUtils::KaloVolume* getVolume(KUtils::KaloContext& ctx) override;

  // The two inputs of the medium at a shading point: the surface colour
  // (sub-surface input times overall input) and the scatter input (scatter
  // colour times the radius factor, clamped to [1e-5, 0.99999]).
  void inputsAt(ShadeContext& sc, KUtils::Color& surface, KUtils::Color& scatter);

  // The short-map buttons of an open rollout: their texts (no map, a map
  // turned off, a map on) and this material as their drop target.
  void setupShortmaps(MapID map);
  void refreshShortmap(int slot);
  int slotOfWindow(HWND hwnd) override;

  const ScatterVolumeCache& cache() const { return cached; }
  const ScatterVolumeData& data() const { return record; }
  Pools& pools() { return transp; }
  ScatterVolume& volume() { return medium; }

 protected:
  void beginPools(int threads) override { transp.init(threads); }
  void endPools() override { transp.freeMem(); }
  void clearCaches() override { cached = ScatterVolumeCache{}; }
  void onParamChanged(ParamID id) override;
  Texmap* slotMap(int slot) override;
  void dropIntoSlot(int slot, Texmap* map) override;
  const MCHAR* dropUndoName() override { return u"KaloScatterVolume set texture"; }

 private:
  ScatterVolumeCache cached;
  ScatterVolumeData record;
  ScatterVolume medium;
  Pools transp;
};

ClassDesc2* scatterVolumeClassDesc();
// The first control identifier of the block (32 from the library's counter).
int scatterVolumeFirstControlId();

// The table that turns a diffuse reflectance i / 128 into the reduced
// albedo whose reflectance it is (with the single-scatter term of the
// record), per channel: 21 bisection midpoints at most, within 1e-5.
void fillScatterVolumeTable(KUtils::FastSSS2Params& p);

}  // namespace KaloFastSSS2
