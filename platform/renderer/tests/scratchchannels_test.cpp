// A part of a combined BSDF (a layer, a face of a sheet) writes its render
// channels into a scratch fragment, which is added into the sample with the
// part's weight; the sample's built-in values stay as the core leaves them.
// Channels that keep data of their own, and a channel that hears a built-in
// alias.
#include <gtest/gtest.h>

#include <cstring>

#include "kalo/channels/datachannel.h"
#include "kalo/channels/imagechannels.h"
#include "kalo/channelsink.h"
#include "kalo/regionchannelcallback.h"
#include "kalo/scratchchannels.h"
#include "kutils/klregiondata.h"

namespace KUtils {

TEST(ScratchChannels, APartAddsItsChannelsByItsWeightAndLeavesTheBuiltinsAlone) {
  DataChannelCallback extra("Extra", 40, kChannelTypeColor);
  ColorChannelCallback image;  // an image colour: a block of data, none of its own
  struct Case {
    const char* name;
    RegionChannelCallback* channel;
  } cases[] = {{"a channel with data", &extra}, {"a channel of no data hearing the colour", &image}};
  for (const Case& c : cases) {
    KLRegionData region;
    Table<RegionChannelCallback*> list(4);
    list.append(c.channel);
    region.setChannels(list);
    RegionRect rect{0, 0, 2, 2, 0, 0};
    region.setRegion(&rect);
    region.allocateBuffers();
    KLFragment* sample = static_cast<KLFragment*>(region.newFragment());
    const float colour[3] = {0.5f, 0.25f, 0.125f}, extraValue[3] = {1.0f, 2.0f, 3.0f};
    sample->setValue(kAliasColor, colour);
    sample->setValue(40, extraValue);
    sample->renderID = 3;
    sample->depth = 7.0f;
    const KLFragment before = *sample;
    RenderChannelSink outer;
    outer.setFragment(sample);
    outer.setManager(&region);
    for (int part = 0; part < 2; part++) {
      ScratchChannels scratch(&outer);
      RenderChannelSink* sink = scratch.get();
      ASSERT_NE(sink, nullptr) << c.name;
      ASSERT_NE(sink->fragment(), sample) << c.name;
      // A fresh fragment for each part: nothing of the part before it.
      const auto* f = static_cast<const KLFragment*>(sink->fragment());
      EXPECT_EQ(f->color[0], 0.0f) << c.name;
      if (c.channel == &extra) {
        EXPECT_EQ(static_cast<const float*>(const_cast<KLFragment*>(f)->getValuePtr(40))[0], 0.0f) << c.name;
      }
      // A built-in is the core's to write; the channel is the part's.
      sink->write(channel::kColor, Color(9.0f));
      sink->write(channel::kDepth, 9.0f);
      sink->write(40, Color(4.0f, 8.0f, 16.0f));
      scratch.addInto(Color(0.5f, 0.25f, 2.0f));
    }
    EXPECT_EQ(std::memcmp(sample->color, before.color, sizeof before.color), 0) << c.name;
    EXPECT_EQ(sample->depth, 7.0f) << c.name;
    EXPECT_EQ(sample->renderID, 3) << c.name;
    EXPECT_TRUE(sample->flags & KLFragment::kAccumulated) << c.name;
    if (c.channel == &extra) {
      const float* e = static_cast<const float*>(sample->getValuePtr(40));
      EXPECT_EQ(e[0], 1.0f + 2.0f * 0.5f * 4.0f) << c.name;
      EXPECT_EQ(e[1], 2.0f + 2.0f * 0.25f * 8.0f) << c.name;
      EXPECT_EQ(e[2], 3.0f + 2.0f * 2.0f * 16.0f) << c.name;
    }
    region.deleteFragment(sample);
  }
}

}  // namespace KUtils
