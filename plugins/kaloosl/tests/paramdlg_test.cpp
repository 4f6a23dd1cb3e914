// The OSL texture's dialog in the material editor: its rollouts, the rows
// of the generated tweak rollout bound to the tweak block, drop-down lists
// of option tweaks (by the user and by scripts), the message log, the
// general rollout's file button, output list and export button, and the
// shader menu the file button's right click opens.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "glsltweaks/mrulist.h"
#include "kalotest/tempfolder.h"
#include "max/core/hold.h"
#include "max/params/iparamm2.h"
#include "max/ui/hostdriver.h"
#include "opener_test_support.h"
#include "oslplugin.h"
#include "paramdlg.h"
#include "win32/commdlg.h"
#include "win32/driver.h"
#include "win32/menu.h"
#include "win32/ui.h"

namespace KaloOSLPlugin {
namespace {

const char* const kShader = R"(
shader s(
  int n = 2 [[ string help = "how many" ]],
  point at = point(1, 2, 3),
  int mode = 1 [[ string widget = "popup", string options = "low|high" ]],
  color c = color(0, 0.5, 1),
  output color Cout = 0,
  output float A = 1)
{
  Cout = c * n;
}
)";

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::u16string windowText(HWND w) {
  WCHAR buf[512] = {};
  GetWindowTextW(w, buf, 512);
  return buf;
}

std::vector<std::u16string> comboItems(HWND combo) {
  std::vector<std::u16string> out;
  const LRESULT n = SendMessageW(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; i++) {
    WCHAR buf[256] = {};
    SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
    out.emplace_back(buf);
  }
  return out;
}

struct DialogTest : ::testing::Test {
  DialogTest() {
    tex->includePath = folder.path;
    file = folder.write("s.osl", kShader);
    KaloTweaks::getMRUList().clear();
    win32::ClearMenuLog();
    win32::ClearMessageBoxLog();
    load(file);
    dlg = static_cast<OSLParamDlg*>(tex->CreateParamDlg(imp.GetMtlEditorWindow(), &imp));
  }
  ~DialogTest() override {
    theHold.ClearUndoHistory();
    if (dlg) dlg->DeleteThis();
    tex->DeleteMe();
    KaloTweaks::getMRUList().clear();
  }
  void load(const std::string& path) { tex->GetParamBlock(0)->SetValue(kShaderFile, 0, wide(path).c_str()); }
  std::vector<std::u16string> titles() {
    std::vector<std::u16string> out;
    for (const auto& p : imp.pages) out.emplace_back(p.title.data());
    return out;
  }
  HWND general(int id) { return GetDlgItem(dlg->map(0)->GetHWnd(), id); }
  HWND tweakRow(int id) { return dlg->tweakMapCount() ? GetDlgItem(dlg->tweakMap(0)->GetHWnd(), id) : nullptr; }
  IParamBlock2* block() { return tex->tweakBlock(0); }
  FPValue setTweak(const char16_t* name, const FPValue& v) {
    auto* fp = static_cast<FPInterface*>(tex->GetInterface(KaloTweaks::kTweakAccessorId));
    FPParams p;
    FPValue n = FPValue::String(name);
    n.type = TYPE_STRING;
    p.params = {n, v, FPValue::Int(1)};
    FPValue r;
    fp->Invoke(1, 0, r, &p);
    return r;
  }
  // A right-button press on a control and its release at (x, y) of it
  // (the pressed control hears the release wherever it is).
  void rightClick(HWND control, int x = 3, int y = 3) {
    win32::Mouse(control, WM_RBUTTONDOWN, 3, 3, MK_RBUTTON);
    win32::Mouse(control, WM_RBUTTONUP, x, y);
  }

