#include "instancerobject.h"

#include <algorithm>
#include <cmath>

#include "helpericon/helpericon.h"
#include "hostentry/classdesc.h"
#include "hostentry/module.h"
#include "instancerinstance.h"
#include "krender/pb2template.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/particleobjects.h"
#include "max/ui/graphicswindow.h"
#include "max/ui/viewexp.h"
#include "pfevents/eventsdialog.h"

namespace KaloInstancerPlugin {
namespace {

enum Strings : StringResID {
  kStrParameters = 2,
  kStrIconTextOn = 3,
  kStrSourceNode = 4,
  kStrInstanceMode = 6,
  kStrCycle = 7,
  kStrRandom = 8,
  kStrOptions = 9,
  kStrRandomSeed = 10,
  kStrRenderPercent = 11,
  kStrMultithreaded = 12,
  kStrMultithreadedTip = 13,
  kStrOverride = 14,
  kStrOverrideTip = 15,
  kStrPfParameters = 16,
  kStrUseAllPfEvents = 17,
  kStrPfEventList = 18,
};

KaloHostEntry::SkeletonClassDesc<KaloInstancer> theClassDesc;

// The "Parameters" rollout's procedure: it handles no message itself.
class KaloInstancerDlgProc final : public ParamMap2UserDlgProc {
 public:
  explicit KaloInstancerDlgProc(KaloInstancer* o) : object(o) {}
  INT_PTR DlgProc(TimeValue, IParamMap2*, HWND, UINT, WPARAM, LPARAM) override { return FALSE; }
  void SetThing(ReferenceTarget* m) override { object = static_cast<KaloInstancer*>(m); }
  void DeleteThis() override { delete this; }
  KaloInstancer* object;
};

// The "Particle Flow Parameters" rollout: one event list over "particles".
class KaloPFEventsDlgProc final : public KaloPFEvents::KaloPFEventsDlgProcBase {
 public:
  explicit KaloPFEventsDlgProc(IParamBlock2* block)
      : KaloPFEventsDlgProcBase(block, {{kParticles, kPfEventList, kUseAllPfEvents, 1082, 1084, 1083}}) {}
  void SetThing(ReferenceTarget* m) override {
    if (auto* o = static_cast<KaloInstancer*>(m)) block = o->pblock;
  }
};
InstancerParticleValidator theValidator;

void declare(ParamBlockDesc2& d) {
  d.rollout(kMapParameters, 101, kStrParameters);
  d.rollout(kMapEvents, 104, kStrPfParameters);
  d.rollout(kMapOptions, 102, kStrOptions);
  d.param<TYPE_INODE_TAB>(kSourceNodes, u"source_nodes", P_VARIABLE_SIZE, kStrSourceNode)
      .tabSize(0)
      .ui(kMapParameters, TYPE_INODELISTBOX, {1006, 1003, 0, 1007});
  d.param<TYPE_INODE_TAB>(kParticles, u"particles", P_VARIABLE_SIZE, 0)
      .tabSize(0)
      .ui(kMapParameters, TYPE_INODELISTBOX, {1004, 1002, 0, 1005})
      .validator(&theValidator);
  d.param<TYPE_INT>(kInstanceMode, u"instance_mode", 0, kStrInstanceMode)
      .def(0)
      .range(0, 1)
      .ui(kMapParameters, TYPE_INTCOMBOBOX, {1001})
      .items({kStrCycle, kStrRandom}, {0, 1});
  d.param<TYPE_BOOL>(kIconTextOn, u"icon_text_on", 0, kStrIconTextOn)
      .def(1)
      .ui(kMapOptions, TYPE_SINGLECHEKBOX, {1000});
  d.param<TYPE_INT>(kRandomSeed, u"random_seed", 0, kStrRandomSeed)
      .def(0)
      .range(0, 99999)
      .ui(kMapOptions, TYPE_SPINNER, {1076, 1078})
      .spinner(EDITTYPE_INT, 1.0f);
  d.param<TYPE_FLOAT>(kRenderPercent, u"render_percent", 0, kStrRenderPercent)
      .def(100.0)
      .range(0.0, 100.0)
      .ui(kMapOptions, TYPE_SPINNER, {1077, 1079})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
  d.param<TYPE_BOOL>(kMultithreaded, u"multithreaded", 0, kStrMultithreaded)
      .def(0)
      .ui(kMapOptions, TYPE_SINGLECHEKBOX, {1001})
      .tooltip(kStrMultithreadedTip);
  d.param<TYPE_BOOL>(kOverrideNodeProperties, u"override_node_properties", 0, kStrOverride)
      .def(0)
      .ui(kMapOptions, TYPE_SINGLECHEKBOX, {1002})
      .tooltip(kStrOverrideTip);
  d.param<TYPE_BOOL>(kUseAllPfEvents, u"use_all_pf_events", 0, kStrUseAllPfEvents)
      .def(1)
      .ui(kMapEvents, TYPE_SINGLECHEKBOX, {1081});
  d.param<TYPE_INODE_TAB>(kPfEventList, u"pf_event_list", P_VARIABLE_SIZE | P_NO_INIT, kStrPfEventList)
      .tabSize(0)
      .ui(kMapEvents, TYPE_INODELISTBOX, {1082, 0, 0, 1083});
}

ParamBlockDesc2 theBlock(0, u"KaloInstancerParams", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0,
                         declare);
KaloInstancerCreateCallBack theCreateCallBack;

// The icon in object space: a square of 80 units, the centre and the apex
// 40 units above it.
const Point3 kCorners[4] = {Point3(-40, -40, 0), Point3(40, -40, 0), Point3(40, 40, 0), Point3(-40, 40, 0)};
const Point3 kCentre(0, 0, 0), kApex(0, 0, 40);

float iconScaleAt(TimeValue t, INode* node, ViewExp* vpt) {
  if (!node || !vpt) return 1.0f;
  const Point3 at = node->GetObjectTM(t).GetTrans();
  return vpt->NonScalingObjectSize() * vpt->GetVPWorldWidth(at) / 360.0f;
}

Matrix3 iconTransform(TimeValue t, INode* node, ViewExp* vpt) {
  Matrix3 tm = node->GetObjectTM(t);
  tm.NoScale();
  const float s = iconScaleAt(t, node, vpt);
  Matrix3 scaled = ScaleMatrix(Point3(s, s, s)) * tm;
  return scaled;
}

}  // namespace

ClassDesc2* instancerClassDesc() { return &theClassDesc; }
ParamBlockDesc2* instancerBlockDesc() { return &theBlock; }

BOOL InstancerParticleValidator::Validate(PB2Value& v) {
  auto* node = dynamic_cast<INode*>(v.r);
  Object* ref = node ? node->GetObjectRef() : nullptr;
  Object* base = ref ? ref->FindBaseObject() : nullptr;
  return base && base->GetInterface(I_PARTICLEOBJ) != nullptr ? TRUE : FALSE;
}

int KaloInstancerCreateCallBack::proc(ViewExp* vpt, int msg, int point, int, IPoint2 m, Matrix3& mat) {
  if (!vpt) return CREATE_ABORT;
  IPoint2 snapped;
  if (msg == MOUSE_FREEMOVE) vpt->SnapPreview(m, snapped, nullptr, 0);
  if ((msg == MOUSE_POINT || msg == MOUSE_MOVE) && point == 0) {
    mat.SetTrans(vpt->SnapPoint(m, snapped, nullptr, 0));
    return msg == MOUSE_POINT ? CREATE_STOP : CREATE_CONTINUE;
  }
  if (msg == MOUSE_ABORT) return CREATE_ABORT;
  return CREATE_CONTINUE;
}

KaloInstancer::KaloInstancer() {
  static const bool prepared = KUtils::initPBlockDesc(&theBlock) != 0;
  (void)prepared;
  theClassDesc.MakeAutoParamBlocks(this);
}

MSTR KaloInstancer::SubAnimName(int i) { return i == 0 ? MSTR(KaloHostEntry::resourceString(kStrParameters)) : MSTR(); }

RefResult KaloInstancer::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) {
  if (message != REFMSG_CHANGE || !pblock || target != pblock) return REF_SUCCEED;
  const ParamID changed = pblock->LastNotifyParamID();
  if (changed == kParticles || changed == kUseAllPfEvents || changed == kPfEventList)
    if (IParamMap2* map = theClassDesc.GetParamMap(&theBlock, kMapEvents))
      if (auto* proc = dynamic_cast<KaloPFEvents::KaloPFEventsDlgProcBase*>(map->GetUserDlgProc()))
        proc->rebuild(GetCOREInterface()->GetTime(), map, true);
  theBlock.InvalidateUI();
  return REF_SUCCEED;
}

