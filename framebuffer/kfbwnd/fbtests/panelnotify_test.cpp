// The window's side of the correction panels' listeners, in a window made
// as the renderer makes it: what each change probes and sends, the levels
// range growing when a node is let go past it, and docking the corrections
// from their menu turning the outer size over and back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "kfbcorrections/ccwnd.h"
#include "kfbcorrections/exposure.h"
#include "kfbcorrections/panels.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/infodlg.h"
#include "kfbwnd/kfbwnd.h"
#include "qxgui/guimetrics.h"
#include "win32/driver.h"
#include "windowfixture.h"

namespace {

struct Events : KFBUIEvNotify {
  std::vector<std::string> log;
  int notify(int kind, int code, int a, int b) override {
    log.push_back(std::to_string(kind) + " " + std::to_string(code) + " " + std::to_string(a) + " " +
                  std::to_string(b));
    return 1;
  }
};

class PanelNotify : public FBLife::WindowFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FBLife::WindowFixture::SetUp());
    open();
    window->setEventListener(&events);
    ASSERT_NE(window->getInfoDlg(), nullptr);
    ASSERT_NE(window->getCorrectionsWindow(), nullptr);
  }
  // A probe leaves its mark: without an image it clears the dialog.
  void markProbe() {
    window->getInfoDlg()->pixelX = 99;
    window->getInfoDlg()->pixelValid = 1;
  }
  bool probed() const { return window->getInfoDlg()->pixelValid == 0; }
  Events events;
};

TEST_F(PanelNotify, EachChangeProbesAndSendsAsItsTableSays) {
  KFBNotify::PanelNotifications& n = window->panelNotifications;
  KFBCorrections::CCWnd* cc = window->getCorrectionsWindow();
  const std::string changed = "2 8 0 0", ocio = "2 7 -1 0";
  struct Case {
    const char* name;
    std::function<void()> act;
    bool probe;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {"exposure slider", [&] { cc->exposurePanel()->setExposure(1.0f); }, true, {changed}},
      {"white balance", [&] { n.whiteBalance.changed(); }, true, {changed}},
      {"hue/saturation", [&] { n.hueSat.changed(); }, true, {changed}},
      {"colour balance", [&] { n.colorBalance.changed(); }, true, {changed}},
      {"LUT", [&] { n.lut.changed(); }, true, {changed}},
      {"ICC", [&] { n.icc.changed(); }, true, {changed}},
      {"OCIO", [&] { n.ocio.changed(); }, true, {ocio, changed}},
      {"background", [&] { n.background.changed(); }, true, {changed}},
      {"node added", [&] { EXPECT_EQ(n.nodes.nodeAdded(1, 0.5f, 0.5f), -1); }, false, {}},
      {"node removed", [&] { EXPECT_EQ(n.nodes.nodeRemoved(1), -1); }, true, {}},
      {"node dragged", [&] { n.nodes.nodeMoved(0, 0.2f, 0.2f, 1); }, true, {changed}},
      {"levels histogram button", [&] { n.levels.buttonPressed(151); }, false, {}},
      {"rollout expanded", [&] { n.rollouts.layoutChanged(); }, false, {changed}},
      // The OCIO stage tells its own change as it turns on; the rollout's
      // event comes last.
      {"OCIO turned on", [&] { n.rollouts.enableChanged(kPanelOcio, true); }, true, {ocio, changed, ocio}},
      {"LUT turned on", [&] { n.rollouts.enableChanged(kPanelLut, true); }, true, {}},
      {"docking only asked", [&] { n.menu.dockCorrections(false); }, false, {}},
  };
  for (const Case& c : cases) {
    markProbe();
    events.log.clear();
    c.act();
    EXPECT_EQ(probed(), c.probe) << c.name;
    EXPECT_EQ(events.log, c.sent) << c.name;
  }
  // Turning a correction on through its rollout is the word's bit.
  EXPECT_TRUE(window->displayFlags & kfbOcio);
  EXPECT_TRUE(window->displayFlags & kfbLut);
  n.rollouts.enableChanged(kPanelLut, false);
  EXPECT_FALSE(window->displayFlags & kfbLut);
}

