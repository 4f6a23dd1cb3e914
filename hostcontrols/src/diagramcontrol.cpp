/*
 * Shows and edits a diagram whose points are joined by one Bezier curve or, in spline mode, by a
 * pair of splines for x and y. values holds the points in user units, while the curve objects hold
 * them normalised, with 0 to 1 spanning the view. syncCurve carries them across: direction 0 from
 * values to the curve, 1 back. An edit changes one side, syncs the other, repaints and notifies
 * the parent. Bezier points come in threes of handle, knot and handle, so a knot is an index with
 * i % 3 == 1. On a logarithmic axis viewMin and viewRange are in powers of ten.
 */
#include "hostcontrols/diagramcontrol.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "controls/pointfiles.h"
#include "hostcontrols/messagebox.h"
#include "pointcontrolhelpers.h"
#include "win32/menu.h"
#include "win32/windowtree.h"

namespace {
using MultiPointHelpers::indexValue;
using MultiPointHelpers::pixelOf;
using MultiPointHelpers::toNarrow;
using MultiPointHelpers::toWide;

// Rejects zero, denormals, infinities and NaN, because the range is a divisor throughout. A
// negative range passes: it is a mirrored view.
bool usableRange(float r) { return std::isfinite(r) && std::fabs(r) >= FLT_MIN; }

constexpr COLORREF kCurveColour = 0xFF0000;
}  // namespace

CIWnd* createDiagramControl() { return new CDiagramControl(); }

// Both ends at FLT_MAX give a highlight of no width, which stands for none.
CDiagramControl::CDiagramControl() : highlightFrom(FLT_MAX), highlightTo(FLT_MAX) {
  // y grows upwards here, for mouse positions as well as for drawing, and drawing coordinates run
  // from 0 to 1.
  backBuffer.flags |= BackBuffer::kYUp | BackBuffer::kNormalised;
}

// Changes the flags alone and converts no points, so a caller that switches modes must fill the
// matching curve and sync. A free Bezier curve has no constraints.
void CDiagramControl::setStyle(std::uint16_t flags) {
  style = flags;
  if (!splineMode()) curve.flags = (style & DCS_FREE) ? 0 : BEZIER_CONSTRAINED;
}

void CDiagramControl::onCreate(CREATESTRUCTW* cs) {
  MultiPoint::onCreate(cs);
  addStyle(0, WS_BORDER);
  addStyle(1, WS_EX_CLIENTEDGE);
  // The low 16 bits of a window style belong to the window class, so the dialog template can set
  // the DCS bits there.
  setStyle(cs ? static_cast<std::uint16_t>(cs->style & 0xFFFF) : 0);
}

// With viewMin 0 and viewRange 4, the value 1 becomes 0.25. On a logarithmic axis with viewMin 1
// and viewRange 2, the value 100 becomes (2 - 1) / 2 = 0.5. Zero or a negative value on such an
// axis gives a result that is not finite.
float CDiagramControl::normalizeCoord(int axis, float v) const {
  const float s = isLogAxis(axis) ? std::log10(v) : v;
  return (s - viewMin[axis]) / viewRange[axis];
}

// The inverse of normalizeCoord. The cap keeps an overflowing power from putting infinity into
// values, so on a logarithmic axis nothing above 1e10 survives a round trip.
float CDiagramControl::toValueCoord(int axis, float n) const {
  const float s = n * viewRange[axis] + viewMin[axis];
  return isLogAxis(axis) ? std::min(std::pow(10.0f, s), 1e10f) : s;
}

// Gives normalised coordinates from whichever curve is in use. On false, x and y are left as they
// were.
bool CDiagramControl::getCurvePoint(int i, float& x, float& y) const {
  if (splineMode()) {
    if (i < 0 || i >= xSpline.count || i >= ySpline.count) return false;
    x = xSpline.knots[i].value;
    y = ySpline.knots[i].value;
    return true;
  }
  if (i < 0 || i >= curve.points.count) return false;
  x = curve.points[i].x;
  y = curve.points[i].y;
  return true;
}

void CDiagramControl::syncCurve(int direction) {
  const int n = values.count;
  if (direction == 1) {
    // From the curve to the values, whose number follows the curve's. When the view changed
    // beforehand, the points keep their place on screen and it is their values that change.
    const int m = splineMode() ? std::min(xSpline.count, ySpline.count) : curve.points.count;
    values.setCount(m);
    for (int i = 0; i < m; ++i) {
      float x = 0, y = 0;
      getCurvePoint(i, x, y);
      values[i] = PointF{toValueCoord(0, x), toValueCoord(1, y)};
    }
    return;
  }
  if (!splineMode()) {
    curve.points.setCount(n);
    for (int i = 0; i < n; ++i) {
      // Only the coordinates are overwritten, so a point keeps its flags, the smooth bit among
      // them.
      curve.points[i].x = normalizeCoord(0, values[i].x);
      curve.points[i].y = normalizeCoord(1, values[i].y);
    }
    return;
  }
  xSpline.flags = CSPLINE_MONOTONE | ((style & DCS_CLAMPINVERSE) ? CSPLINE_CLAMP_INVERSE : 0) |
                  ((style & DCS_CLAMPED) ? CSPLINE_CLAMP : 0);
  ySpline.flags = (style & DCS_CLAMPED) ? (CSPLINE_MONOTONE | CSPLINE_CLAMP) : 0;
  xSpline.resize(n);
  ySpline.resize(n);
  for (int i = 0; i < n; ++i) {
    // The other three numbers of a knot are coefficients, left at zero until computeCoefficients
    // below.
    xSpline.knots[i] = CSpline::Knot{0, 0, 0, normalizeCoord(0, values[i].x)};
    ySpline.knots[i] = CSpline::Knot{0, 0, 0, normalizeCoord(1, values[i].y)};
  }
  // former[i] is the index that the point now at i had before the sort; it tells at the end which
  // points to report.
  std::vector<int> former(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) former[static_cast<size_t>(i)] = i;
  if (!(style & DCS_FREE)) {
    // The flags are swapped along with the points, so there must be one for each before the sort
    // starts.
    if (selection.count != n) resetPointFlags();
    int cur = current;
    // Sorts by x, carrying y, value, selection flag and current index along. With x at 0.2, 0.8
    // and 0.5 and point 2 current, the last two change places and point 1 becomes current. Equal x
    // values do not trigger a swap, nor does NaN, which compares false.
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j) {
        if (!(xSpline.knots[j].value < xSpline.knots[i].value)) continue;
        std::swap(xSpline.knots[i], xSpline.knots[j]);
        std::swap(ySpline.knots[i], ySpline.knots[j]);
        std::swap(values[i], values[j]);
        std::swap(selection[i], selection[j]);
        std::swap(former[static_cast<size_t>(i)], former[static_cast<size_t>(j)]);
        if (cur == i)
          cur = j;
        else if (cur == j)
          cur = i;
      }
    setCurrent(cur);
  }
  xSpline.computeCoefficients();
  ySpline.computeCoefficients();
  // Sent after the coefficients are computed, so a parent that reads the curve in answer finds it
  // finished. In the example above points 1 and 2 are reported.
  for (int i = 0; i < n; ++i)
    if (former[static_cast<size_t>(i)] != i) notifyParent(MPN_MOVED, indexValue(i));
}

