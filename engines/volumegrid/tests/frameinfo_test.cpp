// The frame's text for the object display, its box in object space, the
// made grids, and the particle accessors over one group and across groups.
#include <cmath>
#include <cstring>
#include <vector>

#include "gtest/gtest.h"
#include "volumegrid/framedata.h"

namespace TorvinFrame {
namespace {

using KUtils::Vector;

void store(TorvinFrameData& f, int channel) {
  // The data must have one value per cell to be accepted; the values themselves do not matter to
  // these tests.
  ASSERT_TRUE(f.storeChannel(channel, std::vector<float>(std::size_t(f.cellCount()), 1.0f)));
}

TEST(FrameInfo, DescribeListsThePresentChannelsInOrder) {
  const struct {
    int res[3];
    // Channels 2, 4, 5 and 6 give just two lines below, so several channels can share one line.
    std::vector<int> channels;
    const char* expected;
  } cases[] = {
      {{100, 100, 100}, {2, 4, 5, 6}, "[GRID: 1 000 000 cells, 100x100x100]\r\n- Smoke\r\n- Velocity"},
      {{10, 10, 10}, {}, "[GRID: 1 000 cells, 10x10x10]"},
      {{3, 4, 5}, {10, 14, 8, 1}, "[GRID: 60 cells, 3x4x5]\r\n- Liquid/Temperature\r\n- RGB\r\n- Wavelet\r\n- Fuel"},
      {{1000, 1000, 12}, {3}, "[GRID: 12 000 000 cells, 1000x1000x12]\r\n- Speed"},
  };
  for (const auto& c : cases) {
    TorvinFrameData f;
    f.setResolution(c.res[0], c.res[1], c.res[2]);
    for (int k : c.channels) {
      // The 12 million cell grid would need 48 MB for one channel of floats. Setting the mask bit
      // is enough, because describe lists a channel by its bit even without decoded data.
      if (f.cellCount() > 1000000) {
        f.channelMask |= 1u << k;  // stored, never decoded here
      } else {
        store(f, k);
      }
    }
    EXPECT_EQ(f.describe("\r\n", "- "), c.expected);
  }
  TorvinFrameData packed;
  packed.setResolution(2, 2, 2);
  // The packed colour channel alone also yields the RGB line. The line break and the bullet are
  // the caller's choice.
  packed.channelMask = 1u << kPackedColorChannel;
  EXPECT_EQ(packed.describe("|", "* "), "[GRID: 8 cells, 2x2x2]|* RGB");
}

TEST(FrameInfo, ObjectBoxMapsTheGridAndParticlesBack) {
  TorvinFrameData f;
  f.setResolution(10, 20, 30);
  // Object to voxel: scale 2, then shifted by (4, 0, -6).
  f.gridTransform.m = KUtils::Matrix(Vector(2, 0, 0), Vector(0, 2, 0), Vector(0, 0, 2));
  f.gridTransform.offs = Vector(4, 0, -6);
  KUtils::Box b = f.getObjectBox(false);
  // The box goes through the inverse, (voxel - offset) / 2: x runs from (0 - 4) / 2 = -2 to (10 -
  // 4) / 2 = 3, and z from (0 + 6) / 2 = 3 to (30 + 6) / 2 = 18.
  EXPECT_EQ(b.pmin, Vector(-2, 0, 3));
  EXPECT_EQ(b.pmax, Vector(3, 10, 18));
  // Particles outside the grid grow it only when asked.
  f.particleBox = KUtils::Box(Vector(-4, 2, 2), Vector(12, 4, 4));
  EXPECT_EQ(f.getObjectBox(false).pmin, Vector(-2, 0, 3));
  b = f.getObjectBox(true);
  EXPECT_EQ(b.pmin, Vector(-4, 0, 3));
  EXPECT_EQ(b.pmax, Vector(4, 10, 18));
  // A rotation: the box of the mapped corners.
  f.gridTransform.m = KUtils::Matrix(Vector(0, 1, 0), Vector(-1, 0, 0), Vector(0, 0, 1));
  f.gridTransform.offs = Vector(0, 0, 0);
  b = f.getObjectBox(false);
  // This matrix takes (x, y) to (-y, x), so voxel x from 0 to 10 becomes object y from 0 down to
  // -10. Mapping just the lowest and highest corners would leave the ends of y swapped.
  EXPECT_EQ(b.pmin, Vector(0, -10, 0));
  EXPECT_EQ(b.pmax, Vector(20, 0, 30));
}

TEST(FrameInfo, MadeGridTransforms) {
  KUtils::Transform t;
  TorvinFrameData::makeGridTransform(t, 0.5f, 7, 10, 0);
  // The scale is cells per unit of length, 1 / 0.5 = 2.
  EXPECT_EQ(t.m.f[0], Vector(2, 0, 0));
  EXPECT_EQ(t.m.f[1], Vector(0, 2, 0));
  // The offset is half the cell count in whole numbers: 7 / 2 gives 3, not 3.5.
  EXPECT_EQ(t.offs, Vector(3, 5, 0));
  TorvinFrameData::makeGridTransform(t, 0.5f, 7, 10, 1);
  // With a last argument of 1 the y and z axes trade places, while the offset stays the same.
  EXPECT_EQ(t.m.f[1], Vector(0, 0, 2));
  EXPECT_EQ(t.m.f[2], Vector(0, 2, 0));
  EXPECT_EQ(t.offs, Vector(3, 5, 0));
}

TEST(FrameInfo, EmptyGrids) {
  const struct {
    // The size is in cells and is rounded to the nearest: 20.5 gives 21, and 0.4 gives 0 and is
    // refused. The offset uses the unrounded half, 10.4 / 2 = 5.2.
    Vector size;
    float cell;
    // When set, the size itself becomes the diagonal, the offset is centred in z too, and a cell
    // size of 0 is accepted.
    bool scale;
    int ok;
    int res[3];
    Vector diagonal, offset;
  } cases[] = {
      {Vector(10.4f, 20.5f, 3), 0.5f, false, 1, {10, 21, 3}, Vector(2, 2, 2), Vector(5.2f, 10.25f, 0)},
      {Vector(4, 6, 8), 0.0f, true, 1, {4, 6, 8}, Vector(4, 6, 8), Vector(2, 3, 4)},
      {Vector(4, 6, 8), 0.0009f, false, 0, {0, 0, 0}, Vector(), Vector()},
      {Vector(4, 0.4f, 8), 1.0f, false, 0, {0, 0, 0}, Vector(), Vector()},
      {Vector(-4, 6, 8), 1.0f, false, 0, {0, 0, 0}, Vector(), Vector()},
      {Vector(NAN, 6, 8), 1.0f, false, 0, {0, 0, 0}, Vector(), Vector()},
      {Vector(100000, 100000, 1000), 1.0f, false, 0, {0, 0, 0}, Vector(), Vector()},
  };
  for (const auto& c : cases) {
    TorvinFrameData f;
    f.setResolution(2, 2, 2);
    // The frame gets old contents first, to show that both success and refusal clear them.
    store(f, 2);
    f.groups.emplace_back();
    f.compressedData.assign(5, 1);
    f.flags = 0x07;
    EXPECT_EQ(f.makeEmptyGrid(c.size, c.cell, c.scale), c.ok) << c.size.x << " " << c.cell;
    EXPECT_EQ(f.getChannel(2), nullptr);
    EXPECT_TRUE(f.groups.empty());
    EXPECT_EQ(f.compressedCount(), 0);
    EXPECT_EQ(f.flags, 0);
    for (int a = 0; a < 3; a++) EXPECT_EQ(f.res[a], c.res[a]);
    // A refused grid has resolution 0 on each axis; its transform is not checked.
    if (!c.ok) continue;
    EXPECT_EQ(f.gridTransform.m.f[0].x, c.diagonal.x);
    EXPECT_EQ(f.gridTransform.m.f[1].y, c.diagonal.y);
    EXPECT_EQ(f.gridTransform.m.f[2].z, c.diagonal.z);
    EXPECT_EQ(f.gridTransform.m.f[0].y, 0.0f);
    EXPECT_EQ(f.gridTransform.offs, c.offset);
  }
}

// Two groups: "a" with 2 particles, "b" with 3; values tell the particle.
void twoGroups(TorvinFrameData& f) {
  const int counts[2] = {2, 3};
  const char* names[2] = {"a", "b"};
  for (int g = 0; g < 2; g++) {
    f.groups.emplace_back();
    // Taken anew for each group, since adding to the list may move the groups.
    PGroup& p = f.groups.back();
    p.name = names[g];
    p.owner = &f;
    // The count has to be set before allocChannel, which is told the channel alone and must size
    // the buffer for all particles.
    p.count = counts[g];
    auto* pos = reinterpret_cast<float*>(p.allocChannel(kPrtPosition));
    auto* vel = reinterpret_cast<float*>(p.allocChannel(kPrtVelocity));
    auto* size = reinterpret_cast<float*>(p.allocChannel(kPrtSize));
    auto* age = reinterpret_cast<float*>(p.allocChannel(kPrtAge));
    auto* id = reinterpret_cast<std::int64_t*>(p.allocChannel(kPrtId));
    for (int i = 0; i < counts[g]; i++) {
      // Gives 0 and 1 in the first group and 10, 11 and 12 in the second, so a value read back
      // names its particle.
      const float v = float(10 * g + i);
      for (int k = 0; k < 3; k++) {
        pos[3 * i + k] = v + float(k) * 0.25f;
        vel[3 * i + k] = -v - float(k);
      }
      size[i] = v + 0.5f;
      age[i] = v * 2;
      // The ids lie above 32 bits, so cutting one to an int anywhere would show.
      id[i] = (std::int64_t(1) << 40) + 10 * g + i;
    }
  }
}

TEST(FrameInfo, ParticlesByGroupAndAcrossGroups) {
  TorvinFrameData f;
  twoGroups(f);
  const struct {
    // Group -1 counts through all groups in order: index 2 passes the two particles of "a" and is
    // the first of "b", value 10. Index 5 is past the five particles in total.
    int group, index;
    bool found;
    float value;  // 10 g + i
  } cases[] = {{0, 1, true, 1},   {1, 2, true, 12},  {-1, 0, true, 0},   {-1, 1, true, 1}, {-1, 2, true, 10},
               {-1, 4, true, 12}, {-1, 5, false, 0}, {-1, -1, false, 0}, {0, 2, false, 0}, {2, 0, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.group << " " << c.index);
    Vector p;
    f.getParticlePosition(c.group, c.index, p, nullptr);
    EXPECT_EQ(p, c.found ? Vector(c.value, c.value + 0.25f, c.value + 0.5f) : Vector(0, 0, 0));
    // The factor applies to a stored size, 12.5 * 2 = 25 for value 12, but not to the 0.1 returned
    // for a missing particle.
    EXPECT_EQ(f.getParticleSize(c.group, c.index, 2.0f), c.found ? (c.value + 0.5f) * 2.0f : 0.1f);
    EXPECT_EQ(f.getParticleAge(c.group, c.index), c.found ? c.value * 2 : 0.0f);
    EXPECT_EQ(f.getParticleId(c.group, c.index), c.found ? (std::int64_t(1) << 40) + std::int64_t(c.value) : 0);
    EXPECT_EQ(f.getParticleData(c.group, kPrtPosition, c.index) != nullptr, c.found);
  }
  // With a matrix: positions moved and turned, velocities only turned,
  // then scaled.
  KUtils::Transform m;
  m.m = KUtils::Matrix(Vector(0, 1, 0), Vector(-1, 0, 0), Vector(0, 0, 1));
  m.offs = Vector(100, 0, 0);
  Vector p, v;
  f.getParticlePosition(1, 1, p, &m);
  // The particle at (11, 11.25, 11.5) turns to (-11.25, 11, 11.5), then moves by 100 in x.
  EXPECT_EQ(p, Vector(100 - 11.25f, 11, 11.5f));
  f.vectorScale = 2.0f;
  f.getParticleVelocity(1, 1, v, &m);
  // The velocity (-11, -12, -13) turns to (12, -11, -13) and is doubled; the offset of 100 must
  // not appear in it.
  EXPECT_EQ(v, Vector(2 * 12, 2 * -11, 2 * -13));
  f.getParticleVelocity(0, 9, v, nullptr);
  EXPECT_EQ(v, Vector(0, 0, 0));
  EXPECT_EQ(f.getGroupParticleCount(1), 3);
  EXPECT_EQ(f.getGroupParticleCount(2), 0);
  EXPECT_EQ(f.getGroupParticleCount(-1), 0);
  // A channel without decoded data answers nothing.
  EXPECT_EQ(f.getParticleData(0, 11, 0), nullptr);
  EXPECT_EQ(f.getParticleData(0, 32, 0), nullptr);
}

TEST(FrameInfo, IdsSearchedAsSignedValuesWhateverTheirOrder) {
  // Ascending as unsigned numbers but not as signed ones: the search must
  // still find each one.
  for (const std::vector<std::int64_t>& ids :
       {std::vector<std::int64_t>{1, 5, -7, -2}, std::vector<std::int64_t>{-9, -3, 0, 4},
        std::vector<std::int64_t>{8, 3, -1, 100, 2}}) {
    PGroup g;
    g.count = int(ids.size());
    // The ids must be in place before buildIdOrder, which prepares the search that findById makes.
    std::memcpy(g.allocChannel(kPrtId), ids.data(), ids.size() * 8);
    ASSERT_TRUE(g.buildIdOrder());
    // The answer is the particle's own index and not its place in sorted order: -7 sorts first in
    // the first list but is found at 2.
    for (std::size_t i = 0; i < ids.size(); i++) EXPECT_EQ(g.findById(ids[i]), int(i)) << ids[i];
    EXPECT_EQ(g.findById(6), -1);
  }
}

TEST(FrameInfo, InverseTransforms) {
  KUtils::Transform t;
  // The scales differ and y leans into x, so a transposed inverse would not pass. For example, (1,
  // 2, 3) maps to (7, 6, 2.5) and has to come back.
  t.m = KUtils::Matrix(Vector(2, 0, 0), Vector(1, 4, 0), Vector(0, 0, 0.5f));
  t.offs = Vector(3, -2, 1);
  KUtils::Transform inv;
  ASSERT_TRUE(invertTransform(t, inv));
  for (const Vector& p : {Vector(0, 0, 0), Vector(1, 2, 3), Vector(-5, 7, 0.25f)}) {
    const Vector q = inv.transformPoint(t.transformPoint(p));
    EXPECT_NEAR(q.x, p.x, 1e-5f);
    EXPECT_NEAR(q.y, p.y, 1e-5f);
    EXPECT_NEAR(q.z, p.z, 1e-5f);
  }
  // A zero axis flattens space, so no inverse exists.
  t.m.f[2] = Vector(0, 0, 0);
  EXPECT_FALSE(invertTransform(t, inv));
  // The failed call overwrites the inverse left from the successful one above with zeros, so no
  // stale result remains.
  EXPECT_EQ(inv.m.f[0], Vector(0, 0, 0));
}

}  // namespace
}  // namespace TorvinFrame
