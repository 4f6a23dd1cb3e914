// The OSL texture map and material: the host objects that name a shader
// file and carry its tweak values in generated tweak blocks.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "glsltweaks/mtltweaks.h"
#include "glsltweaks/tweakaccessor.h"
#include "glsltweaks/tweakblockdesc.h"
#include "krender/krendermtl.h"
#include "materialscaffold/classdesc.h"
#include "max/core/interface.h"
#include "max/io/isave.h"
#include "max/shading/imtl.h"
#include "max/shading/uvgen.h"
#include "oslengine/oslmaterialbase.h"
#include "oslengine/rendererservice.h"
#include "oslengine/uvwgenerator.h"
#include "shaderparams.h"

namespace KaloOSLPlugin {

enum MainParam : ParamID {
  kShaderFile = 0,
  kColorOutput = 1,
  kAlphaOutput = 2,
  kClosureOutput = 3,
  kMaxRayDepth = 4,
  kShowPreview = 5,
  kClampResult = 6,
  kClampLimit = 7,
  kViewportColor = 8,
  kColorOutputValue = 9,
  kAlphaOutputValue = 10,
  kClosureOutputValue = 11,
  kWrapCoordinates = 12,
  kUseQuickShader = 13,
  kShaderSource = 14,
  kMessageLog = 15,
};

constexpr USHORT kMtlBaseChunk = 0x4000;
constexpr USHORT kRecordChunk = 0x4001;
constexpr int kTweaksPerBlock = 24;
constexpr BlockID kTweakBlockID = 1;

// Messages to the object's rollouts: the tweak rollouts removed (wparam 1)
// or rebuilt (0), the message log's new text (lparam), an option shown in a
// tweak rollout's drop-down list (wparam the list, lparam the entry), a
// file for the quick-shader rollout (lparam the path; wparam an int it sets
// when it took the file), the quick-shader switch to that rollout.
constexpr UINT kMsgTweakRollouts = 2307;
constexpr UINT kMsgMessageLog = 2308;
constexpr UINT kMsgSelectOption = 2309;
constexpr UINT kMsgOpenInQuickShader = 2306;
constexpr UINT kMsgQuickShaderSwitched = 2304;  // wparam the new state

// Controls of the general rollout the objects address.
constexpr int kShaderFileButton = 9001;
constexpr int kExportButton = 9004;
constexpr int kColourOutputList = 9005;
constexpr int kAlphaOutputList = 9006;
constexpr int kClosureOutputList = 9007;
constexpr int kMessageLogEdit = 1001;

// The parameter id of kind k (0 to 8) of tweak slot s (0 to 23).
using KaloTweaks::tweakParamId;

ClassDesc2* texClassDesc();
ClassDesc2* mtlClassDesc();
ParamBlockDesc2* texTweakBlockDesc();
ParamBlockDesc2* mtlTweakBlockDesc();
// The script interface's descriptor of each class, published by its class
// descriptor.
FPInterfaceDesc* texAccessorDesc();
FPInterfaceDesc* mtlAccessorDesc();

// What both forms share: the main block (reference 0), the UVGen slot
// (reference 1) and the tweak blocks (references 2 onward), the saved
// record, the shader owner, the tweak store and its script interface.
template <class Base, int IsTex>
class SkeletonTexmap : public Base,
                       public PostLoadCallback,
                       public KaloOSL::OSLMaterialBase,
                       public KaloTweaks::MtlTweaks {
 public:
  // What the class descriptor of either form carries.
  using ClassDescParts = KaloMaterials::SkeletonClassDescBase;
  static constexpr SClass_ID kSuperClassID = IsTex ? TEXMAP_CLASS_ID : MATERIAL_CLASS_ID;

  SkeletonTexmap();
  ~SkeletonTexmap() override;

  using Base::GetInterface;
  BaseInterface* GetInterface(Interface_ID id) override;

  int NumRefs() override { return 2 + static_cast<int>(tweakBlocks.size()); }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle target) override;
  int NumSubs() override { return NumRefs(); }
  Animatable* SubAnim(int i) override { return GetReference(i); }
  MSTR SubAnimName(int i) override;
  int NumParamBlocks() override { return 1 + static_cast<int>(tweakBlocks.size()); }
  IParamBlock2* GetParamBlock(int i) override;
  IParamBlock2* GetParamBlockByID(BlockID id) override;
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override;

  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  void proc(ILoad* iload) override;
  int Priority() override { return 5; }

