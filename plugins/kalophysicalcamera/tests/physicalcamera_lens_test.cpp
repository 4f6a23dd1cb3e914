// The physical camera's block as declared, and what its values do: the
// exposure of still, movie and video cameras on the renderer's flags and
// the exposure control's scale, white balance and its presets, the field
// of view and the focal length driving each other, the target made and
// deleted, the upgrades of older scenes, and the bitmap aperture.
#include <cmath>
#include <string>
#include <vector>

#include "camera.h"
#include "gtest/gtest.h"
#include "kalo/render.h"
#include "krender/scriptinterface.h"
#include "kutils/spectrum.h"
#include "max/core/hold.h"
#include "max/core/interface.h"
#include "max/core/notify.h"
#include "max/io/isave.h"
#include "max/params/iparamm2.h"
#include "max/render/exposurecontrol.h"
#include "max/scene/inode.h"
#include "max/shading/imtl.h"
#include "max/ui/graphicswindow.h"
#include "max/ui/viewexp.h"
#include "win32/ui.h"

namespace KaloPhysicalCamera {
namespace {

using KUtils::PhysicalCameraParams;

KaloCamera* fresh() { return static_cast<KaloCamera*>(static_cast<GenCamera*>(cameraClassDesc()->Create(FALSE))); }

// A camera deleted at the end of its test (unless a node took it, whose
// deletion deletes it).
struct Cam {
  KaloCamera* c = fresh();
  IParamBlock2* pb = c->pblock2;
  ~Cam() {
    if (c) c->DeleteMe();
  }
  PhysicalCameraParams fill(TimeValue t = 0) {
    PhysicalCameraParams r;
    c->computeParams(double(t), r, nullptr, 0.0f);
    return r;
  }
  float mean(TimeValue t = 0) {
    const PhysicalCameraParams r = fill(t);
    return (r.exposure[0] + r.exposure[1] + r.exposure[2]) / 3.0f;
  }
};

// A renderer of its own records.
struct Renderer final : KUtils::KaloRenderer {
  KUtils::KaloSequenceData seq;
  KUtils::KaloFrameData frame;
  KUtils::KaloSequenceData* getSequenceData() override { return &seq; }
  KUtils::KaloFrameData* getFrameData() override { return &frame; }
};

// The host's frame rate for one test.
struct FrameRate {
  int before = GetCOREInterface()->GetTicksPerFrame();
  explicit FrameRate(int fps) { GetCOREInterface()->SetFrameRate(fps); }
  ~FrameRate() { GetCOREInterface()->SetTicksPerFrame(before); }
};

// An exposure control of a fixed scale, the scene's for one test.
struct ScaleControl final : ToneOperator {
  float scale;
  explicit ScaleControl(float s) : scale(s) { GetToneOperatorInterface()->SetToneOperator(this); }
  ~ScaleControl() override { GetToneOperatorInterface()->SetToneOperator(nullptr); }
  float GetPhysicalUnit(TimeValue, Interval&) override { return scale; }
};

// A current renderer answering the scripting interface with given flags.
class FlagRenderer final : public ClassDesc {
 public:
  struct Script final : IKaloRendererScript {
    int solid = 0, physical = 1, space = 1;
    Script() { ID = KALO_RENDERER_SCRIPT_INTERFACE; }
    int GetSolidAngleExposure() override { return solid; }
    int GetPhysicalScaleExposure() override { return physical; }
    int GetWhiteBalanceColorSpace() override { return space; }
  } script;
  ClassDesc* before = GetCOREInterface()->GetCurrentRendererClassDesc();
  FlagRenderer(int solid, int physical) {
    script.solid = solid;
    script.physical = physical;
    GetCOREInterface()->SetCurrentRendererClassDesc(this);
  }
  ~FlagRenderer() override { GetCOREInterface()->SetCurrentRendererClassDesc(before); }
  int IsPublic() override { return 0; }
  void* Create(BOOL) override { return nullptr; }
  const MCHAR* ClassName() override { return u"FlagRenderer"; }
  SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }
  Class_ID ClassID() override { return Class_ID(0x1234, 0x5678); }
  const MCHAR* Category() override { return u""; }
  FPInterface* GetInterface(Interface_ID id) override {
    return id == KALO_RENDERER_SCRIPT_INTERFACE ? &script : ClassDesc::GetInterface(id);
  }
};

TEST(PhysicalCameraBlock, DeclaresEveryParameterWithItsDefaultAndRange) {
  ParamBlockDesc2* d = cameraClassDesc()->GetParamBlockDesc(0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(MSTR(d->int_name).ToUTF8(), "KaloPhysicalCamera Parameters");
  struct Row {
    ParamID id;
    const char* name;
    double def;
    bool ranged;
    double lo, hi;
  } const rows[] = {
      {kTargeted, "targeted", 1, false, 0, 0},
      {kFilmWidth, "film_width", 36, true, 0, 1e9},
      {kFocalLength, "focal_length", 40, true, 1e-6, 1e9},
      {kSpecifyFov, "specify_fov", 0, false, 0, 0},
      {kFov, "fov", 10, true, 0, 180},
      {kZoomFactor, "zoom_factor", 1, true, 1e-6, 1e9},
      {kHorizontalShift, "horizontal_shift", 0, true, -1e6, 1e6},
      {kVerticalShift, "vertical_shift", 0, true, -1e6, 1e6},
      {kDistortion, "distortion", 0, true, -1e6, 1e6},
      {kDistortionType, "distortion_type", 0, false, 0, 0},
      {kFNumber, "f_number", 8, true, 0.01, 1e9},
      {kTargetDistance, "target_distance", 200, true, 1e-6, 1e9},
      {kLensTilt, "lens_tilt", 0, true, -1e9, 1e9},
      {kLensTiltAuto, "lens_tilt_auto", 0, false, 0, 0},
      {kLensHorTilt, "lens_horTilt", 0, true, -1e9, 1e9},
      {kSpecifyFocus, "specify_focus", 0, false, 0, 0},
      {kFocusDistance, "focus_distance", 200, true, 1e-6, 1e9},
      {kDofDisplayThresh, "dof_display_thresh", 0.001, true, 1e-9, 1e9},
      {kExposure, "exposure", 1, false, 0, 0},
      {kVignetting, "vignetting", 1, false, 0, 0},
      {kVignettingAmount, "vignetting_amount", 1, true, 0, 1e9},
      {kType, "type", 0, true, 0, 3},
      {kShutterSpeed, "shutter_speed", 200, true, -1e9, 1e9},
      {kShutterAngle, "shutter_angle", 180, true, 0, 360},
      {kShutterOffset, "shutter_offset", 0, true, -360, 360},
      {kLatency, "latency", 0, true, -1e9, 1e9},
      {kISO, "ISO", 100, true, -1e9, 1e9},
      {kSystemLightingUnits, "systemLightingUnits", 1, false, 0, 0},
      {kWhiteBalancePreset, "whiteBalance_preset", 4, true, 0, 7},
      {kTemperature, "temperature", 6500, true, 0, 30000},
      {kUseBlades, "use_blades", 0, false, 0, 0},
      {kBladesNumber, "blades_number", 5, true, 2, 20},
      {kBladesRotation, "blades_rotation", 0, true, -1e6, 1e6},
      {kCenterBias, "center_bias", 0, true, -100, 100},
      {kAnisotropy, "anisotropy", 0, true, -0.9999, 0.9999},
      {kOpticalVignetting, "optical_vignetting", 0, true, -3, 3},
      {kBitmapApertureOn, "bitmap_aperture_on", 0, false, 0, 0},
      {kBitmapApertureAffectExposure, "bitmap_aperture_affectExposure", 1, false, 0, 0},
      {kBitmapApertureRes, "bitmap_aperture_res", 512, true, 1, 2048},
      {kUseDof, "use_dof", 0, false, 0, 0},
      {kUseMoblur, "use_moblur", 0, false, 0, 0},
      {kSubdivs, "subdivs", 1, false, 0, 0},
      {kClipOn, "clip_on", 0, false, 0, 0},
      {kClipNear, "clip_near", 0, false, 0, 0},
      {kClipFar, "clip_far", 1000, false, 0, 0},
      {kEnvironmentNear, "environment_near", 0, false, 0, 0},
      {kEnvironmentFar, "environment_far", 1000, false, 0, 0},
      {kHorizonOn, "horizon_on", 0, false, 0, 0},
      {kLegacyISO, "legacy_ISO", 0, false, 0, 0},
      {kShowCameraCone, "show_camera_cone", 0, true, 0, 3},
  };
  for (const Row& r : rows) {
    const ParamDef* p = d->FindParamDef(r.id);
    ASSERT_NE(p, nullptr) << r.name;
    EXPECT_EQ(MSTR(p->int_name).ToUTF8(), r.name);
    const bool whole = PBKindOf(p->type) == PBKind::Int;
    EXPECT_EQ(whole ? double(p->def.i) : double(p->def.f), whole ? r.def : double(float(r.def))) << r.name;
    EXPECT_EQ(p->has_range, r.ranged) << r.name;
    if (r.ranged && whole) {
      EXPECT_EQ(p->range_low.i, int(r.lo)) << r.name;
      EXPECT_EQ(p->range_high.i, int(r.hi)) << r.name;
    } else if (r.ranged) {
      EXPECT_EQ(p->range_low.f, float(r.lo)) << r.name;
      EXPECT_EQ(p->range_high.f, float(r.hi)) << r.name;
    }
  }
  EXPECT_EQ(d->FindParamDef(kWhiteBalance)->type, TYPE_RGBA);
  EXPECT_EQ(d->FindParamDef(kLensFile)->type, TYPE_FILENAME);
  EXPECT_EQ(d->FindParamDef(kLensFile)->asset_type, 1);
  EXPECT_EQ(d->FindParamDef(kDistortionMap)->type, TYPE_TEXMAP);
  EXPECT_EQ(d->FindParamDef(kBitmapApertureTexmap)->type, TYPE_TEXMAP);
  // The older scripts' names.
  struct Alias {
    const MCHAR* name;
    ParamID id;
  } const aliases[] = {{u"horizontal_offset", kHorizontalShift},
                       {u"vertical_offset", kVerticalShift},
                       {u"lens_shift", kLensTilt},
                       {u"lens_shift_auto", kLensTiltAuto},
                       {u"lens_horShift", kLensHorTilt}};
  for (const Alias& a : aliases) EXPECT_EQ(d->IndextoID(d->NameToIndex(a.name)), a.id) << MSTR(a.name).ToUTF8();
  // Five rollouts: map, dialog template, title.
  struct Roll {
    MapID map;
    ResID dialog;
    StringResID title;
  } const rolls[] = {{0, 101, 1}, {1, 102, 5}, {2, 103, 6}, {4, 107, 21}, {3, 104, 9}};
  for (const Roll& r : rolls) {
    ParamRolloutDef* rd = d->GetRollout(r.map);
    ASSERT_NE(rd, nullptr) << r.map;
    EXPECT_EQ(rd->dlg_template, r.dialog);
    EXPECT_EQ(rd->title, r.title);
  }
}

TEST(PhysicalCameraExposure, OffIsWhiteAndTheShutterAndApertureScaleIt) {
  Cam cam;
  cam.pb->SetValue(kTargeted, 0, 0);
  cam.pb->SetValue(kExposure, 0, 0);
  PhysicalCameraParams r = cam.fill();
  EXPECT_EQ(r.exposure[0], 1.0f);
  EXPECT_EQ(r.exposure[1], 1.0f);
  EXPECT_EQ(r.exposure[2], 1.0f);
  cam.pb->SetValue(kExposure, 0, 1);
  // Without a renderer's flags: the f-number exposure on the default
  // physical scale, 1500. The default lens: 40 mm at f/8 focused at 200
  // units of a metre, a 1/200 s still at 30 frames a second, ISO 100.
  const double f = 0.04, s = 200.0, v = f * s / (s - f);
  const double Np = 8.0 * (1.0 + v / s);
  const double E = 100.0 * 0.0083333338 / (Np * Np) / 3.14159265358979 * 1500.0 * (30.0 / 200.0) / 30.0;
  EXPECT_NEAR(cam.mean(), E, 1e-5 * E);
  const float base = cam.mean();
  cam.pb->SetValue(kShutterSpeed, 0, 100.0f);
  EXPECT_FLOAT_EQ(cam.mean(), 2.0f * base);
  cam.pb->SetValue(kShutterSpeed, 0, 200.0f);
  cam.pb->SetValue(kFNumber, 0, float(8.0 * std::sqrt(2.0)));
  EXPECT_NEAR(cam.mean(), 0.5f * base, 1e-5 * base);
  cam.pb->SetValue(kFNumber, 0, 8.0f);
  cam.pb->SetValue(kISO, 0, 400.0f);
  EXPECT_FLOAT_EQ(cam.mean(), 4.0f * base);
  cam.pb->SetValue(kISO, 0, 100.0f);
  // The exposure control's scale, and none again.
  {
    ScaleControl half(750.0f);
    EXPECT_NEAR(cam.mean(), 0.5f * base, 1e-6 * base);
  }
  EXPECT_EQ(cam.mean(), base);
}

TEST(PhysicalCameraExposure, TheRenderersFlagsChooseTheFormula) {
  Cam cam;
  cam.pb->SetValue(kTargeted, 0, 0);
  const float unflagged = cam.mean();
  {
    // No physical scale: the exposure control does not matter, and the
    // scale of 1500 / pi is gone.
    FlagRenderer plain(0, 0);
    const float e = cam.mean();
    EXPECT_NEAR(e, unflagged * 3.14159265f / 1500.0f, 1e-5 * e);
    ScaleControl other(99.0f);
    EXPECT_EQ(cam.mean(), e);
  }
  {
    // The solid angle of the aperture seen from the image: D² π / (4 v²),
    // a quarter with the diameter halved.
    FlagRenderer solid(1, 1);
    const float full = cam.mean();
    const double f = 0.04, s = 200.0, v = f * s / (s - f), D = f / 8.0;
    const double E = 100.0 * 3.14159265358979 * D * D / (4.0 * v * v) * (30.0 / 200.0) / 30.0;
    EXPECT_NEAR(full, E, 1e-5 * E);
    cam.pb->SetValue(kFNumber, 0, 16.0f);
    EXPECT_NEAR(cam.mean(), 0.25f * full, 1e-5 * full);
  }
  // The renderer's colour space reaches the presets.
  {
    FlagRenderer space(0, 1);
    space.script.space = 0;
    const Color c = presetColor(kPresetD65, 0.0f);
    const KUtils::Color want = KUtils::whiteBalanceColor(4, 0.0f, 0);
    EXPECT_EQ(c.r, want.r);
    EXPECT_EQ(c.b, want.b);
  }
}

TEST(PhysicalCameraExposure, StillMovieAndVideoShutters) {
  FrameRate rate(25);
  const int tpf = GetCOREInterface()->GetTicksPerFrame();
  ASSERT_EQ(tpf, 192);
  struct Case {
    const char* what;
    int type;
    float speed, angle, offset, latency;
    float duration, shutterOffset;
    double start, end;  // frames from the frame time, with motion blur
  } const cases[] = {
      {"still 1/200 s", kStillCamera, 200.0f, 180.0f, 0.0f, 0.0f, 0.125f, 0.0f, 0.0, 0.125},
      {"still 1/25 s", kStillCamera, 25.0f, 180.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0, 1.0},
      {"movie 180 degrees", kMovieCamera, 200.0f, 180.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0, 0.5},
      {"movie offset 90", kMovieCamera, 200.0f, 90.0f, 90.0f, 0.0f, 0.25f, 0.25f, 0.25, 0.5},
      {"movie offset -180", kMovieCamera, 200.0f, 360.0f, -180.0f, 0.0f, 1.0f, -0.5f, -0.5, 0.5},
      {"video latency 0", kVideoCamera, 200.0f, 180.0f, 0.0f, 0.0f, 1.0f, 0.0f, -1.0, 0.0},
      {"video latency 0.04 s", kVideoCamera, 200.0f, 180.0f, 0.0f, 0.04f, 2.0f, 0.0f, -2.0, 0.0},
  };
  for (const Case& c : cases) {
    Cam cam;
    cam.pb->SetValue(kType, 0, c.type);
    cam.pb->SetValue(kShutterSpeed, 0, c.speed);
    cam.pb->SetValue(kShutterAngle, 0, c.angle);
    cam.pb->SetValue(kShutterOffset, 0, c.offset);
    cam.pb->SetValue(kLatency, 0, c.latency);
    const PhysicalCameraParams r = cam.fill();
    EXPECT_FLOAT_EQ(r.shutterDuration, c.duration) << c.what;
    EXPECT_FLOAT_EQ(r.shutterOffset, c.shutterOffset) << c.what;
    KUtils::KaloSequenceData seq;
    seq.moblur.on = 1;
    KUtils::KaloFrameData frame;
    frame.width = 64;
    frame.height = 48;
    frame.time = 960.0;
    cam.c->frameSetup(nullptr, seq, frame);
    EXPECT_NEAR(cam.c->intervalStart(), 960.0 + c.start * tpf, 1e-3) << c.what;
    EXPECT_NEAR(cam.c->intervalEnd(), 960.0 + c.end * tpf, 1e-3) << c.what;
    EXPECT_EQ(seq.moblur.intervalEndsAtFrame, c.type == kVideoCamera ? 1 : 0) << c.what;
    cam.c->frameEnd(nullptr);
  }
  // A type of no list entry keeps one frame and the frame's own interval.
  Cam other;
  other.pb->SetValue(kType, 0, 3);
  EXPECT_EQ(other.fill().shutterDuration, 1.0f);
  KUtils::KaloSequenceData seq;
  EXPECT_EQ(other.c->shutterPlacement(seq), -1);
}

TEST(PhysicalCameraExposure, ShutterSpeedOrIsoNotAboveZeroWarnsAndStaysFinite) {
  LogSys* log = GetCOREInterface()->Log();
  struct Case {
    ParamID id;
    float bad;
    const char* says;
  } const cases[] = {{kShutterSpeed, 0.0f, "shutter_speed 0"},
                     {kShutterSpeed, -50.0f, "shutter_speed -50"},
                     {kISO, 0.0f, "ISO 0"},
                     {kISO, -100.0f, "ISO -100"}};
  for (const Case& c : cases) {
    Cam cam;
    const float good = cam.mean();
    cam.pb->SetValue(c.id, 0, c.bad);
    log->Clear();
    const PhysicalCameraParams r = cam.fill();
    for (float e : r.exposure) {
      EXPECT_TRUE(std::isfinite(e)) << c.says;
      EXPECT_GT(e, 0.0f) << c.says;
    }
    EXPECT_EQ((r.exposure[0] + r.exposure[1] + r.exposure[2]) / 3.0f, good) << c.says;
    ASSERT_FALSE(log->Entries().empty()) << c.says;
    EXPECT_EQ(log->Entries().back().type, SYSLOG_WARN);
    EXPECT_NE(log->Entries().back().text.ToUTF8().find(c.says), std::string::npos)
        << log->Entries().back().text.ToUTF8();
  }
  // A white balance with a black channel: neutral, warned.
  Cam cam;
  cam.pb->SetValue(kWhiteBalance, 0, Color(1.0f, 0.0f, 1.0f));
  log->Clear();
  const PhysicalCameraParams r = cam.fill();
  EXPECT_EQ(r.exposure[0], r.exposure[1]);
  EXPECT_TRUE(std::isfinite(r.exposure[1]));
  EXPECT_FALSE(log->Entries().empty());
  log->Clear();
}

TEST(PhysicalCameraWhiteBalance, PresetsSetTheColourAndEditingItMakesItCustom) {
  Cam cam;
  // A new camera's colour follows its preset, D65.
  auto normalised = [](float kelvin) {
    const KUtils::Color c = KUtils::blackbodyToRGB(kelvin, 1);
    const float m = std::fmax(c.r, std::fmax(c.g, c.b));
    return Color(c.r / m, c.g / m, c.b / m);
  };
  const Color d65 = normalised(6503.62f);
  Color got = cam.pb->GetColor(kWhiteBalance);
  EXPECT_NEAR(got.r, d65.r, 1e-6f);
  EXPECT_NEAR(got.g, d65.g, 1e-6f);
  EXPECT_NEAR(got.b, d65.b, 1e-6f);
  EXPECT_EQ(std::fmax(got.r, std::fmax(got.g, got.b)), 1.0f);
  struct Preset {
    int p;
    Color want;
  } const presets[] = {{kPresetNeutral, Color(1.0f, 1.0f, 1.0f)}, {kPresetDaylight, Color(0.75f, 0.8863636f, 1.0f)},
                       {kPresetD75, normalised(7504.17f)},        {kPresetD65, d65},
                       {kPresetD55, normalised(5503.06f)},        {kPresetD50, normalised(5002.78f)},
                       {kPresetTemperature, normalised(6500.0f)}};
  for (const Preset& p : presets) {
    ASSERT_TRUE(cam.pb->SetValue(kWhiteBalancePreset, 0, p.p));
    EXPECT_EQ(cam.pb->GetInt(kWhiteBalancePreset), p.p);
    got = cam.pb->GetColor(kWhiteBalance);
    EXPECT_NEAR(got.r, p.want.r, 1e-5f) << p.p;
    EXPECT_NEAR(got.g, p.want.g, 1e-5f) << p.p;
    EXPECT_NEAR(got.b, p.want.b, 1e-5f) << p.p;
  }
  // The temperature preset follows the temperature.
  cam.pb->SetValue(kTemperature, 0, 3200.0f);
  EXPECT_NEAR(cam.pb->GetColor(kWhiteBalance).b, normalised(3200.0f).b, 1e-5f);
  EXPECT_EQ(cam.pb->GetInt(kWhiteBalancePreset), int(kPresetTemperature));
  // Editing the colour: custom, the colour as given.
  cam.pb->SetValue(kWhiteBalancePreset, 0, int(kPresetD55));
  cam.pb->SetValue(kWhiteBalance, 0, Color(0.9f, 0.8f, 0.7f));
  EXPECT_EQ(cam.pb->GetInt(kWhiteBalancePreset), int(kPresetCustom));
  EXPECT_EQ(cam.pb->GetColor(kWhiteBalance).g, 0.8f);
  // Custom: choosing it keeps the colour.
  cam.pb->SetValue(kWhiteBalancePreset, 0, int(kPresetCustom));
  EXPECT_EQ(cam.pb->GetColor(kWhiteBalance).g, 0.8f);
  // The exposure balances the colour: channel ratios are the colour's
  // inverse, their mean is the exposure.
  const PhysicalCameraParams r = cam.fill();
  EXPECT_NEAR(r.exposure[0] / r.exposure[2], 0.7 / 0.9, 1e-5);
  EXPECT_NEAR(r.exposure[1] / r.exposure[2], 0.7 / 0.8, 1e-5);
}

TEST(PhysicalCameraFov, FocalLengthAndFieldOfViewDriveEachOther) {
  Cam cam;
  // Millimetre scene units: the fit's range of 500 units holds every lens
  // finely enough for 1e-5 radians.
  INode* node = GetCOREInterface()->CreateObjectNode(cam.c);
  node->SetUserPropString(u"Kalo_MetresPerUnit", u"0.001");
  cam.pb->SetValue(kTargeted, 0, 0);
  cam.pb->SetValue(kTargetDistance, 0, 10000.0f);
  Interval valid = FOREVER;
  // Off: the focal length rewrites fov.
  cam.pb->SetValue(kFocalLength, 0, 24.0f);
  PhysicalCameraParams rec;
  const float fov24 = cam.c->computeFOV(0.0, rec, nullptr, true);
  EXPECT_NEAR(cam.pb->GetFloat(kFov), fov24 * 180.0 / 3.14159265358979, 1e-4);
  // On: fov 30 fits the focal length; the film width changes it, keeping
  // the field of view.
  cam.pb->SetValue(kSpecifyFov, 0, 1);
  cam.pb->SetValue(kFov, 0, 30.0f);
  const float want = float(30.0 * 3.14159265358979 / 180.0);
  EXPECT_NEAR(cam.c->GetFOV(0, valid), want, 1e-5);
  const float focal30 = cam.pb->GetFloat(kFocalLength);
  // The lens whose image distance v shows the gate w at the angle:
  // v = w / (2 tan(fov / 2)), f = v s / (v + s) (millimetres).
  const auto lensFor = [&](double w) {
    const double v = w / (2.0 * std::tan(double(want) / 2.0)), s = 10000.0;
    return v * s / (v + s);
  };
  EXPECT_NEAR(focal30, lensFor(36.0), 0.01);
  cam.pb->SetValue(kFilmWidth, 0, 24.0f);
  EXPECT_NEAR(cam.c->GetFOV(0, valid), want, 1e-5);
  EXPECT_EQ(cam.pb->GetFloat(kFov), 30.0f);
  EXPECT_NEAR(cam.pb->GetFloat(kFocalLength), lensFor(24.0), 0.01);
  // Off again: the film width rewrites fov, the focal length stays.
  cam.pb->SetValue(kSpecifyFov, 0, 0);
  const float focal = cam.pb->GetFloat(kFocalLength);
  cam.pb->SetValue(kFilmWidth, 0, 36.0f);
  EXPECT_EQ(cam.pb->GetFloat(kFocalLength), focal);
  EXPECT_NEAR(cam.pb->GetFloat(kFov), cam.c->GetFOV(0, valid) * 180.0 / 3.14159265358979, 1e-4);
  // The host's field of view setter fits the lens without turning
  // specify_fov on.
  cam.c->SetFOV(0, 0.5f);
  EXPECT_EQ(cam.pb->GetInt(kSpecifyFov), 0);
  EXPECT_NEAR(cam.c->GetFOV(0, valid), 0.5f, 1e-5);
  EXPECT_FALSE(cam.c->fovDriving());

  // Metre units: 24 halvings of 500 units leave steps of 30 micrometres;
  // the fit stops there, near but not within 1e-5.
  node->SetUserPropString(u"Kalo_MetresPerUnit", u"1");
  cam.pb->SetValue(kTargetDistance, 0, 10.0f);
  cam.pb->SetValue(kSpecifyFov, 0, 1);
  cam.pb->SetValue(kFov, 0, 30.0f);
  const float coarse = cam.c->GetFOV(0, valid);
  EXPECT_NEAR(coarse, want, 1e-3);
  // A field of view no lens in the range shows: the fit stops at its end.
  cam.pb->SetValue(kFov, 0, 179.9f);
  const float wide = cam.c->GetFOV(0, valid);
  EXPECT_TRUE(std::isfinite(wide));
  EXPECT_LE(wide, 3.1101768f);
  node->Delete(0, FALSE);
  cam.c = nullptr;
}

TEST(PhysicalCameraTarget, MadeFreeItKeepsItsDistanceAndLosesItsTarget) {
  Interface* ip = GetCOREInterface();
  KaloCamera* cam = fresh();
  INode* node = ip->CreateObjectNode(cam);
  node->SetName(u"Lens");
  INode* aim = ip->CreateObjectNode(CreateTargetObject());
  aim->SetName(u"Lens.Target");
  node->SetNodeTM(0, TransMatrix(Point3(1, 2, 3)));
  aim->SetNodeTM(0, TransMatrix(Point3(1, 9, 3)));
  node->SetTargetNodePair(aim);
  Interval valid = FOREVER;
  EXPECT_FLOAT_EQ(cam->GetTDist(0, valid), 7.0f);
  const Point3 looks = -node->GetNodeTM(0).GetRow(2);
  cam->pblock2->SetValue(kTargeted, 0, 0);
  EXPECT_EQ(node->GetTarget(), nullptr);
  EXPECT_EQ(ip->GetINodeByName(u"Lens.Target"), nullptr);
  EXPECT_FLOAT_EQ(cam->pblock2->GetFloat(kTargetDistance), 7.0f);
  EXPECT_FLOAT_EQ(cam->GetTDist(0, valid), 7.0f);
  EXPECT_EQ(cam->Type(), FREE_CAMERA);
  // Where it stood and looked is kept.
  const Matrix3 tm = node->GetNodeTM(0);
  EXPECT_NEAR(Length(tm.GetTrans() - Point3(1, 2, 3)), 0.0f, 1e-5f);
  EXPECT_NEAR(Length(-tm.GetRow(2) - looks), 0.0f, 1e-5f);
  // Targeted again: a target node named after it, the distance ahead.
  cam->pblock2->SetValue(kTargetDistance, 0, 4.0f);
  cam->pblock2->SetValue(kTargeted, 0, 1);
  INode* made = node->GetTarget();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(MSTR(made->GetName()).ToUTF8(), "Lens.Target");
  EXPECT_NEAR(Length(made->GetNodeTM(0).GetTrans() - (Point3(1, 2, 3) + looks * 4.0f)), 0.0f, 1e-4f);
  EXPECT_FLOAT_EQ(cam->GetTDist(0, valid), 4.0f);
  made->Delete(0, FALSE);
  node->Delete(0, FALSE);
}

// A camera loaded from a chunk stream holding the given version (none: no
// chunk), its post-load upgrades run.
void loadAs(KaloCamera* cam, int version) {
  MemorySave object;
  if (version >= 0) {
    object.BeginChunk(kVersionChunk);
    const std::int32_t v = version;
    ULONG n = 0;
    object.Write(&v, sizeof v, &n);
    object.EndChunk();
  }
  MemoryLoad in(object.Bytes().data(), object.Bytes().size());
  ASSERT_EQ(cam->Load(&in), IO_OK);
  in.RunPostLoadCallbacks();
}

TEST(PhysicalCameraLoad, OlderVersionsAreUpgraded) {
  struct Case {
    int version;  // -1: no version chunk
    bool legacy;  // the first version's switches
    bool zeroShifts;
  } const cases[] = {{-1, true, true}, {0, true, true}, {1, false, true}, {2, false, false}};
  for (const Case& c : cases) {
    Cam cam;
    cam.pb->SetValue(kHorizontalShift, 0, 0.3f);
    cam.pb->SetValue(kVerticalShift, 0, -0.2f);
    cam.pb->SetValue(kLensHorTilt, 0, 0.1f);
    cam.pb->SetValue(kLensTilt, 0, 0.05f);
    cam.pb->SetValue(kFNumber, 0, 2.0f);
    const Color wb = cam.pb->GetColor(kWhiteBalance);
    loadAs(cam.c, c.version);
    EXPECT_EQ(cam.c->fileVersion, kFileVersion) << c.version;
    EXPECT_EQ(cam.pb->GetInt(kLegacyISO), c.legacy ? 1 : 0) << c.version;
    EXPECT_EQ(cam.pb->GetInt(kWhiteBalancePreset), c.legacy ? int(kPresetCustom) : int(kPresetD65)) << c.version;
    EXPECT_EQ(cam.pb->GetInt(kSystemLightingUnits), c.legacy ? 0 : 1) << c.version;
    // The colour is what was saved, whatever the preset became.
    EXPECT_EQ(cam.pb->GetColor(kWhiteBalance).b, wb.b) << c.version;
    EXPECT_EQ(cam.pb->GetFloat(kHorizontalShift), c.zeroShifts ? 0.0f : 0.3f) << c.version;
    EXPECT_EQ(cam.pb->GetFloat(kVerticalShift), c.zeroShifts ? 0.0f : -0.2f) << c.version;
    EXPECT_EQ(cam.pb->GetFloat(kLensHorTilt), c.zeroShifts ? 0.0f : 0.1f) << c.version;
    // Vertical tilt and everything else kept.
    EXPECT_EQ(cam.pb->GetFloat(kLensTilt), 0.05f) << c.version;
    EXPECT_EQ(cam.pb->GetFloat(kFNumber), 2.0f) << c.version;
    // A camera of the current kind is not taken for an earlier one.
    EXPECT_EQ(cam.pb->GetInt(kExposure), 1) << c.version;
  }
}

// The block holds the parameters of its table and no others (no shutter
// in frames, no exposure colour), and a load rewrites none of the switches:
// exposure off, the lens on and a distortion type stay as saved.
TEST(PhysicalCameraLoad, TheBlockIsItsTableAndALoadRewritesNoSwitch) {
  Cam cam;
  for (ParamID id : {101, 102, 103, 104}) EXPECT_LT(cam.pb->IDtoIndex(id), 0) << id;
  cam.pb->SetValue(kExposure, 0, 1);
  cam.pb->SetValue(kUseDof, 0, 0);
  cam.pb->SetValue(kDistortionType, 0, 2);
  cam.pb->SetValue(kDistortion, 0, 0.4f);
  MemorySave object;
  object.BeginChunk(kVersionChunk);
  const std::int32_t v = 2;
  ULONG n = 0;
  object.Write(&v, sizeof v, &n);
  object.EndChunk();
  MemoryLoad in(object.Bytes().data(), object.Bytes().size());
  ASSERT_EQ(cam.c->Load(&in), IO_OK);
  in.RunPostLoadCallbacks();
  EXPECT_EQ(cam.pb->GetInt(kExposure), 1);
  EXPECT_EQ(cam.pb->GetInt(kUseDof), 0);
  EXPECT_EQ(cam.pb->GetInt(kDistortionType), 2);
  EXPECT_EQ(cam.pb->GetFloat(kDistortion), 0.4f);
  EXPECT_TRUE(in.Errors().empty());
  // The shutter is the camera type's: a movie camera's angle.
  cam.pb->SetValue(kType, 0, 1);
  cam.pb->SetValue(kShutterAngle, 0, 90.0f);
  cam.pb->SetValue(kShutterOffset, 0, -45.0f);
  const PhysicalCameraParams r = cam.fill();
  EXPECT_EQ(r.shutterDuration, 0.25f);
  EXPECT_EQ(r.shutterOffset, -0.125f);
  KUtils::KaloSequenceData seq;
  EXPECT_EQ(cam.c->shutterPlacement(seq), 1);
  // The render's motion blur is the camera's switch.
  Renderer renderer;
  renderer.seq.moblur.on = 1;
  cam.c->renderBegin(&renderer);
  EXPECT_EQ(renderer.seq.dofOn, 0);
  EXPECT_EQ(renderer.seq.moblur.on, 0);
  cam.c->renderEnd(&renderer);
}

TEST(PhysicalCameraRender, TheCamerasSwitchesReachTheSequence) {
  for (int dof : {0, 1})
    for (int blur : {0, 1}) {
      Cam cam;
      cam.pb->SetValue(kUseDof, 0, dof);
      cam.pb->SetValue(kUseMoblur, 0, blur);
      Renderer r;
      r.seq.dofOn = 1 - dof;
      r.seq.moblur.on = 1 - blur;
      cam.c->renderBegin(&r);
      EXPECT_TRUE(cam.c->rendering());
      EXPECT_EQ(r.seq.dofOn, dof);
      EXPECT_EQ(r.seq.moblur.on, blur);
      PhysicalCameraParams rec;
      cam.c->computeParams(0.0, rec, &r, 0.0f);
      // Without depth of field every ray leaves the lens's centre.
      EXPECT_EQ(rec.apertureDiameter > 0.0f, dof == 1);
      cam.c->renderEnd(&r);
      EXPECT_FALSE(cam.c->rendering());
      cam.c->computeParams(0.0, rec, &r, 0.0f);
      EXPECT_GT(rec.apertureDiameter, 0.0f);
    }
}

// One colour everywhere (the uv it was asked at remembered).
class FlatMap : public Texmap {
 public:
  explicit FlatMap(float v) : value(v) {}
  ::AColor EvalColor(ShadeContext& sc) override {
    const Point3 uvw = sc.UVW(0);
    lastU = uvw.x;
    return ::AColor(value, value, value, 1.0f);
  }
  void Update(TimeValue t, Interval&) override { updates.push_back(t); }
  void Reset() override {}
  Interval Validity(TimeValue) override { return FOREVER; }
  ParamDlg* CreateParamDlg(HWND, IMtlParams*) override { return nullptr; }
  Class_ID ClassID() override { return Class_ID(0x6b1d0e22, 0x3a5c0f11); }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  float value;
  float lastU = -1.0f;
  std::vector<TimeValue> updates;
};

TEST(PhysicalCameraBitmapAperture, TheTextureSetsTheLensPointScaleAndColour) {
  struct Case {
    float value;
    int affects;
    float scaleTimesColour;  // every sample's
  } const cases[] = {{1.0f, 1, 1.2732395f}, {1.0f, 0, 1.0f}, {0.5f, 0, 1.0f}, {0.5f, 1, 0.5f * 1.2732395f}};
  for (const Case& c : cases) {
    Cam cam;
    auto* map = new FlatMap(c.value);
    cam.pb->SetValue(kBitmapApertureTexmap, 0, map);
    cam.pb->SetValue(kBitmapApertureOn, 0, 1);
    cam.pb->SetValue(kBitmapApertureRes, 0, 8);
    cam.pb->SetValue(kBitmapApertureAffectExposure, 0, c.affects);
    cam.pb->SetValue(kUseDof, 0, 1);
    Renderer r;
    r.frame.time = 320.0;
    cam.c->renderBegin(&r);
    cam.c->buildAperture(320, nullptr, 1, nullptr);
    EXPECT_FALSE(cam.c->apertureUnusable());
    EXPECT_FLOAT_EQ(cam.c->apertureAverage(), c.value);
    ASSERT_FALSE(map->updates.empty());
    EXPECT_EQ(map->updates.back(), 320);
    EXPECT_EQ(map->lastU, 7.5f / 8.0f);
    EXPECT_EQ(cam.fill().apertureSampler, static_cast<KUtils::ApertureSampler*>(cam.c));
    for (float w : {0.0f, 0.3f, 0.77f})
      for (float u : {0.1f, 0.5f, 0.999f}) {
        float ex, ey, s;
        KUtils::Color col;
        cam.c->sample(0.0f, 0.0f, w, u, ex, ey, s, col);
        EXPECT_NEAR(ex, 2.0f * w - 1.0f, 1e-5f);
        EXPECT_NEAR(ey, 2.0f * u - 1.0f, 1e-5f);
        EXPECT_NEAR(s * col.r, c.scaleTimesColour, 1e-5f) << c.value << " " << c.affects;
        EXPECT_EQ(col.g, c.value);
      }
    cam.c->renderEnd(&r);
    // Depth of field off for a render: the centre, unchanged weight.
    cam.pb->SetValue(kUseDof, 0, 0);
    cam.c->renderBegin(&r);
    float ex, ey, s;
    KUtils::Color col;
    cam.c->sample(0.0f, 0.0f, 0.9f, 0.9f, ex, ey, s, col);
    EXPECT_EQ(ex, 0.0f);
    EXPECT_EQ(ey, 0.0f);
    EXPECT_EQ(s, 1.0f);
    EXPECT_EQ(col.r, 1.0f);
    cam.c->renderEnd(&r);
  }
}

TEST(PhysicalCameraBitmapAperture, NoLightOrNoTextureOrOffLeavesTheRoundLens) {
  Cam cam;
  cam.pb->SetValue(kUseDof, 0, 1);
  cam.pb->SetValue(kBitmapApertureOn, 0, 1);
  cam.pb->SetValue(kBitmapApertureRes, 0, 4);
  cam.c->renderBegin(nullptr);
  // No texture: unusable.
  cam.c->buildAperture(0, nullptr, 1, nullptr);
  EXPECT_TRUE(cam.c->apertureUnusable());
  float ex, ey, s;
  KUtils::Color col;
  cam.c->sample(0.0f, 0.0f, 0.9f, 0.2f, ex, ey, s, col);
  EXPECT_EQ(ex, 0.0f);
  EXPECT_EQ(s, 1.0f);
  // Black: unusable.
  auto* black = new FlatMap(0.0f);
  cam.pb->SetValue(kBitmapApertureTexmap, 0, black);
  cam.c->buildAperture(0, nullptr, 1, nullptr);
  EXPECT_TRUE(cam.c->apertureUnusable());
  // White, then off at the next frame: the table kept, the record without
  // the sampler.
  black->value = 1.0f;
  cam.c->buildAperture(0, nullptr, 1, nullptr);
  EXPECT_FALSE(cam.c->apertureUnusable());
  cam.pb->SetValue(kBitmapApertureOn, 0, 0);
  cam.c->buildAperture(0, nullptr, 1, nullptr);
  EXPECT_FALSE(cam.c->apertureTable().empty());
  EXPECT_EQ(cam.fill().apertureSampler, nullptr);
  cam.c->renderEnd(nullptr);
}

}  // namespace
}  // namespace KaloPhysicalCamera

