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
  const Vec3 spotAxis = normalize(Vec3(0.2f, -1, 0.3f)), discNormal = normalize(Vec3(-0.4f, 0.1f, 0.9f));
  s.addSpotLight(Vec3(0, 3, 0), spotAxis, Vec3(5, 5, 5), 0.5f, 1.6f);        // 3
  s.addDiscLight(Vec3(0.5f, 0.5f, 2), discNormal, 0.4f, Vec3(1, 1, 1));      // 4
  s.addSpotLight(Vec3(0, 3, 0), Vec3(0, 0, 1), Vec3(1, 1, 1), 6.2f, 6.28f);  // 5: nearly every direction
  s.prepare();
  Vec3 areaNormal = normalize(cross(s.lights[0].e1, s.lights[0].e2));
  auto cosine = [](double c) { return c > 0 ? c / kPi : 0.0; };
  auto uniform = [](double) { return 1.0 / (4 * kPi); };
  const double cosFall = std::cos(0.8);
  auto cone = [&](double c) { return c > cosFall ? 1.0 / (2 * kPi * (1 - cosFall)) : 0.0; };
  const double wideFall = std::cos(3.14);
  auto wide = [&](double c) { return c > wideFall ? 1.0 / (2 * kPi * (1 - wideFall)) : 0.0; };
  auto emitted = [&](int light, float a, float b, float c, float d) {
    Emission e;
    float u[4] = {a, b, c, d};
    EXPECT_TRUE(s.sampleEmission(light, u, e));
    // The densities the strategies ask for afterwards are the sampler's.
    float pa, pw;
    s.emissionPdfs(light, e.position, e.direction, pa, pw);
    EXPECT_NEAR(pw, e.directionPdf, 1e-4f * e.directionPdf);
    EXPECT_NEAR(pa, e.positionPdf, 1e-4f * e.positionPdf);
    return e.direction;
  };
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
      {"spot light emission: uniform within the fall-off cone",
       [&](float a, float b, float c, float d) { return emitted(3, a, b, c, d); }, cone, spotAxis},
      {"a spot of nearly the whole sphere", [&](float a, float b, float c, float d) { return emitted(5, a, b, c, d); },
       wide, Vec3(0, 0, 1)},
      {"disc light emission: cosine about its normal",
       [&](float a, float b, float c, float d) { return emitted(4, a, b, c, d); }, cosine, discNormal},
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

