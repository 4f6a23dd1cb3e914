/*
 * Holds two kinds of curve: CSpline, with one value per whole position and a cubic between
 * neighbours, and Bezier, whose points come in threes of incoming handle, knot and outgoing
 * handle. CSpline edits change values, and computeCoefficients turns these into the cubics that
 * eval and slope read, so an edit without recomputing leaves the old cubics in use. Bezier
 * evaluation first finds the segment and its parameter for an x, then reads y there. The
 * constrained mode keeps handles between neighbouring knots, so that x grows along the curve and
 * the bisection in locate has one answer.
 */
#include "controls/spline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// --- CSpline ---------------------------------------------------------------

void CSpline::clear() {
  // A negative capacity marks knots the spline does not own; these are only let go.
  if (capacity >= 0) delete[] knots;
  knots = nullptr;
  count = 0;
  capacity = 0;
}

void CSpline::resize(int n) {
  clear();
  if (n <= 0) return;
  knots = new Knot[static_cast<std::size_t>(n)]();
  count = capacity = n;
}

void CSpline::reserveFor(int n) {
  // A borrowed buffer has a negative capacity, so the first growth always moves the knots into
  // memory of the spline's own.
  if (n <= capacity) return;
  // Growth doubles the count, with at least 8 knots: going from 8 to 9 allocates 16.
  int c = count * 2;
  if (c < 8) c = 8;
  if (c < n) c = n;
  Knot* k = new Knot[static_cast<std::size_t>(c)]();
  if (count > 0) std::memcpy(k, knots, sizeof(Knot) * static_cast<std::size_t>(count));
  // Knots in a buffer the spline does not own are copied out, not freed.
  if (capacity >= 0) delete[] knots;
  knots = k;
  capacity = c;
}

// The new last knot is not set here. After a removeKnot the slot still holds what was there
// before, so the caller has to fill it.
void CSpline::growByOne() {
  reserveFor(count + 1);
  count++;
}

void CSpline::addKnot(float v, bool recompute) {
  reserveFor(count + 1);
  knots[count] = Knot{0, 0, 0, v};
  count++;
  if (recompute) computeCoefficients();
}

void CSpline::insertKnot(int index, float v, bool recompute) {
  if (index < 0 || index > count) return;
  reserveFor(count + 1);
  // The ranges overlap, hence memmove. With index == count nothing moves and the knot is appended.
  std::memmove(knots + index + 1, knots + index, sizeof(Knot) * static_cast<std::size_t>(count - index));
  knots[index] = Knot{0, 0, 0, v};
  count++;
  if (recompute) computeCoefficients();
}

void CSpline::removeKnot(int index, bool recompute) {
  if (index < 0 || index >= count) return;
  // Only the values move down; a, b and c stay with their old positions until computeCoefficients
  // runs.
  for (int i = index; i < count - 1; i++) knots[i].value = knots[i + 1].value;
  count--;
  if (recompute && count > 0) computeCoefficients();
}

// The slope at knot i, with knots one unit apart: the mean of the steps on both sides, or the
// single step at an open end. The monotone form replaces the mean by the smaller step.
float CSpline::getTangent(int i) const {
  const int n = count;
  if (n == 1) return 1.0f;
  const bool cyclic = (flags & CSPLINE_CYCLIC) != 0;
  if (!(flags & CSPLINE_MONOTONE)) {
    // Adding n before the remainder keeps the index from going negative: for i = 0 and n = 4 the
    // left neighbour is 3.
    if (cyclic) return (value((i + 1) % n) - value((i - 1 + n) % n)) / 2;
    if (i == 0) return value(1) - value(0);
    if (i == n - 1) return value(n - 1) - value(n - 2);
    return (value(i + 1) - value(i - 1)) / 2;
  }
  if (!cyclic) {
    if (i == 0) return value(1) - value(0);
    if (i == n - 1) return value(n - 1) - value(n - 2);
  }
  const float d1 = value((i + 1) % n) - value(i);
  const float d0 = value(i) - value((i - 1 + n) % n);
  // At a peak or valley, or beside a flat step, the tangent must be 0, or the cubic would
  // overshoot the knot.
  if ((d1 > 0) != (d0 > 0)) return 0.0f;
  // The step of smaller size wins: 1 and 4 give 1, and the max below gives -1 for -1 and -4.
  if (d1 > 0) return std::min(d1, d0);
  return std::max(d1, d0);
}

