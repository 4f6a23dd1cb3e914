// The hair closure's BSDF per shading point and per sample: its set-up, a
// sampled direction (tabulated inversion of the longitudinal lobe), a light
// evaluated through it, beside what a user would otherwise write: the
// textbook Kajiya-Kay strand model (closed-form value, uniform sphere
// sampling) and a closed-form inversion of the same Gaussian lobe.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "glslclosures/hairbsdf.h"
#include "kalo/flags.h"
#include "materials_testing.h"

namespace {

using KUtils::Color;
using KUtils::GLSLHairColors;
using KUtils::GLSLHairParams;
using KUtils::MaxHairBSDF;
using KUtils::Vector;
using KUtils::dot;
using KUtils::normalize;

constexpr float kPi = 3.14159265f;

struct Scene {
  KaloMaterialsTesting::TestContext rc, nc;
  GLSLHairColors colors;
  GLSLHairParams params;
  MaxHairBSDF hair;
  std::vector<Vector> lights;
  Scene() {
    KUtils::buildHairSamplingTables();
    rc.rayDir = normalize(Vector(0.1f, 1.0f, 0.3f));
    rc.normal = rc.gnormal = Vector(0, -1, 0);
    rc.shadeFlags = KUtils::shadeflags::kIgnoreNormal;
    colors.diffuse = Color(0.2f, 0.15f, 0.1f);
    colors.tangent = Vector(0, 0, 1);
    params.primary = Color(0.2f);
    params.secondary = Color(0.15f, 0.1f, 0.05f);
    params.transmission = Color(0.3f, 0.2f, 0.1f);
    for (float& g : params.glossiness) g = 0.7f;
    hair.setup(rc, colors, params);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int i = 0; i < 1024; i++) {
      Vector v;
      do v = Vector(u(rng), u(rng), u(rng));
      while (v.lengthSqr() > 1.0f || v.lengthSqr() < 1e-4f);
      lights.push_back(normalize(v));
    }
    // Fill the normalisation cache, as the first points of a render do.
    Color l(1.0f), s(1.0f);
    hair.eval(rc, lights[0], l, s, 1.0f, 3);
  }
};

void BM_HairSetup(benchmark::State& state) {
  Scene sc;
  for (auto _ : state) {
    sc.hair.setup(sc.rc, sc.colors, sc.params);
    benchmark::DoNotOptimize(sc.hair.probability[0]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HairSetup);

void BM_HairSample(benchmark::State& state) {
  Scene sc;
  int i = 0;
  for (auto _ : state) {
    sc.nc.setSampleIndex(i, 1 << 20);
    const float w = sc.hair.setupContext(sc.rc, sc.nc, float(i & 1023) / 1024.0f, 2);
    benchmark::DoNotOptimize(w);
    benchmark::DoNotOptimize(sc.nc.rayWeight);
    i++;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HairSample);

void BM_HairEval(benchmark::State& state) {
  Scene sc;
  int i = 0;
  for (auto _ : state) {
    Color l(1.0f), s(1.0f);
    benchmark::DoNotOptimize(sc.hair.eval(sc.rc, sc.lights[i++ & 1023], l, s, 1.0f, 3));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HairEval);

// Kajiya-Kay: diffuse sin(T, L), specular (cos(T, L) cos(T, V) + sin sin)^p.
Color kajiyaKay(const Vector& T, const Vector& V, const Vector& L, const Color& kd, const Color& ks, float p) {
  const float tl = dot(T, L), tv = dot(T, V);
  const float sl = std::sqrt(std::max(0.0f, 1.0f - tl * tl)), sv = std::sqrt(std::max(0.0f, 1.0f - tv * tv));
  const float spec = std::pow(std::max(0.0f, -tl * tv + sl * sv), p);
  return kd * sl + ks * spec;
}

void BM_KajiyaKayEval(benchmark::State& state) {
  Scene sc;
  const Vector V = -sc.rc.rayDir;
  int i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        kajiyaKay(Vector(0, 0, 1), V, sc.lights[i++ & 1023], sc.colors.diffuse, sc.params.primary, 40.0f));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KajiyaKayEval);

// A uniform sphere direction and the Kajiya-Kay weight over its density.
void BM_KajiyaKaySampleUniform(benchmark::State& state) {
  Scene sc;
  const Vector V = -sc.rc.rayDir;
  std::uint32_t k = 1;
  for (auto _ : state) {
    k = k * 1664525u + 1013904223u;
    const float u1 = float(k >> 8) * (1.0f / 16777216.0f);
    k = k * 1664525u + 1013904223u;
    const float u2 = float(k >> 8) * (1.0f / 16777216.0f);
    const float z = 2.0f * u1 - 1.0f, r = std::sqrt(std::max(0.0f, 1.0f - z * z)), phi = 2.0f * kPi * u2;
    const Vector L(r * std::cos(phi), r * std::sin(phi), z);
    benchmark::DoNotOptimize(kajiyaKay(Vector(0, 0, 1), V, L, sc.colors.diffuse, sc.params.primary, 40.0f) *
                             (4.0f * kPi));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KajiyaKaySampleUniform);

// The same Gaussian longitudinal lobe inverted in closed form: theta_h from
// erf^-1 by bisection on std::erf (what one writes without tables).
void BM_ClosedFormGaussianLobeSample(benchmark::State& state) {
  const float b = 0.3f, thetaO = 0.3f;
  std::uint32_t k = 1;
  for (auto _ : state) {
    k = k * 1664525u + 1013904223u;
    const float u = float(k >> 8) * (1.0f / 16777216.0f);
    const float lo = std::erf((-kPi / 2 + thetaO) / (2.0f * b * 1.41421356f));
    const float hi = std::erf((kPi / 2 + thetaO) / (2.0f * b * 1.41421356f));
    const float e = lo + u * (hi - lo);
    float a = -6.0f, c = 6.0f;
    for (int i = 0; i < 24; i++) {
      const float m = 0.5f * (a + c);
      (std::erf(m) < e ? a : c) = m;
    }
    const float thetaI = 2.0f * b * 1.41421356f * 0.5f * (a + c) - thetaO;
    benchmark::DoNotOptimize(std::sin(thetaI));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClosedFormGaussianLobeSample);

}  // namespace
BENCHMARK_MAIN();
