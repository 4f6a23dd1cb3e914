// kalo-test: threads SubdivisionThreads
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "gridcache_testing.h"
#include "meshertest.h"
#include "volumegrid/mesher/mesher.h"

namespace {

using KUtils::Vector;

constexpr int kNX = 24, kNZ = 12;

// Still water at z = 6.3.
std::vector<float> water() {
  std::vector<float> v(std::size_t(kNX) * kNX * kNZ);
  // The field is positive in the water and falls through zero at the surface: 0.3 on layer 6, -0.7
  // on layer 7. x runs fastest in the array and z slowest.
  for (int z = 0; z < kNZ; z++)
    for (int y = 0; y < kNX; y++)
      for (int x = 0; x < kNX; x++) v[std::size_t(x) + std::size_t(kNX) * (y + std::size_t(kNX) * z)] = 6.3f - z;
  return v;
}

// Parameters whose displacement is a smooth function of position alone, so the same point gets the
// same offset whichever job asks for it.
class Waves : public Mesher::MesherParams {
 public:
  // At zero the displacement vanishes, leaving the water flat; the thread test raises it.
  float amount = 0.0f;
  void displace(float* out, const float* p, int) override {
    out[0] = out[1] = out[2] = 0.0f;
    out[1] = amount * std::sin(p[0] * 0.9f) * std::cos(p[1] * 0.6f);
  }
};

// Cap mode, seen from above at the given height.
void capMode(Waves& p, float eyeZ, float threshold) {
  // The last argument is the ocean level in percent of the grid's height: 52.5 % of 12 is 6.3, the
  // height of the water.
  p.setup(IntVector3(kNX, kNX, kNZ), MesherTransform::identity(), MesherTransform::identity(), 6, false, true, 52.5f);
  p.camera.setup(Vector(12, 12, eyeZ), Vector(0, 0, -1), Vector(0, 1, 0), p.worldToGrid, 1.0f, 160, 120, 1.0f, false, 0,
                 0, 0, 0);
  p.glassesQuad = false;
  p.scalarDisplacement = true;
  p.subdivThreshold = threshold;
}

// Signed area of the mesh seen along z. It reads basePositions, the points before displacement, so
// waves do not alter it. Splitting at midpoints leaves the sum unchanged, while a triangle turned
// over would subtract from it.
double projectedArea(const Mesher& m) {
  double area = 0;
  for (const Mesher::Triangle& t : m.triangles) {
    const Vector& a = m.basePositions[std::size_t(t.v[0])];
    const Vector& b = m.basePositions[std::size_t(t.v[1])];
    const Vector& c = m.basePositions[std::size_t(t.v[2])];
    area += 0.5 * ((double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x));
  }
  return area;
}

// Undirected edges in more than two triangles, directed edges used twice.
std::pair<int, int> edgeFaults(const Mesher& m) {
  std::map<std::pair<int, int>, int> undirected, directed;
  for (const Mesher::Triangle& t : m.triangles)
    for (int k = 0; k < 3; k++) {
      // Neighbours wound alike run along their common edge in opposite directions: (0, 1, 2) uses
      // 1-2 and (2, 1, 3) uses 2-1. A directed edge seen twice therefore means a flipped or
      // doubled triangle, even where the undirected count is a proper two.
      const int a = t.v[k], b = t.v[(k + 1) % 3];
      undirected[{std::min(a, b), std::max(a, b)}]++;
      directed[{a, b}]++;
    }
  int over = 0, twice = 0;
  for (auto& e : undirected) over += e.second > 2;
  for (auto& e : directed) twice += e.second > 1;
  return {over, twice};
}

}  // namespace

