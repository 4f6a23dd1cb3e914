// Small hostile sources: macro bombs that would grow without end and chains
// nested deeper than the compiler's walks can follow. Each is refused with a
// message naming its line, quickly and in little memory; sources just
// inside the bounds still compile.
#include <string>

#include "kalotest/measured.h"
#include "kalotest/tempfolder.h"
#include "osltesting.h"

namespace {

// The separator goes only between pieces: x three times is "x x x", and zero times gives an empty
// string.
std::string repeated(const std::string& piece, int times, const std::string& between = " ") {
  std::string s;
  for (int i = 0; i < times; i++) s += (i ? between : "") + piece;
  return s;
}

// Ten macros, each ten uses of the one before.
std::string objectBomb(const std::string& leaf) {
  std::string s = "#define A0 " + leaf + "\n";
  for (int i = 1; i < 10; i++)
    s += "#define A" + std::to_string(i) + " " + repeated("A" + std::to_string(i - 1), 10) + "\n";
  return s;
}

struct Bomb {
  const char* what;
  std::string source;
  int line;  // the line of the source whose expansion runs out
};

std::vector<Bomb> bombs() {
  std::vector<Bomb> b;
  b.push_back(
      {"ten nested macros of ten copies", objectBomb("x") + "surface s() {\n  float x = 1;\n  x = A9;\n}\n", 13});
  // An empty leaf leaves no tokens however often it is expanded, so a bound that counted output
  // alone would not stop the 10^9 expansions.
  b.push_back({"macros that expand to nothing", objectBomb("") + "surface s() {\n  A9\n}\n", 12});
  // Arguments are expanded before they are substituted: each level copies
  // ten times what the level inside made.
  b.push_back({"a function macro using its argument ten times",
               "#define F(a) " + repeated("a", 10) + "\nsurface s() {\n  float x = 1;\n  x = " + repeated("F(", 10) +
                   "x" + std::string(10, ')') + ";\n}\n",
               4});
  b.push_back({"a doubling macro nested thirty deep",
               "#define D(a) a a\nsurface s() {\n\n  float x = " + repeated("D(", 30, "") + "1" + std::string(30, ')') +
                   ";\n}\n",
               4});
  // Three nested uses of 4,000 copies on 1,000 tokens come to 6.4 x 10^13, from two macros and
  // shallow nesting.
  b.push_back({"a macro whose body names a parameter thousands of times",
               "#define W(a) " + repeated("a", 4000) + "\n#define V(a) W(W(W(a)))\nsurface s() {\n  V(" +
                   repeated("x", 1000) + ")\n}\n",
               4});
  return b;
}

// The bound on a refusal's processor time guards against a hang, not for speed: a
// sanitizer's checks make the same work several times slower.
#ifdef KALOTEST_SANITIZED
constexpr double kRefusalSeconds = 4.0;
#else
constexpr double kRefusalSeconds = 1.0;
#endif

TEST(MacroBombs, AreRefusedQuicklyInLittleMemoryNamingTheirLine) {
  for (const Bomb& bomb : bombs()) {
    // The compile runs in a child process, so its time and peak memory are its own and a crash
    // comes back as not finished. The answer is one string: the outcome on the first line, then
    // the messages.
    const KaloTest::Measured m = KaloTest::measureInChild([&] {
      osltest::RecordingHandler h;
      const std::string oso = osltest::compile(bomb.source, h, "/shaders/bomb.osl");
      return (oso.empty() ? "refused\n" : "compiled\n") + h.all();
    });
    ASSERT_TRUE(m.finished) << bomb.what << ": the compiler crashed or hung";
    // rfind from position 0 matches at the very start or not at all, so the refusal has to be the
    // first message and name the right line.
    EXPECT_EQ(m.answer.rfind("refused\n/shaders/bomb.osl:" + std::to_string(bomb.line) + ": error: macro expansion", 0),
              0u)
        << bomb.what << ": " << m.answer.substr(0, 300);
    EXPECT_LT(m.cpuSeconds, kRefusalSeconds) << bomb.what;
    if (KaloTest::kMemoryMeasured) {
      EXPECT_LT(m.peakKiB, 256 * 1024) << bomb.what;
    }
  }
}

TEST(MacroBombs, AFileIncludingItselfIsRefused) {
  KaloTest::TempFolder dir("oslbomb");
  ASSERT_TRUE(dir.made());
  // Ten inclusions per level would make 10^d files at depth d, so the bound on depth has to end
  // the compile the first time it is reached.
  dir.write("self.h", repeated("#include \"self.h\"", 10, "\n") + "\nfloat y = 1;\n");
  const std::string main = dir.write("main.osl", "surface s() {\n#include \"self.h\"\n}\n");
  const KaloTest::Measured m = KaloTest::measureInChild([&] {
    osltest::RecordingHandler h;
    OSL::CompileRequest r;
    r.sourceFile = main;
    r.errhandler = &h;
    std::unique_ptr<OSL::OSLCompiler, void (*)(OSL::OSLCompiler*)> c(OSL::OSLCompiler::create(),
                                                                     OSL::OSLCompiler::destroy);
    const bool compiled = c->compile(r);
    return (compiled ? "compiled\n" : "refused\n") + h.all();
  });
  ASSERT_TRUE(m.finished);
  EXPECT_EQ(m.answer.rfind("refused\n", 0), 0u) << m.answer.substr(0, 300);
  EXPECT_EQ(m.answer.find("refused\n" + dir.file("self.h") + ":1: error: #include nested too deeply"), 0u)
      << m.answer.substr(0, 300);
  EXPECT_LT(m.cpuSeconds, kRefusalSeconds);
  if (KaloTest::kMemoryMeasured) {
    EXPECT_LT(m.peakKiB, 256 * 1024);
  }
}

TEST(MacroBombs, AGenerousButFiniteExpansionStillCompiles) {
  // 5,000 statements (30,000 tokens) from four macro levels, each copied up
  // through them: far more than a real shader expands to.
  std::string s = "#define S0 x = x + 1;\n";
  // S1 to S3 multiply by ten and S4 by five: 10 x 10 x 10 x 5 = 5,000 statements of six tokens.
  for (int i = 1; i < 4; i++)
    s += "#define S" + std::to_string(i) + " " + repeated("S" + std::to_string(i - 1), 10) + "\n";
  s += "#define S4 S3 S3 S3 S3 S3\nsurface s(output float x = 0) {\n  S4\n}\n";
  osltest::RecordingHandler h;
  EXPECT_FALSE(osltest::compile(s, h).empty()) << h.all();
}

struct Chain {
  const char* what;
  std::string (*expression)(int terms);
};

// Each entry builds an expression whose nesting grows with n. For n = 2 the conditions in the
// condition read ((x > 0 ? 1 : 0) > 0 ? 1 : 0). The negations are spaced apart, as two joined
// minus signs would be a decrement. A test below takes the additions by their index, 2, so a new
// form has to go after them.
const Chain kChains[] = {
    {"assignments", [](int n) { return repeated("x", n, " = ") + " = 1"; }},
    {"compound assignments", [](int n) { return repeated("x", n, " += ") + " += 1"; }},
    {"additions of variables", [](int n) { return repeated("x", n, " + "); }},
    {"products", [](int n) { return repeated("x", n, " * "); }},
    {"conditions joined by &&", [](int n) { return repeated("x > 0", n, " && "); }},
    {"conditions joined by ||", [](int n) { return repeated("x > 0", n, " || "); }},
    {"conditionals", [](int n) { return repeated("x > 0 ? x", n, " : ") + " : 0"; }},
    {"conditions in the condition",
     [](int n) { return std::string(static_cast<std::size_t>(n), '(') + "x" + repeated(" > 0 ? 1 : 0)", n, ""); }},
    {"index of an index", [](int n) { return repeated("a[", n, " ") + " 0" + repeated("]", n, " "); }},
    {"parentheses",
     [](int n) {
       return std::string(static_cast<std::size_t>(n), '(') + "x" + std::string(static_cast<std::size_t>(n), ')');
     }},
    {"negations", [](int n) { return repeated("-", n, " ") + "x"; }},
    {"casts", [](int n) { return repeated("(float)", n, " ") + "x"; }},
    {"calls as arguments",
     [](int n) { return repeated("abs(", n, "") + "x" + std::string(static_cast<std::size_t>(n), ')'); }},
};

std::string chainShader(const Chain& c, int terms) {
  return "surface s(output float x = 1) {\n  int a[2] = {0, 1};\n  x = " + c.expression(terms) + ";\n}\n";
}

TEST(NestingBounds, ChainsOfEveryFormAreRefusedWithTheirLine) {
  for (const Chain& c : kChains) {
    // 250 terms are already refused in every form; 50,000 are far past that, where a walk that
    // recursed before checking its depth could use up the stack.
    for (int terms : {250, 50000}) {
      osltest::RecordingHandler h;
      EXPECT_TRUE(osltest::compile(chainShader(c, terms), h, "/shaders/deep.osl").empty()) << c.what << " " << terms;
      // One message and no trail of further errors; the check also has to come before messages[0]
      // is read.
      ASSERT_EQ(h.messages.size(), 1u) << c.what << " " << terms;
      EXPECT_EQ(h.messages[0].second.rfind("/shaders/deep.osl:3: error: expression or statement nested too deeply", 0),
                0u)
          << c.what << ": " << h.messages[0].second;
    }
  }
}

TEST(NestingBounds, ChainsWithinTheBoundCompile) {
  for (const Chain& c : kChains) {
    // Parentheses and calls cost several levels each; ten fit every form.
    osltest::RecordingHandler h;
    EXPECT_FALSE(osltest::compile(chainShader(c, 10), h).empty()) << c.what << ": " << h.all();
  }
  osltest::RecordingHandler h;
  // A term of a sum costs less depth than a parenthesis: 150 additions pass here and 250 are
  // refused above, so their bound lies between.
  EXPECT_FALSE(osltest::compile(chainShader(kChains[2], 150), h).empty()) << "150 additions: " << h.all();
}

// The sizes a real report met: a sum of 20,000 constants (80 KB) and 30,000
// chained &&, each on one line, in a child so that a crash is seen as one.
TEST(NestingBounds, TheLongestReportedChainsAreRefusedNotCrashedOn) {
  const std::string sum = "surface s(output float r = 0) {\n\n  r = " + repeated("1", 20000, " + ") + ";\n}\n";
  const std::string ands =
      "surface s(float k = 1, output int r = 0) {\n\n  r = " + repeated("k > 0", 30000, " && ") + ";\n}\n";
  for (const std::string* src : {&sum, &ands}) {
    const KaloTest::Measured m = KaloTest::measureInChild([&] {
      osltest::RecordingHandler h;
      const std::string oso = osltest::compile(*src, h, "/shaders/long.osl");
      return (oso.empty() ? "refused\n" : "compiled\n") + h.all();
    });
    ASSERT_TRUE(m.finished) << "the compiler crashed or hung";
    EXPECT_EQ(m.answer.rfind("refused\n/shaders/long.osl:3: error: expression or statement nested too deeply", 0), 0u)
        << m.answer.substr(0, 300);
  }
}

TEST(NestingBounds, NestedStatementsAreRefusedWithTheirLine) {
  const std::string blocks = "surface s() {\n" + std::string(50000, '{') + std::string(50000, '}') + "\n}\n";
  const std::string ifs = "surface s(float k = 1) {\n" + repeated("if (k > 0)", 50000) + " k = 1;\n}\n";
  const std::string elses =
      "surface s(float k = 1) {\n  if (k > 0) k = 1;" + repeated("else if (k > 1) k = 2;", 30000) + "\n}\n";
  for (const std::string* s : {&blocks, &ifs, &elses}) {
    osltest::RecordingHandler h;
    EXPECT_TRUE(osltest::compile(*s, h, "/shaders/deep.osl").empty());
    ASSERT_EQ(h.messages.size(), 1u);
    EXPECT_NE(h.messages[0].second.find("nested too deeply"), std::string::npos) << h.messages[0].second;
    EXPECT_EQ(h.messages[0].second.rfind("/shaders/deep.osl:2: ", 0), 0u) << h.messages[0].second;
  }
}

}  // namespace
