// The DarkTree material: a host material whose surface the DarkTree engine
// (the outside library dte_wrapper, bound by name at run time) computes per
// shading point from a shader file (.dsts). The material reads the file's
// tweaks into 12 slots backed by a tweak block, each slot also a texture
// the engine reads; at render time the engine's channels fill a layered
// BSDF of luminosity, two glossy lobes, mirror, diffuse and glass.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "bsdfhelpers/bumpbrdf.h"
#include "bsdfhelpers/diffusebrdf.h"
#include "carpaint/glossybsdf.h"
#include "colorcache/perthreadcolorcache.h"
#include "dte/dteapi.h"
#include "glslclosures/glossyglass.h"
#include "glslclosures/lightbsdf.h"
#include "glslclosures/mirrorbrdf.h"
#include "kalo/layered.h"
#include "kalo/texture.h"
#include "kalo/uvwgen.h"
#include "kutils/progress.h"
#include "materialscaffold/bsdfpools.h"
#include "materialscaffold/classdesc.h"
#include "materialscaffold/dlgprocs.h"
#include "materialscaffold/skeletonmtl.h"

namespace KaloSimbiont {

enum MainParam : ParamID {
  kShaderFile = 0,
  kBumpScale = 1,
  kCameraNear = 2,
  kCameraFar = 3,
  kMappingType = 4,
  kMappingChannel = 5,
  kMappingOffset = 6,
  kMappingTiling = 7,
  kMappingAngle = 8,
  kDoubleSided = 9,
  kGlossyReflections = 10,
  kGlossySubdivs = 11,
  kUseLuminosity = 12,
  kUseTextureScale = 13,
  kPreserveTweaks = 14,
  kSmoothDerivatives = 15,
};

constexpr BlockID kMainBlockID = 0;
constexpr BlockID kTweakBlockID = 1;
constexpr int kSlots = 12;
constexpr USHORT kTweakCountChunk = 0x4001;
// Parameter n (0 int, 1 float, 2 colour, 3 map, 4 multiplier) of slot k.
constexpr ParamID tweakParam(int slot, int n) { return ParamID(200 + 10 * slot + n); }
// The tweak rollout's control id of item `offset` of slot k.
constexpr int tweakControl(int slot, int offset) { return 20 * slot + offset; }

enum SlotType { kSlotNone = -1, kSlotInt = 0, kSlotFloat = 1, kSlotColor = 2 };

// One tweak slot: the tweak's file entry, its current value and map, and
// the three texture faces through which the engine reads it.
class TweakInfo : public KUtils::TextureInterface,
                  public KUtils::TextureFloatInterface,
                  public KUtils::TextureIntInterface {
 public:
  PluginBase* getPlugin() override { return nullptr; }
  KUtils::AColor evalColor(const KUtils::KaloContext& rc) override;
  void colorBounds(KUtils::AColor& lo, KUtils::AColor& hi) override;
  KUtils::Vector bumpGradient(const KUtils::KaloContext&) override { return KUtils::Vector(0.0f, 0.0f, 0.0f); }
  float evalFloat(const KUtils::KaloContext& rc) override;
  void floatBounds(float& lo, float& hi) override;
  int evalInt(const KUtils::KaloContext& rc) override;

  std::u16string name;  // at most 255 characters
  int type = kSlotNone;
  int defaultInt = 0;
  float defaultFloat = 0.0f;
  float defaultColor[3] = {0.0f, 0.0f, 0.0f};  // 0..255
  int intValue = 0;
  float floatValue = 0.0f;
  KUtils::Color colorValue{0.0f, 0.0f, 0.0f};
  Texmap* texmap = nullptr;
  float texmapMult = 0.0f;  // 0..1
};

// What the material's own reader takes from a shader file.
struct ShaderHeader {
  float scale = 1.0f;
  std::string unit;         // at most 19 bytes
  std::string description;  // runs of white space made one space, at most 1023 bytes
  int tweakCount = 0;
  TweakInfo tweaks[kSlots];
};
// Reads the header and the first 12 tweak entries of a shader file's text.
void readShaderText(const std::string& text, ShaderHeader& out);

// The engine library's calls, bound by name; each null until bound.
struct DteApi {
  Dte::InitializeFn initialize = nullptr;
  Dte::ComponentLibsAddFn componentLibsAdd = nullptr;
  Dte::ComponentLibsRebuildFn componentLibsRebuild = nullptr;
  Dte::CreateFn create = nullptr;
  Dte::LoadFn load = nullptr;
  Dte::TypeFn type = nullptr;
  Dte::ScaleUnitFn scaleUnit = nullptr;
  Dte::ScaleFn scale = nullptr;
  Dte::TweakAccessTagFn tweakAccessTag = nullptr;
  Dte::TweakTypeFn tweakType = nullptr;
  Dte::EvaluateFn evaluate = nullptr;
  Dte::DestroyFn destroy = nullptr;
  Dte::LastErrorFn lastError = nullptr;  // optional
  bool complete() const;
};

// The process's engine: the library found beside this module (or in the
// folder given), bound once; null when there is none, with the reason.
const DteApi* engineApi(std::string* why = nullptr);
// The folder the library and its "DTE_Components" are looked for in
// (default: this module's own); empty restores the default. Unbinds.
void setEngineFolder(const std::string& folder);
// Replaces the bound library by a table of the caller's (null, or a table
// that lacks a call: bind anew).
void setEngineApi(const DteApi* api);
// Forgets that the engine was started (as a new process would).
void resetEngineStart();
bool engineStarted();
// Starts the engine once per process; a start that failed is tried again
// at the next render.
bool initDarkTreeEngine(const DteApi& api, KUtils::ProgressCallback* log);

class SkeletonMaterial;

// The layered BSDF of one shading point and its own glass.
class GlassBRDF : public KUtils::GlassBRDFBase {
 public:
  KUtils::Color getDiffuseColor(KUtils::Color& lightMult) override;
  KUtils::Color getLightMult(KUtils::Color& lightMult) override;
  KUtils::Color eval(const KUtils::KaloContext& rc, const KUtils::Vector& direction, KUtils::Color& lightColor,
                     KUtils::Color& secondLightColor, float lightProbability, int flags) override;
  int getUseIrradianceMap() override { return 0; }
  void traceForward(KUtils::KaloContext& rc, int doDiffuse) override;
  // No lobe to sample: the core traces the one sharp ray.
  int getNumSamples(const KUtils::KaloContext&, int) override { return 0; }
  KUtils::Color getTransparency(const KUtils::KaloContext& rc) override;
  KUtils::Color getAlpha(const KUtils::KaloContext& rc, const KUtils::Color& alpha) override;
  KUtils::KaloContext* getNewContext(const KUtils::KaloContext& rc, int& samplerId, int mode) override;
  float setupContext(const KUtils::KaloContext& rc, KUtils::KaloContext& child, float uc, int doDiffuse) override;
  KUtils::RenderChannelsInfo* getRenderChannels() override;
  KUtils::BRDFSampler* getBRDF(KUtils::BSDFSide side) override { return side == 0 ? this : nullptr; }
  KUtils::KaloVolume* getVolume(const KUtils::KaloContext&) override { return volume; }
  int getSpawnKind() override { return 0; }