void CSpline::computeCoefficients() {
  const int n = count;
  if (n == 0) return;
  if (n == 1) {
    knots[0].a = knots[0].b = knots[0].c = 0;
    return;
  }
  const bool cyclic = (flags & CSPLINE_CYCLIC) != 0;
  for (int i = 0; i < n; i++) {
    const float m = getTangent(i);
    float next = getTangent((i + 1) % n);
    float delta;
    if (cyclic) {
      delta = value((i + 1) % n) - value(i);
    } else if (i == n - 1) {
      // The last knot of an open spline has no right neighbour, so its segment repeats the last
      // step. The tangent there equals that step, which makes a and b zero: the segment runs on
      // straight.
      delta = value(i) - value(i - 1);
      next = m;
    } else {
      delta = value(i + 1) - value(i);
    }
    // The cubic that starts with slope m, ends with slope `next` and rises by delta over f = 0 to
    // 1. With both slopes 0 and delta 1 this gives a = -2, b = 3, c = 0, which is 0.5 at f = 0.5.
    knots[i].a = m + next - 2 * delta;
    knots[i].b = 3 * delta - 2 * m - next;
    knots[i].c = m;
  }
}

float CSpline::segment(int i, float f) const {
  const Knot& k = knots[i];
  return ((k.a * f + k.b) * f + k.c) * f + k.value;
}

// Cyclic parameters wrap into [0, count), negative ones included.
float CSpline::wrap(float t) const {
  float w = std::fmod(t, static_cast<float>(count));
  // fmod keeps the sign of t: with 4 knots, -1 stays -1 and becomes 3 here.
  if (w < 0) w += static_cast<float>(count);
  // A tiny negative t plus count can round up to count itself, one past the last segment. The
  // negated test also turns NaN into 0.
  if (!(w < static_cast<float>(count))) w = 0;
  return w;
}

// Cyclic splines wrap t, clamped ones hold it within the first and last knot, and the others go on
// as straight lines below 0 and from n upwards. The stretch from n - 1 to n is still the last
// knot's own segment.
float CSpline::eval(float t) const {
  const int n = count;
  if (n < 1) return 0.0f;
  if (flags & CSPLINE_CYCLIC) {
    t = wrap(t);
  } else if (flags & CSPLINE_CLAMP) {
    t = std::clamp(t, 0.0f, static_cast<float>(n - 1));
  } else if (t < 0) {
    return knots[0].c * t + knots[0].value;
  } else if (t >= static_cast<float>(n)) {
    const Knot& k = knots[n - 1];
    // 3a + 2b + c is the segment's slope at f = 1, so the line joins without a kink at t = n.
    return segment(n - 1, 1.0f) + (3 * k.a + 2 * k.b + k.c) * (t - static_cast<float>(n));
  }
  // NaN passes through the comparisons above, and converting it to int would be undefined.
  if (std::isnan(t)) return knots[0].value;
  int i = static_cast<int>(std::floor(t));
  if (i > n - 1) i = n - 1;
  return segment(i, t - static_cast<float>(i));
}

float CSpline::slope(float t) const {
  const int n = count;
  if (n < 1) return 0.0f;
  if (flags & CSPLINE_CYCLIC) {
    t = wrap(t);
  } else if (!(flags & CSPLINE_CLAMP)) {
    if (t < 0) return knots[0].c;
    if (t >= static_cast<float>(n)) {
      const Knot& k = knots[n - 1];
      return 3 * k.a + 2 * k.b + k.c;
    }
  } else if (t < 0 || t > static_cast<float>(n - 1)) {
    // A clamped spline is constant outside its knots, so its slope is 0 there; exactly on the last
    // knot the knot's own tangent is returned.
    return 0.0f;
  }
  if (std::isnan(t)) return 0.0f;
  int i = static_cast<int>(std::floor(t));
  if (i > n - 1) i = n - 1;
  const Knot& k = knots[i];
  const float f = t - static_cast<float>(i);
  return (3 * k.a * f + 2 * k.b) * f + k.c;
}

