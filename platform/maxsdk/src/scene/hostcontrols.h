#pragma once
// The host's own controller classes and the descriptors that enter them in
// the class directory (private to the host library).
#include "max/core/classdesc.h"
#include "max/scene/control.h"

struct HostControlClass {
  SClass_ID super;
  Class_ID id;
  const MCHAR* name;
};

class HostControlClassDesc : public ClassDesc {
 public:
  HostControlClassDesc(const HostControlClass& cls, Control* (*make)(BOOL loading));
  int IsPublic() override { return 0; }
  void* Create(BOOL loading) override { return make_(loading); }
  const MCHAR* ClassName() override { return cls_.name; }
  SClass_ID SuperClassID() override { return cls_.super; }
  Class_ID ClassID() override { return cls_.id; }
  const MCHAR* Category() override { return u""; }

 private:
  const HostControlClass& cls_;
  Control* (*make_)(BOOL);
};