  // The index relative to the media about the hit, when the context names
  // the medium behind the surface; else `ior` stays.
  void updateIorFromMedium(const KUtils::KaloContext& rc);
  // refractDir, its differentials and the reflection flag at rc.
  void refract(const KUtils::KaloContext& rc);

  KUtils::Color refractionColor{1.0f, 1.0f, 1.0f};
  KUtils::Color transparencyColor{0.0f, 0.0f, 0.0f};
  KUtils::Color exitColor{0.0f, 0.0f, 0.0f};
  KUtils::Color limitColor{0.0f, 0.0f, 0.0f};
  float ior = 1.55f;
  float cutoff = 0.01f;
  KUtils::Vector refractDir{0.0f, 0.0f, 1.0f};
  KUtils::Vector refractDirDx{0.0f, 0.0f, 0.0f}, refractDirDy{0.0f, 0.0f, 0.0f};
  int affectShadows = 0;
  int alphaMode = 0;
  float rayLimit = 1e18f;
  int backSide = 0;
  int refractionOn = 1;
  int useLimitColor = 0;
  std::uint8_t totalInternalReflection = 0;
  KUtils::KaloVolume* volume = nullptr;
  int maxDepth = 5;
  int refractChannels = 1;
};

class MyBSDF : public KUtils::LayeredBSDF {
 public:
  KUtils::BRDFSampler* getBRDF(KUtils::BSDFSide side) override;
  // The back-side indication of the stack: the side it was filled for.
  int hitSide = 0;

