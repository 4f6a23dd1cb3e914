// kalo-test: threads
// Sixteen tiled textures read from sixteen pool threads through one cache
// whose budget is a twentieth of their bytes: the cache's own high-water
// mark stays within the budget and one tile per thread, every lookup equals
// the answer of an uncached reference, and every pin and bracket balances.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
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

}  // namespace

TEST(TextureCacheStress, SixteenTexturesSixteenThreadsATwentiethOfTheirBytes) {
  std::vector<std::string> paths;
  for (int i = 0; i < kTextures; ++i) {
    paths.push_back(std::string(::testing::TempDir()) + "cache_stress_" + std::to_string(getpid()) + "_" +
                    std::to_string(i) + ".exr");
    kalotest::writeTiledMipmapEXR(paths.back(), kSize, kSize, kTile, {"R", "G", "B", "A"}, false, texel);
  }
  // Texels of every level of every texture.
  std::int64_t textureBytes = 0;
  for (int s = kSize; s >= 1; s /= 2) textureBytes += static_cast<std::int64_t>(s) * s * 8;
  textureBytes *= kTextures;
  const std::int64_t budget = textureBytes / 20;

  // The reference: one thread, no budget.
  std::vector<Query> queries(static_cast<std::size_t>(kThreads) * kLookupsPerThread);
  {
    KaloResourceManager unbounded;
    std::vector<std::unique_ptr<MipMapEXRBuf<HalfBmp>>> refs;
    for (int i = 0; i < kTextures; ++i) {
      refs.push_back(std::make_unique<MipMapEXRBuf<HalfBmp>>(&unbounded, nullptr, nullptr));
      ASSERT_EQ(refs.back()->load(paths[i].c_str(), nullptr, nullptr, 0).getCode(), 0);
      refs.back()->prepareMipMaps(1);
      refs.back()->setInterpolationType(i % 2);
    }
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(0.0f, 1.0f), d(0.0f, 0.012f);
    std::uniform_int_distribution<int> which(0, kTextures - 1);
    for (Query& q : queries) {
      q.texture = which(rng);
      q.uv = {u(rng), u(rng)};
      q.duv = {d(rng), d(rng)};
      refs[q.texture]->getIsotropicColor(q.expected, q.uv, q.duv, 1);
    }
  }

  KaloResourceManager cache(budget);
  cache.touchOption = 1;
  ThreadManager* pool = newThreadManager();
  DefaultTilePool tiles;
  {
    std::vector<std::unique_ptr<MipMapEXRBuf<HalfBmp>>> buffers;
    for (int i = 0; i < kTextures; ++i) {
      buffers.push_back(std::make_unique<MipMapEXRBuf<HalfBmp>>(&cache, pool, &tiles));
      ASSERT_EQ(buffers.back()->load(paths[i].c_str(), nullptr, nullptr, 0).getCode(), 0);
      buffers.back()->prepareMipMaps(1);
      buffers.back()->setInterpolationType(i % 2);
    }
    LookupJob job(buffers, queries);
    pool->setupThreads(kThreads, &job, nullptr, 0);
    const KaloResourceManager::Stats s = cache.getStats();
    EXPECT_EQ(job.wrong.load(), 0);
    EXPECT_LE(s.peakBytes, budget + kThreads * kTileBytes)
        << "budget " << budget << ", " << s.waits << " waits, " << s.overBudgetLoads << " loads over it";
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
  for (const std::string& p : paths) unlink(p.c_str());
}
