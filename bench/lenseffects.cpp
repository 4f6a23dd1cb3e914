// The lens effects beside FFTW: a 2048 x 2048 complex transform forward and
// back on every processor (ours on the suite's worker pool, FFTW's threaded
// plans made with FFTW_MEASURE beforehand), and bloom on a 1920 x 1080
// image (ours: the whole application; FFTW: the same convolution with
// real-to-complex transforms of each channel and the kernel at the padded
// size FFTW takes as it is, then the weighted blend).
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "kutils/numa.h"
#include "kutils/threadmanager.h"
#include "lenscore/fft.h"
#include "lenscore/lensapply.h"
#include "ratios.h"

namespace {

using namespace KaloLens;

constexpr int kSide = 2048;
constexpr int kW = 1920, kH = 1080;

// The fixed seed gives our transform and FFTW the same input.
std::vector<Complex> noise(std::size_t n) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<Complex> a(n);
  for (auto& c : a) c = Complex(u(rng), u(rng));
  return a;
}

void BM_FFT2D_Ours(benchmark::State& state) {
  std::vector<Complex> a = noise(std::size_t(kSide) * kSide);
  KUtils::ThreadManager* pool = KUtils::newThreadManager();
  for (auto _ : state) {
    // Direction 1 is the forward transform and carries the 1/N scale, so the pair returns the data
    // to its starting size and can run in place again and again.
    fft2D(a.data(), kSide, kSide, 1, pool);
    fft2D(a.data(), kSide, kSide, -1, pool);
    benchmark::DoNotOptimize(a.data());
  }
  KUtils::deleteThreadManager(pool);
  state.counters["threads"] = fftThreadCount();
}
BENCHMARK(BM_FFT2D_Ours)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FFT2D_FFTW(benchmark::State& state) {
  // FFTW's threads must be set up before its other calls, and the thread count applies only to
  // plans made after it is set.
  fftwf_init_threads();
  fftwf_plan_with_nthreads(KUtils::getNumProcessors());
  std::vector<Complex> a = noise(std::size_t(kSide) * kSide);
  // The cast relies on Complex being two adjacent floats, real part first, as fftwf_complex is.
  auto* io = reinterpret_cast<fftwf_complex*>(a.data());
  // Planning with FFTW_MEASURE overwrites the array, so the input is kept aside and put back once
  // both plans exist.
  std::vector<Complex> keep = a;
  // FFTW_BACKWARD is +1, the same sign that fft2D is given for its forward step.
  fftwf_plan forward = fftwf_plan_dft_2d(kSide, kSide, io, io, FFTW_BACKWARD, FFTW_MEASURE);
  fftwf_plan inverse = fftwf_plan_dft_2d(kSide, kSide, io, io, FFTW_FORWARD, FFTW_MEASURE);
  a = keep;
  // FFTW does not normalise: without this factor each round trip would multiply the data by
  // 4194304.
  const float scale = 1.0f / float(kSide * kSide);
  for (auto _ : state) {
    fftwf_execute(forward);
    // Our forward transform is scaled by 1/N: so is this one.
    for (auto& c : a) c = Complex(c.re * scale, c.im * scale);
    fftwf_execute(inverse);
    benchmark::DoNotOptimize(a.data());
  }
  fftwf_destroy_plan(forward);
  fftwf_destroy_plan(inverse);
  state.counters["threads"] = KUtils::getNumProcessors();
}
BENCHMARK(BM_FFT2D_FFTW)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// A dim background below 0.2 with up to 40 pixels at 50, since two draws may hit the same place.
// The fixed seed gives both bloom benchmarks the same image.
MemoryBitmapData scene() {
  MemoryBitmapData img(kW, kH);
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> u(0.0f, 0.2f);
  for (float& v : img.rgb) v = u(rng);
  for (int i = 0; i < 40; ++i) {
    float* p = img.at(int(rng() % kW), int(rng() % kH));
    p[0] = p[1] = p[2] = 50.0f;
  }
  return img;
}

LensSettings bloom() {
  LensSettings s;
  s.bloomOn = 1;
  s.bloomWeight = 20.0f;
  s.bloomSize = 20.0f;
  s.bloomShape = 4.0f;
  s.bloomFillEdges = 0;
  return s;
}

