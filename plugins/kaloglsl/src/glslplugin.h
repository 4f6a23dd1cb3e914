// The GLSL texture map and material: host objects that name a shader file
// (or carry a quick shader), hold its uniforms as tweaks in generated tweak
// blocks and run it through the render-time GLSL material.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "colorcache.h"
#include "glslexec/mtlglsl.h"
#include "glsltweaks/glsltweakstore.h"
#include "glsltweaks/tweakblockdesc.h"
#include "glsltweaks/tweakinfo.h"
#include "krender/krendermtl.h"
#include "materialscaffold/classdesc.h"
#include "max/core/classdesc.h"
#include "max/io/isave.h"
#include "max/shading/imtl.h"

namespace KaloGLSL {

enum MainParam : ParamID {
  kShaderFile = 0,
  kMaterial = 1,
  kShaderNode = 2,
  kAnimationTime = 3,
  kRefractionIor = 4,
  kIncidentIor = 5,
  kMaxRayDepth = 6,
  kShowPreview = 7,
  kClampResult = 8,
  kClampLimit = 9,
  kViewportColor = 10,
  kShaderSource = 11,
  kUseQuickShader = 12,
  kMessageLog = 13,
};

constexpr USHORT kMtlBaseChunk = 0x4000;
constexpr USHORT kStateChunk = 0x4001;
constexpr std::uint32_t kDataVersion = 5;
// More tweak blocks than this in a scene file is damage: no shader has
// that many node groups, and the count sizes a table before anything else.
constexpr std::uint32_t kMaxTweakBlocks = 1024;

constexpr BlockID kMainBlockID = 0;
constexpr BlockID kMetaSLBlockID = 1;
constexpr BlockID kGlslBlockID = 2;
constexpr int kMetaSLSlots = 12;
constexpr int kGlslSlots = 24;

constexpr Class_ID kTexClassID(0x255b6d8c, 0x327d6190);
constexpr Class_ID kMtlClassID(0x3eaa4843, 0x75570b30);
constexpr Interface_ID kTweakInterfaceID(0x5478019a, 0x126a6cc5);
constexpr ULONG kRenderMtlInterfaceID = 0x13072005;

// The parameter id of kind k (0 to 8) of tweak slot s.
using KaloTweaks::tweakParamId;

// The descriptors of one class: IsTex 1 the texture, 0 the material.
template <int IsTex>
struct PluginTraits {
  static ClassDesc2* classDesc();
  static ParamBlockDesc2* mainDesc();
  static ParamBlockDesc2* metaslDesc();
  static ParamBlockDesc2* glslDesc();
};

// A texture tweak's bitmap (parameter 5) becomes its map (parameter 6).
class BitmapToTexmapFilter final : public KaloTweaks::TweakFilter {
 public:
  int apply(IParamBlock2* block, KaloTweaks::TweakInfo& record, int index) override;
};
// A colour-with-alpha tweak's colour (parameter 4) moves to parameter 7
// with alpha 1.
class ColorToRGBAFilter final : public KaloTweaks::TweakFilter {
 public:
  int apply(IParamBlock2* block, KaloTweaks::TweakInfo& record, int index) override;
};

// Everything the two classes share. The tweak store follows the shader
// through its compiles; this adds the host object around it.
template <class Base, int IsTex>
class SkeletonTexmap : public Base, public PostLoadCallback, public KUtils::MtlGLSL, public KaloTweaks::GlslTweakStore {
 public:
  using Traits = PluginTraits<IsTex>;
  // What the class descriptor of either form carries.
  using ClassDescParts = KaloMaterials::SkeletonClassDescBase;
  static constexpr SClass_ID kSuperClassID = IsTex ? TEXMAP_CLASS_ID : MATERIAL_CLASS_ID;
  SkeletonTexmap();
  ~SkeletonTexmap() override;

  SClass_ID SuperClassID() override { return IsTex ? TEXMAP_CLASS_ID : MATERIAL_CLASS_ID; }
  int NumSubs() override { return 1 + tweakBlockCount(); }
  int NumRefs() override { return 1 + tweakBlockCount(); }
  int NumParamBlocks() override { return 1 + tweakBlockCount(); }
  Animatable* SubAnim(int i) override { return GetReference(i); }
  IParamBlock2* GetParamBlock(int i) override { return static_cast<IParamBlock2*>(GetReference(i)); }
  RefTargetHandle GetReference(int i) override;
  MSTR SubAnimName(int i) override;
  int SubNumToRefNum(int i) override { return i; }
  int RemapRefOnLoad(int i) override { return i; }
  void SetReference(int i, RefTargetHandle target) override;
  IParamBlock2* GetParamBlockByID(BlockID id) override;
  int RenderBegin(TimeValue t, ULONG flags) override;
  int RenderEnd(TimeValue t) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) override;
  void Update(TimeValue t, Interval& valid) override;
  void Reset() override;
  Interval Validity(TimeValue t) override;
  ParamDlg* CreateParamDlg(HWND, IMtlParams*) override { return nullptr; }
  int NumSubTexmaps() override { return tweakBlockCount() * subMapsPerGroup(); }
  void EnumAuxFiles(AssetEnumCallback& callback, DWORD flags) override;
  Texmap* GetSubTexmap(int i) override;
  void SetSubTexmap(int i, Texmap* map) override;

  // PostLoadCallback
  void proc(ILoad* iload) override;
  int Priority() override { return 5; }