// The inverse of eval: the position at which the spline takes the value y. The direction is judged
// from the two end values alone, so the values have to rise or fall throughout for the answer to
// be the only one.
float CSpline::findPosition(float y) const {
  const int n = count;
  if (n < 1) return 0.0f;
  // A single knot has no slope to follow, so the sign only tells on which side of it y lies.
  if (n == 1) return value(0) > y ? -0.001f : (value(0) < y ? 0.001f : 0.0f);
  const float first = value(0), last = value(n - 1);
  const bool rising = first <= last;
  const bool before = rising ? y < first : y > first;
  const bool after = rising ? y > last : y < last;
  const float end = static_cast<float>(n - 1);
  // A flat end tangent cannot be followed outside: the end is the answer.
  if (before) {
    const float m = getTangent(0);
    // The result lies just outside the knots, so a caller can tell it from a hit on the end knot.
    if ((flags & CSPLINE_CLAMP_INVERSE) || m == 0) return -0.001f;
    // Solves first + m * t = y: with first = 2, m = 4 and y = 0 the position is -0.5.
    return (y - first) / m;
  }
  if (after) {
    const float m = getTangent(n - 1);
    if ((flags & CSPLINE_CLAMP_INVERSE) || m == 0) return end + 0.001f;
    return (y - last) / m + end;
  }
  float lo = 0, hi = end, mid = 0;
  // 24 halvings shrink the range to end / 2^24, about the resolution of a float.
  for (int step = 0; step < 24; step++) {
    mid = lo + (hi - lo) / 2;
    const float s = eval(mid);
    if (s == y) break;
    // Comparing with `rising` lets one test serve both directions: on a falling spline a value
    // above y also means the position lies further right.
    if ((s < y) == rising)
      lo = mid;
    else
      hi = mid;
  }
  return mid;
}

namespace {

void put32(FILE* f, std::uint32_t v, bool& ok) {
  // The bytes are written lowest first by shifting, so the file does not depend on the host's byte
  // order.
  const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  // Once `ok` is false nothing more is written. This also covers a null file, for which write
  // starts with false.
  if (ok && std::fwrite(b, 1, 4, f) != 4) ok = false;
}

bool get32(FILE* f, std::uint32_t& v) {
  unsigned char b[4];
  if (std::fread(b, 1, 4, f) != 4) return false;
  // The top byte is widened first, because shifting it by 24 as an int could reach the sign bit.
  v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  return true;
}

std::uint32_t bitsOf(float x) {
  std::uint32_t v;
  std::memcpy(&v, &x, 4);
  return v;
}

float floatOf(std::uint32_t v) {
  float x;
  std::memcpy(&x, &v, 4);
  return x;
}

}  // namespace

// Count and flags come first, then a, b, c and value of each knot, four bytes each: three knots
// take 8 + 48 = 56 bytes.
bool CSpline::write(FILE* f) const {
  bool ok = f != nullptr;
  put32(f, static_cast<std::uint32_t>(count), ok);
  put32(f, flags, ok);
  for (int i = 0; i < count && ok; i++) {
    put32(f, bitsOf(knots[i].a), ok);
    put32(f, bitsOf(knots[i].b), ok);
    put32(f, bitsOf(knots[i].c), ok);
    put32(f, bitsOf(knots[i].value), ok);
  }
  return ok;
}

