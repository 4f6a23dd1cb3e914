// kalo-test: threads
// Tiled texture lookups (EXR and TIFF) from eight pool threads through the
// renderer's cache with a budget of a tenth of the texture: every lookup
// equals the single-threaded answer of an unbounded cache, pins balance
// unpins and every thread bracket closes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kalotest/measured.h"
#include "kalotest/tempfolder.h"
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

namespace {

// Lookups spread over many textures in runs: queries i go to texture
// (i / 64) % count, so that the threads, which take every threads-th query,
// read one texture together and then the next, each texture with as many
// files open as threads read it.
inline std::size_t textureOf(std::size_t query, std::size_t count) { return (query / 64) % count; }
template <class Buffer>
class ManyTexturesJob final : public MultiThreaded {
 public:
  ManyTexturesJob(std::vector<std::unique_ptr<Buffer>>& b, const std::vector<Query>& q) : bufs(b), queries(q) {}
  int run(int*, int*, int thread, int threads) override {
    for (std::size_t i = thread; i < queries.size(); i += threads) {
      AColor c;
      bufs[textureOf(i, bufs.size())]->getIsotropicColor(c, queries[i].uv, queries[i].duv, 1);
      const AColor& e = queries[i].expected;
      if (c.r != e.r || c.g != e.g || c.b != e.b || c.a != e.a) wrong.fetch_add(1);
    }
    return 0;
  }
  std::vector<std::unique_ptr<Buffer>>& bufs;
  const std::vector<Query>& queries;
  std::atomic<int> wrong{0};
};

// 64 tiled textures read by 15 pool threads in a process allowed 256 open
// files, through a cache of a tenth of their bytes (tiles are read again
// and again): every lookup answers as one thread does through an unbounded
// cache that reads one texture at a time, and no tile read fails. Each
// texture would keep a file open per processor; together they stay within
// the process's limit, closing the least recently used.
template <class Buffer>
void manyTextures(const std::vector<std::string>& paths, std::int64_t bytesEach) {
  std::vector<Query> queries(64 * 3000);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(0.0f, 1.0f), d(0.0f, 0.05f);
  for (std::size_t t = 0; t < paths.size(); t++) {
    KaloResourceManager unbounded;
    Buffer ref(&unbounded, nullptr, nullptr);
    ASSERT_EQ(ref.load(paths[t].c_str(), nullptr, nullptr, 0).getCode(), 0);
    ASSERT_EQ(ref.isOnDemand(), 1);
    ref.prepareMipMaps(1);
    ref.setInterpolationType(1);
    for (std::size_t i = 0; i < queries.size(); i++) {
      if (textureOf(i, paths.size()) != t) continue;
      queries[i].uv = {u(rng), u(rng)};
      queries[i].duv = {d(rng), d(rng)};
      ref.getIsotropicColor(queries[i].expected, queries[i].uv, queries[i].duv, 1);
    }
  }
  const KaloTest::Measured m = KaloTest::measureInChild(
      [&]() -> std::string {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 256;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return "no limit";
        KaloResourceManager cache(bytesEach * static_cast<std::int64_t>(paths.size()) / 10);
        cache.touchOption = 1;
        ThreadManager* pool = newThreadManager();
        DefaultTilePool tiles;
        std::string answer;
        {
          std::vector<std::unique_ptr<Buffer>> bufs;
          for (const std::string& p : paths) {
            auto b = std::make_unique<Buffer>(&cache, pool, &tiles);
            if (b->load(p.c_str(), nullptr, nullptr, 0).getCode() != 0) return "not loaded " + p;
            b->prepareMipMaps(1);
            b->setInterpolationType(1);
            bufs.push_back(std::move(b));
          }
          ManyTexturesJob<Buffer> job(bufs, queries);
          pool->setupThreads(15, &job, nullptr, 0);
          int errors = 0;
          for (auto& b : bufs) errors += b->getTileErrorCount();
          answer = "wrong " + std::to_string(job.wrong.load()) + ", tile errors " + std::to_string(errors) +
                   ", unloads " + std::to_string(cache.getStats().unloads > 0);
        }
        deleteThreadManager(pool);
        return answer;
      },
      120);
  ASSERT_TRUE(m.finished) << m.answer;
  EXPECT_EQ(m.answer, "wrong 0, tile errors 0, unloads 1");
}

}  // namespace

