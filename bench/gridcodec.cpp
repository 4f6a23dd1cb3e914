// The grid channel codec beside zlib on one 256^3 smoke channel (a plume:
// zero outside, smooth inside): encode and decode speed of the raw float
// bytes (MB/s of floats) and the size each leaves, in one run. The codec
// quantises to 16 bits over the value range with one differencing pass
// (what a cache writer uses); zlib (level 6, its default) keeps the floats
// exactly. Both flat (SGCompressor<1>) and as a grid (SGCompressor<3>).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <vector>

#include "ratios.h"
#include "volumegrid/gridcodec.h"

namespace {

constexpr int kN = 256;

const std::vector<float>& smoke() {
  static const std::vector<float> v = [] {
    std::vector<float> s(std::size_t(kN) * kN * kN, 0.0f);
    for (int z = 0; z < kN; z++)
      for (int y = 0; y < kN; y++)
        for (int x = 0; x < kN; x++) {
          const float dx = float(x - 128) / 60.0f, dy = float(y - 128) / 60.0f;
          const float r = std::sqrt(dx * dx + dy * dy) - 0.4f * float(z) / kN;
          float d = 1.0f - r;
          if (d <= 0.0f) continue;
          d *= 0.6f + 0.25f * std::sin(float(x) * 0.11f + float(z) * 0.05f) * std::cos(float(y) * 0.13f);
          s[std::size_t(x + kN * (y + kN * z))] = d > 0.0f ? d : 0.0f;
        }
    return s;
  }();
  return v;
}

std::size_t rawBytes() { return smoke().size() * 4; }

void report(benchmark::State& state, std::size_t out) {
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(rawBytes()));
  state.counters["size_ratio"] = double(out) / double(rawBytes());
}

template <int N>
void encode(benchmark::State& state) {
  const auto& v = smoke();
  const int flat = int(v.size());
  const int dims3[3] = {kN, kN, kN};
  GridCodec::SGCompressor<N> codec;
  std::size_t size = 0;
  for (auto _ : state) {
    size = codec.compress(v.data(), N == 1 ? &flat : dims3, 16, 0, 1);
    benchmark::DoNotOptimize(size);
  }
  report(state, size);
}

template <int N>
void decode(benchmark::State& state) {
  const auto& v = smoke();
  const int flat = int(v.size());
  const int dims3[3] = {kN, kN, kN};
  GridCodec::SGCompressor<N> codec;
  const std::size_t size = codec.compress(v.data(), N == 1 ? &flat : dims3, 16, 0, 1);
  std::vector<float> out(v.size());
  for (auto _ : state) {
    if (!codec.decompress(codec.output.data(), size, out.data(), out.size())) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  report(state, size);
}

void BM_SGCompressor1Encode(benchmark::State& s) { encode<1>(s); }
void BM_SGCompressor1Decode(benchmark::State& s) { decode<1>(s); }
void BM_SGCompressor3Encode(benchmark::State& s) { encode<3>(s); }
void BM_SGCompressor3Decode(benchmark::State& s) { decode<3>(s); }
BENCHMARK(BM_SGCompressor1Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SGCompressor1Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SGCompressor3Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SGCompressor3Decode)->Unit(benchmark::kMillisecond);

void BM_ZlibDeflate(benchmark::State& state) {
  const auto& v = smoke();
  std::vector<Bytef> out(compressBound(uLong(rawBytes())));
  uLongf size = 0;
  for (auto _ : state) {
    size = uLongf(out.size());
    compress2(out.data(), &size, reinterpret_cast<const Bytef*>(v.data()), uLong(rawBytes()), 6);
  }
  report(state, size);
}
BENCHMARK(BM_ZlibDeflate)->Unit(benchmark::kMillisecond);

void BM_ZlibInflate(benchmark::State& state) {
  const auto& v = smoke();
  std::vector<Bytef> packed(compressBound(uLong(rawBytes())));
  uLongf size = uLongf(packed.size());
  compress2(packed.data(), &size, reinterpret_cast<const Bytef*>(v.data()), uLong(rawBytes()), 6);
  std::vector<float> out(v.size());
  for (auto _ : state) {
    uLongf n = uLongf(rawBytes());
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &n, packed.data(), size) != Z_OK)
      state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  report(state, size);
}
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return kalobench::runWithRatios(
      argc, argv,
      {{"BM_SGCompressor1Encode", "BM_ZlibDeflate", "256^3 smoke encode, flat codec vs zlib"},
       {"BM_SGCompressor1Decode", "BM_ZlibInflate", "256^3 smoke decode, flat codec vs zlib"},
       {"BM_SGCompressor3Encode", "BM_ZlibDeflate", "256^3 smoke encode, grid codec vs zlib"},
       {"BM_SGCompressor3Decode", "BM_ZlibInflate", "256^3 smoke decode, grid codec vs zlib"}});
}
