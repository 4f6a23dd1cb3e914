#pragma once
// What the suite's geometric objects with one parameter block share (the
// procedural sphere, the particle instancer, the metaballs, the infinite
// plane, the clipper): the class's
// identity from the constants the object declares (kClassName, kClassID,
// kRenderObjectInterface), its one reference and sub-animatable, the block,
// the render-object part handed out through GetInterface, and an object that
// evaluates to itself. The object keeps what is its own: its display, its
// notifications, its copy and its render instances. An object that holds
// more than the block (the clipper's stored mesh) keeps the block at
// reference and sub-animatable 0, and hands index 0 on to these.
#include "hostentry/oneblock.h"
#include "krender/krenderobject.h"
#include "max/params/iparamm2.h"
#include "max/scene/object.h"

namespace KaloGeomScaffold {

template <class Derived>
class SingleBlockObject : public KaloHostEntry::OneBlock<GeomObject>, public KUtils::KRenderObject {
 public:
  void DeleteThis() override { delete this; }
  Class_ID ClassID() override { return Derived::kClassID; }
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  void GetClassName(MSTR& s) override { s = Derived::kClassName; }
  void InitNodeName(MSTR& s) override { s = Derived::kClassName; }
  void* GetInterface(ULONG id) override {
    if (id == Derived::kRenderObjectInterface) return static_cast<KUtils::KRenderObject*>(this);
    return GeomObject::GetInterface(id);
  }
  void ReleaseInterface(ULONG id, void* i) override {
    if (id != Derived::kRenderObjectInterface) GeomObject::ReleaseInterface(id, i);
  }
  using GeomObject::GetInterface;

  // The block is the one sub-animatable as well.
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override { return i == 0 ? pblock : nullptr; }

  ObjectState Eval(TimeValue) override { return ObjectState(this); }
  int IsRenderable() override { return TRUE; }
  // The object's local box, through `tm` when given: an object that deforms
  // nothing of its own.
  void GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm = nullptr, BOOL = FALSE) override {
    this->GetLocalBoundBox(t, nullptr, nullptr, box);
    if (tm) box = box * *tm;
  }
};

}  // namespace KaloGeomScaffold
