// The curve panel and its editor in real windows: what the panel sets up,
// "Reset" after edits, the coordinate boxes, the grid lines and the curve
// read back as pixels; and the progress bar's painted fill.
#include <memory>
#include <string>
#include <vector>

#include "kfbcorrections/curvepanel.h"
#include "kfbwidgets/progressbar.h"
#include "wxfixture.h"

namespace {

::testing::Environment* const display = WxTest::registerDisplay();

using namespace KFBCorrections;
using WxTest::gui;
using WxTest::pump;
using WxTest::pumpUntil;

struct Kept : QX_GUI::GenWnd {
  void onDetached() override {}
};

struct Recorder : BezierControlCB {
  std::vector<int> codes;
  void curvesChanged(std::int32_t code, std::int32_t, std::int32_t, std::int32_t) override { codes.push_back(code); }
};

// Pixels of a window painted off-screen, 0xRRGGBB.
struct Pixels {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
  int at(int x, int y) const {
    const unsigned char* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
    return (p[0] << 16) | (p[1] << 8) | p[2];
  }
};

Pixels paintOf(QX_GUI::GenWnd* wnd) {
  Pixels p;
  wnd->getClientSize(&p.w, &p.h);
  if (p.w <= 0 || p.h <= 0) return p;
  QX_GUI::PaintStruct* ctx = gui()->beginOffscreenPaint(p.w, p.h);
  p.rgb.resize(size_t(p.w) * size_t(p.h) * 3);
  wnd->paint(ctx);
  ctx->readPixels(p.rgb.data(), p.w, p.h);
  gui()->endPaint(ctx);
  return p;
}

class CurvePanel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(gui(), nullptr);
    ASSERT_EQ(frame.createNative(gui(), nullptr, "Curves", 0x1 | 0x200 | 0x4, 0, 0, 20, 20, 420, 460), 0);
    frame.show(0);
  }
  void TearDown() override {
    frame.destroyNative();
    pumpUntil([this] { return !frame.getNativeWindow(); });
  }
  CurveWnd* makePanel() {
    auto* panel = new CurveWnd;
    panel->setKind(kPanelCurve);
    panel->setContentHeight(320);
    EXPECT_EQ(panel->createNative(gui(), &frame, "", 24, 0, 0, 0, 0, 400, 340), 0);
    panel->setTitleHeight(20);
    panel->setExpanded(true);
    panel->onSize(400, panel->getHeight());
    pump(10);
    return panel;
  }
  Kept frame;
};

TEST_F(CurvePanel, ShowsOneStyledIdentityCurveAndResetBringsItBack) {
  CurveWnd* panel = makePanel();
  BezierControl* ed = panel->getBezierControl();
  ASSERT_NE(ed, nullptr);
  ASSERT_NE(ed->getNativeWindow(), nullptr);
  ASSERT_EQ(ed->curveCount(), 1);
  const std::uint32_t system7 = panel->getSystemColor(7);
  BezierCurve* c = ed->curve(0);
  EXPECT_EQ(c->lineColor, system7);
  EXPECT_EQ(c->lineWidth, 2u);
  EXPECT_EQ(ed->snapToGrid, 0);
  EXPECT_EQ(ed->gridColor, system7);
  EXPECT_EQ(ed->gridWidth, 1u);
  EXPECT_EQ(ed->majorGridWidth, 2u);
  EXPECT_EQ(c->count(), 2);
  EXPECT_EQ(ed->stepCount(), 1);
  // The editor fills the panel's content rectangle and shows [0, 1].
  QX_GUI::Rect r;
  panel->getContentRect(r);
  int w = 0, h = 0;
  ed->getSize(&w, &h);
  EXPECT_EQ(w, r.width);
  EXPECT_EQ(h, r.height);
  EXPECT_FLOAT_EQ(ed->toCurveX(float(ed->plotRect[0])), 0.0f);
  EXPECT_FLOAT_EQ(ed->toCurveX(float(ed->plotRect[2])), 1.0f);
  // Edits, then "Reset": the identity again.
  Recorder rec;
  ed->setCallback(&rec);
  const int x = int(ed->toPixelX(0.5f)), y = int(ed->toPixelY(0.5f));
  ed->onLButtonDown(x, y, 1, 0);
  ed->onLButtonUp(x, y, 1, 0);
  // Each edit is a step of its own copy of the curves.
  ASSERT_EQ(ed->curve(0)->count(), 3);
  ed->onMouseMove(x, y, 0, 0);
  ed->onLButtonDown(x, y, 0, 0);
  ed->onMouseMove(x, y - 40, 0, 0);
  ed->onLButtonUp(x, y - 40, 0, 0);
  EXPECT_GT(ed->curve(0)->eval(0.5f), 0.55f);
  ed->onCommand(BezierControl::cmdReset, 0);
  ASSERT_EQ(ed->curve(0)->count(), 2);
  for (float v : {0.0f, 0.3f, 0.5f, 1.0f}) EXPECT_NEAR(ed->curve(0)->eval(v), v, 1e-5f);
  EXPECT_EQ(ed->curve(0)->lineColor, system7);
  EXPECT_EQ(rec.codes.front(), 1001);
  EXPECT_EQ(rec.codes.back(), 1000);
  ed->setCallback(nullptr);
}

