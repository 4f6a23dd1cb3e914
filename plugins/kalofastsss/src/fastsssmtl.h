// The fast subsurface-scattering material: two diffuse layers that gather
// light from under the surface within a shallow and a deep radius, and a
// back-scattering term for light that crosses the object along the view.
// In the fast mode (algorithm 1) the light comes from two prepass light
// maps of the renderer core; in the naive mode (0) from Monte Carlo scatter
// rays at every point.
#pragma once

#include "fastsssbsdf.h"
#include "lightmap.h"
#include "materialscaffold/classdesc.h"
#include "materialscaffold/pooledmtl.h"

namespace KaloFastSSS {

enum FastSSSParam : ParamID {
  kShallowRadius = 0,
  kSubdivs = 1,
  kShallowColor = 2,
  kBump = 3,
  kBumpOn = 4,
  kBumpMultiplier = 5,
  kTraceDepth = 6,
  kBias = 7,
  kShallowTexmap = 8,
  kShallowTexmapOn = 9,
  kShallowTexmapMultiplier = 10,
  kColorMultiplier = 11,
  kDeepRadius = 12,
  kDeepColor = 13,
  kDeepFilterMultiplier = 14,
  kDeepTexmap = 15,
  kDeepTexmapOn = 16,
  kDeepTexmapMultiplier = 17,
  kAlgorithm = 18,
  kDiffuseRoughness = 19,
  kPrepassRate = 20,
  kBackscatterDepth = 21,
  kBackRadius = 22,
  kBackColor = 23,
  kBackTexmap = 24,
  kBackTexmapOn = 25,
  kBackTexmapMultiplier = 26,
  kInterpolationSamples = 27,
};

// What Update copies from the block for the render side.
struct FastSSSCache {
  float traceDepth = 1.0f;
  float radiusExponent = 1.0f;
  int subdivs = 8;
  float shallowRadius = 5.0f, deepRadius = 10.0f, backRadius = 10.0f;
  KUtils::Color shallowColor{0.616f, 0.584f, 0.357f};
  KUtils::Color deepColor{0.8f, 0.0f, 0.0f};
  KUtils::Color backColor{1.0f, 0.0f, 0.0f};
  float colorExponent = 1.0f;
  Texmap* bumpMap = nullptr;
  Texmap* shallowMap = nullptr;
  Texmap* deepMap = nullptr;
  Texmap* backMap = nullptr;
  float bumpAmount = 0.3f, shallowWeight = 1.0f, deepWeight = 1.0f, backWeight = 1.0f;
  float diffuseRoughness = 0.25f;
  int bumpOn = 1, shallowOn = 1, deepOn = 1, backOn = 1;
  int algorithm = 1;
  float backscatterDepth = 0.0f;
};

// The radius exponent of a bias: 1 + bias from 0 up, 1 / (1 - bias) below.
inline float radiusExponentOf(float bias) { return bias >= 0.0f ? 1.0f + bias : 1.0f / (1.0f - bias); }

class KaloFastSSSMtl : public KaloMaterials::PooledMaterial<FastSSSBSDF> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloFastSSS";
  // Not offered in the host's browsers: made by script and by scenes.
  static constexpr int kIsPublic = 0;
  static constexpr const MCHAR* kInternalName = u"SkeletonTexmap";
  static constexpr Class_ID kClassID{0x5c007c6f, 0x10cd7b63};

  KaloFastSSSMtl();
  ~KaloFastSSSMtl() override;

  ClassDesc2* classDesc() override;
  RefTargetHandle Clone(RemapDir& remap) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;

  int NumSubs() override { return 5; }
  Animatable* SubAnim(int i) override;
  MSTR SubAnimName(int i) override;
  int NumSubTexmaps() override { return 4; }
  Texmap* GetSubTexmap(int i) override;
  void SetSubTexmap(int i, Texmap* m) override;
  int SubTexmapOn(int) override { return 1; }
  MSTR GetSubTexmapSlotName(int i) override;

  void Update(TimeValue t, Interval& valid) override;
  ULONG Requirements(int subMtlNum) override;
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
  Interval DisplacementValidity(TimeValue) override { return FOREVER; }
  // Straight to the host: the scaffold's viewport interfaces are not this
  // material's.
  BaseInterface* GetInterface(Interface_ID id) override { return ReferenceTarget::GetInterface(id); }
  using KaloMaterials::SkeletonMaterial::GetInterface;

  // Render part.
  void renderBegin(TimeValue t, KUtils::KaloCore* core) override;
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext& ctx, int flags) override;
  void releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) override;

  const FastSSSCache& cache() const { return cached; }
  SSSLightMap& lightMap(int i) { return i == 0 ? shallowDeepMap : backMap; }
  IParamBlock2* paramBlock() { return pblock; }

 protected:
  void clearCaches() override;

 private:
  FastSSSCache cached;
  SSSLightMap shallowDeepMap{this};
  SSSLightMap backMap{this};
};

using KaloFastSSSClassDesc = KaloHostEntry::SkeletonClassDesc<KaloFastSSSMtl>;

KaloFastSSSClassDesc& fastSSSClassDesc();
ParamBlockDesc2& fastSSSParamBlockDesc();
// The first control identifier of the generated rollout.
int firstControlId();

}  // namespace KaloFastSSS
