// kalo-test: threads FlakesMapThreads
#include "carpaint/flakemap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "kbitmaps/bmpfloatbuf.h"
#include "kbitmaps/mipmapbmpbuf.h"
#include "kbitmaps/mipmapsetsummary.h"
#include "kutils/threadmanager.h"

using namespace KUtils;

namespace {

// Every texel of level 0 of every map, as the bytes the RGB32 maps hold.
std::vector<int> texels(const FlakesMap& fm) {
  std::vector<int> out;
  for (int i = 0; i <= fm.orientationChannels(); i++) {
    MipMapBmpFloatBuf* m = fm.map(i);
    for (int y = 0; y < m->getHeight(); y++)
      for (int x = 0; x < m->getWidth(); x++) {
        const AColor c = m->getPixel(x, y);
        for (int k = 0; k < 4; k++) out.push_back(int(std::lround((&c.r)[k] * 255.0f)));
      }
  }
  return out;
}

float channel(const AColor& c, int k) { return (&c.r)[k]; }

struct Flake {
  float x, y;
  std::uint32_t id;
};

// The flakes a build generates, regenerated cell by cell from the seeds.
std::vector<Flake> flakesOf(int cells, const FlakePoissonTable& table, std::uint32_t seed) {
  std::vector<Flake> out;
  for (int l = 0; l < cells; l++)
    for (int m = 0; m < cells; m++) {
      std::uint32_t s = flakegen::cellSeed(std::uint32_t(m), std::uint32_t(l), seed);
      const int n = flakegen::flakeCount(s, table);
      for (int k = 0; k < n; k++) {
        s = flakegen::step(s);
        const float x = float(double(m) + flakegen::unit(s)) / float(cells);
        s = flakegen::step(s);
        const float y = float(double(l) + flakegen::unit(s)) / float(cells);
        s = flakegen::step(s);
        out.push_back({x, y, s});
      }
    }
  return out;
}

int orientationOf(std::uint32_t id) {
  const std::uint32_t s1 = flakegen::step(id), s2 = flakegen::step(s1);
  const int a = std::min(int(std::floor(6.0f * float(flakegen::unit(s1)))), 5);
  const int b = std::min(int(std::floor(6.0f * float(flakegen::unit(s2)))), 5);
  return 6 * a + b;
}

}  // namespace

TEST(FlakePoissonTable, MeanHasAFloorAndTheSlotsAccumulate) {
  FlakePoissonTable t;
  t.fill(0.01f);
  // A density below 0.05 draws with the mean 0.05.
  EXPECT_DOUBLE_EQ(t.c[0], std::exp(-0.05));
  EXPECT_NEAR(t.c[1], std::exp(-0.05) * 1.05, 1e-15);
  t.fill(2.0f);
  double p = std::exp(-2.0), sum = 0.0;
  for (int k = 0; k <= 9; k++) {
    sum += p;
    EXPECT_NEAR(t.c[k], sum, 1e-12) << k;
    p = p * 2.0 / double(k + 1);
  }
  EXPECT_EQ(t.c[10], 1.0);
}

TEST(FlakePoissonTable, CellCountsFollowTheTable) {
  // Over many cells, the share of each count is C_k - C_(k-1) (count 0
  // taking C_1, since C_0 is not compared).
  for (float density : {0.5f, 2.0f, 4.0f}) {
    FlakePoissonTable t;
    t.fill(density);
    int hist[10] = {};
    const int cells = 200;
    for (int l = 0; l < cells; l++)
      for (int m = 0; m < cells; m++) {
        std::uint32_t s = flakegen::cellSeed(std::uint32_t(m), std::uint32_t(l), 7);
        hist[flakegen::flakeCount(s, t)]++;
      }
    const double n = double(cells) * cells;
    double chi2 = 0.0;
    int bins = 0;
    for (int k = 0; k <= 9; k++) {
      const double p = k == 0 ? t.c[1] : (k == 9 ? 1.0 : t.c[k + 1]) - t.c[k];
      if (p * n < 20.0) continue;
      chi2 += (hist[k] - p * n) * (hist[k] - p * n) / (p * n);
      bins++;
    }
    // Far above the 99.9% quantile only when the counts are not drawn from
    // the table.
    EXPECT_LT(chi2, 10.0 + 4.0 * bins) << density;
  }
  FlakePoissonTable zero;
  zero.fill(0.0f);
  std::uint32_t s = 12345;
  EXPECT_EQ(flakegen::flakeCount(s, zero), 0);
}

