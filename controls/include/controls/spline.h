#pragma once
// Curve models of the point-editing controls.
//
// CSpline: a one-dimensional cubic Hermite spline over the knot index (knot i
// at parameter i; segment i is ((a f + b) f + c) f + value for f in [0, 1)).
// Bezier: a piecewise cubic Bezier curve read as y = f(x), three points per
// knot (incoming handle, knot, outgoing handle), in normalised coordinates.
#include <cstdint>
#include <cstdio>

#include "controls/iarray.h"

constexpr std::uint32_t CSPLINE_CYCLIC = 1;
constexpr std::uint32_t CSPLINE_MONOTONE = 2;
constexpr std::uint32_t CSPLINE_CLAMP = 4;
constexpr std::uint32_t CSPLINE_CLAMP_INVERSE = 8;

class CSpline {
 public:
  struct Knot {
    float a, b, c, value;
  };
  static_assert(sizeof(Knot) == 16, "the file form stores 16-byte knots");

  CSpline() = default;
  CSpline(const CSpline&) = delete;
  CSpline& operator=(const CSpline&) = delete;
  virtual ~CSpline() { clear(); }

  void clear();
  // Exactly n knots, unset: fill every value, then computeCoefficients.
  void resize(int n);
  void growByOne();
  void addKnot(float value, bool recompute);
  // Ignored unless 0 <= index <= count.
  void insertKnot(int index, float value, bool recompute);
  // Ignored unless 0 <= index < count.
  void removeKnot(int index, bool recompute);
  void computeCoefficients();
  float getTangent(int i) const;
  float eval(float t) const;
  // The first derivative at t: constant outside the knots when clamped,
  // the end slopes continued otherwise; cyclic positions wrap.
  float slope(float t) const;
  // The parameter at which the spline takes y (rising or falling curves).
  float findPosition(float y) const;

  // count, flags, then the knots (a, b, c, value), little-endian.
  bool write(FILE* f) const;
  // False (the spline unchanged) when the file is cut short or its count is
  // negative or larger than the file holds.
  bool read(FILE* f);

  Knot* knots = nullptr;
  int count = 0;
  int capacity = 0;
  std::uint32_t flags = 0;

 private:
  void reserveFor(int n);
  float value(int i) const { return knots[i].value; }
  float segment(int i, float f) const;
  float wrap(float t) const;
};

constexpr std::uint32_t BEZIER_CONSTRAINED = 1;
constexpr std::uint32_t BEZIER_POINT_SMOOTH = 1;

class Bezier {
 public:
  struct Point {
    Point() : flags(BEZIER_POINT_SMOOTH) {}
    Point(float px, float py, std::uint32_t f = BEZIER_POINT_SMOOTH) : x(px), y(py), flags(f) {}
    float x, y;
    std::uint32_t flags;
  };
  static_assert(sizeof(Point) == 12, "points are 12 bytes");

  // Positions on the curve: a knot index (1, 4, 7, ...) names the cubic from
  // that knot to the next; these name the straight lines beyond the ends
  // along the end handles, and a curve whose point count is not a multiple
  // of 3.
  static constexpr int kBeforeFirst = -1, kAfterLast = -2, kNoPosition = -3;

  Bezier() : points(0, 4) {}

  bool isValid() const { return points.count > 0 && points.count % 3 == 0; }
  float eval(float x) const;
  // The position whose x is `x` (a knot's x belongs to the segment that
  // ends there). Nothing is written for an empty curve, only `segment` for
  // one whose point count is not a multiple of 3.
  void locate(float x, int& segment, float& t) const;
  // Component 0 (x) or 1 (y) at a position; 0 for kNoPosition.
  float valueAt(int segment, float t, int component) const;
  // d/dt at a position.
  void derivativeAt(int segment, float t, float& dx, float& dy) const;
  // Running parameter u: segment floor(u) at u - floor(u), the end handle
  // lines outside.
  void pointAtParameter(float u, float& x, float& y) const;
  void tangentAtParameter(float u, float& dx, float& dy) const;
  void setPoint(int index, float x, float y);
  // Limits a horizontal move of a point so that an x-ordered curve stays
  // ordered; 1 when dx was changed.
  int limitMoveX(int index, float& dx) const;
  // A new smooth knot at point.x (y on the curve with onCurve): its index,
  // 0 for a curve that is not x-ordered, -1 for an unusable point count.
  int addKey(const Point& point, bool onCurve);
  // Pulls a handle back along its direction so that its x does not pass
  // the neighbouring knot; 1 when it moved.
  int shortenHandle(int index);
  void updateSmoothFlags();

  std::uint32_t flags = 0;
  iArray<Point, int, 0> points;

 private:
  // Pulls handle h back along its direction from knot k until its x is `limit`.
  void pullBack(int h, int k, float limit);
  bool isSmooth(int knot) const { return (points[knot].flags & BEZIER_POINT_SMOOTH) != 0; }
};
