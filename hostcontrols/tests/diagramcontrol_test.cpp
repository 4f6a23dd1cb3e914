// The diagram control in both modes, driven by synthetic mouse messages,
// prompts and files, with the notifications its parent receives.
#include "hostcontrols/diagramcontrol.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "controls/pointfiles.h"
#include "goldenpicture.h"
#include "pointcontrol_support.h"

using pointtest::Note;
using pointtest::notes;

namespace {
class Diagram : public pointtest::PointControls {
 protected:
  static void setValues(CDiagramControl* d, std::initializer_list<PointF> ps) {
    d->setNumPoints(static_cast<int>(ps.size()));
    int i = 0;
    for (PointF p : ps) d->setPoint(i++, p.x, p.y, false);
    d->refresh(0);
    notes().clear();
  }
  static std::vector<std::pair<float, float>> valuesOf(CDiagramControl* d) {
    std::vector<std::pair<float, float>> out;
    for (int i = 0; i < d->values.count; ++i) out.push_back({d->values[i].x, d->values[i].y});
    return out;
  }
  // Client coordinates of a mouse message for the y-up point p.
  static int row(CDiagramControl* d, int y) { return d->backBuffer.height - 1 - y; }
};
}  // namespace

TEST_F(Diagram, ALogAxisKeepsItsViewInDecadesAndLimitsValuesToTenToTheTen) {
  CDiagramControl* d = diagram(DCS_SPLINE | DCS_LOGX);
  d->setRange(0, 1.0f, 1000.0f, 0, 0);
  EXPECT_EQ(d->viewMin[0], 0.0f);
  EXPECT_FLOAT_EQ(d->viewRange[0], 3.0f);
  float lo = 0, hi = 0;
  d->getRange(0, lo, hi);
  EXPECT_FLOAT_EQ(lo, 1.0f);
  EXPECT_FLOAT_EQ(hi, 1000.0f);
  EXPECT_EQ(d->toValueCoord(0, 5.0f), 1e10f) << "10^15 is limited";
  // A linear axis takes the values themselves; a range the log cannot hold
  // resets the view.
  d->setRange(1, -2.0f, 6.0f, 1, 0);
  EXPECT_EQ(d->viewMin[1], -2.0f);
  EXPECT_EQ(d->viewRange[1], 8.0f);
  EXPECT_EQ(notes(), (std::vector<Note>{{MPN_VIEWCHANGED, 2}}));
  d->setRange(0, -1.0f, 10.0f, 0, 0);
  EXPECT_EQ(d->viewMin[0], 0.0f);
  EXPECT_EQ(d->viewRange[0], 1.0f);
}

TEST_F(Diagram, FitInViewWidensAnAxisWhosePointsShareOneValue) {
  CDiagramControl* d = diagram();
  setValues(d, {{1.0f, 0.5f}, {3.0f, 0.5f}});
  d->fitInView();
  EXPECT_EQ(d->viewMin[0], 1.0f);
  EXPECT_EQ(d->viewRange[0], 2.0f);
  EXPECT_FLOAT_EQ(d->viewMin[1], 0.5f - (0.5f / 1000.0f + 0.1f));
  EXPECT_FLOAT_EQ(d->viewMin[1] + d->viewRange[1], 0.5f + 0.5f / 1000.0f + 0.1f);
  // All at one negative value still gets a view of some width.
  setValues(d, {{-4.0f, -2.0f}, {-4.0f, -2.0f}});
  d->fitInView();
  EXPECT_GT(d->viewRange[0], 0.0f);
  EXPECT_GT(d->viewRange[1], 0.0f);
}

