// The volumetric render rollouts on a display of their own: a dialog of the
// Windows stand-in with its diagram placeholder, the curve control shown in
// it, the driver's mouse and keys editing the render parameters' lists
// through the dialog, one undo step per change, the resets, the floating
// copy's record and the display gamma on the fire strip.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "component.h"
#include "griddisplay.h"
#include "gtest/gtest.h"
#include "max/core/hold.h"
#include "max/render/gamma.h"
#include "qxgui/wxbackend.h"
#include "render/renderrollouts.h"
#include "volumegrid/framedata.h"
#include "volumegridobject.h"
#include "win32/driver.h"
#include "win32/ui.h"

namespace KaloVolumeGridPlugin {
namespace {

using QX_GUI::TorvinCurveControl;
using QX_GUI::TorvinMulticurveEditor;

// A parameter map over the grid's render block and a stand-in dialog.
struct Map : IParamMap2 {
  HWND hwnd = nullptr;
  // Tells which rollout the map is for: the tests use 1 with the fire procedure, 2 with smoke
  // colour and 3 with smoke opacity.
  MapID id = 1;
  IParamBlock2* block = nullptr;
  // Keeps every call in order instead of only the last state; the lookup below then reads it from
  // the back.
  std::vector<std::pair<ParamID, BOOL>> enables;
  HWND GetHWnd() override { return hwnd; }
  MapID GetMapID() override { return id; }
  ParamBlockDesc2* GetDesc() override { return nullptr; }
  IParamBlock2* GetParamBlock() override { return block; }
  void SetParamBlock(IParamBlock2* pb) override { block = pb; }
  void SetThing(ReferenceTarget*) override {}
  void Invalidate() override {}
  void Invalidate(ParamID, int) override {}
  void Enable(ParamID p, BOOL on, int) override { enables.emplace_back(p, on); }
  void SetUserDlgProc(ParamMap2UserDlgProc*) override {}
  ParamMap2UserDlgProc* GetUserDlgProc() override { return nullptr; }
  void SetTooltip(ParamID, bool, const MCHAR*, int) override {}
  void SetText(ParamID, const MCHAR*, int) override {}
  void UpdateUI(TimeValue) override {}
  // The last state the map was given for a parameter (-1: never).
  int enabled(ParamID p) const {
    // Searching from the newest entry makes the latest call win. A parameter set to on and later
    // to off gives 0.
    for (auto it = enables.rbegin(); it != enables.rend(); ++it)
      if (it->first == p) return it->second ? 1 : 0;
    return -1;
  }
};

// The dialog's window procedure hands its messages to the rollout's.
RenderRolloutDialogProc* theProc = nullptr;
// A window procedure is a plain function without a pointer to the fixture, so the current
// procedure and map are kept in these two globals. openDialog sets both, and closeDialog clears
// theProc, which is enough to stop the forwarding.
Map* theMap = nullptr;
LRESULT dialogProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  // The rollout's return value is dropped and the message goes on to the default handling. Without
  // an open rollout the test on null leaves a plain window.
  if (theProc && theMap) theProc->DlgProc(0, theMap, h, msg, w, l);
  return DefWindowProcW(h, msg, w, l);
}

void registerClasses() {
  // Window classes last as long as the process while the fixture is set up for each test, so the
  // registration runs only once.
  static bool done = false;
  if (done) return;
  done = true;
  WNDCLASSW dlg{};
  dlg.lpfnWndProc = dialogProc;
  dlg.lpszClassName = u"KaloRolloutTestDialog";
  RegisterClassW(&dlg);
  WNDCLASSW slot{};
  slot.lpfnWndProc = DefWindowProcW;
  slot.lpszClassName = u"TorvinFDDiagramContainerClass";
  RegisterClassW(&slot);  // already there when the module registered it
}

// Three lists of a power curve (positions, values, kinds) as read back.
struct Tables {
  std::vector<float> p, v;
  std::vector<int> k;
  // Exact comparison of floats is wanted: undo and redo must bring back the same stored numbers,
  // not ones close to them.
  bool operator==(const Tables& o) const { return p == o.p && v == o.v && k == o.k; }
};

class Rollouts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(startDisplay(), nullptr) << "no display: the toolkit did not start";
    registerClasses();
    // The undo history is shared by the program; clearing it before and after keeps one test's
    // steps out of the next one's counts and names.
    theHold.ClearUndoHistory();
    g = new KaloVolumeGrid(true);
    c = g->component;
    map.block = c->renderBlock;
  }
  void TearDown() override {
    // The dialog goes before the grid, because the rollout procedure still works with the grid's
    // component while it closes.
    closeDialog();
    g->DeleteMe();
    theHold.ClearUndoHistory();
    // The gamma manager is shared too, so the setting that the fire strip test turns on is undone
    // here for the tests that follow.
    gammaMgr.Enable(FALSE);
    gammaMgr.SetDisplayGamma(2.2f);
    WxTest::pump(5);
  }
  // A dialog with the placeholder (300 x 200) and the fire rollout's mode
  // items; its rollout opened.
  void openDialog(RenderRolloutDialogProc* p, MapID id) {
    // Takes ownership of the procedure. The id given with it has to fit its type, as nothing here
    // checks that they agree.
    proc.reset(p);
    map.id = id;
    // Set before the window is created, since CreateWindowExW already sends messages that pass
    // through dialogProc.
    theProc = p;
    theMap = &map;
    dialog = CreateWindowExW(0, u"KaloRolloutTestDialog", u"rollout", WS_VISIBLE | WS_POPUP, 0, 0, 320, 260, nullptr,
                             nullptr, nullptr, nullptr);
    map.hwnd = dialog;
    // Item 1061 is the placeholder in which the rollout puts its diagram; without it the procedure
    // makes no control, as a later test shows.
    slot = CreateWindowExW(0, u"TorvinFDDiagramContainerClass", u"", WS_VISIBLE | WS_CHILD, 10, 10, 300, 200, dialog,
                           reinterpret_cast<HMENU>(std::intptr_t(1061)), nullptr, nullptr);
    for (int item : {1281, 1286, 1132, 1133})
      CreateWindowExW(0, u"STATIC", u"", WS_VISIBLE | WS_CHILD, 0, 220, 40, 16, dialog,
                      reinterpret_cast<HMENU>(std::intptr_t(item)), nullptr, nullptr);
    // This is an ordinary window and not one made from a dialog template, so the system sends no
    // WM_INITDIALOG. It is sent by hand, after the child items exist for the procedure to find.
    SendMessageW(dialog, WM_INITDIALOG, 0, 0);
    WxTest::pump(20);
  }
  void closeDialog() {
    // The check makes a second call harmless: a test may close the dialog itself and TearDown
    // closes it again.
    if (dialog) {
      SendMessageW(dialog, WM_CLOSE, 0, 0);
      DestroyWindow(dialog);
    }
    dialog = slot = nullptr;
    // Cleared before the procedure is deleted, so a message that arrives late cannot reach a freed
    // object.
    theProc = nullptr;
    proc.reset();
    WxTest::pump(10);
  }
  void update() { proc->update(0, &map); }
  TorvinCurveControl* control() { return proc->control(); }
  Tables tables(const char* base) {
    // Builds the full names from the short one: "tpower_t" gives "tpower_t.tpower_t_p" for
    // positions, "_v" for values and "_i" for kinds. Each list is read with its own count, so
    // lists of unequal length show up as such.
    const std::string b = base, p = b + "." + b + "_p", v = b + "." + b + "_v", k = b + "." + b + "_i";
    Tables t;
    for (int i = 0; i < c->getCount(p.c_str()); i++) t.p.push_back(c->getFloat(p.c_str(), 0, i));
    for (int i = 0; i < c->getCount(v.c_str()); i++) t.v.push_back(c->getFloat(v.c_str(), 0, i));
    for (int i = 0; i < c->getCount(k.c_str()); i++) t.k.push_back(c->getInt(k.c_str(), 0, i));
    return t;
  }
  // Where the editor shows point i, in the placeholder's coordinates.
  std::pair<int, int> pointInSlot(int i) {
    TorvinMulticurveEditor* e = control()->curveArea();
    QX_GUI::Rect r;
    e->getRect(&r);
    // columnOf and rowOf count from the editor's own corner, so the editor's offset inside the
    // placeholder is added to get a point that can be clicked in the slot.
    return {r.x + e->columnOf(e->curve.x[size_t(i)]), r.y + e->rowOf(e->curve.y[size_t(i)])};
  }
  ParamID idOf(const char* name) {
    IParamBlock2* b = nullptr;
    return c->lookupParam(name, b);
  }

  KaloVolumeGrid* g = nullptr;
  RendComponentMax* c = nullptr;
  Map map;
  std::unique_ptr<RenderRolloutDialogProc> proc;
  HWND dialog = nullptr, slot = nullptr;
};

