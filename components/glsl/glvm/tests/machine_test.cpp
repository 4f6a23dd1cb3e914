// The machine's interface: creation, validation, preparation, the run's
// completion codes and fragment outputs, globals across runs, built-in
// variables.
#include <cmath>
#include <string>

#include "fixture.h"

using namespace glvmfix;
using namespace KUtils;

// A set holds at least one machine: counts 0 and -1 both give null. Each machine in the set has
// its own pool and starts idle with empty stacks. The tops are indices of the last used entry, so
// -1 means empty and 0 means one entry.
TEST(GlvmMachine, CreationCopiesTheCallbackTable) {
  Host h;
  h.withColor();
  const GlvmCallbacks* t = &h.table;
  EXPECT_EQ(glvmCreateMachine(&t, 0), nullptr);
  EXPECT_EQ(glvmCreateMachine(&t, -1), nullptr);
  GlvmMachineSet* set = glvmCreateMachine(&t, 3);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->count, 3);
  for (int i = 0; i < 3; ++i) {
    GlvmMachine* m = set->machines[i];
    EXPECT_EQ(m->stackCapacity, 2000);
    EXPECT_EQ(m->frameCapacity, 256);
    EXPECT_EQ(m->frame, -1);
    EXPECT_EQ(m->indexTop, -1);
    EXPECT_EQ(m->state, GlvmIdle);
    // The slots are compared by value with the host's table, because the machine holds the table
    // in itself instead of pointing to it.
    EXPECT_EQ(m->callbacks.slot[0], h.table.slot[0]);
    EXPECT_NE(m->pool, nullptr);
  }
  glvmDestroyMachine(set);
  // Destroying a null set must simply return; the check is that the test gets past this call.
  glvmDestroyMachine(nullptr);
  // No table: every slot is null.
  const GlvmCallbacks* none = nullptr;
  // The argument is a pointer to the table pointer, so no table means a valid address that holds
  // null. A machine made this way stands alone and is released with glvmFreeMachine, not through a
  // set.
  GlvmMachine* m = glvmNewMachine(&none);
  ASSERT_NE(m, nullptr);
  for (void* s : m->callbacks.slot) EXPECT_EQ(s, nullptr);
  EXPECT_EQ(glvmFreeMachine(m), 0);
  EXPECT_EQ(glvmFreeMachine(nullptr), 0);
}

TEST(GlvmMachine, ErrorTexts) {
  EXPECT_STREQ(glvmErrorText(0), "No error");
  EXPECT_STREQ(glvmErrorText(10), "Stack overflow");
  EXPECT_STREQ(glvmErrorText(14), "Cannot write to fragment output");
  EXPECT_STREQ(glvmErrorText(23), "Integer division by zero");
  EXPECT_STREQ(glvmErrorText(24), "Execution error.");
  EXPECT_STREQ(glvmErrorText(-1), "Unknown error");
  EXPECT_STREQ(glvmErrorText(25), "Unknown error");
  // Codes 0 to 24 must leave no gap. -1 and 25 are the nearest values on either side, and both
  // fall back to the unknown text.
  for (int c = 0; c <= 24; ++c) EXPECT_STRNE(glvmErrorText(c), "Unknown error") << c;
}

TEST(GlvmMachine, ValidationChecksTheHeaderInOrder) {
  // Both entries are null, yet a row can still expect 0: validation wants a function table but
  // does not look at the functions in it. A null entry function is only refused when a run is
  // prepared.
  const GlvmFunction* table[2] = {nullptr, nullptr};
  // The low byte of the version must be 1 to 4, else 4. A high byte of 0 or 1 passes, while 2
  // gives 24. Rows with two faults fix the order: 0x0205 gives 4, so the low byte is judged before
  // the high one, and 0x0201 without functions gives 2, so the table is judged before the high
  // byte. The entry must lie in 0 to count - 1: entry 1 fails with one function and passes with
  // two.
  const struct {
    std::uint16_t version;
    int entry, count;
    bool functions;
    int expected;
  } cases[] = {
      {1, 0, 1, true, 0},      {4, 0, 1, true, 0},       {0x0101, 0, 1, true, 0}, {0x0104, 0, 1, true, 0},
      {0x0005, 0, 1, true, 4}, {0x0100, 0, 1, true, 4},  {0, 0, 1, true, 4},      {0x0201, 0, 1, true, 24},
      {0x0205, 0, 1, true, 4}, {4, -1, 1, true, 5},      {4, 1, 1, true, 5},      {4, 1, 2, true, 0},
      {4, 0, 1, false, 2},     {0x0201, 0, 1, false, 2},
  };
  for (const auto& c : cases) {
    GlvmProgram p{};
    p.version = c.version;
    // The entry is stored signed, so -1 stays negative and is refused as such instead of turning
    // into a large index.
    p.entryFunction = std::int16_t(c.entry);
    p.functionCount = std::uint16_t(c.count);
    p.functions = c.functions ? table : nullptr;
    EXPECT_EQ(glvmValidateProgram(&p), c.expected) << std::hex << c.version << " entry " << c.entry;
  }
  EXPECT_EQ(glvmValidateProgram(nullptr), 2);
}

