// kalo-test: threads MetaballVoxelThreads
// The voxel cache: grid sizes and run lengths from the settings, the shell
// at the grid's outer layer, time steps of moving systems, merged spans, the
// inside run at a ray's start, and the one promise that matters: the hits
// with the cache are the hits without it. Builds and queries run on many
// threads and must give the same bits and hits as on one. (The threads'
// suite is the one the thread sanitizer runs; the hits of every size and
// block size, a minute a case under it, are the plain build's.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>

#include "kutils/multithreadedfor.h"
#include "metaballfixture.h"

namespace {

using namespace mbtest;
using KMetaball::IsosurfaceVoxelCache;
using KMetaball::MetaballRay;
using KMetaball::RayIntervalList;
using KMetaball::StaticContainer;

struct Built {
  MetaballSystemParams params;
  Sample sample;
  StaticContainer container;

  Built(const std::vector<Particle>& ps, int size, int block, int fast, KUtils::ThreadManager* pool = nullptr,
        int threads = 1, float threshold = 0.5f, bool keep = false)
      : params(withCache(defaultParams(0, threshold), size, block)), sample(ps, &params) {
    params.fastBuild = fast;
    params.threadManager = pool;
    params.numThreads = threads;
    if (keep) const_cast<IsosurfaceVoxelCache&>(container.getVoxelCache()).keepMaskForTesting(true);
    container.build(&sample.data, nullptr, 30, 30);
  }
  const IsosurfaceVoxelCache& cache() const { return container.getVoxelCache(); }
};

std::vector<KMetaball::VoxelBoxRecord> recordsOf(const KMetaball::MetaballNodeStore* store) {
  std::vector<KMetaball::VoxelBoxRecord> out;
  if (!store) return out;
  for (auto* b = store->records.getFirstBlock(); b; b = b->next)
    for (int i = 0; i < b->used; i++) out.push_back(b->elements[i]);
  return out;
}

bool sameRecords(const std::vector<KMetaball::VoxelBoxRecord>& a, const std::vector<KMetaball::VoxelBoxRecord>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    for (int k = 0; k < 3; k++)
      if (a[i].mn[k] != b[i].mn[k] || a[i].mx[k] != b[i].mx[k]) return false;
  return true;
}

bool bit(const std::uint32_t* mask, int cells, int x, int y, int z) {
  const std::int64_t n = x + static_cast<std::int64_t>(y) * cells + static_cast<std::int64_t>(z) * cells * cells;
  return (mask[n >> 5] >> (n & 31)) & 1u;
}

TEST(MetaballVoxelCache, SizeGivesTheGridAndBlockSizeTheRunLength) {
  const std::vector<Particle> one = {{Vector(0, 0, 0), 4.0f}};
  struct Case {
    int size, cells;
  };
  for (const Case& k : {Case{1, 32}, Case{2, 64}, Case{3, 128}, Case{4, 256}, Case{0, 32}, Case{6, 32}, Case{-3, 32}}) {
    Built b(one, k.size, 1, 0);
    EXPECT_EQ(b.cache().getCells(), k.cells) << k.size;
    EXPECT_EQ(b.cache().getLevel(), static_cast<int>(std::log2(k.cells)));
    EXPECT_FLOAT_EQ(b.cache().getCellSize().x, 8.0f / static_cast<float>(k.cells));
    EXPECT_EQ(b.cache().getSteps(), 1);
  }
  // Block size 8 (128 cells) keeps every run of the 64-cell grid whole;
  // smaller blocks cut each run at multiples of 2^(b - 1).
  Built whole(one, 2, 8, 0);
  const auto runs = recordsOf(whole.cache().getStore(0));
  const float cell = whole.cache().getCellSize().x;
  const float x0 = whole.cache().getGridBox().pmin.x;
  auto cellOf = [&](float x) { return static_cast<int>(std::lround((x - x0) / cell)); };
  for (int block = 0; block <= 8; block++) {
    Built b(one, 2, block, 0);
    const int run = 1 << (std::max(block, 1) - 1);
    EXPECT_EQ(b.cache().getRunBlock(), run);
    std::vector<KMetaball::VoxelBoxRecord> expected;
    for (const auto& r : runs) {
      const int first = cellOf(r.mn[0]), end = cellOf(r.mx[0]);
      for (int x = first; x < end;) {
        const int stop = std::min(end, (x / run + 1) * run);
        KMetaball::VoxelBoxRecord piece = r;
        piece.mn[0] = x * cell + x0;
        piece.mx[0] = stop * cell + x0;
        expected.push_back(piece);
        x = stop;
      }
    }
    const auto got = recordsOf(b.cache().getStore(0));
    ASSERT_EQ(got.size(), expected.size()) << block;
    for (size_t i = 0; i < got.size(); i++) {
      ASSERT_EQ(cellOf(got[i].mn[0]), cellOf(expected[i].mn[0])) << block << " " << i;
      ASSERT_EQ(cellOf(got[i].mx[0]), cellOf(expected[i].mx[0])) << block << " " << i;
      ASSERT_EQ(got[i].mn[1], expected[i].mn[1]);
      ASSERT_EQ(got[i].mn[2], expected[i].mn[2]);
    }
    if (block <= 1) {
      for (const auto& r : got) ASSERT_EQ(cellOf(r.mx[0]) - cellOf(r.mn[0]), 1);
    }
  }
}

TEST(MetaballVoxelCache, FastBuildChangesNothingBelowSizeFourAndFindsTheSameSurfaceAbove) {
  const auto ps = randomParticles(300, 5, 20.0f, 2.0f, 4.0f);
  for (int size = 1; size <= 3; size++) {
    Built plain(ps, size, 3, 0), fast(ps, size, 3, 1);
    EXPECT_TRUE(sameRecords(recordsOf(plain.cache().getStore(0)), recordsOf(fast.cache().getStore(0)))) << size;
  }
}

TEST(MetaballVoxelCache, ACellOnTheGridsOuterLayerStaysInTheShell) {
  // A hundred particles at one place with a tiny threshold: the field is
  // above it out to the cells of the grid's faces.
  std::vector<Particle> ps(100, Particle{Vector(0, 0, 0), 1.0f});
  Built b(ps, 1, 1, 0, nullptr, 1, 0.0001f, true);
  const std::uint32_t* shell = b.cache().keptMask();
  ASSERT_NE(shell, nullptr);
  const int n = b.cache().getCells();
  EXPECT_TRUE(bit(shell, n, 0, 15, 15));
  EXPECT_TRUE(bit(shell, n, 15, n - 1, 16));
  EXPECT_TRUE(bit(shell, n, 16, 16, 0));
  // Deep inside is interior, not shell.
  EXPECT_FALSE(bit(shell, n, 15, 15, 15));
  EXPECT_FALSE(bit(shell, n, 3, 16, 16));
}

TEST(MetaballVoxelCache, SpansCoverEveryBoxTheRayMeetsAndMergeCloserThanADiagonal) {
  const auto ps = randomParticles(400, 9, 30.0f, 1.0f, 3.0f);
  for (int block : {1, 3, 8}) {
    Built b(ps, 2, block, 0);
    const auto boxes = recordsOf(b.cache().getStore(0));
    ASSERT_FALSE(boxes.empty());
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    int pairs = 0, covered = 0;
    for (int i = 0; i < 200; i++) {
      const double o[3] = {u(rng) * 60.0, u(rng) * 60.0, u(rng) * 60.0};
      // Some rays along the axes, the rest at random.
      float d[3] = {u(rng), u(rng), u(rng)};
      if (i % 5 == 0) d[1] = d[2] = 0.0f;
      MetaballRay ray(o, d, 0, 1e18);
      RayIntervalList spans;
      ASSERT_TRUE(b.cache().collectSpans(ray, spans, 0, 0.0));
      std::vector<std::pair<float, float>> got;
      for (KMetaball::RayInterval* e = spans.first(); e; e = e->next) got.push_back({e->tNear, e->tFar});
      for (size_t k = 0; k + 1 < got.size(); k++) {
        EXPECT_GE(got[k + 1].first, got[k].second + b.cache().getCellDiagonal());
        pairs++;
      }
      // Every box the ray passes through lies inside one span.
      for (const auto& box : boxes) {
        double tn, tf;
        if (!KMetaball::slabTest(ray, box.mn, box.mx, tn, tf) || !(tf > tn)) continue;
        bool inside = false;
        for (const auto& g : got)
          if (g.first <= static_cast<float>(tn) && static_cast<float>(tf) <= g.second) inside = true;
        EXPECT_TRUE(inside) << i << " " << tn << " " << tf << " spans " << ::testing::PrintToString(got);
        covered++;
      }
    }
    EXPECT_GT(pairs, 10);
    EXPECT_GT(covered, 100);
  }
}

// The spans of a ray as the boxes define them: every box record the ray
// meets (the slab test from the ray's tMin and tMax; a tree walk narrows to
// the same ends), kept where it has length, sorted by start and merged
// closer than a cell diagonal.
std::vector<std::pair<float, float>> spansOfTheBoxes(const MetaballRay& ray,
                                                     const std::vector<KMetaball::VoxelBoxRecord>& boxes,
                                                     float diagonal) {
  std::vector<std::pair<float, float>> want;
  for (const auto& box : boxes) {
    double tn = ray.tMin, tf = ray.tMax;
    if (KMetaball::slabTest(ray, box.mn, box.mx, tn, tf) && tf > tn)
      want.push_back({static_cast<float>(tn), static_cast<float>(tf)});
  }
  std::stable_sort(want.begin(), want.end(), [](const std::pair<float, float>& x, const std::pair<float, float>& y) {
    return x.first < y.first;
  });
  std::vector<std::pair<float, float>> merged;
  for (const auto& sp : want) {
    if (!merged.empty() && sp == merged.back()) continue;
    if (!merged.empty() && sp.first < merged.back().second + diagonal) {
      merged.back().second = std::max(merged.back().second, sp.second);
      continue;
    }
    merged.push_back(sp);
  }
  return merged;
}

std::vector<std::pair<float, float>> spansOfTheWalk(const IsosurfaceVoxelCache& cache, const MetaballRay& ray) {
  RayIntervalList list;
  EXPECT_TRUE(cache.collectSpans(ray, list, 0, 0.0));
  std::vector<std::pair<float, float>> got;
  for (KMetaball::RayInterval* e = list.first(); e; e = e->next) got.push_back({e->tNear, e->tFar});
  return got;
}

// The start of the first span as firstSpanStart gives it, against the
// spans: none when there is none, the first one's start to the bit.
void expectFirstSpanStart(const IsosurfaceVoxelCache& cache, const MetaballRay& ray,
                          const std::vector<std::pair<float, float>>& spans, int moving = 0, double time = 0.0) {
  float t0 = -1.0f;
  const bool any = cache.firstSpanStart(ray, moving, time, t0);
  ASSERT_EQ(any, !spans.empty());
  if (any) {
    EXPECT_EQ(t0, spans.front().first);
  }
}

// The cache walks cells instead of boxes, for the same spans to the bit:
// rays at random, along the axes and along the cells' diagonals, from
// inside and outside the grid, whole and cut short, over shells of thin and
// of thick runs, for small and large run blocks. The walk that stops at the
// first span's start finds the same start.
TEST(MetaballVoxelCache, SpansOfTheCellWalkAreThoseOfTheBoxes) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  int spans = 0;
  std::vector<Particle> blobs = randomParticles(6, 17, 10.0f, 8.0f, 12.0f);
  for (size_t i = 0; i < blobs.size(); i++) blobs[i].p.x += i % 2 ? 60.0f : -60.0f;
  for (const auto& ps : {blobs, randomParticles(8000, 23, 20.0f, 0.8f, 1.6f)})
    for (const int size : {1, 3}) {
      for (const int block : {1, 4, 8}) {
        Built b(ps, size, block, 0);
        const KMetaball::MetaballNodeStore* st = b.cache().getStore(0);
        ASSERT_NE(st, nullptr);
        const auto boxes = recordsOf(st);
        ASSERT_FALSE(boxes.empty());
        const float* lo = st->gridMin;
        const float* cs = st->cellSize;
        const float diagonal = b.cache().getCellDiagonal();
        for (int i = 0; i < 150; i++) {
          SCOPED_TRACE(::testing::Message() << "size " << size << " block " << block << " ray " << i);
          double o[3];
          float d[3] = {u(rng), u(rng), u(rng)};
          const int kind = i % 3;
          for (int a = 0; a < 3; a++) {
            const float side = st->gridMax[a] - lo[a];
            o[a] = lo[a] + (0.5 + 0.8 * u(rng)) * side;
          }
          if (kind == 1) d[(i / 3) % 3] = d[(i / 3 + 1) % 3] = 0.0f;
          if (kind == 2)
            for (int a = 0; a < 3; a++) d[a] = (((i / 3) >> a) & 1 ? -1.0f : 1.0f) * cs[a];
          const double tMax = i % 4 == 0 ? 10.0 + 20.0 * (u(rng) + 1.0) : 1e18;
          const MetaballRay ray(o, d, i % 8 == 0 ? 3.0 : 0.0, tMax);
          const auto got = spansOfTheWalk(b.cache(), ray);
          ASSERT_EQ(got, spansOfTheBoxes(ray, boxes, diagonal));
          expectFirstSpanStart(b.cache(), ray, got);
          spans += static_cast<int>(got.size());
        }
      }
    }
  EXPECT_GT(spans, 500);
}

