// The stereoscopic helper object: block, script interface, persistence and
// the renderer settings part.
#include "stereoscopic.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "helpericon/helpericon.h"
#include "hostentry/classdesc.h"
#include "hostentry/module.h"
#include "krender/globalcontext.h"
#include "krender/pb2template.h"
#include "kutils/cameraframe.h"
#include "kutils/pathtext.h"
#include "kutils/progress.h"
#include "max/core/interface.h"
#include "max/core/notify.h"
#include "max/params/iparamm2.h"
#include "max/render/renderer.h"
#include "max/scene/camera.h"
#include "max/scene/camerarig.h"
#include "max/scene/inode.h"
#include "max/scene/nametab.h"
#include "max/ui/graphicswindow.h"
#include "max/ui/viewexp.h"
#include "stereoicon/stereoicon.h"
#include "win32/commdlg.h"
#include "win32/resources.h"

namespace KaloStereoscopic {

namespace {

// Statics of one file are constructed top to bottom, so this descriptor comes before theDlgProc
// and theBlock, which take its address or are declared through it. Keep that order when adding
// another static that the parameter block depends on.
class HelperDesc : public KaloHostEntry::SkeletonClassDesc<StereoscopicHelper> {};
HelperDesc theHelperDesc;

// Rollouts: the helper's parameters, the shade map, the pole merging.
enum Map : MapID { kMapMain = 0, kMapShadeMap = 1, kMapPoles = 2 };

// The rollouts' procedure, one for the module, serving the helper whose
// rollouts are open.
class ParamDlgUserProc final : public ParamMap2UserDlgProc {
 public:
  // Answers three controls of the rollouts: the browse button, the exclusion list button and the
  // shade map mode list. The numbers are tested without asking which map sent them, although the
  // dialogs reuse some numbers (1010 and 1011 stand in both), so a number handled here must belong
  // to one dialog only.
  INT_PTR DlgProc(TimeValue, IParamMap2* map, HWND, UINT msg, WPARAM wParam, LPARAM) override {
    StereoscopicHelper* h = helper;
    // The pointer is null while no helper's rollouts are open. BeginEditParams sets it before it
    // creates the maps, because WM_INITDIALOG arrives during the creation.
    if (!h) return FALSE;
    if (msg == WM_INITDIALOG) {
      // The map is not the helper's yet while it opens.
      if (map && map->GetMapID() == kMapShadeMap) h->applyShadeMapEnables(map);
      return TRUE;
    }
    if (msg != WM_COMMAND) return FALSE;
    const int control = LOWORD(wParam), code = HIWORD(wParam);
    if (control == 1401 && code == BN_CLICKED) return h->browseShadeMapFile() ? TRUE : FALSE;
    if (control == 1402 && code == BN_CLICKED) return h->editExclusionList() ? TRUE : FALSE;
    if (control == 1009 && code == CBN_SELCHANGE) {
      h->applyShadeMapEnables();
      return TRUE;
    }
    return FALSE;
  }
  // The procedure is a static object, so a request by the host to delete it has to do nothing.
  void DeleteThis() override {}
  StereoscopicHelper* helper = nullptr;
};
ParamDlgUserProc theDlgProc;

// Fills the block description: the rollouts first, then each parameter with its default, range and
// controls. List parameters are read elsewhere as bare numbers (shade map mode 0, 1 or 2, for
// example), so reordering the items of a list changes what saved scenes mean.
void declare(ParamBlockDesc2& b) {
  b.rollout(kMapMain, 197, 0, 0, 0, &theDlgProc);
  b.rollout(kMapShadeMap, 198, 117, 0, 0, &theDlgProc);
  // No dialog and no procedure: BeginEditParams generates this rollout's template from the
  // parameters when the panel opens.
  b.rollout(kMapPoles, 0, 0, 0, 0, nullptr);
  // Shared form of the drop-down lists: the items are string resource numbers, and the default is
  // the row, counted from 0. With klst_compression's default of 1, a new helper starts at the
  // second of its two items.
  auto listBox = [&](MapID map, ParamID id, const MCHAR* name, int def, int ctrl, std::initializer_list<long> items) {
    b.param<TYPE_INT>(id, name, 0, 0).def(def).ui(map, TYPE_INTLISTBOX, {ctrl}).items(items);
  };
  b.param<TYPE_BOOL>(kEnabled, u"enabled", 0, 0).def(TRUE).ui(kMapMain, TYPE_SINGLECHEKBOX, {1003});
  // A range of its own: past it the eyes leave every scene's reach (and at
  // 1e20 the rays' arithmetic overflows).
  b.param<TYPE_WORLD>(kEyeDistance, u"eye_distance", P_ANIMATABLE, 0)
      .def(6.5)
      .range(-1e6, 1e6)
      .ui(kMapMain, TYPE_SPINNER, {1016, 1017})
      .spinner(EDITTYPE_UNIVERSE, SPIN_AUTOSCALE);
  // The check box also switches the focus distance control. When it is off, coneFocus looks for
  // the distance in the camera and the renderer instead.
  b.param<TYPE_BOOL>(kSpecifyFocus, u"specify_focus", P_ANIMATABLE, 0)
      .def(FALSE)
      .ui(kMapMain, TYPE_SINGLECHEKBOX, {1005})
      .enableCtrls({kFocusDistance});
  // The lower limit keeps the distance above zero, so the eyes have a point in front of them to
  // focus on.
  b.param<TYPE_WORLD>(kFocusDistance, u"focus_distance", P_ANIMATABLE, 0)
      .def(200.0)
      .range(1e-6, 1e9)
      .ui(kMapMain, TYPE_SPINNER, {1020, 1021})
      .spinner(EDITTYPE_UNIVERSE, SPIN_AUTOSCALE);
  listBox(kMapMain, kFocusMethod, u"focus_method", 0, 1007, {101, 102, 103});
  listBox(kMapMain, kInterocularMethod, u"interocular_method", 0, 1010, {104, 105, 106});
  listBox(kMapMain, kView, u"view", 0, 1008, {107, 108, 109});
  b.param<TYPE_BOOL>(kAdjustResolution, u"adjust_resolution", 0, 0).def(FALSE).ui(kMapMain, TYPE_SINGLECHEKBOX, {1004});
  listBox(kMapMain, kOutputLayout, u"output_layout", 0, 1012, {128, 129});
  listBox(kMapMain, kShowCameraCones, u"show_camera_cones", 0, 1011, {110, 111, 112});
  listBox(kMapShadeMap, kShadeMapMode, u"shademap_mode", 0, 1009, {113, 114, 115});
  b.param<TYPE_FILENAME>(kShadeMapFile, u"shademap_file", 0, 0)
      .assetType(7)
      .def(u"")
      .ui(kMapShadeMap, TYPE_EDITBOX, {1106});
  b.param<TYPE_FLOAT>(kDepthSensitivity, u"depth_sensitivity", 0, 0)
      .def(1.0)
      .ui(kMapShadeMap, TYPE_SPINNER, {1018, 1019})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
  b.param<TYPE_BOOL>(kFloatOutput, u"float_output", 0, 0).def(FALSE).ui(kMapShadeMap, TYPE_SINGLECHEKBOX, {1014});
  listBox(kMapShadeMap, kKlstCompression, u"klst_compression", 1, 1011, {116, 118});
  listBox(kMapShadeMap, kExrCompression, u"exr_compression", 2, 1010, {119, 120, 121});
  // Angles are stored in radians: the default 1.0471976 is 60 degrees and the upper limit
  // 1.5707964 is 90.
  b.param<TYPE_ANGLE>(kTopMergeAngle, u"top_merge_angle", 0, 0)
      .def(1.0471976)
      .range(0.0, 1.5707964)
      .ui(kMapPoles, TYPE_SPINNER, {100, 101})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE)
      .tooltip(126);
  b.param<TYPE_ANGLE>(kBottomMergeAngle, u"bottom_merge_angle", 0, 0)
      .def(1.0471976)
      .range(0.0, 1.5707964)
      .ui(kMapPoles, TYPE_SPINNER, {102, 103})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE)
      .tooltip(127);
}

