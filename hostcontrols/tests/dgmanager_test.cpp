// The control manager over a test parameter block: the rollout's controls
// are found and bound, user edits become one named undo step each, undo and
// redo give the block back exactly, views spread to linked controls, and
// the colour dialog and the current-point parameters take part.
#include "hostcontrols/dgmanager.h"

#include "controls/dlgctor.h"
#include "max/render/gamma.h"
#include "max/ui/hsvdlg.h"
#include "pointcontrol_support.h"
#include "win32/windowtree.h"

using pointtest::Note;

namespace {
// The bindings name only the first table of a group, yet the tests expect edits to reach the
// others too. Those carry the numbers that follow, so the IDs within a group must stay
// consecutive.
constexpr ParamID kPos = 0, kCol = 1, kGInts = 2;   // gradient 100, separate tables
constexpr ParamID kDx = 10, kDy = 11, kDInts = 12;  // diagram 101, separate tables
constexpr ParamID kCurX = 20, kCurY = 21;           // its current point
constexpr ParamID kPos2 = 30, kCol2 = 31;           // gradient 102, linked with 100
constexpr ParamID kPts = 40;                        // diagram 103, one point table
constexpr ParamID kBez = 50;                        // Bezier diagram 105, one point table
constexpr int kGradient = 100, kDiagram = 101, kLinked = 102, kPointDiagram = 103, kUnbound = 104, kBezier = 105;

// Binds all the rollout's controls except kUnbound, which is left out so that the tests can see
// how a control without a table behaves. The last argument is 1 for the two controls that have an
// integer table and 0 for the rest.
class TestManager final : public DGManager {
 public:
  int configured = 0;
  void configure(IParamMap2*) override {
    ++configured;
    bindControl(kGradient, kPos, -1, 1);
    bindControl(kDiagram, kDx, kCurX, 1);
    bindControl(kLinked, kPos2, -1, 0);
    bindControl(kPointDiagram, kPts, -1, 0);
    bindControl(kBezier, kBez, -1, 0);
    linkControls({kGradient, kLinked});
  }
};

// The block as plain numbers, to compare states exactly.
struct Snapshot {
  std::vector<std::vector<float>> tables;
  bool operator==(const Snapshot& o) const { return tables == o.tables; }
};
// GoogleTest finds this by its name and namespace and uses it to print both states when a
// comparison fails.
void PrintTo(const Snapshot& s, std::ostream* os) {
  for (const auto& t : s.tables) {
    *os << "[";
    for (float v : t) *os << v << " ";
    *os << "] ";
  }
}

// Builds a full rollout for each test: a block with known values, a parameter map, six child
// controls and the manager that ties them together. Tests act on the controls by mouse or command
// and then look at the block and the undo history.
class Manager : public pointtest::PointControls {
 protected:
  ParamBlockDesc2 desc{0, u"curves", 0, nullptr, 0, 0, [](ParamBlockDesc2& b) {
                         b.param<TYPE_FLOAT_TAB>(kPos, u"positions", P_VARIABLE_SIZE, 0);
                         b.param<TYPE_RGBA_TAB>(kCol, u"colours", P_VARIABLE_SIZE, 0);
                         b.param<TYPE_INT_TAB>(kGInts, u"gradientKinds", P_VARIABLE_SIZE, 0);
                         b.param<TYPE_FLOAT_TAB>(kDx, u"x", P_VARIABLE_SIZE, 0);
                         b.param<TYPE_FLOAT_TAB>(kDy, u"y", P_VARIABLE_SIZE, 0);
                         b.param<TYPE_INT_TAB>(kDInts, u"pointKinds", P_VARIABLE_SIZE, 0);
                         b.param<TYPE_FLOAT>(kCurX, u"currentX", 0, 0);
                         b.param<TYPE_FLOAT>(kCurY, u"currentY", 0, 0);
                         b.param<TYPE_FLOAT_TAB>(kPos2, u"positions2", P_VARIABLE_SIZE, 0);
                         b.param<TYPE_RGBA_TAB>(kCol2, u"colours2", P_VARIABLE_SIZE, 0);
                         b.param<TYPE_POINT3_TAB>(kPts, u"points", P_VARIABLE_SIZE, 0);
                         b.param<TYPE_POINT3_TAB>(kBez, u"bezier", P_VARIABLE_SIZE, 0);
                       }};
  IParamBlock2* pb = nullptr;
  IParamMap2* map = nullptr;
  TestManager* mgr = nullptr;
  DLGTEMPLATE* tmpl = nullptr;
  GradientControl* g = nullptr;
  GradientControl* g2 = nullptr;
  CDiagramControl* d = nullptr;
  CDiagramControl* pd = nullptr;
  CDiagramControl* unbound = nullptr;
  CDiagramControl* bz = nullptr;