TEST(FlakesMap, OrientationNormalsAreUnitAndAboveTheSurface) {
  for (int a = 0; a < 6; a++)
    for (int b = 0; b < 6; b++) {
      const Vector n = flakeOrientationNormal((a + 0.5f) / 6.0f, (b + 0.5f) / 6.0f);
      EXPECT_NEAR(n.length(), 1.0f, 1e-5f);
      EXPECT_GT(n.z, 0.0f);
    }
  // The centre of the square is the normal itself; a corner lies on the
  // horizon.
  const Vector c = flakeOrientationNormal(0.5f, 0.5f);
  EXPECT_FLOAT_EQ(c.z, 1.0f);
  EXPECT_NEAR(flakeOrientationNormal(1.0f, 0.5f).z, 0.0f, 1e-6f);
}

TEST(FlakesMap, SizeIsRoundedDownToWholeCells) {
  FlakePoissonTable t;
  t.fill(0.5f);
  FlakesMap fm;
  ASSERT_TRUE(fm.build(0.5f, t, nullptr, 1023, 0, 1, 1));
  EXPECT_EQ(fm.cellsPerSide(), 255);
  EXPECT_EQ(fm.resolution(), 1020);
  EXPECT_EQ(fm.map(0)->getWidth(), 1020);
  EXPECT_EQ(fm.map(0)->getHeight(), 1020);
  EXPECT_EQ(fm.orientationChannels(), 0);
  EXPECT_EQ(fm.map(1), nullptr);
  // Below one cell nothing is generated.
  ASSERT_TRUE(fm.build(0.5f, t, nullptr, 3, 1, 1, 1));
  EXPECT_EQ(fm.resolution(), 0);
  EXPECT_EQ(fm.orientationChannels(), 36);
  EXPECT_EQ(fm.mapsMemory(), 0);
}

TEST(FlakesMap, DensityZeroLeavesEveryMapEmpty) {
  FlakePoissonTable t;
  t.fill(0.0f);
  for (int filtered : {0, 1}) {
    FlakesMap fm;
    ASSERT_TRUE(fm.build(0.5f, t, nullptr, 64, filtered, 3, 1));
    for (int v : texels(fm)) ASSERT_EQ(v, 0) << filtered;
    EXPECT_GT(fm.mapsMemory(), 0);
  }
}

// Every texel against a brute-force search over the flakes on the torus:
// the nearest flake's orientation and inside flag, found across the edges.
TEST(FlakesMap, TexelsHoldTheNearestFlakeOnTheTorus) {
  FlakePoissonTable t;
  t.fill(0.7f);
  const int cells = 16, res = 64;
  const float size = 1.5f;
  const std::vector<Flake> flakes = flakesOf(cells, t, 5);
  ASSERT_GT(flakes.size(), 20u);
  for (int filtered : {0, 1}) {
    FlakesMap fm;
    ASSERT_TRUE(fm.build(size, t, nullptr, res, filtered, 5, 1));
    int insideSeen = 0, wrappedInside = 0;
    for (int i = 0; i < res; i++)
      for (int j = 0; j < res; j++) {
        const float px = float(j) / res, py = float(i) / res;
        float best = 1e30f;
        int bestK = -1;
        bool wrapped = false;
        for (const Flake& f : flakes)
          for (int dx = -1; dx <= 1; dx++)
            for (int dy = -1; dy <= 1; dy++) {
              const float ex = f.x + float(dx) - px, ey = f.y + float(dy) - py;
              const float d2 = ex * ex + ey * ey;
              if (d2 < best) {
                best = d2;
                bestK = orientationOf(f.id);
                wrapped = dx != 0 || dy != 0;
              }
            }
        const bool inside = std::sqrt(best) * cells / size < 0.5f;
        insideSeen += inside;
        wrappedInside += inside && wrapped;
        if (!filtered) {
          const AColor c = fm.map(0)->getPixel(j, i);
          ASSERT_EQ(c.a, inside ? 1.0f : 0.0f) << j << "," << i;
          const Vector o = flakeOrientationNormal(fm.orientation(bestK)[0], fm.orientation(bestK)[1]);
          ASSERT_NEAR(c.r, o.x * 0.5f + 0.5f, 1.0f / 255.0f) << j << "," << i;
          ASSERT_NEAR(c.g, o.y * 0.5f + 0.5f, 1.0f / 255.0f);
          ASSERT_NEAR(c.b, o.z, 1.0f / 255.0f);
        } else {
          for (int k = 0; k < 36; k++)
            ASSERT_EQ(channel(fm.map(k / 4)->getPixel(j, i), k % 4), inside && k == bestK ? 1.0f : 0.0f)
                << j << "," << i;
          ASSERT_EQ(fm.map(36)->getPixel(j, i).r, inside ? 1.0f : 0.0f);
        }
      }
    EXPECT_GT(insideSeen, 100);
    // Texels inside flakes whose centre lies across an edge: the map tiles.
    EXPECT_GT(wrappedInside, 5);
    if (filtered) {
      // Only maps 0 to 8 hold orientations.
      for (int i = 9; i < 36; i++) EXPECT_EQ(fm.map(i)->getPixel(3, 3).a, 0.0f);
    }
  }
}