// P_AUTO_CONSTRUCT lets MakeAutoParamBlocks create the block in the helper's constructor, and the
// 0 after the flags is the reference it is held in. Clone replaces that same reference 0.
ParamBlockDesc2 theBlock(0, u"KaloStereoscopic Parameters", 0, &theHelperDesc,
                         P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0, declare);

// Built at the first request and kept for the life of the module. The function numbers 0 to 3 are
// what _dispatch_fn passes on to dispatchNodeListFunction, so a change of numbering has to be made
// on both sides.
FPInterfaceDesc& interfaceDesc() {
  static FPInterfaceDesc* d = [] {
    auto* desc = new FPInterfaceDesc(kHelperInterface, u"KaloStereoscopicHelper", 0, &theHelperDesc, FP_MIXIN);
    desc->AppendProperty(u"excludeList", 0, 1, TYPE_INODE_TAB);
    desc->AppendProperty(u"includeList", 2, 3, TYPE_INODE_TAB);
    return desc;
  }();
  return *d;
}

// The notifications hand back the pointer given at registration, which is the helper itself. The
// destructor has to unregister with the same function and pointer for the pair to match.
void onPreRender(void* param, NotifyInfo*) { static_cast<StereoscopicHelper*>(param)->preRender(); }
void onPostRender(void* param, NotifyInfo*) { static_cast<StereoscopicHelper*>(param)->RenderEnd(0); }

// The conversion drops the fraction towards zero: 160.9 becomes 160, and -0.5 becomes 0.
TimeValue hostTime(double time) { return TimeValue(time); }

KUtils::Vector toVector(const Point3& p) { return KUtils::Vector(p.x, p.y, p.z); }
Point3 toPoint(const KUtils::Vector& v) { return Point3(v.x, v.y, v.z); }

// A node's object transform as a camera frame: its rows are the axes.
KUtils::Transform frameOf(const Matrix3& tm) {
  return KUtils::Transform(KUtils::Matrix(toVector(tm.GetRow(0)), toVector(tm.GetRow(1)), toVector(tm.GetRow(2))),
                           toVector(tm.GetTrans()));
}

// Looks beneath modifiers to the base object, so a camera with a modifier on it still counts. A
// null node or one without an object gives false.
bool showsCamera(INode* node) {
  Object* base = node ? node->FindBaseObject() : nullptr;
  return base && base->SuperClassID() == CAMERA_CLASS_ID;
}

}  // namespace

// Finds the two cameras of a node driven by a camera rig controller. Both outputs are cleared
// first and filled together at the end, so a caller sees either two camera nodes or two nulls,
// never one eye alone. A rig with one camera missing, or with something other than a camera in its
// place, is treated as no rig.
bool rigCameras(INode* node, INode*& left, INode*& right) {
  left = right = nullptr;
  Control* c = node ? node->GetTMController() : nullptr;
  if (!c || c->ClassID() != CAMERA_RIG_CONTROL_CLASS_ID) return false;
  IParamBlock2* b = c->GetParamBlock(0);
  if (!b) return false;
  INode* l = b->GetINode(kCameraRigLeft, 0, 0);
  INode* r = b->GetINode(kCameraRigRight, 0, 0);
  if (!showsCamera(l) || !showsCamera(r)) return false;
  left = l;
  right = r;
  return true;
}

ClassDesc2* helperClassDesc() { return &theHelperDesc; }

// Parameters as the render side reads them.
int StereoscopicParams::integer(ParamID id, double time) {
  IParamBlock2* b = helper->GetParamBlock(0);
  return b ? b->GetInt(id, hostTime(time)) : 0;
}
float StereoscopicParams::real(ParamID id, double time) {
  IParamBlock2* b = helper->GetParamBlock(0);
  return b ? b->GetFloat(id, hostTime(time)) : 0.0f;
}
float StereoscopicParams::getEyeDistance(double t) { return real(kEyeDistance, t); }
int StereoscopicParams::getSpecifyFocus(double t) { return integer(kSpecifyFocus, t); }
float StereoscopicParams::getFocusDistance(double t) { return real(kFocusDistance, t); }
int StereoscopicParams::getFocusMethod(double t) { return integer(kFocusMethod, t); }
int StereoscopicParams::getInterocularMethod(double t) { return integer(kInterocularMethod, t); }
float StereoscopicParams::getTopMergeAngle(double t) { return real(kTopMergeAngle, t); }
float StereoscopicParams::getBottomMergeAngle(double t) { return real(kBottomMergeAngle, t); }
int StereoscopicParams::getView(double t) { return integer(kView, t); }
int StereoscopicParams::getOutputLayout(double t) { return integer(kOutputLayout, t); }
int StereoscopicParams::getAdjustResolution(double t) { return integer(kAdjustResolution, t); }
int StereoscopicParams::getShadeMapMode(double t) { return integer(kShadeMapMode, t); }
float StereoscopicParams::getDepthSensitivity(double t) { return real(kDepthSensitivity, t); }
// The time is ignored: the flag is the one updateDeepOutput cached from the mode and the file
// name, not a parameter of the block.
int StereoscopicParams::getDeepOutput(double) { return helper->deepOutput(); }
int StereoscopicParams::getFloatOutput(double t) { return integer(kFloatOutput, t); }
int StereoscopicParams::getKlstCompression(double t) { return integer(kKlstCompression, t); }
int StereoscopicParams::getExrCompression(double t) { return integer(kExrCompression, t); }

// Copies the name as UTF-8 and returns its length in bytes without the terminator. A size below 1
// gives -1; a null buffer, a missing block or an empty name gives 0, so callers test for a result
// above 0. At most size - 1 bytes are copied: with a size of 8, a name of 20 bytes leaves 7 and
// the terminating zero.
int StereoscopicParams::getShadeMapFile(char* buffer, int size, double time) {
  if (size < 1) return -1;
  IParamBlock2* b = helper->GetParamBlock(0);
  const MCHAR* name = b ? b->GetStr(kShadeMapFile, hostTime(time)) : nullptr;
  if (!buffer) return 0;
  buffer[0] = 0;
  if (!name || !name[0]) return 0;
  const std::string utf8 = ToUTF8(name);
  const std::size_t n = std::min(utf8.size(), std::size_t(size - 1));
  std::memcpy(buffer, utf8.data(), n);
  buffer[n] = 0;
  return int(n);
}

FPInterfaceDesc* KaloStereoscopicHelperInterface::GetDesc() { return &interfaceDesc(); }

// The property calls work directly on the helper's exclusion list, which is not part of the
// parameter block, so the time plays no role.
FPStatus KaloStereoscopicHelperInterface::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* params) {
  return dispatchNodeListFunction(exclusionList(), fid, result, params, nullptr);
}

