/*
 * Edits and evaluates two kinds of curve: a scalar curve whose points are keys or Bezier handles,
 * and a colour curve held in four splines. The scalar curve keeps parallel arrays sorted by x, and
 * prepare() derives from them the tables that linear and spline evaluation read. Its editing
 * methods change the arrays but not those tables, so prepare() has to run before such keys are
 * evaluated again. Edits that could break the point layout take a snapshot, test the result with
 * isValid() and roll back on failure. The colour curve refreshes its spline coefficients within
 * each edit.
 */
#include "volumegrid/curvedata.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

namespace {

// Finds y for a given x by bisecting the curve parameter t, which needs x to rise with t, so x1
// should lie between x0 and x2. For points (0,0), (1,1), (2,0) and x = 0.5, t = 0.5 gives x = 1,
// too far; t = 0.25 gives x = 0.5 and the result is y = 0.375.
float quadraticBezierAt(float x0, float y0, float x1, float y1, float x2, float y2, float x) {
  if (x <= x0) return y0;
  if (x >= x2) return y2;
  float lo = 0.0f, hi = 1.0f, t = 0.5f, u = 0.5f;
  for (int step = 0; step < 200; step++) {
    t = (lo + hi) / 2.0f;
    u = 1.0f - t;
    const float h = x - ((x0 * u + x1 * t) * u + (x1 * u + x2 * t) * t);
    if (std::fabs(h) < 1e-6f) break;
    if (h > 0.0f)
      lo = t;
    else
      hi = t;
    // Twenty halvings bring the interval below 1e-6, so this ends the loop long before its 200
    // steps.
    if (hi - lo <= 1e-6f) break;
  }
  return (y0 * u + y1 * t) * u + (y1 * u + y2 * t) * t;
}

float lineAt(float xa, float ya, float xb, float yb, float x) {
  // A vertical segment would divide by zero, so it yields its first y. An x outside the segment
  // extends the line.
  if (xb == xa) return ya;
  return ya + (yb - ya) * (x - xa) / (xb - xa);
}

}  // namespace

CurveData::CurveData() = default;

CurveData::CurveData(const CurveData& other) { *this = other; }

CurveData& CurveData::operator=(const CurveData& other) {
  if (this == &other) return *this;
  types = other.types;
  x = other.x;
  y = other.y;
  selected = other.selected;
  for (int i = 0; i < 4; i++) clampBox[i] = other.clampBox[i];
  // The derived tables are rebuilt rather than copied. prepare() also sorts, so a copy of unsorted
  // points can differ from its source in order.
  prepare();
  return *this;
}

void CurveData::clearSelection() {
  for (char& s : selected) s = 0;
}

bool CurveData::hasSelection() const {
  for (char s : selected)
    if (s) return true;
  return false;
}

// Existing points keep their values; the fill arguments reach only the added ones. A negative
// count empties the curve.
void CurveData::resize(int n, float fillX, float fillY, int fillType, bool fillSelected) {
  if (n < 0) n = 0;
  types.resize(size_t(n), fillType);
  x.resize(size_t(n), fillX);
  y.resize(size_t(n), fillY);
  selected.resize(size_t(n), fillSelected ? 1 : 0);
}

// All four arrays are swapped together, since one index must name the same point in each. Points
// with equal x may still change their relative order when one is swapped with a point further
// along.
void CurveData::sortPoints() {
  const int n = pointCount();
  for (int i = 0; i < n; i++)
    for (int j = i + 1; j < n; j++)
      if (x[size_t(i)] > x[size_t(j)]) {
        std::swap(x[size_t(i)], x[size_t(j)]);
        std::swap(y[size_t(i)], y[size_t(j)]);
        std::swap(types[size_t(i)], types[size_t(j)]);
        std::swap(selected[size_t(i)], selected[size_t(j)]);
      }
}

