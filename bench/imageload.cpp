// Image loading speed: LoadImageFile beside OpenImageIO's ImageInput reading
// the same files into float RGBA, for EXR (half RGBA, ZIP), PNG (8-bit
// RGBA), TIFF (8-bit RGB, LZW) and JPEG (quality 90) pictures of 2048 x 2048
// pixels, written once by OpenImageIO's ImageOutput. Bytes are the file's
// size (MB/s of file read), items the pixels delivered. One thread each:
// both libraries decode EXR on OpenEXR's own pool. OpenImageIO hands part of
// a TIFF read to its worker threads, so the TIFF pair counts the whole
// process's CPU time: the calling thread's alone would leave that part out.
#include <OpenImageIO/imageio.h>
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kimage/imageload.h"

namespace {

constexpr int kSize = 2048;

class FloatBuffer : public ImgBuffer {
 public:
  void setSize(int w, int h) override { width = w, height = h; }
  int allocate() override {
    pixels.resize(static_cast<std::size_t>(width) * height * 4);
    return 1;
  }
  void freePixels() override { pixels.clear(); }
  void setPixel8(int x, int y, std::uint32_t p) override {
    float* d = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
    d[0] = static_cast<float>((p >> 16) & 255) * (1.0f / 255.0f);
    d[1] = static_cast<float>((p >> 8) & 255) * (1.0f / 255.0f);
    d[2] = static_cast<float>(p & 255) * (1.0f / 255.0f);
    d[3] = static_cast<float>(p >> 24) * (1.0f / 255.0f);
  }
  void setPixel(int x, int y, const float c[4]) override {
    float* d = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
    d[0] = c[0], d[1] = c[1], d[2] = c[2], d[3] = c[3];
  }
  int width = 0, height = 0;
  std::vector<float> pixels;
};

struct Files {
  std::string dir;
  std::string exr, png, tif, jpg;
  Files() {
    char name[] = "/tmp/kalo-bench-imageloadXXXXXX";
    dir = mkdtemp(name) ? name : "/tmp";
    std::vector<float> rgba(static_cast<std::size_t>(kSize) * kSize * 4);
    for (int y = 0; y < kSize; y++)
      for (int x = 0; x < kSize; x++) {
        float* p = &rgba[(static_cast<std::size_t>(y) * kSize + x) * 4];
        p[0] = 0.5f + 0.5f * std::sin(x * 0.011f);
        p[1] = 0.5f + 0.5f * std::cos(y * 0.017f);
        p[2] = static_cast<float>((x ^ y) & 255) / 255.0f;
        p[3] = 0.75f + 0.25f * std::sin((x + y) * 0.003f);
      }
    exr = write("pic.exr", rgba, 4, OIIO::TypeDesc::HALF, "zip");
    png = write("pic.png", rgba, 4, OIIO::TypeDesc::UINT8, "");
    tif = write("pic.tif", rgba, 3, OIIO::TypeDesc::UINT8, "lzw");
    jpg = write("pic.jpg", rgba, 3, OIIO::TypeDesc::UINT8, "jpeg:90");
  }
  ~Files() {
    for (const std::string& f : {exr, png, tif, jpg}) unlink(f.c_str());
    rmdir(dir.c_str());
  }
  std::string write(const char* file, const std::vector<float>& rgba, int channels, OIIO::TypeDesc type,
                    const char* compression) {
    const std::string path = dir + "/" + file;
    auto out = OIIO::ImageOutput::create(path);
    OIIO::ImageSpec format(kSize, kSize, channels, type);
    if (*compression) format.attribute("compression", compression);
    out->open(path, format);
    // Every pixel is four floats; the first channels channels are written.
    out->write_image(OIIO::TypeDesc::FLOAT, rgba.data(), 4 * sizeof(float));
    out->close();
    return path;
  }
};

Files& files() {
  static Files f;
  return f;
}

std::int64_t fileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

void loadKalo(benchmark::State& state, const std::string& path) {
  FloatBuffer img;
  for (auto _ : state) {
    const KUtils::ErrorCode e = KImage::LoadImageFile(path.c_str(), img, nullptr);
    if (e.getCode() != 0) state.SkipWithError("LoadImageFile failed");
    benchmark::DoNotOptimize(img.pixels.data());
  }
  state.SetBytesProcessed(state.iterations() * fileSize(path));
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

void loadOIIO(benchmark::State& state, const std::string& path) {
  std::vector<float> pixels(static_cast<std::size_t>(kSize) * kSize * 4);
  for (auto _ : state) {
    auto in = OIIO::ImageInput::open(path);
    if (!in) {
      state.SkipWithError("ImageInput::open failed");
      break;
    }
    const OIIO::ImageSpec& format = in->spec();
    in->read_image(0, 0, 0, format.nchannels, OIIO::TypeDesc::FLOAT, pixels.data(), 4 * sizeof(float));
    in->close();
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetBytesProcessed(state.iterations() * fileSize(path));
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

void BM_Kalo_EXR(benchmark::State& s) { loadKalo(s, files().exr); }
void BM_OIIO_EXR(benchmark::State& s) { loadOIIO(s, files().exr); }
void BM_Kalo_PNG(benchmark::State& s) { loadKalo(s, files().png); }
void BM_OIIO_PNG(benchmark::State& s) { loadOIIO(s, files().png); }
void BM_Kalo_TIFF(benchmark::State& s) { loadKalo(s, files().tif); }
void BM_OIIO_TIFF(benchmark::State& s) { loadOIIO(s, files().tif); }
void BM_Kalo_JPEG(benchmark::State& s) { loadKalo(s, files().jpg); }
void BM_OIIO_JPEG(benchmark::State& s) { loadOIIO(s, files().jpg); }

BENCHMARK(BM_Kalo_EXR)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OIIO_EXR)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Kalo_PNG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OIIO_PNG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kalo_TIFF)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_OIIO_TIFF)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Kalo_JPEG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OIIO_JPEG)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