// Passes the call on to the camera that makes the rays and to the renderer's own camera. The two
// are the same object when no sampler stands between them, and the comparison keeps that object
// from being begun twice. The other three forwarding methods follow the same pattern.
void HelperCamera::renderBegin(KUtils::KaloRenderer* r) {
  if (target) target->renderBegin(r);
  if (own && own != target) own->renderBegin(r);
}
void HelperCamera::renderEnd(KUtils::KaloRenderer* r) {
  if (target) target->renderEnd(r);
  if (own && own != target) own->renderEnd(r);
}
void HelperCamera::frameBegin(KUtils::KaloRenderer* r) {
  if (target) target->frameBegin(r);
  if (own && own != target) own->frameBegin(r);
}
void HelperCamera::frameEnd(KUtils::KaloRenderer* r) {
  if (target) target->frameEnd(r);
  if (own && own != target) own->frameEnd(r);
}
// The renderer's own camera decides the exposure even when a sampler in front of it makes the
// rays. With neither camera set, a factor of 1 leaves the colours as they are.
KUtils::Color HelperCamera::getExposure() {
  if (own) return own->getExposure();
  return target ? target->getExposure() : KUtils::Color(1.0f);
}
// Sets the wrapped camera up on a copy of the frame that has one eye's size, then places the eyes
// from the result. Only the shutter times go back into the caller's frame, so the full image size
// there stays as it was.
void HelperCamera::frameSetup(KUtils::KaloRenderer* r, KUtils::KaloSequenceData& seq, KUtils::KaloFrameData& frame) {
  if (!target) return;
  // The wrapped camera sets its lens up for one eye's view.
  KUtils::KaloFrameData eye = frame;
  eye.width = eyeWidth;
  eye.height = eyeHeight;
  if (own && own != target) {
    // A sampler in front of the renderer's own camera: this renderer
    // places its cameras themselves, so the frame the sampler is set up
    // from says where the own camera stands and how far it sees.
    own->width = eyeWidth;
    own->height = eyeHeight;
    // A camera looks along its negative z axis, so the third row is the opposite of the forward
    // direction.
    eye.camToWorld.m = KUtils::Matrix(own->right, own->up, -own->forward);
    for (int i = 0; i < 3; i++) eye.camToWorld.offs[i] = double(own->position[i]);
    // The rows are orthonormal, so the transpose undoes the rotation and the offset is the rotated
    // position negated. A camera at (0, 0, 10) with unturned axes gets (0, 0, -10), which brings
    // its own position to the origin.
    const KUtils::Matrix toCamera = eye.camToWorld.m.transposed();
    const KUtils::Vector back = -(toCamera * own->position);
    for (int i = 0; i < 3; i++) eye.worldToCam.offs[i] = double(back[i]);
    eye.worldToCam.m = toCamera;
    eye.nearClip = float(own->clipNear);
    eye.farClip = float(own->clipFar);
    // The sampler takes the own camera's field of view before its frameSetup, which prepares the
    // rays from it.
    target->fov = own->fov;
  }
  target->frameSetup(r, seq, eye);
  if (own && own != target) own->frameSetup(r, seq, eye);
  // The eyes share one shutter: the interval a camera places (a physical
  // camera's) is the frame's, which the geometry is sampled over.
  frame.shutterOpen = eye.shutterOpen;
  frame.shutterClose = eye.shutterClose;
  target->width = eyeWidth;
  target->height = eyeHeight;
  // A rig's cameras are the eyes, where they stand at the frame's time.
  if (rigLeft && rigRight) {
    const TimeValue t = hostTime(frame.time);
    const KUtils::Transform left = frameOf(rigLeft->GetObjectTM(t)), right = frameOf(rigRight->GetObjectTM(t));
    setRig(&left, &right);
  } else {
    // Cleared on each frame without a rig, so that no transforms of an earlier rig stay in use.
    setRig(nullptr, nullptr);
  }
  // Has to follow the target's frameSetup and setRig, since it reads the position and axes of the
  // one and the eyes are computed from the other. The callback after it loads the shade map and
  // therefore finds the camera of this frame already placed.
  placeEyes();
  if (onFrameSetup) onFrameSetup(frame);
}

// Copies the centre camera's frame to this object and computes the transforms of both eyes from
// it. Without a target it leaves everything as it was.
void HelperCamera::placeEyes() {
  if (!target) return;
  // This is the overload that takes the size of an eye's image, not the one that forwards to the
  // wrapped cameras.
  frameBegin(eyeWidth, eyeHeight);
  KUtils::KaloCamera3& c = *target;
  // What the core reads of the render camera: the centre camera's frame.
  position = c.position;
  forward = c.forward;
  right = c.right;
  up = c.up;
  fov = c.fov;
  clipNear = c.clipNear;
  clipFar = c.clipFar;
  KaloStereo::FrameCamera fc;
  fc.cameraToWorld.m.f[0] = c.right;
  fc.cameraToWorld.m.f[1] = c.up;
  fc.cameraToWorld.m.f[2] = -c.forward;
  fc.cameraToWorld.offs = c.position;
  // The camera's axes are orthonormal: the inverse is the transpose.
  fc.worldToCamera.m = fc.cameraToWorld.m.transposed();
  fc.worldToCamera.offs = -(fc.worldToCamera.m * c.position);
  fc.width = eyeWidth;
  fc.height = eyeHeight;
  // The returned strings are warnings, not failures: rendering goes on, and they are dropped when
  // no log is set.
  for (const std::string& w : computeEyeTransforms(fc))
    if (log) log->warning("%s", w.c_str());
}

StereoscopicHelper::StereoscopicHelper() : parameters(std::make_unique<StereoscopicParams>(this)) {
  // Clears every flag of the list first, so that flag 6 is the only one set whatever the list
  // started with.
  handles.list.SetFlag(~ULONG(0), FALSE);
  handles.list.SetFlag(6);
  // Creates the parameter block. Whatever reads GetParamBlock(0) depends on this, so it comes
  // before the notifications are registered, since those lead to code that reads the block.
  theHelperDesc.MakeAutoParamBlocks(this);
  const KaloStereoIcon::StereoIconMesh& icon = KaloStereoIcon::buildStereoIconMesh();
  mesh = icon.mesh;
  RegisterNotification(onPreRender, this, NOTIFY_PRE_RENDER);
  RegisterNotification(onPostRender, this, NOTIFY_POST_RENDER);
}

StereoscopicHelper::~StereoscopicHelper() {
  // The dialog procedure outlives the helper, so its pointer must not be left behind. The
  // comparison leaves it alone when another helper's rollouts are open.
  if (theDlgProc.helper == this) theDlgProc.helper = nullptr;
  UnRegisterNotification(onPreRender, this, NOTIFY_PRE_RENDER);
  UnRegisterNotification(onPostRender, this, NOTIFY_POST_RENDER);
  // A render that has not opened yet must not reach a deleted helper.
  KUtils::removeRenderSettingsHook(this);
  // A sampler of a render whose end never came (the render end deletes it
  // and clears the pointer, so it is never deleted twice).
  releaseSampler();
}

ClassDesc2* StereoscopicHelper::getClassDesc() { return &theHelperDesc; }

namespace {

// The icon's visible edges; a pick with abortOnHit stops at the first hit.
void drawIconEdges(GraphicsWindow* gw, bool abortOnHit) {
  const KaloStereoIcon::StereoIconMesh& icon = KaloStereoIcon::buildStereoIconMesh();
  gw->startSegments();
  for (const auto& e : icon.edges) {
    Point3 seg[2] = {icon.mesh.getVert(e[0]), icon.mesh.getVert(e[1])};
    gw->segment(seg, 1);
    if (abortOnHit && gw->checkHitCode()) break;
  }
  gw->endSegments();
}

}  // namespace

