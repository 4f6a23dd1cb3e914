// Arithmetic, logic and comparison instructions, one table over every
// instruction of the group with its operand shapes.
#include <cmath>
#include <limits>

#include "fixture.h"

using namespace glvmfix;

namespace {

// Doubles as a marker in the binary table: an expected word with exactly these bits accepts any
// NaN, because the sign and payload of a computed NaN depend on the processor. On x86, for one, 0
// / 0 gives a NaN with the sign bit set.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// One row of the binary and unary tables. left may be longer than n, and its surplus words then
// show what the instruction must leave alone; right stays empty for instructions with a single
// operand.
struct Case {
  const char* what;
  int opcode;
  int n;  // -1: the instruction has no operand
  Words left, right;
  Words expected;  // the left slot's first words afterwards
};

// The case's instruction, with its component count where it takes one, on
// the operands.
Probe probeCase(const Case& c, const std::vector<Words>& operands) {
  return probe(operands, [&](Assembler& a) {
    // The sign picks the encoding, so an n of 0 would still be written as an operand. Scalar
    // instructions such as LT_I and AND_BOOL carry -1 and are emitted as a bare opcode.
    if (c.n >= 0)
      a.op(c.opcode, {c.n});
    else
      a.op(c.opcode);
  });
}

}  // namespace

