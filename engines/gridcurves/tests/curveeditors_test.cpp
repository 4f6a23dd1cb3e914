// The curve control, its curve area and gradient strip as real layer windows
// on a display: the area's buffer by pixels and labels, its mouse, wheel, key
// and menu editing, the strip's colours and keys, the control's layout, view
// and numeric entry.
#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gridcurves/curvecontrol.h"
#include "gridcurves/curveexpand3dsmax.h"
#include "gridcurves/curvehost.h"
#include "max/core/interface.h"
#include "max/ui/accelerators.h"
#include "win32/driver.h"
#include "win32/ui.h"
#include "wxfixture.h"

namespace {

::testing::Environment* const display = WxTest::registerDisplay();

using QX_GUI::GenWnd;
using QX_GUI::TorvinColorGradient;
using QX_GUI::TorvinCurveControl;
using QX_GUI::TorvinMulticurveEditor;
using WxTest::gui;
using WxTest::pump;
using WxTest::pumpUntil;

struct Notes : DiagramIntegrator {
  std::vector<int> curve, gradient;
  int destroyed = 0;
  void curveChanged(const CurveData*, int code) override { curve.push_back(code); }
  void gradientChanged(const ColorCurveData*, int code) override { gradient.push_back(code); }
  void controlDestroyed() override { ++destroyed; }
};

// The items a menu was given, in order ("-" for a separator).
struct MenuLog : QX_GUI::Menu {
  struct Item {
    int id;
    std::string text;
    int enabled;
  };
  std::vector<Item> items;
  void appendItem(int id, const char* text, int, int enabled) override { items.push_back({id, text, enabled}); }
  void appendSeparator() override { items.push_back({-1, "-", 1}); }
  void enableItem(int, int) override {}
  void checkItem(int, int) override {}
  const Item* find(int id) const {
    for (const Item& i : items)
      if (i.id == id) return &i;
    return nullptr;
  }
};

// Within one level per channel (the blend floors twice).
void near(std::uint32_t got, std::uint32_t want) {
  for (int shift : {16, 8, 0})
    EXPECT_LE(std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)), 1)
        << std::hex << got << " for " << want;
}

CurveData linearCurve(std::vector<std::pair<float, float>> points) {
  CurveData c;
  c.resize(int(points.size()), 0, 0, TrxRenderSets::kLinear, false);
  for (size_t i = 0; i < points.size(); ++i) {
    c.x[i] = points[i].first;
    c.y[i] = points[i].second;
  }
  return c;
}

ColorCurveData gradientOf(std::vector<std::pair<float, Rgb>> keys) {
  ColorCurveData g;
  for (auto& k : keys) g.insertPoint(k.first, k.second);
  return g;
}

class Editors : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(gui(), nullptr) << "no display: the toolkit did not start";
    ASSERT_EQ(frame->createNative(gui(), nullptr, "Curves", 0x1 | 0x200, 0, 0, 10, 10, 420, 320), 0);
    frame->show(0);
    pump(10);
  }
  // The controls go with the frame, telling `notes` as they go: before it.
  void TearDown() override {
    frame->destroyNative();
    EXPECT_TRUE(pumpUntil([&] { return !frame->getNativeWindow(); }));
    pump(5);
  }
  // A control of 300 x 200 in the frame; its curve area is 300 x 175
  // without a strip.
  TorvinCurveControl* control(int curve = 1, int strip = 0, TorvinCurveControlExpandAllocatorInterface* alloc = nullptr,
                              TorvinCurveControl* source = nullptr) {
    auto* c = new TorvinCurveControl();
    EXPECT_EQ(c->create(gui(), "Diagram", frame, 0, 0, 300, 200, curve, strip, alloc, source), 0);
    c->addListener(&notes);
    return c;
  }
  std::uint32_t px(const TorvinMulticurveEditor* e, int x, int y) {
    const unsigned char* p = &e->pixels()[(size_t(y) * size_t(e->bufferWidth()) + size_t(x)) * 3];
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
  }
  struct Kept : GenWnd {
    void onDetached() override {}
  };
  Notes notes;
  Kept frameWindow;
  GenWnd* frame = &frameWindow;
};

TEST_F(Editors, GridLabelsInThousandsAndMillions) {
  TorvinCurveControl* c = control();
  TorvinMulticurveEditor* e = c->curveArea();
  struct Case {
    float width;
    char suffix;
  } cases[] = {{1000, 'K'}, {2000000, 'M'}, {10, 0}};
  for (const Case& k : cases) {
    c->viewCentre[0] = k.width / 2;
    c->viewSize[0] = k.width;
    e->renderBuffer();
    int xLabels = 0;
    for (const auto& l : e->labels()) {
      if (l.y != 0 || l.x == 3) continue;  // the x axis' labels lie on the top row
      ++xLabels;
      if (k.suffix) {
        EXPECT_EQ(l.text.back(), k.suffix) << l.text;
        EXPECT_NE(l.text.find('.'), std::string::npos) << l.text;  // "%.1f"
      } else {
        EXPECT_EQ(l.text.find_first_of("KM"), std::string::npos) << l.text;
      }
    }
    EXPECT_GT(xLabels, 0) << k.width;
  }
  // Exact texts: 1000 wide from 0, lines every 50 steps of 10 are labelled
  // with their value in thousands.
  c->viewCentre[0] = 500;
  c->viewSize[0] = 1000;
  e->renderBuffer();
  std::vector<std::string> texts;
  for (const auto& l : e->labels())
    if (l.y == 0 && l.x != 3) texts.push_back(l.text);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "0.5K"), texts.end());
}

TEST_F(Editors, BufferBackgroundAxesAndCurveByPixels) {
  TorvinCurveControl* c = control();
  TorvinMulticurveEditor* e = c->curveArea();
  const float onRow100 = 1.1f - 1.2f * 100 / 175;  // a flat curve on pixel row 100
  c->setCurve(linearCurve({{-10, onRow100}, {10, onRow100}}), false);
  c->viewCentre[0] = 0.5f;
  c->viewCentre[1] = 0.5f;
  c->viewSize[0] = 1.2f;
  c->viewSize[1] = 1.2f;
  e->renderBuffer();
  ASSERT_EQ(e->bufferWidth(), 300);
  ASSERT_EQ(e->bufferHeight(), 175);
  const int oc = e->columnOf(0), orow = e->rowOf(0);
  // The x axis in red along its row, the y axis in green down its column.
  near(px(e, 150, orow), 0xFF0000u);
  near(px(e, oc, 20) & 0x00FF00u, 0x00FF00u);
  // The flat curve in the curve colour, within one level per channel.
  std::uint32_t bluest = 0;
  for (int row : {99, 100, 101})
    if ((px(e, 151, row) & 0xFF) > (bluest & 0xFF)) bluest = px(e, 151, row);
  near(bluest, 0x0000FFu);
  for (int row : {97, 103}) EXPECT_EQ(px(e, 151, row) & 0xFF, px(e, 151, row) >> 16) << "grey, no curve, at " << row;
  // Between grid lines: the background untouched.
  int background = 0;
  for (int y = 0; y < 175; ++y)
    for (int x = 0; x < 300; ++x) background += px(e, x, y) == 0x606060u;
  EXPECT_GT(background, 300 * 175 / 3);
  // The domain band in its colour; without the band when inactive.
  CurveControlLook look = c->getLook();
  look.domain[0] = 0.6f;
  look.domain[1] = 0.7f;
  c->setLook(look);
  e->renderBuffer();
  const int dc = (e->columnOf(0.6f) + e->columnOf(0.7f)) / 2;
  EXPECT_EQ(px(e, dc, 3), 0x5E8E84u);
  c->enable(0);
  e->renderBuffer();
  EXPECT_NE(px(e, dc, 3), 0x5E8E84u);
  EXPECT_EQ(px(e, dc + 1, 3) == 0x404040u || px(e, dc, 3) == 0x404040u, true);
  near(px(e, 150, orow), 0xFF0000u);  // the axes stay
}

