/*
 * Supplies small arithmetic types that are copied by value. Points and colours are bare floats
 * with inline componentwise operators, while most of the matrix and box work is only declared
 * here. Matrix3 is built from four Point3 rows, and writing point * matrix goes through
 * PointTransform, so products read left to right in the order they apply. Box3 grows by taking in
 * points or other boxes. Conversions that lose alpha, or that turn a point into a colour, must be
 * spelled out by the caller.
 */
#pragma once
// Value types of the host: points, colours, matrices, boxes.
#include <cmath>

#include "max/core/maxtypes.h"

class KMAX_API Point2 {
 public:
  float x = 0, y = 0;
  constexpr Point2() = default;
  constexpr Point2(float x_, float y_) : x(x_), y(y_) {}
  Point2 operator+(const Point2& o) const { return {x + o.x, y + o.y}; }
  Point2 operator-(const Point2& o) const { return {x - o.x, y - o.y}; }
  Point2 operator*(float f) const { return {x * f, y * f}; }
  bool operator==(const Point2& o) const { return x == o.x && y == o.y; }
};

class KMAX_API IPoint2 {
 public:
  int x = 0, y = 0;
  constexpr IPoint2() = default;
  constexpr IPoint2(int x_, int y_) : x(x_), y(y_) {}
  bool operator==(const IPoint2& o) const { return x == o.x && y == o.y; }
};

