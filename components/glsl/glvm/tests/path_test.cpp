// Element paths: path stores in both step forms into locals and globals,
// and the instructions that read components, columns, members and
// elements through the index stack.
#include "globals.h"

using namespace glvmfix;

namespace {

using namespace KUtils::glvmop;

// Struct 0 {float a; vec3 b;} (16 bytes), struct 1 {S inner; float c[2];}
// (24 bytes).
void addStructs(ProgramBuilder& b) {
  // Struct types are named by their position in the table, so varOf(0) means the struct added
  // first. Call this before any other struct is added, or the type numbers used in the cases
  // shift.
  Var a = varOf(glvmtype::Float), bv = varOf(glvmtype::Vec3);
  bv.memberOffset = 4;
  b.addStruct(16, {a, bv});
  Var inner = varOf(0), c = varOf(glvmtype::Float, {}, 2);
  c.memberOffset = 16;
  b.addStruct(24, {inner, c});
}

// Word i holds i + 1, so each word is distinct and nonzero, and a result tells which word it came
// from.
Bytes countingFloats(int n) {
  Bytes out(std::size_t(n) * 4);
  for (int i = 0; i < n; ++i) {
    const float f = float(i + 1);
    std::memcpy(out.data() + 4 * i, &f, 4);
  }
  return out;
}

// One store and its effect. Steps run from the outside in: {1, 2} on a matrix is column 1, then
// row 2. An empty list of changes means the store must leave the target alone without stopping the
// run.
struct StoreCase {
  const char* what;
  std::int16_t type;
  std::uint32_t arrayCount;
  int words;  // of the target
  std::vector<std::int64_t> steps;
  Words value;
  std::vector<std::pair<int, float>> changed;  // word, new value; the rest keep 1, 2, 3, ...
};

// Code forms carry the steps in the instruction itself; stacked forms take them from the value
// stack as integers.
enum class Form { LocalCode, LocalStacked, GlobalCode, GlobalStacked };

// Local 0 holds the value's words, local 1 (or global 0) is the target;
// the store is followed by PUSH_INT_5 so that a store that misreads its
// steps shows in what runs next.
void runStore(const StoreCase& c, Form form) {
  const bool local = form == Form::LocalCode || form == Form::LocalStacked;
  const bool stacked = form == Form::LocalStacked || form == Form::GlobalStacked;
  GlobalsRun r;
  addStructs(r.b);
  // The value is padded to the 64 bytes of a mat4 local, so one LOAD_LOCAL can supply a store
  // value of any width up to 16 words.
  Bytes value(64, 0);
  std::memcpy(value.data(), c.value.data(), c.value.size() * 4);
  r.locals.push_back(varOf(glvmtype::Mat4, value));
  Var target = varOf(c.type, countingFloats(c.words), c.arrayCount);
  target.byteSize = std::uint32_t(c.words * 4);
  if (local)
    r.locals.push_back(target);
  else
    r.b.addGlobal(target);
  const int k = local ? 1 : 0;
  const int n = int(c.steps.size());
  r.run([&](Assembler& a) {
    a.op(LOAD_LOCAL, {0});
    if (stacked) {
      // Steps are pushed last to first, which leaves the first step on top and the value to store
      // beneath them all.
      for (int i = n - 1; i >= 0; --i) a.pushInt(std::int32_t(c.steps[i]));
      a.op(local ? STORE_LOCAL_PATH : STORE_GLOBAL_PATH, {k, n});
    } else {
      a.op(local ? STORE_LOCAL_CPATH : STORE_GLOBAL_CPATH, {k, n}, c.steps);
    }
    a.op(PUSH_INT_5);
  });
  ASSERT_EQ(r.code, glvmerr::Halted);
  // The store has to consume the value and any stacked steps, also when it writes nothing. Only
  // the 5 pushed afterwards may be left.
  EXPECT_EQ(r.height(), 1);
  EXPECT_EQ(r.top().i[0], 5);
  // A local is read straight from its frame slot, which works only for types whose words are held
  // in the slot. A global is read through the fixture.
  Words got(c.words);
  if (local)
    std::memcpy(got.data(), r.frame().base[1].u, std::size_t(c.words) * 4);
  else
    got = r.words(0, std::size_t(c.words));
  // Every word is compared, not just the changed ones, so a store that also touches a neighbour
  // fails here. The comparison is on bits, not on float equality.
  for (int i = 0; i < c.words; ++i) {
    float expected = float(i + 1);
    for (const auto& ch : c.changed)
      if (ch.first == i) expected = ch.second;
    EXPECT_EQ(got[i], bits(expected)) << "word " << i;
  }
}

}  // namespace

