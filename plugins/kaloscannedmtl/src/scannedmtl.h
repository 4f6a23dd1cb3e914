// The scanned material: a host material rendered from a measured-material
// data file named by its `filename` parameter. The file is bound through
// the holder cache by the text of the parameter at edit time and by the
// resolved path at render begin; each shading point gets a pooled scanned
// BSDF set up from the material's render settings.
#pragma once

#include "materialscaffold/classdesc.h"
#include "materialscaffold/pooledmtl.h"
#include "max/io/isave.h"
#include "max/shading/uvgen.h"
#include "max/ui/pickmode.h"
#include "scannedbsdf.h"
#include "uvtiling.h"

namespace KaloScanned {

using ScannedBSDF = KUtils::KaloScannedMtl::ScannedBSDF;

// Parameter ids of the block.
enum : ParamID {
  kFilename = 0,
  kGamma = 1,
  kSaturation = 2,
  kDirectMul = 3,
  kSubdivs = 5,
  kReflMul = 6,
  kFilterColor = 8,
  kCutoff = 10,
  kTraceDepth = 11,
  kUseDimdist = 13,
  kDimdist = 14,
  kDimdistFoff = 15,
  kGiMul = 16,
  kNoEnlarge = 19,
  kPlain = 22,
  kNoUV = 24,
  kShowUV = 25,
  kDome = 26,
  kCcIor = 27,
  kCcHighlight = 28,
  kCcEnable = 29,
  kCcBump = 30,
  kUniformRefl = 31,
  kBumpMul = 33,
  kBumpStart = 34,
  kDisplMul = 35,
  kTwoSide = 36,
  kTest = 37,
  kDisplace = 38,
  kNoPrimGI = 39,
};

// The chunk of the scene version.
constexpr USHORT kVersionChunk = 0x0001;

class ScannedMaterial : public KaloMaterials::PooledMaterial<ScannedBSDF>, public PostLoadCallback {
 public:
  static constexpr const MCHAR* kClassName = u"KaloScannedMtl";
  static constexpr Class_ID kClassID{0x202a4130, 0x482c183a};

  ScannedMaterial();
  ~ScannedMaterial() override;

  ClassDesc2* classDesc() override;
  RefTargetHandle Clone(RemapDir& remap) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;
  void Update(TimeValue t, Interval& valid) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  // The data file to the host's asset tracking (an input, asset type 7).
  void EnumAuxFiles(AssetEnumCallback& assetEnum, DWORD flags) override;
  ULONG Requirements(int) override { return 0x10000000; }
  int NumSubMtls() override { return 0; }
  Mtl* GetSubMtl(int) override { return nullptr; }
  int NumSubTexmaps() override { return 0; }
  // References and sub-anims: 0 the parameter block, 1 the UVW generator.
  int NumRefs() override { return 2; }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle target) override;
  int NumSubs() override { return 2; }
  Animatable* SubAnim(int i) override;
  MSTR SubAnimName(int i) override;

  // Render part.
  void renderBegin(TimeValue t, KUtils::KaloCore* core) override;
  void renderEnd(KUtils::KaloCore* core) override;
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext& ctx, int flags) override;
  void releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) override;

  // PostLoadCallback: scenes saved before the version chunk.
  void proc(ILoad* iload) override;
  int Priority() override { return 5; }

  // Binds the file of `filename` and copies the file's preset into the
  // parameters (also the Reload command, after reloading the holder).
  void applyFilePreset();
  // The Reload command.
  void reloadFile();
  // The information text of the General rollout.
  std::string fileInfo();
  // Whether the Clearcoat rollout's controls are enabled: a bound file whose
  // clear-coat index is not exactly 1.0.
  bool coatControlsEnabled() const { return settings.holder && settings.holder->preset[0].f != 1.0f; }

  MatScanned::ScannedRenderSettings& renderSettings() { return settings; }
  // The texture-coordinate source: map channel and UV transform (null when
  // a scene gave none).
  UVGen* uvwGenerator() const { return uvGen; }

  // "Adjust UV tilling to an object": measures the tiling on the mesh for
  // the bound file's sample (its wide map unless no_enlarge is on, the
  // scene's centimetres per unit) and, when measured and the material has a
  // UVW generator, sets the generator's U and V tiling at time 0 in one undo
  // step, "Scanned material adjust uv". False when no file is bound (the
  // pick goes on); `out` gets the measurement.
  bool adjustTiling(const Mesh& mesh, TilingRequest request,
                    const std::function<bool(const std::string& question)>& ask, TilingResult* out = nullptr);
  int sceneVersion() const { return version; }

  // The pick mode of "Adjust UV tilling to an object": a click on a mesh
  // object measures the tiling there (adjustTiling) through the face under
  // the cursor. Without a bound file the click is ignored and the mode
  // stays; a right click leaves it.
  class Picker final : public PickModeCallback {
   public:
    explicit Picker(ScannedMaterial* m) : mtl(m) {}
    BOOL HitTest(IObjParam* ip, HWND hWnd, ViewExp* vpt, IPoint2 m, int flags) override;
    BOOL Pick(IObjParam* ip, ViewExp* vpt) override;
    BOOL RightClick(IObjParam*, ViewExp*) override { return TRUE; }

   private:
    ScannedMaterial* mtl;
    IPoint2 mouse{0, 0};
    INode* hit = nullptr;
  };
  // Starts the pick mode (a usable file bound); false when it cannot.
  bool startPicking();
  Picker& picker() { return pickMode; }

 protected:
  void onParamChanged(ParamID id) override;
  PostLoadCallback* postLoadPart() override { return this; }

 private:
  std::string fileNameText(bool resolved);
  // Binds the holder of the file; a file that is refused is reported once
  // (until the name changes) in the render's log and the host's, with its
  // name and the reader's reason.
  bool bindFile(const std::string& name);
  std::string refusedName;

  MatScanned::ScannedRenderSettings settings;
  int version = 0;
  UVGen* uvGen = nullptr;
  Picker pickMode{this};
};

using ScannedClassDesc = KaloHostEntry::SkeletonClassDesc<ScannedMaterial>;
ScannedClassDesc& scannedClassDesc();
ParamBlockDesc2& scannedParamBlockDesc();

// The General rollout's file line: the name, or "..." and its last 40 bytes
// when its UTF-8 form is longer than 43 bytes.
std::string fileLineText(const std::string& utf8Name);

// The log line and worker pool of the plug-in's load.
void startPlugin();

}  // namespace KaloScanned