  int useHitSide = 1;
  KUtils::MyDiffuseBRDF diffuseBRDF;
  GlassBRDF glassBRDF;
  KUtils::MirrorBRDF mirrorBRDF;
  KUtils::BlinnBSDF specularBSDF;
  KUtils::BlinnBSDF specular2BSDF;
  KUtils::LightBSDF lightBSDF;
  KUtils::BumpBRDFSampler bumpSampler;
  KUtils::BumpBRDFSampler specular2BumpSampler;
};

// What one shading point asked of the engine, for the render's owner to
// read back (the default surface asks nothing).
struct PointChannels {
  float colour[3] = {1.0f, 0.0f, 0.0f};
  float kd = 1.0f, ks = 0.0f, g1 = 1.0f, km = 0.0f, ka = 0.0f;
  KUtils::Vector anisoDir{0.0f, 0.0f, 1.0f};
  float kr = 0.0f, ior = 1.55f, k2 = 0.0f, g2 = 1.0f, d2 = 0.0f, m2 = 0.0f, kl = 0.0f, kt = 0.0f;
  KUtils::Vector bumped{0.0f, 0.0f, 1.0f};
  float transparency = 0.0f;  // of the layered stack
};

struct BumpCacheEntry {
  std::uint32_t key = 0;
  float transparency = 0.0f;
  float normal[3] = {0.0f, 0.0f, 0.0f};
};

class DarkTreeShaderInstance {
 public:
  using Pools = KaloMaterials::BSDFPools<MyBSDF>;

  // Host side (Update).
  std::string shaderFileName;
  float bumpFactor = 1.0f;
  float cameraNear = 0.0f;
  float cameraFar = 1000.0f;
  int glossyReflections = 0;
  int glossySubdivs = 8;
  int useLuminosity = 1;
  float masterScale = -1.0f;
  const KUtils::Table<int>* renderChannels = nullptr;
  KUtils::UVWGenInterface* uvwGen = nullptr;
  int slotActive[kSlots] = {};
  std::string slotNames[kSlots];
  KUtils::TextureIntInterface* intInputs[kSlots] = {};
  KUtils::TextureFloatInterface* floatInputs[kSlots] = {};
  KUtils::TextureInterface* colorInputs[kSlots] = {};

  // Render side.
  Dte::Handle engine = nullptr;
  // The calls of the render's engine, kept with the instance: the
  // process's binding may change while an engine instance lives.
  DteApi apiTable;
  const DteApi* api = nullptr;
  Pools bsdfPools;
  int accessTags[kSlots] = {};
  int inputKinds[kSlots] = {};
  KUtils::PerThreadColorCache<BumpCacheEntry, 8> bumpCache;
  int usedSlots = 0;
  float unitScale = 0.0254f;
  int shaderType = 0;
  KUtils::ProgressCallback* log = nullptr;
  std::atomic<long> engineCalls{0};  // dteEvaluate calls of the render

  ~DarkTreeShaderInstance() { endRender(); }
  void beginRender(int threads, KUtils::ProgressCallback* renderLog);
  void endRender();
  // The BSDF of one shading point (null outside a render).
  KUtils::BSDFSampler* evaluate(KUtils::KaloContext& ctx, bool singleSided, PointChannels* asked = nullptr);
  void release(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf);

 private:
  void ask(KUtils::KaloContext& ctx, Dte::Input& in, int channel, float* out, const Dte::TweakValue* list, int n);
  void fill(MyBSDF& b, KUtils::KaloContext& ctx, const PointChannels& p, bool single, bool flipped);
};

class SkeletonMaterial : public KaloMaterials::SkeletonMaterial, public KUtils::UVWGenInterface {
 public:
  static constexpr const MCHAR* kClassName = u"KaloSimbiontMtl";
  static constexpr Class_ID kClassID{0x008F4461, 0x24FE541B};

  SkeletonMaterial();
  ~SkeletonMaterial() override;

  ClassDesc2* classDesc() override;
  RefTargetHandle Clone(RemapDir& remap) override;
  void* GetInterface(ULONG id) override;
  using KaloMaterials::SkeletonMaterial::GetInterface;

  int NumSubs() override { return 2; }
  Animatable* SubAnim(int i) override;
  MSTR SubAnimName(int i) override;
  int NumRefs() override { return 2; }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle target) override;
  int NumParamBlocks() override { return tweakBlock ? 2 : 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : tweakBlock; }
  IParamBlock2* GetParamBlockByID(BlockID id) override;
  int NumSubMtls() override { return 0; }
  MSTR GetSubMtlSlotName(int) override { return MSTR(u""); }
  int NumSubTexmaps() override { return kSlots; }
  Texmap* GetSubTexmap(int i) override;
  void SetSubTexmap(int i, Texmap* m) override;
  MSTR GetSubTexmapSlotName(int i) override;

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
  ULONG Requirements(int subMtlNum) override;

