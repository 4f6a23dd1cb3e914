// The curve editor without a window: its view maps and limits, the grid,
// and the user's edits played as mouse and key events (the window calls
// answer nothing without a native window, the editing is all there is).
#include "kfbcurves/beziercontrol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "win32/driver.h"

namespace {

// A 400 x 400 editor: plot columns 35..395, rows 42..370.
struct Editor : BezierControl {
  void layout() override {
    clientRect = {0, 0, 400, 400};
    plotRect[0] = 35, plotRect[1] = 42, plotRect[2] = 395, plotRect[3] = 370;
    overlayRect[0] = 0, overlayRect[1] = 360, overlayRect[2] = 400, overlayRect[3] = 400;
  }
  Editor() { layout(); }
  int px(float x) { return static_cast<int>(std::lround(toPixelX(x))); }
  int py(float y) { return static_cast<int>(std::lround(toPixelY(y))); }
};

struct Recorder : BezierControlCB {
  std::vector<int> codes;
  void curvesChanged(std::int32_t code, std::int32_t, std::int32_t, std::int32_t) override { codes.push_back(code); }
};

// Alt held for one scope; released whatever the test does.
struct AltHeld {
  AltHeld() { win32::SetKeyDown(0x12, true); }
  ~AltHeld() { win32::SetKeyDown(0x12, false); }
};

class CurveEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    ed.setCallback(&rec);
    ed.addCurve();  // the identity, fitted: (0, 0) .. (1, 1)
  }
  BezierCurve& c() { return *ed.curve(0); }
  Editor ed;
  Recorder rec;
};

TEST(CurveEditorGrid, StepFirstTickAndLabelFormat) {
  struct Case {
    float lo, hi, step;
    const char* format;
    const char* firstLabel;
  } cases[] = {
      {0.0f, 1.0f, 0.1f, "%.1f", "0.0"},    {0.0f, 3.0f, 1.0f, "%.0f", "0"},
      {0.0f, 0.05f, 0.01f, "%.2f", "0.00"}, {0.0f, 0.005f, 0.001f, "%.3f", "0.000"},
      {0.0f, 250.0f, 100.0f, "%.0f", "0"},  {-0.37f, 0.63f, 0.1f, "%.1f", "-0.3"},
      {1.0f, 0.0f, 0.1f, "%.1f", "1.0"},
  };
  for (const Case& k : cases) {
    const BezierControl::Grid g = BezierControl::gridFor(k.lo, k.hi);
    EXPECT_NEAR(g.step, k.step, k.step * 1e-4f) << k.lo << ".." << k.hi;
    EXPECT_STREQ(BezierControl::labelFormat(g.step), k.format) << k.lo << ".." << k.hi;
    char t[32];
    std::snprintf(t, sizeof t, BezierControl::labelFormat(g.step), double(g.first));
    EXPECT_STREQ(t, k.firstLabel) << k.lo << ".." << k.hi;
  }
  // A range of 1 labels 0.0 to 1.0: the ticks reach the far end.
  const BezierControl::Grid unit = BezierControl::gridFor(0.0f, 1.0f);
  EXPECT_GE(unit.first + float(unit.ticks - 1) * unit.step, 1.0f - 1e-4f);
  // A zero or non-finite range draws no grid.
  EXPECT_EQ(BezierControl::gridFor(0.5f, 0.5f).step, 0.0f);
  EXPECT_EQ(BezierControl::gridFor(0.0f, INFINITY).step, 0.0f);
  EXPECT_EQ(BezierControl::gridFor(0.0f, NAN).step, 0.0f);
}

