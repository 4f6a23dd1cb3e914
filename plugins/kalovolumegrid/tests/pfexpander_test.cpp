// Picking particle systems in node parameters: Particle Flow events, a
// grid's cache groups as hidden nodes made once, the choice dialog and
// what OK and Cancel leave in single and list parameters.
#include "pfexpander.h"

#include <algorithm>
#include <string>
#include <vector>

#include "basecomponent/basecomponent.h"
#include "component.h"
#include "gtest/gtest.h"
#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "max/scene/particleflow.h"
#include "particleparties/particleparties.h"
#include "volumegrid/framedata.h"
#include "volumegridobject.h"
#include "win32/driver.h"
#include "win32/gdi.h"

namespace KaloVolumeGridPlugin {
namespace {

// Storing a node in a parameter runs the block's accessor, which may open a modal choice dialog
// before the store returns. A test therefore queues the user's answer first, then stores the node,
// then compares what the dialog showed with what the parameter holds. The queued answer writes its
// findings into the fixture (shown, shownMultiple, shownSelected, extent), where the test reads
// them. The fixture provides a grid node named Fluid and lends its component a frame with two
// groups, sparks and embers. Group nodes live in the scene beyond a pick, so they must be deleted
// along with the grid.
constexpr ParamID kSingle = 1, kPlainList = 2, kGridList = 3, kGridSingle = 4;

// A block of node parameters under the two expanders, as a component's.
ParamBlockDesc2* expanderBlock() {
  // The descriptor is built on the first call and shared by the blocks of later tests. The flag
  // given to pfExpander decides whether a picked grid is itself among the choices: false for
  // single and plain_list, true for grid_list and grid_single.
  static ParamBlockDesc2* d = [] {
    auto* b = new ParamBlockDesc2(0x51, u"Picks", 0, nullptr, 0, 0);
    b->param<TYPE_INODE>(kSingle, u"single", 0, 0).accessor(pfExpander(false));
    b->param<TYPE_INODE_TAB>(kPlainList, u"plain_list", P_VARIABLE_SIZE, 0).accessor(pfExpander(false));
    b->param<TYPE_INODE_TAB>(kGridList, u"grid_list", P_VARIABLE_SIZE, 0).accessor(pfExpander(true));
    b->param<TYPE_INODE>(kGridSingle, u"grid_single", 0, 0).accessor(pfExpander(true));
    return b;
  }();
  return d;
}

// The least a parameter block needs as an owner: one reference, which is also its one parameter
// block, so the index arguments can be ignored.
class Owner : public ReferenceTarget {
 public:
  SClass_ID SuperClassID() override { return ATMOSPHERIC_CLASS_ID; }
  Class_ID ClassID() override { return Class_ID(0x5150, 0x5151); }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int) override { return pb; }
  void SetReference(int, RefTargetHandle t) override { pb = static_cast<IParamBlock2*>(t); }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int) override { return pb; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  IParamBlock2* pb = nullptr;
};

// Wraps a new helper object of the given class in a scene node, or returns null if the class
// directory has no such helper.
INode* hostNode(Class_ID id) {
  ClassDesc* cd = ClassDirectory::GetInstance().FindClass(HELPER_CLASS_ID, id);
  if (!cd) return nullptr;
  // Create returns an untyped pointer, so it is turned back into Animatable first and only then
  // cast down to Object.
  return GetCOREInterface()->CreateObjectNode(static_cast<Object*>(static_cast<Animatable*>(cd->Create(FALSE))));
}

// Walks the whole scene, because group nodes are found by the object they refer to. The grid's own
// node refers to the same object, and only the isParticleGroupNode test keeps it out. The result
// is a separate vector, so callers may delete the nodes while looping over it.
std::vector<INode*> groupNodesOf(Object* obj) {
  Tab<INode*> all;
  KaloComponents::collectNodes(GetCOREInterface()->GetRootNode(), all, nullptr);
  std::vector<INode*> out;
  for (int i = 0; i < all.Count(); i++)
    if (all[i]->GetObjectRef() == obj && isParticleGroupNode(all[i])) out.push_back(all[i]);
  return out;
}

class Expander : public ::testing::Test {
 protected:
  void SetUp() override {
    ip = GetCOREInterface();
    wasQuiet = ip->GetQuietMode();
    // A quiet host gets no dialog and so no expansion; the mode is switched off here and put back
    // in TearDown.
    ip->SetQuietMode(FALSE);
    owner = new Owner();
    // ReplaceReference reaches Owner::SetReference, which fills owner->pb, so pb can be read only
    // after this line.
    owner->ReplaceReference(0, CreateParameterBlock2(expanderBlock(), owner));
    pb = owner->pb;
    grid = new KaloVolumeGrid(true);
    gridNode = ip->CreateObjectNode(grid);
    gridNode->SetName(u"Fluid");
    grid->bindNode(gridNode);
    frame.groups.resize(2);
    frame.groups[0].name = "sparks";
    frame.groups[1].name = "embers";
    // The component gets a pointer, not a copy: a test that edits frame before a pick changes the
    // groups on offer.
    grid->component->frame = &frame;
    win32::ClearUserActions();
  }
  void TearDown() override {
    win32::ClearUserActions();
    // The frame is a member of the fixture, so the component's pointer to it is cleared while the
    // grid still exists.
    grid->component->frame = nullptr;
    for (INode* n : groupNodesOf(grid)) n->Delete(0, 0);
    for (INode* n : made) n->Delete(0, 0);
    owner->DeleteMe();
    grid->bindNode(nullptr);
    gridNode->Delete(0, 0);
    ip->SetQuietMode(wasQuiet);
  }
  // The user's answer to the next choice dialog: the names it showed are
  // kept; `select` (indices) replaces the selection unless empty.
  void answer(int button, std::vector<int> select = {}, bool clear = false) {
    // Cleared when the answer is queued, so shown stays empty if no dialog opens. The other
    // results keep their values from the last dialog.
    shown.clear();
    // The action runs later, inside the dialog's modal loop, so button, select and clear are
    // captured by value. A failed ASSERT leaves only this lambda, not the test.
    win32::QueueUserAction([this, button, select, clear] {
      HWND dlg = win32::ModalDialog();
      ASSERT_NE(dlg, nullptr);
      HWND single = GetDlgItem(dlg, kEventSingleListId), many = GetDlgItem(dlg, kEventMultipleListId);
      // The dialog holds both lists and shows one. The style bit is read rather than
      // IsWindowVisible, which would also depend on the parent windows.
      const bool multiple = (GetWindowLongPtrW(many, GWL_STYLE) & WS_VISIBLE) != 0;
      shownMultiple = multiple;
      HWND list = multiple ? many : single;
      // Exactly one list may be visible: if the multiple list is, the single one must not be, and
      // the other way round.
      EXPECT_NE((GetWindowLongPtrW(single, GWL_STYLE) & WS_VISIBLE) != 0, multiple);
      const LRESULT n = SendMessageW(list, LB_GETCOUNT, 0, 0);
      // LB_GETSELCOUNT is an error on a single-selection list, so 0 is recorded there.
      shownSelected = static_cast<int>(multiple ? SendMessageW(list, LB_GETSELCOUNT, 0, 0) : 0);
      for (LRESULT i = 0; i < n; i++) {
        // LB_GETTEXTLEN leaves out the terminating null that LB_GETTEXT writes, so there is room
        // for one more character, dropped again below.
        std::u16string s(static_cast<size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)) + 1, u'\0');
        SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(s.data()));
        s.pop_back();
        shown.push_back(MSTR(s.c_str()).ToUTF8());
      }
      extent = static_cast<int>(SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0));
      // With neither clear nor indices the dialog's initial selection stands. With clear and no
      // indices a multiple list is emptied, while a single list is left as it opened.
      if (clear || !select.empty()) {
        // Index -1 addresses every entry at once.
        if (multiple) SendMessageW(list, LB_SETSEL, FALSE, -1);
        // The two messages take their arguments differently: LB_SETSEL wants the state first and
        // the index second, LB_SETCURSEL wants the index first. For index 1 that sends (TRUE, 1)
        // to a multiple list and (1, 1) to a single one, which ignores the second value.
        for (int i : select) SendMessageW(list, multiple ? LB_SETSEL : LB_SETCURSEL, multiple ? TRUE : i, i);
      }
      win32::Click(GetDlgItem(dlg, button));
    });
  }
  std::vector<INode*> list(ParamID id) {
    std::vector<INode*> out;
    for (int i = 0; i < pb->Count(id); i++) out.push_back(pb->GetINode(id, 0, i));
    return out;
  }
  // Appending runs the list parameter's accessor, so a queued answer is used up before this
  // returns.
  void pick(ParamID id, INode* n) { pb->Append(id, 1, &n); }
  std::vector<std::string> names(const std::vector<INode*>& nodes) {
    std::vector<std::string> out;
    for (INode* n : nodes) out.push_back(n ? MSTR(n->GetName()).ToUTF8() : "<none>");
    return out;
  }
  INode* pfSystem() {
    INode* s = hostNode(PF_SOURCE_CLASS_ID);
    s->SetName(u"PF Source 001");
    made.push_back(s);
    return s;
  }
  INode* pfEvent(INode* system, const MCHAR* name) {
    INode* g = hostNode(PF_GROUP_CLASS_ID);
    IParamBlock2* gp = g->GetObjectRef()->GetParamBlock(0);
    // The event's first parameter, found by position, takes the system's node; this link is what
    // makes the event one of that system's.
    gp->SetValue(gp->GetDesc()->IndextoID(0), 0, system);
    g->SetName(name);
    made.push_back(g);
    return g;
  }

  Interface* ip = nullptr;
  BOOL wasQuiet = TRUE;
  Owner* owner = nullptr;
  IParamBlock2* pb = nullptr;
  KaloVolumeGrid* grid = nullptr;
  INode* gridNode = nullptr;
  TorvinFrame::TorvinFrameData frame;
  // Nodes a test creates besides the grid's; TearDown deletes them, so a test must not delete them
  // itself.
  std::vector<INode*> made;
  std::vector<std::string> shown;
  bool shownMultiple = false;
  int shownSelected = 0;
  int extent = 0;
};

