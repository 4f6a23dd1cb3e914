// Resampling: the filter table, copies, linear growth, constants kept,
// halving, the taps of 3 -> 2, fringes and peaks through a shrink, zero sizes and colour images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "lenscore/resample.h"

namespace {

using namespace KaloLens;

TEST(Lanczos, TableValues) {
  const float* t = lanczosTable();
  EXPECT_EQ(t[0], 1.0f);
  EXPECT_NEAR(t[500], 0.6079f, 1e-4f);
  EXPECT_NEAR(t[1000], 0.0f, 1e-6f);
  EXPECT_NEAR(t[1500], -0.1351f, 1e-4f);
  EXPECT_NEAR(t[2000], 0.0f, 1e-6f);
  EXPECT_NEAR(t[2500], 0.0243f, 1e-4f);
  EXPECT_NEAR(t[3000], 0.0f, 1e-6f);
}

TEST(Lanczos, TableIsMadeOnceUnderManyThreads) {
  std::vector<const float*> seen(16);
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) threads.emplace_back([&seen, i] { seen[std::size_t(i)] = lanczosTable(); });
  for (auto& t : threads) t.join();
  for (const float* p : seen) {
    EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(p[0], 1.0f);
    EXPECT_NEAR(p[500], 0.6079f, 1e-4f);
  }
}

TEST(Resample, Linear) {
  const float row[2] = {0.0f, 1.0f};
  float out[4];
  resampleChannel(row, 2, 1, out, 4, 1);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_FLOAT_EQ(out[1], 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(out[2], 2.0f / 3.0f);
  EXPECT_EQ(out[3], 1.0f);
  const float one[4] = {0.2f, 0.4f, 0.6f, 0.9f};
  float nine[36];
  resampleRGBA(one, 1, 1, nine, 3, 3);
  for (int i = 0; i < 9; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(nine[i * 4 + c], one[c]);
}

TEST(Resample, SameSizeIsACopy) {
  std::vector<float> src(5 * 3 * 4), dst(src.size());
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = std::sin(float(i));
  resampleRGBA(src.data(), 5, 3, dst.data(), 5, 3);
  for (std::size_t i = 0; i < src.size(); ++i)
    if (i % 4 != 3) {
      EXPECT_EQ(dst[i], src[i]) << i;
    }
}

TEST(Resample, ShrinkingKeepsAConstant) {
  for (const auto& size : {std::pair<int, int>{100, 7}, {13, 12}, {512, 3}, {9, 1}}) {
    std::vector<float> src(std::size_t(size.first * size.first), 0.37f), dst(std::size_t(size.second * size.second));
    resampleChannel(src.data(), size.first, size.first, dst.data(), size.second, size.second);
    for (float v : dst) EXPECT_NEAR(v, 0.37f, 1e-6f) << size.first << " -> " << size.second;
  }
}

// Halving a ramp: each target averages the pair under it, so the two
// halves mirror each other about the ramp's mean (a filter narrower than a
// target pixel picks single source values instead: 2 and 4).
TEST(Resample, HalvingWeighsBothHalvesAlike) {
  const float row[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  float out[2];
  resampleChannel(row, 4, 1, out, 2, 1);
  EXPECT_NEAR(out[0] + out[1], 5.0f, 1e-5f);
  EXPECT_GT(out[0], 1.0f);
  EXPECT_LT(out[0], 2.0f);
}

TEST(Resample, ThreeToTwoReadsItsTaps) {
  const float row[3] = {1.0f, 10.0f, 100.0f};
  float out[2];
  resampleChannel(row, 3, 1, out, 2, 1);
  const float* t = lanczosTable();
  // Target 0: centre 0.75, source centres 0.5, 1.5, 2.5, c = 1.5.
  const float w0 = t[166], w1 = t[500], w2 = t[1166];
  EXPECT_FLOAT_EQ(out[0], (w0 * 1.0f + w1 * 10.0f + w2 * 100.0f) * (1.0f / (w0 + w1 + w2)));
}

// A glare kernel of 512 brought to a few hundred pixels: detail finer than
// the target can hold (fringes of a diffraction pattern) must not come
// through as beads, and a narrow peak at the source's centre must stay the
// brightest value with its neighbours falling off on both sides.
struct Shrink {
  const char* name;
  int target;
};

void PrintTo(const Shrink& s, std::ostream* os) { *os << s.name; }

class ResampleShrink : public ::testing::TestWithParam<Shrink> {};

TEST_P(ResampleShrink, FringesFinerThanATargetPixelAreRemoved) {
  const int n = 512, m = GetParam().target;
  const float c = float(n) / float(m);
  // A period of 1.5 source pixels per target Nyquist half-period and more:
  // well above what the target can show.
  const double period = double(c) * 1.2;
  std::vector<float> src(static_cast<std::size_t>(n)), dst(static_cast<std::size_t>(m));
  for (int i = 0; i < n; ++i) src[std::size_t(i)] = float(1.0 + std::cos(2.0 * 3.141592653589793 * (i + 0.5) / period));
  resampleChannel(src.data(), n, 1, dst.data(), m, 1);
  float lo = 1e9f, hi = -1e9f;
  for (int j = 4; j < m - 4; ++j) {
    lo = std::min(lo, dst[std::size_t(j)]);
    hi = std::max(hi, dst[std::size_t(j)]);
  }
  EXPECT_LT(hi - lo, 0.25f) << "fringes left with a swing of " << hi - lo;
}

TEST_P(ResampleShrink, ANarrowPeakKeepsItsCentreBrightest) {
  const int n = 512, m = GetParam().target;
  std::vector<float> src(static_cast<std::size_t>(n), 0.0f), dst(static_cast<std::size_t>(m));
  for (int i = 250; i <= 262; ++i) src[std::size_t(i)] = float(std::exp(-0.5 * (i - 256) * (i - 256) / 1.5));
  resampleChannel(src.data(), n, 1, dst.data(), m, 1);
  const int centre = int(256.5f * float(m) / float(n));
  const auto peak = std::max_element(dst.begin(), dst.end()) - dst.begin();
  EXPECT_LE(std::abs(int(peak) - centre), 1) << "peak at " << peak << ", source centre at target " << centre;
  EXPECT_GT(dst[std::size_t(peak)], 0.0f);
  for (int d = 1; d < 2; ++d) {
    EXPECT_LE(dst[std::size_t(peak + d)], dst[std::size_t(peak + d - 1)]) << d;
    EXPECT_LE(dst[std::size_t(peak - d)], dst[std::size_t(peak - d + 1)]) << d;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ResampleShrink,
                         ::testing::Values(Shrink{"to192", 192}, Shrink{"to128", 128}, Shrink{"to300", 300},
                                           Shrink{"to64", 64}),
                         [](const ::testing::TestParamInfo<Shrink>& i) { return std::string(i.param.name); });

TEST(Resample, ZeroSizesWriteNothing) {
  const float src[4] = {1, 2, 3, 4};
  float dst[4] = {-1, -1, -1, -1};
  resampleChannel(src, 2, 2, dst, 0, 2);
  resampleChannel(src, 2, 2, dst, 2, 0);
  resampleChannel(src, 0, 2, dst, 2, 2);
  for (float v : dst) EXPECT_EQ(v, -1.0f);
}

}  // namespace