TEST(GlvmPaths, PathStoresWriteWhereTheirStepsLead) {
  // Matrices are packed by column: m[1][2] of a mat3 is word 1 * 3 + 2 = 5. A selector names its
  // components in the order the value's words go: m[1].zy of a mat4 starts at word 4 and puts 7 in
  // word 6 and 8 in word 5. An index after a selector counts within the selection, so v.yx[0] is
  // y, word 1.
  const StoreCase inlineCases[] = {
      {"v.zx = w", glvmtype::Vec3, 0, 3, {selector({2, 0})}, fw({7, 8}), {{2, 7}, {0, 8}}},
      {"v.yx[0] = f", glvmtype::Vec3, 0, 3, {selector({1, 0}), 0}, fw({9}), {{1, 9}}},
      {"v.y = f", glvmtype::Vec4, 0, 4, {1}, fw({9}), {{1, 9}}},
      {"m[1][2] = f: column 1, row 2", glvmtype::Mat3, 0, 9, {1, 2}, fw({99}), {{5, 99}}},
      {"m[2] = a column", glvmtype::Mat3, 0, 9, {2}, fw({7, 8, 9}), {{6, 7}, {7, 8}, {8, 9}}},
      {"m[1].zy = w keeps the selector across the column",
       glvmtype::Mat4,
       0,
       16,
       {1, selector({2, 1})},
       fw({7, 8}),
       {{6, 7}, {5, 8}}},
      {"m[0] of a mat2", glvmtype::Mat2, 0, 4, {0}, fw({7, 8}), {{0, 7}, {1, 8}}},
      {"a scalar step selects nothing", glvmtype::Float, 0, 1, {3}, fw({7}), {}},
      {"no steps store nothing", glvmtype::Vec3, 0, 3, {}, fw({7, 7, 7}), {}},
  };
  for (const StoreCase& c : inlineCases)
    for (Form f : {Form::LocalCode, Form::LocalStacked, Form::GlobalCode, Form::GlobalStacked}) {
      SCOPED_TRACE(testing::Message() << c.what << " form " << int(f));
      runStore(c, f);
    }
  // Offsets add up along the path: a[1].z of a vec4 array is 1 * 4 + 2 = word 6. In struct 0, b
  // starts at word 1, so s.b.zx writes words 3 and 1. In struct 1, c starts at word 4, so o.c[1]
  // is word 5. An index or member out of range drops the store quietly, unlike the reading
  // instructions below, which stop the run.
  const StoreCase heapCases[] = {
      {"a[2] = x writes the last element", glvmtype::Float, 3, 3, {2}, fw({9}), {{2, 9}}},
      {"a[3] = x writes nothing", glvmtype::Float, 3, 3, {3}, fw({9}), {}},
      {"a[1].z = f", glvmtype::Vec4, 2, 8, {1, 2}, fw({9}), {{6, 9}}},
      {"a[1].xw = w", glvmtype::Vec4, 2, 8, {1, selector({0, 3})}, fw({7, 8}), {{4, 7}, {7, 8}}},
      {"s.b.y = f", 0, 0, 4, {1, 1}, fw({9}), {{2, 9}}},
      {"s.b = v", 0, 0, 4, {1}, fw({7, 8, 9}), {{1, 7}, {2, 8}, {3, 9}}},
      {"s.b.zx = w", 0, 0, 4, {1, selector({2, 0})}, fw({7, 8}), {{3, 7}, {1, 8}}},
      {"o.c[1] = f", 1, 0, 6, {1, 1}, fw({9}), {{5, 9}}},
      {"o.c[2] = f writes nothing", 1, 0, 6, {1, 2}, fw({9}), {}},
      {"o.inner.b.z = f", 1, 0, 6, {0, 1, 2}, fw({9}), {{3, 9}}},
      {"a member past the struct writes nothing", 0, 0, 4, {2}, fw({9}), {}},
  };
  // Arrays and structs are tried as globals only, since the local branch of runStore compares
  // words held in the slot itself.
  for (const StoreCase& c : heapCases)
    for (Form f : {Form::GlobalCode, Form::GlobalStacked}) {
      SCOPED_TRACE(testing::Message() << c.what << " form " << int(f));
      runStore(c, f);
    }
}

