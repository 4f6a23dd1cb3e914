// The correction rollouts in real windows: the frame's commands reaching
// the owner with the panel's kind, the globals strip, a panel's sliders
// driving its stage, and the levels panel's histogram channels.
#include <memory>
#include <string>
#include <vector>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <lcms2.h>

#include "kfbcorrections/panels.h"
#include "qxgui/guimetrics.h"
#include "wxfixture.h"

namespace {

::testing::Environment* const display = WxTest::registerDisplay();

using namespace KFBCorrections;
using WxTest::gui;
using WxTest::pump;
using WxTest::pumpUntil;

// Stands in for the owner of the panels. Commands are logged as text in the order they arrive, so
// a test can compare the whole sequence at once. Value changes are only counted, in changes, and
// so never show up in that sequence.
struct Owner : RolloutNotify, MenuNotify, ExpoNotify {
  std::vector<std::string> calls;
  int changes = 0;
  void layoutChanged() override { calls.push_back("layout"); }
  void enableChanged(int kind, bool on) override {
    calls.push_back("enable " + std::to_string(kind) + (on ? " on" : " off"));
  }
  void reset(int kind) override { calls.push_back("reset " + std::to_string(kind)); }
  bool savePreset(int kind) override {
    calls.push_back("save " + std::to_string(kind));
    return true;
  }
  bool loadPreset(int kind) override {
    calls.push_back("load " + std::to_string(kind));
    return true;
  }
  int saveCorrections() override {
    calls.push_back("save all");
    return 1;
  }
  int loadCorrections() override {
    calls.push_back("load all");
    return 1;
  }
  // The argument is kept in the log: true gives "dock", false gives "docked?", so a request to
  // toggle can be told from a mere question.
  bool dockCorrections(bool toggle) override {
    calls.push_back(toggle ? "dock" : "docked?");
    return true;
  }
  void changed() override { changes++; }
};

// The fixture holds its frame by value, so the object lives until the fixture ends. The empty
// override means nothing is done to the object when its native window goes.
struct Kept : QX_GUI::GenWnd {
  void onDetached() override {}
};

class Panels : public ::testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body, so the tests can use gui() and the
  // frame without checking them again.
  void SetUp() override {
    ASSERT_NE(gui(), nullptr);
    ASSERT_EQ(frame.createNative(gui(), nullptr, "Panels", 0x1 | 0x200 | 0x4, 0, 0, 20, 20, 320, 400), 0);
    frame.show(0);
  }
  void TearDown() override {
    // The frame must outlive its native window. Events are pumped until the handle is gone, and
    // only then may the fixture destroy the member.
    frame.destroyNative();
    pumpUntil([this] { return !frame.getNativeWindow(); });
  }
  // A rollout made the way the correction root makes them.
  template <class P>
  P* place(P* panel, int kind, int contentHeight) {
    // The listener, kind and content height are set before the native window exists. A listener
    // for value changes must be set even earlier, by the caller, because creation may already
    // report.
    panel->setRolloutNotify(&owner);
    panel->setKind(kind);
    panel->setContentHeight(contentHeight);
    // The height is a 20 px title plus the content, so a content height of 50 gives a 70 px panel.
    // EXPECT is used because ASSERT returns without a value, which a function returning a pointer
    // can't do.
    EXPECT_EQ(panel->createNative(gui(), &frame, "", 24, 0, 0, 0, 0, 300, 20 + contentHeight), 0);
    panel->setTitleHeight(20);
    panel->setExpanded(true);
    panel->onSize(300, panel->getHeight());
    return panel;
  }
  Kept frame;
  Owner owner;
};

// The text a window shows, measured by the toolkit in the font it is drawn
// with (a label's point size, or the window's own font).
int textWidth(QX_GUI::GenWnd* w, const char* text, int pointSize = 0) {
  // The window must already have its native side. A pointSize of 0 keeps the window's own font;
  // otherwise only the size is replaced in a copy, and the window itself is not changed.
  auto* n = static_cast<wxWindow*>(w->getNativeWindow());
  wxFont font = n->GetFont();
  if (pointSize > 0) font.SetPointSize(pointSize);
  int width = 0, height = 0;
  n->GetTextExtent(wxString::FromUTF8(text), &width, &height, nullptr, nullptr, &font);
  return width;
}

