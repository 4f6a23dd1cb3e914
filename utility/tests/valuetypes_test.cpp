/*
 * Checks the small math types by value and by memory layout, mostly with exact float comparison on
 * inputs whose results can be worked out by hand. The compile-time checks come first, because the
 * tests below copy and compare whole objects as raw bytes. The cases then cover growing boxes,
 * column-based matrices and transforms, in-place helpers, and the limits applied to zero or tiny
 * inputs. No state is shared between the tests, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "kutils/box.h"
#include "kutils/color.h"
#include "kutils/matrix.h"
#include "kutils/ray.h"

using namespace KUtils;

namespace {

// Trivially copyable is what makes memcpy and memcmp on these types valid. Standard layout keeps
// the members in declaration order.
static_assert(std::is_trivially_copyable_v<Vector> && std::is_standard_layout_v<Vector>);
static_assert(std::is_trivially_copyable_v<Color> && std::is_standard_layout_v<Color>);
static_assert(std::is_trivially_copyable_v<Matrix> && std::is_standard_layout_v<Matrix>);
static_assert(std::is_trivially_copyable_v<Transform> && std::is_standard_layout_v<Transform>);
static_assert(std::is_trivially_copyable_v<Box> && std::is_standard_layout_v<Box>);

// Exact equality without a tolerance. Note that 0 and -0 compare equal here, so the sign of a zero
// is not checked.
void expectVec(const Vector& v, float x, float y, float z) {
  EXPECT_EQ(v.x, x);
  EXPECT_EQ(v.y, y);
  EXPECT_EQ(v.z, z);
}

TEST(ValueTypes, LayoutsAreTheRendererOnes) {
  Transform t(Matrix(Vector(1, 2, 3), Vector(4, 5, 6), Vector(7, 8, 9)), Vector(10, 11, 12));
  float raw[12];
  // The numbers 1 to 12 must come out in order: the three matrix columns first, then the offset,
  // with no padding between them.
  std::memcpy(raw, &t, sizeof raw);
  for (int i = 0; i < 12; i++) EXPECT_EQ(raw[i], float(i + 1));
  Box b(Vector(1, 2, 3), Vector(4, 5, 6));
  float rb[6];
  std::memcpy(rb, &b, sizeof rb);
  for (int i = 0; i < 6; i++) EXPECT_EQ(rb[i], float(i + 1));
}

TEST(ValueTypes, EmptyBoxGrowsToExactlyWhatIsAdded) {
  Box b;
  b.init();
  // An empty box is inside out, minimum above maximum, so the first point added replaces both
  // corners. Its size is -1e20 - 1e20 = -2e20 on each axis.
  EXPECT_EQ(b.pmin.x, 1e20f);
  EXPECT_EQ(b.pmax.z, -1e20f);
  expectVec(b.size(), -2e20f, -2e20f, -2e20f);

  b.addPoint(Vector(1.5f, -2, 3));
  expectVec(b.pmin, 1.5f, -2, 3);
  expectVec(b.pmax, 1.5f, -2, 3);
  expectVec(b.size(), 0, 0, 0);

  Box other(Vector(-1, -1, -1), Vector(2, 2, 2));
  Box copy = other;
  copy += Box::empty();
  expectVec(copy.pmin, -1, -1, -1);
  expectVec(copy.pmax, 2, 2, 2);

  Box e = Box::empty();
  e += other;
  expectVec(e.pmin, -1, -1, -1);
  expectVec(e.pmax, 2, 2, 2);

  // Corners merge axis by axis: in y the minimum is min(-2, -1) = -2, and in z the maximum is
  // max(3, 2) = 3.
  b += other;
  expectVec(b.pmin, -1, -2, -1);
  expectVec(b.pmax, 2, 2, 3);
}

TEST(ValueTypes, IntensityMultipliesByNearestThird) {
  EXPECT_EQ(Color(1, 1, 1).intensity(), 1.0f);
  Color c(0.1f, 0.2f, 0.7f);
  EXPECT_EQ(c.intensity(), (0.1f + 0.2f + 0.7f) * 0.33333334f);
  EXPECT_EQ(Color(1, 2, 4).intensity(), 7.0f * 0.33333334f);
}

TEST(ValueTypes, MatrixRowsAndColumns) {
  Matrix m = Matrix::zero();
  // Indexing yields columns, so row 1 is spread over the y component of all three: 7, 8 and 9.
  m.setRow(1, Vector(7, 8, 9));
  expectVec(m[0], 0, 7, 0);
  expectVec(m[1], 0, 8, 0);
  expectVec(m[2], 0, 9, 0);
  EXPECT_EQ(m.at(1, 2), 9.0f);

  Matrix r(Vector(0, 1, 0), Vector(-1, 0, 0), Vector(0, 0, 1));  // 90 degrees about z
  expectVec(r * Vector(1, 0, 0), 0, 1, 0);
  Transform t(r, Vector(1, 2, 3));
  // Rotation first, then the offset: (1, 0, 0) turns into (0, 1, 0), and adding (1, 2, 3) gives
  // (1, 3, 3).
  expectVec(t * Vector(1, 0, 0), 1, 3, 3);
  Transform u;
  u = t;
  EXPECT_EQ(std::memcmp(&u, &t, sizeof t), 0);
}

TEST(ValueTypes, ThreeFloatHelpers) {
  struct Case {
    float a, b, c, expected;
  } cases[] = {{3, 2, 1, 3}, {1, 3, 2, 3}, {1, 2, 3, 3}, {2, 2, 1, 2}, {-1, -2, -3, -1}};
  for (const Case& k : cases) EXPECT_EQ(maxOf3(k.a, k.b, k.c), k.expected);

  Color c(0.5f, 2, 4);
  mulVector3(c, Color(2, 0.5f, 0.25f));
  EXPECT_EQ(c, Color(1, 1, 1));
  addVector3(c, Color(1, 2, 3));
  EXPECT_EQ(c, Color(2, 3, 4));
  Vector v(1, 2, 3);
  mulVector3(v, Vector(2, 2, 2));
  addVector3(v, Vector(1, 1, 1));
  expectVec(v, 3, 5, 7);
  v *= 0.5f;
  expectVec(v, 1.5f, 2.5f, 3.5f);
  expectVec(v.makeZero(), 0, 0, 0);

  AColor a;
  setColor4(a, 1, 2, 3, 4);
  EXPECT_EQ(a.a, 4.0f);
}

TEST(ValueTypes, SafeNormalizeLeavesDegenerateVectorsAlone) {
  expectVec(safeNormalize(Vector(0, 0, 0)), 0, 0, 0);
  expectVec(safeNormalize(Vector(0, 3, 4)), 0, 0.6f, 0.8f);
  // Components too small for their squares to register: length 0.
  expectVec(safeNormalize(Vector(1e-30f, 0, 0)), 1e-30f, 0, 0);
}

TEST(ValueTypes, RayReciprocalsAreClamped) {
  // Both zeros are clamped but keep their sign, so -0 gives -1e18 and not +1e18. The 4 is in range
  // and gives a plain 0.25.
  Ray r(Vector(0, 0, 0), Vector(0.0f, -0.0f, 4.0f));
  EXPECT_EQ(r.invDir.x, 1e18f);
  EXPECT_EQ(r.invDir.y, -1e18f);
  EXPECT_EQ(r.invDir.z, 0.25f);
  EXPECT_EQ(clampedReciprocal(1e-30f), 1e18f);
  EXPECT_EQ(clampedReciprocal(-1e-30f), -1e18f);
  EXPECT_EQ(clampedReciprocal(-2.0f), -0.5f);
  expectVec(r.pointAt(2), 0, 0, 8);
}

}  // namespace