TEST_F(Rollouts, OpacityDiagramOnlyForTheCurveChannels) {
  openDialog(new SmokeOpacityRolloutDialogProc(), 3);
  ASSERT_NE(control(), nullptr);
  ASSERT_EQ(control()->getLook().evaluationMode, 2);
  EXPECT_FLOAT_EQ(control()->getLook().viewLimits[1], -0.1f);
  EXPECT_FLOAT_EQ(control()->getLook().pointClamps[3], 1.1f);
  struct Case {
    int targ;
    bool curve;
  } cases[] = {{1, true},  {2, true},  {3, true},  {10, true}, {0, false},
               {4, false}, {5, false}, {9, false}, {11, false}};
  // The channels with curves come first, so the later rows also prove that a control once enabled
  // is switched off again.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.targ);
    c->setValue("targ", 0, k.targ);
    update();
    EXPECT_EQ(control()->isEnabled(), k.curve ? 1 : 0);
    // With no listener attached, an edit of the empty diagram has no way into the parameter lists.
    EXPECT_EQ(control()->listeners().size(), k.curve ? 1u : 0u);
    // Stays empty for a channel without curves, and so serves as the expected result in that case
    // too.
    CurveData want;
    if (k.curve) {
      ASSERT_TRUE(c->getPowerCurve(want, 0, 2, k.targ));
      ASSERT_GT(want.pointCount(), 1);
    }
    EXPECT_TRUE(control()->getCurve()->equals(want)) << "a channel without curves shows it empty";
    EXPECT_EQ(map.enabled(idOf("ttxt")), k.targ == 4 ? 1 : 0);
    EXPECT_EQ(map.enabled(idOf("smoketransp")), k.targ == 0 ? 1 : 0);
  }
}

