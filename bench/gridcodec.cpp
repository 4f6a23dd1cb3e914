// The grid channel codec beside zlib on one 256^3 smoke channel (a plume:
// zero outside, smooth inside): encode and decode speed of the raw float
// bytes (MB/s of floats) and the size each leaves, in one run. The codec
// quantises to 16 bits over the value range with one differencing pass
// (what a cache writer uses). Its peer does the same work at the same
// precision: the floats quantised to 16 bits and differenced once, then
// zlib (level 6, its default); zlib on the floats as they stand (lossless,
// other work) is printed for scale. Both flat (SGCompressor<1>) and as a
// grid (SGCompressor<3>).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// The peer at the codec's precision: what a user of zlib writes for the
// same loss, the values quantised to 16 bits over their range and
// differenced once, then deflated (level 6); decoding inflates, sums and
// scales back.
struct Quantised {
  float lo = 0.0f, scale = 0.0f;
  std::vector<std::uint16_t> codes;
};

void quantise(const std::vector<float>& v, Quantised& q) {
  const auto [mn, mx] = std::minmax_element(v.begin(), v.end());
  q.lo = *mn;
  q.scale = *mx > *mn ? 65535.0f / (*mx - *mn) : 0.0f;
  q.codes.resize(v.size());
  std::uint16_t prev = 0;
  for (std::size_t i = 0; i < v.size(); i++) {
    const auto c = std::uint16_t(std::lround((v[i] - q.lo) * q.scale));
    q.codes[i] = std::uint16_t(c - prev);
    prev = c;
  }
}

void BM_ZlibDeflate16(benchmark::State& state) {
  const auto& v = smoke();
  Quantised q;
  std::vector<Bytef> out(compressBound(uLong(v.size() * 2)));
  uLongf size = 0;
  for (auto _ : state) {
    quantise(v, q);
    size = uLongf(out.size());
    compress2(out.data(), &size, reinterpret_cast<const Bytef*>(q.codes.data()), uLong(q.codes.size() * 2), 6);
  }
  report(state, size);
}
BENCHMARK(BM_ZlibDeflate16)->Unit(benchmark::kMillisecond);

void BM_ZlibInflate16(benchmark::State& state) {
  const auto& v = smoke();
  Quantised q;
  quantise(v, q);
  std::vector<Bytef> packed(compressBound(uLong(v.size() * 2)));
  uLongf size = uLongf(packed.size());
  compress2(packed.data(), &size, reinterpret_cast<const Bytef*>(q.codes.data()), uLong(q.codes.size() * 2), 6);
  std::vector<std::uint16_t> codes(v.size());
  std::vector<float> out(v.size());
  const float step = q.scale > 0.0f ? 1.0f / q.scale : 0.0f;
  for (auto _ : state) {
    uLongf n = uLongf(codes.size() * 2);
    if (uncompress(reinterpret_cast<Bytef*>(codes.data()), &n, packed.data(), size) != Z_OK)
      state.SkipWithError("inflate failed");
    std::uint16_t c = 0;
    for (std::size_t i = 0; i < codes.size(); i++) {
      c = std::uint16_t(c + codes[i]);
      out[i] = q.lo + float(c) * step;
    }
    benchmark::DoNotOptimize(out.data());
  }
  report(state, size);
}
BENCHMARK(BM_ZlibInflate16)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return kalobench::runWithRatios(
      argc, argv,
      {{"BM_SGCompressor1Encode", "BM_ZlibDeflate16", "256^3 smoke encode, flat codec vs 16-bit zlib"},
       {"BM_SGCompressor1Decode", "BM_ZlibInflate16", "256^3 smoke decode, flat codec vs 16-bit zlib"},
       {"BM_SGCompressor3Encode", "BM_ZlibDeflate16", "256^3 smoke encode, grid codec vs 16-bit zlib"},
       {"BM_SGCompressor3Decode", "BM_ZlibInflate16", "256^3 smoke decode, grid codec vs 16-bit zlib"},
       // Other work: zlib keeping the floats exactly, for scale.
       {"BM_SGCompressor3Encode", "BM_ZlibDeflate", "256^3 smoke encode, grid codec vs lossless zlib"},
       {"BM_SGCompressor3Decode", "BM_ZlibInflate", "256^3 smoke decode, grid codec vs lossless zlib"}});
}
