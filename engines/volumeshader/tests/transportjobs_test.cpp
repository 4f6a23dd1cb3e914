// kalo-test: threads
// The transparency map against a voxel-by-voxel reference, the velocity
// splat and blur from one and from fifteen jobs, their edge cases, and
// the abort every job obeys within 4096 voxels.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "prepassfixture.h"
#include "volumeshader/transportjobs.h"

namespace {

using PrepassTest::Pool;
using PrepassTest::Progress;

// Splitting follows createJobs because the range is shared out among the jobs already made. The
// unit of the range is the job's own: voxels for the map and the splat, slices along axis3 for the
// blur.
template <class J>
void runJobs(J& job, int jobs, unsigned long long range, KUtils::ProgressCallback* progress = nullptr) {
  job.createJobs(jobs);
  job.splitRange(range);
  job.run(0, progress);
}

// ---- transparency map ----

struct TranspGrid {
  int n;
  // Slot 3 stays empty: both loops over the channels skip it. The shader gets raw pointers into
  // these vectors, so they must keep their size and outlive every job run on s, and a copy of the
  // struct would still point at the original's data.
  std::vector<float> ch[7];
  std::vector<float> opacity, power;
  std::vector<KUtils::Color> gradient;
  VolumeShader s;
  explicit TranspGrid(int size, unsigned seed) : n(size) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const size_t N = size_t(n) * n * n;
    for (int k : {0, 1, 2, 4, 5, 6}) {
      ch[k].assign(N, 0.0f);
      // Sparse: most voxels empty, so the map holds both answers.
      for (float& v : ch[k])
        if (u(rng) < 0.004f) v = u(rng);
      s.channels[k] = ch[k].data();
    }
    // For an even n this is voxel (0, 0, n/2). Every ordered comparison with NaN is false, so
    // reference() passes over it and takes lo and hi from the neighbours.
    ch[2][N / 2] = std::nanf("");
    opacity.assign(kCurveEntries, 0.0f);
    power.assign(kCurveEntries, 0.0f);
    gradient.assign(kCurveEntries, KUtils::Color(0, 0, 0));
    // The steps sit at inputs 0.625, 0.375 and 0.75, as entry i stands for i/8000. Below them the
    // tables are zero, so small channel values can still be transparent.
    for (int i = 5000; i < kCurveEntries; i++) opacity[size_t(i)] = 0.5f;
    for (int i = 3000; i < kCurveEntries; i++) power[size_t(i)] = 1.0f;
    for (int i = 6000; i < kCurveEntries; i++) gradient[size_t(i)] = KUtils::Color(1, 0, 0);
    // NaN is not equal to zero, so a range that touches this entry counts as not transparent.
    power[7000] = std::nanf("");
    s.gridSize[0] = s.gridSize[1] = s.gridSize[2] = n;
    s.setMode(1, 4, true);  // buffers loaded
    s.transpChannels = 0x73u;
  }
  long long cells() const { return (long long)n * n * n; }
  bool size() {
    return s.transpMap.setBitCount((unsigned long long)cells()) &&
           s.transpMap.counters.setCount(s.transpMap.count, nullptr, true);
  }

