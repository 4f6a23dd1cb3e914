// Shader text from outside that asks the compiler for more than it may
// give: macro bombs, chains too long for glslang's recursive walks, and
// variables larger than any render could hold. Each is refused with a
// message naming its line, quickly and within a bounded amount of memory,
// and nothing is thrown out of the compiler.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "glslcompiler/glslcompiler.h"
#include "kalotest/tempfolder.h"

using namespace KUtils;

namespace {

struct Released {
  template <typename T>
  void operator()(T* p) const {
    if (p) p->release();
  }
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The address space the process has now, from /proc.
std::size_t addressSpace() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long pages = 0;
  if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
  std::fclose(f);
  return std::size_t(pages) * std::size_t(sysconf(_SC_PAGESIZE));
}

// Compiles with the process held to 256 MB more address space than it has
// (the sanitizers reserve far more and are left unbounded); the CPU time
// taken is answered.
struct Outcome {
  bool compiled;
  std::string why;
  double seconds;
};
Outcome compileBounded(const std::string& src, std::int32_t kind) {
  std::unique_ptr<GlslCore, Released> core(makeGlslCompiler());
  GlslCompileOptions options;
  options.backendKind = kind;
  GlslResult result;
  rlimit old{};
  getrlimit(RLIMIT_AS, &old);
  const bool bound = !kSanitized && old.rlim_cur == RLIM_INFINITY;
  if (bound) {
    rlimit cap = old;
    cap.rlim_cur = addressSpace() + (std::size_t(256) << 20);
    setrlimit(RLIMIT_AS, &cap);
  }
  const std::clock_t start = std::clock();
  GlslProgram* p = core->compileSource(src.c_str(), options, result);
  const double seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
  if (bound) setrlimit(RLIMIT_AS, &old);
  if (p) p->release();
  return {p != nullptr, result.what(), seconds};
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * std::size_t(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Ten defines, each ten uses of the one before: 10^10 tokens from a few
// hundred bytes.
std::string objectMacroBomb() {
  std::string s = "#define M0 x\n";
  for (int k = 1; k <= 10; ++k) {
    s += "#define M" + std::to_string(k);
    for (int j = 0; j < 10; ++j) s += " M" + std::to_string(k - 1);
    s += "\n";
  }
  return s + "void main() {\n  float x = 1.0;\n  gl_FragColor = vec4(M10);\n}\n";
}

// The same through a function-like macro whose argument is used ten times.
std::string callMacroBomb() {
  std::string call = "1.0";
  for (int k = 0; k < 10; ++k) call = "T(" + call + ")";
  return "#define T(a) a+a+a+a+a+a+a+a+a+a\nvoid main() {\n  gl_FragColor = vec4(" + call + ");\n}\n";
}

// A bomb in a condition the preprocessor evaluates.
std::string conditionBomb() {
  std::string s = "#define C0 1\n";
  for (int k = 1; k <= 9; ++k)
    s += "#define C" + std::to_string(k) + " C" + std::to_string(k - 1) + "+C" + std::to_string(k - 1) + "+C" +
         std::to_string(k - 1) + "+C" + std::to_string(k - 1) + "+C" + std::to_string(k - 1) + "+C" +
         std::to_string(k - 1) + "+C" + std::to_string(k - 1) + "+C" + std::to_string(k - 1) + "\n";
  s += "#if C9 > 0\n#endif\n";
  return s + "void main() { gl_FragColor = vec4(1.0); }\n";
}

}  // namespace

TEST(GlslCompilerHostile, BombsAreRefusedWithTheirLineQuicklyAndInBoundedMemory) {
  const struct {
    const char* what;
    std::string src;
    std::string expected;  // the start of the reason
  } cases[] = {
      {"nested object-like defines", objectMacroBomb(), "line 14: the macros expand too far"},
      {"a function-like define used inside itself", callMacroBomb(), "line 3: the macros expand too far"},
      {"a define in #if", conditionBomb(), "line 11: the macros expand too far"},
      {"object-like defines whose bodies start with a bracket",
       [] {
         std::string s = "#define P0 (x)\n";
         for (int k = 1; k <= 10; ++k) {
           s += "#define P" + std::to_string(k) + " (";
           for (int j = 0; j < 10; ++j) s += (j ? "+P" : "P") + std::to_string(k - 1);
           s += ")\n";
         }
         return s + "void main() {\n  float x = 1.0;\n  gl_FragColor = vec4(P10);\n}\n";
       }(),
       "line 14: the macros expand too far"},
      {"50,000 chained swizzles",
       "void main() {\n  vec4 v = vec4(1.0);\n  gl_FragColor = v" + repeat(".xyzw", 50000) + ";\n}\n",
       "line 3: the statement is too long"},
      {"100,000 non-constant additions",
       "void main() {\n  float x = gl_TexCoord[0].x;\n  gl_FragColor = vec4(" + repeat("x + ", 100000) + "x);\n}\n",
       "line 3: the statement is too long"},
      {"a chain built by a macro",
       "#define A4 x+x+x+x\n#define A16 A4+A4+A4+A4\n#define A256 A16+A16+A16+A16+A16+A16+A16+A16+A16+A16+A16+A16+A16+"
       "A16+A16+A16\n#define A4K A256+A256+A256+A256+A256+A256+A256+A256+A256+A256+A256+A256+A256+A256+A256+A256\n"
       "void main() {\n  float x = gl_TexCoord[0].x;\n\n  gl_FragColor = vec4(A4K+A4K+A4K);\n}\n",
       "line 8: the statement is too long"},
      {"100,000 nested parentheses",
       "void main() {\n  gl_FragColor = vec4(" + repeat("(", 100000) + "1.0" + repeat(")", 100000) + ");\n}\n",
       "line 2: brackets are nested too deeply"},
      {"deeply nested blocks", "void main() {\n" + repeat("{", 5000) + repeat("}", 5000) + "\n}\n",
       "line 2: brackets are nested too deeply"},
      {"a cycle of macros passed through two calls (glslang expands the names a cycle leaves in an argument again)",
       "#define M0 x\n#define M1 M0 M0 M0 M4 M0 M0 M0 M0 M0 M0\n#define M2 M1 M1 M1 M1 M1 M1 M1 M1 M1 M1\n"
       "#define M3 M2 M2 M2 M2 M2 M2 M2 M2 M2 M2\n#define M4 M3 M3 M3 M3 M3 M3 M3 M3 M3 M3\n#define T(a) a+a+a\n"
       "void main() {\n  float x = 1.0;\n  gl_FragColor = vec4(T(T(M2)));\n}\n",
       "line 9: the macros expand too far"},
      {"an argument the body never uses is expanded all the same",
       "#define M0 x\n#define M1 M0 M0 M0 M4 M0 M0 M0 M0 M0 M0\n#define M2 M1 M1 M1 M1 M1 M1 M1 M1 M1 M1\n"
       "#define M3 M2 M2 M2 M2 M2 M2 M2 M2 M2 M2\n#define M4 M3 M3 M3 M3 M3 M3 M3 M3 M3 M3\n#define I(a) a\n"
       "#define Z(a) 1.0\nvoid main() {\n  gl_FragColor = vec4(Z(I(M2)));\n}\n",
       "line 9: the macros expand too far"},
      {"a size counted before the macro it uses grew",
       [] {
         std::string s;
         for (const char* base : {"N", "M"}) {
           s += std::string("#define ") + base + "0 " + (base[0] == 'N' ? "y" : "x") + "\n";
           for (int k = 1; k <= 4; ++k) {
             s += std::string("#define ") + base + std::to_string(k);
             for (int j = 0; j < 10; ++j) s += std::string(" ") + base + std::to_string(k - 1);
             s += "\n";
           }
         }
         // M0 is a plain name when M4 is first counted.
         s.erase(s.find("#define M0 x\n"), 13);
         s += "float M0 = 1.0, x = M4 + y;\n#define M0 N4 N4 N4 N4 N4 N4 N4 N4 N4 N4\n";
         return s + "void main() {\n  gl_FragColor = vec4(M4);\n}\n";
       }(),
       "line 13: the macros expand too far"},
      {"a function-like macro that uses itself, passed to another",
       "#define F(x) F(x) F(x)\n#define I(a) a\nvoid main() {\n  gl_FragColor = vec4(I(I(F(1.0))));\n}\n",
       "line 4: a macro that uses itself is passed to another macro"},
      {"macros that use macros 1,000 deep",
       [] {
         std::string s = "#define D0 1.0\n";
         for (int k = 1; k < 1000; ++k) s += "#define D" + std::to_string(k) + " D" + std::to_string(k - 1) + "\n";
         return s + "void main() { gl_FragColor = vec4(D999); }\n";
       }(),
       "line 1001: macros are nested too deeply"},
  };
  for (const std::int32_t kind : {0, std::int32_t(INT32_MIN)}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (kind == 0 ? " (bytecode)" : " (native)"));
      const Outcome o = compileBounded(c.src, kind);
      EXPECT_FALSE(o.compiled);
      EXPECT_EQ(o.why.compare(0, c.expected.size(), c.expected), 0) << o.why;
      if (!kSanitized) {
        EXPECT_LT(o.seconds, 1.0);
      }
    }
  }
}