  void Update(TimeValue t, Interval& valid) override;
  Interval Validity(TimeValue t) override;
  void Reset() override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID, RefMessage message,
                             BOOL propagate) override;
  void EnumAuxFiles(AssetEnumCallback& callback, DWORD flags) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;

  // Render part.
  void renderBegin(TimeValue t, KUtils::KaloCore* core) override;
  void renderEnd(KUtils::KaloCore* core) override;
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext& ctx, int flags) override;
  void releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) override;
  KUtils::KaloVolume* getVolume(KUtils::KaloContext&) override { return nullptr; }

  // UVW generator part.
  KUtils::Vector uvwAt(const KUtils::KaloContext& rc) override;
  KUtils::Vector uvwFilterSize(const KUtils::KaloContext& rc) override;
  bool uvwTransformAt(const KUtils::KaloContext& rc, KUtils::Matrix& m, KUtils::Vector& q) override;

  // Reads the shader file again: 0 the slots only, 1 the tweak block back
  // to the file's defaults, 2 the values carried over by tweak name.
  void reloadShader(int mode);
  void setTweakDefaults(int slot, IParamBlock2* block);
  void updateTweakValues(TimeValue t, Interval& valid, bool updateMaps);
  // The shader file as the host's file resolution finds it ('\' read as
  // '/'); empty when it is not found.
  std::string resolvedShaderFile();

  int tweakCount = 0;
  TweakInfo tweaks[kSlots];
  std::u16string shaderPath;
  std::string shaderPathUtf8;
  std::u16string shaderDescription = u"No DarkTree shader selected";
  float shaderScale = 1.0f;
  std::u16string shaderUnit = u"Generic unit";
  int mappingType = 0;
  int mappingChannel = 1;
  float uvwTransform[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
  int doubleSided = 1;
  int smoothDerivatives = 0;
  IParamBlock2* tweakBlock = nullptr;
  DarkTreeShaderInstance instance;

 private:
  void copyTweakSlot(int slot, IParamBlock2* block, int oldSlot, IParamBlock2* oldBlock);
  IParamBlock2* makeTweakBlock();
  void applyMappingRule();
  void showShaderCaption();
};

class SimbiontClassDesc : public KaloHostEntry::SkeletonClassDesc<SkeletonMaterial> {};

SimbiontClassDesc& simbiontClassDesc();
ParamBlockDesc2& mainBlockDesc();
ParamBlockDesc2& tweakBlockDesc();

// The caption of the shader button: the name's stem.
std::u16string fileStem(const std::u16string& path);

// ---- rollouts

class SkelMtlDlgProc : public KaloMaterials::SkelMtlDlgProc {
 public:
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
};

class SkelMtlParamDlg : public ParamDlg {
 public:
  Class_ID ClassID() override { return SkeletonMaterial::kClassID; }
  void SetThing(ReferenceTarget* m) override;
  ReferenceTarget* GetThing() override { return mtl; }
  void SetTime(TimeValue) override {}
  void ReloadDialog() override {}
  void ActivateDlg(BOOL) override {}
  void DeleteThis() override;
  int FindSubTexFromHWND(HWND) override { return -1; }
  int FindSubMtlFromHWND(HWND) override { return -1; }
  INT_PTR Execute(int, ULONG_PTR = 0, ULONG_PTR = 0, ULONG_PTR = 0) override { return 0; }

  // The generated "Tweaks" rollout of the edited material, anew.
  void buildTweakRollout();

  SkeletonMaterial* mtl = nullptr;
  IMtlParams* ip = nullptr;
  IParamMap2* mainMap = nullptr;
  IParamMap2* tweakMap = nullptr;
  HWND editor = nullptr;
  HWND about = nullptr;
};

SkelMtlParamDlg& paramDlg();
SkelMtlDlgProc& mainDlgProc();
// The template of the tweak rollout of a material (null without a tweak
// block); release it with Pb2TemplateGenerator::ReleaseDlgTemplate.
DLGTEMPLATE* tweakRolloutTemplate(SkeletonMaterial& m);

}  // namespace KaloSimbiont
