// The host's cameras: a free camera aimed by its node's transform and a
// target camera aimed at a target node by its look-at transform, both
// keeping their values in one animatable parameter block; and the target
// helper their target nodes show.
#include "max/scene/camera.h"

#include "blockobject.h"
#include "max/scene/control.h"
#include "max/scene/inode.h"

namespace {
// Ids of the camera block. Both camera classes share them, so HostCamera reads either block the
// same way.
enum {
  cam_fov,
  cam_fovType,
  cam_ortho,
  cam_tdist,
  cam_clip,
  cam_near,
  cam_far,
  cam_nearRange,
  cam_farRange,
  cam_horizon,
  cam_cone,
  cam_ranges
};

// Angles stay inside (0, pi): a field of view of 0 or a half turn has no
// projection.
constexpr double kMinFov = 0.0001, kMaxFov = 3.1414;
constexpr double kMaxDist = 1.0e9;

// One class for both cameras. type_ decides what Type() reports and whether the target distance
// may come from a target node; everything else is read from the block.
class HostCamera : public BlockObject<GenCamera> {
 public:
  HostCamera(BlockObjectClassDesc* cd, int type) : BlockObject(cd), type_(type) {}

  // Collects the camera at time t through the getters below. Each animatable value is read with
  // the same `valid`, so the interval ends up covering the whole state and not just the last value
  // read. A null `cs` fails before anything is touched.
  RefResult EvalCameraState(TimeValue t, Interval& valid, CameraState* cs) override {
    if (!cs) return REF_FAIL;
    cs->isOrtho = IsOrtho();
    cs->fov = GetFOV(t, valid);
    cs->tdist = GetTDist(t, valid);
    cs->horzLine = GetHorzLineState();
    cs->manualClip = GetManualClip();
    cs->hither = GetClipDist(t, CAM_HITHER_CLIP, valid);
    cs->yon = GetClipDist(t, CAM_YON_CLIP, valid);
    cs->nearRange = GetEnvRange(t, ENV_NEAR_RANGE, valid);
    cs->farRange = GetEnvRange(t, ENV_FAR_RANGE, valid);
    return REF_SUCCEED;
  }
  Interval ObjectValidity(TimeValue t) override {
    // Starts as wide as possible and is narrowed by the evaluation; the state itself is thrown
    // away. For a target camera this includes the validity of the two node transforms.
    Interval valid = FOREVER;
    CameraState cs;
    EvalCameraState(t, valid, &cs);
    return valid;
  }
  // Switches like this one are not animatable, so they are written at time 0, and any non-zero
  // input is stored as 1.
  void SetOrtho(BOOL b) override { set(cam_ortho, 0, b ? 1 : 0); }
  BOOL IsOrtho() override { return integer(cam_ortho) != 0; }
  void SetFOV(TimeValue t, float f) override { set(cam_fov, t, f); }
  float GetFOV(TimeValue t, Interval& valid) override { return real(cam_fov, t, valid); }
  void SetTDist(TimeValue t, float f) override { set(cam_tdist, t, f); }
  // A target camera's distance is the distance to its target node, where
  // it has one; otherwise the block's.
  float GetTDist(TimeValue t, Interval& valid) override {
    // Both transforms are read with `valid`, so moving either node limits the interval. With the
    // camera at the origin and the target at (0, 30, 40) the result is 50, whatever the block
    // says. SetTDist still writes the block, and that value counts again once there is no target.
    if (type_ == TARGETED_CAMERA)
      if (INode* node = FindNodeOfObject(this))
        if (INode* target = node->GetTarget())
          return Length(target->GetNodeTM(t, &valid).GetTrans() - node->GetNodeTM(t, &valid).GetTrans());
    return real(cam_tdist, t, valid);
  }
  int GetManualClip() override { return integer(cam_clip); }
  void SetManualClip(int onOff) override { set(cam_clip, 0, onOff ? 1 : 0); }
  float GetClipDist(TimeValue t, int which, Interval& valid) override {
    // Any `which` other than CAM_HITHER_CLIP means the far plane; the setter below chooses the
    // same way, so a value is read back from where it was written.
    return real(which == CAM_HITHER_CLIP ? cam_near : cam_far, t, valid);
  }
  void SetClipDist(TimeValue t, int which, float val) override {
    set(which == CAM_HITHER_CLIP ? cam_near : cam_far, t, val);
  }
  void SetEnvRange(TimeValue t, int which, float f) override {
    set(which == ENV_NEAR_RANGE ? cam_nearRange : cam_farRange, t, f);
  }
  float GetEnvRange(TimeValue t, int which, Interval& valid) override {
    // Same rule for the environment ranges: anything but ENV_NEAR_RANGE is the far one.
    return real(which == ENV_NEAR_RANGE ? cam_nearRange : cam_farRange, t, valid);
  }
  void SetEnvDisplay(BOOL b, int) override { set(cam_ranges, 0, b ? 1 : 0); }
  BOOL GetEnvDisplay() override { return integer(cam_ranges) != 0; }