namespace {

class StereoscopicCreateCallback final : public CreateMouseCallBack {
 public:
  // A single click places the helper: moving with point 0 drags the position along, and the click
  // fixes it and ends the creation. Only the translation is written, so the orientation the host
  // supplies is kept.
  int proc(ViewExp* vpt, int msg, int point, int, IPoint2 m, Matrix3& mat) override {
    if (msg == MOUSE_ABORT) return CREATE_ABORT;
    if (!vpt) return CREATE_CONTINUE;
    IPoint2 snapped;
    if (msg == MOUSE_FREEMOVE) {
      vpt->SnapPreview(m, snapped, nullptr, SNAP_IN_3D);
      return CREATE_CONTINUE;
    }
    if ((msg == MOUSE_POINT || msg == MOUSE_MOVE) && point == 0) {
      mat.SetTrans(vpt->SnapPoint(m, snapped, nullptr, SNAP_IN_3D));
      return msg == MOUSE_POINT ? CREATE_STOP : CREATE_CONTINUE;
    }
    return CREATE_CONTINUE;
  }
};

StereoscopicCreateCallback& createCallback() {
  // One callback serves all helpers. It has no members, so one creation leaves nothing behind for
  // the next.
  static StereoscopicCreateCallback cb;
  return cb;
}

}  // namespace

CreateMouseCallBack* StereoscopicHelper::GetCreateMouseCallBack() { return &createCallback(); }

namespace {

constexpr Class_ID kPhysicalCameraClassId(0x405e3fee, 0x4f6513be);
constexpr Class_ID kRendererClassId(0x73bab286, 0x77f8fd0c);

// The distance the eyes focus at: the helper's own, a physical camera's
// focus distance, the renderer's depth-of-field focus, else the camera's
// target distance.
float coneFocus(TimeValue t, IParamBlock2* b, CameraObject* camera) {
  if (b->GetInt(kSpecifyFocus, t)) return b->GetFloat(kFocusDistance, t);
  if (camera->ClassID() == kPhysicalCameraClassId)
    if (IParamBlock2* p = camera->GetParamBlock(0))
      if (p->GetInt(7, t)) return p->GetFloat(6, t);
  if (Interface* ip = GetCOREInterface())
    if (Renderer* r = ip->GetProductionRenderer(false))
      if (r->ClassID() == kRendererClassId)
        if (IParamBlock2* p = r->GetParamBlockByID(10))
          if (p->GetInt(11, t) && !p->GetInt(56, t)) return p->GetFloat(12, t);
  // The host narrows this interval to the time the answer holds for. It is dropped because the
  // cones are computed anew at each call.
  Interval valid = FOREVER;
  return camera->GetTDist(t, valid);
}

}  // namespace

// Value 0 shows the cones while the helper is selected, 1 shows them always, and anything else
// hides them. Deep output hides them whatever the setting.
bool StereoscopicHelper::conesShown(TimeValue t, INode* node) {
  IParamBlock2* b = GetParamBlock(0);
  if (deep || !b) return false;
  switch (b->GetInt(kShowCameraCones, t)) {
    case 0: return node && node->Selected();
    case 1: return true;
    default: return false;
  }
}

// Computes the line between the eyes and the viewing pyramids for one camera, in world space.
// False means that there is no block or that the node is not a camera, and the caller then leaves
// the result out.
bool StereoscopicHelper::eyeCones(TimeValue t, INode* cameraNode, EyeCones& out) {
  IParamBlock2* b = GetParamBlock(0);
  INode *leftCamera = nullptr, *rightCamera = nullptr;
  if (b && rigCameras(cameraNode, leftCamera, rightCamera)) {
    // A rig: the line between the cameras the view shows, no cones.
    const Point3 centre = cameraNode->GetObjectTM(t).GetTrans();
    const Point3 l = leftCamera->GetObjectTM(t).GetTrans(), r = rightCamera->GetObjectTM(t).GetTrans();
    const int view = b->GetInt(kView, t);
    // With both eyes shown the line runs from the left to the right camera. For a single eye the
    // rig's own position stands in for the camera that is not shown.
    out.eyeSegment[0] = view == KaloStereo::viewRight ? centre : l;
    out.eyeSegment[1] = view == KaloStereo::viewLeft ? centre : r;
    out.cones.clear();
    return true;
  }
  Object* base = cameraNode ? cameraNode->FindBaseObject() : nullptr;
  if (!b || !base || base->SuperClassID() != CAMERA_CLASS_ID) return false;
  auto* camera = static_cast<CameraObject*>(base);
  const int view = b->GetInt(kView, t), method = b->GetInt(kInterocularMethod, t);
  const int focusMethod = b->GetInt(kFocusMethod, t);
  const float d = b->GetFloat(kEyeDistance, t), e = d * 0.5f;
  // left and right are the ends of the drawn line along the camera's x axis, while shift moves the
  // centre the eyes are built around. For an eye distance of 6.5, the default method gives -3.25
  // and 3.25 with no shift. Method 1 gives -6.5 and 0 with a shift of -3.25, and method 2 gives 0
  // and 6.5 with a shift of 3.25. In the last two, one eye stays on the camera.
  float left = 0.0f, right = 0.0f, shift = 0.0f;
  if (method == 1) {
    left = -d;
    shift = -e;
  } else if (method == 2) {
    right = d;
    shift = e;
  } else {
    left = -e;
    right = e;
  }
  // A single view draws only its half of the line: the end of the other eye falls back to the
  // camera's own position.
  if (view == KaloStereo::viewRight) left = 0.0f;
  if (view == KaloStereo::viewLeft) right = 0.0f;
  const Matrix3 tm = cameraNode->GetObjectTM(t);
  out.eyeSegment[0] = Point3(left, 0.0f, 0.0f) * tm;
  out.eyeSegment[1] = Point3(right, 0.0f, 0.0f) * tm;

  Interval valid = FOREVER;
  const float fov = camera->GetFOV(t, valid);
  const float F = coneFocus(t, b, camera);
  // Length of the pyramids. With a focus method other than 0, it is the slanted distance from an
  // eye to the focus point on the centre axis: for e = 3.25 and F = 200 that is about 200.03. With
  // method 0 the eyes use F itself.
  const float L = focusMethod != 0 ? std::sqrt(e * e + F * F) : F;
  // Half the width of the pyramid's base: the tangent of half the angle times the length. The
  // height follows from the aspect ratio, so at a length of 200, a 90 degree view and an aspect of
  // 2, w is 200 and h is 100.
  const float w = std::tan(fov * 0.5f) * L;
  Interface* ip = GetCOREInterface();
  const float aspect = ip ? ip->GetRendImageAspect() : 1.0f;
  const float h = w / aspect;
  KUtils::Transform centre = frameOf(tm);
  // The shift goes along the camera's own x axis, so it follows the camera's rotation. It is
  // applied before the eyes are derived, because both are placed at a distance of e from this
  // centre.
  centre.offs = centre.offs + centre.m.f[0] * shift;
  KUtils::Transform eyes[2];
  KUtils::leftEyeTransform(centre, e, focusMethod, F, eyes[0]);
  KUtils::rightEyeTransform(centre, e, focusMethod, F, eyes[1]);
  // The corners go round the rectangle in order, because Display draws them as one closed line. In
  // another order the base would show its diagonals.
  const KUtils::Vector corners[4] = {KUtils::Vector(w, h, -L), KUtils::Vector(w, -h, -L), KUtils::Vector(-w, -h, -L),
                                     KUtils::Vector(-w, h, -L)};
  out.cones.clear();
  for (int i = 0; i < 2; i++) {
    if ((i == 0 && view == KaloStereo::viewRight) || (i == 1 && view == KaloStereo::viewLeft)) continue;
    EyeCones::Cone c;
    c.eye = toPoint(eyes[i].offs);
    for (int k = 0; k < 4; k++) c.corners[k] = toPoint(eyes[i].transformPoint(corners[k]));
    out.cones.push_back(c);
  }
  return true;
}

