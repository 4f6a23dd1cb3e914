// The opcode map's operand encodings, and the fetch convention every
// instruction follows: operands are skipped also when it halts.
#include "fixture.h"

using namespace glvmfix;
using namespace KUtils;

TEST(GlvmOpcodes, InstructionLengthsFollowTheOperandEncodings) {
  using namespace glvmop;
  // Length counts the opcode byte, its fixed operands and the tail its count operand announces.
  // STORE_LOCAL_CPATH with three steps is 1 + 2 + 2 + 3 * 2 = 11; MAKE_VEC3_B with three byte
  // entries is 1 + 2 + 3 = 6.
  const struct {
    Bytes code;
    std::size_t length;
  } cases[] = {
      {{NOP}, 1},
      {{LOAD_LOCAL, 1, 0}, 3},
      {{STORE_LOCAL_PATH, 1, 0, 2, 0}, 5},
      {{STORE_LOCAL_CPATH, 1, 0, 3, 0, 1, 0, 2, 0, 3, 0}, 11},
      {{STORE_GLOBAL_CPATH, 1, 0, 0, 0}, 5},
      {{POP_N, 4}, 2},
      {{PUSH_WORD_B, 1, 2, 3, 4}, 5},
      {{CALL_HOST, 0xff, 0xff}, 3},
      {{JUMP_IF_FALSE, 0, 0, 0, 0}, 5},
      {{MAKE_VEC3_B, 3, 0, 1, 1, 1}, 6},
      {{MAKE_MAT4, 1, 0, 16}, 4},
      {{MAKE_ARRAY, 0, 0, 5, 0}, 5},
      {{SWIZZLE_C, 0, 2, 0x44}, 4},
      {{LOAD_MEMBER, 0, 0, 1, 0, 0, 0}, 7},
      {{LOAD_LOCAL_COMPONENT, 4, 1, 2, 0}, 5},
      {{ELEMENT_AT, 1, 0}, 3},
      {{CROSS}, 1},
      {{LIT}, 1},
      {{FRESNEL, 0}, 2},
      {{TEXTURE_EXT, 0x40}, 2},
      {{NOISE3, 3}, 2},
  };
  // For the one-byte instructions the cut passes a size of 0, so the length function must check
  // the size before it trusts the opcode byte.
  for (const auto& c : cases) {
    EXPECT_EQ(glvmInstructionLength(c.code.data(), c.code.size()), c.length) << glvmOpcodeInfo(c.code[0])->name;
    // One byte short: cut.
    EXPECT_EQ(glvmInstructionLength(c.code.data(), c.code.size() - 1), 0u) << glvmOpcodeInfo(c.code[0])->name;
  }
  const std::uint8_t none[] = {225};
  EXPECT_EQ(glvmInstructionLength(none, 1), 0u);
  EXPECT_STREQ(glvmOpcodeInfo(41)->name, "RETURN_VALUE");
  EXPECT_STREQ(glvmOpcodeInfo(224)->name, "FRESNEL");
}

TEST(GlvmOpcodes, TheAssemblerChecksOperandsAgainstTheTable) {
  using namespace glvmop;
  // The cases in turn: a missing operand, one too many, 256 in a single byte, 40000 in a signed
  // 16-bit operand, a tail of one entry where the count says 2, and a number that is no opcode.
  EXPECT_THROW(Assembler().op(LOAD_LOCAL), std::logic_error);
  EXPECT_THROW(Assembler().op(NOP, {1}), std::logic_error);
  EXPECT_THROW(Assembler().op(PUSH_U8, {256}), std::logic_error);
  EXPECT_THROW(Assembler().op(CALL_HOST, {40000}), std::logic_error);
  EXPECT_THROW(Assembler().op(MAKE_VEC2_A, {2}, {1}), std::logic_error);
  EXPECT_THROW(Assembler().op(230), std::logic_error);
  EXPECT_EQ(Assembler().op(MAKE_VEC2_A, {2}, {1, 1}).bytes(), (Bytes{MAKE_VEC2_A, 2, 0, 1, 1}));
  // Operands are written low byte first, and a step of -1 becomes 0xff 0xff.
  EXPECT_EQ(Assembler().op(STORE_LOCAL_CPATH, {1, 1}, {-1}).bytes(),
            (Bytes{STORE_LOCAL_CPATH, 1, 0, 1, 0, 0xff, 0xff}));
}

TEST(GlvmOpcodes, EveryInstructionSkipsItsOperandsAndEndsIdle) {
  // Each opcode with operands of 1 (tails empty or of one) on three
  // operand slots, then HALT. A routine that stops the run there leaves the
  // program counter right after its operands.
  for (int op = 0; op < kGlvmOpcodeCount; ++op) {
    const GlvmOpcodeInfo* info = glvmOpcodeInfo(op);
    SCOPED_TRACE(info->name);
    Assembler a;
    std::vector<std::int64_t> fixed(info->operandCount, 1);
    Bytes code;
    code.push_back(std::uint8_t(op));
    // Each operand is the value 1, low byte first, whatever its width. The bytes are laid down by
    // hand so that the length check below compares the table with an independent encoding.
    for (int i = 0; i < info->operandCount; ++i) {
      const int n = glvmOperandSize(info->operands[i]);
      code.push_back(1);
      for (int k = 1; k < n; ++k) code.push_back(0);
    }
    // The count operand is 1, so the tail has one entry: two zero bytes for a path step, one for
    // the other kinds.
    if (info->tail != GlvmTail::None) code.insert(code.end(), info->tail == GlvmTail::I16PerStep ? 2 : 1, 0);
    const std::size_t length = code.size();
    ASSERT_EQ(glvmInstructionLength(code.data(), code.size()), length);
    code.push_back(glvmop::HALT);
    // Two globals and four locals exist so that an operand of 1 names something real.
    ProgramBuilder b;
    const int t = b.addStruct(8, {});
    Var g;
    g.arrayCount = 2;
    b.addGlobal(g);
    b.addGlobal(Var{});
    std::vector<Var> locals;
    for (int k = 0; k < 3; ++k) {
      Var l;
      l.type = glvmtype::Mat4;
      l.initial = Bytes(64, 1);
      locals.push_back(l);
    }
    Var s;
    s.type = std::int16_t(t);
    locals.push_back(s);
    Assembler pre;
    for (int k = 0; k < 3; ++k) pre.op(glvmop::LOAD_LOCAL, {k});
    Bytes all = pre.bytes();
    const std::size_t start = all.size();
    all.insert(all.end(), code.begin(), code.end());
    b.addFunction(0, locals, all);
    b.addFunction(1, {Var{}}, Assembler().op(glvmop::RETURN).bytes());
    glvmtest::Loaded l = b.load();
    ASSERT_EQ(l.code, 0);
    Host h;
    MachinePtr m = machineFor(h);
    GlvmStartupInfo st = startup(&h);
    const int rc = glvmRun(m.get(), l.program(), &st);
    EXPECT_EQ(m->state, GlvmIdle);
    // Only an instruction that stopped the run itself, in the outermost frame, leaves a program
    // counter worth checking. After a halt, a normal end or a stop inside a called function it
    // stands elsewhere.
    if (rc != glvmerr::Halted && rc != glvmerr::None && rc != glvmerr::InvalidFunction && m->frame == 0) {
      EXPECT_EQ(m->frames[0].pc, start + length) << "code " << rc;
    }
  }
}
