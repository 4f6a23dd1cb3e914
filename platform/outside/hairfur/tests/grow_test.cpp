// Strands grown on a mesh: the seed decides them and nothing else does; the
// count asked; roots on the mesh, spread by area; straight out along the
// face normal to the length asked (drooping when asked); widths from root
// to tip.
#include <gtest/gtest.h>

#include <cmath>

#include "hairfur/grow.h"

namespace {

using namespace HairFur;

// Two triangles of the square [0,2] x [0,1] at z = 0 facing +z, and a
// sliver of no area.
std::vector<float> square() {
  return {0, 0, 0, 2, 0, 0, 2, 1, 0, 0, 0, 0, 2, 1, 0, 0, 1, 0, 5, 5, 5, 6, 6, 6, 7, 7, 7};
}

TEST(GrowStrands, TheSeedDecides) {
  GrowSettings s;
  s.count = 200;
  const HairSystem a = growStrands(square(), s), b = growStrands(square(), s);
  EXPECT_EQ(a.positions, b.positions);
  s.seed = 2;
  const HairSystem c = growStrands(square(), s);
  EXPECT_NE(a.positions, c.positions);
}

TEST(GrowStrands, StraightUpFromTheMeshToTheLength) {
  GrowSettings s;
  s.count = 4000;
  s.length = 0.75f;
  s.knots = 5;
  s.rootWidth = 0.04f;
  s.tipWidth = 0.01f;
  const HairSystem h = growStrands(square(), s);
  ASSERT_EQ(h.numStrands(), 4000);
  ASSERT_EQ(h.numKnots(), 4000 * 5);
  int left = 0;
  for (int i = 0; i < h.numStrands(); i++) {
    EXPECT_EQ(h.knotCounts[std::size_t(i)], 5);
    const float* r = &h.positions[std::size_t(i) * 15];
    ASSERT_GE(r[0], 0.0f);
    ASSERT_LE(r[0], 2.0f);
    ASSERT_GE(r[1], 0.0f);
    ASSERT_LE(r[1], 1.0f);
    ASSERT_EQ(r[2], 0.0f) << "rooted on the mesh";
    left += r[0] < 1.0f ? 1 : 0;
    for (int k = 0; k < 5; k++) {
      EXPECT_EQ(r[3 * k], r[0]);
      EXPECT_EQ(r[3 * k + 1], r[1]);
      EXPECT_NEAR(r[3 * k + 2], 0.75f * float(k) / 4.0f, 1e-6f);
      EXPECT_NEAR(h.widths[std::size_t(i) * 5 + std::size_t(k)], 0.04f - 0.03f * float(k) / 4.0f, 1e-6f);
    }
  }
  // Spread by area: about half on each half of the square (4000 strands,
  // five standard deviations).
  EXPECT_NEAR(left, 2000, 160);
}

TEST(GrowStrands, DroopBendsTheTipDown) {
  GrowSettings s;
  s.count = 10;
  s.length = 1.0f;
  s.droop = 0.5f;
  s.knots = 3;
  const HairSystem h = growStrands(square(), s);
  for (int i = 0; i < 10; i++) EXPECT_NEAR(h.positions[std::size_t(i) * 9 + 8], 1.0f - 0.5f, 1e-6f);
}

TEST(GrowStrands, NothingWithoutAreaOrCount) {
  GrowSettings s;
  EXPECT_EQ(growStrands({1, 1, 1, 2, 2, 2, 3, 3, 3}, s).numStrands(), 0);
  EXPECT_EQ(growStrands({}, s).numStrands(), 0);
  s.count = -4;
  EXPECT_EQ(growStrands(square(), s).numStrands(), 0);
  s.count = 3;
  s.knots = 1;
  EXPECT_EQ(growStrands(square(), s).knotCounts, std::vector<int>({2, 2, 2})) << "at least two knots";
}

}  // namespace