// Rays through the cells' faces, edges and corners, where the walk's next
// face ties with another or lies at the ray's start: origins on corners,
// edges and faces (of the grid's inside and of its outer faces), rays along
// the axes lying in planes of faces or along lines of edges, with zero
// direction components of either sign, and diagonals from corner to corner;
// there a run may start and end at one distance (and is no span), and the
// first span's start is found past it.
TEST(MetaballVoxelCache, SpansOfTheCellWalkAreThoseOfTheBoxesThroughCellEdgesAndCorners) {
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  int spans = 0;
  const auto ps = randomParticles(3000, 29, 16.0f, 0.8f, 2.0f);
  struct Kind {
    const char* name;
    int onFaces;    // how many of the origin's coordinates lie on a face
    int zeros;      // how many direction components are zero
    bool diagonal;  // the direction a cell's diagonal
  };
  const Kind kinds[] = {
      {"OriginOnACorner", 3, 0, false},        {"OriginOnAnEdge", 2, 0, false},
      {"OriginOnAFace", 1, 0, false},          {"AlongAnEdgeLine", 2, 2, false},
      {"InAFacePlane", 1, 2, false},           {"InAFacePlaneSlanted", 1, 1, false},
      {"AlongAnEdgeLineSlanted", 2, 1, false}, {"CornerDiagonal", 3, 0, true},
      {"EdgeDiagonalInAPlane", 3, 1, true},    {"ThroughACornerFromAfar", 3, -1, false},
      {"ThroughAnEdgeFromAfar", 2, -1, false}, {"ThroughAFaceFromAfar", 1, -1, false},
      {"CornerDiagonalFromAfar", 3, -1, true},
  };
  for (const int size : {1, 2})
    for (const int block : {1, 8}) {
      Built b(ps, size, block, 0);
      const KMetaball::MetaballNodeStore* st = b.cache().getStore(0);
      ASSERT_NE(st, nullptr);
      const auto boxes = recordsOf(st);
      ASSERT_FALSE(boxes.empty());
      const int n = st->cells;
      const float* lo = st->gridMin;
      const float* cs = st->cellSize;
      const float diagonal = b.cache().getCellDiagonal();
      std::uniform_int_distribution<int> face(0, n);
      for (const Kind& kind : kinds)
        for (int i = 0; i < 200; i++) {
          SCOPED_TRACE(::testing::Message()
                       << "size " << size << " block " << block << " " << kind.name << " ray " << i);
          // The axes, in a random order: the first on faces, the last
          // with zero direction.
          int axes[3] = {0, 1, 2};
          std::shuffle(axes, axes + 3, rng);
          double o[3];
          float d[3];
          for (int k = 0; k < 3; k++) {
            const int a = axes[k];
            const float side = st->gridMax[a] - lo[a];
            // A face as the boxes place it; now and then the grid's own.
            const int f = i % 7 == 0 ? (i % 2 ? 0 : n) : face(rng);
            o[a] = k < kind.onFaces ? static_cast<double>(static_cast<float>(f) * cs[a] + lo[a])
                                    : lo[a] + (0.5 + 0.7 * u(rng)) * side;
            const float sign = u(rng) < 0.0f ? -1.0f : 1.0f;
            d[a] = kind.diagonal ? sign * cs[a] : u(rng);
            if (k >= 3 - kind.zeros) d[a] = sign * 0.0f;
          }
          // Along the axes, the one moving axis's origin now and then
          // outside the grid.
          if (kind.zeros == 2 && i % 3 == 0) {
            const int a = axes[0];
            o[a] = d[a] > 0.0f ? lo[a] - 5.0 : st->gridMax[a] + 5.0;
          }
          // From afar: the point on faces is where the ray passes (to
          // rounding) at a distance s, inside or on the grid's faces, the
          // origin inside the grid or outside it.
          // A start past the origin (a whole number of cells along the
          // diagonals) is a point of faces only to rounding too.
          double tMin = i % 4 == 1 ? 2.0 : i % 4 == 3 ? 1.0 : 0.0;
          if (kind.zeros < 0) {
            const double s = (i % 2 ? 1.0 : 30.0) * (u(rng) + 1.5);
            for (int a = 0; a < 3; a++) o[a] -= s * d[a];
            if (i % 3 == 0) tMin = s;
          }
          const double tMax = i % 5 == 0 ? 5.0 + 20.0 * (u(rng) + 1.0) : 1e18;
          const MetaballRay ray(o, d, tMin, tMax);
          const auto got = spansOfTheWalk(b.cache(), ray);
          EXPECT_EQ(got, spansOfTheBoxes(ray, boxes, diagonal))
              << "origin " << o[0] << " " << o[1] << " " << o[2] << " dir " << d[0] << " " << d[1] << " " << d[2];
          expectFirstSpanStart(b.cache(), ray, got);
          spans += static_cast<int>(got.size());
        }
    }
  EXPECT_GT(spans, 500);
}

TEST(MetaballVoxelCache, ARayStartingInsideGetsAnInsideRunFromJustBehindItsOrigin) {
  Built b({{Vector(0, 0, 0), 10.0f}}, 2, 4, 0);
  const double o[3] = {0.3, 0.2, 0.1};
  const float d[3] = {1, 0, 0};
  RayIntervalList list;
  ASSERT_EQ(b.container.collectRayIntervals(MetaballRay(o, d, 0, 1e18), list, 0.0, 1, nullptr), 1);
  ASSERT_NE(list.first(), nullptr);
  EXPECT_EQ(list.first()->kind, KMetaball::insideRun);
  EXPECT_EQ(list.first()->tNear, -1e-5f);
  EXPECT_EQ(list.first()->leaf, b.container.getEmptyLeaf());
  // From outside: an entering run that ends inside, then the leaves.
  const double out[3] = {-30, 0.2, 0.1};
  RayIntervalList l2;
  ASSERT_EQ(b.container.collectRayIntervals(MetaballRay(out, d, 0, 1e18), l2, 0.0, 1, nullptr), 1);
  bool entering = false;
  for (KMetaball::RayInterval* e = l2.first(); e; e = e->next) {
    if (e->kind == KMetaball::enteringRun) {
      entering = true;
      EXPECT_GT(b.container.fieldAt(Vector(-30.0f + e->tFar, 0.2f, 0.1f), 0.0, nullptr), 0.5f);
      EXPECT_LT(b.container.fieldAt(Vector(-30.0f + e->tNear, 0.2f, 0.1f), 0.0, nullptr), 0.5f);
    }
  }
  EXPECT_TRUE(entering);
}

