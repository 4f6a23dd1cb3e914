// kalo-test: threads
// The exposure control: the divisor and white balance of each mode, the
// couplings of its white-balance parameters, the values it reads from a
// physical camera by name, and its part in a render: the colour mapper it
// puts in the renderer's slot, or the renderer's own mapping under a
// physical camera.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "exposurectrl.h"
#include "gtest/gtest.h"
#include "kalo/ids.h"
#include "kalo/render.h"
#include "krender/frameoutput.h"
#include "krender/log.h"
#include "krender/renderer.h"
#include "krender/rendererparams.h"
#include "krender/scriptinterface.h"
#include "kutils/klregiondata.h"
#include "kutils/spectrum.h"
#include "max/core/interface.h"
#include "max/render/renderer.h"
#include "max/scene/camera.h"
#include "max/scene/inode.h"
#include "scene_builder.h"

namespace KaloExposure {
namespace {

// Kept in double for the hand-computed expectation; photographic() narrows it to float to follow
// the control's arithmetic.
constexpr double kPi = 3.14159265358979323846;

// Create returns a void pointer, which carries no type, so it is taken as the Animatable it stands
// for and then cast dynamically to the full class. The caller owns the object and ends it with
// DeleteMe.
ExposureCtrl* fresh() {
  return dynamic_cast<ExposureCtrl*>(static_cast<Animatable*>(exposureCtrlClassDesc()->Create(FALSE)));
}

// The interval starts at FOREVER so that Update can only narrow it. It is dropped here: the tests
// read the results from the control's accessors.
void update(ExposureCtrl* e, TimeValue t = 0) {
  Interval valid = FOREVER;
  e->Update(t, valid);
}

// A camera with the physical camera's identity and the names the exposure
// control reads from it, nothing of its lens.
class FakePhysicalCamera : public GenCamera {
 public:
  // These ids serve the test's own SetValue calls. The control goes by the names declared in
  // theFakeBlock, so those are what must match.
  enum : ParamID { kType = 13, kShutterSpeed = 12, kShutterAngle = 14, kLatency = 15, kIso = 16, kFNum = 2, kWb = 19 };
  FakePhysicalCamera();
  IParamBlock2* pb = nullptr;
  // This id is what lets a node of this class past the validator of `camnode` and makes the render
  // hook treat it as a physical camera.
  Class_ID ClassID() override { return kPhysicalCameraClassId; }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pb : nullptr; }
  // ReplaceReference in the constructor ends up here; the pointer must be stored or `pb` stays
  // null.
  void SetReference(int i, RefTargetHandle t) override {
    if (i == 0) pb = static_cast<IParamBlock2*>(t);
  }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pb : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override { return pb && pb->ID() == id ? pb : nullptr; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  // A fixed view for all times, in agreement with GetFOV and GetTDist below. The grey card test
  // renders through it.
  RefResult EvalCameraState(TimeValue, Interval&, CameraState* cs) override {
    cs->fov = 0.8f;
    cs->tdist = 10.0f;
    cs->yon = 1e6f;
    return REF_SUCCEED;
  }
  void SetOrtho(BOOL) override {}
  BOOL IsOrtho() override { return FALSE; }
  void SetFOV(TimeValue, float) override {}
  float GetFOV(TimeValue, Interval&) override { return 0.8f; }
  void SetTDist(TimeValue, float) override {}
  float GetTDist(TimeValue, Interval&) override { return 10.0f; }
  int GetManualClip() override { return 0; }
  void SetManualClip(int) override {}
  float GetClipDist(TimeValue, int, Interval&) override { return 0.0f; }
  void SetClipDist(TimeValue, int, float) override {}
  void SetEnvRange(TimeValue, int, float) override {}
  float GetEnvRange(TimeValue, int, Interval&) override { return 0.0f; }
  void SetEnvDisplay(BOOL, int) override {}
  BOOL GetEnvDisplay() override { return FALSE; }
  void SetConeState(int) override {}
  int GetConeState() override { return 0; }
  void SetHorzLineState(int) override {}
  int GetHorzLineState() override { return 0; }
  BOOL SetFOVControl(Control*) override { return FALSE; }
  Control* GetFOVControl() override { return nullptr; }
  void SetFOVType(int) override {}
  int GetFOVType() override { return 0; }
  int Type() override { return FREE_CAMERA; }
};

// The exposure defaults equal the control's own (1/200 s, f/8, ISO 100), so a test must set other
// values to tell whose settings were used.
ParamBlockDesc2 theFakeBlock(0, u"fake physical camera", 0, nullptr, 0, 0, [](ParamBlockDesc2& b) {
  b.param<TYPE_INT>(FakePhysicalCamera::kType, u"type", 0, 0).def(0);
  b.param<TYPE_FLOAT>(FakePhysicalCamera::kShutterSpeed, u"shutter_speed", 0, 0).def(200.0);
  b.param<TYPE_FLOAT>(FakePhysicalCamera::kShutterAngle, u"shutter_angle", 0, 0).def(180.0);
  b.param<TYPE_FLOAT>(FakePhysicalCamera::kLatency, u"latency", 0, 0).def(0.0);
  b.param<TYPE_FLOAT>(FakePhysicalCamera::kIso, u"ISO", 0, 0).def(100.0);
  b.param<TYPE_FLOAT>(FakePhysicalCamera::kFNum, u"f_number", 0, 0).def(8.0);
  b.param<TYPE_RGBA>(FakePhysicalCamera::kWb, u"whiteBalance", 0, 0).def(Color(1.0f, 1.0f, 1.0f));
});

// Defined after theFakeBlock because the new block is built from that descriptor.
FakePhysicalCamera::FakePhysicalCamera() { ReplaceReference(0, new IParamBlock2(&theFakeBlock, this)); }

// E = 120 pi N^2 S / (1500 ISO) as the control computes it in floats.
float photographic(float n, float s, float iso) {
  // 0.008333334 is 1/120. For f/8, 1/200 s and ISO 100: 1/120/64/pi is 4.145e-5, times 1500 and
  // 100 gives 6.217, over 200 gives 0.03108, and the reciprocal is E = 32.17. The order of the
  // float operations decides the last bits.
  return 1.0f / (1500.0f * (0.008333334f / (n * n) / float(kPi)) * iso / s);
}

// Checks the untouched control from its parameters to its multiplier, first against the formula in
// double and then against the rounded figure, so that a slip in the formula itself would show too.
TEST(ExposureCtrl, TheDefaultsArePhotographicWithTheD65Balance) {
  ExposureCtrl* e = fresh();
  ASSERT_NE(e->pblock, nullptr);
  EXPECT_EQ(e->pblock->GetInt(kMode), int(kPhotographic));
  EXPECT_EQ(e->pblock->GetInt(kWbPreset), int(kD65));
  update(e);
  // 120 pi 64 200 / 150000.
  EXPECT_NEAR(e->exposureDivisor(), 120.0 * kPi * 64.0 * 200.0 / 150000.0, 1e-4);
  EXPECT_NEAR(e->exposureDivisor(), 32.17, 0.005);
  const Color wb(0.7755675f, 0.9220324f, 1.0f);
  Color expect;
  // The reciprocals are 1.289, 1.085 and 1, with a mean of 1.125; divided by it they give about
  // 1.146, 0.964 and 0.889.
  ASSERT_TRUE(normalisedWhiteBalance(wb, expect));
  EXPECT_EQ(e->whiteBalance().r, expect.r);
  EXPECT_EQ(e->whiteBalance().b, expect.b);
  // The balance has a mean of 1; the bluer the light, the more red is lifted.
  EXPECT_NEAR((expect.r + expect.g + expect.b) / 3.0f, 1.0f, 1e-6f);
  EXPECT_GT(expect.r, expect.g);
  EXPECT_GT(expect.g, expect.b);
  // Compared exactly, so the control has to divide the balance by E. Multiplying by a rounded 1/E
  // could differ in the last bit. Red comes to about 1.146 / 32.17 = 0.0356.
  EXPECT_EQ(e->multiplier().r, expect.r / e->exposureDivisor());
  EXPECT_EQ(e->multiplier().g, expect.g / e->exposureDivisor());
  EXPECT_EQ(e->multiplier().b, expect.b / e->exposureDivisor());
  e->DeleteMe();
}

// Runs each mode through the block and an update, then checks evDivisor alone over the whole range
// of the EV parameter.
TEST(ExposureCtrl, EachModeGivesItsDivisor) {
  // The EV rows carry the default f-number, shutter and ISO, which must have no influence on their
  // result.
  struct Case {
    const char* what;
    int mode;
    float ev, n, shutter, iso;
    float expected;
  } const cases[] = {
      {"EV 0", kFromEV, 0.0f, 8, 200, 100, 10.65f},
      {"EV 1 doubles it", kFromEV, 1.0f, 8, 200, 100, 21.3f},
      {"EV -6, the lowest", kFromEV, -6.0f, 8, 200, 100, 10.65f / 64.0f},
      {"EV 16, the highest", kFromEV, 16.0f, 8, 200, 100, 10.65f * 65536.0f},
      {"photographic f/2.8 1/60 ISO 400", kPhotographic, 0, 2.8f, 60, 400, photographic(2.8f, 60, 400)},
      {"photographic f/16 1/1000 ISO 50", kPhotographic, 0, 16, 1000, 50, photographic(16, 1000, 50)},
      {"a mode of no kind", 104, 0, 8, 200, 100, 1500.0f},
  };
  for (const Case& c : cases) {
    // A new control for each row: a refused setting keeps the previous divisor, so a shared object
    // could pass on the result of the row before.
    ExposureCtrl* e = fresh();
    IParamBlock2* pb = e->pblock;
    pb->SetValue(kWhiteBalance, 0, Color(1.0f, 1.0f, 1.0f));
    pb->SetValue(kEV, 0, c.ev);
    pb->SetValue(kFNumber, 0, c.n);
    pb->SetValue(kShutter, 0, c.shutter);
    pb->SetValue(kISO, 0, c.iso);
    // The block's range keeps 104 out; the update is asked directly.
    pb->SetValue(kMode, 0, c.mode);
    update(e);
    if (c.mode == 104) {
      // The range of `mode` starts at kFromCamera, so writing 104 stores 105.
      EXPECT_EQ(pb->GetInt(kMode), int(kFromCamera)) << "the range clamps";
    } else {
      EXPECT_FLOAT_EQ(e->exposureDivisor(), c.expected) << c.what;
    }
    e->DeleteMe();
  }
  // Every EV step doubles E exactly.
  for (int ev = -6; ev < 16; ev++) EXPECT_EQ(evDivisor(float(ev + 1)), 2.0f * evDivisor(float(ev))) << ev;
  // The loop above fixes only the ratios between steps; this value fixes the scale.
  EXPECT_EQ(evDivisor(0.0f), 10.65f);
}

TEST(ExposureCtrl, AWhiteBalanceOfWhiteGivesOneOverE) {
  ExposureCtrl* e = fresh();
  // White has the reciprocals 1, 1, 1 with a mean of 1, so the balance is exactly 1 and the
  // comparisons below need no tolerance.
  e->pblock->SetValue(kWhiteBalance, 0, Color(1.0f, 1.0f, 1.0f));
  update(e);
  EXPECT_EQ(e->whiteBalance().r, 1.0f);
  EXPECT_EQ(e->whiteBalance().g, 1.0f);
  EXPECT_EQ(e->whiteBalance().b, 1.0f);
  const float inv = 1.0f / e->exposureDivisor();
  EXPECT_EQ(e->multiplier().r, inv);
  EXPECT_EQ(e->multiplier().g, inv);
  EXPECT_EQ(e->multiplier().b, inv);
  // The host's conversions: scaled energy to RGB through the balance,
  // physical to scaled through E and back.
  float c[3] = {3.0f, 6.0f, 9.0f};
  e->ScalePhysical(c);
  EXPECT_EQ(c[0], 3.0f / e->exposureDivisor());
  // Undoes the division just made: 3 / 32.17 = 0.0933, times 32.17 is 3 again. The two roundings
  // are why the next check has a tolerance.
  e->ScaleRGB(c);
  EXPECT_NEAR(c[0], 3.0f, 1e-5f);
  EXPECT_EQ(e->ScalePhysical(2.0f), 2.0f / e->exposureDivisor());
  EXPECT_EQ(e->ScaleRGB(2.0f), 2.0f * e->exposureDivisor());
  // A single energy has no channels to balance, so this overload returns it unchanged.
  EXPECT_EQ(e->ScaledToRGB(0.25f), 0.25f);
  Interval valid = FOREVER;
  // The physical unit is the host's default constant and doesn't follow E, which is about 32.17
  // here.
  EXPECT_EQ(e->GetPhysicalUnit(0, valid), 1500.0f);
  e->DeleteMe();
}

// Settings that give no exposure keep the last one (and are reported)
// instead of a divisor of 0 or infinity reaching the image.
TEST(ExposureCtrl, SettingsThatGiveNoExposureKeepTheLastOne) {
  // Each value is the lower end of its parameter's range, so the block stores it unclamped and the
  // refusal has to come from the update.
  struct Case {
    const char* what;
    ParamID id;
    float value;
  } const cases[] = {{"shutter 0", kShutter, 0.0f}, {"f-number 0", kFNumber, 0.0f}, {"ISO 0", kISO, 0.0f}};
  LogSys* log = GetCOREInterface()->Log();
  for (const Case& c : cases) {
    ExposureCtrl* e = fresh();
    // A good update first, so that the divisor to be kept is the computed 32.17 and not the 1500
    // the object starts with.
    update(e);
    const float before = e->exposureDivisor();
    // Cleared after the good update, so the entry found below can only come from the refused
    // setting.
    log->Clear();
    e->pblock->SetValue(c.id, 0, c.value);
    update(e);
    EXPECT_EQ(e->exposureDivisor(), before) << c.what;
    // An assertion that stops the test, because back() on an empty list is undefined.
    ASSERT_FALSE(log->Entries().empty()) << c.what;
    EXPECT_EQ(log->Entries().back().type, SYSLOG_WARN) << c.what;
    EXPECT_TRUE(std::isfinite(e->multiplier().r) && e->multiplier().r > 0.0f) << c.what;
    e->DeleteMe();
  }
  // A zero component has no reciprocal. Each channel takes its turn, so that a check of one
  // channel alone would not pass.
  for (const Color& zero : {Color(0.0f, 1.0f, 1.0f), Color(1.0f, 0.0f, 1.0f), Color(1.0f, 1.0f, 0.0f)}) {
    ExposureCtrl* e = fresh();
    e->pblock->SetValue(kWhiteBalance, 0, Color(1.0f, 1.0f, 1.0f));
    // White sets a balance of exactly 1 as the last good one, which differs from the balance of
    // the default colour and so shows what was kept.
    update(e);
    e->pblock->SetValue(kWhiteBalance, 0, zero);
    update(e);
    EXPECT_EQ(e->whiteBalance().r, 1.0f);
    EXPECT_EQ(e->whiteBalance().g, 1.0f);
    EXPECT_EQ(e->whiteBalance().b, 1.0f);
    e->DeleteMe();
  }
  // The 7 here and the 3 below are markers: no refused call may write to its output.
  Color out(7.0f, 7.0f, 7.0f);
  EXPECT_FALSE(normalisedWhiteBalance(Color(0.0f, 0.0f, 0.0f), out));
  EXPECT_EQ(out.r, 7.0f);
  float e = 3.0f;
  // One argument at a time is bad and the other two are good, so each must be checked by itself.
  // Not-a-number fails every ordered comparison, so a test written as `x <= 0` would let it
  // through.
  for (double bad : {0.0, -1.0, std::nan("")}) {
    EXPECT_FALSE(photographicDivisor(8.0f, 100.0f, bad, e));
    EXPECT_FALSE(photographicDivisor(float(bad), 100.0f, 0.005, e));
    EXPECT_FALSE(photographicDivisor(8.0f, float(bad), 0.005, e));
  }
  // Checked once after all nine refused calls.
  EXPECT_EQ(e, 3.0f);
}

// Follows the links between preset, temperature and colour. A preset writes the colour, a colour
// set from outside turns the preset to custom, and the control must tell its own write from such
// an edit. The steps build on each other, so their order matters.
TEST(ExposureCtrl, APresetWritesItsColourAndAHandEditTurnsItToCustom) {
  ExposureCtrl* e = fresh();
  IParamBlock2* pb = e->pblock;
  struct Case {
    int preset;
  } const presets[] = {{kNeutral}, {kDaylight}, {kD75}, {kD65}, {kD55}, {kD50}, {kTemperaturePreset}};
  // Set before the loop because its last preset takes its colour from this temperature.
  pb->SetValue(kTemperature, 0, 3200.0f);
  for (const Case& c : presets) {
    pb->SetValue(kWbPreset, 0, c.preset);
    // Applying a preset writes `white_balance`. If the control took that write for a hand edit,
    // the preset would fall back to custom at once.
    EXPECT_EQ(pb->GetInt(kWbPreset), c.preset) << "stays the preset";
    // The last argument is the colour space; 1 is what the control uses when the renderer names
    // none.
    const KUtils::Color want = KUtils::whiteBalanceColor(unsigned(c.preset), 3200.0f, 1);
    const Color got = pb->GetColor(kWhiteBalance);
    EXPECT_EQ(got.r, want.r) << c.preset;
    EXPECT_EQ(got.g, want.g) << c.preset;
    EXPECT_EQ(got.b, want.b) << c.preset;
    EXPECT_EQ(std::fmax(got.r, std::fmax(got.g, got.b)), 1.0f) << c.preset;
  }
  // The update follows every change: the multiplier is that of the colour.
  Color w;
  // The last preset of the loop is still set, so this is the colour for 3200 K. No update was
  // called in this test: the control has to follow by itself.
  ASSERT_TRUE(normalisedWhiteBalance(pb->GetColor(kWhiteBalance), w));
  EXPECT_EQ(e->whiteBalance().r, w.r);
  pb->SetValue(kWbPreset, 0, int(kD50));
  // The preset was set to kD50 just before, so the change to custom can only come from this write.
  pb->SetValue(kWhiteBalance, 0, Color(0.5f, 0.6f, 0.7f));
  EXPECT_EQ(pb->GetInt(kWbPreset), int(kCustom));
  EXPECT_EQ(pb->GetColor(kWhiteBalance).g, 0.6f) << "custom keeps the colour";
  // Custom keeps its colour when chosen again.
  pb->SetValue(kWbPreset, 0, int(kCustom));
  EXPECT_EQ(pb->GetColor(kWhiteBalance).g, 0.6f);
  // A temperature writes the black body's colour, largest component 1,
  // without leaving the preset.
  pb->SetValue(kWbPreset, 0, int(kTemperaturePreset));
  pb->SetValue(kTemperature, 0, 9000.0f);
  EXPECT_EQ(pb->GetInt(kWbPreset), int(kTemperaturePreset));
  // The black body's colour is not normalised, so the test divides by the largest component
  // itself, in the same order as the control, for an exact match.
  const KUtils::Color bb = KUtils::blackbodyToRGB(9000.0f, 1);
  const float top = std::fmax(bb.r, std::fmax(bb.g, bb.b));
  EXPECT_EQ(pb->GetColor(kWhiteBalance).r, bb.r / top);
  EXPECT_EQ(pb->GetColor(kWhiteBalance).b, bb.b / top);
  // The host's notification sets a preset again (its colour computed
  // anew); a custom colour is left alone.
  pb->SetValue(kWbPreset, 0, int(kD55));
  // Makes kEV the last parameter notified. When kWhiteBalance is the last one after the broadcast,
  // the broadcast must have written the colour.
  pb->SetValue(kEV, 0, 2.0f);
  BroadcastNotification(kPresetRefreshNotification);
  // (The preset set again wrote its colour last.)
  EXPECT_EQ(pb->LastNotifyParamID(), kWhiteBalance);
  // 5 is kD55, the preset set above.
  EXPECT_EQ(pb->GetColor(kWhiteBalance).r, KUtils::whiteBalanceColor(5, 9000.0f, 1).r);
  pb->SetValue(kWhiteBalance, 0, Color(0.1f, 0.2f, 0.3f));  // custom now
  // The same trick the other way round: kEV still being the last one proves that the broadcast
  // wrote nothing.
  pb->SetValue(kEV, 0, 3.0f);
  BroadcastNotification(kPresetRefreshNotification);
  EXPECT_EQ(pb->LastNotifyParamID(), kEV);
  EXPECT_EQ(pb->GetColor(kWhiteBalance).g, 0.2f);
  e->DeleteMe();
}

// A current renderer whose scripting interface names a white-balance colour
// space.
class SpaceRenderer final : public ClassDesc {
 public:
  // The scripting interface, reduced to fixed answers; `space` is the one the test varies.
  struct Script final : IKaloRendererScript {
    int space = 1;
    // An interface is looked up by its id, so it has to be set on the object.
    Script() { ID = KALO_RENDERER_SCRIPT_INTERFACE; }
    int GetSolidAngleExposure() override { return 0; }
    int GetPhysicalScaleExposure() override { return 1; }
    int GetWhiteBalanceColorSpace() override { return space; }
  } script;
  bool answers = true;
  // Initialised before the constructor's body runs, so it holds the descriptor that was current
  // until then, for the destructor to put back.
  ClassDesc* before = GetCOREInterface()->GetCurrentRendererClassDesc();
  // Installs itself as the host's current renderer for as long as it lives, so it must outlive
  // every preset change that should see it.
  SpaceRenderer(int space, bool withInterface) : answers(withInterface) {
    script.space = space;
    GetCOREInterface()->SetCurrentRendererClassDesc(this);
  }
  ~SpaceRenderer() override { GetCOREInterface()->SetCurrentRendererClassDesc(before); }
  int IsPublic() override { return 0; }
  // The space is asked of the descriptor, so no renderer needs to be made.
  void* Create(BOOL) override { return nullptr; }
  const MCHAR* ClassName() override { return u"SpaceRenderer"; }
  SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }
  Class_ID ClassID() override { return Class_ID(0x1234, 0x5679); }
  const MCHAR* Category() override { return u""; }
  // With `answers` false the request falls through to the base class, like that of a renderer
  // without this interface.
  FPInterface* GetInterface(Interface_ID id) override {
    return answers && id == KALO_RENDERER_SCRIPT_INTERFACE ? &script : ClassDesc::GetInterface(id);
  }
};

// The preset's colour is worked out in the colour space the current
// renderer names, as the physical camera's is (space 0 and 1 give other
// colours); the balanced space when the renderer does not say.
TEST(ExposureCtrl, APresetsColourIsInTheRenderersColourSpace) {
  // `space` is what the renderer would answer and `expected` the space the colour must be in. The
  // rows without an answer have 0 against 1, so a control that fell back to 0 would fail.
  struct Case {
    const char* what;
    bool renderer, withInterface;
    int space, expected;
  } const cases[] = {{"renderer answering 0", true, true, 0, 0},
                     {"renderer answering 1", true, true, 1, 1},
                     {"renderer without the interface", true, false, 0, 1},
                     {"no renderer", false, false, 0, 1}};
  const KUtils::Color in0 = KUtils::whiteBalanceColor(unsigned(kD50), 3200.0f, 0),
                      in1 = KUtils::whiteBalanceColor(unsigned(kD50), 3200.0f, 1);
  // If both spaces gave the same colour, the rows below could not tell them apart.
  ASSERT_TRUE(in0.r != in1.r || in0.g != in1.g || in0.b != in1.b) << "the two spaces differ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Kept by the test itself, since the row without a renderer has no SpaceRenderer to restore
    // it.
    ClassDesc* current = GetCOREInterface()->GetCurrentRendererClassDesc();
    if (!c.renderer) GetCOREInterface()->SetCurrentRendererClassDesc(nullptr);
    std::unique_ptr<SpaceRenderer> r(c.renderer ? new SpaceRenderer(c.space, c.withInterface) : nullptr);
    ExposureCtrl* e = fresh();
    IParamBlock2* pb = e->pblock;
    pb->SetValue(kTemperature, 0, 3200.0f);
    for (const int preset : {int(kD50), int(kTemperaturePreset)}) {
      // Going through custom makes each preset a real change. Custom leaves the colour alone, so
      // what is read below is what the preset wrote.
      pb->SetValue(kWbPreset, 0, int(kCustom));
      pb->SetValue(kWbPreset, 0, preset);
      const KUtils::Color want = KUtils::whiteBalanceColor(unsigned(preset), 3200.0f, c.expected);
      const Color got = pb->GetColor(kWhiteBalance);
      EXPECT_EQ(got.r, want.r) << preset;
      EXPECT_EQ(got.g, want.g) << preset;
      EXPECT_EQ(got.b, want.b) << preset;
    }
    e->DeleteMe();
    // Its destructor puts back the earlier descriptor; the line after covers the row that set it
    // to null.
    r.reset();
    GetCOREInterface()->SetCurrentRendererClassDesc(current);
  }
}

