// Noise: the tables, the value at lattice points, the vector forms and the
// four-component blend, periodicity, range and continuity over the whole
// domain, and the instructions that run it.
#include <cmath>
#include <random>
#include <set>

#include "globals.h"
#include "glvm/noise.h"

using namespace glvmfix;

namespace {

float noise(std::initializer_list<float> v) { return glvmNoise1(std::data(v), int(v.size())); }

}  // namespace

TEST(GlvmNoise, TablesHoldAPermutationAndUnitGradients) {
  ASSERT_EQ(glvmInitialize(), 0);
  ASSERT_EQ(glvmInitialize(), 0);  // a second call adds nothing
  const NoiseTables& t = noiseTables();
  ASSERT_EQ(t.permutation.size(), 256u);
  ASSERT_EQ(t.gradients.size(), 256u);
  std::set<int> seen(t.permutation.begin(), t.permutation.end());
  EXPECT_EQ(seen.size(), 256u);
  EXPECT_EQ(*seen.begin(), 0);
  EXPECT_EQ(*seen.rbegin(), 255);
  EXPECT_EQ(t.permutation[0], 160);
  EXPECT_EQ(t.permutation[15], 169);
  EXPECT_EQ(t.permutation[68], 0);
  EXPECT_EQ(t.permutation[255], 128);
  const float first[8][3] = {{-0.215150f, -0.946627f, -0.240017f}, {-0.779977f, -0.409386f, -0.473328f},
                             {0.498366f, -0.800667f, 0.332512f},   {0.311809f, 0.601349f, -0.735632f},
                             {-0.642835f, 0.593137f, 0.484718f},   {0.090194f, 0.471628f, -0.877173f},
                             {0.003139f, 0.780401f, 0.625272f},    {-0.839849f, 0.163792f, -0.517519f}};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(t.gradients[i].x, first[i][0]) << i;
    EXPECT_EQ(t.gradients[i].y, first[i][1]) << i;
    EXPECT_EQ(t.gradients[i].z, first[i][2]) << i;
  }
  std::set<std::tuple<float, float, float>> distinct;
  for (int i = 0; i < 256; ++i) {
    const auto& g = t.gradients[i];
    const double len = std::sqrt(double(g.x) * g.x + double(g.y) * g.y + double(g.z) * g.z);
    EXPECT_NEAR(len, 1.0, 1e-6) << i;
    for (float c : {g.x, g.y, g.z}) EXPECT_NEAR(c * 1e6, std::round(c * 1e6), 0.05) << "six decimals, entry " << i;
    distinct.insert({g.x, g.y, g.z});
  }
  EXPECT_EQ(distinct.size(), 256u);
  // The directions cover the sphere: their mean is near the centre.
  double mx = 0, my = 0, mz = 0;
  for (const auto& g : t.gradients) mx += g.x, my += g.y, mz += g.z;
  EXPECT_LT(std::sqrt(mx * mx + my * my + mz * mz) / 256, 0.05);
}

TEST(GlvmNoise, IntegerArgumentsGiveTheRemapOfZero) {
  const float expected = -2.0265579e-6f;
  const std::vector<std::vector<float>> points = {
      {0}, {3}, {-7}, {1, 2}, {-4, 9}, {0, 0, 0}, {5, -3, 12}, {-100, 255, 256}, {1, 2, 3, 4}, {-1, 0, 7, -2}};
  for (const auto& p : points) {
    SCOPED_TRACE(p.size());
    EXPECT_EQ(glvmNoise1(p.data(), int(p.size())), expected);
  }
  const NoiseTables& t = noiseTables();
  EXPECT_EQ(gradientNoise3(t, noiseSettings(), 3, -2, 17), 0.0);
}

