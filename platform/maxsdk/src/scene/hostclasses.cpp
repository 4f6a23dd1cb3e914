// Classes the host itself provides: parameter blocks and scene nodes. They
// are entered in the class directory when the host library is loaded, so
// that a scene file can name them like any plug-in class.
#include "max/core/classdesc.h"
#include "max/io/isave.h"
#include "max/params/iparamb2.h"
#include "max/scene/inode.h"

namespace {
class ParamBlockClassDesc : public ClassDesc {
 public:
  int IsPublic() override { return 0; }
  void* Create(BOOL) override { return new IParamBlock2(nullptr, nullptr); }
  const MCHAR* ClassName() override { return u"ParamBlock2"; }
  SClass_ID SuperClassID() override { return PARAMETER_BLOCK2_CLASS_ID; }
  Class_ID ClassID() override { return PARAMBLOCK2_CLASS_ID; }
  const MCHAR* Category() override { return u""; }
};

class NodeClassDesc : public ClassDesc {
 public:
  int IsPublic() override { return 0; }
  void* Create(BOOL) override { return new INode(); }
  const MCHAR* ClassName() override { return u"Node"; }
  SClass_ID SuperClassID() override { return BASENODE_CLASS_ID; }
  Class_ID ClassID() override { return NODE_CLASS_ID; }
  const MCHAR* Category() override { return u""; }
};

ParamBlockClassDesc paramBlockDesc;
NodeClassDesc nodeDesc;

struct Registrar {
  Registrar() {
    ClassDirectory::GetInstance().AddClass(&paramBlockDesc, MSTR(u"host"));
    ClassDirectory::GetInstance().AddClass(&nodeDesc, MSTR(u"host"));
  }
} registrar;
}  // namespace
