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
#include "wxfixture.h"

namespace {

::testing::Environment* const display = WxTest::registerDisplay();

using namespace KFBCorrections;
using WxTest::gui;
using WxTest::pump;
using WxTest::pumpUntil;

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
  bool dockCorrections(bool toggle) override {
    calls.push_back(toggle ? "dock" : "docked?");
    return true;
  }
  void changed() override { changes++; }
};

struct Kept : QX_GUI::GenWnd {
  void onDetached() override {}
};

class Panels : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(gui(), nullptr);
    ASSERT_EQ(frame.createNative(gui(), nullptr, "Panels", 0x1 | 0x200 | 0x4, 0, 0, 20, 20, 320, 400), 0);
    frame.show(0);
  }
  void TearDown() override {
    frame.destroyNative();
    pumpUntil([this] { return !frame.getNativeWindow(); });
  }
  // A rollout made the way the correction root makes them.
  template <class P>
  P* place(P* panel, int kind, int contentHeight) {
    panel->setRolloutNotify(&owner);
    panel->setKind(kind);
    panel->setContentHeight(contentHeight);
    EXPECT_EQ(panel->createNative(gui(), &frame, "", 24, 0, 0, 0, 0, 300, 20 + contentHeight), 0);
    panel->setTitleHeight(20);
    panel->setExpanded(true);
    panel->onSize(300, panel->getHeight());
    return panel;
  }
  Kept frame;
  Owner owner;
};

TEST_F(Panels, RolloutCommandsReachTheOwnerWithThePanelsKind) {
  auto* panel = place(new WhiteBalanceWnd, kPanelWhiteBalance, 50);
  EXPECT_EQ(panel->getHeight(), 70);
  panel->getCheckBox()->setCheck(1);
  panel->onCommand(1, 1793);
  panel->getCheckBox()->setCheck(0);
  panel->getContainer()->onCommand(1, 1793);  // the container forwards
  panel->onCommand(1110, 0);
  panel->onCommand(21111, 0);
  panel->getContainer()->onCommand(21112, 0);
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
  EXPECT_EQ(panel->getColCor(), static_cast<ColCor*>(panel));
}

TEST_F(Panels, TheGlobalsStripReachesItsListener) {
  auto* strip = new MenuWnd;
  strip->setMenuNotify(&owner);
  ASSERT_EQ(strip->createNative(gui(), &frame, "Menu window", 24, 0, 0, 0, 0, 300, 20), 0);
  for (int code : {22111, 22110, 22112}) strip->onCommand(code, 0);
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"save all", "load all", "dock"}));
}

TEST_F(Panels, ExposureSlidersDriveTheStage) {
  auto* panel = new ExposureWnd;
  panel->setListener(&owner);
  place(panel, kPanelExposure, 120);
  EXPECT_EQ(owner.changes, 3) << "creation reports the three reset values";
  float px[3] = {0.25f, 0.5f, 1.0f};
  panel->getColCor()->apply(px, nullptr, 1, 0, 0, 0);
  EXPECT_FLOAT_EQ(px[1], 0.5f);
  panel->setExposure(1.0f);
  EXPECT_EQ(owner.changes, 4);
  px[1] = 0.5f;
  panel->apply(px, nullptr, 1, 0, 0, 0);
  EXPECT_FLOAT_EQ(px[1], 1.0f);
  panel->resetValues();
  EXPECT_EQ(owner.changes, 7);
  EXPECT_EQ(panel->getExposure(), 0.0f);
  EXPECT_EQ(panel->getHighlightBurn(), 1.0f);
}

