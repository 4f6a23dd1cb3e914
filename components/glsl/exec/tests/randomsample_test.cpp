/*
 * Checks the random numbers offered to shaders: when their state is set up, that the texture route
 * and the native route agree, and that the values are evenly spread. A ShaderRun stands for one
 * shader call at a pixel and sample. The first draw fills the sample words in its record from the
 * context, and later draws reuse them until sampleStateReady is cleared.
 */
#include "glslexec/randomsample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "glsl_doubles.h"
#include "materials_testing.h"

using KaloMaterialsTesting::TestContext;

namespace {

// The record points at this object's own context, so an instance has to stay where it was built; a
// copy would still refer to the first one's context.
struct ShaderRun {
  TestContext rc;
  KUtils::ShaderCallRecord rec;
  ShaderRun(int pixelX = 3, int sample = 2) {
    rc.pixelX = pixelX;
    rc.setSampleIndex(sample, 8);
    rec.context = &rc;
  }
};

// Pearson's statistic of counts against a uniform expectation.
double chiSquare(const std::vector<int>& counts, double expected) {
  double x = 0;
  // With 256 expected, a bin holding 240 adds (-16) * (-16) / 256 = 1 to the sum.
  for (int c : counts) x += (c - expected) * (c - expected) / expected;
  return x;
}

}  // namespace

TEST(RandomSample, StateIsSetUpOncePerRun) {
  ShaderRun r;
  float a[4], b[4];
  KUtils::builtins::randomSample(r.rec, 0, 16, a);
  EXPECT_EQ(r.rec.sampleStateReady, 1);
  EXPECT_EQ(KUtils::builtins::sampleWord(r.rec, 6), KUtils::kRandomSamplePattern);
  // Sample 2 with a count of 16 gives 32, the first point of this sample's own range of 16.
  EXPECT_EQ(KUtils::builtins::sampleWord(r.rec, 0), 2u * 16u) << "pixel sample index times the count";
  const std::uint32_t w0 = KUtils::builtins::sampleWord(r.rec, 0);
  r.rc.setSampleIndex(5, 8);  // a changed context does not set the state up again in this run
  KUtils::builtins::randomSample(r.rec, 7, 16, b);
  // The first word still derives from sample 2, although the context now says 5; the draw index
  // goes into word 1.
  EXPECT_EQ(KUtils::builtins::sampleWord(r.rec, 0), w0);
  EXPECT_EQ(KUtils::builtins::sampleWord(r.rec, 1), 7u);
  EXPECT_NE(a[0], b[0]);
  EXPECT_EQ(a[3], 1.0f);
  // A new run (flag cleared by the backend) starts again.
  r.rec.sampleStateReady = 0;
  KUtils::builtins::randomSample(r.rec, 7, 16, b);
  // With the flag cleared the context is read again, so the base moves to 5 * 16 = 80.
  EXPECT_EQ(KUtils::builtins::sampleWord(r.rec, 0), 5u * 16u);
}

TEST(RandomSample, TextureModeThreeAndTheNativeGiveTheSameNumbers) {
  // Two separate runs with equal pixel and sample, so each route sets up its own state from the
  // same input.
  ShaderRun r, s;
  KaloMaterialsTesting::TestTexmap map;
  const float coords[3] = {0.7f, 0.1f, 4.9f};
  float result[4];
  KUtils::GlvmTextureRequest q{};
  q.result = result;
  q.sampler = &map;
  q.coords = coords;
  q.mode = 3;
  q.aux = 32;
  q.record = &r.rec;
  max_callback_Texture(&q);
  EXPECT_EQ(map.evalCalls, 0) << "random numbers, not a look-up";
  const GlslNativeVec4 v = max_callback_kl_randomSample(4, 32, &s.rec);
  EXPECT_EQ(result[0], v.x) << "index 4.9 truncates to 4";
  EXPECT_EQ(result[1], v.y);
  EXPECT_EQ(result[2], v.z);
  EXPECT_EQ(result[3], 1.0f);
}

TEST(RandomSample, EachDimensionIsUniformAndPairsFillTheSquare) {
  constexpr int kN = 4096, kBins = 16;
  for (int pixel : {0, 17, 1000}) {
    ShaderRun r(pixel, 0);
    std::vector<std::vector<int>> bins(3, std::vector<int>(kBins, 0));
    std::vector<int> square(kBins * kBins, 0);
    for (int i = 0; i < kN; ++i) {
      float v[4];
      KUtils::builtins::randomSample(r.rec, i, kN, v);
      for (int d = 0; d < 3; ++d) {
        // These two bounds also protect the indexing below: a value of 1.0 would give bin 16, one
        // past the end.
        ASSERT_GE(v[d], 0.0f);
        ASSERT_LT(v[d], 1.0f);
        bins[d][int(v[d] * kBins)]++;
      }
      // Row and column of a 16 by 16 grid: the pair (0.5, 0.25) falls into cell 8 * 16 + 4 = 132.
      // On average 4096 / 256 = 16 points land in a cell, against 256 in a bin of one dimension.
      square[int(v[0] * kBins) * kBins + int(v[1] * kBins)]++;
    }
    // 15 degrees of freedom: 37.7 is the 0.999 quantile; a quasi-random
    // sequence sits far below it.
    for (int d = 0; d < 3; ++d) EXPECT_LT(chiSquare(bins[d], kN / kBins), 37.7) << "dimension " << d;
    // 255 degrees of freedom: 330.5 is the 0.999 quantile.
    EXPECT_LT(chiSquare(square, double(kN) / (kBins * kBins)), 330.5) << "pixel " << pixel;
  }
  // Different points do not share their numbers.
  ShaderRun a(1, 0), b(2, 0);
  const GlslNativeVec4 va = max_callback_kl_randomSample(0, 1, &a.rec);
  const GlslNativeVec4 vb = max_callback_kl_randomSample(0, 1, &b.rec);
  EXPECT_NE(va.x, vb.x);
}
