// The temporary geometry object a hair modifier hangs in the scene for a
// render: no mesh of its own, its render instances the framework's, asking
// the modifier's adapter `Access` for the strands of `hairNode`. Each
// modifier derives from it with its class id and names.
#pragma once

#include "hairmodinstance.h"
#include "hairmodui.h"
#include "krender/krenderobject.h"
#include "max/scene/mesh.h"
#include "max/scene/object.h"

namespace KUtils {

template <class Access>
class HairModGeom : public GeomObject, public KRenderObject {
 public:
  // Made for a render only: no browser lists it.
  static constexpr SClass_ID kSuperClassID = GEOMOBJECT_CLASS_ID;
  static constexpr int kIsPublic = 0;

  void DeleteThis() override { delete this; }
  const MCHAR* GetObjectName() override { return u"Mesh"; }
  void* GetInterface(ULONG id) override {
    if (id == I_KALO_RENDER_OBJECT) return static_cast<KRenderObject*>(this);
    return GeomObject::GetInterface(id);
  }
  ObjectState Eval(TimeValue) override { return ObjectState(this); }
  // The viewport icon, a square that keeps its size on screen.
  int Display(TimeValue t, INode* node, ViewExp* vpt, int) override { return displayHairModIcon(t, node, vpt); }
  int HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) override {
    return hitTestHairModIcon(t, node, type, crossing, flags, p, vpt);
  }
  void GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override {
    box = hairModIconBox(t, node, vpt);
  }
  void GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override {
    box = hairModIconBox(t, node, vpt) * hairModIconTransform(t, node, nullptr);
  }
  Interval ObjectValidity(TimeValue) override { return NEVER; }
  int CanConvertToType(Class_ID) override { return 0; }
  Object* ConvertToType(TimeValue, Class_ID) override { return nullptr; }
  Mesh* GetRenderMesh(TimeValue, INode*, View&, BOOL& needDelete) override {
    needDelete = FALSE;
    return &emptyMesh;
  }

  // Render object.
  int init(const ObjectState& os, INode* node, KaloCore* core) override {
    KRenderObject::init(os, node, core);
    return 1;
  }
  KRenderInstance* newRenderInstance(INode* node, KaloCore* core, int renderId) override {
    KRenderInstance* inst = newHairModInstance(this, node, core, renderId, &access, useGlobalHairTree);
    instances.push_back(inst);
    return inst;
  }
  void deleteRenderInstance(KRenderInstance* inst) override { KRenderObject::deleteRenderInstance(inst); }
  INode* getSourceNode() const { return hairNode; }

  int useGlobalHairTree = 1;
  Access access;
  INode* hairNode = nullptr;

 private:
  Mesh emptyMesh;
};

}  // namespace KUtils