class KMAX_API Point3 {
 public:
  float x = 0, y = 0, z = 0;
  constexpr Point3() = default;
  constexpr Point3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
  constexpr Point3(double x_, double y_, double z_)
      : x(static_cast<float>(x_)), y(static_cast<float>(y_)), z(static_cast<float>(z_)) {}
  // The float, double and int overloads let a call whose arguments share one of these types match
  // exactly. Without this one, Point3(0, 0, 1) would be ambiguous, as int converts equally well to
  // float and double.
  constexpr Point3(int x_, int y_, int z_)
      : x(static_cast<float>(x_)), y(static_cast<float>(y_)), z(static_cast<float>(z_)) {}
  // Indexing steps from x, so x, y and z must stay adjacent and in this order. The index is not
  // checked and has to be 0 to 2.
  float& operator[](int i) { return (&x)[i]; }
  float operator[](int i) const { return (&x)[i]; }
  Point3 operator-() const { return {-x, -y, -z}; }
  Point3 operator+(const Point3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  Point3 operator-(const Point3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  Point3 operator*(float f) const { return {x * f, y * f, z * f}; }
  Point3 operator/(float f) const { return {x / f, y / f, z / f}; }
  // Multiplies component by component, as for a scale per axis; DotProd and CrossProd are the
  // vector products.
  Point3 operator*(const Point3& o) const { return {x * o.x, y * o.y, z * o.z}; }
  Point3& operator+=(const Point3& o) {
    x += o.x;
    y += o.y;
    z += o.z;
    return *this;
  }
  Point3& operator-=(const Point3& o) {
    x -= o.x;
    y -= o.y;
    z -= o.z;
    return *this;
  }
  Point3& operator*=(float f) {
    x *= f;
    y *= f;
    z *= f;
    return *this;
  }
  // Exact float comparison with no tolerance: results that differ only by rounding are unequal,
  // and a point with a NaN component is not equal even to itself.
  bool operator==(const Point3& o) const { return x == o.x && y == o.y && z == o.z; }
  bool operator!=(const Point3& o) const { return !(*this == o); }
  float Length() const { return std::sqrt(x * x + y * y + z * z); }
  float LengthSquared() const { return x * x + y * y + z * z; }
  Point3 Normalize() const {
    const float l = Length();
    // A zero vector comes back unchanged rather than divided by zero, so the result is not always
    // of unit length. (3, 0, 4) has length 5 and gives (0.6, 0, 0.8).
    return l != 0.0f ? Point3(x / l, y / l, z / l) : *this;
  }
  static const Point3 Origin;
  static const Point3 XAxis, YAxis, ZAxis;
};
inline Point3 operator*(float f, const Point3& p) { return p * f; }
inline float DotProd(const Point3& a, const Point3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Point3 CrossProd(const Point3& a, const Point3& b) {
  // Order matters: X cross Y gives +Z, and swapping the operands flips the sign. Parallel vectors
  // give zero.
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Length(const Point3& p) { return p.Length(); }
inline Point3 Normalize(const Point3& p) { return p.Normalize(); }

class KMAX_API Point4 {
 public:
  float x = 0, y = 0, z = 0, w = 0;
  constexpr Point4() = default;
  constexpr Point4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  constexpr Point4(const Point3& p, float w_) : x(p.x), y(p.y), z(p.z), w(w_) {}
  float& operator[](int i) { return (&x)[i]; }
  float operator[](int i) const { return (&x)[i]; }
  bool operator==(const Point4& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
  bool operator!=(const Point4& o) const { return !(*this == o); }
};

class AColor;

class KMAX_API Color {
 public:
  float r = 0, g = 0, b = 0;
  constexpr Color() = default;
  constexpr Color(float r_, float g_, float b_) : r(r_), g(g_), b(b_) {}
  constexpr Color(double r_, double g_, double b_)
      : r(static_cast<float>(r_)), g(static_cast<float>(g_)), b(static_cast<float>(b_)) {}
  explicit constexpr Color(const Point3& p) : r(p.x), g(p.y), b(p.z) {}
  // Explicit because alpha is dropped; r, g and b are copied as they are, not multiplied by it.
  // The body has to wait until AColor is a complete type.
  explicit Color(const AColor& c);
  float& operator[](int i) { return (&r)[i]; }
  float operator[](int i) const { return (&r)[i]; }
  operator Point3() const { return {r, g, b}; }
  Color operator+(const Color& o) const { return {r + o.r, g + o.g, b + o.b}; }
  Color operator-(const Color& o) const { return {r - o.r, g - o.g, b - o.b}; }
  Color operator*(const Color& o) const { return {r * o.r, g * o.g, b * o.b}; }
  Color operator*(float f) const { return {r * f, g * f, b * f}; }
  Color& operator+=(const Color& o) {
    r += o.r;
    g += o.g;
    b += o.b;
    return *this;
  }
  bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b; }
  bool operator!=(const Color& o) const { return !(*this == o); }
  void Black() { r = g = b = 0.0f; }
  void White() { r = g = b = 1.0f; }
};
inline Color operator*(float f, const Color& c) { return c * f; }

class KMAX_API AColor {
 public:
  // A default AColor has alpha 0, whereas the constructors taking three components or a Color
  // default it to 1, and Black() also sets it to 1.
  float r = 0, g = 0, b = 0, a = 0;
  constexpr AColor() = default;
  constexpr AColor(float r_, float g_, float b_, float a_ = 1.0f) : r(r_), g(g_), b(b_), a(a_) {}
  constexpr AColor(double r_, double g_, double b_, double a_ = 1.0)
      : r(static_cast<float>(r_)), g(static_cast<float>(g_)), b(static_cast<float>(b_)), a(static_cast<float>(a_)) {}
  constexpr AColor(const Color& c, float a_ = 1.0f) : r(c.r), g(c.g), b(c.b), a(a_) {}
  explicit constexpr AColor(const Point4& p) : r(p.x), g(p.y), b(p.z), a(p.w) {}
  float& operator[](int i) { return (&r)[i]; }
  float operator[](int i) const { return (&r)[i]; }
  operator Point4() const { return {r, g, b, a}; }
  AColor operator+(const AColor& o) const { return {r + o.r, g + o.g, b + o.b, a + o.a}; }
  // Alpha is scaled too: opaque white times 0.5 has alpha 0.5. Scale a Color instead when coverage
  // must stay as it is.
  AColor operator*(float f) const { return {r * f, g * f, b * f, a * f}; }
  bool operator==(const AColor& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
  bool operator!=(const AColor& o) const { return !(*this == o); }
  void Black() {
    r = g = b = 0.0f;
    a = 1.0f;
  }
};
inline Color::Color(const AColor& c) : r(c.r), g(c.g), b(c.b) {}

// Four rows of three: rows 0-2 the axes, row 3 the translation. Points are
// row vectors: p' = p * M.
class KMAX_API Matrix3 {
 public:
  Matrix3() { IdentityMatrix(); }
  // Explicit, so that a stray bool is not silently taken for a matrix.
  explicit Matrix3(bool identity) {
    if (identity)
      IdentityMatrix();
    else
      Zero();
  }
  Matrix3(const Point3& r0, const Point3& r1, const Point3& r2, const Point3& r3) : m_{r0, r1, r2, r3} {}
  void IdentityMatrix();
  void Zero();
  bool IsIdentity() const;
  Point3 GetRow(int i) const { return m_[i]; }
  void SetRow(int i, const Point3& p) { m_[i] = p; }
  Point3 GetTrans() const { return m_[3]; }
  void SetTrans(const Point3& p) { m_[3] = p; }
  void NoTrans() { m_[3] = Point3(); }
  void NoScale();
  // Adds to the translation row directly, so the move happens after the rest of the map and is not
  // turned or scaled by the axis rows.
  void Translate(const Point3& p) { m_[3] += p; }
  void PreTranslate(const Point3& p);
  void RotateX(float angle);
  void RotateY(float angle);
  void RotateZ(float angle);
  void Scale(const Point3& s);
  void PreRotateMatrix(const Matrix3& rot);
  Matrix3 operator*(const Matrix3& o) const;
  // The product is built as a separate matrix before the assignment, so m *= m reads unmodified
  // rows throughout.
  Matrix3& operator*=(const Matrix3& o) { return *this = *this * o; }
  bool operator==(const Matrix3& o) const;
  Point3 PointTransform(const Point3& p) const;
  Point3 VectorTransform(const Point3& v) const;
  // Gives the row itself, so writes change the matrix; GetRow returns a copy. The index must be 0
  // to 3 and is not checked.
  Point3& operator[](int i) { return m_[i]; }
  const Point3& operator[](int i) const { return m_[i]; }
  // Inverse of the affine map; a singular matrix gives the identity.
  Matrix3 Inverse() const;

 private:
  Point3 m_[4];
};
inline Point3 operator*(const Point3& p, const Matrix3& m) { return m.PointTransform(p); }
inline Point3 VectorTransform(const Matrix3& m, const Point3& v) { return m.VectorTransform(v); }
KMAX_API Matrix3 Inverse(const Matrix3& m);
KMAX_API Matrix3 RotAngleAxisMatrix(const Point3& axis, float angle);
KMAX_API Matrix3 ScaleMatrix(const Point3& s);
KMAX_API Matrix3 TransMatrix(const Point3& p);

class KMAX_API Box3 {
 public:
  // The default box is inside out, with its minimum far above its maximum. IsEmpty() therefore
  // holds, and the first point merged by minimum and maximum replaces both corners, provided its
  // coordinates lie within 1e30 of zero.
  Point3 pmin{1e30f, 1e30f, 1e30f};
  Point3 pmax{-1e30f, -1e30f, -1e30f};
  Box3() = default;
  // The corners are not sorted: a must be the lower one on each axis, or the box counts as empty.
  Box3(const Point3& a, const Point3& b) : pmin(a), pmax(b) {}
  void Init() { *this = Box3(); }
  // One inverted axis is enough to be empty. A flat box or a single point, where minimum equals
  // maximum, is not.
  bool IsEmpty() const { return pmin.x > pmax.x || pmin.y > pmax.y || pmin.z > pmax.z; }
  Point3 Min() const { return pmin; }
  Point3 Max() const { return pmax; }
  // For an empty default box the corners cancel out to the origin, so check IsEmpty() before
  // relying on the centre.
  Point3 Center() const { return (pmin + pmax) * 0.5f; }
  Box3& operator+=(const Point3& p);
  Box3& operator+=(const Box3& b);
  bool Contains(const Point3& p) const;
  Point3 operator[](int i) const;  // corner i (bit 0: x max, bit 1: y max, bit 2: z max)
  Box3 operator*(const Matrix3& m) const;
};

// Nothing here keeps dir at unit length; in p + dir * t, t is a distance only if the caller has
// normalized it.
class KMAX_API Ray {
 public:
  Point3 p;    // origin
  Point3 dir;  // direction
};
