// Media act on the rays that travel in them: a homogeneous medium lets
// exp(-sigma_t w) of what lies behind through, and what it scatters into
// the ray keeps the energy of a white medium inside a white furnace.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/volume.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace {

using namespace KUtils;
using KUtils::Color;
using namespace KUtils::testing;

// Inside an emitting box of half-size 4 (radiance 1 everywhere, as seen
// from inside): the camera sees a probe quad, and the hook traces rays
// from inside the box through the medium under test.
struct Furnace : RenderSetup {
  TestEmitMtl walls, probe;
  // The box about `centre` (the camera's probe stays at z = 3, in the box
  // of half-size 4 or beside a smaller one away from the camera's view).
  explicit Furnace(float half = 4.0f, const Vector& centre = Vector(0, 0, 0)) {
    core.getSettings().giOn = 0;
    addMesh(makeBox(centre - Vector(half, half, half), centre + Vector(half, half, half), true), &walls);
    addMesh(makeQuad(Vector(-0.1f, -0.1f, 3), Vector(0.2f, 0, 0), Vector(0, 0.2f, 0)), &probe);
    scene.camera.setup(Vector(0, 0, 3.5f), Vector(0, 0, -1), Vector(0, 1, 0), 10.0f * 3.14159265f / 180.0f, 3, 3);
  }
  // Runs f once, on the camera hit of the probe.
  void atProbe(const std::function<void(KaloContext&)>& f) {
    bool done = false;
    probe.onGetBSDF = [&](KaloContext& ctx) {
      if (done || ctx.rayFlags != rayflags::kCamera) return;
      done = true;
      f(ctx);
    };
    ASSERT_TRUE(session.render(scene, 3, 3));
    ASSERT_TRUE(done);
  }
};

// A dark probe quad the camera sees and a point light 1 from the line
// y = 0, z = -5, which nothing else lies near.
struct LitRay : RenderSetup {
  TestEmitMtl probe;
  KaloPointLight light;
  LitRay() {
    core.getSettings().giOn = 0;
    probe.emission = Color(0.0f);
    addMesh(makeQuad(Vector(-0.1f, -0.1f, 3), Vector(0.2f, 0, 0), Vector(0, 0.2f, 0)), &probe);
    light.position = Vector(2.0f, 1.0f, -5.0f);
    light.intensity = 3.0f;
    light.color = Color(1.0f, 0.5f, 0.25f);
    scene.addLight(&light);
    scene.camera.setup(Vector(0, 0, 3.5f), Vector(0, 0, -1), Vector(0, 1, 0), 10.0f * 3.14159265f / 180.0f, 3, 3);
  }
  void atProbe(const std::function<void(KaloContext&)>& f) {
    bool done = false;
    probe.onGetBSDF = [&](KaloContext& ctx) {
      if (done || ctx.rayFlags != rayflags::kCamera) return;
      done = true;
      f(ctx);
    };
    ASSERT_TRUE(session.render(scene, 3, 3));
    ASSERT_TRUE(done);
  }
};

// The colour of a ray from o along d inside `medium`.
Color traceIn(KaloContext& from, HomogeneousVolume& medium, const double o[3], const Vector& d,
              double* dist = nullptr) {
  const KaloVolumeLink inside{&medium, nullptr};
  KaloContext* c = from.newSpawnContext(raykind::kSpawned, Color(1.0f), 0, d);
  c->volumes = &inside;
  for (int k = 0; k < 3; k++) c->rayOrigin[k] = o[k];
  c->rayDir = d;
  c->rayDirDiff = d;
  c->tmin = 0.0;
  c->tmax = 1e18;
  c->getInterface().traceAndShade();
  const Color r = c->result.color;
  if (dist) *dist = c->hitDist;
  c->releaseContext();
  return r;
}

// Distance from o along unit d to the inside of the box |x| <= 4.
double toWall(const double o[3], const Vector& d) {
  double t = 1e30;
  for (int k = 0; k < 3; k++) {
    if (d[k] > 0.0f) t = std::fmin(t, (4.0 - o[k]) / d[k]);
    if (d[k] < 0.0f) t = std::fmin(t, (-4.0 - o[k]) / d[k]);
  }
  return t;
}

