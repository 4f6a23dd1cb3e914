// Samples per second of the GLSL closure BSDFs (one setupContext each: the
// direction, its density and weight, the spawned ray's set-up), beside the
// matching lobe sampler of the utility library's microfacet code and the
// same lobe written from a textbook here (cosine hemisphere, Phong lobe,
// Beckmann and GGX half vectors after Walter et al. 2007, GGX transmission
// through a rough dielectric; for hair, the Kajiya-Kay strand model sampled
// over the sphere and a closed-form inversion of the hair closure's
// Gaussian longitudinal lobe). Each iteration runs a batch of precomputed
// random numbers so that the generator stays out of the timing; the
// closures draw their second number from the renderer's quasi-random
// sequence, as they do in a render.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "bsdfhelpers/diffusebrdf.h"
#include "carpaint/glossybsdf.h"
#include "glslclosures/glossyglass.h"
#include "glslclosures/hairbsdf.h"
#include "glslclosures/microfacetbsdf.h"
#include "glslclosures/phongbsdf.h"
#include "kalo/flags.h"
#include "kutils/geometry.h"
#include "kutils/microfacet.h"
#include "materials_testing.h"

using namespace KUtils;
using KaloMaterialsTesting::TestContext;

namespace {

constexpr int kBatch = 1024;
constexpr float kPiF = 3.14159265f;
constexpr float kGloss = 0.5f;  // every glossy lobe

struct Inputs {
  Matrix F, W;  // frame about the normal (rows U, V, N) and its inverse
  Vector N, i;  // normal; incoming direction (toward the surface), 40 degrees off
  std::vector<float> u1, u2;
  Inputs() {
    composeMatrix(F, Vector(0.4f, -0.3f, 0.9f), Vector(1, 1, 1), Vector(0, 0, 0));
    W = F.transposed();
    N = F.f[2];
    i = F * normalize(Vector(-0.64f, 0.0f, -0.77f));
    std::mt19937 g(1);
    std::uniform_real_distribution<float> u(0.0f, 0.999999f);
    for (int k = 0; k < kBatch; k++) {
      u1.push_back(u(g));
      u2.push_back(u(g));
    }
  }
};

const Inputs& inputs() {
  static const Inputs in;
  return in;
}

// A shading point of the inputs, and the context a spawned ray would be.
struct Point {
  TestContext rc, nc;
  Point() {
    const Inputs& in = inputs();
    rc.normal = rc.gnormal = rc.origNormal = in.N;
    rc.rayDir = in.i;
    nc.dmcKey = 0x5eed;
  }
};

template <class B>
void runClosure(benchmark::State& state, Point& p, B& b) {
  const Inputs& in = inputs();
  int taken = 0;
  for (auto _ : state)
    for (int k = 0; k < kBatch; k++) {
      p.nc.sampleIndex = k;
      taken += b.setupContext(p.rc, p.nc, in.u1[k], 1) != 0.0f;
      benchmark::DoNotOptimize(p.nc.rayDir);
      benchmark::DoNotOptimize(p.nc.rayWeight);
    }
  benchmark::DoNotOptimize(taken);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// What every closure sample pays for its second random number: a value of
// the renderer's sequence, derived afresh on a context outside the core
// (inside a render the core's contexts keep their scrambles).
void BM_SequenceValue(benchmark::State& state) {
  Point p;
  float sum = 0.0f;
  for (auto _ : state)
    for (int k = 0; k < kBatch; k++) {
      p.nc.sampleIndex = k;
      sum += BRDFSampler::getDMCParam(p.nc, 1);
    }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_SequenceValue);

// ---- textbook lobes, in the renderer's conventions (i toward the surface)

Vector aboutFrame(const Matrix& F, float c, float phi) {
  const float s = std::sqrt(std::max(0.0f, 1.0f - c * c));
  return F * Vector(s * std::cos(phi), s * std::sin(phi), c);
}

Vector textbookCosine(const Matrix& F, float u1, float u2, float* pdf) {
  const float c = std::sqrt(u1);
  *pdf = c / kPiF;
  return aboutFrame(F, c, 2 * kPiF * u2);
}

// Normalised Phong: (n + 1) / 2pi cos^n about the mirror direction, frame
// built per call as a renderer would.
Vector textbookPhong(const Vector& i, const Vector& N, float n, float u1, float u2, float* pdf) {
  const Vector r = i - N * (2 * dot(i, N));
  const Vector a = std::fabs(r.x) < 0.9f ? Vector(1, 0, 0) : Vector(0, 1, 0);
  const Vector u = normalize(cross(r, a)), v = cross(r, u);
  const float c = std::pow(u1, 1 / (n + 1)), s = std::sqrt(std::max(0.0f, 1 - c * c)), phi = 2 * kPiF * u2;
  *pdf = (n + 1) / (2 * kPiF) * std::pow(c, n);
  return u * (s * std::cos(phi)) + v * (s * std::sin(phi)) + r * c;
}

float ggxD(float cosH, float a2) {
  if (cosH <= 0) return 0;
  const float t = 1 + (a2 - 1) * cosH * cosH;
  return a2 / (kPiF * t * t);
}
float ggxG1(float cosW, float a2) {
  if (cosW <= 0) return 0;
  return 2 * cosW / (cosW + std::sqrt(a2 + (1 - a2) * cosW * cosW));
}

// Reflection: half vector from D cos, weight f cos / pdf.
Vector textbookGGX(const Vector& i, const Matrix& F, float alpha, float u1, float u2, float* weight) {
  const float a2 = alpha * alpha;
  const float cos2 = (1 - u1) / ((a2 - 1) * u1 + 1);
  const Vector h = aboutFrame(F, std::sqrt(cos2), 2 * kPiF * u2);
  const Vector o = i - h * (2 * dot(i, h));
  const Vector N = F.f[2];
  const float ci = -dot(N, i), co = dot(N, o), ch = dot(N, h), oh = dot(o, h);
  if (ci <= 0 || co <= 0 || oh <= 0) {
    *weight = 0;
    return o;
  }
  // f cos / (D ch / 4 oh) = G1(i) G1(o) oh / (ci ch)
  *weight = ggxG1(ci, a2) * ggxG1(co, a2) * oh / (ci * ch);
  return o;
}

// Beckmann half vector, the Cook-Torrance closure's distribution.
Vector textbookBeckmann(const Vector& i, const Matrix& F, float m2, float u1, float u2, float* pdf) {
  const float t2 = -m2 * std::log(1 - u1);
  const float c = 1 / std::sqrt(1 + t2);
  const Vector h = aboutFrame(F, c, 2 * kPiF * u2);
  const Vector o = i - h * (2 * dot(i, h));
  const float D = std::exp(-t2 / m2) / (kPiF * m2 * c * c * c * c);
  *pdf = D * c / (4 * std::fabs(dot(o, h)));
  return o;
}

// Rough dielectric transmission: GGX half vector, refracted about it (the
// standard rough-glass sampling, without its Fresnel choice).
Vector textbookGGXRefract(const Vector& i, const Matrix& F, float alpha, float eta, float u1, float u2, float* pdf) {
  const float a2 = alpha * alpha;
  const float cos2 = (1 - u1) / ((a2 - 1) * u1 + 1);
  const float ch = std::sqrt(cos2);
  const Vector m = aboutFrame(F, ch, 2 * kPiF * u2);
  const float c = -dot(i, m), k = 1 / eta;
  const float t = 1 - k * k * (1 - c * c);
  if (t <= 0) {
    *pdf = 0;
    return i;
  }
  const Vector o = i * k + m * (k * c - std::sqrt(t));
  const float om = dot(o, m), den = dot(i, m) * -1 + eta * om;
  *pdf = ggxD(ch, a2) * ch * eta * eta * std::fabs(om) / (den * den);
  return o;
}

// ---- diffuse

void BM_ClosureDiffuse(benchmark::State& state) {
  Point p;
  MyDiffuseBRDF d;
  d.diffuseColor = KUtils::Color(1.0f);
  d.transparency = KUtils::Color(0.0f);
  d.colorComplete = 1;
  d.storedNormal = d.evalNormal = p.rc.normal;
  runClosure(state, p, d);
}
BENCHMARK(BM_ClosureDiffuse);

void BM_UtilityCosineReflection(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state)
    for (int k = 0; k < kBatch; k++) {
      Vector o;
      float pdf;
      sampleGlossyReflection(o, in.u1[k], in.u2[k], 0.0f, in.i, in.F, &pdf, in.W);
      benchmark::DoNotOptimize(o);
      benchmark::DoNotOptimize(pdf);
    }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_UtilityCosineReflection);

void BM_TextbookCosine(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state)
    for (int k = 0; k < kBatch; k++) {
      float pdf;
      Vector o = textbookCosine(in.F, in.u1[k], in.u2[k], &pdf);
      benchmark::DoNotOptimize(o);
      benchmark::DoNotOptimize(pdf);
    }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_TextbookCosine);

