#include "planeobject.h"

#include <algorithm>

#include "helpericon/helpericon.h"
#include "hostentry/classdesc.h"
#include "hostentry/module.h"
#include "krender/pb2template.h"
#include "max/ui/viewexp.h"
#include "planeinstance.h"

namespace KaloPlanePlugin {
namespace {

KaloHostEntry::SkeletonClassDesc<InfinitePlane> theClassDesc;

void declare(ParamBlockDesc2& d) {
  d.param<TYPE_BOOL>(IconText_on, u"IconText_on", 0, 3).def(1).ui(0, TYPE_SINGLECHEKBOX, {1000});
}

ParamBlockDesc2 theBlock(0, u"KaloPlaneParams", 2, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, declare);

class InfinitePlaneCreateCallBack final : public CreateMouseCallBack {
 public:
  int proc(ViewExp* vpt, int msg, int, int, IPoint2 m, Matrix3& mat) override {
    if (!vpt || msg == MOUSE_ABORT) return CREATE_ABORT;
    if (msg == MOUSE_POINT) {
      IPoint2 snapped;
      mat.SetTrans(vpt->SnapPoint(m, snapped, nullptr));
      return CREATE_STOP;
    }
    return CREATE_CONTINUE;
  }
} theCreateCallBack;

bool labelShown(IParamBlock2* b) { return b && b->GetInt(IconText_on, 0) != 0; }

}  // namespace

ClassDesc2* planeClassDesc() { return &theClassDesc; }

InfinitePlane::InfinitePlane() {
  static const bool prepared = KUtils::initPBlockDesc(&theBlock) != 0;
  (void)prepared;
  theClassDesc.MakeAutoParamBlocks(this);
}

void* InfinitePlane::GetInterface(ULONG id) {
  if (id == kRenderObjectInterface) return static_cast<KUtils::KRenderObject*>(this);
  return GeomObject::GetInterface(id);
}

void InfinitePlane::ReleaseInterface(ULONG id, void* i) {
  if (id != kRenderObjectInterface) GeomObject::ReleaseInterface(id, i);
}

RefTargetHandle InfinitePlane::Clone(RemapDir& remap) {
  auto* copy = new InfinitePlane();
  copy->ReplaceReference(0, remap.CloneRef(pblock));
  BaseClone(this, copy, remap);
  return copy;
}

CreateMouseCallBack* InfinitePlane::GetCreateMouseCallBack() { return &theCreateCallBack; }

void InfinitePlane::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
  theClassDesc.BeginEditParams(ip, this, flags, prev);
}

void InfinitePlane::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) {
  theClassDesc.EndEditParams(ip, this, flags, next);
}

int InfinitePlane::Display(TimeValue t, INode* inode, ViewExp* vpt, int) {
  return HelperIcon::display(t, inode, vpt, kClassName, labelShown(pblock));
}

int InfinitePlane::HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) {
  return HelperIcon::hitTest(t, inode, type, crossing, flags, p, vpt, kClassName, labelShown(pblock));
}

void InfinitePlane::GetLocalBoundBox(TimeValue, INode*, ViewExp*, Box3& box) { HelperIcon::localBox(box); }

void InfinitePlane::GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
  HelperIcon::worldBox(t, inode, vpt, kClassName, box);
}

void InfinitePlane::GetDeformBBox(TimeValue, Box3& box, Matrix3* tm, BOOL) {
  HelperIcon::localBox(box);
  if (tm) box = box * *tm;
}

Mesh* InfinitePlane::GetRenderMesh(TimeValue, INode*, View&, BOOL& needDelete) {
  needDelete = FALSE;
  return &emptyMesh;
}

KUtils::KRenderInstance* InfinitePlane::newRenderInstance(INode* node, KUtils::KaloCore* core, int renderId) {
  auto* inst = new KaloClipperPlugin::InfinitePlaneInstance(this, node, core, renderId);
  instances.push_back(inst);
  return inst;
}

void InfinitePlane::deleteRenderInstance(KUtils::KRenderInstance* inst) {
  instances.erase(std::remove(instances.begin(), instances.end(), inst), instances.end());
  delete inst;
}

}  // namespace KaloPlanePlugin