namespace KaloPhysicalCamera {
namespace {

// Segments drawn in a colour.
int segmentsIn(const std::vector<GWDrawCall>& calls, const Point3& colour) {
  int n = 0;
  for (const GWDrawCall& c : calls)
    if (c.kind == GWDrawCall::Segment && c.color == colour) n++;
  return n;
}

TEST(PhysicalCameraDisplay, TheConeSettingAndClippingChooseTheGrids) {
  Interface* ip = GetCOREInterface();
  KaloCamera* cam = fresh();
  INode* node = ip->CreateObjectNode(cam);
  cam->pblock2->SetValue(kTargeted, 0, 0);
  cam->pblock2->SetValue(kTargetDistance, 0, 20.0f);
  cam->pblock2->SetValue(kFNumber, 0, 2.0f);
  const Point3 focusColour(0.1f, 0.9f, 0.2f), limitColour(0.3f, 0.1f, 0.7f), clipColour(0.6f, 0.5f, 0.05f);
  const Point3 keep36 = GetUIColor(36), keep31 = GetUIColor(31), keep50 = GetUIColor(50);
  SetUIColor(36, focusColour);
  SetUIColor(31, limitColour);
  SetUIColor(50, clipColour);
  ViewExp& view = ip->GetActiveViewExp();
  GraphicsWindow* gw = view.getGW();
  struct Case {
    int cone;
    bool selected, clip;
    int focus, limits, clipped;  // segments
  } const cases[] = {
      {kConeNever, true, false, 0, 0, 0},
      {kConeSelected, false, false, 0, 0, 0},
      {kConeSelected, true, false, 4 + 144, 288, 0},
      {kConeAlways, false, false, 4 + 144, 288, 0},
      {kConeNever, false, true, 0, 0, 288},
      {kConeAlways, false, true, 4 + 144, 288, 288},
  };
  for (const Case& c : cases) {
    cam->pblock2->SetValue(kShowCameraCone, 0, c.cone);
    cam->pblock2->SetValue(kClipOn, 0, c.clip ? 1 : 0);
    if (c.selected)
      ip->SelectNode(node);
    else
      ip->ClearNodeSelection();
    gw->clearCalls();
    EXPECT_EQ(cam->Display(0, node, &view, 0), 1);
    EXPECT_EQ(segmentsIn(gw->calls(), focusColour), c.focus) << c.cone << c.selected << c.clip;
    EXPECT_EQ(segmentsIn(gw->calls(), limitColour), c.limits) << c.cone << c.selected << c.clip;
    EXPECT_EQ(segmentsIn(gw->calls(), clipColour), c.clipped) << c.cone << c.selected << c.clip;
    // The icon's 24 edges and the target line, every time.
    int target = 0, total = 0;
    for (const GWDrawCall& call : gw->calls()) {
      if (call.kind == GWDrawCall::Polyline && call.points.size() == 2 && call.points[1].z == -20.0f) target++;
      if (call.kind == GWDrawCall::Segment) total++;
    }
    EXPECT_EQ(target, 1);
    EXPECT_EQ(total, 24 + c.focus + c.limits + c.clipped);
  }
  ip->ClearNodeSelection();
  gw->clearCalls();
  SetUIColor(36, keep36);
  SetUIColor(31, keep31);
  SetUIColor(50, keep50);
  node->Delete(0, FALSE);
}

TEST(PhysicalCameraDisplay, TheGridsLieAtTheFocusTheHyperfocalLimitsAndTheClipDistances) {
  Interface* ip = GetCOREInterface();
  KaloCamera* cam = fresh();
  INode* node = ip->CreateObjectNode(cam);
  cam->pblock2->SetValue(kTargeted, 0, 0);
  cam->pblock2->SetValue(kTargetDistance, 0, 20.0f);
  cam->pblock2->SetValue(kFNumber, 0, 2.0f);
  cam->pblock2->SetValue(kClipOn, 0, 1);
  cam->pblock2->SetValue(kClipNear, 0, 3.0f);
  cam->pblock2->SetValue(kClipFar, 0, 40.0f);
  struct Case {
    float focus;
    bool beyondHyperfocal;
  } const cases[] = {{20.0f, false}, {5.0f, false}, {200.0f, true}};
  for (const Case& c : cases) {
    cam->pblock2->SetValue(kTargetDistance, 0, c.focus);
    const KaloCamera::Grids g = cam->displayGrids(0, 9, 1.5f);
    ASSERT_EQ(g.focusPts.size(), 81u);
    // The centre of each grid is on the axis.
    const Point3 f = g.focusPts[40], n = g.nearPts[40], r = g.farPts[40];
    EXPECT_NEAR(f.z, -c.focus, 1e-4f * c.focus);
    EXPECT_NEAR(f.x, 0.0f, 1e-5f);
    // 40 mm at f/2, a 0.025 mm circle: H = f² / (c N) = 32 m.
    const double H = 0.04 * 0.04 / (0.000025 * 2.0), s = c.focus;
    EXPECT_NEAR(n.z, -s * H / (s + H), 1e-3 * s);
    EXPECT_NEAR(r.z, c.beyondHyperfocal ? -s * H / (s + H) : -s * H / (H - s), 1e-3 * s);
    // The grid's corners: the far edge of the image at the aspect.
    EXPECT_GT(std::fabs(g.focusPts[0].x), std::fabs(g.focusPts[0].y));
    // Clipping: along the axis at the distances, and every point of a grid
    // at that depth along the view.
    for (std::size_t k = 0; k < 81; k++) {
      EXPECT_NEAR(g.clipNear[k].z, -3.0f, 1e-3f) << k;
      EXPECT_NEAR(g.clipFar[k].z, -40.0f, 1e-2f) << k;
    }
  }
  node->Delete(0, FALSE);
}

}  // namespace
}  // namespace KaloPhysicalCamera