  void SetUp() override {
    PointControls::SetUp();
    // The window classes must exist before the child windows below are created from them.
    DGManager::registerControlClasses(nullptr);
    theHold.ClearUndoHistory();
    hostdriver::ClearColourDialogLog();
    pb = CreateParameterBlock2(&desc, nullptr);
    fillGradient(kPos, kCol, kGInts, {0.0f, 0.25f, 0.5f, 1.0f});
    fillGradient(kPos2, kCol2, -1, {0.0f, 1.0f});
    // Gives the diagram (1, 0.2), (2, 0.4) and (3, 0.6), with kind 3 for each point.
    for (float x : {1.0f, 2.0f, 3.0f}) {
      const int i = pb->Append(kDx, 1);
      pb->Append(kDy, 1);
      pb->Append(kDInts, 1);
      pb->SetValue(kDx, 0, x, i);
      pb->SetValue(kDy, 0, 0.2f * x, i);
      pb->SetValue(kDInts, 0, 3, i);
    }
    // Two points, (1, 0.125) and (4, 0.5). Append returns the index of the new entry, which
    // SetValue then fills.
    for (float x : {1.0f, 4.0f}) pb->SetValue(kPts, 0, Point3(x, x / 8.0f, 0.0f), pb->Append(kPts, 1));
    // One knot at (2, 0.5) with its handles.
    for (float x : {1.0f, 2.0f, 3.0f}) pb->SetValue(kBez, 0, Point3(x, 0.5f, 0.0f), pb->Append(kBez, 1));
    IUtilsDlgCtor t;
    t.beginTemplate(u"Curves", 0, 0, 400, 300, WS_CHILD | WS_VISIBLE, 0);
    tmpl = t.buildTemplate();
    map = CreateMParamMap2(0, pb, nullptr, nullptr, parent, nullptr, nullptr, tmpl, u"Curves", 0, nullptr);
    ASSERT_NE(map, nullptr);
    HWND dlg = map->GetHWnd();
    auto child = [&](const char16_t* cls, int id, int y, int h) {
      return CIWnd::fromHandle(
          CreateWindowExW(0, cls, u"", WS_CHILD | WS_VISIBLE | (cls[0] == u'D' ? DCS_SPLINE : 0), 10, y, 220, h, dlg,
                          reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)), nullptr, nullptr));
    };
    g = dynamic_cast<GradientControl*>(child(u"ColorGradientControl", kGradient, 0, 30));
    d = dynamic_cast<CDiagramControl*>(child(u"DiagramControl", kDiagram, 40, 120));
    g2 = dynamic_cast<GradientControl*>(child(u"ColorGradientControl", kLinked, 170, 30));
    pd = dynamic_cast<CDiagramControl*>(child(u"DiagramControl", kPointDiagram, 210, 60));
    // The creation order matters, because the first test expects this fifth child at binding index
    // 4.
    unbound = dynamic_cast<CDiagramControl*>(child(u"DiagramControl", kUnbound, 280, 10));
    // Created by hand because it must lack the spline style that the helper gives to diagrams, and
    // because it stands beside the others.
    bz = dynamic_cast<CDiagramControl*>(CIWnd::fromHandle(
        CreateWindowExW(0, u"DiagramControl", u"", WS_CHILD | WS_VISIBLE, 240, 0, 150, 100, dlg,
                        reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(kBezier)), nullptr, nullptr)));
    ASSERT_TRUE(g && d && g2 && pd && unbound && bz);
    mgr = new TestManager();
    map->SetUserDlgProc(mgr);
    // The first update is what configures the bindings and fills the controls, so it has to follow
    // SetUserDlgProc.
    map->UpdateUI(0);
    // Setting up may leave undo steps and notifications behind. Both are dropped so that each test
    // can count from zero.
    theHold.ClearUndoHistory();
    pointtest::notes().clear();
  }
  void TearDown() override {
    // The map goes first because it refers to the manager, the template and the block, which are
    // released after it. The null checks cover a setup that stopped halfway.
    if (map) DestroyMParamMap2(map);
    if (mgr) mgr->DeleteThis();
    freeDialogTemplate(tmpl);
    pb->DeleteMe();
    theHold.ClearUndoHistory();
    hostdriver::ClearColourDialogLog();
    gammaMgr.Enable(FALSE);
    PointControls::TearDown();
  }
  // Each colour follows from its position, so a mix-up of entries shows: 0.25 gives (0.25, 0.5,
  // 0.75). A negative ints means that the gradient has no integer table.
  void fillGradient(ParamID pos, ParamID col, ParamID ints, std::initializer_list<float> ps) {
    for (float p : ps) {
      const int i = pb->Append(pos, 1);
      pb->Append(col, 1);
      pb->SetValue(pos, 0, p, i);
      pb->SetValue(col, 0, Color(p, 0.5f, 1.0f - p), i);
      if (ints >= 0) pb->SetValue(ints, 0, 3, pb->Append(ints, 1));
    }
  }
  // Reads every parameter of the block, the integers as floats, so that one comparison covers them
  // all. A parameter added to the descriptor must be added here as well, or undo tests will not
  // notice it.
  Snapshot snapshot() {
    Snapshot s;
    for (ParamID id : {kPos, kGInts, kDx, kDy, kDInts, kCurX, kCurY, kPos2}) {
      std::vector<float> v;
      const int n = id == kCurX || id == kCurY ? 1 : pb->Count(id);
      // The current-point parameters are single values without a table count.
      for (int i = 0; i < n; ++i) {
        const int type = pb->GetParameterType(id);
        v.push_back(base_type(type) == TYPE_INT ? static_cast<float>(pb->GetInt(id, 0, i)) : pb->GetFloat(id, 0, i));
      }
      s.tables.push_back(v);
    }
    for (ParamID id : {kCol, kCol2}) {
      std::vector<float> v;
      for (int i = 0; i < pb->Count(id); ++i) {
        const Color c = pb->GetColor(id, 0, i);
        v.insert(v.end(), {c.r, c.g, c.b});
      }
      s.tables.push_back(v);
    }
    for (ParamID id : {kPts, kBez}) {
      std::vector<float> pts;
      for (int i = 0; i < pb->Count(id); ++i) {
        const Point3 p = pb->GetPoint3(id, 0, i);
        pts.insert(pts.end(), {p.x, p.y, p.z});
      }
      s.tables.push_back(pts);
    }
    return s;
  }
  // Expects the edit to be the newest undo step and leaves the block in its edited state. A caller
  // that wants the old state back has to undo once more.
  void expectUndoRedo(const Snapshot& before, const Snapshot& after) {
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(snapshot(), before) << "undo gives the block back";
    ASSERT_TRUE(theHold.Redo());
    EXPECT_EQ(snapshot(), after) << "redo makes the edit again";
  }
  // Mark positions count upwards from the bottom row and mouse positions downwards from the top,
  // hence the flip: in a buffer 120 high, a mark at 0 is clicked at 119.
  static POINT at(CDiagramControl* c, int i) {
    const POINT m = c->getMarkPos(i);
    return POINT{m.x, c->backBuffer.height - 1 - m.y};
  }
};
}  // namespace

