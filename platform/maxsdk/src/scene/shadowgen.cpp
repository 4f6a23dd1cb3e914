// The host's shadow generator class: its values in one parameter block,
// made by class through the class directory.
#include "max/scene/shadowgen.h"

#include "max/core/classdesc.h"
#include "max/params/iparamb2.h"

namespace {
enum { sg_mode };

// The parameter block is the only reference. It is the same pointer whether asked for as reference
// 0, sub-animatable 0 or parameter block 0.
class HostShadowGenerator : public ShadowType {
 public:
  // The member initializer has already set pblock2_ to null when this body runs, so it cannot
  // overwrite the block created here.
  explicit HostShadowGenerator(ClassDesc2* cd) : cd_(cd) { cd->MakeAutoParamBlocks(this); }

  Class_ID ClassID() override { return HOST_SHADOW_GENERATOR_CLASS_ID; }
  void GetClassName(MSTR& s) override { s = cd_->ClassName(); }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock2_ : nullptr; }
  void SetReference(int i, RefTargetHandle t) override {
    // A target of another type becomes null, so code that uses pblock2_ has to test it first.
    if (i == 0) pblock2_ = dynamic_cast<IParamBlock2*>(t);
  }
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override { return i == 0 ? pblock2_ : nullptr; }
  MSTR SubAnimName(int i) override { return i == 0 ? MSTR(u"Parameters") : MSTR(); }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock2_ : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override { return pblock2_ && pblock2_->ID() == id ? pblock2_ : nullptr; }
  // Nothing computed from the parameters is cached here, so a change needs no action.
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  RefTargetHandle Clone(RemapDir& remap) override {
    // Create hands out an Animatable* as void*. The cast must go back through that same type
    // before going down to this class, or a base at a different offset would give a wrong pointer.
    auto* o = static_cast<HostShadowGenerator*>(static_cast<Animatable*>(cd_->Create(FALSE)));
    // The new generator already has a default block from its constructor; the clone of this one's
    // block takes its place, or null if there is none.
    o->ReplaceReference(0, pblock2_ ? remap.CloneRef(pblock2_) : nullptr);
    if (o->pblock2_) o->pblock2_->SetOwner(o);
    BaseClone(this, o, remap);
    remap.AddEntry(this, o);
    return o;
  }

 private:
  ClassDesc2* cd_;
  IParamBlock2* pblock2_ = nullptr;
};

class HostShadowGeneratorClassDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return 1; }
  // The cast fixes which base address the void* carries; Clone above undoes exactly this step.
  void* Create(BOOL) override { return static_cast<Animatable*>(new HostShadowGenerator(this)); }
  const MCHAR* ClassName() override { return u"ShadowGenerator"; }
  const MCHAR* InternalName() override { return u"ShadowGenerator"; }
  SClass_ID SuperClassID() override { return SHADOW_TYPE_CLASS_ID; }
  Class_ID ClassID() override { return HOST_SHADOW_GENERATOR_CLASS_ID; }
  const MCHAR* Category() override { return u"Shadows"; }
};

HostShadowGeneratorClassDesc shadowDesc;

// The mode is not animatable and accepts 0, 1 and 2.
void shadowBlock(ParamBlockDesc2& b) {
  // Not 0 until set, so that a caller's 0 is seen.
  b.param<TYPE_INT>(sg_mode, u"shadow_Mode", 0, 0).def(1).range(0, 2);
}
// Takes the address of shadowDesc, so it stays below it and above the registrar.
ParamBlockDesc2 shadowParams(0, u"Shadow parameters", 0, &shadowDesc, P_AUTO_CONSTRUCT, 0, shadowBlock);

struct Registrar {
  Registrar() { ClassDirectory::GetInstance().AddClass(&shadowDesc, MSTR(u"host")); }
} registrar;
}  // namespace
