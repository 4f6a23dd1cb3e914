// Axis-aligned box: minimum corner then maximum corner, six floats.
#pragma once

#include "kutils/vector.h"

namespace KUtils {

// The empty box runs from +kEmptyBoxExtent to -kEmptyBoxExtent so that the
// first point or box added to it becomes exactly its extent.
constexpr float kEmptyBoxExtent = 1e20f;

struct Box {
  Vector pmin, pmax;

  Box() = default;
  Box(const Vector& minimum, const Vector& maximum) : pmin(minimum), pmax(maximum) {}
  Box(const Box& b) = default;
  Box& operator=(const Box& b) = default;

  void init() {
    pmin.set(kEmptyBoxExtent, kEmptyBoxExtent, kEmptyBoxExtent);
    pmax.set(-kEmptyBoxExtent, -kEmptyBoxExtent, -kEmptyBoxExtent);
  }
  static Box empty() {
    Box b;
    b.init();
    return b;
  }
  bool isEmpty() const { return pmin.x > pmax.x || pmin.y > pmax.y || pmin.z > pmax.z; }

  void addPoint(const Vector& p) {
    if (p.x < pmin.x) pmin.x = p.x;
    if (p.y < pmin.y) pmin.y = p.y;
    if (p.z < pmin.z) pmin.z = p.z;
    if (p.x > pmax.x) pmax.x = p.x;
    if (p.y > pmax.y) pmax.y = p.y;
    if (p.z > pmax.z) pmax.z = p.z;
  }
  Box& operator+=(const Box& b) {
    if (b.pmin.x < pmin.x) pmin.x = b.pmin.x;
    if (b.pmin.y < pmin.y) pmin.y = b.pmin.y;
    if (b.pmin.z < pmin.z) pmin.z = b.pmin.z;
    if (b.pmax.x > pmax.x) pmax.x = b.pmax.x;
    if (b.pmax.y > pmax.y) pmax.y = b.pmax.y;
    if (b.pmax.z > pmax.z) pmax.z = b.pmax.z;
    return *this;
  }
  Vector size() const { return pmax - pmin; }
  Vector center() const { return (pmin + pmax) * 0.5f; }

  // Squared distance from p to the box, 0 inside or on it.
  float distance2(const Vector& p) const;
  // Squared distance from p to the farthest corner of the box.
  float maxDistance2(const Vector& p) const;
};

static_assert(sizeof(Box) == 24, "Box is six floats");

}  // namespace KUtils
