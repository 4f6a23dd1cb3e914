// Opening a raw render image (.klimg) in the frame buffer: a 4K frame of ten
// render channels read by the multithreaded reader into a frame-buffer image
// through ReadRegionDataCb, on 1 and 15 worker threads, beside OpenEXR's
// multithreaded read of the same channels (ZIP-compressed scan lines, one
// EXR channel per component) into buffers of its own. Both files hold the
// same values; both loads make the image's buffers an iteration, as opening
// a file does. The figures are ratios of the time on the clock.
//
// Memory: each load holds the whole frame, 84 bytes a pixel (about 700 MB).
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfThreading.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kalo/regionchannelcallback.h"
#include "kimage/readregiondatacb.h"
#include "kimage/rifilemt.h"
#include "kutils/klregiondata.h"
#include "kutils/regionrect.h"
#include "ratios.h"
#include "renderedpixels.h"

namespace {

// A ZIP-compressed OpenEXR file packs 16 scan lines to a block, so each strip of kStrip rows fills
// one block. The width is 60 whole buckets; the height is not a multiple of 64, so the last bucket
// row has 48 lines.
constexpr int kWidth = 3840, kHeight = 2160, kBucket = 64, kStrip = 16;

struct Channel {
  int type, alias;
  const char* name;
};
// Both writers and both loads walk this table in order. The type decides the element size and
// whether the EXR channel is integer or float.
const Channel kChannels[10] = {{2, 126, "RGB color"},  {1, 125, "Alpha"},      {1, 117, "Z-depth"},
                               {4, 116, "Render ID"},  {5, 145, "Normals"},    {3, 128, "Velocity"},
                               {2, 107, "Lighting"},   {2, 108, "Reflection"}, {2, 109, "Specular"},
                               {1, 142, "Noise level"}};
constexpr int kChannelCount = 10;
const char* const kComponent[3] = {"R", "G", "B"};

// Counts four-byte components, whether floats or ids. A channel may have at most three, because
// exrName takes its suffix from kComponent.
int components(int c) { return KUtils::channelTypeSize(kChannels[c].type) / 4; }

// Smooth shading with a little sampling noise, object ids in large patches:
// what a render's channels compress like. Ids are stored as their bits.
std::uint32_t value(int x, int y, int channel, int component) {
  // The pixel (450, 310) gets 2 * 37 + 2 = 76. The row term reaches 14 at most, below the factor
  // 37, so no two patches share an id.
  if (kChannels[channel].type == 4) return static_cast<std::uint32_t>((x / 200) * 37 + (y / 150));
  const float v = KaloBench::renderedPixel(x, y, channel, component, kWidth, kHeight);
  std::uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return bits;
}

std::string tempPath(const char* ext) { return "/tmp/kalo_bench_klimgload_" + std::to_string(getpid()) + ext; }

struct RegionDeleter {
  void operator()(KUtils::KLRegionData* r) const { delete r; }
};
using RegionPtr = std::unique_ptr<KUtils::KLRegionData, RegionDeleter>;

// The frame as a render writes it: one channel table, then bucket after
// bucket, each made just before it is written.
void writeKlimg(const std::string& path) {
  // The header, resolution and bucket size go in before any region, and Close comes after the last
  // one.
  RIFile f;
  f.Create(path.c_str(), nullptr);
  f.WriteHeader(32);
  f.WriteResolution(kWidth, kHeight, 1.0f);
  f.WriteBucketInfo(kBucket, kBucket, 0);
  bool first = true;
  for (int y = 0; y < kHeight; y += kBucket) {
    for (int x = 0; x < kWidth; x += kBucket) {
      // A new region for each bucket, freed at the end of the step, so the writer never holds the
      // whole frame.
      RegionPtr r(new KUtils::KLRegionData);
      r->setChannelCount(kChannelCount);
      for (int c = 0; c < kChannelCount; c++)
        r->setChannelInfo(c, kChannels[c].type, kChannels[c].alias, kChannels[c].name);
      // The right and bottom edges are exclusive and clipped to the frame: the bucket row starting
      // at 2112 ends at 2160.
      KUtils::RegionRect rect{x, y, std::min(x + kBucket, kWidth), std::min(y + kBucket, kHeight), 0, 0};
      r->setRegion(&rect);
      r->allocateBuffers();
      for (int c = 0; c < kChannelCount; c++) {
        KUtils::ChunkedBuffer* b = r->getChannelBuffer(c);
        for (int i = 0; i < r->width * r->height; i++) {
          unsigned char* p = b->element(i);
          for (int k = 0; k < components(c); k++) {
            // i counts row by row inside the bucket. In a 64-wide bucket at (128, 64), i = 130 is
            // column 2 of row 2, so the frame pixel (130, 66).
            const std::uint32_t v = value(x + i % r->width, y + i / r->width, c, k);
            std::memcpy(p + 4 * k, &v, 4);
          }
        }
      }
      // The channel table is taken from the first region, once its channels are set up, and must
      // precede that region's data.
      if (first) f.WTChannelInfo(r.get());
      first = false;
      f.WTRegion(r.get(), 0, 0, 0);
    }
  }
  f.Close();
}

// A single-component channel keeps its plain name, such as "Alpha"; the others get a suffix, such
// as "RGB color.R". The writer and the load both call this, so their names agree.
std::string exrName(int c, int k) {
  const std::string base = kChannels[c].name;
  return components(c) == 1 ? base : base + "." + kComponent[k];
}

Imf::PixelType exrType(int c) { return kChannels[c].type == 4 ? Imf::UINT : Imf::FLOAT; }

void writeExr(const std::string& path) {
  Imf::Header header(kWidth, kHeight);
  header.compression() = Imf::ZIP_COMPRESSION;
  for (int c = 0; c < kChannelCount; c++)
    for (int k = 0; k < components(c); k++) header.channels().insert(exrName(c, k), Imf::Channel(exrType(c)));
  Imf::OutputFile out(path.c_str(), header);
  // One buffer per component, in the order in which s counts through them below, reused for each
  // strip so that the whole frame is never held here.
  std::vector<std::vector<std::uint32_t>> strip;
  for (int c = 0; c < kChannelCount; c++)
    for (int k = 0; k < components(c); k++) strip.emplace_back(static_cast<std::size_t>(kWidth) * kStrip);
  for (int y0 = 0; y0 < kHeight; y0 += kStrip) {
    const int rows = std::min(kStrip, kHeight - y0);
    Imf::FrameBuffer fb;
    int s = 0;
    for (int c = 0; c < kChannelCount; c++) {
      for (int k = 0; k < components(c); k++, s++) {
        std::vector<std::uint32_t>& v = strip[static_cast<std::size_t>(s)];
        for (int y = 0; y < rows; y++)
          for (int x = 0; x < kWidth; x++) v[static_cast<std::size_t>(y) * kWidth + x] = value(x, y0 + y, c, k);
        // OpenEXR finds a sample from its absolute row, base + y * stride. The base is therefore
        // moved back by y0 rows: at y0 = 32 it lies 32 * 15360 = 491520 bytes before the buffer,
        // and row 32 falls on the buffer's start.
        char* base = reinterpret_cast<char*>(v.data()) - static_cast<std::ptrdiff_t>(y0) * kWidth * 4;
        fb.insert(exrName(c, k), Imf::Slice(exrType(c), base, 4, static_cast<std::size_t>(kWidth) * 4));
      }
    }
    // The bases differ from strip to strip, so the frame buffer is set again before each write;
    // writePixels carries on from the row where the last call stopped.
    out.setFrameBuffer(fb);
    out.writePixels(rows);
  }
}

// The paths are set before the constructor body writes to them. The only instance is the static in
// files(), so both files are removed at normal exit.
struct Files {
  std::string klimg = tempPath(".klimg"), exr = tempPath(".exr");
  Files() {
    writeKlimg(klimg);
    writeExr(exr);
  }
  ~Files() {
    unlink(klimg.c_str());
    unlink(exr.c_str());
  }
};

// The first benchmark to call this writes both files; each calls it ahead of its loop, so the
// writing is not timed.
Files& files() {
  static Files f;
  return f;
}

// Both loads report their bytes from this one figure, 696729600 a frame. The 84 is not computed
// from kChannels, so a change to the table has to be carried over by hand.
constexpr std::int64_t kPixelBytes = static_cast<std::int64_t>(kWidth) * kHeight * 84;

template <int Threads>
void BM_KlimgLoad(benchmark::State& state) {
  const std::string& path = files().klimg;
  // One reader serves all iterations through Open, Read and Close; only the image and what the
  // callback fills are new each time.
  RIFileMT reader(nullptr, Threads);
  for (auto _ : state) {
    RegionPtr image(new KUtils::KLRegionData);
    RawCameraInfo camera{};
    int region[5] = {};
    TagString text;
    // A result with a head means that opening failed.
    if (reader.Open(path.c_str(), nullptr).getHead()) {
      state.SkipWithError("the raw image does not open");
      break;
    }
    // The callback is given pointers to these locals, which are declared before it and so outlive
    // it.
    ReadRegionDataCb cb(image.get(), &camera, region, &text);
    const int code = reader.Read(&cb);
    reader.Close();
    // Besides the return code, the channel count and the last channel's buffer are checked, so
    // that an incomplete load is not reported as a fast one.
    if (code != 0 || image->channelCount() != kChannelCount || !image->getChannelBuffer(kChannelCount - 1)) {
      state.SkipWithError("the raw image did not load");
      break;
    }
    benchmark::DoNotOptimize(image->getChannelBuffer(0)->element(kWidth * kHeight - 1));
  }
  state.SetBytesProcessed(state.iterations() * kPixelBytes);
}

template <int Threads>
void BM_ExrLoad(benchmark::State& state) {
  const std::string& path = files().exr;
  // This must come before the file is opened: InputFile takes its thread count from the global
  // setting when it is constructed.
  Imf::setGlobalThreadCount(Threads);
  for (auto _ : state) {
    Imf::InputFile in(path.c_str());
    const Imath::Box2i dw = in.header().dataWindow();
    const std::size_t n = static_cast<std::size_t>(dw.max.x - dw.min.x + 1) * (dw.max.y - dw.min.y + 1);
    std::vector<std::vector<std::uint32_t>> planes;
    Imf::FrameBuffer fb;
    for (int c = 0; c < kChannelCount; c++) {
      for (int k = 0; k < components(c); k++) {
        // Growing planes moves the inner vectors but not their heap storage, so the addresses
        // already put into fb stay valid.
        planes.emplace_back(n);
        fb.insert(exrName(c, k), Imf::Slice(exrType(c), reinterpret_cast<char*>(planes.back().data()), 4,
                                            static_cast<std::size_t>(kWidth) * 4));
      }
    }
    in.setFrameBuffer(fb);
    // Both row bounds are inclusive.
    in.readPixels(dw.min.y, dw.max.y);
    benchmark::DoNotOptimize(planes.back().data());
  }
  state.SetBytesProcessed(state.iterations() * kPixelBytes);
}

// Wall-clock time is used because the processor time of the benchmark's own thread would leave out
// the workers' share.
BENCHMARK(BM_KlimgLoad<1>)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_KlimgLoad<15>)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ExrLoad<1>)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExrLoad<15>)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The names must match the reported ones in full, with thread count, iteration count and
  // "/real_time".
  return kalobench::runWithRatios(argc, argv,
                                  {{"BM_KlimgLoad<1>/iterations:3/real_time", "BM_ExrLoad<15>/iterations:5/real_time",
                                    ".klimg on 1 thread / OpenEXR on 15", true},
                                   {"BM_KlimgLoad<15>/iterations:5/real_time", "BM_ExrLoad<15>/iterations:5/real_time",
                                    ".klimg on 15 threads / OpenEXR on 15", true},
                                   {"BM_KlimgLoad<1>/iterations:3/real_time", "BM_ExrLoad<1>/iterations:3/real_time",
                                    ".klimg / OpenEXR, both on 1 thread", true}});
}
