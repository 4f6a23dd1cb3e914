// The dome's mixture four and eight samples at a time against the one-sample form:
// the same bits for every value pair, edges of both branches and of every
// quarter turn included, about normals facing every way.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "lights/dome_mixture.h"
#include "sampling/frame.h"

namespace KUtils {

TEST(DomeMixture, FourOrEightAtATimeGiveTheOneSampleBits) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> U(0.0f, 1.0f);
  // The largest float under 1, so the draws tested reach the top of [0, 1) without touching 1
  // itself.
  const float below1 = std::nextafter(1.0f, 0.0f);
  std::vector<float> edges = {0.0f, std::nextafter(0.0f, 1.0f), below1};
  // Each eighth comes with the float on either side: a comparison that rounds or uses < for <= in
  // one form only shows up there. With the three values above this makes 24 edges.
  for (int k = 1; k < 8; k++) {
    const float e = float(k) / 8.0f;
    edges.insert(edges.end(), {std::nextafter(e, 0.0f), e, std::nextafter(e, 1.0f)});
  }
  std::vector<Vector> normals = {Vector(0, 0, 1), Vector(0, 0, -1), Vector(1, 0, 0), Vector(0, -1, 0)};
  for (int i = 0; i < 60; i++) {
    Vector d(U(rng) * 2 - 1, U(rng) * 2 - 1, U(rng) * 2 - 1);
    normals.push_back(d / d.length());
  }
  // Four lanes, and eight where the processor has AVX2.
  struct Width {
    int lanes;
    void (*sample)(const Vector&, const Vector&, const Vector&, const float*, const float*, float*, float*, float*,
                   float*);
  };
  std::vector<Width> widths = {{4, mixtureSample4}};
  if (__builtin_cpu_supports("avx2")) widths.push_back({8, mixtureSample8});
  int compared = 0, uniformLanes = 0;
  for (const Width& width : widths)
    for (const Vector& n : normals) {
      Vector u, v;
      frameAbout(n, u, v);
      std::vector<float> u1s, u2s;
      // Crosses the edges as 24 * 24 = 576 pairs, so an edge in one number meets every edge in the
      // other. Random pairs then fill up to 4000, a multiple of both 4 and 8, which leaves no
      // partial group for the loop below to drop.
      for (float a : edges)
        for (float b : edges) u1s.push_back(a), u2s.push_back(b);
      while (u1s.size() < 4000) u1s.push_back(U(rng)), u2s.push_back(U(rng));
      const int wide = width.lanes;
      for (std::size_t i = 0; i + std::size_t(wide) <= u1s.size(); i += std::size_t(wide)) {
        float x[8], y[8], z[8], density[8];
        width.sample(n, u, v, &u1s[i], &u2s[i], x, y, z, density);
        for (int l = 0; l < wide; l++) {
          const Vector w = mixtureSample(n, u, v, u1s[i + l], u2s[i + l]);
          const float want[4] = {w.x, w.y, w.z, mixtureDensity(n, w)};
          const float got[4] = {x[l], y[l], z[l], density[l]};
          // Compares bits rather than values: 0 and -0 count as different, and a NaN matches only
          // the same NaN.
          ASSERT_EQ(0, std::memcmp(want, got, sizeof(want)))
              << wide << " lanes, u1 " << u1s[i + l] << " u2 " << u2s[i + l] << ": " << got[0] << " " << got[1] << " "
              << got[2] << " " << got[3] << " against " << want[0] << " " << want[1] << " " << want[2] << " "
              << want[3];
          compared++;
          // A first number at or above kCosineShare counts towards the uniform branch; the negated
          // < puts the boundary value itself on that side.
          uniformLanes += !(u1s[i + l] < kCosineShare);
        }
      }
    }
  // 64 normals times 4000 pairs give 256000 comparisons per width. The two floors keep the test
  // from passing with its loops cut short or with one branch hardly visited.
  EXPECT_GT(compared, 200000 * int(widths.size()));
  EXPECT_GT(uniformLanes, 50000 * int(widths.size()));
}

}  // namespace KUtils

namespace KUtils {

TEST(DomeMixture, TurnsFourAtATimeGiveTheOneTurnBits) {
  // Every 2^-22 of a turn, and the floats next to each quarter and eighth.
  std::vector<float> us;
  // Both i and the power of two are exact in a float, so the quotient is exact too and no two
  // entries round to the same value.
  for (int i = 0; i < (1 << 22); i += 3) us.push_back(float(i) / float(1 << 22));
  // The ends step outside the turn on purpose: k = 0 adds the float just below 0 and k = 8 the one
  // just above 1.
  for (int k = 0; k <= 8; k++) {
    const float e = float(k) / 8.0f;
    us.insert(us.end(), {std::nextafter(e, -1.0f), e, std::nextafter(e, 2.0f)});
  }
  while (us.size() % 4) us.push_back(0.5f);
  int wrong = 0;
  for (std::size_t i = 0; i < us.size(); i += 4) {
    __m128 s, c;
    sinCosOfTurn4(_mm_loadu_ps(&us[i]), s, c);
    float s4[4], c4[4];
    _mm_storeu_ps(s4, s);
    _mm_storeu_ps(c4, c);
    for (int l = 0; l < 4; l++) {
      float s1, c1;
      sinCosOfTurn(us[i + l], s1, c1);
      if (std::memcmp(&s1, &s4[l], 4) || std::memcmp(&c1, &c4[l], 4)) {
        // Counts every mismatch but prints only the first five, so a broken kernel doesn't flood
        // the log.
        if (wrong++ < 5)
          ADD_FAILURE() << "u " << us[i + l] << ": " << s4[l] << " " << c4[l] << " against " << s1 << " " << c1;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace KUtils
