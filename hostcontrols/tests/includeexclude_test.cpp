// The include/exclude dialog over a small scene: the list shows the nodes
// of the filter's super class, the selection the nodes that end up
// included, and OK gives back the choice in list order.
#include "hostcontrols/includeexclude.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "max/max.h"
#include "win32/driver.h"

namespace {
ReferenceTarget* create(const MCHAR* className) {
  ClassDesc* cd = ClassDirectory::GetInstance().FindClassByName(className);
  return cd ? static_cast<ReferenceTarget*>(cd->Create(FALSE)) : nullptr;
}

// root -> box -> sphere, root -> empty (no object), root -> box2
class IncludeExclude : public ::testing::Test {
 protected:
  INode root;
  INode *box = new INode(), *sphere = new INode(), *empty = new INode(), *box2 = new INode();
  INode* oldRoot = nullptr;
  BOOL wasQuiet = TRUE;
  void SetUp() override {
    Interface* ip = GetCOREInterface();
    oldRoot = ip->GetRootNode();
    wasQuiet = ip->GetQuietMode();
    // In quiet mode the dialog does not open, and the queued actions would have no window to work
    // on.
    ip->SetQuietMode(FALSE);
    root.SetIsRootNode(TRUE);
    ip->SetRootNode(&root);
    root.AttachChild(box, FALSE);
    box->AttachChild(sphere, FALSE);
    root.AttachChild(empty, FALSE);
    root.AttachChild(box2, FALSE);
    box->SetName(u"Box001");
    sphere->SetName(u"Sphere001");
    empty->SetName(u"Empty");
    box2->SetName(u"A much longer box name");
    box->SetObjectRef(dynamic_cast<Object*>(create(u"Box")));
    sphere->SetObjectRef(dynamic_cast<Object*>(create(u"Sphere")));
    box2->SetObjectRef(dynamic_cast<Object*>(create(u"Box")));
    win32::ClearUserActions();
  }
  void TearDown() override {
    // root is a member of the fixture and dies with it, so the host must point elsewhere before
    // that.
    GetCOREInterface()->SetRootNode(oldRoot);
    GetCOREInterface()->SetQuietMode(wasQuiet);
    win32::ClearUserActions();
  }
};

std::vector<std::u16string> itemsOf(HWND list) {
  std::vector<std::u16string> out;
  const auto n = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    // LB_GETTEXT takes no buffer size, so 64 characters must hold the longest name and its
    // terminator, here 22 + 1. If LB_GETCOUNT fails it gives -1 and the loop does not run.
    WCHAR buf[64];
    SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
    out.push_back(buf);
  }
  return out;
}
}  // namespace

