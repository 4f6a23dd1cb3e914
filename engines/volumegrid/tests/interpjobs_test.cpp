// kalo-test: threads InterpJobsThreads
// The jobs of frame blending and smoothing: the linear blend at its ends
// and the colour weights by smoke, the blend-source search (start kept,
// walk along the velocity, gradient steps), the blend along the sources,
// the edge measure with its noise, the smoothing passes, and one job
// against many.
#include "volumegrid/interpjobs.h"

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "gridcache_testing.h"
#include "gtest/gtest.h"

namespace TorvinFrame {
namespace {

void grid(TorvinFrameData& f, int nx, int ny, int nz) { f.setResolution(nx, ny, nz); }

void channel(TorvinFrameData& f, int c, const std::function<float(int, int, int)>& fn) {
  std::vector<float> v(std::size_t(f.cellCount()));
  for (int z = 0; z < f.res[2]; z++)
    for (int y = 0; y < f.res[1]; y++)
      for (int x = 0; x < f.res[0]; x++) v[std::size_t(x + f.res[0] * (y + f.res[1] * z))] = fn(x, y, z);
  ASSERT_TRUE(f.storeChannel(c, std::move(v)));
}

float at(TorvinFrameData& f, int c, int x, int y, int z) {
  return f.getChannel(c)[x + f.res[0] * (y + std::int64_t(f.res[1]) * z)];
}

TEST(InterpJobs, NamesAndKernels) {
  TorvinFrameData a, b, d;
  EXPECT_STREQ(MTLinInterpCache(&a, &b, &d).getName(), "MTLinInterpCache");
  EXPECT_STREQ(MTCalcBlendSource(&a, &b).getName(), "MTCalcBlendSource");
  EXPECT_STREQ(MTInterpUsingVelocity(&a).getName(), "MTInterpUsingVelocity");
  float v[27] = {};
  const int n[3] = {3, 3, 3};
  EXPECT_STREQ(Sobel(v, n, 0.0f, 1).getName(), "MTSobel");
  SmoothParams p(nullptr, v, n, 0, 0, 0);
  EXPECT_STREQ(MTSmooth(&p).getName(), "MTSmooth");
  float sum = 0;
  for (float w : kSmoothKernel) sum += w;
  EXPECT_EQ(sum, 32.0f);
  EXPECT_EQ(kSmoothKernel[13], 4.0f);
  EXPECT_EQ(kSmoothKernel[0], 0.5f);
  EXPECT_EQ(kSmoothKernel[4], 2.0f);
  // Each Sobel kernel is odd along its own axis: -1 .. 4 .. +1 pattern.
  for (int axis = 0; axis < 3; axis++) {
    const int step = axis == 0 ? 1 : axis == 1 ? 3 : 9;
    EXPECT_EQ(kSobelKernels[axis][13 - step], -4.0f) << axis;
    EXPECT_EQ(kSobelKernels[axis][13 + step], 4.0f) << axis;
    EXPECT_EQ(kSobelKernels[axis][13], 0.0f) << axis;
    float s = 0;
    for (float w : kSobelKernels[axis]) s += w;
    EXPECT_EQ(s, 0.0f);
  }
  // A ramp along x: the Sobel x kernel measures 32 per unit slope.
  float ramp[27];
  for (int i = 0; i < 27; i++) ramp[i] = float(i % 3) * 2.0f;
  EXPECT_EQ(applyKernel(13, ramp, kSobelKernels[0], n, -1.0f), 64.0f);
  EXPECT_EQ(applyKernel(13, ramp, kSobelKernels[1], n, -1.0f), 0.0f);
  // Neighbours at or below the threshold count as the centre.
  EXPECT_EQ(applyKernel(13, ramp, kSobelKernels[0], n, 2.0f), -16.0f * 2.0f + 16.0f * 4.0f);
  EXPECT_EQ(applyKernel(13, ramp, kSmoothKernel, n, 5.0f), 32.0f * 2.0f);
}

TEST(InterpJobs, HashRandomIsTheSineSeededGenerator) {
  const struct {
    int seed;
    std::uint64_t states[4];
  } cases[] = {{0, {11u, 278435061892u, 82228216262461u, 225423833822855u}},
               {1, {28433131683u, 244194225281881u, 117201248710075u, 120114712022883u}},
               {-5, {281349972054237u, 32324506785323u, 145646628461115u, 68143524128182u}},
               {123456, {16707506119096u, 250559772953400u, 232319711903674u, 207148289976246u}}};
  for (const auto& c : cases) {
    HashRandom h;
    h.seed(c.seed);
    EXPECT_EQ(h.state, c.states[0]) << c.seed;
    for (int k = 1; k < 4; k++) {
      h.next();
      EXPECT_EQ(h.state, c.states[k]) << c.seed << " " << k;
    }
    EXPECT_EQ(h.getFloat(), float(double(c.states[3] >> 18) / 1073741824.0));
    EXPECT_GE(h.getFloat(), 0.0f);
    EXPECT_LT(h.getFloat(), 1.0f);
  }
}

// A is 4 x 3 x 2, B the same size one voxel further in x; the
// destination spans both (5 x 3 x 2) with A at 0 and B at 1.
struct Pair {
  TorvinFrameData a, b, d;
  Pair(float smokeA, float smokeB) {
    grid(a, 4, 3, 2);
    grid(b, 4, 3, 2);
    grid(d, 5, 3, 2);
    channel(a, 1, [](int x, int y, int z) { return 1.0f + float(x + 10 * y + 100 * z); });
    channel(b, 1, [](int x, int y, int z) { return -1.0f - float(x + 10 * y + 100 * z); });
    channel(a, 2, [=](int, int, int) { return smokeA; });
    channel(b, 2, [=](int, int, int) { return smokeB; });
    channel(a, 7, [](int, int, int) { return 3.0f; });
    channel(b, 7, [](int, int, int) { return 7.0f; });
    for (int c : {1, 2, 7}) d.allocChannel(c);
  }
  void blend(int c, float t, int threads = -1) {
    MTLinInterpCache job(&a, &b, &d);
    job.channel = c;
    job.offsetB[0] = -1;
    job.weightB = t;
    job.weightA = 1.0f - t;
    job.threads = threads;
    job.runBlend();
  }
};

TEST(InterpJobs, LinearBlendAtItsEndsReproducesEachFrame) {
  for (float t : {0.0f, 1.0f}) {
    Pair p(1.0f, 1.0f);
    p.blend(1, t);
    for (int z = 0; z < 2; z++)
      for (int y = 0; y < 3; y++)
        for (int x = 0; x < 5; x++) {
          const float inA = x < 4 ? 1.0f + float(x + 10 * y + 100 * z) : 0.0f;
          const float inB = x >= 1 ? -1.0f - float(x - 1 + 10 * y + 100 * z) : 0.0f;
          EXPECT_EQ(at(p.d, 1, x, y, z), t == 0.0f ? inA : inB) << t << " " << x << " " << y << " " << z;
        }
  }
  Pair p(1.0f, 1.0f);
  p.blend(1, 0.25f);
  EXPECT_EQ(at(p.d, 1, 2, 1, 1), 0.75f * (1 + 112) + 0.25f * (-1 - 111));
  EXPECT_EQ(at(p.d, 1, 0, 0, 0), 0.75f * 1.0f) << "B does not cover x = 0";
}

TEST(InterpJobs, ColourIsWeightedBySmoke) {
  const struct {
    float smokeA, smokeB, t, expected;
  } cases[] = {
      {0.0f, 0.0f, 0.5f, 0.0f},                          // no smoke, no colour
      {0.0001f, 0.0f, 0.0f, 0.0f},                       // 1e-4 is not above 1e-4
      {0.5f, 0.5f, 0.25f, 0.75f * 3.0f + 0.25f * 7.0f},  // equal smoke: 1 - t, t
      {1.0f, 3.0f, 0.5f, 0.25f * 3.0f + 0.75f * 7.0f},
      {2.0f, 0.0f, 0.9f, 3.0f},
  };
  for (const auto& c : cases) {
    Pair p(c.smokeA, c.smokeB);
    p.blend(7, c.t);
    EXPECT_NEAR(at(p.d, 7, 2, 1, 1), c.expected, 1e-6f) << c.smokeA << " " << c.smokeB << " " << c.t;
  }
  // Without smoke in the destination the colour blends plainly.
  Pair p(0.0f, 0.0f);
  p.d.freeChannel(2);
  p.blend(7, 0.5f);
  EXPECT_EQ(at(p.d, 7, 2, 1, 1), 5.0f);
}

// A 12 x 1 x 1 line: channel 1 is the profile, A's x velocity -v.
struct Line {
  TorvinFrameData a, b;
  std::vector<float> gradient, source;
  float* sources[kChannelCount] = {};
  int n;
  Line(const std::function<float(int)>& profile, float velocity, float target, int length = 12) : n(length) {
    grid(a, n, 1, 1);
    grid(b, n, 1, 1);
    channel(a, 1, [&](int x, int, int) { return profile(x); });
    channel(b, 1, [=](int, int, int) { return target; });
    for (int c : {4, 5, 6}) channel(a, c, [=](int, int, int) { return c == 4 ? velocity : 0.0f; });
    a.timeStep = 0.25f;
    gradient.assign(std::size_t(3 * n), 0.0f);
    const float* v = a.getChannel(1);
    for (int x = 0; x + 1 < n; x++) gradient[std::size_t(3 * x)] = v[x + 1] - v[x];
    source.assign(std::size_t(3 * n), -99.0f);
    sources[1] = source.data();
  }
  float search(int threads = -1) {
    MTCalcBlendSource job(&a, &b);
    job.channel = 1;
    job.boxMax[0] = n;
    job.boxMax[1] = job.boxMax[2] = 1;
    job.gradient = gradient.data();
    job.blendSources = sources;
    job.size[0] = n;
    job.size[1] = job.size[2] = 1;
    job.threads = threads;
    job.runSearch();
    return source[3];  // voxel 1
  }
};

TEST(InterpJobs, BlendSourceSearch) {
  // The ramp has the target at the start (voxel 1 + D / 2 = 3): kept.
  Line ramp([](int x) { return float(x); }, -16.0f, 3.0f);
  EXPECT_EQ(ramp.search(), 3.0f) << "voxel 1 starts at 1 + 2";
  Line still([](int x) { return float(x); }, 0.0f, 1.0f);
  EXPECT_EQ(still.search(), 1.0f);
  // Flat up to 5, a step to 1 at 6: the walk goes along the velocity
  // (D = 4, start at 3) one voxel a round to the step, then gradient steps
  // close in on 6.
  Line step([](int x) { return x <= 5 ? 0.0f : 1.0f; }, -16.0f, 1.0f);
  EXPECT_NEAR(step.search(), 6.0f, 1e-3f);
  // Flat all along: the walk stops once |D| is covered; the start stays the
  // best position.
  Line flat([](int) { return 0.0f; }, -16.0f, 1.0f);
  EXPECT_EQ(flat.search(), 3.0f);
  // Without the channel in A the start is the answer.
  Line none([](int) { return 0.0f; }, -16.0f, 1.0f);
  none.a.freeChannel(1);
  none.a.channelMask &= ~2u;
  EXPECT_EQ(none.search(), 3.0f);
  EXPECT_EQ(none.source[4], 0.0f);
  EXPECT_EQ(none.source[5], 0.0f);
  // Steps are at most one voxel and there are 20 rounds: on a shallow ramp
  // far from its target the search gets 19 voxels along.
  Line far([](int x) { return 0.5f * float(x); }, 0.0f, 15.0f, 40);
  EXPECT_EQ(far.search(), 20.0f);
  // A velocity that would carry the search out of the box stops it there.
  Line out([](int x) { return float(x); }, 400.0f, 50.0f);
  const float s = out.search();
  EXPECT_TRUE(std::isfinite(s));
  EXPECT_LE(s, 1.0f);
}

TEST(InterpJobs, BlendAlongSources) {
  TorvinFrameData a;
  grid(a, 4, 4, 4);
  channel(a, 1, [](int x, int y, int z) { return float(x + 10 * y + 100 * z); });
  channel(a, 20, [](int, int, int) { return 5.0f; });
  std::vector<float> source(64 * 3, 2.5f), out1(64, -1.0f), out3(64, -1.0f), out20(64, -1.0f);
  float* sources[kChannelCount] = {};
  float* targets[kChannelCount] = {};
  sources[1] = sources[3] = sources[20] = source.data();
  targets[1] = out1.data();
  targets[3] = out3.data();
  targets[20] = out20.data();
  for (float t : {0.0f, 1.0f, 0.5f}) {
    MTInterpUsingVelocity job(&a);
    job.blendSources = sources;
    job.destination = targets;
    job.size[0] = job.size[1] = job.size[2] = 4;
    job.t = t;
    job.oneMinusT = 1.0f - t;
    job.runBlend();
    for (int z = 0; z < 4; z++)
      for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
          const int i = x + 4 * (y + 4 * z);
          const float own = float(x + 10 * y + 100 * z), there = 2.5f * 111.0f;
          EXPECT_NEAR(out1[std::size_t(i)], (1 - t) * own + t * there, 1e-3f) << t << " " << i;
          EXPECT_EQ(out3[std::size_t(i)], 0.0f) << "A has no channel 3";
          EXPECT_EQ(out20[std::size_t(i)], -1.0f) << "channels from 16 are not sampled";
        }
  }
}

std::vector<float> noisyCube(int n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 20.0f);
  std::vector<float> v(std::size_t(n) * n * n);
  for (float& x : v) x = u(rng);
  return v;
}

