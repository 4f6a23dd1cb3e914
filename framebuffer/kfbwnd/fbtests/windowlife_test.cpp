// The window's construction, host name, creation with its children,
// placement, reset and the frame-buffer core's events, over the frame
// buffer's own GUI handler (the Windows stand-in's 1920 x 1080 screen).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kalo/channels/imagechannels.h"
#include "kfbcorrections/ccwnd.h"
#include "kfbcorrections/panels.h"
#include "kfbwidgets/toolbar.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/infodlg.h"
#include "kfbwnd/kfbwnd.h"
#include "kimage/kfbcore.h"
#include "kutils/klregiondata.h"
#include "qxgui/guimetrics.h"
#include "windowfixture.h"

namespace {

using FBLife::KeptWindow;

// Checks a KFBWnd from bare construction through creation, placement and reset to the answers it
// gives its frame-buffer core. Tests either open the fixture's window, which TearDown destroys, or
// build their own KeptWindow on the fixture's GUI handler and call destroyNative themselves before
// it leaves scope. Expected values are written out as literals or worked out from the 1920 x 1080
// screen. The host name also changes a style setting that is read without any window, so tests
// that set another name put "MAX" back at their end.
class WindowLife : public FBLife::WindowFixture {
 protected:
  QX_GUI::Rect rect(QX_GUI::GenWnd* w) {
    QX_GUI::Rect r{};
    w->getRect(&r);
    return r;
  }
};

// Nothing here calls create, so these values come from construction alone. The style setting of 1
// is the kind that the name "MAX" gives.
TEST_F(WindowLife, ANewWindowHasTheDefaultWordAndTheHostNameMAX) {
  KeptWindow w;
  EXPECT_EQ(w.displayFlags, 0xC0004441u);
  EXPECT_STREQ(w.getHostName(), "MAX");
  EXPECT_EQ(QX_GUI::styleModeSetting(), 1);
  EXPECT_EQ(w.stateRecord.version, 0);
  EXPECT_EQ(w.stateRecord.openCorrections, 0xFFFFFFu);
  EXPECT_EQ(w.followMouse(), 0);
  // Starting at -1 shows that getMousePixel really writes both values, since 0 is the expected
  // answer.
  int x = -1, y = -1;
  w.getMousePixel(x, y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(w.setEventListener(nullptr), -1);
  // Two empty compare images of its own from the start.
  ASSERT_NE(w.compareImageA, nullptr);
  ASSERT_NE(w.compareImageB, nullptr);
  EXPECT_NE(w.compareImageA, w.compareImageB);
  EXPECT_EQ(w.compareImageA->getChannelCount(), 0);
  EXPECT_EQ(w.compareIndexA, -1);
}

TEST_F(WindowLife, TheHostNameSetsTheHostKind) {
  struct Case {
    const char* name;
    const char* kept;
    int kind;
  };
  // The rows run in order on one window, so a null or empty name is checked against what the row
  // before left. Matching is case-sensitive: "MAX" gives 1 while "max" falls to 4, the kind of any
  // unlisted name. A long name is cut to 19 characters, so the 25 letters A to Y are kept as A to
  // S.
  const Case cases[] = {
      {"MAYA", "MAYA", 2},
      {"MODO", "MODO", 3},
      {"STD", "STD", 0},
      {"max", "max", 4},
      {nullptr, "max", 4},  // null keeps the name and works its kind out again
      {"", "max", 4},
      {"MAX", "MAX", 1},
      {"ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMNOPQRS", 4},
      {nullptr, "ABCDEFGHIJKLMNOPQRS", 4},
  };
  KeptWindow w;
  for (const Case& c : cases) {
    // Clearing the setting first means the expected kind can only come from this call; otherwise
    // the null row after "max" would pass on the 4 left behind.
    QX_GUI::setStyleModeSetting(-1);
    w.setHostName(c.name);
    EXPECT_STREQ(w.getHostName(), c.kept) << (c.name ? c.name : "null");
    EXPECT_EQ(QX_GUI::styleModeSetting(), c.kind) << (c.name ? c.name : "null");
  }
  // The style setting outlives this window, so it goes back to the kind later tests expect.
  w.setHostName("MAX");
}

// The corner follows from centring on the screen: (1920 - 700) / 2 = 610 and (1080 - 550) / 2 =
// 265.
TEST_F(WindowLife, CreateGives700By550CentredWhenNothingIsStored) {
  open();
  const QX_GUI::Rect r = rect(window.get());
  EXPECT_EQ(r.x, 610);
  EXPECT_EQ(r.y, 265);
  EXPECT_EQ(r.width, 700);
  EXPECT_EQ(r.height, 550);
}

// Plays a host that may have a position on record. Returning 0 leaves the arguments alone and
// means nothing is stored; returning 1 supplies x and y but leaves the width and height at -1. The
// checks inside run on each query, so the window must pass 0, 0, -1, -1 every time and not its
// last position.
struct StoredPlace : KeptWindow {
  int x = 0, y = 0;
  bool stored = false;
  int queryStoredPosition(int* px, int* py, int* w, int* h) override {
    EXPECT_EQ(*px, 0);
    EXPECT_EQ(*py, 0);
    EXPECT_EQ(*w, -1);
    EXPECT_EQ(*h, -1);
    if (!stored) return 0;
    *px = x, *py = y;
    return 1;
  }
};

TEST_F(WindowLife, PlaceWindowsKeepsAStoredPositionAndElseCentres) {
  StoredPlace w;
  ASSERT_EQ(w.create(gui.get(), nullptr, "Kalo frame buffer", FBLife::kAllFeatures), 0);
  // Both options are switched on so that the corrections frame and the info dialog exist for the
  // placement checks below.
  w.setDisplayFlags(kfbDefaultFlags | kfbCorrectionsPanel | kfbPixelInfo);
  // Moves the window off centre, so the centred result can only come from placeWindows.
  w.setRect(10, 10, 500, 400);
  w.placeWindows();
  int ww = 0, wh = 0;
  w.getSize(&ww, &wh);
  EXPECT_EQ(rect(&w).x, (1920 - ww) / 2);
  EXPECT_EQ(rect(&w).y, (1080 - wh) / 2);
  w.stored = true;
  w.x = 300, w.y = 120;
  w.placeWindows();
  EXPECT_EQ(rect(&w).x, 300);
  EXPECT_EQ(rect(&w).y, 120);
  // The floating corrections frame beside the right edge, the dialog on
  // the left; at the screen's right edge the frame overlaps the window.
  const QX_GUI::Rect r = rect(&w);
  // With the window at x = 300, the frame is expected at 300 plus the window's width, with the
  // same top edge.
  ASSERT_NE(w.getCorrectionsFrame(), nullptr);
  EXPECT_EQ(rect(w.getCorrectionsFrame()).x, r.x + r.width);
  EXPECT_EQ(rect(w.getCorrectionsFrame()).y, r.y);
  ASSERT_NE(w.getInfoDlg(), nullptr);
  EXPECT_EQ(rect(w.getInfoDlg()).x, std::max(0, r.x - rect(w.getInfoDlg()).width));
  // Puts the window flush with the right edge. A frame beside it would start at 1920, wholly off
  // screen, so it is expected to be pulled back by its own full width.
  w.x = 1920 - r.width;
  w.placeWindows();
  EXPECT_EQ(rect(w.getCorrectionsFrame()).x, 1920 - rect(w.getCorrectionsFrame()).width);
  // Only 10 pixels are left of the window, so a wider dialog would get a negative x; it is held at
  // 0.
  w.x = 10;
  w.placeWindows();
  EXPECT_EQ(rect(w.getInfoDlg()).x, 0);  // never left of the screen
  w.destroyNative();
}

TEST_F(WindowLife, ResetSettingsRestoresEveryDefault) {
  // A window that was never created refuses the reset: the call returns 0 and the three changed
  // fields keep their values.
  KeptWindow never;
  never.stereoMode = 2;
  never.displayFlags = kfbExposure;
  never.stateRecord.version = 14;
  EXPECT_EQ(never.resetSettings(), 0);
  EXPECT_EQ(never.stereoMode, 2);
  EXPECT_EQ(never.displayFlags, std::uint32_t(kfbExposure));
  EXPECT_EQ(never.stateRecord.version, 14);

  open();
  KFBCorrections::CCWnd* cc = window->getCorrectionsWindow();
  ASSERT_NE(cc, nullptr);
  // Every setting in the table below is first moved off its default where it can be, so a reset
  // that skipped one shows up under its name.
  window->setDisplayFlags(kfbExposure | kfbRegionRender | kfbTrackMouse);
  window->stereoMode = 1;
  window->stamp.setText("changed");
  window->getChannelView()->setRegion(1, 2, 30, 40);
  window->getMainToolbar()->setButtonState(212, 1);
  cc->exposurePanel()->setExposure(2.0f);
  window->stateRecord.version = 14;
  ASSERT_EQ(window->resetSettings(), 1);
  // Holding the values as double lets one loop compare flags, floats and lengths. A double
  // represents every 32-bit integer exactly, so the display word loses no bits.
  struct Field {
    const char* name;
    double value, expected;
  };
  const Field fields[] = {
      {"display word", double(window->displayFlags), double(0xC0004441u)},
      {"stereo mode", double(window->stereoMode), 0.0},
      {"record version", double(window->stateRecord.version), 0.0},
      {"region shown", double(window->getChannelView()->regionShown), 0.0},
      {"region corner", double(window->getChannelView()->regionX1), 0.0},
      {"PDPlayer link", double(window->getMainToolbar()->buttonState(212)), 0.0},
      {"exposure", double(cc->exposurePanel()->getExposure()), 0.0},
      {"stamp text empty", double(std::strlen(window->stamp.getText())), 0.0},
      {"track mouse", double(window->followMouse()), 0.0},
  };
  for (const Field& f : fields) EXPECT_EQ(f.value, f.expected) << f.name;
}

TEST_F(WindowLife, TheFiveToolbarsCarryTheirIdsAndTooltips) {
  // Set before open(), because the tooltip of button 209 is expected to carry the host name.
  window->setHostName("MODO");
  open();
  // Ids run without gaps from first, so the main bar's 200 and 15 stand for 200 to 214. The tips
  // list only a sample of the buttons.
  struct Bar {
    const char* name;
    ToolBar* bar;
    int first, count;
    std::vector<std::pair<int, const char*>> tips;
  };
  const Bar bars[] = {
      {"main",
       window->getMainToolbar(),
       200,
       15,
       {{200, "Switch to RGB channel"},
        {205, "Monochromatic mode"},
        {206, "Save current channel"},
        {207, "Load image"},
        {209, "Duplicate to MODO frame buffer"},
        {212, "Link KFB to PDPlayer"},
        {214, "Compare horizontal"}}},
      {"info",
       window->getPanelToolbar(),
       399,
       2,
       {{399, "Show the Kalo messages window"}, {400, "Show stamp controls"}}},
      {"stamp",
       window->getStampToolbar(),
       500,
       5,
       {{500, "Apply stamp"},
        {501, "Insert variables"},
        {502, "Align left"},
        {503, "Align bottom"},
        {504, "Choose font"}}},
      {"corrections",
       window->getCorrectionsToolbar(),
       300,
       16,
       {{300, "Show corrections control"},
        {301, "Force color clamping"},
        {302, "Show Pixel information"},
        {310, "Display colors in sRGB space"},
        {311, "Use LUT correction"},
        {312, "Show KFB history window"},
        {314, "Stereo red/cyan"},
        {315, "Open lens effects settings"}}},
      {"render", window->getRenderToolbar(), 600, 2, {{600, "Stop rendering"}, {601, "Render last"}}},
  };
  for (const Bar& b : bars) {
    ASSERT_NE(b.bar, nullptr) << b.name;
    // Must stop the test on a mismatch, as the next loop indexes buttons up to this count.
    ASSERT_EQ(b.bar->buttonCount(), b.count) << b.name;
    for (int i = 0; i < b.count; ++i) EXPECT_EQ(b.bar->button(i)->commandId(), b.first + i) << b.name;
    for (const auto& [id, tip] : b.tips) {
      ASSERT_NE(b.bar->find(id), nullptr) << b.name << " " << id;
      EXPECT_STREQ(b.bar->find(id)->toolTip(), tip) << b.name << " " << id;
    }
  }
  // A new window: red, green and blue on, clamping on, compare and "Stop
  // rendering" disabled, the stamp left and bottom.
  ToolBar* main = window->getMainToolbar();
  // State 1 is on and 2 is disabled, which is how the checks below tell the two apart.
  for (int id : {201, 202, 203}) EXPECT_EQ(main->buttonState(id), 1) << id;
  EXPECT_EQ(main->buttonState(213), 2);
  EXPECT_EQ(main->buttonState(214), 2);
  EXPECT_EQ(window->getCorrectionsToolbar()->buttonState(301), 1);
  EXPECT_EQ(window->getRenderToolbar()->buttonState(600), 2);
  EXPECT_EQ(window->getStampToolbar()->buttonIconIndex(502), 0);
  EXPECT_EQ(window->getStampToolbar()->buttonIconIndex(503), 1);
  // Button sizes for the UI scale: 30 wide, 20 narrow.
  const int wide = QX_GUI::GuiMetrics::instance().largeButtonSize();
  const int narrow = QX_GUI::GuiMetrics::instance().smallButtonSize();
  EXPECT_EQ(main->buttonSize(), wide);
  EXPECT_EQ(window->getRenderToolbar()->buttonSize(), wide);
  EXPECT_EQ(window->getCorrectionsToolbar()->buttonSize(), narrow);
  EXPECT_EQ(window->getStampToolbar()->buttonSize(), narrow);
  window->destroyNative();
  window->setHostName("MAX");
}

TEST_F(WindowLife, HostFeaturesHideTheirButtons) {
  struct Case {
    std::uint32_t features;
    bool copy, history, last, messages;
  };
  // 0x27 sets bits 0, 1, 2 and 5, so all four buttons show. 0x2 sets only the history bit, giving
  // 14, 16, 1 and 1 visible buttons in the order checked below.
  const Case cases[] = {
      {0, false, false, false, false}, {0x27, true, true, true, true}, {0x2, false, true, false, false}};
  for (const Case& c : cases) {
    KeptWindow w;
    ASSERT_EQ(w.create(gui.get(), nullptr, "Kalo frame buffer", c.features), 0);
    // A hidden button makes its toolbar one button shorter.
    auto visible = [](ToolBar* t) { return t->totalWidth() / t->buttonSize(); };
    EXPECT_EQ(visible(w.getMainToolbar()), c.copy ? 15 : 14) << c.features;
    EXPECT_EQ(visible(w.getCorrectionsToolbar()), c.history ? 16 : 15) << c.features;
    EXPECT_EQ(visible(w.getRenderToolbar()), c.last ? 2 : 1) << c.features;
    EXPECT_EQ(visible(w.getPanelToolbar()), c.messages ? 2 : 1) << c.features;
    w.destroyNative();
  }
}

TEST_F(WindowLife, TheChainSlotsHoldThePanelsInApplicationOrder) {
  open();
  KFBCorrections::CCWnd* cc = window->getCorrectionsWindow();
  ASSERT_NE(cc, nullptr);
  // Most stages are the panels themselves. Levels hands out a separate ColCor, and the curve and
  // sRGB stages are members of the window. Storing them all as ColCor pointers makes the later
  // comparison one of identity, not of equal settings.
  const std::pair<int, ColCor*> slots[] = {
      {kfbStepLevels, cc->levelsPanel()->getColCor()},
      {kfbStepCurve, &window->curveCorrection},
      {kfbStepExposure, cc->exposurePanel()},
      {kfbStepWhiteBalance, cc->whiteBalancePanel()},
      {kfbStepHueSat, cc->hueSatPanel()},
      {kfbStepColorBalance, cc->colorBalancePanel()},
      {kfbStepBackground, cc->backgroundPanel()},
      {kfbStepLut, cc->lutPanel()},
      {kfbStepSRGB, &window->srgbCorrection},
      {kfbStepIcc, cc->iccPanel()},
      {kfbStepOcio, cc->ocioPanel()},
  };
  for (const auto& [step, stage] : slots) {
    // Without this, a missing panel and an empty slot would compare equal and pass.
    ASSERT_NE(stage, nullptr) << step;
    EXPECT_EQ(window->getCorrectionStage(step), stage) << step;
  }
}

// A frame-buffer core holding a w x h image whose colour runs from 0 to
// top (and, with rgb false, no colour channel at all).
struct Core {
  // Members are destroyed in reverse order, so the core goes before the list and the channels
  // whose addresses it was given.
  KUtils::ColorChannelCallback color;
  KUtils::AlphaChannelCallback alpha;
  KUtils::Table<KUtils::RegionChannelCallback*> list;
  KFBCore core;
  Core(int w, int h, float top, bool rgb) {
    if (rgb) list.append(&color);
    list.append(&alpha);
    KFBSettings s;
    s.width = s.fileWidth = w;
    s.height = s.fileHeight = h;
    s.outputKind = 2;
    core.setupImage(kfbKeepImage, &s, &list);
    KUtils::KLRegionData r;
    r.setChannels(list);
    const KUtils::RegionRect rect{0, 0, w, h, w, h};
    r.setRegion(&rect);
    // Channels and region are set first, and the buffers must be allocated before any element is
    // written.
    r.allocateBuffers();
    for (int i = 0; i < w * h; ++i) {
      float* c = reinterpret_cast<float*>(r.getChannelBuffer(0)->element(i));
      // Dividing by w * h - 1 makes the last pixel reach top exactly: for 8 x 4, element 31 gets
      // top * 31 / 31. The image needs at least two pixels, or this divides zero by zero.
      c[0] = c[1] = c[2] = top * float(i) / float(w * h - 1);
    }
    core.SetRegion(&r, 0, 0);
  }
};

TEST_F(WindowLife, CoreEvents13To16AreAnsweredAsTheirTableSays) {
  open();
  KFBCorrections::LevelsWnd* levels = window->getCorrectionsWindow()->levelsPanel();
  KFBCorrections::Histogram& bars = levels->getHistogramView()->histogram();
  Core bright(8, 4, 4.0f, true);
  window->setCore(&bright.core);
  EXPECT_EQ(window->onCoreEvent(13), 0);
  float lo = 0, hi = 0;
  // Starts narrower than the image, whose ramp ends at 4, so that the widening done by event 14
  // can be seen.
  levels->setRange(0.0f, 1.0f);
  EXPECT_TRUE(bars.empty());
  EXPECT_EQ(window->onCoreEvent(14), 0);
  EXPECT_FALSE(bars.empty());
  float dlo = 0, dhi = 0;
  bars.getDataRange(dlo, dhi);
  EXPECT_FLOAT_EQ(dhi, 4.0f);
  levels->getRange(lo, hi);
  EXPECT_FLOAT_EQ(lo, 0.0f);
  EXPECT_FLOAT_EQ(hi, 4.0f);  // widened to the image's largest value
  // 15 clears the histograms.
  EXPECT_EQ(window->onCoreEvent(15), 0);
  EXPECT_TRUE(bars.empty());
  // An image without the colour channel leaves the levels untouched.
  Core dark(8, 4, 9.0f, false);
  window->setCore(&dark.core);
  levels->setRange(0.0f, 1.0f);
  EXPECT_EQ(window->onCoreEvent(14), 0);
  levels->getRange(lo, hi);
  EXPECT_FLOAT_EQ(hi, 1.0f);
  EXPECT_TRUE(bars.empty());
  // Other codes: -1 with a canvas.
  EXPECT_EQ(window->onCoreEvent(12), -1);
  // 16 hides the window and resets its view settings.
  window->show(0);
  window->setDisplayFlags(kfbExposure);
  window->stereoMode = 1;
  EXPECT_EQ(window->onCoreEvent(16), 0);
  EXPECT_EQ(window->isShown(), 0);
  EXPECT_EQ(window->displayFlags, 0xC0004441u);
  EXPECT_EQ(window->stereoMode, 0);
  // The window lives until TearDown while both cores are locals of this test, so it must let go of
  // them here.
  window->setCore(nullptr);
  // Never created, so it has no canvas: code 12, answered with -1 above, now gives 0.
  KeptWindow bare;
  EXPECT_EQ(bare.onCoreEvent(12), 0);  // no canvas
  EXPECT_EQ(bare.onCoreEvent(14), 0);
}

TEST_F(WindowLife, MouseTrackingFollowsItsOptionWhileTheMainToolbarExists) {
  open();
  window->setDisplayFlags(window->displayFlags | kfbTrackMouse);
  EXPECT_EQ(window->followMouse(), 1);
  // The cast makes the complement an unsigned 32-bit mask, so only the tracking bit is cleared and
  // the other options stay.
  window->setDisplayFlags(window->displayFlags & ~std::uint32_t(kfbTrackMouse));
  EXPECT_EQ(window->followMouse(), 0);
  // Tracking is off by now, yet getMousePixel still reports the stored image position.
  window->mouseImageX = 12, window->mouseImageY = 34;
  int x = 0, y = 0;
  window->getMousePixel(x, y);
  EXPECT_EQ(x, 12);
  EXPECT_EQ(y, 34);
}

}  // namespace
