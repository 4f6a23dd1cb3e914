/*
 * Carries ray caster settings from a helper object in the host's scene into the render. Each
 * helper listens for the pre-render notification from construction to destruction, and the handler
 * adds it as a render settings hook. setupSequence then copies the parameter block into the
 * sequence's ray caster record, provided the helper is placed in the scene. The viewport side
 * draws, picks and bounds one shared icon mesh through a common transform that fits it to the
 * view.
 */
#include "embreehelper.h"

#include <cmath>

#include "helpericon/helpericon.h"
#include "hostentry/classdesc.h"
#include "hostentry/module.h"
#include "kalo/ids.h"
#include "krender/globalcontext.h"
#include "krender/pb2template.h"
#include "max/core/interface.h"
#include "max/core/notify.h"
#include "max/scene/inode.h"
#include "max/scene/mesh.h"
#include "max/ui/graphicswindow.h"
#include "max/ui/viewexp.h"

namespace KaloEmbreePlugin {
namespace {

// Has to stay above theBlock, which takes its address during static initialization; objects in one
// file are initialized in order of definition.
KaloHostEntry::SkeletonClassDesc<KaloEmbree> theClassDesc;

void declare(ParamBlockDesc2& d) {
  d.param<TYPE_BOOL>(enabled, u"enabled", 0, 0).def(1).ui(0, TYPE_SINGLECHEKBOX, {100});
  d.param<TYPE_BOOL>(motion_blur, u"motion_blur", 0, 0).def(0).ui(0, TYPE_SINGLECHEKBOX, {101});
  d.param<TYPE_BOOL>(high_precision, u"high_precision", 0, 0).def(0).ui(0, TYPE_SINGLECHEKBOX, {102});
  d.param<TYPE_INT>(optimize_for, u"optimize_for", P_ANIMATABLE, 0)
      .def(0)
      .range(0, 1)
      .ui(0, TYPE_INTLISTBOX, {103})
      .items({5, 6});
}

// P_AUTO_CONSTRUCT lets MakeAutoParamBlocks create the block; the 0 after the flags is its
// reference number, the one Clone replaces.
ParamBlockDesc2 theBlock(0, u"parameters", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, declare);

class EmbreeCreateCallBack final : public CreateMouseCallBack {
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

// param is the pointer the constructor registered; it must go in and come out as KaloEmbree*,
// since a void* cast does no base class adjustment.
void onPreRender(void* param, NotifyInfo*) {
  if (param) KUtils::addRenderSettingsHook(static_cast<KaloEmbree*>(param));
}

// Two solids of 8 vertices, a box and a widening lens, each with 6 quads split into 2 triangles: 2
// * 6 * 2 = 24 faces.
Mesh buildIcon() {
  Mesh m;
  m.setNumVerts(16);
  m.setNumFaces(24);
  const float corner[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  auto put = [&](int base, float half, float z) {
    for (int i = 0; i < 4; i++) m.setVert(base + i, Point3(corner[i][0] * half, corner[i][1] * half, z));
  };
  put(0, 6.4f, -5.0f);
  put(4, 6.4f, 5.0f);
  put(8, 3.2f, 5.0f);
  put(12, 5.12f, 11.4f);
  const int quads[6][4] = {{0, 2, 3, 1}, {2, 0, 4, 6}, {3, 2, 6, 7}, {1, 3, 7, 5}, {0, 1, 5, 4}, {4, 5, 7, 6}};
  int f = 0;
  for (int solid = 0; solid < 2; solid++)
    for (int q = 0; q < 6; q++) {
      const DWORD o = DWORD(solid * 8);
      const DWORD a = DWORD(quads[q][0]) + o, b = DWORD(quads[q][1]) + o, c = DWORD(quads[q][2]) + o,
                  d = DWORD(quads[q][3]) + o;
      m.faces[f].setVerts(a, b, c);
      // The third edge, c to a, is the quad's diagonal. It stays hidden so that drawIcon outlines
      // only the quads.
      m.faces[f].setEdgeVisFlags(1, 1, 0);
      m.faces[f++].setSmGroup(DWORD(1) << q);
      m.faces[f].setVerts(c, d, a);
      m.faces[f].setEdgeVisFlags(1, 1, 0);
      m.faces[f++].setSmGroup(DWORD(1) << q);
    }
  // Turned over: rotated by pi about x.
  for (int i = 0; i < 16; i++) {
    // Negating both y and z is a rotation, not a mirror, so the faces keep their winding; the lens
    // end moves from z = 11.4 to -11.4.
    const Point3 p = m.getVert(i);
    m.setVert(i, Point3(p.x, -p.y, -p.z));
  }
  return m;
}

// Growing with the view's world width at the node keeps the icon's size on screen steady: an
// object size of 1 and a width of 720 give a scale of 2.
float iconScale(TimeValue t, INode* node, ViewExp* vpt) {
  if (!node || !vpt) return 1.0f;
  return vpt->NonScalingObjectSize() * vpt->GetVPWorldWidth(node->GetObjectTM(t).GetTrans()) / 360.0f;
}

// The node's own scale is dropped so that only the view sizes the icon. Points are row vectors, so
// scale * tm scales about the icon's origin first; the other order would scale the node's position
// too.
Matrix3 iconTransform(TimeValue t, INode* node, ViewExp* vpt) {
  Matrix3 tm = node->GetObjectTM(t);
  tm.NoScale();
  const float s = iconScale(t, node, vpt);
  Matrix3 scale;
  scale.Scale(Point3(s, s, s));
  return scale * tm;
}

void drawIcon(TimeValue t, INode* inode, ViewExp* vpt, bool stopAtHit) {
  GraphicsWindow* gw = vpt->getGW();
  gw->setTransform(iconTransform(t, inode, vpt));
  // Selection wins over frozen. A frozen, unselected node sets no colour here and is drawn in the
  // window's current one.
  if (inode->Selected()) {
    gw->setColor(LINE_COLOR, GetUIColor(COLOR_SELECTION));
  } else if (!inode->IsFrozen()) {
    const DWORD w = inode->GetWireColor();
    gw->setColor(LINE_COLOR,
                 Point3(float(w & 255u) / 255.0f, float((w >> 8) & 255u) / 255.0f, float((w >> 16) & 255u) / 255.0f));
  }
  const Mesh& icon = embreeIconMesh();
  gw->startSegments();
  for (int f = 0; f < icon.getNumFaces(); f++)
    for (int e = 0; e < 3; e++) {
      if (icon.faces[f].getEdgeVis(e) != EDGE_VIS) continue;
      Point3 pts[2] = {icon.getVert(int(icon.faces[f].v[e])), icon.getVert(int(icon.faces[f].v[(e + 1) % 3]))};
      gw->segment(pts, 1);
      // Leaving early still has to close the segment batch opened above.
      if (stopAtHit && gw->picking() && gw->checkHitCode()) {
        gw->endSegments();
        return;
      }
    }
  gw->endSegments();
}

// The helper counts as present at the first dependent node whose parent
// is the scene's root.
class EmbreeEnumProc final : public DependentEnumProc {
 public:
  int proc(ReferenceMaker* maker) override {
    auto* node = dynamic_cast<INode*>(maker);
    // Dependents that are not nodes are passed through, so the search can climb to the nodes
    // behind them.
    if (!node) return DEP_ENUM_CONTINUE;
    INode* parent = node->GetParentNode();
    if (parent && parent->IsRootNode()) {
      found = true;
      return DEP_ENUM_HALT;
    }
    return DEP_ENUM_SKIP;
  }
  bool found = false;
};

}  // namespace

ClassDesc2* embreeClassDesc() { return &theClassDesc; }

const Mesh& embreeIconMesh() {
  static const Mesh icon = buildIcon();
  return icon;
}

KaloEmbree::KaloEmbree() {
  // A function static runs the descriptor's preparation once, at the first construction, before
  // any block is made from it.
  static const bool prepared = KUtils::initPBlockDesc(&theBlock) != 0;
  (void)prepared;
  theClassDesc.MakeAutoParamBlocks(this);
  RegisterNotification(onPreRender, this, NOTIFY_PRE_RENDER);
}

KaloEmbree::~KaloEmbree() {
  // The arguments must match the registration, or the host would keep calling with a dead pointer.
  // Unregistering first also means the handler cannot add the hook again after its removal.
  UnRegisterNotification(onPreRender, this, NOTIFY_PRE_RENDER);
  KUtils::removeRenderSettingsHook(this);
}

void* KaloEmbree::GetInterface(ULONG id) {
  if (id == ULONG(KUtils::ids::kIdRenderSettingsHook)) return static_cast<KUtils::KRenderSettings*>(this);
  return HelperObject::GetInterface(id);
}

RefTargetHandle KaloEmbree::Clone(RemapDir& remap) {
  auto* copy = new KaloEmbree();
  // The constructor has already given the copy a default block; this puts the clone of the
  // source's block in its place.
  copy->ReplaceReference(0, remap.CloneRef(pblock));
  BaseClone(this, copy, remap);
  return copy;
}

CreateMouseCallBack* KaloEmbree::GetCreateMouseCallBack() { return &theCreateCallBack; }

void KaloEmbree::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
  theClassDesc.BeginEditParams(ip, this, flags, prev);
}

void KaloEmbree::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) {
  theClassDesc.EndEditParams(ip, this, flags, next);
}

int KaloEmbree::Display(TimeValue t, INode* inode, ViewExp* vpt, int) {
  if (!inode || !vpt) return 0;
  GraphicsWindow* gw = vpt->getGW();
  const DWORD limits = gw->getRndLimits();
  gw->setRndLimits(GW_WIREFRAME | GW_Z_BUFFER);
  drawIcon(t, inode, vpt, false);
  gw->setRndLimits(limits);
  return 0;
}

int KaloEmbree::HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) {
  if (!inode) return 0;
  return HelperIcon::pickDrawing(type, crossing, p, vpt, false,
                                 [&] { drawIcon(t, inode, vpt, (flags & HIT_ABORTONHIT) != 0); });
}