  void SetConeState(int s) override { set(cam_cone, 0, s ? 1 : 0); }
  int GetConeState() override { return integer(cam_cone); }
  void SetHorzLineState(int s) override { set(cam_horizon, 0, s ? 1 : 0); }
  int GetHorzLineState() override { return integer(cam_horizon); }
  // Reports failure when there is no block to take the controller.
  BOOL SetFOVControl(Control* c) override { return pblock2 && pblock2->SetController(cam_fov, 0, c, FALSE); }
  Control* GetFOVControl() override { return pblock2 ? pblock2->GetController(cam_fov) : nullptr; }
  void SetFOVType(int ft) override { set(cam_fovType, 0, ft); }
  int GetFOVType() override { return integer(cam_fovType); }
  int Type() override { return type_; }

  void GetLocalBoundBox(TimeValue, INode*, ViewExp*, Box3& box) override {
    // The icon: a body behind the lens, looking down -Z.
    box.Init();
    // The box is 10 units wide and high and reaches 15 units back along +Z, the same at any time
    // and for any node.
    box += Point3(-5.0f, -5.0f, 0.0f);
    box += Point3(5.0f, 5.0f, 15.0f);
  }
  RefTargetHandle Clone(RemapDir& remap) override { return cloneBlockObject<HostCamera>(remap); }