// At every UI scale each value field holds the widest value of its range
// and each label its whole text: measured by the toolkit against the
// control it stands in, in the width the corrections root gives a panel.
TEST_F(Panels, EveryValueAndLabelShowsWholeAtEveryScale) {
  // The metrics are one shared instance, so the scale set here would carry over into later tests.
  // The old one is put back at the end; a failed ASSERT inside check leaves only that lambda, so
  // the restore is still reached.
  QX_GUI::GuiMetrics& metrics = QX_GUI::GuiMetrics::instance();
  const float saved = metrics.uiScale();
  for (float scale : {1.0f, 1.25f, 1.5f, 2.0f, 3.0f}) {
    SCOPED_TRACE(testing::Message() << "scale " << scale);
    metrics.setUIScale(scale);
    // The margin is cut to whole pixels before it is doubled: at scale 1.25, 5 * 1.25 = 6.25
    // becomes 6, and 12 px come off the width.
    const int width = metrics.sizeForKind(2) - 2 * int(5.0f * scale);
    // One panel at a time in a frame it fits, shown and drawn as a user
    // sees it.
    frame.setRect(0, 0, width + 40, int(160.0f * scale) + 200);
    int fields = 0, labels = 0;
    // The lambda is generic so that one body serves every panel type. base is the content height
    // at scale 1: 50 at scale 1.25 is 62.5, cut to 62.
    auto check = [&](auto* p, int kind, int base) {
      SCOPED_TRACE(testing::Message() << "panel " << kind);
      p->setRolloutNotify(&owner);
      p->setKind(kind);
      p->setContentHeight(int(float(base) * scale));
      ASSERT_EQ(p->createNative(gui(), &frame, "", 24, 0, 0, 0, 0, width, 20 + int(float(base) * scale)), 0);
      p->setTitleHeight(metrics.itemSize());
      p->setExpanded(true);
      p->setRect(0, 0, width, p->getHeight());
      p->onSize(width, p->getHeight());
      p->show(0);
      pump(20);
      QX_GUI::Rect content;
      p->getContentRect(content);
      for (int i = 0; i < 3; i++) {
        KFBWidgets::ColorSliderWnd* s = nullptr;
        // A panel type without getSlider still compiles, since the discarded branch is never
        // instantiated. Its s stays null and the loop passes on.
        if constexpr (requires { p->getSlider(i); }) s = p->getSlider(i);
        if (!s) continue;
        int sw = 0, sh = 0;
        s->getSize(&sw, &sh);
        auto* field = static_cast<wxTextCtrl*>(s->getEditBox()->getNativeWindow());
        // Both ends of the range are tried because the longer text may be the minimum, where a
        // minus sign adds a character. The slider's own precision sets the number of decimals.
        for (float v : {s->getRangeMin(), s->getRangeMax()}) {
          char text[32];
          std::snprintf(text, sizeof text, "%.*f", s->getPrecision(), double(v));
          // A text control is wider than its text. GetSizeFromTextSize adds the control's own
          // borders and margins, so an outer width is compared with an outer width.
          const int need = field->GetSizeFromTextSize(field->GetTextExtent(wxString::FromUTF8(text))).x;
          EXPECT_GE(field->GetSize().x, need) << text;
          fields++;
        }
        QX_GUI::Rect at;
        s->getEditBox()->getRect(&at);
        EXPECT_LE(at.x + at.width, sw) << "the field stays inside its slider";
        for (KFBWidgets::Caption* c : {s->getLeftCaption(), s->getRightCaption()}) {
          // Captions with no text are passed over and not counted, which the label total at the
          // end relies on.
          if (!*c->getLabel()) continue;
          int cw = 0, ch = 0;
          c->getSize(&cw, &ch);
          EXPECT_GE(cw, textWidth(c, c->getLabel(), c->getFontSize()) + 1) << c->getLabel();
          labels++;
        }
      }
      // Each box is paired with the text it should show, written out here, because the width test
      // needs the expected wording. Casting through the common base lets the same lines serve each
      // panel type; a cast to any other type gives null.
      std::vector<std::pair<QX_GUI::CheckboxWnd*, const char*>> boxes;
      if (auto* balance = dynamic_cast<ColorBalanceWnd*>(static_cast<RolloutWnd*>(p))) {
        const char* ranges[4] = {"All", "Shadows", "Midtones", "Highlights"};
        for (int i = 0; i < 4; i++) boxes.push_back({balance->getRangeBox(i), ranges[i]});
      }
      if (auto* lut = dynamic_cast<LutWnd*>(static_cast<RolloutWnd*>(p)))
        boxes.push_back({lut->getLogSpaceBox(), "Convert To Log Space Before Applying LUT"});
      if (auto* ocio = dynamic_cast<OcioWnd*>(static_cast<RolloutWnd*>(p))) {
        const char* names[3] = {"Input Colorspace", "Display Device", "View Transform"};
        for (int i = 0; i < 3; i++) {
          int lw = 0, lh = 0;
          ocio->getNameLabel(i)->getSize(&lw, &lh);
          EXPECT_GE(lw, textWidth(ocio->getNameLabel(i), names[i]) + 1) << names[i];
          labels++;
        }
      }
      // Right edge of the last box seen in the top row. Boxes in lower rows are not compared, and
      // those in the top row must be listed from left to right for the test to hold.
      int right = content.x;
      for (const auto& [box, text] : boxes) {
        QX_GUI::Rect at;
        box->getRect(&at);
        // The square stands left, as wide as the box is high; the label
        // follows it.
        EXPECT_GE(at.width, at.height + 1 + textWidth(box, text)) << text;
        EXPECT_LE(at.x + at.width, content.x + content.width) << text;
        if (at.y == content.y) {
          EXPECT_GE(at.x, right) << text << ": no box over another";
          right = at.x + at.width;
        }
        labels++;
      }
      p->destroyNative();
      pump(10);
    };
    check(new ExposureWnd, kPanelExposure, 120);
    check(new WhiteBalanceWnd, kPanelWhiteBalance, 50);
    check(new HSLWnd, kPanelHueSat, 130);
    check(new ColorBalanceWnd, kPanelColorBalance, 155);
    check(new LutWnd, kPanelLut, 60);
    check(new OcioWnd, kPanelOcio, 120);
    // The totals stop the loops from passing by finding nothing to check. Ten sliders give two
    // fields each. Of the 21 labels, 4 are range boxes, 1 the LUT box and 3 the OCIO names, which
    // leaves 13 slider captions. A new slider or label changes these sums.
    EXPECT_EQ(fields, 2 * 10);
    EXPECT_EQ(labels, 4 + 2 * 3 + 3 + 3 + 1 + 1 + 3);
  }
  metrics.setUIScale(saved);
}

