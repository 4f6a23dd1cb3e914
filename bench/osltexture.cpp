// Shading points per second of one checker texture on one thread: the OSL
// texture's shader run by the OSL shading system at a texture coordinate,
// the same texture in GLSL on the bytecode machine and as native code, and
// written in C++ (the peer the interpreter is measured against).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include <cmath>

#include "native_testing.h"
#include "oslengine/oslintegrator.h"
#include "oslengine/rendererservice.h"
#include "ratios.h"

namespace {

const char* const kOslChecker =
    "shader checker(float scale = 8, color a = color(1, 0.5, 0.25), color b = color(0.1), output color c = 0)\n"
    "{\n"
    "  float s = floor(u * scale) + floor(v * scale);\n"
    "  c = mod(s, 2) < 1 ? a : b;\n"
    "}\n";

const char* const kGlslChecker =
    "#version 120\n"
    "uniform float scale = 8.0;\n"
    "void main() {\n"
    "  vec2 t = gl_TexCoord[0].xy;\n"
    "  float s = floor(t.x * scale) + floor(t.y * scale);\n"
    "  gl_FragColor = mod(s, 2.0) < 1.0 ? vec4(1.0, 0.5, 0.25, 1.0) : vec4(0.1, 0.1, 0.1, 1.0);\n"
    "}\n";

void BM_CheckerOsl(benchmark::State& state) {
  const std::string dir = "/tmp/kalo_bench_osl_" + std::to_string(getpid());
  std::system(("mkdir -p '" + dir + "'").c_str());
  std::ofstream(dir + "/checker.osl") << kOslChecker;
  KaloOSL::OSLIntegrator e;
  KaloOSL::KaloRendererService services{1};
  e.services = &services;
  e.includePath = dir;
  e.setShaderFile(dir + "/checker.osl");
  e.colourOutput = "c";
  e.createShadingSystem(1);
  e.buildShaderGroup();
  std::system(("rm -rf '" + dir + "'").c_str());
  if (!e.shaderValid()) {
    state.SkipWithError("the OSL checker did not build");
    return;
  }
  KUtils::Color c, a;
  float u = 0.0f;
  for (auto _ : state) {
    e.executeAtUV(u, 0.37f, 0.001f, 0.001f, 0, c, a, nullptr);
    benchmark::DoNotOptimize(c);
    u += 0.001f;
    if (u > 1.0f) u = 0.0f;
  }
  state.SetItemsProcessed(state.iterations());
}

void glsl(benchmark::State& state, const char* backend) {
  NativeTesting::CompilerScope scope(backend);
  NativeTesting::Shader s(kGlslChecker, 1, 2);
  if (!s.ok()) {
    state.SkipWithError(s.result.what());
    return;
  }
  NativeTesting::GridContext rc;
  rc.v = 0.37f;
  float u = 0.0f;
  for (auto _ : state) {
    rc.u = u;
    s.m.runShader(rc, nullptr);
    u += 0.001f;
    if (u > 1.0f) u = 0.0f;
  }
  state.SetItemsProcessed(state.iterations());
}

// The checker as a C++ function of the same parameters, called as the
// integrator calls the shader: per point, its result written out.
struct CheckerParams {
  float scale = 8, a[3] = {1, 0.5f, 0.25f}, b[3] = {0.1f, 0.1f, 0.1f};
};
__attribute__((noinline)) void checkerCpp(const CheckerParams& p, float u, float v, float out[3]) {
  const float s = std::floor(u * p.scale) + std::floor(v * p.scale);
  const float m = s - 2 * std::floor(s / 2);
  const float* c = m < 1 ? p.a : p.b;
  for (int k = 0; k < 3; k++) out[k] = c[k];
}

void BM_CheckerCpp(benchmark::State& state) {
  CheckerParams p;
  float c[3];
  float u = 0.0f;
  for (auto _ : state) {
    checkerCpp(p, u, 0.37f, c);
    benchmark::DoNotOptimize(c);
    u += 0.001f;
    if (u > 1.0f) u = 0.0f;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CheckerGlslGlvm(benchmark::State& s) { glsl(s, "0"); }
void BM_CheckerGlslNative(benchmark::State& s) { glsl(s, nullptr); }

}  // namespace

BENCHMARK(BM_CheckerOsl);
BENCHMARK(BM_CheckerCpp);
BENCHMARK(BM_CheckerGlslGlvm);
BENCHMARK(BM_CheckerGlslNative);

int main(int argc, char** argv) {
  return kalobench::runWithRatios(argc, argv,
                                  {{"BM_CheckerOsl", "BM_CheckerCpp", "OSL checker against the C++ one"},
                                   {"BM_CheckerOsl", "BM_CheckerGlslNative", "OSL checker against native GLSL"}});
}
