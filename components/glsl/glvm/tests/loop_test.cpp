// The instruction loop carries the common instructions out itself; each must
// leave the machine exactly as its routine in the table does, on the main
// path and on every way it can fail. Each program runs twice, once on the
// loop and once routine by routine, under every budget from one instruction
// on, and the two runs must agree in their code, position, stack and output.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../src/internal.h"
#include "fixture.h"

namespace {

using namespace glvmfix;
using namespace KUtils::glvmop;

// What one run leaves behind, taken from the machine and the host after it stops. Globals are not
// part of it: a wrong value stored to one shows only through the slots it passed over or through
// the colour output.
struct Outcome {
  // Stays at -1 until glvmRun has returned. runOn adds 100 when the code comes from a second run,
  // so the two runs' codes can be told apart.
  int code = -1;
  std::uint32_t pc = 0;
  // Read from the bottom frame, frames[0], as pc is; frame is the index of the frame the machine
  // stood in when it stopped.
  std::int32_t top = 0;
  std::int32_t frame = 0;
  std::vector<std::uint8_t> slots;    // per slot: heap or not, then its data bytes
  std::vector<std::uint32_t> colors;  // as bits: NaNs too must agree

  // The slots and colours are vectors of integers, so the comparison is bit for bit: 0.0 and -0.0
  // count as different, and equal NaN patterns count as equal, which comparing floats would get
  // the other way round.
  bool operator==(const Outcome& o) const {
    return code == o.code && pc == o.pc && top == o.top && frame == o.frame && slots == o.slots && colors == o.colors;
  }
};

// A summary for failure messages. It prints the number of colours and nothing of the slots, so two
// outcomes can read alike here and still be unequal; the difference then lies in the slot bytes or
// in the colour values.
std::string describe(const Outcome& o) {
  return "code " + std::to_string(o.code) + " pc " + std::to_string(o.pc) + " top " + std::to_string(o.top) +
         " frame " + std::to_string(o.frame) + " colours " + std::to_string(o.colors.size());
}

// Puts a chosen loop behind glvm_detail::instructionLoop for one scope. The pointer is shared by
// whatever runs through it, so swaps have to nest: the destructor puts back what it found, and
// ending them in another order would leave the wrong loop in place for later tests.
class LoopSwap {
 public:
  explicit LoopSwap(void (*loop)(GlvmMachine*)) : saved_(glvm_detail::instructionLoop) {
    glvm_detail::instructionLoop = loop;
  }
  ~LoopSwap() { glvm_detail::instructionLoop = saved_; }