TEST_F(IncludeExclude, TheSelectionShowsTheIncludedNodesAndOkGivesTheChoiceBack) {
  Tab<INode*> nodes;
  nodes.Append(1, &box2);
  bool exclude = true;  // the list names the nodes to leave out: box2
  std::vector<std::u16string> shown;
  std::vector<int> selected;
  std::u16string title;
  // The dialog call below blocks until the dialog closes, so the user's steps are queued
  // beforehand and run while it is up. They can fill these locals by reference because the locals
  // are still alive then.
  win32::QueueUserAction([&] {
    HWND dlg = win32::ModalDialog();
    WCHAR buf[64];
    GetWindowTextW(dlg, buf, 64);
    title = buf;
    HWND list = GetDlgItem(dlg, kNodeListId);
    shown = itemsOf(list);
    // LB_GETSEL gives a positive number for a selected item, 0 for an unselected one and -1 on
    // error.
    for (int i = 0; i < static_cast<int>(shown.size()); ++i)
      if (SendMessageW(list, LB_GETSEL, static_cast<WPARAM>(i), 0) > 0) selected.push_back(i);
    EXPECT_EQ(IsDlgButtonChecked(dlg, kExcludeRadioId), BST_CHECKED);
    EXPECT_GT(SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0), 17) << "the widest name and a scroll bar";
    // The user switches to include and picks the second box and the sphere.
    win32::Click(GetDlgItem(dlg, kIncludeRadioId));
    // Index -1 addresses all items and clears the initial selection of 0 and 1. Item 2 is then
    // picked before item 1, so a result in order of picking would be box2, sphere and fail the
    // check below.
    SendMessageW(list, LB_SETSEL, FALSE, -1);
    SendMessageW(list, LB_SETSEL, TRUE, 2);
    SendMessageW(list, LB_SETSEL, TRUE, 1);
    win32::Click(GetDlgItem(dlg, IDOK));
  });
  // The title goes in as UTF-8 bytes and must come out as one UTF-16 character, U+2014. The space
  // after \x94 also ends that escape, which would otherwise take in any hex digits that follow.
  EXPECT_EQ(showIncludeExcludeDialog(nullptr, "Light \xE2\x80\x94 exclude", GEOMOBJECT_CLASS_ID, nodes, exclude), 1);
  EXPECT_EQ(title, u"Light \u2014 exclude");
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"Box001", u"Sphere001", u"A much longer box name"}))
      << "geometry only, depth first";
  EXPECT_EQ(selected, (std::vector<int>{0, 1})) << "excluded box2: the others end up included";
  EXPECT_FALSE(exclude);
  ASSERT_EQ(nodes.Count(), 2);
  EXPECT_EQ(nodes[0], sphere) << "in list order";
  EXPECT_EQ(nodes[1], box2);

  // Exclude mode: the list becomes every candidate but the selected ones.
  win32::QueueUserAction([&] {
    HWND dlg = win32::ModalDialog();
    win32::Click(GetDlgItem(dlg, kExcludeRadioId));
    EXPECT_EQ(IsDlgButtonChecked(dlg, kIncludeRadioId), BST_UNCHECKED) << "one radio at a time";
    SendDlgItemMessageW(dlg, kNodeListId, LB_SETSEL, FALSE, -1);
    SendDlgItemMessageW(dlg, kNodeListId, LB_SETSEL, TRUE, 0);
    win32::Click(GetDlgItem(dlg, IDOK));
  });
  // A selected item means an included node in both modes. With Box001 alone selected, exclude mode
  // hands back items 1 and 2. That is the same list as went in, so the flag is what shows the
  // change.
  EXPECT_EQ(showIncludeExcludeDialog(nullptr, "t", GEOMOBJECT_CLASS_ID, nodes, exclude), 1);
  EXPECT_TRUE(exclude);
  ASSERT_EQ(nodes.Count(), 2);
  EXPECT_EQ(nodes[0], sphere);
  EXPECT_EQ(nodes[1], box2);
}

TEST_F(IncludeExclude, CancelKeepsTheChoiceAndQuietModeShowsNothing) {
  Tab<INode*> nodes;
  nodes.Append(1, &sphere);
  bool exclude = false;
  win32::QueueUserAction([&] {
    HWND dlg = win32::ModalDialog();
    // Selection and mode are both changed before cancelling, so a dialog that wrote either one
    // back early would fail the checks.
    SendDlgItemMessageW(dlg, kNodeListId, LB_SETSEL, TRUE, -1);
    win32::Click(GetDlgItem(dlg, kExcludeRadioId));
    win32::Click(GetDlgItem(dlg, IDCANCEL));
  });
  EXPECT_EQ(showIncludeExcludeDialog(nullptr, "t", GEOMOBJECT_CLASS_ID, nodes, exclude), 0);
  ASSERT_EQ(nodes.Count(), 1);
  EXPECT_EQ(nodes[0], sphere);
  EXPECT_FALSE(exclude);
  GetCOREInterface()->SetQuietMode(TRUE);
  // The result tells the outcomes apart: 1 for OK, 0 for Cancel, 2 when quiet mode kept the dialog
  // from opening.
  EXPECT_EQ(showIncludeExcludeDialog(nullptr, "t", GEOMOBJECT_CLASS_ID, nodes, exclude), 2);
  EXPECT_EQ(win32::PendingUserActions(), 0u);
}
