/*
 * Registers the plane's class and its one parameter block, and carries out the object's creation,
 * display, editing and rendering. Every plane shares the static descriptors, the click callback
 * and the rollout procedure, while each has its own block and its own list of render instances.
 * Drawing, hit testing and boxes are passed to HelperIcon; rendering goes through
 * newRenderInstance, whose results go back to deleteRenderInstance.
 */
#include "planeobject.h"

#include <algorithm>

#include "geomscaffold/clickplace.h"
#include "helpericon/helpericon.h"
#include "hostentry/classdesc.h"
#include "hostentry/module.h"
#include "krender/pb2template.h"
#include "max/ui/viewexp.h"
#include "planeinstance.h"
#include "win32/resources.h"

namespace KaloPlanePlugin {
namespace {

// Stands before theBlock because that constructor takes its address, and statics of one source
// file are built in order.
KaloHostEntry::SkeletonClassDesc<InfinitePlane> theClassDesc;

void declare(ParamBlockDesc2& d) {
  d.param<TYPE_BOOL>(IconText_on, u"IconText_on", 0, 3).def(1).ui(0, TYPE_SINGLECHEKBOX, {1000});
}

ParamBlockDesc2 theBlock(0, u"KaloPlaneParams", 2, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, declare);

// One click places the plane: it has no size to drag.
KaloGeomScaffold::ClickPlaceCallBack theCreateCallBack;

// A plane without a block counts as having its label off.
bool labelShown(IParamBlock2* b) { return b && b->GetInt(IconText_on, 0) != 0; }

}  // namespace

ClassDesc2* planeClassDesc() { return &theClassDesc; }
ParamBlockDesc2* planeBlockDesc() { return &theBlock; }

InfinitePlane::InfinitePlane() {
  // The static makes this run once, at the first construction, and before any block is made from
  // the descriptor.
  static const bool prepared = KUtils::initPBlockDesc(&theBlock) != 0;
  (void)prepared;
  theClassDesc.MakeAutoParamBlocks(this);
}

RefTargetHandle InfinitePlane::Clone(RemapDir& remap) {
  auto* copy = new InfinitePlane();
  // The constructor has already given the copy a default block; the cloned one takes its place.
  copy->ReplaceReference(0, remap.CloneRef(pblock));
  BaseClone(this, copy, remap);
  return copy;
}

CreateMouseCallBack* InfinitePlane::GetCreateMouseCallBack() { return &theCreateCallBack; }

namespace {

InfinitePlaneDlgProc* rolloutProc(InfinitePlane* plane) {
  // One procedure is shared, so each call points it at the plane now being edited.
  static InfinitePlaneDlgProc proc(nullptr);
  proc.SetThing(plane);
  return &proc;
}

}  // namespace

void InfinitePlane::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
  theClassDesc.BeginEditParams(ip, this, flags, prev);
  if (!pblock) return;
  if (IParamMap2* open = theClassDesc.GetParamMap(&theBlock, 0)) {
    // Already open (the rollout stays with the object it was opened for).
    if (!open->GetUserDlgProc()) theClassDesc.SetUserDlgProc(&theBlock, 0, rolloutProc(this));
    return;
  }
  // No map is open yet, so one is made from dialog resource 101; without that resource the plane
  // has no rollout.
  const win32::DialogResource* r = win32::FindDialogResource(KaloHostEntry::moduleHandle(), 101);
  if (!r) return;
  CreateCPParamMap2(0, pblock, ip, KaloHostEntry::moduleHandle(), reinterpret_cast<const DLGTEMPLATE*>(r->bytes),
                    theClassDesc.GetRsrcString(2), 0, rolloutProc(this));
}

RefResult InfinitePlane::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) {
  if (message == REFMSG_CHANGE && pblock && target == pblock) theBlock.InvalidateUI();
  return REF_SUCCEED;
}

void InfinitePlane::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) {
  theClassDesc.EndEditParams(ip, this, flags, next);
  // Looked up after the descriptor has ended its own editing, so only a map still registered then
  // is destroyed.
  if (IParamMap2* open = theClassDesc.GetParamMap(&theBlock, 0)) DestroyCPParamMap2(open);
}

int InfinitePlane::Display(TimeValue t, INode* inode, ViewExp* vpt, int) {
  return HelperIcon::display(t, inode, vpt, kClassName, labelShown(pblock));
}

int InfinitePlane::HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) {
  return HelperIcon::hitTest(t, inode, type, crossing, flags, p, vpt, kClassName, labelShown(pblock));
}

void InfinitePlane::GetLocalBoundBox(TimeValue, INode*, ViewExp*, Box3& box) { HelperIcon::localBox(box); }

void InfinitePlane::GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
  // The label flag is not passed, so switching the label does not change this box.
  HelperIcon::worldBox(t, inode, vpt, kClassName, box);
}

void InfinitePlane::GetDeformBBox(TimeValue, Box3& box, Matrix3* tm, BOOL) {
  HelperIcon::localBox(box);
  if (tm) box = box * *tm;
}

Mesh* InfinitePlane::GetRenderMesh(TimeValue, INode*, View&, BOOL& needDelete) {
  // The mesh is a member of the plane, so the caller must not delete it.
  needDelete = FALSE;
  return &emptyMesh;
}

KUtils::KRenderInstance* InfinitePlane::newRenderInstance(INode* node, KUtils::KaloCore* core, int renderId) {
  auto* inst = new KaloClipperPlugin::InfinitePlaneInstance(this, node, core, renderId);
  instances.push_back(inst);
  return inst;
}

void InfinitePlane::deleteRenderInstance(KUtils::KRenderInstance* inst) {
  // Taken off the list before the delete, so that instances keeps no dangling pointer.
  instances.erase(std::remove(instances.begin(), instances.end(), inst), instances.end());
  delete inst;
}

}  // namespace KaloPlanePlugin