TEST(Medium, AbsorbingMediumMatchesTheClosedFormTransmittance) {
  Furnace f;
  f.atProbe([&](KaloContext& ctx) {
    const struct {
      Color sigmaA;
      double o[3];
      Vector d;
    } cases[] = {
        {Color(0.5f, 0.1f, 2.0f), {0, 0, 0}, Vector(0, 0, -1)},
        {Color(0.0f, 1e-4f, 10.0f), {1, -2, 0.5}, normalize(Vector(1, -1, -3))},
        {Color(0.25f), {-3.9, 0, -3}, normalize(Vector(1, 0.01f, 0.0f))},  // grazing the floor's plane
        {Color(3.0f, 0.0f, 0.3f), {0, 0, -3.999}, Vector(0, 0, -1)},       // a thin segment
    };
    for (const auto& c : cases) {
      HomogeneousVolume m;
      m.sigmaA = c.sigmaA;
      double dist = 0.0;
      const Color got = traceIn(ctx, m, c.o, c.d, &dist);
      const double w = toWall(c.o, c.d);
      ASSERT_NEAR(dist, w, 1e-4 * w);
      const float want[3] = {float(std::exp(-c.sigmaA.r * w)), float(std::exp(-c.sigmaA.g * w)),
                             float(std::exp(-c.sigmaA.b * w))};
      EXPECT_NEAR(got.r, want[0], 1e-5f + 1e-5f * want[0]) << w;
      EXPECT_NEAR(got.g, want[1], 1e-5f + 1e-5f * want[1]) << w;
      EXPECT_NEAR(got.b, want[2], 1e-5f + 1e-5f * want[2]) << w;
    }
    // A thicker slab of the same medium lets less through.
    HomogeneousVolume m;
    m.sigmaA = Color(0.3f);
    const double thin[3] = {0, 0, -3}, thick[3] = {0, 0, 3};
    EXPECT_LT(traceIn(ctx, m, thick, Vector(0, 0, -1)).r, traceIn(ctx, m, thin, Vector(0, 0, -1)).r);
  });
}

// A white medium (albedo 1) in a furnace of radiance 1: whatever it
// scatters, every ray still sees 1, for thin and dense media and forward,
// isotropic and backward phase functions alike. A grey one loses light and
// never goes negative.
TEST(Medium, WhiteMediumInAFurnaceConservesEnergy) {
  Furnace f;
  f.atProbe([&](KaloContext& ctx) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> u(-3.5, 3.5);
    std::normal_distribution<float> n(0.0f, 1.0f);
    const struct {
      float sigmaS, g;
    } cases[] = {{0.05f, 0.0f}, {1.0f, 0.0f}, {4.0f, 0.9f}, {2.0f, -0.7f}, {1.0f, 0.9999f}};
    for (const auto& c : cases) {
      HomogeneousVolume m;
      m.sigmaS = Color(c.sigmaS);
      m.g = c.g;
      double sum = 0.0;
      const int N = 300;
      for (int i = 0; i < N; i++) {
        const double o[3] = {u(rng), u(rng), std::fmin(2.5, u(rng))};
        const Vector d = normalize(Vector(n(rng), n(rng), n(rng)));
        const Color r = traceIn(ctx, m, o, d);
        EXPECT_NEAR(r.r, 1.0f, 2e-3f) << "sigma_s " << c.sigmaS << " g " << c.g << " ray " << i;
        EXPECT_NEAR(r.b, 1.0f, 2e-3f);
        sum += r.g;
      }
      EXPECT_NEAR(sum / N, 1.0, 1e-3) << c.sigmaS;
    }
    // Albedo 1/2: less than the furnace, more than what passes unscattered.
    HomogeneousVolume grey;
    grey.sigmaS = Color(1.0f);
    grey.sigmaA = Color(1.0f);
    HomogeneousVolume absorber;
    absorber.sigmaA = Color(2.0f);
    double s = 0.0, a = 0.0;
    const int N = 400;
    for (int i = 0; i < N; i++) {
      const double o[3] = {u(rng), u(rng), std::fmin(2.5, u(rng))};
      const Vector d = normalize(Vector(n(rng), n(rng), n(rng)));
      const Color r = traceIn(ctx, grey, o, d);
      EXPECT_GE(r.r, 0.0f);
      EXPECT_LE(r.r, 1.0f + 1e-4f);
      s += r.r;
      a += traceIn(ctx, absorber, o, d).r;
    }
    EXPECT_LT(s / N, 0.95);
    EXPECT_GT(s, 1.5 * a) << "the scattered light adds to what passes";
  });
}