TEST_F(Diagram, ASplineDiagramRoundTripsThroughItsFile) {
  CDiagramControl* a = diagram(DCS_SPLINE | DCS_CLAMPED, 200, 100, 101);
  setValues(a, {{1.0f, 0.25f}, {2.5f, 0.75f}, {4.0f, 0.125f}});
  a->setRange(0, 0.5f, 5.0f, 0, 0);
  a->setRange(1, -0.05f, 1.05f, 0, 0);
  a->setAxisParams(1, 0.5f, 2.0f);
  ASSERT_TRUE(a->saveFile(path("curve.dgm").c_str()));
  const std::vector<unsigned char> bytes = fileBytes(path("curve.dgm"));
  ASSERT_GE(bytes.size(), 42u + 12u * 3u);
  std::uint32_t magic, count;
  std::memcpy(&magic, bytes.data(), 4);
  std::memcpy(&count, bytes.data() + 4, 4);
  EXPECT_EQ(magic, 0xDC00u);
  EXPECT_EQ(count, 3u);

  CDiagramControl* b = diagram(DCS_SPLINE, 160, 90, 102);
  ASSERT_TRUE(b->loadFile(path("curve.dgm").c_str()));
  const auto av = valuesOf(a), bv = valuesOf(b);
  ASSERT_EQ(bv.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(bv[i].first, av[i].first);
    EXPECT_FLOAT_EQ(bv[i].second, av[i].second);
  }
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(b->viewMin[k], a->viewMin[k]);
    EXPECT_EQ(b->viewRange[k], a->viewRange[k]);
  }
  EXPECT_EQ(b->style, a->style | DCS_LIMITY) << "a file with spline curves limits y";
  for (int k = 0; k < 4; ++k) EXPECT_EQ(b->axisParams[k], a->axisParams[k]);
  EXPECT_EQ(notes(), (std::vector<Note>{{MPN_REPLACED, 1}, {MPN_VIEWCHANGED, 0}}));
  EXPECT_FLOAT_EQ(b->valueAt(2.5f), a->valueAt(2.5f));
}

TEST_F(Diagram, ABezierFileLoadedInSplineModeYieldsItsKnots) {
  DiagramFileData f;
  f.points = {{0.0f, 0.1f}, {0.1f, 0.2f}, {0.2f, 0.3f}, {0.4f, 0.6f}, {0.5f, 0.8f}, {0.6f, 0.9f}};
  f.viewMin[0] = 1.0f;
  f.viewRange[0] = 10.0f;
  f.viewMin[1] = 0.0f;
  f.viewRange[1] = 2.0f;
  f.style = 0;  // Bezier mode
  writeBytes(path("bezier.dgm"), encodeDiagramFile(f));
  CDiagramControl* d = diagram(DCS_SPLINE);
  ASSERT_TRUE(d->loadFile(path("bezier.dgm").c_str()));
  EXPECT_TRUE(d->splineMode());
  const auto v = valuesOf(d);
  ASSERT_EQ(v.size(), 2u) << "one point per knot";
  EXPECT_FLOAT_EQ(v[0].first, 0.1f * 10.0f + 1.0f);
  EXPECT_FLOAT_EQ(v[0].second, 0.2f * 2.0f);
  EXPECT_FLOAT_EQ(v[1].first, 0.5f * 10.0f + 1.0f);
  EXPECT_FLOAT_EQ(v[1].second, 0.8f * 2.0f);

  // The same file in a Bezier-mode control keeps every curve point.
  CDiagramControl* z = diagram(0, 200, 100, 103);
  ASSERT_TRUE(z->loadFile(path("bezier.dgm").c_str()));
  EXPECT_EQ(z->values.count, 6);
  EXPECT_FLOAT_EQ(z->valueAt(6.0f), z->toValueCoord(1, z->curve.eval(0.5f)));
}

TEST_F(Diagram, DamagedFilesAreRefusedWithTheirMessageAndThePointsStay) {
  CDiagramControl* d = diagram();
  setValues(d, {{1.0f, 0.25f}, {2.0f, 0.75f}});
  ASSERT_TRUE(d->saveFile(path("good.dgm").c_str()));
  const std::vector<unsigned char> good = fileBytes(path("good.dgm"));
  const auto before = valuesOf(d);
  std::vector<std::pair<std::string, std::vector<unsigned char>>> cases;
  for (size_t cut = 0; cut < good.size(); cut += 5)
    cases.push_back({"cut at " + std::to_string(cut), std::vector<unsigned char>(good.begin(), good.begin() + cut)});
  cases.push_back({"cut before the end marker", std::vector<unsigned char>(good.begin(), good.end() - 1)});
  auto magic = good;
  magic[0] ^= 1;
  cases.push_back({"bad magic", magic});
  auto count = good;
  count[6] = 0x40;
  cases.push_back({"count beyond the file", count});
  auto chunk = good;
  chunk[42 + 24 + 4] ^= 0x40;  // the spline chunk's size
  cases.push_back({"chunk size lies", chunk});
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    writeBytes(path("bad.dgm"), bytes);
    notes().clear();
    EXPECT_FALSE(d->loadFile(path("bad.dgm").c_str()));
    EXPECT_EQ(valuesOf(d), before);
    EXPECT_TRUE(notes().empty());
  }
  EXPECT_NE(logText().find("Message: Diagram control: Invalid file"), std::string::npos);
}