// Collects the cones of the cameras shown in all viewports, not only in the one being drawn. Two
// viewports that look through the same camera give two equal entries.
std::vector<EyeCones> StereoscopicHelper::viewportCones(TimeValue t, INode* node, bool invalidate) {
  std::vector<EyeCones> all;
  Interface* ip = GetCOREInterface();
  if (!ip || !conesShown(t, node)) return all;
  // Starts as done when the caller asked for no invalidation or there is no node to invalidate, so
  // the check in the loop is skipped.
  bool invalidated = !invalidate || !node;
  for (int i = 0; i < ip->getNumViewports(); i++) {
    INode* camera = ip->GetViewExpAt(i).GetViewCamera();
    if (!camera) continue;
    if (!invalidated) {
      INode *left = nullptr, *right = nullptr;
      const bool rig = rigCameras(camera, left, right);
      // A selected camera may be on the move, and the cones drawn for it belong to this helper's
      // node, so the helper's area is marked for redrawing. For a rig either eye's camera counts.
      // Once per call is enough, whatever the number of viewports.
      if (camera->Selected() || (rig && (left->Selected() || right->Selected()))) {
        node->InvalidateRect(t);
        invalidated = true;
      }
    }
    EyeCones c;
    if (eyeCones(t, camera, c)) all.push_back(c);
  }
  return all;
}

// Needs sequence to be set, and without it clears both pointers. Only the nodes are kept here;
// where they stand is read for each frame in HelperCamera::frameSetup.
void StereoscopicHelper::findRigCameras() {
  INode *left = nullptr, *right = nullptr;
  rigCameras(sequence ? sequence->cameraNode : nullptr, left, right);
  stereo.rigLeft = left;
  stereo.rigRight = right;
}

int StereoscopicHelper::Display(TimeValue t, INode* node, ViewExp* vpt, int) {
  if (!node || !vpt || !vpt->getGW()) return 0;
  GraphicsWindow* gw = vpt->getGW();
  // The limits belong to the window and are shared with whatever is drawn next, so they are put
  // back before the return. The depth buffer setting is carried over into the helper's own limits.
  const DWORD limits = gw->getRndLimits();
  gw->setRndLimits(0x200101 | (limits & GW_Z_BUFFER));
  gw->setTransform(HelperIcon::iconTransform(t, node, vpt));
  if (node->Selected()) {
    gw->setColor(LINE_COLOR, GetUIColor(COLOR_SELECTION));
  } else if (!node->IsFrozen()) {
    // The wire colour is packed with red in the lowest byte, then green, then blue: 0x0000ff gives
    // (1, 0, 0). A frozen node reaches neither branch and is drawn in the colour already set on
    // the window.
    const DWORD w = node->GetWireColor();
    gw->setColor(LINE_COLOR, float(w & 0xff) / 255.0f, float((w >> 8) & 0xff) / 255.0f,
                 float((w >> 16) & 0xff) / 255.0f);
  }
  drawIconEdges(gw, false);
  const std::vector<EyeCones> cones = viewportCones(t, node, true);
  if (!cones.empty()) {
    // The cones are in world space already, so the icon's transform has to be replaced by the
    // identity.
    gw->setTransform(Matrix3());
    for (const EyeCones& c : cones) {
      Point3 segment[2] = {c.eyeSegment[0], c.eyeSegment[1]};
      gw->polyline(2, segment, nullptr, FALSE, nullptr);
      for (const EyeCones::Cone& cone : c.cones) {
        Point3 base[4] = {cone.corners[0], cone.corners[1], cone.corners[2], cone.corners[3]};
        gw->polyline(4, base, nullptr, TRUE, nullptr);
        for (const Point3& corner : cone.corners) {
          Point3 edge[2] = {cone.eye, corner};
          gw->polyline(2, edge, nullptr, FALSE, nullptr);
        }
      }
    }
  }
  gw->setRndLimits(limits);
  return 1;
}

// Only the icon is drawn for picking: a click on a cone does not select the helper.
int StereoscopicHelper::HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) {
  if (!node || !vpt) return 0;
  return HelperIcon::pickDrawing(type, crossing, p, vpt, false, [&] {
    GraphicsWindow* gw = vpt->getGW();
    gw->setTransform(HelperIcon::iconTransform(t, node, vpt));
    drawIconEdges(gw, (flags & HIT_ABORTONHIT) != 0);
  });
}

void StereoscopicHelper::GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) {
  box.Init();
  if (!node) return;
  const Matrix3 tm = HelperIcon::iconTransform(t, node, vpt);
  // With this bit set the icon counts as a single point, so its size, which depends on the
  // viewport, does not widen the box. The cones below are added either way.
  if (GetExtendedDisplay() & 0x20) {
    box += tm.GetTrans();
  } else {
    const KaloStereoIcon::StereoIconMesh& icon = KaloStereoIcon::buildStereoIconMesh();
    for (int i = 0; i < icon.mesh.getNumVerts(); i++) box += icon.mesh.getVert(i) * tm;
  }
  for (const EyeCones& c : viewportCones(t, node)) {
    box += c.eyeSegment[0];
    box += c.eyeSegment[1];
    for (const EyeCones::Cone& cone : c.cones)
      for (const Point3& p : cone.corners) box += p;
  }
}

void StereoscopicHelper::GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) {
  box.Init();
  if (!node) return;
  const KaloStereoIcon::StereoIconMesh& icon = KaloStereoIcon::buildStereoIconMesh();
  const Point3 at = node->GetObjectTM(t).GetTrans();
  // Scale of the icon at the node's position in this viewport. With a non-scaling size of 1 and a
  // world width of 720 the factor is 2. Without a viewport the icon's box is taken at its modelled
  // size.
  const float s = vpt ? vpt->NonScalingObjectSize() * vpt->GetVPWorldWidth(at) / 360.0f : 1.0f;
  box += icon.boxMin * s;
  box += icon.boxMax * s;
  const std::vector<EyeCones> cones = viewportCones(t, node);
  if (cones.empty()) return;
  // viewportCones answers in world space while this box is in the node's space, so each point goes
  // through the inverse transform. The matrix is computed only when there are cones.
  const Matrix3 toNode = Inverse(node->GetObjectTM(t));
  for (const EyeCones& c : cones) {
    box += c.eyeSegment[0] * toNode;
    box += c.eyeSegment[1] * toNode;
    for (const EyeCones::Cone& cone : c.cones)
      for (const Point3& p : cone.corners) box += p * toNode;
  }
}

