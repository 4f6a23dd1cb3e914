// The dome camera: a free host camera that renders an equidistant fish-eye
// onto the ellipse inscribed in the image, the angle from the view axis
// growing with the distance from the image centre. The object is also the
// render-side camera the renderer asks it for.
#pragma once

#include <array>
#include <vector>

#include "kalo/camera.h"
#include "max/core/classdesc.h"
#include "max/params/iparamb2.h"
#include "max/scene/camera.h"
#include "max/ui/mouseproc.h"

class IParamMap2;

namespace KaloDomeCamera {

constexpr Class_ID kClassId(0x1d04418d, 0x4e486c84);
constexpr float kTargetDistance = 100.0f;
constexpr float kFarDistance = 1e6f;

enum ParamId : ParamID { kFlipX = 0, kFlipY = 1, kFov = 2 };

// The camera-space direction (looking along -z) of image position (x, y)
// of a width x height image: the ellipse inscribed in the image spans the
// field of view; its centre looks along -z.
KUtils::Vector domeDirection(double x, double y, int width, int height, float fov, bool flipX, bool flipY);

class KaloCamera : public GenCamera, public KUtils::KaloCamera3 {
 public:
  static constexpr const MCHAR* kClassName = u"KaloDomeCamera";
  static constexpr Class_ID kClassID = kClassId;
  static constexpr SClass_ID kSuperClassID = CAMERA_CLASS_ID;
  static constexpr const MCHAR* kCategory = u"Kalo";

  KaloCamera();
  IParamBlock2* pblock = nullptr;

  // Host object.
  Class_ID ClassID() override { return kClassId; }
  void GetClassName(MSTR& s) override { s = kClassName; }
  const MCHAR* GetObjectName() override { return kClassName; }
  void* GetInterface(ULONG id) override;
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
  void SetReference(int i, RefTargetHandle t) override;
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override { return i == 0 ? pblock : nullptr; }
  MSTR SubAnimName(int i) override;
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override { return pblock && pblock->ID() == id ? pblock : nullptr; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage, BOOL) override;
  RefTargetHandle Clone(RemapDir& remap) override;
  Interval ObjectValidity(TimeValue t) override { return pblock ? pblock->GetValidity(t) : FOREVER; }
  void GetLocalBoundBox(TimeValue, INode*, ViewExp*, Box3& box) override;
  void GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
  int Display(TimeValue t, INode* node, ViewExp* vpt, int flags) override;
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
  void SetExtendedDisplay(int flags) override {
    GenCamera::SetExtendedDisplay(flags);
    extendedDisplay = flags;
  }
  GenCamera* NewCamera(int) override { return new KaloCamera(); }
  CreateMouseCallBack* GetCreateMouseCallBack() override;

  // Host camera.
  RefResult EvalCameraState(TimeValue t, Interval& valid, CameraState* cs) override;
  void SetOrtho(BOOL) override {}
  BOOL IsOrtho() override { return FALSE; }
  void SetFOV(TimeValue t, float f) override;
  float GetFOV(TimeValue t, Interval& valid) override;
  void SetTDist(TimeValue, float) override {}
  float GetTDist(TimeValue, Interval&) override { return kTargetDistance; }
  int GetManualClip() override { return 0; }
  void SetManualClip(int) override {}
  float GetClipDist(TimeValue, int which, Interval&) override { return which == CAM_HITHER_CLIP ? 0.0f : kFarDistance; }
  void SetClipDist(TimeValue, int, float) override {}
  void SetEnvRange(TimeValue, int, float) override {}
  float GetEnvRange(TimeValue, int which, Interval&) override { return which == ENV_NEAR_RANGE ? 0.0f : kFarDistance; }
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
  int Type() override { return 0; }

  // Render-side camera.
  int getScreenRay(double x, double y, double time, float u1, float u2, KUtils::KaloScreenRay& ray) override;
  int getScreenRayBunch(KUtils::KaloRayBunch& bunch) override;
  void frameBegin(KUtils::KaloRenderer* renderer) override;
  void frameSetup(KUtils::KaloRenderer* renderer, KUtils::KaloSequenceData&, KUtils::KaloFrameData&) override {
    frameBegin(renderer);
  }

  // The frame's values (frameBegin).
  float frameFov = 0.7853982f;
  int frameFlipX = 0, frameFlipY = 0;
  int creating = 0;
  int extendedDisplay = 0;

 private:
  // The world direction of image position (x, y) in this frame.
  KUtils::Vector worldDirection(double x, double y) const;
  IParamMap2* paramMap = nullptr;
  KUtils::KaloRenderer* renderer = nullptr;
};

// The viewport icon: a box and a lens, half a turn about x, 16 vertices and
// 24 triangles (their first two edges shown).
const std::vector<Point3>& iconVertices();
const std::vector<std::array<int, 3>>& iconTriangles();
// The icon's scale in a viewport at a world point.
float iconScale(ViewExp* vpt, const Point3& at);

ClassDesc2* domeCameraClassDesc();

}  // namespace KaloDomeCamera