TEST_F(CurveEditor, ViewMapsPixelsToCurveUnitsAndRefusesScalesOutsideItsLimits) {
  // The identity fills the plot; pixel y grows downwards.
  EXPECT_FLOAT_EQ(ed.toCurveX(35.0f), 0.0f);
  EXPECT_FLOAT_EQ(ed.toCurveX(395.0f), 1.0f);
  EXPECT_FLOAT_EQ(ed.toCurveY(370.0f), 0.0f);
  EXPECT_FLOAT_EQ(ed.toCurveY(42.0f), 1.0f);
  EXPECT_NEAR(ed.toPixelY(0.5f), 206.0f, 1e-3f);
  // Pick radius: six pixels along the finer axis.
  EXPECT_NEAR(c().pickRadius, 6.0f / 360.0f, 1e-7f);
  struct Case {
    float width;  // curve units across the 360 plot columns (and 328 rows)
    bool taken;
  } cases[] = {{360.0f * 0.9e-5f, false}, {360.0f * 1.2e-5f, true}, {360.0f * 9.0f, true}, {360.0f * 10.5f, false}};
  for (const Case& k : cases) {
    const float before = ed.currentSnapshot().valueX.out1;
    const float a[2] = {0.0f, 0.0f}, b[2] = {k.width, k.width * 328.0f / 360.0f};
    EXPECT_EQ(ed.setView(a, b), k.taken) << k.width;
    EXPECT_FLOAT_EQ(ed.currentSnapshot().valueX.out1, k.taken ? k.width : before) << k.width;
  }
  // Corners in any order give the same view.
  const float a[2] = {1.0f, 0.0f}, b[2] = {0.0f, 1.0f};
  ASSERT_TRUE(ed.setView(a, b));
  EXPECT_FLOAT_EQ(ed.toCurveX(35.0f), 0.0f);
  EXPECT_FLOAT_EQ(ed.toCurveY(42.0f), 1.0f);
  // The wheel zooms about the pointer, and stops at the limit.
  const float mx = ed.toCurveX(100.0f), my = ed.toCurveY(300.0f);
  ed.onMouseWheel(1, 100, 300);
  EXPECT_NEAR(ed.toCurveX(100.0f), mx, 1e-5f);
  EXPECT_NEAR(ed.toCurveY(300.0f), my, 1e-5f);
  EXPECT_NEAR(ed.currentSnapshot().valueX.out1 - ed.currentSnapshot().valueX.out0, 0.5f, 1e-5f);
  for (int i = 0; i < 40; i++) ed.onMouseWheel(1, 100, 300);
  EXPECT_GE(std::fabs(ed.currentSnapshot().valueX.slope), 1e-5f);
  EXPECT_LT(std::fabs(ed.currentSnapshot().valueX.slope), 2e-5f);
  for (int i = 0; i < 60; i++) ed.onMouseWheel(-1, 100, 300);
  EXPECT_LE(std::fabs(ed.currentSnapshot().valueX.slope), 10.0f);
  EXPECT_GT(std::fabs(ed.currentSnapshot().valueX.slope), 5.0f);
}

TEST_F(CurveEditor, FitMakesAWideBoxSquareFromItsLowerEdgeAndKeysPanAndZoom) {
  // A box 1 wide and 0.2 tall (its y extent holds the first key's x, 0).
  c().moveKey(0, 0.0f, -0.1f, false, true, true);
  c().moveKey(1, 1.0f, 0.1f, false, true, true);
  ed.fitAll();
  EXPECT_FLOAT_EQ(ed.currentSnapshot().valueY.out0, -0.1f);
  EXPECT_NEAR(ed.currentSnapshot().valueY.out1, 0.9f, 1e-6f);
  EXPECT_FLOAT_EQ(ed.currentSnapshot().valueX.out1, 1.0f);
  // Keys: '+' halves each range about its centre, '-' makes it 1.5 times,
  // arrows pan by 50 pixels.
  ed.onKeyDown('+');
  EXPECT_NEAR(ed.currentSnapshot().valueX.out0, 0.25f, 1e-6f);
  EXPECT_NEAR(ed.currentSnapshot().valueX.out1, 0.75f, 1e-6f);
  ed.onKeyDown('-');
  EXPECT_NEAR(ed.currentSnapshot().valueX.out1 - ed.currentSnapshot().valueX.out0, 0.75f, 1e-6f);
  const float x0 = ed.toCurveX(35.0f), y0 = ed.toCurveY(370.0f);
  const float ux = ed.currentSnapshot().valueX.slope, uy = ed.currentSnapshot().valueY.slope;
  ed.onKeyDown(318);  // right
  EXPECT_NEAR(ed.toCurveX(35.0f), x0 + 50.0f * ux, 1e-5f);
  ed.onKeyDown(319);  // down
  EXPECT_NEAR(ed.toCurveY(370.0f), y0 + 50.0f * uy, 1e-5f);
  // The inverse maps follow the pan.
  EXPECT_NEAR(ed.toPixelX(ed.toCurveX(123.0f)), 123.0f, 1e-3f);
  EXPECT_NEAR(ed.toPixelY(ed.toCurveY(77.0f)), 77.0f, 1e-3f);
  ed.onKeyDown(336);  // keypad *: fit again
  EXPECT_FLOAT_EQ(ed.currentSnapshot().valueY.out0, -0.1f);
}

