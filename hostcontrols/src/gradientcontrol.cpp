/*
 * Edits and paints a colour gradient made of marks, each with a position and a red, green and blue
 * value. The marks live in four parallel splines, one for positions and three for colours, so one
 * index addresses the same mark in all of them and each insert, removal or swap has to touch all
 * four. To colour a column, the view turns it into a position, the position spline turns that into
 * a fractional mark index, and the colour splines are evaluated there. Editing code changes knot
 * values first, then recomputes the coefficients and repaints, and reports user edits through
 * notifyParent.
 */
#include "hostcontrols/gradientcontrol.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "controls/pointfiles.h"
#include "hostcontrols/messagebox.h"
#include "pointcontrolhelpers.h"
#include "win32/commdlg.h"
#include "win32/windowtree.h"

namespace {
using MultiPointHelpers::indexValue;
using MultiPointHelpers::pixelOf;

// Rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128. The clamp catches values outside 0 to
// 1, so 1.2 gives 255.
int toByte(float c) { return std::clamp(static_cast<int>(std::floor(255.0f * c + 0.5f)), 0, 255); }
}  // namespace

CIWnd* createGradientControl() { return new GradientControl(); }

// Both highlight ends start at the same far-off value, so the band has no width until setHighlight
// is called. The spline flags are set before resetToDefault because that call already computes
// coefficients.
GradientControl::GradientControl() : highlightFrom(FLT_MAX), highlightTo(FLT_MAX) {
  colors.setFlags(CSPLINE_MONOTONE | CSPLINE_CLAMP);
  positions.flags = CSPLINE_MONOTONE | CSPLINE_CLAMP_INVERSE;
  resetToDefault();
}

// Leaves a black mark at 0 and a white one at 1, with the view spanning exactly that range. The
// resizes come first because setKeyValue ignores an index beyond the count. The parent is not told
// here about the replaced marks; onCommand does that.
void GradientControl::resetToDefault() {
  for (int c = 0; c < 3; ++c) colors[c].resize(2);
  positions.resize(2);
  resetPointFlags();
  viewMin = 0.0f;
  viewRange = 1.0f;
  const float black[3] = {0, 0, 0}, white[3] = {1, 1, 1};
  setKeyValue(0, 0.0f, black);
  setKeyValue(1, 1.0f, white);
  setCurrent(-1);
  updateCurves();
}

// Needed after knot values change: the setters write only the values, and the curves keep their
// old coefficients until this runs.
void GradientControl::updateCurves() {
  positions.computeCoefficients();
  for (int c = 0; c < 3; ++c) colors[c].computeCoefficients();
  repaint(true);
}

// Old marks are not kept: each one becomes black at position 0. The caller fills them with
// setKeyValue and then calls updateCurves. A negative count is taken as 0.
void GradientControl::setNumMarks(int n) {
  n = std::max(0, n);
  for (int c = 0; c < 3; ++c) colors[c].resize(n);
  positions.resize(n);
  for (int i = 0; i < n; ++i) {
    // Unset knots would be read by a paint before the caller fills them.
    positions.knots[i] = CSpline::Knot{0, 0, 0, 0};
    for (int c = 0; c < 3; ++c) colors[c].knots[i] = CSpline::Knot{0, 0, 0, 0};
  }
  // Drops a current index that no longer exists, such as 4 after shrinking to 3 marks.
  if (current >= n) current = -1;
  resetPointFlags();
}

// Stores values without recomputing or repainting, so many marks can be set before one
// updateCurves. An index out of range is ignored.
void GradientControl::setKeyValue(int i, float position, const float colour[3]) {
  if (i < 0 || i >= positions.count) return;
  positions.knots[i].value = position;
  for (int c = 0; c < 3; ++c) colors[c].knots[i].value = colour[c];
}

void GradientControl::setMarkColorRef(int i, float position, COLORREF colour) {
  // A COLORREF keeps red in its lowest byte, so 0x0000FF becomes {1, 0, 0}.
  const float c[3] = {static_cast<float>(colour & 0xFF) / 255.0f, static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
                      static_cast<float>((colour >> 16) & 0xFF) / 255.0f};
  setKeyValue(i, position, c);
}