TEST_F(PanelNotify, ALevelsNodeLetGoPastTheRangeWidensIt) {
  KFBCorrections::LevelsWnd* levels = window->getCorrectionsWindow()->levelsPanel();
  ASSERT_NE(levels, nullptr);
  float lo = 0.0f, hi = 0.0f;
  levels->getRange(lo, hi);
  const float below = lo - 0.5f, above = hi + 2.0f;
  // While dragging the range stays.
  levels->nodeMoved(0, below, 0.0f, 1);
  float l2 = 0.0f, h2 = 0.0f;
  levels->getRange(l2, h2);
  EXPECT_EQ(l2, lo);
  EXPECT_EQ(h2, hi);
  // Let go, it grows to the node; inside the range nothing changes.
  const struct { float at, lo, hi; } steps[] = {{below, below, hi}, {(lo + hi) / 2, below, hi}, {above, below, above}};
  for (const auto& s : steps) {
    events.log.clear();
    levels->nodeMoved(0, s.at, 0.0f, 0);
    levels->getRange(l2, h2);
    EXPECT_EQ(l2, s.lo) << s.at;
    EXPECT_EQ(h2, s.hi) << s.at;
    EXPECT_EQ(events.log, std::vector<std::string>{"2 8 0 0"}) << s.at;
  }
  // A NaN position widens nothing.
  window->panelNotifications.nodes.nodeMoved(0, __builtin_nanf(""), 0.0f, 0);
  levels->getRange(l2, h2);
  EXPECT_EQ(l2, below);
  EXPECT_EQ(h2, above);
}

TEST_F(PanelNotify, DockingTheCorrectionsByToggleTurnsTheOuterSizeOverAndBack) {
  window->setDisplayFlags(window->displayFlags | kfbCorrectionsPanel);
  KFBNotify::Menu& menu = window->panelNotifications.menu;
  const bool docked = menu.dockCorrections(false);
  int w0 = 0, h0 = 0;
  window->getClientSize(&w0, &h0);
  const int panel = QX_GUI::GuiMetrics::instance().sizeForKind(2);
  EXPECT_EQ(menu.dockCorrections(true), !docked);
  EXPECT_EQ(window->getCorrectionsFrame()->isDocked() != 0, !docked);
  int w1 = 0, h1 = 0;
  window->getClientSize(&w1, &h1);
  EXPECT_EQ(w1, docked ? w0 - panel : w0 + panel);
  EXPECT_EQ(h1, h0);
  EXPECT_EQ(menu.dockCorrections(true), docked);
  int w2 = 0, h2 = 0;
  window->getClientSize(&w2, &h2);
  EXPECT_EQ(w2, w0);
  EXPECT_EQ(h2, h0);
  EXPECT_EQ(menu.dockCorrections(false), docked);
}

