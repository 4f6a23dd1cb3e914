/*
 * Builds a clipping helper object that cuts rendered geometry with an infinite plane or with a
 * closed mesh. In the host it keeps a parameter block, an optional stored mesh (reference 1) and
 * an include/exclude node list, and draws either a plane icon or the clip mesh's wireframe. At
 * render time newRenderInstance makes one instance for the plane or the stored mesh, then
 * frameBegin copies the parameters, the list and the plane or triangle tree into the shader, which
 * setupSequence registers with the render sequence. A picked source node takes precedence over the
 * stored mesh when geometry is fetched. The display mesh and the clip mesh are cached separately,
 * each with its own validity, and renderEnd withdraws the shader before the clip tree it points to
 * is deleted.
 */
#include "clipper.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "helpericon/helpericon.h"
#include "hostentry/classdesc.h"
#include "hostentry/module.h"
#include "kalo/core.h"
#include "krender/globalcontext.h"
#include "krender/pb2template.h"
#include "krender/rendernodes.h"
#include "kutils/progress.h"
#include "max/core/hold.h"
#include "max/core/interface.h"
#include "max/core/notify.h"
#include "max/io/isave.h"
#include "max/scene/control.h"
#include "max/scene/inode.h"
#include "max/scene/triobject.h"
#include "max/ui/custcont.h"
#include "max/ui/graphicswindow.h"
#include "max/ui/pickmode.h"
#include "max/ui/viewexp.h"
#include "planeinstance.h"

namespace KaloClipperPlugin {
namespace {

// Chunk IDs written by Save and matched by Load. They are part of the scene file format, so
// changing one makes Load pass over the data in scenes already saved.
constexpr USHORT kChunkReferences = 0x4000;
constexpr USHORT kChunkExclList = 0x200;

KaloHostEntry::SkeletonClassDesc<KaloClipper> theClassDesc;

// The rollout's strings (kaloclipper.krc).
enum ClipperString : StringResID {
  // The values run on from 3 without gaps (kStrEnable is 4, kStrSubtraction is 16) and must match
  // the string table, so a new entry belongs at the end.
  kStrIconText = 3,
  kStrEnable,
  kStrCameraRaysOnly,
  kStrUseObjectMaterial,
  kStrSetMaterialId,
  kStrMaterialId,
  kStrClipLights,
  kStrAffectLight,
  kStrMeshSource,
  kStrOperation,
  kStrMeshMode,
  kStrReplaceOnPick,
  kStrIntersection,
  kStrSubtraction,
};

void declare(ParamBlockDesc2& d) {
  // In the descriptor's order.
  d.param<TYPE_BOOL>(enabled, u"enabled", 0, kStrEnable).def(1).ui(0, TYPE_SINGLECHEKBOX, {1002});
  d.param<TYPE_BOOL>(affectLight, u"affectLight", 0, kStrAffectLight).def(1).ui(0, TYPE_SINGLECHEKBOX, {1009});
  d.param<TYPE_BOOL>(onlyCameraRays, u"onlyCameraRays", 0, kStrCameraRaysOnly).def(0).ui(0, TYPE_SINGLECHEKBOX, {1003});
  d.param<TYPE_BOOL>(clip_Lights, u"clip_Lights", 0, kStrClipLights).def(1).ui(0, TYPE_SINGLECHEKBOX, {1008});
  d.param<TYPE_BOOL>(useObjMtl, u"useObjMtl", 0, kStrUseObjectMaterial)
      .def(0)
      .ui(0, TYPE_SINGLECHEKBOX, {1004})
      .enableCtrls({setMaterialID, materialID});
  d.param<TYPE_BOOL>(setMaterialID, u"setMaterialID", 0, kStrSetMaterialId)
      .def(0)
      .ui(0, TYPE_SINGLECHEKBOX, {1005})
      .enableCtrls({materialID});
  // Counted from 1 for the user; frameBegin subtracts one before handing it to the shader, so a 1
  // in the spinner arrives there as 0.
  d.param<TYPE_INT>(materialID, u"materialID", 0, kStrMaterialId)
      .def(1)
      .range(1, 0x3FFFFFFF)
      .ui(0, TYPE_SPINNER, {1006, 1007})
      .spinner(EDITTYPE_INT, SPIN_AUTOSCALE);
  d.param<TYPE_BOOL>(iconTextOn, u"iconTextOn", 0, kStrIconText).def(1).ui(0, TYPE_SINGLECHEKBOX, {1001});
  d.param<TYPE_BOOL>(enable_mesh_mode, u"enable_mesh_mode", 0, kStrMeshMode)
      .def(0)
      .ui(0, TYPE_SINGLECHEKBOX, {1011})
      .enableCtrls({mesh_source, invert_inside});
  // Has no control of its own: the rollout's pick button fills it through pickMeshSource.
  d.param<TYPE_INODE>(mesh_source, u"mesh_source", 0, kStrMeshSource);
  // The stored value is the index into the items: 0 is intersection, 1 is subtraction, the
  // default. buildClipMesh passes it on as the shader's operation, so the order of the items must
  // stay.
  d.param<TYPE_INT>(invert_inside, u"invert_inside", 0, kStrOperation)
      .def(1)
      .range(0, 1)
      .ui(0, TYPE_INTLISTBOX, {1012})
      .items({kStrIntersection, kStrSubtraction});
  d.param<TYPE_BOOL>(mesh_replaceOnPick, u"mesh_replaceOnPick", 0, kStrReplaceOnPick)
      .def(1)
      .ui(0, TYPE_SINGLECHEKBOX, {1013});
}

ParamBlockDesc2 theBlock(0, u"KaloClipperParams", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, declare);

class ClipperCreateCallBack final : public CreateMouseCallBack {
 public:
  // The clipper is made with a single click. Moving the mouse keeps carrying it to the snapped
  // point, and the click places it there and ends the creation.
  int proc(ViewExp* vpt, int msg, int, int, IPoint2 m, Matrix3& mat) override {
    if (!vpt) return CREATE_ABORT;
    if (msg == MOUSE_ABORT) return CREATE_ABORT;
    if (msg == MOUSE_POINT || msg == MOUSE_MOVE) {
      IPoint2 snapped;
      mat.SetTrans(vpt->SnapPoint(m, snapped, nullptr));
      return msg == MOUSE_POINT ? CREATE_STOP : CREATE_CONTINUE;
    }
    return CREATE_CONTINUE;
  }
} theCreateCallBack;

// The host hands back the pointer given at registration, which is the clipper itself. The
// destructor must unregister with the same function and pointer, or a later render would call into
// a deleted object.
void onPreRender(void* param, NotifyInfo*) { static_cast<KaloClipper*>(param)->preRender(); }

// Renders the clipper's stored mesh under the clipper's node through the
// render object the renderer makes for the mesh's class. The inner
// instance lives for the render; every frame brings it up to its time.
class KaloClipperMeshInstance final : public KUtils::KRenderInstance {
 public:
  KaloClipperMeshInstance(KUtils::KRenderObject* owner, INode* n, KUtils::KaloCore* core, int id, Object* mesh)
      : mesh(mesh) {
    init(owner, n, core, id);
  }
  ~KaloClipperMeshInstance() override { release(nullptr); }
  // Makes the inner render object once per render; a second call finds it and leaves it alone.
  // Without a mesh, or when the mesh evaluates to nothing, inner stays null and the later steps
  // pass over it.
  void renderBegin(TimeValue t, KUtils::KaloCore* core) override {
    KRenderInstance::renderBegin(t, core);
    if (!mesh || inner) return;
    ObjectState os = mesh->Eval(t);
    if (!os.obj) return;
    inner = KUtils::KRenderObjectFactory::create(os.obj->ClassID());
    // An inner object that fails to initialise is dropped at once, so the frame methods need only
    // test the pointer.
    if (!inner->init(os, node, core)) inner.reset();
  }
  void frameBegin(TimeValue t, KUtils::KaloCore* core) override {
    KRenderInstance::frameBegin(t, core);
    if (!inner) return;
    inner->frameBegin(t, core);
    // The inner instance is made on the first frame, after the inner object's own frameBegin. It
    // was not there when this instance's renderBegin ran, so it gets its renderBegin here, before
    // its first frameBegin.
    if (!innerInstance) {
      innerInstance = inner->newRenderInstance(node, core, renderId);
      if (!innerInstance) return;
      innerInstance->shadeable = shadeable;
      innerInstance->renderBegin(t, core);
    }
    innerInstance->frameBegin(t, core);
    // Set again after every inner frameBegin. It is the same bit that newRenderInstance puts in
    // the plane instance's extraRenderFlags, so both kinds of clipper geometry carry it.
    innerInstance->renderFlags |= 0x20;
  }
  void compileGeometry(KUtils::KaloCore* core, KUtils::KaloScene& s) override {
    // Remembered for release, which gets no scene of its own and needs one to take the inner
    // instance's object out.
    scene = &s;
    if (innerInstance) innerInstance->compileGeometry(core, s);
  }
  void frameEnd(KUtils::KaloCore* core) override {
    if (innerInstance) innerInstance->frameEnd(core);
    if (inner) inner->frameEnd(core);
  }
  void renderEnd(KUtils::KaloCore* core) override {
    release(core);
    KRenderInstance::renderEnd(core);
  }