// The colour pointer may be null when only the position is wanted. On a bad index both outputs
// stay untouched.
bool GradientControl::getMark(int i, float& position, float* colour) const {
  if (i < 0 || i >= positions.count) return false;
  position = positions.knots[i].value;
  if (colour) getKeyColor(i, colour);
  return true;
}

// A bad index gives black and leaves position as the caller had it.
void GradientControl::getMarkColorRef(int i, float& position, unsigned char rgb[3]) const {
  float c[3] = {0, 0, 0};
  if (getMark(i, position, c))
    for (int k = 0; k < 3; ++k) rgb[k] = static_cast<unsigned char>(toByte(c[k]));
  else
    rgb[0] = rgb[1] = rgb[2] = 0;
}

void GradientControl::getKeyColor(int i, float colour[3]) const {
  for (int c = 0; c < 3; ++c) colour[c] = i >= 0 && i < colors[c].count ? colors[c].knots[i].value : 0.0f;
}

void GradientControl::setKeyColor(int i, const float colour[3]) {
  for (int c = 0; c < 3; ++c)
    if (i >= 0 && i < colors[c].count) colors[c].knots[i].value = colour[c];
}

// Looks up in two steps: the position spline is inverted to a fractional mark index, and each
// colour spline is evaluated at that index. The result is clamped because stored values are not
// limited to 0 to 1.
void GradientControl::colorAt(float x, float colour[3]) const {
  const float t = positions.findPosition(x);
  for (int c = 0; c < 3; ++c) colour[c] = std::clamp(colors[c].eval(t), 0.0f, 1.0f);
}

COLORREF GradientControl::colorRefAt(float x) const {
  float c[3];
  colorAt(x, c);
  return static_cast<COLORREF>(toByte(c[0]) | toByte(c[1]) << 8 | toByte(c[2]) << 16);
}

// Removes the flagged marks between a begin and an end notification. It runs from the highest
// index down so that a removal does not shift the marks still to be checked, and each reported
// index fits the list as it stood just before that removal.
void GradientControl::deleteSelected() {
  const int n = positions.count;
  if ((current == -1 && selection.count == 0) || n < 2) return;
  notifyParent(MPN_BEGINEDIT, 0);
  int left = n;
  for (int i = n - 1; i >= 0; --i) {
    if (!getPointFlag(i)) continue;
    // A gradient keeps at least one mark: with every mark selected the
    // first one stays.
    if (left == 1) break;
    positions.removeKnot(i, false);
    for (int c = 0; c < 3; ++c) colors[c].removeKnot(i, false);
    --left;
    notifyParent(MPN_DELETED, indexValue(i));
  }
  resetPointFlags();
  notifyParent(MPN_ENDEDIT, 0);
  setCurrent(-1);
  updateCurves();
}

// Limits a new position for the current mark to the span between its neighbours, so the order
// holds. An end mark is limited on one side only, and GCS_FREEORDER lifts the limit.
void GradientControl::clampToNeighbours(float& p) const {
  if (style & GCS_FREEORDER) return;
  if (current - 1 >= 0 && current - 1 < positions.count) p = std::max(p, positions.knots[current - 1].value);
  if (current + 1 >= 0 && current + 1 < positions.count) p = std::min(p, positions.knots[current + 1].value);
}

int GradientControl::editMarkColor(int index) { return notifyParent(MPN_EDITMARKCOLOR, indexValue(index)) != 0; }

// With GCS_PARENTCOLOR the address of the colour travels as the notification value, so the parent
// can write its choice there and return nonzero to accept. Otherwise the system dialog is used,
// and the colour changes only if the user confirms.
int GradientControl::chooseColor(COLORREF* colour) {
  if (!colour) return 0;
  if (style & GCS_PARENTCOLOR)
    return notifyParent(MPN_PICKCOLOR, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(colour))) != 0;
  // The custom palette is local, so colours the user adds to it are gone after the call.
  COLORREF custom[16] = {};
  custom[0] = *colour;
  CHOOSECOLORW cc;
  cc.hwndOwner = hwnd;
  cc.rgbResult = *colour;
  cc.lpCustColors = custom;
  cc.Flags = CC_RGBINIT;
  const BOOL ok = ChooseColorW(&cc);
  if (ok) *colour = cc.rgbResult;
  return ok;
}

