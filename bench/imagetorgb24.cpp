// Megapixels per second of the display converter turning a 1920 x 1080
// colour channel into 8-bit RGB with one colour correction, against the loop
// a user would write over a flat float image (correction per pixel, clamp,
// scale to bytes). Also the per-pixel path without corrections and a
// half-size copy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kutils/chunkedbuffer.h"
#include "kutils/colcor.h"
#include "kutils/imagetorgb24.h"

namespace {

constexpr int kW = 1920, kH = 1080;

// The gain is applied in place to count packed RGB triples, so one call can serve a single pixel
// or a longer run. The two int coordinates and the other arguments are ignored, which makes the
// result independent of how the caller splits the image.
struct Exposure : ColCor {
  float gain = 1.7f;
  int apply(float* rgb, const float*, int count, int, int, int) override {
    for (int i = 0; i < count * 3; i++) rgb[i] *= gain;
    return 0;
  }
};

// Holds the same pixels twice, in the chunked buffer that the converter reads and in a flat array
// for the plain loop, so both sides convert equal input. An element is 12 bytes, three floats.
struct Frame {
  KUtils::ChunkedBuffer buf{12, KUtils::ChunkedBuffer::kRegionChunkLimit};
  std::vector<float> flat;
  Frame() {
    buf.reserve(kW * kH, 12, KUtils::ChunkedBuffer::kRegionChunkLimit, kW);
    flat.resize(size_t(kW) * kH * 3);
    for (int i = 0; i < kW * kH; i++) {
      float* p = reinterpret_cast<float*>(buf.element(i));
      // Values run from 0 to 250/300, about 0.83. Pixel 1, channel 2 gives (7 + 26) % 251 = 33, so
      // 0.11. After the gain of 1.7 the brightest reach about 1.42, so the clamp has real work to
      // do.
      for (int k = 0; k < 3; k++) p[k] = flat[size_t(i) * 3 + k] = float((i * 7 + k * 13) % 251) / 300.0f;
    }
  }
};

const Frame& frame() {
  // Built on the first call and shared from then on. Each benchmark calls this before its timing
  // loop, so the fill is not measured.
  static const Frame f;
  return f;
}

const unsigned char kMask[3] = {255, 255, 255};

void BM_PlainLoopWithCorrection(benchmark::State& state) {
  const Frame& f = frame();
  Exposure ex;
  std::vector<unsigned char> out(size_t(kW) * kH * 3);
  for (auto _ : state) {
    for (int i = 0; i < kW * kH; i++) {
      // The correction overwrites its input, so it works on a copy and the shared frame stays the
      // same for the next iteration.
      float c[3] = {f.flat[size_t(i) * 3], f.flat[size_t(i) * 3 + 1], f.flat[size_t(i) * 3 + 2]};
      ex.apply(c, nullptr, 1, i % kW, i / kW, 0);
      // Scaling by 256 gives equal steps, but 1.0 lands on 256, which the min brings back to 255;
      // 0.5 becomes 128.
      for (int k = 0; k < 3; k++)
        out[size_t(i) * 3 + k] = (unsigned char)std::min(255, int(std::clamp(c[k], 0.0f, 1.0f) * 256.0f));
    }
    benchmark::DoNotOptimize(out.data());
  }
  // One iteration is 2.0736 megapixels; kIsRate divides the total by the measured time.
  state.counters["MP/s"] =
      benchmark::Counter(double(kW) * kH * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainLoopWithCorrection)->Unit(benchmark::kMillisecond);

void BM_ImageToRGB24OneCorrection(benchmark::State& state) {
  const Frame& f = frame();
  Exposure ex;
  ColCor* cc[] = {&ex};
  std::vector<unsigned char> out(size_t(kW) * kH * 3);
  for (auto _ : state) {
    KUtils::imageToRGB24(0, 2, 1, &f.buf, nullptr, kW, kH, 0, 0, kW, kH, out.data(), kW, kH, kMask, 2, cc, 1, 0);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["MP/s"] =
      benchmark::Counter(double(kW) * kH * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImageToRGB24OneCorrection)->Unit(benchmark::kMillisecond);

void BM_ImageToRGB24NoCorrection(benchmark::State& state) {
  const Frame& f = frame();
  std::vector<unsigned char> out(size_t(kW) * kH * 3);
  for (auto _ : state) {
    // Same call as with the correction, but with a null list and a count of 0, so the difference
    // in time is the cost of correcting.
    KUtils::imageToRGB24(0, 2, 1, &f.buf, nullptr, kW, kH, 0, 0, kW, kH, out.data(), kW, kH, kMask, 2, nullptr, 0, 0);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["MP/s"] =
      benchmark::Counter(double(kW) * kH * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImageToRGB24NoCorrection)->Unit(benchmark::kMillisecond);

// Destination megapixels of a half-size copy with one correction.
void BM_ImageToRGB24HalfSizeOneCorrection(benchmark::State& state) {
  const Frame& f = frame();
  Exposure ex;
  ColCor* cc[] = {&ex};
  // Sized for the destination, 960 x 540 x 3 bytes, and must match the output size passed below.
  std::vector<unsigned char> out(size_t(kW / 2) * (kH / 2) * 3);
  for (auto _ : state) {
    KUtils::imageToRGB24(0, 2, 1, &f.buf, nullptr, kW, kH, 0, 0, kW, kH, out.data(), kW / 2, kH / 2, kMask, 2, cc, 1,
                         0);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["MP/s"] =
      benchmark::Counter(double(kW / 2) * (kH / 2) * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImageToRGB24HalfSizeOneCorrection)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