  void Reset() override;
  Interval Validity(TimeValue t) override;
  ParamDlg* CreateParamDlg(HWND editor, IMtlParams* imp) override;
  int NumSubTexmaps() override { return numSubTexmaps(); }
  Texmap* GetSubTexmap(int i) override;
  void SetSubTexmap(int i, Texmap* map) override;
  MSTR GetSubTexmapSlotName(int i) override { return subTexmapSlotName(i); }
  void EnumAuxFiles(AssetEnumCallback& callback, DWORD flags) override;

  // ---- the tweak store's operations
  int subMapsPerGroup() override { return kTweaksPerBlock; }
  // Whether shader_file names an OSL source or object, compiled or not.
  int isShaderLoaded() override { return shaderKind() != 0; }
  void clear(int keep) override { clearShader(keep); }
  void updateMainRollout() override { refreshMainRollout(); }
  // Scripts' export: a copy of the source file.
  bool exportShader(const MCHAR* path, bool) override;
  MSTR getCompilerOutput() override;
  const MCHAR* getQuickShaderText() override;
  void setQuickShaderText(const MCHAR* text) override;
  void showShaderMenu(HWND control, int x, int y) override;
  void reloadShaderFile(int keep) override { reloadShader(keep != 0); }
  void loadQuickShaderFile(const MCHAR* path) override { openInQuickShader(path); }
  // A script's choice shown in the open tweak rollout of the block.
  void optionSelected(IParamBlock2* block, int controlId, int option) override;

  // The tweak blocks: one per tweak group, made from this class's tweak
  // descriptor.
  void setTweakBlockCount(int n);
  int tweakBlockCount() const { return static_cast<int>(tweakBlocks.size()); }
  IParamBlock2* tweakBlock(int i) const {
    return i >= 0 && i < tweakBlockCount() ? tweakBlocks[static_cast<std::size_t>(i)] : nullptr;
  }
  KaloTweaks::AbstractTweakAccessor& tweakAccessor() { return accessor; }
  // 2 for an ".osl" file, 3 for an ".oso" one, 0 otherwise.
  int shaderKind();
  // The shader file given to the engine (the load the post-load step and a
  // change of shader_file make); counted for the host's checks.
  // Compiles and queries the file of shader_file into the output lists and
  // tweak records; the message log tells how it went.
  void loadShader(bool keepValues);
  int shaderLoads() const { return loads; }
  // A reload (keep) or reset: the compiled shader forgotten, then loaded.
  void reloadShader(bool keep);
  // The source file copied to path (only for an ".osl" shader).
  bool copyShaderSource(const std::string& path);
  // The quick-shader rollout, which this dialog never opens, is asked to
  // take the file; the log says it could not.
  void openInQuickShader(const MCHAR* path);
  // The open general rollout shows the file, the output lists and the
  // enabled states; its file button's dialog starts at the last loaded path.
  void refreshMainRollout();
  // The selection of list 9005, 9006 or 9007 becomes the output.
  void selectOutput(int listId);
  // A message to the window of map `map` of the main block, when open.
  LRESULT sendToRollout(int map, UINT msg, WPARAM wparam, LPARAM lparam);
  // bit 0 keeps the message log, bit 1 the file name, bit 2 the outputs
  // and tweak blocks.
  void clearShader(int flags);
  KUtils::ErrorCode queryShaderParameters();
  void setMessageLog(const std::string& text);
  std::string messageLog();
  // The log gets the chain's text (after what it held, with append; a text
  // it already holds is not added again).
  void reportErrors(const KUtils::ErrorCode& chain, bool append);
  // Render threads report a shader's run-time errors at once.
  std::mutex messageLogLock;
  // The compiled object text written to path (through a temporary beside
  // it); the text the host's message box shows.
  std::string exportCompiledShader(const std::string& path);
  // The export button: the save dialog, the file written, the message box.
  void exportShaderWithDialog() override;
  // The containing folder opened in the desktop's file browser, or the
  // file in its editor: a launcher started with an argument vector.
  int openContainingFolder();
  // shader_file with '/' separators.
  std::string shaderPath();
  int openInExternalEditor();

