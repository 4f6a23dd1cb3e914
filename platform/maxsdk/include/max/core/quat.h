#pragma once
// Rotations: unit quaternions, angle-axis pairs and Euler angles (radians,
// X then Y then Z about the fixed axes), with their matrices.
#include "max/core/maths.h"

class KMAX_API Quat {
 public:
  float x = 0, y = 0, z = 0, w = 1;
  constexpr Quat() = default;
  constexpr Quat(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  // The rotation part of `m` (its scale removed first).
  explicit Quat(const Matrix3& m);
  bool operator==(const Quat& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
  bool operator!=(const Quat& o) const { return !(*this == o); }
  // a * b rotates by a, then by b: in the host's row-vector order its
  // matrix is the matrix of a times the matrix of b.
  Quat operator*(const Quat& o) const;
  Quat Normalize() const;
  Quat Inverse() const { return Quat(-x, -y, -z, w); }
  void Identity() {
    x = y = z = 0.0f;
    w = 1.0f;
  }
  bool IsIdentity() const { return x == 0.0f && y == 0.0f && z == 0.0f && w == 1.0f; }
  // Rotation matrix with no translation.
  void MakeMatrix(Matrix3& m) const;
};

class KMAX_API AngAxis {
 public:
  Point3 axis{0.0f, 0.0f, 1.0f};
  float angle = 0.0f;
  AngAxis() = default;
  AngAxis(const Point3& ax, float a) : axis(ax), angle(a) {}
  explicit AngAxis(const Quat& q);
};

KMAX_API Quat QFromAngAxis(float angle, const Point3& axis);
// Spherical interpolation along the shorter arc.
KMAX_API Quat Slerp(const Quat& a, const Quat& b, float u);
// Euler angles (x, y, z) in radians: rotation about X, then Y, then Z.
KMAX_API void EulerToQuat(const float ang[3], Quat& q);
KMAX_API void QuatToEuler(const Quat& q, float ang[3]);
KMAX_API Matrix3 EulerMatrix(const Point3& angles);
