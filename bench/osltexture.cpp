// Shading points per second of one checker texture on one thread: the OSL
// texture's shader run by the OSL shading system at a texture coordinate,
// and the same texture in GLSL on the bytecode machine and as native code.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "native_testing.h"
#include "oslengine/oslintegrator.h"
#include "oslengine/rendererservice.h"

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

void BM_CheckerGlslGlvm(benchmark::State& s) { glsl(s, "0"); }
void BM_CheckerGlslNative(benchmark::State& s) { glsl(s, nullptr); }

}  // namespace

BENCHMARK(BM_CheckerOsl);
BENCHMARK(BM_CheckerGlslGlvm);
BENCHMARK(BM_CheckerGlslNative);
BENCHMARK_MAIN();
