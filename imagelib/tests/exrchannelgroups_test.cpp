/*
 * Feeds EXR channel names one by one to ChannelGroups::addChannel and checks the groups that build
 * up in the table passed along. A name joins the group its prefix and component call for, or
 * starts a new one, so the order of calls sets the order of groups. The data type and render
 * channel id are then worked out from a finished group.
 */
#include <gtest/gtest.h>

#include "kimage/exrchannelgroups.h"

namespace {
std::string text(const KUtils::CharString& s) { return s.ptr() ? s.ptr() : ""; }
}  // namespace

TEST(ExrChannelGroups, ChannelsFormGroupsInTheOrderMet) {
  ChannelGroups::Groups groups;
  for (const char* name : {"R", "G", "B", "A", "Z", "Key.R", "Key.G", "Key.B", "P.X", "P.Y", "P.Z"})
    ChannelGroups::addChannel(groups, kExrHalf, name);
  ChannelGroups::addChannel(groups, kExrUint, "id");  // integer channels are not grouped
  ChannelGroups::addChannel(groups, kExrFloat, nullptr);
  struct Expected {
    const char* name;
    int type, id;
    const char* components[3];
  };
  const Expected expected[] = {{"RGB", 2, 126, {"R", "G", "B"}},
                               {"Alpha", 2, 125, {"A", "A", "A"}},
                               {"Z", 1, 117, {"Z", "", ""}},
                               {"Key", 2, 1000, {"Key.R", "Key.G", "Key.B"}},
                               {"P", 5, 1000, {"P.X", "P.Y", "P.Z"}}};
  // Eleven names make five groups; the integer channel and the null name add none. The lone A
  // fills all three components of its group, while Z leaves two empty.
  ASSERT_EQ(groups.count(), 5);
  for (int i = 0; i < 5; i++) {
    const ChannelGroup& g = groups[i];
    EXPECT_EQ(text(g.name), expected[i].name);
    EXPECT_EQ(ChannelGroup::dataType(g), expected[i].type) << expected[i].name;
    EXPECT_EQ(ChannelGroup::renderChannelId(g), expected[i].id) << expected[i].name;
    for (int k = 0; k < 3; k++) EXPECT_EQ(text(g.component[k]), expected[i].components[k]) << expected[i].name;
  }
}

TEST(ExrChannelGroups, CaseAndBareComponents) {
  ChannelGroups::Groups groups;
  for (const char* name : {"r", "g", "b"}) ChannelGroups::addChannel(groups, kExrFloat, name);
  ASSERT_EQ(groups.count(), 1);
  EXPECT_EQ(text(groups[0].name), "RGB");
  EXPECT_EQ(ChannelGroup::dataType(groups[0]), 2);
  // A bare Y puts the RGB group into vector mode; two components are a
  // two-float channel.
  ChannelGroups::Groups uv;
  ChannelGroups::addChannel(uv, kExrFloat, "uv.X");
  ChannelGroups::addChannel(uv, kExrFloat, "UV.y");
  // Prefix and component are matched without regard to case, so uv.X and UV.y meet in one group.
  ASSERT_EQ(uv.count(), 1);
  EXPECT_EQ(ChannelGroup::dataType(uv[0]), 3);
  ChannelGroups::addChannel(uv, kExrFloat, "Y");
  EXPECT_EQ(uv[1].vector, 1);
  EXPECT_EQ(ChannelGroup::renderChannelId(ChannelGroups::findOrAdd(uv, "kaloalpha")), 125);
}
