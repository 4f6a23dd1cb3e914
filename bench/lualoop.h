#pragma once
// Lua's virtual machine running a script's loop(n), the embeddable
// interpreter a user would reach for instead of the GLSL bytecode machine:
// one call of loop(state.range(0)) an iteration, counted as iterations of
// the loop per second.
#include <benchmark/benchmark.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

inline void runLuaLoop(benchmark::State& state, const char* script) {
  const int n = int(state.range(0));
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  luaL_dostring(L, script);
  for (auto _ : state) {
    lua_getglobal(L, "loop");
    lua_pushinteger(L, n);
    lua_call(L, 1, 1);
    benchmark::DoNotOptimize(lua_tonumber(L, -1));
    lua_pop(L, 1);
  }
  state.counters["iterations/s"] = benchmark::Counter(double(state.iterations()) * n, benchmark::Counter::kIsRate);
  lua_close(L);
}
