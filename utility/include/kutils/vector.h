// Three-float vector of the render-side interfaces. The layout (x, y, z as
// 32-bit floats, nothing else) is what the renderer passes, so it must stay a
// plain trivially copyable record.
#pragma once

#include <cmath>

namespace KUtils {

struct Vector {
  float x, y, z;

  Vector() = default;
  constexpr Vector(float vx, float vy, float vz) : x(vx), y(vy), z(vz) {}

  Vector& makeZero() {
    x = 0.0f;
    y = 0.0f;
    z = 0.0f;
    return *this;
  }
  void set(float vx, float vy, float vz) {
    x = vx;
    y = vy;
    z = vz;
  }

  float& operator[](int i) { return (&x)[i]; }
  float operator[](int i) const { return (&x)[i]; }

  Vector& operator*=(float s) {
    x *= s;
    y *= s;
    z *= s;
    return *this;
  }
  Vector& operator/=(float s) {
    x /= s;
    y /= s;
    z /= s;
    return *this;
  }
  Vector& operator+=(const Vector& v) {
    x += v.x;
    y += v.y;
    z += v.z;
    return *this;
  }
  Vector& operator-=(const Vector& v) {
    x -= v.x;
    y -= v.y;
    z -= v.z;
    return *this;
  }

  float lengthSqr() const { return x * x + y * y + z * z; }
  float length() const { return std::sqrt(lengthSqr()); }
};

static_assert(sizeof(Vector) == 12, "Vector is three floats");

inline Vector operator+(const Vector& a, const Vector& b) { return Vector(a.x + b.x, a.y + b.y, a.z + b.z); }
inline Vector operator-(const Vector& a, const Vector& b) { return Vector(a.x - b.x, a.y - b.y, a.z - b.z); }
inline Vector operator-(const Vector& a) { return Vector(-a.x, -a.y, -a.z); }
inline Vector operator*(const Vector& a, float s) { return Vector(a.x * s, a.y * s, a.z * s); }
inline Vector operator*(float s, const Vector& a) { return Vector(s * a.x, s * a.y, s * a.z); }
inline Vector operator/(const Vector& a, float s) { return Vector(a.x / s, a.y / s, a.z / s); }
inline bool operator==(const Vector& a, const Vector& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline bool operator!=(const Vector& a, const Vector& b) { return !(a == b); }

// Single-precision dot and cross products.
inline float dot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vector cross(const Vector& a, const Vector& b) {
  return Vector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
// The same products accumulated in double precision and rounded once, as the
// geometry routines that need the extra headroom use them.
inline double dotd(const Vector& a, const Vector& b) {
  return double(a.x) * double(b.x) + double(a.y) * double(b.y) + double(a.z) * double(b.z);
}
inline Vector crossd(const Vector& a, const Vector& b) {
  return Vector(float(double(a.y) * double(b.z) - double(a.z) * double(b.y)),
                float(double(a.z) * double(b.x) - double(a.x) * double(b.z)),
                float(double(a.x) * double(b.y) - double(a.y) * double(b.x)));
}
inline float length(const Vector& a) { return a.length(); }
inline float lengthSqr(const Vector& a) { return a.lengthSqr(); }
inline Vector normalize(const Vector& a) { return a / a.length(); }

// Divides by the length unless the length is zero or degenerate (the largest
// absolute component is at least 1e18 times the length); then the vector is
// returned unchanged.
inline Vector safeNormalize(const Vector& a) {
  float len = a.length();
  float big = std::fabs(a.x);
  if (std::fabs(a.y) > big) big = std::fabs(a.y);
  if (std::fabs(a.z) > big) big = std::fabs(a.z);
  if (big >= len * 1e18f) return a;
  return a / len;
}

// Free functions on three floats; the colour overloads are in color.h.
inline float maxOf3(float a, float b, float c) {
  if (a > b) return a > c ? a : c;
  return b > c ? b : c;
}
inline void mulVector3(Vector& u, const Vector& v) {
  u.x *= v.x;
  u.y *= v.y;
  u.z *= v.z;
}
inline void addVector3(Vector& u, const Vector& v) {
  u.x += v.x;
  u.y += v.y;
  u.z += v.z;
}

}  // namespace KUtils
