// The input rollout's user side: the path button's menu and its commands,
// the file dialog, browsing with its preset offers, the channel-mapping
// dialog, the file-name window and the playback controls.
#include "pathpanel.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "accessors.h"
#include "component.h"
#include "controls/messagedialog.h"
#include "gtest/gtest.h"
#include "kalotest/runtimepaths.h"
#include "kalotest/tempfolder.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "paramblocks.h"
#include "render/cacheinput.h"
#include "volumegrid/gridimport.h"
#include "volumegridobject.h"
#include "win32/driver.h"
#include "win32/gdi.h"
#include "win32/menu.h"
#include "win32/shell.h"

namespace KaloVolumeGridPlugin {
namespace {

MSTR w(const char* s) { return MSTR::FromUTF8(s); }
// The converted name is a temporary that lives until the call returns, so the pointer from data()
// must not be kept beyond this line.
ParamID idOf(IParamBlock2* pb, const char* n) { return paramIdByName(pb, w(n).data()); }
// A null string reads as empty, so an unset parameter and an empty one compare equal in these
// tests.
std::string text(IParamBlock2* pb, const char* n) {
  const MCHAR* s = pb->GetStr(idOf(pb, n), 0);
  return s ? MSTR(s).ToUTF8() : std::string();
}
std::string windowText(HWND h) {
  // One character is added for the terminator. GetWindowTextW counts it in the size it is given,
  // so a shorter buffer would cut off the last character of the text.
  std::vector<WCHAR> buf(static_cast<size_t>(GetWindowTextLengthW(h)) + 1, 0);
  GetWindowTextW(h, buf.data(), static_cast<int>(buf.size()));
  return MSTR(buf.data()).ToUTF8();
}

// Reads the window's own style bit. IsWindowVisible would also demand visible parents and so mix
// the state of other windows into the answer.
bool shown(HWND h) { return (GetWindowLongPtrW(h, GWL_STYLE) & WS_VISIBLE) != 0; }
// N counts the terminator the compiler adds, so N - 1 drops just that one. Nulls written inside
// the literal stay, including both at its end, and the result compares equal to a
// double-null-terminated filter list.
template <size_t N>
std::u16string list(const char16_t (&s)[N]) {
  return std::u16string(s, N - 1);
}

// Every value of a block, by name and element.
std::map<std::string, std::string> snapshot(IParamBlock2* pb) {
  std::map<std::string, std::string> out;
  for (int i = 0; i < pb->NumParams(); i++) {
    const ParamID id = pb->IndextoID(i);
    const ParamDef& d = pb->GetDesc()->GetParamDef(id);
    // A table contributes its element count and a plain parameter counts as one. The count goes
    // into the text, so a table that grows or shrinks shows up as a change.
    const int n = (d.type & TYPE_TAB) ? pb->Count(id) : 1;
    std::ostringstream s;
    s << "n=" << n << ";";
    for (int k = 0; k < n; k++) {
      Interval iv = FOREVER;
      float f = 0;
      int v = 0;
      Point3 p;
      const MCHAR* str = nullptr;
      // The type is not looked up first: each typed read is tried and the ones that succeed add
      // their value. An element that no read accepts still leaves its separator.
      if (pb->GetValue(id, 0, f, iv, k)) s << f << ",";
      if (pb->GetValue(id, 0, v, iv, k)) s << v << ",";
      if (pb->GetValue(id, 0, p, iv, k)) s << p.x << " " << p.y << " " << p.z << ",";
      if (pb->GetValue(id, 0, str, iv, k) && str) s << MSTR(str).ToUTF8() << ",";
      s << "|";
    }
    out[MSTR(d.int_name).ToUTF8()] = s.str();
  }
  return out;
}
// Walks the names of a, so the result is in alphabetical order and a name found only in b goes
// unreported. A name missing from b makes at() throw, so entries must be erased from both
// snapshots alike.
std::vector<std::string> changedNames(const std::map<std::string, std::string>& a,
                                      const std::map<std::string, std::string>& b) {
  std::vector<std::string> out;
  for (const auto& [k, v] : a)
    if (b.at(k) != v) out.push_back(k);
  return out;
}

// The input rollout's map as the dialog procedure sees it: its block, its
// window and which parameters it was told to enable.
class RecordingMap : public IParamMap2 {
 public:
  // Block and window are borrowed: the fixture or the test keeps them alive longer than the map.
  RecordingMap(IParamBlock2* pb, HWND hwnd) : pb_(pb), hwnd_(hwnd) {}
  HWND GetHWnd() override { return hwnd_; }
  MapID GetMapID() override { return 4; }
  ParamBlockDesc2* GetDesc() override { return pb_->GetDesc(); }
  IParamBlock2* GetParamBlock() override { return pb_; }
  void SetParamBlock(IParamBlock2* pb) override { pb_ = pb; }
  void SetThing(ReferenceTarget*) override {}
  // Both overloads feed one counter, so a test learns that a redraw was requested but not whether
  // it was for one parameter or the whole map.
  void Invalidate() override { invalidations++; }
  void Invalidate(ParamID, int) override { invalidations++; }
  // Keeps the last state told for each parameter. A parameter never mentioned has no entry, which
  // lets at() tell "disabled" from "not touched".
  void Enable(ParamID id, BOOL on, int) override { enabled[id] = on != FALSE; }
  void SetUserDlgProc(ParamMap2UserDlgProc*) override {}
  ParamMap2UserDlgProc* GetUserDlgProc() override { return nullptr; }
  void SetTooltip(ParamID, bool, const MCHAR*, int) override {}
  void SetText(ParamID, const MCHAR*, int) override {}
  void UpdateUI(TimeValue) override {}
  std::map<ParamID, bool> enabled;
  int invalidations = 0;