// Only the origin, as the icon's extent depends on the view; GetWorldBoundBox gives the drawn
// size.
void KaloEmbree::GetLocalBoundBox(TimeValue, INode*, ViewExp*, Box3& box) {
  box.Init();
  box += Point3(0.0f, 0.0f, 0.0f);
}

void KaloEmbree::GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
  box.Init();
  if (!inode) return;
  // Without a view there is no icon scale, so the mesh is bounded at its modelled size under the
  // node's full transform.
  const Matrix3 tm = vpt ? iconTransform(t, inode, vpt) : inode->GetObjectTM(t);
  const Mesh& icon = embreeIconMesh();
  for (int i = 0; i < icon.getNumVerts(); i++) box += icon.getVert(i) * tm;
}

bool KaloEmbree::present() {
  EmbreeEnumProc find;
  DoEnumDependents(&find);
  return find.found;
}

void KaloEmbree::setupSequence(KUtils::KaloSequenceData& seq) {
  // Returning here leaves the record untouched, including given, which is set only after the
  // values are filled in. The block is read at time 0.
  if (!pblock || !present()) return;
  // high_precision is kept in the scene but has no place in the record.
  seq.rayCaster.values[0] = pblock->GetInt(enabled, 0);
  seq.rayCaster.values[1] = pblock->GetInt(motion_blur, 0);
  seq.rayCaster.values[2] = 1;
  seq.rayCaster.values[3] = pblock->GetInt(optimize_for, 0);
  seq.rayCaster.given = 1;
}

}  // namespace KaloEmbreePlugin
