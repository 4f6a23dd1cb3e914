// The host side: the rollout's file button and list, the file dialog, the
// list selection, the editor notifications and the fixed answers.
#include "hostentry/assetrecorder.h"
#include "klmatmtl.h"

#include <gtest/gtest.h>

#include "browser.h"
#include "kalotest/runtimepaths.h"
#include "klmattesting.h"
#include "max/core/hold.h"
#include "max/ui/hostdriver.h"
#include "win32/driver.h"
#include "win32/ui.h"

using namespace KaloKLmat;
using namespace KLmatTesting;

namespace {

// An unset string parameter comes back as null; it is turned into a visible word here, so that a
// failed comparison prints "<unset>" instead of building a string from null.
std::string utf8(const MCHAR* s) { return s ? MSTR(s).ToUTF8() : std::string("<unset>"); }

// Each test gets its own three files and one material made through the class descriptor. The order
// of the members matters: `libraries` is declared first, so it is set up before the material
// exists and destroyed after TearDown has deleted it. Its destructor expects that no material
// still lives, so a test that makes a further material must delete it itself.
class KLmatMaterial : public ::testing::Test {
 protected:
  void SetUp() override {
    first = writeMaterials(dir, "first.klmat",
                           {material("Alpha", KLmat::Kind::diffuse), material("Beta", KLmat::Kind::metal),
                            material("Gamma", KLmat::Kind::glass)});
    second = writeMaterials(dir, "second.klmat", {material("Zeta", KLmat::Kind::mirror)});
    empty = writeMaterials(dir, "empty.klmat", {});
    m = static_cast<TolmatMaterial*>(tolmatClassDesc().Create(FALSE));
    pb = m->GetParamBlock(0);
  }
  // The dialog goes before the material it was made from, and the undo history is emptied last, so
  // that no records of this test are left for the next one. A test may end with the rollout open
  // or closed.
  void TearDown() override {
    closeRollout();
    m->DeleteMe();
    theHold.ClearUndoHistory();
  }
  // The parameter map is asked for only after CreateParamDlg, as its window is what the other
  // helpers search for controls. A failed ASSERT here leaves only this helper, not the test that
  // called it.
  void openRollout() {
    dlg = m->CreateParamDlg(imp.GetMtlEditorWindow(), &imp);
    ASSERT_NE(dlg, nullptr);
    ASSERT_NE(pb->GetMap(0), nullptr);
    rollout = pb->GetMap(0)->GetHWnd();
  }
  // May be called repeatedly: the pointers are cleared, so the call in TearDown does nothing after
  // a test has closed the rollout itself.
  void closeRollout() {
    if (dlg) dlg->DeleteThis();
    dlg = nullptr;
    rollout = nullptr;
  }
  // Reads the list box itself and not the material's names(), so that tests can compare the two.
  // LB_GETTEXT takes no buffer size, so a name must fit in 1023 characters and the terminator.
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    HWND list = GetDlgItem(rollout, kMaterialList);
    for (LRESULT i = 0, n = SendMessageW(list, LB_GETCOUNT, 0, 0); i < n; i++) {
      char16_t text[1024] = {};
      SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      out.push_back(MSTR(text).ToUTF8());
    }
    return out;
  }
  // LB_ERR when no line is selected.
  LRESULT selection() { return SendMessageW(GetDlgItem(rollout, kMaterialList), LB_GETCURSEL, 0, 0); }
  std::string buttonText() {
    char16_t text[512] = {};
    GetWindowTextW(GetDlgItem(rollout, kFileButton), text, 512);
    return MSTR(text).ToUTF8();
  }
  // LB_SETCURSEL does not notify the parent window, so the LBN_SELCHANGE that a user's click would
  // cause is sent by hand. Without it the rollout would not hear of the choice.
  void pick(int index) {
    HWND list = GetDlgItem(rollout, kMaterialList);
    SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageW(rollout, WM_COMMAND, MAKEWPARAM(kMaterialList, LBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
  }
  // These write to the parameter block, not through the material's methods, so the tests also show
  // that the material and its rollout follow the block.
  void setFile(const std::string& path) { pb->SetValue(kFileName, 0, MSTR::FromUTF8(path).data()); }
  void setName(const std::string& name) { pb->SetValue(kMatName, 0, MSTR::FromUTF8(name).data()); }

  ProcessLibraries libraries{KALO_MTLKLMAT_DIR};
  KaloTest::TempFolder dir;
  std::string first, second, empty;
  TolmatMaterial* m = nullptr;
  IParamBlock2* pb = nullptr;
  RecordingMtlParams imp;
  ParamDlg* dlg = nullptr;
  HWND rollout = nullptr;
};

}  // namespace

// Both kinds of separator count, and the last one of either kind decides: "/a\b/c\d.klmat" gives
// "d.klmat". A path without a separator gets the same "File..." as an empty or null one, even if
// it is a file name such as "car.klmat".
TEST(KLmatButtonText, TheFileNameAfterTheLastSeparator) {
  EXPECT_EQ(fileButtonText(u"C:\\mats\\car.klmat"), u"car.klmat");
  EXPECT_EQ(fileButtonText(u"/home/u/mats/car.klmat"), u"car.klmat");
  EXPECT_EQ(fileButtonText(u"/a\\b/c\\d.klmat"), u"d.klmat");
  EXPECT_EQ(fileButtonText(u"car.klmat"), u"File...");
  EXPECT_EQ(fileButtonText(u""), u"File...");
  EXPECT_EQ(fileButtonText(nullptr), u"File...");
}

// Opening the rollout fills the list from the file and looks the stored name up in it: "Gamma" is
// the third entry, so index 2. The rollout is closed before each parameter change, so every part
// tests a fresh opening.
TEST_F(KLmatMaterial, RolloutSelectsTheStoredNameOrTheFirst) {
  setFile(first);
  setName("Gamma");
  openRollout();
  EXPECT_EQ(listed(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  EXPECT_EQ(selection(), 2);
  EXPECT_EQ(utf8(pb->GetStr(kMatName)), "Gamma");
  EXPECT_EQ(buttonText(), "first.klmat");
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(rollout, kOpenEditorButton)));
  EXPECT_EQ(m->names().count(), 3);
  closeRollout();
  // A name the file lacks (or one of another case): the first is chosen
  // and stored.
  setName("gamma");
  openRollout();
  EXPECT_EQ(selection(), 0);
  EXPECT_EQ(utf8(pb->GetStr(kMatName)), "Alpha");
  closeRollout();
  // A file without materials: an empty list, the name kept.
  setFile(empty);
  openRollout();
  // With nothing to choose there is no first entry to fall back on, so "Alpha" stays from the step
  // before although this file does not hold it.
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(selection(), LB_ERR);
  EXPECT_EQ(utf8(pb->GetStr(kMatName)), "Alpha");
}

// Each answer is queued before the click, because the click itself opens the dialog and takes the
// answer.
TEST_F(KLmatMaterial, TheFileButtonChoosesAFile) {
  setFile(first);
  setName("Beta");
  openRollout();
  // Cancelled: nothing changes.
  win32::QueueFileCancel();
  win32::Click(GetDlgItem(rollout, kFileButton));
  EXPECT_EQ(utf8(pb->GetStr(kFileName)), first);
  // The same file in other letters: nothing changes, not even the list.
  std::string upper = first;
  // Where file names are case-sensitive, a reload from the upper-case path would find no file, so
  // the kept path, name and selection show that the answer was dropped.
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  win32::QueueFileAnswer(MSTR::FromUTF8(upper).data());
  win32::Click(GetDlgItem(rollout, kFileButton));
  EXPECT_EQ(utf8(pb->GetStr(kFileName)), first);
  EXPECT_EQ(utf8(pb->GetStr(kMatName)), "Beta");
  EXPECT_EQ(selection(), 1);
  // Another file: its list, its first material, its name on the button.
  win32::QueueFileAnswer(MSTR::FromUTF8(second).data());
  win32::Click(GetDlgItem(rollout, kFileButton));
  EXPECT_EQ(utf8(pb->GetStr(kFileName)), second);
  // "Beta" is not in the second file, so the rule of the rollout's opening applies here too: the
  // first entry, "Zeta", is chosen and stored.
  EXPECT_EQ(listed(), std::vector<std::string>{"Zeta"});
  EXPECT_EQ(utf8(pb->GetStr(kMatName)), "Zeta");
  EXPECT_EQ(buttonText(), "second.klmat");
  // The material's own copies of the two strings must agree with the parameter block.
  EXPECT_STREQ(m->fileName().ptr(), second.c_str());
  EXPECT_STREQ(m->materialName().ptr(), "Zeta");
  // The dialog began at the current file, with its preview panel.
  const auto& log = win32::CommonDialogLog();
  ASSERT_FALSE(log.empty());
  // The last log entry is the dialog that chose the second file. It opened while the first was
  // still stored, hence that path.
  EXPECT_EQ(MSTR(log.back().initialFile.c_str()).ToUTF8(), first);
  EXPECT_EQ(log.back().flags, 0x880860u);
}

// No name is stored at first, so opening the rollout selects "Alpha", and picking index 1 is a
// real change.
TEST_F(KLmatMaterial, TheListSelectionIsTheName) {
  setFile(first);
  openRollout();
  pick(1);
  EXPECT_EQ(utf8(pb->GetStr(kMatName)), "Beta");
  EXPECT_STREQ(m->materialName().ptr(), "Beta");
  // Clearing the selection shows up in two ways: the block holds an empty string, while
  // materialName() has a null pointer.
  m->selectMaterial(-1);
  EXPECT_EQ(utf8(pb->GetStr(kMatName)), "");
  EXPECT_EQ(m->materialName().ptr(), nullptr);
  m->selectMaterial(7);  // past the list: nothing
  EXPECT_EQ(utf8(pb->GetStr(kMatName)), "");
  // The button follows the parameter whoever sets it.
  setFile(second);
  EXPECT_EQ(buttonText(), "second.klmat");
  pb->SetValue(kFileName, 0, u"");
  EXPECT_EQ(buttonText(), "File...");
}

// A rename replaces the entry in its place, so "Bravo" keeps index 1, and the name parameter
// changes only if the renamed entry is the selected one. Additions go to the end. names() must
// change in step with the list box.
TEST_F(KLmatMaterial, EditorNotificationsKeepTheListAndTheName) {
  setFile(first);
  setName("Beta");
  openRollout();
  m->onMaterialNameChanged(u"Beta", u"Bravo");
  EXPECT_EQ(listed(), (std::vector<std::string>{"Alpha", "Bravo", "Gamma"}));
  EXPECT_EQ(utf8(pb->GetStr(kMatName)), "Bravo");
  EXPECT_EQ(selection(), 1);
  m->onMaterialNameChanged(u"Alpha", u"Able");  // not the selected one
  EXPECT_EQ(utf8(pb->GetStr(kMatName)), "Bravo");
  m->onMaterialNameChanged(u"Nobody", u"X");
  m->onMaterialAdded(u"Delta");
  m->onMaterialAdded(u"Delta");  // present: nothing
  EXPECT_EQ(listed(), (std::vector<std::string>{"Able", "Bravo", "Gamma", "Delta"}));
  EXPECT_STREQ(m->names()[3].ptr(), "Delta");
  // The selected entry is removed from index 1, so the selection moves to the one before it, and
  // the name parameter follows to "Able".
  m->onMaterialRemoved(u"Bravo");
  EXPECT_EQ(listed(), (std::vector<std::string>{"Able", "Gamma", "Delta"}));
  EXPECT_EQ(selection(), 0);  // max(1 - 1, 0)
  EXPECT_EQ(utf8(pb->GetStr(kMatName)), "Able");
  EXPECT_STREQ(m->names()[1].ptr(), "Gamma");
  // The editor saved the material under another file: the name stays.
  m->onMaterialFileSaved(MSTR::FromUTF8(second).data());
  EXPECT_EQ(utf8(pb->GetStr(kFileName)), second);
  EXPECT_EQ(listed(), std::vector<std::string>{"Zeta"});
  closeRollout();
  // With the rollout closed the notifications do nothing.
  m->onMaterialAdded(u"Echo");
  m->onMaterialRemoved(u"Zeta");
  // The count is asserted first, because the next line indexes the array. names() still holds what
  // the second file gave after the rollout is gone.
  ASSERT_EQ(m->names().count(), 1);
  EXPECT_STREQ(m->names()[0].ptr(), "Zeta");
}

// Validity is one tick long from whatever time is asked, with or without a file: 4800 gives 4800
// to 4801. GetReference answers the parameter block for indices 0 to 2 although NumRefs is 1.
TEST_F(KLmatMaterial, FixedAnswers) {
  EXPECT_EQ(m->Validity(0).Start(), 0);
  EXPECT_EQ(m->Validity(0).End(), 1);
  EXPECT_EQ(m->Validity(4800).End(), 4801);
  setFile(first);
  EXPECT_EQ(m->Validity(160).Start(), 160);
  EXPECT_EQ(m->Validity(160).End(), 161);
  for (int i = 0; i < 3; i++) EXPECT_EQ(m->GetReference(i), pb);
  EXPECT_EQ(m->NumRefs(), 1);
  EXPECT_EQ(m->NumSubs(), 1);
  EXPECT_EQ(m->SubAnimName(0), MSTR(u"Parameters"));
  // The cast to KRenderMtl comes before the one to void*, since a base class part may lie at
  // another address than the whole object.
  EXPECT_EQ(m->GetInterface(0x13072005), static_cast<void*>(static_cast<KUtils::KRenderMtl*>(m)));
  EXPECT_EQ(m->GetDiffuse(), Color(0.5f, 0.5f, 0.5f));
  EXPECT_EQ(m->ClassID(), Class_ID(0x1a0c7281, 0x786d17b8));
  MSTR name;
  m->GetClassName(name);
  EXPECT_EQ(name, MSTR(u"KaloKLmatMtl"));
  // A clone names the same file and material.
  setName("Beta");
  RemapDir& remap = NewDefaultRemapDir();
  auto* copy = static_cast<TolmatMaterial*>(m->Clone(remap));
  remap.DeleteThis();
  EXPECT_EQ(utf8(copy->GetParamBlock(0)->GetStr(kFileName)), first);
  EXPECT_EQ(utf8(copy->GetParamBlock(0)->GetStr(kMatName)), "Beta");
  // The clone is a material too, and must be gone before the fixture's libraries are reset.
  copy->DeleteMe();
}

// Without a file name nothing is reported. With one, the plain callback receives the path itself,
// while the accessor flag makes the material hand over an accessor instead, so the recorder's
// `paths` stays empty. Both ways report type 7.
TEST_F(KLmatMaterial, TheFileIsAnAssetOfTheScene) {
  struct Recorder : AssetEnumCallback {
    void RecordAsset(const MCHAR* path, int type) override { assets.push_back({MSTR(path).ToUTF8(), type}); }
    std::vector<std::pair<std::string, int>> assets;
  };
  Recorder none;
  m->EnumAuxFiles(none, 0);
  EXPECT_TRUE(none.assets.empty());
  setFile(first);
  Recorder one;
  m->EnumAuxFiles(one, 0);
  ASSERT_EQ(one.assets.size(), 1u);
  EXPECT_EQ(one.assets[0].first, first);
  EXPECT_EQ(one.assets[0].second, 7);
  // The tracker's accessor re-paths the file.
  KaloHostEntry::testing::AssetRecorder tracker;
  tracker.repathTo = MSTR::FromUTF8(second);
  m->EnumAuxFiles(tracker, FILE_ENUM_ACCESSOR_INTERFACE);
  ASSERT_EQ(tracker.accessors.size(), 1u);
  EXPECT_TRUE(tracker.paths.empty());
  // The accessor was recorded with the old path; the new one is then found in the parameter block,
  // so the re-pathing reached the material and not just the recorder.
  EXPECT_EQ(tracker.accessors[0].file.ToUTF8(), first);
  EXPECT_EQ(tracker.accessors[0].type, 7);
  EXPECT_EQ(MSTR(m->GetParamBlock(0)->GetStr(0, 0)).ToUTF8(), second);
}