TEST(FlakesMapThreads, OneAndSixteenThreadsGiveTheSameMaps) {
  ThreadManager* pool = newThreadManager();
  ASSERT_NE(pool, nullptr);
  FlakePoissonTable t;
  t.fill(1.5f);
  for (int filtered : {0, 1}) {
    FlakesMap one, many;
    ASSERT_TRUE(one.build(0.8f, t, pool, 256, filtered, 11, 1));
    ASSERT_TRUE(many.build(0.8f, t, pool, 256, filtered, 11, 16));
    EXPECT_EQ(texels(one), texels(many)) << filtered;
    EXPECT_EQ(one.buildMemory(), many.buildMemory());
    // Another seed is another map.
    FlakesMap other;
    ASSERT_TRUE(other.build(0.8f, t, pool, 256, filtered, 12, 16));
    EXPECT_NE(texels(one), texels(other));
  }
  deleteThreadManager(pool);
}

TEST(FlakesMap, ABuildOverTheBudgetIsRefusedBeforeAllocating) {
  FlakePoissonTable t;
  t.fill(4.0f);
  FlakesMap fm;
  // The largest size the parameters allow, filtered: many gigabytes.
  EXPECT_GT(FlakesMap::estimateBytes(8192, 1, t), FlakesMap::kDefaultBudgetBytes);
  EXPECT_FALSE(fm.build(0.5f, t, nullptr, 8192, 1, 1, 1));
  EXPECT_FALSE(fm.hasMaps());
  EXPECT_EQ(fm.mapsMemory(), 0);
  EXPECT_NE(fm.why().find("size 8192 needs about"), std::string::npos) << fm.why();
  EXPECT_NE(fm.why().find("4096 MB"), std::string::npos) << fm.why();
  // The default settings fit, and a build after a refusal runs.
  t.fill(0.5f);
  EXPECT_LT(FlakesMap::estimateBytes(1024, 1, t), FlakesMap::kDefaultBudgetBytes);
  fm.budgetBytes = FlakesMap::estimateBytes(64, 1, t);
  EXPECT_TRUE(fm.build(0.5f, t, nullptr, 64, 1, 1, 1));
  EXPECT_TRUE(fm.why().empty());
  EXPECT_FALSE(fm.build(0.5f, t, nullptr, 128, 1, 1, 1));
  EXPECT_FALSE(fm.hasMaps());
}

TEST(FlakesMap, EstimateCoversWhatABuildTakes) {
  FlakePoissonTable t;
  t.fill(2.0f);
  FlakesMap fm;
  ASSERT_TRUE(fm.build(0.5f, t, nullptr, 512, 1, 1, 1));
  // Every level built, as lookups over the whole chain would.
  std::int64_t full = 0;
  for (int i = 0; i <= 36; i++) {
    AColor c;
    for (int l = 0; l < fm.map(i)->getLevelCount(); l++) fm.map(i)->getLevelPixel(0, 0, l);
    full += fm.map(i)->getMemUsage();
    (void)c;
  }
  EXPECT_LE(full + fm.planeMemory() + fm.buildMemory(), FlakesMap::estimateBytes(512, 1, t));
  EXPECT_GT(fm.buildMemory(), 0);
}