TEST_F(Editors, AntialiasedLinesClipAndShareTheirWeight) {
  TorvinCurveControl* c = control();
  TorvinMulticurveEditor* e = c->curveArea();
  c->setCurve(CurveData(), false);
  c->viewCentre[0] = 150;
  c->viewCentre[1] = -87.5f;
  c->viewSize[0] = 300;
  c->viewSize[1] = 175;  // one unit a pixel, row j at y = -j
  e->renderBuffer();
  const std::vector<unsigned char> before = e->pixels();
  // Wholly outside: nothing.
  e->antialiasedLine(-50, 10, -10, 20, 0xFFFFFF);
  EXPECT_EQ(e->pixels(), before);
  // Half a pixel down: two rows share it.
  e->renderBuffer();
  e->antialiasedLine(20.0f, -40.5f, 120.0f, -40.5f, 0xFFFFFF);
  const std::uint32_t a = px(e, 60, 40), b = px(e, 60, 41);
  EXPECT_GT(a >> 16, 0x60u);
  EXPECT_GT(b >> 16, 0x60u);
  EXPECT_LT(a >> 16, 0xFFu);
  EXPECT_EQ(px(e, 60, 39), before[(39 * 300 + 60) * 3] * 0x010101u);
  // Crossing the edge: clipped, drawn up to it.
  e->renderBuffer();
  e->antialiasedLine(-100.0f, -10.0f, 50.0f, -10.0f, 0xFFFFFF);
  for (int x : {0, 1, 20, 40, 49}) near(px(e, x, 10), 0xFFFFFFu);  // no gaps
  EXPECT_EQ(px(e, 52, 10), before[(10 * 300 + 52) * 3] * 0x010101u);
}

TEST_F(Editors, WheelZoomsAboutTheMouseOrOneAxisInTheBands) {
  TorvinCurveControl* c = control();
  TorvinMulticurveEditor* e = c->curveArea();
  struct Case {
    int x, y;
    float fx, fy;
  } cases[] = {{150, 80, 0.85f, 0.85f}, {150, 3, 0.85f, 1}, {150, 172, 0.85f, 1}, {5, 80, 1, 0.85f}};
  for (const Case& k : cases) {
    c->viewCentre[0] = c->viewCentre[1] = 0.5f;
    c->viewSize[0] = c->viewSize[1] = 2;
    const float ax = e->xOfColumn(float(k.x)), ay = e->yOfRow(float(k.y));
    e->onMouseWheel(120, k.x, k.y);
    EXPECT_FLOAT_EQ(c->viewSize[0], 2 * k.fx) << k.x << "," << k.y;
    EXPECT_FLOAT_EQ(c->viewSize[1], 2 * k.fy) << k.x << "," << k.y;
    if (k.fx != 1 && k.fy != 1) {
      // The position under the mouse keeps its pixel.
      EXPECT_NEAR(e->columnOf(ax), k.x, 1);
      EXPECT_NEAR(e->rowOf(ay), k.y, 1);
    }
  }
  e->onMouseWheel(-120, 150, 80);  // a notch back zooms out
  EXPECT_GT(c->viewSize[0], 1.7f);
}

