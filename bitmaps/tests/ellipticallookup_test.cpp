// The elliptical filtered lookup of the tiled and the in-memory buffers: the
// level choice and blend, the circle of a zero footprint, the fallbacks, the
// tiles one tiled lookup pins and the order it releases them, and the
// agreement of the two forms on the same texels.
#include <ImfRgbaFile.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bitmaptest.h"
#include "kbitmaps/ewalookup.h"
#include "kbitmaps/mipmaptiledbuf.h"
#include "kbitmaps/probefilter.h"
#include "testresourcemanager.h"
#include "tiledexrfixture.h"

using namespace KUtils;
using BitmapTest::TestResourceManager;

namespace {

std::string tempPath(const char* stem) {
  static int serial = 0;
  return std::string(::testing::TempDir()) + stem + "_" + std::to_string(getpid()) + "_" + std::to_string(serial++) +
         ".exr";
}

struct TempEXR {
  TempEXR(int w, int h, int tile, bool roundUp, kalotest::TexelValue value) : path(tempPath("ewa")) {
    kalotest::writeTiledMipmapEXR(path, w, h, tile, {"R", "G", "B", "A"}, roundUp, value);
  }
  ~TempEXR() { unlink(path.c_str()); }
  std::string path;
};

template <class T>
std::unique_ptr<MipMapEXRBuf<T>> openTiled(const std::string& path, ResourceManager* cache,
                                           ThreadManager* pool = nullptr) {
  auto b = std::make_unique<MipMapEXRBuf<T>>(cache, pool, nullptr);
  if (b->load(path.c_str(), nullptr, nullptr, 0).getCode() != 0) return nullptr;
  b->prepareMipMaps(1);
  return b;
}

// Random footprints from a hundredth of a texel to the whole texture, with
// anisotropy up to 1000 (far past the cap of 16) and nearly parallel pairs.
struct Footprints {
  std::mt19937 rng;
  std::uniform_real_distribution<float> unit{0.0f, 1.0f};
  explicit Footprints(unsigned seed) : rng(seed) {}
  void next(TexUV& uv, TexUV& d1, TexUV& d2) {
    uv = {unit(rng), unit(rng)};
    const float scale = std::pow(10.0f, -4.0f + 4.0f * unit(rng));
    const float a = 6.2831853f * unit(rng);
    const float ratio = std::pow(10.0f, 3.0f * unit(rng));
    d1 = {scale * std::cos(a), scale * std::sin(a)};
    const float b = a + 1.5707964f * (unit(rng) < 0.2f ? 0.001f : unit(rng));
    d2 = {scale / ratio * std::cos(b), scale / ratio * std::sin(b)};
  }
};

float constantTexel(int, int, int c, int) {
  const float v[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  return v[c];
}

// The same constant in a scan-line EXR, which the tiled buffers hold whole.
struct ScanlineEXR {
  ScanlineEXR(int w, int h) : path(tempPath("ewa_scan")) {
    std::vector<Imf::Rgba> px(static_cast<std::size_t>(w) * h, Imf::Rgba(0.25f, 0.5f, 0.75f, 1.0f));
    Imf::RgbaOutputFile out(path.c_str(), w, h, Imf::WRITE_RGBA);
    out.setFrameBuffer(px.data(), 1, w);
    out.writePixels(h);
  }
  ~ScanlineEXR() { unlink(path.c_str()); }
  std::string path;
};

// Types whose colour carries no alpha: the lookups answer alpha 1.
template <class T>
constexpr bool kOpaque = !T::kStoredAlpha && std::string_view(T::kName).find("Maya") == std::string_view::npos;

template <class T>
void expectConstant(MipMapBmpFloatBuf& b, const char* form) {
  const AColor ref = b.getLevelPixel(0, 0, 0);
  // A blurred ellipse holds several times the texels: its float sums
  // round a little further.
  const struct {
    float blur, sharpness, tolerance;
  } settings[] = {{1.0f, 2.0f, 1e-6f}, {1.0f, 20.0f, 1e-6f}, {2.5f, 2.0f, 2e-6f}};
  for (const auto& set : settings) {
    MipMapFilterParams p;
    p.blur = set.blur;
    p.sharpness = set.sharpness;
    b.setFilterParams(p);
    const float tol = set.tolerance;
    Footprints rnd(77);
    for (int i = 0; i < 300; ++i) {
      TexUV uv, d1, d2;
      rnd.next(uv, d1, d2);
      AColor c;
      b.getFilteredColor(c, uv, d1, d2, i & 1);
      ASSERT_NEAR(c.r, ref.r, tol) << T::kName << " " << form << " " << i;
      ASSERT_NEAR(c.g, ref.g, tol) << T::kName << " " << form << " " << i;
      ASSERT_NEAR(c.b, ref.b, tol) << T::kName << " " << form << " " << i;
      ASSERT_NEAR(c.a, kOpaque<T> ? 1.0f : ref.a, tol) << T::kName << " " << form << " " << i;
    }
  }
}

}  // namespace

// Every footprint over a constant texture answers the constant: the tiled
// buffers of every tiled pixel type over a tiled file (tiled mode) and over
// a scan-line file they hold whole (memory mode), and the in-memory buffer
// of every pixel type.
TEST(EllipticalLookup, ConstantTexturesOfEveryTypeInBothForms) {
  TempEXR file(40, 24, 8, false, constantTexel);
  ScanlineEXR whole(40, 24);
  TestResourceManager cache;
  int tiledTypes = 0;
#define KALO_TILED_CONSTANT(T)                 \
  {                                            \
    auto b = openTiled<T>(file.path, &cache);  \
    ASSERT_TRUE(b) << #T;                      \
    b->setFilterType(1);                       \
    expectConstant<T>(*b, "tiled");            \
    auto m = openTiled<T>(whole.path, &cache); \
    ASSERT_TRUE(m) << #T;                      \
    ASSERT_NE(m->getWholeImage(), nullptr);    \
    m->setFilterType(1);                       \
    expectConstant<T>(*m, "whole");            \
    ++tiledTypes;                              \
  }
  KALO_FOR_EACH_TILED_PIXEL_TYPE(KALO_TILED_CONSTANT)
#undef KALO_TILED_CONSTANT
  EXPECT_EQ(tiledTypes, 18);
  EXPECT_EQ(cache.acquires, cache.releases);
  forEachPixelType([]<class T>() {
    auto m = BitmapTest::constantImage<T>(40, 24, AColor(0.25f, 0.5f, 0.75f, 1.0f));
    m->prepareMipMaps(1);
    m->setFilterType(1);
    expectConstant<T>(*m, "memory");
  });
}

namespace {

// Level L of the 64 x 64 file holds (L + 1) / 16 everywhere (alpha 1), so a
// lookup's answer names the level or the blend it came from.
float levelTexel(int, int, int c, int level) { return c == 3 ? 1.0f : static_cast<float>(level + 1) / 16.0f; }
float levelValue(float lod) { return (lod + 1.0f) / 16.0f; }

}  // namespace

TEST(EllipticalLookup, LevelChoiceBlendAndFallbacks) {
  TempEXR file(64, 64, 16, false, levelTexel);
  TestResourceManager cache;
  auto b = openTiled<HalfBmp>(file.path, &cache);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->getLevelCount(), 7);  // 64 down to 1
  b->setFilterType(1);
  const float t = 1.0f / 64;
  const float nan = std::nanf("");
  struct Case {
    const char* what;
    TexUV d1, d2;
    int oneLevel;
    float expected;
  };
  const Case cases[] = {
      {"zero footprint: level 0", {0, 0}, {0, 0}, 0, levelValue(0)},
      {"one texel: level 0", {t, 0}, {0, t}, 0, levelValue(0)},
      {"four texels: level 2 without blend", {4 * t, 0}, {0, 4 * t}, 0, levelValue(2)},
      {"64 by 1 under the cap of 16: level 2", {64 * t, 0}, {0, t}, 0, levelValue(2)},
      {"8 by 1: m = 1, level 0", {8 * t, 0}, {0, t}, 0, levelValue(0)},
      {"1 by 0: m = 1/16 clamps to level 0", {t, 0}, {0, 0}, 0, levelValue(0)},
      {"rotated four texels: level 2",
       {2.828427f * t, 2.828427f * t},
       {-2.828427f * t, 2.828427f * t},
       0,
       levelValue(2)},
      {"lod 1.5 with one level: level 1", {2.828427f * t, 0}, {0, 2.828427f * t}, 1, levelValue(1)},
      {"32 texels: level 5 is 2 x 2, the coarsest texel", {32 * t, 0}, {0, 32 * t}, 0, levelValue(6)},
      {"past the coarsest level", {50, 0}, {0, 50}, 0, levelValue(6)},
      {"NaN derivative: the coarsest texel", {nan, 0}, {0, t}, 0, levelValue(6)},
      {"infinite derivative: the coarsest texel", {INFINITY, 0}, {0, t}, 0, levelValue(6)},
  };
  for (const Case& c : cases) {
    MipMapFilterParams p;
    p.noLevelBlend = c.oneLevel;
    b->setFilterParams(p);
    AColor out;
    b->getFilteredColor(out, {0.3f, 0.6f}, c.d1, c.d2, 1);
    EXPECT_NEAR(out.r, c.expected, 1e-6f) << c.what;
    EXPECT_NEAR(out.a, 1.0f, 1e-6f) << c.what;
  }
  // Between two levels the colours blend by the fraction of the level.
  b->setFilterParams(MipMapFilterParams());
  AColor out;
  b->getFilteredColor(out, {0.3f, 0.6f}, {2.828427f * t, 0}, {0, 2.828427f * t}, 1);
  EXPECT_NEAR(out.r, levelValue(1.5f), 1e-5f);
  b->getFilteredColor(out, {0.3f, 0.6f}, {12 * t, 0}, {0, 12 * t}, 1);
  EXPECT_NEAR(out.r, levelValue(std::log2(12.0f)), 1e-5f);
  // blur widens the ellipse of a level but does not change the level.
  MipMapFilterParams blurred;
  blurred.blur = 3.0f;
  b->setFilterParams(blurred);
  b->getFilteredColor(out, {0.3f, 0.6f}, {4 * t, 0}, {0, 4 * t}, 1);
  EXPECT_NEAR(out.r, levelValue(2), 1e-6f);
  // Outside the window without wrapping; both edges inclusive.
  b->setFilterParams(MipMapFilterParams());
  EXPECT_EQ(b->getFilteredColor(out, {1.01f, 0.5f}, {t, 0}, {0, t}, 0).a, 0.0f);
  EXPECT_EQ(b->getFilteredColor(out, {0.5f, std::nanf("")}, {t, 0}, {0, t}, 1).a, 0.0f);
  EXPECT_NEAR(b->getFilteredColor(out, {1.0f, 0.0f}, {t, 0}, {0, t}, 0).r, levelValue(0), 1e-6f);

