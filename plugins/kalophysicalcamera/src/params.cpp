// The class descriptor and the parameter block of the physical camera: five
// rollouts (basic, bokeh, sampling, distortion, miscellaneous) generated
// from the block.
#include <vector>

#include "camera.h"
#include "cameracreate.h"
#include "hostentry/classdesc.h"
#include "hostentry/module.h"
#include "krender/pb2template.h"
#include "max/params/iparamm2.h"
#include "win32/ui.h"

namespace KaloPhysicalCamera {
namespace {

// The create panel's mode runs between BeginCreate and EndCreate.
class CameraClassDesc final : public KaloHostEntry::SkeletonClassDesc<KaloCamera> {
 public:
  // Starts the creation mode with the interface that creator finds. EndCreate looks it up the same
  // way, so the mode is begun and ended through the same route.
  int BeginCreate(Interface* ip) override {
    cameraCreateMode().begin(creator(ip));
    return 1;
  }
  int EndCreate(Interface* ip) override {
    cameraCreateMode().end(creator(ip));
    return 1;
  }

 private:
  // The panel's interface may not itself be a creation interface; the cast then gives null and the
  // host's global one is used instead.
  static IObjCreate* creator(Interface* ip) {
    auto* c = dynamic_cast<IObjCreate*>(ip);
    return c ? c : GetCOREInterfaceCreate();
  }
};

// Defined ahead of theParamBlockDesc because that descriptor takes its address, and statics of one
// source file are constructed in the order they are written.
CameraClassDesc theClassDesc;

// The basic and distortion rollouts: the enables when a rollout opens, and
// the buttons (the tilt guesses, the lens file's browse).
class KaloCameraDlgProc final : public ParamMap2UserDlgProc {
 public:
  // One handler serves both rollouts, which works because their button ids differ. It keeps no
  // camera of its own but asks for the edited one at each message, so it holds no pointer that
  // could outlive an edit.
  INT_PTR DlgProc(TimeValue, IParamMap2*, HWND, UINT msg, WPARAM wParam, LPARAM) override {
    KaloCamera* cam = KaloCamera::edited();
    if (msg == WM_INITDIALOG) {
      if (cam) cam->updateEnables();
      return TRUE;
    }
    // In WM_COMMAND the high word of wParam is the notification and the low word the control id.
    // Anything but a click is left to the host by returning FALSE.
    if (msg != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return FALSE;
    if (!cam) return FALSE;
    // The three ids must match those given to the extra buttons in openCameraRollouts; a button
    // with any other id would be clicked without effect. The answers of the camera's methods are
    // dropped, as a cancelled dialog or a refused guess needs nothing more here.
    if (LOWORD(wParam) == 1095) cam->guessVerticalTilt();
    if (LOWORD(wParam) == 1097) cam->guessHorizontalTilt();
    if (LOWORD(wParam) == 1106) cam->browseLensFile();
    return TRUE;
  }
  // The handler is a static object and not on the heap, so a request to delete it must do nothing.
  void DeleteThis() override {}
};

KaloCameraDlgProc theDlgProc;

// Rollouts: map ids and their dialog templates.
enum Map : MapID { kBasic = 0, kBokeh = 1, kSampling = 2, kMisc = 3, kDistortionMap_ = 4 };

// Describes the rollouts first and then each parameter with its script name, default, range and
// controls. The lambdas below only shorten the common forms. The ids come from ParamId, so the
// order of the declarations need not follow the numbers.
void declare(ParamBlockDesc2& b) {
  b.rollout(MapID(kBasic), ResID(101), StringResID(1), 0, 0, &theDlgProc);
  b.rollout(MapID(kBokeh), ResID(102), StringResID(5));
  b.rollout(MapID(kSampling), ResID(103), StringResID(6));
  b.rollout(MapID(kDistortionMap_), ResID(107), StringResID(21), 0, 0, &theDlgProc);
  b.rollout(MapID(kMisc), ResID(104), StringResID(9));
  // Ties a parameter to an edit field and its spinner, in that order of ids, and hands the builder
  // back.
  auto spin = [](auto builder, MapID map, int edit, int spinner, int editType, float step) {
    return builder.ui(map, TYPE_SPINNER, {edit, spinner}).spinner(editType, step);
  };
  auto real = [&](ParamID id, const MCHAR* name, double def, double lo, double hi, MapID map, int edit, int spinner,
                  float step = SPIN_AUTOSCALE) {
    spin(b.param<TYPE_FLOAT>(id, name, P_ANIMATABLE, 0).def(def).range(lo, hi), map, edit, spinner, EDITTYPE_FLOAT,
         step);
  };
  // The edit type decides how the number is shown. Film width and focal length keep the plain
  // float type, as they are millimetres; the target and focus distances pass EDITTYPE_UNIVERSE,
  // which shows them in the user's display units.
  auto length = [&](ParamID id, const MCHAR* name, double def, double lo, double hi, MapID map, int edit, int spinner,
                    int editType = EDITTYPE_FLOAT) {
    spin(b.param<TYPE_WORLD>(id, name, P_ANIMATABLE, 0).def(def).range(lo, hi), map, edit, spinner, editType,
         SPIN_AUTOSCALE);
  };
  // Distances without a range: any float.
  auto distance = [&](ParamID id, const MCHAR* name, double def, MapID map, int edit, int spinner) {
    spin(b.param<TYPE_WORLD>(id, name, P_ANIMATABLE, 0).def(def), map, edit, spinner, EDITTYPE_UNIVERSE,
         SPIN_AUTOSCALE);
  };
  // Returns the builder so that a caller can chain enableCtrls, which makes the host grey out the
  // listed parameters while the box is off.
  auto check = [&](ParamID id, const MCHAR* name, ULONG flags, int def, MapID map, int control) {
    return b.param<TYPE_BOOL>(id, name, flags, 0).def(def).ui(map, TYPE_SINGLECHEKBOX, {control});
  };
  // No control is attached, so the value can be reached by its script name but not from the panel.
  auto hidden = [&](ParamID id, const MCHAR* name, int def) { b.param<TYPE_BOOL>(id, name, 0, 0).def(def); };

  check(kTargeted, u"targeted", 0, TRUE, kBasic, 1003);
  length(kFilmWidth, u"film_width", 36.0, 0.0, 1e9, kBasic, 1001, 1002);
  length(kFocalLength, u"focal_length", 40.0, 1e-6, 1e9, kBasic, 1007, 1008);
  check(kSpecifyFov, u"specify_fov", 0, FALSE, kBasic, 1119);
  real(kFov, u"fov", 10.0, 0.0, 180.0, kBasic, 1121, 1122, 1.0f);
  real(kZoomFactor, u"zoom_factor", 1.0, 1e-6, 1e9, kBasic, 1010, 1011);
  real(kHorizontalShift, u"horizontal_shift", 0.0, -1e6, 1e6, kBasic, 1075, 1077);
  // A second script name for the same parameter: horizontal_offset and horizontal_shift read and
  // write one value. The tilt parameters below get theirs the same way.
  b.GetParamDef(kHorizontalShift).aliases.push_back(u"horizontal_offset");
  real(kVerticalShift, u"vertical_shift", 0.0, -1e6, 1e6, kBasic, 1081, 1083);
  b.GetParamDef(kVerticalShift).aliases.push_back(u"vertical_offset");
  real(kDistortion, u"distortion", 0.0, -1e6, 1e6, kDistortionMap_, 1013, 1014);
  // The items are string resource ids, while the stored value is the position in the list: 0 shows
  // string 2 and 3 shows string 20. Reordering the items would change what a stored value means.
  b.param<TYPE_INT>(kDistortionType, u"distortion_type", 0, 0)
      .def(0)
      .ui(kDistortionMap_, TYPE_INTCOMBOBOX, {1056})
      .items({2, 3, 105, 20});
  b.param<TYPE_FILENAME>(kLensFile, u"lens_file", 0, 0).assetType(1).ui(kDistortionMap_, TYPE_EDITBOX, {1108});
  b.param<TYPE_TEXMAP>(kDistortionMap, u"distortion_map", 0, 0).ui(kDistortionMap_, TYPE_TEXMAPBUTTON, {1118});
  real(kFNumber, u"f_number", 8.0, 0.01, 1e9, kBasic, 1016, 1017);
  length(kTargetDistance, u"target_distance", 200.0, 1e-6, 1e9, kBasic, 1019, 1020, EDITTYPE_UNIVERSE);
  real(kLensTilt, u"lens_tilt", 0.0, -1e9, 1e9, kBasic, 1048, 1049);
  b.GetParamDef(kLensTilt).aliases.push_back(u"lens_shift");
  check(kLensTiltAuto, u"lens_tilt_auto", P_ANIMATABLE, FALSE, kBasic, 1091);
  b.GetParamDef(kLensTiltAuto).aliases.push_back(u"lens_shift_auto");
  real(kLensHorTilt, u"lens_horTilt", 0.0, -1e9, 1e9, kBasic, 1069, 1071);
  b.GetParamDef(kLensHorTilt).aliases.push_back(u"lens_horShift");
  check(kSpecifyFocus, u"specify_focus", P_ANIMATABLE, FALSE, kBasic, 1022).enableCtrls({kFocusDistance});
  length(kFocusDistance, u"focus_distance", 200.0, 1e-6, 1e9, kBasic, 1024, 1025, EDITTYPE_UNIVERSE);
  // Has a range but no control, so it is set by script or by an animation controller; subdivs
  // below is likewise without a control.
  b.param<TYPE_FLOAT>(kDofDisplayThresh, u"dof_display_thresh", P_ANIMATABLE, 0).def(0.001).range(1e-9, 1e9);
  check(kExposure, u"exposure", 0, TRUE, kBasic, 1027);
  check(kVignetting, u"vignetting", 0, TRUE, kBasic, 1029);
  real(kVignettingAmount, u"vignetting_amount", 1.0, 0.0, 1e9, kBasic, 1059, 1061);
  // Range to 3 though the list has three entries: a 3 is kept and read as
  // a camera of no kind (its shutter stays one frame at the frame time).
  b.param<TYPE_INT>(kType, u"type", 0, 0).def(0).range(0, 3).ui(kBasic, TYPE_INTCOMBOBOX, {1032}).items({10, 11, 12});
  real(kShutterSpeed, u"shutter_speed", 200.0, -1e9, 1e9, kBasic, 1033, 1034);
  real(kShutterAngle, u"shutter_angle", 180.0, 0.0, 360.0, kBasic, 1036, 1037);
  real(kShutterOffset, u"shutter_offset", 0.0, -360.0, 360.0, kBasic, 1045, 1046);
  real(kLatency, u"latency", 0.0, -1e9, 1e9, kBasic, 1039, 1040);
  real(kISO, u"ISO", 100.0, -1e9, 1e9, kBasic, 1042, 1043);
  hidden(kSystemLightingUnits, u"systemLightingUnits", TRUE);
  b.param<TYPE_RGBA>(kWhiteBalance, u"whiteBalance", P_ANIMATABLE, 0)
      .def(Color(1.0f, 1.0f, 1.0f))
      .ui(kBasic, TYPE_COLORSWATCH, {1051});
  // The eight strings stand in the order of WhiteBalancePreset, so the default kPresetD65, 4,
  // shows the fifth of them, string 17. A new preset needs an entry here and a wider range.
  b.param<TYPE_INT>(kWhiteBalancePreset, u"whiteBalance_preset", 0, 0)
      .def(int(kPresetD65))
      .range(0, 7)
      .ui(kBasic, TYPE_INTCOMBOBOX, {1065})
      .items({13, 14, 15, 16, 17, 18, 19, 22});
  real(kTemperature, u"temperature", 6500.0, 0.0, 30000.0, kBasic, 1057, 1086);
  check(kUseBlades, u"use_blades", 0, FALSE, kBokeh, 1060).enableCtrls({kBladesNumber});
  spin(b.param<TYPE_INT>(kBladesNumber, u"blades_number", 0, 0).def(5).range(2, 20), kBokeh, 1055, 1058, EDITTYPE_INT,
       1.0f);
  real(kBladesRotation, u"blades_rotation", 0.0, -1e6, 1e6, kBokeh, 1070, 1072, 1.0f);
  real(kCenterBias, u"center_bias", 0.0, -100.0, 100.0, kBokeh, 1064, 1066, 0.1f);
  real(kAnisotropy, u"anisotropy", 0.0, -0.9999, 0.9999, kBokeh, 1076, 1078, 0.1f);
  real(kOpticalVignetting, u"optical_vignetting", 0.0, -3.0, 3.0, kBokeh, 1124, 1125, 0.1f);
  // The three dependents are declared further down, which is fine because they are named by id
  // only.
  check(kBitmapApertureOn, u"bitmap_aperture_on", 0, FALSE, kBokeh, 1123)
      .enableCtrls({kBitmapApertureRes, kBitmapApertureTexmap, kBitmapApertureAffectExposure});
  check(kBitmapApertureAffectExposure, u"bitmap_aperture_affectExposure", 0, TRUE, kBokeh, 1132);
  spin(b.param<TYPE_INT>(kBitmapApertureRes, u"bitmap_aperture_res", 0, 0).def(512).range(1, 2048), kBokeh, 1126, 1127,
       EDITTYPE_INT, 1.0f);
  b.param<TYPE_TEXMAP>(kBitmapApertureTexmap, u"bitmap_aperture_texmap", 0, 0).ui(kBokeh, TYPE_TEXMAPBUTTON, {1131});
  check(kUseDof, u"use_dof", 0, FALSE, kSampling, 1094);
  check(kUseMoblur, u"use_moblur", 0, FALSE, kSampling, 1092);
  b.param<TYPE_INT>(kSubdivs, u"subdivs", 0, 0).def(1);
  // Animatable, unlike most switches here, so clipping can be turned on and off over time.
  check(kClipOn, u"clip_on", P_ANIMATABLE, FALSE, kMisc, 1100).enableCtrls({kClipNear, kClipFar});
  distance(kClipNear, u"clip_near", 0.0, kMisc, 1102, 1103);
  distance(kClipFar, u"clip_far", 1000.0, kMisc, 1105, 1107);
  distance(kEnvironmentNear, u"environment_near", 0.0, kMisc, 1110, 1111);
  distance(kEnvironmentFar, u"environment_far", 1000.0, kMisc, 1113, 1114);
  check(kHorizonOn, u"horizon_on", P_ANIMATABLE, FALSE, kMisc, 1098);
  hidden(kLegacyISO, u"legacy_ISO", FALSE);
  b.param<TYPE_INT>(kShowCameraCone, u"show_camera_cone", 0, 0)
      .def(int(kConeSelected))
      .range(0, 3)
      .ui(kMisc, TYPE_INTCOMBOBOX, {1117})
      .items({23, 24, 25});
}

// The block has id 0 and sits at reference 0, which must agree with the camera's GetReference and
// SetReference. P_AUTO_CONSTRUCT lets the host make the block for a camera, and P_MULTIMAP is
// needed because the parameters are spread over several rollouts.
ParamBlockDesc2 theParamBlockDesc(0, u"KaloPhysicalCamera Parameters", 0, &theClassDesc,
                                  P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0, declare);

// The open rollouts of the edited camera, in the panel's order.
std::vector<IParamMap2*> theOpenRollouts;

}  // namespace

ClassDesc2* cameraClassDesc() { return &theClassDesc; }

// Does nothing without a block or while rollouts are still open. A second camera's rollouts
// therefore appear only after closeCameraRollouts has emptied the list.
void openCameraRollouts(IParamBlock2* pb, IObjParam* ip) {
  if (!pb || !theOpenRollouts.empty()) return;
  KUtils::initPBlockDesc(pb->GetDesc());
  // The buttons and the target distance's text come below the rows their
  // rollout generates.
  static KUtils::Pb2ButtonControl verticalTilt(u"Guess vertical tilt", 1095);
  static KUtils::Pb2ButtonControl horizontalTilt(u"Guess horizontal tilt", 1097);
  static KUtils::Pb2StatusControl distanceText(u"", 1089);
  static KUtils::Pb2ButtonControl browse(u"Browse...", 1106);
  // Only a pointer is passed on with each rollout, so the count in its row below must equal the
  // length of the array: 3 here and 1 for distortion.
  KUtils::Pb2ExtraControl* basicExtras[] = {&distanceText, &verticalTilt, &horizontalTilt};
  KUtils::Pb2ExtraControl* distortionExtras[] = {&browse};
  struct Rollout {
    Map map;
    const MCHAR* title;
    ParamMap2UserDlgProc* proc;
    KUtils::Pb2ExtraControl** extras;
    int count;
  } const rollouts[] = {
      {kBasic, u"Basic parameters", &theDlgProc, basicExtras, 3},
      {kBokeh, u"Bokeh effects", nullptr, nullptr, 0},
      {kSampling, u"Sampling", nullptr, nullptr, 0},
      {kDistortionMap_, u"Distortion", &theDlgProc, distortionExtras, 1},
      {kMisc, u"Miscellaneous", nullptr, nullptr, 0},
  };
  // The order of the rows is the order in the panel, which is why distortion, map 4, comes before
  // miscellaneous, map 3.
  for (const Rollout& r : rollouts) {
    DLGTEMPLATE* tmpl =
        KUtils::Pb2TemplateGenerator::GenerateTemplateEx(pb, r.title, 108, r.extras, r.count, MapID(r.map));
    // A rollout whose template cannot be made is left out and the others still open.
    if (!tmpl) continue;
    // Only a map that was really created is stored, so the closing loop never meets a null.
    if (IParamMap2* map = CreateCPParamMap2(MapID(r.map), pb, ip, KaloHostEntry::moduleHandle(), tmpl, r.title, 0,
                                            r.proc, nullptr, 4000))
      theOpenRollouts.push_back(map);
    // Released on both paths, whether or not a map came of the template, so a failed rollout leaks
    // nothing.
    KUtils::Pb2TemplateGenerator::ReleaseDlgTemplate(tmpl);
  }
}

// Clearing the list matters as much as destroying the maps: it drops the dead pointers and lets
// the next openCameraRollouts pass its check. With nothing open the call has no effect.
void closeCameraRollouts() {
  for (IParamMap2* map : theOpenRollouts) DestroyCPParamMap2(map);
  theOpenRollouts.clear();
}

}  // namespace KaloPhysicalCamera
