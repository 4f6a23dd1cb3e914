// The car-paint material (a diffuse base with its own glossy reflection,
// a layer of metallic flakes and a clear coat) and the flakes material (the
// flake layer alone), with their render caches and BSDFs.
#pragma once

#include "bsdfhelpers/bumpbrdf.h"
#include "bsdfhelpers/diffusebrdf.h"
#include "carpaint/flakesbsdf.h"
#include "carpaint/glossybsdf.h"
#include "kalo/layered.h"
#include "materialscaffold/classdesc.h"
#include "materialscaffold/pooledmtl.h"
#include "paintmaterial.h"

namespace KaloCarPaint {

// Car-paint parameter ids besides the shared ones.
enum CarPaintParam : ParamID {
  kBaseColor = 0,
  kBaseReflection = 4,
  kBaseGlossiness = 8,
  kCoatColor = 27,
  kCoatStrength = 31,
  kCoatGlossiness = 39,
  kBaseTraceReflections = 58,
  kFlakeTraceReflections = 59,
  kCoatTraceReflections = 60,
  kCoatGlossinessProxy = 66,
  kCoatColorProxy = 67,
  kCoatStrengthProxy = 68,
  kBaseColorProxy = 72,
  kBaseReflectionProxy = 73,
  kBaseGlossinessProxy = 74,
};

// Slots of the car paint, in sub-texture order.
enum CarPaintSlot {
  kSlotBaseColor,
  kSlotBaseReflection,
  kSlotBaseGlossiness,
  kSlotFlakeColor,
  kSlotFlakeGlossiness,
  kSlotFlakeOrientation,
  kSlotCoatColor,
  kSlotCoatStrength,
  kSlotCoatBump,
  kSlotCoatGlossiness,
  kSlotEnvironment,
  kSlotBaseBump,
  kSlotDisplacement,
  kCarPaintSlots
};

struct CarPaintRenderParams {
  int traceFlags = 0;  // bit 0 base, bit 1 flakes, bit 2 coat
  int doubleSided = 1;
  float cutoffThreshold = 0.001f;
  int subdivs = 8;
  int environmentPriority = 0;
  int maxReflectionDepth = 5;
  KUtils::Color baseColor{0.3f, 0.4f, 0.5f};
  float baseReflection = 0.5f;
  float baseGlossiness = 0.6f;
  FlakeParams flake;
  KUtils::Color coatColor{1.0f, 1.0f, 1.0f};
  float coatStrength = 0.05f;
  float coatGlossiness = 1.0f;
  SlotCache slots;
};

struct FlakesRenderParams {
  int traceFlags = 1;
  int doubleSided = 1;
  float cutoffThreshold = 0.001f;
  int subdivs = 8;
  int environmentPriority = 0;
  int maxReflectionDepth = 5;
  FlakeParams flake;
  SlotCache slots;
};

// What getBSDF works out for one shading point.
struct CarPaintPointParams {
  KUtils::Color flakeColor;
  float flakeGlossiness, flakeOrientation;
  int traceFlags;
  float flakeScale, cutoff;
  int doubleSided;
  KUtils::TextureInterface* environmentOverride;
  int environmentPriority, subdivs;
  KUtils::Color coatColor;
  float coatStrength, coatGlossiness;
  KUtils::Vector coatBumpNormal;
  int coatBumpMode;
  KUtils::Color baseColor;
  float baseReflection, baseGlossiness;
  int mappingType, mapChannel;
  KUtils::Vector baseBumpNormal;
  int baseBumpMode;
  int maxReflectionDepth;
};

// The car paint's BSDF: the outer stack (coat, flakes, base, top first)
// holding every layer inside itself.
class CarPaintBSDF : public KUtils::LayeredBSDF {
 public:
  KUtils::MyDiffuseBRDF baseDiffuse;
  KUtils::WardBSDF baseReflection;
  KUtils::LayeredBSDF baseStack;
  KUtils::BumpBRDFSampler baseBump;
  KUtils::BumpBRDFSampler coatBump;
  KUtils::FlakesBSDF flakes;
  KUtils::BlinnBSDF coat;
  CarPaintPointParams point{};
  bool hasFlakeLayer = false;

  // The transparency argument layer i was set with.
  KUtils::Color layerTransparency(int i) const { return layers[i].transparency; }

  // Off, the layers always trace into scratch fragments (for the tests).
  static inline bool channelFreeTracing = true;