TEST(GlvmPaths, GlobalPathStoresMarkWrittenOutputsAndReleaseTheValue) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> steps;
    // The output indices the host is expected to be given back, in order. One entry means a single
    // write-back, even for a store of several components.
    std::vector<int> writeBacks;
  } cases[] = {
      {"a component store marks the output", {2}, {0}},
      {"a selector store marks it", {selector({1, 0})}, {0}},
      {"a path of no steps stores nothing and marks nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool stacked : {false, true}) {
      GlobalsRun r;
      Var out = varOf(glvmtype::Vec4);
      out.outputIndex = 0;
      r.b.addGlobal(out);
      r.b.outputTableSize(1);
      r.h.withWriteBack();
      const int n = int(c.steps.size());
      Assembler a;
      a.op(PUSH_VEC4_ONE);
      if (stacked) {
        for (int i = n - 1; i >= 0; --i) a.pushInt(std::int32_t(c.steps[i]));
        a.op(STORE_GLOBAL_PATH, {0, n});
      } else {
        a.op(STORE_GLOBAL_CPATH, {0, n}, c.steps);
      }
      // The function ends with RETURN instead of a halt, so the run finishes with code 0 before
      // the write-backs are looked at.
      a.op(RETURN);
      r.b.addFunction(0, {}, a.bytes());
      glvmtest::Loaded l = r.b.load();
      MachinePtr m = machineFor(r.h);
      GlvmStartupInfo s = startup(&r.h);
      ASSERT_EQ(glvmRun(m.get(), l.program(), &s), 0);
      EXPECT_EQ(r.h.writeBacks, c.writeBacks);
    }
  }
  // o.inner = s: the struct's bytes go into o and the loaded value's
  // reference goes with its slot (s's block is not kept shared).
  for (bool stacked : {false, true}) {
    GlobalsRun r;
    addStructs(r.b);
    r.b.addGlobal(varOf(1, countingFloats(6)));
    r.b.addGlobal(varOf(0, glvmtest::floats({10, 11, 12, 13})));
    r.run([&](Assembler& a) {
      // Step 0 on struct 1 selects inner, which takes all 16 bytes of s: words 0 to 3 become 10 to
      // 13, and c in words 4 and 5 keeps 5 and 6.
      a.op(LOAD_GLOBAL, {1});
      if (stacked)
        a.op(PUSH_INT_0).op(STORE_GLOBAL_PATH, {0, 1});
      else
        a.op(STORE_GLOBAL_CPATH, {0, 1}, {0});
    });
    ASSERT_EQ(r.code, glvmerr::Halted);
    EXPECT_EQ(r.words(0, 6), fw({10, 11, 12, 13, 5, 6}));
    // The one reference left is the global's own. A store that dropped its operand without
    // releasing it would leave the count higher.
    EXPECT_EQ(glvmValueRefCount(&r.global(1)), 1);
  }
}

TEST(GlvmPaths, AnAbandonedCodePathStillSkipsItsSteps) {
  GlobalsRun r;
  r.b.addGlobal(varOf(glvmtype::Float, countingFloats(3), 3));
  // Step 7 is already outside the three elements, so the path ends there with two steps unread. If
  // they were not skipped, their bytes would be run as instructions and the 8 would not be the
  // only value left.
  r.run([](Assembler& a) { a.pushFloat(9).op(STORE_GLOBAL_CPATH, {0, 3}, {7, 0, 0}).op(PUSH_INT_8); });
  ASSERT_EQ(r.code, glvmerr::Halted);
  EXPECT_EQ(r.height(), 1);
  EXPECT_EQ(r.top().i[0], 8);
  EXPECT_EQ(r.words(0, 3), fw({1, 2, 3}));
}