TEST(MetaballVoxelCache, MovingSystemsGetOneStepPerCellOfMotion) {
  MetaballSystemParams params = withCache(defaultParams(), 1, 4);
  struct Case {
    float move;
    int steps;
  };
  for (const Case& k : {Case{0.0f, 1}, Case{3.0f, 0}, Case{40.0f, 0}}) {
    std::vector<Particle> a = {{Vector(0, 0, 0), 4.0f, Color(1, 1, 1), Vector(0, 0, 0), 1}};
    std::vector<Particle> b = {{Vector(k.move, 0, 0), 4.0f, Color(1, 1, 1), Vector(0, 0, 0), 1}};
    Sample sa(a, &params, true), sb(b, &params, true);
    KMetaball::MovingContainer c;
    c.build(&sa.data, &sb.data, 30, 30);
    const IsosurfaceVoxelCache& vc = c.getVoxelCache();
    ASSERT_TRUE(vc.isBuilt());
    const int expected = k.steps ? k.steps : static_cast<int>(std::ceil(k.move / vc.getCellSize().x)) + 1;
    EXPECT_EQ(vc.getSteps(), expected) << k.move;
    EXPECT_FLOAT_EQ(c.getMotionExtent().x, k.move);
    if (k.move < 20.0f) continue;
    // At time 0 only the first step's boxes are visited: nothing at the end
    // position; at time 1 the last step's.
    const double o[3] = {k.move, -30, 0.01};
    const float d[3] = {0, 1, 0};
    RayIntervalList s0, s1;
    ASSERT_TRUE(vc.collectSpans(MetaballRay(o, d, 0, 1e18), s0, 1, 0.0));
    ASSERT_TRUE(vc.collectSpans(MetaballRay(o, d, 0, 1e18), s1, 1, 1.0));
    EXPECT_EQ(s0.first(), nullptr);
    EXPECT_NE(s1.first(), nullptr);
    // Hits at every time agree with the plain tree.
    KMetaball::MetaballBase with(true), without(true);
    MetaballSystemParams off = params;
    off.useCache = 0;
    Sample ta(a, &params, true), tb(b, &params, true), ua(a, &off, true), ub(b, &off, true);
    ASSERT_EQ(with.init(&ta.data, &tb.data), 1);
    ASSERT_EQ(without.init(&ua.data, &ub.data), 1);
    for (double t = 0.0; t <= 1.0; t += 0.125) {
      const double ro[3] = {k.move * t, -30, 0.3};
      KMetaball::SurfaceHit h1, h2;
      ASSERT_EQ(without.traceRay(nullptr, ro, d, 0, 1e18, t, h2), 1) << t;
      ASSERT_EQ(with.traceRay(nullptr, ro, d, 0, 1e18, t, h1), 1) << t;
      EXPECT_NEAR(h1.t, h2.t, 1e-5) << t;
    }
  }
}

// A ray through a cell's edge or corner passes its neighbours there at no
// length: a shell cell it only touches so starts no span, and the walk that
// stops at the first span's start goes on past it. A hand-made shell of
// lone cells on a grid of unit cells: diagonal rays through the cells'
// corners (the walk then steps the lower axis first, through the touched
// cell), in a plane and in space, and a ray along a line of edges.
TEST(MetaballVoxelCache, AShellCellTouchedAtAnEdgeOrCornerStartsNoSpan) {
  struct Case {
    const char* name;
    double o[3];
    float d[3];
    std::vector<std::array<int, 3>> cells;
    float first;  // the first span's start
  };
  const Case cases[] = {
      // Through the corners (k, k) of the plane z = 10.5: (5, 4) touched,
      // (8, 8) passed through from t = 11.
      {"CornerInAPlane", {-3.0, -3.0, 10.5}, {1.0f, 1.0f, 0.0f}, {{5, 4, 10}, {4, 5, 10}, {8, 8, 10}}, 11.0f},
      // Through the corners (k, k, k): (5, 4, 4) and (5, 5, 4) touched.
      {"CornerInSpace", {-2.0, -2.0, -2.0}, {1.0f, 1.0f, 1.0f}, {{5, 4, 4}, {5, 5, 4}, {9, 9, 9}}, 11.0f},
      // Along the edges' line y = 6, z = 7 from x = -1: the cells with y
      // or z of 6 or 5 meet it at no length but (6, 6, 7) and (9, 6, 7),
      // into which the direction's zeros point.
      {"AlongAnEdgeLine", {-1.0, 6.0, 7.0}, {1.0f, 0.0f, 0.0f}, {{3, 5, 7}, {4, 6, 6}, {9, 6, 7}}, 10.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    KMetaball::MetaballNodeStore st;
    st.cells = 32;
    st.shell.assign(32 * 32 * 32 / 32, 0u);
    for (int a = 0; a < 3; a++) {
      st.gridMin[a] = 0.0f;
      st.gridMax[a] = 32.0f;
      st.cellSize[a] = 1.0f;
    }
    for (const auto& c : k.cells) {
      const int bitIndex = c[0] + 32 * (c[1] + 32 * c[2]);
      st.shell[static_cast<size_t>(bitIndex >> 5)] |= 1u << (bitIndex & 31);
    }
    const MetaballRay ray(k.o, k.d, 0.0, 1e18);
    KMetaball::ShellWalk byRuns, byStart;
    byRuns.start(ray, st);
    byStart.start(ray, st);
    float t0 = 0.0f, t1 = 0.0f, s0 = -1.0f;
    ASSERT_TRUE(byRuns.next(t0, t1));
    EXPECT_EQ(t0, k.first);
    ASSERT_TRUE(byStart.nextStart(s0));
    EXPECT_EQ(s0, t0);
  }
}

// A walk that begins in a shell cell starts its first span there unless the
// cell's exit lies at or before the start. That happens in the grid's last
// cell on an axis when the grid's box reaches past the cell's far face (as
// a rounding can leave it) and the ray starts on that face or beyond it:
// the run then ends where it starts, or before, and there is no span. A
// hand-made full shell of unit cells whose box reaches half a cell past the
// last faces, rays along each axis from the last face and past it, and
// rays that do start a span where they start, or where they enter.
// The grid's slab test in lanes is slabTest to the bit, in its answer and
// both distances: over rays of every sign, with zero components of either
// sign, origins on the grid's faces, far off and not finite, directions
// not finite, and starts and ends of either sign, zero and not finite.
TEST(MetaballVoxelCache, TheGridsSlabTestInLanesIsSlabTestToTheBit) {
  Built b(randomParticles(200, 3, 10.0f, 1.0f, 2.0f), 1, 4, 0);
  const IsosurfaceVoxelCache& cache = b.cache();
  const float* lo;
  const float* hi;
  cache.gridFaces(lo, hi);
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const double odd[] = {0.0, -0.0, inf, -inf, nan, 1e30, -1e30, 1e-30};
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::uniform_int_distribution<int> pick(0, 7);
  int met = 0, missed = 0, tolerated = 0;
  for (int i = 0; i < 20000; i++) {
    SCOPED_TRACE(i);
    double o[3];
    float d[3];
    for (int a = 0; a < 3; a++) {
      const int kind = pick(rng);
      o[a] = kind == 0 ? lo[a] : kind == 1 ? hi[a] : u(rng) * 30.0;
      d[a] = u(rng);
      if (pick(rng) == 0) d[a] = pick(rng) < 4 ? 0.0f : -0.0f;
    }
    if (i % 3 == 2) {
      // At a corner of the grid, whose near and far distances round past
      // each other within the tolerance.
      for (int a = 0; a < 3; a++) o[a] = ((i >> a) & 1 ? hi[a] : lo[a]) - 30.0 * d[a];
    }
    if (i % 13 == 0) o[i % 3] = odd[pick(rng)];
    if (i % 17 == 0) d[(i + 1) % 3] = static_cast<float>(odd[pick(rng)]);
    double tMin = 0.0, tMax = 1e18;
    if (i % 5 == 0) tMin = odd[pick(rng)];
    if (i % 7 == 0) tMax = u(rng) * 20.0;
    if (i % 11 == 0) tMin = u(rng) * 20.0;
    const MetaballRay ray(o, d, tMin, tMax);
    double n0 = 7.0, f0 = 7.0, n1 = 9.0, f1 = 9.0;
    const bool want = KMetaball::slabTest(ray, lo, hi, n0, f0);
    ASSERT_EQ(cache.gridSlab(ray, n1, f1), want);
    ASSERT_EQ(std::memcmp(&n0, &n1, sizeof n0), 0) << n0 << " " << n1;
    ASSERT_EQ(std::memcmp(&f0, &f1, sizeof f0), 0) << f0 << " " << f1;
    met += want;
    missed += !want;
    tolerated += want && n0 > f0;
  }
  EXPECT_GT(met, 2000);
  EXPECT_GT(missed, 2000);
  EXPECT_GT(tolerated, 10);
}

// The first span's start of a ray from `from` on as the walk from start's
// own search finds it (over the union of the two steps about `time` where
// the cache has several), against firstSpanStart with the grid's slab test
// made by the cache and handed in: the same to the bit. Returns whether
// there is a span.
bool expectFirstStartIsTheWalks(const IsosurfaceVoxelCache& cache, const MetaballRay& ray, double from, int moving,
                                double time, float& want) {
  MetaballRay part = ray;
  if (from > part.tMin) part.tMin = from;
  int lo = 0, hi = 0;
  const int steps = cache.getSteps();
  if (moving && steps > 1) {
    hi = std::min(std::max(static_cast<int>(std::ceil((steps - 1) * time)), 0), steps - 1);
    lo = hi > 0 ? hi - 1 : 0;
  }
  const KMetaball::MetaballNodeStore& a = *cache.getStore(lo);
  const KMetaball::MetaballNodeStore& b = *cache.getStore(hi);
  want = -1.0f;
  bool any = false;
  if (a.root || b.root) {
    KMetaball::ShellWalk walk;
    walk.start(part, a);
    any = walk.nextStart(want, hi != lo ? b.shell.data() : nullptr);
  }
  float got = -1.0f;
  EXPECT_EQ(cache.firstSpanStart(part, moving, time, got), any);
  if (any) {
    EXPECT_EQ(got, want);
  }
  double tn, tf;
  if (!cache.gridSlab(ray, tn, tf)) {
    EXPECT_FALSE(any);
    return any;
  }
  got = -1.0f;
  EXPECT_EQ(cache.firstSpanStart(ray, from, tn, tf, moving, time, got), any);
  if (any) {
    EXPECT_EQ(got, want);
  }
  return any;
}

// The first span's start from the ray's first cell, found from the place
// of its start in cells, is the walk's to the bit: for rays from outside
// and from inside the grid, from their origin, from part way and from past
// the grid, slanted and along the axes, aimed at the grid's corners and
// edges (where the slab test's tolerance decides), with origins not
// finite, through cells near and far from the surface, still and moving.
TEST(MetaballVoxelCache, FirstSpanStartFromTheStartsCellIsTheWalksToTheBit) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  int found = 0, atFrom = 0, moved = 0;
  auto run = [&](const IsosurfaceVoxelCache& cache, int moving) {
    const float* lo;
    const float* hi;
    cache.gridFaces(lo, hi);
    for (int i = 0; i < 3000; i++) {
      SCOPED_TRACE(::testing::Message() << "moving " << moving << " ray " << i);
      double o[3];
      float d[3];
      for (int a = 0; a < 3; a++) {
        o[a] = u(rng) * 17.0;
        d[a] = u(rng);
      }
      if (i % 7 == 0) d[i % 3] = 0.0f;
      if (i % 11 == 0) d[(i + 1) % 3] = -0.0f;
      if (i % 3 == 0) {
        o[0] = -30.0;
        d[0] = std::fabs(d[0]) + 0.01f;
      } else if (i % 3 == 1) {
        // Through a corner or an edge of the grid, from outside.
        for (int a = 0; a < 3; a++) {
          const double c = (i >> a) & 1 ? hi[a] : lo[a];
          if (a != i % 4) o[a] = c - 30.0 * d[a];
        }
      }
      if (i % 13 == 0) o[i % 3] = i % 2 ? nan : inf;
      const double from = i % 9 == 0 ? 40.0 : (i % 5) * 0.9;
      const double time = (i % 10) * 0.1;
      const MetaballRay ray(o, d, 0.0, 1e18);
      float start;
      const bool any = expectFirstStartIsTheWalks(cache, ray, from, moving, time, start);
      double tn, tf;
      const bool met = cache.gridSlab(ray, tn, tf);
      found += any;
      atFrom += any && start == static_cast<float>(from);
      moved += any && met && start > static_cast<float>(std::max(tn, from));
    }
  };
  for (const float scale : {1.0f, 3.0f}) {
    const auto ps = randomParticles(3000, 41, 16.0f, 0.8f * scale, 1.6f * scale);
    for (const int size : {1, 3}) {
      Built b(ps, size, 4, 0);
      const KMetaball::MetaballNodeStore* st = b.cache().getStore(0);
      ASSERT_NE(st, nullptr);
      const float* lo;
      const float* hi;
      b.cache().gridFaces(lo, hi);
      for (int a = 0; a < 3; a++) {
        ASSERT_EQ(lo[a], st->gridMin[a]);
        ASSERT_EQ(hi[a], st->gridMax[a]);
      }
      run(b.cache(), 0);
    }
  }
  // Moving about a blob's size over the shutter: several steps.
  auto ps = randomParticles(3000, 77, 16.0f, 0.8f, 1.6f);
  for (Particle& q : ps) q.v = q.v * 100.0f;
  MetaballSystemParams params = withCache(defaultParams(0, 0.5f), 1, 4);
  Sample s(ps, &params);
  KMetaball::MetaballBase moving(true);
  ASSERT_EQ(moving.init(&s.data, &s.data), 1);
  const IsosurfaceVoxelCache& cache = moving.getContainer()->getVoxelCache();
  ASSERT_GT(cache.getSteps(), 2);
  run(cache, 1);
  EXPECT_GT(found, 4000);
  EXPECT_GT(atFrom, 300);
  EXPECT_GT(moved, 300);
}

