// The instruction loop carries the common instructions out itself; each must
// leave the machine exactly as its routine in the table does, on the main
// path and on every way it can fail. Each program runs twice, once on the
// loop and once routine by routine, under every budget from one instruction
// on, and the two runs must agree in their code, position, stack and output.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../src/internal.h"
#include "fixture.h"

namespace {

using namespace glvmfix;
using namespace KUtils::glvmop;

struct Outcome {
  int code = -1;
  std::uint32_t pc = 0;
  std::int32_t top = 0;
  std::int32_t frame = 0;
  std::vector<std::uint8_t> slots;    // per slot: heap or not, then its data bytes
  std::vector<std::uint32_t> colors;  // as bits: NaNs too must agree

  bool operator==(const Outcome& o) const {
    return code == o.code && pc == o.pc && top == o.top && frame == o.frame && slots == o.slots && colors == o.colors;
  }
};

std::string describe(const Outcome& o) {
  return "code " + std::to_string(o.code) + " pc " + std::to_string(o.pc) + " top " + std::to_string(o.top) +
         " frame " + std::to_string(o.frame) + " colours " + std::to_string(o.colors.size());
}

class LoopSwap {
 public:
  explicit LoopSwap(void (*loop)(GlvmMachine*)) : saved_(glvm_detail::instructionLoop) {
    glvm_detail::instructionLoop = loop;
  }
  ~LoopSwap() { glvm_detail::instructionLoop = saved_; }

