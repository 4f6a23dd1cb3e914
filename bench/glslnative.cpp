// Shading points per second of one compiled GLSL shader on one thread:
// native code (LLVM), the bytecode machine and the same shader written in
// C++ against the same natives (the limit). Two shaders: three closures
// (diffuse, GGX, mirror) into the point's closure list, and 200 float
// instructions of arithmetic on the point's texture coordinate.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "glslclosures/bsdflist.h"
#include "glslclosures/bsdfpools.h"
#include "glslexec/shadingstate.h"
#include "native_testing.h"

namespace {

using namespace NativeTesting;

const char* const kClosures =
    "void main() {\n"
    " vec3 n = kl_Normal;\n"
    " kl_DiffuseArgs d; d.color = vec3(0.5, 0.25, 1.0); d.normal = n; d.roughness = 0.3;"
    " d.transparency = vec3(0.0); brdf_kl_diffuse(d);\n"
    " kl_GlossyArgs g; g.color = vec3(0.8); g.normal = n; g.glossiness = 0.6; g.glossiness2 = 0.6;"
    " g.subdivs = 8; g.anisotropy = 0.0; g.mode = 1; g.transparency = vec3(0.0); g.param = 0; brdf_kl_ggx(g);\n"
    " kl_MirrorArgs r; r.color = vec3(0.2); r.normal = n; r.transparency = vec3(0.0); brdf_kl_mirror(r);\n"
    " gl_FragColor = vec4(1.0); }";

// 100 steps of x = x * a + b: 200 float instructions.
std::string arithmeticShader() {
  std::string s =
      "#version 120\nuniform float a = 0.999; uniform float b = 0.001;\n"
      "void main() { float x = gl_TexCoord[0].x;\n";
  for (int i = 0; i < 100; ++i) s += " x = x * a + b;\n";
  s += " gl_FragColor = vec4(x, x, x, 1.0); }";
  return s;
}

// The same shaders in C++, through the same natives.
void closuresInCpp(KUtils::ShaderCallRecord* rec) {
  alignas(16) float n[4];
  max_callback_kl_Normal(n, rec);
  alignas(16) unsigned char d[64] = {};
  const float dc[3] = {0.5f, 0.25f, 1.0f}, rough = 0.3f;
  std::memcpy(d, dc, 12);
  std::memcpy(d + 16, n, 12);
  std::memcpy(d + 32, &rough, 4);
  max_callback_brdf_kl_diffuse(d, rec);
  alignas(16) unsigned char g[96] = {};
  const float gc[3] = {0.8f, 0.8f, 0.8f}, gl[2] = {0.6f, 0.6f};
  const int subdivs = 8, mode = 1;
  std::memcpy(g, gc, 12);
  std::memcpy(g + 16, n, 12);
  std::memcpy(g + 32, gl, 8);
  std::memcpy(g + 40, &subdivs, 4);
  std::memcpy(g + 48, &mode, 4);
  max_callback_brdf_kl_ggx(g, rec);
  alignas(16) unsigned char r[48] = {};
  const float rc[3] = {0.2f, 0.2f, 0.2f};
  std::memcpy(r, rc, 12);
  std::memcpy(r + 16, n, 12);
  max_callback_brdf_kl_mirror(r, rec);
  const float one[4] = {1, 1, 1, 1};
  max_callback_write_FragColor(one, rec);
}

volatile float gA = 0.999f, gB = 0.001f;
void arithmeticInCpp(KUtils::ShaderCallRecord* rec) {
  alignas(16) float tc[32];
  max_callback_gl_TexCoord(tc, rec);
  const float a = gA, b = gB;
  float x = tc[0];
  for (int i = 0; i < 100; ++i) x = x * a + b;
  const float out[4] = {x, x, x, 1.0f};
  max_callback_write_FragColor(out, rec);
}

void shade(benchmark::State& state, const std::string& source, const char* backend, bool closures) {
  CompilerScope scope(backend);
  Shader s(source, 1, 2);
  if (!s.ok()) {
    state.SkipWithError(s.result.what());
    return;
  }
  GridContext rc;
  rc.normal = KUtils::Vector(0, 0, 1);
  float u = 0.0f;
  for (auto _ : state) {
    rc.u = u;
    u += 0.001f;
    if (closures) {
      KUtils::BSDFSampler* list = s.m.buildBSDFList(rc, 0);
      s.m.freeBSDF(rc, list);
    } else {
      s.m.runShader(rc, nullptr);
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void shadeCpp(benchmark::State& state, void (*shader)(KUtils::ShaderCallRecord*), bool closures) {
  // The material only for its pools, matrices and result; the shader
  // itself is the C++ function.
  CompilerScope scope;
  Shader s("void main() { gl_FragColor = vec4(1.0); }", 1, 2);
  GridContext rc;
  rc.normal = KUtils::Vector(0, 0, 1);
  float u = 0.0f;
  for (auto _ : state) {
    rc.u = u;
    u += 0.001f;
    KUtils::ShaderCallRecord rec;
    rec.context = &rc;
    rec.material = &s.m;
    if (closures) {
      // The list as the material makes it, filled by the C++ shader.
      KUtils::GLSLBSDFList* list = KUtils::allocGLSLBSDFList(s.m.getPools(), rc);
      rec.target = list;
      shader(&rec);
      s.m.freeBSDF(rc, static_cast<KUtils::BSDFSampler*>(list));
    } else {
      shader(&rec);
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ClosuresNative(benchmark::State& s) { shade(s, kClosures, nullptr, true); }
void BM_ClosuresGlvm(benchmark::State& s) { shade(s, kClosures, "0", true); }
void BM_ClosuresCpp(benchmark::State& s) { shadeCpp(s, &closuresInCpp, true); }
void BM_ArithmeticNative(benchmark::State& s) { shade(s, arithmeticShader(), nullptr, false); }
void BM_ArithmeticGlvm(benchmark::State& s) { shade(s, arithmeticShader(), "0", false); }
void BM_ArithmeticCpp(benchmark::State& s) { shadeCpp(s, &arithmeticInCpp, false); }

}  // namespace

BENCHMARK(BM_ClosuresNative);
BENCHMARK(BM_ClosuresGlvm);
BENCHMARK(BM_ClosuresCpp);
BENCHMARK(BM_ArithmeticNative);
BENCHMARK(BM_ArithmeticGlvm);
BENCHMARK(BM_ArithmeticCpp);
BENCHMARK_MAIN();