TEST_F(Rollouts, SmokeColourDiagramIsAStripAlone) {
  c->setValue("darg", 0, 2);
  openDialog(new SmokeColorRolloutDialogProc(), 2);
  ASSERT_NE(control(), nullptr);
  EXPECT_EQ(control()->curveArea(), nullptr);
  EXPECT_EQ(control()->valueBox(0), nullptr);
  EXPECT_EQ(control()->button(), nullptr) << "no \"Expand\"";
  ASSERT_NE(control()->gradientStrip(), nullptr);
  ColorCurveData want;
  // Asks the component directly for kind 1, smoke colour, and channel 2, the darg set above, and
  // compares that with what the control was given.
  ASSERT_TRUE(c->getColorCurve(want, 0, 1, 2));
  EXPECT_TRUE(control()->getGradient()->equals(want));
  // The strip is what the placeholder shows, from its top edge.
  const std::uint32_t shown = control()->gradientStrip()->columnColour(150);
  // The column colour is packed with red in the high byte, while a COLORREF has red in the low
  // byte, so the channels are compared one by one. Height 190 of 200 lies near the lower edge, so
  // the strip must reach down there.
  const COLORREF px = win32::WindowPixel(slot, 150, 190);
  EXPECT_NEAR(int(GetRValue(px)), int((shown >> 16) & 0xFF), 1);
  EXPECT_NEAR(int(GetGValue(px)), int((shown >> 8) & 0xFF), 1);
  EXPECT_NEAR(int(GetBValue(px)), int(shown & 0xFF), 1);
}