// Leaves n points at zero; the caller fills them with setPoint and then refreshes.
void CDiagramControl::setNumPoints(int n) {
  n = std::max(0, n);
  const PointF zero{0, 0};
  // Emptied first, so that the fill value reaches each entry and not just the added ones.
  values.setCount(0);
  values.setCount(n, &zero);
  if (splineMode()) {
    xSpline.resize(n);
    ySpline.resize(n);
    for (int i = 0; i < n; ++i) xSpline.knots[i] = ySpline.knots[i] = CSpline::Knot{0, 0, 0, 0};
  } else {
    curve.points.setCount(n);
  }
  resetPointFlags();
  // Set directly, so no MPN_CURRENTCHANGED goes out, unlike with setCurrent.
  if (current >= n) current = -1;
}

// Pass sync as false when setting several points in a row, then refresh once. Syncing each time
// could reorder the list between two calls and make the next index mean another point.
void CDiagramControl::setPoint(int i, float x, float y, bool sync) {
  if (i < 0 || i >= values.count) return;
  values[i] = PointF{x, y};
  if (sync) syncCurve(0);
}

void CDiagramControl::appendPoint(float x, float y, bool sync) {
  values.append(PointF{x, y});
  if (sync) syncCurve(0);
}

// Changes values alone; the caller syncs the curve. A position outside the list is moved to its
// nearer end, and if the list cannot grow nothing changes.
void CDiagramControl::insertValue(int at, PointF v) {
  at = std::clamp(at, 0, values.count);
  if (!values.setCount(values.count + 1)) return;
  // Runs from the end down, so that no value is overwritten before it has been moved.
  for (int i = values.count - 1; i > at; --i) values[i] = values[i - 1];
  values[at] = v;
}

void CDiagramControl::refresh(int direction) {
  syncCurve(direction);
  repaint(false);
  updateRangeLabels();
}

void CDiagramControl::setCurrentValue(float x, float y) {
  if (current < 0 || current >= values.count) return;
  // Done before current is read for the notification, because a sync in spline mode can sort the
  // point to another index.
  placeCurrent(x, y);
  if (!splineMode()) repaint(false);
  notifyParent(MPN_VALUEEDITED, indexValue(current));
}

// In Bezier mode the point goes through curve.setPoint, which may hold it back or move its
// neighbours, and the values are read back from the result. They can therefore differ from x and
// y. In spline mode the value is stored as given.
void CDiagramControl::placeCurrent(float x, float y) {
  if (!splineMode()) {
    curve.setPoint(current, normalizeCoord(0, x), normalizeCoord(1, y));
    syncCurve(1);
  } else {
    values[current] = PointF{x, y};
    syncCurve(0);
  }
}

// In spline mode x and y are both functions of a parameter: findPosition looks up the parameter at
// which the x spline reaches nx, and the y spline is evaluated there.
float CDiagramControl::valueAt(float x) const {
  const float nx = normalizeCoord(0, x);
  if (splineMode()) return toValueCoord(1, ySpline.eval(xSpline.findPosition(nx)));
  return toValueCoord(1, curve.eval(nx));
}

// Two points for a spline; three for a Bezier curve, which make one knot with its handles. The
// caller syncs and fits the view.
void CDiagramControl::defaultValues() {
  values.setCount(0);
  values.append(PointF{1.0f, 0.5f});
  values.append(PointF{2.0f, 0.5f});
  if (!splineMode()) values.append(PointF{3.0f, 0.5f});
}

void CDiagramControl::resetToDefault() {
  setCurrent(-1);
  // A sync overwrites coordinates only, so the old points are removed to keep their flags from
  // passing to the new ones.
  if (!splineMode()) curve.points.setCount(0);
  defaultValues();
  resetPointFlags();
  syncCurve(0);
  fitInView();
}

// Holds the current point between its neighbours where the x order matters. With neighbours at 2
// and 5, an x of 7 becomes 5; at an end of the list that side has no limit.
void CDiagramControl::clampToNeighbours(float& x) const {
  if (!splineMode() || (style & (DCS_FREE | DCS_UNORDERED))) return;
  if (current - 1 >= 0 && current - 1 < values.count) x = std::max(x, values[current - 1].x);
  if (current + 1 >= 0 && current + 1 < values.count) x = std::min(x, values[current + 1].x);
}

bool CDiagramControl::inAxisMargin(POINT p, int axis) const {
  // Axis 0 means the strips at the left and right edges, axis 1 those at the bottom and top.
  // Dragging in the side strips scales y, in the other two x.
  if (axis == 0) return p.x < kDiagramAxisMargin || p.x > width() - kDiagramAxisMargin;
  return p.y < kDiagramAxisMargin || p.y > height() - kDiagramAxisMargin;
}

void CDiagramControl::setAxisParams(int axis, float a, float b) {
  if (axis < 0 || axis > 1) return;
  axisParams[2 * axis] = a;
  axisParams[2 * axis + 1] = b;
}

void CDiagramControl::getRange(int axis, float& low, float& high) {
  if (axis < 0 || axis > 1) return;
  // A view that is not finite is reset to 0 and 1 here, so this getter can change the control.
  if (!std::isfinite(viewMin[axis]) || !std::isfinite(viewRange[axis])) {
    viewMin[axis] = 0.0f;
    viewRange[axis] = 1.0f;
  }
  if (isLogAxis(axis)) {
    // viewMin 1 and viewRange 2 come out as 10 and 1000.
    low = std::pow(10.0f, viewMin[axis]);
    high = std::pow(10.0f, viewMin[axis] + viewRange[axis]);
  } else {
    low = viewMin[axis];
    high = viewMin[axis] + viewRange[axis];
  }
  // A mirrored view has a negative range; callers still get the lower bound first.
  if (high < low) std::swap(low, high);
}

