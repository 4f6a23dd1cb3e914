// A GLSL shader's loop compiled by the core's compiler and run on the
// bytecode machine, beside Lua's virtual machine running the same loop (an
// embeddable interpreter a user would reach for instead): acc = acc *
// 1.0001 + 0.5 for n iterations, then the colour output. And a shader's
// arithmetic (a lit point's vectors, normalised, their products, a power,
// a blend) on the machine beside the same arithmetic in C++, compiled
// natively; both give the same colour, bit for bit.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>

#include "glslcompiler/glslcompiler.h"
#include "glvm/machine.h"
#include "lualoop.h"
#include "ratios.h"

namespace {

using namespace KUtils;

float sink[4];

// A compiled program and a machine to run it, the colour output caught.
struct CompiledShader {
  GlslCore* core = nullptr;
  GlslProgram* program = nullptr;
  GlvmMachine* machine = nullptr;
  GlvmCallbacks table{};
  GlvmStartupInfo startup{};
  std::string failure;

  explicit CompiledShader(const std::string& src) {
    core = makeGlslCompiler();
    GlslResult r;
    program = core->compileSource(src.c_str(), GlslCompileOptions{}, r);
    if (!program) {
      failure = r.what();
      return;
    }
    table.slot[0] = reinterpret_cast<void*>(+[](const float* rgba, void*) {
      for (int i = 0; i < 4; ++i) sink[i] = rgba[i];
    });
    const GlvmCallbacks* t = &table;
    machine = glvmNewMachine(&t);
    startup.unused = -1;
  }
  ~CompiledShader() {
    if (machine) glvmFreeMachine(machine);
    if (program) program->release();
    core->release();
  }
  int run() { return glvmRun(machine, static_cast<const GlvmProgram*>(program->image()), &startup); }
  // The benchmark's loop over runs.
  void runEach(benchmark::State& state) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(run());
      benchmark::ClobberMemory();  // the colour the callback wrote
    }
  }
};

void BM_CompiledShaderLoopOnGlvm(benchmark::State& state) {
  const int n = int(state.range(0));
  CompiledShader shader("#version 120\nuniform int n = " + std::to_string(n) +
                        ";\nvoid main() { float acc = 0.0; for (int i = 0; i < n; i++) acc = acc * 1.0001 + 0.5;"
                        " gl_FragColor = vec4(acc); }\n");
  if (!shader.program) {
    state.SkipWithError(shader.failure.c_str());
    return;
  }
  shader.runEach(state);
  state.counters["iterations/s"] = benchmark::Counter(double(state.iterations()) * n, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CompiledShaderLoopOnGlvm)->Arg(100)->Arg(10000);

// The shader's arithmetic for one point of n: a view vector turning with
// the point, the half vector, a diffuse and a specular term, blended.
const char* kArithmetic =
    "#version 120\n"
    "uniform int n = 64;\n"
    "uniform vec3 toLight = vec3(0.3, 0.5, 0.8);\n"
    "void main() {\n"
    "  vec3 normal = vec3(0.0, 0.0, 1.0);\n"
    "  vec3 sum = vec3(0.0);\n"
    "  for (int i = 0; i < n; i++) {\n"
    "    vec3 view = normalize(vec3(float(i) * 0.01, 0.3, 1.0));\n"
    "    vec3 halfway = normalize(toLight + view);\n"
    "    float diffuse = max(dot(normal, toLight), 0.0);\n"
    "    float specular = pow(max(dot(normal, halfway), 0.0), 32.0);\n"
    "    sum = sum + mix(vec3(0.8, 0.2, 0.1) * diffuse, vec3(specular), 0.25);\n"
    "  }\n"
    "  gl_FragColor = vec4(sum, 1.0);\n"
    "}\n";

// The same in C++, as the machine computes it: single precision, the C
// library's functions, the same order of operations.
struct V3 {
  float x, y, z;
};
V3 add(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 scale(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 normalize(V3 a) { return scale(a, 1.0f / std::sqrt(dot(a, a))); }
V3 mix(V3 a, V3 b, float t) {
  return {a.x * (1.0f - t) + b.x * t, a.y * (1.0f - t) + b.y * t, a.z * (1.0f - t) + b.z * t};
}
float maximum(float a, float b) { return a > b ? a : b; }

[[gnu::noinline]] void arithmeticInCpp(int n, V3 toLight, float out[4]) {
  const V3 normal{0.0f, 0.0f, 1.0f};
  V3 sum{0.0f, 0.0f, 0.0f};
  for (int i = 0; i < n; i++) {
    const V3 view = normalize(V3{float(i) * 0.01f, 0.3f, 1.0f});
    const V3 halfway = normalize(add(toLight, view));
    const float diffuse = maximum(dot(normal, toLight), 0.0f);
    const float specular = std::pow(maximum(dot(normal, halfway), 0.0f), 32.0f);
    sum = add(sum, mix(scale(V3{0.8f, 0.2f, 0.1f}, diffuse), V3{specular, specular, specular}, 0.25f));
  }
  out[0] = sum.x;
  out[1] = sum.y;
  out[2] = sum.z;
  out[3] = 1.0f;
}

void BM_ArithmeticShaderOnGlvm(benchmark::State& state) {
  CompiledShader shader(kArithmetic);
  if (!shader.program) {
    state.SkipWithError(shader.failure.c_str());
    return;
  }
  shader.runEach(state);
  float cpp[4];
  arithmeticInCpp(64, V3{0.3f, 0.5f, 0.8f}, cpp);
  if (std::memcmp(cpp, sink, sizeof cpp) != 0) state.SkipWithError("the machine and C++ give different colours");
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_ArithmeticShaderOnGlvm);

void BM_ArithmeticShaderInCpp(benchmark::State& state) {
  // Read through memory, so that the compiler cannot fold the loop away.
  volatile int n = 64;
  volatile float light[3] = {0.3f, 0.5f, 0.8f};
  float out[4];
  for (auto _ : state) {
    arithmeticInCpp(n, V3{light[0], light[1], light[2]}, out);
    benchmark::DoNotOptimize(out[0]);
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_ArithmeticShaderInCpp);

void BM_SameLoopOnLua(benchmark::State& state) {
  runLuaLoop(state,
             "function loop(n) local acc = 0.0 for i = 0, n - 1 do acc = acc * 1.0001 + 0.5 end "
             "return acc end");
}
BENCHMARK(BM_SameLoopOnLua)->Arg(100)->Arg(10000);

}  // namespace

int main(int argc, char** argv) {
  return kalobench::runWithRatios(
      argc, argv,
      {{"BM_CompiledShaderLoopOnGlvm/100", "BM_SameLoopOnLua/100", "compiled loop on GLVM against Lua, 100"},
       {"BM_CompiledShaderLoopOnGlvm/10000", "BM_SameLoopOnLua/10000", "compiled loop on GLVM against Lua, 10000"},
       {"BM_ArithmeticShaderOnGlvm", "BM_ArithmeticShaderInCpp", "arithmetic shader on GLVM against C++"}});
}
