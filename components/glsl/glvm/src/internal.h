// What the instruction routines share: operand fetch, push and pop, halt.
// Program images come from outside, so operand reads stay within the
// frame's code and operand slots within the frame's operand stack: a
// routine that would leave them halts instead.
#pragma once

#include <cmath>
#include <cstring>

#include "glvm/hostrequests.h"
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

// Descriptor and slot of local k / global k; null (machine halted with 3)
// for an index the frame or program does not have.
inline const GlvmVariable* localVariable(GlvmMachine* m, std::uint16_t k, GlvmValue** slot) {
  GlvmFrame& f = current(m);
  if (k >= localCount(f) || !f.function->locals) {
    halt(m, glvmerr::InvalidFunction);
    return nullptr;
  }
  *slot = f.base + k;
  return &f.function->locals[k];
}
inline const GlvmVariable* globalVariable(GlvmMachine* m, std::uint16_t k, GlvmValue** slot) {
  if (k >= m->liveGlobals) {
    halt(m, glvmerr::InvalidFunction);
    return nullptr;
  }
  *slot = m->stack + k;
  return &m->program->globals[k];
}

// The component count operand: at most the 16 words of a slot (3 above).
inline bool fetchCount(GlvmMachine* m, std::uint8_t& n) {
  if (!fetch(m, n)) return false;
  if (n > 16) {
    halt(m, glvmerr::InvalidFunction);
    return false;
  }
  return true;
}

// A slot about to receive inline words gives up any block it views, so
// that its words never overwrite a view that the end of the run releases.
[[gnu::cold, gnu::noinline]] inline void giveUpBlock(GlvmValue* v) { glvmValueRelease(v); }
inline GlvmValue* makeInline(GlvmValue* v) {
  if (__builtin_expect(v->heap != nullptr, 0)) giveUpBlock(v);
  return v;
}

// The index the reading instructions take: the index-stack top, or -1.
inline std::int32_t currentIndex(const GlvmMachine* m) {
  return m->indexTop >= 0 && m->indexTop < kGlvmIndexStack ? m->indexStack[m->indexTop] : -1;
}
inline void popIndex(GlvmMachine* m) {
  if (m->indexTop >= 0) m->indexTop -= 1;
}

// Struct type s of the program: null with the machine halted with 2 when
// the program has no struct table, with 22 when it lacks the type.
inline const GlvmStructType* structType(GlvmMachine* m, int s) {
  const GlvmProgram* p = m->program;
  if (!p->structTypes || p->structCount == 0) {
    halt(m, glvmerr::InvalidShader);
    return nullptr;
  }
  if (s < 0 || std::uint32_t(s) >= p->structCount || !p->structTypes[s]) {
    halt(m, glvmerr::UnknownType);
    return nullptr;
  }
  return p->structTypes[s];
}

// Functions the math routines and the instruction loop both compute, so
// that either gives the same bits.
inline float minF(float a, float b) { return a < b ? a : b; }
inline float maxF(float a, float b) { return a > b ? a : b; }
inline float powF(float a, float b) { return std::pow(a, b); }
// Sums run in float from 0.0 in ascending order.
inline float dot(const float* a, const float* b, int n) {
  float s = 0.0f;
  for (int i = 0; i < n; ++i) s = s + a[i] * b[i];
  return s;
}
inline void normalizeWords(GlvmValue* t, int n) {
  const float k = 1.0f / std::sqrt(dot(t->f, t->f, n));
  for (int i = 0; i < n; ++i) t->f[i] = t->f[i] * k;
}
inline float mixVVS(float x, float y, float a) { return x * (1.0f - a) + y * a; }

// Constructors: the arguments' components in order into out[0 .. want - 1],
// from the n slots from `first` on, argument k giving counts[k] words.
inline void gatherWords(const GlvmValue* first, int n, const std::uint8_t* counts, std::uint32_t* out, int want) {
  int filled = 0;
  for (int k = 0; k < n && filled < want; ++k) {
    const GlvmValue* arg = first + k;
    for (int i = 0; i < counts[k] && filled < want; ++i) out[filled++] = arg->u[i];
  }
}
// A vector of W from them: a lone scalar fills every component; the words
// past W keep the first argument's.
inline void vectorWords(const GlvmValue* first, int n, const std::uint8_t* counts, int w, std::uint32_t out[16]) {
  std::memcpy(out, first->u, sizeof first->u);
  if (n == 1 && counts[0] == 1) {
    for (int i = 1; i < w; ++i) out[i] = out[0];
  } else {
    gatherWords(first, n, counts, out, w);
  }
}
inline std::uint32_t intToFloatWord(std::uint32_t w) {
  const float f = float(std::int32_t(w));
  std::uint32_t r;
  std::memcpy(&r, &f, 4);
  return r;
}

// Fresh contents of a local or global from its descriptor: inline ones get
// their initial data or zeros, heap ones a new block. False when a block
// cannot be made.
bool initialiseSlot(GlvmMachine* m, GlvmValue* slot, const GlvmVariable& d);
// Assignment of a value to a variable slot (value semantics for heap ones).
void assign(GlvmValue* variable, const GlvmVariable& d, const GlvmValue* value);
// Releases the heap locals of the current frame from `from` to its last.
void releaseLocals(GlvmMachine* m, int from);

// Runs the current frame's instructions until the machine stops running:
// each function's code decoded once (codecache.cpp), every instruction the
// decoding cannot settle, and code it cannot follow, by the loop below.
void runInstructions(GlvmMachine* m);
// The loop over the code's bytes, with `left` instructions of the budget
// still to go; runUndecodedInstructions runs it with the whole budget.
void runUndecoded(GlvmMachine* m, std::uint64_t left);
void runUndecodedInstructions(GlvmMachine* m);
// The machine's decoded functions: dropped when another program is bound,
// freed with the machine.
void dropCodeCache(GlvmMachine* m);
// The same, every instruction by its routine in the table: what each
// instruction means, which runInstructions keeps wherever it carries one
// out itself. The machine's tests run both and compare.
void runInstructionsByRoutines(GlvmMachine* m);
// The loop glvmExecute runs (runInstructions; the tests swap it).
extern void (*instructionLoop)(GlvmMachine* m);

// The routines of the instruction groups, filled into kRoutines.
void fillStackRoutines(Routine* table);
void fillControlRoutines(Routine* table);
void fillArithmeticRoutines(Routine* table);
void fillPathRoutines(Routine* table);
void fillConstructorRoutines(Routine* table);
void fillMathRoutines(Routine* table);
void fillHostRoutines(Routine* table);

}  // namespace KUtils::glvm_detail