// Directions clamped to a reciprocal of 10^18 on an axis, from far along
// the ray: there the faces of start's search lie off the start's place by
// the start over 10^18, which the margin must hold. The origin lies that
// much below a face, so that the start's place and start's search tell
// different cells unless the margin sends the ray to the search.
TEST(MetaballVoxelCache, AStartFarAlongAClampedAxisIsFoundInStartsCell) {
  Built b(randomParticles(3000, 41, 16.0f, 2.0f, 3.0f), 1, 4, 0);
  const IsosurfaceVoxelCache& cache = b.cache();
  const KMetaball::MetaballNodeStore* st = cache.getStore(0);
  ASSERT_NE(st, nullptr);
  struct Case {
    int axis;      // the clamped axis
    float tiny;    // its direction, 1/tiny clamped
    double from;   // where the search starts
    double below;  // how far below a face the origin lies
  };
  // The margin of the faces' roundings alone is below 6e-4 here, the
  // clamp's error 1e-3 (from * 1e-18).
  const Case cases[] = {{1, 1e-20f, 1e15, 8e-4},
                        {0, -1e-20f, 1e15, 8e-4},
                        {2, 1e-22f, 1e15, 9e-4},
                        {1, 0.0f, 1e15, 8e-4},
                        {0, -0.0f, 1e15, 8e-4}};
  int settledApart = 0;
  for (const Case& c : cases)
    for (int k = 3; k < st->cells - 3; k += 5) {
      SCOPED_TRACE(::testing::Message() << "axis " << c.axis << " face " << k);
      double o[3];
      float d[3];
      for (int a = 0; a < 3; a++) {
        o[a] = st->gridMin[a] + (st->gridMax[a] - st->gridMin[a]) * (0.3 + 0.1 * a);
        d[a] = 1e-16f;
      }
      const float face = static_cast<float>(k) * st->cellSize[c.axis] + st->gridMin[c.axis];
      o[c.axis] = face - c.below;
      d[c.axis] = c.tiny;
      d[(c.axis + 1) % 3] = 0.0f;
      const MetaballRay ray(o, d, 0.0, 1e18);
      float start;
      if (expectFirstStartIsTheWalks(cache, ray, c.from, 0, 0.0, start)) settledApart++;
    }
  EXPECT_GT(settledApart, 10);
}

TEST(MetaballVoxelCache, AWalkStartingInAShellCellStartsASpanThereOnlyIfItsExitLiesAhead) {
  struct Case {
    const char* name;
    double o[3];
    float d[3];
    bool any;
    float first;
  };
  const Case cases[] = {
      {"PastTheLastFaceAlongX", {32.2, 5.5, 5.5}, {1.0f, 0.0f, 0.0f}, false, 0.0f},
      {"PastTheLastFaceAlongY", {5.5, 32.2, 5.5}, {0.0f, 1.0f, 0.0f}, false, 0.0f},
      {"PastTheLastFaceAlongZ", {5.5, 5.5, 32.2}, {0.0f, 0.0f, 1.0f}, false, 0.0f},
      {"OnTheLastFaceAlongX", {32.0, 5.5, 5.5}, {1.0f, 0.0f, 0.0f}, false, 0.0f},
      {"OnTheLastFaceAlongY", {5.5, 32.0, 5.5}, {0.0f, 1.0f, 0.0f}, false, 0.0f},
      {"OnTheLastFaceAlongZ", {5.5, 5.5, 32.0}, {0.0f, 0.0f, 1.0f}, false, 0.0f},
      {"InsideAlongY", {5.5, 5.5, 5.5}, {0.0f, 1.0f, 0.0f}, true, 0.0f},
      {"FromOutsideDown", {5.5, 5.5, 40.0}, {0.0f, 0.0f, -1.0f}, true, 7.5f},
      {"FromOutsideAcross", {-3.0, 2.25, 7.75}, {1.0f, 0.5f, -0.25f}, true, 3.0f},
  };
  KMetaball::MetaballNodeStore st;
  st.cells = 32;
  st.shell.assign(32 * 32 * 32 / 32, ~0u);
  for (int a = 0; a < 3; a++) {
    st.gridMin[a] = 0.0f;
    st.gridMax[a] = 32.5f;
    st.cellSize[a] = 1.0f;
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const MetaballRay ray(k.o, k.d, 0.0, 1e18);
    KMetaball::ShellWalk byRuns, byStart;
    byRuns.start(ray, st);
    byStart.start(ray, st);
    float t0 = -1.0f, t1 = -1.0f, s0 = -1.0f;
    ASSERT_EQ(byRuns.next(t0, t1), k.any);
    ASSERT_EQ(byStart.nextStart(s0), k.any);
    if (k.any) {
      EXPECT_EQ(t0, k.first);
      EXPECT_EQ(s0, k.first);
    }
  }
}

// A moving system's span at a time comes from the two time steps around
// it: the first span starts with whichever step's first run starts first,
// at every time (0, 1, on a step and between steps). The steps share one
// grid, or (a fast build's refined grids) each has its own.
class MetaballVoxelMovingSteps : public ::testing::TestWithParam<int> {};