TEST(Subdivision, FootprintWidensAcrossAndNarrowsAlongTheView) {
  Waves p;
  capMode(p, 20.0f, 0.3f);
  Mesher m;
  // The footprint needs only the parameters, so no mesh is built.
  m.params = &p;
  struct Case {
    Vector offset;
    float a, b;
  } cases[] = {
      {{0, 0, -10}, 0.5f, 0.5f},                // straight down: e = 1
      {{10, 0, 0}, 0.5f, 0.5f},                 // level: no narrowing
      {{0, std::sqrt(15.0f), -1}, 1.0f, 0.3f},  // e = 1/4: a / 0.5, b * 0.5 up to the threshold
      {{0, 100, -1}, 2.0f, 0.3f},               // e = 1/100: a capped at 2
      {{0, 1000, -1}, 0.5f, 0.5f},              // e = 1/1000: too grazing to narrow
  };
  for (const Case& k : cases) {
    float a, b;
    // e is the offset's height over its length. For (0, sqrt(15), -1) that is 1/4, with root 0.5:
    // a = 0.5 / 0.5 = 1, and b = 0.5 * 0.5 = 0.25 is raised to the threshold 0.3. For (0, 100, -1)
    // the root is about 0.1, so a would be 5 and is capped at 2.
    m.screenFootprint(k.offset, a, b);
    EXPECT_NEAR(a, k.a, 1e-5f) << k.offset.y;
    EXPECT_NEAR(b, k.b, 1e-5f) << k.offset.y;
  }
  // The mesher points at p, so it sees the change. A threshold above 0.5 also replaces the
  // starting size: a = 0.8 / 0.5 = 1.6, while b = 0.8 * 0.5 = 0.4 is raised back to 0.8.
  p.subdivThreshold = 0.8f;
  float a, b;
  m.screenFootprint(Vector(0, std::sqrt(15.0f), -1), a, b);
  EXPECT_NEAR(a, 1.6f, 1e-5f);
  EXPECT_NEAR(b, 0.8f, 1e-5f);
}

TEST(Subdivision, SplitsKeepWindingAndAreaAndTakeTheShorterDiagonal) {
  // One triangle and the midpoints of its edges: opposite corner 0, 1, 2.
  const Vector c[3] = {{0, 0, 0}, {5, 0, 0}, {1, 3, 0}};
  const Vector mid[3] = {(c[1] + c[2]) * 0.5f, (c[2] + c[0]) * 0.5f, (c[0] + c[1]) * 0.5f};
  for (int mask = 0; mask < 8; mask++) {
    SCOPED_TRACE(mask);
    Mesher m;
    for (const Vector& p : c) m.vertices.push_back(Mesher::Vertex{p, {0, 0, 0}});
    // The midpoints become vertices 3, 4 and 5 for every mask, so midpoint k is always vertex 3 +
    // k, whether or not its edge is split.
    for (const Vector& p : mid) m.vertices.push_back(Mesher::Vertex{p, {0, 0, 0}});
    for (const Mesher::Vertex& v : m.vertices) m.basePositions.push_back(v.position);
    m.triangles.push_back(Mesher::Triangle{{0, 1, 2}});
    m.countBeforeSplit = 3;
    // One entry per triangle edge, filed under the opposite corner: the midpoint's vertex index,
    // or -1 for an edge left whole. Mask 5 gives 3, -1, 5.
    for (int k = 0; k < 3; k++) m.edgeSplitTable.push_back(mask >> k & 1 ? 3 + k : -1);
    const int splits = (mask & 1) + (mask >> 1 & 1) + (mask >> 2 & 1);
    // One new triangle from one, so more than a tenth of two.
    EXPECT_EQ(m.splitTriangles(), splits > 0);
    EXPECT_TRUE(m.edgeSplitTable.empty());
    // Each split edge adds one triangle, so the result has one to four.
    ASSERT_EQ(m.triangles.size(), std::size_t(1 + (splits == 3 ? 3 : splits)));
    double total = 0;
    std::map<std::pair<int, int>, int> edges;
    for (const Mesher::Triangle& t : m.triangles) {
      const Vector& a = m.vertices[std::size_t(t.v[0])].position;
      const Vector& b = m.vertices[std::size_t(t.v[1])].position;
      const Vector& d = m.vertices[std::size_t(t.v[2])].position;
      const double area = 0.5 * ((double(b.x) - a.x) * (double(d.y) - a.y) - (double(b.y) - a.y) * (double(d.x) - a.x));
      EXPECT_GT(area, 0.0);
      total += area;
      for (int k = 0; k < 3; k++) edges[{std::min(t.v[k], t.v[(k + 1) % 3]), std::max(t.v[k], t.v[(k + 1) % 3])}]++;
    }
    // The whole triangle's area is 5 * 3 / 2. Since every piece is positive, matching this total
    // rules out both a gap and an overlap hidden by a flipped piece.
    EXPECT_NEAR(total, 7.5, 1e-9);
    // Every split edge's midpoint is used; no triangle spans a split edge.
    for (int k = 0; k < 3; k++) {
      const int a = (k + 1) % 3, b = (k + 2) % 3;
      EXPECT_EQ(edges.count({std::min(a, b), std::max(a, b)}), (mask >> k & 1) ? 0u : 1u) << k;
    }
    if (splits == 2) {
      // The quad's two diagonals run from a corner to the midpoint
      // opposite it; the shorter one is the one drawn.
      const int n = (~mask & 7) == 1 ? 0 : (~mask & 7) == 2 ? 1 : 2;
      // n is the corner opposite the one whole edge, and i and p are that edge's ends. For mask 6,
      // n = 0: cutting off corner 0 leaves the quad of corners 1 and 2 and midpoints 4 and 5.
      const int i = (n + 1) % 3, p = (n + 2) % 3;
      auto len = [&](int corner) {
        const Vector d = c[corner] - mid[corner];
        return d.x * d.x + d.y * d.y;
      };
      // For mask 6 the squared lengths are 22.5 from corner 1 and 11.25 from corner 2, so edge 2-5
      // is expected. A tie goes to p, and mask 5 is one: corners 2 and 0 both give 11.25, so edge
      // 0-3 must be drawn.
      const int shorter = len(i) < len(p) ? i : p;
      EXPECT_EQ(edges.count({shorter, 3 + shorter}), 1u);
      const int other = shorter == i ? p : i;
      EXPECT_EQ(edges.count({other, 3 + other}), 0u);
    }
    // The adjacency follows the new triangles.
    int uses = 0;
    for (const Mesher::Vertex& v : m.vertices) uses += v.triangleCount;
    // The adjacency is left unchecked when nothing was split, because this test does not build it
    // beforehand.
    if (splits > 0) {
      EXPECT_EQ(uses, int(3 * m.triangles.size()));
    }
  }
}