// Checks the rule as a plain function of parameter, mode and preset, without opening a rollout.
// Most controls hang on the mode alone, while the temperature and the colour also need their own
// preset.
TEST(ExposureCtrl, TheRolloutEnablesWhatTheModeAndPresetUse) {
  struct Case {
    ParamID id;
    int mode, preset;
    bool on;
  } const cases[] = {
      {kShutter, kPhotographic, kD65, true},
      {kShutter, kFromEV, kD65, false},
      {kFNumber, kFromCamera, kD65, false},
      {kISO, kPhotographic, kD65, true},
      {kCamNode, kFromCamera, kD65, true},
      {kCamNode, kPhotographic, kD65, false},
      {kEV, kFromEV, kD65, true},
      {kEV, kFromCamera, kD65, false},
      {kWbPreset, kFromCamera, kD65, false},
      {kWbPreset, kFromEV, kD65, true},
      {kTemperature, kFromEV, kTemperaturePreset, true},
      {kTemperature, kFromEV, kD65, false},
      {kTemperature, kFromCamera, kTemperaturePreset, false},
      {kWhiteBalance, kPhotographic, kCustom, true},
      {kWhiteBalance, kPhotographic, kTemperaturePreset, false},
      {kWhiteBalance, kFromCamera, kCustom, false},
  };
  for (const Case& c : cases) EXPECT_EQ(controlEnabled(c.id, c.mode, c.preset), c.on) << c.id << " " << c.mode;
}