TEST(FlakesMapData, NearestMatchesBruteForce) {
  FlakesMapData store;
  std::vector<FlakeRecord> pts;
  std::uint32_t s = 99;
  for (int i = 0; i < 3000; i++) {
    FlakeRecord r;
    s = flakegen::step(s);
    r.x = float(flakegen::unit(s));
    s = flakegen::step(s);
    r.y = float(flakegen::unit(s));
    r.id = std::uint32_t(i);
    pts.push_back(r);
    store.insert(r);
  }
  // A few copies of one point must not deepen the tree past reason.
  for (int i = 0; i < 50; i++) store.insert(pts[0]);
  store.build(1);
  EXPECT_EQ(store.rootKind(), 0);
  EXPECT_LT(store.depth(), 40);
  for (int q = 0; q < 500; q++) {
    s = flakegen::step(s);
    const float x = float(flakegen::unit(s)) * 1.2f - 0.1f;
    s = flakegen::step(s);
    const float y = float(flakegen::unit(s)) * 1.2f - 0.1f;
    float best = 1e18f;
    for (const FlakeRecord& r : pts) best = std::fmin(best, (r.x - x) * (r.x - x) + (r.y - y) * (r.y - y));
    float d2 = 0.0f;
    const FlakeRecord* f = store.nearest(Vector(x, y, 0.0f), Vector(0, 0, 1), 1e18f, d2);
    ASSERT_NE(f, nullptr);
    EXPECT_FLOAT_EQ(d2, best);
    EXPECT_FLOAT_EQ((f->x - x) * (f->x - x) + (f->y - y) * (f->y - y), best);
    // A bound below the nearest distance finds nothing.
    EXPECT_EQ(store.nearest(Vector(x, y, 0.0f), Vector(0, 0, 1), best * 0.5f, d2), nullptr);
  }
  FlakesMapData one;
  FlakeRecord r;
  one.insert(r);
  one.build(1);
  float d2 = 0.0f;
  EXPECT_EQ(one.nearest(Vector(0, 0, 0), Vector(0, 0, 1), 1e18f, d2), nullptr);
}

// Re-packing moves the records of each leaf next to each other, over several
// blocks of records: every search finds the very record it finds without
// the re-packing, and every record is still there to be found.
TEST(FlakesMapData, RepackingOverSeveralBlocksKeepsEveryRecordAndAnswer) {
  FlakesMapData packed, plain;
  std::vector<FlakeRecord> pts;
  std::uint32_t s = 7;
  const int n = 2 * FlakesMapData::kBlockSize + 4321;
  for (int i = 0; i < n; i++) {
    FlakeRecord r;
    s = flakegen::step(s);
    r.x = float(flakegen::unit(s));
    s = flakegen::step(s);
    r.y = float(flakegen::unit(s));
    r.dx = float(i);
    r.id = std::uint32_t(i);
    pts.push_back(r);
    packed.insert(r);
    plain.insert(r);
  }
  packed.build(1);
  plain.build(0);
  ASSERT_EQ(packed.count(), n);
  EXPECT_EQ(packed.depth(), plain.depth());
  for (int q = 0; q < 3000; q++) {
    s = flakegen::step(s);
    const float x = float(flakegen::unit(s)) * 1.2f - 0.1f;
    s = flakegen::step(s);
    const float y = float(flakegen::unit(s)) * 1.2f - 0.1f;
    float d2p = 0.0f, d2u = 0.0f;
    const FlakeRecord* fp = packed.nearest(Vector(x, y, 0.0f), Vector(0, 0, 1), 1e18f, d2p);
    const FlakeRecord* fu = plain.nearest(Vector(x, y, 0.0f), Vector(0, 0, 1), 1e18f, d2u);
    ASSERT_TRUE(fp && fu);
    EXPECT_EQ(fp->id, fu->id);
    EXPECT_EQ(d2p, d2u);
  }
  int found = 0;
  for (const FlakeRecord& r : pts) {
    float d2 = 1.0f;
    const FlakeRecord* f = packed.nearest(Vector(r.x, r.y, 0.0f), Vector(0, 0, 1), 1e18f, d2);
    // Two records may share a place; the one found then lies there too.
    if (f && d2 == 0.0f && f->x == r.x && f->y == r.y && f->dx == float(f->id)) ++found;
  }
  EXPECT_EQ(found, n);
}