TEST_F(Panels, RolloutCommandsReachTheOwnerWithThePanelsKind) {
  auto* panel = place(new WhiteBalanceWnd, kPanelWhiteBalance, 50);
  EXPECT_EQ(panel->getHeight(), 70);
  // The command carries no state of its own, so the box is set first; the log then says "on" or
  // "off" to match it.
  panel->getCheckBox()->setCheck(1);
  panel->onCommand(1, 1793);
  panel->getCheckBox()->setCheck(0);
  panel->getContainer()->onCommand(1, 1793);  // the container forwards
  panel->onCommand(1110, 0);
  panel->onCommand(21111, 0);
  panel->getContainer()->onCommand(21112, 0);
  // Collapsing leaves just the 20 px title. This press and the opposite one below each add one
  // "layout" to the log, which is why the expected list ends with two.
  panel->buttonPressed(panel->getToolBar(), 900, 2, 0);  // any state but 1 collapses
  EXPECT_FALSE(panel->isExpanded());
  EXPECT_EQ(panel->getHeight(), 20);
  panel->buttonPressed(panel->getToolBar(), 900, 1, 0);
  const std::vector<std::string> expected = {"enable 1 on", "enable 1 off", "reset 1", "save 1",
                                             "load 1",      "layout",       "layout"};
  EXPECT_EQ(owner.calls, expected);
  EXPECT_TRUE(panel->isExpanded());
  // Without a listener nothing is told, the look still changes.
  panel->setRolloutNotify(nullptr);
  panel->onCommand(1110, 0);
  panel->toggleExpanded();
  EXPECT_FALSE(panel->isExpanded());
  EXPECT_EQ(owner.calls.size(), expected.size());
  // The cast matters: with several base classes, the ColCor part may lie at another address than
  // the panel itself.
  EXPECT_EQ(panel->getColCor(), static_cast<ColCor*>(panel));
}

TEST_F(Panels, TheGlobalsStripReachesItsListener) {
  auto* strip = new MenuWnd;
  strip->setMenuNotify(&owner);
  ASSERT_EQ(strip->createNative(gui(), &frame, "Menu window", 24, 0, 0, 0, 0, 300, 20), 0);
  // The codes are sent in the order save, load, dock, not in numeric order, and the expected log
  // follows that order.
  for (int code : {22111, 22110, 22112}) strip->onCommand(code, 0);
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"save all", "load all", "dock"}));
}