TEST_F(Rollouts, TheCurveAreaPaintsIntoThePlaceholder) {
  c->setValue("targ", 0, 1);
  openDialog(new SmokeOpacityRolloutDialogProc(), 3);
  TorvinMulticurveEditor* e = control()->curveArea();
  ASSERT_NE(e, nullptr);
  // Carries out any pending paint now, since the pixels are read back from the window just below.
  UpdateWindow(slot);
  QX_GUI::Rect r;
  e->getRect(&r);
  ASSERT_GT(r.width, 20);
  int same = 0, all = 0;
  for (int y = 3; y < r.height - 3; y += 17)
    for (int x = 3; x < r.width - 3; x += 13) {
      // Three bytes a pixel, with rows as long as the buffer's width, which need not equal the
      // visible width. The sample at x = 3, y = 20 starts at byte (20 * bufferWidth + 3) * 3.
      const unsigned char* p = &e->pixels()[(size_t(y) * size_t(e->bufferWidth()) + size_t(x)) * 3];
      const COLORREF got = win32::WindowPixel(slot, r.x + x, r.y + y);
      all++;
      if (std::abs(int(GetRValue(got)) - p[0]) <= 1 && std::abs(int(GetGValue(got)) - p[1]) <= 1 &&
          std::abs(int(GetBValue(got)) - p[2]) <= 1)
        same++;
    }
  // Labels and points are drawn over the buffer; the rest is the buffer.
  EXPECT_GT(same, all * 9 / 10);
}

TEST_F(Rollouts, AWholeDragIsOneUndoStepAndUndoRedoRestoreTheTables) {
  c->setValue("targ", 0, 1);
  openDialog(new SmokeOpacityRolloutDialogProc(), 3);
  const Tables before = tables("tpower_t");
  ASSERT_GE(before.p.size(), 2u);
  const int undos = theHold.UndoCount();
  auto [x, y] = pointInSlot(1);
  win32::Mouse(slot, WM_LBUTTONDOWN, x, y);
  // Two moves within one press, so a step recorded for each move would make the count wrong and
  // not pass unseen.
  win32::Mouse(slot, WM_MOUSEMOVE, x + 10, y - 4, MK_LBUTTON);
  win32::Mouse(slot, WM_MOUSEMOVE, x + 25, y - 12, MK_LBUTTON);
  win32::Mouse(slot, WM_LBUTTONUP, x + 25, y - 12);
  const Tables after = tables("tpower_t");
  ASSERT_FALSE(after == before) << "the drag reached the lists";
  EXPECT_TRUE(control()->getCurve()->x[1] == after.p[1] && control()->getCurve()->y[1] == after.v[1]);
  ASSERT_EQ(theHold.UndoCount(), undos + 1);
  EXPECT_EQ(theHold.UndoName(0), MSTR(u"Parameter Change"));
  // The hold must be closed once the button is up, or later changes would fall into the same step.
  EXPECT_FALSE(theHold.Holding());
  ASSERT_TRUE(theHold.Undo());
  EXPECT_TRUE(tables("tpower_t") == before);
  ASSERT_TRUE(theHold.Redo());
  EXPECT_TRUE(tables("tpower_t") == after);
  // A double click between points inserts one: one more step, one longer.
  auto [ax, ay] = pointInSlot(0);
  auto [bx, by] = pointInSlot(1);
  // Aimed halfway between the two points and 30 pixels lower, which keeps the double click off
  // both of them.
  win32::Mouse(slot, WM_LBUTTONDBLCLK, (ax + bx) / 2, (ay + by) / 2 + 30);
  win32::Mouse(slot, WM_LBUTTONUP, (ax + bx) / 2, (ay + by) / 2 + 30);
  EXPECT_EQ(tables("tpower_t").p.size(), after.p.size() + 1);
  EXPECT_EQ(theHold.UndoCount(), undos + 2);
  EXPECT_EQ(theHold.UndoName(0), MSTR(u"Parameter Change"));
  EXPECT_FALSE(theHold.Holding());
}

