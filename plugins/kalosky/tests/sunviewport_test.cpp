// The sun in the host's viewports: created by a click and a drag (its node,
// target, wire colour and undo record), the creation callback, and its icon
// drawn into the graphics window and picked through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "excludedialog_testing.h"
#include "hostentry/creating.h"
#include "max/core/hold.h"
#include "max/params/iparamm2.h"
#include "max/ui/hostdriver.h"
#include "skyplugin.h"
#include "suncreate.h"
#include "win32/driver.h"

namespace KaloSkyPlugin {
namespace {

using hostdriver::MouseEvent;

// The host with its top view active, the creation mode pushed by the class
// descriptor; everything it made goes at the end.
struct Creating : hostentrytest::CreatingInTopView {
  Creating() {
    SetUIColor(COLOR_LIGHT_OBJ, Point3(0.9f, 0.5f, 0.1f));
    // The host knows the module's classes, the sky texture among them.
    if (!ClassDirectory::GetInstance().FindClass(TEXMAP_CLASS_ID, kSkyClassID))
      registeredSky = ClassDirectory::GetInstance().AddClass(skyClassDesc(), u"kalosky");
    sunClassDesc()->BeginCreate(ip);
  }
  bool registeredSky = false;
  ~Creating() {
    if (ip->GetCommandMode() == &sunCreateMode()) sunClassDesc()->EndCreate(ip);
    deleteMade();
    ip->SetEnvironmentMap(nullptr);
    ip->SetUseEnvironmentMap(FALSE);
    win32::ClearMessageBoxLog();
    if (registeredSky) ClassDirectory::GetInstance().RemoveClass(skyClassDesc());
  }
  // A sun made by a click and a drag from (x, 0) to (x, 40).
  void createSun(float x) { mouse({{MOUSE_POINT, at(x, 0)}, {MOUSE_POINT, at(x, 40)}}); }
};
}  // namespace

TEST(SunCreate, TheModeIsACreationModeOfManyPoints) {
  Creating c;
  KaloSunCreateMode& mode = sunCreateMode();
  EXPECT_EQ(c.ip->GetCommandMode(), &mode);
  EXPECT_EQ(mode.Class(), CREATE_COMMAND);
  EXPECT_EQ(mode.ID(), 116608);
  int points = 0;
  EXPECT_EQ(mode.MouseProc(&points), static_cast<MouseCallBack*>(&mode));
  EXPECT_EQ(points, 1000);
  EXPECT_EQ(mode.ChangeFGProc(), CHANGE_FG_SELECTED);
  EXPECT_FALSE(mode.ChangeFG(&mode));
  // Entering the mode made the sun the first click will place.
  EXPECT_NE(mode.light, nullptr);
  sunClassDesc()->EndCreate(c.ip);
  EXPECT_NE(c.ip->GetCommandMode(), &mode);
  EXPECT_EQ(mode.light, nullptr);
}

TEST(SunCreate, ClickAndDragPlacesTheSunAndItsTarget) {
  Creating c;
  const auto answers = c.mouse({{MOUSE_POINT, c.at(10, 20)}, {MOUSE_MOVE, c.at(50, 20)}, {MOUSE_POINT, c.at(60, -30)}});
  EXPECT_EQ(answers, (std::vector<int>{TRUE, TRUE, FALSE}));
  const std::vector<INode*> nodes = c.made();
  ASSERT_EQ(nodes.size(), 2u);
  INode* sun = nodes[0];
  INode* target = nodes[1];
  EXPECT_EQ(sun->GetObjectRef()->ClassID(), kSunClassID);
  EXPECT_EQ(sun->GetTarget(), target);
  EXPECT_EQ(std::u16string(target->GetName()), std::u16string(sun->GetName()) + u".Target");
  EXPECT_NEAR(sun->GetNodeTM(0).GetTrans().x, 10.0f, 1.0f);
  EXPECT_NEAR(sun->GetNodeTM(0).GetTrans().y, 20.0f, 1.0f);
  EXPECT_NEAR(target->GetNodeTM(0).GetTrans().x, 60.0f, 1.0f);
  EXPECT_NEAR(target->GetNodeTM(0).GetTrans().y, -30.0f, 1.0f);
  EXPECT_EQ(c.ip->GetSelNodeCount(), 1);
  EXPECT_EQ(c.ip->GetSelNode(0), sun);
  // The light colour as bytes, truncated: 0.9, 0.5, 0.1 -> 229, 127, 25.
  EXPECT_EQ(sun->GetWireColor(), 229u | 127u << 8 | 25u << 16);
  ASSERT_EQ(theHold.UndoCount(), c.undoBefore + 1);
  EXPECT_EQ(theHold.UndoName(0).ToUTF8(), "Create KaloSun");
  // A second sun: its own object and its own undo record.
  c.mouse({{MOUSE_POINT, c.at(-40, 0)}, {MOUSE_POINT, c.at(-40, 50)}});
  ASSERT_EQ(c.made().size(), 4u);
  EXPECT_NE(c.made()[2]->GetObjectRef(), sun->GetObjectRef());
  EXPECT_EQ(theHold.UndoCount(), c.undoBefore + 2);
}

TEST(SunCreate, AClickWithoutADragAnAbortOrAnEdgeOnPlaneLeavesNothing) {
  Creating c;
  const IPoint2 p = c.at(0, 0);
  EXPECT_EQ(c.mouse({{MOUSE_POINT, p}, {MOUSE_POINT, IPoint2(p.x + 1, p.y + 1)}}), (std::vector<int>{TRUE, FALSE}));
  EXPECT_TRUE(c.made().empty());
  EXPECT_EQ(theHold.UndoCount(), c.undoBefore);
  EXPECT_NE(sunCreateMode().light, nullptr) << "a fresh sun for the next click";
  // Two pixels away is a drag.
  c.mouse({{MOUSE_POINT, p}, {MOUSE_POINT, IPoint2(p.x + 2, p.y)}});
  EXPECT_EQ(c.made().size(), 2u);
  for (INode* n : c.made()) n->Delete(0);
  // An abort after the first click takes the nodes with it.
  c.mouse({{MOUSE_POINT, p}, {MOUSE_MOVE, c.at(30, 30)}, {MOUSE_ABORT, c.at(30, 30)}});
  EXPECT_TRUE(c.made().empty());
  EXPECT_EQ(theHold.UndoCount(), c.undoBefore + 1);
  // The first click in another view only makes it active; the front view
  // sees the home grid edge-on.
  const HWND persp = c.ip->GetViewExpAt(3).GetHWnd();
  EXPECT_EQ(c.mouse({{MOUSE_POINT, IPoint2(320, 200)}}, persp), (std::vector<int>{FALSE}));
  const HWND front = c.ip->GetViewExpAt(1).GetHWnd();
  c.mouse({{MOUSE_POINT, IPoint2(320, 200)}}, front);
  EXPECT_EQ(c.mouse({{MOUSE_POINT, IPoint2(320, 200)}, {MOUSE_POINT, IPoint2(400, 200)}}, front),
            (std::vector<int>{FALSE, FALSE}));
  EXPECT_TRUE(c.made().empty());
}

// At the end of a creation the user is asked whether the sky becomes the
// environment; a slot that holds a map is replaced only on a second yes.
TEST(SunCreate, TheEndOfACreationOffersTheSkyAsEnvironmentMap) {
  const std::u16string offer = u"Would you like to automatically add a KaloSky environment map?";
  const std::u16string replace = u"There already is a map in the Environment slot. Would you like to replace it?";
  struct Case {
    const char* what;
    bool mapBefore;
    std::vector<int> answers;
    std::vector<std::u16string> asked;  // caption and text, in turn
    bool skyAfter;
  };
  const Case cases[] = {
      {"no", false, {IDNO}, {u"Kalo Sun", offer}, false},
      {"yes into an empty slot", false, {IDYES}, {u"Kalo Sun", offer}, true},
      {"yes, then keep the map there", true, {IDYES, IDNO}, {u"Kalo Sun", offer, u"Kalo Sky", replace}, false},
      {"yes, then replace it", true, {IDYES, IDYES}, {u"Kalo Sun", offer, u"Kalo Sky", replace}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Creating c;
    Texmap* before = nullptr;
    if (k.mapBefore) {
      before = static_cast<Texmap*>(c.ip->CreateInstance(TEXMAP_CLASS_ID, kSkyClassID));
      ASSERT_NE(before, nullptr);
      c.ip->SetEnvironmentMap(before);
    }
    win32::ClearMessageBoxLog();
    for (int a : k.answers) win32::QueueMessageBoxAnswer(a);
    c.createSun(0);
    ASSERT_EQ(c.made().size(), 2u);
    std::vector<std::u16string> asked;
    for (const win32::MessageBoxRecord& b : win32::MessageBoxLog()) {
      asked.push_back(b.caption);
      asked.push_back(b.text);
      EXPECT_EQ(b.type & 0xF, MB_YESNO);
      EXPECT_EQ(b.owner, c.ip->GetMAXHWnd());
    }
    EXPECT_EQ(asked, k.asked);
    Texmap* now = c.ip->GetEnvironmentMap();
    if (k.skyAfter) {
      ASSERT_NE(now, nullptr);
      EXPECT_NE(now, before);
      EXPECT_EQ(now->ClassID(), kSkyClassID);
      EXPECT_EQ(std::u16string(now->GetName().data()), u"DefaultKaloSky");
      EXPECT_TRUE(c.ip->GetUseEnvironmentMap());
    } else {
      EXPECT_EQ(now, before);
      EXPECT_FALSE(c.ip->GetUseEnvironmentMap());
    }
    // One undo step for the sun and its sky.
    EXPECT_EQ(theHold.UndoCount(), c.undoBefore + 1);
  }
}

// Undoing the creation's step takes the sky back out of the slot (the
// host keeps no record of a node's making, so the nodes stay).
TEST(SunCreate, UndoingTheCreationTakesTheSkyBackOutOfTheSlot) {
  Creating c;
  win32::QueueMessageBoxAnswer(IDYES);
  c.createSun(0);
  ASSERT_NE(c.ip->GetEnvironmentMap(), nullptr);
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(c.ip->GetEnvironmentMap(), nullptr);
}

TEST(SunCreate, FreeMoveSnapsAndRightClickLeavesTheMode) {
  Creating c;
  c.mouse({{MOUSE_FREEMOVE, c.at(5, 5)}});
  EXPECT_EQ(GetCursor(), c.ip->GetSysCursor(6));
  EXPECT_EQ(c.top->SnapPreviewCount(), 1);
  EXPECT_EQ(c.mouse({{MOUSE_PROPCLICK, c.at(5, 5)}}), (std::vector<int>{FALSE}));
  EXPECT_NE(c.ip->GetCommandMode(), &sunCreateMode());
}

TEST(SunCreate, TheCallbackAnswersForTheSunItServes) {
  KaloSunCreateMouseCallback none;
  Matrix3 m(1);
  EXPECT_EQ(none.proc(nullptr, MOUSE_POINT, 0, 0, IPoint2(), m), CREATE_ABORT);
  KaloSun sun;
  CreateMouseCallBack* cb = sun.GetCreateMouseCallBack();
  ASSERT_EQ(cb, &sunCreateCallback());
  struct Case {
    int msg, point, answer;
  } const cases[] = {{MOUSE_POINT, 0, CREATE_STOP},
                     {MOUSE_POINT, 1, CREATE_CONTINUE},
                     {MOUSE_MOVE, 0, CREATE_CONTINUE},
                     {MOUSE_ABORT, 0, CREATE_ABORT},
                     {MOUSE_FREEMOVE, 0, CREATE_CONTINUE}};
  for (const Case& c : cases) {
    Matrix3 mat(1);
    EXPECT_EQ(cb->proc(nullptr, c.msg, c.point, 0, IPoint2(3, 4), mat), c.answer) << c.msg << " " << c.point;
    EXPECT_EQ(mat, Matrix3(1)) << "the matrix is left alone";
  }
  sunCreateCallback().light = nullptr;
}

namespace {

// A sun 100 units above the origin of a top view 400 units wide over 400 x
// 400 pixels, its target at the origin.
struct SunInView {
  INode root;
  INode* node = new INode();
  INode* target = new INode();
  KaloSun* sun = new KaloSun();
  ViewExp view;
  SunInView() {
    root.SetIsRootNode(TRUE);
    root.AttachChild(node, FALSE);
    root.AttachChild(target, FALSE);
    node->SetObjectRef(sun);
    node->SetNodeTM(0, TransMatrix(Point3(0.0f, 0.0f, 100.0f)));
    target->SetNodeTM(0, TransMatrix(Point3(0.0f, 0.0f, 0.0f)));
    node->SetTargetNodePair(target);
    Matrix3 tm;
    tm.SetTrans(Point3(0.0f, 0.0f, -1000.0f));
    view.SetView(VIEW_TOP, tm, false, 400.0f, 400, 400);
    SetUIColor(COLOR_LIGHT_OBJ, Point3(0.9f, 0.5f, 0.1f));
  }
  GraphicsWindow& gw() { return *view.getGW(); }
  int pick(int x, int y) {
    IPoint2 p(x, y);
    gw().clearCalls();
    return sun->HitTest(0, node, HITTYPE_POINT, TRUE, 0, &p, &view);
  }
};

}  // namespace

TEST(SunDisplay, TheIconIsDrawnIntoTheGraphicsWindow) {
  SunInView s;
  s.gw().clearCalls();
  const DWORD limits = s.gw().getRndLimits();
  EXPECT_EQ(s.sun->Display(0, s.node, &s.view, 0), 0);
  EXPECT_EQ(s.gw().getRndLimits(), limits);
  const std::vector<GWDrawCall>& calls = s.gw().calls();
  // Circle, two lines, shaft, two head strokes, marker, target line.
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_EQ(calls[0].kind, GWDrawCall::Polyline);
  EXPECT_EQ(calls[0].points.size(), 21u);
  EXPECT_EQ(calls[6].kind, GWDrawCall::Marker);
  EXPECT_EQ(calls[6].marker, CIRCLE_MRKR);
  // r = 0.0466 x the distance 100 to the target.
  const float r = float(10.0 * 6.95e5 / 1.4914e8 * 100.0);
  EXPECT_NEAR(calls[1].points[1].x, r, 1e-4f);
  for (int i = 0; i < 7; i++) EXPECT_EQ(calls[i].color, Point3(0.9f, 0.5f, 0.1f)) << i;
  EXPECT_NEAR(calls[7].points[1].z, -100.0f, 1e-3f);
  EXPECT_FALSE(calls[0].picking);
  // Selected: the selection colour and the photon cylinder of 40 segments
  // at each end and four joins.
  s.node->SetSelected(TRUE);
  s.gw().clearCalls();
  s.sun->Display(0, s.node, &s.view, 0);
  EXPECT_EQ(s.gw().calls().size(), 8u + 84u);
  EXPECT_EQ(s.gw().calls()[0].color, GetUIColor(COLOR_SELECTION));
  // Nothing without a node or a view.
  s.gw().clearCalls();
  EXPECT_EQ(s.sun->Display(0, nullptr, &s.view, 0), 0);
  EXPECT_TRUE(s.gw().calls().empty());
}

TEST(SunDisplay, PickingHitsTheIconAndNothingElse) {
  SunInView s;
  const DWORD limits = s.gw().getRndLimits();
  // The sun seen from above sits at the view's centre: its disc (radius
  // about 4.7 units, 4.7 pixels) and cross.
  EXPECT_EQ(s.pick(200, 200), 1) << "at the marker";
  EXPECT_EQ(s.pick(204, 200), 1) << "on the cross";
  EXPECT_EQ(s.gw().getRndLimits(), limits);
  for (const GWDrawCall& c : s.gw().calls()) {
    EXPECT_TRUE(c.picking);
    EXPECT_FALSE(c.rndLimits & GW_ILLUM);
  }
  EXPECT_EQ(s.pick(230, 200), 0) << "beyond the disc and the tolerance";
  EXPECT_EQ(s.pick(100, 300), 0) << "nowhere";
  IPoint2 p(200, 200);
  EXPECT_EQ(s.sun->HitTest(0, nullptr, HITTYPE_POINT, TRUE, 0, &p, &s.view), 0);
}

TEST(SunDisplay, TheBoxesHoldTheIconTheTargetAndFollowTheNode) {
  SunInView s;
  Box3 local;
  s.sun->GetLocalBoundBox(0, s.node, &s.view, local);
  const float r = float(10.0 * 6.95e5 / 1.4914e8 * 100.0);
  EXPECT_NEAR(local.pmin.x, -r, 1e-4f);
  EXPECT_NEAR(local.pmax.y, r, 1e-4f);
  EXPECT_NEAR(local.pmin.z, -100.0f, 1e-3f) << "down to the target";
  Box3 world;
  s.sun->GetWorldBoundBox(0, s.node, &s.view, world);
  const Matrix3 tm = s.node->GetObjectTM(0);
  const Box3 want = local * tm;
  EXPECT_EQ(world.pmin, want.pmin);
  EXPECT_EQ(world.pmax, want.pmax);
}

}  // namespace KaloSkyPlugin

namespace KaloSkyPlugin {
namespace {

// Counts the changes a sun tells its dependents of.
class Watcher : public ReferenceMaker {
 public:
  explicit Watcher(ReferenceTarget* t) { ReplaceReference(0, t, FALSE); }
  ~Watcher() override { DeleteAllRefs(); }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int) override { return target_; }
  void SetReference(int, RefTargetHandle t) override { target_ = t; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage msg, BOOL) override {
    if (msg == REFMSG_CHANGE) ++changes;
    return REF_SUCCEED;
  }
  int changes = 0;

