// Stand-ins for the host's side of a scene that tests of render plug-ins
// build around: a renderer class to make current, and a geometry object
// that evaluates to itself and has no render mesh (a test adds the class id
// and interfaces its plug-in looks for).
#pragma once

#include "max/core/classdesc.h"
#include "max/scene/object.h"

namespace KUtils {
namespace testing {

class TestRendererDesc : public ClassDesc2 {
 public:
  explicit TestRendererDesc(Class_ID id) : id(id) {}
  int IsPublic() override { return 1; }
  void* Create(BOOL) override { return nullptr; }
  const MCHAR* ClassName() override { return u"renderer"; }
  SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }
  Class_ID ClassID() override { return id; }
  const MCHAR* Category() override { return u""; }
  Class_ID id;
};

class TestGeomObject : public GeomObject {
 public:
  ObjectState Eval(TimeValue) override { return ObjectState(this); }
  int CanConvertToType(Class_ID) override { return 0; }
  Object* ConvertToType(TimeValue, Class_ID) override { return nullptr; }
  Mesh* GetRenderMesh(TimeValue, INode*, View&, BOOL& needDelete) override {
    needDelete = FALSE;
    return nullptr;
  }
  void DeleteThis() override { delete this; }
};

}  // namespace testing
}  // namespace KUtils
