// What the machine tests share: a host that records what the machine hands
// its callbacks, machines that free themselves, and a probe that runs a few
// operands through instructions and reports the stack.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "glvm/machine.h"
#include "glvm/opcodes.h"
#include "glvmtest/assembler.h"

namespace glvmfix {

using namespace KUtils;
using glvmtest::Assembler;
using glvmtest::Bytes;
using glvmtest::ProgramBuilder;
using glvmtest::Var;

struct Host {
  std::vector<std::vector<float>> colors;
  std::vector<float> depths;
  int initCalls = 0;
  std::vector<int> writeBacks;                  // global indices
  std::vector<std::vector<int>> variableCalls;  // count, index per call
  GlvmCallbacks table{};

  static Host* of(void* user) { return static_cast<Host*>(user); }
  void withColor() {
    table.slot[0] = reinterpret_cast<void*>(+[](const float* rgba, void* u) {
      of(u)->colors.push_back({rgba[0], rgba[1], rgba[2], rgba[3]});
    });
  }
  void withDepth() {
    table.slot[1] = reinterpret_cast<void*>(+[](float z, void* u) { of(u)->depths.push_back(z); });
  }
  void withInit(float value) {
    static float v;
    v = value;
    table.slot[30] = reinterpret_cast<void*>(+[](void* rec) {
      auto* r = static_cast<GlvmHostInitRecord*>(rec);
      of(r->userData)->initCalls++;
      std::memcpy(r->data, &v, 4);
    });
  }
  void withWriteBack() {
    table.slot[63] = reinterpret_cast<void*>(+[](void* rec) {
      auto* r = static_cast<GlvmWriteBackRecord*>(rec);
      of(r->userData)->writeBacks.push_back(int(r->variable->outputIndex));
    });
  }
};

struct MachineDeleter {
  void operator()(GlvmMachine* m) const { glvmFreeMachine(m); }
};
using MachinePtr = std::unique_ptr<GlvmMachine, MachineDeleter>;

inline MachinePtr machineFor(Host& h) {
  const GlvmCallbacks* t = &h.table;
  return MachinePtr(glvmNewMachine(&t));
}

inline GlvmStartupInfo startup(void* user, std::uint32_t generation = 0, std::uint32_t flags = 0) {
  GlvmStartupInfo s{};
  s.userData = user;
  s.unused = -1;
  s.flags = flags;
  s.uniformGeneration = generation;
  return s;
}

inline std::uint32_t bits(float f) {
  std::uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

// Operand slot contents (up to 16 words).
using Words = std::vector<std::uint32_t>;
inline Words fw(std::initializer_list<float> v) {
  Words w;
  for (float f : v) w.push_back(bits(f));
  return w;
}
inline Words iw(std::initializer_list<std::int32_t> v) {
  Words w;
  for (std::int32_t i : v) w.push_back(std::uint32_t(i));
  return w;
}

struct Probe {
  int code = -1;
  int height = 0;  // operand slots left above the locals
  Words top;       // the top slot's 16 words
  Words below;     // the slot under it
  std::uint32_t pcAfter = 0;
};

// Loads each operand from a local, runs the instructions, then halts (18).
inline Probe probe(const std::vector<Words>& operands, const std::function<void(Assembler&)>& body) {
  ProgramBuilder b;
  std::vector<Var> locals;
  Assembler a;
  for (std::size_t i = 0; i < operands.size(); ++i) {
    Var v;
    v.type = glvmtype::Mat4;
    Bytes init(64, 0);
    std::memcpy(init.data(), operands[i].data(), operands[i].size() * 4);
    v.initial = init;
    locals.push_back(v);
    a.op(glvmop::LOAD_LOCAL, {std::int64_t(i)});
  }
  body(a);
  a.op(glvmop::HALT);
  b.addFunction(0, locals, a.bytes());
  glvmtest::Loaded l = b.load();
  EXPECT_EQ(l.code, 0);
  Host h;
  MachinePtr m = machineFor(h);
  GlvmStartupInfo s = startup(&h);
  Probe p;
  p.code = glvmRun(m.get(), l.program(), &s);
  const GlvmFrame& f = m->frames[m->frame];
  p.height = f.top - int(locals.size()) + 1;
  p.pcAfter = f.pc;
  if (f.top >= 0) p.top.assign(f.base[f.top].u, f.base[f.top].u + 16);
  if (f.top >= 1) p.below.assign(f.base[f.top - 1].u, f.base[f.top - 1].u + 16);
  return p;
}

inline Words firstWords(const Words& w, std::size_t n) { return Words(w.begin(), w.begin() + std::min(n, w.size())); }

}  // namespace glvmfix
