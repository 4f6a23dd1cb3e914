// The shader-file button's menu: which items it offers, the recent files,
// and the commands it carries out, shell launches recorded.
#include <gtest/gtest.h>

#include <cstdlib>

#include "glsl_store_fixture.h"
#include "glsltweaks/mrulist.h"
#include "glsltweakui/shadermenu.h"
#include "glsltweakui/shellcommands.h"
#include "kalotest/tempfolder.h"
#include "win32/driver.h"
#include "win32/menu.h"
#include "win32/ui.h"

namespace KaloTweaks {
namespace {

using namespace TweakTesting;

// Stands in for the program that would start processes: each launch is only written down, so a
// test can check the exact argument vector.
struct Recording : ShellLauncher {
  bool launch(const std::string& program, const std::vector<std::string>& argv) override {
    // Recorded before the answer is given, so refused launches count in calls.size() too.
    calls.push_back({program, argv});
    return succeed;
  }
  struct Call {
    std::string program;
    std::vector<std::string> argv;
  };
  std::vector<Call> calls;
  bool succeed = true;
};

// Every test gets a parent window with two child buttons, one stored shader file, and empty menu
// and recent-file records.
struct MenuTest : ::testing::Test {
  MenuTest() {
    // The launcher is process-wide, so the previous one is kept for the destructor to put back
    // before the member shell is destroyed.
    previous = setShellLauncher(&shell);
    parent = CreateWindowExW(0, u"Static", u"", 0, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    // For a child window the menu argument carries the control id, which is how the menu code can
    // tell this button from the other one.
    fileButton = CreateWindowExW(0, u"Button", u"", WS_CHILD, 0, 0, 10, 10, parent,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(kShaderFileButton)), nullptr, nullptr);
    other = CreateWindowExW(0, u"Button", u"", WS_CHILD, 0, 0, 10, 10, parent,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(9002)), nullptr, nullptr);
    // The recent files and the menu log outlive a test, so leftovers would change the greying and
    // the counts checked below.
    getMRUList().clear();
    win32::ClearMenuLog();
    // The folder name holds a space on purpose: a command line split at blanks would show up as
    // extra arguments.
    wood = folder.write("my shaders/wood.glsl", "x");
    shaders()[wood] = Shader{true, "", {{"gain", KUtils::glsltype::Float, {0.5f}}}};
  }
  ~MenuTest() override {
    // Destroying the parent destroys both buttons with it.
    DestroyWindow(parent);
    setShellLauncher(previous);
    getMRUList().clear();
  }
  // The flags of the shown menu's items by command.
  std::map<UINT_PTR, UINT> shownFlags() {
    std::map<UINT_PTR, UINT> out;
    // The item with a popup is filed under 40016, the key the tests use for the recent-files
    // submenu. At least one menu must have been shown, since back() reads the last one logged.
    for (const auto& item : win32::MenuLog().back().items) out[item.popup.empty() ? item.id : 40016] = item.flags;
    return out;
  }
  CoreScope core;
  KaloTest::TempFolder folder{"shadermenu"};
  GlslObject obj;
  Recording shell;
  ShellLauncher* previous;
  HWND parent, fileButton, other;
  std::string wood;
};

TEST_F(MenuTest, ItemsFollowTheControlAndTheQuickShader) {
  obj.pblock->SetValue(0, 0, MSTR::FromUTF8(wood).data());
  showShaderMenu(obj, fileButton, 10, 20);
  auto flags = shownFlags();
  for (UINT id : {40003u, 40015u, 40002u, 40004u, 40005u, 40014u}) EXPECT_FALSE(flags[id] & MF_GRAYED) << id;
  EXPECT_TRUE(flags[40016] & MF_GRAYED);  // no recent files
  obj.setUseQuickShader(1);
  showShaderMenu(obj, fileButton, 10, 20);
  flags = shownFlags();
  for (UINT id : {40003u, 40015u, 40002u}) EXPECT_TRUE(flags[id] & MF_GRAYED) << id;
  for (UINT id : {40004u, 40005u, 40014u}) EXPECT_FALSE(flags[id] & MF_GRAYED) << id;
  obj.setUseQuickShader(0);
  // With an entry in the list, a grey 40016 below can come only from the control, not from an
  // empty history.
  getMRUList().add("/a.glsl");
  showShaderMenu(obj, other, 10, 20);
  flags = shownFlags();
  for (UINT id : {40003u, 40015u, 40002u, 40004u, 40005u, 40014u, 40016u}) EXPECT_TRUE(flags[id] & MF_GRAYED) << id;
  // The menu belongs to the button's parent, although the button itself was passed in.
  EXPECT_EQ(win32::MenuLog().back().owner, parent);
}

TEST_F(MenuTest, RecentFilesAreListedAndLoaded) {
  // Added oldest first: the last one added, /a.glsl, is listed first. Command 40019 therefore
  // picks index 1, /b.glsl.
  for (const char* p : {"/c.glsl", "/b.glsl", "/a.glsl"}) getMRUList().add(p);
  // The command has to be queued before the menu is shown, because the showing call is what takes
  // it and returns it.
  win32::QueueMenuCommand(40019);
  EXPECT_EQ(showShaderMenu(obj, fileButton, 0, 0), 40019u);
  const auto& items = win32::MenuLog().back().items;
  const auto& history = items.back().popup;
  // Three files, one item between, and the clear entry at index 4.
  ASSERT_EQ(history.size(), 5u);
  EXPECT_EQ(history[0].text, u"&1. /a.glsl");
  EXPECT_EQ(history[2].text, u"&3. /c.glsl");
  EXPECT_EQ(history[4].text, u"&Clear History");
  EXPECT_FALSE(items.back().flags & MF_GRAYED);
  EXPECT_EQ(obj.getShaderFile(), MSTR(u"/b.glsl"));  // the second entry
  win32::QueueMenuCommand(40017);
  showShaderMenu(obj, fileButton, 0, 0);
  EXPECT_EQ(getMRUList().count(), 0);
}

TEST_F(MenuTest, ShellCommandsTakeThePathAsOneArgument) {
  obj.pblock->SetValue(0, 0, MSTR::FromUTF8(wood).data());
  win32::QueueMenuCommand(40004);
  showShaderMenu(obj, fileButton, 0, 0);
  ASSERT_EQ(shell.calls.size(), 1u);
  EXPECT_EQ(shell.calls[0].program, "xdg-open");
  // The first argument repeats the program name, and the file's folder follows as one piece, blank
  // included.
  EXPECT_EQ(shell.calls[0].argv, (std::vector<std::string>{"xdg-open", folder.file("my shaders")}));
  // The editor: $VISUAL taken whole; without one, the chooser.
  setenv("VISUAL", "/usr/bin/my editor", 1);
  win32::QueueMenuCommand(40005);
  showShaderMenu(obj, fileButton, 0, 0);
  ASSERT_EQ(shell.calls.size(), 2u);
  EXPECT_EQ(shell.calls[1].argv, (std::vector<std::string>{"/usr/bin/my editor", wood}));
  // VISUAL is still set here. The editor is tried and refused as calls[2], then the chooser is
  // tried as calls[3], which takes the count from 2 to 4.
  shell.succeed = false;
  win32::QueueMenuCommand(40005);
  showShaderMenu(obj, fileButton, 0, 0);
  ASSERT_EQ(shell.calls.size(), 4u);
  EXPECT_EQ(shell.calls[3].argv, (std::vector<std::string>{"mimeopen", "--ask", wood}));
  // The environment belongs to the whole process, so later tests must not find this editor.
  unsetenv("VISUAL");
  // A path that starts with a dash cannot pass for an option.
  EXPECT_EQ(asArgument("-rf x\"; rm"), "./-rf x\"; rm");
  // With the launcher answering true again, the two false results below can come only from the
  // empty path.
  shell.succeed = true;
  EXPECT_FALSE(openInEditor(""));
  EXPECT_FALSE(showInExplorer(""));
  // A bare name is in the current folder.
  EXPECT_TRUE(showInExplorer("wood.glsl"));
  EXPECT_EQ(shell.calls.back().argv, (std::vector<std::string>{"xdg-open", "./."}));
}

TEST_F(MenuTest, ReloadResetAndClearReachTheStore) {
  obj.pblock->SetValue(0, 0, MSTR::FromUTF8(wood).data());
  obj.loadShaderFromFile();
  // Moves the value off its stored default of 0.5, so that a reload, which keeps 0.75, can be told
  // from a reset, which returns to 0.5.
  obj.getTweakBlock(0)->SetValue(503, 0, 0.75f, 0);
  win32::QueueMenuCommand(40002);
  showShaderMenu(obj, fileButton, 0, 0);
  EXPECT_EQ(obj.getTweakBlock(0)->GetFloat(503, 0), 0.75f);
  win32::QueueMenuCommand(40015);
  showShaderMenu(obj, fileButton, 0, 0);
  EXPECT_EQ(obj.getTweakBlock(0)->GetFloat(503, 0), 0.5f);
  win32::QueueMenuCommand(40003);
  showShaderMenu(obj, fileButton, 0, 0);
  EXPECT_FALSE(obj.hasShaderFile());
  EXPECT_EQ(obj.shaderIsLoaded, 0);
}

}  // namespace
}  // namespace KaloTweaks