  // An image two texels wide: every level is 2 texels or fewer across.
  TempEXR thin(2, 64, 16, false, levelTexel);
  auto narrow = openTiled<HalfBmp>(thin.path, &cache);
  ASSERT_TRUE(narrow);
  narrow->setFilterType(1);
  const float coarsest = levelValue(static_cast<float>(narrow->getLevelCount() - 1));
  for (const TexUV d : {TexUV{0, 0}, TexUV{0.01f, 0}, TexUV{0.5f, 0.5f}}) {
    narrow->getFilteredColor(out, {0.25f, 0.5f}, d, {0, 0.001f}, 1);
    EXPECT_NEAR(out.r, coarsest, 1e-6f);
  }
  EXPECT_EQ(cache.acquires, cache.releases);
}

// Filter type 0 hands the box of the two vectors to the isotropic lookup,
// type 2 is the probe filter, and a new sharpness rebuilds the weights once.
TEST(EllipticalLookup, OtherFilterTypesAndTheWeightTable) {
  TempEXR file(64, 64, 16, false, [](int x, int y, int c, int level) {
    return static_cast<float>((x * 3 + y * 5 + c + level * 7) % 17) / 17.0f;
  });
  TestResourceManager cache;
  auto b = openTiled<HalfBmp>(file.path, &cache);
  ASSERT_TRUE(b);
  const TexUV uv{0.4f, 0.3f}, d1{0.1f, -0.2f}, d2{-0.3f, 0.05f};
  AColor box, iso, other;
  b->setFilterType(0);
  b->getFilteredColor(box, uv, d1, d2, 1);
  b->getIsotropicColor(iso, uv, {0.4f, 0.25f}, 1);
  EXPECT_EQ(box.r, iso.r);
  b->getIsotropicColor(other, uv, {0.3f, 0.2f}, 1);  // the larger extents alone
  EXPECT_NE(box.r, other.r);
  b->setFilterType(2);
  const TexUV p1{0.05f, 0.0f}, p2{0.0f, 0.004f};
  b->getFilteredColor(box, uv, p1, p2, 1);
  anisotropicProbeLookup(iso, b.get(), uv, p1, p2, b->getFilterParams(), 1);
  EXPECT_EQ(box.r, iso.r);

  // The weights are built with the levels, for the sharpness then in force.
  EXPECT_EQ(b->areWeightsReady(), 1);
  EXPECT_FLOAT_EQ(b->getWeightTable().ewaRadius, 2.1459660f);
  MipMapFilterParams p;
  p.blur = 2.0f;
  b->setFilterParams(p);  // same sharpness: kept
  EXPECT_EQ(b->areWeightsReady(), 1);
  p.sharpness = 20.0f;
  b->setFilterParams(p);
  EXPECT_EQ(b->areWeightsReady(), 0);
  b->setFilterType(1);
  b->getFilteredColor(box, uv, {0, 0}, {0, 0}, 1);
  EXPECT_EQ(b->areWeightsReady(), 1);
  EXPECT_EQ(b->getWeightTable().ewaRadius, 1.0f);
  EXPECT_FLOAT_EQ(b->getWeightTable().ewaWeights[300], std::exp(-20.0f * 300 / 3000));
  p.sharpness = std::nanf("");
  b->setFilterParams(p);
  b->getFilteredColor(box, uv, {0, 0}, {0, 0}, 1);
  EXPECT_EQ(b->areWeightsReady(), 1);
  b->setFilterParams(p);  // NaN never equals the old value
  EXPECT_EQ(b->areWeightsReady(), 0);
}