 private:
  // Undoes the set-up in reverse: the object leaves the scene while the instance still knows its
  // sceneIndex, then the instance ends and is deleted by the inner object that made it, and only
  // then does that object end. Both pointers are null afterwards, so the destructor can call this
  // again after renderEnd without effect.
  void release(KUtils::KaloCore* core) {
    if (innerInstance) {
      // What the inner instance placed leaves the scene with it.
      if (scene && innerInstance->sceneIndex >= 0) scene->removeObject(innerInstance->sceneIndex);
      innerInstance->renderEnd(core);
      inner->deleteRenderInstance(innerInstance);
      innerInstance = nullptr;
    }
    if (inner) inner->renderEnd(core);
    inner.reset();
  }
  // Not owned: this is the clipper's stored mesh object.
  Object* mesh;
  std::unique_ptr<KUtils::KRenderObject> inner;
  // Owned by inner and given back through its deleteRenderInstance, never deleted directly; hence
  // the raw pointer.
  KUtils::KRenderInstance* innerInstance = nullptr;
  KUtils::KaloScene* scene = nullptr;
};

// Picks the clip mesh's source node for the clipper being edited.
class PickMeshSource final : public PickModeCallback, public PickNodeCallback {
 public:
  // Keeps the node under the cursor in picked, because Pick is not told which node was hit.
  BOOL HitTest(IObjParam* ip, HWND hWnd, ViewExp*, IPoint2 m, int) override {
    picked = PickNode(ip, hWnd, m, this);
    return picked ? TRUE : FALSE;
  }
  // Hands the node over and forgets it, so that a later click cannot reuse it. Returning TRUE ends
  // the pick mode after one pick.
  BOOL Pick(IObjParam* ip, ViewExp*) override {
    if (clipper && picked) clipper->pickMeshSource(picked, ip ? ip->GetTime() : 0);
    picked = nullptr;
    return TRUE;
  }
  void EnterMode(IObjParam*) override {
    picking = true;
    checkButton(TRUE);
  }
  // The button is unchecked before rollout is cleared, since checkButton finds it through that
  // window.
  void ExitMode(IObjParam*) override {
    picking = false;
    checkButton(FALSE);
    clipper = nullptr;
    rollout = nullptr;
  }
  PickNodeCallback* GetFilter() override { return this; }
  // Only nodes the edited clipper accepts can be hit. With no clipper set, everything is refused.
  BOOL Filter(INode* node) override {
    Interface* ip = GetCOREInterface();
    return clipper && clipper->acceptsMeshSource(node, ip ? ip->GetTime() : 0) ? TRUE : FALSE;
  }
  KaloClipper* clipper = nullptr;
  HWND rollout = nullptr;
  INode* picked = nullptr;
  bool picking = false;  // the pick button is checked