TEST_F(CurveEditor, DragSnapsWithinTheToleranceAndRecordsOneMoveStep) {
  struct Case {
    int offsetX, offsetY;  // pixels past the grid line x 0.6, y 0.7
    bool snapped;
  } cases[] = {{4, -3, true}, {-5, 5, true}, {9, -8, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.offsetX);
    ed.resetCurves(true);
    ed.addCurve();
    c().insertPoint(0.5f, 0.5f, 0, false, true);
    const int steps = ed.stepIndex();
    rec.codes.clear();
    ed.onLButtonDown(ed.px(0.5f), ed.py(0.5f), 0, 0);
    EXPECT_EQ(c().point(1).selectedPart, 1);
    EXPECT_EQ(ed.stepIndex(), steps + 1);  // "Select point"
    // Several moves: each starts again from the state before the drag.
    ed.onMouseMove(ed.px(0.55f), ed.py(0.9f), 0, 0);
    const int x = ed.px(0.6f) + k.offsetX, y = ed.py(0.7f) + k.offsetY;
    ed.onMouseMove(x, y, 0, 0);
    ed.onLButtonUp(x, y, 0, 0);
    EXPECT_EQ(ed.stepIndex(), steps + 2);
    EXPECT_STREQ(ed.undoLabel(), "Move selected points");
    if (k.snapped) {
      EXPECT_FLOAT_EQ(c().point(1).x, 0.6f);
      EXPECT_FLOAT_EQ(c().point(1).y, 0.7f);
    } else {
      EXPECT_NEAR(c().point(1).x, ed.toCurveX(float(x)), 1e-5f);
      EXPECT_NEAR(c().point(1).y, ed.toCurveY(float(y)), 1e-5f);
    }
    EXPECT_EQ(rec.codes, (std::vector<int>{1000, 1000}));
    // Undo brings the key back to where the drag began.
    ed.onCommand(BezierControl::cmdUndo, 0);
    EXPECT_FLOAT_EQ(c().point(1).x, 0.5f);
    EXPECT_FLOAT_EQ(c().point(1).y, 0.5f);
  }
  // Snapping off: the key lands where the pointer is.
  ed.resetCurves(true);
  ed.addCurve();
  c().insertPoint(0.5f, 0.5f, 0, false, true);
  ed.onCommand(BezierControl::cmdSnapToGrid, 0);
  EXPECT_EQ(ed.snapToGrid, 0);
  ed.onLButtonDown(ed.px(0.5f), ed.py(0.5f), 0, 0);
  ed.onMouseMove(ed.px(0.6f) + 2, ed.py(0.5f), 0, 0);
  EXPECT_NEAR(c().point(1).x, ed.toCurveX(float(ed.px(0.6f) + 2)), 1e-5f);
}

