// The rendering rollout: controls by render mode, the presets menu with its
// files and built-in presets, and the floating volumetric settings window.
#include "render/renderingpanel.h"

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "component.h"
#include "griddisplay.h"
#include "gtest/gtest.h"
#include "kalotest/tempfolder.h"
#include "max/core/interface.h"
#include "max/scene/control.h"
#include "max/scene/inode.h"
#include "paramblocks.h"
#include "presetloadresult.h"
#include "render/floatdlg.h"
#include "render/renderrollouts.h"
#include "volumegrid/framedata.h"
#include "volumegridobject.h"
#include "win32/driver.h"
#include "win32/menu.h"

namespace KaloVolumeGridPlugin {
namespace {

// Parameter map double that keeps what the tests read back: the last enable state given for each
// parameter and the number of whole-map refreshes. It borrows the block and the window and frees
// neither. The other setters have empty bodies, so calling them leaves no trace.
class RecordingMap : public IParamMap2 {
 public:
  RecordingMap(IParamBlock2* pb, HWND hwnd) : pb_(pb), hwnd_(hwnd) {}
  HWND GetHWnd() override { return hwnd_; }
  MapID GetMapID() override { return 0; }
  ParamBlockDesc2* GetDesc() override { return pb_->GetDesc(); }
  IParamBlock2* GetParamBlock() override { return pb_; }
  void SetParamBlock(IParamBlock2* pb) override { pb_ = pb; }
  void SetThing(ReferenceTarget*) override {}
  void Invalidate() override { invalidations++; }
  // The one-parameter overload is not counted, so a test that compares invalidations sees
  // whole-map refreshes alone.
  void Invalidate(ParamID, int) override {}
  void Enable(ParamID id, BOOL on, int) override { enabled[id] = on != FALSE; }
  void SetUserDlgProc(ParamMap2UserDlgProc*) override {}
  ParamMap2UserDlgProc* GetUserDlgProc() override { return nullptr; }
  void SetTooltip(ParamID, bool, const MCHAR*, int) override {}
  void SetText(ParamID, const MCHAR*, int) override {}
  void UpdateUI(TimeValue) override {}
  // Keyed by parameter, so a later Enable replaces an earlier one. An id that is absent was never
  // enabled or disabled since the last clear, which is a different result from false.
  std::map<ParamID, bool> enabled;
  int invalidations = 0;