RefTargetHandle KaloInstancer::Clone(RemapDir& remap) {
  auto* copy = new KaloInstancer();
  BaseClone(this, copy, remap);
  copy->ReplaceReference(0, remap.CloneRef(pblock));
  return copy;
}

CreateMouseCallBack* KaloInstancer::GetCreateMouseCallBack() {
  theCreateCallBack.object = this;
  return &theCreateCallBack;
}

void KaloInstancer::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
  theClassDesc.BeginEditParams(ip, this, flags, prev);
  theClassDesc.SetUserDlgProc(&theBlock, kMapParameters, new KaloInstancerDlgProc(this));
  theClassDesc.SetUserDlgProc(&theBlock, kMapEvents, new KaloPFEventsDlgProc(pblock));
}

void KaloInstancer::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) {
  theClassDesc.EndEditParams(ip, this, flags, next);
}

void KaloInstancer::iconSegments(Point3 out[][2], int& count) {
  count = 0;
  auto add = [&](const Point3& a, const Point3& b) {
    out[count][0] = a;
    out[count][1] = b;
    count++;
  };
  for (int i = 0; i < 4; i++) add(kCorners[i], kCorners[(i + 1) % 4]);
  add(kCorners[0], kCorners[2]);
  add(kCorners[1], kCorners[3]);
  add(kCentre, kApex);
  for (int i = 0; i < 4; i++) add(kApex, kApex * 0.8f + kCorners[i] * 0.2f);
}

