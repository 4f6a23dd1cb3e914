// Scene-object classes the host itself provides (triangle-mesh objects,
// derived objects), entered in the class directory when the host library
// loads so that scene files and descriptions can name them.
#include "derivedobject.h"
#include "max/core/classdesc.h"
#include "max/scene/triobject.h"

namespace {
// Describes the mesh object that SimpleObject converts to. Its internal name differs from its
// class name, so a lookup has to use the right one of the two.
class TriObjectClassDesc : public ClassDesc {
 public:
  int IsPublic() override { return 0; }
  void* Create(BOOL) override { return CreateNewTriObject(); }
  const MCHAR* ClassName() override { return u"TriObject"; }
  const MCHAR* InternalName() override { return u"Editable_Mesh"; }
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  Class_ID ClassID() override { return triObjectClassID; }
  const MCHAR* Category() override { return u""; }
};

// One type describes both kinds of derived object. ws_ picks the name, the super class and the
// class ID and is also passed to the object created, so these must all switch together.
class DerivedObjectClassDesc : public ClassDesc {
 public:
  explicit DerivedObjectClassDesc(bool ws) : ws_(ws) {}
  int IsPublic() override { return 0; }
  void* Create(BOOL) override { return new DerivedObject(ws_); }
  const MCHAR* ClassName() override { return ws_ ? u"WSMDerivedObject" : u"DerivedObject"; }
  SClass_ID SuperClassID() override { return ws_ ? WSM_DERIVOB_CLASS_ID : GEN_DERIVOB_CLASS_ID; }
  Class_ID ClassID() override { return ws_ ? WSMDERIVOB_CLASS_ID : DERIVOB_CLASS_ID; }
  const MCHAR* Category() override { return u""; }

 private:
  bool ws_;
};

// Defined before the registrar, so that the three descriptors are constructed by the time their
// addresses are entered.
TriObjectClassDesc triObjectDesc;
DerivedObjectClassDesc derivedObjectDesc(false);
DerivedObjectClassDesc wsDerivedObjectDesc(true);

// Runs when the library's static objects are constructed; a descriptor added above also needs its
// own AddClass call here.
struct Registrar {
  Registrar() {
    ClassDirectory& dir = ClassDirectory::GetInstance();
    dir.AddClass(&triObjectDesc, MSTR(u"host"));
    dir.AddClass(&derivedObjectDesc, MSTR(u"host"));
    dir.AddClass(&wsDerivedObjectDesc, MSTR(u"host"));
  }
} registrar;
}  // namespace