 private:
  IParamBlock2* pb_;
  HWND hwnd_;
};

// Joins the captions of the window's children, one per line. The newline after each caption lets a
// search end on it, so looking for "Absent1\n" does not match "Absent10".
std::string texts(HWND dlg) {
  std::string out;
  for (HWND h : win32::Children(dlg)) {
    // GetWindowTextLengthW leaves the terminator out, hence the extra element; a child without
    // text still gets a buffer of one.
    std::vector<WCHAR> buf(size_t(GetWindowTextLengthW(h)) + 1, 0);
    GetWindowTextW(h, buf.data(), int(buf.size()));
    out += MSTR(buf.data()).ToUTF8() + "\n";
  }
  return out;
}

// Reads in binary so that line ends come back as written. A file that cannot be opened gives an
// empty string, not an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Fixture with one grid, its render component and a plain window playing the rendering rollout.
// The window carries the two buttons under the ids the panel uses, and messages go straight into
// panel.DlgProc with the recording map, so no real rollout has to be open. The grid, the map and
// the windows are made anew for each test, while the interface and the driver's logs are shared by
// the whole program.
class RenderingRollout : public ::testing::Test {
 protected:
  void SetUp() override {
    ip = GetCOREInterface();
    // Quiet mode suppresses message boxes, and several tests wait for one to answer. The old value
    // is kept because the interface outlives the test, and TearDown puts it back.
    wasQuiet = ip->GetQuietMode();
    ip->SetQuietMode(FALSE);
    g = new KaloVolumeGrid(true);
    c = g->component;
    pb = g->GetParamBlock(0);
    // The place matters to the menu test: the Presets button, 60 by 16 at (200, 10) inside this
    // borderless window at (100, 200), has its lower right corner at screen (360, 226).
    rollout = CreateWindowExW(0, u"Static", u"", WS_POPUP, 100, 200, 300, 400, nullptr, nullptr, nullptr, nullptr);
    presets = CreateWindowExW(0, u"Button", u"Presets", WS_CHILD | WS_VISIBLE, 200, 10, 60, 16, rollout,
                              reinterpret_cast<HMENU>(INT_PTR(kPresetsButtonId)), nullptr, nullptr);
    volumetric = CreateWindowExW(0, u"Button", u"Volumetric Options...", WS_CHILD | WS_VISIBLE, 10, 40, 100, 16,
                                 rollout, reinterpret_cast<HMENU>(INT_PTR(kVolumetricButtonId)), nullptr, nullptr);
    map = new RecordingMap(pb, rollout);
    // The logs and the queued actions belong to the driver, not to the fixture. Entries left by an
    // earlier test would break checks such as the one for exactly one menu record.
    win32::ClearMenuLog();
    win32::ClearUserActions();
    win32::ClearCommonDialogLog();
  }
  void TearDown() override {
    // An action that a failed test never used up must go first, or it could act on the next modal
    // box that opens.
    win32::ClearUserActions();
    c->CloseRendDlg();
    // The slot holds a bare pointer. It is emptied before the map is deleted so that the
    // component, which lives a few lines longer, cannot reach a freed map.
    c->maps[RendComponentMax::kMapRendering] = nullptr;
    delete map;
    DestroyWindow(rollout);
    g->DeleteThis();
    ip->SetQuietMode(wasQuiet);
  }
  // Tells the enable state the panel last gave to the parameter of this name. The count check
  // comes first because the lookup in the return line would insert false for a missing id, and a
  // control the panel forgot would then pass for a disabled one.
  bool on(const char* name) {
    const ParamID id = paramIdByName(pb, MSTR::FromUTF8(name).data());
    EXPECT_TRUE(map->enabled.count(id)) << name;
    return map->enabled[id];
  }
  // Calls the panel's handler directly, as a button press or menu command would: the id is in the
  // low word of wParam, and the notification code and the control handle are zero.
  void command(UINT id) { panel.DlgProc(0, map, rollout, WM_COMMAND, id, 0); }
  // Picks `command` from the presets menu.
  void pick(UINT id) {
    // The menu is modal inside the call below, so the choice has to be waiting before the button
    // is pressed. Answers to file dialogs and message boxes are queued ahead of pick for the same
    // reason.
    win32::QueueMenuCommand(id);
    command(kPresetsButtonId);
  }
  // Answers the next message box with the button and keeps its text.
  void answer(int button, std::string* shown = nullptr) {
    // Runs later, while the box is up. It copies the pointer and not the string, so the caller's
    // string must still exist when the box opens. Tests check PendingUserActions for 0 afterwards
    // to prove that a box really appeared.
    win32::QueueUserAction([button, shown] {
      HWND box = win32::ModalDialog();
      // A failed assertion leaves this lambda only; the test goes on with the box unanswered and
      // the text unset.
      ASSERT_NE(box, nullptr);
      // The text is read before the click, because the click ends the box and its children with
      // it.
      if (shown) *shown = texts(box);
      win32::Click(GetDlgItem(box, button));
    });
  }