TEST_F(Manager, TheRolloutsControlsAreFoundBoundAndFilledFromTheBlock) {
  // Six, not five: the control that configure() leaves out gets a binding entry too.
  EXPECT_EQ(mgr->bindings.Count(), 6);
  EXPECT_EQ(mgr->findBinding(kUnbound), 4);
  EXPECT_EQ(mgr->findBinding(999), -1);
  EXPECT_EQ(mgr->getControl(kDiagram), d);
  EXPECT_EQ(g->numMarks(), 4);
  EXPECT_EQ(g->positions.knots[1].value, 0.25f);
  float c[3];
  g->getKeyColor(1, c);
  // The blue part of the mark at 0.25 is 1 - 0.25.
  EXPECT_EQ(c[2], 0.75f);
  ASSERT_EQ(d->values.count, 3);
  EXPECT_EQ(d->values[2].x, 3.0f);
  EXPECT_FLOAT_EQ(d->values[2].y, 0.6f);
  ASSERT_EQ(pd->values.count, 2);
  // The second point has x = 4, and 4 / 8 is 0.5.
  EXPECT_EQ(pd->values[1].y, 0.5f) << "from the point table";
  float lo, hi;
  d->getRange(0, lo, hi);
  EXPECT_EQ(lo, 1.0f);
  EXPECT_EQ(hi, 3.0f) << "the first update fits the view";
  // The entries after the one linked ID are zero, so this also checks that nothing else was
  // linked.
  int linked[11] = {kLinked};
  EXPECT_TRUE(std::equal(linked, linked + 11, mgr->bindings[mgr->findBinding(kGradient)].linked));
  EXPECT_FALSE(IsWindowEnabled(unbound->hwnd)) << "an unbound control is disabled";
  EXPECT_TRUE(IsWindowEnabled(d->hwnd));
}

