// kalo-test: threads ScanSpectrum
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "scanned/spectrum.h"
#include "threadpool.h"

using namespace MatScanned;

namespace {
std::vector<Complex> randomData(int n, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<Complex> v(static_cast<std::size_t>(n));
  for (auto& c : v) c = Complex{u(g), u(g)};
  return v;
}
}  // namespace

TEST(ScanSpectrum, LineMatchesFFTWAndInverts) {
  for (int m : {0, 1, 3, 6, 10}) {
    const int n = 1 << m;
    const auto in = randomData(n, 7 + m);
    std::vector<Complex> ours = in;
    transformLine(ours.data(), m, 1);
    fftw_complex* a = fftw_alloc_complex(std::size_t(n));
    fftw_complex* b = fftw_alloc_complex(std::size_t(n));
    for (int i = 0; i < n; i++) {
      a[i][0] = in[i].re;
      a[i][1] = in[i].im;
    }
    fftw_plan p = fftw_plan_dft_1d(n, a, b, FFTW_BACKWARD, FFTW_ESTIMATE);
    fftw_execute(p);
    for (int i = 0; i < n; i++) {
      EXPECT_NEAR(ours[i].re, b[i][0] / n, 1e-5) << n << " " << i;
      EXPECT_NEAR(ours[i].im, b[i][1] / n, 1e-5) << n << " " << i;
    }
    fftw_destroy_plan(p);
    fftw_free(a);
    fftw_free(b);
    transformLine(ours.data(), m, -1);
    for (int i = 0; i < n; i++) {
      EXPECT_NEAR(ours[i].re, in[i].re, 1e-5);
      EXPECT_NEAR(ours[i].im, in[i].im, 1e-5);
    }
  }
}

TEST(ScanSpectrum, TwoDimensionsOnThePool) {
  // A 64 x 32 grid: the forward transform equals FFTW's backward one over
  // both dimensions scaled by 1/n, and the inverse returns the input.
  const int W = 64, H = 32;
  const auto in = randomData(W * H, 11);
  CplxSpectrum<2> s;
  const int sizes[2] = {W, H};
  ASSERT_EQ(s.setup(nullptr, sizes, 1), W * H);
  std::copy(in.begin(), in.end(), s.elements);
  s.transformAll(1);
  fftw_complex* a = fftw_alloc_complex(std::size_t(W * H));
  fftw_complex* b = fftw_alloc_complex(std::size_t(W * H));
  for (int i = 0; i < W * H; i++) {
    a[i][0] = in[i].re;
    a[i][1] = in[i].im;
  }
  fftw_plan p = fftw_plan_dft_2d(H, W, a, b, FFTW_BACKWARD, FFTW_ESTIMATE);
  fftw_execute(p);
  for (int i = 0; i < W * H; i++) {
    ASSERT_NEAR(s.elements[i].re, b[i][0] / (W * H), 1e-5) << i;
    ASSERT_NEAR(s.elements[i].im, b[i][1] / (W * H), 1e-5) << i;
  }
  fftw_destroy_plan(p);
  fftw_free(a);
  fftw_free(b);
  s.transformAll(-1);
  for (int i = 0; i < W * H; i++) {
    ASSERT_NEAR(s.elements[i].re, in[i].re, 1e-5);
    ASSERT_NEAR(s.elements[i].im, in[i].im, 1e-5);
  }
}

TEST(ScanSpectrum, SetupRoundsAndRefuses) {
  CplxSpectrum<2> s;
  const int odd[2] = {5, 1};
  EXPECT_EQ(s.setup(nullptr, odd, 1), 8);
  EXPECT_EQ(s.sizes[0], 8);
  EXPECT_EQ(s.logSizes[0], 3);
  EXPECT_EQ(s.sizes[1], 1);
  EXPECT_EQ(s.strides[1], 8);
  CplxSpectrum<2> t;
  const int zero[2] = {0, 4}, huge[2] = {4, 1 << 30};
  EXPECT_EQ(t.setup(nullptr, zero, 1), 0);
  EXPECT_EQ(t.setup(nullptr, huge, 1), 0);
  // With values: the real parts, transformed.
  CplxSpectrum<2> v;
  const float values[8] = {1, 9, 1, 9, 1, 9, 1, 9};
  const int four[2] = {4, 1};
  ASSERT_EQ(v.setup(values, four, 2), 4);
  EXPECT_FLOAT_EQ(v.elements[0].re, 1.0f);
  EXPECT_NEAR(v.magnitude(1), 0.0f, 1e-6);
  EXPECT_FLOAT_EQ(v.frequencyAt(3, 0), 0.25f);
}