// Takes the bounds in user units: 10 and 1000 on a logarithmic axis become viewMin 1 and viewRange
// 2. direction goes to syncCurve, so 0 keeps the values and moves the points on screen, and 1
// keeps the points on screen and changes the values.
void CDiagramControl::setRange(int axis, float low, float high, int notify, int direction) {
  if (axis < 0 || axis > 1) return;
  float mn, rg;
  if (isLogAxis(axis)) {
    mn = std::log10(low);
    rg = std::log10(high) - mn;
  } else {
    mn = low;
    rg = high - low;
  }
  // The logarithm of zero or of a negative bound ends here; the view then becomes 0 to 1, which on
  // a logarithmic axis is 1 to 10.
  if (!std::isfinite(mn) || !std::isfinite(rg)) {
    mn = 0.0f;
    rg = 1.0f;
  }
  // A view of no width would divide every normalisation by zero: the old
  // view stays.
  if (usableRange(rg)) {
    viewMin[axis] = mn;
    viewRange[axis] = rg;
  }
  // Bit 0 stands for x and bit 1 for y. Callers that set both axes, or that answer a notification,
  // pass 0.
  if (notify) notifyParent(MPN_VIEWCHANGED, 1u << axis);
  syncCurve(direction);
  repaint(false);
  updateRangeLabels();
}

void CDiagramControl::clampView(int axis, float low, float high, int notify, int direction) {
  float mn = viewMin[axis], rg = viewRange[axis];
  // The view is moved first and shortened only if it still does not fit. With limits -0.1 and 1.1,
  // a view from -0.5 of length 1 moves to -0.1 and keeps its length, while one of length 2 is cut
  // to 1.2.
  if (mn < low) {
    mn = low;
    if (mn + rg > high) rg = high - low;
  } else if (mn + rg > high) {
    mn = high - rg;
  }
  if (!std::isfinite(mn) || !std::isfinite(rg) || !usableRange(rg)) {
    mn = 0.0f;
    rg = 1.0f;
  }
  // Painting calls this each time when y is limited, so an unchanged view must leave without a
  // notification.
  if (mn == viewMin[axis] && rg == viewRange[axis]) return;
  viewMin[axis] = mn;
  viewRange[axis] = rg;
  if (notify) notifyParent(MPN_VIEWCHANGED, 1u << axis);
  syncCurve(direction);
  // Called from the paint itself, which goes on with the new view.
  if (!painting_) repaint(false);
  updateRangeLabels();
}

void CDiagramControl::setHighlight(float from, float to) {
  highlightFrom = from;
  highlightTo = to;
  repaint(false);
}

void CDiagramControl::fitInView() {
  // Without points there is nothing to fit, and the view stays.
  if (values.count == 0) return;
  float lo[2] = {values[0].x, values[0].y}, hi[2] = {values[0].x, values[0].y};
  for (int i = 1; i < values.count; ++i) {
    lo[0] = std::min(lo[0], values[i].x);
    hi[0] = std::max(hi[0], values[i].x);
    lo[1] = std::min(lo[1], values[i].y);
    hi[1] = std::max(hi[1], values[i].y);
  }
  for (int a = 0; a < 2; ++a) {
    if (isLogAxis(a)) {
      // Less than one decade is widened around the geometric mean: 20 and 50 have the mean 31.6
      // and give a view from about 10.5 to 94.9.
      if (hi[a] / lo[a] < 10.0f) {
        const float c = std::sqrt(hi[a] * lo[a]);
        lo[a] = c / 3.0f;
        hi[a] = 3.0f * c;
      }
    } else if (hi[a] - lo[a] <= 1e-5f * std::fabs(hi[a])) {
      // Measured against |max|: points all at one negative value would
      // otherwise keep a view of no width.
      hi[a] += std::fabs(hi[a]) / 1000.0f + 0.1f;
      lo[a] -= std::fabs(lo[a]) / 1000.0f + 0.1f;
    }
  }
  // Both axes are set silently, then one notification with value 3 reports them together.
  setRange(0, lo[0], hi[0], 0, 0);
  setRange(1, lo[1], hi[1], 0, 0);
  notifyParent(MPN_VIEWCHANGED, 3);
  syncCurve(0);
  repaint(false);
  updateRangeLabels();
}

// Pixels with y counted from the bottom, like the mouse positions compared with it. An index
// without a point gives 0, 0.
POINT CDiagramControl::getMarkPos(int i) {
  float x = 0, y = 0;
  if (!getCurvePoint(i, x, y)) return POINT{0, 0};
  return POINT{pixelOf(static_cast<double>(x) * width()), pixelOf(static_cast<double>(y) * height())};
}

int CDiagramControl::hitTest(POINT p) {
  // A mark size of 9 gives 4, so the mark catches clicks up to four pixels from its centre on each
  // side.
  const int r = markSize / 2;
  const int group = current >= 0 ? current / 3 : -1;
  for (int i = 0; i < values.count; ++i) {
    // Handles can be hit only in the group of the current point, the one group whose handles are
    // painted: with point 4 current, that is 3 to 5. Where marks overlap, the lowest index wins.
    if (!splineMode() && i % 3 != 1 && i / 3 != group) continue;
    const POINT m = getMarkPos(i);
    if (std::abs(p.x - m.x) <= r && std::abs(p.y - m.y) <= r) return i;
  }
  return -1;
}

void CDiagramControl::addMenuItems(HMENU menu) {
  // Smoothness belongs to a knot, so the item is left out for handles and in spline mode.
  if (splineMode() || current < 0 || current % 3 != 1 || current >= curve.points.count) return;
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  const bool smooth = (curve.points[current].flags & BEZIER_POINT_SMOOTH) != 0;
  AppendMenuW(menu, MF_STRING | (smooth ? MF_CHECKED : 0), ID_DG_SMOOTH, u"Smooth");
}

// Painting.

void CDiagramControl::darken(int x, int row, int d) {
  // row counts from the top, as the pixels are stored, and not upwards like the other coordinates.
  // The top byte of a pixel is kept.
  if (x < 0 || row < 0 || x >= backBuffer.width || row >= backBuffer.height || d <= 0) return;
  std::uint32_t& p =
      backBuffer.pixels[static_cast<size_t>(row) * static_cast<size_t>(backBuffer.width) + static_cast<size_t>(x)];
  std::uint32_t out = p & 0xFF000000u;
  // Saturating, so that the grid on the dark disabled background does not
  // wrap to bright lines.
  for (int shift = 0; shift < 24; shift += 8)
    out |= static_cast<std::uint32_t>(std::max(0, static_cast<int>((p >> shift) & 0xFF) - d)) << shift;
  p = out;
}

