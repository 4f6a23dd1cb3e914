// The texture light in the viewports and its rollout: three circles of a
// constant size on screen, picked through the same drawing; the creation
// callback that places the light at a click; the rollout generated from the
// block with the Exclude button and the rule of gi_min_distance.
#include <cmath>

#include "krender/pb2template.h"
#include "materialscaffold/module.h"
#include "max/core/interface.h"
#include "texlight.h"

namespace KaloTexLightPlugin {
namespace {

constexpr float kTwoPi = 6.2831853f;

// The icon's frame: the node's object transform without its scale.
Matrix3 iconTM(INode* node, TimeValue t) {
  Matrix3 tm = node->GetObjectTM(t);
  // Without this, a node scaled by 3 would draw circles three times as large, on top of the size
  // iconExtent works out for the view.
  tm.NoScale();
  return tm;
}

// The circles' radius at the node: half of the box's half size.
float iconExtent(INode* node, ViewExp* vpt, TimeValue t) {
  // The value returned is the box's half size; drawIcon halves it again for the radius. It grows
  // with the world width seen at the node, which keeps the icon's size on screen constant: s = 1
  // and w = 360 give 10, hence circles of radius 5.
  const float s = vpt->NonScalingObjectSize(), w = vpt->GetVPWorldWidth(node->GetObjectTM(t).GetTrans());
  return 10.0f * s * w / 360.0f;
}

HitRegion theHitRegion;
KaloTexLightCreateMouseCallback theCreateCallback;

// Keeps no state: the light is found through the owner of the map's block, so one object serves
// whichever light is being edited.
class KaloTexLightDlgProc : public ParamMap2UserDlgProc {
 public:
  INT_PTR DlgProc(TimeValue, IParamMap2* map, HWND, UINT msg, WPARAM wParam, LPARAM) override {
    IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
    auto* light = pb ? dynamic_cast<KaloTexLight*>(pb->GetOwner()) : nullptr;
    if (!light) return 0;
    if (msg == WM_INITDIALOG) {
      // The map is stored first because applyEnableRule does nothing while paramMap is null, and
      // BeginEditParams assigns it only once CreateCPParamMap2 has returned.
      light->paramMap = map;
      light->applyEnableRule();
    } else if (msg == WM_COMMAND && LOWORD(wParam) == texExcludeButtonId()) {
      if (GetCOREInterface()->DoExclusionListDialog(&light->exclList, TRUE))
        light->NotifyDependents(FOREVER, 0x800037ff, REFMSG_CHANGE);
    }
    return 0;
  }
  // theDlgProc is a static object, so a request to delete it must do nothing.
  void DeleteThis() override {}
};

KaloTexLightDlgProc theDlgProc;

}  // namespace

int texExcludeButtonId() {
  // The id is taken on the first call and kept, so the button in the template and the WM_COMMAND
  // test in DlgProc agree on it.
  static const int id = KaloMaterials::takeControlIds(1);
  return id;
}

void KaloTexLight::drawIcon(TimeValue t, INode* node, ViewExp* vpt) {
  GraphicsWindow* gw = vpt->getGW();
  gw->setTransform(iconTM(node, t));
  Point3 colour = GetUIColor(COLOR_LIGHT_OBJ);
  if (pblock && pblock->GetInt(kViewportWireColorOn, 0)) {
    const ::Color c = pblock->GetColor(kViewportWireColor, 0);
    colour = Point3(c.r, c.g, c.b);
  }
  // Frozen wins over selected, and selected over switched off. Only the last keeps the base or
  // wire colour, at a quarter: a blue of 0.8 becomes 0.2.
  if (node->IsFrozen())
    colour = GetUIColor(COLOR_FREEZE);
  else if (node->Selected())
    colour = GetUIColor(COLOR_SELECTION);
  else if (pblock && !pblock->GetInt(kEnabled, t))
    colour = colour * 0.25f;
  gw->setColor(LINE_COLOR, colour);
  const float r = iconExtent(node, vpt, t) * 0.5f;
  for (int i = 0; i < 3; i++) {
    // Axes a and b span the circle's plane: XY, then YZ, then ZX.
    const int a = i, b = (i + 1) % 3;
    Point3 prev;
    prev[a] = r;
    gw->startSegments();
    // The start point at angle 0 is already in prev, so j begins at 1; the step to j = 20 is a
    // full turn and closes the circle.
    for (int j = 1; j <= 20; j++) {
      const float u = kTwoPi * float(j) / 20.0f;
      Point3 next;
      next[a] = r * std::cos(u);
      next[b] = r * std::sin(u);
      Point3 seg[2] = {prev, next};
      gw->segment(seg, 1);
      prev = next;
    }
    gw->endSegments();
  }
}

int KaloTexLight::Display(TimeValue t, INode* inode, ViewExp* vpt, int) {
  if (!inode || !vpt) return 0;
  GraphicsWindow* gw = vpt->getGW();
  const DWORD limits = gw->getRndLimits();
  drawIcon(t, inode, vpt);
  gw->setRndLimits(limits);
  return 0;
}

int KaloTexLight::HitTest(TimeValue t, INode* inode, int type, int crossing, int, IPoint2* p, ViewExp* vpt) {
  if (!inode || !vpt || !p) return 0;
  MakeHitRegion(theHitRegion, type, crossing, 4, p);
  GraphicsWindow* gw = vpt->getGW();
  const DWORD limits = gw->getRndLimits();
  gw->setRndLimits((limits | GW_PICK) & ~GW_ILLUM);
  gw->setHitRegion(&theHitRegion);
  // A hit left from an earlier pick would otherwise count for this one.
  gw->clearHitCode();
  drawIcon(t, inode, vpt);
  gw->setRndLimits(limits);
  const int hit = gw->checkHitCode() ? 1 : 0;
  gw->clearHitCode();
  return hit;
}

void KaloTexLight::GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
  if (!inode || !vpt) return;
  const float b = iconExtent(inode, vpt, t);
  box = Box3(Point3(-b, -b, -b), Point3(b, b, b));
}

