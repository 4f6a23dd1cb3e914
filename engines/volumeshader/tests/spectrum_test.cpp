// kalo-test: threads SpectrumThreads
// The cosine spectrum: the transform against FFTW's REDFT10 and a direct
// DFT, the round trip's two-tap mean, the low-pass filter and the refused
// grids.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "prepassfixture.h"
#include "volumeshader/spectrum.h"

namespace {

std::vector<float> randomGrid(int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> g(static_cast<size_t>(count));
  for (auto& v : g) v = u(rng);
  return g;
}

TEST(ComplexFFT, MatchesTheDirectSumForEverySizeAndSign) {
  for (int m = 0; m <= 7; m++)
    for (int sign : {1, -1}) {
      const int n = 1 << m;
      std::vector<float> re = randomGrid(n, 7u + unsigned(m)), im = randomGrid(n, 99u + unsigned(m));
      std::vector<std::complex<float>> data(static_cast<size_t>(n));
      for (int i = 0; i < n; i++) data[size_t(i)] = {re[size_t(i)], im[size_t(i)]};
      complexFFT(data.data(), m, sign);
      for (int k = 0; k < n; k++) {
        std::complex<double> want = 0;
        for (int j = 0; j < n; j++)
          want += std::complex<double>(re[size_t(j)], im[size_t(j)]) *
                  std::polar(1.0, sign * 2.0 * M_PI * double(j) * double(k) / double(n));
        if (sign == 1) want /= double(n);
        const double tol = 2e-6 * n;
        EXPECT_NEAR(data[size_t(k)].real(), want.real(), tol) << m << " " << sign << " " << k;
        EXPECT_NEAR(data[size_t(k)].imag(), want.imag(), tol) << m << " " << sign << " " << k;
      }
    }
}

TEST(CosSpectrum, ForwardTransformMatchesFftwRedft10UpToItsScale) {
  const int n = 16, size[3] = {n, n, n};
  std::vector<float> grid = randomGrid(n * n * n, 2026u);
  CosSpectrum<3> s;
  s.load(grid.data(), size, 1);
  ASSERT_EQ(s.total, n * n * n);

  std::vector<float> ref(grid);
  // FFTW's arrays are row-major with the last index fastest: (z, y, x).
  fftwf_plan plan =
      fftwf_plan_r2r_3d(n, n, n, ref.data(), ref.data(), FFTW_REDFT10, FFTW_REDFT10, FFTW_REDFT10, FFTW_ESTIMATE);
  fftwf_execute(plan);
  fftwf_destroy_plan(plan);
  // REDFT10 is 2 C_k per axis; the spectrum keeps cos(pi k / 2N) C_k / N.
  std::vector<double> axis(n);
  for (int k = 0; k < n; k++) axis[size_t(k)] = std::cos(M_PI * k / (2.0 * n)) / n / 2.0;
  double peak = 0, worst = 0;
  for (int z = 0; z < n; z++)
    for (int y = 0; y < n; y++)
      for (int x = 0; x < n; x++) {
        const int f = x + y * n + z * n * n;
        const double want = ref[size_t(f)] * axis[size_t(x)] * axis[size_t(y)] * axis[size_t(z)];
        peak = std::max(peak, std::fabs(want));
        worst = std::max(worst, std::fabs(double(s.get(f)) - want));
      }
  EXPECT_GT(peak, 0.01);
  EXPECT_LT(worst, 1e-5);
}

// The unfiltered round trip is the two-tap mean along each axis, the first
// value paired with itself.
std::vector<float> twoTapMean(const std::vector<float>& g, const int n[3]) {
  std::vector<float> out(g);
  const int step[3] = {1, n[0], n[0] * n[1]};
  for (int a = 0; a < 3; a++) {
    std::vector<float> in(out);
    for (int k = 0; k < n[2]; k++)
      for (int j = 0; j < n[1]; j++)
        for (int i = 0; i < n[0]; i++) {
          const int c[3] = {i, j, k};
          const int f = i * step[0] + j * step[1] + k * step[2];
          const int prev = c[a] > 0 ? f - step[a] : f;
          out[size_t(f)] = 0.5f * (in[size_t(f)] + in[size_t(prev)]);
        }
  }
  return out;
}

TEST(CosSpectrum, LoadThenStoreGivesTheTwoTapMeanAndKeepsAConstantGrid) {
  struct Case {
    int n[3];
    int want[3];
  } cases[] = {
      {{8, 8, 8}, {8, 8, 8}}, {{16, 4, 2}, {16, 4, 2}}, {{1, 1, 1}, {1, 1, 1}},
      {{5, 3, 1}, {8, 4, 1}}, {{1, 7, 2}, {1, 8, 2}},   {{33, 1, 1}, {64, 1, 1}},
  };
  for (const Case& c : cases) {
    const int count = c.n[0] * c.n[1] * c.n[2];
    CosSpectrum<3> s;
    // A constant grid comes back as it went in, padded or not... along the
    // loaded cells (the padding lies after them on every axis).
    std::vector<float> flat(size_t(count), 0.75f), back(size_t(count), -9.0f);
    s.load(flat.data(), c.n, 1);
    for (int a = 0; a < 3; a++) EXPECT_EQ(s.sizes[a], c.want[a]);
    EXPECT_EQ(s.total, c.want[0] * c.want[1] * c.want[2]);
    EXPECT_EQ(s.strides[1], c.want[0]);
    EXPECT_EQ(s.strides[2], c.want[0] * c.want[1]);
    s.store(back.data(), c.n, 1);
    for (int i = 0; i < count; i++) ASSERT_NEAR(back[size_t(i)], 0.75f, 2e-6f) << c.n[0] << " " << i;

    // Interleaved in a record of two floats: the other float is untouched.
    std::vector<float> g = randomGrid(count, unsigned(count)), pairs(static_cast<size_t>(2 * count));
    for (int i = 0; i < count; i++) pairs[size_t(2 * i)] = g[size_t(i)], pairs[size_t(2 * i + 1)] = 42.0f;
    s.load(pairs.data(), c.n, 2);
    s.store(pairs.data(), c.n, 2);
    const std::vector<float> want = twoTapMean(g, c.n);
    for (int i = 0; i < count; i++) {
      ASSERT_NEAR(pairs[size_t(2 * i)], want[size_t(i)], 5e-6f) << c.n[0] << "x" << c.n[1] << "x" << c.n[2] << " " << i;
      ASSERT_EQ(pairs[size_t(2 * i + 1)], 42.0f);
    }
  }
}

TEST(CosSpectrum, ASizeOfOneGivesOneCoefficient) {
  const int n[3] = {1, 1, 1};
  float v = 3.5f;
  CosSpectrum<3> s;
  s.load(&v, n, 1);
  EXPECT_EQ(s.total, 1);
  EXPECT_EQ(s.exponents[0] + s.exponents[1] + s.exponents[2], 0);
  EXPECT_NEAR(s.get(0), 3.5f, 1e-6f);
  float out = 0;
  s.store(&out, n, 1);
  EXPECT_NEAR(out, 3.5f, 1e-6f);
}

TEST(CosSpectrum, ANullSourceSizesAndClears) {
  const int n[3] = {3, 4, 5};
  std::vector<float> g = randomGrid(60, 5u), out(60, 1.0f);
  CosSpectrum<3> s;
  s.load(g.data(), n, 1);
  s.load(nullptr, n, 1);
  EXPECT_EQ(s.total, 4 * 4 * 8);
  for (int f = 0; f < s.total; f++) ASSERT_EQ(s.get(f), 0.0f);
  s.store(out.data(), n, 1);
  for (float v : out) ASSERT_EQ(v, 0.0f);
}

TEST(CosSpectrum, LowPassKeepsTheMeanAndShrinksEveryOtherCoefficient) {
  const int n[3] = {6, 4, 3};  // padded to 8 x 4 x 4: the padding filters too
  CosSpectrum<3> s;
  s.load(nullptr, n, 1);
  for (int f = 0; f < s.total; f++) s.set(f, 1.0f);
  for (float r : {2.0f, 0.25f, 40.0f}) {
    for (int f = 0; f < s.total; f++) s.set(f, 1.0f);
    s.lowPass(r);
    EXPECT_EQ(s.get(0), 1.0f);
    const double d = 1.0 / (double(r) * 6.283185);
    for (int f = 1; f < s.total; f++) {
      const int k[3] = {f % 8, (f / 8) % 4, f / 32};
      double p2 = 0;
      for (int a = 0; a < 3; a++) p2 += std::pow(k[a] * 0.5 / s.sizes[a], 2.0);
      const double want = d * d / (p2 + d * d);
      EXPECT_NEAR(s.get(f), want, 1e-6 * want + 1e-9) << r << " " << f;
      EXPECT_LT(s.get(f), 1.0f);
      EXPECT_GT(s.get(f), 0.0f);
    }
  }
  // Higher frequencies shrink more along each axis.
  for (int f = 0; f < s.total; f++) s.set(f, 1.0f);
  s.lowPass(2.0f);
  for (int x = 1; x < 8; x++) EXPECT_LT(s.get(x), s.get(x - 1));
  for (int z = 1; z < 4; z++) EXPECT_LT(s.get(z * 32), s.get((z - 1) * 32));
}

TEST(CosSpectrum, AZeroOrOversizedGridIsRefusedAndStoresNothing) {
  const int good[3] = {4, 4, 4};
  struct Case {
    int n[3];
  } cases[] = {{{0, 4, 4}}, {{4, 0, 4}}, {{4, 4, -3}}, {{1 << 30, 1, 1}}, {{1 << 20, 1 << 20, 1}}};
  for (const Case& c : cases) {
    CosSpectrum<3> s;
    std::vector<float> g(64, 2.0f), out(64, -1.0f);
    s.load(g.data(), good, 1);
    float* before = s.values;
    s.load(g.data(), c.n, 1);
    EXPECT_EQ(s.values, before) << "refused grids allocate nothing";
    s.store(out.data(), c.n, 1);
    s.lowPass(2.0f);
    for (float v : out) ASSERT_EQ(v, -1.0f);
    // The next good load works again.
    s.load(g.data(), good, 1);
    s.store(out.data(), good, 1);
    for (float v : out) ASSERT_NEAR(v, 2.0f, 1e-6f);
  }
  CosSpectrum<3> fresh;
  float out = -1.0f;
  const int one[3] = {1, 1, 1};
  fresh.store(&out, one, 1);
  EXPECT_EQ(out, -1.0f);
}

TEST(CosSpectrum, ModeWordsCarryAxisAndDirection) {
  EXPECT_EQ(Spectrum<3>::modeWord(0, 1), 65536);
  EXPECT_EQ(Spectrum<3>::modeWord(2, -1), 2 - 65536);
  EXPECT_EQ(Spectrum<3>::modeWord(2, -1) >> 16, -1);
  EXPECT_EQ(Spectrum<3>::modeWord(2, -1) & 0xffff, 2);
}

// The transforms by their definition, in double precision, one axis after
// the other: forward c_k = cos(pi k / 2n) / n sum_j x_j cos(pi (2j + 1) k /
// 2n), inverse y_j = c_0 + 2 sum_{k >= 1} c_k cos(pi j k / n). Shapes whose
// lines come in batches of every size, or alone, and job ranges that cut
// batches apart (three jobs).
std::vector<double> directAlongAxes(std::vector<double> g, const int n[3], bool inverse) {
  const int step[3] = {1, n[0], n[0] * n[1]};
  for (int a = 0; a < 3; a++) {
    const int len = n[a];
    std::vector<double> in(g);
    for (size_t f = 0; f < g.size(); f++) {
      const int k = int(f / size_t(step[a])) % len;
      const size_t base = f - size_t(k) * size_t(step[a]);
      double sum = 0.0;
      for (int j = 0; j < len; j++) {
        const double x = in[base + size_t(j) * size_t(step[a])];
        if (inverse)
          sum += (j == 0 ? 1.0 : 2.0) * x * std::cos(M_PI * j * k / len);
        else
          sum += x * std::cos(M_PI * (2 * j + 1) * k / (2.0 * len));
      }
      g[f] = inverse ? sum : sum * std::cos(M_PI * k / (2.0 * len)) / len;
    }
  }
  return g;
}

TEST(CosSpectrum, BothDirectionsMatchTheirDefinitionOnEveryShape) {
  const int shapes[][3] = {{16, 8, 32}, {1, 4, 64}, {128, 1, 2}, {2, 2, 2}, {4, 64, 1}, {32, 16, 8}};
  for (const auto& n : shapes)
    for (const int threads : {1, 3}) {
      SCOPED_TRACE(::testing::Message() << n[0] << "x" << n[1] << "x" << n[2] << " jobs " << threads);
      const int count = n[0] * n[1] * n[2];
      const std::vector<float> g = randomGrid(count, unsigned(count + threads));
      CosSpectrum<3> s;
      s.threads = threads;
      s.load(g.data(), n, 1);
      const std::vector<double> want = directAlongAxes(std::vector<double>(g.begin(), g.end()), n, false);
      double worst = 0.0, peak = 0.0;
      for (int f = 0; f < count; f++) {
        worst = std::max(worst, std::fabs(double(s.get(f)) - want[size_t(f)]));
        peak = std::max(peak, std::fabs(want[size_t(f)]));
      }
      EXPECT_LT(worst, 2e-6 * (peak > 1.0 ? peak : 1.0));
      // The inverse of coefficients set at random.
      const std::vector<float> c = randomGrid(count, unsigned(3 * count + threads));
      for (int f = 0; f < count; f++) s.set(f, c[size_t(f)]);
      std::vector<float> back(static_cast<size_t>(count));
      s.store(back.data(), n, 1);
      const std::vector<double> wantBack = directAlongAxes(std::vector<double>(c.begin(), c.end()), n, true);
      worst = peak = 0.0;
      for (int f = 0; f < count; f++) {
        worst = std::max(worst, std::fabs(double(back[size_t(f)]) - wantBack[size_t(f)]));
        peak = std::max(peak, std::fabs(wantBack[size_t(f)]));
      }
      EXPECT_GT(peak, 1.0);
      EXPECT_LT(worst, 2e-6 * peak);
    }
}

TEST(SpectrumThreads, ManyJobsAndRepeatedLoadsGiveTheSameBits) {
  // Every job takes whole batches of lines and the scales are applied in
  // one place: the coefficients and the grid stored back do not depend on
  // the job count or on the load before. Shapes whose line counts three
  // jobs cannot split evenly, and lines of every batch size.
  PrepassTest::Pool pool;
  const int shapes[][3] = {{16, 8, 32}, {128, 4, 8}, {2, 64, 16}, {1, 1, 64}};
  for (const auto& n : shapes) {
    SCOPED_TRACE(::testing::Message() << n[0] << "x" << n[1] << "x" << n[2]);
    const std::vector<float> g = randomGrid(n[0] * n[1] * n[2], 11u);
    CosSpectrum<3> one;
    one.threads = 1;
    one.load(g.data(), n, 1);
    const std::vector<float> first(one.values, one.values + one.total);
    std::vector<float> back(g.size());
    one.lowPass(2.0f);
    one.store(back.data(), n, 1);
    for (const int jobs : {3, 8, 1}) {
      CosSpectrum<3> many;
      many.threads = jobs;
      for (int rep = 0; rep < 2; rep++) {
        many.load(g.data(), n, 1);
        ASSERT_EQ(many.total, one.total);
        for (int f = 0; f < many.total; f++) ASSERT_EQ(many.values[f], first[size_t(f)]) << jobs << " jobs, " << f;
      }
      many.lowPass(2.0f);
      std::vector<float> out(g.size());
      many.store(out.data(), n, 1);
      EXPECT_EQ(out, back) << jobs << " jobs";
    }
  }
}

}  // namespace