TEST_F(Diagram, TheCoordinatesPromptMovesTheCurrentPointAndRefusesOtherText) {
  CDiagramControl* d = diagram();
  setValues(d, {{1.0f, 0.25f}, {2.0f, 0.75f}, {3.0f, 0.5f}});
  d->current = 1;
  pointtest::answerPrompt(parent, u"Coordinates", u"x=1.5 y=2");
  SendMessageW(d->hwnd, WM_COMMAND, ID_MP_EDIT_MARK, 0);
  EXPECT_EQ(valuesOf(d)[1], (std::pair<float, float>{1.5f, 2.0f}));
  EXPECT_EQ(notes().back(), (Note{MPN_VALUEEDITED, 1}));
  // Past its neighbour the point is sorted into place.
  pointtest::answerPrompt(parent, u"Coordinates", u"x=0.5 y=1");
  SendMessageW(d->hwnd, WM_COMMAND, ID_MP_EDIT_MARK, 0);
  EXPECT_EQ(valuesOf(d)[0], (std::pair<float, float>{0.5f, 1.0f}));
  EXPECT_EQ(d->current, 0);
  notes().clear();
  pointtest::answerPrompt(parent, u"Coordinates", u"1.5 2");
  SendMessageW(d->hwnd, WM_COMMAND, ID_MP_EDIT_MARK, 0);
  EXPECT_EQ(valuesOf(d)[0], (std::pair<float, float>{0.5f, 1.0f}));
  EXPECT_TRUE(notes().empty());
  EXPECT_NE(logText().find("Message: Invalid input"), std::string::npos);
}

TEST_F(Diagram, ADragMovesTheSelectionOnlyPastThreePixelsAndStopsAtTheYLimit) {
  CDiagramControl* d = diagram(DCS_SPLINE | DCS_LIMITY);
  setValues(d, {{0.25f, 0.5f}, {0.5f, 0.9f}, {0.75f, 0.5f}});
  d->setRange(0, 0.0f, 1.0f, 0, 0);
  d->setRange(1, -0.1f, 1.1f, 0, 0);
  notes().clear();
  const POINT m = d->getMarkPos(1);
  HWND h = d->hwnd;
  win32::Mouse(h, WM_LBUTTONDOWN, m.x, row(d, m.y), MK_LBUTTON);
  win32::Mouse(h, WM_MOUSEMOVE, m.x + 3, row(d, m.y + 3), MK_LBUTTON);
  EXPECT_EQ(valuesOf(d)[1], (std::pair<float, float>{0.5f, 0.9f})) << "three pixels move nothing";
  win32::Mouse(h, WM_MOUSEMOVE, m.x, row(d, m.y + 60), MK_LBUTTON);
  win32::Mouse(h, WM_LBUTTONUP, m.x, row(d, m.y + 60), 0);
  EXPECT_FLOAT_EQ(valuesOf(d)[1].second, 1.1f) << "held at the limit";
  EXPECT_EQ(notes(),
            (std::vector<Note>{{MPN_CURRENTCHANGED, 1}, {MPN_BEGINEDIT, 1}, {MPN_MOVED, 1}, {MPN_ENDEDIT, 1}}));
}

