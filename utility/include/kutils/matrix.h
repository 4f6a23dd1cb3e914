// 3x3 matrix of three column vectors and the affine transform built on it.
// Element (row i, column j) is component i of column j; a transform maps a
// point p to matrix * p + offset. Layouts are binding for the renderer.
#pragma once

#include "kutils/vector.h"

namespace KUtils {

struct Matrix {
  Vector f[3];  // columns

  Matrix() = default;
  Matrix(const Vector& c0, const Vector& c1, const Vector& c2) {
    f[0] = c0;
    f[1] = c1;
    f[2] = c2;
  }
  Matrix(const Matrix& m) = default;
  Matrix& operator=(const Matrix& m) = default;

  static Matrix identity() { return Matrix(Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)); }
  static Matrix zero() { return Matrix(Vector(0, 0, 0), Vector(0, 0, 0), Vector(0, 0, 0)); }

  Vector& operator[](int j) { return f[j]; }
  const Vector& operator[](int j) const { return f[j]; }

  // Element at row i, column j.
  float& at(int i, int j) { return f[j][i]; }
  float at(int i, int j) const { return f[j][i]; }

  void setCol(int j, const Vector& v) { f[j] = v; }
  void setRow(int i, const Vector& v) {
    f[0][i] = v.x;
    f[1][i] = v.y;
    f[2][i] = v.z;
  }
  Vector getRow(int i) const { return Vector(f[0][i], f[1][i], f[2][i]); }

  Matrix transposed() const { return Matrix(getRow(0), getRow(1), getRow(2)); }
  float determinant() const { return dot(f[0], cross(f[1], f[2])); }
};

static_assert(sizeof(Matrix) == 36, "Matrix is nine floats");

// M * v with v as a column vector.
inline Vector operator*(const Matrix& m, const Vector& v) {
  return Vector(m.f[0].x * v.x + m.f[1].x * v.y + m.f[2].x * v.z, m.f[0].y * v.x + m.f[1].y * v.y + m.f[2].y * v.z,
                m.f[0].z * v.x + m.f[1].z * v.y + m.f[2].z * v.z);
}
inline Matrix operator*(const Matrix& a, const Matrix& b) { return Matrix(a * b.f[0], a * b.f[1], a * b.f[2]); }
inline bool operator==(const Matrix& a, const Matrix& b) {
  return a.f[0] == b.f[0] && a.f[1] == b.f[1] && a.f[2] == b.f[2];
}

struct Transform {
  Matrix m;
  Vector offs;

  Transform() = default;
  Transform(const Matrix& matrix, const Vector& offset) : m(matrix), offs(offset) {}
  Transform(const Transform& t) = default;
  Transform& operator=(const Transform& t) = default;

  static Transform identity() { return Transform(Matrix::identity(), Vector(0, 0, 0)); }

  Vector transformPoint(const Vector& p) const { return m * p + offs; }
  Vector transformVector(const Vector& v) const { return m * v; }
};

static_assert(sizeof(Transform) == 48, "Transform is twelve floats");

inline Vector operator*(const Transform& t, const Vector& p) { return t.transformPoint(p); }

}  // namespace KUtils
