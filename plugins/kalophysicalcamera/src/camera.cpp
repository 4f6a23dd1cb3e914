#include "camera.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "kalo/ids.h"
#include "max/core/interface.h"
#include "max/core/interval.h"
#include "max/io/isave.h"
#include "max/scene/inode.h"

namespace KaloPhysicalCamera {

namespace {
constexpr double kDegrees = 3.14159265358979323846 / 180.0;

// The block is read at whole ticks: the time the core asks for rounded.
TimeValue ticks(double time) {
  const double t = std::floor(time + 0.5);
  return t > 2.0e9 ? TimeValue(2000000000) : t < -2.0e9 ? TimeValue(-2000000000) : TimeValue(t);
}
}  // namespace

KaloCamera::KaloCamera() { cameraClassDesc()->MakeAutoParamBlocks(this); }

void* KaloCamera::GetInterface(ULONG id) {
  if (id == ULONG(KUtils::ids::kIdCamera)) return static_cast<KUtils::KaloCamera3*>(this);
  return GenCamera::GetInterface(id);
}

void KaloCamera::SetReference(int i, RefTargetHandle t) {
  if (i == 0) pblock2 = dynamic_cast<IParamBlock2*>(t);
}

MSTR KaloCamera::SubAnimName(int i) { return i == 0 ? MSTR(u"KaloPhysicalCamera Parameters") : MSTR(u"<?}"); }

IParamBlock2* KaloCamera::GetParamBlockByID(BlockID id) { return pblock2 && pblock2->ID() == id ? pblock2 : nullptr; }

RefTargetHandle KaloCamera::Clone(RemapDir& remap) {
  auto* c = new KaloCamera();
  c->ReplaceReference(0, pblock2 ? remap.CloneRef(pblock2) : nullptr);
  if (c->pblock2) c->pblock2->SetOwner(c);
  c->fileVersion = fileVersion;
  BaseClone(this, c, remap);
  remap.AddEntry(this, c);
  return c;
}

IOResult KaloCamera::Save(ISave* isave) {
  isave->BeginChunk(kVersionChunk);
  const std::int32_t v = fileVersion;
  ULONG n = 0;
  const IOResult r = isave->Write(&v, sizeof v, &n);
  isave->EndChunk();
  return r;
}

IOResult KaloCamera::Load(ILoad* iload) {
  IOResult r;
  while ((r = iload->OpenChunk()) == IO_OK) {
    if (iload->CurChunkID() == kVersionChunk) {
      std::int32_t v = 0;
      ULONG n = 0;
      if (iload->CurChunkLength() != sizeof v || iload->Read(&v, sizeof v, &n) != IO_OK || n != sizeof v) {
        iload->CloseChunk();
        return IO_ERROR;
      }
      fileVersion = v;
    }
    if (iload->CloseChunk() != IO_OK) return IO_ERROR;
  }
  return r == IO_END ? IO_OK : r;
}

Interval KaloCamera::ObjectValidity(TimeValue t) { return pblock2 ? pblock2->GetValidity(t) : FOREVER; }

void KaloCamera::GetLocalBoundBox(TimeValue, INode*, ViewExp*, Box3& box) {
  box.Init();
  box += Point3(-5.0f, -5.0f, 0.0f);
  box += Point3(5.0f, 5.0f, 15.0f);
}

float KaloCamera::real(ParamID id, TimeValue t, Interval& valid) {
  float v = 0.0f;
  if (pblock2) pblock2->GetValue(id, t, v, valid);
  return v;
}

int KaloCamera::integer(ParamID id, TimeValue t, Interval& valid) {
  int v = 0;
  if (pblock2) pblock2->GetValue(id, t, v, valid);
  return v;
}

float KaloCamera::targetDistance(TimeValue t, Interval& valid) {
  if (integer(kTargeted, t, valid))
    if (INode* node = FindNodeOfObject(this))
      if (INode* target = node->GetTarget())
        return Length(target->GetNodeTM(t, &valid).GetTrans() - node->GetNodeTM(t, &valid).GetTrans());
  return real(kTargetDistance, t, valid);
}

RefResult KaloCamera::EvalCameraState(TimeValue t, Interval& valid, CameraState* cs) {
  if (!cs) return REF_FAIL;
  cs->isOrtho = FALSE;
  cs->fov = GetFOV(t, valid);
  cs->tdist = targetDistance(t, valid);
  cs->horzLine = FALSE;
  cs->manualClip = integer(kClipOn, t, valid);
  cs->hither = real(kClipNear, t, valid);
  cs->yon = real(kClipFar, t, valid);
  cs->nearRange = 0.0f;
  cs->farRange = 0.0f;
  return REF_SUCCEED;
}

void KaloCamera::SetFOV(TimeValue t, float f) {
  if (!pblock2) return;
  // The field of view drives the focal length: the lens that shows it.
  pblock2->SetValue(kSpecifyFov, 0, TRUE);
  pblock2->SetValue(kFov, t, float(f / kDegrees));
}

float KaloCamera::GetFOV(TimeValue t, Interval&) {
  KUtils::PhysicalCameraParams record;
  return computeFOV(double(t), record, nullptr, true);
}

void KaloCamera::SetTDist(TimeValue t, float f) {
  if (pblock2) pblock2->SetValue(kTargetDistance, t, f);
}

float KaloCamera::GetTDist(TimeValue t, Interval& valid) { return targetDistance(t, valid); }

int KaloCamera::GetManualClip() {
  Interval v = FOREVER;
  return integer(kClipOn, 0, v);
}

void KaloCamera::SetManualClip(int onOff) {
  if (pblock2) pblock2->SetValue(kClipOn, 0, onOff ? 1 : 0);
}

float KaloCamera::GetClipDist(TimeValue t, int which, Interval& valid) {
  return real(which == CAM_HITHER_CLIP ? kClipNear : kClipFar, t, valid);
}

void KaloCamera::SetClipDist(TimeValue t, int which, float val) {
  if (pblock2) pblock2->SetValue(which == CAM_HITHER_CLIP ? kClipNear : kClipFar, t, val);
}

BOOL KaloCamera::SetFOVControl(Control* c) { return pblock2 && pblock2->SetController(kFov, 0, c, FALSE); }

Control* KaloCamera::GetFOVControl() { return pblock2 ? pblock2->GetController(kFov) : nullptr; }

int KaloCamera::Type() {
  Interval v = FOREVER;
  return integer(kTargeted, 0, v) ? TARGETED_CAMERA : FREE_CAMERA;
}

void KaloCamera::SetType(int type) {
  if (pblock2) pblock2->SetValue(kTargeted, 0, type == TARGETED_CAMERA ? 1 : 0);
}

void KaloCamera::computeParams(double time, KUtils::PhysicalCameraParams& r, KUtils::KaloRenderer*, float focal) {
  const TimeValue t = ticks(time);
  Interval v = FOREVER;
  r = KUtils::PhysicalCameraParams();
  const double m = metresPerSceneUnit();
  const float focalMm = real(kFocalLength, t, v);
  r.filmWidth = float(real(kFilmWidth, t, v) * 0.001 / m);
  r.focalLength = focal != 0.0f ? focal : float(focalMm * 0.001 / m);
  r.focalLengthMm = focal != 0.0f ? float(focal * m / 0.001) : focalMm;
  r.fNumber = real(kFNumber, t, v);
  r.focusDistance = integer(kSpecifyFocus, t, v) ? real(kFocusDistance, t, v) : targetDistance(t, v);
  // A focus at or inside the focal length has no image behind the lens:
  // the nearest focus that has one.
  const float nearest = float(double(r.focalLength) * 1.0001);
  if (!(r.focusDistance > nearest)) r.focusDistance = nearest;
  r.apertureDiameter = r.focalLength / r.fNumber;
  r.imageDistance = r.focalLength * r.focusDistance / (r.focusDistance - r.focalLength);
  r.zoomFactor = real(kZoomFactor, t, v);
  r.distortionType = integer(kDistortionType, t, v);
  r.distortion = real(kDistortion, t, v);
  r.bladeCount = integer(kUseBlades, t, v) ? integer(kBladesNumber, t, v) : 0;
  r.bladeRotation = float(double(real(kBladesRotation, t, v)) * kDegrees);
  r.centerBias = real(kCenterBias, t, v);
  r.anisotropy = real(kAnisotropy, t, v);
  r.opticalVignetting = real(kOpticalVignetting, t, v);
  r.vignetting = integer(kVignetting, t, v) ? real(kVignettingAmount, t, v) : 0.0f;
  r.verticalTilt = real(kLensTilt, t, v);
  r.horizontalTilt = real(kLensHorTilt, t, v);
  r.verticalShift = real(kVerticalShift, t, v);
  r.horizontalShift = real(kHorizontalShift, t, v);
  r.autoVerticalTilt = integer(kLensTiltAuto, t, v) != 0;
  r.specifyFov = integer(kSpecifyFov, t, v) != 0;
  r.fov = float(double(real(kFov, t, v)) * kDegrees);
  r.shutterDuration = real(kShutterDuration, t, v);
  r.shutterOffset = real(kShutterFrameOffset, t, v);
  Point3 e(1.0f, 1.0f, 1.0f);
  if (pblock2) pblock2->GetValue(kExposureColor, t, e, v);
  r.exposure[0] = e.x;
  r.exposure[1] = e.y;
  r.exposure[2] = e.z;
}

int KaloCamera::shutterPlacement(const KUtils::KaloSequenceData&) {
  Interval v = FOREVER;
  return integer(kShutterPlacement, 0, v);
}

int KaloCamera::clipMode() { return GetManualClip() ? 1 : 0; }

float KaloCamera::clipNearAt(double time) {
  Interval v = FOREVER;
  return real(kClipNear, ticks(time), v);
}

float KaloCamera::clipFarAt(double time) {
  Interval v = FOREVER;
  return real(kClipFar, ticks(time), v);
}

double KaloCamera::timeUnitsPerFrame() { return double(GetTicksPerFrame()); }

double KaloCamera::metresPerSceneUnit() {
  // The scene's unit: the node's "Kalo_MetresPerUnit" (a text, so that the
  // length holds every digit it was given), a metre without one.
  INode* node = FindNodeOfObject(this);
  MSTR text;
  if (!node || !node->GetUserPropString(u"Kalo_MetresPerUnit", text)) return 1.0;
  const std::string digits = text.ToUTF8();
  char* end = nullptr;
  const double m = std::strtod(digits.c_str(), &end);
  return end != digits.c_str() && *end == '\0' && m >= kMinMetresPerUnit && m <= kMaxMetresPerUnit ? m : 1.0;
}

}  // namespace KaloPhysicalCamera
