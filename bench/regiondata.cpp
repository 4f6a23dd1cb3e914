// Render fragments and region data: accumulating a pixel's samples into its
// fragment list and storing the list into the channel buffers, with 1, 4 and
// 16 extra channels carried in fragment data; and reading a channel out
// through getPixels2 against a plain loop over the same buffer (the memory
// bandwidth bound).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "kalo/channels/datachannel.h"
#include "kalo/channels/imagechannels.h"
#include "kutils/klregiondata.h"

using namespace KUtils;

namespace {

struct RegionDeleter {
  void operator()(KLRegionData* r) const { delete r; }
};

// Colour, alpha, depth and render ID, plus `extra` colour channels carried
// through the fragments.
struct Scene {
  ColorChannelCallback rgb;
  AlphaChannelCallback alpha;
  DepthChannelCallback depth;
  RenderIDChannelCallback id;
  std::vector<std::unique_ptr<DataChannelCallback>> extras;
  std::unique_ptr<KLRegionData, RegionDeleter> region{new KLRegionData};

  Scene(int extra, int w, int h) {
    Table<RegionChannelCallback*> list(100);
    list.append(&rgb);
    list.append(&alpha);
    list.append(&depth);
    list.append(&id);
    for (int i = 0; i < extra; i++) {
      extras.push_back(std::make_unique<DataChannelCallback>("Extra", 20 + i, kChannelTypeColor));
      list.append(extras.back().get());
    }
    region->setChannels(list);
    RegionRect r{0, 0, w, h, 0, 0};
    region->setRegion(&r);
    region->allocateBuffers();
  }