 private:
  // Does nothing without a rollout window. A button obtained with GetICustButton must be released
  // again, whatever was done with it.
  void checkButton(BOOL on) {
    if (ICustButton* b = rollout ? GetICustButton(GetDlgItem(rollout, kPickButtonId)) : nullptr) {
      b->SetCheck(on);
      ReleaseICustButton(b);
    }
  }
} thePickMode;

// The rollout's own buttons: picking the mesh (a check button while its
// pick mode runs), extracting it, and the include/exclude list.
class ClipperDlgProc final : public ParamMap2UserDlgProc {
 public:
  // One static procedure serves all clippers, so the clipper concerned is found anew for each
  // message, as the owner of the map's parameter block.
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM) override {
    IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
    auto* clipper = pb ? dynamic_cast<KaloClipper*>(pb->GetOwner()) : nullptr;
    if (!clipper) return FALSE;
    if (msg == WM_INITDIALOG) {
      if (ICustButton* b = GetICustButton(GetDlgItem(hWnd, kPickButtonId))) {
        b->SetType(CBT_CHECK);
        b->SetHighlightColor(ColorMan()->GetColor(kActiveCommand));
        ReleaseICustButton(b);
      }
      clipper->refreshButtons(t);
      return TRUE;
    }
    if (msg != WM_COMMAND) return FALSE;
    switch (LOWORD(wParam)) {
      case kExcludeButtonId:
        // The dialog edits the clipper's own list in place, so all that is left to do when it is
        // accepted is to tell the dependents.
        if (GetCOREInterface()->DoExclusionListDialog(&clipper->exclList(), FALSE))
          clipper->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
        break;
      case kPickButtonId: clipper->startPicking(); break;
      case kExtractButtonId: clipper->extractMesh(t); break;
      default: break;
    }
    return FALSE;
  }
  // The procedure is a static object, so the host's request to delete it must do nothing.
  void DeleteThis() override {}
} theDlgProc;

// Stops at `target` among the dependents.
class FindDependent final : public DependentEnumProc {
 public:
  explicit FindDependent(ReferenceMaker* t) : target(t) {}
  // Halts the enumeration at the first match, as one is enough to prove a dependency.
  int proc(ReferenceMaker* maker) override {
    if (maker != target) return DEP_ENUM_CONTINUE;
    found = true;
    return DEP_ENUM_HALT;
  }
  ReferenceMaker* target;
  bool found = false;
};

// The time of the frame being rendered, or 0 when there is no render context.
TimeValue frameTime() {
  const KUtils::KaloRenderGlobalContext* g = KUtils::getRenderGlobalContext();
  return g ? g->getFrameInfo().time : 0;
}

}  // namespace

ClassDesc2* clipperClassDesc() { return &theClassDesc; }

namespace {
// Built on the first call and kept for the life of the module. Function IDs 0 and 1 belong to
// excludeList, 2 and 3 to includeList; _dispatch_fn receives these same IDs.
FPInterfaceDesc& interfaceDesc() {
  static FPInterfaceDesc* d = [] {
    auto* desc = new FPInterfaceDesc(kClipperInterfaceId, u"KaloClipper", 0, &theClassDesc, FP_MIXIN);
    desc->AppendProperty(u"excludeList", 0, 1, TYPE_INODE_TAB);
    desc->AppendProperty(u"includeList", 2, 3, TYPE_INODE_TAB);
    return desc;
  }();
  return *d;
}
}  // namespace

FPInterfaceDesc* KaloClipperInterface::GetDesc() { return &interfaceDesc(); }

// The message of an earlier call is cleared first, so error tells only about this one.
FPStatus KaloClipperInterface::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* params) {
  error = MSTR();
  return dispatchNodeListFunction(clipper.exclList(), fid, result, params, &error);
}

// Returns a flat list of points in which each pair is one segment: 4 sides, a diagonal, 14
// hatches, the arrow's shaft and 4 lines of its head, 24 segments or 48 points in all. Code that
// adds lines must add points in pairs, or all segments after them are joined wrongly.
const std::vector<Point3>& KaloClipper::iconLines() {
  static const std::vector<Point3> lines = [] {
    std::vector<Point3> l;
    const Point3 c[4] = {{-100, -100, 0}, {100, -100, 0}, {100, 100, 0}, {-100, 100, 0}};
    for (int i = 0; i < 4; i++) {
      l.push_back(c[i]);
      l.push_back(c[(i + 1) % 4]);
    }
    l.push_back(c[0]);
    l.push_back(c[2]);
    // Hatches x - y = 25 k, clipped to the square.
    for (int k = -7; k <= 7; k++) {
      // The hatch x = y is the diagonal already added above.
      if (k == 0) continue;
      // For k = 1, s is 25 and the hatch runs from (-75, -100) to (100, 75); for k = -1 it runs
      // from (-100, -75) to (75, 100). The largest offset is 175, below the 200 at which a hatch
      // would shrink to a corner.
      const float s = 25.0f * float(k);
      if (s > 0) {
        l.push_back(Point3(-100.0f + s, -100.0f, 0.0f));
        l.push_back(Point3(100.0f, 100.0f - s, 0.0f));
      } else {
        l.push_back(Point3(-100.0f, -100.0f - s, 0.0f));
        l.push_back(Point3(100.0f + s, 100.0f, 0.0f));
      }
    }
    const Point3 tip(0, 0, 25);
    l.push_back(Point3(0, 0, 0));
    l.push_back(tip);
    for (const Point3& corner : c) {
      l.push_back(tip);
      // A fifth of the way from the tip to the corner: for the corner (-100, -100, 0) the line
      // ends at (-20, -20, 20).
      l.push_back(tip * 0.8f + corner * 0.2f);
    }
    return l;
  }();
  return lines;
}

KaloClipper::KaloClipper() {
  // A static local, so the descriptor is prepared once, by the first clipper, and before
  // MakeAutoParamBlocks makes a block from it.
  static const bool prepared = KUtils::initPBlockDesc(&theBlock) != 0;
  (void)prepared;
  theClassDesc.MakeAutoParamBlocks(this);
  RegisterNotification(onPreRender, this, NOTIFY_PRE_RENDER);
}

// Everything outside that holds a pointer to this clipper is told to let go before the clip mesh
// is freed.
KaloClipper::~KaloClipper() {
  UnRegisterNotification(onPreRender, this, NOTIFY_PRE_RENDER);
  KUtils::removeRenderSettingsHook(this);
  shader.withdraw();
  clearClipMesh();
}

void KaloClipper::preRender() { KUtils::addRenderSettingsHook(this); }

BaseInterface* KaloClipper::GetInterface(Interface_ID id) {
  if (id == kClipperInterfaceId) return &scripted;
  return GeomObject::GetInterface(id);
}