namespace {

// The in-memory buffer whose levels the tiled file repeats texel by texel.
MipMapBmpBuf<HalfBmp>* g_memory = nullptr;
float memoryTexel(int x, int y, int c, int level) {
  const AColor v = g_memory->getLevelPixel(x, y, level);
  return (&v.r)[c];
}

}  // namespace

// The same texels in a tiled file and in memory give the same filtered
// colours to the bit, for tiles that do and do not divide the levels.
TEST(EllipticalLookup, TiledAndInMemoryFormsAgree) {
  auto memory = BitmapTest::makeImage<HalfBmp>(70, 45, [](int x, int y) {
    return AColor(((x * 7 + y * 3) % 11) / 11.0f, ((x ^ y) & 7) / 7.0f, std::sin(x * 0.3f) * std::cos(y * 0.2f),
                  ((x + y) % 5) / 4.0f);
  });
  memory->prepareMipMaps(1);
  g_memory = memory.get();
  memory->setFilterType(1);
  for (int tile : {4, 16}) {
    TempEXR file(70, 45, tile, true, memoryTexel);
    TestResourceManager cache;
    auto tiled = openTiled<HalfBmp>(file.path, &cache);
    ASSERT_TRUE(tiled);
    ASSERT_EQ(tiled->getLevelCount(), memory->getLevelCount());
    tiled->setFilterType(1);
    for (float blur : {1.0f, 3.0f}) {
      MipMapFilterParams p;
      p.blur = blur;
      tiled->setFilterParams(p);
      memory->setFilterParams(p);
      Footprints rnd(9);
      for (int i = 0; i < 500; ++i) {
        TexUV uv, d1, d2;
        rnd.next(uv, d1, d2);
        const int wrap = i % 2;
        AColor a, m;
        tiled->getFilteredColor(a, uv, d1, d2, wrap);
        memory->getFilteredColor(m, uv, d1, d2, wrap);
        ASSERT_EQ(a.r, m.r) << tile << " " << i;
        ASSERT_EQ(a.g, m.g) << tile << " " << i;
        ASSERT_EQ(a.b, m.b) << tile << " " << i;
        ASSERT_EQ(a.a, m.a) << tile << " " << i;
      }
    }
    EXPECT_EQ(cache.acquires, cache.releases);
  }
  g_memory = nullptr;
}