// A medium whose channels scatter at rates far apart, absorbing nothing,
// in the furnace: every channel converges to the furnace's 1, the fastest
// and the slowest alike, and no ray comes back with a spike.
TEST(Medium, ChromaticWhiteMediumInAFurnaceConvergesInEveryChannel) {
  const float half = 1.0f;
  const Vector centre(0.0f, 0.0f, -20.0f);
  Furnace f(half, centre);
  f.atProbe([&](KaloContext& ctx) {
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> u(-0.9 * half, 0.9 * half);
    std::normal_distribution<float> n(0.0f, 1.0f);
    const struct {
      Color sigmaS;
      float g;
    } cases[] = {{Color(0.5f, 1.0f, 2.0f), 0.0f}, {Color(4.0f, 0.1f, 1.0f), 0.6f}, {Color(0.0f, 2.0f, 0.4f), -0.3f}};
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << "sigma_s " << c.sigmaS.r << " " << c.sigmaS.g << " " << c.sigmaS.b);
      HomogeneousVolume m;
      m.sigmaS = c.sigmaS;
      m.g = c.g;
      double sum[3] = {0.0, 0.0, 0.0}, sq[3] = {0.0, 0.0, 0.0};
      float highest = 0.0f;
      const int N = 50000;
      for (int i = 0; i < N; i++) {
        const double o[3] = {centre.x + u(rng), centre.y + u(rng), centre.z + u(rng)};
        const Vector d = normalize(Vector(n(rng), n(rng), n(rng)));
        const Color r = traceIn(ctx, m, o, d);
        ASSERT_GE(std::fmin(r.r, std::fmin(r.g, r.b)), 0.0f);
        highest = std::fmax(highest, r.maxComponent());
        const float v[3] = {r.r, r.g, r.b};
        for (int k = 0; k < 3; k++) {
          sum[k] += v[k];
          sq[k] += double(v[k]) * v[k];
        }
      }
      for (int k = 0; k < 3; k++) {
        const double mean = sum[k] / N, se = std::sqrt(std::fmax(0.0, sq[k] / N - mean * mean) / N);
        EXPECT_NEAR(mean, 1.0, 0.01) << "channel " << k << ", standard error " << se;
      }
      EXPECT_LT(highest, 6.0f) << "a channel weighed by the others' densities has no fireflies";
    }
  });
}

