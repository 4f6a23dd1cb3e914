// The canvas's right-click menu in a window made as the renderer makes it
// (the Windows stand-in picks the menu's command): the items the registered
// extensions add and the command ids they get, the command reaching the
// extension that owns it, "Pixel info" toggling the inspection, and the
// background menu's choice arriving the way a popup menu sends it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kfbwidgets/toolbar.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/infodlg.h"
#include "kfbwnd/kfbwnd.h"
#include "win32/driver.h"
#include "win32/menu.h"
#include "windowfixture.h"

namespace {

// Adds `count` items named after itself and logs what it is told.
struct Extension : ChanWndMenuExtension {
  Extension(std::string n, int c, std::vector<std::string>& l) : name(std::move(n)), count(c), log(l) {}
  void addItems(ChanWnd*, QX_GUI::Menu* menu, int firstId, int* nextId) override {
    for (int i = 0; i < count; ++i) menu->appendItem(firstId + i, name.c_str(), 0, 1);
    log.push_back("add " + name + " " + std::to_string(firstId));
    *nextId = count < 0 ? firstId - 7 : firstId + count;
  }
  void menuClosed(ChanWnd* view, QX_GUI::Menu*) override {
    log.push_back("closed " + name);
    if (leaveWhenClosed) view->removeMenuExtension(this);
    if (takeOut) view->removeMenuExtension(takeOut);
  }
  void onCommand(ChanWnd*, int id, int index) override {
    log.push_back("command " + name + " " + std::to_string(id) + " " + std::to_string(index));
  }
  std::string name;
  int count;
  std::vector<std::string>& log;
  bool leaveWhenClosed = false;
  Extension* takeOut = nullptr;
};

std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

class CanvasMenu : public FBLife::WindowFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FBLife::WindowFixture::SetUp());
    open();
    window->setCore(&image.core);
    view = window->getChannelView();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(window->getInfoDlg(), nullptr);
    window->show(0);
    view->setPan(0, 0);
    window->getInfoDlg()->hide();
    win32::ClearMenuLog();
  }
  void TearDown() override {
    if (view) view->setCore(nullptr);
    window->setCore(nullptr);
    win32::ClearMenuLog();
    FBLife::WindowFixture::TearDown();
  }
  // A right click over the image with this command picked from its menu.
  void pick(unsigned id) {
    win32::QueueMenuCommand(id);
    view->onRButtonDown(2, 2, 0, 0);
    view->onRButtonUp(2, 2, 0, 0);
  }
  // The ids of the last menu shown (0 for a separator) and its checked ids.
  std::vector<unsigned> lastIds(std::vector<unsigned>* checked = nullptr) const {
    std::vector<unsigned> ids;
    if (win32::MenuLog().empty()) return ids;
    for (const win32::MenuItemRecord& i : win32::MenuLog().back().items) {
      ids.push_back((i.flags & MF_SEPARATOR) ? 0u : unsigned(i.id));
      if (checked && (i.flags & MF_CHECKED)) checked->push_back(unsigned(i.id));
    }
    return ids;
  }
  FBLife::BlackCore image{8, 4};
  ChanWnd* view = nullptr;
  std::vector<std::string> log;
};

TEST_F(CanvasMenu, ExtensionsTakeConsecutiveIdsAndEachCommandReachesItsOwner) {
  Extension a("A", 2, log), none("N", 0, log), bad("X", -1, log), b("B", 3, log);
  for (Extension* e : {&a, &none, &bad, &b}) view->addMenuExtension(e);
  EXPECT_EQ(view->menuExtensionCount(), 4);
  // A: 12115-12116; N and X add nothing (X's backward claim is held to
  // none); B: 12117-12119; then the separator and "Pixel info".
  const std::vector<unsigned> shown = {12115, 12116, 12117, 12118, 12119, 0, 1000};
  const struct {
    unsigned pick;
    std::vector<std::string> told;
  } cases[] = {
      {12115, {"command A 12115 0"}},
      {12116, {"command A 12116 0"}},
      {12117, {"command B 12117 3"}},
      {12119, {"command B 12119 3"}},
      {0, {}},  // dismissed
  };
  for (const auto& c : cases) {
    log.clear();
    pick(c.pick);
    std::vector<std::string> want = {"add A 12115", "add N 12117", "add X 12117", "add B 12117"};
    want.insert(want.end(), c.told.begin(), c.told.end());
    for (const char* n : {"closed A", "closed N", "closed X", "closed B"}) want.push_back(n);
    EXPECT_EQ(log, want) << c.pick;
    EXPECT_EQ(lastIds(), shown) << c.pick;
    EXPECT_EQ(narrow(win32::MenuLog().back().items.back().text), "Pixel info");
    // The menu replaces inspection while the button is held.
    EXPECT_FALSE(view->pixelInfoMode) << c.pick;
    EXPECT_FALSE(view->mouseCaptured) << c.pick;
    EXPECT_FALSE(window->getInfoDlg()->isShown()) << c.pick;
  }
  // An id past the last extension's range goes nowhere.
  log.clear();
  view->onCommand(12120, -1);
  EXPECT_TRUE(log.empty());
  // Taking one out swaps the last into its place: B now starts the menu.
  view->removeMenuExtension(&a);
  view->removeMenuExtension(&none);
  view->removeMenuExtension(&a);  // unknown: nothing
  log.clear();
  pick(12116);
  EXPECT_EQ(lastIds(), (std::vector<unsigned>{12115, 12116, 12117, 0, 1000}));
  EXPECT_EQ(log, (std::vector<std::string>{"add B 12115", "add X 12118", "command B 12116 0", "closed B", "closed X"}));
  view->removeMenuExtension(&b);
  view->removeMenuExtension(&bad);
  EXPECT_EQ(view->menuExtensionCount(), 0);
}