  // The shader owner's messages join the log, apart from those of a
  // group rebuild at render time.
  void error(const char* text) override { logMessage(text); }
  void warning(const char* text) override { logMessage(text); }
  void logMessage(const char* text);
  // The shader group with the values of the tweak blocks.
  void buildWithTweaks();

  // The output lists of the last query (its groups are the store's).
  ShaderParameters parameters;
  std::string lastLoadedPath;
  bool rebuilding = false;

  ReferenceTarget* uvGen = nullptr;
  // The UVGen in reference 1 as a UVW generator (null when a scene gave
  // none, or something else).
  UVGen* uvwGen() const { return dynamic_cast<UVGen*>(uvGen); }
  // The point's texture coordinates: through the UVGen, else the first
  // map channel as it is.
  Point3 uvwAt(ShadeContext& sc) const {
    UVGen* g = uvwGen();
    return g ? g->TransformedUVW(sc) : sc.UVW(1);
  }
  int recordVersion = 1;
  int colourIndex = -1, alphaIndex = -1, closureIndex = -1;
  bool loading = false;
  bool keepValues = false;
  Interval ivalid;

 protected:
  virtual ClassDesc2* ownDesc() = 0;
  virtual ParamBlockDesc2* ownTweakDesc() = 0;
  void cloneInto(SkeletonTexmap& copy, RemapDir& remap);
  // The host's default UVGen as reference 1 (construction).
  void makeDefaultUVGen();
  // Brings the UVGen to time t.
  void updateUVGen(TimeValue t);

 private:
  KaloTweaks::TweakAccessor<IsTex> accessor;
  bool clearing = false;
  int loads = 0;
};

// One cached shading result of a render thread.
struct CachedResult {
  double stamp[3] = {0, 0, 0};
  float dir[3] = {0, 0, 0};
  bool used = false;
  AColor value;
};

class KaloOSLTex final : public SkeletonTexmap<Texmap, 1> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloOSLTex";
  static constexpr Class_ID kClassID{0x0a8f5db2, 0x12b03f34};
  KaloOSLTex();
  Class_ID ClassID() override { return kClassID; }
  SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }
  void GetClassName(MSTR& s) override { s = u"KaloOSLTex"; }
  // "EXT_UVWGEN" (the ids' kUVWGenInterface): the texture's UVW generator.
  void* GetInterface(ULONG id) override;
  using SkeletonTexmap<Texmap, 1>::GetInterface;
  RefTargetHandle Clone(RemapDir& remap) override;
  void Update(TimeValue t, Interval& valid) override;
  int RenderBegin(TimeValue t, ULONG flags) override;
  int RenderEnd(TimeValue t) override;
  AColor EvalColor(ShadeContext& sc) override;
  float EvalMono(ShadeContext& sc) override;
  Point3 EvalNormalPerturb(ShadeContext& sc) override;

  // The shader at (u, v) of the point, with the per-thread result cache of
  // renderer contexts; (0, 0, 0, 1) without a shader or for a preview
  // that is off.
  AColor evaluateAt(ShadeContext& sc, float u, float v, float du, float dv);
  // The shading system, services and group for threadCount threads, made
  // by the first evaluation after an update or a render's start (under a
  // lock, tested before and after taking it).
  void prepare(KUtils::KaloContext* ctx, int threadCount);
  // The calling host thread's slot of the prepared table: -1 when every
  // slot is taken by other threads.
  int hostSlot();
  int hostSlotCount() const { return static_cast<int>(slots.size()); }
  // Shader runs since creation, for the cache's checks.
  long shaderRuns() const { return runs.load(std::memory_order_relaxed); }

 protected:
  ClassDesc2* ownDesc() override { return texClassDesc(); }
  ParamBlockDesc2* ownTweakDesc() override { return texTweakBlockDesc(); }

 private:
  void readMain(TimeValue t);

  std::mutex setUp;
  std::atomic<bool> prepared{false};
  int preparedThreads = 0;
  std::unique_ptr<KaloOSL::KaloRendererService> ownServices;
  KaloOSL::MaxUVWGenerator uvw;
  std::vector<std::vector<CachedResult>> caches;
  std::unique_ptr<std::atomic<std::uint32_t>[]> slotIds;
  std::vector<int> slots;
  std::atomic<long> runs{0};
  int kind = 0;
  bool inEditor = false;
  bool previewOff = false;
  bool clampOn = false;
  float clampLimit = 1.0f;
};