 private:
  IParamBlock2* pb_;
  HWND hwnd_;
};

class InputRollout : public ::testing::Test {
 protected:
  void SetUp() override {
    ip = GetCOREInterface();
    // Quiet mode and the scene path belong to the shared interface, not to this fixture, so both
    // are saved here and put back in TearDown.
    wasQuiet = ip->GetQuietMode();
    ip->SetQuietMode(TRUE);
    previousScene = ip->GetCurFilePath();
    ip->SetCurFilePath(w(dir.file("shots/a.max").c_str()));
    g = new KaloVolumeGrid(true);
    pb = g->GetParamBlock(0);
    node = new INode();
    node->SetObjectRef(g);
    node->SetName(u"Grid001");
    ip->GetRootNode()->AttachChild(node, FALSE);
    g->bindNode(node);
    // The popup sits away from the screen origin, so screen and client coordinates of the button
    // differ and a mix-up between them shows in the menu position test.
    dialog = CreateWindowExW(0, u"Static", u"", WS_POPUP, 100, 200, 300, 400, nullptr, nullptr, nullptr, nullptr);
    // For a child window the menu argument carries the control id, which is how the button can be
    // found from the dialog and kPathButtonId.
    button = CreateWindowExW(0, u"Button", u"...", WS_CHILD | WS_VISIBLE, 250, 30, 20, 16, dialog,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(kPathButtonId)), nullptr, nullptr);
    map = new RecordingMap(pb, dialog);
    // Code that reaches the rollout through the grid's component, not through a map argument, now
    // meets the recording map too.
    g->component->maps[RendComponentMax::kMapInput] = map;
    // The logs and the queued actions outlive a test, so they are emptied here for the exact
    // counts below to hold.
    win32::ClearMenuLog();
    win32::ClearCommonDialogLog();
    win32::ClearShellLog();
    win32::ClearUserActions();
    win32::ClearMessageBoxLog();
  }
  void TearDown() override {
    win32::ClearUserActions();
    // The component's slot is cleared before the map is deleted, so it never points at freed
    // memory.
    g->component->maps[RendComponentMax::kMapInput] = nullptr;
    delete map;
    DestroyWindow(dialog);
    // The grid lets go of the node before the node is deleted.
    g->bindNode(nullptr);
    node->Delete(0, 0);
    ip->SetCurFilePath(previousScene);
    ip->SetQuietMode(wasQuiet);
    // A source installed by one test would otherwise still answer in the next.
    setChannelMappingSource(nullptr);
  }
  // The command the user picks from the path button's menu.
  void pick(UINT command) {
    // The answer has to be queued before the menu opens, because the menu call returns the choice
    // directly. Command 0 stands for a menu dismissed without a choice.
    win32::QueueMenuCommand(command);
    showPathMenu(panel, 0, map, dialog, kPathButtonId, true, false);
  }
  void setInput(const std::string& s) { pb->SetValue(kRendInput, 0, w(s.c_str())); }
  std::vector<std::u16string> menuTexts() const {
    std::vector<std::u16string> out;
    // No menu gives an empty list; otherwise the texts come from the latest menu only.
    if (win32::MenuLog().empty()) return out;
    for (const auto& item : win32::MenuLog().back().items) out.push_back(item.text);
    return out;
  }