// Opens the rollouts. If one is still open the call does nothing, so no map is created over
// another and lost.
void StereoscopicHelper::BeginEditParams(IObjParam* ip, ULONG, Animatable*) {
  IParamBlock2* b = GetParamBlock(0);
  if (!b || maps[0] || maps[1] || maps[2]) return;
  editing = ip;
  // Set before the maps are created, because their opening messages already go to this procedure.
  theDlgProc.helper = this;
  // A dialog missing from the module gives a null map, which EndEditParams and
  // applyShadeMapEnables both allow for.
  auto fromResource = [&](MapID map, int dialog, const MCHAR* title) {
    const win32::DialogResource* r = win32::FindDialogResource(KaloHostEntry::moduleHandle(), UINT(dialog));
    if (!r) return static_cast<IParamMap2*>(nullptr);
    return CreateCPParamMap2(map, b, ip, KaloHostEntry::moduleHandle(), reinterpret_cast<const DLGTEMPLATE*>(r->bytes),
                             title, 0, &theDlgProc, nullptr, 4000);
  };
  maps[kMapMain] = fromResource(kMapMain, 197, u"KaloStereoscopic Parameters");
  // No title when the string is not there.
  const MSTR shadeMapTitle = MaxSDK::GetResourceStringAsMSTR(KaloHostEntry::moduleHandle(), 117);
  maps[kMapShadeMap] = fromResource(kMapShadeMap, 198, shadeMapTitle.data());
  // Comes before the generator, which builds the dialog from the block and its description.
  KUtils::initPBlockDesc(b->GetDesc());
  if (DLGTEMPLATE* t = KUtils::Pb2TemplateGenerator::GenerateTemplate(kMapPoles, b, u"panoramic pole merging", 108)) {
    maps[kMapPoles] = CreateCPParamMap2(kMapPoles, b, ip, KaloHostEntry::moduleHandle(), t, u"panoramic pole merging",
                                        0, nullptr, nullptr, 4000);
    // The template is needed only while the map is created and is released here, inside the branch
    // that obtained it.
    KUtils::Pb2TemplateGenerator::ReleaseDlgTemplate(t);
  }
}

// The maps are destroyed while the procedure still has its helper, and each pointer is cleared so
// that the next BeginEditParams passes its check.
void StereoscopicHelper::EndEditParams(IObjParam*, ULONG, Animatable*) {
  for (IParamMap2*& m : maps) {
    if (m) DestroyCPParamMap2(m);
    m = nullptr;
  }
  if (theDlgProc.helper == this) theDlgProc.helper = nullptr;
  editing = nullptr;
}

// Enables the shade map controls that fit the mode. Mode 0 turns them all off, mode 1 leaves the
// file, its browse button and the float output, and mode 2 leaves the file, its button, the
// exclusion list and the depth sensitivity. A map passed in is used in place of the stored one;
// with neither the call does nothing, as when a script changes the mode while no rollout is open.
void StereoscopicHelper::applyShadeMapEnables(IParamMap2* opening) {
  IParamBlock2* b = GetParamBlock(0);
  IParamMap2* m = opening ? opening : maps[kMapShadeMap];
  if (!b || !m) return;
  const int mode = b->GetInt(kShadeMapMode, 0);
  auto control = [&](int id, bool on) {
    // The buttons and labels are no parameters, so they are switched as plain windows. A control
    // missing from the dialog is skipped.
    if (HWND c = GetDlgItem(m->GetHWnd(), id)) EnableWindow(c, on ? TRUE : FALSE);
  };
  control(1402, mode == 2);
  control(1023, mode == 2);
  control(1401, mode != 0);
  control(1024, mode != 0);
  m->Enable(kShadeMapFile, mode != 0 ? TRUE : FALSE);
  m->Enable(kFloatOutput, mode == 1 ? TRUE : FALSE);
  m->Enable(kDepthSensitivity, mode == 2 ? TRUE : FALSE);
}

bool StereoscopicHelper::browseShadeMapFile() {
  IParamBlock2* b = GetParamBlock(0);
  if (!b) return false;
  // Zero filled, and at most 511 characters are copied in, so the text the dialog starts from is
  // always terminated.
  WCHAR path[512] = {};
  if (const MCHAR* current = b->GetStr(kShadeMapFile, 0)) {
    const MSTR text(current);
    const std::size_t n = std::min<std::size_t>(text.Length(), 511);
    std::copy(text.data(), text.data() + n, path);
  }
  OPENFILENAMEW ofn;
  Interface* ip = GetCOREInterface();
  ofn.hwndOwner = ip ? ip->GetMAXHWnd() : nullptr;
  // The filter is a list of name and pattern pairs, each ended by a zero. The written zero after
  // the last pattern and the literal's own make the two that end the list.
  ofn.lpstrFilter =
      u"Kalo shade map files (*.klsm)\0*.klsm\0Kalo deep image files (*.klst)\0*.klst\0OpenEXR deep image files "
      u"(*.exr)\0*.exr\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = path;
  ofn.nMaxFile = 512;
  ofn.lpstrTitle = u"Choose shademap file(s)";
  ofn.lpstrDefExt = u"klsm";
  ofn.Flags = 0;
  if (!GetOpenFileNameW(&ofn)) return false;
  std::string chosen = MSTR(path).ToUTF8();
  KUtils::useSlashes(chosen);
  // Setting the parameter raises the change message through which NotifyRefChanged works out the
  // deep output flag again, so it is not done here.
  b->SetValue(kShadeMapFile, 0, MSTR::FromUTF8(chosen).data());
  if (IParamMap2* m = maps[kMapShadeMap]) m->Invalidate(kShadeMapFile);
  return true;
}

// The list is not a parameter, so no change message comes from the block. The dependents are told
// here, and only when the dialog was confirmed.
bool StereoscopicHelper::editExclusionList() {
  Interface* ip = GetCOREInterface();
  if (!ip || !ip->DoExclusionListDialog(&handles.list, FALSE)) return false;
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  return true;
}

BaseInterface* StereoscopicHelper::GetInterface(Interface_ID id) {
  // The cast matters: the interface is one of several bases, and its address within the object can
  // differ from the helper's own.
  if (id == kHelperInterface) return static_cast<KaloStereoscopicHelperInterface*>(this);
  return CBaseComponent::GetInterface(id);
}

Animatable* StereoscopicHelper::SubAnim(int i) { return i == 0 ? GetParamBlock(0) : nullptr; }
MSTR StereoscopicHelper::SubAnimName(int i) { return i == 0 ? MSTR(u"KaloStereoscopic Parameters") : MSTR(u"<?}"); }

// Passes changes of the helper's own block on to its dependents and ignores messages from other
// targets. A new shade map mode changes both the enabled controls and the deep output flag, a new
// file name only the flag. This covers changes from scripts as well as from the rollouts.
RefResult StereoscopicHelper::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message,
                                               BOOL) {
  IParamBlock2* b = GetParamBlock(0);
  if (!b || target != b) return REF_SUCCEED;
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  if (message == REFMSG_CHANGE) {
    const ParamID id = b->LastNotifyParamID();
    if (id == kShadeMapMode) applyShadeMapEnables();
    if (id == kShadeMapMode || id == kShadeMapFile) updateDeepOutput();
  }
  return REF_SUCCEED;
}

RefTargetHandle StereoscopicHelper::Clone(RemapDir& remap) {
  auto* copy = new StereoscopicHelper();
  // The constructor has already given the copy a block with default values; this replaces it with
  // the clone of the original's.
  copy->ReplaceReference(0, remap.CloneRef(GetReference(0)));
  BaseClone(this, copy, remap);
  // The copy renders the same objects from the shade map.
  copy->handles.list = handles.list;
  // The flag is derived from the block, and the constructor ran before the cloned block was in
  // place, so it has to be worked out again.
  copy->updateDeepOutput();
  return copy;
}

// Derives the cached flag from the mode and file name at time 0. It has to run whenever either may
// have changed: after an edit, a clone or a load. The cones, the settings and the frame size all
// read the flag and not the parameters.
void StereoscopicHelper::updateDeepOutput() {
  char name[1024];
  parameters->getShadeMapFile(name, int(sizeof name), 0.0);
  deep = KaloStereo::deepOutputFlag(parameters->getShadeMapMode(0.0), name);
}

