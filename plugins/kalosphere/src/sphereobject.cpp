/*
 * Implements the sphere as a scene object: its two parameters, creation by mouse, viewport drawing
 * and picking, and the making of its render instances. The parameter block holds the radius and
 * the normal flip, and radiusAt feeds the radius to the drawing, the bounding box and the render
 * samples alike. The class descriptor, the block descriptor and the creation callback are single
 * objects shared by all spheres. For rendering, newRenderInstance picks the static or the moving
 * instance, and deleteRenderInstance undoes it.
 */
#include "sphereobject.h"

#include <cmath>

#include "helpericon/helpericon.h"
#include "hostentry/classdesc.h"
#include "hostentry/module.h"
#include "kalo/core.h"
#include "kalo/render.h"
#include "krender/pb2template.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/ui/graphicswindow.h"
#include "max/ui/viewexp.h"
#include "sphereinstance.h"

namespace KaloSpherePlugin {
namespace {

// Stays above theBlock: objects in one file are constructed in order of definition, and theBlock
// is given this one's address.
KaloHostEntry::SkeletonClassDesc<KaloSphere> theClassDesc;
int nextControlId = 100;
int firstId = 0;

void declare(ParamBlockDesc2& d) {
  // One run of three ids: n for the radius edit field, n + 1 for its spinner, n + 2 for the check
  // box. A first call gets 100 to 102, and the next caller starts at 103.
  const int n = takeControlIds(3);
  firstId = n;
  d.param<TYPE_WORLD>(kRadius, u"radius", P_ANIMATABLE, 0)
      .def(50.0)
      .range(0.0, 1e9)
      .ui(TYPE_SPINNER, {n, n + 1})
      .spinner(EDITTYPE_UNIVERSE, SPIN_AUTOSCALE);
  d.param<TYPE_BOOL>(kFlipNormals, u"flip_normals", P_ANIMATABLE, 0).def(0).ui(TYPE_SINGLECHEKBOX, {n + 2});
}

ParamBlockDesc2 theBlock(0, u"kalosphere_parameters", 0, &theClassDesc, P_AUTO_CONSTRUCT, 0, declare);
KaloSphereCreateCallBack theCreateCallBack;

}  // namespace

int takeControlIds(int count) {
  const int first = nextControlId;
  nextControlId += count;
  return first;
}
int firstControlId() { return firstId; }
ClassDesc2* sphereClassDesc() { return &theClassDesc; }
ParamBlockDesc2* sphereBlockDesc() { return &theBlock; }

// The first click fixes the centre in mat, moves preview the radius, and the second click sets it.
// The centre is read back from mat on later calls, so it must persist between them.
int KaloSphereCreateCallBack::proc(ViewExp* vpt, int msg, int point, int, IPoint2 m, Matrix3& mat) {
  if (!object || !vpt) return CREATE_ABORT;
  IPoint2 snapped;
  // The radius is measured to a point snapped in the construction plane, while the centre below
  // may snap in 3D.
  const Point3 p1 = vpt->SnapPoint(m, snapped, nullptr, SNAP_IN_PLANE);
  IParamBlock2* pb = object->pblock;
  if (msg == MOUSE_POINT && point == 0) {
    mat.SetTrans(vpt->SnapPoint(m, snapped, nullptr, SNAP_IN_3D));
    if (pb) pb->SetValue(kRadius, 0, 0.0f);
    return CREATE_CONTINUE;
  }
  if (msg == MOUSE_POINT && point == 1) {
    const float d = (p1 - mat.GetTrans()).Length();
    // A second click practically on the centre cancels the creation instead of leaving a sphere of
    // no size. With the centre at the origin, a click at (3, 4, 0) gives a radius of 5.
    if (d < 0.001f) return CREATE_ABORT;
    if (pb) pb->SetValue(kRadius, 0, d);
    return CREATE_STOP;
  }
  if (msg == MOUSE_MOVE && point == 1) {
    if (pb) pb->SetValue(kRadius, 0, (p1 - mat.GetTrans()).Length());
    return CREATE_CONTINUE;
  }
  if (msg == MOUSE_ABORT) return CREATE_ABORT;
  return CREATE_CONTINUE;
}

KaloSphere::KaloSphere() {
  // The static local prepares the shared block descriptor once, before the first object has its
  // block made from it.
  static const bool prepared = KUtils::initPBlockDesc(&theBlock) != 0;
  (void)prepared;
  theClassDesc.MakeAutoParamBlocks(this);
}

RefResult KaloSphere::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) {
  if (message == REFMSG_CHANGE && pblock && target == pblock) theBlock.InvalidateUI();
  return REF_SUCCEED;
}