// ---- Phong

void BM_ClosurePhong(benchmark::State& state) {
  Point p;
  PhongBSDF b;
  b.reflectColor = KUtils::Color(1.0f);
  b.transparency = KUtils::Color(0.0f);
  b.highlightGlossiness = b.reflectionGlossiness = kGloss;
  b.highlightExponent = b.reflectionExponent = PhongBSDF::glossinessToExponent(kGloss);
  b.sampleCount = 4;
  b.setupFromContext(p.rc, -1);
  runClosure(state, p, b);
}
BENCHMARK(BM_ClosurePhong);

void BM_UtilityGlossyReflection(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state)
    for (int k = 0; k < kBatch; k++) {
      Vector o;
      float pdf;
      sampleGlossyReflection(o, in.u1[k], in.u2[k], kGloss, in.i, in.F, &pdf, in.W);
      benchmark::DoNotOptimize(o);
      benchmark::DoNotOptimize(pdf);
    }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_UtilityGlossyReflection);

void BM_TextbookPhong(benchmark::State& state) {
  const Inputs& in = inputs();
  const float n = PhongBSDF::glossinessToExponent(kGloss);
  for (auto _ : state)
    for (int k = 0; k < kBatch; k++) {
      float pdf;
      Vector o = textbookPhong(in.i, in.N, n, in.u1[k], in.u2[k], &pdf);
      benchmark::DoNotOptimize(o);
      benchmark::DoNotOptimize(pdf);
    }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_TextbookPhong);