TEST_F(Manager, DraggingThreeDiagramPointsIsOneUndoStepThatUndoAndRedoReplayExactly) {
  // The fitted view ends at the outermost points. A wider fixed range leaves room to drag all
  // three without reaching an edge.
  d->setRange(0, 0.0f, 4.0f, 0, 0);
  d->setRange(1, 0.0f, 1.0f, 0, 0);
  HWND h = d->hwnd;
  // Ctrl+click adds each point to the selection. The plain press that follows lands on a selected
  // point and so keeps all three for the drag.
  for (int i : {0, 1, 2}) {
    const POINT p = at(d, i);
    win32::Mouse(h, WM_LBUTTONDOWN, p.x, p.y, MK_LBUTTON | MK_CONTROL);
    win32::Mouse(h, WM_LBUTTONUP, p.x, p.y, MK_CONTROL);
  }
  const POINT p = at(d, 1);
  win32::Mouse(h, WM_LBUTTONDOWN, p.x, p.y, MK_LBUTTON);
  EXPECT_EQ(d->countSelected(), 3);
  // Choosing the current point writes its parameters at once, outside the
  // drag's undo step.
  const Snapshot before = snapshot();
  // Two moves before the release show that steps within a drag do not become undo steps of their
  // own.
  win32::Mouse(h, WM_MOUSEMOVE, p.x + 11, p.y - 12, MK_LBUTTON);
  win32::Mouse(h, WM_MOUSEMOVE, p.x + 22, p.y - 24, MK_LBUTTON);
  win32::Mouse(h, WM_LBUTTONUP, p.x + 22, p.y - 24, 0);
  ASSERT_EQ(theHold.UndoCount(), 1);
  EXPECT_EQ(MSTR(theHold.UndoName(0)), MSTR(u"Diagram: drag"));
  const Snapshot after = snapshot();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pb->GetFloat(kDx, 0, i), d->values[i].x);
    EXPECT_EQ(pb->GetFloat(kDy, 0, i), d->values[i].y);
  }
  // The pointer was moved on point 1, so a change in point 0 proves that the whole selection
  // travelled.
  EXPECT_GT(pb->GetFloat(kDx, 0, 0), 1.0f);
  EXPECT_EQ(pb->GetFloat(kCurX, 0), d->values[1].x) << "the current point's parameters follow";
  EXPECT_EQ(pb->GetFloat(kCurY, 0), d->values[1].y);
  expectUndoRedo(before, after);
}