// The left operand goes on the stack first and the right on top of it, so SUB_F on (1, 2) and
// (0.5, 4) leaves (0.5, -2) in the left's slot.
TEST(GlvmArithmetic, BinaryInstructionsCombineLeftAndRightAndPopTheRight) {
  using namespace KUtils::glvmop;
  // The DIV_F_VS row forms its expected values in two steps, first the rounded reciprocal and then
  // the products. Multiplying by 1 and 2 is exact, so the words compared are those of the rounded
  // 1/3 and of twice that value.
  const float r3 = 1.0f / 3.0f;
  // The 99s sit in components that a scalar operand must not contribute: ADD_F_VS adds only the 10
  // of (10, 99, 99) and gives (11, 12, 13). The smallest int is written -2147483647 - 1 because
  // 2147483648 does not fit an int. Rotation counts work modulo 32, so 33 turns 0x80000000 into 1
  // and 36 rotates by 4. The V comparisons give 0 or 1 for each component, the plain EQ and NE
  // forms one word for the whole operand.
  const Case cases[] = {
      {"ADD_I wraps", ADD_I, 2, iw({2147483647, -5}), iw({1, 7}), iw({-2147483647 - 1, 2})},
      {"ADD_F", ADD_F, 3, fw({1, 2, 3}), fw({0.5f, -2, 4}), fw({1.5f, 0, 7})},
      {"ADD_F_VS", ADD_F_VS, 3, fw({1, 2, 3}), fw({10, 99, 99}), fw({11, 12, 13})},
      {"ADD_F_SV", ADD_F_SV, 3, fw({10, 99, 99}), fw({1, 2, 3}), fw({11, 12, 13})},
      {"SUB_I wraps", SUB_I, 2, iw({-2147483647 - 1, 5}), iw({1, 7}), iw({2147483647, -2})},
      {"SUB_F", SUB_F, 2, fw({1, 2}), fw({0.5f, 4}), fw({0.5f, -2})},
      {"SUB_F_VS", SUB_F_VS, 2, fw({1, 2}), fw({1, 99}), fw({0, 1})},
      {"SUB_F_SV", SUB_F_SV, 2, fw({1, 99}), fw({0.25f, 4}), fw({0.75f, -3})},
      {"DIV_I truncates", DIV_I, 3, iw({7, -7, 9}), iw({2, 2, -4}), iw({3, -3, -2})},
      {"DIV_I of the minimum by -1", DIV_I, 1, iw({-2147483647 - 1}), iw({-1}), iw({-2147483647 - 1})},
      {"DIV_F by zero is IEEE", DIV_F, 3, fw({1, -1, 0}), fw({0, 0, 0}), fw({kInf, -kInf, kNaN})},
      {"DIV_F_VS multiplies by the reciprocal", DIV_F_VS, 2, fw({1, 2}), fw({3}), fw({1 * r3, 2 * r3})},
      {"DIV_F_SV", DIV_F_SV, 2, fw({1, 99}), fw({4, 8}), fw({0.25f, 0.125f})},
      {"MUL_I wraps", MUL_I, 2, iw({65536, -3}), iw({65536, 5}), iw({0, -15})},
      {"MUL_F", MUL_F, 2, fw({1.5f, -2}), fw({2, 0.25f}), fw({3, -0.5f})},
      {"MUL_F_B", MUL_F_B, 2, fw({1.5f, -2}), fw({2, 0.25f}), fw({3, -0.5f})},
      {"OR_I", OR_I, 2, iw({0x0f, 0x100}), iw({0xf0, 0x1}), iw({0xff, 0x101})},
      {"XOR_I", XOR_I, 2, iw({0x0f, -1}), iw({0xff, 0}), iw({0xf0, -1})},
      {"AND_I", AND_I, 2, iw({0x0f, -1}), iw({0xfc, 0x55}), iw({0x0c, 0x55})},
      {"ROTL_I by 33 rotates by 1", ROTL_I, 3, iw({-2147483647 - 1, 1, 0x12345678}), iw({33, 0, 4}),
       iw({1, 1, 0x23456781})},
      {"ROTR_I", ROTR_I, 2, iw({1, 0x12345678}), iw({1, 36}), iw({-2147483647 - 1, int(0x81234567u)})},
      {"VLT_I is signed", VLT_I, 3, iw({-1, 2, 3}), iw({0, 2, 1}), iw({1, 0, 0})},
      {"VLE_I", VLE_I, 3, iw({-1, 2, 3}), iw({0, 2, 1}), iw({1, 1, 0})},
      {"VGT_I", VGT_I, 3, iw({-1, 2, 3}), iw({0, 2, 1}), iw({0, 0, 1})},
      {"VGE_I", VGE_I, 3, iw({-1, 2, 3}), iw({0, 2, 1}), iw({0, 1, 1})},
      {"VLT_F with NaN", VLT_F, 3, fw({1, kNaN, 3}), fw({2, 0, 1}), iw({1, 0, 0})},
      {"VLE_F", VLE_F, 3, fw({1, 2, kNaN}), fw({1, 1, kNaN}), iw({1, 0, 0})},
      {"VGT_F", VGT_F, 3, fw({1, 2, kNaN}), fw({1, 1, 0}), iw({0, 1, 0})},
      {"VGE_F", VGE_F, 3, fw({1, 2, kNaN}), fw({1, 3, 0}), iw({1, 0, 0})},
      {"VEQ_WORD_A", VEQ_WORD_A, 2, iw({5, 6}), iw({5, 7}), iw({1, 0})},
      {"VEQ_WORD_B", VEQ_WORD_B, 2, iw({5, 6}), iw({5, 7}), iw({1, 0})},
      {"VEQ_F: -0 equals 0, NaN nothing", VEQ_F, 3, fw({0.0f, kNaN, 1}), fw({-0.0f, kNaN, 2}), iw({1, 0, 0})},
      {"VNE_WORD_A", VNE_WORD_A, 2, iw({5, 6}), iw({5, 7}), iw({0, 1})},
      {"VNE_WORD_B", VNE_WORD_B, 2, iw({5, 6}), iw({5, 7}), iw({0, 1})},
      {"VNE_F counts NaN as unequal", VNE_F, 3, fw({0.0f, kNaN, 1}), fw({-0.0f, kNaN, 1}), iw({0, 1, 0})},
      {"EQ_WORD_A", EQ_WORD_A, 3, iw({1, 2, 3}), iw({1, 2, 3}), iw({1})},
      {"EQ_WORD_B differs", EQ_WORD_B, 3, iw({1, 2, 3}), iw({1, 2, 4}), iw({0})},
      {"EQ_F with NaN", EQ_F, 2, fw({0.0f, kNaN}), fw({-0.0f, kNaN}), iw({0})},
      {"EQ_F -0 and 0", EQ_F, 2, fw({0.0f, 1}), fw({-0.0f, 1}), iw({1})},
      {"EQ_F only the first n components", EQ_F, 1, fw({1, 2}), fw({1, 3}), iw({1})},
      {"NE_WORD_A", NE_WORD_A, 2, iw({1, 2}), iw({1, 2}), iw({0})},
      {"NE_WORD_B", NE_WORD_B, 2, iw({1, 2}), iw({1, 3}), iw({1})},
      {"NE_F with NaN", NE_F, 2, fw({0.0f, kNaN}), fw({-0.0f, kNaN}), iw({1})},
      {"NE_F equal", NE_F, 2, fw({0.0f, 1}), fw({-0.0f, 1}), iw({0})},
      {"LT_I", LT_I, -1, iw({-3}), iw({2}), iw({1})},
      {"LT_F with NaN", LT_F, -1, fw({kNaN}), fw({1}), iw({0})},
      {"LT_F", LT_F, -1, fw({0.5f}), fw({1}), iw({1})},
      {"GT_I", GT_I, -1, iw({-3}), iw({2}), iw({0})},
      {"GT_F", GT_F, -1, fw({3}), fw({2}), iw({1})},
      {"LE_I equal", LE_I, -1, iw({2}), iw({2}), iw({1})},
      {"LE_F", LE_F, -1, fw({2.5f}), fw({2}), iw({0})},
      {"GE_I", GE_I, -1, iw({-2147483647 - 1}), iw({0}), iw({0})},
      {"GE_F equal", GE_F, -1, fw({2}), fw({2}), iw({1})},
      {"AND_BOOL", AND_BOOL, -1, iw({5}), iw({2}), iw({1})},
      {"AND_BOOL false", AND_BOOL, -1, iw({5}), iw({0}), iw({0})},
      {"OR_BOOL", OR_BOOL, -1, iw({0}), iw({7}), iw({1})},
      {"OR_BOOL false", OR_BOOL, -1, iw({0}), iw({0}), iw({0})},
      {"XOR_BOOL both true", XOR_BOOL, -1, iw({3}), iw({9}), iw({0})},
      {"XOR_BOOL one", XOR_BOOL, -1, iw({0}), iw({9}), iw({1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Probe p = probeCase(c, {c.left, c.right});
    // A probe that ran through ends in Halted, the code of the HALT instruction; a RETURN from the
    // entry function would give 0 instead.
    EXPECT_EQ(p.code, KUtils::glvmerr::Halted);
    // Two slots went in and one is left: the right operand has been popped and p.top is the left's
    // slot.
    EXPECT_EQ(p.height, 1);
    const Words got = firstWords(p.top, c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      float e, g;
      // Copying the bytes reads a word as a float without breaking the aliasing rules. Integer
      // rows pass through here too, which is why the NaN test below has a second condition.
      std::memcpy(&e, &c.expected[i], 4);
      std::memcpy(&g, &got[i], 4);
      // isnan alone would also catch integers: the -1 that XOR_I expects is 0xffffffff, a NaN
      // pattern when read as a float. Asking for kNaN's exact bits keeps such words under the
      // exact comparison.
      if (std::isnan(e) && c.expected[i] == bits(kNaN))
        EXPECT_TRUE(std::isnan(g)) << i;
      else
        EXPECT_EQ(got[i], c.expected[i]) << "component " << i;
    }
    // Components past n are the left operand's own.
    const std::size_t n = c.n > 0 ? std::size_t(c.n) : 1;
    // Starting at the larger bound skips both operand and result words. In the EQ_F row with n = 1
    // one word is expected, so i starts at 1 and the left's second component must still be 2.
    for (std::size_t i = std::max(n, c.expected.size()); i < c.left.size(); ++i)
      EXPECT_EQ(p.top[i], c.left[i]) << "untouched component " << i;
  }
}

TEST(GlvmArithmetic, UnaryInstructionsWorkInPlace) {
  using namespace KUtils::glvmop;
  // Surplus words prove the bounds: NOT_BOOL leaves the 9 in word 1, ANY over three components
  // does not see the 5 in the fourth, and NOT_VEC keeps a fourth word of 0 that would otherwise
  // become 1. NEG_F expects 0x80000000 for 0.0, which tells a flipped sign bit from the
  // subtraction 0 - x, whose result is +0.
  const Case cases[] = {
      {"NOT_BOOL", NOT_BOOL, -1, iw({0, 9}), {}, iw({1, 9})},
      {"NOT_BOOL of non-zero", NOT_BOOL, -1, iw({-4}), {}, iw({0})},
      {"NEG_I wraps", NEG_I, 3, iw({5, -2147483647 - 1, 0}), {}, iw({-5, -2147483647 - 1, 0})},
      {"NEG_F flips the sign bit of 0 and NaN",
       NEG_F,
       3,
       fw({1.5f, 0.0f, kNaN}),
       {},
       Words{bits(-1.5f), 0x80000000u, bits(kNaN) ^ 0x80000000u}},
      {"INC_I", INC_I, 2, iw({2147483647, -1}), {}, iw({-2147483647 - 1, 0})},
      {"INC_F", INC_F, 2, fw({1.5f, -1}), {}, fw({2.5f, 0})},
      {"DEC_I", DEC_I, 2, iw({-2147483647 - 1, 1}), {}, iw({2147483647, 0})},
      {"DEC_F", DEC_F, 2, fw({1.5f, 0}), {}, fw({0.5f, -1})},
      {"ANY", ANY, 3, iw({0, 0, 4}), {}, iw({1})},
      {"ANY none", ANY, 3, iw({0, 0, 0, 5}), {}, iw({0})},
      {"ALL", ALL, 3, iw({1, -1, 4}), {}, iw({1})},
      {"ALL not", ALL, 3, iw({1, 0, 4}), {}, iw({0})},
      {"NOT_VEC", NOT_VEC, 3, iw({0, 2, 0, 0}), {}, iw({1, 0, 1, 0})},
      {"NOT_I", NOT_I, 2, iw({0, 0x0f0f0f0f}), {}, iw({-1, int(0xf0f0f0f0u)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Probe p = probeCase(c, {c.left});
    EXPECT_EQ(p.code, KUtils::glvmerr::Halted);
    EXPECT_EQ(p.height, 1);
    // Words are compared bit for bit here, with no allowance for NaNs, so NEG_F has to return
    // kNaN's own pattern with just the sign bit changed.
    EXPECT_EQ(firstWords(p.top, c.expected.size()), c.expected);
  }
}

TEST(GlvmArithmetic, MatrixProducts) {
  using namespace KUtils::glvmop;
  // Columns: A = [[1,2],[3,4]] stored (1,2,3,4) is the matrix with rows
  // (1 3) and (2 4).
  const Words A = fw({1, 2, 3, 4}), B = fw({5, 6, 7, 8}), I2 = fw({1, 0, 0, 1});
  // Results are stored by columns as well. The first column of A B is 5 * (1, 2) + 6 * (3, 4) =
  // (23, 34), the second 7 * (1, 2) + 8 * (3, 4) = (31, 46).
  const struct {
    const char* what;
    int opcode, d;
    Words l, r, expected;
  } cases[] = {
      {"A B", MUL_MAT_MAT, 2, A, B, fw({23, 34, 31, 46})},
      {"I B is B", MUL_MAT_MAT, 2, I2, B, B},
      {"v M", MUL_VEC_MAT, 2, fw({1, 1}), A, fw({3, 7})},
      {"M v", MUL_MAT_VEC, 2, A, fw({1, 1}), fw({4, 6})},
      {"mat3 v", MUL_MAT_VEC, 3, fw({1, 0, 0, 0, 2, 0, 0, 0, 3}), fw({1, 1, 1}), fw({1, 2, 3})},
      {"mat4 identity", MUL_MAT_MAT, 4, fw({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}),
       fw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
       fw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // d is the dimension, so a matrix fills d * d words of its slot and a vector d. The order of
    // the operands matters: (1, 1) on the left of A gives (3, 7), on the right (4, 6).
    const Probe p = probe({c.l, c.r}, [&](Assembler& a) { a.op(c.opcode, {c.d}); });
    EXPECT_EQ(p.code, KUtils::glvmerr::Halted);
    EXPECT_EQ(p.height, 1);
    EXPECT_EQ(firstWords(p.top, c.expected.size()), c.expected);
  }
}

// Components are divided in order and written back at once: 6 / 3 has put 2 into word 0 when 7 / 0
// stops the run, so word 1 keeps its 7.
TEST(GlvmArithmetic, IntegerDivisionByZeroStopsAtThatComponent) {
  const Probe p = probe({iw({6, 7}), iw({3, 0})}, [](Assembler& a) { a.op(KUtils::glvmop::DIV_I, {2}); });
  EXPECT_EQ(p.code, KUtils::glvmerr::DivisionByZero);
  EXPECT_EQ(p.height, 1);  // the divisor is popped also then
  EXPECT_EQ(firstWords(p.top, 2), iw({2, 7}));
}

namespace {
// A native that records the reference counts of the entry frame's first
// two locals when the program calls it.
struct Counts {
  KUtils::GlvmMachine* m;
  // No reference count is negative, so a -1 that survives the run means the native was not called.
  int a = -1, b = -1;
};
// Samples from inside the run, while the entry frame is live and its locals still hold their
// blocks. The machine comes in through the entry's user pointer.
void countRefs(KUtils::GlvmNativeCall* call) {
  auto* c = static_cast<Counts*>(call->user);
  c->a = KUtils::glvmValueRefCount(&c->m->frames[0].base[0]);
  c->b = KUtils::glvmValueRefCount(&c->m->frames[0].base[1]);
}
}  // namespace

TEST(GlvmArithmetic, ObjectComparisonsReleaseBothOperands) {
  using namespace KUtils;
  for (const bool equalBytes : {true, false}) {
    for (const int op : {glvmop::EQ_OBJECT, glvmop::NE_OBJECT}) {
      ProgramBuilder b;
      const int s = b.addStruct(8, {});
      Var a;
      a.type = std::int16_t(s);
      a.initial = Bytes{1, 0, 0, 0, 2, 0, 0, 0};
      Var c = a;
      // Changes the second word only, so a comparison that stopped after four bytes would wrongly
      // find the structs equal.
      if (!equalBytes) c.initial[4] = 3;
      Assembler code;
      // The two loads add a reference to each block, and the comparison has to drop both before
      // CALL reaches function 1, the native that takes the counts.
      code.op(glvmop::LOAD_LOCAL, {0}).op(glvmop::LOAD_LOCAL, {1}).op(op).op(glvmop::CALL, {1}).op(glvmop::HALT);
      b.addFunction(0, {a, c}, code.bytes());
      b.addNative(0, 0, -1);
      glvmtest::Loaded l = b.load();
      ASSERT_EQ(l.code, 0);
      Host h;
      MachinePtr m = machineFor(h);
      Counts counts{m.get()};
      GlvmNativeEntry entry{countRefs, &counts};
      // The startup record points at this array, and through it at entry and counts, so all three
      // have to outlive glvmRun.
      GlvmNativeEntry* entries[] = {&entry};
      GlvmStartupInfo st = startup(&h);
      st.natives = {entries, 1, nullptr};
      EXPECT_EQ(glvmRun(m.get(), l.program(), &st), glvmerr::Halted);
      // A count of 1 for each local also shows that the two have blocks of their own, so equality
      // was decided by content and not by address.
      EXPECT_EQ(counts.a, 1);
      EXPECT_EQ(counts.b, 1);
      const GlvmFrame& f = m->frames[0];
      // top is the index of the highest slot in use: the two locals fill slots 0 and 1, which puts
      // the result in slot 2.
      EXPECT_EQ(f.top, 2);
      // The result is an inline word; a heap pointer left here would be a reference to a struct
      // already given up.
      EXPECT_EQ(f.base[2].heap, nullptr);
      const bool eq = op == glvmop::EQ_OBJECT;
      // NE_OBJECT on different bytes has eq false and equalBytes false, which match and give 1; on
      // equal bytes they differ and give 0.
      EXPECT_EQ(f.base[2].u[0], std::uint32_t(eq == equalBytes)) << equalBytes;
    }
  }
}

TEST(GlvmArithmetic, ObjectComparisonWithAnEmptyReferenceIsFalse) {
  using namespace KUtils;
  ProgramBuilder b;
  const int s = b.addStruct(8, {});
  Var a;
  a.type = std::int16_t(s);
  Assembler code;
  // The empty reference is the right operand. Comparing it must neither fail the run nor read
  // through a null block.
  code.op(glvmop::LOAD_LOCAL, {0}).op(glvmop::PUSH_EMPTY).op(glvmop::EQ_OBJECT).op(glvmop::HALT);
  b.addFunction(0, {a}, code.bytes());
  glvmtest::Loaded l = b.load();
  Host h;
  MachinePtr m = machineFor(h);
  GlvmStartupInfo st = startup(&h);
  EXPECT_EQ(glvmRun(m.get(), l.program(), &st), glvmerr::Halted);
  // With a single local the result lies in slot 1.
  EXPECT_EQ(m->frames[0].base[1].u[0], 0u);
}
