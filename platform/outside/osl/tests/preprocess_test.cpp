// The C preprocessor in front of the compiler: pasting, stringizing,
// variadic macros, rescanning without self-expansion, #if expressions, the
// predefined macros and the standard headers, and the errors of each.
#include "kalotest/tempfolder.h"
#include "osltesting.h"

namespace {

// Runs small shader sources through the compiler and checks what its preprocessor makes of them.
// Sources that should compile are rows of one table: each is wrapped into a surface shader,
// compiled and run, and its printed output is compared with the expected text. Sources that should
// be refused are rows of a second list, checked by the line and wording of the single error they
// give. The remaining tests cover what a table row cannot express: included files on disk, macros
// defined by options, and warnings with and without -Werror. A recording handler is made afresh
// for each of those compiles, so message counts belong to one compile.
struct Printed {
  const char* what;
  const char* source;  // before a shader body that prints
  const char* body;
  // The whole expected output, not a part of it, so a stray space or an extra token left by an
  // expansion fails the row.
  const char* prints;
};

// The TEST_P cases run under the prefixed suite name Macros/Preprocessing, which is why the plain
// TESTs further down can use the name Preprocessing as well without needing this fixture.
class Preprocessing : public ::testing::TestWithParam<Printed> {};

TEST_P(Preprocessing, GivesWhatTheCPreprocessorGives) {
  const Printed& c = GetParam();
  const std::string src = std::string(c.source) + "\nsurface s() {\n" + c.body + "\n}\n";
  EXPECT_EQ(osltest::printed(src), c.prints) << src;
}

// Rows about conditionals define R in the branch that should win and print it, so the number tells
// which branch was taken: with V as 2 the #elif row gives 20, and the later true #elif must not
// turn it into 30. Precedence is checked the same way: 5 & 3 is 1, 8 ^ 1 is 9, and 1 | 9 is 9. The
// pasting row with empty operands gives 45 for T(, 4, 5), and T(, , ) leaves no tokens at all.
const Printed kPrinted[] = {
    {"pasting names", "#define CAT(a, b) a##b", "int xy = 7; printf(\"%d\", CAT(x, y));", "7"},
    {"pasting digits", "#define CAT(a, b) a ## b", "printf(\"%d\", CAT(1, 2) + 1);", "13"},
    {"pasting three, some empty", "#define T(x, y, z) x ## y ## z",
     "printf(\"%d %d %d\", T(1, 2, 3), T(, 4, 5), T(6, , 7)); T(, , )", "123 45 67"},
    {"a pasted name is expanded again", "#define CAT(a, b) a##b\n#define xy 40 + 2", "printf(\"%d\", CAT(x, y));",
     "42"},
    {"a pasted operand is not expanded first", "#define CAT(a, b) a##b\n#define x 1",
     "int xy = 5; printf(\"%d\", CAT(x, y));", "5"},
    {"stringizing keeps the argument as written", "#define S(x) #x",
     "printf(\"%s|%s\", S(a   +  \"b\\n\"), S( 1 +2 ));", "a + \"b\\n\"|1 +2"},
    {"stringizing does not expand, one level more does", "#define S(x) #x\n#define XS(x) S(x)\n#define V 42",
     "printf(\"%s %s\", S(V), XS(V));", "V 42"},
    {"the C standard's paste and stringize example",
     "#define str(s) # s\n#define xstr(s) str(s)\n#define INCFILE(n) vers ## n", "printf(\"%s\", xstr(INCFILE(2).h));",
     "vers2.h"},
    {"variadic macro", "#define P(fmt, ...) printf(fmt, __VA_ARGS__)", "P(\"%d-%d-%s\", 1, (2 + 3) , \"x\");", "1-5-x"},
    {"variadic macro with only the rest", "#define P(...) printf(__VA_ARGS__)", "P(\"%d %d\", 4, 5);", "4 5"},
    {"comma before an empty rest goes", "#define P(fmt, ...) printf(fmt, ## __VA_ARGS__)", "P(\"a\"); P(\"%d\", 2);",
     "a2"},
    {"a named rest", "#define P(fmt, rest...) printf(fmt, rest)", "P(\"%d%d\", 8, 9);", "89"},
    {"stringizing the rest", "#define S(...) #__VA_ARGS__", "printf(\"%s\", S(a, b,c));", "a, b,c"},
    {"a macro does not expand inside itself", "#define f(a) a + f", "int f = 10; printf(\"%d\", f(1));", "11"},
    {"mutually referring macros stop", "#define a b\n#define b a", "int a = 3; printf(\"%d\", a);", "3"},
    {"a macro name from an argument is rescanned", "#define AP(f, x) f(x)\n#define SQ(x) ((x) * (x))",
     "printf(\"%d\", AP(SQ, 3));", "9"},
    {"a function macro without '(' stays a name", "#define g(x) 1", "int g = 6; printf(\"%d\", g);", "6"},
    {"a call over several lines", "#define ADD(a, b) a + b", "printf(\"%d\",\nADD(1,\n  2));", "3"},
    {"a continued definition", "#define TWO \\\n  2", "printf(\"%d\", TWO);", "2"},
    {"an object macro expanding to a call", "#define MAX max\n#define M MAX(3, 8)", "printf(\"%d\", M);", "8"},
    {"#undef", "#define A 1\n#undef A\n#ifdef A\n#error still\n#endif\n#define A 2", "printf(\"%d\", A);", "2"},
    {"#if arithmetic and precedence",
     "#if (3 + 4) * 2 == 14 && 1 << 4 == 16 && -7 / 2 == -3 && -7 % 2 == -1 && (5 & 3 | 8 ^ 1) == 9\n#define R 1\n"
     "#else\n#define R 0\n#endif",
     "printf(\"%d\", R);", "1"},
    {"#if defined with and without brackets, unknown names are 0",
     "#define X\n#if defined X && defined(X) && !defined(Y) && !UNKNOWN && (UNKNOWN + 1) == 1\n#define R 1\n#endif",
     "printf(\"%d\", R);", "1"},
    {"#elif picks the first true branch",
     "#define V 2\n#if V == 1\n#define R 10\n#elif V == 2\n#define R 20\n#elif V == 2\n#define R 30\n#else\n#define R "
     "40\n#endif",
     "printf(\"%d\", R);", "20"},
    {"#else after false branches", "#if 0\n#define R 1\n#elif 0\n#define R 2\n#else\n#define R 3\n#endif",
     "printf(\"%d\", R);", "3"},
    {"what #if leaves out is not read", "#if 0\n#if 1/0\n#error no\n#endif\n#bogus 'x\n#elif 1\n#define R 5\n#endif",
     "printf(\"%d\", R);", "5"},
    {"no division when && or ?: does not need it", "#if 0 && 1 / 0 || 1 ? 1 : 1 / 0\n#define R 7\n#endif",
     "printf(\"%d\", R);", "7"},
    {"#if with macros and hex",
     "#define W 0x10\n#define TWICE(x) ((x) * 2)\n#if TWICE(W) == 32 && 10L == 10u\n"
     "#define R 1\n#endif",
     "printf(\"%d\", R);", "1"},
    {"the version macros",
     "#if OSL_VERSION != OSL_VERSION_MAJOR * 10000 + OSL_VERSION_MINOR * 100 + OSL_VERSION_PATCH\n"
     "#error wrong\n#endif\n#if OSL_VERSION < 10900\n#error old\n#endif",
     "printf(\"%d\", OSL_VERSION_MAJOR);", "1"},
    {"__LINE__ and __FILE__", "", "printf(\"%d %s\", __LINE__,\n __FILE__);", "3 /tmp/t.osl"},
    {"the constants come without an include", "",
     "printf(\"%g %g %g %g\", M_PI, M_E, M_SQRT2 * M_SQRT1_2, M_2PI / M_PI_2);", "3.14159 2.71828 1 4"},
    {"the standard headers",
     "#include <stdosl.h>\n#include \"oslutil.h\"\n#include \"color2.h\"\n#include "
     "<vector4.h>\n#include \"stdosl.h\"",
     "color2 c; c.a = 0.5; vector4 v; v.w = 2; printf(\"%g\", c.a * v.w);", "1"},
    {"an include named by a macro", "#define H <color4.h>\n#include H", "color4 c; c.a = 3; printf(\"%g\", c.a);", "3"},
    {"#pragma once, osl and warning ask nothing",
     "#pragma once\n#pragma osl nodefaults\n#pragma warning \"w\"\n"
     "#warning w\n#line 7\n# 3 \"x\"\n#",
     "printf(\"ok\");", "ok"},
};

// GoogleTest wants parameter names of letters, digits and underscores, unique within the suite.
// Other characters become '_', so "#undef" turns into "_undef"; two rows whose descriptions differ
// just in punctuation would collide.
INSTANTIATE_TEST_SUITE_P(Macros, Preprocessing, ::testing::ValuesIn(kPrinted), [](const auto& info) {
  std::string n;
  // The cast matters because isalnum is undefined for negative values, which a plain char outside
  // ASCII can have.
  for (const char* p = info.param.what; *p; p++) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
});

struct Refused {
  const char* what;
  // A std::string rather than a literal, since the deep nesting rows are put together at run time.
  std::string source;
  // Counted from 1 in the source as given. It is where the mistake is used or opened: a wrong
  // macro call names the line of the call, not of its #define, and an #if left open names the #if,
  // not the end of the text.
  int line;
  const char* says;
};

// Built on call, so the long nesting sources, one of them with 100,000 brackets, exist just while
// the test that loops over them runs.
std::vector<Refused> refusals() {
  return {
      {"division by zero", "surface s() {}\n#if 1 / 0\n#endif", 2, "division by zero in #if"},
      {"#elif without #if", "surface s() {}\n#elif 1", 2, "#elif without #if"},
      {"#elif after #else", "surface s() {}\n#if 0\n#else\n#elif 1\n#endif", 4, "#elif after #else"},
      {"#else twice", "surface s() {}\n#if 0\n#else\n#else\n#endif", 4, "#else after #else"},
      {"#endif without #if", "surface s() {}\n#endif", 2, "#endif without #if"},
      {"#if without #endif names the #if", "surface s() {}\n#if 1\n\n", 2, "#if without #endif"},
      {"a float in #if", "surface s() {}\n#if 1.5\n#endif", 2, "#if takes integers"},
      {"an open bracket in #if", "surface s() {}\n#if (1\n#endif", 2, "missing ')'"},
      {"an empty #if", "surface s() {}\n#if\n#endif", 2, "#if with no expression"},
      {"trailing tokens in #if", "surface s() {}\n#if 1 2\n#endif", 2, "bad #if expression"},
      {"defined without a name", "surface s() {}\n#if defined(1)\n#endif", 2, "'defined' without a macro name"},
      {"#error", "surface s() {}\n#error stop   here", 2, "#error stop here"},
      {"#pragma error", "surface s() {}\n#pragma error \"no \\\"go\\\"\"", 2, "no \"go\""},
      {"pasting into two tokens", "#define P(a, b) a ## b\nsurface s() {\n  float x = P(+, /);\n}", 3,
       "pasting \"+\" and \"/\" does not give a valid token"},
      {"'#' before a non-parameter", "#define S(x) #y\nsurface s() {}", 1, "'#' is not followed by a macro parameter"},
      {"'##' at the end", "#define S(x) x ##\nsurface s() {}", 1, "'##' cannot begin or end a macro body"},
      {"too many arguments", "#define F(a, b) a\nsurface s() {\n  float x = F(1, 2, 3);\n}", 3, "takes 2 argument(s)"},
      {"too few for a variadic macro", "#define F(a, b, ...) a\nsurface s() {\n  float x = F(1);\n}", 3,
       "takes 2 or more argument(s)"},
      {"__VA_ARGS__ outside a variadic macro", "#define F(a) __VA_ARGS__\nsurface s() {}", 1,
       "__VA_ARGS__ outside a variadic macro"},
      {"a parameter twice", "#define F(a, a) a\nsurface s() {}", 1, "macro parameter 'a' given twice"},
      {"an empty parameter", "#define F(a, ) a\nsurface s() {}", 1, "empty macro parameter"},
      {"parameters after the rest", "#define F(..., a) a\nsurface s() {}", 1, "bad macro parameter"},
      {"defining 'defined'", "#define defined 1\nsurface s() {}", 1, "'defined' cannot be a macro name"},
      {"unknown directive", "surface s() {}\n#frobnicate", 2, "unknown preprocessor directive #frobnicate"},
      {"a stray '#'", "surface s() {\n  float x = 1 # 2;\n}", 2, "unexpected '#'"},
      {"a number that is none", "surface s() {\n  float x = 1.2.3;\n}", 2, "bad number '1.2.3'"},
      {"brackets of #if beyond the bound",
       "surface s() {}\n#if " + std::string(50000, '(') + "1" + std::string(50000, ')') + "\n#endif", 2,
       "#if expression nested too deeply"},
      {"negations of #if beyond the bound", "surface s() {}\n#if " + std::string(50000, '!') + "1\n#endif", 2,
       "#if expression nested too deeply"},
      {"macro calls in arguments beyond the bound",
       "#define F(a) a\nsurface s() {\n  float x = " +
           [] {
             // Gives F(F(...F(1)...)) with 5000 calls, each the argument of the one around it. The
             // opening part is two characters long, so it needs a loop where the closing brackets
             // can use the fill constructor.
             std::string s;
             for (int i = 0; i < 5000; i++) s += "F(";
             return s + "1" + std::string(5000, ')');
           }() +
           ";\n}",
       3, "macro expansion nested too deeply"},
  };
}

TEST(Preprocessing, RefusesWhatCannotBePreprocessedNamingTheLine) {
  for (const Refused& c : refusals()) {
    osltest::RecordingHandler h;
    // An empty result is how the helper shows that the compile was refused.
    EXPECT_TRUE(osltest::compile(c.source, h, "/shaders/pp.osl").empty()) << c.what;
    // Exactly one message: an error must not set off others after it. This is an ASSERT because
    // messages[0] is read below; a failure here ends the test, leaving the later rows unchecked.
    ASSERT_EQ(h.messages.size(), 1u) << c.what << "\n" << h.all();
    const std::string want = "/shaders/pp.osl:" + std::to_string(c.line) + ": error: ";
    // Searching backwards from position 0 can match at the very start or nowhere, so this is a
    // prefix test. The message is cut to 200 characters to keep the failure output short when the
    // source is huge.
    EXPECT_EQ(h.messages[0].second.rfind(want, 0), 0u) << c.what << ": " << h.messages[0].second.substr(0, 200);
    EXPECT_NE(h.messages[0].second.find(c.says), std::string::npos)
        << c.what << ": " << h.messages[0].second.substr(0, 200);
  }
}

TEST(Preprocessing, AnIncludedFileMarkedOnceIsReadOnce) {
  KaloTest::TempFolder dir("oslonce");
  ASSERT_TRUE(dir.made());
  // The second include of this header must add nothing, otherwise counted would be declared twice
  // in the shader body, as twice is in the failing source.
  dir.write("once.h", "#pragma once\nint counted = 0;\n");
  dir.write("twice.h", "int twice = 0;\n");
  // A file without the mark, read twice, declares its name twice.
  const std::string good = "surface s() {\n#include \"once.h\"\n#include \"once.h\"\nprintf(\"%d\", counted);\n}\n";
  const std::string bad = "surface s() {\n#include \"twice.h\"\n#include \"twice.h\"\n}\n";
  for (const auto& [text, compiles] : {std::pair{good, true}, std::pair{bad, false}}) {
    osltest::RecordingHandler h;
    OSL::CompileRequest r;
    // The compile goes through a real file because the includes are quoted names; the request gets
    // no search path, so the headers have to be found from where main.osl lies. The second pass
    // writes its text under the same name.
    r.sourceFile = dir.write("main.osl", text);
    r.errhandler = &h;
    // The compiler is given back through its own destroy function instead of delete. Declared
    // after the handler and the request, it is also destroyed before them.
    std::unique_ptr<OSL::OSLCompiler, void (*)(OSL::OSLCompiler*)> c(OSL::OSLCompiler::create(),
                                                                     OSL::OSLCompiler::destroy);
    EXPECT_EQ(c->compile(r), compiles) << text << h.all();
  }
}

// With LEVEL as 3 and FLAG defined, the #if holds, so LEVEL is undone and becomes 0, and that is
// the default r gets. Had the condition failed with LEVEL still defined, the default would be 3.
TEST(Preprocessing, ADefineFromTheOptionsCanBeTestedAndUndone) {
  osltest::RecordingHandler h;
  const std::string oso = osltest::compile(
      "#if LEVEL > 2 && defined(FLAG)\n#undef LEVEL\n#define LEVEL 0\n#endif\nsurface s(output int r = LEVEL) {}", h,
      "/tmp/t.osl", {"-DLEVEL=3", "-DFLAG"});
  ASSERT_FALSE(oso.empty()) << h.all();
  // Looks for the tab-separated type, name and default in the compiled text. An output parameter's
  // line starts with "oparam", which the search matches from its second letter.
  EXPECT_NE(oso.find("param\tint\tr\t0"), std::string::npos) << oso;
}

}  // namespace