TEST_F(Panels, ExposureSlidersDriveTheStage) {
  auto* panel = new ExposureWnd;
  // The listener goes in before place, because creating the window already reports the three
  // values; set later, it would miss them and the counts below would be off by three.
  panel->setListener(&owner);
  place(panel, kPanelExposure, 120);
  EXPECT_EQ(owner.changes, 3) << "creation reports the three reset values";
  float px[3] = {0.25f, 0.5f, 1.0f};
  panel->getColCor()->apply(px, nullptr, 1, 0, 0, 0);
  EXPECT_FLOAT_EQ(px[1], 0.5f);
  // One stop of exposure doubles the value: 0.5 becomes 1.0. The pixel is set to 0.5 again before
  // the pass because apply writes its result in place.
  panel->setExposure(1.0f);
  EXPECT_EQ(owner.changes, 4);
  px[1] = 0.5f;
  panel->apply(px, nullptr, 1, 0, 0, 0);
  EXPECT_FLOAT_EQ(px[1], 1.0f);
  panel->resetValues();
  // The reset reports each of its three values, so the count goes from 4 to 7.
  EXPECT_EQ(owner.changes, 7);
  EXPECT_EQ(panel->getExposure(), 0.0f);
  EXPECT_EQ(panel->getHighlightBurn(), 1.0f);
}

TEST_F(Panels, HidingRedTintsTheHistogramBackground) {
  auto* panel = place(new LevelsWnd, kPanelLevels, 260);
  // An image of three spread greys.
  std::vector<float> image;
  // Pixel i holds i / 63 in all three channels, so 64 greys run evenly from 0.0 to 1.0 and no
  // channel differs from the others.
  for (int i = 0; i < 64; i++) image.insert(image.end(), 3, float(i) / 63.0f);
  LevWnd* view = panel->getHistogramView();
  view->histogram().compute(64, 1, 0, image.data());
  pump(10);
  int w = 0, h = 0;
  view->getClientSize(&w, &h);
  ASSERT_GT(w, 0);
  ASSERT_GT(h, 0);
  // Paints the whole view off-screen and returns the red, green and blue bytes of the pixel at x
  // 2, y 0, which serves as the background sample. Each call paints afresh, so it shows the
  // current button states.
  auto top = [&] {
    QX_GUI::PaintStruct* ctx = gui()->beginOffscreenPaint(w, h);
    std::vector<unsigned char> px(size_t(w) * size_t(h) * 3);
    view->paint(ctx);
    ctx->readPixels(px.data(), w, h);
    gui()->endPaint(ctx);
    return std::vector<int>{px[3 * 2], px[3 * 2 + 1], px[3 * 2 + 2]};
  };
  EXPECT_EQ(top(), (std::vector<int>{48, 48, 48}));
  panel->buttonPressed(nullptr, 151, 0, 0);  // not its own toolbar: ignored
  EXPECT_EQ(top(), (std::vector<int>{48, 48, 48}));
  // "View Red histogram" clicked off.
  ToolBar* bar = panel->getHistogramBar();
  ASSERT_NE(bar, nullptr);
  TBButtonInfo* red = bar->find(151);
  ASSERT_NE(red, nullptr);
  EXPECT_EQ(bar->buttonState(151), 1);
  // A click is a press and a release on the button itself, so the toolbar changes the state and
  // passes it on as it would for a user. Only the red byte then moves, from 48 to 160.
  red->onLButtonDown(3, 3, 0, 0);
  red->onLButtonUp(3, 3, 0, 0);
  EXPECT_EQ(bar->buttonState(151), 0);
  EXPECT_EQ(top(), (std::vector<int>{160, 48, 48}));
  // Button 150 brings the red channel back without a click on 151.
  bar->find(150)->onLButtonDown(3, 3, 0, 0);
  bar->find(150)->onLButtonUp(3, 3, 0, 0);
  EXPECT_EQ(bar->buttonState(151), 1);
  EXPECT_EQ(top(), (std::vector<int>{48, 48, 48}));
}

struct LutTold : LutNotify {
  int n = 0;
  void changed() override { n++; }
};