// Reference 0 is the parameter block, kept by the base class; reference 1 is the stored mesh,
// which may be null.
RefTargetHandle KaloClipper::GetReference(int i) { return i == 1 ? stored : SingleBlockObject::GetReference(i); }

// The base class sees every index first. For reference 1 a target that is null or not an Object
// leaves stored null, and the cached display mesh is dropped either way.
void KaloClipper::SetReference(int i, RefTargetHandle t) {
  SingleBlockObject::SetReference(i, t);
  if (i == 1) {
    stored = dynamic_cast<Object*>(t);
    displayValid = false;
  }
}

Animatable* KaloClipper::SubAnim(int i) { return i == 1 ? stored : SingleBlockObject::SubAnim(i); }
MSTR KaloClipper::SubAnimName(int i) { return i == 0 ? MSTR(u"Parameters") : i == 1 ? MSTR(u"Clipper mesh") : MSTR(); }

// Drops the display mesh when the source parameter or the stored mesh changes, and brings the
// rollout's buttons up to date after any parameter change. Other messages are accepted without
// action.
RefResult KaloClipper::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) {
  if (message != REFMSG_CHANGE) return REF_SUCCEED;
  if (target == pblock && pblock && pblock->LastNotifyParamID() == mesh_source) displayValid = false;
  if (target && target == stored) displayValid = false;
  if (target == pblock && paramMap) refreshButtons(editing ? editing->GetTime() : 0);
  return REF_SUCCEED;
}

namespace {
// A box of 5 units on each side, standing on its base.
Mesh smallBox() {
  Mesh m;
  m.setNumVerts(8);
  // The three low bits of i choose the side in x, y and z: vertex 5 (binary 101) is at (2.5, -2.5,
  // 5).
  for (int i = 0; i < 8; i++) m.setVert(i, Point3(i & 1 ? 2.5f : -2.5f, i & 2 ? 2.5f : -2.5f, i & 4 ? 5.0f : 0.0f));
  static const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {1, 3, 7, 5}, {3, 2, 6, 7}, {2, 0, 4, 6}};
  m.setNumFaces(12);
  for (int q = 0; q < 6; q++) {
    m.faces[2 * q].setVerts(DWORD(quads[q][0]), DWORD(quads[q][1]), DWORD(quads[q][2]));
    // Each quad becomes two triangles, and in both the third edge is the shared diagonal. Hiding
    // it makes drawIcon show the box's edges alone.
    m.faces[2 * q].setEdgeVisFlags(1, 1, 0);
    m.faces[2 * q + 1].setVerts(DWORD(quads[q][2]), DWORD(quads[q][3]), DWORD(quads[q][0]));
    m.faces[2 * q + 1].setEdgeVisFlags(1, 1, 0);
  }
  return m;
}
}  // namespace

// Returns the cached mesh until a change clears displayValid. A rebuild takes the source node's
// object if there is one, otherwise the stored mesh, and falls back to a small box when neither
// gives any faces, so there is always something to see and to click on.
const Mesh& KaloClipper::displayMesh(TimeValue t) {
  if (displayValid) return display;
  Mesh got;
  INode* source = pblock ? pblock->GetINode(mesh_source, t) : nullptr;
  Object* obj = source ? source->EvalWorldState(t).obj : stored ? stored->Eval(t).obj : nullptr;
  if (obj && obj->CanConvertToType(triObjectClassID)) {
    auto* tri = static_cast<TriObject*>(obj->ConvertToType(t, triObjectClassID));
    if (tri) {
      got = tri->GetMesh();
      // ConvertToType may return the object itself or a new one. Only a new one is ours to delete,
      // and only after its mesh has been copied.
      if (tri != obj) tri->DeleteThis();
    }
  }
  if (got.getNumFaces() == 0) got = smallBox();
  display = got;
  displayValid = display.getNumFaces() > 0;
  return display;
}

RefTargetHandle KaloClipper::Clone(RemapDir& remap) {
  auto* copy = new KaloClipper();
  // Replaces the block that the copy's constructor made with a clone of this one's.
  copy->ReplaceReference(0, remap.CloneRef(pblock));
  if (stored) copy->ReplaceReference(1, remap.CloneRef(stored));
  BaseClone(this, copy, remap);
  // The copy cuts what this one cuts: it keeps the list.
  copy->handles.list = handles.list;
  return copy;
}

// Writes two chunks, the references and then the node list. Each is closed before its result is
// looked at, so a failed write still leaves the chunks balanced.
IOResult KaloClipper::Save(ISave* isave) {
  isave->BeginChunk(kChunkReferences);
  IOResult r = ReferenceMaker::Save(isave);
  isave->EndChunk();
  if (r != IO_OK) return r;
  isave->BeginChunk(kChunkExclList);
  r = handles.list.Save(isave);
  isave->EndChunk();
  return r;
}

// Takes the chunks in any order and skips unknown IDs, since CloseChunk moves past whatever was
// not read. Running out of chunks (IO_END) is the normal end and becomes IO_OK; any other result
// is passed on.
IOResult KaloClipper::Load(ILoad* iload) {
  IOResult r;
  while ((r = iload->OpenChunk()) == IO_OK) {
    IOResult c = IO_OK;
    if (iload->CurChunkID() == kChunkReferences)
      c = ReferenceMaker::Load(iload);
    else if (iload->CurChunkID() == kChunkExclList)
      c = handles.list.Load(iload);
    iload->CloseChunk();
    if (c != IO_OK) return c;
  }
  return r == IO_END ? IO_OK : r;
}

// With a stored mesh this is the time for which the clip mesh was last built: a single instant, or
// NEVER after clearClipMesh.
Interval KaloClipper::ObjectValidity(TimeValue) { return stored ? clipValid : FOREVER; }

CreateMouseCallBack* KaloClipper::GetCreateMouseCallBack() { return &theCreateCallBack; }