TEST_F(CurvePanel, TypedCoordinatesMoveTheSelectedKey) {
  CurveWnd* panel = makePanel();
  BezierControl* ed = panel->getBezierControl();
  ASSERT_NE(ed, nullptr);
  ed->curve(0)->insertPoint(0.3f, 0.3f, 0, false, true);
  Recorder rec;
  ed->setCallback(&rec);
  ed->onLButtonDown(int(ed->toPixelX(0.3f)), int(ed->toPixelY(0.3f)), 0, 0);
  ed->onLButtonUp(int(ed->toPixelX(0.3f)), int(ed->toPixelY(0.3f)), 0, 0);
  ControlPointCoords* boxes = ed->getPointCoords();
  ASSERT_NE(boxes, nullptr);
  ASSERT_NE(boxes->xEdit, nullptr);
  EXPECT_NE(boxes->xEdit->isEnabled(), 0);
  boxes->xEdit->setText("0.5");
  boxes->onCommand(5, 4096);
  EXPECT_FLOAT_EQ(ed->curve(0)->point(1).x, 0.5f);
  EXPECT_FLOAT_EQ(ed->curve(0)->point(1).y, 0.3f);
  boxes->yEdit->setText("0.75");
  boxes->onCommand(5, 4097);
  EXPECT_FLOAT_EQ(ed->curve(0)->point(1).y, 0.75f);
  boxes->onCommand(3, 4096);  // a text report, not a commit: nothing
  EXPECT_EQ(rec.codes, (std::vector<int>{1000, 1000}));
  ed->setCallback(nullptr);
}

TEST_F(CurvePanel, TheDefaultGridDrawsEveryTenthRowTwoPixelsWide) {
  struct Editor : BezierControl {
    void onDetached() override {}
  };
  auto owned = std::make_unique<Editor>();
  Editor* ed = owned.get();
  ed->setBackgroundColour(0x404040);
  ASSERT_EQ(ed->create(gui(), &frame, 24, 0, 0, 400, 400, ""), 0);
  ed->addCurve();
  ed->curve(0)->lineColor = 0xFF0000;
  ed->curve(0)->lineWidth = 1;
  ed->fitAll();
  const Pixels p = paintOf(ed);
  ASSERT_GT(p.w, 100);
  // A column at x 0.95 (between vertical lines, far from the diagonal):
  // rows of grid colour around y 0 (a tenth line: 2 px) and y 0.5 (1 px).
  const int col = int(ed->toPixelX(0.95f));
  auto gridRowsNear = [&](float value) {
    const int row = int(ed->toPixelY(value));
    int n = 0;
    for (int y = row - 3; y <= row + 3; y++) n += p.at(col, y) == 0xC8C8C8;
    return n;
  };
  EXPECT_EQ(gridRowsNear(0.5f), 1);
  EXPECT_EQ(gridRowsNear(0.0f), 2);
  // A vertical line is 2 px wide everywhere.
  const int row = int(ed->toPixelY(0.25f));
  const int line = int(ed->toPixelX(0.3f));
  int wide = 0;
  for (int x = line - 3; x <= line + 3; x++) wide += p.at(x, row) == 0xC8C8C8;
  EXPECT_EQ(wide, 2);
  // The curve crosses the plot on its diagonal, in its colour.
  int red = 0;
  const int diag = int(ed->toPixelY(0.62f));
  for (int x = int(ed->toPixelX(0.62f)) - 2; x <= int(ed->toPixelX(0.62f)) + 2; x++) red += p.at(x, diag) == 0xFF0000;
  EXPECT_GE(red, 1);
  // Keys: black squares at the ends.
  EXPECT_EQ(p.at(int(ed->toPixelX(1.0f)) - 1, int(ed->toPixelY(1.0f))), 0x000000);
  // Outside the plot's rows nothing but background (above the top).
  EXPECT_EQ(p.at(200, ed->plotRect[1] - 3), 0x404040);
  ed->destroyNative();
  pumpUntil([ed] { return !ed->getNativeWindow(); });
}

