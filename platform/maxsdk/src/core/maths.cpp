/*
 * Does row-vector matrix and bounding box arithmetic. Rows 0 to 2 of a Matrix3 are the images of
 * the X, Y and Z axes and row 3 is the translation, so in a * b the left matrix acts first. The
 * Rotate and Scale methods multiply on the right, while the Pre methods act before the present
 * transform. Boxes grow from points, and transforming one regrows it from its corners.
 */
#include "max/core/maths.h"

const Point3 Point3::Origin(0.0f, 0.0f, 0.0f);
const Point3 Point3::XAxis(1.0f, 0.0f, 0.0f);
const Point3 Point3::YAxis(0.0f, 1.0f, 0.0f);
const Point3 Point3::ZAxis(0.0f, 0.0f, 1.0f);

void Matrix3::IdentityMatrix() {
  m_[0] = Point3(1.0f, 0.0f, 0.0f);
  m_[1] = Point3(0.0f, 1.0f, 0.0f);
  m_[2] = Point3(0.0f, 0.0f, 1.0f);
  m_[3] = Point3(0.0f, 0.0f, 0.0f);
}

void Matrix3::Zero() {
  for (auto& r : m_) r = Point3();
}

// Exact comparison: a matrix off by rounding does not count as identity.
bool Matrix3::IsIdentity() const { return *this == Matrix3(); }

bool Matrix3::operator==(const Matrix3& o) const {
  for (int i = 0; i < 4; ++i)
    if (m_[i] != o.m_[i]) return false;
  return true;
}

// Gives the three axes unit length but leaves the angles between them, so shear and mirroring
// survive.
void Matrix3::NoScale() {
  for (int i = 0; i < 3; ++i) m_[i] = m_[i].Normalize();
}

// p is measured in the matrix's own axes: with a scale of 2, moving by (1, 0, 0) adds (2, 0, 0) to
// row 3.
void Matrix3::PreTranslate(const Point3& p) { m_[3] += VectorTransform(p); }

Matrix3 Matrix3::operator*(const Matrix3& o) const {
  Matrix3 r(false);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 3; ++j) {
      r.m_[i][j] = m_[i][0] * o.m_[0][j] + m_[i][1] * o.m_[1][j] + m_[i][2] * o.m_[2][j];
    }
    if (i == 3) r.m_[3] += o.m_[3];
  }
  return r;
}

Point3 Matrix3::PointTransform(const Point3& p) const { return VectorTransform(p) + m_[3]; }

Point3 Matrix3::VectorTransform(const Point3& v) const {
  return Point3(v.x * m_[0].x + v.y * m_[1].x + v.z * m_[2].x, v.x * m_[0].y + v.y * m_[1].y + v.z * m_[2].y,
                v.x * m_[0].z + v.y * m_[1].z + v.z * m_[2].z);
}

// The turn is about the origin and comes last, so the translation row is rotated as well.
void Matrix3::RotateX(float a) { *this = *this * RotAngleAxisMatrix(Point3::XAxis, a); }
void Matrix3::RotateY(float a) { *this = *this * RotAngleAxisMatrix(Point3::YAxis, a); }
void Matrix3::RotateZ(float a) { *this = *this * RotAngleAxisMatrix(Point3::ZAxis, a); }
void Matrix3::Scale(const Point3& s) { *this = *this * ScaleMatrix(s); }
void Matrix3::PreRotateMatrix(const Matrix3& rot) {
  Matrix3 r = rot;
  r.NoTrans();
  const Point3 t = m_[3];
  *this = r * *this;
  m_[3] = t;
}

