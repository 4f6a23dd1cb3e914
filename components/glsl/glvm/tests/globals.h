// A run over globals whose contents the tests read afterwards: inline
// ones in their slots, heap ones in their blocks (globals outlive a run).
#pragma once

#include <cstring>
#include <vector>

#include "fixture.h"

namespace glvmfix {

struct GlobalsRun {
  ProgramBuilder b;
  std::vector<Var> locals;
  glvmtest::Loaded loaded;
  Host h;
  MachinePtr m;
  int code = -1;

  int run(const std::function<void(Assembler&)>& body, std::uint16_t version = 0x0104) {
    Assembler a;
    body(a);
    a.op(glvmop::HALT);
    b.addFunction(0, locals, a.bytes());
    b.version(version);
    loaded = b.load();
    EXPECT_EQ(loaded.code, 0);
    m = machineFor(h);
    GlvmStartupInfo s = startup(&h);
    code = glvmRun(m.get(), loaded.program(), &s);
    return code;
  }
  const GlvmValue& global(int g) const { return m->stack[g]; }
  // Words of global g (its block's for a heap global).
  Words words(int g, std::size_t n) const {
    const GlvmValue& v = m->stack[g];
    Words w(n, 0);
    if (v.heap)
      std::memcpy(w.data(), v.heap, std::min<std::size_t>(n * 4, v.view.length));
    else
      std::memcpy(w.data(), v.u, std::min<std::size_t>(n * 4, 64));
    return w;
  }
  const GlvmFrame& frame() const { return m->frames[m->frame]; }
  int height() const { return frame().top - int(locals.size()) + 1; }
  const GlvmValue& top(int below = 0) const { return frame().base[frame().top - below]; }
};

inline Var varOf(std::int16_t type, Bytes initial = {}, std::uint32_t arrayCount = 0) {
  Var v;
  v.type = type;
  v.arrayCount = arrayCount;
  v.initial = std::move(initial);
  return v;
}

// A component selector step: the indexes in bits 2j, the count in 8 to 10.
inline std::int64_t selector(std::initializer_list<int> indexes) {
  int s = int(indexes.size()) << 8, j = 0;
  for (int i : indexes) s |= i << (2 * j++);
  return -s;
}

}  // namespace glvmfix