// Opens the rollout unless it is already open. The dialog template is generated from the parameter
// block with three buttons added, whose commands theDlgProc handles, and is released once the map
// has been made from it.
void KaloClipper::BeginEditParams(IObjParam* ip, ULONG, Animatable*) {
  editing = ip;
  if (!pblock || paramMap) return;
  static KUtils::Pb2CustButtonControl pickButton(u"Pick mesh", kPickButtonId);
  static KUtils::Pb2CustButtonControl extractButton(u"Extract mesh as node", kExtractButtonId);
  static KUtils::Pb2ButtonControl excludeButton(u"Exclude...", kExcludeButtonId);
  KUtils::Pb2ExtraControl* extra[3] = {&pickButton, &extractButton, &excludeButton};
  DLGTEMPLATE* tmpl = KUtils::Pb2TemplateGenerator::GenerateTemplateEx(pblock, u"Parameters", 108, extra, 3);
  if (!tmpl) return;
  paramMap = CreateCPParamMap2(0, pblock, ip, KaloHostEntry::moduleHandle(), tmpl, u"Parameters", 0, &theDlgProc,
                               nullptr, 4000);
  KUtils::Pb2TemplateGenerator::ReleaseDlgTemplate(tmpl);
}

void KaloClipper::EndEditParams(IObjParam* ip, ULONG, Animatable*) {
  // Must come before the map is destroyed: leaving the pick mode unchecks a button in that
  // rollout.
  if (thePickMode.clipper == this) ClearPickMode(ip);
  if (paramMap) DestroyCPParamMap2(paramMap);
  paramMap = nullptr;
  editing = nullptr;
}

// Brings captions and enabled states in line with the parameters and the stored mesh. Without an
// open rollout it does nothing.
void KaloClipper::refreshButtons(TimeValue t) {
  const HWND page = paramMap ? paramMap->GetHWnd() : nullptr;
  if (!page || !pblock) return;
  const BOOL meshOn = pblock->GetInt(enable_mesh_mode, t) ? TRUE : FALSE;
  if (ICustButton* b = GetICustButton(GetDlgItem(page, kPickButtonId))) {
    b->Enable(meshOn);
    b->SetText(pickCaption(t).data());
    ReleaseICustButton(b);
  }
  paramMap->Enable(mesh_replaceOnPick, meshOn);
  // The material ID is set only when both options above it are on.
  paramMap->Enable(materialID, pblock->GetInt(useObjMtl, t) && pblock->GetInt(setMaterialID, t) ? TRUE : FALSE);
  if (ICustButton* b = GetICustButton(GetDlgItem(page, kExtractButtonId))) {
    b->Enable(stored ? TRUE : FALSE);
    ReleaseICustButton(b);
  }
}

// The option alone is not enough: with it on but neither a source node nor a stored mesh, the
// clipper still cuts with its plane and shows its icon.
bool KaloClipper::meshMode(TimeValue t) const {
  return pblock && pblock->GetInt(enable_mesh_mode, t) != 0 &&
         (pblock->GetINode(mesh_source, t) != nullptr || stored != nullptr);
}

// Shows the clip mesh to the host as one branch of the pipeline, if there is one. GetPipeBranch
// returns its object and GetBranchINode its node, and both put the source node before the stored
// mesh.
int KaloClipper::NumPipeBranches(bool) { return (pblock && pblock->GetINode(mesh_source, 0)) || stored ? 1 : 0; }

Object* KaloClipper::GetPipeBranch(int i, bool) {
  if (i != 0) return nullptr;
  if (INode* source = pblock ? pblock->GetINode(mesh_source, 0) : nullptr) return source->GetObjectRef();
  return stored;
}

INode* KaloClipper::GetBranchINode(TimeValue t, INode* node, int i, bool) {
  if (i != 0) return nullptr;
  // The branch sits where its node is: the source's, or the clipper's.
  INode* source = pblock ? pblock->GetINode(mesh_source, t) : nullptr;
  return source ? source : node;
}

// Finds the clipper's node by walking its dependents; null when the enumeration finds none.
INode* KaloClipper::editedNode() {
  MyEnumProc find;
  DoEnumDependents(&find);
  return find.node;
}

// A source must be geometry that can be turned into triangles and must not depend on this clipper.
// The clipper's own node, for one, is refused by the dependency test.
bool KaloClipper::acceptsMeshSource(INode* node, TimeValue t) {
  if (!node) return false;
  Object* obj = node->EvalWorldState(t).obj;
  if (!obj || obj->SuperClassID() != GEOMOBJECT_CLASS_ID || !obj->CanConvertToType(triObjectClassID)) return false;
  // Picking a node that depends on the clipper would make a loop.
  FindDependent loop(node);
  DoEnumDependents(&loop);
  return !loop.found;
}

void KaloClipper::startPicking() {
  if (!editing) return;
  // Both fields are set before the mode starts, since EnterMode checks the button through rollout.
  thePickMode.clipper = this;
  thePickMode.rollout = paramMap ? paramMap->GetHWnd() : nullptr;
  SetPickMode(editing, &thePickMode);
}

// Sets the source as one undoable step. With replace-on-pick the clipper takes over the node's
// place, material and object, and the node is deleted; otherwise the node stays as a live source
// and any stored mesh is let go.
void KaloClipper::pickMeshSource(INode* node, TimeValue t) {
  if (!pblock || !node) return;
  theHold.Begin();
  pblock->SetValue(mesh_source, t, node);
  if (pblock->GetInt(mesh_replaceOnPick, t)) {
    INode* self = editing ? editedNode() : nullptr;
    // Keeps the clipper from replacing, and so deleting, its own node.
    if (self && self != node) {
      self->SetNodeTM(t, node->GetNodeTM(t));
      self->SetMtl(node->GetMtl());
      // The object is referenced before its node is deleted, so that it still has a dependent and
      // outlives the node.
      ReplaceReference(1, node->GetObjectRef());
      GetCOREInterface()->DeleteNode(node);
    }
  } else {
    DeleteReference(1);
  }
  theHold.Accept(u"Pick KaloClipper mesh");
  displayValid = false;
  refreshButtons(t);
  // (The host's part argument is 32 bits wide here: it cannot carry the
  // clipper itself.)
  NotifyDependents(FOREVER, PART_ALL, REFMSG_BRANCHED_HISTORY_CHANGED);
}

