// The rays the built-in lights emit for engines: every kind's mean power
// over many rays is its flux, each ray's power agrees with its densities,
// and the kinds report their flags.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "kalo/lightlist.h"
#include "kalo/lights.h"
#include "kalo/units.h"

namespace KUtils {

namespace {
constexpr double kPi = 3.14159265358979;

struct Mean {
  double mean = 0, se = 0;
  int n = 0;
};

// Power of n rays of `light` (red channel), from independent numbers.
Mean meanPower(LightEmitter& light, int n, const std::function<void(const EmissionSample&)>& check) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> U(0.0f, 0.99999994f);
  double sum = 0, sq = 0;
  Mean m;
  for (int i = 0; i < n; i++) {
    const float u[4] = {U(rng), U(rng), U(rng), U(rng)};
    EmissionSample s;
    double p = 0.0;
    if (light.sampleEmission(nullptr, u, s)) {
      p = s.power.r;
      EXPECT_NEAR(s.dir.length(), 1.0f, 1e-4f);
      check(s);
    }
    sum += p;
    sq += p * p;
    m.n++;
  }
  m.mean = sum / n;
  m.se = std::sqrt(std::max(0.0, sq / n - m.mean * m.mean) / n);
  return m;
}
}  // namespace

TEST(LightEmission, EveryKindEmitsItsFluxWithPowerThatMatchesItsDensities) {
  KaloPointLight point;
  point.position = Vector(1, 2, 3);
  point.intensity = 5.0f;
  KaloSpotLight spot;
  spot.intensity = 5.0f;
  spot.direction = Vector(0, 1, -1);
  spot.hotAngle = 0.6f;
  spot.fallAngle = 1.0f;
  KaloDistantLight sun;
  sun.direction = Vector(0, 0, 1);
  sun.intensity = 2.0f;
  sun.setSceneBounds(Vector(0, 0, 1), 3.0f);
  KaloDomeLight dome;
  dome.intensity = 0.5f;
  dome.setSceneBounds(Vector(0, 0, 0), 2.0f);
  KaloAreaLight rect;
  rect.center = Vector(0, 0, 2);
  rect.normal = Vector(0, 0, -1);
  rect.uHalf = Vector(1, 0, 0);
  rect.vHalf = Vector(0, 0.5f, 0);
  rect.intensity = 3.0f;
  KaloAreaLight disc;
  disc.center = rect.center;
  disc.normal = rect.normal;
  disc.intensity = rect.intensity;
  disc.shape = KaloAreaLight::kDisc;
  disc.radius = 0.7f;

  // The spot's flux: I times its cone factor over the sphere.
  double spotFlux = 0.0;
  {
    const int N = 20000;
    const Vector axis = spot.direction / spot.direction.length();
    Vector a(1, 0, 0), b = cross(axis, a);
    a = cross(b, axis);
    for (int i = 0; i < N; i++) {
      const double c = 1.0 - 2.0 * (i + 0.5) / N;
      const double sn = std::sqrt(1 - c * c);
      spotFlux += spot.coneFactor(axis * float(c) + a * float(sn)) * 2.0 * kPi * (2.0 / N);
    }
    spotFlux *= spot.intensity;
  }
  struct Row {
    const char* what;
    LightEmitter* light;
    int flags;
    double flux;
  } rows[] = {
      {"point", &point, LightEmitter::kDeltaPosition, 4 * kPi * 5.0},
      {"spot", &spot, LightEmitter::kDeltaPosition, spotFlux},
      {"distant", &sun, LightEmitter::kInfinite, 2.0 * kPi * 9.0},
      {"dome", &dome, LightEmitter::kInfinite, 0.5 * 4 * kPi * kPi * 4.0},
      {"rectangle", &rect, 0, kPi * 3.0 * 2.0},
      {"disc", &disc, 0, kPi * 3.0 * kPi * 0.49},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.light->emissionFlags(), r.flags);
    Mean m = meanPower(*r.light, 40000, [&](const EmissionSample& s) {
      if (r.light == &point) {
        EXPECT_EQ(s.origin.x, 1.0f);
        EXPECT_TRUE(isDeltaDensity(s.areaDensity));
      }
      if (r.light == &sun) {
        // Parallel, along the light, from the disc before the bounds.
        EXPECT_NEAR(s.dir.z, -1.0f, 1e-6f);
        EXPECT_NEAR(s.origin.z, 4.0f, 1e-4f);
        EXPECT_LE(std::hypot(s.origin.x, s.origin.y), 3.0f + 1e-4f);
        EXPECT_TRUE(isDeltaDensity(s.dirDensity));
      }
      if (r.light == &rect || r.light == &disc) {
        // Away from the emitting side, power = L cos / (pdfA pdfW).
        const float cosT = -s.dir.z;
        EXPECT_GT(cosT, 0.0f);
        EXPECT_NEAR(s.origin.z, 2.0f, 1e-5f);
        EXPECT_NEAR(s.power.r, 3.0f * cosT / (s.areaDensity * s.dirDensity), 1e-3f * s.power.r);
      }
      if (r.light == &dome) {
        // The start lies on the far side of the bounds from the light's way.
        EXPECT_NEAR(dot(s.origin, s.dir), -2.0f, 1e-4f);
        EXPECT_NEAR(s.power.r, 0.5f / (s.areaDensity * s.dirDensity), 1e-3f * s.power.r);
      }
      if (r.light == &spot) {
        EXPECT_GE(dot(s.dir, spot.direction / spot.direction.length()), std::cos(0.5f) - 1e-5f);
      }
    });
    EXPECT_NEAR(m.mean, r.flux, 3.0 * m.se + 1e-4 * r.flux) << " se " << m.se;
  }
  // Nothing to emit: no area, no bounds, a null direction.
  KaloAreaLight none;
  none.uHalf = Vector(0, 0, 0);
  KaloDistantLight unbound;
  unbound.setSceneBounds(Vector(0, 0, 0), 0.0f);
  KaloSpotLight noAxis;
  noAxis.direction = Vector(0, 0, 0);
  const float u[4] = {0.3f, 0.6f, 0.2f, 0.9f};
  EmissionSample s;
  EXPECT_FALSE(none.sampleEmission(nullptr, u, s));
  EXPECT_FALSE(unbound.sampleEmission(nullptr, u, s));
  EXPECT_FALSE(noAxis.sampleEmission(nullptr, u, s));
  // Lights reach their emitter face through the light interface.
  EXPECT_EQ(getLightEmitter(&point), static_cast<LightEmitter*>(&point));
  EXPECT_EQ(getLightEmitter(&dome), static_cast<LightEmitter*>(&dome));
}

}  // namespace KUtils
