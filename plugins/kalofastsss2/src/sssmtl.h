// The subsurface-scattering material: an overall colour over a diffuse
// layer, a layer of light scattered under the surface and a specular layer,
// with twelve texture slots, twelve presets and a prepass illumination map
// for multiple scattering. This is its host side: the block, the presets,
// the slots, the cached values Update hands to the render side, saving and
// loading.
#pragma once

#include "materialscaffold/bsdfpools.h"
#include "materialscaffold/classdesc.h"
#include "materialscaffold/mapslotdrop.h"
#include "materialscaffold/skeletonmtl.h"
#include "max/ui/custcont.h"
#include "sss2bsdf.h"
#include "ssslightmap.h"
#include "sssvolume.h"
#include "subsurface/fastsss2params.h"

namespace KaloFastSSS2 {

enum SSSParam : ParamID {
  kScatterRadius = 0,
  kSingleScatterSubdivs = 1,
  kSubSurfaceColor = 2,
  kTexBump = 3,
  kTexBumpOn = 4,
  kTexBumpMult = 5,
  kTexSSSColor = 8,
  kTexSSSColorOn = 9,
  kTexSSSColorMult = 10,
  kScatterColor = 16,
  kTexScatterColor = 18,
  kTexScatterColorOn = 19,
  kTexScatterColorMult = 20,
  kScale = 22,
  kPrepassRate = 23,
  kDiffuseColor = 26,
  kTexDiffuseColor = 27,
  kTexDiffuseColorOn = 28,
  kTexDiffuseColorMult = 29,
  kIOR = 31,
  kSingleScatter = 32,
  kFrontLighting = 33,
  kBackLighting = 34,
  kScatterGI = 35,
  kDiffuseAmount = 36,
  kTexDiffuseAmount = 37,
  kTexDiffuseAmountOn = 38,
  kTexDiffuseAmountMult = 39,
  kSpecularColor = 40,
  kTexSpecularColor = 41,
  kTexSpecularColorOn = 42,
  kTexSpecularColorMult = 43,
  kSpecularAmount = 44,
  kTexSpecularAmount = 45,
  kTexSpecularAmountOn = 46,
  kTexSpecularAmountMult = 47,
  kTexScatterRadius = 48,
  kTexScatterRadiusOn = 49,
  kTexScatterRadiusMult = 50,
  kSpecularGlossiness = 51,
  kTexGlossiness = 52,
  kTexGlossinessOn = 53,
  kTexGlossinessMult = 54,
  kSpecularSubdivs = 55,
  kTraceReflections = 56,
  kOverallColor = 57,
  kTexOverallColor = 58,
  kTexOverallColorOn = 59,
  kTexOverallColorMult = 60,
  kPreset = 61,
  kPhaseFunction = 62,
  kPrepassLODThreshold = 63,
  kPrepassBlur = 64,
  kReflectionDepth = 65,
  kRefractionDepth = 66,
  kInterpolationAccuracy = 67,
  kCutoffThreshold = 68,
  kTexDisplacement = 69,
  kTexDisplacementOn = 70,
  kTexDisplacementMult = 71,
  kPrepassId = 72,
  kPrepassMode = 73,
  kPrepassFileName = 74,
  kMultipleScattering = 75,
  kAutoDensity = 76,
  kSamplesPerUnitArea = 77,
  kSurfaceOffset = 78,
  kPreviewSamples = 79,
  kMaxDistance = 80,
  kBackgroundColor = 81,
  kSamplesColor = 82,
  kLegacyMode = 83,
  kColorMode = 84,
  kTexOpacity = 85,
  kTexOpacityOn = 86,
  kTexOpacityMult = 87,
  kOverallColorShortmap = 88,
  kGlossinessShortmap = 89,
  kScatterRadiusShortmap = 90,
  kSpecularAmountShortmap = 91,
  kSpecularColorShortmap = 92,
  kDiffuseAmountShortmap = 93,
  kDiffuseColorShortmap = 94,
  kScatterColorShortmap = 95,
  kSubSurfaceColorShortmap = 96,
};

constexpr int kSlotCount = 12;
struct SubTexSlot {
  ParamID texture, on, multiplier;
  int shortcut;      // the short-cut parameter, or -1
  int shortcutCtrl;  // its button's control identifier (filled at load)
  const MCHAR* name;
};
// The slot table; the index is the host's sub-texture index.
SubTexSlot* subTexSlots();
enum Slot {
  kSlotBump,
  kSlotSSSColor,
  kSlotScatterColor,
  kSlotScatterRadius,
  kSlotDiffuseColor,
  kSlotDiffuseAmount,
  kSlotSpecularColor,
  kSlotSpecularAmount,
  kSlotGlossiness,
  kSlotOverallColor,
  kSlotDisplacement,
  kSlotOpacity
};

constexpr int kPresetCount = 12;
struct SSSPreset {
  const MCHAR* name;
  int colorMode;
  float diffuseAmount, ior;
  ::Color subSurfaceColor, scatterColor;
  float scatterRadius, specularAmount, glossiness, phase;
};
// Rows for the list entries 1 to 12 of `preset` (0, "Custom", has none).
const SSSPreset* sssPresets();

// What Update reads from the block for the render side.
struct SSSCache {
  Texmap* slotMap[kSlotCount] = {};
  float slotMult[kSlotCount] = {};
  int slotOn[kSlotCount] = {};
  ::Color subSurfaceColor{0.5f, 0.5f, 0.5f}, scatterColor{0.5f, 0.5f, 0.5f};
  float phase = 0.0f, scatterRadius = 1.0f;
  ::Color overallColor{1.0f, 1.0f, 1.0f}, diffuseColor{0.5f, 0.5f, 0.5f};
  float diffuseAmount = 0.0f;
  ::Color specularColor{1.0f, 1.0f, 1.0f};
  float specularAmount = 1.0f, glossiness = 0.6f;
  int specularSubdivs = 8, traceReflections = 1;
  float scale = 1.0f;
  int singleScatter = 1, singleScatterSubdivs = 8, frontLighting = 1, backLighting = 1, scatterGI = 0;
  int refractionDepth = 5;
  float ior = 1.3f;
  int prepassRate = -1, prepassId = 0;
  float prepassLODThreshold = 4.0f, prepassBlur = 1.2f;
  int reflectionDepth = 5;
  float cutoffThreshold = 0.01f;
  int prepassMode = 0, colorMode = 0;
  // As the block has it; the record's density is derived from it.
  float samplesPerUnitArea = 16.0f;
  std::string prepassFileName;  // UTF-8
};

class SkeletonTexmap : public KaloMaterials::SkeletonMaterial,
                       public PostLoadCallback,
                       public KaloMaterials::MapSlotDropTarget {
 public:
  static constexpr const MCHAR* kClassName = u"KaloFastSSS2";
  static constexpr Class_ID kClassID{0x3f2c5faa, 0x750008bc};
  static constexpr USHORT kVersionChunk = 0x4001;

  SkeletonTexmap();
  ~SkeletonTexmap() override;

  ClassDesc2* classDesc() override;
  RefTargetHandle Clone(RemapDir& remap) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;
  BaseInterface* GetInterface(Interface_ID id) override { return ReferenceTarget::GetInterface(id); }
  using KaloMaterials::SkeletonMaterial::GetInterface;

  int NumSubs() override { return 1 + kSlotCount; }
  Animatable* SubAnim(int i) override;
  MSTR SubAnimName(int i) override;
  int NumSubTexmaps() override { return kSlotCount; }
  Texmap* GetSubTexmap(int i) override;
  void SetSubTexmap(int i, Texmap* m) override;
  int SubTexmapOn(int) override { return 1; }
  MSTR GetSubTexmapSlotName(int i) override;

  void Update(TimeValue t, Interval& valid) override;
  void Reset() override;
  ULONG LocalRequirements(int subMtlNum) override;
  ULONG Requirements(int subMtlNum) override;
  float EvalDisplacement(ShadeContext& sc) override;
  Interval DisplacementValidity(TimeValue t) override;
  int RenderBegin(TimeValue t, ULONG flags) override;
  int RenderEnd(TimeValue) override { return 1; }

  Color GetAmbient(int = 0, BOOL = FALSE) override { return Color(0.0f, 0.0f, 0.0f); }
  Color GetDiffuse(int mtlNum = 0, BOOL backFace = FALSE) override;
  Color GetSpecular(int = 0, BOOL = FALSE) override { return Color(0.0f, 0.0f, 0.0f); }
  float GetShininess(int = 0, BOOL = FALSE) override { return 0.0f; }
  float GetShinStr(int = 0, BOOL = FALSE) override { return 0.0f; }
  float GetXParency(int = 0, BOOL = FALSE) override { return 0.0f; }
  float WireSize(int = 0, BOOL = FALSE) override { return 0.0f; }
  void SetAmbient(Color, TimeValue) override {}
  void SetDiffuse(Color, TimeValue) override {}
  void SetSpecular(Color, TimeValue) override {}
  void SetShininess(float, TimeValue) override {}

  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  void proc(ILoad* iload) override;
  int Priority() override { return 5; }
  // The prepass file, while the prepass saves it every frame (mode 1), to
  // the host's asset tracking.
  void EnumAuxFiles(AssetEnumCallback& assetEnum, DWORD flags) override;

  // A composite from the calling thread's pool (null outside a render),
  // given back to that pool.
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext& ctx, int flags) override;
  void releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) override;
  using Pools = KaloMaterials::BSDFPools<FastSSS2ComplexBSDF>;
  Pools& pools() { return composites; }
  using PreviewPools = KaloMaterials::BSDFPools<KUtils::MyDiffuseBRDF>;
  PreviewPools& previewPools() { return previews; }
  // Where the subsurface layer finds the samples of its map.
  KUtils::SSSStoreSource* storeSource() { return &stores; }

  KUtils::KaloVolume* getVolume(KUtils::KaloContext&) override { return nullptr; }
  // Prepass registration at render begin; the map's samples go at frame end.
  void renderBegin(TimeValue t, KUtils::KaloCore* core) override;
  void renderEnd(KUtils::KaloCore* core) override;
  void frameEnd(KUtils::KaloCore* core) override;
  // The map whose samples this material looks up (its own or the one of a
  // material with the same prepass id), or null.
  SSSLightMap* lightMapInUse() const { return mapInUse; }
  SSSLightMap& ownLightMap() { return lightMap; }
  // The refractive single-scatter layer's medium.
  FastSSS2Volume<SkeletonTexmap>& volume() { return sssVolume; }
  // The blended inputs at a shading point: blend(overall) x blend(sub-
  // surface colour), and blend(scatter colour) x radius factor x
  // `scatter_radius`.
  KUtils::Color subsurfaceColorAt(ShadeContext& sc);
  KUtils::Color scatterVectorAt(ShadeContext& sc);
  // The colour the object-based samples' light is divided by: the
  // blended sub-surface colour at the sample.
  class TextureCallbackImpl : public SSSColourSource {
   public:
    explicit TextureCallbackImpl(SkeletonTexmap* m) : mtl(m) {}
    KUtils::Color colourAt(KUtils::KaloContext& rc) override { return mtl->subsurfaceColorAt(rc.getInterface()); }

   private:
    SkeletonTexmap* mtl;
  };
  TextureCallbackImpl& textureCallback() { return textures; }
  // A slot's colour over `base` and its factor, at sc (the base or 1 when
  // the slot is off).
  KUtils::Color blendColor(int slot, const ::Color& base, ShadeContext& sc);
  float blendFactor(int slot, ShadeContext& sc);

  // Maps dropped on the short-cut buttons go to their slots.
  BOOL AutoTooltip() override { return TRUE; }
  // The slot whose short-cut button is hwnd; -1 for none.
  int slotOfWindow(HWND hwnd) override;
  Texmap* slotMap(int slot) override;
  void dropIntoSlot(int slot, Texmap* map) override;
  const MCHAR* dropUndoName() override { return u"KaloFastSSS2 set texture"; }
  // A slot's short-cut button shows whether it has a map and uses it.
  void refreshShortcut(int slot);
  // The short-cut buttons of one open rollout.
  void setupShortcuts(MapID map);

  const SSSCache& cache() const { return cached; }
  const KUtils::FastSSS2Params& params() const { return record; }
  float unitScale() const { return unitScaleValue; }
  int volumeColorMode() const { return cache().colorMode; }
  float masterScale() const { return masterScaleValue; }
  int getFileVersion() const { return fileVersion; }
  int isMtlEditRender() const { return mtlEditRender; }
  IParamBlock2* paramBlock() { return pblock; }

 protected:
  void clearCaches() override { cached = SSSCache(); }
  void onParamChanged(ParamID id) override;
  void beginPools(int threads) override { composites.init(threads); }
  void endPools() override {
    composites.freeMem();
    previews.freeMem();
  }
  PostLoadCallback* postLoadPart() override { return this; }

 private:
  void refreshRecord();

  SSSCache cached;
  KUtils::FastSSS2Params record;
  float unitScaleValue = 1.0f;
  float masterScaleValue = 1.0f;
  int fileVersion = 1;
  int mtlEditRender = 0;
  bool densityCapped = false;
  FastSSS2Volume<SkeletonTexmap> sssVolume{this};
  TextureCallbackImpl textures{this};
  SSSLightMap lightMap;
  SSSLightMap* mapInUse = nullptr;
  SSSPrepassID prepassTable;
  Pools composites;
  PreviewPools previews;
  int previewAtBegin = 0;
  // The preview's diffuse lobe: the background colour away from the
  // samples, the samples' colour at them.
  KUtils::BSDFSampler* previewBSDF(KUtils::KaloContext& ctx, int flags);
  class Stores : public KUtils::SSSStoreSource {
   public:
    explicit Stores(SkeletonTexmap* m) : mtl(m) {}
    const KUtils::SSSSampleStore* storeFor(KUtils::KaloContext& rc) override;
    KUtils::IrradianceMap* prepassMap(KUtils::KaloContext& rc) override;

   private:
    SkeletonTexmap* mtl;
  } stores{this};
};

class SSSClassDesc : public KaloHostEntry::SkeletonClassDesc<SkeletonTexmap> {
 public:
  void* Create(BOOL loading = FALSE) override;
};

SSSClassDesc& sssClassDesc();
ParamBlockDesc2& sssParamBlockDesc();
int firstControlId();

}  // namespace KaloFastSSS2