TEST(TiledTextureStress, SixtyFourTexturesFromFifteenThreadsWithinAnOpenFileLimitOf256) {
  KaloTest::TempFolder dir("manytextures");
  std::vector<std::string> exrs, tifs;
  // Neighbouring textures differ: a tile read from another texture's file
  // would show.
  const kalotest::TexelValue values[] = {value, [](int x, int y, int c, int l) { return value(y, x, c, l); },
                                         [](int x, int y, int c, int l) { return value(x + 7, y, c, l); },
                                         [](int x, int y, int c, int l) { return value(x, y + 3, 3 - c, l); }};
  const kalotest::SampleValue samples[] = {sample, [](int x, int y, int c, int l) { return sample(y, x, c, l); },
                                           [](int x, int y, int c, int l) { return sample(x + 9, y, c, l); },
                                           [](int x, int y, int c, int l) { return sample(x, y + 5, 3 - c, l); }};
  for (int t = 0; t < 64; t++) {
    exrs.push_back(dir.file("t" + std::to_string(t) + ".exr"));
    kalotest::writeTiledMipmapEXR(exrs.back(), 256, 256, 16, {"R", "G", "B", "A"}, false, values[t % 4]);
    tifs.push_back(dir.file("t" + std::to_string(t) + ".tif"));
    kalotest::writeTiledMipmapTIFF(tifs.back(), 256, 256, 16, 4, samples[t % 4]);
  }
  manyTextures<MipMapEXRBuf<HalfBmp>>(exrs, 256 * 256 * 8 * 4 / 3);
  manyTextures<MipMapTIFBuf<RGB32Bmp>>(tifs, 256 * 256 * 4 * 4 / 3);
}

namespace {

// Makes the texture's file unopenable for a while: every descriptor of the
// process taken, or the file moved away. Undone by its destructor.
class FileAway {
 public:
  enum Cause { kNoDescriptor, kMoved };
  FileAway(Cause c, const std::string& p) : cause(c), path(p) {
    if (cause == kMoved) {
      moved = std::rename(path.c_str(), (path + ".away").c_str()) == 0;
      return;
    }
    for (;;) {
      const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      taken.push_back(fd);
    }
  }
  ~FileAway() {
    for (int fd : taken) close(fd);
    if (moved) std::rename((path + ".away").c_str(), path.c_str());
  }
  bool holds() const { return cause == kMoved ? moved : !taken.empty(); }

