// The skeleton every material of the suite is built on: a host material
// (first base) that is also the renderer's material interface (second
// base). It implements the host operations every material shares (identity,
// the parameter block as reference 0, saving the base data in chunk 0x4000,
// change handling, cloning, reset, shading under other renderers) and the
// render-begin/end bookkeeping. Each material adds its parameters, its
// sub-objects, Update and its BSDFs.
#pragma once

#include "kalo/interface.h"
#include "krender/krendermtl.h"
#include "kutils/table.h"
#include "materialscaffold/classdesc.h"
#include "max/core/classdesc.h"
#include "max/io/isave.h"
#include "max/shading/imtl.h"

namespace KaloMaterials {

// Chunk of the host's base-material data.
constexpr USHORT kMtlBaseChunk = 0x4000;

// The texture and the material variant share one template; this suite's
// materials use the material variant.
template <class HostBase, int IsTexmap>
class SkeletonTexmap;

template <>
class SkeletonTexmap<Mtl, 0> : public Mtl, public KUtils::KRenderMtl {
 public:
  SkeletonTexmap();
  ~SkeletonTexmap() override;
  SkeletonTexmap(const SkeletonTexmap&) = delete;
  SkeletonTexmap& operator=(const SkeletonTexmap&) = delete;

  // What its class descriptor carries (KaloHostEntry::SkeletonClassDesc).
  using ClassDescParts = SkeletonClassDescBase;
  static constexpr SClass_ID kSuperClassID = MATERIAL_CLASS_ID;

  // The descriptor of the concrete class.
  virtual ClassDesc2* classDesc() = 0;

  Class_ID ClassID() override;
  SClass_ID SuperClassID() override { return MATERIAL_CLASS_ID; }
  void GetClassName(MSTR& s) override;
  void DeleteThis() override { delete this; }
  void* GetInterface(ULONG id) override;
  BaseInterface* GetInterface(Interface_ID id) override;

  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int) override { return pblock; }
  IParamBlock2* GetParamBlockByID(BlockID id) override;
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle target) override;

  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID, RefMessage message,
                             BOOL propagate) override;
  Interval Validity(TimeValue t) override;
  void Reset() override;
  void Shade(ShadeContext& sc) override;

  // Render part: pools per render thread between renderBegin and renderEnd.
  void renderBegin(TimeValue t, KUtils::KaloCore* core) override;
  void renderEnd(KUtils::KaloCore* core) override;
  void addRenderChannel(int index) override;

  int isRenderBegun() const { return renderBegunFlag; }
  const KUtils::Table<int>& getRenderChannels() const { return renderChannels; }
  const Interval& cachedValidity() const { return validity; }

 protected:
  // Builds the auto-constructed parameter block; called by every concrete
  // constructor (the descriptor is not known before).
  void makeParamBlocks();
  // Makes the per-thread pools for `threads` render threads / frees them.
  virtual void beginPools(int threads) { (void)threads; }
  virtual void endPools() {}
  // Drops what Update cached besides the validity (Reset).
  virtual void clearCaches() {}
  // The parameter of the own block that changed last.
  virtual void onParamChanged(ParamID id) { (void)id; }
  // The post-load part registered by Load, with its priority.
  virtual PostLoadCallback* postLoadPart() { return nullptr; }
  // Save and Load of a material that keeps one 32-bit marker (its file
  // version) in `chunk` after the base data. A file without the chunk loads
  // as marker 0, so the post-load part can convert what older scenes meant.
  IOResult saveWithMarker(ISave* isave, USHORT chunk, int marker);
  IOResult loadWithMarker(ILoad* iload, USHORT chunk, int& marker);
  // Whether a change message from a target that is none of the own
  // references gets the foreign-target bit in its part id.
  virtual bool marksForeignTargets() { return true; }
  bool isOwnReference(RefTargetHandle target);
  // The common part of Clone: base data, host clone, the parameter block
  // through remap into reference 0, empty validity.
  void cloneBaseInto(SkeletonTexmap& fresh, RemapDir& remap);

  IParamBlock2* pblock = nullptr;
  Interval validity;  // empty
  int renderBegunFlag = 0;
  KUtils::Table<int> renderChannels{100};

 private:
  // The chunk loop of Load; `marker` (when given) receives `markerChunk`.
  IOResult loadChunks(ILoad* iload, USHORT markerChunk, int* marker);
};

using SkeletonMaterial = SkeletonTexmap<Mtl, 0>;

// The render part of a host material, when it has one.
inline KUtils::KRenderMtl* renderPartOf(Mtl* m) { return m ? KUtils::getKRenderMtl(m) : nullptr; }

}  // namespace KaloMaterials
