/*
 * Holds a function y = f(x) as keys sorted by x and joined by cubic Bezier segments, with a lazily
 * filled table of samples in front of the exact evaluation. evalCached looks up a bucket and falls
 * back to eval, which finds the segment and bisects its parameter. That search needs x to grow
 * along each segment, so the editing methods keep the keys in order and pass handles through
 * clampHandles. Edits then mark samples stale, either for the segments beside the key or, without
 * localInvalidate, by dropping tableValid so that the next cached lookup prepares the table again.
 * Picking and selection store a part number in each key, which the moveSelection methods read to
 * choose between moving a key and moving a handle.
 */
#include "kfbcurves/beziercurve.h"

#include <algorithm>
#include <cmath>

namespace {

// Stands for "no neighbour on this side" when a bound on x is open.
constexpr float kHuge = 1e20f;
// The end keys' handles of the default curve: direction (1, 1), length 0.4.
constexpr float kDefaultHandle = 0.28284f;

// Types 1 and 2 use their handles. For type 0, segmentPoint puts both inner control points on the
// key itself.
bool typed(const BezierPoint& p) { return p.type == 1 || p.type == 2; }

// Turns a wished step into a whole number of buckets between 20000 and 1000000. Over a span of 1,
// a step of 1e-5 gives 100000 buckets, while 0.1 would give 10 and is raised to 20000.
int bucketCount(float span, float requestedStep) {
  // A request of 0, negative or not a number gives the coarsest table.
  double n = requestedStep > 0.0f ? std::floor(double(span) / double(requestedStep) + 0.5) : 0.0;
  // Written as a negated test so that a NaN from the division also becomes 0, before the
  // conversion to int.
  if (!(n >= 0.0)) n = 0.0;
  n = std::min(n, 1000000.0);
  n = std::max(n, 20000.0);
  return static_cast<int>(n);
}

}  // namespace

BezierCurve::BezierCurve() {
  auto first = std::make_unique<BezierPoint>();
  first->x = 0.0f, first->y = 0.0f, first->type = 2;
  first->inHandle[0] = first->inHandle[1] = -kDefaultHandle;
  first->outHandle[0] = first->outHandle[1] = kDefaultHandle;
  auto second = std::make_unique<BezierPoint>(*first);
  second->x = 1.0f, second->y = 1.0f;
  points.push_back(std::move(first));
  points.push_back(std::move(second));
  // A step of 5e-5 over 0..1 is 20000 buckets, the smallest count bucketCount returns.
  setTableRange(5e-5f, 0.0f, 1.0f);
  step = 5e-5f;
  inverseStep = 1.0f / step;
  tableValid = false;
}

// Delegates to the assignment, so a member added to the class has to be copied there for both ways
// of copying to carry it.
BezierCurve::BezierCurve(const BezierCurve& other) { *this = other; }

BezierCurve& BezierCurve::operator=(const BezierCurve& other) {
  // Needed because the next step destroys the keys, which on self-assignment would be the source
  // as well.
  if (this == &other) return *this;
  points.clear();
  // Each curve owns its keys, so they are cloned one by one. The table and its stamp are copied
  // together, which keeps samples already computed usable in the copy.
  for (const auto& p : other.points) points.push_back(std::make_unique<BezierPoint>(*p));
  xMin = other.xMin, yMin = other.yMin, xMax = other.xMax, yMax = other.yMax;
  pickRadius = other.pickRadius, scaleX = other.scaleX, scaleY = other.scaleY;
  lineColor = other.lineColor, lineWidth = other.lineWidth, hidden = other.hidden;
  table = other.table;
  tableValid = other.tableValid;
  stamp = other.stamp;
  step = other.step, inverseStep = other.inverseStep;
  tableLo = other.tableLo, tableHi = other.tableHi;
  return *this;
}

BezierCurve::~BezierCurve() = default;

// With no keys left, eval returns its input unchanged.
void BezierCurve::clear() {
  points.clear();
  tableValid = false;
}