  // The voxel's decision computed directly from its clamped neighbourhood.
  bool reference(int x, int y, int z) const {
    unsigned m = s.transpChannels;
    if (s.smokeOn() || (s.fireOn() && s.fireOpacityMode == 0)) m |= 4u;
    // Kind 2 looks at -1..1 on each axis, 27 voxels; the other kind at 0..1, 8 voxels.
    const int r0 = s.samplerKind == 2 ? -1 : 0;
    float lo[7], hi[7];
    // Starting inside out means that a channel holding nothing but NaN ends with lo > hi, which
    // the table checks below treat as an empty range and so as zero.
    std::fill(lo, lo + 7, 3.4028235e38f);
    std::fill(hi, hi + 7, -3.4028235e38f);
    for (int dz = r0; dz <= 1; dz++)
      for (int dy = r0; dy <= 1; dy++)
        for (int dx = r0; dx <= 1; dx++) {
          const int X = std::clamp(x + dx, 0, n - 1), Y = std::clamp(y + dy, 0, n - 1),
                    Z = std::clamp(z + dz, 0, n - 1);
          for (int k : {0, 1, 2, 4, 5, 6}) {
            const float v = (m >> k) & 1u ? ch[k][size_t(X + n * (Y + n * Z))] : 0.0f;
            if (v < lo[k]) lo[k] = v;
            if (v > hi[k]) hi[k] = v;
          }
        }
    auto idx = [](float u) { return std::clamp(int(std::floor(8000.0f * u + 0.5f)), 0, 7999); };
    // A sample can fall anywhere between lo and hi, so the whole span of the table has to be zero,
    // not just its ends. With the opacity table, 0..0.6 ends at entry 4800 and passes; 0..0.7 ends
    // at 5600, crosses the step at 5000 and fails.
    auto zero = [&](const float* t, int k) {
      if (!(lo[k] <= hi[k])) return true;
      for (int i = idx(lo[k]); i <= idx(hi[k]); i++)
        if (!(t[i] == 0.0f)) return false;
      return true;
    };
    const bool opacityZero =
        s.opacityCurve ? zero(s.opacityCurve, 2) : (lo[2] == 0 && hi[2] == 0) || s.smokeExtinction == 0;
    const bool colourZero = lo[4] + lo[5] + lo[6] == 0 && hi[4] + hi[5] + hi[6] == 0;
    if (!s.fireOn()) return opacityZero;
    // Mode 2 with a power table needs both channel 0 and the opacity to be zero; without one the
    // colour channels decide alone and opacity is not consulted.
    if (s.fireOpacityMode == 2) return s.fireExtinction ? zero(s.fireExtinction, 0) && opacityZero : colourZero;
    if (s.fireOpacityMode == 1) {
      bool emission = colourZero;
      // A gradient takes the place of the colour channels: emission then depends on the entries
      // channel 0 can reach, and channels 4 to 6 no longer count.
      if (s.fireGradient) {
        emission = true;
        if (lo[0] <= hi[0])
          for (int i = idx(lo[0]); i <= idx(hi[0]); i++)
            if (!(s.fireGradient[i].r + s.fireGradient[i].g + s.fireGradient[i].b == 0.0f)) emission = false;
      }
      return opacityZero && emission;
    }
    return opacityZero;
  }
};

// One grid serves all modes, so each pass sets the switches, the table pointers and the sampler
// kind anew; a setting left out would carry over from the mode before.
TEST(TranspMapJob, EqualsAVoxelByVoxelReferenceForEveryModeAndNeighbourhood) {
  Pool pool;
  TranspGrid g(48, 21);
  struct Mode {
    const char* name;
    bool fire, smoke;
    int fireMode;
    bool opacityTable, powerTable, gradient;
    float extinction;
  } modes[] = {
      {"no emission, opacity table", false, true, 0, true, false, false, -0.69f},
      {"no emission, no table", false, true, 0, false, false, false, -0.69f},
      {"no emission, clear smoke", false, false, 0, false, false, false, 0.0f},
      {"emission, mode 0", true, false, 0, true, false, false, -0.69f},
      {"emission, mode 1 with colour table", true, false, 1, true, false, true, -0.69f},
      {"emission, mode 1 without colour table", true, false, 1, false, false, false, -0.69f},
      {"emission, mode 2 with power table", true, true, 2, true, true, false, -0.69f},
      {"emission, mode 2 without power table", true, false, 2, true, false, false, -0.69f},
  };
  for (const Mode& m : modes)
    for (int kind : {1, 2}) {
      g.s.setMode(0, 0, m.fire);
      g.s.setMode(0, 1, m.smoke);
      g.s.fireOpacityMode = m.fireMode;
      g.s.opacityCurve = m.opacityTable ? g.opacity.data() : nullptr;
      g.s.fireExtinction = m.powerTable ? g.power.data() : nullptr;
      g.s.fireGradient = m.gradient ? g.gradient.data() : nullptr;
      g.s.smokeExtinction = m.extinction;
      g.s.samplerKind = kind;
      ASSERT_TRUE(g.size());
      // An older map underneath gives the same answer.
      for (unsigned long long w = 0; w < g.s.transpMap.count; w++) g.s.transpMap[w] = int(0xA5A5A5A5u);
      MTBuildTranspMap job;
      job.shader = &g.s;
      runJobs(job, 15, (unsigned long long)g.cells());
      long long set = 0, wrong = 0;
      for (int z = 0; z < g.n; z++)
        for (int y = 0; y < g.n; y++)
          for (int x = 0; x < g.n; x++) {
            const unsigned long long v = (unsigned long long)(x + g.n * (y + g.n * z));
            const bool got = g.s.transpMap.testBit(v) != 0;
            set += got;
            // wrong++ runs on each mismatch but only the first three print, so a broken map does
            // not flood the log while the count stays exact.
            if (got != g.reference(x, y, z) && wrong++ < 3)
              ADD_FAILURE() << m.name << " sampler " << kind << " voxel " << x << "," << y << "," << z;
          }
      EXPECT_EQ(wrong, 0) << m.name << " sampler " << kind;
      EXPECT_GT(set, 0) << m.name << " sampler " << kind;
      // Smoke that absorbs nothing, no table: every voxel is transparent.
      if (m.extinction == 0.0f && !m.opacityTable)
        EXPECT_EQ(set, g.cells()) << m.name;
      else
        EXPECT_LT(set, g.cells()) << m.name << " sampler " << kind;
    }
}

