// kalo-test: threads
// Sixteen tiled textures read from sixteen pool threads through one cache
// whose budget is a twentieth of their bytes: the cache's own high-water
// mark stays within the budget and one tile per thread, every lookup equals
// the answer of an uncached reference, and every pin and bracket balances.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kbitmaps/mipmaptiledbuf.h"
#include "krenderres/resourcemanager.h"
#include "tiledexrfixture.h"

using KRender::KaloResourceManager;
using namespace KUtils;

namespace {

constexpr int kTextures = 16;
constexpr int kThreads = 16;
constexpr int kSize = 512;
constexpr int kTile = 32;
constexpr int kTileBytes = kTile * kTile * 8;  // half RGBA
constexpr int kLookupsPerThread = 1500;

float texel(int x, int y, int c, int level) {
  return static_cast<float>((x * 5 + y * 11 + c * 3 + level * 7) % 64) / 32.0f;
}

struct Query {
  int texture;
  int interpolation;
  TexUV uv, duv;
  AColor expected;
};

class LookupJob final : public MultiThreaded {
 public:
  LookupJob(std::vector<std::unique_ptr<MipMapEXRBuf<HalfBmp>>>& b, const std::vector<Query>& q)
      : buffers(b), queries(q) {}
  int run(int*, int*, int thread, int threads) override {
    for (std::size_t i = thread; i < queries.size(); i += threads) {
      const Query& q = queries[i];
      AColor c;
      // Bicubic and bilinear are two buffers' settings: each texture keeps
      // one, the queries were drawn for it.
      buffers[q.texture]->getIsotropicColor(c, q.uv, q.duv, 1);
      const AColor& e = q.expected;
      if (c.r != e.r || c.g != e.g || c.b != e.b || c.a != e.a) wrong.fetch_add(1);
    }
    return 0;
  }
  std::vector<std::unique_ptr<MipMapEXRBuf<HalfBmp>>>& buffers;
  const std::vector<Query>& queries;
  std::atomic<int> wrong{0};
};

// The sixteen textures, written once for both tests.
const std::vector<std::string>& texturePaths() {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> p;
    for (int i = 0; i < kTextures; ++i) {
      p.push_back(std::string(::testing::TempDir()) + "cache_stress_" + std::to_string(getpid()) + "_" +
                  std::to_string(i) + ".exr");
      kalotest::writeTiledMipmapEXR(p.back(), kSize, kSize, kTile, {"R", "G", "B", "A"}, false, texel);
    }
    return p;
  }();
  return paths;
}