// ---- Evaluation.

void BezierCurve::segmentPoint(int from, int to, float t, float out[2]) const {
  const BezierPoint& p = key(from);
  const BezierPoint& q = key(to);
  const float ax = p.x, ay = p.y;
  // The inner control points are key plus handle offset: the out handle of the left key here, the
  // in handle of the right key below.
  const float bx = p.type != 0 ? ax + p.outHandle[0] : ax, by = p.type != 0 ? ay + p.outHandle[1] : ay;
  const float cx = q.type != 0 ? q.x + q.inHandle[0] : q.x, cy = q.type != 0 ? q.y + q.inHandle[1] : q.y;
  const float dx = q.x, dy = q.y;
  // Coefficients of the cubic in powers of t, evaluated by Horner's rule below. Between type 0
  // keys at (0, 0) and (1, 1) they are 0, 3 and -2 on both axes, so x and y are equal at each t
  // and the segment is a straight line.
  const float ccx = 3.0f * (bx - ax), ccy = 3.0f * (by - ay);
  const float bbx = 3.0f * (cx - bx) - ccx, bby = 3.0f * (cy - by) - ccy;
  const float aax = dx - ax - ccx - bbx, aay = dy - ay - ccy - bby;
  out[0] = ((aax * t + bbx) * t + ccx) * t + ax;
  out[1] = ((aay * t + bby) * t + ccy) * t + ay;
}

// Exact evaluation. With no keys, or for an x that is infinite or not a number, the input comes
// back unchanged.
float BezierCurve::eval(float x) const {
  if (points.empty() || !std::isfinite(x)) return x;
  if (x <= xMin) {
    const BezierPoint& k = key(0);
    // Left of the range the curve runs on along the first key's in handle. Without a usable
    // handle, or with a vertical one that would mean dividing by zero, it stays level at the key.
    // The right side does the same with the last key's out handle.
    if (k.type == 0 || k.inHandle[0] == 0.0f) return k.y;
    return std::clamp(k.y + (x - k.x) * k.inHandle[1] / k.inHandle[0], yMin, yMax);
  }
  if (x >= xMax) {
    const BezierPoint& k = key(last());
    if (k.type == 0 || k.outHandle[0] == 0.0f) return k.y;
    return std::clamp(k.y + (x - k.x) * k.outHandle[1] / k.outHandle[0], yMin, yMax);
  }
  if (count() < 2) return std::clamp(key(0).y, yMin, yMax);
  int i = 1;
  while (i < last() && x > key(i).x) i++;
  // Bisects t for the point whose x matches. This works because handles that stay between the two
  // keys make x(t) non-decreasing. An interval of 1 falls below 1e-6 after 20 halvings.
  float lo = 0.0f, hi = 1.0f, p[2] = {key(i - 1).x, key(i - 1).y};
  // Bounded: the interval halves each turn.
  for (int turn = 0; turn < 64 && hi - lo >= 1e-6f; turn++) {
    const float t = (lo + hi) * 0.5f;
    segmentPoint(i - 1, i, t, p);
    // An exact hit satisfies both tests, so lo and hi meet at t and the loop ends with that point
    // in p.
    if (x >= p[0]) lo = t;
    if (x <= p[0]) hi = t;
  }
  return std::clamp(p[1], yMin, yMax);
}

int BezierCurve::expectedTableSize() const {
  if (!(step > 0.0f)) return 0;
  const double n = std::floor(double(tableHi - tableLo) / double(step) + 0.5) + 1.0;
  return n > 0.0 && n < 2000002.0 ? static_cast<int>(n) : 0;
}

// The ends may come in either order. Equal ends are widened, since a zero span would make the step
// zero and its inverse infinite.
void BezierCurve::setTableRange(float requestedStep, float a, float b) {
  tableLo = std::min(a, b);
  tableHi = std::max(a, b);
  if (tableLo == tableHi) tableHi += std::fabs(requestedStep + 1.0f);
  if (step != requestedStep) {
    const int n = bucketCount(tableHi - tableLo, requestedStep);
    // The step is refitted so that a whole number of buckets fills the range: a request of 3e-5
    // over 0..1 rounds to 33333 buckets and a step of 1/33333.
    step = (tableHi - tableLo) / float(n);
    inverseStep = 1.0f / step;
    tableValid = false;
  }
}