TEST_F(Panels, TheLutRolloutShowsNoMessageAndNamesTheEnvironmentsTable) {
  // A table named in the environment of the test run would otherwise be picked up by the pass
  // below, which expects none.
  unsetenv("KALO_KFB_LUT_FILE");
  LutTold told;
  auto* lut = new LutWnd;
  lut->setListener(&told);
  place(lut, kPanelLut, 60);
  // A failed load returns 0 and leaves the field empty, yet the listener is still told once.
  EXPECT_EQ(lut->loadFile("/nonexistent/grade.cube"), 0);
  EXPECT_EQ(lut->pathText(), "") << "the field names the table in use, none";
  EXPECT_FALSE(lut->table());
  EXPECT_EQ(told.n, 1);
  float px[3] = {0.5f, 0.5f, 0.5f};
  EXPECT_EQ(lut->apply(px, nullptr, 1, 0, 0, 0), -1) << "the stage stays off";
  EXPECT_EQ(px[0], 0.5f);
  // Turned off so that the clear command below has something to restore: getLogSpace must be true
  // again afterwards.
  lut->setLogSpace(false);
  // Clear, then a pass with the environment's file: the field names it.
  const std::string file = "/tmp/kfb_panels_env_" + std::to_string(getpid()) + ".cube";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the panel reads it. Its two entries map 0 to 0 and 1 to 1.
  std::ofstream(file) << "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n";
  setenv("KALO_KFB_LUT_FILE", file.c_str(), 1);
  lut->onCommand(4, 769);
  EXPECT_EQ(lut->pathText(), "");
  EXPECT_TRUE(lut->getLogSpace());
  // The pass itself loads the table, so apply returns 0 where it gave -1 before. The field is then
  // brought up to date by syncPathField and shows the variable's name, not the file's path.
  EXPECT_EQ(lut->apply(px, nullptr, 1, 0, 0, 0), 0);
  EXPECT_TRUE(lut->loadedFromEnvironment());
  lut->syncPathField();
  EXPECT_EQ(lut->pathText(), "KALO_KFB_LUT_FILE");
  unsetenv("KALO_KFB_LUT_FILE");
  std::remove(file.c_str());
}

TEST_F(Panels, TheIccRolloutConvertsFromCreationWithTheEnvironmentsProfile) {
  const std::string file = "/tmp/kfb_panels_srgb_" + std::to_string(getpid()) + ".icc";
  cmsHPROFILE p = cmsCreate_sRGBProfile();
  cmsSaveProfileToFile(p, file.c_str());
  cmsCloseProfile(p);
  // Must be set before place, since the panel is expected to have its transform as soon as it is
  // created.
  setenv("KALO_KFB_ICC_FILE", file.c_str(), 1);
  auto* icc = place(new IccWnd, kPanelIcc, 90);
  EXPECT_TRUE(icc->hasTransform());
  EXPECT_EQ(icc->pathText(), "KALO_KFB_ICC_FILE");
  EXPECT_EQ(icc->getIntentSelector()->controlCommand(7, 0, 0), 4) << "the four intents";
  float px[3] = {0.5f, 0.5f, 0.5f};
  EXPECT_EQ(icc->apply(px, nullptr, 1, 0, 0, 0), 0);
  // The input is taken as linear light: the sRGB curve lifts 0.5 to about 0.735, so a result above
  // 0.7 shows that the conversion ran.
  EXPECT_GT(px[0], 0.7f);
  // "Saturation" chosen in the selector; compensation turned on.
  icc->getIntentSelector()->controlCommand(4, 2, 0);
  icc->onCommand(2, 771);
  EXPECT_EQ(icc->lastIntent(), 2);
  icc->getCompensationBox()->setCheck(1);
  icc->onCommand(1, 770);
  EXPECT_EQ(icc->lastFlags(), unsigned(cmsFLAGS_BLACKPOINTCOMPENSATION));
  EXPECT_EQ(icc->lastIntent(), 2);
  unsetenv("KALO_KFB_ICC_FILE");
  std::remove(file.c_str());
}

struct BkgTold : CCBkgNotify {
  int n = 0;
  void changed() override { n++; }
};