TEST_F(CurveEditor, PressOnEmptySpaceBoxSelectsAndCtrlReleaseZoomsToTheBox) {
  c().insertPoint(0.3f, 0.3f, 0, false, true);
  c().insertPoint(0.6f, 0.6f, 0, false, true);
  const int steps = ed.stepIndex();
  ed.onLButtonDown(ed.px(0.2f), ed.py(0.9f), 0, 0);
  EXPECT_EQ(ed.stepIndex(), steps);  // "Select point" recorded and dropped
  ed.onMouseMove(ed.px(0.4f), ed.py(0.1f), 0, 0);
  EXPECT_EQ(c().point(1).selectedPart, 1);
  EXPECT_EQ(c().point(2).selectedPart, 0);
  ed.onMouseMove(ed.px(0.7f), ed.py(0.1f), 0, 0);
  EXPECT_EQ(c().selectedCount(), 2);
  const float box[2] = {ed.toCurveX(float(ed.px(0.7f))), ed.toCurveY(float(ed.py(0.1f)))};
  ed.onLButtonUp(ed.px(0.7f), ed.py(0.1f), 1, 0);
  EXPECT_NEAR(ed.currentSnapshot().valueX.out1, box[0], 1e-5f);
  EXPECT_NEAR(ed.currentSnapshot().valueY.out0, box[1], 1e-5f);
  EXPECT_TRUE(rec.codes.empty());
}

TEST_F(CurveEditor, CtrlInsertsShiftRemovesAltResetsTangents) {
  // Ctrl on the curve: a smooth key there, code 1001, one step.
  int steps = ed.stepIndex();
  ed.onLButtonDown(ed.px(0.25f), ed.py(0.25f), 1, 0);
  ed.onLButtonUp(ed.px(0.25f), ed.py(0.25f), 1, 0);
  ASSERT_EQ(c().count(), 3);
  EXPECT_NEAR(c().point(1).x, 0.25f, 0.01f);
  EXPECT_EQ(c().point(1).type, 2);
  EXPECT_EQ(rec.codes, std::vector<int>{1001});
  EXPECT_EQ(ed.stepIndex(), steps + 1);
  EXPECT_STREQ(ed.undoLabel(), "Insert point");
  // Ctrl away from every curve: nothing inserted, no step left.
  steps = ed.stepIndex();
  ed.onLButtonDown(ed.px(0.8f), ed.py(0.2f), 1, 0);
  ed.onLButtonUp(ed.px(0.8f), ed.py(0.2f), 1, 0);
  EXPECT_EQ(c().count(), 3);
  EXPECT_EQ(ed.stepIndex(), steps);
  // Alt on a selected key: its tangents smooth again, code 1000.
  c().insertPoint(0.7f, 0.2f, 1, false, true);
  ASSERT_EQ(c().count(), 4);
  c().deselectAll();
  c().setSelection(2, 1);
  c().moveOutHandle(2, 0.75f, 0.9f, false, false, true);
  const BezierPoint before = c().point(2);
  rec.codes.clear();
  {
    AltHeld alt;
    ed.onLButtonDown(ed.px(0.7f), ed.py(0.2f), 0, 0);
  }
  ed.onLButtonUp(ed.px(0.7f), ed.py(0.2f), 0, 0);
  EXPECT_EQ(rec.codes, std::vector<int>{1000});
  EXPECT_STREQ(ed.undoLabel(), "Reset tangents");
  const BezierPoint& after = c().point(2);
  EXPECT_EQ(after.type, 1);
  EXPECT_NE(after.outHandle[1], before.outHandle[1]);
  // Smooth: the two handles on one line through the key.
  EXPECT_NEAR(after.inHandle[0] * after.outHandle[1] - after.inHandle[1] * after.outHandle[0], 0.0f, 1e-6f);
  // Shift on a key removes every selected key, never an end key.
  ed.onCommand(BezierControl::cmdSelectAll, 0);
  EXPECT_EQ(c().selectedCount(), 4);
  rec.codes.clear();
  ed.onLButtonDown(ed.px(0.0f), ed.py(0.0f), 0, 1);
  EXPECT_EQ(c().count(), 2);
  EXPECT_EQ(c().selectedCount(), 0);
  EXPECT_EQ(rec.codes, std::vector<int>{1002});
  EXPECT_STREQ(ed.undoLabel(), "Remove selected points");
  ed.onLButtonUp(ed.px(0.0f), ed.py(0.0f), 0, 1);
}