  Interface* ip = nullptr;
  BOOL wasQuiet = TRUE;
  KaloVolumeGrid* g = nullptr;
  RendComponentMax* c = nullptr;
  IParamBlock2* pb = nullptr;
  HWND rollout = nullptr, presets = nullptr, volumetric = nullptr;
  RecordingMap* map = nullptr;
  RenderingPanel panel;
  KaloTest::TempFolder dir;
};

TEST_F(RenderingRollout, AChangeOfTimeRefreshesOnlyTheRolloutsOfAnAnimatedBlock) {
  IParamBlock2* preview = c->previewBlock;
  ASSERT_NE(preview, nullptr);
  // Two maps stand over the preview block and two over the render block, so the counters show
  // which block a refresh was decided by.
  RecordingMap frameInfo(preview, rollout), input(pb, rollout), previewMap(preview, rollout), rendering(pb, rollout);
  using Slot = RendComponentMax::MapSlot;
  // The order here is the order of the numbers in every expected vector below: frame info, input,
  // preview, rendering. The first and third share the preview block, the second and fourth the
  // render block.
  const std::pair<Slot, RecordingMap*> slots[] = {{RendComponentMax::kMapFrameInfo, &frameInfo},
                                                  {RendComponentMax::kMapInput, &input},
                                                  {RendComponentMax::kMapPreview, &previewMap},
                                                  {RendComponentMax::kMapRendering, &rendering}};
  auto install = [&] {
    for (const auto& [slot, m] : slots) c->maps[slot] = m;
  };
  auto counts = [&] {
    std::vector<int> n;
    for (const auto& [slot, m] : slots) n.push_back(m->invalidations);
    return n;
  };
  install();
  // With 0 the refresh is unconditional, so each counter goes from 0 to 1. With 1, used further
  // down, a rollout is refreshed only if its block is animated.
  c->invalidateParamMaps(0);
  EXPECT_EQ(counts(), (std::vector<int>{1, 1, 1, 1})) << "every open rollout";
  c->invalidateParamMaps(1);
  EXPECT_EQ(counts(), (std::vector<int>{1, 1, 1, 1})) << "nothing is animated";
  const int tpf = ip->GetTicksPerFrame();
  AnimateOn();
  // While Animate is on, a value set away from time 0 makes a key, and that turns the render block
  // into an animated one. The preview block gets no key, which the two assertions below confirm
  // before the counts are trusted.
  pb->SetValue(paramIdByName(pb, u"surflevel_t"), 10 * tpf, 4.0f);
  AnimateOff();
  ASSERT_TRUE(pb->IsAnimated());
  ASSERT_FALSE(preview->IsAnimated());
  c->invalidateParamMaps(1);
  EXPECT_EQ(counts(), (std::vector<int>{1, 2, 1, 2})) << "the render block's rollouts only";

  // Through the grid's open panels: each change of the scene's time.
  for (const auto& [slot, m] : slots) c->maps[slot] = nullptr;
  // The slots were emptied just above so that the grid opens its own rollouts rather than finding
  // the recording maps in their place.
  g->BeginEditParams(nullptr, 0, nullptr);
  // Keeps the grid's real maps while the recording ones sit in the slots, since the closing call
  // further down needs the real ones back.
  IParamMap2* opened[5];
  for (int i = 0; i < 5; i++) opened[i] = c->maps[i];
  install();
  // Whatever time an earlier test left the scene at.
  const TimeValue before = ip->GetTime();
  // One frame on is a true change of time: the render block's two counters go from 2 to 3 and the
  // preview block's stay at 1.
  ip->SetTime(before + tpf);
  EXPECT_EQ(counts(), (std::vector<int>{1, 3, 1, 3}));
  ip->SetTime(before + tpf);
  EXPECT_EQ(counts(), (std::vector<int>{1, 3, 1, 3})) << "the same time is no change";
  // The real maps return before EndEditParams so that it closes the rollouts it opened and never
  // handles the recording maps, which are locals of this test.
  for (int i = 0; i < 5; i++) c->maps[i] = opened[i];
  g->EndEditParams(nullptr, 0, nullptr);
  // The recording maps go in once more, now with the panels closed, to show that a time change no
  // longer arrives.
  install();
  ip->SetTime(before + 2 * tpf);
  EXPECT_EQ(counts(), (std::vector<int>{1, 3, 1, 3})) << "closed panels are not told";
  // The maps live on this test's stack, so the slots must be empty before it returns; TearDown
  // still works with the component.
  for (const auto& [slot, m] : slots) c->maps[slot] = nullptr;
  ip->SetTime(before);
}

TEST_F(RenderingRollout, ControlsFollowTheRenderMode) {
  // Each row holds four inputs and the state of the floating window, then the expected controls.
  // The two mode 2 rows differ only in windowOpen, which turns the button off. In these rows stex
  // follows sarg 0, and prtsz needs both useprt and one of the mesh modes: mode 0 with useprt 1
  // leaves it off, mode 4 with useprt 1 turns it on.
  const struct {
    int mode, sarg, displacement, useprt;
    bool windowOpen;
    bool stex, displ2d, button, steps, hhfactor, ocean, mesh, prtsz;
  } cases[] = {
      {0, 0, 1, 1, false, true, true, true, true, false, false, false, false},
      {1, 2, 0, 0, false, false, false, true, true, false, false, false, false},
      {2, 1, 1, 0, false, false, true, true, true, true, false, false, false},
      {2, 1, 1, 0, true, false, true, false, true, true, false, false, false},
      {3, 0, 1, 0, false, true, true, false, true, false, false, false, false},  // isosurface
      {4, 0, 1, 1, false, true, false, false, false, false, false, true, true},
      {5, 0, 1, 0, false, true, false, false, false, false, true, true, false},
      {6, 3, 0, 1, false, false, false, false, false, false, true, true, true},
  };
  for (const auto& k : cases) {
    blockSetInt(pb, u"rendMode", k.mode);
    blockSetInt(pb, u"sarg", k.sarg);
    blockSetInt(pb, u"displacement", k.displacement);
    blockSetInt(pb, u"useprt", k.useprt);
    // Cleared for each row, so a control the panel skips in this mode fails in on() and does not
    // pass on the state left by the row before.
    map->enabled.clear();
    updateRenderingPanel(map, k.windowOpen);
    const std::string what = "mode " + std::to_string(k.mode) + (k.windowOpen ? " open" : "");
    EXPECT_EQ(on("stex"), k.stex) << what;
    EXPECT_EQ(on("displ2d"), k.displ2d) << what;
    EXPECT_EQ(IsWindowEnabled(volumetric) != FALSE, k.button) << what;
    for (const char* n : {"rendstep", "rendshadstep", "softb", "sampler"}) EXPECT_EQ(on(n), k.steps) << what << n;
    EXPECT_EQ(on("hhfactor"), k.hhfactor) << what;
    for (const char* n : {"uwglasses", "oceanlevel", "meshsubdiv"}) EXPECT_EQ(on(n), k.ocean) << what << n;
    for (const char* n : {"mbself", "smoothmesh", "useprt"}) EXPECT_EQ(on(n), k.mesh) << what << n;
    EXPECT_EQ(on("prtsz"), k.prtsz) << what;
  }
  updateRenderingPanel(nullptr, false);  // nothing without a map
}

TEST_F(RenderingRollout, ThePresetsMenuListsFilesThenTheBuiltInPresets) {
  pick(0);
  ASSERT_EQ(win32::MenuLog().size(), 1u);
  const win32::MenuRecord& m = win32::MenuLog().back();
  // The two file commands come first, then one item for each preset in group 0, the group whose
  // names are compared below.
  ASSERT_EQ(m.items.size(), 2u + size_t(c->presets.count(0)));
  EXPECT_EQ(m.items[0].text, u"Load from File...");
  EXPECT_EQ(m.items[0].id, kLoadPresetCommand);
  EXPECT_EQ(m.items[1].text, u"Save to File...");
  EXPECT_EQ(m.items[1].id, kSavePresetCommand);
  for (int i = 0; i < c->presets.count(0); i++) {
    EXPECT_EQ(MSTR(m.items[size_t(2 + i)].text.c_str()).ToUTF8(), c->presets.name(0, i));
    // The ids run on from the first one in list order, so a chosen id gives back its preset by
    // subtraction; the test of built-in presets relies on this when it picks the first id plus 1.
    EXPECT_EQ(m.items[size_t(2 + i)].id, kFirstBuiltInPresetCommand + UINT(i));
  }
  EXPECT_TRUE(m.flags & TPM_RIGHTALIGN);
  EXPECT_EQ(m.style & MNS_NOCHECK, MNS_NOCHECK);
  RECT r{};
  GetWindowRect(presets, &r);
  // With right alignment the menu's x is its right edge, so the menu hangs from the button's lower
  // right corner, (360, 226) with this fixture's windows.
  EXPECT_EQ(m.x, r.right);
  EXPECT_EQ(m.y, r.bottom);
}

TEST_F(RenderingRollout, ABuiltInPresetAsksFirst) {
  // The starting value differs from the 10 the preset sets, so both the refusal (still 1) and the
  // consent (now 10) can be seen.
  blockSetInt(pb, u"earg", 1);
  std::string question;
  answer(IDNO, &question);
  pick(kFirstBuiltInPresetCommand + 1);  // FumeFX sets earg 10
  EXPECT_NE(question.find("This will overwrite all your render settings."), std::string::npos) << question;
  EXPECT_EQ(blockInt(pb, u"earg"), 1);
  answer(IDYES);
  pick(kFirstBuiltInPresetCommand + 1);
  // Nothing pending means the second question was asked as well; consent to the first box is not
  // carried over.
  EXPECT_EQ(win32::PendingUserActions(), 0u);
  EXPECT_EQ(blockInt(pb, u"earg"), 10);
}

TEST_F(RenderingRollout, SavedPresetsLeaveTheExcludedNamesOutAndReadBackInCapitals) {
  blockSetInt(pb, u"rendstep", 42);
  // Both excluded parameters are given values, so their absence from the file comes from the
  // exclusion and not from there being nothing to write.
  pb->SetValue(paramIdByName(pb, u"rendinput"), 0, MSTR(u"/c/sim_####.zfc"));
  pb->SetValue(paramIdByName(pb, u"usrchmap"), 0, MSTR(u"2,density;"));
  const std::string path = dir.file("look.TPR");
  win32::QueueFileAnswer(MSTR::FromUTF8(path).data());
  pick(kSavePresetCommand);
  const std::string text = readFile(path);
  EXPECT_NE(text.find("REND_PRESET"), std::string::npos);
  // The leading newline ties the match to the start of a line, so a longer name that merely ends
  // in rendstep cannot satisfy it. The excluded names below are searched for in the same way.
  EXPECT_NE(text.find("\nrendstep=42"), std::string::npos);
  for (const char* excluded : {"rendinput", "usrchmap", "gpu_lightnodes", "dontshow", "dontask", "version", "animmode",
                               "play_speed", "inpoffset"})
    EXPECT_EQ(text.find(std::string("\n") + excluded + "="), std::string::npos) << excluded;
  ASSERT_FALSE(win32::CommonDialogLog().empty());
  // Loaded back: the extension in capitals is still a preset.
  blockSetInt(pb, u"rendstep", 7);
  std::string shown;
  // A load ends in a result window, which has to be answered here; the save above needed no
  // answer.
  answer(IDOK, &shown);
  win32::QueueFileAnswer(MSTR::FromUTF8(path).data());
  pick(kLoadPresetCommand);
  EXPECT_EQ(blockInt(pb, u"rendstep"), 42);
  EXPECT_NE(shown.find("The settings were successfully loaded."), std::string::npos) << shown;
  // A cancelled dialog does nothing.
  win32::QueueFileCancel();
  blockSetInt(pb, u"rendstep", 9);
  // No button answer is queued for this pick, because a cancelled file dialog must end without a
  // result window.
  pick(kLoadPresetCommand);
  EXPECT_EQ(blockInt(pb, u"rendstep"), 9);
  EXPECT_EQ(win32::PendingUserActions(), 0u);
}

TEST_F(RenderingRollout, APresetThatCannotBeWrittenIsReportedNamingTheFile) {
  // The path leads through folders this test does not create, so the write fails on opening the
  // file.
  const std::string path = dir.file("no/such/folder/look.tpr");
  std::string shown;
  answer(IDOK, &shown);
  win32::QueueFileAnswer(MSTR::FromUTF8(path).data());
  pick(kSavePresetCommand);
  EXPECT_EQ(win32::PendingUserActions(), 0u);
  // The full path is looked for, so a general failure message would not be enough.
  EXPECT_NE(shown.find(path), std::string::npos) << shown;
  // A name without a '.' is read as a render log: its error is shown.
  const std::string log = dir.file("missing_renderlog");
  answer(IDOK, &shown);
  win32::QueueFileAnswer(MSTR::FromUTF8(log).data());
  pick(kLoadPresetCommand);
  EXPECT_EQ(win32::PendingUserActions(), 0u);
  // The load fails because the file was never made. Only the missing success line is checked here,
  // together with the fact that a window was shown and answered.
  EXPECT_EQ(shown.find("successfully"), std::string::npos) << shown;
}

TEST_F(RenderingRollout, TheFloatingWindowRemembersItsPlaceAndRollouts) {
  // Its rollouts open the curve control.
  ASSERT_NE(startDisplay(), nullptr);
  // Puts the recording map in the slot of an open rendering rollout, which lets the test watch the
  // volumetric button go off and on with the floating window.
  c->maps[RendComponentMax::kMapRendering] = map;
  c->uiFlags = std::uint16_t(c->uiFlags | 0x4);  // smoke colour was open
  // Tied to the block for this one command, so that a refresh of the block's maps is counted. It
  // is untied straight after, before later steps can add to the count.
  pb->SetMap(map, 0);
  command(kVolumetricButtonId);
  EXPECT_EQ(map->invalidations, 1) << "the block's maps refresh once the window is open";
  pb->SetMap(nullptr, 0);
  HWND w = c->renderSettingsWindow;
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(c->uiFlags & RendComponentMax::kFlagVolumetricOpen);
  EXPECT_TRUE(ip->IsDialogWndRegistered(w));
  EXPECT_FALSE(IsWindowEnabled(volumetric));
  EXPECT_TRUE(GetWindowLongPtrW(w, GWL_STYLE) & WS_VISIBLE);
  std::vector<WCHAR> title(80, 0);
  GetWindowTextW(w, title.data(), 80);
  EXPECT_EQ(std::u16string(title.data()), kFloatingWindowTitle);
  IRollupWindow* page = c->floatDialog->page;
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->GetNumPanels(), 3);
  // Each rollout runs on its own procedure of the render rollouts, over the
  // module's template of that rollout (the diagram's placeholder in it).
  for (int i = 0; i < 3; i++) {
    ASSERT_NE(c->floatingMaps[i], nullptr) << i;
    auto* proc = dynamic_cast<RenderRolloutDialogProc*>(c->floatingMaps[i]->GetUserDlgProc());
    ASSERT_NE(proc, nullptr) << i;
    // The procedure found through the map and the one kept by the floating dialog must be the same
    // object, or a refresh through one would miss the other.
    EXPECT_EQ(proc, c->floatDialog->procs[i]);
    EXPECT_EQ(proc->which(), i) << "fire, smoke colour, smoke opacity";
    EXPECT_NE(GetDlgItem(c->floatingMaps[i]->GetHWnd(), RenderRolloutDialogProc::kPlaceholderItem), nullptr) << i;
    EXPECT_NE(GetDlgItem(c->floatingMaps[i]->GetHWnd(), RenderRolloutDialogProc::kResetItem), nullptr) << i;
  }
  EXPECT_NE(dynamic_cast<FireRolloutDialogProc*>(c->floatDialog->procs[0]), nullptr);
  EXPECT_NE(dynamic_cast<SmokeColorRolloutDialogProc*>(c->floatDialog->procs[1]), nullptr);
  EXPECT_NE(dynamic_cast<SmokeOpacityRolloutDialogProc*>(c->floatDialog->procs[2]), nullptr);
  EXPECT_EQ(page->GetPanelTitle(0), MSTR(u"Fire"));
  EXPECT_EQ(page->GetPanelTitle(1), MSTR(u"Smoke color"));
  EXPECT_EQ(page->GetPanelTitle(2), MSTR(u"Smoke opacity"));
  // The open state comes from uiFlags: bit 0x4, set above, opens smoke colour, while fire has bit
  // 0x2 and starts closed.
  EXPECT_FALSE(page->IsPanelOpen(0));
  EXPECT_TRUE(page->IsPanelOpen(1));
  EXPECT_EQ(c->floatDialog->dialog->GetPageTitle(0), MSTR(kFloatingPageTitle));
  RECT r{};
  GetWindowRect(w, &r);
  // No place has been remembered yet, so this is the window's first position; after the move below
  // it reopens at (321, 123) instead.
  EXPECT_EQ(r.left, 200);
  EXPECT_EQ(r.top, 200);
  c->OpenRendDlg();  // open already: the same window
  EXPECT_EQ(c->renderSettingsWindow, w);
  // Width fixed at 466.
  MINMAXINFO info{};
  SendMessageW(w, WM_GETMINMAXINFO, 0, LPARAM(&info));
  // An equal smallest and largest width means that dragging the border cannot change the width.
  EXPECT_EQ(info.ptMinTrackSize.x, 466);
  EXPECT_EQ(info.ptMaxTrackSize.x, 466);