TEST(GlvmNoise, VectorFormsAndLowerDimensionsAgreeWithNoise1) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-300, 300);
  for (int i = 0; i < 500; ++i) {
    const float v[4] = {u(rng), u(rng), u(rng), u(rng)};
    for (int n = 1; n <= 4; ++n) {
      const float s = glvmNoise1(v, n);
      float out[4] = {9, 9, 9, 9};
      glvmNoise2(v, n, out);
      EXPECT_EQ(out[0], s);
      EXPECT_EQ(out[1], s);
      EXPECT_EQ(out[2], 9.0f);
      glvmNoise3(v, n, out);
      EXPECT_EQ(out[2], s);
      EXPECT_EQ(out[3], 9.0f);
      glvmNoise4(v, n, out);
      for (float o : out) EXPECT_EQ(o, s);
    }
    EXPECT_EQ(noise({v[0]}), noise({v[0], 0, 0}));
    EXPECT_EQ(noise({v[0], v[1]}), noise({v[0], v[1], 0}));
    // An integer w is the three-dimensional value at the shifted point; a
    // half-integer one the average of the two slices.
    const float k = std::floor(v[3]);
    EXPECT_EQ(noise({v[0], v[1], v[2], k}), noise({9 * k + v[0], 17 * k + v[1], 51 * k + v[2]}));
    const float a = noise({9 * k + v[0], 17 * k + v[1], 51 * k + v[2]});
    const float b = noise({9 * (k + 1) + v[0], 17 * (k + 1) + v[1], 51 * (k + 1) + v[2]});
    EXPECT_EQ(noise({v[0], v[1], v[2], k + 0.5f}), 0.5f * a + 0.5f * b);
  }
}

TEST(GlvmNoise, RangePeriodAndContinuityOverTheDomain) {
  std::mt19937 rng(5);
  const float spans[] = {1.0f, 10.0f, 1000.0f, 1.0e6f};
  double sum = 0, sumSq = 0;
  int count = 0;
  float lo = 1, hi = -1;
  for (float span : spans) {
    std::uniform_real_distribution<float> u(-span, span);
    for (int i = 0; i < 20000; ++i) {
      const float p[3] = {u(rng), u(rng), u(rng)};
      const float v = glvmNoise1(p, 3);
      ASSERT_GT(v, -1.0f);
      ASSERT_LT(v, 1.0f);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      sum += v;
      sumSq += double(v) * v;
      ++count;
    }
  }
  // Not a constant: it spreads well into both halves, centred near 0.
  EXPECT_LT(lo, -0.3f);
  EXPECT_GT(hi, 0.3f);
  EXPECT_NEAR(sum / count, 0.0, 0.02);
  EXPECT_GT(sumSq / count, 0.005);

  std::uniform_real_distribution<float> near(-20, 20);
  for (int i = 0; i < 2000; ++i) {
    const float p[3] = {near(rng), near(rng), near(rng)};
    // Shifting a coordinate by 256 repeats the value up to float rounding.
    for (int axis = 0; axis < 3; ++axis) {
      float q[3] = {p[0], p[1], p[2]};
      q[axis] += 256.0f;
      EXPECT_NEAR(glvmNoise1(q, 3), glvmNoise1(p, 3), 2e-4f);
    }
    // Continuity: a small step changes the value by at most a bounded
    // slope, also where the step crosses a lattice plane (the points near
    // integers, either side of 0 included).
    const float h = 1e-3f;
    float at[3] = {std::round(p[0]) - h / 2, p[1], p[2]};
    if (i % 2) at[0] = p[0];
    for (int axis = 0; axis < 3; ++axis) {
      float q[3] = {at[0], at[1], at[2]};
      q[axis] += h;
      EXPECT_LT(std::fabs(glvmNoise1(q, 3) - glvmNoise1(at, 3)), 40 * h) << axis;
    }
  }
  for (float x : {-1e-9f, -5e-10f, 0.0f, 5e-10f, -0.5f, -1.0f, -1.0f + 1e-7f}) {
    const float a = noise({x, 0.3f, 0.7f}), b = noise({x + 1e-4f, 0.3f, 0.7f});
    EXPECT_LT(std::fabs(a - b), 40e-4f) << x;
  }
}

