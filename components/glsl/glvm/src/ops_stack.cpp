// Stack, constant and variable instructions.
#include <cstring>

#include "internal.h"

namespace KUtils::glvm_detail {

// Inline variables take just the bytes their type needs. Heap variables drop their old block first
// and then take over or copy the new one; an empty value ends after that release.
void assign(GlvmValue* variable, const GlvmVariable& d, const GlvmValue* value) {
  if (!glvmIsHeapVariable(d)) {
    std::memmove(variable->u, value->u, inlineSize(d));
    return;
  }
  glvmValueRelease(variable);
  if (!value->heap) return;
  // With a count of 1 the value's slot is the block's sole owner, so sharing avoids a copy.
  // Otherwise something else still views the block, and since path stores write into a variable's
  // block directly, sharing it would let a change to one show in the other.
  if (glvmValueRefCount(value) == 1) {
    glvmValueShare(variable, value);
  } else if (!glvmValueCopy(variable, value)) {
    // A failed copy leaves the variable empty and does not halt the machine.
    variable->heap = nullptr;
  }
}

namespace {

const GlvmVariable* local(GlvmMachine* m, std::uint16_t k, GlvmValue** slot) { return localVariable(m, k, slot); }
const GlvmVariable* global(GlvmMachine* m, std::uint16_t k, GlvmValue** slot) { return globalVariable(m, k, slot); }

void pushVariable(GlvmMachine* m, const GlvmVariable& d, GlvmValue* var) {
  // Read before the push: the new slot may be the variable's own slot only
  // in a malformed program, and a copy keeps that harmless.
  const GlvmValue v = *var;
  GlvmValue* t = push(m);
  if (!t) return;
  if (glvmIsHeapVariable(d)) {
    // A load shares the variable's block and adds a reference instead of copying the bytes. Code
    // that needs a block of its own uses makeUnique.
    if (v.heap)
      glvmValueShare(t, &v);
    else
      t->heap = nullptr;
  } else {
    std::memcpy(t->u, v.u, inlineSize(d));
  }
}

void loadLocal(GlvmMachine* m) {
  std::uint16_t k;
  GlvmValue* s;
  if (!fetch(m, k)) return;
  if (const GlvmVariable* d = local(m, k, &s)) pushVariable(m, *d, s);
}

void loadGlobal(GlvmMachine* m) {
  std::uint16_t k;
  GlvmValue* s;
  if (!fetch(m, k)) return;
  if (const GlvmVariable* d = global(m, k, &s)) pushVariable(m, *d, s);
}

// Assigns top to the variable; `drop` releases and pops top afterwards.
void store(GlvmMachine* m, const GlvmVariable* d, GlvmValue* var, bool drop) {
  // A null d means the variable lookup failed, so the stack is left alone.
  if (!d || !have(m, 1)) return;
  GlvmValue* t = top(m);
  if (t == var) {  // a malformed program storing a slot into itself
    if (drop) pop(m);
    return;
  }
  assign(var, *d, t);
  if (!drop) return;
  // The slot's reference must be given back along with it: a block with count 1 goes to 2 when
  // assign shares it and returns to 1 here, owned by the variable.
  if (glvmIsHeapVariable(*d))
    popRelease(m);
  else
    pop(m);
}

void storeLocal(GlvmMachine* m) {
  std::uint16_t k;
  GlvmValue* s = nullptr;
  if (!fetch(m, k)) return;
  const GlvmVariable* d = local(m, k, &s);
  store(m, d, s, true);
}

// The value stays on top after the store, so an enclosing expression can go on using it.
void storeLocalKeep(GlvmMachine* m) {
  std::uint16_t k;
  GlvmValue* s = nullptr;
  if (!fetch(m, k)) return;
  const GlvmVariable* d = local(m, k, &s);
  store(m, d, s, false);
}

void storeGlobal(GlvmMachine* m) {
  std::uint16_t k;
  GlvmValue* s = nullptr;
  if (!fetch(m, k)) return;
  const GlvmVariable* d = global(m, k, &s);
  // The depth is checked before the output is marked, so a store with an empty stack marks
  // nothing.
  if (!d || !have(m, 1)) return;
  if (!glvmIsHeapVariable(*d) && m->outputs && d->outputIndex >= 0 && d->outputIndex < m->outputCount)
    setOutput(m, d->outputIndex, d);
  store(m, d, s, true);
}

void popOne(GlvmMachine* m) {
  if (have(m, 1)) pop(m);
}

// These slots are dropped without releasing references; popRel is the counterpart that releases
// one.
void popN(GlvmMachine* m) {
  std::uint8_t n;
  if (fetch(m, n) && have(m, n)) pop(m, n);
}

void popRel(GlvmMachine* m) {
  if (have(m, 1)) popRelease(m);
}

void pushEmpty(GlvmMachine* m) { push(m); }

// The byte is widened to an unsigned integer word, so 200 is pushed as the integer 200 and not as
// a float. Just component 0 is written.
void pushU8(GlvmMachine* m) {
  std::uint8_t b;
  if (!fetch(m, b)) return;
  if (GlvmValue* t = push(m)) t->u[0] = b;
}

// The word is pushed as raw bits, so one routine serves integer and float constants: 0x3f800000
// reads as 1.0 through f.
void pushWord(GlvmMachine* m) {
  std::uint32_t w;
  if (!fetch(m, w)) return;
  if (GlvmValue* t = push(m)) t->u[0] = w;
}

template <int Bits>
void pushVec4(GlvmMachine* m) {
  const float v = Bits ? 1.0f : 0.0f;
  if (GlvmValue* t = push(m))
    for (int i = 0; i < 4; ++i) t->f[i] = v;
}

template <int N>
void pushInt(GlvmMachine* m) {
  if (GlvmValue* t = push(m)) t->i[0] = N;
}

void pushFZero(GlvmMachine* m) {
  if (GlvmValue* t = push(m)) t->u[0] = 0;
}

void pushFOne(GlvmMachine* m) {
  if (GlvmValue* t = push(m)) t->f[0] = 1.0f;
}

// A heap value's copy counts its reference: every slot that views a block
// then owns one reference, so the release of a run's slots at its end can
// never free a block that another slot or a variable still views.
void dup(GlvmMachine* m) {
  if (!have(m, 1)) return;
  const GlvmValue v = *top(m);
  GlvmValue* t = push(m);
  if (!t) return;
  if (v.heap)
    glvmValueShare(t, &v);
  else
    *t = v;
}

// Whole slots change places together with the references they own, so no count needs adjusting.
void swap(GlvmMachine* m) {
  if (!have(m, 2)) return;
  GlvmValue a = *top(m);
  *top(m) = *top(m, 1);
  *top(m, 1) = a;
}

void makeUnique(GlvmMachine* m) {
  if (!have(m, 1)) return;
  GlvmValue* t = top(m);
  // A block with a single reference is already private and is kept without a copy.
  if (t->heap && glvmValueRefCount(t) == 1) return;
  GlvmValue copy;
  // The copy is made before the release, because the release could free the block being read.
  if (!glvmValueCopy(&copy, t)) {
    glvmValueRelease(t);
    // The reference was just given back, so the slot must not keep the pointer, or a later release
    // would count it twice.
    t->heap = nullptr;
    halt(m, glvmerr::NoMemory);
    return;
  }
  glvmValueRelease(t);
  *t = copy;
}

void loadBuiltin(GlvmMachine* m) {
  std::uint16_t id;
  if (!fetch(m, id)) return;
  if (!push(m)) return;
  int v = id;
  // Older compilers numbered the later built-ins 100 lower.
  if (m->program->version < 4 && v >= 382) v += 100;
  // A non-zero answer is an error code and is passed on to halt.
  if (const int code = glvmLoadBuiltinVariable(m, v)) halt(m, code);
}

}  // namespace

void fillStackRoutines(Routine* r) {
  using namespace glvmop;
  r[LOAD_LOCAL] = loadLocal;
  r[LOAD_GLOBAL] = loadGlobal;
  r[LOAD_BUILTIN] = loadBuiltin;
  r[STORE_LOCAL] = storeLocal;
  r[STORE_GLOBAL] = storeGlobal;
  r[STORE_LOCAL_KEEP] = storeLocalKeep;
  r[POP] = popOne;
  r[POP_N] = popN;
  r[POP_RELEASE] = popRel;
  r[PUSH_EMPTY] = pushEmpty;
  r[PUSH_U8] = pushU8;
  // Both word opcodes use one routine, as the pushed bits carry no type.
  r[PUSH_WORD_A] = pushWord;
  r[PUSH_WORD_B] = pushWord;
  r[PUSH_VEC4_ZERO] = pushVec4<0>;
  r[PUSH_VEC4_ONE] = pushVec4<1>;
  r[PUSH_INT_0] = pushInt<0>;
  r[PUSH_INT_1] = pushInt<1>;
  r[PUSH_INT_2] = pushInt<2>;
  r[PUSH_INT_3] = pushInt<3>;
  r[PUSH_INT_4] = pushInt<4>;
  r[PUSH_INT_5] = pushInt<5>;
  r[PUSH_INT_6] = pushInt<6>;
  r[PUSH_INT_7] = pushInt<7>;
  r[PUSH_INT_8] = pushInt<8>;
  r[PUSH_INT_9] = pushInt<9>;
  r[PUSH_FZERO] = pushFZero;
  r[PUSH_FONE] = pushFOne;
  r[DUP] = dup;
  r[SWAP] = swap;
  r[MAKE_UNIQUE] = makeUnique;
}

}  // namespace KUtils::glvm_detail
