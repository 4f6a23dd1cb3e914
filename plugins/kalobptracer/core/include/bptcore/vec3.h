// Small vector maths of the path core (single precision, as the vertex
// records hold it).
#pragma once

#include <cmath>

namespace bpt {

// Holds points, directions and colour weights alike as three floats, passed by value; the compound
// assignments, length and normalize are built from the plain operators and dot.
struct Vec3 {
  float x = 0, y = 0, z = 0;
  Vec3() = default;
  constexpr Vec3(float a, float b, float c) : x(a), y(b), z(c) {}
  // Any index other than 0 or 1 gives z; there is no range check.
  float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
  float& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(float s, Vec3 a) { return a * s; }
// Component by component, as a colour filters another: (1, 2, 3) * (2, 0, 1) is (2, 0, 3).
inline Vec3 operator*(Vec3 a, Vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline Vec3 operator/(Vec3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
inline Vec3& operator+=(Vec3& a, Vec3 b) { return a = a + b; }
inline Vec3& operator*=(Vec3& a, Vec3 b) { return a = a * b; }
inline Vec3& operator*=(Vec3& a, float s) { return a = a * s; }
inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }
// A zero vector comes back unchanged rather than divided by zero, so callers can't count on unit
// length.
inline Vec3 normalize(Vec3 a) {
  float l = length(a);
  return l > 0 ? a / l : a;
}
// fmax passes over a NaN component when another is a number.
inline float maxComponent(Vec3 a) { return std::fmax(a.x, std::fmax(a.y, a.z)); }
inline float mean(Vec3 a) { return (a.x + a.y + a.z) / 3.0f; }

}  // namespace bpt