// Sorts the points, then rebuilds the linear table and both splines from the keys alone, as
// handles are not points the curve passes through.
void CurveData::prepare() {
  sortPoints();
  linearX_.clear();
  linearY_.clear();
  splineX_.clear();
  splineY_.clear();
  for (int i = 0; i < pointCount(); i++) {
    if (isHandle(types[size_t(i)])) continue;
    linearX_.push_back(x[size_t(i)]);
    linearY_.push_back(y[size_t(i)]);
    // x and y are separate splines over the same knot positions. splineAt() finds a position from
    // x in one and reads y there in the other, so both need the same knots in the same order.
    splineX_.addKnot(x[size_t(i)], false);
    splineY_.addKnot(y[size_t(i)], false);
  }
  splineX_.flags |= CSPLINE_MONOTONE;
  splineY_.flags &= ~CSPLINE_MONOTONE;
  if (splineX_.count > 0) {
    splineX_.computeCoefficients();
    splineY_.computeCoefficients();
  }
}

// An index equal to the point count appends. Nothing is sorted or validated here; callers choose
// an index that keeps x ascending or sort afterwards.
void CurveData::insertPointAt(int i, int kind, float px, float py) {
  if (i < 0 || i > pointCount()) return;
  if (kind == 0 || kind == 2) kind = TrxRenderSets::kSpline;
  types.insert(types.begin() + i, kind);
  x.insert(x.begin() + i, px);
  y.insert(y.begin() + i, py);
  selected.insert(selected.begin() + i, 0);
}

void CurveData::removePointAt(int i) {
  if (!isValidIndex(i)) return;
  types.erase(types.begin() + i);
  x.erase(x.begin() + i);
  y.erase(y.begin() + i);
  selected.erase(selected.begin() + i);
}

// Relies on ascending x and looks at handles as well as keys. Among points with equal x it returns
// the last; -1 means px lies before them all.
int CurveData::keyAtOrBefore(float px) const {
  for (int i = pointCount() - 1; i >= 0; i--)
    if (px >= x[size_t(i)]) return i;
  return -1;
}

// Takes the nearest in-handle to the left without stopping at other keys, so the pairing rests on
// the point order that isValid() checks.
int CurveData::inHandleOf(int i) const {
  if (!isValidIndex(i) || !isBezier(types[size_t(i)])) return -1;
  for (int j = i - 1; j >= 0; j--)
    if (types[size_t(j)] == TrxRenderSets::kInHandle) return j;
  return -1;
}

int CurveData::outHandleOf(int i) const {
  if (!isValidIndex(i) || !isBezier(types[size_t(i)])) return -1;
  for (int j = i + 1; j < pointCount(); j++)
    if (types[size_t(j)] == TrxRenderSets::kOutHandle) return j;
  return -1;
}

// An in-handle belongs to the next Bezier key on its right, an out-handle to the nearest one on
// its left.
int CurveData::keyOfHandle(int i) const {
  if (!isValidIndex(i)) return -1;
  if (types[size_t(i)] == TrxRenderSets::kInHandle) {
    for (int j = i + 1; j < pointCount(); j++)
      if (isBezier(types[size_t(j)])) return j;
  } else if (types[size_t(i)] == TrxRenderSets::kOutHandle) {
    for (int j = i - 1; j >= 0; j--)
      if (isBezier(types[size_t(j)])) return j;
  }
  return -1;
}

// Checks the layout the other methods rely on: known types, keys strictly inside clampBox,
// ascending x, and handles matched with Bezier keys. Handles themselves may lie outside the box.
bool CurveData::isValid() const {
  int prevKind = 0;
  float prevX = -FLT_MAX;
  const int n = pointCount();
  for (int i = 0; i < n; i++) {
    const int k = types[size_t(i)];
    const float px = x[size_t(i)], py = y[size_t(i)];
    if (!isKey(k) && !isHandle(k)) return false;
    if (isKey(k) && !(clampBox[0] < px && px < clampBox[2] && clampBox[1] < py && py < clampBox[3])) return false;
    // Equal x is accepted only between two handles or two kSpline keys. A kSpline key at 3
    // followed by a kLinear key at 3 is rejected. The comparison below is written so that a NaN
    // fails too.
    const bool equalAllowed =
        (isHandle(prevKind) && isHandle(k)) || (prevKind == TrxRenderSets::kSpline && k == TrxRenderSets::kSpline);
    if (!(px > prevX || (equalAllowed && px == prevX))) return false;
    if (k == TrxRenderSets::kInHandle) {
      // Handles of neighbouring keys may cross: in the order key A, in-handle of B, out-handle of
      // A, key B, each search skips the other kind of handle and still reaches its own key.
      int j = i + 1;
      while (j < n && types[size_t(j)] == TrxRenderSets::kOutHandle) j++;
      if (j >= n || !isBezier(types[size_t(j)])) return false;
    } else if (k == TrxRenderSets::kOutHandle) {
      int j = i - 1;
      while (j >= 0 && types[size_t(j)] == TrxRenderSets::kInHandle) j--;
      if (j < 0 || !isBezier(types[size_t(j)])) return false;
    } else if (isBezier(k)) {
      bool before = false, after = false;
      for (int j = 0; j < i && !before; j++) before = types[size_t(j)] == TrxRenderSets::kInHandle;
      for (int j = i + 1; j < n && !after; j++) after = types[size_t(j)] == TrxRenderSets::kOutHandle;
      if (!before || !after) return false;
    }
    prevKind = k;
    prevX = px;
  }
  return true;
}

