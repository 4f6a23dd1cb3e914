// Nanoseconds per lobe sample and evaluation, side by side with the plain GGX
// sample / evaluate a user would write from a textbook (Walter et al. 2007:
// half vector drawn from D cos, Smith G1 from the GGX closed form). Each
// iteration handles a batch of precomputed random numbers and directions so
// that the generator stays out of the timing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "kutils/geometry.h"
#include "kutils/microfacet.h"

using namespace KUtils;

namespace {

constexpr int kBatch = 1024;

// One fixed set of inputs for the whole run. F takes local vectors to world space, with local z
// landing on N, and W takes them back. Using the transpose as the inverse holds only while F is a
// pure rotation, so the scale handed to composeMatrix has to stay at 1.
struct Inputs {
  Matrix F, W;
  Vector N, i;
  std::vector<float> u1, u2;
  std::vector<Vector> o;
  Inputs() {
    composeMatrix(F, Vector(0.4f, -0.3f, 0.9f), Vector(1, 1, 1), Vector(0, 0, 0));
    W = F.transposed();
    N = F.f[2];
    // The local z is negative because i travels toward the surface. After normalizing, its cosine
    // against -N is 0.85 / 0.986, about 0.86, so the early outs for light from below do not
    // trigger on i.
    i = F * normalize(Vector(-0.4f, -0.3f, -0.85f));
    std::mt19937 g(1);
    // The bound stays below 1 so that 1 - u1 cannot reach zero in the sampler, even if rounding
    // returns the bound itself.
    std::uniform_real_distribution<float> u(0.0f, 0.999999f);
    for (int k = 0; k < kBatch; k++) {
      u1.push_back(u(g));
      u2.push_back(u(g));
      // A uniform z with a uniform angle spreads directions evenly over the hemisphere around N.
      // For z = 0.6 the radius s is 0.8. The declarators run left to right, so z takes its random
      // number before phi.
      float z = u(g), phi = 6.2831853f * u(g), s = std::sqrt(1 - z * z);
      o.push_back(F * Vector(s * std::cos(phi), s * std::sin(phi), z));
    }
  }
};

// Built on the first call and shared afterwards. Each benchmark fetches it before its timed loop,
// which keeps the setup out of the measurement.
const Inputs& inputs() {
  static const Inputs in;
  return in;
}

// ---- textbook GGX, in the renderer's conventions (i toward the surface)

float textbookD(float cosH, float a2) {
  if (cosH <= 0) return 0;
  float c2 = cosH * cosH;
  // With alpha 0.3, a2 is 0.09. At cosH = 1, t falls to 0.09 and D peaks at 0.09 / (pi * 0.0081),
  // about 3.54.
  float t = 1 + (a2 - 1) * c2;
  return a2 / (3.14159265f * t * t);
}
float textbookG1(float cosW, float a2) {
  if (cosW <= 0) return 0;
  float c2 = cosW * cosW;
  // Runs from 1 at normal incidence, where the root is 1, down to 0 at grazing angles.
  return 2 * cosW / (cosW + std::sqrt(a2 + (1 - a2) * c2));
}
// Returns f * cos_o, writes the solid-angle pdf.
float textbookEval(const Vector& i, const Vector& o, const Vector& N, float alpha, float* pdf) {
  float a2 = alpha * alpha;
  float ci = -dot(N, i), co = dot(N, o);
  // Either direction below the horizon gives zero value and zero pdf. Leaving here also keeps ci,
  // a divisor further down, above zero.
  if (ci <= 0 || co <= 0) {
    *pdf = 0;
    return 0;
  }
  // Since i points at the surface, o - i is the sum of the two directions leaving it. The pdf
  // below divides by 4 * dot(o, h) to turn a density over half vectors into one over reflected
  // directions.
  Vector h = normalize(o - i);
  float D = textbookD(dot(N, h), a2);
  *pdf = D * dot(N, h) / (4 * dot(o, h));
  // The cosine of o multiplied into the result cancels the one in the BRDF's denominator, so only
  // ci is left. There is no Fresnel factor.
  return D * textbookG1(ci, a2) * textbookG1(co, a2) / (4 * ci);
}
Vector textbookSample(const Vector& i, const Matrix& F, float alpha, float u1, float u2, float* pdf, float* weight) {
  float a2 = alpha * alpha;
  // Inverts the cumulative distribution of D * cosH. u1 = 0 gives cos2 = 1, so h equals the
  // normal; u1 = 0.5 with a2 = 0.09 gives 0.5 / 0.545, about 0.917.
  float cos2 = (1 - u1) / ((a2 - 1) * u1 + 1);
  // The clamp guards the root against a cos2 that rounds slightly above 1.
  float c = std::sqrt(cos2), s = std::sqrt(std::max(0.0f, 1 - cos2)), phi = 6.2831853f * u2;
  Vector h = F * Vector(s * std::cos(phi), s * std::sin(phi), c);
  // Mirrors i about h. The result can dip below the surface, in which case textbookEval reports a
  // pdf of 0 and the weight becomes 0 instead of a division by zero.
  Vector o = i - h * (2 * dot(i, h));
  float value = textbookEval(i, o, F.f[2], alpha, pdf);
  *weight = *pdf > 0 ? value / *pdf : 0;
  return o;
}

// ---- benchmarks

void BM_TextbookGGXSample(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state)
    for (int k = 0; k < kBatch; k++) {
      float pdf, w;
      Vector o = textbookSample(in.i, in.F, 0.3f, in.u1[k], in.u2[k], &pdf, &w);
      // Without these sinks the compiler could discard the unused results along with the work that
      // produced them.
      benchmark::DoNotOptimize(o);
      benchmark::DoNotOptimize(w);
    }
  // Counts lobes, not batches, so the reported rate is per sample.
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_TextbookGGXSample);

