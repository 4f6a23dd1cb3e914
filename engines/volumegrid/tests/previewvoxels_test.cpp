// The GPU preview's voxel points: colours, packing, auto range, the section
// conversion and the window's sizing rules.
#include "volumegrid/previewvoxels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "volumegrid/framedata.h"

namespace KaloVolumeGrid {
namespace {

// Nine linear terms come first and the offset last, at 9 to 11; the other transforms in these
// tests use the same layout.
const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// A one-voxel view over hand-made channels.
struct OneVoxel {
  // The view points at these members once bind has run, so a test can change a value and sample
  // again without binding anew.
  float temperature = 0, smoke = 0, fuel = 0, speed = 0, vel[3] = {0, 0, 0}, uvw[3] = {0, 0, 0};
  PreviewGridView view;
  explicit OneVoxel(const PreviewVoxelSettings& s) {
    view.nx = view.ny = view.nz = 1;
    view.setObjectToGrid(kIdentity);
    view.setSettings(s);
  }
  // A null pointer stands for a channel the frame does not have, which is separate from the
  // settings' own switch for that channel. A channel needs both to be counted.
  void bind(bool t, bool sm, bool f, bool v, bool uv) {
    view.temperature = t ? &temperature : nullptr;
    view.smoke = sm ? &smoke : nullptr;
    view.fuel = f ? &fuel : nullptr;
    for (int i = 0; i < 3; ++i) {
      view.velocity[i] = v ? &vel[i] : nullptr;
      view.uvw[i] = uv ? &uvw[i] : nullptr;
    }
  }
};

// Sets the five channel switches and leaves everything else at its default, so tests built on it
// also depend on the default thresholds, such as 1000 to 3000 for temperature.
PreviewVoxelSettings only(bool t, bool sm, bool f, bool v, bool uv) {
  PreviewVoxelSettings s;
  s.prv_temperature = t;
  s.prv_smoke = sm;
  s.prv_fuel = f;
  s.prv_velocity = v;
  s.prv_uvw = uv;
  return s;
}

TEST(PreviewSizing, StepFitAndTransparencyTable) {
  // The reduction is clamped to 0..100 and then raised by one, so the step is at least 1 and a
  // loop over voxels always advances.
  const int steps[][2] = {{-5, 1}, {0, 1}, {50, 51}, {100, 101}, {250, 101}};
  for (auto& c : steps) EXPECT_EQ(previewStep(c[0]), c[1]) << c[0];

  // The image keeps its proportions and is centred in a 400 x 300 window. An 800 x 400 image is
  // scaled by min(400 / 800, 300 / 400) = 0.5 to 400 x 200, and half of the 100 rows left over
  // gives y = 50. An empty image gets the whole window.
  const struct {
    int vw, vh;
    PreviewRect want;
  } fits[] = {{800, 400, {0, 50, 400, 200}}, {400, 400, {50, 0, 300, 300}}, {0, 0, {0, 0, 400, 300}}};
  for (auto& c : fits) {
    const PreviewRect r = fitPreviewImage(400, 300, c.vw, c.vh);
    EXPECT_EQ(r.x, c.want.x);
    EXPECT_EQ(r.y, c.want.y);
    EXPECT_EQ(r.width, c.want.width);
    EXPECT_EQ(r.height, c.want.height);
  }

  // Starts with six entries so that stale ones would show: each call must set the size as well as
  // the values. Without given values the entries rise in steps of 0.5, and a negative count
  // empties the table.
  std::vector<float> table = {9, 9, 9, 9, 9, 9};
  setTransparencyTable(table, nullptr, 2, 4);
  EXPECT_EQ(table, (std::vector<float>{0, 0.5f, 1, 1.5f}));
  const float given[3] = {0.25f, 3, 7};
  setTransparencyTable(table, given, 2, 3);
  EXPECT_EQ(table, (std::vector<float>{0.25f, 3, 7}));
  setTransparencyTable(table, nullptr, 2, -1);
  EXPECT_TRUE(table.empty());
}

TEST(PreviewSettings, DefaultsAndParameterClamps) {
  const PreviewVoxelSettings d;
  EXPECT_EQ(d.sectionAxis, 3);
  EXPECT_EQ(d.gatherTimeLimitMs, 1000);
  EXPECT_EQ(d.drawTimeLimitMs, 80);
  EXPECT_EQ(d.prv_t_threshold, 1000);
  EXPECT_EQ(d.prv_t_threshold2, 3000);
  EXPECT_EQ(d.prv_temperature + d.prv_smoke + d.prv_uvw, 3);
  EXPECT_EQ(d.prv_fuel + d.prv_velocity, 0);

  // The inputs are the reduction, the section switch, the axis and the level. With the switch at 0
  // the axis becomes -1 and the level 0, whatever was entered: axis 2 and level 9 are dropped in
  // the last case.
  const struct {
    PreviewParameterValues in;
    int dwnsmp, axis, level;
  } cases[] = {{{150, 1, 2, 5}, 100, 2, 5}, {{-3, 1, 0, 4}, 0, 0, 4}, {{7, 0, 2, 9}, 7, -1, 0}};
  for (auto& c : cases) {
    PreviewVoxelSettings s;
    applyPreviewParameters(c.in, s);
    EXPECT_EQ(s.prv_dwnsmp, c.dwnsmp);
    EXPECT_EQ(s.sectionAxis, c.axis);
    EXPECT_EQ(s.prv_sect_lvl, c.level);
  }
}

// Red is the lowest byte, then green, then blue. A component is multiplied by 256, truncated and
// limited to 255, so 0.5 gives 128 (0x80) and 1 gives 255.
TEST(PreviewPacking, BytesClampAndOrder) {
  EXPECT_EQ(packColor(1, 0.5f, 0), 0x80FFu);
  EXPECT_EQ(packColor(0, 0, 1), 0xFF0000u);
  // NaN must end as 0: converting it to an integer directly is undefined in C++.
  EXPECT_EQ(packColor(2, -1, std::numeric_limits<float>::quiet_NaN()), 0xFFu);
  EXPECT_EQ(packColor(0.999f, 0.0039f, 0.0040f), 0x0100FFu);  // 255.7 -> 255, 0.998 -> 0, 1.02 -> 1
}

// The colour is the mean over the channels that are in range, not a sum: red (1, 0, 0) and black
// average to 0.5, which packs to 128.
TEST(PreviewSample, TemperatureAndSmokeAverageToRed128) {
  PreviewVoxelSettings s = only(true, true, false, false, false);
  s.prv_plank_t = 0;
  OneVoxel v(s);
  v.bind(true, true, false, false, false);
  v.temperature = 3000;  // top of the ramp: (1, 0, 0)
  v.smoke = 1;           // top of the ramp: black
  const PreviewVoxelSample smp = v.view.sample(0, 0, 0);
  EXPECT_EQ(smp.count, 2);
  PreviewPointRecord p{};
  PreviewArrowRecord a{};
  v.view.packVoxel(smp, p, a);
  EXPECT_EQ(p.colour, 128u);

  v.temperature = 2000;  // middle of the ramp: halfway between the two colours
  v.smoke = 5;           // out of range: not counted
  const PreviewVoxelSample mid = v.view.sample(0, 0, 0);
  // Smoke has dropped out, so the temperature colour is divided by 1 and stays undimmed. With (1,
  // 0, 0) at the top, a midpoint of 0.775 and 0.225 puts the lower end at 0.55 red and 0.45 green.
  EXPECT_EQ(mid.count, 1);
  EXPECT_FLOAT_EQ(mid.colour[0], 0.775f);
  EXPECT_FLOAT_EQ(mid.colour[1], 0.225f);
}

// The temperature is rounded to the nearest kelvin before the lookup, and only 151 to 9999 give a
// colour. So 150.6 is lit as 151, while 9999.6 becomes 10000, one past the table's last entry, and
// must not be read.
TEST(PreviewSample, BlackbodyRoundsAndEdgesAreBlack) {
  PreviewVoxelSettings s = only(true, false, false, false, false);
  s.prv_t_threshold = 0;
  s.prv_t_threshold2 = 20000;
  OneVoxel v(s);
  v.bind(true, false, false, false, false);
  // A table lit everywhere, so only the index rule decides black.
  const std::vector<float> lit(10000 * 3, 1.0f);
  v.view.blackbody = lit.data();
  const struct {
    float kelvin;
    bool lit;
  } cases[] = {{150.4f, false}, {150.6f, true},   {151, true},    {1500, true},
               {9999.4f, true}, {9999.6f, false}, {15000, false}, {0, false}};
  for (auto& c : cases) {
    v.temperature = c.kelvin;
    const PreviewVoxelSample smp = v.view.sample(0, 0, 0);
    EXPECT_EQ(smp.count, 1) << c.kelvin;  // black still counts
    const float sum = smp.colour[0] + smp.colour[1] + smp.colour[2];
    EXPECT_EQ(sum > 0, c.lit) << c.kelvin;
  }
  // The process's own table: warm colours at 1500 K, black below 151.
  v.view.blackbody = previewBlackbodyTable();
  v.temperature = 1500;
  const PreviewVoxelSample warm = v.view.sample(0, 0, 0);
  EXPECT_GT(warm.colour[0], warm.colour[2]);
  EXPECT_EQ(previewBlackbodyTable()[150 * 3], 0.0f);
}

// Two channels are switched on but the frame has only one. With prv_and set, a voxel is shown when
// its count exceeds 1, so smoke alone, with a count of 1, is not enough.
TEST(PreviewSample, AllChannelsRequiredHidesMissingChannel) {
  PreviewVoxelSettings s = only(false, true, true, false, false);
  s.prv_and = 1;
  OneVoxel v(s);
  v.bind(false, true, false, false, false);  // the frame has no fuel
  v.smoke = 0.5f;
  EXPECT_EQ(requiredChannelCount(s), 1);
  EXPECT_FALSE(v.view.sample(0, 0, 0).count > requiredChannelCount(s));
  // Only the limit changes here; the voxel's count stays 1 and now exceeds it.
  s.prv_and = 0;
  EXPECT_TRUE(v.view.sample(0, 0, 0).count > requiredChannelCount(s));
}

// The range test uses the mean of the three components, so 1.5 and -0.2 pass as part of a mean of
// 0.6. Clamping happens per component, and only for the colour.
TEST(PreviewSample, UvwMeanAndClampedColour) {
  OneVoxel v(only(false, false, false, false, true));
  v.bind(false, false, false, false, true);
  v.uvw[0] = 1.5f;
  v.uvw[1] = -0.2f;
  v.uvw[2] = 0.5f;  // mean 0.6
  PreviewVoxelSample smp = v.view.sample(0, 0, 0);
  ASSERT_EQ(smp.count, 1);
  EXPECT_EQ(smp.colour[0], 1.0f);
  EXPECT_EQ(smp.colour[1], 0.0f);
  EXPECT_EQ(smp.colour[2], 0.5f);
  v.uvw[0] = 3;  // mean 1.1: above the range
  EXPECT_EQ(v.view.sample(0, 0, 0).count, 0);
}

TEST(PreviewSample, VelocityArrowLessTheFieldScaledByTheUpperEnd) {
  PreviewVoxelSettings s = only(false, false, false, true, false);
  s.prv_v_threshold = 1;
  s.prv_v_threshold2 = 40;
  PreviewGridView view;
  view.nx = 3;
  view.ny = view.nz = 1;
  std::vector<float> vx = {0, 0, 20}, vy = {0, 0, 0}, vz = {0, 0, 0};
  view.velocity[0] = vx.data();
  view.velocity[1] = vy.data();
  view.velocity[2] = vz.data();
  // A field whose x grows 5 per voxel along x: at x = 2 it is 10.
  view.velocityField[0] = 5;
  // Voxel to object: scale 2 and offset (1, 0, 0); object to grid is its inverse.
  const float toGrid[12] = {0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f, -0.5f, 0, 0};
  view.setObjectToGrid(toGrid);
  view.setSettings(s);
  const PreviewVoxelSample smp = view.sample(2, 0, 0);
  ASSERT_EQ(smp.count, 1);
  ASSERT_TRUE(smp.hasArrow);
  // The field is taken off first: 20 - 10 = 10, which lies in the range 1 to 40. Dividing by the
  // upper end makes arrow lengths relative to the chosen range: 2 * 10 / 40 = 0.5.
  EXPECT_FLOAT_EQ(smp.arrow[0], 2.0f * 10 / 40);
  EXPECT_FLOAT_EQ(smp.arrow[1], 0);
  PreviewPointRecord p{};
  PreviewArrowRecord a{};
  view.packVoxel(smp, p, a);
  EXPECT_FLOAT_EQ(a.pos[0], 5);    // 2 * 2 + 1
  // The arrow is a direction, so packing applies the scale but not the offset that the position
  // gets.
  EXPECT_FLOAT_EQ(a.arrow[0], 1);  // 0.5 scaled by 2
  // Zero velocity less a zero field: in range only when the range starts at 0,
  // and then no NaN arrow.
  s.prv_v_threshold = 0;
  view.setSettings(s);
  const PreviewVoxelSample still = view.sample(0, 0, 0);
  EXPECT_EQ(still.count, 1);
  for (float c : still.arrow) EXPECT_EQ(c, 0.0f);
  // Without the three components the speed channel is tested, with no arrow.
  std::vector<float> sp = {0, 30, 0};
  view.velocity[2] = nullptr;
  view.speed = sp.data();
  const PreviewVoxelSample fromSpeed = view.sample(1, 0, 0);
  EXPECT_EQ(fromSpeed.count, 1);
  EXPECT_FALSE(fromSpeed.hasArrow);
}

// The lower end is raised a little above the minimum, as in 20 + 0.001 * 60 = 20.06, so voxels at
// the background value drop out. A range without extent switches the channel off and zeroes both
// ends.
TEST(PreviewAutoRange, TemperatureRulesAndClearedChannels) {
  const struct {
    float lo, hi;
    int flag, plank;
    float lower, upper;
  } cases[] = {{300, 1500, 1, 1, 400, 1500},
               {20, 80, 1, 0, 20.06f, 80},
               {250, 300, 1, 1, 250, 299},
               {0, 1, 1, 0, 0.01099f, 0.99f},
               {300, 300, 0, 1, 0, 0}};
  for (auto& c : cases) {
    PreviewStatistics st;
    st.tMin = c.lo;
    st.tMax = c.hi;
    const PreviewVoxelSettings r = st.autoRange(only(true, false, false, false, false));
    EXPECT_EQ(r.prv_temperature, c.flag) << c.lo << ".." << c.hi;
    EXPECT_EQ(r.prv_plank_t, c.plank) << c.lo << ".." << c.hi;
    EXPECT_NEAR(r.prv_t_threshold, c.lower, 1e-4) << c.lo << ".." << c.hi;
    EXPECT_FLOAT_EQ(r.prv_t_threshold2, c.upper) << c.lo << ".." << c.hi;
  }
}

TEST(PreviewAutoRange, SmokeFuelVelocityUvw) {
  PreviewStatistics st;
  st.smokeMin = 0;
  st.smokeMax = 2;
  st.fuelMin = st.fuelMax = 1;
  st.uvwMin = 0.0005f;
  st.uvwMax = 3;
  // The statistics are filled by hand, and the maximum is independent of the sums: the upper end
  // of 10 can only come from speedMax.
  st.speedMax = 10;
  st.speedCount = 4;  // speeds 1, 1, 1, 1: deviation 0
  st.speedSum = 4;
  // The squared deviation is 4 / 4 - (4 / 4)^2 = 0, so the lower end is the mean, 1.
  st.speedSquares = 4;
  PreviewVoxelSettings r = st.autoRange(only(false, true, true, true, true));
  EXPECT_FLOAT_EQ(r.prv_smoke_threshold, 0.01f);
  EXPECT_FLOAT_EQ(r.prv_smoke_threshold2, 2.001f);
  EXPECT_EQ(r.prv_fuel, 0);
  EXPECT_EQ(r.prv_fuel_threshold2, 0);
  EXPECT_FLOAT_EQ(r.prv_v_threshold, 1);
  EXPECT_FLOAT_EQ(r.prv_v_threshold2, 10);
  EXPECT_EQ(r.prv_velocity, 1);
  // The uvw range is held within 0.01 to 1: 0.0005 is raised and 3 is cut.
  EXPECT_FLOAT_EQ(r.prv_uvw_threshold, 0.01f);
  EXPECT_FLOAT_EQ(r.prv_uvw_threshold2, 1);
  // One sample or none: the lower end falls to 0.01.
  st.speedCount = 1;
  EXPECT_FLOAT_EQ(st.autoRange(only(false, false, false, true, false)).prv_v_threshold, 0.01f);
  // Channels that are off are left alone.
  const PreviewVoxelSettings off = st.autoRange(only(false, false, false, false, false));
  // Fuel is constant in these statistics, so had the channel been on, its upper end would have
  // been zeroed as above.
  EXPECT_EQ(off.prv_fuel_threshold, 0.01f);
  EXPECT_EQ(off.prv_t_threshold, 1000);
}

// Each cell holds its own index, with x fastest, then y, then z, so the smallest and largest
// values tell which voxels were visited.
TEST(PreviewStatisticsPass, StrideAndSectionSelectVoxels) {
  PreviewVoxelSettings s = only(true, false, false, false, false);
  PreviewGridView view;
  view.nx = 4;
  view.ny = view.nz = 2;
  std::vector<float> t(16);
  for (int i = 0; i < 16; ++i) t[std::size_t(i)] = float(i);
  view.temperature = t.data();
  view.setObjectToGrid(kIdentity);
  view.setSettings(s);
  PreviewStatistics all;
  view.collectStatistics(all);
  EXPECT_EQ(all.tMin, 0);
  EXPECT_EQ(all.tMax, 15);
  s.prv_dwnsmp = 1;  // x 0, 2; y 0; z 0
  view.setSettings(s);
  PreviewStatistics strided;
  view.collectStatistics(strided);
  EXPECT_EQ(strided.tMax, 2);
  // The stride has to go back to full resolution, or the section would be thinned as well. Slice z
  // = 1 then covers indices 8 to 15.
  s.prv_dwnsmp = 0;
  s.sectionAxis = 2;
  s.prv_sect_lvl = 1;  // z = 1 only
  view.setSettings(s);
  PreviewStatistics slice;
  view.collectStatistics(slice);
  EXPECT_EQ(slice.tMin, 8);
  EXPECT_EQ(slice.tMax, 15);
  s.prv_sect_lvl = 5;  // outside: nothing visited
  view.setSettings(s);
  PreviewStatistics none;
  view.collectStatistics(none);
  // With no voxel visited, the minimum stays above the maximum. That inverted state is how an
  // empty result can be told from a real range.
  EXPECT_GT(none.tMin, none.tMax);
}

// The level is moved through the transform, then cut to a multiple of the stride, because only
// those slices are drawn. For the first case, 7 + 10.4 = 17.4 becomes 17 and then 15.
TEST(PreviewSection, AxisAndLevelConversion) {
  const float origin[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 10.4f, 0, 0};
  const float swapXZ[12] = {0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0};
  const float singular[12] = {};
  const struct {
    const float* t;
    int stride, axis, level, wantAxis, wantLevel;
  } cases[] = {{origin, 3, 0, 7, 0, 15},    {swapXZ, 1, 0, 4, 2, 4},    {swapXZ, 1, 2, 4, 0, 4},
               {singular, 2, 1, 5, 0, 4},   {kIdentity, 1, 3, 9, 3, 9}, {kIdentity, 1, -1, 9, -1, 9},
               {kIdentity, 4, 1, -6, 1, -4}};
  for (auto& c : cases) {
    // Both values are changed in place, so each case works on copies.
    int axis = c.axis, level = c.level;
    convertSectionAxis(c.stride, c.t, axis, level);
    // An axis follows the grid axis it maps onto, so x becomes z under the swap. A singular
    // transform keeps the axis and only snaps the level, 5 to 4; axes 3 and -1 pass through
    // unchanged. Negative levels are cut toward zero: -6 with stride 4 gives -4.
    EXPECT_EQ(axis, c.wantAxis) << c.axis << " " << c.level;
    EXPECT_EQ(level, c.wantLevel) << c.axis << " " << c.level;
  }
}

TEST(PreviewGridViewFill, ReadsChannelsAndTransformFromAFrame) {
  TorvinFrame::TorvinFrameData frame;
  frame.setResolution(2, 1, 1);
  ASSERT_TRUE(frame.storeChannel(1, {500, 2500}));
  frame.gridTransform = KUtils::Transform(KUtils::Matrix::identity(), KUtils::Vector(-3, 0, 0));
  PreviewVoxelSettings s = only(true, true, false, false, false);
  s.prv_plank_t = 0;
  PreviewGridView view;
  view.fill(frame, s);
  EXPECT_EQ(view.nx, 2);
  EXPECT_NE(view.temperature, nullptr);
  // Smoke is switched on in the settings but was never stored in the frame, so its pointer stays
  // null and sampling has to skip it.
  EXPECT_EQ(view.smoke, nullptr);
  // 500 lies below the default lower threshold of 1000, while the neighbour's 2500 lies inside the
  // range.
  EXPECT_EQ(view.sample(0, 0, 0).count, 0);
  EXPECT_EQ(view.sample(1, 0, 0).count, 1);
  PreviewPointRecord p{};
  PreviewArrowRecord a{};
  view.packVoxel(view.sample(1, 0, 0), p, a);
  EXPECT_FLOAT_EQ(p.pos[0], 4);  // grid 1 back to object: 1 + 3
}

}  // namespace
}  // namespace KaloVolumeGrid