// Puts the stored object under a new node where the clipper stands. The clipper keeps its
// reference, so both use the same object. Returns null when the clipper is not being edited or has
// no stored mesh.
INode* KaloClipper::extractMesh(TimeValue t) {
  INode* self = editing ? editedNode() : nullptr;
  if (!self || !stored) return nullptr;
  theHold.Begin();
  INode* made = GetCOREInterface()->CreateObjectNode(stored);
  if (made) {
    // Keeps the placing of the new node from setting animation keys while the host's animate mode
    // is on.
    AnimateSuspend noKeys;
    made->SetNodeTM(0, self->GetObjectTM(t));
  }
  theHold.Accept(u"Extract KaloClipper shape");
  return made;
}

// Here the stored mesh's name comes first, then the source node's, and last the prompt.
MSTR KaloClipper::pickCaption(TimeValue t) {
  if (stored) return MSTR(stored->GetObjectName());
  if (INode* source = pblock ? pblock->GetINode(mesh_source, t) : nullptr) return MSTR(source->GetName());
  return MSTR(u"Pick mesh");
}

// Draws the clipper for both Display and HitTest, so what can be seen is what can be clicked. With
// stopAtHit it ends at the first segment hit.
void KaloClipper::drawIcon(TimeValue t, INode* inode, ViewExp* vpt, bool stopAtHit) {
  GraphicsWindow* gw = vpt->getGW();
  Point3 colour;
  const DWORD w = inode->GetWireColor();
  // The wire colour holds red in its lowest byte: 0x0000FF gives (1, 0, 0).
  colour = Point3(float(w & 255u) / 255.0f, float((w >> 8) & 255u) / 255.0f, float((w >> 16) & 255u) / 255.0f);
  if (inode->IsFrozen() || (pblock && !pblock->GetInt(enabled, t))) colour = GetUIColor(COLOR_FREEZE);
  // Tested last, so a selected clipper shows the selection colour even when frozen or disabled.
  if (inode->Selected()) colour = GetUIColor(COLOR_SELECTION);
  gw->setColor(LINE_COLOR, colour);
  if (meshMode(t)) {
    // The clip mesh's wireframe where the clipper stands: drawn with only
    // the z-buffer kept of the window's limits and a plain material, or
    // hit-tested with the limits the hit test set.
    gw->setTransform(inode->GetObjectTM(t));
    const Mesh& m = displayMesh(t);
    const DWORD limits = gw->getRndLimits();
    if (!gw->picking()) {
      gw->setRndLimits(limits & GW_Z_BUFFER);
      gw->setMaterial(Material());
    }
    gw->startSegments();
    bool stopped = false;
    for (int f = 0; f < m.getNumFaces() && !stopped; f++)
      for (int e = 0; e < 3; e++) {
        if (m.faces[f].getEdgeVis(e) != EDGE_VIS) continue;
        Point3 pts[2] = {m.getVert(int(m.faces[f].v[e])), m.getVert(int(m.faces[f].v[(e + 1) % 3]))};
        gw->segment(pts, 1);
        if (stopAtHit && gw->picking() && gw->checkHitCode()) {
          // The break leaves only the loop over the edges; the flag ends the one over the faces.
          stopped = true;
          break;
        }
      }
    gw->endSegments();
    gw->setRndLimits(limits);
    return;
  }
  gw->setTransform(HelperIcon::iconTransform(t, inode, vpt));
  const std::vector<Point3>& lines = iconLines();
  gw->startSegments();
  for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
    Point3 pts[2] = {lines[i], lines[i + 1]};
    gw->segment(pts, 1);
    if (stopAtHit && gw->picking() && gw->checkHitCode()) break;
  }
  gw->endSegments();
  if (pblock && pblock->GetInt(iconTextOn, t)) HelperIcon::drawLabel(gw, inode->GetName());
}

int KaloClipper::Display(TimeValue t, INode* inode, ViewExp* vpt, int) {
  if (!inode || !vpt) return 0;
  drawIcon(t, inode, vpt, false);
  return 0;
}

// Draws the icon in picking mode and asks whether anything was hit. The hit code is cleared first,
// so that an earlier object's hit does not count.
int KaloClipper::HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) {
  if (!p || !vpt || !inode) return 0;
  HitRegion region;
  MakeHitRegion(region, type, crossing, 4, p);
  GraphicsWindow* gw = vpt->getGW();
  const DWORD limits = gw->getRndLimits();
  gw->setRndLimits((limits & ~DWORD(0x1102)) | GW_PICK);
  gw->setHitRegion(&region);
  gw->clearHitCode();
  drawIcon(t, inode, vpt, (flags & HIT_ABORTONHIT) != 0);
  const BOOL hit = gw->checkHitCode();
  // The region is a local variable, so the window must not keep its address after the return.
  gw->setHitRegion(nullptr);
  gw->setRndLimits(limits);
  return hit ? 1 : 0;
}

// In icon mode the box covers what iconLines draws: the 200 by 200 square and the arrow, 25 high.
// The node and the view are not used, so GetDeformBBox can pass null for both.
void KaloClipper::GetLocalBoundBox(TimeValue t, INode*, ViewExp*, Box3& box) {
  if (meshMode(t)) {
    box = const_cast<Mesh&>(displayMesh(t)).getBoundingBox();
    return;
  }
  box.Init();
  box += Point3(-100, -100, 0);
  box += Point3(100, 100, 25);
}

void KaloClipper::GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
  GetLocalBoundBox(t, inode, vpt, box);
  if (!inode) return;
  // The clip mesh stands in the node's own transform, while the icon is drawn through
  // iconTransform, which needs a view; the box has to follow the same choice as drawIcon.
  if (meshMode(t) || !vpt) {
    box = box * inode->GetObjectTM(t);
    return;
  }
  const Matrix3 tm = HelperIcon::iconTransform(t, inode, vpt);
  box = box * tm;
  // The name's margin, whether or not the name is shown.
  HelperIcon::addLabelMargin(vpt, inode->GetObjectTM(t).GetTrans(), inode->GetName(), box);
}

void KaloClipper::GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm, BOOL) {
  GetLocalBoundBox(t, nullptr, nullptr, box);
  if (tm) box = box * *tm;
}

// Gives out the stored mesh only while it has a render instance, that is, while storedMeshRenderId
// is set. Otherwise it returns the clipper's own empty mesh, which the caller must not delete, so
// needDelete starts as FALSE.
Mesh* KaloClipper::GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) {
  needDelete = FALSE;
  if (stored && storedMeshRenderId >= 0)
    if (Object* obj = stored->Eval(t).obj)
      if (obj->SuperClassID() == GEOMOBJECT_CLASS_ID)
        return static_cast<GeomObject*>(obj)->GetRenderMesh(t, inode, view, needDelete);
  return &emptyMesh;
}