TEST_F(CurveEditor, MenuCommandsAndKeysEditTheSelection) {
  c().insertPoint(0.3f, 0.3f, 0, false, true);
  c().insertPoint(0.6f, 0.6f, 0, false, true);
  ed.onCommand(BezierControl::cmdSelectInternal, 0);
  EXPECT_EQ(c().point(0).selectedPart, 0);
  EXPECT_EQ(c().point(1).selectedPart, 1);
  EXPECT_EQ(c().point(2).selectedPart, 1);
  EXPECT_EQ(c().point(3).selectedPart, 0);
  const int steps = ed.stepIndex();
  ed.onCommand(BezierControl::cmdBezier, 0);
  EXPECT_EQ(c().point(1).type, 1);
  EXPECT_EQ(c().point(2).type, 1);
  EXPECT_EQ(c().point(0).type, 2);
  EXPECT_EQ(ed.stepIndex(), steps);  // type changes record no step
  ed.onKeyDown(127);                 // Delete
  EXPECT_EQ(c().count(), 2);
  EXPECT_STREQ(ed.undoLabel(), "Remove selected points");
  // Z undoes only with Control held.
  ed.onKeyDown('Z');
  EXPECT_EQ(c().count(), 2);
  ed.onKeyDown(308);
  ed.onKeyDown('Z');
  EXPECT_EQ(c().count(), 4);
  ed.onKeyDown('Y');
  EXPECT_EQ(c().count(), 2);
  ed.onKeyUp(308);
  ed.onKeyDown('Z');
  EXPECT_EQ(c().count(), 2);
  EXPECT_EQ(rec.codes, (std::vector<int>{1000, 1000, 1000, 1000}));
}

TEST_F(CurveEditor, ResetRestartsOrReturnsToTheSavedState) {
  c().insertPoint(0.5f, 0.8f, 0, false, true);
  ed.saveResetState();
  ed.recordStep("edit");
  c().insertPoint(0.2f, 0.1f, 0, false, true);
  ed.onCommand(BezierControl::cmdReset, 0);
  EXPECT_EQ(c().count(), 3);
  EXPECT_STREQ(ed.undoLabel(), "Reset");
  ed.onCommand(BezierControl::cmdUndo, 0);
  EXPECT_EQ(c().count(), 4);
  // A restart: one step, the saved state, and the default look.
  ed.snapToGrid = 0;
  ed.resetCurves(true);
  EXPECT_EQ(ed.stepCount(), 1);
  EXPECT_EQ(ed.curveCount(), 1);
  EXPECT_EQ(c().count(), 3);
  EXPECT_EQ(ed.snapToGrid, 1);
  EXPECT_EQ(ed.getMaxSteps(), 5);
}

TEST_F(CurveEditor, FilesSaveAndLoadAndPhotoshopRefusesWhatItCannotHold) {
  char folder[] = "/tmp/kfbcurveXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string bcurve = std::string(folder) + "/s.bcurve", acv = std::string(folder) + "/s.acv";
  c().insertPoint(0.25f, 0.1f, 2, false, true);
  c().insertPoint(0.75f, 0.9f, 2, false, true);
  ASSERT_TRUE(ed.saveToFile(bcurve.c_str()));
  ASSERT_TRUE(ed.saveToFile(acv.c_str()));
  Editor other;
  other.addCurve();
  ASSERT_TRUE(other.loadFromFile(bcurve.c_str()));
  ASSERT_EQ(other.curve(0)->count(), 4);
  EXPECT_FLOAT_EQ(other.curve(0)->point(2).x, 0.75f);
  Editor fromAcv;
  ASSERT_TRUE(fromAcv.loadFromFile(acv.c_str()));
  EXPECT_GE(fromAcv.curve(0)->count(), 4);
  // Seven keys out of the unit square: no Photoshop file is written.
  for (float x : {0.1f, 0.4f, 0.5f}) c().insertPoint(x, 1.4f, 0, false, true);
  const std::string refused = std::string(folder) + "/no.acv";
  EXPECT_FALSE(ed.saveToFile(refused.c_str()));
  EXPECT_NE(access(refused.c_str(), F_OK), 0);
  EXPECT_FALSE(ed.loadFromFile((std::string(folder) + "/missing.bcurve").c_str()));
  EXPECT_EQ(ed.curve(0)->count(), 7);
  // A folder or a device is no curve file.
  EXPECT_FALSE(ed.loadFromFile(folder));
  EXPECT_FALSE(ed.loadFromFile("/dev/zero"));
  for (const std::string& f : {bcurve, acv}) unlink(f.c_str());
  rmdir(folder);
}