 private:
  Cause cause;
  std::string path;
  std::vector<int> taken;
  bool moved = false;
};

// Two lookups of every texel block the query touches: one while the file
// cannot be opened (it reads zeros and says so), one after. The second
// answers as a cache that never failed does: the failed tiles were not
// kept, in a cache with room for everything (nothing would evict them).
template <class Buffer>
std::string lookupWhileAway(const std::string& path, FileAway::Cause cause, int thread) {
  const TexUV uv{0.3f, 0.6f}, duv{0.01f, 0.01f};
  AColor expected;
  {
    KaloResourceManager unbounded;
    Buffer ref(&unbounded, nullptr, nullptr);
    if (ref.load(path.c_str(), nullptr, nullptr, 0).getCode() != 0) return "reference not loaded";
    ref.prepareMipMaps(1);
    ref.setInterpolationType(1);
    ref.getIsotropicColor(expected, uv, duv, 1);
  }
  if (expected.r == 0.0f && expected.g == 0.0f && expected.b == 0.0f) return "a texel of zeros: nothing to tell";
  KaloResourceManager cache;
  cache.touchOption = 1;
  ThreadManager* pool = thread >= 0 ? newThreadManager() : nullptr;
  std::string answer;
  {
    Buffer buf(&cache, pool, nullptr);
    if (buf.load(path.c_str(), nullptr, nullptr, 0).getCode() != 0) return "not loaded";
    buf.prepareMipMaps(1);
    buf.setInterpolationType(1);
    struct Job final : MultiThreaded {
      Buffer& b;
      TexUV uv, duv;
      AColor got;
      Job(Buffer& buffer, TexUV u, TexUV d) : b(buffer), uv(u), duv(d) {}
      int run(int*, int*, int, int) override {
        b.getIsotropicColor(got, uv, duv, 1);
        return 0;
      }
    } job(buf, uv, duv);
    const auto look = [&] {
      if (pool)
        pool->setupThreads(1, &job, nullptr, 0);
      else
        job.run(nullptr, nullptr, -1, 1);
      return job.got;
    };
    AColor during;
    {
      FileAway away(cause, path);
      if (!away.holds()) return "the file could not be made unopenable";
      during = look();
    }
    const AColor after = look();
    const bool same = after.r == expected.r && after.g == expected.g && after.b == expected.b && after.a == expected.a;
    const KaloResourceManager::Stats s = cache.getStats();
    answer = std::string(during.r == expected.r ? "read while away" : "zeros while away") +
             (same ? ", the texel after" : ", wrong after") + ", errors " +
             std::to_string(buf.getTileErrorCount() > 0) + ", read again " + std::to_string(s.readsForNow > 0);
  }
  if (pool) deleteThreadManager(pool);
  return answer;
}

}  // namespace

// A tile whose file could not be opened for want of a descriptor (after
// the loader's retries) or because the file was away shows zeros for that
// lookup only: once the file opens again the tile is read from it, by a
// thread outside the pool (which pins) and a pool thread (which reads
// resident tiles unpinned) alike.
TEST(TiledTextureStress, ATileThatCouldNotOpenItsFileIsReadAgainWhenTheFileOpens) {
  KaloTest::TempFolder dir("readagain");
  const std::string exr = dir.file("t.exr"), tif = dir.file("t.tif");
  writeTiledEXR(exr, 128, 128, 16);
  kalotest::writeTiledMipmapTIFF(tif, 128, 128, 16, 4, sample);
  struct Case {
    const char* name;
    FileAway::Cause cause;
    int thread;
  } const cases[] = {{"no descriptor, outside the pool", FileAway::kNoDescriptor, -1},
                     {"no descriptor, pool thread", FileAway::kNoDescriptor, 0},
                     {"moved away, outside the pool", FileAway::kMoved, -1},
                     {"moved away, pool thread", FileAway::kMoved, 0}};
  for (const Case& c : cases) {
#if defined(__SANITIZE_ADDRESS__)
    // The undefined-behaviour checker tests an object's memory through a
    // pipe of its own before a virtual call: with every descriptor taken it
    // cannot, and reports a bad object where there is none. The moved-away
    // rows take the same path through the cache.
    if (c.cause == FileAway::kNoDescriptor) continue;
#endif
    for (bool tiff : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (tiff ? ", TIFF" : ", EXR"));
      // Each in a child: the descriptors taken are the child's.
      const KaloTest::Measured m = KaloTest::measureInChild(
          [&] {
            return tiff ? lookupWhileAway<MipMapTIFBuf<RGB32Bmp>>(tif, c.cause, c.thread)
                        : lookupWhileAway<MipMapEXRBuf<HalfBmp>>(exr, c.cause, c.thread);
          },
          60);
      ASSERT_TRUE(m.finished) << m.answer;
      EXPECT_EQ(m.answer, "zeros while away, the texel after, errors 1, read again 1");
    }
  }
}
