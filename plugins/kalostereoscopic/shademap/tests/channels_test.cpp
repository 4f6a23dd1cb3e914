// The channel accessors and the half conversion, the fragment arena's
// growth rule, and the fragment sorter's depth separation and opacity.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "gtest/gtest.h"
#include "shademap/fragmentarena.h"
#include "shademap/shmapchannels.h"
#include "shademap/shmapsorter.h"

namespace {

// Returns the raw pattern of a float through memcpy, so that tests can tell values apart that
// compare equal: -0.0f == 0.0f holds, but their patterns are 0x80000000 and 0.
std::uint32_t bitsOf(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

TEST(ShmapHalf, ReadsTheFormatsOwnRule) {
  struct Case {
    std::uint16_t half;
    float expected;
  };
  // Subnormal halves read as zero of the same sign: 0x03FF, the largest of them, gives 0 and
  // 0x8001 gives -0. The smallest normal half, 0x0400, is 2^-14, and 0x7BFF is the largest finite
  // one, 65504. 0x3C01 is one step above 1, that is 1 + 2^-10.
  const Case cases[] = {
      {0x0001, 0.0f},          {0x03FF, 0.0f},      {0x8001, -0.0f},    {0x3C00, 1.0f},
      {0x7C00, INFINITY},      {0xFC00, -INFINITY}, {0x7BFF, 65504.0f}, {0x0400, 6.103515625e-05f},
      {0x3C01, 1.0009765625f}, {0xC000, -2.0f},
  };
  for (const Case& c : cases) {
    const float f = Shmap::halfToFloat(c.half);
    // Compared by pattern because a float comparison would accept +0 where the sign of 0x8001 has
    // been lost.
    EXPECT_EQ(bitsOf(f), bitsOf(c.expected)) << std::hex << c.half;
  }
  EXPECT_TRUE(std::isnan(Shmap::halfToFloat(0x7E00)));
  EXPECT_TRUE(std::isnan(Shmap::halfToFloat(0x7C01)));
}

TEST(ShmapHalf, WritesRoundingHalfUpWithoutSubnormals) {
  struct Case {
    float value;
    std::uint16_t expected;
  };
  // 1.00048828125 is 1 + 2^-11, exactly halfway between 0x3C00 and 0x3C01. Rounding ties to even
  // would give 0x3C00, so 0x3C01 pins the half-up rule, and the negative twin shows that it works
  // on the magnitude. 65520 is halfway between 65504 and 65536, and rounding it up carries into
  // the exponent and gives infinity. 1e-5 lies below 2^-14 and becomes a signed zero.
  const Case cases[] = {
      {1e-5f, 0x0000},
      {-1e-5f, 0x8000},
      {65520.0f, 0x7C00},
      {65504.0f, 0x7BFF},
      {1.00048828125f, 0x3C01},
      {-1.00048828125f, 0xBC01},
      {1.0f, 0x3C00},
      {6.103515625e-05f, 0x0400},
      {INFINITY, 0x7C00},
      {-INFINITY, 0xFC00},
      {1e30f, 0x7C00},
      {-70000.0f, 0xFC00},
      {0.0f, 0x0000},
      {-0.0f, 0x8000},
      // Just below halfway rounds down.
      {1.00048816204071044921875f, 0x3C00},
  };
  for (const Case& c : cases) EXPECT_EQ(Shmap::floatToHalf(c.value), c.expected) << c.value;
  // The payload of a NaN is left open: the test asks only for an exponent of ones and a mantissa
  // that isn't zero, which would otherwise mean infinity.
  const std::uint16_t nan = Shmap::floatToHalf(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(nan & 0x7C00, 0x7C00);
  EXPECT_NE(nan & 0x03FF, 0);
  // A NaN whose payload sits only in the discarded bits stays a NaN.
  std::uint32_t b = 0x7F800001u;
  float lowNaN;
  std::memcpy(&lowNaN, &b, 4);
  // Only the lowest of the 23 mantissa bits is set here. Keeping just the top 10 would leave zero,
  // the pattern of infinity.
  EXPECT_NE(Shmap::floatToHalf(lowNaN) & 0x03FF, 0);
}

TEST(ShmapHalf, EveryNormalHalfSurvivesTheRoundTrip) {
  // The counter is 32 bits wide because a 16-bit one would wrap from 0xFFFF to 0 and the loop
  // would not end.
  for (std::uint32_t h = 0; h <= 0xFFFF; ++h) {
    const std::uint16_t e = h & 0x7C00;
    // Exponent 0 holds the zeros and the subnormals, which read as zero and so can't come back.
    // Exponent 0x7C00 holds the infinities and the NaNs, whose payload isn't promised.
    if (e == 0 || e == 0x7C00) continue;
    ASSERT_EQ(Shmap::floatToHalf(Shmap::halfToFloat(static_cast<std::uint16_t>(h))), h);
  }
}

// The step is always upwards in value: from 0 to the smallest subnormal, pattern 1, and from -1
// towards zero, where the magnitude shrinks. Infinity and NaN have nothing above them and come
// back as they are. The sorter tests below expect the same steps between equal depths.
TEST(ShmapHalf, NextFloatAbove) {
  EXPECT_EQ(Shmap::nextFloatAbove(1.0f), 1.00000012f);
  EXPECT_EQ(bitsOf(Shmap::nextFloatAbove(0.0f)), 1u);
  EXPECT_EQ(Shmap::nextFloatAbove(-1.0f), -0.99999994f);
  EXPECT_EQ(Shmap::nextFloatAbove(INFINITY), INFINITY);
  EXPECT_TRUE(std::isnan(Shmap::nextFloatAbove(NAN)));
}

// Every (type, size) of the tables: what the write side stores and the read
// side gives back, through one fragment.
TEST(ShmapChannels, WriteAndReadEveryTypeAndSize) {
  struct Case {
    int type, size, components;
    bool half;
  };
  // The size settles the storage: two bytes per component mean half, four mean float. Type 1 has
  // one component, type 3 two, types 2 and 5 three and type 6 four.
  const Case cases[] = {{1, 2, 1, true},  {1, 4, 1, false}, {2, 6, 3, true},   {2, 12, 3, false}, {3, 4, 2, true},
                        {3, 8, 2, false}, {5, 6, 3, true},  {5, 12, 3, false}, {6, 8, 4, true},   {6, 16, 4, false}};
  // The last value has no exact half, so the four-component half channel must show the rounding:
  // 1.00048828125 comes back as 1.0009765625.
  const float in[4] = {0.5f, -2.0f, 3.25f, 1.00048828125f};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " size " << c.size);
    ShmapOutChannel out;
    // Offset 3 puts the channel at an odd place in the fragment, so the accessors have to cope
    // with values that aren't aligned. Reader and writer are set up with the same arguments, since
    // both must agree on the layout.
    out.setup("c", 7, c.type, c.size, 3);
    ShmapChannelInfo info;
    info.setup("c", 7, c.type, c.size, 3);
    EXPECT_TRUE(info.usable);
    // The widest channel ends at 3 + 16 = 19, so the guard byte behind it still lies inside the
    // buffer. The fill 0xAB makes a stray write visible on either side.
    unsigned char frag[40];
    std::memset(frag, 0xAB, sizeof(frag));
    out.setValue(in, frag + out.offset);
    // Bytes outside the channel are untouched.
    EXPECT_EQ(frag[2], 0xAB);
    EXPECT_EQ(frag[3 + c.size], 0xAB);
    float values[4] = {9, 9, 9, 9};
    info.getValue(frag + info.offset, values);
    for (int k = 0; k < c.components; ++k) {
      const float expected = c.half ? Shmap::halfToFloat(Shmap::floatToHalf(in[k])) : in[k];
      EXPECT_EQ(values[k], expected) << k;
      // A channel of one component ignores the index, which is why 5 is asked of it here.
      EXPECT_EQ(info.getComponent(frag + info.offset, c.components == 1 ? 5 : k), expected) << k;
    }
    // The reader writes just the components the channel has and leaves the rest of the caller's
    // array alone.
    for (int k = c.components; k < 4; ++k) EXPECT_EQ(values[k], 9.0f);
    // Scaled writes multiply every component.
    out.setScaled(2.0f, in, frag + out.offset);
    info.getValue(frag + info.offset, values);
    for (int k = 0; k < c.components; ++k) {
      const float expected = c.half ? Shmap::halfToFloat(Shmap::floatToHalf(in[k] * 2.0f)) : in[k] * 2.0f;
      EXPECT_EQ(values[k], expected);
    }
    float got[3] = {7, 7, 7};
    info.getColor(frag + info.offset, got);
    // The typed getters answer only for their own type and otherwise write zeros instead of
    // leaving the caller's values. Reusing got for the next getters checks this too: after a
    // colour it holds numbers other than zero, which getVec2 and getVec3 must overwrite.
    if (c.type == 2) {
      EXPECT_EQ(got[2], values[2]);
    } else {
      EXPECT_EQ(got[0], 0.0f);
    }
    info.getVec2(frag + info.offset, got);
    EXPECT_EQ(got[1], c.type == 3 ? values[1] : 0.0f);
    info.getVec3(frag + info.offset, got);
    EXPECT_EQ(got[2], c.type == 5 ? values[2] : 0.0f);
    EXPECT_EQ(info.getScalar(frag + info.offset), c.type == 1 ? values[0] : 0.0f);
  }
}

TEST(ShmapChannels, IntegerChannelsTruncateAndCopy) {
  ShmapOutChannel out;
  out.setup("id", 6, 4, 4, 0);
  ShmapChannelInfo info;
  info.setup("id", 6, 4, 4, 0);
  unsigned char frag[4];
  // Conversion to an integer cuts towards zero: -2.7 becomes -2, where rounding down would give
  // -3.
  out.setFloat(frag, -2.7f);
  EXPECT_EQ(info.getInt(frag), -2);
  EXPECT_EQ(info.getScalar(frag), -2.0f);
  // The component index is ignored here as well: index 3 writes the single integer.
  out.setComponent(frag, 3, 9.9f);
  EXPECT_EQ(info.getInt(frag), 9);
  // 2^24 + 1 is the first positive integer a float can't hold. Had the copy gone through float, or
  // been scaled by 0.5, a different number would come back.
  const std::int32_t big = 16777217;
  out.setScaled(0.5f, &big, frag);  // copied unscaled
  EXPECT_EQ(info.getInt(frag), big);
  std::int32_t copy = 0;
  info.getValue(frag, &copy);
  EXPECT_EQ(copy, big);
  // Casting a NaN or an out-of-range float to an integer is undefined in C++, so the channel has
  // to define both: NaN stores 0, and 1e20 is clamped to the largest 32-bit integer.
  out.setFloat(frag, NAN);
  EXPECT_EQ(info.getInt(frag), 0);
  out.setFloat(frag, 1e20f);
  EXPECT_EQ(info.getInt(frag), 2147483647);
  // A scalar channel takes integers converted.
  ShmapOutChannel half;
  half.setup("h", 1, 1, 2, 0);
  half.setInt(frag, 3);
  ShmapChannelInfo halfInfo;
  halfInfo.setup("h", 1, 1, 2, 0);
  EXPECT_EQ(halfInfo.getScalar(frag), 3.0f);
}

TEST(ShmapChannels, SizesTheirTypeDoesNotAllowKeepTheDefaults) {
  ShmapOutChannel out;
  // A colour takes 6 or 12 bytes, so 8 fits neither. The channel still counts as usable, because
  // that flag depends on a known type, but its accessors keep their defaults: writes do nothing
  // and reads give zero.
  out.setup("odd", 2, 2, 8, 0);
  ShmapChannelInfo info;
  info.setup("odd", 2, 2, 8, 0);
  EXPECT_TRUE(info.usable);
  unsigned char frag[8];
  // The fill isn't zero, so the zeros read below can't have come from the fragment.
  std::memset(frag, 0x3C, sizeof(frag));
  const float in[3] = {1, 2, 3};
  out.setColor(frag, in);
  out.setValue(in, frag);
  for (unsigned char b : frag) EXPECT_EQ(b, 0x3C);
  float got[3] = {5, 5, 5};
  info.getColor(frag, got);
  EXPECT_EQ(got[0], 0.0f);
  EXPECT_EQ(info.getComponent(frag, 0), 0.0f);
  ShmapChannelInfo unknown;
  unknown.setup("x", 0, 9, 4, 0);
  EXPECT_FALSE(unknown.usable);
  // These two stand in for channels with constant values: they answer 0 or 1 whatever the fragment
  // holds. The ones cover scalar, component and colour reads, while a vector read from oneChannel
  // still gives zero.
  EXPECT_EQ(zeroChannel().getScalar(frag), 0.0f);
  EXPECT_EQ(oneChannel().getScalar(frag), 1.0f);
  EXPECT_EQ(oneChannel().getComponent(frag, 2), 1.0f);
  oneChannel().getColor(frag, got);
  EXPECT_EQ(got[2], 1.0f);
  oneChannel().getVec3(frag, got);
  EXPECT_EQ(got[2], 0.0f);
}

// ---------------------------------------------------------------------------

TEST(FragmentArena, GrowthRuleAtFortyByteElements) {
  struct Case {
    int limit;
    int request;
    int capacityAfter;
    std::vector<int> blocks;
    bool dedicated;
  };
  // A block has at least the current capacity. When 12 times the request exceeds it, the capacity
  // grows to 16 times the request, up to the maximum of 52429 elements. 100 gives 1200 > 1024,
  // hence 1600; 5000 would give 80000 and is cut to 52429. 7000 raises the capacity in the same
  // way, but gets a block of its own of exactly 7000 elements.
  const Case cases[] = {
      {1024, 1, 1024, {1024}, false},    {1024, 100, 1600, {1600}, false},    {1024, 5000, 52429, {52429}, false},
      {1024, 7000, 52429, {7000}, true}, {100000, 10, 52429, {52429}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    FragmentArena arena;
    arena.setup(40, c.limit);
    EXPECT_EQ(arena.getMaximum(), 52429);
    EXPECT_EQ(arena.getCapacity(), std::min(c.limit, 52429));
    unsigned char* p = static_cast<unsigned char*>(arena.allocate(c.request));
    ASSERT_NE(p, nullptr);
    // The whole run is written, so that a block smaller than its stated capacity would be overrun
    // here and could be noticed.
    std::memset(p, 1, static_cast<std::size_t>(c.request) * 40);
    EXPECT_EQ(arena.getCapacity(), c.capacityAfter);
    EXPECT_EQ(arena.blockCapacities(), c.blocks);
    EXPECT_EQ(arena.dedicatedBlocks().front(), c.dedicated);
    arena.reset();
    if (c.dedicated)
      EXPECT_TRUE(arena.blockCapacities().empty());
    else
      EXPECT_EQ(arena.blockCapacities(), c.blocks);
  }
}

TEST(FragmentArena, RunsAreConsecutiveAndDisjoint) {
  FragmentArena arena;
  arena.setup(40, 1024);
  unsigned char* a = static_cast<unsigned char*>(arena.allocate(10));
  unsigned char* b = static_cast<unsigned char*>(arena.allocate(10));
  // Runs follow each other without a gap or header: 10 elements of 40 bytes are 400 bytes.
  EXPECT_EQ(b, a + 400);
  // Twelve runs of 80 fill the block but for 4 elements: the thirteenth
  // opens a second block of the same capacity.
  for (int i = 0; i < 12; ++i) ASSERT_NE(arena.allocate(80), nullptr);
  EXPECT_EQ(arena.blockCapacities(), (std::vector<int>{1024}));
  // 20 + 12 * 80 = 980 elements are in use, and the 44 left can't take another 80. The capacity
  // stays at 1024, as 12 * 80 = 960 doesn't exceed it.
  ASSERT_NE(arena.allocate(80), nullptr);
  EXPECT_EQ(arena.blockCapacities(), (std::vector<int>{1024, 1024}));
  // Requests of zero or less, and an arena that was never set up, get a null pointer and no block.
  EXPECT_EQ(arena.allocate(0), nullptr);
  EXPECT_EQ(arena.allocate(-3), nullptr);
  FragmentArena unset;
  EXPECT_EQ(unset.allocate(1), nullptr);
}

TEST(FragmentArena, ResetKeepsLargeBlocksAndFindsOneThatFits) {
  FragmentArena arena;
  arena.setup(40, 1024);
  arena.allocate(100);   // capacity 1600, one block
  arena.allocate(2000);  // 12n above the capacity: 16n = 32000, a new block
  EXPECT_EQ(arena.getCapacity(), 32000);
  EXPECT_EQ(arena.blockCapacities(), (std::vector<int>{1600, 32000}));
  arena.reset();
  // Blocks below half the capacity go.
  EXPECT_EQ(arena.blockCapacities(), (std::vector<int>{32000}));
  EXPECT_NE(arena.allocate(2000), nullptr);
  EXPECT_EQ(arena.blockCapacities(), (std::vector<int>{32000}));

  // Kept blocks 1024, 1024, 1600: a request of 1100 passes the first (the
  // current one), frees the second, too small, on the way and is served
  // by the third.
  FragmentArena b;
  b.setup(40, 1024);
  // Each loop takes 960 elements of one block, leaving 64, so the second loop has to open another.
  // The 100 that follow don't fit either and raise the capacity to 1600, which gives the third
  // block. At the reset the limit is 800, and the three stay.
  for (int i = 0; i < 12; ++i) b.allocate(80);
  for (int i = 0; i < 12; ++i) b.allocate(80);
  b.allocate(100);
  ASSERT_EQ(b.blockCapacities(), (std::vector<int>{1024, 1024, 1600}));
  b.reset();
  ASSERT_EQ(b.blockCapacities(), (std::vector<int>{1024, 1024, 1600}));
  // The capacity becomes 16 * 1100 = 17600, yet no block of that size is opened, because a kept
  // block with room for the request is taken first.
  EXPECT_NE(b.allocate(1100), nullptr);
  EXPECT_EQ(b.getCapacity(), 17600);
  EXPECT_EQ(b.blockCapacities(), (std::vector<int>{1024, 1600}));
}

TEST(FragmentArena, DedicatedBlocksGoAtResetAndLeaveRegularOnesServing) {
  FragmentArena arena;
  arena.setup(40, 1024);
  unsigned char* small = static_cast<unsigned char*>(arena.allocate(10));
  unsigned char* huge = static_cast<unsigned char*>(arena.allocate(7000));
  unsigned char* next = static_cast<unsigned char*>(arena.allocate(10));
  ASSERT_TRUE(small && huge && next);
  // The regular block keeps serving after the dedicated one.
  EXPECT_EQ(next, small + 400);
  // The dedicated block stands before the regular one in the list, so that the regular one stays
  // last and current.
  EXPECT_EQ(arena.dedicatedBlocks(), (std::vector<bool>{true, false}));
  // The dedicated block goes, and so does the regular one: the request
  // raised the capacity to the maximum, and 1024 is below half of it.
  EXPECT_EQ(arena.getCapacity(), 52429);
  arena.reset();
  EXPECT_TRUE(arena.blockCapacities().empty());
  EXPECT_NE(arena.allocate(10), nullptr);
  EXPECT_EQ(arena.blockCapacities(), (std::vector<int>{52429}));
  arena.freeAll();
  EXPECT_TRUE(arena.blockCapacities().empty());
}

// ---------------------------------------------------------------------------
// The sorter over a small table: depth (alias 138), alpha (2), filter
// (17394), colour (1), all float unless told.

struct SortFixture {
  // Channels are packed without gaps in the order they are added, each starting at the size
  // reached so far. The fixed offsets in the tests rest on that order: depth at 0, then alpha at
  // 4, filter at 16 and colour at 28 when they are floats.
  std::vector<ShmapChannelInfo> channels;
  int count = 0;
  int size = 0;
  void add(int alias, int type, int bytes) {
    channels.emplace_back();
    channels.back().setup("c", alias, type, bytes, size);
    size += bytes;
    ++count;
  }
};

// The index is widened before the multiplication, and memcpy reads the value because a fragment's
// place in the byte vector promises no alignment for a float.
float at(const std::vector<unsigned char>& frags, int fragmentSize, int i, int offset) {
  float f;
  std::memcpy(&f, frags.data() + static_cast<std::size_t>(i) * fragmentSize + offset, 4);
  return f;
}
void put(std::vector<unsigned char>& frags, int fragmentSize, int i, int offset, float v) {
  std::memcpy(frags.data() + static_cast<std::size_t>(i) * fragmentSize + offset, &v, 4);
}

TEST(ShmapSorter, SeparatesEqualDepths) {
  struct Case {
    std::vector<float> in;
    std::vector<float> out;
  };
  // Fragments are sorted first, then a depth that doesn't lie above the one before it is raised to
  // the next float. Three ones become 1, 1 + 2^-23 and 1 + 2^-22, each step starting from the
  // raised value before it.
  const Case cases[] = {
      {{1, 1, 1, 2}, {1, 1.0000001f, 1.0000002f, 2}},
      {{2, 1, 1, 1}, {1, 1.0000001f, 1.0000002f, 2}},
      {{0, 0}, {0, 1.4e-45f}},
      {{-1, -1}, {-1, -0.99999994f}},
      {{3, 1, 2}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SortFixture f;
    f.add(138, 1, 4);
    f.add(2, 2, 12);
    f.add(17394, 2, 12);
    ShmapFragmentSorter sorter(1);
    const int extra = sorter.setup(f.size, f.channels, f.count);
    ASSERT_EQ(extra, 4);
    const int stride = f.size + extra;
    const int n = static_cast<int>(c.in.size());
    // Alpha and filter stay zero, so nothing covers anything and process must keep the n fragments
    // it was given.
    std::vector<unsigned char> frags(static_cast<std::size_t>(n) * stride, 0);
    for (int i = 0; i < n; ++i) put(frags, stride, i, 0, c.in[i]);
    EXPECT_EQ(sorter.process(frags.data(), n, stride), n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(at(frags, stride, i, 0), c.out[i]) << i;
  }
}

TEST(ShmapSorter, SeparatesOverlappingRanges) {
  struct Case {
    std::vector<std::pair<float, float>> in, out;
  };
  // With two channels of alias 138 the first is the front and the second the back. For {1, 3} and
  // {2, 4} the first range is cut at 2, where the next begins, and the next then starts one float
  // above 2. Two ranges starting at 1 give the same result in either input order. In the last case
  // the back is raised along with the front, so that it doesn't end before it starts.
  const Case cases[] = {
      {{{1, 3}, {2, 4}}, {{1, 2}, {2.0000002f, 4}}},
      {{{1, 2}, {1, 5}}, {{1, 1}, {1.0000001f, 2}}},
      {{{1, 5}, {1, 2}}, {{1, 1}, {1.0000001f, 2}}},
      {{{1, 2}, {3, 4}}, {{1, 2}, {3, 4}}},
      // A later range inside a wide one ends up reaching at least its start.
      {{{0, 10}, {2, 2}}, {{0, 2}, {2.0000002f, 2.0000002f}}},
  };
  for (const Case& c : cases) {
    SortFixture f;
    f.add(138, 1, 4);
    f.add(138, 1, 4);
    f.add(2, 2, 12);
    f.add(17394, 2, 12);
    ShmapFragmentSorter sorter(1);
    const int extra = sorter.setup(f.size, f.channels, f.count);
    const int stride = f.size + extra;
    const int n = static_cast<int>(c.in.size());
    std::vector<unsigned char> frags(static_cast<std::size_t>(n) * stride, 0);
    for (int i = 0; i < n; ++i) {
      put(frags, stride, i, 0, c.in[i].first);
      put(frags, stride, i, 4, c.in[i].second);
    }
    ASSERT_EQ(sorter.process(frags.data(), n, stride), n);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(at(frags, stride, i, 0), c.out[i].first) << i;
      EXPECT_EQ(at(frags, stride, i, 4), c.out[i].second) << i;
    }
  }
}

TEST(ShmapSorter, NaNDepthsSortLastWithoutHarm) {
  SortFixture f;
  f.add(138, 1, 4);
  f.add(2, 2, 12);
  f.add(17394, 2, 12);
  ShmapFragmentSorter sorter(0);
  const int extra = sorter.setup(f.size, f.channels, f.count);
  const int stride = f.size + extra;
  const int n = 600;
  std::vector<unsigned char> frags(static_cast<std::size_t>(n) * stride, 0);
  // The 400 numbers run downwards and each third depth is NaN. NaN is neither less nor greater
  // than a number, so a plain less-than is no valid order for std::sort and could take it out of
  // the range. The smallest number, 1, comes in last and must end up first.
  for (int i = 0; i < n; ++i) put(frags, stride, i, 0, i % 3 == 0 ? NAN : static_cast<float>(n - i));
  EXPECT_EQ(sorter.process(frags.data(), n, stride), n);
  EXPECT_EQ(at(frags, stride, 0, 0), 1.0f);
  EXPECT_TRUE(std::isnan(at(frags, stride, n - 1, 0)));
}

TEST(ShmapSorter, OpacityFromAccumulatedCoverage) {
  struct Case {
    int flags;
    std::vector<float> alpha;  // grey alpha per fragment, filter 1
    int kept;
    std::vector<float> opacity;
  };
  // Each alpha is what the fragment takes of the original light, and its opacity is that share of
  // what still gets through. After 0.25 there is 0.75 left, so a second 0.25 has opacity 1/3.
  // After 0.5 a second 0.5 takes the rest, has opacity 1, and the fragments behind it are dropped.
  const Case cases[] = {
      {1, {1, 0.5f}, 1, {1}},
      {1, {0.5f, 0.5f, 0.3f}, 2, {0.5f, 1}},
      {1, {0.25f, 0.25f}, 2, {0.25f, 1.0f / 3.0f}},
      {3, {0.5f, 0.5f, 0.3f}, 2, {0.5f, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    SortFixture f;
    f.add(138, 1, 4);
    f.add(2, 2, 12);
    f.add(17394, 2, 12);
    f.add(1, 2, 12);
    ShmapFragmentSorter sorter(c.flags);
    const int extra = sorter.setup(f.size, f.channels, f.count);
    // One float for the overall opacity is appended to each fragment. Flag 2 adds three more, one
    // per component, which makes 16 bytes.
    ASSERT_EQ(extra, (c.flags & 2) ? 16 : 4);
    // Setup also appends its own channels to the vector: index 4 is the first one after the four
    // added here.
    ASSERT_EQ(f.channels[4].name, "A");
    const int stride = f.size + extra;
    const int n = static_cast<int>(c.alpha.size());
    std::vector<unsigned char> frags(static_cast<std::size_t>(n) * stride, 0);
    for (int i = 0; i < n; ++i) {
      put(frags, stride, i, 0, static_cast<float>(i));
      for (int k = 0; k < 3; ++k) {
        put(frags, stride, i, 4 + 4 * k, c.alpha[i]);
        put(frags, stride, i, 16 + 4 * k, 1.0f);
        put(frags, stride, i, 28 + 4 * k, 0.2f);
      }
    }
    ASSERT_EQ(sorter.process(frags.data(), n, stride), c.kept);
    float T = 1.0f;
    for (int i = 0; i < c.kept; ++i) {
      EXPECT_NEAR(at(frags, stride, i, f.size), c.opacity[i], 1e-6f) << i;
      if (c.flags & 2) {
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(at(frags, stride, i, f.size + 4 + 4 * k), c.opacity[i], 1e-6f);
      }
      // Colours divided by the transmittance in front.
      EXPECT_NEAR(at(frags, stride, i, 28), 0.2f / T, 1e-5f) << i;
      EXPECT_NEAR(at(frags, stride, i, 4), c.alpha[i] / T, 1e-5f) << i;
      // T is the light left behind the fragments so far. It reaches 0 only after an opaque
      // fragment, which is the last one kept, so the divisions above never see zero.
      T *= 1.0f - c.opacity[i];
    }
    // An opaque fragment's opacity is exactly 1 (0.999999 and above).
    if (c.opacity.back() == 1.0f) {
      EXPECT_EQ(at(frags, stride, c.kept - 1, f.size), 1.0f);
    }
  }
}

TEST(ShmapSorter, HalfOpacityJustBelowOneIsStoredAsOne) {
  SortFixture f;
  f.add(138, 1, 4);
  f.add(2, 2, 6);
  f.add(17394, 2, 6);
  ShmapFragmentSorter sorter(1);
  const int extra = sorter.setup(f.size, f.channels, f.count);
  // With half alpha and filter the opacity is stored as a half too, so the fragment grows by 2
  // bytes instead of 4.
  ASSERT_EQ(extra, 2);
  EXPECT_EQ(sorter.getValueSize(), 2);
  const int stride = f.size + extra;
  std::vector<unsigned char> frag(stride, 0);
  // Coverage 0.9997: its half rounds to 0x3BFF.
  const std::uint16_t a = Shmap::floatToHalf(0.9997f), one = 0x3C00;
  for (int k = 0; k < 3; ++k) {
    std::memcpy(frag.data() + 4 + 2 * k, &a, 2);
    std::memcpy(frag.data() + 10 + 2 * k, &one, 2);
  }
  // Guards the test itself: plain conversion of this coverage must give 0x3BFF, the largest half
  // below 1, or the check below would prove nothing.
  ASSERT_EQ(Shmap::floatToHalf(1.0f - (1.0f - Shmap::halfToFloat(a))), 0x3BFF);
  sorter.process(frag.data(), 1, stride);
  std::uint16_t stored;
  std::memcpy(&stored, frag.data() + f.size, 2);
  EXPECT_EQ(stored, 0x3C00);
}

TEST(ShmapSorter, NeedsDepthAlphaAndFilter) {
  const int missing[] = {138, 2, 17394};
  // Leaves out one required channel at a time. Setup answers -1 for each, where otherwise it
  // returns the number of bytes to append.
  for (int skip : missing) {
    SortFixture f;
    if (skip != 138) f.add(138, 1, 4);
    if (skip != 2) f.add(2, 2, 12);
    if (skip != 17394) f.add(17394, 2, 12);
    ShmapFragmentSorter sorter(1);
    EXPECT_EQ(sorter.setup(f.size, f.channels, f.count), -1) << skip;
  }
  // A depth channel of half size does not count.
  SortFixture f;
  f.add(138, 1, 2);
  f.add(2, 2, 12);
  f.add(17394, 2, 12);
  ShmapFragmentSorter sorter(1);
  EXPECT_EQ(sorter.setup(f.size, f.channels, f.count), -1);
}

}  // namespace
