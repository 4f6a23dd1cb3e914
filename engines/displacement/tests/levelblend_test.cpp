// Grid levels and the blending of edge levels and coarse samples that keeps
// neighbouring pieces' edges together.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "displacement/displacement.h"
#include "displacement/gridindex.h"

using namespace KUtils;

TEST(GridLevels, LevelOfTheLargestEdgeLevel) {
  struct Case {
    float e01, e12, e20;
    int level;
  };
  // Exact powers of two give their exponent; beyond the cap, the cap.
  const Case cases[] = {{1, 1, 1, 0}, {0.5f, 0, 1, 0}, {2, 1, 1, 1},  {3, 1, 1, 2},
                        {1, 4, 1, 2}, {1, 1, 16, 4},   {17, 1, 1, 5}, {1e9f, 1, 1, kMaxGridLevel}};
  for (const Case& c : cases)
    EXPECT_EQ(gridLevelOf(c.e01, c.e12, c.e20), c.level) << c.e01 << " " << c.e12 << " " << c.e20;
  // Sizes of the largest grid stay exact in 64 bits.
  const std::int64_t n = std::int64_t(1) << kMaxGridLevel;
  EXPECT_EQ(gridVertexCount(n), (n + 1) * (n + 2) / 2);
  EXPECT_EQ(gridVertexIndex(n, 0, n), gridVertexCount(n) - 1);
  std::int64_t c[3];
  EXPECT_TRUE(gridSlotCorners(0, 1, c));
  EXPECT_EQ(c[0], 0);
  EXPECT_EQ(c[1], 1);
  EXPECT_EQ(c[2], 2);
  EXPECT_FALSE(gridSlotCorners(1, 1, c));  // the inverted slot of a one-cell grid holds nothing
}

TEST(LevelBlend, EdgeLevelsTendToTheNearestEdge) {
  const float e01 = 4, e12 = 8, e20 = 16;
  struct Case {
    float a, b, level;
  };
  const Case cases[] = {
      {0.5f, 0.0f, e01},              // on edge 0-1 (weight of corner 2 is 0)
      {0.0f, 0.5f, e20},              // on edge 2-0
      {0.5f, 0.5f, e12},              // on edge 1-2
      {0.0f, 0.0f, (e01 + e20) / 2},  // corner 0: the two edges meeting there
      {1.0f / 3, 1.0f / 3, (e01 + e12 + e20) / 3},
  };
  for (const Case& c : cases) EXPECT_NEAR(edgeLevelAt(c.a, c.b, e01, e12, e20), c.level, 1e-4) << c.a << " " << c.b;
  EXPECT_EQ(edgeLevelAt(0.3f, 0.3f, 0.1f, 0.2f, 0.3f), 1.0f);  // at least 1
}

TEST(LevelBlend, CoarseSamplesInterpolateOverTheCoarseCell) {
  // Samples of a 4-segment grid: x = column, y = row, z = a bump at (1, 1).
  const std::int64_t n = 4;
  std::vector<Vector> s(std::size_t(gridVertexCount(n)));
  for (std::int64_t i = 0; i <= n; i++)
    for (std::int64_t j = 0; j <= n - i; j++)
      s[std::size_t(gridVertexIndex(i, j, n))] = Vector(float(j), float(i), i == 1 && j == 1 ? 1.0f : 0.0f);
  // At full resolution a vertex keeps its own sample.
  EXPECT_EQ(sampleCoarse(s.data(), 1, 1, 4, n), Vector(1, 1, 1));
  // On the 2-segment grid (1, 1) lies inside the coarse cell of (0,0),
  // (0,2), (2,0): the bump is gone, positions are linear.
  EXPECT_EQ(sampleCoarse(s.data(), 1, 1, 2, n), Vector(1, 1, 0));
  EXPECT_EQ(sampleCoarse(s.data(), 0, 1, 2, n), Vector(1, 0, 0));
  EXPECT_EQ(sampleCoarse(s.data(), 0, 1, 1, n), Vector(1, 0, 0));
  // A vertex of level 2 everywhere (all edges 2) reads the 2-grid only.
  EXPECT_EQ(blendedSample(s.data(), 1, 1, n, 2, 2, 2), Vector(1, 1, 0));
  // Level 4 everywhere keeps the bump.
  EXPECT_EQ(blendedSample(s.data(), 1, 1, n, 4, 4, 4), Vector(1, 1, 1));
  // Level 3 blends halfway between them in log2: f = log2(3) - 1.
  const float f = std::log(3.0f) / 0.6931472f - 1.0f;
  EXPECT_NEAR(blendedSample(s.data(), 1, 1, n, 3, 3, 3).z, f, 1e-5);
}
