// Lookups per second on a tiled, mip-mapped 2048 x 2048 half-float RGBA EXR
// file read on demand through a texture cache of a tenth of the texture's
// bytes: the tiled buffer through the renderer's resource cache beside
// OpenImageIO's TextureSystem with the same cache size, on the same file,
// the same points and the same footprints, from 1 and 8 threads.
//
// The points are those a render would ask for: a 1024 x 1024 screen laid
// over the texture turned by 30 degrees, a pixel about 1.4 texels of level 0
// across, visited as the renderer's threads visit a frame: in square buckets
// of 32 pixels a side, thread t of n taking buckets t, t + n, ..., each row
// by row, so neighbouring threads share the tiles along bucket borders.
// The "Rows" runs hand out every n-th row of pixels instead: all threads read
// the same tiles at once, and each thread's next row lies n rows below its
// last, so a thread finds few of its last row's lines still in its caches
// (at n = 1 it finds them all: the ratio of rates there measures the walk as
// much as the cache). "Tiled" reads level 0 at
// each point (bilinear or bicubic); "MipMapped" filters over the pixel's
// footprint, blending two levels (our isotropic lookup over the footprint's
// box, OpenImageIO's trilinear mip mode with the same derivatives).
//
// "Scattered" reads level 0 bilinearly at uniformly random points instead:
// nearly every lookup misses the cache on both sides, so it measures the
// tile reads.
//
// Our lookups run on pool threads (a thread index for each benchmark
// thread), as a render's do.
//
// Beside the rate, each of our runs gives the tile reads per 1000 lookups
// (reads/k, of which ahead/k were read ahead by threads that would have
// waited), the loads that waited for memory (waits/k), and the processors
// the run's threads had on average (cpus: the process's CPU time over the
// wall time of the timed loop). On a shared machine the scheduler gives a
// process its share of the processors, not a processor a thread: the rate
// at n threads is at most cpus / (CPU per lookup) whatever the code does,
// so a ratio of rates is read beside the cpus and the CPU column.
#include <OpenImageIO/texture.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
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
constexpr int kScreen = 1024;
constexpr double kTexelsPerPixel = 1.4;
// Half RGBA texels of the whole chain: 8 bytes each, 4/3 of level 0.
constexpr double kTextureBytes = 8.0 * kSize * kSize * 4.0 / 3.0;
constexpr double kBudgetBytes = kTextureBytes / 10.0;

// Benchmark threads as the pool threads of a render: index i for thread i.
thread_local int benchThreadIndex = -1;

class BenchThreads final : public KUtils::ThreadManager {
 public:
  void terminateThreads(int) override {}
  int setupThreads(int, KUtils::MultiThreaded*, KUtils::ProgressCallback*, int) override { return -1; }
  void setLowThreadPriority(int) override {}
  int runThread(KUtils::ThreadProcedure*, void*) override { return -1; }
  void setThreadOption(int) override {}
  int getThreadIndex() override { return benchThreadIndex; }
};

struct Query {
  float u, v;
  float dudx, dvdx, dudy, dvdy;
};

struct Fixture {
  std::string path;
  BenchThreads threads;
  std::unique_ptr<KRender::KaloResourceManager> cache;
  std::unique_ptr<KUtils::DefaultTilePool> tilePool;
  std::unique_ptr<KUtils::MipMapEXRBuf<KUtils::HalfBmp>> buffer;
  OIIO::TextureSystem* ts = nullptr;
  std::vector<Query> queries;  // row by row
  std::vector<Query> scattered;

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
    buffer = std::make_unique<KUtils::MipMapEXRBuf<KUtils::HalfBmp>>(cache.get(), &threads, tilePool.get());
    if (buffer->load(path.c_str(), nullptr, nullptr, 0).getCode() != 0) std::abort();
    buffer->prepareMipMaps(1);

    ts = OIIO::TextureSystem::create(false);
    ts->attribute("max_memory_MB", static_cast<float>(kBudgetBytes / (1024.0 * 1024.0)));