// Pass 0 has channels but no loaded buffers, pass 1 the reverse. The marker in word 0 must survive
// both, so the job may not even clear the map before it gives up.
TEST(TranspMapJob, LeavesTheMapAloneWithoutBuffersOrChannels) {
  Pool pool;
  TranspGrid g(8, 22);
  for (int c = 0; c < 2; c++) {
    ASSERT_TRUE(g.size());
    g.s.transpMap[0] = 0x1234;
    g.s.setMode(1, 4, c != 0);
    g.s.transpChannels = c == 0 ? 0x73u : 0u;
    MTBuildTranspMap job;
    job.shader = &g.s;
    runJobs(job, 4, (unsigned long long)g.cells());
    EXPECT_EQ(g.s.transpMap[0], 0x1234) << (c == 0 ? "buffers not loaded" : "no channel");
  }
}

// ---- velocity paths ----

class MovingShader : public VolumeShader {
 public:
  std::function<KUtils::Vector(const KUtils::Vector&)> velocity;
  // Jobs call velocityAt from several threads, hence the atomic. Relaxed order is enough for a
  // plain count read after the run.
  std::atomic<long long> calls{0};
  void velocityAt(KUtils::Vector& out, const KUtils::Vector& p) override {
    calls.fetch_add(1, std::memory_order_relaxed);
    out = velocity ? velocity(p) : KUtils::Vector(0, 0, 0);
  }
};

struct Paths {
  std::vector<KUtils::Vector> paths;
  std::vector<float> weights;
};

Paths splat(MovingShader& s, int jobs, float t0, float t1, KUtils::ProgressCallback* progress = nullptr) {
  const size_t N = size_t(s.gridSize[0]) * s.gridSize[1] * s.gridSize[2];
  Paths p{std::vector<KUtils::Vector>(N, KUtils::Vector(0, 0, 0)), std::vector<float>(N, 0.0f)};
  MTSplatVelPaths job;
  job.shader = &s;
  job.startTime = t0;
  job.endTime = t1;
  job.paths = p.paths.data();
  job.weights = p.weights.data();
  runJobs(job, jobs, N, progress);
  return p;
}

// Works in place on field. The other two axes follow cyclically, so axis 1 gives axis2 = 2 and
// axis3 = 0, and the jobs share out slices along axis3. The kernel needs an odd size, 2 * radius +
// 1: 7 taps give radius 3.
void blur(MovingShader& s, std::vector<KUtils::Vector>& field, int axis, const std::vector<float>& kernel, int jobs,
          KUtils::ProgressCallback* progress = nullptr) {
  MTGaussBlurVelAxis job;
  job.shader = &s;
  job.axis = axis;
  job.axis2 = (axis + 1) % 3;
  job.axis3 = (axis + 2) % 3;
  job.radius = int(kernel.size() / 2);
  job.kernel = kernel.data();
  job.field = field.data();
  runJobs(job, jobs, (unsigned long long)s.gridSize[job.axis3], progress);
}

void swirl(MovingShader& s, int nx, int ny, int nz) {
  s.gridSize[0] = nx, s.gridSize[1] = ny, s.gridSize[2] = nz;
  s.frameTime = 1.0f;
  s.velocity = [](const KUtils::Vector& p) {
    return KUtils::Vector(std::sin(p.y * 0.7f) * 3.0f, std::cos(p.x * 0.5f) * 2.5f, 0.3f * p.z - 1.0f);
  };
}

TEST(VelocityPathJobs, SplatAndBlurFromOneAndFifteenJobsAgree) {
  Pool pool;
  MovingShader s;
  swirl(s, 23, 17, 29);
  Paths one = splat(s, 1, 0.25f, 0.75f), many = splat(s, 15, 0.25f, 0.75f);
  std::vector<float> kernel(7);
  velocityBlurKernel(3, kernel.data());
  for (int axis = 0; axis < 3; axis++) {
    blur(s, one.paths, axis, kernel, 1);
    blur(s, many.paths, axis, kernel, 15);
  }
  double total = 0;
  for (size_t i = 0; i < one.paths.size(); i++) {
    // Jobs may add their shares in another order and float sums then differ in the last digits, so
    // the tolerance grows with the value instead of asking for equality.
    EXPECT_NEAR(one.weights[i], many.weights[i], 1e-4f * (1 + one.weights[i])) << i;
    for (int a = 0; a < 3; a++)
      EXPECT_NEAR(one.paths[i][a], many.paths[i][a], 1e-4f * (1 + std::fabs(one.paths[i][a]))) << i;
    total += one.weights[i];
  }
  EXPECT_GT(total, 0.0);
}