void CDiagramControl::paintGrid(int axis) {
  const int w = backBuffer.width, h = backBuffer.height;
  const int s = axis == 0 ? w : h;
  const float mn = viewMin[axis], rg = viewRange[axis];
  const bool logAxis = isLogAxis(axis);
  if (!usableRange(rg) || !std::isfinite(mn)) return;
  // A linear step is a power of ten two places below the size of the range: a range of 1 gives
  // 0.01, a range of 250 gives 1. The small addend keeps a range that is a rounding error short of
  // a power of ten from dropping a place. On a logarithmic axis one step is a decade.
  const double step = logAxis ? 1.0 : std::pow(10.0, std::floor(std::log10(std::fabs(rg)) + 1e-4) - 2);
  SIZE text{0, 0};
  backBuffer.measureText(text, "%s", "0");
  const double pixelsPerStep = static_cast<double>(s) * step / rg;
  // Between the decades of a logarithmic axis: how many leading digits of
  // the value one pixel resolves, and those digits at a view position.
  int digits = 0;
  if (logAxis) {
    // The factor by which the value grows from one pixel to the next. Two decades over 200 pixels
    // give 1.023, so a pixel resolves about two leading digits. A mirrored view has a factor below
    // 1, leaves digits at 0 and gets lines at the decades only.
    const double perPixel = std::pow(10.0, static_cast<double>(rg) / s);
    if (perPixel > 1.0) digits = -static_cast<int>(std::floor(std::log10(perPixel - 1.0) + 0.5));
  }
  auto leading = [digits](double x) {
    // With two digits, the position 2.5, which is the value 316, gives 31. Results too large for
    // the integer type are turned to 0, as converting them would be undefined.
    const double l = std::floor(std::pow(10.0, x - std::floor(x) - 1.0 + digits));
    return std::fabs(l) < 1e15 ? static_cast<long long>(l) : 0LL;
  };
  // Walks the axis pixel by pixel and compares each position with the one before; a line belongs
  // where the two fall into different steps. The first pixel is compared with itself and gets
  // none.
  double prev = mn;
  for (int j = 0; j < s; ++j) {
    const double e = static_cast<double>(j) / s * rg + mn;
    const double c = j == 0 ? e : prev;
    prev = e;
    const double vf = std::floor(e / step), uf = std::floor(c / step);
    if (std::fabs(vf) > 1e15 || std::fabs(uf) > 1e15) continue;
    const long long v = static_cast<long long>(vf), u = static_cast<long long>(uf);
    const bool signChange = (e < 0) != (c < 0);
    // This start value stays when the axis crosses zero. It is large enough to round the label to
    // 0, or to 1 on a logarithmic axis, and to leave room for it. The line itself is drawn by
    // onPaint.
    long long E = 10000;
    double label = 0.0, spacing = 0.0, labelSpacing = 0.0;
    if (!signChange && v == u) {
      // No decade crossed: a line where the leading digits change.
      if (digits == 0) continue;
      const long long l = leading(e), m = leading(c);
      if (l == m) continue;
      // Finds how round the new value is. With two digits in the hundreds, going from 39 to 40
      // changes the tens, so D is 10, unit is 1, T is 4 and the label is 400.
      const int changed = (l / 100 != m / 100) + (l / 10 != m / 10);
      const long long D = changed == 2 ? 100 : changed == 1 ? 10 : 1;
      const double unit = std::pow(10.0, 1 - digits) * static_cast<double>(D);
      const double T = unit * static_cast<double>(l / D);
      E = 1;
      label = std::pow(10.0, std::floor(e)) * T;
      spacing = pixelsPerStep * 0.5 * unit;
      // Lines crowd together towards the top of a decade, so the room for a label shrinks as T
      // grows.
      labelSpacing = spacing / T;
    } else {
      if (!signChange) {
        // E ends as the largest of 1, 5, 10, 50, 100 and 500 of which a multiple was crossed. From
        // 49 to 50 the tests for 5, 10 and 50 succeed: 5, then times 2, then times 5, which gives
        // 50.
        E = 1;
        if (v / 5 != u / 5) E = 5;
        if (v / 10 != u / 10) E *= 2;
        if (v / 50 != u / 50) E *= 5;
        if (v / 100 != u / 100) E *= 2;
        if (v / 500 != u / 500) E *= 5;
      }
      const long long k = e >= 0 ? v : u;
      label = step * static_cast<double>(E * (k / E));
      if (logAxis) label = std::pow(10.0, static_cast<double>(E * (k / E)));
      spacing = static_cast<double>(E) * pixelsPerStep;
      labelSpacing = spacing;
    }
    char buf[64];
    // 1500 is shown as 1.5K. The trailing blanks are measured with the text and so keep
    // neighbouring labels apart.
    if (std::fabs(label) >= 500000)
      std::snprintf(buf, sizeof buf, "%.1fM  ", label / 1000000.0);
    else if (std::fabs(label) >= 500)
      std::snprintf(buf, sizeof buf, "%.1fK  ", label / 1000.0);
    else
      std::snprintf(buf, sizeof buf, "%g  ", label);
    SIZE t{0, 0};
    backBuffer.measureText(t, "%s", buf);
    if (axis == 0 && labelSpacing > t.cx) backBuffer.printText(j, t.cy, 0xB4B4B4, "%s", buf);
    if (axis == 1 && labelSpacing > 1.5 * t.cy) backBuffer.printText(0, j + t.cy, 0xB4B4B4, "%s", buf);
    if (signChange) continue;
    // The rounder the value, the wider the spacing and the darker the line. At 4 pixels per step a
    // single step is darkened by 2 and a multiple of 50 by 100.
    const int d = static_cast<int>(std::min(spacing / 2.0, 127.0));
    if (axis == 0)
      for (int r = 0; r < h; ++r) darken(j, r, d);
    else
      for (int x = 0; x < w; ++x) darken(x, h - 1 - j, d);
  }
}

