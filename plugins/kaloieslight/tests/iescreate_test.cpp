// Creating IES lights with the mouse, the creation callback, the rollout's
// controls and states, the Exclude button and the retained-mode proxy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "excludedialog_testing.h"
#include "hostentry/creating.h"
#include "ies_test_support.h"
#include "iescreate.h"
#include "max/core/hold.h"
#include "max/shading/viewportshading.h"
#include "max/ui/hostdriver.h"
#include "max/ui/macrorec.h"
#include "win32/driver.h"

namespace KaloIESLight {
namespace {

using hostdriver::MouseEvent;

// The host with its top view active, the creation mode pushed by the
// class descriptor; everything it made goes at the end.
struct Creating : hostentrytest::CreatingInTopView {
  // The recorder is reset first so that the tests can compare its counts with absolute numbers.
  // The light colour is fixed because a new node's wire colour is checked against it.
  Creating() {
    GetMacroRecorder()->Reset();
    SetUIColor(COLOR_LIGHT_OBJ, Point3(0.9f, 0.9f, 0.0f));
    iesClassDesc()->BeginCreate(ip);
  }
  // A test may already have left the mode, by EndCreate or a right click, so it is ended here only
  // while it is still the active one.
  ~Creating() {
    if (ip->GetCommandMode() == &iesCreateMode()) iesClassDesc()->EndCreate(ip);
  }
};

// Follows the mode from BeginCreate, which the fixture calls, to EndCreate. In between the mode
// holds a light that is ready to place, and afterwards it holds none.
TEST(IESCreate, TheModeIsACreationModeOfManyPoints) {
  Creating c;
  KaloIESCreateMode& m = iesCreateMode();
  EXPECT_EQ(c.ip->GetCommandMode(), &m);
  EXPECT_EQ(m.Class(), CREATE_COMMAND);
  EXPECT_EQ(m.ID(), 116608);
  EXPECT_EQ(m.SuperVPT(), 0);
  int points = 0;
  // The point count comes back through the pointer, and the mode returns itself as the mouse
  // callback.
  EXPECT_EQ(m.MouseProc(&points), &m);
  EXPECT_EQ(points, 1000);
  EXPECT_EQ(m.ChangeFGProc(), CHANGE_FG_SELECTED);
  EXPECT_FALSE(m.ChangeFG(&m)) << "after a mode on the selection";
  // Entering made a light with its proxy and opened its rollout.
  ASSERT_NE(m.light, nullptr);
  EXPECT_NE(m.light->proxyLight, nullptr);
  EXPECT_NE(m.light->paramMap, nullptr);
  iesClassDesc()->EndCreate(c.ip);
  EXPECT_NE(c.ip->GetCommandMode(), &m);
  EXPECT_EQ(m.light, nullptr);
}

// Plays a press, a move and a release. TRUE answers mean the creation goes on and the final FALSE
// ends it. The target must land at the release point (60, -30), not at the move's (50, 20).
TEST(IESCreate, ClickAndDragPlacesTheLightAndItsTarget) {
  Creating c;
  // Two categories are hidden so that the later check can tell clearing the lights' bit from
  // clearing all the flags.
  c.ip->SetHideByCategoryFlags(HIDE_LIGHTS | HIDE_CAMERAS);
  const int lights = c.ip->LightsAdded();
  auto answers = c.mouse({{MOUSE_POINT, c.at(10, 20)}, {MOUSE_MOVE, c.at(50, 20)}, {MOUSE_POINT, c.at(60, -30)}});
  EXPECT_EQ(answers, (std::vector<int>{TRUE, TRUE, FALSE}));
  const std::vector<INode*> nodes = c.made();
  ASSERT_EQ(nodes.size(), 2u);
  INode* light = nodes[0];
  INode* target = nodes[1];
  EXPECT_EQ(light->GetTarget(), target);
  EXPECT_EQ(std::u16string(target->GetName()), std::u16string(light->GetName()) + u".Target");
  // The points pass through whole pixels on their way to the view, so positions are compared
  // within one unit.
  EXPECT_NEAR(light->GetNodeTM(0).GetTrans().x, 10.0f, 1.0f);
  EXPECT_NEAR(light->GetNodeTM(0).GetTrans().y, 20.0f, 1.0f);
  EXPECT_NEAR(target->GetNodeTM(0).GetTrans().x, 60.0f, 1.0f);
  EXPECT_NEAR(target->GetNodeTM(0).GetTrans().y, -30.0f, 1.0f);
  EXPECT_EQ(c.ip->GetHideByCategoryFlags(), HIDE_CAMERAS) << "lights are shown again";
  EXPECT_EQ(c.ip->LightsAdded(), lights + 1);
  EXPECT_EQ(c.ip->GetSelNodeCount(), 1);
  EXPECT_EQ(c.ip->GetSelNode(0), light);
  // 0.9 of 255 is 229.5, which rounds to 230 or 0xE6. Red sits in the low byte and green in the
  // next, with blue left at zero.
  EXPECT_EQ(light->GetWireColor(), 0x0000E6E6u) << "the light colour packed";
  // Light and target are two nodes, yet the whole drag must be undone in one step.
  ASSERT_EQ(theHold.UndoCount(), c.undoBefore + 1);
  EXPECT_EQ(theHold.UndoName(0).ToUTF8(), "Create Kalo IES light");
  EXPECT_FALSE(c.top->ImplicitGridCommitted()) << "released when the creation ended";
  // A second light: its own object and one more undo record.
  c.mouse({{MOUSE_POINT, c.at(-40, 0)}, {MOUSE_POINT, c.at(-40, 50)}});
  // Each creation adds a light and then its target, so index 2 is the second light.
  ASSERT_EQ(c.made().size(), 4u);
  EXPECT_NE(c.made()[2]->GetObjectRef(), light->GetObjectRef());
  EXPECT_EQ(theHold.UndoCount(), c.undoBefore + 2);
  EXPECT_EQ(theHold.UndoName(0).ToUTF8(), "Create Kalo IES light");
  EXPECT_EQ(GetMacroRecorder()->Emitted(), 1) << "the first light's record, when the second began";
}

// The second point still ends the creation, but it neither makes a node nor moves the light from
// the first point.
TEST(IESCreate, WithoutATargetOnlyTheLightIsMade) {
  Creating c;
  iesCreateMode().targeted = FALSE;
  c.mouse({{MOUSE_POINT, c.at(10, 20)}, {MOUSE_POINT, c.at(60, -30)}});
  const std::vector<INode*> nodes = c.made();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0]->GetTarget(), nullptr);
  EXPECT_NEAR(nodes[0]->GetNodeTM(0).GetTrans().x, 10.0f, 1.0f);
}

