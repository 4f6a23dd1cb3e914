/*
 * Carries the reference, sub-anim and parameter block plumbing for a class whose values live in a
 * single block. BlockObjectClassDesc::Create calls the maker, the maker constructs the object with
 * that descriptor, and the constructor asks the descriptor for the block. Subclasses then read and
 * write through real, integer, point and set, which tolerate a missing block.
 */
#pragma once
// The host's own objects that keep every value in one parameter block, its
// reference 0 (cameras, lights): the block as reference and sub-anim, clone
// through the class descriptor. Private to the host library.
#include "max/core/classdesc.h"
#include "max/params/iparamb2.h"

template <class Base>
class BlockObject : public Base {
 public:
  // Member initialisers run before this body, so the nullptr given to pblock2 cannot wipe out the
  // block attached here.
  explicit BlockObject(ClassDesc2* cd) : cd_(cd) { cd->MakeAutoParamBlocks(this); }
  IParamBlock2* pblock2 = nullptr;

  Class_ID ClassID() override { return cd_->ClassID(); }
  void GetClassName(MSTR& s) override { s = cd_->ClassName(); }
  const MCHAR* GetObjectName() override { return cd_->ClassName(); }

  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock2 : nullptr; }
  void SetReference(int i, RefTargetHandle t) override {
    // A target of another type leaves the pointer null, which the accessors check for.
    if (i == 0) pblock2 = dynamic_cast<IParamBlock2*>(t);
  }
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override { return i == 0 ? pblock2 : nullptr; }
  MSTR SubAnimName(int i) override { return i == 0 ? MSTR(u"Parameters") : MSTR(); }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock2 : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override { return pblock2 && pblock2->ID() == id ? pblock2 : nullptr; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  // A new object of the class with a copy of the block; `copyRest` copies
  // what the subclass holds outside it.
  template <class T>
  T* cloneBlockObject(RemapDir& remap) {
    // The void* from Create has to be read back as Animatable*, the type the makers convert from.
    auto* o = static_cast<T*>(static_cast<Animatable*>(cd_->Create(FALSE)));
    // The new object already has a block of its own from its constructor; the copied one takes its
    // place.
    o->ReplaceReference(0, pblock2 ? remap.CloneRef(pblock2) : nullptr);
    // The copied block must name the clone as its owner, not the object it was copied from.
    if (o->pblock2) o->pblock2->SetOwner(o);
    this->BaseClone(this, o, remap);
    remap.AddEntry(this, o);
    return o;
  }

 protected:
  // Gives 0 and leaves `valid` alone when there is no block.
  float real(ParamID id, TimeValue t, Interval& valid) {
    float v = 0.0f;
    if (pblock2) pblock2->GetValue(id, t, v, valid);
    return v;
  }
  int integer(ParamID id, TimeValue t, Interval& valid) {
    int v = 0;
    if (pblock2) pblock2->GetValue(id, t, v, valid);
    return v;
  }
  // For values that do not change over time: reads at time 0 and drops the interval.
  int integer(ParamID id) {
    Interval v = FOREVER;
    return integer(id, 0, v);
  }
  Point3 point(ParamID id, TimeValue t, Interval& valid) {
    Point3 v;
    if (pblock2) pblock2->GetValue(id, t, v, valid);
    return v;
  }
  template <class V>
  void set(ParamID id, TimeValue t, V v) {
    if (pblock2) pblock2->SetValue(id, t, v);
  }
  ClassDesc2* cd_;
};

// The descriptor of such a class.
class BlockObjectClassDesc : public ClassDesc2 {
 public:
  using Maker = void* (*)(BlockObjectClassDesc*);
  // The strings are kept as pointers, so they must live as long as the descriptor; literals do.
  BlockObjectClassDesc(const MCHAR* name, SClass_ID super, Class_ID id, const MCHAR* category, Maker make)
      : name_(name), super_(super), id_(id), category_(category), make_(make) {}
  int IsPublic() override { return 1; }
  void* Create(BOOL) override { return make_(this); }
  const MCHAR* ClassName() override { return name_; }
  const MCHAR* InternalName() override { return name_; }
  SClass_ID SuperClassID() override { return super_; }
  Class_ID ClassID() override { return id_; }
  const MCHAR* Category() override { return category_; }

 private:
  const MCHAR* name_;
  SClass_ID super_;
  Class_ID id_;
  const MCHAR* category_;
  Maker make_;
};
