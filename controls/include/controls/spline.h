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
  float derivative(float t) const;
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

  Bezier() : points(0, 4) {}

  bool isValid() const { return points.count > 0 && points.count % 3 == 0; }
  float eval(float x) const;
  void pointAt(float u, float& x, float& y) const;
  void setPoint(int index, float x, float y);
  int constrainDelta(int index, float& dx) const;
  int insertKnot(float x, float y, bool snap);
  void updateSmoothFlags();

  std::uint32_t flags = 0;
  iArray<Point, int, 0> points;

 private:
  // Segment from knot s (points s .. s + 3) at parameter u.
  void segmentAt(int s, float u, float& x, float& y) const;
  void segmentDerivative(int s, float u, float& dx, float& dy) const;
  // Finds the segment and parameter of x inside the knot range.
  int locate(float x, float& u) const;
  // Pulls handle h back along its direction from knot k until its x is `limit`.
  void pullBack(int h, int k, float limit);
  bool isSmooth(int knot) const { return (points[knot].flags & BEZIER_POINT_SMOOTH) != 0; }
};