TEST(Subdivision, APassAddingATenthOrLessEndsTheLoop) {
  // Twenty separate triangles, some split once each: the answer is whether
  // the new triangles are more than a tenth of the result.
  struct Case {
    // The share is taken of the new total: 2 splits give 2 / 22, about 9 %, and end the loop; 3
    // give 3 / 23, about 13 %, and go on.
    int splits;
    bool more;
  } cases[] = {{0, false}, {1, false}, {2, false}, {3, true}, {20, true}};
  for (const Case& k : cases) {
    Mesher m;
    for (int t = 0; t < 20; t++) {
      const float x = float(3 * t);
      for (const Vector& p : {Vector(x, 0, 0), Vector(x + 2, 0, 0), Vector(x, 2, 0)}) {
        m.vertices.push_back(Mesher::Vertex{p, {0, 0, 0}});
        m.basePositions.push_back(p);
      }
      m.triangles.push_back(Mesher::Triangle{{3 * t, 3 * t + 1, 3 * t + 2}});
    }
    m.countBeforeSplit = 60;
    m.edgeSplitTable.assign(60, -1);
    for (int t = 0; t < k.splits; t++) {
      // The index is taken before the push, so it names the vertex added just below. Slot 3 * t is
      // the edge opposite the triangle's first corner, whose midpoint is (3 * t + 1, 1). The
      // triangles share no vertices, so each split adds exactly one.
      m.edgeSplitTable[std::size_t(3 * t)] = std::int32_t(m.vertices.size());
      const Vector p(float(3 * t) + 1, 1, 0);
      m.vertices.push_back(Mesher::Vertex{p, {0, 0, 0}});
      m.basePositions.push_back(p);
    }
    EXPECT_EQ(m.splitTriangles(), k.more) << k.splits;
    EXPECT_EQ(m.triangles.size(), std::size_t(20 + k.splits));
  }
}