TEST_F(Expander, AGridsGroupsBecomeHiddenNodesMadeOnce) {
  answer(IDOK);
  pick(kGridList, gridNode);
  EXPECT_EQ(win32::PendingUserActions(), 0u) << "the dialog was shown";
  EXPECT_TRUE(shownMultiple);
  EXPECT_EQ(shown,
            (std::vector<std::string>{"PG [sparks] of system [Fluid]", "PG [embers] of system [Fluid]", "Fluid"}));
  EXPECT_EQ(shownSelected, 3) << "every entry starts selected";
  std::vector<INode*> groups = groupNodesOf(grid);
  ASSERT_EQ(groups.size(), 2u);
  for (INode* g : groups) {
    EXPECT_TRUE(g->IsHidden());
    int system = 0;
    EXPECT_TRUE(g->GetUserPropInt(MSTR(u"trx_system_id"), system));
    // The property is stored as a signed int while a node handle is unsigned, hence the cast.
    EXPECT_EQ(ULONG(system), gridNode->GetHandle());
    MSTR group;
    EXPECT_TRUE(g->GetUserPropString(MSTR(u"trxgroupname"), group));
    EXPECT_EQ(MSTR(g->GetName()).ToUTF8(), "PG [" + group.ToUTF8() + "] of system [Fluid]");
  }
  // The grid itself was chosen too: it stays where it was picked.
  EXPECT_EQ(names(list(kGridList)),
            (std::vector<std::string>{"Fluid", "PG [sparks] of system [Fluid]", "PG [embers] of system [Fluid]"}));

  // Picking it again finds the same nodes (by name and handle); the list
  // holds them already and takes no copy.
  answer(IDOK);
  // The list held three nodes and the pick appends the grid once more, which makes four; adding
  // the groups again would make six.
  pick(kGridList, gridNode);
  // This compares node pointers, so new nodes with equal names would fail.
  EXPECT_EQ(groupNodesOf(grid), groups);
  EXPECT_EQ(names(list(kGridList)), (std::vector<std::string>{"Fluid", "PG [sparks] of system [Fluid]",
                                                              "PG [embers] of system [Fluid]", "Fluid"}))
      << "the groups are not appended twice; the chosen pick stays";
}