TEST_F(Rollouts, DeletingAPointShrinksTheThreeLists) {
  c->setValue("targ", 0, 10);
  // Three points, each element of its own value.
  const float pos[3] = {0.1f, 0.5f, 0.9f}, val[3] = {0.2f, 0.7f, 0.4f};
  const int kinds[3] = {1, 2, 1};
  // The lists are given their length first, because the loop below writes to elements 0 to 2.
  for (const char* list : {"tpower_f.tpower_f_p", "tpower_f.tpower_f_v", "tpower_f.tpower_f_i"}) c->setCount(list, 3);
  for (int i = 0; i < 3; i++) {
    c->setValue("tpower_f.tpower_f_p", 0, pos[i], i);
    c->setValue("tpower_f.tpower_f_v", 0, val[i], i);
    c->setValue("tpower_f.tpower_f_i", 0, kinds[i], i);
  }
  openDialog(new SmokeOpacityRolloutDialogProc(), 3);
  const Tables before = tables("tpower_f");
  ASSERT_EQ(before.p.size(), 3u);
  ASSERT_EQ(control()->getCurve()->pointCount(), 3);
  auto [x, y] = pointInSlot(1);
  // A press and release on the same spot selects the point without moving it; the key below then
  // acts on that selection.
  win32::Mouse(slot, WM_LBUTTONDOWN, x, y);
  win32::Mouse(slot, WM_LBUTTONUP, x, y);
  SendMessageW(slot, WM_KEYUP, 8, 0);  // Backspace
  const Tables after = tables("tpower_f");
  ASSERT_EQ(after.p.size(), before.p.size() - 1);
  ASSERT_EQ(after.v.size(), after.p.size());
  ASSERT_EQ(after.k.size(), after.p.size());
  // The expected result is the old tables with element 1 removed from each: positions 0.1 and 0.9,
  // values 0.2 and 0.4, kinds 1 and 1. As the removed elements differ from their neighbours, a
  // list that lost the wrong one is noticed.
  Tables want = before;
  want.p.erase(want.p.begin() + 1);
  want.v.erase(want.v.begin() + 1);
  want.k.erase(want.k.begin() + 1);
  EXPECT_TRUE(after == want);
  EXPECT_EQ(theHold.UndoName(0), MSTR(u"Parameter Change"));
  ASSERT_TRUE(theHold.Undo());
  EXPECT_TRUE(tables("tpower_f") == before);
}