// Sizes a shader states are counted in 64 bits: none wraps to a small one,
// and past the bound the refusal names the line and the variable.
TEST(GlslCompilerHostile, VariablesLargerThanARenderCanHoldAreRefusedByName) {
  const struct {
    const char* what;
    std::string src;
    std::string expected;
  } cases[] = {
      {"a uniform whose size wraps 32 bits to 16 bytes",
       "uniform vec4 big[268435457];\nvoid main() { gl_FragColor = big[1]; }\n",
       "line 1: 'big' is too large (4294967312 bytes, at most 4194304)"},
      {"a uniform whose size is negative as an int",
       "\nuniform vec4 u[150000000];\nvoid main() { gl_FragColor = u[0]; }\n",
       "line 2: 'u' is too large (2400000000 bytes, at most 4194304)"},
      {"a uniform of 1.6 GB", "uniform vec4 u[100000000];\nvoid main() { gl_FragColor = u[0]; }\n",
       "line 1: 'u' is too large (1600000000 bytes"},
      {"a local of 400 MB", "void main() {\n  float a[100000000];\n  a[0] = 1.0;\n  gl_FragColor = vec4(a[0]);\n}\n",
       "line 2: 'a' is too large (400000000 bytes, at most 262144)"},
      {"a struct of arrays",
       "struct S { vec4 a[1000000]; vec4 b[1000000]; };\nuniform S s;\nvoid main() { gl_FragColor = s.a[0]; }\n",
       "line 2: 's' is too large (32000000 bytes"},
      {"a parameter", "float f(float p[70000]) { return p[0]; }\nvoid main() { gl_FragColor = vec4(1.0); }\n",
       "line 1: 'p' is too large (280000 bytes, at most 262144)"},
      {"locals that pass only together",
       "void main() {\n  vec4 a[15000];\n  vec4 b[15000];\n  vec4 c[15000];\n  vec4 d[15000];\n  vec4 e[15000];\n"
       "  gl_FragColor = a[0] + b[0] + c[0] + d[0] + e[0];\n}\n",
       "line 6: the variables of 'main' are too large together"},
      {"globals that pass only together",
       "uniform vec4 a[100000];\nuniform vec4 b[100000];\nuniform vec4 c[100000];\n"
       "void main() { gl_FragColor = a[0] + b[0] + c[0]; }\n",
       "line 3: the shader's globals are too large together"},
  };
  for (const std::int32_t kind : {0, std::int32_t(INT32_MIN)}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (kind == 0 ? " (bytecode)" : " (native)"));
      const Outcome o = compileBounded(c.src, kind);
      EXPECT_FALSE(o.compiled);
      EXPECT_EQ(o.why.compare(0, c.expected.size(), c.expected), 0) << o.why;
    }
  }
  // Just inside the bounds compiles (native code holds a value's components
  // one by one, and refuses arrays of more than 16384 of them on its own).
  const Outcome o = compileBounded(
      "uniform vec4 u[262000];\nvoid main() {\n  float a[65536];\n  float b[65536];\n  float c[65536];\n"
      "  float d[65536];\n  a[0] = u[0].x;\n  gl_FragColor = vec4(a[0] + b[0] + c[0] + d[0]);\n}\n",
      0);
  EXPECT_TRUE(o.compiled) << o.why;
}

