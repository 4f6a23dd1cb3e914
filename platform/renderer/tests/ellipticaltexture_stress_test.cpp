// kalo-test: threads
// Elliptical lookups of a tiled texture from eight pool threads through the
// renderer's cache with a budget of a tenth of the texture: every lookup
// equals the single-threaded answer of an unbounded cache, pins balance
// unpins and every thread bracket closes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <random>
#include <string>

#include "kbitmaps/mipmaptiledbuf.h"
#include "krenderres/resourcemanager.h"
#include "tiledexrfixture.h"

using KRender::KaloResourceManager;
using namespace KUtils;

namespace {

// Yields multiples of 1/16 from 0 to 31/16, which a half float holds exactly, so storing them
// loses nothing. For x 3, y 2, c 1, level 0: 15 + 22 + 3 = 40, 40 % 32 = 8, giving 0.5.
float value(int x, int y, int c, int level) {
  return static_cast<float>((x * 5 + y * 11 + c * 3 + level) % 32) / 16.0f;
}

struct Query {
  TexUV uv, d1, d2;
  AColor expected;
};

class FilteredJob final : public MultiThreaded {
 public:
  FilteredJob(MipMapTiledBuf<HalfBmp>& b, const std::vector<Query>& q) : buf(b), queries(q) {}
  int run(int*, int*, int thread, int threads) override {
    // Threads take interleaved queries, thread 3 of 8 taking 3, 11, 19 and so on. Each query runs
    // exactly once with no shared counter.
    for (std::size_t i = thread; i < queries.size(); i += threads) {
      AColor c;
      buf.getFilteredColor(c, queries[i].uv, queries[i].d1, queries[i].d2, 1);
      const AColor& e = queries[i].expected;
      if (c.r != e.r || c.g != e.g || c.b != e.b || c.a != e.a) wrong.fetch_add(1);
    }
    return 0;
  }
  // Both are references, so the buffer and the queries must outlive the job.
  MipMapTiledBuf<HalfBmp>& buf;
  const std::vector<Query>& queries;
  std::atomic<int> wrong{0};
};

}  // namespace

TEST(EllipticalTextureStress, FilteredLookupsFromEightThreadsUnderATenthOfTheTexture) {
  // The process id keeps test processes running at once from overwriting or unlinking each other's
  // file.
  const std::string path = std::string(::testing::TempDir()) + "ewastress_" + std::to_string(getpid()) + ".exr";
  kalotest::writeTiledMipmapEXR(path, 512, 512, 32, {"R", "G", "B", "A"}, false, value);
  std::vector<Query> queries(20000);
  {
    KaloResourceManager unbounded;
    MipMapEXRBuf<HalfBmp> ref(&unbounded, nullptr, nullptr);
    ASSERT_EQ(ref.load(path.c_str(), nullptr, nullptr, 0).getCode(), 0);
    ref.prepareMipMaps(1);
    ref.setFilterType(1);
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (Query& q : queries) {
      q.uv = {u(rng), u(rng)};
      // Footprint lengths run from 10^-3.5 to 10^-1 of the texture, about 0.16 to 51 texels of the
      // 512.
      const float scale = std::pow(10.0f, -3.5f + 2.5f * u(rng));
      const float a = 6.2831853f * u(rng);
      // The second axis is perpendicular to the first and 1 to 31 times shorter, from circles to
      // thin ellipses.
      const float ratio = 1.0f + 30.0f * u(rng);
      q.d1 = {scale * std::cos(a), scale * std::sin(a)};
      q.d2 = {-scale / ratio * std::sin(a), scale / ratio * std::cos(a)};
      ref.getFilteredColor(q.expected, q.uv, q.d1, q.d2, 1);
    }
  }
  // Four halves make 8 bytes a texel and the mip chain adds a third: 2796202 bytes. A tenth holds
  // about 34 tiles of 32 by 32, so the threads keep competing for room.
  const std::int64_t textureBytes = 512 * 512 * 8 * 4 / 3;
  KaloResourceManager cache(textureBytes / 10);
  cache.touchOption = 1;
  ThreadManager* pool = newThreadManager();
  DefaultTilePool tiles;
  {
    MipMapEXRBuf<HalfBmp> buf(&cache, pool, &tiles);
    ASSERT_EQ(buf.load(path.c_str(), nullptr, nullptr, 0).getCode(), 0);
    buf.prepareMipMaps(1);
    buf.setFilterType(1);
    FilteredJob job(buf, queries);
    pool->setupThreads(8, &job, nullptr, 0);
    const KaloResourceManager::Stats s = cache.getStats();
    EXPECT_EQ(job.wrong.load(), 0);
    EXPECT_EQ(s.acquires, s.releases);
    EXPECT_EQ(s.threadBegins, s.threadEnds);
    EXPECT_GE(s.threadBegins, 20000);
    // Without evictions the budget never took effect and the matching colours would say nothing
    // about reloading tiles.
    EXPECT_GT(s.unloads, 0);
    EXPECT_EQ(buf.getTileErrorCount(), 0);
  }
  // Checked after the block, once the buffer's destructor has run: it must leave nothing
  // registered. The pool, which the buffer was given, is deleted only after that.
  EXPECT_EQ(cache.getStats().registered, 0);
  deleteThreadManager(pool);
  unlink(path.c_str());
}