TEST(ScanSpectrum, NoiseSynthesis) {
  DataHolder h;
  h.spectrumCurve.append(Complex{2.0f, 5.0f});
  h.spectrumCurve.append(Complex{0.2f, 1.0f});
  h.spectrumCurve.append(Complex{0.8f, 2.0f});
  synthesizeNoise(h);
  ASSERT_EQ(h.noiseField.width, 1024);
  ASSERT_TRUE(h.noiseField.data);
  double sum = 0.0, energy = 0.0;
  for (int i = 0; i < 1024 * 1024; i++) {
    sum += h.noiseField.data[i].re;
    energy += double(h.noiseField.data[i].re) * h.noiseField.data[i].re;
  }
  EXPECT_GT(energy, 0.0);
  // The field's own values, pinned: another seed, amplitude, phase draw or
  // transform direction moves them all.
  struct Sample {
    int index;
    float re, im;
  } pinned[] = {
      {0, -0.00133903697f, -0.000630287919f},     {1, -0.00271612033f, 0.000767229474f},
      {1025, -0.00118843699f, 0.00156392949f},    {524800, -1.14551513e-05f, -0.00210648379f},
      {1048575, 0.00135890231f, 0.000602475018f},
  };
  for (const Sample& p : pinned) {
    EXPECT_NEAR(h.noiseField.data[p.index].re, p.re, 2e-9) << p.index;
    EXPECT_NEAR(h.noiseField.data[p.index].im, p.im, 2e-9) << p.index;
  }
  // The spectrum behind it, taken back by the forward transform. Element
  // (x, y) at frequency f has the wavelength l = 10 * 0.0066 / f (mm), the
  // curve's value v there (linear between its points) and the amplitude
  // 0.001 / 1024 * v / l; worked out by hand:
  CplxSpectrum<2> back;
  const int sizes[2] = {1024, 1024};
  ASSERT_EQ(back.setup(nullptr, sizes, 1), 1024 * 1024);
  std::memcpy(static_cast<void*>(back.elements), h.noiseField.data, 1024 * 1024 * sizeof(Complex));
  back.transformAll(1);
  struct Amplitude {
    int x, y;
    double a;
  } amplitudes[] = {
      {102, 0, 2.6101777e-6},                          // f = 0.0996, l = 0.6626 between 0.2 and 0.8: v = 1.7710
      {0, 102, 2.6101777e-6}, {50, 60, 2.4414062e-6},  // f = 0.0763, l = 0.8653 between 0.8 and 2: v = 2.1633
      {34, 0, 2.4414062e-6},                           // the lowest frequency whose l is below 2
      {33, 0, 0.0},                                    // l = 2.048: beyond the curve
      {400, 0, 0.0},                                   // l = 0.169: before it
  };
  for (const Amplitude& a : amplitudes) EXPECT_NEAR(back.magnitude(a.y * 1024 + a.x), a.a, 2e-11) << a.x << "," << a.y;
  // The phases of the first elements drawn, in row order from (34, 0):
  // 6.283185 times the generator's values from seed 345346.
  const double phases[] = {5.4065130, 1.7305420, 6.0759555, 2.3869290};
  for (int k = 0; k < 4; k++) {
    const Complex e = back.elements[34 + k];
    double phi = std::atan2(double(e.im), double(e.re));
    if (phi < 0.0) phi += 2.0 * 3.14159265358979;
    EXPECT_NEAR(phi, phases[k], 2e-5) << k;
  }
  // The zero frequency stays zero: the field has zero mean.
  EXPECT_NEAR(sum / (1024.0 * 1024.0), 0.0, 1e-9);
  // The same curve and spacing always give the same field.
  DataHolder g;
  g.spectrumCurve.append(Complex{0.2f, 1.0f});
  g.spectrumCurve.append(Complex{2.0f, 5.0f});
  g.spectrumCurve.append(Complex{0.8f, 2.0f});
  synthesizeNoise(g);
  EXPECT_EQ(std::memcmp(g.noiseField.data, h.noiseField.data, 1024 * 1024 * sizeof(Complex)), 0);
  // A curve of one point, or one that covers no wavelength of the field,
  // gives zeros; no curve clears the field.
  for (auto curve : {std::vector<Complex>{{1.0f, 1.0f}}, std::vector<Complex>{{1e6f, 1.0f}, {2e6f, 1.0f}}}) {
    DataHolder z;
    for (auto c : curve) z.spectrumCurve.append(c);
    synthesizeNoise(z);
    ASSERT_TRUE(z.noiseField.data);
    for (int i = 0; i < 1024 * 1024; i++) ASSERT_EQ(z.noiseField.data[i].re, 0.0f);
  }
  h.spectrumCurve.setCount(0);
  synthesizeNoise(h);
  EXPECT_EQ(h.noiseField.data, nullptr);
}