// Covers the drag threshold from both sides, then an abort in the middle of a drag. In the cases
// that fail, neither nodes nor an undo record may stay behind.
TEST(IESCreate, AClickWithoutADragOrAnAbortLeavesNothing) {
  Creating c;
  const IPoint2 p = c.at(0, 0);
  // One pixel off on both axes still counts as a click without a drag.
  auto answers = c.mouse({{MOUSE_POINT, p}, {MOUSE_POINT, IPoint2(p.x + 1, p.y + 1)}});
  EXPECT_EQ(answers, (std::vector<int>{TRUE, FALSE}));
  EXPECT_TRUE(c.made().empty());
  EXPECT_EQ(theHold.UndoCount(), c.undoBefore);
  EXPECT_EQ(GetMacroRecorder()->Cancelled(), 1);
  // The mode has to stay usable after a failed click, so it must hold a light whose rollout is
  // open.
  ASSERT_NE(iesCreateMode().light, nullptr) << "a fresh light for the next click";
  EXPECT_NE(iesCreateMode().light->paramMap, nullptr);
  // Two pixels away is a drag.
  c.mouse({{MOUSE_POINT, p}, {MOUSE_POINT, IPoint2(p.x + 2, p.y)}});
  EXPECT_EQ(c.made().size(), 2u);
  // Clears away the successful pair, so that the empty check after the abort speaks for the abort
  // alone.
  for (INode* n : c.made()) n->Delete(0);
  // An abort after the first click.
  c.mouse({{MOUSE_POINT, p}, {MOUSE_MOVE, c.at(30, 30)}, {MOUSE_ABORT, c.at(30, 30)}});
  EXPECT_TRUE(c.made().empty());
}

// Two ways a click can come to nothing: it is spent on activating another view, or the view's
// construction plane cannot be hit.
TEST(IESCreate, AClickThatActivatesAViewOrMeetsAnEdgeOnPlaneMakesNothing) {
  Creating c;
  const HWND persp = c.ip->GetViewExpAt(3).GetHWnd();
  const HWND front = c.ip->GetViewExpAt(1).GetHWnd();
  // The first click in the perspective view only makes it active.
  EXPECT_EQ(c.mouse({{MOUSE_POINT, IPoint2(320, 200)}}, persp), (std::vector<int>{FALSE}));
  EXPECT_TRUE(c.made().empty());
  EXPECT_EQ(&c.ip->GetActiveViewExp(), &c.ip->GetViewExpAt(3));
  // The front view sees the home grid edge-on: nothing, even once active.
  c.mouse({{MOUSE_POINT, IPoint2(320, 200)}}, front);
  // The call before this one was used up making the front view active. These clicks therefore
  // reach an active view, and their FALSE answers come from the edge-on grid.
  EXPECT_EQ(c.mouse({{MOUSE_POINT, IPoint2(320, 200)}, {MOUSE_POINT, IPoint2(400, 200)}}, front),
            (std::vector<int>{FALSE, FALSE}));
  EXPECT_TRUE(c.made().empty());
}

