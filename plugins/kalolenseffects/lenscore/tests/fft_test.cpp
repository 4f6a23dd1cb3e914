// kalo-test: threads FFT
// The FFT engine: sizes, the transforms of a delta and a constant, the
// round trip, agreement with FFTW on random data in both directions, the
// product and the separation of packed pairs (their 4 x 4 case, whose
// threaded part is one row), and the same result with and without a pool.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kutils/threadmanager.h"
#include "lenscore/fft.h"

namespace {

using namespace KaloLens;

// GoogleTest builds a new fixture for each test, so no test shares its threads with another.
struct PoolFixture : ::testing::Test {
  KUtils::ThreadManager* pool = KUtils::newThreadManager();
  ~PoolFixture() override { KUtils::deleteThreadManager(pool); }
};
using FFT = PoolFixture;

// The seed is given by the caller, so a failing run can be repeated with the same data.
std::vector<Complex> randomArray(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<Complex> a(std::size_t(w) * std::size_t(h));
  for (auto& c : a) c = Complex(u(rng), u(rng));
  return a;
}

// max |a - b| over max |b|.
double relativeError(const std::vector<Complex>& a, const std::vector<Complex>& b) {
  // The error is measured against the largest element of b, not element by element, so values near
  // zero do not inflate it. An all-zero b would make the quotient meaningless.
  double diff = 0.0, scale = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = std::max(diff, double(std::hypot(a[i].re - b[i].re, a[i].im - b[i].im)));
    scale = std::max(scale, double(std::hypot(b[i].re, b[i].im)));
  }
  return diff / scale;
}

// Exact powers of two are kept, others go up to the next one, and nothing is below 4, even for
// zero or negative input.
TEST(FFTSize, NextSize) {
  const int cases[][2] = {{-5, 4}, {0, 4}, {1, 4}, {3, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 16}, {1025, 2048}, {2048, 2048}};
  for (const auto& c : cases) EXPECT_EQ(nextFFTSize(c[0]), c[1]) << c[0];
}

// The bad length appears on either axis, so both have to be checked. A refusal is reported by the
// return value, as is a null array, and 4 x 16 shows that the axes may differ.
TEST_F(FFT, RefusesSizesThatAreNoPowerOfTwoOfAtLeastFour) {
  std::vector<Complex> a(64);
  const int sizes[][2] = {{2, 4}, {4, 2}, {6, 4}, {4, 12}, {0, 4}, {1, 1}, {-4, 4}};
  for (const auto& s : sizes) EXPECT_FALSE(fft2D(a.data(), s[0], s[1], 1, pool)) << s[0] << " x " << s[1];
  EXPECT_TRUE(fft2D(a.data(), 4, 16, 1, pool));
  EXPECT_FALSE(fft2D(nullptr, 4, 4, 1, pool));
}

// Pins down where the scale factor sits. The forward transform divides by n, so a delta becomes 1
// / 128 everywhere; the inverse adds no factor, and 128 such terms sum to 1 again. The convolution
// code depends on this split.
TEST_F(FFT, DeltaAndConstant) {
  const int w = 16, h = 8, n = w * h;
  std::vector<Complex> a(static_cast<std::size_t>(n));
  a[0] = Complex(1.0f, 0.0f);
  ASSERT_TRUE(fft2D(a.data(), w, h, 1, pool));
  for (const Complex& c : a) {
    EXPECT_FLOAT_EQ(c.re, 1.0f / n);
    EXPECT_NEAR(c.im, 0.0f, 1e-9f);
  }
  ASSERT_TRUE(fft2D(a.data(), w, h, -1, pool));
  EXPECT_NEAR(a[0].re, 1.0f, 1e-6f);
  for (std::size_t i = 1; i < a.size(); ++i) {
    EXPECT_NEAR(a[i].re, 0.0f, 1e-6f) << i;
    EXPECT_NEAR(a[i].im, 0.0f, 1e-6f) << i;
  }
  // With the division in the forward direction, element 0 is the mean of the input, here the
  // constant itself, and the other elements cancel.
  std::vector<Complex> c(std::size_t(n), Complex(2.5f, -1.0f));
  ASSERT_TRUE(fft2D(c.data(), w, h, 1, pool));
  EXPECT_NEAR(c[0].re, 2.5f, 1e-6f);
  EXPECT_NEAR(c[0].im, -1.0f, 1e-6f);
  for (std::size_t i = 1; i < c.size(); ++i) EXPECT_LT(std::hypot(c[i].re, c[i].im), 1e-6f) << i;
}