RefTargetHandle KaloSphere::Clone(RemapDir& remap) {
  auto* copy = new KaloSphere();
  BaseClone(this, copy, remap);
  // The constructor has already given the copy a block of its own; this replaces it with the
  // remapped clone of the source's block.
  copy->ReplaceReference(0, remap.CloneRef(pblock));
  return copy;
}

// Starts from FOREVER and lets the radius narrow it, so an animated radius limits how long the
// object counts as unchanged.
Interval KaloSphere::ObjectValidity(TimeValue t) {
  Interval valid = FOREVER;
  float r = 0.0f;
  if (pblock) pblock->GetValue(kRadius, t, r, valid);
  return valid;
}

float KaloSphere::radiusAt(TimeValue t) { return pblock ? pblock->GetFloat(kRadius, t) : 0.0f; }

CreateMouseCallBack* KaloSphere::GetCreateMouseCallBack() {
  // The callback is shared, so it acts on the object that asked for it last.
  theCreateCallBack.object = this;
  return &theCreateCallBack;
}

void KaloSphere::BeginEditParams(IObjParam* ip, ULONG, Animatable*) {
  if (!pblock) return;
  constexpr int kRollupCategory = 4000;
  DLGTEMPLATE* t = KUtils::Pb2TemplateGenerator::GenerateTemplate(pblock, u"kalosphere_parameters", 108);
  if (!t) return;
  map = CreateCPParamMap2(0, pblock, ip, KaloHostEntry::moduleHandle(), t, u"kalosphere_parameters", 0, nullptr,
                          nullptr, kRollupCategory);
  // Released only once the map has been created from it.
  KUtils::Pb2TemplateGenerator::ReleaseDlgTemplate(t);
}

void KaloSphere::EndEditParams(IObjParam*, ULONG, Animatable*) {
  if (map) DestroyCPParamMap2(map);
  // Cleared so that a second call does not destroy the map again.
  map = nullptr;
}

// Fills three circles of 30 segments, interleaved: entry k lies in the XY plane, k + 1 in YZ and k
// + 2 in XZ. c and s carry the previous end point, so consecutive segments join. For r = 10 the
// first XY segment runs from (10, 0, 0) to about (9.78, 2.08, 0), a step of 12 degrees.
void KaloSphere::circleSegments(float r, Point3 out[90][2]) {
  float c = r, s = 0.0f;
  for (int i = 1; i <= 30; i++) {
    const float a = float(double(i) * 2.0 * 3.14159265358979323846 / 30.0);
    const float c1 = r * std::cos(a), s1 = r * std::sin(a);
    const int k = 3 * (i - 1);
    out[k][0] = Point3(c, s, 0.0f);
    out[k][1] = Point3(c1, s1, 0.0f);
    out[k + 1][0] = Point3(0.0f, c, s);
    out[k + 1][1] = Point3(0.0f, c1, s1);
    out[k + 2][0] = Point3(c, 0.0f, s);
    out[k + 2][1] = Point3(c1, 0.0f, s1);
    c = c1;
    s = s1;
  }
}