TEST(GlvmNoise, OutsideArgumentsStayInsideTheTables) {
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(std::isnan(noise({std::nanf(""), 1, 2})));
  for (float big : {3e9f, -3e9f, 1e30f, -1e37f, inf, -inf}) {
    // A finite coordinate past the int range is a multiple of 256: it lies
    // on the lattice. An infinite one gives a NaN, as a NaN does.
    const float v = noise({big, 0.5f, big});
    if (std::isinf(big)) {
      EXPECT_TRUE(std::isnan(v));
    } else {
      EXPECT_EQ(v, noise({0, 0.5f, 0})) << big;
    }
    const float w = noise({0.5f, 0.5f, 0.5f, big});
    EXPECT_TRUE(std::isnan(w) || (w > -1 && w < 1)) << big;
  }
}

TEST(GlvmNoise, NoiseInstructionsWriteTheirWidth) {
  using namespace KUtils::glvmop;
  const int ops[] = {NOISE1, NOISE2, NOISE3, NOISE4};
  for (int width = 1; width <= 4; ++width)
    for (int k = 1; k <= 4; ++k) {
      SCOPED_TRACE(testing::Message() << width << " " << k);
      const Words arg = fw({0.3f, -1.7f, 12.25f, 2.5f, 77, 78});
      const Probe p = probe({arg}, [&](Assembler& a) { a.op(ops[width - 1], {k}); });
      ASSERT_EQ(p.code, glvmerr::Halted);
      float in[4];
      std::memcpy(in, arg.data(), 16);
      const float v = glvmNoise1(in, k);
      for (int i = 0; i < width; ++i) EXPECT_EQ(p.top[std::size_t(i)], bits(v)) << i;
      for (int i = width; i < 6; ++i) EXPECT_EQ(p.top[std::size_t(i)], arg[std::size_t(i)]) << i;
    }
  for (int k : {0, 5}) {
    const Probe p = probe({fw({1})}, [&](Assembler& a) { a.op(NOISE1, {k}); });
    EXPECT_EQ(p.code, glvmerr::InvalidFunction);
  }
}

TEST(GlvmNoise, TheValueIsTheRemappedAverageOfThreeOctaves) {
  // The output remap as the machine's noise defines it, from its fixed
  // settings (midpoint 0.5, gains 1).
  const auto remap = [](double n) {
    const float r = float(1.0 + double(1.0f * 1.0f) * n) * 0.5f;
    const float m = 1.0f - 0.5f;
    const float w = double(m) + 1e-6 >= double(r) ? 0.5f * r / (1e-6f + m) : 0.5f + (r - m) * 0.5f / (1.000001f - m);
    return (w - 1.0f) + w;
  };
  const NoiseTables& t = noiseTables();
  const NoiseSettings& s = noiseSettings();
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> u(-40, 40);
  for (int i = 0; i < 3000; ++i) {
    const float x = u(rng), y = u(rng), z = u(rng);
    double sum = 0;
    for (double f : {1.0, 2.0, 4.0})
      sum += gradientNoise3(t, s, double(float(x * f)), double(float(y * f)), double(float(z * f)));
    EXPECT_EQ(noise({x, y, z}), remap(sum / 3.0)) << x << " " << y << " " << z;
  }
}

TEST(GlvmNoise, LatticeNoiseIsSmoothAcrossCellFaces) {
  // The quintic fade has zero first and second derivatives at the cell
  // faces: the second difference of one octave is the same on either side
  // of a face (a cubic fade jumps there).
  const NoiseTables& t = noiseTables();
  const NoiseSettings& s = noiseSettings();
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> u(-30, 30);
  const double h = 1.0 / 512;  // exact in float near the faces
  double worst = 0;
  for (int i = 0; i < 500; ++i) {
    const double face = std::round(u(rng)), y = u(rng), z = u(rng);
    const auto f = [&](double x) { return gradientNoise3(t, s, x, y, z); };
    const double left = (f(face - 3 * h) - 2 * f(face - 2 * h) + f(face - h)) / (h * h);
    const double right = (f(face + h) - 2 * f(face + 2 * h) + f(face + 3 * h)) / (h * h);
    worst = std::max(worst, std::fabs(left - right));
  }
  EXPECT_LT(worst, 0.5);
}
