// What the bytes' loop and the decoded code's loop do to the slots, each
// operation once: the loops differ in how they find their operands and
// where they go next, never in what an operation writes. Every function
// here is inline on the slot pointers, so that each loop's label compiles
// to the same few instructions it had when it spelt them out.
#ifndef KALO_GLVM_SRC_OPBODIES_H
#define KALO_GLVM_SRC_OPBODIES_H

#include <cstdint>
#include <cstring>

#include "internal.h"

namespace KUtils::glvm_detail::ops {

inline std::uint16_t readU16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline std::uint32_t readU32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The first N words, read whole before any is written (the slots may be
// one), a word at a time so that no load waits on narrower stores.
template <int N>
inline void copyWords(GlvmValue* to, const GlvmValue* from) {
  std::uint32_t w[N];
  for (int k = 0; k < N; ++k) w[k] = from->u[k];
  for (int k = 0; k < N; ++k) to->u[k] = w[k];
}

inline void copyInline(GlvmValue* to, const GlvmValue* from, std::uint32_t byteSize) {
  // Scalars and short vectors are by far the most common: a few words, no
  // call.
  switch (byteSize) {
    case 4: to->u[0] = from->u[0]; break;
    case 8: copyWords<2>(to, from); break;
    case 12: copyWords<3>(to, from); break;
    case 16: copyWords<4>(to, from); break;
    default: std::memmove(to->u, from->u, byteSize < 64 ? byteSize : 64);
  }
}

// A store to a global marks the output it feeds as written.
inline void storeGlobalValue(GlvmMachine* m, GlvmValue* var, const GlvmValue* from, const GlvmVariable& d,
                             std::uint32_t byteSize) {
  if (m->outputs && d.outputIndex >= 0 && d.outputIndex < m->outputCount) setOutput(m, d.outputIndex, &d);
  copyInline(var, from, byteSize);
}

// A counter's `LOAD_LOCAL k, INC_I 1 (or DEC_I 1), STORE_LOCAL k` at once:
// the local stepped, the pushed slot left above the top as the store's pop
// leaves it.
inline void counterStepWords(GlvmValue* var, GlvmValue* sp, bool up) {
  const std::uint32_t v = up ? var->u[0] + 1u : var->u[0] - 1u;
  sp[1].heap = nullptr;
  sp[1].u[0] = v;
  var->u[0] = v;
}

struct AddOp {
  static float f(float a, float b) { return a + b; }
  static std::uint32_t i(std::uint32_t a, std::uint32_t b) { return a + b; }
};
struct SubOp {
  static float f(float a, float b) { return a - b; }
  static std::uint32_t i(std::uint32_t a, std::uint32_t b) { return a - b; }
};
struct MulOp {
  static float f(float a, float b) { return a * b; }
  static std::uint32_t i(std::uint32_t a, std::uint32_t b) { return a * b; }
};
struct DivOp {
  static float f(float a, float b) { return a / b; }
};
struct PowOp {
  static float f(float a, float b) { return powF(a, b); }
};
struct MinOp {
  static float f(float a, float b) { return minF(a, b); }
};
struct MaxOp {
  static float f(float a, float b) { return maxF(a, b); }
};

// Operand shapes of the float forms: both vectors, right scalar, left scalar.
enum Shape { VV, VS, SV };

// The scalar forms take component 0 of their scalar operand, read before
// the loop writes it (the left's).
template <typename Op, Shape S>
inline void floatWords(GlvmValue* l, const GlvmValue* r, int n) {
  if (n == 1) {
    l->f[0] = Op::f(l->f[0], r->f[0]);
  } else if (S == SV) {
    const float a = l->f[0];
    for (int i = 0; i < n; ++i) l->f[i] = Op::f(a, r->f[i]);
  } else {
    for (int i = 0; i < n; ++i) l->f[i] = Op::f(l->f[i], r->f[S == VS ? 0 : i]);
  }
}

template <typename Op>
inline void intWords(GlvmValue* l, const GlvmValue* r, int n) {
  for (int i = 0; i < n; ++i) l->u[i] = Op::i(l->u[i], r->u[i]);
}

// Unary operations on n words in place.
struct IncI {
  static void on(GlvmValue* t, int i) { t->u[i] = t->u[i] + 1u; }
};
struct DecI {
  static void on(GlvmValue* t, int i) { t->u[i] = t->u[i] - 1u; }
};
struct NegI {
  static void on(GlvmValue* t, int i) { t->u[i] = 0u - t->u[i]; }
};
struct NegF {
  static void on(GlvmValue* t, int i) { t->u[i] ^= 0x80000000u; }
};
struct IncF {
  static void on(GlvmValue* t, int i) { t->f[i] = t->f[i] + 1.0f; }
};
struct DecF {
  static void on(GlvmValue* t, int i) { t->f[i] = t->f[i] + -1.0f; }
};
struct IntToFloat {
  static void on(GlvmValue* t, int i) { t->u[i] = intToFloatWord(t->u[i]); }
};

template <typename Op>
inline void unaryWords(GlvmValue* t, int n) {
  for (int i = 0; i < n; ++i) Op::on(t, i);
}

// mix(a, b, t) of n components into a, t the scalar in the slot after b.
inline void mixWords(GlvmValue* a, int n) {
  const float* b = a[1].f;
  const float t = a[2].f[0];
  for (int i = 0; i < n; ++i) a->f[i] = mixVVS(a->f[i], b[i], t);
}

inline bool singleWords(const std::uint8_t* counts, int w) {
  for (int k = 0; k < w; ++k)
    if (counts[k] != 1) return false;
  return true;
}

// A vector of w components from the args slots from `first` on (its
// arguments' component counts in `counts`, each at most 16), made in the
// first slot; the slots after it are let go.
inline void makeVector(GlvmValue* first, int args, const std::uint8_t* counts, int w) {
  if (args == w && singleWords(counts, w)) {
    // one scalar a component: the words past w stay the first's
    for (int k = 1; k < w; ++k) first->u[k] = first[k].u[0];
  } else if (args == 1 && counts[0] == 1) {
    for (int k = 1; k < w; ++k) first->u[k] = first->u[0];
  } else {
    std::uint32_t out[16];
    vectorWords(first, args, counts, w, out);
    std::memcpy(first->u, out, sizeof out);
  }
  for (GlvmValue* v = first + 1; v < first + args; ++v) v->heap = nullptr;
}

// A constant's word as the right operand of a scalar operation on a; false
// for an operation that has no such form.
inline bool pushedOperation(std::uint8_t opcode, float& a, std::uint32_t word) {
  float b;
  std::memcpy(&b, &word, 4);
  switch (opcode) {
    case glvmop::ADD_F:
    case glvmop::ADD_F_VS:
    case glvmop::ADD_F_SV: a = a + b; return true;
    case glvmop::SUB_F:
    case glvmop::SUB_F_VS:
    case glvmop::SUB_F_SV: a = a - b; return true;
    case glvmop::MUL_F:
    case glvmop::MUL_F_B: a = a * b; return true;
    case glvmop::DIV_F:
    case glvmop::DIV_F_SV: a = a / b; return true;
    case glvmop::MAX: a = maxF(a, b); return true;
    case glvmop::MIN: a = minF(a, b); return true;
    case glvmop::POW: a = powF(a, b); return true;
    default: return false;
  }
}

template <typename Op>
inline void pushedWord(float& a, std::uint32_t word) {
  float b;
  std::memcpy(&b, &word, 4);
  a = Op::f(a, b);
}

}  // namespace KUtils::glvm_detail::ops

// The operations both loops carry out in place, listed once. Each loop
// expands a list into its labels with its own way of finding an
// instruction's component count n and of moving past it, round the step of
// the operation below; a new in-place operation is added here and to both
// loops' label tables.
//
// X(label, body): a binary operation on the left slot l and the right slot
// r, n words each, its result in l.
#define GLVM_BINARY_OPS(X)                    \
  X(addF, (floatWords<AddOp, VV>(l, r, n)))   \
  X(addFVS, (floatWords<AddOp, VS>(l, r, n))) \
  X(addFSV, (floatWords<AddOp, SV>(l, r, n))) \
  X(subF, (floatWords<SubOp, VV>(l, r, n)))   \
  X(subFVS, (floatWords<SubOp, VS>(l, r, n))) \
  X(subFSV, (floatWords<SubOp, SV>(l, r, n))) \
  X(mulF, (floatWords<MulOp, VV>(l, r, n)))   \
  X(divF, (floatWords<DivOp, VV>(l, r, n)))   \
  X(divFSV, (floatWords<DivOp, SV>(l, r, n))) \
  X(powF, (floatWords<PowOp, VV>(l, r, n)))   \
  X(minF, (floatWords<MinOp, VV>(l, r, n)))   \
  X(maxF, (floatWords<MaxOp, VV>(l, r, n)))   \
  X(addI, (intWords<AddOp>(l, r, n)))         \
  X(subI, (intWords<SubOp>(l, r, n)))         \
  X(mulI, (intWords<MulOp>(l, r, n)))         \
  X(dot, (l->f[0] = KUtils::glvm_detail::dot(l->f, r->f, n)))
// The vec3 forms the decoded code has besides (n is 3).
#define GLVM_VEC3_BINARY_OPS(X)              \
  X(addF3, (floatWords<AddOp, VV>(l, r, n))) \
  X(subF3, (floatWords<SubOp, VV>(l, r, n))) \
  X(mulF3, (floatWords<MulOp, VV>(l, r, n))) \
  X(dot3, (l->f[0] = KUtils::glvm_detail::dot(l->f, r->f, n)))
// X(label, field, relation): a scalar comparison, its answer a word.
#define GLVM_COMPARE_OPS(X) \
  X(ltI, i, <)              \
  X(leI, i, <=)             \
  X(gtI, i, >)              \
  X(geI, i, >=)             \
  X(ltF, f, <)              \
  X(leF, f, <=)             \
  X(gtF, f, >)              \
  X(geF, f, >=)
// X(label, body): a unary operation on the top slot's n words.
#define GLVM_UNARY_OPS(X)                      \
  X(incI, unaryWords<IncI>(sp, n))             \
  X(decI, unaryWords<DecI>(sp, n))             \
  X(negI, unaryWords<NegI>(sp, n))             \
  X(negF, unaryWords<NegF>(sp, n))             \
  X(incF, unaryWords<IncF>(sp, n))             \
  X(decF, unaryWords<DecF>(sp, n))             \
  X(intToFloat, unaryWords<IntToFloat>(sp, n)) \
  X(normalize, normalizeWords(sp, n))

// The steps, inside a label's block of either loop, whose NEED_SLOTS(k)
// and NEED_ROOM go to its `slow` label when the stack is not as the step
// needs it: the operands checked, the operation carried out and the stack
// moved. The loop then moves past the instruction.
#define GLVM_BINARY_STEP(body) \
  NEED_SLOTS(2);               \
  GlvmValue* l = sp - 1;       \
  if (l->heap) goto slow;      \
  const GlvmValue* r = sp;     \
  body;                        \
  sp->heap = nullptr;          \
  sp -= 1
// Leaves the answer in `holds` and the right slot cleared, not yet popped:
// a fused branch pops both.
#define GLVM_COMPARE_STEP(field, relation)              \
  NEED_SLOTS(2);                                        \
  GlvmValue* l = sp - 1;                                \
  if (l->heap) goto slow;                               \
  const bool holds = l->field[0] relation sp->field[0]; \
  l->u[0] = holds;                                      \
  sp->heap = nullptr
#define GLVM_UNARY_STEP(body) \
  NEED_SLOTS(1);              \
  if (sp->heap) goto slow;    \
  body
#define GLVM_POP_STEP \
  NEED_SLOTS(1);      \
  sp->heap = nullptr; \
  sp -= 1
#define GLVM_DUP_STEP      \
  NEED_SLOTS(1);           \
  if (sp->heap) goto slow; \
  NEED_ROOM;               \
  sp[1] = sp[0];           \
  sp += 1
// The condition popped into c.
#define GLVM_POP_CONDITION_STEP    \
  NEED_SLOTS(1);                   \
  const std::int32_t c = sp->i[0]; \
  sp->heap = nullptr;              \
  sp -= 1
// mix(a, b, t) of n words, the answer in a's slot.
#define GLVM_MIX_STEP(n)  \
  NEED_SLOTS(3);          \
  GlvmValue* a = sp - 2;  \
  if (a->heap) goto slow; \
  mixWords(a, n);         \
  sp[-1].heap = nullptr;  \
  sp->heap = nullptr;     \
  sp -= 2
// A vector of w components from `args` slots of the given component counts.
#define GLVM_MAKE_VECTOR_STEP(args, counts, w) \
  NEED_SLOTS(args);                            \
  GlvmValue* first = sp - ((args)-1);          \
  if (first->heap) goto slow;                  \
  makeVector(first, args, counts, w);          \
  sp = first

#endif