// Radius 3 is the three-tap box applied three times, which gives 1 3 6 7 6 3 1 over 27; radius 1
// is that box once. Each kernel sums to 1.
TEST(VelocityPathJobs, TheBlurKernelOfEachRadius) {
  struct Case {
    int r;
    std::vector<float> want;
  } cases[] = {{0, {1.0f}},
               {1, {1 / 3.f, 1 / 3.f, 1 / 3.f}},
               {3, {1 / 27.f, 3 / 27.f, 6 / 27.f, 7 / 27.f, 6 / 27.f, 3 / 27.f, 1 / 27.f}}};
  for (const Case& c : cases) {
    std::vector<float> k(c.want.size());
    velocityBlurKernel(c.r, k.data());
    for (size_t j = 0; j < k.size(); j++) EXPECT_NEAR(k[j], c.want[j], 1e-7) << "r " << c.r << " tap " << j;
  }
}

TEST(VelocityPathJobs, EdgeCasesOfTheSplat) {
  Pool pool;
  struct Case {
    const char* name;
    KUtils::Vector v;
    float t0, t1;
  } cases[] = {
      {"no motion", {0, 0, 0}, 0.25f, 0.75f},
      {"below the motion threshold", {5e-7f, 0, 0}, 0.25f, 0.75f},
      {"a shutter of 1e-6", {1.0f, 0.5f, 0}, 0.5f, 0.5f + 1e-6f},
      {"a closed shutter", {1.0f, 0.5f, 0}, 0.5f, 0.5f},
      {"a step longer than the shutter", {0.5f, 0, 0}, 0.25f, 0.75f},
      {"paths that leave the grid before the start", {0.6f, -0.3f, 0.2f}, 0.0f, 1.0f},
  };
  for (const Case& c : cases) {
    MovingShader s;
    s.gridSize[0] = 5, s.gridSize[1] = 4, s.gridSize[2] = 3;
    s.frameTime = 1.0f;
    s.velocity = [&](const KUtils::Vector&) { return c.v; };
    const Paths p = splat(s, 3, c.t0, c.t1);
    // The second case, 5e-7 long, falls under this limit and must give exactly what no motion
    // gives: weight 1 and a zero path.
    const bool still = c.v.length() <= 1e-6f;
    double total = 0;
    for (size_t i = 0; i < p.weights.size(); i++) {
      EXPECT_GE(p.weights[i], 0.0f) << c.name << " voxel " << i;
      // 60 is the voxel count, 5 * 4 * 3: at most one whole share from each voxel.
      EXPECT_LE(p.weights[i], 60.0f) << c.name << " voxel " << i;
      if (still) {
        EXPECT_EQ(p.weights[i], 1.0f) << c.name;
        EXPECT_EQ(p.paths[i], KUtils::Vector(0, 0, 0)) << c.name;
      }
      total += p.weights[i];
    }
    EXPECT_GT(total, 0.0) << c.name;
  }
}

TEST(VelocityPathJobs, APointJustBeforeTheGridSplatsWithWeightsBetweenZeroAndOne) {
  // The voxel at x = 0 moves out a quarter voxel by the one splat time:
  // three quarters of its way back land on voxel 0, the quarter beyond the
  // grid is lost.
  Pool pool;
  MovingShader s;
  s.gridSize[0] = 4, s.gridSize[1] = s.gridSize[2] = 1;
  s.frameTime = 1.0f;
  s.velocity = [](const KUtils::Vector& p) { return p.x == 0 ? KUtils::Vector(-0.5f, 0, 0) : KUtils::Vector(0, 0, 0); };
  const Paths p = splat(s, 1, 0.5f, 0.5f);
  // At x = -0.25 linear weights give voxel -1 a quarter and voxel 0 three quarters.
  EXPECT_FLOAT_EQ(p.weights[0], 0.75f);
  EXPECT_FLOAT_EQ(p.paths[0].x, 0.25f * 0.75f);
  EXPECT_FLOAT_EQ(p.weights[1], 1.0f);
}

