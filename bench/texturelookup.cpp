// Filtered texture lookups per second on a 4096 x 4096 8-bit RGBA texture:
// the in-memory mip-mapped buffer beside OpenImageIO's TextureSystem reading
// the same pixels from a TIFF file (its cache large enough to hold the whole
// texture, so both sides look up resident texels). Bilinear and bicubic read
// level 0 at random points; the elliptical lookup takes random footprints
// from a texel to a sixteenth of the texture with anisotropy up to 8, against
// OpenImageIO's anisotropic mip mode (a probe filter, which the probe filter
// of filter type 2 matches in kind). One thread each.
#include <OpenImageIO/imageio.h>
#include <OpenImageIO/texture.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kbitmaps/bitmapfactory.h"

namespace {

constexpr int kSize = 4096;
constexpr int kQueries = 1 << 16;

struct Query {
  float u, v, du1, dv1, du2, dv2;
};

struct Fixture {
  std::string path;
  std::unique_ptr<KUtils::MipMapBmpFloatBuf> buffer;
  OIIO::TextureSystem* ts = nullptr;
  std::vector<Query> queries;

  Fixture() {
    std::vector<std::uint8_t> rgba(std::size_t(kSize) * kSize * 4);
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        const std::size_t i = std::size_t(y) * kSize + x;
        const std::uint8_t r = std::uint8_t(128 + 127 * std::sin(x * 0.013)), g = std::uint8_t((x ^ y) & 255),
                           b = std::uint8_t(128 + 127 * std::cos(y * 0.021)), a = 255;
        rgba[i * 4] = r, rgba[i * 4 + 1] = g, rgba[i * 4 + 2] = b, rgba[i * 4 + 3] = a;
      }
    char name[] = "/tmp/kalo-bench-textureXXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path = std::string(name) + ".tif";
    unlink(name);
    auto out = OIIO::ImageOutput::create(path);
    OIIO::ImageSpec format(kSize, kSize, 4, OIIO::TypeDesc::UINT8);
    out->open(path, format);
    out->write_image(OIIO::TypeDesc::UINT8, rgba.data());
    out->close();

    // Our side reads the same file through the factory and the image
    // library, as the bitmap manager does.
    buffer.reset(KUtils::createBitmapBuffer(nullptr, nullptr, path.c_str()));
    if (buffer->load(path.c_str(), nullptr, nullptr, 0).getCode() != 0) std::abort();
    buffer->prepareMipMaps(1);
    KUtils::AColor warmColor;
    buffer->getLevelColor(warmColor, {0.5f, 0.5f}, buffer->getLevelCount() - 1, 1);

    ts = OIIO::TextureSystem::create(false);
    ts->attribute("max_memory_MB", 1024.0f);
    ts->attribute("automip", 1);
    ts->attribute("autotile", 64);

    // The first filtered lookup builds OpenImageIO's mip levels of the
    // untiled file: done here, outside the timed loops.
    OIIO::TextureOpt warm;
    warm.mipmode = OIIO::TextureOpt::MipModeAniso;
    float sink[4];
    ts->texture(OIIO::ustring(path), warm, 0.5f, 0.5f, 0.01f, 0, 0, 0.01f, 4, sink);

    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    queries.resize(kQueries);
    for (Query& q : queries) {
      const float scale = std::pow(2.0f, -12.0f + 8.0f * unit(rng));
      const float a = 6.2831853f * unit(rng);
      const float ratio = 1.0f + 7.0f * unit(rng);
      q = {unit(rng),
           unit(rng),
           scale * std::cos(a),
           scale * std::sin(a),
           -scale / ratio * std::sin(a),
           scale / ratio * std::cos(a)};
    }
  }
  ~Fixture() {
    OIIO::TextureSystem::destroy(ts);
    unlink(path.c_str());
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void ours(benchmark::State& state, int interpolation, int filterType) {
  Fixture& f = fixture();
  f.buffer->setInterpolationType(interpolation);
  f.buffer->setFilterType(filterType);
  std::size_t i = 0;
  KUtils::AColor out;
  for (auto _ : state) {
    const Query& q = f.queries[i++ & (kQueries - 1)];
    if (filterType != 0)
      f.buffer->getFilteredColor(out, {q.u, q.v}, {q.du1, q.dv1}, {q.du2, q.dv2}, 1);
    else
      f.buffer->getLevelColor(out, {q.u, q.v}, 0, 1);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

void oiio(benchmark::State& state, OIIO::TextureOpt::InterpMode interp, OIIO::TextureOpt::MipMode mip) {
  Fixture& f = fixture();
  OIIO::TextureSystem::Perthread* pt = f.ts->get_perthread_info();
  OIIO::TextureSystem::TextureHandle* h = f.ts->get_texture_handle(OIIO::ustring(f.path), pt);
  OIIO::TextureOpt opt;
  opt.interpmode = interp;
  opt.mipmode = mip;
  opt.swrap = opt.twrap = OIIO::TextureOpt::WrapPeriodic;
  opt.anisotropic = 8;
  const bool filtered = mip == OIIO::TextureOpt::MipModeAniso;
  std::size_t i = 0;
  float out[4];
  for (auto _ : state) {
    const Query& q = f.queries[i++ & (kQueries - 1)];
    if (filtered)
      f.ts->texture(h, pt, opt, q.u, 1.0f - q.v, q.du1, -q.dv1, q.du2, -q.dv2, 4, out);
    else
      f.ts->texture(h, pt, opt, q.u, 1.0f - q.v, 0, 0, 0, 0, 4, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Bilinear_Kalo(benchmark::State& s) { ours(s, 0, 0); }
void BM_Bilinear_OIIO(benchmark::State& s) {
  oiio(s, OIIO::TextureOpt::InterpBilinear, OIIO::TextureOpt::MipModeNoMIP);
}
void BM_Bicubic_Kalo(benchmark::State& s) { ours(s, 1, 0); }
void BM_Bicubic_OIIO(benchmark::State& s) { oiio(s, OIIO::TextureOpt::InterpBicubic, OIIO::TextureOpt::MipModeNoMIP); }
void BM_Elliptical_Kalo(benchmark::State& s) { ours(s, 0, 1); }
void BM_Probes_Kalo(benchmark::State& s) { ours(s, 0, 2); }
void BM_Anisotropic_OIIO(benchmark::State& s) {
  oiio(s, OIIO::TextureOpt::InterpBilinear, OIIO::TextureOpt::MipModeAniso);
}

BENCHMARK(BM_Bilinear_Kalo);
BENCHMARK(BM_Bilinear_OIIO);
BENCHMARK(BM_Bicubic_Kalo);
BENCHMARK(BM_Bicubic_OIIO);
BENCHMARK(BM_Elliptical_Kalo);
BENCHMARK(BM_Probes_Kalo);
BENCHMARK(BM_Anisotropic_OIIO);

}  // namespace

BENCHMARK_MAIN();
