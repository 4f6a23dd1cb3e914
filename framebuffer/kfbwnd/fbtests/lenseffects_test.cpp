// The lens-effects panel over the frame buffer's own GUI handler (no
// display), driven through the Windows stand-in's clicks and combo picks:
// its record, its block in the settings stream, the events it sends its
// window, the enable rules, clamping, closing and its layout.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "kfbwidgets/toolbar.h"
#include "kfbwidgets/valuewidgets.h"
#include "kfbwnd/lenseffects.h"
#include "qxgui/guimetrics.h"
#include "qxgui/widgets.h"
#include "win32/driver.h"
#include "windowfixture.h"

namespace {

using FBLife::bytesOf;
using FBLife::readInto;
using L = LensEffectsWnd;

// A frame-buffer window that records what the panel asks of it.
struct RecordingWindow : KFBWnd {
  void onDetached() override {}
  std::vector<std::string> calls;
  int sendEvent(int kind, int code, int a, int b) override {
    calls.push_back("event " + std::to_string(kind) + " " + std::to_string(code) + " " + std::to_string(a) + " " +
                    std::to_string(b));
    return 1;
  }
  void updateLensEffects(int v) override { calls.push_back("update " + std::to_string(v)); }
};

struct KeptPanel : LensEffectsWnd {
  void onDetached() override {}
};

HWND hwnd(QX_GUI::GenWnd* w) { return static_cast<HWND>(w->getNativeWindow()); }

class LensPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    gui = KaloRenderer::createFrameBufferGuiHandler();
    ASSERT_EQ(owner.createNative(gui.get(), nullptr, "Kalo frame buffer", 0x1, 0, 0, 0, 0, 400, 900), 0);
    panel.setFrameBufferWindow(&owner);
    ASSERT_EQ(panel.createNative(gui.get(), &owner, "Lens Effects", 256, 0, 0, 0, 0, 260, 600), 0);
    ASSERT_TRUE(panel.isCreated());
    owner.calls.clear();
  }
  void TearDown() override {
    if (panel.getNativeWindow()) panel.destroyNative();
    if (owner.getNativeWindow()) owner.destroyNative();
  }
  // A check box toggled as the user does: a click on its square.
  void toggle(L::Control c) {
    auto* box = static_cast<QX_GUI::CheckboxWnd*>(panel.control(c));
    ASSERT_NE(box, nullptr);
    win32::Click(hwnd(box->square()));
  }
  void pick(L::Control c, int entry) { win32::PickComboEntry(hwnd(panel.control(c)), entry); }
  KFBLensSettings settings() {
    KFBLensSettings r;
    EXPECT_EQ(panel.getSettings(r), 1);
    return r;
  }
  std::unique_ptr<GUIHandler> gui;
  RecordingWindow owner;
  KeptPanel panel;
};

// Every field of a record, for comparisons that name the field that differs.
auto fields(const KFBLensSettings& l) {
  return std::make_tuple(
      l.bloomOn, l.bloomFill, l.bloomMode, l.bloomWeight, l.bloomSize, l.bloomShape, l.bloomIntensityOn,
      l.bloomObjectOn, l.bloomMaterialOn, l.bloomIntensity, l.bloomObjectId, l.bloomMaterialId, l.glareOn, l.glareFill,
      l.glareMode, l.glareType, l.glareWeight, l.glareSize, l.glareDiffraction, l.glareUseObstacle, l.glareImage,
      l.glareObstacleImage, l.glareFNumber, l.glareBladesOn, l.glareBlades, l.glareBladesRotation, l.glareIntensityOn,
      l.glareObjectOn, l.glareMaterialOn, l.glareIntensity, l.glareObjectId, l.glareMaterialId, l.furtherFlag);
}