  // The user moves it, opens fire and collapses smoke colour; the panels
  // close (the grid deselected) and open again.
  SetWindowPos(w, nullptr, 321, 123, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  page->SetPanelOpen(0, TRUE);
  page->SetPanelOpen(1, FALSE);
  c->CloseRendDlg();
  EXPECT_EQ(c->renderSettingsWindow, nullptr);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(ip->IsDialogWndRegistered(w));
  EXPECT_TRUE(IsWindowEnabled(volumetric));
  EXPECT_TRUE(c->uiFlags & RendComponentMax::kFlagVolumetricOpen) << "remembered";
  // The mask 0xE takes in the bits 0x2, 0x4 and 0x8. Opening fire sets 0x2 and collapsing smoke
  // colour clears 0x4, so the starting 0x4 has become 0x2.
  EXPECT_EQ(c->uiFlags & 0xE, 0x2);
  // The window's own flag survived CloseRendDlg, so opening the rollouts brings the window back
  // without the button being pressed.
  c->openRollouts(ip);
  c->maps[RendComponentMax::kMapRendering] = map;
  ASSERT_NE(c->renderSettingsWindow, nullptr);
  GetWindowRect(c->renderSettingsWindow, &r);
  EXPECT_EQ(r.left, 321);
  EXPECT_EQ(r.top, 123);
  EXPECT_TRUE(c->floatDialog->page->IsPanelOpen(0));
  EXPECT_FALSE(c->floatDialog->page->IsPanelOpen(1));
  // The command panel's rollouts closing take the window with them.
  c->maps[RendComponentMax::kMapRendering] = nullptr;
  // Closing by way of the rollouts keeps the open flag, unlike the WM_CLOSE sent by the user
  // further down. That difference decides whether the window returns with the next openRollouts.
  c->closeRollouts();
  EXPECT_EQ(c->renderSettingsWindow, nullptr);
  EXPECT_TRUE(c->uiFlags & RendComponentMax::kFlagVolumetricOpen);
  c->openRollouts(ip);
  ASSERT_NE(c->renderSettingsWindow, nullptr);
  // The user closes it: forgotten.
  SendMessageW(c->renderSettingsWindow, WM_CLOSE, 0, 0);
  EXPECT_EQ(c->renderSettingsWindow, nullptr);
  EXPECT_FALSE(c->uiFlags & RendComponentMax::kFlagVolumetricOpen);
  c->openRollouts(ip);
  EXPECT_EQ(c->renderSettingsWindow, nullptr);
}

// The floating rollouts' curve editors take their ranges from the frame
// when the component asks (a frame was loaded).
TEST_F(RenderingRollout, TheFloatingCurveEditorsTakeTheirRangesFromTheFrame) {
  ASSERT_NE(startDisplay(), nullptr);
  TorvinFrame::TorvinFrameData frame;
  frame.setResolution(4, 4, 4);
  std::vector<float> v(64);
  // A rising ramp over the 4 x 4 x 4 = 64 voxels, so the smallest value is the first, 0.5, and the
  // largest the last, 0.5 + 63 * 0.25 = 16.25.
  for (size_t i = 0; i < v.size(); i++) v[i] = 0.5f + float(i) * 0.25f;
  ASSERT_TRUE(frame.storeChannel(1, v));
  // Channel 1 drives the opacity diagram from here on, the same channel the ramp was stored in;
  // with another one the range would not be the ramp's.
  c->setValue("targ", 0, 1);
  c->OpenRendDlg();
  ASSERT_NE(c->floatDialog, nullptr);
  auto* opacity = dynamic_cast<RenderRolloutDialogProc*>(c->floatDialog->procs[2]);
  ASSERT_NE(opacity, nullptr);
  ASSERT_NE(opacity->control(), nullptr) << "the rollout shows its curve control";
  EXPECT_TRUE(opacity->control()->getLook().domainEmpty()) << "no frame yet";
  // The component is lent a pointer to a local frame. It must be set back to null before this test
  // returns, as the grid is deleted later, in TearDown.
  c->frame = &frame;
  c->refreshCurveRanges();
  EXPECT_FLOAT_EQ(opacity->control()->getLook().domain[0], 0.5f);
  EXPECT_FLOAT_EQ(opacity->control()->getLook().domain[1], 0.5f + 63 * 0.25f);
  c->frame = nullptr;
  c->CloseRendDlg();
  c->refreshCurveRanges();  // without the window: nothing to refresh
}

TEST_F(RenderingRollout, OpeningTheRolloutAppliesTheRenderModeAndWithoutAGridNothingHappens) {
  blockSetInt(pb, u"rendMode", 4);
  // Set to 0 so that the 1 read below can only come from opening the rollout in mode 4.
  blockSetInt(pb, u"mesher", 0);
  panel.DlgProc(0, map, rollout, WM_INITDIALOG, 0, 0);
  EXPECT_EQ(blockInt(pb, u"mesher"), 1);
  EXPECT_FALSE(IsWindowEnabled(volumetric));
  // A block of the same description but without an owner, so the panel has no way from it to a
  // grid.
  IParamBlock2* loose = CreateParameterBlock2(pb->GetDesc(), nullptr);
  RecordingMap ownerless(loose, rollout);
  win32::ClearMenuLog();
  panel.DlgProc(0, &ownerless, rollout, WM_COMMAND, kPresetsButtonId, 0);
  // Not even the menu opens: the command ends before any choice could be offered.
  EXPECT_TRUE(win32::MenuLog().empty());
  loose->DeleteThis();
}

// The window after a load: the file, the outcome, a log's nodes (the set
// ones and the skipped ones, each once, under their headings), the OK
// button centred below them; the next one opens where the user left it.
TEST_F(RenderingRollout, TheLoadResultListsALogsNodesAndOpensWhereTheLastOneWasLeft) {
  // A second grid, placed in the scene under a name the log uses. The log's settings are expected
  // here and not in the grid whose rollout starts the load.
  auto* other = new KaloVolumeGrid(true);
  INode* node = new INode();
  node->SetObjectRef(other);
  node->SetName(u"Grid001");
  ip->GetRootNode()->AttachChild(node, FALSE);
  IParamBlock2* otherPb = other->GetParamBlock(0);
  // Three sections over two frames: Grid001 appears in both F0 and F1 and must still be listed
  // once, and Ghost has no node in the scene, so it goes under the skipped heading.
  const std::string log = dir.write("scene.rlog",
                                    "_____________________F0\nGrid001\nrendstep=31\n_____________________F0\nGhost\n"
                                    "rendstep=5\n_____________________F1\nGrid001\nrendstep=31\n");
  struct Row {
    std::string text;
    RECT r;
  };
  std::vector<Row> rows;
  RECT ok{}, client{}, first{}, second{};
  std::u16string caption(64, u'\0');
  // Captures by reference, which works because the box opens and is answered inside the pick
  // below, while all these locals still exist.
  win32::QueueUserAction([&] {
    HWND box = win32::ModalDialog();
    ASSERT_NE(box, nullptr);
    // Cut to the length returned, which drops the terminator and the unused part of the 64
    // characters.
    caption.resize(size_t(GetWindowTextW(box, caption.data(), int(caption.size()))));
    GetClientRect(box, &client);
    for (HWND h : win32::Children(box)) {
      std::vector<WCHAR> buf(size_t(GetWindowTextLengthW(h)) + 1, 0);
      GetWindowTextW(h, buf.data(), int(buf.size()));
      Row row{MSTR(buf.data()).ToUTF8(), {}};
      GetWindowRect(h, &row.r);
      // A RECT is passed as its two corner points, turning screen coordinates into the box's own
      // so that they can be compared with its client area.
      MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&row.r), 2);
      if (GetDlgCtrlID(h) == IDOK)
        ok = row.r;
      else
        rows.push_back(row);
    }
    GetWindowRect(box, &first);
    SetWindowPos(box, nullptr, 321, 123, 0, 0, SWP_NOSIZE | SWP_NOZORDER);  // the user moves it
    win32::Click(GetDlgItem(box, IDOK));
  });
  win32::QueueFileAnswer(MSTR::FromUTF8(log).data());
  pick(kLoadPresetCommand);
  EXPECT_EQ(win32::PendingUserActions(), 0u);
  EXPECT_EQ(blockInt(otherPb, u"rendstep"), 31);
  EXPECT_EQ(MSTR(caption.c_str()).ToUTF8(), "KaloVolumeGrid: Render log");
  std::vector<std::string> texts;
  for (const Row& r : rows) texts.push_back(r.text);
  const std::vector<std::string> expected{"Render log: " + log,         "The settings were successfully loaded.",
                                          "Settings set on:",           "Grid001",
                                          "Not in the scene, skipped:", "Ghost"};
  // An assertion and not an expectation, because the layout checks index up to rows[5]. The rows
  // are 0 file, 1 outcome, 2 and 4 headings, 3 and 5 the nodes beneath them.
  ASSERT_EQ(texts, expected);
  for (size_t i = 1; i < rows.size(); i++) EXPECT_LT(rows[i - 1].r.bottom, rows[i].r.bottom) << "rows go down";
  EXPECT_GT(rows[3].r.left, rows[2].r.left) << "a node sits under its heading";
  EXPECT_EQ(rows[5].r.left, rows[3].r.left);
  EXPECT_EQ(rows[2].r.left, rows[0].r.left);
  EXPECT_GT(rows[0].r.left, 0);
  EXPECT_LT(rows.back().r.bottom, ok.top) << "OK below the rows";
  EXPECT_LE(ok.bottom, client.bottom) << "the window holds its rows and button";
  // One pixel of difference is allowed, since an odd amount of free space cannot be split evenly.
  EXPECT_NEAR(ok.left - client.left, client.right - ok.right, 1) << "OK centred";