// The canvas repaints only when invalidated: a background colour set behind
// its back (beside a small image) shows once the exposure change has
// invalidated it.
TEST_F(PanelNotify, AnExposureChangeInvalidatesTheCanvas) {
  FBLife::BlackCore image(4, 4);
  window->setCore(&image.core);
  window->show(0);
  kaloPumpMessages();
  ChanWnd* view = window->getChannelView();
  ASSERT_NE(view, nullptr);
  HWND h = static_cast<HWND>(view->getNativeWindow());
  ASSERT_NE(h, nullptr);
  auto centre = [&] {
    int w = 0, ht = 0;
    const std::vector<COLORREF> px = win32::WindowPixels(h, w, ht);
    return w > 0 && ht > 0 ? px[std::size_t(ht / 2) * std::size_t(w) + std::size_t(w / 2)] : COLORREF(0x1000000);
  };
  UpdateWindow(h);
  const COLORREF before = centre();
  ASSERT_NE(before, COLORREF(0x1000000));
  view->setBackgroundColor(before == 0x00FF00 ? 0x0000FF : 0x00FF00);
  UpdateWindow(h);
  ASSERT_EQ(centre(), before) << "nothing asked for a repaint yet";
  events.log.clear();
  window->getCorrectionsWindow()->exposurePanel()->setExposure(1.5f);
  UpdateWindow(h);
  EXPECT_NE(centre(), before);
  EXPECT_EQ(events.log, std::vector<std::string>{"2 8 0 0"});
  window->setCore(nullptr);
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "Globals..." "Save" and "Load": the file dialogs they show and what the
// chosen (or cancelled) file does to the corrections and the window.
TEST_F(PanelNotify, GlobalsSaveAndLoadGoThroughTheirFileDialogs) {
  char dir[] = "/tmp/kfbglobalsXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string folder = dir, kept = folder + "/all.kccglb", junk = folder + "/junk.kccglb";
  { std::ofstream(junk, std::ios::binary) << "KC"; }
  KFBNotify::Menu& menu = window->panelNotifications.menu;
  KFBCorrections::ExposureWnd* exposure = window->getCorrectionsWindow()->exposurePanel();
  const std::u16string saveFilter = u"Global Color Correction File (*.kccglb)|*.kccglb|LUT file (*.cube)|*.cube";
  const std::u16string loadFilter = u"Global Color Correction File (*.kccglb)|*.kccglb";
  auto u16 = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };
  struct Case {
    const char* name;
    bool save;
    std::string answer;  // empty: cancelled
    int result;
    bool changed;  // probed, the panels' change events
    std::function<void()> check;
  };
  const Case cases[] = {
      {"save", true, kept, 1, false, [&] { EXPECT_FALSE(fileText(kept).empty()); }},
      {"save without the extension", true, folder + "/plain", 1, false,
       [&] { EXPECT_EQ(fileText(folder + "/plain.kccglb"), fileText(kept)); }},
      {"save as a table", true, folder + "/chain.cube", 1, false,
       [&] { EXPECT_NE(fileText(folder + "/chain.cube").find("LUT_3D_SIZE 32"), std::string::npos); }},
      {"save cancelled", true, "", 0, false, [] {}},
      {"load", false, kept, 1, true, [&] { EXPECT_EQ(exposure->getExposure(), 1.5f); }},
      {"load cancelled", false, "", 0, false, [&] { EXPECT_EQ(exposure->getExposure(), 0.25f); }},
      {"load of a missing file", false, folder + "/missing.kccglb", 0, false,
       [&] { EXPECT_EQ(exposure->getExposure(), 0.25f); }},
      {"load of a cut file", false, junk, 0, false, [&] { EXPECT_EQ(exposure->getExposure(), 0.25f); }},
  };
  for (const Case& c : cases) {
    exposure->setExposure(c.save ? 1.5f : 0.25f);
    if (c.answer.empty())
      win32::QueueFileCancel();
    else
      win32::QueueFileAnswer(u16(c.answer));
    win32::ClearCommonDialogLog();
    markProbe();
    events.log.clear();
    EXPECT_EQ(c.save ? menu.saveCorrections() : menu.loadCorrections(), c.result) << c.name;
    ASSERT_EQ(win32::CommonDialogLog().size(), 1u) << c.name;
    const win32::CommonDialogRecord& d = win32::CommonDialogLog().back();
    EXPECT_EQ(d.kind, c.save ? win32::CommonDialogRecord::Save : win32::CommonDialogRecord::Open) << c.name;
    EXPECT_EQ(d.title, c.save ? u"Choose file to save" : u"Choose file to load") << c.name;
    EXPECT_EQ(d.filter, c.save ? saveFilter : loadFilter) << c.name;
    EXPECT_EQ(probed(), c.changed) << c.name;
    // A load's events are the panels' own, each a change of the shown image.
    EXPECT_EQ(events.log.empty(), !c.changed) << c.name;
    for (const std::string& e : events.log) EXPECT_TRUE(e == "2 8 0 0" || e == "2 7 -1 0") << c.name << ": " << e;
    c.check();
  }
  // A failed write reports 0: the folder is gone.
  std::filesystem::remove_all(folder);
  win32::QueueFileAnswer(u16(kept));
  EXPECT_EQ(menu.saveCorrections(), 0);
  win32::ClearCommonDialogLog();
}

}  // namespace
