// The host operations every basic texture map shares: one parameter block
// as reference 0, a validity interval of the cached values, the host base
// in chunk 0x4000, the G-buffer id applied before evaluation and the gate
// that tells the renderer's shade context from any other.
#pragma once

#include "kalo/interface.h"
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

class MapBase : public Texmap {
 public:
  MapBase() { ivalid.SetEmpty(); }

  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
  void SetReference(int i, RefTargetHandle t) override {
    if (i == 0) pblock = dynamic_cast<IParamBlock2*>(t);
  }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int) override { return pblock; }
  IParamBlock2* GetParamBlockByID(BlockID id) override { return pblock && pblock->ID() == id ? pblock : nullptr; }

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

  IParamBlock2* pblock = nullptr;
  Interval ivalid;

 protected:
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

}  // namespace KaloMaps