float CurveData::linearAt(float px) const {
  const int n = int(linearX_.size());
  if (n == 0) return 0.0f;
  if (n == 1) return linearY_[0];
  int b = 0;
  for (int i = 0; i < n; i++)
    if (linearX_[size_t(i)] < px) b = i;
  // On the last point it steps back one, so an x past the end extends the last segment. With
  // points at 0, 1 and 2 and px = 3, b is 2 and the line through 1 and 2 is used.
  const int a = b == n - 1 ? b - 1 : b;
  return lineAt(linearX_[size_t(a)], linearY_[size_t(a)], linearX_[size_t(a + 1)], linearY_[size_t(a + 1)], px);
}

float CurveData::splineAt(float px) const {
  if (splineX_.count == 0) return 0.0f;
  return splineY_.eval(splineX_.findPosition(px));
}

// Finds the keys on either side of px and lets each give its own value according to its type, then
// blends the two. Two Bezier keys form one segment instead and need no blend.
float CurveData::evaluate(float px, int mode) const {
  const int n = pointCount();
  if (n == 0) return 0.0f;
  int k = -1;
  for (int i = 0; i < n; i++)
    if (x[size_t(i)] < px) k = i;
  int L = -1, R = -1;
  for (int i = k; i >= 0; i--)
    if (isKey(types[size_t(i)])) {
      L = i;
      break;
    }
  for (int i = k + 1; i < n; i++)
    if (isKey(types[size_t(i)])) {
      R = i;
      break;
    }
  // Mode 2 holds the first and last y outside the curve. The ends are the outermost points, which
  // are handles when the outermost key is a Bezier.
  if (mode == 2) {
    if (px <= x[0]) return y[0];
    if (px >= x[size_t(n - 1)]) return y[size_t(n - 1)];
  }
  if (L >= 0 && R >= 0 && isBezier(types[size_t(L)]) && isBezier(types[size_t(R)])) {
    // The order is in-handle, key, out-handle for the left key, then the same for the right. A
    // missing handle makes the result 0.
    const int idx[6] = {inHandleOf(L), L, outHandleOf(L), inHandleOf(R), R, outHandleOf(R)};
    Bezier bz;
    for (int i : idx) {
      if (i < 0) return 0.0f;
      bz.points.append(Bezier::Point(x[size_t(i)], y[size_t(i)], 0));
    }
    return bz.eval(px);
  }
  auto firstAfter = [&](int from, int kind) {
    for (int i = from + 1; i < n; i++)
      if (types[size_t(i)] == kind) return i;
    return -1;
  };
  auto plain = [&](int key) { return types[size_t(key)] == TrxRenderSets::kLinear ? linearAt(px) : splineAt(px); };
  float A = 0.0f, B = 0.0f;
  if (L >= 0) {
    if (!isBezier(types[size_t(L)])) {
      A = plain(L);
    } else if (R >= 0) {
      // Next to a key of another type, the Bezier side is a quadratic from L to R with its own
      // handle as the middle control point.
      const int h = firstAfter(L, TrxRenderSets::kOutHandle);
      if (h < 0) return 0.0f;
      A = quadraticBezierAt(x[size_t(L)], y[size_t(L)], x[size_t(h)], y[size_t(h)], x[size_t(R)], y[size_t(R)], px);
    } else {
      // Beyond the last key, the line from the key through the point after it, a handle, carries
      // the curve on. The mirrored case before the first key is below.
      A = L + 1 < n ? lineAt(x[size_t(L)], y[size_t(L)], x[size_t(L + 1)], y[size_t(L + 1)], px) : y[size_t(L)];
    }
  }
  if (R >= 0) {
    if (!isBezier(types[size_t(R)])) {
      B = plain(R);
    } else if (L >= 0) {
      const int h = firstAfter(L, TrxRenderSets::kInHandle);
      if (h < 0) return 0.0f;
      B = quadraticBezierAt(x[size_t(L)], y[size_t(L)], x[size_t(h)], y[size_t(h)], x[size_t(R)], y[size_t(R)], px);
    } else {
      B = R - 1 >= 0 ? lineAt(x[size_t(R - 1)], y[size_t(R - 1)], x[size_t(R)], y[size_t(R)], px) : y[size_t(R)];
    }
  }
  if (L >= 0 && R >= 0) {
    const float span = x[size_t(R)] - x[size_t(L)];
    // The weight moves from the left value to the right one. With keys at 0 and 4 and px = 1, s is
    // 0.25 and the result is 0.75 * A + 0.25 * B.
    const float s = span != 0.0f ? (px - x[size_t(L)]) / span : 0.0f;
    return (1.0f - s) * A + s * B;
  }
  return L >= 0 ? A : B;
}