// A menu that records its items; the editor's "popup" picks one.
struct Item {
  int id;
  std::string text;
  int kind, enabled, checked;
};
struct RecordingMenu : QX_GUI::Menu {
  std::vector<Item> items;
  void appendItem(int id, const char* text, int kind, int enabled) override {
    items.push_back({id, text, kind, enabled, 0});
  }
  void appendSeparator() override { items.push_back({0, "-", 0, 0, 0}); }
  void enableItem(int id, int flag) override {
    for (Item& i : items)
      if (i.id == id) i.enabled = flag;
  }
  void checkItem(int id, int flag) override {
    for (Item& i : items)
      if (i.id == id) i.checked = flag;
  }
  std::string texts() const {
    std::string t;
    for (const Item& i : items) t += i.text + (i.enabled ? "" : "(off)") + (i.checked ? "(on)" : "") + "|";
    return t;
  }
};

struct MenuEditor : Editor {
  std::vector<RecordingMenu> shown;
  int pick = 0;
  int popX = 0, popY = 0;
  QX_GUI::Menu* makeMenu() override { return new RecordingMenu; }
  void dropMenu(QX_GUI::Menu* m) override { delete m; }
  void showMenu(QX_GUI::Menu* m, int x, int y) override {
    shown.push_back(*static_cast<RecordingMenu*>(m));
    popX = x, popY = y;
    if (pick) onCommand(pick, -1);
  }
};