  // A preset that cannot be read: its error, no success line; it opens
  // where the first was left.
  std::string shown;
  win32::QueueUserAction([&] {
    HWND box = win32::ModalDialog();
    ASSERT_NE(box, nullptr);
    // Qualified by namespace because the local vector named texts hides the function here.
    shown = KaloVolumeGridPlugin::texts(box);
    GetWindowRect(box, &second);
    win32::Click(GetDlgItem(box, IDOK));
  });
  const std::string missing = dir.file("missing.tpr");
  win32::QueueFileAnswer(MSTR::FromUTF8(missing).data());
  pick(kLoadPresetCommand);
  EXPECT_EQ(win32::PendingUserActions(), 0u);
  EXPECT_NE(shown.find("Render preset: " + missing), std::string::npos) << shown;
  EXPECT_NE(shown.find("Can't open the file"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("successfully"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Settings set on"), std::string::npos) << shown;
  EXPECT_EQ(second.left, 321);
  EXPECT_EQ(second.top, 123);
  // The remembered place is tied to the rollout window it was left under, stored as an integer
  // made from the handle.
  EXPECT_EQ(c->presetResultPlace.owner, std::int64_t(reinterpret_cast<std::intptr_t>(rollout)));
  // The scene is shared with the other tests, so the node is taken out of it again.
  node->Delete(0, 0);
}

// A log naming many nodes lists the first ones and counts the rest.
TEST_F(RenderingRollout, TheLoadResultCountsTheNodesItDoesNotList) {
  std::string text;
  // Three names more than the window lists, numbered from 0. If the limit were 10, there would be
  // Absent0 to Absent12: Absent9 is the last one shown, Absent10 the first left out, and the
  // remainder is 3.
  for (int i = 0; i < kPresetResultNamesShown + 3; i++)
    text += "_____________________F0\nAbsent" + std::to_string(i) + "\nrendstep=2\n";
  const std::string log = dir.write("many.rlog", text);
  std::string shown;
  answer(IDOK, &shown);
  win32::QueueFileAnswer(MSTR::FromUTF8(log).data());
  pick(kLoadPresetCommand);
  EXPECT_NE(shown.find("Absent" + std::to_string(kPresetResultNamesShown - 1) + "\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Absent" + std::to_string(kPresetResultNamesShown) + "\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("... and 3 more"), std::string::npos) << shown;
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
