// The Ptex texture (KaloPtex): a host texture map reading a Ptex file, or
// the file an image file list names for the frame, and answering its
// colour at the renderer's shading points. Three parameter blocks (the
// file and its filtering, the image file list's time, gamma); the file is
// loaded at the first evaluation of a render into the cache all Ptex
// textures of the library share.
#pragma once

#include <atomic>
#include <mutex>

#include "colorcache.h"
#include "kalo/meshtopology.h"
#include "materialscaffold/classdesc.h"
#include "max/params/iparamb2.h"
#include "max/params/iparamm2.h"
#include "max/shading/imtl.h"
#include "ptexbase.h"

namespace KaloPtex {

enum Param : ParamID {
  kFilename = 0,
  kCacheSize = 1,
  kFilterType = 2,
  kFilterWidth = 3,
  kFilterBlur = 4,
  kFilterSharpness = 5,
  kInterpolation = 6,
  kReverseVertexOrder = 7,
  kAutoColorChannels = 8,
  kRedChannel = 9,
  kGreenChannel = 10,
  kBlueChannel = 11,
  kAlphaType = 12,
  kAutoAlphaChannel = 13,
  kAlphaChannel = 14,
  kStartFrame = 15,
  kPlaybackRate = 16,
  kEndCondition = 17,
  kGammaType = 18,
  kColorSpace = 19,
  kGammaValue = 20,
  kAnisotropic = 21,
};
enum Block : BlockID { kMainBlock = 0, kTimeBlock = 1, kGammaBlock = 2 };

class SkeletonTexmap : public Texmap, public PtexBase, public KUtils::TextureMeshInterface {
 public:
  using ClassDescParts = KaloMaterials::SkeletonClassDescBase;
  static constexpr SClass_ID kSuperClassID = TEXMAP_CLASS_ID;
  static constexpr const MCHAR* kClassName = u"KaloPtex";
  static constexpr const MCHAR* kInternalName = u"SkeletonTexmap";
  static constexpr Class_ID kClassID{0x51ba05bf, 0x37e23597};
  static constexpr bool kAnyRenderer = false;

  SkeletonTexmap();
  ~SkeletonTexmap() override;

  // References and blocks.
  int NumRefs() override { return 3; }
  RefTargetHandle GetReference(int i) override { return i >= 0 && i < 3 ? blocks[i] : nullptr; }
  void SetReference(int i, RefTargetHandle t) override {
    if (i >= 0 && i < 3) blocks[i] = dynamic_cast<IParamBlock2*>(t);
  }
  int NumParamBlocks() override { return 3; }
  IParamBlock2* GetParamBlock(int i) override { return i >= 0 && i < 3 ? blocks[i] : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override {
    for (IParamBlock2* b : blocks)
      if (b && b->ID() == id) return b;
    return nullptr;
  }
  int NumSubs() override { return 3; }
  Animatable* SubAnim(int i) override { return GetReference(i); }
  MSTR SubAnimName(int i) override;

  Class_ID ClassID() override { return kClassID; }
  void GetClassName(MSTR& s) override { s = kClassName; }
  RefTargetHandle Clone(RemapDir& remap) override;
  void Reset() override;
  Interval Validity(TimeValue t) override;
  void Update(TimeValue t, Interval& valid) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  void* GetInterface(ULONG id) override;
  using Texmap::GetInterface;
  int RenderBegin(TimeValue t, ULONG flags = 0) override;
  int RenderEnd(TimeValue t) override;
  void EnumAuxFiles(AssetEnumCallback& callback, DWORD flags) override;

  AColor EvalColor(ShadeContext& sc) override;
  float EvalMono(ShadeContext& sc) override;
  Point3 EvalNormalPerturb(ShadeContext& sc) override;

  // EXT_TEXTURE_MESH.
  const std::vector<KUtils::Vector>& getVertexPositions(KUtils::KaloContext* rc) override;

  void afterLoad() override;

  // The rollouts' enabling rules and the file button's text, on every open
  // map of the blocks.
  void refreshControls();

  IParamBlock2* blocks[3] = {nullptr, nullptr, nullptr};
  Interval ivalid;
  int gammaType = 0;
  PerThreadColorCache colourCache;
  std::atomic<bool> cacheReady{false}, loaded{false}, positionsReady{false};
  std::mutex setUpLock;
  std::vector<KUtils::Vector> positions;
  // Filter calls made, for the tests of the colour cache.
  std::atomic<int> evaluations{0};

 private:
  void releaseAll();
  void setUp(KUtils::KaloInterface& rc, ShadeContext& sc);
};

ClassDesc2* ptexClassDesc();
// The name's last path component (after the last '/' or '\').
MSTR lastPathComponent(const MSTR& path);

}  // namespace KaloPtex