void CDiagramControl::onPaint(PAINTSTRUCT*) {
  if (!backBuffer.pixels) return;
  const int w = backBuffer.width, h = backBuffer.height;
  const bool enabled = IsWindowEnabled(hwnd) != 0;
  backBuffer.fillRect(0, 0, w, h, enabled ? 0xFFFFFF : 0x505050);
  if (style & DCS_LIMITY) {
    // Limits in view units, so on a logarithmic axis the upper one is a power and there is no
    // lower one.
    const float low = isLogAxis(1) ? -INFINITY : -0.1f, high = isLogAxis(1) ? std::log10(1.1f) : 1.1f;
    // Tells clampView that a paint is under way, so it does not ask for another; the rest of this
    // paint uses the corrected view.
    painting_ = true;
    clampView(1, low, high, 1, 0);
    painting_ = false;
  }
  if (enabled) {
    // Filled before the grid, which darkens the pixels it finds; filled later it would cover the
    // lines.
    const int f = pixelOf((static_cast<double>(highlightFrom) - viewMin[0]) / viewRange[0] * w);
    const int g = pixelOf(static_cast<double>(w) * (static_cast<double>(highlightTo) - highlightFrom) / viewRange[0]);
    const std::uint8_t keep = backBuffer.flags;
    backBuffer.fillRect(f, 0, g, h, 0xFFFF00);
    backBuffer.flags = keep;
  }
  paintGrid(0);
  paintGrid(1);
  // The zero lines. With viewMin -1, viewRange 4 and 200 pixels, zero lies at 50. On a logarithmic
  // axis the line marks the value 1.
  const int row = pixelOf(std::floor(-(static_cast<double>(h) * viewMin[1]) / viewRange[1] + 0.5));
  const int col = pixelOf(std::floor(0.5 - static_cast<double>(w) * viewMin[0] / viewRange[0]));
  backBuffer.fillRect(0, row, w, 1, 0);
  backBuffer.fillRect(col, 0, 1, h, 0);
  if (modeFlags & kBoxSelect) {
    POINT cur;
    getCursorPos(cur);
    backBuffer.drawDottedRect(anchor.x, anchor.y, cur.x, cur.y);
  }
  const int n = values.count;
  if (n == 0) return;
  // The radius is given as fractions of the view, separately for each axis, so a mark stays the
  // same size in pixels whatever the shape of the window.
  const CIWndBackBuffer::Point radius{static_cast<float>(markSize / 2) / static_cast<float>(w),
                                      static_cast<float>(markSize / 2) / static_cast<float>(h)};
  const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
  if (splineMode()) {
    // A free curve may turn back in x, so both splines are followed along their parameter, from
    // the first point to the last.
    if (style & DCS_FREE) {
      backBuffer.penX = xSpline.eval(0);
      backBuffer.penY = ySpline.eval(0);
      for (float t = 0; t < static_cast<float>(n - 1); t += 0.1f)
        backBuffer.lineTo({xSpline.eval(t), ySpline.eval(t)}, kCurveColour);
    } else {
      // An ordered curve has one y for each x and is sampled across the view from edge to edge,
      // beyond the outer points too.
      backBuffer.penX = 0;
      backBuffer.penY = ySpline.eval(xSpline.findPosition(0));
      for (int i = 1; i < h; ++i) {
        const float a = static_cast<float>(i) / static_cast<float>(h - 1);
        backBuffer.lineTo({a, ySpline.eval(xSpline.findPosition(a))}, kCurveColour);
      }
    }
    for (int i = 0; i < n; ++i) {
      float x = 0, y = 0;
      if (!getCurvePoint(i, x, y)) continue;
      const COLORREF c = getPointFlag(i) || i == current ? 0xFF00FF : shadow;
      backBuffer.drawEllipse({x, y}, radius, c, 1);
    }
    return;
  }
  if (!curve.isValid()) return;
  const float knots = static_cast<float>(n / 3);
  float x = 0, y = 0;
  // Parameters far below zero and far above the number of knots give the two ends, so the line
  // goes on past the outer knots.
  curve.pointAtParameter(-1000.0f, x, y);
  backBuffer.penX = x;
  backBuffer.penY = y;
  for (int i = 0;; ++i) {
    // Computed from the counter instead of added up, so rounding errors do not gather; there are
    // 50 samples per knot.
    const float u = 0.02f * static_cast<float>(i);
    if (!(u < knots)) break;
    curve.pointAtParameter(u, x, y);
    backBuffer.lineTo({x, y}, kCurveColour);
  }
  curve.pointAtParameter(1000.0f + knots, x, y);
  backBuffer.lineTo({x, y}, kCurveColour);
  // The knot of the current group, whichever of its three points is current: 3, 4 and 5 all give
  // 4. The test below also leaves out a group without its second handle.
  const int knot = current >= 0 ? current / 3 * 3 + 1 : -1;
  if (knot >= 0 && knot + 1 < n) {
    const Bezier::Point& k = curve.points[knot];
    backBuffer.drawLine({k.x, k.y}, {curve.points[knot - 1].x, curve.points[knot - 1].y}, 0x808080);
    backBuffer.drawLine({k.x, k.y}, {curve.points[knot + 1].x, curve.points[knot + 1].y}, 0x808080);
  }
  for (int i = 1; i < n; i += 3) {
    const COLORREF c = getPointFlag(i) || i == current ? 0xFF00FF : 0x0000FF;
    backBuffer.drawEllipse({curve.points[i].x, curve.points[i].y}, radius, c, 1);
  }
  if (knot >= 0 && knot + 1 < n)
    for (int hnd : {knot - 1, knot + 1})
      backBuffer.drawEllipse({curve.points[hnd].x, curve.points[hnd].y}, radius, hnd == current ? 0xFF8000 : 0x008000,
                             1);
}

// The mouse.

void CDiagramControl::onLButtonDown(POINT p, WPARAM keys) {
  axisDrag &= static_cast<std::uint8_t>(~kCtrlAtPress);
  // A mark lying in a margin is still a mark, so it is tested first. In a corner both bits are set
  // and both axes scale. Returning before the base class keeps a selection or a point drag from
  // starting as well.
  if (hitTest(p) < 0 && (inAxisMargin(p, 0) || inAxisMargin(p, 1))) {
    setCurrent(-1);
    if (inAxisMargin(p, 0)) axisDrag |= kScaleY;
    if (inAxisMargin(p, 1)) axisDrag |= kScaleX;
    anchor = p;
    SetCapture(hwnd);
    return;
  }
  MultiPoint::onLButtonDown(p, keys);
}

void CDiagramControl::onLButtonUp(POINT p, WPARAM keys) {
  // Ends an axis drag that bypassed the base class on the press, and so bypasses it again here.
  if (axisDrag & (kScaleX | kScaleY)) {
    axisDrag &= static_cast<std::uint8_t>(~(kScaleX | kScaleY));
    ReleaseCapture();
    return;
  }
  MultiPoint::onLButtonUp(p, keys);
}

void CDiagramControl::onMButtonDown(POINT p, WPARAM keys) {
  axisDrag &= static_cast<std::uint8_t>(~kCtrlAtPress);
  if (!(axisDrag & (kScaleX | kScaleY))) axisDrag |= kPan;
  // The state of Ctrl at the press counts for the whole drag, so letting go of the key halfway
  // does not change what the drag does.
  if (ctrlDown(keys)) {
    notifyParent(MPN_BEGINTRANSFORM, 0);
    axisDrag |= kCtrlAtPress;
  }
  anchor = p;
  SetCapture(hwnd);
}

void CDiagramControl::onMButtonUp(POINT, WPARAM) {
  // Sent while the drag's bits are still set; on this code the parent writes the changed values to
  // its tables.
  if (axisDrag & kCtrlAtPress) notifyParent(MPN_ENDTRANSFORM, 0);
  axisDrag &= static_cast<std::uint8_t>(~(kPan | kCtrlAtPress));
  ReleaseCapture();
}