TEST(Subdivision, BuildRunsAtMostThreePassesAndLeavesNoCracks) {
  const std::vector<float> f = water();
  struct Case {
    const char* what;
    float eyeZ, threshold;
    int passes;
  } cases[] = {{"near", 20.0f, 0.3f, 3}, {"far away", 2000.0f, 0.3f, 1}, {"threshold 1: off", 20.0f, 1.0f, 0}};
  Waves ref;
  // A threshold of 1 switches subdivision off, which makes this the unsplit baseline for all three
  // cases.
  capMode(ref, 20.0f, 1.0f);
  Mesher plain;
  plain.build(f.data(), IntVector3(kNX, kNX, kNZ), 0.0f, ref, 1, 0, true, nullptr, nullptr);
  const double area = projectedArea(plain);
  ASSERT_GT(std::fabs(area), 100.0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A fresh capture per case keeps one case's messages out of the next one's checks.
    GridCacheTest::LogCapture log;
    Waves p;
    capMode(p, k.eyeZ, k.threshold);
    Mesher m;
    m.build(f.data(), IntVector3(kNX, kNX, kNZ), 0.0f, p, 1, 0, true, nullptr, nullptr);
    EXPECT_EQ(m.subdivisionPasses, k.passes);
    // The log numbers passes from 0, so the third pass is "subdiv 2" and a "subdiv 3" would be a
    // fourth.
    EXPECT_EQ(log.has("mesher: subdiv 2 "), k.passes == 3);
    EXPECT_FALSE(log.has("mesher: subdiv 3 "));
    if (k.passes == 3) {
      EXPECT_GT(m.triangles.size(), 4 * plain.triangles.size());
    }
    // Seen from far away, a pass runs but finds nothing to split, so the triangle count stays that
    // of the baseline.
    if (k.passes < 2) {
      EXPECT_EQ(m.triangles.size(), plain.triangles.size());
    }
    // Both triangles of a split edge take the same midpoint: no cracks, no
    // overlaps, one winding.
    const auto faults = edgeFaults(m);
    EXPECT_EQ(faults.first, 0);
    EXPECT_EQ(faults.second, 0);
    EXPECT_NEAR(projectedArea(m), area, 1e-3 * std::fabs(area));
    ASSERT_EQ(m.basePositions.size(), m.vertices.size());
    // Midpoints only between on-screen ends, so on screen themselves.
    for (std::size_t i = plain.vertices.size(); i < m.vertices.size(); i++)
      ASSERT_TRUE(p.camera.isOnScreen(p.camera.project(m.basePositions[i]))) << i;
  }
}

TEST(Subdivision, EdgesReachingOffScreenStayWhole) {
  // Half the grid lies beyond the image's left edge.
  const std::vector<float> f = water();
  Waves p;
  capMode(p, 20.0f, 0.3f);
  p.camera.setup(Vector(-2, 12, 20), Vector(0, 0, -1), Vector(0, 1, 0), p.worldToGrid, 1.0f, 160, 120, 1.0f, false, 0,
                 0, 0, 0);
  Mesher m;
  m.build(f.data(), IntVector3(kNX, kNX, kNZ), 0.0f, p, 1, 0, true, nullptr, nullptr);
  // The copy keeps the shifted camera, so the two builds differ only in the threshold.
  Waves ref = p;
  ref.subdivThreshold = 1.0f;
  Mesher plain;
  plain.build(f.data(), IntVector3(kNX, kNX, kNZ), 0.0f, ref, 1, 0, true, nullptr, nullptr);
  ASSERT_GT(m.triangles.size(), plain.triangles.size());
  // Every triangle of the first mesh wholly off screen is still there.
  std::map<std::array<int, 3>, int> kept;
  // Matching by index and corner order works because midpoints are appended after the first mesh's
  // vertices, which keep their numbers.
  for (const Mesher::Triangle& t : m.triangles) kept[{t.v[0], t.v[1], t.v[2]}]++;
  int offScreen = 0;
  for (const Mesher::Triangle& t : plain.triangles) {
    bool any = false;
    for (int k = 0; k < 3; k++)
      any = any || p.camera.isOnScreen(p.camera.project(plain.vertices[std::size_t(t.v[k])].position));
    if (any) continue;
    offScreen++;
    EXPECT_EQ(kept.count({t.v[0], t.v[1], t.v[2]}), 1u);
  }
  // Guards against an empty check: enough triangles must really have been off screen.
  EXPECT_GT(offScreen, 20);
}

TEST(SubdivisionThreads, OneThreeEightAndAllJobsGiveTheSameArrays) {
  const std::vector<float> f = water();
  Waves p;
  capMode(p, 20.0f, 0.3f);
  p.amount = 0.4f;
  Mesher one;
  one.threads = 1;
  one.build(f.data(), IntVector3(kNX, kNX, kNZ), 0.0f, p, 1, 2, true, nullptr, nullptr);
  // Makes sure the reference went through all three passes; otherwise the comparison could pass
  // without exercising the parallel splitting.
  ASSERT_EQ(one.subdivisionPasses, 3);
  GridCacheTest::ScopedPool pool;
  for (int jobs : {3, 8, -1}) {
    SCOPED_TRACE(jobs);
    Mesher many;
    many.threads = jobs;
    many.build(f.data(), IntVector3(kNX, kNX, kNZ), 0.0f, p, 1, 2, true, nullptr, nullptr);
    // Compares the base positions too, since midpoints are added to that array alongside the
    // vertices.
    EXPECT_TRUE(meshertest::sameMesh(many, one, meshertest::kTriangles | meshertest::kNormals | meshertest::kBase));
  }
}