void BM_TextbookGGXEval(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state)
    for (int k = 0; k < kBatch; k++) {
      float pdf;
      float v = textbookEval(in.i, in.o[k], in.N, 0.3f, &pdf);
      benchmark::DoNotOptimize(v);
      benchmark::DoNotOptimize(pdf);
    }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_TextbookGGXEval);

// range(0): kind (0 GTR1, 1 GGX, 2 GTR with gamma 1.5)
void BM_SampleMicrofacetBRDF(benchmark::State& state) {
  const Inputs& in = inputs();
  int kind = int(state.range(0));
  for (auto _ : state)
    for (int k = 0; k < kBatch; k++) {
      Vector o;
      float pdf, w;
      // The last argument is true for kind 1 alone, while 1.5 is passed for all three kinds.
      sampleMicrofacetBRDF(o, in.u1[k], in.u2[k], 0.3f, kind, 1.5f, in.i, in.F, &pdf, &w, kind == 1);
      benchmark::DoNotOptimize(o);
      benchmark::DoNotOptimize(w);
    }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_SampleMicrofacetBRDF)->Arg(0)->Arg(1)->Arg(2);

void BM_EvalMicrofacetBRDF(benchmark::State& state) {
  const Inputs& in = inputs();
  int kind = int(state.range(0));
  for (auto _ : state)
    for (int k = 0; k < kBatch; k++) {
      float pdf;
      float v = evalMicrofacetBRDF(in.i, in.o[k], 0.3f, kind, 1.5f, in.N, in.F, in.W, &pdf, kind == 1);
      benchmark::DoNotOptimize(v);
      benchmark::DoNotOptimize(pdf);
    }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_EvalMicrofacetBRDF)->Arg(0)->Arg(1)->Arg(2);

// Masking through the cubic spline (an exponent between the closed forms).
void BM_EvalMicrofacetBRDFSplineMasking(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state)
    for (int k = 0; k < kBatch; k++) {
      float pdf;
      float v = evalMicrofacetBRDF(in.i, in.o[k], 0.3f, 2, 2.5f, in.N, in.F, in.W, &pdf, 0);
      benchmark::DoNotOptimize(v);
    }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_EvalMicrofacetBRDFSplineMasking);

void BM_SampleMicrofacetLobe(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state)
    for (int k = 0; k < kBatch; k++) {
      Vector o;
      float pdf, w;
      sampleMicrofacetLobe(o, in.u1[k], in.u2[k], 0.3f, 1, 2.0f, in.i, in.F, &pdf, &w, 1, in.W);
      benchmark::DoNotOptimize(o);
      benchmark::DoNotOptimize(w);
    }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_SampleMicrofacetLobe);

void BM_SampleBeckmannNormal(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state)
    for (int k = 0; k < kBatch; k++) {
      Vector o;
      float pdf;
      sampleBeckmannNormal(o, in.u1[k], in.u2[k], 0.09f, in.i, in.F, &pdf);
      benchmark::DoNotOptimize(o);
      benchmark::DoNotOptimize(pdf);
    }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_SampleBeckmannNormal);

void BM_BeckmannLobeAndGlossyTerm(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state)
    for (int k = 0; k < kBatch; k++) {
      // A single timing covers both calls, and keeping their product alive keeps both factors
      // alive.
      float v = beckmannLobeValue(in.o[k], 0.09f, in.N, in.i, in.W) *
                beckmannGlossyTerm(in.o[k], 0.09f, in.N, in.i, in.W, in.F);
      benchmark::DoNotOptimize(v);
    }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_BeckmannLobeAndGlossyTerm);

void BM_SampleGlossyReflection(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state)
    for (int k = 0; k < kBatch; k++) {
      Vector o;
      float pdf;
      sampleGlossyReflection(o, in.u1[k], in.u2[k], 0.5f, in.i, in.F, &pdf, in.W);
      benchmark::DoNotOptimize(o);
      benchmark::DoNotOptimize(pdf);
    }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_SampleGlossyReflection);

void BM_GlossyReflectionPdf(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state)
    for (int k = 0; k < kBatch; k++) {
      // The directions come from the precomputed hemisphere set, not from the sampler, so no
      // sampling cost enters this figure.
      float pdf = glossyReflectionPdf(in.o[k], 0.5f, in.i, in.W);
      benchmark::DoNotOptimize(pdf);
    }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_GlossyReflectionPdf);

}  // namespace

BENCHMARK_MAIN();
