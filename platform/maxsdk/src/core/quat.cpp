/*
 * Handles rotations as quaternions and converts them to and from matrices, angle and axis, and
 * Euler angles. The conventions match Matrix3: vectors are rows, the left factor of a product acts
 * first, and angles are in radians. Euler angles turn about X, then Y, then Z.
 */
#include "max/core/quat.h"

#include <cmath>

Quat Quat::operator*(const Quat& o) const {
  // Hamilton product o * this: the right operand acts last.
  const Quat& a = o;
  const Quat& b = *this;
  return Quat(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
              a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
}

Quat Quat::Normalize() const {
  const float l = std::sqrt(x * x + y * y + z * z + w * w);
  return l > 0.0f ? Quat(x / l, y / l, z / l, w / l) : Quat();
}

// Expects a unit quaternion, since the terms are not divided by its length.
void Quat::MakeMatrix(Matrix3& m) const {
  m.SetRow(0, Point3(1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + z * w), 2.0f * (x * z - y * w)));
  m.SetRow(1, Point3(2.0f * (x * y - z * w), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + x * w)));
  m.SetRow(2, Point3(2.0f * (x * z + y * w), 2.0f * (y * z - x * w), 1.0f - 2.0f * (x * x + y * y)));
  m.SetRow(3, Point3(0.0f, 0.0f, 0.0f));
}

Quat::Quat(const Matrix3& src) {
  Matrix3 m = src;
  // The formulas below hold for unit axes only, so scale is taken out first.
  m.NoScale();
  const float tr = m[0][0] + m[1][1] + m[2][2];
  // The branches keep the divisor s well away from zero. A half turn about X has the diagonal (1,
  // -1, -1) and trace -1, so the second branch is taken: s = 4, x = 1, w = 0.
  if (tr > 0.0f) {
    const float s = std::sqrt(tr + 1.0f) * 2.0f;  // 4w
    w = 0.25f * s;
    x = (m[1][2] - m[2][1]) / s;
    y = (m[2][0] - m[0][2]) / s;
    z = (m[0][1] - m[1][0]) / s;
  } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
    const float s = std::sqrt(1.0f + m[0][0] - m[1][1] - m[2][2]) * 2.0f;  // 4x
    w = (m[1][2] - m[2][1]) / s;
    x = 0.25f * s;
    y = (m[0][1] + m[1][0]) / s;
    z = (m[2][0] + m[0][2]) / s;
  } else if (m[1][1] > m[2][2]) {
    const float s = std::sqrt(1.0f + m[1][1] - m[0][0] - m[2][2]) * 2.0f;  // 4y
    w = (m[2][0] - m[0][2]) / s;
    x = (m[0][1] + m[1][0]) / s;
    y = 0.25f * s;
    z = (m[1][2] + m[2][1]) / s;
  } else {
    const float s = std::sqrt(1.0f + m[2][2] - m[0][0] - m[1][1]) * 2.0f;  // 4z
    w = (m[0][1] - m[1][0]) / s;
    x = (m[2][0] + m[0][2]) / s;
    y = (m[1][2] + m[2][1]) / s;
    z = 0.25f * s;
  }
  *this = Normalize();
}

AngAxis::AngAxis(const Quat& q0) {
  Quat q = q0.Normalize();
  // q and -q are the same rotation; w >= 0 picks the form that turns by at most pi. A turn of 240
  // degrees about X comes out as 120 degrees about -X.
  if (q.w < 0.0f) q = Quat(-q.x, -q.y, -q.z, -q.w);
  const float s = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
  angle = 2.0f * std::atan2(s, q.w);
  // Without a rotation no axis is defined, so Z is given along with angle 0.
  axis = s > 0.0f ? Point3(q.x / s, q.y / s, q.z / s) : Point3(0.0f, 0.0f, 1.0f);
}

Quat QFromAngAxis(float angle, const Point3& axis) {
  const Point3 n = axis.Normalize();
  const float s = std::sin(angle * 0.5f);
  return Quat(n.x * s, n.y * s, n.z * s, std::cos(angle * 0.5f));
}

Quat Slerp(const Quat& a, const Quat& b0, float u) {
  Quat b = b0;
  float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  // The negated quaternion is the same rotation, and blending towards it takes the shorter way
  // round.
  if (d < 0.0f) {
    d = -d;
    b = Quat(-b.x, -b.y, -b.z, -b.w);
  }
  float ka = 1.0f - u, kb = u;
  // Nearly equal rotations are blended linearly, because sin(th) would approach zero as a divisor;
  // Normalize() then restores the length.
  if (d < 0.9995f) {
    const float th = std::acos(d);
    const float s = std::sin(th);
    ka = std::sin((1.0f - u) * th) / s;
    kb = std::sin(u * th) / s;
  }
  return Quat(ka * a.x + kb * b.x, ka * a.y + kb * b.y, ka * a.z + kb * b.z, ka * a.w + kb * b.w).Normalize();
}

Matrix3 EulerMatrix(const Point3& a) {
  Matrix3 m;
  m.RotateX(a.x);
  m.RotateY(a.y);
  m.RotateZ(a.z);
  return m;
}

void EulerToQuat(const float ang[3], Quat& q) {
  // Same order as EulerMatrix(), because the left factor acts first.
  q = QFromAngAxis(ang[0], Point3::XAxis) * QFromAngAxis(ang[1], Point3::YAxis) * QFromAngAxis(ang[2], Point3::ZAxis);
}

void QuatToEuler(const Quat& q, float ang[3]) {
  Matrix3 m;
  q.MakeMatrix(m);
  // m = Rx * Ry * Rz: m[0][2] = -sin y.
  const float sy = -m[0][2];
  // Below the limit cos y is positive and cancels out in both atan2 calls. The limit lies about
  // 0.26 degrees short of a right angle.
  if (std::fabs(sy) < 0.99999f) {
    ang[0] = std::atan2(m[1][2], m[2][2]);
    ang[1] = std::asin(sy);
    ang[2] = std::atan2(m[0][1], m[0][0]);
  } else {
    // Gimbal lock: the X and Z rotations share an axis; Z takes none.
    ang[0] = std::atan2(-m[2][1], m[1][1]);
    ang[1] = sy > 0.0f ? 1.5707963f : -1.5707963f;
    ang[2] = 0.0f;
  }
}