// The filtered maps' shared lookup answers, mask by mask and then for the
// coverage, what each map's own wrapped lookup answers, bit for bit: at
// footprints from a texel to the whole map, on the edges and beyond the
// tile, for a sparse and a dense map. The lookups reach levels no lookup
// built before.
TEST(FlakesMap, TheFilteredLookupIsEveryMapsOwn) {
  for (const float density : {0.3f, 3.0f}) {
    SCOPED_TRACE(density);
    FlakePoissonTable t;
    t.fill(density);
    FlakesMap fm;
    ASSERT_TRUE(fm.build(0.7f, t, nullptr, 128, 1, 9, 1));
    const int masks = fm.orientationChannels() / 4;
    ASSERT_EQ(masks, 9);
    int bad = 0, flaked = 0;
    for (float u = -0.3f; u <= 1.3f; u += 0.0371f)
      for (float v = -0.2f; v <= 1.2f; v += 0.0433f)
        for (const float d : {0.0f, 0.3f / 128, 1.0f / 128, 2.7f / 128, 9.0f / 128, 0.6f, 40.0f}) {
          const TexUV uv{u, v}, duv{d, d * 0.7f};
          AColor got[FlakesMap::kOrientations / 4 + 1];
          fm.lookupFiltered(got, uv, duv);
          for (int i = 0; i <= masks; i++) {
            AColor want;
            fm.map(i == masks ? fm.orientationChannels() : i)->getIsotropicColor(want, uv, duv, 1);
            if (std::memcmp(&got[i], &want, sizeof want) != 0) ++bad;
            if (i < masks && (want.r > 0.0f || want.g > 0.0f || want.b > 0.0f || want.a > 0.0f)) ++flaked;
          }
        }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(flaked, 0) << "the masks hold flakes";
  }
}

// The filtered lookup's summary is part of the maps' memory: level 0's from
// the build, a coarser level's once a lookup reaches it. The unfiltered kind
// has none.
TEST(FlakesMap, TheMemoryReportCountsTheLookupSummary) {
  FlakePoissonTable t;
  t.fill(0.5f);
  FlakesMap fm;
  ASSERT_TRUE(fm.build(0.5f, t, nullptr, 128, 1, 3, 1));
  auto mapBytes = [&] {
    std::int64_t bytes = 0;
    for (int i = 0; i <= fm.orientationChannels(); i++) bytes += fm.map(i)->getMemUsage();
    return bytes;
  };
  const std::int64_t block = MipMapSetSummary::kBlockSize;
  auto levelBytes = [&](std::int64_t side) { return ((side + block - 1) / block) * ((side + block - 1) / block) * 2; };
  EXPECT_EQ(fm.summaryMemory(), levelBytes(128));
  EXPECT_EQ(fm.planeMemory(), 128 * 128);
  EXPECT_EQ(fm.mapsMemory(), mapBytes() + fm.planeMemory() + levelBytes(128));
  // A footprint of four texels reads levels 1 and 2.
  AColor out[FlakesMap::kOrientations / 4 + 1];
  fm.lookupFiltered(out, TexUV{0.3f, 0.4f}, TexUV{4.0f / 128, 4.0f / 128});
  EXPECT_EQ(fm.summaryMemory(), levelBytes(128) + levelBytes(64) + levelBytes(32));
  EXPECT_EQ(fm.mapsMemory(), mapBytes() + fm.planeMemory() + fm.summaryMemory());
  fm.free();
  EXPECT_EQ(fm.mapsMemory(), 0);
  FlakesMap plain;
  ASSERT_TRUE(plain.build(0.5f, t, nullptr, 128, 0, 3, 1));
  EXPECT_EQ(plain.summaryMemory(), 0);
  EXPECT_EQ(plain.mapsMemory(), plain.map(0)->getMemUsage() + plain.planeMemory());
}