  // One camera sample: a list with two fragments (two objects), every channel set.
  void sample(FragmentList& list, int salt) {
    list.init(region.get());
    for (int object = 1; object <= 2; object++) {
      auto* f = static_cast<KLFragment*>(list.getFragment(object));
      const float c[3] = {0.1f * object, 0.01f * salt, 0.5f};
      f->setColor(c);
      const float a[3] = {1, 1, 1};
      f->setValue(kAliasAlpha, a);
      const float z = -1.0f - object;
      f->setValue(kAliasDepth, &z);
      const std::int32_t rid = object;
      f->setValue(kAliasRenderID, &rid);
      for (size_t e = 0; e < extras.size(); e++) f->setValueByIndex(4 + static_cast<int>(e), c);
    }
  }
};

// Four samples per pixel accumulated into the pixel's list (and its sum
// fragment), then the list handed back.
void BM_FragmentAccumulate(benchmark::State& state) {
  Scene s(static_cast<int>(state.range(0)), 64, 64);
  FragmentList samples[4];
  for (int i = 0; i < 4; i++) s.sample(samples[i], i);
  const float w[3] = {0.25f, 0.25f, 0.25f};
  for (auto _ : state) {
    FragmentList pixel;
    pixel.init(s.region.get());
    Fragment* sum = pixel.getFragment(kFragmentIDSum);
    for (const FragmentList& smp : samples) {
      pixel.addList(smp, 0.25f);
      for (Fragment* f = smp.getFirst(); f; f = f->next) sum->accumulate(*f, w, 0);
    }
    benchmark::DoNotOptimize(sum);
    pixel.releaseAll();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("pixels");
}
BENCHMARK(BM_FragmentAccumulate)->Arg(1)->Arg(4)->Arg(16);

// What a hand-written accumulation of the same floats costs: the built-in
// values and the extra colours of one fragment as one flat array, without
// callbacks or lists.
void BM_PlainAccumulate(benchmark::State& state) {
  const int floats = 5 * 3 + 3 + 3 + static_cast<int>(state.range(0)) * 3;
  std::vector<float> src(static_cast<size_t>(floats * 8), 0.5f), dst(static_cast<size_t>(floats * 3), 0.0f);
  for (auto _ : state) {
    std::fill(dst.begin(), dst.end(), 0.0f);
    for (int smp = 0; smp < 8; smp++) {
      const float* s = &src[static_cast<size_t>(smp * floats)];
      float* d = &dst[static_cast<size_t>((smp % 2) * floats)];
      float* sum = &dst[static_cast<size_t>(2 * floats)];
      for (int k = 0; k < floats; k++) {
        d[k] += 0.25f * s[k];
        sum[k] += 0.25f * s[k];
      }
    }
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("pixels");
}
BENCHMARK(BM_PlainAccumulate)->Arg(1)->Arg(4)->Arg(16);

// Storing a finished pixel list (two fragments and the sum) into every
// channel, over a 256 x 256 region.
void BM_StoreFragments(benchmark::State& state) {
  const int size = 256;
  Scene s(static_cast<int>(state.range(0)), size, size);
  FragmentList pixel;
  s.sample(pixel, 3);
  Fragment* sum = pixel.getFragment(kFragmentIDSum);
  const float w[3] = {1, 1, 1};
  for (Fragment* f = pixel.getFirst(); f != sum; f = f->next) sum->accumulate(*f, w, 0);
  for (auto _ : state) {
    for (int y = 0; y < size; y++)
      for (int x = 0; x < size; x++) s.region->storeFragments(x, y, &pixel);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * size * size);
  state.SetLabel("pixels");
}
BENCHMARK(BM_StoreFragments)->Arg(1)->Arg(4)->Arg(16);

// ------------------------------------------------------------ reading pixels

constexpr int kSide = 2048;

struct Image {
  ColorChannelCallback rgb;
  AlphaChannelCallback alpha;
  std::unique_ptr<KLRegionData, RegionDeleter> region{new KLRegionData};
  Image() {
    Table<RegionChannelCallback*> list(100);
    list.append(&rgb);
    list.append(&alpha);
    region->setChannels(list);
    RegionRect r{0, 0, kSide, kSide, 0, 0};
    region->setRegion(&r);
    region->allocateBuffers();
    for (int i = 0; i < kSide * kSide; i++) {
      const float c[3] = {(i % 255) / 255.0f, 0.5f, 0.25f}, a[3] = {1, 1, 1};
      std::memcpy(region->getChannelBuffer(0)->element(i), c, 12);
      std::memcpy(region->getChannelBuffer(1)->element(i), a, 12);
    }
  }
};

Image& image() {
  static Image img;
  return img;
}

void BM_GetPixels2(benchmark::State& state) {
  Image& img = image();
  const int format = static_cast<int>(state.range(0));
  const int alphaChannel = format >= 300 ? 1 : -1;
  std::vector<unsigned char> dst(static_cast<size_t>(kSide) * kSide * pixelFormatSize(format));
  RegionRect r{0, 0, kSide, kSide, 0, 0};
  for (auto _ : state) {
    img.region->getPixels2(0, alphaChannel, &r, format, static_cast<int>(dst.size()), dst.data(), 0, 0, nullptr, 1);
    benchmark::DoNotOptimize(dst.data());
  }
  state.counters["MPixel/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kSide * kSide / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GetPixels2)->Arg(203)->Arg(200)->Arg(300)->Unit(benchmark::kMillisecond);

// The bound: one pass over the same chunks writing the same bytes with no
// per-pixel dispatch (a copy for floats, quantisation for bytes).
void BM_PlainLoop(benchmark::State& state) {
  Image& img = image();
  const int format = static_cast<int>(state.range(0));
  const ChunkedBuffer& src = *img.region->getChannelBuffer(0);
  const ChunkedBuffer& alpha = *img.region->getChannelBuffer(1);
  std::vector<unsigned char> dst(static_cast<size_t>(kSide) * kSide * pixelFormatSize(format));
  const int n = kSide * kSide;
  for (auto _ : state) {
    unsigned char* out = dst.data();
    for (int i = 0; i < n;) {
      const int run = std::min(n - i, src.runFrom(i));
      const float* p = reinterpret_cast<const float*>(src.element(i));
      const float* a = reinterpret_cast<const float*>(alpha.element(i));
      if (format == 203) {
        std::memcpy(out, p, static_cast<size_t>(run) * 12);
        out += static_cast<size_t>(run) * 12;
      } else {
        const int comps = format == 300 ? 4 : 3;
        for (int k = 0; k < run; k++) {
          for (int c = 0; c < 3; c++)
            out[c] = static_cast<unsigned char>(std::min(255.0f, std::max(0.0f, p[3 * k + c]) * 256.0f));
          if (comps == 4) out[3] = static_cast<unsigned char>(std::min(255.0f, std::max(0.0f, a[3 * k]) * 256.0f));
          out += comps;
        }
      }
      i += run;
    }
    benchmark::DoNotOptimize(dst.data());
  }
  state.counters["MPixel/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kSide * kSide / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainLoop)->Arg(203)->Arg(200)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