// A zero footprint is the circle of radius R level-0 texels around the
// centre, whatever the blur: a texel at distance 2 (inside R = 2.146)
// contributes with the table's weight, one at sqrt 5 nothing. The ellipse
// wraps at the edges of the level.
TEST(EllipticalLookup, ZeroFootprintIsTheCircleOfTheRadius) {
  struct Case {
    int hx, hy;  // the one lit texel, around the centre texel (5, 7)
    float blur;
    bool inside;
  };
  const Case cases[] = {{7, 7, 1.0f, true}, {5, 9, 1.0f, true},  {7, 8, 1.0f, false},
                        {7, 7, 4.0f, true}, {7, 8, 4.0f, false}, {8, 7, 1.0f, false}};
  for (const Case& c : cases) {
    auto b = BitmapTest::makeImage<AColorBmp>(
        16, 16, [&](int x, int y) { return AColor(x == c.hx && y == c.hy ? 1.0f : 0.0f, 0, 0, 1); });
    b->prepareMipMaps(1);
    b->setFilterType(1);
    MipMapFilterParams p;
    p.blur = c.blur;
    b->setFilterParams(p);
    AColor out;
    b->getFilteredColor(out, {5.5f / 16, 1.0f - 7.5f / 16}, {0, 0}, {0, 0}, 0);
    if (!c.inside) {
      EXPECT_EQ(out.r, 0.0f) << c.hx << "," << c.hy;
      continue;
    }
    const float* w = &b->getWeightTable().ewaWeights[0];
    const float R = b->getWeightTable().ewaRadius;
    double sum = 0;
    for (int dy = -3; dy <= 3; ++dy)
      for (int dx = -3; dx <= 3; ++dx) {
        const float q = 3000.0f * static_cast<float>(dx * dx + dy * dy) / (R * R);
        if (q < 3000.0f) sum += w[static_cast<int>(q)];
      }
    const float d2 = static_cast<float>((c.hx - 5) * (c.hx - 5) + (c.hy - 7) * (c.hy - 7));
    EXPECT_NEAR(out.r, w[static_cast<int>(3000.0f * d2 / (R * R))] / sum, 1e-6) << c.hx << "," << c.hy;
  }
  // At the corner texel (0, 0) the circle takes texels of the far edges.
  auto corner = BitmapTest::makeImage<AColorBmp>(
      16, 16, [](int x, int y) { return AColor(x == 15 && y == 15 ? 1.0f : 0.0f, 0, 0, 1); });
  corner->prepareMipMaps(1);
  corner->setFilterType(1);
  AColor out;
  corner->getFilteredColor(out, {0.5f / 16, 1.0f - 0.5f / 16}, {0, 0}, {0, 0}, 0);
  EXPECT_GT(out.r, 0.01f);
}