TEST_F(Diagram, CtrlWheelKeepsThePointsOnScreenAndRewritesTheirValues) {
  CDiagramControl* d = diagram();
  setValues(d, {{1.0f, 0.25f}, {2.0f, 0.75f}});
  d->setRange(0, 0.0f, 3.0f, 0, 0);
  d->setRange(1, 0.0f, 1.0f, 0, 0);
  notes().clear();
  const POINT before = d->getMarkPos(1);
  const int cx = d->backBuffer.width / 2, cy = d->backBuffer.height / 2;
  win32::Mouse(d->hwnd, WM_MOUSEWHEEL, cx, cy, MAKEWPARAM(MK_CONTROL, 120));
  EXPECT_EQ(notes(), (std::vector<Note>{{MPN_VIEWCHANGED, 7}, {MPN_BEGINTRANSFORM, 0}, {MPN_ENDTRANSFORM, 0}}));
  EXPECT_EQ(d->getMarkPos(1).x, before.x);
  EXPECT_EQ(d->getMarkPos(1).y, before.y);
  EXPECT_FLOAT_EQ(d->viewRange[0], 3.0f * 0.8888889f);
  EXPECT_NE(valuesOf(d)[1].first, 2.0f) << "the value rides with the view";
  // Without Ctrl the values stay and the points move on screen.
  notes().clear();
  const auto kept = valuesOf(d);
  win32::Mouse(d->hwnd, WM_MOUSEWHEEL, cx, cy, MAKEWPARAM(0, 120));
  EXPECT_EQ(valuesOf(d), kept);
  EXPECT_EQ(notes(), (std::vector<Note>{{MPN_VIEWCHANGED, 3}}));
}

TEST_F(Diagram, BezierKnotsAreAddedAndDeletedWithTheirHandles) {
  CDiagramControl* d = diagram(0);
  d->resetToDefault();
  ASSERT_EQ(d->values.count, 3);
  notes().clear();
  const int w = d->backBuffer.width, h = d->backBuffer.height;
  win32::Mouse(d->hwnd, WM_LBUTTONDBLCLK, w / 4, row(d, h / 2), 0);
  win32::Mouse(d->hwnd, WM_LBUTTONDBLCLK, 3 * w / 4, row(d, h / 3), 0);
  ASSERT_EQ(d->values.count, 9);
  EXPECT_EQ(d->curve.points.count, 9);
  EXPECT_EQ(d->current % 3, 1) << "the new point is a knot";
  // Delete the middle knot: its group of three goes.
  d->resetPointFlags();
  d->current = 4;
  d->selection[4] = 1;
  notes().clear();
  d->deleteSelected();
  EXPECT_EQ(d->values.count, 6);
  EXPECT_EQ(notes(),
            (std::vector<Note>{{MPN_BEGINEDIT, 0}, {MPN_DELETED, 4}, {MPN_ENDEDIT, 0}, {MPN_CURRENTCHANGED, -1}}));
  // Deletion needs more than one knot: the last knot stays.
  d->current = 1;
  d->selection[1] = 1;
  d->deleteSelected();
  ASSERT_EQ(d->values.count, 3);
  d->current = 1;
  d->selection[1] = 1;
  notes().clear();
  d->deleteSelected();
  EXPECT_EQ(d->values.count, 3);
  EXPECT_TRUE(notes().empty());
}

