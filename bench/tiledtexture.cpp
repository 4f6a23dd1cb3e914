// Random lookups per second on a tiled, mip-mapped 2048 x 2048 half-float
// RGBA EXR file read on demand, with a texture cache of a tenth of the
// texture's bytes: the tiled buffer through the renderer's resource cache
// beside OpenImageIO's TextureSystem with the same cache size on the same
// file. Bilinear and bicubic read level 0 at uniformly random points, so
// most lookups miss the cache on both sides. One thread each.
#include <OpenImageIO/texture.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kbitmaps/mipmaptiledbuf.h"
#include "krenderres/resourcemanager.h"
#include "tiledexrfixture.h"

namespace {

constexpr int kSize = 2048;
constexpr int kTile = 64;
constexpr int kQueries = 1 << 16;
// Half RGBA texels of the whole chain: 8 bytes each, 4/3 of level 0.
constexpr double kTextureBytes = 8.0 * kSize * kSize * 4.0 / 3.0;
constexpr double kBudgetBytes = kTextureBytes / 10.0;

struct Fixture {
  std::string path;
  std::unique_ptr<KRender::KaloResourceManager> cache;
  std::unique_ptr<KUtils::DefaultTilePool> tilePool;
  std::unique_ptr<KUtils::MipMapEXRBuf<KUtils::HalfBmp>> buffer;
  OIIO::TextureSystem* ts = nullptr;
  std::vector<float> queries;

  Fixture() {
    char name[] = "/tmp/kalo-bench-tiledXXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    unlink(name);
    path = std::string(name) + ".exr";
    kalotest::writeTiledMipmapEXR(path, kSize, kSize, kTile, {"R", "G", "B", "A"}, false, [](int x, int y, int c, int) {
      return c == 3 ? 1.0f : 0.5f + 0.5f * static_cast<float>(std::sin(x * 0.013 * (c + 1) + y * 0.007));
    });
    cache = std::make_unique<KRender::KaloResourceManager>(static_cast<std::int64_t>(kBudgetBytes));
    tilePool = std::make_unique<KUtils::DefaultTilePool>();
    buffer = std::make_unique<KUtils::MipMapEXRBuf<KUtils::HalfBmp>>(cache.get(), nullptr, tilePool.get());
    if (buffer->load(path.c_str(), nullptr, nullptr, 0).getCode() != 0) std::abort();
    buffer->prepareMipMaps(1);

    ts = OIIO::TextureSystem::create(false);
    ts->attribute("max_memory_MB", static_cast<float>(kBudgetBytes / (1024.0 * 1024.0)));

    std::mt19937 rng(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    queries.resize(2 * kQueries);
    for (float& q : queries) q = unit(rng);
  }
  ~Fixture() {
    OIIO::TextureSystem::destroy(ts);
    buffer.reset();
    unlink(path.c_str());
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void ours(benchmark::State& state, int interpolation) {
  Fixture& f = fixture();
  f.buffer->setInterpolationType(interpolation);
  std::size_t i = 0;
  KUtils::AColor out;
  for (auto _ : state) {
    const std::size_t k = 2 * (i++ & (kQueries - 1));
    f.buffer->getLevelColor(out, {f.queries[k], f.queries[k + 1]}, 0, 1);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["cacheMB"] = kBudgetBytes / (1024.0 * 1024.0);
}

void oiio(benchmark::State& state, OIIO::TextureOpt::InterpMode interp) {
  Fixture& f = fixture();
  OIIO::TextureSystem::Perthread* pt = f.ts->get_perthread_info();
  OIIO::TextureSystem::TextureHandle* h = f.ts->get_texture_handle(OIIO::ustring(f.path), pt);
  OIIO::TextureOpt opt;
  opt.interpmode = interp;
  opt.mipmode = OIIO::TextureOpt::MipModeNoMIP;
  opt.swrap = opt.twrap = OIIO::TextureOpt::WrapPeriodic;
  std::size_t i = 0;
  float out[4];
  for (auto _ : state) {
    const std::size_t k = 2 * (i++ & (kQueries - 1));
    f.ts->texture(h, pt, opt, f.queries[k], 1.0f - f.queries[k + 1], 0, 0, 0, 0, 4, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["cacheMB"] = kBudgetBytes / (1024.0 * 1024.0);
}

void BM_TiledBilinear_Kalo(benchmark::State& s) { ours(s, 0); }
void BM_TiledBilinear_OIIO(benchmark::State& s) { oiio(s, OIIO::TextureOpt::InterpBilinear); }
void BM_TiledBicubic_Kalo(benchmark::State& s) { ours(s, 1); }
void BM_TiledBicubic_OIIO(benchmark::State& s) { oiio(s, OIIO::TextureOpt::InterpBicubic); }

BENCHMARK(BM_TiledBilinear_Kalo);
BENCHMARK(BM_TiledBilinear_OIIO);
BENCHMARK(BM_TiledBicubic_Kalo);
BENCHMARK(BM_TiledBicubic_OIIO);

}  // namespace

BENCHMARK_MAIN();
