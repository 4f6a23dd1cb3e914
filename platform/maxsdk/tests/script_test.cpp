// kalo-test: threads ScriptListener ScriptCollectorThreads
// The host script engine: exact value classes and their conversions, the
// collector with its roots, value-local scopes, primitives by name, the
// listener of each thread and the literal calls of a call file.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "max/script/values.h"

namespace {

// Each row may satisfy only the tests of its own class. IsNumber is the one that spans two,
// Integer and Float. OK and undefined belong to none of them.
TEST(ScriptValues, ClassTestsAreExact) {
  // Nothing roots these values, so no collection may run until the loop is done. The Collect at
  // the end then clears them away.
  Value* i = Integer::make(2);
  Value* f = Float::make(2.0f);
  Value* s = new String(u"2");
  Value* n = Name::intern(u"two");
  Value* a = new Array();
  struct Case {
    Value* v;
    bool integer, flt, number, string, name, boolean, array;
  } cases[] = {
      {i, true, false, true, false, false, false, false},
      {f, false, true, true, false, false, false, false},
      {s, false, false, false, true, false, false, false},
      {n, false, false, false, false, true, false, false},
      {ScriptTrue(), false, false, false, false, false, true, false},
      {ScriptFalse(), false, false, false, false, false, true, false},
      {a, false, false, false, false, false, false, true},
      {ScriptOk(), false, false, false, false, false, false, false},
      {ScriptUndefined(), false, false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    const std::string what = c.v->show().ToUTF8();
    EXPECT_EQ(IsInteger(c.v), c.integer) << what;
    EXPECT_EQ(IsFloat(c.v), c.flt) << what;
    EXPECT_EQ(IsNumber(c.v), c.number) << what;
    EXPECT_EQ(IsString(c.v), c.string) << what;
    EXPECT_EQ(IsName(c.v), c.name) << what;
    EXPECT_EQ(IsBoolean(c.v), c.boolean) << what;
    EXPECT_EQ(IsArray(c.v), c.array) << what;
  }
  EXPECT_FALSE(IsInteger(nullptr));
  ScriptCollector::Collect();
}

TEST(ScriptValues, Conversions) {
  ValueLocalScope locals(4);
  locals[0] = Integer::make(-7);
  locals[1] = Float::make(2.75f);
  locals[2] = new String(u"text");
  // Above 2147483647, the largest 32-bit integer, yet without trouble for a float, so only the
  // conversion to int can fail.
  locals[3] = Float::make(3.0e9f);
  EXPECT_EQ(locals[0]->toInt(), -7);
  EXPECT_EQ(locals[0]->toFloat(), -7.0f);
  EXPECT_EQ(locals[1]->toInt(), 2);  // truncated
  EXPECT_EQ(locals[1]->toFloat(), 2.75f);
  EXPECT_EQ(MSTR(locals[2]->toString()), MSTR(u"text"));
  // The text of a name comes without the # that show() puts in front.
  EXPECT_EQ(MSTR(Name::intern(u"Word")->toString()), MSTR(u"Word"));
  EXPECT_TRUE(ScriptTrue()->toBool());
  EXPECT_FALSE(ScriptFalse()->toBool());
  // What has no conversion says so.
  EXPECT_THROW(locals[2]->toInt(), ConversionError);
  EXPECT_THROW(locals[0]->toString(), ConversionError);
  EXPECT_THROW(locals[0]->toBool(), ConversionError);
  EXPECT_THROW(ScriptUndefined()->toFloat(), ConversionError);
  EXPECT_THROW(locals[3]->toInt(), ConversionError);  // beyond 32 bits
}

TEST(ScriptValues, TheListenerShowsValuesAsTheEngineDoes) {
  ValueLocalScope locals(1);
  auto* a = new Array();
  // Rooted before the first append, so that everything appended is reachable through the array
  // from then on.
  locals[0] = a;
  a->append(Float::make(1.0f));
  a->append(Float::make(0.1f));
  a->append(Integer::make(-3));
  a->append(new String(u"say \"hi\"\n"));
  a->append(Name::intern(u"exposure"));
  a->append(ScriptTrue());
  a->append(ScriptOk());
  a->append(ScriptUndefined());
  a->append(new Array());
  // The shown form keeps the types apart: a whole float keeps its ".0", strings are quoted and
  // escaped, and names carry a #.
  EXPECT_EQ(a->show().ToUTF8(), "#(1.0, 0.1, -3, \"say \\\"hi\\\"\\n\", #exposure, true, OK, undefined, #())");
}

TEST(ScriptValues, NamesAreInternedWithTheirCase) {
  // Compares addresses, not text: interning must return the same object for the same spelling.
  EXPECT_EQ(Name::intern(u"abc"), Name::intern(u"abc"));
  EXPECT_NE(Name::intern(u"abc"), Name::intern(u"ABC"));
}

TEST(ScriptValues, ArraysReserveAndAppend) {
  ValueLocalScope locals(1);
  auto* a = new Array(10);
  locals[0] = a;
  EXPECT_GE(a->capacity(), 10);
  EXPECT_EQ(a->size(), 0);
  a->append(nullptr);  // a missing value is undefined
  EXPECT_EQ(a->at(0), ScriptUndefined());
  // An index out of range gives a null pointer, which differs from the undefined value stored in
  // slot 0.
  EXPECT_EQ(a->at(1), nullptr);
  EXPECT_EQ(a->at(-1), nullptr);
}

TEST(ScriptCollectorRoots, ScopesProtectionAndArraysKeepValues) {
  // The counts below are exact, so garbage from earlier tests has to go first. Whatever remains is
  // the baseline that LiveCount must return to.
  ScriptCollector::Collect();
  const int before = ScriptCollector::LiveCount();
  {
    ValueLocalScope locals(1);
    auto* a = new Array();
    locals[0] = a;
    a->append(Integer::make(1));
    auto* inner = new Array();
    a->append(inner);
    inner->append(new String(u"deep"));
    Integer::make(5);  // reached by nothing
    EXPECT_EQ(ScriptCollector::Collect(), 1);
    EXPECT_EQ(a->show().ToUTF8(), "#(1, #(\"deep\"))");
  }
  // With the scope gone, the outer array, the 1, the inner array and "deep" all become
  // unreachable: 4 values.
  EXPECT_EQ(ScriptCollector::Collect(), 4);
  // A protected value lives until it is unprotected as often.
  Value* v = Integer::make(9);
  // Protection is counted. After two calls, a single Unprotect still leaves the value rooted.
  ScriptCollector::Protect(v);
  ScriptCollector::Protect(v);
  ScriptCollector::Unprotect(v);
  EXPECT_EQ(ScriptCollector::Collect(), 0);
  ScriptCollector::Unprotect(v);
  EXPECT_EQ(ScriptCollector::Collect(), 1);
  EXPECT_EQ(ScriptCollector::LiveCount(), before);
}

// What a function builds inside its scope reaches its caller through the
// protected return, even when the collector runs on the way.
Value* buildList(int n) {
  ValueLocalScope locals(1);
  auto* a = new Array(n);
  locals[0] = a;
  for (int i = 0; i < n; i++) {
    a->append(Integer::make(i));
    // For n = 6 this runs at i = 3, with four integers in the array. Were the array not in locals,
    // it would be freed while still being filled.
    if (i == n / 2) ScriptCollector::Collect();  // mid-build: the array is a root
  }
  return locals.ProtectedReturn(a);
}

TEST(ScriptCollectorRoots, TheProtectedReturnOutlivesItsScope) {
  Value* list = buildList(6);
  EXPECT_EQ(ScriptCollector::Collect(), 0);
  EXPECT_EQ(list->show().ToUTF8(), "#(0, 1, 2, 3, 4, 5)");
  // Taken by the caller, it is the caller's to keep.
  EXPECT_EQ(ValueLocalScope::TakeReturn(), list);
  // Taking the return ended its protection, and the local pointer is no root, so the array and its
  // six integers go. The list must not be used after this line.
  EXPECT_EQ(ScriptCollector::Collect(), 7);
  // The next scope ends the last return's protection too.
  buildList(2);
  { ValueLocalScope next(0); }
  // The array and its two integers. Merely opening a scope was enough to release them.
  EXPECT_EQ(ScriptCollector::Collect(), 3);
}

// The phases keep the threads in step: the worker builds and sets 1, this thread collects and sets
// 2, and only then does the worker read its array. Without the wait at 1, the collections could
// all run before there was anything to lose.
TEST(ScriptCollectorThreads, AnotherThreadsScopesAreRoots) {
  std::atomic<int> phase{0};
  std::string shown;
  std::thread worker([&] {
    ValueLocalScope locals(1);
    auto* a = new Array();
    locals[0] = a;
    for (int i = 0; i < 100; i++) a->append(Integer::make(i));
    phase = 1;
    while (phase.load() != 2) std::this_thread::yield();
    shown = a->show().ToUTF8();
  });
  while (phase.load() != 1) std::this_thread::yield();
  for (int i = 0; i < 20; i++) ScriptCollector::Collect();
  phase = 2;
  // The join also makes it valid to read shown here, since only the worker writes it. By then the
  // worker's scope has ended, so its array and 100 integers can be collected, 101 in all.
  worker.join();
  EXPECT_EQ(shown.substr(0, 12), "#(0, 1, 2, 3");
  EXPECT_EQ(ScriptCollector::Collect(), 101);
}

// A wrong argument count yields undefined instead of reading past args.
Value* twice(Value** args, int count) { return count == 1 ? Integer::make(args[0]->toInt() * 2) : ScriptUndefined(); }
Value* other(Value**, int) { return ScriptOk(); }

TEST(ScriptPrimitives, RegisteredByNameUntilDestroyed) {
  EXPECT_EQ(FindPrimitive(u"testTwice"), nullptr);
  {
    // The constructor registers the name and the destructor removes it, so a primitive can be
    // found exactly as long as the object lives.
    Primitive p(u"testTwice", twice, 0);
    ASSERT_EQ(FindPrimitive(u"testTwice"), &p);
    // The engine's globals are case-insensitive.
    EXPECT_EQ(FindPrimitive(u"TESTTWICE"), &p);
    ValueLocalScope locals(1);
    locals[0] = Integer::make(21);
    // The scope's slot doubles as the argument array, which keeps the argument rooted during the
    // call.
    EXPECT_EQ(p.apply(&locals[0], 1)->show().ToUTF8(), "42");
    {
      // A newer one of the same name shadows it while it lives.
      Primitive shadow(u"testtwice", other, 0);
      EXPECT_EQ(FindPrimitive(u"testTwice"), &shadow);
    }
    // The shadowing one is destroyed, and the earlier registration must come back rather than the
    // name being lost.
    EXPECT_EQ(FindPrimitive(u"testTwice"), &p);
  }
  EXPECT_EQ(FindPrimitive(u"testTwice"), nullptr);
  EXPECT_EQ(FindPrimitive(nullptr), nullptr);
}

TEST(ScriptListener, EachThreadPrintsToItsOwnStream) {
  StringStream mine;
  CharStream* previous = SetCurrentListener(&mine);
  // The thread's locals and the current listener have to name the same stream, since output may be
  // reached through either.
  EXPECT_EQ(GetScriptThreadLocals(script_thread_locals_index)->current_stdout, &mine);
  // In the wide format %s takes UTF-16 text and %hs a narrow string. The stream hands both back as
  // UTF-8.
  CurrentListener()->printf(u"%s=%d %hs\n", u"x", 3, "utf8");
  StringStream theirs;
  std::thread t([&] {
    // A new thread starts with the process listener, not this one's.
    EXPECT_NE(CurrentListener(), &mine);
    SetCurrentListener(&theirs);
    CurrentListener()->printf(u"from a thread\n");
    SetCurrentListener(nullptr);
  });
  t.join();
  EXPECT_EQ(mine.utf8(), "x=3 utf8\n");
  EXPECT_EQ(theirs.utf8(), "from a thread\n");
  // The stream is on this stack, so it must stop being the listener before the test returns.
  SetCurrentListener(previous);
}

// Arguments are compared in their shown form, so the expected text is normalised: 2e3 becomes
// 2000.0, +4 becomes 4, ok becomes OK, and an array written without commas gets them. Blank and
// comment-only lines are no error and give an empty function name.
TEST(ScriptLiteralCalls, LiteralsOfEveryKind) {
  struct Case {
    const char* line;
    const char* function;
    const char* args;  // shown one after another, blank-separated
  } cases[] = {
      {"kfbControl #setexposure 1.5 #getexposure", "kfbControl", "#setexposure 1.5 #getexposure"},
      {"  f  -3 +4 2e3 .5 \"a \\\"b\\\" \\\\ c\\n\"", "f", "-3 4 2000.0 0.5 \"a \\\"b\\\" \\\\ c\\n\""},
      {"f #(1, #(2, \"x\"), #()) true false ok undefined", "f", "#(1, #(2, \"x\"), #()) true false OK undefined"},
      {"f #(1 2 3)", "f", "#(1, 2, 3)"},
      {"f 1 -- the rest is a comment \"", "f", "1"},
      {"f \"-- not a comment\"", "f", "\"-- not a comment\""},
      {"f", "f", ""},
      {"   ", "", ""},
      {"-- only a comment", "", ""},
      {"f \"\xc3\xa9t\xc3\xa9\"", "f", "\"\xc3\xa9t\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    ScriptCall call = ParseScriptCall(c.line);
    EXPECT_EQ(call.error, "") << c.line;
    EXPECT_EQ(call.function.ToUTF8(), c.function) << c.line;
    std::string shown;
    for (Value* v : call.args) shown += (shown.empty() ? "" : " ") + v->show().ToUTF8();
    EXPECT_EQ(shown, c.args) << c.line;
  }
  ScriptCollector::Collect();
}

// Columns count from 1. For a literal that is read whole and then rejected, the place is the
// column after it: 99999999999 fills columns 3 to 13 and is reported at 14.
TEST(ScriptLiteralCalls, WhatIsNoLiteralIsRefusedWithItsPlace) {
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"f x", "'x' is no literal (only numbers, strings, names and arrays) (at column 4)"},
      {"f \"open", "a string is not closed (at column 8)"},
      {"f #(1, 2", "an array is not closed (at column 9)"},
      {"f 1)", "unexpected ')' (at column 4)"},
      {"f #", "a name needs a word after # (at column 4)"},
      {"f 12abc", "a number runs into a word (at column 5)"},
      {"f 99999999999", "'99999999999' is no integer (32 bits) (at column 14)"},
      {"f 1e99", "'1e99' is no number a float can hold (at column 7)"},
      {"f -", "'-' is no integer (32 bits) (at column 4)"},
      {"#x 1", "a call begins with the function's name (at column 1)"},
      {"f 1 = 2", "unexpected '=' (at column 6)"},
  };
  for (const Case& c : cases) {
    ScriptCall call = ParseScriptCall(c.line);
    EXPECT_EQ(call.error, c.error) << c.line;
    // A failed line gives no arguments at all, not even those already read, such as the 1 in "f 1
    // = 2".
    EXPECT_TRUE(call.args.empty()) << c.line;
  }
  ScriptCollector::Collect();
}

TEST(ScriptLiteralCalls, NestingIsBounded) {
  std::string ok = "f ", deep = "f ";
  // Exactly kMaxLiteralDepth levels must still be accepted; the bound is inclusive.
  for (int i = 0; i < kMaxLiteralDepth; i++) ok += "#(";
  for (int i = 0; i < kMaxLiteralDepth; i++) ok += ")";
  EXPECT_EQ(ParseScriptCall(ok).error, "");
  // A line of a million openers is refused at the bound, without
  // recursing or building a million arrays.
  for (int i = 0; i < 1000000; i++) deep += "#(";
  ScriptCall call = ParseScriptCall(deep);
  // Only the first 28 characters, the message itself, are compared.
  EXPECT_EQ(call.error.substr(0, 28), "arrays are nested too deeply");
  ScriptCollector::Collect();
  // An upper limit instead of an exact count, because some values, such as the engine's constants,
  // stay alive. It is still far below what a million arrays would leave.
  EXPECT_LT(ScriptCollector::LiveCount(), 100);
}

}  // namespace