bool border(int i, int n) {
  const int x = i % n, y = (i / n) % n, z = i / (n * n);
  return x == 0 || y == 0 || z == 0 || x == n - 1 || y == n - 1 || z == n - 1;
}

TEST(InterpJobs, EdgesAndTheirNoise) {
  const int n = 7;
  const int size[3] = {n, n, n};
  const std::vector<float> before = noisyCube(n, 3);
  // Below 1e-5 the values are untouched and the measure is of them.
  std::vector<float> quiet = before;
  Sobel s0(quiet.data(), size, 0.01f);
  s0.runPasses(0.0f, 0.9e-5f, KUtils::Transform::identity());
  EXPECT_EQ(quiet, before);
  // With noise every interior voxel at or above the threshold changes by
  // (r - 0.5) x value x edge value, the border never.
  std::vector<float> noisy = before;
  Sobel s1(noisy.data(), size, 0.01f);
  s1.runPasses(0.0f, 0.5f, KUtils::Transform::identity());
  int changed = 0;
  for (int i = 0; i < n * n * n; i++) {
    if (border(i, n)) {
      EXPECT_EQ(noisy[std::size_t(i)], before[std::size_t(i)]) << i;
      EXPECT_EQ(s1.magnitudeAt(i), 0.0f) << i;
      continue;
    }
    changed += noisy[std::size_t(i)] != before[std::size_t(i)];
    EXPECT_LE(std::fabs(noisy[std::size_t(i)] - before[std::size_t(i)]), 0.25f * before[std::size_t(i)] + 1e-5f);
    // The second pass measured the changed values.
    const float gx = applyKernel(i, noisy.data(), kSobelKernels[0], size, 0.01f);
    const float gy = applyKernel(i, noisy.data(), kSobelKernels[1], size, 0.01f);
    const float gz = applyKernel(i, noisy.data(), kSobelKernels[2], size, 0.01f);
    EXPECT_EQ(s1.magnitudeAt(i), std::sqrt(gx * gx + gy * gy + gz * gz) * 0.19245009f) << i;
  }
  EXPECT_GT(changed, 100);
  // One voxel's noise is the generator seeded by its transformed position.
  {
    const int i = 2 + n * (3 + n * 4);
    KUtils::Transform t = KUtils::Transform::identity();
    t.offs = KUtils::Vector(0.5f, -1.0f, 2.0f);
    std::vector<float> moved = before;
    Sobel s(moved.data(), size, 0.01f);
    s.runPasses(0.0f, 0.5f, t);
    HashRandom h;
    h.seed(int(2.5f * 79367.0f + 2.0f * 13757.0f + 6.0f * 609221.0f));
    h.next();
    h.next();
    h.next();
    EXPECT_EQ(moved[std::size_t(i)], before[std::size_t(i)] + (h.getFloat() - 0.5f) * before[std::size_t(i)] * 0.5f);
  }
  // Above the threshold only: a threshold over every magnitude adds none.
  std::vector<float> high = before;
  Sobel s2(high.data(), size, 0.01f);
  s2.runPasses(1e9f, 0.5f, KUtils::Transform::identity());
  EXPECT_EQ(high, before);
}