// A variable matches when its name is equal and it shares at least one flag bit with the mask. The
// result is its index among the globals, or -1.
TEST(GlvmMachine, FindVariableMatchesFlagsAndName) {
  ProgramBuilder b;
  Var a;
  a.name = "alpha";
  a.flags = 0x9;
  b.addGlobal(a);
  Var c;
  c.name = "beta";
  c.flags = 0x100;
  b.addGlobal(c);
  b.addGlobal(a);  // a second "alpha": the first one is found
  b.addFunction(0, {}, Assembler().op(glvmop::RETURN).bytes());
  glvmtest::Loaded l = b.load();
  ASSERT_EQ(l.code, 0);
  const GlvmProgram* p = l.program();
  EXPECT_EQ(glvmFindVariable(p, "alpha", 0x1), 0);
  // 0x9 is 0x8 + 0x1, so either bit alone finds the variable. Mask 0x2 shares no bit with it, and
  // a mask of 0 can never match.
  EXPECT_EQ(glvmFindVariable(p, "alpha", 0x8), 0);
  EXPECT_EQ(glvmFindVariable(p, "alpha", 0x2), -1);
  EXPECT_EQ(glvmFindVariable(p, "alpha", 0), -1);
  EXPECT_EQ(glvmFindVariable(p, "beta", 0x100), 1);
  // The whole name must be equal; a prefix is not enough.
  EXPECT_EQ(glvmFindVariable(p, "bet", 0x100), -1);
  // Mask 0xff would match the flags of "alpha", so it is the null name alone that leads to -1.
  EXPECT_EQ(glvmFindVariable(p, nullptr, 0xff), -1);
  EXPECT_EQ(glvmFindVariable(nullptr, "alpha", 0xff), -1);
}

namespace {

// gl_FragColor-like output global 0, a constant global 1, and
//   vec4 step(vec4 v, float k) { return v + k; }
//   main: acc = 0; for (i = 0; i < 3; ++i) acc = step(acc, 1.0);
//         gl_FragColor = acc + g1;
ProgramBuilder shadedMain(bool withColorOutput) {
  // With withColorOutput false the code and the globals stay the same and only the colour output
  // is left undeclared, so the two variants differ in nothing but what happens after the run.
  ProgramBuilder b;
  Var color;
  color.type = glvmtype::Vec4;
  color.name = "gl_FragColor";
  color.outputIndex = 0;
  const int g0 = b.addGlobal(color);
  Var offset;
  offset.type = glvmtype::Vec4;
  offset.initial = glvmtest::floats({0.25f, 0.5f, 0.75f, 1.0f});
  b.addGlobal(offset);
  if (withColorOutput) b.colorOutput(g0);
  b.outputTableSize(1);

  Assembler m;
  auto loop = m.label(), end = m.label();
  // Local 0 is the counter and local 1 the accumulator, in the order of the list given to
  // addFunction below. Changing that order means changing every LOAD_LOCAL and STORE_LOCAL operand
  // here.
  m.op(glvmop::PUSH_VEC4_ZERO).op(glvmop::STORE_LOCAL, {1});
  m.op(glvmop::PUSH_INT_0).op(glvmop::STORE_LOCAL, {0});
  // The exit jump is emitted before its label is bound, so the label has to be bound before
  // bytes() is taken. The test passes for 0, 1 and 2, which gives three calls.
  m.bind(loop).op(glvmop::LOAD_LOCAL, {0}).op(glvmop::PUSH_INT_3).op(glvmop::LT_I).jump(glvmop::JUMP_IF_FALSE, end);
  // The empty slot is pushed before the two arguments to receive the return value. CALL names the
  // callee by its index, 1, so step must be the second function added.
  m.op(glvmop::PUSH_EMPTY).op(glvmop::LOAD_LOCAL, {1}).op(glvmop::PUSH_FONE).op(glvmop::CALL, {1});
  // The arguments are still on the stack after the call. Dropping both brings the result slot to
  // the top, where STORE_LOCAL takes it.
  m.op(glvmop::POP_N, {2}).op(glvmop::STORE_LOCAL, {1});
  m.op(glvmop::LOAD_LOCAL, {0}).op(glvmop::INC_I, {1}).op(glvmop::STORE_LOCAL, {0});
  m.jump(glvmop::JUMP, loop);
  m.bind(end).op(glvmop::LOAD_LOCAL, {1}).op(glvmop::LOAD_GLOBAL, {1}).op(glvmop::ADD_F, {4});
  m.op(glvmop::STORE_GLOBAL, {0}).op(glvmop::RETURN);
  Var i;
  i.type = glvmtype::Int;
  Var acc;
  acc.type = glvmtype::Vec4;
  b.addFunction(0, {i, acc}, m.bytes());

  Assembler s;
  // The VS form adds the single component of k to all four components of v. The parameters are
  // read as locals 0 and 1.
  s.op(glvmop::LOAD_LOCAL, {0}).op(glvmop::LOAD_LOCAL, {1}).op(glvmop::ADD_F_VS, {4}).op(glvmop::RETURN_VALUE);
  Var v;
  v.type = glvmtype::Vec4;
  Var k;
  // The 2 says that both listed variables are parameters. In main the count is 0, so its two
  // variables are plain locals.
  b.addFunction(2, {v, k}, s.bytes());
  return b;
}

}  // namespace