// ---- include/exclude ----

int KaloClipper::isExcluded(int renderId) const {
  // With an exclude list the listed IDs give 1 and the rest 0; with an include list it is the
  // other way round.
  const bool listed = excludedIds.count(renderId) != 0;
  return listed ? !includeList : includeList;
}

// Answers only for the kind of list that is set: asking for the include list of an exclude list
// returns false and leaves out empty.
bool KaloClipper::getList(bool include, std::vector<INode*>& out) const {
  out.clear();
  if ((handles.list.TestFlag(NT_INCLUDE) != 0) != include) return false;
  for (int i = 0; i < handles.list.Count(); i++) out.push_back(handles.list[i]);
  return true;
}

// Replaces the whole list and its kind, so setting an include list discards the exclude list and
// the reverse.
void KaloClipper::setList(bool include, const std::vector<INode*>& nodes) {
  ExclList& l = handles.list;
  l.SetSize(int(nodes.size()));
  l.SetFlag(NT_INCLUDE, include ? TRUE : FALSE);
  for (std::size_t i = 0; i < nodes.size(); i++) l.Set(int(i), nodes[i]);
}

// ---- render ----

int KaloClipper::init(const ObjectState& os, INode* node, KUtils::KaloCore* core) {
  KRenderObject::init(os, node, core);
  return 1;
}

// Gives out at most one instance at a time: once the plane or the stored mesh has one, further
// nodes of the same clipper get null. The enabled state is read here, and frameBegin goes by it.
KUtils::KRenderInstance* KaloClipper::newRenderInstance(INode* node, KUtils::KaloCore* core, int renderId) {
  const TimeValue t = frameTime();
  renderEnabled = pblock && pblock->GetInt(enabled, t) != 0;
  if (!renderEnabled || plane) return nullptr;
  if (meshMode(t)) {
    // A mesh taken from a source node is rendered by that node itself; the
    // stored mesh by the clipper, once.
    if (!stored || meshInstance) return nullptr;
    storedMeshRenderId = renderId;
    meshInstance = new KaloClipperMeshInstance(this, node, core, renderId, stored);
    instances.push_back(meshInstance);
    return meshInstance;
  }
  auto* inst = new InfinitePlaneInstance(this, node, core, renderId);
  inst->extraRenderFlags = 0x20;
  inst->clipperGeometry = 1;
  plane = inst;
  planeNode = node;
  // The shader learns the ID of the plane's instance here; deleteRenderInstance and renderEnd set
  // it back to -1.
  shader.planeRenderId = renderId;
  instances.push_back(inst);
  return inst;
}

void KaloClipper::deleteRenderInstance(KUtils::KRenderInstance* inst) {
  shader.planeRenderId = -1;
  if (stored) storedMeshRenderId = -1;
  if (inst == meshInstance) meshInstance = nullptr;
  if (inst == plane) {
    plane = nullptr;
    planeNode = nullptr;
  }
  // The pointer leaves the list before the instance is deleted, so the list never holds a dead
  // one.
  instances.erase(std::remove(instances.begin(), instances.end(), inst), instances.end());
  delete inst;
}

void KaloClipper::renderBegin(TimeValue t, KUtils::KaloCore* core) {
  if (core) shader.depthLimit = core->getSettings().maxRayDepth;
  KRenderObject::renderBegin(t, core);
}

void KaloClipper::renderEnd(KUtils::KaloCore* core) {
  // First of all, since the shader may still point to the tree and tables that clearClipMesh frees
  // at the end.
  shader.withdraw();
  shader.planeRenderId = -1;
  KRenderObject::renderEnd(core);
  clearClipMesh();
}

// The tree goes first because it was built over clipTables, which point into the two vectors.
// Setting clipValid to NEVER forces the next buildClipMesh to start afresh; calling this with
// nothing built does no harm.
void KaloClipper::clearClipMesh() {
  if (clipTree) KUtils::getTriangleTreeFactory()->deleteTree(clipTree);
  clipTree = nullptr;
  clipValid = NEVER;
  clipVertices.clear();
  clipFaces.clear();
  clipTables = {};
}

void KaloClipper::frameBegin(TimeValue t, KUtils::KaloCore* core) {
  if (!core || !pblock) return;
  if (!renderEnabled) {
    // Nothing of the clipper's own, but the frame still begins.
    KRenderObject::frameBegin(t, core);
    return;
  }
  shader.affectLight = pblock->GetInt(affectLight, t);
  shader.onlyCameraRays = pblock->GetInt(onlyCameraRays, t);
  shader.clipLights = pblock->GetInt(clip_Lights, t);
  shader.useObjMtl = pblock->GetInt(useObjMtl, t);
  shader.setMaterialID = pblock->GetInt(setMaterialID, t);
  shader.materialID = pblock->GetInt(materialID, t) - 1;
  // Switched on for each frame; buildClipMesh switches it off again when there is no usable mesh.
  shader.active = 1;

  std::vector<INode*> nodes;
  for (int i = 0; i < handles.list.Count(); i++)
    if (INode* n = handles.list[i]) nodes.push_back(n);
  KUtils::expandRenderNodesTab(nodes, core);
  excludedIds.clear();
  includeList = handles.list.TestFlag(NT_INCLUDE) != 0;
  // Stays null when no nodes are left after expansion, whichever kind of list it is, so the shader
  // is given a filter only when there are IDs to compare with.
  shader.excl = nullptr;
  if (!nodes.empty()) {
    for (INode* n : nodes)
      if (n) excludedIds.insert(int(n->GetRenderID()));
    shader.excl = this;
  }

  if (meshMode(t)) {
    buildClipMesh(t, core);
  } else {
    INode* n = planeNode ? planeNode : firstNode;
    if (n) {
      // The plane passes through the node's origin, and its normal is the node's z axis, the way
      // the icon's arrow points.
      const Matrix3 tm = n->GetObjTMAfterWSM(t);
      const Point3 o = tm.GetTrans(), z = tm.GetRow(2);
      shader.planeOrigin = KUtils::Vector(o.x, o.y, o.z);
      shader.planeNormal = KUtils::Vector(z.x, z.y, z.z);
    }
    shader.clipMeshRenderId = -1;
    shader.tree = nullptr;
    shader.tables = nullptr;
  }
  // Made only for the object-material option, with the render's thread count; frameEnd frees them.
  if (shader.useObjMtl) shader.prepareStacks(core->getNumThreads());
  KRenderObject::frameBegin(t, core);
}