namespace KaloPhysicalCamera {
namespace {

// Turns about the world's x (a pitch) and z (a yaw).
Matrix3 aboutX(double a) {
  Matrix3 m;
  m.SetRow(0, Point3(1, 0, 0));
  m.SetRow(1, Point3(0.0f, float(std::cos(a)), float(std::sin(a))));
  m.SetRow(2, Point3(0.0f, float(-std::sin(a)), float(std::cos(a))));
  m.SetRow(3, Point3(0, 0, 0));
  return m;
}
Matrix3 aboutZ(double a) {
  Matrix3 m;
  m.SetRow(0, Point3(float(std::cos(a)), float(std::sin(a)), 0.0f));
  m.SetRow(1, Point3(float(-std::sin(a)), float(std::cos(a)), 0.0f));
  m.SetRow(2, Point3(0, 0, 1));
  m.SetRow(3, Point3(0, 0, 0));
  return m;
}

// The camera's node looking along +y, then turned.
Matrix3 lookingAlongY(const Matrix3& turn) {
  Matrix3 m;
  m.SetRow(0, Point3(1, 0, 0));
  m.SetRow(1, Point3(0, 0, 1));
  m.SetRow(2, Point3(0, -1, 0));
  m.SetRow(3, Point3(0, 0, 0));
  return m * turn;
}

// The guess buttons through the rollouts' dialog procedure.
INT_PTR click(int button) {
  ParamMap2UserDlgProc* proc = cameraClassDesc()->GetParamBlockDesc(0)->GetRollout(0)->dlgProc;
  EXPECT_NE(proc, nullptr);
  return proc ? proc->DlgProc(0, nullptr, nullptr, WM_COMMAND, WPARAM(button) | (WPARAM(BN_CLICKED) << 16), 0) : 0;
}

TEST(PhysicalCameraTilt, TheGuessButtonsMakeVerticalsAndHorizontalsParallel) {
  Interface* ip = GetCOREInterface();
  KaloCamera* cam = fresh();
  INode* node = ip->CreateObjectNode(cam);
  const double pitch = 20.0 * 3.14159265358979 / 180.0, yaw = 15.0 * 3.14159265358979 / 180.0;
  node->SetNodeTM(0, lookingAlongY(aboutX(pitch)));
  // Not edited, or not exactly one node selected: nothing.
  ip->SelectNode(node);
  click(1095);
  EXPECT_EQ(cam->pblock2->GetFloat(kLensTilt), 0.0f);
  cam->BeginEditParams(GetCOREInterfaceCreate(), 0, nullptr);
  ASSERT_EQ(KaloCamera::edited(), cam);
  ip->ClearNodeSelection();
  click(1095);
  EXPECT_EQ(cam->pblock2->GetFloat(kLensTilt), 0.0f);
  // Pitched: the vertical tilt is the pitch's tangent, in an undo record
  // that closes.
  ip->SelectNode(node);
  EXPECT_EQ(click(1095), TRUE);
  EXPECT_NEAR(std::fabs(cam->pblock2->GetFloat(kLensTilt)), std::tan(pitch), 1e-5);
  EXPECT_NEAR(std::fabs(KaloCamera::verticalTiltFor(node->GetNodeTM(0))), std::tan(pitch), 1e-5);
  EXPECT_FALSE(theHold.Holding());
  // Again: the same value, no change.
  EXPECT_FALSE(cam->guessVerticalTilt());
  // Turned about the vertical: the horizontal tilt is the turn's tangent.
  node->SetNodeTM(0, lookingAlongY(aboutZ(yaw)));
  EXPECT_TRUE(cam->guessHorizontalTilt());
  EXPECT_NEAR(std::fabs(cam->pblock2->GetFloat(kLensHorTilt)), std::tan(yaw), 1e-5);
  // Level: none.
  node->SetNodeTM(0, lookingAlongY(Matrix3()));
  EXPECT_NEAR(KaloCamera::horizontalTiltFor(node->GetNodeTM(0)), 0.0, 1e-6);
  EXPECT_NEAR(KaloCamera::verticalTiltFor(node->GetNodeTM(0)), 0.0, 1e-6);
  // Straight up: no tilt to guess, nothing written.
  node->SetNodeTM(0, lookingAlongY(aboutX(3.14159265358979 / 2.0)));
  const float before = cam->pblock2->GetFloat(kLensTilt);
  EXPECT_FALSE(cam->guessVerticalTilt());
  EXPECT_EQ(cam->pblock2->GetFloat(kLensTilt), before);
  cam->EndEditParams(GetCOREInterfaceCreate(), 0, nullptr);
  EXPECT_EQ(KaloCamera::edited(), nullptr);
  ip->ClearNodeSelection();
  node->Delete(0, FALSE);
}

}  // namespace
}  // namespace KaloPhysicalCamera

