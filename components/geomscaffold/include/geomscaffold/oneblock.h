#pragma once
// The reference plumbing of a scene object whose one reference and one
// sub-animatable is its parameter block: the block at index 0, the lookups
// by index (any index answers the block) and by the block's id. `Base` is
// the host class the object derives from (a geometric or a helper object).
#include "max/params/iparamm2.h"

namespace KaloGeomScaffold {

template <class Base>
class OneBlock : public Base {
 public:
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
  void SetReference(int i, RefTargetHandle t) override {
    if (i == 0) pblock = static_cast<IParamBlock2*>(t);
  }
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override { return i == 0 ? pblock : nullptr; }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int) override { return pblock; }
  IParamBlock2* GetParamBlockByID(BlockID id) override { return pblock && pblock->ID() == id ? pblock : nullptr; }

  IParamBlock2* pblock = nullptr;
};

}  // namespace KaloGeomScaffold