// A skewed footprint: the ellipse leans the way the footprint does, in both
// forms. The footprint runs along the image diagonal from top left to bottom
// right (u up, v down); a lit diagonal of that direction is seen strongly,
// the other diagonal weakly.
TEST(EllipticalLookup, SkewedFootprintsLeanWithTheFootprint) {
  auto diagonal = [](bool falling) {
    return BitmapTest::makeImage<HalfBmp>(64, 64, [falling](int x, int y) {
      const bool lit = falling ? x == y : x + y == 63;
      return AColor(lit ? 1.0f : 0.0f, 0, 0, 1);
    });
  };
  const float t = 1.0f / 64;
  const TexUV along{6 * t, -6 * t}, across{0.7f * t, 0.7f * t};
  AColor falling, rising;
  for (bool f : {true, false}) {
    auto b = diagonal(f);
    b->prepareMipMaps(1);
    b->setFilterType(1);
    MipMapFilterParams p;
    p.noLevelBlend = 1;
    b->setFilterParams(p);
    b->getFilteredColor(f ? falling : rising, {32.0f * t, 1.0f - 32.0f * t}, along, across, 1);
  }
  EXPECT_GT(falling.r, 3.0f * rising.r);
}

namespace {

// A cache that logs every call in order; tiles marked resident beforehand
// are loaded at registration and report resident.
class LoggingCache final : public ResourceManager {
 public:
  struct Call {
    char op;  // 'a' acquire, 'r' release, 'b' begin, 'e' end
    Resource* resource;
    int thread;
  };
  void beginRegistration(int, int, int) override {}
  void endRegistration(int) override {}
  void registerResource(int, Resource* r, void* context) override {
    Item& it = items[r];
    it.context = context;
    r->cacheRecord = &it.record;
  }
  void unregisterResource(int thread, Resource* r) override {
    auto i = items.find(r);
    if (i == items.end()) return;
    if (i->second.record.state) r->unload(this, thread, i->second.context);
    r->cacheRecord = nullptr;
    items.erase(i);
  }
  void acquire(int thread, Resource* r) override {
    log.push_back({'a', r, thread});
    load(r, thread);
  }
  void release(int thread, Resource* r) override { log.push_back({'r', r, thread}); }
  void beginThread(int thread) override { log.push_back({'b', nullptr, thread}); }
  void endThread(int thread) override { log.push_back({'e', nullptr, thread}); }
  int queryResident(Resource* r) override { return items.at(r).record.state > 500; }
  void load(Resource* r, int thread) {
    Item& it = items.at(r);
    if (it.record.state) return;
    r->load(this, thread, it.context);
    it.record.state = 1000;
  }
  ~LoggingCache() override {
    for (auto& kv : items) kv.first->cacheRecord = nullptr;
  }
  struct Item {
    ResourceCacheRecord record;
    void* context = nullptr;
  };
  std::map<Resource*, Item> items;
  std::vector<Call> log;
};

// A pool stand-in whose every caller is pool thread 3.
class ThreadThree final : public ThreadManager {
 public:
  void terminateThreads(int) override {}
  int setupThreads(int, MultiThreaded*, ProgressCallback*, int) override { return 0; }
  void setLowThreadPriority(int) override {}
  int runThread(ThreadProcedure*, void*) override { return -1; }
  void setThreadOption(int) override {}
  int getThreadIndex() override { return 3; }
};

float rampTexel(int x, int y, int c, int) { return static_cast<float>((x + 2 * y + c) % 8) / 8.0f; }

}  // namespace