namespace KaloPhysicalCamera {
namespace {

TEST(PhysicalCameraRender, TheFrameSetUpIsEndedAtFrameEndAndANewFrameSetsUpAgain) {
  Cam cam;
  Renderer r;
  r.seq.moblur.on = 1;
  cam.pb->SetValue(kUseMoblur, 0, 1);
  r.frame.width = 64;
  r.frame.height = 48;
  r.frame.time = 0.0;
  cam.c->renderBegin(&r);
  cam.c->frameSetup(&r, r.seq, r.frame);
  cam.c->frameBegin(&r);
  EXPECT_EQ(cam.c->intervalStart(), 0.0);
  // Within the frame, a second begin changes nothing.
  r.frame.time = 800.0;
  cam.c->frameBegin(&r);
  EXPECT_EQ(cam.c->intervalStart(), 0.0);
  cam.c->frameEnd(&r);
  // The next frame that is only begun is set up at its own time.
  r.frame.time = 1600.0;
  cam.c->frameBegin(&r);
  EXPECT_EQ(cam.c->intervalStart(), 1600.0);
  cam.c->frameEnd(&r);
  cam.c->renderEnd(&r);
}

}  // namespace
}  // namespace KaloPhysicalCamera

namespace KaloPhysicalCamera {
namespace {

TEST(PhysicalCameraWhiteBalance, AColourSpaceChangeRecomputesThePresetButNotACustomColour) {
  Cam preset, custom;
  custom.pb->SetValue(kWhiteBalance, 0, Color(0.9f, 0.8f, 0.7f));
  ASSERT_EQ(custom.pb->GetInt(kWhiteBalancePreset), int(kPresetCustom));
  FlagRenderer space(0, 1);
  space.script.space = 0;
  BroadcastNotification(0x1001);
  const KUtils::Color want = KUtils::whiteBalanceColor(4, 6500.0f, 0);
  // (The two spaces give D65 colours apart.)
  ASSERT_NE(want.r, KUtils::whiteBalanceColor(4, 6500.0f, 1).r);
  EXPECT_EQ(preset.pb->GetColor(kWhiteBalance).r, want.r);
  EXPECT_EQ(preset.pb->GetColor(kWhiteBalance).g, want.g);
  EXPECT_EQ(preset.pb->GetColor(kWhiteBalance).b, want.b);
  EXPECT_EQ(preset.pb->GetInt(kWhiteBalancePreset), int(kPresetD65));
  EXPECT_EQ(custom.pb->GetColor(kWhiteBalance).g, 0.8f);
  EXPECT_EQ(custom.pb->GetInt(kWhiteBalancePreset), int(kPresetCustom));
}

}  // namespace
}  // namespace KaloPhysicalCamera