class KaloOSLMtl final : public SkeletonTexmap<Mtl, 0>, public KUtils::KRenderMtl {
 public:
  static constexpr const MCHAR* kClassName = u"KaloOSLMtl";
  static constexpr Class_ID kClassID{0x11087cdc, 0x4b78480c};
  KaloOSLMtl();
  Class_ID ClassID() override { return kClassID; }
  SClass_ID SuperClassID() override { return MATERIAL_CLASS_ID; }
  void GetClassName(MSTR& s) override { s = u"KaloOSLMtl"; }
  // The render part, and "EXT_UVWGEN": the material's UVW generator.
  void* GetInterface(ULONG id) override;
  using SkeletonTexmap<Mtl, 0>::GetInterface;
  RefTargetHandle Clone(RemapDir& remap) override;
  void Update(TimeValue t, Interval& valid) override;
  Color GetAmbient(int = 0, BOOL = FALSE) override { return Color(0.0f, 0.0f, 0.0f); }
  Color GetDiffuse(int = 0, BOOL = FALSE) override;
  Color GetSpecular(int = 0, BOOL = FALSE) override { return Color(1.0f, 1.0f, 1.0f); }
  float GetShininess(int = 0, BOOL = FALSE) override { return 20.0f; }
  float GetShinStr(int = 0, BOOL = FALSE) override { return 0.5f; }
  float GetXParency(int = 0, BOOL = FALSE) override { return 0.0f; }
  // Renderer contexts only: the closures of the shader at the point, shaded
  // by the renderer; other renderers' points are left as they are.
  void Shade(ShadeContext& sc) override;

  // The render part: the shading system sized at render begin (rebuilt
  // only for more threads), the group built at every frame begin and its
  // contexts released at frame end.
  void renderBegin(TimeValue t, KUtils::KaloCore* core) override;
  void renderEnd(KUtils::KaloCore*) override {}
  void frameBegin(TimeValue t, KUtils::KaloCore* core) override;
  void frameEnd(KUtils::KaloCore* core) override;
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext& ctx, int flags) override;
  void releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) override;
  void shade(KUtils::KaloInterface& ctx, int gbufferId) override;

 protected:
  ClassDesc2* ownDesc() override { return mtlClassDesc(); }
  ParamBlockDesc2* ownTweakDesc() override { return mtlTweakBlockDesc(); }

 private:
  std::unique_ptr<KaloOSL::KaloRendererService> ownServices;
  KaloOSL::MaxUVWGenerator uvw;
  int preparedThreads = 0;
  int kind = 0;
  bool clampOn = false;
  float clampLimit = 1.0f;
};

}  // namespace KaloOSLPlugin