// At frequency k the terms are exp(2 pi i x (k + 1) / 8), which all equal 1 only for k = 7. The 32
// ones divided by n = 32 give 1. A forward transform with the negative exponent would put the peak
// at element 1 instead.
TEST_F(FFT, ForwardUsesThePositiveExponent) {
  // A single cosine-free tone: the forward transform of exp(+2 pi i x / w)
  // lands at frequency -1 under +2 pi i (the exponents cancel at w - 1).
  const int w = 8, h = 4;
  std::vector<Complex> a(std::size_t(w * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double t = 2.0 * M_PI * x / w;
      a[std::size_t(y * w + x)] = Complex(float(std::cos(t)), float(std::sin(t)));
    }
  ASSERT_TRUE(fft2D(a.data(), w, h, 1, pool));
  EXPECT_NEAR(a[std::size_t(w - 1)].re, 1.0f, 1e-6f);
  EXPECT_LT(std::hypot(a[1].re, a[1].im), 1e-6f);
}

// Width and height differ so that an exchange of the axes would show up.
TEST_F(FFT, AgreesWithFFTW) {
  const int w = 256, h = 128, n = w * h;
  for (int direction : {1, -1}) {
    SCOPED_TRACE(direction);
    std::vector<Complex> ours = randomArray(w, h, 7u + unsigned(direction + 1));
    std::vector<Complex> theirs = ours;
    ASSERT_TRUE(fft2D(ours.data(), w, h, direction, pool));
    // The cast needs Complex to be two floats, real part first, as fftwf_complex is. The height is
    // passed first because FFTW counts the fastest running dimension last. FFTW_ESTIMATE plans
    // without touching the array, so the data may be filled in beforehand.
    auto* io = reinterpret_cast<fftwf_complex*>(theirs.data());
    // FFTW's sign: its backward transform has the exponent +i.
    fftwf_plan plan = fftwf_plan_dft_2d(h, w, io, io, direction == 1 ? FFTW_BACKWARD : FFTW_FORWARD, FFTW_ESTIMATE);
    fftwf_execute(plan);
    fftwf_destroy_plan(plan);
    // FFTW does not scale in either direction, so its result is divided by n only where fft2D does
    // the same.
    if (direction == 1)
      for (auto& c : theirs) c = Complex(c.re / float(n), c.im / float(n));
    EXPECT_LT(relativeError(ours, theirs), 1e-5);
  }
}

// 2048 is 2 to the power 11, hence the eleven stages along a row. No rescaling is needed after the
// round trip, since the forward pass already divided by n. The bound is looser than for the
// smaller transform because rounding errors build up with length.
TEST_F(FFT, LargeRoundTrip) {
  const int w = 2048, h = 16;
  const std::vector<Complex> start = randomArray(w, h, 3u);
  std::vector<Complex> a = start;
  ASSERT_TRUE(fft2D(a.data(), w, h, 1, pool));
  ASSERT_TRUE(fft2D(a.data(), w, h, -1, pool));
  // Eleven stages of single-precision twiddle recurrence.
  EXPECT_LT(relativeError(a, start), 3e-5);
}

// Compared for exact equality on purpose: sharing out the rows may not change any arithmetic, only
// who does it. A null pool makes the calling thread do all the work.
TEST_F(FFT, PoolAndCallingThreadGiveTheSameBits) {
  const int w = 64, h = 32;
  std::vector<Complex> a = randomArray(w, h, 11u), b = a;
  ASSERT_TRUE(fft2D(a.data(), w, h, 1, pool));
  ASSERT_TRUE(fft2D(b.data(), w, h, 1, nullptr));
  convolvePacked(a.data(), w * h, w, h, pool);
  convolvePacked(b.data(), w * h, w, h, nullptr);
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].re, b[i].re) << i;
    ASSERT_EQ(a[i].im, b[i].im) << i;
  }
}

// a (x) b by direct circular sums.
std::vector<double> circular(const std::vector<float>& a, const std::vector<float>& b, int w, int h) {
  // A slow reference that uses none of the transform code and sums in double. Adding the size
  // before the modulo keeps the index from going negative: for w = 4, x = 1 and u = 3 it gives 2.
  std::vector<double> out(a.size(), 0.0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int v = 0; v < h; ++v)
        for (int u = 0; u < w; ++u)
          out[std::size_t(y * w + x)] +=
              double(a[std::size_t(v * w + u)]) * b[std::size_t(((y - v + h) % h) * w + (x - u + w) % w)];
  return out;
}