TEST_F(LensPanel, ANewPanelsRecordHoldsTheDefaults) {
  KFBLensSettings r;
  r.bloomOn = 7, r.glareImage = "old";  // every field written over
  ASSERT_EQ(panel.getSettings(r), 1);
  const auto expected = std::make_tuple(0, 1, 0, 20.0f, 20.0f, 4.0f, 0, 0, 0, 3.0f, 0, 0, 0, 1, 0, 1, 50.0f, 20.0f, 1,
                                        0, std::string(), std::string(), 8.0f, 1, 6, 0.0f, 0, 0, 0, 3.0f, 0, 0, 1);
  EXPECT_EQ(fields(r), expected);
  // The window's own record starts the same.
  EXPECT_EQ(fields(KFBLensSettings{}), expected);
  // The combos hold the entries in the order their indexes mean (picked
  // once their effect is on: a disabled combo takes no pick).
  KFBLensSettings on;
  on.bloomOn = on.glareOn = 1;
  panel.setSettings(on);
  pick(L::glareType, 2);
  EXPECT_EQ(settings().glareType, 2);
  pick(L::bloomMode, 1);
  EXPECT_EQ(settings().bloomMode, 1);
}

TEST(LensPanelBeforeCreation, AnswersNothingAndLeavesTheRecord) {
  KeptPanel panel;
  KFBLensSettings r;
  r.bloomOn = 5;
  EXPECT_EQ(panel.getSettings(r), 0);
  EXPECT_EQ(r.bloomOn, 5);
  EXPECT_EQ(panel.onCommand(1, 0), 0);
  EXPECT_EQ(panel.onClose(), -1);
  PMemStream s(100);
  panel.save(&s);
  EXPECT_EQ(s.getSize(), 0);
}

float floatAt(const std::vector<unsigned char>& b, std::size_t word) {
  float f = 0.0f;
  std::memcpy(&f, &b[word * 4], 4);
  return f;
}

TEST_F(LensPanel, ItsBlockWithEmptyPathsIs134BytesAndRoundTrips) {
  PMemStream s(200);
  s.open();
  panel.save(&s);
  s.close();
  std::vector<unsigned char> bytes = bytesOf(s);
  EXPECT_EQ(bytes.size(), 134u);
  // A changed panel: the ids and the blades' number are floats in the block.
  KFBLensSettings set = settings();
  set.bloomOn = 1, set.glareOn = 1, set.glareType = 2, set.bloomObjectId = 77, set.glareMaterialId = 12345;
  set.glareBlades = 9, set.glareImage = "glare.png", set.glareObstacleImage = "obstacle.png";
  set.bloomShape = 150.0f, set.furtherFlag = 0, set.glareFNumber = 2.8f, set.glareBladesRotation = 45.0f;
  panel.setSettings(set);
  EXPECT_TRUE(owner.calls.empty());
  PMemStream t(200);
  t.open();
  panel.save(&t);
  t.close();
  bytes = bytesOf(t);
  ASSERT_EQ(bytes.size(), 134u + 9u + 12u);
  EXPECT_EQ(floatAt(bytes, 10), 77.0f);
  const std::size_t tail = 80 + 4 + 10 + 4 + 13;
  EXPECT_EQ(floatAt(std::vector<unsigned char>(bytes.begin() + std::ptrdiff_t(tail), bytes.end()), 2), 9.0f);
  EXPECT_EQ(floatAt(std::vector<unsigned char>(bytes.begin() + std::ptrdiff_t(tail), bytes.end()), 9), 12345.0f);
  PBufStream in;
  readInto(in, bytes);
  KFBLensSettings back;
  ASSERT_TRUE(KFBWnd::readLensBlock(&in, back));
  EXPECT_EQ(fields(back), fields(set));
  EXPECT_EQ(in.tell(), std::int64_t(bytes.size()));
}

// The block's stored whole numbers are floats from anywhere: NaN and values
// past int's range become ints without overflow.
TEST(LensBlockWholeNumbers, AnyStoredFloatBecomesAnInt) {
  const struct {
    float stored;
    std::int32_t expected;
  } cases[] = {{6.9f, 6}, {-3.5f, -3}, {__builtin_nanf(""), 0}, {1e30f, 2147483520}, {-1e30f, -2147483520}};
  for (const auto& c : cases) {
    KFBLensSettings l;
    l.glareBlades = 1234;  // written as a float, then the stored word replaced
    PMemStream s(200);
    s.open();
    KFBWnd::writeLensBlock(&s, l);
    s.close();
    std::vector<unsigned char> b = bytesOf(s);
    std::memcpy(&b[80 + 5 + 5 + 8], &c.stored, 4);
    PBufStream in;
    readInto(in, b);
    KFBLensSettings r;
    ASSERT_TRUE(KFBWnd::readLensBlock(&in, r)) << c.stored;
    EXPECT_EQ(r.glareBlades, c.expected) << c.stored;
  }
}

