// What the instruction routines share: operand fetch, push and pop, halt.
// Program images come from outside, so operand reads stay within the
// frame's code and operand slots within the frame's operand stack: a
// routine that would leave them halts instead.
#pragma once

#include <cstring>

#include "glvm/machine.h"
#include "glvm/opcodes.h"

namespace KUtils::glvm_detail {

using Routine = void (*)(GlvmMachine*);
extern const Routine* const kRoutineTable;

inline GlvmFrame& current(GlvmMachine* m) { return m->frames[m->frame]; }

inline void halt(GlvmMachine* m, int code) {
  m->state = GlvmHalted;
  m->error = code;
}

// Operand fetch: false (and the machine halted with 3) when the operand
// runs past the frame's code.
template <typename T>
inline bool fetch(GlvmMachine* m, T& out) {
  GlvmFrame& f = current(m);
  if (f.codeLength - f.pc < sizeof(T) || f.pc > f.codeLength) {
    f.pc = f.codeLength;
    halt(m, glvmerr::InvalidFunction);
    return false;
  }
  std::memcpy(&out, f.code + f.pc, sizeof(T));
  f.pc += sizeof(T);
  return true;
}

inline int localCount(const GlvmFrame& f) { return f.function ? f.function->localCount : 0; }

// The k top slots exist above the frame's locals; halts with 24 otherwise.
inline bool have(GlvmMachine* m, int k) {
  const GlvmFrame& f = current(m);
  if (f.top - k + 1 >= localCount(f)) return true;
  halt(m, glvmerr::ExecutionError);
  return false;
}

inline GlvmValue* top(GlvmMachine* m, int below = 0) {
  GlvmFrame& f = current(m);
  return f.base + f.top - below;
}

// A new top slot (heap pointer cleared), or null with the machine halted
// with 10 when the value stack is full.
inline GlvmValue* push(GlvmMachine* m) {
  GlvmFrame& f = current(m);
  const long abs = long(f.base - m->stack) + f.top + 1;
  if (abs < 0 || abs >= m->stackCapacity) {
    halt(m, glvmerr::StackOverflow);
    return nullptr;
  }
  f.top += 1;
  GlvmValue* v = f.base + f.top;
  v->heap = nullptr;
  return v;
}

inline void pop(GlvmMachine* m, int n = 1) {
  GlvmFrame& f = current(m);
  for (int i = 0; i < n; ++i) f.base[f.top - i].heap = nullptr;
  f.top -= n;
}

inline void popRelease(GlvmMachine* m) {
  GlvmFrame& f = current(m);
  glvmValueRelease(&f.base[f.top]);
  f.top -= 1;
}

// The output table lives in the pool, whose blocks are 4-byte aligned:
// its pointers are read and written bytewise.
inline const GlvmVariable* outputAt(const GlvmMachine* m, int k) {
  const GlvmVariable* d;
  std::memcpy(&d, reinterpret_cast<const std::uint8_t*>(m->outputs) + sizeof(void*) * k, sizeof d);
  return d;
}
inline void setOutput(GlvmMachine* m, int k, const GlvmVariable* d) {
  std::memcpy(reinterpret_cast<std::uint8_t*>(m->outputs) + sizeof(void*) * k, &d, sizeof d);
}

// Inline bytes of a variable, never more than a slot's data area.
inline std::uint32_t inlineSize(const GlvmVariable& v) { return v.byteSize < 64 ? v.byteSize : 64; }

// Fresh contents of a local or global from its descriptor: inline ones get
// their initial data or zeros, heap ones a new block. False when a block
// cannot be made.
bool initialiseSlot(GlvmMachine* m, GlvmValue* slot, const GlvmVariable& d);
// Assignment of a value to a variable slot (value semantics for heap ones).
void assign(GlvmValue* variable, const GlvmVariable& d, const GlvmValue* value);
// Releases the heap locals of the current frame from `from` to its last.
void releaseLocals(GlvmMachine* m, int from);

// The routines of the instruction groups, filled into kRoutines.
void fillStackRoutines(Routine* table);
void fillControlRoutines(Routine* table);
void fillArithmeticRoutines(Routine* table);

}  // namespace KUtils::glvm_detail