// A zero footprint at texel (0, 0) of a 64 x 64 level cut into 8 x 8 tiles
// reads the texels within 2.146 texels, across both wraps: tiles 0, 7, 56
// and 63, met in several rows each. Each is pinned once and released in
// tile-index order, then the level, then the thread bracket closes.
TEST(EllipticalLookup, TiledLookupPinsEachTileOnceAndReleasesInTileOrder) {
  TempEXR file(64, 64, 8, false, rampTexel);
  ThreadThree poolThread;
  for (ThreadManager* pool : {static_cast<ThreadManager*>(nullptr), static_cast<ThreadManager*>(&poolThread)}) {
    LoggingCache cache;
    auto b = openTiled<HalfBmp>(file.path, &cache, pool);
    ASSERT_TRUE(b);
    b->setFilterType(1);
    MipMapTiledArray2D<HalfBmp>* level = b->getLevelArray(0);
    cache.load(level, -1);
    // Tile 7 is already resident: a pool thread reads it without a pin.
    cache.load(level->getTile(7), -1);
    cache.log.clear();
    AColor out;
    b->getFilteredColor(out, {0.5f / 64, 1.0f - 0.5f / 64}, {0, 0}, {0, 0}, 0);
    const int thread = pool ? 3 : -1;
    std::vector<LoggingCache::Call> expected;
    if (pool) expected.push_back({'b', nullptr, 3});
    // The level is resident too; off the pool it is pinned like any tile.
    if (!pool) expected.push_back({'a', level, -1});
    std::vector<int> pinned = pool ? std::vector<int>{0, 56, 63} : std::vector<int>{0, 7, 56, 63};
    // Pinned in scan order: row 62 meets tile 56, row 63 tiles 63 and 56
    // again, row 0 tiles 7 and 0.
    std::vector<int> acquiredTiles;
    for (const LoggingCache::Call& c : cache.log)
      if (c.op == 'a' && c.resource != level)
        acquiredTiles.push_back(static_cast<CTextureTile<HalfBmp>*>(c.resource)->tileIndex);
    const std::vector<int> scanOrder = pool ? std::vector<int>{56, 63, 0} : std::vector<int>{56, 63, 7, 0};
    EXPECT_EQ(acquiredTiles, scanOrder) << thread;
    for (int t : pinned) expected.push_back({'r', level->getTile(t), thread});
    if (!pool) expected.push_back({'r', level, -1});
    if (pool) expected.push_back({'e', nullptr, 3});
    std::vector<LoggingCache::Call> got;
    for (const LoggingCache::Call& c : cache.log)
      if (c.op != 'a' || c.resource == level) got.push_back(c);
    ASSERT_EQ(got.size(), expected.size()) << thread;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].op, expected[i].op) << thread << " call " << i;
      EXPECT_EQ(got[i].resource, expected[i].resource) << thread << " call " << i;
      EXPECT_EQ(got[i].thread, expected[i].thread) << thread << " call " << i;
    }
    // The colour is the in-memory lookup's over the same texels.
    auto memory = BitmapTest::makeImage<HalfBmp>(64, 64, [](int x, int y) {
      return AColor(rampTexel(x, y, 0, 0), rampTexel(x, y, 1, 0), rampTexel(x, y, 2, 0), rampTexel(x, y, 3, 0));
    });
    memory->setFilterType(1);
    AColor m;
    memory->getFilteredColor(m, {0.5f / 64, 1.0f - 0.5f / 64}, {0, 0}, {0, 0}, 0);
    EXPECT_EQ(out.r, m.r);
    EXPECT_EQ(out.a, m.a);
  }
}

