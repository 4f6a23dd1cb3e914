#pragma once
// The three colour curves of a gradient (red, green, blue), kept together
// as the volume grid keeps its colour ramps.
#include <cstdint>

#include "controls/spline.h"

struct ColorSplineTriple {
  CSpline red, green, blue;
  // Owned; the gradient control never sets it.
  float* extra = nullptr;

  ColorSplineTriple() = default;
  ColorSplineTriple(const ColorSplineTriple&) = delete;
  ColorSplineTriple& operator=(const ColorSplineTriple&) = delete;
  // The array first; the members then go last first (blue, green, red).
  ~ColorSplineTriple() { delete[] extra; }

  // The same flags word in all three, coefficients left as they are.
  void setFlags(std::uint32_t flags) { red.flags = green.flags = blue.flags = flags; }
  CSpline& operator[](int i) { return i == 0 ? red : i == 1 ? green : blue; }
  const CSpline& operator[](int i) const { return i == 0 ? red : i == 1 ? green : blue; }
};
