// The helper's three rollouts: what opens and closes, the shade-map
// rollout's controls as the mode allows them, and its two buttons.
#include <gtest/gtest.h>

#include <string>

#include "excludedialog_testing.h"
#include "max/core/interface.h"
#include "max/params/iparamm2.h"
#include "max/scene/inode.h"
#include "max/scene/triobject.h"
#include "max/ui/hostdriver.h"
#include "stereoscopic.h"
#include "win32/commdlg.h"
#include "win32/driver.h"
#include "win32/ui.h"

namespace KaloStereoscopic {
namespace {

// A helper whose rollouts are open, closed and deleted at the end.
struct Editing {
  // Create hands back an untyped pointer, so it is first cast to the Animatable base and only then
  // down to the helper; a direct cast would skip any pointer adjustment between the two. This
  // member must stay ahead of the block below, whose initializer calls through it.
  StereoscopicHelper* h = static_cast<StereoscopicHelper*>(static_cast<Animatable*>(helperClassDesc()->Create(FALSE)));
  IParamBlock2* pb = h->GetParamBlock(0);
  explicit Editing(int mode = 0) {
    // The mode is set before the rollouts open, so the controls' first state comes from the
    // opening itself and not from a later change of the parameter.
    pb->SetValue(kShadeMapMode, 0, mode);
    h->BeginEditParams(GetCOREInterfaceCreate(), 0, nullptr);
  }
  ~Editing() {
    // The rollouts are closed while the helper still exists; only then is it deleted.
    h->EndEditParams(GetCOREInterfaceCreate(), 0, nullptr);
    h->DeleteMe();
  }
  // A missing rollout or control records a failure as well as returning false, so a caller that
  // expects a disabled control cannot pass just because the control isn't there.
  bool enabled(int map, int control) {
    IParamMap2* m = h->rollout(map);
    HWND c = m ? GetDlgItem(m->GetHWnd(), control) : nullptr;
    EXPECT_NE(c, nullptr) << "control " << control;
    return c && IsWindowEnabled(c);
  }
  // Calls the rollout's procedure directly and returns its answer. The control id goes in the low
  // word and the notification code in the high one: 1009 with CBN_SELCHANGE (1) gives 0x103F1.
  INT_PTR command(int control, UINT code) {
    IParamMap2* m = h->rollout(1);
    ParamMap2UserDlgProc* proc = m ? m->GetUserDlgProc() : nullptr;
    EXPECT_NE(proc, nullptr);
    return proc ? proc->DlgProc(0, m, m->GetHWnd(), WM_COMMAND, WPARAM(control) | (WPARAM(code) << 16), 0) : 0;
  }
};

TEST(StereoscopicRollouts, ThreeRolloutsOpenAndCloseWithTheEditing) {
  // Counts are compared with this starting value, so rollups already in the panel don't matter.
  const std::size_t before = hostdriver::CommandPanelRollups().size();
  {
    Editing e;
    ASSERT_NE(e.h->rollout(0), nullptr);
    ASSERT_NE(e.h->rollout(1), nullptr);
    ASSERT_NE(e.h->rollout(2), nullptr);
    EXPECT_EQ(hostdriver::CommandPanelRollups().size(), before + 3);
    // The main and shade-map rollouts have the procedure, the generated
    // pole-merging rollout none; its spinners carry the generated ids.
    EXPECT_NE(e.h->rollout(0)->GetUserDlgProc(), nullptr);
    EXPECT_EQ(e.h->rollout(1)->GetUserDlgProc(), e.h->rollout(0)->GetUserDlgProc());
    EXPECT_EQ(e.h->rollout(2)->GetUserDlgProc(), nullptr);
    for (int id : {100, 101, 102, 103}) EXPECT_NE(GetDlgItem(e.h->rollout(2)->GetHWnd(), id), nullptr) << id;
    for (int id : {1003, 1016, 1017, 1005, 1020, 1007, 1010, 1008, 1004, 1012, 1011})
      EXPECT_NE(GetDlgItem(e.h->rollout(0)->GetHWnd(), id), nullptr) << id;
    // Opening again while open opens nothing more.
    e.h->BeginEditParams(GetCOREInterfaceCreate(), 0, nullptr);
    EXPECT_EQ(hostdriver::CommandPanelRollups().size(), before + 3);
  }
  // The inner block has ended, so the destructor of Editing has already closed the rollouts.
  EXPECT_EQ(hostdriver::CommandPanelRollups().size(), before);
}

TEST(StereoscopicRollouts, TheShadeMapControlsFollowTheMode) {
  // The expected state of the controls in each mode. The file flag stands for two controls, 1024
  // and 1106.
  struct Case {
    int mode;
    bool exclude, thresh, browse, file, floats, sensitivity;
  } const cases[] = {
      {0, false, false, false, false, false, false},
      {1, false, false, true, true, true, false},
      {2, true, true, true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    auto check = [&](Editing& e) {
      EXPECT_EQ(e.enabled(1, 1402), c.exclude) << "Exclude...";
      EXPECT_EQ(e.enabled(1, 1023), c.thresh) << "reuse thresh.";
      EXPECT_EQ(e.enabled(1, 1401), c.browse) << "Browse";
      EXPECT_EQ(e.enabled(1, 1024), c.file) << "shademap file";
      EXPECT_EQ(e.enabled(1, 1106), c.file) << "the file's edit";
      EXPECT_EQ(e.enabled(1, 1014), c.floats) << "32 bit colors";
      EXPECT_EQ(e.enabled(1, 1018), c.sensitivity) << "depth sensitivity";
      EXPECT_TRUE(e.enabled(1, 1011)) << "klst compression is never touched";
      EXPECT_TRUE(e.enabled(1, 1009)) << "the mode itself";
    };
    {
      // Opened in the mode.
      Editing e(c.mode);
      check(e);
    }
    {
      // The mode changed from another while open.
      Editing e((c.mode + 1) % 3);
      e.pb->SetValue(kShadeMapMode, 0, c.mode);
      check(e);
      // Controls set the other way round: the combo box's selection change
      // puts them right again.
      IParamMap2* m = e.h->rollout(1);
      // Four controls are inverted as windows by id, the rest through their parameters in the map.
      // With each one wrong beforehand, a handler that skipped one would fail the check.
      const std::pair<int, bool> controls[] = {{1402, c.exclude}, {1023, c.thresh}, {1401, c.browse}, {1024, c.file}};
      for (const auto& [id, on] : controls) EnableWindow(GetDlgItem(m->GetHWnd(), id), on ? FALSE : TRUE);
      m->Enable(kShadeMapFile, c.file ? FALSE : TRUE);
      m->Enable(kFloatOutput, c.floats ? FALSE : TRUE);
      m->Enable(kDepthSensitivity, c.sensitivity ? FALSE : TRUE);
      // The mode parameter keeps its value here, so the handler has to restore the states from the
      // current mode.
      EXPECT_EQ(e.command(1009, CBN_SELCHANGE), TRUE);
      check(e);
    }
  }
}

TEST(StereoscopicRollouts, BrowseChoosesTheShadeMapFile) {
  Editing e(1);
  win32::ClearCommonDialogLog();
  e.pb->SetValue(kShadeMapFile, 0, u"D:\\maps\\old.klsm");
  // The answer is queued before the click, because the command returns only after the dialog is
  // done.
  win32::QueueFileAnswer(u"D:\\maps\\shot.klst");
  EXPECT_EQ(e.command(1401, BN_CLICKED), TRUE);
  ASSERT_EQ(win32::CommonDialogLog().size(), 1u);
  const win32::CommonDialogRecord& r = win32::CommonDialogLog()[0];
  EXPECT_EQ(r.kind, win32::CommonDialogRecord::Open);
  EXPECT_EQ(r.title, u"Choose shademap file(s)");
  EXPECT_EQ(r.initialFile, u"D:\\maps\\old.klsm");
  EXPECT_EQ(r.filter,
            u"Kalo shade map files (*.klsm)|*.klsm|Kalo deep image files (*.klst)|*.klst|OpenEXR deep image files "
            u"(*.exr)|*.exr");
  EXPECT_EQ(r.flags, 0u);
  EXPECT_EQ(r.owner, GetCOREInterface()->GetMAXHWnd());
  // The path reads back with forward slashes, though the dialog answered with backslashes.
  EXPECT_EQ(MSTR(e.pb->GetStr(kShadeMapFile, 0)).ToUTF8(), "D:/maps/shot.klst");
  EXPECT_EQ(e.h->deepOutput(), 1) << "the new file's extension counts";
  // Cancelled: the file stays.
  win32::QueueFileCancel();
  EXPECT_EQ(e.command(1401, BN_CLICKED), FALSE);
  EXPECT_EQ(MSTR(e.pb->GetStr(kShadeMapFile, 0)).ToUTF8(), "D:/maps/shot.klst");
  // A name longer than the dialog's buffer is cut to what it holds.
  win32::ClearCommonDialogLog();
  const std::u16string longName(600, u'a');
  e.pb->SetValue(kShadeMapFile, 0, longName.c_str());
  win32::QueueFileCancel();
  e.command(1401, BN_CLICKED);
  ASSERT_EQ(win32::CommonDialogLog().size(), 1u);
  // Of 600 characters 511 arrive; with a terminating null that makes 512.
  EXPECT_EQ(win32::CommonDialogLog()[0].initialFile.size(), 511u);
}

TEST(StereoscopicRollouts, ExcludeEditsTheListTheReuseConsults) {
  INode* n = GetCOREInterface()->CreateObjectNode(new TriObject());
  n->SetName(u"KeptOut");
  {
    Editing e(2);
    ASSERT_EQ(e.h->handles.list.Count(), 0);
    // A node is picked here too, so an unchanged list shows that cancelling discards the pick.
    KUtils::testing::queueExcludePick(u"KeptOut", IDCANCEL);
    EXPECT_EQ(e.command(1402, BN_CLICKED), FALSE);
    EXPECT_EQ(e.h->handles.list.Count(), 0) << "cancelled";
    KUtils::testing::queueExcludePick(u"KeptOut", IDOK);
    EXPECT_EQ(e.command(1402, BN_CLICKED), TRUE);
    ASSERT_EQ(e.h->handles.list.Count(), 1);
    EXPECT_EQ(e.h->handles.list[0], n);
    // The lookup is built after the list was edited and before it is asked by node handle.
    e.h->handles.build();
    EXPECT_EQ(e.h->isExcluded(int(n->GetHandle())), 1);
  }
  // The node goes last, after the helper whose list refers to it.
  n->Delete(0);
}

}  // namespace
}  // namespace KaloStereoscopic