void BezierCurve::setStep(float requestedStep) {
  if (step == requestedStep) return;
  const int n = bucketCount(tableHi - tableLo, requestedStep);
  step = (tableHi - tableLo) / float(n);
  inverseStep = 1.0f / step;
  tableValid = false;
}

// Makes the table usable without computing a sample. Raising the stamp turns the existing entries
// stale at once, and evalCached refills each one when it is first asked for. tableValid therefore
// means that size and stamp are current, not that values are present.
void BezierCurve::prepareTable() {
  tableValid = false;
  if (!(step > 0.0f)) return;
  stamp += 1;
  const std::size_t n = static_cast<std::size_t>(expectedTableSize());
  if (table.size() > n) table.resize(n);
  while (table.size() < n) table.push_back({-1, 1.0f});
  tableValid = true;
}

// Returns the sample of the bucket that holds x, computing it on first use. A NaN fails the first
// comparison and goes to eval, as do values outside the table's range.
float BezierCurve::evalCached(float x) {
  if (!(x >= tableLo) || x > tableHi || !(step > 0.0f)) return eval(x);
  if (!tableValid) prepareTable();
  const long long i = static_cast<long long>((x - tableLo) * inverseStep);
  if (i < 0 || i >= static_cast<long long>(table.size())) return eval(x);
  CurveSample& s = table[static_cast<std::size_t>(i)];
  if (s.stamp == stamp) return s.value;
  // Sampled at the middle of the bucket, so the whole bucket shares one value. With a range of
  // 0..1 and a step of 5e-5, x = 0.25 lands in bucket 5000, which is evaluated at 0.250025.
  const float v = eval(tableLo + (float(i) + 0.5f) * step);
  s = {stamp, v};
  return v;
}

// Marks the buckets from key i to key i + 1 as stale. An index without a key stands for the end of
// the table, so -1 covers the stretch before the first key and last() the one after the last. If
// the table's size no longer fits the step, the whole table is restarted instead.
void BezierCurve::invalidateAfter(int i) {
  if (static_cast<int>(table.size()) != expectedTableSize()) {
    prepareTable();
    return;
  }
  if (table.empty()) return;
  const float lo = i >= 0 && i < count() ? key(i).x : tableLo;
  const float hi = i + 1 >= 0 && i + 1 < count() ? key(i + 1).x : tableHi;
  const long long size = static_cast<long long>(table.size());
  auto index = [&](float v) {
    const double f = double(v - tableLo) * double(inverseStep);
    // Limited while still a double, because converting a value too large for the integer type is
    // undefined.
    const long long n = f > double(size) ? size : (f < 0.0 ? 0 : static_cast<long long>(f));
    return std::clamp(n, 0LL, size - 1);
  };
  const long long first = index(std::max(tableLo, lo)), lastIndex = index(std::min(tableHi, hi));
  // A stamp one below the current one forces a new evaluation, so the value stored beside it is
  // not returned.
  for (long long k = first; k <= lastIndex; k++) table[static_cast<std::size_t>(k)] = {stamp - 1, 0.55555f};
}

// A key shapes the segments on both sides of it, so both are marked stale. Without localInvalidate
// the whole table is given up.
void BezierCurve::updateAround(int i, bool localInvalidate) {
  if (localInvalidate && tableValid) {
    invalidateAfter(i - 1);
    if (tableValid) invalidateAfter(i);
  } else {
    tableValid = false;
  }
}

void BezierCurve::boundingBox(float min[2], float max[2]) const {
  min[0] = xMin, max[0] = xMax;
  const float start = points.empty() ? 0.0f : key(0).x;
  min[1] = max[1] = start;
  for (const auto& p : points) min[1] = std::min(min[1], p->y), max[1] = std::max(max[1], p->y);
}