  // MtlGLSL
  void log(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  void logError(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  void shaderLoaded(const char* path) override;

  // The tweak store's object part.
  ReferenceMaker* tweakBlockOwner() override { return this; }
  ParamBlockDesc2* tweakBlockDesc() override { return shaderIsLoaded ? Traits::glslDesc() : Traits::metaslDesc(); }
  void updateMainRollout() override;
  // The shader file's load step: resolve, check, compile, report.
  void loadShaderFromFile() override;

  int tweakBlockCount() const { return static_cast<int>(tweakBlocks.size()); }
  IParamBlock2* tweakBlock(int i) const {
    return i >= 0 && i < tweakBlockCount() ? tweakBlocks[static_cast<std::size_t>(i)] : nullptr;
  }
  // n empty groups, each with a fresh block.
  void setTweakBlockCount(int n);
  std::string messageLog() { return getCompilerOutput().ToUTF8(); }
  // The shader_file text made a full path by the host's file resolution,
  // then the bitmap manager's asset paths; '\' read as '/'. Empty when
  // neither finds the file.
  std::string resolvedShaderFile();
  // Reads every group's values from its block and hands them to the shader.
  void prepareRender(KUtils::KaloCore* core);
  // The ray-depth limit of the render: the settings' override, else the
  // block's max_ray_depth.
  void takeRayDepthLimit(KUtils::KaloCore* core);
  // The limit, then the execution side's per-thread state and closure
  // pools for every render thread of the core.
  void beginRenderThreads(KUtils::KaloCore* core);
  // The compiled program's kind (2: closures), -1 without one.
  int programKind() const;

  Interval ivalid;
  std::atomic<int> setUpDone{0};
  std::mutex setUpLock;
  PerThreadColorCache colourCaches;
  bool inMaterialEditor = false;
  std::uint32_t dataVersion = kDataVersion;
  std::string lastLoadedFile;
  // Filters the last post-load step applied (1 bitmap, 2 colour).
  int migrationsApplied = 0;

 protected:
  void cloneInto(SkeletonTexmap& copy, RemapDir& remap);
  virtual void shaderLoadedExtra() {}

 private:
  // A line of the renderer's log naming the object, at the level given.
  void logAt(int level, const char* format, va_list ap);
};

class KaloGLSLTex final : public SkeletonTexmap<Texmap, 1> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloGLSLTex";
  static constexpr Class_ID kClassID = kTexClassID;
  Class_ID ClassID() override { return kTexClassID; }
  void GetClassName(MSTR& s) override { s = kClassName; }
  RefTargetHandle Clone(RemapDir& remap) override;
  void Update(TimeValue t, Interval& valid) override;
  AColor EvalColor(ShadeContext& sc) override;
  float EvalMono(ShadeContext& sc) override;
  Point3 EvalNormalPerturb(ShadeContext& sc) override;

  // Shader runs of EvalColor (what the cache spares).
  std::atomic<int> shaderRuns{0};

 protected:
  void shaderLoadedExtra() override;

 private:
  void setUpRender(KUtils::KaloInterface& ctx);
};

class KaloGLSLMtl final : public SkeletonTexmap<Mtl, 0>, public KUtils::KRenderMtl {
 public:
  static constexpr const MCHAR* kClassName = u"KaloGLSLMtl";
  static constexpr Class_ID kClassID = kMtlClassID;
  KaloGLSLMtl();
  Class_ID ClassID() override { return kMtlClassID; }
  void GetClassName(MSTR& s) override { s = kClassName; }
  RefTargetHandle Clone(RemapDir& remap) override;
  void* GetInterface(ULONG id) override;
  using SkeletonTexmap<Mtl, 0>::GetInterface;

  Color GetAmbient(int = 0, BOOL = FALSE) override { return Color(0.0f, 0.0f, 0.0f); }
  Color GetDiffuse(int = 0, BOOL = FALSE) override;
  Color GetSpecular(int = 0, BOOL = FALSE) override { return Color(1.0f, 1.0f, 1.0f); }
  float GetShininess(int = 0, BOOL = FALSE) override { return 20.0f; }
  float GetShinStr(int = 0, BOOL = FALSE) override { return 0.5f; }
  float GetXParency(int = 0, BOOL = FALSE) override { return 0.0f; }
  float WireSize(int = 0, BOOL = FALSE) override { return 1.0f; }
  void Shade(ShadeContext& sc) override;

  // KRenderMtl
  void renderBegin(TimeValue t, KUtils::KaloCore* core) override;
  void renderEnd(KUtils::KaloCore* core) override;
  void frameBegin(TimeValue t, KUtils::KaloCore* core) override;
  void frameEnd(KUtils::KaloCore*) override {}
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext& ctx, int flags) override;
  void releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) override;
  void addRenderChannel(int) override {}
  KUtils::KaloVolume* getVolume(KUtils::KaloContext&) override { return nullptr; }
  void shade(KUtils::KaloInterface& ctx, int gbufferId) override;
};

// The tweak store of a GLSL object, null for anything else.
KaloGLSLTex* asGlslTex(MtlBase* m);
KaloGLSLMtl* asGlslMtl(MtlBase* m);

// A random colour of hue (0, 360], saturation and value (0.5, 1], from the
// process-wide generator.
Color randomViewportColor();
// HSV (h in degrees) to RGB by the sector rule.
Color hsvToRgb(float h, float s, float v);

// The file name with its extension of a path ("" for an empty one).
std::string displayNameOf(const std::string& path);
// A regular file that can be examined (a FIFO or a device is not a shader).
bool fileExists(const std::string& path);

}  // namespace KaloGLSL