TEST(InterpJobs, SmoothingPass) {
  const int n = 6;
  const int size[3] = {n, n, n};
  // A uniform field has no edges: with threshold 0 every interior voxel is
  // smoothed to 32 f / (32 + s), the border kept.
  std::vector<float> v(std::size_t(n) * n * n, 10.0f);
  Sobel sobel(v.data(), size, 0.01f);
  sobel.runPasses(0.0f, 0.0f, KUtils::Transform::identity());
  SmoothParams p(&sobel, v.data(), size, 0.0f, 0.01f, 0.5f);
  MTSmooth pass(&p);
  ASSERT_TRUE(pass.runPass());
  EXPECT_EQ(p.output.size(), std::size_t((n - 2) * (n - 2) * (n - 2)));
  for (int i = 0; i < n * n * n; i++) EXPECT_EQ(v[std::size_t(i)], border(i, n) ? 10.0f : 320.0f / 32.5f) << i;
  // Above 1e-4 the threshold blends by how far the edge is above it: a
  // voxel just at the threshold keeps its value.
  std::vector<float> w = noisyCube(n, 9);
  const std::vector<float> before = w;
  Sobel edges(w.data(), size, 0.01f);
  edges.runPasses(0.0f, 0.0f, KUtils::Transform::identity());
  const int probe = 2 + n * (2 + n * 2);
  const float c = edges.magnitudeAt(probe);
  SmoothParams q(&edges, w.data(), size, c, 0.01f, 0.5f);
  MTSmooth pass2(&q);
  ASSERT_TRUE(pass2.runPass());
  EXPECT_EQ(w[std::size_t(probe)], before[std::size_t(probe)]);
  // Far above the threshold the smoothed value is taken whole, computed
  // from the values as they were before the pass.
  std::vector<float> u = before;
  SmoothParams low(&edges, u.data(), size, 1e-3f, 0.01f, 0.5f);
  MTSmooth pass3(&low);
  ASSERT_TRUE(pass3.runPass());
  int whole = 0;
  for (int i = 0; i < n * n * n; i++) {
    if (border(i, n) || edges.magnitudeAt(i) < 2e-3f) continue;
    const float f = before[std::size_t(i)];
    const float g = applyKernel(i, before.data(), kSmoothKernel, size, std::max(0.01f, std::fabs(0.5f * f))) / 32.5f;
    EXPECT_EQ(u[std::size_t(i)], g) << i;
    whole++;
  }
  EXPECT_GT(whole, 20);
  for (int i = 0; i < n * n * n; i++) {
    if (border(i, n) || edges.magnitudeAt(i) < c) {
      EXPECT_EQ(w[std::size_t(i)], before[std::size_t(i)]) << i;
    }
  }
}

