// The stochastic-flakes material: a host material whose only lobe is the
// glittering reflection of a procedural flake field, fading into the
// smooth microfacet lobe where a pixel holds many flakes.
#pragma once

#include "discretemicrofacetbsdf.h"
#include "flakesearch.h"
#include "materialscaffold/bsdfpools.h"
#include "materialscaffold/classdesc.h"
#include "materialscaffold/skeletonmtl.h"
#include "max/io/isave.h"

namespace KaloStochasticFlakes {

enum Param : ParamID {
  kGlossiness = 0,
  kReflectionFilter = 1,
  kSubdivs = 2,
  kNumFlakes = 3,
  kBlurAngle = 4,
  kEnableFlakes = 5,
  kStoredInt6 = 6,
  kEnableInMtlEditor = 7,
  kMapChannel = 8,
  kMappingType = 9,
  kFlakeScale = 10,
  kReflectionMap = 11,
  kReflectionMapOn = 12,
  kReflectionMapMult = 13,
  kStoredBool14 = 14,
  kStoredBool15 = 15,
  kSaturation = 16,
  kStoredBool17 = 17,
  kLightness = 18,
  kBlendMin = 19,
  kBlendMax = 20,
  kBrdfType = 21,
  kGlossinessMap = 22,
  kGlossinessMapOn = 23,
  kGlossinessMapMult = 24,
  kSeed = 25,
  kColoredFlakes = 26,
  kRandomColorMap = 27,
  kRandomColorMapOn = 28,
  kRandomColorMapMult = 29,
  kWhiteAverage = 30,
};

// Chunks of the material's own data.
constexpr USHORT kBaseDataChunk = 0x5431;
constexpr USHORT kFlakeCountChunk = 0x4000;

using ScalarBSDF = KUtils::DiscreteMicrofacetBSDF<float>;
using ColourBSDF = KUtils::DiscreteMicrofacetBSDF<KUtils::Color>;

// The cached parameters, refreshed by Update.
struct FlakeParams {
  float glossiness = 0.9f;
  Texmap* glossinessMap = nullptr;
  int glossinessMapOn = 1;
  float glossinessMapMult = 1.0f;
  Color filter{1.0f, 1.0f, 1.0f};
  Texmap* filterMap = nullptr;
  int filterMapOn = 1;
  float filterMapMult = 1.0f;
  int subdivs = 8;
  int numFlakes = 3000;
  float coneAngle = 3.0f;
  float flakeScale = 1.0f;
  int flakesOn = 1;
  int mappingType = 0;
  int mapChannel = 1;
  int brdfType = 1;
  int seed = 0;
  int coloredFlakes = 0;
  float saturation = 1.0f;
  float lightness = 0.5f;
  Texmap* randomColorMap = nullptr;
  int randomColorMapOn = 1;
  float randomColorMapMult = 1.0f;
  int whiteAverage = 0;
  float blendMin = 500.0f;
  float blendMax = 2000.0f;
};

// HSL to RGB as the colour table converts it; negative channels become 0.
KUtils::Color hslToRgb(float h, float s, float l);

// The 64-entry flake colour table of the mode (1 random hue, 2 from the
// map, otherwise white).
void buildFlakeColorTable(const FlakeParams& p, TimeValue t, KUtils::Color out[KaloFlakes::kColourTableSize]);

class StochasticFlakesMtl : public KaloMaterials::SkeletonMaterial, public PostLoadCallback {
 public:
  static constexpr const MCHAR* kClassName = u"KaloStochasticFlakesMtl";
  static constexpr Class_ID kClassID{0x6113692d, 0x4e1d1282};

  StochasticFlakesMtl();
  ~StochasticFlakesMtl() override;

  ClassDesc2* classDesc() override;
  RefTargetHandle Clone(RemapDir& remap) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;
  void* GetInterface(ULONG id) override;
  using KaloMaterials::SkeletonMaterial::GetInterface;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID, RefMessage message,
                             BOOL propagate) override;

  int NumSubs() override { return 4; }
  Animatable* SubAnim(int i) override;
  MSTR SubAnimName(int i) override;
  int NumSubTexmaps() override { return 3; }
  Texmap* GetSubTexmap(int i) override;
  void SetSubTexmap(int i, Texmap* m) override;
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

  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  void Update(TimeValue t, Interval& valid) override;

  // PostLoadCallback: scenes that stored the flakes per unit area.
  void proc(ILoad* iload) override;

  // Render part.
  void renderBegin(TimeValue t, KUtils::KaloCore* core) override;
  void renderEnd(KUtils::KaloCore* core) override;
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext& ctx, int flags) override;
  void releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) override;
  KUtils::KaloVolume* getVolume(KUtils::KaloContext&) override { return nullptr; }

  // Filter colour and roughness at a shading point, from the parameters
  // and their maps.
  void shadingColourAndAlpha(KUtils::KaloContext& ctx, KUtils::Color& colour, float& alpha) const;
  // The enable rules of map `map`'s controls.
  void applyEnableRules(int map);

  const FlakeParams& params() const { return cache; }
  const KaloFlakes::FlakeDistribution& distribution() const { return flakeDistribution; }
  int flakeCountConverted = 1;
  KaloMaterials::BSDFPools<ScalarBSDF>& scalarPools() { return scalar; }
  KaloMaterials::BSDFPools<ColourBSDF>& colourPools() { return coloured; }

 protected:
  PostLoadCallback* postLoadPart() override { return this; }
  void clearCaches() override;
  void beginPools(int threads) override;
  void endPools() override;

 private:
  template <class B>
  KUtils::BSDFSampler* fill(B* b, KUtils::KaloContext& ctx, int flags);
  // What the flake distribution is built from, read into the cache (the
  // random-colour map's strength as a fraction).
  void readDistributionParams(TimeValue t, Interval& v);

  FlakeParams cache;
  KaloFlakes::FlakeDistribution flakeDistribution;
  KaloMaterials::BSDFPools<ScalarBSDF> scalar;
  KaloMaterials::BSDFPools<ColourBSDF> coloured;
  int renderColoured = 0;  // the colour mode of the running render
};

class StochasticFlakesMtlClassDesc : public KaloHostEntry::SkeletonClassDesc<StochasticFlakesMtl> {};

StochasticFlakesMtlClassDesc& flakesClassDesc();
ParamBlockDesc2& flakesParamBlockDesc();

}  // namespace KaloStochasticFlakes