// Brings back points and selection only; the derived tables are left as they are.
void CurveData::restore(const Snapshot& s) {
  types = s.types;
  x = s.x;
  y = s.y;
  selected = s.selected;
}

// Returns the new index, or -1 with the points unchanged. A point at the x of an existing kSpline
// key goes after it and is accepted; at the x of any other key it is refused.
int CurveData::insertPoint(float px, float py) {
  const Snapshot s = snapshot();
  const int at = keyAtOrBefore(px) + 1;
  insertPointAt(at, TrxRenderSets::kSpline, px, py);
  if (isValid()) return at;
  restore(s);
  return -1;
}

bool CurveData::setKind(int i, int kind, float spacingHint) {
  if (!isValidIndex(i)) return false;
  const int old = types[size_t(i)];
  if (isHandle(old) || isHandle(kind) || !isKey(kind)) return false;
  // Both kinds use the same pair of handles, so these stay where they are. The opposite change
  // goes on below and replaces the handles.
  if (old == TrxRenderSets::kSmoothBezier && kind == TrxRenderSets::kFreeBezier) {
    types[size_t(i)] = kind;
    return false;
  }
  if (old == kind) return false;
  const Snapshot s = snapshot();
  if (isBezier(old)) {
    const int out = outHandleOf(i), in = inHandleOf(i);
    if (out < 0 || in < 0) {
      restore(s);
      return false;
    }
    // The out-handle has the higher index and goes first, so the index of the in-handle stays
    // right. Removing the in-handle then shifts the key down: with handles at 1 and 3, the key
    // moves from 2 to 1.
    removePointAt(out);
    removePointAt(in);
    i--;
  }
  if (isBezier(kind)) {
    int left = -1, right = -1;
    for (int j = i - 1; j >= 0 && left < 0; j--)
      if (isKey(types[size_t(j)])) left = j;
    for (int j = i + 1; j < pointCount() && right < 0; j++)
      if (isKey(types[size_t(j)])) right = j;
    const float px = x[size_t(i)], py = y[size_t(i)];
    float spacing = spacingHint * 0.2f;
    if (left >= 0 && right >= 0)
      spacing = std::min(px - x[size_t(left)], x[size_t(right)] - px);
    else if (left >= 0)
      spacing = px - x[size_t(left)];
    else if (right >= 0)
      spacing = x[size_t(right)] - px;
    // Handles go halfway to the nearer neighbouring key. A key at 4 between keys at 2 and 10 has
    // spacing 2 and gets handles at 3 and 5. If a neighbour shares its x, the spacing is 0, the
    // handles coincide with the key and isValid() rejects the change.
    const float m = spacing / 2.0f;
    types[size_t(i)] = kind;
    // Inserting after the key first leaves i valid for the in-handle. The sort that follows is
    // needed because a neighbour's handles may lie between the new ones.
    insertPointAt(i + 1, TrxRenderSets::kOutHandle, px + m, py);
    insertPointAt(i, TrxRenderSets::kInHandle, px - m, py);
    sortPoints();
  } else {
    types[size_t(i)] = kind;
  }
  if (isValid()) return true;
  restore(s);
  return false;
}