TEST_F(Manager, DeletingTwoGradientMarksIsOneUndoStepAndUndoBringsThemBack) {
  const Snapshot before = snapshot();
  HWND h = g->hwnd;
  // The marks are pressed on the bottom row of the control.
  const int y = g->backBuffer.height - 1;
  for (int i : {1, 2}) {
    win32::Mouse(h, WM_LBUTTONDOWN, g->getMarkPos(i).x, y, MK_LBUTTON | MK_CONTROL);
    win32::Mouse(h, WM_LBUTTONUP, g->getMarkPos(i).x, y, MK_CONTROL);
  }
  ASSERT_EQ(g->countSelected(), 2);
  SendMessageW(h, WM_KEYDOWN, VK_DELETE, 0);
  ASSERT_EQ(g->numMarks(), 2);
  ASSERT_EQ(theHold.UndoCount(), 1);
  EXPECT_EQ(MSTR(theHold.UndoName(0)), MSTR(u"Gradient: Delete"));
  EXPECT_EQ(pb->Count(kPos), 2);
  EXPECT_EQ(pb->Count(kCol), 2);
  EXPECT_EQ(pb->Count(kGInts), 2);
  // Marks 1 and 2 are gone, so the one at 1.0 has moved up from index 3 to index 1 in every table.
  EXPECT_EQ(pb->GetFloat(kPos, 0, 1), 1.0f);
  const Snapshot after = snapshot();
  expectUndoRedo(before, after);
  // The helper ended with a redo, so this takes the deletion back again. Undo restores the block
  // alone; the control catches up at UpdateUI.
  ASSERT_TRUE(theHold.Undo());
  map->UpdateUI(0);
  EXPECT_EQ(g->numMarks(), 4) << "the next update brings the marks back to the control";
}

TEST_F(Manager, AddingAMarkInsertsOneEntryPerTableInMarkOrder) {
  const Snapshot before = snapshot();
  // Queued beforehand, because the double-click both adds the mark and opens the colour dialog
  // before it returns.
  hostdriver::QueueColourPick({{AColor(0.1f, 0.2f, 0.3f, 0.0f)}, true});
  win32::Mouse(g->hwnd, WM_LBUTTONDBLCLK, g->columnOf(0.75f), 5, 0);
  ASSERT_EQ(g->numMarks(), 5);
  ASSERT_EQ(pb->Count(kPos), 5);
  ASSERT_EQ(pb->Count(kCol), 5);
  ASSERT_EQ(pb->Count(kGInts), 5);
  for (int i = 0; i < 5; ++i) {
    float p, c[3];
    g->getMark(i, p, c);
    EXPECT_EQ(pb->GetFloat(kPos, 0, i), p);
    EXPECT_EQ(pb->GetColor(kCol, 0, i), Color(c[0], c[1], c[2]));
    EXPECT_EQ(pb->GetInt(kGInts, 0, i), 3);
  }
  // A mark at 0.75 falls between 0.5 and 1.0 and therefore takes index 3.
  EXPECT_FLOAT_EQ(pb->GetColor(kCol, 0, 3).g, 0.2f) << "the colour the user chose";
  // Adding and colouring are separate steps. Name 0 is the newest, so the colour change comes
  // before the added point, and two undos are needed to get back.
  ASSERT_EQ(theHold.UndoCount(), 2);
  EXPECT_EQ(MSTR(theHold.UndoName(1)), MSTR(u"Gradient: add point"));
  EXPECT_EQ(MSTR(theHold.UndoName(0)), MSTR(u"Gradient: color changed"));
  ASSERT_TRUE(theHold.Undo());
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(snapshot(), before);
}