TEST_F(LensPanel, ChangesSendOneEventAndUpdateOnlyInInteractiveMode) {
  struct Case {
    const char* name;
    bool interactive;
    std::function<void()> act;
    std::vector<std::string> calls;
  };
  const std::string event = "event 2 8 0 0", update = "update 0";
  const Case cases[] = {
      {"Fill Edges, interactive off", false, [&] { toggle(L::bloomFill); }, {event}},
      {"Fill Edges, interactive on", true, [&] { toggle(L::glareFill); }, {update, event}},
      {"Update effects, interactive off", false, [&] { win32::Click(hwnd(panel.control(L::update))); }, {update}},
      {"Update effects, interactive on", true, [&] { win32::Click(hwnd(panel.control(L::update))); }, {update}},
      {"glare type picked", false, [&] { pick(L::glareType, 0); }, {event}},
      {"bloom mode picked, interactive on", true, [&] { pick(L::bloomMode, 2); }, {update, event}},
      {"another combo note", true, [&] { panel.onCommand(3, 5); }, {}},
      {"a spinner's change", false, [&] { panel.onCommand(-1, -1); }, {event}},
  };
  for (const Case& c : cases) {
    KFBLensSettings r = settings();
    r.bloomOn = r.glareOn = 1;
    r.furtherFlag = c.interactive ? 1 : 0;
    panel.setSettings(r);
    owner.calls.clear();
    c.act();
    EXPECT_EQ(owner.calls, c.calls) << c.name;
  }
  // The toggles reached the record.
  EXPECT_EQ(settings().bloomFill, 0);
  EXPECT_EQ(settings().glareFill, 0);
}

TEST_F(LensPanel, LoadButtonsFillThePathOrChangeNothingWhenCancelled) {
  for (auto [button, path, field] :
       {std::make_tuple(L::glareImageLoad, L::glareImagePath, &KFBLensSettings::glareImage),
        std::make_tuple(L::obstacleLoad, L::obstaclePath, &KFBLensSettings::glareObstacleImage)}) {
    KFBLensSettings r = settings();
    r.*field = "start.png";
    panel.setSettings(r);
    owner.calls.clear();
    win32::ClearCommonDialogLog();
    win32::QueueFileCancel();
    EXPECT_EQ(panel.onCommand(4, panel.control(button)->getId()), -1);
    ASSERT_EQ(win32::CommonDialogLog().size(), 1u);
    EXPECT_EQ(win32::CommonDialogLog()[0].title, u"Choose file to load");
    EXPECT_EQ(win32::CommonDialogLog()[0].initialFile, u"start.png");
    EXPECT_TRUE(owner.calls.empty());
    EXPECT_EQ(settings().*field, "start.png");
    win32::QueueFileAnswer(u"/images/chosen.exr");
    panel.onCommand(4, panel.control(button)->getId());
    EXPECT_EQ(settings().*field, "/images/chosen.exr");
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"update 0", "event 2 8 0 0"}));
    (void)path;
  }
}

