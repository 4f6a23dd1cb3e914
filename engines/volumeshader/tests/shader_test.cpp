// The shader's own operations: the fast exponential it marches with, the
// channel table sampler, the bounded setters, the grid start-up with its
// light cache, the placement and the release of the buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "gridcache_testing.h"
#include "shaderfixture.h"
#include "volumegrid/fastexp.h"

namespace {

using TorvinPreview::fastExp;

std::uint32_t bitsOf(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// The results are pinned to the bit, so a changed constant or a reordered float operation fails
// here even when the accuracy stays the same. For x = -0.5 the bits 0x3f1b4480 are about 0.606515,
// while the true value is 0.606531. The entries for -87.4 and -100 are equal because both lie
// below the exponent floor.
TEST(FastExp, GivesTheFixedBitsOfItsFormula) {
  struct Case {
    float x;
    std::uint32_t bits;
  } cases[] = {
      {0.0f, 0x3f800000u},   {-1.0f, 0x3ebc5ac0u},   {-0.5f, 0x3f1b4480u},  {-2.3025848865509033f, 0x3dcccc00u},
      {-10.0f, 0x383e6bc0u}, {-33.3f, 0x2778b200u},  {-80.0f, 0x05bfecb8u}, {-87.0f, 0x00b336dcu},
      {-87.4f, 0x008000a7u}, {-100.0f, 0x008000a7u}, {0.75f, 0x40077b80u},  {1.0f, 0x402df880u}};
  for (const Case& c : cases) EXPECT_EQ(bitsOf(fastExp(c.x)), c.bits) << "x = " << c.x;
  EXPECT_EQ(fastExp(0.0f), 1.0f) << "a clear step stays exactly clear";
}

TEST(FastExp, BelowTheExponentFloorEveryValueIsTheSameAndOpacityNeverPassesOne) {
  // The factor 1.442695 is 1 / ln 2, so x * 1.442695 is the power of two wanted. It reaches -126,
  // the smallest normal float exponent, at x = -87.3365; one less gives about -88.34, surely below
  // the floor.
  const float floorValue = fastExp(-126.0f / 1.442695f - 1.0f);
  EXPECT_NEAR(floorValue, 1.1755e-38f, 1e-42f);
  // The first value, -87.34, is only just past the floor. The last is the most negative finite
  // float, which would overflow to minus infinity if it were scaled in float before being limited.
  for (float x : {-87.34f, -88.0f, -100.0f, -1e4f, -1e30f, -std::numeric_limits<float>::max()})
    EXPECT_EQ(bitsOf(fastExp(x)), bitsOf(floorValue)) << x;
  // Opacity is 1 - fastExp(x), so a result even one bit above 1 for x <= 0 would give a negative
  // opacity. The walk covers the range above the floor and the constant part below it; ASSERT
  // stops at the first bad x.
  for (float x = 0.0f; x > -200.0f; x -= 0.01f) {
    const float o = 1.0f - fastExp(x);
    ASSERT_LE(o, 1.0f) << x;
    ASSERT_GE(o, 0.0f) << x;
  }
}

TEST(FastExp, StaysWithinATenthOfAPercentOfExpOverTheMarchingRange) {
  double worst = 0;
  // Samples lie 0.0001 apart from 0 to -80. The error is taken relative to the reference and in
  // double, because near -80 the values are around 1.8e-35 and an absolute tolerance would accept
  // nearly anything.
  for (int i = 0; i <= 800000; i++) {
    const float x = -80.0f * float(i) / 800000.0f;
    const double ref = std::exp(double(x));
    worst = std::max(worst, std::fabs(double(fastExp(x)) - ref) / ref);
  }
  EXPECT_LT(worst, 1e-3);
  EXPECT_GT(worst, 0.0) << "an approximation, not the library's exponential";
}

// A linear function is reproduced exactly by trilinear weights.
float linear(float x, float y, float z) { return x + 10.0f * y + 100.0f * z; }

// The weights 1, 10 and 100 keep the axes apart in the result, so swapped axes or strides show up:
// (0.25, 1.5, 3.75) must give 0.25 + 15 + 375 = 390.25. Coordinates outside are clamped per axis
// to the first or last plane, and a NaN coordinate counts as 0 instead of becoming an index.
TEST(ChannelTable, TrilinearValuesAtInsideBorderAndOutsidePoints) {
  ShaderTest::Grid g(3, 4, 5);
  g.fill(0, [](int x, int y, int z) { return linear(float(x), float(y), float(z)); });
  // The table is indexed by channel number; the entries not listed are null, which means the
  // channel is absent.
  const float* table[16] = {g.ch[0].data()};
  struct Case {
    const char* what;
    float p[3];
    float expected;
  } cases[] = {
      {"inside", {0.25f, 1.5f, 3.75f}, linear(0.25f, 1.5f, 3.75f)},
      {"on the last x plane", {2.0f, 1.5f, 2.25f}, linear(2.0f, 1.5f, 2.25f)},
      {"on the last corner", {2.0f, 3.0f, 4.0f}, linear(2.0f, 3.0f, 4.0f)},
      {"beyond the last plane", {7.0f, 1.5f, 2.25f}, linear(2.0f, 1.5f, 2.25f)},
      {"below the first plane", {-3.0f, -0.5f, 1.0f}, linear(0.0f, 0.0f, 1.0f)},
      {"outside on every axis", {-1.0f, 9.0f, 40.0f}, linear(0.0f, 3.0f, 4.0f)},
      {"not a number", {std::nanf(""), 1.0f, 1.0f}, linear(0.0f, 1.0f, 1.0f)},
  };
  for (const Case& c : cases) {
    float out[16] = {};
    // The mask 1u asks for a plain sample of slot 0, the mask 0u for no weighted slots, and -1
    // names no weighting slot.
    sampleChannelTable(table, 3, 4, 5, c.p, out, 1u, 0u, -1);
    EXPECT_NEAR(out[0], c.expected, 1e-4f) << c.what;
  }
}

// With one cell along y there is no second plane to blend with, so y must not matter, not even
// when it is fractional or outside. Each y gives 1.5 + 100 * 0.5 = 51.5.
TEST(ChannelTable, AOneCellThickAxisAlwaysUsesItsCell) {
  ShaderTest::Grid g(4, 1, 3);
  g.fill(0, [](int x, int, int z) { return linear(float(x), 0.0f, float(z)); });
  const float* table[16] = {g.ch[0].data()};
  for (float y : {-2.0f, 0.0f, 0.4f, 0.99f, 1.0f, 5.0f}) {
    float out[16] = {};
    const float p[3] = {1.5f, y, 0.5f};
    sampleChannelTable(table, 4, 1, 3, p, out, 1u, 0u, -1);
    EXPECT_FLOAT_EQ(out[0], linear(1.5f, 0.0f, 0.5f)) << y;
  }
}

// A weighted slot is the sum of t * d * c over the eight corners divided by the sum of t * d, with
// t the trilinear weight, d the weighting channel and c the slot's own value. When one corner
// alone has density, t * d cancels and its value remains.
TEST(ChannelTable, WeightedSlotsFollowTheWeightingChannel) {
  // Density in one corner only: the weighted colour is that corner's colour
  // wherever the point lies in the cell, the plain one is diluted.
  ShaderTest::Grid g(2, 2, 2);
  g.fill(2, [](int x, int y, int z) { return (x == 1 && y == 0 && z == 1) ? 0.5f : 0.0f; });
  g.fill(4, [](int x, int y, int z) { return float(1 + x + 2 * y + 4 * z); });
  const float* table[16] = {nullptr, nullptr, g.ch[2].data(), nullptr, g.ch[4].data()};
  const float p[3] = {0.3f, 0.6f, 0.2f};
  float out[16];
  // The sentinel 42 tells a slot that was left alone from one that was written with 0.
  for (float& v : out) v = 42.0f;
  sampleChannelTable(table, 2, 2, 2, p, out, 1u << 2, 1u << 4, 2);
  EXPECT_FLOAT_EQ(out[4], 6.0f) << "the colour of the one dense corner (1, 0, 1)";
  // The trilinear weight of corner (1, 0, 1) at this point is 0.3 * (1 - 0.6) * 0.2 = 0.024. Times
  // its density 0.5 this is 0.012, so the weighting channel itself is still sampled plainly.
  EXPECT_NEAR(out[2], 0.5f * 0.3f * 0.4f * 0.2f, 1e-7f);

  // Absent channels and unselected slots keep what the record held.
  EXPECT_EQ(out[0], 42.0f);
  EXPECT_EQ(out[1], 42.0f) << "selected but absent";
  float absent[16];
  for (float& v : absent) v = 42.0f;
  // Slots 0 and 1 are asked for here, slot 1 by both masks, but their table entries are null, so
  // neither may be dereferenced or written.
  sampleChannelTable(table, 2, 2, 2, p, absent, 0x3u, 0x2u, 2);
  EXPECT_EQ(absent[0], 42.0f);
  EXPECT_EQ(absent[1], 42.0f);

  // Zero weights at all eight corners (or a total weight of at most 1e-6):
  // the weighted slots become 0.
  for (float w : {0.0f, 5e-7f}) {
    ShaderTest::Grid empty(2, 2, 2);
    empty.fill(2, w);
    const float* t2[16] = {nullptr, nullptr, empty.ch[2].data(), nullptr, g.ch[4].data()};
    float zero[16] = {};
    // Starting from 42 proves that 0 is really written, unlike the absent channel, whose slot
    // keeps its old value.
    zero[4] = 42.0f;
    sampleChannelTable(t2, 2, 2, 2, p, zero, 1u << 2, 1u << 4, 2);
    EXPECT_EQ(zero[4], 0.0f) << w;
  }
  {
    ShaderTest::Grid light(2, 2, 2);
    // Twice the threshold: the uniform density now cancels in the division, leaving the plain
    // blend 1 + 0.3 + 1.2 + 0.8 = 3.3.
    light.fill(2, 2e-6f);
    const float* t3[16] = {nullptr, nullptr, light.ch[2].data(), nullptr, g.ch[4].data()};
    float some[16] = {};
    sampleChannelTable(t3, 2, 2, 2, p, some, 1u << 2, 1u << 4, 2);
    EXPECT_NEAR(some[4], 1.0f + 0.3f + 2 * 0.6f + 4 * 0.2f, 1e-4f) << "above 1e-6 the weights count";
  }

  // Without a weighting slot (-1, or one not sampled plainly) the weighted
  // slots are plain samples.
  float plain[16] = {}, noSlot[16] = {}, unsampled[16] = {};
  // The three calls must agree on 3.3, the plain blend, and not on the weighted 6. In the last one
  // slot 2 is named as weighting but missing from the plain mask, so no density has been sampled
  // to weight with.
  sampleChannelTable(table, 2, 2, 2, p, plain, 1u << 4, 0u, -1);
  sampleChannelTable(table, 2, 2, 2, p, noSlot, 0u, 1u << 4, -1);
  sampleChannelTable(table, 2, 2, 2, p, unsampled, 0u, 1u << 4, 2);
  EXPECT_EQ(noSlot[4], plain[4]);
  EXPECT_EQ(unsampled[4], plain[4]);
  EXPECT_NE(plain[4], 6.0f);
}

// One zero count is enough to make the grid empty, though the channel pointer is valid and the
// other axes have a cell. Clamping to the last plane would otherwise give index -1.
TEST(ChannelTable, AnEmptyGridWritesNothing) {
  float value = 1.0f;
  const float* table[16] = {&value};
  float out[16] = {};
  out[0] = 42.0f;
  const float p[3] = {0, 0, 0};
  sampleChannelTable(table, 0, 1, 1, p, out, 1u, 0u, -1);
  EXPECT_EQ(out[0], 42.0f);
}

// The curve has 8000 entries, and the index is v * 8000 rounded to nearest, then limited to
// 0..7999. For 0.99995 the product is 7999.6, which rounds to 8000 and must be pulled back to
// 7999. NaN gives entry 0.
TEST(CurveIndex, RoundsToTheNearestEntryAndClampsToTheLastOne) {
  struct Case {
    float v;
    int index;
  } cases[] = {{0.0f, 0},    {0.5f / 8000.0f, 1}, {0.49f / 8000.0f, 0}, {0.5f, 4000},      {0.99995f, 7999},
               {1.0f, 7999}, {2.0f, 7999},        {-1.0f, 0},           {std::nanf(""), 0}};
  for (const Case& c : cases) EXPECT_EQ(curveIndex(c.v), c.index) << c.v;
}

// Pointers to members let one loop check every setter with its field. The start value differs from
// each row's good value, so both a refused and an accepted call are visible. Refused values
// include the first one past the top (3 or 4), negatives and int extremes.
TEST(VolumeShader, BoundedSettersStoreOnlyValuesInRange) {
  VolumeShader s;
  EXPECT_EQ(s.samplerKind, 2);
  struct Case {
    void (VolumeShader::*set)(int);
    int VolumeShader::*field;
    int start;
    int bad[4];
    int good;
  } cases[] = {
      {&VolumeShader::setSamplerKindInRange, &VolumeShader::samplerKind, 1, {3, -1, 8, 2147483647}, 0},
      {&VolumeShader::setDisplacementModeInRange, &VolumeShader::displacementMode, 1, {4, -1, -2147483647 - 1, 99}, 3},
      {&VolumeShader::setFireOpacityModeInRange, &VolumeShader::fireOpacityMode, 1, {3, -1, 7, 1000}, 2},
      {&VolumeShader::setLightDecayInRange, &VolumeShader::lightDecay, 1, {3, -1, 5, 2147483647}, 0},
      {&VolumeShader::setScatteringModeInRange, &VolumeShader::scatteringMode, 1, {4, -1, -4, 16}, 3},
  };
  for (const Case& c : cases) {
    // Written straight to the field, so the starting point does not depend on the setter being
    // tested.
    s.*c.field = c.start;
    for (int v : c.bad) {
      (s.*c.set)(v);
      EXPECT_EQ(s.*c.field, c.start) << "value " << v;
    }
    (s.*c.set)(c.good);
    EXPECT_EQ(s.*c.field, c.good);
  }
  s.setSamplerKind(5);
  EXPECT_EQ(s.samplerKind, 5) << "the plain setter stores anything";
}

TEST(VolumeShader, DefaultsOfANewShader) {
  VolumeShader s;
  EXPECT_EQ(s.visibilityFlags, 3u);
  EXPECT_TRUE(s.lightCacheOn());
  EXPECT_TRUE(s.mode(1, 3));
  EXPECT_TRUE(s.mode(2, 4));
  EXPECT_FALSE(s.gridPresent());
  EXPECT_EQ(s.scatteringMode, 2);
  EXPECT_FLOAT_EQ(s.smokeExtinction, -0.6931472f);
  EXPECT_FLOAT_EQ(s.stepFraction, 0.8f);
  EXPECT_FLOAT_EQ(s.shadowStepFraction, 2.0f);
  EXPECT_EQ(s.samplerKind, 2);
  EXPECT_EQ(s.wrapBits, 0u);
  // The sampler entries are filled by construction alone; no InitVolume has run yet.
  for (int i = 0; i < 24; i++) EXPECT_NE(s.gridSamplers[i], nullptr) << "entry " << i;
}

// InitVolume may be called again on the same shader, and the second call replaces the first one's
// sizes. The box runs from 0 to the cell counts, and the cache gets one entry per cell, 3 * 4 * 5
// = 60, each with r set to -1.
TEST(VolumeShader, InitVolumeSizesTheLightCacheUnlessSolid) {
  GridCacheTest::LogCapture log;
  VolumeShader s;
  const int dims[3] = {3, 4, -2};
  s.InitVolume(dims);
  EXPECT_TRUE(s.gridPresent());
  EXPECT_EQ(s.gridSize[2], 0) << "negative counts are 0";
  EXPECT_TRUE(log.has("VolumeShader::InitVolume: 3 4 0\n"));
  EXPECT_EQ(s.gridBoxMax.z, 0.0f);

  const int cube[3] = {3, 4, 5};
  s.InitVolume(cube);
  ASSERT_EQ(s.lightCache.count, 60u);
  for (unsigned long long i = 0; i < 60; i++) ASSERT_EQ(s.lightCache.data[i].r, -1.0f);
  EXPECT_EQ(s.gridBoxMax.x, 3.0f);
  EXPECT_EQ(s.gridBoxMax.y, 4.0f);
  EXPECT_EQ(s.gridBoxMax.z, 5.0f);

  VolumeShader solid;
  // With this mode set no cache entries are made, yet the light cache switch stays on: a cache
  // that is not needed is not treated like one that failed.
  solid.setMode(0, 3, true);
  solid.InitVolume(cube);
  EXPECT_EQ(solid.lightCache.count, 0u);
  EXPECT_TRUE(solid.lightCacheOn());
}

TEST(VolumeShader, ALightCacheItCannotHaveIsLoggedAndTurnedOff) {
  GridCacheTest::LogCapture log;
  VolumeShader s;
  // The product is 2^50 = 1125899906842624 cells. It has to be formed in 64 bits, since in 32 bits
  // it would wrap to 0 and pass for an empty cache.
  const int huge[3] = {1 << 20, 1 << 20, 1 << 10};
  s.InitVolume(huge);
  EXPECT_FALSE(s.lightCacheOn());
  EXPECT_EQ(s.lightCache.count, 0u);
  EXPECT_TRUE(s.gridPresent()) << "the grid renders without the cache";
  EXPECT_TRUE(log.has("VolumeShader::InitVolume: Not enough memory for the light cache! Requested 1125899906842624\n"))
      << log.text();
}

TEST(VolumeShader, FreeBuffersLeavesNoGridUntilTheNextInitVolume) {
  ShaderTest::Grid g(4, 4, 4);
  g.fill(2, 1.0f);
  VolumeShader s;
  ShaderTest::smokeShader(s, -1.0f);
  s.setMode(1, 2, true);
  g.attach(s);
  // These arrays become the shader's: the test never deletes them, and freeBuffers must leave both
  // pointers null.
  s.displacedChannels = new float[4];
  s.displacementPositions = new KUtils::Vector[2];
  s.selfIllumMap.setCount(3);
  GridSample sample;
  s.sampleArguments(KUtils::Vector(1.5f, 1.5f, 1.5f), sample, kRequestOpacity, 0, -1);
  EXPECT_FLOAT_EQ(sample.arg(2), 1.0f);
  s.freeBuffers();
  EXPECT_FALSE(s.gridPresent());
  EXPECT_EQ(s.displacedChannels, nullptr);
  EXPECT_EQ(s.displacementPositions, nullptr);
  EXPECT_EQ(s.lightCache.count, 0u);
  // A capacity of 0 as well as a count of 0 shows that the storage is given back, not merely
  // marked empty.
  EXPECT_EQ(s.lightCache.capacity, 0u);
  EXPECT_EQ(s.selfIllumMap.count, 3u) << "pass results are the component's to release";
  // The same record is reused, still holding 1 from the earlier call, so the zeros below show that
  // sampling without a grid clears it.
  s.sampleArguments(KUtils::Vector(1.5f, 1.5f, 1.5f), sample, kRequestOpacity, 0, -1);
  EXPECT_EQ(sample.arg(2), 0.0f);
  EXPECT_EQ(sample.position.x, 0.0f);

  // A ray through the released grid sees nothing, then everything again.
  ShaderTest::Illuminator il;
  // Builds a fresh segment list on each call, so nothing is carried over between the released and
  // the attached state. The ray starts and ends outside the 4-cell box on x.
  auto alpha = [&] {
    VolumeShader* list[1] = {&s};
    SegmentList segs(&il, false, false);
    BuildSegments(segs, list, 1, KUtils::Vector(-1, 2, 2), KUtils::Vector(5, 2, 2), 0);
    KUtils::Color o(0, 0, 0);
    segs.Shade(o, il, 0, false);
    return o.g;
  };
  EXPECT_EQ(alpha(), 0.0f);
  g.attach(s);
  EXPECT_GT(alpha(), 0.9f);
  s.freeBuffers();
  s.freeBuffers();
  EXPECT_FALSE(s.gridPresent()) << "twice is harmless";
}

// Uneven scales, shear and an offset leave no symmetry that could hide a transposed matrix or a
// wrong order of operations. The determinant is 24.125, so the inverse exists.
KUtils::Transform placement() {
  KUtils::Matrix m;
  m.setRow(0, KUtils::Vector(2, 0.5f, 0));
  m.setRow(1, KUtils::Vector(0, 3, 1));
  m.setRow(2, KUtils::Vector(0.25f, 0, 4));
  return KUtils::Transform(m, KUtils::Vector(1, -2, 5));
}

TEST(VolumeShader, TransformsInvertAndBlendOnlyWithMotionBlur) {
  VolumeShader s;
  const KUtils::Transform a = placement();
  KUtils::Transform b = a;
  // Only the offset differs between start and end. Halfway the blend is x = (1 + 11) / 2 = 6 and z
  // = (5 - 5) / 2 = 0, while the matrix must come back unchanged.
  b.offs = KUtils::Vector(11, 8, -5);
  s.setTransforms(a, &b);
  const KUtils::Vector p(0.3f, -1.2f, 2.5f);
  const KUtils::Vector back = s.inverseStart.transformPoint(a.transformPoint(p));
  for (int i = 0; i < 3; i++) EXPECT_NEAR(back[i], p[i], 1e-5f);
  // Without motion blur: the start whatever the time.
  for (float t : {0.0f, 0.5f, 1.0f}) {
    EXPECT_EQ(s.getTransform(t, false).offs, a.offs);
    EXPECT_EQ(s.getTransform(t, true).offs, s.inverseStart.offs);
  }
  // This mode bit turns motion blur on. The stored transforms are used as they are, without
  // another setTransforms call.
  s.setMode(1, 5, true);
  const KUtils::Transform mid = s.getTransform(0.5f, false);
  EXPECT_FLOAT_EQ(mid.offs.x, 6.0f);
  EXPECT_FLOAT_EQ(mid.offs.z, 0.0f);
  EXPECT_EQ(mid.m, a.m);
  EXPECT_EQ(s.getTransform(1.0f, true).offs, s.inverseEnd.offs);
  // No end given: the start blended with itself.
  s.setTransforms(a, nullptr);
  for (float t : {0.0f, 0.3f, 1.0f}) EXPECT_EQ(s.getTransform(t, false).offs, a.offs);
}

TEST(VolumeShader, TakesTheParameterSetsTransfer) {
  VolumeShader s;
  s.setValue("sampler", 0);
  // The value 7 is out of range and must leave the 0 from the line before: the parameter goes
  // through the bounded setter, not the plain one.
  s.setValue("sampler", 7);
  EXPECT_EQ(s.samplerKind, 0);
  s.setValue("noscatter", 3);
  s.setValue("fire_opacity_mode", 2);
  s.setValue("rendstep", 0.5);
  // A double holds 2147483647 exactly. Passing through float would round it up to 2147483648,
  // which does not fit an int.
  s.setValue("bounces", 2147483647.0);
  s.setValue("wrap", double(5 << 10));
  s.setValue("smoke_g", 0.25);
  s.setFlag("lightcache", false);
  s.setFlag("heathaze", true);
  s.setFlag("selfshadow", true);
  EXPECT_EQ(s.scatteringMode, 3);
  EXPECT_EQ(s.fireOpacityMode, 2);
  EXPECT_FLOAT_EQ(s.stepFraction, 0.5f);
  EXPECT_EQ(s.maxBounces, 2147483647);
  EXPECT_EQ(s.wrapBits, 5u << 10);
  EXPECT_FLOAT_EQ(s.meanSmokeColour.g, 0.25f);
  EXPECT_FALSE(s.lightCacheOn());
  EXPECT_TRUE(s.mode(0, 2));
  EXPECT_EQ(s.selfShadowMap, 1);
  s.setRange(1, -0.5f, 2.0f);
  EXPECT_FLOAT_EQ(s.argumentRemap[1][0], -0.5f);
  EXPECT_FLOAT_EQ(s.argumentRemap[1][1], 2.0f);
  s.setValue("solidbelow_a", 3000);
  s.setValue("solidbelow_b", -1);
  // For argument 3 the range passed here is ignored: the two solidbelow values set before it end
  // up in the remap entry.
  s.setRange(3, 0.1f, 0.2f);
  EXPECT_FLOAT_EQ(s.argumentRemap[3][0], 3000.0f);
  EXPECT_FLOAT_EQ(s.argumentRemap[3][1], -1.0f);
}

}  // namespace