TEST_F(Manager, CancellingTheColourDialogRestoresTheMarkAfterLiveChangesReachedTheBlock) {
  gammaMgr.Enable(TRUE);
  gammaMgr.SetDisplayGamma(2.2f);
  const Color kept = pb->GetColor(kCol, 0, 2);
  // Two live colours and then a cancel: both reach the block while the dialog is open, so the old
  // colour has to be written back rather than merely kept.
  hostdriver::QueueColourPick({{AColor(1.0f, 0.0f, 0.0f, 0.0f), AColor(0.0f, 1.0f, 0.0f, 0.0f)}, false});
  int redraws = GetCOREInterface()->RedrawCount();
  // Set directly because the edit command works on the current mark, and no click has chosen one.
  g->current = 2;
  SendMessageW(g->hwnd, WM_COMMAND, ID_MP_EDIT_MARK, 0);
  EXPECT_EQ(g->gamma, 2.2f) << "the host's display gamma";
  EXPECT_GE(GetCOREInterface()->RedrawCount(), redraws + 2) << "every live change redraws the viewports";
  float c[3];
  g->getKeyColor(2, c);
  EXPECT_EQ(Color(c[0], c[1], c[2]), kept);
  EXPECT_EQ(pb->GetColor(kCol, 0, 2), kept) << "the edit that follows writes the restored colour back";
  // Even a cancelled dialog leaves one step, as its live changes and the restoring write are
  // recorded together.
  ASSERT_EQ(theHold.UndoCount(), 1);
  EXPECT_EQ(MSTR(theHold.UndoName(0)), MSTR(u"Gradient: color changed"));
  ASSERT_EQ(hostdriver::ColourDialogLog().size(), 1u);
  const auto& r = hostdriver::ColourDialogLog()[0];
  EXPECT_EQ(r.title, u"Gradient Color");
  EXPECT_EQ(r.owner, GetCOREInterface()->GetMAXHWnd());
  EXPECT_NE(r.owner, nullptr);
  EXPECT_TRUE(r.alphaForm);
  EXPECT_EQ(r.initial.a, 0.0f);

  // Accepted, the live colour stays.
  hostdriver::QueueColourPick({{AColor(0.0f, 0.0f, 1.0f, 0.0f)}, true});
  SendMessageW(g->hwnd, WM_COMMAND, ID_MP_EDIT_MARK, 0);
  EXPECT_EQ(pb->GetColor(kCol, 0, 2), Color(0.0f, 0.0f, 1.0f));
  gammaMgr.Enable(FALSE);
  // With gamma correction off the control must go back to 1.0 instead of keeping the 2.2 from
  // before.
  SendMessageW(g->hwnd, WM_COMMAND, ID_MP_EDIT_MARK, 0);
  EXPECT_EQ(g->gamma, 1.0f);
}

TEST_F(Manager, ACtrlZoomSpreadsToTheLinkedGradientAndIsRecordedAsATransform) {
  const Snapshot before = snapshot();
  // Taken before the zoom. A Ctrl zoom changes view and values together, so the mark should stay
  // on the same pixel while its stored position changes.
  const POINT mark = g2->getMarkPos(1);
  // The high word is the wheel distance, where 120 is one notch forward, and the low word holds
  // the keys.
  win32::Mouse(g->hwnd, WM_MOUSEWHEEL, 60, 5, MAKEWPARAM(MK_CONTROL, 120));
  EXPECT_EQ(g2->viewMin, g->viewMin);
  EXPECT_EQ(g2->viewRange, g->viewRange);
  EXPECT_NE(g->viewRange, 1.0f);
  EXPECT_EQ(g2->getMarkPos(1).x, mark.x) << "the linked control's marks keep their places too";
  ASSERT_EQ(theHold.UndoCount(), 1);
  EXPECT_EQ(MSTR(theHold.UndoName(0)), MSTR(u"Transform points"));
  // Checks the linked gradient's own table as well: moving its marks on screen would not be
  // enough.
  EXPECT_EQ(pb->GetFloat(kPos2, 0, 1), g2->positions.knots[1].value) << "both controls were written";
  EXPECT_EQ(pb->GetFloat(kPos, 0, 3), g->positions.knots[3].value);
  const Snapshot after = snapshot();
  expectUndoRedo(before, after);

  // A plain zoom moves only the view of both, and records nothing.
  win32::Mouse(g->hwnd, WM_MOUSEWHEEL, 60, 5, MAKEWPARAM(0, static_cast<WORD>(-120)));
  EXPECT_EQ(g2->viewRange, g->viewRange);
  EXPECT_EQ(theHold.UndoCount(), 1);
}