float GradientControl::positionOfColumn(float x) const { return x * viewRange / static_cast<float>(width()) + viewMin; }

// Inverse of positionOfColumn, rounded to the nearest pixel. With a view of 0 to 1 and a width of
// 200, position 0.25 is column 50.
int GradientControl::columnOf(float p) const {
  return pixelOf(std::floor(static_cast<double>(width()) * (p - viewMin) / viewRange + 0.5));
}

// Sums the horizontal and vertical distances to the mark's foot on the bottom edge, which matches
// the triangle drawn by onPaint. With markSize 6, a point 3 columns aside and 3 rows up still
// hits. Where marks overlap, the lowest index wins.
int GradientControl::hitTest(POINT p) {
  const int h = height();
  for (int i = 0; i < positions.count; ++i)
    if (std::abs(p.x - columnOf(positions.knots[i].value)) + std::abs(p.y - h) <= markSize) return i;
  return -1;
}

POINT GradientControl::getMarkPos(int i) {
  if (i < 0 || i >= positions.count) return POINT{0, 0};
  return POINT{columnOf(positions.knots[i].value), height() - 2};
}

void GradientControl::getRange(int, float& low, float& high) {
  low = viewMin;
  high = viewMin + viewRange;
}

// Changes the visible span. With transform set, the marks are carried along and keep their
// relative place: going from 0..1 to 0..2 moves a mark from 0.25 to 0.5. Callers in this control
// follow with updateCurves.
void GradientControl::setRange(int, float low, float high, int notify, int transform) {
  const float range = high - low;
  // A view of no width (or beyond what floats hold) would divide by zero
  // in every position-to-column conversion: it is not taken.
  if (!std::isfinite(low) || !std::isfinite(range) || std::fabs(range) < FLT_MIN) return;
  if (transform) {
    // Has to run before viewMin and viewRange are overwritten, since it normalises by the old
    // view.
    for (int i = 0; i < positions.count; ++i) {
      const float n = (positions.knots[i].value - viewMin) / viewRange;
      positions.knots[i].value = n * range + low;
    }
    positions.computeCoefficients();
  }
  viewMin = low;
  viewRange = range;
  // The value 4 tells the parent that the marks moved with the view, 0 that only the view changed.
  if (notify) notifyParent(MPN_VIEWCHANGED, transform ? 4 : 0);
  updateRangeLabels();
}

void GradientControl::setHighlight(float from, float to) {
  highlightFrom = from;
  highlightTo = to;
  repaint(false);
}

void GradientControl::fitInView() {
  if (positions.count == 0) return;
  float low = positions.knots[0].value, high = low;
  for (int i = 1; i < positions.count; ++i) {
    low = std::min(low, positions.knots[i].value);
    high = std::max(high, positions.knots[i].value);
  }
  // With all marks on one position the span would be zero and setRange would refuse it, so it is
  // widened: 5 becomes 5 to 6.005.
  if (low == high) high += high / 1000.0f + 1.0f;
  setRange(0, low, high, 1, 0);
  updateCurves();
}

void GradientControl::onCreate(CREATESTRUCTW* cs) {
  MultiPoint::onCreate(cs);
  // The low 16 bits of a window style belong to the control class; the GCS_ bits are tested there.
  style = cs ? static_cast<std::uint16_t>(cs->style & 0xFFFF) : 0;
  addStyle(0, WS_BORDER);
  addStyle(1, WS_EX_CLIENTEDGE);
}

