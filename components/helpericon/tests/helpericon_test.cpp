// The shared helper icon: its segments and bounds.
#include <gtest/gtest.h>

#include "helpericon/helpericon.h"

namespace {

TEST(HelperIcon, SquareDiagonalsStemAndArrowHead) {
  const std::vector<Point3>& s = HelperIcon::segments();
  ASSERT_EQ(s.size(), 2u * (4 + 2 + 1 + 4));
  // Every point lies within the local box and the stem runs up 40 units.
  Box3 box;
  HelperIcon::localBox(box);
  for (const Point3& p : s) EXPECT_TRUE(box.Contains(p)) << p.x << " " << p.y << " " << p.z;
  EXPECT_EQ(box.pmin, Point3(-40.0f, -40.0f, 0.0f));
  EXPECT_EQ(box.pmax, Point3(40.0f, 40.0f, 40.0f));
  EXPECT_EQ(s[12], Point3(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(s[13], Point3(0.0f, 0.0f, 40.0f));
  // The arrow head: from the apex to 0.8 apex + 0.2 corner.
  EXPECT_EQ(s[14], Point3(0.0f, 0.0f, 40.0f));
  EXPECT_FLOAT_EQ(s[15].x, -8.0f);
  EXPECT_FLOAT_EQ(s[15].y, -8.0f);
  EXPECT_FLOAT_EQ(s[15].z, 32.0f);
}

}  // namespace