 private:
  RefTargetHandle target_ = nullptr;
};

}  // namespace

// The rollout opens in the command panel with its Exclude button, which
// edits the sun's include/exclude list and tells the sun's dependents only
// when the dialog is confirmed; closing it closes the page.
TEST(SunRollout, OpensWithTheExcludeButtonThatEditsTheList) {
  // Held by the watcher below, which lets it go when the test ends.
  auto* sun = new KaloSun();
  IObjCreate* ip = GetCOREInterfaceCreate();
  const size_t pages = hostdriver::CommandPanelRollups().size();
  sun->BeginEditParams(ip, 0, nullptr);
  ASSERT_NE(sun->paramMap, nullptr);
  ASSERT_EQ(hostdriver::CommandPanelRollups().size(), pages + 1);
  const HWND page = hostdriver::CommandPanelRollups().back();
  EXPECT_EQ(sun->paramMap->GetHWnd(), page);
  const HWND exclude = GetDlgItem(page, sunExcludeButtonId());
  ASSERT_NE(exclude, nullptr);
  WCHAR text[64] = {};
  GetWindowTextW(exclude, text, 64);
  EXPECT_EQ(std::u16string(text), u"Exclude...");

  Watcher w(sun);
  INode* other = ip->CreateObjectNode(nullptr);
  other->SetName(u"ExcludeMe");
  auto run = [&](int finish) {
    KUtils::testing::queueExcludePick(u"ExcludeMe", finish);
    win32::Click(exclude);
  };
  run(IDCANCEL);
  EXPECT_EQ(w.changes, 0);
  EXPECT_EQ(sun->exclList.Count(), 0);
  run(IDOK);
  EXPECT_EQ(w.changes, 1);
  ASSERT_EQ(sun->exclList.Count(), 1);
  EXPECT_EQ(sun->exclList[0], other);
  other->Delete(0);

  sun->EndEditParams(ip, 0, nullptr);
  EXPECT_EQ(sun->paramMap, nullptr);
  EXPECT_EQ(hostdriver::CommandPanelRollups().size(), pages);
  win32::ClearUserActions();
}

}  // namespace KaloSkyPlugin