TEST_F(Editors, DraggingMovesTheSelectionPastFivePixels) {
  TorvinCurveControl* c = control();
  TorvinMulticurveEditor* e = c->curveArea();
  c->viewCentre[0] = 0.5f;
  c->viewCentre[1] = 0.5f;
  c->viewSize[0] = c->viewSize[1] = 1.2f;
  c->setCurve(linearCurve({{0.1f, 0.2f}, {0.5f, 0.5f}, {0.9f, 0.3f}}), false);
  auto at = [&](int i) { return std::make_pair(e->columnOf(e->curve.x[size_t(i)]), e->rowOf(e->curve.y[size_t(i)])); };
  // Select the first and the last, then press on the last: both drag.
  auto p0 = at(0), p2 = at(2);
  e->onLButtonDown(p0.first, p0.second, 0, 0);
  e->onLButtonUp(p0.first, p0.second, 0, 0);
  e->onLButtonDown(p2.first, p2.second, 1, 0);
  e->onLButtonUp(p2.first, p2.second, 1, 0);
  ASSERT_EQ(e->curve.selected, (std::vector<char>{1, 0, 1}));
  notes.curve.clear();
  const CurveData before = e->curve;
  e->onLButtonDown(p2.first, p2.second, 0, 0);
  EXPECT_EQ(e->state(), TorvinMulticurveEditor::dragging);
  e->onMouseMove(p2.first + 3, p2.second - 3, 0, 0);  // within 5 px
  EXPECT_TRUE(e->curve.equals(before));
  e->onMouseMove(p2.first - 20, p2.second - 10, 0, 0);
  const float tx = e->xOfColumn(float(p2.first - 20)), ty = e->yOfRow(float(p2.second - 10));
  EXPECT_FLOAT_EQ(e->curve.x[2], tx) << "no snapping";
  EXPECT_FLOAT_EQ(e->curve.y[2], ty);
  EXPECT_NEAR(e->curve.x[0] - before.x[0], tx - before.x[2], 1e-5);
  EXPECT_NEAR(e->curve.y[0] - before.y[0], ty - before.y[2], 1e-5);
  EXPECT_FLOAT_EQ(e->curve.x[1], before.x[1]);
  e->onLButtonUp(0, 0, 0, 0);
  EXPECT_EQ(notes.curve, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(e->state(), TorvinMulticurveEditor::idle);
  // One selected point: the value boxes show it.
  e->onLButtonDown(at(1).first, at(1).second, 0, 0);
  e->onLButtonUp(at(1).first, at(1).second, 0, 0);
  char text[32] = {};
  c->valueBox(0)->getText(text, sizeof text);
  EXPECT_STREQ(text, "0.5000");
  EXPECT_EQ(c->valueBox(0)->isEnabled(), 1);
}

TEST_F(Editors, RubberBandAddsWithControlAndReplacesWithout) {
  TorvinCurveControl* c = control();
  TorvinMulticurveEditor* e = c->curveArea();
  c->viewCentre[0] = c->viewCentre[1] = 0.5f;
  c->viewSize[0] = c->viewSize[1] = 1.2f;
  c->setCurve(linearCurve({{0.1f, 0.5f}, {0.5f, 0.5f}, {0.9f, 0.5f}}), false);
  auto band = [&](float x0, float x1, int ctrl) {
    const int y0 = e->rowOf(0.8f), y1 = e->rowOf(0.2f);
    e->onLButtonDown(e->columnOf(x0), y0, ctrl, 0);
    EXPECT_EQ(e->state(), TorvinMulticurveEditor::rubberBand);
    e->onMouseMove(e->columnOf(x1), y1, ctrl, 0);
    e->onLButtonUp(e->columnOf(x1), y1, ctrl, 0);
  };
  band(0.0f, 0.3f, 0);
  EXPECT_EQ(e->curve.selected, (std::vector<char>{1, 0, 0}));
  band(0.7f, 1.0f, 1);
  EXPECT_EQ(e->curve.selected, (std::vector<char>{1, 0, 1}));
  band(0.3f, 0.7f, 0);
  EXPECT_EQ(e->curve.selected, (std::vector<char>{0, 1, 0}));
  EXPECT_TRUE(notes.curve.empty()) << "selection alone is no edit";
}

TEST_F(Editors, BackspaceDeletesOtherKeysDoNothing) {
  TorvinCurveControl* c = control();
  TorvinMulticurveEditor* e = c->curveArea();
  c->setCurve(linearCurve({{0.1f, 0.5f}, {0.5f, 0.5f}, {0.9f, 0.5f}}), false);
  EXPECT_EQ(e->onKeyUp(8), 0);  // nothing selected: still told
  EXPECT_EQ(notes.curve, (std::vector<int>{3}));
  EXPECT_EQ(e->curve.pointCount(), 3);
  e->onKeyUp(127);  // Delete
  e->onKeyUp('A');
  EXPECT_EQ(notes.curve.size(), 1u);
  e->curve.selected[1] = 1;
  e->onKeyUp(8);
  EXPECT_EQ(e->curve.pointCount(), 2);
  EXPECT_EQ(notes.curve, (std::vector<int>{3, 3}));
  c->enable(0);
  e->curve.selected[0] = 1;
  e->onKeyUp(8);
  EXPECT_EQ(e->curve.pointCount(), 2) << "inactive";
}

TEST_F(Editors, ContextMenuAndKindCommands) {
  TorvinCurveControl* c = control();
  TorvinMulticurveEditor* e = c->curveArea();
  c->viewCentre[0] = c->viewCentre[1] = 0.5f;
  c->viewSize[0] = c->viewSize[1] = 1.2f;
  c->setCurve(linearCurve({{0.1f, 0.2f}, {0.5f, 0.6f}, {0.9f, 0.3f}}), false);
  {
    MenuLog m;  // empty space, nothing selected
    e->buildMenu(&m, 5, 5);
    std::vector<int> ids;
    for (auto& i : m.items) ids.push_back(i.id);
    EXPECT_EQ(ids, (std::vector<int>{10000, -1, 10001, -1, 10003}));
    EXPECT_EQ(m.find(10000)->enabled, 1);
    EXPECT_EQ(m.find(10001)->text, "Fit in View");
  }
  {
    MenuLog m;  // on a linear key
    e->buildMenu(&m, e->columnOf(0.5f), e->rowOf(0.6f));
    std::vector<int> ids;
    for (auto& i : m.items) ids.push_back(i.id);
    EXPECT_EQ(ids, (std::vector<int>{10000, -1, 10004, 10005, 10007, 10006, -1, 10001, -1, 10003}));
    EXPECT_EQ(m.find(10000)->enabled, 0);
    EXPECT_EQ(m.find(10004)->enabled, 0) << "already linear";
    EXPECT_EQ(m.find(10007)->text, "Make Smooth Bezier");
  }
  std::fill(e->curve.selected.begin(), e->curve.selected.end(), 1);
  {
    MenuLog m;  // empty space, keys selected
    e->buildMenu(&m, 5, 5);
    EXPECT_EQ(m.find(10001)->text, "Fit Selection in View");
    ASSERT_NE(m.find(10002), nullptr);
    EXPECT_EQ(m.find(10002)->text, "Delete Selection");
    EXPECT_EQ(m.find(10004)->enabled, 1);
  }
  notes.curve.clear();
  e->onCommand(10007, -1);  // smooth Bezier on the three selected keys
  EXPECT_EQ(notes.curve, (std::vector<int>{3}));
  ASSERT_EQ(e->curve.pointCount(), 9);
  int keys = 0;
  for (int i = 0; i < e->curve.pointCount(); ++i) {
    const int t = e->curve.types[size_t(i)];
    if (t == TrxRenderSets::kSmoothBezier) {
      ++keys;
      EXPECT_GE(e->curve.inHandleOf(i), 0);
      EXPECT_GE(e->curve.outHandleOf(i), 0);
    }
  }
  EXPECT_EQ(keys, 3);
  e->onCommand(10003, -1);
  EXPECT_EQ(std::count(e->curve.selected.begin(), e->curve.selected.end(), 1), 9);
}

TEST_F(Editors, InactiveAndExpandedTextsOnThePaint) {
  TorvinCurveControl* c = control();
  TorvinMulticurveEditor* e = c->curveArea();
  auto grey = [&](bool disabled) {
    c->enable(disabled ? 0 : 1);
    QX_GUI::PaintStruct* ctx = gui()->beginOffscreenPaint(300, 175);
    EXPECT_NE(ctx, nullptr);
    e->paint(ctx);
    std::vector<unsigned char> rgb(300 * 175 * 3);
    ctx->readPixels(rgb.data(), 300, 175);
    gui()->endPaint(ctx);
    int n = 0;
    for (size_t i = 0; i < rgb.size(); i += 3) n += rgb[i] == 0x9F && rgb[i + 1] == 0x9F && rgb[i + 2] == 0x9F;
    return n;
  };
  EXPECT_EQ(grey(false), 0);
  EXPECT_GT(grey(true), 50) << "\"Inactive\" in grey";
}

TEST_F(Editors, DoubleClickInsertsAndSelects) {
  TorvinCurveControl* c = control();
  TorvinMulticurveEditor* e = c->curveArea();
  c->viewCentre[0] = c->viewCentre[1] = 0.5f;
  c->viewSize[0] = c->viewSize[1] = 1.2f;
  c->setCurve(linearCurve({{0.1f, 0.2f}, {0.9f, 0.3f}}), false);
  e->onLButtonDblClk(150, 80, 0, 0);
  ASSERT_EQ(e->curve.pointCount(), 3);
  EXPECT_EQ(e->curve.selected, (std::vector<char>{0, 1, 0}));
  EXPECT_FLOAT_EQ(e->curve.x[1], e->xOfColumn(150));
  EXPECT_EQ(notes.curve, (std::vector<int>{3}));
}

// The control: children by flags, the shared view, numeric entry.
TEST_F(Editors, ControlWithoutCurveAreaIsAllStrip) {
  struct Alloc : TorvinCurveControlExpandAllocatorInterface {
    TorvinCurveControlExpandInterface* create() override { return nullptr; }
    void release(TorvinCurveControlExpandInterface*) override {}
  };
  TorvinCurveControl* strip = control(0, 1, new Alloc);
  EXPECT_EQ(strip->curveArea(), nullptr);
  EXPECT_EQ(strip->valueBox(0), nullptr);
  EXPECT_EQ(strip->label(1), nullptr);
  EXPECT_EQ(strip->button(), nullptr) << "no button without a curve area";
  ASSERT_NE(strip->gradientStrip(), nullptr);
  int w = 0, h = 0;
  strip->gradientStrip()->getSize(&w, &h);
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 200);
  TorvinCurveControl* both = control(1, 1, new Alloc);
  ASSERT_NE(both->button(), nullptr);
  both->curveArea()->getSize(&w, &h);
  EXPECT_EQ(h, 125);
  int x = 0, y = 0;
  both->button()->getRect(nullptr);
  QX_GUI::Rect r{};
  both->button()->getRect(&r);
  EXPECT_EQ(r.x, 300 - 47 - 1);
  EXPECT_EQ(r.y, 200 - 24);
  (void)x;
  (void)y;
  TorvinCurveControl* copy = control(1, 1, new Alloc, both);
  EXPECT_EQ(copy->button(), nullptr) << "a copy never expands";
  EXPECT_TRUE(copy->isExpandedCopy());
  copy->destroyNative();  // made by hand, unknown to its source: it goes first
}

