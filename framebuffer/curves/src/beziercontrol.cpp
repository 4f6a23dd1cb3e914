/*
 * Shows a set of Bezier curves in a window and turns mouse, wheel, key and menu input into edits
 * of them. Pixel positions are converted to curve values by the mappings in the current snapshot;
 * setView builds those from plotRect, so layout has to run before a fit or a zoom. Edits change
 * the curves of the current history step under the lock, then the callback is told with the lock
 * released and the window is invalidated. A step that is to be undoable is recorded before its
 * edit. Painting takes the same lock, because evaluating through the sampling tables writes to the
 * curves.
 */
#include "kfbcurves/beziercontrol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kimage/filestream.h"
#include "kutils/memorystream.h"
#include "kutils/replacingfile.h"
#include "qxgui/guimetrics.h"
#include "win32/ui.h"

namespace {

const QX_GUI::GuiMetrics& metrics() { return QX_GUI::GuiMetrics::instance(); }

// Keeps the lock for the length of a scope, so an early return releases it too. A copy would leave
// the section twice after one enter, hence the deleted copy operations.
struct Held {
  explicit Held(KUtils::SimpleCriticalSection& l) : lock(l) { lock.enter(); }
  ~Held() { lock.leave(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  KUtils::SimpleCriticalSection& lock;
};

// The GUI layer's key codes.
enum Keys {
  keyDelete = 127,
  keyPlus = 43,
  keyEquals = 61,
  keyMinus = 45,
  keyUnderscore = 95,
  keyY = 89,
  keyZ = 90,
  keyControl = 308,
  keyPageUp = 312,
  keyPageDown = 313,
  keyEnd = 314,
  keyHome = 315,
  keyLeft = 316,
  keyUp = 317,
  keyRight = 318,
  keyDown = 319,
};

const int kVirtualAlt = 0x12;

// Pairs of a label and a pattern, each ended by a zero byte. The list must end with two zero
// bytes: the last \0 written here plus the one the compiler adds to the literal.
constexpr char kFilter[] = "Bezier Curve File (*.bcurve)\0*.bcurve\0Photoshop Curves File (*.acv)\0*.acv\0";

bool anySelected(const BezierCurve& c) { return c.selectedCount() > 0; }

}  // namespace

// ---- XYInfo and the coordinate boxes.

int XYInfo::paint(QX_GUI::PaintStruct* ctx) {
  if (!ctx) return -1;
  int w = 0, h = 0;
  getClientSize(&w, &h);
  ctx->setBrush(static_cast<std::int32_t>(backgroundColor));
  ctx->setPen(static_cast<std::int32_t>(backgroundColor), 1);
  ctx->drawRect(0, 0, w, h);
  QX_GUI::FontDesc font;
  getDefaultFont(0, &font);
  font.pointSize = metrics().fontSize(0);
  ctx->setFont(font);
  ctx->setTextBackground(-1);
  ctx->setTextColour(static_cast<std::int32_t>(textColor));
  // Big enough for the largest floats: a sign, 39 digits and ".00" make 43 characters, two of
  // those plus 7 for the frame make 93, and the final zero is the 94th byte.
  char text[96];
  std::snprintf(text, sizeof text, "[ %.2f ; %.2f ]", double(valueX), double(valueY));
  int tw = 0, th = 0;
  ctx->getTextExtent(text, &tw, &th);
  ctx->drawText(w, (h - th) / 2, text, 2, nullptr);
  return 0;
}

// Places two edit boxes side by side, each item high. Their ids, 4096 for x and 4097 for y, are
// the ones onCommand compares, so both places must change together.
int ControlPointCoords::onCreate() {
  const int bw = metrics().wideItemSize(), item = metrics().itemSize(), gap = metrics().spacingX();
  xEdit = new QX_GUI::GenWnd;
  xEdit->setClassName("EditBox");
  xEdit->setListener(this);
  xEdit->createNative(getHandler(), this, "", 0x8000058, 0, 4096, 0, 0, bw, item);
  yEdit = new QX_GUI::GenWnd;
  yEdit->setClassName("EditBox");
  yEdit->setListener(this);
  yEdit->createNative(getHandler(), this, "", 0x8000058, 0, 4097, bw + gap, 0, bw, item);
  return -1;
}

// Fills both boxes with two decimals. The null tests let the control call this before the boxes
// have been created.
void ControlPointCoords::show(float x, float y) {
  char t[32];
  std::snprintf(t, sizeof t, "%.2f", double(x));
  if (xEdit) xEdit->setText(t);
  std::snprintf(t, sizeof t, "%.2f", double(y));
  if (yEdit) yEdit->setText(t);
}

void ControlPointCoords::enableBoxes(int flag) {
  if (xEdit) xEdit->enable(flag);
  if (yEdit) yEdit->enable(flag);
}

// Takes a typed coordinate and moves the first selected key of each shown curve to it, keeping the
// other coordinate. With a key at (0.25, 0.6), typing 0.4 in box 4096 moves it to (0.4, 0.6),
// subject to the curve's own ordering and clamping. Other codes and ids get -1.
int ControlPointCoords::onCommand(int code, int id) {
  if (code != 5 || (id != 4096 && id != 4097) || !owner) return -1;
  QX_GUI::GenWnd* box = id == 4096 ? xEdit : yEdit;
  // Holds at most ten characters; the last byte is set to zero below so that atof stops inside the
  // array whatever getText wrote.
  char text[11] = {};
  if (box) box->getText(text, sizeof text);
  text[sizeof text - 1] = 0;
  // Text that is not a number gives 0 from atof and is taken as a typed 0. "inf" and "nan" do
  // parse, so the finite test has to turn them away before they reach a key.
  const float typed = static_cast<float>(std::atof(text));
  if (!std::isfinite(typed)) return 0;
  {
    Held guard(owner->lock);
    for (int n = 0; n < owner->curveCount(); n++) {
      BezierCurve* c = owner->curve(n);
      const int i = c->selectedIndex(0);
      if (i < 0) continue;
      // If a handle is selected, the selection goes over to its key first, since the boxes stand
      // for the key's position and not for a handle's.
      if (c->point(i).selectedPart != 1) c->setSelection(i, 1);
      const BezierPoint& k = c->point(i);
      const float x = id == 4096 ? typed : k.x, y = id == 4096 ? k.y : typed;
      c->moveSelectionTo(x, y, false, owner->endsMovable != 0, owner->freeEnds != 0);
    }
  }
  owner->notify(BezierControl::changedEdited);
  owner->invalidate(nullptr, 0);
  return 0;
}

// ---- The control.

BezierControl::BezierControl() {
  setClassName("VUZ:BEZIERCONTROL");
  currentSnapshot().selectedCurve = -1;
  setMaxSteps(5);
  restoreDefaultLook();
}

BezierControl::~BezierControl() { releasePaintBuffer(); }

// Resets colours, line widths and the editing switches. The constructor and a restarting
// resetCurves share it, so a new switch that needs a default belongs here.
void BezierControl::restoreDefaultLook() {
  gridColor = 0xC8C8C8, gridWidth = 1;
  majorGridColor = 0xC8C8C8, majorGridWidth = 2;
  xGridColor = 0xC8C8C8, xGridWidth = 2;
  yLabelColor = xLabelColor = 0x000000;
  snapToGrid = 1, showGrid = 1, showAllHandles = 0, endsMovable = 1, freeEnds = 1;
}

BezierControlCB* BezierControl::setCallback(BezierControlCB* cb) {
  BezierControlCB* previous = callback;
  callback = cb;
  return previous;
}

// The calls in this code come after the lock guard's scope has ended, so a callback does not run
// inside the lock taken for the edit. Keep that order when adding an edit.
void BezierControl::notify(int code) {
  if (callback) callback->curvesChanged(code, 0, 0, 0);
}

// Answers 1 when no native window came into being, 0 on success. The rectangles are laid out
// before the fit, which divides by the plot's size, and the window is shown once its view is
// ready.
int BezierControl::create(GUIHandler* h, QX_GUI::GenWnd* parent, std::uint32_t style, int x, int y, int width,
                          int height, const char* name) {
  handlerGiven = h;
  createNative(h, parent, name ? name : "", style, 0, 0, x, y, width, height);
  if (!getNativeWindow()) return 1;
  layout();
  fitToCurves();
  show(0);
  return 0;
}

// Derives the plot area as left, top, right, bottom, leaving room for the labels and the
// coordinate boxes. A 500 by 400 window gets a plot from x = 35 to 495 with its bottom at 370, and
// an overlay strip from y = 360 to 400. The view mappings are not touched, so a fit or setView has
// to follow.
void BezierControl::layout() {
  int w = 0, h = 0;
  getSize(&w, &h);
  clientRect = {0, 0, w, h};
  plotRect[0] = 35;
  plotRect[1] = metrics().itemSize() + metrics().spacingY() + 20;
  plotRect[2] = w - 5;
  plotRect[3] = h - 30;
  overlayRect[0] = 0, overlayRect[1] = h - 40, overlayRect[2] = w, overlayRect[3] = h;
}

// Makes the box between two corners, given in either order, the visible range. Returns false and
// leaves the old view in place when one pixel would stand for less than 1e-5 or more than 10 units
// on either axis; a box without width or height is refused this way too.
bool BezierControl::setView(const float a[2], const float b[2]) {
  const float lo[2] = {std::min(a[0], b[0]), std::min(a[1], b[1])};
  const float hi[2] = {std::max(a[0], b[0]), std::max(a[1], b[1])};
  const float left = float(plotRect[0]), right = float(plotRect[2]);
  const float top = float(plotRect[1]), bottom = float(plotRect[3]);
  const float sx = (hi[0] - lo[0]) / (right - left);
  // Negative in a normal plot, because pixel rows grow downwards while values grow upwards. The
  // limits below therefore use the absolute values.
  const float sy = (hi[1] - lo[1]) / (top - bottom);
  const float ux = std::fabs(sx), uy = std::fabs(sy);
  // Written so that not-a-number (an empty plot) is refused too.
  if (!(ux >= 1e-5f && uy >= 1e-5f && ux <= 10.0f && uy <= 10.0f)) return false;
  {
    Held guard(lock);
    BezierSnapshot& s = currentSnapshot();
    // The value maps go from pixels to curve units and the pixel maps go back, so each pair must
    // be set together. For values 0 to 1 over pixels 35 to 435 the slopes are 0.0025 and 400.
    s.valueX = {lo[0], hi[0], left, right, sx};
    s.valueY = {lo[1], hi[1], bottom, top, sy};
    s.pixelX = {left, right, lo[0], hi[0], (right - left) / (hi[0] - lo[0])};
    s.pixelY = {bottom, top, lo[1], hi[1], (top - bottom) / (hi[1] - lo[1])};
    // Gives picking a reach of 6 pixels on both axes although their scales differ. With ux =
    // 0.0025 and uy = 0.005 the radius is 0.015 and the scales are 1 and 0.5: six pixels upwards
    // are 0.03 units, and 0.03 * 0.5 is 0.015 again.
    const float m = std::min(ux, uy);
    for (auto& c : s.curves) {
      c->setPickParameters(6.0f * m, m / ux, m / uy);
      // Asks for one table sample per pixel column over the visible range, so the table's
      // resolution follows the zoom.
      c->setTableRange(ux, lo[0], hi[0]);
    }
  }
  return true;
}

// Shows the union of the curves' bounding boxes. Without curves the view stays as it is.
void BezierControl::fitToCurves() {
  if (curveCount() == 0) return;
  float lo[2] = {0, 0}, hi[2] = {0, 0};
  for (int n = 0; n < curveCount(); n++) {
    float a[2], b[2];
    curve(n)->boundingBox(a, b);
    if (n == 0) {
      lo[0] = a[0], lo[1] = a[1], hi[0] = b[0], hi[1] = b[1];
    } else {
      lo[0] = std::min(lo[0], a[0]), lo[1] = std::min(lo[1], a[1]);
      hi[0] = std::max(hi[0], b[0]), hi[1] = std::max(hi[1], b[1]);
    }
  }
  // Raises the top until the height equals the width when the box is wider than tall. A flat curve
  // with x from 0 to 1 and y at 0 gets the range 0 to 1 in y; with no height setView would refuse
  // it. A box taller than wide is left alone.
  if (std::fabs(hi[0] - lo[0]) > std::fabs(hi[1] - lo[1])) hi[1] = lo[1] + (hi[0] - lo[0]);
  setView(lo, hi);
}

void BezierControl::fitAll() { fitToCurves(); }

// Shifts the visible range by a pixel distance, keeping its width and height. At 0.0025 units a
// pixel, dx = -50 turns the range 0 to 1 into -0.125 to 0.875. Since the y slope is negative, a
// negative dy moves the range up.
void BezierControl::panBy(int dx, int dy) {
  Held guard(lock);
  BezierSnapshot& s = currentSnapshot();
  const float mx = float(dx) * s.valueX.slope, my = float(dy) * s.valueY.slope;
  s.valueX.out0 += mx, s.valueX.out1 += mx;
  s.valueY.out0 += my, s.valueY.out1 += my;
  s.valueX.slope = (s.valueX.out1 - s.valueX.out0) / (s.valueX.in1 - s.valueX.in0);
  s.valueY.slope = (s.valueY.out1 - s.valueY.out0) / (s.valueY.in1 - s.valueY.in0);
  // The inverse maps are rebuilt from the shifted ones by swapping the in and out ends; left as
  // they were, drawing and picking would disagree.
  s.pixelX = {s.valueX.in0, s.valueX.in1, s.valueX.out0, s.valueX.out1,
              (s.valueX.in1 - s.valueX.in0) / (s.valueX.out1 - s.valueX.out0)};
  s.pixelY = {s.valueY.in0, s.valueY.in1, s.valueY.out0, s.valueY.out1,
              (s.valueY.in1 - s.valueY.in0) / (s.valueY.out1 - s.valueY.out0)};
}

// With restart the look and the whole history go back to the start; otherwise the reset state is
// restored and the look is kept. The guard ends before the fit, whose setView enters the lock
// itself.
void BezierControl::resetCurves(bool restart) {
  {
    Held guard(lock);
    if (restart) {
      restoreDefaultLook();
      restartFromResetState();
    } else {
      restoreResetState();
    }
  }
  layout();
  fitToCurves();
}

int BezierControl::addCurve() {
  const int index = BezierBaseControl::addCurve();
  // Refits for the first shown curve alone, so adding further ones does not disturb the user's
  // zoom.
  if (index == 0) fitToCurves();
  return index;
}

bool BezierControl::readBezierFile(PStream& s) {
  if (!BezierBaseControl::readBezierFile(s)) return false;
  fitToCurves();
  return true;
}

bool BezierControl::readAcvFile(PStream& s) {
  if (!BezierBaseControl::readAcvFile(s)) return false;
  fitToCurves();
  return true;
}

const char* BezierControl::fileFilter() const { return kFilter; }

// ---- Grid.

BezierControl::Grid BezierControl::gridFor(float nearValue, float farValue) {
  Grid g;
  const float r = std::fabs(farValue - nearValue);
  // Zero, infinite and not-a-number ranges leave here with the grid as constructed; the loops
  // below would not end properly on them. Callers test the step before using a grid.
  if (!(r > 0.0f) || !std::isfinite(r)) return g;
  float step = 1.0f;
  while (r / step > 2.0f) step *= 10.0f;
  while (static_cast<int>(r / step) < 2) step /= 10.0f;
  g.step = step;
  // The cast cuts towards zero, so the first tick can lie just outside a positive range. For 5 to
  // 35 the step is 10, the first tick 0 and the last 30, giving 3 + 2 = 5 ticks from 0 to 40;
  // paint skips the ones outside the plot.
  g.first = static_cast<float>(static_cast<long long>(nearValue / step)) * step;
  const float last = static_cast<float>(static_cast<long long>(farValue / step)) * step;
  g.ticks = static_cast<int>((last - g.first) / step) + 2;
  if (g.ticks < 0) g.ticks = 0;
  return g;
}

const char* BezierControl::labelFormat(float step) {
  if (step >= 1.0f) return "%.0f";
  if (step >= 0.1f) return "%.1f";
  if (step >= 0.01f) return "%.2f";
  return "%.3f";
}

// Pulls cx to the nearest vertical grid line when it is within snapTolerance pixels, and sets px
// to that line's pixel. Neither changes when false is returned. With first = 0, step = 0.1 and cx
// = 0.27 the nearest line is floor(2.7 + 0.5) = 3, at 0.3; at 0.005 units a pixel it is 6 pixels
// away.
bool BezierControl::snapX(int& px, float& cx) {
  const BezierSnapshot& s = currentSnapshot();
  const Grid g = gridFor(s.valueX.map(float(plotRect[0])), s.valueX.map(float(plotRect[2])));
  if (g.step <= 0.0f) return false;
  const float n = std::floor((cx - g.first) / g.step + 0.5f);
  const float line = g.first + n * g.step;
  if (!(std::fabs(cx - line) < float(snapTolerance) * std::fabs(s.valueX.slope))) return false;
  cx = line;
  px = static_cast<int>(s.pixelX.map(line));
  return true;
}

// ---- Picking.

BezierCurve* BezierControl::keyAt(int x, int y, bool handles, int* index) {
  const float cx = toCurveX(float(x)), cy = toCurveY(float(y));
  const int sel = currentSnapshot().selectedCurve;
  auto tryCurve = [&](int n) -> BezierCurve* {
    BezierCurve* c = curve(n);
    if (!c) return nullptr;
    const int i = c->pick(cx, cy, handles, showAllHandles != 0);
    if (i < 0) return nullptr;
    if (index) *index = i;
    return c;
  };
  if (sel >= 0 && sel < curveCount())
    if (BezierCurve* c = tryCurve(sel)) return c;
  for (int n = 0; n < curveCount(); n++)
    if (BezierCurve* c = tryCurve(n)) return c;
  return nullptr;
}

BezierCurve* BezierControl::findCurveAt(int x, int y, float point[2]) {
  // The search fills the curves' sampling tables, which a correction pass
  // copies: under the curve lock.
  Held guard(lock);
  const float px = toCurveX(float(x)), py = toCurveY(float(y));
  const int sel = currentSnapshot().selectedCurve;
  auto tryCurve = [&](int n) -> BezierCurve* {
    BezierCurve* c = curve(n);
    if (!c) return nullptr;
    // closestCurvePoint takes its arguments in and out, so each curve starts from a fresh copy of
    // the mouse position.
    float qx = px, qy = py;
    if (!c->closestCurvePoint(qx, qy)) return nullptr;
    if (point) point[0] = qx, point[1] = qy;
    return c;
  };
  if (sel >= 0 && sel < curveCount())
    if (BezierCurve* c = tryCurve(sel)) return c;
  for (int n = 0; n < curveCount(); n++)
    if (BezierCurve* c = tryCurve(n)) return c;
  return nullptr;
}

// Makes the key or handle under the mouse the sole selection and its curve the selected one. A
// miss clears the selection of the shown curves and returns false, which the press handler takes
// as the start of a selection box.
bool BezierControl::selectAt(int x, int y, bool handles) {
  int index = -1;
  BezierCurve* hit = keyAt(x, y, handles, &index);
  Held guard(lock);
  if (!hit) {
    for (int n = 0; n < curveCount(); n++) curve(n)->deselectAll();
    return false;
  }
  for (int n = 0; n < curveCount(); n++)
    if (curve(n) == hit) currentSnapshot().selectedCurve = n;
  for (int n = 0; n < curveCount(); n++) curve(n)->deselectAll();
  const BezierPoint& k = hit->point(index);
  // A free key has no handles to grab, so it is selected as a key even when handles were asked
  // for.
  if (handles && k.type != 0) {
    // An inner key, or an end key with freeEnds, offers both handles: the one nearer to the mouse
    // wins and a tie goes to the out-handle. Otherwise the first key has its out-handle alone and
    // the last its in-handle, the sides that face the curve.
    const bool inner = index > 0 && index < hit->count() - 1;
    int part;
    if (inner || freeEnds) {
      const float cx = toCurveX(float(x)), cy = toCurveY(float(y));
      const float ix = k.x + k.inHandle[0] - cx, iy = k.y + k.inHandle[1] - cy;
      const float ox = k.x + k.outHandle[0] - cx, oy = k.y + k.outHandle[1] - cy;
      part = ix * ix + iy * iy < ox * ox + oy * oy ? 2 : 3;
    } else {
      part = index == 0 ? 3 : 2;
    }
    hit->setSelection(index, part);
    handleGrabbed = 1;
  } else {
    hit->setSelection(index, 1);
    handleGrabbed = 0;
  }
  return true;
}

// Reports the position of the first shown curve's lone selected key. Curves with none or several
// selected are passed over; x and y may be null.
bool BezierControl::anyCurveHasOneSelected(float* x, float* y) {
  for (int n = 0; n < curveCount(); n++) {
    BezierCurve* c = curve(n);
    if (c->selectedCount() == 1) {
      const BezierPoint& k = c->point(c->selectedIndex(0));
      if (x) *x = k.x;
      if (y) *y = k.y;
      return true;
    }
  }
  return false;
}

// Recomputes the handles of the selected keys by switching each through Bezier and Bezier-smooth
// and back, as many times as rounds says.
void BezierControl::resetTangents(int rounds) {
  Held guard(lock);
  for (int r = 0; r < rounds; r++)
    for (int n = curveCount() - 1; n >= 0; n--) {
      BezierCurve* c = curve(n);
      for (int s = c->selectedCount() - 1; s >= 0; s--) {
        const int i = c->selectedIndex(s);
        // Read before the first switch; afterwards the key would report 2 and its own type would
        // be lost.
        const int type = c->point(i).type;
        c->setType(i, 1, true, true);
        c->setType(i, 2, true, true);
        c->setType(i, type, true, freeEnds != 0);
      }
    }
}

void BezierControl::removeSelected() {
  Held guard(lock);
  for (int n = 0; n < curveCount(); n++) {
    BezierCurve* c = curve(n);
    // removePoint deselects an end key instead of removing it: the count
    // falls every round.
    while (c->selectedCount() > 0) c->removePoint(c->selectedIndex(0), true);
  }
}

// ---- Mouse.

int BezierControl::onLButtonDown(int x, int y, int ctrl, int shift) {
  showAndFocus();
  captureMouse();
  leftDown = 1;
  pressX = mouseX = x, pressY = mouseY = y;
  pressValueX = toCurveX(float(x)), pressValueY = toCurveY(float(y));
  int keyIndex = -1;
  BezierCurve* key = keyAt(x, y, false, &keyIndex);
  // Anchors a drag at the key itself, not at the spot clicked. For a key at 0.50 pressed at 0.51
  // and dragged to 0.60 the delta is 0.10, so the key lands on 0.60; measured from the click it
  // would end at 0.59 and miss a snapped grid line.
  if (key) pressValueX = key->point(keyIndex).x, pressValueY = key->point(keyIndex).y;
  // The undo step for a drag waits for the first mouse move, so a plain click adds no move step.
  boxSelecting = 0, dragging = 1, moveStepPending = 1;
  bool removed = false;
  if (keyAt(x, y, true, nullptr)) {
    // Recorded first, so that undo brings back the old selection. If nothing gets selected the
    // step is dropped again, which keeps empty steps out of the history.
    recordStep("Select tangent");
    if (!selectAt(x, y, true)) {
      dropCurrentStep();
      boxSelecting = 1;
    }
  } else if (key && shift && !ctrl) {
    recordStep("Remove selected points");
    removeSelected();
    dragging = 0;
    notify(changedRemoved);
    removed = true;
  } else {
    auto showPress = [&] {
      if (!pointCoords) return;
      pointCoords->show(toCurveX(float(x)), toCurveY(float(y)));
      if (anyCurveHasOneSelected()) pointCoords->enableBoxes(1);
    };
    // Pressing a key that is already selected leaves the selection alone, which is what lets
    // several keys be dragged together. The test must stay before recordStep, because key points
    // into the step that was current until then.
    if (key && key->point(keyIndex).selectedPart == 1) {
      showPress();
    } else {
      recordStep("Select point");
      if (!selectAt(x, y, false)) {
        dropCurrentStep();
        boxSelecting = 1;
      } else {
        showPress();
      }
    }
  }
  if (!removed && ctrl && !shift) {
    recordStep("Insert point");
    float p[2];
    // Searched after recordStep, so the curve found belongs to the new step and the insertion
    // leaves the previous one as it was for undo.
    if (BezierCurve* c = findCurveAt(x, y, p)) {
      {
        Held guard(lock);
        c->insertPoint(p[0], p[1], 2, true, true);
      }
      notify(changedInserted);
    } else {
      dropCurrentStep();
    }
  }
  bool someSelected = false;
  for (int n = 0; n < curveCount(); n++) someSelected = someSelected || anySelected(*curve(n));
  // The high bit of GetKeyState says that the key is down. The drag is cancelled so that the next
  // move does not shift the keys just reset.
  if ((GetKeyState(kVirtualAlt) & 0x8000) && someSelected) {
    recordStep("Reset tangents");
    resetTangents(100);
    notify(changedEdited);
    boxSelecting = 0, dragging = 0;
  }
  invalidate(nullptr, 0);
  return 0;
}

// Handles one mode at a time: panning first, then the selection box, then a drag, and finally the
// hover cursor. The box comes before the drag because a press on empty space sets both flags.
int BezierControl::onMouseMove(int x, int y, int, int shift) {
  mouseX = x, mouseY = y;
  if (panning) {
    // The distance is old minus new, so the range moves against the mouse and the curves stay
    // under it. The reference point then advances, since panBy adds up from call to call.
    panBy(panX - x, panY - y);
    panX = x, panY = y;
    invalidate(nullptr, 0);
    setCursor(4);
    return 0;
  }
  if (boxSelecting) {
    const float ax = toCurveX(float(pressX)), ay = toCurveY(float(pressY));
    const float bx = toCurveX(float(x)), by = toCurveY(float(y));
    const float lo[2] = {std::min(ax, bx), std::min(ay, by)}, hi[2] = {std::max(ax, bx), std::max(ay, by)};
    Held guard(lock);
    for (int n = 0; n < curveCount(); n++) {
      BezierCurve* c = curve(n);
      // Selects anew on each move with the others cleared, so keys drop out again when the box
      // shrinks.
      c->selectInBox(lo, hi, true);
      if (!pointCoords) continue;
      if (c->selectedCount() == 1) {
        const BezierPoint& k = c->point(c->selectedIndex(0));
        pointCoords->enableBoxes(1);
        pointCoords->show(k.x, k.y);
      } else {
        pointCoords->enableBoxes(0);
      }
    }
    handleGrabbed = 0;
    invalidate(nullptr, 0);
    return 0;
  }
  if (dragging) {
    if (moveStepPending) {
      setCursor(5);
      recordStep("Move selected points");
      moveStepPending = 0;
    }
    // Goes back to the state before the drag and applies the whole distance since the press. Moves
    // from 0.5 to 0.6 and on to 0.7 give deltas of 0.1 and 0.2, ending at 0.7; applied on top of
    // each other they would end at 0.8. It also keeps clamping along the way from sticking.
    restorePreviousStep();
    float cx = toCurveX(float(x)), cy = toCurveY(float(y));
    // Keys snap to the grid, handles do not. The y axis follows the same rounding and tolerance as
    // snapX.
    if (snapToGrid && !handleGrabbed) {
      int px = x;
      snapX(px, cx);
      const BezierSnapshot& s = currentSnapshot();
      const Grid g = gridFor(s.valueY.map(float(plotRect[3])), s.valueY.map(float(plotRect[1])));
      if (g.step > 0.0f) {
        const float n = std::floor((cy - g.first) / g.step + 0.5f);
        const float line = g.first + n * g.step;
        if (std::fabs(cy - line) < float(snapTolerance) * std::fabs(s.valueY.slope)) {
          cy = line;
          mouseY = static_cast<int>(s.pixelY.map(line));
        }
      }
    }
    const float delta[2] = {cx - pressValueX, cy - pressValueY};
    {
      Held guard(lock);
      for (int n = 0; n < curveCount(); n++) {
        BezierCurve* c = curve(n);
        // Shift during the drag turns off proportional handle movement.
        c->moveSelectionBy(delta, !shift, false, endsMovable != 0, freeEnds != 0);
        if (pointCoords && c->selectedCount() > 0) {
          const BezierPoint& k = c->point(c->selectedIndex(0));
          pointCoords->show(k.x, k.y);
        }
      }
    }
    notify(changedEdited);
    invalidate(nullptr, 0);
  } else if (keyAt(x, y, false, nullptr) || keyAt(x, y, true, nullptr)) {
    setCursor(5);
  } else if (findCurveAt(x, y, nullptr)) {
    setCursor(3);
  } else {
    setCursor(0);
  }
  mouseValueX = toCurveX(float(x)), mouseValueY = toCurveY(float(y));
  if (xyInfo) {
    xyInfo->valueX = mouseValueX, xyInfo->valueY = mouseValueY;
    xyInfo->invalidate(nullptr, 0);
  }
  return 0;
}

int BezierControl::onLButtonUp(int x, int y, int ctrl, int) {
  setCursor(0);
  // Releases the mouse for a press seen here alone, so a stray button-up does not end a capture
  // taken for panning.
  if (leftDown) releaseMouse();
  leftDown = 0;
  mouseX = x, mouseY = y;
  dragging = 0;
  if (boxSelecting) {
    boxSelecting = 0;
    // Ctrl at release turns the box into a zoom. A Ctrl-click without movement gives a box of no
    // size, which setView refuses, so the view stays.
    if (ctrl) {
      const float a[2] = {toCurveX(float(x)), toCurveY(float(y))};
      const float b[2] = {toCurveX(float(pressX)), toCurveY(float(pressY))};
      setView(a, b);
    }
    invalidate(nullptr, 0);
  }
  return 0;
}

int BezierControl::onMButtonDown(int x, int y, int, int) {
  panning = 1;
  showAndFocus();
  captureMouse();
  setCursor(4);
  panX = x, panY = y;
  return 0;
}

int BezierControl::onMButtonUp(int, int, int, int) {
  if (panning) {
    releaseMouse();
    panning = 0;
    setCursor(0);
  }
  return 0;
}

// Halves the distance from the mouse to each edge, or extends it by half, which keeps the value
// under the mouse in place. In the range 0 to 1 with the mouse at 0.25, zooming in gives 0.125 to
// 0.625 and the mouse is still a quarter of the way in. One step in and one out does not restore
// the range: 0.5 * 1.5 is 0.75.
int BezierControl::onMouseWheel(int rotation, int x, int y) {
  const BezierSnapshot& s = currentSnapshot();
  const float mx = toCurveX(float(x)), my = toCurveY(float(y));
  float x0 = s.valueX.out0, x1 = s.valueX.out1, y0 = s.valueY.out0, y1 = s.valueY.out1;
  const float sign = rotation >= 1 ? 1.0f : -1.0f;
  x0 += sign * std::fabs(mx - x0) / 2.0f, x1 -= sign * std::fabs(x1 - mx) / 2.0f;
  y0 += sign * std::fabs(my - y0) / 2.0f, y1 -= sign * std::fabs(y1 - my) / 2.0f;
  const float a[2] = {x0, y0}, b[2] = {x1, y1};
  setView(a, b);
  invalidate(nullptr, 0);
  return 0;
}

void BezierControl::showMenu(QX_GUI::Menu* menu, int x, int y) { popupMenu(menu, x, y); }

// Offers the key commands over a key and the view, history and file commands elsewhere. A drag or
// box in progress ends here, so moves after the menu edit nothing.
int BezierControl::onRButtonDown(int x, int y, int, int) {
  dragging = 0, boxSelecting = 0;
  showAndFocus();
  mouseX = x, mouseY = y;
  int index = -1;
  BezierCurve* key = keyAt(x, y, false, &index);
  QX_GUI::Menu* menu = makeMenu();
  if (!menu) return 0;
  if (key) {
    // An unselected key becomes the sole selection first, because the menu's commands act on
    // selected keys. A key already selected keeps its companions. selectAt records no step, so key
    // remains valid below.
    if (key->point(index).selectedPart == 0) {
      selectAt(x, y, false);
      invalidate(nullptr, 0);
    }
    const BezierPoint& k = key->point(index);
    // End keys cannot be removed, and they can be Bezier-smooth with freeEnds alone, so those two
    // items are greyed out to match.
    bool endKey = false;
    for (int n = 0; n < curveCount(); n++) {
      BezierCurve* c = curve(n);
      if (c == key && (index == 0 || index == c->count() - 1)) endKey = true;
    }
    menu->appendItem(cmdFree, "Free", 1, 1);
    menu->appendItem(cmdBezier, "Bezier", 1, 1);
    menu->appendItem(cmdBezierSmooth, "Bezier-smooth", 1, !endKey || freeEnds ? 1 : 0);
    menu->appendSeparator();
    menu->appendItem(cmdResetTangents, "Reset Tangents", 0, k.type != 0 ? 1 : 0);
    menu->appendSeparator();
    menu->appendItem(cmdRemove, "Remove", 0, endKey ? 0 : 1);
    menu->checkItem(cmdFree, k.type == 0);
    menu->checkItem(cmdBezier, k.type == 1);
    menu->checkItem(cmdBezierSmooth, k.type == 2);
    showMenu(menu, int(toPixelX(k.x)) + 5, int(toPixelY(k.y)) + 5);
  } else {
    // A label has at most 127 characters, so with "Undo " before it and the zero after it 133
    // bytes are needed.
    char undo[160], redo[160];
    std::snprintf(undo, sizeof undo, "Undo %s", undoLabel());
    std::snprintf(redo, sizeof redo, "Redo %s", redoLabel());
    menu->appendItem(cmdZoomAll, "Zoom all", 0, 1);
    menu->appendItem(cmdZoomIn, "Zoom in", 0, 0);
    menu->appendItem(cmdZoomOut, "Zoom out", 0, 0);
    menu->appendSeparator();
    menu->appendItem(cmdUndo, undo, 0, stepIndex() > 0 ? 1 : 0);
    menu->appendItem(cmdRedo, redo, 0, redoCount() > 0 ? 1 : 0);
    menu->appendSeparator();
    menu->appendItem(cmdLoad, "Load", 0, 1);
    menu->appendItem(cmdSave, "Save", 0, 1);
    menu->appendItem(cmdReset, "Reset", 0, 1);
    menu->appendSeparator();
    menu->appendItem(cmdSelectInternal, "Select internal only", 0, 1);
    menu->appendItem(cmdSelectAll, "Select all", 0, 1);
    menu->appendSeparator();
    menu->appendItem(cmdSnapToGrid, "Snap to grid", 1, 1);
    menu->checkItem(cmdSnapToGrid, snapToGrid ? 1 : 0);
    menu->appendItem(cmdSettings, "Settings", 0, 0);
    showMenu(menu, x - 20, y - 10);
  }
  dropMenu(menu);
  return 0;
}

// ---- Commands and keys.

int BezierControl::onCommand(int id, int) {
  auto setTypes = [&](int type) {
    Held guard(lock);
    for (int n = 0; n < curveCount(); n++) {
      BezierCurve* c = curve(n);
      for (int s = 0; s < c->selectedCount(); s++) c->setType(c->selectedIndex(s), type, true, freeEnds != 0);
    }
  };
  switch (id) {
    case cmdSave: {
      char name[512] = {};
      if (saveFileDialog(name, sizeof name, "Choose file to save", fileFilter(), 1, nullptr, nullptr, nullptr) &&
          name[0]) {
        std::string file(name);
        // A name with neither extension becomes a .bcurve file, since saveToFile picks the format
        // from the name.
        if (file.find(".bcurve") == std::string::npos && file.find(".acv") == std::string::npos) file += ".bcurve";
        saveToFile(file.c_str());
      }
      break;
    }
    case cmdLoad: {
      char name[512] = {};
      if (openFileDialog(name, sizeof name, "Choose file to load", fileFilter(), 1, nullptr, nullptr, nullptr) &&
          name[0]) {
        // Recorded before loading, so undo leads back to the curves the file replaces.
        recordStep("Load from file");
        loadFromFile(name);
      }
      invalidate(nullptr, 0);
      notify(changedEdited);
      return 0;
    }
    case cmdZoomAll: fitToCurves(); break;
    case cmdUndo:
    case cmdRedo:
      if (id == cmdUndo)
        undo();
      else
        redo();
      invalidate(nullptr, 0);
      notify(changedEdited);
      return 0;
    case cmdSelectAll:
    case cmdSelectInternal: {
      Held guard(lock);
      for (int n = 0; n < curveCount(); n++) {
        BezierCurve* c = curve(n);
        // Sets a selection state on each key, so "internal only" also clears the two ends. A curve
        // with just two keys ends up with nothing selected.
        for (int i = 0; i < c->count(); i++)
          c->setSelection(i, id == cmdSelectAll || (i > 0 && i < c->count() - 1) ? 1 : 0);
      }
      break;
    }
    case cmdReset: {
      Held guard(lock);
      restoreResetState();
    }
      layout();
      fitToCurves();
      invalidate(nullptr, 0);
      notify(changedEdited);
      return 0;
    case cmdSnapToGrid: snapToGrid = !snapToGrid; return 0;
    case cmdFree:
    case cmdBezier:
    case cmdBezierSmooth:
      setTypes(id == cmdFree ? 0 : id == cmdBezier ? 1 : 2);
      invalidate(nullptr, 0);
      notify(changedEdited);
      return 0;
    case cmdRemove:
      removeSelected();
      invalidate(nullptr, 0);
      notify(changedEdited);
      return 0;
    case cmdResetTangents:
      recordStep("Reset tangents");
      resetTangents(20);
      invalidate(nullptr, 0);
      notify(changedEdited);
      return 0;
    default: return -1;
  }
  invalidate(nullptr, 0);
  return 0;
}

// Scales the visible range about its centre: 0.5 turns 0 to 1 into 0.25 to 0.75, and 1.5 turns it
// into -0.25 to 1.25. Past setView's limits nothing changes.
void BezierControl::zoomBy(float factor) {
  const BezierSnapshot& s = currentSnapshot();
  const float cx = (s.valueX.out0 + s.valueX.out1) / 2.0f, cy = (s.valueY.out0 + s.valueY.out1) / 2.0f;
  const float hx = (s.valueX.out1 - s.valueX.out0) / 2.0f * factor;
  const float hy = (s.valueY.out1 - s.valueY.out0) / 2.0f * factor;
  const float a[2] = {cx - hx, cy - hy}, b[2] = {cx + hx, cy + hy};
  setView(a, b);
}

int BezierControl::onKeyDown(int key) {
  switch (key) {
    case keyPlus:
    case keyEquals:
    case 337:
    case 392: zoomBy(0.5f); break;
    case keyMinus:
    case keyUnderscore:
    case 339:
    case 394: zoomBy(1.5f); break;
    case 336:
    case 391: fitToCurves(); break;
    case keyDelete:
      recordStep("Remove selected points");
      removeSelected();
      notify(changedEdited);
      break;
    case keyZ:
    case keyY:
      // Without Ctrl, Z and Y are ordinary keys and go on to the base window. ctrlDown is kept by
      // this handler and onKeyUp.
      if (!ctrlDown) return GenWnd::onKeyDown(key);
      if (key == keyZ)
        undo();
      else
        redo();
      notify(changedEdited);
      break;
    case keyControl: ctrlDown = 1; return 0;
    case keyLeft:
    case 379: panBy(-50, 0); break;
    case keyRight:
    case 381: panBy(50, 0); break;
    case keyUp:
    case 380: panBy(0, -50); break;
    case keyDown:
    case 382: panBy(0, 50); break;
    case keyHome:
    case 378: panBy(-50, -50); break;
    case keyEnd:
    case 387: panBy(-50, 50); break;
    case keyPageUp:
    case 383:
    case 384: panBy(50, -50); break;
    case keyPageDown:
    case 385:
    case 386: panBy(50, 50); break;
    default: return GenWnd::onKeyDown(key);
  }
  invalidate(nullptr, 0);
  return 0;
}

int BezierControl::onKeyUp(int key) {
  if (key != keyControl) return -1;
  setCursor(0);
  ctrlDown = 0;
  return 0;
}

// ---- Files.

bool BezierControl::saveToFile(const char* name) {
  if (!name) return false;
  const std::string file(name);
  PMemStream bytes(4096);
  bytes.open();
  if (file.find(".bcurve") != std::string::npos) {
    if (!writeBezierFile(bytes)) return false;
  } else {
    if (curveCount() == 0) return false;
    BezierCurve* lastCurve = curve(curveCount() - 1);
    if (!lastCurve->canExportAcv()) {
      messageBox("Could not save to Photoshop Curves file. Too many points or points out of the (0,1) range", "Error!",
                 512);
      return false;
    }
    if (!writeAcvFile(bytes)) return false;
  }
  std::string data(static_cast<std::size_t>(bytes.getSize()), '\0');
  bytes.seek(0);
  int got = 0;
  // A short read counts as a failure; otherwise the zero bytes left at the end of data would be
  // saved as if they were part of the file.
  if (!data.empty() &&
      (bytes.read(data.data(), static_cast<int>(data.size()), got) != 0 || got != static_cast<int>(data.size())))
    return false;
  return KUtils::replaceFileContents(file, data.data(), data.size()).empty();
}

// Picks the reader by name and returns its answer. The readers are this class's overrides, so a
// successful load also refits the view; a failed open returns before that.
bool BezierControl::loadFromFile(const char* name) {
  if (!name) return false;
  PFileStream s;
  if (s.openFile(name, KImage::kGenericRead, KImage::kFileShareRead, KImage::kOpenExisting) != 0) return false;
  const bool ok = std::strstr(name, ".bcurve") ? readBezierFile(s) : readAcvFile(s);
  s.close();
  return ok;
}

// ---- Window.

int BezierControl::onCreate() {
  layout();
  xyInfo = new XYInfo;
  xyInfo->textColor = gridColor;
  xyInfo->setBackgroundColour(static_cast<std::int32_t>(backgroundColor));
  xyInfo->createNative(getHandler(), this, "", 24, 0, 0, plotRect[2] - 90, plotRect[1] + 25, 85, 20);
  xyInfo->setBackgroundColour(static_cast<std::int32_t>(backgroundColor));
  pointCoords = new ControlPointCoords(this);
  pointCoords->createNative(getHandler(), this, "", 24, 0, 0, clientRect.x + 5, plotRect[1] + 25, 85, 20);
  pointCoords->setBackgroundColour(static_cast<std::int32_t>(backgroundColor));
  pointCoords->enableBoxes(0);
  return -1;
}

// Drops the buffer, which has the old size, then recomputes the rectangles before refitting. The
// refit replaces the user's zoom and pan on each resize.
int BezierControl::onSize(int width, int) {
  releasePaintBuffer();
  const int item = metrics().itemSize();
  if (pointCoords) pointCoords->setRect(0, 0, width / 2, item);
  if (xyInfo) xyInfo->setRect(width / 2, 0, width / 2, item);
  layout();
  fitToCurves();
  invalidate(nullptr, 0);
  return -1;
}

// Gives the off-screen buffer back through the handler if there is one and deletes it otherwise.
// Calling it again is harmless, as the pointer is cleared.
void BezierControl::releasePaintBuffer() {
  if (paintBuffer) {
    if (GUIHandler* h = getHandler())
      h->endPaint(paintBuffer);
    else
      delete paintBuffer;
  }
  paintBuffer = nullptr;
}

// Clears the child pointers without deleting the children here; later mouse moves and resizes then
// skip them through their null tests.
void BezierControl::onNativeDestroyed() {
  releasePaintBuffer();
  xyInfo = nullptr;
  pointCoords = nullptr;
}

// Draws the part of one piece that lies in the plot as straight lines of 5 pixels. From 100 to 112
// they end at 105, 110 and 112, the last going to the exact end given.
void BezierControl::drawPiece(QX_GUI::PaintStruct* ctx, BezierCurve& c, float ax, float ay, float bx, float by) {
  if (bx < ax) return;
  const float left = float(plotRect[0]), right = float(plotRect[2]);
  // An end outside the plot moves to the border and takes the curve's height there. If the piece
  // lies wholly outside, this puts the ends in the wrong order and the next test drops it: 10 to
  // 20 with the border at 35 becomes 35 to 20.
  if (ax < left) ax = left, ay = toPixelY(c.evalCached(toCurveX(left)));
  if (bx > right) bx = right, by = toPixelY(c.evalCached(toCurveX(right)));
  if (bx < ax) return;
  int px = static_cast<int>(ax), py = static_cast<int>(ay);
  for (float vx = ax + 5.0f; vx < bx; vx += 5.0f) {
    const int qx = static_cast<int>(vx), qy = static_cast<int>(toPixelY(c.evalCached(toCurveX(vx))));
    ctx->drawLine(px, py, qx, qy);
    px = qx, py = qy;
  }
  ctx->drawLine(px, py, static_cast<int>(bx), static_cast<int>(by));
}

void BezierControl::drawCurve(QX_GUI::PaintStruct* ctx, BezierCurve& c) {
  if (c.count() < 2) return;
  ctx->setPen(static_cast<std::int32_t>(c.lineColor), static_cast<int>(c.lineWidth));
  const float left = float(plotRect[0]), right = float(plotRect[2]);
  const BezierPoint& first = c.point(0);
  const BezierPoint& lastKey = c.point(c.count() - 1);
  // Besides the segments between keys, the curve is drawn from the left border to the first key
  // and from the last key to the right border. When that key is beyond the border, drawPiece
  // returns at once.
  drawPiece(ctx, c, left, toPixelY(c.evalCached(toCurveX(left))), toPixelX(first.x), toPixelY(first.y));
  for (int i = 0; i + 1 < c.count(); i++) {
    const BezierPoint& a = c.point(i);
    const BezierPoint& b = c.point(i + 1);
    drawPiece(ctx, c, toPixelX(a.x), toPixelY(a.y), toPixelX(b.x), toPixelY(b.y));
  }
  drawPiece(ctx, c, toPixelX(lastKey.x), toPixelY(lastKey.y), right, toPixelY(c.evalCached(toCurveX(right))));
}

void BezierControl::drawKeys(QX_GUI::PaintStruct* ctx, BezierCurve& c) {
  for (int i = 0; i < c.count(); i++) {
    const BezierPoint& k = c.point(i);
    const int x = static_cast<int>(toPixelX(k.x)), y = static_cast<int>(toPixelY(k.y));
    // An unselected key is a plain black square unless showAllHandles is on; the others get
    // handles as well and turn white when selected.
    if (k.selectedPart == 0 && !showAllHandles) {
      ctx->setBrush(0x000000);
      ctx->setPen(0x000000, 1);
      ctx->drawRectCorners(x - 3, y - 3, x + 3, y + 3);
      continue;
    }
    const std::int32_t fill = k.selectedPart != 0 ? 0xFFFFFF : 0x000000;
    if (k.type != 0) {
      // Handles are stored as offsets from the key, hence the sums. The key's square comes after
      // them, so it covers the ends of their lines.
      for (const float* hnd : {k.inHandle, k.outHandle}) {
        const int hx = static_cast<int>(toPixelX(k.x + hnd[0])), hy = static_cast<int>(toPixelY(k.y + hnd[1]));
        ctx->setPen(static_cast<std::int32_t>(handleLineColor), 1);
        ctx->drawLine(hx, hy, x, y);
        ctx->setPen(static_cast<std::int32_t>(handleColor), 1);
        ctx->setBrush(fill);
        ctx->drawCircle(hx, hy, 3);
      }
    }
    ctx->setBrush(fill);
    ctx->setPen(0x000000, 1);
    ctx->drawRectCorners(x - 3, y - 3, x + 3, y + 3);
  }
}

// Draws background, grid, labels, curves and keys into a buffer kept between calls, then copies it
// to the window in one go, which avoids flicker. Without a buffer it draws to the window directly.
int BezierControl::paint(QX_GUI::PaintStruct* window) {
  if (!window) return -1;
  int w = 0, h = 0;
  getSize(&w, &h);
  if (w <= 0 || h <= 0) return -1;
  if (paintBuffer && (bufferWidth != w || bufferHeight != h)) releasePaintBuffer();
  if (!paintBuffer) {
    paintBuffer = beginOffscreenPaint(w, h);
    bufferWidth = w, bufferHeight = h;
  }
  QX_GUI::PaintStruct* ctx = paintBuffer ? paintBuffer : window;
  const std::int32_t bg = static_cast<std::int32_t>(backgroundColor);
  ctx->setBrush(bg);
  ctx->setPen(bg, 1);
  ctx->drawRect(-1, -1, w + 1, h + 1);

  // Held to the end of the function, so beforeDrawCurve and drawOverlay run with the lock taken.
  // It covers the table filling in evalCached as well as the reads.
  Held guard(lock);
  const BezierSnapshot& s = currentSnapshot();
  const float left = float(plotRect[0]), right = float(plotRect[2]);
  const float top = float(plotRect[1]), bottom = float(plotRect[3]);
  const Grid gx = gridFor(s.valueX.map(left), s.valueX.map(right));
  const Grid gy = gridFor(s.valueY.map(bottom), s.valueY.map(top));
  QX_GUI::FontDesc font;
  getDefaultFont(0, &font);
  font.pointSize = metrics().fontSize(1);
  ctx->setFont(font);
  ctx->setTextBackground(-1);
  ctx->setTextColour(static_cast<std::int32_t>(xLabelColor));
  const int pad = static_cast<int>(2.0f * metrics().uiScale());
  char text[64];
  if (gx.step > 0.0f) {
    std::snprintf(text, sizeof text, labelFormat(gx.step), 1.0);
    int lw = 0, lh = 0;
    ctx->getTextExtent(text, &lw, &lh);
    lh += pad;
    for (int i = 0; i < gx.ticks; i++) {
      const float v = gx.first + float(i) * gx.step;
      const float px = s.pixelX.map(v);
      if (px < left || px > right) continue;
      std::snprintf(text, sizeof text, labelFormat(gx.step), double(v));
      ctx->drawText(static_cast<int>(px) - lh, plotRect[3] + 5, text, 0, nullptr);
      if (showGrid) {
        ctx->setPen(static_cast<std::int32_t>(xGridColor), static_cast<int>(xGridWidth));
        ctx->drawLine(static_cast<int>(px), plotRect[1], static_cast<int>(px), plotRect[3]);
      }
    }
  }
  if (gy.step > 0.0f) {
    std::snprintf(text, sizeof text, labelFormat(gy.step), 1.0);
    int lw = 0, lh = 0;
    ctx->getTextExtent(text, &lw, &lh);
    lw += pad;
    ctx->setTextColour(static_cast<std::int32_t>(yLabelColor));
    for (int i = 0; i < gy.ticks; i++) {
      const float v = gy.first + float(i) * gy.step;
      const float py = s.pixelY.map(v);
      if (py < top || py > bottom) continue;
      if (showGrid) {
        // Rounds to the line's number, because adding up float steps may land just below it. With
        // a step of 0.1, the line at 1.0 is number 10 and gets the major pen, while 0.5 is number
        // 5 and gets the minor one.
        const long long n = static_cast<long long>(std::floor(v / gy.step + 0.5f));
        if (n % 10 == 0)
          ctx->setPen(static_cast<std::int32_t>(majorGridColor), static_cast<int>(majorGridWidth));
        else
          ctx->setPen(static_cast<std::int32_t>(gridColor), static_cast<int>(gridWidth));
        ctx->drawLine(plotRect[0], static_cast<int>(py), plotRect[2], static_cast<int>(py));
      }
      std::snprintf(text, sizeof text, labelFormat(gy.step), double(v));
      ctx->drawText(plotRect[0] - lw, static_cast<int>(py) - 8, text, 0, nullptr);
    }
  }
  for (int n = 0; n < curveCount(); n++) {
    beforeDrawCurve(n);
    drawCurve(ctx, *curve(n));
  }
  // A second pass after the curves, so that no curve is drawn over another one's keys.
  for (int n = 0; n < curveCount(); n++) drawKeys(ctx, *curve(n));
  drawOverlay(ctx, overlayRect[0], overlayRect[1], overlayRect[2] - overlayRect[0], overlayRect[3] - overlayRect[1]);
  if (paintBuffer) window->blitFrom(paintBuffer);
  return 0;
}