// The maps look up as their texels held in full would: each map written
// out texel by texel into an RGB32 buffer of its own, the shared lookup of
// the filtered kind and the one map of the unfiltered kind answer the same
// colours bit for bit, in every interpolation a lookup may be forced to,
// at footprints from a texel to the whole map, on the edges and beyond.
TEST(FlakesMap, LookupsAreThoseOfTheTexelsHeldInFull) {
  struct Case {
    int filtered;
    float density;
  } cases[] = {{1, 0.3f}, {1, 3.0f}, {0, 0.3f}, {0, 3.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "filtered " << c.filtered << " density " << c.density);
    FlakePoissonTable t;
    t.fill(c.density);
    FlakesMap fm;
    ASSERT_TRUE(fm.build(0.7f, t, nullptr, 128, c.filtered, 5, 1));
    const int masks = fm.orientationChannels() / 4;
    // The maps a lookup reads, in the shared lookup's order.
    std::vector<MipMapBmpFloatBuf*> read;
    for (int i = 0; i < masks; i++) read.push_back(fm.map(i));
    read.push_back(fm.map(fm.orientationChannels()));
    std::vector<std::unique_ptr<MipMapBmpBuf<RGB32Bmp>>> full;
    for (MipMapBmpFloatBuf* m : read) {
      full.push_back(std::make_unique<MipMapBmpBuf<RGB32Bmp>>());
      full.back()->setSize(m->getWidth(), m->getHeight());
      for (int y = 0; y < m->getHeight(); y++)
        for (int x = 0; x < m->getWidth(); x++) full.back()->setPixel(x, y, m->getPixel(x, y));
      full.back()->prepareMipMaps(1);
    }
    int bad = 0, flaked = 0;
    for (int interpolation : {0, 1, 2}) {
      for (MipMapBmpFloatBuf* m : read) m->setInterpolationType(interpolation);
      for (auto& m : full) m->setInterpolationType(interpolation);
      for (float u = -0.3f; u <= 1.3f; u += 0.0531f)
        for (float v = -0.2f; v <= 1.2f; v += 0.0473f)
          for (const float d : {0.0f, 0.3f / 128, 1.0f / 128, 2.7f / 128, 9.0f / 128, 0.6f, 40.0f}) {
            const TexUV uv{u, v}, duv{d, d * 0.7f};
            AColor got[FlakesMap::kOrientations / 4 + 1];
            if (c.filtered)
              fm.lookupFiltered(got, uv, duv);
            else
              read[0]->getIsotropicColor(got[0], uv, duv, 1);
            for (std::size_t i = 0; i < read.size(); i++) {
              AColor want;
              full[i]->getIsotropicColor(want, uv, duv, 1);
              if (std::memcmp(&got[i], &want, sizeof want) != 0) ++bad;
              if (want.a > 0.0f) ++flaked;
            }
          }
    }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(flaked, 0) << "the maps hold flakes";
  }
}

// Level 0 of the maps that hold flakes (the nine orientation masks and the
// coverage, or the one map of the unfiltered kind) takes a byte a texel for
// all of them together, where texels of their own took four a map.
TEST(FlakesMap, TheMapsThatHoldFlakesShareAByteATexel) {
  FlakePoissonTable t;
  t.fill(0.5f);
  for (int filtered : {0, 1}) {
    SCOPED_TRACE(filtered);
    FlakesMap fm;
    ASSERT_TRUE(fm.build(0.5f, t, nullptr, 1023, filtered, 3, 1));
    const std::int64_t r = fm.resolution();
    std::int64_t held = fm.planeMemory();
    int maps = 0;
    for (int i = 0; i <= fm.orientationChannels(); i++)
      if (i < fm.orientationChannels() / 4 || i == fm.orientationChannels()) {
        held += fm.map(i)->getMemUsage();
        ++maps;
      }
    EXPECT_EQ(maps, filtered ? 10 : 1);
    // The plane, and a table of 256 texels a map.
    EXPECT_LE(held, r * r + maps * 256 * 4);
    EXPECT_GE(fm.planeMemory(), r * r);
  }
}