TEST(InterpJobs, TheBackgroundComesFromTwoCorners) {
  // A cube of 200 in a grid of 10: with a background of 300.1 every value
  // counts as background and nothing is an edge; with 0.01 the cube's
  // faces are.
  const int n = 8;
  const int size[3] = {n, n, n};
  auto field = [&](float first, float topFirst) {
    std::vector<float> v(std::size_t(n) * n * n, 10.0f);
    for (int z = 3; z < 5; z++)
      for (int y = 3; y < 5; y++)
        for (int x = 3; x < 5; x++) v[std::size_t(x + n * (y + n * z))] = 200.0f;
    v[0] = first;
    v[std::size_t(n) * n * (n - 1)] = topFirst;
    return v;
  };
  const struct {
    float first, topFirst;
    bool changes;
  } cases[] = {{10.0f, 10.0f, false}, {-4.0f, -4.0f, true}, {9.0f, 0.0f, true}, {0.0f, 10.0f, false}};
  for (const auto& c : cases) {
    const std::vector<float> before = field(c.first, c.topFirst);
    std::vector<float> v = before;
    smoothChannel(v.data(), size, 0.5f, 0.5f, 0.0f, KUtils::Transform::identity(), 1);
    EXPECT_EQ(v != before, c.changes) << c.first << " " << c.topFirst;
  }
}

