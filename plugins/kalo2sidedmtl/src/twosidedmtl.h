// The two-sided material: a thin sheet whose faces carry different
// sub-materials, letting light through by a translucency colour.
#pragma once

#include <atomic>
#include <vector>

#include "kalo/layered.h"
#include "materialscaffold/classdesc.h"
#include "materialscaffold/dlgprocs.h"
#include "materialscaffold/nesting.h"
#include "materialscaffold/pooledmtl.h"
#include "materialscaffold/wrappermtl.h"
#include "sheetbsdf.h"

namespace KaloTwoSided {

enum TwoSidedParam : ParamID {
  kFrontMtl = 0,
  kBackMtl = 1,
  kUnusedAmount = 2,
  kBackMtlOn = 3,
  kTranslucencyMap = 4,
  kTranslucencyMapOn = 5,
  kTranslucencyMultiplier = 6,
  kTranslucency = 7,
  kForceSingleSided = 8,
  kMultByFrontDiffuse = 9,
};

// Chunk of the file marker: 1 when mult_by_front_diffuse in the file is
// current (scenes written before it existed have no such chunk).
constexpr USHORT kMarkerChunk = 0x4001;

class Kalo2SidedMtl : public KaloMaterials::PooledMaterial<MyLayeredBSDF, KaloMaterials::WrapperMaterial>,
                      public PostLoadCallback {
 public:
  static constexpr const MCHAR* kClassName = u"Kalo2SidedMtl";
  static constexpr Class_ID kClassID{0x6066686a, 0x11731b4b};

  Kalo2SidedMtl();
  ~Kalo2SidedMtl() override;

  ClassDesc2* classDesc() override;
  RefTargetHandle Clone(RemapDir& remap) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  void proc(ILoad* iload) override;
  int Priority() override { return 5; }

  int NumRefs() override { return 3; }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle target) override;
  int NumSubs() override { return 4; }
  Animatable* SubAnim(int i) override;
  MSTR SubAnimName(int i) override;
  int NumSubMtls() override { return 2; }
  Mtl* GetSubMtl(int i) override;
  void SetSubMtl(int i, Mtl* m) override;
  MSTR GetSubMtlSlotName(int i) override;
  int NumSubTexmaps() override { return 1; }
  Texmap* GetSubTexmap(int i) override;
  void SetSubTexmap(int i, Texmap* m) override;
  MSTR GetSubTexmapSlotName(int i) override;

  void Update(TimeValue t, Interval& valid) override;
  void Reset() override;
  ULONG Requirements(int subMtlNum) override;

  // Render part.
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext& ctx, int flags) override;
  void releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) override;
  KUtils::KaloVolume* getVolume(KUtils::KaloContext&) override { return nullptr; }

  // The translucency colour at the context.
  KUtils::Color translucencyAt(KUtils::KaloContext& ctx) const;
  int fileMarker() const { return marker; }
  int backEnabled() const { return backOn; }
  KUtils::KRenderMtl* frontRenderPart() const { return frontRender; }
  KUtils::KRenderMtl* backRenderPart() const { return backRender; }

 protected:
  void beginPools(int threads) override;
  void endPools() override;
  // The front material stands for the sheet in the host's queries.
  Mtl* queryMaterial() override { return frontMtl; }
  PostLoadCallback* postLoadPart() override { return static_cast<PostLoadCallback*>(this); }

 private:
  Mtl* frontMtl = nullptr;
  Mtl* backMtl = nullptr;
  int backOn = 1;
  KUtils::Color translucency{0.5f, 0.5f, 0.5f};
  int forceSingleSided = 1;
  int multByFrontDiffuse = 0;
  Texmap* translucencyMap = nullptr;
  float translucencyMult = 1.0f;
  KUtils::KRenderMtl* frontRender = nullptr;
  KUtils::KRenderMtl* backRender = nullptr;
  // The render parts are two-sided materials: their BSDFs are sheets.
  bool frontSheets = false, backSheets = false;
  int marker = 1;

  // What a request depends on: the context it is made at, as it stands.
  struct Request {
    const KUtils::KaloContext* ctx;
    KUtils::Vector normal, gnormal, rayDir;
    double point[3];
    int flipped, backSide, flags;
    bool operator==(const Request& o) const;
  };
  static Request requestAt(const KUtils::KaloContext& ctx, int flags);
  struct Shared {
    Request request;
    Pools::Element* sheet;
  };
  // Per render thread: the sheets handed out and not yet released. Every
  // request changes its thread's list: each list on cache lines of its own,
  // so that threads do not take the lines from each other.
  struct alignas(128) LiveSheets {
    std::vector<Shared> sheets;
  };
  std::vector<LiveSheets> handedOut;
  std::atomic<int> depthReported{0};
};

using SkeletonMaterialClassDesc = KaloHostEntry::SkeletonClassDesc<Kalo2SidedMtl>;
using SkelMtlDlgProc = KaloMaterials::SkelMtlDlgProc;

SkeletonMaterialClassDesc& twoSidedClassDesc();
ParamBlockDesc2& twoSidedParamBlockDesc();

}  // namespace KaloTwoSided