// A free move comes first, to show that the mode is tracking the cursor, the snap preview and the
// grid. The right click must then drop the mode and close its rollout.
TEST(IESCreate, RightClickLeavesTheMode) {
  Creating c;
  c.mouse({{MOUSE_FREEMOVE, c.at(5, 5)}});
  EXPECT_EQ(GetCursor(), c.ip->GetSysCursor(SYSCUR_SELECT));
  EXPECT_EQ(c.top->SnapPreviewCount(), 1);
  EXPECT_EQ(c.top->ImplicitGridTracks(), 1);
  // Counted while the mode's rollout is open, so exactly one fewer is expected after the right
  // click.
  const int rollups = int(hostdriver::CommandPanelRollups().size());
  EXPECT_EQ(c.mouse({{MOUSE_PROPCLICK, c.at(5, 5)}}), (std::vector<int>{FALSE}));
  EXPECT_NE(c.ip->GetCommandMode(), &iesCreateMode());
  EXPECT_EQ(int(hostdriver::CommandPanelRollups().size()), rollups - 1) << "the rollout closed";
}

// The callback only answers messages here and places nothing. With no light to serve it aborts
// even on a click.
TEST(IESCreate, TheCallbackAnswersForTheLightItServes) {
  KaloIESCreateMouseCallback cb;
  Matrix3 m;
  EXPECT_EQ(cb.proc(nullptr, MOUSE_POINT, 0, 0, IPoint2(), m), CREATE_ABORT);
  testing::LightOnNode l;
  CreateMouseCallBack* got = l.light->GetCreateMouseCallBack();
  ASSERT_EQ(got, &iesCreateCallback());
  EXPECT_EQ(iesCreateCallback().light, l.light);
  // The point index decides for MOUSE_POINT: index 0 stops the creation, while index 1 lets it
  // continue.
  struct Case {
    int msg, point, want;
  } cases[] = {{MOUSE_POINT, 0, CREATE_STOP},
               {MOUSE_POINT, 1, CREATE_CONTINUE},
               {MOUSE_MOVE, 1, CREATE_CONTINUE},
               {MOUSE_ABORT, 0, CREATE_ABORT},
               {MOUSE_FREEMOVE, 0, CREATE_CONTINUE}};
  for (const Case& k : cases) EXPECT_EQ(got->proc(nullptr, k.msg, k.point, 0, IPoint2(), m), k.want) << k.msg;
  // The callback is shared between tests, so it must not go on pointing at this test's light.
  iesCreateCallback().light = nullptr;
}

// The rollout of a light on a node, opened as the modify panel would.
struct Rollout {
  testing::LightOnNode l;
  HWND page = nullptr;
  // The newest rollup is last in the list, so that one is taken as the light's page. If none
  // opened, page stays null and tests can assert on it.
  Rollout() {
    l.light->BeginEditParams(GetCOREInterfaceCreate(), 0, nullptr);
    const auto pages = hostdriver::CommandPanelRollups();
    if (!pages.empty()) page = pages.back();
  }
  // The destructor's body runs before the members are destroyed, so the rollout closes while the
  // light and its node still exist.
  ~Rollout() {
    l.light->EndEditParams(GetCOREInterfaceCreate(), 0, nullptr);
    win32::ClearUserActions();
  }
  bool enabled(int id) { return IsWindowEnabled(GetDlgItem(page, id)) != FALSE; }
};

// Edit control ids of the generated rows.
constexpr int kHeightEdit = 125, kWidthEdit = 127, kLengthEdit = 129, kDiameterEdit = 131, kSubdivsEdit = 133,
              kColorSwatch = 136, kTemperatureEdit = 137, kDiffuseEdit = 117, kSpecularEdit = 120;