bool CSpline::read(FILE* f) {
  std::uint32_t n = 0, fl = 0;
  // A larger count would not fit the int that resize takes.
  if (!f || !get32(f, n) || !get32(f, fl) || n > 0x7fffffffu) return false;
  // Read knot by knot, so a count the file does not back costs only what
  // the file holds.
  std::vector<Knot> got;
  for (std::uint32_t i = 0; i < n; i++) {
    std::uint32_t w[4];
    for (std::uint32_t& x : w)
      if (!get32(f, x)) return false;
    got.push_back(Knot{floatOf(w[0]), floatOf(w[1]), floatOf(w[2]), floatOf(w[3])});
  }
  // The spline changes only after every knot has been read, so a short file leaves it as it was.
  // The coefficients are taken as stored, not recomputed.
  resize(static_cast<int>(n));
  if (n > 0) std::memcpy(knots, got.data(), sizeof(Knot) * n);
  flags = fl;
  return true;
}

// --- Bezier ----------------------------------------------------------------

namespace {

float lerp(float a, float b, float t) { return a + (b - a) * t; }

// de Casteljau's construction of one cubic coordinate.
float casteljau(float p0, float p1, float p2, float p3, float u) {
  const float a = lerp(p0, p1, u), b = lerp(p1, p2, u), c = lerp(p2, p3, u);
  const float d = lerp(a, b, u), e = lerp(b, c, u);
  return lerp(d, e, u);
}

}  // namespace

// The index s is that of the segment's first knot (1, 4, 7 and so on) or one of the two outside
// markers. Outside, t = 0 is the end knot and t = 1 its outer handle, and larger t goes on along
// that line.
float Bezier::valueAt(int s, float t, int component) const {
  const int n = points.count;
  if (n == 0 || n % 3 != 0) return 0.0f;
  auto c = [component](const Point& p) { return component == 0 ? p.x : p.y; };
  if (s == kBeforeFirst) return lerp(c(points[1]), c(points[0]), t);
  if (s == kAfterLast) return lerp(c(points[n - 2]), c(points[n - 1]), t);
  // The last knot starts no segment: with 6 points s = 1 is valid, while s = 4 would need a knot
  // at 7.
  if (s < 1 || s + 3 >= n || (s - 1) % 3 != 0) return 0.0f;
  const Point* p = points.data + s;
  return casteljau(c(p[0]), c(p[1]), c(p[2]), c(p[3]), t);
}

void Bezier::derivativeAt(int s, float t, float& dx, float& dy) const {
  dx = dy = 0;
  const int n = points.count;
  if (n == 0 || n % 3 != 0) return;
  if (s == kBeforeFirst) {
    // Points from the handle to the knot, in the direction of the curve, although t in valueAt
    // grows the other way here.
    dx = points[1].x - points[0].x;
    dy = points[1].y - points[0].y;
    return;
  }
  if (s == kAfterLast) {
    dx = points[n - 1].x - points[n - 2].x;
    dy = points[n - 1].y - points[n - 2].y;
    return;
  }
  if (s < 1 || s + 3 >= n || (s - 1) % 3 != 0) return;
  const Point* p = points.data + s;
  // 3 (R1 - R0) of de Casteljau's construction.
  auto d = [t](float p0, float p1, float p2, float p3) {
    const float a = lerp(p0, p1, t), b = lerp(p1, p2, t), c = lerp(p2, p3, t);
    return 3 * (lerp(b, c, t) - lerp(a, b, t));
  };
  dx = d(p[0].x, p[1].x, p[2].x, p[3].x);
  dy = d(p[0].y, p[1].y, p[2].y, p[3].y);
}

