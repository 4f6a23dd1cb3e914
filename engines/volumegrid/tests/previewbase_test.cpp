// The previews' shared base: the fast exponential, the setters, the reduced
// resolution, the change stamp and the CPU light transport slice by slice.
#include "volumegrid/previewbase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "controls/mtjobs.h"
#include "kutils/threadmanager.h"
#include "volumegrid/fastexp.h"

namespace TorvinPreview {
namespace {

// Compares the previews' shared base with numbers worked out by hand, and fastExp with std::exp;
// bitsOf lets floats be compared bit for bit. The setter tests read flags, options and stored
// values straight from the renderer. The light transport tests share Transport, which holds a
// density grid, an optical table and a renderer: SetDiffuse and light set up the scene, run
// computes the light map into out, and at reads one channel of a cell. Since light sets the
// ambient and the divisor too, a test that wants other values sets them after it.
std::uint32_t bitsOf(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

TEST(FastExp, ExactBitsAndItsErrorOverThePreviewsRange) {
  // Bit patterns of the fixed arithmetic, worked out apart from this code.
  const struct {
    // -87.5 and -200 share one bit pattern, so that far down the argument no longer changes the
    // result. The 2 covers positive arguments, which the scattering test also passes.
    float x;
    std::uint32_t bits;
  } exact[] = {{0.0f, 0x3f800000u},   {-1.0f, 0x3ebc5ac0u},   {-0.5f, 0x3f1b4480u}, {-10.0f, 0x383e6bc0u},
               {-87.5f, 0x008000a7u}, {-200.0f, 0x008000a7u}, {2.0f, 0x40ec7080u}};
  for (const auto& e : exact) EXPECT_EQ(bitsOf(fastExp(e.x)), e.bits) << e.x;
  double worst = 0, at = 0;
  for (int i = 0; i <= 800000; i++) {
    const float x = -80.0f * static_cast<float>(i) / 800000.0f;
    // The reference is computed in double, so the error measured is fastExp's own. The division is
    // sound because it does not reach zero: exp(-80) is about 1.8e-35.
    const double want = std::exp(static_cast<double>(x));
    const double err = std::fabs(fastExp(x) - want) / want;
    if (err > worst) {
      worst = err;
      at = x;
    }
  }
  EXPECT_LT(worst, 1e-4) << "worst relative error " << worst << " at " << at;
  std::cout << "[ fastExp ] worst relative error over [-80, 0]: " << worst << " at x = " << at << "\n";
}

TEST(PreviewBase, DefaultsAndSetters) {
  TorvinPreviewRendererBase p;
  EXPECT_EQ(p.flags, 0);
  EXPECT_EQ(p.jitter, 1);
  EXPECT_EQ(p.step, 0.5f);
  EXPECT_EQ(p.inverseGamma[3], 0.5f);
  EXPECT_EQ(p.lights.count, 0);

  const float amb[3] = {0.1f, 0.2f, 0.3f};
  PrvLightProps l[2];
  l[0].color[0] = 1;
  l[1].dir[2] = 1;
  p.SetLighting(true, amb, 4.0f, true, l, 2);
  EXPECT_TRUE(p.flags & Flags::LIGHTING);
  EXPECT_EQ(p.options & 1u, 1u);
  EXPECT_EQ(p.lights.count, 2);
  EXPECT_EQ(p.extinctionDivisor, 4.0f);
  EXPECT_EQ(p.ambient[2], 0.3f);
  // Enabled with no light: LIGHTING off, the rest stored.
  p.SetLighting(true, amb, 5.0f, false, l, 0);
  EXPECT_FALSE(p.flags & Flags::LIGHTING);
  EXPECT_EQ(p.lights.count, 0);
  EXPECT_EQ(p.options & 1u, 0u);
  EXPECT_EQ(p.extinctionDivisor, 5.0f);
  // Disabled: only the bit changes.
  p.SetLighting(true, amb, 4.0f, true, l, 2);
  const float other[3] = {9, 9, 9};
  p.SetLighting(false, other, 1.0f, false, l, 1);
  EXPECT_FALSE(p.flags & Flags::LIGHTING);
  EXPECT_EQ(p.lights.count, 2);
  EXPECT_EQ(p.ambient[0], 0.1f);
  EXPECT_EQ(p.extinctionDivisor, 4.0f);
  EXPECT_EQ(p.options & 1u, 1u);

  const float colour[3] = {0.5f, 0.6f, 0.7f};
  p.SetDiffuse(colour, new float[3]{1, 2, 3});
  EXPECT_EQ(p.options & 2u, 2u);
  EXPECT_EQ(p.diffuse[1], 0.6f);
  p.SetDiffuse(colour, nullptr);
  EXPECT_EQ(p.options & 2u, 0u);
  EXPECT_EQ(p.rgbGrid, nullptr);

  const float bg[3] = {0.25f, 0.5f, 0.75f};
  // Set to 7 first, so that the 0 below shows the call itself clears the fourth component.
  p.background[3] = 7;
  p.SetRenderSettings(0.3f, bg, -2.0f, 0, 2.2f);
  EXPECT_EQ(p.step, 0.3f);
  EXPECT_EQ(p.background[2], 0.75f);
  EXPECT_EQ(p.background[3], 0.0f);
  EXPECT_EQ(p.opacityScale, -2.0f);
  EXPECT_EQ(p.jitter, 0);
  for (float g : p.inverseGamma) EXPECT_FLOAT_EQ(g, 1.0f / 2.2f);
  p.SetRenderSettings(0.3f, nullptr, -2.0f, 0, 1.0f);
  EXPECT_EQ(p.background[0], 0.25f) << "no background given: kept";

  // In these rows channels 1, 3 and 10 are emissive and 0 and 5 are not, while mode 1 gives
  // FIREFULLALPHA, mode 2 FIREOWNALPHA and modes 0 and 3 neither.
  const struct {
    int channel, mode;
    bool emissive, full, own;
  } modes[] = {{0, 1, false, true, false},
               {5, 2, false, false, true},
               {1, 0, true, false, false},
               {10, 2, true, false, true},
               {3, 3, true, false, false}};
  for (const auto& m : modes) {
    // The flags start afresh in each row with two bits that are not the setter's; they must come
    // out as they went in.
    p.flags = Flags::PERSPECTIVE | Flags::ILLUMMAP;
    p.SetEmissionMode(m.channel, m.mode);
    EXPECT_EQ((p.flags & Flags::EMISSIVE) != 0, m.emissive) << m.channel;
    EXPECT_EQ((p.flags & Flags::FIREFULLALPHA) != 0, m.full) << m.mode;
    EXPECT_EQ((p.flags & Flags::FIREOWNALPHA) != 0, m.own) << m.mode;
    EXPECT_EQ(p.flags & (Flags::PERSPECTIVE | Flags::ILLUMMAP), Flags::PERSPECTIVE | Flags::ILLUMMAP);
  }
}

TEST(PreviewBase, ReducedResolutionAndTransform) {
  TorvinPreviewRendererBase p;
  const int res[3] = {10, 7, 1};
  const float tm[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 5.0f, 6.995f, -3.0f};
  int out[3];
  float outTm[12];
  p.ReduceResolution(res, tm, 2, false, out, outTm);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(out[1], 3);
  EXPECT_EQ(out[2], 1) << "never below one cell";
  EXPECT_EQ(p.reduction, 2.0f);
  // Translation lowered by trunc(t + 0.01) mod factor, then every row's
  // component k scaled by 1 / factor.
  // z: one cell at most, still scaled; trunc(-2.99) = -2 leaves -3 whole.
  const float want[12] = {0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f, 4, 4.5f, 2.0f, (6.995f - 1) / 2, -1.5f};
  for (int i = 0; i < 12; i++) EXPECT_FLOAT_EQ(outTm[i], want[i]) << i;
  // With the flag set, component k is divided by the cells the reduced grid covers, reduced size
  // times factor: 5 * 2 = 10, 3 * 2 = 6 and 1 * 2 = 2.
  p.ReduceResolution(res, tm, 2, true, out, outTm);
  EXPECT_FLOAT_EQ(outTm[0], 1.0f / 10);
  EXPECT_FLOAT_EQ(outTm[1], 2.0f / 6);
  EXPECT_FLOAT_EQ(outTm[2], 3.0f / 2);
  p.ReduceResolution(res, tm, 0, false, out, outTm);
  EXPECT_EQ(out[0], 10) << "a factor below one is one";
}

TEST(PreviewBase, TheChangeStampFollowsWhatTheLightMapDependsOn) {
  TorvinPreviewRendererBase p;
  const std::int64_t empty = p.GetChangeStamp();
  EXPECT_EQ(empty, 0);
  PrvLightProps l;
  l.dir[0] = 1;
  p.SetLighting(true, nullptr, 1, false, &l, 1);
  const std::int64_t one = p.GetChangeStamp();
  // The stamp adds up bit patterns of floats, read as integers and weighted by where they stand. A
  // zero float has pattern 0 and adds nothing, so the 1.0f in dir[0] shows its weight 61500 here,
  // and in dir[1] it shows 76875.
  std::int32_t w;
  const float f1 = 1.0f;
  std::memcpy(&w, &f1, 4);
  EXPECT_EQ(one, std::int64_t(w) * 61500);
  l.dir[0] = 0;
  l.dir[1] = 1;
  p.SetLighting(true, nullptr, 1, false, &l, 1);
  EXPECT_EQ(p.GetChangeStamp(), std::int64_t(w) * 76875);
  p.opacityScale = 1.0f;
  EXPECT_EQ(p.GetChangeStamp(), std::int64_t(w) * (76875 + 43605));
  p.options = 2;
  EXPECT_EQ(p.GetChangeStamp(), std::int64_t(w) * (76875 + 43605) + 2);
  p.step = 9;  // not part of it
  EXPECT_EQ(p.GetChangeStamp(), std::int64_t(w) * (76875 + 43605) + 2);
}

// A grid, its optical table and a base set up for one light.
struct Transport {
  Transport(int rx, int ry, int rz, KUtils::ThreadManager* pool = nullptr)
      : res{rx, ry, rz}, density(size_t(rx) * ry * rz, 0.0f), base(pool) {
    table.resize(kOpticalTableSize);
    // Each entry is negative, from -0.05 at index 0 to just above -2.05, and serves as an exponent
    // for fastExp. The first is not 0, so that empty cells dim the light measurably.
    for (int i = 0; i < kOpticalTableSize; i++) table[i] = -0.05f - 2.0f * float(i) / kOpticalTableSize;
    out.assign(density.size() * 3, 0.0f);
    base.reduction = 1;
  }
  void light(float dx, float dy, float dz, bool scatter = false) {
    PrvLightProps l;
    l.color[0] = 1;
    l.color[1] = 0.5f;
    l.color[2] = 2;
    l.dir[0] = dx;
    l.dir[1] = dy;
    l.dir[2] = dz;
    const float amb[3] = {0, 0, 0};
    base.SetLighting(true, amb, 1.0f, scatter, &l, 1);
  }
  void run() {
    out.assign(density.size() * 3, 0.0f);
    base.CalcLightMap(res, density.data(), table.data(), out.data());
  }
  float at(int x, int y, int z, int ch) const {
    // x runs fastest, then y, then z, with the three channels of a cell side by side.
    return out[(size_t(x) + size_t(res[0]) * (y + size_t(res[1]) * z)) * 3 + ch];
  }
  int res[3];
  std::vector<float> density, table, out;
  TorvinPreviewRendererBase base;
};

TEST(LightTransport, LightingOffGivesZerosWhateverTheLights) {
  Transport t(3, 3, 3);
  t.light(1, 0, 0);
  t.base.SetLighting(false, nullptr, 1, false, nullptr, 0);
  // Filled with 5 and not sent through run, which would clear it: the zeros must come from
  // CalcLightMap.
  std::fill(t.out.begin(), t.out.end(), 5.0f);
  t.base.CalcLightMap(t.res, t.density.data(), t.table.data(), t.out.data());
  for (float v : t.out) ASSERT_EQ(v, 0.0f);
  t.base.CalcLightMap(t.res, t.density.data(), t.table.data(), nullptr);  // no output: nothing
}

TEST(LightTransport, ALightWithoutADirectionAddsNothing) {
  Transport t(2, 2, 2);
  const float d[3] = {0.5f, 0.5f, 0.5f};
  t.base.SetDiffuse(d, nullptr);
  t.light(1e-7f, -1e-7f, 5e-7f);
  const float amb[3] = {0.2f, 0.4f, 0.6f};
  // Copied out first, because the next call sets the very lights this one is read from. That call
  // is needed for the ambient, which light leaves at 0.
  PrvLightProps l = t.base.lights[0];
  t.base.SetLighting(true, amb, 1.0f, false, &l, 1);
  t.run();
  for (size_t c = 0; c < t.density.size(); c++)
    for (int ch = 0; ch < 3; ch++) EXPECT_FLOAT_EQ(t.out[c * 3 + ch], amb[ch] * 0.5f) << "ambient times diffuse only";
}

TEST(LightTransport, SlicesAreVisitedFromTheLightsSide) {
  for (int sign : {1, -1}) {
    Transport t(5, 1, 1);
    std::fill(t.density.begin(), t.density.end(), 0.5f);
    const float d[3] = {1, 1, 1};
    t.base.SetDiffuse(d, nullptr);
    t.light(float(sign) * 2.0f, 0, 0);
    t.run();
    // The direction points towards the light: with +x the walk starts at x = 4 and goes down, with
    // -x it starts at 0 and goes up.
    const int first = sign > 0 ? 4 : 0, step = sign > 0 ? -1 : 1;
    // The first visited slice is lit unattenuated: fastExp(0) is exactly 1.
    EXPECT_EQ(t.at(first, 0, 0, 0), 1.0f) << sign;
    EXPECT_EQ(t.at(first, 0, 0, 2), 2.0f) << sign;
    // Each later slice through one more cell: O = table at 4000 with m = 1.
    const float O = t.table[4000];
    float path = 0;
    for (int k = 1; k < 5; k++) {
      path += O;
      EXPECT_FLOAT_EQ(t.at(first + step * k, 0, 0, 1), fastExp(path) * 0.5f) << sign << " " << k;
    }
  }
}

TEST(LightTransport, ScatteringWithWhiteDiffuseUsesTheClampedColour) {
  Transport t(2, 1, 1);
  t.density = {0.25f, 0.25f};
  const float d[3] = {1.0f, 0.5f, 0.0f};
  t.base.SetDiffuse(d, nullptr);
  t.light(1, 0, 0, true);
  t.run();
  const float tau = -t.table[2000];
  // Channel 0: diffuse 1, clamped to 0.999.
  EXPECT_FLOAT_EQ(t.at(0, 0, 0, 0), (1.0f + 0.999f) / (1.0f + tau) * 1.0f * 1.0f);
  // Channel 1: the exponential branch.
  const float w = 0.5f * tau;
  EXPECT_FLOAT_EQ(t.at(0, 0, 0, 1), 1.5f * 0.5f / (fastExp(w) - 0.5f) * 0.5f * 0.5f);
  // Channel 2: diffuse 0 multiplies everything away.
  EXPECT_EQ(t.at(0, 0, 0, 2), 0.0f);
  // The lit side: tau 0 gives A = 1.
  EXPECT_FLOAT_EQ(t.at(1, 0, 0, 0), 1.0f);
  // Fully absorbed once (1 - D) tau reaches 12.
  Transport deep(2, 1, 1);
  // With tau at 100, (1 - D) tau is 50 and so past the limit of 12.
  deep.table.assign(kOpticalTableSize, -100.0f);
  const float half[3] = {0.5f, 0.5f, 0.5f};
  deep.base.SetDiffuse(half, nullptr);
  deep.light(1, 0, 0, true);
  deep.run();
  EXPECT_EQ(deep.at(0, 0, 0, 0), 0.0f);
  for (float v : deep.out) EXPECT_GE(v, 0.0f) << "no negative light";
}

TEST(LightTransport, AnEmptyCellAddsTheTablesFirstEntryTimesTheMultiplier) {
  const float d[3] = {1, 1, 1};
  Transport x(2, 1, 1);
  x.base.SetDiffuse(d, nullptr);
  x.base.reduction = 2;
  x.light(4, 0, 0);
  // Must follow light, which sets the divisor to 1 through SetLighting.
  x.base.extinctionDivisor = 4;
  x.run();
  // m = h * reduction / divisor = 1 * 2 / 4.
  EXPECT_FLOAT_EQ(x.at(0, 0, 0, 0), fastExp(x.table[0] * 0.5f));
  // An oblique light: h = |dir| / |dir[b]| scales the path.
  Transport o(2, 1, 1);
  o.base.SetDiffuse(d, nullptr);
  o.light(4, 3, 0);  // h = 5 / 4; dir[v] = 0.75 off a one-row slice reads zeros past it
  o.run();
  // The length of (4, 3, 0) is 5, which gives h = 1.25, so P = -0.05 * 1.25 * 0.25 = -0.015625.
  const float P = o.table[0] * 1.25f * 0.25f;  // bilinear: (1 - 0.75) of the cell in the row
  EXPECT_FLOAT_EQ(o.at(0, 0, 0, 0), fastExp(P));
}

TEST(LightTransport, TheRgbGridReplacesTheDiffuseColourPerCell) {
  Transport t(2, 1, 1);
  const float d[3] = {0.5f, 0.5f, 0.5f};
  // Three floats a cell: (1, 0, 0) for x = 0 and (0, 0, 3) for x = 1. The 3 is above 1 and comes
  // through unclamped.
  t.base.SetDiffuse(d, new float[6]{1, 0, 0, 0, 0, 3});
  const float amb[3] = {1, 1, 1};
  PrvLightProps none;
  // One default light is passed because a count of 0 would turn LIGHTING off and give zeros; it
  // adds nothing itself, so ambient times grid remains.
  t.base.SetLighting(true, amb, 1, false, &none, 1);
  t.run();
  const float want[6] = {1, 0, 0, 0, 0, 3};
  for (int i = 0; i < 6; i++) EXPECT_FLOAT_EQ(t.out[i], want[i]) << i;
}

TEST(LightTransport, OneAndSixteenThreadsGiveTheSameGrid) {
  KUtils::ThreadManager* pool = KUtils::newThreadManager();
  ASSERT_NE(pool, nullptr);
  std::vector<float> grids[2];
  const int counts[2] = {1, 16};
  for (int k = 0; k < 2; k++) {
    auto* t = new Transport(19, 23, 17, pool);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (float& v : t->density) v = u(rng) < 0.3f ? 0.0f : u(rng);
    const float d[3] = {0.7f, 0.995f, 0.2f};
    t->base.SetDiffuse(d, nullptr);
    PrvLightProps l[2];
    l[0].color[0] = l[0].color[1] = l[0].color[2] = 1;
    l[0].dir[0] = 0.3f;
    l[0].dir[1] = -0.8f;
    l[0].dir[2] = 0.45f;
    l[1].color[2] = 2;
    l[1].dir[2] = -1;
    t->base.SetLighting(true, d, 1.5f, true, l, 2);
    t->base.transportThreads = counts[k];
    t->run();
    Transport* owned = t;
    // The grid is copied out before the delete, and the Transport goes before the pool that its
    // base was given.
    grids[k] = owned->out;
    for (float v : grids[k]) ASSERT_TRUE(std::isfinite(v) && v >= 0.0f);
    delete owned;
  }
  // No tolerance: how the rows are shared among threads may not change a single value.
  EXPECT_EQ(grids[0], grids[1]);
  // Another loop over the rows (here the rows in reverse) gives them too.
  {
    Transport t(19, 23, 17);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (float& v : t.density) v = u(rng) < 0.3f ? 0.0f : u(rng);
    const float d[3] = {0.7f, 0.995f, 0.2f};
    t.base.SetDiffuse(d, nullptr);
    PrvLightProps l[2];
    l[0].color[0] = l[0].color[1] = l[0].color[2] = 1;
    l[0].dir[0] = 0.3f;
    l[0].dir[1] = -0.8f;
    l[0].dir[2] = 0.45f;
    l[1].color[2] = 2;
    l[1].dir[2] = -1;
    t.base.SetLighting(true, d, 1.5f, true, l, 2);
    int calls = 0;
    t.out.assign(t.density.size() * 3, 0.0f);
    // A caller's loop gets its own data pointer, the row count, a context and the row function,
    // and calls row(context, r) once for each r below rows. The reverse walk shows that the order
    // is free, so rows of one slice may not depend on each other.
    t.base.CalcLightMap(
        t.res, t.density.data(), t.table.data(), t.out.data(),
        [](void* data, int rows, void* context, TorvinPreviewRendererBase::RowFunction row) {
          ++*static_cast<int*>(data);
          for (int r = rows - 1; r >= 0; r--) row(context, r);
        },
        &calls);
    EXPECT_EQ(t.out, grids[0]);
    // The largest component picks the axis: -0.8 along y gives 23 slices for the first light, -1
    // along z gives 17 for the second.
    EXPECT_EQ(calls, 23 + 17) << "one call a slice of each light (along y, then z)";
    EXPECT_EQ(t.base.transportJob, nullptr) << "no pool jobs made for another loop";
  }
  KUtils::deleteThreadManager(pool);
}

}  // namespace
}  // namespace TorvinPreview
