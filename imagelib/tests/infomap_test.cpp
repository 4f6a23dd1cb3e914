/*
 * Checks that the map from names to text keeps the first value given for a name, ignores a null
 * name, enlarges its bucket table as it fills, and merges and walks its pairs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kimage/infomap.h"

TEST(InfoMap, FirstValueStaysAndTheTableGrowsAtTheEleventhName) {
  InfoMap m;
  EXPECT_EQ(m.getBucketCount(), 13);
  m.insert("a", "first");
  m.insert("a", "second");
  EXPECT_EQ(m.size(), 1);
  EXPECT_STREQ(m.find("a"), "first");
  // Nine names join "a" to make ten, the last count that still fits 13 buckets.
  for (int i = 1; i < 10; i++) m.insert(("n" + std::to_string(i)).c_str(), "v");
  ASSERT_EQ(m.size(), 10);
  EXPECT_EQ(m.getBucketCount(), 13);
  m.insert("eleventh", "v");  // 10 x 100 / 13 = 76
  EXPECT_EQ(m.getBucketCount(), 29);
  EXPECT_EQ(m.size(), 11);
  m.insert(nullptr, "ignored");
  EXPECT_EQ(m.size(), 11);
}

TEST(InfoMap, InsertAllKeepsPresentNamesAndWalksEveryPair) {
  InfoMap a, b;
  a.insert("shared", "mine");
  b.insert("shared", "theirs");
  b.insert("extra", "");
  a.insertAll(b);
  EXPECT_EQ(a.size(), 2);
  EXPECT_STREQ(a.find("shared"), "mine");
  EXPECT_TRUE(a.contains("extra"));
  int walked = 0;
  for (auto it = a.begin(); it != a.end(); ++it) walked++;
  EXPECT_EQ(walked, 2);
}
