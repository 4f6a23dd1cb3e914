// Resampling: the filter table, copies, linear growth, constants kept,
// halving, the taps of 3 -> 2, zero sizes and colour images.
#include <gtest/gtest.h>

#include <cmath>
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

TEST(Resample, HalvingKeepsEveryOtherValue) {
  const float row[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  float out[2];
  resampleChannel(row, 4, 1, out, 2, 1);
  EXPECT_NEAR(out[0], 2.0f, 1e-5f);
  EXPECT_NEAR(out[1], 4.0f, 1e-5f);
}

TEST(Resample, ThreeToTwoReadsItsTaps) {
  const float row[3] = {1.0f, 10.0f, 100.0f};
  float out[2];
  resampleChannel(row, 3, 1, out, 2, 1);
  const float* t = lanczosTable();
  // Target 0: t = 0.75, taps 0, 1, 2 at u = 1.0, 0.333, 1.667.
  const float w0 = t[1000], w1 = t[333], w2 = t[1666];
  EXPECT_FLOAT_EQ(out[0], (w0 * 1.0f + w1 * 10.0f + w2 * 100.0f) * (1.0f / (w0 + w1 + w2)));
}

TEST(Resample, ZeroSizesWriteNothing) {
  const float src[4] = {1, 2, 3, 4};
  float dst[4] = {-1, -1, -1, -1};
  resampleChannel(src, 2, 2, dst, 0, 2);
  resampleChannel(src, 2, 2, dst, 2, 0);
  resampleChannel(src, 0, 2, dst, 2, 2);
  for (float v : dst) EXPECT_EQ(v, -1.0f);
}

}  // namespace