// Where the new lights put their light: the disc's points fill the disc
// evenly, the spot's radiance follows its cone toward any point, the
// distant light's rays are parallel and cover the scene.
TEST(BptSampling, DiscSpotAndDistantLightsPlaceTheirLight) {
  Scene s;
  const Vec3 n = normalize(Vec3(0.3f, 0.2f, -1));
  s.addDiscLight(Vec3(1, 2, 3), n, 0.5f, Vec3(2, 2, 2));
  s.addSpotLight(Vec3(0, 0, 4), Vec3(0, 0, -1), Vec3(8, 8, 8), 0.4f, 1.0f);
  s.addDistantLight(Vec3(0, 0.6f, 0.8f), Vec3(3, 3, 3));
  s.addSphere(Vec3(0, 0, 0), 1.0f, s.addMaterial(Material{}));
  s.prepare();
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  // Disc: every point inside, in its plane, r^2 uniform (mean 1/2 of R^2),
  // and every direct sample's density the disc's area over the cosine.
  double r2 = 0;
  const int n1 = 40000;
  for (int i = 0; i < n1; ++i) {
    float uu[4] = {u(rng), u(rng), u(rng), u(rng)};
    Emission e;
    ASSERT_TRUE(s.sampleEmission(0, uu, e));
    Vec3 d = e.position - Vec3(1, 2, 3);
    ASSERT_NEAR(dot(d, n), 0.0f, 1e-5f);
    ASSERT_LE(length(d), 0.5f * (1 + 1e-5f));
    EXPECT_NEAR(e.positionPdf, 1.0f / (3.1415927f * 0.25f), 1e-4f);
    r2 += dot(d, d) / 0.25;
  }
  EXPECT_NEAR(r2 / n1, 0.5, 0.01);
  // A ray at the disc's emitting side meets it inside its rim, not past
  // it; from behind, and for shadow rays, the disc is not there.
  Hit h;
  EXPECT_TRUE(s.intersect(Vec3(1, 2, 3) + n * 2.0f, -n, 10, h));
  EXPECT_EQ(h.light, 0);
  Vec3 t = normalize(cross(n, Vec3(1, 0, 0)));
  EXPECT_FALSE(s.intersect(Vec3(1, 2, 3) + t * 0.51f + n * 2.0f, -n, 10, h) && h.light == 0);
  EXPECT_TRUE(s.intersect(Vec3(1, 2, 3) + t * 0.49f + n * 2.0f, -n, 10, h));
  EXPECT_FALSE(s.intersect(Vec3(1, 2, 3) - n * 2.0f, n, 10, h) && h.light == 0);
  EXPECT_FALSE(s.occluded(Vec3(1, 2, 3) + n * 2.0f, Vec3(1, 2, 3) - n * 2.0f));
  // Spot: full on its axis, the smooth step between, nothing outside the
  // fall-off cone; direct and emission agree.
  struct Spot {
    const char* what;
    Vec3 p;
    float expected;
  } spots[] = {{"on the axis", Vec3(0, 0, 0), 8.0f},
               {"inside the hot cone", Vec3(std::tan(0.15f) * 4, 0, 0), 8.0f},
               {"outside the fall-off cone", Vec3(std::tan(0.55f) * 4, 0, 0), 0.0f}};
  for (const Spot& c : spots) {
    SCOPED_TRACE(c.what);
    float uu[2] = {0.5f, 0.5f};
    Scene::DirectSample d;
    bool lit = s.sampleDirect(1, c.p, uu, d);
    EXPECT_EQ(lit, c.expected > 0);
    if (lit) {
      EXPECT_NEAR(d.radiance.x, c.expected, 1e-4f);
      EXPECT_NEAR(d.directPdfW, dot(c.p - Vec3(0, 0, 4), c.p - Vec3(0, 0, 4)), 1e-3f);
    }
  }
  float mid = std::tan(0.35f) * 4;  // between half the hot and half the fall-off angle
  Scene::DirectSample dm;
  float uu[2] = {0.5f, 0.5f};
  ASSERT_TRUE(s.sampleDirect(1, Vec3(mid, 0, 0), uu, dm));
  const float k = (std::cos(0.35f) - std::cos(0.5f)) / (std::cos(0.2f) - std::cos(0.5f));
  EXPECT_NEAR(dm.radiance.x, 8.0f * k * k * (3 - 2 * k), 1e-3f);
  // Distant: every emitted ray travels away from the light, starts outside
  // the bounds, and the disc it starts on covers the scene: the flux is
  // the irradiance over the disc's area.
  for (int i = 0; i < 1000; ++i) {
    float ue[4] = {u(rng), u(rng), u(rng), u(rng)};
    Emission e;
    ASSERT_TRUE(s.sampleEmission(2, ue, e));
    ASSERT_NEAR(dot(e.direction, Vec3(0, -0.6f, -0.8f)), 1.0f, 1e-5f);
    ASSERT_NEAR(dot(e.position - s.boundsCentre, e.direction), -s.boundsRadius, 1e-3f * s.boundsRadius);
    EXPECT_NEAR(e.radiance.x / (e.positionPdf * e.directionPdf), 3.0f * 3.1415927f * s.boundsRadius * s.boundsRadius,
                1e-3f * 3 * 3.14f * s.boundsRadius * s.boundsRadius);
  }
  Scene::DirectSample dd;
  ASSERT_TRUE(s.sampleDirect(2, Vec3(0, 0, 1), uu, dd));
  EXPECT_NEAR(dot(dd.dir, Vec3(0, 0.6f, 0.8f)), 1.0f, 1e-5f);
  EXPECT_EQ(dd.directPdfW, 1.0f);
  EXPECT_LT(s.directPdf(2, Vec3(), Vec3(), Vec3()), 0.0f);  // a delta direction has no density
  EXPECT_TRUE(s.lights[2].delta());
  EXPECT_EQ(s.lights[2].flags(), kLightInfinite);
  EXPECT_EQ(s.lights[1].flags(), kLightDeltaPosition);
}

// A map of directions scales the environment's radiance cell by cell,
// seen alike by direct samples, emission and escaping rays.
TEST(BptSampling, AnEnvironmentMapScalesItsRadianceByDirection) {
  Scene s;
  // Two rows: the upper half of the sphere 3, the lower 0.5; four columns.
  std::vector<Vec3> map(8, Vec3(3, 3, 3));
  for (int i = 4; i < 8; ++i) map[std::size_t(i)] = Vec3(0.5f, 0.5f, 0.5f);
  map[1] = Vec3(1, 2, 4);  // up, longitude 90 to 180 degrees
  s.addEnvironment(Vec3(2, 2, 2), map, 4, 2);
  s.addEnvironment(Vec3(1, 1, 1), std::vector<Vec3>(3), 4, 2);  // a map of the wrong size is left out
  s.prepare();
  const Light& l = s.lights[0];
  EXPECT_EQ(l.environmentRadiance(normalize(Vec3(1, 0.1f, 0.5f))).x, 6.0f);
  EXPECT_EQ(l.environmentRadiance(normalize(Vec3(-1, 0.5f, 0.5f))).z, 8.0f);
  EXPECT_EQ(l.environmentRadiance(normalize(Vec3(1, 0.1f, -0.5f))).y, 1.0f);
  EXPECT_EQ(l.environmentRadiance(Vec3(0, 0, 1)).x, 6.0f);
  EXPECT_EQ(l.environmentRadiance(Vec3(0, 0, -1)).x, 1.0f);
  EXPECT_TRUE(s.lights[1].map.empty());
  EXPECT_EQ(s.lights[1].environmentRadiance(Vec3(0, 0, -1)).x, 1.0f);
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int i = 0; i < 2000; ++i) {
    float uu[4] = {u(rng), u(rng), u(rng), u(rng)};
    Emission e;
    ASSERT_TRUE(s.sampleEmission(0, uu, e));
    ASSERT_EQ(e.radiance.x, l.environmentRadiance(-e.direction).x);
    Scene::DirectSample d;
    ASSERT_TRUE(s.sampleDirect(0, Vec3(0, 0, 0), uu, d));
    ASSERT_EQ(d.radiance.y, l.environmentRadiance(d.dir).y);
  }
}