// ---- Cook-Torrance (Beckmann)

GlossyFillParams whiteLobe() {
  GlossyFillParams f;
  f.color = KUtils::Color(1.0f);
  f.highlightGlossiness = f.reflectionGlossiness = kGloss;
  f.subdivs = 2;
  f.fixBelow = 0;
  return f;
}

void BM_ClosureCookTorrance(benchmark::State& state) {
  Point p;
  CookTorranceBSDF b;
  b.fill(p.rc, whiteLobe());
  runClosure(state, p, b);
}
BENCHMARK(BM_ClosureCookTorrance);

// The utility's Beckmann sample with the lobe value the closure weighs by.
void BM_UtilityBeckmann(benchmark::State& state) {
  const Inputs& in = inputs();
  const float a = (1 - kGloss) * (1 - kGloss);
  for (auto _ : state)
    for (int k = 0; k < kBatch; k++) {
      Vector o;
      float pdf;
      sampleBeckmannNormal(o, in.u1[k], in.u2[k], a, in.i, in.F, &pdf);
      const float w = pdf > 0 ? beckmannGlossyTerm(o, a, in.N, in.i, in.W, in.F) / pdf : 0;
      benchmark::DoNotOptimize(o);
      benchmark::DoNotOptimize(w);
    }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_UtilityBeckmann);