TEST_F(Panels, TheBackgroundRolloutDropsItsPictureWhenThePathChanges) {
  BkgTold told;
  auto* bg = new CCBkgWnd;
  bg->setListener(&told);
  place(bg, kPanelBackground, 60);
  bg->setImageSize(4, 4);
  bg->setPathText("/nonexistent/plate.png");
  bg->onCommand(3, 257);
  EXPECT_EQ(bg->getImagePath(), "/nonexistent/plate.png");
  EXPECT_EQ(told.n, 1);
  float rgb[3] = {0.1f, 0.2f, 0.3f};
  const float alpha[3] = {0, 0, 0};
  // A file that can't be read still leaves a picture object, an empty one, and the pixels stay as
  // they were.
  bg->apply(rgb, alpha, 1, 0, 0, 0);
  EXPECT_TRUE(bg->picture()) << "the pass loaded (an empty picture)";
  EXPECT_EQ(rgb[0], 0.1f);
  // Committing the path again drops the picture even though the text is the same. It is also the
  // second of the three reports counted below; the foreground box gives the third.
  bg->onCommand(3, 257);
  EXPECT_FALSE(bg->picture());
  bg->getForegroundBox()->setCheck(1);
  bg->onCommand(1, 260);
  EXPECT_TRUE(bg->getAsForeground());
  EXPECT_EQ(told.n, 3);
  bg->onCommand(4, 259);
  bg->onCommand(3, 257);
  EXPECT_EQ(bg->getImagePath(), "");
}

// Two colour spaces, one display and two views: the selectors' counts in the test below, 2, 1 and
// 2, come from here, and so does the order of the views, Raw at index 0 and Gamma at 1.
const char* kOcioConfig = R"(ocio_profile_version: 1
roles:
  default: raw
  scene_linear: raw
displays:
  sRGB:
    - !<View> {name: Raw, colorspace: raw}
    - !<View> {name: Gamma, colorspace: gamma22}
active_displays: []
active_views: []
colorspaces:
  - !<ColorSpace>
    name: raw
    bitdepth: 32f
  - !<ColorSpace>
    name: gamma22
    bitdepth: 32f
    from_reference: !<ExponentTransform> {value: [0.4545, 0.4545, 0.4545, 1]}
)";

TEST_F(Panels, TheOcioRolloutFillsItsSelectorsFromTheConfiguration) {
  // Leftover settings of the test run could choose another configuration or entry, so they are
  // cleared before the panel is created.
  for (const char* v : {"OCIO", "KALO_KFB_OCIO_INPUT_COLORSPACE", "KALO_KFB_OCIO_DISPLAY_DEVICE"}) unsetenv(v);
  const std::string file = "/tmp/kfb_panels_ocio_" + std::to_string(getpid()) + ".ocio";
  std::ofstream(file) << kOcioConfig;
  setenv("KALO_KFB_OCIO_VIEW_TRANSFORM", "Gamma", 1);
  auto* ocio = place(new OcioWnd, kPanelOcio, 120);
  // Before a configuration the selectors are empty.
  EXPECT_EQ(ocio->selector(0)->controlCommand(7, 0, 0), 0);
  // The path comes first, then the choice of source, and the selectors are filled last, from the
  // configuration chosen.
  ocio->setConfigPath(file.c_str());
  ocio->chooseSource();
  ocio->fillSelectors();
  EXPECT_EQ(ocio->selector(0)->controlCommand(7, 0, 0), 2);
  EXPECT_EQ(ocio->selector(1)->controlCommand(7, 0, 0), 1);
  EXPECT_EQ(ocio->selector(2)->controlCommand(7, 0, 0), 2);
  EXPECT_EQ(ocio->selector(2)->controlCommand(5, 0, 0), 1) << "the environment's view";
  float px[3] = {0.5f, 0.5f, 0.5f};
  EXPECT_EQ(ocio->apply(px, nullptr, 1, 0, 0, 0), 0);
  // The Gamma view raises 0.5 to the power 0.4545, about 0.73.
  EXPECT_NEAR(px[0], std::pow(0.5f, 0.4545f), 1e-5f);
  // The user picks the Raw view.
  ocio->selector(2)->controlCommand(4, 0, 0);
  // The user's pick must win over the environment, whose variable still says Gamma at this point.
  // The pixel is set back to 0.5 because the earlier pass overwrote it.
  ocio->onCommand(2, 1025);
  EXPECT_EQ(ocio->storedView(), "Raw");
  px[0] = 0.5f;
  ocio->apply(px, nullptr, 1, 0, 0, 0);
  EXPECT_NEAR(px[0], 0.5f, 1e-6f);
  // The environment belongs to the whole process, so a value left here would reach the tests that
  // run later.
  unsetenv("KALO_KFB_OCIO_VIEW_TRANSFORM");
  std::remove(file.c_str());
}

}  // namespace