// Both grids are called Fluid and share one frame, so their group nodes have identical names and
// differ only in the stored system handle.
TEST_F(Expander, AnotherGridsNodesOfTheSameNameAreNotReused) {
  KaloVolumeGrid* other = new KaloVolumeGrid(true);
  INode* otherNode = ip->CreateObjectNode(other);
  otherNode->SetName(u"Fluid");
  other->bindNode(otherNode);
  other->component->frame = &frame;
  answer(IDOK);
  pick(kGridList, otherNode);
  answer(IDOK);
  pick(kGridList, gridNode);
  EXPECT_EQ(groupNodesOf(other).size(), 2u);
  EXPECT_EQ(groupNodesOf(grid).size(), 2u) << "the handle tells the systems apart";
  // The second grid is unknown to the fixture, so the test repeats TearDown's steps for it: frame,
  // group nodes, binding, node.
  other->component->frame = nullptr;
  for (INode* n : groupNodesOf(other)) n->Delete(0, 0);
  other->bindNode(nullptr);
  otherNode->Delete(0, 0);
}

// The fluid simulator lists its own groups ("All", "Even", "Odd"): each
// becomes a hidden node of the simulator's object, made once however often
// the simulator is picked. Not a grid, it is not offered itself.
TEST_F(Expander, TheSimulatorsOwnGroupsAreOffered) {
  Object* sim = ParticleParties::makeTorvin(6);
  ASSERT_NE(sim, nullptr);
  INode* simNode = ip->CreateObjectNode(sim);
  simNode->SetName(u"Sim");
  const std::vector<std::string> groups{"PG [All] of system [Sim]", "PG [Even] of system [Sim]",
                                        "PG [Odd] of system [Sim]"};
  for (int round = 0; round < 2; round++) {
    answer(IDOK);
    pick(kGridList, simNode);
    EXPECT_EQ(win32::PendingUserActions(), 0u) << round << ": the dialog was shown";
    EXPECT_EQ(shown, groups) << round;
    EXPECT_EQ(names(list(kGridList)), groups) << round << ": the simulator's own entry gives way to its groups";
    // This local hides the fixture's made, so TearDown does not know these nodes; they are deleted
    // at the end of the test.
    const std::vector<INode*> made = groupNodesOf(sim);
    ASSERT_EQ(made.size(), 3u) << round;
    for (INode* g : made) {
      EXPECT_TRUE(g->IsHidden());
      int system = 0;
      EXPECT_TRUE(g->GetUserPropInt(MSTR(u"trx_system_id"), system));
      EXPECT_EQ(ULONG(system), simNode->GetHandle());
    }
  }
  // The list is emptied before the nodes it refers to are deleted.
  pb->SetCount(kGridList, 0);
  for (INode* n : groupNodesOf(sim)) n->Delete(0, 0);
  simNode->Delete(0, 0);
}