// Multiplies the result by n before comparing, because both spectra carry a factor 1 / n and the
// inverse removes only one of them.
TEST_F(FFT, PackedProductIsTheCircularConvolution) {
  for (const auto& size : {std::pair<int, int>{4, 4}, {8, 4}, {16, 8}}) {
    const int w = size.first, h = size.second, n = w * h;
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    std::mt19937 rng(static_cast<unsigned>(n));
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> a(static_cast<std::size_t>(n)), b(static_cast<std::size_t>(n));
    for (auto& v : a) v = u(rng);
    for (auto& v : b) v = u(rng);
    std::vector<Complex> packed(static_cast<std::size_t>(n));
    // Two real planes can share one complex array, as the symmetry of real spectra lets
    // convolvePacked tell them apart after a single transform.
    for (int i = 0; i < n; ++i) packed[std::size_t(i)] = Complex(a[std::size_t(i)], b[std::size_t(i)]);
    ASSERT_TRUE(fft2D(packed.data(), w, h, 1, pool));
    convolvePacked(packed.data(), n, w, h, pool);
    ASSERT_TRUE(fft2D(packed.data(), w, h, -1, pool));
    const std::vector<double> want = circular(a, b, w, h);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(packed[std::size_t(i)].re * n, want[std::size_t(i)], 1e-4) << i;
  }
}

// Shows why kernels are scaled to sum to n: the values 32, 16, 8 and 8 come back as 0.5, 0.25,
// 0.125 and 0.125, which add up to 1, so a point of light is spread without gaining or losing
// brightness.
TEST_F(FFT, DeltaConvolvedWithAKernelGivesTheKernelOverN) {
  const int w = 8, h = 8, n = w * h;
  std::vector<Complex> packed(static_cast<std::size_t>(n));
  packed[0].re = 1.0f;
  // A kernel summing to N at a few positions.
  const int spots[] = {0, 1, 9, 63};
  const float values[] = {32.0f, 16.0f, 8.0f, 8.0f};
  for (int i = 0; i < 4; ++i) packed[std::size_t(spots[i])].im = values[i];
  ASSERT_TRUE(fft2D(packed.data(), w, h, 1, pool));
  convolvePacked(packed.data(), n, w, h, pool);
  ASSERT_TRUE(fft2D(packed.data(), w, h, -1, pool));
  std::vector<float> want(std::size_t(n), 0.0f);
  for (int i = 0; i < 4; ++i) want[std::size_t(spots[i])] = values[i] / n;
  for (int i = 0; i < n; ++i) EXPECT_NEAR(packed[std::size_t(i)].re, want[std::size_t(i)], 1e-6f) << i;
}

// The first plane's spectrum stays in the packed array and the second plane's goes to the other
// one.
TEST_F(FFT, SeparationGivesBothPlanesBack) {
  for (const auto& size : {std::pair<int, int>{4, 4}, {32, 16}}) {
    const int w = size.first, h = size.second, n = w * h;
    std::mt19937 rng(5u);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    std::vector<float> a(static_cast<std::size_t>(n)), b(static_cast<std::size_t>(n));
    std::vector<Complex> packed(static_cast<std::size_t>(n)), second(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      a[std::size_t(i)] = u(rng);
      b[std::size_t(i)] = u(rng);
      packed[std::size_t(i)] = Complex(a[std::size_t(i)], b[std::size_t(i)]);
    }
    ASSERT_TRUE(fft2D(packed.data(), w, h, 1, pool));
    separatePacked(packed.data(), second.data(), n, w, h, pool);
    ASSERT_TRUE(fft2D(packed.data(), w, h, -1, pool));
    ASSERT_TRUE(fft2D(second.data(), w, h, -1, pool));
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(packed[std::size_t(i)].re, a[std::size_t(i)], 1e-5f) << i;
      EXPECT_NEAR(second[std::size_t(i)].re, b[std::size_t(i)], 1e-5f) << i;
      // Both planes were real, so any part of one left in the other would appear here as an
      // imaginary remainder.
      EXPECT_NEAR(packed[std::size_t(i)].im, 0.0f, 1e-5f) << i;
      EXPECT_NEAR(second[std::size_t(i)].im, 0.0f, 1e-5f) << i;
    }
  }
}

// The product is (3 + 8) + (-4 + 6)i = 11 + 2i, and norm2 is the squared length 9 + 16 = 25,
// without a root.
TEST(FFTComplex, Arithmetic) {
  const Complex a(1.0f, 2.0f), b(3.0f, -4.0f);
  const Complex p = a * b, s = a + b;
  EXPECT_EQ(p.re, 11.0f);
  EXPECT_EQ(p.im, 2.0f);
  EXPECT_EQ(s.re, 4.0f);
  EXPECT_EQ(s.im, -2.0f);
  EXPECT_EQ(b.norm2(), 25.0f);
  const Complex zero;
  EXPECT_EQ(zero.re, 0.0f);
  EXPECT_EQ(zero.im, 0.0f);
}

}  // namespace
