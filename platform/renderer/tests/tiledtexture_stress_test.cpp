// kalo-test: threads
// Tiled texture lookups (EXR and TIFF) from eight pool threads through the
// renderer's cache with a budget of a tenth of the texture: every lookup
// equals the single-threaded answer of an unbounded cache, pins balance
// unpins and every thread bracket closes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>

#include "kbitmaps/mipmaptiledbuf.h"
#include "krenderres/resourcemanager.h"
#include "tiledexrfixture.h"
#include "tiledtifffixture.h"

using KRender::KaloResourceManager;
using namespace KUtils;

namespace {

float value(int x, int y, int c, int level) {
  return static_cast<float>((x * 5 + y * 11 + c * 3 + level) % 32) / 16.0f;
}

void writeTiledEXR(const std::string& path, int w, int h, int tile) {
  kalotest::writeTiledMipmapEXR(path, w, h, tile, {"R", "G", "B", "A"}, false, value);
}

std::uint8_t sample(int x, int y, int c, int level) {
  return static_cast<std::uint8_t>(x * 7 + y * 13 + c * 71 + level * 5);
}

struct Query {
  TexUV uv, duv;
  AColor expected;
};

class LookupJob final : public MultiThreaded {
 public:
  LookupJob(MipMapBmpFloatBuf& b, const std::vector<Query>& q) : buf(b), queries(q) {}
  int run(int*, int*, int thread, int threads) override {
    for (std::size_t i = thread; i < queries.size(); i += threads) {
      AColor c;
      buf.getIsotropicColor(c, queries[i].uv, queries[i].duv, 1);
      const AColor& e = queries[i].expected;
      if (c.r != e.r || c.g != e.g || c.b != e.b || c.a != e.a) wrong.fetch_add(1);
    }
    return 0;
  }
  MipMapBmpFloatBuf& buf;
  const std::vector<Query>& queries;
  std::atomic<int> wrong{0};
};

// 10^5 random bicubic lookups from eight pool threads through a cache of a
// tenth of the texture's bytes against the answers of one thread through an
// unbounded cache.
template <class Buffer>
void stress(const std::string& path, std::int64_t textureBytes) {
  std::vector<Query> queries(100000);
  {
    KaloResourceManager unbounded;
    Buffer ref(&unbounded, nullptr, nullptr);
    ASSERT_EQ(ref.load(path.c_str(), nullptr, nullptr, 0).getCode(), 0);
    ASSERT_EQ(ref.isOnDemand(), 1);
    ref.prepareMipMaps(1);
    ref.setInterpolationType(1);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 1.0f), d(0.0f, 0.02f);
    for (Query& q : queries) {
      q.uv = {u(rng), u(rng)};
      q.duv = {d(rng), d(rng)};
      ref.getIsotropicColor(q.expected, q.uv, q.duv, 1);
    }
  }
  KaloResourceManager cache(textureBytes / 10);
  cache.touchOption = 1;
  ThreadManager* pool = newThreadManager();
  DefaultTilePool tiles;
  {
    Buffer buf(&cache, pool, &tiles);
    ASSERT_EQ(buf.load(path.c_str(), nullptr, nullptr, 0).getCode(), 0);
    buf.prepareMipMaps(1);
    buf.setInterpolationType(1);
    LookupJob job(buf, queries);
    pool->setupThreads(8, &job, nullptr, 0);
    const KaloResourceManager::Stats s = cache.getStats();
    EXPECT_EQ(job.wrong.load(), 0);
    EXPECT_EQ(s.acquires, s.releases);
    EXPECT_EQ(s.threadBegins, s.threadEnds);
    EXPECT_GE(s.threadBegins, 100000);
    EXPECT_GT(s.unloads, 0);
    EXPECT_EQ(buf.getTileErrorCount(), 0);
  }
  EXPECT_EQ(cache.getStats().registered, 0);
  deleteThreadManager(pool);
}

}  // namespace

TEST(TiledTextureStress, RandomLookupsFromEightThreadsUnderATenthOfTheTexture) {
  const std::string path = std::string(::testing::TempDir()) + "stress_" + std::to_string(getpid()) + ".exr";
  writeTiledEXR(path, 512, 512, 32);
  // Half texels of the whole chain: 8 bytes each, about 4/3 of level 0.
  stress<MipMapEXRBuf<HalfBmp>>(path, 512 * 512 * 8 * 4 / 3);
  unlink(path.c_str());
}

TEST(TiledTextureStress, RandomTIFFLookupsFromEightThreadsUnderATenthOfTheTexture) {
  const std::string path = std::string(::testing::TempDir()) + "stress_" + std::to_string(getpid()) + ".tif";
  kalotest::writeTiledMipmapTIFF(path, 256, 256, 16, 4, sample);
  // Four bytes a texel over the whole chain.
  stress<MipMapTIFBuf<RGB32Bmp>>(path, 256 * 256 * 4 * 4 / 3);
  unlink(path.c_str());
}