void BM_TextbookBeckmann(benchmark::State& state) {
  const Inputs& in = inputs();
  const float a = (1 - kGloss) * (1 - kGloss);
  for (auto _ : state)
    for (int k = 0; k < kBatch; k++) {
      float pdf;
      Vector o = textbookBeckmann(in.i, in.F, a, in.u1[k], in.u2[k], &pdf);
      benchmark::DoNotOptimize(o);
      benchmark::DoNotOptimize(pdf);
    }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_TextbookBeckmann);

// ---- GGX

void BM_ClosureGGX(benchmark::State& state) {
  Point p;
  GGXBSDF b;
  b.setGamma(2.0f);
  b.fill(p.rc, whiteLobe());
  runClosure(state, p, b);
}
BENCHMARK(BM_ClosureGGX);

void BM_UtilityGGXLobe(benchmark::State& state) {
  const Inputs& in = inputs();
  const float a = (1 - kGloss) * (1 - kGloss);
  for (auto _ : state)
    for (int k = 0; k < kBatch; k++) {
      Vector o;
      float pdf, w;
      sampleMicrofacetLobe(o, in.u1[k], in.u2[k], a, 1, 2.0f, in.i, in.F, &pdf, &w, 0, in.W);
      benchmark::DoNotOptimize(o);
      benchmark::DoNotOptimize(w);
    }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_UtilityGGXLobe);

void BM_TextbookGGX(benchmark::State& state) {
  const Inputs& in = inputs();
  const float a = (1 - kGloss) * (1 - kGloss);
  for (auto _ : state)
    for (int k = 0; k < kBatch; k++) {
      float w;
      Vector o = textbookGGX(in.i, in.F, a, in.u1[k], in.u2[k], &w);
      benchmark::DoNotOptimize(o);
      benchmark::DoNotOptimize(w);
    }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_TextbookGGX);

// ---- glass

// range(0): 1 glossy (g = 0.5), 0 sharp.
void BM_ClosureGlass(benchmark::State& state) {
  Point p;
  GlossyGlassBRDF b;
  b.refractColor = KUtils::Color(1.0f);
  b.transparency = KUtils::Color(0.0f);
  b.glossiness = state.range(0) ? kGloss : 1.0f;
  b.ior = 1.5f;
  b.sampleCount = 4;
  b.setupFromContext(p.rc, -1);
  runClosure(state, p, b);
}
BENCHMARK(BM_ClosureGlass)->Arg(1)->Arg(0);

void BM_UtilityRefract(benchmark::State& state) {
  const Inputs& in = inputs();
  const Vector z(0, 0, 0);
  for (auto _ : state)
    for (int k = 0; k < kBatch; k++) {
      Vector o, dx, dy;
      unsigned char tir;
      refractDirWithDerivs(o, in.i, in.N, 1.5f, &tir, z, z, dx, dy);
      benchmark::DoNotOptimize(o);
      benchmark::DoNotOptimize(dx);
    }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_UtilityRefract);

void BM_TextbookGGXRefract(benchmark::State& state) {
  const Inputs& in = inputs();
  const float a = (1 - kGloss) * (1 - kGloss);
  for (auto _ : state)
    for (int k = 0; k < kBatch; k++) {
      float pdf;
      Vector o = textbookGGXRefract(in.i, in.F, a, 1.5f, in.u1[k], in.u2[k], &pdf);
      benchmark::DoNotOptimize(o);
      benchmark::DoNotOptimize(pdf);
    }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_TextbookGGXRefract);

// ---- hair