// Writes the version in a chunk of its own, then a data chunk that holds the base class's data
// followed by the exclusion list. Load recognises this layout by the version chunk coming first,
// so nothing may be written before it. Chunks that were opened are closed on an error too.
IOResult StereoscopicHelper::Save(ISave* isave) {
  isave->BeginChunk(kChunkVersion);
  const int v = 1;
  ULONG nb = 0;
  IOResult r = isave->Write(&v, 4, &nb);
  isave->EndChunk();
  if (r != IO_OK) return r;
  isave->BeginChunk(kChunkData);
  r = CBaseComponent::Save(isave);
  if (r == IO_OK) {
    isave->BeginChunk(kChunkExclList);
    r = handles.list.Save(isave);
    isave->EndChunk();
  }
  isave->EndChunk();
  return r;
}

// Reads chunks until the enclosing one ends. The list comes either as a table of names, which the
// host turns into nodes, or as a saved list. Chunks of other kinds are skipped. IO_END is the
// normal way out and is reported as success.
IOResult StereoscopicHelper::loadExclList(ILoad* iload) {
  IOResult r;
  while ((r = iload->OpenChunk()) == IO_OK) {
    IOResult c = IO_OK;
    if (iload->CurChunkID() == kChunkNameTab) {
      NameTab names;
      c = names.Load(iload);
      if (c == IO_OK)
        if (Interface* ip = GetCOREInterface()) ip->ConvertNameTabToExclList(&names, &handles.list);
    } else if (iload->CurChunkID() == kChunkExclList) {
      c = handles.list.Load(iload);
    }
    iload->CloseChunk();
    if (c != IO_OK) return c;
  }
  return r == IO_END ? IO_OK : r;
}

IOResult StereoscopicHelper::Load(ILoad* iload) {
  // Stays 0 when the scene has no version chunk, and proc uses that to tell the old layout from
  // the new one.
  loadedVersion = 0;
  // The parameter values may not be complete until the whole scene is loaded, so what depends on
  // them waits for proc.
  iload->RegisterPostLoadCallback(this, 5);
  if (iload->PeekNextChunkID() != kChunkVersion) {
    // Older scenes: the reference data and the list follow directly.
    IOResult r = CBaseComponent::Load(iload);
    if (r != IO_OK) return r;
    return loadExclList(iload);
  }
  IOResult r;
  while ((r = iload->OpenChunk()) == IO_OK) {
    IOResult c = IO_OK;
    if (iload->CurChunkID() == kChunkVersion) {
      int v = 0;
      ULONG nb = 0;
      c = iload->Read(&v, 4, &nb);
      if (c == IO_OK) loadedVersion = v;
    } else if (iload->CurChunkID() == kChunkData) {
      c = CBaseComponent::Load(iload);
      // The list's chunk lies inside the data chunk, after the base class's data, so it has to be
      // read before CloseChunk leaves that chunk.
      if (c == IO_OK) c = loadExclList(iload);
    }
    iload->CloseChunk();
    if (c != IO_OK) return c;
  }
  return r == IO_END ? IO_OK : r;
}

void StereoscopicHelper::proc(ILoad*) {
  // Scenes from before the version chunk rendered a shade map at the
  // doubled resolution.
  IParamBlock2* b = GetParamBlock(0);
  if (b && loadedVersion <= 0 && b->GetInt(kShadeMapMode, 0) != 0) b->SetValue(kAdjustResolution, 0, TRUE);
  updateDeepOutput();
}

// Only an enabled helper asks to take part in the render. The hook is set before the render opens,
// and the sequence itself is changed later, in setupSequence.
void StereoscopicHelper::preRender() {
  IParamBlock2* b = GetParamBlock(0);
  if (!b || !b->GetInt(kEnabled, 0)) return;
  KUtils::addRenderSettingsHook(this);
}

// Takes the settings once for the whole render, at time 0, so an animated value does not change
// the stored settings from frame to frame.
KaloStereo::StereoSettings StereoscopicHelper::readSettings() {
  KaloStereoscopicParametersBase& p = *parameters;
  KaloStereo::StereoSettings s;
  s.view = p.getView(0);
  s.shadeMapMode = p.getShadeMapMode(0);
  s.deepOutput = deep;
  s.outputLayout = p.getOutputLayout(0);
  // Adjusting the resolution makes room for two images, so it counts only when both eyes are
  // rendered; a single view drops the setting.
  s.adjustResolution = s.view == KaloStereo::viewBoth ? p.getAdjustResolution(0) : 0;
  s.eyeDistance = p.getEyeDistance(0);
  s.specifyFocus = p.getSpecifyFocus(0) != 0;
  s.focusDistance = p.getFocusDistance(0);
  s.focusMethod = p.getFocusMethod(0);
  s.interocularMethod = p.getInterocularMethod(0);
  s.topMergeAngle = p.getTopMergeAngle(0);
  s.bottomMergeAngle = p.getBottomMergeAngle(0);
  s.leftShiftX = p.getLeftShiftX(0);
  s.leftShiftY = p.getLeftShiftY(0);
  s.rightShiftX = p.getRightShiftX(0);
  s.rightShiftY = p.getRightShiftY(0);
  return s;
}

// Puts the helper in front of the sequence's camera and starts the shade map export or reuse. What
// RenderEnd has to restore is saved before anything is changed.
void StereoscopicHelper::setupSequence(KUtils::KaloSequenceData& seq) {
  // Already in front (a second call for the same render): what was saved
  // stays.
  if (seq.camera == &stereo) return;
  // Set before installCamera and findRigCameras, which both reach the camera node through it. It
  // is set even if the helper then stays out of the render, and RenderEnd writes back the values
  // just saved.
  sequence = &seq;
  savedFilter = seq.imageFilter;
  savedCamera = seq.camera;
  savedCameraType = seq.cameraType;
  // A helper in no scene leaves the render monoscopic.
  MyEnumProc inScene;
  DoEnumDependents(&inScene);
  if (!inScene.found) return;
  // The settings come first because the branches below and the later frame setup read them from
  // the stereo camera.
  stereo.setSettings(readSettings());
  installCamera(seq);
  findRigCameras();
  resizePending = true;
  savedDof = seq.dofOn;
  if (stereo.getSettings().shadeMapMode == KaloStereo::shadeMapRender) {
    // The centre view goes to the map through the export, which stands
    // first in the region-done chain.
    exporter.setup(&seq, this, -1);
    seq.regionDone.insert(seq.regionDone.begin(), &exporter);
    exporting = true;
    if (deep) {
      // Registering creates the two channels whose indices the exporter is given next, so these
      // lines can't be swapped.
      depthRange.registerIn(seq, -1);
      exporter.setDeepChannels(depthRange.depthChannelIndex(), depthRange.weightChannelIndex());
    } else {
      // Each pixel's surfaces hold only its own samples, made by pinhole
      // rays.
      seq.imageFilter = &boxFilter;
      seq.dofOn = 0;
    }
  } else if (stereo.getSettings().shadeMapMode == KaloStereo::shadeMapUse) {
    // The handles are built from the node list before the reuse is registered, since the exclusion
    // is answered from them.
    handles.build();
    reuse.setExclusion(this);
    reuse.registerIn(seq);
    reusing = true;
    // The map depends on the frame number, so it is loaded at each frame's setup, after the eyes
    // are placed. RenderEnd removes the callback again.
    stereo.onFrameSetup = [this](KUtils::KaloFrameData& frame) { loadShadeMap(frame); };
  }
}

