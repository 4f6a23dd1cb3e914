// Constructors and conversions: vector and matrix argument lists, struct
// and array blocks, and the bool/int/float conversions.
#include <cmath>
#include <limits>

#include "globals.h"

using namespace glvmfix;

namespace {

using namespace KUtils::glvmop;

// Gives the floats from, from + 1 and so on, as words. As no value repeats, an expected word tells
// which position of the argument it came from.
Words counting(int from, int n) {
  Words w;
  for (int i = 0; i < n; ++i) w.push_back(bits(float(from + i)));
  return w;
}

}  // namespace

// Each argument takes one stack slot, and the result is built in the slot of the first, so words
// the constructor does not write still show what that argument held.
TEST(GlvmConstructors, VectorsAndMatricesGatherTheirArguments) {
  struct Case {
    const char* what;
    int opcode;
    // How many words each argument contributes, which may be fewer than its slot holds. A matrix
    // argument is recognised by its count: 9 for a mat3, 16 for a mat4.
    std::vector<std::int64_t> counts;
    std::vector<Words> args;
    Words expected;  // the result slot's first words
  };
  const Words m4 = counting(1, 16);
  Words m2 = counting(1, 4);
  // Twelve marker words follow the four of the mat2. mat3(m2) writes the first four words and
  // leaves the others, so 50 to 54 appear in words 4 to 8 of its result.
  for (int i = 0; i < 12; ++i) m2.push_back(bits(float(50 + i)));
  // A lone count of 1 splats into a vector but fills only the diagonal of a matrix. Gathering
  // stops when the target is full: counts of 3 and 3 for a vec4 take 1, 2, 3 and then just the 4.
  // vec3(f, g) gathers two words, and the 9 in its third comes from f's slot. A smaller matrix
  // picks by column: mat2(m4) takes words 0 and 1, then 4 and 5, which hold 1, 2, 5, 6.
  const Case cases[] = {
      {"vec3(x) splats", MAKE_VEC3_A, {1}, {fw({5})}, fw({5, 5, 5})},
      {"vec2(w) keeps w's first two", MAKE_VEC2_B, {4}, {fw({1, 2, 3, 4})}, fw({1, 2, 3, 4})},
      {"vec4(v.xy, 0, 1)", MAKE_VEC4_A, {2, 1, 1}, {fw({7, 8}), fw({0}), fw({1})}, fw({7, 8, 0, 1})},
      {"vec4(a, b) stops at four", MAKE_VEC4_C, {3, 3}, {fw({1, 2, 3}), fw({4, 5, 6})}, fw({1, 2, 3, 4})},
      {"vec3(f, g) leaves the third word", MAKE_VEC3_C, {1, 1}, {fw({1, 9, 9}), fw({2})}, fw({1, 2, 9})},
      {"vec2(f, g, h) ignores h", MAKE_VEC2_A, {1, 1, 1}, {fw({1}), fw({2}), fw({3})}, fw({1, 2})},
      {"ivec3 words as they stand", MAKE_VEC3_B, {1, 2}, {iw({-1}), iw({7, 8})}, iw({-1, 7, 8})},
      {"vec4 of a zero-count argument", MAKE_VEC4_B, {0, 4}, {fw({9}), fw({1, 2, 3, 4})}, fw({1, 2, 3, 4})},
      {"mat2(2.0)", MAKE_MAT2, {1}, {fw({2})}, fw({2, 0, 0, 2})},
      {"mat4(s) zeroes the rest", MAKE_MAT4, {1}, {m4}, fw({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})},
      {"mat3(m4) takes the upper-left block", MAKE_MAT3, {16}, {m4}, fw({1, 2, 3, 5, 6, 7, 9, 10, 11})},
      {"mat2(m3) takes the upper-left block", MAKE_MAT2, {9}, {counting(1, 9)}, fw({1, 2, 4, 5})},
      {"mat2(m4)", MAKE_MAT2, {16}, {m4}, fw({1, 2, 5, 6})},
      {"mat3(m2) fills the first four", MAKE_MAT3, {4}, {m2}, fw({1, 2, 3, 4, 50, 51, 52, 53, 54})},
      {"mat2(v4) is gathered", MAKE_MAT2, {4}, {fw({1, 2, 3, 4})}, fw({1, 2, 3, 4})},
      {"mat2 of four scalars", MAKE_MAT2, {1, 1, 1, 1}, {fw({1}), fw({2}), fw({3}), fw({4})}, fw({1, 2, 3, 4})},
      {"mat3 of three columns",
       MAKE_MAT3,
       {3, 3, 3},
       {fw({1, 2, 3}), fw({4, 5, 6}), fw({7, 8, 9})},
       fw({1, 2, 3, 4, 5, 6, 7, 8, 9})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The instruction carries the number of arguments first and then one count for each of them.
    const Probe p = probe(c.args, [&](Assembler& a) { a.op(c.opcode, {std::int64_t(c.counts.size())}, c.counts); });
    EXPECT_EQ(p.code, glvmerr::Halted);
    // All argument slots collapse into one, including that of an argument whose count is 0.
    EXPECT_EQ(p.height, 1);
    EXPECT_EQ(firstWords(p.top, c.expected.size()), c.expected);
  }
  // Without arguments there is no first slot to build in, and the instruction leaves the stack as
  // it was.
  const Probe none = probe({}, [](Assembler& a) { a.op(MAKE_VEC4_A, {0}, {}); });
  EXPECT_EQ(none.code, glvmerr::Halted);
  EXPECT_EQ(none.height, 0);
  // Two arguments are announced with one on the stack, which has to end as an error before
  // anything below the stack is read.
  const Probe tooFew = probe({fw({1})}, [](Assembler& a) { a.op(MAKE_VEC2_A, {2}, {1, 1}); });
  EXPECT_EQ(tooFew.code, glvmerr::ExecutionError);
  // A count of 17 is one more than the 16 words of a mat4, the largest value these constructors
  // take.
  const Probe wide = probe({fw({1})}, [](Assembler& a) { a.op(MAKE_VEC2_A, {1}, {17}); });
  EXPECT_EQ(wide.code, glvmerr::InvalidFunction);
}

TEST(GlvmConstructors, ConversionsWorkInPlace) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 16777217 is 2^24 + 1, which a float cannot hold, and rounds to 16777216. Floats outside the
  // int range, and NaN, give the smallest int; a plain C++ cast leaves these cases undefined, so
  // the machine has to settle them itself. 2147483520 is the largest float below 2^31 and still
  // converts exactly.
  struct Case {
    const char* what;
    int opcode;
    Words in, out;
  } cases[] = {
      {"WORD_TO_BOOL_A", WORD_TO_BOOL_A, iw({0, 5, -1}), iw({0, 1, 1})},
      {"WORD_TO_BOOL_B", WORD_TO_BOOL_B, iw({7, 0, -2147483647 - 1}), iw({1, 0, 1})},
      {"FLOAT_TO_BOOL: NaN is true, -0 false", FLOAT_TO_BOOL, fw({nan, -0.0f, 0.5f}), iw({1, 0, 1})},
      {"BOOL_TO_FLOAT", BOOL_TO_FLOAT, iw({0, 3, 1}), fw({0, 1, 1})},
      {"INT_TO_FLOAT rounds to nearest", INT_TO_FLOAT, iw({-7, 16777217, 2147483647}),
       fw({-7, 16777216.0f, 2147483648.0f})},
      {"FLOAT_TO_INT truncates", FLOAT_TO_INT, fw({-2.7f, 2.9f, -0.5f}), iw({-2, 2, 0})},
      {"FLOAT_TO_INT out of range", FLOAT_TO_INT, fw({3.0e10f, nan, -3.0e10f}),
       iw({-2147483647 - 1, -2147483647 - 1, -2147483647 - 1})},
      {"FLOAT_TO_INT at the ends", FLOAT_TO_INT, fw({-2147483648.0f, 2147483520.0f, 2147483648.0f}),
       iw({-2147483647 - 1, 2147483520, -2147483647 - 1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Words in = c.in;
    in.push_back(0xabcdef01u);  // past n: untouched
    // The count comes from c.in and not from the extended copy, so the marker word lies just
    // outside the range to convert.
    const Probe p = probe({in}, [&](Assembler& a) { a.op(c.opcode, {std::int64_t(c.in.size())}); });
    EXPECT_EQ(p.code, glvmerr::Halted);
    EXPECT_EQ(p.height, 1);
    Words expected = c.out;
    expected.push_back(0xabcdef01u);
    EXPECT_EQ(firstWords(p.top, expected.size()), expected);
  }
  for (int op : {NOP_CAST_A, NOP_CAST_B}) {
    // The count of 3 must be skipped as an operand. Were it left in the stream, it would be
    // decoded as the next opcode and PUSH_INT_1 would not follow cleanly.
    const Probe p = probe({fw({1.5f, 2})}, [&](Assembler& a) { a.op(op, {3}).op(PUSH_INT_1); });
    EXPECT_EQ(p.height, 2);
    EXPECT_EQ(firstWords(p.below, 2), fw({1.5f, 2}));
  }
}

namespace {

// Struct 0 {float a; vec3 b;} (16 bytes); struct 1 {S inner; float c[2];}
// (24 bytes). Global 0: struct 0; global 1: struct 1; global 2: a struct
// 0 whose block the constructors read.
void setUp(GlobalsRun& r) {
  // The order of the calls fixes the indexes: struct 0 has to exist before struct 1 names it as a
  // member type, and tests that add a global of their own get index 3.
  Var a = varOf(glvmtype::Float), b = varOf(glvmtype::Vec3);
  b.memberOffset = 4;
  r.b.addStruct(16, {a, b});
  Var inner = varOf(0), c = varOf(glvmtype::Float, {}, 2);
  // c starts where the 16 bytes of inner end; its two floats bring the struct to 24 bytes.
  c.memberOffset = 16;
  r.b.addStruct(24, {inner, c});
  r.b.addGlobal(varOf(0));
  r.b.addGlobal(varOf(1));
  r.b.addGlobal(varOf(0, glvmtest::floats({21, 22, 23, 24})));
  r.locals.push_back(varOf(glvmtype::Vec3, glvmtest::floats({2, 3, 4})));
}

}  // namespace

TEST(GlvmConstructors, StructsAndArraysAreNewBlocks) {
  {
    GlobalsRun r;
    setUp(r);
    // The members are pushed in declaration order: the float 1, then local 0 with (2, 3, 4), which
    // makes the block (1, 2, 3, 4).
    r.run([](Assembler& a) { a.pushFloat(1).op(LOAD_LOCAL, {0}).op(MAKE_STRUCT, {0}).op(STORE_GLOBAL, {0}); });
    ASSERT_EQ(r.code, glvmerr::Halted);
    EXPECT_EQ(r.height(), 0);
    EXPECT_EQ(r.words(0, 4), fw({1, 2, 3, 4}));
    // The new block has one owner, the global: the reference the stack held is gone after the
    // store.
    EXPECT_EQ(glvmValueRefCount(&r.global(0)), 1);
  }
  {
    // A struct member moves its argument's bytes in and releases it.
    GlobalsRun r;
    setUp(r);
    r.run([](Assembler& a) {
      // Loading global 2 adds a reference to its block. The array of 5 and 6 is a fresh block that
      // becomes the second member, so 16 and 8 bytes are copied into the 24 of struct 1.
      a.op(LOAD_GLOBAL, {2}).pushFloat(5).pushFloat(6).op(MAKE_ARRAY, {glvmtype::Float, 2});
      a.op(MAKE_STRUCT, {1}).op(STORE_GLOBAL, {1});
    });
    ASSERT_EQ(r.code, glvmerr::Halted);
    EXPECT_EQ(r.height(), 0);
    EXPECT_EQ(r.words(1, 6), fw({21, 22, 23, 24, 5, 6}));
    // Back to the global's own reference, so MAKE_STRUCT has released the one that LOAD_GLOBAL
    // pushed.
    EXPECT_EQ(glvmValueRefCount(&r.global(2)), 1);
    EXPECT_EQ(glvmValueRefCount(&r.global(1)), 1);
  }
  {
    // An array of structs copies each element's block and releases it.
    GlobalsRun r;
    setUp(r);
    r.b.addGlobal(varOf(0, {}, 2));
    r.run([](Assembler& a) {
      // Element 0 is the block shared with global 2, element 1 a struct made on the spot from 7
      // and local 0. Both are copied, giving eight consecutive words.
      a.op(LOAD_GLOBAL, {2}).pushFloat(7).op(LOAD_LOCAL, {0}).op(MAKE_STRUCT, {0});
      a.op(MAKE_ARRAY, {0, 2}).op(STORE_GLOBAL, {3});
    });
    ASSERT_EQ(r.code, glvmerr::Halted);
    EXPECT_EQ(r.words(3, 8), fw({21, 22, 23, 24, 7, 2, 3, 4}));
    EXPECT_EQ(glvmValueRefCount(&r.global(2)), 1);
  }
  {
    // Members go one after another whatever offsets the member records
    // carry.
    GlobalsRun r;
    Var a = varOf(glvmtype::Float), b = varOf(glvmtype::Vec2);
    // The record puts the vec2 at byte 8, but the expected words 1, 2, 3, 4 have it at byte 4,
    // right behind the float.
    b.memberOffset = 8;
    r.b.addStruct(16, {a, b, a});
    r.b.addGlobal(varOf(0));
    r.run([](Assembler& c) {
      c.pushFloat(1).pushFloat(2).pushFloat(3).op(MAKE_VEC2_A, {2}, {1, 1}).pushFloat(4).op(MAKE_STRUCT, {0});
      c.op(STORE_GLOBAL, {0});
    });
    ASSERT_EQ(r.code, glvmerr::Halted);
    EXPECT_EQ(r.words(0, 4), fw({1, 2, 3, 4}));
  }
  {
    GlobalsRun r;
    setUp(r);
    r.b.addGlobal(varOf(glvmtype::Vec2, {}, 3));
    r.run([](Assembler& a) {
      // Each vec3 gives only the eight bytes of a vec2 element, so (2, 3, 4) contributes 2 and 3
      // and the 4 is dropped.
      a.op(LOAD_LOCAL, {0}).op(LOAD_LOCAL, {0}).op(LOAD_LOCAL, {0}).op(MAKE_ARRAY, {glvmtype::Vec2, 3});
      a.op(STORE_GLOBAL, {3});
    });
    ASSERT_EQ(r.code, glvmerr::Halted);
    EXPECT_EQ(r.words(3, 6), fw({2, 3, 2, 3, 2, 3}));
  }
}

TEST(GlvmConstructors, StructAndArrayFailures) {
  struct Case {
    const char* what;
    // Chooses between a program with two structs and one with no struct table at all; the same
    // kind of instruction fails with 22 in the first and 2 in the second.
    bool structs;
    std::function<void(Assembler&)> body;
    int code;
  } cases[] = {
      {"MAKE_STRUCT without a struct table", false, [](Assembler& a) { a.pushFloat(1).op(MAKE_STRUCT, {0}); }, 2},
      {"MAKE_STRUCT of a type the program lacks", true, [](Assembler& a) { a.pushFloat(1).op(MAKE_STRUCT, {2}); }, 22},
      {"MAKE_STRUCT of a negative type", true, [](Assembler& a) { a.pushFloat(1).op(MAKE_STRUCT, {-3}); }, 22},
      {"MAKE_ARRAY of structs without a table", false,
       [](Assembler& a) {
         a.op(PUSH_EMPTY).op(MAKE_ARRAY, {0, 1});
       },
       2},
      {"MAKE_ARRAY of a missing struct", true,
       [](Assembler& a) {
         a.op(PUSH_EMPTY).op(MAKE_ARRAY, {5, 1});
       },
       22},
      {"MAKE_ARRAY of no elements", true,
       [](Assembler& a) {
         a.op(MAKE_ARRAY, {glvmtype::Float, 0});
       },
       9},
      {"MAKE_ARRAY of a type without size", true,
       [](Assembler& a) {
         a.op(PUSH_EMPTY).op(MAKE_ARRAY, {-40, 1});
       },
       22},
      {"MAKE_ARRAY with fewer operands than elements", true,
       [](Assembler& a) {
         a.pushFloat(1).op(MAKE_ARRAY, {glvmtype::Float, 3});
       },
       24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GlobalsRun r;
    // With structs 0 and 1 defined, type 2 is the first index past the table.
    if (c.structs) {
      Var a = varOf(glvmtype::Float), b = varOf(glvmtype::Vec3);
      b.memberOffset = 4;
      r.b.addStruct(16, {a, b});
      r.b.addStruct(4, {a});
    }
    r.run(c.body);
    EXPECT_EQ(r.code, c.code);
    // A failed run also has to bring the machine back to idle.
    EXPECT_EQ(r.m->state, GlvmIdle);
  }
}

// A conversion of a view (a member array of a struct, here) converts the
// value, never the view's length and offset: the block is given up first,
// so the run's end releases only what the machine owns.
TEST(GlvmConstructors, ConversionsOfAViewGiveUpItsBlock) {
  for (int op : {WORD_TO_BOOL_A, WORD_TO_BOOL_B, FLOAT_TO_BOOL, BOOL_TO_FLOAT, INT_TO_FLOAT, FLOAT_TO_INT}) {
    SCOPED_TRACE(glvmOpcodeInfo(op)->name);
    GlobalsRun r;
    setUp(r);
    r.run([&](Assembler& a) {
      a.pushFloat(1).op(LOAD_LOCAL, {0}).op(MAKE_STRUCT, {0}).pushFloat(5).pushFloat(6);
      a.op(MAKE_ARRAY, {glvmtype::Float, 2}).op(MAKE_STRUCT, {1}).op(STORE_GLOBAL, {1});
      // LOAD_MEMBER leaves a view of the array c inside global 1's block, and the conversion then
      // works on its two floats.
      a.op(LOAD_GLOBAL, {1}).op(LOAD_MEMBER, {1, 1}).op(op, {2});
    });
    ASSERT_EQ(r.code, glvmerr::Halted);
    EXPECT_EQ(r.height(), 1);
    // The view held a second reference to the block, which the conversion must have dropped.
    EXPECT_EQ(glvmValueRefCount(&r.global(1)), 1);
    // The 5 and 6 are unchanged, so the result was written to the stack slot and not through the
    // view into the global.
    EXPECT_EQ(r.words(1, 6), fw({1, 2, 3, 4, 5, 6}));
  }
}