// The block's 46 controls take ids 100 to 145, so the button, which takes its id after them, must
// get 146. A parameter added to the block would shift that number.
TEST(IESRollout, ControlsTakeTheDeliverablesIdsAndTheExcludeButtonTheNext) {
  Rollout r;
  ASSERT_NE(r.page, nullptr);
  EXPECT_EQ(r.l.light->paramMap->GetHWnd(), r.page);
  EXPECT_NE(GetDlgItem(r.page, 100), nullptr) << "enabled";
  EXPECT_NE(GetDlgItem(r.page, 145), nullptr) << "icon_text";
  EXPECT_EQ(excludeButtonId(), 146);
  const HWND exclude = GetDlgItem(r.page, 146);
  ASSERT_NE(exclude, nullptr);
  WCHAR text[64] = {};
  GetWindowTextW(exclude, text, 64);
  EXPECT_EQ(std::u16string(text), u"Exclude...");
  // With no profile file set, the file button shows this placeholder.
  EXPECT_EQ(hostdriver::ButtonText(GetDlgItem(r.page, 104)), u"None");
}

// The rollout stays open throughout, so each SetValue has to reach the controls without the page
// being opened again.
TEST(IESRollout, ControlStatesFollowTheParameters) {
  Rollout r;
  IParamBlock2* pb = r.l.light->pblock;
  EXPECT_FALSE(r.enabled(kTemperatureEdit));
  EXPECT_TRUE(r.enabled(kColorSwatch));
  pb->SetValue(kColorMode, 0, 1);
  EXPECT_TRUE(r.enabled(kTemperatureEdit));
  EXPECT_FALSE(r.enabled(kColorSwatch));
  pb->SetValue(kUseLightShape, 0, 0);
  EXPECT_FALSE(r.enabled(kSubdivsEdit));
  pb->SetValue(kAffectDiffuse, 0, FALSE);
  EXPECT_FALSE(r.enabled(kDiffuseEdit));
  EXPECT_TRUE(r.enabled(kSpecularEdit));
  // Each row gives the override switch, the shape and the expected states of width, length, height
  // and diameter. The first row has shape 4 with the override off: the shape then counts as 0 and
  // all four stay disabled. With the override on, the same shape enables height and diameter.
  struct Case {
    BOOL override;
    int shape;
    bool w, l, h, d;
  } cases[] = {
      {FALSE, 4, false, false, false, false}, {TRUE, 0, false, false, false, false},
      {TRUE, 1, true, true, true, false},     {TRUE, 9, true, true, true, false},
      {TRUE, 3, false, false, false, true},   {TRUE, 4, false, false, true, true},
      {TRUE, 5, false, true, false, true},    {TRUE, 6, true, false, false, true},
  };
  // Every row writes both parameters, so no row depends on the one before it.
  for (const Case& c : cases) {
    pb->SetValue(kShape, 0, c.shape);
    pb->SetValue(kOverrideShape, 0, c.override);
    EXPECT_EQ(r.enabled(kWidthEdit), c.w) << c.override << " " << c.shape;
    EXPECT_EQ(r.enabled(kLengthEdit), c.l) << c.override << " " << c.shape;
    EXPECT_EQ(r.enabled(kHeightEdit), c.h) << c.override << " " << c.shape;
    EXPECT_EQ(r.enabled(kDiameterEdit), c.d) << c.override << " " << c.shape;
  }
}

// The name is cut at its first dot, not at its extension: desk.lamp.ies shows as desk. The file is
// set before the rollout opens, so this checks the text given when the page is initialised.
TEST(IESRollout, TheFileButtonShowsTheFilesName) {
  testing::LightOnNode l;
  IESFiles::FileDesc s;
  l.useProfile(s, "desk.lamp.ies");
  l.light->BeginEditParams(GetCOREInterfaceCreate(), 0, nullptr);
  const HWND page = hostdriver::CommandPanelRollups().back();
  EXPECT_EQ(hostdriver::ButtonText(GetDlgItem(page, 104)), u"desk");
  l.light->EndEditParams(GetCOREInterfaceCreate(), 0, nullptr);
}

// The mode is changed before the page exists, so the states must come from the dialog's
// initialisation and not from a change notice.
TEST(IESRollout, OpeningWithTemperatureShowsItEnabled) {
  testing::LightOnNode l;
  l.light->pblock->SetValue(kColorMode, 0, 1);
  l.light->BeginEditParams(GetCOREInterfaceCreate(), 0, nullptr);
  const HWND page = hostdriver::CommandPanelRollups().back();
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, kTemperatureEdit)));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, kColorSwatch)));
  l.light->EndEditParams(GetCOREInterfaceCreate(), 0, nullptr);
  EXPECT_EQ(l.light->paramMap, nullptr);
}