TEST_F(Manager, LoadingAndClearingAreNamedAndResetTheCurrentPointParameters) {
  d->setRange(0, 0.0f, 4.0f, 0, 0);
  const POINT p = at(d, 1);
  win32::Mouse(d->hwnd, WM_LBUTTONDOWN, p.x, p.y, MK_LBUTTON);
  win32::Mouse(d->hwnd, WM_LBUTTONUP, p.x, p.y, 0);
  EXPECT_EQ(pb->GetFloat(kCurX, 0), 2.0f) << "a new current point shows in the parameters";
  // Saved before clearing, so that the load further down has three points to bring back.
  ASSERT_TRUE(d->saveFile(path("d.dgm").c_str()));
  SendMessageW(d->hwnd, WM_COMMAND, ID_MP_CLEAR_ALL, 0);
  EXPECT_EQ(MSTR(theHold.UndoName(0)), MSTR(u"Clear points"));
  // A cleared diagram still has two points, so the tables shrink to two entries and not to none.
  EXPECT_EQ(pb->Count(kDx), 2);
  EXPECT_EQ(pb->GetFloat(kCurX, 0), 0.0f);
  ASSERT_TRUE(d->loadFile(path("d.dgm").c_str()));
  EXPECT_EQ(MSTR(theHold.UndoName(0)), MSTR(u"Load points"));
  ASSERT_EQ(pb->Count(kDx), 3);
  ASSERT_EQ(pb->Count(kDInts), 3);
  EXPECT_FLOAT_EQ(pb->GetFloat(kDx, 0, 2), 3.0f);
  // Loading leaves no current point, and its parameters read 0 rather than the 2.0 of the point
  // chosen before.
  EXPECT_EQ(pb->GetFloat(kCurX, 0), 0.0f);
  EXPECT_EQ(pb->GetFloat(kCurY, 0), 0.0f);
}

TEST_F(Manager, ACurrentPointParameterMovesThePointWithoutWritingItBackTwice) {
  // Assigned directly, which sends no notification and so leaves the parameters alone until the
  // test sets them.
  d->current = 1;
  pb->SetValue(kCurX, 0, 2.5f);
  pb->SetValue(kCurY, 0, 0.9f);
  // Both parameters are set before this single notice. It names only x, yet y has to arrive too,
  // and together they make one undo step.
  mgr->onCurrentParamChanged(kCurX, map, 0);
  EXPECT_EQ(d->values[1].x, 2.5f);
  EXPECT_EQ(d->values[1].y, 0.9f);
  EXPECT_EQ(pb->GetFloat(kDx, 0, 1), 2.5f);
  ASSERT_EQ(theHold.UndoCount(), 1);
  EXPECT_EQ(MSTR(theHold.UndoName(0)), MSTR(u"Diagram: numeric edit"));
  // While the manager writes itself, a change notice is not fed back.
  mgr->flags |= DGManager::kWriting;
  pb->SetValue(kCurX, 0, 1.25f);
  mgr->onCurrentParamChanged(kCurX, map, 0);
  mgr->flags &= ~DGManager::kWriting;
  EXPECT_EQ(d->values[1].x, 2.5f);
  EXPECT_EQ(theHold.UndoCount(), 1);
}