// Goes through the three camera types, then the fallback without a node, then the refusal of a
// node that is no physical camera. Each step starts from the settings the one before left.
TEST(ExposureCtrl, FromACameraTheCamerasValuesAreReadByName) {
  auto* cam = new FakePhysicalCamera();
  INode* node = GetCOREInterface()->CreateObjectNode(cam);
  IParamBlock2* cb = cam->pb;
  // All three differ from the control's own settings. They give 120 pi 16 125 / (1500 x 200) =
  // 2.51, against 32.17 if the camera were ignored.
  cb->SetValue(FakePhysicalCamera::kFNum, 0, 4.0f);
  cb->SetValue(FakePhysicalCamera::kShutterSpeed, 0, 125.0f);
  cb->SetValue(FakePhysicalCamera::kIso, 0, 200.0f);
  cb->SetValue(FakePhysicalCamera::kWb, 0, Color(1.0f, 0.5f, 0.25f));
  ExposureCtrl* e = fresh();
  IParamBlock2* pb = e->pblock;
  pb->SetValue(kMode, 0, int(kFromCamera));
  // SetValue reports whether the validator took the node; without it the mode would fall back to
  // the control's own settings and the checks below would mean nothing.
  ASSERT_TRUE(pb->SetValue(kCamNode, 0, node));
  update(e);
  EXPECT_FLOAT_EQ(e->exposureDivisor(), photographic(4.0f, 125.0f, 200.0f));
  Color w;
  // The reciprocals are 1, 2 and 4 with a mean of 7/3, so blue becomes 4 / (7/3) = 1.714.
  ASSERT_TRUE(normalisedWhiteBalance(Color(1.0f, 0.5f, 0.25f), w));
  EXPECT_EQ(e->whiteBalance().b, w.b);
  // A movie camera exposes a part of a frame, a video camera one frame
  // and its latency.
  const double fps = GetCOREInterface()->GetFrameRate();
  cb->SetValue(FakePhysicalCamera::kType, 0, 1);
  cb->SetValue(FakePhysicalCamera::kShutterAngle, 0, 90.0f);
  update(e);
  float want = 0.0f;
  // An angle of 90 opens the shutter for a quarter of a frame, which at 30 frames a second would
  // be 1/120 s. The shutter speed of 125 set before no longer counts.
  ASSERT_TRUE(photographicDivisor(4.0f, 200.0f, 90.0 / 360.0 / fps, want));
  EXPECT_EQ(e->exposureDivisor(), want);
  cb->SetValue(FakePhysicalCamera::kType, 0, 2);
  cb->SetValue(FakePhysicalCamera::kLatency, 0, 0.01f);
  update(e);
  // The block holds the latency as a float, so the expectation widens 0.01f; the double 0.01 is
  // another number and could spoil the exact match.
  ASSERT_TRUE(photographicDivisor(4.0f, 200.0f, double(0.01f) + 1.0 / fps, want));
  EXPECT_EQ(e->exposureDivisor(), want);
  // Without a node: the control's own photographic values.
  pb->SetValue(kCamNode, 0, static_cast<INode*>(nullptr));
  pb->SetValue(kWhiteBalance, 0, Color(1.0f, 1.0f, 1.0f));
  update(e);
  // f/8, 1/200 s and ISO 100 are the control's defaults, which the camera's values must not have
  // overwritten.
  EXPECT_FLOAT_EQ(e->exposureDivisor(), photographic(8.0f, 200.0f, 100.0f));
  // Only a physical camera's node is taken.
  INode* other = GetCOREInterface()->CreateObjectNode(NewDefaultCamera(FREE_CAMERA));
  // The default camera has another class id, so the validator refuses it and the parameter stays
  // null.
  EXPECT_FALSE(pb->SetValue(kCamNode, 0, other));
  EXPECT_EQ(pb->GetINode(kCamNode), nullptr);
  e->DeleteMe();
  node->Delete(0, FALSE);
  other->Delete(0, FALSE);
}