// Finds the segment that holds x and the parameter within it. With no points it returns without
// setting either output, so callers give them starting values.
void Bezier::locate(float x, int& segment, float& t) const {
  const int n = points.count;
  if (n % 3 != 0) {
    segment = kNoPosition;
    return;
  }
  if (n == 0) return;
  const Point& first = points[1];
  if (x <= first.x) {
    segment = kBeforeFirst;
    // t counts handle lengths from the knot. A handle at the knot's own x makes this a division by
    // zero, which eval catches before it uses t.
    t = (x - first.x) / (points[0].x - first.x);
    return;
  }
  const Point& last = points[n - 2];
  if (x >= last.x) {
    segment = kAfterLast;
    t = (x - last.x) / (points[n - 1].x - last.x);
    return;
  }
  int lo = 1, hi = n - 2;
  while (hi - lo > 3) {
    // Rounds the middle down to a knot index, 3j + 1: for 1 and 10 the middle 5 becomes 4. With
    // more than one segment left it falls strictly between lo and hi, so the search always
    // shrinks.
    const int mid = ((lo + hi) / 2 - 1) / 3 * 3 + 1;
    if (x > points[mid].x)
      lo = mid;
    else
      hi = mid;
  }
  float a = 0, b = 1;
  const Point* p = points.data + lo;
  // Bisection for the parameter whose x matches; it relies on x growing along the segment.
  for (int step = 0; step < 24 && b - a > 1e-20f; step++) {
    const float m = a + (b - a) / 2;
    if (x > casteljau(p[0].x, p[1].x, p[2].x, p[3].x, m))
      a = m;
    else
      b = m;
  }
  segment = lo;
  t = a;
}

float Bezier::eval(float x) const {
  if (!isValid()) return 0.0f;
  int s = kNoPosition;
  float t = 0;
  locate(x, s, t);
  // A handle on its knot gives no direction: the line is flat.
  if (s == kBeforeFirst && points[0].x == points[1].x) return points[1].y;
  const int n = points.count;
  if (s == kAfterLast && points[n - 1].x == points[n - 2].x) return points[n - 2].y;
  return valueAt(s, t, 1);
}

// The whole part of u picks the segment and the rest is its parameter: 1.25 is a quarter into the
// segment from knot 4. Outside the knots the point follows the line of the end handle.
void Bezier::pointAtParameter(float u, float& x, float& y) const {
  x = y = 0;
  const int n = points.count;
  if (!isValid()) return;
  if (u < 0) {
    x = valueAt(kBeforeFirst, -u, 0);
    y = valueAt(kBeforeFirst, -u, 1);
    return;
  }
  const float fk = std::floor(u);
  // Comparing as floats first keeps the conversion to int in range; NaN fails the test too.
  if (fk < static_cast<float>(n)) {
    const int k = static_cast<int>(fk);
    if (3 * k + 4 < n) {
      x = valueAt(3 * k + 1, u - fk, 0);
      y = valueAt(3 * k + 1, u - fk, 1);
      return;
    }
  }
  // n / 3 - 1 is the parameter of the last knot: with 6 points, u = 1.5 is half a handle length
  // beyond it.
  const float t = u - static_cast<float>(n / 3 - 1);
  x = valueAt(kAfterLast, t, 0);
  y = valueAt(kAfterLast, t, 1);
}

void Bezier::tangentAtParameter(float u, float& dx, float& dy) const {
  dx = dy = 0;
  const int n = points.count;
  if (!isValid()) return;
  if (u < 0) {
    derivativeAt(kBeforeFirst, 0, dx, dy);
    return;
  }
  const float fk = std::floor(u);
  if (fk < static_cast<float>(n)) {
    const int k = static_cast<int>(fk);
    if (3 * k + 4 < n) {
      derivativeAt(3 * k + 1, u - fk, dx, dy);
      return;
    }
  }
  derivativeAt(kAfterLast, 0, dx, dy);
}

// Shortens handle h towards its knot k until its x is `limit`, keeping its direction. A knot at
// (0, 0), a handle at (4, 2) and limit 2 give (2, 1). A vertical handle has no x to scale and
// stays.
void Bezier::pullBack(int h, int k, float limit) {
  Point& p = points[h];
  const Point& knot = points[k];
  const float span = p.x - knot.x;
  if (span == 0) return;
  const float s = (limit - knot.x) / span;
  p.x = limit;
  p.y = knot.y + (p.y - knot.y) * s;
}