Matrix3 Matrix3::Inverse() const {
  const Point3 &a = m_[0], &b = m_[1], &c = m_[2];
  const double det = static_cast<double>(a.x) * (static_cast<double>(b.y) * c.z - static_cast<double>(b.z) * c.y) -
                     static_cast<double>(a.y) * (static_cast<double>(b.x) * c.z - static_cast<double>(b.z) * c.x) +
                     static_cast<double>(a.z) * (static_cast<double>(b.x) * c.y - static_cast<double>(b.y) * c.x);
  // Only an exact zero counts as singular; it yields the default matrix instead of a division by
  // zero.
  if (det == 0.0) return Matrix3();
  const double inv = 1.0 / det;
  Matrix3 r(false);
  r.m_[0] = Point3((b.y * c.z - b.z * c.y) * inv, (a.z * c.y - a.y * c.z) * inv, (a.y * b.z - a.z * b.y) * inv);
  r.m_[1] = Point3((b.z * c.x - b.x * c.z) * inv, (a.x * c.z - a.z * c.x) * inv, (a.z * b.x - a.x * b.z) * inv);
  r.m_[2] = Point3((b.x * c.y - b.y * c.x) * inv, (a.y * c.x - a.x * c.y) * inv, (a.x * b.y - a.y * b.x) * inv);
  // Needs rows 0 to 2 finished, as VectorTransform() reads them. For scale 2 and translation (4,
  // 0, 0) this gives (-2, 0, 0): x = 1 goes to 6, and 6 * 0.5 - 2 is 1 again.
  r.m_[3] = -r.VectorTransform(m_[3]);
  return r;
}

Matrix3 Inverse(const Matrix3& m) { return m.Inverse(); }

// The angle is in radians. For a quarter turn about Z, c = 0 and s = 1, so row 0 is (0, 1, 0): X
// goes to Y.
Matrix3 RotAngleAxisMatrix(const Point3& axis, float angle) {
  const Point3 n = axis.Normalize();
  const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
  Matrix3 r;
  r.SetRow(0, Point3(t * n.x * n.x + c, t * n.x * n.y + s * n.z, t * n.x * n.z - s * n.y));
  r.SetRow(1, Point3(t * n.x * n.y - s * n.z, t * n.y * n.y + c, t * n.y * n.z + s * n.x));
  r.SetRow(2, Point3(t * n.x * n.z + s * n.y, t * n.y * n.z - s * n.x, t * n.z * n.z + c));
  return r;
}

Matrix3 ScaleMatrix(const Point3& s) {
  Matrix3 r;
  r.SetRow(0, Point3(s.x, 0.0f, 0.0f));
  r.SetRow(1, Point3(0.0f, s.y, 0.0f));
  r.SetRow(2, Point3(0.0f, 0.0f, s.z));
  return r;
}

Matrix3 TransMatrix(const Point3& p) {
  Matrix3 r;
  r.SetTrans(p);
  return r;
}

Box3& Box3::operator+=(const Point3& p) {
  if (IsEmpty()) {
    pmin = pmax = p;
    return *this;
  }
  for (int i = 0; i < 3; ++i) {
    if (p[i] < pmin[i]) pmin[i] = p[i];
    if (p[i] > pmax[i]) pmax[i] = p[i];
  }
  return *this;
}

Box3& Box3::operator+=(const Box3& b) {
  // The corners of an empty box are not real points and must not be added.
  if (b.IsEmpty()) return *this;
  *this += b.pmin;
  *this += b.pmax;
  return *this;
}

bool Box3::Contains(const Point3& p) const {
  return !IsEmpty() && p.x >= pmin.x && p.x <= pmax.x && p.y >= pmin.y && p.y <= pmax.y && p.z >= pmin.z &&
         p.z <= pmax.z;
}

// Bits 0, 1 and 2 of i choose the maximum in x, y and z: 5 gives (pmax.x, pmin.y, pmax.z).
Point3 Box3::operator[](int i) const {
  return Point3((i & 1) ? pmax.x : pmin.x, (i & 2) ? pmax.y : pmin.y, (i & 4) ? pmax.z : pmin.z);
}

Box3 Box3::operator*(const Matrix3& m) const {
  Box3 r;
  if (IsEmpty()) return r;
  // The result is axis-aligned again, so rotation can enlarge it: a unit cube turned 45 degrees
  // about Z becomes about 1.414 wide in x and y.
  for (int i = 0; i < 8; ++i) r += m.PointTransform((*this)[i]);
  return r;
}