TEST_F(Rollouts, FireResetIsOneStepAndItsModeShowsTheOpacityItems) {
  c->setValue("earg", 0, 1);
  openDialog(new FireRolloutDialogProc(), 1);
  ASSERT_NE(control(), nullptr);
  EXPECT_EQ(control()->getLook().evaluationMode, 1);
  // Read before any edit, so these are the values of a new grid, which the reset has to bring
  // back.
  const Tables defaults = tables("epower_t");
  c->setCount("epower_t.epower_t_p", 2);
  c->setCount("epower_t.epower_t_v", 2);
  c->setCount("epower_t.epower_t_i", 2);
  c->setValue("epower_t.epower_t_v", 0, 0.25f, 1);
  const Tables edited = tables("epower_t");
  ASSERT_FALSE(edited == defaults);
  // The lists were changed behind the control's back, so it has to be told to read them again.
  update();
  EXPECT_EQ(control()->getCurve()->pointCount(), 2);
  const int undos = theHold.UndoCount();
  // Command 1122 is the reset. It restores three lists of possibly different length, yet must be
  // undone as a single step.
  SendMessageW(dialog, WM_COMMAND, 1122, 0);
  EXPECT_EQ(theHold.UndoCount(), undos + 1);
  EXPECT_EQ(theHold.UndoName(0), MSTR(u"Reset emissive"));
  EXPECT_TRUE(tables("epower_t") == defaults);
  ASSERT_TRUE(theHold.Undo());
  EXPECT_TRUE(tables("epower_t") == edited);
  ASSERT_TRUE(theHold.Redo());
  EXPECT_TRUE(tables("epower_t") == defaults);

  auto text = [&] {
    WCHAR buffer[64] = {};
    GetDlgItemTextW(dialog, 1281, buffer, 64);
    return std::u16string(buffer);
  };
  // Starts with mode 2, which shows the three items, so that modes 0 and 1 have something to hide.
  for (int mode : {2, 0, 1}) {
    SCOPED_TRACE(mode);
    c->setValue("fire_opacity_mode", 0, mode);
    update();
    EXPECT_EQ(text(), mode == 2 ? u"Color and Opacity" : u"Color and Intensity");
    for (int item : {1286, 1132, 1133}) EXPECT_EQ(IsWindowVisible(GetDlgItem(dialog, item)) != 0, mode == 2);
  }
}

TEST_F(Rollouts, FireStripShowsTheDisplayGamma) {
  c->setValue("earg", 0, 1);
  gammaMgr.Enable(FALSE);
  openDialog(new FireRolloutDialogProc(), 1);
  EXPECT_FLOAT_EQ(control()->getLook().displayGamma, 1.0f);
  // Both ends have the same grey, so the column chosen for the reading does not matter.
  ColorCurveData grey;
  grey.insertPoint(0.0f, Rgb(0.5f, 0.5f, 0.5f));
  grey.insertPoint(1.0f, Rgb(0.5f, 0.5f, 0.5f));
  control()->setGradient(grey);
  const std::uint32_t plain = control()->gradientStrip()->columnColour(100);
  // Without gamma, 0.5 * 255 = 127.5, which comes out as 128 give or take one.
  EXPECT_NEAR(int(plain & 0xFF), 128, 1);
  gammaMgr.Enable(TRUE);
  gammaMgr.SetDisplayGamma(2.2f);
  update();
  EXPECT_FLOAT_EQ(control()->getLook().displayGamma, 2.2f);
  // The update may have put the parameters' own gradient back into the strip, so the grey is set
  // again before reading.
  control()->setGradient(grey);
  // The power 1 / 2.2 lifts 0.5 to about 0.73, so the byte expected is 186 instead of 128.
  const int want = int(std::lround(std::pow(0.5, 1 / 2.2) * 255));
  EXPECT_NEAR(int(control()->gradientStrip()->columnColour(100) & 0xFF), want, 1);
}