void KaloSphere::draw(TimeValue t, INode* inode, ViewExp* vpt) {
  GraphicsWindow* gw = vpt->getGW();
  gw->setTransform(inode->GetObjectTM(t));
  Point3 colour;
  // Frozen is tested first, so a node both frozen and selected shows the frozen colour.
  if (inode->IsFrozen()) {
    colour = GetUIColor(COLOR_FREEZE);
  } else if (inode->Selected()) {
    colour = GetUIColor(COLOR_SELECTION);
  } else {
    const DWORD w = inode->GetWireColor();
    // Red is in the low byte: 0x0080FF gives 1 for red, about 0.5 for green and 0 for blue.
    colour = Point3(float(w & 255u) / 255.0f, float((w >> 8) & 255u) / 255.0f, float((w >> 16) & 255u) / 255.0f);
  }
  gw->setColor(LINE_COLOR, colour);
  Point3 segments[90][2];
  circleSegments(radiusAt(t), segments);
  gw->startSegments();
  for (auto& s : segments) gw->segment(s, 1);
  gw->endSegments();
  // The label at the node's origin, at a size that keeps it on screen.
  Matrix3 tm = inode->GetObjectTM(t);
  // The node's own scale is removed so that it does not affect the label's transform.
  tm.NoScale();
  const float scale = vpt->NonScalingObjectSize() * vpt->GetVPWorldWidth(tm.GetTrans()) / 360.0f;
  gw->setTransform(ScaleMatrix(Point3(scale, scale, scale)) * tm);
  Point3 origin(0, 0, 0);
  IPoint3 at;
  gw->wTransPoint(&origin, &at);
  SIZE size{0, 0};
  gw->getTextExtents(kClassName, &size);
  // Half the text's extent is taken off each way, which centres the label on the projected origin.
  at.x -= size.cx / 2;
  at.y -= size.cy / 2;
  gw->setColor(TEXT_COLOR, Point3(0, 0, 0));
  gw->wText(&at, kClassName);
  // The white text goes over the black one, shifted by one pixel, so that it stays readable on
  // light and dark backgrounds.
  IPoint3 lifted(at.x - 1, at.y - 1, at.z);
  gw->setColor(TEXT_COLOR, Point3(1, 1, 1));
  gw->wText(&lifted, kClassName);
}

int KaloSphere::Display(TimeValue t, INode* inode, ViewExp* vpt, int) {
  if (inode && vpt && vpt->getGW()) draw(t, inode, vpt);
  return 0;
}

int KaloSphere::HitTest(TimeValue t, INode* inode, int type, int crossing, int, IPoint2* p, ViewExp* vpt) {
  if (!inode) return 0;
  // Picking replays the same drawing as Display, so whatever draw puts on screen, label included,
  // is what gets tested.
  return HelperIcon::pickDrawing(type, crossing, p, vpt, true, [&] { draw(t, inode, vpt); });
}

void KaloSphere::GetLocalBoundBox(TimeValue t, INode*, ViewExp*, Box3& box) {
  const float r = radiusAt(t);
  box = Box3(Point3(-r, -r, -r), Point3(r, r, r));
}

void KaloSphere::GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
  if (!inode) return;
  GetLocalBoundBox(t, inode, vpt, box);
  // Transforming the local box takes in the node's scale and rotation, as the drawn circles do.
  box = box * inode->GetObjectTM(t);
}

Mesh* KaloSphere::GetRenderMesh(TimeValue, INode*, View&, BOOL& needDelete) {
  // The mesh is a member of this object, so the caller must not delete it.
  needDelete = FALSE;
  return &mesh;
}

int KaloSphere::init(const ObjectState& os, INode* node, KUtils::KaloCore* core) {
  KUtils::KRenderObject::init(os, node, core);
  return 1;
}

KUtils::KRenderInstance* KaloSphere::newRenderInstance(INode* node, KUtils::KaloCore* core, int renderId) {
  KUtils::KaloSequenceData* seq = core ? core->getSequenceData() : nullptr;
  KUtils::KRenderInstance* inst;
  // Without a core or sequence data the static instance is used. The choice fixes how many samples
  // each frameBegin takes.
  if (seq && seq->moblur.on)
    inst = new KaloSphereInstanceMoving(this, node, core, renderId);
  else
    inst = new KaloSphereInstanceStatic(this, node, core, renderId);
  addInstance(inst);
  return inst;
}

void KaloSphere::deleteRenderInstance(KUtils::KRenderInstance* inst) {
  if (!inst) return;
  // Taken off the object's list before the delete, so that the list does not keep a dangling
  // pointer.
  removeInstance(inst);
  delete inst;
}

}  // namespace KaloSpherePlugin