TEST(CurveEditorMenus, KeyAndBackgroundMenusFollowTheKeyAndTheHistory) {
  MenuEditor ed;
  ed.addCurve();
  ed.curve(0)->insertPoint(0.5f, 0.5f, 0, false, true);
  // An unselected inner free key: selected by the right press; "Reset
  // Tangents" off for a free key.
  ed.onRButtonDown(ed.px(0.5f), ed.py(0.5f), 0, 0);
  ASSERT_EQ(ed.shown.size(), 1u);
  EXPECT_EQ(ed.curve(0)->point(1).selectedPart, 1);
  EXPECT_EQ(ed.shown[0].texts(), "Free(on)|Bezier|Bezier-smooth|-(off)|Reset Tangents(off)|-(off)|Remove|");
  EXPECT_EQ(ed.popX, ed.px(0.5f) + 5);
  EXPECT_EQ(ed.popY, ed.py(0.5f) + 5);
  // An end key of type smooth: "Remove" off; "Bezier-smooth" stays on with
  // free ends, goes off without.
  ed.onRButtonDown(ed.px(1.0f), ed.py(1.0f), 0, 0);
  EXPECT_EQ(ed.shown[1].texts(), "Free|Bezier|Bezier-smooth(on)|-(off)|Reset Tangents|-(off)|Remove(off)|");
  ed.freeEnds = 0;
  ed.onRButtonDown(ed.px(1.0f), ed.py(1.0f), 0, 0);
  EXPECT_EQ(ed.shown[2].items[2].enabled, 0);
  ed.freeEnds = 1;
  // Picking "Bezier" on the key menu sets the selected key's type.
  ed.pick = BezierControl::cmdBezier;
  ed.onRButtonDown(ed.px(0.5f), ed.py(0.5f), 0, 0);
  EXPECT_EQ(ed.curve(0)->point(1).type, 1);
  ed.pick = 0;
  // Away from every key: the background menu, its undo item after a drag.
  ed.onLButtonDown(ed.px(0.5f), ed.py(0.5f), 0, 0);
  ed.onMouseMove(ed.px(0.5f) + 20, ed.py(0.5f), 0, 0);
  ed.onLButtonUp(ed.px(0.5f) + 20, ed.py(0.5f), 0, 0);
  ed.onRButtonDown(ed.px(0.2f), ed.py(0.8f), 0, 0);
  EXPECT_EQ(ed.shown.back().texts(),
            "Zoom all|Zoom in(off)|Zoom out(off)|-(off)|Undo Move selected points|Redo (off)|-(off)|Load|Save|Reset|"
            "-(off)|Select internal only|Select all|-(off)|Snap to grid(on)|Settings(off)|");
  EXPECT_EQ(ed.popX, ed.px(0.2f) - 20);
  EXPECT_EQ(ed.popY, ed.py(0.8f) - 10);
  // Undo from the menu, then the redo item is on and names the step.
  ed.pick = BezierControl::cmdUndo;
  ed.onRButtonDown(ed.px(0.2f), ed.py(0.8f), 0, 0);
  ed.pick = 0;
  ed.onRButtonDown(ed.px(0.2f), ed.py(0.8f), 0, 0);
  EXPECT_EQ(ed.shown.back().items[5].text, "Redo Move selected points");
  EXPECT_EQ(ed.shown.back().items[5].enabled, 1);
  // Snap to grid toggles, and the menu shows it.
  ed.onCommand(BezierControl::cmdSnapToGrid, 0);
  ed.onRButtonDown(ed.px(0.2f), ed.py(0.8f), 0, 0);
  EXPECT_EQ(ed.shown.back().items[14].checked, 0);
}

// kalo-test: threads CurveEditorThreads
// The correction pass copies the first curve under the curve lock while the
// user drags, inserts, undoes and resets: the history's steps move under it.
TEST(CurveEditorThreads, APassCopiesTheCurveWhileTheUserEdits) {
  Editor ed;
  ed.addCurve();
  ed.curve(0)->insertPoint(0.5f, 0.5f, 0, false, true);
  std::atomic<bool> stop{false};
  std::atomic<long> passes{0};
  std::atomic<bool> bad{false};
  std::thread pass([&] {
    while (!stop.load()) {
      ed.lock.enter();
      BezierCurve* first = ed.curve(0);
      BezierCurve copy = first ? *first : BezierCurve();
      ed.lock.leave();
      // Every state the user leaves is a curve on [0, 1] with rising keys.
      for (int i = 1; i < copy.count(); i++)
        if (!(copy.point(i).x >= copy.point(i - 1).x)) bad = true;
      const float v = copy.eval(0.5f);
      if (!std::isfinite(v)) bad = true;
      passes++;
    }
  });
  for (int round = 0; round < 300; round++) {
    const int x = ed.px(0.5f), y = ed.py(0.5f);
    ed.onLButtonDown(x, y, 0, 0);
    for (int m = 0; m < 5; m++) ed.onMouseMove(x + m * 3, y - m * 2, 0, 0);
    ed.onLButtonUp(x + 12, y - 8, 0, 0);
    ed.onLButtonDown(ed.px(0.25f), ed.py(0.25f), 1, 0);
    ed.onLButtonUp(ed.px(0.25f), ed.py(0.25f), 1, 0);
    ed.onCommand(BezierControl::cmdUndo, 0);
    ed.onCommand(BezierControl::cmdUndo, 0);
    if (round % 50 == 49) ed.onCommand(BezierControl::cmdReset, 0);
  }
  while (passes.load() < 100) std::this_thread::yield();
  stop = true;
  pass.join();
  EXPECT_FALSE(bad.load());
  EXPECT_EQ(ed.getMaxSteps(), 5);
  EXPECT_LE(ed.stepCount(), 5);
}

}  // namespace
