// Elliptically filtered lookups per second on a tiled, mip-mapped 2048 x 2048
// half-float RGBA EXR file read on demand: the tiled buffer's elliptical
// weighted average (filter type 1) through the renderer's resource cache
// beside OpenImageIO's TextureSystem with its anisotropic mip mode, which
// filters the same elliptical footprint along its major axis. Both read the
// same file with the same cache size: one that holds the whole texture
// (after a warm-up pass, every tile resident) and one of a tenth of its
// bytes. Random lookups take footprints from a texel to a sixteenth of the
// texture, with anisotropy up to 8, at uniformly random points; coherent
// lookups walk a 128 x 128 grid of pixels in raster order, each footprint a
// grid step (16 texels) across and a slanted 4 : 1 ellipse, as the pixels of
// a tilted plane would. One thread each.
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
constexpr int kQueries = 1 << 14;
constexpr double kTextureBytes = 8.0 * kSize * kSize * 4.0 / 3.0;

struct Query {
  float u, v, du1, dv1, du2, dv2;
};

struct File {
  std::string path;
  std::vector<Query> queries, coherent;
  File() {
    char name[] = "/tmp/kalo-bench-ewaXXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    unlink(name);
    path = std::string(name) + ".exr";
    kalotest::writeTiledMipmapEXR(path, kSize, kSize, kTile, {"R", "G", "B", "A"}, false, [](int x, int y, int c, int) {
      return c == 3 ? 1.0f : 0.5f + 0.5f * static_cast<float>(std::sin(x * 0.013 * (c + 1) + y * 0.007));
    });
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    queries.resize(kQueries);
    for (Query& q : queries) {
      const float len = std::pow(2.0f, 7.0f * unit(rng)) / kSize;  // 1 to 128 texels
      const float aniso = 1.0f + 7.0f * unit(rng);
      const float a = 6.2831853f * unit(rng);
      q = {unit(rng),
           unit(rng),
           len * std::cos(a),
           len * std::sin(a),
           -len / aniso * std::sin(a),
           len / aniso * std::cos(a)};
    }
    const float step = 1.0f / 128;
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 128; ++x)
        coherent.push_back(
            {(x + 0.5f) * step, 1.0f - (y + 0.5f) * step, step * 0.9f, step * 0.45f, -step * 0.1f, step * 0.2f});
  }
  ~File() { unlink(path.c_str()); }
};

File& file() {
  static File f;
  return f;
}

struct Side {
  std::unique_ptr<KRender::KaloResourceManager> cache;
  std::unique_ptr<KUtils::DefaultTilePool> tilePool;
  std::unique_ptr<KUtils::MipMapEXRBuf<KUtils::HalfBmp>> buffer;
  OIIO::TextureSystem* ts = nullptr;
  OIIO::TextureOpt opt;

  explicit Side(double budgetBytes) {
    File& f = file();
    cache = std::make_unique<KRender::KaloResourceManager>(static_cast<std::int64_t>(budgetBytes));
    tilePool = std::make_unique<KUtils::DefaultTilePool>();
    buffer = std::make_unique<KUtils::MipMapEXRBuf<KUtils::HalfBmp>>(cache.get(), nullptr, tilePool.get());
    if (buffer->load(f.path.c_str(), nullptr, nullptr, 0).getCode() != 0) std::abort();
    buffer->prepareMipMaps(1);
    buffer->setFilterType(1);
    ts = OIIO::TextureSystem::create(false);
    ts->attribute("max_memory_MB", static_cast<float>(budgetBytes / (1024.0 * 1024.0)));
    opt.mipmode = OIIO::TextureOpt::MipModeAniso;
    opt.interpmode = OIIO::TextureOpt::InterpBilinear;
    opt.anisotropic = 8;
    opt.swrap = opt.twrap = OIIO::TextureOpt::WrapPeriodic;
    // One pass over the queries on both sides before timing.
    for (const std::vector<Query>* set : {&f.queries, &f.coherent})
      for (const Query& q : *set) {
        KUtils::AColor out;
        buffer->getFilteredColor(out, {q.u, q.v}, {q.du1, q.dv1}, {q.du2, q.dv2}, 1);
        float o[4];
        ts->texture(OIIO::ustring(f.path), opt, q.u, 1.0f - q.v, q.du1, -q.dv1, q.du2, -q.dv2, 4, o);
      }
  }
  ~Side() {
    OIIO::TextureSystem::destroy(ts);
    buffer.reset();
  }
};

Side& resident() {
  static Side s(2.0 * kTextureBytes);
  return s;
}
Side& tenth() {
  static Side s(kTextureBytes / 10.0);
  return s;
}

void ours(benchmark::State& state, Side& side, bool coherent = false) {
  const std::vector<Query>& qs = coherent ? file().coherent : file().queries;
  std::size_t i = 0;
  KUtils::AColor out;
  for (auto _ : state) {
    const Query& q = qs[i++ & (kQueries - 1)];
    side.buffer->getFilteredColor(out, {q.u, q.v}, {q.du1, q.dv1}, {q.du2, q.dv2}, 1);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

void oiio(benchmark::State& state, Side& side, bool coherent = false) {
  File& f = file();
  const std::vector<Query>& qs = coherent ? f.coherent : f.queries;
  OIIO::TextureSystem::Perthread* pt = side.ts->get_perthread_info();
  OIIO::TextureSystem::TextureHandle* h = side.ts->get_texture_handle(OIIO::ustring(f.path), pt);
  std::size_t i = 0;
  float out[4];
  for (auto _ : state) {
    const Query& q = qs[i++ & (kQueries - 1)];
    side.ts->texture(h, pt, side.opt, q.u, 1.0f - q.v, q.du1, -q.dv1, q.du2, -q.dv2, 4, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_EllipticalResident_Kalo(benchmark::State& s) { ours(s, resident()); }
void BM_EllipticalResident_OIIO(benchmark::State& s) { oiio(s, resident()); }
void BM_EllipticalCoherent_Kalo(benchmark::State& s) { ours(s, resident(), true); }
void BM_EllipticalCoherent_OIIO(benchmark::State& s) { oiio(s, resident(), true); }
void BM_EllipticalTenthCache_Kalo(benchmark::State& s) { ours(s, tenth()); }
void BM_EllipticalTenthCache_OIIO(benchmark::State& s) { oiio(s, tenth()); }

BENCHMARK(BM_EllipticalResident_Kalo);
BENCHMARK(BM_EllipticalResident_OIIO);
BENCHMARK(BM_EllipticalCoherent_Kalo);
BENCHMARK(BM_EllipticalCoherent_OIIO);
BENCHMARK(BM_EllipticalTenthCache_Kalo);
BENCHMARK(BM_EllipticalTenthCache_OIIO);

}  // namespace

BENCHMARK_MAIN();