// The accumulator goes 0, 1, 2, 3 through the three calls, and adding (0.25, 0.5, 0.75, 1) gives
// (3.25, 3.5, 3.75, 4). These values are exact in binary, so plain equality is enough.
TEST(GlvmMachine, HandAssembledMainWritesTheFragmentColour) {
  glvmtest::Loaded l = shadedMain(true).load();
  ASSERT_EQ(l.code, 0);
  Host h;
  h.withColor();
  MachinePtr m = machineFor(h);
  GlvmStartupInfo s = startup(&h);
  EXPECT_EQ(glvmRun(m.get(), l.program(), &s), 0);
  ASSERT_EQ(h.colors.size(), 1u);
  EXPECT_EQ(h.colors[0], (std::vector<float>{3.25f, 3.5f, 3.75f, 4.0f}));
  EXPECT_EQ(m->state, GlvmIdle);
  // Again on the same machine: the same answer.
  EXPECT_EQ(glvmRun(m.get(), l.program(), &s), 0);
  EXPECT_EQ(h.colors.back(), h.colors[0]);

  // A depth slot without a depth output: 14, after the colour went out.
  Host d;
  d.withColor();
  d.withDepth();
  MachinePtr md = machineFor(d);
  GlvmStartupInfo sd = startup(&d);
  EXPECT_EQ(glvmRun(md.get(), l.program(), &sd), glvmerr::NoFragmentOutput);
  EXPECT_EQ(d.colors.size(), 1u);
  EXPECT_TRUE(d.depths.empty());
}

// Global 0 still has the name gl_FragColor and output index 0 here. Neither makes it the colour
// output; only the program's own declaration does.
TEST(GlvmMachine, NoColourOutputEndsWith14UnlessHalted) {
  glvmtest::Loaded l = shadedMain(false).load();
  Host h;
  h.withColor();
  h.withDepth();
  MachinePtr m = machineFor(h);
  GlvmStartupInfo s = startup(&h);
  EXPECT_EQ(glvmRun(m.get(), l.program(), &s), glvmerr::NoFragmentOutput);
  EXPECT_TRUE(h.colors.empty());
  EXPECT_TRUE(h.depths.empty());  // slot 1 is not asked after a missing colour

  // A program that halts keeps 18 and skips the missing output.
  ProgramBuilder b;
  b.addFunction(0, {}, Assembler().op(glvmop::HALT).bytes());
  glvmtest::Loaded halted = b.load();
  // The code of the program comes first: 18 is returned although the colour output is missing as
  // well. The machine is the one whose last run ended with 14, so such an end leaves it usable.
  EXPECT_EQ(glvmRun(m.get(), halted.program(), &s), glvmerr::Halted);
  // Without slot 0 a program needs no colour output.
  Host quiet;
  MachinePtr mq = machineFor(quiet);
  GlvmStartupInfo sq = startup(&quiet);
  // This is the program that gave 14 above. The host asks for no outputs now, so their absence is
  // no error.
  EXPECT_EQ(glvmRun(mq.get(), l.program(), &sq), 0);
}