void GradientControl::onPaint(PAINTSTRUCT*) {
  if (!backBuffer.pixels) return;
  const int w = backBuffer.width, h = backBuffer.height;
  const bool enabled = IsWindowEnabled(hwnd) != 0;
  // Gamma affects only what is shown, not the stored colours. A value that is not positive and
  // finite falls back to 1; with gamma 2, a component of 0.25 is shown as 0.5, byte 128.
  const float g = gamma > 0.0f && std::isfinite(gamma) ? gamma : 1.0f;
  for (int c = 0; c < w; ++c) {
    // A disabled control has every second column black, which dims the gradient.
    if (!enabled && c % 2 == 0) {
      backBuffer.fillRect(c, 0, 1, h, 0);
      continue;
    }
    float rgb[3];
    colorAt(positionOfColumn(static_cast<float>(c)), rgb);
    int bytes[3];
    for (int k = 0; k < 3; ++k) bytes[k] = toByte(std::pow(rgb[k], 1.0f / g));
    backBuffer.fillRect(c, 0, 1, h, static_cast<COLORREF>(bytes[0] | bytes[1] << 8 | bytes[2] << 16));
  }
  if (enabled) {
    // The highlight is a cyan bar over the top 15% of the height, with a full-height line at each
    // end.
    const int f = pixelOf(std::floor(static_cast<double>(highlightFrom - viewMin) / viewRange * w + 0.5));
    const int t = pixelOf(std::floor(static_cast<double>(highlightTo - viewMin) / viewRange * w + 0.5));
    backBuffer.fillRect(f, 0, t - f, static_cast<int>(0.15f * static_cast<float>(h)), 0xFFFF00);
    backBuffer.fillRect(f, 0, 1, h, 0xFFFF00);
    backBuffer.fillRect(t, 0, 1, h, 0xFFFF00);
  }
  if (modeFlags & kBoxSelect) {
    POINT cur;
    getCursorPos(cur);
    backBuffer.drawDottedRect(anchor.x, anchor.y, cur.x, cur.y);
  }
  const int n = markSize;
  const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
  for (int i = 0; n > 0 && i < positions.count; ++i) {
    const int x = columnOf(positions.knots[i].value);
    const COLORREF fill = getPointFlag(i) ? 0xFF00FF : shadow;
    // Builds each mark as a triangle from the bottom row up. With n = 6 the lowest row is 13
    // pixels wide and the top one 3. White left and black right edges make it stand out on any
    // colour.
    for (int k = 0; k < n; ++k) {
      const int row = h - 1 - k, half = n - k;
      backBuffer.fillRect(x - half, row, 2 * half + 1, 1, fill);
      backBuffer.fillRect(x - half, row, 1, 1, 0xFFFFFF);
      backBuffer.fillRect(x + half, row, 1, 1, 0);
    }
  }
}

// Moves all selected marks by one shared delta, so they keep their spacing. Here anchor.x is an
// offset added to the mouse column, whereas during a middle-button pan anchor holds the last mouse
// point.
void GradientControl::drag(POINT p) {
  const int n = positions.count;
  if (current < 0 || current >= n) return;
  if (selection.count != n) resetPointFlags();
  const float target = static_cast<float>(p.x + anchor.x) / static_cast<float>(width()) * viewRange + viewMin;
  float delta = target - positions.knots[current].value;
  auto pos = [&](int i) { return positions.knots[i].value; };
  // Shrinks delta until no selected mark passes an unselected neighbour; selected neighbours move
  // along and set no limit. The factor stops just short of the neighbour: with marks at 0.2 and
  // 0.5 and a delta of 0.4, delta becomes about 0.299997.
  if (!(style & GCS_FREEORDER)) {
    for (int i = 0; i < n; ++i) {
      if (!getPointFlag(i)) continue;
      const float moved = pos(i) + delta;
      if (delta > 0) {
        if (i + 1 < n && !getPointFlag(i + 1) && moved > pos(i + 1)) delta = (pos(i + 1) - pos(i)) * 0.99999f;
      } else if (i - 1 >= 0 && !getPointFlag(i - 1) && pos(i - 1) > moved) {
        delta = (pos(i - 1) - pos(i)) * 0.99999f;
      }
    }
  }
  for (int i = 0; i < n; ++i)
    if (getPointFlag(i)) positions.knots[i].value += delta;
  // Records which index each mark had before sorting, so that marks displaced by the sort can be
  // reported too.
  std::vector<int> former(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) former[static_cast<size_t>(i)] = i;
  if (style & GCS_FREEORDER) {
    int cur = current;
    // Sorts the marks by position again, swapping colours and selection flags along with them,
    // while cur follows the dragged mark to its new index.
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j) {
        if (!(pos(i) > pos(j))) continue;
        std::swap(positions.knots[i].value, positions.knots[j].value);
        for (int c = 0; c < 3; ++c) std::swap(colors[c].knots[i].value, colors[c].knots[j].value);
        std::swap(selection[i], selection[j]);
        std::swap(former[static_cast<size_t>(i)], former[static_cast<size_t>(j)]);
        if (cur == i)
          cur = j;
        else if (cur == j)
          cur = i;
      }
    setCurrent(cur);
  }
  updateCurves();
  // Sent after the curves are rebuilt, so a parent that reads marks back sees the final state. If
  // a mark at 0.2 is dragged past one at 0.5, both indexes are reported: one is selected, the
  // other changed place.
  for (int i = 0; i < n; ++i)
    if (getPointFlag(i) || former[static_cast<size_t>(i)] != i) notifyParent(MPN_MOVED, indexValue(i));
  SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
}

