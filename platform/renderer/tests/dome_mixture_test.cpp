// The dome's mixture four samples at a time against the one-sample form:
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

TEST(DomeMixture, FourAtATimeGiveTheOneSampleBits) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> U(0.0f, 1.0f);
  const float below1 = std::nextafter(1.0f, 0.0f);
  std::vector<float> edges = {0.0f, std::nextafter(0.0f, 1.0f), below1};
  for (int k = 1; k < 8; k++) {
    const float e = float(k) / 8.0f;
    edges.insert(edges.end(), {std::nextafter(e, 0.0f), e, std::nextafter(e, 1.0f)});
  }
  std::vector<Vector> normals = {Vector(0, 0, 1), Vector(0, 0, -1), Vector(1, 0, 0), Vector(0, -1, 0)};
  for (int i = 0; i < 60; i++) {
    Vector d(U(rng) * 2 - 1, U(rng) * 2 - 1, U(rng) * 2 - 1);
    normals.push_back(d / d.length());
  }
  int compared = 0, uniformLanes = 0;
  for (const Vector& n : normals) {
    Vector u, v;
    frameAbout(n, u, v);
    std::vector<float> u1s, u2s;
    for (float a : edges)
      for (float b : edges) u1s.push_back(a), u2s.push_back(b);
    while (u1s.size() < 4000) u1s.push_back(U(rng)), u2s.push_back(U(rng));
    for (std::size_t i = 0; i + 4 <= u1s.size(); i += 4) {
      float x[4], y[4], z[4], density[4];
      mixtureSample4(n, u, v, &u1s[i], &u2s[i], x, y, z, density);
      for (int l = 0; l < 4; l++) {
        const Vector w = mixtureSample(n, u, v, u1s[i + l], u2s[i + l]);
        const float want[4] = {w.x, w.y, w.z, mixtureDensity(n, w)};
        const float got[4] = {x[l], y[l], z[l], density[l]};
        ASSERT_EQ(0, std::memcmp(want, got, sizeof(want)))
            << "u1 " << u1s[i + l] << " u2 " << u2s[i + l] << ": " << got[0] << " " << got[1] << " " << got[2] << " "
            << got[3] << " against " << want[0] << " " << want[1] << " " << want[2] << " " << want[3];
        compared++;
        uniformLanes += !(u1s[i + l] < kCosineShare);
      }
    }
  }
  EXPECT_GT(compared, 200000);
  EXPECT_GT(uniformLanes, 50000);
}

}  // namespace KUtils