void BezierCurve::setPickParameters(float radius, float sx, float sy) { pickRadius = radius, scaleX = sx, scaleY = sy; }

// ---- Picking and selection.

int BezierCurve::pick(float x, float y, bool handles, bool anyKey) const {
  float best = pickRadius;
  int result = -1;
  auto dist = [&](float px, float py) {
    return std::sqrt(((px - x) * scaleX) * ((px - x) * scaleX) + ((py - y) * scaleY) * ((py - y) * scaleY));
  };
  for (int i = 0; i < count(); i++) {
    const BezierPoint& k = key(i);
    if (!handles) {
      const float d = dist(k.x, k.y);
      if (d < best) result = i, best = d;
      continue;
    }
    if (!typed(k) || (!anyKey && k.selectedPart == 0)) continue;
    const float din = dist(k.x + k.inHandle[0], k.y + k.inHandle[1]);
    const float dout = dist(k.x + k.outHandle[0], k.y + k.outHandle[1]);
    if (din < best || dout < best) result = i, best = std::min(din, dout);
  }
  return result;
}

// x and y are both the query and the result. They change only when a curve point nearer than
// pickRadius is found, so on false they keep the caller's values.
bool BezierCurve::closestCurvePoint(float& x, float& y) {
  const float lo = std::clamp(x - pickRadius, xMin, xMax), hi = std::clamp(x + pickRadius, xMin, xMax);
  if (!(lo < hi) || !(step > 0.0f)) return false;
  float best = pickRadius;
  // The distance must be measured from the original query, while x and y are overwritten by each
  // better point.
  const float x0 = x, y0 = y;
  // At most the table's bucket count of steps across the radius.
  long long steps = 0;
  // The count also ends the loop where step is too small beside sx for the float sum to change.
  for (float sx = lo; sx < hi && steps < 2000000; sx += step, steps++) {
    const float sy = evalCached(sx);
    const float d =
        std::sqrt(((sx - x0) * scaleX) * ((sx - x0) * scaleX) + ((sy - y0) * scaleY) * ((sy - y0) * scaleY));
    if (d < best) best = d, x = sx, y = sy;
  }
  return best < pickRadius;
}

// Points on the border count as inside. The result counts the keys in the box, not the whole
// selection, which may be larger when clearOthers is false.
int BezierCurve::selectInBox(const float lo[2], const float hi[2], bool clearOthers) {
  int inside = 0;
  for (auto& p : points) {
    if (clearOthers) p->selectedPart = 0;
    if (lo[0] <= p->x && p->x <= hi[0] && lo[1] <= p->y && p->y <= hi[1]) {
      p->selectedPart = 1;
      inside++;
    }
  }
  return inside;
}

void BezierCurve::deselectAll() {
  for (auto& p : points) p->selectedPart = 0;
}

// Parts as moveSelectionBy reads them: 0 is nothing, 1 the key, 2 its in handle, 3 its out handle.
void BezierCurve::setSelection(int index, int part) {
  if (index >= 0 && index < count()) key(index).selectedPart = part;
}

int BezierCurve::selectedCount() const {
  int n = 0;
  for (const auto& p : points) n += p->selectedPart != 0;
  return n;
}

// Index of the n-th selected key, counting from 0, or -1 if there are not that many. With keys 1
// and 4 selected, n = 1 gives 4.
int BezierCurve::selectedIndex(int n) const {
  for (int i = 0; i < count(); i++)
    if (key(i).selectedPart != 0 && n-- == 0) return i;
  return -1;
}

// ---- Editing.

