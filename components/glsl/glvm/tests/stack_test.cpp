// Stack, constant and variable instructions: constants by operand kind,
// stack moves, inline and heap assignment with their reference counts,
// outputs, and the value stack's limit.
#include "fixture.h"

using namespace glvmfix;
using namespace KUtils;

// Runs each instruction through probe, which reports the exit code, the operand height and the top
// slot. Expected values are raw 32-bit words, so integers and floats are compared bit for bit:
// PUSH_FONE must leave 0x3f800000, the IEEE pattern of 1.0f.
TEST(GlvmStack, ConstantsPushOneSlot) {
  using namespace glvmop;
  const struct {
    const char* what;
    std::function<void(Assembler&)> code;
    Words expected;
  } cases[] = {
      {"PUSH_U8 is unsigned", [](Assembler& a) { a.op(PUSH_U8, {200}); }, iw({200})},
      {"PUSH_WORD_A", [](Assembler& a) { a.op(PUSH_WORD_A, {std::int64_t(0xdeadbeef)}); }, Words{0xdeadbeef}},
      {"PUSH_WORD_B", [](Assembler& a) { a.op(PUSH_WORD_B, {-2}); }, iw({-2})},
      {"PUSH_VEC4_ZERO", [](Assembler& a) { a.op(PUSH_VEC4_ZERO); }, fw({0, 0, 0, 0})},
      {"PUSH_VEC4_ONE", [](Assembler& a) { a.op(PUSH_VEC4_ONE); }, fw({1, 1, 1, 1})},
      {"PUSH_INT_0", [](Assembler& a) { a.op(PUSH_INT_0); }, iw({0})},
      {"PUSH_INT_4", [](Assembler& a) { a.op(PUSH_INT_4); }, iw({4})},
      {"PUSH_INT_9", [](Assembler& a) { a.op(PUSH_INT_9); }, iw({9})},
      {"PUSH_FZERO", [](Assembler& a) { a.op(PUSH_FZERO); }, Words{0}},
      {"PUSH_FONE", [](Assembler& a) { a.op(PUSH_FONE); }, Words{0x3f800000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The operand slot is dirty first, so that every written word shows.
    const Probe p = probe({iw({-1, -1, -1, -1})}, [&](Assembler& a) {
      // Drops the slot filled with -1, so the instruction under test pushes into the same place
      // and stale bits would differ from the expected words.
      a.op(POP);
      c.code(a);
    });
    EXPECT_EQ(p.code, glvmerr::Halted);
    EXPECT_EQ(p.height, 1);
    // Only as many words as the case lists are compared; the rest of the slot is left open.
    EXPECT_EQ(firstWords(p.top, c.expected.size()), c.expected);
  }
  // The ten small-integer opcodes are consecutive, so adding k to PUSH_INT_0 selects the one that
  // pushes k.
  for (int k = 0; k <= 9; ++k) {
    const Probe p = probe({}, [&](Assembler& a) { a.op(PUSH_INT_0 + k); });
    EXPECT_EQ(p.top[0], std::uint32_t(k));
  }
}

TEST(GlvmStack, StackMoves) {
  using namespace glvmop;
  // Pushed in this order, so C is on top and the starting height is 3.
  const Words A = iw({1, 2}), B = iw({3, 4}), C = iw({5, 6});
  const struct {
    const char* what;
    std::function<void(Assembler&)> code;
    int height;
    // Expected contents of the top slot and the one under it. An empty list means the slot is not
    // compared: PUSH_EMPTY promises no contents, and after POP_N 2 nothing lies below A.
    Words top, below;
  } cases[] = {
      {"DUP", [](Assembler& a) { a.op(DUP); }, 4, C, C},
      {"SWAP", [](Assembler& a) { a.op(SWAP); }, 3, B, C},
      {"POP", [](Assembler& a) { a.op(POP); }, 2, B, A},
      {"POP_N 2", [](Assembler& a) { a.op(POP_N, {2}); }, 1, A, {}},
      {"POP_N 0", [](Assembler& a) { a.op(POP_N, {0}); }, 3, C, B},
      {"POP_RELEASE", [](Assembler& a) { a.op(POP_RELEASE); }, 2, B, A},
      {"PUSH_EMPTY", [](Assembler& a) { a.op(PUSH_EMPTY); }, 4, {}, C},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Probe p = probe({A, B, C}, c.code);
    EXPECT_EQ(p.code, glvmerr::Halted);
    EXPECT_EQ(p.height, c.height);
    if (!c.top.empty()) {
      EXPECT_EQ(firstWords(p.top, 2), c.top);
    }
    if (!c.below.empty()) {
      EXPECT_EQ(firstWords(p.below, 2), c.below);
    }
  }
}

TEST(GlvmStack, InlineStoresCopyTheVariablesSize) {
  using namespace glvmop;
  ProgramBuilder b;
  Var v2;
  v2.type = glvmtype::Vec2;
  // Values that differ from the vec4's, so a store that did nothing would be noticed.
  v2.initial = glvmtest::floats({7, 7});
  Var v4;
  v4.type = glvmtype::Vec4;
  v4.initial = glvmtest::floats({1, 2, 3, 4});
  Assembler a;
  // local 0 = vec2, local 1 = vec4 (1,2,3,4)
  a.op(LOAD_LOCAL, {1}).op(STORE_LOCAL, {0});       // v2 = (1, 2)
  a.op(LOAD_LOCAL, {1}).op(STORE_LOCAL_KEEP, {1});  // keeps top
  a.op(LOAD_LOCAL, {0}).op(HALT);
  b.addFunction(0, {v2, v4}, a.bytes());
  glvmtest::Loaded l = b.load();
  Host h;
  MachinePtr m = machineFor(h);
  GlvmStartupInfo s = startup(&h);
  ASSERT_EQ(glvmRun(m.get(), l.program(), &s), glvmerr::Halted);
  const GlvmFrame& f = m->frames[0];
  // top is the index of the last used slot, not a count: 3 means slots 0 to 3 are in use.
  EXPECT_EQ(f.top, 3);  // two locals, the kept value and the loaded vec2
  // The vec2 took the first two components of the vec4; the words past its size are not part of
  // the variable and are not compared.
  EXPECT_EQ(Words(f.base[0].u, f.base[0].u + 2), fw({1, 2}));
  EXPECT_EQ(Words(f.base[2].u, f.base[2].u + 4), fw({1, 2, 3, 4}));
  EXPECT_EQ(Words(f.base[3].u, f.base[3].u + 2), fw({1, 2}));
}

namespace {

// What a native sees of the entry frame when the program calls it.
struct Snapshot {
  GlvmMachine* m = nullptr;
  // One stack slot as it was during the call: its heap block, or null for an inline value, the
  // reference count, and the first word of the block, or 0 without one. The pointer serves for
  // comparison between slots and calls, not for reading later.
  struct Slot {
    const std::uint8_t* heap;
    int count;
    std::uint32_t first;
  };
  // One entry per native call, in call order, each listing the entry frame from local 0 up to the
  // top of the stack.
  std::vector<std::vector<Slot>> calls;
  // When set, the native writes this word into its first argument.
  bool writeArgument = false;
  std::uint32_t word = 0;
};

// The write comes before the recording, so a snapshot already shows its effect in every slot that
// shares the block. A call without arguments skips the write, even when writeArgument is set.
void snapshot(GlvmNativeCall* call) {
  auto* s = static_cast<Snapshot*>(call->user);
  if (s->writeArgument && call->arguments && call->arguments->heap) std::memcpy(call->arguments->heap, &s->word, 4);
  const GlvmFrame& f = s->m->frames[0];
  std::vector<Snapshot::Slot> slots;
  // Runs up to and including f.top, which is the index of the last used slot.
  for (int k = 0; k <= f.top; ++k) {
    const GlvmValue& v = f.base[k];
    std::uint32_t first = 0;
    if (v.heap) std::memcpy(&first, v.heap, 4);
    slots.push_back({v.heap, glvmValueRefCount(&v), first});
  }
  s->calls.push_back(slots);
}

// Struct type 0 (8 bytes); locals 0 and 1 of that type, local 0 holding
// (11, 22); function 1 snapshots (no parameters), function 2 snapshots
// and writes into its one argument, function 3 returns a fresh struct.
struct HeapRun {
  ProgramBuilder b;
  Snapshot snap;
  glvmtest::Loaded loaded;
  Host h;
  // Declared after h, so it is destroyed before the host it was set up with.
  MachinePtr m;
  // Result of glvmRun; -1 until run() has been called.
  int code = -1;
  explicit HeapRun(const std::function<void(Assembler&)>& body) {
    const int t = b.addStruct(8, {});
    Var s0;
    s0.type = std::int16_t(t);
    s0.initial = glvmtest::ints({11, 22});
    Var s1;
    s1.type = std::int16_t(t);
    Assembler a;
    body(a);
    // Added here, so a body lists just the instructions under test. Stopping with HALT also covers
    // bodies that leave values on the stack.
    a.op(glvmop::HALT);
    b.addFunction(0, {s0, s1}, a.bytes());
    // The entry function is number 0, so these three become 1, 2 and 3 in the CALL operands of the
    // bodies.
    b.addNative(0, 0, -1);
    b.addNative(1, 0, -1);
    b.addNative(0, 0, std::int16_t(t));
    loaded = b.load();
    EXPECT_EQ(loaded.code, 0);
    m = machineFor(h);
    // A borrowed pointer that lets the native inspect the machine's frames; it must be set before
    // the run.
    snap.m = m.get();
  }
  void run() {
    GlvmNativeEntry e{snapshot, &snap};
    GlvmNativeEntry* entries[] = {&e};
    GlvmStartupInfo s = startup(&h);
    s.natives = {entries, 1, nullptr};
    code = glvmRun(m.get(), loaded.program(), &s);
  }
};

}  // namespace

TEST(GlvmStack, LoadSharesAHeapLocalSoWritesReachIt) {
  using namespace glvmop;
  // Function 2 writes through the loaded slot, the slot is released, and function 1 then records
  // what the local holds.
  HeapRun r([](Assembler& a) { a.op(LOAD_LOCAL, {0}).op(CALL, {2}).op(POP_RELEASE).op(CALL, {1}); });
  r.snap.writeArgument = true;
  r.snap.word = 99;
  r.run();
  ASSERT_EQ(r.snap.calls.size(), 2u);
  const auto& during = r.snap.calls[0];
  // Two locals and the loaded argument, which is still in the entry frame while the native runs.
  ASSERT_EQ(during.size(), 3u);
  EXPECT_EQ(during[2].heap, during[0].heap);
  // One reference from the local and one from the loaded slot. Once POP_RELEASE gives the second
  // back, the later snapshot shows 1.
  EXPECT_EQ(during[0].count, 2);
  const auto& after = r.snap.calls[1];
  EXPECT_EQ(after[0].first, 99u);  // the local changed
  EXPECT_EQ(after[0].count, 1);
}

TEST(GlvmStack, StoreMovesAnUnsharedValueAndCopiesASharedOne) {
  using namespace glvmop;
  {
    // A native's fresh struct (count 1) is moved into local 1.
    HeapRun r([](Assembler& a) { a.op(PUSH_EMPTY).op(CALL, {3}).op(STORE_LOCAL, {1}).op(CALL, {1}); });
    r.run();
    ASSERT_EQ(r.snap.calls.size(), 2u);
    const auto& fresh = r.snap.calls[0][2];
    EXPECT_EQ(fresh.count, 1);
    const auto& stored = r.snap.calls[1];
    ASSERT_EQ(stored.size(), 2u);
    // The same address before and after the store shows that the block changed owner without being
    // copied.
    EXPECT_EQ(stored[1].heap, fresh.heap);
    EXPECT_EQ(stored[1].count, 1);
  }
  {
    // local 1 = local 0: a private copy; a later write to local 0 is not seen.
    HeapRun r([](Assembler& a) {
      // Loading raises the count of local 0's block to 2, so the store may not take it over and
      // has to copy. Without the copy, the 5 written through local 0 afterwards would show up in
      // local 1 as well.
      a.op(LOAD_LOCAL, {0}).op(STORE_LOCAL, {1});
      a.op(LOAD_LOCAL, {0}).op(CALL, {2}).op(POP_RELEASE).op(CALL, {1});
    });
    r.snap.writeArgument = true;
    r.snap.word = 5;
    r.run();
    // The last call is the one to function 1, made after the write and the release.
    const auto& s = r.snap.calls.back();
    EXPECT_NE(s[1].heap, s[0].heap);
    EXPECT_EQ(s[0].first, 5u);
    EXPECT_EQ(s[1].first, 11u);
    EXPECT_EQ(s[0].count, 1);
    EXPECT_EQ(s[1].count, 1);
  }
  {
    // Assigning a local to itself keeps its block and contents.
    HeapRun r([](Assembler& a) { a.op(CALL, {1}).op(LOAD_LOCAL, {0}).op(STORE_LOCAL, {0}).op(CALL, {1}); });
    r.run();
    EXPECT_EQ(r.snap.calls[1][0].heap, r.snap.calls[0][0].heap);
    EXPECT_EQ(r.snap.calls[1][0].count, 1);
    EXPECT_EQ(r.snap.calls[1][0].first, 11u);
  }
  {
    // STORE_LOCAL_KEEP of an unshared value: local and top share it.
    HeapRun r([](Assembler& a) { a.op(PUSH_EMPTY).op(CALL, {3}).op(STORE_LOCAL_KEEP, {1}).op(CALL, {1}); });
    r.run();
    ASSERT_EQ(r.snap.calls.size(), 2u);
    const auto& s = r.snap.calls[1];
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[1].heap, s[2].heap);
    // The kept stack slot and the local hold one reference each.
    EXPECT_EQ(s[1].count, 2);
  }
}

TEST(GlvmStack, DupOfAHeapValueOwnsAReference) {
  using namespace glvmop;
  HeapRun r([](Assembler& a) {
    // Snapshots are taken after the load, after the DUP and after both releases, so the count of
    // local 0's block goes 2, 3, 1.
    a.op(LOAD_LOCAL, {0}).op(CALL, {1}).op(DUP).op(CALL, {1}).op(POP_RELEASE).op(POP_RELEASE).op(CALL, {1});
  });
  r.run();
  ASSERT_EQ(r.snap.calls.size(), 3u);
  EXPECT_EQ(r.snap.calls[0][0].count, 2);
  EXPECT_EQ(r.snap.calls[1][0].count, 3);
  // Slot 3 is the duplicate: it points at the same block and no contents were copied.
  EXPECT_EQ(r.snap.calls[1][3].heap, r.snap.calls[1][0].heap);
  EXPECT_EQ(r.snap.calls[2][0].count, 1);
}

TEST(GlvmStack, AStopBetweenDupAndPopLeavesTheVariablesBlocksAlive) {
  // The run stops with copies of a global's and a local's blocks on the
  // stack; the end of the run releases them, and the global's block stays
  // whole for the next run (the sanitizer builds see a use after free).
  using namespace glvmop;
  ProgramBuilder b;
  const int t = b.addStruct(8, {});
  Var g;
  g.type = std::int16_t(t);
  g.initial = glvmtest::ints({3, 4});
  b.addGlobal(g);
  Var l = g;
  Assembler a;
  // At DISCARD three copies are left on the stack: two of the global's block, and one of the
  // local's, since STORE_LOCAL consumed the other.
  a.op(LOAD_GLOBAL, {0}).op(DUP).op(LOAD_LOCAL, {0}).op(DUP).op(STORE_LOCAL, {0}).op(DISCARD);
  b.addFunction(0, {l}, a.bytes());
  glvmtest::Loaded loaded = b.load();
  Host h;
  MachinePtr m = machineFor(h);
  GlvmStartupInfo s = startup(&h);
  // The same machine and program are used again, so a reference lost or left over in one run
  // carries into the next.
  for (int run = 0; run < 3; ++run) {
    EXPECT_EQ(glvmRun(m.get(), loaded.program(), &s), glvmerr::Discarded);
    // A count of 1 leaves a single owner, so the references added by loading and DUP have been
    // given back.
    EXPECT_EQ(glvmValueRefCount(&m->stack[0]), 1);
    std::int32_t second;
    // Reads the second word of the block, which started as 4, to check the contents as well as the
    // count.
    std::memcpy(&second, m->stack[0].heap + 4, 4);
    EXPECT_EQ(second, 4);
  }
}

TEST(GlvmStack, MakeUniqueCopiesOnlyWhenShared) {
  using namespace glvmop;
  {
    HeapRun r([](Assembler& a) { a.op(LOAD_LOCAL, {0}).op(MAKE_UNIQUE).op(CALL, {1}); });
    r.run();
    const auto& s = r.snap.calls[0];
    // The loaded slot shared local 0's block, so it receives a copy with the same contents, and
    // the local is left as sole owner of the original.
    EXPECT_NE(s[2].heap, s[0].heap);
    EXPECT_EQ(s[2].count, 1);
    EXPECT_EQ(s[2].first, 11u);
    EXPECT_EQ(s[0].count, 1);
  }
  {
    // Call 0 is the one that creates the struct; calls 1 and 2 surround MAKE_UNIQUE. With a count
    // of 1 the address must not change.
    HeapRun r([](Assembler& a) { a.op(PUSH_EMPTY).op(CALL, {3}).op(CALL, {1}).op(MAKE_UNIQUE).op(CALL, {1}); });
    r.run();
    ASSERT_EQ(r.snap.calls.size(), 3u);
    EXPECT_EQ(r.snap.calls[2][2].heap, r.snap.calls[1][2].heap);
    EXPECT_EQ(r.snap.calls[2][2].count, 1);
  }
  {
    // An empty slot has no block to make unique, and the run ends with NoMemory.
    HeapRun r([](Assembler& a) { a.op(PUSH_EMPTY).op(MAKE_UNIQUE); });
    r.run();
    EXPECT_EQ(r.code, glvmerr::NoMemory);
  }
}

TEST(GlvmStack, StoreGlobalMarksOnlyInlineOutputsWithinTheTable) {
  using namespace glvmop;
  ProgramBuilder b;
  const int t = b.addStruct(4, {});
  // With a table of two, indices 0 and 1 lie inside, -1 is below it and 2 is the first one past
  // its end.
  const std::int16_t indices[] = {0, -1, 2, 1};
  for (std::int16_t i : indices) {
    Var g;
    g.outputIndex = i;
    b.addGlobal(g);
  }
  Var heap;
  heap.type = std::int16_t(t);
  // This index is inside the table, so the struct type is what keeps the store to global 4 from
  // marking an output.
  heap.outputIndex = 1;
  b.addGlobal(heap);
  b.outputTableSize(2);
  Assembler a;
  for (int g = 0; g < 4; ++g) a.op(PUSH_FONE).op(STORE_GLOBAL, {g});
  a.op(LOAD_GLOBAL, {4}).op(STORE_GLOBAL, {4}).op(RETURN);
  b.addFunction(0, {}, a.bytes());
  glvmtest::Loaded l = b.load();
  Host h;
  h.withWriteBack();
  MachinePtr m = machineFor(h);
  GlvmStartupInfo s = startup(&h);
  ASSERT_EQ(glvmRun(m.get(), l.program(), &s), 0);
  // Globals 0 (index 0) and 3 (index 1) only: -1 and 2 are outside.
  EXPECT_EQ(h.writeBacks, (std::vector<int>{1, 0}));
}

TEST(GlvmStack, The2001stPushOverflowsAndWritesNothing) {
  using namespace glvmop;
  ProgramBuilder b;
  Assembler a;
  auto loop = a.label();
  // The loop has no exit of its own; running out of stack is what ends it.
  a.bind(loop).op(PUSH_INT_7).jump(JUMP, loop);
  b.addFunction(0, {}, a.bytes());
  glvmtest::Loaded l = b.load();
  Host h;
  MachinePtr m = machineFor(h);
  GlvmStartupInfo s = startup(&h);
  EXPECT_EQ(glvmRun(m.get(), l.program(), &s), glvmerr::StackOverflow);
  // The stack has 2000 slots, so index 1999 is the last valid one and the refused push must leave
  // top there.
  EXPECT_EQ(m->frames[0].top, 1999);
  for (int k : {0, 1000, 1999}) EXPECT_EQ(m->stack[k].i[0], 7);

  // DUP on a full stack leaves the top slot as it was.
  ProgramBuilder b2;
  Assembler a2;
  // Fills slots 0 to 1998; the 5 then takes the last slot, so DUP is the push that no longer fits.
  for (int i = 0; i < 1999; ++i) a2.op(PUSH_INT_1);
  a2.op(PUSH_INT_5).op(DUP).op(HALT);
  b2.addFunction(0, {}, a2.bytes());
  glvmtest::Loaded l2 = b2.load();
  // Runs on the machine that has just overflowed, so this also shows that a new run starts from a
  // clean stack.
  EXPECT_EQ(glvmRun(m.get(), l2.program(), &s), glvmerr::StackOverflow);
  EXPECT_EQ(m->frames[0].top, 1999);
  EXPECT_EQ(m->stack[1999].i[0], 5);
}

TEST(GlvmStack, VariableIndicesOutsideTheFunctionOrProgramAreRefused) {
  using namespace glvmop;
  // The program has one global and one local, so index 1 is the first one out of range. The POP,
  // POP_N and SWAP cases ask for more operands than were pushed and would otherwise reach into the
  // local's slot.
  for (const auto& code : {Assembler().op(LOAD_LOCAL, {1}), Assembler().op(LOAD_GLOBAL, {1}),
                           Assembler().op(PUSH_INT_1).op(STORE_LOCAL, {1}), Assembler().op(POP),
                           Assembler().op(PUSH_INT_1).op(POP_N, {2}), Assembler().op(SWAP)}) {
    ProgramBuilder b;
    b.addGlobal(Var{});
    // The list elements are const, so HALT is appended to a copy.
    b.addFunction(0, {Var{}}, Assembler(code).op(HALT).bytes());
    glvmtest::Loaded l = b.load();
    Host h;
    MachinePtr m = machineFor(h);
    GlvmStartupInfo s = startup(&h);
    const int rc = glvmRun(m.get(), l.program(), &s);
    // Either code counts as a refusal; the test does not fix which of the two a case reports.
    EXPECT_TRUE(rc == glvmerr::InvalidFunction || rc == glvmerr::ExecutionError) << rc;
  }
}
