/*
 * Encodes region replies, light vertices and region results, checks sizes and chosen offsets
 * against literal numbers, then decodes them and compares the fields. Literal offsets matter
 * because a round trip alone would still pass if encoder and decoder moved a field together. The
 * layout depends on flags such as merging, which the decoder takes as arguments, so both ends must
 * be given the same ones. Blocks that are cut short, carry impossible counts or hold out-of-range
 * values must be refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "bptcore/messages.h"
#include "bptcore/wire.h"

using namespace bpt;

namespace {

// Values are exact in binary floating point, so decoded copies can be compared bit for bit. Since
// lightIndex is i % 2, a decoder told of two lights accepts it.
BPTLightVertex sampleVertex(int i) {
  BPTLightVertex v{};
  for (int k = 0; k < 3; ++k) {
    v.position[k] = float(i + k) * 0.5f;
    v.toPrevious[k] = float(k) - 1.0f;
    v.throughput[k] = 0.25f * float(k + 1);
  }
  // Set to a nonzero value so the round trip can show that it is not sent.
  v.radius2 = 3.0f;
  v.lightIndex = i % 2;
  v.vertexCount = 2 + i;
  v.dVCM = 1.5 + i;
  v.dVM = 2.5;
  v.dVC = -3.25;
  return v;
}

}  // namespace

// The merging form has six words before the ids, 24 bytes; the other form adds the pass after the
// status, making 28 and moving later fields by four. A decoded merging reply therefore reports
// pass 0.
TEST(BptMessages, RegionReplyLengthsAndFieldsAreByteExact) {
  Region r{3, 4, 19, 20};
  std::vector<std::int32_t> ids{126, 122, 7};
  auto on = encodeRegionReply(true, 9, r, ids);
  auto off = encodeRegionReply(false, 9, r, ids);
  ASSERT_EQ(on.size(), 24u + 4 * 3);
  ASSERT_EQ(off.size(), 28u + 4 * 3);
  EXPECT_EQ(wire::getI32(on.data()), 0);
  EXPECT_EQ(wire::getI32(on.data() + 4), 3);   // x0 right after the status word
  EXPECT_EQ(wire::getI32(off.data() + 4), 9);  // the pass word
  EXPECT_EQ(wire::getI32(off.data() + 8), 3);
  EXPECT_EQ(wire::getI32(off.data() + 20), 20);  // y1
  EXPECT_EQ(wire::getI32(off.data() + 24), 3);   // n
  EXPECT_EQ(wire::getI32(off.data() + 28), 126);
  EXPECT_EQ(off[28], 126);  // little-endian
  EXPECT_EQ(off[29], 0);
  for (bool merging : {true, false}) {
    auto b = merging ? on : off;
    RegionReply out;
    ASSERT_TRUE(decodeRegionReply(b.data(), b.size(), merging, out));
    EXPECT_EQ(out.region, r);
    EXPECT_EQ(out.channelIds, ids);
    EXPECT_EQ(out.pass, merging ? 0 : 9);
    // The length must match exactly: each shorter prefix is refused here, and one extra byte is
    // refused below.
    for (std::size_t cut = 0; cut < b.size(); ++cut)
      EXPECT_FALSE(decodeRegionReply(b.data(), cut, merging, out)) << cut;
    b.push_back(0);
    EXPECT_FALSE(decodeRegionReply(b.data(), b.size(), merging, out));
  }
  auto wait = encodeWaitReply();
  RegionReply w;
  ASSERT_TRUE(decodeRegionReply(wait.data(), wait.size(), true, w));
  EXPECT_EQ(w.status, 5);
  // A count that would read past the block, and an empty region.
  auto bad = on;
  // Offset 20 holds the id count in the merging form. Four bytes times 0x40000000 is 2^32, which
  // wraps to 0 in 32 bits, so a size computed that narrowly would miss the excess.
  wire::putI32(bad.data() + 20, 0x40000000);
  RegionReply o;
  EXPECT_FALSE(decodeRegionReply(bad.data(), bad.size(), true, o));
  auto empty = encodeRegionReply(true, 0, Region{5, 5, 5, 9}, {});
  EXPECT_FALSE(decodeRegionReply(empty.data(), empty.size(), true, o));
}

TEST(BptMessages, LightVertexRecordsTravelWithoutRadiusAndInWireOrder) {
  std::vector<BPTLightVertex> vs{sampleVertex(0), sampleVertex(1), sampleVertex(2)};
  auto b = encodeLightVertexReply(7, vs.data(), vs.size());
  ASSERT_EQ(b.size(), 8u + 68 * 3);
  // Skips the status, the count and record 0, so the values below are those of sampleVertex(1).
  const std::uint8_t* rec = b.data() + 8 + 68;
  EXPECT_EQ(wire::getF32(rec + 24), 0.25f);  // throughput after the two vectors
  EXPECT_EQ(wire::getI32(rec + 36), 1);
  EXPECT_EQ(wire::getI32(rec + 40), 3);
  EXPECT_EQ(wire::getF64(rec + 44), 2.5);    // dVCM
  EXPECT_EQ(wire::getF64(rec + 52), -3.25);  // dVC before dVM on the wire
  EXPECT_EQ(wire::getF64(rec + 60), 2.5);
  std::int32_t status = -1;
  std::vector<BPTLightVertex> back;
  ASSERT_TRUE(decodeLightVertexReply(b.data(), b.size(), status, back));
  EXPECT_EQ(status, 7);
  ASSERT_EQ(back.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    BPTLightVertex want = vs[i];
    want.radius2 = 0.0f;
    EXPECT_EQ(std::memcmp(&want, &back[i], sizeof want), 0) << i;
  }
  // Cuts fall in the header, one byte short of the first record's end, and one byte short of the
  // whole block.
  for (std::size_t cut : {0u, 4u, 7u, 8u + 67u, 8u + 68u * 3 - 1})
    EXPECT_FALSE(decodeLightVertexReply(b.data(), cut, status, back));
  wire::putI32(b.data() + 4, -1);
  EXPECT_FALSE(decodeLightVertexReply(b.data(), b.size(), status, back));
}

TEST(BptMessages, RegionResultLengthsRoundTripsAndRefusals) {
  RegionResult r;
  r.region = Region{2, 3, 6, 5};  // 4 x 2
  // The first splat lies outside the region but inside the 16 by 8 image, and is accepted: splats
  // are bounded by the image.
  r.splats = {Splat{10.5f, 0.25f, {1, 2, 3}, 1}, Splat{2.0f, 7.9f, {4, 5, 6}, 0}};
  int planes = 2;
  // Makes 48 floats, the 12 * 16 colour bytes in the sizes below.
  for (int i = 0; i < 4 * 2 * planes * 3; ++i) r.colors.push_back(float(i));
  r.vertices = {sampleVertex(0)};
  ResultLimits limits{Region{0, 0, 16, 8}, planes, 2};
  struct Case {
    bool splats, merging;
    std::size_t size;
  } cases[] = {{true, true, 20 + (4 + 24 * 2) + 12 * 16 + (4 + 68)},
               {true, false, 20 + (4 + 24 * 2) + 12 * 16},
               {false, true, 20 + 12 * 16 + (4 + 68)},
               {false, false, 20 + 12 * 16}};
  for (const Case& c : cases) {
    auto b = encodeRegionResult(r, c.splats, c.merging);
    ASSERT_EQ(b.size(), c.size);
    RegionResult out;
    ASSERT_TRUE(decodeRegionResult(b.data(), b.size(), c.splats, c.merging, limits, out));
    EXPECT_EQ(out.region, r.region);
    EXPECT_EQ(out.colors, r.colors);
    EXPECT_EQ(out.splats.size(), c.splats ? 2u : 0u);
    EXPECT_EQ(out.vertices.size(), c.merging ? 1u : 0u);
    for (std::size_t cut = 0; cut < b.size(); ++cut)
      ASSERT_FALSE(decodeRegionResult(b.data(), cut, c.splats, c.merging, limits, out)) << cut;
  }
  auto good = encodeRegionResult(r, true, true);
  // Each mutation works on a fresh copy of the good block, so a refusal comes from that one change
  // or from the limits passed.
  auto refused = [&](auto mutate, ResultLimits lim) {
    auto b = good;
    mutate(b);
    RegionResult out;
    return !decodeRegionResult(b.data(), b.size(), true, true, lim, out);
  };
  EXPECT_TRUE(refused([](auto&) {}, ResultLimits{Region{0, 0, 16, 8}, 3, 2}));        // planes disagree
  EXPECT_TRUE(refused([](auto&) {}, ResultLimits{Region{0, 0, 5, 8}, 2, 2}));         // region outside the image
  EXPECT_TRUE(refused([](auto&) {}, ResultLimits{Region{0, 0, 16, 8}, 2, 1}));        // splat light 1 of 1
  EXPECT_TRUE(refused([](auto& b) { wire::putF32(b.data() + 20, 16.0f); }, limits));  // splat x at the edge
  EXPECT_TRUE(refused([](auto& b) { wire::putF32(b.data() + 24, -0.5f); }, limits));
  EXPECT_TRUE(refused([](auto& b) { wire::putU32(b.data() + 20, 0x7fc00000u); }, limits));  // NaN
  EXPECT_TRUE(refused([](auto& b) { wire::putI32(b.data() + 16, 1000000); }, limits));
  EXPECT_TRUE(refused([](auto& b) { wire::putI32(b.data() + 16, -1); }, limits));
  EXPECT_TRUE(refused([](auto& b) { wire::putI32(b.data() + 8, 1); }, limits));                   // x1 < x0
  EXPECT_TRUE(refused([](auto& b) { wire::putI32(b.data() + b.size() - 68 + 36, 2); }, limits));  // vertex light
  EXPECT_TRUE(refused([](auto& b) { wire::putI32(b.data() + b.size() - 68 + 40, 0); }, limits));  // vertex count
  // The count word before the only vertex record claims two, more than the bytes left can hold.
  EXPECT_TRUE(refused([](auto& b) { wire::putI32(b.data() + b.size() - 68 - 4, 2); }, limits));
  EXPECT_TRUE(refused([](auto& b) { b.push_back(0); }, limits));
  // Values that would spread through the image: a NaN colour, an infinite
  // splat colour, a NaN merge quantity.
  std::size_t colours = 16 + 4 + 24 * 2 + 4;
  EXPECT_TRUE(refused([&](auto& b) { wire::putU32(b.data() + colours + 8, 0x7fc00000u); }, limits));
  EXPECT_TRUE(refused([](auto& b) { wire::putU32(b.data() + 20 + 8, 0x7f800000u); }, limits));
  EXPECT_TRUE(refused([](auto& b) { wire::putF64(b.data() + b.size() - 68 + 52, std::nan("")); }, limits));
}