  KaloTest::TempFolder dir;
  Interface* ip = nullptr;
  BOOL wasQuiet = TRUE;
  MSTR previousScene;
  KaloVolumeGrid* g = nullptr;
  IParamBlock2* pb = nullptr;
  INode* node = nullptr;
  HWND dialog = nullptr, button = nullptr;
  RecordingMap* map = nullptr;
  PathPanel panel;
};

TEST_F(InputRollout, TheMenuOffersChannelMappingsOnlyForThirdPartyFiles) {
  const struct {
    const char* input;
    bool mappings;
  } cases[] = {
      {"$(implicit)", false}, {"/c/smoke_####.vdb", true}, {"/c/smoke.f3d", true}, {"/c/smoke.ZFC", false}, {"", true},
      {"/c/x.zfc", false}};
  for (const auto& c : cases) {
    setInput(c.input);
    // Emptied for each case, so a size of one proves that this pick opened exactly one menu.
    win32::ClearMenuLog();
    pick(0);
    ASSERT_EQ(win32::MenuLog().size(), 1u) << c.input;
    std::vector<std::u16string> want{u"Browse...", u"Show File Name..."};
    if (c.mappings) want.push_back(u"3rd Party Channel Mappings...");
    want.push_back(u"Help");
    EXPECT_EQ(menuTexts(), want) << c.input;
    const auto& items = win32::MenuLog().back().items;
    EXPECT_EQ(items.front().id, kBrowseCommand);
    EXPECT_EQ(items.back().id, kHelpCommand);
    // The mappings entry comes after the two fixed ones, at index 2, and pushes Help from index 2
    // to 3.
    if (c.mappings) {
      EXPECT_EQ(items[2].id, kChannelMappingsCommand);
    }
  }
  // Placed with its right edge at the button's right and its top at its
  // bottom.
  RECT r{};
  // The button is at 250, 30 in a borderless popup at 100, 200 and measures 20 by 16, so the
  // expected corner is x = 100 + 250 + 20 = 370 and y = 200 + 30 + 16 = 246.
  GetWindowRect(button, &r);
  EXPECT_EQ(win32::MenuLog().back().x, r.right);
  EXPECT_EQ(win32::MenuLog().back().y, r.bottom);
  EXPECT_TRUE(win32::MenuLog().back().flags & TPM_RIGHTALIGN);
}

TEST_F(InputRollout, NoMenuWithoutTheGridInterface) {
  // No block, and a block whose owner is no grid.
  RecordingMap none(nullptr, dialog);
  showPathMenu(panel, 0, &none, dialog, kPathButtonId, true, false);
  EXPECT_TRUE(win32::MenuLog().empty());
  // Shares the grid's descriptor but has no owner, so only the missing owner can keep the menu
  // from opening.
  IParamBlock2* loose = CreateParameterBlock2(pb->GetDesc(), nullptr);
  RecordingMap ownerless(loose, dialog);
  showPathMenu(panel, 0, &ownerless, dialog, kPathButtonId, true, false);
  EXPECT_TRUE(win32::MenuLog().empty());
  loose->DeleteThis();
}

TEST_F(InputRollout, BrowsingStoresTheSequenceAndStartsInTheInputsFolder) {
  // Frames 40 to 45 surround the picked 42, so that pick is stored with #### in place of its
  // digits. The lone file in the other folder has no neighbours and keeps its literal name.
  for (int f = 40; f <= 45; f++) dir.write("cache/smoke_00" + std::to_string(f) + ".zfc");
  dir.write("single/smoke_0042.zfc");
  setInput(dir.file("cache") + "/$(nodename)_####.zfc");
  const struct {
    std::string picked, stored;
  } cases[] = {{dir.file("cache/smoke_0042.zfc"), dir.file("cache/smoke_####.zfc")},
               {dir.file("single/smoke_0042.zfc"), dir.file("single/smoke_0042.zfc")}};
  for (const auto& c : cases) {
    win32::ClearCommonDialogLog();
    // Read before the pick, which overwrites it: the dialog must start in the folder of the old
    // input. In the second case that is still the cache folder, left by the first.
    const std::string before = text(pb, "rendinput");
    win32::QueueFileAnswer(MSTR::FromUTF8(c.picked).data());
    map->invalidations = 0;
    pick(kBrowseCommand);
    EXPECT_EQ(text(pb, "rendinput"), c.stored);
    EXPECT_GE(map->invalidations, 1) << "the rollout shows the new path";
    ASSERT_EQ(win32::CommonDialogLog().size(), 1u);
    const win32::CommonDialogRecord& d = win32::CommonDialogLog().back();
    EXPECT_EQ(d.kind, win32::CommonDialogRecord::Open);
    EXPECT_EQ(d.owner, ip->GetMAXHWnd());
    EXPECT_EQ(d.filter, u"Torvin FD (*.zfc)|*.zfc") << "no import library is loaded here";
    // Cuts after the last slash, so the expected folder keeps its trailing slash.
    const std::string folder = before.substr(0, before.rfind('/') + 1);
    EXPECT_EQ(MSTR(d.initialDir.c_str()).ToUTF8(), folder);
  }
  // An input whose folder does not exist gives the dialog no folder.
  setInput("/no/such/folder/x_####.zfc");
  win32::ClearCommonDialogLog();
  pick(kBrowseCommand);
  ASSERT_EQ(win32::CommonDialogLog().size(), 1u);
  EXPECT_TRUE(win32::CommonDialogLog().back().initialDir.empty());
}

TEST_F(InputRollout, ACancelledDialogChangesNothing) {
  setInput("/c/keep_####.zfc");
  pb->SetValue(idOf(pb, "usrchmap"), 0, w("density=smoke"));
  const auto before = snapshot(pb);
  win32::QueueFileCancel();
  // Zero reports that nothing was stored, and the snapshot shows that neither input nor mapping
  // moved.
  EXPECT_EQ(g->browseCachePath(1, 7), 0);
  EXPECT_EQ(win32::CommonDialogLog().size(), 1u);
  EXPECT_EQ(snapshot(pb), before);
  // Other kinds, and a grid without a node, browse nothing.
  EXPECT_EQ(g->browseCachePath(0, 7), 0);
  g->bindNode(nullptr);
  EXPECT_EQ(g->browseCachePath(1, 7), 0);
  // The count is still the one from the cancelled dialog, so both refused calls returned before
  // opening another.
  EXPECT_EQ(win32::CommonDialogLog().size(), 1u) << "no dialog without the node";
  g->bindNode(node);
  win32::QueueFileAnswer(u"/c/x.zfc");
  EXPECT_EQ(g->browseCachePath(1, 7), 1);
  EXPECT_EQ(text(pb, "rendinput"), "/c/x.zfc");
}

TEST_F(InputRollout, APickedFileSetsTheDefaultMappingOfItsChannels) {
  // The source echoes the path it is given, which proves that the mapping was asked for the file
  // just picked.
  setChannelMappingSource([](const std::string& path) { return "mapping of " + path; });
  pb->SetValue(idOf(pb, "usrchmap"), 0, w("user's own"));
  win32::QueueFileAnswer(u"/c/fire.vdb");
  EXPECT_EQ(g->browseCachePath(1, 7), 1);
  EXPECT_EQ(text(pb, "usrchmap"), "mapping of /c/fire.vdb") << "a new file replaces a user's mapping";
}

// The preset offers: which question, which answer loads which preset.
TEST_F(InputRollout, PresetOffersByExtension) {
  // For the vdb question, custom button n counted from zero loads preset n + 1, and the fourth
  // button loads none. For example, kMessageFirstCustomButton + 1 expects preset 2.
  const struct {
    const char* file;
    int button;  // 0: quiet host
    int preset;  // of list 0; 0 none
  } cases[] = {{"/c/a.f3d", IDYES, 1},
               {"/c/a.f3d", IDNO, 0},
               {"/c/a.f3d", 0, 0},
               {"/c/a.vdb", kMessageFirstCustomButton, 1},
               {"/c/a.vdb", kMessageFirstCustomButton + 1, 2},
               {"/c/a.vdb", kMessageFirstCustomButton + 2, 3},
               {"/c/a.vdb", kMessageFirstCustomButton + 3, 0},
               {"/c/a.vdb", 0, 0},
               {"/c/a.zfc", 0, 0}};
  for (const auto& c : cases) {
    // Both start from the Torvin FD preset's values.
    g->component->presets.apply(0, 0, *g->component);
    // A second grid serves as the expected result. It takes preset 0 and then the chosen one, as
    // the tested grid does, so values that the later preset leaves alone match as well.
    KaloVolumeGrid p(true);
    p.component->presets.apply(0, 0, *p.component);
    if (c.preset) p.component->presets.apply(0, c.preset, *p.component);
    auto want = snapshot(p.GetParamBlock(0));
    ip->SetQuietMode(c.button == 0 ? TRUE : FALSE);
    win32::ClearMessageBoxLog();
    win32::ClearUserActions();
    if (c.button) {
      const int id = c.button;
      // Queued ahead because the question is modal: browseCachePath does not return until a button
      // is clicked. The id is copied into the lambda.
      win32::QueueUserAction([id] {
        HWND box = win32::ModalDialog();
        ASSERT_NE(box, nullptr);
        win32::Click(GetDlgItem(box, id));
      });
    }
    win32::QueueFileAnswer(MSTR::FromUTF8(c.file).data());
    ASSERT_EQ(g->browseCachePath(1, 7), 1);
    // An action still pending would mean that no question consumed it. Quiet cases queue none, so
    // there the check holds trivially.
    EXPECT_EQ(win32::PendingUserActions(), 0u) << c.file << " " << c.button << ": the question was asked";
    auto got = snapshot(pb);
    // The reference grid never browsed, so its input and mapping differ by design. Both are left
    // out of the comparison, and the input is checked on its own below.
    got.erase("rendinput");
    got.erase("usrchmap");
    want.erase("rendinput");
    want.erase("usrchmap");
    EXPECT_EQ(changedNames(want, got), std::vector<std::string>{}) << c.file << " " << c.button;
    EXPECT_EQ(text(pb, "rendinput"), c.file);
  }
}

TEST_F(InputRollout, NoPresetChangesOnlyTheInputAndTheMapping) {
  setChannelMappingSource([](const std::string&) { return std::string("density=density"); });
  const auto before = snapshot(pb);
  const auto beforePreview = snapshot(g->GetParamBlock(2));
  ip->SetQuietMode(FALSE);
  // The fourth custom button declines every preset, leaving only the effects of the pick itself.
  win32::QueueUserAction([] { win32::Click(GetDlgItem(win32::ModalDialog(), kMessageFirstCustomButton + 3)); });
  win32::QueueFileAnswer(u"/c/smoke.vdb");
  pick(kBrowseCommand);
  // The expected names are in alphabetical order because changedNames walks a sorted map.
  EXPECT_EQ(changedNames(before, snapshot(pb)), (std::vector<std::string>{"rendinput", "usrchmap"}));
  EXPECT_EQ(snapshot(g->GetParamBlock(2)), beforePreview);
}

TEST_F(InputRollout, TheFiltersFollowTheLoadedLibraries) {
  EXPECT_EQ(cacheFilterList(7), list(u"Torvin FD (*.zfc)\0*.zfc\0\0"));
  const std::string folder = std::string(KALO_GRIDIMPORT_FIXTURES) + "/good";
  ASSERT_EQ(CacheIO::loadGridImportLibraries(3, folder.c_str(), "kalo", 0), 3);
  // Both lists are taken while the libraries are loaded and compared after unloading, so a
  // mismatch cannot leave the libraries loaded for later tests.
  const std::u16string all = cacheFilterList(7);
  const std::u16string onlyVdb = cacheFilterList(5);
  CacheIO::unloadGridImportLibraries();
  EXPECT_EQ(all, list(u"All supported (*.zfc, *.f3d, *.vdb)\0*.zfc;*.f3d;*.vdb\0Torvin FD (*.zfc)\0*.zfc\0"
                      u"Field3D (*.f3d)\0*.f3d\0OpenVDB (*.vdb)\0*.vdb\0\0"));
  // With 5 the Field3D entry is gone and so is the combined "All supported" line, though two
  // formats remain.
  EXPECT_EQ(onlyVdb, list(u"Torvin FD (*.zfc)\0*.zfc\0OpenVDB (*.vdb)\0*.vdb\0\0"));
}

TEST_F(InputRollout, TheFileNameWindowShowsTheCurrentFramesFile) {
  setInput("/c/$(nodename)_####.zfc");
  const TimeValue tpf = GetTicksPerFrame();
  pick(kShowFileNameCommand);
  ViewPathDialog* win = panel.windows[1];
  ASSERT_NE(win, nullptr);
  // Only slot 1 is filled by the input's command; the other slots stay empty.
  for (int k : {0, 2, 3}) EXPECT_EQ(panel.windows[k], nullptr);
  EXPECT_TRUE(shown(win->hwnd));
  EXPECT_EQ(windowText(win->hwnd), "Kalo");
  EXPECT_EQ(windowText(win->text), "Input cache file for this frame:");
  EXPECT_EQ(windowText(win->edit), "/c/Grid001_0000.zfc");
  RECT client{};
  GetClientRect(win->hwnd, &client);
  EXPECT_EQ(client.right - client.left, 800);
  EXPECT_EQ(client.bottom - client.top, 63);
  // It follows the time; OK hides it and the next command shows the same
  // window again.
  win->update(g, 12 * tpf + tpf / 2, true, false);
  EXPECT_EQ(windowText(win->edit), "/c/Grid001_0012.zfc");
  // OK hides the window without destroying it, which is why the pointer can still be used in the
  // following lines.
  SendMessageW(win->hwnd, WM_COMMAND, IDOK, 0);
  EXPECT_FALSE(shown(win->hwnd));
  win->update(g, 30 * tpf, true, false);
  EXPECT_EQ(windowText(win->edit), "/c/Grid001_0012.zfc") << "a hidden window is not updated";
  pick(kShowFileNameCommand);
  EXPECT_EQ(panel.windows[1], win);
  EXPECT_TRUE(shown(win->hwnd));
  // Counted after the first panel's window exists, so the inner scope measures only what the
  // second panel adds and then removes on destruction.
  const int live = win32::LiveWindowCount();
  {
    PathPanel other;
    win32::QueueMenuCommand(kShowFileNameCommand);
    showPathMenu(other, 0, map, dialog, kPathButtonId, true, false);
    EXPECT_GT(win32::LiveWindowCount(), live);
  }
  EXPECT_EQ(win32::LiveWindowCount(), live) << "the panel takes its windows with it";
}

TEST_F(InputRollout, TheChannelMappingsCommandOpensTheRowDialogOnTheGridsInput) {
  setInput(dir.file("c/smoke.vdb"));
  std::string asked;
  // The lambda writes to a local by reference, so the source has to be reset before this test
  // ends.
  setGridListSource([&asked](const std::string& path) {
    asked = path;
    return std::vector<CacheIO::AvaiableChannels>{{"density", 0}, {"temperature", 0}};
  });
  // The starting mapping already ties density to one row. That row must show entry 1, and the row
  // picked below is appended after it, giving "2,density;1,temperature;".
  pb->SetValue(idOf(pb, "usrchmap"), 0, w("2,density;"));
  // Starts at a value that no selection has, so the later check fails if the queued action never
  // runs.
  int smokeRow = -1;
  win32::QueueUserAction([&smokeRow] {
    HWND dlg = win32::ModalDialog();
    ASSERT_NE(dlg, nullptr);
    smokeRow = int(SendMessageW(GetDlgItem(dlg, 1321), CB_GETCURSEL, 0, 0));
    win32::PickComboEntry(GetDlgItem(dlg, 1322), 2);  // temperature row: the grid "temperature"
    // Closing the dialog keeps the change made in it, as the stored mapping below shows.
    SendMessageW(dlg, WM_CLOSE, 0, 0);
  });
  pick(kChannelMappingsCommand);
  setGridListSource(nullptr);
  EXPECT_EQ(win32::PendingUserActions(), 0u);
  EXPECT_EQ(asked, dir.file("c/smoke.vdb"));
  EXPECT_EQ(smokeRow, 1);
  EXPECT_EQ(text(pb, "usrchmap"), "2,density;1,temperature;");
  // Without a window and a grid the call returns -1 at once; no action is queued here that could
  // close a dialog.
  EXPECT_EQ(showChannelMappingDialog(nullptr, nullptr), -1);
}

TEST_F(InputRollout, HelpOpensTheInputPage) {
  pick(kHelpCommand);
  ASSERT_EQ(win32::ShellLog().size(), 1u);
  EXPECT_EQ(win32::ShellLog()[0].verb, u"open");
  EXPECT_EQ(MSTR(win32::ShellLog()[0].file.c_str()).ToUTF8(), kInputHelpAddress);
  // A dismissed menu does nothing.
  win32::ClearShellLog();
  win32::ClearCommonDialogLog();
  pick(0);
  EXPECT_TRUE(win32::ShellLog().empty());
  EXPECT_TRUE(win32::CommonDialogLog().empty());
}

TEST_F(InputRollout, PlaybackControlsFollowTheMode) {
  // Mode 1 swaps the four timing controls for t2f, and mode 2 keeps them and adds loopjnt. Modes 0
  // and 3 enable the timing controls alone.
  const struct {
    int mode;
    bool timing, t2f, loop;
  } cases[] = {{0, true, false, false}, {1, false, true, false}, {2, true, false, true}, {3, true, false, false}};
  for (const auto& c : cases) {
    pb->SetValue(idOf(pb, "animmode"), 0, c.mode);
    // Emptied for each mode, so at() finds only what this opening set and throws if a control was
    // left out.
    map->enabled.clear();
    // The rollout's opening enables them too.
    panel.DlgProc(0, map, dialog, WM_INITDIALOG, 0, 0);
    for (const char* n : {"play_speed", "inpoffset", "playat", "inplength"})
      EXPECT_EQ(map->enabled.at(idOf(pb, n)), c.timing) << c.mode << " " << n;
    EXPECT_EQ(map->enabled.at(idOf(pb, "t2f")), c.t2f) << c.mode;
    EXPECT_EQ(map->enabled.at(idOf(pb, "loopjnt")), c.loop) << c.mode;
  }
  enablePlaybackControls(nullptr, 0);  // no map: nothing to do
}

TEST_F(InputRollout, ThePathButtonOpensTheMenu) {
  // A dismissed menu is enough here: it is logged as opened but runs no command.
  win32::QueueMenuCommand(0);
  EXPECT_EQ(panel.DlgProc(0, map, dialog, WM_COMMAND, kPathButtonId, 0), TRUE);
  EXPECT_EQ(win32::MenuLog().size(), 1u);
  // Another control's id is reported as not handled, and the unchanged log size shows that it
  // opened no menu.
  EXPECT_EQ(panel.DlgProc(0, map, dialog, WM_COMMAND, 1302, 0), FALSE);
  EXPECT_EQ(win32::MenuLog().size(), 1u);
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
