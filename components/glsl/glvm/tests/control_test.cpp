// Control flow, calls and returns, and the dispatch of opcode bytes.
#include "fixture.h"

using namespace glvmfix;
using namespace KUtils;

TEST(GlvmControl, JumpsCountFromTheEndOfTheDisplacement) {
  using namespace glvmop;
  // The skipped instruction is a one-byte push, so a displacement of 1 lands just behind it and
  // the final height tells whether it ran. JUMP_IF_FALSE pops its condition either way: with the 3
  // below it, the height is 1 after a jump and 2 after the push. 0x100 has a low byte of 0, so a
  // test of one byte would jump where the whole word must not.
  const struct {
    const char* what;
    std::function<void(Assembler&)> code;
    int height;
    Words top;
  } cases[] = {
      {"JUMP 0 goes on", [](Assembler& a) { a.op(JUMP, {0}).op(PUSH_INT_1); }, 1, iw({1})},
      {"JUMP 1 skips one byte", [](Assembler& a) { a.op(PUSH_INT_2).op(JUMP, {1}).op(PUSH_INT_1); }, 1, iw({2})},
      {"JUMP_IF_FALSE on 0 jumps and pops",
       [](Assembler& a) { a.op(PUSH_INT_3).op(PUSH_INT_0).op(JUMP_IF_FALSE, {1}).op(PUSH_INT_1); }, 1, iw({3})},
      {"JUMP_IF_FALSE on non-zero pops and goes on",
       [](Assembler& a) { a.op(PUSH_INT_3).op(PUSH_INT_7).op(JUMP_IF_FALSE, {1}).op(PUSH_INT_1); }, 2, iw({1})},
      {"JUMP_IF_FALSE tests the whole word",
       [](Assembler& a) { a.op(PUSH_INT_3).op(PUSH_WORD_A, {0x100}).op(JUMP_IF_FALSE, {1}).op(PUSH_INT_1); }, 2,
       iw({1})},
      {"NOPs do nothing",
       [](Assembler& a) { a.op(PUSH_INT_4).op(NOP).op(NOP_45).op(NOP_46).op(NOP_49).op(NOP_50).op(NOP_51); }, 1,
       iw({4})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Probe p = probe({}, c.code);
    EXPECT_EQ(p.code, glvmerr::Halted);
    EXPECT_EQ(p.height, c.height);
    EXPECT_EQ(firstWords(p.top, 1), c.top);
  }
  // A backward jump: count down from 5 (the loop of every shader).
  const Probe p = probe({iw({5})}, [](Assembler& a) {
    auto top = a.label(), out = a.label();
    // POP drops the operand the probe pushed, because the loop works on local 0. top is bound
    // behind it, so the POP runs once and each pass starts with the same stack height.
    a.op(POP).bind(top).op(LOAD_LOCAL, {0}).jump(JUMP_IF_FALSE, out);
    // One pass lowers the local by one: 5 becomes 4, and so on. The condition's copy is popped by
    // the jump and the decremented one by the store, so nothing piles up.
    a.op(LOAD_LOCAL, {0}).op(DEC_I, {1}).op(STORE_LOCAL, {0}).jump(JUMP, top);
    a.bind(out).op(LOAD_LOCAL, {0});
  });
  EXPECT_EQ(p.code, glvmerr::Halted);
  // The loop is left only when the local reads 0, and the load behind out shows that value.
  EXPECT_EQ(p.top[0], 0u);
}

TEST(GlvmControl, EndingInstructionsAndOpcodeBytes) {
  using namespace glvmop;
  // The counter has already moved past the opcode and the operands read when a run ends. The jump
  // outside the code is five bytes long, one for the opcode and four for the displacement, so -100
  // leads to 5 - 100 = -95, which is 0xffffffa1 as an unsigned word. Bytes from 200 up are there
  // because a signed char would turn them negative.
  const struct {
    const char* what;
    Bytes code;
    int expected;
    std::uint32_t pc;  // program counter after the instruction
  } cases[] = {
      {"DISCARD", Assembler().op(DISCARD).bytes(), 13, 1},
      {"HALT", Assembler().op(HALT).bytes(), 18, 1},
      {"RETURN from main", Assembler().op(RETURN).bytes(), 0, 1},
      {"RETURN_VALUE from main", Assembler().op(PUSH_INT_1).op(RETURN_VALUE).bytes(), 0, 2},
      {"RETURN_VALUE_B from main", Assembler().op(PUSH_INT_1).op(RETURN_VALUE_B).bytes(), 0, 2},
      {"UNIMPLEMENTED_10 skips its u16", Assembler().op(UNIMPLEMENTED_10, {7}).bytes(), 17, 3},
      {"UNIMPLEMENTED_196", Assembler().op(UNIMPLEMENTED_196).bytes(), 17, 1},
      {"UNIMPLEMENTED_197 skips its u8", Assembler().op(UNIMPLEMENTED_197, {1}).bytes(), 17, 2},
      {"UNIMPLEMENTED_198", Assembler().op(UNIMPLEMENTED_198, {1}).bytes(), 17, 2},
      {"UNIMPLEMENTED_199", Assembler().op(UNIMPLEMENTED_199, {1}).bytes(), 17, 2},
      {"byte 200 is instruction 200, not a negative index", Bytes{200}, 17, 1},
      {"UNIMPLEMENTED_201", Bytes{201}, 17, 1},
      {"byte 225 has no instruction", Bytes{225}, 6, 1},
      {"byte 255 has no instruction", Bytes{255}, 6, 1},
      {"running off the end of the code", Assembler().op(PUSH_INT_1).bytes(), 3, 1},
      {"an operand cut by the end of the code", Bytes{JUMP, 0, 0}, 3, 3},
      {"a jump outside the code", Assembler().op(JUMP, {-100}).bytes(), 3, 0xffffffa1u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramBuilder b;
    b.addFunction(0, {}, c.code);
    glvmtest::Loaded l = b.load();
    ASSERT_EQ(l.code, 0);
    Host h;
    MachinePtr m = machineFor(h);
    GlvmStartupInfo s = startup(&h);
    EXPECT_EQ(glvmRun(m.get(), l.program(), &s), c.expected);
    // The entry frame can still be read after the run, which is how the stopping point is checked.
    EXPECT_EQ(m->frames[0].pc, c.pc);
    EXPECT_EQ(m->state, GlvmIdle);
  }
  // The opcode table has to answer null for each byte from 225 to 255 and not read past its end.
  for (int op = 225; op < 256; ++op) EXPECT_EQ(glvmOpcodeInfo(op), nullptr);
}

namespace {

// f(n): if (n != 0) f(n - 1); with `pad` extra locals per frame.
glvmtest::Loaded recursion(int depth, int pad) {
  using namespace glvmop;
  ProgramBuilder b;
  Assembler main;
  // The caller removes the argument after the call. No result slot is reserved, as f returns
  // nothing.
  main.pushInt(depth).op(CALL, {1}).op(POP).op(RETURN);
  b.addFunction(0, {}, main.bytes());
  Assembler f;
  auto done = f.label();
  // JUMP_IF_FALSE takes the branch on 0, so n = 0 ends the recursion, and a depth of 700 enters f
  // 701 times.
  f.op(LOAD_LOCAL, {0}).jump(JUMP_IF_FALSE, done);
  f.op(LOAD_LOCAL, {0}).op(DEC_I, {1}).op(CALL, {1}).op(POP);
  f.bind(done).op(RETURN);
  Var n;
  n.type = glvmtype::Int;
  // The first argument is the number of parameters: local 0 is n, filled by the caller, and the
  // pad locals behind it only use up stack slots.
  b.addFunction(1, std::vector<Var>(std::size_t(1 + pad), n), f.bytes());
  return b.load();
}

}  // namespace

TEST(GlvmControl, RecursionGrowsTheFramesUntilTheValueStackIsFull) {
  Host h;
  MachinePtr m = machineFor(h);
  GlvmStartupInfo s = startup(&h);
  glvmtest::Loaded deep = recursion(700, 0);
  EXPECT_EQ(glvmRun(m.get(), deep.program(), &s), 0);
  // The entry frame and 701 frames of f make 702, and frames are added in blocks of 256, so three
  // blocks, 768, are the least that can hold them.
  EXPECT_GE(m->frameCapacity, 768);
  EXPECT_EQ(m->frameCapacity % 256, 0);
  // Each frame holds its argument and three more locals plus one operand:
  // 2000 slots run out long before 2000 frames.
  glvmtest::Loaded full = recursion(1000, 3);
  EXPECT_EQ(glvmRun(m.get(), full.program(), &s), glvmerr::StackOverflow);
  // An overflow deep in the recursion must still unwind to idle, or the next run on this machine
  // could not start.
  EXPECT_EQ(m->state, GlvmIdle);
  // And the machine runs again afterwards.
  EXPECT_EQ(glvmRun(m.get(), deep.program(), &s), 0);
}

namespace {

// What the native saw on its last call. The starting values differ from those the test expects, so
// a field that was not filled shows up: resultFirstWord begins at 1 because a fresh block must
// read 0.
struct NativeSeen {
  bool called = false;
  bool resultNull = false;
  std::uint16_t params = 0;
  std::int32_t firstArg = 0, secondArg = 0;
  int resultCount = 0;
  std::uint32_t resultFirstWord = 1;
  void* context = nullptr;
};

// Records the call and then answers in the form the result slot asks for: 77 into the block when
// the slot holds one, 55 into the slot itself otherwise, and nothing when result is null. The old
// contents of the block are read before the 77 overwrites them.
void seeNative(GlvmNativeCall* c) {
  auto* s = static_cast<NativeSeen*>(c->user);
  s->called = true;
  s->resultNull = c->result == nullptr;
  s->params = c->paramCount;
  s->context = c->context;
  if (c->arguments) {
    s->firstArg = c->arguments[0].i[0];
    if (c->paramCount > 1) s->secondArg = c->arguments[1].i[0];
  }
  if (c->result && c->result->heap) {
    s->resultCount = glvmValueRefCount(c->result);
    std::memcpy(&s->resultFirstWord, c->result->heap, 4);
    const std::int32_t w = 77;
    std::memcpy(c->result->heap, &w, 4);
  } else if (c->result) {
    c->result->i[0] = 55;
  }
}

}  // namespace

TEST(GlvmControl, NativeCalls) {
  using namespace glvmop;
  // A resultType of -1 means no result, -98 an inline value, and 0 or more a struct by index. The
  // first three rows succeed; the others must fail before the native is entered.
  const struct {
    const char* what;
    std::int16_t index, resultType;
    int table;  // 0 entry with a function, 1 entry without, 2 no entry
    int expected;
  } cases[] = {
      {"no result", 0, -1, 0, 18},
      {"inline result", 0, -98, 0, 18},
      {"struct result", 0, 0, 0, 18},
      {"index past the table", 1, -1, 0, 20},
      {"negative index", -2, -1, 0, 20},
      {"no entry", 0, -1, 2, 20},
      {"entry without function", 0, -1, 1, 21},
      {"struct type the program lacks", 0, 3, 0, 22},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramBuilder b;
    b.addStruct(12, {});
    Assembler a;
    // PUSH_EMPTY reserves the result slot below the arguments 3 and 8. POP_N then removes the two
    // arguments, which leaves the result alone on the stack.
    a.op(PUSH_EMPTY).op(PUSH_INT_3).op(PUSH_INT_8).op(CALL, {1}).op(POP_N, {2}).op(HALT);
    b.addFunction(0, {}, a.bytes());
    b.addNative(2, c.index, c.resultType);
    glvmtest::Loaded l = b.load();
    ASSERT_EQ(l.code, 0);
    NativeSeen seen;
    GlvmNativeEntry entry{c.table == 1 ? nullptr : seeNative, &seen};
    GlvmNativeEntry* entries[] = {c.table == 2 ? nullptr : &entry};
    Host h;
    MachinePtr m = machineFor(h);
    GlvmStartupInfo s = startup(&h);
    // Only the address of context matters: the native has to receive the very pointer given with
    // the table.
    int context = 0;
    s.natives = {entries, 1, &context};
    EXPECT_EQ(glvmRun(m.get(), l.program(), &s), c.expected);
    EXPECT_EQ(seen.called, c.expected == 18);
    // Failing rows have nothing more to check, since seen still holds its starting values.
    if (!seen.called) continue;
    EXPECT_EQ(seen.params, 2);
    EXPECT_EQ(seen.firstArg, 3);
    EXPECT_EQ(seen.secondArg, 8);
    EXPECT_EQ(seen.context, &context);
    EXPECT_EQ(seen.resultNull, c.resultType == -1);
    // The entry function has no locals, so the reserved result slot is slot 0 of its frame.
    const GlvmValue& result = m->frames[0].base[0];
    if (c.resultType == 0) {
      EXPECT_EQ(seen.resultCount, 1);       // a fresh block
      EXPECT_EQ(seen.resultFirstWord, 0u);  // zeroed
      EXPECT_EQ(m->frames[0].top, 0);
    } else if (c.resultType == -98) {
      EXPECT_EQ(result.i[0], 55);
    }
  }
}

TEST(GlvmControl, BadCallTargets) {
  using namespace glvmop;
  ProgramBuilder b;
  // There are five functions, 0 to 4, so 5 is the first index past the table.
  b.addFunction(0, {}, Assembler().op(CALL, {5}).bytes());
  b.addFunction(0, {}, Assembler().op(CALL, {2}).bytes());
  b.addFunction(0, {}, Bytes{});  // neither native nor bytecode
  b.addFunction(0, {}, Assembler().op(CALL, {4}).bytes());
  // This becomes function 4, the null entry that function 3 calls.
  b.addNullFunction();
  // These are the three callers; functions 2 and 4 are reached only as their targets. The one
  // builder is loaded again for each entry point.
  for (int entry : {0, 1, 3}) {
    glvmtest::Loaded l = b.entry(entry).load();
    ASSERT_EQ(l.code, 0);
    Host h;
    MachinePtr m = machineFor(h);
    GlvmStartupInfo s = startup(&h);
    EXPECT_EQ(glvmRun(m.get(), l.program(), &s), glvmerr::InvalidFunction) << entry;
  }
}

TEST(GlvmControl, ReturnedStructLandsInTheCallersSlotWithItsCount) {
  using namespace glvmop;
  ProgramBuilder b;
  const int t = b.addStruct(8, {});
  Assembler main;
  // The empty slot receives what make returns. The second call goes to the native, which looks at
  // that slot while the block is still held there.
  main.op(PUSH_EMPTY).op(CALL, {1}).op(CALL, {2}).op(HALT);
  b.addFunction(0, {}, main.bytes());
  // make(): local s (struct, initial (4, 5)); return s.
  Var s;
  s.type = std::int16_t(t);
  s.initial = glvmtest::ints({4, 5});
  Assembler make;
  make.op(LOAD_LOCAL, {0}).op(RETURN_VALUE);
  b.addFunction(0, {s}, make.bytes());
  b.addNative(0, 0, -1);
  glvmtest::Loaded l = b.load();
  Host h;
  MachinePtr m = machineFor(h);
  // Filled in by the native during the run; the starting values cannot be taken for a count, a
  // word or a height the test expects.
  struct Seen {
    GlvmMachine* m;
    int count = -1;
    std::int32_t second = 0;
    int top = -9;
  } seen{m.get()};
  GlvmNativeEntry e{[](GlvmNativeCall* c) {
                      auto* s = static_cast<Seen*>(c->user);
                      const GlvmValue& v = s->m->frames[0].base[0];
                      s->count = glvmValueRefCount(&v);
                      if (v.heap) std::memcpy(&s->second, v.heap + 4, 4);
                      // A native gets no frame of its own here: frame still names the caller,
                      // whose top must be 0, the result slot and nothing above it.
                      s->top = s->m->frames[s->m->frame].top;
                    },
                    &seen};
  GlvmNativeEntry* entries[] = {&e};
  GlvmStartupInfo st = startup(&h);
  st.natives = {entries, 1, nullptr};
  EXPECT_EQ(glvmRun(m.get(), l.program(), &st), glvmerr::Halted);
  // The local's reference went with the return value; the local itself
  // was released, so the block has one view: the caller's slot.
  EXPECT_EQ(seen.count, 1);
  // The second word of the initial (4, 5), which shows that the contents came through the return
  // and not just a pointer.
  EXPECT_EQ(seen.second, 5);
  EXPECT_EQ(seen.top, 0);
}

TEST(GlvmControl, CalledFunctionsStartTheirLocalsAfresh) {
  using namespace glvmop;
  ProgramBuilder b;
  Assembler main;
  // Dirty the slots the callee will use, then call it twice.
  main.op(PUSH_INT_9).op(PUSH_INT_9).op(PUSH_INT_9).op(POP_N, {3});
  // Each call has its own result slot, so the first result ends in slot 0 and the second in slot
  // 1.
  main.op(PUSH_EMPTY).op(CALL, {1}).op(PUSH_EMPTY).op(CALL, {1}).op(HALT);
  b.addFunction(0, {}, main.bytes());
  Var i;
  i.type = glvmtype::Int;
  Var init;
  init.type = glvmtype::Int;
  init.initial = glvmtest::ints({40});
  Assembler f;
  // return i + init, then i = 1 (which must not survive the call)
  f.op(PUSH_INT_1).op(STORE_LOCAL, {0}).op(LOAD_LOCAL, {0}).op(LOAD_LOCAL, {1}).op(ADD_I, {1}).op(RETURN_VALUE);
  b.addFunction(0, {i, init}, f.bytes());
  glvmtest::Loaded l = b.load();
  Host h;
  MachinePtr m = machineFor(h);
  GlvmStartupInfo s = startup(&h);
  EXPECT_EQ(glvmRun(m.get(), l.program(), &s), glvmerr::Halted);
  // i is set to 1 and init starts at 40 in either call, hence 41 twice.
  EXPECT_EQ(m->frames[0].base[0].i[0], 41);
  EXPECT_EQ(m->frames[0].base[1].i[0], 41);

  // An int local without initial data reads 0 in a called function.
  ProgramBuilder z;
  Assembler zm;
  // The two nines are left behind in slots 0 and 1. PUSH_EMPTY takes slot 0 again and the callee's
  // local lands on slot 1, so it would read 9 if it were not cleared.
  zm.op(PUSH_INT_9).op(PUSH_INT_9).op(POP_N, {2}).op(PUSH_EMPTY).op(CALL, {1}).op(HALT);
  z.addFunction(0, {}, zm.bytes());
  z.addFunction(0, {i}, Assembler().op(LOAD_LOCAL, {0}).op(RETURN_VALUE).bytes());
  glvmtest::Loaded zl = z.load();
  EXPECT_EQ(glvmRun(m.get(), zl.program(), &s), glvmerr::Halted);
  EXPECT_EQ(m->frames[0].base[0].i[0], 0);
}

// Every instruction counts against the run's budget: a program of exactly
// B instructions ends normally with budget B and as timed out with B - 1;
// an endless loop or a call of itself stops at the budget, with the colour
// output left alone; each run starts with the whole budget again.
TEST(GlvmControl, TheInstructionBudgetStopsEveryEndlessRun) {
  using namespace glvmop;
  Host h;
  h.withColor();
  // Builds a program whose global 0 is a vec4 bound to colour output 0, so that each run's effect
  // on the output can be counted in h.colors.
  const auto build = [](const std::function<void(Assembler&)>& body) {
    ProgramBuilder b;
    Var color;
    color.type = glvmtype::Vec4;
    color.outputIndex = 0;
    b.colorOutput(b.addGlobal(color)).outputTableSize(1);
    Assembler a;
    body(a);
    b.addFunction(0, {}, a.bytes());
    return b.load();
  };
  // Five instructions: push, store, three more, return.
  glvmtest::Loaded five =
      build([](Assembler& a) { a.op(PUSH_VEC4_ONE).op(STORE_GLOBAL, {0}).op(NOP).op(NOP).op(RETURN); });
  // Two instructions that neither touch the stack nor end: only the budget can stop them.
  glvmtest::Loaded spin = build([](Assembler& a) {
    auto top = a.label();
    a.bind(top).op(NOP).jump(JUMP, top);
  });
  ProgramBuilder self;
  // Has no condition to stop at, so the calls nest until a limit is reached.
  self.addFunction(0, {}, Assembler().op(CALL, {0}).op(RETURN).bytes());
  glvmtest::Loaded calls = self.load();
  ASSERT_EQ(five.code, 0);
  ASSERT_EQ(spin.code, 0);
  ASSERT_EQ(calls.code, 0);

  MachinePtr m = machineFor(h);
  EXPECT_EQ(m->instructionBudget, kGlvmDefaultInstructionBudget);
  GlvmStartupInfo s = startup(&h);
  // The rows share one machine and one host, so their order matters: colors is a running total.
  // With a budget of 4 the store to the global has run but the RETURN has not, and the total stays
  // at 1. It reaches 2 only when the same program is given 5 again.
  const struct {
    const char* what;
    const GlvmProgram* program;
    std::uint64_t budget;
    int code;
    std::size_t colors;  // colour outputs so far
  } cases[] = {
      {"exactly enough", five.program(), 5, glvmerr::None, 1},
      {"one short", five.program(), 4, glvmerr::TimedOut, 1},
      {"a loop", spin.program(), 1000, glvmerr::TimedOut, 1},
      {"a loop again: the budget is per run", spin.program(), 1000, glvmerr::TimedOut, 1},
      {"enough after a timed-out run", five.program(), 5, glvmerr::None, 2},
      {"a budget of 0 is 1", five.program(), 0, glvmerr::TimedOut, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set before each run, as the budget stays with the machine. A value of 0 counts as 1, so the
    // program of five instructions times out.
    glvmSetInstructionBudget(m.get(), c.budget);
    EXPECT_EQ(glvmRun(m.get(), c.program, &s), c.code);
    EXPECT_EQ(m->state, GlvmIdle);
    EXPECT_EQ(h.colors.size(), c.colors);
  }
  // Calls of itself hit the budget or the value stack, never run on.
  glvmSetInstructionBudget(m.get(), 100);
  // 100 instructions are used up long before the stack is full, so the budget is what ends this
  // run.
  EXPECT_EQ(glvmRun(m.get(), calls.program(), &s), glvmerr::TimedOut);
  glvmSetInstructionBudget(m.get(), kGlvmDefaultInstructionBudget);
  // With the default budget the same program fills the value stack first.
  EXPECT_EQ(glvmRun(m.get(), calls.program(), &s), glvmerr::StackOverflow);
  EXPECT_EQ(m->state, GlvmIdle);
  // A null machine has to be accepted: the call only needs to return.
  glvmSetInstructionBudget(nullptr, 5);
}
