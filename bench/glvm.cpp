// The GLSL bytecode machine on an arithmetic loop, single thread, beside
// Lua's virtual machine running the same loop: acc = acc * k + c, i += 1,
// while i < n. Counters give machine instructions per second.
#include <benchmark/benchmark.h>

#include <cstring>

#include "glvm/machine.h"
#include "glvm/opcodes.h"
#include "glvmtest/assembler.h"
#include "lualoop.h"
#include "ratios.h"

namespace {

using namespace KUtils;

// Instructions per iteration of the loop below.
constexpr int kLoopInstructions = 14;

glvmtest::Loaded arithmeticLoop(int n) {
  using namespace glvmop;
  glvmtest::Assembler a;
  auto top = a.label(), out = a.label();
  a.bind(top).op(LOAD_LOCAL, {0}).pushInt(n).op(LT_I).jump(JUMP_IF_FALSE, out);
  a.op(LOAD_LOCAL, {1}).pushFloat(1.0001f).op(MUL_F, {1}).pushFloat(0.5f).op(ADD_F, {1}).op(STORE_LOCAL, {1});
  a.op(LOAD_LOCAL, {0}).op(INC_I, {1}).op(STORE_LOCAL, {0}).jump(JUMP, top);
  a.bind(out).op(RETURN);
  glvmtest::Var i;
  i.type = glvmtype::Int;
  glvmtest::Var acc;
  glvmtest::ProgramBuilder b;
  b.addFunction(0, {i, acc}, a.bytes());
  return b.load();
}

void BM_GlvmArithmeticLoop(benchmark::State& state) {
  const int n = int(state.range(0));
  glvmtest::Loaded l = arithmeticLoop(n);
  const GlvmCallbacks* none = nullptr;
  GlvmMachine* m = glvmNewMachine(&none);
  GlvmStartupInfo s{};
  for (auto _ : state) {
    const int rc = glvmRun(m, l.program(), &s);
    benchmark::DoNotOptimize(rc);
  }
  state.counters["instructions/s"] =
      benchmark::Counter(double(state.iterations()) * n * kLoopInstructions, benchmark::Counter::kIsRate);
  state.counters["iterations/s"] = benchmark::Counter(double(state.iterations()) * n, benchmark::Counter::kIsRate);
  glvmFreeMachine(m);
}
BENCHMARK(BM_GlvmArithmeticLoop)->Arg(100)->Arg(10000);

void BM_LuaArithmeticLoop(benchmark::State& state) {
  // Floats as single precision do not exist in Lua: doubles, the same loop.
  runLuaLoop(state,
             "function loop(n) local acc = 0.0 local i = 0 "
             "while i < n do acc = acc * 1.0001 + 0.5 i = i + 1 end return acc end");
}
BENCHMARK(BM_LuaArithmeticLoop)->Arg(100)->Arg(10000);

}  // namespace

int main(int argc, char** argv) {
  return kalobench::runWithRatios(
      argc, argv,
      {{"BM_GlvmArithmeticLoop/100", "BM_LuaArithmeticLoop/100", "GLVM against Lua, the loop of 100"},
       {"BM_GlvmArithmeticLoop/10000", "BM_LuaArithmeticLoop/10000", "GLVM against Lua, the loop of 10000"}});
}