// Asks for the two interfaces the viewport uses and checks that the flags in the block and in the
// operator are one and the same state.
TEST(ExposureCtrl, TheViewportReadsTheActiveStateAndTheMultiplier) {
  ExposureCtrl* e = fresh();
  auto* tr = static_cast<ViewportTranslator*>(e->GetInterface(kTranslatorInterface));
  ASSERT_NE(tr, nullptr);
  Point4 v;
  Interval valid = FOREVER;
  ASSERT_TRUE(tr->GetParameterValue(0, u"exposure", v, valid));
  EXPECT_EQ(v.x, e->multiplier().r);
  EXPECT_EQ(v.z, e->multiplier().b);
  // The fourth component is a constant 1; only the first three carry the multiplier.
  EXPECT_EQ(v.w, 1.0f);
  ASSERT_TRUE(tr->GetParameterValue(0, u"active", v, valid));
  EXPECT_EQ(v.x, 1.0f);
  // A write through the block. The accessor passes it to SetActive, which is why the operator
  // itself reports the change next.
  e->pblock->SetValue(kActive, 0, 0);
  EXPECT_FALSE(e->Active(0));
  ASSERT_TRUE(tr->GetParameterValue(0, u"active", v, valid));
  EXPECT_EQ(v.x, 0.0f);
  // Read back through the accessor's Get, so block and operator cannot disagree.
  EXPECT_EQ(e->pblock->GetInt(kActive), 0);
  EXPECT_FALSE(tr->GetParameterValue(0, u"gamma", v, valid));
  e->pblock->SetValue(kProcessBG, 0, 0);
  EXPECT_FALSE(e->GetProcessBackground());
  // The viewport shader is made once, with the control's name.
  auto* shader =
      static_cast<MaxSDK::Graphics::IShaderManager*>(e->GetInterface(MaxSDK::Graphics::ISHADER_MANAGER_INTERFACE_ID));
  ASSERT_NE(shader, nullptr);
  EXPECT_EQ(shader->className.ToUTF8(), "KaloExposureCtrl");
  // Only the end of the path is compared, since the folder in front depends on the installation.
  EXPECT_NE(shader->shaderFile.ToUTF8().find("/NVIDIA/shaders_3rdparty/metaSL/XMSL/kaloexposurectrl.xmsl"),
            std::string::npos);
  // A second request must return the same object, not a new one.
  EXPECT_EQ(e->GetInterface(MaxSDK::Graphics::ISHADER_MANAGER_INTERFACE_ID), shader);
  e->DeleteMe();
}