TEST_F(CanvasMenu, PixelInfoFromTheMenuTogglesInspectionAndItsDialog) {
  Extension a("A", 1, log);
  view->addMenuExtension(&a);
  ToolBar* corrections = window->getCorrectionsToolbar();
  ASSERT_NE(corrections, nullptr);
  window->displayFlags &= ~std::uint32_t(kfbPixelInfo);
  corrections->setButtonState(302, 0);
  for (bool on : {true, false, true}) {
    std::vector<unsigned> checked;
    pick(1000);
    lastIds(&checked);
    // The item shows the state from before the choice.
    EXPECT_EQ(checked, on ? std::vector<unsigned>{} : std::vector<unsigned>{1000}) << on;
    // Letting the button go leaves it as chosen.
    EXPECT_EQ(view->pixelInfoMode, on);
    EXPECT_EQ(view->mouseCaptured, on);
    EXPECT_EQ(window->getInfoDlg()->isShown() != 0, on);
    EXPECT_EQ((window->displayFlags & kfbPixelInfo) != 0, on);
    EXPECT_EQ(corrections->buttonState(302), on ? 1 : 0);
  }
  // Choosing an extension's item leaves inspection as it is.
  pick(12115);
  EXPECT_TRUE(view->pixelInfoMode);
  EXPECT_TRUE(window->getInfoDlg()->isShown());
  pick(1000);
  EXPECT_FALSE(window->getInfoDlg()->isShown());
  view->removeMenuExtension(&a);
  // Without extensions the right button inspects while held, no menu shown.
  win32::ClearMenuLog();
  view->onRButtonDown(2, 2, 0, 0);
  EXPECT_TRUE(view->pixelInfoMode);
  EXPECT_TRUE(window->getInfoDlg()->isShown());
  view->onRButtonUp(2, 2, 0, 0);
  EXPECT_FALSE(view->pixelInfoMode);
  EXPECT_FALSE(window->getInfoDlg()->isShown());
  EXPECT_TRUE(win32::MenuLog().empty());
}

// With menu entries registered the right button opens the menu, so the
// toolbar's "Show Pixel information" turns tracking on itself (without a
// capture); without entries it only shows the dialog.
TEST_F(CanvasMenu, ThePixelInfoButtonTracksOnlyWhenTheMenuHasEntries) {
  Extension a("A", 1, log);
  for (bool withEntries : {true, false}) {
    if (withEntries) view->addMenuExtension(&a);
    window->buttonPressed(nullptr, 302, 0, 0);
    view->pixelInfoMode = false;
    view->setPixelInfoTracking(false);
    window->buttonPressed(nullptr, 302, 1, 0);
    EXPECT_EQ(view->pixelInfoMode, withEntries) << withEntries;
    EXPECT_FALSE(view->mouseCaptured) << withEntries;
    EXPECT_TRUE(window->getInfoDlg()->isShown()) << withEntries;
    EXPECT_NE(window->displayFlags & kfbPixelInfo, 0u) << withEntries;
    window->buttonPressed(nullptr, 302, 0, 0);
    EXPECT_FALSE(window->getInfoDlg()->isShown()) << withEntries;
    if (withEntries) view->removeMenuExtension(&a);
  }
}

TEST_F(CanvasMenu, TheBackgroundMenuOutsideTheImageTakesItsChoiceEvenWithExtensions) {
  Extension a("A", 1, log);
  view->addMenuExtension(&a);
  // Beyond the 8 x 4 image at 100 %.
  const std::pair<unsigned, std::uint32_t> cases[] = {{11112, 0x404040}, {11114, 0xC0C0C0}, {11111, 0}};
  for (const auto& c : cases) {
    win32::QueueMenuCommand(c.first);
    view->onRButtonDown(300, 200, 0, 0);
    std::vector<unsigned> checked;
    EXPECT_EQ(lastIds(&checked), (std::vector<unsigned>{11110, 11111, 11112, 11113, 11114, 11115}));
    EXPECT_EQ(view->backgroundChoice, int(c.first));
    EXPECT_EQ(view->getBackgroundColor(), c.second);
  }
  EXPECT_TRUE(log.empty());
  view->removeMenuExtension(&a);
}

TEST_F(CanvasMenu, AnExtensionMayLeaveWhenTheMenuCloses) {
  Extension a("A", 1, log), b("B", 1, log);
  a.leaveWhenClosed = true;
  view->addMenuExtension(&a);
  view->addMenuExtension(&b);
  pick(12116);
  EXPECT_EQ(log, (std::vector<std::string>{"add A 12115", "add B 12116", "command B 12116 1", "closed A", "closed B"}));
  EXPECT_EQ(view->menuExtensionCount(), 1);
  log.clear();
  pick(12115);
  EXPECT_EQ(log, (std::vector<std::string>{"add B 12115", "command B 12115 0", "closed B"}));
  // One taking out another that is still to be told: the other hears nothing.
  Extension c("C", 1, log);
  b.takeOut = &c;
  view->addMenuExtension(&c);
  log.clear();
  pick(0);
  EXPECT_EQ(log, (std::vector<std::string>{"add B 12115", "add C 12116", "closed B"}));
  EXPECT_EQ(view->menuExtensionCount(), 1);
  view->removeMenuExtension(&b);
}

}  // namespace
