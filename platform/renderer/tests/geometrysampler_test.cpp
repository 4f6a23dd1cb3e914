// kalo-test: threads GeometrySamplerThreads
// The geometry sampler: counts per face in proportion to the face's area,
// points uniform over each face, the same samples for a seed on any number
// of threads, and what it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "kalo/geometrysampler.h"
#include "kalo/scene.h"
#include "kalotest/chisquare.h"
#include "kutils/threadmanager.h"
#include "render_setup.h"
#include "scene_builder.h"

namespace KUtils {
namespace {

// Triangles (0,0,z) (s,0,z) (0,s,z) of sides s = 1 .. n, one per z.
KaloMeshDesc fan(int n) {
  KaloMeshDesc m;
  for (int i = 0; i < n; i++) {
    // Face i lies at z = i with area (i + 1)^2 / 2, so the tests can tell a sample's face from its
    // height and work out its expected count: fan(2) has areas 0.5 and 2.
    const float s = float(i + 1), z = float(i);
    const float p[9] = {0, 0, z, s, 0, z, 0, s, z};
    m.positions.insert(m.positions.end(), p, p + 9);
    // No vertex is shared: face 2 uses 6, 7 and 8.
    for (int k = 0; k < 3; k++) m.faces.push_back(std::uint32_t(3 * i + k));
  }
  return m;
}

// Field by field: the record has padding.
bool same(const GeometrySample& a, const GeometrySample& b) {
  // Floats are compared without tolerance, as the thread count may not change a sample at all.
  return a.position == b.position && a.normal == b.normal && a.shadingNormal == b.shadingNormal && a.face == b.face &&
         a.bary[0] == b.bary[0] && a.bary[1] == b.bary[1] && a.id == b.id && a.geomId == b.geomId &&
         a.shadeable == b.shadeable;
}
// Compares in order, so both lists must already be sorted by id, as generate() leaves them.
bool same(const std::vector<GeometrySample>& a, const std::vector<GeometrySample>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i++)
    if (!same(a[i], b[i])) return false;
  return true;
}

// Needs no lock because generate() gives each thread a collector of its own. Returning 1 lets the
// sampler carry on.
struct Collect : EnumGeometrySamplesCallback {
  std::vector<GeometrySample> all;
  int sample(const GeometrySample& g) override {
    all.push_back(g);
    return 1;
  }
};

// Runs a sampler whose init() has already succeeded or been called for this seed, then merges what
// the threads collected. Sorting by id removes the order in which threads finished, which is what
// makes two runs comparable. The sort does not keep equal ids in order, so this relies on ids
// being distinct within a run.
std::vector<GeometrySample> generate(GeometrySampler& s, int threads) {
  ThreadManager* pool = threads > 1 ? newThreadManager() : nullptr;
  std::vector<Collect> perThread(std::size_t(std::max(threads, 1)));
  std::vector<EnumGeometrySamplesCallback*> cbs;
  // The pointers stay good because perThread is not resized after this.
  for (auto& c : perThread) cbs.push_back(&c);
  const std::uint64_t placed = generateGeometrySamples(s, pool, threads, cbs.data());
  if (pool) deleteThreadManager(pool);
  std::vector<GeometrySample> all;
  for (auto& c : perThread) all.insert(all.end(), c.all.begin(), c.all.end());
  EXPECT_EQ(placed, all.size());
  EXPECT_EQ(placed, s.getSampleCount());
  std::sort(all.begin(), all.end(), [](const GeometrySample& a, const GeometrySample& b) { return a.id < b.id; });
  return all;
}

TEST(GeometrySampler, CountsFollowTheAreaAndPointsFillEachFace) {
  const int n = 40;
  std::unique_ptr<GeometrySampler> s(newMeshGeometrySampler(fan(n)));
  const float density = 3.7f;
  // init() returns the number of work items, 1 for these 40 faces, and 0 when it refuses.
  ASSERT_EQ(s->init(density, 11), 1);
  const std::vector<GeometrySample> all = generate(*s, 1);
  std::vector<double> counts(n, 0.0);
  // Each face cut into four by its mid-points: a uniform point lands in
  // each quarter with probability 1/4 (corner quarters u>.5, v>.5, u+v<.5,
  // else the middle).
  std::vector<double> quarters(4, 0.0);
  for (const GeometrySample& g : all) {
    ASSERT_GE(g.face, 0);
    ASSERT_LT(g.face, n);
    counts[std::size_t(g.face)]++;
    const float u = g.bary[0], v = g.bary[1];
    ASSERT_GE(u, 0.0f);
    ASSERT_GE(v, 0.0f);
    // The slack is for float rounding on the edge opposite the first vertex.
    ASSERT_LE(u + v, 1.0f + 1e-6f);
    // The order of the tests does not matter for the corners, since u and v cannot both exceed
    // 0.5. For example (0.2, 0.2) falls in quarter 2 and (0.4, 0.4) in the middle one, 3.
    quarters[u > 0.5f ? 0 : v > 0.5f ? 1 : u + v < 0.5f ? 2 : 3]++;
    const float side = float(g.face + 1);
    EXPECT_NEAR(g.position.x, u * side, 1e-4f * side);
    EXPECT_NEAR(g.position.y, v * side, 1e-4f * side);
    EXPECT_EQ(g.position.z, float(g.face));
    EXPECT_EQ(g.normal, Vector(0, 0, 1));
  }
  double chi = 0.0, total = 0.0;
  for (int f = 0; f < n; f++) {
    // Face 0 expects 0.5 * 3.7 = 1.85 samples and so gets 1 or 2, while face 39 expects 2960.
    const double expect = 0.5 * double(f + 1) * double(f + 1) * density;
    total += expect;
    chi += (counts[std::size_t(f)] - expect) * (counts[std::size_t(f)] - expect) / expect;
    // floor(A d + u): never more than one from the expectation.
    EXPECT_LE(std::fabs(counts[std::size_t(f)] - expect), 1.0) << f;
  }
  EXPECT_GT(kalotest::chiSquarePValue(chi, n - 1), 1e-3);
  double q = 0.0;
  // Four bins that must add up to the sample count leave three degrees of freedom, the 3 passed
  // below.
  for (double c : quarters) q += (c - all.size() / 4.0) * (c - all.size() / 4.0) / (all.size() / 4.0);
  EXPECT_GT(kalotest::chiSquarePValue(q, 3), 1e-3)
      << quarters[0] << " " << quarters[1] << " " << quarters[2] << " " << quarters[3];
  // The expected total is about 40959, and the allowance is half a sample per face, 20 in all.
  EXPECT_NEAR(double(all.size()), total, 0.5 * n);
}

TEST(GeometrySampler, SmallFacesGetTheirShareOnAverage) {
  // A density that gives each face a fraction of a sample: the expected
  // count over many seeds.
  KaloMeshDesc m = fan(3);
  std::unique_ptr<GeometrySampler> s(newMeshGeometrySampler(m));
  std::vector<double> counts(3, 0.0);
  const int seeds = 4000;
  for (int seed = 0; seed < seeds; seed++) {
    // The same sampler is initialised again for each seed, so nothing may carry over from the last
    // one. A seed may well place no sample on a face.
    s->init(0.3f, std::uint64_t(seed));
    for (const GeometrySample& g : generate(*s, 1)) counts[std::size_t(g.face)]++;
  }
  double chi = 0.0;
  for (int f = 0; f < 3; f++) {
    // Per seed the faces expect 0.15, 0.6 and 1.35 samples, which makes 600, 2400 and 5400 over
    // all the seeds.
    const double expect = 0.5 * (f + 1) * (f + 1) * 0.3 * seeds;
    chi += (counts[std::size_t(f)] - expect) * (counts[std::size_t(f)] - expect) / expect;
  }
  // Three degrees of freedom for three faces, not two, because the expected counts come from the
  // areas and not from the observed total.
  EXPECT_GT(kalotest::chiSquarePValue(chi, 3), 1e-3);
}

TEST(GeometrySamplerThreads, TheSameSamplesOnOneAndSixteenThreads) {
  // 600 faces: three items.
  std::unique_ptr<GeometrySampler> s(newMeshGeometrySampler(fan(600)));
  // The areas add up to 36090050, so even this low density gives about 360900 samples.
  ASSERT_EQ(s->init(0.01f, 5), 3);
  const auto one = generate(*s, 1), many = generate(*s, 16);
  ASSERT_EQ(one.size(), many.size());
  ASSERT_GT(one.size(), 1000u);
  EXPECT_TRUE(same(one, many));
  // Another seed, other points.
  s->init(0.01f, 6);
  const auto other = generate(*s, 4);
  EXPECT_FALSE(same(one, other));
}

TEST(GeometrySampler, PointsSpreadEvenlyOverASphere) {
  // Equal bands of height on a sphere hold equal areas (Archimedes), and
  // so do equal sectors of longitude.
  const double c[3] = {1.0, -2.0, 0.5};
  std::unique_ptr<GeometrySampler> s(newSphereGeometrySampler(c, 2.0));
  // A sphere of radius 2 has area 16 pi, so about 2513 samples are expected, some 126 to a bin.
  ASSERT_EQ(s->init(50.0f, 9), 1);
  const auto all = generate(*s, 4);
  const int bands = 20;
  std::vector<double> zs(bands, 0.0), phis(bands, 0.0);
  for (const GeometrySample& g : all) {
    // Takes off the centre and radius, leaving a height from -1 to 1.
    const float z = (g.position.z - 0.5f) / 2.0f;
    // The top of the sphere, z = 1, would compute band 20, so it is clamped into the last one, 19.
    zs[std::size_t(std::min(bands - 1, int((z + 1.0f) * 0.5f * bands)))]++;
    // atan2 gives -pi to pi, and the shift makes it start at 0 so that it can index a bin.
    const double phi = std::atan2(double(g.position.y) + 2.0, double(g.position.x) - 1.0) + 3.14159265358979;
    phis[std::size_t(std::min(bands - 1, int(phi / 6.283185307 * bands)))]++;
  }
  for (const auto* bins : {&zs, &phis}) {
    double chi = 0.0;
    const double expect = double(all.size()) / bands;
    for (double b : *bins) chi += (b - expect) * (b - expect) / expect;
    EXPECT_GT(kalotest::chiSquarePValue(chi, bands - 1), 1e-3);
  }
  for (float d : {0.0f, NAN}) EXPECT_EQ(s->init(d, 1), 0);
  // A negative radius still yields a sampler object, and the refusal comes from init().
  std::unique_ptr<GeometrySampler> none(newSphereGeometrySampler(c, -1.0));
  EXPECT_EQ(none->init(1.0f, 1), 0);
}

TEST(GeometrySampler, RefusesWhatHasNoArea) {
  KaloMeshDesc m = fan(2);
  // A degenerate face and one with an index out of range.
  const float p[9] = {0, 0, 0, 1, 1, 1, 2, 2, 2};
  m.positions.insert(m.positions.end(), p, p + 9);
  // Face 2 joins three points on one line, so its area is zero. Face 3 names vertex 99 where only
  // 9 exist.
  for (std::uint32_t k : {6u, 7u, 8u, 0u, 1u, 99u}) m.faces.push_back(k);
  std::unique_ptr<GeometrySampler> s(newMeshGeometrySampler(m));
  for (float d : {0.0f, -1.0f, NAN, INFINITY}) EXPECT_EQ(s->init(d, 1), 0) << d;
  // Neither the bad faces nor the refused densities before this stop a valid init(), and the
  // samples then come from faces 0 and 1 alone.
  ASSERT_EQ(s->init(100.0f, 1), 1);
  for (const GeometrySample& g : generate(*s, 1)) EXPECT_LT(g.face, 2);
  // There is one item, so index 5 is out of range and places nothing.
  EXPECT_EQ(s->generateItem(5, *std::make_unique<Collect>()), 0);
}

TEST(GeometrySampler, TheScenesMeshesAndInstances) {
  KaloScene scene;
  const int mesh = scene.addMesh(fan(2));
  const double c[3] = {0, 0, 0};
  const int sphere = scene.addSphere(c, 1.0, KaloObjectDesc());
  const int object = scene.addMeshObject(fan(1));
  KaloTransform tm;
  // Row 3 of the matrix holds the translation, so this moves the instance by 10 along x.
  tm.m[3][0] = 10.0f;
  const int inst = scene.addInstance(object, tm, nullptr, KaloObjectDesc());
  EXPECT_EQ(scene.newGeometrySampler(-1), nullptr);
  std::unique_ptr<GeometrySampler> ball(scene.newGeometrySampler(sphere));
  ASSERT_TRUE(ball);
  ASSERT_EQ(ball->init(100.0f, 2), 1);
  EXPECT_NEAR(double(ball->getSampleCount()), 400.0 * 3.14159265, 1.0);
  for (const GeometrySample& g : generate(*ball, 1)) {
    EXPECT_NEAR(g.position.length(), 1.0f, 1e-5f);
    // On a unit sphere about the origin the outward normal equals the position. An inward one
    // would give -1.
    EXPECT_NEAR(dot(g.normal, g.position), 1.0f, 1e-5f) << "the normal points out";
  }
  std::unique_ptr<GeometrySampler> a(scene.newGeometrySampler(mesh)), b(scene.newGeometrySampler(inst));
  ASSERT_TRUE(a && b);
  ASSERT_EQ(b->init(50.0f, 1), 1);
  // The object's own x runs from 0 to 1, so samples left in object space would fail this.
  for (const GeometrySample& g : generate(*b, 1)) EXPECT_GE(g.position.x, 10.0f) << "placed by the instance";
  ASSERT_EQ(a->init(50.0f, 1), 1);
  // Areas 0.5 and 2 at density 50 give 125 samples, and rounding may shift each of the two faces
  // by up to one.
  EXPECT_NEAR(double(a->getSampleCount()), 50.0 * (0.5 + 2.0), 2.0);
}

TEST(GeometrySampler, AMeshAnswersItAtItsHits) {
  // What a material reaches from a shading point: the hit object's
  // interface 2012010901, a sampler over that object's surface.
  testing::RenderSetup f;
  testing::TestLambertMtl mtl;
  f.addFloorView(&mtl, 2);
  std::uint64_t samples = 0;
  bool asked = false;
  mtl.onGetBSDF = [&](KaloContext& ctx) {
    // The hook runs at each shaded hit, and the flag keeps the sampler work to the first one that
    // has an instance.
    if (asked || !ctx.shadeInstance) return;
    asked = true;
    auto* i = static_cast<GeometrySamplerInterface*>(ctx.shadeInstance->getInterface(ids::kGeometrySampler));
    if (!i) return;
    GeometrySampler* s = i->newGeometrySampler();
    // A refused init() leaves samples at 0, which the last check of the test catches.
    if (s && s->init(0.01f, 1)) samples = s->getSampleCount();
    // Its samples are hits on the object itself.
    struct First : EnumGeometrySamplesCallback {
      GeometrySample g;
      int sample(const GeometrySample& x) override {
        g = x;
        return 0;
      }
    } first;
    if (s) s->generateItem(0, first);
    KaloHitRecord h{};
    // The floor lies at z = 0, so the offset of 0.5 along its normal shows up directly as the
    // height checked below.
    first.g.toHit(h, 2.0, 0.5f);
    EXPECT_EQ(h.geomId, ctx.geomId);
    EXPECT_EQ(h.shadeable, ctx.shadeable);
    EXPECT_DOUBLE_EQ(h.point[2], 0.5) << "moved along the floor's normal";
    // A sample carries two barycentric values, and the hit needs a third that completes the sum to
    // 1.
    EXPECT_NEAR(h.bary[0] + h.bary[1] + h.bary[2], 1.0f, 1e-6f);
    // The sampler came from the interface, so it goes back through it and is not held in a
    // unique_ptr as in the other tests.
    i->deleteGeometrySampler(s);
  };
  ASSERT_FALSE(f.render(2, 2).empty());
  // Without this, a render that never reached the hook would pass over the checks inside it
  // unnoticed.
  EXPECT_TRUE(asked);
  // The 100 x 100 floor at 0.01 per unit area.
  EXPECT_NEAR(double(samples), 100.0, 1.0);
}

}  // namespace
}  // namespace KUtils