// A box wider than a level wraps several times: a 3-texel-wide level under
// a blurred footprint takes each column several times, each time with the
// weight of its own position, as the in-memory form does; every tile is
// still pinned once.
TEST(EllipticalLookup, BoxesWiderThanTheLevelWrapAndPinOnce) {
  auto memory = BitmapTest::makeImage<HalfBmp>(3, 40, [](int x, int y) {
    return AColor(rampTexel(x, y, 0, 0), rampTexel(x, y, 1, 0), rampTexel(x, y, 2, 0), rampTexel(x, y, 3, 0));
  });
  MipMapFilterParams p;
  p.blur = 4.0f;
  memory->setFilterType(1);
  memory->setFilterParams(p);
  AColor inMemory;
  memory->getFilteredColor(inMemory, {0.3f, 0.5f}, {1.0f, 0}, {0, 0.02f}, 1);
  // Tiles of 2 texels: a few tiles; of 1 texel: more than a lookup keeps
  // in its first table.
  for (int tile : {2, 1}) {
    TempEXR file(3, 40, tile, false, rampTexel);
    LoggingCache cache;
    auto b = openTiled<HalfBmp>(file.path, &cache);
    ASSERT_TRUE(b);
    b->setFilterType(1);
    b->setFilterParams(p);
    AColor tiled;
    b->getFilteredColor(tiled, {0.3f, 0.5f}, {1.0f, 0}, {0, 0.02f}, 1);
    EXPECT_EQ(tiled.r, inMemory.r) << tile;
    EXPECT_EQ(tiled.g, inMemory.g) << tile;
    EXPECT_EQ(tiled.a, inMemory.a) << tile;
    std::map<Resource*, int> acquired, released;
    std::vector<int> releaseOrder;
    for (const LoggingCache::Call& c : cache.log) {
      if (c.op == 'a') ++acquired[c.resource];
      if (c.op == 'r') ++released[c.resource];
      if (c.op == 'r' && c.resource != b->getLevelArray(0))
        releaseOrder.push_back(static_cast<CTextureTile<HalfBmp>*>(c.resource)->tileIndex);
    }
    EXPECT_GT(acquired.size(), tile == 1 ? 40u : 4u) << tile;
    for (const auto& kv : acquired) EXPECT_EQ(kv.second, 1) << tile;
    EXPECT_EQ(acquired, released) << tile;
    EXPECT_TRUE(std::is_sorted(releaseOrder.begin(), releaseOrder.end())) << tile;
  }
}

// Settings that give no usable radius or level neither crash nor hang: a
// sharpness of 0 or below, or not a number, and an anisotropy limit of 0 or
// below, or not a number. A limit of 0 sends every footprint to the
// coarsest level.
TEST(EllipticalLookup, UnusableSettingsAnswerWithoutFailing) {
  TempEXR file(64, 64, 16, false, levelTexel);
  TestResourceManager cache;
  auto b = openTiled<HalfBmp>(file.path, &cache);
  ASSERT_TRUE(b);
  b->setFilterType(1);
  const float nan = std::nanf("");
  for (float sharpness : {0.0f, -1.0f, nan, 2.0f})
    for (float maxAniso : {0.0f, -4.0f, nan, 16.0f}) {
      MipMapFilterParams p;
      p.sharpness = sharpness;
      p.maxAnisotropy = maxAniso;
      b->setFilterParams(p);
      for (const TexUV d : {TexUV{0, 0}, TexUV{4.0f / 64, 0}, TexUV{0.5f, 0.5f}}) {
        AColor out;
        b->getFilteredColor(out, {0.3f, 0.6f}, d, {0, 1.0f / 64}, 1);
        if (maxAniso == 0.0f && std::isfinite(sharpness) && sharpness > 0) {
          EXPECT_EQ(out.r, levelValue(6));
        }
      }
    }
  EXPECT_EQ(cache.acquires, cache.releases);
}