// Indices follow the dialog's order: sparks 0, embers 1, Fluid 2. The stored order differs,
// because a chosen grid keeps the place of its pick and groups are appended: {0, 2} gives Fluid,
// then sparks. If the grid is not chosen, its entry is removed; Cancel removes it too and adds
// nothing.
TEST_F(Expander, ChoicesInAList) {
  const struct {
    int button;
    std::vector<int> select;
    std::vector<std::string> after;
  } cases[] = {
      {IDOK, {1}, {"PG [embers] of system [Fluid]"}},
      {IDOK, {0, 2}, {"Fluid", "PG [sparks] of system [Fluid]"}},
      {IDCANCEL, {}, {}},
  };
  for (const auto& c : cases) {
    pb->SetCount(kGridList, 0);
    // Clearing matters because every entry starts selected; without it the selection could not be
    // narrowed.
    answer(c.button, c.select, true);
    pick(kGridList, gridNode);
    EXPECT_EQ(names(list(kGridList)), c.after) << c.button << " " << c.select.size();
  }
  // Without the grid offered (the plain expander), only its groups.
  answer(IDOK);
  pick(kPlainList, gridNode);
  EXPECT_EQ(shown, (std::vector<std::string>{"PG [sparks] of system [Fluid]", "PG [embers] of system [Fluid]"}));
  EXPECT_EQ(names(list(kPlainList)),
            (std::vector<std::string>{"PG [sparks] of system [Fluid]", "PG [embers] of system [Fluid]"}));
}