void CDiagramControl::dragPoints(POINT p) {
  const int n = values.count;
  if (current < 0 || current >= n) return;
  if (selection.count != n) resetPointFlags();
  // During a point drag, anchor is an offset added to the mouse position, so a mark grabbed off
  // its centre does not jump.
  const float nx = static_cast<float>(p.x + anchor.x) / static_cast<float>(width());
  const float ny = static_cast<float>(p.y + anchor.y) / static_cast<float>(height());
  if (splineMode()) {
    float gx = toValueCoord(0, nx);
    const float gy = toValueCoord(1, ny);
    if (!(style & (DCS_FREE | DCS_UNORDERED))) {
      // Only the current point is held between its neighbours. Other selected points move by the
      // same amount, and the sync sorts them if they pass one another.
      if (current > 0) gx = std::max(gx, values[current - 1].x);
      if (current + 1 < n) gx = std::min(gx, values[current + 1].x);
    }
    float dy = gy - values[current].y;
    // One dy serves the whole selection, so it is cut until no selected point leaves -0.1 to 1.1.
    // A point at 1.0 turns a dy of 0.3 into 0.1 for all of them, and their shape is kept.
    if (style & DCS_LIMITY)
      for (int i = 0; i < n; ++i) {
        if (!getPointFlag(i)) continue;
        if (values[i].y + dy > 1.1f) dy = 1.1f - values[i].y;
        if (values[i].y + dy < -0.1f) dy = -0.1f - values[i].y;
      }
    // Taken before the loop, which moves the current point too.
    const float dx = gx - values[current].x;
    for (int i = 0; i < n; ++i)
      if (getPointFlag(i)) values[i] = PointF{values[i].x + dx, values[i].y + dy};
    syncCurve(0);
    repaint(false);
    updateRangeLabels();
    // Runs after the sync, whose sort moves the flags with the points, so the indices sent are the
    // new ones.
    for (int i = 0; i < values.count; ++i)
      if (getPointFlag(i)) notifyParent(MPN_MOVED, indexValue(i));
  } else if (current % 3 == 1 && curve.isValid()) {
    float dx = nx - curve.points[current].x;
    const float dy = ny - curve.points[current].y;
    const int knots = curve.points.count / 3;
    for (int k = 0; k < knots; ++k) {
      const int i = 3 * k + 1;
      if (!getPointFlag(i)) continue;
      // A knot limits the move only if the next knot in that direction stays behind. If knots 1
      // and 2 of four go right, only knot 2 is checked, against knot 3. limitMoveX changes dx
      // itself, so the tightest limit wins.
      const int next = dx > 0 ? k + 1 : k - 1;
      if (next >= 0 && next < knots && !getPointFlag(3 * next + 1)) curve.limitMoveX(i, dx);
    }
    for (int k = 0; k < knots; ++k) {
      if (!getPointFlag(3 * k + 1)) continue;
      // The handles move with their knot by the same amount, which keeps the tangents.
      for (int j = 3 * k; j < 3 * k + 3; ++j) {
        curve.points[j].x += dx;
        curve.points[j].y += dy;
      }
    }
    syncCurve(1);
    repaint(false);
    updateRangeLabels();
    for (int k = 0; k < knots; ++k)
      if (getPointFlag(3 * k + 1)) notifyParent(MPN_MOVED, indexValue(3 * k + 1));
  } else {
    // A handle, or a point of a curve that is not valid, moves alone and under the curve's own
    // rules; the values are then read back.
    curve.setPoint(current, nx, ny);
    syncCurve(1);
    repaint(false);
    updateRangeLabels();
    notifyParent(MPN_MOVED, indexValue(current));
  }
  SetCursor(LoadCursorW(nullptr, IDC_SIZEALL));
}

void CDiagramControl::onMouseMove(POINT p, WPARAM) {
  if (moveBoxSelection(p)) return;
  if (modeFlags & kDragging) {
    // Within three pixels of the press nothing moves, so an unsteady click does not shift a point.
    if (std::abs(p.x - pressPos.x) > 3 || std::abs(p.y - pressPos.y) > 3) dragPoints(p);
    return;
  }
  const int w = width(), h = height();
  // Collects what changed for the notification: 1 for x, 2 for y, 4 when values follow the view.
  unsigned m = (axisDrag & kCtrlAtPress) ? 4 : 0;
  if ((axisDrag & kScaleY) && p.x >= kDiagramAxisMargin && p.x <= w - kDiagramAxisMargin && p.y != 0 && anchor.y != 0) {
    // viewMin stays, and the range changes so that the value under the mouse travels with it:
    // dragging from 100 to 200 halves the range. The positions divide one another, so zero is
    // excluded.
    const float r = viewRange[1] / (static_cast<float>(p.y) / static_cast<float>(anchor.y));
    if (usableRange(r)) viewRange[1] = r;
    anchor.y = p.y;
    m |= 2;
  }
  if ((axisDrag & kScaleX) && p.y >= kDiagramAxisMargin && p.y <= h - kDiagramAxisMargin && p.x != 0 && anchor.x != 0) {
    const float r = viewRange[0] / (static_cast<float>(p.x) / static_cast<float>(anchor.x));
    if (usableRange(r)) viewRange[0] = r;
    anchor.x = p.x;
    m |= 1;
  }
  if (axisDrag & kPan) {
    // Moving right by a quarter of the width lowers viewMin by a quarter of the range. anchor then
    // moves on, so each step counts from the last.
    viewMin[0] += static_cast<float>(anchor.x - p.x) / static_cast<float>(w) * viewRange[0];
    viewMin[1] += static_cast<float>(anchor.y - p.y) / static_cast<float>(h) * viewRange[1];
    anchor = p;
    m |= 3;
  }
  if (!m) return;
  notifyParent(MPN_VIEWCHANGED, m);
  // With Ctrl held at the press, the points stay on screen and take new values; otherwise the
  // values stay and the points move.
  syncCurve((axisDrag & kCtrlAtPress) ? 1 : 0);
  repaint(false);
  updateRangeLabels();
}

