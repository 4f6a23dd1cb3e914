// Writing one rendered frame as EXR (half and float, ZIP) and as 8-bit PNG:
// our savers reading the frame buffer row by row, beside OpenImageIO's
// ImageOutput writing the same pixels, read out of the same frame buffer,
// with the same compression and the same number of OpenEXR threads. Throughput is in bytes of float RGBA pixels
// (16 a pixel) per second, whatever the file holds.
#include <ImfThreading.h>
#include <OpenImageIO/imageio.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kimage/imagesavers.h"
#include "kimage/imagesavesettings.h"
#include "kimage/savethreads.h"
#include "kutils/klregiondata.h"
#include "kutils/regionrect.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

struct RegionDeleter {
  void operator()(KUtils::KLRegionData* r) const { delete r; }
};

// Smooth shading with a little sampling noise, and an alpha with edges.
KUtils::KLRegionData& frame() {
  static std::unique_ptr<KUtils::KLRegionData, RegionDeleter> r = [] {
    std::unique_ptr<KUtils::KLRegionData, RegionDeleter> f(new KUtils::KLRegionData);
    f->setChannelCount(2);
    f->setChannelInfo(0, 2, 126, "RGB color");
    f->setChannelInfo(1, 2, 125, "Alpha");
    KUtils::RegionRect rect{0, 0, kWidth, kHeight, 0, 0};
    f->setRegion(&rect);
    f->allocateBuffers();
    for (int i = 0; i < kWidth * kHeight; i++) {
      const int x = i % kWidth, y = i / kWidth;
      std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
      h ^= h >> 13;
      h *= 0x5bd1e995u;
      const float noise = static_cast<float>(h & 0xffff) / 65536.0f - 0.5f;
      float c[3], a[3];
      for (int k = 0; k < 3; k++)
        c[k] = 0.5f + 0.4f * std::sin(6.0f * x / kWidth + k) * std::cos(4.0f * y / kHeight) + 0.01f * noise;
      const float dx = x - kWidth / 2.0f, dy = y - kHeight / 2.0f;
      a[0] = a[1] = a[2] = dx * dx + dy * dy < 400.0f * 400.0f ? 1.0f : 0.0f;
      std::memcpy(f->getChannelBuffer(0)->element(i), c, 12);
      std::memcpy(f->getChannelBuffer(1)->element(i), a, 12);
    }
    return f;
  }();
  return *r;
}

std::string path(const char* ext) { return "/tmp/kalo_bench_savers_" + std::to_string(getpid()) + ext; }

void finish(benchmark::State& state, const std::string& p) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kWidth) * kHeight * 16);
  unlink(p.c_str());
}

void BM_OurEXR(benchmark::State& state) {
  KImage::ImageSaveSettings& s = KImage::imageSaveSettings();
  s.exrBitsPerChannel = static_cast<int>(state.range(0));
  s.exrCompression = 4;  // ZIP
  Imf::setGlobalThreadCount(static_cast<int>(state.range(1)));
  const std::string p = path(".exr");
  for (auto _ : state)
    if (KImage::SaveEXRFile_pb(p.c_str(), &frame(), 0, 1, 0, 1.0f).getCode() != 0) state.SkipWithError("save failed");
  finish(state, p);
}

// The same pixels fetched from the frame buffer in one piece and handed to
// OpenImageIO.
void BM_OpenImageIOEXR(benchmark::State& state) {
  const std::string p = path(".exr");
  std::vector<float> rgba(static_cast<std::size_t>(kWidth) * kHeight * 4);
  const OIIO::TypeDesc type = state.range(0) == 32 ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::HALF;
  OIIO::attribute("exr_threads", static_cast<int>(state.range(1)));
  for (auto _ : state) {
    KUtils::RegionRect r{0, 0, kWidth, kHeight, 0, 0};
    frame().getPixels2(0, 1, &r, KUtils::kPixelRGBAFloat, static_cast<int>(rgba.size() * 4), rgba.data(), 0, 0, nullptr,
                       3);
    auto out = OIIO::ImageOutput::create(p);
    OIIO::ImageSpec format(kWidth, kHeight, 4, type);
    format.attribute("compression", "zip");
    if (!out || !out->open(p, format) || !out->write_image(OIIO::TypeDesc::FLOAT, rgba.data()) || !out->close())
      state.SkipWithError("OpenImageIO failed");
  }
  finish(state, p);
}

// The argument: the threads the save is lent (its bands compress on them).
void BM_OurPNG(benchmark::State& state) {
  KImage::ImageSaveSettings& s = KImage::imageSaveSettings();
  s.pngBitsPerChannel = 8;
  s.pngCompressionLevel = 6;
  const std::string p = path(".png");
  KImage::SaveThreadsScope threads(nullptr, static_cast<int>(state.range(0)));
  for (auto _ : state)
    if (KImage::SavePNGFile_pb(p.c_str(), &frame(), 0, 1, 0).getCode() != 0) state.SkipWithError("save failed");
  finish(state, p);
}

void BM_OpenImageIOPNG(benchmark::State& state) {
  const std::string p = path(".png");
  std::vector<unsigned char> rgba(static_cast<std::size_t>(kWidth) * kHeight * 4);
  for (auto _ : state) {
    KUtils::RegionRect r{0, 0, kWidth, kHeight, 0, 0};
    frame().getPixels2(0, 1, &r, KUtils::kPixelRGBA8, static_cast<int>(rgba.size()), rgba.data(), 0, 0, nullptr, 3);
    auto out = OIIO::ImageOutput::create(p);
    OIIO::ImageSpec format(kWidth, kHeight, 4, OIIO::TypeDesc::UINT8);
    format.attribute("png:compressionLevel", 6);
    if (!out || !out->open(p, format) || !out->write_image(OIIO::TypeDesc::UINT8, rgba.data()) || !out->close())
      state.SkipWithError("OpenImageIO failed");
  }
  finish(state, p);
}

}  // namespace

// Bits per channel, and OpenEXR's threads for both writers.
BENCHMARK(BM_OurEXR)->ArgsProduct({{16, 32}, {1, 4}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenImageIOEXR)->ArgsProduct({{16, 32}, {1, 4}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OurPNG)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenImageIOPNG)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
