#pragma once
// Scene nodes. Only what node-valued parameters need so far: a
// named target that saves and loads with the scene.
#include "max/core/reference.h"

class KMAX_API INode : public ReferenceTarget {
 public:
  SClass_ID SuperClassID() override { return BASENODE_CLASS_ID; }
  Class_ID ClassID() override;
  void GetClassName(MSTR& s) override { s = u"Node"; }
  const MCHAR* GetName() const { return name_.data(); }
  void SetName(const MCHAR* n) { name_ = n; }
  ULONG GetHandle() const { return handle_; }
  RefTargetHandle Clone(RemapDir& remap) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;

 private:
  MSTR name_;
  ULONG handle_ = 0;
};
constexpr Class_ID NODE_CLASS_ID(0x00000001, 0x00000000);
