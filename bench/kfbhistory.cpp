// Saving a 4K multichannel render into the frame buffer's history (every
// channel, the preview through the resampler, the records) beside an
// OpenEXR write of the same channels as float planes with ZIP compression,
// both on one thread. The figure is the ratio of the processor time.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfThreading.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kalo/channels/imagechannels.h"
#include "kfbhistory/history.h"
#include "kimage/kfbcore.h"
#include "kutils/klregiondata.h"
#include "ratios.h"

namespace {

constexpr int kWidth = 3840, kHeight = 2160;
const char* const kNames[4] = {"RGB color", "Alpha", "Z depth", "Normals"};
// Each alias belongs to the name at the same index of kNames, and Render builds one callback from
// each pair, so the two arrays change together.
const int kAliases[4] = {126, 125, 10, 20};

// The four-channel frame that both benchmarks save. The list holds bare pointers into owned, so
// the callbacks must outlive it; members are destroyed in reverse order, which takes down core and
// list before owned.
struct Render {
  std::vector<std::unique_ptr<KUtils::ColorChannelCallback>> owned;
  KUtils::Table<KUtils::RegionChannelCallback*> list;
  KFBCore core;
  Render() {
    for (int c = 0; c < 4; ++c) {
      owned.push_back(std::make_unique<KUtils::ColorChannelCallback>(kNames[c], kAliases[c]));
      list.append(owned.back().get());
    }
    KFBSettings s;
    s.width = s.fileWidth = kWidth;
    s.height = s.fileHeight = kHeight;
    s.outputKind = 2;
    core.setupImage(kfbKeepImage, &s, &list);
    KUtils::KLRegionData region;
    region.setChannels(list);
    const KUtils::RegionRect rect{0, 0, kWidth, kHeight, kWidth, kHeight};
    region.setRegion(&rect);
    region.allocateBuffers();
    // i runs row by row, so x and y come from its remainder and quotient by kWidth. The hash is
    // unsigned, so its products wrap without harm, and noise lies in [-0.5, 0.5). Scaled by 0.01
    // it moves a sample by at most 0.005, which keeps the values between 0.095 and 0.905.
    for (int i = 0; i < kWidth * kHeight; ++i) {
      const int x = i % kWidth, y = i / kWidth;
      std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
      h ^= h >> 13;
      const float noise = static_cast<float>(h & 0xffff) / 65536.0f - 0.5f;
      // Three floats go into an element of every channel, Alpha and Z depth included, so each
      // channel's element must hold at least 12 bytes.
      for (int c = 0; c < 4; ++c) {
        float* p = reinterpret_cast<float*>(region.getChannelBuffer(c)->element(i));
        for (int k = 0; k < 3; ++k)
          p[k] = 0.5f + 0.4f * std::sin(5.0f * x / kWidth + k + c) * std::cos(3.0f * y / kHeight) + 0.01f * noise;
      }
    }
    core.SetRegion(&region, 0, 0);
  }
};

// Built on the first call and kept until exit: the fill stays out of the timed loops and both
// benchmarks work on the same pixels.
Render& render() {
  static Render r;
  return r;
}

// The process id keeps two runs at once from overwriting each other's file.
std::string path(const char* ext) { return "/tmp/kalo_bench_kfbhistory_" + std::to_string(getpid()) + ext; }

void BM_HistorySave(benchmark::State& state) {
  Render& r = render();
  // Three bytes for each pixel of a 104 x 58 preview; the size must follow the two numbers passed
  // to writeHistoryImage.
  std::vector<unsigned char> thumb(104 * 58 * 3);
  const std::string settings = "Width=3840\nHeight=2160\n";
  const std::string file = path(".klimg");
  for (auto _ : state) {
    if (!KFBHistory::writeHistoryImage(file.c_str(), &r.core, 104, 58, thumb.data(), 0x303030, nullptr, nullptr,
                                       settings.c_str(), int(settings.size()), "", 0, nullptr, 0))
      state.SkipWithError("the history file was not written");
  }
  std::remove(file.c_str());
}

void BM_ExrWrite(benchmark::State& state) {
  Render& r = render();
  // With no worker threads OpenEXR compresses on the calling thread, which gives the
  // single-threaded side of the comparison. The setting is global to the process.
  Imf::setGlobalThreadCount(0);
  const std::string file = path(".exr");
  KUtils::KLRegionData* image = r.core.acquireImage();
  // The same float planes the frame buffer holds, three components each.
  std::vector<std::vector<float>> planes(12, std::vector<float>(std::size_t(kWidth) * kHeight));
  // Component k of channel c goes to plane c * 3 + k, so the second component of Normals lands in
  // plane 10. The copy is finished before releaseImage, and the image pointer is not used after
  // it.
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < kWidth * kHeight; ++i) {
      const float* p = reinterpret_cast<const float*>(image->getChannelBuffer(c)->element(i));
      for (int k = 0; k < 3; ++k) planes[std::size_t(c * 3 + k)][std::size_t(i)] = p[k];
    }
  r.core.releaseImage();
  for (auto _ : state) {
    Imf::Header header(kWidth, kHeight);
    header.compression() = Imf::ZIP_COMPRESSION;
    // Plane 7 is named "c2.y". The slices below must spell the names the same way, since OpenEXR
    // matches slices to header channels by name.
    for (int p = 0; p < 12; ++p)
      header.channels().insert("c" + std::to_string(p / 3) + "." + "xyz"[p % 3], Imf::Channel(Imf::FLOAT));
    // The file object is destroyed at the end of the iteration, so finishing and closing the file
    // is part of the measured time.
    Imf::OutputFile out(file.c_str(), header);
    Imf::FrameBuffer fb;
    for (int p = 0; p < 12; ++p)
      fb.insert(
          "c" + std::to_string(p / 3) + "." + "xyz"[p % 3],
          Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(planes[std::size_t(p)].data()), 4, std::size_t(kWidth) * 4));
    out.setFrameBuffer(fb);
    out.writePixels(kHeight);
  }
  std::remove(file.c_str());
}

// A fixed iteration count becomes part of the reported name, and main looks the pair up as
// "/iterations:3": a change here must be made there too.
BENCHMARK(BM_HistorySave)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExrWrite)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return kalobench::runWithRatios(
      argc, argv,
      {{"BM_HistorySave/iterations:3", "BM_ExrWrite/iterations:3", "history save / OpenEXR write, 1 thread", false}});
}
