// The curve area: an adaptive grid, axes and the curve rendered into an RGB
// buffer with anti-aliased lines, points and labels drawn on top; mouse,
// wheel, key and menu editing of its curve.
#include <win32/windowtree.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "gridcurves/curvecontrol.h"

namespace QX_GUI {

namespace {
// onCommand accepts the whole range from menuAdd to menuSmoothBezier and treats the last four as
// point kinds, so a new id needs a place inside that range and its own case.
constexpr int menuAdd = 10000, menuFit = 10001, menuDelete = 10002, menuSelectAll = 10003, menuLinear = 10004,
              menuSpline = 10005, menuFreeBezier = 10006, menuSmoothBezier = 10007;

unsigned char channel(std::uint32_t c, int i) { return static_cast<unsigned char>(c >> (16 - 8 * i)); }

bool inBand(float f) { return (f >= 0 && f <= 0.05f) || (f >= 0.95f && f <= 1); }

// s, the extent of the view, picks the unit, not the value: in a view 5000 wide the value 500 is
// written 0.5K.
std::string formatLabel(double value, double s) {
  char text[64];
  if (s >= 1000000)
    std::snprintf(text, sizeof text, "%.1fM", value / 1000000);
  else if (s >= 1000)
    std::snprintf(text, sizeof text, "%.1fK", value / 1000);
  else
    std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The curve area's rectangle on the screen, for confining the cursor.
void confineTo(GenWnd* w, int width, int height) {
  int x = 0, y = 0;
  w->clientToScreen(&x, &y);
  const RECT r{x, y, x + width, y + height};
  // The clip holds for the whole desktop until it is lifted, which onLButtonUp does before its
  // other work.
  ClipCursor(&r);
}
}  // namespace

TorvinMulticurveEditor::TorvinMulticurveEditor(TorvinCurveControl* o) : owner(o) { setClassName("DiagramCurve"); }

TorvinMulticurveEditor::~TorvinMulticurveEditor() { releaseMemory(); }

int TorvinMulticurveEditor::create(GUIHandler* handler, int w, int h) {
  width = std::max(w, 0);
  height = std::max(h, 0);
  interaction = idle;
  grabbed = rightPoint = -1;
  return createNative(handler, owner, "DiagramCurve", owner ? 8 : 5637, 0, 0, 0, 0, width, height);
}

void TorvinMulticurveEditor::releaseMemory() {
  if (memory) {
    if (GUIHandler* h = getHandler()) h->endPaint(memory);
    memory = nullptr;
  }
}

void TorvinMulticurveEditor::onNativeDestroyed() { releaseMemory(); }

// An editor without an owner counts as inactive, so handlers that test this first may use owner
// freely afterwards.
bool TorvinMulticurveEditor::inactive() { return !owner || owner->isInactive(this); }

// Maps curve x to a pixel column. With centre 0.5, size 1 and width 200, x 0.25 gives 50. The cast
// drops the fraction toward zero, so a point just left of the view also gives 0. The view size
// must not be zero.
int TorvinMulticurveEditor::columnOf(float x) const {
  const float cx = owner->viewCentre[0], sx = owner->viewSize[0];
  return int((x - (cx - sx / 2)) / sx * float(width));
}
// Rows grow downward while y grows upward, hence the negative size: with centre 0.5, size 1 and
// height 100, y 1 gives row 0 and y 0 gives row 100.
int TorvinMulticurveEditor::rowOf(float y) const {
  const float cy = owner->viewCentre[1], sy = owner->viewSize[1];
  return int((y - (cy + sy / 2)) / (-sy) * float(height));
}
float TorvinMulticurveEditor::xOfColumn(float i) const {
  return (i / float(width) - 0.5f) * owner->viewSize[0] + owner->viewCentre[0];
}
float TorvinMulticurveEditor::yOfRow(float j) const {
  return (0.5f - j / float(height)) * owner->viewSize[1] + owner->viewCentre[1];
}

int TorvinMulticurveEditor::pointUnder(int x, int y) const {
  // The lowest index wins where points overlap, and handles use the key radius too.
  const float r = float(owner->getLook().keyRadius);
  for (int i = 0; i < curve.pointCount(); ++i) {
    const float dx = float(columnOf(curve.x[size_t(i)]) - x), dy = float(rowOf(curve.y[size_t(i)]) - y);
    if (std::sqrt(dx * dx + dy * dy) <= r) return i;
  }
  return -1;
}

void TorvinMulticurveEditor::updateValueBoxes() {
  if (!owner) return;
  int one = -1, n = 0;
  for (int i = 0; i < curve.pointCount(); ++i)
    if (curve.selected[size_t(i)]) {
      one = i;
      ++n;
    }
  for (int a = 0; a < 2; ++a) {
    GenWnd* box = owner->valueBox(a);
    if (!box) continue;
    if (n == 1) {
      char text[64];
      std::snprintf(text, sizeof text, "%.4f", double(a == 0 ? curve.x[size_t(one)] : curve.y[size_t(one)]));
      box->enable(1);
      box->setText(text);
    } else {
      box->setText("");
      box->enable(0);
    }
  }
}

int TorvinMulticurveEditor::onLButtonDown(int x, int y, int ctrl, int) {
  // Captured before the inactive test, as onLButtonUp releases without regard to it; the flag
  // prevents a second capture.
  if (!captured) {
    captureMouse();
    captured = true;
  }
  if (inactive()) return 0;
  if (interaction == idle) {
    const int i = pointUnder(x, y);
    if (i >= 0) {
      // Ctrl toggles the point. A plain press on an unselected point makes it the only one
      // selected, and on a selected point leaves the selection alone, so several points can be
      // dragged together.
      if (ctrl) {
        curve.selected[size_t(i)] = !curve.selected[size_t(i)];
      } else if (!curve.selected[size_t(i)]) {
        curve.clearSelection();
        curve.selected[size_t(i)] = 1;
      }
      grabbed = i;
      press[0] = float(x);
      press[1] = float(y);
      interaction = dragging;
      // Codes in the handlers here: 0 for the press, 1 for each move, 2 for the release, 3 after
      // points are added, deleted or changed in kind.
      owner->notifyCurveListeners(0);
      confineTo(this, width, height);
    } else {
      if (!ctrl) curve.clearSelection();
      interaction = rubberBand;
      bandStart[0] = bandCurrent[0] = float(x);
      bandStart[1] = bandCurrent[1] = float(y);
    }
  }
  updateValueBoxes();
  owner->redraw(true, false, true);
  return 0;
}

int TorvinMulticurveEditor::onMouseMove(int x, int y, int, int) {
  if (inactive()) {
    setCursor(0);
    return 0;
  }
  float* c = owner->viewCentre;
  const float* s = owner->viewSize;
  if (panning) {
    // The content follows the pointer: with a view 2 wide over 200 pixels, a move of 10 pixels
    // right takes 0.1 from the centre. The rows are inverted, so the vertical difference is taken
    // the other way round.
    c[0] -= s[0] / float(width) * float(x - lastX);
    c[1] -= s[1] / float(height) * float(lastY - y);
    owner->clampView(true);
    setCursor(4);
  }
  if (interaction == idle) {
    if (pointUnder(x, y) >= 0) {
      setCursor(5);
      lastX = x;
      lastY = y;
      return 0;
    }
    if (inBand(float(y) / float(height)))
      setCursor(7);
    else if (inBand(float(x) / float(width)))
      setCursor(6);
    else
      setCursor(panning ? 4 : 1);
  } else if (interaction == rubberBand) {
    bandCurrent[0] = float(x);
    bandCurrent[1] = float(y);
    invalidate(nullptr, 0);
  } else {
    setCursor(5);
    const float dx = float(x) - press[0], dy = float(y) - press[1];
    // Movement up to 5 pixels from the press is ignored, so a click does not shift the point: 3
    // across and 4 down is exactly 5 and does nothing, 4 and 4 moves it.
    if (std::sqrt(dx * dx + dy * dy) > 5 && curve.isValidIndex(grabbed)) {
      // Offsets are taken from the grabbed point's present position, not from the press, so
      // nothing accumulates between moves. moveSelected returns the index to follow from then on,
      // and an invalid one stops the dragging through the test above.
      const float ox = xOfColumn(float(x)) - curve.x[size_t(grabbed)];
      const float oy = yOfRow(float(y)) - curve.y[size_t(grabbed)];
      grabbed = curve.moveSelected(ox, oy, grabbed, 0);
      owner->notifyCurveListeners(1);
      updateValueBoxes();
      owner->redraw(true, true, true);
    }
  }
  lastX = x;
  lastY = y;
  return 0;
}

int TorvinMulticurveEditor::onLButtonUp(int, int, int ctrl, int) {
  // Runs even when the editor has become inactive, or the cursor would stay confined and the mouse
  // captured.
  ClipCursor(nullptr);
  releaseMouse();
  captured = false;
  if (inactive()) return 0;
  if (interaction == dragging) {
    interaction = idle;
    grabbed = -1;
    owner->notifyCurveListeners(2);
  } else if (interaction == rubberBand) {
    if (!ctrl) curve.clearSelection();
    const float x0 = xOfColumn(bandStart[0]), x1 = xOfColumn(bandCurrent[0]);
    const float y0 = yOfRow(bandStart[1]), y1 = yOfRow(bandCurrent[1]);
    const float lx = std::min(x0, x1), hx = std::max(x0, x1), ly = std::min(y0, y1), hy = std::max(y0, y1);
    for (int i = 0; i < curve.pointCount(); ++i) {
      const float px = curve.x[size_t(i)], py = curve.y[size_t(i)];
      // The comparisons are strict, so a click without movement spans nothing and, without Ctrl,
      // just clears the selection.
      if (px > lx && px < hx && py > ly && py < hy) curve.selected[size_t(i)] = 1;
    }
    interaction = idle;
  }
  updateValueBoxes();
  owner->redraw(true, false, true);
  return 0;
}

int TorvinMulticurveEditor::onMButtonDown(int, int, int, int) {
  panning = true;
  return 0;
}
int TorvinMulticurveEditor::onMButtonUp(int, int, int, int) {
  panning = false;
  return 0;
}
int TorvinMulticurveEditor::onMouseLeave(int, int, int, int) {
  panning = false;
  return -1;
}

int TorvinMulticurveEditor::onLButtonDblClk(int x, int y, int, int) {
  // The first press and release of the double click have already set interaction back to idle;
  // during a drag or a band nothing is inserted.
  if (inactive() || interaction != idle) return 0;
  const int i = curve.insertPoint(xOfColumn(float(x)), yOfRow(float(y)));
  if (curve.isValidIndex(i)) {
    curve.clearSelection();
    curve.selected[size_t(i)] = 1;
    updateValueBoxes();
    owner->redraw(true, false, true);
    owner->notifyCurveListeners(3);
  }
  return 0;
}

int TorvinMulticurveEditor::onMouseWheel(int rotation, int x, int y) {
  if (inactive()) return 0;
  // One notch of 120 gives f = -0.15, so the view shrinks to 0.85 of its size and the curve looks
  // larger.
  const float f = -float(rotation) / 120.0f * 0.15f;
  float* c = owner->viewCentre;
  float* s = owner->viewSize;
  if (inBand(float(y) / float(height))) {
    s[0] += f * s[0];
  } else if (inBand(float(x) / float(width))) {
    s[1] += f * s[1];
  } else {
    const int p = pointUnder(x, y);
    const float ax = p >= 0 ? curve.x[size_t(p)] : xOfColumn(float(x));
    const float ay = p >= 0 ? curve.y[size_t(p)] : yOfRow(float(y));
    // The anchor's pixel is noted before scaling; the centre then shifts by however many pixels it
    // moved, which puts it back under the pointer. clampView runs in between, so that the shift
    // uses the size it leaves behind.
    const int col = columnOf(ax), row = rowOf(ay);
    s[0] *= 1 + f;
    s[1] *= 1 + f;
    owner->clampView(false);
    // At width 200, centre 0.5 and size 1, an anchor at 0.75 goes from column 150 to 158 after one
    // notch, so the centre gains 8 pixels, or 0.034, if clampView left the view alone.
    c[0] += float(columnOf(ax) - col) * s[0] / float(width);
    c[1] -= float(rowOf(ay) - row) * s[1] / float(height);
  }
  owner->clampView(true);
  return 0;
}

int TorvinMulticurveEditor::onKeyUp(int key) {
  if (key != 8 || inactive()) return -1;
  curve.deleteSelected();
  updateValueBoxes();
  owner->redraw(true, false, true);
  owner->notifyCurveListeners(3);
  return 0;
}

void TorvinMulticurveEditor::buildMenu(Menu* menu, int x, int y) {
  const int hit = pointUnder(x, y);
  // A key under the pointer is kept for onCommand, which prefers it to the selection; a handle is
  // not kept.
  rightPoint = hit >= 0 && CurveData::isKey(curve.types[size_t(hit)]) ? hit : -1;
  bool keySelected = false, pointSelected = false;
  for (int i = 0; i < curve.pointCount(); ++i)
    if (curve.selected[size_t(i)]) {
      pointSelected = true;
      keySelected |= CurveData::isKey(curve.types[size_t(i)]);
    }
  menu->appendItem(menuAdd, "Add Point(Double Click)", 0, hit < 0 ? 1 : 0);
  menu->appendSeparator();
  if (rightPoint >= 0 || keySelected) {
    static const struct {
      int id, kind;
      const char* text;
    } kinds[] = {{menuLinear, 1, "Make Linear"},
                 {menuSpline, 3, "Make Spline"},
                 {menuSmoothBezier, 5, "Make Smooth Bezier"},
                 {menuFreeBezier, 4, "Make Free Bezier"}};
    for (const auto& k : kinds)
      menu->appendItem(k.id, k.text, 0, rightPoint >= 0 ? curve.types[size_t(rightPoint)] != k.kind : 1);
    menu->appendSeparator();
  }
  menu->appendItem(menuFit, pointSelected ? "Fit Selection in View" : "Fit in View", 0, 1);
  if (keySelected) {
    menu->appendSeparator();
    menu->appendItem(menuDelete, "Delete Selection", 0, pointSelected ? 1 : 0);
  }
  menu->appendSeparator();
  menu->appendItem(menuSelectAll, "Select All", 0, 1);
}

int TorvinMulticurveEditor::onRButtonDown(int x, int y, int, int) {
  // Kept in members because the command arrives in a separate call; menuAdd inserts the point
  // here, not where the pointer is by then.
  rightX = x;
  rightY = y;
  if (inactive()) return 0;
  Menu* menu = createMenu();
  if (!menu) return 0;
  buildMenu(menu, x, y);
  popupMenu(menu, x, y);
  destroyMenu(menu);
  return 0;
}

int TorvinMulticurveEditor::onCommand(int code, int) {
  if (code < menuAdd || code > menuSmoothBezier) return -1;
  if (inactive()) return 0;
  switch (code) {
    case menuAdd: {
      const int i = curve.insertPoint(xOfColumn(float(rightX)), yOfRow(float(rightY)));
      if (curve.isValidIndex(i)) {
        curve.clearSelection();
        curve.selected[size_t(i)] = 1;
        owner->notifyCurveListeners(3);
      }
      break;
    }
    case menuFit: owner->fitToView(); break;
    case menuDelete:
      curve.deleteSelected();
      owner->notifyCurveListeners(3);
      break;
    case menuSelectAll: std::fill(curve.selected.begin(), curve.selected.end(), 1); break;
    default: {
      const int kind = code == menuLinear ? 1 : code == menuSpline ? 3 : code == menuFreeBezier ? 4 : 5;
      const float spacing = owner->viewSize[0];
      if (curve.isValidIndex(rightPoint)) {
        curve.setKind(rightPoint, kind, spacing);
      } else if (curve.hasSelection()) {
        // Every change inserts or removes handles: the scan starts again.
        for (int i = 0; i < curve.pointCount();) {
          // The scan ends only once setKind returns false for each selected point, so it has to do
          // that for a point already of this kind.
          if (curve.selected[size_t(i)] && curve.setKind(i, kind, spacing))
            i = 0;
          else
            ++i;
        }
      }
      owner->notifyCurveListeners(3);
      break;
    }
  }
  updateValueBoxes();
  owner->redraw(true, false, true);
  return 0;
}

int TorvinMulticurveEditor::onSize(int w, int h) {
  releaseMemory();
  if (w > 0 && h > 0 && width > 0 && height > 0) {
    // Scaling the view with the window keeps the units per pixel: from 200 to 300 pixels a size of
    // 1 becomes 1.5. It needs the old width and height, so they are overwritten afterwards. A zero
    // size, old or new, skips it.
    owner->viewSize[0] = owner->viewSize[0] / float(width) * float(w);
    owner->viewSize[1] = owner->viewSize[1] / float(height) * float(h);
  }
  width = std::max(w, 0);
  height = std::max(h, 0);
  owner->clampView(true);
  return -1;
}

void TorvinMulticurveEditor::antialiasedLine(float ax, float ay, float bx, float by, std::uint32_t colour) {
  const float cx = owner->viewCentre[0], cy = owner->viewCentre[1], sx = owner->viewSize[0], sy = owner->viewSize[1];
  auto col = [&](float x) { return (x - (cx - sx / 2)) / sx * float(width); };
  auto row = [&](float y) { return (y - (cy + sy / 2)) / (-sy) * float(height); };
  antialiasedLinePixels(col(ax), row(ay), col(bx), row(by), colour);
}

void TorvinMulticurveEditor::antialiasedLinePixels(float x0, float y0, float x1, float y1, std::uint32_t colour) {
  if (width <= 0 || height <= 0) return;
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  const double xmax = width - 1, ymax = height - 1;
  // Cohen-Sutherland clipping against the pixel area, one bit for each side: 1 left, 2 right, 4
  // above, 8 below.
  auto code = [&](double x, double y) {
    int c = 0;
    if (x < 0) c |= 1;
    if (x > xmax) c |= 2;
    if (y < 0) c |= 4;
    if (y > ymax) c |= 8;
    return c;
  };
  double ax = x0, ay = y0, bx = x1, by = y1;
  int ca = code(ax, ay), cb = code(bx, by);
  bool accepted = false;
  for (int round = 0; round < 16; ++round) {
    if (!(ca | cb)) {
      accepted = true;
      break;
    }
    // Both ends lie beyond the same side, so nothing is visible. This also keeps the divisions
    // below from being by zero, since past this test the two ends differ along the clipped axis.
    if (ca & cb) return;
    const int out = ca ? ca : cb;
    double x = 0, y = 0;
    if (out & 8) {
      x = ax + (bx - ax) * (ymax - ay) / (by - ay);
      y = ymax;
    } else if (out & 4) {
      x = ax + (bx - ax) * (0 - ay) / (by - ay);
      y = 0;
    } else if (out & 2) {
      y = ay + (by - ay) * (xmax - ax) / (bx - ax);
      x = xmax;
    } else {
      y = ay + (by - ay) * (0 - ax) / (bx - ax);
      x = 0;
    }
    if (out == ca) {
      ax = x;
      ay = y;
      ca = code(ax, ay);
    } else {
      bx = x;
      by = y;
      cb = code(bx, by);
    }
  }
  if (!accepted) return;
  const double dc = std::fabs(bx - ax), dr = std::fabs(by - ay);
  if (std::sqrt(dc * dc + dr * dr) < 1) return;
  // Two samples for each pixel of the longer side, about half a pixel apart: 10 across and 4 down
  // give 20. The cap is twice the diagonal of the area.
  const int n = std::min(2 * int(std::floor(std::sqrt(double(width) * width + double(height) * height))),
                         int(std::floor(2 * std::max(dc, dr))));
  const unsigned char c[3] = {channel(colour, 0), channel(colour, 1), channel(colour, 2)};
  // The samples cover the clipped segment: spread over the whole one, a
  // line reaching far outside would be drawn with gaps.
  for (int j = 0; j < n; ++j) {
    const double t = double(j) / n;
    const double sx = ax + t * (bx - ax), sy = ay + t * (by - ay);
    const double pf = std::floor(sx), qf = std::floor(sy);
    if (pf < -1 || qf < -1 || pf > width || qf > height) continue;
    const int p = int(pf), q = int(qf);
    const double fx = sx - pf, fy = sy - qf;
    const int px[4] = {p, p + 1, p, p + 1}, qy[4] = {q, q, q + 1, q + 1};
    // Each sample is shared among four pixels by its fraction: at (3.25, 5.5) pixels 3 and 4 of
    // rows 5 and 6 get 0.375, 0.125, 0.375 and 0.125.
    const double w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    for (int k = 0; k < 4; ++k) {
      if (px[k] < 0 || qy[k] < 0 || px[k] >= width || qy[k] >= height) continue;
      unsigned char* d = &buffer[(size_t(qy[k]) * size_t(width) + size_t(px[k])) * 3];
      for (int ch = 0; ch < 3; ++ch)
        d[ch] = static_cast<unsigned char>(
            std::min(255.0, std::floor(c[ch] * w[k]) + std::floor(double(d[ch]) * (1 - w[k]))));
    }
  }
}

void TorvinMulticurveEditor::gridLines(bool xAxis) {
  const CurveControlLook& look = owner->getLook();
  const int n = xAxis ? width : height;
  const double s = xAxis ? owner->viewSize[0] : owner->viewSize[1];
  if (n <= 0 || !(s > 0)) return;
  // A power of ten that gives between about 100 and 1000 steps across the view: s 1 gives 0.01 and
  // s 250 gives 1. The small addition keeps a size just under a power of ten, such as 999.9999,
  // from dropping to the finer step.
  const double step = std::pow(10.0, std::floor(std::log10(s) + 0.0001) - 2);
  const bool active = !inactive();
  const std::uint32_t bg = active ? look.backgroundColour : look.inactiveBackgroundColour;
  const bool domain = active && !look.domainEmpty();
  long long prevK = INT_MAX;
  bool haveLabel = false;
  double lastLabel = 0;
  for (int i = 0; i < n; ++i) {
    const double v = xAxis ? xOfColumn(float(i)) : yOfRow(float(i));
    const double kf = std::floor(v / step);
    const long long k = std::isfinite(kf) ? (long long)std::max(std::min(kf, 9.0e15), -9.0e15) : 0;
    // A line falls on the pixel where the step index changes. Pixel 0 has no predecessor to
    // compare with, so it gets none.
    if (i > 0 && k != prevK) {
      // Coarser lines collect factors: from 99 to 100 the quotients by 5, 10, 50 and 100 change
      // but not the one by 500, so level is 5*2*5*2 = 100.
      int level = 1;
      if (k / 5 != prevK / 5) level *= 5;
      if (k / 10 != prevK / 10) level *= 2;
      if (k / 50 != prevK / 50) level *= 5;
      if (k / 100 != prevK / 100) level *= 2;
      if (k / 500 != prevK / 500) level *= 5;
      const double spacing = n * step / s * level;
      const double w = std::min(std::max(std::floor((spacing - 1) / 2), 0.0), 255.0) / 255.0;
      if (xAxis) {
        // Columns are drawn over the flat background, so the colour beneath is known from v. Rows
        // come second and blend with the pixel found there.
        const std::uint32_t base = domain && v > look.domain[0] && v < look.domain[1] ? look.domainColour : bg;
        for (int j = 0; j < height; ++j) {
          unsigned char* d = &buffer[(size_t(j) * size_t(width) + size_t(i)) * 3];
          for (int ch = 0; ch < 3; ++ch) {
            const int add = int((int(channel(look.gridColour, ch)) - int(channel(base, ch))) * w);
            d[ch] = static_cast<unsigned char>(std::clamp(int(d[ch]) + add, 0, 255));
          }
        }
      } else {
        for (int j = 0; j < width; ++j) {
          unsigned char* d = &buffer[(size_t(i) * size_t(width) + size_t(j)) * 3];
          for (int ch = 0; ch < 3; ++ch) {
            const int add = int((int(channel(look.gridColour, ch)) - int(d[ch])) * w);
            d[ch] = static_cast<unsigned char>(std::clamp(int(d[ch]) + add, 0, 255));
          }
        }
      }
      if (level >= 50) {
        // y falls as the rows go down, so for positive values the line crossed belongs to the
        // previous index: from 200 to 199 with step 0.01 it is labelled 2.
        const long long g = xAxis ? (v < 0 ? prevK : k) : (v < 0 ? k : prevK);
        const double value = double((g / level) * level) * step;
        if (!haveLabel || value != lastLabel) {
          haveLabel = true;
          lastLabel = value;
          keyLabels.push_back(xAxis ? KeyValueDraw{i + 3, 0, formatLabel(value, s)}
                                    : KeyValueDraw{3, i, formatLabel(value, s)});
        }
      }
    }
    prevK = k;
  }
}

void TorvinMulticurveEditor::renderBuffer() {
  const CurveControlLook& look = owner->getLook();
  keyLabels.clear();
  buffer.assign(size_t(width) * size_t(height) * 3, 0);
  if (width <= 0 || height <= 0) return;
  const bool active = !inactive();
  const std::uint32_t bg = active ? look.backgroundColour : look.inactiveBackgroundColour;
  for (size_t i = 0; i < buffer.size(); i += 3)
    for (int ch = 0; ch < 3; ++ch) buffer[i + size_t(ch)] = channel(bg, ch);
  if (active && !look.domainEmpty()) {
    // Clamped to the buffer before indexing; a domain wholly outside the view gives a > b and
    // fills nothing.
    const int a = std::max(columnOf(look.domain[0]), 0), b = std::min(columnOf(look.domain[1]), width - 1);
    for (int j = 0; j < height; ++j)
      for (int i = a; i <= b; ++i)
        for (int ch = 0; ch < 3; ++ch)
          buffer[(size_t(j) * size_t(width) + size_t(i)) * 3 + size_t(ch)] = channel(look.domainColour, ch);
  }
  gridLines(true);
  gridLines(false);
  int oc = columnOf(0), orow = rowOf(0);
  // An axis outside the view is pinned near the edge it lies beyond: at width 200 column 350
  // becomes 199.
  if (oc < 0) oc = 1;
  if (oc > width) oc = width - 1;
  if (orow < 0) orow = 1;
  if (orow > height) orow = height - 1;
  antialiasedLinePixels(0, float(orow), float(width), float(orow), 0xFF0000);
  antialiasedLinePixels(float(oc), 0, float(oc), float(height), 0x00FF00);
  curve.prepare();
  bool first = true;
  float px = 0, py = 0;
  for (int i = 0; i < width; i += 2) {
    const float x = xOfColumn(float(i)), y = curve.evaluate(x, look.evaluationMode);
    if (!first) antialiasedLine(px, py, x, y, look.curveColour);
    first = false;
    px = x;
    py = y;
  }
}

void TorvinMulticurveEditor::drawLabelsAndOverlays(PaintStruct* ctx) {
  const CurveControlLook& look = owner->getLook();
  for (int i = 0; i < curve.pointCount(); ++i) {
    const int t = curve.types[size_t(i)];
    const int x = columnOf(curve.x[size_t(i)]), y = rowOf(curve.y[size_t(i)]);
    if (CurveData::isHandle(t)) {
      const int k = curve.keyOfHandle(i);
      if (curve.isValidIndex(k)) {
        ctx->setPen(std::int32_t(look.tangentColour), 1);
        ctx->setBrush(std::int32_t(look.tangentColour));
        ctx->drawLine(x, y, columnOf(curve.x[size_t(k)]), rowOf(curve.y[size_t(k)]));
      }
    }
    const std::uint32_t c = curve.selected[size_t(i)] ? look.selectedPointColour : look.pointColour;
    ctx->setPen(std::int32_t(c), 1);
    ctx->setBrush(std::int32_t(c));
    ctx->drawCircle(x, y, CurveData::isHandle(t) ? look.handleRadius : look.keyRadius);
  }
  if (interaction == rubberBand) {
    ctx->setPen(std::int32_t(look.rubberBandColour), 1);
    const int x0 = int(bandStart[0]), y0 = int(bandStart[1]), x1 = int(bandCurrent[0]), y1 = int(bandCurrent[1]);
    ctx->drawLine(x0, y0, x1, y0);
    ctx->drawLine(x1, y0, x1, y1);
    ctx->drawLine(x1, y1, x0, y1);
    ctx->drawLine(x0, y1, x0, y0);
  }
  keyLabels.push_back({columnOf(0), 0, "0"});
  keyLabels.push_back({0, rowOf(0), "0"});
  ctx->setFontParams(8, 4, 0, 0, "Arial");
  ctx->setTextColour(std::int32_t(look.textColour));
  ctx->setTextBackground(-1);
  bool haveLast = false;
  int last[4] = {0, 0, 0, 0};
  for (const KeyValueDraw& l : keyLabels) {
    int tw = 0, th = 0;
    ctx->getTextExtent(l.text.c_str(), &tw, &th);
    // Each label is tested against the last one drawn, not against all: with the last at x 0 and
    // 30 wide, one at x 20 in the same row is skipped and one at 30 is drawn.
    if (haveLast && l.x < last[0] + last[2] && last[0] < l.x + tw && l.y < last[1] + last[3] && last[1] < l.y + th)
      continue;
    ctx->drawText(l.x, l.y, l.text.c_str(), 0, nullptr);
    last[0] = l.x;
    last[1] = l.y;
    last[2] = tw;
    last[3] = th;
    haveLast = true;
  }
  if (inactive()) {
    const char* text = owner->expandInterface() ? "Expanded" : "Inactive";
    ctx->setFontParams(40, 4, 0, 2, "Arial");
    ctx->setTextColour(0x9F9F9F);
    ctx->setTextBackground(-1);
    int tw = 0, th = 0;
    ctx->getTextExtent(text, &tw, &th);
    ctx->drawText(width / 2, (height - th) / 2, text, 3, nullptr);
  }
}

int TorvinMulticurveEditor::paint(PaintStruct* context) {
  // The offscreen context is made at the first paint after a size change. Without one, drawing
  // goes straight to context.
  if (!memory && width > 0 && height > 0) memory = beginOffscreenPaint(width, height);
  PaintStruct* ctx = memory ? memory : context;
  if (!ctx) return 0;
  // Order matters: renderBuffer fills the pixels and collects the grid labels, drawImageRGB covers
  // the whole area, and the labels, points and band go on top.
  renderBuffer();
  if (width > 0 && height > 0) ctx->drawImageRGB(0, 0, width, height, buffer.data());
  drawLabelsAndOverlays(ctx);
  if (memory && context) context->blitFrom(memory);
  return 0;
}

}  // namespace QX_GUI