void GradientControl::onMouseMove(POINT p, WPARAM keys) {
  if (moveBoxSelection(p)) return;
  if ((keys & MK_MBUTTON) && GetCapture() == hwnd) {
    // The view moves against the mouse so the gradient follows it: 20 pixels right in a width of
    // 200 shifts a view of 0..1 to -0.1..0.9. Resetting anchor afterwards makes the next move
    // count from here.
    const float shift = static_cast<float>(anchor.x - p.x) / static_cast<float>(width()) * viewRange;
    setRange(0, viewMin + shift, viewMin + viewRange + shift, 1, ctrlAtMiddlePress ? 1 : 0);
    anchor = p;
    updateCurves();
    return;
  }
  if (modeFlags & kDragging) drag(p);
}

void GradientControl::onMButtonDown(POINT p, WPARAM keys) {
  anchor = p;
  // Ctrl is sampled once at the press, so letting go of it during the pan does not switch between
  // moving the view alone and moving the marks with it.
  ctrlAtMiddlePress = ctrlDown(keys);
  notifyParent(MPN_BEGINTRANSFORM, 0);
  SetCapture(hwnd);
}

void GradientControl::onMButtonUp(POINT, WPARAM) {
  if (GetCapture() == hwnd) {
    ReleaseCapture();
    if (ctrlAtMiddlePress) notifyParent(MPN_ENDTRANSFORM, 0);
  }
  ctrlAtMiddlePress = false;
}

// Adds a mark to all four splines and leaves it flagged as selected, which lets deleteSelected
// take it back. Callers work out the colour beforehand, from the gradient as it was.
int GradientControl::insertMark(float position, const float colour[3]) {
  // The whole part of the fractional index is the mark to the left, so 1.4 inserts at 2. The clamp
  // keeps the result a valid insertion index.
  const int j = std::clamp(static_cast<int>(std::floor(positions.findPosition(position))) + 1, 0, positions.count);
  setCurrent(j);
  for (int c = 0; c < 3; ++c) colors[c].insertKnot(j, colour[c], true);
  positions.insertKnot(j, position, true);
  resetPointFlags();
  if (j < selection.count) selection[j] = 1;
  notifyParent(MPN_ADDED, indexValue(j));
  return j;
}

void GradientControl::onLButtonDblClk(POINT p, WPARAM) {
  const int i = hitTest(p);
  const float b = i == -1 ? positionOfColumn(static_cast<float>(p.x)) : positions.knots[i].value;
  float c[3];
  colorAt(b, c);
  // Snaps the colour to steps of 1/255, so 0.5 becomes 128/255 and survives a round trip through
  // bytes unchanged.
  for (float& k : c) k = std::floor(255.0f * k + 0.5f) / 255.0f;
  if (i != -1) {
    if (current < 0) setCurrent(i);
    editMarkColor(current);
    // Only colours can have changed here, so the position spline needs no recomputing.
    for (int k = 0; k < 3; ++k) colors[k].computeCoefficients();
    notifyParent(MPN_VALUEEDITED, indexValue(current));
    repaint(true);
    return;
  }
  const int j = insertMark(b, c);
  if (editMarkColor(j)) {
    notifyParent(MPN_VALUEEDITED, indexValue(j));
    repaint(true);
  } else {
    // The mark was inserted before its colour was chosen; if the choice is declined it is removed
    // again, and the parent gets the matching delete notification.
    deleteSelected();
  }
}

