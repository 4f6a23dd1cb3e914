// Raw render images (.klimg): writing and reading a 4K frame of eight render
// channels, bucket by bucket as a render produces it, beside zlib's own
// deflate and inflate of exactly the same channel bytes at the same level —
// the bound any writer of this format must pay. Throughput is in bytes of
// pixel data per second.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kimage/rifile.h"
#include "kimage/rifilemt.h"
#include "kutils/klregiondata.h"
#include "kutils/memorystream.h"
#include "kutils/regionrect.h"
#include "renderedpixels.h"

namespace {

// The width divides evenly into 60 buckets, but 2160 / 64 is 33.75, so a frame has 34 rows of
// buckets, the last only 48 pixels high: 2040 buckets in all.
constexpr int kWidth = 3840, kHeight = 2160, kBucket = 64;

// Type 4 is filled with a 32-bit integer for each pixel; the other types are filled as floats, as
// many as fit the element size.
struct Channel {
  int type, alias;
  const char* name;
};
// Colour, alpha, depth, object id, normals, velocity, and two lighting
// elements: 64 bytes a pixel.
const Channel kChannels[8] = {{2, 126, "RGB color"}, {1, 125, "Alpha"},      {1, 117, "Z-depth"},
                              {4, 116, "Render ID"}, {5, 145, "Normals"},    {3, 128, "Velocity"},
                              {2, 107, "Lighting"},  {1, 142, "Noise level"}};

struct RegionDeleter {
  void operator()(KUtils::KLRegionData* r) const { delete r; }
};
using RegionPtr = std::unique_ptr<KUtils::KLRegionData, RegionDeleter>;

// Smooth shading with a little per-pixel sampling noise, like a rendered
// frame.
float value(int x, int y, int channel, int component) {
  return KaloBench::renderedPixel(x, y, channel, component, kWidth, kHeight);
}

// The source pixels for every benchmark here, held in memory as one region per bucket, row by row
// from the top. pixelBytes counts the uncompressed channel bytes: at 64 bytes a pixel, 3840 * 2160
// * 64 = 530841600.
struct Frame {
  std::vector<RegionPtr> buckets;
  std::int64_t pixelBytes = 0;