// Constrained, a handle stays between its own knot and the neighbouring knot, and a knot takes
// both of its handles along. Only x is limited; y is free.
void Bezier::setPoint(int i, float x, float y) {
  const int n = points.count;
  if (i < 0 || i >= n) return;
  if (!(flags & BEZIER_CONSTRAINED)) {
    points[i].x = x;
    points[i].y = y;
    return;
  }
  const int k = i / 3;
  const bool valid = isValid();
  const bool hasNext = 3 * k + 4 < n;
  const bool hasPrev = k > 0;
  switch (i % 3) {
    case 0: {
      const int knot = i + 1;
      if (knot >= n) return;
      if (hasPrev) x = std::max(x, points[i - 2].x);
      x = std::min(x, points[knot].x);
      points[i].x = x;
      points[i].y = y;
      if (isSmooth(knot) && knot + 1 < n) {
        Point& o = points[knot + 1];
        // A smooth knot mirrors the other handle through itself: knot (5, 1) and handle (4, 0)
        // give (6, 2). If that passes the next knot it is pulled back, which keeps the line
        // straight but makes the handles unequal.
        o.x = 2 * points[knot].x - x;
        o.y = 2 * points[knot].y - y;
        if (valid && hasNext && o.x > points[knot + 3].x) pullBack(knot + 1, knot, points[knot + 3].x);
      }
      break;
    }
    case 2: {
      const int knot = i - 1;
      if (hasNext) x = std::min(x, points[i + 2].x);
      x = std::max(x, points[knot].x);
      points[i].x = x;
      points[i].y = y;
      if (isSmooth(knot)) {
        Point& in = points[knot - 1];
        in.x = 2 * points[knot].x - x;
        in.y = 2 * points[knot].y - y;
        if (valid && hasPrev && in.x < points[knot - 3].x) pullBack(knot - 1, knot, points[knot - 3].x);
      }
      break;
    }
    default: {
      float dx = x - points[i].x;
      const float dy = y - points[i].y;
      // Cuts dx before anything moves, so the three points shift by the same amount and the
      // handles keep their offsets.
      limitMoveX(i, dx);
      for (int j = i - 1; j <= i + 1; j++) {
        if (j < 0 || j >= n) continue;
        points[j].x += dx;
        points[j].y += dy;
      }
      break;
    }
  }
}

// Cuts dx so that point i stays within its limits and returns 1 if it had to change it. The limits
// are those that setPoint keeps for handles.
int Bezier::limitMoveX(int i, float& dx) const {
  const int n = points.count;
  if (!(flags & BEZIER_CONSTRAINED) || i < 0 || i >= n) return 0;
  const int k = i / 3;
  const bool hasPrev = k > 0;
  const bool hasNext = 3 * k + 4 < n;
  float lo = -INFINITY, hi = INFINITY;
  switch (i % 3) {
    case 0:
      if (hasPrev) lo = points[i - 2].x;
      if (i + 1 < n) hi = points[i + 1].x;
      break;
    case 2:
      lo = points[i - 1].x;
      if (hasNext) hi = points[i + 2].x;
      break;
    default:
      // The knot moves with both handles.
      if (hasPrev) {
        // Two things stop the knot on the left: its incoming handle reaching the previous knot,
        // and the knot reaching the previous outgoing handle. With previous knot 0, its handle at
        // 2, incoming handle 3 and knot 4, the bounds are 1 and 2, so 2 holds.
        lo = std::max(points[i - 3].x - points[i - 1].x + points[i].x, points[i - 2].x);
      }
      if (hasNext) {
        hi = std::min(points[i + 3].x - points[i + 1].x + points[i].x, points[i + 2].x);
      }
      break;
  }
  const float x = points[i].x;
  float want = x + dx;
  if (want < lo) want = lo;
  if (want > hi) want = hi;
  const float limited = want - x;
  if (limited == dx) return 0;
  dx = limited;
  return 1;
}

// Pulls a handle back if it reaches past the neighbouring knot and returns 1 if it did. The first
// and the last handle of the curve have no such neighbour and are left alone.
int Bezier::shortenHandle(int h) {
  const int n = points.count;
  if (!(flags & BEZIER_CONSTRAINED) || n % 3 != 0 || h < 0 || h >= n) return 0;
  if (h % 3 == 0 && h > 2) {
    if (points[h].x < points[h - 2].x) {
      pullBack(h, h + 1, points[h - 2].x);
      return 1;
    }
  } else if (h % 3 == 2 && h + 2 < n) {
    if (points[h].x > points[h + 2].x) {
      pullBack(h, h - 1, points[h + 2].x);
      return 1;
    }
  }
  return 0;
}

