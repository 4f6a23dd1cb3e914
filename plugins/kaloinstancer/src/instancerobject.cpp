/*
 * Presents the instancer to the host: its class descriptor and parameter block, its viewport icon
 * and the factory for its render instances. Constructing an object makes its block from the static
 * descriptors, and changes to that block come back through NotifyRefChanged, which refreshes the
 * rollouts. Drawing, picking and bounds all go through HelperIcon, and picking replays the drawing
 * itself. For rendering, the object offers a mesh that nothing here fills and hands out
 * KaloInstancerInstance objects, which do the particle work.
 */
#include "instancerobject.h"

#include <algorithm>
#include <cmath>

#include "geomscaffold/clickplace.h"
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

// Stands before theBlock because theBlock's initialiser registers with this descriptor; statics in
// one source file are constructed in order of definition.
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
  // A null object leaves the previous block in place, so the event list keeps its last block
  // rather than losing it.
  void SetThing(ReferenceTarget* m) override {
    if (auto* o = static_cast<KaloInstancer*>(m)) block = o->pblock;
  }
};
// One static validator serves every block, which is why its DeleteThis does nothing.
InstancerParticleValidator theValidator;

// Parameters and rollouts are tied together by their ids, not by the order of these calls: the
// events rollout is declared second although its map id is 2.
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
  // Control ids only have to be unique within one dialog: 1001 is this check box in the options
  // rollout and the mode combo box in the parameters rollout.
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

// P_AUTO_CONSTRUCT lets MakeAutoParamBlocks create the block in the constructor, at reference 0,
// and P_MULTIMAP lets the one block feed three rollouts.
ParamBlockDesc2 theBlock(0, u"KaloInstancerParams", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0,
                         declare);
// One click places the instancer at the snapped point.
KaloGeomScaffold::ClickPlaceCallBack theCreateCallBack;

}  // namespace

ClassDesc2* instancerClassDesc() { return &theClassDesc; }
ParamBlockDesc2* instancerBlockDesc() { return &theBlock; }

// FindBaseObject looks beneath any modifiers, so a particle system with a modifier stack is still
// accepted. A null node, or one without an object, is refused.
BOOL InstancerParticleValidator::Validate(PB2Value& v) {
  auto* node = dynamic_cast<INode*>(v.r);
  Object* ref = node ? node->GetObjectRef() : nullptr;
  Object* base = ref ? ref->FindBaseObject() : nullptr;
  return base && base->GetInterface(I_PARTICLEOBJ) != nullptr ? TRUE : FALSE;
}

KaloInstancer::KaloInstancer() {
  // The function-local static runs initPBlockDesc once, when the first instancer is constructed,
  // and before that object's block is made from the descriptor.
  static const bool prepared = KUtils::initPBlockDesc(&theBlock) != 0;
  (void)prepared;
  theClassDesc.MakeAutoParamBlocks(this);
}

MSTR KaloInstancer::SubAnimName(int i) { return i == 0 ? MSTR(KaloHostEntry::resourceString(kStrParameters)) : MSTR(); }

// Only change messages from the instancer's own block matter here; everything else is acknowledged
// and ignored.
RefResult KaloInstancer::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) {
  if (message != REFMSG_CHANGE || !pblock || target != pblock) return REF_SUCCEED;
  const ParamID changed = pblock->LastNotifyParamID();
  // These three parameters determine what the event list shows, so a change to one of them
  // rebuilds it. With no rollout open there is no map, and the rebuild is skipped.
  if (changed == kParticles || changed == kUseAllPfEvents || changed == kPfEventList)
    if (IParamMap2* map = theClassDesc.GetParamMap(&theBlock, kMapEvents))
      if (auto* proc = dynamic_cast<KaloPFEvents::KaloPFEventsDlgProcBase*>(map->GetUserDlgProc()))
        proc->rebuild(GetCOREInterface()->GetTime(), map, true);
  theBlock.InvalidateUI();
  return REF_SUCCEED;
}

// The constructor has already given the copy a default block; ReplaceReference swaps it for the
// clone of this object's block. Going through remap keeps references consistent when several
// objects are cloned together.
RefTargetHandle KaloInstancer::Clone(RemapDir& remap) {
  auto* copy = new KaloInstancer();
  BaseClone(this, copy, remap);
  copy->ReplaceReference(0, remap.CloneRef(pblock));
  return copy;
}

CreateMouseCallBack* KaloInstancer::GetCreateMouseCallBack() { return &theCreateCallBack; }

void KaloInstancer::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
  // This call comes first because it opens the rollouts; the dialog procedures below are attached
  // to maps that must already exist.
  theClassDesc.BeginEditParams(ip, this, flags, prev);
  theClassDesc.SetUserDlgProc(&theBlock, kMapParameters, new KaloInstancerDlgProc(this));
  theClassDesc.SetUserDlgProc(&theBlock, kMapEvents, new KaloPFEventsDlgProc(pblock));
}

