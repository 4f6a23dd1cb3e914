// The skin material: a diffuse layer, three subsurface layers of growing
// radius (shallow, medium, deep) folded into one three-channel subsurface
// solution, and two glossy reflection layers. The host side caches the
// block at Update and prepares the subsurface record; the render side
// registers the prepass map, keeps per-thread pools and hands out one
// layered skin BSDF per shading point (skinbsdf.h).
#pragma once

#include <string>

#include "materialscaffold/bsdfpools.h"
#include "materialscaffold/classdesc.h"
#include "materialscaffold/mapslotdrop.h"
#include "materialscaffold/skeletonmtl.h"
#include "skinbsdf.h"
#include "ssslightmap.h"
#include "sssvolume.h"
#include "subsurface/fastsss2params.h"

namespace KaloFastSSS2 {

enum SkinParam : ParamID {
  kSkScale = 0,
  kSkOpacity = 1,
  kSkDiffuseColor = 11,
  kSkDiffuseAmount = 15,
  kSkShallowColor = 19,
  kSkShallowAmount = 23,
  kSkShallowRadius = 27,
  kSkMediumColor = 31,
  kSkMediumAmount = 35,
  kSkMediumRadius = 39,
  kSkDeepColor = 43,
  kSkDeepAmount = 47,
  kSkDeepRadius = 51,
  kSkPrimaryColor = 55,
  kSkPrimaryAmount = 59,
  kSkPrimaryGlossiness = 63,
  kSkPrimaryFresnel = 67,
  kSkPrimarySubdivs = 68,
  kSkSecondaryColor = 69,
  kSkSecondaryAmount = 73,
  kSkSecondaryGlossiness = 77,
  kSkSecondaryFresnel = 81,
  kSkSecondarySubdivs = 82,
  kSkMultipleScattering = 83,
  kSkScatterGI = 84,
  kSkRaytracedSubdivs = 85,
  kSkPrepassRate = 86,
  kSkPrepassId = 87,
  kSkPrepassAccuracy = 92,
  kSkAutoDensity = 93,
  kSkSamplesPerUnitArea = 94,
  kSkSurfaceOffset = 95,
  kSkPreviewSamples = 96,
  kSkMaxDistance = 97,
  kSkBackgroundColor = 98,
  kSkSamplesColor = 99,
  kSkReflectTrace = 100,
  kSkReflectMaxDepth = 101,
  kSkCutoff = 102,
  kSkPrimaryFresnelIOR = 103,
  kSkSecondaryFresnelIOR = 104,
  kSkRaytracedScatterTextures = 105,
  kSkMaxSSSAmount = 106,
  kSkMaxReflectionAmount = 110,
};

// The 22 texture slots (the index is the host's sub-texture index).
enum SkinSlot {
  kSkSlotOpacity,
  kSkSlotBump,
  kSkSlotDisplacement,
  kSkSlotDiffuseColor,
  kSkSlotDiffuseAmount,
  kSkSlotShallowColor,
  kSkSlotShallowAmount,
  kSkSlotShallowRadius,
  kSkSlotMediumColor,
  kSkSlotMediumAmount,
  kSkSlotMediumRadius,
  kSkSlotDeepColor,
  kSkSlotDeepAmount,
  kSkSlotDeepRadius,
  kSkSlotPrimaryColor,
  kSkSlotPrimaryAmount,
  kSkSlotPrimaryGlossiness,
  kSkSlotSecondaryColor,
  kSkSlotSecondaryAmount,
  kSkSlotSecondaryGlossiness,
  kSkSlotMaxSSSAmount,
  kSkSlotMaxReflectionAmount,
  kSkSlotCount
};

struct SkinSlotDef {
  ParamID texture, on, multiplier;
  int shortmap;  // -1 for none
  int shortmapCtrl;
  const MCHAR* textureName;
  const MCHAR* shortmapName;
  const MCHAR* name;
};
SkinSlotDef* skinSlots();

// The values Update reads from the block.
struct SkinCache {
  float scale = 1.0f, maxSSSAmount = 1.0f, maxReflectionAmount = 1.0f;
  KUtils::Color opacity{1.0f, 1.0f, 1.0f};
  KUtils::Color diffuseColor{0.5f, 0.5f, 0.5f};
  float diffuseAmount = 0.0f;
  KUtils::Color layerColor[3];
  float layerAmount[3] = {1.0f, 1.0f, 0.4f};
  float layerRadius[3] = {0.1f, 0.5f, 2.0f};  // centimetres
  KUtils::Color reflColor[2];
  float reflAmount[2] = {1.0f, 0.0f};
  float reflGlossiness[2] = {0.6f, 0.8f};
  int reflSubdivs[2] = {8, 8};
  int reflFresnel[2] = {1, 1};
  float reflFresnelIOR[2] = {1.33f, 1.33f};
  int multipleScattering = 2, scatterGI = 0, raytracedScatterTextures = 0, raytracedSubdivs = 8;
  int prepassRate = -1, prepassId = 0;
  float prepassAccuracy = 1.0f;
  int autoDensity = 0, previewSamples = 0;
  float samplesPerUnitArea = 16.0f, surfaceOffset = 0.001f, maxDistance = 0.1f;
  KUtils::Color backgroundColor{0.0f, 0.0f, 0.0f}, samplesColor{1.0f, 1.0f, 1.0f};
  int reflectTrace = 1, reflectMaxDepth = 5;
  float cutoff = 0.001f;
  Texmap* slotMap[kSkSlotCount] = {};
  float slotMult[kSkSlotCount] = {};
  int slotOn[kSkSlotCount] = {};
};

// Shown in the viewport: the amounts (clamped at 0) capped by the maximum
// scattering amount and, with the diffuse amount, by 1; their weighted sum
// of the diffuse and layer colours.
KUtils::Color skinViewportColor(float diffuseAmount, const float layerAmount[3], float maxSSSAmount,
                                const KUtils::Color& diffuseColor, const KUtils::Color layerColor[3]);

class KaloSkinMtl : public KaloMaterials::SkeletonMaterial,
                    public KUtils::SSSStoreSource,
                    public KaloMaterials::MapSlotDropTarget {
 public:
  static constexpr const MCHAR* kClassName = u"KaloSkinMtl";
  static constexpr Class_ID kClassID{0x78d87de0, 0x525f3b8f};
  using Pools = KaloMaterials::BSDFPools<SkinBSDF>;
  using DiffusePools = KaloMaterials::BSDFPools<SkinDiffuseBRDF>;

  KaloSkinMtl();
  ClassDesc2* classDesc() override;
  RefTargetHandle Clone(RemapDir& remap) override;

  int RenderBegin(TimeValue t, ULONG flags) override;
  int RenderEnd(TimeValue) override { return 1; }
  void Update(TimeValue t, Interval& valid) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;
  // The short-map buttons of an open rollout: their texts (no map, a map
  // turned off, a map on) and this material as their drop target.
  void setupShortmaps(MapID map);
  void refreshShortmap(int slot);
  int slotOfWindow(HWND hwnd) override;
  ULONG LocalRequirements(int subMtlNum) override;
  Color GetAmbient(int = 0, BOOL = FALSE) override { return Color(0.0f, 0.0f, 0.0f); }
  Color GetDiffuse(int = 0, BOOL = FALSE) override;
  Color GetSpecular(int = 0, BOOL = FALSE) override { return Color(0.0f, 0.0f, 0.0f); }
  float GetShininess(int = 0, BOOL = FALSE) override { return 0.0f; }
  float GetShinStr(int = 0, BOOL = FALSE) override { return 0.0f; }
  float GetXParency(int = 0, BOOL = FALSE) override { return 0.0f; }
  void SetAmbient(Color, TimeValue) override {}
  void SetDiffuse(Color, TimeValue) override {}
  void SetSpecular(Color, TimeValue) override {}
  void SetShininess(float, TimeValue) override {}
  void Shade(ShadeContext& sc) override;
  float EvalDisplacement(ShadeContext& sc) override;
  int NumSubTexmaps() override { return kSkSlotCount; }
  Texmap* GetSubTexmap(int i) override;
  void SetSubTexmap(int i, Texmap* m) override;
  MSTR GetSubTexmapSlotName(int i) override;

  void renderBegin(TimeValue t, KUtils::KaloCore* core) override;
  void renderEnd(KUtils::KaloCore* core) override;
  void frameBegin(TimeValue t, KUtils::KaloCore* core) override;
  void frameEnd(KUtils::KaloCore* core) override;
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext& ctx, int flags) override;
  void releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) override;

  // SSSStoreSource: the prepass map's samples for the subsurface layer.
  const KUtils::SSSSampleStore* storeFor(KUtils::KaloContext& rc) override;
  KUtils::IrradianceMap* prepassMap(KUtils::KaloContext& rc) override;

  // The three amount-normalised layer colours at a point.
  void evalLayerColors(ShadeContext& sc, KUtils::Color out[3]);
  // The three layers' scatter radii at a point, none below 0.
  void layerRadii(ShadeContext& sc, float out[3]) const;

  // The ray-traced medium inside the object, and what it reads at a point:
  // the layers' total colour over their radii (channel j the radius of
  // layer j), in the unit factor, as the three-colour set-up takes them.
  FastSSS2Volume<KaloSkinMtl>& volume() { return skinVolume; }
  KUtils::Color subsurfaceColorAt(ShadeContext& sc);
  KUtils::Color scatterVectorAt(ShadeContext& sc);
  // The material's colour at a point for its illumination samples: the
  // total of the three layers (and the layers themselves).
  class TextureCallbackImpl : public SSSColourSource {
   public:
    explicit TextureCallbackImpl(KaloSkinMtl* m) : mtl(m) {}
    KUtils::Color colourAt(KUtils::KaloContext& rc) override { return mtl->subsurfaceColorAt(rc.getInterface()); }
    void layerColours(KUtils::KaloContext& rc, KUtils::Color out[3]) { mtl->evalLayerColors(rc.getInterface(), out); }

   private:
    KaloSkinMtl* mtl;
  };
  TextureCallbackImpl& textureCallback() { return textures; }
  // The record's texture callback: the material's own with
  // "raytraced_scatter_textures" on, else none (set by Update).
  SSSColourSource* scatterTextures() const { return recordTextures; }
  float unitScale() const { return unit; }
  int volumeColorMode() const { return 0; }
  // A colour or amount of a slot over its base value at a point.
  KUtils::Color blendColor(int slot, const KUtils::Color& base, ShadeContext& sc) const;
  float blendAmount(int slot, float base, ShadeContext& sc) const;

  const SkinCache& cache() const { return cached; }
  const KUtils::FastSSS2Params& params() const { return record; }
  float unitFactor() const { return unit; }
  Pools& pools() { return skins; }
  DiffusePools& diffusePools() { return diffuses; }
  int inEditor() const { return mtlEditRender; }

 protected:
  void beginPools(int threads) override {
    skins.init(threads);
    diffuses.init(threads);
  }
  void endPools() override {
    skins.freeMem();
    diffuses.freeMem();
  }
  void clearCaches() override { cached = SkinCache{}; }
  void onParamChanged(ParamID id) override;
  Texmap* slotMap(int slot) override;
  void dropIntoSlot(int slot, Texmap* map) override;
  const MCHAR* dropUndoName() override { return u"KaloSkinMtl set texture"; }

 private:
  SkinCache cached;
  KUtils::FastSSS2Params record;
  float unit = 1.0f;          // centimetres per scene unit over scale
  float masterScale = 0.01f;  // metres per scene unit
  int mtlEditRender = 0;
  Pools skins;
  DiffusePools diffuses;
  SSSLightMap lightMap;
  FastSSS2Volume<KaloSkinMtl> skinVolume{this};
  TextureCallbackImpl textures{this};
  SSSColourSource* recordTextures = nullptr;
  SSSLightMap* mapInUse = nullptr;
  SSSPrepassID prepassTable;
  int autoDensityLogged = 0;
};

ClassDesc2* skinClassDesc();
int skinFirstControlId();

}  // namespace KaloFastSSS2
