/*
 * Refuses a lowered module whose functions recurse from main or whose variables take too much
 * storage. checkCalls first has callsOf build the call lists of all the functions, then searches
 * them from the entry, filling reachable on the way. A Refusal thrown at any depth of that work is
 * caught in checkCalls and becomes its "line N: ..." text. checkSizes is separate: it adds up byte
 * sizes and returns at the first variable that breaks a bound.
 */
#include "modulechecks.h"

namespace KUtils::glslc {

using namespace glslir;

namespace {

struct Refusal {
  int line;
  std::string what;
};

// The functions each function calls, by walking its statements and
// expressions with explicit stacks (shader text decides their depth).
std::vector<std::vector<int>> callsOf(const Module& m) {
  const int n = int(m.functions.size());
  std::vector<std::vector<int>> calls(n);
  for (int fi = 0; fi < n; ++fi) {
    const Function& fun = m.functions[fi];
    std::vector<int> stmts = {fun.body};
    std::vector<int> exprs;
    while (!stmts.empty()) {
      const int s = stmts.back();
      stmts.pop_back();
      // A negative index means no statement here, as with expressions below; one past the end
      // refuses the module, even in a function main never reaches.
      if (s < 0) continue;
      if (s >= int(m.stmts.size())) throw Refusal{fun.line, "damaged module"};
      const Stmt& st = m.stmts[s];
      for (int c : st.children) stmts.push_back(c);
      for (int e : {st.expr, st.cond, st.step}) exprs.push_back(e);
    }
    while (!exprs.empty()) {
      const int e = exprs.back();
      exprs.pop_back();
      if (e < 0) continue;
      if (e >= int(m.exprs.size())) throw Refusal{fun.line, "damaged module"};
      const Expr& ex = m.exprs[e];
      if (ex.kind == ExprKind::Call) {
        // Checked here so that checkCalls can index its tables by callee without further tests.
        if (ex.ref < 0 || ex.ref >= n) throw Refusal{ex.line, "damaged module"};
        // A function called twice is listed twice; the search skips the repeat by its mark.
        calls[fi].push_back(ex.ref);
      }
      for (int a : ex.args) exprs.push_back(a);
    }
  }
  return calls;
}

}  // namespace

bool checkCalls(const Module& m, std::vector<bool>& reachable, std::string& why) {
  const int n = int(m.functions.size());
  reachable.assign(std::size_t(n), false);
  if (m.entry < 0 || m.entry >= n) {
    why = "line 0: the shader has no main function";
    return false;
  }
  try {
    const std::vector<std::vector<int>> calls = callsOf(m);
    // Depth first from main without recursion of our own: 0 new, 1 on the
    // path, 2 done.
    std::vector<int> mark(std::size_t(n), 0);
    std::vector<std::pair<int, std::size_t>> path = {{m.entry, 0}};
    mark[m.entry] = 1;
    reachable[m.entry] = true;
    while (!path.empty()) {
      auto& [fi, next] = path.back();
      if (next < calls[fi].size()) {
        // Advance next before the push_back below, which may move the path's storage and leave fi
        // and next dangling.
        const int callee = calls[fi][next++];
        // A callee still on the path closes a cycle: with main -> f -> g -> f, f is marked 1 when
        // g reaches it. One marked 2 is merely shared.
        if (mark[callee] == 1)
          throw Refusal{m.functions[callee].line,
                        "function '" + m.functions[callee].name + "' calls itself (recursion)"};
        if (mark[callee] == 0) {
          mark[callee] = 1;
          reachable[callee] = true;
          path.push_back({callee, 0});
        }
      } else {
        mark[fi] = 2;
        path.pop_back();
      }
    }
  } catch (const Refusal& r) {
    why = "line " + std::to_string(r.line) + ": " + r.what;
    return false;
  }
  return true;
}

namespace {

std::string tooLarge(const Variable& v, std::uint64_t bytes, std::uint64_t most) {
  return "line " + std::to_string(v.line) + ": '" + v.name + "' is too large (" + std::to_string(bytes) +
         " bytes, at most " + std::to_string(most) + ")";
}

bool isLocal(const Variable& v) { return v.storage == Storage::Local || v.storage == Storage::Param; }

}  // namespace

bool checkSizes(const Module& m, std::string& why) {
  std::uint64_t globals = 0;
  for (int g : m.globals) {
    if (g < 0 || g >= int(m.variables.size())) continue;
    const Variable& v = m.variables[g];
    if (isLocal(v)) continue;
    const std::uint64_t n = byteSize(m, v.type);
    if (n > kMaxGlobalBytes) {
      why = tooLarge(v, n, kMaxGlobalBytes);
      return false;
    }
    globals += n;
    // Tested after each addition, with each n already bounded, so the 64-bit sum cannot wrap.
    if (globals > kMaxGlobalsBytes) {
      why = "line " + std::to_string(v.line) + ": the shader's globals are too large together (more than " +
            std::to_string(kMaxGlobalsBytes) + " bytes) at '" + v.name + "'";
      return false;
    }
  }
  for (const Function& f : m.functions) {
    // Starts afresh for each function, called or not. Four locals of 256 KiB reach exactly 1 MiB
    // and pass; any further byte is refused.
    std::uint64_t total = 0;
    for (const std::vector<int>* list : {&f.params, &f.locals})
      for (int l : *list) {
        if (l < 0 || l >= int(m.variables.size())) continue;
        const Variable& v = m.variables[l];
        const std::uint64_t n = byteSize(m, v.type);
        if (n > kMaxLocalBytes) {
          why = tooLarge(v, n, kMaxLocalBytes);
          return false;
        }
        total += n;
        if (total > kMaxFunctionLocalsBytes) {
          why = "line " + std::to_string(v.line) + ": the variables of '" + f.name +
                "' are too large together (more than " + std::to_string(kMaxFunctionLocalsBytes) + " bytes) at '" +
                v.name + "'";
          return false;
        }
      }
  }
  return true;
}

}  // namespace KUtils::glslc