void KaloClipper::frameEnd(KUtils::KaloCore* core) {
  shader.freeStacks();
  KRenderObject::frameEnd(core);
  excludedIds.clear();
}

// Gathers the clip mesh in world space, builds a triangle tree over it and points the shader at
// both. If that gives no faces, the clipper is switched off for the frame and the log says so.
void KaloClipper::buildClipMesh(TimeValue t, KUtils::KaloCore* core) {
  KUtils::ProgressCallback* log = core->getProgressCallback();
  INode* source = pblock->GetINode(mesh_source, t);
  // Without a source, the stored mesh under the clipper's own node.
  INode* under = source ? source : meshInstance ? meshInstance->node : firstNode;
  // clipValid covers just the time last built, so another frame at the same time reuses the tree
  // and a new time rebuilds it.
  if (!clipValid.InInterval(t)) {
    clearClipMesh();
    if (under && under->Renderable() && !under->IsHidden(0, TRUE)) {
      ObjectState os = source ? source->EvalWorldState(t) : (stored ? stored->Eval(t) : ObjectState());
      if (os.obj && os.obj->CanConvertToType(triObjectClassID)) {
        auto* tri = static_cast<TriObject*>(os.obj->ConvertToType(t, triObjectClassID));
        if (tri) {
          const Mesh& m = tri->GetMesh();
          const Matrix3 tm = under->GetObjTMAfterWSM(t);
          // Counts the faces at each edge. The smaller vertex index goes first, so 3 to 7 in one
          // face and 7 to 3 in its neighbour count as the same edge.
          std::map<std::pair<DWORD, DWORD>, int> edges;
          for (int f = 0; f < m.getNumFaces(); f++)
            for (int e = 0; e < 3; e++) {
              DWORD a = m.faces[f].v[e], b = m.faces[f].v[(e + 1) % 3];
              edges[{std::min(a, b), std::max(a, b)}]++;
            }
          // In a closed mesh each edge has at least two faces. A lone triangle has three edges
          // with one face each and is reported, yet it is still used for clipping.
          const bool open = std::any_of(edges.begin(), edges.end(), [](const auto& e) { return e.second < 2; });
          if (open && log && m.getNumFaces() > 0) {
            // "<clipper> mesh(<source>)": the source node's name, or the
            // stored mesh's object name.
            INode* self = firstNode ? firstNode : editedNode();
            const std::string name = (self ? MSTR(self->GetName()).ToUTF8() : std::string()) + " mesh(" +
                                     (source ? MSTR(source->GetName()) : MSTR(stored->GetObjectName())).ToUTF8() + ")";
            log->message(0, 19998, "%s is not closed - results might be wrong", name.c_str());
          }
          for (int v = 0; v < m.getNumVerts(); v++) {
            // Vertices are stored in world space, so the tree needs no transform; the plane's
            // origin and normal are in world space too.
            const Point3 p = m.getVert(v) * tm;
            clipVertices.insert(clipVertices.end(), {p.x, p.y, p.z});
          }
          for (int f = 0; f < m.getNumFaces(); f++)
            for (int e = 0; e < 3; e++) clipFaces.push_back(std::int32_t(m.faces[f].v[e]));
          // m refers to the mesh inside tri, so tri can go only after the vertices and faces are
          // copied.
          if (tri != os.obj) tri->DeleteThis();
        }
      }
    }
    // Set even when nothing was gathered, so that a hidden or empty source is not tried again at
    // the same time.
    clipValid = Interval(t, t);
    if (!clipVertices.empty() && !clipFaces.empty()) {
      // The tables hold bare pointers into the vectors, so they are filled only when the vectors
      // have stopped growing. A box of 8 vertices and 12 triangles has 24 floats and 36 indices
      // here, and dividing by 3 gives the counts back.
      clipTables.vertices = clipVertices.data();
      clipTables.numVertices = std::int64_t(clipVertices.size() / 3);
      clipTables.faces = clipFaces.data();
      clipTables.numFaces = std::int64_t(clipFaces.size() / 3);
      clipTree = KUtils::getTriangleTreeFactory()->newTree(clipTables, clipTables.numFaces, nullptr, log);
    }
  }
  if (clipTree && clipTree->numFaces() > 0) {
    const KUtils::Box b = clipTree->getBounds();
    for (int a = 0; a < 3; a++) {
      // Elements 0 to 2 take the minimum corner and 3 to 5 the maximum.
      shader.bounds[a] = b.pmin[a];
      shader.bounds[3 + a] = b.pmax[a];
    }
    shader.tree = clipTree;
    shader.tables = &clipTables;
    // A source node is rendered as itself, so its own render ID marks the clip mesh; a stored mesh
    // has the ID of the clipper's instance.
    shader.clipMeshRenderId = source ? int(source->GetRenderID()) : storedMeshRenderId;
    shader.operation = pblock->GetInt(invert_inside, t);
    return;
  }
  if (log) log->message(0, 19998, "%s", "Clipper mesh is not valid. Clipper will be disabled\n");
  shader.active = 0;
  shader.clipMeshRenderId = -1;
  shader.tree = nullptr;
  shader.tables = nullptr;
}

// Registers the shader for the coming render, judged at the host's current time. A clipper that is
// disabled, has no node, or whose node is hidden or not renderable stays out of the sequence and
// so cuts nothing.
void KaloClipper::setupSequence(KUtils::KaloSequenceData& seq) {
  Interface* host = GetCOREInterface();
  const TimeValue t = host ? host->GetTime() : 0;
  if (!pblock || !pblock->GetInt(enabled, t)) return;
  MyEnumProc find;
  DoEnumDependents(&find);
  if (!find.found || !find.node) return;
  if (!find.node->Renderable() || find.node->IsHidden(0, TRUE)) return;
  shader.registerWith(seq);
}

}  // namespace KaloClipperPlugin