TEST_F(Expander, ChoicesForASingleNode) {
  const struct {
    ParamID id;
    int button;
    std::vector<int> select;
    const char* after;
  } cases[] = {
      {kSingle, IDOK, {1}, "PG [embers] of system [Fluid]"},
      {kSingle, IDOK, {}, "Fluid"},  // nothing selected: the pick stays
      {kSingle, IDCANCEL, {}, "<none>"},
      {kGridSingle, IDOK, {2}, "Fluid"},  // the grid itself: unchanged
      {kGridSingle, IDOK, {0}, "PG [sparks] of system [Fluid]"},
  };
  for (const auto& c : cases) {
    // Each row starts from an empty parameter, so no node of the row before can pass for a result.
    // The cast selects the node overload of SetValue.
    pb->SetValue(c.id, 0, static_cast<INode*>(nullptr));
    answer(c.button, c.select, true);
    pb->SetValue(c.id, 0, gridNode);
    EXPECT_FALSE(shownMultiple);
    EXPECT_EQ(names({pb->GetINode(c.id, 0)}), std::vector<std::string>{c.after}) << c.id << " " << c.button;
  }
}

TEST_F(Expander, ParticleFlowEventsNotInTheListAlready) {
  INode* system = pfSystem();
  INode* a = pfEvent(system, u"Event 001");
  INode* b = pfEvent(system, u"Event 002");
  INode* otherSystem = pfSystem();
  // An event of another system, which must not turn up among the choices.
  pfEvent(otherSystem, u"Elsewhere");
  answer(IDOK);
  pick(kPlainList, system);
  EXPECT_EQ(shown, (std::vector<std::string>{"Event 001", "Event 002"}));
  EXPECT_EQ(list(kPlainList), (std::vector<INode*>{a, b})) << "the system itself was not chosen";
  // All its events are there already: nothing to offer, the pick stays.
  pick(kPlainList, system);
  // No answer is queued for this pick, so it also relies on no dialog opening.
  EXPECT_EQ(list(kPlainList), (std::vector<INode*>{a, b, system}));
}