// A message about a variable names the line that declares it, found in the
// shader's text: in a shader of tens of thousands of declarations the
// search stays linear (it once scanned the rest of the text for every line
// of every variable), and a name in a comment or inside a longer word is
// not its declaration.
TEST(GlslCompilerHostile, ThousandsOfDeclarationsNameTheirLinesQuickly) {
  std::string locals = "void main() {\n";
  for (int i = 0; i < 20000; ++i) locals += "  float v" + std::to_string(i) + ";\n";
  locals +=
      "  // big is declared below\n  float abig;\n  float big[100000000];\n  big[0] = abig;\n"
      "  gl_FragColor = vec4(big[0] + v19999);\n}\n";
  std::string globals;
  for (int i = 0; i < 20000; ++i) globals += "uniform float u" + std::to_string(i) + ";\n";
  globals += "// wide\nuniform vec4 wide[100000000];\nvoid main() { gl_FragColor = wide[0] * u19999; }\n";
  const struct {
    const char* what;
    std::string src;
    std::string expected;
  } cases[] = {
      {"20,000 locals", locals, "line 20004: 'big' is too large"},
      {"20,000 uniforms", globals, "line 20002: 'wide' is too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = compileBounded(c.src, 0);
    EXPECT_FALSE(o.compiled);
    EXPECT_EQ(o.why.compare(0, c.expected.size(), c.expected), 0) << o.why;
    if (!kSanitized) {
      EXPECT_LT(o.seconds, 1.0);
    }
  }
}

// GLSL has no recursion: both ways of running a shader refuse it with one
// message, at compile time.
TEST(GlslCompilerHostile, RecursionIsRefusedAlikeOnBothBackends) {
  const struct {
    const char* what;
    std::string src;
    std::string expected;
  } cases[] = {
      {"direct",
       "float f(float x) {\n  return x > 0.0 ? f(x - 1.0) : 0.0;\n}\nvoid main() { gl_FragColor = vec4(f(2.0)); }\n",
       "line 1: function 'f' calls itself (recursion)"},
      {"mutual",
       "float g(float x);\nfloat f(float x) { return g(x); }\nfloat g(float x) { return x > 0.0 ? f(x - 1.0) : x; }\n"
       "void main() { gl_FragColor = vec4(f(1.0)); }\n",
       "function 'f' calls itself (recursion)"},
  };
  for (const auto& c : cases) {
    std::string whys[2];
    int k = 0;
    for (const std::int32_t kind : {0, std::int32_t(INT32_MIN)}) {
      SCOPED_TRACE(std::string(c.what) + (kind == 0 ? " (bytecode)" : " (native)"));
      const Outcome o = compileBounded(c.src, kind);
      EXPECT_FALSE(o.compiled);
      EXPECT_NE(o.why.find(c.expected), std::string::npos) << o.why;
      whys[k++] = o.why;
    }
    EXPECT_EQ(whys[0], whys[1]) << c.what;
  }
}

// Text near the bounds that people write: many uses of small macros, a long
// but flat statement, a large table.
TEST(GlslCompilerHostile, OrdinaryMacroUseStaysWithinTheBounds) {
  std::string table = "const float t[2000] = float[2000](" + repeat("1.0, ", 1999) + "1.0);\n";
  std::string src = "#version 120\n#define SQ(a) ((a) * (a))\n#define TWICE(a) (SQ(a) + SQ(a))\n" + table +
                    "void main() {\n  float s = 0.0;\n" + repeat("  s += TWICE(t[3]);\n", 3000) +
                    "  gl_FragColor = vec4(s);\n}\n";
  // A size counted before an #undef is not held against the text after it.
  const std::string shrunk = "#version 120\n#define B " + repeat("x, ", 3999) + "x\n#define A B, B\n" +
                             "const float x = 1.0;\nconst float y[8000] = float[8000](A);\n#undef B\n" +
                             "float B = 2.0;\nvoid main() {\n  gl_FragColor = vec4(A, A) + y[0];\n}\n";
  for (const std::int32_t kind : {0, std::int32_t(INT32_MIN)}) {
    for (const std::string& text : {src, shrunk}) {
      const Outcome o = compileBounded(text, kind);
      EXPECT_TRUE(o.compiled) << o.why;
    }
  }
}

// What an #include brings is counted where it stands: a bomb defined in an
// include and set off in the shader is refused at the shader's line, one
// set off inside the include at the include's own line.
TEST(GlslCompilerHostile, IncludedMacrosAreCountedWhereTheyStand) {
  KaloTest::TempFolder dir("glslbomb");
  ASSERT_TRUE(dir.made());
  std::string defines = "#define M0 x\n";
  for (int k = 1; k <= 10; ++k) {
    defines += "#define M" + std::to_string(k);
    for (int j = 0; j < 10; ++j) defines += " M" + std::to_string(k - 1);
    defines += "\n";
  }
  dir.write("bombs.h", defines);
  dir.write("fuse.h", defines + "float lit() { float x = 1.0; return M10; }\n");
  const struct {
    const char* what;
    std::string main;
    std::string expected;
  } cases[] = {
      {"set off in the shader",
       "#extension GL_GOOGLE_include_directive : enable\n#include \"bombs.h\"\nvoid main() {\n  float x = 1.0;\n"
       "  gl_FragColor = vec4(M10);\n}\n",
       "line 5: the macros expand too far"},
      {"set off in the include",
       "#extension GL_GOOGLE_include_directive : enable\n#include \"fuse.h\"\nvoid main() { gl_FragColor = "
       "vec4(lit()); }\n",
       "fuse.h: line 12: the macros expand too far"},
  };
  GlslCompilerSettings settings;
  settings.includeFolders = {dir.path};
  std::unique_ptr<GlslCore, Released> core(newGlslCompiler(settings));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.write("main.frag", c.main);
    GlslCompileOptions options;
    GlslResult result;
    GlslProgram* p = core->compileFile(path.c_str(), options, result);
    EXPECT_EQ(p, nullptr);
    if (p) p->release();
    EXPECT_EQ(std::string(result.what()).compare(0, c.expected.size(), c.expected), 0) << result.what();
  }
}