TEST_F(CurvePanel, ProgressBarFillsOnlyWhileRunning) {
  struct Bar : KFBWidgets::ProgressBar {
    void onDetached() override {}
  } bar;
  ASSERT_EQ(bar.createNative(gui(), &frame, "", 24, 0, 0, 0, 0, 200, 20), 0);
  bar.onSize(200, 20);
  pump(5);
  EXPECT_STREQ(bar.captionText(), "Update Control");
  // The bar: from the caption's width + 3 to 3 px from the right, rows 4..16.
  int cw = 0, ch = 0;
  bar.getCaption()->getClientSize(&cw, &ch);
  EXPECT_EQ(cw, 100);
  const int x0 = cw + 3, barWidth = 200 - 3 - x0;
  auto filledColumns = [&] {
    const Pixels p = paintOf(&bar);
    int n = 0;
    for (int x = x0 + 1; x < x0 + barWidth - 1; x++) n += p.at(x, 10) == 0xA0FAA0;
    return n;
  };
  auto frameAt = [&](int x, int y) { return paintOf(&bar).at(x, y); };
  EXPECT_EQ(filledColumns(), 0);
  EXPECT_EQ(frameAt(x0, 10), 0x505050);
  bar.setTotal(4);
  bar.setProgress(2);
  EXPECT_EQ(filledColumns(), 0);  // not begun: no fill
  bar.beginProgress();
  EXPECT_EQ(bar.getProgress(), 0);
  bar.setProgress(2);
  const int half = bar.filledWidth(barWidth);
  EXPECT_EQ(half, barWidth / 2);
  EXPECT_NEAR(filledColumns(), half - 1, 1);
  bar.setProgress(4);
  EXPECT_NEAR(filledColumns(), barWidth - 2, 1);
  bar.setText("Rendering");
  EXPECT_STREQ(bar.captionText(), "Rendering");
  bar.setAbort(7);
  EXPECT_EQ(bar.getAbort(), 7);
  EXPECT_EQ(bar.queryAbort(), 7);
  bar.message(0, KUtils::levelError, "dropped %d", 1);
  bar.endProgress();
  EXPECT_EQ(bar.getProgress(), 4);
  EXPECT_EQ(bar.getAbort(), 0);
  EXPECT_FALSE(bar.isActive());
  EXPECT_STREQ(bar.captionText(), "Update control");
  EXPECT_EQ(filledColumns(), 0);
  // A zero total shows no fill rather than dividing by it.
  bar.setTotal(0);
  bar.beginProgress();
  EXPECT_EQ(bar.filledWidth(barWidth), 0);
  EXPECT_EQ(bar.firstQuery(), 1);
  EXPECT_EQ(bar.needsUpdates(), 1);
  EXPECT_EQ(bar.thirdQuery(), 0);
  bar.destroyNative();
  pumpUntil([&bar] { return !bar.getNativeWindow(); });
}

}  // namespace