    const double angle = 30.0 * 3.14159265358979 / 180.0;
    const double step = kTexelsPerPixel / kSize;
    const double ax = std::cos(angle) * step, ay = std::sin(angle) * step;
    queries.reserve(static_cast<std::size_t>(kScreen) * kScreen);
    for (int py = 0; py < kScreen; ++py)
      for (int px = 0; px < kScreen; ++px) {
        const double x = px - kScreen / 2.0, y = py - kScreen / 2.0;
        Query q;
        q.u = static_cast<float>(0.5 + ax * x - ay * y);
        q.v = static_cast<float>(0.5 + ay * x + ax * y);
        q.dudx = static_cast<float>(ax), q.dvdx = static_cast<float>(ay);
        q.dudy = static_cast<float>(-ay), q.dvdy = static_cast<float>(ax);
        queries.push_back(q);
      }
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    scattered.resize(static_cast<std::size_t>(kScreen) * kScreen);
    for (Query& q : scattered) q = Query{unit(rng), unit(rng), 0, 0, 0, 0};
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

enum class Order { Buckets, Rows };
constexpr int kBucket = 32;
constexpr int kBucketsAcross = kScreen / kBucket;
constexpr int kBuckets = kBucketsAcross * kBucketsAcross;

// Thread t of n walks buckets (or rows) t, t + n, ...; the walk starts over
// at its end.
struct Walk {
  Walk(const benchmark::State& state, Order order)
      : order(order), thread(state.thread_index()), threads(state.threads()) {
    unit = thread;
  }
  const Query& next(const std::vector<Query>& queries) {
    int row, column;
    if (order == Order::Rows) {
      row = unit, column = at;
      if (++at == kScreen) advance(kScreen);
    } else {
      row = (unit / kBucketsAcross) * kBucket + at / kBucket;
      column = (unit % kBucketsAcross) * kBucket + at % kBucket;
      if (++at == kBucket * kBucket) advance(kBuckets);
    }
    return queries[static_cast<std::size_t>(row) * kScreen + column];
  }
  void advance(int units) {
    at = 0;
    unit += threads;
    if (unit >= units) unit = thread;
  }
  Order order;
  int thread, threads, unit, at = 0;
};

// The process's CPU seconds, every thread's.
double processSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

void ours(benchmark::State& state, int interpolation, bool mipmapped, bool scattered = false,
          Order order = Order::Buckets) {
  Fixture& f = fixture();
  const std::vector<Query>& queries = scattered ? f.scattered : f.queries;
  if (state.thread_index() == 0) f.buffer->setInterpolationType(interpolation);
  benchThreadIndex = state.thread_index();
  Walk walk(state, order);
  KUtils::AColor out;
  // The threads wait for each other at the loop's start and end, so thread
  // 0's counts before and after span every thread's lookups.
  KRender::KaloResourceManager::Stats before;
  double cpuBefore = 0.0;
  std::chrono::steady_clock::time_point wallBefore;
  if (state.thread_index() == 0) {
    before = f.cache->getStats();
    cpuBefore = processSeconds();
    wallBefore = std::chrono::steady_clock::now();
  }
  for (auto _ : state) {
    const Query& q = walk.next(queries);
    if (mipmapped) {
      const KUtils::TexUV box{std::fabs(q.dudx) + std::fabs(q.dudy), std::fabs(q.dvdx) + std::fabs(q.dvdy)};
      f.buffer->getIsotropicColor(out, {q.u, q.v}, box, 1);
    } else {
      f.buffer->getLevelColor(out, {q.u, q.v}, 0, 1);
    }
    benchmark::DoNotOptimize(out);
  }
  benchThreadIndex = -1;
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const KRender::KaloResourceManager::Stats after = f.cache->getStats();
    const double perK = 1000.0 / (static_cast<double>(state.iterations()) * state.threads());
    state.counters["reads/k"] = perK * static_cast<double>(after.loads - before.loads);
    state.counters["ahead/k"] = perK * static_cast<double>(after.readAheads - before.readAheads);
    state.counters["waits/k"] = perK * static_cast<double>(after.waits - before.waits);
    state.counters["cpus"] = wall > 0.0 ? (processSeconds() - cpuBefore) / wall : 0.0;
  }
}