void BezierCurve::clampHandles(int i, bool freeEnds) {
  if (i < 0 || i >= count()) return;
  BezierPoint& k = key(i);
  if (!typed(k)) return;
  const float left = i > 0 ? key(i - 1).x : (freeEnds ? -kHuge : k.x);
  const float right = i < last() ? key(i + 1).x : (freeEnds ? kHuge : k.x);
  if (k.inHandle[0] > 0.0f) k.inHandle[0] = k.inHandle[1] = 0.0f;
  if (k.outHandle[0] < 0.0f) k.outHandle[0] = k.outHandle[1] = 0.0f;
  if (k.x + k.inHandle[0] < left) {
    // inHandle dx is negative here: the scale is below 1.
    const float f = (left - k.x) / k.inHandle[0];
    // Both components shrink by the same factor, which keeps the direction. For a key at 0.5 with
    // in handle (-0.4, 0.2) and a left neighbour at 0.3, f is 0.5 and the handle becomes (-0.2,
    // 0.1).
    k.inHandle[0] = left - k.x, k.inHandle[1] *= f;
  }
  if (k.x + k.outHandle[0] > right) {
    const float f = (right - k.x) / k.outHandle[0];
    k.outHandle[0] = right - k.x, k.outHandle[1] *= f;
  }
}

void BezierCurve::setType(int index, int type, bool localInvalidate, bool freeEnds) {
  if (index < 0 || index >= count()) return;
  // Type 2 keeps both handles in one line, so without freeEnds an end key gets type 1, whose
  // handles are independent.
  if (!freeEnds && type == 2 && (index == 0 || index == last())) type = 1;
  BezierPoint& k = key(index);
  if (type == k.type) return;
  const int previous = k.type;
  if (type == 0) {
    // A selected handle falls back to the key itself, since type 0 does not use handles.
    if (k.selectedPart != 0) k.selectedPart = 1;
  } else if (type == 2) {
    // The new direction runs from a curve point shortly before the key to one shortly after it.
    // k.type still has its old value here, so the direction follows the shape the curve had until
    // now.
    float p1[2], p2[2];
    segmentPoint(index > 0 ? index - 1 : 0, index, 1.0f - 4.0f * pickRadius, p1);
    segmentPoint(index, index < last() ? index + 1 : index, 4.0f * pickRadius, p2);
    const float dx = p2[0] - p1[0], dy = p2[1] - p1[1];
    const float len = std::sqrt(dx * dx + dy * dy);
    // A key with no direction around it (all its neighbours on it) keeps
    // flat handles rather than dividing by nothing.
    const float ux = len > 0.0f ? dx / len : 1.0f, uy = len > 0.0f ? dy / len : 0.0f;
    k.outHandle[0] = ux * 4.0f * pickRadius, k.outHandle[1] = uy * 4.0f * pickRadius;
    k.inHandle[0] = -k.outHandle[0], k.inHandle[1] = -k.outHandle[1];
    if (previous != 0) {
      if (k.inHandle[0] > 0.0f) k.inHandle[0] = k.inHandle[1] = 0.0f;
      if (k.outHandle[0] < 0.0f) k.outHandle[0] = k.outHandle[1] = 0.0f;
      const float left = index > 0 ? key(index - 1).x : k.x;
      const float right = index < last() ? key(index + 1).x : k.x;
      if (k.x + k.inHandle[0] < left && k.inHandle[0] != 0.0f) {
        const float f = (left - k.x) / k.inHandle[0];
        k.inHandle[0] = left - k.x, k.inHandle[1] *= f;
      }
      if (k.x + k.outHandle[0] > right && k.outHandle[0] != 0.0f) {
        const float f = (right - k.x) / k.outHandle[0];
        k.outHandle[0] = right - k.x, k.outHandle[1] *= f;
      }
    }
  }
  // Must be set before the clamping, which skips keys of type 0.
  k.type = type;
  clampHandles(index, freeEnds);
  clampHandles(index - 1, freeEnds);
  clampHandles(index + 1, freeEnds);
  updateAround(index, localInvalidate);
}