class TextureCacheStress : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    for (const std::string& p : texturePaths()) unlink(p.c_str());
  }
  // Texels of every level of every texture.
  static std::int64_t textureBytes() {
    std::int64_t bytes = 0;
    for (int s = kSize; s >= 1; s /= 2) bytes += static_cast<std::int64_t>(s) * s * 8;
    return bytes * kTextures;
  }
  // The queries' answers from one thread through an unbounded cache.
  static void answer(std::vector<Query>& queries) {
    KaloResourceManager unbounded;
    std::vector<std::unique_ptr<MipMapEXRBuf<HalfBmp>>> refs;
    for (int i = 0; i < kTextures; ++i) {
      refs.push_back(std::make_unique<MipMapEXRBuf<HalfBmp>>(&unbounded, nullptr, nullptr));
      ASSERT_EQ(refs.back()->load(texturePaths()[i].c_str(), nullptr, nullptr, 0).getCode(), 0);
      refs.back()->prepareMipMaps(1);
      refs.back()->setInterpolationType(i % 2);
    }
    for (Query& q : queries) refs[q.texture]->getIsotropicColor(q.expected, q.uv, q.duv, 1);
  }
  // Runs the queries from kThreads pool threads through a cache of the
  // budget (thread t takes queries t, t + kThreads, ...) and checks the
  // answers, the high-water mark and the balance of pins and brackets.
  static KaloResourceManager::Stats run(const std::vector<Query>& queries, std::int64_t budget) {
    KaloResourceManager cache(budget);
    ThreadManager* pool = newThreadManager();
    DefaultTilePool tiles;
    KaloResourceManager::Stats s;
    {
      std::vector<std::unique_ptr<MipMapEXRBuf<HalfBmp>>> buffers;
      for (int i = 0; i < kTextures; ++i) {
        buffers.push_back(std::make_unique<MipMapEXRBuf<HalfBmp>>(&cache, pool, &tiles));
        EXPECT_EQ(buffers.back()->load(texturePaths()[i].c_str(), nullptr, nullptr, 0).getCode(), 0);
        buffers.back()->prepareMipMaps(1);
        buffers.back()->setInterpolationType(i % 2);
      }
      LookupJob job(buffers, queries);
      pool->setupThreads(kThreads, &job, nullptr, 0);
      s = cache.getStats();
      EXPECT_EQ(job.wrong.load(), 0);
      EXPECT_LE(s.peakBytes, budget + kThreads * kTileBytes)
          << "budget " << budget << ", " << s.waits << " waits, " << s.overBudgetLoads << " loads over it, "
          << s.readAheads << " tiles read ahead";
      // The budget was the limit: tiles came and went many times over.
      EXPECT_GT(s.unloads, 4 * budget / kTileBytes);
      EXPECT_GT(s.peakBytes, budget / 2);
      EXPECT_EQ(s.acquires, s.releases);
      EXPECT_EQ(s.threadBegins, s.threadEnds);
      EXPECT_GE(s.threadBegins, static_cast<std::int64_t>(queries.size()));
      for (auto& b : buffers) EXPECT_EQ(b->getTileErrorCount(), 0);
    }
    const KaloResourceManager::Stats end = cache.getStats();
    EXPECT_EQ(end.registered, 0);
    EXPECT_EQ(end.residentBytes, 0);
    EXPECT_EQ(end.pendingBytes, 0);
    deleteThreadManager(pool);
    return s;
  }
};

}  // namespace

TEST_F(TextureCacheStress, SixteenTexturesSixteenThreadsATwentiethOfTheirBytes) {
  std::vector<Query> queries(static_cast<std::size_t>(kThreads) * kLookupsPerThread);
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> u(0.0f, 1.0f), d(0.0f, 0.012f);
  std::uniform_int_distribution<int> which(0, kTextures - 1);
  for (Query& q : queries) {
    q.texture = which(rng);
    q.uv = {u(rng), u(rng)};
    q.duv = {d(rng), d(rng)};
  }
  answer(queries);
  run(queries, textureBytes() / 20);
}

// The threads walk neighbouring rows of a turned screen over one texture
// after another, as a render's do, so that they reach new tiles together
// and those that would wait read the neighbours ahead: the budget and the
// answers hold as they do without reading ahead.
TEST_F(TextureCacheStress, ThreadsWalkingNeighbouringRowsReadAheadWithinTheBudget) {
  constexpr int kScreen = 96;
  std::vector<Query> queries;
  const float c = std::cos(0.5f), sn = std::sin(0.5f), step = 1.3f / kSize;
  for (int texture = 0; texture < kTextures; ++texture)
    for (int band = 0; band < kScreen / kThreads; ++band)
      for (int x = 0; x < kScreen; ++x)
        for (int r = 0; r < kThreads; ++r) {
          // Query i goes to thread i % kThreads: thread r walks row r of
          // the band.
          const float px = x - kScreen / 2.0f, py = band * kThreads + r - kScreen / 2.0f;
          Query q;
          q.texture = texture;
          q.uv = {0.5f + step * (c * px - sn * py), 0.5f + step * (sn * px + c * py)};
          q.duv = {0.0f, 0.0f};
          queries.push_back(q);
        }
  answer(queries);
  // A budget of 40 tiles against the 256 tiles of a texture's first level.
  // Whether threads meet at a tile is the scheduler's to say (a loaded
  // machine may run them one after another): every run must hold the budget
  // and the answers, and one of a few must have read ahead.
  std::int64_t readAheads = 0;
  for (int attempt = 0; attempt < 4 && readAheads == 0 && !HasFailure(); ++attempt)
    readAheads = run(queries, 40 * kTileBytes).readAheads;
  EXPECT_GT(readAheads, 0);
}
