// A host object whose settings live in one parameter block, its reference
// 0 and its only block: the reference and block plumbing of Base (a host
// class) for the block `pblock`.
#pragma once

#include "max/core/reference.h"
#include "max/params/iparamb2.h"

namespace KaloHostEntry {

template <class Base>
class OneBlock : public Base {
 public:
  using Base::Base;

  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
  // Anything but a block leaves reference 0 empty.
  void SetReference(int i, RefTargetHandle t) override {
    if (i == 0) pblock = dynamic_cast<IParamBlock2*>(t);
  }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int) override { return pblock; }
  IParamBlock2* GetParamBlockByID(BlockID id) override { return pblock && pblock->ID() == id ? pblock : nullptr; }

  IParamBlock2* pblock = nullptr;
};

}  // namespace KaloHostEntry