  KaloTest::TempFolder folder{"kaloosl_dialog"};
  RecordingMtlParams imp;
  KaloOSLTex* tex = new KaloOSLTex();
  OSLParamDlg* dlg = nullptr;
  std::string file;
};

TEST_F(DialogTest, RolloutsInTheirOrderAndOnlyTheMainOnesWithoutAShader) {
  EXPECT_EQ(titles(), (std::vector<std::u16string>{u"General", u"Compiler Output", u"Shader parameters"}));
  for (const auto& p : imp.pages) EXPECT_EQ(p.category, 4000);
  dlg->DeleteThis();
  dlg = nullptr;
  EXPECT_TRUE(imp.pages.empty());
  auto* bare = new KaloOSLTex();
  ParamDlg* plain = bare->CreateParamDlg(imp.GetMtlEditorWindow(), &imp);
  EXPECT_EQ(titles(), (std::vector<std::u16string>{u"General", u"Compiler Output"}));
  plain->DeleteThis();
  bare->DeleteMe();
}

TEST_F(DialogTest, TheRowsAreBoundToTheTweakBlock) {
  ASSERT_EQ(dlg->tweakMapCount(), 1);
  // Integer record 0: one edit box and spinner; the point, record 1: three
  // pairs; the option tweak, record 2: a drop-down list; the colour a swatch.
  const int present[] = {1009, 1013, 1067, 1068, 1069, 1071, 1072, 1073, 61109, 1175};
  for (int id : present) EXPECT_NE(tweakRow(id), nullptr) << id;
  const int absent[] = {1010, 1070, 1074, 1109, 1113, 61009};
  for (int id : absent) EXPECT_EQ(tweakRow(id), nullptr) << id;
  EXPECT_EQ(windowText(tweakRow(1009)), u"2");
  EXPECT_EQ(windowText(tweakRow(1069)), u"3");
  // The user's spinner reaches the block, not the record (until a render
  // reads it back).
  hostdriver::SetSpinner(tweakRow(1013), 7.0f);
  EXPECT_EQ(block()->GetInt(tweakParamId(0, 2), 0), 7);
  EXPECT_EQ(tex->tweakSets[0].tweaks[0].value.i[0], 2);
  // A script's value shows in the open rollout.
  setTweak(u"n", FPValue::Int(4));
  EXPECT_EQ(windowText(tweakRow(1009)), u"4");
  setTweak(u"at", FPValue::Point(Point3(5, 6, 7)));
  EXPECT_EQ(windowText(tweakRow(1068)), u"6");
}

TEST_F(DialogTest, DropDownListsFollowTheUserAndTheScripts) {
  HWND list = tweakRow(61109);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(comboItems(list), (std::vector<std::u16string>{u"low", u"high"}));
  EXPECT_EQ(SendMessageW(list, CB_GETCURSEL, 0, 0), 1);
  win32::PickComboEntry(list, 0);
  EXPECT_EQ(block()->GetInt(tweakParamId(2, 2), 0), 0);
  EXPECT_EQ(tex->tweakSets[0].tweaks[2].currentOption, 0);
  EXPECT_EQ(tex->tweakAccessor().notifyUI, 1);  // off only for the rollout's own write
  setTweak(u"mode", FPValue::Int(1));
  EXPECT_EQ(SendMessageW(list, CB_GETCURSEL, 0, 0), 1);
  FPValue low = FPValue::String(u"low");
  low.type = TYPE_STRING;
  setTweak(u"mode", low);
  EXPECT_EQ(block()->GetInt(tweakParamId(2, 2), 0), 0);
  EXPECT_EQ(SendMessageW(list, CB_GETCURSEL, 0, 0), 0);
}

TEST_F(DialogTest, TheMessageLogAndTheGeneralRolloutFollowTheShader) {
  HWND log = GetDlgItem(dlg->map(2)->GetHWnd(), 1001);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(windowText(log), u"s.osl loaded successfully");
  EXPECT_EQ(hostdriver::ButtonText(general(kShaderFileButton)), u"s.osl");
  ASSERT_NE(general(kColourOutputList), nullptr);
  EXPECT_EQ(comboItems(general(kColourOutputList)), (std::vector<std::u16string>{u"None", u"Cout"}));
  EXPECT_EQ(SendMessageW(general(kColourOutputList), CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(comboItems(general(kAlphaOutputList)), (std::vector<std::u16string>{u"None", u"A"}));
  EXPECT_TRUE(IsWindowEnabled(general(kExportButton)));
  // The user picks "None": no colour output.
  win32::PickComboEntry(general(kColourOutputList), 0);
  EXPECT_EQ(tex->colourIndex, -1);
  EXPECT_EQ(tex->colourOutput, "");
  EXPECT_EQ(MSTR(tex->GetParamBlock(0)->GetStr(kColorOutputValue, 0)), MSTR(u"None"));
  win32::PickComboEntry(general(kColourOutputList), 1);
  EXPECT_EQ(tex->colourOutput, "Cout");
  // Clamping enables its limit.
  HWND limit = general(10002);
  ASSERT_NE(limit, nullptr);
  EXPECT_FALSE(IsWindowEnabled(limit));
  tex->GetParamBlock(0)->SetValue(kClampResult, 0, 1);
  EXPECT_TRUE(IsWindowEnabled(limit));
  // A missing file: the log says so, the tweak rollout goes.
  load(folder.path + "/gone.osl");
  EXPECT_EQ(windowText(log), wide("file not found: " + folder.path + "/gone.osl"));
  EXPECT_EQ(dlg->tweakMapCount(), 0);
  EXPECT_EQ(titles(), (std::vector<std::u16string>{u"General", u"Compiler Output"}));
  EXPECT_EQ(comboItems(general(kColourOutputList)), (std::vector<std::u16string>{u"None"}));
  // A missing file leaves the last compiled object; a source that fails to
  // compile leaves none to export.
  EXPECT_TRUE(IsWindowEnabled(general(kExportButton)));
  load(folder.write("broken.osl", "shader b(output color c = 0) { c = ; }"));
  EXPECT_FALSE(IsWindowEnabled(general(kExportButton)));
  // A good one again: the rollout comes back.
  load(file);
  EXPECT_EQ(titles(), (std::vector<std::u16string>{u"General", u"Compiler Output", u"Shader parameters"}));
  // The quick shader greys the file button and takes the shader away.
  EXPECT_TRUE(IsWindowEnabled(general(kShaderFileButton)));
  tex->setUseQuickShader(1);
  EXPECT_FALSE(IsWindowEnabled(general(kShaderFileButton)));
  EXPECT_EQ(titles(), (std::vector<std::u16string>{u"General", u"Compiler Output"}));
  tex->setUseQuickShader(0);
  EXPECT_TRUE(IsWindowEnabled(general(kShaderFileButton)));
  // The log box is a read-only text of several lines.
  const LONG_PTR style = GetWindowLongPtrW(log, GWL_STYLE);
  EXPECT_TRUE(style & ES_READONLY);
  EXPECT_TRUE(style & ES_MULTILINE);
}

TEST_F(DialogTest, TheExportButtonSavesTheCompiledObject) {
  const std::string out = folder.file("saved.oso");
  win32::QueueFileAnswer(wide(out));
  win32::Click(general(kExportButton));
  ASSERT_FALSE(win32::MessageBoxLog().empty());
  EXPECT_EQ(win32::MessageBoxLog().back().text, u"OSO shader saved successfully!");
  EXPECT_EQ(win32::MessageBoxLog().back().caption, u"Save");
  std::ifstream in(out);
  std::stringstream written;
  written << in.rdbuf();
  EXPECT_EQ(written.str(), tex->compiledText());
  ASSERT_FALSE(win32::CommonDialogLog().empty());
  EXPECT_EQ(win32::CommonDialogLog().back().kind, win32::CommonDialogRecord::Save);
  // Cancelled: nothing written, nothing said.
  win32::ClearMessageBoxLog();
  win32::QueueFileCancel();
  win32::Click(general(kExportButton));
  EXPECT_TRUE(win32::MessageBoxLog().empty());
}

// The file button's dialog lists the shader files and starts at the file
// this object last loaded: also once that file is cleared away or another
// failed to load, whatever another object without a rollout loads.
TEST_F(DialogTest, TheFileButtonsDialogStartsAtTheLastLoadedFile) {
  HWND button = general(kShaderFileButton);
  ASSERT_NE(button, nullptr);
  auto browse = [&](const std::optional<std::string>& answer) {
    win32::ClearCommonDialogLog();
    if (answer)
      win32::QueueFileAnswer(wide(*answer));
    else
      win32::QueueFileCancel();
    win32::Click(general(kShaderFileButton));
    EXPECT_EQ(win32::CommonDialogLog().size(), 1u);
    return win32::CommonDialogLog().empty() ? win32::CommonDialogRecord{} : win32::CommonDialogLog().back();
  };
  const win32::CommonDialogRecord first = browse(std::nullopt);
  EXPECT_EQ(first.kind, win32::CommonDialogRecord::Open);
  EXPECT_EQ(first.owner, dlg->map(0)->GetHWnd());
  EXPECT_EQ(first.filter, u"OSL shader files (*.osl)|*.osl|OSL object code files (*.oso)|*.oso|All Files|*.*");
  EXPECT_EQ(first.initialFile, wide(file));
  EXPECT_EQ(tex->shaderPath(), file) << "a cancelled dialog changes nothing";
  EXPECT_EQ(tex->messageLog(), "s.osl loaded successfully");

  const std::string other = folder.write("t.osl", "shader t(float k = 0.5, output color Cout = 0) { Cout = k; }");
  auto* hidden = new KaloOSLTex();
  hidden->includePath = folder.path;
  struct Step {
    const char* what;
    std::function<void()> act;
  } steps[] = {
      {"cleared", [&] { tex->clearShader(0); }},
      {"a missing file after it", [&] { load(folder.path + "/gone.osl"); }},
      {"another object loading", [&] { hidden->GetParamBlock(0)->SetValue(kShaderFile, 0, wide(other).c_str()); }},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_NE(tex->shaderPath(), file) << step.what;
    EXPECT_EQ(browse(std::nullopt).initialFile, wide(file)) << step.what;
  }
  ASSERT_EQ(hidden->messageLog(), "t.osl loaded successfully");

  // A file picked in the dialog loads, and the next dialog starts there.
  browse(other);
  EXPECT_EQ(tex->shaderPath(), other);
  EXPECT_EQ(tex->messageLog(), "t.osl loaded successfully");
  EXPECT_EQ(browse(std::nullopt).initialFile, wide(other));

  // The dialog following another object starts at that one's file.
  const std::string third = folder.write("u.osl", "shader u(float j = 1, output color Cout = 0) { Cout = j; }");
  load(third);
  dlg->SetThing(hidden);
  EXPECT_EQ(browse(std::nullopt).initialFile, wide(other));
  dlg->SetThing(tex);
  EXPECT_EQ(browse(std::nullopt).initialFile, wide(third));

  // Where the dialog starts is no object's value: a new one has no file.
  auto* fresh = new KaloOSLTex();
  EXPECT_EQ(MSTR(fresh->GetParamBlock(0)->GetStr(kShaderFile, 0)).ToUTF8(), "");
  fresh->DeleteMe();
  hidden->DeleteMe();
}

// The quick-shader rollout the main block declares (dialog 10 with title
// 106), which the OSL dialog never opens, is in the deliverable: its
// controls, none for the source text, and the switch bound to
// use_quick_shader.
TEST(QuickShaderRollout, TheBlocksSecondRolloutIsInTheDeliverable) {
  auto* tex = new KaloOSLTex();
  auto* mtl = new KaloOSLMtl();
  struct Case {
    const char* what;
    ReferenceTarget* object;
    ClassDesc2* cd;
    int sourceControl;
  } cases[] = {{"texture", tex, texClassDesc(), 10005}, {"material", mtl, mtlClassDesc(), 10014}};
  for (const Case& c : cases) {
    RecordingMtlParams imp;
    IAutoMParamDlg* d = c.cd->CreateParamDlg(0, imp.GetMtlEditorWindow(), &imp, c.object, 1);
    ASSERT_NE(d, nullptr) << c.what;
    ASSERT_EQ(d->NumDlgs(), 1) << c.what;
    ASSERT_EQ(imp.pages.size(), 1u) << c.what;
    EXPECT_EQ(std::u16string(imp.pages[0].title.data()), u"Quick Shader") << c.what;
    HWND w = d->GetMap(0)->GetHWnd();
    struct Control {
      int id;
      const char16_t* className;
      const char16_t* text;
    } controls[] = {{1006, u"Button", u"Enable"},
                    {1003, u"CustButton", u"Compile"},
                    {1002, u"RichEdit20W", u""},
                    {1005, u"Static", u""}};
    for (const Control& k : controls) {
      HWND h = GetDlgItem(w, k.id);
      ASSERT_NE(h, nullptr) << c.what << " " << k.id;
      WCHAR name[64] = {};
      GetClassNameW(h, name, 64);
      EXPECT_EQ(std::u16string(name), k.className) << c.what << " " << k.id;
      EXPECT_EQ(windowText(h), k.text) << c.what << " " << k.id;
    }
    EXPECT_EQ(GetDlgItem(w, c.sourceControl), nullptr) << c.what;
    const LONG editStyle = GetWindowLongW(GetDlgItem(w, 1002), GWL_STYLE);
    EXPECT_TRUE(editStyle & ES_MULTILINE) << c.what;
    // The switch, both ways.
    HWND enable = GetDlgItem(w, 1006);
    EXPECT_EQ(GetWindowLongW(enable, GWL_STYLE) & 0xF, BS_AUTOCHECKBOX) << c.what;
    IParamBlock2* pb = c.object->GetParamBlockByID(0);
    win32::Click(enable);
    EXPECT_EQ(pb->GetInt(kUseQuickShader, 0), 1) << c.what;
    EXPECT_EQ(SendMessageW(enable, BM_GETCHECK, 0, 0), BST_CHECKED) << c.what;
    pb->SetValue(kUseQuickShader, 0, 0);
    EXPECT_EQ(SendMessageW(enable, BM_GETCHECK, 0, 0), BST_UNCHECKED) << c.what;
    d->DeleteThis();
    EXPECT_TRUE(imp.pages.empty()) << c.what;
  }
  theHold.ClearUndoHistory();
  tex->DeleteMe();
  mtl->DeleteMe();
}

TEST_F(DialogTest, TheFileButtonsRightClickOpensTheShaderMenu) {
  HWND button = general(kShaderFileButton);
  ASSERT_NE(button, nullptr);
  // Pressed on the button, released away from it: no menu; a release
  // without a press on it: none either.
  rightClick(button, 500, 3);
  win32::Mouse(button, WM_RBUTTONUP, 3, 3);
  EXPECT_TRUE(win32::MenuLog().empty());
  // Reset: the values go back to the shader's defaults.
  setTweak(u"n", FPValue::Int(9));
  win32::QueueMenuCommand(40005);
  rightClick(button);
  ASSERT_EQ(win32::MenuLog().size(), 1u);
  EXPECT_EQ(block()->GetInt(tweakParamId(0, 2), 0), 2);
  std::map<UINT_PTR, UINT> flags;
  for (const auto& item : win32::MenuLog().back().items)
    if (item.popup.empty()) flags[item.id] = item.flags;
  for (UINT id : {40003u, 40005u, 40002u, 40004u, 40014u}) {
    ASSERT_TRUE(flags.count(id)) << id;
    EXPECT_FALSE(flags[id] & MF_GRAYED) << id;
  }
  EXPECT_FALSE(flags.count(40015));  // no quick shader
  // Reload keeps them.
  setTweak(u"n", FPValue::Int(9));
  win32::QueueMenuCommand(40002);
  rightClick(button);
  EXPECT_EQ(block()->GetInt(tweakParamId(0, 2), 0), 9);
  // A recent file loads exactly that path.
  const std::string other = folder.write("t.osl", "shader t(float k = 0.5, output color Cout = 0) { Cout = k; }");
  KaloTweaks::getMRUList().add(other);
  ASSERT_EQ(KaloTweaks::getMRUList().at(0), other);
  win32::QueueMenuCommand(40017);
  rightClick(button);
  EXPECT_EQ(tex->shaderPath(), other);
  EXPECT_EQ(tex->messageLog(), "t.osl loaded successfully");
  const auto& history = win32::MenuLog().back().items.back();
  ASSERT_FALSE(history.popup.empty());
  EXPECT_EQ(history.popup.front().id, 40017u);
  EXPECT_EQ(history.popup.back().id, 40016u);
  // Clear History; then Clear empties the shader.
  win32::QueueMenuCommand(40016);
  rightClick(button);
  EXPECT_EQ(KaloTweaks::getMRUList().count(), 0);
  win32::QueueMenuCommand(40003);
  rightClick(button);
  EXPECT_EQ(tex->shaderPath(), "");
  EXPECT_EQ(tex->tweakBlockCount(), 0);
  EXPECT_EQ(dlg->tweakMapCount(), 0);
  EXPECT_EQ(hostdriver::ButtonText(button), u"None");
  // Without a shader the file commands are grey.
  rightClick(button);
  for (const auto& item : win32::MenuLog().back().items)
    if (item.id == 40003 || item.id == 40005 || item.id == 40002 || item.id == 40004 || item.id == 40014) {
      EXPECT_TRUE(item.flags & MF_GRAYED) << item.id;
    }
}

TEST_F(DialogTest, TheMenusOpenCommandsStartTheDesktopOpener) {
  const RecordingOpener opener(folder.file("opener.sh"), folder.file("args.txt"));
  auto heard = [&] { return opener.heard(); };
  win32::QueueMenuCommand(40014);
  rightClick(general(kShaderFileButton));
  EXPECT_EQ(heard(), file + "\n");
  win32::QueueMenuCommand(40004);
  rightClick(general(kShaderFileButton));
  EXPECT_EQ(heard(), folder.path + "\n");
}

TEST_F(DialogTest, TheFirstFileDroppedOnTheGeneralRolloutLoads) {
  const std::string a = folder.write("a.osl", "shader a(float k = 0.5, output color Cout = 0) { Cout = k; }");
  const std::string b = folder.write("b.osl", "shader b(int j = 1, output color Cout = 0) { Cout = j; }");
  ASSERT_TRUE(win32::DropFiles(dlg->map(0)->GetHWnd(), {wide(a), wide(b)}));
  EXPECT_EQ(tex->shaderPath(), a);
  EXPECT_EQ(tex->messageLog(), "a.osl loaded successfully");
  ASSERT_EQ(tex->tweakSets.at(0).tweaks.size(), 1u);
  EXPECT_EQ(tex->tweakSets[0].tweaks[0].name, "k");
  // A tweak rollout takes no files.
  EXPECT_FALSE(win32::DropFiles(dlg->tweakMap(0)->GetHWnd(), {wide(b)}));
  EXPECT_EQ(tex->shaderPath(), a);
}

TEST_F(DialogTest, AnotherObjectGetsItsOwnRollouts) {
  auto* other = new KaloOSLTex();
  other->includePath = folder.path;
  other->GetParamBlock(0)->SetValue(
      kShaderFile, 0,
      wide(folder.write("u.osl", "shader u(float k = 0.5, float j = 1, output color Cout = 0) { Cout = k; }")).c_str());
  dlg->SetThing(other);
  EXPECT_EQ(dlg->GetThing(), other);
  ASSERT_EQ(dlg->tweakMapCount(), 1);
  EXPECT_EQ(dlg->tweakMap(0)->GetParamBlock(), other->tweakBlock(0));
  EXPECT_NE(tweakRow(1067), nullptr);  // record 1: a float
  EXPECT_EQ(windowText(GetDlgItem(dlg->map(2)->GetHWnd(), 1001)), u"u.osl loaded successfully");
  EXPECT_EQ(hostdriver::ButtonText(general(kShaderFileButton)), u"u.osl");
  dlg->SetThing(tex);
  dlg->DeleteThis();
  dlg = nullptr;
  other->DeleteMe();
}

TEST_F(DialogTest, AGroupBeyondTheSlotsShowsTheFirstTwentyFour) {
  std::string params;
  for (int i = 0; i < 30; i++) params += "float f" + std::to_string(i) + " = " + std::to_string(i) + ", ";
  KaloTweaks::rolloutDebugLines().clear();
  load(folder.write("many.osl", "shader many(" + params + "output color Cout = 0) { Cout = f1; }"));
  ASSERT_EQ(tex->tweakSets.at(0).tweaks.size(), 30u);
  ASSERT_EQ(dlg->tweakMapCount(), 1);
  EXPECT_NE(tweakRow(1017 + 50 * 23), nullptr);
  EXPECT_EQ(tweakRow(1017 + 50 * 24), nullptr);
  int said = 0;
  for (const std::string& line : KaloTweaks::rolloutDebugLines())
    said += line == "Node Shader parameters has 30 parameters at the maximum allowed 24\n";
  EXPECT_EQ(said, 1);
}

}  // namespace
}  // namespace KaloOSLPlugin