TEST_F(LensPanel, DisabledControlsFollowTheEnableRules) {
  using C = L::Control;
  struct Case {
    const char* name;
    std::function<void(KFBLensSettings&)> set;
    std::vector<C> enabled, disabled;
  };
  const std::vector<C> bloomGroup = {L::bloomFill,  L::bloomMode,        L::bloomWeightSlider, L::bloomWeight,
                                     L::bloomShape, L::bloomShapeSlider, L::bloomMaskCaption,  L::bloomIntensityOn};
  const std::vector<C> always = {L::bloomTitle, L::bloomOn, L::glareOn, L::progress, L::interactive, L::update};
  auto join = [](std::vector<C> a, const std::vector<C>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"all off", [](KFBLensSettings&) {}, always,
       join(bloomGroup, {L::bloomIntensity, L::glareFill, L::glareType, L::glareWeight, L::glareImagePath,
                         L::diffractionOn, L::fNumber, L::glareIntensityOn})},
      {"bloom on",
       [](KFBLensSettings& r) { r.bloomOn = 1; },
       join(always, bloomGroup),
       {L::bloomIntensity, L::bloomObjectId, L::bloomMaterialId, L::glareFill}},
      {"bloom masks ticked",
       [](KFBLensSettings& r) { r.bloomOn = r.bloomIntensityOn = r.bloomMaterialOn = 1; },
       {L::bloomIntensity, L::bloomMaterialId},
       {L::bloomObjectId}},
      {"bloom masks ticked, bloom off",
       [](KFBLensSettings& r) { r.bloomIntensityOn = r.bloomObjectOn = 1; },
       {},
       {L::bloomIntensity, L::bloomObjectId}},
      {"glare from image",
       [](KFBLensSettings& r) { r.glareOn = 1, r.glareType = 0, r.glareUseObstacle = 1; },
       {L::glareFill, L::glareType, L::glareMode, L::glareWeight, L::glareSizeSlider, L::glareImageCaption,
        L::glareImagePath, L::glareImageLoad, L::glareMaskCaption, L::glareObjectOn},
       {L::diffractionOn, L::useObstacle, L::obstaclePath, L::obstacleLoad, L::cameraCaption, L::fNumber, L::bladesOn,
        L::bladesNumber, L::bladeRotation, L::glareObjectId}},
      {"glare from camera",
       [](KFBLensSettings& r) { r.glareOn = 1, r.glareType = 1; },
       {L::diffractionOn, L::useObstacle},
       {L::glareImagePath, L::glareImageLoad, L::obstaclePath, L::obstacleLoad, L::fNumber, L::bladesOn}},
      {"glare from camera, obstacle",
       [](KFBLensSettings& r) { r.glareOn = 1, r.glareType = 1, r.glareUseObstacle = 1; },
       {L::obstaclePath, L::obstacleLoad},
       {L::glareImagePath}},
      {"glare from camera parameters",
       [](KFBLensSettings& r) { r.glareOn = 1, r.glareType = 2, r.glareIntensityOn = 1; },
       {L::cameraCaption, L::fNumberCaption, L::fNumber, L::bladesOn, L::bladesNumber, L::bladeRotationCaption,
        L::bladeRotation, L::diffractionOn, L::glareIntensity},
       {L::glareImagePath, L::glareImageLoad, L::obstaclePath, L::glareObjectId, L::glareMaterialId}},
      {"camera parameters, blades off",
       [](KFBLensSettings& r) { r.glareOn = 1, r.glareType = 2, r.glareBladesOn = 0; },
       {L::bladesOn, L::fNumber},
       {L::bladesNumber, L::bladeRotation, L::bladeRotationCaption}},
      {"camera parameters, glare off",
       [](KFBLensSettings& r) { r.glareType = 2; },
       {L::glareOn},
       {L::cameraCaption, L::fNumber, L::bladesOn, L::glareMode}},
  };
  for (const Case& c : cases) {
    KFBLensSettings r;
    c.set(r);
    panel.setSettings(r);
    for (C e : c.enabled) EXPECT_NE(panel.control(e)->isEnabled(), 0) << c.name << ": control " << e;
    for (C d : c.disabled) EXPECT_EQ(panel.control(d)->isEnabled(), 0) << c.name << ": control " << d;
  }
  // A user's change runs the rules too: ticking glare on enables its group.
  panel.setSettings(KFBLensSettings{});
  toggle(L::glareOn);
  EXPECT_NE(panel.control(L::glareFill)->isEnabled(), 0);
  pick(L::glareType, 2);
  EXPECT_NE(panel.control(L::fNumber)->isEnabled(), 0);
  EXPECT_EQ(panel.control(L::glareImagePath)->isEnabled(), 0);
}