  Frame() {
    for (int y = 0; y < kHeight; y += kBucket) {
      for (int x = 0; x < kWidth; x += kBucket) {
        RegionPtr r(new KUtils::KLRegionData);
        r->setChannelCount(8);
        for (int c = 0; c < 8; c++) r->setChannelInfo(c, kChannels[c].type, kChannels[c].alias, kChannels[c].name);
        // The far corner is clamped to the frame: the last row starts at y = 2112 and ends at 2160
        // instead of 2176.
        KUtils::RegionRect rect{x, y, std::min(x + kBucket, kWidth), std::min(y + kBucket, kHeight), 0, 0};
        r->setRegion(&rect);
        // The channels and the rectangle are set first, since they determine how many buffers
        // there are and how large.
        r->allocateBuffers();
        for (int c = 0; c < 8; c++) {
          KUtils::ChunkedBuffer* b = r->getChannelBuffer(c);
          const int e = b->getElementSize();
          for (int i = 0; i < r->width * r->height; i++) {
            // i runs row by row within the bucket: in one 64 wide, i = 130 is column 2 of row 2.
            const int px = x + i % r->width, py = y + i / r->width;
            unsigned char* p = b->element(i);
            if (kChannels[c].type == 4) {
              // One id for each 200 x 150 block of pixels. py / 150 reaches at most 14, below the
              // factor 37, so no two blocks share an id; pixel (450, 310) gets 2 * 37 + 2 = 76.
              const std::int32_t id = (px / 200) * 37 + (py / 150);
              std::memcpy(p, &id, 4);
            } else {
              for (int k = 0; k < e / 4; k++) {
                const float v = value(px, py, c, k);
                std::memcpy(p + 4 * k, &v, 4);
              }
            }
          }
          pixelBytes += static_cast<std::int64_t>(r->width) * r->height * e;
        }
        buckets.push_back(std::move(r));
      }
    }
  }
};

// Built on the first call and shared afterwards. The benchmarks call it before their timed loops,
// so that generating the pixels isn't measured.
Frame& frame() {
  static Frame f;
  return f;
}

// The process id keeps two runs at the same time from using one file; within a process the name
// stays the same, so a reader finds what writeFile wrote.
std::string path() { return "/tmp/kalo_bench_rawimage_" + std::to_string(getpid()) + ".klimg"; }

// A path, or null for a memory stream (the same bytes without the disk).
void writeFile(const std::string* p) {
  PMemStream memory(1 << 20);
  memory.open();
  RIFile f;
  f.Create(p ? p->c_str() : nullptr, p ? nullptr : &memory);
  f.WriteHeader(32);
  f.WriteResolution(kWidth, kHeight, 1.0f);
  f.WriteBucketInfo(kBucket, kBucket, 0);
  // The first bucket can describe the channels for the whole file because Frame gives every bucket
  // the same eight.
  f.WTChannelInfo(frame().buckets.front().get());
  for (const RegionPtr& r : frame().buckets) f.WTRegion(r.get(), 0, 0, 0);
  f.Close();
}

// Takes what the reader delivers and keeps none of it, so the read timings include no cost of
// storing an image.
class CountingReceiver : public RIFileCallback {
 public:
  int setImageInfo(int, int, float) override { return 1; }
  int setChannelCount(int) override { return 1; }
  int addChannel(int, int, int, const char*) override { return 1; }
  int addRegionData(const KUtils::ChunkedBuffer& data, int count, int, int, int, int, int, int, int) override {
    // Using the last element's address keeps the access from being optimised away; a count of 0
    // falls back to element 0 instead of -1.
    benchmark::DoNotOptimize(data.element(count > 0 ? count - 1 : 0));
    return 1;
  }
};

void BM_RawImageWrite(benchmark::State& state) {
  Frame& f = frame();
  const std::string p = path();
  for (auto _ : state) writeFile(&p);
  // Counts uncompressed bytes, not the size of the file, so the rate compares directly with the
  // zlib benchmarks.
  state.SetBytesProcessed(state.iterations() * f.pixelBytes);
  unlink(p.c_str());
}

void BM_RawImageWriteToMemory(benchmark::State& state) {
  Frame& f = frame();
  for (auto _ : state) writeFile(nullptr);
  state.SetBytesProcessed(state.iterations() * f.pixelBytes);
}

// The same bytes through compress2 at level 9 into memory: no file, no tags.
void BM_ZlibDeflate(benchmark::State& state) {
  Frame& f = frame();
  std::vector<unsigned char> flat, packed;
  for (auto _ : state) {
    for (const RegionPtr& r : f.buckets) {
      for (int c = 0; c < 8; c++) {
        const KUtils::ChunkedBuffer* b = r->getChannelBuffer(c);
        const std::size_t n = static_cast<std::size_t>(r->width) * r->height * b->getElementSize();
        flat.resize(n);
        // Copied element by element because the buffer is chunked, while compress2 needs one
        // contiguous input. This gathering is part of the timed work.
        for (int i = 0; i < r->width * r->height; i++)
          std::memcpy(flat.data() + static_cast<std::size_t>(i) * b->getElementSize(), b->element(i),
                      b->getElementSize());
        packed.resize(compressBound(n));
        // len goes in as the capacity of packed and comes back as the compressed size, so it is
        // set again before each call.
        uLongf len = packed.size();
        compress2(packed.data(), &len, flat.data(), n, 9);
        benchmark::DoNotOptimize(len);
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * f.pixelBytes);
}

// The file is written once before the timing; each iteration then opens, reads and closes it with
// a new reader given Threads.
template <int Threads>
void BM_RawImageRead(benchmark::State& state) {
  Frame& f = frame();
  const std::string p = path();
  writeFile(&p);
  for (auto _ : state) {
    RIFileMT file(nullptr, Threads);
    file.Open(p.c_str(), nullptr);
    CountingReceiver r;
    if (file.Read(&r) != 0) state.SkipWithError("read failed");
    file.Close();
  }
  state.SetBytesProcessed(state.iterations() * f.pixelBytes);
  unlink(p.c_str());
}

// The stored zlib streams inflated with uncompress, straight from memory.
void BM_ZlibInflate(benchmark::State& state) {
  Frame& f = frame();
  // The streams are prepared ahead of the timed loop, so neither the gathering nor the compression
  // counts towards inflating.
  std::vector<std::vector<unsigned char>> streams;
  std::vector<std::size_t> sizes;
  std::vector<unsigned char> flat;
  for (const RegionPtr& r : f.buckets) {
    for (int c = 0; c < 8; c++) {
      const KUtils::ChunkedBuffer* b = r->getChannelBuffer(c);
      const std::size_t n = static_cast<std::size_t>(r->width) * r->height * b->getElementSize();
      flat.resize(n);
      for (int i = 0; i < r->width * r->height; i++)
        std::memcpy(flat.data() + static_cast<std::size_t>(i) * b->getElementSize(), b->element(i),
                    b->getElementSize());
      std::vector<unsigned char> packed(compressBound(n));
      uLongf len = packed.size();
      compress2(packed.data(), &len, flat.data(), n, 9);
      // Trimmed to the real compressed length, since the size of the vector is later passed to
      // uncompress as the input length.
      packed.resize(len);
      streams.push_back(std::move(packed));
      sizes.push_back(n);
    }
  }
  for (auto _ : state) {
    for (std::size_t i = 0; i < streams.size(); i++) {
      // The preparation already grew flat to the largest size, so this never reallocates while
      // timed.
      flat.resize(sizes[i]);
      uLongf len = sizes[i];
      uncompress(flat.data(), &len, streams[i].data(), streams[i].size());
      benchmark::DoNotOptimize(flat.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * f.pixelBytes);
}

// Wall-clock time is used throughout, so that waiting for the disk and work on other threads
// count. The iterations are fixed: one for each writing benchmark, three for each reading one.
BENCHMARK(BM_RawImageWrite)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RawImageWriteToMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ZlibDeflate)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RawImageRead<1>)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RawImageRead<4>)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