// Moves one point without its handles. Sorting may give the point another index, which the result
// does not report.
int CurveData::setPoint(int i, float px, float py) {
  if (!isValidIndex(i)) return 0;
  const Snapshot s = snapshot();
  x[size_t(i)] = px;
  y[size_t(i)] = py;
  sortPoints();
  if (isValid()) return 1;
  restore(s);
  return 0;
}

// Tries the move up to three times: with both offsets, then with dy alone, then with dx alone,
// starting from the given mode. Each try begins from the snapshot. Returns where the focus point
// ended up, or its old index when no try gives a valid curve.
int CurveData::moveSelected(float dx, float dy, int focus, int mode) {
  const Snapshot s = snapshot();
  const int n = pointCount();
  for (;;) {
    const float mx = mode == 1 ? 0.0f : dx, my = mode == 2 ? 0.0f : dy;
    std::vector<float> ox(size_t(n), 0.0f), oy(size_t(n), 0.0f);
    std::vector<char> moves(size_t(n), 0);
    auto move = [&](int i, float a, float b) {
      // The first offset given to a point stands, so a point reached by more than one route moves
      // once.
      if (i < 0 || moves[size_t(i)]) return;
      moves[size_t(i)] = 1;
      ox[size_t(i)] = a;
      oy[size_t(i)] = b;
    };
    for (int i = 0; i < n; i++) {
      const int k = types[size_t(i)];
      if (isHandle(k)) {
        const int key = keyOfHandle(i);
        if (key < 0) {
          restore(s);
          return focus;
        }
        // Handles of a smooth key are moved in that key's own branch, where both sides are known.
        if (types[size_t(key)] == TrxRenderSets::kSmoothBezier) continue;
        if (selected[size_t(i)] || selected[size_t(key)]) move(i, mx, my);
      } else if (k == TrxRenderSets::kSmoothBezier) {
        const int in = inHandleOf(i), out = outHandleOf(i);
        const bool inSel = in >= 0 && selected[size_t(in)], outSel = out >= 0 && selected[size_t(out)];
        if (selected[size_t(i)] || (inSel && outSel)) {
          move(i, mx, my);
          move(in, mx, my);
          move(out, mx, my);
        } else if (inSel) {
          move(in, mx, my);
          move(out, -mx, -my);
        } else if (outSel) {
          move(in, -mx, -my);
          move(out, mx, my);
        }
      } else if (selected[size_t(i)]) {
        move(i, mx, my);
      }
    }
    for (int i = 0; i < n; i++) {
      x[size_t(i)] += ox[size_t(i)];
      y[size_t(i)] += oy[size_t(i)];
    }
    // The same sort as sortPoints(), repeated here to follow the focus index through the swaps.
    int f = focus;
    for (int i = 0; i < n; i++)
      for (int j = i + 1; j < n; j++)
        if (x[size_t(i)] > x[size_t(j)]) {
          std::swap(x[size_t(i)], x[size_t(j)]);
          std::swap(y[size_t(i)], y[size_t(j)]);
          std::swap(types[size_t(i)], types[size_t(j)]);
          std::swap(selected[size_t(i)], selected[size_t(j)]);
          if (f == i)
            f = j;
          else if (f == j)
            f = i;
        }
    if (isValid()) return f;
    restore(s);
    if (mode >= 2) return focus;
    mode++;
  }
}

// Selected handles are ignored unless their key is selected, in which case they go with it. The
// search restarts after each removal because the indices have shifted.
void CurveData::deleteSelected() {
  for (;;) {
    int i = -1;
    for (int j = 0; j < pointCount() && i < 0; j++)
      if (selected[size_t(j)] && !isHandle(types[size_t(j)])) i = j;
    if (i < 0) return;
    if (isBezier(types[size_t(i)])) {
      const int out = outHandleOf(i), in = inHandleOf(i);
      // Out-handle, key, in-handle is descending index order, so each removal leaves the remaining
      // indices right.
      if (out >= 0) removePointAt(out);
      removePointAt(i);
      if (in >= 0) removePointAt(in);
    } else {
      removePointAt(i);
    }
  }
}

