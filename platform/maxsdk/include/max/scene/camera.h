#pragma once
// Cameras: objects whose evaluation at a time is a camera state (projection,
// field of view, target distance, clipping planes, environment ranges).
// GenCamera is what the host's own cameras and camera plug-ins answer; the
// host's free and target cameras keep every value in one parameter block
// (reference 0), so that each is animatable, saved and described by name.
//
// FreeCamera "FreeCamera", TargetCamera "TargetCamera" (aimed by its node's
// look-at transform; its target distance is the distance to the target
// node), TargetObject "Target" (the helper a target node shows). Block
// parameters: "fov" (radians, animatable), "fovType", "orthoProjection",
// "targetDistance" (world, animatable; a free camera's), "clipManually",
// "nearclip", "farclip", "nearrange", "farrange" (world, animatable),
// "showHorizon", "showCone", "showRanges".
#include "max/scene/object.h"

class Control;

// Camera types (GenCamera::Type): aimed by their own transform, or at a
// target node.
constexpr int FREE_CAMERA = 0;
constexpr int TARGETED_CAMERA = 1;
// Selectors of the clipping distances: the near plane, anything else the far.
constexpr int CAM_HITHER_CLIP = 1;
constexpr int CAM_YON_CLIP = 2;
// Selectors of the environment ranges: near 0, anything else far.
constexpr int ENV_NEAR_RANGE = 0;
constexpr int ENV_FAR_RANGE = 1;
// What the field of view spans: the width, the height or the diagonal.
constexpr int FOV_W = 0;
constexpr int FOV_H = 1;
constexpr int FOV_D = 2;

constexpr Class_ID FREE_CAMERA_CLASS_ID(0x6b503001, 0x00000000);
constexpr Class_ID TARGET_CAMERA_CLASS_ID(0x6b503002, 0x00000000);
constexpr Class_ID TARGET_OBJECT_CLASS_ID(0x6b503003, 0x00000000);

// A camera at a time. Angles in radians, distances in world units.
struct CameraState {
  BOOL isOrtho = FALSE;
  float fov = 0.0f;
  float tdist = 0.0f;
  BOOL horzLine = FALSE;
  int manualClip = FALSE;
  float hither = 0.0f;
  float yon = 0.0f;
  float nearRange = 0.0f;
  float farRange = 0.0f;
};

class KMAX_API CameraObject : public Object {
 public:
  SClass_ID SuperClassID() override { return CAMERA_CLASS_ID; }
  ObjectState Eval(TimeValue) override { return ObjectState(this); }
  void InitNodeName(MSTR& s) override { s = u"Camera"; }
  int IsRenderable() override { return FALSE; }

  // The state at t into *cs; `valid` narrows to the span over which it holds.
  virtual RefResult EvalCameraState(TimeValue t, Interval& valid, CameraState* cs) = 0;
  virtual void SetOrtho(BOOL b) = 0;
  virtual BOOL IsOrtho() = 0;
  virtual void SetFOV(TimeValue t, float f) = 0;
  virtual float GetFOV(TimeValue t, Interval& valid) = 0;
  virtual void SetTDist(TimeValue t, float f) = 0;
  virtual float GetTDist(TimeValue t, Interval& valid) = 0;
  virtual int GetManualClip() = 0;
  virtual void SetManualClip(int onOff) = 0;
  virtual float GetClipDist(TimeValue t, int which, Interval& valid) = 0;
  virtual void SetClipDist(TimeValue t, int which, float val) = 0;
  virtual void SetEnvRange(TimeValue t, int which, float f) = 0;
  virtual float GetEnvRange(TimeValue t, int which, Interval& valid) = 0;
  virtual void SetEnvDisplay(BOOL b, int notify = TRUE) = 0;
  virtual BOOL GetEnvDisplay() = 0;
  // The render aperture or the view changed: cameras that derive their
  // field of view from it recompute it.
  virtual void RenderApertureChanged(TimeValue) {}
  virtual void UpdateTargDistance(TimeValue, INode*) {}
};

// The host's camera base: types, display switches and the field of view's
// controller on top of the camera state.
class KMAX_API GenCamera : public CameraObject {
 public:
  // A new host camera of the type (FREE_CAMERA or TARGETED_CAMERA).
  virtual GenCamera* NewCamera(int type);
  virtual void SetConeState(int s) = 0;
  virtual int GetConeState() = 0;
  virtual void SetHorzLineState(int s) = 0;
  virtual int GetHorzLineState() = 0;
  virtual void Enable(int) {}
  virtual BOOL SetFOVControl(Control* c) = 0;
  virtual Control* GetFOVControl() = 0;
  virtual void SetFOVType(int ft) = 0;
  virtual int GetFOVType() = 0;
  virtual int Type() = 0;
  virtual void SetType(int) {}
};

// A new host camera (FreeCamera or TargetCamera); the caller holds it by
// reference (a node).
KMAX_API GenCamera* NewDefaultCamera(int type);
// The host's target helper, what a camera's or light's target node shows.
KMAX_API Object* CreateTargetObject();

// The node among `obj`'s dependents that shows it (the first), or null.
KMAX_API INode* FindNodeOfObject(ReferenceTarget* obj);