// Puts the stereo camera into the sequence, with target as the camera that makes the rays and own
// as the renderer's camera. For a type 0 camera both are the same object. For another type a
// sampler is the target and own stays behind it. Without any camera, both are the sampler or the
// pinhole fallback.
void StereoscopicHelper::installCamera(KUtils::KaloSequenceData& seq) {
  if (seq.camera == &stereo) return;
  // Gives back a sampler still held from before, because the pointer to it is overwritten below.
  releaseSampler();
  KUtils::KaloCamera3* own = seq.camera;
  KUtils::KaloCamera3* wrapped = seq.camera;
  // The renderer's camera makes rays of type 0 itself; for another type,
  // or without a camera, the renderer's sampler of that type makes them,
  // and where it has none the pinhole of the frame does.
  if (!own || seq.cameraType != 0) {
    wrapped = KUtils::newDefaultCameraSampler(seq.cameraType, isRenderCameraOrtho(), own);
    stereo.ownsSampler = wrapped != nullptr;
    if (!wrapped) wrapped = &stereo.fallback;
  }
  if (!own) own = wrapped;
  stereo.target = wrapped;
  stereo.own = own;
  stereo.install(wrapped, seq.cameraType);
  // The core reads the render camera's frame and clipping from the camera
  // it is handed.
  stereo.position = own->position;
  stereo.forward = own->forward;
  stereo.right = own->right;
  stereo.up = own->up;
  stereo.fov = own->fov;
  stereo.clipNear = own->clipNear;
  stereo.clipFar = own->clipFar;
  seq.camera = &stereo;
  // The stereo camera now makes the rays itself, whatever the type was. The original type is kept
  // in savedCameraType.
  seq.cameraType = 0;
}

// Deletes the sampler if this helper created one. The flag is cleared first, so a second call does
// nothing, and own is cleared too when it pointed to the same object. The renderer's own camera
// and the fallback are not deleted.
void StereoscopicHelper::releaseSampler() {
  if (!stereo.ownsSampler) return;
  stereo.ownsSampler = false;
  if (!stereo.target) return;
  KUtils::deleteDefaultCameraSampler(stereo.target);
  if (stereo.own == stereo.target) stereo.own = nullptr;
  stereo.target = nullptr;
}

// Answers 0 for a view without a camera node as well as for an object that is not a camera. The
// camera is evaluated at time 0.
int StereoscopicHelper::isRenderCameraOrtho() {
  INode* node = sequence ? sequence->cameraNode : nullptr;
  if (!node) return 0;
  Object* obj = node->EvalWorldState(0).obj;
  if (!obj || obj->SuperClassID() != CAMERA_CLASS_ID) return 0;
  return static_cast<CameraObject*>(obj)->IsOrtho() ? 1 : 0;
}

// Loads the map of one frame for the reuse. The target's frame has to be set up already, which is
// why this runs from the onFrameSetup callback.
void StereoscopicHelper::loadShadeMap(KUtils::KaloFrameData& frame) {
  if (!reusing || !stereo.target) return;
  const KaloStereo::StereoSettings& s = stereo.getSettings();
  float tolerance = parameters->getDepthSensitivity(0);
  // Side by side without adjusting, each eye's pixels are twice as wide as
  // the map's.
  if (s.view == KaloStereo::viewBoth && s.outputLayout == KaloStereo::layoutSideBySide && !s.adjustResolution)
    tolerance *= 2.0f;
  std::string path;
  // An empty path is still handed to load, so the reuse hears of each frame, including one without
  // a file name.
  if (!getShadeMapPath(frame.frameNumber, path)) path.clear();
  reuse.load(path.c_str(), tolerance, *stereo.target, frame, sequence ? sequence->log : nullptr);
}

bool StereoscopicHelper::getShadeMapPath(int frame, std::string& out) {
  char name[2048];
  if (parameters->getShadeMapFile(name, int(sizeof(name)), 0) <= 0) return false;
  return KaloStereo::makeShadeMapFileName(name, frame, out);
}

// Gives the frame its output size and the cameras the size of one eye's image. Does nothing when
// setupSequence left the camera out, since target is null then.
void StereoscopicHelper::adjustFrameSize(KUtils::KaloFrameData& frame) {
  if (!sequence || !stereo.target) return;
  const KaloStereo::StereoSettings& s = stereo.getSettings();
  // Each eye sees the share of the image as the user set it that the
  // layout gives it.
  const KaloStereo::OutputSize eye = KaloStereo::sequenceImageSize(s, frame.width, frame.height);
  // The size is decided on the first frame after the camera was put in;
  // the renderer describes every frame afresh, so later frames are given
  // the same size again.
  if (resizePending) {
    // The image keeps its size when the sequence has a frame buffer of its own or the output is
    // deep. The eyes still get their share of it.
    resized = !sequence->ownFrameBuffer && !deep;
    if (resized) adjustedSize = KaloStereo::frameOutputSize(s, frame.width, frame.height);
  }
  resizePending = false;
  // The eye's size was taken from the frame before this point. Taken afterwards, it would be
  // worked out from an already adjusted size.
  if (resized) {
    frame.width = adjustedSize.width;
    frame.height = adjustedSize.height;
  }
  stereo.eyeWidth = eye.width;
  stereo.eyeHeight = eye.height;
  stereo.target->width = eye.width;
  stereo.target->height = eye.height;
  stereo.log = sequence->log;
  if (exporting) {
    KaloStereo::ShadeMapCamera cam;
    // The saved type is used because installCamera has set the sequence's own to 0.
    cam.projection = savedCameraType;
    cam.fovRadians = stereo.target->fov;
    // Clipping counts as on when either plane restricts the view: near 0 with far 1000 turns it
    // on, while near 0 with far 1e18 leaves it off.
    cam.clipOn = stereo.target->clipNear > 0.0 || stereo.target->clipFar < 1.0e18;
    cam.nearClip = float(stereo.target->clipNear);
    cam.farClip = float(stereo.target->clipFar);
    exporter.setCamera(cam);
    depthRange.setCamera(stereo.target->position, stereo.target->forward);
  }
}

// Undoes what setupSequence did, in the block for the export, the one for the reuse and the part
// common to both. It can be reached more than once for a render; the first call clears sequence
// and later ones return at once.
int StereoscopicHelper::RenderEnd(TimeValue) {
  if (!sequence) return 1;
  if (exporting) {
    auto& chain = sequence->regionDone;
    // Takes the exporter out wherever it now stands in the chain, since other entries may have
    // been added around it.
    chain.erase(std::remove(chain.begin(), chain.end(), &exporter), chain.end());
    exporter.reset();
    depthRange.reset();
    exporter.setDeepChannels(-1, -1);
    // Restored only here because only the export turns depth of field off.
    sequence->dofOn = savedDof;
    exporting = false;
  }
  if (reusing) {
    reuse.reset();
    stereo.onFrameSetup = nullptr;
    reusing = false;
  }
  // The sequence's own camera again (not the sampler or fallback that made
  // the rays: the sequence must hold nothing of the helper's).
  sequence->camera = savedCamera;
  sequence->cameraType = savedCameraType;
  sequence->imageFilter = savedFilter;
  // Has to come before target is cleared, because the sampler is found through that pointer.
  releaseSampler();
  stereo.target = nullptr;
  stereo.own = nullptr;
  stereo.install(nullptr, 0);
  stereo.rigLeft = stereo.rigRight = nullptr;
  sequence = nullptr;
  return 1;
}

}  // namespace KaloStereoscopic
