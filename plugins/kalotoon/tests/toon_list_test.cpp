// The toon rollout's include/exclude list: the sorted list box and the
// entries behind its items, the caption, Add (picking nodes, choosing
// layers) and Remove, and the list following changes made elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hostentry/module.h"
#include "krender/pickstrings.h"
#include "max/core/interface.h"
#include "max/params/iparamm2.h"
#include "max/scene/inode.h"
#include "max/scene/layermanager.h"
#include "max/ui/custcont.h"
#include "max/ui/pickmode.h"
#include "toon.h"
#include "win32/driver.h"
#include "win32/ui.h"

namespace {

using namespace KaloToonFx;

// A toon with its rollout open.
struct Rollout {
  // The toon is made first because open() binds the dialog to its parameter block.
  Rollout() {
    toon = new SkeletonAtmospheric();
    open();
  }
  ~Rollout() {
    // The rollout goes before the toon whose block it shows, and the test's nodes are deleted in
    // between. After an explicit close() this call does nothing, as map is then null.
    close();
    for (INode* n : nodes) n->Delete(0);
    toon->DeleteMe();
  }
  void open() {
    map = CreateMParamMap2(0, toon->pblock, nullptr, KaloHostEntry::moduleHandle(), nullptr, nullptr, nullptr, 107,
                           u"KaloToon parameters", 0, toonDlgProc());
    // A rollout that could not be made leaves dlg null, so the tests assert on dlg before they use
    // it.
    dlg = map ? map->GetHWnd() : nullptr;
  }
  // May be called twice. It does not clear dlg, so the helpers that read controls need a later
  // open() to fetch the new window.
  void close() {
    if (map) DestroyMParamMap2(map);
    map = nullptr;
  }
  // The node is remembered in nodes, which the destructor deletes.
  INode* node(const char16_t* name) {
    INode* n = GetCOREInterface()->CreateObjectNode(nullptr);
    n->SetName(name);
    nodes.push_back(n);
    return n;
  }
  // Append adds one slot and gives its index, and the node is then written into that slot. A null
  // node is allowed and stands for an entry whose node is gone.
  void listNode(INode* n) {
    const int k = toon->pblock->Append(excludeList, 1);
    toon->pblock->SetValue(excludeList, 0, n, k);
  }
  // Only the name is stored, so the layer need not exist in the scene.
  void listLayer(const char16_t* name) {
    const int k = toon->pblock->Append(excludeLayers, 1);
    toon->pblock->SetValue(excludeLayers, 0, name, k);
  }
  HWND item(int id) const { return GetDlgItem(dlg, id); }
  // Returns the rows in the order the list box holds them, so comparing the result with a vector
  // checks the sorting as well as the contents.
  std::vector<std::u16string> shown() const {
    std::vector<std::u16string> out;
    const int n = int(SendMessageW(item(1032), LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; i++) {
      char16_t text[256] = {};
      SendMessageW(item(1032), LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
      out.emplace_back(text);
    }
    return out;
  }
  std::u16string caption() const {
    char16_t text[64] = {};
    GetWindowTextW(item(1038), text, 64);
    return text;
  }
  // Calls the dialog procedure directly, as if the control had sent WM_COMMAND. The high word of
  // WPARAM is 0, which is the code of a button click (BN_CLICKED).
  void command(int id) { toonDlgProc()->DlgProc(0, map, dlg, WM_COMMAND, WPARAM(id), 0); }
  // Replaces the whole selection: index -1 clears every row first. LB_SETSEL does not notify the
  // parent, so the command for 1032 is sent by hand to let the procedure see the new selection.
  void select(std::vector<int> items) {
    SendMessageW(item(1032), LB_SETSEL, FALSE, -1);
    for (int i : items) SendMessageW(item(1032), LB_SETSEL, TRUE, LPARAM(i));
    command(1032);
  }
  // The custom button interface has to be released after use, hence the result is kept in a local
  // first.
  bool addChecked() const {
    ICustButton* b = GetICustButton(item(1033));
    const bool on = b && b->IsChecked();
    ReleaseICustButton(b);
    return on;
  }
  // Block order, with empty names included; shown() gives the sorted view without them.
  std::vector<std::u16string> layers() const {
    std::vector<std::u16string> out;
    for (int i = 0; i < toon->pblock->Count(excludeLayers); i++)
      out.emplace_back(toon->pblock->GetStr(excludeLayers, 0, i));
    return out;
  }
  // Null entries are returned too, so the size is the real number of slots in the block.
  std::vector<INode*> listed() const {
    std::vector<INode*> out;
    for (int i = 0; i < toon->pblock->Count(excludeList); i++) out.push_back(toon->pblock->GetINode(excludeList, 0, i));
    return out;
  }

  SkeletonAtmospheric* toon;
  IParamMap2* map = nullptr;
  HWND dlg = nullptr;
  std::vector<INode*> nodes;
};

// The user selects `names` in the string-picking dialog and presses OK or
// Cancel; what the dialog offered is kept.
void answerPick(std::vector<std::u16string> names, bool ok, std::vector<std::u16string>* offered) {
  // Must be queued before the command that opens the dialog, since that command returns only once
  // the dialog is closed. The names are captured by value because answerPick() has returned by
  // then; offered is a bare pointer and has to live until the action has run.
  win32::QueueUserAction([names, ok, offered] {
    HWND d = win32::ModalDialog();
    HWND list = GetDlgItem(d, KUtils::kPickStringsList);
    const int n = int(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; i++) {
      char16_t text[256] = {};
      SendMessageW(list, LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
      if (offered) offered->emplace_back(text);
      const bool want = std::find(names.begin(), names.end(), std::u16string(text)) != names.end();
      // Rows that are not wanted are deselected explicitly, so the outcome does not depend on what
      // the dialog had selected at the start.
      SendMessageW(list, LB_SETSEL, want ? TRUE : FALSE, LPARAM(i));
    }
    win32::Click(GetDlgItem(d, ok ? IDOK : IDCANCEL));
  });
}

// Rows are chosen by their place in the sorted box, while the entries left are compared in block
// order, so a removal that mixed up the two indices would fail. In "objects, one", row 0 is Apex,
// the last entry in the block; cone and box remain.
TEST(ToonList, ShowsTheListSortedAndRemovesTheEntriesBehindTheSelectedItems) {
  struct Case {
    const char* name;
    int listType;
    std::vector<int> select;  // list-box items
    std::vector<std::u16string> left;
  } const cases[] = {
      {"objects, one", 0, {0}, {u"cone", u"box"}},
      {"objects, two apart", 0, {0, 2}, {u"box"}},
      {"layers, one", 1, {2}, {u"Walls", u"Floor", u"arches"}},
      {"layers, all", 1, {0, 1, 2, 3}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rollout r;
    ASSERT_NE(r.dlg, nullptr);
    r.toon->pblock->SetValue(excludeListType, 0, c.listType);
    if (c.listType == 0) {
      r.listNode(r.node(u"cone"));
      r.listNode(nullptr);  // a deleted node: no item
      r.listNode(r.node(u"box"));
      r.listNode(r.node(u"Apex"));
    } else {
      for (const char16_t* n : {u"Walls", u"Floor", u"", u"arches", u"Roof"}) r.listLayer(n);
    }
    // The layer names need the case-blind order: by character code, "arches" would come last,
    // behind "Walls".
    const std::vector<std::u16string> sorted =
        c.listType == 0 ? std::vector<std::u16string>{u"Apex", u"box", u"cone"}
                        : std::vector<std::u16string>{u"arches", u"Floor", u"Roof", u"Walls"};
    EXPECT_EQ(r.shown(), sorted) << "sorted ignoring case, empty names and null nodes left out";
    EXPECT_FALSE(IsWindowEnabled(r.item(1034))) << "nothing selected";
    r.select(c.select);
    EXPECT_TRUE(IsWindowEnabled(r.item(1034)));
    r.command(1034);
    std::vector<std::u16string> left;
    if (c.listType == 0) {
      for (INode* n : r.listed())
        if (n) left.emplace_back(n->GetName());
      // In "objects, one" the block begins with cone, null, box, Apex. Removing Apex leaves three
      // slots for two expected names.
      EXPECT_EQ(r.listed().size(), c.left.size() + 1) << "the null entry stays";
    } else {
      for (const std::u16string& n : r.layers())
        if (!n.empty()) left.push_back(n);
    }
    EXPECT_EQ(left, c.left);
    std::vector<std::u16string> shownLeft = c.left;
    // Puts the remaining names in display order by their position in sorted, so no second
    // case-blind comparison is needed. Walls, Floor, arches becomes arches, Floor, Walls.
    std::sort(shownLeft.begin(), shownLeft.end(), [&](const auto& a, const auto& b) {
      return std::find(sorted.begin(), sorted.end(), a) < std::find(sorted.begin(), sorted.end(), b);
    });
    EXPECT_EQ(r.shown(), shownLeft) << "refilled";
    // The refilled box has no selection, so Remove is disabled again.
    EXPECT_FALSE(IsWindowEnabled(r.item(1034)));
  }
}

TEST(ToonList, TheCaptionNamesTheModeAndWhatIsListed) {
  Rollout r;
  ASSERT_NE(r.dlg, nullptr);
  EXPECT_EQ(r.caption(), u"Exclude objects") << "as the rollout opens";
  r.toon->pblock->SetValue(excludeType, 0, 1);
  r.command(1035);
  EXPECT_EQ(r.caption(), u"Include objects");
  // No command follows this write: the caption has to change from the block's change alone.
  r.toon->pblock->SetValue(excludeListType, 0, 1);
  EXPECT_EQ(r.caption(), u"Include layers");
  r.toon->pblock->SetValue(excludeType, 0, 0);
  r.command(1035);
  EXPECT_EQ(r.caption(), u"Exclude layers");
}

TEST(ToonList, AddInObjectModePicksNodesNotYetListed) {
  Rollout r;
  ASSERT_NE(r.dlg, nullptr);
  INode* a = r.node(u"teapot");
  INode* b = r.node(u"sphere");
  r.listNode(a);
  r.command(1033);
  ASSERT_NE(GetCurPickMode(), nullptr);
  EXPECT_TRUE(r.addChecked());
  // A refused click must leave the pick mode running, so that the user can try another node.
  EXPECT_FALSE(ClickNode(a)) << "already listed";
  EXPECT_NE(GetCurPickMode(), nullptr);
  EXPECT_TRUE(ClickNode(b));
  EXPECT_EQ(r.listed(), (std::vector<INode*>{a, b}));
  EXPECT_EQ(GetCurPickMode(), nullptr) << "every pick ends the mode";
  EXPECT_FALSE(r.addChecked());
  EXPECT_EQ(r.shown(), (std::vector<std::u16string>{u"sphere", u"teapot"}));
  // Closing the rollout leaves the mode.
  r.command(1033);
  ASSERT_NE(GetCurPickMode(), nullptr);
  // Closed while picking is still active, to check that no pick mode outlives its rollout.
  r.close();
  EXPECT_EQ(GetCurPickMode(), nullptr);
}

TEST(ToonList, AddInLayerModeOffersTheLayersNotYetListed) {
  ILayerManager* layers = GetLayerManager();
  ASSERT_NE(layers, nullptr);
  // The names are distinctive because the scene has other layers too, such as "0". For the same
  // reason the offered names are counted below and not compared as a whole list.
  for (const char16_t* n : {u"toon list A", u"toon list B", u"toon list C"}) layers->CreateLayer(n);
  Rollout r;
  ASSERT_NE(r.dlg, nullptr);
  r.toon->pblock->SetValue(excludeListType, 0, 1);
  r.listLayer(u"toon list B");
  std::vector<std::u16string> offered;
  // Asked for as C, A, but the entries arrive as A, C: answerPick() walks the dialog's rows, and
  // the order of the names given plays no part.
  answerPick({u"toon list C", u"toon list A"}, true, &offered);
  r.command(1033);
  EXPECT_EQ(GetCurPickMode(), nullptr) << "no viewport picking for layers";
  EXPECT_EQ(std::count(offered.begin(), offered.end(), u"toon list B"), 0) << "already listed";
  EXPECT_EQ(std::count(offered.begin(), offered.end(), u"toon list A"), 1);
  EXPECT_EQ(std::count(offered.begin(), offered.end(), u"0"), 1) << "every scene layer";
  EXPECT_EQ(r.layers(), (std::vector<std::u16string>{u"toon list B", u"toon list A", u"toon list C"}))
      << "behind the listed ones, in the dialog's order";
  EXPECT_EQ(r.shown(), (std::vector<std::u16string>{u"toon list A", u"toon list B", u"toon list C"}));
  // "0" is selected before Cancel is pressed, so an Add that ignored the dialog's result would
  // give a fourth entry.
  answerPick({u"0"}, false, nullptr);
  r.command(1033);
  EXPECT_EQ(r.layers().size(), 3u) << "cancelled";
}

TEST(ToonList, FollowsListChangesMadeElsewhere) {
  Rollout r;
  ASSERT_NE(r.dlg, nullptr);
  INode* a = r.node(u"torus");
  r.listNode(a);
  EXPECT_EQ(r.shown(), (std::vector<std::u16string>{u"torus"}));
  // The two lists are stored separately: torus stays in the object list while the box shows the
  // empty layer list.
  r.toon->pblock->SetValue(excludeListType, 0, 1);
  EXPECT_TRUE(r.shown().empty()) << "layer mode shows the layer list";
  EXPECT_EQ(r.caption(), u"Exclude layers");
  // Appended while the rollout is open and without any command, so the box must refill by itself.
  r.listLayer(u"somewhere");
  EXPECT_EQ(r.shown(), (std::vector<std::u16string>{u"somewhere"}));
  // Re-opened on a toon that lists other things.
  r.close();
  // Changed while no dialog exists. The new one has to read the mode and the entries from the
  // block as it opens.
  r.toon->pblock->SetValue(excludeListType, 0, 0);
  r.open();
  EXPECT_EQ(r.shown(), (std::vector<std::u16string>{u"torus"}));
  EXPECT_EQ(r.caption(), u"Exclude objects");
}

}  // namespace