TEST_F(Editors, NumericEntryReadsCommasAndKeepsBadText) {
  TorvinCurveControl* c = control();
  TorvinMulticurveEditor* e = c->curveArea();
  c->setCurve(linearCurve({{0.1f, 0.2f}, {0.4f, 0.3f}, {0.9f, 0.3f}}), false);
  e->curve.selected[1] = 1;
  struct Case {
    const char *x, *y;
    float ex, ey;
  } cases[] = {{"0,5", "0,25", 0.5f, 0.25f}, {"abc", "0.1", 0.5f, 0.25f}, {"0.6", "", 0.5f, 0.25f}};
  for (const Case& k : cases) {
    c->valueBox(0)->setText(k.x);
    c->valueBox(1)->setText(k.y);
    notes.curve.clear();
    c->onCommand(5, TorvinCurveControl::editX);
    EXPECT_FLOAT_EQ(e->curve.x[1], k.ex) << k.x;
    EXPECT_FLOAT_EQ(e->curve.y[1], k.ey) << k.y;
    EXPECT_EQ(notes.curve, (std::vector<int>{3})) << "told also when nothing parsed";
  }
  // Two selected points: no entry.
  e->curve.selected[0] = 1;
  c->valueBox(0)->setText("0.3");
  c->valueBox(1)->setText("0.3");
  notes.curve.clear();
  c->onCommand(5, TorvinCurveControl::editY);
  EXPECT_FLOAT_EQ(e->curve.x[1], 0.5f);
  EXPECT_TRUE(notes.curve.empty());
}

TEST_F(Editors, FitAndClampTheView) {
  TorvinCurveControl* c = control();
  c->viewCentre[0] = 3;
  c->viewCentre[1] = 4;
  c->viewSize[0] = 5;
  c->viewSize[1] = 6;
  c->setCurve(CurveData(), true);  // no points: the view stays
  EXPECT_FLOAT_EQ(c->viewCentre[0], 3);
  EXPECT_FLOAT_EQ(c->viewSize[1], 6);
  c->setCurve(linearCurve({{1, 2}}), true);  // one point: only the centre
  EXPECT_FLOAT_EQ(c->viewCentre[0], 1);
  EXPECT_FLOAT_EQ(c->viewCentre[1], 2);
  EXPECT_FLOAT_EQ(c->viewSize[0], 5);
  EXPECT_FLOAT_EQ(c->viewSize[1], 6);
  c->setCurve(linearCurve({{0, 0}, {2, 1}}), true);
  EXPECT_FLOAT_EQ(c->viewCentre[0], 1);
  EXPECT_FLOAT_EQ(c->viewSize[0], 2.3f);
  EXPECT_FLOAT_EQ(c->viewSize[1], 1.15f);
  CurveControlLook look = c->getLook();
  look.viewLimits[0] = 0;
  look.viewLimits[1] = -0.1f;
  look.viewLimits[2] = 10;
  look.viewLimits[3] = 1.1f;
  c->setLook(look);
  struct Case {
    float cx, cy, sx, sy;
    float ecx, ecy, esx, esy;
  } cases[] = {
      {5, 0.5f, 40, 4, 5, 0.5f, 10, 1.2f},   // larger than the limits: exactly them
      {9, 0.5f, 4, 0.2f, 8, 0.5f, 4, 0.2f},  // past the right: shifted back
      {1, 0.5f, 4, 0.2f, 2, 0.5f, 4, 0.2f},  // past the left
      {5, 0.5f, 2, 0.2f, 5, 0.5f, 2, 0.2f},  // inside: unchanged
      {5, 1.2f, 2, 0.2f, 5, 1.0f, 2, 0.2f},  // past the top
  };
  for (const Case& k : cases) {
    c->viewCentre[0] = k.cx;
    c->viewCentre[1] = k.cy;
    c->viewSize[0] = k.sx;
    c->viewSize[1] = k.sy;
    c->clampView(false);
    EXPECT_NEAR(c->viewCentre[0], k.ecx, 1e-5) << k.cx;
    EXPECT_NEAR(c->viewCentre[1], k.ecy, 1e-5) << k.cx;
    EXPECT_NEAR(c->viewSize[0], k.esx, 1e-5) << k.cx;
    EXPECT_NEAR(c->viewSize[1], k.esy, 1e-5) << k.cx;
  }
}

// The gradient strip.
TEST_F(Editors, GradientColumnsGammaAndEmptyStrip) {
  TorvinCurveControl* c = control(0, 1);
  TorvinColorGradient* g = c->gradientStrip();
  c->setGradient(ColorCurveData());
  EXPECT_EQ(g->columnColour(10), 0u);
  MenuLog m;
  g->buildMenu(&m, 10, 10);
  EXPECT_EQ(m.find(10001)->enabled, 0) << "Fit in View without keys";
  EXPECT_EQ(m.find(10001)->text, "Fit in View");
  c->setGradient(gradientOf({{0, Rgb{0.5f, 0.5f, 0.5f}}, {1, Rgb{0.5f, 0.5f, 0.5f}}}));
  EXPECT_EQ(g->columnColour(150), 0x808080u);
  CurveControlLook look = c->getLook();
  look.displayGamma = 2.2f;
  c->setLook(look);
  const std::uint32_t shown = g->columnColour(150);
  EXPECT_EQ(shown >> 16, std::uint32_t(std::pow(0.5, 1 / 2.2) * 256)) << "about 0.73";
  EXPECT_NEAR(double(shown >> 16) / 255, 0.73, 0.01);
  // The view fits the keys: 1.15 times their range about their middle.
  EXPECT_FLOAT_EQ(c->viewCentre[0], 0.5f);
  EXPECT_FLOAT_EQ(c->viewSize[0], 1.15f);
}