// Inserts a knot with two handles and returns the knot's index, 0 if the curve is not constrained,
// or -1 if the point cannot be placed or memory is short. With onCurve the given y is replaced by
// the curve's own.
int Bezier::addKey(const Point& point, bool onCurve) {
  if (!(flags & BEZIER_CONSTRAINED)) return 0;
  const int n = points.count;
  if (n % 3 != 0) return -1;
  const float x = point.x;
  float y = point.y;
  if (n == 0) {
    // No curve to locate on: the first knot gets short flat handles.
    const Point group[3] = {{x - 0.05f, y}, {x, y}, {x + 0.05f, y}};
    for (const Point& p : group)
      if (!points.append(p)) return -1;
    return 1;
  }
  int s = kNoPosition;
  float t = 0;
  locate(x, s, t);
  if (s == kNoPosition) return -1;
  if (onCurve) y = eval(x);
  const Point knot(x, y);
  if (s == kBeforeFirst) {
    const Point& f = points[1];
    // The new handles reach a quarter of the way to the old end knot, along the line between the
    // two.
    const float hx = (f.x - x) / 4, hy = (f.y - y) / 4;
    const Point group[3] = {{x - hx, y - hy}, knot, {x + hx, y + hy}};
    if (!points.setCount(n + 3)) return -1;
    std::memmove(static_cast<void*>(points.data + 3), points.data, sizeof(Point) * static_cast<std::size_t>(n));
    for (int j = 0; j < 3; j++) points[j] = group[j];
    // The old first handle, now at 3, had no limit before; the new knot gives it one.
    shortenHandle(3);
    return 1;
  }
  if (s == kAfterLast) {
    const Point& l = points[n - 2];
    const float hx = (x - l.x) / 4, hy = (y - l.y) / 4;
    const Point group[3] = {{x - hx, y - hy}, knot, {x + hx, y + hy}};
    for (const Point& p : group)
      if (!points.append(p)) return -1;
    shortenHandle(n - 1);
    return n + 1;
  }
  float dx, dy;
  derivativeAt(s, t, dx, dy);
  // The handles follow the curve's direction at t, a tenth of its derivative long.
  const Point group[3] = {{x - 0.1f * dx, y - 0.1f * dy}, knot, {x + 0.1f * dx, y + 0.1f * dy}};
  if (!points.setCount(n + 3)) return -1;
  const int after = s + 2;  // behind knot s's outgoing handle
  std::memmove(static_cast<void*>(points.data + after + 3), points.data + after,
               sizeof(Point) * static_cast<std::size_t>(n - after));
  // With s = 1 the new group takes 3, 4 and 5, and the next knot's incoming handle moves from 3 to
  // 6.
  for (int j = 0; j < 3; j++) points[after + j] = group[j];
  // The new knot's handles, then the neighbours' handles next to it.
  shortenHandle(s + 2);
  shortenHandle(s + 4);
  shortenHandle(s + 1);
  shortenHandle(s + 5);
  return s + 3;
}

void Bezier::updateSmoothFlags() {
  for (int k = 1; k + 1 < points.count; k += 3) {
    const Point& in = points[k - 1];
    const Point& knot = points[k];
    const Point& out = points[k + 1];
    const float ix = in.x - knot.x, iy = in.y - knot.y, ox = out.x - knot.x, oy = out.y - knot.y;
    const float dot = ix * ox + iy * oy;
    const float cross = ix * oy - ox * iy;
    // The handles must point opposite ways, and cross / dot is the tangent of the angle by which
    // they miss a straight line. A handle lying on its knot gives a dot of 0 and is never smooth.
    if (dot < 0 && std::fabs(cross) < 1e-4f * -dot)
      points[k].flags |= BEZIER_POINT_SMOOTH;
    else
      points[k].flags &= ~BEZIER_POINT_SMOOTH;
  }
}