namespace KaloPhysicalCamera {
namespace {

// Red and green the uv it is asked at (or no number).
class UVMap : public FlatMap {
 public:
  UVMap() : FlatMap(0.0f) {}
  bool nan = false;
  ::AColor EvalColor(ShadeContext& sc) override {
    const Point3 uvw = sc.UVW(0);
    return nan ? ::AColor(NAN, 0.0f, 0.0f, 1.0f) : ::AColor(uvw.x, uvw.y, 0.0f, 1.0f);
  }
};

TEST(PhysicalCameraTextureDistortion, TheMapsRedAndGreenGiveThePixelWhoseRayIsMade) {
  Cam cam;
  auto* map = new UVMap();
  cam.pb->SetValue(kDistortionMap, 0, map);
  // Another type: no mapper.
  EXPECT_EQ(cam.fill().distortionMapper, nullptr);
  cam.pb->SetValue(kDistortionType, 0, int(KUtils::kDistortionMap));
  const PhysicalCameraParams r = cam.fill(480);
  ASSERT_EQ(r.distortionMapper, static_cast<KUtils::DistortionMapper*>(cam.c));
  ASSERT_FALSE(map->updates.empty());
  EXPECT_EQ(map->updates.back(), 480);
  const int W = 200, H = 100;
  struct Case {
    double x, y, u, v;  // where the map is read
  } const cases[] = {
      {100, 50, 0.5, 0.5}, {0, 0, 1e-6, 1.0 - 1e-6}, {-30, 400, 1e-6, 1.0 - 0.999999}, {150, 25, 0.75, 0.75}};
  for (const Case& c : cases) {
    double x, y;
    ASSERT_TRUE(cam.c->map(c.x, c.y, W, H, x, y));
    EXPECT_NEAR(x, (W - 1) * float(c.u) + 0.5, 1e-4) << c.x;
    EXPECT_NEAR(y, (1.0 - float(c.v)) * (H - 1) + 0.5, 1e-4) << c.y;
  }
  // The way back is the identity.
  double bx, by;
  EXPECT_TRUE(cam.c->unmap(0.25, -0.1, W, H, bx, by));
  EXPECT_EQ(bx, 0.25);
  EXPECT_EQ(by, -0.1);
  // A map that answers no number: no ray, the position kept.
  map->nan = true;
  double x, y;
  EXPECT_FALSE(cam.c->map(10, 20, W, H, x, y));
  EXPECT_EQ(x, 10.0);
  EXPECT_EQ(y, 20.0);
  // No map: no mapper, the position unchanged.
  cam.pb->SetValue(kDistortionMap, 0, static_cast<ReferenceTarget*>(nullptr));
  EXPECT_EQ(cam.fill().distortionMapper, nullptr);
}

}  // namespace
}  // namespace KaloPhysicalCamera