void BM_Bloom1080_Ours(benchmark::State& state) {
  const MemoryBitmapData start = scene();
  const LensSettings s = bloom();
  for (auto _ : state) {
    // Bloom works in place, so each iteration needs a fresh copy or it would blur the previous
    // result; the copy is not timed.
    state.PauseTiming();
    MemoryBitmapData img = start;
    state.ResumeTiming();
    applyBloom(img, s, nullptr);
    benchmark::DoNotOptimize(img.rgb.data());
  }
}
BENCHMARK(BM_Bloom1080_Ours)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bloom with FFTW: kernel and channels padded to (W + k) x (H + k),
// real-to-complex forward transforms, products, complex-to-real inverses.
void BM_Bloom1080_FFTW(benchmark::State& state) {
  fftwf_init_threads();
  fftwf_plan_with_nthreads(KUtils::getNumProcessors());
  const MemoryBitmapData start = scene();
  const LensSettings s = bloom();
  // The image sits half a kernel in from the padded edges. The k spare rows and columns stay zero,
  // so the circular convolution cannot carry light from one border to the opposite one. A real
  // transform stores only pw / 2 + 1 columns, as the rest are conjugates: with k = 384, pw is 2304
  // and cw is 1153.
  const int k = bloomKernelSize(kW, s.bloomSize), half = k / 2;
  const int pw = kW + k, ph = kH + k, cw = pw / 2 + 1;
  std::vector<float> real(std::size_t(pw) * ph);
  std::vector<std::complex<float>> kernelSpectrum(std::size_t(cw) * ph), imageSpectrum(kernelSpectrum.size());
  auto* cs = reinterpret_cast<fftwf_complex*>(imageSpectrum.data());
  // Measuring these plans overwrites real and imageSpectrum, which is harmless here because both
  // are filled later, inside the loop.
  fftwf_plan r2c = fftwf_plan_dft_r2c_2d(ph, pw, real.data(), cs, FFTW_MEASURE);
  fftwf_plan c2r = fftwf_plan_dft_c2r_2d(ph, pw, cs, real.data(), FFTW_MEASURE);
  const float w = s.bloomWeight * 0.01f;
  for (auto _ : state) {
    state.PauseTiming();
    MemoryBitmapData img = start;
    state.ResumeTiming();
    // The kernel and its spectrum are made anew in every iteration, so their cost counts as part
    // of the bloom.
    std::vector<float> kernel(std::size_t(k) * k);
    makeBloomKernel(kernel.data(), k, s.bloomShape);
    std::fill(real.begin(), real.end(), 0.0f);
    double sum = 0.0;
    // The kernel's centre moves to (0, 0) and its negative side wraps to the far end, so the
    // convolution does not shift the image. With half = 192 and pw = 2304, column 192 goes to 0
    // and column 0 to 2112.
    for (int y = 0; y < 2 * half; ++y)
      for (int x = 0; x < 2 * half; ++x) {
        const float v = kernel[std::size_t(y) * k + x];
        real[std::size_t((y - half + ph) % ph) * pw + (x - half + pw) % pw] = v;
        sum += v;
      }
    fftwf_execute(r2c);
    // Dividing by sum makes the kernel's weights add up to one; dividing by pw * ph cancels the
    // gain of FFTW's unscaled round trip.
    const float norm = float(1.0 / (sum * double(pw) * double(ph)));
    // The spectrum is copied out because imageSpectrum is used again for each channel.
    for (std::size_t i = 0; i < imageSpectrum.size(); ++i) kernelSpectrum[i] = imageSpectrum[i] * norm;
    for (int c = 0; c < 3; ++c) {
      std::fill(real.begin(), real.end(), 0.0f);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) real[std::size_t(y + half) * pw + x + half] = img.at(x, y)[c];
      fftwf_execute(r2c);
      for (std::size_t i = 0; i < imageSpectrum.size(); ++i) imageSpectrum[i] *= kernelSpectrum[i];
      fftwf_execute(c2r);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          // The pixel still holds its original value here, as each channel is written only after
          // its own inverse transform. With a weight of 20, w is 0.2: a fifth of the blurred value
          // plus four fifths of the original.
          float* p = img.at(x, y) + c;
          *p = real[std::size_t(y + half) * pw + x + half] * w + (1.0f - w) * *p;
        }
    }
    benchmark::DoNotOptimize(img.rgb.data());
  }
  fftwf_destroy_plan(r2c);
  fftwf_destroy_plan(c2r);
}
BENCHMARK(BM_Bloom1080_FFTW)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The kernel size in the label is plain text and does not follow a change to kW or bloomSize.
  return kalobench::runWithRatios(
      argc, argv,
      {{"BM_FFT2D_Ours/iterations:5/real_time", "BM_FFT2D_FFTW/iterations:5/real_time",
        "2048 x 2048 complex FFT forward and inverse on every processor, against threaded FFTW", true},
       {"BM_Bloom1080_Ours/iterations:3/real_time", "BM_Bloom1080_FFTW/iterations:3/real_time",
        "bloom on 1920 x 1080 (kernel 384), against an FFTW convolution", true}});
}