 protected:
  bool layersOnlyWriteChannels() const override;
};

class SkeletonTexmap : public KaloMaterials::PooledMaterial<CarPaintBSDF, PaintMaterial> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloCarPaintMtl";
  // Scripts know the class by the name of its host class.
  static constexpr const MCHAR* kInternalName = u"SkeletonTexmap";
  static constexpr Class_ID kClassID{0x38312c74, 0x47280883};

  SkeletonTexmap();
  ~SkeletonTexmap() override;

  ClassDesc2* classDesc() override;
  RefTargetHandle Clone(RemapDir& remap) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;
  void Update(TimeValue t, Interval& valid) override;
  ULONG LocalRequirements(int subMtlNum) override;
  float EvalDisplacement(ShadeContext& sc) override;
  Interval DisplacementValidity(TimeValue t) override;
  Color GetDiffuse(int = 0, BOOL = FALSE) override;

  SubTexSlot* slots() override;
  int slotCount() override { return kCarPaintSlots; }
  int envSlot() override { return kSlotEnvironment; }
  const MCHAR* dropUndoName() override { return u"KaloCarPaintMtl set texture"; }
  SlotCache& slotCache() override { return cache.slots; }
  FlakeParams& flakeCache() override { return cache.flake; }

  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext& ctx, int flags) override;
  void releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) override;

  const CarPaintRenderParams& renderParams() const { return cache; }
  // Fills the pooled BSDF for the context (public for the tests).
  void fill(CarPaintBSDF& b, KUtils::KaloContext& ctx, const CarPaintPointParams& p);
  // fill for a shadow ray's point.
  void fillShadow(CarPaintBSDF& b, KUtils::KaloContext& ctx, const CarPaintPointParams& p);

 private:
  CarPaintRenderParams cache;
};

class FlakesMtl : public KaloMaterials::PooledMaterial<KUtils::FlakesBSDF, PaintMaterial> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloFlakesMtl";
  static constexpr const MCHAR* kInternalName = u"FlakesMtl";
  static constexpr Class_ID kClassID{0x03923bc7, 0x7af7652d};

  FlakesMtl();
  ~FlakesMtl() override;

  ClassDesc2* classDesc() override;
  RefTargetHandle Clone(RemapDir& remap) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;
  void Update(TimeValue t, Interval& valid) override;
  Color GetDiffuse(int = 0, BOOL = FALSE) override { return Color(0.0f, 0.0f, 0.0f); }

  SubTexSlot* slots() override;
  int slotCount() override { return 4; }
  int envSlot() override { return 3; }
  const MCHAR* dropUndoName() override { return u"KaloFlakesMtl set texture"; }
  SlotCache& slotCache() override { return cache.slots; }
  FlakeParams& flakeCache() override { return cache.flake; }

  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext& ctx, int flags) override;
  void releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) override;

  const FlakesRenderParams& renderParams() const { return cache; }

 private:
  FlakesRenderParams cache;
};

using CarPaintClassDesc = KaloHostEntry::SkeletonClassDesc<SkeletonTexmap>;

class FlakesClassDesc : public KaloHostEntry::SkeletonClassDesc<FlakesMtl> {
 public:
  // Its category comes from the host's own string table.
  const MCHAR* GetEntryCategory() const override;
};

CarPaintClassDesc& carPaintClassDesc();
FlakesClassDesc& flakesClassDesc();
ParamBlockDesc2& carPaintBlockDesc();
ParamBlockDesc2& flakesBlockDesc();
PaintDlgProc& carPaintDlgProc();
PaintDlgProc& flakesDlgProc();
SubTexSlot* carPaintSlots();
SubTexSlot* flakesSlots();

// Texture-controlled values at the context (no map in the slot: the value).
KUtils::Color slotColor(const SlotCache& s, int slot, const KUtils::Color& value, KUtils::KaloContext& ctx);
float slotScalar(const SlotCache& s, int slot, float value, KUtils::KaloContext& ctx);
// The bumped normal of a bump slot at the context; logs invalid
// perturbations and falls back to the unbumped normal.
KUtils::Vector slotBumpNormal(const SlotCache& s, int slot, KUtils::KaloContext& ctx);
// The lookup coordinates and frame of the flake map at the context.
void flakeCoordinates(KUtils::KaloContext& ctx, int mappingType, int mapChannel, KUtils::FlakeFillParams& p);

}  // namespace KaloCarPaint
