// The physical camera as a host camera object: its values in one parameter
// block (reference 0), and at once the render-side camera the renderer's
// camera source asks for through GetInterface.
#pragma once

#include "max/core/classdesc.h"
#include "max/params/iparamb2.h"
#include "max/scene/camera.h"
#include "physcamera/physicalcamera.h"

namespace KaloPhysicalCamera {

constexpr Class_ID kClassId(0x405e3fee, 0x4f6513be);
// The chunk holding the object's file version.
constexpr USHORT kVersionChunk = 0x0300;
constexpr int kFileVersion = 2;
// The length of a scene unit in metres that the camera's node may give;
// outside these a metre.
constexpr double kMinMetresPerUnit = 1e-9, kMaxMetresPerUnit = 1e9;

// Parameter ids of the block (id 0). Lengths of the lens (film width,
// focal length) in millimetres, distances in scene units, angles in
// degrees; the shutter in frames.
enum ParamId : ParamID {
  kFilmWidth = 0,
  kFocalLength = 1,
  kFNumber = 2,
  kZoomFactor = 3,
  kDistortion = 4,
  kTargetDistance = 5,
  kFocusDistance = 6,
  kSpecifyFocus = 7,
  kTargeted = 8,
  kVignetting = 11,
  kLensTilt = 18,
  kUseBlades = 20,
  kBladesNumber = 21,
  kBladesRotation = 22,
  kCenterBias = 23,
  kAnisotropy = 24,
  kDistortionType = 28,
  kLensTiltAuto = 29,
  kClipOn = 32,
  kClipNear = 33,
  kClipFar = 34,
  kVignettingAmount = 39,
  kLensHorTilt = 40,
  kHorizontalShift = 41,
  kVerticalShift = 42,
  kSpecifyFov = 47,
  kFov = 48,
  kOpticalVignetting = 49,
  // What this camera keeps beyond the host's own camera: the shutter in
  // frames about the frame's time, and a colour the exposure is multiplied
  // by.
  kShutterDuration = 101,
  kShutterFrameOffset = 102,
  kShutterPlacement = 103,
  kExposureColor = 104,
};

class KaloCamera : public GenCamera, public KUtils::PhysicalCameraSampler {
 public:
  // Scripts make the camera; the create panel does not list it.
  static constexpr const MCHAR* kClassName = u"KaloPhysicalCamera";
  static constexpr Class_ID kClassID = kClassId;
  static constexpr SClass_ID kSuperClassID = CAMERA_CLASS_ID;
  static constexpr const MCHAR* kCategory = u"Kalo";
  static constexpr int kIsPublic = 0;
  KaloCamera();
  IParamBlock2* pblock2 = nullptr;
  int fileVersion = kFileVersion;

  // Host object.
  Class_ID ClassID() override { return kClassId; }
  void GetClassName(MSTR& s) override { s = u"KaloPhysicalCamera"; }
  const MCHAR* GetObjectName() override { return u"KaloPhysicalCamera"; }
  void InitNodeName(MSTR& s) override { s = u"KaloCam"; }
  void* GetInterface(ULONG id) override;
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock2 : nullptr; }
  void SetReference(int i, RefTargetHandle t) override;
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override { return i == 0 ? pblock2 : nullptr; }
  MSTR SubAnimName(int i) override;
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock2 : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override;
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  RefTargetHandle Clone(RemapDir& remap) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  Interval ObjectValidity(TimeValue t) override;
  void GetLocalBoundBox(TimeValue, INode*, ViewExp*, Box3& box) override;

  // Host camera.
  RefResult EvalCameraState(TimeValue t, Interval& valid, CameraState* cs) override;
  void SetOrtho(BOOL) override {}
  BOOL IsOrtho() override { return FALSE; }
  void SetFOV(TimeValue t, float f) override;
  float GetFOV(TimeValue t, Interval& valid) override;
  void SetTDist(TimeValue t, float f) override;
  float GetTDist(TimeValue t, Interval& valid) override;
  int GetManualClip() override;
  void SetManualClip(int onOff) override;
  float GetClipDist(TimeValue t, int which, Interval& valid) override;
  void SetClipDist(TimeValue t, int which, float val) override;
  void SetEnvRange(TimeValue, int, float) override {}
  float GetEnvRange(TimeValue, int, Interval&) override { return 0.0f; }
  void SetEnvDisplay(BOOL, int) override {}
  BOOL GetEnvDisplay() override { return FALSE; }
  void SetConeState(int) override {}
  int GetConeState() override { return 0; }
  void SetHorzLineState(int) override {}
  int GetHorzLineState() override { return 0; }
  BOOL SetFOVControl(Control* c) override;
  Control* GetFOVControl() override;
  void SetFOVType(int) override {}
  int GetFOVType() override { return 0; }
  int Type() override;
  void SetType(int type) override;

  // Render-side camera: the lens of the block at a time (ticks).
  void computeParams(double time, KUtils::PhysicalCameraParams& record, KUtils::KaloRenderer* renderer,
                     float focalOverride) override;
  int shutterPlacement(const KUtils::KaloSequenceData&) override;
  int clipMode() override;
  float clipNearAt(double time) override;
  float clipFarAt(double time) override;
  double timeUnitsPerFrame() override;
  double metresPerSceneUnit() override;
  double secondsPerTimeUnit() override { return 1.0 / 4800.0; }

 private:
  float real(ParamID id, TimeValue t, Interval& valid);
  int integer(ParamID id, TimeValue t, Interval& valid);
  // The distance to the target node when the camera is targeted and has
  // one, else the block's target distance.
  float targetDistance(TimeValue t, Interval& valid);
};

ClassDesc2* cameraClassDesc();

}  // namespace KaloPhysicalCamera
