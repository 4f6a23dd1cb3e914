// Region data: the channel table, its reconciliation with the renderer's
// callback list, buffers and the fragment-data layout.
#include <gtest/gtest.h>

#include <string>

#include "kalo/channels/pixelsinkchannel.h"
#include "regiontest.h"

using namespace KUtils;
using namespace regiontest;

namespace {

// Joins the channel names in table order with commas, so one comparison checks both content and
// order; an empty table gives an empty string.
std::string names(const KLRegionData& r) {
  std::string s;
  for (int i = 0; i < r.channelCount(); i++) s += std::string(i ? "," : "") + r.getChannel(i)->name;
  return s;
}

TEST(RegionChannels, FragmentDataIsLaidOutInTableOrder) {
  RecordingChannel colour("C", 20, kChannelTypeColor);
  RecordingChannel mask("M", 21, kChannelTypeFloat);
  RegionPtr r = makeRegion({&colour, &mask}, 0, 0, 2, 2);
  EXPECT_EQ(r->getChannel(0)->dataOffset, 0);
  // The colour channel takes three floats, 12 bytes, so the mask's single float starts at 12 and
  // the total is 16.
  EXPECT_EQ(r->getChannel(1)->dataOffset, 12);
  EXPECT_EQ(r->getChannel(1)->dataSize, 4);
  EXPECT_EQ(r->getFragmentDataTotal(), 16);
  EXPECT_EQ(r->getFragmentDataSize(), 16);

  ColorChannelCallback rgb;  // keeps no fragment data
  RegionPtr lone = makeRegion({&rgb}, 0, 0, 2, 2);
  EXPECT_EQ(lone->getChannel(0)->dataSize, 0);
  // With no channel data at all the reported size is still 8, not 0; only freeData brings it to 0
  // in these tests.
  EXPECT_EQ(lone->getFragmentDataSize(), 8);
}

TEST(RegionChannels, NewRegionDefaultsAndChannelsByHand) {
  RegionPtr r(new KLRegionData);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(r.get()) % 128, 0u);
  EXPECT_EQ(r->normalThreshold, 0.1f);
  EXPECT_EQ(r->depthThreshold, 10.0f);
  EXPECT_EQ(r->thirdThreshold, 0.15f);
  EXPECT_EQ(r->getCapacity(), 0);
  r->setChannelCount(3);
  EXPECT_EQ(r->getChannel(2)->type, kChannelTypeFloat);
  EXPECT_EQ(r->getChannel(2)->alias, -1);
  r->setChannelInfo(1, kChannelTypeColor, 126, "Beauty");
  // Index 7 lies outside the three channels, so the call must change nothing.
  r->setChannelInfo(7, kChannelTypeColor, 126, "Nowhere");
  EXPECT_STREQ(r->getChannel(1)->name, "Beauty");
  EXPECT_EQ(r->findChannel("Beauty"), 1);
  EXPECT_EQ(r->findChannel("Beauty", 0), -1);
  EXPECT_EQ(r->findChannel(nullptr), -1);
  EXPECT_EQ(r->findChannelByAlias(126), 1);
  const std::string longName(100, 'x');
  r->setChannelInfo(0, kChannelTypeFloat, 5, longName.c_str());
  // Longer names are cut to 63 characters, plus the terminating zero.
  EXPECT_EQ(std::strlen(r->getChannel(0)->name), 63u);
  EXPECT_EQ(r->addChannel(nullptr), -1);
}

TEST(RegionChannels, MissingChannelsAreAddedForTheLastEntriesOfAName) {
  RecordingChannel a1("A", 20), b("B", 21), a2("A", 22);
  RegionPtr r = makeRegion({&a1}, 0, 0, 2, 2);
  r->addMissingChannels(callbackList({&a1, &b, &a2}));
  // The list names A twice and the table once, so the later entry, a2, is the one added. It lands
  // before B although b stands earlier in the list.
  EXPECT_EQ(names(*r), "A,A,B");
  EXPECT_EQ(r->getChannel(1)->callback, &a2);
  EXPECT_NE(r->getChannelBuffer(2), nullptr);  // added channels get their buffer at once
  // The table is as long as the list: nothing more to add.
  r->addMissingChannels(callbackList({&a1, &b, &a2}));
  EXPECT_EQ(r->channelCount(), 3);
}

