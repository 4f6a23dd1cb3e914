/*
 * Holds a base object together with the modifiers stacked on it, and answers as one object for the
 * result. obj_ is the base and mods_ is the stack, with a context beside each modifier; base and
 * modifiers count as references, so that number changes with the stack. The private evaluate works
 * out the state down to a chosen modifier, and the cached state, its interval and the pipeline's
 * copies stay in members between calls.
 */
#pragma once
// The host's derived-object class behind IDerivedObject (private to the
// host library; callers use CreateDerivedObject).
#include <memory>
#include <vector>

#include "max/scene/modifier.h"

class DerivedObject : public IDerivedObject {
 public:
  explicit DerivedObject(bool worldSpace);
  ~DerivedObject() override;

  Class_ID ClassID() override;
  SClass_ID SuperClassID() override;
  void GetClassName(MSTR& s) override { s = worldSpace_ ? u"WSMDerivedObject" : u"DerivedObject"; }
  const MCHAR* GetObjectName() override { return u"Derived Object"; }
  bool IsWorldSpace() const override { return worldSpace_; }

  // The base object takes one slot and the modifiers take the others, so an empty stack still
  // reports 1 and three modifiers report 4.
  int NumRefs() override { return 1 + NumModifiers(); }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle rtarg) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID, RefMessage message,
                             BOOL propagate) override;

  void AddModifier(Modifier* mod, ModContext* mc = nullptr, int before = 0) override;
  void DeleteModifier(int index = 0) override;
  int NumModifiers() override;
  Modifier* GetModifier(int index) override;
  void SetModifier(int index, Modifier* mod) override;
  ModContext* GetModContext(int index) override;
  Object* GetObjRef() override;
  RefResult ReferenceObject(Object* pob) override;

  ObjectState Eval(TimeValue t) override;
  ObjectState Eval(TimeValue t, int modIndex) override;
  Interval ObjectValidity(TimeValue t) override;
  int CanConvertToType(Class_ID obtype) override;
  Object* ConvertToType(TimeValue t, Class_ID obtype) override;
  int IsRenderable() override;
  Mesh* GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) override;
  void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  void GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm = nullptr, BOOL useSel = FALSE) override;

  RefTargetHandle Clone(RemapDir& remap) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;

 private:
  struct Entry {
    ReferenceTarget* mod = nullptr;  // a Modifier when the file or caller gave one
    // Owned by the entry: removing the entry frees the context with it, and an Entry can be moved
    // but not copied.
    std::unique_ptr<ModContext> mc;
  };
  // The state with modifiers stopAt.. (top first) applied; `owned` is the
  // pipeline's copy (null when the state is the base object's own).
  ObjectState evaluate(TimeValue t, int stopAt, Object*& owned, int depth);
  void dropCache();

  // Picks the class name, and is what INode::HasWSMs asks about before it treats the object's
  // points as lying in world space.
  bool worldSpace_;
  ReferenceTarget* obj_ = nullptr;
  std::vector<Entry> mods_;
  ObjectState cache_;
  Object* cacheOwned_ = nullptr;
  Interval cacheValid_;
  Object* partialOwned_ = nullptr;
};
