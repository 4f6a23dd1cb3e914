// The composite's seven operators on one channel or mono value, and the
// derivative of the combined value that its perturbation follows.
#pragma once

#include <cmath>

#include "max/core/maths.h"

namespace KaloCompTex {

enum Operator { kAdd, kSubtract, kDifference, kMultiply, kDivide, kMinimum, kMaximum, kOperatorCount };

inline float combine(int op, float a, float b) {
  switch (op) {
    case kAdd: return a + b;
    case kSubtract: return a - b;
    case kDifference: return std::fabs(a - b);
    case kMultiply: return a * b;
    // Two values within 1e-12 of each other, or a divisor within 1e-12 of
    // zero, give 1 rather than a blow-up.
    case kDivide: return (std::fabs(a - b) < 1e-12f || std::fabs(b) < 1e-12f) ? 1.0f : a / b;
    case kMinimum: return a < b ? a : b;
    case kMaximum: return a > b ? a : b;
    default: return 0.0f;
  }
}

// da, db: the inputs' perturbations; a, b: their mono values.
inline Point3 combineSlope(int op, const Point3& da, const Point3& db, float a, float b) {
  switch (op) {
    case kAdd: return da + db;
    case kSubtract: return da - db;
    case kDifference: return a > b ? da - db : db - da;
    case kMultiply: return da * b + db * a;
    case kDivide:
      if (std::fabs(a - b) < 1e-12f || std::fabs(b) < 1e-12f) return Point3(0.0f, 0.0f, 0.0f);
      return (da * b - db * a) / (b * b);
    case kMinimum: return a < b ? da : db;
    case kMaximum: return a > b ? da : db;
    default: return Point3(0.0f, 0.0f, 0.0f);
  }
}

}  // namespace KaloCompTex