TEST(VelocityPathJobs, EdgeCasesOfTheBlur) {
  Pool pool;
  // Taps off the line are dropped without rescaling the rest, so a lone vector at an end keeps
  // only 2/3 of its sum. In the two-voxel line the centre tap gives 3 * 7/27 = 7/9 and its
  // neighbour 3 * 6/27 = 6/9.
  const std::vector<float> third{1 / 3.f, 1 / 3.f, 1 / 3.f};
  struct Case {
    const char* name;
    int n;
    int lone;  // the one voxel along x holding (3, 6, 9)
    std::vector<float> kernel;
    std::vector<float> want;  // x component along the line, per 3
  } cases[] = {
      {"a lone vector hands a third to each neighbour", 7, 3, third, {0, 0, 1, 1, 1, 0, 0}},
      {"at the first voxel the tap before the grid is dropped", 7, 0, third, {1, 1, 0, 0, 0, 0, 0}},
      {"at the last voxel the tap after the grid is dropped", 7, 6, third, {0, 0, 0, 0, 0, 1, 1}},
      {"a line shorter than the radius",
       2,
       0,
       {1 / 27.f, 3 / 27.f, 6 / 27.f, 7 / 27.f, 6 / 27.f, 3 / 27.f, 1 / 27.f},
       {7 / 9.f, 6 / 9.f}},
  };
  for (const Case& c : cases)
    for (int jobs : {1, 3}) {
      MovingShader s;
      s.gridSize[0] = c.n, s.gridSize[1] = 2, s.gridSize[2] = 3;
      std::vector<KUtils::Vector> field(size_t(c.n) * 6, KUtils::Vector(0, 0, 0));
      const size_t row = size_t(c.n) * (1 + 2 * 2);  // y = 1, z = 2
      field[row + size_t(c.lone)] = KUtils::Vector(3, 6, 9);
      blur(s, field, 0, c.kernel, jobs);
      for (int x = 0; x < c.n; x++) {
        EXPECT_NEAR(field[row + size_t(x)].x, c.want[size_t(x)], 1e-6) << c.name << " x " << x;
        EXPECT_NEAR(field[row + size_t(x)].z, 3 * c.want[size_t(x)], 1e-5) << c.name << " x " << x;
      }
      for (size_t i = 0; i < field.size(); i++)
        if (i < row || i >= row + size_t(c.n)) {
          EXPECT_EQ(field[i], KUtils::Vector(0, 0, 0)) << c.name;
        }
    }
}

// ---- aborts ----

TEST(TransportJobsAbort, EveryJobStopsWithin4096Voxels) {
  Pool pool;
  // Each job may finish 4096 voxels and one more, so 15 jobs stay within 61455. The grids hold
  // more than that, 262144 and 64000 voxels, so jobs that ignored the abort would break the limit.
  const int J = 15;
  {
    MovingShader s;
    swirl(s, 64, 64, 64);
    Progress progress;
    progress.abortAfter = 0;
    splat(s, J, 0.4f, 0.6f, &progress);
    EXPECT_LE(s.calls.load(), 4097LL * J) << "splat";
  }
  {
    MovingShader s;
    s.gridSize[0] = s.gridSize[1] = s.gridSize[2] = 64;
    std::vector<KUtils::Vector> field(size_t(64) * 64 * 64, KUtils::Vector(1, 1, 1));
    Progress progress;
    progress.abortAfter = 0;
    // Only the centre tap counts, and it halves: each processed voxel turns from 1 to 0.5 whatever
    // its neighbours hold. A kernel summing to 1 would leave the inside of the constant field as
    // it was and hide the work done.
    blur(s, field, 0, {0.0f, 0.5f, 0.0f}, J, &progress);
    long long done = 0;
    for (const auto& v : field) done += v.x != 1.0f;
    EXPECT_LE(done, 4097LL * J) << "blur";
  }
  {
    TranspGrid g(40, 23);
    g.s.opacityCurve = nullptr;
    g.s.smokeExtinction = -0.69f;
    for (auto& v : g.ch[2]) v = 1.0f;  // nothing transparent
    ASSERT_TRUE(g.size());
    // All bits start set and no voxel is transparent, so a cleared bit marks a voxel the job has
    // decided.
    for (unsigned long long w = 0; w < g.s.transpMap.count; w++) g.s.transpMap[w] = -1;
    Progress progress;
    progress.abortAfter = 0;
    MTBuildTranspMap job;
    job.shader = &g.s;
    runJobs(job, J, (unsigned long long)g.cells(), &progress);
    long long cleared = 0;
    for (long long v = 0; v < g.cells(); v++) cleared += g.s.transpMap.testBit((unsigned long long)v) == 0;
    EXPECT_LE(cleared, 4097LL * J) << "transparency map";
  }
}

}  // namespace
