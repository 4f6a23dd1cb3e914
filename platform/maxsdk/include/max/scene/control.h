#pragma once
// Controllers: the objects that give an animated value at a time. Keyframe
// controllers for float, int, colour, point and point4 values; the default
// transform controller (position, Euler rotation, scale), the look-at
// controller of targeted cameras and lights; and the host's animate mode.
#include <vector>

#include "max/core/quat.h"
#include "max/core/reference.h"

class INode;

// Super classes of controllers (the value kind they answer).
constexpr SClass_ID CTRL_FLOAT_CLASS_ID = 0x00009003;
constexpr SClass_ID CTRL_MATRIX3_CLASS_ID = 0x00009008;
constexpr SClass_ID CTRL_POINT3_CLASS_ID = 0x0000900B;
constexpr SClass_ID CTRL_POSITION_CLASS_ID = 0x0000900C;
constexpr SClass_ID CTRL_ROTATION_CLASS_ID = 0x0000900D;
constexpr SClass_ID CTRL_SCALE_CLASS_ID = 0x0000900E;
constexpr SClass_ID CTRL_INTEGER_CLASS_ID = 0x00009013;
constexpr SClass_ID CTRL_POINT4_CLASS_ID = 0x00009022;

// Host controller classes.
constexpr Class_ID KEY_FLOAT_CLASS_ID(0x4b430001, 0x00000000);
constexpr Class_ID KEY_INT_CLASS_ID(0x4b430002, 0x00000000);
constexpr Class_ID KEY_POINT3_CLASS_ID(0x4b430003, 0x00000000);
constexpr Class_ID KEY_COLOR_CLASS_ID(0x4b430004, 0x00000000);
constexpr Class_ID KEY_POINT4_CLASS_ID(0x4b430005, 0x00000000);
constexpr Class_ID KEY_POSITION_CLASS_ID(0x4b430006, 0x00000000);
constexpr Class_ID KEY_SCALE_CLASS_ID(0x4b430007, 0x00000000);
constexpr Class_ID EULER_ROTATION_CLASS_ID(0x4b430008, 0x00000000);
constexpr Class_ID PRS_CONTROL_CLASS_ID(0x4b430009, 0x00000000);
constexpr Class_ID LOOKAT_CONTROL_CLASS_ID(0x4b43000a, 0x00000000);

// How GetValue/SetValue treat the value: absolute, or (transform
// controllers) relative to the parent matrix passed in.
enum GetSetMethod { CTRL_ABSOLUTE = 0, CTRL_RELATIVE = 1 };

// Interpolation between keys. Step holds a key's value up to the next key;
// smooth is a cubic through the keys with Catmull-Rom slopes, flat at the
// first and last key.
enum KeyInterpolation { KEY_STEP = 0, KEY_LINEAR = 1, KEY_SMOOTH = 2 };

constexpr DWORD TRACK_DOALL = 0x0001;

class KMAX_API Control : public ReferenceTarget {
 public:
  // The value at `t` into *val (float, int, Point3, Color, Point4, Quat or
  // Matrix3 by the controller's kind); `valid` is narrowed to the span over
  // which the value stays what it is at t. A relative matrix read multiplies
  // the local transform onto the parent matrix in *val.
  virtual void GetValue(TimeValue t, void* val, Interval& valid, GetSetMethod method = CTRL_ABSOLUTE) = 0;
  // In animate mode sets a key at t. Otherwise a controller without keys
  // takes the value as its constant; with keys, the key at t changes, or
  // every key moves by the same amount when there is none at t.
  virtual void SetValue(TimeValue t, void* val, int commit = 1, GetSetMethod method = CTRL_ABSOLUTE) = 0;
  virtual Interval GetValidity(TimeValue t);

  virtual int NumKeys() { return 0; }
  virtual TimeValue GetKeyTime(int) { return 0; }
  virtual BOOL IsKeyAtTime(TimeValue t, DWORD flags = 0);
  virtual BOOL IsAnimated() { return NumKeys() > 0; }
  virtual void DeleteKeyAtTime(TimeValue) {}
  void DeleteKeys(DWORD flags) override;
  virtual int GetInterpolation() { return KEY_LINEAR; }
  virtual void SetInterpolation(int) {}
  virtual BOOL IsLeaf() { return TRUE; }
  // Copies the value and keys of `from` (a controller of the same kind).
  virtual void Copy(Control* from);

  // Transform controllers.
  virtual Control* GetPositionController() { return nullptr; }
  virtual Control* GetRotationController() { return nullptr; }
  virtual Control* GetScaleController() { return nullptr; }
  virtual Control* GetRollController() { return nullptr; }
  virtual BOOL SetPositionController(Control*) { return FALSE; }
  virtual BOOL SetRotationController(Control*) { return FALSE; }
  virtual BOOL SetScaleController(Control*) { return FALSE; }
  // Look-at: the node the transform points at.
  virtual INode* GetTarget() { return nullptr; }
  virtual RefResult SetTarget(INode*) { return REF_FAIL; }
};

// New controllers; the caller holds them by reference.
KMAX_API Control* NewDefaultFloatController();
KMAX_API Control* NewDefaultIntController();
KMAX_API Control* NewDefaultPoint3Controller();
KMAX_API Control* NewDefaultColorController();
KMAX_API Control* NewDefaultPoint4Controller();
KMAX_API Control* NewDefaultPositionController();
KMAX_API Control* NewDefaultRotationController();
KMAX_API Control* NewDefaultScaleController();
KMAX_API Control* NewDefaultMatrix3Controller();
// A look-at transform: position and roll of its own, the node's -Z axis
// towards the target, its Y axis as near the world Z as the aim allows.
KMAX_API Control* CreateLookatControl();

// The host's animate mode: while it is on, value changes set keys.
KMAX_API void AnimateOn();
KMAX_API void AnimateOff();
KMAX_API BOOL Animating();
// Nestable: suspends animate mode (value changes set no keys).
KMAX_API void SuspendAnimate();
KMAX_API void ResumeAnimate();

// Suspends animate mode for the scope.
class AnimateSuspend {
 public:
  AnimateSuspend() { SuspendAnimate(); }
  ~AnimateSuspend() { ResumeAnimate(); }
  AnimateSuspend(const AnimateSuspend&) = delete;
  AnimateSuspend& operator=(const AnimateSuspend&) = delete;
};