void KaloTexLight::GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
  if (!inode || !vpt) return;
  Box3 local;
  GetLocalBoundBox(t, inode, vpt, local);
  // The box goes through the same scale-free frame as the circles. With a half size of 10 and the
  // node at x = 20 it spans 10 to 30, whatever the node's scale.
  box = local * iconTM(inode, t);
}

int KaloTexLightCreateMouseCallback::proc(ViewExp* vpt, int msg, int point, int, IPoint2 m, Matrix3& mat) {
  if (!light) return CREATE_ABORT;
  if (vpt && (msg == MOUSE_POINT || msg == MOUSE_MOVE)) {
    IPoint2 snapped;
    mat.SetTrans(vpt->SnapPoint(m, snapped, nullptr, SNAP_IN_3D));
  }
  switch (msg) {
    // Point 0 leaves the light following the mouse through the MOUSE_MOVE case; the next point
    // ends the creation.
    case MOUSE_POINT: return point == 0 ? CREATE_CONTINUE : CREATE_STOP;
    case MOUSE_MOVE: return CREATE_CONTINUE;
    case MOUSE_ABORT: return CREATE_ABORT;
    default: return CREATE_CONTINUE;
  }
}

CreateMouseCallBack* KaloTexLight::GetCreateMouseCallBack() {
  // All texture lights share this callback, so it is pointed at the asking light each time.
  theCreateCallback.light = this;
  return &theCreateCallback;
}

void KaloTexLight::BeginEditParams(IObjParam* ip, ULONG, Animatable*) {
  if (!pblock) return;
  static KUtils::Pb2ButtonControl excludeButton(u"Exclude...", texExcludeButtonId());
  KUtils::Pb2ExtraControl* extra[1] = {&excludeButton};
  DLGTEMPLATE* tmpl =
      KUtils::Pb2TemplateGenerator::GenerateTemplateEx(pblock, u"KaloAmbientLight Parameters", 108, extra, 1);
  if (!tmpl) return;
  paramMap = CreateCPParamMap2(0, pblock, ip, KaloHostEntry::moduleHandle(), tmpl, u"KaloAmbientLight Parameters", 0,
                               &theDlgProc, nullptr, 4000);
  // The template is released only after the map has been built from it.
  KUtils::Pb2TemplateGenerator::ReleaseDlgTemplate(tmpl);
}

void KaloTexLight::EndEditParams(IObjParam*, ULONG, Animatable*) {
  if (paramMap) DestroyCPParamMap2(paramMap);
  // Once this is null, applyEnableRule ignores later changes of the mode instead of using a
  // destroyed map.
  paramMap = nullptr;
}

void KaloTexLight::applyEnableRule() {
  if (!paramMap || !pblock) return;
  paramMap->Enable(kGIMinDistance, pblock->GetInt(kMode, 0) != kDirectOnly);
}

RefResult KaloTexLight::NotifyRefChanged(const Interval&, RefTargetHandle hTarget, PartID&, RefMessage message, BOOL) {
  // Node handles changed by a merge: the list names nodes by handle, which
  // a merge keeps; nothing to remap here.
  if (message == 0x233) return REF_STOP;
  if (message == REFMSG_CHANGE && pblock && hTarget == pblock) {
    const ParamID id = pblock->LastNotifyParamID();
    if (ClassDesc2* cd = dynamic_cast<ClassDesc2*>(GetClassDescriptor())) cd->InvalidateUI(pblock->GetDesc(), id, -1);
    // Covers changes of the mode made while the rollout is open; WM_INITDIALOG covers the state it
    // opens with.
    if (id == kMode) applyEnableRule();
  }
  return REF_SUCCEED;
}

}  // namespace KaloTexLightPlugin