 private:
  void (*saved_)(GlvmMachine*);
};

// Counted from the bottom of the machine's stack, which takes in the program's five locals as well
// as the values worked on above them. Deeper slots are judged only by top, which matters for the
// tests that fill the stack.
constexpr int kWatchedSlots = 48;

// Runs the program under one loop on a host and a machine of its own, so nothing carries over from
// one call to the next. The host is declared before the machine made from it and so is destroyed
// after it.
Outcome runOn(void (*loop)(GlvmMachine*), const GlvmProgram* p, std::uint64_t budget) {
  Host h;
  h.withColor();
  MachinePtr m = machineFor(h);
  glvmSetInstructionBudget(m.get(), budget);
  GlvmStartupInfo s = startup(&h);
  Outcome o;
  {
    // The swap covers just the calls of glvmRun; the usual loop is back before the outcome is
    // read.
    LoopSwap swap(loop);
    // Only a first run that ended in Halted is followed by another. A run stopped by its budget or
    // by an error is recorded as it stopped, so its pc and top still show the instruction where it
    // gave up.
    o.code = glvmRun(m.get(), p, &s);
    // A second run on the same machine starts from what the first left.
    if (o.code == glvmerr::Halted) o.code = 100 + glvmRun(m.get(), p, &s);
  }
  o.pc = m->frames[0].pc;
  o.top = m->frames[0].top;
  o.frame = m->frame;
  // Slots above top are recorded too. What popped values leave there can reach a later result,
  // since a load writes only its variable's bytes, so the loops must agree on these leftovers as
  // well.
  for (int k = 0; k < kWatchedSlots; ++k) {
    // The heap field goes in as 0 or 1 and not by its value. Whatever a block holds outside u is
    // therefore not compared here.
    o.slots.push_back(m->stack[k].heap ? 1 : 0);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(m->stack[k].u);
    o.slots.insert(o.slots.end(), bytes, bytes + sizeof m->stack[k].u);
  }
  for (const auto& rgba : h.colors)
    for (float c : rgba) o.colors.push_back(bits(c));
  return o;
}

// Locals: 0 float, 1 vec4, 2 float[3] (a block), 3 int, 4 vec3. Globals:
// 0 float, 1 the vec4 colour output, 2 float[2] (a block), 3 vec3.
glvmtest::Loaded program(const Assembler& a) {
  // The variables are the same for every test and only the code bytes differ. Changing a type, an
  // order or an initial value here changes what the numbered loads and stores in all the tests
  // below mean.
  ProgramBuilder b;
  Var g0;
  g0.initial = glvmtest::floats({2.5f});
  b.addGlobal(g0);
  Var color;
  color.type = glvmtype::Vec4;
  color.outputIndex = 0;
  color.initial = glvmtest::floats({0.25f, 0.5f, 0.75f, 1.0f});
  b.addGlobal(color);
  // An array count is what makes a variable a block. The tests use this global, and local 2 below,
  // wherever an instruction has to meet an operand whose data is not a plain value in the slot.
  Var heapGlobal;
  heapGlobal.arrayCount = 2;
  heapGlobal.initial = glvmtest::floats({7.0f, 8.0f});
  b.addGlobal(heapGlobal);
  Var g3;
  g3.type = glvmtype::Vec3;
  g3.initial = glvmtest::floats({-4.0f, 0.125f, 9.5f});
  b.addGlobal(g3);
  b.colorOutput(1).outputTableSize(1);
  Var l0;
  l0.initial = glvmtest::floats({-1.5f});
  Var l1;
  l1.type = glvmtype::Vec4;
  // The last component is large on purpose of range: its square, 1e60, is far past the largest
  // float, about 3.4e38, so a sum of squares over the four components overflows in single
  // precision.
  l1.initial = glvmtest::floats({1.0f, -2.0f, 3.5f, 1e30f});
  Var l2;
  l2.arrayCount = 3;
  l2.initial = glvmtest::floats({4.0f, 5.0f, 6.0f});
  Var l3;
  l3.type = glvmtype::Int;
  // As bits, -7 is 0xfffffff9, which read as a float is a NaN. Float instructions that are given
  // this local therefore work on a NaN.
  l3.initial = glvmtest::ints({-7});
  Var l4;
  l4.type = glvmtype::Vec3;
  l4.initial = glvmtest::floats({0.5f, -0.25f, 8.0f});
  b.addFunction(0, {l0, l1, l2, l3, l4}, a.bytes());
  return b.load();
}

// The two loops that carry instructions out themselves: over the decoded
// code (which hands what it cannot follow to the other) and over the bytes.
const std::pair<void (*)(GlvmMachine*), const char*> kLoops[] = {
    {glvm_detail::runInstructions, "decoded loop"}, {glvm_detail::runUndecodedInstructions, "bytes' loop"}};

// Runs one program under each budget from 1 to the given count and then under the default. A small
// budget stops the machine after that many instructions, so a loop that carries several out in one
// step must still be able to stop between them.
void expectSameOutcomes(const std::string& name, const Assembler& a, std::uint64_t budgets = 48) {
  glvmtest::Loaded l = program(a);
  // The cut and out of range programs must load as well, since their failures are meant to come
  // from running them. A failed ASSERT leaves only this helper; the caller goes on with its next
  // case.
  ASSERT_EQ(l.code, 0) << name;
  std::vector<std::uint64_t> each;
  for (std::uint64_t b = 1; b <= budgets; ++b) each.push_back(b);
  // The default budget lets longer programs reach their own end, which the small ones may not: a
  // loop of many turns is otherwise seen only in its first instructions.
  each.push_back(kGlvmDefaultInstructionBudget);
  for (std::uint64_t budget : each) {
    // The routines are run anew for each budget, because the outcome to match depends on where
    // that budget stops the program.
    const Outcome reference = runOn(glvm_detail::runInstructionsByRoutines, l.program(), budget);
    for (const auto& [loop, what] : kLoops) {
      const Outcome fast = runOn(loop, l.program(), budget);
      EXPECT_TRUE(fast == reference) << name << ", budget " << budget << ": " << what << " " << describe(fast)
                                     << ", routines " << describe(reference);
    }
  }
}

struct Case {
  std::string name;
  Assembler code;
};

// Builds the programs for instructions that take two operands and a component count. Integer
// instructions are given the same float variables as the float ones, so they work on the bits of
// those floats.
std::vector<Case> countedBinaries() {
  std::vector<Case> cases;
  const std::pair<int, const char*> ops[] = {
      {ADD_F, "ADD_F"},       {ADD_F_VS, "ADD_F_VS"}, {ADD_F_SV, "ADD_F_SV"}, {SUB_F, "SUB_F"}, {SUB_F_VS, "SUB_F_VS"},
      {SUB_F_SV, "SUB_F_SV"}, {MUL_F, "MUL_F"},       {MUL_F_B, "MUL_F_B"},   {DIV_F, "DIV_F"}, {DIV_F_VS, "DIV_F_VS"},
      {DIV_F_SV, "DIV_F_SV"}, {ADD_I, "ADD_I"},       {SUB_I, "SUB_I"},       {MUL_I, "MUL_I"}, {DIV_I, "DIV_I"}};
  for (const auto& [op, name] : ops) {
    // The operands are vec4s, so 0 touches nothing, 1 and 3 cover part, 4 covers all of it and 16
    // reaches components that neither load wrote. For 16 the result depends on what the slots held
    // before.
    for (int n : {0, 1, 3, 4, 16}) {
      Assembler a;
      a.op(LOAD_LOCAL, {1}).op(LOAD_GLOBAL, {1}).op(op, {n}).op(STORE_LOCAL, {1});
      a.op(LOAD_LOCAL, {1}).op(STORE_GLOBAL, {1}).op(HALT);
      cases.push_back({std::string(name) + " of " + std::to_string(n), a});
    }
    // Local 0 is -1.5 and global 0 is 2.5, so ADD_F leaves 1.0 in the global. The instructions
    // that take a scalar on one side have scalars on both sides here.
    Assembler scalars;
    scalars.op(LOAD_LOCAL, {0}).op(LOAD_GLOBAL, {0}).op(op, {1}).op(STORE_GLOBAL, {0}).op(HALT);
    cases.push_back({std::string(name) + " of scalars", scalars});
    // Sixteen is the largest count, so 17 has to be refused. The opcode and count are written as
    // raw bytes, which puts the 17 into the code just as it stands.
    Assembler tooMany;
    tooMany.op(LOAD_LOCAL, {1}).op(LOAD_LOCAL, {1}).raw({std::uint8_t(op), 17}).op(HALT);
    cases.push_back({std::string(name) + " of 17", tooMany});
    // The left operand is the float[3] block and the right one a plain 1.0. A loop that looks only
    // at the top slot for a block would miss this one.
    Assembler heapLeft;
    heapLeft.op(LOAD_LOCAL, {2}).op(PUSH_FONE).op(op, {1}).op(HALT);
    cases.push_back({std::string(name) + " on a block", heapLeft});
    // The locals lie on the same stack just below the working values. With one value pushed, an
    // instruction that did not check the depth would take a local for its left operand.
    Assembler oneSlot;
    oneSlot.op(PUSH_FONE).op(op, {1}).op(HALT);
    cases.push_back({std::string(name) + " with one slot", oneSlot});
    // The code ends with the opcode, so the count byte would have to be read from beyond the end.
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
  // Each comparison gets every pair below, whichever type it is made for, so the integer ones
  // compare the bits of floats and the float ones, further down, the bits of integers.
  const int ops[] = {LT_I, LE_I, GT_I, GE_I, LT_F, LE_F, GT_F, GE_F};
  for (int op : ops) {
    const std::string name = glvmOpcodeInfo(op)->name;
    // The pairs sit where float and integer order part. -0.0 and 0.0 are equal as floats, but the
    // bits of -0.0 are the lowest signed integer; a NaN makes each of these float comparisons
    // false; 1e-45 is the smallest float above zero.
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
  // Each instruction is run on the vec4 and then on the int local, so both an integer step on
  // float bits and a float step on integer bits are compared. INC_I, for one, turns local 3 from
  // -7 into -6.
  for (int op : {INC_I, DEC_I, NEG_I, NEG_F, INC_F, DEC_F, NOT_I}) {
    const std::string name = glvmOpcodeInfo(op)->name;
    for (int n : {0, 1, 4, 16}) {
      Assembler a;
      a.op(LOAD_LOCAL, {1}).op(op, {n}).op(STORE_LOCAL, {1}).op(LOAD_LOCAL, {3}).op(op, {1});
      a.op(STORE_LOCAL, {3}).op(HALT);
      expectSameOutcomes(name + " of " + std::to_string(n), a);
    }
    // One value is there to work on, so the count of 17 is the only thing wrong with the program.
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
  // There are five locals and four globals: 4 is a vec3 local but no global, and 300 is neither.
  // As 300 does not fit in one byte, a loop that read only the low byte of the index would see 44.
  for (int k : {0, 1, 2, 3, 4, 300}) {
    const std::string which = " " + std::to_string(k);
    Assembler local;
    // The value goes to a variable of another index and often another type, so a float may land in
    // a vec4 or a block in an int. Source and target sizes must be handled as the routine handles
    // them.
    local.op(LOAD_LOCAL, {k}).op(STORE_LOCAL, {(k + 1) % 4}).op(HALT);
    cases.push_back({"LOAD_LOCAL" + which, local});
    Assembler global;
    global.op(LOAD_GLOBAL, {k}).op(STORE_GLOBAL, {(k + 1) % 3}).op(HALT);
    cases.push_back({"LOAD_GLOBAL" + which, global});
    // A vec4 is stored first and a block second, into the same variable. The second store meets
    // whatever the first one left there, and STORE_LOCAL_KEEP also leaves its value on the stack
    // for the next load to go above.
    for (int store : {STORE_LOCAL, STORE_LOCAL_KEEP, STORE_GLOBAL}) {
      Assembler a;
      a.op(LOAD_LOCAL, {1}).op(store, {k}).op(LOAD_GLOBAL, {2}).op(store, {k}).op(HALT);
      cases.push_back({std::string(glvmOpcodeInfo(store)->name) + which, a});
    }
  }
  for (int op : {LOAD_LOCAL, LOAD_GLOBAL, STORE_LOCAL, STORE_LOCAL_KEEP, STORE_GLOBAL}) {
    const std::string name = glvmOpcodeInfo(op)->name;
    // The index takes two bytes and only its first is present.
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
  // Counts through the opcodes, which works because PUSH_INT_0 to PUSH_INT_9 are numbered in a
  // row.
  for (int op = PUSH_INT_0; op <= PUSH_INT_9; ++op) constants.op(op);
  // The four bytes of 0x12345678 all differ, so a word put together in the wrong order would show.
  constants.op(PUSH_FZERO).op(PUSH_FONE).op(PUSH_U8, {200}).op(PUSH_WORD_B, {0x12345678}).pushFloat(-3.0f);
  // The first DUP copies the vec4 and the two POPs remove both copies, so the second DUP copies
  // the -3.0 below. Its copy goes to global 0 and the other -3.0 stays on top.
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
  // The block is copied, the copy released and the first one stored back into its local. If the
  // two shared contents that the release gave up, the store would be working with contents already
  // gone.
  Assembler heapDup;
  heapDup.op(LOAD_LOCAL, {2}).op(DUP).op(POP_RELEASE).op(STORE_LOCAL, {2}).op(HALT);
  cases.push_back({"DUP of a block", heapDup});
  // An offset counts from the end of the jump. 0 runs into HALT, 1 passes over it to PUSH_INT_2, 5
  // and 1000 go past the three bytes that are left, and -100 goes before the start of the code.
  for (std::int64_t d : {0, 1, 5, 1000, -6, -100}) {
    Assembler jump;
    jump.op(PUSH_INT_1).op(JUMP, {d}).op(HALT).op(PUSH_INT_2).op(HALT);
    cases.push_back({"JUMP by " + std::to_string(d), jump});
    // Both conditions are needed, for the branch to be taken and to be passed by. On 0, an offset
    // of -6 goes back over the five bytes of the branch to the push of the condition, and the
    // program turns there until its budget ends.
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
    // The push before the label gives DUP something to copy on the first turn. From there each
    // turn adds one slot until the stack is full.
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
    // Only the default budget is used, as a small one would end the run long before the stack is
    // full.
    const Outcome reference = runOn(glvm_detail::runInstructionsByRoutines, l.program(), kGlvmDefaultInstructionBudget);
    for (const auto& [loop, what] : kLoops) {
      const Outcome fast = runOn(loop, l.program(), kGlvmDefaultInstructionBudget);
      // Agreement alone would also hold if both runs merely used up their budget, so the overflow
      // itself is asked for. It has to come in the first run, since runOn would add 100 to the
      // code of a second.
      EXPECT_EQ(fast.code, glvmerr::StackOverflow) << glvmOpcodeInfo(op)->name;
      EXPECT_TRUE(fast == reference) << glvmOpcodeInfo(op)->name << ": " << what << " " << describe(fast)
                                     << ", routines " << describe(reference);
    }
  }
}

TEST(GlvmLoop, MathAndConstructorsAgreeWithTheirRoutines) {
  std::vector<Case> cases;
  // Two operands: the vec4 local (1, -2, 3.5, 1e30) against the colour global.
  for (int op : {POW, MIN, MAX, DOT}) {
    const std::string name = glvmOpcodeInfo(op)->name;
    for (int n : {0, 1, 3, 4, 16}) {
      Assembler a;
      a.op(LOAD_LOCAL, {1}).op(LOAD_GLOBAL, {1}).op(op, {n}).op(STORE_LOCAL, {1});
      // The same -1.5 is used for both operands. DOT gives 2.25, while POW has a negative base
      // with a fractional exponent, for which the C library's pow returns a NaN.
      a.op(LOAD_LOCAL, {0}).op(LOAD_LOCAL, {0}).op(op, {1}).op(STORE_GLOBAL, {0}).op(HALT);
      cases.push_back({name + " of " + std::to_string(n), a});
    }
    Assembler tooMany, heapLeft, oneSlot, cut;
    tooMany.op(LOAD_LOCAL, {1}).op(LOAD_LOCAL, {1}).raw({std::uint8_t(op), 17}).op(HALT);
    heapLeft.op(LOAD_LOCAL, {2}).op(PUSH_FONE).op(op, {1}).op(HALT);
    oneSlot.op(PUSH_FONE).op(op, {1}).op(HALT);
    cut.op(PUSH_FONE).op(PUSH_FONE).raw({std::uint8_t(op)});
    cases.push_back({name + " of 17", tooMany});
    cases.push_back({name + " on a block", heapLeft});
    cases.push_back({name + " with one slot", oneSlot});
    cases.push_back({name + " cut", cut});
  }
  // One operand: the vec4 local, the int local, zero (normalize divides by 0).
  for (int op : {NORMALIZE, INT_TO_FLOAT}) {
    const std::string name = glvmOpcodeInfo(op)->name;
    for (int n : {0, 1, 3, 4, 16}) {
      Assembler a;
      // INT_TO_FLOAT turns the int local into -7.0, whereas NORMALIZE reads the same bits as a
      // NaN. On the vec4 the roles change: INT_TO_FLOAT takes the bits of floats for integers.
      a.op(LOAD_LOCAL, {1}).op(op, {n}).op(STORE_LOCAL, {1}).op(LOAD_LOCAL, {3}).op(op, {1}).op(STORE_LOCAL, {0});
      a.op(PUSH_FZERO).op(op, {1}).op(STORE_GLOBAL, {0}).op(HALT);
      cases.push_back({name + " of " + std::to_string(n), a});
    }
    Assembler tooMany, heap, none, cut;
    tooMany.op(PUSH_INT_1).raw({std::uint8_t(op), 17}).op(HALT);
    heap.op(LOAD_LOCAL, {2}).op(op, {1}).op(HALT);
    none.op(op, {1}).op(HALT);
    cut.op(PUSH_INT_1).raw({std::uint8_t(op)});
    cases.push_back({name + " of 17", tooMany});
    cases.push_back({name + " on a block", heap});
    cases.push_back({name + " without a slot", none});
    cases.push_back({name + " cut", cut});
  }
  // MIX_VVS: the vec4 local towards the colour by the float local.
  for (int n : {0, 1, 3, 4, 16}) {
    Assembler a;
    // The weight is -1.5, outside 0 to 1, so the mix goes beyond its first operand. By GLSL's
    // formula the first component is 1.0 * 2.5 + 0.25 * -1.5 = 2.125.
    a.op(LOAD_LOCAL, {1}).op(LOAD_GLOBAL, {1}).op(LOAD_LOCAL, {0}).op(MIX_VVS, {n}).op(STORE_LOCAL, {1}).op(HALT);
    cases.push_back({"MIX_VVS of " + std::to_string(n), a});
  }
  {
    Assembler tooMany, heap, twoSlots, cut;
    tooMany.op(PUSH_FONE).op(PUSH_FONE).op(PUSH_FONE).raw({MIX_VVS, 17}).op(HALT);
    heap.op(LOAD_LOCAL, {2}).op(PUSH_FONE).op(PUSH_FONE).op(MIX_VVS, {1}).op(HALT);
    // Three operands are needed, so the first would have to come from the locals below.
    twoSlots.op(PUSH_FONE).op(PUSH_FONE).op(MIX_VVS, {1}).op(HALT);
    cut.op(PUSH_FONE).op(PUSH_FONE).op(PUSH_FONE).raw({MIX_VVS});
    cases.push_back({"MIX_VVS of 17", tooMany});
    cases.push_back({"MIX_VVS on a block", heap});
    cases.push_back({"MIX_VVS with two slots", twoSlots});
    cases.push_back({"MIX_VVS cut", cut});
  }
  // Vector constructors: a scalar spread, one scalar a component, a vector
  // and a scalar, too few components, and the malformed forms.
  const int makers[] = {MAKE_VEC2_A, MAKE_VEC3_A, MAKE_VEC4_A, MAKE_VEC2_B, MAKE_VEC3_B,
                        MAKE_VEC4_B, MAKE_VEC2_C, MAKE_VEC3_C, MAKE_VEC4_C};
  for (int op : makers) {
    const std::string name = glvmOpcodeInfo(op)->name;
    // The width follows from the opcode's number: MAKE_VEC3_A is one past MAKE_VEC2_A and gives 2
    // + 1 = 3. This holds only while each group runs 2, 3, 4 in a row and starts a multiple of
    // three after the first.
    const int w = 2 + (op - MAKE_VEC2_A) % 3;
    Assembler spread, scalars, mixed, short1, empty, tooMany, heap, fewSlots, cut;
    spread.op(LOAD_LOCAL, {0}).op(op, {1}, {1}).op(STORE_LOCAL, {1}).op(HALT);
    std::vector<std::int64_t> ones(std::size_t(w), 1);
    for (int k = 0; k < w; ++k) scalars.pushFloat(float(k) + 0.5f);
    scalars.op(op, {w}, ones).op(STORE_LOCAL, {1}).op(HALT);
    // Four components and one make five, more than even a vec4 holds, so what is left over must be
    // dropped or refused just as the routine does it.
    mixed.op(LOAD_LOCAL, {1}).op(LOAD_LOCAL, {0}).op(op, {2}, {4, 1}).op(STORE_LOCAL, {1}).op(HALT);
    // The second argument counts for no component, so the two together give 1, too few for even a
    // vec2. With two arguments this is not the form that spreads a single scalar.
    short1.op(LOAD_LOCAL, {3}).op(LOAD_LOCAL, {3}).op(op, {2}, {1, 0}).op(STORE_LOCAL, {1}).op(HALT);
    empty.op(PUSH_FONE).op(op, {0}).op(HALT);
    // The bytes after the opcode are the number of arguments in two bytes, low byte first, and
    // then one component count for each argument. Here a single argument claims 17 components.
    tooMany.op(PUSH_FONE).raw({std::uint8_t(op), 1, 0, 17}).op(HALT);
    heap.op(LOAD_LOCAL, {2}).op(PUSH_FONE).op(op, {2}, {1, 1}).op(HALT);
    fewSlots.op(PUSH_FONE).op(op, {2}, {1, 1}).op(HALT);
    // Two arguments are announced but only the first has its component count, so the code ends
    // inside the list.
    cut.op(PUSH_FONE).op(PUSH_FONE).raw({std::uint8_t(op), 2, 0, 1});
    cases.push_back({name + " of a scalar", spread});
    cases.push_back({name + " of scalars", scalars});
    cases.push_back({name + " of a vector and a scalar", mixed});
    cases.push_back({name + " of too few components", short1});
    cases.push_back({name + " of nothing", empty});
    cases.push_back({name + " of 17", tooMany});
    cases.push_back({name + " on a block", heap});
    cases.push_back({name + " with too few slots", fewSlots});
    cases.push_back({name + " cut", cut});
  }
  for (const Case& c : cases) expectSameOutcomes(c.name, c.code);
}

// Instructions the loops carry out as one (a constant and the operation on
// it, a comparison and its branch, a counter's step) must stop, fail and
// be entered in the middle exactly as they do one by one.
TEST(GlvmLoop, InstructionsRunAsOneAgreeWithTheirRoutines) {
  std::vector<Case> cases;
  const int constantOps[] = {ADD_F,   ADD_F_VS, ADD_F_SV, SUB_F,    SUB_F_VS, SUB_F_SV, MUL_F,
                             MUL_F_B, DIV_F,    DIV_F_SV, DIV_F_VS, MAX,      MIN,      POW};
  for (int op : constantOps) {
    const std::string name = glvmOpcodeInfo(op)->name;
    // Appends a constant in one of several encodings and returns the assembler, so that the
    // operation can be chained on. The forms matter because a loop that joins a constant to its
    // operation has to know the value for each way of pushing it.
    const auto push = [](Assembler& a, int form) -> Assembler& {
      switch (form) {
        case 0: return a.pushFloat(-0.75f);
        case 1: return a.op(PUSH_WORD_B, {0x7fc00000});  // a NaN
        case 2: return a.op(PUSH_FZERO);
        case 3: return a.op(PUSH_FONE);
        case 4: return a.op(PUSH_U8, {200});
        default: return a.op(PUSH_INT_3);
      }
    };
    for (int form = 0; form < 9; ++form) {
      Assembler a;
      // The operation is run with a count of 1 and then with 4. A pushed scalar supplies one
      // component, so an operation that reads a vector on both sides finds its other three in
      // whatever the slot holds.
      push(a.op(LOAD_LOCAL, {0}), form).op(op, {1}).op(STORE_GLOBAL, {0});
      push(a.op(LOAD_LOCAL, {1}), form).op(op, {4}).op(STORE_LOCAL, {1}).op(HALT);
      cases.push_back({name + " of constant form " + std::to_string(form), a});
    }
    // The jump of 5 in intoTheMiddle is the constant's opcode and its four bytes. The two copies
    // of -1.5 loaded before it are then the operands, so ADD_F leaves -3.0; a constant wrongly
    // applied there would leave 0.5.
    Assembler heapLeft, alone, intoTheMiddle, cut;
    heapLeft.op(LOAD_LOCAL, {2}).pushFloat(2.0f).op(op, {1}).op(HALT);
    alone.pushFloat(2.0f).op(op, {1}).op(HALT);
    // A jump past the constant runs the operation on its own.
    intoTheMiddle.op(LOAD_LOCAL, {0}).op(LOAD_LOCAL, {0}).op(JUMP, {5}).pushFloat(2.0f).op(op, {1});
    intoTheMiddle.op(STORE_GLOBAL, {0}).op(HALT);
    cut.op(LOAD_LOCAL, {0}).pushFloat(2.0f).raw({std::uint8_t(op)});
    cases.push_back({name + " of a constant on a block", heapLeft});
    cases.push_back({name + " of a constant alone", alone});
    cases.push_back({name + " entered past its constant", intoTheMiddle});
    cases.push_back({name + " of a constant, cut", cut});
  }
  for (int op : {LT_I, LE_I, GT_I, GE_I, LT_F, LE_F, GT_F, GE_F}) {
    const std::string name = glvmOpcodeInfo(op)->name;
    // A loop counting the int local up to 2 through the comparison's branch.
    Assembler loop;
    auto top = loop.label(), out = loop.label();
    // LT_I counts from -7 to 2 in nine turns of eight instructions, so 48 instructions end after
    // the sixth turn and only the default budget sees the exit. GT_I and GE_I leave at the first
    // test, and so do the float comparisons, to which -7 is a NaN.
    loop.bind(top).op(LOAD_LOCAL, {3}).pushInt(2).op(op).jump(JUMP_IF_FALSE, out);
    loop.op(LOAD_LOCAL, {3}).op(INC_I, {1}).op(STORE_LOCAL, {3}).jump(JUMP, top);
    loop.bind(out).op(HALT);
    cases.push_back({name + " in a loop", loop});
    // Targets the decoding cannot follow: the code's end, past it, the
    // middle of an instruction (a constant whose bytes are PUSH_INT_4 and
    // HALT), and a target that lands on the branch itself.
    for (const auto& [d, what] : std::vector<std::pair<std::int64_t, std::string>>{
             {6, "the code's end"}, {40, "past the end"}, {1, "the middle of a constant"}, {-5, "itself"}}) {
      Assembler a;
      // Here 1 is compared with 2 and in the next program 2 with 1, so each comparison takes the
      // branch in one of them. The float ones see the same order, as the bits 1 and 2 are tiny
      // positive floats.
      a.op(PUSH_INT_1).op(PUSH_INT_2).op(op).op(JUMP_IF_FALSE, {d}).op(PUSH_WORD_A, {0x2c19u}).op(HALT);
      cases.push_back({name + " branching to " + what, a});
      Assembler taken;
      taken.op(PUSH_INT_2).op(PUSH_INT_1).op(op).op(JUMP_IF_FALSE, {d}).op(PUSH_WORD_A, {0x2c19u}).op(HALT);
      cases.push_back({name + " not branching to " + what, taken});
    }
    Assembler heapLeft, cut;
    heapLeft.op(LOAD_LOCAL, {2}).op(PUSH_INT_1).op(op).op(JUMP_IF_FALSE, {0}).op(HALT);
    // Only two of the offset's four bytes are there. The comparison before it is whole, so it must
    // be carried out before the branch fails.
    cut.op(PUSH_INT_1).op(PUSH_INT_2).op(op).raw({JUMP_IF_FALSE, 0, 0});
    cases.push_back({name + " branching on a block", heapLeft});
    cases.push_back({name + " branching, cut", cut});
  }
  // Loads after a load or a store: every pair of a float, a vec4, a block
  // and an int local and the float, the colour and the block global.
  const std::pair<int, int> variables[] = {{LOAD_LOCAL, 0},  {LOAD_LOCAL, 1},  {LOAD_LOCAL, 2}, {LOAD_LOCAL, 3},
                                           {LOAD_GLOBAL, 0}, {LOAD_GLOBAL, 1}, {LOAD_GLOBAL, 2}};
  for (const auto& [firstOp, first] : variables)
    for (const auto& [secondOp, second] : variables) {
      const std::string pair = std::string(glvmOpcodeInfo(firstOp)->name) + " " + std::to_string(first) + ", " +
                               glvmOpcodeInfo(secondOp)->name + " " + std::to_string(second);
      Assembler loads;
      // Either value may be a block, hence POP_RELEASE for both. The second load must also leave
      // alone what the first has just put on the stack.
      loads.op(firstOp, {first}).op(secondOp, {second}).op(POP_RELEASE).op(POP_RELEASE).op(HALT);
      cases.push_back({pair, loads});
      if (firstOp == LOAD_LOCAL) {
        // The store of a value of the local's own kind, then the load.
        Assembler stored;
        stored.op(firstOp, {first}).op(LOAD_LOCAL, {1}).op(STORE_LOCAL, {first}).op(secondOp, {second});
        stored.op(STORE_LOCAL, {first}).op(HALT);
        cases.push_back({"STORE_LOCAL " + std::to_string(first) + " after " + pair, stored});
      }
    }
  {
    Assembler intoTheMiddle, storeIntoTheMiddle, storeAlone;
    // A load or a store is three bytes, an opcode and a two-byte index, so a jump of 3 lands on
    // the second of the pair. In the first program only the vec4 is loaded; in the second the
    // float stays on the stack, never stored.
    intoTheMiddle.op(JUMP, {3}).op(LOAD_LOCAL, {0}).op(LOAD_LOCAL, {1}).op(STORE_GLOBAL, {1}).op(HALT);
    storeIntoTheMiddle.op(LOAD_LOCAL, {0}).op(JUMP, {3}).op(STORE_LOCAL, {0}).op(LOAD_LOCAL, {1});
    storeIntoTheMiddle.op(STORE_GLOBAL, {1}).op(HALT);
    // Nothing above the locals to store.
    storeAlone.op(STORE_LOCAL, {0}).op(LOAD_LOCAL, {0}).op(HALT);
    cases.push_back({"a load pair entered at its second", intoTheMiddle});
    cases.push_back({"a store and load entered at the load", storeIntoTheMiddle});
    cases.push_back({"a store without a value, then a load", storeAlone});
  }
  // A vec3 variable's load and the operation on it: the vec3 local and the
  // vec3 global, onto the vec3 local, a block, nothing, entered at the
  // operation; a dot product also with the constant max or min after it.
  for (int op : {ADD_F, SUB_F, MUL_F, MUL_F_B, DOT}) {
    const std::string name = glvmOpcodeInfo(op)->name;
    for (const auto& [loadOp, k] : {std::pair<int, int>{LOAD_LOCAL, 4}, std::pair<int, int>{LOAD_GLOBAL, 3}}) {
      const std::string what = name + " of " + glvmOpcodeInfo(loadOp)->name + " " + std::to_string(k);
      Assembler a, heapLeft, none, intoTheMiddle;
      // With the vec3 local on both sides DOT gives 0.25 + 0.0625 + 64 = 64.3125, and with the
      // global -2 - 0.03125 + 76 = 73.96875. The store back into a vec3 then meets a result that
      // is a single number.
      a.op(LOAD_LOCAL, {4}).op(loadOp, {k}).op(op, {3}).op(STORE_LOCAL, {4}).op(HALT);
      heapLeft.op(LOAD_LOCAL, {2}).op(loadOp, {k}).op(op, {3}).op(HALT);
      none.op(loadOp, {k}).op(op, {3}).op(HALT);
      // The two vec3s loaded first stand in for the operands when the jump passes over the load.
      // ADD_F then gives (1, -0.5, 16), and nothing of the skipped variable may enter it.
      intoTheMiddle.op(LOAD_LOCAL, {4}).op(LOAD_LOCAL, {4}).op(JUMP, {3}).op(loadOp, {k}).op(op, {3});
      intoTheMiddle.op(STORE_LOCAL, {4}).op(HALT);
      cases.push_back({what, a});
      cases.push_back({what + " onto a block", heapLeft});
      cases.push_back({what + " alone", none});
      cases.push_back({what + " entered at the operation", intoTheMiddle});
      // The forms with a bound after them are tried for the dot product alone.
      if (op != DOT) continue;
      for (int bound : {MAX, MIN}) {
        const std::string held = what + " and " + glvmOpcodeInfo(bound)->name;
        Assembler pushed, nan, atTheDot, atTheConstant, heapHeld;
        pushed.op(LOAD_LOCAL, {4}).op(loadOp, {k}).op(op, {3}).pushFloat(0.0f).op(bound, {1});
        pushed.op(STORE_GLOBAL, {0}).op(HALT);
        // Whether MAX and MIN keep the number or the NaN can depend on which operand is tested
        // first, so a joined form must keep the routine's order of operands.
        nan.op(LOAD_GLOBAL, {3}).op(loadOp, {k}).op(op, {3}).op(PUSH_WORD_B, {0x7fc00000}).op(bound, {1});
        nan.op(STORE_LOCAL, {0}).op(HALT);
        atTheDot.op(LOAD_LOCAL, {4}).op(LOAD_LOCAL, {4}).op(JUMP, {3}).op(loadOp, {k}).op(op, {3});
        atTheDot.pushFloat(0.5f).op(bound, {1}).op(STORE_GLOBAL, {0}).op(HALT);
        // The jump of 5 passes the load, three bytes, and the product, two. The bound then applies
        // to the top value, the vec3 local, whose first component is 0.5 like the constant, and
        // -1.5 stays below it.
        atTheConstant.op(LOAD_LOCAL, {0}).op(LOAD_LOCAL, {4}).op(JUMP, {5}).op(loadOp, {k}).op(op, {3});
        atTheConstant.pushFloat(0.5f).op(bound, {1}).op(STORE_GLOBAL, {0}).op(HALT);
        heapHeld.op(LOAD_LOCAL, {2}).op(loadOp, {k}).op(op, {3}).pushFloat(0.0f).op(bound, {1}).op(HALT);
        cases.push_back({held, pushed});
        cases.push_back({held + " of a NaN", nan});
        cases.push_back({held + " entered at the product", atTheDot});
        cases.push_back({held + " entered at the constant", atTheConstant});
        cases.push_back({held + " onto a block", heapHeld});
      }
    }
  }
  // A scalar spread by two copies and a constructor, in each form of it.
  for (int make : {MAKE_VEC3_A, MAKE_VEC3_B, MAKE_VEC3_C}) {
    const std::string name = std::string("DUP, DUP, ") + glvmOpcodeInfo(make)->name;
    // These cover the plain spread, a block to copy, nothing to copy, a value of another type, an
    // entry between the copies and a first argument that is not a scalar.
    Assembler a, heap, none, one, intoTheMiddle, wider;
    a.op(LOAD_LOCAL, {0}).op(DUP).op(DUP).op(make, {3}, {1, 1, 1}).op(STORE_LOCAL, {4}).op(HALT);
    heap.op(LOAD_LOCAL, {2}).op(DUP).op(DUP).op(make, {3}, {1, 1, 1}).op(HALT);
    none.op(DUP).op(DUP).op(make, {3}, {1, 1, 1}).op(HALT);
    one.op(LOAD_LOCAL, {3}).op(DUP).op(DUP).op(make, {3}, {1, 1, 1}).op(STORE_LOCAL, {4}).op(HALT);
    // Two floats are already loaded, so skipping the first DUP still leaves three values for the
    // constructor once the second has run.
    intoTheMiddle.op(LOAD_LOCAL, {0}).op(LOAD_LOCAL, {0}).op(JUMP, {1}).op(DUP).op(DUP).op(make, {3}, {1, 1, 1});
    intoTheMiddle.op(STORE_LOCAL, {4}).op(HALT);
    // The first argument claims four components, so it alone fills the vec3 and the two copies
    // after it are beyond what fits. Three equal scalars would be the wrong reading of this list.
    wider.op(LOAD_LOCAL, {1}).op(DUP).op(DUP).op(make, {3}, {4, 1, 1}).op(STORE_LOCAL, {4}).op(HALT);
    cases.push_back({name, a});
    cases.push_back({name + " of a block", heap});
    cases.push_back({name + " of nothing", none});
    cases.push_back({name + " of an int", one});
    cases.push_back({name + " entered at the second copy", intoTheMiddle});
    cases.push_back({name + " of a vector", wider});
  }
  // The spread scalar and the product it feeds; a scalar variable spread.
  {
    Assembler a, heapBelow, none, atTheSecondCopy, notAll;
    // The vec3 global (-4, 0.125, 9.5) times the spread -1.5 gives (6, -0.1875, -14.25).
    a.op(LOAD_GLOBAL, {3}).op(LOAD_LOCAL, {0}).op(DUP).op(DUP).op(MAKE_VEC3_A, {3}, {1, 1, 1}).op(MUL_F, {3});
    a.op(STORE_LOCAL, {4}).op(HALT);
    heapBelow.op(LOAD_LOCAL, {2}).op(LOAD_LOCAL, {0}).op(DUP).op(DUP).op(MAKE_VEC3_B, {3}, {1, 1, 1});
    heapBelow.op(MUL_F, {3}).op(HALT);
    // The constructor succeeds and the product then lacks its left operand. The failure must be
    // reported at the product, with the new vec3 on the stack.
    none.op(LOAD_LOCAL, {0}).op(DUP).op(DUP).op(MAKE_VEC3_C, {3}, {1, 1, 1}).op(MUL_F, {3}).op(HALT);
    atTheSecondCopy.op(LOAD_LOCAL, {4}).op(LOAD_LOCAL, {0}).op(LOAD_LOCAL, {0}).op(JUMP, {1}).op(DUP).op(DUP);
    atTheSecondCopy.op(MAKE_VEC3_A, {3}, {1, 1, 1}).op(MUL_F, {3}).op(STORE_LOCAL, {4}).op(HALT);
    // The count of 2 leaves the third component out of the product, so this may not be run as a
    // product of whole vec3s.
    notAll.op(LOAD_GLOBAL, {3}).op(LOAD_LOCAL, {0}).op(DUP).op(DUP).op(MAKE_VEC3_A, {3}, {1, 1, 1}).op(MUL_F, {2});
    notAll.op(STORE_LOCAL, {4}).op(HALT);
    cases.push_back({"a spread scalar and MUL_F 3", a});
    cases.push_back({"a spread scalar and MUL_F 3 onto a block", heapBelow});
    cases.push_back({"a spread scalar and MUL_F 3 of nothing below", none});
    cases.push_back({"a spread scalar and MUL_F 3 entered at the second copy", atTheSecondCopy});
    cases.push_back({"a spread scalar and MUL_F 2", notAll});
    for (const auto& [loadOp, k] : {std::pair<int, int>{LOAD_LOCAL, 0}, std::pair<int, int>{LOAD_LOCAL, 3},
                                    std::pair<int, int>{LOAD_GLOBAL, 0}}) {
      const std::string what = std::string(glvmOpcodeInfo(loadOp)->name) + " " + std::to_string(k) + " spread";
      Assembler spread, twice, intoTheMiddle, wider;
      spread.op(loadOp, {k}).op(MAKE_VEC3_A, {1}, {1}).op(STORE_LOCAL, {4}).op(HALT);
      // The spread -1.5 added to the vec3 local (0.5, -0.25, 8) gives (-1, -1.75, 6.5) where the
      // scalar is local 0.
      twice.op(LOAD_LOCAL, {4}).op(loadOp, {k}).op(MAKE_VEC3_B, {1}, {1}).op(ADD_F, {3}).op(STORE_LOCAL, {4});
      twice.op(HALT);
      intoTheMiddle.op(LOAD_LOCAL, {0}).op(JUMP, {3}).op(loadOp, {k}).op(MAKE_VEC3_C, {1}, {1});
      intoTheMiddle.op(STORE_LOCAL, {4}).op(HALT);
      // The one argument claims two components, so it is no scalar to be spread, even though the
      // variable loaded is a scalar.
      wider.op(loadOp, {k}).op(MAKE_VEC3_A, {1}, {2}).op(STORE_LOCAL, {4}).op(HALT);
      cases.push_back({what, spread});
      cases.push_back({what + " and added", twice});
      cases.push_back({what + " entered at the constructor", intoTheMiddle});
      cases.push_back({what + " as two components", wider});
    }
  }
  // A vec3 normalised, stored and a load after it.
  for (const auto& [loadOp, k] : {std::pair<int, int>{LOAD_LOCAL, 0}, std::pair<int, int>{LOAD_LOCAL, 4},
                                  std::pair<int, int>{LOAD_GLOBAL, 3}, std::pair<int, int>{LOAD_LOCAL, 2}}) {
    const std::string what =
        std::string("NORMALIZE 3, STORE_LOCAL 4, ") + glvmOpcodeInfo(loadOp)->name + " " + std::to_string(k);
    Assembler a, zero, heap, atTheStore, none;
    // When the last load is of local 4 it must see the vec3 just stored and not the earlier value,
    // so a joined form has to finish the store before it reads the variable.
    a.op(LOAD_GLOBAL, {3}).op(NORMALIZE, {3}).op(STORE_LOCAL, {4}).op(loadOp, {k}).op(STORE_GLOBAL, {3});
    a.op(HALT);
    zero.op(PUSH_FZERO).op(MAKE_VEC3_A, {1}, {1}).op(NORMALIZE, {3}).op(STORE_LOCAL, {4}).op(loadOp, {k});
    zero.op(HALT);
    heap.op(LOAD_LOCAL, {2}).op(NORMALIZE, {3}).op(STORE_LOCAL, {4}).op(loadOp, {k}).op(HALT);
    // The jump of 2 passes over NORMALIZE and its count, so the global is stored as it is,
    // unnormalised, and the vec3 loaded first stays below.
    atTheStore.op(LOAD_LOCAL, {4}).op(LOAD_GLOBAL, {3}).op(JUMP, {2}).op(NORMALIZE, {3}).op(STORE_LOCAL, {4});
    atTheStore.op(loadOp, {k}).op(STORE_GLOBAL, {3}).op(HALT);
    none.op(NORMALIZE, {3}).op(STORE_LOCAL, {4}).op(loadOp, {k}).op(HALT);
    cases.push_back({what, a});
    cases.push_back({what + " of zero", zero});
    cases.push_back({what + " of a block", heap});
    cases.push_back({what + " entered at the store", atTheStore});
    cases.push_back({what + " of nothing", none});
  }
  // `mix` and the sum it feeds: onto the vec3 local, a block below, a block
  // mixed, nothing below, entered at the sum.
  {
    // Puts down the operand for a later sum, if below is not negative, then mixes local from with
    // the vec3 global by -1.5. For local 4 the first component is 0.5 * 2.5 + -4 * -1.5 = 7.25,
    // and the sum with local 4 makes it 7.75.
    const auto mixed = [](Assembler& a, int below, int from) -> Assembler& {
      if (below >= 0) a.op(LOAD_LOCAL, {below});
      return a.op(LOAD_LOCAL, {from}).op(LOAD_GLOBAL, {3}).op(LOAD_LOCAL, {0}).op(MIX_VVS, {3});
    };
    Assembler a, heapBelow, heapMixed, none, intoTheSum;
    mixed(a, 4, 4).op(ADD_F, {3}).op(STORE_LOCAL, {4}).op(HALT);
    mixed(heapBelow, 2, 4).op(ADD_F, {3}).op(HALT);
    mixed(heapMixed, 4, 2).op(ADD_F, {3}).op(HALT);
    mixed(none, -1, 4).op(ADD_F, {3}).op(HALT);
    // With the mix skipped, the sum takes the top two vec3s and stores (-3.5, -0.125, 17.5). The
    // first vec3 stays on the stack.
    intoTheSum.op(LOAD_LOCAL, {4}).op(LOAD_LOCAL, {4}).op(LOAD_GLOBAL, {3}).op(JUMP, {2}).op(MIX_VVS, {3});
    intoTheSum.op(ADD_F, {3}).op(STORE_LOCAL, {4}).op(HALT);
    cases.push_back({"MIX_VVS 3 and ADD_F 3", a});
    cases.push_back({"MIX_VVS 3 and ADD_F 3 onto a block", heapBelow});
    cases.push_back({"MIX_VVS 3 of a block and ADD_F 3", heapMixed});
    cases.push_back({"MIX_VVS 3 and ADD_F 3 of nothing below", none});
    cases.push_back({"MIX_VVS 3 and ADD_F 3 entered at the sum", intoTheSum});
  }
  for (int step : {INC_I, DEC_I}) {
    const std::string name = glvmOpcodeInfo(step)->name;
    for (int k : {0, 1, 2, 3}) {  // a float, a vec4, a block, an int
      Assembler a;
      // The step is made twice so that the second load reads what the first store wrote: the int
      // local goes from -7 to -5 with INC_I and to -9 with DEC_I. The other locals must be stepped
      // by the same rule as the routine's.
      a.op(LOAD_LOCAL, {k}).op(step, {1}).op(STORE_LOCAL, {k});
      a.op(LOAD_LOCAL, {k}).op(step, {1}).op(STORE_LOCAL, {k}).op(HALT);
      cases.push_back({name + " counting local " + std::to_string(k), a});
    }
    Assembler other, wide, keep, intoTheMiddle, cut;
    // These come close to a counter's step without being one: another target, a count of two, a
    // store that keeps its value, an entry past the load and a store without the second byte of
    // its index.
    other.op(LOAD_LOCAL, {3}).op(step, {1}).op(STORE_LOCAL, {0}).op(HALT);
    wide.op(LOAD_LOCAL, {3}).op(step, {2}).op(STORE_LOCAL, {3}).op(HALT);
    keep.op(LOAD_LOCAL, {3}).op(step, {1}).op(STORE_LOCAL_KEEP, {3}).op(HALT);
    intoTheMiddle.op(LOAD_LOCAL, {3}).op(JUMP, {3}).op(LOAD_LOCAL, {3}).op(step, {1}).op(STORE_LOCAL, {3});
    intoTheMiddle.op(HALT);
    cut.op(LOAD_LOCAL, {3}).op(step, {1}).raw({STORE_LOCAL, 3});
    cases.push_back({name + " stored elsewhere", other});
    cases.push_back({name + " of two components", wide});
    cases.push_back({name + " kept on the stack", keep});
    cases.push_back({name + " entered past its load", intoTheMiddle});
    cases.push_back({name + " stored, cut", cut});
  }
  for (const Case& c : cases) expectSameOutcomes(c.name, c.code);
}

TEST(GlvmLoop, InstructionsRunAsOneOntoAFullStackAgreeWithTheirRoutines) {
  // The room left shrinks by one each turn, so the overflow can fall inside a joined instruction.
  // Form 1 needs two slots: with one left the load fits and the constant's push fails. Form 4
  // needs three and fails at its second DUP. The joined form must stop at that same point.
  for (int form = 0; form < 6; ++form) {
    Assembler a;
    auto again = a.label();
    a.bind(again).op(PUSH_INT_2);  // one slot more each turn
    if (form == 0)
      a.op(LOAD_LOCAL, {3}).op(INC_I, {1}).op(STORE_LOCAL, {3});
    else if (form == 1)
      a.op(LOAD_LOCAL, {0}).pushFloat(2.0f).op(MUL_F, {1}).op(POP);
    else if (form == 2)
      a.op(LOAD_LOCAL, {0}).op(LOAD_GLOBAL, {0}).op(POP).op(POP);
    else if (form == 3)
      a.op(LOAD_LOCAL, {4}).op(LOAD_GLOBAL, {3}).op(ADD_F, {3}).op(POP);
    else if (form == 4)
      a.op(LOAD_LOCAL, {0}).op(DUP).op(DUP).op(MAKE_VEC3_A, {3}, {1, 1, 1}).op(POP);
    else if (form == 5)
      a.op(LOAD_LOCAL, {4}).op(LOAD_LOCAL, {4}).op(DOT, {3}).pushFloat(0.0f).op(MAX, {1}).op(POP);
    else if (form == 6)
      a.op(LOAD_LOCAL, {4}).op(LOAD_LOCAL, {0}).op(DUP).op(DUP).op(MAKE_VEC3_A, {3}, {1, 1, 1}).op(MUL_F, {3});
    else if (form == 7)
      a.op(LOAD_LOCAL, {0}).op(MAKE_VEC3_A, {1}, {1});
    else
      a.op(LOAD_LOCAL, {4}).op(NORMALIZE, {3}).op(STORE_LOCAL, {4}).op(LOAD_LOCAL, {4});
    a.jump(JUMP, again);
    glvmtest::Loaded l = program(a);
    const Outcome reference = runOn(glvm_detail::runInstructionsByRoutines, l.program(), kGlvmDefaultInstructionBudget);
    // Checked on the routines alone; the loops are held to it by having to equal this outcome.
    EXPECT_EQ(reference.code, glvmerr::StackOverflow);
    for (const auto& [loop, what] : kLoops) {
      const Outcome fast = runOn(loop, l.program(), kGlvmDefaultInstructionBudget);
      EXPECT_TRUE(fast == reference) << "form " << form << ": " << what << " " << describe(fast) << ", routines "
                                     << describe(reference);
    }
  }
}

// The decoded code belongs to the bytes and descriptors it was made from:
// a program changed between two runs on one machine runs as it now stands.
TEST(GlvmLoop, DecodedCodeFollowsAProgramChangedBetweenRuns) {
  // The changes below write at fixed places in these bytes: the constant is byte 0, STORE_LOCAL is
  // at 1, LOAD_LOCAL at 4 with its index at 5, LOAD_GLOBAL at 7 and ADD_F at 10. Adding or moving
  // an instruction here means working those places out again.
  Assembler a;
  a.op(PUSH_INT_3).op(STORE_LOCAL, {3}).op(LOAD_LOCAL, {0}).op(LOAD_GLOBAL, {0}).op(ADD_F, {1});
  a.op(STORE_GLOBAL, {0}).op(LOAD_LOCAL, {1}).op(STORE_GLOBAL, {1}).op(HALT);
  using Change = std::function<void(GlvmProgram&)>;
  // The consts are cast away to write into the loaded program where it lies. Its addresses stay
  // the same, so decoded code recognised by pointer alone would be taken for current after the
  // change.
  const auto function = [](GlvmProgram& p) { return const_cast<GlvmFunction*>(p.functions[0]); };
  const auto localOf = [&](GlvmProgram& p, int k) { return const_cast<GlvmVariable*>(&function(p)->locals[k]); };
  const std::vector<std::pair<std::string, Change>> changes = {
      {"a constant", [](GlvmProgram& p) { const_cast<std::uint8_t*>(p.code)[0] = PUSH_INT_5; }},
      {"an operation", [](GlvmProgram& p) { const_cast<std::uint8_t*>(p.code)[10] = SUB_F; }},
      {"a local index", [](GlvmProgram& p) { const_cast<std::uint8_t*>(p.code)[5] = 1; }},
      // Local 0 a block now: its load is a block's, not a float's.
      {"a local's kind", [&](GlvmProgram& p) { localOf(p, 0)->arrayCount = 2; }},
      {"a local's size", [&](GlvmProgram& p) { localOf(p, 1)->byteSize = 8; }},
      // Global 0 holds 1.0 after the first run: a load of none of its
      // bytes leaves the 2.5 the first run pushed there.
      {"a global's size", [](GlvmProgram& p) { const_cast<GlvmVariable*>(&p.globals[0])->byteSize = 0; }},
      {"the code's length", [&](GlvmProgram& p) { function(p)->codeLength = 6; }},
  };
  // A code length of 6 ends the program after the first index byte of the LOAD_LOCAL at 4, so its
  // second run fails there, while decoded code kept from the first run would go on to the end.
  for (const auto& [what, change] : changes) {
    std::vector<Outcome> outcomes[3];
    const std::pair<void (*)(GlvmMachine*), const char*> loops[] = {
        {glvm_detail::runInstructionsByRoutines, "routines"}, kLoops[0], kLoops[1]};
    // The program is loaded afresh for each loop, because the change stays in it and the next loop
    // must again begin with the unchanged one.
    for (int k = 0; k < 3; ++k) {
      glvmtest::Loaded l = program(a);
      ASSERT_EQ(l.code, 0);
      Host h;
      h.withColor();
      MachinePtr m = machineFor(h);
      GlvmStartupInfo s = startup(&h);
      // Held for both runs. The machine is kept between them too, as only a machine that has
      // already run the program can have decoded code left over from it.
      LoopSwap swap(loops[k].first);
      for (int run = 0; run < 2; ++run) {
        Outcome o;
        o.code = glvmRun(m.get(), l.program(), &s);
        o.pc = m->frames[0].pc;
        o.top = m->frames[0].top;
        for (int slot = 0; slot < kWatchedSlots; ++slot) {
          o.slots.push_back(m->stack[slot].heap ? 1 : 0);
          const auto* bytes = reinterpret_cast<const std::uint8_t*>(m->stack[slot].u);
          o.slots.insert(o.slots.end(), bytes, bytes + sizeof m->stack[slot].u);
        }
        outcomes[k].push_back(o);
        // The change comes after the first outcome has been recorded, and not after the second
        // run.
        if (run == 0) change(*const_cast<GlvmProgram*>(l.program()));
      }
      for (const auto& rgba : h.colors)
        for (float c : rgba) outcomes[k].back().colors.push_back(bits(c));
    }
    // The change shows: the second run differs from the first.
    EXPECT_FALSE(outcomes[0][0] == outcomes[0][1]) << what;
    // The first run is compared as well, so a difference that was there before the change is told
    // apart from one the change brought about.
    for (int k = 1; k < 3; ++k)
      for (int run = 0; run < 2; ++run)
        EXPECT_TRUE(outcomes[k][run] == outcomes[0][run])
            << what << ", run " << run << ": " << loops[k].second << " " << describe(outcomes[k][run]) << ", routines "
            << describe(outcomes[0][run]);
  }
}

}  // namespace