// Returns 1 on success and 0 for a point outside the curve's limits or not a number. A key with
// the same x as an existing one goes in front of it.
int BezierCurve::insertPoint(float x, float y, int type, bool localInvalidate, bool freeEnds) {
  if (!(x >= xMin) || !(x <= xMax) || !(y >= yMin) || !(y <= yMax)) return 0;
  int at = 0;
  while (at < count() && key(at).x < x) at++;
  auto p = std::make_unique<BezierPoint>();
  p->x = x, p->y = y;
  points.insert(points.begin() + at, std::move(p));
  setType(at, type, localInvalidate, freeEnds);
  // Repeated here because setType returns early, without clamping or marking samples stale, when
  // the new key already has the requested type.
  clampHandles(at, freeEnds);
  clampHandles(at - 1, freeEnds);
  clampHandles(at + 1, freeEnds);
  updateAround(at, localInvalidate);
  return 1;
}

int BezierCurve::removePoint(int index, bool localInvalidate) {
  if (index < 0 || index >= count()) return 0;
  // The end keys stay in place: a request to remove one only deselects it and returns 0.
  if (index == 0 || index == last()) {
    key(index).selectedPart = 0;
    return 0;
  }
  points.erase(points.begin() + index);
  // After the erase, index names the key that followed the removed one, so this covers the joined
  // segment. Handles need no clamping, as the gap around them only grew.
  updateAround(index, localInvalidate);
  return 1;
}

void BezierCurve::moveKey(int index, float x, float y, bool localInvalidate, bool endsMovable, bool freeEnds) {
  if (index < 0 || index >= count()) return;
  BezierPoint& k = key(index);
  const bool end = index == 0 || index == last();
  if (end && !endsMovable) x = k.x;
  float left = index > 0 ? key(index - 1).x : k.x;
  float right = index < last() ? key(index + 1).x : k.x;
  if (endsMovable && index == 0) left = -kHuge;
  if (endsMovable && index == last()) right = kHuge;
  // The key's own handles have to fit too, so they narrow the room: with the left neighbour at 0.2
  // and an in handle dx of -0.1, an inner key stops at 0.3.
  if (typed(k)) left -= k.inHandle[0], right -= k.outHandle[0];
  k.x = std::min(std::max(x, left), right);
  k.y = std::min(std::max(y, yMin), yMax);
  clampHandles(index - 1, freeEnds);
  clampHandles(index + 1, freeEnds);
  if (end && endsMovable) {
    // An end key also determines how eval continues beyond the range, so every sample becomes
    // stale, not just the adjacent segments.
    prepareTable();
    if (index == 0) xMin = k.x;
    if (index == last()) xMax = k.x;
  }
  updateAround(index, localInvalidate);
}

// x and y are the target position of the handle's tip, stored as an offset from the key. The
// offset is cut at zero so that the tip cannot cross to the other side of the key.
void BezierCurve::moveHandle(int i, bool in, float x, float y, bool proportional, bool localInvalidate, bool freeEnds) {
  if (i < 0 || i >= count()) return;
  if (!freeEnds && ((in && i == 0) || (!in && i == last()))) return;
  BezierPoint& k = key(i);
  float* moved = in ? k.inHandle : k.outHandle;
  float* other = in ? k.outHandle : k.inHandle;
  // Taken before the handle is overwritten, because the proportional case needs the ratio of new
  // to old length.
  const float before = std::sqrt(moved[0] * moved[0] + moved[1] * moved[1]);
  moved[0] = in ? std::min(0.0f, x - k.x) : std::max(0.0f, x - k.x);
  moved[1] = y - k.y;
  if (k.type == 2) {
    const float now = std::sqrt(moved[0] * moved[0] + moved[1] * moved[1]);
    float len = std::sqrt(other[0] * other[0] + other[1] * other[1]);
    // If the moved handle grows from 0.2 to 0.3, an opposite one of 0.4 becomes 0.6. Without
    // proportional it turns but keeps its length.
    if (proportional && before > 0.0f) len *= now / before;
    if (now > 0.0f) other[0] = -moved[0] / now * len, other[1] = -moved[1] / now * len;
  }
  clampHandles(i, freeEnds);
  if (localInvalidate && tableValid) {
    // The in handle shapes the segment before the key and the out handle the one after it. For
    // type 2 the opposite handle turned as well, so the other segment follows.
    invalidateAfter(in ? i - 1 : i);
    if (k.type == 2 && tableValid) invalidateAfter(in ? i : i - 1);
  } else {
    tableValid = false;
  }
}

