// The colour gradient strip: the ramp with its key markers, key editing by
// mouse and menu, colours picked through the colour selector.
#include <win32/windowtree.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "gridcurves/curvecontrol.h"

namespace QX_GUI {

namespace {
// onCommand accepts codes by range, from menuAdd to menuColour, so these ids must stay contiguous
// with menuAdd lowest and menuColour highest; an id added outside that range would be turned away
// with -1.
constexpr int menuAdd = 10000, menuFit = 10001, menuSelectAll = 10002, menuDelete = 10003, menuColour = 10004;
}

// The strip keeps no view of its own: centre and width of the visible range are read from and
// written to the owner, so panning or zooming here also moves the curve area.
TorvinColorGradient::TorvinColorGradient(TorvinCurveControl* o) : owner(o) { setClassName("DiagramCurve"); }

TorvinColorGradient::~TorvinColorGradient() { releaseMemory(); }

int TorvinColorGradient::create(GUIHandler* handler, int w, int h) {
  width = std::max(w, 0);
  height = std::max(h, 0);
  interaction = idle;
  grabbed = -1;
  return createNative(handler, owner, "DiagramCurve", owner ? 8 : 5637, 0, 0, 0, 0, width, height);
}

// Ends the offscreen buffer that paint keeps between calls. Clearing the pointer makes repeated
// calls harmless, which matters because destruction, loss of the native window and resizing all
// come through here.
void TorvinColorGradient::releaseMemory() {
  if (memory) {
    if (GUIHandler* h = getHandler()) h->endPaint(memory);
    memory = nullptr;
  }
}

void TorvinColorGradient::onNativeDestroyed() { releaseMemory(); }

// A missing owner counts as inactive, so a handler that tests this first can use owner freely
// afterwards.
bool TorvinColorGradient::inactive() { return !owner || owner->isInactive(this); }

// Maps a ramp position to a pixel column. With centre 0.5, view size 1 and width 200, position
// 0.25 gives column 50. The cast truncates toward zero, so -0.004 (-0.8 columns) still lands on
// column 0.
int TorvinColorGradient::columnOf(float x) const {
  const float cx = owner->viewCentre[0], sx = owner->viewSize[0];
  return int((x - cx + sx / 2) / sx * float(width));
}

// Inverse of columnOf, without its truncation: in the same view column 50 gives 0.25. Passing
// width itself gives the right end of the view.
float TorvinColorGradient::positionOfColumn(float i) const {
  return (i / float(width) - 0.5f) * owner->viewSize[0] + owner->viewCentre[0];
}

// Returns the first key in index order whose marker covers the column, or -1. The radius is
// inclusive: with radius 5 a key at column 50 is hit from 45 to 55.
int TorvinColorGradient::keyUnder(int x) const {
  const int r = owner->getLook().keyRadius;
  for (int i = 0; i < gradient.pointCount(); ++i)
    if (std::abs(x - columnOf(gradient.position.knots[i].value)) <= r) return i;
  return -1;
}

// Fits the selected keys, or all keys together with the look's domain when none is selected. Keys
// at 0 and 1 without a domain give centre 0.5 and size 1.15, a margin of 0.075 on each side.
void TorvinColorGradient::fitHorizontal() {
  const CurveControlLook& look = owner->getLook();
  const bool sel = gradient.hasSelection();
  float lo = 3.4028235e38f, hi = -3.4028235e38f;
  int n = 0;
  for (int i = 0; i < gradient.pointCount(); ++i) {
    if (sel && !gradient.selected[size_t(i)]) continue;
    lo = std::min(lo, gradient.position.knots[i].value);
    hi = std::max(hi, gradient.position.knots[i].value);
    ++n;
  }
  // The domain counts as an entry of its own, so a gradient without keys is still fitted to it.
  if (!sel && !look.domainEmpty()) {
    lo = std::min(lo, look.domain[0]);
    hi = std::max(hi, look.domain[1]);
    ++n;
  }
  owner->viewCentre[0] = n ? (lo + hi) / 2 : 0;
  // A single key, or keys at one place, only move the centre; the size is kept, because columnOf
  // divides by it.
  if (n && hi - lo > 1e-6f) owner->viewSize[0] = 1.15f * (hi - lo);
  owner->clampView(false);
  owner->redraw(true, true, false);
}

// The selection is cleared before the fit, otherwise only the selected keys would be fitted.
// Listeners are not told of a gradient set this way.
void TorvinColorGradient::setGradient(const ColorCurveData& g) {
  gradient = g;
  gradient.clearSelection();
  gradient.sortPoints();
  fitHorizontal();
}

// Recolours the selected keys and reports the change under the given code. With restore the
// snapshot taken by pick replaces the whole gradient, so keys that had different colours each get
// their own back rather than the one colour passed in.
void TorvinColorGradient::setSelectedColour(const Rgb& c, int code, bool restore) {
  for (int i = 0; i < gradient.pointCount(); ++i)
    if (gradient.selected[size_t(i)]) {
      gradient.red.knots[i].value = c.r;
      gradient.green.knots[i].value = c.g;
      gradient.blue.knots[i].value = c.b;
    }
  // The knots changed under the splines: a copy recomputes them.
  ColorCurveData fresh(gradient);
  gradient = fresh;
  if (restore) gradient = saved;
  owner->notifyGradientListeners(code);
  invalidate(nullptr, 0);
}

// The snapshot must be taken before the selector starts, as its changes arrive through
// setSelectedColour and restoring relies on it.
void TorvinColorGradient::pick(const Rgb& c) {
  saved = gradient;
  if (selector) selector->pickColor(owner, c);
}

// Starts a key drag or a range selection. The mouse is captured before the inactive test, and
// onLButtonUp likewise releases it before that test, so the two stay paired.
int TorvinColorGradient::onLButtonDown(int x, int, int ctrl, int) {
  if (!captured) {
    captureMouse();
    captured = true;
  }
  if (inactive()) return 0;
  if (interaction == idle) {
    const int k = keyUnder(x);
    if (k >= 0) {
      if (ctrl) {
        gradient.selected[size_t(k)] = !gradient.selected[size_t(k)];
      } else if (!gradient.selected[size_t(k)]) {
        // A plain press on a key that is already selected skips this, so a group of selected keys
        // can be dragged by any one of them.
        gradient.clearSelection();
        gradient.selected[size_t(k)] = 1;
      }
      grabbed = k;
      interaction = dragging;
      owner->notifyGradientListeners(0);
      int sx = 0, sy = 0;
      clientToScreen(&sx, &sy);
      // The cursor is confined to the strip, in screen coordinates, for the length of the drag,
      // which keeps the grabbed key within the visible range. onLButtonUp lifts the limit.
      const RECT r{sx, sy, sx + width, sy + height};
      ClipCursor(&r);
    } else {
      if (!ctrl) gradient.clearSelection();
      interaction = rangeSelection;
      rangeStart = rangeCurrent = float(x);
    }
  }
  invalidate(nullptr, 0);
  return 0;
}

int TorvinColorGradient::onMouseMove(int x, int y, int, int) {
  if (inactive()) {
    setCursor(0);
    return 0;
  }
  const bool panned = panning;
  if (panning) {
    // The ramp follows the mouse: at size 1 and width 200, a move of 20 pixels to the right lowers
    // the centre by 0.1.
    owner->viewCentre[0] -= float(x - lastX) * owner->viewSize[0] / float(width);
    setCursor(4);
  }
  if (interaction == rangeSelection) {
    rangeCurrent = float(x);
  } else if (interaction == dragging) {
    setCursor(7);
    if (gradient.isValidIndex(grabbed)) {
      // The selection moves by the distance from the grabbed key to the mouse: a key at 0.25 with
      // the mouse at 0.3 gives 0.05. The returned index replaces grabbed and is checked again
      // before the next move.
      grabbed = gradient.moveSelected(positionOfColumn(float(x)) - gradient.position.knots[grabbed].value, grabbed);
      owner->notifyGradientListeners(1);
    }
  } else {
    setCursor(keyUnder(x) >= 0 ? 7 : panning ? 4 : 1);
  }
  // Updated on idle moves too, since onMButtonDown stores no position and the first pan step is
  // measured from here.
  lastX = x;
  lastY = y;
  if (panned) owner->redraw(true, false, true);
  if (panned || interaction != idle) GenWnd::redraw(nullptr);
  return 0;
}

int TorvinColorGradient::onLButtonUp(int, int, int ctrl, int) {
  // Clip and capture are undone before the inactive test, so they do not outlast the press when
  // the control was disabled during it.
  ClipCursor(nullptr);
  releaseMouse();
  captured = false;
  if (inactive()) return 0;
  if (interaction == dragging) {
    interaction = idle;
    grabbed = -1;
    owner->notifyGradientListeners(2);
  } else if (interaction == rangeSelection) {
    // With ctrl the range adds to the selection, otherwise it replaces it. The ends are ordered
    // below, so dragging from right to left works as well.
    if (!ctrl) gradient.clearSelection();
    const float a = positionOfColumn(rangeStart), b = positionOfColumn(rangeCurrent);
    const float lo = std::min(a, b), hi = std::max(a, b);
    for (int i = 0; i < gradient.pointCount(); ++i) {
      const float p = gradient.position.knots[i].value;
      if (p >= lo && p <= hi) gradient.selected[size_t(i)] = 1;
    }
    interaction = idle;
  }
  invalidate(nullptr, 0);
  return 0;
}

int TorvinColorGradient::onMButtonDown(int, int, int, int) {
  panning = true;
  return 0;
}
int TorvinColorGradient::onMButtonUp(int, int, int, int) {
  panning = false;
  return 0;
}
// Leaving the strip ends the pan, so a middle button let go outside does not leave it running.
int TorvinColorGradient::onMouseLeave(int, int, int, int) {
  panning = false;
  return -1;
}

// On a key, opens the colour selection for that key alone; elsewhere, inserts a key first. The new
// key takes the colour the ramp already has at that place.
int TorvinColorGradient::onLButtonDblClk(int x, int, int, int) {
  if (inactive() || interaction != idle) return 0;
  const int k = keyUnder(x);
  if (k >= 0) {
    gradient.clearSelection();
    gradient.selected[size_t(k)] = 1;
    pick(Rgb{gradient.red.knots[k].value, gradient.green.knots[k].value, gradient.blue.knots[k].value});
    return 0;
  }
  gradient.sortPoints();
  const float p = positionOfColumn(float(x));
  const Rgb c = gradient.evalColor(p);
  const int i = gradient.insertPoint(p, c);
  if (gradient.isValidIndex(i)) {
    gradient.clearSelection();
    gradient.selected[size_t(i)] = 1;
    owner->notifyGradientListeners(3);
  }
  // Called after the insertion, so the snapshot contains the new key: cancelling the colour
  // restores the interpolated colour but keeps the key.
  pick(c);
  invalidate(nullptr, 0);
  return 0;
}

int TorvinColorGradient::onMouseWheel(int rotation, int x, int) {
  if (inactive()) return 0;
  const int k = keyUnder(x);
  const float anchor = k >= 0 ? gradient.position.knots[k].value : positionOfColumn(float(x));
  const int before = columnOf(anchor);
  // One notch of 120 forward scales the view by 0.85. The centre is then shifted so that the
  // anchor returns to its column: at centre 0.5, size 1 and width 200, anchor 0.75 moves from
  // column 150 to 158, and adding 8 * 0.85 / 200 = 0.034 to the centre brings it back to 150.
  owner->viewSize[0] *= 1 - float(rotation) / 120.0f * 0.15f;
  owner->viewCentre[0] += float(columnOf(anchor) - before) * owner->viewSize[0] / float(width);
  owner->clampView(true);
  return 0;
}

int TorvinColorGradient::onKeyUp(int) { return inactive() ? -1 : 0; }

void TorvinColorGradient::buildMenu(Menu* menu, int x, int) {
  const bool sel = gradient.hasSelection();
  // Offered away from keys only, because on a key the double click it replays would pick a colour
  // instead of adding a point.
  menu->appendItem(menuAdd, "Add Point(Double Click)", 0, keyUnder(x) < 0 ? 1 : 0);
  menu->appendSeparator();
  menu->appendItem(menuFit, sel ? "Fit Selection in View" : "Fit in View", 0, gradient.pointCount() > 0 ? 1 : 0);
  menu->appendSeparator();
  menu->appendItem(menuDelete, "Delete Selection", 0, sel ? 1 : 0);
  menu->appendItem(menuColour, "Change Selection Color", 0, sel ? 1 : 0);
  menu->appendSeparator();
  menu->appendItem(menuSelectAll, "Select All", 0, 1);
}

int TorvinColorGradient::onRButtonDown(int x, int y, int, int) {
  // Kept for menuAdd, which has no mouse position of its own and inserts at the place of the right
  // click.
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

int TorvinColorGradient::onCommand(int code, int) {
  if (code < menuAdd || code > menuColour) return -1;
  if (inactive()) return 0;
  switch (code) {
    case menuAdd: {
      const int before = interaction;
      // onLButtonDblClk does nothing unless idle, so the state is set aside for the call and put
      // back after it.
      interaction = idle;
      onLButtonDblClk(rightX, rightY, 0, 0);
      interaction = before;
      break;
    }
    case menuFit: fitHorizontal(); break;
    case menuSelectAll:
      std::fill(gradient.selected.begin(), gradient.selected.end(), 1);
      invalidate(nullptr, 0);
      break;
    case menuDelete:
      gradient.deleteSelected();
      owner->notifyGradientListeners(3);
      invalidate(nullptr, 0);
      break;
    // The selector starts from the mean of the selected colours: reds of 1 and 0 give 0.5.
    case menuColour: {
      Rgb mean;
      int n = 0;
      for (int i = 0; i < gradient.pointCount(); ++i)
        if (gradient.selected[size_t(i)]) {
          mean.r += gradient.red.knots[i].value;
          mean.g += gradient.green.knots[i].value;
          mean.b += gradient.blue.knots[i].value;
          ++n;
        }
      if (n) {
        mean.r /= float(n);
        mean.g /= float(n);
        mean.b /= float(n);
      }
      pick(mean);
      break;
    }
  }
  return 0;
}

int TorvinColorGradient::onSize(int w, int h) {
  // The buffer has the old size; the next paint makes one that fits.
  releaseMemory();
  width = std::max(w, 0);
  height = std::max(h, 0);
  return -1;
}

// Colour of one pixel column as 0xRRGGBB: (1, 0.5, 0) gives 0xFF8000. Gamma affects the display
// only, not the stored keys.
std::uint32_t TorvinColorGradient::columnColour(int k) {
  const float gamma = owner->getLook().displayGamma;
  const Rgb c = gradient.evalColor(positionOfColumn(float(k)));
  float v[3] = {c.r, c.g, c.b};
  const float lo = std::min(rangeStart, rangeCurrent), hi = std::max(rangeStart, rangeCurrent);
  const bool inRange = interaction == rangeSelection && float(k) >= lo && float(k) <= hi;
  std::uint32_t packed = 0;
  for (int ch = 0; ch < 3; ++ch) {
    // Negative values are raised to 0 first, as pow of a negative base with a fractional exponent
    // is not a number.
    float f = gamma > 0 && gamma != 1.0f ? std::pow(std::max(v[ch], 0.0f), 1.0f / gamma) : v[ch];
    // Marks the range being selected by inverting and halving: 0.2 becomes 0.4 and 1 becomes 0.
    if (inRange) f = (1 - f) * 0.5f;
    const int b = std::clamp(int(f * 256), 0, 255);
    packed |= std::uint32_t(b) << (16 - 8 * ch);
  }
  return packed;
}

// Draws into the kept buffer and copies it to the context at the end, or straight into the context
// when no buffer could be made.
int TorvinColorGradient::paint(PaintStruct* context) {
  if (!memory && width > 0 && height > 0) memory = beginOffscreenPaint(width, height);
  PaintStruct* ctx = memory ? memory : context;
  if (!ctx) return 0;
  const CurveControlLook& look = owner->getLook();
  gradient.sortPoints();
  for (int k = 0; k < width; ++k) {
    ctx->setPen(std::int32_t(columnColour(k)), 1);
    ctx->drawLine(k, 0, k, height);
  }
  if (!look.domainEmpty()) {
    ctx->setPen(std::int32_t(look.domainColour), 1);
    ctx->setBrush(std::int32_t(look.domainColour));
    const int a = columnOf(look.domain[0]), b = columnOf(look.domain[1]);
    ctx->drawLine(a, 0, a, height);
    ctx->drawLine(b, 0, b, height);
    ctx->drawRect(a, 0, b - a, 10);
  }
  // Each key is two triangles pointing inward from the bottom and top edges. Their half width is
  // the radius keyUnder tests, so the hit area matches the marker; radius 5 gives a height of 8.
  const int r = look.keyRadius, h = int(std::floor(1.66 * r));
  for (int i = 0; i < gradient.pointCount(); ++i) {
    const int c = columnOf(gradient.position.knots[i].value);
    ctx->setBrush(std::int32_t(gradient.selected[size_t(i)] ? look.selectedPointColour : look.pointColour));
    ctx->setPen(0, 1);
    const int bottom[6] = {c - r, height, c + r, height, c, height - h};
    const int top[6] = {c + r, 0, c - r, 0, c, h};
    ctx->drawPolygon(bottom, 3);
    ctx->drawPolygon(top, 3);
  }
  // A strip without a curve area labels the two ends of the view itself: centre 0.5 and size 1.15
  // show -0.075 and 1.075.
  if (!owner->curveArea()) {
    char text[64];
    ctx->setFontParams(8, 4, 0, 0, "Arial");
    ctx->setTextColour(std::int32_t(look.textColour));
    ctx->setTextBackground(std::int32_t(look.backgroundColour));
    std::snprintf(text, sizeof text, "%g", double(positionOfColumn(0)));
    ctx->drawText(0, 0, text, 0, nullptr);
    std::snprintf(text, sizeof text, "%g", double(positionOfColumn(float(width))));
    ctx->drawText(width, 0, text, 2, nullptr);
  }
  if (inactive()) {
    const char* text = owner->expandInterface() ? "Expanded" : "Inactive";
    ctx->setFontParams(25, 4, 0, 2, "Arial");
    ctx->setTextColour(0x9F9F9F);
    ctx->setTextBackground(-1);
    int tw = 0, th = 0;
    ctx->getTextExtent(text, &tw, &th);
    ctx->drawText(width / 2, (height - th) / 2, text, 3, nullptr);
  }
  if (memory && context) context->blitFrom(memory);
  return 0;
}

}  // namespace QX_GUI