TEST(RegionChannels, SyncKeepsTheFirstTwoChannelsAndFollowsTheList) {
  RecordingChannel c0("Zero", 20), c1("One", 21), stale("Stale", 22), x("X", 23), y("Y", 24);
  RegionPtr r = makeRegion({&c0, &c1, &stale, &x}, 0, 0, 2, 2);
  // Neither Zero nor One is in the list, yet both stay; the names behind them
  // are looked up from their own position on, so X at index 3 goes too.
  EXPECT_EQ(r->syncChannels(callbackList({&y, &x})), 1);
  EXPECT_EQ(names(*r), "Zero,One");

  RegionPtr s = makeRegion({&c0, &c1, &stale, &x}, 0, 0, 2, 2);
  // Stale goes, and Y is put in front of X as in the list; the result is 0 here, where the table
  // ends up matching, and 1 above, where it does not.
  EXPECT_EQ(s->syncChannels(callbackList({&c0, &c1, &y, &x})), 0);
  EXPECT_EQ(names(*s), "Zero,One,Y,X");
  EXPECT_EQ(s->sameChannels(callbackList({&c0, &c1, &y, &x})), 1);
  // The same names in another order do not count as the same channels.
  EXPECT_EQ(s->sameChannels(callbackList({&c0, &c1, &x, &y})), 0);
  EXPECT_EQ(s->reorderChannels(callbackList({&c0, &c1, &x, &y})), 0);
  EXPECT_EQ(names(*s), "Zero,One,X,Y");
  // A list of another length cannot be a reordering, so the call reports 1.
  EXPECT_EQ(s->reorderChannels(callbackList({&c0})), 1);
}

TEST(RegionChannels, AliasListsRunFromTheHighestIndex) {
  RecordingChannel c0("c0", 30), c1("c1", 31), c2("c2", 32), c3("c3", 20), c4("c4", 33), c5("c5", 34), c6("c6", 35),
      c7("c7", 20);
  RecordingChannel wide("wide", 200), unknown("unknown", -1);
  ColorChannelCallback noData("nodata", 20);
  RegionPtr r = makeRegion({&c0, &c1, &c2, &c3, &c4, &c5, &c6, &c7, &wide, &unknown, &noData}, 0, 0, 1, 1);
  auto* f = static_cast<KLFragment*>(r->newFragment());
  // c3, c7 and noData share alias 20. noData has the highest index but keeps no data, so the
  // pointer is that of c7, while setValue below reaches both c3 and c7.
  EXPECT_EQ(f->getValuePtr(20), f->getValuePtrByIndex(7));
  const float v[3] = {1, 2, 3};
  f->setValue(20, v);
  EXPECT_EQ(c3.setValues, 1);
  EXPECT_EQ(c7.setValues, 1);
  f->setValue(200, v);
  EXPECT_EQ(wide.setValues, 1);
  EXPECT_EQ(unknown.setValues, 0);  // same catch-all list, other alias
  f->setValue(-1, v);
  EXPECT_EQ(unknown.setValues, 1);

  // Removing a channel moves the indexes behind it; the lists follow.
  r->removeChannel(0);
  // Taken anew, because the earlier fragment was made while the table still had its first channel.
  // c7 has moved from index 7 to 6.
  f = static_cast<KLFragment*>(r->newFragment());
  EXPECT_EQ(f->getValuePtr(20), f->getValuePtrByIndex(6));
  f->setValue(20, v);
  EXPECT_EQ(c7.setValues, 2);
  EXPECT_EQ(r->findChannel("c7"), 6);
}