void CDiagramControl::onMouseWheel(POINT p, int keys, int delta) {
  const int w = width(), h = height();
  if (p.x < 0 || p.y < 0 || p.x >= w || p.y >= h) return;
  // The two factors are reciprocals, so a notch forward and a notch back restore the view.
  const float f = delta < 0 ? 1.125f : 0.8888889f;
  // With the pointer in a side strip x is left alone, and in the bottom or top strip y.
  if (p.x >= kDiagramAxisMargin && p.x <= w - kDiagramAxisMargin && usableRange(viewRange[0] * f)) {
    // Keeps the value under the pointer in place, and must come before the range changes. With
    // viewMin 0, viewRange 1, the pointer in the middle and a factor of 1.125, viewMin becomes
    // -0.0625 and the middle is still 0.5.
    viewMin[0] += (1.0f - f) * viewRange[0] * static_cast<float>(p.x) / static_cast<float>(w);
    viewRange[0] *= f;
  }
  if (p.y >= kDiagramAxisMargin && p.y <= h - kDiagramAxisMargin && usableRange(viewRange[1] * f)) {
    viewMin[1] += (1.0f - f) * viewRange[1] * static_cast<float>(p.y) / static_cast<float>(h);
    viewRange[1] *= f;
  }
  if (!(keys & MK_CONTROL)) {
    notifyParent(MPN_VIEWCHANGED, 3);
    syncCurve(0);
    repaint(false);
    updateRangeLabels();
    return;
  }
  // With Ctrl the values follow the view. Bit 4 in the 7 makes linked controls do the same, and
  // this has to happen before MPN_ENDTRANSFORM, on which the parent writes the tables of them all.
  notifyParent(MPN_VIEWCHANGED, 7);
  notifyParent(MPN_BEGINTRANSFORM, 0);
  syncCurve(1);
  repaint(false);
  updateRangeLabels();
  notifyParent(MPN_ENDTRANSFORM, 0);
}

int CDiagramControl::onSetCursor(HWND, int hitCode, int) {
  if (hitCode != HTCLIENT) return 0;
  POINT p;
  getCursorPos(p);
  const WCHAR* which = hitTest(p) >= 0      ? IDC_SIZEALL
                       : inAxisMargin(p, 0) ? IDC_SIZENS
                       : inAxisMargin(p, 1) ? IDC_SIZEWE
                                            : nullptr;
  if (!which) return 0;
  SetCursor(LoadCursorW(nullptr, which));
  return 1;
}

void CDiagramControl::onLButtonDblClk(POINT p, WPARAM) {
  const int hit = hitTest(p);
  // Set before the branch, because the edit command works on the current point.
  setCurrent(hit);
  if (hit < 0)
    addPointAt(p, false);
  else
    onCommand(ID_MP_EDIT_MARK);
}

void CDiagramControl::addPointAt(POINT p, bool snap) {
  const float nx = static_cast<float>(p.x) / static_cast<float>(width());
  const float ny = static_cast<float>(p.y) / static_cast<float>(height());
  int j = -1;
  if (splineMode()) {
    if (style & DCS_FREE) {
      values.append(PointF{toValueCoord(0, nx), toValueCoord(1, ny)});
      j = values.count - 1;
    } else {
      const float t = xSpline.findPosition(nx);
      // The parameter tells between which points the new one belongs: 1.4 lies between points 1
      // and 2, so it is inserted at 2. Positions outside the curve go to the ends. With snap, y is
      // taken from the curve.
      j = std::clamp(static_cast<int>(std::floor(t)) + 1, 0, values.count);
      const float y = snap ? ySpline.eval(t) : ny;
      insertValue(j, PointF{toValueCoord(0, nx), toValueCoord(1, y)});
    }
    syncCurve(0);
  } else {
    // An unconstrained curve takes no knots this way (the insertion
    // answers 0), nor does an invalid one (-1).
    j = curve.addKey(Bezier::Point(nx, ny), snap);
    if (j > 0) syncCurve(1);
  }
  repaint(false);
  updateRangeLabels();
  // In a Bezier curve a new knot has at least one handle before it, so 0 cannot be a real index
  // there.
  if (j < 0 || (!splineMode() && j == 0)) return;
  // The parent learns of the point before it becomes current, so its tables already have the
  // entry.
  notifyParent(MPN_ADDED, indexValue(j));
  // The new point can have the very index that was current before. Going through -1 makes
  // setCurrent see a change and report it.
  setCurrent(-1);
  setCurrent(j);
  resetPointFlags();
  if (j < selection.count) selection[j] = 1;
}

void CDiagramControl::deleteSelected() {
  const int n = values.count;
  if (current == -1 && selection.count == 0) return;
  // The last spline point cannot be deleted. A Bezier curve needs at least two full groups and a
  // knot as the current point.
  if (splineMode() ? n < 2 : !(n > 5 && current % 3 == 1)) return;
  // Together with MPN_ENDEDIT this puts the deletions into one undo step of the parent.
  notifyParent(MPN_BEGINEDIT, 0);
  if (splineMode()) {
    // From the highest index down, so the lower ones stay right here and in the parent's tables:
    // with 1 and 3 selected, 3 goes first.
    for (int i = n - 1; i >= 0; --i) {
      if (!getPointFlag(i)) continue;
      values.removeAt(i, 1, true);
      notifyParent(MPN_DELETED, indexValue(i));
    }
  } else {
    for (int k = n / 3 - 1; k >= 0; --k) {
      if (!getPointFlag(3 * k + 1)) continue;
      values.removeAt(3 * k, 3, true);
      // The curve's points go too, so that each knot keeps its smooth bit.
      curve.points.removeAt(3 * k, 3, true);
      notifyParent(MPN_DELETED, indexValue(3 * k + 1));
    }
  }
  resetPointFlags();
  notifyParent(MPN_ENDEDIT, 0);
  setCurrent(-1);
  syncCurve(0);
  repaint(false);
  updateRangeLabels();
}

// Files.

bool CDiagramControl::saveFile(const char* path) {
  DiagramFileData d;
  if (splineMode()) {
    // The point block keeps its size; it holds the normalised points.
    for (int i = 0; i < values.count; ++i) {
      // The file takes normalised coordinates together with the view, from which loadFile works
      // out the values again.
      float x = 0, y = 0;
      getCurvePoint(i, x, y);
      d.points.push_back(Bezier::Point(x, y));
    }
    d.hasSplines = true;
    d.xSpline.flags = xSpline.flags;
    d.ySpline.flags = ySpline.flags;
    d.xSpline.knots.assign(xSpline.knots, xSpline.knots + xSpline.count);
    d.ySpline.knots.assign(ySpline.knots, ySpline.knots + ySpline.count);
  } else {
    d.points.assign(curve.points.data, curve.points.data + curve.points.count);
  }
  for (int a = 0; a < 2; ++a) {
    d.viewRange[a] = viewRange[a];
    d.viewMin[a] = viewMin[a];
  }
  d.style = style;
  for (int i = 0; i < 4; ++i) d.axisParams[i] = axisParams[i];
  if (writePointFile(path, encodeDiagramFile(d))) return true;
  showMessageDialog("Diagram control: Can't write to file", kMessageError, nullptr, nullptr, nullptr, nullptr);
  return false;
}