// Compares points exactly and in order; selection and clampBox play no part.
bool CurveData::equals(const CurveData& other) const {
  if (pointCount() != other.pointCount()) return false;
  for (int i = 0; i < pointCount(); i++)
    if (x[size_t(i)] != other.x[size_t(i)] || y[size_t(i)] != other.y[size_t(i)] ||
        types[size_t(i)] != other.types[size_t(i)])
      return false;
  return true;
}

ColorCurveData& ColorCurveData::operator=(const ColorCurveData& other) {
  if (this == &other) return *this;
  CSpline* mine[4] = {&position, &red, &green, &blue};
  const CSpline* theirs[4] = {&other.position, &other.red, &other.green, &other.blue};
  for (int s = 0; s < 4; s++) {
    mine[s]->clear();
    mine[s]->flags = theirs[s]->flags;
    // Only knot values are copied; the coefficients are worked out again by recompute() once all
    // four splines are filled.
    for (int i = 0; i < theirs[s]->count; i++) mine[s]->addKnot(theirs[s]->knots[i].value, false);
  }
  selected = other.selected;
  recompute();
  return *this;
}

void ColorCurveData::recompute() {
  if (position.count == 0) return;
  for (CSpline* s : {&position, &red, &green, &blue}) s->computeCoefficients();
}

void ColorCurveData::clearSelection() {
  for (unsigned char& s : selected) s = 0;
}

bool ColorCurveData::hasSelection() const {
  for (unsigned char s : selected)
    if (s == 1) return true;
  return false;
}

// A knot with the same position as existing ones goes after them. The four splines and the
// selection take the same index, so selected must already have at least that many entries.
int ColorCurveData::insertPoint(float px, const Rgb& c) {
  int at = 0;
  for (int i = 0; i < position.count; i++)
    if (position.knots[i].value <= px) at = i + 1;
  position.insertKnot(at, px, false);
  red.insertKnot(at, c.r, false);
  green.insertKnot(at, c.g, false);
  blue.insertKnot(at, c.b, false);
  selected.insert(selected.begin() + at, 0);
  recompute();
  return at;
}

void ColorCurveData::deleteSelected() {
  // Going backwards, a removal shifts only knots that were already visited.
  for (int i = pointCount() - 1; i >= 0; i--)
    if (i < int(selected.size()) && selected[size_t(i)] == 1) {
      for (CSpline* s : {&position, &red, &green, &blue}) s->removeKnot(i, false);
      selected.erase(selected.begin() + i);
    }
  recompute();
}

// A move by zero changes no position but still runs the sort and recomputes the coefficients.
void ColorCurveData::sortPoints() { moveSelected(0.0f, 0); }

int ColorCurveData::moveSelected(float dx, int focus) {
  const int n = pointCount();
  selected.resize(size_t(n), 0);
  for (int i = 0; i < n; i++)
    if (selected[size_t(i)] == 1) position.knots[i].value += dx;
  int f = focus;
  for (int i = 0; i < n; i++)
    for (int j = i + 1; j < n; j++)
      if (position.knots[i].value > position.knots[j].value) {
        // Positions and colours swap together so that each colour stays with its position. Only
        // values are swapped, which leaves the coefficients out of date until recompute() below.
        for (CSpline* s : {&position, &red, &green, &blue}) std::swap(s->knots[i].value, s->knots[j].value);
        std::swap(selected[size_t(i)], selected[size_t(j)]);
        if (f == i)
          f = j;
        else if (f == j)
          f = i;
      }
  recompute();
  return f;
}

Rgb ColorCurveData::evalColor(float px) const {
  Rgb c;
  if (position.count == 0) return c;
  // The position spline turns px into a knot position shared by the three colour splines. Their
  // values are clamped because a spline can overshoot its knots.
  const float t = position.findPosition(px);
  auto clamp01 = [](float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; };
  c.r = clamp01(red.eval(t));
  c.g = clamp01(green.eval(t));
  c.b = clamp01(blue.eval(t));
  return c;
}

bool ColorCurveData::equals(const ColorCurveData& other) const {
  if (pointCount() != other.pointCount()) return false;
  for (int i = 0; i < pointCount(); i++)
    if (position.knots[i].value != other.position.knots[i].value || red.knots[i].value != other.red.knots[i].value ||
        green.knots[i].value != other.green.knots[i].value || blue.knots[i].value != other.blue.knots[i].value)
      return false;
  return true;
}
