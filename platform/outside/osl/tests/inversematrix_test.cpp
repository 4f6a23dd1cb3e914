// The renderer services' inverse matrices: exact where the inverse is
// representable, pivoting past a zero on the diagonal, and a singular or
// unknown matrix refused with the result left alone.
#include <array>
#include <cstring>

#include "osltesting.h"

namespace {

using Rows = std::array<float, 16>;

OSL::Matrix44 product(const OSL::Matrix44& a, const OSL::Matrix44& b) {
  OSL::Matrix44 r;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      float s = 0;
      for (int k = 0; k < 4; k++) s += a.m[i][k] * b.m[k][j];
      r.m[i][j] = s;
    }
  return r;
}

OSL::Matrix44 fromRows(const Rows& rows) {
  OSL::Matrix44 m;
  std::memcpy(m.m, rows.data(), sizeof m.m);
  return m;
}

TEST(InverseMatrix, ScaleAndTranslationInvertExactly) {
  osltest::Services s;
  const Rows m = {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0.5f, 0, 1, 2, 3, 1};
  const Rows expected = {0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 2, 0, -0.5f, -0.5f, -6, 1};
  OSL::Matrix44 inv;
  ASSERT_TRUE(s.get_inverse_matrix(nullptr, inv, m.data(), 0.0f));
  for (int i = 0; i < 16; i++) EXPECT_EQ(inv.m[i / 4][i % 4], expected[i]) << i;
  OSL::Matrix44 inv2;
  ASSERT_TRUE(s.get_inverse_matrix(nullptr, inv2, m.data()));
  EXPECT_EQ(std::memcmp(inv.m, inv2.m, sizeof inv.m), 0);
}

// Zeros on the diagonal (a rotation about z, rows swapped, a shear) need
// rows exchanged on the way.
TEST(InverseMatrix, ZerosOnTheDiagonalArePivotedAround) {
  osltest::Services s;
  const Rows cases[] = {
      {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 3, -2, 5, 1},
      {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1},
      {0, 2, 0, 0, 3, 1, 0, 0, 0, 0, 0, 7, 0, 0, 1, 0},
  };
  for (const Rows& m : cases) {
    OSL::Matrix44 inv;
    ASSERT_TRUE(s.get_inverse_matrix(nullptr, inv, m.data(), 0.0f));
    const OSL::Matrix44 id = product(fromRows(m), inv);
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 4; j++) EXPECT_NEAR(id.m[i][j], i == j ? 1.0f : 0.0f, 1e-6f) << i << "," << j;
  }
}

TEST(InverseMatrix, SingularOrUnknownIsRefusedAndTheResultKept) {
  osltest::Services s;
  const Rows singular[] = {
      {1, 2, 3, 0, 2, 4, 6, 0, 0, 0, 1, 0, 0, 0, 0, 1},  // two rows in proportion
      {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},  // a zero row
  };
  for (const Rows& m : singular) {
    OSL::Matrix44 inv;
    inv.m[0][0] = 42;
    EXPECT_FALSE(s.get_inverse_matrix(nullptr, inv, m.data(), 0.0f));
    EXPECT_EQ(inv.m[0][0], 42);
    EXPECT_EQ(inv.m[1][1], 1);
  }
  OSL::Matrix44 inv;
  EXPECT_FALSE(s.get_inverse_matrix(nullptr, inv, nullptr, 0.0f));
}

}  // namespace