TEST_P(MetaballVoxelMovingSteps, TheFirstSpanStartsWithTheEarlierOfTheTwoSteps) {
  const bool refined = GetParam() != 0;
  auto ps = randomParticles(400, 41, 20.0f, 1.0f, 2.5f);
  for (Particle& q : ps) q.v = q.v * (refined ? 2.0f : 8.0f);
  MetaballSystemParams params = withCache(defaultParams(0, 0.5f), refined ? 4 : 2, 4);
  params.fastBuild = refined ? 1 : 0;
  std::vector<Particle> moved = ps;
  for (Particle& q : moved) q.p = q.p + q.v;
  Sample sa(ps, &params, true), sb(moved, &params, true);
  KMetaball::MovingContainer c;
  c.build(&sa.data, &sb.data, 30, 30);
  const IsosurfaceVoxelCache& vc = c.getVoxelCache();
  ASSERT_TRUE(vc.isBuilt());
  const int steps = vc.getSteps();
  ASSERT_GT(steps, 3);
  int ownGrids = 0;
  for (int s = 0; s + 1 < steps; s++)
    for (int a = 0; a < 3; a++) ownGrids += vc.getStore(s)->gridMin[a] != vc.getStore(s + 1)->gridMin[a];
  if (refined)
    EXPECT_GT(ownGrids, 0);
  else
    EXPECT_EQ(ownGrids, 0);
  std::mt19937 rng(6);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  int earlierFirst = 0, laterFirst = 0, none = 0;
  for (int i = 0; i < 300; i++) {
    const double o[3] = {u(rng) * 45.0, u(rng) * 45.0, u(rng) * 45.0};
    float d[3] = {-static_cast<float>(o[0]) + u(rng) * 20.0f, -static_cast<float>(o[1]) + u(rng) * 20.0f,
                  -static_cast<float>(o[2]) + u(rng) * 20.0f};
    if (i % 6 == 0) d[i % 3] = 0.0f;
    const MetaballRay ray(o, d, i % 5 == 0 ? 0.4 : 0.0, 1e18);
    for (const double time : {0.0, 1.0, 1.0 / (steps - 1), 2.0 / (steps - 1), 0.5 / (steps - 1), 0.37, 0.81}) {
      SCOPED_TRACE(::testing::Message() << "ray " << i << " time " << time);
      RayIntervalList list;
      ASSERT_TRUE(vc.collectSpans(ray, list, 1, time));
      std::vector<std::pair<float, float>> spans;
      for (KMetaball::RayInterval* e = list.first(); e; e = e->next) spans.push_back({e->tNear, e->tFar});
      expectFirstSpanStart(vc, ray, spans, 1, time);
      // Which of the two steps starts first.
      const int hi = std::min(steps - 1, std::max(0, static_cast<int>(std::ceil((steps - 1) * time))));
      const int lo = hi > 0 ? hi - 1 : 0;
      float a0, a1, b0, b1;
      KMetaball::ShellWalk wa, wb;
      wa.start(ray, *vc.getStore(lo));
      wb.start(ray, *vc.getStore(hi));
      const bool ha = wa.next(a0, a1), hb = wb.next(b0, b1);
      if (spans.empty()) none++;
      if (ha && hb && a0 < b0) earlierFirst++;
      if (ha && hb && b0 < a0) laterFirst++;
    }
  }
  // Both steps give the first start now and then, and some rays miss.
  EXPECT_GT(earlierFirst, 20);
  EXPECT_GT(laterFirst, 20);
  EXPECT_GT(none, 20);
}

INSTANTIATE_TEST_SUITE_P(Grids, MetaballVoxelMovingSteps, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) { return info.param ? "Refined" : "Shared"; });

// The grid samples cell centres, so a blob that holds none is not in the
// shell: the cache's search passes over it to the first span, as the
// cache's list (which holds nothing before that span) always has, and then
// finds the hit that the plain tree finds from there on. The small blob
// sits on a corner of the cells (the grid is one unit along x and 0.625
// across), 0.67 from the nearest centres, its surface 0.45 from its own.
TEST(MetaballVoxelHits, ABlobThatHoldsNoCellCentreIsPassedOverByTheCachedSearch) {
  const std::vector<Particle> ps = {{Vector(9, 0, 0), 1.0f}, {Vector(30, 0, 0), 10.0f}};
  MetaballSystemParams off = defaultParams(0, 0.5f);
  MetaballSystemParams on = withCache(off, 1, 4);
  Sample s0(ps, &off), s1(ps, &on);
  KMetaball::MetaballBase plain(false), cached(false);
  ASSERT_EQ(plain.init(&s0.data, nullptr), 1);
  ASSERT_EQ(cached.init(&s1.data, nullptr), 1);
  const IsosurfaceVoxelCache& vc = cached.getContainer()->getVoxelCache();
  ASSERT_TRUE(vc.isBuilt());
  ASSERT_FLOAT_EQ(vc.getCellSize().x, 1.0f);
  const double small = isoRadius(0, 0.5f, 1.0), large = isoRadius(0, 0.5f, 10.0);
  for (const float y : {0.05f, -0.1f, 0.2f}) {
    SCOPED_TRACE(y);
    const double o[3] = {-5.0, y, 0.05};
    const float d[3] = {1.0f, 0.0f, 0.0f};
    KMetaball::SurfaceHit a, b, c;
    // The plain tree meets the small blob; the cache's first span starts
    // past it.
    ASSERT_EQ(plain.traceRay(nullptr, o, d, 0, 1e18, 0, a), 1);
    EXPECT_NEAR(a.t, 14.0 - std::sqrt(small * small - y * y - 0.0025), 0.01);
    float first = 0.0f;
    ASSERT_TRUE(vc.firstSpanStart(MetaballRay(o, d, 0, 1e18), 0, 0.0, first));
    EXPECT_GT(first, 14.0 + small);
    ASSERT_EQ(cached.traceRay(nullptr, o, d, 0, 1e18, 0, b), 1);
    EXPECT_NEAR(b.t, 35.0 - std::sqrt(large * large - y * y - 0.0025), 0.01);
    ASSERT_EQ(plain.traceRay(nullptr, o, d, 20.0, 1e18, 0, c), 1);
    EXPECT_NEAR(b.t, c.t, 1e-6);
  }
  // A ray that meets the small blob alone has no span: no hit.
  const double o[3] = {9.0, 0.05, 20.0};
  const float d[3] = {0.0f, 0.0f, -1.0f};
  KMetaball::SurfaceHit a, b;
  float first = 0.0f;
  EXPECT_FALSE(vc.firstSpanStart(MetaballRay(o, d, 0, 1e18), 0, 0.0, first));
  EXPECT_EQ(plain.traceRay(nullptr, o, d, 0, 1e18, 0, a), 1);
  EXPECT_EQ(cached.traceRay(nullptr, o, d, 0, 1e18, 0, b), 0);
}

// Rays at random through the particles' box.
std::vector<std::pair<std::array<double, 3>, std::array<float, 3>>> randomRays(int n, unsigned seed, float extent) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<std::pair<std::array<double, 3>, std::array<float, 3>>> rays;
  for (int i = 0; i < n; i++) {
    std::array<double, 3> o = {u(rng) * extent * 1.5, u(rng) * extent * 1.5, u(rng) * extent * 1.5};
    // Aim at a point of the box so that most rays meet particles.
    std::array<float, 3> target = {u(rng) * extent * 0.5f, u(rng) * extent * 0.5f, u(rng) * extent * 0.5f};
    std::array<float, 3> d = {target[0] - static_cast<float>(o[0]), target[1] - static_cast<float>(o[1]),
                              target[2] - static_cast<float>(o[2])};
    rays.push_back({o, d});
  }
  return rays;
}

struct Hit {
  int found;
  double t;
};

std::vector<Hit> traceAll(KMetaball::MetaballBase& base,
                          const std::vector<std::pair<std::array<double, 3>, std::array<float, 3>>>& rays) {
  std::vector<Hit> out;
  for (const auto& r : rays) {
    KMetaball::SurfaceHit h;
    const int f = base.traceRay(nullptr, r.first.data(), r.second.data(), 0, 1e18, 0, h);
    out.push_back({f, f ? h.t : 0.0});
  }
  return out;
}

// Traces the rays on the pool's threads, each into its own slot.
class TraceJob final : public KUtils::MultiThreadedFor {
 public:
  TraceJob(KMetaball::MetaballBase& b, const std::vector<std::pair<std::array<double, 3>, std::array<float, 3>>>& r)
      : base(b), rays(r), hits(r.size()) {}
  void process(int i, int*, int, int) override {
    KMetaball::SurfaceHit h;
    const auto& r = rays[static_cast<size_t>(i)];
    const int f = base.traceRay(nullptr, r.first.data(), r.second.data(), 0, 1e18, 0, h);
    hits[static_cast<size_t>(i)] = {f, f ? h.t : 0.0};
  }
  KMetaball::MetaballBase& base;
  const std::vector<std::pair<std::array<double, 3>, std::array<float, 3>>>& rays;
  std::vector<Hit> hits;
};