void KaloInstancer::drawIcon(TimeValue t, INode* inode, ViewExp* vpt) {
  GraphicsWindow* gw = vpt->getGW();
  gw->setTransform(iconTransform(t, inode, vpt));
  Point3 colour;
  const DWORD w = inode->GetWireColor();
  colour = Point3(float(w & 255u) / 255.0f, float((w >> 8) & 255u) / 255.0f, float((w >> 16) & 255u) / 255.0f);
  if (inode->IsFrozen())
    colour = GetUIColor(COLOR_FREEZE);
  else if (inode->Selected())
    colour = GetUIColor(COLOR_SELECTION);
  gw->setColor(LINE_COLOR, colour);
  if (!(gw->getRndLimits() & GW_WIREFRAME)) {
    // The square, shaded: two triangles facing +Z.
    gw->setColor(FILL_COLOR, colour);
    Point3 n[3] = {Point3(0, 0, 1), Point3(0, 0, 1), Point3(0, 0, 1)}, uvw[3];
    Point3 a[3] = {kCorners[0], kCorners[1], kCorners[2]}, b[3] = {kCorners[2], kCorners[3], kCorners[0]};
    gw->triangleN(a, n, uvw);
    gw->triangleN(b, n, uvw);
  }
  Point3 segments[11][2];
  int n = 0;
  iconSegments(segments, n);
  gw->startSegments();
  for (int i = 0; i < n; i++) gw->segment(segments[i], 1);
  gw->endSegments();
  if (pblock && pblock->GetInt(kIconTextOn, 0)) drawLabel(gw, kClassName);
}

void KaloInstancer::drawLabel(GraphicsWindow* gw, const MCHAR* label) {
  // Centred on the local origin, black with a white copy a pixel up and to
  // the left.
  Point3 origin(0, 0, 0);
  IPoint3 at;
  gw->wTransPoint(&origin, &at);
  SIZE size{0, 0};
  gw->getTextExtents(label, &size);
  at.x -= size.cx / 2;
  at.y -= size.cy / 2;
  gw->setColor(TEXT_COLOR, Point3(0, 0, 0));
  gw->wText(&at, label);
  IPoint3 lifted(at.x - 1, at.y - 1, at.z);
  gw->setColor(TEXT_COLOR, Point3(1, 1, 1));
  gw->wText(&lifted, label);
}

int KaloInstancer::Display(TimeValue t, INode* inode, ViewExp* vpt, int) {
  if (inode && vpt && vpt->getGW()) drawIcon(t, inode, vpt);
  return 0;
}

int KaloInstancer::HitTest(TimeValue t, INode* inode, int type, int crossing, int, IPoint2* p, ViewExp* vpt) {
  if (!inode) return 0;
  return HelperIcon::pickDrawing(type, crossing, p, vpt, true, [&] { drawIcon(t, inode, vpt); });
}

void KaloInstancer::GetLocalBoundBox(TimeValue, INode*, ViewExp*, Box3& box) {
  box = Box3(Point3(-40, -40, 0), Point3(40, 40, 40));
}

void KaloInstancer::GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
  GetLocalBoundBox(t, inode, vpt, box);
  if (!inode) return;
  box = box * (vpt ? iconTransform(t, inode, vpt) : inode->GetObjectTM(t));
  if (!vpt || !vpt->getGW()) return;
  // The label's room, whether or not it is shown.
  const Point3 p = inode->GetObjectTM(t).GetTrans();
  SIZE size{0, 0};
  vpt->getGW()->getTextExtents(kClassName, &size);
  const float r = vpt->GetScreenScaleFactor(p) / 360.0f * float(std::max(size.cx, size.cy) / 2);
  box += p + Point3(r, r, r);
  box += p - Point3(r, r, r);
}

void KaloInstancer::GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm, BOOL) {
  GetLocalBoundBox(t, nullptr, nullptr, box);
  if (tm) box = box * *tm;
}

Mesh* KaloInstancer::GetRenderMesh(TimeValue, INode*, View&, BOOL& needDelete) {
  needDelete = FALSE;
  return &mesh;
}

int KaloInstancer::init(const ObjectState& os, INode* node, KUtils::KaloCore* core) {
  KUtils::KRenderObject::init(os, node, core);
  return 1;
}

KUtils::KRenderInstance* KaloInstancer::newRenderInstance(INode* node, KUtils::KaloCore* core, int renderId) {
  auto* inst = new KaloInstancerInstance(this, node, core, renderId);
  addInstance(inst);
  return inst;
}

void KaloInstancer::deleteRenderInstance(KUtils::KRenderInstance* inst) {
  if (!inst) return;
  removeInstance(inst);
  delete inst;
}

}  // namespace KaloInstancerPlugin