bool CDiagramControl::loadFile(const char* path) {
  DiagramFileData d;
  // The file is decoded into d before any point is touched, so an unreadable one leaves the
  // diagram's points as they are.
  if (!readPointFileInto(path, "Diagram control: Invalid file", [&](const std::vector<unsigned char>& bytes) {
        return decodeDiagramFile(bytes.data(), bytes.size(), d);
      }))
    return false;
  // Noted now, because setStyle further down may change the mode.
  const bool wasSpline = splineMode();
  const int n = static_cast<int>(d.points.size());
  setNumPoints(n);
  curve.points.setCount(0);
  // Appended whole, so the flags stored with the points come along.
  for (const Bezier::Point& p : d.points) curve.points.append(p);
  for (int a = 0; a < 2; ++a) {
    viewRange[a] = d.viewRange[a];
    viewMin[a] = d.viewMin[a];
  }
  std::uint16_t fileStyle = d.style;
  for (int i = 0; i < 4; ++i) axisParams[i] = d.axisParams[i];
  // Splines in the file decide the mode, whatever its style bits say, and switch the y limit on as
  // well.
  if (d.hasSplines) {
    auto fill = [](CSpline& s, const SplineRecord& r) {
      s.resize(static_cast<int>(r.knots.size()));
      for (size_t i = 0; i < r.knots.size(); ++i) s.knots[i] = r.knots[i];
      s.flags = r.flags;
    };
    fill(xSpline, d.xSpline);
    fill(ySpline, d.ySpline);
    fileStyle |= DCS_LIMITY | DCS_SPLINE;
  } else if (wasSpline && !(fileStyle & DCS_SPLINE)) {
    // A Bezier file in a spline-mode control: its knots become the points.
    fileStyle |= DCS_SPLINE;
    // Only the knots are taken and the handles dropped: six points become two, from the indices 1
    // and 4.
    const int knots = n / 3;
    xSpline.resize(knots);
    ySpline.resize(knots);
    for (int k = 0; k < knots; ++k) {
      xSpline.knots[k] = CSpline::Knot{0, 0, 0, d.points[static_cast<size_t>(3 * k + 1)].x};
      ySpline.knots[k] = CSpline::Knot{0, 0, 0, d.points[static_cast<size_t>(3 * k + 1)].y};
    }
    xSpline.computeCoefficients();
    ySpline.computeCoefficients();
  } else if (fileStyle & DCS_SPLINE) {
    // A spline-mode file without its curves: the points stand in for them.
    xSpline.resize(n);
    ySpline.resize(n);
    for (int i = 0; i < n; ++i) {
      xSpline.knots[i] = CSpline::Knot{0, 0, 0, d.points[static_cast<size_t>(i)].x};
      ySpline.knots[i] = CSpline::Knot{0, 0, 0, d.points[static_cast<size_t>(i)].y};
    }
    xSpline.computeCoefficients();
    ySpline.computeCoefficients();
  }
  // The style comes after the curves are filled and before the sync, which uses it to choose the
  // curve to read and the scale of each axis.
  setStyle(fileStyle);
  setCurrent(-1);
  syncCurve(1);
  // After the sync, since only then is the number of points known; it can be a third of what the
  // file held.
  resetPointFlags();
  repaint(false);
  updateRangeLabels();
  // First the new points for the tables, then the view, so that linked controls take over the x
  // range.
  notifyParent(MPN_REPLACED, 1);
  notifyParent(MPN_VIEWCHANGED, 0);
  return true;
}

// Commands.

void CDiagramControl::onCommand(int id) {
  MultiPoint::onCommand(id);
  switch (id) {
    case ID_MP_CLEAR_ALL:
      // As in resetToDefault, the old points go so that their flags do not stay with the default
      // ones.
      if (!splineMode()) curve.points.setCount(0);
      setCurrent(-1);
      defaultValues();
      resetPointFlags();
      syncCurve(0);
      fitInView();
      syncCurve(0);
      repaint(false);
      notifyParent(MPN_REPLACED, 0);
      notifyParent(MPN_VIEWCHANGED, 0);
      break;
    case ID_MP_EDIT_MARK: {
      if (current < 0 || current >= values.count) break;
      char text[256];
      std::snprintf(text, sizeof text, "x=%f y=%f", static_cast<double>(values[current].x),
                    static_cast<double>(values[current].y));
      WCHAR wide[256];
      toWide(text, wide, 256);
      const std::u16string before(wide);
      promptText(u"Coordinates", wide, 256, hwnd);
      // The text shows six decimals. Without this test, confirming it unchanged would replace
      // 0.12345678 with 0.123457.
      if (before == wide) break;  // cancelled, or confirmed unchanged
      toNarrow(wide, text, 256);
      float x = 0, y = 0;
      // Both numbers are needed in the form shown: "x=1 y=2" is read, "1 2" is refused, and the
      // point stays.
      if (std::sscanf(text, "x=%f y=%f", &x, &y) != 2) {
        showMessageDialog("Invalid input", kMessageError, nullptr, nullptr, nullptr, nullptr);
        break;
      }
      placeCurrent(x, y);
      repaint(false);
      notifyParent(MPN_VALUEEDITED, indexValue(current));
      break;
    }
    case ID_MP_ADD_MARK: addPointAt(menuPos, false); break;
    case ID_DG_SMOOTH: {
      if (splineMode() || current < 0) break;
      // Works from any point of the group, as the bit belongs to the knot.
      const int knot = current / 3 * 3 + 1;
      if (knot + 1 >= curve.points.count) break;
      curve.points[knot].flags ^= BEZIER_POINT_SMOOTH;
      // Setting the handle to the place it already has makes the curve apply its rules again, now
      // with the smooth bit on. Switching the bit off needs no such step.
      if (curve.points[knot].flags & BEZIER_POINT_SMOOTH)
        curve.setPoint(knot - 1, curve.points[knot - 1].x, curve.points[knot - 1].y);
      syncCurve(1);
      repaint(false);
      notifyParent(MPN_VALUEEDITED, indexValue(current));
      break;
    }
    case ID_DG_LOGX:
    case ID_DG_LOGY:
      // The view is still in the units of the former scale, so it is fitted anew from the values,
      // which are in user units and do not change.
      style ^= id == ID_DG_LOGX ? DCS_LOGX : DCS_LOGY;
      fitInView();
      break;
    case ID_MP_SAVE:
    case ID_MP_LOAD: {
      std::string path;
      if (!pickPointFile(id == ID_MP_SAVE, u"*.dgm\0*.dgm\0", u"dgm", path)) break;
      if (id == ID_MP_SAVE)
        saveFile(path.c_str());
      else
        loadFile(path.c_str());
      break;
    }
    default: break;
  }
}