TEST_F(Editors, GradientDragSwapsAndRangeIncludesItsBorder) {
  TorvinCurveControl* c = control(0, 1);
  TorvinColorGradient* g = c->gradientStrip();
  c->setGradient(gradientOf({{0, Rgb{1, 0, 0}}, {0.5f, Rgb{0, 1, 0}}, {1, Rgb{0, 0, 1}}}));
  const int k0 = g->columnOf(0);
  g->onLButtonDown(k0, 20, 0, 0);
  EXPECT_EQ(g->state(), TorvinColorGradient::dragging);
  g->onMouseMove(g->columnOf(0.75f), 20, 0, 0);
  g->onLButtonUp(0, 0, 0, 0);
  const ColorCurveData& d = g->getGradient();
  ASSERT_EQ(d.pointCount(), 3);
  EXPECT_NEAR(d.position.knots[1].value, 0.75f, 0.01f) << "the red key passed the green one";
  EXPECT_FLOAT_EQ(d.red.knots[1].value, 1);
  EXPECT_FLOAT_EQ(d.green.knots[0].value, 1);
  EXPECT_EQ(notes.gradient.front(), 0);
  EXPECT_EQ(notes.gradient.back(), 2);
  // A key exactly on a range's first column is in it; one column on, not.
  g->gradientData().position.knots[1].value = g->positionOfColumn(200);
  for (int end : {200, 201}) {
    g->onLButtonDown(250, 20, 0, 0);
    EXPECT_EQ(g->state(), TorvinColorGradient::rangeSelection);
    g->onMouseMove(end, 20, 0, 0);
    g->onLButtonUp(end, 20, 0, 0);
    EXPECT_EQ(d.selected, (std::vector<unsigned char>{0, static_cast<unsigned char>(end == 200 ? 1 : 0), 0})) << end;
  }
}

// A press within the key radius of a key (the radius itself included)
// takes the key; one column further it starts a range selection.
TEST_F(Editors, GradientKeyIsHitUpToItsRadius) {
  TorvinCurveControl* c = control(0, 1);
  TorvinColorGradient* g = c->gradientStrip();
  c->setGradient(gradientOf({{0, Rgb{1, 0, 0}}, {0.5f, Rgb{0, 1, 0}}, {1, Rgb{0, 0, 1}}}));
  const int r = c->getLook().keyRadius;
  ASSERT_GT(r, 0);
  const int k = g->columnOf(0.5f);
  EXPECT_EQ(g->keyUnder(k + r), 1);
  EXPECT_EQ(g->keyUnder(k - r), 1);
  EXPECT_EQ(g->keyUnder(k + r + 1), -1);
  EXPECT_EQ(g->keyUnder(k - r - 1), -1);
  g->onLButtonDown(k + r, 20, 0, 0);
  EXPECT_EQ(g->state(), TorvinColorGradient::dragging);
  g->onLButtonUp(k + r, 20, 0, 0);
  g->onLButtonDown(k + r + 1, 20, 0, 0);
  EXPECT_EQ(g->state(), TorvinColorGradient::rangeSelection);
  g->onLButtonUp(k + r + 1, 20, 0, 0);
}

struct Picks : TorvinColorGradientColorSelectorInterface {
  std::vector<Rgb> asked;
  void pickColor(TorvinCurveControl*, const Rgb& c) override { asked.push_back(c); }
};

TEST_F(Editors, GradientDoubleClickPicksAndSelectedColourRestores) {
  TorvinCurveControl* c = control(0, 1);
  TorvinColorGradient* g = c->gradientStrip();
  Picks picks;
  g->setColorSelector(&picks);
  c->setGradient(gradientOf({{0, Rgb{0, 0, 0}}, {1, Rgb{1, 1, 1}}}));
  g->onLButtonDblClk(g->columnOf(0.5f), 20, 0, 0);  // between: a key of the colour there
  ASSERT_EQ(g->getGradient().pointCount(), 3);
  ASSERT_EQ(picks.asked.size(), 1u);
  EXPECT_NEAR(picks.asked[0].r, 0.5f, 0.02f);
  EXPECT_EQ(notes.gradient, (std::vector<int>{3}));
  g->setSelectedColour(Rgb{1, 0, 0}, 0, false);
  EXPECT_FLOAT_EQ(g->getGradient().red.knots[1].value, 1);
  EXPECT_FLOAT_EQ(g->getGradient().green.knots[1].value, 0);
  g->setSelectedColour(Rgb{0, 0, 1}, 1, true);  // restored from the copy taken when it opened
  EXPECT_NEAR(g->getGradient().red.knots[1].value, 0.5f, 0.02f);
  EXPECT_EQ(notes.gradient, (std::vector<int>{3, 0, 1}));
  g->onLButtonDblClk(g->columnOf(1), 20, 0, 0);  // on a key: its colour, nothing inserted
  EXPECT_EQ(g->getGradient().pointCount(), 3);
  ASSERT_EQ(picks.asked.size(), 2u);
  EXPECT_FLOAT_EQ(picks.asked[1].g, 1);
}

}  // namespace

namespace {

// The floating copy in a window of the host's.
using QX_GUI::TorvinCurveControlExpand3dsMax;

class Floating : public Editors {
 protected:
  TorvinCurveControl* source() {
    TorvinCurveControl* c = control(1, 1, new QX_GUI::TorvinCurveControlExpandAllocator3dsMax(nullptr));
    c->setText("Fire Diagram");
    c->setCurve(linearCurve({{0, 0}, {1, 1}}), true);
    c->setGradient(gradientOf({{0, Rgb{1, 0, 0}}, {1, Rgb{0, 0, 1}}}));
    return c;
  }
  TorvinCurveControlExpand3dsMax* floating(TorvinCurveControl* c) {
    return static_cast<TorvinCurveControlExpand3dsMax*>(c->expandInterface());
  }
  HWND window(TorvinCurveControl* c) { return floating(c) ? floating(c)->window() : nullptr; }
  // The grey pixels of the text over an inactive curve area.
  int greyText(TorvinCurveControl* c) {
    TorvinMulticurveEditor* e = c->curveArea();
    QX_GUI::PaintStruct* ctx = gui()->beginOffscreenPaint(e->bufferWidth(), e->bufferHeight());
    if (!ctx) return -1;
    e->paint(ctx);
    std::vector<unsigned char> rgb(size_t(e->bufferWidth()) * size_t(e->bufferHeight()) * 3);
    ctx->readPixels(rgb.data(), e->bufferWidth(), e->bufferHeight());
    gui()->endPaint(ctx);
    int n = 0;
    for (size_t i = 0; i < rgb.size(); i += 3) n += rgb[i] == 0x9F && rgb[i + 1] == 0x9F && rgb[i + 2] == 0x9F;
    return n;
  }
  std::string buttonText(TorvinCurveControl* c) { return QX_GUI::toolkitWindow(c->button())->GetLabel().utf8_string(); }
};

TEST_F(Floating, ExpandOpensACopyThatHandsItsCurveBackOnClose) {
  TorvinCurveControl* c = source();
  c->onCommand(0, TorvinCurveControl::expandButton);
  ASSERT_NE(c->expandInterface(), nullptr);
  TorvinCurveControl* copy = c->expandedControl();
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->isExpandedCopy());
  EXPECT_EQ(copy->button(), nullptr);
  EXPECT_EQ(buttonText(c), "Collapse");
  EXPECT_TRUE(c->isInactive(c->curveArea())) << "the source rests while its copy is open";
  const int expandedText = greyText(c);
  EXPECT_EQ(copy->curveArea()->curve.pointCount(), 2);
  EXPECT_EQ(copy->gradientStrip()->getGradient().pointCount(), 2);
  EXPECT_EQ(copy->listeners(), c->listeners());
  EXPECT_EQ(c->getCurve(), &copy->curveArea()->curve) << "the copy's curve while it is open";
  // An edit in the copy reaches the listeners, then the source on closing.
  copy->curveArea()->onLButtonDblClk(copy->curveArea()->columnOf(0.5f), copy->curveArea()->rowOf(0.2f), 0, 0);
  EXPECT_EQ(notes.curve, (std::vector<int>{3}));
  // The close box acts as "Collapse".
  HWND w = window(c);
  EXPECT_EQ(SendMessageW(w, WM_CLOSE, 0, 0), 0);
  EXPECT_FALSE(IsWindow(w));
  ASSERT_TRUE(pumpUntil([&] { return c->expandInterface() == nullptr; }));
  EXPECT_EQ(buttonText(c), "Expand");
  EXPECT_EQ(c->curveArea()->curve.pointCount(), 3);
  EXPECT_FALSE(c->isInactive(c->curveArea()));
  EXPECT_LT(greyText(c), 10) << "active: no text (a blended pixel may match)";
  c->enable(0);
  const int inactiveText = greyText(c);
  EXPECT_GT(expandedText, 50);
  EXPECT_GT(inactiveText, 50);
  EXPECT_NE(expandedText, inactiveText) << "\"Expanded\" while the copy is open, else \"Inactive\"";
  EXPECT_EQ(notes.destroyed, 0) << "only a normal control's end is told";
}

