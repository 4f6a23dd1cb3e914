// Arithmetic, logic and comparison instructions. Integers wrap (they are
// computed as unsigned words); floats follow IEEE single precision.
#include <cstring>

#include "internal.h"

namespace KUtils::glvm_detail {

namespace {

// The component count operand: at most the 16 words of a slot.
bool count(GlvmMachine* m, std::uint8_t& n) {
  if (!fetch(m, n)) return false;
  // Later loops index the slot's words up to n - 1 with no test of their own, so this bound is
  // what keeps them inside the slot. Zero passes and makes those loops do nothing.
  if (n > 16) {
    halt(m, glvmerr::InvalidFunction);
    return false;
  }
  return true;
}

// The structs from here to NeF carry one static op() each and serve as template arguments for the
// routines below. Unsigned addition is defined on overflow: 0xffffffff + 1 gives 0.
struct AddI {
  static std::uint32_t op(std::uint32_t a, std::uint32_t b) { return a + b; }
};
struct SubI {
  static std::uint32_t op(std::uint32_t a, std::uint32_t b) { return a - b; }
};
// The low 32 bits of a product are the same for signed and unsigned factors: 0xffffffff * 2 gives
// 0xfffffffe, which read as signed is -1 * 2 = -2.
struct MulI {
  static std::uint32_t op(std::uint32_t a, std::uint32_t b) { return a * b; }
};
struct OrI {
  static std::uint32_t op(std::uint32_t a, std::uint32_t b) { return a | b; }
};
struct XorI {
  static std::uint32_t op(std::uint32_t a, std::uint32_t b) { return a ^ b; }
};
struct AndI {
  static std::uint32_t op(std::uint32_t a, std::uint32_t b) { return a & b; }
};
struct RotlI {
  static std::uint32_t op(std::uint32_t a, std::uint32_t b) {
    // Just the low five bits of the count matter, so a count of 33 rotates by 1.
    b &= 31;
    // A count of 0 returns a unchanged, because the opposite shift would then be by 32, which C++
    // leaves undefined for a 32-bit word.
    return b ? (a << b) | (a >> (32 - b)) : a;
  }
};
struct RotrI {
  static std::uint32_t op(std::uint32_t a, std::uint32_t b) {
    b &= 31;
    return b ? (a >> b) | (a << (32 - b)) : a;
  }
};
// The signed parameters decide the order: the word 0xffffffff arrives as -1 and is less than 0.
// The result is the word 1 or 0, not a mask of set bits.
struct LtI {
  static std::uint32_t op(std::int32_t a, std::int32_t b) { return a < b; }
};
struct LeI {
  static std::uint32_t op(std::int32_t a, std::int32_t b) { return a <= b; }
};
struct GtI {
  static std::uint32_t op(std::int32_t a, std::int32_t b) { return a > b; }
};
struct GeI {
  static std::uint32_t op(std::int32_t a, std::int32_t b) { return a >= b; }
};
struct EqW {
  static std::uint32_t op(std::uint32_t a, std::uint32_t b) { return a == b; }
};
struct NeW {
  static std::uint32_t op(std::uint32_t a, std::uint32_t b) { return a != b; }
};

struct AddF {
  static float op(float a, float b) { return a + b; }
};
struct SubF {
  static float op(float a, float b) { return a - b; }
};
struct MulF {
  static float op(float a, float b) { return a * b; }
};
// A zero divisor does not halt here as it does in divI: 1 / 0 gives infinity and 0 / 0 gives NaN.
struct DivF {
  static float op(float a, float b) { return a / b; }
};
// The float comparisons return a word, so floatBinary stores the integer 1 or 0 and not 1.0f. With
// a NaN operand the ordered comparisons and EqF give 0.
struct LtF {
  static std::uint32_t op(float a, float b) { return a < b; }
};
struct LeF {
  static std::uint32_t op(float a, float b) { return a <= b; }
};
struct GtF {
  static std::uint32_t op(float a, float b) { return a > b; }
};
struct GeF {
  static std::uint32_t op(float a, float b) { return a >= b; }
};
struct EqF {
  static std::uint32_t op(float a, float b) { return a == b; }
};
// Written as the negation of EqF, so the two are exact opposites, also for NaN, where this gives
// 1.
struct NeF {
  static std::uint32_t op(float a, float b) { return !(a == b); }
};

// Operand shapes: VV both vectors, VS right scalar, SV left scalar.
enum Shape { VV, VS, SV };

// Component-wise on words; an Op taking std::int32_t reads them as signed.
template <typename Op>
void intBinaryWords(GlvmMachine* m) {
  std::uint8_t n;
  if (!count(m, n) || !have(m, 2)) return;
  // The left operand lies one below the top and receives the result, so popping the right one
  // leaves the result on top. It is made inline before the write because the words of a view
  // describe its block and are not its value.
  GlvmValue* l = makeInline(top(m, 1));
  const GlvmValue* r = top(m);
  for (int i = 0; i < n; ++i) l->u[i] = Op::op(l->u[i], r->u[i]);
  pop(m);
}

template <typename Op, Shape S>
void floatBinary(GlvmMachine* m) {
  std::uint8_t n;
  if (!count(m, n) || !have(m, 2)) return;
  GlvmValue* l = makeInline(top(m, 1));
  const GlvmValue* r = top(m);
  if (S == SV) {
    // The scalar is copied first because the result of component 0 overwrites it. 10 - (1, 2, 3)
    // gives (9, 8, 7); read again from the slot, the second component would become 9 - 2.
    const float a = l->f[0];
    for (int i = 0; i < n; ++i) {
      const auto v = Op::op(a, r->f[i]);
      // Copies the four bytes of v unchanged, whether op() returned a float or a comparison word.
      std::memcpy(&l->u[i], &v, 4);
    }
  } else {
    for (int i = 0; i < n; ++i) {
      // A right scalar is read from component 0 each time: (1, 2, 3) - 1 gives (0, 1, 2). It sits
      // in its own slot, so the stores into l do not disturb it.
      const auto v = Op::op(l->f[i], r->f[S == VS ? 0 : i]);
      std::memcpy(&l->u[i], &v, 4);
    }
  }
  pop(m);
}

void divFVS(GlvmMachine* m) {
  std::uint8_t n;
  if (!count(m, n) || !have(m, 2)) return;
  GlvmValue* l = makeInline(top(m, 1));
  // Divides once and multiplies per component: (2, 4) / 4 uses 0.25 and gives (0.5, 1). Because of
  // the extra rounding, the last bit can differ from what DivF gives for the same numbers.
  const float reciprocal = 1.0f / top(m)->f[0];
  for (int i = 0; i < n; ++i) l->f[i] = l->f[i] * reciprocal;
  pop(m);
}

// Signed division that truncates toward zero, so -7 / 2 gives -3. It has its own loop because an
// op() sees two values and no machine that it could halt.
void divI(GlvmMachine* m) {
  std::uint8_t n;
  if (!count(m, n) || !have(m, 2)) return;
  GlvmValue* l = makeInline(top(m, 1));
  const GlvmValue* r = top(m);
  for (int i = 0; i < n; ++i) {
    const std::int32_t b = r->i[i];
    // The first zero divisor ends the instruction, with earlier quotients already stored: (8, 6) /
    // (2, 0) leaves (4, 6) in the left slot. The right operand is popped before the halt, so the
    // stack depth matches that of a finished division.
    if (b == 0) {
      pop(m);
      halt(m, glvmerr::DivisionByZero);
      return;
    }
    const std::int32_t a = l->i[i];
    // The one quotient that does not fit wraps to itself.
    l->i[i] = (b == -1) ? std::int32_t(0u - std::uint32_t(a)) : a / b;
  }
  pop(m);
}

// Whole-value comparisons: component 0 of the left slot.
template <typename Op, bool Any>
void compareAll(GlvmMachine* m) {
  std::uint8_t n;
  if (!count(m, n) || !have(m, 2)) return;
  GlvmValue* l = makeInline(top(m, 1));
  const GlvmValue* r = top(m);
  // Starts from the answer for no components: equal is 1 and not equal is 0. For equality one
  // mismatch clears it, for inequality one mismatch sets it, so (1, NaN) compared with itself is
  // not equal.
  std::uint32_t result = Any ? 0 : 1;
  for (int i = 0; i < n; ++i) {
    const bool c = Op::op(l->f[i], r->f[i]);
    if (Any && c) result = 1;
    if (!Any && !c) result = 0;
  }
  l->u[0] = result;
  pop(m);
}

// Compares bit patterns, unlike compareAll: the words 0x00000000 and 0x80000000 differ here, while
// EqF takes them as 0.0 and -0.0 and finds them equal.
template <bool Equal>
void compareWords(GlvmMachine* m) {
  std::uint8_t n;
  if (!count(m, n) || !have(m, 2)) return;
  GlvmValue* l = makeInline(top(m, 1));
  const GlvmValue* r = top(m);
  bool same = true;
  for (int i = 0; i < n; ++i) same = same && l->u[i] == r->u[i];
  l->u[0] = Equal ? same : !same;
  pop(m);
}

// Takes no count operand, since glvmValueEqual works on the two whole values. The comparison has
// to come before the releases, which give up the blocks it reads.
template <bool Equal>
void compareObjects(GlvmMachine* m) {
  if (!have(m, 2)) return;
  GlvmValue* l = top(m, 1);
  GlvmValue* r = top(m);
  const int eq = glvmValueEqual(l, r);
  glvmValueRelease(l);
  glvmValueRelease(r);
  // The slot now holds a plain word; a block pointer left here would make later code treat the
  // result as a view of released memory.
  l->heap = nullptr;
  l->u[0] = Equal ? eq : !eq;
  pop(m);
}

// These instructions carry no count byte, so none is fetched; reading one would take the next
// opcode's byte. Component 0 alone is compared and written.
template <typename Op>
void scalarInt(GlvmMachine* m) {
  if (!have(m, 2)) return;
  GlvmValue* l = makeInline(top(m, 1));
  l->u[0] = Op::op(l->i[0], top(m)->i[0]);
  pop(m);
}

template <typename Op>
void scalarFloat(GlvmMachine* m) {
  if (!have(m, 2)) return;
  GlvmValue* l = makeInline(top(m, 1));
  l->u[0] = Op::op(l->f[0], top(m)->f[0]);
  pop(m);
}

template <int Kind>  // 0 and, 1 or, 2 xor
void logic(GlvmMachine* m) {
  if (!have(m, 2)) return;
  GlvmValue* l = makeInline(top(m, 1));
  // Both sides are reduced to true or false first, so 2 and 1 count as true together; a bitwise
  // and of the raw words would give 0.
  const bool a = l->u[0] != 0, b = top(m)->u[0] != 0;
  l->u[0] = Kind == 0 ? (a && b) : Kind == 1 ? (a || b) : (a != b);
  pop(m);
}

// Matrix products of dimension d (columns stored one after the other).
bool dimension(GlvmMachine* m, std::uint8_t& d) {
  if (!fetch(m, d)) return false;
  // The upper bound keeps d * d within the 16 floats of a slot and of the local result arrays.
  if (d < 1 || d > 4) {
    halt(m, glvmerr::InvalidFunction);
    return false;
  }
  return true;
}

void mulMatMat(GlvmMachine* m) {
  std::uint8_t d;
  if (!dimension(m, d) || !have(m, 2)) return;
  GlvmValue* l = makeInline(top(m, 1));
  const GlvmValue* r = top(m);
  // The product is built aside because each element of the left matrix is needed for several
  // results.
  float out[16];
  for (int j = 0; j < d; ++j)
    for (int i = 0; i < d; ++i) {
      float s = 0.0f;
      // Column c, row r is at c * d + r. For d = 2, (1, 2, 3, 4) times (5, 6, 7, 8) starts with 1
      // * 5 + 3 * 6 = 23, then 2 * 5 + 4 * 6 = 34.
      for (int k = 0; k < d; ++k) s = s + l->f[k * d + i] * r->f[j * d + k];
      out[j * d + i] = s;
    }
  l->heap = nullptr;
  std::memcpy(l->f, out, sizeof(float) * d * d);
  pop(m);
}

// The vector on the left is a row (v * M), on the right a column (M * v).
template <bool VectorLeft>
void mulVector(GlvmMachine* m) {
  std::uint8_t d;
  if (!dimension(m, d) || !have(m, 2)) return;
  GlvmValue* l = makeInline(top(m, 1));
  const GlvmValue* r = top(m);
  float out[4];
  for (int i = 0; i < d; ++i) {
    float s = 0.0f;
    // With d = 2, M = (1, 2, 3, 4) and v = (5, 6), v * M gives (5 * 1 + 6 * 2, 5 * 3 + 6 * 4) =
    // (17, 39), and M * v gives (1 * 5 + 3 * 6, 2 * 5 + 4 * 6) = (23, 34).
    for (int k = 0; k < d; ++k) s = s + (VectorLeft ? l->f[k] * r->f[i * d + k] : l->f[k * d + i] * r->f[k]);
    out[i] = s;
  }
  l->heap = nullptr;
  std::memcpy(l->f, out, sizeof(float) * d);
  pop(m);
}

// Logical, not bitwise: 1 becomes 0, whereas unaryInt<3> turns 1 into 0xfffffffe, which still
// tests as true.
void notBool(GlvmMachine* m) {
  if (!have(m, 1)) return;
  GlvmValue* t = makeInline(top(m));
  t->u[0] = t->u[0] == 0;
}

template <int Kind>  // 0 neg, 1 inc, 2 dec, 3 not
void unaryInt(GlvmMachine* m) {
  std::uint8_t n;
  if (!count(m, n) || !have(m, 1)) return;
  GlvmValue* t = makeInline(top(m));
  for (int i = 0; i < n; ++i) {
    const std::uint32_t x = t->u[i];
    // Unsigned steps wrap at the signed limits: negating 0x80000000 gives itself, and 0x7fffffff +
    // 1 gives 0x80000000.
    t->u[i] = Kind == 0 ? 0u - x : Kind == 1 ? x + 1u : Kind == 2 ? x - 1u : ~x;
  }
}

void negF(GlvmMachine* m) {
  std::uint8_t n;
  if (!count(m, n) || !have(m, 1)) return;
  GlvmValue* t = makeInline(top(m));
  // Flips the sign bit, so 0.0 becomes -0.0; the subtraction 0 - x would give 0.0.
  for (int i = 0; i < n; ++i) t->u[i] ^= 0x80000000u;
}

template <int Step>
void stepF(GlvmMachine* m) {
  std::uint8_t n;
  if (!count(m, n) || !have(m, 1)) return;
  GlvmValue* t = makeInline(top(m));
  // Float rounding applies: from 16777216.0 on, adding 1 can leave the value unchanged.
  for (int i = 0; i < n; ++i) t->f[i] = t->f[i] + float(Step);
}

template <int Kind>  // 0 any, 1 all
void reduce(GlvmMachine* m) {
  std::uint8_t n;
  if (!count(m, n) || !have(m, 1)) return;
  GlvmValue* t = makeInline(top(m));
  // With no components any is 0 and all is 1. For (0, 5, 0) any gives 1 and all gives 0.
  bool any = false, all = true;
  for (int i = 0; i < n; ++i) {
    any = any || t->u[i] != 0;
    all = all && t->u[i] != 0;
  }
  t->u[0] = Kind == 0 ? any : all;
}

void notVec(GlvmMachine* m) {
  std::uint8_t n;
  if (!count(m, n) || !have(m, 1)) return;
  GlvmValue* t = makeInline(top(m));
  for (int i = 0; i < n; ++i) t->u[i] = t->u[i] == 0;
}

}  // namespace

// Binds opcodes to template instances by writing into the caller's table, which must be large
// enough for the opcodes used as indices. Entries not named here keep their value.
void fillArithmeticRoutines(Routine* r) {
  using namespace glvmop;
  r[AND_BOOL] = logic<0>;
  r[OR_BOOL] = logic<1>;
  r[XOR_BOOL] = logic<2>;
  r[ADD_I] = intBinaryWords<AddI>;
  r[ADD_F] = floatBinary<AddF, VV>;
  r[ADD_F_VS] = floatBinary<AddF, VS>;
  r[ADD_F_SV] = floatBinary<AddF, SV>;
  r[SUB_I] = intBinaryWords<SubI>;
  r[SUB_F] = floatBinary<SubF, VV>;
  r[SUB_F_VS] = floatBinary<SubF, VS>;
  r[SUB_F_SV] = floatBinary<SubF, SV>;
  r[DIV_I] = divI;
  r[DIV_F] = floatBinary<DivF, VV>;
  // Bound to the reciprocal routine and not to floatBinary<DivF, VS>; swapping them could change
  // results in the last bit.
  r[DIV_F_VS] = divFVS;
  r[DIV_F_SV] = floatBinary<DivF, SV>;
  r[MUL_I] = intBinaryWords<MulI>;
  r[MUL_F] = floatBinary<MulF, VV>;
  r[MUL_F_B] = floatBinary<MulF, VV>;
  r[OR_I] = intBinaryWords<OrI>;
  r[XOR_I] = intBinaryWords<XorI>;
  r[AND_I] = intBinaryWords<AndI>;
  r[ROTL_I] = intBinaryWords<RotlI>;
  r[ROTR_I] = intBinaryWords<RotrI>;
  r[MUL_MAT_MAT] = mulMatMat;
  r[MUL_VEC_MAT] = mulVector<true>;
  r[MUL_MAT_VEC] = mulVector<false>;
  r[VLT_I] = intBinaryWords<LtI>;
  r[VLE_I] = intBinaryWords<LeI>;
  r[VGT_I] = intBinaryWords<GtI>;
  r[VGE_I] = intBinaryWords<GeI>;
  r[VLT_F] = floatBinary<LtF, VV>;
  r[VLE_F] = floatBinary<LeF, VV>;
  r[VGT_F] = floatBinary<GtF, VV>;
  r[VGE_F] = floatBinary<GeF, VV>;
  // The VEQ and VNE entries leave one word per component, the EQ and NE entries further down a
  // single word: (1, 2) against (1, 3) gives (1, 0) for the former and 0 for the latter.
  r[VEQ_WORD_A] = intBinaryWords<EqW>;
  r[VEQ_WORD_B] = intBinaryWords<EqW>;
  r[VEQ_F] = floatBinary<EqF, VV>;
  r[VNE_WORD_A] = intBinaryWords<NeW>;
  r[VNE_WORD_B] = intBinaryWords<NeW>;
  r[VNE_F] = floatBinary<NeF, VV>;
  r[EQ_WORD_A] = compareWords<true>;
  r[EQ_WORD_B] = compareWords<true>;
  r[EQ_F] = compareAll<EqF, false>;
  r[EQ_OBJECT] = compareObjects<true>;
  r[NE_WORD_A] = compareWords<false>;
  r[NE_WORD_B] = compareWords<false>;
  r[NE_F] = compareAll<NeF, true>;
  r[NE_OBJECT] = compareObjects<false>;
  r[LT_I] = scalarInt<LtI>;
  r[LT_F] = scalarFloat<LtF>;
  r[GT_I] = scalarInt<GtI>;
  r[GT_F] = scalarFloat<GtF>;
  r[LE_I] = scalarInt<LeI>;
  r[LE_F] = scalarFloat<LeF>;
  r[GE_I] = scalarInt<GeI>;
  r[GE_F] = scalarFloat<GeF>;
  r[NOT_BOOL] = notBool;
  r[NEG_I] = unaryInt<0>;
  r[NEG_F] = negF;
  r[INC_I] = unaryInt<1>;
  r[INC_F] = stepF<1>;
  r[DEC_I] = unaryInt<2>;
  r[DEC_F] = stepF<-1>;
  r[ANY] = reduce<0>;
  r[ALL] = reduce<1>;
  r[NOT_VEC] = notVec;
  r[NOT_I] = unaryInt<3>;
}

}  // namespace KUtils::glvm_detail