TEST(RegionChannels, AllocateBuffersKeepsContentsForTheSameRectangle) {
  RecordingChannel c("C", 20);
  PixelSinkChannelCallback sink("Sink", 50, nullptr);
  RegionPtr r = makeRegion({&c, &sink}, 5, 5, 9, 8);
  // The rectangle runs from 5 to 9 and from 5 to 8 with the ends excluded: 4 by 3 pixels.
  EXPECT_EQ(r->getCapacity(), 12);
  EXPECT_EQ(r->getChannelBuffer(1), nullptr);  // a channel without a buffer
  ChunkedBuffer* b = r->getChannelBuffer(0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(pixelAt<RGB>(*r, 0, 3, 2).r, 0.0f);  // cleared through the callback
  const float v[3] = {4, 5, 6};
  // Element 11 is the pixel at x 3, y 2, since 2 * 4 + 3 = 11; the 12 bytes are its three floats.
  std::memcpy(b->element(11), v, 12);
  r->allocateBuffers();
  EXPECT_EQ(r->getChannelBuffer(0), b);
  EXPECT_EQ(pixelAt<RGB>(*r, 0, 3, 2).g, 5.0f);
  RegionRect bigger{5, 5, 10, 10, 0, 0};
  r->setRegion(&bigger);
  r->allocateBuffers();
  // 5 by 5 pixels now, so the buffer has to grow from 12 elements to 25.
  EXPECT_EQ(r->getCapacity(), 25);
  EXPECT_EQ(r->getChannelBuffer(0)->getCount(), 25);
}

TEST(RegionChannels, ChannelNamesFromTheList) {
  RecordingChannel a("A", 20), b("B", 21);
  RegionPtr r = makeRegion({&a, &b}, 0, 0, 1, 1);
  r->setChannelNames(callbackList({nullptr, &a}));
  // A null entry in the list still names its channel, with a fixed text.
  EXPECT_EQ(names(*r), "Unknown channel,A");
  r->setChannelNames(callbackList({&a}));  // wrong length: nothing
  EXPECT_EQ(names(*r), "Unknown channel,A");
}

TEST(RegionChannels, FreeDataKeepsTheRecordsAndRestoresDefaults) {
  RecordingChannel a("A", 20);
  RegionPtr r = makeRegion({&a}, 0, 0, 3, 3);
  r->compareDepth = 1;
  r->newFragment();
  r->freeData();
  // The channel records survive, but buffers, rectangle, settings and fragment layout go back to
  // those of an empty region.
  EXPECT_EQ(r->channelCount(), 1);
  EXPECT_EQ(r->getChannelBuffer(0), nullptr);
  EXPECT_EQ(r->width, 0);
  EXPECT_EQ(r->compareDepth, 0);
  EXPECT_EQ(r->getFragmentDataSize(), 0);
  auto* f = static_cast<KLFragment*>(r->newFragment());
  EXPECT_EQ(f->data, nullptr);
  const float v[3] = {1, 1, 1};
  f->setValueByIndex(0, v);  // no data block: nothing to write into
  f->accumulate(*f, v, 0);
}

TEST(RegionChannels, ChannelsAddedAfterSizingStayOutOfOldBlocks) {
  RecordingChannel a("A", 20);
  RegionPtr r = makeRegion({&a}, 0, 0, 1, 1);
  RecordingChannel late("Late", 21, kChannelTypeAColor);
  // Blocks are still sized for a alone, 12 bytes; the new channel's four floats would need bytes
  // 12 to 27.
  const int index = r->addChannel(&late);
  auto* f = static_cast<KLFragment*>(r->newFragment());
  const float v[4] = {1, 2, 3, 4};
  f->setValueByIndex(index, v);  // would lie past the 12-byte block
  EXPECT_EQ(late.setValues, 0);
  EXPECT_EQ(f->getValuePtrByIndex(index), nullptr);
  // Sizes the blocks anew. The fragment must be fetched again afterwards, as the old one keeps its
  // short block.
  r->allocateBuffers();
  f = static_cast<KLFragment*>(r->newFragment());
  f->setValueByIndex(index, v);
  EXPECT_EQ(late.setValues, 1);
}

}  // namespace