 private:
  int type_;
};

// Has no parameter block and no values of its own; a camera uses the transform of the node that
// shows it, not this object.
class TargetObject : public HelperObject {
 public:
  Class_ID ClassID() override { return TARGET_OBJECT_CLASS_ID; }
  void GetClassName(MSTR& s) override { s = u"Target"; }
  const MCHAR* GetObjectName() override { return u"Target"; }
  void InitNodeName(MSTR& s) override { s = u"Target"; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  // There is nothing to copy beyond the base data, but the remap entry is still needed so that
  // other references to this object in the same clone find the copy.
  RefTargetHandle Clone(RemapDir& remap) override {
    auto* o = new TargetObject();
    BaseClone(this, o, remap);
    remap.AddEntry(this, o);
    return o;
  }
};

// As with the other host objects, the makers convert to Animatable* first, the type Create's
// callers cast back from.
BlockObjectClassDesc freeCameraDesc(u"FreeCamera", CAMERA_CLASS_ID, FREE_CAMERA_CLASS_ID, u"Standard",
                                    [](BlockObjectClassDesc* cd) -> void* {
                                      return static_cast<Animatable*>(new HostCamera(cd, FREE_CAMERA));
                                    });
BlockObjectClassDesc targetCameraDesc(u"TargetCamera", CAMERA_CLASS_ID, TARGET_CAMERA_CLASS_ID, u"Standard",
                                      [](BlockObjectClassDesc* cd) -> void* {
                                        return static_cast<Animatable*>(new HostCamera(cd, TARGETED_CAMERA));
                                      });
// The descriptor is not passed on, since the target has no block to be made from it.
BlockObjectClassDesc targetObjectDesc(u"Target", HELPER_CLASS_ID, TARGET_OBJECT_CLASS_ID, u"",
                                      [](BlockObjectClassDesc*) -> void* {
                                        return static_cast<Animatable*>(new TargetObject());
                                      });

// The layout of both camera blocks. Each def and range belongs to the param before it in the
// chain, so a new parameter must not be put between a param and its def. Angles are in radians:
// the default field of view, 0.7853982, is 45 degrees.
void cameraBlock(ParamBlockDesc2& b) {
  b.param<TYPE_ANGLE>(cam_fov, u"fov", P_ANIMATABLE, 0)
      .def(0.7853982)
      .range(kMinFov, kMaxFov)
      .param<TYPE_INT>(cam_fovType, u"fovType", 0, 0)
      .def(FOV_W)
      .range(FOV_W, FOV_D)
      .param<TYPE_BOOL>(cam_ortho, u"orthoProjection", 0, 0)
      .def(FALSE)
      .param<TYPE_WORLD>(cam_tdist, u"targetDistance", P_ANIMATABLE, 0)
      .def(160.0)
      .range(0.0, kMaxDist)
      .param<TYPE_BOOL>(cam_clip, u"clipManually", 0, 0)
      .def(FALSE)
      .param<TYPE_WORLD>(cam_near, u"nearclip", P_ANIMATABLE, 0)
      .def(1.0)
      .range(0.0, kMaxDist)
      .param<TYPE_WORLD>(cam_far, u"farclip", P_ANIMATABLE, 0)
      .def(1000.0)
      .range(0.0, kMaxDist)
      .param<TYPE_WORLD>(cam_nearRange, u"nearrange", P_ANIMATABLE, 0)
      .def(0.0)
      .range(0.0, kMaxDist)
      .param<TYPE_WORLD>(cam_farRange, u"farrange", P_ANIMATABLE, 0)
      .def(1000.0)
      .range(0.0, kMaxDist)
      .param<TYPE_BOOL>(cam_horizon, u"showHorizon", 0, 0)
      .def(FALSE)
      .param<TYPE_BOOL>(cam_cone, u"showCone", 0, 0)
      .def(FALSE)
      .param<TYPE_BOOL>(cam_ranges, u"showRanges", 0, 0)
      .def(FALSE);
}
// Two blocks from one layout, because a block description belongs to a single descriptor. They are
// defined after the descriptors whose addresses they take.
ParamBlockDesc2 freeCameraBlock(0, u"Camera parameters", 0, &freeCameraDesc, P_AUTO_CONSTRUCT, 0, cameraBlock);
ParamBlockDesc2 targetCameraBlock(0, u"Camera parameters", 0, &targetCameraDesc, P_AUTO_CONSTRUCT, 0, cameraBlock);

struct Registrar {
  Registrar() {
    ClassDirectory& dir = ClassDirectory::GetInstance();
    for (ClassDesc* cd : {static_cast<ClassDesc*>(&freeCameraDesc), static_cast<ClassDesc*>(&targetCameraDesc),
                          static_cast<ClassDesc*>(&targetObjectDesc)})
      dir.AddClass(cd, MSTR(u"host"));
  }
} registrar;

// Walks up from an object to a node showing it. For a camera under a modifier stack, the camera's
// dependent is a derived object whose base is the camera, so the search goes on from that derived
// object, whose own dependent is the node.
INode* findNode(ReferenceTarget* obj, int depth) {
  if (!obj || depth > 8) return nullptr;
  for (int i = 0; i < obj->NumDependents(); ++i) {
    ReferenceMaker* dep = obj->GetDependent(i);
    if (auto* n = dynamic_cast<INode*>(dep)) {
      // A node can depend on an object in some other role, so being a dependent is not enough: the
      // object must be the one the node shows. With several instances the first in dependent order
      // wins.
      if (n->GetObjectRef() == obj) return n;
    } else if (auto* d = dynamic_cast<Object*>(dep); d && d->FindBaseObject() == obj) {
      // Through the derived objects of a modifier stack.
      if (INode* n = findNode(d, depth + 1)) return n;
    }
  }
  return nullptr;
}
}  // namespace

GenCamera* GenCamera::NewCamera(int type) { return NewDefaultCamera(type); }

GenCamera* NewDefaultCamera(int type) {
  // Any type other than TARGETED_CAMERA gives a free camera.
  BlockObjectClassDesc& cd = type == TARGETED_CAMERA ? targetCameraDesc : freeCameraDesc;
  return static_cast<GenCamera*>(static_cast<Animatable*>(cd.Create(FALSE)));
}

// The caller gets a bare object; placing it in a node is up to the caller.
Object* CreateTargetObject() { return new TargetObject(); }

INode* FindNodeOfObject(ReferenceTarget* obj) { return findNode(obj, 0); }