TEST_F(Panels, HidingRedTintsTheHistogramBackground) {
  auto* panel = place(new LevelsWnd, kPanelLevels, 260);
  // An image of three spread greys.
  std::vector<float> image;
  for (int i = 0; i < 64; i++) image.insert(image.end(), 3, float(i) / 63.0f);
  LevWnd* view = panel->getHistogramView();
  view->histogram().compute(64, 1, 0, image.data());
  pump(10);
  int w = 0, h = 0;
  view->getClientSize(&w, &h);
  ASSERT_GT(w, 0);
  ASSERT_GT(h, 0);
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
  red->onLButtonDown(3, 3, 0, 0);
  red->onLButtonUp(3, 3, 0, 0);
  EXPECT_EQ(bar->buttonState(151), 0);
  EXPECT_EQ(top(), (std::vector<int>{160, 48, 48}));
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
  unsetenv("KALO_KFB_LUT_FILE");
  LutTold told;
  auto* lut = new LutWnd;
  lut->setListener(&told);
  place(lut, kPanelLut, 60);
  EXPECT_EQ(lut->loadFile("/nonexistent/grade.cube"), 0);
  EXPECT_EQ(lut->pathText(), "/nonexistent/grade.cube");
  EXPECT_FALSE(lut->table());
  EXPECT_EQ(told.n, 1);
  float px[3] = {0.5f, 0.5f, 0.5f};
  EXPECT_EQ(lut->apply(px, nullptr, 1, 0, 0, 0), -1) << "the stage stays off";
  EXPECT_EQ(px[0], 0.5f);
  lut->setLogSpace(false);
  // Clear, then a pass with the environment's file: the field names it.
  const std::string file = "/tmp/kfb_panels_env_" + std::to_string(getpid()) + ".cube";
  std::ofstream(file) << "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n";
  setenv("KALO_KFB_LUT_FILE", file.c_str(), 1);
  lut->onCommand(4, 769);
  EXPECT_EQ(lut->pathText(), "");
  EXPECT_TRUE(lut->getLogSpace());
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
  setenv("KALO_KFB_ICC_FILE", file.c_str(), 1);
  auto* icc = place(new IccWnd, kPanelIcc, 90);
  EXPECT_TRUE(icc->hasTransform());
  EXPECT_EQ(icc->pathText(), "KALO_KFB_ICC_FILE");
  EXPECT_EQ(icc->getIntentSelector()->controlCommand(7, 0, 0), 4) << "the four intents";
  float px[3] = {0.5f, 0.5f, 0.5f};
  EXPECT_EQ(icc->apply(px, nullptr, 1, 0, 0, 0), 0);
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
  bg->apply(rgb, alpha, 1, 0, 0, 0);
  EXPECT_TRUE(bg->picture()) << "the pass loaded (an empty picture)";
  EXPECT_EQ(rgb[0], 0.1f);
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
  for (const char* v : {"OCIO", "KALO_KFB_OCIO_INPUT_COLORSPACE", "KALO_KFB_OCIO_DISPLAY_DEVICE"}) unsetenv(v);
  const std::string file = "/tmp/kfb_panels_ocio_" + std::to_string(getpid()) + ".ocio";
  std::ofstream(file) << kOcioConfig;
  setenv("KALO_KFB_OCIO_VIEW_TRANSFORM", "Gamma", 1);
  auto* ocio = place(new OcioWnd, kPanelOcio, 120);
  // Before a configuration the selectors are empty.
  EXPECT_EQ(ocio->selector(0)->controlCommand(7, 0, 0), 0);
  ocio->setConfigPath(file.c_str());
  ocio->chooseSource();
  ocio->fillSelectors();
  EXPECT_EQ(ocio->selector(0)->controlCommand(7, 0, 0), 2);
  EXPECT_EQ(ocio->selector(1)->controlCommand(7, 0, 0), 1);
  EXPECT_EQ(ocio->selector(2)->controlCommand(7, 0, 0), 2);
  EXPECT_EQ(ocio->selector(2)->controlCommand(5, 0, 0), 1) << "the environment's view";
  float px[3] = {0.5f, 0.5f, 0.5f};
  EXPECT_EQ(ocio->apply(px, nullptr, 1, 0, 0, 0), 0);
  EXPECT_NEAR(px[0], std::pow(0.5f, 0.4545f), 1e-5f);
  // The user picks the Raw view.
  ocio->selector(2)->controlCommand(4, 0, 0);
  ocio->onCommand(2, 1025);
  EXPECT_EQ(ocio->storedView(), "Raw");
  px[0] = 0.5f;
  ocio->apply(px, nullptr, 1, 0, 0, 0);
  EXPECT_NEAR(px[0], 0.5f, 1e-6f);
  unsetenv("KALO_KFB_OCIO_VIEW_TRANSFORM");
  std::remove(file.c_str());
}

}  // namespace