namespace {

TEST(Warnings, AreReportedWithTheirLineAndStopTheCompileOnRequest) {
  const std::string src = "surface s() {}\n#warning look here\n#pragma warning \"and \\\"here\\\"\"\n";
  {
    osltest::RecordingHandler h;
    EXPECT_FALSE(osltest::compile(src, h, "/shaders/w.osl").empty()) << h.all();
    ASSERT_EQ(h.messages.size(), 2u) << h.all();
    EXPECT_EQ(h.messages[0].first, OSL::ErrorHandler::EH_WARNING);
    EXPECT_EQ(h.messages[0].second, "/shaders/w.osl:2: warning: #warning look here");
    EXPECT_EQ(h.messages[1].second, "/shaders/w.osl:3: warning: and \"here\"");
  }
  osltest::RecordingHandler h;
  EXPECT_TRUE(osltest::compile(src, h, "/shaders/w.osl", {"-Werror"}).empty());
  ASSERT_EQ(h.messages.size(), 1u) << h.all();
  EXPECT_EQ(h.messages[0].first, OSL::ErrorHandler::EH_ERROR);
  EXPECT_EQ(h.messages[0].second, "/shaders/w.osl:2: error: #warning look here (warnings are errors)");
  // What #if leaves out warns of nothing.
  osltest::RecordingHandler quiet;
  // Run with -Werror so that a #warning read inside the #if 0 would cost the result as well as
  // leave a message.
  EXPECT_FALSE(
      osltest::compile("#if 0\n#warning no\n#endif\nsurface s() {}", quiet, "/tmp/t.osl", {"-Werror"}).empty());
  EXPECT_TRUE(quiet.messages.empty()) << quiet.all();
}

}  // namespace
