/*
 * Checks which table positions the coarse index takes, and that refused or short requests leave
 * the other entries alone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "coarseindex/coarseindex.h"

namespace {

TEST(CoarseIndex, EntriesDescendThroughTheSixteenths) {
  // A table whose values are their indices shows which index each entry took.
  for (int n : {16, 17, 113, 1000}) {
    std::vector<float> t(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) t[static_cast<size_t>(i)] = static_cast<float>(i);
    float c[16];
    KUtils::fillCoarseIndex(c, 16, t.data(), n);
    EXPECT_EQ(c[0], static_cast<float>(n - 1)) << n;
    // Integer division rounds down: for n = 17, entry 15 takes index 17 / 16 = 1 and entry 1 takes
    // 15 * 17 / 16 = 15.
    for (int i = 1; i < 16; i++) EXPECT_EQ(c[i], static_cast<float>((16 - i) * n / 16)) << n << " " << i;
  }
}

TEST(CoarseIndex, SmallCountsAndNullsWriteNothingOutside) {
  float t[3] = {1, 2, 3};
  float c[4] = {-1, -1, -1, -1};
  KUtils::fillCoarseIndex(c, 2, t, 3);
  EXPECT_EQ(c[0], 3.0f);
  EXPECT_EQ(c[1], 2.0f);  // (2 - 1) * 3 / 2 = 1
  EXPECT_EQ(c[2], -1.0f);
  KUtils::fillCoarseIndex(nullptr, 2, t, 3);
  // A count of 0 returns before the first write, so c[0] keeps its 3.
  KUtils::fillCoarseIndex(c, 0, t, 3);
  EXPECT_EQ(c[0], 3.0f);
}

}  // namespace