void KaloInstancer::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) {
  theClassDesc.EndEditParams(ip, this, flags, next);
}

void KaloInstancer::drawIcon(TimeValue t, INode* inode, ViewExp* vpt) {
  GraphicsWindow* gw = vpt->getGW();
  gw->setTransform(HelperIcon::iconTransform(t, inode, vpt));
  Point3 colour;
  const DWORD w = inode->GetWireColor();
  // A wire colour keeps red in its lowest byte, then green, then blue. For example, 0x00FF8000
  // gives red 0, green 128/255 or about 0.5, and blue 1.
  colour = Point3(float(w & 255u) / 255.0f, float((w >> 8) & 255u) / 255.0f, float((w >> 16) & 255u) / 255.0f);
  // Frozen is tested before selected, so a node that is both takes the freeze colour.
  if (inode->IsFrozen())
    colour = GetUIColor(COLOR_FREEZE);
  else if (inode->Selected())
    colour = GetUIColor(COLOR_SELECTION);
  gw->setColor(LINE_COLOR, colour);
  const std::vector<Point3>& s = HelperIcon::segments();
  if (!(gw->getRndLimits() & GW_WIREFRAME)) {
    // The square, shaded: two triangles facing +Z (its corners start the
    // first four segments).
    gw->setColor(FILL_COLOR, colour);
    Point3 n[3] = {Point3(0, 0, 1), Point3(0, 0, 1), Point3(0, 0, 1)}, uvw[3];
    // Each segment takes two points, so the first four start at indices 0, 2, 4 and 6. The
    // triangles 0-2-4 and 4-6-0 share the diagonal from 0 to 4 and together cover the square.
    Point3 a[3] = {s[0], s[2], s[4]}, b[3] = {s[4], s[6], s[0]};
    gw->triangleN(a, n, uvw);
    gw->triangleN(b, n, uvw);
  }
  gw->startSegments();
  // Points are used in pairs, and the bound i + 1 keeps an unpaired last point from being read
  // past: five points would draw two segments.
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    Point3 pts[2] = {s[i], s[i + 1]};
    gw->segment(pts, 1);
  }
  gw->endSegments();
  if (pblock && pblock->GetInt(kIconTextOn, 0)) HelperIcon::drawLabel(gw, kClassName);
}

int KaloInstancer::Display(TimeValue t, INode* inode, ViewExp* vpt, int) {
  if (inode && vpt && vpt->getGW()) drawIcon(t, inode, vpt);
  return 0;
}

int KaloInstancer::HitTest(TimeValue t, INode* inode, int type, int crossing, int, IPoint2* p, ViewExp* vpt) {
  if (!inode) return 0;
  // Picking runs the same drawIcon as Display, so anything added to the drawing, the label
  // included, also takes part in the hit test.
  return HelperIcon::pickDrawing(type, crossing, p, vpt, true, [&] { drawIcon(t, inode, vpt); });
}

void KaloInstancer::GetLocalBoundBox(TimeValue, INode*, ViewExp*, Box3& box) { HelperIcon::localBox(box); }

void KaloInstancer::GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
  GetLocalBoundBox(t, inode, vpt, box);
  if (!inode) return;
  // The local box is moved to world space with the same transform the drawing uses. Without a view
  // that transform can't be computed, so the node's object transform stands in and the label
  // margin is left out.
  box = box * (vpt ? HelperIcon::iconTransform(t, inode, vpt) : inode->GetObjectTM(t));
  if (!vpt || !vpt->getGW()) return;
  // The label's room, whether or not it is shown.
  HelperIcon::addLabelMargin(vpt, inode->GetObjectTM(t).GetTrans(), kClassName, box);
}

Mesh* KaloInstancer::GetRenderMesh(TimeValue, INode*, View&, BOOL& needDelete) {
  // The mesh is a member of this object, so the caller must not delete it.
  needDelete = FALSE;
  return &mesh;
}

int KaloInstancer::init(const ObjectState& os, INode* node, KUtils::KaloCore* core) {
  KUtils::KRenderObject::init(os, node, core);
  return 1;
}

KUtils::KRenderInstance* KaloInstancer::newRenderInstance(INode* node, KUtils::KaloCore* core, int renderId) {
  auto* inst = new KaloInstancerInstance(this, node, core, renderId);
  // The instance is registered with the render object as it is created, so it must be released
  // through deleteRenderInstance, not with a bare delete.
  addInstance(inst);
  return inst;
}

void KaloInstancer::deleteRenderInstance(KUtils::KRenderInstance* inst) {
  if (!inst) return;
  // Unregistering comes before the delete, so the render object's list never holds a pointer to a
  // freed instance. Null is accepted and ignored.
  removeInstance(inst);
  delete inst;
}

}  // namespace KaloInstancerPlugin