TEST_F(Diagram, MarginDragsScaleOneAxisAndAMiddleDragPansBoth) {
  CDiagramControl* d = diagram();
  setValues(d, {{1.0f, 0.25f}, {2.0f, 0.75f}});
  d->setRange(0, 0.0f, 4.0f, 0, 0);
  d->setRange(1, 0.0f, 1.0f, 0, 0);
  notes().clear();
  HWND h = d->hwnd;
  const int w = d->backBuffer.width, H = d->backBuffer.height;
  // A press in the bottom margin scales x by the ratio of the cursor's x.
  win32::Mouse(h, WM_LBUTTONDOWN, w / 4, row(d, 5), MK_LBUTTON);
  EXPECT_EQ(d->axisDrag, CDiagramControl::kScaleX);
  win32::Mouse(h, WM_MOUSEMOVE, w / 2, row(d, H / 2), MK_LBUTTON);
  win32::Mouse(h, WM_LBUTTONUP, w / 2, row(d, H / 2), 0);
  EXPECT_FLOAT_EQ(d->viewRange[0], 4.0f / (static_cast<float>(w / 2) / static_cast<float>(w / 4)));
  EXPECT_EQ(d->viewRange[1], 1.0f);
  EXPECT_EQ(d->axisDrag, 0);
  EXPECT_EQ(notes(), (std::vector<Note>{{MPN_VIEWCHANGED, 1}}));
  // A middle drag pans both axes; the values stay.
  notes().clear();
  const auto kept = valuesOf(d);
  const float minX = d->viewMin[0], minY = d->viewMin[1];
  win32::Mouse(h, WM_MBUTTONDOWN, w / 2, row(d, H / 2), MK_MBUTTON);
  win32::Mouse(h, WM_MOUSEMOVE, w / 2 - 20, row(d, H / 2 - 10), MK_MBUTTON);
  win32::Mouse(h, WM_MBUTTONUP, w / 2 - 20, row(d, H / 2 - 10), 0);
  EXPECT_FLOAT_EQ(d->viewMin[0], minX + 20.0f / static_cast<float>(w) * d->viewRange[0]);
  EXPECT_FLOAT_EQ(d->viewMin[1], minY + 10.0f / static_cast<float>(H) * d->viewRange[1]);
  EXPECT_EQ(valuesOf(d), kept);
  EXPECT_EQ(notes(), (std::vector<Note>{{MPN_VIEWCHANGED, 3}}));
  // A log toggle fits the view to the points in decades.
  SendMessageW(h, WM_COMMAND, ID_DG_LOGX, 0);
  EXPECT_TRUE(d->isLogAxis(0));
  float lo, hi;
  d->getRange(0, lo, hi);
  EXPECT_FLOAT_EQ(lo, std::sqrt(2.0f) / 3.0f);
  EXPECT_FLOAT_EQ(hi, 3.0f * std::sqrt(2.0f));
}

TEST_F(Diagram, SmoothMirrorsAKnotsHandlesAndOnlyTheCurrentGroupsHandlesAreHit) {
  CDiagramControl* d = diagram(0);
  setValues(d, {{1.0f, 0.2f}, {2.0f, 0.5f}, {3.0f, 0.6f}});
  d->setRange(0, 0.0f, 4.0f, 0, 0);
  d->setRange(1, 0.0f, 1.0f, 0, 0);
  d->curve.points[1].flags = 0;
  d->current = 1;
  notes().clear();
  SendMessageW(d->hwnd, WM_COMMAND, ID_DG_SMOOTH, 0);
  ASSERT_TRUE(d->curve.points[1].flags & BEZIER_POINT_SMOOTH);
  EXPECT_FLOAT_EQ(d->curve.points[2].y, 2 * d->curve.points[1].y - d->curve.points[0].y) << "mirrored through the knot";
  EXPECT_FLOAT_EQ(d->values[2].y, 0.8f);
  EXPECT_EQ(notes(), (std::vector<Note>{{MPN_VALUEEDITED, 1}}));
  // The handles are hit only while their knot is current.
  const POINT handle = d->getMarkPos(0);
  EXPECT_EQ(d->hitTest(handle), 0);
  d->current = -1;
  EXPECT_EQ(d->hitTest(handle), -1);
}

namespace {

// A painted diagram's picture and what its x grid did to it: the darkening
// of a column is read on a row where the y grid darkens least.
struct GridPicture {
  int w = 0, h = 0, row = 1, blank = 0;
  SIZE text{0, 0};
  std::vector<COLORREF> pixels;
  COLORREF at(int x, int y) const { return pixels[static_cast<size_t>(y) * w + x]; }
  int red(int x, int y) const { return static_cast<int>(at(x, y) & 0xFF); }
  // How much the x grid darkened column x.
  int darkening(int x) const { return red(blank, row) - red(x, row); }
  // Whether text lies right of column x in the label band along the bottom.
  bool labelRightOf(int x) const {
    for (int y = h - 2 * text.cy - 2; y < h - 1; ++y)
      for (int i = x + 2; i < x + text.cx + 2 && i < w; ++i)
        if (red(blank, y) - red(i, y) >= 0x30 && darkening(i) == 0) return true;
    return false;
  }
};

GridPicture paintLogX(CDiagramControl* d, float low, float high, int blankColumn) {
  d->setNumPoints(0);
  d->setRange(0, low, high, 0, 0);
  d->setRange(1, 0.0f, 1.0f, 0, 0);
  InvalidateRect(d->hwnd, nullptr, 0);
  UpdateWindow(d->hwnd);
  GridPicture p;
  p.w = d->backBuffer.width;
  p.h = d->backBuffer.height;
  p.blank = blankColumn;
  d->backBuffer.measureText(p.text, "%s", "0");
  for (int i = 0; i < p.w * p.h; ++i) p.pixels.push_back(d->backBuffer.pixels[i] & 0x00FFFFFF);
  // Above the labels, the brightest row of the blank column.
  for (int y = 1; y < p.h - 3 * p.text.cy; ++y)
    if (p.red(blankColumn, y) > p.red(blankColumn, p.row)) p.row = y;
  return p;
}

// The first column whose view position reaches log10(value).
int columnOf(double value, double low, double high, int w) {
  const double mn = std::log10(low), rg = std::log10(high) - mn;
  return static_cast<int>(std::ceil((std::log10(value) - mn) / rg * w - 1e-9));
}

}  // namespace