 private:
  void (*saved_)(GlvmMachine*);
};

constexpr int kWatchedSlots = 48;

Outcome runOn(void (*loop)(GlvmMachine*), const GlvmProgram* p, std::uint64_t budget) {
  Host h;
  h.withColor();
  MachinePtr m = machineFor(h);
  glvmSetInstructionBudget(m.get(), budget);
  GlvmStartupInfo s = startup(&h);
  Outcome o;
  {
    LoopSwap swap(loop);
    o.code = glvmRun(m.get(), p, &s);
    // A second run on the same machine starts from what the first left.
    if (o.code == glvmerr::Halted) o.code = 100 + glvmRun(m.get(), p, &s);
  }
  o.pc = m->frames[0].pc;
  o.top = m->frames[0].top;
  o.frame = m->frame;
  for (int k = 0; k < kWatchedSlots; ++k) {
    o.slots.push_back(m->stack[k].heap ? 1 : 0);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(m->stack[k].u);
    o.slots.insert(o.slots.end(), bytes, bytes + sizeof m->stack[k].u);
  }
  for (const auto& rgba : h.colors)
    for (float c : rgba) o.colors.push_back(bits(c));
  return o;
}

// Locals: 0 float, 1 vec4, 2 float[3] (a block), 3 int. Globals: 0 float,
// 1 the vec4 colour output, 2 float[2] (a block).
glvmtest::Loaded program(const Assembler& a) {
  ProgramBuilder b;
  Var g0;
  g0.initial = glvmtest::floats({2.5f});
  b.addGlobal(g0);
  Var color;
  color.type = glvmtype::Vec4;
  color.outputIndex = 0;
  color.initial = glvmtest::floats({0.25f, 0.5f, 0.75f, 1.0f});
  b.addGlobal(color);
  Var heapGlobal;
  heapGlobal.arrayCount = 2;
  heapGlobal.initial = glvmtest::floats({7.0f, 8.0f});
  b.addGlobal(heapGlobal);
  b.colorOutput(1).outputTableSize(1);
  Var l0;
  l0.initial = glvmtest::floats({-1.5f});
  Var l1;
  l1.type = glvmtype::Vec4;
  l1.initial = glvmtest::floats({1.0f, -2.0f, 3.5f, 1e30f});
  Var l2;
  l2.arrayCount = 3;
  l2.initial = glvmtest::floats({4.0f, 5.0f, 6.0f});
  Var l3;
  l3.type = glvmtype::Int;
  l3.initial = glvmtest::ints({-7});
  b.addFunction(0, {l0, l1, l2, l3}, a.bytes());
  return b.load();
}

void expectSameOutcomes(const std::string& name, const Assembler& a, std::uint64_t budgets = 48) {
  glvmtest::Loaded l = program(a);
  ASSERT_EQ(l.code, 0) << name;
  std::vector<std::uint64_t> each;
  for (std::uint64_t b = 1; b <= budgets; ++b) each.push_back(b);
  each.push_back(kGlvmDefaultInstructionBudget);
  for (std::uint64_t budget : each) {
    const Outcome fast = runOn(glvm_detail::runInstructions, l.program(), budget);
    const Outcome reference = runOn(glvm_detail::runInstructionsByRoutines, l.program(), budget);
    EXPECT_TRUE(fast == reference) << name << ", budget " << budget << ": loop " << describe(fast) << ", routines "
                                   << describe(reference);
  }
}

struct Case {
  std::string name;
  Assembler code;
};

std::vector<Case> countedBinaries() {
  std::vector<Case> cases;
  const std::pair<int, const char*> ops[] = {
      {ADD_F, "ADD_F"},       {ADD_F_VS, "ADD_F_VS"}, {ADD_F_SV, "ADD_F_SV"}, {SUB_F, "SUB_F"}, {SUB_F_VS, "SUB_F_VS"},
      {SUB_F_SV, "SUB_F_SV"}, {MUL_F, "MUL_F"},       {MUL_F_B, "MUL_F_B"},   {DIV_F, "DIV_F"}, {DIV_F_VS, "DIV_F_VS"},
      {DIV_F_SV, "DIV_F_SV"}, {ADD_I, "ADD_I"},       {SUB_I, "SUB_I"},       {MUL_I, "MUL_I"}, {DIV_I, "DIV_I"}};
  for (const auto& [op, name] : ops) {
    for (int n : {0, 1, 3, 4, 16}) {
      Assembler a;
      a.op(LOAD_LOCAL, {1}).op(LOAD_GLOBAL, {1}).op(op, {n}).op(STORE_LOCAL, {1});
      a.op(LOAD_LOCAL, {1}).op(STORE_GLOBAL, {1}).op(HALT);
      cases.push_back({std::string(name) + " of " + std::to_string(n), a});
    }
    Assembler scalars;
    scalars.op(LOAD_LOCAL, {0}).op(LOAD_GLOBAL, {0}).op(op, {1}).op(STORE_GLOBAL, {0}).op(HALT);
    cases.push_back({std::string(name) + " of scalars", scalars});
    Assembler tooMany;
    tooMany.op(LOAD_LOCAL, {1}).op(LOAD_LOCAL, {1}).raw({std::uint8_t(op), 17}).op(HALT);
    cases.push_back({std::string(name) + " of 17", tooMany});
    Assembler heapLeft;
    heapLeft.op(LOAD_LOCAL, {2}).op(PUSH_FONE).op(op, {1}).op(HALT);
    cases.push_back({std::string(name) + " on a block", heapLeft});
    Assembler oneSlot;
    oneSlot.op(PUSH_FONE).op(op, {1}).op(HALT);
    cases.push_back({std::string(name) + " with one slot", oneSlot});
    Assembler cut;
    cut.op(PUSH_FONE).op(PUSH_FONE).raw({std::uint8_t(op)});
    cases.push_back({std::string(name) + " cut", cut});
  }
  return cases;
}

TEST(GlvmLoop, CountedArithmeticAgreesWithItsRoutines) {
  for (const Case& c : countedBinaries()) expectSameOutcomes(c.name, c.code);
}

TEST(GlvmLoop, ComparisonsAgreeWithTheirRoutines) {
  const int ops[] = {LT_I, LE_I, GT_I, GE_I, LT_F, LE_F, GT_F, GE_F};
  for (int op : ops) {
    const std::string name = glvmOpcodeInfo(op)->name;
    for (const auto& [left, right] :
         {std::pair<float, float>{1.0f, 2.0f}, {2.0f, 1.0f}, {-0.0f, 0.0f}, {std::nanf(""), 1.0f}, {-1.0f, 1e-45f}}) {
      Assembler a;
      a.pushFloat(left).pushFloat(right).op(op).op(STORE_LOCAL, {3}).op(HALT);
      expectSameOutcomes(name + " of " + std::to_string(left) + ", " + std::to_string(right), a);
    }
    // Signed integers: -1 below 1 as an int, above it as bits.
    Assembler ints;
    ints.pushInt(-1).pushInt(1).op(op).op(STORE_LOCAL, {3}).op(HALT);
    expectSameOutcomes(name + " of -1, 1", ints);
    Assembler heapLeft;
    heapLeft.op(LOAD_LOCAL, {2}).op(PUSH_INT_1).op(op).op(HALT);
    expectSameOutcomes(name + " on a block", heapLeft);
    Assembler oneSlot;
    oneSlot.op(PUSH_INT_1).op(op).op(HALT);
    expectSameOutcomes(name + " with one slot", oneSlot);
  }
}

TEST(GlvmLoop, CountedUnaryInstructionsAgreeWithTheirRoutines) {
  for (int op : {INC_I, DEC_I, NEG_I, NEG_F, INC_F, DEC_F, NOT_I}) {
    const std::string name = glvmOpcodeInfo(op)->name;
    for (int n : {0, 1, 4, 16}) {
      Assembler a;
      a.op(LOAD_LOCAL, {1}).op(op, {n}).op(STORE_LOCAL, {1}).op(LOAD_LOCAL, {3}).op(op, {1});
      a.op(STORE_LOCAL, {3}).op(HALT);
      expectSameOutcomes(name + " of " + std::to_string(n), a);
    }
    Assembler tooMany;
    tooMany.op(PUSH_INT_1).raw({std::uint8_t(op), 17}).op(HALT);
    expectSameOutcomes(name + " of 17", tooMany);
    Assembler heap;
    heap.op(LOAD_LOCAL, {2}).op(op, {1}).op(HALT);
    expectSameOutcomes(name + " on a block", heap);
    Assembler none;
    none.op(op, {1}).op(HALT);
    expectSameOutcomes(name + " without a slot", none);
    Assembler cut;
    cut.op(PUSH_INT_1).raw({std::uint8_t(op)});
    expectSameOutcomes(name + " cut", cut);
  }
}

TEST(GlvmLoop, LoadsAndStoresAgreeWithTheirRoutines) {
  std::vector<Case> cases;
  for (int k : {0, 1, 2, 3, 4, 300}) {
    const std::string which = " " + std::to_string(k);
    Assembler local;
    local.op(LOAD_LOCAL, {k}).op(STORE_LOCAL, {(k + 1) % 4}).op(HALT);
    cases.push_back({"LOAD_LOCAL" + which, local});
    Assembler global;
    global.op(LOAD_GLOBAL, {k}).op(STORE_GLOBAL, {(k + 1) % 3}).op(HALT);
    cases.push_back({"LOAD_GLOBAL" + which, global});
    for (int store : {STORE_LOCAL, STORE_LOCAL_KEEP, STORE_GLOBAL}) {
      Assembler a;
      a.op(LOAD_LOCAL, {1}).op(store, {k}).op(LOAD_GLOBAL, {2}).op(store, {k}).op(HALT);
      cases.push_back({std::string(glvmOpcodeInfo(store)->name) + which, a});
    }
  }
  for (int op : {LOAD_LOCAL, LOAD_GLOBAL, STORE_LOCAL, STORE_LOCAL_KEEP, STORE_GLOBAL}) {
    const std::string name = glvmOpcodeInfo(op)->name;
    Assembler cut;
    cut.op(PUSH_FONE).raw({std::uint8_t(op), 0});
    cases.push_back({name + " cut", cut});
    Assembler none;
    none.op(op, {0}).op(HALT);
    cases.push_back({name + " without a slot", none});
  }
  for (const Case& c : cases) expectSameOutcomes(c.name, c.code);
}

TEST(GlvmLoop, ConstantsStackMovesAndJumpsAgreeWithTheirRoutines) {
  std::vector<Case> cases;
  Assembler constants;
  for (int op = PUSH_INT_0; op <= PUSH_INT_9; ++op) constants.op(op);
  constants.op(PUSH_FZERO).op(PUSH_FONE).op(PUSH_U8, {200}).op(PUSH_WORD_B, {0x12345678}).pushFloat(-3.0f);
  constants.op(PUSH_VEC4_ONE).op(NOP).op(NOP_50).op(DUP).op(POP).op(POP).op(DUP).op(STORE_GLOBAL, {0}).op(HALT);
  cases.push_back({"constants", constants});
  for (int op : {PUSH_U8, PUSH_WORD_A, PUSH_WORD_B, JUMP, JUMP_IF_FALSE}) {
    Assembler cut;
    cut.op(PUSH_INT_0).raw({std::uint8_t(op), 1});
    cases.push_back({std::string(glvmOpcodeInfo(op)->name) + " cut", cut});
  }
  for (int op : {POP, DUP, JUMP_IF_FALSE}) {
    Assembler none;
    if (op == JUMP_IF_FALSE)
      none.op(op, {0}).op(HALT);
    else
      none.op(op).op(HALT);
    cases.push_back({std::string(glvmOpcodeInfo(op)->name) + " without a slot", none});
  }
  Assembler heapDup;
  heapDup.op(LOAD_LOCAL, {2}).op(DUP).op(POP_RELEASE).op(STORE_LOCAL, {2}).op(HALT);
  cases.push_back({"DUP of a block", heapDup});
  for (std::int64_t d : {0, 1, 5, 1000, -6, -100}) {
    Assembler jump;
    jump.op(PUSH_INT_1).op(JUMP, {d}).op(HALT).op(PUSH_INT_2).op(HALT);
    cases.push_back({"JUMP by " + std::to_string(d), jump});
    for (int condition : {PUSH_INT_0, PUSH_INT_1}) {
      Assembler branch;
      branch.op(condition).op(JUMP_IF_FALSE, {d}).op(PUSH_INT_3).op(HALT).op(PUSH_INT_4).op(HALT);
      cases.push_back(
          {"JUMP_IF_FALSE on " + std::to_string(condition - PUSH_INT_0) + " by " + std::to_string(d), branch});
    }
  }
  // The loop of a shader: a counter to 3, a product and a sum each turn.
  Assembler loop;
  auto top = loop.label(), out = loop.label();
  loop.bind(top).op(LOAD_LOCAL, {3}).pushInt(-4).op(GT_I).jump(JUMP_IF_FALSE, out);
  loop.op(LOAD_LOCAL, {0}).pushFloat(1.5f).op(MUL_F, {1}).pushFloat(0.5f).op(ADD_F, {1}).op(STORE_LOCAL, {0});
  loop.op(LOAD_LOCAL, {3}).op(DEC_I, {1}).op(STORE_LOCAL, {3}).jump(JUMP, top);
  loop.bind(out).op(LOAD_LOCAL, {0}).op(STORE_GLOBAL, {0}).op(RETURN);
  cases.push_back({"a counted loop", loop});
  for (const Case& c : cases) expectSameOutcomes(c.name, c.code, 80);
}

TEST(GlvmLoop, EveryPushOntoAFullStackAgreesWithItsRoutine) {
  for (int op : {PUSH_INT_7, PUSH_FONE, PUSH_U8, PUSH_WORD_A, LOAD_LOCAL, LOAD_GLOBAL, DUP}) {
    Assembler a;
    auto again = a.label();
    a.op(PUSH_INT_2).bind(again);
    if (op == PUSH_U8)
      a.op(op, {9});
    else if (op == PUSH_WORD_A)
      a.pushInt(9);
    else if (op == LOAD_LOCAL || op == LOAD_GLOBAL)
      a.op(op, {0});
    else
      a.op(op);
    a.jump(JUMP, again);
    glvmtest::Loaded l = program(a);
    const Outcome fast = runOn(glvm_detail::runInstructions, l.program(), kGlvmDefaultInstructionBudget);
    const Outcome reference = runOn(glvm_detail::runInstructionsByRoutines, l.program(), kGlvmDefaultInstructionBudget);
    EXPECT_EQ(fast.code, glvmerr::StackOverflow) << glvmOpcodeInfo(op)->name;
    EXPECT_TRUE(fast == reference) << glvmOpcodeInfo(op)->name << ": loop " << describe(fast) << ", routines "
                                   << describe(reference);
  }
}

}  // namespace