TEST_F(Rollouts, AnOpenFloatingCopyOpensAgainWhereItWas) {
  c->setValue("targ", 0, 1);
  openDialog(new SmokeOpacityRolloutDialogProc(), 3);
  EXPECT_EQ(c->diagramViews[2].expanded, 0);
  control()->toggleExpand();
  ASSERT_NE(control()->expandInterface(), nullptr);
  WxTest::pump(30);
  int x = 0, y = 0, w = 0, h = 0;
  // Measured while the floating copy is open, because closing the dialog takes it away and only
  // the component's record remains.
  control()->expandInterface()->getRect(&x, &y, &w, &h);
  closeDialog();
  EXPECT_EQ(c->diagramViews[2].expanded, 1);
  // Elements 2 and 3 of the record are width and height. The position is left out of the
  // comparison.
  EXPECT_EQ(int(c->diagramViews[2].rect[2]), w);
  EXPECT_EQ(int(c->diagramViews[2].rect[3]), h);
  EXPECT_EQ(c->diagramViews[0].expanded, 0) << "only this rollout's record";
  openDialog(new SmokeOpacityRolloutDialogProc(), 3);
  ASSERT_NE(control()->expandInterface(), nullptr);
  const CurveControlLook& l = control()->getLook();
  EXPECT_EQ(l.floatingRect[2], w);
  EXPECT_EQ(l.floatingRect[3], h);
  // Folded back by hand this time, so closing the dialog must record 0 and the copy would stay
  // shut at the next opening.
  control()->toggleExpand();
  WxTest::pump(30);
  ASSERT_EQ(control()->expandInterface(), nullptr);
  closeDialog();
  EXPECT_EQ(c->diagramViews[2].expanded, 0);
}

TEST_F(Rollouts, NoPlaceholderOrNoComponentIgnoresTheMessages) {
  // A map without a block gives no way to a component, so the procedure must answer 0 and keep its
  // component null.
  Map orphan;
  orphan.id = 3;
  SmokeOpacityRolloutDialogProc p;
  HWND bare =
      CreateWindowExW(0, u"KaloRolloutTestDialog", u"bare", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(p.DlgProc(0, &orphan, bare, WM_INITDIALOG, 0, 0), 0);
  EXPECT_EQ(p.component(), nullptr);
  // The fixture's map does lead to the component, but the bare window has no placeholder, so this
  // second opening stops one step later: a component and no control.
  map.id = 3;
  EXPECT_EQ(p.DlgProc(0, &map, bare, WM_INITDIALOG, 0, 0), 0);
  EXPECT_EQ(p.component(), c);
  EXPECT_EQ(p.control(), nullptr) << "no item 1061";
  // Sent while there is no control. The check on Holding below makes sure that neither message
  // leaves an undo step open.
  EXPECT_EQ(p.DlgProc(0, &map, bare, WM_USER, 3, 0), 0);
  EXPECT_EQ(p.DlgProc(0, &map, bare, WM_USER + 1, 3, 0), 0);
  EXPECT_FALSE(theHold.Holding());
  DestroyWindow(bare);
}

}  // namespace
}  // namespace KaloVolumeGridPlugin

