// The class descriptor and the parameter block of the physical camera.
// The ranges are what the lens model takes: a value outside one is clamped
// by the block, and refused by name where a description gives it.
#include "camera.h"
#include "hostentry/classdesc.h"

namespace KaloPhysicalCamera {
namespace {

KaloHostEntry::SkeletonClassDesc<KaloCamera> theClassDesc;

void declare(ParamBlockDesc2& b) {
  auto length = [&](ParamID id, const MCHAR* name, double def, double lo, double hi) {
    b.param<TYPE_WORLD>(id, name, P_ANIMATABLE, 0).def(def).range(lo, hi);
  };
  auto real = [&](ParamID id, const MCHAR* name, double def, double lo, double hi) {
    b.param<TYPE_FLOAT>(id, name, P_ANIMATABLE, 0).def(def).range(lo, hi);
  };
  auto flag = [&](ParamID id, const MCHAR* name, int def) { b.param<TYPE_BOOL>(id, name, 0, 0).def(def); };
  flag(kTargeted, u"targeted", TRUE);
  length(kFilmWidth, u"film_width", 36.0, 0.01, 1000.0);
  length(kFocalLength, u"focal_length", 40.0, 0.1, 10000.0);
  flag(kSpecifyFov, u"specify_fov", FALSE);
  real(kFov, u"fov", 90.0, 0.01, 178.0);
  real(kZoomFactor, u"zoom_factor", 1.0, 0.01, 100.0);
  real(kHorizontalShift, u"horizontal_shift", 0.0, -10.0, 10.0);
  real(kVerticalShift, u"vertical_shift", 0.0, -10.0, 10.0);
  real(kDistortion, u"distortion", 0.0, -10.0, 10.0);
  // -1 none, 0 quadratic, 1 cubic.
  b.param<TYPE_INT>(kDistortionType, u"distortion_type", 0, 0).def(-1).range(-1, 1);
  real(kFNumber, u"f_number", 8.0, 0.1, 1000.0);
  length(kTargetDistance, u"target_distance", 200.0, 1e-6, 1e9);
  real(kLensTilt, u"lens_tilt", 0.0, -10.0, 10.0);
  flag(kLensTiltAuto, u"lens_tilt_auto", FALSE);
  real(kLensHorTilt, u"lens_horTilt", 0.0, -10.0, 10.0);
  flag(kSpecifyFocus, u"specify_focus", FALSE);
  length(kFocusDistance, u"focus_distance", 200.0, 1e-6, 1e12);
  flag(kVignetting, u"vignetting", FALSE);
  real(kVignettingAmount, u"vignetting_amount", 1.0, 0.0, 1.0);
  flag(kUseBlades, u"use_blades", FALSE);
  b.param<TYPE_INT>(kBladesNumber, u"blades_number", 0, 0).def(5).range(3, 64);
  real(kBladesRotation, u"blades_rotation", 0.0, -3600.0, 3600.0);
  real(kCenterBias, u"center_bias", 0.0, -100.0, 100.0);
  real(kAnisotropy, u"anisotropy", 0.0, -0.99, 0.99);
  real(kOpticalVignetting, u"optical_vignetting", 0.0, -10.0, 10.0);
  b.param<TYPE_BOOL>(kClipOn, u"clip_on", P_ANIMATABLE, 0).def(FALSE);
  length(kClipNear, u"clip_near", 0.0, 0.0, 1e18);
  length(kClipFar, u"clip_far", 1000.0, 0.0, 1e18);
  real(kShutterDuration, u"shutter_duration", 0.5, 0.0, 100.0);
  real(kShutterFrameOffset, u"shutter_frame_offset", -0.25, -100.0, 100.0);
  // 0 opens at the frame, 1 about it by the offset, 2 closes at the frame.
  b.param<TYPE_INT>(kShutterPlacement, u"shutter_placement", 0, 0).def(1).range(0, 2);
  b.param<TYPE_RGBA>(kExposureColor, u"exposure_color", P_ANIMATABLE, 0).def(Color(1.0f, 1.0f, 1.0f));
}

ParamBlockDesc2 theParamBlockDesc(0, u"KaloPhysicalCamera Parameters", 0, &theClassDesc, P_AUTO_CONSTRUCT, 0, declare);

}  // namespace

ClassDesc2* cameraClassDesc() { return &theClassDesc; }

}  // namespace KaloPhysicalCamera
