// The file-based textures beside what a user would call instead: the LUT
// texture's 3-D lookup (a 33^3 cube, trilinear; one pixel a call, as the
// texture is asked) against OpenColorIO's optimised CPU processor of a
// FileTransform of the same file applied to all the pixels in one call, and the ICC texture's
// evaluation (base map, shared transform, one pixel a call, as a render
// shades) against a bare cmsDoTransform loop over the same pixels. Counters
// give lookups per second.
#include <OpenColorIO/OpenColorIO.h>
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "filetex/cubefile.h"
#include "kaloicc.h"
#include "kalotest/tempfolder.h"
#include "materials_testing.h"
#include "max/shading/testshadecontext.h"
#include "ratios.h"

namespace {

namespace OCIO = OCIO_NAMESPACE;

constexpr int kPixels = 4096;

std::vector<float> pixels() {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<float> p(kPixels * 3);
  for (float& x : p) x = u(rng);
  return p;
}

// The cube both sides read, written once for the run.
const std::string& cubeFile() {
  static KaloTest::TempFolder dir("benchfiletex");
  static const std::string path = [] {
    std::string text = "LUT_3D_SIZE 33\n";
    char line[96];
    for (int b = 0; b < 33; b++)
      for (int g = 0; g < 33; g++)
        for (int r = 0; r < 33; r++) {
          const double R = r / 32.0, G = g / 32.0, B = b / 32.0;
          std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", R * R, std::sqrt(G), 0.5 * (B + R));
          text += line;
        }
    return dir.write("bench.cube", text);
  }();
  return path;
}

void BM_KaloLutLookup(benchmark::State& state) {
  KUtils::CubeTable t;
  std::string error;
  std::FILE* f = std::fopen(cubeFile().c_str(), "r");
  KUtils::readCube(f, t, error);
  std::fclose(f);
  const std::vector<float> in = pixels();
  std::vector<float> out(in.size());
  for (auto _ : state) {
    for (int i = 0; i < kPixels; i++) {
      float rgb[3] = {in[std::size_t(i) * 3], in[std::size_t(i) * 3 + 1], in[std::size_t(i) * 3 + 2]};
      KaloFileTex::cubeLookup(t, rgb);
      out[std::size_t(i) * 3] = rgb[0];
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["lookups/s"] = benchmark::Counter(double(state.iterations()) * kPixels, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KaloLutLookup);

void BM_OCIOLutLookup(benchmark::State& state) {
  OCIO::ConstConfigRcPtr config = OCIO::Config::CreateRaw();
  OCIO::FileTransformRcPtr ft = OCIO::FileTransform::Create();
  ft->setSrc(cubeFile().c_str());
  ft->setInterpolation(OCIO::INTERP_LINEAR);
  // The processor a user of OpenColorIO would take (optimised, 32-bit
  // float in and out), applied to the whole set of pixels at once: its
  // fastest path, against ours one pixel a call.
  OCIO::ConstCPUProcessorRcPtr cpu = config->getProcessor(ft)->getOptimizedCPUProcessor(
      OCIO::BIT_DEPTH_F32, OCIO::BIT_DEPTH_F32, OCIO::OPTIMIZATION_DEFAULT);
  const std::vector<float> in = pixels();
  std::vector<float> out(in.size());
  for (auto _ : state) {
    out = in;
    OCIO::PackedImageDesc image(out.data(), kPixels, 1, 3);
    cpu->apply(image);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["lookups/s"] = benchmark::Counter(double(state.iterations()) * kPixels, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OCIOLutLookup);

// A base map whose colour is the next pixel of the set.
class PixelMap : public KaloMaterialsTesting::TestTexmap {
 public:
  const std::vector<float>* in = nullptr;
  int next = 0;
  AColor EvalColor(ShadeContext&) override {
    const std::size_t i = std::size_t(next++ % kPixels) * 3;
    return AColor((*in)[i], (*in)[i + 1], (*in)[i + 2], 1.0f);
  }
};

const std::string& iccFile() {
  static KaloTest::TempFolder dir("benchicc");
  static const std::string path = [] {
    const std::string p = dir.file("srgb.icc");
    cmsHPROFILE s = cmsCreate_sRGBProfile();
    cmsSaveProfileToFile(s, p.c_str());
    cmsCloseProfile(s);
    return p;
  }();
  return path;
}

void BM_KaloICCMap(benchmark::State& state) {
  const std::vector<float> in = pixels();
  auto* icc = static_cast<KaloICC::KaloICC*>(static_cast<Texmap*>(KaloICC::iccClassDesc()->Create(FALSE)));
  auto* base = new PixelMap();
  base->in = &in;
  icc->GetParamBlock(0)->SetValue(KaloICC::kBaseMap, 0, static_cast<Texmap*>(base));
  icc->GetParamBlock(0)->SetValue(KaloICC::kIccFile, 0, MSTR::FromUTF8(iccFile().c_str()));
  Interval v = FOREVER;
  icc->Update(0, v);
  TestShadeContext sc;
  float sink = 0.0f;
  for (auto _ : state) {
    for (int i = 0; i < kPixels; i++) sink += icc->EvalColor(sc).r;
    benchmark::DoNotOptimize(sink);
  }
  state.counters["lookups/s"] = benchmark::Counter(double(state.iterations()) * kPixels, benchmark::Counter::kIsRate);
  icc->DeleteMe();
}
BENCHMARK(BM_KaloICCMap);

void BM_BareCmsDoTransform(benchmark::State& state) {
  const std::vector<float> in = pixels();
  cmsHPROFILE src = cmsOpenProfileFromFile(iccFile().c_str(), "r");
  const cmsCIExyY white = {0.31271, 0.32902, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* g = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* c[3] = {g, g, g};
  cmsHPROFILE dst = cmsCreateRGBProfile(&white, &primaries, c);
  cmsFreeToneCurve(g);
  cmsHTRANSFORM t = cmsCreateTransform(src, TYPE_RGB_FLT, dst, TYPE_RGB_FLT, 0, cmsFLAGS_NOCACHE);
  cmsCloseProfile(src);
  cmsCloseProfile(dst);
  float sink = 0.0f;
  for (auto _ : state) {
    for (int i = 0; i < kPixels; i++) {
      float rgb[3] = {in[std::size_t(i) * 3], in[std::size_t(i) * 3 + 1], in[std::size_t(i) * 3 + 2]};
      cmsDoTransform(t, rgb, rgb, 1);
      sink += rgb[0];
    }
    benchmark::DoNotOptimize(sink);
  }
  state.counters["lookups/s"] = benchmark::Counter(double(state.iterations()) * kPixels, benchmark::Counter::kIsRate);
  cmsDeleteTransform(t);
}
BENCHMARK(BM_BareCmsDoTransform);

}  // namespace

int main(int argc, char** argv) {
  return kalobench::runWithRatios(argc, argv,
                                  {{"BM_KaloLutLookup", "BM_OCIOLutLookup", "LUT 3-D lookups against OpenColorIO"},
                                   {"BM_KaloICCMap", "BM_BareCmsDoTransform", "ICC map against bare cmsDoTransform"}});
}