TEST(ExposureCtrl, TheRenderHookReplacesTheMapperUnlessThePhysicalCameraExposes) {
  ExposureCtrl* e = fresh();
  // This overload returns a void pointer, and a cast from void adjusts nothing. So GetInterface
  // must itself return the address of the KRenderStartSettings base, or the call below would go
  // through the wrong table.
  auto* hook = static_cast<KUtils::KRenderStartSettings*>(e->GetInterface(ULONG(KUtils::ids::kIdRenderSettingsHook)));
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(e->GetInterface(ULONG(KUtils::ids::kIdRenderSettingsHook) + 1), nullptr);
  auto* cam = new FakePhysicalCamera();
  INode* physical = GetCOREInterface()->CreateObjectNode(cam);
  INode* plain = GetCOREInterface()->CreateObjectNode(NewDefaultCamera(FREE_CAMERA));
  struct Case {
    const char* what;
    bool active;
    INode* node;
    bool replaced;
    int level;
    const char* text;
  } const cases[] = {
      {"a host camera", true, plain, true, kLogNotice, "KaloExposureCtrl: replacing default color mapper"},
      {"the view", true, nullptr, true, kLogNotice, "KaloExposureCtrl: replacing default color mapper"},
      {"a physical camera", true, physical, false, kLogWarning,
       "KaloExposureCtrl: rendering from a Kalo physical camera; environment exposure control will be ignored."},
      {"inactive", false, plain, false, 0, nullptr},
  };
  for (const Case& c : cases) {
    // All rows share one control, so the flag is set anew for each.
    e->SetActive(c.active, 0);
    KUtils::KaloLog log;
    log.setEchoLevel(-1);
    // An empty slot stands for the renderer's mapper. The hook gets the slot's address, and
    // writing there is how it takes over.
    KUtils::KaloColorMapper* slot = nullptr;
    KUtils::KaloRenderStartContext ctx;
    ctx.cameraNode = c.node;
    ctx.log = &log;
    ctx.colorMapper = &slot;
    hook->renderStart(ctx);
    // The cast gives the address of the mapper base, which is what the slot holds; in an object
    // with several bases it can differ from `e`.
    EXPECT_EQ(slot, c.replaced ? static_cast<KUtils::KaloColorMapper*>(e) : nullptr) << c.what;
    const auto messages = log.messages();
    if (!c.text) {
      // An inactive control must leave no trace: neither a mapper in the slot nor a message.
      EXPECT_TRUE(messages.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(messages.size(), 1u) << c.what;
    EXPECT_EQ(messages[0].level, c.level) << c.what;
    EXPECT_EQ(messages[0].text, c.text) << c.what;
  }
  e->DeleteMe();
  physical->Delete(0, FALSE);
  plain->Delete(0, FALSE);
}

// Goes through the mapper in the order a render does: frameBegin first, to work the multiplier
// into the frame's colour, then map for the pixels.
TEST(ExposureCtrl, TheMapperMultipliesTheFramesColourByTheMultiplier) {
  ExposureCtrl* e = fresh();
  update(e);
  KUtils::KaloFrameData frame;
  KUtils::KaloFrameColors colors;
  // Three different values, so that a mix-up of channels would show.
  colors.colors[0] = KUtils::Color(2.0f, 1.0f, 0.5f);
  // The frame is given the address of `colors`, so the changes frameBegin makes can be read from
  // it directly.
  frame.setItem(KUtils::ids::kFrameColorItem, &colors);
  KUtils::KaloColorMapper& mapper = *e;
  mapper.frameBegin(frame);
  EXPECT_EQ(colors.colors[0].r, 2.0f * e->multiplier().r);
  EXPECT_EQ(colors.colors[0].b, 0.5f * e->multiplier().b);
  const float in[3] = {1.0f, 3.0f, 5.0f};
  float out[3];
  mapper.map(out, in, 0.0, nullptr, 0);
  // The brackets follow the order of the work: frame colour times multiplier first, then the
  // input. Floats grouped otherwise could round differently and fail the exact comparison.
  EXPECT_EQ(out[0], 1.0f * (2.0f * e->multiplier().r));
  EXPECT_EQ(out[1], 3.0f * (1.0f * e->multiplier().g));
  EXPECT_EQ(out[2], 5.0f * (0.5f * e->multiplier().b));
  // A frame without the colours: the multiplier alone is not applied.
  KUtils::KaloFrameData bare;
  mapper.frameBegin(bare);
  mapper.map(out, in, 0.0, nullptr, 0);
  // The input comes out unchanged, which also shows that the factor of the earlier frame doesn't
  // linger in the mapper.
  EXPECT_EQ(out[1], 3.0f);
  e->DeleteMe();
}

// A grey background through the host renderer with the control as the
// scene's exposure control: every pixel the grey times the multiplier, with
// the notice in the render's log; under a physical camera the renderer's
// own mapping (none) and the warning.
TEST(ExposureCtrl, AGreyCardRendersTimesTheMultiplier) {
  ExposureCtrl* e = fresh();
  // A tinted colour gives three different multipliers, about 0.766, 0.957 and 1.277 over E, so
  // each channel is checked by itself.
  e->pblock->SetValue(kWhiteBalance, 0, Color(1.0f, 0.8f, 0.6f));
  update(e);
  auto* cam = new FakePhysicalCamera();
  INode* physical = GetCOREInterface()->CreateObjectNode(cam);
  physical->SetNodeTM(0, TransMatrix(Point3(0, 0, 5)));
  // Renders an 8 x 8 image with `op` as the scene's exposure control, through `view` or, when that
  // is null, a pinhole camera at the same position. A failure at any step returns an empty image,
  // which the size checks below catch.
  auto render = [&](ToneOperator* op, INode* view, KUtils::KaloLog& log, const std::string& file = std::string()) {
    GetToneOperatorInterface()->SetToneOperator(op);
    KUtils::KaloHostRenderer renderer;
    renderer.getCore().setNumThreads(2);
    // One sample per pixel and no global illumination, so a pixel is the background colour and
    // nothing else.
    renderer.getSettings().pixelSubdivs = 1;
    renderer.getSettings().giOn = 0;
    renderer.setProgressCallback(&log);
    renderer.GetParamBlockByID(KUtils::rendererparams::kSettingsBlock)
        ->SetValue(KUtils::rendererparams::kBackground, 0, Color(0.18f, 0.18f, 0.18f));
    KUtils::KaloPinholeCamera pin;
    pin.setup(KUtils::Vector(0, 0, 5), KUtils::Vector(0, 0, -1), KUtils::Vector(0, 1, 0), 0.5f, 8, 8);
    if (!view) renderer.setCamera(&pin);
    // With a file the regions go through the frame output.
    if (!file.empty()) renderer.SetOutputFiles({file}, false);
    RendParams rp;
    rp.width = rp.height = 8;
    std::vector<float> image;
    // Close is owed only after a successful Open, but then even when Render fails.
    if (renderer.Open(GetCOREInterface()->GetRootNode(), view, nullptr, rp, nullptr)) {
      FrameRendParams frp;
      if (renderer.Render(0, nullptr, frp, nullptr)) {
        if (file.empty()) {
          image = KUtils::testing::imageRGBA(renderer.getCore());
        } else if (KUtils::KLRegionData* out = renderer.output().image()) {
          const int color = out->findChannelByAlias(KUtils::kAliasImageColor);
          // Sized before the call, because getPixels2 writes into this memory and is told its
          // length in bytes.
          image.resize(std::size_t(8 * 8 * 4));
          const KUtils::RegionRect r{0, 0, 8, 8, 0, 0};
          if (!out->getPixels2(color, -1, &r, KUtils::kPixelRGBAFloat, int(image.size() * sizeof(float)), image.data(),
                               0, 0, nullptr, 0))
            image.clear();
        }
      }
      renderer.Close(nullptr);
    }
    // The tone operator is global to the host. Resetting it keeps the next render from inheriting
    // this one, and the control can be deleted at the end without the host still using it.
    GetToneOperatorInterface()->SetToneOperator(nullptr);
    return image;
  };
  KUtils::KaloLog plainLog, mappedLog, physicalLog;
  for (KUtils::KaloLog* l : {&plainLog, &mappedLog, &physicalLog}) l->setEchoLevel(-1);
  // The render without a control is the yardstick for the other three.
  const std::vector<float> plain = render(nullptr, nullptr, plainLog);
  const std::vector<float> mapped = render(e, nullptr, mappedLog);
  const std::vector<float> throughCamera = render(e, physical, physicalLog);
  KUtils::KaloLog fileLog;
  fileLog.setEchoLevel(-1);
  const char* tmp = std::getenv("TMPDIR");
  // The process id keeps test runs at the same time from sharing one file.
  const std::string exr =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/kaloexposurectrl_" + std::to_string(getpid()) + "_grey.exr";
  const std::vector<float> toFile = render(e, nullptr, fileLog, exr);
  // Removed before the assertions, so a failing check does not leave the file behind.
  std::remove(exr.c_str());
  // The sizes are settled first, since the loop indexes all four images by the length of `plain`.
  ASSERT_EQ(toFile.size(), plain.size());
  ASSERT_EQ(plain.size(), std::size_t(8 * 8 * 4));
  ASSERT_EQ(mapped.size(), plain.size());
  ASSERT_EQ(throughCamera.size(), plain.size());
  const float m[3] = {e->multiplier().r, e->multiplier().g, e->multiplier().b};
  for (std::size_t p = 0; p < plain.size(); p += 4) {
    // Without this a black image would pass, as 0 times any multiplier is still 0.
    ASSERT_GT(plain[p], 0.1f) << "the background shows";
    for (int k = 0; k < 3; k++) {
      // Exact: with the frame colour at its default, mapping is one multiplication per channel.
      // The fourth component is left out because the balance has only three.
      EXPECT_EQ(mapped[p + k], plain[p + k] * m[k]) << p;
      EXPECT_EQ(toFile[p + k], plain[p + k] * m[k]) << p;
      // Under the physical camera the pixels must equal those without a control, even though one
      // is set and active.
      EXPECT_EQ(throughCamera[p + k], plain[p + k]) << p;
    }
  }
  EXPECT_TRUE(mappedLog.contains("KaloExposureCtrl: replacing default color mapper"));
  EXPECT_FALSE(plainLog.contains("KaloExposureCtrl"));
  EXPECT_TRUE(physicalLog.contains("rendering from a Kalo physical camera"));
  EXPECT_FALSE(physicalLog.contains("replacing default color mapper"));
  e->DeleteMe();
  physical->Delete(0, FALSE);
}

// Covers both places where a control keeps its settings: the parameter block and the flags of the
// tone operator.
TEST(ExposureCtrl, AClonesBlockIsItsOwnWithTheSameValuesAndFlags) {
  ExposureCtrl* e = fresh();
  e->pblock->SetValue(kMode, 0, int(kFromEV));
  e->pblock->SetValue(kEV, 0, 3.0f);
  // The two flags are transient in the block, so copying the block's stored values alone would
  // lose them.
  e->SetActive(false, 0);
  e->pblock->SetValue(kProcessBG, 0, 0);
  RemapDir& remap = NewDefaultRemapDir();
  auto* copy = dynamic_cast<ExposureCtrl*>(e->Clone(remap));
  // The remap directory belongs to the caller and is released through its own DeleteThis, not with
  // delete.
  remap.DeleteThis();
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->pblock, e->pblock);
  EXPECT_EQ(copy->pblock->GetInt(kMode), int(kFromEV));
  EXPECT_EQ(copy->pblock->GetFloat(kEV), 3.0f);
  EXPECT_FALSE(copy->Active(0));
  EXPECT_FALSE(copy->GetProcessBackground());
  update(copy);
  // 2^3 x 10.65 = 85.2; the clone has to reach it through an update of its own block.
  EXPECT_EQ(copy->exposureDivisor(), evDivisor(3.0f));
  // Changing the original after the cloning shows that the two blocks share no values.
  e->pblock->SetValue(kEV, 0, 1.0f);
  EXPECT_EQ(copy->pblock->GetFloat(kEV), 3.0f);
  e->DeleteMe();
  copy->DeleteMe();
}

TEST(ExposureCtrl, TheScriptFunctionTakesNoArguments) {
  ClassDirectory& dir = ClassDirectory::GetInstance();
  // The script function makes the object through the host, which must know the class. It is added
  // only when missing, so it isn't registered twice.
  if (!dir.FindClass(TONE_OPERATOR_CLASS_ID, kClassId))
    dir.AddClass(exposureCtrlClassDesc(), MSTR(u"kaloexposurectrl"));
  ReferenceTarget* made = nullptr;
  MSTR error;
  // One argument is already too many: nothing is made and the message names the expected count.
  EXPECT_FALSE(kaloCreateKaloExposureControl(1, made, error));
  EXPECT_EQ(made, nullptr);
  EXPECT_NE(error.ToUTF8().find("expected 0"), std::string::npos);
  ASSERT_TRUE(kaloCreateKaloExposureControl(0, made, error));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->ClassID(), kClassId);
  EXPECT_EQ(made->SuperClassID(), TONE_OPERATOR_CLASS_ID);
  // The script function hands over a finished object, and the caller has to delete it.
  made->DeleteMe();
}

}  // namespace
}  // namespace KaloExposure
