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
  Furnace() {
    core.getSettings().giOn = 0;
    addMesh(makeBox(Vector(-4, -4, -4), Vector(4, 4, 4), true), &walls);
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

}  // namespace