// One instance per cache size and fast build, so that they build side by
// side.
class MetaballVoxelHits : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(MetaballVoxelHits, HitsWithTheCacheEqualHitsWithoutForEveryBlockSizeAndFastBuild) {
  const int size = std::get<0>(GetParam());
  const int fast = std::get<1>(GetParam());
  // Ten thousand particles at random in a ball: a lumpy body whose lumps
  // (of the particles' size) the coarsest grid still resolves, about three
  // of its cells across. The grid samples cell centres: features smaller
  // than a cell are beyond any size's reach. Rays come from outside, from
  // all sides, at the body's middle.
  const float extent = 30.0f;
  std::vector<Particle> ps;
  for (const Particle& q : randomParticles(40000, 1234, extent, 4.0f, 5.0f)) {
    if (q.p.length() <= extent) ps.push_back(q);
    if (ps.size() == 10000) break;
  }
  ASSERT_EQ(ps.size(), 10000u);
  std::vector<std::pair<std::array<double, 3>, std::array<float, 3>>> rays;
  for (const auto& r : randomRays(400, 99, extent)) {
    const double len = std::sqrt(r.first[0] * r.first[0] + r.first[1] * r.first[1] + r.first[2] * r.first[2]);
    if (len < 1e-3) continue;
    // Origins pushed out to 70 from the middle, aimed as before.
    const std::array<float, 3> aim = {static_cast<float>(r.first[0]) + r.second[0],
                                      static_cast<float>(r.first[1]) + r.second[1],
                                      static_cast<float>(r.first[2]) + r.second[2]};
    const std::array<double, 3> o = {r.first[0] * 70 / len, r.first[1] * 70 / len, r.first[2] * 70 / len};
    rays.push_back(
        {o, {aim[0] - static_cast<float>(o[0]), aim[1] - static_cast<float>(o[1]), aim[2] - static_cast<float>(o[2])}});
  }
  Pool pool;
  MetaballSystemParams off = defaultParams(0, 0.5f);
  off.stepLength = 0.1f;
  Sample s0(ps, &off);
  KMetaball::MetaballBase plain(false);
  ASSERT_EQ(plain.init(&s0.data, nullptr), 1);
  const std::vector<Hit> expected = traceAll(plain, rays);
  int hits = 0;
  for (const Hit& h : expected) hits += h.found;
  ASSERT_GT(hits, 300);
  {
    for (int block = 1; block <= 8; block++) {
      SCOPED_TRACE(::testing::Message() << "size " << size << " block " << block << " fast " << fast);
      MetaballSystemParams on = withCache(off, size, block);
      on.fastBuild = fast;
      on.threadManager = pool.manager;
      on.numThreads = 15;
      LoggingCore log;
      on.core = &log.core;
      Sample s1(ps, &on);
      KMetaball::MetaballBase cached(false);
      ASSERT_EQ(cached.init(&s1.data, nullptr), 1);
      ASSERT_TRUE(cached.getContainer()->getVoxelCache().isBuilt());
      TraceJob job(cached, rays);
      ASSERT_EQ(KUtils::runMultiThreadedFor(&job, pool.manager, static_cast<int>(rays.size()), 15, nullptr, 0), 0);
      const std::vector<Hit>& got = job.hits;
      int differ = 0;
      for (size_t i = 0; i < rays.size(); i++) {
        if (got[i].found != expected[i].found || (got[i].found && std::fabs(got[i].t - expected[i].t) > 1e-6)) {
          if (differ++ < 3)
            ADD_FAILURE() << "ray " << i << ": " << got[i].found << " " << got[i].t << " against " << expected[i].found
                          << " " << expected[i].t;
        }
      }
      EXPECT_EQ(differ, 0);
      // Every ray had its thread's buffer and so the voxel path.
      EXPECT_TRUE(log.sink.lines().empty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, MetaballVoxelHits,
                         ::testing::Combine(::testing::Values(1, 2, 3, 4, 5), ::testing::Values(0, 1)));

// Scattered small blobs, many along every ray, rays from outside their box
// that search from their origin or from a distance on: the cached search,
// which walks the grid in windows only up to where the surface must lie,
// finds the hits of the plain tree and no hit the plain tree misses.
TEST(MetaballVoxelHits, FirstHitsAmongScatteredBlobsMatchThePlainTree) {
  const float extent = 20.0f;
  const auto ps = randomParticles(3000, 77, extent, 0.8f, 1.6f);
  MetaballSystemParams off = defaultParams(0, 0.5f);
  off.stepLength = 0.1f;
  Sample s0(ps, &off);
  KMetaball::MetaballBase plain(false);
  ASSERT_EQ(plain.init(&s0.data, nullptr), 1);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<std::pair<std::array<double, 3>, std::array<float, 3>>> rays;
  for (int i = 0; i < 300; i++) {
    // From a face 40 from the middle towards a point of the box; some along
    // an axis.
    const int a = i % 3;
    std::array<double, 3> o = {u(rng) * extent, u(rng) * extent, u(rng) * extent};
    o[static_cast<size_t>(a)] = i % 2 ? 40.0 : -40.0;
    std::array<float, 3> d = {u(rng) * extent - static_cast<float>(o[0]), u(rng) * extent - static_cast<float>(o[1]),
                              u(rng) * extent - static_cast<float>(o[2])};
    if (i % 7 == 0)
      for (int k = 0; k < 3; k++)
        if (k != a) d[static_cast<size_t>(k)] = 0.0f;
    rays.push_back({o, d});
  }
  for (const int size : {3, 5}) {
    MetaballSystemParams on = withCache(off, size, 4);
    Sample s1(ps, &on);
    KMetaball::MetaballBase cached(false);
    ASSERT_EQ(cached.init(&s1.data, nullptr), 1);
    ASSERT_TRUE(cached.getContainer()->getVoxelCache().isBuilt());
    // Distances along the (unnormalised) directions, all short of the box.
    for (const double tMin : {0.0, 0.05, 0.2}) {
      SCOPED_TRACE(::testing::Message() << "size " << size << " from " << tMin);
      int hits = 0, differ = 0;
      for (size_t i = 0; i < rays.size(); i++) {
        KMetaball::SurfaceHit a, b;
        const int fa = plain.traceRay(nullptr, rays[i].first.data(), rays[i].second.data(), tMin, 1e18, 0, a);
        const int fb = cached.traceRay(nullptr, rays[i].first.data(), rays[i].second.data(), tMin, 1e18, 0, b);
        hits += fa;
        // Both end where the field is within 1e-7 of the threshold: on the
        // flat rims of small blobs that leaves some millionths in distance.
        if (fa != fb || (fa && std::fabs(a.t - b.t) > 1e-5)) {
          if (differ++ < 3) ADD_FAILURE() << "ray " << i << ": " << fb << " " << b.t << " against " << fa << " " << a.t;
        }
      }
      EXPECT_EQ(differ, 0);
      EXPECT_GT(hits, 200);
    }
  }
}

TEST(MetaballVoxelThreads, FifteenBuildThreadsSetTheSameBitsAsOne) {
  const auto ps = randomParticles(3000, 77, 40.0f, 1.0f, 3.0f);
  Pool pool;
  Built one(ps, 4, 4, 0, nullptr, 1, 0.5f, true);
  for (int round = 0; round < 3; round++) {
    Built many(ps, 4, 4, 0, pool.manager, 15, 0.5f, true);
    ASSERT_EQ(many.cache().getMaskWords(), one.cache().getMaskWords());
    const std::uint32_t* a = one.cache().keptMask();
    const std::uint32_t* b = many.cache().keptMask();
    std::int64_t differing = 0;
    for (std::int64_t w = 0; w < one.cache().getMaskWords(); w++) differing += a[w] != b[w];
    EXPECT_EQ(differing, 0) << round;
    EXPECT_TRUE(sameRecords(recordsOf(one.cache().getStore(0)), recordsOf(many.cache().getStore(0))));
  }
}

TEST(MetaballVoxelThreads, SixteenQueryThreadsGiveTheHitsOfOne) {
  const float extent = 40.0f;
  const auto ps = randomParticles(4000, 31, extent, 1.5f, 3.0f);
  const auto rays = randomRays(3000, 5, extent);
  Pool pool;
  for (int useCache : {0, 1}) {
    MetaballSystemParams params = defaultParams(0, 0.5f);
    params.stepLength = 0.1f;
    params.useCache = useCache;
    params.cacheSize = 3;
    params.threadManager = pool.manager;
    params.numThreads = 16;
    Sample s(ps, &params);
    KMetaball::MetaballBase base(false);
    ASSERT_EQ(base.init(&s.data, nullptr), 1);
    TraceJob single(base, rays), sixteen(base, rays);
    ASSERT_EQ(KUtils::runMultiThreadedFor(&single, pool.manager, static_cast<int>(rays.size()), 1, nullptr, 0), 0);
    ASSERT_EQ(KUtils::runMultiThreadedFor(&sixteen, pool.manager, static_cast<int>(rays.size()), 16, nullptr, 0), 0);
    int found = 0;
    for (size_t i = 0; i < rays.size(); i++) {
      ASSERT_EQ(single.hits[i].found, sixteen.hits[i].found) << i;
      ASSERT_EQ(single.hits[i].t, sixteen.hits[i].t) << i;  // bit for bit
      found += single.hits[i].found;
    }
    EXPECT_GT(found, 500);
  }
}

}  // namespace

// Rays that start among the blobs, inside or outside of them, and searches
// that begin part way along a ray (a start inside a blob, in a gap, or in a
// span of the grid whose start lies behind it): the cached search finds the
// first hit past the start that the plain tree finds.
class MetaballVoxelSearches : public ::testing::TestWithParam<bool> {};

TEST_P(MetaballVoxelSearches, StartingAmongTheBlobsOrPartWayMatchThePlainTree) {
  const float extent = 20.0f;
  // Still, and moving about a blob's size over the shutter (the cache then
  // holds several time steps), searched mid-shutter.
  const bool moving = GetParam();
  auto ps = randomParticles(3000, 77, extent, 0.8f, 1.6f);
  for (Particle& q : ps) q.v = q.v * 100.0f;
  const double time = moving ? 0.5 : 0.0;
  MetaballSystemParams off = defaultParams(0, 0.5f);
  off.stepLength = 0.1f;
  Sample s0(ps, &off);
  KMetaball::MetaballBase plain(moving);
  ASSERT_EQ(plain.init(&s0.data, moving ? &s0.data : nullptr), 1);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<std::pair<std::array<double, 3>, std::array<float, 3>>> rays;
  for (int i = 0; i < 400; i++) {
    // Unit directions, so that start distances are lengths; some along an
    // axis.
    const std::array<double, 3> o = {u(rng) * extent, u(rng) * extent, u(rng) * extent};
    std::array<float, 3> d = {u(rng), u(rng), u(rng)};
    if (i % 7 == 0)
      for (int k = 0; k < 3; k++)
        if (k != i % 3) d[static_cast<size_t>(k)] = 0.0f;
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(len > 1e-3f)) continue;
    for (float& c : d) c /= len;
    rays.push_back({o, d});
  }
  for (const int size : {3, 5}) {
    if (moving && size == 5) continue;
    MetaballSystemParams on = withCache(off, size, 4);
    Sample s1(ps, &on);
    KMetaball::MetaballBase cached(moving);
    ASSERT_EQ(cached.init(&s1.data, moving ? &s1.data : nullptr), 1);
    if (moving) {
      ASSERT_GT(cached.getContainer()->getVoxelCache().getSteps(), 2);
    }
    ASSERT_TRUE(cached.getContainer()->getVoxelCache().isBuilt());
    for (const double tMin : {0.0, 0.37, 1.0, 3.0, 7.5, 16.0}) {
      SCOPED_TRACE(::testing::Message() << "size " << size << " from " << tMin);
      int hits = 0, startsInside = 0, differ = 0;
      for (size_t i = 0; i < rays.size(); i++) {
        const std::array<double, 3>& o = rays[i].first;
        const std::array<float, 3>& d = rays[i].second;
        const Vector start(static_cast<float>(o[0] + d[0] * tMin), static_cast<float>(o[1] + d[1] * tMin),
                           static_cast<float>(o[2] + d[2] * tMin));
        startsInside += fieldAt(*plain.getContainer(), start, 0, time) > 0.5f;
        KMetaball::SurfaceHit a, b;
        const int fa = plain.traceRay(nullptr, o.data(), d.data(), tMin, 1e18, time, a);
        const int fb = cached.traceRay(nullptr, o.data(), d.data(), tMin, 1e18, time, b);
        hits += fa;
        // The same crossing: both end where the field is within 1e-7 of
        // the threshold, which on the flat rims of small moving blobs leaves
        // some hundred-thousandths, far below one step (0.1).
        if (fa != fb || (fa && std::fabs(a.t - b.t) > 1e-4)) {
          if (differ++ < 3) ADD_FAILURE() << "ray " << i << ": " << fb << " " << b.t << " against " << fa << " " << a.t;
        }
      }
      EXPECT_EQ(differ, 0);
      // Both kinds of start are among the cases.
      EXPECT_GT(hits, 100);
      EXPECT_GT(startsInside, 10);
      EXPECT_LT(startsInside, static_cast<int>(rays.size()) - 10);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Motion, MetaballVoxelSearches, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Moving" : "Still"; });

// The share of clear cells over every step's shell.
double clearShare(const IsosurfaceVoxelCache& vc) {
  double set = 0.0, all = 0.0;
  for (int s = 0; s < vc.getSteps(); s++) {
    const KMetaball::MetaballNodeStore* st = vc.getStore(s);
    const int n = st->cells;
    for (int z = 0; z < n; z++)
      for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) set += bit(st->shell.data(), n, x, y, z);
    all += static_cast<double>(n) * n * n;
  }
  return (all - set) / all;
}

class MetaballVoxelDense : public ::testing::TestWithParam<bool> {};

// Blobs packed as densely as in a large particle system, in cells wider
// than a blob (the coarsest grid): next to nearly every cell some centre
// lies inside, so the shell is nearly every cell, and the few clear cells
// lie in the grid's outer layer, where rays from outside come in. A start
// moved there would change only the lattice the march samples on: the tree
// serves these rays alone, to the bit of every hit, and the cache's first
// span is not looked up (the share's rule is findsStarts').
TEST_P(MetaballVoxelDense, ACacheOfNearlyAllShellLeavesTheSearchToTheTreeToTheBit) {
  const bool moving = GetParam();
  const double time = moving ? 0.5 : 0.0;
  const float extent = 22.0f;
  auto ps = randomParticles(13000, 4242, extent, 0.8f, 1.6f);
  MetaballSystemParams off = defaultParams(0, 0.5f);
  off.stepLength = 0.1f;
  MetaballSystemParams on = withCache(off, 1, 4);
  Sample s0(ps, &off), s1(ps, &on);
  KMetaball::MetaballBase plain(moving), cached(moving);
  ASSERT_EQ(plain.init(&s0.data, moving ? &s0.data : nullptr), 1);
  ASSERT_EQ(cached.init(&s1.data, moving ? &s1.data : nullptr), 1);
  const IsosurfaceVoxelCache& vc = cached.getContainer()->getVoxelCache();
  ASSERT_TRUE(vc.isBuilt());
  ASSERT_GT(vc.getCellSize().x, 1.3f);
  if (moving) {
    ASSERT_GT(vc.getSteps(), 1);
  }
  const double clear = clearShare(vc);
  ASSERT_GT(clear, 0.0);
  ASSERT_LT(clear, 1.0 / 16.0);
  EXPECT_FALSE(vc.findsStarts());
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  int hits = 0, moved = 0;
  for (int i = 0; i < 600; i++) {
    // From outside a face of the box towards a point within it, or from a
    // point within it outside the surface (a ray that starts inside takes
    // the cache's runs).
    std::array<double, 3> o = {u(rng) * extent, u(rng) * extent, u(rng) * extent};
    if (i % 4) o[static_cast<size_t>(i % 3)] = (i % 2 ? 1.5 : -1.5) * extent;
    std::array<float, 3> d = {u(rng) * extent - static_cast<float>(o[0]), u(rng) * extent - static_cast<float>(o[1]),
                              u(rng) * extent - static_cast<float>(o[2])};
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(len > 1e-3f)) continue;
    for (float& c : d) c /= len;
    const Vector start(static_cast<float>(o[0]), static_cast<float>(o[1]), static_cast<float>(o[2]));
    if (fieldAt(*plain.getContainer(), start, 0, time) > 0.5f) continue;
    KMetaball::SurfaceHit a, b;
    const int fa = plain.traceRay(nullptr, o.data(), d.data(), 0, 1e18, time, a);
    const int fb = cached.traceRay(nullptr, o.data(), d.data(), 0, 1e18, time, b);
    hits += fa;
    float first = 0.0f;
    if (vc.firstSpanStart(MetaballRay(o.data(), d.data(), 0, 1e18), moving ? 1 : 0, time, first)) {
      double tn, tf;
      const float* lo;
      const float* hi;
      vc.gridFaces(lo, hi);
      if (KMetaball::slabTest(MetaballRay(o.data(), d.data(), 0, 1e18), lo, hi, tn, tf) && first > tn + 0.1) moved++;
    }
    ASSERT_EQ(fa, fb) << "ray " << i;
    if (!fa) continue;
    EXPECT_EQ(a.t, b.t) << "ray " << i;
    for (int k = 0; k < 3; k++) {
      EXPECT_EQ(a.point[k], b.point[k]) << "ray " << i;
      EXPECT_EQ(a.normal[k], b.normal[k]) << "ray " << i;
    }
  }
  EXPECT_GT(hits, 500);
  // Rays whose first span starts a step or more into the grid: the case
  // where a moved start would move the lattice.
  EXPECT_GT(moved, 20);
}

INSTANTIATE_TEST_SUITE_P(Motion, MetaballVoxelDense, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Moving" : "Still"; });

// Whether the first span is looked up, by the share of clear cells over
// every time step: more than one in 16 clear. The dense blobs of the test
// above, the same beside a small particle that stretches the grid by half
// (a third of the cells clear), and the same drawn in to half their spread
// over the shutter: dense in the first step, a quarter of the grid in the
// last, about half of all the steps' cells clear.
TEST(MetaballVoxelCache, TheFirstSpanIsLookedUpWhereMoreThanOneCellInSixteenIsClear) {
  const float extent = 22.0f;
  const auto dense = randomParticles(13000, 4242, extent, 0.8f, 1.6f);
  struct Case {
    const char* name;
    bool stretched, drawnIn, finds;
  };
  for (const Case& c : {Case{"dense", false, false, false}, Case{"stretched", true, false, true},
                        Case{"drawn in", false, true, true}}) {
    SCOPED_TRACE(c.name);
    auto ps = dense;
    for (Particle& q : ps) q.v = c.drawnIn ? q.p * -0.5f : Vector(0, 0, 0);
    if (c.stretched) {
      Particle far;
      far.p = Vector(2.0f * extent, 0.0f, 0.0f);
      far.r = 0.01f;
      ps.push_back(far);
    }
    MetaballSystemParams on = withCache(defaultParams(0, 0.5f), 1, 4);
    Sample sample(ps, &on);
    KMetaball::MetaballBase cached(c.drawnIn);
    ASSERT_EQ(cached.init(&sample.data, c.drawnIn ? &sample.data : nullptr), 1);
    const IsosurfaceVoxelCache& vc = cached.getContainer()->getVoxelCache();
    ASSERT_TRUE(vc.isBuilt());
    const double clear = clearShare(vc);
    if (c.drawnIn) {
      ASSERT_GT(vc.getSteps(), 4);
      // The first step alone would not have it looked up.
      const KMetaball::MetaballNodeStore* first = vc.getStore(0);
      double set = 0.0;
      const int n = first->cells;
      for (int z = 0; z < n; z++)
        for (int y = 0; y < n; y++)
          for (int x = 0; x < n; x++) set += bit(first->shell.data(), n, x, y, z);
      EXPECT_LT(1.0 - set / (static_cast<double>(n) * n * n), 1.0 / 16.0);
      EXPECT_GT(clear, 0.3);
    }
    if (c.stretched) {
      EXPECT_GT(clear, 0.25);
      EXPECT_LT(clear, 0.45);
    }
    EXPECT_EQ(clear > 1.0 / 16.0, c.finds) << clear;
    EXPECT_EQ(vc.findsStarts(), c.finds) << clear;
  }
}

namespace {

// The voxel path's list as the container's collection defines it, built the
// plain way: all spans of the cache, the field tested at both ends of every
// span by the whole tree, each span's leaves from a walk of the whole tree
// over that span alone; for a search of the first hit from `from` on, the
// spans from there, the field at `from` for the origin's, and the list
// ending with the first span that ends on the other side.
std::vector<KMetaball::RayInterval> plainVoxelList(KMetaball::MTInterface& c, const MetaballRay& ray, double time,
                                                   double from) {
  const bool firstOnly = from >= 0.0;
  MetaballRay part = ray;
  if (firstOnly && from > part.tMin) part.tMin = from;
  RayIntervalList spans;
  EXPECT_TRUE(c.getVoxelCache().collectSpans(part, spans, c.isMoving(), time));
  auto inside = [&](double t) {
    const Vector p(static_cast<float>(ray.origin[0] + ray.dir[0] * t),
                   static_cast<float>(ray.origin[1] + ray.dir[1] * t),
                   static_cast<float>(ray.origin[2] + ray.dir[2] * t));
    return c.getParams()->effectiveThreshold() < c.fieldAt(p, time, nullptr);
  };
  const bool originInside = inside(firstOnly ? from : 0.0);
  RayIntervalList list;
  bool prevEndInside = false, first = true;
  float prevEnd = 0.0f;
  for (const KMetaball::RayInterval* s = spans.first(); s; s = s->next) {
    const float t0 = s->tNear, t1 = s->tFar;
    const bool in0 = inside(t0), in1 = inside(t1);
    const float tStep = std::fabs(t0) < 1e-5f ? 1e-5f : t0 + std::fabs(t0) * 1e-5f;
    if (prevEndInside && in0)
      list.append(prevEnd, tStep, c.getEmptyLeaf(), KMetaball::insideRun);
    else if (!in0 && in1)
      list.append(t0, t1, c.getEmptyLeaf(), KMetaball::enteringRun);
    else if (first && in0 && originInside)
      list.append(-1e-5f, tStep, c.getEmptyLeaf(), KMetaball::insideRun);
    MetaballRay sub = ray;
    sub.tMin = t0;
    sub.tMax = t1;
    c.getRoot()->collectIntervals(sub, list, time);
    if (in1) {
      prevEndInside = true;
      prevEnd = t1 - 1e-6f;
    }
    first = false;
    if (firstOnly && t1 > from && in1 != originInside) break;
  }
  list.sort();
  list.link();
  std::vector<KMetaball::RayInterval> out;
  for (const KMetaball::RayInterval* e = list.first(); e; e = e->next) out.push_back(*e);
  return out;
}

std::vector<KMetaball::RayInterval> linked(const RayIntervalList& list) {
  std::vector<KMetaball::RayInterval> out;
  for (const KMetaball::RayInterval* e = list.first(); e; e = e->next) out.push_back(*e);
  return out;
}

// The container takes the spans one at a time, the leaves a stretch at a
// time and the field at a span's start only where a run depends on it; the
// list is the plain way's entry for entry, and a list taken a stretch at a
// time holds the whole one's first entries: rays from outside the cloud and
// from among its blobs, along the axes and at random, whole rays and
// searches from a distance on, still and moving.
class MetaballVoxelLists : public ::testing::TestWithParam<bool> {};

TEST_P(MetaballVoxelLists, AreThoseOfThePlainCollection) {
  const bool moving = GetParam();
  const float extent = 20.0f;
  // Blobs of a few cells apart from one another, so that spans end
  // inside and outside; moving a few cells over the shutter.
  auto ps = randomParticles(600, 77, extent, 1.5f, 3.0f);
  for (Particle& q : ps) q.v = q.v * 10.0f;
  MetaballSystemParams params = withCache(defaultParams(0, 0.5f), 3, 4);
  Sample s(ps, &params);
  KMetaball::MetaballBase base(moving);
  ASSERT_EQ(base.init(&s.data, moving ? &s.data : nullptr), 1);
  KMetaball::MTInterface& c = *base.getContainer();
  ASSERT_TRUE(c.getVoxelCache().isBuilt());
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  int entering = 0, insideRuns = 0, entries = 0, stretches = 0;
  for (int i = 0; i < 300; i++) {
    double o[3] = {u(rng) * extent, u(rng) * extent, u(rng) * extent};
    if (i % 3 == 0) o[i % 2] = i % 4 ? 2.0 * extent : -2.0 * extent;
    float d[3] = {u(rng), u(rng), u(rng)};
    if (i % 3 == 0) d[i % 2] = o[i % 2] > 0 ? -1.0f : 1.0f;
    if (i % 7 == 0) d[(i + 1) % 3] = d[(i + 2) % 3] = 0.0f;
    const MetaballRay ray(o, d, 0.0, 1e18);
    const double time = moving ? (i % 4) / 3.0 : 0.0;
    for (const double from : {-1.0, 0.0, 2.5, 11.0}) {
      SCOPED_TRACE(::testing::Message() << "ray " << i << " from " << from);
      const auto expected = plainVoxelList(c, ray, time, from);
      RayIntervalList got;
      if (from < 0.0)
        ASSERT_EQ(c.collectRayIntervals(ray, got, time, 1, nullptr), 1);
      else
        ASSERT_EQ(c.collectRayIntervalsToFirstCrossing(ray, got, time, from, nullptr), 1);
      const auto g = linked(got);
      ASSERT_EQ(g.size(), expected.size());
      for (size_t k = 0; k < g.size(); k++) {
        EXPECT_EQ(g[k].tNear, expected[k].tNear) << k;
        EXPECT_EQ(g[k].tFar, expected[k].tFar) << k;
        EXPECT_EQ(g[k].leaf, expected[k].leaf) << k;
        EXPECT_EQ(g[k].kind, expected[k].kind) << k;
        entering += g[k].kind == KMetaball::enteringRun;
        insideRuns += g[k].kind == KMetaball::insideRun;
      }
      entries += static_cast<int>(g.size());
      if (from >= 0.0) {
        // Taken a stretch at a time, each twice as long as the one before:
        // every time, the entries that start before the answer's limit are
        // the whole list's first ones.
        KMetaball::VoxelCursor cursor;
        c.startVoxelSearch(cursor, ray, time, from, nullptr, -1);
        double reach = 0.02, valid = 0.0;
        for (int round = 0; round < 64; round++, reach *= 2.0) {
          RayIntervalList part;
          ASSERT_EQ(c.continueVoxelSearch(cursor, part, reach, valid), 1);
          std::vector<KMetaball::RayInterval> a, b;
          for (const auto& e : expected)
            if (e.tNear < valid) a.push_back(e);
          for (const auto& e : linked(part))
            if (e.tNear < valid) b.push_back(e);
          ASSERT_EQ(a.size(), b.size()) << round;
          for (size_t k = 0; k < a.size(); k++) {
            EXPECT_EQ(a[k].tNear, b[k].tNear) << round << " " << k;
            EXPECT_EQ(a[k].tFar, b[k].tFar) << round << " " << k;
            EXPECT_EQ(a[k].leaf, b[k].leaf) << round << " " << k;
            EXPECT_EQ(a[k].kind, b[k].kind) << round << " " << k;
          }
          if (!(valid < 1e300)) break;
          stretches++;
        }
        EXPECT_FALSE(valid < 1e300);
      }
      if (i == 0 && from < 0.0 && moving) {
        ASSERT_GT(c.getVoxelCache().getSteps(), 2);
      }
    }
  }
  // Both kinds of run are among the cases.
  EXPECT_GT(entering, 20);
  EXPECT_GT(insideRuns, 20);
  EXPECT_GT(entries, 2000);
  EXPECT_GT(stretches, 500);
}

INSTANTIATE_TEST_SUITE_P(Motion, MetaballVoxelLists, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Moving" : "Still"; });

}  // namespace

namespace {

// The first parameter past `from` at which the field along the ray exceeds
// the threshold, by samples a fiftieth of the march's step apart (-1: none
// within `reach`), and the highest field value over the stretch inside
// that follows it.
struct FineCrossing {
  double t = -1.0;
  float peak = 0.0f;
};

FineCrossing fineCrossing(KMetaball::MTInterface& c, const std::array<double, 3>& o, const std::array<float, 3>& d,
                          double from, double reach, double step, float thr) {
  FineCrossing out;
  auto at = [&](double t) {
    return fieldAt(c,
                   Vector(static_cast<float>(o[0] + d[0] * t), static_cast<float>(o[1] + d[1] * t),
                          static_cast<float>(o[2] + d[2] * t)),
                   0);
  };
  double t = from;
  for (; t < reach; t += step)
    if (at(t) > thr) break;
  if (!(t < reach)) return out;
  out.t = t;
  for (float v; t < reach && (v = at(t)) > thr; t += step) out.peak = std::max(out.peak, v);
  return out;
}

}  // namespace

// Rays from grid corners along the cells' diagonals, the diagonals of
// their faces and their edges, starting outside, from the origin or a few
// cells on: such rays touch boxes on several sides, so their spans run long
// and may hold the surface's way in, out and in again. The cached search
// finds the first crossing, as the plain tree does (a hit of the cache
// before the tree's is one of a blob thinner than the march's step, which
// the tree stepped over; a fine march of the field decides both).
TEST(MetaballVoxelHits, RaysAlongCellEdgesAndDiagonalsFromCornersFindTheFirstCrossing) {
  const auto ps = randomParticles(3000, 29, 16.0f, 0.8f, 2.0f);
  MetaballSystemParams off = defaultParams(0, 0.5f);
  off.stepLength = 0.1f;
  Sample s0(ps, &off);
  KMetaball::MetaballBase plain(false);
  ASSERT_EQ(plain.init(&s0.data, nullptr), 1);
  KMetaball::MTInterface& field = *plain.getContainer();
  for (const int size : {3, 4}) {
    MetaballSystemParams on = withCache(off, size, 4);
    Sample s1(ps, &on);
    KMetaball::MetaballBase cached(false);
    ASSERT_EQ(cached.init(&s1.data, nullptr), 1);
    const KMetaball::MetaballNodeStore* st = cached.getContainer()->getVoxelCache().getStore(0);
    ASSERT_NE(st, nullptr);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> face(0, st->cells);
    std::uniform_int_distribution<int> sign(-1, 1);
    int hits = 0;
    for (int i = 0; i < 3000; i++) {
      std::array<double, 3> o;
      std::array<float, 3> d;
      for (int a = 0; a < 3; a++) {
        o[a] = static_cast<double>(static_cast<float>(face(rng)) * st->cellSize[a] + st->gridMin[a]);
        d[a] = static_cast<float>(sign(rng)) * st->cellSize[a];
      }
      if (d[0] == 0.0f && d[1] == 0.0f && d[2] == 0.0f) continue;
      // Whole cells on: a start on a corner again, to rounding.
      const double tMin = static_cast<double>(i % 4);
      const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      const double from = tMin + 0.0001 / len;
      if (fieldAt(field,
                  Vector(static_cast<float>(o[0] + d[0] * from), static_cast<float>(o[1] + d[1] * from),
                         static_cast<float>(o[2] + d[2] * from)),
                  0) > 0.5f)
        continue;
      KMetaball::SurfaceHit a, b;
      const int fa = plain.traceRay(nullptr, o.data(), d.data(), tMin, 1e18, 0, a);
      const int fb = cached.traceRay(nullptr, o.data(), d.data(), tMin, 1e18, 0, b);
      hits += fa;
      if (fa == fb && (!fa || std::fabs(a.t - b.t) <= 1e-4)) continue;
      // A step of t is a cell along each moving axis: past the grid's
      // cells the ray has left it.
      const double fine = off.stepLength / 50.0 / len;
      const FineCrossing c = fineCrossing(field, o, d, from, st->cells + 1.0, fine, 0.5f);
      SCOPED_TRACE(::testing::Message() << "size " << size << " ray " << i << " from " << tMin << ": cache " << fb
                                        << " " << b.t << ", tree " << fa << " " << a.t << ", fine march " << c.t);
      // A touch of the surface that rises less than a percent over the
      // threshold lies below the resolution of the grid's cells.
      if (c.t >= 0.0 && c.peak < 0.505f) continue;
      ASSERT_EQ(fb, c.t >= 0.0);
      if (fb) {
        EXPECT_NEAR(b.t, c.t, 1.5 * fine);
      }
    }
    EXPECT_GT(hits, 1000);
  }
}