TEST_F(LensPanel, ValuesFromARecordAreClampedByTheirControlsRanges) {
  struct Case {
    const char* name;
    float KFBLensSettings::*field;
    float given, kept;
  };
  const Case cases[] = {
      {"shape 150 within its spinner's range", &KFBLensSettings::bloomShape, 150.0f, 150.0f},
      {"shape past 200", &KFBLensSettings::bloomShape, 500.0f, 200.0f},
      {"negative weight", &KFBLensSettings::bloomWeight, -4.0f, 0.0f},
      {"size below 1", &KFBLensSettings::glareSize, 0.0f, 1.0f},
      {"rotation past 360", &KFBLensSettings::glareBladesRotation, 720.0f, 360.0f},
      {"f-number 0", &KFBLensSettings::glareFNumber, 0.0f, 1e-9f},
  };
  for (const Case& c : cases) {
    KFBLensSettings r;
    r.*c.field = c.given;
    panel.setSettings(r);
    EXPECT_EQ(settings().*c.field, c.kept) << c.name;
  }
  KFBLensSettings r;
  r.glareBlades = 50, r.bloomObjectId = -5, r.bloomMode = 9, r.glareImage = std::string(600, 'q');
  panel.setSettings(r);
  const KFBLensSettings got = settings();
  EXPECT_EQ(got.glareBlades, 12);
  EXPECT_EQ(got.bloomObjectId, 0);
  EXPECT_EQ(got.bloomMode, 2);
  EXPECT_EQ(got.glareImage, std::string(511, 'q'));
}

TEST_F(LensPanel, ItsColumnIsTwentyNineRowsOneOfThemDouble) {
  const QX_GUI::GuiMetrics& metrics = QX_GUI::GuiMetrics::instance();
  const float s = metrics.uiScale();
  const int m = int(5.0f * s), h = int(24.0f * s), gap = int(2.0f * s);
  const int avail = 240;
  EXPECT_EQ(panel.getContentHeight(avail), m + 30 * h + 29 * gap);
  QX_GUI::Rect cap{}, combo{}, spin{}, update{}, blades{}, rotation{};
  panel.control(L::bloomModeCaption)->getRect(&cap);
  panel.control(L::bloomMode)->getRect(&combo);
  panel.control(L::bloomWeight)->getRect(&spin);
  panel.control(L::update)->getRect(&update);
  panel.control(L::bladesNumber)->getRect(&blades);
  panel.control(L::bladeRotation)->getRect(&rotation);
  EXPECT_EQ(cap.width, avail / 4);
  EXPECT_EQ(combo.x + combo.width, m + avail);
  EXPECT_EQ(spin.width, avail / 4);
  EXPECT_EQ(spin.x + spin.width, m + avail);
  EXPECT_EQ(update.y + update.height, m + 30 * h + 29 * gap);
  EXPECT_EQ(rotation.y, blades.y + h + gap);
}

class LensPanelInWindow : public FBLife::WindowFixture {};

TEST_F(LensPanelInWindow, TheWindowBuildsItReadsItAndClosingHidesIt) {
  open();
  LensEffectsWnd* panel = window->getLensPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(static_cast<QX_GUI::GenWnd*>(panel), window->getLensWindow());
  EXPECT_TRUE(panel->isCreated());
  KFBLensSettings r;
  r.glareOn = 1, r.glareWeight = 75.0f;
  panel->setSettings(r);
  KFBLensSettings read;
  window->getLensEffectsSettings(read);
  EXPECT_EQ(fields(read), fields(r));
  window->setDisplayFlags(window->displayFlags | kfbLensPanel);
  ASSERT_TRUE(window->displayFlags & kfbLensPanel);
  EXPECT_EQ(panel->onClose(), 0);
  EXPECT_FALSE(window->displayFlags & kfbLensPanel);
  EXPECT_EQ(window->getCorrectionsToolbar()->buttonState(315), 0);
  EXPECT_EQ(panel->isShown(), 0);
  // Hidden, not gone: its values stay.
  window->getLensEffectsSettings(read);
  EXPECT_EQ(read.glareWeight, 75.0f);
}

}  // namespace