TEST(GlvmPaths, CodeStepsPastTheFunctionStopTheRun) {
  GlobalsRun r;
  r.b.addGlobal(varOf(glvmtype::Vec4));
  ProgramBuilder& b = r.b;
  Assembler a;
  // The bytes after this go in raw because op() refuses a tail that does not match its count. Five
  // steps need ten bytes and only two follow, so reading on would leave the function's code.
  a.op(PUSH_FONE);
  // Five steps announced, one given.
  a.raw({STORE_GLOBAL_CPATH, 0, 0, 5, 0, 1, 0});
  b.addFunction(0, {}, a.bytes());
  glvmtest::Loaded l = b.load();
  MachinePtr m = machineFor(r.h);
  GlvmStartupInfo s = startup(&r.h);
  // The step that is present would be valid for a vec4, so the error comes from the announced
  // count running past the end.
  EXPECT_EQ(glvmRun(m.get(), l.program(), &s), glvmerr::InvalidFunction);
  EXPECT_EQ(m->state, GlvmIdle);
}

TEST(GlvmPaths, ReadingInstructionsTakeTheIndexStack) {
  struct Case {
    const char* what;
    std::function<void(Assembler&)> body;
    // In this table 18 is the code of a body that ran to its end, and 12 that of a component or
    // column read whose index is missing or out of range.
    int code;
    Words top;
    // -1 means the index stack is empty. A successful read pops its index, while a refused one
    // leaves it in place, hence 0 in those cases.
    int indexTop;  // afterwards
  };
  // Local 0 is a mat4 counting from 1, but each instruction goes by its own width operand.
  // COLUMN_AT with width 3 treats the words as packed columns of three, so column 2 starts at word
  // 6 and gives 7, 8, 9. Refused reads leave the loaded operand as it was.
  const Case cases[] = {
      {"SWIZZLE_A .wzx",
       [](Assembler& a) {
         // The last operand packs two bits per component, lowest first: 3 | 2 << 2 | 0 << 4 is 11,
         // giving w, z, x. The operand before it is the number of components.
         a.op(LOAD_LOCAL, {0}).op(SWIZZLE_A, {0, 3, 3 | 2 << 2 | 0 << 4});
       },
       18, fw({4, 3, 1}), -1},
      {"SWIZZLE_B .yy",
       [](Assembler& a) {
         a.op(LOAD_LOCAL, {0}).op(SWIZZLE_B, {9, 2, 1 | 1 << 2});
       },
       18, fw({2, 2}), -1},
      {"SWIZZLE_C .x",
       [](Assembler& a) {
         a.op(LOAD_LOCAL, {0}).op(SWIZZLE_C, {0, 1, 0});
       },
       18, fw({1}), -1},
      {"COMPONENT_AT_A at a pushed index",
       [](Assembler& a) { a.op(LOAD_LOCAL, {0}).op(PUSH_INT_2).op(PUSH_INDEX).op(COMPONENT_AT_A, {3}); }, 18, fw({3}),
       -1},
      {"COMPONENT_AT_B at PUSH_INDEX_U8",
       [](Assembler& a) { a.op(LOAD_LOCAL, {0}).op(PUSH_INDEX_U8, {3}).op(COMPONENT_AT_B, {4}); }, 18, fw({4}), -1},
      {"COMPONENT_AT_C takes the top index",
       [](Assembler& a) {
         // Index 1 was pushed last, so it picks the second component, 2. Index 0 stays behind and
         // the stack's top ends at 0.
         a.op(LOAD_LOCAL, {0}).op(PUSH_INDEX_U8, {0}).op(PUSH_INDEX_U8, {1}).op(COMPONENT_AT_C, {4});
       },
       18, fw({2}), 0},
      {"COMPONENT_AT_A with an empty index stack", [](Assembler& a) { a.op(LOAD_LOCAL, {0}).op(COMPONENT_AT_A, {3}); },
       12, fw({1}), -1},
      {"COMPONENT_AT_A past n keeps the index",
       [](Assembler& a) { a.op(LOAD_LOCAL, {0}).op(PUSH_INDEX_U8, {3}).op(COMPONENT_AT_A, {3}); }, 12, fw({1}), 0},
      {"a negative index",
       [](Assembler& a) { a.op(LOAD_LOCAL, {0}).pushInt(-1).op(PUSH_INDEX).op(COMPONENT_AT_A, {3}); }, 12, fw({1}), 0},
      {"COLUMN_AT 2 of a mat3", [](Assembler& a) { a.op(LOAD_LOCAL, {0}).op(PUSH_INDEX_U8, {2}).op(COLUMN_AT, {3}); },
       18, fw({7, 8, 9}), -1},
      {"COLUMN_AT 0 leaves the first column",
       [](Assembler& a) { a.op(LOAD_LOCAL, {0}).op(PUSH_INDEX_U8, {0}).op(COLUMN_AT, {4}); }, 18, fw({1, 2, 3, 4}), -1},
      {"COLUMN_AT 3 of a mat3", [](Assembler& a) { a.op(LOAD_LOCAL, {0}).op(PUSH_INDEX_U8, {3}).op(COLUMN_AT, {3}); },
       12, fw({1, 2, 3}), 0},
      {"LOAD_LOCAL_COMPONENT 2 of 3",
       [](Assembler& a) {
         // The operands are the width, the component and the local, in that order. Component 2 of
         // width 3 is the last one allowed; 3 is refused although the mat4 behind it has more
         // words.
         a.op(LOAD_LOCAL_COMPONENT, {3, 2, 0});
       },
       18, fw({3}), -1},
      {"LOAD_LOCAL_COMPONENT 3 of 3",
       [](Assembler& a) {
         a.op(LOAD_LOCAL_COMPONENT, {3, 3, 0});
       },
       12,
       {},
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlobalsRun r;
    r.locals.push_back(varOf(glvmtype::Mat4, countingFloats(16)));
    r.run(c.body);
    EXPECT_EQ(r.code, c.code);
    // An empty list means the top is not checked, as where a refused load leaves nothing to look
    // at. Otherwise only the listed words count; those beyond the result's width may hold
    // anything.
    if (!c.top.empty()) {
      EXPECT_EQ(firstWords(Words(r.top().u, r.top().u + 16), c.top.size()), c.top);
    }
    EXPECT_EQ(r.m->indexTop, c.indexTop);
  }
}

TEST(GlvmPaths, TheIndexStackHolds256Entries) {
  for (bool fromTop : {false, true}) {
    GlobalsRun r;
    r.run([&](Assembler& a) {
      // This fills the stack exactly: entries 0 to 255 each hold their own position. The push that
      // follows is the 257th and must be refused.
      for (int i = 0; i < 256; ++i) a.op(PUSH_INDEX_U8, {i & 255});
      if (fromTop)
        a.op(PUSH_INT_7).op(PUSH_INDEX);
      else
        a.op(PUSH_INDEX_U8, {7});
    });
    EXPECT_EQ(r.code, glvmerr::IndexStackOverflow);
    EXPECT_EQ(r.m->indexTop, 255);
    // The last entry still being 255, not 7, shows that the refused push did not overwrite it.
    EXPECT_EQ(r.m->indexStack[255], 255);
    // PUSH_INDEX leaves its operand when it overflows.
    EXPECT_EQ(r.height(), fromTop ? 1 : 0);
  }
}

TEST(GlvmPaths, ElementsAndMembersAreReadFromTheBlock) {
  struct Case {
    const char* what;
    std::function<void(Assembler&)> body;
    int code;
    // Expected first words of the result; left empty where the run stops and the top is of no
    // interest.
    Words top;
  };
  // Global 0: vec4[3] counting from 1; global 1: struct 1 counting from 1;
  // global 2: struct 0[2] counting from 1.
  const Case cases[] = {
      {"ELEMENT_AT 2 of vec4[3]",
       [](Assembler& a) { a.op(LOAD_GLOBAL, {0}).op(PUSH_INDEX_U8, {2}).op(ELEMENT_AT, {glvmtype::Vec4}); }, 18,
       fw({9, 10, 11, 12})},
      {"ELEMENT_AT 3 of vec4[3]",
       [](Assembler& a) { a.op(LOAD_GLOBAL, {0}).op(PUSH_INDEX_U8, {3}).op(ELEMENT_AT, {glvmtype::Vec4}); },
       12,
       {}},
      {"ELEMENT_AT with no index",
       [](Assembler& a) { a.op(LOAD_GLOBAL, {0}).op(ELEMENT_AT, {glvmtype::Vec4}); },
       12,
       {}},
      {"ELEMENT_AT of an empty reference",
       [](Assembler& a) { a.op(PUSH_EMPTY).op(PUSH_INDEX_U8, {0}).op(ELEMENT_AT, {glvmtype::Vec4}); },
       12,
       {}},
      {"ELEMENT_AT of a type without size",
       [](Assembler& a) { a.op(LOAD_GLOBAL, {0}).op(PUSH_INDEX_U8, {0}).op(ELEMENT_AT, {-50}); },
       22,
       {}},
      {"ELEMENT_AT of a missing struct",
       [](Assembler& a) { a.op(LOAD_GLOBAL, {0}).op(PUSH_INDEX_U8, {0}).op(ELEMENT_AT, {7}); },
       22,
       {}},
      {"a member of a struct element",
       [](Assembler& a) {
         // Element 1 of the struct array starts at word 4 and its member b one word later, so
         // words 5 to 7 give 6, 7, 8. ELEMENT_AT names the element's type, LOAD_MEMBER the struct
         // type and then the member.
         a.op(LOAD_GLOBAL, {2}).op(PUSH_INDEX_U8, {1}).op(ELEMENT_AT, {0}).op(LOAD_MEMBER, {0, 1});
       },
       18, fw({6, 7, 8})},
      {"an inline member of a member's view",
       [](Assembler& a) {
         a.op(LOAD_GLOBAL, {1}).op(LOAD_MEMBER, {1, 0}).op(LOAD_MEMBER, {0, 0});
       },
       18, fw({1})},
      {"an array member is a view",
       [](Assembler& a) {
         // Member c starts at byte 16, which is word 4, so its element 1 is word 5 and holds 6.
         // The index must count from the start of the member's view, not from the start of the
         // block.
         a.op(LOAD_GLOBAL, {1}).op(LOAD_MEMBER, {1, 1}).op(PUSH_INDEX_U8, {1}).op(ELEMENT_AT, {glvmtype::Float});
       },
       18, fw({6})},
      {"a member through a member's view",
       [](Assembler& a) {
         a.op(LOAD_GLOBAL, {1}).op(LOAD_MEMBER, {1, 0}).op(LOAD_MEMBER, {0, 1});
       },
       18, fw({2, 3, 4})},
      {"a member of an empty reference is zero",
       [](Assembler& a) {
         // Reading a member of an empty reference succeeds with zeros, whereas ELEMENT_AT on the
         // same empty reference stops with 12.
         a.op(PUSH_EMPTY).op(LOAD_MEMBER, {0, 1});
       },
       18, fw({0, 0, 0})},
      {"a member past the struct",
       [](Assembler& a) {
         // Struct 1 has members 0 and 1 only. A bad member number gives code 2, while a struct
         // type missing from the table gives 22.
         a.op(LOAD_GLOBAL, {1}).op(LOAD_MEMBER, {1, 2});
       },
       2,
       {}},
      {"a struct type past the table",
       [](Assembler& a) {
         a.op(LOAD_GLOBAL, {1}).op(LOAD_MEMBER, {5, 0});
       },
       22,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlobalsRun r;
    addStructs(r.b);
    r.b.addGlobal(varOf(glvmtype::Vec4, countingFloats(12), 3));
    r.b.addGlobal(varOf(1, countingFloats(6)));
    r.b.addGlobal(varOf(0, countingFloats(8), 2));
    r.run(c.body);
    EXPECT_EQ(r.code, c.code);
    if (!c.top.empty()) {
      // Each checked result is a scalar or vector, so its words must have been copied into the
      // slot. A block pointer left here would mean the slot still refers to the global's block.
      EXPECT_EQ(r.top().heap, nullptr);
      EXPECT_EQ(firstWords(Words(r.top().u, r.top().u + 16), c.top.size()), c.top);
    }
    // Every reference the reads took went back: the globals hold their
    // blocks alone again once the run's slots are released.
    for (int g = 0; g < 3; ++g) EXPECT_EQ(glvmValueRefCount(&r.global(g)), 1) << g;
  }
}

TEST(GlvmPaths, InstructionsThatWriteWordsGiveUpTheBlockASlotViews) {
  // A malformed program works on a struct as if it were a vector: the
  // words must not overwrite the slot's view, or the release at the end of
  // the run would reach a header that is not there.
  struct Case {
    const char* what;
    std::function<void(Assembler&)> body;
  } cases[] = {
      {"NEG_F", [](Assembler& a) { a.op(LOAD_GLOBAL, {0}).op(NEG_F, {4}); }},
      {"ADD_F", [](Assembler& a) { a.op(LOAD_GLOBAL, {0}).op(PUSH_VEC4_ONE).op(ADD_F, {4}); }},
      {"INC_I", [](Assembler& a) { a.op(LOAD_GLOBAL, {0}).op(INC_I, {2}); }},
      {"EQ_F", [](Assembler& a) { a.op(LOAD_GLOBAL, {0}).op(PUSH_VEC4_ONE).op(EQ_F, {4}); }},
      {"SIN", [](Assembler& a) { a.op(LOAD_GLOBAL, {0}).op(SIN, {4}); }},
      {"SWIZZLE_A",
       [](Assembler& a) {
         // 0x1b is 3 | 2 << 2 | 1 << 4 | 0 << 6, the order w, z, y, x. Each output word comes from
         // a different input word, so the instruction needs its operand's words before it
         // overwrites the slot.
         a.op(LOAD_GLOBAL, {0}).op(SWIZZLE_A, {0, 4, 0x1b});
       }},
      {"MAKE_VEC4_A", [](Assembler& a) { a.op(LOAD_GLOBAL, {0}).op(MAKE_VEC4_A, {1}, {1}); }},
      {"COMPONENT_AT_A", [](Assembler& a) { a.op(LOAD_GLOBAL, {0}).op(PUSH_INDEX_U8, {1}).op(COMPONENT_AT_A, {4}); }},
      {"DFDX", [](Assembler& a) { a.op(LOAD_GLOBAL, {0}).op(DFDX, {0}); }},
      {"then stored along a path",
       [](Assembler& a) {
         // The slot is used again after the negation: its first word goes into global 1, and the
         // store then pops it. The block must have been given up by then and must not be released
         // a second time.
         a.op(LOAD_GLOBAL, {0}).op(NEG_F, {4}).op(STORE_GLOBAL_CPATH, {1, 1}, {0});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GlobalsRun r;
    addStructs(r.b);
    r.b.addGlobal(varOf(0, countingFloats(4)));
    r.b.addGlobal(varOf(glvmtype::Vec4));
    r.run(c.body);
    // Treating a struct as a vector is not an error to the machine; the body runs to its end and
    // only the bookkeeping is checked.
    EXPECT_EQ(r.code, glvmerr::Halted);
    // Exactly 1 catches both mistakes: a reference never given back would leave 2, and one given
    // back twice would take the global's own.
    EXPECT_EQ(glvmValueRefCount(&r.global(0)), 1);
    // The instructions may change only the slot. Writing through the view would show up here as
    // altered words in the global.
    EXPECT_EQ(r.words(0, 4), fw({1, 2, 3, 4}));
  }
}
