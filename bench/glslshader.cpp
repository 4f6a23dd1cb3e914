// A GLSL shader's loop compiled by the core's compiler and run on the
// bytecode machine, beside Lua's virtual machine running the same loop (an
// embeddable interpreter a user would reach for instead): acc = acc *
// 1.0001 + 0.5 for n iterations, then the colour output.
#include <benchmark/benchmark.h>

#include <string>

#include "glvm/machine.h"
#include "kalo/glslcompiler.h"
#include "lualoop.h"

namespace {

using namespace KUtils;

void BM_CompiledShaderLoopOnGlvm(benchmark::State& state) {
  const int n = int(state.range(0));
  GlslCore* core = makeGlslCompiler();
  const std::string src = "#version 120\nuniform int n = " + std::to_string(n) +
                          ";\nvoid main() { float acc = 0.0; for (int i = 0; i < n; i++) acc = acc * 1.0001 + 0.5;"
                          " gl_FragColor = vec4(acc); }\n";
  GlslResult r;
  GlslProgram* program = core->compileSource(src.c_str(), GlslCompileOptions{}, r);
  if (!program) {
    state.SkipWithError(r.what());
    core->release();
    return;
  }
  GlvmCallbacks table{};
  static float sink[4];
  table.slot[0] = reinterpret_cast<void*>(+[](const float* rgba, void*) {
    for (int i = 0; i < 4; ++i) sink[i] = rgba[i];
  });
  const GlvmCallbacks* t = &table;
  GlvmMachine* m = glvmNewMachine(&t);
  GlvmStartupInfo s{};
  s.unused = -1;
  const auto* image = static_cast<const GlvmProgram*>(program->image());
  for (auto _ : state) {
    benchmark::DoNotOptimize(glvmRun(m, image, &s));
    benchmark::DoNotOptimize(sink[0]);
  }
  state.counters["iterations/s"] = benchmark::Counter(double(state.iterations()) * n, benchmark::Counter::kIsRate);
  glvmFreeMachine(m);
  program->release();
  core->release();
}
BENCHMARK(BM_CompiledShaderLoopOnGlvm)->Arg(100)->Arg(10000);

void BM_SameLoopOnLua(benchmark::State& state) {
  runLuaLoop(state,
             "function loop(n) local acc = 0.0 for i = 0, n - 1 do acc = acc * 1.0001 + 0.5 end "
             "return acc end");
}
BENCHMARK(BM_SameLoopOnLua)->Arg(100)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