// The window is the host's: its class as registered, owned by the host's
// main window, a dialog window of the host while it is open.
TEST_F(Floating, TheWindowIsAnOwnedDialogWindowOfTheHostsOfItsOwnClass) {
  Interface* ip = GetCOREInterface();
  ASSERT_NE(ip, nullptr);
  TorvinCurveControl* c = source();
  c->toggleExpand();
  HWND w = window(c);
  ASSERT_TRUE(IsWindow(w));
  WCHAR name[64] = {};
  ASSERT_GT(GetClassNameW(w, name, 64), 0);
  EXPECT_EQ(std::u16string(name), u"TorvinFDExpandedDiagramContainerClass");
  EXPECT_EQ(GetClassLongPtrW(w, GCL_STYLE), ULONG_PTR(CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS));
  EXPECT_EQ(GetClassLongPtrW(w, GCL_CBWNDEXTRA), 8u);
  EXPECT_EQ(GetClassLongPtrW(w, GCLP_HBRBACKGROUND), 0u) << "the copy paints all of it";
  EXPECT_EQ(GetClassLongPtrW(w, GCLP_HCURSOR), reinterpret_cast<ULONG_PTR>(LoadCursorW(nullptr, IDC_ARROW)));
  EXPECT_EQ(GetClassLongPtrW(w, GCLP_HICONSM), GetClassLongPtrW(w, GCLP_HICON));
  EXPECT_EQ(GetWindowLongW(w, GWL_STYLE) & LONG(WS_OVERLAPPEDWINDOW), LONG(WS_OVERLAPPEDWINDOW));
  EXPECT_EQ(GetWindowLongW(w, GWL_STYLE) & LONG(WS_CHILD), 0);
  EXPECT_EQ(reinterpret_cast<HWND>(GetWindowLongPtrW(w, GWLP_HWNDPARENT)), ip->GetMAXHWnd());
  EXPECT_TRUE(IsWindowVisible(w));
  WCHAR title[64] = {};
  GetWindowTextW(w, title, 64);
  EXPECT_EQ(std::u16string(title), u"Fire Diagram");
  EXPECT_TRUE(ip->IsDialogWndRegistered(w));
  EXPECT_EQ(reinterpret_cast<TorvinCurveControlExpand3dsMax*>(GetWindowLongPtrW(w, GWLP_USERDATA)), floating(c));
  // The layer window tied to it is a wrapped one, the copy inside it.
  ASSERT_NE(floating(c)->hostWindow(), nullptr);
  EXPECT_EQ(floating(c)->hostWindow()->getKind(), QX_GUI::kindWrapped);
  EXPECT_EQ(floating(c)->hostWindow()->getNativeHandle(), w);
  RECT client{};
  GetClientRect(w, &client);
  int cw = 0, ch = 0;
  c->expandedControl()->getSize(&cw, &ch);
  EXPECT_EQ(cw, client.right);
  EXPECT_EQ(ch, client.bottom);
  // Collapsing takes it off the host's list.
  c->toggleExpand();
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(ip->IsDialogWndRegistered(w));
  EXPECT_EQ(c->expandInterface(), nullptr);
}

// What the user sees of the copy is in the host window: its curve area's
// pixels, and the window's mouse edits it.
TEST_F(Floating, TheCopyDrawsInTheWindowAndTakesItsMouse) {
  TorvinCurveControl* c = source();
  c->toggleExpand();
  HWND w = window(c);
  ASSERT_TRUE(IsWindow(w));
  TorvinMulticurveEditor* e = c->expandedControl()->curveArea();
  ASSERT_NE(e, nullptr);
  UpdateWindow(w);
  QX_GUI::Rect r;
  e->getRect(&r);
  ASSERT_GT(r.width, 100);
  int same = 0, all = 0;
  for (int y = 3; y < r.height - 3; y += 17)
    for (int x = 3; x < r.width - 3; x += 13) {
      const unsigned char* p = &e->pixels()[(size_t(y) * size_t(e->bufferWidth()) + size_t(x)) * 3];
      const COLORREF got = win32::WindowPixel(w, r.x + x, r.y + y);
      all++;
      if (std::abs(int(GetRValue(got)) - p[0]) <= 1 && std::abs(int(GetGValue(got)) - p[1]) <= 1 &&
          std::abs(int(GetBValue(got)) - p[2]) <= 1)
        same++;
    }
  EXPECT_GT(same, all * 9 / 10) << "labels and points are drawn over the buffer; the rest is the buffer";
  // A double click in the window, over the area: a point inserted there.
  const int x = r.x + e->columnOf(0.5f), y = r.y + e->rowOf(0.2f);
  win32::Mouse(w, WM_LBUTTONDBLCLK, x, y);
  EXPECT_EQ(e->curve.pointCount(), 3);
  EXPECT_EQ(notes.curve, (std::vector<int>{3}));
  // Sizing the window sizes the copy to its client area.
  SetWindowPos(w, nullptr, 0, 0, 600, 420, SWP_NOMOVE | SWP_NOZORDER);
  RECT client{};
  GetClientRect(w, &client);
  int cw = 0, ch = 0;
  c->expandedControl()->getSize(&cw, &ch);
  EXPECT_EQ(cw, client.right);
  EXPECT_EQ(ch, client.bottom);
  c->toggleExpand();
  EXPECT_EQ(c->curveArea()->curve.pointCount(), 3);
}

// While the copy is open it is the curve the user edits: a curve or
// gradient set on the source in that time (a script, an undo) must show in
// the copy, or closing the copy would hand the old curve back over it.
TEST_F(Floating, ACurveSetOnTheSourceReachesItsOpenCopy) {
  TorvinCurveControl* c = source();
  c->onCommand(0, TorvinCurveControl::expandButton);
  TorvinCurveControl* copy = c->expandedControl();
  ASSERT_NE(copy, nullptr);
  c->setCurve(linearCurve({{0, 0}, {0.25f, 0.5f}, {0.5f, 0.25f}, {1, 1}}), false);
  EXPECT_EQ(copy->curveArea()->curve.pointCount(), 4);
  c->setGradient(gradientOf({{0, Rgb{1, 0, 0}}, {0.5f, Rgb{0, 1, 0}}, {1, Rgb{0, 0, 1}}}));
  EXPECT_EQ(copy->gradientStrip()->getGradient().pointCount(), 3);
  SendMessageW(window(c), WM_CLOSE, 0, 0);
  ASSERT_TRUE(pumpUntil([&] { return c->expandInterface() == nullptr; }));
  EXPECT_EQ(c->curveArea()->curve.pointCount(), 4) << "the copy hands back the curve set while it was open";
}

