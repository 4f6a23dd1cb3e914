// The frame-buffer canvas repainting a view of a 4K render with the
// exposure correction on (the whole path: the core's image held, the
// display conversion through the correction chain, the 8-bit buffer handed
// to the paint context), beside what a user would write with OpenImageIO:
// ImageBufAlgo::resize (or a copy at 100 %) to the view's size, then the
// same exposure (mul and contrast_remap). Both in one run, on one thread;
// each benchmark reports ours and OpenImageIO's destination megapixels per
// second and the ratio (ours over theirs).
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "kalo/channels/imagechannels.h"
#include "kfbcorrections/exposure.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/kfbwnd.h"
#include "kimage/kfbcore.h"
#include "kutils/klregiondata.h"

namespace {

constexpr int kW = 3840, kH = 2160;
namespace IBA = OIIO::ImageBufAlgo;

float value(int x, int y, int k) { return float((x * 7 + y * 13 + k * 5) % 1021) / 600.0f; }

// A paint context that only keeps the image it is handed.
struct Sink final : QX_GUI::PaintStruct {
  std::vector<unsigned char> last;
  void setBrush(std::int32_t) override {}
  void setPen(std::int32_t, int) override {}
  void setFont(const QX_GUI::FontDesc&) override {}
  void setFontParams(int, int, int, int, const char*) override {}
  void setDefaultFont() override {}
  void setTextColour(std::int32_t) override {}
  void setTextBackground(std::int32_t) override {}
  void drawRectCorners(int, int, int, int) override {}
  void drawRect(int, int, int, int) override {}
  void drawRoundRect(int, int, int, int, int) override {}
  void drawRoundRect2(int, int, int, int, int) override {}
  void drawImageRGBA(int, int, int, int, const unsigned char*) override {}
  void drawImageRGB(int, int, int w, int h, const unsigned char* px) override {
    last.assign(px, px + size_t(w) * size_t(h) * 3);
  }
  void drawPolygon(const int*, int) override {}
  void drawText(int, int, const char*, int, const QX_GUI::Rect*) override {}
  void drawLine(int, int, int, int) override {}
  void drawCircle(int, int, int) override {}
  void setClipRect(int, int, int, int) override {}
  void blitFrom(QX_GUI::PaintStruct*) override {}
  void getTextExtent(const char*, int* w, int* h) override { *w = *h = 0; }
  std::uint32_t getPixel(int, int) override { return 0; }
  int readPixels(unsigned char*, int, int) override { return 0; }
  float getScaleFactor(int) override { return 1.0f; }
};

struct Scene {
  KUtils::ColorChannelCallback color;
  KUtils::AlphaChannelCallback alpha;
  KUtils::Table<KUtils::RegionChannelCallback*> list;
  KFBCore core;
  OIIO::ImageBuf oiio{OIIO::ImageSpec(kW, kH, 3, OIIO::TypeDesc::FLOAT)};
  Scene() {
    list.append(&color);
    list.append(&alpha);
    KFBSettings s;
    s.width = s.fileWidth = kW;
    s.height = s.fileHeight = kH;
    s.outputKind = 2;
    core.setupImage(kfbKeepImage, &s, &list);
    KUtils::KLRegionData r;
    r.setChannels(list);
    const KUtils::RegionRect rect{0, 0, kW, kH, kW, kH};
    r.setRegion(&rect);
    r.allocateBuffers();
    std::vector<float> flat(size_t(kW) * kH * 3);
    for (int y = 0; y < kH; y++)
      for (int x = 0; x < kW; x++) {
        float* c = reinterpret_cast<float*>(r.getChannelBuffer(0)->element(x + y * kW));
        float* a = reinterpret_cast<float*>(r.getChannelBuffer(1)->element(x + y * kW));
        for (int k = 0; k < 3; k++) c[k] = flat[(size_t(y) * kW + x) * 3 + size_t(k)] = value(x, y, k);
        a[0] = a[1] = a[2] = 1.0f;
      }
    core.SetRegion(&r, 0, 0);
    oiio.set_pixels(oiio.roi(), OIIO::TypeDesc::FLOAT, flat.data());
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

double ms(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// zoom 1024: a 3840 x 2160 view at 100 %; 512: the 4K frame in a 1920 x 1080 view.
void repaint(benchmark::State& state, int zoom) {
  Scene& s = scene();
  KFBCorrections::ExposureCorrection exposure;
  exposure.setExposure(0.7f);
  exposure.setHighlightBurn(0.6f);
  exposure.setContrast(0.3f);
  KFBWnd window;
  window.displayFlags = 0x8;  // a correction is on
  window.correctionChain.push_back(&exposure);
  ChanWnd view;
  view.setOwner(&window);
  view.setCore(&s.core);
  const int vw = kW * zoom / 1024, vh = kH * zoom / 1024;
  view.setViewSizeOverride(vw, vh);
  view.setZoom(zoom, 0, 0);
  view.setPan(0, 0);
  Sink sink;
  const OIIO::ROI roi(0, vw, 0, vh, 0, 1, 0, 3);
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    ours += ms([&] { view.paintRect(sink, QX_GUI::Rect{0, 0, vw, vh}); });
    theirs += ms([&] {
      OIIO::ImageBuf sized, lit, out;
      if (zoom == 1024)
        sized.copy(s.oiio);
      else
        IBA::resize(sized, s.oiio, "", 0.0f, roi, 1);
      IBA::mul(lit, sized, std::pow(2.0f, 0.7f), {}, 1);
      IBA::contrast_remap(out, lit, 0.0f, 1.0f, 0.0f, 1.0f, 1.6f, 0.5f, {}, 1);
      benchmark::DoNotOptimize(out.localpixels());
    });
    benchmark::DoNotOptimize(sink.last.data());
  }
  const double n = double(state.iterations()), mp = double(vw) * vh * 1e-6;
  state.counters["ours_MPps"] = mp * n / (ours * 1e-3);
  state.counters["oiio_MPps"] = mp * n / (theirs * 1e-3);
  state.counters["ratio"] = theirs / ours;
}

void BM_CanvasRepaint4KView(benchmark::State& state) { repaint(state, 1024); }
void BM_CanvasRepaint4KAtHalf(benchmark::State& state) { repaint(state, 512); }
BENCHMARK(BM_CanvasRepaint4KView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CanvasRepaint4KAtHalf)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
