// The host side every atmospheric effect with a single parameter block
// shares: sub-animation, parameter-block and reference plumbing, cloning.
// Its class descriptor is KaloHostEntry::SkeletonClassDesc of the effect.
#pragma once

#include "max/core/classdesc.h"
#include "max/params/iparamb2.h"
#include "max/render/atmospheric.h"

namespace KaloAtmos {

// An atmospheric whose settings live in one parameter block, reference 0.
class SkeletonAtmosBase : public Atmospheric {
 public:
  static constexpr SClass_ID kSuperClassID = ATMOSPHERIC_CLASS_ID;

  ~SkeletonAtmosBase() override { DeleteAllRefs(); }
  void DeleteThis() override { delete this; }
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override { return i == 0 ? pblock : nullptr; }
  MSTR SubAnimName(int i) override { return i == 0 ? MSTR(u"Parameters") : MSTR(); }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override { return pblock && pblock->ID() == id ? pblock : nullptr; }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
  void SetReference(int i, RefTargetHandle t) override {
    if (i == 0) pblock = static_cast<IParamBlock2*>(t);
  }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }

  IParamBlock2* pblock = nullptr;

 protected:
  // Gives the fresh copy a clone of this block and the host's base state.
  RefTargetHandle cloneInto(SkeletonAtmosBase* copy, RemapDir& remap) {
    copy->ReplaceReference(0, remap.CloneRef(pblock));
    BaseClone(this, copy, remap);
    return copy;
  }
};

}  // namespace KaloAtmos