TEST_F(Expander, WhatIsNeverExpanded) {
  INode* groupNode = nullptr;
  // An ordinary expansion first, to get a real group node for the first case.
  answer(IDOK);
  pick(kPlainList, gridNode);
  groupNode = groupNodesOf(grid).front();
  pb->SetCount(kPlainList, 0);
  const struct {
    const char* what;
    INode* node;
    bool quiet;
  } cases[] = {{"a particle-group node", groupNode, false},
               {"a node of no particle system", made.emplace_back(hostNode(PF_GROUP_CLASS_ID)), false},
               {"a quiet host", gridNode, true}};
  for (const auto& c : cases) {
    ip->SetQuietMode(c.quiet ? TRUE : FALSE);
    pb->SetCount(kPlainList, 0);
    // The queued Cancel serves as a detector. If a dialog opened, it would use up the answer and
    // remove the pick; one action still pending and the node still in the list show that none did.
    answer(IDCANCEL);
    pick(kPlainList, c.node);
    EXPECT_EQ(win32::PendingUserActions(), 1u) << c.what << ": no dialog";
    win32::ClearUserActions();
    EXPECT_EQ(list(kPlainList), std::vector<INode*>{c.node}) << c.what;
  }
  // A grid without groups offers nothing either.
  ip->SetQuietMode(FALSE);
  grid->component->frame = nullptr;
  pb->SetCount(kPlainList, 0);
  pick(kPlainList, gridNode);
  EXPECT_EQ(list(kPlainList), std::vector<INode*>{gridNode});
}

TEST_F(Expander, TheListScrollsToItsWidestName) {
  // Changed before the pick, since the group's node name is built from it; 120 letters make it the
  // widest entry.
  frame.groups[1].name = std::string(120, 'w');
  answer(IDOK);
  pick(kGridList, gridNode);
  HWND parent = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  HWND lb = CreateWindowExW(0, u"ListBox", u"", WS_CHILD, 0, 0, 50, 50, parent, nullptr, nullptr, nullptr);
  EXPECT_EQ(listBoxTextWidth(lb, false, 0, nullptr), 0) << "an empty list";
  const std::u16string wide = MSTR::FromUTF8(particleGroupNodeName(std::string(120, 'w'), "Fluid")).data();
  SendMessageW(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"short"));
  SendMessageW(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
  HDC dc = GetDC(lb);
  SIZE text{}, space{};
  GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &text);
  GetTextExtentPoint32W(dc, u" ", 1, &space);
  ReleaseDC(lb, dc);
  const int stops[1] = {24};
  // The widest text plus two spaces and a vertical scroll bar. With a text of 900 pixels, a space
  // of 4 and a bar of 17, that is 900 + 8 + 17 = 925.
  const int want = text.cx + 2 * space.cx + GetSystemMetrics(SM_CXVSCROLL);
  EXPECT_EQ(listBoxTextWidth(lb, false, 0, nullptr), want);
  EXPECT_EQ(listBoxTextWidth(lb, true, 1, stops), want) << "no tab: the same width";
  // The dialog's widest entry is the same long name, so its scroll extent must equal the width
  // measured here.
  EXPECT_EQ(extent, want) << "the dialog's list";
  // A tab moves to the next stop.
  SendMessageW(lb, LB_RESETCONTENT, 0, 0);
  SendMessageW(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"a\tb"));
  EXPECT_GT(listBoxTextWidth(lb, true, 1, stops), listBoxTextWidth(lb, false, 0, nullptr));
  // Destroying the parent destroys the child list box with it.
  DestroyWindow(parent);
}

// Either user property alone is enough, and null counts as no group node. The nodes here are bare
// and never enter the scene.
TEST(ParticleGroupNodes, EitherPropertyMarksThem) {
  INode n;
  EXPECT_FALSE(isParticleGroupNode(&n));
  EXPECT_FALSE(isParticleGroupNode(nullptr));
  n.SetUserPropInt(MSTR(u"trx_system_id"), 3);
  EXPECT_TRUE(isParticleGroupNode(&n));
  INode m;
  m.SetUserPropString(MSTR(u"trxgroupname"), MSTR(u"g"));
  EXPECT_TRUE(isParticleGroupNode(&m));
  EXPECT_EQ(particleGroupNodeName("smoke", "Grid001"), "PG [smoke] of system [Grid001]");
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