// A strand across the view, its four components in use, g = 0.7.
struct HairPoint : Point {
  GLSLHairColors colors;
  GLSLHairParams params;
  MaxHairBSDF hair;
  HairPoint() {
    buildHairSamplingTables();
    rc.shadeFlags = shadeflags::kIgnoreNormal;
    colors.diffuse = KUtils::Color(0.2f, 0.15f, 0.1f);
    colors.tangent = normalize(cross(inputs().N, Vector(0, 0, 1)));
    params.primary = KUtils::Color(0.2f);
    params.secondary = KUtils::Color(0.15f, 0.1f, 0.05f);
    params.transmission = KUtils::Color(0.3f, 0.2f, 0.1f);
    for (float& g : params.glossiness) g = 0.7f;
    hair.setup(rc, colors, params);
    // The normalisations a render's first points fill.
    KUtils::Color l(1.0f), s(1.0f);
    hair.eval(rc, inputs().N, l, s, 1.0f, 3);
  }
};

void BM_ClosureHair(benchmark::State& state) {
  HairPoint p;
  runClosure(state, p, p.hair);
}
BENCHMARK(BM_ClosureHair);

// Per shading point: the set-up the closure constructor runs.
void BM_ClosureHairSetup(benchmark::State& state) {
  HairPoint p;
  for (auto _ : state) {
    p.hair.setup(p.rc, p.colors, p.params);
    benchmark::DoNotOptimize(p.hair.probability[0]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClosureHairSetup);

// Per light sample: the four components evaluated for one direction.
void BM_ClosureHairEval(benchmark::State& state) {
  HairPoint p;
  const Inputs& in = inputs();
  for (auto _ : state)
    for (int k = 0; k < kBatch; k++) {
      KUtils::Color l(1.0f), s(1.0f);
      benchmark::DoNotOptimize(
          p.hair.eval(p.rc, aboutFrame(in.F, 2 * in.u1[k] - 1, 2 * kPiF * in.u2[k]), l, s, 1.0f, 3));
    }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ClosureHairEval);

// Kajiya-Kay: diffuse sin(T, L), specular (sin sin - cos cos)^p, sampled
// uniformly over the sphere.
void BM_TextbookKajiyaKay(benchmark::State& state) {
  const Inputs& in = inputs();
  const Vector T = normalize(cross(in.N, Vector(0, 0, 1))), V = -in.i;
  const float tv = dot(T, V), sv = std::sqrt(std::max(0.0f, 1 - tv * tv));
  for (auto _ : state)
    for (int k = 0; k < kBatch; k++) {
      const float z = 2 * in.u1[k] - 1, r = std::sqrt(std::max(0.0f, 1 - z * z)), phi = 2 * kPiF * in.u2[k];
      const Vector L(r * std::cos(phi), r * std::sin(phi), z);
      const float tl = dot(T, L), sl = std::sqrt(std::max(0.0f, 1 - tl * tl));
      const float w = (0.2f * sl + 0.2f * std::pow(std::max(0.0f, sl * sv - tl * tv), 40.0f)) * 4 * kPiF;
      benchmark::DoNotOptimize(L);
      benchmark::DoNotOptimize(w);
    }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_TextbookKajiyaKay);

// The closure's longitudinal lobe without tables: the half angle drawn by
// inverting the Gaussian's erf over the lobe's range (bisection on erf).
void BM_TextbookGaussianLobe(benchmark::State& state) {
  const Inputs& in = inputs();
  const float b = 0.3f, thetaO = 0.3f, k2 = 2 * b * 1.41421356f;
  const float lo = std::erf((-kPiF / 2 + thetaO) / k2), hi = std::erf((kPiF / 2 + thetaO) / k2);
  for (auto _ : state)
    for (int k = 0; k < kBatch; k++) {
      const float e = lo + in.u1[k] * (hi - lo);
      float a = -6, c = 6;
      for (int i = 0; i < 24; i++) {
        const float m = 0.5f * (a + c);
        (std::erf(m) < e ? a : c) = m;
      }
      const float thetaI = k2 * 0.5f * (a + c) - thetaO;
      benchmark::DoNotOptimize(aboutFrame(in.F, std::cos(thetaI), 2 * kPiF * in.u2[k]));
    }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_TextbookGaussianLobe);

}  // namespace

BENCHMARK_MAIN();