void BezierCurve::moveOutHandle(int i, float x, float y, bool proportional, bool localInvalidate, bool freeEnds) {
  moveHandle(i, false, x, y, proportional, localInvalidate, freeEnds);
}

void BezierCurve::moveInHandle(int i, float x, float y, bool proportional, bool localInvalidate, bool freeEnds) {
  moveHandle(i, true, x, y, proportional, localInvalidate, freeEnds);
}

// The x range in which key i can move without its handles passing a neighbour or a neighbour's
// handle passing it. With the previous key at 0.2, its out handle dx at 0.15 and this key's in
// handle dx at -0.1, lo is max(0.3, 0.35) = 0.35. The index is not checked here.
void BezierCurve::limitsOf(int i, float& lo, float& hi) const {
  const BezierPoint& k = key(i);
  const BezierPoint& prev = i > 0 ? key(i - 1) : k;
  const BezierPoint& next = i < last() ? key(i + 1) : k;
  lo = std::max(typed(k) ? prev.x - k.inHandle[0] : prev.x, typed(prev) ? prev.x + prev.outHandle[0] : prev.x);
  hi = std::min(typed(k) ? next.x - k.outHandle[0] : next.x, typed(next) ? next.x + next.inHandle[0] : next.x);
}

void BezierCurve::moveSelectionBy(const float delta[2], bool proportional, bool localInvalidate, bool endsMovable,
                                  bool freeEnds) {
  float dx = delta[0];
  const float dy = delta[1];
  // First pass: shortens the common dx to the room left beside unselected neighbours, before
  // anything moves. dy is not shared out this way, as moveKey limits each key's y separately.
  for (int i = 0; i < count(); i++) {
    if (key(i).selectedPart == 0) continue;
    float lo, hi;
    limitsOf(i, lo, hi);
    if (dx >= 0.0f && i < last() && key(i + 1).selectedPart == 0) dx = std::min(dx, hi - key(i).x);
    if (dx < 0.0f && i > 0 && key(i - 1).selectedPart == 0) dx = std::max(dx, lo - key(i).x);
  }
  auto apply = [&](int i) {
    BezierPoint& k = key(i);
    switch (k.selectedPart) {
      case 1: moveKey(i, k.x + dx, k.y + dy, localInvalidate, endsMovable, freeEnds); break;
      case 2:
        moveHandle(i, true, k.x + k.inHandle[0] + dx, k.y + k.inHandle[1] + dy, proportional, localInvalidate,
                   freeEnds);
        break;
      case 3:
        moveHandle(i, false, k.x + k.outHandle[0] + dx, k.y + k.outHandle[1] + dy, proportional, localInvalidate,
                   freeEnds);
        break;
      default: break;
    }
  };
  // The leading key goes first to make room. With keys at 0.4 and 0.5 both moving right by 0.2,
  // starting with the left one would stop it at 0.5.
  if (dx >= 0.0f)
    for (int i = last(); i >= 0; i--) apply(i);
  else
    for (int i = 0; i < count(); i++) apply(i);
}

// Sends each selected part to the same target. Keys still keep their order, because moveKey holds
// each between its neighbours.
void BezierCurve::moveSelectionTo(float x, float y, bool localInvalidate, bool endsMovable, bool freeEnds) {
  for (int i = 0; i < count(); i++) {
    switch (key(i).selectedPart) {
      case 1: moveKey(i, x, y, localInvalidate, endsMovable, freeEnds); break;
      case 2: moveHandle(i, true, x, y, false, localInvalidate, freeEnds); break;
      case 3: moveHandle(i, false, x, y, false, localInvalidate, freeEnds); break;
      default: break;
    }
  }
}