TEST_F(Floating, TheWindowKeepsItsMinimumAndItsPlace) {
  TorvinCurveControl* c = source();
  CurveControlLook look = c->getLook();
  look.floatingRect[0] = 40;
  look.floatingRect[1] = 30;
  look.floatingRect[2] = 100;  // below the minimum
  look.floatingRect[3] = 90;
  c->setLook(look);
  c->toggleExpand();
  HWND w = window(c);
  ASSERT_TRUE(IsWindow(w));
  RECT r{};
  GetWindowRect(w, &r);
  EXPECT_EQ(r.right - r.left, 150);
  EXPECT_EQ(r.bottom - r.top, 150);
  // The user's sizing stops at the minimum tracking size.
  SetWindowPos(w, nullptr, 0, 0, 60, 400, SWP_NOMOVE | SWP_NOZORDER);
  GetWindowRect(w, &r);
  EXPECT_EQ(r.right - r.left, 150);
  EXPECT_EQ(r.bottom - r.top, 400);
  MINMAXINFO mm{};
  EXPECT_EQ(SendMessageW(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm)), 0);
  EXPECT_EQ(mm.ptMinTrackSize.x, 150);
  EXPECT_EQ(mm.ptMinTrackSize.y, 150);
  // Moving it reaches the source's look at once.
  MoveWindow(w, 220, 140, 300, 260, TRUE);
  EXPECT_EQ(c->getLook().floatingRect[0], 220);
  EXPECT_EQ(c->getLook().floatingRect[1], 140);
  EXPECT_EQ(c->getLook().floatingRect[2], 300);
  c->toggleExpand();  // "Collapse"
  ASSERT_TRUE(pumpUntil([&] { return c->expandInterface() == nullptr; }));
  EXPECT_EQ(c->getLook().floatingRect[0], 220);
  EXPECT_EQ(c->getLook().floatingRect[3], 260);
  c->toggleExpand();  // opens where it was
  ASSERT_TRUE(IsWindow(window(c)));
  GetWindowRect(window(c), &r);
  EXPECT_EQ(r.left, 220);
  EXPECT_EQ(r.top, 140);
  EXPECT_EQ(r.right - r.left, 300);
  // The source going first closes its copy.
  w = window(c);
  c->destroyNative();
  pump(50);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(notes.destroyed, 1);
}

// A window that cannot be made leaves the source the active control, and
// its "Expand" button as it was.
TEST_F(Floating, NoWindowLeavesTheSourceActive) {
  const WCHAR* cls = TorvinCurveControlExpand3dsMax::className;
  // A class of that name whose windows refuse to be made.
  WNDCLASSW refusing{};
  refusing.lpfnWndProc = [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    return m == WM_CREATE ? -1 : DefWindowProcW(h, m, wp, lp);
  };
  refusing.lpszClassName = cls;
  UnregisterClassW(cls, nullptr);
  ASSERT_NE(RegisterClassW(&refusing), 0);
  TorvinCurveControl* c = source();
  c->toggleExpand();
  EXPECT_EQ(c->expandInterface(), nullptr);
  EXPECT_EQ(buttonText(c), "Expand");
  EXPECT_FALSE(c->isInactive(c->curveArea()));
  UnregisterClassW(cls, nullptr);
  c->toggleExpand();
  EXPECT_NE(c->expandInterface(), nullptr) << "the class registered again";
  c->toggleExpand();
}

}  // namespace

namespace {

// Key colours through the host's HSV dialog (the driver plays the user).
TEST_F(Editors, HostColourDialogOkReportsInOrderCancelRestores) {
  TorvinCurveControl* c = control(0, 1);
  TorvinColorGradient* g = c->gradientStrip();
  TorvinColorGradientColorPicker picker;
  g->setColorSelector(&picker);
  c->setGradient(gradientOf({{0, Rgb{0.2f, 0.2f, 0.2f}}, {1, Rgb{1, 1, 1}}}));
  hostdriver::ClearColourDialogLog();
  hostdriver::ColourPick ok;
  ok.live = {AColor(1.0f, 0.0f, 0.0f, 1.0f), AColor(0.0f, 1.0f, 0.0f, 1.0f)};
  ok.accept = true;
  hostdriver::QueueColourPick(ok);
  g->onLButtonDblClk(g->columnOf(0), 20, 0, 0);
  // Two live changes, then OK: chosen (0), initial (1), chosen (2).
  EXPECT_EQ(notes.gradient, (std::vector<int>{0, 0, 0, 1, 2}));
  EXPECT_FLOAT_EQ(g->getGradient().green.knots[0].value, 1);
  EXPECT_FLOAT_EQ(g->getGradient().red.knots[0].value, 0);
  ASSERT_EQ(hostdriver::ColourDialogLog().size(), 1u);
  EXPECT_EQ(hostdriver::ColourDialogLog()[0].title, u"Gradient Color");
  EXPECT_FLOAT_EQ(hostdriver::ColourDialogLog()[0].initial.r, 0.2f);
  notes.gradient.clear();
  hostdriver::ColourPick cancel;
  cancel.live = {AColor(0.0f, 0.0f, 1.0f, 1.0f)};
  cancel.accept = false;
  hostdriver::QueueColourPick(cancel);
  g->onLButtonDblClk(g->columnOf(0), 20, 0, 0);
  EXPECT_EQ(notes.gradient, (std::vector<int>{0, 1}));
  EXPECT_FLOAT_EQ(g->getGradient().green.knots[0].value, 1) << "the colour it had when the dialog opened";
  EXPECT_FLOAT_EQ(g->getGradient().blue.knots[0].value, 0);
  hostdriver::ClearColourDialogLog();
}

TEST(HostKeyboard, EditBoxesTurnTheAcceleratorsOffAndOn) {
  EXPECT_TRUE(AcceleratorsEnabled());
  maxKbdCallback().keyboardTaken();
  EXPECT_FALSE(AcceleratorsEnabled());
  maxKbdCallback().keyboardReleased();
  EXPECT_TRUE(AcceleratorsEnabled());
  maxKbdCallback().keyboardReleased();  // unbalanced: still on, and one taking turns them off
  maxKbdCallback().keyboardTaken();
  EXPECT_FALSE(AcceleratorsEnabled());
  maxKbdCallback().keyboardReleased();
  EXPECT_EQ(&maxKbdCallback(), &maxKbdCallback());
}

}  // namespace