TEST_F(Manager, AnUnboundControlChangesNothingAndAPointTableTakesPoints) {
  const Snapshot before = snapshot();
  // Changes made in code and by command are both tried; neither may reach the block or the undo
  // history.
  unbound->setNumPoints(2);
  SendMessageW(unbound->hwnd, WM_COMMAND, ID_MP_CLEAR_ALL, 0);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(theHold.UndoCount(), 0);
  // The diagram over one point table writes (x, y, 0).
  pd->current = 1;
  pd->setCurrentValue(5.0f, 0.75f);
  EXPECT_EQ(pb->GetPoint3(kPts, 0, 1), Point3(5.0f, 0.75f, 0.0f));
  EXPECT_EQ(MSTR(theHold.UndoName(0)), MSTR(u"Diagram: numeric edit"));
}

TEST_F(Manager, BezierKnotsGoIntoTheTableAsGroupsOfThreeAndComeOutAgain) {
  ASSERT_EQ(bz->values.count, 3);
  // Fixed ranges turn the double-click below into a point near (3, 0.75), away from the existing
  // knot at (2, 0.5).
  bz->setRange(0, 0.0f, 4.0f, 0, 0);
  bz->setRange(1, 0.0f, 1.0f, 0, 0);
  const Snapshot before = snapshot();
  const int w = bz->backBuffer.width, h = bz->backBuffer.height;
  win32::Mouse(bz->hwnd, WM_LBUTTONDBLCLK, 3 * w / 4, h / 4, 0);
  // One new knot brings two handles with it, so the count goes from 3 to 6.
  ASSERT_EQ(bz->values.count, 6);
  ASSERT_EQ(pb->Count(kBez), 6) << "one entry per curve point";
  for (int i = 0; i < 6; ++i) {
    const Point3 p = pb->GetPoint3(kBez, 0, i);
    EXPECT_FLOAT_EQ(p.x, bz->values[i].x) << i;
    EXPECT_FLOAT_EQ(p.y, bz->values[i].y) << i;
  }
  EXPECT_EQ(MSTR(theHold.UndoName(0)), MSTR(u"Diagram: add point"));
  const Snapshot added = snapshot();
  // The new knot (index 4) deleted takes its group of three.
  bz->resetPointFlags();
  bz->current = 4;
  bz->selection[4] = 1;
  bz->deleteSelected();
  EXPECT_EQ(pb->Count(kBez), 3);
  EXPECT_EQ(MSTR(theHold.UndoName(0)), MSTR(u"Diagram: Delete"));
  // The remaining group must match the state before the knot was added, to the last digit. Adding
  // and deleting still count as two steps, which the undos below take back one at a time.
  EXPECT_EQ(snapshot(), before);
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(snapshot(), added);
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(snapshot(), before);
}

TEST_F(Manager, APickedColourComesFromTheHostDialogInItsWindowsColourForm) {
  // This style sends the colour question to the host's dialog, which works in floating-point
  // colours and must be converted both ways.
  g->style |= GCS_PARENTCOLOR;
  COLORREF c = 0x00332211;
  hostdriver::QueueColourPick({{AColor(1.0f, 0.0f, 0.0f, 1.0f)}, true});
  EXPECT_EQ(g->chooseColor(&c), 1);
  // A COLORREF keeps red in its lowest byte, so full red is 0xFF.
  EXPECT_EQ(c, 0x000000FFu);
  ASSERT_EQ(hostdriver::ColourDialogLog().size(), 1u);
  EXPECT_FALSE(hostdriver::ColourDialogLog()[0].alphaForm);
  EXPECT_EQ(hostdriver::ColourDialogLog()[0].title, u"Gradient Color");
  hostdriver::QueueColourPick({{AColor(0.0f, 1.0f, 0.0f, 1.0f)}, false});
  EXPECT_EQ(g->chooseColor(&c), 0);
  EXPECT_EQ(c, 0x000000FFu) << "cancelled: unchanged";
  // Without the style the control asks the Windows colour dialog itself.
  g->style = 0;
  win32::QueueColourAnswer(0x00445566);
  EXPECT_EQ(g->chooseColor(&c), 1);
  EXPECT_EQ(c, 0x00445566u);
  // Still the two entries from before, which shows that the host's dialog was not asked a third
  // time.
  EXPECT_EQ(hostdriver::ColourDialogLog().size(), 2u);
}
