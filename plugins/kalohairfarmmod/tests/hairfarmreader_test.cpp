// One Hair Farm group as the framework gets it: counts, placed knots,
// widths, three mapping channels with the root's u and v, and misreported
// counts and half-written segments handled without a stale or stray value.
#include <gtest/gtest.h>

#include "hairfarm/hairfarm.h"
#include "hairfarmreader.h"
#include "hairmod/strandqueries.h"
#include "krender/log.h"

namespace {

using KaloHairFarm::readHairFarmGroup;
using KUtils::HairModStrandData;

// Three groups; group g holds strands of 3 and 1 knots (and group 2 a
// third strand of 4); knot k of strand s of group g at (g, s, k), width
// 0.1 (k + 1).
HairFarm::FakeHairFarm threeGroups() {
  HairFarm::FakeHairFarm h;
  for (int g = 0; g < 3; g++) {
    HairFarm::FakeHairFarm::Group group;
    group.channels = 3;
    const std::vector<int> knots = g == 2 ? std::vector<int>{3, 1, 4} : std::vector<int>{3, 1};
    for (std::size_t s = 0; s < knots.size(); s++) {
      HairFarm::FakeHairFarm::Strand st;
      for (int k = 0; k < knots[s]; k++) {
        st.knots.insert(st.knots.end(), {float(g), float(s), float(k)});
        st.widths.push_back(0.1f * float(k + 1));
      }
      group.strands.push_back(st);
    }
    h.groups.push_back(group);
  }
  return h;
}

TEST(HairFarmReader, AGroupsStrandsKnotsWidthsAndChannels) {
  HairFarm::FakeHairFarm h = threeGroups();
  Matrix3 tm;
  tm.SetTrans(Point3(0.0f, 0.0f, 50.0f));
  HairModStrandData d;
  ASSERT_TRUE(readHairFarmGroup(h, 2, tm, d, nullptr));
  ASSERT_EQ(d.numStrands(), 3);
  EXPECT_EQ(d.sourceStrands.knotCounts[0], 3);
  EXPECT_EQ(d.sourceStrands.knotCounts[1], 0);
  EXPECT_EQ(d.sourceStrands.knotCounts[2], 4);
  ASSERT_TRUE(d.consistent());
  const auto& p = d.strandSample.knotPositions();
  EXPECT_FLOAT_EQ(p[3].y, 2.0f);
  EXPECT_FLOAT_EQ(p[6].z, 53.0f) << "the tip, placed";
  EXPECT_FLOAT_EQ(d.sourceStrands.widths[6], 0.4f) << "the tip's own width";
  ASSERT_EQ(d.uvwChannels.size(), 3u);
  for (int l = 0; l < 3; l++)
    for (int g = 3; g < 7; g++) {
      EXPECT_FLOAT_EQ(d.uvwChannels[std::size_t(l)][g].x, 2.0f) << "u of the root";
      EXPECT_FLOAT_EQ(d.uvwChannels[std::size_t(l)][g].y, float(l)) << "v of the root";
    }
  EXPECT_FLOAT_EQ(d.uvwChannels[0][6].z, 3.0f) << "w at the end of the last segment";
  EXPECT_EQ(h.segmentsAskedPastEnd, 0);
}

TEST(HairFarmReader, HalfWrittenSegmentsLeaveNoStaleWidth) {
  HairFarm::FakeHairFarm h = threeGroups();
  h.leavesWidths = true;
  HairModStrandData d;
  ASSERT_TRUE(readHairFarmGroup(h, 0, Matrix3(), d, nullptr));
  for (int g = 0; g < 3; g++) EXPECT_EQ(d.sourceStrands.widths[g], 0.0f) << g;
}

TEST(HairFarmReader, MisreportedCounts) {
  struct Row {
    const char* what;
    int reportedSegments;
    bool ok;
    const char* told;
  } rows[] = {
      {"a segment count at the top of an int", INT_MAX, false,
       "[KaloHairFarm] Group 0 reports more than 2147483647 knots"},
      {"negative segment counts", -7, true, nullptr},
      {"more segments than it holds", 5, true, nullptr},
  };
  for (const Row& r : rows) {
    HairFarm::FakeHairFarm h = threeGroups();
    h.reportedSegments = r.reportedSegments;
    HairModStrandData d;
    KUtils::KaloLog log;
    std::string why;
    EXPECT_EQ(readHairFarmGroup(h, 0, Matrix3(), d, &log, &why), r.ok) << r.what;
    if (r.told) {
      EXPECT_EQ(why, r.told);
      ASSERT_EQ(log.messages().size(), 1u);
    }
    EXPECT_TRUE(d.consistent()) << r.what;
    // Every knot the table names lies in the arrays.
    for (int s = 0; s < d.numStrands(); s++) {
      KUtils::Vector p;
      if (d.sourceStrands.knotCounts[s] > 0) {
        EXPECT_TRUE(KUtils::pointOnStrand(d, s, 100, 0.5f, p)) << r.what;
      }
    }
  }
}

TEST(HairFarmReader, NoStrandsNoGroup) {
  HairFarm::FakeHairFarm h = threeGroups();
  HairModStrandData d;
  EXPECT_TRUE(readHairFarmGroup(h, 7, Matrix3(), d, nullptr));
  EXPECT_EQ(d.numStrands(), 0);
}

}  // namespace