// Single scattering of a point light by an optically thin medium (too
// thin for the walk to go past its first scattering): the light a ray
// gathers is the integral of sigma_s exp(-sigma_t t) p(theta) I / d^2
// exp(-sigma_t d) along it, d the distance to the light, which stands 1
// from the ray; for forward, isotropic and backward phase functions. A
// denser medium adds its higher orders: never less than its single
// scattering.
TEST(Medium, PointLightScattersIntoTheRayAsTheSingleScatteringIntegralSays) {
  LitRay f;
  const double o[3] = {0.0, 0.0, -5.0};
  const Vector d(1.0f, 0.0f, 0.0f);
  auto singleScattering = [&](double sigmaS, double sigmaT, double g) {
    double sum = 0.0;
    const double dt = 1e-3;
    for (double t = 0.5 * dt; t < 150.0; t += dt) {
      const double dl = std::sqrt((2.0 - t) * (2.0 - t) + 1.0), c = (2.0 - t) / dl;
      const double hg = (1.0 - g * g) / std::pow(1.0 + g * g - 2.0 * g * c, 1.5) / (4.0 * 3.141592653589793);
      sum += sigmaS * std::exp(-sigmaT * t) * hg * 3.0 / (dl * dl) * std::exp(-sigmaT * dl) * dt;
    }
    return sum;
  };
  f.atProbe([&](KaloContext& ctx) {
    const struct {
      float sigmaS, sigmaA, g;
      bool thin;
    } cases[] = {{0.001f, 0.3f, 0.0f, true},
                 {0.001f, 0.5f, 0.6f, true},
                 {0.0008f, 0.2f, -0.4f, true},
                 {0.3f, 0.1f, 0.3f, false}};
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << "sigma_s " << c.sigmaS << " sigma_a " << c.sigmaA << " g " << c.g);
      HomogeneousVolume m;
      m.sigmaS = Color(c.sigmaS);
      m.sigmaA = Color(c.sigmaA);
      m.g = c.g;
      const int N = 50000;
      double sum[3] = {0.0, 0.0, 0.0};
      for (int i = 0; i < N; i++) {
        const Color r = traceIn(ctx, m, o, d);
        ASSERT_GE(std::fmin(r.r, std::fmin(r.g, r.b)), 0.0f);
        sum[0] += r.r;
        sum[1] += r.g;
        sum[2] += r.b;
      }
      const double want = singleScattering(c.sigmaS, double(c.sigmaS) + c.sigmaA, c.g);
      const double got = sum[0] / N;
      if (c.thin) {
        EXPECT_NEAR(got, want, 0.02 * want);
      } else {
        EXPECT_GT(got, 0.98 * want);
        EXPECT_LT(got, 3.0 * want);
      }
      // The light's colour carries through.
      EXPECT_NEAR(sum[1] / sum[0], 0.5, 1e-4);
      EXPECT_NEAR(sum[2] / sum[0], 0.25, 1e-4);
    }
  });
}

}  // namespace

// A medium that absorbs nothing and that no surface encloses: its walk
// scatters on segments that meet nothing, where no light it carries is ever
// lost. It ends within the path depth the renderer has left (a few rays a
// walk, not a million steps), lit by the light it can reach, never
// negative; a whole 64 x 48 frame of such rays costs what a few bounces do.
TEST(Medium, AWalkThatNothingEnclosesEndsWithinThePathDepth) {
  const struct {
    float sigmaS, g;
    int maxDepth;
  } cases[] = {{1.0f, 0.0f, 5}, {20.0f, 0.9f, 5}, {0.5f, -0.5f, 1}, {3.0f, 0.0f, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "sigma_s " << c.sigmaS << " g " << c.g << " depth " << c.maxDepth);
    LitRay f;
    f.core.getSettings().maxRayDepth = c.maxDepth;
    HomogeneousVolume m;
    m.sigmaS = KUtils::Color(c.sigmaS);
    m.g = c.g;
    // The ray leaves from beside the light and away from the probe.
    const double o[3] = {0.0, 0.0, -5.0};
    const int walks = 64 * 48;
    double lit = 0.0;
    f.atProbe([&](KaloContext& ctx) {
      for (int i = 0; i < walks; i++) {
        const Vector d = normalize(Vector(std::cos(0.7f * i), std::sin(0.7f * i), 0.3f * std::sin(1.3f * i)));
        const KUtils::Color r = traceIn(ctx, m, o, d);
        ASSERT_GE(std::fmin(r.r, std::fmin(r.g, r.b)), 0.0f) << i;
        ASSERT_TRUE(std::isfinite(r.r + r.g + r.b)) << i;
        lit += r.r;
      }
    });
    // Each scattering traces its next segment and a shadow ray and looks
    // for what stops that: three rays, a few more for the frame's own.
    const double perWalk = double(f.core.getStats().rays) / walks;
    EXPECT_LE(perWalk, 3.0 * (c.maxDepth + 1) + 1.0);
    EXPECT_GE(perWalk, 2.0) << "the walk scatters at least once";
    EXPECT_GT(lit / walks, 0.0) << "the light reaches the medium";
  }
}