void GradientControl::onMouseWheel(POINT p, int keys, int delta) {
  if (p.x < 0 || p.y < 0 || p.x >= width() || p.y >= height()) return;
  // The factors are reciprocals, so a step out and a step in at the same point restore the view up
  // to rounding.
  const float factor = delta < 0 ? 1.125f : 0.8888889f;
  // Keeps the position under the mouse fixed. With a view of 0..1, width 200, x = 50 and factor
  // 1.125, the new view is -0.03125..1.09375, and column 50 is still at 0.25.
  const float low = viewMin + (1.0f - factor) * viewRange * static_cast<float>(p.x) / static_cast<float>(width());
  const float high = low + factor * viewRange;
  if (keys & MK_CONTROL) {
    notifyParent(MPN_BEGINTRANSFORM, 0);
    setRange(0, low, high, 1, 1);
    notifyParent(MPN_ENDTRANSFORM, 0);
  } else {
    setRange(0, low, high, 1, 0);
  }
  updateCurves();
}

// Stores the marks and the view; style, gamma and highlight are not part of the file data. A
// failed write shows a message and returns false.
bool GradientControl::saveFile(const char* path) {
  GradientFileData d;
  d.viewRange = viewRange;
  d.viewMin = viewMin;
  for (int i = 0; i < positions.count; ++i) {
    GradientMarkRecord m{positions.knots[i].value, colors[0].knots[i].value, colors[1].knots[i].value,
                         colors[2].knots[i].value};
    d.marks.push_back(m);
  }
  if (writePointFile(path, encodeGradientFile(d))) return true;
  showMessageDialog("Gradient control: Can't write to file", kMessageError, nullptr, nullptr, nullptr, nullptr);
  return false;
}

// Decodes into a local structure first, so a file that cannot be read leaves the current gradient
// as it was. Marks and view are then replaced together, and the parent is notified only once the
// curves are up to date.
bool GradientControl::loadFile(const char* path) {
  GradientFileData d;
  if (!readPointFileInto(path, "Gradient control: Invalid file", [&](const std::vector<unsigned char>& bytes) {
        return decodeGradientFile(bytes.data(), bytes.size(), d);
      }))
    return false;
  const int n = static_cast<int>(d.marks.size());
  setNumMarks(n);
  for (int i = 0; i < n; ++i) {
    const float c[3] = {d.marks[static_cast<size_t>(i)].red, d.marks[static_cast<size_t>(i)].green,
                        d.marks[static_cast<size_t>(i)].blue};
    setKeyValue(i, d.marks[static_cast<size_t>(i)].position, c);
  }
  viewRange = d.viewRange;
  viewMin = d.viewMin;
  setCurrent(-1);
  resetPointFlags();
  updateCurves();
  notifyParent(MPN_REPLACED, 1);
  notifyParent(MPN_VIEWCHANGED, 0);
  return true;
}

void GradientControl::onCommand(int id) {
  MultiPoint::onCommand(id);
  switch (id) {
    case ID_MP_CLEAR_ALL:
      resetToDefault();
      notifyParent(MPN_REPLACED, 0);
      notifyParent(MPN_VIEWCHANGED, 0);
      break;
    case ID_MP_EDIT_MARK:
      // The command can arrive with no current mark, in which case nothing is edited or reported.
      if (current < 0 || current >= positions.count) break;
      editMarkColor(current);
      notifyParent(MPN_VALUEEDITED, indexValue(current));
      updateCurves();
      break;
    case ID_MP_ADD_MARK: {
      // The new mark takes the colour the gradient already has at that column.
      const float b = positionOfColumn(static_cast<float>(menuPos.x));
      float c[3];
      colorAt(b, c);
      insertMark(b, c);
      repaint(true);
      break;
    }
    case ID_MP_SAVE:
    case ID_MP_LOAD: {
      std::string path;
      if (!pickPointFile(id == ID_MP_SAVE, u"*.grd\0*.grd\0", u"grd", path)) break;
      if (id == ID_MP_SAVE)
        saveFile(path.c_str());
      else
        loadFile(path.c_str());
      break;
    }
    default: break;
  }
}

// Shows the sizing cursor only over a mark. Returning 0 reports the message as not handled here.
int GradientControl::onSetCursor(HWND, int hitCode, int) {
  if (hitCode != HTCLIENT) return 0;
  POINT p;
  getCursorPos(p);
  if (hitTest(p) < 0) return 0;
  SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
  return 1;
}