void oiio(benchmark::State& state, OIIO::TextureOpt::InterpMode interp, bool mipmapped, bool scattered = false,
          Order order = Order::Buckets) {
  Fixture& f = fixture();
  const std::vector<Query>& queries = scattered ? f.scattered : f.queries;
  OIIO::TextureSystem::Perthread* pt = f.ts->get_perthread_info();
  OIIO::TextureSystem::TextureHandle* h = f.ts->get_texture_handle(OIIO::ustring(f.path), pt);
  OIIO::TextureOpt opt;
  opt.interpmode = interp;
  opt.mipmode = mipmapped ? OIIO::TextureOpt::MipModeTrilinear : OIIO::TextureOpt::MipModeNoMIP;
  opt.swrap = opt.twrap = OIIO::TextureOpt::WrapPeriodic;
  Walk walk(state, order);
  float out[4];
  for (auto _ : state) {
    const Query& q = walk.next(queries);
    // OpenImageIO's t runs down the image.
    if (mipmapped)
      f.ts->texture(h, pt, opt, q.u, 1.0f - q.v, q.dudx, -q.dvdx, q.dudy, -q.dvdy, 4, out);
    else
      f.ts->texture(h, pt, opt, q.u, 1.0f - q.v, 0, 0, 0, 0, 4, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_TiledBilinear_Kalo(benchmark::State& s) { ours(s, 0, false); }
void BM_TiledBilinear_OIIO(benchmark::State& s) { oiio(s, OIIO::TextureOpt::InterpBilinear, false); }
void BM_TiledBicubic_Kalo(benchmark::State& s) { ours(s, 1, false); }
void BM_TiledBicubic_OIIO(benchmark::State& s) { oiio(s, OIIO::TextureOpt::InterpBicubic, false); }
void BM_MipMappedBilinear_Kalo(benchmark::State& s) { ours(s, 0, true); }
void BM_MipMappedBilinear_OIIO(benchmark::State& s) { oiio(s, OIIO::TextureOpt::InterpBilinear, true); }
void BM_MipMappedBicubic_Kalo(benchmark::State& s) { ours(s, 1, true); }
void BM_MipMappedBicubic_OIIO(benchmark::State& s) { oiio(s, OIIO::TextureOpt::InterpBicubic, true); }
void BM_ScatteredBilinear_Kalo(benchmark::State& s) { ours(s, 0, false, true); }
void BM_TiledBilinearRows_Kalo(benchmark::State& s) { ours(s, 0, false, false, Order::Rows); }
void BM_TiledBilinearRows_OIIO(benchmark::State& s) {
  oiio(s, OIIO::TextureOpt::InterpBilinear, false, false, Order::Rows);
}
void BM_TiledBicubicRows_Kalo(benchmark::State& s) { ours(s, 1, false, false, Order::Rows); }
void BM_MipMappedBilinearRows_Kalo(benchmark::State& s) { ours(s, 0, true, false, Order::Rows); }
void BM_MipMappedBicubicRows_Kalo(benchmark::State& s) { ours(s, 1, true, false, Order::Rows); }
void BM_ScatteredBilinear_OIIO(benchmark::State& s) { oiio(s, OIIO::TextureOpt::InterpBilinear, false, true); }

// Rates per second of all threads together (real time).
#define KALO_TEXTURE_BENCH(fn) BENCHMARK(fn)->Threads(1)->Threads(8)->UseRealTime()
KALO_TEXTURE_BENCH(BM_TiledBilinear_Kalo);
KALO_TEXTURE_BENCH(BM_TiledBilinear_OIIO);
KALO_TEXTURE_BENCH(BM_TiledBicubic_Kalo);
KALO_TEXTURE_BENCH(BM_TiledBicubic_OIIO);
KALO_TEXTURE_BENCH(BM_MipMappedBilinear_Kalo);
KALO_TEXTURE_BENCH(BM_MipMappedBilinear_OIIO);
KALO_TEXTURE_BENCH(BM_MipMappedBicubic_Kalo);
KALO_TEXTURE_BENCH(BM_MipMappedBicubic_OIIO);
KALO_TEXTURE_BENCH(BM_ScatteredBilinear_Kalo);
KALO_TEXTURE_BENCH(BM_ScatteredBilinear_OIIO);
KALO_TEXTURE_BENCH(BM_TiledBilinearRows_Kalo);
KALO_TEXTURE_BENCH(BM_TiledBilinearRows_OIIO);
KALO_TEXTURE_BENCH(BM_TiledBicubicRows_Kalo);
KALO_TEXTURE_BENCH(BM_MipMappedBilinearRows_Kalo);
KALO_TEXTURE_BENCH(BM_MipMappedBicubicRows_Kalo);

}  // namespace

BENCHMARK_MAIN();