namespace KaloVolumeGridPlugin {
namespace {

// A one-step change told by the control reaches the lists of the rollout's
// own kind and channel, and nothing else.
TEST_F(Rollouts, EachRolloutWritesItsOwnLists) {
  // The untouched list belongs to another kind but to the same channel, so writing to the right
  // channel of the wrong rollout is caught. The suffix follows the channel in these rows: 2 gives
  // _s, 3 gives _v and 10 gives _f.
  struct Case {
    const char* which;
    MapID map;
    const char* arg;
    int channel;
    bool curve;
    const char* written;  // the positions list the edit must reach
    const char* untouched;
  } cases[] = {
      {"fire curve", 1, "earg", 2, true, "epower_s.epower_s_p", "tpower_s.tpower_s_p"},
      {"fire colours", 1, "earg", 3, false, "ecolor_v.ecolor_vp", "dcolor_v.dcolor_vp"},
      {"smoke colours", 2, "darg", 10, false, "dcolor_f.dcolor_fp", "ecolor_f.ecolor_fp"},
      {"smoke opacity", 3, "targ", 2, true, "tpower_s.tpower_s_p", "epower_s.epower_s_p"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.which);
    c->setValue(k.arg, 0, k.channel);
    // The branches make different classes, so the casts give the conditional one common pointer
    // type.
    RenderRolloutDialogProc* p = k.map == 1   ? static_cast<RenderRolloutDialogProc*>(new FireRolloutDialogProc())
                                 : k.map == 2 ? static_cast<RenderRolloutDialogProc*>(new SmokeColorRolloutDialogProc())
                                              : new SmokeOpacityRolloutDialogProc();
    openDialog(p, k.map);
    ASSERT_NE(control(), nullptr);
    const float untouched = c->getFloat(k.untouched, 0, 0);
    const int undos = theHold.UndoCount();
    if (k.curve) {
      TorvinMulticurveEditor* e = control()->curveArea();
      // Changes the control's data directly and then tells the listeners, leaving mouse handling
      // out of this test. The value 0.0625 is 1/16, which a float holds exactly.
      e->curve.x[0] = 0.0625f;
      control()->notifyCurveListeners(3);
    } else {
      control()->gradientStrip()->gradientData().position.knots[0].value = 0.0625f;
      control()->notifyGradientListeners(3);
    }
    EXPECT_FLOAT_EQ(c->getFloat(k.written, 0, 0), 0.0625f);
    EXPECT_FLOAT_EQ(c->getFloat(k.untouched, 0, 0), untouched);
    EXPECT_EQ(theHold.UndoCount(), undos + 1);
    EXPECT_FALSE(theHold.Holding());
    closeDialog();
  }
}

TEST_F(Rollouts, HelpOpensTheRolloutsOwnPage) {
  std::vector<std::string> pages;
  for (MapID id : {1, 2, 3}) {
    RenderRolloutDialogProc* p = id == 1   ? static_cast<RenderRolloutDialogProc*>(new FireRolloutDialogProc())
                                 : id == 2 ? static_cast<RenderRolloutDialogProc*>(new SmokeColorRolloutDialogProc())
                                           : new SmokeOpacityRolloutDialogProc();
    openDialog(p, id);
    SendMessageW(dialog, WM_COMMAND, 1131, 0);
    // The page is asked of the procedure before closeDialog deletes it, and the string is copied
    // for the comparisons after the loop.
    pages.push_back(proc->lastHelpPage());
    EXPECT_EQ(pages.back(), RenderRolloutDialogProc::helpAddress(proc->which()));
    closeDialog();
  }
  EXPECT_FALSE(pages[0].empty());
  EXPECT_NE(pages[0], pages[1]);
  EXPECT_NE(pages[1], pages[2]);
}

}  // namespace
}  // namespace KaloVolumeGridPlugin

namespace KaloVolumeGridPlugin {
namespace {

// The diagram's domain band is the range of the loaded frame's channel that
// drives it; empty without a frame or without a channel.
TEST_F(Rollouts, TheDomainIsTheDrivingChannelsRange) {
  TorvinFrame::TorvinFrameData frame;
  frame.setResolution(4, 4, 4);
  std::vector<float> v(64);
  // The ramp begins at 0.25 and ends at 0.25 + 63 * 0.05 = 3.4, so the band must run from the
  // first voxel's value to the last one's.
  for (size_t i = 0; i < v.size(); i++) v[i] = 0.25f + float(i) * 0.05f;
  ASSERT_TRUE(frame.storeChannel(1, v));
  c->setValue("targ", 0, 1);
  openDialog(new SmokeOpacityRolloutDialogProc(), 3);
  EXPECT_TRUE(control()->getLook().domainEmpty()) << "no frame yet";
  c->frame = &frame;
  // Handing over the frame does not move the band by itself in this setup; the rollout works out
  // the range when it is updated.
  update();
  EXPECT_FLOAT_EQ(control()->getLook().domain[0], 0.25f);
  EXPECT_FLOAT_EQ(control()->getLook().domain[1], 0.25f + 63 * 0.05f);
  c->setValue("targ", 0, 4);  // driven by a texture: no channel
  update();
  EXPECT_TRUE(control()->getLook().domainEmpty());
  // The frame is a local and is gone before TearDown closes the dialog and deletes the grid, so
  // the borrowed pointer is taken back here.
  c->frame = nullptr;
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