TEST(InterpJobsThreads, OneJobAndManyGiveTheSameBytes) {
  GridCacheTest::ScopedPool pool;
  const int n = 17;
  const int size[3] = {n, n + 2, n - 3};
  std::vector<float> base(std::size_t(size[0]) * size[1] * size[2]);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(0.0f, 30.0f);
  for (float& x : base) x = u(rng);
  KUtils::Transform t = KUtils::Transform::identity();
  t.offs = KUtils::Vector(0.3f, 0.1f, -7.0f);
  std::vector<float> one = base;
  smoothChannel(one.data(), size, 2.0f, 0.5f, 0.3f, t, 1);
  EXPECT_NE(one, base);
  for (int jobs : {8, -1, 3}) {
    std::vector<float> many = base;
    smoothChannel(many.data(), size, 2.0f, 0.5f, 0.3f, t, jobs);
    EXPECT_EQ(many, one) << jobs;
  }
  // The blends too.
  auto blends = [&](int jobs) {
    Pair p(0.3f, 0.6f);
    p.blend(1, 0.3f, jobs);
    p.blend(7, 0.3f, jobs);
    Line l([](int x) { return x <= 5 ? 0.0f : 1.0f; }, -16.0f, 1.0f);
    l.search(jobs);
    std::vector<float> all(p.d.getChannel(1), p.d.getChannel(1) + 30);
    all.insert(all.end(), p.d.getChannel(7), p.d.getChannel(7) + 30);
    all.insert(all.end(), l.source.begin(), l.source.end());
    return all;
  };
  const std::vector<float> single = blends(1);
  EXPECT_EQ(blends(8), single);
}

}  // namespace
}  // namespace TorvinFrame