TEST(GlvmMachine, DepthOutputAndHaltStillWriteOutputs) {
  ProgramBuilder b;
  Var color;
  color.type = glvmtype::Vec4;
  color.initial = glvmtest::floats({1, 2, 3, 4});
  Var depth;
  depth.initial = glvmtest::floats({0.5f});
  // Each global's index goes straight from addGlobal to the output it backs, so the test does not
  // depend on which of the two is added first.
  b.colorOutput(b.addGlobal(color)).depthOutput(b.addGlobal(depth));
  b.addFunction(0, {}, Assembler().op(glvmop::HALT).bytes());
  glvmtest::Loaded l = b.load();
  Host h;
  h.withColor();
  h.withDepth();
  MachinePtr m = machineFor(h);
  GlvmStartupInfo s = startup(&h);
  EXPECT_EQ(glvmRun(m.get(), l.program(), &s), glvmerr::Halted);
  ASSERT_EQ(h.colors.size(), 1u);
  EXPECT_EQ(h.colors[0], (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(h.depths, std::vector<float>{0.5f});
  // The globals keep their values on the stack after a run, so the outputs can be written again by
  // hand. That adds a second depth and returns 0, not the 18 of the run itself.
  EXPECT_EQ(glvmWriteOutputs(m.get()), 0);
  EXPECT_EQ(h.depths.size(), 2u);
  EXPECT_EQ(glvmWriteOutputs(nullptr), 1);
}

TEST(GlvmMachine, DiscardWritesBackOnlyOutputsMarkedForIt) {
  ProgramBuilder b;
  // Three outputs with indices 0, 1 and 2, of which only the middle one is marked for write-back
  // on discard.
  for (int k = 0; k < 3; ++k) {
    Var o;
    o.outputIndex = std::int16_t(k);
    o.flags = k == 1 ? std::uint32_t(glvmvarflag::WriteOnDiscard) : 0u;
    b.addGlobal(o);
  }
  b.colorOutput(0).outputTableSize(3);
  // The two functions differ only in their last instruction: function 0 discards and function 1
  // returns. The entry chosen below decides which one runs.
  for (bool discard : {true, false}) {
    Assembler a;
    for (int k = 0; k < 3; ++k) a.op(glvmop::PUSH_FONE).op(glvmop::STORE_GLOBAL, {k});
    a.op(discard ? glvmop::DISCARD : glvmop::RETURN);
    b.addFunction(0, {}, a.bytes());
  }
  Host h;
  h.withColor();
  h.withDepth();
  h.withWriteBack();
  MachinePtr m = machineFor(h);
  GlvmStartupInfo s = startup(&h);
  glvmtest::Loaded l = b.entry(0).load();
  // The host has a depth slot and the program no depth output, but a discarded run does not get as
  // far as asking for it: the code stays Discarded, not 14.
  EXPECT_EQ(glvmRun(m.get(), l.program(), &s), glvmerr::Discarded);
  EXPECT_EQ(h.writeBacks, std::vector<int>{1});
  EXPECT_TRUE(h.colors.empty());
  EXPECT_TRUE(h.depths.empty());
  // A normal end writes back every written output, last entry first.
  h.writeBacks.clear();
  glvmtest::Loaded l2 = b.entry(1).load();
  // The write-backs take place even though the run ends with an error over the missing depth.
  EXPECT_EQ(glvmRun(m.get(), l2.program(), &s), glvmerr::NoFragmentOutput);  // no depth output
  EXPECT_EQ(h.writeBacks, (std::vector<int>{2, 1, 0}));
}

TEST(GlvmMachine, PrepareRefusesBadCallsAndRecovers) {
  ProgramBuilder b;
  // Function 0 is a hole in the table. The image still loads, and the hole only matters when it is
  // chosen as the entry.
  b.addNullFunction();
  b.addFunction(0, {}, Assembler().op(glvmop::RETURN).bytes());
  glvmtest::Loaded bad = b.entry(0).load();
  glvmtest::Loaded good = b.entry(1).load();
  ASSERT_EQ(bad.code, 0);
  Host h;
  MachinePtr m = machineFor(h);
  GlvmStartupInfo s = startup(&h);
  EXPECT_EQ(glvmRun(nullptr, good.program(), &s), glvmerr::InvalidHandle);
  EXPECT_EQ(glvmRun(m.get(), good.program(), nullptr), glvmerr::NoStartupInfo);
  // A call without startup information must leave the machine untouched, with no program bound and
  // no frame.
  EXPECT_EQ(m->program, nullptr);
  EXPECT_EQ(m->frame, -1);
  EXPECT_EQ(glvmRun(m.get(), bad.program(), &s), glvmerr::InvalidEntry);
  // After a failed preparation the machine is idle again; otherwise the good run that follows
  // would be refused as already running.
  EXPECT_EQ(m->state, GlvmIdle);
  EXPECT_EQ(glvmRun(m.get(), good.program(), &s), 0);
  // Preparing takes the machine out of the idle state. Until the program has been executed, a
  // second prepare and a full run are both refused, and neither refusal harms the pending run,
  // which then completes with 0.
  ASSERT_EQ(glvmPrepare(m.get(), good.program(), &s), 0);
  EXPECT_EQ(glvmPrepare(m.get(), good.program(), &s), glvmerr::AlreadyRunning);
  EXPECT_EQ(glvmRun(m.get(), good.program(), &s), glvmerr::AlreadyRunning);
  EXPECT_EQ(glvmExecute(m.get()), 0);
  EXPECT_EQ(m->state, GlvmIdle);
}

// Globals and the entry function's locals share the 2000 slots of the stack, one slot for each
// variable here. 1990 + 10 = 2000 just fits, and one more local makes 2001 and overflows.
TEST(GlvmMachine, GlobalsAndLocalsThatDoNotFitOverflow) {
  ProgramBuilder b;
  for (int i = 0; i < 1990; ++i) b.addGlobal(Var{});
  std::vector<Var> locals(10);
  b.addFunction(0, locals, Assembler().op(glvmop::RETURN).bytes());
  glvmtest::Loaded fits = b.load();
  locals.push_back(Var{});
  ProgramBuilder b2;
  for (int i = 0; i < 1990; ++i) b2.addGlobal(Var{});
  b2.addFunction(0, locals, Assembler().op(glvmop::RETURN).bytes());
  glvmtest::Loaded over = b2.load();
  Host h;
  MachinePtr m = machineFor(h);
  GlvmStartupInfo s = startup(&h);
  EXPECT_EQ(glvmRun(m.get(), fits.program(), &s), 0);
  EXPECT_EQ(glvmRun(m.get(), over.program(), &s), glvmerr::StackOverflow);
  EXPECT_EQ(m->state, GlvmIdle);
  // The overflow is found before any frame is left behind, so the same machine can run the fitting
  // program again.
  EXPECT_EQ(glvmRun(m.get(), fits.program(), &s), 0);
}

namespace {

// Globals: 0 host-supplied (flags 0x9), 1 resettable (0x8, initial 5),
// 2 kept (0x48), 3 plain; the program adds 1 to globals 1 to 3 and
// records the host value in global 4 (an output).
ProgramBuilder countingProgram() {
  ProgramBuilder b;
  Var host;
  host.flags = 0x9;
  host.defaultValue = glvmtest::floats({7.0f});
  b.addGlobal(host);
  Var reset;
  reset.flags = 0x8;
  reset.initial = glvmtest::floats({5.0f});
  b.addGlobal(reset);
  Var kept;
  // 0x48 is the resettable bit 0x8 together with 0x40, and 0x40 wins: the value lives on between
  // runs of the same program.
  kept.flags = 0x48;
  b.addGlobal(kept);
  b.addGlobal(Var{});
  Assembler a;
  for (int g = 1; g <= 3; ++g) a.op(glvmop::LOAD_GLOBAL, {g}).op(glvmop::INC_F, {1}).op(glvmop::STORE_GLOBAL, {g});
  // Global 0 is incremented too, so that a refresh can be seen: a refreshed value ends at 7 + 1 =
  // 8 after every run, one left alone grows to 9.
  a.op(glvmop::LOAD_GLOBAL, {0}).op(glvmop::INC_F, {1}).op(glvmop::STORE_GLOBAL, {0});
  a.op(glvmop::RETURN);
  b.addFunction(0, {}, a.bytes());
  return b;
}

// Global g is slot g at the bottom of the stack and stays readable after the run, until the
// machine runs something else.
float globalValue(const GlvmMachine* m, int g) { return m->stack[g].f[0]; }

}  // namespace

// In the second run global 1 is set back to 5 and ends at 6 again, while globals 2 and 3 go on
// from 1 to 2. The expectations build on one another, so each run is asserted.
TEST(GlvmMachine, RunsOfOneProgramResetOnlyResettableGlobals) {
  glvmtest::Loaded l = countingProgram().load();
  Host h;
  MachinePtr m = machineFor(h);
  GlvmStartupInfo s = startup(&h, 1);
  ASSERT_EQ(glvmRun(m.get(), l.program(), &s), 0);
  EXPECT_EQ(globalValue(m.get(), 0), 8.0f);  // default 7, plus one
  EXPECT_EQ(globalValue(m.get(), 1), 6.0f);
  EXPECT_EQ(globalValue(m.get(), 2), 1.0f);
  EXPECT_EQ(globalValue(m.get(), 3), 1.0f);
  ASSERT_EQ(glvmRun(m.get(), l.program(), &s), 0);
  // Generation 1 is new to the machine (the set-up does not record it):
  // the host value is refreshed once more.
  EXPECT_EQ(globalValue(m.get(), 0), 8.0f);
  EXPECT_EQ(globalValue(m.get(), 1), 6.0f);
  EXPECT_EQ(globalValue(m.get(), 2), 2.0f);
  EXPECT_EQ(globalValue(m.get(), 3), 2.0f);
  ASSERT_EQ(glvmRun(m.get(), l.program(), &s), 0);
  EXPECT_EQ(globalValue(m.get(), 0), 9.0f);  // not refreshed now
  EXPECT_EQ(globalValue(m.get(), 1), 6.0f);
  EXPECT_EQ(globalValue(m.get(), 3), 3.0f);
  // Generation 2 differs from the recorded 1, so the host value goes back to 7 before the
  // increment.
  s.uniformGeneration = 2;
  ASSERT_EQ(glvmRun(m.get(), l.program(), &s), 0);
  EXPECT_EQ(globalValue(m.get(), 0), 8.0f);
  // Keep-globals: no reset, host values refreshed on every run.
  s.flags = kGlvmKeepGlobals;
  ASSERT_EQ(glvmRun(m.get(), l.program(), &s), 0);
  // Global 1 had ended at 6 and is not reset to 5, hence 7. Global 0 is refreshed although the
  // generation is still 2.
  EXPECT_EQ(globalValue(m.get(), 1), 7.0f);
  EXPECT_EQ(globalValue(m.get(), 0), 8.0f);
}

TEST(GlvmMachine, AnotherProgramInBetweenSetsTheGlobalsUpAgain) {
  glvmtest::Loaded a = countingProgram().load();
  ProgramBuilder other;
  // This program has a single global, which covers slot 0 only. When globals 2 and 3 start again
  // from 0 afterwards, that comes from a new set-up, not from being overwritten here.
  other.addGlobal(Var{});
  other.addFunction(0, {}, Assembler().op(glvmop::RETURN).bytes());
  glvmtest::Loaded b = other.load();
  Host h;
  MachinePtr m = machineFor(h);
  GlvmStartupInfo s = startup(&h);
  ASSERT_EQ(glvmRun(m.get(), a.program(), &s), 0);
  ASSERT_EQ(glvmRun(m.get(), a.program(), &s), 0);
  EXPECT_EQ(globalValue(m.get(), 3), 2.0f);
  ASSERT_EQ(glvmRun(m.get(), b.program(), &s), 0);
  ASSERT_EQ(glvmRun(m.get(), a.program(), &s), 0);
  EXPECT_EQ(globalValue(m.get(), 3), 1.0f);
  // Even the kept global starts over: its value only lasts while runs of its own program follow
  // each other.
  EXPECT_EQ(globalValue(m.get(), 2), 1.0f);
}

TEST(GlvmMachine, AProgramWhosePreparationFailedIsSetUpAtItsNextRun) {
  // After program A, program B is bound but fails with 5 (its entry is a
  // hole); mended, its next run must set its globals up, not take A's.
  glvmtest::Loaded a = countingProgram().load();
  ProgramBuilder bb;
  Var g;
  // The first program leaves 7 + 1 = 8 in slot 0, so reading 4 at the end can only come from this
  // program's own set-up.
  g.initial = glvmtest::floats({4.0f});
  bb.addGlobal(g);
  bb.addNullFunction();
  Assembler code;
  code.op(glvmop::LOAD_GLOBAL, {0}).op(glvmop::HALT);
  bb.addFunction(0, {}, code.bytes());
  glvmtest::Loaded broken = bb.entry(0).load();
  Host h;
  MachinePtr m = machineFor(h);
  GlvmStartupInfo s = startup(&h);
  ASSERT_EQ(glvmRun(m.get(), a.program(), &s), 0);
  EXPECT_EQ(glvmRun(m.get(), broken.program(), &s), glvmerr::InvalidEntry);
  // The same image with its entry mended in place.
  auto* p = const_cast<GlvmProgram*>(broken.program());
  // The program keeps its address. A machine that had noted it as set up during the failed run
  // would take its globals for ready.
  p->entryFunction = 1;
  EXPECT_EQ(glvmRun(m.get(), p, &s), glvmerr::Halted);
  // HALT leaves the entry frame in place, so the loaded global can be read as the first value on
  // its operand stack.
  EXPECT_EQ(m->frames[0].base[0].f[0], 4.0f);
}

TEST(GlvmMachine, HostInitialiserIsCalledByGeneration) {
  // The first run always calls the initialiser once, as part of the set-up, without recording the
  // generation. With 5, 5, 5, 5 the second run therefore calls it again and records 5, and the
  // later runs do not. Generation 0 causes no second call. In the last row each change, to 6 and
  // to 7, adds one call.
  const struct {
    std::vector<std::uint32_t> generations;
    std::vector<int> callsAfterEachRun;
  } cases[] = {
      {{0, 0, 0, 0}, {1, 1, 1, 1}},
      {{5, 5, 5, 5}, {1, 2, 2, 2}},
      {{5, 5, 6, 6, 7}, {1, 2, 3, 3, 4}},
  };
  for (const auto& c : cases) {
    glvmtest::Loaded l = countingProgram().load();
    Host h;
    h.withInit(3.0f);
    // The recorded generation belongs to the machine, so each row needs a new one.
    MachinePtr m = machineFor(h);
    for (std::size_t r = 0; r < c.generations.size(); ++r) {
      GlvmStartupInfo s = startup(&h, c.generations[r]);
      ASSERT_EQ(glvmRun(m.get(), l.program(), &s), 0);
      EXPECT_EQ(h.initCalls, c.callsAfterEachRun[r]) << "run " << r;
    }
  }
}

TEST(GlvmMachine, GlobalsWithoutInitialDataStartAtZero) {
  ProgramBuilder b;
  Var i;
  i.type = glvmtype::Int;
  Var v;
  v.type = glvmtype::IVec3;
  Var out;
  out.type = glvmtype::IVec4;
  b.addGlobal(i);
  b.addGlobal(v);
  Assembler a;
  a.op(glvmop::LOAD_GLOBAL, {0}).op(glvmop::LOAD_GLOBAL, {1}).op(glvmop::HALT);
  b.addFunction(0, {}, a.bytes());
  glvmtest::Loaded l = b.load();
  Host h;
  MachinePtr m = machineFor(h);
  // Dirty the stack first with another program's values.
  ProgramBuilder dirty;
  Var d;
  d.type = glvmtype::IVec4;
  d.initial = glvmtest::ints({9, 9, 9, 9});
  // Two globals of nines fill slots 0 and 1, the same slots that the program under test uses for
  // its own two globals.
  dirty.addGlobal(d);
  dirty.addGlobal(d);
  dirty.addFunction(0, {}, Assembler().op(glvmop::RETURN).bytes());
  glvmtest::Loaded dl = dirty.load();
  GlvmStartupInfo s = startup(&h);
  ASSERT_EQ(glvmRun(m.get(), dl.program(), &s), 0);
  ASSERT_EQ(glvmRun(m.get(), l.program(), &s), glvmerr::Halted);
  const GlvmFrame& f = m->frames[0];
  EXPECT_EQ(f.base[0].i[0], 0);
  EXPECT_EQ(Words(f.base[1].u, f.base[1].u + 3), iw({0, 0, 0}));
}

namespace {

// The callback writes its own slot number as the value, so the pushed result tells which slot the
// machine called. The user pointer must be a BuiltinHost, since record casts it without a check.
struct BuiltinHost : Host {
  std::vector<std::pair<int, int>> calls;  // slot, index
  static void record(void* dst, int count, int index, void* user, int slot) {
    auto* h = static_cast<BuiltinHost*>(user);
    h->calls.push_back({slot, index});
    static_cast<float*>(dst)[0] = float(slot);
    (void)count;
  }
};

// The callback signature does not carry the slot number, so the template argument supplies it and
// every slot gets a function of its own.
template <int Slot>
void recorded(void* dst, int count, int index, void* user) {
  BuiltinHost::record(dst, count, index, user, Slot);
}

}  // namespace

TEST(GlvmMachine, BuiltinVariables) {
  // Code 18 means that the load succeeded and HALT was reached; only then is the word compared. 8
  // stands for a built-in that cannot be loaded and 12 for an index stack that has nothing to
  // take.
  const struct {
    const char* what;
    std::uint16_t version;
    int id;
    bool backFrameData;
    int code;
    std::uint32_t word;  // component 0 of the pushed slot
  } cases[] = {
      {"kl_NumLights from the startup record", 4, 258, false, 18, 11},
      {"kl_TotalRayDepth", 4, 281, false, 18, 12},
      {"kl_DiffuseRayDepth", 4, 282, false, 18, 13},
      {"kl_RayFlags", 4, 285, false, 18, 14},
      {"kl_Position calls slot 39", 4, 263, false, 18, bits(39.0f)},
      {"gl_FragCoord calls slot 2", 4, 517, false, 18, bits(2.0f)},
      {"id 300 does not exist", 4, 300, false, 8, 0},
      {"kl_FrameData without backing", 4, 306, false, 8, 0},
      {"kl_FrameData backed, no slot 46", 4, 306, true, 18, bits(42.0f)},
      {"kl_TextureDu with an empty index stack", 4, 309, true, 12, 0},
      {"385 of an older compiler is gl_NormalMatrix (slot 6)", 3, 385, false, 18, bits(6.0f)},
      {"385 of version 4 does not exist", 4, 385, false, 8, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramBuilder b;
    Var fd;
    fd.initial = glvmtest::floats({42.0f});
    Var du;
    du.type = glvmtype::Vec2;
    du.arrayCount = 4;
    const int g0 = b.addGlobal(fd);
    const int g1 = b.addGlobal(du);
    // Both globals exist in every program, but they back the built-ins only when the row asks for
    // it. That separates a missing backing from a missing variable.
    if (c.backFrameData) b.frameData(g0).textureDu(g1);
    b.version(c.version);
    b.addFunction(0, {}, Assembler().op(glvmop::LOAD_BUILTIN, {c.id}).op(glvmop::HALT).bytes());
    glvmtest::Loaded l = b.load();
    ASSERT_EQ(l.code, 0);
    BuiltinHost h;
    h.table.slot[39] = reinterpret_cast<void*>(&recorded<39>);
    h.table.slot[2] = reinterpret_cast<void*>(&recorded<2>);
    h.table.slot[6] = reinterpret_cast<void*>(&recorded<6>);
    MachinePtr m = machineFor(h);
    GlvmStartupInfo s = startup(&h);
    // The four values differ, so reading the wrong field of the record shows up as a wrong number.
    s.numLights = 11;
    s.totalRayDepth = 12;
    s.diffuseRayDepth = 13;
    s.rayFlags = 14;
    const int code = glvmRun(m.get(), l.program(), &s);
    EXPECT_EQ(code, c.code);
    if (code == 18) {
      const GlvmFrame& f = m->frames[0];
      ASSERT_EQ(f.top, 0);
      const GlvmValue& v = f.base[0];
      // A value with heap storage is not what these rows expect. The marker equals none of the
      // expected words, so such a value fails the comparison.
      const std::uint32_t w = v.heap ? 0xdeadbeef : v.u[0];
      EXPECT_EQ(w, c.word);
    }
  }
}

TEST(GlvmMachine, BackedArrayBuiltinsShareTheGlobal) {
  ProgramBuilder b;
  Var tc;
  tc.type = glvmtype::Vec4;
  tc.arrayCount = 2;
  const int g = b.addGlobal(tc);
  b.backed(BackedTexCoord, g);
  b.addFunction(0, {}, Assembler().op(glvmop::LOAD_BUILTIN, {550}).op(glvmop::HALT).bytes());
  glvmtest::Loaded l = b.load();
  BuiltinHost h;
  // The unary plus turns the lambda into a function pointer, which can then be cast to the slot's
  // type. Writing float 4 sets the first component of element 1, since each Vec4 takes four
  // floats; dst is therefore the start of the whole array, not of the chosen element.
  h.table.slot[21] = reinterpret_cast<void*>(+[](void* dst, int count, int index, void* user) {
    static_cast<BuiltinHost*>(user)->calls.push_back({count, index});
    static_cast<float*>(dst)[4] = 0.5f;
  });
  MachinePtr m = machineFor(h);
  GlvmStartupInfo s = startup(&h);
  // Preparing and executing are split so that the index can be put on the index stack in between,
  // as the program has no instruction that pushes one.
  ASSERT_EQ(glvmPrepare(m.get(), l.program(), &s), 0);
  m->indexStack[++m->indexTop] = 1;
  EXPECT_EQ(glvmExecute(m.get()), glvmerr::Halted);
  ASSERT_EQ(h.calls.size(), 1u);
  EXPECT_EQ(h.calls[0], std::make_pair(2, 1));
  // What the slot wrote is in the global itself.
  EXPECT_EQ(reinterpret_cast<const float*>(m->stack[g].heap)[4], 0.5f);
  // The one remaining reference is the global's own. A higher count would mean that the view on
  // the operand stack had not been given back at the end of the run.
  EXPECT_EQ(glvmValueRefCount(&m->stack[g]), 1);  // the pushed view was released
  // Index 2 is past the array.
  ASSERT_EQ(glvmPrepare(m.get(), l.program(), &s), 0);
  // The array has two elements, so 2 is the first index past the end.
  m->indexStack[++m->indexTop] = 2;
  EXPECT_EQ(glvmExecute(m.get()), glvmerr::IndexOutOfBounds);
}
