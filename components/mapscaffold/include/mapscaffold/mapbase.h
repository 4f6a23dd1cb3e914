// The host operations every basic texture map shares: one parameter block
// as reference 0, texture slots kept in its parameters, reset to the
// descriptor's defaults, a validity interval of the cached values, the host
// base in chunk 0x4000 (also for a host material of the maps' plug-ins), the
// G-buffer id applied before evaluation and the gate that tells the
// renderer's shade context from any other.
#pragma once

#include <cstddef>

#include "hostentry/oneblock.h"
#include "kalo/interface.h"
#include "materialscaffold/classdesc.h"
#include "max/core/classdesc.h"
#include "max/io/isave.h"
#include "max/params/iparamb2.h"
#include "max/shading/imtl.h"

namespace KaloMaps {

// The renderer's context behind sc, recognised by its class id, or null for
// any other shade context (another renderer, the editor's sample sphere).
inline KUtils::KaloInterface* rendererContext(ShadeContext& sc) { return KUtils::KaloInterface::fromShadeContext(&sc); }

// A texture slot's cached state: the map only when its toggle is on and its
// multiplier (a percentage) is at least 1e-12 after division by 100.
struct MapSlot {
  Texmap* map = nullptr;
  float mult = 1.0f;  // fraction

  void take(Texmap* m, int on, float percent) {
    mult = percent / 100.0f;
    map = (m && on && mult >= 1e-12f) ? m : nullptr;
  }
};

// The host's base data of m in chunk 0x4000 / read back from it: chunks
// until the end, the first failing chunk ends the load with its result,
// unknown chunks are skipped.
IOResult saveBaseChunk(MtlBase& m, ISave* isave);
IOResult loadBaseChunk(MtlBase& m, ILoad* iload);

class MapBase : public KaloHostEntry::OneBlock<Texmap> {
 public:
  // What its class descriptor carries (KaloHostEntry::SkeletonClassDesc);
  // a map names its scripting name (kInternalName) and whether it is for
  // every renderer (kAnyRenderer).
  using ClassDescParts = KaloMaterials::SkeletonClassDescBase;
  static constexpr SClass_ID kSuperClassID = TEXMAP_CLASS_ID;

  MapBase() { ivalid.SetEmpty(); }

  Interval Validity(TimeValue t) override {
    Interval v = NEVER;
    Update(t, v);
    return ivalid;
  }
  // Every change empties the cached interval.
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage message, BOOL) override {
    if (message == REFMSG_CHANGE) ivalid.SetEmpty();
    return REF_SUCCEED;
  }
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;

  // Sets the map's G-buffer id on sc when it has one.
  void applyGBuffer(ShadeContext& sc) {
    if (GetGBufID()) sc.SetGBufferID(GetGBufID());
  }
  // A map without a bump of its own still marks the G-buffer.
  Point3 EvalNormalPerturb(ShadeContext& sc) override {
    applyGBuffer(sc);
    return Point3(0.0f, 0.0f, 0.0f);
  }

  Interval ivalid;

 protected:
  // Sub-texture i of a map whose texture slots are the block's parameters
  // ids, in slot order: nothing outside them or without a block.
  template <std::size_t N>
  Texmap* slotTexmap(const ParamID (&ids)[N], int i) {
    return pblock && i >= 0 && i < int(N) ? pblock->GetTexmap(ids[i], 0) : nullptr;
  }
  template <std::size_t N>
  void setSlotTexmap(const ParamID (&ids)[N], int i, Texmap* m) {
    if (pblock && i >= 0 && i < int(N)) pblock->SetValue(ids[i], 0, m);
  }
  // Reset's common part: the cached values dropped, the block back to the
  // defaults of the map's descriptor.
  void resetFrom(ClassDesc2& desc) {
    ivalid.SetEmpty();
    desc.Reset(this, TRUE);
  }

  // Clone's common part: base data, the block cloned into reference 0, an
  // empty validity interval.
  template <class T>
  T* cloneInto(T* fresh, RemapDir& remap) {
    fresh->ReplaceReference(0, remap.CloneRef(pblock));
    fresh->ivalid.SetEmpty();
    BaseClone(this, fresh, remap);
    return fresh;
  }
};

// A map's identity and clone from its class: Self names Self::kClassID and
// Self::kClassName and is default-constructible.
template <class Self>
class MapOf : public MapBase {
 public:
  Class_ID ClassID() override { return Self::kClassID; }
  void GetClassName(MSTR& s) override { s = Self::kClassName; }
  RefTargetHandle Clone(RemapDir& remap) override { return cloneInto(new Self(), remap); }
};

}  // namespace KaloMaps