// A logarithmic axis draws every decade and, as far as the pixels resolve
// them, the values between: the leading digits 2 to 9 and their tenths over
// one decade, leading digits over five. The line of a value is darker the
// further it lies from its neighbours, and it is labelled where its label
// fits.
TEST_F(Diagram, LogAxesDrawDecadesAndTheValuesBetweenThem) {
  struct Line {
    double value;
    int darkening;
    bool label;
  };
  struct Case {
    const char* golden;
    float low, high;
    int blank;  // a column without a line
    std::vector<Line> lines;
  };
  const Case cases[] = {
      // 320 pixels a decade: lines at the tenths (1.1, 1.2, ...), stronger
      // ones at 2 ... 9; labels where a label fits between.
      {"diagram_log1",
       1.0f,
       10.0f,
       5,
       {{1.1, 8, false},
        {1.5, 8, false},
        {2, 80, true},
        {3, 80, true},
        {5, 80, true},
        {7, 80, false},
        {9, 80, false},
        {9.9, 8, false}}},
      // 160 pixels a decade: 10 a decade line, 2 ... 9 and 20 ... 90 between.
      {"diagram_log2",
       1.0f,
       100.0f,
       5,
       {{2, 40, true}, {5, 40, false}, {10, 80, true}, {20, 40, true}, {1.5, 4, false}}},
      // 64 pixels a decade: only the leading digits between the decades;
      // "10.0K" is wider than a decade.
      {"diagram_log5",
       1.0f,
       1e5f,
       3,
       {{10, 32, true}, {100, 32, true}, {1000, 32, true}, {1e4, 32, false}, {2, 16, false}, {300, 16, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    CDiagramControl* d = diagram(DCS_SPLINE | DCS_LOGX, 326, 156);
    const GridPicture p = paintLogX(d, c.low, c.high, c.blank);
    ASSERT_EQ(p.w, 320);
    ASSERT_GT(p.red(p.blank, p.row), 0x80);
    for (const Line& l : c.lines) {
      const int j = columnOf(l.value, c.low, c.high, p.w);
      EXPECT_EQ(p.darkening(j), l.darkening) << "line of " << l.value << " at column " << j;
      if (j + 1 < p.w) {
        EXPECT_LT(p.darkening(j + 1), l.darkening) << "one column only for " << l.value;
      }
      if (l.label) {
        EXPECT_TRUE(p.labelRightOf(j)) << "label of " << l.value;
      }
      if (!l.label) {
        EXPECT_FALSE(p.labelRightOf(j)) << "no label for " << l.value;
      }
    }
    goldentest::expectGolden(p.pixels, p.w, p.h, c.golden);
    DestroyWindow(d->hwnd);
  }
  // An axis inside one decade still has its grid: 1.5 to 9.5.
  CDiagramControl* d = diagram(DCS_SPLINE | DCS_LOGX, 326, 156);
  const GridPicture p = paintLogX(d, 1.5f, 9.5f, 2);
  for (double v : {2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0}) EXPECT_GT(p.darkening(columnOf(v, 1.5, 9.5, p.w)), 40) << v;
  EXPECT_TRUE(p.labelRightOf(columnOf(2.0, 1.5, 9.5, p.w)));
}