namespace KaloPhysicalCamera {
namespace {

TEST(PhysicalCameraDisplay, TheWorldBoxHoldsTheIconTheTargetAndTheShownCone) {
  Interface* ip = GetCOREInterface();
  KaloCamera* cam = fresh();
  INode* node = ip->CreateObjectNode(cam);
  node->SetNodeTM(0, TransMatrix(Point3(10, 0, 0)));
  cam->pblock2->SetValue(kTargeted, 0, 0);
  cam->pblock2->SetValue(kTargetDistance, 0, 30.0f);
  cam->pblock2->SetValue(kFNumber, 0, 1.0f);
  cam->pblock2->SetValue(kShowCameraCone, 0, int(kConeNever));
  Box3 box;
  cam->GetWorldBoundBox(0, node, nullptr, box);
  // The icon about the node, and the target 30 ahead (down -z).
  EXPECT_TRUE(box.Contains(Point3(10.0f + 6.4f, 6.4f, 5.0f)));
  EXPECT_TRUE(box.Contains(Point3(10.0f, 0.0f, -30.0f)));
  EXPECT_FALSE(box.Contains(Point3(10.0f, 0.0f, -30.5f)));
  // The node's position alone, with the target.
  cam->SetExtendedDisplay(0x20);
  cam->GetWorldBoundBox(0, node, nullptr, box);
  EXPECT_FALSE(box.Contains(Point3(10.0f + 6.0f, 0.0f, 0.0f)));
  EXPECT_TRUE(box.Contains(Point3(10.0f, 0.0f, -15.0f)));
  // The cone shown: the far limit of the depth of field beyond the target.
  cam->pblock2->SetValue(kShowCameraCone, 0, int(kConeAlways));
  cam->GetWorldBoundBox(0, node, nullptr, box);
  const KaloCamera::Grids g = cam->displayGrids(0, 5, 4.0f / 3.0f);
  EXPECT_LT(g.farPts[12].z, -30.0f);
  EXPECT_TRUE(box.Contains(g.farPts[12] * node->GetNodeTM(0)));
  EXPECT_TRUE(box.Contains(g.farPts[0] * node->GetNodeTM(0)));
  cam->SetExtendedDisplay(0);
  node->Delete(0, FALSE);
}

}  // namespace
}  // namespace KaloPhysicalCamera