// Counts the changes a light tells its dependents of.
class Watcher : public ReferenceMaker {
 public:
  // Registering as a real dependent of the target is what makes its notifications arrive here.
  explicit Watcher(ReferenceTarget* t) { ReplaceReference(0, t, FALSE); }
  // Lets go of the target before this object dies, so that no dependent is left registered on it.
  ~Watcher() override { DeleteAllRefs(); }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int) override { return target_; }
  void SetReference(int, RefTargetHandle t) override { target_ = t; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID& part, RefMessage msg, BOOL) override {
    // Counts only the part id that the Exclude button sends, so other changes in the light do not
    // disturb the tally.
    if (msg == REFMSG_CHANGE && part == 0x800037ff) ++changes;
    return REF_SUCCEED;
  }
  int changes = 0;

 private:
  RefTargetHandle target_ = nullptr;
};

// Cancel runs first, while the list is still empty, so any leak from it would show as a count
// above zero. Confirming must then add one node and send one notice.
TEST(IESRollout, ExcludeEditsTheListAndTellsOnlyWhenConfirmed) {
  Rollout r;
  // Declared after the rollout and so destroyed before it, which releases the light while it still
  // exists.
  Watcher w(r.l.light);
  INode* other = GetCOREInterface()->CreateObjectNode(nullptr);
  other->SetName(u"ExcludeMe");
  auto run = [&](int finish) {
    // The pick must be queued before the click, because the click runs the dialog to its end
    // before it returns.
    KUtils::testing::queueExcludePick(u"ExcludeMe", finish);
    win32::Click(GetDlgItem(r.page, excludeButtonId()));
  };
  run(IDCANCEL);
  EXPECT_EQ(w.changes, 0);
  EXPECT_EQ(r.l.light->exclList.Count(), 0);
  run(IDOK);
  EXPECT_EQ(w.changes, 1);
  ASSERT_EQ(r.l.light->exclList.Count(), 1);
  EXPECT_EQ(r.l.light->exclList[0], other);
  other->Delete(0);
}

// Checks that what counts is the setting at close compared with the setting at open. While the
// rollout is open the proxy stays, whatever the parameter says.
TEST(IESProxy, UnderTheRetainedViewportAnOpenRolloutHoldsTheChange) {
  hostdriver::SetDisplayManager(hostdriver::DisplayManagerState::RetainedMode);
  struct Restore {
    ~Restore() { hostdriver::SetDisplayManager(hostdriver::DisplayManagerState::RetainedMode); }
  } restore;
  INode* node = GetCOREInterface()->CreateObjectNode(nullptr);
  auto* light =
      static_cast<KaloIES*>(static_cast<ReferenceTarget*>(static_cast<Animatable*>(iesClassDesc()->Create(FALSE))));
  node->SetObjectRef(light);
  // The wait for the rollout to close applies only to a light with this flag, so the rest of the
  // test would prove nothing without it.
  ASSERT_TRUE(light->retainedViewport);
  ASSERT_NE(light->proxyLight, nullptr);
  IObjCreate* ip = GetCOREInterfaceCreate();
  // Off and back on while open: nothing at all.
  light->BeginEditParams(ip, 0, nullptr);
  light->pblock->SetValue(kEnableViewportShading, 0, FALSE);
  EXPECT_NE(light->proxyLight, nullptr);
  light->pblock->SetValue(kEnableViewportShading, 0, TRUE);
  light->EndEditParams(ip, 0, nullptr);
  // Shading was on at open and is on again at close, so the comparison finds no difference and the
  // node keeps its light.
  EXPECT_EQ(node->GetObjectRef(), light);
  EXPECT_NE(light->proxyLight, nullptr);
  // Off when the rollout closes: the node gets a clone without a proxy.
  light->BeginEditParams(ip, 0, nullptr);
  light->pblock->SetValue(kEnableViewportShading, 0, FALSE);
  EXPECT_EQ(node->GetObjectRef(), light) << "waits for the rollout to close";
  light->EndEditParams(ip, 0, nullptr);
  // The node's object is read again because closing the rollout has swapped it; the old pointer
  // still refers to the replaced light.
  auto* clone = dynamic_cast<KaloIES*>(node->GetObjectRef());
  ASSERT_NE(clone, nullptr);
  EXPECT_NE(clone, light);
  EXPECT_EQ(clone->proxyLight, nullptr);
  EXPECT_FALSE(clone->pblock->GetInt(kEnableViewportShading, 0));
  node->Delete(0);
  // The replacement leaves the original light alive and on no node, so deleting the node does not
  // reach it and the test deletes it by hand.
  light->DeleteThis();
}

}  // namespace
}  // namespace KaloIESLight