namespace {

TEST_F(Editors, GradientWheelMenuCommandsAndCornerPositions) {
  TorvinCurveControl* c = control(0, 1);
  TorvinColorGradient* g = c->gradientStrip();
  Picks picks;
  g->setColorSelector(&picks);
  c->setGradient(gradientOf({{0, Rgb{0, 0, 0}}, {1, Rgb{1, 0.5f, 0}}, {2, Rgb{0.5f, 1, 1}}}));
  // The wheel zooms only x, about the key under the mouse.
  const float sy = c->viewSize[1];
  const int k1 = g->columnOf(1);
  g->onMouseWheel(120, k1 + 2, 10);
  EXPECT_FLOAT_EQ(c->viewSize[0], 2 * 1.15f * 0.85f);
  EXPECT_FLOAT_EQ(c->viewSize[1], sy);
  EXPECT_NEAR(g->columnOf(1), k1, 1);
  // "Change Selection Color": the mean of the selected keys, with a copy to restore from.
  g->onCommand(10002, -1);  // Select All
  EXPECT_EQ(g->getGradient().selected, (std::vector<unsigned char>{1, 1, 1}));
  g->onCommand(10004, -1);
  ASSERT_EQ(picks.asked.size(), 1u);
  EXPECT_FLOAT_EQ(picks.asked[0].r, 0.5f);
  EXPECT_FLOAT_EQ(picks.asked[0].g, 0.5f);
  EXPECT_FLOAT_EQ(picks.asked[0].b, 1.0f / 3);
  EXPECT_EQ(g->backup().pointCount(), 3);
  MenuLog m;
  g->buildMenu(&m, g->columnOf(1), 10);
  EXPECT_EQ(m.find(10000)->enabled, 0) << "a key under the mouse";
  EXPECT_EQ(m.find(10001)->text, "Fit Selection in View");
  EXPECT_EQ(m.find(10003)->enabled, 1);
  g->gradientData().selected = {0, 1, 0};
  g->onCommand(10003, -1);  // Delete Selection
  ASSERT_EQ(g->getGradient().pointCount(), 2);
  EXPECT_FLOAT_EQ(g->getGradient().position.knots[1].value, 2);
  EXPECT_EQ(notes.gradient, (std::vector<int>{3}));
  // Without a curve area the strip shows its view's ends in its top corners.
  c->viewCentre[0] = 0;
  c->viewSize[0] = 4;
  QX_GUI::PaintStruct* ctx = gui()->beginOffscreenPaint(300, 200);
  ASSERT_NE(ctx, nullptr);
  g->paint(ctx);
  std::vector<unsigned char> rgb(300 * 200 * 3);
  ctx->readPixels(rgb.data(), 300, 200);
  gui()->endPaint(ctx);
  auto isBackground = [&](int x, int y) {
    const unsigned char* p = &rgb[(size_t(y) * 300 + size_t(x)) * 3];
    return p[0] == 0x60 && p[1] == 0x60 && p[2] == 0x60;
  };
  int left = 0, right = 0;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) {
      left += isBackground(x, y);
      right += isBackground(299 - x, y);
    }
  EXPECT_GT(left, 10) << "\"-2\" on the look's background";
  EXPECT_GT(right, 10) << "\"2\", right-aligned";
  EXPECT_FALSE(isBackground(150, 100));
}

TEST_F(Editors, ListenersAndLookFollowTheChain) {
  TorvinCurveControl* c = control();
  Notes other;
  c->addListener(&notes);  // once only
  c->addListener(&other);
  ASSERT_EQ(c->listeners().size(), 2u);
  c->notifyCurveListeners(1);
  EXPECT_EQ(notes.curve, (std::vector<int>{1}));
  EXPECT_EQ(other.curve, (std::vector<int>{1}));
  c->clearListeners();
  c->notifyCurveListeners(2);
  EXPECT_EQ(notes.curve.size(), 1u);
  CurveControlLook look = c->getLook();
  look.pointClamps[3] = 1.1f;
  c->setLook(look);
  EXPECT_FLOAT_EQ(c->curveArea()->curve.clampBox[3], 1.1f) << "the curve's clamp box from the look";
  c->setCurve(linearCurve({{0, 0}, {1, 0.5f}}), false);
  EXPECT_FLOAT_EQ(c->curveArea()->curve.clampBox[3], 1.1f);
  c->addListener(&notes);
}

}  // namespace

namespace {

// The X server's own pointer (XTest) drags a key: the toolkit's events
// reach the curve area's hooks, captured while the button is held.
TEST_F(Editors, RealPointerDragsAKey) {
  TorvinCurveControl* c = control();
  TorvinMulticurveEditor* e = c->curveArea();
  c->viewCentre[0] = c->viewCentre[1] = 0.5f;
  c->viewSize[0] = c->viewSize[1] = 1.2f;
  c->setCurve(linearCurve({{0.1f, 0.2f}, {0.5f, 0.5f}, {0.9f, 0.3f}}), false);
  c->show(0);
  ASSERT_TRUE(pumpUntil([&] { return QX_GUI::toolkitWindow(e)->IsShownOnScreen(); }));
  pump(100);
  int sx = e->columnOf(0.5f), sy = e->rowOf(0.5f);
  e->clientToScreen(&sx, &sy);
  wxUIActionSimulator sim;
  sim.MouseMove(sx, sy);
  pump(60);
  sim.MouseDown();
  pump(60);
  sim.MouseMove(sx + 10, sy + 10);
  pump(60);
  sim.MouseMove(sx + 30, sy + 20);
  pump(60);
  sim.MouseUp();
  ASSERT_TRUE(pumpUntil([&] { return !notes.curve.empty() && notes.curve.back() == 2; }, 3000));
  EXPECT_EQ(notes.curve.front(), 0);
  EXPECT_FLOAT_EQ(e->curve.x[1], e->xOfColumn(float(e->columnOf(0.5f) + 30)));
  EXPECT_EQ(e->curve.selected, (std::vector<char>{0, 1, 0}));
}

}  // namespace

namespace {

// Resizing keeps the scale (units a pixel); the middle button pans.
TEST_F(Editors, ResizeKeepsTheScaleAndTheMiddleButtonPans) {
  TorvinCurveControl* c = control();
  TorvinMulticurveEditor* e = c->curveArea();
  c->viewCentre[0] = c->viewCentre[1] = 0;
  c->viewSize[0] = 3;
  c->viewSize[1] = 1.75f;
  e->onSize(600, 350);
  EXPECT_FLOAT_EQ(c->viewSize[0], 6);
  EXPECT_FLOAT_EQ(c->viewSize[1], 3.5f);
  EXPECT_EQ(e->bufferWidth(), 600);
  e->onSize(0, 0);  // no size: the view stays
  EXPECT_FLOAT_EQ(c->viewSize[0], 6);
  e->onSize(300, 175);
  EXPECT_FLOAT_EQ(c->viewSize[0], 6) << "from no size, the old view is kept";
  // 0.02 units a pixel: dragging 10 right and 5 down moves the view left and up.
  e->onMouseMove(100, 100, 0, 0);
  e->onMButtonDown(100, 100, 0, 0);
  e->onMouseMove(110, 105, 0, 0);
  EXPECT_FLOAT_EQ(c->viewCentre[0], -0.2f);
  EXPECT_FLOAT_EQ(c->viewCentre[1], 0.1f);
  e->onMButtonUp(110, 105, 0, 0);
  e->onMouseMove(150, 150, 0, 0);
  EXPECT_FLOAT_EQ(c->viewCentre[0], -0.2f) << "no panning once released";
}

}  // namespace
