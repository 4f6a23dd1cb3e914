#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "bptcore/sampling.h"
#include "bptcore/scene.h"

using namespace bpt;

namespace {

constexpr double kPi = 3.14159265358979;

// Chi-square of directions against a density over bins of cos theta about
// axis (in [-1, 1]) and of phi; the expected count of a bin is the density
// integrated over it numerically.
double chiSquare(const std::function<Vec3(float, float, float, float)>& sample,
                 const std::function<double(double)>& densityOfCos, Vec3 axis, int n, int& dof) {
  const int nc = 16, np = 12;
  std::vector<double> observed(nc * np, 0.0);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  Vec3 t = std::fabs(axis.x) > 0.5f ? normalize(cross(axis, Vec3(0, 1, 0))) : normalize(cross(axis, Vec3(1, 0, 0)));
  Vec3 b = cross(axis, t);
  for (int i = 0; i < n; ++i) {
    Vec3 d = sample(u(rng), u(rng), u(rng), u(rng));
    double c = std::clamp(double(dot(d, axis)), -1.0, 1.0);
    double phi = std::atan2(double(dot(d, b)), double(dot(d, t))) + kPi;
    int ic = std::min(nc - 1, int((c + 1.0) * 0.5 * nc));
    int ip = std::min(np - 1, int(phi / (2 * kPi) * np));
    observed[std::size_t(ic * np + ip)] += 1;
  }
  double chi = 0;
  dof = -1;
  for (int ic = 0; ic < nc; ++ic) {
    double lo = -1.0 + 2.0 * ic / nc, hi = lo + 2.0 / nc, mass = 0;
    for (int k = 0; k < 64; ++k) mass += densityOfCos(lo + (hi - lo) * (k + 0.5) / 64) * (hi - lo) / 64;
    double expected = n * mass * (2 * kPi / np);
    for (int ip = 0; ip < np; ++ip) {
      double o = observed[std::size_t(ic * np + ip)];
      if (expected < 5) {
        EXPECT_LE(o, 5 + 5 * expected) << "samples where the density is (nearly) 0";
        continue;
      }
      chi += (o - expected) * (o - expected) / expected;
      ++dof;
    }
  }
  return chi;
}

// The chi-square value that a correct sampler exceeds with probability
// about 1e-4 (Wilson-Hilferty).
double limit(int dof) {
  double k = dof, z = 3.72;
  return k * std::pow(1 - 2 / (9 * k) + z * std::sqrt(2 / (9 * k)), 3);
}

}  // namespace

TEST(BptSampling, DirectionsFollowTheirDensities) {
  Scene s;
  s.addAreaLight(Vec3(0, 0, 0), Vec3(0.3f, 0.1f, 0), Vec3(0, 0.2f, 0.5f), Vec3(1, 1, 1));
  s.addPointLight(Vec3(1, 2, 3), Vec3(1, 1, 1));
  s.addEnvironment(Vec3(1, 1, 1));
  s.addSphere(Vec3(0, 0, 0), 1.0f, s.addMaterial(Material{}));
  s.prepare();
  Vec3 areaNormal = normalize(cross(s.lights[0].e1, s.lights[0].e2));
  auto cosine = [](double c) { return c > 0 ? c / kPi : 0.0; };
  auto uniform = [](double) { return 1.0 / (4 * kPi); };
  struct Case {
    const char* what;
    std::function<Vec3(float, float, float, float)> sample;
    std::function<double(double)> density;
    Vec3 axis;
  } cases[] = {
      {"cosine about +z", [](float a, float b, float, float) { return cosineAbout(Vec3(0, 0, 1), a, b); }, cosine,
       Vec3(0, 0, 1)},
      {"cosine about a slanted normal",
       [](float a, float b, float, float) { return cosineAbout(normalize(Vec3(0.9f, -0.3f, 0.1f)), a, b); }, cosine,
       normalize(Vec3(0.9f, -0.3f, 0.1f))},
      {"cosine about -y", [](float a, float b, float, float) { return cosineAbout(Vec3(0, -1, 0), a, b); }, cosine,
       Vec3(0, -1, 0)},
      {"uniform sphere", [](float a, float b, float, float) { return uniformSphere(a, b); }, uniform, Vec3(0, 0, 1)},
      {"area light emission",
       [&](float a, float b, float c, float d) {
         Emission e;
         float u[4] = {a, b, c, d};
         EXPECT_TRUE(s.sampleEmission(0, u, e));
         EXPECT_NEAR(e.directionPdf, std::max(0.0f, dot(e.direction, areaNormal)) / 3.1415927f, 1e-5f);
         return e.direction;
       },
       cosine, areaNormal},
      {"point light emission",
       [&](float a, float b, float c, float d) {
         Emission e;
         float u[4] = {a, b, c, d};
         EXPECT_TRUE(s.sampleEmission(1, u, e));
         return e.direction;
       },
       uniform, Vec3(0, 1, 0)},
      {"environment emission",
       [&](float a, float b, float c, float d) {
         Emission e;
         float u[4] = {a, b, c, d};
         EXPECT_TRUE(s.sampleEmission(2, u, e));
         // It starts outside the scene's bounds, heading in.
         EXPECT_GE(length(e.position - s.boundsCentre), s.boundsRadius * 0.999f);
         return e.direction;
       },
       uniform, Vec3(1, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int dof;
    double chi = chiSquare(c.sample, c.density, c.axis, 200000, dof);
    EXPECT_LT(chi, limit(dof)) << dof;
  }
}

TEST(BptSampling, DirectSamplesAgreeWithTheirDensities) {
  Scene s;
  s.addAreaLight(Vec3(-0.5f, 2, -0.5f), Vec3(1, 0, 0), Vec3(0, 0, 1), Vec3(3, 3, 3));  // faces down
  s.prepare();
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  Vec3 p(0.2f, 0, 0.1f);
  double estimate = 0;
  int n = 100000;
  for (int i = 0; i < n; ++i) {
    float uu[2] = {u(rng), u(rng)};
    Scene::DirectSample d;
    ASSERT_TRUE(s.sampleDirect(0, p, uu, d));
    EXPECT_NEAR(s.directPdf(0, p, d.position, d.normal), 1.0f, 1e-6f);  // 1 / area
    float a, w;
    s.emissionPdfs(0, d.position, -d.dir, a, w);
    EXPECT_NEAR(w, d.emissionPdfW, 1e-5f);
    // The solid angle the light covers, by direct sampling.
    estimate += 1.0 / d.directPdfW;
  }
  // Solid angle of a unit square 2 above, centred near the point: about
  // A cos / d^2 integrated; checked against a fine quadrature.
  double omega = 0;
  const int m = 400;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) {
      Vec3 q(-0.5f + (i + 0.5f) / m, 2, -0.5f + (j + 0.5f) / m);
      Vec3 d = q - p;
      double r2 = dot(d, d);
      omega += (1.0 / (m * m)) * (d.y / std::sqrt(r2)) / r2;
    }
  EXPECT_NEAR(estimate / n, omega, 0.01 * omega);
}
